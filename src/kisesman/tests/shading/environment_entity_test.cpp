// The environment entity: its shader's class and capability, the two values that
// ask for new geometry, the side images, centre and size of the cube-map interfaces,
// and the map its update brings up to date.

#include <cstring>

#include "ki_environment.h"
#include "ki_fake_module.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "ki_entity.h"
#include "kixform.h"
#include "ki_material.h"
#include "ki_shading.h"
#include "ki_shslte.hpp"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_test.h"
#include "sn_entities.h"
#include "archive_test.h"

namespace {

// The high half of a class or callback id is its module's number: 0x8C is 140, the number the fake
// interface module in EnvKernel is made with.
constexpr KtNat32 kInterfaceClass = 0x8C0001u;

_KtShader *make_interface(const char *name) { return KiShaderCreate(kInterfaceClass, name); }
// Answers 114 whatever shader it is given; the first test expects that number back from variable
// 0x4F.
KtNat32 environment_class(_KtShader *) { return 114; }

// Modules go in by stages, with a KiSystemStart after each batch, so that a later batch is
// installed on a system where the earlier ones have already started. The constructor only gathers
// statuses, because googletest's fatal assertions cannot be used in a constructor; SetUp does the
// checking.
struct EnvKernel : kitest::KernelUp {
  EnvKernel() {
    KiInstallModule(KiEntryMemory);
    status |= KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    status |= KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryShaderDatabase);
    status |= KiSystemStart();
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryPolygons);
    // The fake's callbacks are filled in before its entry is installed and the system started, so
    // the module is complete by the time anything can call it.
    kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
    interfaces.callbacks[0x8C0402u] = ki::as_func(make_interface);
    interfaces.callbacks[0x8C0401u] = ki::as_func(environment_class);
    KiInstallModule(interfaces.entry());
    status |= KiSystemStart();
    // The cube-map interfaces and the shaders after them are defined once the last start is done,
    // when the shader database and the fake module are both in place.
    status |= kss_fixed_cube_map_interface();
    status |= kss_infinite_cube_map_interface();
    // What the quads of the environment geometry are made of.
    for (auto define : {kss_shader_arguments_dictionary, kss_constant_reflectance, kss_none_transparency,
                        kss_none_displacement, kss_wrapped_image_colour})
      status |= define();
  }
  // Every step is or-ed in, so this is 0 only if each of them answered 0, and one failure cannot
  // be hidden by a later success. The initialiser runs before the constructor's body although it
  // is written after it.
  KtStatus status = 0;
};

// Brings the kernel and the environment part of the shading code up before each test and down
// after it. Tests own the entities they make and destroy them themselves, along with any images
// they created.
class EnvironmentEntityTest : public ::testing::Test {
 protected:
  // Declared before units, so it is constructed first and destroyed last; the units live entirely
  // within a running kernel.
  EnvKernel kernel;
  sntest::Units units;
  // The order matters: both members' statuses first, then the shader file is named, then the
  // tables are loaded, then the environments are initialised. A fatal failure here skips the
  // test's body, but googletest still runs TearDown.
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ASSERT_EQ(ks_sn_envmp_initialise(), 0u);
    // A second initialise must be refused with kSnBad and must leave the first in force, since the
    // test that follows relies on it.
    EXPECT_EQ(ks_sn_envmp_initialise(), kSnBad) << "once";
    // The side files named here need not exist: names are taken as given.
    ASSERT_EQ(ks_sn_file_set_mode(0x80000001u), 0u);
  }
  // Mirrors SetUp: purge comes before terminate, and a second terminate is refused as the second
  // initialise was.
  void TearDown() override {
    EXPECT_EQ(ks_sn_envmp_purge(), 0u);
    EXPECT_EQ(ks_sn_envmp_terminate(), 0u);
    EXPECT_EQ(ks_sn_envmp_terminate(), kSnBad);
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. A failure therefore
  // comes back as null, and each caller has to check for it before going on.
  _KtEntity *make(const char *prototype) {
    _KtShader *s = KiShaderCreate(kInterfaceClass, prototype);
    EXPECT_NE(s, nullptr) << prototype;
    _KtEntity *e = s ? ks_sn_environment_create("env", s) : nullptr;
    EXPECT_NE(e, nullptr) << prototype;
    return e;
  }
  // The value starts out as none, so a call that fails without writing leaves the caller an empty
  // value and no stray bits. The status is dropped unless a pointer is given for it.
  static _data get(_KtEntity *e, KtNat32 id, KtStatus *status = nullptr) {
    _data v = ki::data_none();
    const KtStatus s = ks_sn_entity_get_variable(e, id, &v);
    if (status) *status = s;
    return v;
  }
  // Takes the value by copy so that a temporary can be passed to a call that wants an address.
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
};

