// The environment entity: its shader's class and capability, the two values that
// ask for new geometry, the side images, centre and size of the cube-map interfaces,
// and the map its update brings up to date.

#include "ki_environment.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kixform.h"
#include "ki_shading.h"
#include "ki_shslte.hpp"
#include "kishaddb.h"
#include "kishader.h"
#include "sn_shade.h"
#include "sn_shent.h"
#include "sn_test.h"

namespace {

// The upper half of this code, 0x8C, is 140, the number under which the fake interface module is
// made below. Every shader made here carries this class, and the first test reads it back from the
// entity.
constexpr KtNat32 kInterfaceClass = 0x8C0001u;

_KtShader *make_interface(const char *name) { return KiShaderCreate(kInterfaceClass, name); }
// Answers 114 whatever shader it is given, so the first test can recognise the number when it
// reads variable 0x4F.
KtNat32 environment_class(_KtShader *) { return 114; }

// Brings the kernel up in stages, with a KiSystemStart after each batch so that later modules are
// installed on a system where the earlier ones already run. The fake module gets its two callbacks
// before it is installed, and the cube map interfaces are registered last, after the final start.
// Failures are ORed together, so one bad step leaves status nonzero and SetUp stops there.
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
    kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
    interfaces.callbacks[0x8C0402u] = ki::as_func(make_interface);
    interfaces.callbacks[0x8C0401u] = ki::as_func(environment_class);
    KiInstallModule(interfaces.entry());
    status |= KiSystemStart();
    status |= kss_fixed_cube_map_interface();
    status |= kss_infinite_cube_map_interface();
  }
  // Set to 0 before the constructor body runs, although it is declared below it, so the first OR
  // starts from a clean value.
  KtStatus status = 0;
};

class EnvironmentEntityTest : public ::testing::Test {
 protected:
  // Declared before units, so the kernel is up when units is constructed and outlives it on
  // destruction.
  EnvKernel kernel;
  sntest::Units units;
  // The shader file is named before the tables are loaded. A failed ASSERT skips the test body,
  // but TearDown still runs and may report further failures.
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ASSERT_EQ(ks_sn_envmp_initialise(), 0u);
    EXPECT_EQ(ks_sn_envmp_initialise(), kSnBad) << "once";
  }
  void TearDown() override {
    EXPECT_EQ(ks_sn_envmp_purge(), 0u);
    EXPECT_EQ(ks_sn_envmp_terminate(), 0u);
    EXPECT_EQ(ks_sn_envmp_terminate(), kSnBad);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result. Callers therefore
  // check for null themselves.
  _KtEntity *make(const char *prototype) {
    _KtShader *s = KiShaderCreate(kInterfaceClass, prototype);
    EXPECT_NE(s, nullptr) << prototype;
    _KtEntity *e = s ? ks_sn_environment_create("env", s) : nullptr;
    EXPECT_NE(e, nullptr) << prototype;
    return e;
  }
  static _data get(_KtEntity *e, KtNat32 id, KtStatus *status = nullptr) {
    _data v = ki::data_none();
    const KtStatus s = ks_sn_entity_get_variable(e, id, &v);
    if (status) *status = s;
    return v;
  }
  // Takes the value by copy so that callers can pass a temporary, whose address could not be taken
  // directly.
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
};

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
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

TEST_F(EnvironmentEntityTest, TheTwoValuesTakeZeroToFive) {
  _KtEntity *e = make("infinite cube map");
  ASSERT_NE(e, nullptr);
  // Its value already: the slot's "nothing changed" reaches the caller as 0.
  EXPECT_EQ(set(e, 0xE08008, enum_value(4)), 0u);
  // 6 is the first number past the range; 5, the last one inside it, is accepted on the next line.
  EXPECT_EQ(set(e, 0xE08008, enum_value(6)), 0x20000012u);
  EXPECT_EQ(set(e, 0xE08008, enum_value(5)), 0u);
  EXPECT_EQ(set(e, 0xE08009, enum_value(0)), 0u);
  // The number 1 lies within the range, so the refusal comes from the nat32 tag that enum_value
  // would have replaced.
  EXPECT_EQ(set(e, 0xE08009, ki::data_nat32(1)), 0x20000012u) << "a bad type";
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

TEST_F(EnvironmentEntityTest, SidesCentreAndSizeAreTheCubeMapsArguments) {
  _KtEntity *e = make("fixed cube map");
  ASSERT_NE(e, nullptr);
  KtImage *marker[6];
  for (int side = 0; side < 6; ++side) {
    marker[side] = KiImageCreate();  // no pixels
    // The side slots are consecutive: side 0 is 0xE08001 and side 5 is 0xE08006.
    ASSERT_EQ(set(e, 0xE08001 + side, ki::data_ptr(marker[side])), 0u) << side;
  }
  // Read back only after all six are set, so a slot that overwrote another would show up.
  for (int side = 0; side < 6; ++side) EXPECT_EQ(get(e, 0xE08001 + side).value.ptr, marker[side]) << side;
  // Side 0 is +X, side 1 -X, and so on.
  EXPECT_EQ(KiEntityUpdate(e, 0), 4u) << "the update answers 4";
  void *run_time = get(e, 0x41).value.ptr;
  ASSERT_NE(run_time, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(run_time), "positive x image", &v), 0u);
  EXPECT_EQ(v.value.ptr, marker[0]);
  // With side 0 checked above, this pins both ends of the order: side 5 must arrive as negative z.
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
  // The images go after the entity, whose slots held these very pointers.
  for (KtImage *i : marker) KiImageDestroy(i);
  // An infinite cube has no centre.
  _KtEntity *inf = make("infinite cube map");
  ASSERT_NE(inf, nullptr);
  // The same id and value that the fixed cube map accepted above.
  EXPECT_EQ(set(inf, 0xE0800B, ki::data_double(4.0)), 0x20000012u);
  // A side slot takes a string as well as an image pointer; this one is side 2.
  EXPECT_EQ(set(inf, 0xE08003, ki::data_string("sky.tga")), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(inf, 0), 0u);
}

}  // namespace
