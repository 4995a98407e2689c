// Radiosity references and radiosity controls with the radiosity module running: the
// refinement criteria a reference gives its refinement object by mode, quality and
// accuracy presets and explicit arguments, the marks that follow the arguments set,
// a control's bounds in model units, its enabling, their variables and archive
// elements, the part's default refinements, and what is left without the module.

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "archive_test.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kiradios.h"
#include "ki_scene.h"
#include "ki_session_view.h"
#include "ki_shading.h"
#include "kishaddb.h"
#include "kishader.h"
#include "la_internal.h"
#include "sn_persist.h"
#include "ki_shader_frame.hpp"
#include "radiosity/sn_radio.h"
#include "radiosity/sn_radiosity.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"
#include "geom/sn_predefined.h"
#include "rp_internal.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "scene_test.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_test.h"

namespace {

constexpr KtNat32 kInterfaceClass = 0x8C0001u, kRefinementIndex = 1304, kControlIndex = 1431;
constexpr KtNat32 kVarMode = 0x1008001u, kVarQuality = 0x1008002u, kVarAccuracy = 0x1008003u,
                  kVarRefinement = 0x1000005u, kVarMarks = 0x1004004u, kVarRadioFlags = 0x100C00Au;
constexpr KtNat32 kSetArg = 0x8009u;

_KtShader *make_interface(const char *name) { return KiShaderCreate(kInterfaceClass, name); }

struct RadiosityKernel : kitest::KernelUp {
  explicit RadiosityKernel(bool radiosity = true) {
    KiInstallModule(KiEntryMemory);
    status |= KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    status |= KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntryShaderDatabase);
    status |= KiSystemStart();
    KiInstallModule(KiEntryShader);
    kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
    interfaces.callbacks[0x8C0402u] = ki::as_func(make_interface);
    KiInstallModule(interfaces.entry());
    if (radiosity) KiInstallModule(KiEntryRadiosity);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

class RadiosityEntityTest : public ::testing::Test {
 protected:
  RadiosityKernel kernel;
  sntest::Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ASSERT_EQ(ks_sn_radrc_initialise(), 0u);
    EXPECT_EQ(ks_sn_radrc_initialise(), kSnBad);  // once
    ASSERT_EQ(ks_sn_radrc_update(), 0u);
  }
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (!(*it)->parent) {
        EXPECT_EQ(ks_sn_entity_destroy(*it, 0), 0u);
      }
    EXPECT_EQ(ks_sn_radrc_terminate(), 0u);
    EXPECT_EQ(ks_sn_radrc_terminate(), kSnBad);
  }
  _KtEntity *keep(_KtEntity *e) {
    if (e) made.push_back(e);
    return e;
  }
  _KtEntity *reference(const char *name = "ref") {
    _KtEntity *e = keep(KiEntityCreateRadiosityRef(name, reinterpret_cast<void *>(uintptr_t{kRefinementIndex})));
    EXPECT_NE(e, nullptr);
    return e;
  }
  _KtEntity *control(const char *name = "control") {
    _KtEntity *e = keep(KiEntityCreateRadiosityControl(name, reinterpret_cast<void *>(uintptr_t{kControlIndex})));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtStatus set_arg(_KtEntity *e, KtNat32 index, _data v) {
    return KiEntityAction(e, kSetArg, KtEntityWord{index}, reinterpret_cast<KtEntityWord>(&v));
  }
  static _data get(_KtEntity *e, KtNat32 id, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(e, id, &v), expect) << std::hex << id;
    return v;
  }
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return KiEntitySetVariable(e, id, &v); }
  static _data enumeration(KtNat32 n) {
    _data v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    v.value.enumeration = n;
    return v;
  }
  // The refinement after an update (reading the variable brings the entity up to date).
  static KtRadiosityRefinement *refinement(_KtEntity *e) {
    return static_cast<KtRadiosityRefinement *>(get(e, kVarRefinement).value.ptr);
  }
  static bool is_set(KtRadiosityRefinement *r, KtNat32 criterion) {
    return KiRadiosityRefinementCriterionState(r, criterion) == KI_RP_CRIT_STATE_SET;
  }
  static _data criterion(KtRadiosityRefinement *r, KtNat32 c) {
    _data v = ki::data_none();
    EXPECT_EQ(KiRadiosityRefinementGetCriterion(r, c, &v), 0u) << c;
    return v;
  }
  static void set_length_scale(KtFloat s) { ks_sn_module()->sessions.length_scale = s; }
  std::vector<_KtEntity *> made;
};

TEST_F(RadiosityEntityTest, ModePresetsGiveTheCriteriaOfTheirQualityAndAccuracyLevels) {
  _KtEntity *e = reference();
  ASSERT_NE(e, nullptr);
  // Fast: accuracy 1 and quality 1.
  ASSERT_EQ(set(e, kVarMode, enumeration(5)), 0u);
  EXPECT_EQ(get(e, kVarMode).value.enumeration, 5u);
  KtRadiosityRefinement *r = refinement(e);
  ASSERT_NE(r, nullptr);
  struct Expect {
    KtNat32 criterion;
    double value;
  };
  for (const Expect &x : {Expect{KI_RP_CRIT_MAX_AREA, 4.9056}, Expect{KI_RP_CRIT_MAX_ELT_AREA, 1.8996},
                          Expect{KI_RP_CRIT_MESH_ACCURACY, 32.653}, Expect{KI_RP_CRIT_MIN_AREA, 0.031548}}) {
    EXPECT_TRUE(is_set(r, x.criterion)) << x.criterion;
    EXPECT_NEAR(criterion(r, x.criterion).value.flt, x.value, x.value * 2e-4) << x.criterion;
  }
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MIN_SAMPLES).value.nat32, 1u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MAX_SAMPLES).value.nat32, 1u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_FF_ACCURACY).value.enumeration, 0u);
  EXPECT_TRUE(is_set(r, KI_RP_CRIT_ADAP_MESHING));
  EXPECT_EQ(criterion(r, KI_RP_CRIT_ADAP_MESHING).value.boolean, 0);
  // The mode marks itself, and the explicit criteria stay unset.
  EXPECT_EQ(get(e, kVarMarks).value.bits, 0x20000000u);
  EXPECT_FALSE(is_set(r, KI_RP_CRIT_DOUBLE_SIDED));
  // Quality: quality 7 and accuracy 3.
  ASSERT_EQ(set(e, kVarMode, enumeration(2)), 0u);
  EXPECT_EQ(refinement(e), r) << "one refinement for the entity's life";
  EXPECT_EQ(criterion(r, KI_RP_CRIT_ADAP_MESHING).value.boolean, 1);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MAX_SAMPLES).value.nat32, 1u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MIN_SAMPLES).value.nat32, 1u);
  EXPECT_NEAR(criterion(r, KI_RP_CRIT_MIN_AREA).value.flt, 0.05 * std::pow(0.6309573444801932, 7), 1e-7);
  // Lighting design: accuracy 7 samples more.
  ASSERT_EQ(set(e, kVarMode, enumeration(4)), 0u);
  EXPECT_EQ(criterion(refinement(e), KI_RP_CRIT_MIN_SAMPLES).value.nat32, 3u);
  EXPECT_EQ(criterion(refinement(e), KI_RP_CRIT_MAX_SAMPLES).value.nat32, 4u);
  EXPECT_EQ(criterion(refinement(e), KI_RP_CRIT_FF_ACCURACY).value.enumeration, 1u);
}