// Builds a 32-bit value and then changes only its type tag. The tag counts: 1 sent as a plain
// nat32 to 0xE08009 is refused, while 0 sent as an enum is taken.
_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

TEST_F(EnvironmentEntityTest, TheShaderIsAnEnvironmentInterface) {
  _KtEntity *e = make("fixed cube map");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(get(e, 0x47).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0xE00012).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0x4F).value.bits, 114u);
  EXPECT_EQ(get(e, 0x8045).value.nat32, 1514u);
  KtStatus s = 0;
  get(e, 0xE00099, &s);
  EXPECT_EQ(s, 2u) << "an unknown variable";
  // Its debug text is its descriptor's.
  sntest::Recorder rec;
  // The recorder has to exist before this call, as it is what collects the notes. They are joined
  // before the search, so it does not matter how the text was split between them.
  EXPECT_EQ(KiEntityDebug(e, 0x200), 0u);
  std::string text;
  for (const sntest::Note &n : rec.notes) text += n.text;
  EXPECT_NE(text.find("Flags:      0x"), std::string::npos) << text;
  EXPECT_NE(text.find("N-Children: 0\n"), std::string::npos) << text;
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

// Globals, because the module's callback is a plain function with nowhere else to leave what it
// was told.
void *g_told_map = nullptr;
KtInt32 g_told_kind = -1;
KtStatus opengl_initialise() { return 0; }
KtStatus opengl_invalidate(void *object, KtInt32 kind, KtBitfield) {
  g_told_map = object;
  g_told_kind = kind;
  return 0;
}

