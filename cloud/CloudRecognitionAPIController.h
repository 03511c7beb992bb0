#pragma once
// The signed recognition request: a query packet goes to the service's
// "/api/Recognize" (CloudServiceSettings::baseUrl) with an HS256 token made
// from the secret id and the current time and signed with the secret key;
// the reply becomes a CloudRecognitionData record. The secret key never
// leaves the device, and neither it, the secret id nor the token is logged.
//
// Threading: `Recognize` returns at once and may be called from any thread;
// its completion runs exactly once, on the URL loader's thread. Stateless.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "cloud/CloudRecognitionData.h"

namespace orvexAR {

class CloudRecognitionAPIController {
 public:
  /// Receives the record of the recognised image, or none.
  using Completion = std::function<void(std::optional<CloudRecognitionData>)>;

  /// Path appended to the base URL, and the request version sent.
  static constexpr const char* RECOGNIZE_PATH = "/api/Recognize";
  static constexpr const char* REQUEST_VERSION = "4.0.x";

  /// Sends the `length` bytes of `packet` for recognition. Completes with no
  /// record when there is no https base URL, the token cannot be made, the
  /// request fails (any status but 200, transport failure, timeout) or the
  /// reply names no image (see recordOfReply).
  static void Recognize(const std::string& secretId, const std::string& secretKey,
                        const void* packet, size_t length, Completion complete);

  /// The record of a reply body: none when it is not a JSON object, names
  /// no image ("No Image") or gives no usable image file name; each with one
  /// diagnostic line.
  static std::optional<CloudRecognitionData> recordOfReply(const std::string& data);

  /// The token's claims: {"iat": seconds since 1970 as a decimal text,
  /// "secId": the secret id}, pretty-printed.
  static std::string tokenPayload(const std::string& secretId, long long unixSeconds);
};

}  // namespace orvexAR
