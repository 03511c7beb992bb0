#pragma once
// Matcher: finds, for every query Feature of a camera frame, the nearest
// train Feature of one map by the 36-byte descriptor distance (the sum of
// squared byte differences). Each map owns at most one; MatcherFactory
// creates them from a type number or from the 7-byte name a map file holds.
//
// Calling order: create, setFeatures once with the map's feature list (the
// list and its features are the map's and must outlive the matcher), then
// any number of prepareMatch + match calls. Forest matchers write output
// slot i only when query i finds a candidate, so the caller sizes the output
// to the query count first; the linear matcher clears the output and
// appends one pair per query.
//
// Threading: a matcher is used by one thread at a time; nothing locks.

#include <cstdio>
#include <iosfwd>
#include <vector>

namespace orvexAR {

class Feature;
class MatchPair;

/// Matcher type numbers, the index of the name in g_matchTypeName.
enum MatchType : int {
  MATCH_TYPE_LINEAR = 0,
  MATCH_TYPE_SPILL = 1,
  MATCH_TYPE_DOUBLE = 2,
  MATCH_TYPE_NONE = 3,  ///< a name that is not in the table
};

/// Length of a matcher name in a map file, terminating zero included.
constexpr int MATCH_TYPE_NAME_LENGTH = 7;

/// "LINEAR", "SPILL " (with its blank) and "DOUBLE", each with its zero.
extern const char g_matchTypeName[3][MATCH_TYPE_NAME_LENGTH];

class Matcher {
 public:
  /// Record of the thread entry, three pointers in this order.
  struct Job {
    Matcher* matcher;
    std::vector<MatchPair>* matches;
    std::vector<Feature*>* query;
  };

  virtual ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  /// Takes the train list (not owned, must outlive the matcher). The base
  /// returns false.
  virtual bool setFeatures(std::vector<Feature*>* train);
  /// Points the matcher at `train` in place of the list given to
  /// setFeatures, when that list's content moved there unchanged (same
  /// features, same order), without rebuilding anything. The base keeps no
  /// list and does nothing.
  virtual void rebindFeatures(std::vector<Feature*>* train) { (void)train; }
  /// Matches every query feature; see the header comment for the output.
  /// The base does nothing.
  virtual void match(std::vector<MatchPair>* matches, std::vector<Feature*>* query);
  /// Writes the matcher's block to a map file stream. The base writes
  /// nothing and returns false.
  virtual bool save(std::ostream& stream);
  /// Writes the matcher's block to a buffer. The base writes nothing and
  /// returns false.
  virtual bool save(char* buffer, int& length);
  /// Reads the matcher's block from a map file. The base reads nothing and
  /// returns false.
  virtual bool load(std::FILE* file);

  /// Called before match; does nothing.
  void prepareMatch() {}
  /// The 7-byte entry of g_matchTypeName of the class.
  const char* getName() const { return m_name; }
  /// Tree nodes visited per query in the last match (forest matchers).
  float getAveSearchCount() const { return m_aveSearchCount; }
  /// Descriptor comparisons per query in the last match (forest matchers).
  float getAveCompareCount() const { return m_aveCompareCount; }
  /// Status word, 0 at construction; callers' bookkeeping, no matcher reads it.
  int getStatus() const { return m_status; }
  void setStatus(int status) { m_status = status; }

  /// Thread entry: `job` points to a Job; runs its matcher's match on its
  /// lists (nothing when a pointer is null). Returns null.
  static void* match(void* job);

 protected:
  /// `name`: the class's entry of g_matchTypeName.
  explicit Matcher(const char* name) : m_name(name) {}

  int m_status = 0;
  const char* m_name;
  float m_aveSearchCount = 0.0f;
  float m_aveCompareCount = 0.0f;
};

}  // namespace orvexAR
