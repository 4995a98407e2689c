// The records lights hold in pointer arguments (the sun's time and sky type, a
// goniometric light's emission set): table copies take copies of their own, table
// destroys free them, and nothing is shared or lost when a copy fails.

#include <cstring>

#include "ki_emission.h"
#include "kidriver.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_time.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishpro.h"
#include "kishslte.h"
#include "kixform.h"
#include "ki_scene.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sn_test.h"

namespace {

using namespace sntest;
namespace fault = ki::fault;

constexpr KtNat32 kLightClass = 0x50008u;

// The classic shaders with the real "sun", and the pro shaders with the emission sets
// (with transforms and the object streams for light entities).
struct LightKernel : kitest::KernelUp {
  LightKernel() {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryTransforms);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

// A light prototype with the goniometric light's arguments (the real one is not built).
KtEmissionSet *make_set(KtFloat peak) {
  const KtFloat cones[] = {0, 45, 90};
  const KtFloat values[] = {peak, peak / 2, 0};
  return KiEmissionSetCreate(1, nullptr, 3, cones, values, KI_EMISSION_TYPE_C);
}

KtFloat first_value(const KtEmissionSet *set) {
  KtFloat *values = nullptr;
  return set && KiEmissionSetEnquire(set, nullptr, nullptr, nullptr, nullptr, &values, nullptr) == 0 ? values[0] : -1;
}

class OwnedRecordsTest : public ::testing::Test {
 protected:
  LightKernel kernel;
  Units units;

  void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    e->flags &= static_cast<KtNat16>(~kShadeStale);
    if (word) e->word = word;
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
  }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    add(8, 0, kShadeClass, "light", kLightClass);
    add(989, 8, kShadeShader, "sun");
    add(587, 8, kShadeShader, "goniometric");
    ASSERT_EQ(ks_sn_shade_update(), 0u);  // the pro shaders run: the emission-set functions
  }

  static _KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }
  static void *ptr(void *shader, const char *arg) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(sh(shader), arg, &v), 0u) << arg;
    return v.value.ptr;
  }
  // The same without expecting the read to succeed (a half-made shader has no values).
  static void *peek(void *shader, const char *arg) {
    _data v = ki::data_none();
    return KiShaderGetArg(sh(shader), arg, &v) == 0 ? v.value.ptr : nullptr;
  }
  static void set(void *shader, const char *arg, const _data &v) {
    ASSERT_EQ(KiShaderSetArg(sh(shader), arg, &v), 0u) << arg;
  }
  // A sun holding its own time and sky type (either may be left out).
  static void *sun(bool time = true, bool sky = true) {
    void *s = KiShaderCreate(kLightClass, "sun");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    if (time) {
      KtTimeDate *t = KiTimeDateCreate();
      KiTimeDateSetDate(t, 2026, 6, 21);
      KiTimeDateSetTime(t, 13, 30, 0, 1);
      set(s, "time", ki::data_ptr(t));
    }
    if (sky) {
      KtSkyType *k = KiSkyTypeCreate();
      _data cloudiness = ki::data_float(0.25f);
      KiSkyTypeSetArg(k, KI_SKY_TYPE_CLOUDINESS, &cloudiness);
      set(s, "sky type", ki::data_ptr(k));
    }
    return s;
  }
  static void *goniometric(KtEmissionSet *set_) {
    void *s = KiShaderCreate(kLightClass, "goniometric");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    set(s, "data", ki::data_ptr(set_));
    set(s, "intensity", ki::data_float(3.0f));
    return s;
  }
};

