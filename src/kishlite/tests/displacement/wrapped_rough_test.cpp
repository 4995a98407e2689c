// "wrapped rough": a noise table for each language shared by every loaded instance
// (built by the first load, kept while one holder is left, rebuilt after the last has
// gone, never given back by an instance that could not get it), counted right under
// loads and unloads on many threads; its texels and seams; the uniforms by argument;
// the normal against the defined height field; the GLSL texts, also two instances in
// one program.

#include <thread>
#include <vector>

#include "bump_test.h"
#include "colour/pattern_shader.h"
#include "ki_noise.h"
#include "lt_rough_table.h"

namespace {

using lttest::data_of;
using lttest::info_word;
using lttest::near;
using lttest::pixels_of;
using lttest::real;
using lttest::set;
using lttest::whole;

constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;
enum : KtNat32 { uRecord = 0, uParam0 = 1, uParam1 = 2, uCgTable = 3, uGlslTable = 4 };
constexpr KtNat32 kSide = lt::kRoughTableSide, kLast = kSide - 1;
constexpr KtFloat kSpacing = lt::kRoughTableSpan / kSide;

struct Record {
  KtFloat k;
  KtInt32 octaves, sharpness;
  KtFloat amplitude;
};

KtTextureInfo *info_of(KtShader *s, KtNat32 slot) {
  return static_cast<KtTextureInfo *>(data_of(s)->uniforms[slot].value.ptr);
}
KtShader *create() { return KiShaderCreate(kDisplacement, "wrapped rough"); }

constexpr lt::RoughLanguage kCg = lt::RoughLanguage::cg, kGlsl = lt::RoughLanguage::glsl;
constexpr lt::RoughLanguage kLanguages[] = {kCg, kGlsl};
KtNat32 slot_of(lt::RoughLanguage l) { return l == kCg ? uCgTable : uGlslTable; }

class WrappedRough : public lttest::Bump {
 protected:
  void SetUp() override {
    Bump::SetUp();
    for (lt::RoughLanguage l : kLanguages) ASSERT_EQ(lt::rough_table(l), nullptr) << "no instance left from an earlier test";
  }
};

// Each language has its table, held by every loaded instance's description of it:
// built by the first load, kept while one holder is left, built again after the last.
TEST_F(WrappedRough, EachLanguagesTableLivesFromTheFirstLoadToTheLastUnload) {
  KtShader *a = create();
  ASSERT_NE(a, nullptr);
  const lt::RoughTableTexel *tables[] = {lt::rough_table(kCg), lt::rough_table(kGlsl)};
  ASSERT_NE(tables[0], nullptr);
  ASSERT_NE(tables[1], nullptr);
  EXPECT_NE(tables[0], tables[1]) << "a table for each language";
  for (lt::RoughLanguage l : kLanguages) EXPECT_EQ(lt::rough_table_holders(l), 1u);
  KtShader *b = create();
  ASSERT_NE(b, nullptr);
  for (lt::RoughLanguage l : kLanguages) {
    EXPECT_EQ(lt::rough_table_holders(l), 2u);
    EXPECT_EQ(lt::rough_table(l), tables[l == kCg ? 0 : 1]) << "built once";
  }
  for (KtShader *s : {a, b}) {
    for (lt::RoughLanguage l : kLanguages) {
      const KtNat32 slot = slot_of(l);
      KtTextureInfo *info = info_of(s, slot);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(static_cast<const void *>(pixels_of(info)), tables[l == kCg ? 0 : 1]) << "its language's table";
      EXPECT_EQ(info_word(info, 1), kSide);
      EXPECT_EQ(info_word(info, 2), kSide);
      EXPECT_EQ(info_word(info, 4), 1u) << "four components";
      EXPECT_EQ(info_word(info, 5), 1u) << "float components";
      EXPECT_EQ(info_word(info, 6), slot == uCgTable ? 4u : 1u) << "rectangle (Cg), two-dimensional (GLSL)";
      EXPECT_EQ(info_word(info, 7), 0u);
      EXPECT_EQ(info_word(info, 8), 0u);
      EXPECT_EQ(info_word(info, 9), 1u);
      EXPECT_EQ(info_word(info, 10), 1u);
      EXPECT_EQ(info_word(info, 14) & 1u, 1u);
    }
  }
  for (KtNat32 i = 0; i < kSide * kSide; i += 4097) {
    EXPECT_EQ(tables[0][i].c0, tables[1][i].c0) << "the same noise";
    EXPECT_EQ(tables[0][i].c3, tables[1][i].c3) << "the same noise";
  }
  EXPECT_NE(info_of(a, uGlslTable), info_of(b, uGlslTable)) << "each instance describes it itself";
  KiShaderDestroy(a);
  for (lt::RoughLanguage l : kLanguages) {
    EXPECT_EQ(lt::rough_table(l), tables[l == kCg ? 0 : 1]);
    EXPECT_EQ(lt::rough_table_holders(l), 1u);
  }
  KiShaderDestroy(b);
  for (lt::RoughLanguage l : kLanguages) {
    EXPECT_EQ(lt::rough_table(l), nullptr);
    EXPECT_EQ(lt::rough_table_holders(l), 0u);
  }

  KtShader *again = create();
  ASSERT_NE(again, nullptr);
  for (lt::RoughLanguage l : kLanguages) EXPECT_NE(lt::rough_table(l), nullptr) << "the next load builds it again";
  KiShaderDestroy(again);
  for (lt::RoughLanguage l : kLanguages) EXPECT_EQ(lt::rough_table(l), nullptr);
}

// Loads and unloads on eight threads at once, beside an instance that stays: every
// hold counted, the tables kept for the one that stays, gone with it.
TEST_F(WrappedRough, LoadsAndUnloadsOnManyThreadsKeepTheCountRight) {
  KtShader *keep = create();
  ASSERT_NE(keep, nullptr);
  const lt::RoughTableTexel *table = lt::rough_table(kGlsl);
  const KtFloat corner = table[3 * kSide + 5].c0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([] {
      for (int i = 0; i < 10; ++i) KiShaderDestroy(create());
    });
  }
  for (std::thread &t : workers) t.join();
  for (lt::RoughLanguage l : kLanguages) EXPECT_EQ(lt::rough_table_holders(l), 1u);
  ASSERT_EQ(lt::rough_table(kGlsl), table);
  EXPECT_EQ(table[3 * kSide + 5].c0, corner);
  KiShaderDestroy(keep);
  for (lt::RoughLanguage l : kLanguages) {
    EXPECT_EQ(lt::rough_table_holders(l), 0u);
    EXPECT_EQ(lt::rough_table(l), nullptr);
  }
}

