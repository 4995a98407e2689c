// The module entry: the kernel's queries, the module's lifecycle over its file
// modules, the start from a data folder, and the function guard.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "ki_diag_capture.h"
#include "ki_fake_vm.h"
#include "shading/sn_shent.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kiview.h"
#include "kixform.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "scene/sn_scene.h"
#include "sn_entry.h"
#include "sn_persist.h"
#include "shaders/sn_shade.h"
#include "sn_test.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"

namespace {

using namespace sntest;

// The control that set_root writes. The tests set it before KiSessionManagerInitialise, because
// the start takes its messages and its shader table from the folder named there.
constexpr KtNat32 kRootControl = 0x170007u;

// The kernel with the modules the session manager needs: real geometry (for the
// primitive entities), views (for the default view), object streams and shader
// database, fakes for the JPEG driver and the archives.
struct SesmanKernel : kitest::KernelUp {
  // With `shaders` the transforms, the shader module and the interfaces with the
  // basic shaders are there too, so that the start can make its default lights.
  // With `real_archives` the archive layer and the object I/O manager stand in for
  // the fake archives, so that start-up archives can be read.
  explicit SesmanKernel(bool archives = true, bool sesman = true, KtModuleEntry extra = nullptr,
                        bool shaders = false, bool real_archives = false, std::vector<KtModuleEntry> more = {}) {
    // The session manager is installed last, after the modules it works with, and KiSystemStart
    // runs once the whole set is in. A test that needs one more module therefore hands it to the
    // constructor through `extra` or `more`.
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    if (shaders) KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryShaderDatabase);
    if (shaders) {
      KiInstallModule(KiEntryShader);
      KiInstallModule(KiEntryInterfaces);
    }
    KiInstallModule(KiEntryView);
    KiInstallModule(kitest::make_fake(79, "kidrvjpg").entry());
    // `real_archives` wins over `archives`, so passing both as true installs the real pair and no
    // fake. With both false there is no archive layer at all, which is the case
    // AMissingArchivesModuleInitialisesNothing needs.
    if (real_archives) {
      KiInstallModule(KiEntryKSAIO);
      KiInstallModule(KiEntryIOManager);
    } else if (archives) {
      KiInstallModule(kitest::make_fake(150, "kiksaio").entry());
    }
    // A null `extra` is skipped, so a test can choose between a module and nothing in one
    // expression. The entries of `more` are installed without that check and must not be null.
    if (extra) KiInstallModule(extra);
    for (KtModuleEntry m : more) KiInstallModule(m);
    // With `sesman` false the kernel comes up without the session manager's entry, and the test
    // calls ks_sn_module_initialise or a single file module's function itself.
    if (sesman) KiInstallModule(KiEntrySessionManager);
    start_status = KiSystemStart();
  }
  // Kept for the test to check, since gtest's ASSERT macros return from their function and cannot
  // be used in a constructor. Some tests demand 0; others mask it with KI_STATUS_FAIL and so
  // accept a status that is not a failure.
  KtStatus start_status;
};

// Reads in binary mode so that the compiled table is copied byte for byte. A file that cannot be
// opened gives an empty string and no error, so a wrong source path shows up later, when the start
// reads the empty copy.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A data folder holding copies of the project's files (those named).
struct DataFolder : Folder {
  // The messages are copied in each case. `lob` adds the compiled shader table and `dat` the text
  // one; the default is a folder with the compiled table alone, which starts without
  // KI_SESMAN_TEXT_SHADER_TABLE.
  explicit DataFolder(bool lob = true, bool dat = false) {
    const std::string from = KI_SESMAN_DATA_DIR;
    write("english_uk/messages", slurp(from + "/english_uk/messages"));
    if (lob) write("shaders.lob", slurp(from + "/shaders.lob"));
    if (dat) write("shaders.dat", slurp(from + "/shaders.dat"));
  }
};

// Call it with a SesmanKernel already up, and again for each new kernel, as the loop over the
// start-up flags does. The status is returned so that the caller can stop at a root that was not
// accepted.
KtStatus set_root(const std::string &folder) {
  _data v = ki::data_string(folder.c_str());
  return KiControlSet(kRootControl, &v);
}

// The module pointer is tested first because it is null before the module's initialise and after
// its terminate. This tells the state, not the outcome: a KiSessionManagerInitialise that returned
// a failure can still leave the started bit set.
bool started() { return ks_sn_module() && (ks_sn_module()->state_word & kSnStateStarted); }

// True when the file can be opened for reading; the temporary stream closes again at the end of
// the statement.
bool exists(const std::string &path) { return std::ifstream(path).good(); }

