# The built-in vocabulary: a committed vocabulary file that the library
# embeds with the assembler's .incbin (no generated source to compile). The
# configure step checks it against its committed SHA-256 and reruns when
# either changes.
set(_voc ${CMAKE_SOURCE_DIR}/Tracker/BoW/data/DefaultVocabulary.voc)
set(_voc_sum ${CMAKE_SOURCE_DIR}/Tracker/BoW/data/DefaultVocabulary.voc.sha256)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_voc} ${_voc_sum})
file(SHA256 ${_voc} _voc_hash)
file(READ ${_voc_sum} _voc_expected)
string(REGEX MATCH "^[0-9a-f]+" _voc_expected "${_voc_expected}")
if(NOT _voc_hash STREQUAL _voc_expected)
  message(FATAL_ERROR "Tracker/BoW/data/DefaultVocabulary.voc does not match its SHA-256 (${_voc_hash})")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/Tracker/BoW/DefaultVocabulary.cpp TARGET_DIRECTORY orvex_bow PROPERTIES
  COMPILE_DEFINITIONS "ORVEX_DEFAULT_VOCABULARY_FILE=\"${_voc}\";ORVEX_DEFAULT_VOCABULARY_SHA256=\"${_voc_hash}\""
  OBJECT_DEPENDS ${_voc})