// An instance whose load could not allocate a language's table describes no data for
// it and holds nothing of it: the next load builds that table, and the first one's
// unload leaves it. The other language keeps its own count.
TEST_F(WrappedRough, AnInstanceWithoutATableGivesNoneBack) {
  KtShader *without = nullptr;
  for (std::uint64_t n = 1; n < 200 && !without; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = create();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!s) continue;
    if (!injected) {
      KiShaderDestroy(s);
      break;
    }
    if (info_of(s, uGlslTable) && !pixels_of(info_of(s, uGlslTable)) && data_of(s)->uniforms[uRecord].value.ptr)
      without = s;
    else
      KiShaderDestroy(s);
  }
  ASSERT_NE(without, nullptr) << "no allocation left the instance without its table";
  EXPECT_EQ(lt::rough_table(kGlsl), nullptr);
  EXPECT_EQ(lt::rough_table_holders(kGlsl), 0u);
  EXPECT_EQ(lt::rough_table_holders(kCg), 1u) << "the Cg table was made before";
  EXPECT_EQ(static_cast<const void *>(pixels_of(info_of(without, uCgTable))), lt::rough_table(kCg));
  EXPECT_EQ(KiShaderReset(without), 0u);
  place({0, 0, 0}, 0.3f, 0.7f);
  EXPECT_LT(shaded(without).z, 1.0f) << "the software path needs no table";

  KtShader *with = create();
  ASSERT_NE(with, nullptr);
  ASSERT_NE(lt::rough_table(kGlsl), nullptr);
  KiShaderDestroy(without);
  for (lt::RoughLanguage l : kLanguages) {
    EXPECT_EQ(lt::rough_table_holders(l), 1u);
    EXPECT_NE(lt::rough_table(l), nullptr);
  }
  KiShaderDestroy(with);
  for (lt::RoughLanguage l : kLanguages) EXPECT_EQ(lt::rough_table(l), nullptr);
}

