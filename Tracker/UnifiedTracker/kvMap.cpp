/*
 * Stores the map's keyframes, points, candidates, anchors and a feature store, and decides when
 * each is freed. A point is owned from createMappoint on; addMappoint merely lists it. Deleting a
 * point marks and retires it, and its memory goes only in clear or clearMappoints, so pointers
 * held until then can still read its state. A candidate's measurements belong to the map until
 * addCandidatePointToFrame passes the stored one to its frame. The anchors and the two point owner
 * containers have their own locks; the other lists are used here without one.
 */
#include "Tracker/UnifiedTracker/kvMap.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "features/match/Matcher.h"
#include "features/records/Feature.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace orvexAR {

namespace {

void deleteMeasurement(kvMea* m) {
  delete[] m->descriptor;
  delete m;
}

}  // namespace

kvMap::kvMap() = default;

kvMap::~kvMap() { clear(); }

void kvMap::clear() {
  // Candidates go first: freeing them reads their points and retires them, and deletePointsLocked
  // then releases that memory. The reverse order would read freed points.
  freeCandidates();
  for (kvFrame* keyframe : keyframes_) delete keyframe;
  keyframes_.clear();
  mappoints_.clear();
  {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    deletePointsLocked();
  }
  const float box[6] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  setBoundingBox(box);
  initializingProgress_ = 0.0f;
  freeLegacyStore();
  {
    std::lock_guard<std::mutex> lock(anchorMutex_);
    anchors_.clear();
  }
  resave_ = ResaveRecord();
}

void kvMap::freeCandidates() {
  for (Candidate& candidate : candidates_) deleteCandidate(candidate);
  candidates_.clear();
}

void kvMap::deletePointsLocked() {
  // A point sits in one of the two containers, never both, because deletePoint moves it; each is
  // therefore deleted once.
  for (kvPoint* p : createdPoints_) delete p;
  for (kvPoint* p : deletedPoints_) delete p;
  createdPoints_.clear();
  deletedPoints_.clear();
}

kvPoint* kvMap::createMappoint() {
  kvPoint* point = new kvPoint();
  std::lock_guard<std::mutex> lock(pointsMutex_);
  createdPoints_.insert(point);
  return point;
}

long kvMap::addMappoint(kvPoint* point) {
  mappoints_.push_back(point);
  return static_cast<long>(mappoints_.size());
}

void kvMap::clearMappoints() {
  freeCandidates();
  mappoints_.clear();
  std::lock_guard<std::mutex> lock(pointsMutex_);
  deletePointsLocked();
}

long kvMap::addFrame(kvFrame* keyframe) {
  keyframes_.push_back(keyframe);
  return static_cast<long>(keyframes_.size());
}

kvFrame* kvMap::getFrame(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= keyframes_.size()) return nullptr;
  return keyframes_[static_cast<size_t>(i)];
}

void kvMap::setBoundingBox(const float* six) { std::copy(six, six + 6, boundingBox_); }

void kvMap::addTagAnchor(const TagAnchor& anchor) {
  std::lock_guard<std::mutex> lock(anchorMutex_);
  anchors_.push_back(anchor);
}

void kvMap::removeTagAnchor(const float* position) {
  std::lock_guard<std::mutex> lock(anchorMutex_);
  anchors_.erase(std::remove_if(anchors_.begin(), anchors_.end(),
                                [position](const TagAnchor& a) {
                                  double sum = 0.0;
                                  for (int i = 0; i < 3; ++i) {
                                    const double d = a.position[i] - position[i];
                                    sum += d * d;
                                  }
                                  // Every anchor within the distance goes, not just the nearest.
                                  // Differences of (0.03, 0.04, 0) give a distance of 0.05, and a
                                  // distance equal to the limit also counts.
                                  return std::sqrt(static_cast<float>(sum)) <= ANCHOR_REMOVAL_DISTANCE;
                                }),
                 anchors_.end());
}

std::vector<TagAnchor> kvMap::getAnchors() const {
  std::lock_guard<std::mutex> lock(anchorMutex_);
  return anchors_;
}

void kvMap::newCandidatePoint(kvPoint* point, double /*variance*/) {
  point->state = kvPoint::CANDIDATE;
  // Keeps the newest observation beside the point, or null when it has none; this is the
  // measurement later added to a frame.
  candidates_.emplace_back(point, point->observations.empty() ? nullptr : point->observations.back());
}

void kvMap::addCandidatePointToFrame(kvFrame* keyframe) {
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    kvPoint* point = it->first;
    // The first observation decides which keyframe a candidate belongs to. Candidates of other
    // keyframes, or without observations, keep waiting.
    if (point->observations.empty() || point->observations.front()->frame != keyframe) {
      ++it;
      continue;
    }
    point->state = kvPoint::NEW;
    point->failedReprojectionCount = 0;
    kvMea* m = it->second;
    if (m != nullptr && m->frame != nullptr) m->frame->addFeature(m);
    // erase returns the next entry, so this path must not advance the iterator again.
    it = candidates_.erase(it);
  }
}

