// The start-up archives: merged numbered archive files of a folder of the session
// data folder, the pre-defined archive's own file, the previews archive, and the
// user their entities belong to.

#include <set>
#include <string>

#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "ki_sesman.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sessions/sn_appl.h"

namespace {

using namespace sntest;


// Each test gets its own kernel, units and data folder. Tests write archive files with archive(),
// run the loaders on the application context and compare the names that children_of() reads back.
class ApplArchivesTest : public ::testing::Test {
 protected:
  StreamKernel kernel;
  Units units;
  Folder data;
  // The members are constructed before this runs, so their start results are checked here, where a
  // failed ASSERT stops the test body from running.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_schem_initialise(), 0u);
    ASSERT_EQ(ks_sn_appl_set_root(data.path.c_str()), 0u);
  }
  // Runs before the members are destroyed, so the schema ends while the kernel still exists.
  void TearDown() override { ks_sn_schem_terminate(); }

  // An archive file of the data folder: a directory holding directories of the
  // names, made by the user that makes the start-up archives.
  void archive(const std::string &file, const char *root_name, std::initializer_list<const char *> children) {
    // The three user fields are saved because set_user below changes the shared context, and tests
    // compare current_user_word around a load.
    KtApplContext *c = ks_sn_appl();
    const KtNat32 word = c->current_user_word, user = c->current_user, group = c->current_group;
    // A failed ASSERT leaves only this helper: the test goes on, with the user fields not put
    // back.
    ASSERT_EQ(ks_sn_appl_set_user(2, nullptr), 0u);
    _KtEntity *r = dir(root_name);
    for (const char *c : children) dir(c, r);
    // Puts an empty file at the path first, so that file and subfolder exist when the entity is
    // saved there.
    data.write(file, "");
    ASSERT_EQ(ks_sn_entity_save(r, (data.path + "/" + file).c_str(), 0), 0u) << file;
    ks_sn_entity_destroy(r, 1);
    c->current_user_word = word;
    c->current_user = user;
    c->current_group = group;
  }
  // Gives an empty set for a null archive or one whose root can't be followed, so an empty result
  // alone doesn't prove that a load worked. A set also hides order and duplicates.
  static std::set<std::string> children_of(_KtEntity *archive) {
    std::set<std::string> out;
    _KtEntity *root = archive ? sn_entity_follow(nullptr, archive, 0, nullptr) : nullptr;
    if (!root) return out;
    // The cast relies on the root being a directory, as archive() makes it.
    for (_KtEntity *c = static_cast<KtDirectory *>(root->item->data)->first_child; c; c = c->next_sibling)
      out.insert(name_of(c));
    return out;
  }
};

TEST_F(ApplArchivesTest, NumberedFilesMergeUntilTheFirstGap) {
  archive("archives/ksarca001.ksa", "first", {"lamps"});
  archive("archives/ksbrio001.ksa", "second", {"walls"});
  // "lamps" is also in the first file. The expected union of {lamps}, {walls} and {floors, lamps}
  // is three names, and the root names don't appear in it.
  archive("archives/ksbrio002.ksa", "third", {"floors", "lamps"});
  // Number 003 is missing, so the count for this prefix stops after 002 and "never" must stay out.
  archive("archives/ksbrio004.ksa", "after a gap", {"never"});
  KtApplContext *c = ks_sn_appl();
  const KtNat32 user = c->current_user_word;
  ASSERT_EQ(ks_sn_appl_load_pre_defined_archive(KI_SESMAN_LOAD_PRE_DEFINED | KI_SESMAN_PRE_DEFINED_OPTION), 0u);
  ASSERT_NE(c->pre_defined_archive, nullptr);
  EXPECT_EQ(children_of(c->pre_defined_archive), (std::set<std::string>{"floors", "lamps", "walls"}));
  EXPECT_EQ(c->current_user_word, user);
  // Each archive once; the pre-defined one only when asked for.
  EXPECT_EQ(ks_sn_appl_load_pre_defined_archive(KI_SESMAN_LOAD_PRE_DEFINED), 0x20000012u);
  _KtEntity *first = c->pre_defined_archive;
  EXPECT_EQ(c->pre_defined_archive, first);
}

