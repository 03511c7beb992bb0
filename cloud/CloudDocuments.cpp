#include "cloud/CloudDocuments.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "cloud/CloudServiceSettings.h"
#include "cloud/ImageFileName.h"

namespace orvexAR {
namespace {

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string cloudDocumentsFolder(const CloudServiceSettings& settings) {
  if (!settings.documentsFolder.empty()) return settings.documentsFolder;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/OrvexAR";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/OrvexAR";
  return std::string();
}

bool ensureCloudDocumentsFolder(const std::string& folder) {
  if (folder.empty()) return false;
  if (isDirectory(folder)) return true;
  // Each missing component from the top down; a component made meanwhile by
  // another thread counts as made.
  for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && !isDirectory(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (at == std::string::npos) break;
  }
  return isDirectory(folder);
}

std::optional<std::string> cloudTargetPath(const std::string& folder, const std::string& name,
                                           const char* extension) {
  if (folder.empty() || !isImageFileName(name)) return std::nullopt;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + name + extension;
}

}  // namespace orvexAR