// An update of an environment tells the OpenGL renderer, while it is bound, that its
// map changed.
TEST_F(EnvironmentEntityTest, AnUpdateTellsTheOpenGLRendererOfItsMap) {
  _KtEntity *e = make("fixed cube map");
  ASSERT_NE(e, nullptr);
  KtImage *sides[6];
  for (int side = 0; side < 6; ++side) {
    sides[side] = KiImageCreate();  // a pixel each: a side the map can be built of
    KiImageSetWidth(sides[side], 1);
    KiImageSetHeight(sides[side], 1);
    ASSERT_EQ(KiImageAllocateData(sides[side]), 0u);
    // Side ids run in sequence from 0xE08001 for side 0, so side 5 is 0xE08006.
    ASSERT_EQ(set(e, 0xE08001 + side, ki::data_ptr(sides[side])), 0u) << side;
  }
  EXPECT_EQ(KiEntityUpdate(e, 0), 4u);
  void *map = get(e, 0xE0000E).value.ptr;  // made on demand, built by the next update
  ASSERT_NE(map, nullptr);
  // The renderer is installed only now, after the first update and after the map was asked for.
  // Its number, 111, is 0x6F, the high half of the two callback ids.
  kitest::FakeModule &gl = kitest::make_fake(111, "kiopengl");
  gl.callbacks[0x6F0001u] = ki::as_func(opengl_initialise);
  gl.callbacks[0x6F002Fu] = ki::as_func(opengl_invalidate);
  KiInstallModule(gl.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  // Cleared just before the update, so the map found below can only have been reported after this
  // point.
  g_told_map = nullptr;
  // Calls the class's own update slot with the item's data, where the result comes back apart from
  // the status: the status must not be a failure, and the 4 arrives through the last argument.
  auto slot = sn_slot<KtEntityUpdateFunc>(e->item->entity_class, KI_ENTITY_CB_UPDATE);
  KtInt32 result = 0;
  EXPECT_FALSE(KI_FAILED(slot(e, e->item->data, 0, &result)));
  EXPECT_EQ(result, 4);
  // The renderer is told of the same map that was handed out earlier, so the update fills that map
  // in place and does not swap in another.
  EXPECT_EQ(g_told_map, map);
  EXPECT_EQ(g_told_kind, 1);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
  // The images are the test's own and go only after the entity that was given them.
  for (KtImage *i : sides) KiImageDestroy(i);
}

TEST_F(EnvironmentEntityTest, TheTwoValuesTakeZeroToFive) {
  _KtEntity *e = make("infinite cube map");
  ASSERT_NE(e, nullptr);
  // Its value already: the slot's "nothing changed" reaches the caller as 0.
  EXPECT_EQ(set(e, 0xE08008, enum_value(4)), 0u);
  // One past the top of the range; 5 on the next line is the highest value taken.
  EXPECT_EQ(set(e, 0xE08008, enum_value(6)), 0x20000012u);
  EXPECT_EQ(set(e, 0xE08008, enum_value(5)), 0u);
  EXPECT_EQ(set(e, 0xE08009, enum_value(0)), 0u);
  // 1 lies within the range, so the type alone can be the reason for the refusal.
  EXPECT_EQ(set(e, 0xE08009, ki::data_nat32(1)), 0x20000012u) << "a bad type";
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

TEST_F(EnvironmentEntityTest, SidesCentreAndSizeAreTheCubeMapsArguments) {
  _KtEntity *e = make("fixed cube map");
  ASSERT_NE(e, nullptr);
  KtImage *marker[6];
  for (int side = 0; side < 6; ++side) {
    marker[side] = KiImageCreate();  // no pixels
    ASSERT_EQ(set(e, 0xE08001 + side, ki::data_ptr(marker[side])), 0u) << side;
  }
  for (int side = 0; side < 6; ++side) EXPECT_EQ(get(e, 0xE08001 + side).value.ptr, marker[side]) << side;
  // Side 0 is +X, side 1 -X, and so on.
  EXPECT_EQ(KiEntityUpdate(e, 0), 4u) << "the update answers 4";
  // Fetched after the update, which is what carries the sides over to the run-time shader. The
  // first and last sides are then checked by argument name, so a shifted order would show.
  void *run_time = get(e, 0x41).value.ptr;
  ASSERT_NE(run_time, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(run_time), "positive x image", &v), 0u);
  EXPECT_EQ(v.value.ptr, marker[0]);
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(run_time), "negative z image", &v), 0u);
  EXPECT_EQ(v.value.ptr, marker[5]);
  _data centre = ki::data_none();
  centre.type = KI_TYPE_POINT;
  centre.value.point = KtPoint{1, 2, 3};
  EXPECT_EQ(set(e, 0xE0800A, centre), 0u);
  EXPECT_EQ(set(e, 0xE0800B, ki::data_double(4.0)), 0u);
  EXPECT_EQ(get(e, 0xE0800B).value.dbl, 4.0);
  EXPECT_EQ(get(e, 0xE0800A).value.point.z, 3.0f);
  EXPECT_NE(get(e, 0xE0000E).value.ptr, nullptr) << "the run-time shader's map";
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
  for (KtImage *i : marker) KiImageDestroy(i);
  // An infinite cube has no centre.
  _KtEntity *inf = make("infinite cube map");
  ASSERT_NE(inf, nullptr);
  // The infinite cube refuses the very id and value that the fixed one took above.
  EXPECT_EQ(set(inf, 0xE0800B, ki::data_double(4.0)), 0x20000012u);
  // A side can be given as a file name as well as an image, through the same id.
  EXPECT_EQ(set(inf, 0xE08003, ki::data_string("sky.tga")), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(inf, 0), 0u);
}

