// Entity actions, enabling and disabling, update passes, watching for changes and
// purging.

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "ki_journal.h"
#include "ki_kernel.h"

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

class ActionTest : public SnTest {
 protected:
  KtEntityClass *probe_class = nullptr;
  _KtEntity *e = nullptr;
  Probe *p = nullptr;
  void SetUp() override {
    probe_class = Probe::make();
    e = probe(probe_class, "probe", root(), &p);
  }
  KtNat32 var(KtNat32 n) const { return Probe::var(probe_class, n); }
  KtNat32 action(KtNat32 n) const { return probe_class->class_type << 20 | n; }
};

TEST_F(ActionTest, TypedShortcutsToVariablesThroughTheCallingFrame) {
  p->number = -5;
  p->real = 2.25;
  p->pointer = &p->bits;
  KtInt32 i = 0;
  KtDouble d = 0;
  void *ptr = nullptr;
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_GET_INT32, var(1), &i), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_GET_DOUBLE, var(2), &d), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_GET_POINTER, var(3), &ptr), 0u);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(ptr, &p->bits);
  // A null destination is for queries only.
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_GET_INT32, var(1) | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_GET_INT32, var(1), nullptr), 0x20000012u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_GET_INT32, var(9), &i), KI_STATUS_FAIL);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_SET_INT32, var(1), KtInt32{-12}), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_SET_DOUBLE, var(2), KtDouble{-0.125}), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_SET_POINTER, var(3), static_cast<void *>(&d)), 0u);
  EXPECT_EQ(p->number, -12);
  EXPECT_EQ(p->real, -0.125);
  EXPECT_EQ(p->pointer, &d);
  // The journal bit changes nothing of the result.
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_SET_INT32 | KI_ENTITY_VAR_JOURNAL, var(1), KtInt32{3}), 0u);
  EXPECT_EQ(p->number, 3);
  // The inherited mark.
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_SET_INHERITED, 0, 1), 0u);
  EXPECT_TRUE(e->item->flags & KI_ENTITY_INHERITED);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_SET_INHERITED, 0, 0), 0u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_INHERITED);
}

std::string g_journal;
KtStatus journal_text(const char *text) {
  g_journal += text;
  return 0;
}

// Inside a journalled call the shortcuts record the variable id and the value written,
// or the pointer destination read into, and end their line.
TEST_F(ActionTest, JournalledShortcutsRecordTheVariableAndTheValue) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(journal_text)), 0u);
  _data on = ki::data_bits(KI_JOURNAL_ON), where = ki::data_ptr(file);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_FILE, &where), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &on), 0u);
  g_journal.clear();
  auto journalled = [](const std::function<KtStatus()> &call) {
    g_journal.clear();
    EXPECT_EQ(KiJournalLock(), 1u);
    KsJournalFunction("KiEntityAction");
    const KtStatus s = call();
    KiJournalUnlock();
    return s;
  };
  char hex[16], hex_set[16];
  std::snprintf(hex_set, sizeof hex_set, "0x%08x", var(1));
  std::snprintf(hex, sizeof hex, "0x%08x", var(1));
  KtEntityWord set[2] = {var(1), static_cast<KtEntityWord>(static_cast<KtNat32>(-21))};
  EXPECT_EQ(journalled([&] { return ks_sn_entity_action(e, KI_ENTITY_ACTION_SET_INT32 | KI_ENTITY_VAR_JOURNAL, set); }),
            0u);
  EXPECT_EQ(p->number, -21);
  EXPECT_NE(g_journal.find(std::string(hex) + " -21"), std::string::npos) << g_journal;
  void *out = nullptr;
  p->pointer = &p->bits;
  KtEntityWord get[2] = {var(3), reinterpret_cast<KtEntityWord>(&out)};
  EXPECT_EQ(journalled([&] { return ks_sn_entity_action(e, KI_ENTITY_ACTION_GET_POINTER | KI_ENTITY_VAR_JOURNAL, get); }),
            0u);
  EXPECT_EQ(out, &p->bits);
  std::snprintf(hex, sizeof hex, "0x%08x", var(3));
  EXPECT_NE(g_journal.find(hex), std::string::npos) << g_journal;
  EXPECT_NE(g_journal.find('\n'), std::string::npos) << "the line ended";
  // Without the bit nothing is recorded.
  EXPECT_EQ(journalled([&] { return ks_sn_entity_action(e, KI_ENTITY_ACTION_SET_INT32, set); }), 0u);
  EXPECT_EQ(g_journal.find(hex_set), std::string::npos) << g_journal;
  _data off = ki::data_bits(0), none = ki::data_ptr(nullptr);
  KiControlSet(KI_CTL_JOURNAL_CONTROL, &off);
  KiControlSet(KI_CTL_JOURNAL_FILE, &none);
  KsCallBackSet(KI_CB_JOURNAL_TEXT, nullptr);
  std::fclose(file);
}

