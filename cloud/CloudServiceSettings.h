#pragma once
// Settings of the cloud-recognition client: where the service is, which
// certificate authorities vouch for it, how long its requests, the image
// downloads and a recognition pass may take, and where the recognised
// targets' files are kept.
//
// Threading: `current` and `set` may be called from any thread; one lock
// guards the process-wide value, and each request reads a copy when it
// starts.

#include <string>

namespace orvexAR {

struct CloudServiceSettings {
  /// Base URL of the recognition service ("/api/Recognize" is appended).
  /// Empty, or not an https URL: recognition requests end with no record.
  std::string baseUrl;
  /// PEM file of the certificate authorities to trust; empty: the system store.
  std::string caFile;
  /// Seconds a request may take, used when its own timeout is 0, negative
  /// or not finite (the recognition request always uses it).
  double requestTimeout = 15.0;
  /// Seconds an image download may take.
  double downloadTimeout = 20.0;
  /// Seconds connecting (and the TLS handshake) may take.
  double connectTimeout = 5.0;
  /// Folder of the recognised targets' downloaded images and trained maps;
  /// empty: $XDG_DATA_HOME/OrvexAR, else ~/.local/share/OrvexAR (made with
  /// mode 0700 when missing).
  std::string documentsFolder;
  /// Seconds the recognition loop waits for one pass (request, download and
  /// the hand-over to the image tracker) before it counts the pass as failed.
  double passTimeout = 40.0;

  /// A copy of the process-wide settings.
  static CloudServiceSettings current();
  /// Replaces the process-wide settings; requests already started keep theirs.
  static void set(const CloudServiceSettings& settings);
};

}  // namespace orvexAR
