// "wrapped dimple", "wrapped knurl" and "wrapped tread plate": normals against the
// patterns' geometry (a sphere cap joined to the plane by a fillet circle tangent to
// both; a squared pyramid; bars turned cell by cell by the block's table), the
// degenerate sizes that flatten them, slopes that stay when "scale" changes, the
// named uniforms, a record that could not be allocated, and the GLSL texts.

#include <tuple>
#include <vector>

#include "bump_test.h"
#include "colour/pattern_shader.h"

namespace {

using lttest::data_of;
using lttest::near;
using lttest::real;
using lttest::set;

constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;

// Sample positions over a few cells on both sides of 0.
std::vector<std::pair<KtFloat, KtFloat>> grid(KtFloat from, KtFloat to, int n) {
  std::vector<std::pair<KtFloat, KtFloat>> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      out.emplace_back(from + (to - from) * (i + 0.37f) / n, from + (to - from) * (j + 0.61f) / n);
  return out;
}

class WrappedBumps : public lttest::Bump {
 protected:
  // The share of the samples tilted; each sample as the oracle's field tilts N.
  double expect_field(KtShader *s, KtHeightFunc2D field, void *oracle,
                      const std::vector<std::pair<KtFloat, KtFloat>> &samples, double tolerance = 1e-4) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    int tilted = 0;
    for (const auto &[u, v] : samples) {
      place({0, 0, 0}, u, v);
      const KtVector n = shaded(s);
      EXPECT_TRUE(near(n, oracle2(u, v, field, oracle), tolerance)) << "at " << u << ", " << v;
      tilted += n.z < 1.0f;
    }
    return static_cast<double>(tilted) / samples.size();
  }
};

/* ---- wrapped dimple --------------------------------------------------------------------------------------- */

// A bump of the grid of period p: a sphere of radius R whose centre lies e below the
// surface, joined to the plane by a circle of radius f tangent to both. That circle's
// centre lies f above the plane at distance R + f from the sphere's centre; it meets
// the plane above its centre and the sphere on the line between the centres.
struct Dimple {
  double p, R, e, f;
  double reach() const { return std::sqrt((R + f) * (R + f) - (e + f) * (e + f)); }  // fillet meets the plane
  double inner() const { return reach() * R / (R + f); }                            // fillet meets the sphere
  double height(double r) const {
    if (r >= reach()) return 0;
    if (r <= inner()) return std::sqrt(R * R - r * r) - e;
    const double x = reach() - r;
    return f - std::sqrt(std::max(f * f - x * x, 0.0));
  }
};
KtFloat dimple_field(KtDouble s, KtDouble t, void *data) {
  const auto *d = static_cast<const Dimple *>(data);
  const double u = s - d->p * std::floor(s / d->p) - d->p / 2, v = t - d->p * std::floor(t / d->p) - d->p / 2;
  return static_cast<KtFloat>(d->height(std::sqrt(u * u + v * v)));
}

