/*
 * Holds a target's model and settles who frees what. Features normally sit in one block sized
 * beforehand, with m_features pointing into it; copyTo instead gives its target individually owned
 * clones. Resetting or replacing the features drops the matcher, so setMatcher has to come
 * afterwards. Points taken out of the list are parked in m_retiredPoints, because features may
 * still point to them.
 */
#include "imagetarget/Map.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"

namespace orvexAR {

namespace {
constexpr size_t kDescLen = static_cast<size_t>(DescriptorExtractor::m_descLen);
}  // namespace

Map::Map() { Keyframe::resetGeneratedKeyframeCount(); }

Map::~Map() {
  m_matcher.reset();
  deleteKeyframes();
  deletePoints();
}

void Map::deleteKeyframes() {
  for (Frame* frame : m_keyframes) delete frame;
  m_keyframes.clear();
}

// A point must occur once in m_mappoints and not in m_retiredPoints as well, or it would be
// deleted twice.
void Map::deletePoints() {
  for (Mappoint* point : m_mappoints) delete point;
  m_mappoints.clear();
  m_retiredPoints.clear();
}

void Map::deleteFeatureBlocks() {
  m_features.clear();
  m_ownFeatures.clear();
  m_ownDescriptors.clear();
  m_featureBlock.clear();
  m_descriptorBlock.clear();
  m_blockCount = 0;
}

void Map::copyIntoBlock(const Feature& feature, int slot) {
  const size_t j = static_cast<size_t>(slot);
  m_featureBlock[j] = feature;
  uint8_t* descriptor = m_descriptorBlock.data() + kDescLen * j;
  if (feature.descriptor != nullptr) std::memcpy(descriptor, feature.descriptor, kDescLen);
  // The copied record still points at the source's descriptor, so it is redirected into the block.
  // At 36 bytes an entry, slot 3 occupies bytes 108 to 143.
  m_featureBlock[j].descriptor = descriptor;
  m_features.push_back(&m_featureBlock[j]);
}

void Map::resetFeatures(int n) {
  m_localizable = false;
  m_matcher.reset();
  deleteFeatureBlocks();
  const int count = std::max(n, 0);
  // Both blocks get their full size here, since m_features and the descriptor pointers refer into
  // them and later growth could move the storage. A feature without a descriptor keeps the zero
  // bytes.
  m_featureBlock.resize(static_cast<size_t>(count));
  m_descriptorBlock.assign(kDescLen * static_cast<size_t>(count), 0);
  m_blockCount = count;
}

void Map::setFeatures(const std::vector<Feature*>& features) {
  // The argument must not be this map's own getFeatures() list, which the reset empties before
  // anything is copied.
  resetFeatures(static_cast<int>(features.size()));
  for (size_t j = 0; j < features.size(); ++j) copyIntoBlock(*features[j], static_cast<int>(j));
  m_localizable = true;
}

void Map::addFeatures(const std::vector<Feature*>& features) {
  // All or nothing: with 10 block entries and 6 listed, adding 5 changes nothing, while adding 4
  // fills slots 6 to 9.
  if (features.empty() || m_features.size() + features.size() > static_cast<size_t>(m_blockCount)) return;
  // Block entries are handed out in order, so the next free one is the
  // count of block features listed so far.
  const size_t used = m_features.size() - m_ownFeatures.size();
  for (size_t j = 0; j < features.size(); ++j) copyIntoBlock(*features[j], static_cast<int>(used + j));
}

void Map::swapFeatures(Map& other) {
  m_features.swap(other.m_features);
  m_featureBlock.swap(other.m_featureBlock);
  m_descriptorBlock.swap(other.m_descriptorBlock);
  m_ownFeatures.swap(other.m_ownFeatures);
  m_ownDescriptors.swap(other.m_ownDescriptors);
  m_matcher.swap(other.m_matcher);
  std::swap(m_blockCount, other.m_blockCount);
  std::swap(m_localizable, other.m_localizable);
  // Swapping vectors leaves their elements in place, so the feature pointers stay valid. The two
  // m_features objects remain in their own maps, however, so each matcher must be told which list
  // it now works on.
  if (m_matcher) m_matcher->rebindFeatures(&m_features);
  if (other.m_matcher) other.m_matcher->rebindFeatures(&other.m_features);
}

void Map::setMappoints(const std::vector<Mappoint*>& points) {
  for (Mappoint* point : m_mappoints) {
    // A point present in both lists is not retired, as it would then be deleted twice. For the
    // same reason the new list must not bring back a point that is already retired.
    if (std::find(points.begin(), points.end(), point) == points.end()) m_retiredPoints.emplace_back(point);
  }
  m_mappoints = points;
}

Mappoint* Map::findMappoint(float x, float y) {
  for (Mappoint* point : m_mappoints) {
    if (point->sourceUnitPlane.x() == x && point->sourceUnitPlane.y() == y) return point;
  }
  return nullptr;
}

void Map::resetMappoints() {
  for (Mappoint* point : m_mappoints) point->reset();
}

void Map::evaluateMappoints(int reward, int penalty) {
  // With penalty 5, half is 2: a searched point neither found nor inlier loses 4, one found but
  // not inlier loses 2, and a found inlier gains the full reward.
  const int half = penalty >> 1;
  for (Mappoint* point : m_mappoints) {
    if (!point->searched) continue;
    if (!point->found) point->validity -= half;
    if (point->inlier) {
      point->validity += reward;
    } else {
      point->validity -= half;
    }
  }
}

void Map::cleanupMappoints() {
  std::vector<Mappoint*> kept;
  kept.reserve(m_mappoints.size());
  for (Mappoint* point : m_mappoints) {
    if (point->validity > 0) {
      kept.push_back(point);
    } else {
      point->pointLevel = 0;
      m_retiredPoints.emplace_back(point);
    }
  }
  m_mappoints.swap(kept);
}

bool Map::deletePoint(const int* indices, int count) {
  for (int i = 0; i < count; ++i) {
    // The points stay in the list, so other indices remain valid. The indices are used unchecked
    // and must lie within the list.
    m_mappoints[static_cast<size_t>(indices[i])]->position = Eigen::Vector3f(99999.0f, 99999.0f, 99999.0f);
  }
  return true;
}

void Map::setAlignMatrix(const float* matrix) { std::memcpy(m_alignMatrix, matrix, sizeof(m_alignMatrix)); }

void Map::convertCoordinate(const SE3& transform) {
  // The two changes cancel out: (pose * T) * (T^-1 * p) is pose * p, so a point keeps its place
  // relative to the keyframes.
  const SE3 inverse = transform.inverse();
  for (Mappoint* point : m_mappoints) {
    point->position = inverse * point->position;
    point->rightPoint = inverse * point->rightPoint;
    point->downPoint = inverse * point->downPoint;
  }
  for (Frame* frame : m_keyframes) frame->setPose(frame->getPose() * transform);
}

void Map::setMatcher(Matcher* matcher) { m_matcher.reset(matcher); }

void Map::copyTo(Map* target) {
  // The target must be another map, because its keyframes are deleted first. Keyframes, points and
  // features are copied in that order, since each step looks up copies made by the one before.
  target->deleteKeyframes();
  target->m_keyframePoses.clear();
  for (Frame* frame : m_keyframes) {
    target->m_keyframes.push_back(frame->clone());
    target->m_keyframePoses.push_back(frame->getPose());
  }

  // Points: the copy's source keyframe is the copy of its source keyframe
  // (keyframe ids need not be unique: maps read from files leave them 0).
  target->deletePoints();
  std::unordered_map<const Frame*, Frame*> frameCopies;
  for (size_t k = 0; k < m_keyframes.size(); ++k) frameCopies[m_keyframes[k]] = target->m_keyframes[k];
  std::unordered_map<const Mappoint*, Mappoint*> copies;
  for (Mappoint* point : m_mappoints) {
    Mappoint* copy = point->clone();
    auto frame = frameCopies.find(point->sourceFrame);
    copy->sourceFrame = frame != frameCopies.end() ? frame->second : nullptr;
    copies[point] = copy;
    target->m_mappoints.push_back(copy);
  }

  // Features: clones with zero-filled descriptors of their own; those of
  // points among the copies take the point's copy and the descriptor bytes.
  target->m_matcher.reset();
  target->deleteFeatureBlocks();
  const int n = static_cast<int>(m_features.size());
  target->m_featureBlock.resize(static_cast<size_t>(n));
  target->m_blockCount = n;
  for (Feature* feature : m_features) {
    std::unique_ptr<Feature> copy(feature->clone());
    std::unique_ptr<uint8_t[]> descriptor(new uint8_t[kDescLen]());
    auto found = feature->mappoint != nullptr ? copies.find(feature->mappoint) : copies.end();
    if (found != copies.end()) {
      copy->mappoint = found->second;
      if (feature->descriptor != nullptr) std::memcpy(descriptor.get(), feature->descriptor, kDescLen);
    }
    // Moving a unique_ptr leaves its object where it is, so the raw pointers taken here stay valid
    // after the moves below.
    copy->descriptor = descriptor.get();
    target->m_features.push_back(copy.get());
    target->m_ownFeatures.push_back(std::move(copy));
    target->m_ownDescriptors.push_back(std::move(descriptor));
  }

  target->m_convertPose = m_convertPose;
  target->m_invConvertPose = m_invConvertPose;
  target->m_descriptorBlock = m_descriptorBlock;
  target->m_matcher.reset(MatcherFactory::createN(MATCH_TYPE_SPILL));
  target->m_launched3d = m_launched3d;
  target->m_dirty = m_dirty;
  target->m_localizable = m_localizable;
}

// The block count survives, so addFeatures hands out slots from 0 again after a clear.
void Map::clear() {
  Keyframe::resetGeneratedKeyframeCount();
  m_features.clear();
  m_ownFeatures.clear();
  m_ownDescriptors.clear();
  deleteKeyframes();
  deletePoints();
  m_launched3d = false;
  m_dirty = false;
  m_localizable = false;
}

}  // namespace orvexAR
