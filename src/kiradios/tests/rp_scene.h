// Scenes for the radiosity tests: meshes from points and polygons, quads, the unit
// box facing inwards, primitive rings, and the module's entities.
#ifndef KI_RP_SCENE_H
#define KI_RP_SCENE_H

#include <array>
#include <vector>

#include "ki_fake_module.h"
#include "kigeom.h"
#include "kigeops.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimeshio.h"
#include "kiobject.h"
#include "kiitface.h"
#include "kiphoto.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiradios.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishpro.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "rp_mesh.h"

namespace rpscene {

// The modules a radiosity scene needs; with rays also the ray tracer (and the
// threads it builds with), so that shadows and visibility are traced; with area
// lights the pro shaders that hold the "area" light; with stores the modules that carry
// saved solutions (mesh files, archives, object streams).
struct Kernel : kitest::KernelUp {
  explicit Kernel(bool rays = false, bool area_lights = false, bool stores = false) {
    KiInstallModule(KiEntryMemory);
    if (stores) {
      KiInstallModule(KiEntryKSAIO);
      KiInstallModule(KiEntryObject);
      KiInstallModule(KiEntryIOManager);
    }
    if (rays) KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    if (stores) KiInstallModule(KiEntryMeshIO);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    if (area_lights) {
      KiInstallModule(KiEntryClassicShaders);
      KiInstallModule(KiEntryPhotometry);
      KiInstallModule(KiEntryProShaders);
    }
    if (rays) {
      KiInstallModule(KiEntryRayTraceCore);
      KiInstallModule(KiEntryRayTraceShadows);
    }
    KiInstallModule(KiEntryRadiosity);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

using P3 = std::array<float, 3>;

inline KtPrim *mesh_of(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
  _data values[1] = {ki::data_ptr(points.data())};
  return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 1, codes, values);
}

// A unit quad at the origin corner o spanned by u and v.
inline KtPrim *quad(P3 o, P3 u, P3 v) {
  const P3 b{o[0] + u[0], o[1] + u[1], o[2] + u[2]}, c{b[0] + v[0], b[1] + v[1], b[2] + v[2]},
      d{o[0] + v[0], o[1] + v[1], o[2] + v[2]};
  return mesh_of({o, b, c, d}, {{0, 1, 2, 3}});
}

// The six faces of the unit box, facing inwards.
inline std::vector<KtPrim *> box() {
  return {quad({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), quad({0, 0, 1}, {1, 0, 0}, {0, 1, 0}),
          quad({0, 0, 0}, {1, 0, 0}, {0, 0, 1}), quad({0, 1, 0}, {0, 0, 1}, {1, 0, 0}),
          quad({0, 0, 0}, {0, 0, 1}, {0, 1, 0}), quad({1, 0, 0}, {0, 1, 0}, {0, 0, 1})};
}

inline _pref *ring_of(const std::vector<KtPrim *> &prims) {
  _pref *list = nullptr;
  for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  return list;
}

inline std::vector<KtPrim *> members(_pref *list) {
  std::vector<KtPrim *> out;
  if (!list) return out;
  _pref *n = list;
  do {
    n = n->next;
    out.push_back(static_cast<KtPrim *>(n->datum));
  } while (n != list);
  return out;
}

inline std::vector<rp::Entity *> entities() {
  std::vector<rp::Entity *> out;
  for (rp::Entity *e = rp::entity_list(); e; e = e->next) out.push_back(e);
  return out;
}

}  // namespace rpscene

#endif
