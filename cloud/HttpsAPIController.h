#pragma once
// The small HTTPS client of cloud recognition: GET and POST requests with
// headers and parameters, and downloads of a URL to a local file, on the
// process-wide URL loader (platform/net/UrlLoader.h). Only https URLs are
// loaded, redirects included; anything else fails with 100 before
// connecting. Peers are always verified (CloudServiceSettings::caFile, else
// the system store).
//
// Threading: every call returns at once and may come from any thread, a
// completion included. Each completion runs exactly once, on the loader's
// thread, except a download's whose file already exists, which runs on the
// caller's thread before `download` returns. The class keeps no state.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvexAR {

class HttpsAPIController {
 public:
  /// Completion codes.
  static constexpr int32_t SUCCESS = 1;
  static constexpr int32_t REQUEST_FAILED = 100;
  static constexpr int32_t COPY_FAILED = 101;
  /// Longest reply body of a request, and longest download.
  static constexpr size_t MAX_REPLY_BYTES = size_t(1) << 20;
  static constexpr size_t MAX_DOWNLOAD_BYTES = size_t(32) << 20;

  using Dictionary = std::map<std::string, std::string>;
  /// (data or none, code, message or none).
  using RequestCompletion = std::function<void(std::optional<std::string>, int32_t,
                                               std::optional<std::string>)>;
  /// (code, message or none, local path or none).
  using DownloadCompletion = std::function<void(int32_t, std::optional<std::string>,
                                                std::optional<std::string>)>;

  /// Sends a POST to `url` with `headers`. With `params` and a "Content-Type"
  /// header of "application/json" the body is the parameters as a
  /// pretty-printed JSON object; with "application/x-www-form-urlencoded" it
  /// is key=value pairs joined by '&', keys and values percent-encoded
  /// (unreserved bytes kept); any other type sends no body. `timeOut` is in
  /// seconds; 0, negative or not finite takes CloudServiceSettings's request
  /// timeout. Status 200 completes with (data, 1, none); any other status,
  /// a transport failure or a reply over MAX_REPLY_BYTES with (none, 100,
  /// message).
  static void POST(const std::string& url, const Dictionary& headers, const Dictionary* params,
                   double timeOut, RequestCompletion complete);
  /// The same request with the method GET.
  static void GET(const std::string& url, const Dictionary& headers, const Dictionary* params,
                  double timeOut, RequestCompletion complete);

  /// Downloads `remote` to the file `local`. A file already there completes
  /// at once with (1, none, local) and nothing is loaded. Otherwise the bytes
  /// go to a temporary file (mode 0600) beside `local`, which becomes `local`
  /// only when the whole reply (status 200, at most MAX_DOWNLOAD_BYTES,
  /// within the download timeout) has arrived and nothing is at `local` yet;
  /// a file that appeared meanwhile is kept and completes with 1. Failures
  /// leave no file: a failed transfer or a refused URL gives (100, message,
  /// none), a temporary file that cannot be made, written or moved into
  /// place (101, message, none).
  static void download(const std::string& remote, const std::string& local,
                       DownloadCompletion complete);

  /// Whether `url` starts with "https://" (in any case).
  static bool isHttpsUrl(const std::string& url);

  /// `text` percent-encoded for a form body: A-Z a-z 0-9 '-' '.' '_' '~'
  /// kept, every other byte as %XX.
  static std::string formEncode(const std::string& text);
};

}  // namespace orvexAR
