// The scene part: the solution list that KiRadiosityGetSolution hands out, the
// occluder lists and the expansions the module made, and deleting them: a full
// reset destroys the module's mesh primitives with the scene, a reset that keeps the
// result leaves the scene in place, and the module's stop forgets the lists.

#include "ki_material.h"
#include "rp_internal.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagSolutionWasInput = 575;

KtStatus destroy_references(_pref *&list, bool with_primitives) {
  if (!list) return 0;
  const KtStatus st = KiPrimitiveReferenceDestroy(list, with_primitives ? 1 : 0);
  list = nullptr;
  return st;
}

// Destroys the solution's mesh primitives (the module's own); the first failure
// stops the walk.
KtStatus destroy_meshes(_pref *list) {
  _pref *node = list;
  do {
    node = node->next;
    auto *prim = static_cast<KtPrim *>(node->datum);
    if (prim && (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RP_GENERATED)) {
      const KtStatus st = KiPrimitiveDestroy(prim);
      node->datum = nullptr;
      if (KI_FAILED(st)) return st;
    }
  } while (node != list);
  return 0;
}

}  // namespace

KtStatus ks_rp_delete_scene(State &s, bool destroy) {
  Scene &sc = s.scene;
  KtStatus st = 0;
  if (sc.solution) {
    if (destroy) {
      if (KiPrimitiveListGet() == sc.solution) {
        ki::diagnostic(kWarning, kDiagSolutionWasInput, kModule);
        KiPrimitiveListSet(nullptr);
      }
      st |= destroy_meshes(sc.solution);
    }
    st |= destroy_references(sc.solution, false);
  }
  st |= destroy_references(sc.expansions, true);
  st |= destroy_references(sc.direct_only, false);
  st |= destroy_references(sc.all_light, false);
  st |= destroy_references(sc.indirect_only, false);
  sc.exists = false;
  return st;
}

KtStatus ks_ra_init_scene(State &s) {
  s.scene = Scene{};
  return 0;
}

KtStatus ks_ra_reset_scene(State &s, KtNat32 reset) {
  return reset == KI_PROCESS_RADIOS_RESET ? ks_rp_delete_scene(s, true) : 0;
}

KtStatus ks_ra_term_scene(State &s) {
  const KtStatus st = ks_rp_delete_scene(s, false);
  if (s.scene.default_material) KiMaterialDestroy(s.scene.default_material);
  s.scene.default_material = nullptr;
  return st;
}

}  // namespace rp
