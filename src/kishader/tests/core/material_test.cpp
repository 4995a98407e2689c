// Materials: the default material and new materials, copies, reference counts, the
// shader slots, the reset of the derived values, opacity and patch properties, the
// material name, shader-valued arguments and the default-component controls.

#include <cstring>
#include <string>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

// The status for null materials, unknown prototypes and shaders of the wrong class in the tests
// below.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// A new material copies the default one, whose slots hold "plain", "matte" and "none", so these
// shaders are defined before each test body runs.
class MaterialTest : public ShadingTest {
 protected:
  void SetUp() override { define_default_shaders(); }
};

// Turns a null name into an empty string, because building a std::string from a null pointer is
// undefined.
std::string name_of(KtShader *s) {
  const char *n = ks_si_shader_get_name(s);
  return n ? n : "";
}

TEST_F(MaterialTest, ANewMaterialIsACopyOfTheDefault) {
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtMaterial *d = ks_si_default_material();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(m, d);
  EXPECT_EQ(name_of(m->colour), "plain");
  EXPECT_EQ(name_of(m->reflectance), "matte");
  EXPECT_EQ(name_of(m->transparency), "none");
  EXPECT_EQ(name_of(m->displacement), "none");
  // Two different shaders are both called "none", so only the class shows that each sits in its
  // proper slot.
  EXPECT_EQ(ks_si_shader_get_class(m->transparency), KI_SHADER_CLASS_TRANSPARENCY);
  EXPECT_EQ(ks_si_shader_get_class(m->displacement), KI_SHADER_CLASS_DISPLACEMENT);
  EXPECT_EQ(m->texture_space, nullptr);
  EXPECT_EQ(m->reference_count, 1);
  // These are the values before any reset: displaced is set even though the displacement shader is
  // "none", and the patch properties are not decided yet.
  EXPECT_EQ(m->displaced, 1u);
  EXPECT_EQ(m->patch_props, KI_MATERIAL_PATCH_PROPS_UNKNOWN);
  // Its shaders are copies, not the default's.
  EXPECT_NE(m->colour, d->colour);
  EXPECT_NE(m->reflectance, d->reflectance);
  EXPECT_EQ(KsShaderPrototypeFromShader(m->colour), KsShaderPrototypeFromShader(d->colour));
  // The stored average colour is white until the first reset.
  EXPECT_EQ(m->average_colour.r, 1.0f);
  EXPECT_EQ(m->average_colour.g, 1.0f);
  EXPECT_EQ(m->average_colour.b, 1.0f);
  // Creating a material runs no shader; the derived values are worked out at the first reset.
  EXPECT_EQ(g_plain_runs, 0);
  // The none shaders' full entries are what later parts compare with.
  EXPECT_NE(ks_si_module().none_displacement_entry, nullptr);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

TEST_F(MaterialTest, IdsAreUniqueAndCopiesTakeTheirOwnShaders) {
  KtMaterial *a = KiMaterialCreate();
  const KtColour colour{0.1f, 0.2f, 0.3f};
  ASSERT_EQ(KiMaterialSetColour(a, &colour), 0u);
  KtMaterial *b = KiMaterialCopy(a);
  ASSERT_NE(b, nullptr);
  // The ids are compared before KiMaterialSetId below replaces the one of b with a value of the
  // caller's choice.
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->id, ks_si_default_material()->id);
  EXPECT_NE(b->colour, a->colour);
  _data v = ki::data_none();
  // Asks the copied shader itself and not the material, which shows that the colour set on a went
  // along when its shader was copied.
  ASSERT_EQ(KiShaderGetArg(b->colour, "colour", &v), 0u);
  EXPECT_EQ(v.value.colour.g, 0.2f) << "the copy's shader carries the source's arguments";
  EXPECT_EQ(b->reference_count, 1);
  EXPECT_EQ(KiMaterialSetId(b, 77), 0u);
  EXPECT_EQ(KiMaterialGetId(b), 77u);
  int app = 0;
  EXPECT_EQ(KiMaterialSetGenericPtr(b, &app), 0u);
  EXPECT_EQ(KiMaterialGetGenericPtr(b), &app);
  KtMaterial *c = KiMaterialCopy(b);
  EXPECT_EQ(KiMaterialGetGenericPtr(c), &app) << "the application pointer is carried";
  for (KtMaterial *m : {a, b, c}) EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

// The default material and the ids are the module's: a worker that asks first makes
// the default every thread then uses, and materials made on threads never share an id.
TEST_F(MaterialTest, WorkersShareTheDefaultAndTheIds) {
  KtMaterial *there = nullptr;
  KtMaterial *default_there = nullptr;
  ASSERT_EQ(on_worker([&] {
              there = KiMaterialCreate();
              default_there = ks_si_default_material();
            }),
            0u);
  ASSERT_NE(there, nullptr);
  // The worker has finished by now, and its default material is still the one this thread gets, so
  // it is not tied to the thread that first asked for it.
  EXPECT_EQ(ks_si_default_material(), default_there);
  KtMaterial *here = KiMaterialCreate();
  EXPECT_NE(here->id, there->id);
  EXPECT_NE(here->id, default_there->id);
  for (KtMaterial *m : {here, there}) KiMaterialDestroy(m);
}

TEST_F(MaterialTest, ReferenceCountsNeverTouchTheDefault) {
  KtMaterial *m = KiMaterialCreate();
  // Kept aside so that the shader's count can be read directly, independently of the material's
  // own count.
  KtShader *colour = m->colour;
  EXPECT_EQ(KiMaterialIncrementReferenceCount(m), 2);
  EXPECT_EQ(KiMaterialIncrementReferenceCount(m), 3);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(m), 2);
  // Destroy gives up one reference and frees only at the last. The count goes 1, 2, 3, then 2 by
  // the decrement and 1 by this call, so m may still be read on the next line.
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(m->reference_count, 1);
  // The increment returns 2, so the count was 1 before it: lowering the material's count has not
  // touched its shaders.
  EXPECT_EQ(KiShaderIncrementReferenceCount(colour), 2u) << "the material still holds its colour shader";
  KiShaderDecrementReferenceCount(colour);
  // After this call m is gone and its pointer must not be used.
  EXPECT_EQ(KiMaterialDecrementReferenceCount(m), 0) << "the last reference destroys it";

  KtMaterial *d = ks_si_default_material();
  // The default answers 0 to both calls while its stored count stays 1. Three rounds are run
  // because a count that lost one in each round would reach zero within them.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(KiMaterialIncrementReferenceCount(d), 0);
    EXPECT_EQ(KiMaterialDecrementReferenceCount(d), 0);
    EXPECT_EQ(KiMaterialDestroy(d), 0u);
  }
  EXPECT_EQ(d->reference_count, 1);
  EXPECT_EQ(name_of(d->colour), "plain") << "alive";
  // Null gives 0 from both counting calls, the same answer as the default material, whereas
  // destroying null is an error and is reported.
  EXPECT_EQ(KiMaterialIncrementReferenceCount(nullptr), 0);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(nullptr), 0);
  DiagnosticCapture capture;
  EXPECT_EQ(KiMaterialDestroy(nullptr), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_MATERIAL_DESTROY_NULL));
}

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

