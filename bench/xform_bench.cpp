// Applying transforms: 1e7 points and normals, in single and double precision,
// through the identity, a translation, a rotation, a general affine map and a list
// of three members, against loops written inline in this file: a copy (what the
// identity should cost) and a 3x4 row-vector multiply from the same matrix (what
// the affine path should cost), the normal's with the renormalising square root.
//
// Every benchmark iteration maps the whole array of 1e7 records, one call per record.
// Run with --benchmark_repetitions=7 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kimemman.h"
#include "kisystem.h"
#include "kixform.h"

namespace {

// The length of all the input and output arrays in Setup, and the number of records mapped per
// iteration.
constexpr size_t kCount = 10000000;

// The five transforms and the arrays that all benchmarks share. Inputs are filled once and only
// read afterwards; outputs are overwritten by each benchmark in turn, so none may rely on what
// another left there.
struct Setup {
  KtTransform identity, translation, rotation, affine, list;
  std::vector<KtPoint> points, point_out;
  std::vector<KtVector> normals, normal_out;
  std::vector<KtDoublePoint> dpoints, dpoint_out;
  std::vector<KtDoubleVector> dnormals, dnormal_out;

  // Modules are installed before the system starts, and transforms are created only after that.
  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
    // The axis is not of unit length: sqrt(1 + 4 + 4) = 3.
    KtDoubleVector shift{1, 2, 3}, axis{1, 2, 2};
    identity = KiTransformCreate();
    translation = KiTransformCreate();
    KiTransformTranslate(translation, &shift);
    rotation = KiTransformCreate();
    KiTransformRotateAxis(rotation, nullptr, &axis, 37);
    affine = KiTransformCreate();
    // Unequal scales, a rotation, a skew and a shift together leave no simpler form than a full
    // affine matrix, the case the inline multiplies are measured against.
    KiTransformScale(affine, 1.5, 0.5, 2);
    KiTransformRotateAxis(affine, nullptr, &axis, 37);
    KtDoubleVector a{0, 1, 0}, b{1, 0, 0};
    KiTransformSkew(affine, &a, &b, 20);
    KiTransformTranslate(affine, &shift);
    // A list: linear, linear motion, linear.
    list = KiTransformCreate();
    KiTransformRotateAxis(list, nullptr, &axis, 37);
    KtDoubleVector velocity{0.5, 0, 0};
    // The motion between the two linear parts is what keeps this transform a list of three
    // members. Its own handle is destroyed once it has been concatenated.
    KtTransform motion = KiTransformCreateLinearMotion(&velocity);
    KiTransformConcatenate(list, motion);
    KiTransformDestroy(motion);
    KiTransformScale(list, 1.5, 0.5, 2);
    // The motion depends on time, so the time is set before the update. The benchmarks never
    // change it, and every iteration therefore maps through the same state.
    KiTimeSet(1.0);
    KiTransformUpdate(list);

    // A fixed seed gives the same points on each run of one build, so times from separate runs can
    // be compared.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-100, 100);
    points.resize(kCount);
    normals.resize(kCount);
    dpoints.resize(kCount);
    dnormals.resize(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      points[i] = {u(rng), u(rng), u(rng)};
      // Each normal is its point divided by the point's length, so the inputs are unit vectors:
      // (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
      const float l = std::sqrt(points[i].x * points[i].x + points[i].y * points[i].y + points[i].z * points[i].z);
      normals[i] = {points[i].x / l, points[i].y / l, points[i].z / l};
      // The double records are the float ones widened, so both precisions map the same values.
      dpoints[i] = {points[i].x, points[i].y, points[i].z};
      dnormals[i] = {normals[i].x, normals[i].y, normals[i].z};
    }
    // Sizing the outputs here also writes to them once, which keeps allocation and the first touch
    // of their pages out of the timed loops.
    point_out.resize(kCount);
    normal_out.resize(kCount);
    dpoint_out.resize(kCount);
    dnormal_out.resize(kCount);
  }

  // The order has to match kNames and the range 0 to 4 given at registration; any other number
  // yields the list.
  KtTransform pick(int which) const {
    switch (which) {
      case 0: return identity;
      case 1: return translation;
      case 2: return rotation;
      case 3: return affine;
      default: return list;
    }
  }
};

// Built on the first call, from inside a benchmark, and kept until the program ends. The arrays
// are never resized later, so the data() pointers taken by the benchmarks stay valid.
Setup &setup() {
  static Setup s;
  return s;
}

const char *kNames[] = {"identity", "translation", "rotation", "affine", "list3"};

// The machine may be shared: the least time of several repetitions is the one that
// tells the cost (run with --benchmark_repetitions=N).
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// One record counts as one item, so the reported rate is records per second, whatever the number
// of iterations. `which` indexes kNames and must be 0 to 4.
void finish(benchmark::State &state, int which) {
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetLabel(kNames[which]);
}

/* ---- the module's functions ------------------------------------------------------------- */