/* ---- the environment geometry ----------------------------------------------------------------------------- */

// The quads of a geometry list, in their order, with their corners as placed.
struct Quad {
  // Not owned. Tests compare this address with a later list's, and read through it only while the
  // list is still held.
  KtPrim *prim;
  std::vector<KtPoint> corners;
};
// The list is a ring, so the walk steps from the last node to the first and ends once it has
// handled the handle itself. A do loop is needed because the start equals the end: a ring of one
// node still gives one quad. The caller keeps the list and must destroy it.
std::vector<Quad> quads_of(_pref *list) {
  std::vector<Quad> out;
  if (!list) return out;
  _pref *n = list;  // the handle is the last node
  do {
    n = KiPrimitiveReferenceGetNext(n);
    KtPrim *p = KiPrimitiveReferenceGetPrim(n);
    Quad q{p, {}};
    _data v = ki::data_none();
    KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_VERTS, &v);
    // The property gives the address of a vertex pointer, hence the second dereference; without a
    // value the quad simply has no corners.
    KtVert *first = v.value.ptr ? *static_cast<KtVert **>(v.value.ptr) : nullptr;
    // Where a vertex keeps its position and its link depends on the primitive's contents, so both
    // offsets are looked up for each primitive.
    const KtInt32 world = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_WORLD);
    const KtInt32 next = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_NEXT);
    // Vertices form a ring too, left when the link returns to the first: four corners are stored
    // for a quad. The limit of 8 stops a chain that never closes, and the size of 8 then fails the
    // test for 4.
    for (KtVert *at = first; at && q.corners.size() < 8;) {
      KtPoint local, placed;
      // Copied byte by byte, because the position is found at a computed offset and not through a
      // typed member.
      std::memcpy(&local, reinterpret_cast<char *>(at) + world, sizeof local);
      // Corners are taken through the primitive's transform, so a quad that is only moved or
      // turned shows new corners although its vertices stay as they were.
      KiTransformPoint(&placed, &local, KiPrimitiveGetTransform(p));
      q.corners.push_back(placed);
      std::memcpy(&at, reinterpret_cast<char *>(at) + next, sizeof at);
      if (at == first) break;
    }
    out.push_back(q);
  } while (n && n != list);
  return out;
}

_data vector_value(float x, float y, float z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = KtVector{x, y, z};
  return d;
}

