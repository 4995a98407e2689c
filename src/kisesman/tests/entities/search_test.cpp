// Searches: by pattern and mask, depth and count, paths, hidden entities, flag
// 0x100, capabilities and filters, and the pre-defined archive test.

#include "sn_archive_entity.h"
#include "sn_entities.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// The tests search one small tree: top holds a and a leaf "one", a holds b and another "one", and
// b holds the leaf "two". That makes six entities, three directories and three leaves, and the
// expected counts below rest on these numbers, so an entity added in SetUp changes them.
class SearchTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  _KtEntity *top = nullptr, *a = nullptr, *b = nullptr, *deep = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    top = dir("top", root());
    a = dir("a", top);
    b = dir("b", a);
    leaf(leaf_class, "one", top);
    leaf(leaf_class, "one", a);
    deep = leaf(leaf_class, "two", b);
  }
  // The arguments go to ks_sn_entity_find and the names come back in list order. By default the
  // search has no depth limit, no maximum and no flags. A negative answer becomes the single name
  // "<failed>", which tells a failed search from one that found nothing.
  std::vector<std::string> find(_KtEntity *from, const char *pattern, KtInt32 depth = 0, KtNat32 flags = 0,
                                KtNat32 max = 0, _KtMask mask = KI_MASK_ALL_ENTITIES) {
    // The search adds to the list it is given, so the list has to start out null.
    KtEntityRef *list = nullptr;
    const KtInt32 n = ks_sn_entity_find(from, pattern ? ks_sn_string_get_constant(pattern) : nullptr, mask, nullptr,
                                        depth, flags, max, &list);
    std::vector<std::string> out = names(take(list));
    if (n < 0) return {"<failed>"};
    // This check runs in each search that does not fail, so the tests that use the helper also
    // compare the count with the list.
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    return out;
  }
  // Used where the order of the matches is not part of what is tested.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(SearchTest, PatternsAndMasks) {
  EXPECT_EQ(sorted(find(top, "o*", 0, KI_SEARCH_PLAIN_NAME)), (std::vector<std::string>{"one", "one"}));
  // The mask of type 1 lets only directories through, and the start of the search is tested like
  // the rest.
  EXPECT_EQ(sorted(find(top, "*", 0, KI_SEARCH_PLAIN_NAME, 0, ks_sn_mask(1))),
            (std::vector<std::string>{"a", "b", "top"}));
  // Without a pattern the name is not tested, so the mask alone picks the three leaves.
  EXPECT_EQ(find(top, nullptr, 0, 0, 0, ks_sn_mask(leaf_class->class_type)).size(), 3u);
  EXPECT_EQ(find(top, "nothing", 0, KI_SEARCH_PLAIN_NAME), std::vector<std::string>{});
}

TEST_F(SearchTest, DepthAndCount) {
  // Depth 1: the root and its children, not its grandchildren.
  EXPECT_EQ(sorted(find(top, "*", 1, KI_SEARCH_PLAIN_NAME)), (std::vector<std::string>{"a", "one", "top"}));
  // Depth 2 adds b and the second "one"; "two" lies at depth 3 and stays out.
  EXPECT_EQ(sorted(find(top, "*", 2, KI_SEARCH_PLAIN_NAME)), (std::vector<std::string>{"a", "b", "one", "one", "top"}));
  // The root is tested before what lies below it, so a maximum of 1 ends the search with "top".
  EXPECT_EQ(find(top, "*", 0, KI_SEARCH_PLAIN_NAME, 1), (std::vector<std::string>{"top"}));
  EXPECT_EQ(find(top, "*", 0, KI_SEARCH_PLAIN_NAME | KI_SEARCH_ROOT_FOUND, 2).size(), 2u);  // the root is not tested
}

TEST_F(SearchTest, HiddenAndDisabledEntities) {
  _KtEntity *secret = leaf(leaf_class, "secret", top);
  secret->item->flags |= KI_ENTITY_HIDDEN;
  // Hidden entities are left out unless asked for, whereas disabled ones, further down, are found
  // unless excluded.
  EXPECT_TRUE(find(top, "secret", 0, KI_SEARCH_PLAIN_NAME).empty());
  EXPECT_EQ(find(top, "secret", 0, KI_SEARCH_PLAIN_NAME | KI_SEARCH_HIDDEN).size(), 1u);
  deep->item->flags |= KI_ENTITY_DISABLED;
  EXPECT_EQ(find(top, "two", 0, KI_SEARCH_PLAIN_NAME).size(), 1u);
  EXPECT_TRUE(find(top, "two", 0, KI_SEARCH_PLAIN_NAME | KI_SEARCH_NO_DISABLED).empty());
}

