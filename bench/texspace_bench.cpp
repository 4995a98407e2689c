// Texture spaces and wrapped images: full shadings of "wrapped image" on a
// 1024-square texture against KiTextureSampleArea alone on the same footprints (the
// cost of placing the picture through its 2D texture space); "auto axis" and
// "cylindrical" against their formulas written inline, in the same binary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_image.h"
#include "ki_texture.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kixform.h"
#include "si_internal.h"

namespace {

// Each shader is timed against a cheaper equivalent over the same batch of pseudo-random inputs,
// which Scene prepares once from a fixed seed. Inputs and results travel through the shared shader
// globals: a loop writes the position there, calls the shader's entry directly and adds up what it
// left. Scene also installs an antialiasing context whose footprint call-back returns a
// constant-size rectangle, so filter size does not vary between samples. Each benchmark calls
// scene() before prepared(), because the kernel must be running when the globals are fetched.
constexpr int kSide = 1024;
constexpr int kBatch = 1 << 14;
constexpr KtFloat kHalf = 2.0f / kSide;  // a footprint of 4 x 4 texels

// The call-back hands out a pointer to this, so it must outlive the call; being per thread, it is
// not shared between threads. The next call on the same thread overwrites it.
thread_local KtSTRect t_rect;
KtStatus fixed_footprint(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  // Centred on the current s and t: s = 0.5 gives 0.498046875 to 0.501953125.
  t_rect = KtSTRect{g->s - kHalf, g->s + kHalf, g->t - kHalf, g->t + kHalf};
  *count = 1;
  *rectangles = &t_rect;
  return 0;
}

struct Scene {
  KtImage *image = nullptr;
  KtShader *wrapped = nullptr, *auto_axis = nullptr, *cylindrical = nullptr;
  KtShaderExecuteFunc wrapped_full = nullptr, auto_axis_shade = nullptr, cylindrical_shade = nullptr;
  KtTexture *texture = nullptr;
  std::vector<float> st;
  std::vector<KtPoint> points;
  std::vector<KtVector> normals;
  KtAAContext *ctx = nullptr;

  // Fetches the entry as a plain function pointer, so the loops pay for the shader and not for
  // KiShaderExecute. Scene calls it after the shader has been reset.
  static KtShaderExecuteFunc full_of(KtShader *s) {
    _data f = ki::data_none();
    KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &f);
    return reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
  }
  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiSystemStart();
    image = KiImageCreate();
    image->width = image->height = kSide;
    image->depth = 24;
    KiImageAllocateData(image);
    std::uint32_t x = 12345;
    auto *p = static_cast<KtNat8 *>(image->data);
    // Noise in all 1024 x 1024 x 3 bytes. Unsigned arithmetic wraps by definition, so the picture
    // is the same in every run; the top byte of the state is used.
    for (int i = 0; i < kSide * kSide * 3; ++i) {
      x = x * 1664525u + 1013904223u;
      p[i] = static_cast<KtNat8>(x >> 24);
    }
    for (int i = 0; i < kBatch; ++i) {
      x = x * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly, and dividing by 2^24 gives 0 up to but not
      // including 1. Coordinates so run from 0.1 to about 0.9, and a footprint reaching 0.002 to
      // each side stays inside the picture.
      st.push_back(0.1f + 0.8f * static_cast<float>(x >> 8) / 16777216.0f);
      x = x * 1664525u + 1013904223u;
      st.push_back(0.1f + 0.8f * static_cast<float>(x >> 8) / 16777216.0f);
      points.push_back(KtPoint{st[2 * i] - 0.5f, st[2 * i + 1] - 0.5f, 0.3f * static_cast<float>(i % 7)});
      // The fixed z of 0.25 against x and y of up to 0.4 in size makes all three axes win: z when
      // s and t both lie between 0.25 and 0.75, about 39% of the samples, x or y otherwise.
      normals.push_back(KtVector{st[2 * i + 1] - 0.5f, 0.5f - st[2 * i], 0.25f});
    }
    wrapped = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
    const _data v = ki::data_ptr(image);
    KiShaderSetArg(wrapped, "image", &v);
    KiShaderReset(wrapped);
    wrapped_full = full_of(wrapped);
    _data t = ki::data_none();
    // Read after the reset. The anchor then samples the very texture the shader holds.
    KsShaderGetUniformDataById(wrapped, 0, &t);
    texture = static_cast<KtTexture *>(t.value.ptr);
    auto_axis = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "auto axis");
    KiShaderReset(auto_axis);
    auto_axis_shade = full_of(auto_axis);
    cylindrical = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "cylindrical");
    KiShaderReset(cylindrical);
    cylindrical_shade = full_of(cylindrical);
    ctx = KiAAContextCreate();
    ctx->find_decomposed_st_area = fixed_footprint;
    KtAAState *s = ks_si_context()->aa_state;
    // Replaces the context in the eye slot and makes that slot current, so that footprint queries
    // reach fixed_footprint.
    s->contexts[KI_AA_INDEX_EYE] = ctx;
    s->current_index = KI_AA_INDEX_EYE;
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// The derivative pointers must have storage behind them before the loops write through them.
KtShaderGlobals *prepared() {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
  return g;
}

