// The public face of stitching: connecting two primitives or a list, taking the
// connections apart again, the statistic over the current list, and turning connected
// primitives to face one way, with a group primitive per connected set on request.

#include "ki_geom_expand.h"
#include "sf_connect.h"
#include "sf_expand.h"

using namespace sf;

namespace {

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

}  // namespace

KI_API KtStatus KiPrimitiveConnectSurfaces(KtPrim *a, KtPrim *b) {
  if (!is_surface(a) || !is_surface(b)) {
    ks_surf_set_status(kBad);
    return kBad;
  }
  // A trim boundary asked for goes on before the update: added after it, once the
  // sub-faces are built, its curves would stay bound to no surface.
  if (KsGetSurfaceAddTrimBoundary())
    for (KtPrim *p : {a, b})
      if (const KtStatus s = ks_sf_bound_untrimmed(p); KI_FAILED(s)) return s;
  for (KtPrim *p : {a, b}) {
    const KtStatus s = KiPrimitiveUpdateSurface(p);
    if (KI_FAILED(s)) return s;
  }
  KtPrim *both[2] = {a, b};
  _pref *list = KiPrimitiveListCreate(a == b ? 1 : 2, both);
  if (!list) return kNoMemory;
  const KtStatus s = KiPrimitiveReferenceConnectSurfaces(list);
  KiPrimitiveReferenceDestroy(list, 0);
  return s;
}

KI_API KtStatus KiPrimitiveReferenceConnectSurfaces(_pref *list) { return ks_sf_connect_list(list, nullptr); }

KI_API KtStatus KiPrimitiveReferenceDisconnectSurfaces(_pref *list, _pref *other) {
  return ks_sf_disconnect_list(list, other);
}

KI_API KtStatus KiConnectSurfacesDebug(void) {
  ks_sf_report_links(KiPrimitiveListGet());
  return 0;
}

KI_API _pref *KiPrimitiveConsistentSurfaces(_pref *list, KtBoolean make_groups) {
  std::vector<std::vector<KtPrim *>> groups;
  KtStatus s = ks_sf_consistent_list(list, make_groups ? &groups : nullptr);
  _pref *out = nullptr;
  for (auto &g : groups) {
    _pref *members = KiPrimitiveListCreate(KtNat32(g.size()), g.data());
    KtPrim *group = members ? KiPrimitiveCreateGroup(members) : nullptr;
    if (members) KiPrimitiveReferenceDestroy(members, 0);
    _pref *node = group ? KiPrimitiveReferenceCreate(group) : nullptr;
    if (!node) {
      if (group) KiPrimitiveDestroy(group);
      s |= kNoMemory;
      break;
    }
    out = KiPrimitiveReferenceAppend(out, node);
  }
  ks_surf_set_status(s);
  return out;
}
