// The manager's start across sessions: the first start scans and writes
// "config.kpm", later ones read it (or its backup); saving is skipped on request and
// a failed save leaves the old file; nothing outside the plug-ins folders is read,
// written or deleted, whatever the configuration says.
#include <unistd.h>

#include "ki_file.h"
#include "pn_test.h"

namespace {

using namespace pntest;

using ManagerStart = Folder;

TEST_F(ManagerStart, TheFirstStartScansAndWritesTheFileTheNextReadsIt) {
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    EXPECT_EQ(s.start(), 0u);
    EXPECT_EQ(policy().count(KI_PLUGINS_ASK_FIRST_START), 1);
    ASSERT_TRUE(fs::exists(config()));
    KtPlugInDesc d = s.find("wood");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KiPlugInDescGetState(d) & 0xFFCu, KI_PLUGIN_DESC_ENABLED | KI_PLUGIN_DESC_LOADED);
    EXPECT_EQ(KiPlugInDescGetState(d) & KI_PLUGIN_DESC_MARKER_MASK, 0u) << "a loaded plug-in has no markers";
    EXPECT_TRUE(d->committed);
    EXPECT_EQ(calls().initialise, 1);
  }
  policy().asked.clear();
  {
    Session s(plugins);
    EXPECT_EQ(s.start(), 0u);
    EXPECT_EQ(policy().count(KI_PLUGINS_ASK_FIRST_START), 0);
    EXPECT_EQ(policy().count(KI_PLUGINS_ASK_SCANNED), 0) << "the rescan finds nothing new";
    ASSERT_EQ(s.list()->descs.size(), 1u);
    EXPECT_TRUE(pn_loaded(s.find("wood")));
    EXPECT_EQ(calls().initialise, 2);
  }
}

TEST_F(ManagerStart, AnUnreadableFileIsReadFromItsBackup) {
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    ASSERT_EQ(s.start(), 0u);
  }
  fs::copy_file(config(), plugins / "config.kpm.bak");
  std::ofstream(config(), std::ios::trunc) << "not an archive";
  policy().asked.clear();
  Session s(plugins);
  _data no = ki::data_bool(0);
  KiControlSet(KI_CONTROL_PLUGINS_RESCAN, &no);  // the list can only come from a file
  EXPECT_EQ(KiPlugInsInitialise() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(policy().count(KI_PLUGINS_ASK_FIRST_START), 0);
  EXPECT_NE(s.find("wood"), nullptr);
}

// What the kernel's file opening was asked, as an application's hook sees it.
std::vector<std::pair<std::string, KtNat32>> g_opened;
FILE *record_open(const char *path, KtNat32 flags, void *) {
  g_opened.emplace_back(path ? path : "", flags);
  return path ? std::fopen(path, (flags & 0x3u) == KI_FILE_WRITE ? "wb" : "rb") : nullptr;
}

// The configuration, its new file and the files the sweep checks are opened through
// the kernel's file calls, so that an application's file hook sees them.
TEST_F(ManagerStart, TheConfigurationIsOpenedThroughTheKernelsFileCalls) {
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    ASSERT_EQ(s.start(), 0u);
  }
  g_opened.clear();
  {
    Session s(plugins);
    ASSERT_EQ(KsCallBackSet(KI_CB_FILE_OPEN, ki::as_func(record_open)), 0u);
    EXPECT_EQ(s.start(), 0u);
  }
  auto opened = [](const fs::path &path, KtNat32 mode) {
    for (const auto &[p, flags] : g_opened)
      if (p == path.string() && (flags & 0x3u) == mode) return true;
    return false;
  };
  EXPECT_TRUE(opened(config(), KI_FILE_READ)) << "the configuration read";
  EXPECT_TRUE(opened(plugins / "config.kpm.new", KI_FILE_WRITE)) << "and written";
  EXPECT_TRUE(opened(plugins / "a.ksp", KI_FILE_READ)) << "a listed plug-in's file looked for";
}

TEST_F(ManagerStart, WithDoNotSaveNothingIsWrittenAndTheListIsReady) {
  Session s(plugins);
  write_plugin(plugins / "a.ksp", "wood");
  _data yes = ki::data_bool(1);
  KiControlSet(KI_CONTROL_PLUGINS_NO_SAVE, &yes);
  EXPECT_EQ(s.start(), 0u);
  EXPECT_TRUE(ks_pn_shared()->list_ready);
  EXPECT_TRUE(pn_loaded(s.find("wood")));
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_FALSE(fs::exists(plugins / "config.kpm.new"));
}

TEST_F(ManagerStart, AFailedSaveKeepsTheOldFileAndLeavesNoBackup) {
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    ASSERT_EQ(s.start(), 0u);
  }
  const std::string before = contents(config());
  ASSERT_FALSE(before.empty());
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  fs::create_directory(plugins / "config.kpm.new");  // the new file cannot be made
  ASSERT_EQ(KiPlugInsTrustedSupplierAdd("Acme"), 0u);
  EXPECT_TRUE(KI_FAILED(KiPlugInsCommit()));
  EXPECT_EQ(contents(config()), before);
  EXPECT_FALSE(fs::exists(plugins / "config.kpm.bak"));
  // Once the new file can be written it replaces the old one whole.
  fs::remove(plugins / "config.kpm.new");
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  EXPECT_NE(contents(config()), before);
  EXPECT_FALSE(fs::exists(plugins / "config.kpm.new"));
}

