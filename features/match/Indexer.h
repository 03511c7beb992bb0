#pragma once
// Indexer: a descriptor index over the features of several image targets at
// once. For each query feature it names the target whose feature is
// nearest. The recogniser adds every loaded target's feature list, builds
// the index once and lets each query feature of a frame vote for a target.
//
// Calling order: addFeatures once per target (the features belong to the
// targets' maps and must outlive the indexer), build, then any number of
// match calls. match writes output slot i only when query i finds a
// candidate, so the caller sizes the output to the query count first.
//
// Threading: used by one thread at a time; nothing locks.

#include <cstdio>
#include <iosfwd>
#include <vector>

namespace orvexAR {

class Feature;
class MatchPair;

/// Indexer type numbers, the index of the name in g_indexerTypeName.
enum IndexerType : int {
  INDEXER_TYPE_DOUBLE = 0,
  INDEXER_TYPE_NONE = 1,  ///< a name that is not in the table
};

/// "DOUBLE" with its zero byte.
extern const char g_indexerTypeName[1][7];

class Indexer {
 public:
  /// Record of the thread entry, three pointers in this order.
  struct Job {
    Indexer* indexer;
    std::vector<MatchPair>* matches;
    std::vector<Feature*>* query;
  };

  virtual ~Indexer();
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  /// The index can be searched. The base returns true.
  virtual bool isIndexable();
  /// Adds one target's features. The base does nothing.
  virtual void addFeatures(std::vector<Feature*> features);
  /// Builds the index over the targets added. The base does nothing.
  virtual void build();
  /// Matches every query feature. The base does nothing.
  virtual void match(std::vector<MatchPair>* matches, std::vector<Feature*>* query);
  /// The base writes nothing and returns false.
  virtual bool save(std::ostream& stream);
  /// The base reads nothing and returns false.
  virtual bool load(std::FILE* file);

  /// The 7-byte entry of g_indexerTypeName of the class.
  const char* getName() const { return m_name; }
  /// Targets added so far.
  int getTargetCount() const { return m_targetCount; }
  /// Status word, 0 at construction; not used by the indexers.
  int getStatus() const { return m_status; }
  void setStatus(int status) { m_status = status; }

  /// Thread entry: `job` points to a Job; runs its indexer's match on its
  /// lists (nothing when a pointer is null). Returns null.
  static void* match(void* job);

 protected:
  explicit Indexer(const char* name) : m_name(name) {}

  int m_status = 0;
  int m_targetCount = 0;
  const char* m_name;
};

}  // namespace orvexAR
