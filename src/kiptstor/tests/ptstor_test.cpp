// The point store's frame: its entry, the nearness and containment tests of stored
// items, and the "point oct tree" interface shader with its uniforms function.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "ki_collection.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_geom_expand.h"
#include "ki_geom_lists.h"
#include "ki_param.h"
#include "ki_point_object.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kiptstor.h"
#include "kishaddb.h"

namespace {

// The memory module is started by itself first, and the second start brings up the modules
// installed after it. Both statuses are combined by OR, so a failure of either one shows.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryPtStor);
    start_status |= KiSystemStart();
  }
  // Initialised before the constructor body runs, although it is declared after it, so the OR
  // there starts from 0.
  KtStatus start_status = 0;
};

// GoogleTest makes a new fixture for each test, so each one runs on a kernel of its own. The start
// is checked in SetUp because a fatal assertion cannot be used in a constructor.
struct PtStor : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

TEST_F(PtStor, TheEntryAnswersItsTableAndRefusesEveryRequest) {
  _data a = ki::data_none();
  const struct {
    KtNat32 query;
    KtType type;
    KtNat32 word;
  } rows[] = {{3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, 161}, {13, KI_TYPE_NAT32, 0x0707030Au},
              {15, KI_TYPE_NAT32, 0x45678278u}, {16, KI_TYPE_BOOLEAN, 1}};
  // Rows of all types are compared through value.nat32: the signed 4 and the boolean 1 read back
  // as the same words.
  for (const auto &r : rows) {
    ASSERT_EQ(KiEntryPtStor(r.query, &a), 0u);
    EXPECT_EQ(a.type, r.type) << r.query;
    EXPECT_EQ(a.value.nat32, r.word) << r.query;
  }
  ASSERT_EQ(KiEntryPtStor(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiptstor");
  ASSERT_EQ(KiEntryPtStor(7, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_NULL) << "no purge";

  // 161 is 0xA1, so 0xA10001 is the module number shifted up by 16 bits, plus 1: an id in this
  // module's own range.
  _data v = ki::data_nat32(1);
  EXPECT_EQ(KiControlSet(0xA10001u, &v), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiControlGet(0xA10001u, &v), KI_STATUS_BAD_ARG);
  ASSERT_EQ(KiEntryPtStor(KI_QUERY_EXECUTE, &a), 0u);
  // The entry answers a function pointer of the general type, which must be cast back to its real
  // signature before the call.
  EXPECT_EQ(reinterpret_cast<KtModuleExecuteFunc>(a.value.func)(0xA10001u), 0x12u);
  ASSERT_EQ(KiEntryPtStor(KI_QUERY_CALLBACK, &a), 0u);
  KtFunc f = nullptr;
  EXPECT_EQ(reinterpret_cast<KtModuleCallBackFunc>(a.value.func)(KI_CALLBACK_GET, 0xA10400u, &f), 0x12u);
  ASSERT_EQ(KiEntryPtStor(KI_QUERY_PROCESS_NAME, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleProcessNameFunc>(a.value.func)(0xA10001u), nullptr);
  EXPECT_NE(KiContext(KI_MODULE_PTSTOR), nullptr) << "the module's context";
}

// The smallest concrete sphere: KcSphereObject leaves Radius() pure, so the containment test needs
// a class that supplies it.
struct Ball : KcSphereObject {
  KtFloat radius = 0;
  KtFloat Radius() const override { return radius; }
};

// The item stands at (1, 2, 3). The second case has an exact offset of 0.5 and passes with 0.25.
// The last is 0.4 away on x and on y, which passes both axis tests, but 0.16 + 0.16 = 0.32 exceeds
// 0.25.
TEST(PointObjects, NearnessAndContainmentCountTheirBoundsIn) {
  KcPointObject o;
  o.position[0] = 1, o.position[1] = 2, o.position[2] = 3;
  const struct {
    std::array<KtFloat, 3> p;
    KtFloat d;
    bool near;
    KtFloat squared;
  } cases[] = {
      {{1, 2, 3}, 0.5f, true, 0},
      {{1.5f, 2, 3}, 0.5f, true, 0.25f},       // exactly d on one axis
      {{1.5001f, 2, 3}, 0.5f, false, 1e20f},  // beyond d on x
      {{1, 2, 2.4f}, 0.5f, false, 1e20f},     // beyond d on z
      {{1.4f, 2.4f, 3}, 0.5f, false, 1e20f},  // within d on each axis, not overall
  };
  for (const auto &c : cases) {
    // No case expects -1, so a call that left the output unwritten would be noticed, on a miss as
    // well as on a hit.
    KtFloat s = -1;
    EXPECT_EQ(o.Near(c.p.data(), c.d, &s), c.near) << c.p[0] << " " << c.p[2];
    EXPECT_FLOAT_EQ(s, c.squared) << c.p[0] << " " << c.p[2];
  }
  Ball b;
  b.radius = 2;
  // The ball stays at the origin with radius 2, so the limit is 4: the squares are 4 for the first
  // point, about 4.004 for the second and 3 for the third.
  const KtFloat on[3] = {2, 0, 0}, off[3] = {2.001f, 0, 0}, inside[3] = {1, 1, 1};
  EXPECT_TRUE(b.Contains(on)) << "on the sphere";
  EXPECT_FALSE(b.Contains(off));
  EXPECT_TRUE(b.Contains(inside));
  EXPECT_FLOAT_EQ(b.SqDistance(inside), 3);
}

TEST_F(PtStor, TheInterfaceShaderIsRegisteredWithItsFourArguments) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, KI_PTSTOR_KIND_OCT_TREE);
  ASSERT_NE(p, nullptr);
  KtNat32 count = 0;
  ASSERT_EQ(KiCollectionGetCount(p->parameters, 0, &count), 0u);
  ASSERT_EQ(count, 4u);
  const struct {
    const char *name;
    KtType type;
    KtBitfield flags;
    KtNat32 uid;
  } rows[] = {{"max points per node", KI_TYPE_NAT32, 0x1, 49},
              {"use scene bounds", KI_TYPE_BOOLEAN, 0x1, 50},
              {"bounds", KI_TYPE_BOUNDS, 0x1, 51},
              {"interface data", KI_TYPE_POINTER, 0x5, 13}};
  std::vector<std::string> missing;
  // Each argument is looked up by name through the whole collection, so the test does not depend
  // on the order in which the elements are kept.
  for (const auto &r : rows) {
    bool found = false;
    for (KtNat32 i = 0; i < count; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(p->parameters, 0, i, &e), 0u);
      auto *d = static_cast<KtParamDef *>(e);
      if (std::strcmp(d->header.name, r.name) != 0) continue;
      found = true;
      EXPECT_EQ(d->type, r.type) << r.name;
      EXPECT_EQ(d->flags, r.flags) << r.name;
      EXPECT_EQ(d->header.id, r.uid) << r.name;
      EXPECT_EQ(d->header.version, KI_PTSTOR_INTERFACE_VERSION) << r.name;
    }
    if (!found) missing.push_back(r.name);
  }
  // The message is evaluated only when the expectation fails, so front() is reached only with a
  // name in the list.
  EXPECT_TRUE(missing.empty()) << missing.front();
  EXPECT_EQ(p->default_flags[2], 4u);
  EXPECT_EQ(p->default_flags[3], 35u);
}

// The uniforms function run over an instance's four arguments.
struct Arguments {
  // The positions repeat the argument enum of pr_octree.cpp, which is local to that file: limit,
  // scene flag, bounds, tree.
  _data args[4];
  // data.args points into this same object, so a copied Arguments would still refer to the array
  // of the one it was copied from.
  KtShaderData data{};
  Arguments(KtNat32 max_points, KtBoolean scene_bounds, const std::array<KtFloat, 6> &bounds, void *tree) {
    args[0] = ki::data_nat32(max_points);
    args[1] = ki::data_bool(scene_bounds);
    args[2] = ki::data_none();
    args[2].type = KI_TYPE_BOUNDS;
    std::memcpy(args[2].value.floats, bounds.data(), sizeof(KtFloat) * 6);
    args[3] = ki::data_ptr(tree);
    data.arg_count = 4;
    data.args = args;
  }
  std::array<KtFloat, 6> bounds() const {
    std::array<KtFloat, 6> b;
    std::memcpy(b.data(), args[2].value.floats, sizeof b);
    return b;
  }
};

// Turns the raw array into a std::array, whose == compares the six values; raw arrays would be
// compared by address.
std::array<KtFloat, 6> bounds_of(const KtPointOctTreeSettings &t) {
  std::array<KtFloat, 6> b;
  std::memcpy(b.data(), t.bounds, sizeof b);
  return b;
}

TEST_F(PtStor, TheUniformsHandTheSettingsToTheTreeTheyConfigure) {
  // The two sets differ in all six values, so a mix of them could not pass for either one.
  const std::array<KtFloat, 6> given = {-1, 1, -2, 2, -3, 3}, standing = {0, 10, 0, 10, 0, 10};
  // No tree: nothing happens.
  Arguments none(8, 1, given, nullptr);
  EXPECT_EQ(ki_uniforms_function_point_oct_tree_interface(&none.data), 0u);
  EXPECT_EQ(none.bounds(), given);

  // A tree in use keeps its bounds, and the instance reports them.
  KtPointOctTreeSettings used{1, {0, 10, 0, 10, 0, 10}, 0};
  // The scene flag is set here as well, which shows that a tree in use takes neither the scene's
  // bounds nor the given ones.
  Arguments a(8, 1, given, &used);
  EXPECT_EQ(ki_uniforms_function_point_oct_tree_interface(&a.data), 0u);
  EXPECT_EQ(used.max_points_per_node, 8u);
  EXPECT_EQ(bounds_of(used), standing);
  EXPECT_EQ(a.bounds(), standing);

  // A tree not in use takes the given bounds, or the scene's.
  KtPointOctTreeSettings fresh{};
  // The flag is 0, so the bounds come from the argument. in_use stays 0, which lets the same tree
  // be configured again from the scene below.
  Arguments b(16, 0, given, &fresh);
  EXPECT_EQ(ki_uniforms_function_point_oct_tree_interface(&b.data), 0u);
  EXPECT_EQ(fresh.max_points_per_node, 16u);
  EXPECT_EQ(bounds_of(fresh), given);

  // A single triangle forms the scene. Its points span x from -4 to 5, y from 1 to 7 and z from 0
  // to 2.
  const std::vector<std::array<float, 3>> points = {{-4, 1, 0}, {5, 1, 0}, {5, 7, 2}};
  std::vector<KtNat32> counts = {3}, indices = {0, 1, 2};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  KtPrim *prim = KiPrimitiveCreateMesh(1, nullptr, counts.data(), indices.data(), 1, &code, &value);
  _pref *list = KiPrimitiveReferenceCreate(prim);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtFloat scene[6];
  ASSERT_EQ(KiBoundsGet(scene), 0u);
  Arguments c(16, 1, given, &fresh);
  EXPECT_EQ(ki_uniforms_function_point_oct_tree_interface(&c.data), 0u);
  EXPECT_EQ(bounds_of(fresh), (std::array<KtFloat, 6>{scene[0], scene[1], scene[2], scene[3], scene[4], scene[5]}));
  // The expected bounds above come from KiBoundsGet, the call under test itself. This value is
  // known independently: 5 is the largest x of the three points, and the bounds given earlier had
  // 1 there.
  EXPECT_EQ(fresh.bounds[1], 5.0f);
  EXPECT_EQ(c.bounds(), given) << "the argument stays";
  // The list is taken out of the scene before it is destroyed, so the kernel is not left holding a
  // freed list.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

}  // namespace

namespace {

// Every allocation from the nth on fails, for each n until the registration succeeds:
// each failed one reports it and leaves no prototype (and, leak-checked, nothing else).
TEST(PtStorMemory, AFailedRegistrationLeavesNothingBehind) {
  // Uses a kernel of its own with just the memory and shader database modules, and calls the
  // registration directly.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  KiInstallModule(KiEntryShaderDatabase);
  ASSERT_EQ(KiSystemStart(), 0u);
  int failed = 0;
  for (std::uint64_t nth = 1; nth < 300; ++nth) {
    KtStatus s;
    {
      // The scope closes before the lookup below, so the injected failures hit the registration
      // and not the check.
      ki::fault::Scope scope(ki::fault::Site::allocate, nth, true);
      s = kss_point_oct_tree_interface();
    }
    // Only a status of exactly 0 ends the loop. Any other must count as a failure, or the
    // expectation below reports it.
    if (s == 0) break;
    ++failed;
    EXPECT_TRUE(KI_FAILED(s)) << nth << " " << std::hex << s;
    EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, KI_PTSTOR_KIND_OCT_TREE), nullptr) << nth;
  }
  // If the injected failures never took effect, the first round would succeed and the loop would
  // have checked nothing.
  EXPECT_GT(failed, 0);
  // Also catches a loop that ran through all 299 rounds without one success.
  EXPECT_NE(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, KI_PTSTOR_KIND_OCT_TREE), nullptr);
}

}  // namespace
