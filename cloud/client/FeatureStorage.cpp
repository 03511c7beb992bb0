/*
 * Stores features with their float descriptors and reads them back, as entries whose length
 * depends on three one-byte counts. The writer first checks every feature, then compares the total
 * size with the buffer, and only then writes, so a refused list leaves the buffer untouched. The
 * reader derives each entry's end from its counts and has to check each count's position before
 * reading it. Size calculation, writer and reader rely on the same field order, so a layout change
 * touches all three.
 */
#include "cloud/client/FeatureStorage.h"

#include <cstring>
#include <string>

#include "cloud/client/Console.h"
#include "cloud/client/DescriptorIndex.h"

namespace orvexAR::cloudclient {

namespace {

/// Fixed bytes of an entry before its float values.
constexpr int32_t ENTRY_FIXED_BYTES = 10;
constexpr int32_t HEADER_BYTES = 4;

// A null array or list counts as 0, so size, checks and writer treat missing and empty data alike.
int32_t countOf(const std::shared_ptr<Array<float>>& a) { return a ? a->count : 0; }
int32_t countOf(const std::shared_ptr<Bytes>& a) { return a ? a->count : 0; }
int32_t countOf(const std::shared_ptr<JList<std::shared_ptr<Bytes>>>& l) {
  return l ? l->count() : 0;
}

// The two single bytes are the counts k and j; n is already inside the fixed ten. With 64 values,
// 64 bytes and 2 indexes: 10 + 256 + 1 + 64 + 1 + 6 = 338.
int64_t entrySize(const Feature& f) {
  return ENTRY_FIXED_BYTES + 4 * int64_t(countOf(f.descriptor)) + 1 + countOf(f.bytes) + 1 +
         int64_t(DESCRIPTOR_INDEX_BYTES) * countOf(f.indexes);
}

bool fitsField(int32_t v) { return v >= 0 && v <= STORAGE_MAX_FIELD; }

bool fail(const std::string& line) {
  Console_WriteLine(line);
  return false;
}

/// False, with its console line, for a feature the record cannot hold.
bool storable(const Feature* f) {
  if (!f) return fail("Null feature in list.");
  const int32_t j = countOf(f->indexes);
  if (j > STORAGE_MAX_COUNT) return fail("Too many idx list: " + std::to_string(j));
  for (int32_t i = 0; i < j; ++i) {
    // A null index counts as length 0 and is refused here, which lets the writer dereference each
    // index without a test.
    const int32_t n = countOf(f->indexes->data()[i]);
    if (n != DESCRIPTOR_INDEX_BYTES)
      return fail("Invalid idx len. Idx len must be 3: " + std::to_string(n));
  }
  if (countOf(f->descriptor) > STORAGE_MAX_COUNT) {
    return fail("Too many descriptor values: " + std::to_string(countOf(f->descriptor)));
  }
  if (countOf(f->bytes) > STORAGE_MAX_COUNT) {
    return fail("Too many descriptor bytes: " + std::to_string(countOf(f->bytes)));
  }
  if (!fitsField(f->x) || !fitsField(f->y)) {
    return fail("Feature position out of range: " + std::to_string(f->x) + ", " +
                std::to_string(f->y));
  }
  return true;
}

}  // namespace

int64_t FeatureSerializer_StorageIdx3Size(const std::shared_ptr<FeatureList>& features) {
  int64_t size = HEADER_BYTES;
  if (!features) return size;
  for (int32_t i = 0; i < features->count(); ++i) {
    if (features->data()[i]) size += entrySize(*features->data()[i]);
  }
  return size;
}

bool FeatureSerializer_SerializeToStorageIdx3(int32_t width, int32_t height,
                                              const std::shared_ptr<FeatureList>& features,
                                              const std::shared_ptr<Bytes>& buffer,
                                              int32_t& length) {
  if (!features || !buffer) return fail("Null feature list or buffer.");
  if (!fitsField(width) || !fitsField(height)) {
    return fail("Image size out of range: " + std::to_string(width) + " x " +
                std::to_string(height));
  }
  for (int32_t i = 0; i < features->count(); ++i) {
    if (!storable(features->data()[i].get())) return false;
  }
  const int64_t size = FeatureSerializer_StorageIdx3Size(features);
  if (size > buffer->count) {
    return fail("Storage buffer too small: " + std::to_string(size) + " bytes needed");
  }

  int32_t at = 0;
  U2_ToYa(static_cast<uint16_t>(width), buffer, at);
  U2_ToYa(static_cast<uint16_t>(height), buffer, at + 2);
  at += HEADER_BYTES;
  unsigned char* out = buffer->data.get();
  for (int32_t i = 0; i < features->count(); ++i) {
    const Feature& f = *features->data()[i];
    U2_ToYa(static_cast<uint16_t>(f.x), buffer, at);
    U2_ToYa(static_cast<uint16_t>(f.y), buffer, at + 2);
    out[at + 4] = f.flag;
    F4_ToYa(f.scale, buffer, at + 5);
    const int32_t n = countOf(f.descriptor);
    // Offset 9 follows x (2), y (2), flag (1) and scale (4). The cast cannot cut n, as storable
    // limits it to 255.
    out[at + 9] = static_cast<unsigned char>(n);
    at += ENTRY_FIXED_BYTES;
    for (int32_t v = 0; v < n; ++v, at += 4) F4_ToYa(f.descriptor->data[v], buffer, at);
    const int32_t k = countOf(f.bytes);
    out[at++] = static_cast<unsigned char>(k);
    if (k > 0) std::memcpy(out + at, f.bytes->data.get(), size_t(k));
    at += k;
    const int32_t j = countOf(f.indexes);
    out[at++] = static_cast<unsigned char>(j);
    for (int32_t x = 0; x < j; ++x, at += DESCRIPTOR_INDEX_BYTES) {
      std::memcpy(out + at, f.indexes->data()[x]->data.get(), DESCRIPTOR_INDEX_BYTES);
    }
  }
  length = at;
  return true;
}

bool FeatureSerializer_DeserializeFromStorageIdx3(const std::shared_ptr<Bytes>& record,
                                                  int32_t offset, int32_t length, int32_t& width,
                                                  int32_t& height,
                                                  const std::shared_ptr<FeatureList>& features) {
  if (!features || !Bytes_Holds(record, offset, length) || length < HEADER_BYTES) return false;
  const int64_t end = int64_t(offset) + length;
  const unsigned char* in = record->data.get();
  width = U2_FromYa(record, offset);
  height = U2_FromYa(record, offset + 2);
  // Positions here are absolute in the array, offset included, and 64 bits wide so the sums below
  // cannot overflow. A record of just the header skips the loop and succeeds.
  int64_t at = int64_t(offset) + HEADER_BYTES;
  while (at < end) {
    if (at + ENTRY_FIXED_BYTES > end) return false;
    const int32_t n = in[at + 9];
    const int64_t valuesAt = at + ENTRY_FIXED_BYTES;
    // The extra 1 covers the count byte k after the values, so the next read stays inside the
    // record; the test before reading j works the same way.
    if (valuesAt + 4 * int64_t(n) + 1 > end) return false;
    const int32_t k = in[valuesAt + 4 * n];
    const int64_t bytesAt = valuesAt + 4 * int64_t(n) + 1;
    if (bytesAt + k + 1 > end) return false;
    const int32_t j = in[bytesAt + k];
    const int64_t indexesAt = bytesAt + k + 1;
    const int64_t next = indexesAt + int64_t(DESCRIPTOR_INDEX_BYTES) * j;
    if (next > end) return false;

    auto f = std::make_shared<Feature>();
    // The narrowing loses nothing: at lies below end, and the span was checked to lie inside an
    // array with a 32-bit count.
    f->x = U2_FromYa(record, static_cast<int32_t>(at));
    f->y = U2_FromYa(record, static_cast<int32_t>(at + 2));
    f->flag = in[at + 4];
    f->scale = F4_FromYa(record, static_cast<int32_t>(at + 5));
    // A count of 0 leaves the pointer null, so an empty array that was stored comes back as null.
    if (n > 0) {
      f->descriptor = std::make_shared<Array<float>>(n);
      for (int32_t v = 0; v < n; ++v) {
        f->descriptor->data[v] = F4_FromYa(record, static_cast<int32_t>(valuesAt + 4 * v));
      }
    }
    if (k > 0) {
      f->bytes = std::make_shared<Bytes>(k);
      std::memcpy(f->bytes->data.get(), in + bytesAt, size_t(k));
    }
    f->indexes = std::make_shared<JList<std::shared_ptr<Bytes>>>();
    for (int32_t x = 0; x < j; ++x) {
      auto index = std::make_shared<Bytes>(DESCRIPTOR_INDEX_BYTES);
      std::memcpy(index->data.get(), in + indexesAt + DESCRIPTOR_INDEX_BYTES * x,
                  DESCRIPTOR_INDEX_BYTES);
      f->indexes->Add(std::move(index));
    }
    // Appended after the whole entry has been measured and copied, so features never receives a
    // partial one.
    features->Add(std::move(f));
    at = next;
  }
  return true;
}

}  // namespace orvexAR::cloudclient
