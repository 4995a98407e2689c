// The transform a primitive holds: the primitive property "kixform:transform:291"
// (code 0x123) with its call-backs, setting and getting a primitive's transform,
// and the scene bounds that a change of transform puts out of date.

#include <cstdio>

#include "kigeom.h"
#include "xf_internal.h"

namespace {

constexpr KtNat32 kProperty = KI_PROP_XFORM_TRANSFORM;

// What a primitive without the property reads: no transform. Nobody writes through
// it (this module writes a primitive's transform only through the property's own
// storage), so it stays null for every reader on every thread.
KtTransform g_empty_slot = nullptr;

// The slot of the property in a primitive's block laid out by the primitive's contents.
KtTransform *slot_in(KtPrim *prim, void *block) {
  if (!prim || !block) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(prim->contents, kProperty);
  if (offset < 0) return nullptr;
  return reinterpret_cast<KtTransform *>(static_cast<char *>(block) + offset);
}

// The slot of a primitive's own storage of the property; null when it has none.
KtTransform *own_slot(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kProperty, &v)) || !v.value.ptr) return nullptr;
  auto *slot = static_cast<KtTransform *>(v.value.ptr);
  return slot == &g_empty_slot ? nullptr : slot;
}

/* ---- the property's call-backs --------------------------------------------------------------- */

KtStatus property_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtTransform *slot = slot_in(prim, block)) *slot = nullptr;
  return 0;
}

KtStatus property_default(KtPrim *, _data *value) {
  if (!value) return kXfBad;
  *value = ki::data_ptr(&g_empty_slot);
  return 0;
}

KtStatus property_destroy(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtTransform *slot = slot_in(prim, block);
  if (!slot) return 0;
  KtTransform held = *slot;
  *slot = nullptr;
  // Once the module has gone its stores have taken the transforms with them.
  if (!held || !ks_xf_state()) return 0;
  return KsDeallocateTransform(held);
}

KtStatus property_copy(KtPrim *source, KtPrim *target) {
  KtTransform *from = own_slot(source);
  KtTransform *to = own_slot(target);
  if (!to) return 0;
  KtTransform held = (from && ks_xf_state()) ? *from : nullptr;
  KtTransform taken = ks_xf_hold(held);
  if (held && !taken) return kXfNoMemory;
  *to = taken;
  return 0;
}

KtStatus property_debug(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtTransform *slot = slot_in(prim, block);
  return KsDebugTransform(slot ? *slot : nullptr);
}

// The transform on an object stream, as a shared reference.
KtStatus property_write(KtPrim *prim, void *stream) { return ks_xf_stream_write_transform(own_slot(prim), stream); }

// A transform read back becomes the primitive's own as it was stored (its flags were
// read with it), replacing what it held; `t` comes with the reference it takes.
KtStatus hold_read(KtPrim *prim, KtTransform t) {
  KtTransform *slot = own_slot(prim);
  if (!slot) {
    if (t) KsDeallocateTransform(t);
    return kXfUnsupported;
  }
  KtTransform held = *slot;
  *slot = t;
  if (held) KsDeallocateTransform(held);
  return 0;
}

// The transform read brings its own reference.
KtStatus property_read(KtPrim *prim, void *stream) {
  KtTransform t = nullptr;
  KtStatus st = ks_xf_stream_read_transform(&t, stream);
  if (KI_FAILED(st)) return st;
  return st | hold_read(prim, t);
}

// The transform an archive item holds; the primitive takes a reference of its own.
KtStatus property_archive_read(KtPrim *prim, void *object) {
  auto t = static_cast<KtTransform>(object);
  if (t && own_slot(prim) && *own_slot(prim) == t) return 0;
  KtTransform taken = ks_xf_hold(t);
  if (t && !taken) return kXfNoMemory;
  return hold_read(prim, taken);
}

KtStatus property_archive_write(KtPrim *prim, void *writer) {
  KtTransform *slot = own_slot(prim);
  return ks_xf_archive_write_transform(slot ? *slot : nullptr, writer);
}

}  // namespace

