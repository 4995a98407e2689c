// Names: shown and printable names, message names, renaming and unique names,
// versioned names, path texts and the wildcard match.

#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// The fixture makes a leaf class for each test, and the tests build small trees below root() and
// compare stored, shown and printable names. A stored name made of byte 1 and a number takes its
// text from the message file that messages() loads, so tests using such names load their texts
// first.
class NameTest : public SnTest {
 protected:
  Folder data;
  KtEntityClass *leaf_class = nullptr;
  void SetUp() override { leaf_class = Leaf::make(); }
  void messages(const std::string &content) { ASSERT_EQ(load_messages(data, content), 0u); }
  // The name is copied into the returned string before the local buffer goes. A failed call
  // answers "<error>", so the buffer is not read when nothing may have been written to it.
  static std::string shown(const char *stored) {
    char b[kSnNameSize];
    return KI_FAILED(sn_entity_name_get_name(stored, b)) ? "<error>" : b;
  }
};

TEST_F(NameTest, MessageNamesShowTheirTexts) {
  messages("nonewline\ncontext names\n3101 Directories\n");
  // The literal is split because a hex escape takes in all hex digits that follow it: unsplit,
  // "3101" would become part of the escape.
  EXPECT_EQ(shown("\x01" "3101"), "Directories");
  EXPECT_EQ(shown("\x01" "3101 (2)"), "Directories (2)");
  // An id without a text is no failure: the call succeeds and the warning, line end included, is
  // the shown name.
  EXPECT_EQ(shown("\x01" "3105"), "Warning: Unknown message id: 3105\n");
  EXPECT_EQ(shown("plain"), "plain");
  EXPECT_EQ(shown(nullptr), "<Null>");
  EXPECT_STREQ(ks_sn_entity_get_name_for_output(nullptr), "<null>");
  EXPECT_STREQ(sn_entity_name_get_name_for_output(nullptr), "<unknown>");
  _KtEntity *e = dir("\x01" "3101", root());
  EXPECT_EQ(name_of(e), "Directories");
  EXPECT_STREQ(ks_sn_entity_get_name_for_output(e), "Directories");
  // This replaces the stored message name by its text, which is why the raw name read below is
  // "Directories" and no longer byte 1 and 3101.
  EXPECT_EQ(sn_entity_set_zero_name_id(e), 0u);
  char raw[kSnNameSize];
  ks_sn_entity_get_raw_name(e, raw);
  EXPECT_STREQ(raw, "Directories");
}

TEST_F(NameTest, PrintableNamesLastForTenMore) {
  _KtEntity *a = dir("first", root());
  // The pointer is to storage that later calls use again. Nine more calls leave "first" in it and
  // the tenth writes "$Root" to the same place, so a caller that keeps a name longer has to copy
  // it.
  const char *kept = ks_sn_entity_get_name_for_output(a);
  for (int i = 0; i < 9; ++i) ks_sn_entity_get_name_for_output(root());
  EXPECT_STREQ(kept, "first");
  ks_sn_entity_get_name_for_output(root());
  EXPECT_STREQ(kept, "$Root");
}

TEST_F(NameTest, RenamingNotifiesOnlyAChange) {
  messages("nonewline\ncontext names\n3101 Same\n");
  _KtEntity *e = dir("Same", root());
  // Recording starts after the entity is made, so the empty list checked below speaks for the two
  // renames alone.
  Recorder r;
  EXPECT_EQ(sn_entity_rename(e, root(), "Same"), 0u);  // its own name
  EXPECT_EQ(sn_entity_rename(e, root(), "\x01" "3101"), 0u);  // a message name showing the same text
  char raw[kSnNameSize];
  // The stored name did change, from "Same" to the message name, although no notice was sent: the
  // shown text decides about the notice.
  ks_sn_entity_get_raw_name(e, raw);
  EXPECT_STREQ(raw, "\x01" "3101");
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(sn_entity_rename(e, root(), "Other"), 0u);
  ASSERT_EQ(r.numbered(116).size(), 1u);
  EXPECT_EQ(name_of(e), "Other");
  EXPECT_EQ(sn_entity_rename(e, nullptr, "Free"), 0u);
  EXPECT_EQ(r.numbered(116).size(), 2u);
}

