// The procedural-geometry entity: its shader's placement arguments as variables, the
// control points, the primitive its updates keep, the icon, enabling, copies and the
// archive element.


#include "archive_test.h"
#include "scene/interface_fakes.h"
#include "ki_image.h"
#include "ki_param.h"
#include "ki_scene.h"
#include "ki_shader_frame.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "ki_fake_module.h"
#include "scene/sn_pgeom.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "sn_entities.h"
#include "sn_persist.h"
#include "sn_test.h"

namespace {

using namespace ki::shframe;

// The class id is passed to KiShaderCreate and stored as the word of the "interface" table entry.
// The two indices are the table entries SetUp adds below it, and variable 0x8045 answers with such
// an index.
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kGeometryIndex = 0x2360, kPlainIndex = 0x2361;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
// Or-ed into an action id. With it the enable action answers 2 for argument 1, but still 0 for
// argument 2 or when the query flag is set too.
constexpr KtNat32 kNoWrite = 0x20000u;

// The interfaces module's part: which shader a primitive holds.

constexpr Param predefined(const char *name, KtNat32 uid, KtType type) {
  // Fields not assigned below keep the defaults of Param. The function is constexpr so that the
  // argument tables can be compile-time constants.
  Param p;
  p.name = name;
  p.type = type;
  p.flags = kPredefined;
  p.version = 0x07050300u;
  p.uid = uid;
  return p;
}
// The full set of placement arguments, with uids running from 40 to 48. Tests that read rotations,
// scaling or control points need the shader that declares these.
constexpr Param kGeometryArgs[] = {
    predefined("kilocation", 40, KI_TYPE_POINT),     predefined("kito", 41, KI_TYPE_POINT),
    predefined("kidirection", 42, KI_TYPE_VECTOR),   predefined("kiaxis", 43, KI_TYPE_VECTOR),
    predefined("kifront", 44, KI_TYPE_VECTOR),       predefined("kirotation", 45, KI_TYPE_FLOAT),
    predefined("kiscaling", 46, KI_TYPE_FLOAT),      predefined("kinumcontrols", 47, KI_TYPE_NAT32),
    predefined("kicontrols", 48, KI_TYPE_POINTER),
};
// Just the location, so variable 0x8048 exists on this shader while 0x8049, 0x8051 and the control
// points answer 2.
constexpr Param kPlainArgs[] = {predefined("kilocation", 40, KI_TYPE_POINT)};
constexpr KtNat32 kCaps[] = {16, 125};
// Stands in the uniforms role and reports success, since these shaders have nothing to compute
// from their arguments.
KtStatus nothing_derived(void *) { return 0; }
Roles geometry_roles() {
  Roles r;
  r.uniforms = nothing_derived;
  return r;
}

// Brings the system up in a fixed order: modules are installed, then started, and the two test
// shaders are registered after that. Status bits are or-ed together, so a failure in the start or
// in either registration leaves a nonzero status, which SetUp checks before doing anything else.
struct PgeomKernel : kitest::KernelUp {
  PgeomKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryShaderDatabase);
    // Also empties the map of held shaders, so a primitive left in it by an earlier test cannot
    // disturb the check that the map ends up empty.
    sntest::install_fake_interfaces();
    status |= KiSystemStart();
    Shader geometry{"test geometry", kInterfaceClass, 0x07050300u};
    geometry.params = kGeometryArgs;
    geometry.capabilities = kCaps;
    geometry.roles = geometry_roles();
    status |= register_shader(geometry);
    Shader plain{"test plain geometry", kInterfaceClass, 0x07050300u};
    plain.params = kPlainArgs;
    plain.capabilities = kCaps;
    plain.roles = geometry_roles();
    status |= register_shader(plain);
  }
  // The initialiser runs before the constructor body although it is written after it, so the
  // or-ing there starts from 0.
  KtStatus status = 0;
};

class PgeomTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the units and destroyed after them.
  PgeomKernel kernel;
  sntest::Units units;
  // The shader is given a pointer to this array, not a copy, so writing a control point variable
  // changes these elements. As a fixture member the array outlives the entities a test destroys,
  // and it starts fresh for each test.
  KtPoint controls[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};

  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    // The parent entry 14 goes in before the two shaders that name it. Their names must match
    // those registered in PgeomKernel, because the entity's index is found through this table.
    sntest::add_table_entry(14, 0, kShadeClass, "interface", kInterfaceClass);
    sntest::add_table_entry(kGeometryIndex, 14, kShadeShader, "test geometry");
    sntest::add_table_entry(kPlainIndex, 14, kShadeShader, "test plain geometry");
    ASSERT_EQ(ks_sn_pgeom_initialise(), 0u);
    // The repeated call must be refused without undoing the first, which the successful update
    // after it shows.
    EXPECT_EQ(ks_sn_pgeom_initialise(), kSnBad) << "once";
    EXPECT_EQ(ks_sn_pgeom_update(), 0u);
  }
  void TearDown() override {
    // Ends the class so that the next test's initialise is a first one again. Once terminated, a
    // further terminate or an update is refused with kSnBad.
    EXPECT_EQ(ks_sn_pgeom_purge(), 0u);
    EXPECT_EQ(ks_sn_pgeom_terminate(), 0u);
    EXPECT_EQ(ks_sn_pgeom_terminate(), kSnBad);
    EXPECT_EQ(ks_sn_pgeom_update(), kSnBad);
  }
  // On success the entity takes over the shader, and the tests then destroy just the entity. The
  // result may be null, so callers check it before use.
  _KtEntity *make(const char *prototype = "test geometry") {
    _KtShader *s = KiShaderCreate(kInterfaceClass, prototype);
    EXPECT_NE(s, nullptr);
    return KiEntityCreateProceduralGeometry("shape", s);
  }
  // Four control points in the entity's shader.
  void give_controls(_KtEntity *e) {
    // Sets the arguments on the shader itself rather than through entity variables. The count of 4
    // has to match the length of the controls array, since it is the limit for the indices that
    // can be read.
    auto *r = data_of(e);
    _data n = ki::data_nat32(4);
    ASSERT_EQ(KiShaderSetArg(shader_of(r), "kinumcontrols", &n), 0u);
    _data p = ki::data_ptr(controls);
    ASSERT_EQ(KiShaderSetArg(shader_of(r), "kicontrols", &p), 0u);
  }
  // Fetches the record without reading a variable, so it does not trigger an update. Tests rely on
  // this to see a primitive that is still null.
  static KtProceduralGeomData *data_of(_KtEntity *e) {
    void *d = nullptr;
    EXPECT_EQ(ks_sn_entity_get_data(e, &d), 0u);
    return static_cast<KtProceduralGeomData *>(d);
  }
  static _KtShader *shader_of(KtProceduralGeomData *r) { return static_cast<_KtShader *>(r->descriptor->shader); }
  // When the read fails, the returned value carries no meaning; callers expecting failure pass a
  // status and look at that instead.
  static _data get(_KtEntity *e, KtNat32 id, KtStatus *status = nullptr) {
    _data v = ki::data_none();
    const KtStatus s = ks_sn_entity_get_variable(e, id, &v);
    if (status) *status = s;
    return v;
  }
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
  // Points and vectors both travel in dpoint and differ just in the type tag, which is why the
  // tests read vectors through dpoint as well.
  static _data triple(KtType type, double x, double y, double z) {
    _data v = ki::data_none();
    v.type = type;
    v.value.dpoint = {x, y, z};
    return v;
  }
};

TEST_F(PgeomTest, OnlyAGeometryInterfaceMakesTheEntity) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sn_type_of(e), 25u);
  // The same value is reached through a generic id and through an id of this class, here 0x47 and
  // 0x1900004; the pairs below work alike.
  EXPECT_EQ(get(e, 0x47).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0x1900004).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0x4F).value.bits, 125u);
  EXPECT_EQ(get(e, 0x8045).value.nat32, kGeometryIndex);
  EXPECT_EQ(get(e, 0x1908003).value.nat32, kGeometryIndex);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
  // A controller is an interface without the capability.
  ks_sn_register_builtin_interfaces();
  // It has the same class as the test shaders, so the refusal does not come from the class id.
  // After a refused creation the shader still belongs to the caller, who destroys it.
  _KtShader *gi = KiShaderCreate(kInterfaceClass, "GI controller");
  ASSERT_NE(gi, nullptr);
  EXPECT_EQ(KiEntityCreateProceduralGeometry("no", gi), nullptr);
  KiShaderDestroy(gi);
}

