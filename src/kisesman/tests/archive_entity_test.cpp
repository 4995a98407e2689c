// Archive entities: shared records, deleting the file with the last holder, loads
// that fail once, renames, saves that replace the file only when complete.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sn_archive_entity.h"
#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;


// A stand-in persistence: a file holds "root <name>"; the root is a directory.
int g_restores = 0;
bool g_fail_write = false;

char *peek(const char *file) {
  const std::string text = file_content(file);
  return text.rfind("root ", 0) == 0 ? ks_sn_string_new(text.substr(5).c_str()) : nullptr;
}

// Set: the read looks its own archive up, as a path naming the archive does.
const char *g_lookup_while_reading = nullptr;
std::vector<_KtEntity *> g_found_while_reading;

KtStatus restore(const char *, FILE *file, KtNat32, _KtEntity **root) {
  ++g_restores;
  if (g_lookup_while_reading && g_restores < 8) g_found_while_reading.push_back(ks_sn_archive_lookup(g_lookup_while_reading));
  char text[256] = {};
  if (!std::fgets(text, sizeof text, file) || std::strncmp(text, "root ", 5) != 0) return 2;
  *root = dir(text + 5);
  return *root ? 0 : 2;
}

KtStatus write(_KtEntity *root, FILE *file, KtNat32) {
  if (g_fail_write) {
    std::fputs("partial", file);
    return 2;
  }
  std::fprintf(file, "root %s", name_of(root).c_str());
  return 0;
}

class ArchiveEntityTest : public SnTest {
 protected:
  Folder folder;
  void SetUp() override {
    g_restores = 0;
    g_fail_write = false;
    g_lookup_while_reading = nullptr;
    g_found_while_reading.clear();
    KtSnArchives &a = ks_sn_module()->archives;
    a.io.peek_name = peek;
    a.io.restore = restore;
    a.io.write = write;
  }
  KtArchive *record(_KtEntity *e) { return sn_archive_find_from_entity(e); }
};

TEST_F(ArchiveEntityTest, OneRecordPerFileAndTheLastHolderTakesTheFile) {
  const std::string file = folder.write("a.ksa", "root stored");
  _KtEntity *first = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  _KtEntity *second = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(record(first), record(second));
  EXPECT_EQ(record(first)->use_count, 2u);
  EXPECT_EQ(name_of(first), "stored");
  EXPECT_EQ(ks_sn_archive_destroy(first), 0u);
  EXPECT_TRUE(file_exists(file));
  EXPECT_EQ(record(second)->use_count, 1u);
  EXPECT_EQ(ks_sn_archive_destroy(second), 0u);
  EXPECT_FALSE(file_exists(file));
  EXPECT_EQ(ks_sn_module()->archives.first, nullptr);
  // A file that names no archive makes none.
  const std::string other = folder.write("b.ksa", "nothing");
  EXPECT_EQ(ks_sn_archive_create(nullptr, other.c_str(), nullptr), nullptr);
}