TEST_F(NameTest, AddedEntitiesGetNamesFreeAmongTheirSiblings) {
  struct Case {
    std::vector<std::string> siblings;
    std::string added, name;
  };
  // The new version is one above the highest among the siblings, and gaps stay open: 2 and 9 give
  // 10, not 3. A plain "Box" counts as version 1, so the next is 2. "Box (07)" is no version
  // because of its leading zero, which leaves "Box" free.
  const Case cases[] = {
      {{"Box", "Box (4)"}, "Box", "Box (5)"},
      {{"Box"}, "Box", "Box (2)"},
      {{"Box", "Box (2)", "Box (9)"}, "Box (2)", "Box (10)"},
      {{"Other"}, "Box", "Box"},
      {{"Box (07)"}, "Box", "Box"},
  };
  for (const Case &c : cases) {
    _KtEntity *d = dir("d", root());
    // The names within a row differ, so each sibling enters under its own name.
    for (const std::string &s : c.siblings) leaf(leaf_class, s.c_str(), d);
    _KtEntity *added = leaf(leaf_class, c.added.c_str(), d);
    EXPECT_EQ(name_of(added), c.name) << c.added;
    ks_sn_entity_destroy(d, 1);
  }
}

// A directory settles its new children's names from an index of its children's names
// once one was asked for: the index follows additions, renamings and removals, and a
// sibling named from the message file still takes its shown text.
TEST_F(NameTest, NamesStayFreeAmongSiblingsAsTheyComeGoAndChange) {
  messages("nonewline\ncontext names\n3101 Directories\n");
  _KtEntity *d = dir("d", root());
  _KtEntity *box = leaf(leaf_class, "Box", d);
  EXPECT_EQ(name_of(leaf(leaf_class, "Box", d)), "Box (2)");
  EXPECT_EQ(sn_entity_rename(box, d, "Crate"), 0u);
  // "Box (2)" is still there, but a versioned sibling does not occupy the plain name, which the
  // renaming set free.
  EXPECT_EQ(name_of(leaf(leaf_class, "Box", d)), "Box");
  EXPECT_EQ(name_of(leaf(leaf_class, "Crate", d)), "Crate (2)");
  ASSERT_EQ(ks_sn_entity_destroy(box, 1), 0u);
  EXPECT_EQ(name_of(leaf(leaf_class, "Crate", d)), "Crate");
  leaf(leaf_class, "\x01" "3101", d);
  // The sibling's stored name is byte 1 and 3101, yet its shown text is what clashes.
  EXPECT_EQ(name_of(leaf(leaf_class, "Directories", d)), "Directories (2)");
  EXPECT_EQ(name_of(leaf(leaf_class, "Other", d)), "Other");
  ks_sn_entity_destroy(d, 1);
}

TEST_F(NameTest, ARenamedEntityKeepsItsOwnVersion) {
  _KtEntity *d = dir("d", root());
  leaf(leaf_class, "Box", d);
  _KtEntity *seven = leaf(leaf_class, "Box (7)", d);
  // "Box" is taken by the sibling, so a version is needed. The entity keeps its 7, where a newly
  // added one would get 2.
  EXPECT_EQ(sn_entity_rename(seven, d, "Box"), 0u);
  EXPECT_EQ(name_of(seven), "Box (7)");
}

TEST_F(NameTest, VersionedNames) {
  struct Case {
    const char *name;
    KtNat32 version;
    const char *base;
  };
  // A version needs a space before the parenthesis, a base that is not empty, and a number above 0
  // without leading zeros. Otherwise the answer is 0 and the base is the whole name, as for "
  // (1)". In "a b (3)" only the last space is cut off with the suffix.
  const Case cases[] = {{"Box (12)", 12, "Box"}, {"Box(12)", 0, "Box(12)"}, {"Box (07)", 0, "Box (07)"},
                        {"Box (0)", 0, "Box (0)"}, {" (1)", 0, " (1)"},     {"a b (3)", 3, "a b"},
                        {"Box ()", 0, "Box ()"},  {"x (1)", 1, "x"}};
  for (const Case &c : cases) {
    char base[kSnNameSize];
    EXPECT_EQ(sn_get_name_and_version(c.name, base), c.version) << c.name;
    EXPECT_STREQ(base, c.base) << c.name;
  }
}

