// Contents: layouts, sharing of equal sets, set operations and their answers.

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "geom_test.h"

namespace {

using geomtest::GeomTest;

// These are the two vertex properties that the default contents hold.
constexpr KtNat32 kVertexMandatory[] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NEXT};

// A vertex layout holding exactly the given codes (the mandatory ones taken out).
KtContents *vertex_only(std::vector<KtNat32> codes) {
  // A match adds its codes to the masks of the default contents, so the world and next properties
  // come along and have to be subtracted again. Otherwise they would take up space and shift the
  // offsets that the tests check. The other three kinds keep their default layouts.
  KtContents *c = KiContentsMatch(static_cast<KtNat32>(codes.size()), codes.data());
  return KiContentsSubtract(c, 2, kVertexMandatory);
}

const KtEntityContents *vertex_layout(KtContents *c) { return c->layout[pg::kVert]; }

TEST_F(GeomTest, EqualSetsShareOneContents) {
  const KtNat32 a[] = {KI_PRIM_PROPERTY_BOUNDS, KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_NORMAL};
  // The second list has the same codes in another order and one of them twice. A contents is found
  // by its set of properties, so neither difference may lead to a new one.
  const KtNat32 b[] = {KI_VERT_PROPERTY_NORMAL, KI_PRIM_PROPERTY_BOUNDS, KI_POLY_PROPERTY_PLANE,
                       KI_VERT_PROPERTY_NORMAL};
  KtContents *x = KiContentsMatch(3, a);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(KiContentsMatch(4, b), x);
  EXPECT_NE(x, KiContentsGetDefault());
  // A code it holds already: the same contents.
  EXPECT_EQ(KiContentsUnion(x, 1, &a[1]), x);
  // Layouts of equal masks are shared between contents too.
  KtContents *y = KiContentsMatch(1, &a[0]);
  // On top of the default, y has only the bounds. Its primitive mask therefore equals that of x
  // and its polygon mask equals that of the default, and each layout must be the very same object.
  EXPECT_EQ(y->layout[pg::kPrim], x->layout[pg::kPrim]);
  EXPECT_EQ(y->layout[pg::kPoly], KiContentsGetDefault()->layout[pg::kPoly]);
  // No codes add nothing to the default masks, so the answer is the default contents itself and
  // not an equal twin.
  EXPECT_EQ(KiContentsMatch(0, nullptr), KiContentsGetDefault());
  EXPECT_EQ(KiContentsGetId(KiContentsGetDefault()), 1u);
  EXPECT_GT(KiContentsGetId(x), 1u);
  EXPECT_NE(KiContentsGetId(x), KiContentsGetId(y));
  // Null has id 0, which keeps it apart from the default contents with id 1.
  EXPECT_EQ(KiContentsGetId(nullptr), 0u);
}