TEST(SesmanEntry, AnswersTheKernelsQueries) {
  _data a;
  ASSERT_EQ(KiEntrySessionManager(4, &a), 0u);
  EXPECT_EQ(a.value.nat32, 23u);
  ASSERT_EQ(KiEntrySessionManager(3, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_INT32);
  EXPECT_EQ(a.value.int32, 4);
  ASSERT_EQ(KiEntrySessionManager(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kisesman");
  ASSERT_EQ(KiEntrySessionManager(11, &a), 0u);
  // Searching backwards from position 0 can match at position 0 alone, so this is a starts-with
  // test. What follows "Built for " is left open.
  EXPECT_EQ(std::string(a.value.string).rfind("RAVD 7.74.3 (release)   Built for ", 0), 0u);
  ASSERT_EQ(KiEntrySessionManager(13, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  ASSERT_EQ(KiEntrySessionManager(14, &a), 0u);
  // The code type is four characters long and has to be the same text that
  // ks_sn_entry_get_code_type gives.
  EXPECT_EQ(std::strlen(a.value.string), 4u);
  EXPECT_STREQ(a.value.string, ks_sn_entry_get_code_type());
  ASSERT_EQ(KiEntrySessionManager(16, &a), 0u);
  EXPECT_EQ(a.value.boolean, 1);
  // These queries are answered with a function. The answer is reset in each round, so a type left
  // by the round before cannot satisfy the check.
  for (KtNat32 q : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 12u}) {
    a = ki::data_none();
    ASSERT_EQ(KiEntrySessionManager(q, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << q;
  }
  // Numbers the entry has no answer for still return 0 but set the answer to null. The nat32 9 put
  // in beforehand shows that the entry really overwrote it.
  for (KtNat32 q : {0u, 17u, 18u, 100u}) {
    a = ki::data_nat32(9);
    EXPECT_EQ(KiEntrySessionManager(q, &a), 0u) << q;
    EXPECT_EQ(a.type, KI_TYPE_NULL) << q;
  }
}

TEST(SesmanEntry, AMissingArchivesModuleInitialisesNothing) {
  // Neither an archive module nor the session manager's entry is installed, so the kernel itself
  // starts and the initialise called below is the one that meets the gap.
  SesmanKernel kernel(false, false);
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(ks_sn_module_initialise(), KI_STATUS_MODULE_UNINIT);
  EXPECT_TRUE(diagnostics.has(481));
  EXPECT_EQ(ks_sn_module(), nullptr);
}

TEST(SesmanEntry, AFailingFileModuleTakesTheOthersDownSoARetryWorks) {
  SesmanKernel kernel(true, false);
  // A run may fail or get through. A failed initialise must have cleared the module pointer by
  // itself, while a successful one is taken down here, so that the next run begins from nothing in
  // both cases.
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t) {
    const KtStatus s = ks_sn_module_initialise();
    if (KI_FAILED(s)) {
      EXPECT_EQ(ks_sn_module(), nullptr);
    } else {
      ks_sn_module_terminate();
    }
  });
  // Without this check the test would also pass if the body had never run.
  EXPECT_GT(runs, 0u);
  // The retry of the test's name: after all the failed attempts an undisturbed initialise succeeds
  // and sets the initialised bit, and its terminate leaves no module behind.
  ASSERT_EQ(ks_sn_module_initialise(), 0u);
  EXPECT_TRUE(ks_sn_module()->state_word & kSnStateInitialised);
  EXPECT_EQ(ks_sn_module_terminate(), 0u);
  EXPECT_EQ(ks_sn_module(), nullptr);
}

// The file modules start in their fixed order (the controls of several units after the
// application context), and go down in the reverse.
TEST(SesmanEntry, TheFileModulesStartInTheirOrder) {
  // Whole vectors are compared, so a stem that is missing, added or swapped fails the test, and a
  // new file module needs its place in this list. The stems are read without a kernel being up.
  const std::vector<std::string> order = {
      "thred", "queue", "notfy", "strng", "journ", "geom",  "udata", "msgs",   "plist",      "shade",
      "defio", "exefw", "utils", "appl",  "ctrl",  "orien", "mask",  "tree",   "shdes",      "lprim",
      "dir",   "prim",  "ref",   "sess",  "schem", "view",  "sview", "mouse",  "arciv",      "mat",
      "light", "fgbg",  "scene", "texsp", "envmp", "style", "radrc", "radio",  "decal",      "thumb",
      "unknw", "rpcnt", "vwcfg", "plug",  "pgeom", "post",  "tone",  "control_if"};
  std::vector<std::string> stems;
  // The index runs until the function returns null, which marks the end of the table; the length
  // is not written down anywhere else here.
  for (size_t i = 0; const char *stem = ks_sn_file_module_stem(i); ++i) stems.push_back(stem);
  EXPECT_EQ(stems, order);
}

TEST(SesmanEntry, UpdatesAndPurgesWaitForTheStart) {
  SesmanKernel kernel;
  ASSERT_EQ(kernel.start_status, 0u);
  ASSERT_NE(ks_sn_module(), nullptr);
  // Initialised and started are two separate bits. KiSystemStart brought the module to the first;
  // the second waits for KiSessionManagerInitialise, and until then updates and purges return 0
  // without reaching the tree.
  EXPECT_TRUE(ks_sn_module()->state_word & kSnStateInitialised);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(KiSystemPurge(), 0u);
  EXPECT_EQ(ks_sn_tree()->root_directory, nullptr);  // the tree's update did not run
  EXPECT_FALSE(started());
}

// The material interface is registered once; looking for an earlier registration
// raises no diagnostic.
TEST(SesmanEntry, TheMaterialInterfaceIsLookedForQuietlyAndRegisteredOnce) {
  // The shader modules are there but the session manager is not, so the first call of
  // kss_material_interface below is the one that looks for the interface, fails to find it and
  // registers it.
  SesmanKernel kernel(true, false, nullptr, true);
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  kitest::DiagnosticCapture diagnostics;
  ASSERT_EQ(kss_material_interface(), 0u);
  // The second call takes the path where the interface is found, and has to report 0 just like the
  // first.
  ASSERT_EQ(kss_material_interface(), 0u);
  EXPECT_NE(KiShaderPrototypeFindFromName(0x8C0001u, "material"), nullptr);
  EXPECT_FALSE(diagnostics.has(1235));
}

TEST(SesmanEntry, StartsFromTheDataFolderOnce) {
  SesmanKernel kernel;
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  // Listening begins before the start, so the message about the loaded table is recorded. The
  // count of 51 is checked again after the second initialise to show that no second load took
  // place.
  Recorder recorder;
  ASSERT_EQ(KiSessionManagerInitialise(0), 0u);
  EXPECT_TRUE(started());
  EXPECT_EQ(recorder.numbered(51).size(), 1u);  // the table was loaded
  EXPECT_NE(ks_sn_tree()->root_directory, nullptr);
  // The array is a temporary that lives until the end of this statement, long enough for the call
  // to read its one name. The top-level shader class "colour" is found at index 1.
  EXPECT_EQ(ks_sn_shade_get_index(1, std::array<const char *, 1>{"colour"}.data()), 1u);
  EXPECT_NE(ks_sn_appl()->saved_diagnostic_handler, reinterpret_cast<KtFunc>(uintptr_t{2}));
  // The pointer is remembered so that the second initialise can be shown to keep the same view
  // instead of making a new one.
  void *const view = ks_sn_appl()->default_view;
  EXPECT_NE(view, nullptr);
  EXPECT_EQ(KiSessionManagerInitialise(0), 0u);
  EXPECT_EQ(ks_sn_appl()->default_view, view);
  EXPECT_EQ(recorder.numbered(51).size(), 1u);  // nothing loaded again
  // KiSessionManagerTerminate leaves the module in place and started. It is ks_sn_module_terminate
  // that frees it, as TerminateStopsAndFreesTheModule shows.
  EXPECT_EQ(KiSessionManagerTerminate(), 0u);
  EXPECT_TRUE(started());
  // After the start, kernel updates reach the file modules.
  EXPECT_EQ(KiSystemUpdate(), 0u);
}

// At namespace scope because the notify handler is a plain function that can capture nothing, and
// atomic because notifications may come from either thread of the test.
std::atomic<int> g_diagnostic_notes{0};

// Counts message 16 alone, so other notifications that the updates may cause do not disturb the
// total compared with kRounds.
KtInt32 count_diagnostic_notes(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list) {
  if (message == 16) ++g_diagnostic_notes;
  return 0;
}

// The host's thread raises diagnostics while the render thread's updates set and
// restore the re-entry bits of the state word that the diagnostic handler reads: a
// thread sanitizer build sees a race here unless the word is atomic.
TEST(SesmanEntry, DiagnosticsOnOneThreadReadTheStateWordWhileUpdatesOnAnotherWriteIt) {
  SesmanKernel kernel;
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  ASSERT_TRUE(started());
  // The handler is taken from the kernel's call-back and checked to be the session manager's own.
  // The loop below then calls it directly, without going through the kernel's reporting.
  auto handler = reinterpret_cast<KtDiagnosticOutputFunc>(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT));
  ASSERT_EQ(reinterpret_cast<KtFunc>(handler), ki::as_func(sn_appl_ravd_diagnostic_handler));
  // The handler in force is put back before the test ends, so that the counting function does not
  // stay installed.
  const KtNotifyHandler previous = ks_sn_notify_get_handler(nullptr);
  ks_sn_notify_set_handler(nullptr, count_diagnostic_notes);
  g_diagnostic_notes = 0;
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  // Up to 200 updates run on the second thread, fewer if the diagnostics are finished first. The
  // statuses are or-ed together, so a failure in any one update is still visible in the result.
  auto updates = std::async(std::launch::async, [&stop] {
    KtStatus worst = 0;
    for (int i = 0; i < kRounds && !stop; ++i) worst |= KiSystemUpdate();
    return worst;
  });
  for (int i = 0; i < kRounds; ++i) handler(0x40000012u, 574, KI_MODULE_SESMAN, 0, nullptr);
  stop = true;
  // Waits for the update thread to finish. This has to come before the handler is put back and the
  // counts and the state word are read, or an update could still be running then.
  EXPECT_EQ(updates.get() & KI_STATUS_FAIL, 0u);
  ks_sn_notify_set_handler(nullptr, previous);
  EXPECT_EQ(g_diagnostic_notes.load(), kRounds);  // every one reached the notifications
  // Clears the two lasting bits and expects nothing to remain: a re-entry bit left set by an
  // update or by the handler would show up here.
  EXPECT_EQ(ks_sn_module()->state_word & ~(kSnStateInitialised | kSnStateStarted), 0u);  // the guards restored it
}

// The data folder's messages name what the session manager makes: the components a
// material makes for itself show the component names, not an unknown message.
TEST(SesmanEntry, TheDataFolderNamesTheComponentsOfMaterials) {
  // The shader modules are needed because ks_sn_material_create below makes shader components for
  // the material.
  SesmanKernel kernel(true, true, nullptr, true);
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  const char *const names[] = {"$Colour", "$Reflectance", "$Transparency", "$Displacement", "$Texture-space"};
  // Message 960 gives "$Colour" and so on up to 964 for "$Texture-space". The standard name is not
  // compared directly: sn_entity_name_get_name first turns it into the name that is shown.
  for (KtNat32 i = 0; i < 5; ++i) {
    const char *std_name = ks_sn_messages_get_std_name(960 + i);
    ASSERT_NE(std_name, nullptr) << i;
    char shown[kSnNameSize];
    ASSERT_EQ(sn_entity_name_get_name(std_name, shown), 0u) << i;
    EXPECT_STREQ(ks_sn_string_to_utf8(shown), names[i]) << i;
  }
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  KtEntityRef *list = nullptr;
  // Five names exist but a new material expands to four components: "$Texture-space" has a message
  // and is not among them. The order of the list is compared too.
  ASSERT_EQ(ks_sn_entity_expand(m, KI_MASK_ALL_ENTITIES, 0, &list), 4);
  std::vector<std::string> shown;
  for (KtEntityRef *n = list; n; n = n->next) shown.push_back(name_of(n->entity));
  // The list belongs to the caller and is released once its names have been collected; the
  // material is destroyed separately below.
  ks_sn_entity_ref_destroy(list);
  EXPECT_EQ(shown, (std::vector<std::string>{"$Colour", "$Reflectance", "$Transparency", "$Displacement"}));
  EXPECT_EQ(ks_sn_entity_destroy(m, 1), 0u);
  EXPECT_EQ(KiSessionManagerTerminate(), 0u);
}

// Every set of a kernel call-back runs a system update, which reaches the file
// services' update while their hooks come and go.
TEST(SesmanEntry, TheFileModesHookBitPutsTheKernelsFileCallsBackAfterTheStart) {
  SesmanKernel kernel;
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  // Taken before the session manager starts, because the start puts its own file functions in
  // these slots. These are the values that must come back when the hook bit is cleared.
  const KtFunc search = KiCallBackGet(KI_CB_FILE_SEARCH), open = KiCallBackGet(KI_CB_FILE_OPEN),
               close = KiCallBackGet(KI_CB_FILE_CLOSE);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_CLOSE), ki::as_func(sn_utils_ravd_file_close));
  // The second round shows that hooking again did not lose the kernel's functions: they must come
  // back after the hooks have been set a second time.
  for (int round = 0; round < 2; ++round) {
    // Both values name the same bit, 0x8. The top bits say what to do with it: 0x80000000 clears
    // it and 0x40000000 sets it.
    _data clear = ki::data_bits(0x80000008u), set = ki::data_bits(0x40000008u);
    ASSERT_EQ(KiControlSet(0x170012u, &clear), 0u);
    EXPECT_EQ(KiCallBackGet(KI_CB_FILE_SEARCH), search) << round;
    EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), open) << round;
    EXPECT_EQ(KiCallBackGet(KI_CB_FILE_CLOSE), close) << round;
    ASSERT_EQ(KiControlSet(0x170012u, &set), 0u);
    EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), ki::as_func(sn_utils_ravd_file_open)) << round;
  }
}