TEST_F(MaterialTest, SlotsFollowTheShadersClass) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "red", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "uv", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_LIGHT, "lamp", nothing));
  KtMaterial *m = KiMaterialCreate();
  KtShader *red = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "red");
  ASSERT_EQ(KiMaterialSetShader(m, red), 0u);
  EXPECT_EQ(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), red);
  // Creation holds one reference, the material a second, and this probe makes the third; the
  // decrement below takes the probe back.
  EXPECT_EQ(KiShaderIncrementReferenceCount(red), 3u) << "the material took a reference of its own";
  KiShaderDecrementReferenceCount(red);
  // The same shader again changes nothing and does not advance the shader time.
  const KtNat32 time = KsShaderCurrentTime();
  EXPECT_EQ(KiMaterialSetShader(m, red), 0u);
  EXPECT_EQ(KsShaderCurrentTime(), time);
  // Gives up the creator's reference. The material still holds its own, so the slot remains valid
  // until the next line replaces the shader.
  KiShaderDestroy(red);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  EXPECT_EQ(name_of(m->colour), "plain");
  // This shader was made inside the call, with no caller holding a handle to release. One
  // reference must therefore belong to the material alone, and the probe returns 2.
  EXPECT_EQ(KiShaderIncrementReferenceCount(m->colour), 2u) << "the material holds the only reference";
  KiShaderDecrementReferenceCount(m->colour);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "no such shader"), kBad);

  DiagnosticCapture capture;
  KtShader *lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
  // A light shader is a valid object, but a material has no slot for its class, so the call is
  // refused and reported with two arguments.
  EXPECT_EQ(KiMaterialSetShader(m, lamp), kBad);
  ASSERT_TRUE(capture.has(KI_DIAG_MATERIAL_BAD_SHADER));
  EXPECT_EQ(capture.numbered(KI_DIAG_MATERIAL_BAD_SHADER)[0].args.size(), 2u);
  EXPECT_EQ(KiMaterialSetShader(m, nullptr), kBad);
  EXPECT_EQ(KiMaterialSetShader(nullptr, lamp), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_MATERIAL_SET_NULL));
  // Null here does not mean an empty slot: the class itself is refused, with a diagnostic whose
  // first argument is the class code as a signed integer.
  EXPECT_EQ(KiMaterialGetShader(m, KI_SHADER_CLASS_LIGHT), nullptr);
  const auto bad_class = capture.numbered(KI_DIAG_MATERIAL_BAD_CLASS);
  ASSERT_EQ(bad_class.size(), 1u);
  EXPECT_EQ(bad_class[0].args[0].value.int32, static_cast<KtInt32>(KI_SHADER_CLASS_LIGHT));
  // A null material is reported under a number of its own, apart from the one for a bad class.
  EXPECT_EQ(KiMaterialGetShader(nullptr, KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_TRUE(capture.has(KI_DIAG_MATERIAL_GET_NULL));
  KiShaderDestroy(lamp);

  // Texture spaces: their own class only, null clears.
  KtShader *uv = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv");
  KtShader *colour = m->colour;
  EXPECT_EQ(KiMaterialSetTextureSpace(m, colour), kBad);
  EXPECT_EQ(KiMaterialGetTextureSpace(m), nullptr);
  ASSERT_EQ(KiMaterialSetTextureSpace(m, uv), 0u);
  EXPECT_EQ(KiMaterialGetTextureSpace(m), uv);
  // Must neither add a reference nor drop the last one. Once the creator's handle is destroyed on
  // the next line, the material's reference alone keeps uv alive for the class check that follows.
  EXPECT_EQ(KiMaterialSetTextureSpace(m, uv), 0u) << "the same again keeps its reference";
  KiShaderDestroy(uv);
  EXPECT_EQ(ks_si_shader_get_class(KiMaterialGetTextureSpace(m)), KI_SHADER_CLASS_TEXTURE_SPACE);
  // Set by hand, to show that clearing the texture space also clears the flag that goes with it.
  m->texspace_per_sample = 1;
  ASSERT_EQ(KiMaterialSetTextureSpace(m, nullptr), 0u);
  EXPECT_EQ(m->texspace_per_sample, 0u);
  EXPECT_EQ(KiMaterialSetTextureSpace(nullptr, nullptr), kBad);
  KiMaterialDestroy(m);
}

TEST_F(MaterialTest, RequirementsWaitForAllFourMainShaders) {
  KtMaterial *m = KiMaterialCreate();
  // Neither default shader asks for these, so a recomputation turns both to 0. A 1 that survives a
  // call proves that it did not take place.
  m->requires_texture_space = 1;
  m->requires_raytrace = 1;
  // The slot is emptied by hand and no reference is given up, so the pointer must go back before
  // the material is destroyed. With the slot empty, setting a colour leaves the flags at 1; once
  // it is filled again, the same call recomputes them to 0.
  KtShader *saved = m->transparency;
  m->transparency = nullptr;  // one main slot empty
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  EXPECT_EQ(m->requires_texture_space, 1u) << "not recomputed";
  m->transparency = saved;
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  EXPECT_EQ(m->requires_texture_space, 0u);
  EXPECT_EQ(m->requires_raytrace, 0u);
  KiMaterialDestroy(m);
}

TEST_F(MaterialTest, AResetDerivesTheValuesOnceForEveryChange) {
  KtMaterial *m = KiMaterialCreate();
  const KtColour orange{1.0f, 0.5f, 0.0f};
  ASSERT_EQ(KiMaterialSetColour(m, &orange), 0u);
  KtColour avg{};
  // The getter brings the derived values up to date by itself: no explicit reset comes before it,
  // and yet the colour shader has run once by the end of this group of checks.
  ASSERT_EQ(KiMaterialGetAverageColour(m, &avg), 0u);
  EXPECT_EQ(avg.r, 1.0f);
  EXPECT_EQ(avg.g, 0.5f);
  EXPECT_EQ(avg.b, 0.0f);
  EXPECT_EQ(m->diffuse_reflectance, 0.8f);
  EXPECT_EQ(KsMaterialGetDiffuseReflectance(m), 0.8f);
  EXPECT_EQ(m->specular_transmission, 0.0f);
  EXPECT_EQ(m->transmits, 0u);
  EXPECT_EQ(m->transparent, 0u);
  EXPECT_EQ(m->patch_props, KI_MATERIAL_PATCH_PROPS_NO);
  EXPECT_EQ(g_plain_runs, 1);
  // Nothing changed: no shader runs again.
  ASSERT_EQ(KiMaterialReset(m), 0u);
  ASSERT_EQ(KiMaterialGetAverageColour(m, &avg), 0u);
  EXPECT_EQ(g_plain_runs, 1);
  // A transmitting reflectance with flag word 1 set.
  _data kt = ki::data_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(m->reflectance, "reflectance kt", &kt), 0u);
  const KtNat32 on = 1;
  // The flag on the reflectance sets transmits and refl_transmits, the one on the transparency
  // sets transparent. Both are set before a single reset, which takes them in together.
  ASSERT_EQ(KsShaderSetFlags(m->reflectance, 1, &on), 0u);
  ASSERT_EQ(KsShaderSetFlags(m->transparency, 1, &on), 0u);
  ASSERT_EQ(KiMaterialReset(m), 0u);
  EXPECT_EQ(m->specular_transmission, 0.25f);
  EXPECT_EQ(m->transmits, 1u);
  EXPECT_EQ(m->refl_transmits, 1u);
  EXPECT_EQ(m->transparent, 1u);
  EXPECT_EQ(KiMaterialDiffuseReflectance(m), 0.8f);
  EXPECT_EQ(KiMaterialSpecularTransmission(m), 0.25f);
  // The colour shader ran a second time although only the other shaders changed: a reset derives
  // all values together, not just those of the changed slot.
  EXPECT_EQ(g_plain_runs, 2);
  // The sample the colour shader saw is gone: the thread's record is as it was.
  EXPECT_EQ(KiShaderPopEnvironment(), kBad);

  DiagnosticCapture capture;
  EXPECT_EQ(KiMaterialReset(nullptr), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_MATERIAL_RESET_NULL));
  // Filled with ones first, so that the 0 read below must have been written by the failing call. A
  // caller that ignores the status gets black, not old data.
  avg = KtColour{1, 1, 1};
  EXPECT_EQ(KiMaterialGetAverageColour(nullptr, &avg), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_MATERIAL_AVERAGE_NULL));
  EXPECT_EQ(avg.r, 0.0f);
  EXPECT_EQ(KiMaterialDiffuseReflectance(nullptr), 0.0f);
  KiMaterialDestroy(m);
}

