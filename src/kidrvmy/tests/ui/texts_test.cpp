// The numbered texts, and the string hash tables with the localisation built on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "my_text.hpp"
#include "ui/my_hash_tables.hpp"

namespace {

// Works on the shared table and adds to it, so it drops that table at the end to leave later tests
// the loaded texts alone.
TEST(NumberedTexts, TableBucketsAndFallback) {
  cStrRes *r = resources();
  EXPECT_EQ(r->Get(99), nullptr);
  EXPECT_STREQ(r->Get(200), "Vemra Lustrel 1.1");
  int length = -1;
  EXPECT_STREQ(r->Get(110, &length), "Canceling render...");
  // The length leaves out the closing null: 9 + 1 + 6 + 3 = 19.
  EXPECT_EQ(length, 19);
  r->Add(231, "late");
  // A number already in the table keeps its first text, so this second one for 110 has no effect.
  r->Add(110, "replaced");
  EXPECT_STREQ(r->Get(110), "Canceling render...");
  // 231 - 100 = 131, so both numbers leave 100 when divided by 131 and share a bucket, with the
  // later one behind.
  EXPECT_EQ(r->Bucket(100), (std::vector<int>{100, 231}));
  char out[64];
  EXPECT_TRUE(r->Copy(out, sizeof out, 99, "fallback"));
  EXPECT_STREQ(out, "fallback");
  EXPECT_FALSE(r->Copy(out, sizeof out, 99, nullptr));
  // Six bytes hold five characters and the closing null, so "Rendering Complete" is cut to
  // "Rende".
  char small[6] = "zzzzz";
  EXPECT_TRUE(r->Copy(small, sizeof small, 112, nullptr));
  EXPECT_STREQ(small, "Rende") << "cut to the destination";
  // With size 0 there is no room even for the closing null, so the copy is refused.
  EXPECT_FALSE(r->Copy(small, 0, 112, nullptr));
  // After this r belongs to the old table; the new one has to be fetched through resources().
  kill_resources();
  EXPECT_EQ(resources()->Get(231), nullptr) << "a new table holds only the loaded texts";
}

// Every text the windows, the progress and the menu show, by its number.
TEST(NumberedTexts, TheLoadedTexts) {
  const struct {
    int number;
    const char *text;
  } texts[] = {{100, "Calculating Shadows"},      {101, "Bouncing Light"},        {102, "Gathering Light"},
               {103, "Adjusting Light Levels"},   {104, "Rendering"},             {105, "Adjusting Image Levels"},
               {106, "Adjusting Image Complete"}, {107, "Image Saved"},           {108, "Loading Model"},
               {109, "Transfering Geometry"},     {110, "Canceling render..."},   {111, "Purging caches..."},
               {112, "Rendering Complete"},       {113, "Preview Render"},        {114, "Standard Render"},
               {115, "Presentation Render"},      {121, "About"},                 {122, "Version"},
               {200, "Vemra Lustrel 1.1"},        {210, "Vemra Lustrel"}};
  cStrRes *r = resources();
  for (const auto &t : texts) EXPECT_STREQ(r->Get(t.number), t.text) << t.number;
  // Numbers beside and between the loaded ranges must give null, not a neighbour's text.
  for (int n : {0, 99, 116, 120, 123, 199, 201, 211}) EXPECT_EQ(r->Get(n), nullptr) << n;
}

// Ids count the objects as they come, unless an object has one; a table that owns its
// objects hands each to its delete function when it is cleared.
TEST(HashTables, IdsAndTheDeleteFunction) {
  // Static, so that the delete function can reach it without a capture. It is cleared because a
  // repeated run would find the old names.
  static std::vector<std::string> deleted;
  deleted.clear();
  {
    // The inner block ends the table's life before the final check, which is how "d" comes to be
    // deleted without a Clear.
    cStringHashTable t;
    t.SetElementDeleteProc([](cHashableObject *o) {
      // The name is copied out before the delete, as the object cannot be asked afterwards.
      deleted.push_back(o->GetHashString());
      delete o;
    });
    auto *a = new cDictStr("a", "1"), *b = new cDictStr("b", "2"), *c = new cDictStr("c", "3");
    // Set before the object is added, since adding numbers only those without an id.
    c->SetId(77);
    for (cHashableObject *o : {static_cast<cHashableObject *>(a), static_cast<cHashableObject *>(b),
                               static_cast<cHashableObject *>(c)})
      EXPECT_TRUE(t.Add(o));
    EXPECT_EQ(a->GetId(), 0u);
    EXPECT_EQ(b->GetId(), 1u);
    EXPECT_EQ(c->GetId(), 77u) << "an id once given stays";
    // Clear deletes the objects, so a, b and c must not be used from here on.
    t.Clear();
    EXPECT_EQ(t.GetNumObjects(), 0);
    EXPECT_EQ(t.First(), nullptr);
    EXPECT_EQ(t.Get("a"), nullptr);
    EXPECT_TRUE(t.Add(new cDictStr("d", "4"))) << "a cleared table takes objects again";
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"a", "b", "c", "d"})) << "in the order of adding, and at the end";
}

