/*
 * Bytes go to a sibling file named path plus ".part", which is renamed over path only once its
 * stream has closed without an error.
 */
#include "Tracker/BoW/ByteIO.h"

#include <cstdio>
#include <fstream>

namespace reloctoolkit {

bool writeFileAtomically(const std::string& path, const std::function<bool(std::ostream&)>& write) {
  const std::string temporary = path + ".part";
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    written = write(out) && static_cast<bool>(out);
    out.close();
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    written = written && !out.fail();
  }
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
  return writeFileAtomically(path, [&bytes](std::ostream& out) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
  });
}

}  // namespace reloctoolkit
