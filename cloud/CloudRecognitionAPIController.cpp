#include "cloud/CloudRecognitionAPIController.h"

#include <openssl/crypto.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "cloud/Base64Tool.h"
#include "cloud/CloudServiceSettings.h"
#include "cloud/HttpsAPIController.h"
#include "cloud/JWTUtil.h"
#include "foundation/util/Log.h"
#include "platform/ios/PlatformLog.h"
#include "platform/net/UrlLoader.h"

namespace orvexAR {
std::string CloudRecognitionAPIController::tokenPayload(const std::string& secretId,
                                                        long long unixSeconds) {
  nlohmann::json claims = nlohmann::json::object();
  claims["secId"] = secretId;
  claims["iat"] = std::to_string(unixSeconds);
  return claims.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CloudRecognitionData> CloudRecognitionAPIController::recordOfReply(
    const std::string& data) {
  const nlohmann::json reply = nlohmann::json::parse(data, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    logLine("cloud recognition reply is not a JSON object (%zu bytes)", data.size());
    return std::nullopt;
  }
  CloudRecognitionData record;
  record.initWithData(&reply);
  if (record.ImgId.empty()) {
    platformLog("No Image");
    return std::nullopt;
  }
  if (record.ImgGSName.empty()) {
    logLine("cloud recognition reply gives no usable image file name");
    return std::nullopt;
  }
  platformLog("Find Image : %s", record.Name.c_str());
  return record;
}

void CloudRecognitionAPIController::Recognize(const std::string& secretId,
                                              const std::string& secretKey, const void* packet,
                                              size_t length, Completion complete) {
  const CloudServiceSettings settings = CloudServiceSettings::current();
  const auto fail = [&complete](const char* why) {
    UrlLoader::shared().defer([complete = std::move(complete), why] {
      logLine("%s", why);
      complete(std::nullopt);
    });
  };
  if (!HttpsAPIController::isHttpsUrl(settings.baseUrl)) return fail("cloud recognition has no https service URL; no request sent");

  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  char token[JWTUtil::TOKEN_CAPACITY];
  token[0] = '\0';
  JWTUtil::encode(secretKey.c_str(), tokenPayload(secretId, now).c_str(), token);
  if (token[0] == '\0') return fail("cloud recognition token could not be made; no request sent");
  HttpsAPIController::Dictionary headers = {{"Authorization", std::string("Token ") + token},
                                            {"Content-Type", "application/json"}};
  OPENSSL_cleanse(token, sizeof token);
  const HttpsAPIController::Dictionary params = {
      {"RecogArrayStr", Base64Tool::base64_encode(packet, packet ? length : 0)},
      {"ReqV", REQUEST_VERSION}};
  HttpsAPIController::POST(
      settings.baseUrl + RECOGNIZE_PATH, headers, &params, 0.0,
      [complete = std::move(complete)](std::optional<std::string> data, int32_t,
                                       std::optional<std::string> message) {
        if (!data) {
          logLine("cloud recognition request failed: %s", message ? message->c_str() : "");
          complete(std::nullopt);
          return;
        }
        complete(recordOfReply(*data));
      });
}

}  // namespace orvexAR
