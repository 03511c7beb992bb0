#include "cloud/HttpsAPIController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <strings.h>
#include <utility>
#include <vector>

#include "cloud/CloudServiceSettings.h"
#include "platform/net/UrlLoader.h"

namespace orvexAR {
namespace {

/// Seconds as libcurl's milliseconds: positive finite values, at least 1 ms
/// and at most about 24 days; anything else takes `fallback`.
long millisecondsOf(double seconds, double fallback) {
  if (!std::isfinite(seconds) || seconds <= 0.0) seconds = fallback;
  if (!std::isfinite(seconds) || seconds <= 0.0) seconds = 15.0;
  const double ms = std::ceil(seconds * 1000.0);
  return ms >= 2147483647.0 ? 2147483647L : static_cast<long>(ms);
}

/// Appends `text` as a JSON string: printable ASCII is copied in runs, and
/// anything else goes through the JSON library's writer (escapes, invalid
/// UTF-8 replaced).
void appendJsonString(std::string& out, const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') {
      out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

/// The parameters as a pretty-printed JSON object (two-space indent, keys
/// in order), the form the JSON library writes.
std::string jsonBody(const HttpsAPIController::Dictionary& params) {
  if (params.empty()) return "{}";
  size_t size = 4;
  for (const auto& [key, value] : params) size += key.size() + value.size() + 10;
  std::string out;
  out.reserve(size);
  out += "{\n";
  for (const auto& [key, value] : params) {
    if (out.size() > 2) out += ",\n";
    out += "  ";
    appendJsonString(out, key);
    out += ": ";
    appendJsonString(out, value);
  }
  out += "\n}";
  return out;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void request(const char* method, const std::string& url, const HttpsAPIController::Dictionary& headers,
             const HttpsAPIController::Dictionary* params, double timeOut,
             HttpsAPIController::RequestCompletion complete) {
  UrlLoader& loader = UrlLoader::shared();
  if (!HttpsAPIController::isHttpsUrl(url)) {
    loader.defer([complete = std::move(complete)] {
      complete(std::nullopt, HttpsAPIController::REQUEST_FAILED,
               std::string("only https URLs are loaded"));
    });
    return;
  }
  const CloudServiceSettings settings = CloudServiceSettings::current();
  UrlRequest r;
  r.url = url;
  r.method = method;
  for (const auto& [name, value] : headers) r.headers.push_back(name + ": " + value);
  const auto type = headers.find("Content-Type");
  if (params && type != headers.end()) {
    if (type->second == "application/json") {
      r.body = jsonBody(*params);
    } else if (type->second == "application/x-www-form-urlencoded") {
      std::string body;
      for (const auto& [key, value] : *params) {
        if (!body.empty()) body += '&';
        body += HttpsAPIController::formEncode(key) + "=" + HttpsAPIController::formEncode(value);
      }
      r.body = std::move(body);
    }
  }
  r.caFile = settings.caFile;
  r.timeoutMs = millisecondsOf(timeOut, settings.requestTimeout);
  r.connectTimeoutMs = millisecondsOf(settings.connectTimeout, 5.0);
  r.maxBytes = HttpsAPIController::MAX_REPLY_BYTES;
  loader.send(std::move(r), [complete = std::move(complete)](UrlResponse response) {
    if (response.completed && response.status == 200) {
      complete(std::move(response.data), HttpsAPIController::SUCCESS, std::nullopt);
    } else if (response.completed) {
      complete(std::nullopt, HttpsAPIController::REQUEST_FAILED,
               "HTTP status " + std::to_string(response.status));
    } else {
      complete(std::nullopt, HttpsAPIController::REQUEST_FAILED, std::move(response.error));
    }
  });
}

}  // namespace

bool HttpsAPIController::isHttpsUrl(const std::string& url) {
  return ::strncasecmp(url.c_str(), "https://", 8) == 0;
}

std::string HttpsAPIController::formEncode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

void HttpsAPIController::POST(const std::string& url, const Dictionary& headers,
                              const Dictionary* params, double timeOut, RequestCompletion complete) {
  request("POST", url, headers, params, timeOut, std::move(complete));
}

void HttpsAPIController::GET(const std::string& url, const Dictionary& headers,
                             const Dictionary* params, double timeOut, RequestCompletion complete) {
  request("GET", url, headers, params, timeOut, std::move(complete));
}

void HttpsAPIController::download(const std::string& remote, const std::string& local,
                                  DownloadCompletion complete) {
  struct stat existing;
  if (!local.empty() && ::lstat(local.c_str(), &existing) == 0) {
    complete(SUCCESS, std::nullopt, local);
    return;
  }
  UrlLoader& loader = UrlLoader::shared();
  const auto fail = [&loader](DownloadCompletion done, int32_t code, std::string message) {
    loader.defer([done = std::move(done), code, message = std::move(message)] {
      done(code, message, std::nullopt);
    });
  };
  if (!HttpsAPIController::isHttpsUrl(remote)) return fail(std::move(complete), REQUEST_FAILED, "only https URLs are loaded");
  if (local.empty()) return fail(std::move(complete), COPY_FAILED, "no local path");

  // The temporary file: hidden, beside the target, so that moving it into
  // place stays on one file system. mkstemp makes it with mode 0600.
  const size_t slash = local.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : local.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? local : local.substr(slash + 1);
  std::vector<char> pattern;
  const std::string text = folder + "." + base + ".part-XXXXXX";
  pattern.assign(text.begin(), text.end());
  pattern.push_back('\0');
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(std::move(complete), COPY_FAILED, errnoText("cannot make the temporary file"));
  std::string temporary(pattern.data());

  const CloudServiceSettings settings = CloudServiceSettings::current();
  UrlRequest r;
  r.url = remote;
  r.method = "GET";
  r.caFile = settings.caFile;
  r.timeoutMs = millisecondsOf(settings.downloadTimeout, 20.0);
  r.connectTimeoutMs = millisecondsOf(settings.connectTimeout, 5.0);
  r.maxBytes = MAX_DOWNLOAD_BYTES;
  r.sinkFd = fd;
  loader.send(std::move(r), [fd, temporary, local, complete = std::move(complete)](UrlResponse response) {
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    const auto discard = [&](int32_t code, std::string message) {
      ::unlink(temporary.c_str());
      complete(code, std::move(message), std::nullopt);
    };
    if (response.sinkFailed) return discard(COPY_FAILED, response.error);
    if (!response.completed) return discard(REQUEST_FAILED, response.error);
    if (response.status != 200) return discard(REQUEST_FAILED, "HTTP status " + std::to_string(response.status));
    if (!synced || !closed) return discard(COPY_FAILED, errnoText("cannot write the downloaded file"));
    // link() never replaces: a file that appeared meanwhile is kept.
    if (::link(temporary.c_str(), local.c_str()) != 0 && errno != EEXIST) {
      return discard(COPY_FAILED, errnoText("cannot move the downloaded file into place"));
    }
    ::unlink(temporary.c_str());
    complete(SUCCESS, std::nullopt, local);
  });
}

}  // namespace orvexAR
