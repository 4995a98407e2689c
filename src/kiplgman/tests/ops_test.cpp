// The manager's operations: installing from files and objects, removing, restoring,
// enabling and disabling, as the policy answers.
#include "pn_test.h"

namespace {

using namespace pntest;

using Operations = Folder;

// The list is a ring and the pointer names its last node, so the walk starts at list->next and
// stops after list itself. With nodes A, B, C and list at C it gives A, B, C; a null list gives an
// empty vector.
std::vector<KtPlugInDesc> descs_of(KtGenericReference list) {
  std::vector<KtPlugInDesc> out;
  for (KtGenericReference r = list ? list->next : nullptr; r; r = r == list ? nullptr : r->next)
    out.push_back(static_cast<KtPlugInDesc>(r->datum));
  return out;
}

// The manager started on an empty folder, then one plug-in installed from a file.
KtPlugInDesc install(Session &s, const fs::path &root, const char *name = "wood") {
  // The source lies beside the plug-ins folder, not in it, so a file found in the folder later was
  // put there by the manager.
  const fs::path source = root / (std::string(name) + "_source.ksp");
  write_plugin(source, name);
  KtGenericReference got = nullptr;
  EXPECT_EQ(KiPlugInsInstallFromFile(source.c_str(), KI_PLUGINS_FILE_BY_EXTENSION, &got), 0u);
  const std::vector<KtPlugInDesc> d = descs_of(got);
  // Only the reference list is released here; the descriptors taken from it stay in use by the
  // callers.
  KiPlugInDescReferenceDestroy(got, 0);
  EXPECT_EQ(d.size(), 1u);
  // If the install reported nothing, the descriptor is looked up by name, which may still give
  // null. The failed expectations above do not stop the calling test.
  return d.empty() ? s.find(name) : d[0];
}

TEST_F(Operations, InstallFromFileReadsArchivesByExtensionAndElseABundle) {
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  for (const char *ext : {".ksp", ".ksa"}) {
    const fs::path source = root / (std::string("source") + ext);
    // The extension without its dot names the plug-in, ksp or ksa, so the second install is not a
    // duplicate of the first.
    write_plugin(source, ext + 1);
    KtGenericReference got = nullptr;
    ASSERT_EQ(KiPlugInsInstallFromFile(source.c_str(), KI_PLUGINS_FILE_BY_EXTENSION, &got), 0u) << ext;
    ASSERT_EQ(descs_of(got).size(), 1u);
    KtPlugInDesc d = descs_of(got)[0];
    KiPlugInDescReferenceDestroy(got, 0);
    EXPECT_TRUE(pn_loaded(d)) << ext;
    // The name is built from the class handler's name, the supplier, the plug-in's name and its
    // version. The .ksa source therefore becomes wood_Acme_ksa_0x07070000.ksp: the installed file
    // ends in .ksp whichever archive it came from.
    EXPECT_EQ(std::string(KiPlugInDescGetFileName(d)), std::string("wood_Acme_") + (ext + 1) + "_0x07070000.ksp");
    EXPECT_TRUE(fs::exists(plugins / KiPlugInDescGetFileName(d)));
  }
  // Any other extension is a bundle: this archive is then no plug-in at all.
  fs::copy_file(root / "source.ksp", root / "source.txt");
  EXPECT_EQ(KiPlugInsInstallFromFile((root / "source.txt").c_str(), KI_PLUGINS_FILE_BY_EXTENSION, nullptr),
            0x20000100u);
  EXPECT_EQ(KiPlugInsInstallFromFile((root / "source.txt").c_str(), 4, nullptr), 0x20000012u);
  EXPECT_EQ(KiPlugInsInstallFromFile(nullptr, 0, nullptr), 0x20000012u);
  // The refused calls above added nothing, so the list still holds just the two archives'
  // plug-ins.
  EXPECT_EQ(s.list()->descs.size(), 2u);
}

TEST_F(Operations, ABundleIsCopiedIntoTheFolderAndLoaded) {
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  const fs::path bundle = root / "good.bundle";
  fs::copy_file(KIPLGMAN_TEST_BUNDLE, bundle);
  // A bundle is opened only if nobody but its owner can write to it, so the mode is set here and
  // not left to what the copy brought along.
  fs::permissions(bundle, fs::perms(0755));
  KtGenericReference got = nullptr;
  ASSERT_EQ(KiPlugInsInstallFromFile(bundle.c_str(), KI_PLUGINS_FILE_BY_EXTENSION, &got), 0u);
  ASSERT_EQ(descs_of(got).size(), 1u);
  KtPlugInDesc d = descs_of(got)[0];
  KiPlugInDescReferenceDestroy(got, 0);
  EXPECT_TRUE(pn_loaded(d));
  // Unlike an archive, a bundle keeps its source file name, here as the tail after the version.
  EXPECT_EQ(std::string(KiPlugInDescGetFileName(d)), "unknown_0x07070000_good.bundle");
  EXPECT_TRUE(fs::exists(plugins / KiPlugInDescGetFileName(d)));
}

// A bundle in use cannot move: archiving it unloads it and moves its file at the next
// start.
TEST_F(Operations, ABundleArchivedWhileLoadedMovesAtTheNextStart) {
  // The bundle is put straight into the folder, so the start finds it there and it keeps its plain
  // name, without the prefix an install gives.
  const fs::path bundle = plugins / "good.bundle";
  fs::copy_file(KIPLGMAN_TEST_BUNDLE, bundle);
  fs::permissions(bundle, fs::perms(0755));
  {
    Session s(plugins);
    ASSERT_EQ(s.start(), 0u);
    ASSERT_EQ(s.list()->descs.size(), 1u);
    KtPlugInDesc d = s.list()->descs[0];
    ASSERT_TRUE(pn_loaded(d));
    // The test bundle cannot be unloaded: that is told, and the plug-in archived all the same.
    EXPECT_EQ(KiPlugInsRemovePlugIn(d, 1), 0x20000000u);
    EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_ARCHIVE_PENDING);
    EXPECT_TRUE(fs::exists(bundle)) << "not moved while loaded";
  }
  // The pending state has to outlast the first session: this start finds it, moves the file and
  // lists the plug-in once, now as archived.
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(fs::exists(plugins / "archived" / "good.bundle"));
  ASSERT_EQ(s.list()->descs.size(), 1u);
  EXPECT_EQ(pn_condition(s.list()->descs[0]), KI_PLUGIN_DESC_ARCHIVED);
  EXPECT_FALSE(pn_loaded(s.list()->descs[0]));
}

