// The numbered texts, and the string hash tables with the localisation built on them.
#include <gtest/gtest.h>

#include <vector>

#include "my_text.hpp"
#include "ui/my_hash_tables.hpp"

namespace {

TEST(NumberedTexts, TableBucketsAndFallback) {
  cStrRes *r = resources();
  EXPECT_EQ(r->Get(99), nullptr);
  EXPECT_STREQ(r->Get(200), "Vemra Lustrel 1.1");
  int length = -1;
  EXPECT_STREQ(r->Get(110, &length), "Canceling render...");
  EXPECT_EQ(length, 19);
  r->Add(231, "late");
  r->Add(110, "replaced");
  EXPECT_STREQ(r->Get(110), "Canceling render...");
  EXPECT_EQ(r->Bucket(100), (std::vector<int>{100, 231}));
  char out[64];
  EXPECT_TRUE(r->Copy(out, sizeof out, 99, "fallback"));
  EXPECT_STREQ(out, "fallback");
  EXPECT_FALSE(r->Copy(out, sizeof out, 99, nullptr));
  char small[6] = "zzzzz";
  EXPECT_TRUE(r->Copy(small, sizeof small, 112, nullptr));
  EXPECT_STREQ(small, "Rende") << "cut to the destination";
  EXPECT_FALSE(r->Copy(small, 0, 112, nullptr));
  kill_resources();
  EXPECT_EQ(resources()->Get(231), nullptr) << "a new table holds only the loaded texts";
}

TEST(HashTables, HashBucketsAndDuplicates) {
  EXPECT_EQ(string_hash("abc"), 96354u);
  EXPECT_EQ(string_hash("abc") % 131u, 69u);
  cStringHashTable t(131, true);
  EXPECT_EQ(t.Get("k"), nullptr);
  EXPECT_TRUE(t.Add(new cDictStr("k", "1")));
  auto *dup = new cDictStr("k", "2");
  EXPECT_FALSE(t.Add(dup));
  delete dup;
  EXPECT_TRUE(t.Add(new cDictStr("j", "3")));
  EXPECT_EQ(t.GetNumObjects(), 2);
  EXPECT_STREQ(static_cast<cDictStr *>(t.Get("k"))->Value(), "1");
  EXPECT_STREQ(t.First()->GetHashString(), "k");
  EXPECT_STREQ(t.Next()->GetHashString(), "j");
  EXPECT_EQ(t.Next(), nullptr);
  cHashableObject nameless;
  EXPECT_FALSE(t.Add(&nameless));
  EXPECT_STREQ(locTranslate("Not there"), "Not there");
  EXPECT_STREQ(locDeTranslate("Default Material"), "Default Material");
}

}  // namespace
