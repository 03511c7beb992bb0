#pragma once
// LinearMatcher: exhaustive search. Every query gets one pair with the train
// feature of smallest descriptor distance, the lowest train index winning
// ties; there is no distance threshold.

#include "features/match/Matcher.h"

namespace orvexAR {

class LinearMatcher : public Matcher {
 public:
  LinearMatcher();
  ~LinearMatcher() override;

  /// Keeps the pointer to the list; always true.
  bool setFeatures(std::vector<Feature*>* train) override;
  void rebindFeatures(std::vector<Feature*>* train) override { m_train = train; }
  /// Clears `matches`, then appends (i, best train index, distance) for each
  /// query i. Without train features (also before setFeatures) a query gets
  /// (i, -1, 2147483647); so does a query without descriptor. Train
  /// features without descriptor are never reported.
  void match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) override;

 private:
  /// The train list given to setFeatures; not owned, null until then.
  std::vector<Feature*>* m_train = nullptr;
};

}  // namespace orvexAR
