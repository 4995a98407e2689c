// Material analysis: diffuse, mirror and transmission flags from a material's
// reflectance and transparency shaders, and the per-thread table of answers.
#include "ic_test.h"
#include "ki_shader_frame.hpp"
#include "kishaddb.h"
#include "kishader.h"

namespace ictest {
namespace {

namespace sf = ki::shframe;

// Every parameter and shader below carries this one version, so version never accounts for a
// difference between the reflectances.
constexpr KtNat32 kVersion = 0x07060300u;
// These class ids serve twice: to register and find a prototype, and to pick which of a material's
// shaders set() changes.
constexpr KtNat32 kReflectance = 0x50002u, kTransparency = 0x50003u;

// Shared by all four reflectances as both roles, so they differ only in name, parameters and
// flags.
KtStatus shade(KtShaderProto *, void *, void *) { return 0; }

sf::Param predefined(const char *name, double def, KtNat32 uid) {
  return sf::Param{.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF,
                   .def = sf::num(def), .version = kVersion, .uid = uid};
}
sf::Param own(const char *name, double def, KtNat32 uid) {
  return sf::Param{.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(def),
                   .version = kVersion, .uid = uid};
}

// Reflectances: a transmitting "glass", a transmitting "frosted" of another name, an
// opaque "mirror" and an opaque "dull".
void define_reflectances() {
  // Static storage keeps the parameter arrays alive after this function returns. "glass" and
  // "frosted" use this same array, so only their names can explain different answers.
  static const sf::Param glass[] = {predefined("reflectance kd", 0.5, 200), predefined("reflectance kt", 0.8, 201),
                                    own("transmission factor", 1, 202)};
  static const sf::Param mirror[] = {predefined("reflectance kd", 0.5, 200), predefined("reflectance kt", 0, 201),
                                     own("mirror factor", 1, 202)};
  // kt is small but not zero on purpose: 0.0005 has to count as no transmission.
  static const sf::Param dull[] = {predefined("reflectance kd", 0, 200), predefined("reflectance kt", 0.0005, 201)};
  const sf::Roles roles{.preview = shade, .full = shade};
  for (const sf::Shader &s : {sf::Shader{.name = "glass", .class_id = kReflectance, .version = kVersion,
                                         .params = glass, .flags = {0, 1, 4, 35, 0, 0, 0, 0, 0}, .roles = roles},
                              sf::Shader{.name = "frosted", .class_id = kReflectance, .version = kVersion,
                                         .params = glass, .flags = {0, 1, 4, 35, 0, 0, 0, 0, 0}, .roles = roles},
                              sf::Shader{.name = "mirror", .class_id = kReflectance, .version = kVersion,
                                         .params = mirror, .roles = roles},
                              sf::Shader{.name = "dull", .class_id = kReflectance, .version = kVersion, .params = dull,
                                         .roles = roles}})
    if (!KsShaderExists(kReflectance, s.name)) {
      // This runs in every test's SetUp, and the check above skips prototypes that are already
      // registered. A failed assertion leaves only this function; SetUp carries on after it.
      ASSERT_EQ(sf::register_shader(s), 0u) << s.name;
    }
}

// Owns every material the tests make: material() records each one and TearDown destroys them while
// the base fixture is still up.
class AnalysisTest : public IcTest {
 protected:
  void SetUp() override {
    IcTest::SetUp();
    define_reflectances();
  }
  void TearDown() override {
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    IcTest::TearDown();
  }
  KtMaterial *material(const char *reflectance, const char *transparency = nullptr) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    // Recorded before the shaders are set, so a material whose prototype is not found is still
    // destroyed.
    materials.push_back(m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, kReflectance, reflectance), 0u) << reflectance;
    if (transparency) {
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, kTransparency, transparency), 0u);
    }
    return m;
  }
  // Changes the shader held by this one material, not the prototype: two "glass" materials can
  // have different transmission factors. The value is taken by copy so that a temporary can be
  // passed and its address handed on.
  void set(KtMaterial *m, KtNat32 cls, const char *name, _data v) {
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(m, cls), name, &v), 0u) << name;
  }
  // Each flag starts at 9, which is neither 0 nor 1, so an output the analysis leaves unwritten
  // makes the comparison fail. The order diffuse, transmission, mirror is that of the braces in
  // the expectations.
  struct Flags {
    KtBoolean diffuse = 9, transmission = 9, mirror = 9;
    bool operator==(const Flags &) const = default;
  };
  Flags analyse(KtMaterial *m) {
    Flags f;
    // The first argument is null, yet the answers still land in the table at context().analysis,
    // which a later test reads directly.
    EXPECT_EQ(ks_ic_analyse_material(nullptr, m, &f.diffuse, &f.transmission, &f.mirror), 0u);
    return f;
  }
  std::vector<KtMaterial *> materials;
};

TEST_F(AnalysisTest, GlassTransmitsByItsTransmissionFactor) {
  KtMaterial *clear = material("glass"), *opaque_glass = material("glass"), *other = material("frosted");
  set(opaque_glass, kReflectance, "transmission factor", ki::data_float(0));
  set(other, kReflectance, "transmission factor", ki::data_float(0));
  // kd is 0.5 in all three materials. A transmission factor of 1 still turns diffuse off, and a
  // factor of 0 turns it on.
  EXPECT_EQ(analyse(clear), (Flags{0, 1, 0}));
  EXPECT_EQ(analyse(opaque_glass), (Flags{1, 0, 0}));
  EXPECT_EQ(analyse(other), (Flags{1, 1, 0}));  // another name always transmits
}