TEST_F(Operations, TheSameArchiveTwiceListsItsPlugInsOnce) {
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  const fs::path source = root / "two.ksa";
  ASSERT_EQ(write_plugins(source, {data_plugin("wood"), data_plugin("stone")}), 0u);
  KtGenericReference got = nullptr;
  // A list that comes back keeps the order in which the plug-ins were written to the file.
  ASSERT_EQ(KiPlugInsInstallFromFile(source.c_str(), 0, &got), 0u);
  std::vector<std::string> names;
  for (KtPlugInDesc d : descs_of(got)) names.push_back(d->name);
  EXPECT_EQ(names, (std::vector<std::string>{"wood", "stone"}));
  KiPlugInDescReferenceDestroy(got, 0);
  // got still holds the address of the list destroyed above, so the null check shows that the call
  // clears it even when it adds nothing.
  EXPECT_EQ(KiPlugInsInstallFromFile(source.c_str(), 0, &got), 0x20000000u);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(s.list()->descs.size(), 2u);
}

TEST_F(Operations, RemovingArchivesOrDeletesAsThePolicyAnswers) {
  {
    Session s(plugins);
    ASSERT_EQ(s.start(), 0u);
    KtPlugInDesc d = install(s, root);
    const std::string file = KiPlugInDescGetFileName(d);
    // The second argument chooses between archiving (1) and deleting (0). An archived plug-in may
    // still be deleted, but neither step can be repeated.
    ASSERT_EQ(KiPlugInsRemovePlugIn(d, 1), 0u);
    EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_ARCHIVED);
    EXPECT_EQ(calls().unload, 1) << "a loaded plug-in is unloaded";
    EXPECT_TRUE(fs::exists(plugins / "archived" / file));
    EXPECT_FALSE(fs::exists(plugins / file));
    EXPECT_EQ(KiPlugInsRemovePlugIn(d, 1), 0x20000012u) << "archived already";
    ASSERT_EQ(KiPlugInsRemovePlugIn(d, 0), 0u);
    EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_REMOVED);
    EXPECT_EQ(KiPlugInsRemovePlugIn(d, 0), 0x20000012u) << "removed already";
    EXPECT_TRUE(fs::exists(plugins / "archived" / file)) << "deleted at the next start";
  }
  {
    // This start carries out the delete: the descriptor is gone from the list and the file from
    // the archive folder.
    Session s(plugins);
    ASSERT_EQ(s.start(), 0u);
    EXPECT_TRUE(s.list()->descs.empty());
    EXPECT_TRUE(fs::is_empty(plugins / "archived"));
    // A delete the policy answers with "archive" archives.
    KtPlugInDesc d = install(s, root, "stone");
    policy().answers[KI_PLUGINS_ASK_DELETE] = {true, KI_PLUGINS_REMOVE_ARCHIVE};
    ASSERT_EQ(KiPlugInsRemovePlugIn(d, 0), 0u);
    EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_ARCHIVED);
    // An answer of false refuses the request, which gives status 2, unlike the 0x20000012 of a
    // call that does not fit the plug-in's state.
    policy().answers[KI_PLUGINS_ASK_ARCHIVE] = {false, 0};
    KtPlugInDesc other = install(s, root, "glass");
    EXPECT_EQ(KiPlugInsRemovePlugIn(other, 1), 2u) << "refused";
    EXPECT_EQ(KiPlugInsRemovePlugIn(nullptr, 1), 0x20000012u);
  }
}

