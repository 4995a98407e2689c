// Trees: the module's entry, call-backs and tree path; the kinds and their order;
// a placed tree's quads and bounds; refusals; and records shared by copies and given
// back with the last of them, whatever other trees of the kind still stand.

#include <cmath>
#include <cstring>

#include "ki_fault.hpp"
#include "tr_test.h"

namespace {

using namespace trtest;

::testing::AssertionResult near(const KtPoint &a, const KtPoint &b) {
  // The tolerance is absolute: floats near 20, the largest coordinates used here, lie about 2e-6
  // apart, which leaves ample room for rounding. A NaN fails each comparison and so never counts
  // as near.
  if (std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

// The names are copied into strings, so a list taken before an addition can be compared with one
// taken after it. A refused call that leaves a count of 0 gives an empty vector.
std::vector<std::string> kinds() {
  KtInt32 n = 0;
  char **names = nullptr;
  EXPECT_EQ(KiSimpleTreeGetTypes(&n, &names), 0u);
  return std::vector<std::string>(names, names + n);
}

TEST(TreeEntry, AnswersItsQueries) {
  kitest::KernelUp up;
  auto ask = [](KtNat32 query) {
    _data a = ki::data_none();
    KiEntryTree(query, &a);
    return a;
  };
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 47u);
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kitree");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1);
  // For these two the answer must have the null type, the sign that the entry has no function to
  // offer.
  for (KtNat32 query : {KI_QUERY_EXECUTE, KI_QUERY_PURGE}) EXPECT_EQ(ask(query).type, KI_TYPE_NULL) << query;
}

TEST_F(Trees, CallBacksAnswerTheCallsAndRefuseSetsAndOtherIds) {
  const struct {
    KtNat32 id;
    KtFunc f;
  } table[] = {{KI_CB_TREE_GET_TYPES, ki::as_func(KiSimpleTreeGetTypes)},
               {KI_CB_TREE_ADD, ki::as_func(KiSimpleTreeAdd)},
               {KI_CB_TREE_CREATE, ki::as_func(KiPrimitiveCreateSimpleTree)}};
  for (const auto &row : table) EXPECT_EQ(KiCallBackGet(row.id), row.f) << std::hex << row.id;
  EXPECT_EQ(KiCallBackGet(KI_CB_TREE_CREATE + 1), nullptr);
  _data a = ki::data_none();
  KiEntryTree(KI_QUERY_CALLBACK, &a);
  // Fetched from the entry and called directly, because KiCallBackGet returns only a function and
  // would not show the status of a refusal.
  auto call_back = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  ASSERT_NE(call_back, nullptr);
  // The word starts as a real function, so the null found at the end shows that it was cleared and
  // not merely left alone.
  KtFunc word = ki::as_func(KiEntryTree);
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CB_TREE_ADD, &word), 0x20000012u);
  EXPECT_EQ(call_back(KI_CALLBACK_GET, 0x2F0403u, &word), 0x20000012u);
  EXPECT_EQ(word, nullptr);
}

TEST_F(Trees, TheTreePathIsKeptAsACopyAndOtherControlsAreRefused) {
  std::string folder = "some/folder";
  _data set = ki::data_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CTL_TREE_PATH, &set), 0u);
  // Changing the caller's buffer after the set tells a copy from a kept pointer, which would now
  // read "Xome/folder".
  folder[0] = 'X';
  _data got = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_TREE_PATH, &got), 0u);
  EXPECT_EQ(got.type, KI_TYPE_STRING);
  EXPECT_STREQ(got.value.string, "some/folder");
  EXPECT_EQ(KiControlSet(KI_CTL_TREE_PATH + 1, &set), 2u);
  EXPECT_EQ(KiControlGet(KI_CTL_TREE_PATH + 1, &got), 2u);
}

