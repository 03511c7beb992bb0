#pragma once
// The folder that keeps the recognised targets' files: "<folder>/<name>.jpg"
// (the downloaded image) and "<folder>/<name>.2dmap" (its trained map), where
// the name is the target's image file name (imageFileNameOfUrl).
//
// Stateless; any thread.

#include <optional>
#include <string>

namespace orvexAR {

struct CloudServiceSettings;

/// settings.documentsFolder, else $XDG_DATA_HOME/OrvexAR (when that is an
/// absolute path), else $HOME/.local/share/OrvexAR; empty when none of them
/// can be formed.
std::string cloudDocumentsFolder(const CloudServiceSettings& settings);

/// Makes `folder` (and missing parents) with mode 0700 when it does not
/// exist; true when it is a directory afterwards.
bool ensureCloudDocumentsFolder(const std::string& folder);

/// Whether a regular file is at `path`.
bool isRegularFile(const std::string& path);

/// `folder` + "/" + `name` + `extension` when `name` is an image file name
/// (isImageFileName), so the path stays inside the folder; none otherwise.
std::optional<std::string> cloudTargetPath(const std::string& folder, const std::string& name,
                                           const char* extension);

}  // namespace orvexAR
