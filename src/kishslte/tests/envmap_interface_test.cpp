// The environment interface shaders: what each registers, the map an instance makes
// at load, the bits its argument changes set, the constraints of its arguments, and
// the map the updates build and re-place.

#include <cmath>

#include "ki_envshaders.hpp"
#include "ki_environment.h"
#include "ki_image.h"
#include "kidriver.h"
#include "kixform.h"
#include "environment/si_envmap.hpp"
#include "sl_test.h"

namespace {

// Brings up the modules in two steps, memory by itself and then the rest, and keeps the status of
// the second start for SetUp() to judge.
struct EnvLibrary : kitest::KernelUp {
  EnvLibrary() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class EnvInterfaces : public ::testing::Test {
 protected:
  EnvLibrary lib;
  std::vector<KtImage *> images;
  void SetUp() override { ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    // The shaders are not tracked here. Each test destroys its own, so they are gone before the
    // images they point to.
    for (KtImage *i : images) KiImageDestroy(i);
  }
  // A flat 8-bit image of the size.
  KtImage *image(int w, int h, KtNat8 value = 100) {
    KtImage *i = KiImageCreate();
    i->width = w;
    i->height = h;
    i->depth = 24;
    EXPECT_EQ(KiImageAllocateData(i), 0u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3 * w; ++x) static_cast<KtNat8 *>(i->data)[y * i->row_offset + x] = value;
    images.push_back(i);
    return i;
  }
};

// Fetches the map an instance holds through its "interface data" argument, or null if it has none.
// The tests use the pointer itself, to compare identity and to edit the flags in place.
KtEnvironment *map_of(KtShader *s) {
  _data v = ki::data_none();
  KtBoolean found = 0;
  EXPECT_EQ(KiShaderGetPredefinedArg(s, "interface data", &v, &found), 0u);
  return found ? static_cast<KtEnvironment *>(v.value.ptr) : nullptr;
}
KtStatus set_ptr(KtShader *s, const char *name, void *p) {
  const _data v = ki::data_ptr(p);
  return KiShaderSetArg(s, name, &v);
}
KtStatus set_double(KtShader *s, const char *name, double d) {
  const _data v = ki::data_double(d);
  return KiShaderSetArg(s, name, &v);
}
KtStatus set_enum(KtShader *s, const char *name, KtNat32 e) {
  _data v = ki::data_nat32(e);
  // The helper tags the word as an unsigned integer, so the tag is changed to match an enumeration
  // argument.
  v.type = KI_TYPE_ENUM;
  return KiShaderSetArg(s, name, &v);
}
// Runs one update. The map pointer is passed on whatever the status, so it is null if the call
// wrote none, and the caller's change is left as the call leaves it.
KtStatus update(KtShader *s, KtNat32 *change, KtEnvironment **map = nullptr) {
  KtEnvironment *m = nullptr;
  const KtStatus st = KiInterfaceUpdateEnvironment(s, &m, change);
  if (map) *map = m;
  return st;
}

// The tests mask the flags with these three, so other bits in the same word do not affect the
// results.
constexpr KtNat32 kBits = KI_ENV_NOT_BUILT | KI_ENV_REBUILD | KI_ENV_REPLACE;

TEST_F(EnvInterfaces, TenPrototypesOfTheEnvironmentClass) {
  for (const char *name : {"cube map", "fixed cube map", "infinite cube map", "fixed cross map", "infinite cross map",
                           "sphere map", "latitude longitude map", "angular map", "auto", "none"}) {
    KtShader *s = KiInterfaceCreate(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(KiInterfaceGetClass(s), 114u) << name;
    KtBoolean has = 0;
    EXPECT_EQ(KiShaderHasCapability(s, 16, &has), 0u);
    EXPECT_TRUE(has) << name;
    // "none" makes no map at load, so it has nothing to compare here; NoneHoldsNoMap covers it.
    if (std::string(name) != "none") {
      // Right after load the argument and the uniform hold one map, marked unbuilt.
      KtEnvironment *e = map_of(s);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->flags, kBits) << name;
      auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
      ASSERT_NE(d, nullptr);
      ASSERT_GE(d->uniform_count, 1u);
      // The uniform and the argument must be the same pointer, since the set functions are given
      // only the instance data while the updates start from the shader.
      EXPECT_EQ(d->uniforms[0].value.ptr, e) << name;
      EXPECT_EQ(KiInterfaceGetEnvironment(s), e);
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
}

// Each map shader's set function of "centre", "size", "up" and "twist" asks its own
// map for re-placing only.
TEST_F(EnvInterfaces, EachSetFunctionAsksItsOwnMapToBePlacedAgain) {
  namespace es = ki::envshader;
  // The functions are called directly with the instance data, so the test does not depend on which
  // argument triggers them. The one for "angular map" has a name of its own and stands outside the
  // nested namespaces.
  const struct {
    const char *name;
    KtStatus (*on_set)(void *);
  } cases[] = {{"cube map", es::cube_map_interface::ki_on_set_twist_and_up},
               {"fixed cube map", es::fixed_cube_map_interface::ki_on_set_twist_and_up},
               {"infinite cube map", es::infinite_cube_map_interface::ki_on_set_twist_and_up},
               {"fixed cross map", es::fixed_cross_map_interface::ki_on_set_twist_and_up},
               {"infinite cross map", es::infinite_cross_map_interface::ki_on_set_twist_and_up},
               {"sphere map", es::sphere_map_interface::ki_on_set_twist_and_up},
               {"latitude longitude map", es::latitude_longitude_map_interface::ki_on_set_twist_and_up},
               {"angular map", es::ki_on_set_twist_and_shout},
               {"auto", es::auto_interface::ki_on_set_twist_and_up}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = KiInterfaceCreate(c.name);
    ASSERT_NE(s, nullptr);
    KtEnvironment *e = map_of(s);
    ASSERT_NE(e, nullptr);
    // A new map has all three bits set, so without clearing them the test could not tell which one
    // the function adds.
    e->flags &= ~kBits;
    EXPECT_EQ(c.on_set(KiShaderGetData(s)), 0u);
    EXPECT_EQ(e->flags & kBits, KI_ENV_REPLACE);
    KiShaderDestroy(s);
  }
}

TEST_F(EnvInterfaces, TheFirstUpdateBuildsAndPlacementChangesOnlyReplace) {
  KtShader *s = KiInterfaceCreate("sphere map");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(set_ptr(s, "image", image(16, 16)), 0u);
  // Starts at a value no update is expected to report, so the 6 below must have been written by
  // the call. The codes seen here are 6 for a build, 0 for no change and 4 for a new placement.
  KtNat32 change = 99;
  KtEnvironment *e = nullptr;
  ASSERT_EQ(update(s, &change, &e), 0u);
  EXPECT_EQ(change, 6u);
  ASSERT_EQ(e, map_of(s));
  EXPECT_EQ(e->map_type, KI_ENV_LAYOUT_SPHERE);
  EXPECT_EQ(e->flags & kBits, 0u);
  const KtNat32 stamp = KiEnvironmentTimestampGet(e);
  // The texture and the time stamp are remembered so that the twist below can be shown to touch
  // neither: re-placing changes the orientation but reads no image.
  KtTexture *texture = e->textures[0];
  ASSERT_EQ(update(s, &change), 0u);
  EXPECT_EQ(change, 0u) << "nothing changed";
  ASSERT_EQ(set_double(s, "twist", 90.0), 0u);
  EXPECT_EQ(e->flags & kBits, KI_ENV_REPLACE);
  ASSERT_EQ(update(s, &change), 0u);
  EXPECT_EQ(change, 4u);
  EXPECT_EQ(e->textures[0], texture) << "no image read again";
  EXPECT_EQ(KiEnvironmentTimestampGet(e), stamp);
  EXPECT_NE(e->orientation, nullptr);
  EXPECT_EQ(e->flags & kBits, 0u);
  KiShaderDestroy(s);
}

TEST_F(EnvInterfaces, SourceArgumentsAskForARebuild) {
  struct Case {
    const char *prototype, *argument;
  };
  for (const Case &c : {Case{"cube map", "kind"}, Case{"auto", "layout"}, Case{"angular map", "file name"}}) {
    KtShader *s = KiInterfaceCreate(c.prototype);
    ASSERT_NE(s, nullptr);
    KtEnvironment *e = map_of(s);
    ASSERT_NE(e, nullptr);
    // Cleared first, because the rebuild bit is already set on a map that was never built.
    e->flags &= ~kBits;
    KtStatus st;
    if (std::string(c.argument) == "file name") {
      const _data v = ki::data_string("elsewhere.tga");
      st = KiShaderSetArg(s, c.argument, &v);
    } else {
      st = set_enum(s, c.argument, std::string(c.argument) == "kind" ? 0 : 4);
    }
    ASSERT_EQ(st, 0u) << c.prototype;
    EXPECT_EQ(e->flags & kBits, KI_ENV_REBUILD) << c.prototype;
    KiShaderDestroy(s);
  }
  // The next update rebuilds: code 6.
  KtShader *s = KiInterfaceCreate("angular map");
  ASSERT_EQ(set_ptr(s, "image", image(8, 8)), 0u);
  KtNat32 change = 0;
  ASSERT_EQ(update(s, &change), 0u);
  ASSERT_EQ(set_ptr(s, "image", image(16, 16)), 0u);
  ASSERT_EQ(update(s, &change), 0u);
  EXPECT_EQ(change, 6u);
  EXPECT_EQ(map_of(s)->resolution, 16u);
  KiShaderDestroy(s);
}

TEST_F(EnvInterfaces, ArgumentsKeepToTheirConstraints) {
  KtShader *s = KiInterfaceCreate("cube map");
  ASSERT_NE(s, nullptr);
  KtEnvironment *e = map_of(s);
  // The whole word is cleared, not just the three bits, so the later comparisons show that a
  // setter touched nothing else.
  e->flags = 0;
  // The limits themselves are legal and only what lies beyond them is refused: 180.5 fails while
  // -180 passes below, and a size of -1 fails while 0 passes. After a refusal the old value stays,
  // so the twist still reads 0.
  EXPECT_NE(set_double(s, "twist", 180.5) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(set_double(s, "size", -1.0) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(set_enum(s, "kind", 2) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(e->flags, 0u) << "a refused value sets no bit";
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(s, "twist", &v), 0u);
  EXPECT_EQ(v.value.dbl, 0.0);
  EXPECT_EQ(set_double(s, "twist", -180.0), 0u);
  EXPECT_EQ(set_double(s, "size", 0.0), 0u);
  EXPECT_EQ(e->flags, KI_ENV_REPLACE);
  KiShaderDestroy(s);
}

TEST_F(EnvInterfaces, AnEarlierSizeThatIsNotPositiveComesUpAsOne) {
  // The adaptor sees the stored earlier "size" copied into the current one.
  for (auto [earlier, want] : {std::pair{0.0, 1.0}, std::pair{-3.0, 1.0}, std::pair{std::nan(""), 1.0}, std::pair{2.5, 2.5}}) {
    _data args[10] = {};
    // Index 5 is the current size and index 9 the earlier one. Both start equal, as the adaptor
    // finds them, and the result is read from index 5. The record is built by hand with only the
    // arguments filled in, so no shader is needed.
    args[5] = ki::data_double(earlier);
    args[9] = ki::data_double(earlier);
    KtShaderData d{};
    d.arg_count = 10;
    d.args = args;
    EXPECT_EQ(ki::envshader::ki_adaptor_function_auto_interface_76r(&d), 0u);
    EXPECT_EQ(args[5].value.dbl, want) << earlier;
  }
}

TEST_F(EnvInterfaces, FixedCubesArePlacedAndOriented) {
  KtShader *s = KiInterfaceCreate("fixed cube map");
  ASSERT_NE(s, nullptr);
  for (const char *face : {"positive x image", "negative x image", "positive y image", "negative y image",
                           "positive z image", "negative z image"})
    ASSERT_EQ(set_ptr(s, face, image(4, 4)), 0u);
  // Zero is a legal argument, as the constraint test shows, but it cannot serve as an edge length;
  // the update turns it into 1 for the map.
  ASSERT_EQ(set_double(s, "size", 0.0), 0u);
  _data up = ki::data_none();
  up.type = KI_TYPE_VECTOR;
  up.value.vector = KtVector{0, 0, -1};
  ASSERT_EQ(KiShaderSetArg(s, "up", &up), 0u);
  KtNat32 change = 0;
  KtEnvironment *e = nullptr;
  ASSERT_EQ(update(s, &change, &e), 0u);
  EXPECT_EQ(change, 6u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KsEnvironmentMapGetKind(e), 0u);
  EXPECT_EQ(e->size, 1.0) << "a size of 0 places an edge of 1";
  ASSERT_NE(e->orientation, nullptr);
  // A half turn about x takes z to -z and y to -y. The y axis is checked because a half turn about
  // y would also satisfy the requested up direction but would leave y as it is.
  KtVector y{0, 1, 0}, out{};
  ASSERT_EQ(KiTransformVector(&out, &y, e->orientation), 0u);
  EXPECT_NEAR(out.y, -1.0, 1e-6) << "a half turn about x";
  // A separate map from the same arguments.
  KtEnvironment *copy = KiEnvironmentCreateFromInterface(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, e);
  EXPECT_EQ(copy->map_type, KI_ENV_LAYOUT_CUBE);
  KiEnvironmentDestroy(copy);
  KiShaderDestroy(s);
}

TEST_F(EnvInterfaces, AutoRefusesLayoutsItCannotBuildAndKeepsItsBits) {
  KtShader *s = KiInterfaceCreate("auto");
  ASSERT_NE(s, nullptr);
  // The attribute on the image tells "auto" which layout to use. For 1 and 2 the update fails,
  // leaves change at 77 and keeps all three bits, so the next update tries again instead of taking
  // the map for finished.
  for (KtNat32 detected : {1u, 2u}) {
    KtImage *i = image(16, 16);
    _data layout = ki::data_nat32(detected);
    ASSERT_EQ(KiImageSetAttribute(i, "EnvironmentLayout", &layout), 0u);
    ASSERT_EQ(set_ptr(s, "image", i), 0u);
    KtNat32 change = 77;
    EXPECT_EQ(update(s, &change), KI_STATUS_BAD_ARG);
    EXPECT_EQ(change, 77u);
    EXPECT_EQ(map_of(s)->flags & kBits, kBits);
  }
  // A lat-long image is built.
  KtImage *wide = image(32, 16);
  ASSERT_EQ(set_ptr(s, "image", wide), 0u);
  KtNat32 change = 0;
  ASSERT_EQ(update(s, &change), 0u);
  EXPECT_EQ(change, 6u);
  EXPECT_EQ(map_of(s)->map_type, KI_ENV_LAYOUT_LAT_LONG);
  KiShaderDestroy(s);
}

TEST_F(EnvInterfaces, NoneHoldsNoMap) {
  KtShader *s = KiInterfaceCreate("none");
  ASSERT_NE(s, nullptr);
  // A marker address that is never dereferenced. Finding it and the 55 unchanged proves that the
  // update succeeds without writing either result, so a caller must set both beforehand.
  KtEnvironment *sentinel = reinterpret_cast<KtEnvironment *>(0x10);
  KtEnvironment *m = sentinel;
  KtNat32 change = 55;
  EXPECT_EQ(KiInterfaceUpdateEnvironment(s, &m, &change), 0u);
  EXPECT_EQ(m, sentinel);
  EXPECT_EQ(change, 55u);
  lib.start_status = 0;
  // Created only now, so that it catches the diagnostic of the next call, where asking "none" for
  // its map yields null and a message.
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiInterfaceGetEnvironment(s), nullptr);
  ASSERT_TRUE(diags.has(KI_DIAG_ENV_NO_MAP));
  // A "none" record builds nothing and succeeds.
  KtEnvironment *e = KsEnvironmentCreate();
  // The time stamp has to move although nothing is built: setting a map from "none" still counts
  // as a change, and the map type stays 0.
  const KtNat32 stamp = KiEnvironmentTimestampGet(e);
  EXPECT_EQ(KsEnvironmentSetFromInterface(e, s), 0u);
  EXPECT_NE(KiEnvironmentTimestampGet(e), stamp);
  EXPECT_EQ(e->map_type, 0u);
  KiEnvironmentDestroy(e);
  KiShaderDestroy(s);
  EXPECT_EQ(KsEnvironmentSetFromInterface(nullptr, s), KI_STATUS_BAD_ARG);
}

}  // namespace