// The start loads the start-up archives its flags ask for, as user 2 of group 2, and
// always reads the class icons.
TEST(SesmanEntry, TheStartLoadsTheArchivesItsFlagsAsk) {
  // Declared outside the kernels' scopes, so the archives written by the first kernel are still
  // there for the kernels of the cases.
  DataFolder data;
  {
    // Archive files of each start-up folder, written by a first run.
    SesmanKernel kernel(true, true, nullptr, false, true);
    ASSERT_EQ(set_root(data.path), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
    for (const char *file : {"archives/ksarca001.ksa", "templates/ksarca001.ksa", "defaults/ksarca001.ksa",
                             "archives/kspreviews.ksa"}) {
      // "archives/ksarca001.ksa" gives the root name "archives-ksarca001.ksa". The folder has to
      // be part of the name because three of the files share the same base name.
      std::string name = file;  // one root name per file
      std::replace(name.begin(), name.end(), '/', '-');
      _KtEntity *top = dir(name.c_str());
      ASSERT_NE(top, nullptr);
      // Writing an empty file first gives the full path within the data folder, and the save below
      // then fills that file.
      const std::string path = data.write(file, "");
      ASSERT_EQ(ks_sn_entity_save(top, path.c_str(), 0), 0u) << file;
      ks_sn_entity_destroy(top, KI_ENTITY_DESTROY_RELAXED);
    }
  }
  struct Case {
    // The flags given to the start, followed by whether each of the four archives must be present
    // afterwards. KI_SESMAN_NO_PLUG_INS is added in the loop and does not belong in the rows.
    KtNat32 flags;
    bool pre_defined, templates, defaults, previews;
  };
  const Case cases[] = {
      {0, false, false, false, false},
      {KI_SESMAN_LOAD_DEFAULTS, false, false, true, false},
      {KI_SESMAN_LOAD_TEMPLATES, false, true, false, false},
      {KI_SESMAN_LOAD_PREVIEWS, false, false, false, true},
      {KI_SESMAN_LOAD_PRE_DEFINED, true, false, false, false},  // no "kspda.ksa": the merged archives
      {KI_SESMAN_LOAD_PRE_DEFINED | KI_SESMAN_PRE_DEFINED_OPTION | KI_SESMAN_LOAD_TEMPLATES | KI_SESMAN_LOAD_DEFAULTS,
       true, true, true, false},
  };
  for (const Case &c : cases) {
    // A new kernel for each case, so that an archive loaded for one set of flags cannot be
    // mistaken for the result of the next.
    SesmanKernel kernel(true, true, nullptr, false, true);
    ASSERT_EQ(set_root(data.path), 0u);
    Recorder recorder;
    EXPECT_EQ(KiSessionManagerInitialise(c.flags | KI_SESMAN_NO_PLUG_INS), 0u) << std::hex << c.flags;
    // Each pointer is compared in both directions: an archive that was not asked for must be null,
    // just as one that was asked for must be there.
    KtApplContext *a = ks_sn_appl();
    EXPECT_EQ(a->pre_defined_archive != nullptr, c.pre_defined) << std::hex << c.flags;
    EXPECT_EQ(a->templates_archive != nullptr, c.templates) << std::hex << c.flags;
    EXPECT_EQ(a->defaults_archive != nullptr, c.defaults) << std::hex << c.flags;
    EXPECT_EQ(a->previews_archive != nullptr, c.previews) << std::hex << c.flags;
    EXPECT_EQ(a->current_user, 1u);  // the loads' user is gone again
    EXPECT_EQ(recorder.numbered(52).size(), 1u);  // no class icons in the folder
  }
  // A pre-defined archive that cannot be made fails the start, which happens all the same.
  SesmanKernel kernel(true, true, nullptr, false, true);
  Folder empty;
  // The root is set while the folder is still empty and the files follow. That is enough because
  // KiSessionManagerInitialise is what reads them.
  ASSERT_EQ(set_root(empty.path), 0u);
  // Messages and the compiled table are supplied so that the start gets past them, and the failure
  // expected below comes from the absent pre-defined archives. Without a usable table the session
  // manager would not be started at all.
  empty.write("english_uk/messages", slurp(std::string(KI_SESMAN_DATA_DIR) + "/english_uk/messages"));
  empty.write("shaders.lob", slurp(std::string(KI_SESMAN_DATA_DIR) + "/shaders.lob"));
  EXPECT_TRUE(KI_FAILED(KiSessionManagerInitialise(KI_SESMAN_LOAD_PRE_DEFINED | KI_SESMAN_NO_PLUG_INS)));
  EXPECT_TRUE(started());
  EXPECT_EQ(ks_sn_appl()->pre_defined_archive, nullptr);
}

// The names of an entity's children, in directory order.
std::vector<std::string> child_names(_KtEntity *e) {
  std::vector<std::string> out;
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(e, nullptr, 0x1000001u, &list);
  for (KtEntityRef *n = list; n; n = n->next) out.push_back(name_of(n->entity));
  ks_sn_entity_ref_destroy(list);
  return out;
}

// The layouts are registered before the table is read, and the table's "st layout"
// matches them argument for argument (an argument the shader lacks is disabled).
TEST(SesmanEntry, TheStartRegistersTheLayoutsTheTableDescribes) {
  SesmanKernel kernel(true, true, nullptr, true);
  ASSERT_EQ(kernel.start_status, 0u);
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  // Checked in the shader database itself, apart from the table: the shaders have to be registered
  // there for the table's entries to find them.
  for (const char *name : {"st layout", "uv layout", "concatenate"}) EXPECT_TRUE(KsShaderExists(0x50005, name)) << name;
  // Index 1209 is "st layout". Its arguments hang below it as a chain of table indices, from
  // first_child through next_sibling, with 0 as the end.
  const KtSnShadeEntry *layout = sn_shade_table_lookup(1209, kShadeShader);
  ASSERT_NE(layout, nullptr);
  KtNat32 arguments = 0;
  // The header counts while the body moves `i` to the next sibling, so the count is the number of
  // entries visited. The move must stay after the flag check, which still needs the current entry.
  for (KtNat32 i = layout->first_child; i; ++arguments) {
    const KtSnShadeEntry *a = sn_shade_table_lookup(i, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->flags & kShadeDisabled) << a->name;
    i = a->next_sibling;
  }
  // Guards the loop above: an empty or shortened chain would have no disabled argument either.
  EXPECT_EQ(arguments, 9u);
  EXPECT_EQ(ks_sn_shade_get_name(1215), std::string("s reflect"));
}

TEST(SesmanEntry, TheStartMakesTheDefaultStudioAndSceneAndTerminateTakesThemDown) {
  SesmanKernel kernel(true, true, nullptr, true);
  ASSERT_EQ(kernel.start_status, 0u);
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  EXPECT_EQ(ks_sn_light_default_studio(), nullptr);  // nothing before the start's update
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);

  _KtEntity *studio = ks_sn_light_default_studio();
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(name_of(studio), "Default light studio");
  ASSERT_EQ(child_names(studio), std::vector<std::string>{"Eye"});
  KtEntityRef *lights = nullptr;
  ASSERT_EQ(ks_sn_entity_expand(studio, nullptr, 0x1000001u, &lights), 1);
  // Finds the light's data through the one entry of the list. The list can be released straight
  // after, since the data is reached through the entity and not through the list.
  KtLightData *eye = sn_get_light_data(lights->entity);
  ks_sn_entity_ref_destroy(lights);
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(ks_sn_shade_get_name(ks_sn_light_get_index(eye)), std::string("eye"));

  _KtEntity *scene = ks_sn_scene_default();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(name_of(scene), "Default scene");
  _KtEntity *copy = nullptr, *scenery = nullptr;
  // Slot 0 of the scene holds the scenery made from the studio and slot 1 the scene's lights, so
  // the variable `scenery` is the one named "Default scene lights".
  ASSERT_EQ(ks_sn_scene_get_entity(scene, 0, &copy), 0u);
  ASSERT_EQ(ks_sn_scene_get_entity(scene, 1, &scenery), 0u);
  ASSERT_TRUE(copy && scenery);
  // The scene has its own entity and not the studio itself, yet with the same single child, "Eye".
  EXPECT_NE(copy, studio);
  EXPECT_EQ(name_of(copy), "Default scenery");  // the studio's copy, by that name
  EXPECT_EQ(child_names(copy), std::vector<std::string>{"Eye"});
  EXPECT_EQ(name_of(scenery), "Default scene lights");

  // Later updates keep them; the module's terminate takes them down with it.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  // Comparing pointers shows that a later update does not replace the defaults with new ones of
  // the same name.
  EXPECT_EQ(ks_sn_light_default_studio(), studio);
  EXPECT_EQ(ks_sn_scene_default(), scene);
  // The module's own terminate is called, not KiSessionManagerTerminate, which would leave the
  // module standing. The two getters must also cope with a module that is gone and return null.
  EXPECT_EQ(ks_sn_module_terminate(), 0u);
  EXPECT_EQ(ks_sn_light_default_studio(), nullptr);
  EXPECT_EQ(ks_sn_scene_default(), nullptr);
}

