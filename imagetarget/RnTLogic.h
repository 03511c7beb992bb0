#pragma once
// RnTLogic (recognise and track): recognises which of its loaded planar maps
// are in view, localises the candidates one per frame, then verifies and
// tracks the pose with the planar map tracker and publishes an "image"
// trackable whose translation is scaled by the map's physical width.
//
// States: 0 not booted, 2 recognising, 3 localising, 8 verifying, 6 and 7
// tracking; 4 (relocalising against the last map) is handled but no
// transition leads to it.
//
// Ownership: owns its recogniser; its bootstrapper, tracker and maps are
// PlanarMapListLogic's.
// Threading: see PlanarMapListLogic.

#include <memory>
#include <vector>

#include "imagetarget/PlanarMapListLogic.h"

namespace orvexAR {

class Recognizer;

class RnTLogic : public PlanarMapListLogic {
 public:
  RnTLogic();
  ~RnTLogic() override;

  /// In state 0 only. With entries: drops the maps and loads each entry (a
  /// failure prints "fail to load %s" and the others still load), feeding
  /// the recogniser; state 2 when one loaded. Without entries but with maps,
  /// state 3.
  void boot() override;
  /// State 0 when above 0.
  void unboot() override;

  const std::vector<int>& getCandidateTargets() const { return candidateTargets_; }

 protected:
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;

 private:
  std::unique_ptr<Recognizer> recognizer_;
  int candidateCursor_ = 0;
  std::vector<int> candidateTargets_;
};

}  // namespace orvexAR