TEST_F(PgeomTest, NamedArgumentsReadBackInSinglePrecision) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(set(e, 0x8048, triple(KI_TYPE_DOUBLE_POINT, 0.1, 0.2, 0.3)), 0u);
  _data v = get(e, 0x190800A);
  EXPECT_EQ(v.type, KI_TYPE_DOUBLE_POINT);
  // The argument is a float, so 0.1 comes back as about 0.1000000015 and would not equal the
  // double 0.1. The expected value is therefore the float widened to double.
  EXPECT_EQ(v.value.dpoint.x, static_cast<double>(0.1f));
  EXPECT_NEAR(v.value.dpoint.x, 0.100000001490116, 1e-15);
  EXPECT_EQ(v.value.dpoint.z, static_cast<double>(0.3f));
  // Written by the generic id, read by both; the class ids without 0x8000 are read-only.
  const struct {
    KtNat32 id, class_id;
    KtType read_as;
  } rows[] = {{0x8049, 0x190000B, KI_TYPE_DOUBLE_POINT}, {0x804A, 0x190000C, KI_TYPE_DOUBLE_VECTOR},
              {0x804C, 0x190000D, KI_TYPE_DOUBLE_VECTOR}, {0x8050, 0x190000E, KI_TYPE_DOUBLE_VECTOR}};
  // The values 1, -2 and 0.5 are exact in single precision, so they can be compared directly.
  // 0x8049 is written as a vector yet reads as a point: the type read comes from the argument, not
  // from the last write.
  for (const auto &row : rows) {
    // The written value's type is not looked at.
    ASSERT_EQ(set(e, row.id, triple(KI_TYPE_DOUBLE_VECTOR, 1, -2, 0.5)), 0u) << std::hex << row.id;
    for (KtNat32 id : {row.id, row.class_id}) {
      v = get(e, id);
      EXPECT_EQ(v.type, row.read_as) << std::hex << id;
      EXPECT_EQ(v.value.dpoint.y, -2.0) << std::hex << id;
    }
  }
  for (auto [id, class_id] : {std::pair{0x8051u, 0x190000Fu}, std::pair{0x8052u, 0x1900010u}}) {
    ASSERT_EQ(set(e, id, ki::data_double(1.1)), 0u);
    v = get(e, class_id);
    EXPECT_EQ(v.type, KI_TYPE_DOUBLE);
    EXPECT_EQ(v.value.dbl, static_cast<double>(1.1f));
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PgeomTest, ArgumentsTheShaderLacksAnswerTwo) {
  _KtEntity *e = make("test plain geometry");
  ASSERT_NE(e, nullptr);
  KtStatus s = 0;
  get(e, 0x8049, &s);
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(set(e, 0x8051, ki::data_double(1)), 2u);
  // With the query flag no value is delivered, so the pointer may be null; the status alone tells
  // whether the shader has the argument.
  EXPECT_EQ(ks_sn_entity_get_variable(e, 0x8049 | KI_ENTITY_VAR_QUERY, nullptr), 2u);
  EXPECT_EQ(ks_sn_entity_get_variable(e, 0x8048 | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  get(e, 0x8080, &s);
  EXPECT_EQ(s, 2u) << "no control count at all";
  get(e, 0x53, &s);
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PgeomTest, ControlPointsWithinTheCount) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  give_controls(e);
  EXPECT_EQ(get(e, 0x53).value.nat32, 4u);
  // The id is 0x8080 plus the point's index, and the index must be below the count. With four
  // points 0x8080 to 0x8083 are readable, and 0x8084 answers 2.
  for (KtNat32 n = 0; n < 4; ++n) {
    const _data v = get(e, 0x8080 + n);
    EXPECT_EQ(v.type, KI_TYPE_DOUBLE_POINT);
    EXPECT_EQ(v.value.dpoint.x, controls[n].x) << n;
  }
  KtStatus s = 0;
  get(e, 0x8084, &s);
  EXPECT_EQ(s, 2u);
  // A query does not reach the array.
  _data none = ki::data_ptr(nullptr);
  // The count stays 4 while the array goes away. Index 3 is still within the count, so the query
  // succeeds, but a real read needs the array and answers kSnBad.
  ASSERT_EQ(KiShaderSetArg(shader_of(data_of(e)), "kicontrols", &none), 0u);
  EXPECT_EQ(ks_sn_entity_get_variable(e, 0x8083 | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  get(e, 0x8083, &s);
  EXPECT_EQ(s, kSnBad) << "no array";
  _data back = ki::data_ptr(controls);
  ASSERT_EQ(KiShaderSetArg(shader_of(data_of(e)), "kicontrols", &back), 0u);
  EXPECT_EQ(set(e, 0x8082, triple(KI_TYPE_DOUBLE_POINT, -1.5, 2, 3)), 0u);
  EXPECT_EQ(controls[2].x, -1.5f);
  EXPECT_EQ(get(e, 0x8082).value.dpoint.x, -1.5);
  // Unlike the named arguments, a control point checks the type of the written value, and a
  // refused write leaves the array as it was.
  EXPECT_EQ(set(e, 0x8082, triple(KI_TYPE_DOUBLE_VECTOR, 9, 9, 9)), kSnBad) << "points only";
  EXPECT_EQ(controls[2].x, -1.5f);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PgeomTest, UpdatesMakeThePrimitiveOnceAndReattachTheShader) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  // Reading a variable brings the entity up to date first: the record shows the state before.
  EXPECT_EQ(data_of(e)->primitive, nullptr);
  KiEntityUpdate(e, 0);
  auto *p = static_cast<KtPrim *>(get(e, 0x1900006).value.ptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sntest::fake_get_interface(p), shader_of(data_of(e)));
  // A second update must keep the primitive made by the first, so the pointer is compared through
  // the other id.
  KiEntityUpdate(e, 0);
  EXPECT_EQ(get(e, 0x4E).value.ptr, p);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  // The fake erases its entry when the interface is set to null, so an empty map shows that
  // destroying the entity detached the shader from the primitive.
  EXPECT_TRUE(sntest::held_interfaces().empty()) << "the primitive let go of its shader";
}

TEST_F(PgeomTest, TheIconIsOwnedAndCopiedButThePrimitiveIsNot) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  // The entity takes over the image, so the test never destroys it. Setting another icon releases
  // the previous one.
  EXPECT_EQ(set(e, 0x8040, ki::data_ptr(KiImageCreate())), 0u);
  KtImage *second = KiImageCreate();
  EXPECT_EQ(set(e, 0x8040, ki::data_ptr(second)), 0u);  // the first goes (the leak checker sees it)
  EXPECT_EQ(get(e, 0x1900001).value.ptr, second);
  // A value of the wrong type is refused before the current icon is touched, so the second image
  // is still there.
  EXPECT_EQ(set(e, 0x8040, ki::data_double(1)), kSnBad);
  EXPECT_EQ(get(e, 0x8040).value.ptr, second);
  KiEntityUpdate(e, 0);
  _KtEntity *copy = ks_sn_entity_copy(e, "copy", 0);
  ASSERT_NE(copy, nullptr);
  void *icon = get(copy, 0x8040).value.ptr;
  EXPECT_NE(icon, nullptr);
  EXPECT_NE(icon, second);
  // Checked through the record, because a get on the copy would update it and make the primitive.
  // The copy then builds one of its own instead of sharing the original's.
  EXPECT_EQ(data_of(copy)->primitive, nullptr);
  KiEntityUpdate(copy, 0);
  EXPECT_NE(get(copy, 0x4E).value.ptr, nullptr);
  EXPECT_NE(get(copy, 0x4E).value.ptr, get(e, 0x4E).value.ptr);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PgeomTest, EnablingChangesNothingAndNeedsWriteAccess) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  auto *r = data_of(e);
  // The callback is taken from the class and called directly, so the answers compared are those of
  // the class's own action.
  auto action = sn_slot<KtStatus (*)(_KtEntity *, void *, KtNat32, KtEntityWord *)>(sn_class_of(e), KI_ENTITY_CB_ACTION);
  ASSERT_NE(action, nullptr);
  const KtNat32 state = ks_sn_shader_desc_get_state(r->descriptor);
  // The first two rows switch on and off with write access. The others lack it: argument 1 is
  // refused with 2, argument 2 passes, and a query for argument 1 answers 0. The descriptor's
  // state must stay the same after each row.
  const struct {
    KtNat32 id;
    KtEntityWord arg;
    KtStatus answer;
  } rows[] = {
      {KI_ENTITY_ACTION_ENABLE, 1, 0},
      {KI_ENTITY_ACTION_ENABLE, 0, 0},
      {KI_ENTITY_ACTION_ENABLE | kNoWrite, 1, 2},
      {KI_ENTITY_ACTION_ENABLE | kNoWrite, 2, 0},
      {KI_ENTITY_ACTION_ENABLE | kNoWrite | KI_ENTITY_VAR_QUERY, 1, 0},
  };
  for (const auto &row : rows) {
    KtEntityWord args[] = {row.arg};
    EXPECT_EQ(action(e, data_of(e), row.id, args), row.answer)
        << std::hex << row.id << " " << row.arg;
    EXPECT_EQ(ks_sn_shader_desc_get_state(r->descriptor), state);
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PgeomTest, WrongTypesAndReadOnlyVariablesAreRefused) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(set(e, 0x8045, ki::data_float(1)), kSnBad);
  EXPECT_EQ(set(e, 0x8046, ki::data_nat32(1)), kSnBad);
  EXPECT_EQ(set(e, 0x8045, ki::data_nat32(kGeometryIndex)), 0u) << "the index it has";
  EXPECT_EQ(set(e, 0x4E, ki::data_ptr(nullptr)), kSnBad) << "the entity model refuses writing a read-only id";
  KtStatus s = 0;
  get(e, 0x1900099, &s);
  // An unknown id answers 2, which keeps it apart from the kSnBad given for a wrong type or a
  // read-only variable.
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PgeomTest, TheClassHasNoBinaryForm) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  auto save = sn_slot<KtStatus (*)(_KtEntity *, void *, void *)>(sn_class_of(e), KI_ENTITY_CB_SAVE);
  ASSERT_NE(save, nullptr);
  // The save slot is filled but refuses, while the restore slot is empty; entities are kept
  // through the archive element instead.
  EXPECT_EQ(save(e, data_of(e), nullptr), kSnBad) << "no version set";
  EXPECT_EQ(sn_slot<KtFunc>(sn_class_of(e), KI_ENTITY_CB_RESTORE), nullptr);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