TEST_F(GeomTest, EightByteValuesComeFirstThenFourThenTwo) {
  // The number at the end of a name is the expected code in decimal: 1104 is 0x450 and 1094 is
  // 0x446. The names thus fix the index order that the layouts below depend on.
  const KtNat32 d = KiVertexDeclareProperty("kigeom:d:1104", KI_TYPE_DOUBLE, 1);    // 0x450
  const KtNat32 f3 = KiVertexDeclareProperty("kigeom:f3:1105", KI_TYPE_FLOAT, 3);   // 0x451
  const KtNat32 f3low = KiVertexDeclareProperty("kigeom:f3low:1094", KI_TYPE_FLOAT, 3);  // 0x446
  const KtNat32 n1 = KiVertexDeclareProperty("kigeom:n1:1106", KI_TYPE_NAT32, 1);
  const KtNat32 n2 = KiVertexDeclareProperty("kigeom:n2:1107", KI_TYPE_INT32, 1);
  const KtNat32 n3 = KiVertexDeclareProperty("kigeom:n3:1108", KI_TYPE_ENUM, 1);
  const KtNat32 h = KiVertexDeclareProperty("kigeom:h:1095", KI_TYPE_INT16, 1);    // lowest index
  const KtNat32 ptr = KiVertexDeclareProperty("kigeom:ptr:1109", KI_TYPE_POINTER, 1);
  const KtNat32 col = KiVertexDeclareProperty("kigeom:col:1110", KI_TYPE_COLOUR, 1);
  ASSERT_TRUE(d && f3 && f3low && n1 && n2 && n3 && h && ptr && col);

  // A double then three floats: 0 and 8, 20 bytes rounded to 24.
  KtContents *c = vertex_only({d, f3});
  EXPECT_EQ(KiContentsFindOffset(c, d), 0);
  EXPECT_EQ(KiContentsFindOffset(c, f3), 8);
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX), 24u);
  // The same when the floats have the lower index.
  c = vertex_only({d, f3low});
  // The size class comes before the index. By index alone the floats would fill bytes 0 to 11 and
  // the double would go to 16, which makes 24 bytes as well, so only the offsets tell the two
  // rules apart.
  EXPECT_EQ(KiContentsFindOffset(c, d), 0);
  EXPECT_EQ(KiContentsFindOffset(c, f3low), 8);
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX), 24u);
  // Three 4-byte values and a 2-byte one: 0, 4, 8 in index order, then 12; 14 -> 16.
  c = vertex_only({n3, h, n1, n2});
  EXPECT_EQ(KiContentsFindOffset(c, n1), 0);
  EXPECT_EQ(KiContentsFindOffset(c, n2), 4);
  EXPECT_EQ(KiContentsFindOffset(c, n3), 8);
  EXPECT_EQ(KiContentsFindOffset(c, h), 12);
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX), 16u);
  // Pointers are in the 8-byte class; colours in the 4-byte class.
  c = vertex_only({n1, ptr, col});
  EXPECT_EQ(KiContentsFindOffset(c, ptr), 0);
  // The offsets are written with sizeof, so the check holds for pointers of 4 and of 8 bytes.
  EXPECT_EQ(KiContentsFindOffset(c, n1), static_cast<KtInt32>(sizeof(void *)));
  EXPECT_EQ(KiContentsFindOffset(c, col), static_cast<KtInt32>(sizeof(void *) + 4));
  const KtNat32 raw = sizeof(void *) + 4 + sizeof(KtColour);
  // The division rounds up to a multiple of 8: a raw size of 20 gives 27 / 8 = 3 and so 24, while
  // 24 gives 31 / 8 = 3 and stays 24.
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX), (raw + 7) / 8 * 8);
  // This field counts properties and not bytes.
  EXPECT_EQ(vertex_layout(c)->present, 3u);
  // Every value lies on a boundary of its class in the standard layouts too.
  KtContents *std_contents = KiPrimTypeGetDefaultContents(3);
  for (KtNat32 k = 0; k < 4; ++k) {
    const KtEntityContents *l = std_contents->layout[k];
    for (KtNat32 i = 0; i < l->present; ++i) {
      // The order array lists the indices of the present properties, while the slots are addressed
      // by property index. Using i for the slot directly would read the wrong entry.
      const KtNat32 index = l->order[i];
      const KtNat32 align = ks_pg_def(k, index).align;
      EXPECT_EQ(l->slot[index].offset % static_cast<KtInt32>(align), 0) << k << " " << index;
    }
  }
}

TEST_F(GeomTest, UndeclaredCodesTakeNoSpace) {
  const KtNat32 codes[] = {0x460, KI_VERT_PROPERTY_NORMAL, 0x733, 0x1FF};  // undeclared, bad kind, index 255
  KtContents *c = KiContentsMatch(4, codes);
  ASSERT_NE(c, nullptr);
  // An absent property answers -1, because 0 is a valid offset, that of the first value in a
  // block.
  EXPECT_EQ(KiContentsFindOffset(c, 0x460), -1);
  EXPECT_EQ(KiContentsFindOffset(c, 0x1FF), -1);
  EXPECT_GE(KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL), 0);
  EXPECT_EQ(KiContentsFindOffset(nullptr, KI_VERT_PROPERTY_NORMAL), -1);
  // Matching the normal alone gives the same vertex size, so the undeclared vertex code 0x460
  // added neither bytes nor padding.
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX),
            KiContentsGetEntitySize(KiContentsMatch(1, &codes[1]), KI_CONTENTS_VERTEX));
}

