// The default pipeline over a million samples of a plastic-like material (a plain
// colour and a test reflectance: a diffuse term and a sharp highlight of one fixed
// light), on the calling thread and on 2, 4 and 8 worker threads that copy the
// module contexts as a farm's workers do, against a hand-written loop that computes
// the same colour from the same vertices.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_threads.h"
#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

// Two roads to one colour are timed over the same samples: KiVertexShade, driven by shade_share,
// and a direct call of plastic(), driven by loop_share. Both take sample i from vertex i %
// kVertices of the single Scene, which installs the modules, defines the shaders and builds the
// vertex blocks on first use, before timing starts. On the shading road the colour passes between
// shaders through Co in the shader globals, and shade_share reads it back after each vertex.
// BM_SameColour reports how far the two sums differ, which shows whether the timings compare equal
// work.
constexpr KtNat32 kSamples = 1000000;
constexpr KtNat32 kVertices = 1024;
constexpr KtColour kColour{0.8f, 0.3f, 0.2f};
constexpr KtFloat kDiffuse = 0.7f, kSpecular = 0.3f;
constexpr KtVector kLight{0.57735027f, 0.57735027f, 0.57735027f};
constexpr KtVector kIncident{0, 0, -1};

inline KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KtFloat positive(KtFloat x) { return x > 0.0f ? x : 0.0f; }

// The colour of the material at a normal: both sides compute exactly this.
inline KtColour plastic(const KtColour &base, const KtVector &n) {
  // For the normal +z, d is 0.577 and the highlight is 0.888 to the 16th power, about 0.150. With
  // kColour the red is then 0.8 * 0.7 * 0.577 + 0.3 * 0.150, about 0.368. Normals are used as
  // given, so they must have unit length.
  const KtFloat d = positive(dot(n, kLight));
  KtVector h{kLight.x - kIncident.x, kLight.y - kIncident.y, kLight.z - kIncident.z};
  const KtFloat l = 1.0f / std::sqrt(dot(h, h));
  h = KtVector{h.x * l, h.y * l, h.z * l};
  KtFloat s = positive(dot(n, h));
  s *= s;
  s *= s;
  s *= s;
  s *= s;  // the 16th power
  const KtFloat k = kDiffuse * d;
  return KtColour{base.r * k + kSpecular * s, base.g * k + kSpecular * s, base.b * k + kSpecular * s};
}

KtStatus plain(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // Slot 0 is the "colour" parameter that define() adds, the only one this shader has; its default
  // is kColour.
  g->Co = static_cast<const KtShaderData *>(data)->args[0].value.colour;
  return 0;
}
KtStatus plastic_reflectance(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // Co is both input and output: the base colour must already be there when this runs, and it is
  // replaced by the lit colour.
  g->Co = plastic(g->Co, *g->N);
  return 0;
}
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }
KtStatus uniforms(void *) { return 0; }

void define(KtNat32 class_id, const char *name, KtFunc shade, bool colour_argument) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtCollection *params = nullptr;
  if (colour_argument) {
    params = KiCollectionCreate("bench parameters");
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = kColour;
    KtParamDef *d = nullptr;
    KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_COLOUR, 0, "colour", &c, 0x07000000u, 1, &d);
    KiCollectionAddElement(params, d);
  }
  // The entry calls below name no prototype, so they belong between this creation and the commit.
  // The statuses are OR-ed together, so a failure in any of them reaches KiShaderPrototypeCommit
  // as a nonzero value.
  KtStatus s = KiShaderPrototypeCreate(class_id, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms), f = ki::data_func(shade);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  KiShaderPrototypeCommit(s);
}