TEST_F(RadiosityEntityTest, ExplicitCriteriaKeepTheirValueUntilAModeOrLevelThatGovernsThemIsSet) {
  _KtEntity *e = reference();
  ASSERT_NE(e, nullptr);
  // The interface makes the minimum area of the minimum element size it is given.
  ASSERT_EQ(set_arg(e, 0x682, ki::data_float(0.5f)), 0u);  // "minimum element size"
  EXPECT_EQ(get(e, kVarMarks).value.bits, 0x8u);
  KtRadiosityRefinement *r = refinement(e);
  EXPECT_FLOAT_EQ(criterion(r, KI_RP_CRIT_MIN_AREA).value.flt, 0.25f * 0.4330127f);
  EXPECT_FALSE(is_set(r, KI_RP_CRIT_MAX_AREA)) << "no level, nothing derived";
  // A mode governs the minimum area: its mark goes and the preset returns.
  ASSERT_EQ(set(e, kVarMode, enumeration(1)), 0u);
  EXPECT_EQ(get(e, kVarMarks).value.bits, 0x20000000u);
  EXPECT_NEAR(criterion(refinement(e), KI_RP_CRIT_MIN_AREA).value.flt, 0.05 * std::pow(0.6309573444801932, 3), 1e-7);
  // An explicit double-sided and a quality of its own: the quality keeps the mode's
  // accuracy but takes over the criteria of quality.
  ASSERT_EQ(set_arg(e, 0x5A4, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(e, kVarQuality, ki::data_nat32(9)), 0u);
  EXPECT_EQ(get(e, kVarMarks).value.bits, 0x20000000u | 0x400u | 0x80000u);
  EXPECT_EQ(get(e, kVarQuality).value.nat32, 9u);
  r = refinement(e);
  EXPECT_TRUE(is_set(r, KI_RP_CRIT_DOUBLE_SIDED));
  EXPECT_EQ(criterion(r, KI_RP_CRIT_DOUBLE_SIDED).value.boolean, 1);
  EXPECT_NEAR(criterion(r, KI_RP_CRIT_MESH_ACCURACY).value.flt, 30 * std::pow(1.0884229198901703, 9), 1e-3);
  EXPECT_NEAR(criterion(r, KI_RP_CRIT_MAX_AREA).value.flt, 7 * std::pow(0.7007985515957754, 3), 1e-5);
  // Quality 10 and above gives the last values.
  ASSERT_EQ(set(e, kVarQuality, ki::data_nat32(10)), 0u);
  EXPECT_NEAR(criterion(refinement(e), KI_RP_CRIT_MAX_ELT_AREA).value.flt, 0.65, 1e-6);
  EXPECT_NEAR(criterion(refinement(e), KI_RP_CRIT_MIN_AREA).value.flt, 0.0005, 1e-8);
  // Mode 0 clears every mark: with nothing explicit every criterion is unset.
  ASSERT_EQ(set(e, kVarMode, enumeration(0)), 0u);
  EXPECT_EQ(get(e, kVarMarks).value.bits, 0u);
  r = refinement(e);
  for (KtNat32 c = 0; c <= KI_RP_CRIT_INDIRECT_OCCLUDER; ++c)
    if (c != KI_RP_CRIT_QUALITY && c != 12 && c != KI_RP_CRIT_SET_BITS) {
      EXPECT_FALSE(is_set(r, c)) << c;
    }
  // An argument the marks do not know is set by the shader and refused by the class.
  EXPECT_EQ(set_arg(e, 0x1590, ki::data_bool(1)), kSnBad);
}

TEST_F(RadiosityEntityTest, AbsoluteSizeSettingsTakeTheAreasIntoModelUnits) {
  set_length_scale(2);
  _KtEntity *e = reference();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(set(e, kVarMode, enumeration(5)), 0u);
  ASSERT_EQ(set_arg(e, 0x6DE, ki::data_float(2.0f)), 0u);  // "minimum patch size"
  KtRadiosityRefinement *r = refinement(e);
  const KtNat32 areas[] = {KI_RP_CRIT_MAX_AREA, KI_RP_CRIT_MIN_AREA, KI_RP_CRIT_MIN_PAT_AREA, KI_RP_CRIT_MAX_ELT_AREA};
  std::vector<float> relative;
  for (KtNat32 a : areas) relative.push_back(criterion(r, a).value.flt);
  EXPECT_FLOAT_EQ(relative[2], 4 * 0.4330127f);
  ASSERT_EQ(set_arg(e, 0x662, ki::data_bool(1)), 0u);  // "absolute size settings"
  r = refinement(e);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(criterion(r, areas[i]).value.flt, relative[i] / 4) << areas[i];
  // False: the areas as they are set.
  ASSERT_EQ(set_arg(e, 0x662, ki::data_bool(0)), 0u);
  r = refinement(e);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(criterion(r, areas[i]).value.flt, relative[i]) << areas[i];
  set_length_scale(1);
}

TEST_F(RadiosityEntityTest, ReferenceVariablesAnswerTheirTypesAndRefuseOthers) {
  _KtEntity *e = reference();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(get(e, 0x4F).value.bits, 116u);
  EXPECT_EQ(get(e, 0x100000B).value.bits, 116u);
  EXPECT_EQ(get(e, 0x47).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0x8045).value.nat32, kRefinementIndex);
  const _data shader = get(e, 0x41);
  EXPECT_EQ(shader.type, KtType{KI_TYPE_SHADER});
  EXPECT_NE(shader.value.ptr, nullptr);
  EXPECT_EQ(get(e, 0x44).type, KtType{KI_TYPE_POINTER});
  ASSERT_EQ(set(e, kVarRadioFlags, ki::data_bits(0x5)), 0u);
  EXPECT_EQ(get(e, kVarRadioFlags).value.bits, 0x5u);
  ASSERT_EQ(set(e, kVarAccuracy, ki::data_nat32(4)), 0u);
  EXPECT_EQ(get(e, kVarAccuracy).value.nat32, 4u);
  EXPECT_EQ(get(e, kVarMarks).value.bits, 0x4000u);
  // Wrong types are refused; unknown ids are not the class's.
  EXPECT_EQ(set(e, kVarMode, ki::data_nat32(1)), kSnBad);
  EXPECT_EQ(set(e, kVarRadioFlags, ki::data_nat32(1)), kSnBad);
  EXPECT_EQ(get(e, 0x1000777u, 2).type, KtType{KI_TYPE_NULL});
  EXPECT_EQ(KiEntityGetVariable(e, kVarMarks | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  // A copy keeps the marks and flags and makes its own refinement.
  _KtEntity *copy = keep(KiEntityCreateCopy("copy", e, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(get(copy, kVarMarks).value.bits, 0x4000u);
  EXPECT_EQ(get(copy, kVarRadioFlags).value.bits, 0x5u);
  KtRadiosityRefinement *mine = refinement(copy);
  EXPECT_NE(mine, nullptr);
  EXPECT_NE(mine, refinement(e));
  // Destroyed while the module's global refinement is its own: the global goes too.
  _data global = ki::data_ptr(mine);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_REFINEMENT, &global), 0u);
  made.pop_back();
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  global = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_REFINEMENT, &global), 0u);
  EXPECT_EQ(global.value.ptr, nullptr);
}