TEST_F(OwnedRecordsTest, ACopiedSunHasItsOwnTimeAndSkyType) {
  void *source = sun();
  ASSERT_NE(source, nullptr);
  set(source, "latitude", ki::data_float(48.1f));
  void *copy = ks_sn_shader_copy(source);
  ASSERT_NE(copy, nullptr);
  auto *t = static_cast<KtTimeDate *>(ptr(copy, "time"));
  auto *k = static_cast<KtSkyType *>(ptr(copy, "sky type"));
  ASSERT_NE(t, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_NE(t, ptr(source, "time"));
  EXPECT_NE(k, ptr(source, "sky type"));
  EXPECT_EQ(t->day, 21);
  EXPECT_EQ(t->zone, 1);
  _data cloudiness = ki::data_none();
  ASSERT_EQ(KiSkyTypeGetArg(k, KI_SKY_TYPE_CLOUDINESS, &cloudiness), 0u);
  EXPECT_FLOAT_EQ(cloudiness.value.flt, 0.25f);
  _data latitude = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(sh(copy), "latitude", &latitude), 0u);
  EXPECT_FLOAT_EQ(latitude.value.flt, 48.1f);
  // Each destroy frees its own records (a shared one would be freed twice).
  EXPECT_EQ(ks_sn_shader_destroy(source), 0u);
  EXPECT_EQ(ks_sn_shader_destroy(copy), 0u);

  // Records not set are not made; assigning over a light in place works as well.
  void *bare = sun(false, false);
  void *other = sun(false, true);
  ASSERT_EQ(ks_sn_shader_assign(other, bare), 0u);  // other's own sky type goes with its old values
  EXPECT_EQ(ptr(other, "time"), nullptr);
  EXPECT_EQ(ptr(other, "sky type"), nullptr);
  EXPECT_EQ(ks_sn_shader_destroy(bare), 0u);
  EXPECT_EQ(ks_sn_shader_destroy(other), 0u);
}

TEST_F(OwnedRecordsTest, AFailedRecordCopyLeavesNothingShared) {
  // Every allocation of a copy fails in turn: the copy is null or complete, and the
  // source keeps its records (the leak check and the double-free check do the rest).
  void *source = sun();
  ASSERT_NE(source, nullptr);
  void *held_time = ptr(source, "time"), *held_sky = ptr(source, "sky type");
  KtNat32 nulls = 0;
  const auto runs = fault::each_failure(fault::Site::allocate, [&](std::uint64_t) {
    void *copy = ks_sn_shader_copy(source);
    if (!copy) {
      ++nulls;
      return;
    }
    EXPECT_NE(ptr(copy, "time"), held_time);
    EXPECT_NE(ptr(copy, "sky type"), held_sky);
    EXPECT_NE(ptr(copy, "time"), nullptr);
    EXPECT_NE(ptr(copy, "sky type"), nullptr);
    EXPECT_EQ(ks_sn_shader_destroy(copy), 0u);
  });
  EXPECT_GE(runs, 2u);
  EXPECT_GE(nulls, 2u);  // at least the two record copies fail the whole copy
  EXPECT_EQ(ptr(source, "time"), held_time);

  // In place: a failed record copy reports no memory and leaves the argument empty.
  fault::each_failure(fault::Site::allocate, [&](std::uint64_t) {
    void *target = KiShaderCreate(kLightClass, "sun");
    if (!target) return;
    const KtStatus s = ks_sn_shader_assign(target, source);
    for (const char *arg : {"time", "sky type"}) {
      void *p = peek(target, arg);
      EXPECT_NE(p, ptr(source, arg)) << arg;
      if (!p) {
        EXPECT_EQ(s & 0x20000006u, 0x20000006u) << arg;
      }
    }
    EXPECT_EQ(ks_sn_shader_destroy(target), 0u);
  });
  EXPECT_EQ(ks_sn_shader_destroy(source), 0u);
}

