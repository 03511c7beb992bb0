#pragma once
// The reply record of a cloud recognition: which image the service
// recognised, its name, width and metadata, and where to download it.
//
// A plain value; one owner at a time.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orvexAR {

class CloudRecognitionData {
 public:
  /// Identifier of the recognised image; empty: nothing was recognised.
  std::string ImgId;
  /// URL of a prepared map (kept, not used).
  std::string Track2dMapUrl;
  /// The target's metadata: standard base64 of its UTF-8 bytes.
  std::string Custom;
  /// The target's name.
  std::string Name;
  /// Physical width of the target; 0 when missing or not a finite number.
  float RealWidth = 0.0f;
  /// URL of the target image.
  std::string ImgGSUrl;
  /// Local file name of the target (imageFileNameOfUrl of ImgGSUrl); empty
  /// when the URL gives no usable name.
  std::string ImgGSName;
  /// The reply keys that matched each field, in whatever case they came.
  std::string ImgIdKey, Track2dMapUrlKey, CustomKey, NameKey, RealWidthKey, ImgGSUrlKey;

  /// Fills the record from a parsed reply object; keys match the field names
  /// without regard to case. A null or non-object reply, or one whose image
  /// identifier is not a non-empty text, leaves the record cleared.
  void initWithData(const nlohmann::json* reply);

  /// Every text empty, RealWidth 0.
  void clear();
};

}  // namespace orvexAR