// The geometry module's scene-bounds reset, fetched by its call-back id at update.
void ks_xf_bounds_reset(void) {
  KtXfState *s = ks_xf_state();
  using Reset = KtStatus (*)(void);
  if (auto reset = s ? reinterpret_cast<Reset>(s->bounds_reset.load(std::memory_order_acquire)) : nullptr) reset();
}

KtStatus KsInitialiseTransformProperties(void) {
  // Declared once per process: a later initialisation finds it declared and only
  // puts its call-backs in place again.
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  if (KiPropertyEnquire(kProperty, &declared, &type, &count, &size) != 0) {
    char name[64];
    std::snprintf(name, sizeof name, "kixform:%s:%d", "transform", 291);
    if (KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1) != kProperty) return 0;
  }
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_CREATE, ki::as_func(property_create));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_DEFAULT, ki::as_func(property_default));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_DESTROY, ki::as_func(property_destroy));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_COPY, ki::as_func(property_copy));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_DEBUG, ki::as_func(property_debug));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_READ, ki::as_func(property_read));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_WRITE, ki::as_func(property_write));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_KSA_READ, ki::as_func(property_archive_read));
  KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_KSA_WRITE, ki::as_func(property_archive_write));
  return 0;
}

KtStatus KsTerminateTransformProperties(void) { return 0; }

/* ---- setting and getting ---------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveSetTransform(struct _prim *prim, KtTransform t) {
  KtXfState *s = ks_xf_state();
  if (!prim || !s) return kXfBad;
  const KtPrimFlag flags = KiPrimitiveGetFlags(prim);
  ks_xf_bounds_reset();

  // A group passes the transform to its members unless it is to hold it itself.
  if ((flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_GROUP && !s->group_members.load(std::memory_order_relaxed)) {
    _data v = ki::data_none();
    KtStatus st = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v);
    if (KI_FAILED(st)) return st;
    _pref *list = v.value.ptr ? *static_cast<_pref **>(v.value.ptr) : nullptr;
    if (!list) return 0;
    _pref *node = list;
    do {
      if (auto *member = static_cast<KtPrim *>(node->datum)) {
        st = KiPrimitiveSetTransform(member, t);
        if (st) return st;
      }
      node = node->next;
    } while (node && node != list);
    return 0;
  }

  if (t) {
    if (t->refs.load(std::memory_order_relaxed) == 1) KiTransformUpdate(t);
    if (KiTransformGetType(t) & KI_TRANSFORM_FLAG_PROJECTIVE) return kXfBad;
  }

  // Without the held transform in hand nothing is written: a write would drop it
  // without its release, or store the new one without a reference.
  _data current = ki::data_none();
  KtStatus status = KiPrimitiveGetProperty(prim, kProperty, &current);
  if (KI_FAILED(status)) return status;
  KtTransform held = current.value.ptr ? *static_cast<KtTransform *>(current.value.ptr) : nullptr;

  KtTransform stored = held;
  if (held != t) {
    stored = ks_xf_hold(t);
    if (t && !stored) return kXfNoMemory;
  }
  _data value = ki::data_ptr(&stored);
  const KtStatus written = KiPrimitiveSetProperty(prim, kProperty, &value);
  if (KI_FAILED(written)) {
    if (stored != held && stored) KsDeallocateTransform(stored);
    return status | written;
  }
  if (held != stored && held) KsDeallocateTransform(held);
  status |= written;
  const KtPrimFlag now = KiPrimitiveGetFlags(prim);  // the write may have changed the contents
  status |= KiPrimitiveSetFlags(prim, stored ? (now | KI_PRIM_FLAG_TRANSFORMED) : (now & ~KI_PRIM_FLAG_TRANSFORMED));
  return status;
}

KI_API KtTransform KiPrimitiveGetTransform(struct _prim *prim) {
  if (!prim) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kProperty, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<KtTransform *>(v.value.ptr);
}