TEST_F(NameTest, PathsFromTheTopmostAncestor) {
  _KtEntity *a = dir("a", root());
  _KtEntity *b = dir("b/c", a);
  _KtEntity *c = dir("leaf", b);
  // A name that holds a slash is quoted, so that 'b/c' stays one item of the path.
  EXPECT_EQ(path_of(c), "$Root/a/'b/c'/leaf");
  EXPECT_EQ(path_of(root()), "$Root");
  EXPECT_EQ(path_of(nullptr), "/");
  _KtEntity *alone = dir("alone");
  EXPECT_EQ(path_of(alone), "alone");
  ks_sn_entity_destroy(alone, 1);
}

TEST_F(NameTest, APathLongerThanItsLimitFails) {
  // "$Root/" holds 6 characters; a child name of n characters gives a path of 6 + n.
  _KtEntity *fits = dir(std::string(2040, 'f').c_str(), root());
  EXPECT_EQ(path_of(fits).size(), 2046u);
  // 6 + 2041 = 2047 characters is the first length refused, one more than the path above.
  _KtEntity *over = dir(std::string(2041, 'o').c_str(), root());
  char buffer[kSnPathSize];
  EXPECT_EQ(sn_entity_get_path(over, 0, buffer, sizeof buffer), 0x20000012u);
  _KtEntity *deep = root();
  for (int i = 0; i < 300; ++i) deep = dir("abcdefghi", deep);  // 300 levels of 10 characters
  // The path would be 5 + 300 * 10 = 3005 characters, though each single name is short.
  EXPECT_EQ(sn_entity_get_path(deep, 1, buffer, sizeof buffer), 0x20000012u);
  char small[16];
  // The size passed in is a limit too: the path that fitted above fails here instead of being cut.
  EXPECT_EQ(sn_entity_get_path(fits, 0, small, sizeof small), 0x20000012u);
}

TEST_F(NameTest, WildcardsMatchWithoutBacktracking) {
  // A star runs to the first place where the next pattern character fits and is not tried again:
  // in "axbyb" it stops before the first b, the pattern "a*b" is then used up, and the rest "yb"
  // makes the answer 0.
  struct Case {
    const char *name, *pattern;
    KtInt32 match;
  };
  // A star followed by ? matches nothing: "*?c" asks for "?c".
  const Case cases[] = {
      {"axbyb", "a*b", 0}, {"axb", "a*b", 1},   {"abc", "a?c", 1},   {"ac", "a?c", 0},   {"abc", "*", 1},
      {"abc", "a**", 1},   {"a", "a*", 1},      {"abc", "*?c", 0},   {"a*c", "a\\*c", 1}, {"abc", "a\\*c", 0},
      {"ab", "ab\\", 0},   {"a\\", "a*\\", 1},  {"abc", "abc", 1},   {"abc", "ab", 0},   {"ab", "abc", 0},
      {"Box (3)", "Box (*)", 1}, {"Box", "Box (*)", 0}, {"", "*", 1}, {"", "", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(ks_sn_entity_name_matches(c.name, c.pattern, 0), c.match) << c.name << " ~ " << c.pattern;
  // With KI_SEARCH_EXACT the star is an ordinary character, equal only to itself.
  EXPECT_EQ(ks_sn_entity_name_matches("a*b", "a*b", KI_SEARCH_EXACT), 1);
  EXPECT_EQ(ks_sn_entity_name_matches("axb", "a*b", KI_SEARCH_EXACT), 0);
}

TEST_F(NameTest, MessageNamesMatchByTheirTexts) {
  messages("nonewline\ncontext names\n3103 Materials\n");
  EXPECT_EQ(ks_sn_entity_name_matches("\x01" "3103", "Mat*", 0), 1);
  EXPECT_EQ(ks_sn_entity_name_matches("Materials", "\x01" "3103", KI_SEARCH_EXACT), 1);
  EXPECT_EQ(ks_sn_entity_name_matches("\x01" "3103", "\x01" "3103", KI_SEARCH_EXACT), 1);
  // With this flag the text "Materials" is not consulted, so "Mat*" no longer fits.
  EXPECT_EQ(ks_sn_entity_name_matches("\x01" "3103", "Mat*", KI_SEARCH_MESSAGE_NAME), 0);
}

}  // namespace