TEST_F(ArchiveEntityTest, AFailedLoadIsNotTriedAgain) {
  const std::string file = folder.write("gone.ksa", "root gone");
  _KtEntity *e = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  std::remove(file.c_str());
  EXPECT_EQ(sn_entity_follow(nullptr, e, 0, nullptr), nullptr);
  EXPECT_TRUE(record(e)->flags & kSnArchiveLoadFailed);
  folder.write("gone.ksa", "root back");
  EXPECT_EQ(sn_entity_follow(nullptr, e, 0, nullptr), nullptr);  // no second look at the disk
  EXPECT_EQ(g_restores, 0);
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ArchiveEntityTest, RenamesKeepTheFirstNameUntilTheNextSave) {
  const std::string file = folder.write("r.ksa", "root first");
  _KtEntity *e = ks_sn_archive_create(ks_sn_string_get_constant("first"), file.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(sn_entity_follow(nullptr, e, 0, nullptr), nullptr);
  EXPECT_EQ(g_restores, 1);
  _data v = ki::data_string(ks_sn_string_get_constant("second"));
  ASSERT_EQ(ks_sn_entity_set_variable(e, 0x508001u | KI_ENTITY_VAR_WRITEABLE, &v), 0u);
  KtArchive *r = record(e);
  EXPECT_STREQ(r->name, "second");
  ASSERT_NE(r->orig_name, nullptr);
  EXPECT_EQ(std::string(r->orig_name), file);  // a record made from a file is named by it
  EXPECT_EQ(sn_archive_lookup(ks_sn_string_get_constant("second")), r);
  EXPECT_EQ(sn_archive_lookup(file.c_str()), r);
  // Saving an unmodified archive opens nothing; a modified one is written and the
  // first name is forgotten.
  std::remove(file.c_str());
  EXPECT_EQ(ks_sn_archive_save(e, nullptr), 0u);
  EXPECT_FALSE(file_exists(file));
  folder.write("r.ksa", "root first");
  r->flags |= kSnArchiveModified;
  ASSERT_EQ(ks_sn_archive_save(e, nullptr), 0u);
  EXPECT_EQ(file_content(file), "root first");
  EXPECT_EQ(r->orig_name, nullptr);
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ArchiveEntityTest, AFailedSaveLeavesTheFileAsItWas) {
  const std::string file = folder.write("s.ksa", "root kept");
  _KtEntity *e = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  ASSERT_NE(sn_entity_follow(nullptr, e, 0, nullptr), nullptr);
  KtArchive *r = record(e);
  r->flags |= kSnArchiveModified;
  g_fail_write = true;
  Recorder recorder;
  EXPECT_TRUE(KI_FAILED(ks_sn_archive_save(e, nullptr)));
  EXPECT_EQ(file_content(file), "root kept");
  EXPECT_EQ(recorder.numbered(119).size(), 1u);
  EXPECT_TRUE(r->flags & kSnArchiveModified);
  g_fail_write = false;
  // Read-only: the user is asked (message 120); anything but yes stops the save.
  r->flags |= kSnArchiveReadOnly;
  recorder.answer = KI_ANSWER_NO;
  EXPECT_EQ(ks_sn_archive_save(e, nullptr), 0x20000012u);
  EXPECT_EQ(recorder.numbered(120).size(), 1u);
  recorder.answer = KI_ANSWER_YES;
  EXPECT_EQ(ks_sn_archive_save(e, nullptr), 0u);
  EXPECT_EQ(file_content(file), "root kept");
  ks_sn_entity_destroy(e, 1);
}

// The kernel's open refusing every open for update, as for a file the user may only read.
FILE *read_only_open(const char *path, KtNat32 mode, void *context) {
  return (mode & KI_FILE_UPDATE) ? nullptr : ks_ss_file_open(path, mode, context);
}

TEST_F(ArchiveEntityTest, AFileThatOpensOnlyForReadingMakesTheArchiveReadOnly) {
  const std::string file = folder.write("ro.ksa", "root locked");
  _KtEntity *e = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  KtSnFiles &files = ks_sn_module()->files;
  const KtFunc kept = files.saved_open;
  files.saved_open = ki::as_func(read_only_open);
  EXPECT_NE(sn_entity_follow(nullptr, e, 0, nullptr), nullptr);
  files.saved_open = kept;
  KtArchive *r = record(e);
  EXPECT_TRUE(r->flags & kSnArchiveReadOnly);
  EXPECT_EQ(ks_sn_archive_root_get_flags(r->root) & kSnArchiveReadOnly, kSnArchiveReadOnly);
  // Saving asks (message 120, with name and file) and stops unless the answer is yes.
  r->flags |= kSnArchiveModified;
  for (KtInt32 answer : {KtInt32{KI_ANSWER_NO}, KtInt32{KI_ANSWER_STOP}, KtInt32{0}}) {
    Recorder recorder(answer);
    EXPECT_EQ(ks_sn_archive_save(e, nullptr), 0x20000012u) << answer;
    const auto asked = recorder.numbered(120);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, static_cast<KtNat32>(KI_NOTIFY_YES_NO));
    EXPECT_EQ(file_content(file), "root locked");
  }
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ArchiveEntityTest, NewRecordsAndTheDebugPrintAreReported) {
  Recorder recorder;
  const std::string file = folder.write("d.ksa", "root shown");
  _KtEntity *from_file = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  _KtEntity *in_memory = ks_sn_archive_create(nullptr, nullptr, dir("held"));
  ASSERT_NE(from_file, nullptr);
  ASSERT_NE(in_memory, nullptr);
  auto texts = [&] {
    std::vector<std::string> out;
    for (const Note &n : recorder.notes)
      if (n.kind == static_cast<KtNat32>(KI_NOTIFY_DEBUG)) out.push_back(n.text);
    recorder.notes.clear();
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"Created archive: \"" + file + "\" in file \"" + file + "\"\n",
                                               "Created archive: \"held\" in file \"Unknown\"\n"}));
  KtArchive *r = record(in_memory);
  char entity[64];
  std::snprintf(entity, sizeof entity, "Entity:    0x%p\n", static_cast<void *>(r->root));
  char flags[32];
  std::snprintf(flags, sizeof flags, "Flags:     0x%x\n", r->flags);
  ASSERT_EQ(ks_sn_entity_debug(in_memory, nullptr, 0x2000000u), 0u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Name:      held\n", "Orig-Name: \n", "Filename:  \n", entity,
                                               "Ref-Count: 1\n", flags}));
  ASSERT_EQ(ks_sn_entity_debug(from_file, nullptr, 0x1000000u), 0u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"-> " + file + "\n"}));
  // A value of the wrong type is refused with its text.
  _data number = ki::data_bits(3);
  EXPECT_EQ(ks_sn_entity_set_variable(from_file, 0x508002u | KI_ENTITY_VAR_WRITEABLE, &number), 0x20000012u);
  char bad[96];
  std::snprintf(bad, sizeof bad, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                static_cast<unsigned>(number.type), static_cast<unsigned>(KI_TYPE_STRING), 0x508002u | KI_ENTITY_VAR_WRITEABLE);
  EXPECT_EQ(texts(), (std::vector<std::string>{bad}));
  ks_sn_entity_destroy(in_memory, 1);
  ks_sn_entity_destroy(from_file, 1);
}