TEST_F(WrappedBumps, DimpleProfileIsSphereAndFilletJoinedSmoothly) {
  const Dimple d{1, 0.5, 0.25, 0.025};
  // The profile is continuous where the fillet meets the plane and the sphere.
  EXPECT_NEAR(d.height(d.reach() - 1e-9), 0, 1e-6);
  const double ri = d.inner();
  EXPECT_NEAR(std::sqrt(d.R * d.R - ri * ri) - d.e, d.f - std::sqrt(d.f * d.f - (d.reach() - ri) * (d.reach() - ri)),
              1e-9);
  const struct {
    const char *name;
    KtFloat scale, separation, radius, depth, blend;
  } cases[] = {
      {"defaults", 1, 1, 0.5f, 0.25f, 0.1f},
      {"scaled", 2.5f, 1, 0.5f, 0.25f, 0.1f},
      {"blend 0: a crease", 1, 1, 0.5f, 0.25f, 0},
      {"wide fillet", 1, 1, 0.4f, 0.1f, 1},
      {"separation below 2c: cut at the border", 1, 0.7f, 0.5f, 0.1f, 0.5f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = shader("wrapped dimple");
    set(s, "scale", real(c.scale));
    set(s, "separation", real(c.separation));
    set(s, "radius", real(c.radius));
    set(s, "centre depth", real(c.depth));
    set(s, "blend", real(c.blend));
    const double R = c.scale * c.radius, e = c.scale * c.depth;
    Dimple oracle{c.scale * c.separation, R, e, c.blend * (R - e)};
    const KtFloat span = 2.5f * oracle.p;
    EXPECT_GT(expect_field(s, dimple_field, &oracle, grid(-span, span, 9)), 0.3) << "negative s and t wrap too";
    const KtHPoint p1 = data_of(s)->uniforms[1 + 1].value.hpoint;
    EXPECT_NEAR(p1.y, oracle.reach(), 1e-6) << "c";
    EXPECT_NEAR(p1.x, oracle.inner() * oracle.inner(), 1e-6) << "ri squared";
    EXPECT_NEAR(data_of(s)->uniforms[3].value.hpoint.y, 0.01 * c.scale, 1e-9) << "the real-time step";
  }
}

// A centre at or below the radius leaves no bump: e = R, f = 0, and N stays.
TEST_F(WrappedBumps, DimpleDeeperThanItsRadiusIsFlat) {
  for (KtFloat depth : {0.5f, 0.8f}) {
    KtShader *s = shader("wrapped dimple");
    set(s, "centre depth", real(depth));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtHPoint p0 = data_of(s)->uniforms[1].value.hpoint, p1 = data_of(s)->uniforms[2].value.hpoint;
    EXPECT_EQ(p0.z, 0.5f) << "e limited to R";
    EXPECT_EQ(p1.x, 0.0f);
    EXPECT_EQ(p1.z, 0.0f);
    EXPECT_EQ(p1.w, 0.0f);
    for (const auto &[u, v] : grid(-1, 1, 5)) {
      place({0, 0, 0}, u, v, KtVector{0, 0.6f, 0.8f});
      EXPECT_TRUE(lttest::same(shaded(s), KtVector{0, 0.6f, 0.8f}));
    }
  }
}

/* ---- wrapped knurl ---------------------------------------------------------------------------------------- */

// Without rounding a knob is a pyramid with a squared profile: (1 - M)^2 x A, M twice
// the larger distance from the cell's centre in cell units.
struct Knurl {
  double cell, A;
};
KtFloat knurl_field(KtDouble s, KtDouble t, void *data) {
  const auto *k = static_cast<const Knurl *>(data);
  const double x = s / k->cell, y = t / k->cell;
  const double M = 2 * std::max(std::fabs(x - std::floor(x) - 0.5), std::fabs(y - std::floor(y) - 0.5));
  return static_cast<KtFloat>((1 - M) * (1 - M) * k->A);
}

TEST_F(WrappedBumps, KnurlWithoutBlendIsASquaredPyramid) {
  for (KtFloat scale : {1.0f, 0.5f}) {
    KtShader *s = shader("wrapped knurl");
    set(s, "blend", real(0));
    set(s, "scale", real(scale));
    set(s, "amplitude", real(0.8f));
    Knurl oracle{scale, 0.5 * 0.8 * scale};
    EXPECT_GT(expect_field(s, knurl_field, &oracle, grid(-2 * scale, 2 * scale, 8)), 0.9);
    const KtHPoint p0 = data_of(s)->uniforms[1].value.hpoint;
    EXPECT_EQ(p0.x, 1.0f);
    EXPECT_EQ(p0.y, 0.0f);
    EXPECT_EQ(p0.z, 1.0f);
    EXPECT_EQ(p0.w, 0.4f);
    EXPECT_EQ(data_of(s)->uniforms[2].value.flt, 1 / scale);
  }
}

TEST_F(WrappedBumps, KnurlBlendShapesTheDiagonalEdges) {
  const struct {
    KtFloat blend, edge;
  } cases[] = {{1, 0.001f}, {0.9995f, 0.001f}, {0.5f, 0.5f}, {0.1f, 0.9f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.blend);
    KtShader *s = shader("wrapped knurl");
    set(s, "blend", real(c.blend));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtHPoint p0 = data_of(s)->uniforms[1].value.hpoint;
    EXPECT_FLOAT_EQ(p0.x, c.edge);
    const KtFloat g = (1 / p0.x - 1) * 0.70710677f;
    EXPECT_EQ(p0.y, g);
    EXPECT_EQ(p0.z, 1 - g * g);
    if (c.blend == 1) {
      EXPECT_EQ(1 / p0.x, 999.99994f);
    }
  }
}

// Knurl and tread plate heights carry "scale" (h at size S is S x h at size 1 at
// the point / S): the pattern resized keeps its slopes.
TEST_F(WrappedBumps, SlopesStayWhenTheScaleChanges) {
  struct KnurlRecord {
    KtFloat k, edge, g, cb, amplitude;
  };
  struct TreadRecord {
    KtFloat k, straight, core, d, d2, fillet, fillet2, amplitude, core2;
  };
  for (KtFloat scale : {0.25f, 1.0f, 3.0f}) {
    SCOPED_TRACE(scale);
    KtShader *knurl = shader("wrapped knurl"), *tread = shader("wrapped tread plate");
    for (KtShader *s : {knurl, tread}) {
      set(s, "scale", real(scale));
      set(s, "amplitude", real(0.6f));
      ASSERT_EQ(KiShaderReset(s), 0u);
    }
    const auto *k = static_cast<const KnurlRecord *>(data_of(knurl)->uniforms[0].value.ptr);
    const auto *t = static_cast<const TreadRecord *>(data_of(tread)->uniforms[0].value.ptr);
    ASSERT_NE(k, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(k->k * k->amplitude, 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(t->k * t->amplitude, 0.6f);
    EXPECT_FLOAT_EQ(t->k, 4 / scale);
  }
}

/* ---- wrapped tread plate ---------------------------------------------------------------------------------- */

// The bars as defined: within each 4 by 4 block of cells (k = 4 / "scale"), cell
// (column, row) takes its local coordinates by the table; a bar of half-width d lies
// along ly = 0 with a rounded end beyond lx = 1 - d, its core of radius d (1 - blend)
// raised by the fillet radius d x blend.
struct Tread {
  double k, d, blend, A;
};
// (lx, ly) of the position (fx, fy) in a cell, by row + 4 x column.
std::pair<double, double> local(int index, double fx, double fy) {
  switch (index) {
    case 0: case 10: return {fx, fy};
    case 1: case 11: return {1 - fy, fx};
    case 2: case 8: return {fy, fx};
    case 3: case 9: return {fx, 1 - fy};
    case 4: case 14: return {fy, 1 - fx};
    case 5: case 15: return {1 - fx, 1 - fy};
    case 6: case 12: return {1 - fx, fy};
    default: return {1 - fy, 1 - fx};
  }
}
KtFloat tread_field(KtDouble s, KtDouble t, void *data) {
  const auto *o = static_cast<const Tread *>(data);
  const double x = o->k * s, y = o->k * t;
  const double X = x - 4 * std::floor(x / 4), Y = y - 4 * std::floor(y / 4);
  const auto [lx, ly] = local(static_cast<int>(Y) + 4 * static_cast<int>(X), X - std::floor(X), Y - std::floor(Y));
  const double core = o->d * (1 - o->blend), fillet = o->d * o->blend, L = 1 - o->d;
  const double r = lx < L ? ly : std::hypot(lx - L, ly);
  if (r >= o->d) return 0;
  if (r < core) return static_cast<KtFloat>(o->A * (std::sqrt(core * core - r * r) + fillet));
  return static_cast<KtFloat>(o->A * (fillet - std::sqrt(std::max(fillet * fillet - (o->d - r) * (o->d - r), 0.0))));
}

TEST_F(WrappedBumps, TreadPlateBarsFollowTheBlocksTable) {
  const struct {
    const char *name;
    KtFloat scale, radius, blend;
  } cases[] = {
      {"defaults", 1, 0.4f, 0.2f},
      {"blend 0: the core alone", 1, 0.4f, 0},
      {"blend 1: the fillet alone", 1, 0.4f, 1},
      {"radius 1: all rounded ends", 2, 1, 0.2f},
  };
  std::vector<std::pair<KtFloat, KtFloat>> samples = grid(-1.1f, 1.1f, 10);
  samples.emplace_back(0.3125f, 0.875f);   // cell index 7, (lx, ly) = (0.5, 0.75): off the bar
  samples.emplace_back(0.0625f, 0.6875f);  // cell index 2, (0.75, 0.25): on the rounded end's core
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = shader("wrapped tread plate");
    set(s, "scale", real(c.scale));
    set(s, "radius", real(c.radius));
    set(s, "blend", real(c.blend));
    Tread oracle{4 / c.scale, c.radius, c.blend, 0.25 * c.scale};
    EXPECT_GT(expect_field(s, tread_field, &oracle, samples), 0.2);
    const KtHPoint p1 = data_of(s)->uniforms[1].value.hpoint, p2 = data_of(s)->uniforms[2].value.hpoint;
    EXPECT_EQ(p1.x, c.radius);
    EXPECT_FLOAT_EQ(p1.y, c.radius * (1 - c.blend));
    EXPECT_FLOAT_EQ(p2.x, 1 - c.radius);
    EXPECT_EQ(p2.y, 1.0f) << "the real-time height takes the amplitude alone";
    EXPECT_FLOAT_EQ(p2.z, c.radius * c.blend);
    EXPECT_EQ(data_of(s)->uniforms[3].value.flt, 4 / c.scale);
  }
  KtShader *s = shader("wrapped tread plate");
  ASSERT_EQ(KiShaderReset(s), 0u);
  place({0, 0, 0}, 0.3125f, 0.875f);
  EXPECT_EQ(shaded(s).z, 1.0f);
  place({0, 0, 0}, 0.0625f, 0.6875f);
  EXPECT_LT(shaded(s).z, 0.999f);
}

TEST_F(WrappedBumps, TreadPlateOfRadiusZeroIsFlat) {
  KtShader *s = shader("wrapped tread plate");
  set(s, "radius", real(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (const auto &[u, v] : grid(-1, 1, 6)) {
    place({0, 0, 0}, u, v, KtVector{0.6f, 0, 0.8f});
    EXPECT_TRUE(lttest::same(shaded(s), KtVector{0.6f, 0, 0.8f}));
  }
}

/* ---- all of them ------------------------------------------------------------------------------------------ */

TEST_F(WrappedBumps, WithoutAHeightRecordNStays) {
  for (const char *name : {"wrapped dimple", "wrapped knurl", "wrapped tread plate", "wrapped rough"}) {
    SCOPED_TRACE(name);
    KtShader *s = lttest::without_pattern(made, name, 0, kDisplacement);
    ASSERT_NE(s, nullptr) << "no allocation left the instance without its record";
    EXPECT_EQ(KiShaderReset(s), 0u);
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      place({0, 0, 0}, 0.3f, 0.45f, KtVector{0, 0.6f, 0.8f});
      EXPECT_TRUE(lttest::same(shaded(s, entry), KtVector{0, 0.6f, 0.8f}));
    }
  }
}

constexpr char kSurface[] = "varying vec2 TexCoords;\nvarying vec3 dPds, dPdt;\n";

TEST_F(WrappedBumps, TheGlslTextsAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string surface = kSurface;
  EXPECT_EQ(lttest::glsl_program_errors(shader("wrapped dimple"), surface + "uniform vec4 Param0, Param1, Param2;\n"),
            "");
  EXPECT_EQ(lttest::glsl_program_errors(shader("wrapped knurl"), surface + "uniform vec4 Param0;\nuniform float Param1;\n"),
            "");
  EXPECT_EQ(lttest::glsl_program_errors(shader("wrapped tread plate"),
                                        surface + "uniform vec4 Params1, Params2;\nuniform float Params3;\n"),
            "");
}

}  // namespace

// No Cg compiler runs here: each language's texts are at least kept to their own
// language's types and built-in functions.
TEST_F(WrappedBumps, EachLanguagesTextsUseItsOwnBuiltIns) {
  const std::initializer_list<std::string_view> glsl_only = {"vec2", "vec3", "vec4", "mix",
                                                              "fract", "mod", "texture2D", "sampler2D"};
  const std::initializer_list<std::string_view> cg_only = {"float2", "float3", "float4", "lerp", "frac",
                                                            "fmod", "texRECT", "samplerRECT", "tex2D"};
  for (const char *name :
       {"casting", "rough", "wrapped dimple", "wrapped knurl", "wrapped tread plate", "wrapped rough"}) {
    SCOPED_TRACE(name);
    KtShader *s = shader(name);
    for (const auto &[main, helpers, foreign] :
         {std::tuple{KI_SHADER_CODE_CG_SHADER, KI_SHADER_SOURCE_CG_LIBRARY, &glsl_only},
          std::tuple{KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &cg_only}}) {
      for (const KtNat32 source : {static_cast<KtNat32>(main), static_cast<KtNat32>(helpers)}) {
        const char *text = nullptr;
        KsShaderGetSource(s, source, &text);
        if (source == static_cast<KtNat32>(main)) {
          ASSERT_NE(text, nullptr);
        }
        EXPECT_EQ(text ? lttest::first_word_of(text, *foreign) : "", "") << (text ? text : "");
      }
    }
  }
}