void BM_WrappedImageFull(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = prepared();
  KtShaderProto *proto = KiShaderGetShaderPrototype(sc.wrapped);
  void *data = KiShaderGetData(sc.wrapped);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      // Everything is set anew for each sample, so that no shading starts from coordinates or
      // derivatives changed by the one before.
      g->s = sc.st[2 * i], g->t = sc.st[2 * i + 1], g->ds = g->dt = 1.0f;
      *g->dPds = KtVector{1, 0, 0};
      *g->dPdt = KtVector{0, 1, 0};
      sc.wrapped_full(proto, g, data);
      sum += g->Co.g;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WrappedImageFull);

void BM_SampleAreaAlone(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = prepared();
  float colour[3];
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = sc.st[2 * i], g->t = sc.st[2 * i + 1], g->ds = g->dt = 1.0f;
      KiTextureSampleArea(colour, 3, sc.texture);
      // Sums the green channel, as the shader loop does, to keep the work around the call alike.
      sum += colour[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SampleAreaAlone);

// The flag is resolved at compile time, so both versions share the loop, the set-up and the sum,
// with no run-time test between them.
template <bool Shader> void auto_axis(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = prepared();
  KtShaderProto *proto = KiShaderGetShaderPrototype(sc.auto_axis);
  void *data = KiShaderGetData(sc.auto_axis);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->Pw = &sc.points[i];
      g->N = &sc.normals[i];
      if constexpr (Shader) {
        sc.auto_axis_shade(proto, g, data);
      } else {
        const KtVector n = sc.normals[i];
        const KtPoint q = sc.points[i];
        const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        // The largest normal component picks the plane. The comparisons are strict, so a tie of x
        // and y falls through to y, and a tie of all three to z. Normal (-0.3, 0.1, 0.25) at point
        // (-0.1, -0.3, 0.6) picks x and gives s = 0.3, t = -0.6.
        if (ax > ay && ax > az) g->s = n.x < 0 ? -q.y : q.y, g->t = -q.z;
        else if (ay > az) g->s = n.y < 0 ? q.x : -q.x, g->t = -q.z;
        else g->s = q.x, g->t = n.z < 0 ? q.y : -q.y;
        g->ds = g->dt = 1;
      }
      sum += g->s + g->t;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_AutoAxisShader(benchmark::State &state) { auto_axis<true>(state); }
void BM_AutoAxisInline(benchmark::State &state) { auto_axis<false>(state); }
BENCHMARK(BM_AutoAxisShader);
BENCHMARK(BM_AutoAxisInline);

template <bool Shader> void cylindrical(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = prepared();
  KtShaderProto *proto = KiShaderGetShaderPrototype(sc.cylindrical);
  void *data = KiShaderGetData(sc.cylindrical);
  constexpr float kTwoPi = 6.2831855f;
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->P = &sc.points[i];
      if constexpr (Shader) {
        sc.cylindrical_shade(proto, g, data);
      } else {
        // Axis z through the origin, reference direction x, one turn per unit of s.
        const KtPoint p = sc.points[i];
        // The radius is held at 0.001 or more, so a point on the axis does not divide by zero.
        const float rho = std::sqrt(p.x * p.x + p.y * p.y), m = rho < 0.001f ? 0.001f : rho;
        // Rounding can push c past 1 or -1, where acos gives NaN; the ends are therefore answered
        // without it.
        const float c = p.x / m, theta = c >= 1 ? 0.001f : c <= -1 ? 3.1415927f : std::acos(c);
        // acos covers half a turn and the sign of y picks the half: (0, 0.3) gives s = 0.25, (0,
        // -0.3) gives 0.75. With y = 0 the second form applies, so (0.3, 0) gives about 0.9998 and
        // not 0.
        g->s = (p.y > 0 ? theta : kTwoPi - theta) / kTwoPi;
        g->t = -p.z;
        *g->dPds = rho < 0.001f ? KtVector{0, 1, 0} : KtVector{-p.y / m, p.x / m, 0};
        *g->dPdt = KtVector{0, 0, -1};
        // One unit of s is a whole turn, so ds is the circumference, about 1.885 at radius 0.3.
        g->ds = kTwoPi * m, g->dt = 1;
      }
      sum += g->s + g->t;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_CylindricalShader(benchmark::State &state) { cylindrical<true>(state); }
void BM_CylindricalInline(benchmark::State &state) { cylindrical<false>(state); }
BENCHMARK(BM_CylindricalShader);
BENCHMARK(BM_CylindricalInline);

}  // namespace

BENCHMARK_MAIN();