// The colour shader sees the canonical sample, through its full entry when the
// anti-aliasing mode asks for filtered evaluation.
struct Seen {
  // Held by value: the record has pointers for these, and what they point at is restored as soon
  // as the run is over.
  KtVector N, dPdt, dPdv;
  KtPoint P;
  KtFloat s, ds;
  void *prim;
} g_seen;
KtInt32 g_seen_entry = 0;
// A colour entry that notes the sample it is given and then writes a grey of 0.5 into Co, the
// member a colour shader returns its result in.
KtStatus look(KtShaderProto *, void *globals, void *) {
  const auto *g = static_cast<KtShaderGlobals *>(globals);
  g_seen = Seen{*g->N, *g->dPdt, *g->dPdv, *g->P, g->s, g->ds, g->prim};
  // Has to be read during the run, since the reset puts the earlier entry back before it returns.
  g_seen_entry = context()->execution_entry;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0.5f, 0.5f, 0.5f};
  return 0;
}

TEST_F(MaterialTest, TheAverageColourComesFromTheCanonicalSample) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "look", look));
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "look"), 0u);
  // Leaves a mark in the thread's record. The shader must see s = 0 all the same, and the 0.9 must
  // be there again afterwards, so the sample may not be built on the live record without saving
  // it.
  KiShaderGetGlobals()->s = 0.9f;
  ASSERT_EQ(KiMaterialReset(m), 0u);
  EXPECT_EQ(g_seen.N.z, 1.0f);
  EXPECT_EQ(g_seen.P.x, 0.0f);
  // These two signs differ on purpose: the sample has dPdt pointing down and dPdv pointing up, as
  // the reset of the globals record leaves them.
  EXPECT_EQ(g_seen.dPdt.y, -1.0f);
  EXPECT_EQ(g_seen.dPdv.y, 1.0f);
  EXPECT_EQ(g_seen.s, 0.0f);
  EXPECT_EQ(g_seen.ds, 1.0f);
  EXPECT_EQ(g_seen.prim, nullptr);
  EXPECT_EQ(g_seen_entry, KI_SHADER_ENTRY_FULL);
  EXPECT_EQ(context()->execution_entry, KI_SHADER_ENTRY_PREVIEW) << "restored";
  EXPECT_EQ(KiShaderGetGlobals()->s, 0.9f) << "the thread's record is back";
  // The average is what the shader wrote into Co, taken over before the record was restored.
  EXPECT_EQ(m->average_colour.r, 0.5f);
  KiMaterialDestroy(m);
}