TEST_F(Operations, RestoringReturnsTheFileAndLoadsAsAnswered) {
  struct Case {
    KtNat32 answer, condition;
    bool loaded_again;
  } cases[] = {{0, KI_PLUGIN_DESC_ENABLED, true},
               {KI_PLUGINS_RESTORE_NEW, KI_PLUGIN_DESC_NEW, false},
               {KI_PLUGINS_RESTORE_ENABLED_NOT_LOADED, KI_PLUGIN_DESC_ENABLED, false}};
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  for (const Case &c : cases) {
    // Plug-ins of earlier rounds stay listed, so each round needs a name of its own, such as wood0
    // for answer 0.
    const std::string name = "wood" + std::to_string(c.answer);
    KtPlugInDesc d = install(s, root, name.c_str());
    EXPECT_EQ(KiPlugInsRestorePlugIn(d, 1), 0x20000012u) << "not archived";
    ASSERT_EQ(KiPlugInsRemovePlugIn(d, 1), 0u);
    policy().answers[KI_PLUGINS_ASK_RESTORE] = {true, c.answer};
    // Installing has already initialised the plug-in once, so only the calls made from here on
    // tell whether restoring loaded it again.
    const int before = calls().initialise;
    ASSERT_EQ(KiPlugInsRestorePlugIn(d, 1), 0u) << c.answer;
    EXPECT_EQ(pn_condition(d), c.condition) << c.answer;
    EXPECT_EQ(calls().initialise - before, c.loaded_again ? 1 : 0) << c.answer;
    EXPECT_TRUE(fs::exists(plugins / KiPlugInDescGetFileName(d)));
  }
}