TEST_F(GeomTest, SubtractingEveryPropertyLeavesNoBlocks) {
  // A null base stands for the default contents here. The union further down shows it: adding the
  // same two codes gives back the default.
  KtContents *c = KiContentsSubtract(nullptr, 2, kVertexMandatory);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX), 0u);
  // With no vertex property left there is no storage to describe, so the block list and the vertex
  // table are null. Interpolation still gets a function that can be called, the general one.
  EXPECT_EQ(vertex_layout(c)->blocks, nullptr);
  EXPECT_EQ(c->vertex_table, nullptr);
  EXPECT_EQ(KiContentsGetVertexInterpolateFunc(c), KiVertexInterpolate);
  // Mandatory properties may be removed, and come back with a union.
  EXPECT_EQ(KiContentsUnion(c, 2, kVertexMandatory), KiContentsGetDefault());
  // Here null is not taken as the default contents: its size is plainly 0.
  EXPECT_EQ(KiContentsGetEntitySize(nullptr, KI_CONTENTS_ALL), 0u);
}

TEST_F(GeomTest, UnionOfContentsAndSubsets) {
  const KtNat32 pa[] = {KI_PRIM_PROPERTY_BOUNDS, KI_VERT_PROPERTY_NORMAL};
  const KtNat32 pb[] = {KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_COLOUR};
  KtContents *a = KiContentsMatch(2, pa), *b = KiContentsMatch(2, pb);
  // The mask has one bit for each of the four kinds, so 15 selects them all. A null side then
  // counts as empty, and the other contents comes back as the same object.
  EXPECT_EQ(KiContentsUnionContents(nullptr, b, 15), b);
  EXPECT_EQ(KiContentsUnionContents(a, nullptr, 15), a);
  EXPECT_EQ(KiContentsUnionContents(a, a, 15), a);
  const KtNat32 all[] = {KI_PRIM_PROPERTY_BOUNDS, KI_VERT_PROPERTY_NORMAL, KI_POLY_PROPERTY_PLANE,
                         KI_VERT_PROPERTY_COLOUR};
  EXPECT_EQ(KiContentsUnionContents(a, b, 15), KiContentsMatch(4, all));
  // Only the vertex kind of b.
  const KtNat32 verts[] = {KI_PRIM_PROPERTY_BOUNDS, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COLOUR};
  // Only the vertex colour of b joins in. Its polygon plane is left out because the polygon bit is
  // not in the mask.
  KtContents *v = KiContentsUnionContents(a, b, KI_CONTENTS_VERTEX);
  EXPECT_EQ(v, KiContentsMatch(3, verts));
  EXPECT_EQ(ks_pg_contents_union_verts_only(a, b), v);
  // With only some of the kinds selected, a null on either side makes the answer null, unlike with
  // the full mask. A mask of 0 asks for nothing from b, so a comes back even though b is null.
  EXPECT_EQ(KiContentsUnionContents(a, nullptr, KI_CONTENTS_VERTEX), nullptr);
  EXPECT_EQ(KiContentsUnionContents(nullptr, b, KI_CONTENTS_VERTEX), nullptr);
  EXPECT_EQ(KiContentsUnionContents(a, nullptr, 0), a);

  // Null counts as the empty set: it is a subset of a, but a is no subset of it. A mask of 0
  // compares no kind at all and so answers yes for two contents that differ.
  EXPECT_EQ(KiContentsIsSubset(nullptr, a, 15), 1u);
  EXPECT_EQ(KiContentsIsSubset(a, nullptr, 15), 0u);
  EXPECT_EQ(KiContentsIsSubset(a, b, 0), 1u);
  EXPECT_EQ(KiContentsIsSubset(a, b, 15), 0u);
  EXPECT_EQ(KiContentsIsSubset(a, v, 15), 1u);
  // The only difference between v and a is the vertex colour that v has in addition. It is
  // therefore a subset of a in the primitive and polygon kinds, and fails as soon as vertices are
  // compared.
  EXPECT_EQ(KiContentsIsSubset(v, a, KI_CONTENTS_PRIMITIVE | KI_CONTENTS_POLYGON), 1u);
  EXPECT_EQ(KiContentsIsSubset(v, a, KI_CONTENTS_VERTEX), 0u);
}

