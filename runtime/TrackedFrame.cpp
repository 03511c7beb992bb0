/*
 * Copies a tracking result's targets and keeps them beside their camera frame, mirroring poses to
 * suit the view. The copies live in m_trackables and are reused by later setNewData calls, while
 * m_result is handed raw pointers to them.
 */
#include "runtime/TrackedFrame.h"

#include <algorithm>
#include <utility>

#include "runtime/ProjectionMatrix.h"

namespace orvexAR {
namespace {

/// Pose elements of the first and second matrix rows (column-major storage).
constexpr int kFirstRow[4] = {0, 4, 8, 12};
constexpr int kSecondRow[4] = {1, 5, 9, 13};

void negate(float* pose, const int (&elements)[4]) {
  for (const int e : elements) pose[e] = -pose[e];
}

}  // namespace

ViewFlip ViewFlip::of(ProjectionMatrix& projection) {
  ViewFlip flip;
  flip.vertical = projection.getIsFlipVertical();
  flip.horizontal = projection.getIsFlipHorizontal();
  return flip;
}

TrackedFrame::TrackedFrame(std::shared_ptr<const CameraFrame> frame, const TrackingResult& result,
                           ViewFlip flip) {
  setNewData(std::move(frame), result, flip);
}

TrackedFrame::~TrackedFrame() { m_result.clear(); }

void TrackedFrame::setNewData(std::shared_ptr<const CameraFrame> frame,
                              const TrackingResult& result, ViewFlip flip) {
  m_result.clear();
  const int count = result.getCount();
  // Grows but never shrinks: after five targets and then two, three spare objects stay for reuse
  // without being added to m_result.
  if (m_trackables.size() < static_cast<size_t>(count)) m_trackables.resize(count);
  for (int i = 0; i < count; ++i) {
    auto& copy = m_trackables[static_cast<size_t>(i)];
    if (copy) {
      *copy = Trackable();
    } else {
      copy = std::make_unique<Trackable>();
    }
    const Trackable* source = result.getTrackableInternal(i);
    // A null or disabled source still fills its slot with a default trackable, so indexes match
    // the source result.
    if (source != nullptr && source->isEnabled()) {
      copy->clone(source);
      copy->setType(source->getType());
      float pose[16];
      std::copy(copy->getPose(), copy->getPose() + 16, pose);
      // Negating a whole row, translation included, mirrors that axis: a first row of (1, 0, 0, 2)
      // becomes (-1, 0, 0, -2).
      if (flip.vertical) negate(pose, kFirstRow);
      if (flip.horizontal) negate(pose, kSecondRow);
      copy->setPose(pose);
    }
    m_result.addTrackable(copy.get());
  }
  m_cameraFrame = std::move(frame);
}

}  // namespace orvexAR
