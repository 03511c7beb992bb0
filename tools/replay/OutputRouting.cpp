#include "tools/replay/OutputRouting.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace orvexAR::replay {

RoutedOutput::DescriptorBuffer::DescriptorBuffer(int fd) : m_fd(fd) {
  setp(m_buffer, m_buffer + sizeof(m_buffer));
}

RoutedOutput::DescriptorBuffer::~DescriptorBuffer() { drain(); }

bool RoutedOutput::DescriptorBuffer::drain() {
  const char* at = pbase();
  while (at < pptr()) {
    const ssize_t n = ::write(m_fd, at, static_cast<size_t>(pptr() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      setp(m_buffer, m_buffer + sizeof(m_buffer));
      return false;
    }
    at += n;
  }
  setp(m_buffer, m_buffer + sizeof(m_buffer));
  return true;
}

RoutedOutput::DescriptorBuffer::int_type RoutedOutput::DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int RoutedOutput::DescriptorBuffer::sync() { return drain() ? 0 : -1; }

RoutedOutput::RoutedOutput() {
  std::fflush(stdout);
  std::cout.flush();
  m_fd = ::dup(STDOUT_FILENO);
  if (m_fd < 0) return;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  // Lines printed through stdio now share standard error with ours: keep
  // them whole and in order.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  m_buffer = std::make_unique<DescriptorBuffer>(m_fd);
  m_stream = std::make_unique<std::ostream>(m_buffer.get());
}

RoutedOutput::~RoutedOutput() {
  if (m_stream) m_stream->flush();
  m_stream.reset();
  m_buffer.reset();
  // Descriptor 1 stays on standard error: lines the engine prints while
  // the process exits must not reach standard output either.
  if (m_fd >= 0) ::close(m_fd);
}

std::ostream& RoutedOutput::stream() { return m_stream ? *m_stream : std::cout; }

}  // namespace orvexAR::replay