// Maps the whole array through the transform picked by the benchmark's argument,
// `apply(i, t)` doing record i, every iteration.
template <typename Apply>
void map_array(benchmark::State &state, Apply apply) {
  const int which = int(state.range(0));
  const KtTransform t = setup().pick(which);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) apply(i, t);
    // Makes the compiler treat the output as read after each pass; without it the stores of a pass
    // that the next one overwrites could be dropped, above all in the inline loops.
    benchmark::ClobberMemory();
  }
  finish(state, which);
}

void BM_KiTransformPoint(benchmark::State &state) {
  Setup &s = setup();
  const KtPoint *in = s.points.data();
  KtPoint *out = s.point_out.data();
  map_array(state, [in, out](size_t i, KtTransform t) { KiTransformPoint(&out[i], &in[i], t); });
}

// The call also takes the point the normal belongs to, so two input arrays are read per record,
// where BM_InlineNormal reads one.
void BM_KiTransformNormal(benchmark::State &state) {
  Setup &s = setup();
  const KtPoint *p = s.points.data();
  const KtVector *in = s.normals.data();
  KtVector *out = s.normal_out.data();
  map_array(state, [p, in, out](size_t i, KtTransform t) { KiTransformNormal(&out[i], &p[i], &in[i], t); });
}

void BM_KiTransformDoublePoint(benchmark::State &state) {
  Setup &s = setup();
  const KtDoublePoint *in = s.dpoints.data();
  KtDoublePoint *out = s.dpoint_out.data();
  map_array(state, [in, out](size_t i, KtTransform t) { KiTransformDoublePoint(&out[i], &in[i], t); });
}

void BM_KiTransformDoubleNormal(benchmark::State &state) {
  Setup &s = setup();
  const KtDoublePoint *p = s.dpoints.data();
  const KtDoubleVector *in = s.dnormals.data();
  KtDoubleVector *out = s.dnormal_out.data();
  map_array(state, [p, in, out](size_t i, KtTransform t) { KiTransformDoubleNormal(&out[i], &p[i], &in[i], t); });
}

// What every benchmark here is run with.
void common(benchmark::internal::Benchmark *b) {
  // The "min" statistic is worked out over repetitions, so it needs more than one to tell
  // anything. The warm-up runs before measuring starts.
  b->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1)->ComputeStatistics("min", least);
}

// Registers five runs, with arguments 0 to 4, which map_array() hands to pick() and finish().
BENCHMARK(BM_KiTransformPoint)->DenseRange(0, 4)->Apply(common);
BENCHMARK(BM_KiTransformNormal)->DenseRange(0, 4)->Apply(common);
BENCHMARK(BM_KiTransformDoublePoint)->DenseRange(0, 4)->Apply(common);
BENCHMARK(BM_KiTransformDoubleNormal)->DenseRange(0, 4)->Apply(common);

/* ---- written inline ------------------------------------------------------------------------ */

// The 3x4 part of the affine transform's matrix (and the 3x3 of its inverse, for normals).
struct Inline {
  // Rows 0 to 2 are the images of the axes and row 3 is the translation, as points multiply from
  // the left. The fourth column is dropped: an affine map needs no division by w.
  double m[4][3];
  // Has no translation row, because moving a surface does not turn its normal.
  double n[3][3];
  explicit Inline(KtTransform t) {
    KtMatrix full, inverse;
    KiTransformGetMatrix(t, full);
    // KiTransformInvert works in place, so it is given a copy; inverting the shared affine
    // transform would change what every later benchmark measures.
    KtTransform copy = KiTransformCopy(t);
    KiTransformInvert(copy);
    KiTransformGetMatrix(copy, inverse);
    KiTransformDestroy(copy);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = full[r][c];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) n[r][c] = inverse[r][c];
  }
};

// The floor for the identity case: the same arrays are read and written with no arithmetic, hence
// label 0.
void BM_InlineCopy(benchmark::State &state) {
  Setup &s = setup();
  const KtPoint *in = s.points.data();
  KtPoint *out = s.point_out.data();
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) out[i] = in[i];
    benchmark::ClobberMemory();
  }
  finish(state, 0);
}
BENCHMARK(BM_InlineCopy)->Apply(common);

void BM_InlineDoubleCopy(benchmark::State &state) {
  Setup &s = setup();
  const KtDoublePoint *in = s.dpoints.data();
  KtDoublePoint *out = s.dpoint_out.data();
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) out[i] = in[i];
    benchmark::ClobberMemory();
  }
  finish(state, 0);
}
BENCHMARK(BM_InlineDoubleCopy)->Apply(common);