// Every texel holds the noise at its four corners, 30 / 256 apart; the first row and
// column are means across the edge, which the last row and column repeat.
TEST_F(WrappedRough, TheTableHoldsTheNoiseAndWrapsWithoutASeam) {
  KtShader *s = make(kDisplacement, "wrapped rough");
  ASSERT_NE(s, nullptr);
  const lt::RoughTableTexel *table = lt::rough_table(kGlsl);
  ASSERT_NE(table, nullptr);
  auto T = [table](KtNat32 row, KtNat32 column) { return table[row * kSide + column]; };
  auto noise = [](KtNat32 j, KtNat32 i) { return KiNoise2(j * 30.0f * (1.0f / 256), i * 30.0f * (1.0f / 256)); };
  for (const auto &[i, j] : std::vector<std::pair<KtNat32, KtNat32>>{{7, 9}, {100, 3}, {200, 254}, {128, 128}}) {
    SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
    EXPECT_EQ(T(i, j).c0, noise(j, i));
    EXPECT_EQ(T(i, j).c1, noise(j + 1, i));
    EXPECT_EQ(T(i, j).c2, noise(j, i + 1));
    EXPECT_EQ(T(i, j).c3, noise(j + 1, i + 1));
  }
  EXPECT_EQ(kSpacing, 0.1171875f);
  EXPECT_EQ(T(0, 0).c0, KiNoise2(0, 0));
  EXPECT_EQ(T(kLast, kLast).c3, KiNoise2(30, 30));
  for (KtNat32 n = 0; n < kLast; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(T(n, kLast).c1, T(n, 0).c0);
    EXPECT_EQ(T(n, kLast).c3, T(n + 1, 0).c0);
    EXPECT_EQ(T(kLast, n).c2, T(0, n).c0);
    EXPECT_EQ(T(kLast, n).c3, T(0, n + 1).c0);
    const KtFloat v = (T(n + 1, 1).c0 + T(n + 1, kLast).c0) * 0.5f;
    EXPECT_EQ(T(n + 1, 0).c0, v);
    EXPECT_EQ(T(n, 0).c2, v);
    const KtFloat u = (T(kLast, n + 1).c0 + T(1, n + 1).c0) * 0.5f;
    EXPECT_EQ(T(0, n + 1).c0, u);
    EXPECT_EQ(T(0, n).c1, u);
    if (HasFailure()) break;
  }
}

TEST_F(WrappedRough, UniformsFollowTheArguments) {
  const struct {
    KtInt32 detail, sharpness;
    KtFloat scale;
    KtInt32 octaves;
    KtHPoint weights;
    KtFloat exponent, k, size;
  } cases[] = {
      {3, 1, 1, 3, {1, 0.5f, 0.25f, 0}, 1, 10, 0.1f},
      {12, 1, 1, 10, {1, 0.5f, 0.25f, 0.125f}, 1, 10, 0.1f},  // ten octaves here, four in the texts
      {1, 1, 1, 1, {1, 0, 0, 0}, 1, 10, 0.1f},
      {2, 4, 1, 2, {1, 0.5f, 0, 0}, 4, 10, 0.1f},
      {3, 0, 1, 3, {1, 0.5f, 0.25f, 0}, 1, 10, 0.1f},  // sharpness 0 acts as 1
      {3, 1, 0.0005f, 3, {1, 0.5f, 0.25f, 0}, 1, 100000, 0.00005f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.detail) + " " + std::to_string(c.sharpness) + " " + std::to_string(c.scale));
    KtShader *s = make(kDisplacement, "wrapped rough");
    set(s, "detail", whole(c.detail));
    set(s, "sharpness", whole(c.sharpness));
    set(s, "scale", real(c.scale));
    set(s, "amplitude", real(0.4f));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const auto *r = static_cast<const Record *>(data_of(s)->uniforms[uRecord].value.ptr);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->k, c.k);
    EXPECT_EQ(r->octaves, c.octaves);
    EXPECT_EQ(r->sharpness, c.sharpness);
    EXPECT_FLOAT_EQ(r->amplitude, c.size * 5 * 0.4f);
    const KtHPoint p0 = data_of(s)->uniforms[uParam0].value.hpoint, p1 = data_of(s)->uniforms[uParam1].value.hpoint;
    EXPECT_EQ(p0.x, static_cast<KtFloat>(c.octaves));
    EXPECT_EQ(p0.y, c.exponent);
    EXPECT_EQ(p0.z, 5 * 0.4f);
    EXPECT_EQ(p0.w, r->k);
    EXPECT_EQ(p1.x, c.weights.x);
    EXPECT_EQ(p1.y, c.weights.y);
    EXPECT_EQ(p1.z, c.weights.z);
    EXPECT_EQ(p1.w, c.weights.w);
  }
}