TEST_F(ActionTest, ClassActionsRightsAndTheModifiedMark) {
  Recorder rec;
  const KtNat32 reading = action(5), modifying = action(0x8005);
  e->item->flags &= ~KI_ENTITY_MODIFIED;
  KtEntityWord args[4] = {1, 2, 3, 4};
  EXPECT_EQ(ks_sn_entity_action(e, reading, args), 0u);
  EXPECT_EQ(p->action_args[2], 3u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  EXPECT_EQ(ks_sn_entity_action(e, modifying, args), 0u);
  EXPECT_TRUE(e->item->flags & KI_ENTITY_MODIFIED);
  // "Nothing changed" reaches the caller as 0 and marks nothing.
  e->item->flags &= ~KI_ENTITY_MODIFIED;
  p->action_answer = 0x8000000;
  EXPECT_EQ(ks_sn_entity_action(e, modifying, args), 0u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  p->action_answer = 0x20000012;
  EXPECT_EQ(ks_sn_entity_action(e, modifying, args), 0x20000012u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  p->action_answer = 0;
  // Without the expand right: refused, reported unless it was a query.
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE);
  EXPECT_EQ(ks_sn_entity_action(e, reading | KI_ENTITY_VAR_QUERY, args), 0x20000402u);
  EXPECT_TRUE(rec.numbered(100).empty());
  EXPECT_EQ(ks_sn_entity_action(e, reading, args), 0x20000402u);
  EXPECT_EQ(rec.numbered(100).size(), 1u);
  // Readable and expandable but not writable: a reading action learns it, a
  // modifying one is refused.
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_ALL_EXPANDABLE);
  EXPECT_EQ(ks_sn_entity_action(e, reading, args), 0u);
  EXPECT_NE(p->last_action & KI_ENTITY_VAR_OWNER_ACCESS, 0u);
  EXPECT_EQ(ks_sn_entity_action(e, modifying, args), 0x20000402u);
  own(e, 1, 1, KI_ENTITY_DEFAULT_ITEM_FLAGS);
  EXPECT_EQ(ks_sn_entity_action(e, reading, args), 0u);
  EXPECT_EQ(p->last_action & KI_ENTITY_VAR_OWNER_ACCESS, 0u);
  // Another class's action, a class without actions, no default entity.
  EXPECT_EQ(ks_sn_entity_action(e, 3u << 20 | 5u, args), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_action(root(), 5, args), KI_STATUS_FAIL);  // the directory does not know it
  EXPECT_EQ(ks_sn_entity_action(nullptr, reading, args), 0x20000012u);
  // A header-only entity.
  e->item->flags |= KI_ENTITY_HEADER;
  EXPECT_EQ(ks_sn_entity_action(e, reading, args), 0x20000012u);
  EXPECT_EQ(rec.numbered(111).size(), 1u);
  e->item->flags &= ~KI_ENTITY_HEADER;
}

TEST_F(ActionTest, TheImageFromAFileFailsCleanlyWithoutAnImageReader) {
  Folder folder;
  const std::string file = folder.write("picture.ksi", "not an image");
  const char *name = ks_sn_string_get_constant(file.c_str());
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_IMAGE_FROM_FILE, name, nullptr), KI_STATUS_FAIL);  // no own image
  p->own_image = true;
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_IMAGE_FROM_FILE, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_IMAGE_FROM_FILE, ks_sn_string_get_constant("/no/such/file"), nullptr),
            0x20000012u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_IMAGE_FROM_FILE, name, nullptr), 0x20000012u);  // the driver module is absent
  EXPECT_EQ(p->image, nullptr);
  EXPECT_EQ(p->sets, 0);
}

