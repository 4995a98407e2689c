// The criteria a primitive holds: the primitive property "radiosity_refinement"
// (code 0x12C) with its call-backs, which share the object by reference count, and
// attaching criteria to primitives and reading them back.

#include <cstdio>

#include "rp_internal.h"

namespace rp {
namespace {

constexpr KtNat32 kProperty = KI_RADIOS_REFINEMENT_PROPERTY;
constexpr KtStatus kDeclarationFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtNat32 kDiagGlobalConflict = 1321, kDiagSingleSided = 1324, kDiagReceives = 1435;

// What a primitive without the property reads: no criteria. Nothing writes through it.
KtRadiosityRefinement *g_empty_slot = nullptr;

KtRadiosityRefinement **slot_in(KtPrim *prim, void *block) {
  if (!prim || !block) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(prim->contents, kProperty);
  if (offset < 0) return nullptr;
  return reinterpret_cast<KtRadiosityRefinement **>(static_cast<char *>(block) + offset);
}

// The primitive's own storage of the property; null when its contents lack it.
KtRadiosityRefinement **own_slot(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kProperty, &v)) || !v.value.ptr) return nullptr;
  auto **slot = static_cast<KtRadiosityRefinement **>(v.value.ptr);
  return slot == &g_empty_slot ? nullptr : slot;
}

KtStatus property_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtRadiosityRefinement **slot = slot_in(prim, block)) *slot = nullptr;
  return 0;
}

KtStatus property_destroy(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtRadiosityRefinement **slot = slot_in(prim, block);
  if (!slot) return 0;
  KtRadiosityRefinement *held = *slot;
  *slot = nullptr;
  // Once the module has gone its free list has taken the objects with it.
  return held && ks_ra_state() ? ks_rp_ref_release(held) : 0;
}

KtStatus property_default(KtPrim *, _data *value) {
  if (!value) return kBad;
  *value = ki::data_ptr(&g_empty_slot);
  return 0;
}

KtStatus property_copy(KtPrim *source, KtPrim *target) {
  KtRadiosityRefinement **to = own_slot(target);
  if (!to) return 0;
  KtRadiosityRefinement **from = own_slot(source);
  KtRadiosityRefinement *held = from && ks_ra_state() ? *from : nullptr;
  ks_rp_ref_hold(held);
  *to = held;
  return 0;
}

KtStatus property_debug(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtRadiosityRefinement **slot = slot_in(prim, block);
  return slot && *slot ? KiRadiosityRefinementDebug(*slot) : 0;
}

KtNat32 type_of(KtPrim *prim) { return KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK; }

// Poly-lines and the other kinds that are never meshed hold no criteria.
bool holds_none(KtNat32 type) { return (type >= 5 && type <= 8) || type == 11 || type == 14; }

bool on(const KtRadiosityRefinement *r, KtNat32 set_bit, KtNat32 value_bit) {
  return (r->setbits & set_bit) && (r->bits & value_bit);
}

// Warnings about criteria that do not suit the primitive they are attached to.
void check_attached(const State &s, KtRadiosityRefinement *r, KtPrim *prim) {
  const void *object = r;
  const void *primitive = prim;
  if (r == s.global_criteria && (r->setbits & kSetMaxElements))
    ki::diagnostic(kWarning, kDiagGlobalConflict, kModule, object, "KI_RP_CRIT_MAX_ELEMENTS", "globally",
                   "per primitive");
  if (on(r, kSetDoubleSided, kBitDoubleSided) && KiPrimitiveGetSidedness(prim) == 0)
    ki::diagnostic(kWarning, kDiagSingleSided, kModule, object, primitive);
  if (on(r, kSetReceive, kBitReceive)) ki::diagnostic(kWarning, kDiagReceives, kModule, object, primitive);
}