TEST_F(Operations, EnablingLoadsUnlessAnsweredNotNow) {
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  for (KtNat32 answer : {0u, KI_PLUGINS_ENABLE_NOT_NOW}) {
    // Installing as new leaves the plug-in listed but not loaded, so any loading seen later comes
    // from enabling it.
    policy().answers[KI_PLUGINS_ASK_INSTALL_FILE] = {true, KI_PLUGINS_INSTALL_NEW};
    KtPlugInDesc d = install(s, root, answer ? "stone" : "wood");
    ASSERT_EQ(pn_condition(d), KI_PLUGIN_DESC_NEW);
    ASSERT_FALSE(pn_loaded(d));
    EXPECT_EQ(KiPlugInsDisablePlugIn(d), 0x20000012u) << "only an enabled one";
    ASSERT_EQ(KiPlugInsEnablePlugIn(d, 0), 0u);
    ASSERT_EQ(KiPlugInsDisablePlugIn(d), 0u);
    EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_DISABLED);
    // The answer is set after the first enable and disable, so it decides the enable that follows.
    // Being enabled and being loaded are separate: not-now gives an enabled plug-in that is not
    // loaded.
    policy().answers[KI_PLUGINS_ASK_ENABLE] = {true, answer};
    ASSERT_EQ(KiPlugInsEnablePlugIn(d, 1), 0u);
    EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_ENABLED);
    EXPECT_EQ(pn_loaded(d), answer == 0) << answer;
    EXPECT_EQ(KiPlugInsEnablePlugIn(d, 1), 0x20000012u) << "enabled already";
  }
  // The first round left wood enabled, so the disable gets as far as the policy and its refusal
  // gives 2; a plug-in that was not enabled would give 0x20000012.
  policy().answers[KI_PLUGINS_ASK_DISABLE] = {false, 0};
  EXPECT_EQ(KiPlugInsDisablePlugIn(s.find("wood")), 2u);
}

TEST_F(Operations, InstallingAnObjectTakesOnlyNewDataPlugIns) {
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  KtPlugIn p = data_plugin("wood");
  KtPlugInDesc d = nullptr;
  ASSERT_EQ(KiPlugInsInstallPlugIn(p, &d), 0u);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KiPlugInsFindPlugInDesc(p), d);
  EXPECT_TRUE(fs::exists(plugins / "wood_Acme_wood_0x07070000.ksp"));
  EXPECT_EQ(KiPlugInsInstallPlugIn(p, &d), 0x20000012u) << "listed already";
  // The manager has a hold of its own on the listed plug-in, so the caller drops the one it got
  // from creating it.
  EXPECT_EQ(KiPlugInDestroy(p), 0u) << "the caller's hold";
  KtPlugIn native = KiPlugInCreate();
  _data kind = ki::data_word(KI_TYPE_ENUM, KI_PLUGIN_KIND_NATIVE);
  KiPlugInSetArg(native, "KSD:type", nullptr, &kind);
  EXPECT_EQ(KiPlugInsInstallPlugIn(native, &d), 0x20000102u);
  KiPlugInDestroy(native);
}

TEST_F(Operations, APlugInListedOnlyAtVersionZeroIsNew) {
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  // The odd starting value shows that the later call really writes the version: it must turn into
  // 0.
  KtNat32 version = 0xDEAD;
  EXPECT_EQ(KiPlugInsIsNewPlugIn("Acme", "wood", &version), 1);
  KtPlugInDesc d = nullptr;
  ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin("wood", "Acme", 0), nullptr), 0u);
  // The descriptor is built and added directly, without an install, so no file is written for it.
  ASSERT_EQ(ks_pn_plugins_list_add(s.list(), d), 0u);
  EXPECT_EQ(KiPlugInsIsNewPlugIn("Acme", "wood", &version), 1);
  EXPECT_EQ(version, 0u);
  // Raising the version in place is the only change between the two calls, so it alone turns the
  // answer from new to not new.
  d->version = kV2;
  EXPECT_EQ(KiPlugInsIsNewPlugIn("Acme", "wood", &version), 0);
  EXPECT_EQ(version, kV2);
  // A null supplier matches nothing listed and so counts as new, and the version pointer may be
  // null.
  EXPECT_EQ(KiPlugInsIsNewPlugIn(nullptr, "wood", nullptr), 1);
}

}  // namespace