TEST_F(SearchTest, FlagDirectoriesEntersNoOtherContainer) {
  // A Holder contains entities without being a directory, which is the difference the flag is
  // about.
  KtEntityClass *holder = Holder::make("material-like");
  auto *data = new Holder;
  _KtEntity *h = ks_sn_entity_create(ks_sn_string_get_constant("h"), holder, data);
  ASSERT_EQ(ks_sn_entity_exchange(h, top, nullptr, 0x30004), 0u);
  _KtEntity *inside = leaf(leaf_class, "inside");
  // The link is made by hand on both sides: the holder lists the leaf, and the leaf names the
  // holder as its parent.
  data->held = {inside};
  inside->parent = h;
  EXPECT_EQ(find(top, "inside", 0, KI_SEARCH_PLAIN_NAME).size(), 1u);
  EXPECT_TRUE(find(top, "inside", 0, KI_SEARCH_PLAIN_NAME | KI_SEARCH_DIRECTORIES).empty());
  // The link is undone on both sides before the leaf is destroyed, so the holder keeps no pointer
  // to it.
  data->held.clear();
  inside->parent = nullptr;
  ks_sn_entity_destroy(inside, 1);
}

TEST_F(SearchTest, PathsNameExactlyOneEntity) {
  // With depth -1 the pattern is a path, each item of which is matched one level further down,
  // beginning with the root.
  EXPECT_EQ(find(top, "top/a/b/two", -1), (std::vector<std::string>{"two"}));
  EXPECT_TRUE(find(top, "anything/a/b", -1).empty());  // the root is tested too
  // With KI_SEARCH_ROOT_FOUND the first item counts as met by the root whatever it says, so
  // "anything" does no harm.
  EXPECT_EQ(find(top, "anything/a/b", -1, KI_SEARCH_ROOT_FOUND), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(find(top, "top/a/x/two", -1).empty());
  EXPECT_TRUE(find(top, "top/a/b/two/more", -1).empty());
  EXPECT_EQ(find(top, "top", -1), (std::vector<std::string>{"<failed>"}));  // one item and a negative depth
  // An item may be a wildcard: the star stands for b, one level and no more.
  EXPECT_EQ(find(top, "top/a/*/two", -1), (std::vector<std::string>{"two"}));
}

TEST_F(SearchTest, FindFromPathTakesTheWrittenPath) {
  const std::string written = path_of(deep);
  EXPECT_EQ(written, "$Root/top/a/b/two");
  EXPECT_EQ(ks_sn_entity_find_from_path(root(), ks_sn_string_get_constant(written.c_str())), deep);
  // One leading slash makes no difference to the result.
  EXPECT_EQ(ks_sn_entity_find_from_path(root(), ks_sn_string_get_constant("/$Root/top/a")), a);
  // A path that names only the root it starts from finds nothing, although the root exists.
  EXPECT_EQ(ks_sn_entity_find_from_path(root(), ks_sn_string_get_constant("$Root")), nullptr);
  EXPECT_EQ(ks_sn_entity_find_from_path(root(), ks_sn_string_get_constant("")), nullptr);
  EXPECT_EQ(ks_sn_entity_find_from_path(root(), nullptr), nullptr);
  EXPECT_EQ(ks_sn_entity_find_from_path(nullptr, ks_sn_string_get_constant("$Root/top")), nullptr);  // needs an archive
  _KtEntity *quoted = dir("x/y", a);
  // The written path quotes 'x/y', and the search reads the quotes back as one item.
  EXPECT_EQ(ks_sn_entity_find_from_path(root(), ks_sn_string_get_constant(path_of(quoted).c_str())), quoted);
}

TEST_F(SearchTest, ByCapability) {
  // Nothing in the tree has capability 7 until the light is put in below.
  EXPECT_EQ(ks_sn_entity_find_with_capability(top, 7, 0), nullptr);
  register_builtin_classes();
  _KtEntity *light = ks_sn_entity_create(ks_sn_string_get_constant("lamp"), ks_sn_entity_type_get_class(7), nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(light, b, nullptr, 0x30000), 0u);
  EXPECT_EQ(ks_sn_entity_find_with_capability(top, 7, 0), light);
  // Capability 100 + type asks for an entity of that type. There are three leaves, and which one
  // is answered is left open, so only the type is checked.
  _KtEntity *user = ks_sn_entity_find_with_capability(top, 100 + leaf_class->class_type, 0);  // 612
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(sn_type_of(user), leaf_class->class_type);
  EXPECT_EQ(ks_sn_entity_find_with_capability(top, 150, 0), nullptr);
  EXPECT_EQ(ks_sn_entity_find_with_capability(top, 101, 0), top);  // a directory has capability 100 + 1
  // Required capabilities (200 to 299) must all be there; of the alternatives one is enough.
  const KtNat32 caps[] = {7, 16};
  KtEntitySearch s{nullptr, 0, KI_MASK_ALL, ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 2, caps), nullptr, 0, 0, 0};
  KtNat32 count = 0;
  KtEntityRef *list = nullptr;
  ASSERT_EQ(ks_sn_entity_search(top, &s, &count, &list), 0u);
  // The six entities of the fixture and the light make 7.
  EXPECT_EQ(count, 7u);  // every entity has 16 or 7
  ks_sn_entity_ref_destroy(list);
  const KtNat32 required[] = {7, 222};
  // The light has 7, but nothing here has the required 222, so the alternative alone is not
  // enough. The record is used again with only its capabilities changed.
  s.capabilities = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 2, required);
  // The list may be null when only the count is wanted.
  ASSERT_EQ(ks_sn_entity_search(top, &s, &count, nullptr), 0u);
  EXPECT_EQ(count, 0u);
}

