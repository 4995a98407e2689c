// Unknown shaders, whose record both the archives and the object streams keep in
// the "shader data" argument of a shader of the prototype "unknown", and the deep
// copies and releases of the typed values they hold.

#include <cstring>

#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "ki_unknown_shader.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "lo_values.h"

namespace {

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

}  // namespace

/* ---- deep data of typed values ------------------------------------------------------------------------- */

void ks_lo_data_free_deep(_data *value) {
  if (!value) return;
  KtDataValue &v = value->value;
  // Strings, string lists and plain arrays are the types whose data is owned here. For any other
  // type, such as a bare pointer, nothing is freed and the value stays as it is.
  if (value->type == KI_TYPE_STRING) {
    KiDeallocate(v.string);
    v.string = nullptr;
  } else if (value->type == KI_TYPE_POINTER_ARRAY) {
    auto **s = static_cast<char **>(v.array.elements);
    if (s)
      for (KtNat32 i = 0; i < v.array.count; ++i) KiDeallocate(s[i]);
    // The list goes after its strings, since the loop reads their addresses from it.
    KiDeallocate(s);
    v.array.elements = nullptr;
    v.array.count = 0;
  } else if (element_size(value->type)) {
    KiDeallocate(v.array.elements);
    v.array.elements = nullptr;
    v.array.count = 0;
  }
}

// Expects a shallow copy and replaces its pointer with a fresh one. The pointer is exchanged only
// once the whole copy has succeeded, so after false the value still points at the source's data
// and must not be freed deep.
bool ks_lo_data_copy_deep(_data *value) {
  KtDataValue &v = value->value;
  if (value->type == KI_TYPE_STRING) {
    if (!v.string) return true;
    char *c = KsStringNew(v.string);
    if (!c) return false;
    v.string = c;
    return true;
  }
  if (value->type == KI_TYPE_POINTER_ARRAY) {
    auto **from = static_cast<char **>(v.array.elements);
    if (!from) return true;
    const KtNat32 n = v.array.count;
    // An empty list still gets room for one entry, so a non-null source gives a non-null copy.
    auto **to = static_cast<char **>(KiAllocate((n ? n : 1) * KtNat32(sizeof(char *))));
    if (!to) return false;
    for (KtNat32 i = 0; i < n; ++i) {
      to[i] = from[i] ? KsStringNew(from[i]) : nullptr;
      if (from[i] && !to[i]) {
        // Entry i failed, so only the entries before it hold strings to give back.
        for (KtNat32 k = 0; k < i; ++k) KiDeallocate(to[k]);
        KiDeallocate(to);
        return false;
      }
    }
    v.array.elements = to;
    return true;
  }
  const KtNat32 size = element_size(value->type);
  if (!size || !v.array.elements || !v.array.count) return true;
  const uint64_t bytes = uint64_t(v.array.count) * size;
  // The allocator takes a 32-bit size. 0x20000000 doubles of 8 bytes would be 2^32 bytes, which
  // would wrap to 0, so the product is formed in 64 bits and refused.
  if (bytes > UINT32_MAX) return false;
  void *c = KiAllocate(KtNat32(bytes));
  if (!c) return false;
  std::memcpy(c, v.array.elements, bytes);
  v.array.elements = c;
  return true;
}

/* ---- unknown shaders ------------------------------------------------------------------------------------ */

namespace {

constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr const char *kUnknownName = "unknown";
constexpr const char *kRecordArg = "shader data";

// What an unknown shader keeps: the stored class, version, name and arguments, in
// the order they were set (a list that grows as it needs).
struct UnknownRecord {
  KtNat32 klass;
  KtNat32 version;
  char *name;
  // names and values run in parallel: entry i of both is one argument, filled for i below count.
  // capacity is the room both lists are known to have.
  KtNat32 count;
  KtNat32 capacity;
  char **names;
  _data *values;
};

bool is_unknown(KtShader *shader) {
  _data d = ki::data_none();
  KtShaderProto *p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!p || KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_NAME, nullptr, &d) || !d.value.string) return false;
  return std::strcmp(d.value.string, kUnknownName) == 0;
}

// Checks the prototype first, because the argument's pointer is cast without any further test and
// only means a record on an "unknown" shader.
UnknownRecord *record_of(KtShader *shader) {
  if (!is_unknown(shader)) return nullptr;
  _data d = ki::data_none();
  return KiShaderGetArg(shader, kRecordArg, &d) == 0 ? static_cast<UnknownRecord *>(d.value.ptr) : nullptr;
}

// Empty text gives null just as null does, so KsUnknownShaderCreate fails for the name "".
char *copy_text(const char *text) { return text && *text ? KsStringNew(text) : nullptr; }

}  // namespace