bool kvMap::deleteCandidatePoint(kvPoint* point) {
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    if (it->first != point) continue;
    deleteCandidate(*it);
    candidates_.erase(it);
    return true;
  }
  return false;
}

void kvMap::deleteCandidate(Candidate& candidate) {
  kvPoint* point = candidate.first;
  // No frame's list holds a candidate's observations: they are the map's.
  std::unordered_set<kvMea*> owned;
  // The stored measurement is normally also among the observations, so the set prevents a double
  // delete: observations a and b with b stored give just a and b.
  if (candidate.second != nullptr) owned.insert(candidate.second);
  if (point != nullptr) {
    for (kvMea* m : point->observations) {
      if (m != nullptr) owned.insert(m);
    }
    point->observations.clear();
  }
  for (kvMea* m : owned) deleteMeasurement(m);
  candidate.second = nullptr;
  if (point != nullptr) deletePoint(point);
}

void kvMap::deletePoint(kvPoint* point) {
  if (point == nullptr) return;
  point->state = kvPoint::DELETED;
  std::lock_guard<std::mutex> lock(pointsMutex_);
  // Only a point still in the created set is retired, so a second call for the same point adds no
  // second entry.
  if (createdPoints_.erase(point) > 0) deletedPoints_.push_back(point);
}

void kvMap::safeDeletePoint(kvPoint* point) {
  if (point == nullptr) return;
  for (kvMea* m : point->observations) {
    if (m == nullptr) continue;
    kvFrame* frame = m->frame;
    if (frame == nullptr) {
      m->point = nullptr;
      continue;
    }
    std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
    // The link is cut before the frame drops the measurement, which is not touched afterwards.
    m->point = nullptr;
    frame->removeKeypoint(m);
  }
  point->observations.clear();
  deletePoint(point);
}

void kvMap::removePtFrameRef(kvFrame* frame, kvMea* m) {
  if (m == nullptr || m->point == nullptr) return;
  // Saved first, because the link from the measurement is cleared before the point is examined.
  kvPoint* point = m->point;
  if (frame != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
    m->point = nullptr;
  } else {
    m->point = nullptr;
  }
  // With two observations, losing one would leave a single view, so the whole point is deleted.
  // With three, only this frame's reference goes.
  if (point->observations.size() <= 2) {
    safeDeletePoint(point);
    return;
  }
  point->deleteFrameRef(frame);
  if (frame != nullptr) frame->removeKeypoint(m);
}

void kvMap::setMatcher(Matcher* matcher) { legacyMatcher_.reset(matcher); }

void kvMap::freeLegacyStore() {
  legacyList_.clear();
  legacyStore_.clear();
  // clear alone keeps the capacity; this asks for the memory back.
  legacyStore_.shrink_to_fit();
  legacyDescriptors_.clear();
  legacyDescriptors_.shrink_to_fit();
  legacyMatcher_.reset();
}

void kvMap::resetFeatures(int n) {
  legacyList_.clear();
  // Sizing the store up front lets addFeatures fill slots without reallocating, which would
  // invalidate the listed pointers and the descriptor addresses. A negative n counts as 0.
  legacyStore_.assign(static_cast<size_t>(std::max(n, 0)), Feature());
  legacyDescriptors_.assign(legacyStore_.size() * LEGACY_DESCRIPTOR_BYTES, 0);
}

void kvMap::addFeatures(const std::vector<Feature*>& features) {
  // A batch is taken whole or not at all: with 10 slots and 8 used, a batch of 3 adds nothing.
  if (legacyList_.size() + features.size() > legacyStore_.size()) return;
  for (const Feature* source : features) {
    const size_t i = legacyList_.size();
    Feature& f = legacyStore_[i];
    f = source != nullptr ? *source : Feature();
    // The copy above brought the source's descriptor pointer; this redirects it to the slot's own
    // bytes. A null source still takes a slot, with zero descriptor bytes, so positions match the
    // input.
    f.descriptor = legacyDescriptors_.data() + i * LEGACY_DESCRIPTOR_BYTES;
    if (source != nullptr && source->descriptor != nullptr) {
      std::memcpy(f.descriptor, source->descriptor, LEGACY_DESCRIPTOR_BYTES);
    }
    legacyList_.push_back(&f);
  }
}

void kvMap::setFeatures(const std::vector<Feature*>& features) {
  // Gives exactly one slot per feature, so the capacity test in addFeatures passes.
  resetFeatures(static_cast<int>(features.size()));
  addFeatures(features);
}

}  // namespace orvexAR
