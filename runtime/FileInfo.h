#pragma once
// One tracker-data entry as the application hands it in: a map-file path or
// the whole text of a JSON command, and whether a path names one of the
// application's asset files. A plain value: copied into the trackers' data
// lists, the tracking modes' map lists and the map loaders.

#include <string>

namespace orvexAR {

class FileInfo {
 public:
  /// Copies the text (a null text is taken as empty) and the asset flag.
  FileInfo(const char* fileName, bool isAssetFile);
  FileInfo(std::string fileName, bool isAssetFile);

  /// A copy of the path or JSON text, unchanged.
  std::string getFileName() const { return m_fileName; }
  /// True when the path names an application asset, false for a plain
  /// file-system path.
  bool getIsAssetFile() const { return m_isAssetFile; }

 private:
  /// A file path, or the whole JSON text of a command.
  std::string m_fileName;
  /// True for an application asset path.
  bool m_isAssetFile;
};

}  // namespace orvexAR