// The goniometric light's "data" is the application's emission set: a copy shares
// it and neither destroy frees it, with or without the emission-set functions.
TEST_F(OwnedRecordsTest, AGoniometricLightSharesTheApplicationsEmissionSet) {
  KtSnShadeTable *t = sn_shade_table();
  const KtFunc copy_fn = t->emission_copy, destroy_fn = t->emission_destroy;
  for (bool functions : {true, false}) {
    if (!functions) t->emission_copy = t->emission_destroy = nullptr;
    KtEmissionSet *theirs = make_set(50);
    void *owner = goniometric(theirs);
    ASSERT_NE(owner, nullptr);
    void *copy = ks_sn_shader_copy(owner);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ptr(copy, "data"), theirs) << functions;
    _data intensity = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(sh(copy), "intensity", &intensity), 0u);
    EXPECT_FLOAT_EQ(intensity.value.flt, 3.0f);
    EXPECT_EQ(ks_sn_shader_destroy(owner), 0u);
    EXPECT_EQ(ks_sn_shader_destroy(copy), 0u);
    EXPECT_FLOAT_EQ(first_value(theirs), 50);
    EXPECT_EQ(KiEmissionSetDestroy(theirs), 0u);
  }
  t->emission_copy = copy_fn;
  t->emission_destroy = destroy_fn;
}

TEST_F(OwnedRecordsTest, AShaderWithoutAnIndexIsNotDestroyed) {
  void *lamp = KiShaderCreate(kLightClass, "distant");
  ASSERT_NE(lamp, nullptr);
  ASSERT_EQ(ks_sn_shader_get_index(lamp), 0u);
  EXPECT_EQ(ks_sn_shader_destroy(lamp), 0x20000012u);
  EXPECT_EQ(ks_sn_shader_destroy(nullptr), 0x20000012u);
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(sh(lamp), "intensity", &v), 0u);  // still alive
  EXPECT_EQ(sn_shader_release(lamp), 0u);
}

TEST_F(OwnedRecordsTest, DescriptorsCopyAndFreeTheirRecords) {
  void *s = sun();
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, s, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ks_sn_shader_desc_get_index(d), 989u);
  KtSnShaderDesc *copy = nullptr;
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(ptr(ks_sn_shader_desc_get_shader(copy), "time"), ptr(s, "time"));
  // A snapshot is a copy as well, freed with the descriptor.
  ASSERT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x100), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 2u);
  EXPECT_EQ(ks_sn_shader_desc_free(copy, 0), 0u);
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
}

// Through the light entities with the standard shader table: the binding's place
// and time setup hands the sun a time record, which its light owns from then on.
class SunEntityTest : public ::testing::Test {
 protected:
  LightKernel kernel;
  Units units;
  static constexpr KtNat32 kSun = 989, kTime = 1000, kSkyType = 1001, kSetArg = 0x8009;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
    ASSERT_EQ(ks_sn_light_initialise(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(ks_sn_light_terminate(), 0u);
    EXPECT_EQ(ks_sn_prim_terminate(), 0u);
  }
  static void *time_of(_KtEntity *light) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityAction(light, 0x000A, kTime, 0x170002, &v), 0u);
    return v.value.ptr;
  }
};

TEST_F(SunEntityTest, ALightOwnsThePlaceAndTimeRecordsItIsGiven) {
  _KtEntity *sun = KiEntityCreateLight("sun", reinterpret_cast<void *>(std::uintptr_t{kSun}));
  ASSERT_NE(sun, nullptr);
  KtTimeDate *when = KiTimeDateCreate();
  KiTimeDateSetDate(when, 2026, 6, 21);
  _data v = ki::data_ptr(when);
  EXPECT_FALSE(KiEntityAction(sun, kSetArg, kTime, &v) & 2u);
  _data sky = ki::data_ptr(KiSkyTypeCreate());
  EXPECT_FALSE(KiEntityAction(sun, kSetArg, kSkyType, &sky) & 2u);
  EXPECT_EQ(time_of(sun), when);

  _KtEntity *copy = KiEntityCopy(sun, "sun 2");
  ASSERT_NE(copy, nullptr);
  auto *own = static_cast<KtTimeDate *>(time_of(copy));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, when);
  EXPECT_EQ(own->day, 21);
  // Each light frees its own records (the leak check and the double-free check).
  EXPECT_EQ(KiEntityDestroy(sun), 0u);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
}

}  // namespace