TEST(SesmanEntry, TheTextTableIsCompiledOnlyWhenAllowed) {
  SesmanKernel kernel;
  // The folder has the text table and no compiled one, so a start can succeed only by compiling.
  DataFolder data(false, true);
  ASSERT_EQ(set_root(data.path), 0u);
  // Without the flag the start fails, stays unstarted and writes no shaders.lob. The same kernel
  // is then used again, which shows that the refused start does not block a later one.
  EXPECT_TRUE(KI_FAILED(KiSessionManagerInitialise(0)));
  EXPECT_FALSE(started());
  EXPECT_FALSE(exists(data.path + "/shaders.lob"));
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_TEXT_SHADER_TABLE | KI_SESMAN_NO_PLUG_INS), 0u);
  EXPECT_TRUE(started());
  // The compiled table is written into the data folder beside its text, and the entries are usable
  // at once in this same start.
  EXPECT_TRUE(exists(data.path + "/shaders.lob"));
  EXPECT_EQ(ks_sn_shade_get_name(1209), std::string("st layout"));
}

TEST(SesmanEntry, AFailingPlugInLoadStillStarts) {
  kitest::FakeModule &plugins = kitest::make_fake(164, "kiplugin");
  // Lambdas without captures convert to plain function pointers, which the fake's call-back table
  // needs. `refuse` answers with a failure status.
  static KtStatus (*const ok)() = [] { return KtStatus{0}; };
  static KtStatus (*const refuse)() = [] { return KtStatus{0x20000012u}; };
  // The keys carry the module number in their upper digits: 164 is 0xA4, hence 0xA40001. Of the
  // three call-backs only 0xA40003 refuses, so that one has to make the start report a failure.
  plugins.callbacks[0xA40001u] = reinterpret_cast<KtFunc>(ok);
  plugins.callbacks[0xA40003u] = reinterpret_cast<KtFunc>(refuse);
  plugins.callbacks[0xA4001Bu] = reinterpret_cast<KtFunc>(ok);
  SesmanKernel kernel(true, true, plugins.entry());
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  // KI_SESMAN_NO_PLUG_INS is left out on purpose, since with it the plug-ins would not be loaded.
  // The failure is reported in the status but does not stop the session manager from being
  // started.
  EXPECT_TRUE(KI_FAILED(KiSessionManagerInitialise(0)));
  EXPECT_TRUE(started());
}

