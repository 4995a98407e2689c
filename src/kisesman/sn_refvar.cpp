// The variables of reference entities: the path (read brought up to date, written
// to point the reference elsewhere), the target and the flags.

#include "sn_internal.h"

namespace {

constexpr KtNat32 kVarPath = 0x208001u, kVarTarget = 0x208003u, kVarFlags = 0x20C002u;
// Cleared from an id before it is compared, so 0x218001 is handled as kVarPath (0x208001).
constexpr KtNat32 kModifierBits = 0xF0000u;
constexpr KtNat32 kPathStale = 0x1000000u;

char *copy_of(const char *s) { return s ? ks_sn_string_new(s) : nullptr; }

void free_string(char *&s) {
  if (s) ks_sn_string_functions()->dealloc(s);
  s = nullptr;
}

// Gives null for a null entity or when the path cannot be had; otherwise the caller owns the
// returned string.
char *raw_path(const _KtEntity *e) {
  char buffer[kSnPathSize];
  if (!e || KI_FAILED(sn_entity_get_path(e, 1, buffer, sizeof buffer))) return nullptr;
  return ks_sn_string_new(buffer);
}

KtStatus bad_type(const _data *value, KtNat32 expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value->type, expected, id);
  return kSnBad;
}

// Lets go of the target and of the paths: the reference is pointed elsewhere.
void forget(KtReference *r) {
  // Frees both strings, so anything still needed from them must be copied before this call.
  free_string(r->path);
  free_string(r->path_copy);
  r->flags &= ~(kPathStale | kSnRefLocal);
  if (r->target) ks_sn_entity_unreference(r->target);
  r->target = nullptr;
}

}  // namespace

KtStatus sn_reference_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtReference *>(data);
  const KtNat32 base = id & ~kModifierBits;
  if (base != kVarPath && base != kVarTarget && base != kVarFlags) return KI_STATUS_FAIL;
  // A query is answered by the id alone, before the record or the value is looked at, so both may
  // be null here.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  // Read through a resolved reference (the follow keeps the target it finds).
  if (auto follow = reinterpret_cast<KtEntityFollowFunc>(e->item->entity_class->callbacks[KI_ENTITY_CB_FOLLOW]))
    follow(e, r);
  switch (base) {
    case kVarPath:
      // Each read of the path replaces the kept copy, and pointing the reference elsewhere frees
      // it too.
      free_string(r->path_copy);
      r->path_copy = copy_of(r->path);
      *value = ki::data_string(r->path_copy);
      return 0;
    case kVarTarget: *value = ki::data_ptr(r->target); return 0;
    default: *value = ki::data_bits(r->flags); return 0;
  }
}

KtStatus sn_reference_set_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtReference *>(data);
  const KtNat32 base = id & ~kModifierBits;
  if (base != kVarPath && base != kVarTarget && base != kVarFlags) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (base) {
    case kVarPath: {
      if (value->type != KI_TYPE_STRING) return bad_type(value, KI_TYPE_STRING, id);
      // The pointer value 1 is a marker, not text, so it is tested before anything reads the
      // string. It sets kSnRefTracks and leaves path and target alone.
      if (value->value.string == reinterpret_cast<const char *>(1)) {
        r->flags |= kSnRefTracks;
        return 0;
      }
      const KtGStringFuncs *f = ks_sn_string_functions();
      if (!value->value.string || f->is_null(value->value.string)) return kSnBad;
      // Copied before the old state is dropped: a failed allocation leaves the reference
      // unchanged.
      char *path = copy_of(value->value.string);
      if (!path) return kSnNoMemory;
      forget(r);
      r->path = path;
      return 0;
    }
    case kVarTarget: {
      if (value->type != KI_TYPE_POINTER) return bad_type(value, KI_TYPE_POINTER, id);
      auto *target = static_cast<_KtEntity *>(value->value.ptr);
      // Setting the present target again keeps its path, flags and reference count.
      if (target && target == r->target) return 0;
      // A null target has no path and so ends in kSnBad; the old target stays.
      char *path = raw_path(target);
      if (!path) return kSnBad;
      forget(r);
      r->target = target;
      r->path = path;
      ks_sn_entity_reference(target);
      return 0;
    }
    default:
      if (value->type != KI_TYPE_BITFIELD) return bad_type(value, KI_TYPE_BITFIELD, id);
      // Replaces the whole word, so bits missing from the value are cleared, kSnRefTracks and
      // kPathStale among them.
      r->flags = value->value.bits;
      return 0;
  }
}