KtStatus set_on_group(KtPrim *group, KtRadiosityRefinement *r) {
  _data v = ki::data_none();
  const KtStatus st = KiPrimitiveGetProperty(group, KI_PRIM_PROPERTY_PREFS, &v);
  if (KI_FAILED(st)) return st;
  _pref *ring = v.value.ptr ? *static_cast<_pref **>(v.value.ptr) : nullptr;
  if (!ring) return kBad;
  _pref *node = ring;
  do {
    node = node->next;
    if (auto *member = static_cast<KtPrim *>(node->datum)) {
      const KtStatus m = KiPrimitiveSetRadiosityRefinement(member, r);
      if (KI_FAILED(m)) return m;
    }
  } while (node != ring);
  return 0;
}

}  // namespace

KtStatus ks_ra_init_properties(State &s) {
  // Declared once per process: a later start finds it declared and only puts its
  // call-backs in place again.
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  if (KiPropertyEnquire(kProperty, &declared, &type, &count, &size) != 0) {
    char name[64];
    std::snprintf(name, sizeof name, "kiradios:%s:%d", "radiosity_refinement", static_cast<int>(kProperty));
    if (KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1) != kProperty) return kDeclarationFailed;
  }
  KtStatus st = KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_CREATE, ki::as_func(property_create));
  st |= KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_DESTROY, ki::as_func(property_destroy));
  st |= KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_DEFAULT, ki::as_func(property_default));
  st |= KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_COPY, ki::as_func(property_copy));
  st |= KiPropertySetCallBack(kProperty, KI_PROPERTY_CB_DEBUG, ki::as_func(property_debug));
  if (KI_FAILED(st)) return st | kDeclarationFailed;
  st = ks_ra_declare_mesh_properties();
  if (KI_FAILED(st)) return st | kDeclarationFailed;
  s.properties_ready = true;
  return 0;
}

KtStatus ks_ra_term_properties(State &s) {
  s.properties_ready = false;
  return 0;
}

}  // namespace rp

using rp::kBad;

KI_API KtStatus KiPrimitiveSetRadiosityRefinement(KtPrim *prim, KtRadiosityRefinement *r) {
  rp::State *s = rp::ks_ra_state();
  if (!prim || !s || !s->properties_ready) return kBad;
  const KtNat32 type = rp::type_of(prim);
  if (type == KI_PRIM_TYPE_GROUP) return rp::set_on_group(prim, r);
  if (rp::holds_none(type)) return kBad;

  _data current = ki::data_none();
  KtStatus st = KiPrimitiveGetProperty(prim, rp::kProperty, &current);
  if (KI_FAILED(st)) return st;
  KtRadiosityRefinement *held = current.value.ptr ? *static_cast<KtRadiosityRefinement **>(current.value.ptr) : nullptr;
  if (held != r) {
    // The new object is counted before it is written; the old one is let go only
    // once the primitive holds the new one.
    rp::ks_rp_ref_hold(r);
    KtRadiosityRefinement *stored = r;
    const _data value = ki::data_ptr(&stored);
    const KtStatus written = KiPrimitiveSetProperty(prim, rp::kProperty, &value);
    if (KI_FAILED(written)) {
      if (r) __atomic_sub_fetch(&r->ref_count, 1u, __ATOMIC_ACQ_REL);
      return st | written;
    }
    st |= written;
    if (!held && r) ++s->primitives_with_criteria;
    if (held && !r && s->primitives_with_criteria) --s->primitives_with_criteria;
    st |= rp::ks_rp_ref_release(held);
  }
  if (r) rp::check_attached(*s, r, prim);
  return st;
}

KI_API KtRadiosityRefinement *KiPrimitiveGetRadiosityRefinement(KtPrim *prim) {
  if (!prim) return nullptr;
  const KtNat32 type = rp::type_of(prim);
  if (rp::holds_none(type) || type == KI_PRIM_TYPE_GROUP) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, rp::kProperty, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<KtRadiosityRefinement **>(v.value.ptr);
}