// The data folder's "plugins" folder is set on the plug-ins manager when there is one;
// without it no control of the missing module is asked for (the kernel reports that).
TEST(SesmanEntry, ThePlugInsFolderGoesOnlyToAPlugInsManagerThatIsThere) {
  for (bool manager : {false, true}) {
    // The fake is made in both rounds and installed in one. In the other its count must stay 0,
    // while the missing diagnostic 204 shows that the kernel was not asked either.
    kitest::FakeModule &plugins = kitest::make_fake(164, "kiplgman");
    plugins.controls[0xA40002u] = ki::data_string("");
    SesmanKernel kernel(true, true, manager ? plugins.entry() : nullptr);
    // The capture is in place before set_root, because setting the root is what passes the
    // "plugins" folder on; no start is needed for it.
    kitest::DiagnosticCapture diagnostics;
    DataFolder data;
    ASSERT_EQ(set_root(data.path), 0u) << manager;
    EXPECT_FALSE(diagnostics.has(204)) << manager;
    EXPECT_EQ(plugins.count("control-set 0xa40002"), manager ? 1 : 0);
  }
}

TEST(SesmanEntry, TerminateStopsAndFreesTheModule) {
  SesmanKernel kernel;
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  EXPECT_EQ(ks_sn_module_terminate(), 0u);
  EXPECT_EQ(ks_sn_module(), nullptr);
  // With the module gone, an update has to return 0 instead of reaching for freed state.
  EXPECT_EQ(ks_sn_module_update(), 0u);  // nothing left to update
}