TEST_F(Trees, KindsAreListedNewestFirstThenInTheOrderAdded) {
  const std::vector<std::string> built_in = {"xmastree", "birch",   "chestnut", "horsechestnut", "lime",
                                             "conifer",  "sapling", "beech",    "sycamore"};
  EXPECT_EQ(kinds(), built_in);
  ASSERT_EQ(KiSimpleTreeAdd("oak", "oak.ksi"), 0u);
  std::vector<std::string> after = {"oak"};
  // The newest kind stands at the front. When "oak" takes that place, "xmastree", the newest until
  // then, moves to the end, where the order of adding puts it; begin() + 1 leaves it out of the
  // middle.
  after.insert(after.end(), built_in.begin() + 1, built_in.end());
  after.push_back("xmastree");
  EXPECT_EQ(kinds(), after);
  // A name already in the list is refused even with another image file, and the list stays as it
  // was.
  EXPECT_EQ(KiSimpleTreeAdd("birch", "other.ksi"), 2u);
  EXPECT_EQ(kinds(), after);
  KtInt32 n = 0;
  EXPECT_EQ(KiSimpleTreeGetTypes(&n, nullptr), 0x20000012u);
}

TEST_F(Trees, ATreeStandsOnItsPositionTurnedAndScaled) {
  KtPrim *p = tree("birch", 5, 90, {10, 20, 0});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  const Box b = bounds(p);
  // The bounds run x, y, z with the low value before the high one. The unit tree reaches 0.5 to
  // each side of its foot and 1 up, so a scale of 5 gives 2.5 each way around (10, 20) and a
  // height of 5.
  const Box want = {7.5f, 12.5f, 17.5f, 22.5f, 0, 5};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(b[i], want[i], 1e-4) << i;
  std::vector<KtPrim *> prims;
  const std::vector<Quad> q = quads(p, &prims);
  ASSERT_EQ(q.size(), 2u);
  // Quad A runs from (10, 17.5, 0) to (10, 22.5, 5), quad B from (7.5, 20, 0) to (12.5, 20, 5).
  EXPECT_TRUE(near(q[0][0], {10, 17.5f, 0}));
  EXPECT_TRUE(near(q[0][2], {10, 22.5f, 5}));
  // The unit quad B starts at (0, -0.5, 0). Scaled by 5 and turned by 90 degrees that is (2.5, 0,
  // 0), which is why its first corner has the larger x, 12.5.
  EXPECT_TRUE(near(q[1][0], {12.5f, 20, 0}));
  EXPECT_TRUE(near(q[1][2], {7.5f, 20, 5}));
  KtMaterial *m = record(p)->material;
  // Both quads share the kind's material, but each has the texture space of its own index, so the
  // order of the expansion matters.
  for (size_t i = 0; i < prims.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(KiPrimitiveGetMaterial(prims[i]), m);
    EXPECT_EQ(KiPrimitiveGetTextureSpace(prims[i]), record(p)->space[i]);
    EXPECT_TRUE(KiPrimitiveGetFlags(prims[i]) & KI_PRIM_FLAG_SIDEDNESS);
  }
  // Since quads was given a vector, it left the primitives alive. They are put into a new ring and
  // destroyed with it, the 1 asking for the primitives to go as well as the references.
  _pref *ring = KiPrimitiveReferenceCreate(prims[0]);
  ring = KiPrimitiveReferenceAppend(ring, KiPrimitiveReferenceCreate(prims[1]));
  KiPrimitiveReferenceDestroy(ring, 1);
}