class PgeomArchiveTest : public PgeomTest {
 protected:
  void SetUp() override {
    PgeomTest::SetUp();
    // The element holds a shader descriptor as a child, so the shading interpreters are declared
    // along with those for entities and for this class.
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_pgeom_declare_ksa_interpreter(), 0u);
  }
};

TEST_F(PgeomArchiveTest, EntitiesComeBackFromBothForms) {
  for (bool text : {false, true}) {
    for (bool with_icon : {false, true}) {
      _KtEntity *e = make();
      ASSERT_NE(e, nullptr);
      if (with_icon) {
        ASSERT_EQ(set(e, 0x8040, ki::data_ptr(KiImageCreate())), 0u);
      }
      // Gives the original a primitive before writing, so that the null found after reading shows
      // the primitive is not archived.
      KiEntityUpdate(e, 0);
      KcDataSource *src = sntest::archive_write_as({e}, text);
      ASSERT_NE(src, nullptr);
      std::vector<_KtEntity *> back = sntest::archive_read_entities(src);
      ASSERT_EQ(back.size(), 1u) << text << with_icon;
      EXPECT_EQ(sn_type_of(back[0]), 25u);
      // This has to come before the gets below, since reading a variable updates the entity and
      // would create the primitive.
      EXPECT_EQ(data_of(back[0])->primitive, nullptr) << "made by the next update";
      EXPECT_EQ(get(back[0], 0x8045).value.nat32, kGeometryIndex);
      EXPECT_EQ(get(back[0], 0x8040).value.ptr != nullptr, with_icon) << text;
      for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
      EXPECT_EQ(KiEntityDestroy(e), 0u);
    }
  }
}