TEST_F(GeomTest, PropertiesMatchListsPresentCodesInOrder) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_NORMAL, KI_PRIM_PROPERTY_BOUNDS, KI_POLY_PROPERTY_PLANE};
  KtContents *c = KiContentsMatch(3, codes);
  KtNat32 n = 0, *first = nullptr;
  ASSERT_EQ(KiPropertiesMatch(c, &n, &first), 0u);
  // The list holds the nine default codes and the three added ones, ascending by kind and then by
  // index. It is copied into a vector and compared now, because the next call overwrites the
  // array.
  EXPECT_EQ(std::vector<KtNat32>(first, first + n),
            (std::vector<KtNat32>{0x105, 0x10B, 0x145, 0x202, 0x206, 0x301, 0x302, 0x303, 0x308, 0x401, 0x402,
                                  0x406}));
  KtNat32 m = 0, *second = nullptr;
  ASSERT_EQ(KiPropertiesMatch(nullptr, &m, &second), 0u);
  EXPECT_EQ(second, first);  // the same array, overwritten
  EXPECT_EQ(m, 9u);
  // Without the bounds code 0x10B, the second default code 0x145 moves up to position 1.
  EXPECT_EQ(second[1], 0x145u);
  // The count is required, since a caller could not tell the length of the array without it.
  EXPECT_EQ(KiPropertiesMatch(c, nullptr, &second), 0x20000012u);
}

TEST_F(GeomTest, TheDefaultCanBeReplaced) {
  KtContents *old = KiContentsGetDefault();
  const KtNat32 code = KI_VERT_PROPERTY_NORMAL;
  // This contents is made while the old default is still in place, so it holds the default codes
  // and the normal.
  KtContents *c = KiContentsMatch(1, &code);
  EXPECT_EQ(KiContentsSetDefault(c), 0u);
  EXPECT_EQ(KiContentsGetDefault(), c);
  const KtNat32 bounds = KI_PRIM_PROPERTY_BOUNDS;
  KtContents *d = KiContentsMatch(1, &bounds);  // the new default's masks plus bounds
  EXPECT_GE(KiContentsFindOffset(d, KI_VERT_PROPERTY_NORMAL), 0);
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  // A primitive created with null contents takes the default of that moment, so it gets the
  // replacement.
  EXPECT_EQ(p->contents, c);
  KiPrimitiveDestroy(p);
  EXPECT_EQ(KiContentsGetId(old), 1u);  // still valid
  // Clearing the default is allowed, but creating a primitive without naming a contents then
  // fails. The test ends in this state, so later tests need a module started afresh.
  KiContentsSetDefault(nullptr);
  EXPECT_EQ(KiPrimitiveCreate(nullptr, 1), nullptr);
  // Without a default, matching starts from empty masks.
  const KtNat32 mandatory[] = {0x105, 0x145, 0x202, 0x301, 0x302, 0x303, 0x308, 0x401, 0x402};
  // Taking all nine default codes from the old default leaves empty masks as well. Both ways must
  // lead to one shared contents.
  EXPECT_EQ(KiContentsMatch(0, nullptr), KiContentsSubtract(old, 9, mandatory));
}

