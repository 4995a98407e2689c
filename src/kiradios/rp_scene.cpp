// The scene part: the solution list that KiRadiosityGetSolution hands out, the
// occluder lists and the expansions the module made, and deleting them: a full
// reset destroys the module's mesh primitives with the scene, a reset that keeps the
// result leaves the scene in place, and the module's stop forgets the lists. The
// part also owns the "radiosity" reflectance that is handed out with the solution.

#include "ki_material.h"
#include "kishaddb.h"
#include "kishader.h"
#include "rp_internal.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagSolutionWasInput = 575;
constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr const char *kReflectance = "radiosity";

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

KtStatus ks_rp_make_reflectance(State &s) {
  if (s.scene.reflectance || !KsShaderExists(KI_SHADER_CLASS_REFLECTANCE, kReflectance)) return 0;
  struct _KtShader *r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, kReflectance);
  if (!r) return kFailed;
  s.scene.reflectance = r;
  // One the control was given before is kept.
  if (!s.reflectance) s.reflectance = r;
  return 0;
}

KtStatus ks_ra_init_scene(State &s) {
  s.scene = Scene{};
  return ks_rp_make_reflectance(s);
}

KtStatus ks_ra_reset_scene(State &s, KtNat32 reset) {
  return reset == KI_PROCESS_RADIOS_RESET ? ks_rp_delete_scene(s, true) : 0;
}

KtStatus ks_ra_term_scene(State &s) {
  const KtStatus st = ks_rp_delete_scene(s, false);
  if (s.scene.default_material) KiMaterialDestroy(s.scene.default_material);
  s.scene.default_material = nullptr;
  if (struct _KtShader *r = s.scene.reflectance) {
    if (s.reflectance == r) s.reflectance = nullptr;
    s.scene.reflectance = nullptr;
    KiShaderDestroy(r);
  }
  return st;
}

}  // namespace rp