TEST(SesmanGuard, NestedCallsAreAdmittedAndOtherThreadsWait) {
  SesmanKernel kernel;
  // Sub-key 0 is the guard that the public calls contend for, as the second thread shows below.
  KtSnFuncDesc *outer = ks_sn_func_begin(KI_MODULE_SESMAN, 0);
  ASSERT_NE(outer, nullptr);
  // The same thread gets the same descriptor back with its depth raised to 2, so each begin needs
  // an end of its own.
  KtSnFuncDesc *inner = ks_sn_func_begin(KI_MODULE_SESMAN, 0);
  ASSERT_EQ(inner, outer);
  EXPECT_EQ(outer->depth, 2u);
  EXPECT_EQ(outer->flags & 0xDu, 0xDu);
  // Another sub-key of the same module gets a descriptor of its own, linked after the first, and
  // leaves the depth of the first alone.
  KtSnFuncDesc *action = ks_sn_func_begin(KI_MODULE_SESMAN, 7);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->sub_key, 7);
  EXPECT_EQ(outer->next, action);
  ks_sn_func_end(action);

  // The thread is made after the last ASSERT. An early return past this point would leave the
  // guard held while the future's destructor waits for the thread, and the test would hang.
  auto other = std::async(std::launch::async, [] { return KiSessionManagerTerminate(); });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(ks_sn_func_end(inner), 0u);
  // The first end took the depth from 2 to 1, which is not enough: the other thread must still be
  // waiting. The guard opens at 0, after the second end.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(ks_sn_func_end(outer), 0u);
  EXPECT_EQ(outer->depth, 0u);
  EXPECT_EQ(outer->flags & 0x1u, 0u);
  // Completes the proof: the call that was held up goes through once the guard is free, and
  // returns 0.
  EXPECT_EQ(other.get(), 0u);
  EXPECT_EQ(ks_sn_func_end(nullptr), 2u);
}

// The plug-in balances the natural lights through fixed indices of the table: the
// intensities of the sun (0x3E2) and of the sky (0x424).
TEST(SesmanEntry, TheTableHoldsTheIntensitiesOfTheNaturalLightsAtTheirIndices) {
  SesmanKernel kernel;
  DataFolder data;
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  // Looked up by name, the intensities must sit at 0x3E2 (994) and 0x424 (1060). An entry added to
  // or removed from the table before them would shift both, and code that uses the fixed numbers
  // would then hit other entries.
  EXPECT_EQ(KiShaderStringGetIndex("light", "sun", "intensity"), 0x3E2u);
  EXPECT_EQ(KiShaderStringGetIndex("light", "sky", "intensity"), 0x424u);
  EXPECT_EQ(ks_sn_shade_get_name(0x424), std::string("intensity"));
  EXPECT_EQ(KiSessionManagerTerminate(), 0u);
}

