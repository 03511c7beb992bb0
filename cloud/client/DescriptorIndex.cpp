/*
 * Turns a gradient descriptor into three-byte indexes naming the cells where x and y are largest
 * and smallest and where |x| and |y| are largest. One form finds these extremes in a direct scan
 * and makes a single index. The two ratio forms sort each component, take the run of cells near
 * each extreme and emit an index for every combination, sharing one template for float and byte
 * values. A null or wrongly sized descriptor gives an empty array or list, not a null pointer.
 */
#include "cloud/client/DescriptorIndex.h"

#include "cloud/client/GradientDescriptor.h"
#include "cloud/client/Sort.h"

namespace orvexAR::cloudclient {

namespace {

/// Cells of the descriptor grid, and so entries of each list.
constexpr int32_t CELLS = DESCRIPTOR_LENGTH / 4;

/// First positions of the x, y, |x| and |y| values (every second value on).
enum Component : int32_t { X = 0, Y = 1, AX = 32, AY = 33 };

// Packs two cell numbers into each byte, the first in the high four bits: hx 3 and lx 12 give
// 0x3C. Cell numbers must stay within 0 to 15, or they would spill into the neighbouring half.
std::shared_ptr<Bytes> makeIndex(int32_t hx, int32_t lx, int32_t hy, int32_t ly, int32_t ax,
                                 int32_t ay) {
  auto index = std::make_shared<Bytes>(DESCRIPTOR_INDEX_BYTES);
  index->data[0] = static_cast<unsigned char>(hx << 4 | lx);
  index->data[1] = static_cast<unsigned char>(hy << 4 | ly);
  index->data[2] = static_cast<unsigned char>(ax << 4 | ay);
  return index;
}

template <typename V>
using RecordList = JList<std::shared_ptr<JRecordV1<int32_t, V>>>;

/// The (cell, value) list of one component, sorted descending.
template <typename V, typename Value>
std::shared_ptr<RecordList<V>> sortedComponent(int32_t first, Value valueAt) {
  auto list = std::make_shared<RecordList<V>>();
  for (int32_t cell = 0; cell < CELLS; ++cell) {
    auto record = std::make_shared<JRecordV1<int32_t, V>>();
    // Sorting changes a record's place in the list, so the key is what still names its cell
    // afterwards.
    record->key = cell;
    record->value = valueAt(first + 2 * cell);
    list->Add(std::move(record));
  }
  Sort_ListRecordV1(list, false);
  return list;
}

/// Last index of the top run of a descending list: strict (float form)
/// `value > first x ratio`, else `value >= first x ratio`.
template <typename V>
int32_t topRunEnd(const RecordList<V>& list, float ratio, bool strict) {
  // With values 0.8, 0.7, 0.5 and ratio 0.8 the bound is 0.64: 0.7 joins the run, 0.5 ends it, and
  // the result is 1 if the run limit allows two entries.
  const float bound = static_cast<float>(list.data()[0]->value) * ratio;
  int32_t t = 0;
  while (t + 1 < DESCRIPTOR_INDEX_TOP_RUN && t + 1 < list.count()) {
    const float v = static_cast<float>(list.data()[t + 1]->value);
    // When every value is 0 the strict test keeps just the first entry, while the other accepts
    // the ties up to the run limit.
    if (strict ? !(v > bound) : !(v >= bound)) break;
    ++t;
  }
  return t;
}

/// First index of the bottom run: strict `value < last x ratio`, else `<=`.
template <typename V>
int32_t bottomRunStart(const RecordList<V>& list, float ratio, bool strict) {
  const int32_t last = list.count() - 1;
  // The smallest value is usually negative, so scaling moves the bound towards zero: -100 with
  // ratio 0.8 gives -80, which admits -85 and stops at -60. Unlike the top run, this one has no
  // length limit.
  const float bound = static_cast<float>(list.data()[last]->value) * ratio;
  int32_t b = last;
  while (b > 0) {
    const float v = static_cast<float>(list.data()[b - 1]->value);
    if (strict ? !(v < bound) : !(v <= bound)) break;
    --b;
  }
  return b;
}

template <typename V, typename Value>
std::shared_ptr<JList<std::shared_ptr<Bytes>>> nearExtremeIndexes(Value xy, Value absolute,
                                                                  float ratio, bool strict) {
  auto indexes = std::make_shared<JList<std::shared_ptr<Bytes>>>();
  const auto x = sortedComponent<V>(X, xy);
  const auto y = sortedComponent<V>(Y, xy);
  const auto ax = sortedComponent<V>(AX, absolute);
  const auto ay = sortedComponent<V>(AY, absolute);
  const int32_t tX = topRunEnd(*x, ratio, strict), bX = bottomRunStart(*x, ratio, strict);
  const int32_t tY = topRunEnd(*y, ratio, strict), bY = bottomRunStart(*y, ratio, strict);
  const int32_t tAX = topRunEnd(*ax, ratio, strict), tAY = topRunEnd(*ay, ratio, strict);
  const auto cell = [](const RecordList<V>& list, int32_t i) { return list.data()[i]->key; };
  // The number of indexes is the product of the six run lengths; two top x cells and single-cell
  // runs elsewhere give two indexes. The bottom runs are walked from the list's end, so the first
  // index made combines the outermost entry of every run.
  for (int32_t i = 0; i <= tX; ++i) {
    for (int32_t j = CELLS - 1; j >= bX; --j) {
      for (int32_t k = 0; k <= tY; ++k) {
        for (int32_t l = CELLS - 1; l >= bY; --l) {
          for (int32_t m = 0; m <= tAX; ++m) {
            for (int32_t n = 0; n <= tAY; ++n) {
              indexes->Add(makeIndex(cell(*x, i), cell(*x, j), cell(*y, k), cell(*y, l),
                                     cell(*ax, m), cell(*ay, n)));
            }
          }
        }
      }
    }
  }
  return indexes;
}

}  // namespace

std::shared_ptr<Bytes> GradientDescriptor_MakeIdx_24bit(
    const std::shared_ptr<Array<float>>& descriptor) {
  if (!descriptor || descriptor->count != DESCRIPTOR_LENGTH) return std::make_shared<Bytes>(0);
  const float* v = descriptor->data.get();
  int32_t cells[4];  // largest x, smallest x, largest y, smallest y
  for (int32_t c = 0; c < 2; ++c) {
    int32_t hi = c, lo = c;
    // Strict comparisons keep the lowest cell when values tie.
    for (int32_t p = c + 2; p < DESCRIPTOR_LENGTH / 2; p += 2) {
      if (v[p] > v[hi]) hi = p;
      if (v[p] < v[lo]) lo = p;
    }
    // x and y alternate, so halving a position gives its cell for either one: y at position 7 is
    // cell 3.
    cells[2 * c] = hi / 2;
    cells[2 * c + 1] = lo / 2;
  }
  int32_t strongest[2];  // largest |x|, largest |y|
  for (int32_t c = 0; c < 2; ++c) {
    int32_t hi = AX + c;
    for (int32_t p = hi + 2; p < DESCRIPTOR_LENGTH; p += 2) {
      if (v[p] > v[hi]) hi = p;
    }
    strongest[c] = (hi - AX) / 2;
  }
  return makeIndex(cells[0], cells[1], cells[2], cells[3], strongest[0], strongest[1]);
}

std::shared_ptr<JList<std::shared_ptr<Bytes>>> GradientDescriptor_MakeIdx_24bit(
    const std::shared_ptr<Array<float>>& descriptor, float ratio) {
  if (!descriptor || descriptor->count != DESCRIPTOR_LENGTH) {
    return std::make_shared<JList<std::shared_ptr<Bytes>>>();
  }
  const float* v = descriptor->data.get();
  const auto value = [v](int32_t p) { return v[p]; };
  // One accessor serves both roles because the float descriptor already stores |x| and |y| in its
  // second half.
  return nearExtremeIndexes<float>(value, value, ratio, true);
}

std::shared_ptr<JList<std::shared_ptr<Bytes>>> GradientDescriptor_MakeIdx_24bit(
    const std::shared_ptr<Bytes>& descriptor, float ratio) {
  if (!descriptor || descriptor->count != DESCRIPTOR_LENGTH) {
    return std::make_shared<JList<std::shared_ptr<Bytes>>>();
  }
  const unsigned char* b = descriptor->data.get();
  // One callable type for both: x and y centred on 127, |x| and |y| as bytes.
  struct ByteValue {
    const unsigned char* b;
    int32_t centre;
    // Centring restores the sign that the ratio bounds rely on: byte 27 becomes -100 and byte 227
    // becomes 100. |x| and |y| use centre 0 and stay as stored.
    int32_t operator()(int32_t p) const { return int32_t(b[p]) - centre; }
  };
  return nearExtremeIndexes<int32_t>(ByteValue{b, 127}, ByteValue{b, 0}, ratio, false);
}

}  // namespace orvexAR::cloudclient