TEST_F(MaterialTest, OpacityAndPatchPropertiesFollowTheFlagWords) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "wrapped image", nothing));
  KtMaterial *m = KiMaterialCreate();
  EXPECT_EQ(KiMaterialIsOpaque(m), 1u);
  const KtNat32 on = 1, off = 0;
  // Opacity is lost through either shader, so each flag is tried alone: the transparency's is
  // switched off again before the reflectance's is switched on. A null material counts as not
  // opaque.
  ASSERT_EQ(KsShaderSetFlags(m->transparency, 1, &on), 0u);
  EXPECT_EQ(KiMaterialIsOpaque(m), 0u);
  ASSERT_EQ(KsShaderSetFlags(m->transparency, 1, &off), 0u);
  ASSERT_EQ(KsShaderSetFlags(m->reflectance, 1, &on), 0u);
  EXPECT_EQ(KiMaterialIsOpaque(m), 0u);
  EXPECT_EQ(KiMaterialIsOpaque(nullptr), 0u);

  EXPECT_EQ(KiMaterialSupportsPatchProps(m), 0u) << "the plain colour lacks bit 1 of flag word 4";
  ASSERT_EQ(KsShaderSetFlags(m->colour, 4, &on), 0u);
  // The answer is kept in patch_props after the first question. The colour's flag has changed and
  // even the shader time has moved on, yet the stored "no" is returned until the field is set back
  // to unknown by hand.
  KsShaderAdvanceTime();
  EXPECT_EQ(KiMaterialSupportsPatchProps(m), 0u) << "known already: not reset again";
  m->patch_props = KI_MATERIAL_PATCH_PROPS_UNKNOWN;
  EXPECT_EQ(KiMaterialSupportsPatchProps(m), 1u);
  // This shader has the entry that does nothing and no flag is set on it, but the answer is still
  // yes, unlike for the plain colour above.
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "wrapped image"), 0u);
  m->patch_props = KI_MATERIAL_PATCH_PROPS_UNKNOWN;
  EXPECT_EQ(KiMaterialSupportsPatchProps(m), 1u) << "whatever its flags";
  // Without the anti-aliasing mode's bit 0x800, never.
  context()->antialiasing_mode &= ~0x800u;
  // Without this line the yes stored a moment ago would be returned and the changed mode would not
  // be looked at. The colour shader is still the one that qualifies, so the mode outweighs it.
  m->patch_props = KI_MATERIAL_PATCH_PROPS_UNKNOWN;
  EXPECT_EQ(KiMaterialSupportsPatchProps(m), 0u);
  EXPECT_EQ(KiMaterialSupportsPatchProps(nullptr), 0u);
  KiMaterialDestroy(m);
}

