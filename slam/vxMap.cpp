/*
 * Keeps a map's keyframes and points in step with two tables derived from them: the observers of
 * each point and the number of points each pair of keyframes shares. relate adds to both tables,
 * unrelate and discardPoint subtract, and forgetKeyframe wipes a keyframe from them. Removal
 * detaches an object from the tables and lists before the pool gets it back. copyTo builds a
 * second map by running relate again on copied objects, and the verify methods test the links that
 * all of this must preserve.
 */
#include "slam/vxMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "features/match/Matcher.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Plane.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"

namespace orvexAR {
namespace {

/// Shared points that make two keyframes friends.
constexpr int FRIEND_MIN_SHARED = 12;

}  // namespace

vxMap::vxMap() = default;

// Defined here because the header only forward-declares Matcher and Plane, and deleting either
// needs its full type.
vxMap::~vxMap() {
  releaseAll();
  for (Plane* plane : m_planes) delete plane;
}

namespace {

// The downcast rests on isKeyframe alone; null and plain frames both come back as null, so callers
// need one test.
Keyframe* asKeyframe(Frame* frame) {
  return frame != nullptr && frame->isKeyframe() ? static_cast<Keyframe*>(frame) : nullptr;
}

void eraseAll(std::vector<Frame*>& frames, const Frame* frame) {
  frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
}

}  // namespace

// Leaves relations and friend counts alone: clear empties them itself, and in the destructor they
// go with the members.
void vxMap::releaseAll() {
  auto pool = MemoryPool::getInstance();
  for (Frame* f : m_keyframes) {
    if (Keyframe* k = asKeyframe(f)) pool->releaseKeyframe(k);
  }
  for (Frame* f : m_fakeFrames) {
    if (Keyframe* k = asKeyframe(f)) pool->releaseKeyframe(k);
  }
  for (Mappoint* p : m_mappoints) {
    if (p != nullptr) pool->releaseMappoint(p);
  }
  for (Mappoint* p : m_temporaries) pool->releaseMappoint(p);
  for (Mappoint* p : m_candidates) pool->releaseMappoint(p);
  m_keyframes.clear();
  m_fakeFrames.clear();
  m_mappoints.clear();
  m_temporaries.clear();
  m_candidates.clear();
}

// ---------------------------------------------------------------- keyframes

void vxMap::addFrame(Frame* frame) { m_keyframes.push_back(frame); }

bool vxMap::isInFrameList(int id) const {
  for (Frame* f : m_keyframes) {
    const Keyframe* k = asKeyframe(f);
    if (k != nullptr && k->getKeyframeId() == id) return true;
  }
  return false;
}

void vxMap::removeFrame(Frame* frame, std::vector<Mappoint*>* released) {
  if (frame == nullptr) return;
  // Taken out of the list first, so discardPoint, which walks m_keyframes, does not erase from
  // this frame's measurements.
  eraseAll(m_keyframes, frame);
  Keyframe* keyframe = asKeyframe(frame);

  std::vector<Mappoint*> dropped;
  for (auto& entry : frame->getMeasurements()) {
    Mappoint* p = entry.first;
    if (p == nullptr || p->pointLevel == 1 || p->pointLevel == 2) continue;
    unrelate(p, keyframe);
    auto relation = m_relations.find(p);
    // Counted after unrelate, so the departing keyframe is no longer included: of three observers
    // two remain and the point is dropped, of four three remain and it can stay.
    const size_t observers = relation != m_relations.end() ? relation->second.size() : 0;
    if (p->validity <= 0 || p->pointLevel == 0 || observers < 3) dropped.push_back(p);
  }
  for (auto it = m_candidates.begin(); it != m_candidates.end();) {
    if ((*it)->sourceFrame == frame) {
      dropped.push_back(*it);
      it = m_candidates.erase(it);
    } else {
      ++it;
    }
  }

  if (!dropped.empty()) {
    // A point can be collected by both loops above; the set makes sure it goes back to the pool
    // once.
    std::set<Mappoint*> marked(dropped.begin(), dropped.end());
    // One pass takes all dropped points out of the list, where releaseMappoint would scan it again
    // for each point.
    m_mappoints.erase(std::remove_if(m_mappoints.begin(), m_mappoints.end(),
                                     [&](Mappoint* p) { return marked.count(p) != 0; }),
                      m_mappoints.end());
    for (Mappoint* p : marked) discardPoint(p);
    if (released != nullptr) released->insert(released->end(), marked.begin(), marked.end());
  }
  if (keyframe != nullptr) {
    forgetKeyframe(keyframe);
    MemoryPool::getInstance()->releaseKeyframe(keyframe);
  }
}

void vxMap::addFakeFrame(Frame* frame) { m_fakeFrames.push_back(frame); }

void vxMap::removeFakeFrame(Frame* frame) {
  if (frame == nullptr) return;
  eraseAll(m_fakeFrames, frame);
  // Collected in a separate vector because releaseMappoint erases from m_temporaries, which would
  // invalidate the iterator of a loop over that set.
  std::vector<Mappoint*> dropped;
  for (Mappoint* p : m_temporaries) {
    if (p->sourceFrame == nullptr || p->sourceFrame == frame) dropped.push_back(p);
  }
  for (Mappoint* p : dropped) releaseMappoint(p);
  if (Keyframe* keyframe = asKeyframe(frame)) {
    // These entries can still name temporaries released just above, since the frame had already
    // left m_fakeFrames. Use the pointers as lookup keys only and do not read through them; the
    // relation of such a point is gone, so the test skips it.
    for (auto& entry : keyframe->getMeasurements()) {
      if (m_relations.count(entry.first) != 0) unrelate(entry.first, keyframe);
    }
    forgetKeyframe(keyframe);
    MemoryPool::getInstance()->releaseKeyframe(keyframe);
  }
}

void vxMap::forgetKeyframe(Keyframe* keyframe) {
  m_friends.erase(keyframe);
  // Each pair is counted in both directions, so the keyframe has to leave the other rows as well
  // as lose its own.
  for (auto& row : m_friends) row.second.erase(keyframe);
  // Points in states 1 and 2 are not unrelated by removeFrame; a relation
  // naming the keyframe must not outlive it.
  for (auto& relation : m_relations) relation.second.remove(keyframe);
  // Only the pointer is cleared. sourceKeyframeId stays, and cleanUp still uses it to judge the
  // point's age.
  auto clearSource = [keyframe](Mappoint* p) {
    if (p != nullptr && p->sourceFrame == keyframe) p->sourceFrame = nullptr;
  };
  for (Mappoint* p : m_mappoints) clearSource(p);
  for (Mappoint* p : m_candidates) clearSource(p);
  for (Mappoint* p : m_temporaries) clearSource(p);
}

Frame* vxMap::getFurtestFrame(const Eigen::Vector3f& position) const {
  Frame* best = nullptr;
  float bestDistance = 0.0f;
  for (Frame* f : m_keyframes) {
    if (f == nullptr) continue;
    const float distance = (f->getCenter() - position).norm();
    // Starting from 0 with a strict comparison, a frame exactly at the position cannot win, nor
    // can a distance that is not a number.
    if (distance > bestDistance) {
      bestDistance = distance;
      best = f;
    }
  }
  return best;
}

// ------------------------------------------------------------------- points

void vxMap::addMappoint(Mappoint* point) { m_mappoints.push_back(point); }

void vxMap::setMappoints(const std::vector<Mappoint*>& points) { m_mappoints = points; }

void vxMap::resetMappoints() {
  for (Mappoint* p : m_mappoints) {
    if (p != nullptr) p->reset();
  }
}

Mappoint* vxMap::findMappoint(float x, float y) const {
  for (Mappoint* p : m_mappoints) {
    // Exact float equality: the caller must pass the stored coordinates unchanged, as a recomputed
    // value may differ in the last bit and find nothing.
    if (p != nullptr && p->sourceUnitPlane.x() == x && p->sourceUnitPlane.y() == y) return p;
  }
  return nullptr;
}

void vxMap::releaseMappoint(Mappoint* point) {
  if (point == nullptr) return;
  m_mappoints.erase(std::remove(m_mappoints.begin(), m_mappoints.end(), point), m_mappoints.end());
  discardPoint(point);
}

// Expects the caller to have taken the point out of m_mappoints already. The pool release comes
// last, after relations, measurements and both sets have stopped naming the point.
void vxMap::discardPoint(Mappoint* point) {
  auto relation = m_relations.find(point);
  if (relation != m_relations.end()) {
    // Uncount every pair of observers once each way, as relate counted it.
    const RelationList& list = relation->second;
    // Observers A, B and C give the pairs AB, AC and BC, each lowered in both directions, which
    // undoes what relating them one after another added.
    for (auto i = list.begin(); i != list.end(); ++i) {
      for (auto j = std::next(i); j != list.end(); ++j) {
        decrementFriend(*i, *j);
        decrementFriend(*j, *i);
      }
    }
    // Erased only after the loops, because list refers into this entry.
    m_relations.erase(relation);
  }
  for (Frame* f : m_keyframes) {
    if (f != nullptr) f->getMeasurements().erase(point);
  }
  for (Frame* f : m_fakeFrames) {
    if (f != nullptr) f->getMeasurements().erase(point);
  }
  m_candidates.erase(point);
  m_temporaries.erase(point);
  MemoryPool::getInstance()->releaseMappoint(point);
}

// ---------------------------------------------------------------- relations

void vxMap::relate(Mappoint* point, Keyframe* keyframe) {
  if (point == nullptr || point->pointLevel == 0 || point->pointLevel == 2) return;
  RelationList& list = m_relations[point];
  // Counting comes before the append, so a keyframe is not counted against itself. With A and B
  // listed, relating C raises A-C and B-C by one in both directions.
  for (Keyframe* other : list) {
    ++m_friends[other][keyframe];
    ++m_friends[keyframe][other];
  }
  list.push_back(keyframe);
}

void vxMap::decrementFriend(Keyframe* from, Keyframe* to) {
  auto row = m_friends.find(from);
  if (row == m_friends.end()) return;
  auto count = row->second.find(to);
  // Lowers an existing count only and creates no entry, so a row already erased by forgetKeyframe
  // does not come back. A count that reaches 0 stays in the table.
  if (count != row->second.end()) --count->second;
}

void vxMap::unrelate(Mappoint* point, Keyframe* keyframe) {
  auto relation = m_relations.find(point);
  if (relation == m_relations.end()) return;
  RelationList& list = relation->second;
  // The list is not searched for the keyframe first, so the pair must have been related before or
  // the counts fall too low. The keyframe also meets itself here, which changes nothing when it
  // was listed once, as no count towards itself exists.
  for (Keyframe* other : list) {
    decrementFriend(other, keyframe);
    decrementFriend(keyframe, other);
  }
  // The relation may now be an empty list; it stays in the table, and verifyRelation passes over
  // it.
  list.remove(keyframe);
}

std::vector<Keyframe*> vxMap::getFriends(Keyframe* keyframe) const {
  std::vector<Keyframe*> friends;
  auto row = m_friends.find(keyframe);
  if (row == m_friends.end()) return friends;
  for (const auto& count : row->second) {
    // 12 shared points qualify and 11 do not; entries that have fallen to 0 are filtered out here
    // too.
    if (count.second > FRIEND_MIN_SHARED - 1) friends.push_back(count.first);
  }
  return friends;
}

int vxMap::getFriendCount(Keyframe* from, Keyframe* to) const {
  auto row = m_friends.find(from);
  if (row == m_friends.end()) return 0;
  auto count = row->second.find(to);
  return count != row->second.end() ? count->second : 0;
}

// ------------------------------------------------------- cull, copy, clear

void vxMap::cleanUp() {
  if (m_keyframes.empty()) return;
  const Keyframe* last = asKeyframe(m_keyframes.back());
  const int lastId = last != nullptr ? last->getKeyframeId() : 0;
  constexpr int patience = Configuration::Global::global_endurable_keyframe_count + 3;
  constexpr float range = Configuration::Global::global_mappoint_max_range;

  std::vector<Mappoint*> kept;
  std::vector<Mappoint*> dropped;
  kept.reserve(m_mappoints.size());
  for (Mappoint* p : m_mappoints) {
    if (p == nullptr) continue;
    // A search counter of 0 survives here, whereas removeFrame drops such a point when its
    // keyframe goes.
    bool keep = p->pointLevel != 0 && p->validity >= 0;
    // Young points get time to gather observers. If the configured count were 5, patience would be
    // 8: with last id 20, a point from keyframe 12 needs three observers, one from keyframe 13
    // does not yet.
    if (keep && lastId - p->sourceKeyframeId >= patience) {
      auto relation = m_relations.find(p);
      keep = relation != m_relations.end() && relation->second.size() >= 3;
    }
    // Written so that a coordinate that is not a number drops the point.
    keep = keep && std::fabs(p->position.x()) <= range && std::fabs(p->position.y()) <= range &&
           std::fabs(p->position.z()) <= range;
    (keep ? kept : dropped).push_back(p);
  }
  // The list is replaced before any point is discarded, as discardPoint requires; null entries
  // vanish with the swap.
  m_mappoints = std::move(kept);
  for (Mappoint* p : dropped) discardPoint(p);
}

// Works in three passes: points, then keyframes with their measurements, then source keyframes,
// which can be set only once both lookup tables are complete.
bool vxMap::copyTo(vxMap* target) const {
  if (target == nullptr || target == this) return false;
  auto pool = MemoryPool::getInstance();
  std::map<const Mappoint*, Mappoint*> pointCopies;
  for (Mappoint* p : m_mappoints) {
    if (p == nullptr || p->validity < 0 || p->pointLevel == 0 || p->sourceFrame == nullptr) continue;
    Mappoint* copy = pool->allocateMappoint();
    if (copy == nullptr) {
      // Each copy joins the target before the next allocation, so clearing the target returns
      // everything borrowed so far.
      target->clear();
      return false;
    }
    p->copyTo(copy);
    target->m_mappoints.push_back(copy);
    pointCopies[p] = copy;
  }

  std::map<const Frame*, Keyframe*> frameCopies;
  for (Frame* f : m_keyframes) {
    const Keyframe* k = asKeyframe(f);
    if (k == nullptr || k->isEmergency()) continue;
    Keyframe* copy = pool->allocateKeyframe();
    if (copy == nullptr) {
      target->clear();
      return false;
    }
    const GrayImage* base = k->getBaseLayer();
    if (base != nullptr) {
      copy->allocate(base->getWidth(), base->getHeight());
      k->copyTo(copy, false);
    }
    // A keyframe without a pyramid (or one copyTo refuses) still carries
    // its pose and id.
    copy->setPose(k->getPose());
    copy->setFrameId(k->getFrameId());
    copy->setKeyframeid(k->getKeyframeId());
    copy->setFixed(k->isFixed());
    copy->setEmergency(k->isEmergency());
    copy->setForwardSearch(k->useForwardSearch());
    copy->setCorners(k->getCorners());
    for (const auto& entry : k->getMeasurements()) {
      const Mappoint* p = entry.first;
      if (p == nullptr || p->pointLevel == 0 || p->validity < 0) continue;
      auto pc = pointCopies.find(p);
      if (pc == pointCopies.end()) continue;
      Measurement measurement = entry.second;
      // The copied record still names the source map's objects. Both references must be
      // redirected, since verifyMeasurements compares them with the key and the frame, and
      // Bundle::setData matches observations through them.
      measurement.mappoint = pc->second;
      measurement.frame = copy;
      copy->addMeasurement(pc->second, measurement);
      // Relations and friend counts are built afresh instead of copied, so they cover only
      // keyframes that were themselves copied.
      target->relate(pc->second, copy);
    }
    target->m_keyframes.push_back(copy);
    frameCopies[f] = copy;
  }

  for (const auto& pc : pointCopies) {
    auto fc = frameCopies.find(pc.first->sourceFrame);
    if (fc != frameCopies.end()) {
      pc.second->sourceFrame = fc->second;
      pc.second->sourceKeyframeId = fc->second->getKeyframeId();
    } else {
      // Reached when the source keyframe was passed over, for example an emergency one; the
      // pointer must not lead back into the source map.
      pc.second->sourceFrame = nullptr;
    }
  }
  return true;
}

void vxMap::clear() {
  m_features.clearList();
  releaseAll();
  for (Plane* plane : m_planes) delete plane;
  m_planes.clear();
  // releaseAll has returned the objects but these tables still name them, so they are emptied
  // within the same call.
  m_relations.clear();
  m_friends.clear();
  m_convertPose = SE3();
  m_localizable = false;
  m_descriptionCount = 0;
}

// ------------------------------------------------------ localisation data

void vxMap::resetFeatures(int n) {
  m_localizable = false;
  // The matcher goes before the features it was trained on.
  m_matcher.reset();
  m_features.reset(n);
}

void vxMap::setFeatures(const std::vector<Feature*>& features) {
  m_matcher.reset();
  m_features.set(features);
  // Set without a matcher in place: getMatcher answers null until setMatcher is called.
  m_localizable = true;
}

// Leaves the localizable flag as it is; doneAddFeatures raises it after the last batch.
void vxMap::addFeatures(const std::vector<Feature*>& features) { m_features.add(features); }

void vxMap::setMatcher(Matcher* matcher) {
  // Resetting a unique_ptr to the pointer it already holds would delete the matcher and keep a
  // dangling pointer, hence the test.
  if (matcher != m_matcher.get()) m_matcher.reset(matcher);
}

void vxMap::addPlane(Plane* plane) { m_planes.push_back(plane); }

bool vxMap::isPoseConverted() const {
  const Eigen::Matrix3f r = m_convertPose.getRotation().getMatrix();
  // The comparison has no tolerance: a translation of 1e-7 on one axis already counts as
  // converted.
  return !(r == Eigen::Matrix3f::Identity() && m_convertPose.getTranslation() == Eigen::Vector3f::Zero());
}

void vxMap::setAlignMatrix(const float* matrix) {
  // The size comes from the member array, so the argument must point to at least 16 floats.
  if (matrix != nullptr) std::memcpy(m_alignMatrix, matrix, sizeof(m_alignMatrix));
}

// ------------------------------------------------------------------ checks

bool vxMap::holdsPoint(Mappoint* point) const {
  // The two set lookups come first because the point vector has to be searched from the front.
  return m_candidates.count(point) != 0 || m_temporaries.count(point) != 0 ||
         std::find(m_mappoints.begin(), m_mappoints.end(), point) != m_mappoints.end();
}

bool vxMap::holdsFrame(const Frame* frame) const {
  return std::find(m_keyframes.begin(), m_keyframes.end(), frame) != m_keyframes.end() ||
         std::find(m_fakeFrames.begin(), m_fakeFrames.end(), frame) != m_fakeFrames.end();
}

bool vxMap::verifyMeasurements() const {
  for (const auto* frames : {&m_keyframes, &m_fakeFrames}) {
    for (const Frame* f : *frames) {
      if (f == nullptr) continue;
      for (const auto& entry : f->getMeasurements()) {
        if (!holdsPoint(entry.first)) return false;
        // The key and the record's own two references must agree, since different readers use one
        // or the other.
        if (entry.second.mappoint != entry.first || entry.second.frame != f) return false;
      }
    }
  }
  return true;
}

bool vxMap::verifyRelation() const {
  for (const auto& relation : m_relations) {
    if (relation.second.empty()) continue;
    if (!holdsPoint(relation.first)) return false;
    for (Keyframe* k : relation.second) {
      // holdsFrame compares addresses only and runs first, so a keyframe the map does not hold is
      // never read through.
      if (!holdsFrame(k) || k->getMeasurements().count(relation.first) == 0) return false;
    }
  }
  // Entries with a count of 0 are checked as well, so a removed keyframe must be erased from the
  // table, not just counted down.
  for (const auto& row : m_friends) {
    if (!holdsFrame(row.first)) return false;
    for (const auto& count : row.second) {
      if (!holdsFrame(count.first)) return false;
    }
  }
  return true;
}

}  // namespace orvexAR