KI_API KtStatus KsUnknownShaderRecordDestroy(void *record) {
  auto *r = static_cast<UnknownRecord *>(record);
  if (!r) return 0;
  for (KtNat32 i = 0; i < r->count; ++i) {
    KiDeallocate(r->names[i]);
    ks_lo_data_free_deep(&r->values[i]);
  }
  KiDeallocate(r->names);
  KiDeallocate(r->values);
  KiDeallocate(r->name);
  KiDeallocate(r);
  return 0;
}

KI_API KtShader *KsUnknownShaderCreate(KtNat32 klass, KtNat32 version, const char *name, void *) {
  if (!name) return nullptr;
  auto *r = static_cast<UnknownRecord *>(KiAllocate(sizeof(UnknownRecord)));
  if (!r) return nullptr;
  // Zeroing makes the lists null and the counts 0, so the record can be destroyed at any later
  // step.
  std::memset(r, 0, sizeof *r);
  r->klass = klass;
  r->version = version;
  r->name = copy_text(name);
  KtShader *shader = r->name ? KiShaderCreate(klass, kUnknownName) : nullptr;
  _data held = ki::data_ptr(r);
  // One exit for a missing name, a missing shader and a refused argument; the record is freed in
  // all three cases.
  if (!shader || KiShaderSetArg(shader, kRecordArg, &held)) {
    if (shader) KiShaderDestroy(shader);
    KsUnknownShaderRecordDestroy(r);
    return nullptr;
  }
  return shader;
}

KI_API KtStatus KsUnknownShaderEnquire(KtShader *shader, KtNat32 *klass, KtNat32 *version, const char **name,
                                       KtNat32 *count, const char *const **names) {
  UnknownRecord *r = record_of(shader);
  if (!r) return kFail;
  if (klass) *klass = r->klass;
  if (version) *version = r->version;
  if (name) *name = r->name;
  if (count) *count = r->count;
  // The name and the list still belong to the record. A later KsUnknownShaderSetArg may move the
  // list, so callers should not keep it across one.
  if (names) *names = r->names;
  return 0;
}

// The value is handed out shallow: its string or elements stay the record's, and last until the
// argument is set again or the record goes.
KI_API KtStatus KsUnknownShaderGetArg(KtShader *shader, const char *name, _data *value) {
  UnknownRecord *r = record_of(shader);
  if (!r || !name || !value) return kFail;
  for (KtNat32 i = 0; i < r->count; ++i)
    if (std::strcmp(r->names[i], name) == 0) {
      *value = r->values[i];
      return 0;
    }
  return kFail;
}

KI_API KtStatus KsUnknownShaderSetArg(KtShader *shader, const char *name, const _data *value) {
  UnknownRecord *r = record_of(shader);
  if (!r || !name || !value) return kFail;
  _data copy = *value;
  // Copied before the old value is freed, so a value obtained from KsUnknownShaderGetArg can be
  // set again under its own name.
  if (!ks_lo_data_copy_deep(&copy)) return kNoMemory;
  for (KtNat32 i = 0; i < r->count; ++i)
    if (std::strcmp(r->names[i], name) == 0) {
      ks_lo_data_free_deep(&r->values[i]);
      r->values[i] = copy;
      return 0;
    }
  if (r->count == r->capacity) {
    // Room goes 8, 16, 32 and so on; the ninth argument is the first to double it.
    const KtNat32 n = r->capacity ? r->capacity * 2 : 8;
    auto *names = static_cast<char **>(KiReallocate(r->names, n * KtNat32(sizeof(char *))));
    // Stored at once, because the old list may have moved. If the values then cannot grow,
    // capacity keeps its old figure and the next call grows both again.
    if (names) r->names = names;
    auto *values = names ? static_cast<_data *>(KiReallocate(r->values, n * KtNat32(sizeof(_data)))) : nullptr;
    if (!values) {
      ks_lo_data_free_deep(&copy);
      return kNoMemory;
    }
    r->values = values;
    r->capacity = n;
  }
  char *n = KsStringNew(name);
  if (!n) {
    ks_lo_data_free_deep(&copy);
    return kNoMemory;
  }
  r->names[r->count] = n;
  r->values[r->count] = copy;
  // Counted only when name and value are both in place, so a failed call leaves the number of
  // arguments unchanged.
  ++r->count;
  return 0;
}

KI_API KtNat32 KsUnknownShaderRelease(KtShader *shader) {
  if (!shader) return 0;
  // Looked up before the count drops, since the shader may no longer exist afterwards.
  UnknownRecord *r = record_of(shader);
  const KtNat32 left = KiShaderDecrementReferenceCount(shader);
  if (!left && r) KsUnknownShaderRecordDestroy(r);
  return left;
}