FILE *g_read_from = nullptr;
std::string g_read_name;
// Reads like the image module: a given stream, else the named file it opens itself.
void *fake_image_read(FILE *file, const char *name) {
  g_read_from = file;
  g_read_name = name ? name : "";
  if (!file) {
    FILE *f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) return nullptr;
    std::fclose(f);
  }
  static int image;
  return &image;
}

int open_files() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// With an image reader the image read from a named file becomes the entity's own: the
// file is looked for and read by its path; a stream the caller gives is read and stays
// open.
TEST_F(ActionTest, TheImageFromANamedFileOrAStreamBecomesTheOwnImage) {
  kitest::FakeModule &drivers = kitest::make_fake(26, "kidriver");
  drivers.callbacks[0x1A0447u] = ki::as_func(fake_image_read);
  KiInstallModule(drivers.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  Folder folder;
  const std::string file = folder.write("picture.ksi", "an image");
  p->own_image = true;
  char *name = ks_sn_string_new(ks_sn_string_get_constant(file.c_str()));
  ASSERT_NE(name, nullptr);
  const int before = open_files();
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_IMAGE_FROM_FILE, name, nullptr), 0u);
  ks_sn_string_deallocate(name);
  EXPECT_EQ(g_read_from, nullptr) << "the reader opens the file it is named";
  EXPECT_EQ(g_read_name, file);
  EXPECT_NE(p->image, nullptr);
  EXPECT_EQ(open_files(), before) << "nothing is left open";
  FILE *mine = std::fopen(file.c_str(), "rb");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_IMAGE_FROM_FILE, nullptr, mine), 0u);
  EXPECT_EQ(g_read_from, mine);
  EXPECT_EQ(std::fseek(mine, 0, SEEK_SET), 0) << "still open";
  std::fclose(mine);
  p->image = nullptr;
}

TEST_F(ActionTest, EnableAndDisable) {
  Recorder rec;
  p->enables = true;
  const KtNat32 off = 0, on = KI_ENTITY_ENABLE, check = KI_ENTITY_ENABLE_CHECK;
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, off), 0u);
  EXPECT_TRUE(e->item->flags & KI_ENTITY_DISABLED);
  EXPECT_EQ(rec.numbered(133).size(), 1u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, off), 0u);  // already disabled
  EXPECT_TRUE(e->item->flags & KI_ENTITY_DISABLED);
  EXPECT_EQ(rec.numbered(133).size(), 1u);
  EXPECT_EQ(ks_sn_entity_enable(e, on | check), 0x2u);  // not in the state asked
  EXPECT_EQ(ks_sn_entity_enable(e, off | check), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, on), 0u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_DISABLED);
  EXPECT_EQ(rec.numbered(133).size(), 2u);
  EXPECT_EQ(ks_sn_entity_enable(e, on | check), 0u);
  EXPECT_EQ(rec.numbered(133).size(), 2u);  // checks tell nothing
  // A class that has no part in enabling cannot be switched, only checked.
  p->enables = false;
  EXPECT_EQ(ks_sn_entity_enable(e, off), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_enable(e, on | check), 0u);
  e->item->flags |= KI_ENTITY_DISABLED;
  EXPECT_EQ(ks_sn_entity_enable(e, on | check), 0x2u);
  // A failing class answer is passed on and changes nothing.
  p->enables = true;
  p->enable_answer = 0x20000022;
  EXPECT_EQ(ks_sn_entity_enable(e, on), 0x20000022u);
  EXPECT_TRUE(e->item->flags & KI_ENTITY_DISABLED);
}

