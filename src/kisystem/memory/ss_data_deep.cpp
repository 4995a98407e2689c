// Typed values with what they point to: their deep copies and their release.

#include <cstdint>
#include <cstring>

#include "ki_data_deep.hpp"
#include "ki_string.h"
#include "kimemman.h"

namespace {

// Bytes per element, or 0 when the type has no plain block to copy or free. Pointer arrays also
// give 0, so both functions below handle them first.
KtNat32 element_size(KtNat32 type) {
  switch (type) {
    case KI_TYPE_DOUBLE_ARRAY: return 8;
    case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY: return 2;
    case KI_TYPE_NAT8_ARRAY: return 1;
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY:
      return 4;
    default: return 0;
  }
}

// Stores the new list only once it is complete; on failure the value still points to the source's
// texts.
bool copy_texts(KtDataValue &v) {
  auto **from = static_cast<char **>(v.array.elements);
  if (!from) return true;
  const KtNat32 n = v.array.count;
  auto **to = static_cast<char **>(KiAllocate((n ? n : 1) * KtNat32(sizeof(char *))));
  if (!to) return false;
  for (KtNat32 i = 0; i < n; ++i) {
    to[i] = from[i] ? KsStringNew(from[i]) : nullptr;
    if (from[i] && !to[i]) {
      // Gives back the copies made so far.
      for (KtNat32 k = 0; k < i; ++k) KiDeallocate(to[k]);
      KiDeallocate(to);
      return false;
    }
  }
  v.array.elements = to;
  return true;
}

}  // namespace

// Releases what the value points to, not the record itself, and clears the pointers and counts so
// that no stale one remains.
void ks_ss_data_free_deep(_data *value) {
  if (!value) return;
  KtDataValue &v = value->value;
  if (value->type == KI_TYPE_STRING) {
    KiDeallocate(v.string);
    v.string = nullptr;
  } else if (value->type == KI_TYPE_POINTER_ARRAY) {
    auto **s = static_cast<char **>(v.array.elements);
    if (s)
      for (KtNat32 i = 0; i < v.array.count; ++i) KiDeallocate(s[i]);
    KiDeallocate(s);
    v.array.elements = nullptr;
    v.array.count = 0;
  } else if (element_size(value->type)) {
    KiDeallocate(v.array.elements);
    v.array.elements = nullptr;
    v.array.count = 0;
  }
}

// Expects a shallow copy of the source and replaces its pointers with new blocks. After false it
// still shares the source's blocks, so it must not go to ks_ss_data_free_deep.
bool ks_ss_data_copy_deep(_data *value) {
  KtDataValue &v = value->value;
  if (value->type == KI_TYPE_STRING) {
    if (!v.string) return true;
    char *c = KsStringNew(v.string);
    if (!c) return false;
    v.string = c;
    return true;
  }
  if (value->type == KI_TYPE_POINTER_ARRAY) return copy_texts(v);
  const KtNat32 size = element_size(value->type);
  if (!size || !v.array.elements || !v.array.count) return true;
  const uint64_t bytes = uint64_t(v.array.count) * size;
  // KiAllocate takes 32 bits: 0x20000000 doubles need 2^32 bytes, which would wrap to 0.
  if (bytes > UINT32_MAX) return false;
  void *c = KiAllocate(KtNat32(bytes));
  if (!c) return false;
  std::memcpy(c, v.array.elements, bytes);
  v.array.elements = c;
  return true;
}
