// Expansion tags: a produced primitive gets the same tag every time the same source
// is expanded, until the tags are reset.

#include <set>
#include <thread>

#include "geom_test.h"

namespace {

using geomtest::GeomTest;

void *key(uintptr_t k) { return reinterpret_cast<void *>(k); }

KtPrim *make() { return KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON); }

// A primitive whose tag is a given value (0 included), as a produced primitive is
// while an expansion hands tags on.
KtPrim *make_tagged(KtNat32 tag) {
  KtPrim *p = make();
  EXPECT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_TAG, tag), 0u);
  return p;
}

TEST_F(GeomTest, InstanceExpansionTagsAreStableUntilReset) {
  KtPrim *source = make(), *other_source = make(), *member = make(), *other_member = make();
  const KtNat32 member_tag = KiPrimitiveGetTag(member);
  // Two expansions of the same source: the copies of the member start with its tag.
  KtPrim *first = make_tagged(member_tag), *second = make_tagged(member_tag);
  ASSERT_EQ(ks_pg_set_instance_expansion_tag(source, first), 0u);
  ASSERT_EQ(ks_pg_set_instance_expansion_tag(source, second), 0u);
  const KtNat32 tag = KiPrimitiveGetTag(first);
  EXPECT_EQ(KiPrimitiveGetTag(second), tag);
  EXPECT_NE(tag, member_tag);
  EXPECT_NE(tag, KiPrimitiveGetTag(source));
  // Another member of the source, and the same member under another source, differ.
  KtPrim *of_other_member = make_tagged(KiPrimitiveGetTag(other_member));
  KtPrim *under_other_source = make_tagged(member_tag);
  ASSERT_EQ(ks_pg_set_instance_expansion_tag(source, of_other_member), 0u);
  ASSERT_EQ(ks_pg_set_instance_expansion_tag(other_source, under_other_source), 0u);
  const std::set<KtNat32> tags = {tag, KiPrimitiveGetTag(of_other_member), KiPrimitiveGetTag(under_other_source)};
  EXPECT_EQ(tags.size(), 3u);
  // After a reset the same source and member get a new tag, stable again.
  ASSERT_EQ(KiPrimitiveTagReset(), 0u);
  KtPrim *third = make_tagged(member_tag), *fourth = make_tagged(member_tag);
  ASSERT_EQ(ks_pg_set_instance_expansion_tag(source, third), 0u);
  ASSERT_EQ(ks_pg_set_instance_expansion_tag(source, fourth), 0u);
  EXPECT_NE(KiPrimitiveGetTag(third), tag);
  EXPECT_EQ(KiPrimitiveGetTag(third), KiPrimitiveGetTag(fourth));
  for (KtPrim *p : {source, other_source, member, other_member, first, second, of_other_member, under_other_source,
                    third, fourth})
    KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, ExpansionTagsNeedASourceTagAndAKey) {
  KtPrim *source = make(), *untagged_source = make_tagged(0);
  // The group form keys by the produced primitive's tag: none, nothing changes.
  KtPrim *produced = make_tagged(0);
  EXPECT_EQ(ks_pg_set_group_expansion_tag(source, produced), 0x40000002u);
  EXPECT_EQ(KiPrimitiveGetTag(produced), 0u);
  KtPrim *tagged = make();
  const KtNat32 before = KiPrimitiveGetTag(tagged);
  for (KtStatus s : {ks_pg_set_group_expansion_tag(untagged_source, tagged),
                     ks_pg_set_instance_expansion_tag(untagged_source, tagged),
                     ks_pg_set_procedural_expansion_tag(untagged_source, tagged, key(3), 0),
                     ks_pg_set_procedural_expansion_tag(source, tagged, nullptr, 0)})
    EXPECT_EQ(s, 0x40000002u);
  EXPECT_EQ(KiPrimitiveGetTag(tagged), before);
  // The instance form keys an untagged product by a tag taken from the counter first.
  const KtNat32 next = KiPrimitiveTagGenerate() + 1;
  EXPECT_EQ(ks_pg_set_instance_expansion_tag(untagged_source, produced), 0x40000002u);
  EXPECT_EQ(KiPrimitiveGetTag(produced), 0u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), next + 1);
  // A group member keeps its remembered tag across expansions.
  KtPrim *again = make_tagged(before);
  ASSERT_EQ(ks_pg_set_group_expansion_tag(source, tagged), 0u);
  ASSERT_EQ(ks_pg_set_group_expansion_tag(source, again), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(again), KiPrimitiveGetTag(tagged));
  for (KtPrim *p : {source, untagged_source, produced, tagged, again}) KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, ProceduralTagsAreRememberedByKeyUntilForgotten) {
  KtPrim *source = make();
  KtPrim *a = make(), *b = make(), *c = make(), *d = make(), *e = make();
  ASSERT_EQ(ks_pg_set_procedural_expansion_tag(source, a, key(7), 0), 0u);
  ASSERT_EQ(ks_pg_set_procedural_expansion_tag(source, b, key(7), 0), 0u);
  ASSERT_EQ(ks_pg_set_procedural_expansion_tag(source, c, key(8), 0), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(a), KiPrimitiveGetTag(b));
  EXPECT_NE(KiPrimitiveGetTag(a), KiPrimitiveGetTag(c));
  // Forgetting key 7 hands out a new tag for it, remembered from then on; key 8 stays.
  ASSERT_EQ(ks_pg_set_procedural_expansion_tag(source, d, key(7), 1), 0u);
  EXPECT_NE(KiPrimitiveGetTag(d), KiPrimitiveGetTag(a));
  ASSERT_EQ(ks_pg_set_procedural_expansion_tag(source, e, key(7), 0), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(e), KiPrimitiveGetTag(d));
  ASSERT_EQ(ks_pg_set_procedural_expansion_tag(source, a, key(8), 0), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(a), KiPrimitiveGetTag(c));
  for (KtPrim *p : {source, a, b, c, d, e}) KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, TagsAreHandedOutOnceAcrossThreads) {
  KtPrim *source = make();
  constexpr int kThreads = 4, kKeys = 64, kPerThread = 2000;
  std::vector<std::vector<KtNat32>> generated(kThreads), keyed(kThreads, std::vector<KtNat32>(kKeys));
  std::vector<KtPrim *> produced;
  for (int t = 0; t < kThreads; ++t) produced.push_back(make());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      KtPrim *p = produced[t];
      for (int i = 0; i < kPerThread; ++i) generated[t].push_back(KiPrimitiveTagGenerate());
      for (int k = 0; k < kKeys; ++k) {
        if (ks_pg_set_procedural_expansion_tag(source, p, key(k + 1), 0) == 0) keyed[t][k] = KiPrimitiveGetTag(p);
      }
    });
  for (auto &t : threads) t.join();
  for (KtPrim *p : produced) KiPrimitiveDestroy(p);
  // Every thread was given the same tag for each key, and no tag was handed out
  // twice, by the counter or for a key.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(keyed[t], keyed[0]);
  std::set<KtNat32> all(keyed[0].begin(), keyed[0].end());
  for (const auto &g : generated) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), size_t(kThreads) * kPerThread + kKeys);
  KiPrimitiveDestroy(source);
}

}  // namespace
