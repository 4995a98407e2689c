// Deferred reading: items of a random-access binary archive wait behind proxies and
// are read when first touched, with their user data; an item whose element fails to
// read turns into an item of the unknown class, and a directory listing drops it;
// with the setting off, from XML or from a sequential source nothing waits.

#include <cstdio>

#include "archive_test.h"
#include "ki_sesman.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "sn_persist.h"
#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

constexpr KtStatus kUnread = KI_SESMAN_STATUS_UNREAD;

class DeferredReadTest : public SnTest {
 protected:
  KtEntityClass *counters = nullptr;
  void SetUp() override {
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_user_data_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_dir_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(declare_leaf_element(), 0u);
    counters = Leaf::make("counter");
    counters->archive_tag = static_cast<KtInt32>(kLeafElementTag);
  }
  void TearDown() override { g_unreadable_leaf = -1; }

  _KtEntity *counter(const char *name, int value, _KtEntity *parent) {
    _KtEntity *e = leaf(counters, name, parent);
    *static_cast<int *>(e->item->data) = value;
    return e;
  }
  // A directory of counters A, B and C (1, 2 and 3), B with a text of user data,
  // written to a memory archive.
  KcDataSource *archive(bool text = false) {
    _KtEntity *top = dir("top");
    counter("A", 1, top);
    _KtEntity *b = counter("B", 2, top);
    counter("C", 3, top);
    _data label = ki::data_string(ks_sn_string_get_constant("second"));
    EXPECT_EQ(ks_sn_entity_set_user_data(b, ks_sn_string_get_constant("label"), 0, &label), 0u);
    KcDataSource *s = archive_write_as({top}, text);
    ks_sn_entity_destroy(top, 1);
    return s;
  }
  static std::vector<_KtEntity *> kids(_KtEntity *directory) {
    std::vector<_KtEntity *> out;
    for (_KtEntity *c = static_cast<KtDirectory *>(directory->item->data)->first_child; c; c = c->next_sibling)
      out.push_back(c);
    return out;
  }
  static int value(_KtEntity *e) { return *static_cast<int *>(e->item->data); }
  // Reads the archive with the setting on; the one entity it holds.
  static _KtEntity *read_deferred(KcDataSource *s) {
    std::vector<_KtEntity *> got = archive_read_entities(s, true);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? nullptr : got[0];
  }
  static KtStatus touch(_KtEntity *e) {
    _data flags = ki::data_none();
    return ks_sn_entity_get_variable(e, KI_ENTITY_VAR_FLAGS, &flags);
  }
};

TEST_F(DeferredReadTest, ItemsWaitBehindProxiesUntilFirstTouchedAndKeepTheirUserData) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  const std::vector<_KtEntity *> c = kids(top);
  ASSERT_EQ(c.size(), 3u);
  for (_KtEntity *e : c) {
    EXPECT_NE(e->item->deferred_proxy, nullptr) << name_of(e);
    EXPECT_EQ(e->item->data, nullptr) << name_of(e);
  }
  EXPECT_EQ(touch(c[1]), 0u);
  EXPECT_EQ(c[1]->item->deferred_proxy, nullptr);
  EXPECT_EQ(value(c[1]), 2);
  EXPECT_EQ(c[1]->parent, top);
  _data label = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_user_data(c[1], ks_sn_string_get_constant("label"), 0, &label), 0u);
  ASSERT_EQ(label.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(ks_sn_string_to_utf8(label.value.string), "second");
  EXPECT_NE(c[0]->item->deferred_proxy, nullptr) << "the others still wait";
  // Listing the directory reads what is left.
  EXPECT_EQ(ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, 0, nullptr), 3);
  EXPECT_EQ(value(c[0]), 1);
  EXPECT_EQ(value(c[2]), 3);
  ks_sn_entity_destroy(top, 1);
}

TEST_F(DeferredReadTest, AnItemNeverTouchedGoesWithItsProxy) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(ks_sn_entity_destroy(top, 1), 0u);  // ASan: the proxies and the source go too
}

TEST_F(DeferredReadTest, AnItemWhoseElementFailsBecomesUnknownUnderItsFormerClassName) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  _KtEntity *b = kids(top)[1];
  g_unreadable_leaf = 2;
  Recorder notes;
  EXPECT_EQ(touch(b), kUnread);
  const std::vector<Note> failed = notes.numbered(107);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].kind, static_cast<KtNat32>(KI_NOTIFY_WARNING));
  EXPECT_EQ(b->item->entity_class, ks_sn_unknown_class());
  EXPECT_STREQ(ks_sn_unknown_get_class(b->item->data), "counter");
  EXPECT_EQ(b->item->deferred_proxy, nullptr);
  EXPECT_EQ(touch(b), 0u) << "read once: the item is what it became";
  ks_sn_entity_destroy(top, 1);
}

TEST_F(DeferredReadTest, AListingDropsAChildWhoseElementFails) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  _KtEntity *b = kids(top)[1];
  g_unreadable_leaf = 2;
  Recorder notes;
  EXPECT_EQ(ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, 0, nullptr), 2);
  EXPECT_EQ(children(top), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(sn_handle_is_live(b));
  EXPECT_EQ(notes.numbered(107).size(), 1u);
  ks_sn_entity_destroy(top, 1);
}

