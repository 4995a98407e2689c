// User data: set and delete in order, resizing and counting, listing names,
// inheritance through ancestors, linked entities sharing one list, copies, refusals,
// memory failures, and the archive element each slot is written as.

#include <string>
#include <vector>

#include "sn_test.h"
#include "entities/sn_dir.h"

namespace {

using namespace sntest;

// Attaches named values to entities and checks the status, the stored value and the order of the
// names. The fixture builds root, parent and e, and its helpers wrap plain integers in the _data
// records the calls take. Besides ordinary names there are reserved keys that address the list
// itself: its slots, its entries and its names. The list hangs off the entity's item, is created
// by the first set and is gone again once emptied. The archive tests at the end pass a list to the
// writer directly, one of them with a call-back that records what it is handed.
const char *k(const char *name) { return ks_sn_string_get_constant(name); }

class UserDataTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  _KtEntity *parent = nullptr, *e = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    parent = dir("parent", root());
    e = leaf(leaf_class, "e", parent);
  }
  KtStatus set(_KtEntity *x, const char *name, KtInt32 value, KtNat32 flags = 0) {
    _data v = ki::data_int32(value);
    return KiEntitySetUserData(x, k(name), flags, &v);
  }
  // A null value record is what asks for deletion; the flags play no part here.
  KtStatus remove(_KtEntity *x, const char *name) { return KiEntitySetUserData(x, k(name), 0, nullptr); }
  // On failure the caller's value keeps its old content, so check the status before trusting it.
  KtStatus get(_KtEntity *x, const char *name, KtInt32 *value, KtNat32 flags = 0) {
    _data v = ki::data_none();
    KtStatus s = KiEntityGetUserData(x, k(name), flags, &v);
    if (s == 0 && value) *value = v.value.int32;
    return s;
  }
  // A failed call gives the single entry "<failed>", so it cannot pass for the empty list that an
  // entity without user data gives.
  std::vector<std::string> listed(_KtEntity *x, KtNat32 flags = 0) {
    _data v = ki::data_none();
    if (KiEntityGetUserData(x, KI_USER_DATA_KEY_NAMES, flags, &v) != 0 || v.type != KI_TYPE_POINTER_ARRAY) return {"<failed>"};
    std::vector<std::string> out;
    auto **names = static_cast<char **>(v.value.array.elements);
    for (KtNat32 i = 0; i < v.value.array.count; ++i) out.push_back(names[i]);
    return out;
  }
  // An entity without a list still answers with status 0 and a count of 0, which is why the status
  // can be expected to be 0 here.
  KtNat32 count(_KtEntity *x, const char *key) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetUserData(x, key, 0, &v), 0u);
    return v.value.nat32;
  }
  using Names = std::vector<std::string>;
};

TEST_F(UserDataTest, SetAndDeleteKeepTheOrder) {
  ASSERT_EQ(set(e, "A", 1), 0u);
  ASSERT_EQ(set(e, "B", 2), 0u);
  ASSERT_EQ(set(e, "C", 3), 0u);
  ASSERT_EQ(set(e, "B", 20), 0u);  // a new value in place
  EXPECT_EQ(listed(e), (Names{"A", "B", "C"}));
  KtInt32 v = 0;
  ASSERT_EQ(get(e, "B", &v), 0u);
  EXPECT_EQ(v, 20);
  ASSERT_EQ(remove(e, "B"), 0u);
  EXPECT_EQ(listed(e), (Names{"A", "C"}));
  // An absent name gives two different statuses: reading it is a plain KI_STATUS_FAIL, deleting it
  // is refused as a bad argument.
  EXPECT_EQ(get(e, "B", &v), KI_STATUS_FAIL);
  EXPECT_EQ(remove(e, "B"), 0x20000012u);
  ASSERT_EQ(remove(e, "A"), 0u);
  ASSERT_EQ(remove(e, "C"), 0u);
  EXPECT_EQ(e->item->user_data, nullptr);  // no list at all
  EXPECT_EQ(listed(e), Names{});
}