// The filter answers 1 for the entity to keep and 0 for the others; it judges by the shown name
// and ignores the mask and the extra pointer.
KtInt32 only_two(_KtEntity *e, _KtMask, void *) {
  char name[kSnNameSize];
  ks_sn_entity_get_name(e, name);
  return std::string(name) == "two";
}

TEST_F(SearchTest, FiltersAndNameIds) {
  KtEntityRef *list = nullptr;
  EXPECT_EQ(ks_sn_entity_find(top, nullptr, KI_MASK_ALL, only_two, 0, 0, 0, &list), 1);
  EXPECT_EQ(names(take(list)), (std::vector<std::string>{"two"}));
  _KtEntity *named = dir("\x01" "990", top);
  // The name is null and the id is 990, so the directory is found by the number in its stored
  // name, with no message text loaded.
  KtEntitySearch s{nullptr, 990, KI_MASK_ALL_ENTITIES, KI_MASK_ALL, nullptr, 0, 0, KI_SEARCH_PLAIN_NAME | KI_SEARCH_EXACT};
  KtNat32 count = 0;
  list = nullptr;  // found entities are prepended to the caller's list
  ASSERT_EQ(ks_sn_entity_search(top, &s, &count, &list), 0u);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{named}));
  // The search writes to the caller's record: the mask passed in has been replaced afterwards,
  // which matters to a caller that uses the record again.
  EXPECT_EQ(s.mask, KI_MASK_ALL);  // mask 5 counts as all
}

TEST_F(SearchTest, ThePublicFindStartsAtTheRootDirectory) {
  // The list starts as an invalid pointer on purpose. The public call has to overwrite it, unlike
  // the inner search, which adds to what it finds there; otherwise reading the list would follow
  // address 1.
  KtEntityRef *list = reinterpret_cast<KtEntityRef *>(1);
  EXPECT_EQ(KiEntityFind(nullptr, nullptr, ks_sn_mask(leaf_class->class_type), nullptr, 0, 0, 0, &list), 3);
  EXPECT_EQ(take(list).size(), 3u);
  // Without a root the pattern has to name an archive, so "x" is a failure (-1) and not an empty
  // result (0), and the list is set to null.
  EXPECT_EQ(KiEntityFind(nullptr, ks_sn_string_get_constant("x"), KI_MASK_ALL, nullptr, 0, 0, 0, &list), -1);
  EXPECT_EQ(list, nullptr);
  // With neither a count nor a list there is nowhere to put a result, and the call is refused. The
  // call below differs only in the count.
  EXPECT_EQ(KiEntitySearch(top, nullptr, nullptr, nullptr), 0x20000012u);
  KtNat32 count = 0;
  EXPECT_EQ(KiEntitySearch(top, nullptr, &count, nullptr), 0u);
  // Without a search record nothing is filtered, so all six entities are counted, the root
  // included.
  EXPECT_EQ(count, 6u);
}

