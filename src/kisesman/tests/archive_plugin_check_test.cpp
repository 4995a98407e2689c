// The plug-in check of a loaded archive: the plug-in entities below its root are
// looked up in the plug-ins manager, the missing ones offered to the application
// (notice 900) and, when it asks, installed (901, 902), failures told (903).

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <set>

#include "kiplugin.h"
#include "sn_archive_entity.h"
#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

constexpr KtNat32 kPlugInType = 24;

// A plug-in entity stand-in: its plug-in's name, version and supplier.
struct StandIn {
  // The name the entity reports for itself. restore() gives the same text to the plug-in
  // description, so the check sees one name by either way.
  std::string name;
  KtPlugIn plugin = nullptr;
};

// What a test sets up and what the callbacks record. The callbacks are plain functions without a
// fixture to reach, so they share this object through g_world.
struct World {
  std::vector<std::string> entities;  // the names of the root's plug-in entities
  KtInt32 answer = 0;                 // to notice 900
  KtStatus action_status = 0;
  // What the fake manager answers when asked for the state of an installed plug-in. The tests
  // expect no failure for 0x18, while 0x14 is told as the reason of a 903.
  KtNat32 installed_state = 0x18;
  int installs = 0, commits = 0;
  std::vector<KtNat32> messages;
  // A multiset, so a test compares names and flags without depending on the order of the list.
  std::multiset<KtNat32> flags;  // 10 + flag for "gone", 20 + flag for "there"
  struct Failed {
    std::string name, supplier;
    KtNat32 version, reason;
  };
  std::vector<Failed> failed;
  KtEntityClass *cls = nullptr;
};
// Set first in SetUp and cleared last in TearDown, since restore() and handle() use it without a
// null check.
World *g_world = nullptr;

KtStatus standin_get(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *s = static_cast<StandIn *>(data);
  // Bits 16 to 19 of the id are masked out before the comparison, so 0x1810001 is answered like
  // 0x1800001.
  switch (id & ~0xF0000u) {
    case 0x1800001u: *value = ki::data_ptr(s->plugin); return 0;
    case 0x1800002u: *value = ki::data_string(s->name.c_str()); return 0;
    case 0x1800003u: *value = ki::data_nat32(0x07070000u); return 0;
    case 0x1800005u: *value = ki::data_string("Acme"); return 0;
    default: return 2;
  }
}
KtStatus standin_action(_KtEntity *, void *, KtNat32 id, KtEntityWord *args) {
  if ((id & ~0xF0000u) != 0x1800001u || !args) return 2;
  // Counted before the status is returned, so a failing install counts too: the case with action
  // status 2 still expects one install.
  ++g_world->installs;
  *reinterpret_cast<void **>(args[0]) = g_world;  // the description the state is asked of
  return g_world->action_status;
}
// The entity owns its StandIn, which owns the plug-in description, so both go here, the
// description first.
KtStatus standin_destroy(_KtEntity *, void *data, KtNat32) {
  auto *s = static_cast<StandIn *>(data);
  if (s->plugin) KiPlugInDestroy(s->plugin);
  delete s;
  return 0;
}

// The stand-in persistence: the file's root is a directory of plug-in entities.
KtStatus restore(const char *, FILE *, KtNat32, _KtEntity **root) {
  *root = dir("stored");
  // The file's content is never read: the children come from the names in the world, which load()
  // must therefore set before it loads the archive.
  for (const std::string &name : g_world->entities) {
    auto *s = new StandIn{name, KiPlugInCreate()};
    _data n = ki::data_string(name.c_str()), v = ki::data_word(KI_TYPE_ENUM, 0x07070000u),
          sup = ki::data_string("Acme");
    KiPlugInSetArg(s->plugin, "KSD:name", nullptr, &n);
    KiPlugInSetArg(s->plugin, "KSD:version", nullptr, &v);
    KiPlugInSetArg(s->plugin, "KSD:supplier", nullptr, &sup);
    _KtEntity *e = ks_sn_entity_create(ks_sn_string_get_constant(name.c_str()), g_world->cls, s);
    EXPECT_EQ(ks_sn_entity_exchange(e, *root, nullptr, 0x30008), 0u);
  }
  return 0;
}
// The same name restore() gives the root, so the name peeked at and the root that is loaded agree.
char *peek(const char *) { return ks_sn_string_new("stored"); }

KtInt32 handle(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list args) {
  if (message < 900 || message > 903) return 0;  // the file search's own notices
  g_world->messages.push_back(message);
  // Arguments must be taken in the order and with the types they were passed: the entity list, one
  // flag for each entity, then their number.
  if (message == 900) {
    auto *list = static_cast<KtEntityRef *>(va_arg(args, void *));
    auto *flags = static_cast<const KtNat32 *>(va_arg(args, void *));
    const KtNat32 n = va_arg(args, KtNat32);
    g_world->flags.clear();
    KtNat32 i = 0;
    // List and flags run in parallel, and the walk ends with the shorter of them. A list with
    // fewer than n entries leaves i below n and fails the expectation after the loop.
    for (KtEntityRef *r = list; r && i < n; r = r->next, ++i)
      g_world->flags.insert(flags[i] + (name_of(r->entity) == "gone" ? 10 : 20));
    EXPECT_EQ(i, n);
    return g_world->answer;
  }
  if (message == 903) {
    World::Failed f;
    // Each argument is fetched in its own statement, which fixes the order of the va_arg calls.
    // The strings are copied, so the record stays valid after the handler returns.
    f.name = va_arg(args, const char *);
    f.version = va_arg(args, KtNat32);
    f.supplier = va_arg(args, const char *);
    f.reason = va_arg(args, KtNat32);
    g_world->failed.push_back(f);
  }
  return 0;
}