TEST_F(GeomTest, VertexLayoutsChooseTheirInterpolationFunction) {
  struct Row {
    std::vector<KtNat32> codes;
    KtVertexInterpolateFunc expected;
  };
  // Each set is added to the default contents, so world and next are present in all rows, even in
  // the one with no codes. Screen and covert do not stop the choice of a specialised function,
  // while colour, flags or parametric derivatives lead to the general one.
  const Row rows[] = {
      {{}, ks_pg_vert_interp_world},
      {{KI_VERT_PROPERTY_NORMAL}, ks_pg_vert_interp_nrm},
      {{KI_VERT_PROPERTY_TEXCOORDS}, ks_pg_vert_interp_tex},
      {{KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS}, ks_pg_vert_interp_nrm_tex},
      {{KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_SCREEN, KI_VERT_PROPERTY_COVERT}, ks_pg_vert_interp_nrm},
      {{KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COLOUR}, KiVertexInterpolate},
      {{KI_VERT_PROPERTY_FLAGS}, KiVertexInterpolate},
      {{KI_VERT_PROPERTY_PARAMETRICDERIVS}, KiVertexInterpolate},
  };
  for (const Row &r : rows) {
    KtContents *c = KiContentsMatch(static_cast<KtNat32>(r.codes.size()), r.codes.data());
    EXPECT_EQ(KiContentsGetVertexInterpolateFunc(c), r.expected) << r.codes.size();
  }
  EXPECT_EQ(KiContentsGetVertexInterpolateFunc(nullptr), KiVertexInterpolate);
}

TEST_F(GeomTest, ThreadsMatchingTogetherShareEveryContents) {
  // 40 distinct sets drawn from a pool of standard codes, matched by 8 threads in
  // different orders at once: every thread must get the same pointer for a set.
  const KtNat32 pool[] = {0x10B, 0x109, 0x10D, 0x10E, 0x12B, 0x206, 0x209, 0x215, 0x216, 0x20A,
                          0x305, 0x306, 0x304, 0x403, 0x404, 0x406, 0x40A, 0x40B, 0x40C, 0x407};
  std::vector<std::vector<KtNat32>> sets;
  // The fixed seed gives the same sets in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int s = 0; s < 40; ++s) {
    std::vector<KtNat32> set;
    for (KtNat32 code : pool)
      if (rng() % 3 == 0) set.push_back(code);
    // This keeps a set from being empty. It may also add a code that was already drawn, and the
    // match has to ignore the duplicate.
    set.push_back(pool[s % 20]);
    sets.push_back(set);
  }
  constexpr int kThreads = 8;
  // All rows have their full size before the first thread starts. Each thread then writes only to
  // its own row, so the results need no lock.
  std::vector<std::vector<KtContents *>> got(kThreads, std::vector<KtContents *>(sets.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has a generator of its own, because a shared one would be a data race. Seeding
      // it with the thread number gives the threads different orders.
      std::mt19937 r(t);
      std::vector<size_t> order(sets.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), r);
      for (size_t i : order) {
        // The codes are copied before shuffling, since the sets are shared by all threads and may
        // only be read.
        std::vector<KtNat32> codes = sets[i];
        std::shuffle(codes.begin(), codes.end(), r);
        got[t][i] = KiContentsMatch(static_cast<KtNat32>(codes.size()), codes.data());
      }
    });
  // The results and the lists are read only after all threads have been joined, so nothing below
  // runs against a writer.
  for (auto &th : threads) th.join();
  for (size_t i = 0; i < sets.size(); ++i) {
    ASSERT_NE(got[0][i], nullptr);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][i], got[0][i]) << i;
  }
  // No two entries of a list have equal masks.
  const PgLists &m = g_pg->master_lists;
  for (int k = 0; k < 4; ++k) {
    std::vector<const KtEntityContents *> seen;
    for (auto *l = m.layouts[k].load(); l; l = l->next.load()) {
      // Two layouts with equal masks in one list would mean that two threads had each added their
      // own, the race this test looks for.
      for (auto *o : seen) EXPECT_FALSE(pg_mask_equal(o->mask, l->mask));
      seen.push_back(l);
    }
  }
  std::set<KtNat32> ids;
  // The insertion reports false for an id already in the set, so each contents must have an id of
  // its own.
  for (auto *c = m.contents.load(); c; c = c->next.load()) EXPECT_TRUE(ids.insert(c->id).second);
}