TEST_F(AnalysisTest, MirrorsByTheirMirrorFactor) {
  KtMaterial *full = material("mirror"), *faint = material("mirror");
  set(faint, kReflectance, "mirror factor", ki::data_float(0.000001f));
  EXPECT_EQ(analyse(full), (Flags{0, 0, 1}));
  // A factor of 0.000001 is above zero but counts as none, so the material falls back to diffuse
  // by its kd of 0.5.
  EXPECT_EQ(analyse(faint), (Flags{1, 0, 0}));
}

TEST_F(AnalysisTest, OpaqueWithLittleSpecularTransmissionDoesNotTransmit) {
  KtMaterial *m = material("dull");
  // kd is 0 and kt is 0.0005, so no flag is left to set.
  EXPECT_EQ(analyse(m), (Flags{0, 0, 0}));
}

TEST_F(AnalysisTest, TransparenciesOverrule) {
  KtMaterial *white = material("frosted", "plain"), *tinted = material("frosted", "plain");
  set(white, kTransparency, "colour", [] {
    _data d = ki::data_none();
    d.type = KI_TYPE_COLOUR;
    d.value.colour = KtColour{1, 1, 1};
    return d;
  }());
  set(tinted, kTransparency, "colour", [] {
    _data d = ki::data_none();
    d.type = KI_TYPE_COLOUR;
    // One component below 1 is enough to let light through; the white material has all three at 1
    // and blocks it, although "frosted" transmits by itself.
    d.value.colour = KtColour{1, 0.5f, 1};
    return d;
  }());
  EXPECT_EQ(analyse(white).transmission, 0);
  EXPECT_EQ(analyse(tinted).transmission, 1);
  KtMaterial *covered = material("frosted", "plain coverage"), *bare = material("frosted", "plain coverage");
  set(covered, kTransparency, "coverage", ki::data_float(1));
  set(bare, kTransparency, "coverage", ki::data_float(0));
  // Full coverage hides the transmission and the surface becomes diffuse; with coverage 0 the
  // reflectance's own answer stands.
  EXPECT_EQ(analyse(covered), (Flags{1, 0, 0}));
  EXPECT_EQ(analyse(bare), (Flags{0, 1, 0}));
}

TEST_F(AnalysisTest, AnswersAreRememberedExceptCodeZero) {
  KtMaterial *mirror = material("mirror"), *dull = material("dull");
  ic::KcMaterialAnalysis &a = *context().analysis;
  // Asked without the mirror output first, then with it: the same as a fresh analysis.
  KtBoolean d = 9;
  // The outputs for transmission and mirror may be null. The stored answer must still cover them,
  // because the next call asks for all three.
  EXPECT_EQ(ks_ic_analyse_material(nullptr, mirror, &d, nullptr, nullptr), 0u);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(analyse(mirror), (Flags{0, 0, 1}));
  // The table holds a small code in place of a pointer: 2 stands for mirror only.
  EXPECT_EQ(KiHashTableExtractRecord(a.table, mirror), reinterpret_cast<void *>(2));
  // Changing the shader changes nothing until the table is emptied.
  set(mirror, kReflectance, "mirror factor", ki::data_float(0));
  EXPECT_EQ(analyse(mirror), (Flags{0, 0, 1}));
  ic::clear_material_analysis();
  EXPECT_EQ(analyse(mirror), (Flags{1, 0, 0}));
  // Code 0 is never stored: analysed again on every call.
  EXPECT_EQ(analyse(dull), (Flags{0, 0, 0}));
  // An absent entry reads as a null pointer, the same as code 0 would, so this material is
  // analysed afresh and the new kd below shows without emptying the table.
  EXPECT_EQ(KiHashTableExtractRecord(a.table, dull), nullptr);
  set(dull, kReflectance, "reflectance kd", ki::data_float(0.5f));
  EXPECT_EQ(analyse(dull), (Flags{1, 0, 0}));
  // A corrupt entry answers not diffuse.
  ASSERT_EQ(KiHashTableStoreRecord(a.table, dull, reinterpret_cast<void *>(9)), 0u);
  // The code 9 is not one the analysis knows: the call reports it and still writes d, which held
  // no fresh value before.
  EXPECT_EQ(ks_ic_analyse_material(nullptr, dull, &d, nullptr, nullptr), 0x40000022u);
  EXPECT_EQ(d, 0);
  // Bad input.
  EXPECT_EQ(ks_ic_analyse_material(nullptr, nullptr, &d, nullptr, nullptr), 0x12u);
  // Single outputs may be left out, as above, but a call with none at all is refused.
  EXPECT_EQ(ks_ic_analyse_material(nullptr, mirror, nullptr, nullptr, nullptr), 0x20000012u);
}

TEST_F(AnalysisTest, ATableThatCannotBeMadeAnswersNoMemory) {
  KtMaterial *m = material("mirror");
  // With the table emptied first, the next analysis has to allocate. The material is made before
  // the fault starts, so its own allocations succeed.
  ic::clear_material_analysis();
  KtBoolean d = 9;
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_ic_analyse_material(nullptr, m, &d, nullptr, nullptr), 0x20000006u);
  }
  // The fault ends with the block above, and the failed attempt must not stop a later call from
  // succeeding.
  EXPECT_EQ(ks_ic_analyse_material(nullptr, m, &d, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace ictest