TEST_F(Trees, TheKindsMaterialMasksItsImage) {
  KtPrim *p = tree("conifer", 2, 0, {0, 0, 0});
  ASSERT_NE(p, nullptr);
  KtMaterial *m = record(p)->material;
  const struct {
    KtNat32 class_id;
    const char *name;
  } slots[] = {{0x50001, "treemask"}, {0x50003, "treemasktrans"}, {0x50002, "constant"}, {0x50004, "none"}};
  for (const auto &s : slots) {
    KtShader *shader = KiMaterialGetShader(m, s.class_id);
    ASSERT_NE(shader, nullptr) << s.name;
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    KiShaderEnquire(shader, &class_id, &name, &count, nullptr);
    EXPECT_STREQ(name, s.name);
  }
  _data file = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(m, 0x50001), "file name", &file), 0u);
  // The name of the image has been joined to the tree path that SetUp gave the module.
  EXPECT_EQ(std::string(file.value.string), std::string(KITREE_IMAGE_DIR) + "/conifer.ksi");
  // A second tree of the kind shares the material.
  KtPrim *other = tree("conifer", 1, 45, {3, 0, 0});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(record(other)->material, m);
}

TEST_F(Trees, RefusedTreesLeaveNothingBehind) {
  // Adding a kind succeeds even if its image does not exist; the failure shows only when a tree of
  // it is made.
  ASSERT_EQ(KiSimpleTreeAdd("elm", "no-such-elm.ksi"), 0u);
  const KtNat32 before = records_in_use();
  const struct {
    const char *type;
    double scale;
  } cases[] = {{"elm", 1}, {"baobab", 1}, {"birch", 0}, {"birch", -2}, {nullptr, 1}};
  // The cases are a kind whose image is not found, a kind never added, a zero and a negative
  // scale, and no kind at all. The count is compared after each one, so a record left behind is
  // reported against its own case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(null)");
    EXPECT_EQ(tree(c.type, c.scale, 0, {0, 0, 0}), nullptr);
    EXPECT_EQ(records_in_use(), before);
  }
  // Called directly because the fixture's tree always passes a position.
  EXPECT_EQ(KiPrimitiveCreateSimpleTree("birch", 1, 0, nullptr), nullptr);
}

TEST_F(Trees, CopiesShareARecordThatGoesWithTheLastOfThem) {
  const KtNat32 before = records_in_use();
  // Made without the fixture's tree, which would put it in the list that TearDown destroys; this
  // test destroys it itself.
  KtPrim *a = KiPrimitiveCreateSimpleTree("lime", 3, 10, std::array<KtPoint, 1>{{{1, 2, 3}}}.data());
  ASSERT_NE(a, nullptr);
  KtPrim *copy = KiPrimitiveCopy(a, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(record(copy), record(a));
  EXPECT_EQ(record(a)->refs, 2);
  // Another tree of the kind keeps standing: the record goes when its own primitives do.
  KtPrim *other = tree("lime", 1, 0, {0, 0, 0});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(records_in_use(), before + 2);
  // Fetched while a still stands, because the record it is read from is gone by the time the last
  // count is checked.
  KtSimpleTreeType *kind = record(a)->type;
  // The kind counts primitives, not records: a, its copy and the other tree make three, though
  // only two records are in use.
  EXPECT_EQ(kind->instances, 3);
  EXPECT_EQ(KiPrimitiveDestroy(a), 0u);
  // Destroying a takes refs from 2 to 1, so the record stays for the copy and goes only with the
  // next destroy.
  EXPECT_EQ(records_in_use(), before + 2);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(records_in_use(), before + 1);
  EXPECT_EQ(kind->instances, 1);
}

}  // namespace

namespace {

using namespace trtest;

// Any allocation or free-list record failing while a tree is made: no tree and
// nothing left behind, or a whole tree.
TEST_F(Trees, ATreeMadeShortOfMemoryIsWholeOrNotAtAll) {
  // Without this first tree, the kind's material would be made inside the runs below, and they
  // would not all go through the same steps. It stands throughout and is part of the count in
  // before.
  ASSERT_NE(tree("beech", 1, 0, {0, 0, 0}), nullptr);  // the kind's material, made once
  const KtNat32 before = records_in_use();
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const std::uint64_t runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
      SCOPED_TRACE(n);
      KtPrim *p = KiPrimitiveCreateSimpleTree("beech", 2, 10, std::array<KtPoint, 1>{{{1, 1, 0}}}.data());
      // Either outcome passes, but a tree that is returned must be complete: the second texture
      // space is checked as well as the record.
      if (p) {
        EXPECT_NE(record(p), nullptr);
        EXPECT_NE(record(p)->space[1], nullptr);
        KiPrimitiveDestroy(p);
      }
      EXPECT_EQ(records_in_use(), before);
    });
    // Guards against a loop that tried no failure at all and so proved nothing.
    EXPECT_GT(runs, 0u);
  }
}