// A first start that cannot record what it found leaves the list unready: rebuilds and
// commits then do nothing, and the next start is a first start again.
TEST_F(ManagerStart, AFirstStartThatCannotSaveLeavesTheListUnready) {
  Session s(plugins);
  write_plugin(plugins / "a.ksp", "wood");
  fs::create_directory(plugins / "config.kpm.new");
  EXPECT_EQ(KiPlugInsInitialise(), 0u);
  EXPECT_TRUE(s.capture->has(1346));
  EXPECT_FALSE(ks_pn_shared()->list_ready);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  EXPECT_EQ(KiPlugInsListRebuild(), 0u);
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(ManagerStart, ANewPlugInIsSavedEnabledAndReadBackEnabledNotLoaded) {
  policy().answers[KI_PLUGINS_ASK_FIRST_START] = {false, 0};
  policy().answers[KI_PLUGINS_ASK_SCANNED] = {true, KI_PLUGINS_INSTALL_NEW};
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    ASSERT_EQ(s.start(), 0u);
    KtPlugInDesc d = s.find("wood");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->state & 0xFFCu, KI_PLUGIN_DESC_NEW | KI_PLUGIN_DESC_NOT_LOADED);
    EXPECT_EQ(calls().initialise, 0);
  }
  Session s(plugins);
  _data no = ki::data_bool(0);
  KiControlSet(KI_CONTROL_PLUGINS_RESCAN, &no);
  ASSERT_EQ(KiPlugInsInitialise(), 0u);
  KtPlugInDesc d = s.find("wood");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->state & 0xFFFu, KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_ENABLED | KI_PLUGIN_DESC_NOT_LOADED);
}

TEST_F(ManagerStart, TheFolderControlRefusesNullAndKeepsTheFolder) {
  Session s(plugins);
  _data null = ki::data_string(nullptr), got = ki::data_none();
  EXPECT_EQ(KiControlSet(KI_CONTROL_PLUGINS_FOLDER, &null), 0x20000012u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGINS_FOLDER, &got), 0u);
  EXPECT_EQ(std::string(got.value.string), plugins.string());
  EXPECT_EQ(std::string(ks_pn_context()->config), (plugins / "config.kpm").string());
}

// The unset folder would have been "." (the current folder): nothing there is touched.
TEST_F(ManagerStart, WithoutAFolderNothingIsScannedOrWritten) {
  const fs::path was = fs::current_path();
  fs::current_path(plugins);
  {
    Session s(plugins, true, false);
    write_plugin(plugins / "a.ksp", "wood");
    EXPECT_EQ(KiPlugInsInitialise(), 0u);
    EXPECT_EQ(KiPlugInsLoad(), 0u);
    EXPECT_TRUE(s.list()->descs.empty());
    EXPECT_TRUE(KI_FAILED(KiPlugInsCommit())) << "the configuration has nowhere to go";
    EXPECT_FALSE(fs::exists(config()));
  }
  fs::current_path(was);
}

// A configuration elsewhere (here the current folder, where a search for the file
// would look) is not the plug-ins folder's.
TEST_F(ManagerStart, OnlyTheFoldersOwnConfigurationIsRead) {
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    ASSERT_EQ(s.start(), 0u);
  }
  fs::rename(config(), root / "config.kpm");
  fs::remove(plugins / "a.ksp");
  const fs::path was = fs::current_path();
  fs::current_path(root);
  policy().asked.clear();
  {
    Session s(plugins);
    EXPECT_EQ(s.start(), 0u);
    EXPECT_EQ(policy().count(KI_PLUGINS_ASK_FIRST_START), 1);
    EXPECT_TRUE(s.list()->descs.empty());
  }
  fs::current_path(was);
}

TEST_F(ManagerStart, NothingOutsideTheTwoFoldersIsReadMovedOrDeleted) {
  const fs::path outside = root / "outside.ksp", victim = root / "victim.txt";
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    write_plugin(outside, "stone");
    fs::create_symlink(outside, plugins / "link.ksp");
    ASSERT_EQ(s.start(), 0u);
    EXPECT_EQ(s.find("stone"), nullptr) << "a link out of the folder is not followed";
    // A configuration that names places outside: a removed plug-in "../outside.ksp",
    // a deletion of an outside file and a move of "../victim.txt".
    KtPlugInDesc d = s.find("wood");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(ks_pn_replace_string_with_string_copy(&d->file_name, "../outside.ksp"), 0u);
    d->state = (d->state & ~pn::kConditionMask) | KI_PLUGIN_DESC_REMOVED;
    s.list()->to_delete = ks_pn_string_list_create();
    s.list()->to_archive = ks_pn_string_list_create();
    std::ofstream(victim) << "keep";
    for (const fs::path &p : {victim, plugins / ".." / "victim.txt", fs::path("/tmp/x")})
      ks_pn_string_list_add(s.list()->to_delete, p.c_str(), false);
    ks_pn_string_list_add(s.list()->to_archive, "../victim.txt", false);
    ASSERT_EQ(KiPlugInsCommit(), 0u);
  }
  Session s(plugins);
  EXPECT_EQ(s.start(), 0u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(plugins / "archived" / "victim.txt"));
  EXPECT_GE(s.capture->numbered(1348).size(), 4u) << "each dropped entry is warned of";
  EXPECT_EQ(s.find("stone"), nullptr);
  EXPECT_NE(s.find("wood"), nullptr) << "the rescan lists the real file again";
}

}  // namespace