TEST_F(SearchTest, AReferenceLoopIsWalkedOnce) {
  // b holds a reference to top: entering references, the walk meets top again below itself.
  _KtEntity *back = ks_sn_reference_create(ks_sn_string_get_constant("back"), nullptr, top);
  ASSERT_EQ(ks_sn_entity_exchange(back, b, nullptr, 0x30008), 0u);
  const auto found = find(top, "two", 0, KI_SEARCH_PLAIN_NAME | KI_SEARCH_REFERENCES);
  EXPECT_EQ(found, (std::vector<std::string>{"two"}));
  // The bit must be off again on both the directory and the reference once the search is over.
  EXPECT_FALSE(top->item->flags & KI_ENTITY_INTERNAL_21);
  EXPECT_FALSE(back->item->flags & KI_ENTITY_INTERNAL_21);
}

TEST_F(SearchTest, DestroyedAndBadRoots) {
  EXPECT_EQ(ks_sn_entity_search(nullptr, nullptr, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(find(top, "//archive/x", -1), (std::vector<std::string>{}));  // an archive: the root stands for it
}

TEST_F(SearchTest, ASearchWithoutARootStartsAtTheArchiveItNames) {
  _KtEntity *demo = dir("Demo");
  _KtEntity *held = leaf(leaf_class, "leaf", demo);
  _KtEntity *inner = dir("inner", demo);
  _KtEntity *deeper = leaf(leaf_class, "leaf", inner);
  _KtEntity *archive = ks_sn_archive_create(nullptr, nullptr, demo);
  ASSERT_NE(archive, nullptr);
  auto text = [](const char *t) { return ks_sn_string_get_constant(t); };
  KtEntityRef *list = nullptr;
  // The first item picks the archive and the rest is matched below its root: only the leaf
  // directly in "Demo" is found, not the one in "inner".
  EXPECT_EQ(KiEntityFind(nullptr, text("//Demo/leaf"), KI_MASK_ALL, nullptr, 0, 0, 0, &list), 1);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{held}));
  EXPECT_EQ(KiEntityFind(nullptr, text("///Demo/inner/leaf"), KI_MASK_ALL, nullptr, 3, 0, 0, &list), 1);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{deeper}));
  // The exact search takes "l*" literally. The archive is known, so the answer is 0 for no match
  // and not -1.
  EXPECT_EQ(KiEntityFind(nullptr, text("//Demo/l*"), KI_MASK_ALL, nullptr, 0, KI_SEARCH_EXACT, 0, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(ks_sn_entity_find_from_path(nullptr, text("//Demo/inner/leaf")), deeper);
  EXPECT_EQ(ks_sn_entity_find_from_path(nullptr, text("//Demo")), demo);  // the archive's root counts as found
  KtEntitySearch s{text("//Demo/inner"), 0, KI_MASK_ALL, KI_MASK_ALL, nullptr, 0, 0, 0};
  KtNat32 count = 0;
  ASSERT_EQ(KiEntitySearch(nullptr, &s, &count, &list), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{inner}));
  // A name that does not begin with a loaded archive's name finds nothing.
  for (const char *name : {"//Nowhere/leaf", "/Demo/leaf", "Demo/leaf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KiEntityFind(nullptr, text(name), KI_MASK_ALL, nullptr, 0, 0, 0, &list), -1);
    EXPECT_EQ(ks_sn_entity_find_from_path(nullptr, text(name)), nullptr);
    s.name = text(name);
    // The count starts at 7 so that the 0 below shows that the failing call wrote it.
    count = 7;
    EXPECT_EQ(KiEntitySearch(nullptr, &s, &count, &list), 0x20000012u);
    EXPECT_EQ(count, 0u);
  }
  ks_sn_entity_destroy(archive, 1);
}

// An archive entity stands for a tree of its own: a search keeps to its root's tree and
// enters it only without the root restriction (0x8), or from inside it.
TEST_F(SearchTest, AnArchiveOfAnotherTreeIsEnteredOnlyWithoutTheRootRestriction) {
  _KtEntity *demo = dir("Demo");
  _KtEntity *held = leaf(leaf_class, "held", demo);
  _KtEntity *archive = ks_sn_archive_create(nullptr, nullptr, demo);
  ASSERT_NE(archive, nullptr);
  // The archive entity lies below the root directory, so the searches from root() do reach it;
  // whether they enter it depends on the flag.
  ASSERT_EQ(ks_sn_entity_exchange(archive, root(), nullptr, 0x30000), 0u);
  auto text = [](const char *t) { return ks_sn_string_get_constant(t); };
  KtEntityRef *list = nullptr;
  EXPECT_EQ(KiEntityFind(root(), text("held"), KI_MASK_ALL, nullptr, 0, 0, 0, &list), 0);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{}));
  EXPECT_EQ(KiEntityFind(root(), text("held"), KI_MASK_ALL, nullptr, 0, KI_SEARCH_ANY_ROOT, 0, &list), 1);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{held}));
  // Started at the archive entity, the search's tree is the archive's.
  EXPECT_EQ(KiEntityFind(archive, text("held"), KI_MASK_ALL, nullptr, 0, 0, 0, &list), 1);
  EXPECT_EQ(take(list), (std::vector<_KtEntity *>{held}));
  ks_sn_entity_destroy(archive, 1);
}