TEST_F(RadiosityEntityTest, ThePartMakesTheDefaultAndFastRefinementsAndTheCreatorsCheckTheirShaders) {
  KtRadiosityRefinement *fast = static_cast<KtRadiosityRefinement *>(ks_sn_radrc_fast_refinement());
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(ks_sn_radrc_default_refinement(), nullptr);
  EXPECT_TRUE(is_set(fast, KI_RP_CRIT_MAX_AREA));
  EXPECT_NEAR(criterion(fast, KI_RP_CRIT_MAX_AREA).value.flt, 4.9056, 1e-3);
  EXPECT_FALSE(is_set(static_cast<KtRadiosityRefinement *>(ks_sn_radrc_default_refinement()), KI_RP_CRIT_MAX_AREA));
  EXPECT_EQ(ks_sn_radrc_update(), 0u);  // bound once
  EXPECT_EQ(ks_sn_radrc_fast_refinement(), fast);
  // A shader of another capability makes neither.
  EXPECT_EQ(KiEntityCreateRadiosityRef("x", reinterpret_cast<void *>(uintptr_t{kControlIndex})), nullptr);
  EXPECT_EQ(KiEntityCreateRadiosityControl("x", reinterpret_cast<void *>(uintptr_t{kRefinementIndex})), nullptr);
  // The creator of any shader's entity makes each from its interface.
  _KtEntity *r = keep(KiEntityCreateShader("r", make_interface("radiosity refinement")));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sn_type_of(r), KtNat32{KI_ENTITY_TYPE_RADIOSITY_REF});
  _KtEntity *c = keep(KiEntityCreateShader("c", make_interface("radiosity control")));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sn_type_of(c), KtNat32{KI_ENTITY_TYPE_RADIOSITY_CONTROL});
}

// A scene without a refinement of its own, or with its refinement switched off, hands
// session views the part's default refinement.
TEST_F(RadiosityEntityTest, AScenesRefinementReadFallsBackToTheDefaultRefinement) {
  ASSERT_EQ(kss_scene_interface(), 0u);
  ASSERT_EQ(ks_sn_scene_initialise(), 0u);
  _KtEntity *scene = ks_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  void *const fallback = ks_sn_radrc_default_refinement();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(get(scene, 0x800009).value.ptr, fallback);
  _KtEntity *ref = KiEntityCreateRadiosityRef("ref", make_interface("radiosity refinement"));
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(ref, scene, nullptr, 0x40030000u), 0u);
  void *const own = get(ref, kVarRefinement).value.ptr;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(get(scene, 0x800009).value.ptr, own);
  ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(KI_SCENE_RADIOSITY_PREVIEW)), 0u);
  EXPECT_EQ(get(scene, 0x800009).value.ptr, fallback);
  EXPECT_EQ(KiEntityDestroy(scene), 0u);
  EXPECT_EQ(ks_sn_scene_terminate(), 0u);
}

// A radiosity reference associated with a primitive gives it its refinement while
// the radiosity module runs, and taking the reference away takes the refinement.
TEST_F(RadiosityEntityTest, ARadiosityReferenceGivesAPrimitiveItsRefinement) {
  ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  KtPrim *prim = scenetest::box_prim();
  ASSERT_NE(prim, nullptr);
  _KtEntity *ref = keep(KiEntityCreateRadiosityRef("ref", make_interface("radiosity refinement")));
  ASSERT_NE(ref, nullptr);
  void *const own = get(ref, kVarRefinement).value.ptr;
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(KiPrimitiveSetEntity(prim, KI_ENTITY_TYPE_RADIOSITY_REF, ref), 0u);
  EXPECT_EQ(static_cast<void *>(KiPrimitiveGetRadiosityRefinement(prim)), own);
  EXPECT_EQ(KiPrimitiveGetEntity(prim, KI_ENTITY_TYPE_RADIOSITY_REF), ref);
  ASSERT_EQ(KiPrimitiveSetEntity(prim, KI_ENTITY_TYPE_RADIOSITY_REF, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prim), nullptr);
  EXPECT_EQ(KiPrimitiveGetEntity(prim, KI_ENTITY_TYPE_RADIOSITY_REF), nullptr);
  KiPrimitiveDestroy(prim);
  EXPECT_EQ(ks_sn_prim_terminate(), 0u);
}