TEST_F(UserDataTest, ResizingAndCounting) {
  // Slots are room and entries are slots in use, so after this call there are 3 slots and 0
  // entries.
  _data n = ki::data_nat32(3);
  ASSERT_EQ(KiEntitySetUserData(e, KI_USER_DATA_KEY_SLOTS, 0, &n), 0u);
  EXPECT_EQ(count(e, KI_USER_DATA_KEY_SLOTS), 3u);
  EXPECT_EQ(count(e, KI_USER_DATA_KEY_ENTRIES), 0u);
  ASSERT_EQ(set(e, "only", 5), 0u);  // fills the first empty slot
  EXPECT_EQ(count(e, KI_USER_DATA_KEY_ENTRIES), 1u);
  EXPECT_EQ(count(e, KI_USER_DATA_KEY_SLOTS), 3u);
  struct Refusal {
    const char *key;
    _data value;
  };
  // The list has 3 slots and 1 entry at this point. Asking for 2 entries is refused although 2 is
  // more than 1, since the request is measured against the slots.
  for (const Refusal &r : {Refusal{KI_USER_DATA_KEY_SLOTS, ki::data_nat32(3)},   // not larger
                           Refusal{KI_USER_DATA_KEY_ENTRIES, ki::data_nat32(2)},
                           Refusal{KI_USER_DATA_KEY_SLOTS, ki::data_int32(5)},    // not a Nat32
                           Refusal{KI_USER_DATA_KEY_NAMES, ki::data_nat32(9)}}) {  // never set
    EXPECT_EQ(KiEntitySetUserData(e, r.key, 0, &r.value), 0x20000012u);
  }
  // The entries key resizes too once the number exceeds the slots: 5 against 3 gives 5 slots.
  n = ki::data_nat32(5);
  ASSERT_EQ(KiEntitySetUserData(e, KI_USER_DATA_KEY_ENTRIES, 0, &n), 0u);
  EXPECT_EQ(count(e, KI_USER_DATA_KEY_SLOTS), 5u);
  n = ki::data_nat32(0);  // clears the list
  ASSERT_EQ(KiEntitySetUserData(e, KI_USER_DATA_KEY_SLOTS, 0, &n), 0u);
  EXPECT_EQ(e->item->user_data, nullptr);
  EXPECT_EQ(KiEntitySetUserData(e, KI_USER_DATA_KEY_SLOTS, 0, &n), 0x20000012u);  // nothing to clear
  EXPECT_EQ(count(e, KI_USER_DATA_KEY_SLOTS), 0u);
  EXPECT_EQ(KiEntitySetUserData(e, nullptr, 0, nullptr), 0x20000012u);
}

