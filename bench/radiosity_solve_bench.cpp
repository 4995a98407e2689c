// The shadow rays of radiosity form factors (segment queries from a receiving point to
// a sample point of a shooting patch, through the shading core's point-to-point hard
// shadow into the ray-trace core) against Embree 3's rtcOccluded1 on the same
// segments and triangles, as a ratio of their times; beside it the time a closed
// room with a point light takes to reach 50 % done at quality 2, 5 and 9.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_median" lines.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <random>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_spheres.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "ki_shadow.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiradios.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr double kExtent = 50.0;
constexpr int kRays = 4096;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

struct Segment {
  KtPoint from;
  KtVector direction;
  KtFloat length;
};

struct System {
  kibench::Spheres scene;
  std::vector<Segment> segments;
  System() {
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    for (KtModuleEntry e : {KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry, KiEntryTransforms,
                            KiEntryPolygons, KiEntryGeometryOperators, KiEntryShader, KiEntryInterfaces,
                            KiEntrySuperLiteShaders, KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRadiosity})
      KiInstallModule(e);
    KiSystemStart();
    kibench::make_spheres(scene, 100000, kExtent);
    kibench::build_embree(scene);
    // Segments between points of two walls of the cube round the spheres, as rays
    // between a receiving vertex and a patch sample.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(float(-kExtent), float(kExtent));
    const float wall = float(1.5 * kExtent);
    for (int i = 0; i < kRays; ++i) {
      const KtPoint a{across(random), across(random), -wall}, b{across(random), across(random), wall};
      KtVector d{b.x - a.x, b.y - a.y, b.z - a.z};
      const KtFloat l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      d = KtVector{d.x / l, d.y / l, d.z / l};
      segments.push_back({a, d, l});
    }
  }
};

System &sys() {
  static System s;
  return s;
}

void BM_FormFactorShadowRays(benchmark::State &state) {
  System &s = sys();
  const bool embree = state.range(0) != 0;
  KiPrimitiveListSet(s.scene.list);
  KiLightShadingInitialise(7, nullptr);
  int blocked = 0;
  for (auto _ : state) {
    for (const Segment &g : s.segments) {
      if (embree) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay ray{};
        ray.org_x = g.from.x, ray.org_y = g.from.y, ray.org_z = g.from.z;
        ray.dir_x = g.direction.x, ray.dir_y = g.direction.y, ray.dir_z = g.direction.z;
        ray.tnear = 0.001f;
        ray.tfar = g.length - 0.001f;
        ray.mask = ~0u;
        rtcOccluded1(s.scene.embree, &context, &ray);
        blocked += ray.tfar < 0;
      } else {
        KtFloat t = 0;
        KiLightPointToPointHardShadow(nullptr, &g.from, &g.direction, 0.001f, g.length - 0.001f, &t);
        blocked += t <= 0;
      }
    }
  }
  benchmark::DoNotOptimize(blocked);
  state.counters["blocked"] = double(blocked) / double(state.iterations() * s.segments.size());
  state.SetItemsProcessed(state.iterations() * s.segments.size());
  KiLightShadingTerminate();
  KiRayTraceTerminate();
}
BENCHMARK(BM_FormFactorShadowRays)->ArgName("embree")->Arg(0)->Arg(1)->MinWarmUpTime(0.5);

// A unit quad at o spanned by u and v (counter-clockwise about its normal).
KtPrim *quad(KtPoint o, KtVector u, KtVector v) {
  const float pts[12] = {o.x, o.y, o.z, o.x + u.x, o.y + u.y, o.z + u.z, o.x + u.x + v.x, o.y + u.y + v.y,
                         o.z + u.z + v.z, o.x + v.x, o.y + v.y, o.z + v.z};
  KtNat32 counts[1] = {4}, indices[4] = {0, 1, 2, 3};
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(pts);
  return KiPrimitiveCreateMesh(1, nullptr, counts, indices, 1, &code, &value);
}

// The closed unit room looking in, a table in it, a point light under the ceiling:
// reset, mesh and converge to 50 % at the quality.
void BM_TimeToHalfDone(benchmark::State &state) {
  sys();
  std::vector<KtPrim *> prims = {quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), quad({0, 0, 1}, {0, 1, 0}, {1, 0, 0}),
                                 quad({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), quad({0, 1, 0}, {1, 0, 0}, {0, 0, 1}),
                                 quad({0, 0, 0}, {0, 1, 0}, {0, 0, 1}), quad({1, 0, 0}, {0, 0, 1}, {0, 1, 0}),
                                 quad({0.3f, 0.3f, 0.4f}, {0.4f, 0, 0}, {0, 0.4f, 0})};
  KiPrimitiveSetSidedness(prims.back(), 1);
  KtMaterial *matte = KiMaterialCreate();
  KiMaterialSetShaderByPrototype(matte, KI_SHADER_CLASS_REFLECTANCE, "matte");
  const _data half = ki::data_float(0.5f);
  KiShaderSetArg(KiMaterialGetShader(matte, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &half);
  for (KtPrim *p : prims) KiPrimitiveSetMaterial(p, matte);
  _pref *list = KiPrimitiveListCreate(KtNat32(prims.size()), prims.data());
  KiPrimitiveListSet(list);
  KtShader *lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  _data at = ki::data_none();
  at.type = KI_TYPE_POINT;
  at.value.point = KtPoint{0.5f, 0.5f, 0.9f};
  KiShaderSetArg(lamp, "location", &at);
  KtShaderReference lights = KiShaderReferenceCreate(lamp);
  KiLightListSet(lights);
  float percent = 0;
  for (auto _ : state) {
    KiExecute(KI_PROCESS_RADIOS_RESET);
    _data q = ki::data_nat32(KtNat32(state.range(0))), target = ki::data_float(50.0f);
    KiControlSet(KI_CONTROL_RAD_QUALITY, &q);
    KiControlSet(KI_CONTROL_RADIOS_CONVERGENCE, &target);
    KiExecute(KI_PROCESS_RADIOS_MESH);
    KiExecute(KI_PROCESS_RADIOS_CONVERGE);
    _data done = ki::data_none();
    KiControlGet(KI_CONTROL_RADIOS_PERCENT_DONE, &done);
    percent = done.value.flt;
  }
  state.counters["percent"] = percent;
  KiExecute(KI_PROCESS_RADIOS_RESET);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 0);
  KiShaderDestroy(lamp);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  KiMaterialDestroy(matte);
}
BENCHMARK(BM_TimeToHalfDone)->ArgName("quality")->Arg(2)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