KtMaterial *g_named = nullptr;
// Notes the material it is asked about and hands out a newly made string. The string belongs to
// the caller of KiMaterialGetName, which is why the test deallocates it.
KtStatus name_hook(struct _prim *, KtMaterial *m, KtString *name) {
  g_named = m;
  *name = ks_si_new_string("brick");
  return 0;
}

TEST_F(MaterialTest, NamesComeFromTheHookOrTheSessionManager) {
  KtMaterial *m = KiMaterialCreate();
  // A non-null start value that is never followed, to show that the call writes null when it has
  // no name to give. The status is 0 even then, so callers must test the pointer.
  KtString name = reinterpret_cast<KtString>(1);
  EXPECT_EQ(KiMaterialGetName(nullptr, m, &name), 0u);
  EXPECT_EQ(name, nullptr) << "no session manager";
  // Only the address is used, as a non-null primitive; with no hook set and no session manager it
  // makes no difference.
  int prim = 0;
  EXPECT_EQ(KiMaterialGetName(reinterpret_cast<struct _prim *>(&prim), m, &name), 0u);
  EXPECT_EQ(name, nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_MATERIAL_NAME, ki::as_func(name_hook)), 0u);
  ASSERT_EQ(KiMaterialGetName(nullptr, m, &name), 0u);
  EXPECT_STREQ(name, "brick");
  EXPECT_EQ(g_named, m);
  KiDeallocate(name);
  name = reinterpret_cast<KtString>(1);
  // A null material is refused, but the output is cleared first or on the way out, so it never
  // keeps the mark set on the line above.
  EXPECT_EQ(KiMaterialGetName(nullptr, nullptr, &name), kBad);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(KiMaterialGetName(nullptr, m, nullptr), kBad);
  KiMaterialDestroy(m);
}