TEST_F(GeomTest, MergingSharedContentsChangesNothing) {
  const KtNat32 code = KI_VERT_PROPERTY_NORMAL;
  KtContents *c = KiContentsMatch(1, &code);
  // The address is just a marker that gets compared. If a merge wrote to the slot, the value would
  // change.
  KtContents *slot = reinterpret_cast<KtContents *>(0x1234);
  EXPECT_EQ(KiContentsThreadMerge(&slot, c), 0u);
  EXPECT_EQ(slot, reinterpret_cast<KtContents *>(0x1234));
  EXPECT_EQ(KiContentsThreadMerge(&slot, KiContentsGetDefault()), 0u);
  // A null contents is accepted as well and, like the shared ones, leaves the slot alone.
  EXPECT_EQ(KiContentsThreadMerge(&slot, nullptr), 0u);
  EXPECT_EQ(slot, reinterpret_cast<KtContents *>(0x1234));
  EXPECT_EQ(KiContentsDebug(), 0u);
}

// A union or subtraction asked again answers what it answered, and an answer never
// outlives the module that made it: after a restart the same question answers a
// contents of the new module's lists, and a new default is a new question.
TEST(ContentsAnswers, HoldWhileTheirListsLive) {
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS, normal = KI_VERT_PROPERTY_NORMAL;
  // The walk starts from the lists of the module running now and compares addresses only. A
  // pointer left over from an earlier start can thus be tested without being read.
  auto listed = [](const KtContents *x) {
    for (const KtContents *c = g_pg->master_lists.contents.load(); c; c = c->next.load())
      if (c == x) return true;
    return false;
  };
  // The first start can hardly go wrong in this way. The second and third ask the same questions
  // again and would expose an answer remembered from a module that has ended.
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(testing::Message() << "start " << start);
    geomtest::Kernel kernel;
    ASSERT_EQ(kernel.start_status, 0u);
    KtContents *with = KiContentsUnion(nullptr, 1, &tex);
    ASSERT_NE(with, nullptr);
    EXPECT_TRUE(listed(with));
    EXPECT_GE(KiContentsFindOffset(with, tex), 0);
    EXPECT_EQ(KiContentsUnion(nullptr, 1, &tex), with);
    // A null base and the default named outright are the same question while that default is in
    // place.
    EXPECT_EQ(KiContentsUnion(KiContentsGetDefault(), 1, &tex), with);
    KtContents *without = KiContentsSubtract(with, 1, &tex);
    // Taking the added code away again leaves the default masks, so the result is the default
    // contents itself.
    EXPECT_EQ(without, KiContentsGetDefault());
    EXPECT_EQ(KiContentsSubtract(with, 1, &tex), without);
    // Another default: the same codes on it are another contents.
    KtContents *other = KiContentsMatch(1, &normal);
    ASSERT_EQ(KiContentsSetDefault(other), 0u);
    KtContents *both = KiContentsUnion(nullptr, 1, &tex);
    // The call looks the same as the first one, but null now means the new default. Returning the
    // remembered answer would lose the normal, which the next check looks for.
    EXPECT_NE(both, with);
    EXPECT_GE(KiContentsFindOffset(both, normal), 0);
    EXPECT_GE(KiContentsFindOffset(both, tex), 0);
    EXPECT_TRUE(listed(both));
  }
}

}  // namespace