// A pre-defined shape's expansion takes the radiosity criteria of the primitive shown
// as a counted holder: the criteria outlive the expansion and the primitive alike.
TEST_F(RadiosityEntityTest, AShapesExpansionHoldsItsPrimitivesRefinementCounted) {
  ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  KtRadiosityRefinement *criteria = KiRadiosityRefinementCreate();
  ASSERT_NE(criteria, nullptr);
  const KtNat32 held = criteria->ref_count;
  KtPrim *sphere = ks_sn_primitive_create_predefined(13);
  ASSERT_NE(sphere, nullptr);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(sphere, criteria), 0u);
  EXPECT_EQ(criteria->ref_count, held + 1);
  _pref *out = KiPrimitiveExpand(sphere, nullptr, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(KiPrimitiveReferenceGetPrim(out)), criteria);
  EXPECT_EQ(criteria->ref_count, held + 2) << "the instance counts itself";
  KiPrimitiveReferenceContract(out);
  EXPECT_EQ(criteria->ref_count, held + 1);
  KiPrimitiveDestroy(sphere);
  EXPECT_EQ(criteria->ref_count, held);
  KiRadiosityRefinementDestroy(criteria);
  EXPECT_EQ(ks_sn_prim_terminate(), 0u);
}

// An element of a later system inside a radiosity reference's element is kept with
// what is read and written back with it.
TEST_F(RadiosityEntityTest, ElementsThisSystemDoesNotKnowAreKeptAndWrittenBack) {
  _KtEntity *ref = keep(KiEntityCreateRadiosityRef("ref", make_interface("radiosity refinement")));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(sntest::later_element_round_trip(ref, 0x17001Cu), 7);
}

TEST_F(RadiosityEntityTest, AControlsBoundsAreKeptInWorldUnitsAndCornersStayInOrder) {
  _KtEntity *e = control();
  ASSERT_NE(e, nullptr);
  auto bounds = [](float lo, float hi) {
    _data v = ki::data_none();
    v.type = KI_TYPE_BOUNDS;
    for (int i = 0; i < 6; i += 2) v.value.floats[i] = lo, v.value.floats[i + 1] = hi;
    return v;
  };
  auto point = [](double x, double y, double z) {
    _data v = ki::data_none();
    v.type = KI_TYPE_DOUBLE_POINT;
    v.value.dpoint = {x, y, z};
    return v;
  };
  auto descriptor_bounds = [&] {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityAction(e, 0x000Au, KtEntityWord{0x6F0}, KtEntityWord{0x170002u}, reinterpret_cast<KtEntityWord>(&v)),
              0u);
    return v;
  };
  struct Case {
    const char *what;
    KtFloat scale;
    KtNat32 id;
    _data value;
    KtFloat stored[6], read[6];
  };
  const Case cases[] = {
      {"bounds at scale 2", 2, 0x140800A, bounds(1, 2), {2, 4, 2, 4, 2, 4}, {1, 2, 1, 2, 1, 2}},
      {"centre", 1, 0x8048, point(5, 5, 5), {4, 6, 4, 6, 4, 6}, {4, 6, 4, 6, 4, 6}},
      {"corner beyond the opposite one", 1, 0x8080, point(10, 3, -1), {6, 10, 3, 6, -1, 6}, {6, 10, 3, 6, -1, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_length_scale(1);
    if (c.id != 0x140800A) {
      ASSERT_EQ(set(e, 0x140800A, bounds(0, 2)), 0u);
    }
    if (c.id == 0x8080) {
      ASSERT_EQ(set(e, 0x8087, point(6, 6, 6)), 0u);  // (0, 6) on each axis
    }
    set_length_scale(c.scale);
    ASSERT_EQ(set(e, c.id, c.value), 0u);
    const _data held = descriptor_bounds();
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(held.value.floats[i], c.stored[i]) << i;
    const _data read = get(e, 0x4D);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(read.value.floats[i], c.read[i]) << i;
  }
  set_length_scale(1);
  // The centre and a corner read back from the bounds in use.
  const _data centre = get(e, 0x8048);
  EXPECT_DOUBLE_EQ(centre.value.dpoint.x, 8.0);
  const _data corner = get(e, 0x8081);
  EXPECT_DOUBLE_EQ(corner.value.dpoint.x, 10.0);
  EXPECT_DOUBLE_EQ(corner.value.dpoint.y, 3.0);
  EXPECT_DOUBLE_EQ(corner.value.dpoint.z, -1.0);
  // Fixed answers, flags and refusals.
  EXPECT_EQ(get(e, 0x4F).value.bits, 0x80u);
  EXPECT_EQ(get(e, 0x53).value.nat32, 8u);
  EXPECT_EQ(get(e, 0x47).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0x8045).value.nat32, kControlIndex);
  EXPECT_EQ(get(e, 0x41).type, KtType{KI_TYPE_SHADER});
  ASSERT_EQ(set(e, 0x140C005, ki::data_bits(0x30)), 0u);
  EXPECT_EQ(get(e, 0x140C005).value.bits, 0x30u);
  EXPECT_EQ(set(e, 0x8048, ki::data_nat32(1)), kSnBad);
  EXPECT_EQ(set(e, 0x1408004, ki::data_nat32(1)), 2u);
  EXPECT_EQ(KiEntityGetVariable(e, 0x8048 | KI_ENTITY_VAR_QUERY, nullptr), 0u);
}