TEST_F(MaterialTest, DefaultComponentControlsNameTheDefaultsShaders) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_DISPLACEMENT, "bumps", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "glass", nothing));
  struct Case {
    KtNat32 key;
    const char *name;
  };
  // Before anything is set, each control reads back the name of the shader in the matching slot of
  // the default material.
  for (const Case &c : {Case{KI_CTL_SHADING_DEFAULT_COLOUR, "plain"}, Case{KI_CTL_SHADING_DEFAULT_REFLECTANCE, "matte"},
                        Case{KI_CTL_SHADING_DEFAULT_DISPLACEMENT, "none"},
                        Case{KI_CTL_SHADING_DEFAULT_TRANSPARENCY, "none"}}) {
    const _data v = get_control(c.key);
    EXPECT_EQ(v.type, KtType{KI_TYPE_STRING});
    EXPECT_STREQ(v.value.string, c.name) << std::hex << c.key;
  }
  // 3 is the displacement and 4 the transparency, against the class codes.
  ASSERT_EQ(set_control(KI_CTL_SHADING_DEFAULT_DISPLACEMENT, ki::data_string("bumps")), 0u);
  ASSERT_EQ(set_control(KI_CTL_SHADING_DEFAULT_TRANSPARENCY, ki::data_string("glass")), 0u);
  EXPECT_STREQ(get_control(KI_CTL_SHADING_DEFAULT_DISPLACEMENT).value.string, "bumps");
  EXPECT_STREQ(get_control(KI_CTL_SHADING_DEFAULT_TRANSPARENCY).value.string, "glass");
  KtMaterial *m = KiMaterialCreate();
  EXPECT_EQ(name_of(m->displacement), "bumps");
  EXPECT_EQ(name_of(m->transparency), "glass");
  KiMaterialDestroy(m);
}

