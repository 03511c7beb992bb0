#pragma once
// The anchor list of the guide information, {"Anchors":[{...}, ...]} as the
// scanning modes publish it, read into anchors (TagAnchorValues).
//
// Exactly `length` bytes are read (no terminator is needed; white space may
// follow the object). Bytes that are not valid UTF-8 or do not parse as one
// JSON value, a top level that is not an object, and a missing or non-list
// "Anchors" member give the empty list; an element that is not an object
// gives a cleared anchor.
//
// Stateless; any thread.

#include <orvexAR/GuideInfo.h>

#include <vector>

#include "platform/facade/TagAnchorValues.h"

namespace orvexAR {

/// The anchors of the `length` bytes at `text`.
std::vector<TagAnchorValues> parseTagAnchorList(const char* text, int length);

/// The public guide information's own state: the anchor-text length read
/// once when it is made, and the anchor list of the latest read that found a
/// text. The guide is borrowed (the library's) and must outlive it.
/// Not synchronised: one caller at a time.
class GuideAnchorList {
 public:
  explicit GuideAnchorList(GuideInfo* guide)
      : m_guide(guide), m_length(guide ? guide->getTagAnchorsLength() : 0) {}

  /// The byte length of the anchor text when this object was made.
  int tagAnchorLength() const { return m_length; }
  /// Reads the guide's anchor text now. With a text, the list becomes its
  /// anchors and true is returned; without one the list stays as it was and
  /// false is returned.
  bool refresh();
  const std::vector<TagAnchorValues>& anchors() const { return m_anchors; }

 private:
  GuideInfo* m_guide;
  int m_length;
  std::vector<TagAnchorValues> m_anchors;
};

}  // namespace orvexAR