TEST_F(RadiosityEntityTest, EnablingAControlAnswersWhetherItIsAsAsked) {
  _KtEntity *e = control();
  ASSERT_NE(e, nullptr);
  // The class's own answers: 0x20 marks that it set the state itself; asked (0x2), it
  // answers whether the control is as bit 0x1 says.
  auto action = sn_slot<KtEntityActionFunc>(ks_sn_entity_type_get_class(KI_ENTITY_TYPE_RADIOSITY_CONTROL),
                                            KI_ENTITY_CB_ACTION);
  ASSERT_NE(action, nullptr);
  auto enable = [&](KtNat32 f, KtNat32 modifiers = 0) {
    KtEntityWord args[1] = {f};
    return action(e, e->item->data, 0x8010u | modifiers, args);
  };
  EXPECT_EQ(enable(0x3), 0x08000020u);  // enabled, as asked
  EXPECT_EQ(enable(0x2), 0x08000022u);
  EXPECT_EQ(enable(0x0), 0x20u);
  EXPECT_EQ(enable(0x2), 0x08000020u);
  EXPECT_EQ(enable(0x3), 0x08000022u);
  EXPECT_EQ(enable(0x0, KI_ENTITY_VAR_QUERY), 0u);
  EXPECT_EQ(enable(0x1, 0x20000u), 2u);
  // With 0x40000 the flags word goes into the journal's call line, a query's too.
  std::string text;
  {
    sntest::JournalCapture capture;
    text = capture.record("KiEntityAction", [&] { EXPECT_EQ(enable(0x3, 0x40000u | KI_ENTITY_VAR_QUERY), 0u); });
  }
  EXPECT_NE(text.find("KiEntityAction 0x00000003"), std::string::npos) << text;
  // Through the entity model: asked whether it is disabled, then enabled again.
  EXPECT_EQ(ks_sn_entity_enable(e, KI_ENTITY_ENABLE_CHECK), 0u);
  EXPECT_EQ(ks_sn_entity_enable(e, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK) & 0x2u, 0x2u);
  EXPECT_EQ(ks_sn_entity_enable(e, KI_ENTITY_ENABLE), 0u);
  EXPECT_EQ(enable(0x3), 0x08000020u);
}

// The control's exchange, expansion and debug text come from its descriptor: its
// interface takes no entity, so an entity attached is left alone.
TEST_F(RadiosityEntityTest, AControlExchangesExpandsAndPrintsThroughItsDescriptor) {
  _KtEntity *e = control();
  ASSERT_NE(e, nullptr);
  KtEntityClass *cls = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_RADIOSITY_CONTROL);
  auto exchange = sn_slot<KtEntityExchangeFunc>(cls, KI_ENTITY_CB_EXCHANGE);
  ASSERT_NE(exchange, nullptr);
  _KtEntity *other = reference("other");
  EXPECT_EQ(exchange(e, e->item->data, other, nullptr, 0), 1) << "neither attach nor detach";
  EXPECT_EQ(exchange(e, e->item->data, other, nullptr, KI_CONTAINER_ADD | KI_CONTAINER_TEST), 1);
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(e, other, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH)));
  EXPECT_EQ(other->parent, nullptr);
  // An entity held as an argument is one of its children.
  auto *d = *static_cast<KtSnShaderDesc **>(e->item->data);
  _KtEntity *held = KiEntityCreateRadiosityRef("held", reinterpret_cast<void *>(uintptr_t{kRefinementIndex}));
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(d, 0x598, held), 0u);
  KtEntityRef *list = nullptr;
  EXPECT_EQ(KiEntityGetChildren(e, KI_MASK_ALL, 0, &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entity, held);
  ks_sn_entity_ref_destroy(list);
  sntest::Recorder rec;
  EXPECT_EQ(KiEntityDebug(e, 0x200), 0u);
  std::string text;
  for (const sntest::Note &n : rec.notes) text += n.text;
  EXPECT_NE(text.find("Flags:      0x"), std::string::npos) << text;
  EXPECT_NE(text.find("N-Children: 1\n"), std::string::npos) << text;
}

// A class-data element written by hand with the given descriptors and the first of its
// attributes (all 0), inside an element of the test's own that keeps the status its
// child's reading answered and the record it made.
constexpr KtNat32 kHolderTag = 0x17FF11u;

struct ElementRead {
  KtStatus status = 0;
  void *record = nullptr;
};
ElementRead g_read;
KtNat32 g_read_tag = 0;

KtStatus holder_read(KcTagStackElement *e, KtNat32 status) {
  g_read.status = status;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && (c->id & KI_KSA_ID_MASK) == g_read_tag && c->data && !g_read.record) {
      g_read.record = c->data;
      c->data = nullptr;
      c->id = KI_KSA_END;
    }
    if (n == ring) break;
  }
  return 0;
}

// An element of a later version (made unknown for a reader), and how often one was read.
constexpr KtNat32 kLaterTag = 0x17FF12u;
int g_later_reads = 0;
KtStatus later_write(KcWriter *w, void *, KcTagAttributes *a) {
  _data size = ki::data_nat32(3);
  return KsKSAAttributeAdd(a, 1, &size, 0) | KsKSAWriteStartElement(w, kLaterTag, a);
}
KtStatus later_read(KcTagStackElement *, KtNat32 status) {
  ++g_later_reads;
  return KI_FAILED(status) ? status : 0;
}

