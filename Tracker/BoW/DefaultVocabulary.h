#pragma once
// The built-in vocabulary file, embedded in the library at build time from
// Tracker/BoW/data/DefaultVocabulary.voc.

#include <cstddef>

namespace reloctoolkit {

struct DefaultVocabularyBytes {
  const unsigned char* data;
  size_t size;
};

/// The embedded file's bytes (static storage).
DefaultVocabularyBytes defaultVocabularyBytes();

}  // namespace reloctoolkit