class UpdateTest : public ActionTest {
 protected:
  KtNat32 stamp() const { return ks_sn_tree()->update_stamp; }
};

// While a class's update call-back runs, the kernel opens files through the session
// manager's hooks; before and after, its own calls serve.
TEST_F(UpdateTest, TheUpdateCallBackRunsInsideTheFileHooks) {
  const KtFunc kernels = KiCallBackGet(KI_CB_FILE_OPEN);
  ASSERT_NE(kernels, ki::as_func(sn_utils_ravd_file_open));
  KtFunc during = nullptr;
  p->during_update = [&](_KtEntity *) { during = KiCallBackGet(KI_CB_FILE_OPEN); };
  e->item->flags |= KI_ENTITY_MODIFIED;
  ks_sn_entity_update_state(e, 0, nullptr);
  EXPECT_EQ(p->updates, 1);
  EXPECT_EQ(during, ki::as_func(sn_utils_ravd_file_open));
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), kernels);
}

TEST_F(UpdateTest, ANewItemWithoutCallBackTakesThePassStampThenStaysUpToDate) {
  KtEntityClass *plain = Leaf::make("plain");
  _KtEntity *fresh = leaf(plain, "fresh", root());
  ASSERT_EQ(fresh->item->update_state, 3u);
  fresh->item->flags &= ~KI_ENTITY_MODIFIED;
  const KtNat32 before = stamp();
  KtInt32 status = 0;
  EXPECT_EQ(ks_sn_entity_update_state(fresh, 0, &status), before + 1);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(fresh->item->update_state, before + 1);
  EXPECT_EQ(stamp(), before + 1);
  EXPECT_EQ(plain->update_stamp, before + 1);
  // A later pass finds it up to date and the counter stays.
  EXPECT_EQ(ks_sn_entity_update_state(fresh, 0, &status), before + 1);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(stamp(), before + 1);
  // A forced pass of an unmodified item without call-back: static, for good.
  EXPECT_EQ(KiEntityUpdate(fresh, KI_ENTITY_UPDATE_FORCE), before + 1);  // the highest stamp met
  EXPECT_EQ(fresh->item->update_state, 1u);
  EXPECT_EQ(stamp(), before + 1);
  fresh->item->flags |= KI_ENTITY_MODIFIED;
  EXPECT_EQ(ks_sn_entity_update_state(fresh, KI_ENTITY_UPDATE_FORCE, &status), 1u);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(KiEntityUpdate(nullptr, 0), 0u);
}