// A search walks a directory's children as its listing gives them: a child whose
// element cannot be read is dropped on the way, and the search goes on past it.
TEST_F(DeferredReadTest, ASearchGoesOnPastAChildWhoseElementFails) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  g_unreadable_leaf = 2;
  KtEntityRef *found = nullptr;
  EXPECT_EQ(ks_sn_entity_find(top, ks_sn_string_get_constant("C"), KI_MASK_ALL, nullptr, 0, 0, 0, &found), 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(name_of(found->entity), "C");
  ks_sn_entity_ref_destroy(found);
  EXPECT_EQ(children(top), (std::vector<std::string>{"A", "C"}));
  ks_sn_entity_destroy(top, 1);
}

// A child put into a directory whose children are still to be read is named against
// them as read, whatever its name: the search for it reads them, and the one that
// cannot be read goes.
TEST_F(DeferredReadTest, ANewChildIsNamedAgainstTheWaitingChildrenAsRead) {
  for (const char *name : {"C", "Z"}) {
    SCOPED_TRACE(name);
    _KtEntity *top = read_deferred(archive());
    ASSERT_NE(top, nullptr);
    g_unreadable_leaf = 2;
    _KtEntity *added = ks_sn_directory_create(ks_sn_string_get_constant(name), KI_MASK_ALL);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(added, top, nullptr, EXCHANGE_ATTACH), 0u);
    EXPECT_EQ(name_of(added), std::string(name) == "C" ? "C (2)" : "Z");
    std::vector<std::string> waiting_read;
    for (_KtEntity *e : kids(top))
      if (e != added) waiting_read.push_back(name_of(e) + (e->item->deferred_proxy ? " waiting" : ""));
    EXPECT_EQ(waiting_read, (std::vector<std::string>{"A", "C"}));
    ks_sn_entity_destroy(top, 1);
  }
}

// Saving to a file lists every descendant first: each waiting item is read then, and
// one that cannot be read is written as what it became, so the save completes.
TEST_F(DeferredReadTest, ASaveReadsEveryWaitingItemBeforeItWrites) {
  KiInstallModule(KiEntryIOManager);
  ASSERT_EQ(KiSystemStart(), 0u);
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  g_unreadable_leaf = 2;
  Folder folder;
  const std::string file = folder.path + "/saved";
  EXPECT_EQ(KiEntitySave(top, ks_sn_string_get_constant(file.c_str())), 0u);
  EXPECT_EQ(children(top), (std::vector<std::string>{"A", "C"})) << "the listing dropped what could not be read";
  for (_KtEntity *e : kids(top)) EXPECT_EQ(e->item->deferred_proxy, nullptr) << name_of(e);
  ks_sn_entity_destroy(top, 1);
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(file.c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(children(back), (std::vector<std::string>{"A", "C"}));
  ks_sn_entity_destroy(back, 1);
}

// A file restored through the session manager keeps its items waiting: the data
// source the archive made for the read knows the file by name and opens it again
// for each item first touched.
TEST_F(DeferredReadTest, AFileRestoredThroughTheSessionManagerWaitsAndReadsWhenTouched) {
  KiInstallModule(KiEntryIOManager);
  ASSERT_EQ(KiSystemStart(), 0u);
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  Folder folder;
  const std::string file = folder.path + "/saved";
  ASSERT_EQ(KiEntitySave(top, ks_sn_string_get_constant(file.c_str())), 0u);
  ks_sn_entity_destroy(top, 1);
  KtSnControls &controls = ks_sn_module()->controls;
  const KtBoolean setting = controls.deferred_read;
  controls.deferred_read = 1;
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(file.c_str()));
  controls.deferred_read = setting;
  ASSERT_NE(back, nullptr);
  const std::vector<_KtEntity *> c = kids(back);
  ASSERT_EQ(c.size(), 3u);
  for (_KtEntity *e : c) EXPECT_NE(e->item->deferred_proxy, nullptr) << name_of(e);
  EXPECT_EQ(touch(c[2]), 0u);
  EXPECT_EQ(c[2]->item->deferred_proxy, nullptr);
  EXPECT_EQ(value(c[2]), 3);
  EXPECT_EQ(ks_sn_entity_expand(back, KI_MASK_ALL_ENTITIES, 0, nullptr), 3);
  EXPECT_EQ(value(c[0]), 1);
  EXPECT_EQ(value(c[1]), 2);
  ks_sn_entity_destroy(back, 1);
}

TEST_F(DeferredReadTest, NothingWaitsWithTheSettingOffOrFromTextOrSequentialSources) {
  // The same bytes in a file: a source that can only seek.
  KcDataSource *memory = archive();
  const std::string bytes = archive_bytes(memory);
  FILE *file = std::tmpfile();
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::rewind(file);
  KsKSADestroyDataSource(memory);
  const struct {
    const char *what;
    KcDataSource *source;
    bool deferred;
  } cases[] = {
      {"setting off", archive(), false},
      {"XML", archive(true), true},
      {"sequential", KsKSACreateDataSourceFilePtr(file, 1, 0), true},
  };
  for (const auto &c : cases) {
    std::vector<_KtEntity *> got = archive_read_entities(c.source, c.deferred);
    ASSERT_EQ(got.size(), 1u) << c.what;
    for (_KtEntity *e : kids(got[0])) {
      EXPECT_EQ(e->item->deferred_proxy, nullptr) << c.what;
      ASSERT_NE(e->item->data, nullptr) << c.what;
    }
    EXPECT_EQ(value(kids(got[0])[2]), 3) << c.what;
    ks_sn_entity_destroy(got[0], 1);
  }
  std::fclose(file);
}

}  // namespace