TEST_F(ApplArchivesTest, FoldersWithoutArchivesLeaveTheFieldsEmpty) {
  KtApplContext *c = ks_sn_appl();
  ASSERT_EQ(ks_sn_appl_set_user(2, nullptr), 0u);
  const KtNat32 user = c->current_user_word;
  // Pairs a loader with the context field it fills. The pre-defined loader takes flags, so a
  // lambda without captures adapts it to the plain function pointer.
  struct Case {
    const char *what;
    KtStatus (*load)();
    _KtEntity *KtApplContext::*field;
  };
  const Case cases[] = {
      {"templates", ks_sn_appl_load_templates_archive, &KtApplContext::templates_archive},
      {"defaults", ks_sn_appl_load_defaults_archive, &KtApplContext::defaults_archive},
      {"pre-defined", [] { return ks_sn_appl_load_pre_defined_archive(KI_SESMAN_LOAD_PRE_DEFINED); },
       &KtApplContext::pre_defined_archive},
  };
  for (const Case &k : cases) {
    // Status 2 means nothing was found to load. The calls after the loop get 0x20000012 instead,
    // the status a repeated load also returns.
    EXPECT_EQ(k.load(), 2u) << k.what;
    EXPECT_EQ(c->*k.field, nullptr) << k.what;
    EXPECT_EQ(c->current_user_word, user) << k.what;
  }
  EXPECT_EQ(ks_sn_appl_load_pre_defined_archive(0), 0x20000012u);
  EXPECT_EQ(ks_sn_appl_load_previews_archive(), 0x20000012u);
  EXPECT_EQ(c->previews_archive, nullptr);
}

TEST_F(ApplArchivesTest, TemplatesAndDefaultsComeFromTheirOwnFolders) {
  archive("templates/kscoda001.ksa", "t", {"room"});
  archive("defaults/ksdune001.ksa", "d", {"sky"});
  // Two numbered files in one folder, so the defaults must hold both "sky" and "ground", while the
  // templates keep only "room".
  archive("defaults/ksdune002.ksa", "d2", {"ground"});
  KtApplContext *c = ks_sn_appl();
  ASSERT_EQ(ks_sn_appl_load_templates_archive(), 0u);
  ASSERT_EQ(ks_sn_appl_load_defaults_archive(), 0u);
  EXPECT_EQ(children_of(c->templates_archive), (std::set<std::string>{"room"}));
  EXPECT_EQ(children_of(c->defaults_archive), (std::set<std::string>{"ground", "sky"}));
  EXPECT_EQ(ks_sn_appl_load_templates_archive(), 0x20000012u);
}

TEST_F(ApplArchivesTest, ThePreDefinedFileAndThePreviewsAreArchivesOfTheirFiles) {
  archive("kspda.ksa", "pre-defined", {"materials"});
  archive("archives/kspreviews.ksa", "previews", {"icons"});
  // A numbered file that could be merged. The load below passes no KI_SESMAN_PRE_DEFINED_OPTION,
  // and the archive's own file must win, giving "materials" alone.
  archive("archives/ksarca001.ksa", "merged", {"not taken"});
  ASSERT_EQ(ks_sn_file_context_modify_path(0, data.path.c_str(), 0x10001, nullptr), 0u);
  KtApplContext *c = ks_sn_appl();
  ASSERT_EQ(ks_sn_appl_load_pre_defined_archive(KI_SESMAN_LOAD_PRE_DEFINED), 0u);
  EXPECT_EQ(children_of(c->pre_defined_archive), (std::set<std::string>{"materials"}));
  ASSERT_EQ(ks_sn_appl_load_previews_archive(), 0u);
  EXPECT_EQ(children_of(c->previews_archive), (std::set<std::string>{"icons"}));
  _data flags = ki::data_none();
  // Asserted before the bit is tested, since flags holds a value from the archive only if this
  // call succeeds.
  ASSERT_EQ(ks_sn_entity_get_variable(c->previews_archive, 0x50C003u, &flags), 0u);
  EXPECT_EQ(flags.value.bits & 0x1u, 0u) << "the previews can be changed";
  EXPECT_EQ(ks_sn_appl_load_previews_archive(), 0x20000012u);
}

}  // namespace