// Inheritance takes the flag on both sides: the ancestor's entry must be set with it and the
// reader must ask with it. "near" fails without the reader's flag, and "private" fails because the
// entry lacks it.
TEST_F(UserDataTest, InheritanceThroughAncestors) {
  _KtEntity *child = leaf(leaf_class, "child", e->parent);
  ASSERT_EQ(set(root(), "far", 1, KI_USER_DATA_INHERIT), 0u);
  ASSERT_EQ(set(parent, "near", 2, KI_USER_DATA_INHERIT), 0u);
  ASSERT_EQ(set(parent, "private", 3), 0u);
  ASSERT_EQ(set(child, "own", 4), 0u);
  KtInt32 v = 0;
  EXPECT_EQ(get(child, "near", &v), KI_STATUS_FAIL);
  ASSERT_EQ(get(child, "near", &v, KI_USER_DATA_INHERIT), 0u);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(get(child, "far", &v, KI_USER_DATA_INHERIT), 0u);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(get(child, "private", &v, KI_USER_DATA_INHERIT), KI_STATUS_FAIL);
  // The nearest one wins.
  ASSERT_EQ(set(parent, "far", 9, KI_USER_DATA_INHERIT), 0u);
  ASSERT_EQ(get(child, "far", &v, KI_USER_DATA_INHERIT), 0u);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(listed(child), Names{"own"});
  // Own entries come first, then those of the ancestors from the nearest up. "far" exists on
  // parent and on root but is listed once, at the parent's place.
  EXPECT_EQ(listed(child, KI_USER_DATA_INHERIT), (Names{"own", "near", "far"}));
  // A deep copy takes what the source shows, inherited entries included.
  _KtEntity *copy = ks_sn_entity_copy(child, k("copy"), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(listed(copy), (Names{"own", "near", "far"}));
  // Read without the inherit flag, so the value 9 has to be an entry of the copy itself.
  ASSERT_EQ(get(copy, "far", &v), 0u);
  EXPECT_EQ(v, 9);
  ks_sn_entity_destroy(copy, 1);
}

TEST_F(UserDataTest, LinkedEntitiesShareOneList) {
  // The link is made while e has no list yet, so a list pointer copied at this moment would be
  // null and would miss the value set next.
  _KtEntity *link = ks_sn_entity_copy(e, k("link"), KI_ENTITY_COPY_LINK);
  ASSERT_EQ(set(e, "shared", 8), 0u);
  KtInt32 v = 0;
  ASSERT_EQ(get(link, "shared", &v), 0u);
  EXPECT_EQ(v, 8);
  // Destroying one holder must not free the list, because the link still reads from it.
  ASSERT_EQ(ks_sn_entity_destroy(e, 1), 0u);
  ASSERT_EQ(get(link, "shared", &v), 0u);
  // A reference reads its target's list; flag 0x2 reads its own.
  _KtEntity *r = ks_sn_reference_create(k("r"), nullptr, link);
  ASSERT_EQ(get(r, "shared", &v), 0u);
  EXPECT_EQ(get(r, "shared", &v, KI_USER_DATA_OWN), KI_STATUS_FAIL);
  ks_sn_entity_destroy(r, 1);
  ks_sn_entity_destroy(link, 1);  // the last holder: the list goes (the leak check sees it)
}

TEST_F(UserDataTest, StringsAreCopiedOthersAreNot) {
  char text[] = "mutable";
  char *value = ks_sn_string_new(text);
  _data v = ki::data_string(value);
  ASSERT_EQ(KiEntitySetUserData(e, k("label"), 0, &v), 0u);
  // The caller's string is freed before the value is read back, so the read succeeds only if the
  // set made its own copy.
  ks_sn_string_functions()->dealloc(value);
  _data out = ki::data_none();
  ASSERT_EQ(KiEntityGetUserData(e, k("label"), 0, &out), 0u);
  EXPECT_STREQ(out.value.string, "mutable");
  int object = 0;
  v = ki::data_ptr(&object);
  ASSERT_EQ(KiEntitySetUserData(e, k("object"), 0, &v), 0u);
  ASSERT_EQ(KiEntityGetUserData(e, k("object"), 0, &out), 0u);
  EXPECT_EQ(out.value.ptr, &object);
  // Names are listed to 31 characters.
  ASSERT_EQ(set(e, "a-name-of-forty-characters-to-be-cut-off", 1), 0u);
  // back() finds the new name because a new entry goes to the end. The name has 40 characters, of
  // which the first 31 are listed.
  EXPECT_EQ(listed(e).back(), "a-name-of-forty-characters-to-b");
}

TEST_F(UserDataTest, RefusalsAndRights) {
  Recorder rec;
  e->item->flags |= KI_ENTITY_HEADER;
  EXPECT_EQ(set(e, "x", 1), 0x20000012u);
  EXPECT_EQ(get(e, "x", nullptr), 0x20000012u);
  EXPECT_EQ(rec.numbered(111).size(), 2u);
  e->item->flags &= ~KI_ENTITY_HEADER;
  // The current user is not the owner here. With read rights the get passes the rights check and
  // fails only at the lookup, whereas the set is refused outright.
  own(e, 5, 2, KI_ENTITY_ALL_READ);
  EXPECT_EQ(set(e, "x", 1), 0x20000402u);
  EXPECT_EQ(get(e, "x", nullptr), KI_STATUS_FAIL);  // readable, not there
  own(e, 5, 2, 0);
  EXPECT_EQ(get(e, "x", nullptr), 0x20000402u);
  become(5, 3);  // the owner may, whatever the flags
  EXPECT_EQ(set(e, "x", 1), 0u);
  // The two reports are the refused set under read rights and the refused get without rights; the
  // failed lookup and the owner's set add none.
  EXPECT_EQ(rec.numbered(100).size(), 2u);
  EXPECT_EQ(KiEntitySetUserData(nullptr, k("x"), 0, nullptr), 0x20000012u);
}

TEST_F(UserDataTest, AFailedAllocationLeavesTheListAsItWas) {
  ASSERT_EQ(set(e, "first", 1), 0u);
  // These strings are made before the failures start, so that a failing allocation hits the calls
  // under test and not their arguments.
  const char *second = k("second"), *label = k("label");
  char *text = ks_sn_string_new(k("text"));
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _data v = ki::data_int32(2);
    const KtStatus a = KiEntitySetUserData(e, second, 0, &v);
    _data s = ki::data_string(text);
    const KtStatus b = KiEntitySetUserData(e, label, 0, &s);
    // The two sets are independent: if one runs out of memory the other may still succeed, so the
    // expected list is built from the two statuses.
    Names want{"first"};
    if (a == 0) want.push_back("second");
    if (b == 0) want.push_back("label");
    EXPECT_TRUE(a == 0 || a == 0x20000006u) << std::hex << a;
    EXPECT_TRUE(b == 0 || b == 0x20000006u) << std::hex << b;
    // Disarmed before the list is read, or a failure still pending could strike the listing or the
    // clean-up instead.
    ki::fault::disarm_all();
    EXPECT_EQ(listed(e), want);
    // Brings the list back to "first" alone, the state the next round starts from.
    if (a == 0) remove(e, "second");
    if (b == 0) remove(e, "label");
  });
  ks_sn_string_functions()->dealloc(text);
  EXPECT_EQ(listed(e), Names{"first"});
}

