#pragma once
// What the code reader publishes, decided from the outcomes of its scans in
// the order they finish.
//
// - A 2-D code (QR, Data Matrix, Aztec, ...) carries its own error
//   correction and is published on its first read.
// - A linear (1-D) code is published only when a second read gives the same
//   text, with at most one scan between the two (the scan of the other crop
//   orientation); a single read is held back as a candidate, so a misread
//   of one frame never reaches the application.
// - A published code stays published until the scans of both crop
//   orientations have missed it in a row: the reader turns every second
//   crop, and a code readable in one orientation only would otherwise come
//   and go with every scan. A scan that reads another code that is not yet
//   confirmed counts as a miss.
//
// Threading: none; the code reader uses it on the tracking thread only.

#include <string>

namespace orvexAR {

class PublishedCode {
 public:
  /// One scan found a code: its id text and whether it is a linear code.
  void found(const std::string& id, bool linear);
  /// One scan found no code.
  void missed();
  /// Forgets the published code and any candidate.
  void clear();

  bool isPublished() const { return m_published; }
  /// The published id text (empty when none).
  const std::string& id() const { return m_id; }

 private:
  void missPublished();

  bool m_published = false;
  std::string m_id;          ///< the published id text
  int m_misses = 0;          ///< scans in a row without the published code
  std::string m_candidate;   ///< a linear read waiting for its confirmation
  int m_candidateReads = 0;  ///< reads of the candidate so far
  int m_candidateMisses = 0; ///< scans in a row without the candidate
};

}  // namespace orvexAR
