/*
 * Feeds a rendered test scene to the replay one frame at a time. open reads the NAME:PATH text,
 * builds the scene and prepares a sequence over it; next then hands out frames in order until the
 * sequence ends. If the path runs for more than one lap, the first lap's images are kept and shown
 * again while time goes on.
 */
#include "tools/replay/SceneSource.h"

namespace orvexAR::replay {

// On failure the result is null and the reason is in error, which must not be null.
std::unique_ptr<SceneSource> SceneSource::open(const std::string& sceneAndPath, const std::string& photoDir,
                                               int width, int height, bool attitude, std::string* error,
                                               double focalFactor) {
  const size_t colon = sceneAndPath.find(':');
  if (colon == std::string::npos) {
    *error = "--scene needs NAME:PATH, e.g. room:orbit";
    return nullptr;
  }
  // The split is at the first colon, so a later one stays in the path name.
  const std::string sceneName = sceneAndPath.substr(0, colon);
  const std::string pathName = sceneAndPath.substr(colon + 1);
  const std::optional<test::CameraPath> path = test::CameraPath::named(pathName);
  if (!path) {
    *error = "unknown path \"" + pathName + "\"";
    return nullptr;
  }
  std::unique_ptr<SceneSource> source(new SceneSource());
  if (!source->m_scene.build(sceneName, photoDir, {}, error)) return nullptr;
  test::SequenceOptions options;
  options.render.width = width;
  options.render.height = height;
  // The focal length is in pixels: width 160 with factor 0.8125 gives 130, used for both axes.
  const double focal = focalFactor * width;
  options.render.intrinsics = {focal, focal, width / 2.0, height / 2.0};
  options.attitude = attitude;
  source->m_sequence = std::make_unique<test::SceneSequence>(source->m_scene, *path, options);
  return source;
}

bool SceneSource::next(SourceFrame* frame) {
  if (m_next >= m_sequence->frameCount()) return false;
  const int index = m_next++;
  const int lap = m_sequence->path().lapFrames();
  // With laps of 100 frames, index 250 shows image 50 at the time of frame 250. A single lap
  // stores nothing.
  const bool replayLap = lap > 0 && m_sequence->frameCount() > lap;
  if (replayLap && index >= lap) {
    // Later laps show the first lap's images again; samples and times go on.
    frame->image = m_lap[static_cast<size_t>(index % lap)];
    frame->timestamp = test::CameraPath::timestampUs(index);
    frame->sample = m_sequence->options().attitude ? m_sequence->attitude().sampleAt(frame->timestamp)
                                                   : test::AttitudeStream::noSample();
  } else {
    const test::SequenceFrame f = m_sequence->frame(index);
    // Frames arrive in order from 0, so m_lap[i] is the image of frame i. Copies of a cv::Mat
    // share their pixels, so painting on the returned image would show up in later laps.
    if (replayLap) m_lap.push_back(f.gray);
    frame->image = f.gray;
    frame->timestamp = f.timestampUs;
    frame->sample = f.sample;
  }
  frame->hasSample = m_sequence->options().attitude;
  return true;
}

}  // namespace orvexAR::replay