// A dictionary keeps the first pair of each key, either way round; a text it does not
// hold translates to itself.
TEST(HashTables, DictionariesKeepTheFirstPairOfAKey) {
  // Forward, the second "a" is dropped and "a" stays "x". In reverse the right-hand texts are the
  // keys, so "x" keeps "a" from the first pair and loses "b".
  const char *const pairs[][2] = {{"a", "x"}, {"b", "x"}, {"a", "y"}};
  cDictionary forward, reverse;
  forward.Build(pairs, 3, false);
  reverse.Build(pairs, 3, true);
  EXPECT_STREQ(forward.GetTranslation("a"), "x");
  EXPECT_STREQ(forward.GetTranslation("b"), "x");
  EXPECT_STREQ(forward.GetTranslation("z"), "z");
  EXPECT_STREQ(reverse.GetTranslation("x"), "a");
  EXPECT_STREQ(reverse.GetTranslation("y"), "a");
  // Takes only the pair {"b", "x"}, so "a" is no longer held.
  forward.Build(pairs + 1, 1, false);
  EXPECT_STREQ(forward.GetTranslation("a"), "a") << "a new build starts from an empty table";
}

TEST(HashTables, HashBucketsAndDuplicates) {
  // Each step multiplies by 31 and adds the character: 97 * 961 + 98 * 31 + 99 = 96354. As 131 *
  // 735 = 96285, the bucket is 69.
  EXPECT_EQ(string_hash("abc"), 96354u);
  EXPECT_EQ(string_hash("abc") % 131u, 69u);
  cStringHashTable t(131, true);
  EXPECT_EQ(t.Get("k"), nullptr);
  EXPECT_TRUE(t.Add(new cDictStr("k", "1")));
  auto *dup = new cDictStr("k", "2");
  EXPECT_FALSE(t.Add(dup));
  // A refused object stays with the caller, who must delete it.
  delete dup;
  EXPECT_TRUE(t.Add(new cDictStr("j", "3")));
  EXPECT_EQ(t.GetNumObjects(), 2);
  EXPECT_STREQ(static_cast<cDictStr *>(t.Get("k"))->Value(), "1");
  // The walk follows the order of adding: "k" (107) comes before "j" (106), though its bucket is
  // the later one. First starts the walk and Next moves it on until null.
  EXPECT_STREQ(t.First()->GetHashString(), "k");
  EXPECT_STREQ(t.Next()->GetHashString(), "j");
  EXPECT_EQ(t.Next(), nullptr);
  // An object without a string has no key and is refused, so this local one never enters the
  // table.
  cHashableObject nameless;
  EXPECT_FALSE(t.Add(&nameless));
  EXPECT_STREQ(locTranslate("Not there"), "Not there");
  EXPECT_STREQ(locDeTranslate("Default Material"), "Default Material");
}

}  // namespace
