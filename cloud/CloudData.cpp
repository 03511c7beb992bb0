/*
 * Builds the record, moving the by-value texts into its members to avoid a second copy.
 */
#include "cloud/CloudData.h"

#include <utility>

namespace orvexAR {

CloudData::CloudData(std::string cloudName, float realWidth, std::string metaData)
    : m_cloudName(std::move(cloudName)), m_realWidth(realWidth), m_metaData(std::move(metaData)) {}

}  // namespace orvexAR