// The height as defined: a x 5 "amplitude" x turbulence(k s, k t)^"sharpness" (0 acts
// as 1), a = "scale" / 10 and k = 1 / a; seamless at negative coordinates.
struct Field {
  double k, amplitude;
  int octaves, sharpness;
};
KtFloat rough_field(KtDouble s, KtDouble t, void *data) {
  const auto *f = static_cast<const Field *>(data);
  double x = f->k * s, y = f->k * t;
  float turbulence = 0, w = 1;
  for (int i = 0; i < f->octaves; ++i, x *= 2, y *= 2, w /= 2) turbulence += std::fabs(0.5f - KiNoise2(x, y)) * w;
  return static_cast<KtFloat>(f->amplitude * std::pow(turbulence, std::max(f->sharpness, 1)));
}

TEST_F(WrappedRough, TiltsNAsItsHeightFieldDoes) {
  for (KtInt32 sharpness : {0, 1, 3}) {
    SCOPED_TRACE(sharpness);
    KtShader *s = make(kDisplacement, "wrapped rough");
    set(s, "sharpness", whole(sharpness));
    set(s, "scale", real(4));
    set(s, "amplitude", real(0.5f));
    ASSERT_EQ(KiShaderReset(s), 0u);
    Field f{1 / 0.4, 0.4 * 5 * 0.5, 3, sharpness};
    int tilted = 0;
    for (const auto &[u, v] : std::vector<std::pair<KtFloat, KtFloat>>{{0.3f, 0.7f}, {-2.2f, 1.4f}, {-0.6f, -9.1f}}) {
      place({0, 0, 0}, u, v);
      const KtVector n = shaded(s);
      EXPECT_TRUE(near(n, oracle2(u, v, rough_field, &f), 1e-4)) << "at " << u << ", " << v;
      tilted += n.z < 1.0f;
    }
    EXPECT_EQ(tilted, 3);
  }
}

// Each instance's helper reads the sampler it is handed: two instances in one
// program, whose samplers the generator names apart, compile from one helper text.
TEST_F(WrappedRough, TheGlslTextAndHelpersCompileAlsoTwiceInOneProgram) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(kDisplacement, "wrapped rough");
  const char *glsl = nullptr, *helpers = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(helpers, nullptr);
  const std::string surface = "varying vec2 TexCoords;\nvarying vec3 dPds, dPdt;\n";
  EXPECT_EQ(lttest::glsl_program_errors(
                s, surface + "uniform vec4 Param0, Param1;\nuniform sampler2D glsl_texture_LUT;\n"),
            "");
  EXPECT_EQ(std::string(helpers).find("glsl_texture_LUT"), std::string::npos) << "no program-level sampler";
  // The generator's names of each instance's uniforms.
  auto renamed = [text = std::string(glsl)](const std::string &prefix) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      bool replaced = false;
      for (const char *name : {"glsl_texture_LUT", "Param0", "Param1"}) {
        const std::string n = name;
        if (text.compare(i, n.size(), n) == 0) {
          out += prefix + n;
          i += n.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) out += text[i++];
    }
    return "{\n" + out + "}\n";
  };
  std::string declarations = surface + helpers;
  for (const char *prefix : {"WrappedRoughDispl0", "WrappedRoughDispl1"}) {
    declarations += std::string("uniform vec4 ") + prefix + "Param0, " + prefix + "Param1;\n" +
                    "uniform sampler2D " + prefix + "glsl_texture_LUT;\n";
  }
  const std::string body = renamed("WrappedRoughDispl0") + renamed("WrappedRoughDispl1");
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 N = vec3(0.0, 0.0, 1.0);\n", body.c_str(),
                                "gl_FragColor = vec4(N, 1.0);\n"),
            "");
}

}  // namespace