void BM_InlinePoint(benchmark::State &state) {
  Setup &s = setup();
  // The matrix and its inverse are fetched before the loop starts the clock, so only the
  // multiplies are timed.
  const Inline a(s.affine);
  const KtPoint *in = s.points.data();
  KtPoint *out = s.point_out.data();
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      // The coordinates are widened first, so the sums are formed in double and rounded to float
      // once, on storing. The point (1, 0, 0) comes out as row 0 plus row 3 of the matrix.
      const double x = in[i].x, y = in[i].y, z = in[i].z;
      out[i].x = float(x * a.m[0][0] + y * a.m[1][0] + z * a.m[2][0] + a.m[3][0]);
      out[i].y = float(x * a.m[0][1] + y * a.m[1][1] + z * a.m[2][1] + a.m[3][1]);
      out[i].z = float(x * a.m[0][2] + y * a.m[1][2] + z * a.m[2][2] + a.m[3][2]);
    }
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}
BENCHMARK(BM_InlinePoint)->Apply(common);

// The same multiply kept to one point at a time (the compiler may not spread it over
// several points with vector instructions), as a call per point has to be.
#if defined(__clang__)
#define KI_SCALAR_FUNCTION
#define KI_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
// Here the setting belongs to the whole function, so it goes in front of the definition and the
// loop macro is empty.
#define KI_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define KI_SCALAR_LOOP
#endif
// The body must stay the same as that of BM_InlinePoint; only then is the difference between the
// two times the gain from vector instructions.
KI_SCALAR_FUNCTION void BM_InlinePointScalar(benchmark::State &state) {
  Setup &s = setup();
  const Inline a(s.affine);
  const KtPoint *in = s.points.data();
  KtPoint *out = s.point_out.data();
  for (auto _ : state) {
    KI_SCALAR_LOOP
    for (size_t i = 0; i < kCount; ++i) {
      const double x = in[i].x, y = in[i].y, z = in[i].z;
      out[i].x = float(x * a.m[0][0] + y * a.m[1][0] + z * a.m[2][0] + a.m[3][0]);
      out[i].y = float(x * a.m[0][1] + y * a.m[1][1] + z * a.m[2][1] + a.m[3][1]);
      out[i].z = float(x * a.m[0][2] + y * a.m[1][2] + z * a.m[2][2] + a.m[3][2]);
    }
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}
BENCHMARK(BM_InlinePointScalar)->Apply(common);

// No narrowing on storing, unlike the float version; the records are wider, so more memory passes
// through per point.
void BM_InlineDoublePoint(benchmark::State &state) {
  Setup &s = setup();
  const Inline a(s.affine);
  const KtDoublePoint *in = s.dpoints.data();
  KtDoublePoint *out = s.dpoint_out.data();
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      const double x = in[i].x, y = in[i].y, z = in[i].z;
      out[i].x = x * a.m[0][0] + y * a.m[1][0] + z * a.m[2][0] + a.m[3][0];
      out[i].y = x * a.m[0][1] + y * a.m[1][1] + z * a.m[2][1] + a.m[3][1];
      out[i].z = x * a.m[0][2] + y * a.m[1][2] + z * a.m[2][2] + a.m[3][2];
    }
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}
BENCHMARK(BM_InlineDoublePoint)->Apply(common);

// Normals go through the transposed inverse: the indices of n run the other way from those of m in
// the point loops. For a scale of (1.5, 0.5, 2) the inverse is (2/3, 2, 1/2), so (0.6, 0.8, 0)
// becomes (0.4, 1.6, 0), of length about 1.649, and is stored as about (0.243, 0.970, 0).
void BM_InlineNormal(benchmark::State &state) {
  Setup &s = setup();
  const Inline a(s.affine);
  const KtVector *in = s.normals.data();
  KtVector *out = s.normal_out.data();
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      const double x = in[i].x, y = in[i].y, z = in[i].z;
      double nx = a.n[0][0] * x + a.n[0][1] * y + a.n[0][2] * z;
      double ny = a.n[1][0] * x + a.n[1][1] * y + a.n[1][2] * z;
      double nz = a.n[2][0] * x + a.n[2][1] * y + a.n[2][2] * z;
      // Scale and skew change the length, so the result is divided by it to be a unit vector
      // again. This root and the divisions are the extra cost over a point.
      const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
      out[i] = {float(nx / l), float(ny / l), float(nz / l)};
    }
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}
BENCHMARK(BM_InlineNormal)->Apply(common);

// The same steps as BM_InlineNormal, with the result kept in double.
void BM_InlineDoubleNormal(benchmark::State &state) {
  Setup &s = setup();
  const Inline a(s.affine);
  const KtDoubleVector *in = s.dnormals.data();
  KtDoubleVector *out = s.dnormal_out.data();
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; ++i) {
      const double x = in[i].x, y = in[i].y, z = in[i].z;
      double nx = a.n[0][0] * x + a.n[0][1] * y + a.n[0][2] * z;
      double ny = a.n[1][0] * x + a.n[1][1] * y + a.n[1][2] * z;
      double nz = a.n[2][0] * x + a.n[2][1] * y + a.n[2][2] * z;
      const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
      out[i] = {nx / l, ny / l, nz / l};
    }
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}
BENCHMARK(BM_InlineDoubleNormal)->Apply(common);

}  // namespace

// Defines main(), so it stands outside the unnamed namespace.
BENCHMARK_MAIN();
