/*
 * Writes content through a caller's function into a temporary file and renames that over the
 * target once everything has succeeded. The stream runs through a buffer that can refuse bytes
 * past a process-wide limit, which lets a failed write be provoked.
 */
#include "foundation/util/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <streambuf>

#include "foundation/util/Log.h"

namespace orvexAR {
namespace {

std::atomic<int64_t> g_writeLimit{-1};

/// Passes bytes on to a file buffer until the limit, then fails.
class LimitedBuffer : public std::streambuf {
 public:
  LimitedBuffer(std::filebuf& target, int64_t limit) : target_(target), left_(limit) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A block that crosses the limit is refused whole: with 2 bytes left, a block of 3 passes
    // nothing on, and zeroing left_ makes later non-empty writes fail too.
    if (left_ >= 0 && n > left_) {
      left_ = 0;
      return 0;
    }
    if (left_ >= 0) left_ -= n;
    return target_.sputn(s, n);
  }
  int sync() override { return target_.pubsync(); }

 private:
  std::filebuf& target_;
  int64_t left_;  ///< bytes still accepted; negative for no limit
};

}  // namespace

void setReplaceFileWriteLimit(int64_t bytes) { g_writeLimit.store(bytes); }

bool replaceFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
  // Sharing the target's directory keeps the rename within one file system; mkstemp replaces the
  // six X in place.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) {
    logLine("Save fopen is failed");
    return false;
  }
  (void)::fchmod(fd, 0644);
  ::close(fd);
  bool written = false;
  {
    std::filebuf file;
    if (file.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc) != nullptr) {
      LimitedBuffer limited(file, g_writeLimit.load());
      std::ostream out(&limited);
      written = write(out) && out.flush() && static_cast<bool>(out);
      // close comes first in the expression so that it runs even after a failed write; its own
      // failure also counts, since buffered bytes may reach the file only then.
      written = file.close() != nullptr && written;
    }
  }
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    logLine("map file %s: writing failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace orvexAR
