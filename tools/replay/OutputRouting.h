#pragma once
// Keeps standard output for the replay's JSON lines. The engine writes its
// diagnostics to standard output; the tool moves the real standard output
// to a descriptor of its own and points descriptor 1 at standard error, so
// every line the engine (or a library under it) prints ends up on standard
// error and standard output carries only what the tool writes.

#include <memory>
#include <ostream>
#include <streambuf>

namespace orvexAR::replay {

class RoutedOutput {
 public:
  /// Moves standard output aside; call before anything is printed. When the
  /// descriptors cannot be moved, stream() writes to std::cout.
  RoutedOutput();
  /// Flushes the stream; descriptor 1 stays on standard error.
  ~RoutedOutput();
  RoutedOutput(const RoutedOutput&) = delete;
  RoutedOutput& operator=(const RoutedOutput&) = delete;

  /// The real standard output.
  std::ostream& stream();

 private:
  /// Buffered writes to one descriptor; flushed on std::flush and at the end.
  class DescriptorBuffer final : public std::streambuf {
   public:
    explicit DescriptorBuffer(int fd);
    ~DescriptorBuffer() override;

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool drain();
    int m_fd;
    char m_buffer[1 << 14];
  };

  /// The moved standard output; -1 when it could not be moved.
  int m_fd = -1;
  std::unique_ptr<DescriptorBuffer> m_buffer;
  std::unique_ptr<std::ostream> m_stream;
};

}  // namespace orvexAR::replay