TEST_F(ArchiveEntityTest, LookupsLoadTheRootOrSayTheyFailed) {
  const std::string file = folder.write("l.ksa", "root looked");
  _KtEntity *e = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  Recorder recorder;
  _KtEntity *root = ks_sn_archive_lookup(file.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(name_of(root), "looked");
  EXPECT_TRUE(ks_sn_entity_is_archive_root(root));
  EXPECT_EQ(ks_sn_archive_root_get_flags(root), 0u);
  EXPECT_EQ(ks_sn_archive_lookup(file.c_str()), root);  // loaded once
  EXPECT_EQ(g_restores, 1);
  EXPECT_EQ(ks_sn_archive_lookup("nowhere"), nullptr);
  ASSERT_FALSE(recorder.notes.empty());
  EXPECT_EQ(recorder.notes.back().text, "Archive lookup failed for \"nowhere\"\n");
  // Only an archive's root is marked modified through it.
  EXPECT_EQ(ks_sn_entity_set_archive_modified(root), 0u);
  EXPECT_EQ(ks_sn_archive_root_get_flags(root), kSnArchiveModified);
  EXPECT_EQ(ks_sn_entity_set_archive_modified(e), 0x20000012u);
  ks_sn_entity_destroy(e, 1);
}

// An archive whose entities look it up while it is being read finds no root yet,
// and is not read again meanwhile; once read it is found.
TEST_F(ArchiveEntityTest, AnArchiveLookedUpWhileItIsReadIsNotReadAgain) {
  const std::string file = folder.write("self.ksa", "root self");
  _KtEntity *e = ks_sn_archive_create(nullptr, file.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  g_lookup_while_reading = file.c_str();
  Recorder recorder;
  _KtEntity *root = ks_sn_archive_lookup(file.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(g_restores, 1);
  EXPECT_EQ(g_found_while_reading, (std::vector<_KtEntity *>{nullptr}));
  EXPECT_EQ(name_of(root), "self");
  EXPECT_EQ(ks_sn_archive_lookup(file.c_str()), root);
  g_lookup_while_reading = nullptr;
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ArchiveEntityTest, TheVariablesReadNewCopiesAndTheFlagsKeepTheInnerBits) {
  _KtEntity *e = ks_sn_archive_create(nullptr, nullptr, dir("vars"));
  ASSERT_NE(e, nullptr);
  KtArchive *r = record(e);
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(e, 0x508001u, &v), 0u);
  ASSERT_EQ(v.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(v.value.string, "vars");
  EXPECT_NE(v.value.string, r->name);  // a copy of its own
  ks_sn_string_deallocate(v.value.string);
  ASSERT_EQ(ks_sn_entity_get_variable(e, 0x508002u, &v), 0u);
  EXPECT_EQ(v.value.string, nullptr);  // no file yet
  // Asked whether it has a variable, the class answers for its own three only, so
  // that the generic variables of the entity (its child mask among them) are answered
  // as for any entity.
  auto get = sn_slot<KtEntityVarFunc>(e->item->entity_class, KI_ENTITY_CB_GET_VAR);
  auto set = sn_slot<KtEntityVarFunc>(e->item->entity_class, KI_ENTITY_CB_SET_VAR);
  ASSERT_TRUE(get && set);
  for (KtNat32 id : {0x508001u, 0x508002u, 0x50C003u}) {
    EXPECT_EQ(get(e, r, id | KI_ENTITY_VAR_QUERY, nullptr), 0u) << std::hex << id;
    EXPECT_EQ(set(e, r, id | KI_ENTITY_VAR_QUERY, nullptr), 0u) << std::hex << id;
  }
  for (KtNat32 id : {0x508004u, KtNat32{KI_ENTITY_VAR_CHILD_MASK}, 0x8048u}) {
    EXPECT_EQ(get(e, r, id | KI_ENTITY_VAR_QUERY, nullptr), 2u) << std::hex << id;
    EXPECT_EQ(set(e, r, id | KI_ENTITY_VAR_QUERY, nullptr), 2u) << std::hex << id;
  }
  _data mask = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_CHILD_MASK | KI_ENTITY_VAR_NO_FOLLOW, &mask), 0u);
  // The public flags are replaced; the inner ones stay.
  const KtNat32 inner = r->flags & 0xFF000000u;
  _data flags = ki::data_bits(0x31);
  ASSERT_EQ(ks_sn_entity_set_variable(e, 0x50C003u | KI_ENTITY_VAR_WRITEABLE, &flags), 0u);
  EXPECT_EQ(r->flags, inner | 0x31u);
  ASSERT_EQ(ks_sn_entity_get_variable(e, 0x50C003u, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x31u);
  EXPECT_EQ(ks_sn_archive_root_get_flags(r->root), 0x31u);
  // An empty new file is refused; so is deleting by a caller without write access.
  _data empty = ki::data_string(ks_sn_string_get_constant(""));
  EXPECT_EQ(ks_sn_entity_set_variable(e, 0x508002u | KI_ENTITY_VAR_WRITEABLE, &empty), 0x20000012u);
  auto action = sn_slot<KtEntityActionFunc>(e->item->entity_class, KI_ENTITY_CB_ACTION);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action(e, r, 0x508001u | 0x20000u, nullptr), 2u);
  EXPECT_EQ(action(e, r, 0x508001u | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  EXPECT_EQ(action(e, r, 0x508009u, nullptr), 2u);
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ArchiveEntityTest, ArchivesOfRootsInMemory) {
  _KtEntity *root = dir("held");
  _KtEntity *e = ks_sn_archive_create(nullptr, nullptr, root);
  ASSERT_NE(e, nullptr);
  KtArchive *r = record(e);
  EXPECT_EQ(r->flags, kSnArchiveNewFile | kSnArchiveInMemory | kSnArchiveModified);
  EXPECT_TRUE(ks_sn_entity_is_archive_root(root));
  _KtEntity *again = ks_sn_archive_create(nullptr, nullptr, root);
  EXPECT_EQ(record(again), r);
  EXPECT_EQ(r->use_count, 2u);
  EXPECT_EQ(ks_sn_archive_create(nullptr, nullptr, nullptr), nullptr);
  // Without a file the record takes its root's name, whatever the entity is called; a
  // second root of a listed archive's name makes none.
  _KtEntity *named = ks_sn_archive_create(ks_sn_string_get_constant("given"), nullptr, dir("own"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(name_of(named), "given");
  _data own = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(named, 0x508001u, &own), 0u);
  EXPECT_STREQ(own.value.string, "own");
  ks_sn_string_deallocate(own.value.string);
  EXPECT_EQ(sn_archive_lookup(ks_sn_string_get_constant("own")), record(named));
  EXPECT_EQ(sn_archive_lookup(ks_sn_string_get_constant("given")), nullptr);
  _KtEntity *namesake = dir("own");
  EXPECT_EQ(ks_sn_archive_create(ks_sn_string_get_constant("other"), nullptr, namesake), nullptr);
  ks_sn_entity_destroy(namesake, 1);
  ks_sn_entity_destroy(named, 1);
  // A new file: set, then written on save even though it did not exist.
  const std::string file = folder.path + "/new.ksa";
  _data v = ki::data_string(file.c_str());
  ASSERT_EQ(ks_sn_entity_set_variable(e, 0x508002u | KI_ENTITY_VAR_WRITEABLE, &v), 0u);
  ASSERT_EQ(ks_sn_archive_save(e, nullptr), 0u);
  EXPECT_EQ(file_content(file), "root held");
  ks_sn_entity_destroy(again, 1);
  ks_sn_entity_destroy(e, 1);
}

// An archive that cannot be made releases what it made for itself and nothing else:
// the root it was given stays the caller's, alive, and no record is left listed.
TEST_F(ArchiveEntityTest, AnArchiveThatCannotBeMadeLeavesItsRootToTheCaller) {
  _KtEntity *root = dir("kept");
  for (ki::fault::Site site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    int refused = 0;
    for (std::uint64_t nth = 1; nth < 256; ++nth) {
      _KtEntity *e = nullptr;
      bool injected = false;
      {
        ki::fault::Scope one(site, nth);
        e = ks_sn_archive_create(ks_sn_string_get_constant("held"), nullptr, root);
        injected = ki::fault::injected(site) > 0;
      }
      if (e) {
        EXPECT_EQ(record(e)->root, root) << nth;
        record(e)->root = nullptr;  // the root stays for the next round
        ks_sn_entity_destroy(e, 1);
      } else {
        ++refused;
        ASSERT_FALSE(sn_destroyed(root)) << static_cast<int>(site) << " " << nth;
      }
      EXPECT_EQ(ks_sn_module()->archives.first, nullptr) << nth;
      if (!injected) break;  // every allocation of a create has been refused once
    }
    EXPECT_GT(refused, 0) << static_cast<int>(site);
  }
  ks_sn_entity_destroy(root, 1);
}

}  // namespace
