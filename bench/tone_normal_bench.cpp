// The perturbed normal of a solid texture, KiCalculateNormal3D with a cheap height
// function, against the same three evaluations and cross product written inline; and
// tone and clamp of a million colours through a one-shader tone list, against a plain
// clamp loop over the same colours. Same binary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/si_core.h"
#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "si_internal.h"

namespace {

// There are no parameters to evaluate, so this entry just reports success.
KtStatus uniforms(void *) { return 0; }
// A tone that halves the colour.
KtStatus halve(KtShaderProto *, void *globals, void *) {
  // Co is both input and output: the tone reads the colour there and overwrites it in place.
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{0.5f * g->Co.r, 0.5f * g->Co.g, 0.5f * g->Co.b};
  return 0;
}

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    KtHistory *names = KiHistoryCreate();
    auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
    // The name given here is the one KiShaderCreate asks for below, so the two strings must agree.
    KiHistoryElementInitialise(r, KI_SHADER_CLASS_TONE, KsStringNew("halve"), 0x07000000u);
    KiHistoryAddElement(names, r);
    KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_TONE, names, nullptr, nullptr, nullptr);
    _data u = ki::data_func(uniforms), f = ki::data_func(halve);
    // Statuses are or-ed together, so a non-zero result from any step reaches the commit.
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
    // Preview and full quality share one function, so the tone does the same work in either.
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
    KiShaderPrototypeCommit(s);
    tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "halve");
    list = KiShaderReferenceCreate(tone);
    SiContext *c = ks_si_context();
    // Must come before the next line, which writes through the pointer N. The vector written has a
    // length of about 0.99998, near enough to a unit normal.
    ks_si_globals_own_storage(c->globals);
    *c->globals->N = KtVector{0.3f, 0.4f, 0.866f};
    c->per_pixel_direction = 0;
    c->rays.du[0] = 0.05;
    colours.resize(1000000);
    for (size_t i = 0; i < colours.size(); ++i) {
      // v runs from 0 to 2.997 and repeats every 1000 colours. At i = 999 the colour is (2.997,
      // -1.497, 1.4985), which halves to about (1.4985, -0.7485, 0.749), so the clamp meets values
      // above 1, below 0 and in range.
      const auto v = static_cast<KtFloat>(i % 1000) * 0.003f;
      colours[i] = KtColour{v, 1.5f - v, v * 0.5f};
    }
  }
  KtShader *tone = nullptr;
  KtShaderReference list = nullptr;
  std::vector<KtColour> colours;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Cheap on purpose, so that the time is mostly that of the work around it. Its slope at the
// starting point (0.25, 0.5, 0.75) is (0.1, 0.0375, 0.025).
KtFloat height(const KtPoint *p, void *) { return 0.1f * p->x + 0.05f * p->y * p->z; }

void BM_CalculateNormal3D(benchmark::State &state) {
  // Called for its effect: it starts the library and sets N.
  fixture();
  KtPoint p{0.25f, 0.5f, 0.75f};
  KtVector out{};
  for (auto _ : state) {
    KiCalculateNormal3D(&out, &p, height, nullptr);
    benchmark::DoNotOptimize(out);
    // Moves the point on each pass so that the result cannot be carried over from the last one.
    p.x += 1e-6f;
  }
}
BENCHMARK(BM_CalculateNormal3D);

// The same: tangents of N, three heights, two differences and a cross product.
void BM_InlineNormal3D(benchmark::State &state) {
  Fixture &f = fixture();
  (void)f;
  const KtVector n = *ks_si_context()->globals->N;
  KtPoint p{0.25f, 0.5f, 0.75f};
  KtVector out{};
  for (auto _ : state) {
    const double h = 0.001, k = 1 / h;
    // (-y, x, 0) is perpendicular to N, and b is N x a. With N = (0.3, 0.4, 0.866), a is (-0.4,
    // 0.3, 0), of length 0.5. An N along z would make a zero and the division by its length
    // invalid.
    double a[3] = {-n.y, n.x, 0};
    double b[3] = {n.y * a[2] - n.z * a[1], n.z * a[0] - n.x * a[2], n.x * a[1] - n.y * a[0]};
    // Scales both tangents to length h: here la is 0.001 / 0.5 = 0.002, which turns a into
    // (-0.0008, 0.0006, 0).
    const double la = h / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = h / std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    for (int i = 0; i < 3; ++i) a[i] *= la, b[i] *= lb;
    const KtPoint pa{static_cast<KtFloat>(p.x + a[0]), static_cast<KtFloat>(p.y + a[1]), static_cast<KtFloat>(p.z + a[2])};
    const KtPoint pb{static_cast<KtFloat>(p.x + b[0]), static_cast<KtFloat>(p.y + b[1]), static_cast<KtFloat>(p.z + b[2])};
    const double f0 = height(&p, nullptr), fa = height(&pa, nullptr) - f0, fb = height(&pb, nullptr) - f0;
    // Dividing by h gives a unit tangent tilted along N by the slope. At the first point fa is
    // about -0.0000575, so u is (-0.8, 0.6, 0) - 0.0575 N.
    const double u[3] = {k * (a[0] + fa * n.x), k * (a[1] + fa * n.y), k * (a[2] + fa * n.z)};
    const double v[3] = {k * (b[0] + fb * n.x), k * (b[1] + fb * n.y), k * (b[2] + fb * n.z)};
    // For a flat height a x b points along N, so this order of the factors keeps the result on N's
    // side.
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = 1 / std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    out = KtVector{static_cast<KtFloat>(c[0] * l), static_cast<KtFloat>(c[1] * l), static_cast<KtFloat>(c[2] * l)};
    benchmark::DoNotOptimize(out);
    p.x += 1e-6f;
  }
}
BENCHMARK(BM_InlineNormal3D);

void BM_ToneAndClampAMillionColours(benchmark::State &state) {
  Fixture &f = fixture();
  KiToneListSet(f.list);
  KtShaderGlobals *g = ks_si_context()->globals;
  for (auto _ : state) {
    for (KtColour &c : f.colours) {
      // KiToneShade takes no arguments: the colour travels through Co, so it is copied in before
      // the call and back out after it.
      g->Co = c;
      KiToneShade();
      c = g->Co;
    }
    benchmark::ClobberMemory();
  }
  // Clears the list so that the tone does not stay set for whatever runs next.
  KiToneListSet(nullptr);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.colours.size()));
}
BENCHMARK(BM_ToneAndClampAMillionColours)->Unit(benchmark::kMillisecond);

inline KtFloat clamp01(KtFloat v) { return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); }

void BM_PlainClampAMillionColours(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    // Uses the same factor as halve(), so the gap between the two times is the price of going
    // through the tone list.
    for (KtColour &c : f.colours) c = KtColour{clamp01(0.5f * c.r), clamp01(0.5f * c.g), clamp01(0.5f * c.b)};
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.colours.size()));
}
BENCHMARK(BM_PlainClampAMillionColours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
