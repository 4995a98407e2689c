// The plug-ins list: scans that meet plug-ins already listed, the load pass choosing
// between versions of one plug-in, the newest-version search, and plug-ins that were
// loaded but never committed.
#include "pn_test.h"

namespace {

using namespace pntest;

using PlugInsList = Folder;

std::vector<std::string> listed(Session &s) {
  std::vector<std::string> out;
  for (KtPlugInDesc d : s.list()->descs) out.push_back(std::string(d->name) + "@" + d->file_name);
  return out;
}

TEST_F(PlugInsList, AListedPlugInAddsNothingAndAFileTakenOverDropsItsOldDescriptor) {
  Session s(plugins);
  write_plugin(plugins / "a.ksp", "wood");
  ASSERT_EQ(s.start(), 0u);
  // The copy holds the same plug-in, so the rebuild must not list it twice.
  fs::copy_file(plugins / "a.ksp", plugins / "b.ksp");
  ASSERT_EQ(KiPlugInsListRebuild(), 0u);
  EXPECT_EQ(listed(s), (std::vector<std::string>{"wood@a.ksp"}));
  // Now a.ksp holds "stone", so the "wood" descriptor tied to that file goes. The same rebuild
  // then takes "wood" from b.ksp, which it had passed over before.
  write_plugin(plugins / "a.ksp", "stone");
  ASSERT_EQ(KiPlugInsListRebuild(), 0u);
  EXPECT_EQ(listed(s), (std::vector<std::string>{"stone@a.ksp", "wood@b.ksp"}));
}

TEST_F(PlugInsList, TheLoadPassChoosesOneVersion) {
  // With both versions allowed the newer is loaded and the older marked. In the second row version
  // 1 is loaded instead and version 2 is marked as newer; in the third, version 1 keeps the marker
  // of its own answer rather than the one for being older.
  struct Case {
    KtNat32 answer_v1, answer_v2;  // policy answers to "load?"
    KtNat32 marker_v1, marker_v2;  // 0: loaded
  } cases[] = {
      {KI_PLUGINS_LOAD_YES, KI_PLUGINS_LOAD_YES, KI_PLUGIN_DESC_OLDER_THAN_LOADED, 0},
      {9, KI_PLUGINS_LOAD_YES, 0, KI_PLUGIN_DESC_NEWER_THAN_LOADED},
      {KI_PLUGINS_LOAD_NOT_THIS_SESSION, KI_PLUGINS_LOAD_YES, KI_PLUGIN_DESC_NOT_THIS_SESSION, 0},
  };
  for (const Case &c : cases) {
    // The folder also holds the configuration, so it is emptied to make each case a first start.
    fs::remove_all(plugins);
    fs::create_directories(plugins);
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood", "Acme", kV1);
    write_plugin(plugins / "b.ksp", "wood", "Acme", kV2);
    // Set anew for each case because it refers to that case's c.
    policy().decide = [&](KtNat32 kind, KtPlugInDesc d, _data *answer) {
      if (kind == KI_PLUGINS_ASK_LOAD) answer->value.nat32 = d->version == kV1 ? c.answer_v1 : c.answer_v2;
      return true;
    };
    ASSERT_EQ(s.start(), 0u);
    ASSERT_EQ(s.list()->descs.size(), 2u);
    for (KtPlugInDesc d : s.list()->descs) {
      const KtNat32 marker = d->version == kV1 ? c.marker_v1 : c.marker_v2;
      EXPECT_EQ(pn_loaded(d), marker == 0) << std::hex << d->version << " " << c.answer_v1;
      EXPECT_EQ(d->state & KI_PLUGIN_DESC_MARKER_MASK, marker) << std::hex << d->version << " " << c.answer_v1;
    }
    // Two versions are listed but only one may have been initialised. The counter is shared by the
    // cases and is cleared after each.
    EXPECT_EQ(calls().initialise, 1);
    calls() = Calls{};
  }
}

TEST_F(PlugInsList, TheNewestSearchKeepsTheEarlierOfEqualVersions) {
  Session s(plugins);
  ASSERT_EQ(ks_pn_plugins_list_create_if_necessary(&ks_pn_shared()->list), 0u);
  std::vector<KtPlugInDesc> made;
  // Gives made[0] and made[1] as equal versions of "wood", made[2] as a newer one, and made[3] as
  // "stone" with version 0.
  for (KtNat32 v : {kV1, kV1, kV2 - 1, 0u}) {
    KtPlugInDesc d = nullptr;
    ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin(v ? "wood" : "stone", "Acme", v), nullptr), 0u);
    d->state = d->last_session_state = 0x2016u;
    ASSERT_EQ(ks_pn_plugins_list_add(s.list(), d), 0u);
    made.push_back(d);
  }
  auto newest = [](const char *name) {
    KtGenericReference found = nullptr;
    const KtNat32 n =
        KiPlugInsFind(0xFFFFFFFFu, nullptr, KI_PLUGINS_ANY_CLASS, name, KI_PLUGINS_NEWEST_VERSION, nullptr, &found);
    std::vector<KtPlugInDesc> out;
    // The result is a ring whose pointer names the last node, so the walk begins at found->next
    // and stops after found itself. An empty result is null.
    for (KtGenericReference r = found ? found->next : nullptr; r; r = r == found ? nullptr : r->next)
      out.push_back(static_cast<KtPlugInDesc>(r->datum));
    KiPlugInDescReferenceDestroy(found, 0);
    EXPECT_EQ(n, out.size());
    return out;
  };
  EXPECT_EQ(newest("wood"), (std::vector<KtPlugInDesc>{made[2]}));
  // Lowering the newest makes all three "wood" versions equal, and the one added first must win.
  made[2]->version = kV1;
  EXPECT_EQ(newest("wood"), (std::vector<KtPlugInDesc>{made[0]}));
  EXPECT_EQ(newest(nullptr).size(), 2u) << "one of each plug-in";
  // A found list destroyed with its descriptors leaves those the manager lists.
  KtGenericReference found = nullptr;
  // Version 0 asks for no particular version, so all four descriptors are found, not one for each
  // plug-in.
  ASSERT_EQ(KiPlugInsFind(0xFFFFFFFFu, nullptr, KI_PLUGINS_ANY_CLASS, nullptr, 0, nullptr, &found), 4u);
  EXPECT_EQ(KiPlugInDescReferenceDestroy(found, 1), 0u);
  EXPECT_EQ(s.list()->descs.size(), 4u);
  EXPECT_EQ(std::string(made[3]->name), "stone");
  // The state mask: markers, condition and load status must all match.
  EXPECT_EQ(KiPlugInsFind(KI_PLUGIN_DESC_DISABLED, nullptr, KI_PLUGINS_ANY_CLASS, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(KiPlugInsFind(KI_PLUGIN_DESC_WAS_NEW, nullptr, KI_PLUGINS_ANY_CLASS, nullptr, 0, nullptr, nullptr), 0u);
  // Both bits of the mask must hold, and with the supplier and name given only made[3] is left.
  EXPECT_EQ(KiPlugInsFind(KI_PLUGIN_DESC_WAS_ENABLED | KI_PLUGIN_DESC_NOT_LOADED, "Acme", KI_PLUGINS_ANY_CLASS,
                          "stone", 0, nullptr, nullptr),
            1u);
}

TEST_F(PlugInsList, APlugInLoadedButNeverCommittedIsSuspectedAtTheNextStart) {
  {
    Session s(plugins);
    write_plugin(plugins / "a.ksp", "wood");
    // The two steps are called singly instead of through s.start(), so that the load happens and
    // the commit does not.
    ASSERT_EQ(KiPlugInsInitialise(), 0u);
    ASSERT_EQ(KiPlugInsLoad(), 0u);  // and the session ends without a commit
    EXPECT_EQ(calls().initialise, 1);
  }
  Session s(plugins);
  ASSERT_EQ(s.start(), 0u);
  EXPECT_EQ(policy().count(KI_PLUGINS_ASK_SUSPECTED), 1);
  KtPlugInDesc d = s.find("wood");
  ASSERT_NE(d, nullptr);
  // The suspected plug-in is listed as new and unloaded, with the reason kept apart in the marker
  // bits.
  EXPECT_EQ(d->state & 0xFFCu, KI_PLUGIN_DESC_NEW | KI_PLUGIN_DESC_NOT_LOADED);
  EXPECT_EQ(d->state & KI_PLUGIN_DESC_MARKER_MASK, KI_PLUGIN_DESC_SUSPECTED);
  EXPECT_EQ(calls().initialise, 1) << "not loaded again";
  // The new condition lets the enable call through, and the second argument asks for the load that
  // the start had held back.
  EXPECT_EQ(KiPlugInsEnablePlugIn(d, 1), 0u);
  EXPECT_TRUE(pn_loaded(d));
}

}  // namespace