ElementRead read_element(KtNat32 tag, const std::vector<KtSnShaderDesc *> &descriptors, KtNat32 attributes,
                         bool later = false) {
  if (!KsKSAInterpreterGet(kHolderTag)) {
    EXPECT_NE(KsKSAInterpreterDeclare(kHolderTag, "Holder", 0, nullptr, holder_read, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
              nullptr);
    for (KtNat32 t : {0x17001Cu, 0x170021u}) EXPECT_EQ(KsKSAInterpreterAssignChild(kHolderTag, t), 0u);
  }
  g_read = ElementRead{};
  g_read_tag = tag;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter ow;
  KtStatus st = ow.Open(s);
  st |= ow.WriteRootStart();
  KcTagAttributes holder, a;
  _data zero = ki::data_bits(0);
  for (KtNat32 n = 1; n <= attributes; ++n) a.AddAttribute(n, &zero, 1);
  st |= KsKSAWriteStartElement(ow.writer, kHolderTag, &holder);
  st |= KsKSAWriteStartElement(ow.writer, tag, &a);
  for (KtSnShaderDesc *d : descriptors) st |= ks_sn_shader_desc_ksa_write(ow.writer, d);
  if (later) st |= KsKSAInterpreterWrite(kLaterTag, ow.writer, 0, 0, &g_read);
  st |= ow.writer->SAX2EndElement(tag);
  st |= ow.writer->SAX2EndElement(kHolderTag);
  st |= ow.WriteRootEnd();
  st |= ow.Close();
  EXPECT_EQ(st, 0u);
  _KtKSAObject root{};
  sntest::ksa_read(s, &root);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return g_read;
}

TEST_F(RadiosityEntityTest, ArchiveElementsKeepWhatTheEntitiesHoldAndRefuseBrokenOnes) {
  _KtEntity *ref = reference("kept");
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(set(ref, kVarMode, enumeration(3)), 0u);
  ASSERT_EQ(set(ref, kVarQuality, ki::data_nat32(6)), 0u);
  ASSERT_EQ(set(ref, kVarRadioFlags, ki::data_bits(0x9)), 0u);
  _KtEntity *ctl = control("kept control");
  ASSERT_NE(ctl, nullptr);
  ASSERT_EQ(set(ctl, 0x140C005, ki::data_bits(0x7)), 0u);
  ASSERT_EQ(ks_sn_entity_enable(ctl, 0), 0u);
  KtStatus written = 0;
  std::vector<_KtEntity *> back = sntest::archive_round_trip({ref, ctl}, &written);
  EXPECT_FALSE(KI_FAILED(written));
  ASSERT_EQ(back.size(), 2u);
  for (_KtEntity *e : back) keep(e);
  EXPECT_EQ(get(back[0], kVarMode).value.enumeration, 3u);
  EXPECT_EQ(get(back[0], kVarQuality).value.nat32, 6u);
  EXPECT_EQ(get(back[0], kVarRadioFlags).value.bits, 0x9u);
  EXPECT_EQ(get(back[0], kVarMarks).value.bits, get(ref, kVarMarks).value.bits);
  EXPECT_NEAR(criterion(refinement(back[0]), KI_RP_CRIT_MAX_ELT_AREA).value.flt,
              criterion(refinement(ref), KI_RP_CRIT_MAX_ELT_AREA).value.flt, 1e-6);
  EXPECT_EQ(get(back[1], 0x140C005).value.bits, 0x7u);
  EXPECT_EQ(ks_sn_entity_enable(back[1], KI_ENTITY_ENABLE_CHECK), 0u) << "disabled, as written";
  // Two descriptors or none, or a reference without its "quality": nothing is made.
  KtSnShaderDesc *one = ks_sn_shader_desc_create(nullptr, nullptr, kRefinementIndex);
  KtSnShaderDesc *two = ks_sn_shader_desc_create(nullptr, nullptr, kRefinementIndex);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  struct Case {
    const char *what;
    std::vector<KtSnShaderDesc *> descriptors;
    KtNat32 attributes;
    KtStatus status;
  };
  for (const Case &c : {Case{"two descriptors", {one, two}, 3, 0x20000000u}, Case{"no quality", {one}, 2, 2},
                        Case{"no descriptor", {}, 3, 2}}) {
    SCOPED_TRACE(c.what);
    const ElementRead r = read_element(0x17001C, c.descriptors, c.attributes);
    EXPECT_EQ(r.record, nullptr);
    EXPECT_EQ(r.status & c.status, c.status);
  }
  EXPECT_NE(read_element(0x17001C, {one}, 3).record, nullptr) << "and with all it is made";
  _KtEntity *made_ref = keep(KiEntityCreate("read", ks_sn_entity_type_get_class(KI_ENTITY_TYPE_RADIOSITY_REF), g_read.record));
  ASSERT_NE(made_ref, nullptr);
  EXPECT_EQ(get(made_ref, 0x8045).value.nat32, kRefinementIndex);
  // A control with two descriptors is made with the first; the second is warned of.
  KtSnShaderDesc *first = ks_sn_shader_desc_create(nullptr, nullptr, kControlIndex);
  KtSnShaderDesc *second = ks_sn_shader_desc_create(nullptr, nullptr, kControlIndex);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(second)), "enabled", &off), 0u);
  const ElementRead r = read_element(0x170021, {first, second}, 1);
  EXPECT_EQ(r.status & 0x20000000u, 0x20000000u);
  ASSERT_NE(r.record, nullptr);
  _KtEntity *made_control =
      keep(KiEntityCreate("read", ks_sn_entity_type_get_class(KI_ENTITY_TYPE_RADIOSITY_CONTROL), r.record));
  ASSERT_NE(made_control, nullptr);
  EXPECT_EQ(ks_sn_entity_enable(made_control, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK), 0u) << "the first: enabled";
  for (KtSnShaderDesc *d : {one, two, first, second}) ks_sn_shader_desc_free(d, 0x40000001u);
}

// An element a reader does not know stays with the record read and is written back
// with its entity: a program that knows it reads it there again.
TEST_F(RadiosityEntityTest, ElementsNobodyKnewStayWithTheRecordAndAreWrittenBack) {
  if (!KsKSAInterpreterGet(kLaterTag)) {
    KcTagIntBase *later = KsKSAInterpreterDeclare(kLaterTag, "LaterElement", 0, nullptr, later_read, later_write,
                                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(later, 1, "size", KI_TYPE_NAT32), 0u);
  }
  for (const auto &[tag, index, cls, attributes] :
       {std::tuple{0x170021u, kControlIndex, KI_ENTITY_TYPE_RADIOSITY_CONTROL, 1u},
        std::tuple{0x17001Cu, kRefinementIndex, KI_ENTITY_TYPE_RADIOSITY_REF, 3u}}) {
    SCOPED_TRACE(tag);
    KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, nullptr, index);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(KsKSAInterpreterSetUnknown(kLaterTag, 1), 0u);
    g_later_reads = 0;
    const ElementRead r = read_element(tag, {d}, attributes, true);
    KsKSAInterpreterSetUnknown(kLaterTag, 0);
    EXPECT_EQ(g_later_reads, 0);
    ASSERT_NE(r.record, nullptr);
    _KtEntity *made = keep(KiEntityCreate("read", ks_sn_entity_type_get_class(cls), r.record));
    ASSERT_NE(made, nullptr);
    KtStatus written = 0;
    std::vector<_KtEntity *> back = sntest::archive_round_trip({made}, &written);
    EXPECT_FALSE(KI_FAILED(written));
    EXPECT_EQ(g_later_reads, 1);
    for (_KtEntity *e : back) keep(e);
    ks_sn_shader_desc_free(d, 0x40000001u);
  }
}