// The public calls the bytecode machine gets, in the order it gets them; the calls
// of the class this system lacks (plug-ins) is left out.
const std::vector<std::string> kRegistered = {
    "KiSessionTextOutput", "KiSessionTextInput", "KiSessionDestroyDevice", "KiSessionCreateDevice",
    "KiSesmanAssert", "KiRenderQueueAction", "KiApplicationGetThreadID", "KiApplicationModifyPath",
    "KiMessageIdGetGString", "KiGStringDestroy", "KiGStringCreate", "KiEntityCreateReference",
    "KiEntityCreateDirectory", "KiEntityClassGetType", "KiEntityClassGetAttribute", "KiEntityClassSetAttribute",
    "KiEntityClassSetCallBack", "KiEntityClassDestroy", "KiEntityClassCreateUser", "KiEntityClassCreate",
    "KiEntityDebug", "KiEntityRead", "KiEntityRestore", "KiEntityWrite", "KiEntitySave", "KiEntityPurge",
    "KiEntityUpdate", "KiEntitySearch", "KiEntityFind", "KiEntityGetChildren", "KiEntityMerge",
    "KiEntitySetEntity", "KiEntityGetType", "KiEntityIsType", "KiEntityIsLeaf", "KiEntityGetUserData",
    "KiEntitySetUserData", "KiEntityGetVariable", "KiEntitySetVariable", "KiEntityDestroy", "KiEntityAssign",
    "KiEntityLink", "KiEntityCopy", "KiEntityCreateCopy", "KiEntityCreateUser", "KiEntityCreate",
    "KiCapsMaskGetEntityMask", "KiEntityMaskGetCapsMask", "KiMaskGetFlags", "KiMaskBinaryOperation",
    "KiMaskOperation", "KiMaskFlagOperation", "KiEntityRefDestroy", "KiEntityRefPrepend", "KiEntityRefGetNext",
    "KiEntityRefGetEntity", "KiShaderStringGetIndex", "KiShaderIndexGetHelpString", "KiShaderIndexGetString",
    "KiShaderEnumGetIndices", "KiShaderEnquireByIndex", "KiShaderGetIndex", "KiShaderQueryArgByIndex",
    "KiShaderSetArgByIndex", "KiShaderCreateByIndex", "KiShaderCapabilitiesGetIndices", "KiShaderClassGetIndices",
    "KiEntityCreateControlInterface", "KiEntityCreateToneMap", "KiEntityCreatePostprocess",
    "KiEntityCreateProceduralGeometry", "KiEntityCreatePlugIn", "KiEntityCreateRPCObject", "KiEntityCreateView",
    "KiPrimitiveGetEntity", "KiPrimitiveSetEntity", "KiEntityCreatePrimitive", "KiEntityCreateScheme",
    "KiEntityCreateRadiosityControl", "KiEntityCreateRadiosityRef", "KiEntityCreateEnvironment",
    "KiEntityCreateScenery", "KiEntityCreateBackground", "KiEntityCreateForeground", "KiEntityCreateScene",
    "KiEntityCreateLight", "KiEntityCreateLightStudio", "KiEntityCreateArchive", "KiEntityCreateTextureSpace",
    "KiEntityCreateDecal", "KiEntityCreateShader", "KiEntityCreateMaterial", "KiEntityCreateRenderStyle",
    "KiSessionViewSetSession",
    "KiEntityCreateSessionView", "KiSessionGet", "KiSessionSet", "KiSessionLookup", "KiEntityCreateSession",
    "KiSessionManagerTerminate", "KiSessionManagerInitialise", "KiEntrySessionManager"};