// The text form with the descriptor doubled reads the first; without one nothing is
// read (and nothing is lost).
TEST_F(PgeomArchiveTest, TheFirstOfTwoDescriptorsIsTakenAndNoneReadsNothing) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  KcDataSource *src = sntest::archive_write_as({e}, true);
  ASSERT_NE(src, nullptr);
  const std::string text = sntest::archive_bytes(src);
  // This source was used just for its bytes and is not passed on to a reader, so the test releases
  // it here.
  KsKSADestroyDataSource(src);
  // For a text made of A, the descriptor X and B, the pair is AXXB and AXB without its X, that is
  // AB. Both are empty if no descriptor is found, which the assertion below catches.
  const auto [doubled, none] = sntest::child_doubled_and_dropped(text, "ShaderDesc");
  ASSERT_FALSE(doubled.empty()) << text;
  std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(doubled, true));
  ASSERT_EQ(back.size(), 1u) << doubled;
  EXPECT_EQ(get(back[0], 0x8045).value.nat32, kGeometryIndex);
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  back = sntest::archive_read_entities(sntest::archive_source(none, true));
  // An empty result passes as well: the reader may return nothing or other entities, as long as
  // none has type 25.
  for (_KtEntity *x : back) {
    EXPECT_NE(sn_type_of(x), 25u) << "no procedural geometry without its shader";
    EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

}  // namespace