// The archive element of each slot: pointers only as images, and only when set as one.
struct Written {
  KtInt32 tag;
  std::string name;
};
// Global because the archive layer calls back through a plain function pointer; the test clears it
// before writing.
std::vector<Written> g_written;

KtStatus record_write(KtInt32 tag, void *, KtNat32, KtNat32, void *object) {
  g_written.push_back({tag, static_cast<KtUserData *>(object)->name});
  return 0;
}

// Uses no fixture, because the fake archive module must be filled and installed before the system
// starts.
TEST(UserDataArchive, PointersAreWrittenOnlyAsImagesSetAsImages) {
  Kernel kernel;
  kitest::FakeModule &archives = kitest::make_fake(150, "kiksaio");
  archives.callbacks[0x960436] = ki::as_func(record_write);
  KiInstallModule(archives.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  Units units;
  ASSERT_EQ(units.status, 0u);
  // set_value takes the address of the list pointer, since the first value has to create the list.
  KtUserDataList list = nullptr;
  int image = 0, other = 0;
  _data v = ki::data_string(ks_sn_string_get_constant("text"));
  ASSERT_EQ(ks_sn_user_data_set_value(&list, k("label"), 0, &v), 0u);
  v = ki::data_ptr(&image);
  ASSERT_EQ(ks_sn_user_data_set_value(&list, k("picture"), KI_USER_DATA_IMAGE, &v), 0u);
  v = ki::data_ptr(&other);
  ASSERT_EQ(ks_sn_user_data_set_value(&list, k("handle"), 0, &v), 0u);
  v = ki::data_nat32(4);
  ASSERT_EQ(ks_sn_user_data_set_value(&list, k("count"), 0, &v), 0u);
  Recorder rec;
  g_written.clear();
  EXPECT_EQ(ks_sn_user_data_ksa_write_all(nullptr, list, 0), 0u);
  // Four values give three elements: "handle" is a pointer not set as an image, so it is skipped
  // with a warning while the call still returns 0. The image has a tag of its own, and the string
  // and the number share the other.
  ASSERT_EQ(g_written.size(), 3u);
  EXPECT_EQ(g_written[0].tag, 0x17006E);
  EXPECT_EQ(g_written[0].name, "label");
  EXPECT_EQ(g_written[1].tag, 0x17006F);
  EXPECT_EQ(g_written[1].name, "picture");
  EXPECT_EQ(g_written[2].tag, 0x17006E);
  EXPECT_EQ(g_written[2].name, "count");
  const std::vector<Note> warnings = rec.numbered(4);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, static_cast<KtNat32>(KI_NOTIFY_WARNING));
  EXPECT_NE(warnings[0].text.find("handle"), std::string::npos);
  v = ki::data_nat32(0);
  // No entity owns this list, so it is cleared by hand, by asking for zero slots.
  ks_sn_user_data_set_value(&list, KI_SN_UDATA_SLOTS, 0, &v);
}

TEST_F(UserDataTest, WithoutTheArchiveLayerNothingIsWritten) {
  ASSERT_EQ(set(e, "count", 1), 0u);
  EXPECT_EQ(ks_sn_user_data_ksa_write_all(nullptr, static_cast<KtUserDataList>(e->item->user_data), 0), 0x20000012u);
  // An absent list succeeds even here, so it is accepted before the archive layer is needed.
  EXPECT_EQ(ks_sn_user_data_ksa_write_all(nullptr, nullptr, 0), 0u);  // nothing to write
}

}  // namespace