// Without the radiosity module nothing of it can be made or updated.
class NoRadiosityTest : public ::testing::Test {
 protected:
  RadiosityKernel kernel{false};
  sntest::Units units;
};

TEST_F(NoRadiosityTest, NeitherClassMakesEntitiesAndThePartHoldsNoRefinement) {
  ASSERT_EQ(kernel.status, 0u);
  ASSERT_EQ(units.status, 0u);
  ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  ASSERT_EQ(ks_sn_radrc_initialise(), 0u);
  EXPECT_EQ(ks_sn_radrc_update(), 0u);
  EXPECT_EQ(ks_sn_radrc_fast_refinement(), nullptr);
  EXPECT_EQ(ks_sn_radrc_default_refinement(), nullptr);
  _KtShader *s = make_interface("radiosity refinement");
  EXPECT_EQ(s, nullptr) << "the interface is the module's";
  EXPECT_EQ(ks_sn_radiosity_ref_create("r", s), nullptr);
  EXPECT_EQ(KiEntityCreateRadiosityControl("c", reinterpret_cast<void *>(uintptr_t{kControlIndex})), nullptr);
  EXPECT_EQ(ks_sn_radrc_terminate(), 0u);
  EXPECT_EQ(ks_sn_radrc_purge(), kSnBad);
}

// The object-stream forms: the refinement object written up to version 19 and the
// radio flags from it, a reference of an old stream rebuilt from its refinement, and
// the versions below which nothing is written.
constexpr KtNat32 kRefinementObject = KI_DATA_OBJECT_REFERENCE | 0x60001u;

class RadiosityStreamTest : public RadiosityEntityTest {
 protected:
  sntest::Folder folder;
  _KtEntity *round_trip_as(_KtEntity *e, KtNat32 version) {
    const std::string path = folder.path + "/radiosity";
    EXPECT_EQ(sntest::stream_write_as(e, path, version), 0u) << version;
    return keep(sntest::stream_read(path));
  }
};

TEST_F(RadiosityStreamTest, TheRefinementGoesUpToVersion19AndTheRadioFlagsFromIt) {
  _KtEntity *ref = reference();
  ASSERT_NE(ref, nullptr);
  ASSERT_FALSE(KI_FAILED(set(ref, kVarRadioFlags, ki::data_bits(0x5))));
  ASSERT_FALSE(KI_FAILED(set(ref, kVarQuality, ki::data_nat32(3))));
  const std::string v18 = sntest::slot_save_at(ref, 18).bytes, v19 = sntest::slot_save_at(ref, 19).bytes,
                    v20 = sntest::slot_save_at(ref, 20).bytes;
  EXPECT_GT(v19.size(), v18.size()) << "the radio flags join at 19";
  EXPECT_GT(v19.size(), v20.size()) << "the refinement object leaves at 20";
  for (KtNat32 version : {15u, 19u, 20u}) {
    _KtEntity *back = round_trip_as(ref, version);
    ASSERT_NE(back, nullptr) << version;
    EXPECT_EQ(get(back, kVarRadioFlags).value.bits, version >= 19 ? 0x5u : 0u) << version;
    EXPECT_EQ(get(back, kVarQuality).value.nat32, 3u) << version;
  }
}

TEST_F(RadiosityStreamTest, AStreamWithoutDescriptorIsRebuiltFromItsRefinement) {
  _KtEntity *ref = reference();
  ASSERT_NE(ref, nullptr);
  ASSERT_FALSE(KI_FAILED(set(ref, kVarQuality, ki::data_nat32(4))));
  for (KtNat32 version : {9u, 14u}) {
    _KtEntity *back = round_trip_as(ref, version);
    ASSERT_NE(back, nullptr) << version;
    KtSnShaderDesc *d = *static_cast<KtSnShaderDesc **>(back->item->data);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ks_sn_shader_desc_get_index(d), kRefinementIndex) << "a radiosity refinement interface";
    EXPECT_EQ(get(back, kVarQuality).value.nat32, 4u) << version;
  }
}

// A version-14 stream whose refinement object is missing: nothing stands for the
// descriptor and the reference is not read.
KtStatus ref_without_refinement_save(_KtEntity *, void *, void *stream) {
  void *none = nullptr;
  KtStatus st = ks_sn_word_save(0, stream);
  st |= ks_sn_word_save(0, stream);
  st |= KiDataObjectWrite(kRefinementObject, &none, static_cast<KtObjectStream *>(stream));
  return st;
}

TEST_F(RadiosityStreamTest, NeitherDescriptorNorRefinementIsRefused) {
  _KtEntity *ref = reference();
  ASSERT_NE(ref, nullptr);
  KtFunc &slot = ref->item->entity_class->callbacks[KI_ENTITY_CB_SAVE];
  const KtFunc real = slot;
  slot = ki::as_func(ref_without_refinement_save);
  const std::string path = folder.path + "/hollow";
  const KtStatus written = sntest::stream_write_as(ref, path, 14);
  slot = real;
  ASSERT_EQ(written, 0u);
  _KtEntity *back = sntest::stream_read(path);
  EXPECT_TRUE(!back || !back->item || !back->item->data);
  if (back) keep(back);
  // The restore slot's own answer, over a bare stream (whose entity items are of the
  // version declared).
  ASSERT_EQ(KiObjectSetVersion(kSnObjItem, 14), 0u);
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(ref_without_refinement_save(nullptr, nullptr, w), 0u);
  const auto *start = static_cast<char *>(KsStreamMemoryStart(w));
  std::string bytes(start, start + KsStreamLength(w));
  KiStreamClose(w, 1);
  KtObjectStream *r =
      KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  auto restore = sn_slot<KtEntityRestoreFunc>(ref->item->entity_class, KI_ENTITY_CB_RESTORE);
  void *data = nullptr;
  EXPECT_EQ(restore(nullptr, r, &data), 0x20000022u);
  EXPECT_EQ(data, nullptr);
  KiStreamClose(r, 0);
  EXPECT_EQ(KiObjectSetVersion(kSnObjItem, kSnItemVersion), 0u);
}