// A quad with the plastic material and kVertices vertices of its layout whose normals
// sweep a cone round +z.
struct Scene {
  KtPrim *prim = nullptr;
  KtPolygon *poly = nullptr;
  std::vector<std::vector<char>> vertices;
  KtInt32 normal = -1;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    define(KI_SHADER_CLASS_COLOUR, "plain", ki::as_func(plain), true);
    define(KI_SHADER_CLASS_REFLECTANCE, "matte", ki::as_func(nothing), false);
    define(KI_SHADER_CLASS_REFLECTANCE, "plastic", ki::as_func(plastic_reflectance), false);
    define(KI_SHADER_CLASS_TRANSPARENCY, "none", ki::as_func(nothing), false);
    define(KI_SHADER_CLASS_DISPLACEMENT, "none", ki::as_func(nothing), false);
    KtMaterial *m = KiMaterialCreate();
    // Only the reflectance is chosen here; the colour, transparency and displacement shaders stay
    // as KiMaterialCreate leaves them.
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "plastic");
    static const float world[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    static const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    static const float st[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
    // Runs parallel to codes: entry k holds the data for property k, for four corners, so 12, 12
    // and 8 floats.
    const _data values[3] = {ki::data_ptr(world), ki::data_ptr(normals), ki::data_ptr(st)};
    prim = KiPrimitiveCreatePolygon(4, 3, codes, values);
    KiPrimitiveSetTag(prim, KiPrimitiveTagGenerate());
    KiPrimitiveSetMaterial(prim, m);
    KiMaterialDestroy(m);
    _data v = ki::data_none();
    KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v);
    // The property gives a pointer to an array of polygon pointers; the quad's first polygon is
    // the one shaded. The vertices below are reached the same way.
    poly = *static_cast<KtPolygon **>(v.value.ptr);
    KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_VERTS, &v);
    const char *first = *static_cast<char **>(v.value.ptr);
    const KtNat32 size = KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX);
    // Offsets are in bytes and come from the primitive's own contents, since the layout of a
    // vertex depends on the properties it was created with.
    normal = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL);
    const KtInt32 at = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
    for (KtNat32 i = 0; i < kVertices; ++i) {
      // Starting from a copy of the first corner gives the block the full vertex layout; only the
      // normal and the position are then overwritten, so the texture coordinates are the same in
      // all the blocks.
      std::vector<char> block(first, first + size);
      // The direction makes one full turn over the 1024 vertices while the tilt cycles through
      // seven steps, up to 0.51 radians. Vertex 256 has a quarter turn and tilt 0.343, so its
      // normal is about (0, 0.336, 0.942), already of unit length.
      const float a = 6.2831853f * static_cast<float>(i) / kVertices, tilt = 0.6f * static_cast<float>(i % 7) / 7;
      KtVector n{std::sin(tilt) * std::cos(a), std::sin(tilt) * std::sin(a), std::cos(tilt)};
      std::memcpy(block.data() + normal, &n, sizeof n);
      // The integer division picks the row of a 32 by 32 grid: vertex 256 lies at (0, 0.25, 0).
      // Changing kVertices changes the number of rows.
      const KtPoint p{static_cast<float>(i % 32) / 32, static_cast<float>(i / 32) / 32, 0};
      std::memcpy(block.data() + at, &p, sizeof p);
      vertices.push_back(std::move(block));
    }
    KiShadingInitialiseImage(2);
  }

  const KtVector &normal_of(KtNat32 i) const {
    return *reinterpret_cast<const KtVector *>(vertices[i % kVertices].data() + normal);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// One thread's share of the samples through the shading road.
float shade_share(const Scene &s, KtNat32 from, KtNat32 to) {
  // Done per share and not once in Scene, because a share may run on a worker with its own copy of
  // the contexts, where these globals have to be set too.
  KiShaderGetGlobals()->unitI = kIncident;
  KiShadingInitialisePolygon(s.prim, s.poly);
  KtShaderGlobals *g = KiShaderGetGlobals();
  float sum = 0;
  for (KtNat32 i = from; i < to; ++i) {
    // The cast only suits the signature. The threads share these blocks, and the code here writes
    // them only while Scene is being built.
    KiVertexShade(s.prim, reinterpret_cast<KtVert *>(const_cast<char *>(s.vertices[i % kVertices].data())));
    sum += g->Co.r + g->Co.g + g->Co.b;
  }
  return sum;
}

float loop_share(const Scene &s, KtNat32 from, KtNat32 to) {
  float sum = 0;
  for (KtNat32 i = from; i < to; ++i) {
    const KtColour c = plastic(kColour, s.normal_of(i));
    sum += c.r + c.g + c.b;
  }
  return sum;
}

void BM_DefaultPipeline(benchmark::State &state) {
  const Scene &s = scene();
  const auto threads = static_cast<KtNat32>(state.range(0));
  for (auto _ : state) {
    const float sum =
        kibench::shade_on_threads(threads, kSamples, [&s](KtNat32 from, KtNat32 to) { return shade_share(s, from, to); });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
// Real time is needed because the work runs on other threads, which the calling thread's CPU time
// would not show.
BENCHMARK(BM_DefaultPipeline)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HandWrittenLoop(benchmark::State &state) {
  const Scene &s = scene();
  const auto threads = static_cast<KtNat32>(state.range(0));
  for (auto _ : state) {
    float sum = 0;
    if (threads == 1) {
      sum = loop_share(s, 0, kSamples);
    } else {
      // Each thread writes only its own slot, once, at the end of its share, so no lock is needed;
      // the slots are added up after the joins.
      std::vector<float> sums(threads);
      std::vector<std::thread> running;
      for (KtNat32 t = 0; t < threads; ++t)
        running.emplace_back([&, t] { sums[t] = loop_share(s, kSamples / threads * t, kSamples / threads * (t + 1)); });
      for (std::thread &t : running) t.join();
      for (float x : sums) sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK(BM_HandWrittenLoop)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both compute one colour per sample: the road's first samples are the loop's.
void BM_SameColour(benchmark::State &state) {
  const Scene &s = scene();
  float road = 0, loop = 0;
  for (auto _ : state) {
    road = shade_share(s, 0, 64);
    loop = loop_share(s, 0, 64);
  }
  // Both sides add the same terms in the same order, so rounding cannot separate them: equal
  // colours give exactly 0.
  state.counters["difference"] = std::fabs(road - loop);
}
BENCHMARK(BM_SameColour)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