TEST_F(EnvironmentEntityTest, AFixedCubeIsSixImageQuadsOfItsSizeAroundItsCentre) {
  _KtEntity *e = make("fixed cube map");
  ASSERT_NE(e, nullptr);
  KtImage *image = KiImageCreate();
  // One side is given as an image and one as a file name, so that both ways can be followed to the
  // quads' colour shaders below.
  ASSERT_EQ(set(e, 0xE08001, ki::data_ptr(image)), 0u);  // +X
  ASSERT_EQ(set(e, 0xE08006, ki::data_string("down.tga")), 0u);  // -Z
  _data centre = ki::data_none();
  centre.type = KI_TYPE_POINT;
  centre.value.point = KtPoint{1, 2, 3};
  ASSERT_EQ(set(e, 0xE0800A, centre), 0u);
  ASSERT_EQ(set(e, 0xE0800B, ki::data_double(4.0)), 0u);
  KtStatus s = 0;
  // The list is the caller's to destroy, and that is done after each request in this test.
  auto *list = static_cast<_pref *>(get(e, 0xE0000F, &s).value.ptr);
  ASSERT_EQ(s, 0u);
  std::vector<Quad> quads = quads_of(list);
  ASSERT_EQ(quads.size(), 6u);
  // Side 0 is the face x = centre + size / 2, side 5 the face z = centre - size / 2.
  for (const KtPoint &p : quads[0].corners) EXPECT_FLOAT_EQ(p.x, 3.0f);
  // With centre (1, 2, 3) and size 4 the half size is 2: side 0 lies at x = 1 + 2 = 3 and side 5
  // at z = 3 - 2 = 1.
  for (const KtPoint &p : quads[5].corners) EXPECT_FLOAT_EQ(p.z, 1.0f);
  // Checked before a corner is indexed. The first corner of side 0 is then y = 2 + 2 = 4, z = 3 +
  // 2 = 5.
  ASSERT_EQ(quads[0].corners.size(), 4u);
  EXPECT_FLOAT_EQ(quads[0].corners[0].y, 4.0f);
  EXPECT_FLOAT_EQ(quads[0].corners[0].z, 5.0f);
  // Each quad shows its side unlit and casts no shadow; its material is its own
  // alone (the quad holds the one reference).
  for (const Quad &q : quads) {
    KtMaterial *m = KiPrimitiveGetMaterial(q.prim);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->reference_count, 1);
    // Compares prototypes, since each quad has a shader of its own.
    EXPECT_EQ(KsShaderPrototypeFromShader(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)),
              KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "constant"));
    EXPECT_FALSE(KiPrimitiveGetShadowCast(q.prim));
  }
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(KiPrimitiveGetMaterial(quads[0].prim), KI_SHADER_CLASS_COLOUR),
                           "image", &v), 0u);
  EXPECT_EQ(v.value.ptr, image);
  ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(KiPrimitiveGetMaterial(quads[5].prim), KI_SHADER_CLASS_COLOUR),
                           "file name", &v), 0u);
  EXPECT_STREQ(v.value.string, "down.tga");
  KiPrimitiveReferenceDestroy(list, 0);

  // Asked again without a change: the same quads, placed anew; pointing down turns
  // the cube half about x (side 0 keeps x, its first corner goes to y = 0, z = 1).
  auto *user = static_cast<_KtShader *>((*static_cast<KtSnShaderDesc **>(e->item->data))->shader);
  ASSERT_NE(user, nullptr);
  _data down = vector_value(0, 0, -1);
  ASSERT_EQ(KiShaderSetArg(user, "up", &down), 0u);
  list = static_cast<_pref *>(get(e, 0xE0000F, &s).value.ptr);
  ASSERT_EQ(s, 0u);
  std::vector<Quad> again = quads_of(list);
  ASSERT_EQ(again.size(), 6u);
  // Only the two addresses are compared; the first list was destroyed above, but the primitive
  // outlives it.
  EXPECT_EQ(again[0].prim, quads[0].prim) << "reused";
  EXPECT_NEAR(again[0].corners[0].x, 3.0f, 1e-5);
  // A half turn about x through the centre takes the corner's offset (2, 2) in y and z to (-2,
  // -2): y = 2 - 2 = 0, z = 3 - 2 = 1. A tolerance is allowed for the rounding of the turn.
  EXPECT_NEAR(again[0].corners[0].y, 0.0f, 1e-5);
  EXPECT_NEAR(again[0].corners[0].z, 1.0f, 1e-5);
  KiPrimitiveReferenceDestroy(list, 0);
  // Nearly up counts as up; a side set builds the quads anew.
  _data nearly = vector_value(0, 1e-7f, 1);
  ASSERT_EQ(KiShaderSetArg(user, "up", &nearly), 0u);
  ASSERT_EQ(set(e, 0xE08002, ki::data_string("west.tga")), 0u);
  list = static_cast<_pref *>(get(e, 0xE0000F, &s).value.ptr);
  std::vector<Quad> rebuilt = quads_of(list);
  ASSERT_EQ(rebuilt.size(), 6u);
  // Back at the unturned corner of the first request, so the tiny tilt in "up" did not turn the
  // cube.
  EXPECT_FLOAT_EQ(rebuilt[0].corners[0].y, 4.0f);
  EXPECT_FLOAT_EQ(rebuilt[0].corners[0].z, 5.0f);
  KiPrimitiveReferenceDestroy(list, 0);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
  KiImageDestroy(image);
  // An infinite cube is placed around the bounds of the view being updated: with no
  // view and no session there are none, and the failure is answered.
  _KtEntity *inf = make("infinite cube map");
  ASSERT_NE(inf, nullptr);
  s = 0;
  EXPECT_EQ(get(inf, 0xE0000F, &s).value.ptr, nullptr);
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_EQ(ks_sn_entity_destroy(inf, 0), 0u);
}

