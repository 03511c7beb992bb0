#include "Tracker/BoW/DefaultVocabulary.h"

// The build names the file (ORVEX_DEFAULT_VOCABULARY_FILE) and its SHA-256
// (ORVEX_DEFAULT_VOCABULARY_SHA256, so a changed file recompiles this unit
// also through a compiler cache).
#ifndef ORVEX_DEFAULT_VOCABULARY_FILE
#error "ORVEX_DEFAULT_VOCABULARY_FILE must name the built-in vocabulary file"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "orvex_default_vocabulary_begin:\n"
        ".incbin \"" ORVEX_DEFAULT_VOCABULARY_FILE "\"\n"
        "orvex_default_vocabulary_end:\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const unsigned char orvex_default_vocabulary_begin[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char orvex_default_vocabulary_end[];

namespace reloctoolkit {

static_assert(sizeof(ORVEX_DEFAULT_VOCABULARY_SHA256) == 65, "the build passes the file's SHA-256");

DefaultVocabularyBytes defaultVocabularyBytes() {
  return {orvex_default_vocabulary_begin,
          static_cast<size_t>(orvex_default_vocabulary_end - orvex_default_vocabulary_begin)};
}

}  // namespace reloctoolkit
