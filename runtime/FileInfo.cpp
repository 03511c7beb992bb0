/*
 * Both constructors fill the members directly; the null check is needed because std::string cannot
 * be built from null.
 */
#include "runtime/FileInfo.h"

#include <utility>

namespace orvexAR {

FileInfo::FileInfo(const char* fileName, bool isAssetFile)
    : m_fileName(fileName != nullptr ? fileName : ""), m_isAssetFile(isAssetFile) {}

FileInfo::FileInfo(std::string fileName, bool isAssetFile)
    : m_fileName(std::move(fileName)), m_isAssetFile(isAssetFile) {}

}  // namespace orvexAR