TEST(SesmanEntry, UpdatesRegisterThePublicCallsOnceWhenTheBytecodeMachineIsThere) {
  DataFolder data;
  {
    SesmanKernel kernel;
    ASSERT_EQ(set_root(data.path), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
    // With no bytecode machine installed the update finds nowhere to register the calls, and that
    // must not count as a failure.
    EXPECT_EQ(KiSystemUpdate(), 0u) << "nothing to register with";
  }
  kitest::FakeVirtualMachine vm;
  vm.clear();
  SesmanKernel kernel(true, true, vm.entry());
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  // Compared as a run starting at the first name, in order and at full length, so a new public
  // call needs its place in kRegistered.
  EXPECT_EQ(vm.run_from(kRegistered[0], kRegistered.size()), kRegistered);
  // Fetched before the clear. The clear is there so that the next comparison sees only what a
  // further update registers, which must be nothing.
  KtNativeStub get_type = vm.stub("KiEntityGetType");
  vm.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(vm.run_from(kRegistered[0], kRegistered.size()).empty()) << "registered once";
  // A stub calls its function: the root directory's type.
  ASSERT_NE(get_type, nullptr);
  // The stub takes its arguments as an array of data with a count, and puts the function's return
  // value in `result`. The result starts as none, so the type found there was written by the call.
  _data args[2] = {ki::data_ptr(ks_sn_tree()->root_directory), ki::data_ptr(nullptr)};
  _data result = ki::data_none();
  ASSERT_EQ(get_type(args, 2, &result), 0u);
  EXPECT_EQ(result.value.nat32, KtNat32{KI_ENTITY_TYPE_DIRECTORY});
}

// A bytecode machine that answers one registration with a status that is no failure
// (bit 0x1): the registration counts as made, and is not made again.
int g_registrations = 0;
// The name is compared in full, so "KiEntityCreate" gets the 0x1 and longer names such as
// "KiEntityCreateCopy" get 0. Each call is counted, repeated ones included.
KtStatus register_with_a_note(const char *name, KtNativeStub) {
  ++g_registrations;
  return std::strcmp(name, "KiEntityCreate") == 0 ? 0x1u : 0u;
}

TEST(SesmanEntry, ARegistrationAnsweredWithoutAFailureIsMadeOnce) {
  DataFolder data;
  kitest::FakeModule &vm = kitest::make_fake(154, "kivm");
  vm.callbacks[KI_CB_VM_REGISTER_STUB] = ki::as_func(register_with_a_note);
  // Reset before the kernel is built, as the counter is global and registrations may begin with
  // the first update.
  g_registrations = 0;
  SesmanKernel kernel(true, true, vm.entry());
  ASSERT_EQ(set_root(data.path), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  const int first = g_registrations;
  // At least the listed calls must have arrived; their exact order is the business of the test
  // before this one. What matters here is that the total does not grow with the next update,
  // although one answer was not 0.
  EXPECT_GE(first, static_cast<int>(kRegistered.size()));
  EXPECT_EQ(KiSystemUpdate(), 0u) << "the note is no failure";
  EXPECT_EQ(g_registrations, first) << "registered once";
}

// The start switches a bound OpenGL renderer's driver from mode 0 to mode 1; without
// the renderer the driver's control is not read.
TEST(SesmanEntry, TheStartSetsTheOpenGLDriverModeOnlyWhenTheRendererIsBound) {
  DataFolder data;
  for (const bool renderer : {true, false}) {
    kitest::FakeModule &driver = kitest::make_fake(116, "kiogldrv");
    // Made as a nat32 and then given the enum type, so the fake driver answers as an enum. The
    // type is checked again afterwards, since the start must write the new mode back as an enum
    // too.
    _data zero = ki::data_nat32(0);
    zero.type = KI_TYPE_ENUM;
    // 116 is 0x74, so 0x740001 is a control of the driver and not of the renderer.
    driver.controls[0x740001] = zero;
    std::vector<KtModuleEntry> more{driver.entry()};
    // The driver is there in both rounds and only the renderer changes, so a difference in mode
    // can come from nothing else.
    if (renderer) more.push_back(kitest::make_fake(111, "kiopengl").entry());
    SesmanKernel kernel(true, true, nullptr, false, false, more);
    ASSERT_EQ(set_root(data.path), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
    const _data mode = driver.controls[0x740001];
    EXPECT_EQ(mode.value.nat32, renderer ? 1u : 0u) << renderer;
    if (renderer) {
      EXPECT_EQ(mode.type, KtType{KI_TYPE_ENUM});
    }
    // Without the renderer the control must not even be read; an unchanged mode of 0 alone would
    // not show that.
    EXPECT_EQ(driver.count("control-get 0x740001") > 0, renderer) << renderer;
  }
}

}  // namespace

namespace {

// The built-in classes as the module's initialise registers them: name, archive tag,
// class flags, child mask (none: mask 1; {5}: mask 5) and the call-back slots filled.
TEST(SesmanEntry, EveryBuiltInClassIsRegisteredWithItsTagFlagsMaskAndSlots) {
  SesmanKernel kernel(true, true, nullptr, true);
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  struct Row {
    // The numeric type used for the lookup. The name, tag, flags, child mask and filled slots that
    // follow are all compared with the class found under it.
    KtNat32 type;
    const char *name;
    KtNat32 tag, flags;
    std::vector<KtNat32> mask, slots;
  };
  const Row rows[] = {
      {1, "directory", 0x17000F, 0x02, {}, {0, 2, 4, 5, 7, 8, 11, 12, 13, 14}},
      {2, "reference", 0x170023, 0x20, {}, {0, 6, 7, 8, 12, 13, 14}},
      {3, "material", 0x170011, 0x22, {13, 192, 193, 194, 195}, {0, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}},
      {4, "shader", 0x170012, 0x20, {}, {0, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}},
      {5, "archive", 0x170010, 0, {}, {0, 2, 6, 7, 8, 11, 12, 13, 14}},
      {6, "light-studio", 0x170017, 0, {6, 7}, {0, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}},
      {7, "light", 0x170016, 0x30, {}, {0, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}},
      {8, "scene", 0x170019, 0x20, {6, 9, 14, 16, 18, 19}, {0, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {9, "scenery", 0x17001A, 0x20, {10}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {10, "primitive", 0x170024, 0x28, {}, {0, 2, 4, 5, 7, 8, 11, 12, 13, 14}},
      {11, "view", 0x17001E, 0x20, {8, 17, 20, 23, 28}, {0, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}},
      {12, "session", 0x17001D, 0, {5}, {0, 1, 2, 4, 5, 7, 8, 11, 12, 13, 14}},
      {13, "texture-space", 0x170013, 0x20, {}, {0, 2, 3, 7, 8, 9, 11, 12, 13, 14}},
      {14, "environment", 0x17001B, 0x20, {}, {0, 2, 7, 8, 9, 11, 12, 13, 14}},
      {15, "decal", 0x170022, 0x22, {3, 13, 194}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {16, "radiosity-ref", 0x17001C, 0x20, {}, {0, 2, 7, 8, 9, 11, 12, 13, 14}},
      {17, "render-style", 0x170018, 0x20, {}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {18, "foreground", 0x170014, 0x20, {}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {19, "background", 0x170015, 0x20, {}, {0, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {20, "radiosity-control", 0x170021, 0x30, {}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {21, "scheme", 0x17001F, 0x02, {}, {0, 2, 4, 5, 7, 8, 12, 13, 14}},
      {22, "rpc-object", 0x170020, 0x28, {}, {0, 2, 7, 8, 9, 11, 12, 13, 14}},
      {23, "view-config", 0x170026, 0x20, {}, {0, 2, 7, 8, 9, 11, 12, 13, 14}},
      {24, "plug-in", 0x170025, 0, {}, {0, 7, 8, 11, 14}},
      {25, "procedural-geometry", 0x170027, 0x38, {}, {0, 2, 7, 8, 9, 11, 12, 14}},
      {26, "post-process", 0x170028, 0x20, {}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {27, "tone-map", 0x170029, 0x20, {}, {0, 2, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {28, "control-interface", 0x17002A, 0x20, {}, {0, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14}},
      {29, "unknown", 0x17002B, 0, {}, {0, 14}},
  };
  for (const Row &r : rows) {
    KtEntityClass *c = ks_sn_entity_type_get_class(r.type);
    ASSERT_NE(c, nullptr) << r.type;
    EXPECT_STREQ(c->name, r.name) << r.type;
    // The class holds its tag as a signed number, where -1 can stand for no tag, so it is cast
    // before being compared with the unsigned one in the row.
    EXPECT_EQ(static_cast<KtNat32>(c->archive_tag), r.tag) << r.name;
    EXPECT_EQ(c->class_flags, r.flags) << r.name;
    EXPECT_NE(c->data_free_list, nullptr) << r.name;
    // Shared masks are compared by pointer: no entry in the row means KI_MASK_NONE, and {5} stands
    // for KI_MASK_ALL_ENTITIES. Any other list is compared member by member.
    if (r.mask.empty()) {
      EXPECT_EQ(c->child_mask, KI_MASK_NONE) << r.name;
    } else if (r.mask == std::vector<KtNat32>{5}) {
      EXPECT_EQ(c->child_mask, KI_MASK_ALL_ENTITIES) << r.name;
    } else {
      KtNat32 *members = nullptr;
      const KtInt32 n = ks_sn_mask_get_flags(c->child_mask, &members);
      // A count of 0 or less gives an empty vector, so a mask that could not be read shows as a
      // mismatch and not as a bad range.
      EXPECT_EQ(std::vector<KtNat32>(members, members + (n > 0 ? n : 0)), r.mask) << r.name;
    }
    // The slots are gathered in rising order, so the rows must list them that way. A call-back
    // added to a class or removed from it fails here until its row is changed: "plug-in", for
    // instance, fills 0, 7, 8, 11 and 14 and nothing else.
    std::vector<KtNat32> filled;
    for (KtNat32 slot = 0; slot < KI_ENTITY_CLASS_SLOTS; ++slot)
      if (c->callbacks[slot]) filled.push_back(slot);
    EXPECT_EQ(filled, r.slots) << r.name;
  }
}

}  // namespace