/* ---- archives ------------------------------------------------------------------------------------------- */

KtStatus slot_set(_KtEntity *e, KtNat32 id, _data value) {
  auto set = sn_slot<KtEntityVarFunc>(e->item->entity_class, KI_ENTITY_CB_SET_VAR);
  return set(e, e->item->data, id, &value);
}

TEST_F(EnvironmentEntityTest, AnArchivedEnvironmentComesBackWithItsShaderAndValues) {
  // The interpreters must be declared before anything is archived; the two lookups below confirm
  // that they can be found.
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_reference_declare_ksa_interpreter(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  ASSERT_NE(KsKSAInterpreterGet(0x17001Bu), nullptr);
  ASSERT_NE(KsKSAInterpreterGet(0x170067u), nullptr) << "the map element is declared";
  _KtEntity *e = make("fixed cube map");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(set(e, 0xE0800B, ki::data_double(4.0)), 0u);
  ASSERT_EQ(set(e, 0xE08003, ki::data_string("north.tga")), 0u);
  // The two values differ from each other, so a mix-up of the two on reading would be noticed.
  ASSERT_EQ(slot_set(e, 0xE08008, enum_value(1)), 0u);
  ASSERT_EQ(slot_set(e, 0xE08009, enum_value(3)), 0u);
  KtStatus written = 0;
  std::vector<_KtEntity *> back = sntest::archive_round_trip({e}, &written);
  EXPECT_FALSE(KI_FAILED(written));
  ASSERT_EQ(back.size(), 1u);
  _KtEntity *read = back[0];
  EXPECT_EQ(sn_type_of(read), 14u);
  EXPECT_EQ(get(read, 0x8045).value.nat32, 1514u);
  EXPECT_EQ(get(read, 0xE0800B).value.dbl, 4.0);
  _data file = ki::data_none();
  auto *user = static_cast<_KtShader *>((*static_cast<KtSnShaderDesc **>(read->item->data))->shader);
  // Read from the shader itself, which shows that the argument was restored there: 0xE08003 is
  // side 2, positive y.
  ASSERT_EQ(KiShaderGetArg(user, "positive y file name", &file), 0u);  // side 2
  EXPECT_STREQ(file.value.string, "north.tga");
  // The two values came back: setting them again changes nothing.
  EXPECT_EQ(slot_set(read, 0xE08008, enum_value(1)), kSnNothingChanged);
  EXPECT_EQ(slot_set(read, 0xE08009, enum_value(3)), kSnNothingChanged);
  // A different value is accepted with 0, so the two answers above do depend on what was stored.
  EXPECT_EQ(slot_set(read, 0xE08009, enum_value(0)), 0u);
  for (_KtEntity *x : {e, read}) EXPECT_EQ(ks_sn_entity_destroy(x, 0), 0u);
}

// The class's binary form: written to memory and read back through its own slots.
_KtEntity *binary_round_trip(_KtEntity *e, KtStatus *restored) {
  auto save = sn_slot<KtEntitySaveFunc>(e->item->entity_class, KI_ENTITY_CB_SAVE);
  auto restore = sn_slot<KtEntityRestoreFunc>(e->item->entity_class, KI_ENTITY_CB_RESTORE);
  EXPECT_TRUE(save && restore);
  if (!save || !restore) return nullptr;
  // Written and read with the same byte order flag; the two must agree.
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(save(e, e->item->data, w), 0u);
  const auto *start = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  // The bytes are copied out before the stream is closed, as start points into the stream's own
  // memory. The copy in turn has to last until the reading stream is closed.
  std::vector<unsigned char> bytes(start, start + KsStreamLength(w));
  KiStreamClose(w, 1);
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  void *data = nullptr;
  *restored = restore(nullptr, r, &data);
  KiStreamClose(r, 0);
  // Restore yields only the item's data, so a new entity of the same class is made around it.
  return data ? ks_sn_entity_create("back", e->item->entity_class, data) : nullptr;
}

TEST_F(EnvironmentEntityTest, TheBinaryFormKeepsTheCubeKindSidesAndPlacement) {
  _KtEntity *fixed = make("fixed cube map");
  ASSERT_NE(fixed, nullptr);
  _data centre = ki::data_none();
  centre.type = KI_TYPE_POINT;
  centre.value.point = KtPoint{1, 2, 3};
  ASSERT_EQ(set(fixed, 0xE0800A, centre), 0u);
  ASSERT_EQ(set(fixed, 0xE0800B, ki::data_double(2.5)), 0u);
  ASSERT_EQ(set(fixed, 0xE08004, ki::data_string("south.tga")), 0u);
  ASSERT_EQ(slot_set(fixed, 0xE08009, enum_value(2)), 0u);
  // Streams of entity items before version 3 had no environments.
  auto save = sn_slot<KtEntitySaveFunc>(fixed->item->entity_class, KI_ENTITY_CB_SAVE);
  KtObjectStream *old = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  // The version belongs to the shared tree and not to the stream, so it is put back to 0 before
  // the round trip below. The check between uses EXPECT, so the reset is reached even if it fails.
  ks_sn_tree()->write_item_version = 2;
  EXPECT_EQ(save(fixed, fixed->item->data, old), 0x20000012u);
  ks_sn_tree()->write_item_version = 0;
  KiStreamClose(old, 1);
  KtStatus s = 0;
  _KtEntity *back = binary_round_trip(fixed, &s);
  ASSERT_EQ(s, 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(get(back, 0x8045).value.nat32, 1514u) << "a size above 0: a fixed cube";
  EXPECT_EQ(get(back, 0xE0800B).value.dbl, 2.5);
  EXPECT_EQ(get(back, 0xE0800A).value.point.z, 3.0f);
  EXPECT_EQ(slot_set(back, 0xE08009, enum_value(2)), kSnNothingChanged);
  _data file = ki::data_none();
  auto *user = static_cast<_KtShader *>((*static_cast<KtSnShaderDesc **>(back->item->data))->shader);
  ASSERT_EQ(KiShaderGetArg(user, "negative y file name", &file), 0u);  // side 3
  EXPECT_STREQ(file.value.string, "south.tga");
  // The flags came back as the word's low half, which holds no image here; the values
  // ride above them.
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_reference_declare_ksa_interpreter(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  const std::string xml = sntest::archive_text_of({back}, true);
  // 33816576 is 0x02040000, that is 2 * 2^24 + 4 * 2^16, so its low sixteen bits are all 0.
  EXPECT_NE(xml.find("envmp_flags=\"33816576\""), std::string::npos) << xml;
  // Asked for, the geometry is built all the same.
  KtStatus built = 0;
  _data quads = get(back, 0xE0000F, &built);
  EXPECT_EQ(built, 0u);
  EXPECT_NE(quads.value.ptr, nullptr);
  // Guarded because the checks above do not stop the test when no list was built.
  if (quads.value.ptr) KiPrimitiveReferenceDestroy(static_cast<_pref *>(quads.value.ptr), 0);
  for (_KtEntity *x : {fixed, back}) EXPECT_EQ(ks_sn_entity_destroy(x, 0), 0u);

  _KtEntity *infinite = make("infinite cube map");
  ASSERT_NE(infinite, nullptr);
  // Reuses back and s; the pair from the fixed cube was destroyed just above.
  back = binary_round_trip(infinite, &s);
  ASSERT_EQ(s, 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(get(back, 0x8045).value.nat32, 1529u) << "a size of 0: an infinite cube";
  for (_KtEntity *x : {infinite, back}) EXPECT_EQ(ks_sn_entity_destroy(x, 0), 0u);
}

}  // namespace