// The text for 3103 is unlike the plain name "Materials", so a directory with the stored message
// name and one with the plain name are separate cases.
class PreDefinedTest : public SnTest {
 protected:
  Folder data;
  void SetUp() override {
    register_builtin_classes();
    ASSERT_EQ(load_messages(data, "nonewline\ncontext names\n3103 Materiaux\n"), 0u);
  }
  KtInt32 test(_KtEntity *e) {
    // The answer starts at -1, so a call that succeeds without writing it fails both the 0 and the
    // 1 expected below.
    KtInt32 answer = -1;
    EXPECT_EQ(KsEntityIsPreDefined(e, 0, &answer), 0u);
    return answer;
  }
};

TEST_F(PreDefinedTest, TheFirstDirectoryNamedAfterAClassDecides) {
  _KtEntity *archive = dir("archive", root());
  dir("Materials", archive);
  // The light is put in after the "Materials" directory and does not change the answer.
  ks_sn_entity_exchange(ks_sn_entity_create(nullptr, ks_sn_entity_type_get_class(7), nullptr), archive, nullptr, 0x30008);
  EXPECT_EQ(test(archive), 1);
  _KtEntity *material_first = dir("material first", root());
  ks_sn_entity_exchange(ks_sn_entity_create(nullptr, ks_sn_entity_type_get_class(3), nullptr), material_first, nullptr,
                        0x30008);
  dir("Materials", material_first);
  // Here an entity that is no directory was put in before "Materials", and the answer is 0
  // although the directory is there.
  EXPECT_EQ(test(material_first), 0);
  _KtEntity *nameless = dir("nameless", root());
  dir("x", nameless);
  dir("y", nameless);
  EXPECT_EQ(test(nameless), 0);
  _KtEntity *by_message = dir("by message", root());
  dir("\x01" "3103", by_message);
  EXPECT_EQ(test(by_message), 1);
  _KtEntity *class_name = dir("class name", root());
  dir("light", class_name);
  // The name of a class counts as well as the name of its directory.
  EXPECT_EQ(test(class_name), 1);
  _KtEntity *suffixed = dir("suffixed", root());
  dir("\x01" "3103 (2)", suffixed);
  // The suffix makes the stored name more than the bare message number, and it no longer counts.
  EXPECT_EQ(test(suffixed), 0);
  EXPECT_EQ(test(dir("empty", root())), 0);
  KtInt32 answer = -1;
  // With 1 as the second argument the owner is tested too: the archive that answered 1 above
  // answers 0 until its user_spec is set below.
  EXPECT_EQ(KsEntityIsPreDefined(archive, 1, &answer), 0u);
  EXPECT_EQ(answer, 0);  // not owned by the start-up archives' owner
  archive->item->user_spec = 0x800002;
  EXPECT_EQ(KsEntityIsPreDefined(archive, 1, &answer), 0u);
  EXPECT_EQ(answer, 1);
}

}  // namespace

namespace {

// A match whose result node cannot be made is not counted: the count a search answers
// is the length of its list, whichever record fails.
TEST_F(SearchTest, TheCountNamesOnlyTheListedMatches) {
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::free_list, [this](std::uint64_t) {
    // If the whole search fails, the helper returns "<failed>" before it compares, so the count is
    // checked only for searches that give one.
    find(top, "*", 0, KI_SEARCH_PLAIN_NAME);  // compares the count with the list
  });
  // With no runs the comparison would never have been made and the test would pass without showing
  // anything.
  EXPECT_GT(runs, 0u);
}

}  // namespace