TEST_F(UpdateTest, TheClassCallBackRunsForModifiedEntitiesAndStatusesDecide) {
  Recorder rec;
  const KtNat32 first = ks_sn_entity_update_state(e, 0, nullptr);
  EXPECT_EQ(p->updates, 1);
  EXPECT_EQ(rec.numbered(117).size(), 1u);
  EXPECT_EQ(ks_sn_entity_update_state(e, 0, nullptr), first);
  EXPECT_EQ(p->updates, 1);
  // Every read of a class variable brings the entity up to date first.
  ks_sn_entity_set_modified(e);
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(e, var(1), &v), 0u);
  EXPECT_EQ(p->updates, 2);
  ASSERT_EQ(ks_sn_entity_get_variable(e, var(1), &v), 0u);
  EXPECT_EQ(p->updates, 2);
  EXPECT_FALSE(e->item->flags & (KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED | KI_ENTITY_INTERNAL_14));
  // A failed update is tried again at the next pass; a pass that gave nobody its
  // stamp leaves the counter.
  struct Case {
    KtInt32 status;
    KtNat32 state;  // 0 failed, 2 incomplete, 1 static, else the pass stamp
  };
  for (const Case &c : {Case{1, 0}, Case{3, 0}, Case{2, 2}, Case{0x10, 1}}) {
    ks_sn_entity_set_modified(e);
    e->item->update_state = 3;
    p->update_status = c.status;
    const KtNat32 before = stamp();
    const int runs = p->updates;
    ks_sn_entity_update_state(e, 0, nullptr);
    EXPECT_EQ(p->updates, runs + 1) << c.status;
    EXPECT_EQ(e->item->update_state, c.state) << c.status;
    EXPECT_EQ(stamp(), c.state == 2 ? before + 1 : before) << c.status;
  }
  p->update_status = 4;
  ks_sn_entity_update_state(e, 0, nullptr);  // the static entity is not updated again
  EXPECT_EQ(e->item->update_state, 1u);
}

TEST_F(UpdateTest, ANestedUpdateOfTheSameEntityIsRefused) {
  KtStatus nested = 0;
  KtInt32 nested_status = 0;
  int depth = 0;
  p->during_update = [&](_KtEntity *self) {
    if (depth++) return;
    ks_sn_entity_update_state(self, 0, &nested_status);
    KtNat32 highest = 0;
    nested = sn_entity_update(self, stamp() + 1, 0, false, nullptr, &highest);
  };
  ks_sn_entity_update_state(e, 0, nullptr);
  EXPECT_EQ(p->updates, 1);
  EXPECT_EQ(nested, 0x20000012u);
  EXPECT_EQ(nested_status, 1);
}

TEST_F(UpdateTest, ContainersUpdateTheirChildrenFirst) {
  KtEntityClass *holder_class = Holder::make();
  auto *h = new Holder;
  _KtEntity *container = ks_sn_entity_create(ks_sn_string_get_constant("holder"), holder_class, h);
  Probe *q = nullptr;
  _KtEntity *child = probe(probe_class, "child", nullptr, &q);
  h->held = {child, e};
  child->parent = container;
  ks_sn_entity_update_state(container, 0, nullptr);
  EXPECT_EQ(q->updates, 1);
  EXPECT_EQ(p->updates, 1);
  // Up-to-date children are left alone; a modified child marks its container, whose
  // update reaches it.
  ks_sn_entity_set_modified(container);
  ks_sn_entity_update_state(container, 0, nullptr);
  EXPECT_EQ(q->updates, 1);
  ks_sn_entity_set_modified(child);
  EXPECT_TRUE(container->item->flags & KI_ENTITY_CHILD_MODIFIED);
  ks_sn_entity_update_state(container, 0, nullptr);
  EXPECT_EQ(q->updates, 2);
  EXPECT_EQ(p->updates, 1);
  EXPECT_FALSE(container->item->flags & KI_ENTITY_CHILD_MODIFIED);
  child->parent = nullptr;
  h->held.clear();
  ks_sn_entity_destroy(child, 1);
  ks_sn_entity_destroy(container, 1);
}

TEST_F(UpdateTest, WatchingForChanges) {
  KtEntityWatch watch{e, 0};
  KtInt32 change = -1;
  EXPECT_EQ(ks_sn_entity_time_update(&watch, &change), 1);
  EXPECT_EQ(change, 1);
  EXPECT_EQ(ks_sn_entity_time_update(&watch, &change), 0);
  EXPECT_EQ(change, 0);
  ks_sn_entity_set_modified(e);
  EXPECT_EQ(ks_sn_entity_time_update(&watch, &change), 1);
  EXPECT_EQ(change, 2);
  const KtNat32 last = watch.last;
  ASSERT_EQ(ks_sn_entity_destroy(e, 1), 0u);
  EXPECT_EQ(ks_sn_entity_time_update(&watch, &change), 1);  // a destroyed entity counts as a change
  EXPECT_EQ(change, 2);
  EXPECT_EQ(watch.last, last);
  e = nullptr;
}