TEST_F(RadiosityStreamTest, EachClassIsRefusedBelowItsFirstVersionAndWritesNothing) {
  const struct {
    const char *what;
    _KtEntity *entity;
    KtNat32 first;
  } cases[] = {{"reference", reference(), 9}, {"control", control(), 18}};
  for (const auto &c : cases) {
    ASSERT_NE(c.entity, nullptr) << c.what;
    const sntest::SlotBytes below = sntest::slot_save_at(c.entity, c.first - 1);
    EXPECT_EQ(below.status, 0x20000012u) << c.what;
    EXPECT_TRUE(below.bytes.empty()) << c.what;
    EXPECT_EQ(sntest::slot_save_at(c.entity, c.first).status, 0u) << c.what;
    _KtEntity *back = round_trip_as(c.entity, kSnItemVersion);
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(sn_type_of(back), sn_type_of(c.entity)) << c.what;
  }
}

// The radiosity steps of a session view that take the scene's radiosity reference and
// the control's settings: a view record of its own on a real session, a real scene.
class RadioViewTest : public RadiosityEntityTest {
 protected:
  void SetUp() override {
    RadiosityEntityTest::SetUp();
    ASSERT_EQ(kss_scene_interface(), 0u);
    ASSERT_EQ(ks_sn_scene_initialise(), 0u);
    ASSERT_EQ(ks_sn_radio_initialise(), 0u);
    ASSERT_EQ(ks_sn_radio_update(), 0u);
    session = ks_sn_session_create("S", nullptr);
    ASSERT_NE(session, nullptr);
    view.session = ks_sn_session_from_entity(session);
    ks_sn_radiosity_view_data_initialise(&view.radiosity, &view);
  }
  void TearDown() override {
    ks_sn_radiosity_view_data_terminate(&view.radiosity);
    EXPECT_EQ(ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE), 0u);
    if (view.last_scene) {
      EXPECT_EQ(KiEntityDestroy(view.last_scene), 0u);
    }
    EXPECT_EQ(ks_sn_radio_terminate(), 0u);
    EXPECT_EQ(ks_sn_scene_terminate(), 0u);
    RadiosityEntityTest::TearDown();
  }
  KtRadiosityData *data() { return &view.session->radiosity_data; }
  KtStatus initialise(_KtEntity *control) { return ks_sn_radiosity_view_initialise(&view.radiosity, control, nullptr); }
  _KtEntity *session = nullptr;
  KtSessionViewData view{};
};

// The reference a view applies is the first radiosity reference the scene lists among
// its entities: one hidden from listings is not applied, and the default refinement
// takes its place.
TEST_F(RadioViewTest, TheScenesReferenceIsTheFirstItListsAmongItsEntities) {
  view.last_scene = ks_sn_scene_create("scene", nullptr);
  ASSERT_NE(view.last_scene, nullptr);
  _KtEntity *ref = KiEntityCreateRadiosityRef("ref", make_interface("radiosity refinement"));
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(ref, view.last_scene, nullptr, 0x40030000u), 0u);
  ASSERT_EQ(initialise(nullptr), 0u);
  EXPECT_EQ(data()->ref_entity, ref);
  ref->item->flags |= KI_ENTITY_HIDDEN;
  ASSERT_EQ(initialise(nullptr), 0u);
  EXPECT_EQ(data()->ref_entity, nullptr);
  EXPECT_EQ(data()->ref_state, 3u) << "the default refinement";
}

// A control's convergences are taken only when it has all three: then the third is the
// convergence and the others its fractions; without one of them, or with a third of 0,
// the fractions are the defaults and a convergence that was not read stays.
TEST_F(RadioViewTest, TheControlsConvergencesAreTakenOnlyAllThreeTogether) {
  using namespace ki::shframe;
  const auto convergence = [](const char *name, KtNat32 uid, double def) {
    Param p;
    p.name = name;
    p.type = KI_TYPE_FLOAT;
    p.flags = KI_PARAM_TYPE_LOCAL;
    p.def = num(def);
    p.version = 0x07060300u;
    p.uid = uid;
    return p;
  };
  // Stand-ins for controls of other kinds: one without a second convergence, one whose
  // third may be 0 (the radiosity module's control keeps it at least the second).
  static const Param two[] = {convergence("first phase convergence", 49, 10),
                              convergence("third phase convergence", 50, 50)};
  static const Param three[] = {convergence("first phase convergence", 49, 10),
                                convergence("second phase convergence", 50, 20),
                                convergence("third phase convergence", 51, 50)};
  ASSERT_EQ(register_shader({.name = "test two convergences", .class_id = kInterfaceClass, .version = 0x07060300u,
                             .params = two}),
            0u);
  ASSERT_EQ(register_shader({.name = "test three convergences", .class_id = kInterfaceClass,
                             .version = 0x07060300u, .params = three}),
            0u);
  const KtFloat kDefault = data()->convergence;
  const struct {
    const char *shader;
    KtFloat f1, f2, f3;  // set where the shader has them
    KtFloat convergence, fractions[3];
  } rows[] = {
      {"radiosity control", 10, 20, 40, 40, {0.25f, 0.5f, 1.0f}},
      {"test three convergences", 10, 20, 0, 0, {0.3f, 0.9f, 1.0f}},
      {"test two convergences", 10, 0, 50, kDefault, {0.3f, 0.9f, 1.0f}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.shader);
    data()->convergence = kDefault;
    _KtShader *shader = KiShaderCreate(kInterfaceClass, row.shader);
    ASSERT_NE(shader, nullptr);
    for (const auto &[name, value] : {std::pair{"first phase convergence", row.f1},
                                      std::pair{"second phase convergence", row.f2},
                                      std::pair{"third phase convergence", row.f3}}) {
      KtBoolean has = 0;
      _data v = ki::data_float(value);
      if (KsShaderHasArg(shader, name, &has) == 0 && has) {
        ASSERT_EQ(KiShaderSetArg(shader, name, &v), 0u) << name;
      }
    }
    _KtEntity *control = keep(ks_sn_radiosity_control_create("control", shader));
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(initialise(control), 0u);
    EXPECT_FLOAT_EQ(data()->convergence, row.convergence);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(data()->phase_fraction[i], row.fractions[i]) << i;
  }
}

}  // namespace