class ArchivePlugInCheck : public SnTest {
 protected:
  Folder folder;
  World world;
  kitest::FakeModule *manager = nullptr;
  void SetUp() override {
    g_world = &world;
    KiInstallModule(KiEntryPlugIn);
    manager = &kitest::make_fake(164, "kiplgman");
    // Only a plug-in named "there", asked for with a supplier, is found. Any other name, "gone"
    // among them, counts as missing.
    manager->callbacks[0xA40004u] = ki::as_func(+[](KtNat32, const char *supplier, KtNat32, const char *name,
                                                    KtNat32, void *, KtGenericReference *) -> KtNat32 {
      return supplier && name && std::string(name) == "there" ? 1 : 0;
    });
    manager->callbacks[0xA4000Eu] = ki::as_func(+[](void *) -> KtNat32 { return g_world->installed_state; });
    // The comma expression counts the commit and then returns 0 for success.
    manager->callbacks[0xA4001Bu] = ki::as_func(+[]() -> KtStatus { return ++g_world->commits, 0; });
    KiInstallModule(manager->entry());
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    world.cls = ks_sn_entity_class_create("plug-in stand-in", kPlugInType);
    ASSERT_NE(world.cls, nullptr);
    world.cls->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(standin_get);
    world.cls->callbacks[KI_ENTITY_CB_ACTION] = ki::as_func(standin_action);
    world.cls->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(standin_destroy);
    // Peeking and restoring are replaced, so loading an archive builds the tree from restore() and
    // not from the file's bytes.
    KtSnArchives &a = ks_sn_module()->archives;
    a.io.peek_name = peek;
    a.io.restore = restore;
    ks_sn_notify_set_handler(nullptr, handle);
  }
  void TearDown() override {
    drop();
    g_world = nullptr;
  }
  // Loads a new archive whose root holds plug-in entities of these names.
  void load(std::vector<std::string> names) {
    // The former archive goes first, so a test can load several times in a loop and each load runs
    // the check anew.
    drop();
    world.entities = std::move(names);
    const std::string file = folder.write("a.ksa", "root stored");
    archive = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(sn_archive_load(sn_archive_find_from_entity(archive), false), 0u);
  }
  void drop() {
    if (archive) {
      EXPECT_EQ(ks_sn_archive_destroy(archive), 0u);
    }
    archive = nullptr;
  }
  _KtEntity *archive = nullptr;
};

TEST_F(ArchivePlugInCheck, MissingPlugInsAreToldAndInstalledOnlyWhenAsked) {
  world.answer = KI_ANSWER_NO;
  load({"gone", "there"});
  EXPECT_EQ(world.messages, (std::vector<KtNat32>{900}));
  // 11 is flag 1 plus 10 for "gone"; 20 is flag 0 plus 20 for "there".
  EXPECT_EQ(world.flags, (std::multiset<KtNat32>{11, 20})) << "gone missing, there present";
  EXPECT_EQ(world.installs, 0);
  EXPECT_EQ(world.commits, 1);
}

TEST_F(ArchivePlugInCheck, AnInstallThatFailsOrDoesNotLoadIsTold) {
  // One row is one load. An install that succeeds with state 0x18 tells no failure; action status
  // 2 gives reason 4096; a successful action with state 0x14 gives that state as the reason. In
  // each row 902 comes last.
  struct Case {
    KtStatus action;
    KtNat32 state;
    std::vector<KtNat32> messages;
    KtNat32 reason;
  } cases[] = {
      {0, 0x18, {900, 901, 902}, 0},
      {2, 0, {900, 901, 903, 902}, 4096},
      {0, 0x14, {900, 901, 903, 902}, 0x14},
  };
  for (const Case &c : cases) {
    // The fixture's world lives through the whole loop, so the records of the previous row are
    // cleared before the next load.
    world.messages.clear();
    world.failed.clear();
    world.installs = 0;
    world.answer = KI_ANSWER_YES;
    world.action_status = c.action;
    world.installed_state = c.state;
    load({"gone", "there"});
    EXPECT_EQ(world.messages, c.messages) << c.reason;
    EXPECT_EQ(world.installs, 1) << "only the missing one";
    // Reason 0 marks the row without a failure; its message list already shows that no 903 came.
    if (c.reason) {
      ASSERT_EQ(world.failed.size(), 1u);
      EXPECT_EQ(world.failed[0].name, "gone");
      EXPECT_EQ(world.failed[0].version, 0x07070000u);
      EXPECT_EQ(world.failed[0].supplier, "Acme");
      EXPECT_EQ(world.failed[0].reason, c.reason);
    }
  }
}

TEST_F(ArchivePlugInCheck, AnArchiveWithoutPlugInEntitiesSaysNothing) {
  load({});
  EXPECT_TRUE(world.messages.empty());
  EXPECT_EQ(world.commits, 1) << "the manager is committed all the same";
}

}  // namespace
