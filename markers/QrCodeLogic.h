#pragma once
// The QR-code tracking mode (tracker type 64). QR codes are tracked as
// planar image targets: detection (QrCodeDetector) finds codes on the
// full-resolution layer and poses their markers; the mode turns a marker
// pose into a pose of the code's trained map, verifies it with the planar
// map tracker and then follows that code alone, without detection, until
// it is lost. A verified or tracked pose counts only with the code's finder
// patterns where it puts them (QrFinderCheck.h). One code is tracked at a time; it is published as an
// "object" trackable named after the code's text, its id the store id, its
// size 1 x 1 and its translation in units of the code's side.
//
// States: 0 waiting for the first frame (it sets the detector's intrinsics:
// f = width of layer 0, centre in its middle), 2 recognising, 3 localising
// (within a frame), 8 verifying, 6 tracking.
//
// Entries: entry i belongs to stored code i. It holds a record (camera with
// the mode camera's intrinsics and the last pose of the code's map, the
// first-time flag and the frames tracked since the last detection), the map
// it was made with (held, so the store may drop it meanwhile), the text of
// the code it was made for and whether it is lost. An entry whose stored
// code has changed text (a full store replaced it) is made afresh from the
// store's current map; a map the store retrained for the same code is not
// taken, the entry keeps its own.
//
// With jitter filtering on, each name's pose is smoothed by its own Kalman
// filter (rotation only), restarted with the first pose after a detection.
//
// Ownership: the mode owns its planar tracker and its entries; the entries
// share the maps with the store.
//
// Threading: frames reach the mode through IOLogic::trackFrame, which holds
// the base lock m_lock around _process and _finalize. boot, unboot and the
// getters take m_lock too (the wrapper's reload may run on another thread),
// so they never run inside a frame. The detector's store has its own lock.

#include <memory>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"

namespace orvexAR {

class Map;
class Tracker;
struct SingleData;

class QrCodeLogic : public IOLogic {
 public:
  /// Width of the marker model square (between the finder centres).
  static constexpr float MODEL_WIDTH = 40.0f;

  QrCodeLogic();
  /// Clears and deletes the tracker and deletes every entry (under m_lock).
  ~QrCodeLogic() override;

  void* getMap() override { return nullptr; }
  /// In state 0 only: the tracker cleared and set to tracking, index 0.
  void boot() override;
  /// In a state above 0 only: state 0, tracker cleared, entries deleted and
  /// the detector's store emptied.
  void unboot() override;
  /// No effect.
  void pause() override {}
  void resume() override {}
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  bool getSaveStatus() const { return false; }

  /// The index of the code being verified or tracked.
  int getCurrentIndex();
  /// Number of entries.
  int getEntryCount();
  /// The map entry i was made with (null for none or a bad index).
  std::shared_ptr<Map> getEntryMap(int i);
  /// Whether entry i is lost (true for a bad index).
  bool isEntryLost(int i);
  /// Frames entry i was tracked since its code was last detected (0 for a
  /// bad index).
  int getEntrySuccessCount(int i);

  /// The translation factor of a code `modules` wide with scale `scale`:
  /// scale x (W - 7) / (40 W), from marker-model units to code sides.
  static float translationFactor(int modules, float scale);

 protected:
  /// Deletes every entry, empties the detector's store, state 0, index 0;
  /// makes the tracker on first use (mode camera, light mode). True.
  bool _initialize() override;
  /// The per-frame state machine, timed as TRACKING_TOTAL.
  void _process(Frame* frame) override;
  /// Publishes the tracked code.
  void _finalize() override;
  /// The detection step (the detector on layer 0). Tests override it to
  /// spoil the pose pass's outcome.
  virtual bool detect(Frame* frame);

 private:
  struct Entry {
    std::unique_ptr<SingleData> record;
    std::shared_ptr<Map> map;  ///< the map the record points to, held
    std::string text;          ///< text of the stored code it was made for
    bool lost = true;
  };

  void recognizeAndLocalize(Frame* frame);
  /// The tracker's verify, and stored code i's finder patterns where the
  /// verified pose puts them (QrFinderCheck.h).
  void verifying(Frame* frame);
  /// The tracker's frame; tracked only with the finder patterns where the
  /// pose puts them, else the code is lost.
  void tracking(Frame* frame);
  /// Whether stored code i's finder patterns show on the frame's layer 0
  /// under the base camera's pose.
  bool findersShow(Frame* frame, int i) const;
  /// An entry for stored code i with the store's current map.
  Entry makeEntry(int i) const;
  /// Marker i of the store is visible (false past the stored codes).
  static bool markerVisible(int i);
  void clearEntries();

  std::unique_ptr<Tracker> m_tracker;
  std::vector<Entry> m_entries;
  int m_currentIndex = 0;
};

}  // namespace orvexAR
