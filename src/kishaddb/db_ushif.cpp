// Unknown shaders: what an archive said of a shader whose prototype is missing (its
// class, version, name and every argument value read), kept in a record that the
// argument "shader data" of a shader of the placeholder prototype "unknown" holds.
//
// Copies of such a shader share the record: each copy adds a use, each destruction
// releases one, and the last release frees it with the replacement shader the record
// may own. The arguments keep the order in which they were first set; their names
// are also the answer of an enquiry, valid while the record is not changed.

#include <cstring>

#include "db_internal.h"
#include "ki_data_deep.hpp"
#include "ki_string.h"

namespace {

constexpr const char *kSource = "kishaddb/db_ushif";
constexpr const char *kUnknown = "unknown";
constexpr const char *kRecordArg = "shader data";
constexpr KtStatus kNoEntry = KI_STATUS_FAIL;
constexpr KtStatus kNoRoom = KI_STATUS_FATAL_MEMORY;

struct UnknownRecord {
  KtNat32 klass;
  KtNat32 version;
  char *name;
  KtShader *attached;  // the replacement shader, owned
  KtNat32 count;
  KtNat32 capacity;
  char **names;
  _data *values;  // a text is an owned copy (null for an empty one); arrays are owned copies
  KtInt32 uses;
};

UnknownRecord *record_of(KtShader *shader) {
  if (!shader || !KsShaderIsUnknown(shader)) return nullptr;
  _data d = ki::data_none();
  return __ShaderGetArg(shader, kRecordArg, &d) == 0 ? static_cast<UnknownRecord *>(d.value.ptr) : nullptr;
}

void free_record(UnknownRecord *r) {
  for (KtNat32 i = 0; i < r->count; ++i) {
    KiDeallocate(r->names[i]);
    ks_ss_data_free_deep(&r->values[i]);
  }
  KiDeallocate(r->names);
  KiDeallocate(r->values);
  KiDeallocate(r->name);
  if (r->attached) KiShaderDestroy(r->attached);
  KiDeallocate(r);
}

// One use fewer; the last one frees the record. A record without uses is left alone.
KtStatus release(UnknownRecord *r) {
  if (__atomic_load_n(&r->uses, __ATOMIC_ACQUIRE) <= 0) return 0;
  if (__atomic_sub_fetch(&r->uses, 1, __ATOMIC_ACQ_REL) == 0) free_record(r);
  return 0;
}

// The value as the record keeps it: a text copied (an empty one as no text), an array
// with its elements, anything else as it is.
bool stored_copy(const _data &value, _data *copy) {
  *copy = value;
  if (value.type == KI_TYPE_STRING && value.value.string && !*value.value.string) {
    copy->value.string = nullptr;
    return true;
  }
  return ks_ss_data_copy_deep(copy);
}

// Room for one more entry; the list is unchanged when there is none.
bool grow(UnknownRecord *r) {
  if (r->count < r->capacity) return true;
  const KtNat32 n = r->capacity ? 2 * r->capacity : 8;
  auto *names = static_cast<char **>(KiReallocate(r->names, n * KtNat32(sizeof(char *))));
  if (!names) return false;
  r->names = names;
  auto *values = static_cast<_data *>(KiReallocate(r->values, n * KtNat32(sizeof(_data))));
  if (!values) return false;
  r->values = values;
  r->capacity = n;
  return true;
}

KtInt32 find(const UnknownRecord *r, const char *name) {
  for (KtNat32 i = 0; i < r->count; ++i)
    if (std::strcmp(r->names[i], name) == 0) return static_cast<KtInt32>(i);
  return -1;
}

}  // namespace

KI_API KtBoolean KsShaderIsUnknown(KtShader *shader) {
  if (!shader) {
    ks_db_assert(kSource, __LINE__);
    return 0;
  }
  const KtShaderProto *p = shader->prototype;
  return p && p->header.name && std::strcmp(p->header.name, kUnknown) == 0 ? 1 : 0;
}

KI_API KtShader *KsUnknownShaderCreate(KtNat32 klass, KtNat32 version, const char *name, KtShader *attached) {
  if (!name) return nullptr;
  auto *r = static_cast<UnknownRecord *>(KiAllocate(sizeof(UnknownRecord)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->klass = klass;
  r->version = version;
  r->attached = attached;
  r->uses = 1;
  r->name = KsStringNew(name);
  KtShader *shader = r->name ? KiShaderCreate(klass, kUnknown) : nullptr;
  const _data held = ki::data_ptr(r);
  if (!shader || __ShaderSetArg(shader, kRecordArg, &held)) {
    if (shader) KiShaderDestroy(shader);
    free_record(r);
    return nullptr;
  }
  return shader;
}

KI_API KtStatus KsUnknownShaderSetArg(KtShader *shader, const char *name, const _data *value) {
  UnknownRecord *r = record_of(shader);
  if (!r || !name || !value) return db::kBadArg;
  _data copy = ki::data_none();
  if (!stored_copy(*value, &copy)) return kNoRoom;
  const KtInt32 at = find(r, name);
  if (at >= 0) {
    ks_ss_data_free_deep(&r->values[at]);
    r->values[at] = copy;
    return 0;
  }
  char *kept = grow(r) ? KsStringNew(name) : nullptr;
  if (!kept) {
    ks_ss_data_free_deep(&copy);
    return kNoRoom;
  }
  r->names[r->count] = kept;
  r->values[r->count] = copy;
  ++r->count;
  return 0;
}

KI_API KtStatus KsUnknownShaderGetArg(KtShader *shader, const char *name, _data *value) {
  UnknownRecord *r = record_of(shader);
  if (!r || !name || !value) return db::kBadArg;
  const KtInt32 at = find(r, name);
  if (at < 0) return kNoEntry;
  *value = r->values[at];
  return 0;
}

KI_API KtStatus KsUnknownShaderEnquire(KtShader *shader, KtNat32 *klass, KtNat32 *version, const char **name,
                                       KtNat32 *count, const char *const **names) {
  UnknownRecord *r = record_of(shader);
  if (!r) return db::kBadArg;
  if (klass) *klass = r->klass;
  if (version) *version = r->version;
  if (name) *name = r->name;
  if (count) *count = r->count;
  if (names) *names = r->count ? r->names : nullptr;
  return 0;
}

KtShader *ks_db_unknown_replacement(KtShader *shader) {
  UnknownRecord *r = record_of(shader);
  return r ? r->attached : nullptr;
}

KI_API KtStatus KsUnknownShaderIncrementDataUseCount(KtShader *shader) {
  if (UnknownRecord *r = record_of(shader)) __atomic_add_fetch(&r->uses, 1, __ATOMIC_ACQ_REL);
  return 0;
}

KI_API KtStatus KsUnknownShaderDataDestroy(KtShader *shader) {
  UnknownRecord *r = record_of(shader);
  if (!r) return 0;
  const KtStatus s = release(r);
  const _data none = ki::data_ptr(nullptr);
  __ShaderSetArg(shader, kRecordArg, &none);
  return s;
}