// Shader-valued arguments: the result by the shader's class, on a pushed record.
KtStatus paint(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // Each result member gets a value of its own, so the number that comes out tells which member
  // was read: 0.2 can only be To, which belongs to the transparency class.
  g->Co = KtColour{0.1f, 0.1f, 0.1f};
  g->To = KtColour{0.2f, 0.2f, 0.2f};
  g->Cb = KtColour{0.3f, 0.3f, 0.3f};
  g->N_storage = KtVector{0.4f, 0.4f, 0.4f};
  // The displacement result is read through N, so the pointer has to lead to the vector just
  // written.
  g->N = &g->N_storage;
  return 0;
}

int g_notified = 0;
// Adds the flag's value and not 1, so the count only rises if the flag was already set when the
// function was called.
void notify(KtInt32 *flag) { g_notified += *flag; }

TEST_F(MaterialTest, ShadeableColoursReadTheResultOfTheShadersClass) {
  struct Case {
    KtNat32 class_id;
    const char *name;
    float expected;
  };
  const Case cases[] = {{KI_SHADER_CLASS_COLOUR, "paint colour", 0.1f},
                        {KI_SHADER_CLASS_TRANSPARENCY, "paint transparency", 0.2f},
                        {KI_SHADER_CLASS_BACKGROUND, "paint background", 0.3f},
                        {KI_SHADER_CLASS_DISPLACEMENT, "paint displacement", 0.4f}};
  KtShaderGlobals *g = KiShaderGetGlobals();
  KiShaderGlobalsReset();
  // Taken once before the loop. The shader writes Co, To, Cb and the normal on every run, so any
  // write that reached the thread's record would break the byte comparison.
  const KtShaderGlobals before = *g;
  for (const Case &c : cases) {
    ASSERT_TRUE(define(c.class_id, c.name, paint)) << c.name;
    KtShader *s = KiShaderCreate(c.class_id, c.name);
    KtColour out{};
    // The call returns whether work is still pending: the 1 turns into 0 once the shader has been
    // evaluated, and stays 1 for a null shader.
    KtInt32 pending = 1;
    EXPECT_EQ(KiShaderEvaluateShadeableColour(&out, s, &pending), 0) << c.name;
    EXPECT_EQ(out.r, c.expected) << c.name;
    EXPECT_EQ(std::memcmp(g, &before, sizeof before), 0) << "the thread's record is unchanged: " << c.name;
    KiShaderDestroy(s);
  }
  KtColour out{};
  KtInt32 pending = 1;
  EXPECT_EQ(KiShaderEvaluateShadeableColour(&out, nullptr, &pending), 1) << "nothing to evaluate stays pending";

  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "paint colour");
  // The call clears the variable it is given, so it works on this second one while s keeps the
  // handle for the destroy at the end.
  KtShader *slot = s;
  KtInt32 flag = 0;
  g_notified = 0;
  EXPECT_EQ(KiShaderLazyEvaluateShadeableColour(&out, &slot, notify, &flag), &out);
  EXPECT_EQ(out.r, 0.1f);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(g_notified, 1);
  // Out is blanked to make a second evaluation visible. With the slot empty the call returns the
  // same address, leaves the colour at 0 and sends no further notice.
  out = KtColour{};
  EXPECT_EQ(KiShaderLazyEvaluateShadeableColour(&out, &slot, notify, &flag), &out);
  EXPECT_EQ(out.r, 0.0f) << "evaluated once";
  EXPECT_EQ(g_notified, 1);
  KiShaderDestroy(s);
}

TEST_F(MaterialTest, PluginLightsOnMaterialsDoNothing) {
  KtMaterial *m = KiMaterialCreate();
  int light = 0, data = 0;
  // The status 0 does not mean that anything was attached: the query right after answers 0, the
  // list is null, and data that was set successfully reads back as null.
  EXPECT_EQ(KiMaterialPluginLightAttach(m, &light), 0u);
  EXPECT_EQ(KiMaterialPluginLightIsAttached(m, &light), 0u);
  EXPECT_EQ(KiMaterialPluginLightListGet(m), nullptr);
  EXPECT_EQ(KiMaterialPluginLightSetData(m, &light, &data), 0u);
  EXPECT_EQ(KiMaterialPluginLightGetData(m, &light), nullptr);
  EXPECT_EQ(KiMaterialPluginLightDetach(m, &light), 0u);
  KiMaterialDestroy(m);
}

}  // namespace
