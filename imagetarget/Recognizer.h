#pragma once
// Recognizer: proposes which of the loaded image targets may be in view.
// It keeps one descriptor index over the features of every target (a
// double-forest indexer; target index = order in which the targets' feature
// lists were added), extracts a frame's features with a pyramid level and
// border that change from call to call, lets every frame feature vote for
// the target of its nearest indexed feature and returns the best voted
// targets, best first, for the bootstrapper to localise.
//
// Calling order: initialize, addFeatures once per target, build, then any
// number of extraction and process calls; clear empties a built index.
//
// Ownership: the recogniser owns its index and its extractor. The features
// it hands out live in the extractor until its next extraction; the targets' feature lists belong to their maps, which
// must outlive the index.
//
// Threading: one thread (the tracking thread) uses a recogniser; its
// per-call state (level, border, phase, roi) is kept without locks.

#include <memory>
#include <vector>

namespace orvexAR {

class Feature;
class Frame;
class Indexer;
class Mappoint;
class TargetFeatureExtractor;

class Recognizer {
 public:
  /// Votes the self-extracting process needs, and its candidate count.
  static constexpr int DEFAULT_MIN_VOTES = 10;
  static constexpr int DEFAULT_MAX_CANDIDATES = 3;
  /// Region of interest of the roi extraction before its first call.
  static constexpr float DEFAULT_RECOGNITION_ROI = 0.9f;

  Recognizer();
  virtual ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  /// Creates the extractor (keypoint grid of 8 x 8 cells) and an empty
  /// double-forest index; true.
  bool initialize();
  /// Replaces a built index by a new empty one; an index that was never
  /// built stays as it is.
  void clear();
  /// Adds one target's features (the list is copied, the features are the
  /// map's); false, nothing added, once the index is built or before
  /// initialize.
  bool addFeatures(const std::vector<Feature*>& features);
  /// Builds the index over the targets added; false when already built or
  /// before initialize.
  bool build();
  /// Number of targets in the index.
  int getTargetCount() const;

  /// Phase-cycled extraction: four phases of (level, border cells per side)
  /// (S, 1), (S, 2), (S - 1, 2), (S - 1, 3), S the standard level; the
  /// phase advances whatever the outcome. Up to 150 keypoints over the inner
  /// grid cells, every dominant orientation described. False (features
  /// emptied) below 20 keypoints or for a level the frame does not have.
  bool extractFeatures2(std::vector<Feature*>& features, Frame* frame);
  /// Masked phase-cycled extraction beside tracked targets: three phases
  /// (S, 1), (S - 1, 1), (S - 1, 2); the cells holding the points' projected
  /// pixels and the border cells are left out.
  bool extractFeatures3(std::vector<Feature*>& features, Frame* frame, std::vector<Mappoint*>& trackedPoints);
  /// Masked extraction on the standard level: up to 100 keypoints in a free
  /// block of cells away from the points.
  bool extractFeatures2(std::vector<Feature*>& features, Frame* frame, std::vector<Mappoint*>& trackedPoints);
  /// Roi extraction on the standard level, one orientation per keypoint;
  /// the roi steps 0.6, 0.8, 0.5, 0.8, 0.5, ... from its start of 0.9.
  bool extractFeatures(std::vector<Feature*>& features, Frame* frame);

  /// Voting. Appends to `candidates` (the caller empties it): with fewer
  /// targets than the candidate count, every target in index order without
  /// matching (true, also with none); otherwise at most 3 targets with more
  /// than 10 votes, most voted first. False for an unbuilt index or when no
  /// target passes.
  bool process(std::vector<Feature*>& features, std::vector<int>& candidates);
  /// Phase-cycled extraction into a list of its own, then voting with the
  /// threshold minVotes (10); false when the extraction fails.
  bool process(Frame* frame, std::vector<int>& candidates);

  /// Level and border of the last phase-cycled extraction (masked or not);
  /// the roi of the last roi extraction.
  int getLevel() const { return m_level; }
  int getBorder() const { return m_border; }
  float getRoi() const { return m_recognitionRoi; }

 private:
  bool vote(std::vector<Feature*>& features, std::vector<int>& candidates, int minVotes);

  std::unique_ptr<Indexer> m_indexer;               ///< the index over all targets
  std::unique_ptr<TargetFeatureExtractor> m_extractor;  ///< owns the handed-out features
  int m_minVotes = DEFAULT_MIN_VOTES;
  int m_maxCandidates = DEFAULT_MAX_CANDIDATES;
  float m_recognitionRoi = DEFAULT_RECOGNITION_ROI;
  int m_level = 0;             ///< level of the last phase-cycled extraction
  int m_border = 0;            ///< border cells of the last phase-cycled extraction
  int m_recognitionPhase = 0;  ///< shared by both phase-cycled extractions
};

}  // namespace orvexAR
