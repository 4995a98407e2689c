// Dropping what the renderer keeps for primitives: the record's validity, the
// primitives a primitive expanded into and their transform, for one primitive, a
// procedural primitive's expansion and whole lists (with the members of groups and
// instances).

#include "gl_internal.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "ki_geom_expand.h"
#include "ki_geom_lists.h"
#include "ki_support.hpp"
#include "kiopengl.h"
#include "kixform.h"

namespace kiopengl {
namespace {

// Works on the PrimProps record of a primitive, where flag bits in the request choose what goes:
// validity, expansion, transform or material slots. primitive_list_invalidate walks a ring and
// calls primitive_invalidate for its members, which passes plain primitives to invalidate and
// first treats the expansion of procedural ones. As an expansion is itself a list, the two
// functions call each other, and groups and instances recurse the same way. Statuses are collected
// with |, so a failure does not end the walk.
constexpr KtBitfield kAnyChange = 0xFF, kGeometry = 0x1, kMaterials = 0x2, kTransform = 0x4,
                     kMaterialsAndReferences = 0x10, kValidity = 0x40, kDetachMaterials = 0x80;

KtStatus drop_expansion(PrimProps &r) { return release_expansion(r); }

template <typename Each> KtStatus each_member(_pref *ring, Each each) {
  if (!ring) return 0;
  KtStatus s = 0;
  _pref *node = ring;
  do {
    // The walk steps before it looks, so it starts at the node after the one given and visits that
    // one last. Nodes with a null datum are skipped, and the callback must leave the ring itself
    // intact.
    node = node->next;
    if (auto *member = static_cast<KtPrim *>(node->datum)) s |= each(member);
  } while (node != ring);
  return s;
}

}  // namespace

void drop_expansion_transform(PrimProps &r) {
  if (r.expansion_transform) KiTransformDestroy(static_cast<KtTransform>(r.expansion_transform));
  r.expansion_transform = nullptr;
  r.flags &= ~kPropsTransformSet;
}

KtStatus invalidate(KtPrim *prim, KtBitfield flags) {
  if (!prim) return KI_STATUS_FAIL;
  KtStatus s = 0;
  PrimProps *r = props_of(prim, &s);
  // No record means nothing is kept; the answer is then whatever status props_of left in s.
  if (!r) return s;
  if (r->converted) s |= KsGLPrimitiveInvalidate(static_cast<KcOpenGLPrim *>(r->converted), flags);
  // Any of the low eight bits makes the record invalid, so kTransform (0x4) clears kPropsValid as
  // well as dropping the transform.
  if (flags & kAnyChange) r->flags &= ~kPropsValid;
  if (flags & kGeometry) {
    r->flags &= ~kPropsLightingValid;
    s |= drop_expansion(*r);
    drop_expansion_transform(*r);
    if (r->expanded) s |= KiPrimitiveDestroy(r->expanded);
    r->expanded = nullptr;
  }
  if (flags & kTransform) drop_expansion_transform(*r);
  if (flags & (kMaterials | kMaterialsAndReferences | kDetachMaterials)) s |= release_material_slots(*r);
  if (flags & kValidity) r->flags &= ~kPropsValid;
  if (r->procedural_class)
    if (auto told = reinterpret_cast<KtGLProceduralInvalidate>(r->procedural_class->slots[kProceduralInvalidateSlot]))
      s |= told(prim, r->procedural_data, flags);
  return s;
}

KtStatus primitive_invalidate(KtPrim *prim, KtBitfield flags) {
  if (!prim) return 0;
  if (type_of(prim) != kTypeProcedural) return invalidate(prim, flags);
  PrimProps *r = props_of(prim);
  if (!r) return invalidate(prim, flags);
  if (flags & (kMaterials | kDetachMaterials)) {
    if (!r->expansion) return invalidate(prim, flags);
    // A member drawn without an expansion of its own changes as a whole.
    each_member(r->expansion, [&flags](KtPrim *member) {
      PrimProps *m = props_of(member);
      // Adding kGeometry to the captured flags changes the rest of the function too: a request of
      // 0x2 becomes 0x3, which then reaches the members, drops the expansion and goes on to
      // invalidate.
      if (m && !m->expansion && !(flags & kGeometry)) flags |= kGeometry;
      return KtStatus{0};
    });
  }
  KtStatus s = 0;
  if (r->expansion) {
    // The members are invalidated while the expansion still holds them; after drop_expansion the
    // list could no longer be walked.
    s |= primitive_list_invalidate(r->expansion, flags);
    // The children kept from contraction become the expansion's again as it goes;
    // what the expansion only refers to stays.
    if (flags & (kMaterialsAndReferences | kGeometry)) s |= drop_expansion(*r);
  }
  return s | invalidate(prim, flags);
}

KtStatus primitive_list_invalidate(_pref *list, KtBitfield flags) {
  return each_member(list, [flags](KtPrim *member) {
    KtStatus s = primitive_invalidate(member, flags);
    const KtNat32 type = type_of(member);
    if (type == kTypeGroup || type == kTypeInstance) {
      _data v = ki::data_none();
      // The property yields the address of the list pointer, hence the extra dereference. An empty
      // group gives a null list, which each_member answers with 0.
      if (KiPrimitiveGetProperty(member, KI_PRIM_PROPERTY_PREFS, &v) == 0 && v.value.ptr)
        s |= primitive_list_invalidate(*static_cast<_pref **>(v.value.ptr), flags);
    }
    return s;
  });
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLPrimitiveInvalidate(struct _prim *prim, KtBitfield flags) {
  if (!vars()) return KI_STATUS_FAIL;
  // Without any property records there is nothing to drop, which counts as success.
  return prop_records_held() ? primitive_invalidate(prim, flags) : 0;
}

KI_API KtStatus KiOpenGLPrimitiveListInvalidate(struct _KtGenericReference *list, KtBitfield flags) {
  if (!vars()) return KI_STATUS_FAIL;
  if (!prop_records_held()) return 0;
  if (!list) list = KiPrimitiveListGet();
  return list ? primitive_list_invalidate(list, flags) : 0;
}