TEST_F(Trees, ShortOfMemoryTheListAndThePathAreRefusedCleanly) {
  {
    // The failures last only to the end of this block, so the checks after it run with memory
    // available again.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    _data path = ki::data_string("a;b");
    EXPECT_EQ(KiControlSet(KI_CTL_TREE_PATH, &path), 0x20000006u);
    // The count and the pointer start with junk values, so that 0 and null afterwards can only
    // have been written by the refused call.
    KtInt32 n = 5;
    char **names = reinterpret_cast<char **>(&n);
    EXPECT_EQ(KiSimpleTreeGetTypes(&n, &names), 0x40000006u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(KiSimpleTreeAdd("oak", "oak.ksi"), 0x40000006u);
  }
  _data got = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_TREE_PATH, &got), 0u);
  // The path set in SetUp is gone too: a set that runs out of memory leaves none, not the earlier
  // one.
  EXPECT_EQ(got.value.string, nullptr) << "no path is left";
  EXPECT_EQ(kinds().size(), 9u) << "no kind is half added";
}

}  // namespace

namespace {

using namespace trtest;

// The references a tree's material and texture spaces hold: the count a new one
// would make, less the one it made.
KtInt32 references(KtMaterial *m) {
  // The count is read by raising it: with two holders the call returns 3, the matching decrement
  // takes it back to 2, and 2 is returned.
  const KtInt32 n = KiMaterialIncrementReferenceCount(m);
  KiMaterialDecrementReferenceCount(m);
  return n - 1;
}
KtNat32 references(KtShader *s) {
  const KtNat32 n = KiShaderIncrementReferenceCount(s);
  KiShaderDecrementReferenceCount(s);
  return n - 1;
}

// A render list flattens a tree into instances of its two quads, which are the
// list's: released with it, they give back what they took of the tree's material
// and texture spaces, however often the list is made.
TEST_F(Trees, ARenderListGivesBackTheQuadsOfItsTrees) {
  KtPrim *p = tree("birch", 2, 0, {0, 0, 0});
  ASSERT_NE(p, nullptr);
  KtSimpleTree *r = record(p);
  // Taken once the tree is complete and before any list exists, so these counts hold only what
  // stands without a list.
  const KtInt32 material = references(r->material);
  const KtNat32 spaces[2] = {references(r->space[0]), references(r->space[1])};
  _pref *input = KiPrimitiveReferenceCreate(p);
  ASSERT_NE(input, nullptr);
  // Repeated because a reference lost or released too often in one pass would show as a count that
  // drifts from the first values.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
    _pref *list = KiRenderPrimitiveListGet();
    ASSERT_NE(list, nullptr);
    int quads = 0;
    _pref *n = list;
    do {
      // Advancing before reading makes the cell that list points to the last one visited, so each
      // instance is counted once.
      n = n->next;
      auto *inst = static_cast<KtPrim *>(n->datum);
      ASSERT_NE(inst, nullptr);
      EXPECT_EQ(KiPrimitiveGetFlags(inst) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_INSTANCE);
      ++quads;
    } while (n != list);
    EXPECT_EQ(quads, 2);
    // While the render list stands, its quads hold the material; without this check the equal
    // counts after the release would prove little.
    EXPECT_GT(references(r->material), material);
    EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
    ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
    EXPECT_EQ(references(r->material), material);
    EXPECT_EQ(references(r->space[0]), spaces[0]);
    EXPECT_EQ(references(r->space[1]), spaces[1]);
  }
  // The 0 leaves the tree itself alone, since TearDown still has to destroy it.
  KiPrimitiveReferenceDestroy(input, 0);
}

}  // namespace