TEST_F(ActionTest, Purge) {
  Recorder rec;
  e->item->flags &= ~KI_ENTITY_MODIFIED;
  p->purge_answer = 0x8000000;  // nothing purged
  EXPECT_EQ(KiEntityPurge(e, 1), 0u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  EXPECT_EQ(KiEntityPurge(e, KI_ENTITY_PURGE_RAW_ANSWER), 0x8000000u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  p->purge_answer = 0x8000004;
  EXPECT_EQ(KiEntityPurge(e, 1), 4u);
  EXPECT_TRUE(e->item->flags & KI_ENTITY_MODIFIED);
  e->item->flags &= ~KI_ENTITY_MODIFIED;
  p->purge_answer = 0x20000006;
  EXPECT_EQ(KiEntityPurge(e, 1), 0x20000006u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  EXPECT_EQ(p->purges, 4);
  // Through a reference; a class without purge; none; a header-only entity.
  p->purge_answer = 0;
  _KtEntity *r = ks_sn_reference_create(ks_sn_string_get_constant("r"), nullptr, e);
  EXPECT_EQ(KiEntityPurge(r, 1), 0u);
  EXPECT_EQ(p->purges, 5);
  EXPECT_EQ(KiEntityPurge(root(), 1), 0u);
  EXPECT_EQ(KiEntityPurge(nullptr, 1), 0x20000012u);
  e->item->flags |= KI_ENTITY_HEADER;
  EXPECT_EQ(KiEntityPurge(e, 1), 0x20000012u);
  EXPECT_EQ(rec.numbered(111).size(), 1u);
  e->item->flags &= ~KI_ENTITY_HEADER;
  ks_sn_entity_destroy(r, 1);
}

// A container's children purged in turn: all of them, or until one purges.
TEST_F(ActionTest, ChildrenArePurgedInTurnOrUntilOnePurges) {
  Probe *q = nullptr, *r = nullptr;
  _KtEntity *second = probe(probe_class, "second", root(), &q);
  _KtEntity *third = probe(probe_class, "third", root(), &r);
  ASSERT_EQ(e->next_sibling, second);
  ASSERT_EQ(second->next_sibling, third);
  struct Case {
    KtNat32 flags;
    KtStatus answers[3];
    KtStatus result;
    int purged[3];
  };
  const Case cases[] = {
      {KI_ENTITY_PURGE_RAW_ANSWER, {0x8000000, 0x8000000, 0x8000000}, 0x8000000, {1, 1, 1}},  // nothing purged
      {KI_ENTITY_PURGE_RAW_ANSWER, {0x8000000, 4, 0x8000000}, 4, {1, 1, 1}},
      {KI_ENTITY_PURGE_RAW_ANSWER | 0x10000000u, {4, 0, 8}, 0, {1, 1, 0}},  // the second purges
      {KI_ENTITY_PURGE_RAW_ANSWER | 0x10000000u, {4, 0x8000000, 8}, 12, {1, 1, 1}},
  };
  for (const Case &c : cases) {
    Probe *probes[3] = {p, q, r};
    for (int i = 0; i < 3; ++i) {
      probes[i]->purge_answer = c.answers[i];
      probes[i]->purges = 0;
    }
    EXPECT_EQ(ks_sn_dir_purge_entities(e, c.flags), c.result) << c.flags << " " << c.answers[1];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(probes[i]->purges, c.purged[i]) << i;
  }
  EXPECT_EQ(ks_sn_dir_purge_entities(nullptr, 0), 0u);
  for (_KtEntity *x : {second, third}) ks_sn_entity_destroy(x, 1);
}

}  // namespace