namespace {

using namespace trtest;

KtNat32 shader_references(KtShader *s) {
  const KtNat32 n = KiShaderIncrementReferenceCount(s);
  KiShaderDecrementReferenceCount(s);
  return n - 1;
}

KtPoint point_arg(KtShader *s, const char *name) {
  _data d = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
  return d.value.point;
}

// The texture spaces are made over the unit tree and placed with it when the tree
// expands: the first over the plane y = 0, the second over x = 0, each taken through
// the tree's transform; an expansion asked for more contents (here texture
// coordinates and normals, less the normals) holds each space once, and gives it back.
TEST_F(Trees, TheTextureSpacesArePlacedWithTheTreeWhenItExpands) {
  KtPrim *p = tree("birch", 2, 90, {10, 20, 0});
  ASSERT_NE(p, nullptr);
  KtSimpleTree *r = record(p);
  // Read before the expansion, which changes the arguments of these same shaders; afterwards only
  // the placed values can be seen.
  const KtPoint unit_a = point_arg(r->space[0], "origin"), unit_b = point_arg(r->space[1], "origin");
  EXPECT_TRUE(near(unit_a, {-0.5f, 0, 0}));
  EXPECT_TRUE(near(unit_b, {0, -0.5f, 0}));
  const KtNat32 before[2] = {shader_references(r->space[0]), shader_references(r->space[1])};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NEXT, KI_VERT_PROPERTY_TEXCOORDS,
                           KI_VERT_PROPERTY_NORMAL};
  _pref *ring = KiPrimitiveExpand(p, KiContentsMatch(4, codes), 0);
  ASSERT_NE(ring, nullptr);
  // Turned a quarter turn and scaled by 2: (-0.5, 0, 0) goes to (0, -1, 0), then to the position.
  EXPECT_TRUE(near(point_arg(r->space[0], "origin"), {10, 19, 0}));
  // Vectors are turned and scaled but not moved to the position: (0, 1, 0) becomes (-2, 0, 0).
  // They keep the tree's scale as their length, so they are not unit vectors.
  EXPECT_TRUE(near(point_arg(r->space[0], "normal vector"), {-2, 0, 0}));
  // (0, -0.5, 0) scaled by 2 is (0, -1, 0), a quarter turn takes it to (1, 0, 0), and the position
  // brings it to (11, 20, 0).
  EXPECT_TRUE(near(point_arg(r->space[1], "origin"), {11, 20, 0}));
  EXPECT_TRUE(near(point_arg(r->space[1], "up"), {0, 0, 2}));
  _data scale = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(r->space[1], "scale", &scale), 0u);
  EXPECT_EQ(scale.value.flt, 2.0f);
  _pref *n = ring->next;
  // The ring starts at ring->next, and its quads come in the order of the texture spaces.
  for (int i = 0; i < 2; ++i, n = n->next) {
    auto *q = static_cast<KtPrim *>(n->datum);
    EXPECT_EQ(KiPrimitiveGetTextureSpace(q), r->space[i]);
    EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(q), KI_VERT_PROPERTY_TEXCOORDS), 0);
    // A negative offset means the property is absent: the quads leave normals out although they
    // were asked for.
    EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(q), KI_VERT_PROPERTY_NORMAL), 0);
    EXPECT_EQ(shader_references(r->space[i]), before[i] + 1) << "held once by its quad";
  }
  // Destroying the quads with the ring drops their hold on the spaces, and the counts return to
  // what the tree alone accounts for.
  KiPrimitiveReferenceDestroy(ring, 1);
  EXPECT_EQ(shader_references(r->space[0]), before[0]);
  EXPECT_EQ(shader_references(r->space[1]), before[1]);
}

}  // namespace
