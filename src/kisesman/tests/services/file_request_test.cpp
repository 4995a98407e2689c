// File requests that write, lock, ask the application and serve the kernel's own
// file calls; the stream helpers.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sn_test.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;


class FileRequestTest : public SnTest {
 protected:
  Folder folder;
  KtSnFiles &files() { return ks_sn_module()->files; }
};

TEST_F(FileRequestTest, OneAttemptOpensInTheModeTheFlagsGive) {
  struct Case {
    KtNat32 flags;
    bool present;
    KtInt32 result;
    const char *after;  // the file's content after writing "new" through it (null: not written)
  };
  const Case cases[] = {
      {0x4, true, 1, nullptr},       // read
      {0x4, false, 6, nullptr},
      {0x5, false, 6, nullptr},      // read drops the existence check; the open fails
      {0x8, true, 1, "new"},         // write truncates
      {0x18, true, 1, "oldnew"},     // append
      {0xD, true, 1, "new"},         // read and write of an existing file: kept, written from the start
      {0xC, false, 1, "new"},        // read and write without must-exist creates
      {0x1, true, 0, nullptr},       // checks only
      {0x1, false, 5, nullptr},
      {0x2, true, 5, nullptr},
      {0x2, false, 0, nullptr},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = folder.path + "/f" + std::to_string(n++);
    if (c.present) folder.write(path.substr(folder.path.size() + 1), "old");
    FILE *file = nullptr;
    EXPECT_EQ(sn_file_open(path.c_str(), c.flags, &file), c.result) << std::hex << c.flags << " " << c.present;
    EXPECT_EQ(file != nullptr, c.result == 1 || c.result == 3) << std::hex << c.flags;
    if (file && c.after) {
      ASSERT_EQ(std::fwrite("new", 1, 3, file), 3u);
    }
    if (file) ks_sn_file_close(nullptr, file);
    if (c.after) {
      EXPECT_EQ(file_content(path), c.after) << std::hex << c.flags;
    }
  }
}

TEST_F(FileRequestTest, LockFilesGuardTheFileUntilItIsClosed) {
  const std::string path = folder.write("locked", "data");
  const std::string lock = path + ".LCK";
  // 0x2C: read, write and lock: opened for update, lock file made, result 3.
  FILE *file = nullptr;
  ASSERT_EQ(sn_file_open(path.c_str(), 0x2C, &file), 3);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file_exists(lock));
  EXPECT_EQ(std::fwrite("x", 1, 1, file), 1u);
  // While the lock file is there: 0x24 gives 4 though the file exists; 0x21 checks
  // existence only; the request goes on and fails.
  FILE *other = nullptr;
  EXPECT_EQ(sn_file_open(path.c_str(), 0x24, &other), 4);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(sn_file_open(path.c_str(), 0x21, nullptr), 0);
  EXPECT_EQ(ks_sn_file_open(path.c_str(), 0x24, nullptr, &other, nullptr), 2u);
  EXPECT_EQ(ks_sn_file_close(path.c_str(), file), 0u);
  EXPECT_FALSE(file_exists(lock));
  EXPECT_EQ(sn_file_open(path.c_str(), 0x24, &other), 3);
  ks_sn_file_close(path.c_str(), other);
}

// The kernel's open used by the session manager, which makes a lock file appear
// between the check and the open, as a second process would.
std::string g_racing_lock;
FILE *racing_open(const char *path, KtNat32 mode, void *context) {
  if (!g_racing_lock.empty() && (mode & KI_FILE_MODE_MASK) != KI_FILE_READ) std::ofstream(g_racing_lock) << "";
  return ks_ss_file_open(path, mode, context);
}

TEST_F(FileRequestTest, ALockFileMadeMeanwhileIsNotTakenOver) {
  const std::string path = folder.write("contended", "data");
  g_racing_lock = path + ".LCK";
  const KtFunc kept = files().saved_open;
  files().saved_open = ki::as_func(racing_open);
  FILE *file = nullptr;
  EXPECT_EQ(sn_file_open(path.c_str(), 0x2C, &file), 4);
  EXPECT_EQ(file, nullptr);
  files().saved_open = kept;
  g_racing_lock.clear();
  EXPECT_TRUE(file_exists(path + ".LCK"));  // somebody else's lock stays
}

// The kernel's open, recording the mode and kind word of every open of one path.
struct KernelOpen {
  KtNat32 mode;
  uintptr_t kind;
};
std::string g_watched;
std::vector<KernelOpen> g_opens;
FILE *recording_open(const char *path, KtNat32 mode, void *context) {
  if (g_watched == path) g_opens.push_back({mode, reinterpret_cast<uintptr_t>(context)});
  return ks_ss_file_open(path, mode, context);
}

TEST_F(FileRequestTest, TheKernelIsAskedForTheModeAndKindTheFlagsGive) {
  const std::string path = folder.write("moded", "data");
  g_watched = path;
  const KtFunc kept = files().saved_open;
  files().saved_open = ki::as_func(recording_open);
  struct Case {
    KtNat32 flags;
    KtNat32 mode;  // of the last open of the file itself
    uintptr_t kind;
    KtInt32 result;
  };
  const Case cases[] = {
      {0x4, 0x11, 0, 1},         // read
      {0x8, 0x12, 0, 1},         // write
      {0x18, 0x13, 0, 1},        // append
      {0x1C, 0x33, 0, 1},        // append, also reading
      {0xD, 0x31, 0, 1},         // read and write of an existing file: read with update
      {0xC, 0x32, 0, 1},         // read and write: write with update
      {0x2C, 0x32, 0, 3},        // the same with a lock file
      {0x10004, 0x11, 5, 1},     // a search context
      {0x40004, 0x11, 1, 1},     // the image context
      {0x21, 0x11, 0, 0},        // the existence check only; no lock file
  };
  for (const Case &c : cases) {
    g_opens.clear();
    FILE *file = nullptr;
    EXPECT_EQ(sn_file_open(path.c_str(), c.flags, &file), c.result) << std::hex << c.flags;
    ASSERT_FALSE(g_opens.empty()) << std::hex << c.flags;
    EXPECT_EQ(g_opens.back().mode, c.mode) << std::hex << c.flags;
    EXPECT_EQ(g_opens.back().kind, c.kind) << std::hex << c.flags;
    EXPECT_FALSE(file_exists(path + ".LCK") && c.result != 3) << std::hex << c.flags;
    if (file) ks_sn_file_close(c.result == 3 ? path.c_str() : nullptr, file);
    EXPECT_FALSE(file_exists(path + ".LCK")) << std::hex << c.flags;
    folder.write("moded", "data");
  }
  files().saved_open = kept;
  g_watched.clear();
}

TEST_F(FileRequestTest, TheKernelsOpensBecomeRequestsOfTheSearchContexts) {
  const std::string path = folder.write("hooked", "data");
  folder.write("images/picture", "pixels");
  ASSERT_EQ(ks_sn_file_context_modify_path(2, (folder.path + "/images").c_str(), 0x10001, nullptr), 0u);
  g_watched = path;
  const KtFunc kept = files().saved_open;
  files().saved_open = ki::as_func(recording_open);
  struct Case {
    KtNat32 mode;   // the kernel's open mode
    uintptr_t kind;  // and kind word
    KtNat32 opened;  // the mode the file itself is opened in
    uintptr_t passed;
  };
  const Case cases[] = {
      {KI_FILE_READ, 0, 0x11, 5},
      {KI_FILE_READ | KI_FILE_UPDATE, 0, 0x31, 5},
      {KI_FILE_WRITE, 0, 0x12, 5},
      {KI_FILE_WRITE | KI_FILE_UPDATE, 0, 0x32, 5},
      {KI_FILE_APPEND, 0, 0x13, 5},
      {KI_FILE_APPEND | KI_FILE_UPDATE, 0, 0x33, 5},
      {KI_FILE_READ, 3, 0x11, 1},  // an image: the image context too
  };
  for (const Case &c : cases) {
    g_opens.clear();
    FILE *file = sn_utils_ravd_file_open(path.c_str(), c.mode, reinterpret_cast<void *>(c.kind));
    ASSERT_NE(file, nullptr) << std::hex << c.mode;
    ASSERT_FALSE(g_opens.empty());
    EXPECT_EQ(g_opens.back().mode, c.opened) << std::hex << c.mode;
    EXPECT_EQ(g_opens.back().kind, c.passed) << std::hex << c.mode;
    EXPECT_EQ(sn_utils_ravd_file_close(file), 0u);
  }
  files().saved_open = kept;
  g_watched.clear();
  // The image context's folders serve only the kernel's image kinds.
  EXPECT_EQ(sn_utils_ravd_file_open("picture", KI_FILE_READ, nullptr), nullptr);
  FILE *picture = sn_utils_ravd_file_open("picture", KI_FILE_READ, reinterpret_cast<void *>(2));
  ASSERT_NE(picture, nullptr);
  sn_utils_ravd_file_close(picture);
}

TEST_F(FileRequestTest, FoundFoldersAreAddedAndTheApplicationIsAskedLast) {
  const std::string chosen = folder.write("elsewhere/wanted.ksa", "x");
  Recorder recorder(KI_ANSWER_REPLIED);
  recorder.reply = ki::data_string(chosen.c_str());
  KtNat32 found = 0;
  FILE *file = nullptr;
  const char *path = nullptr;
  ASSERT_EQ(ks_sn_file_open("wanted.ksa", 0x20A05, &found, &file, &path), 0u);  // context 1, ask, add folder
  EXPECT_EQ(found, 0x3u);
  EXPECT_EQ(std::string(path), chosen);
  ks_sn_file_close(nullptr, file);
  const auto asked = recorder.numbered(109);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, static_cast<KtNat32>(KI_NOTIFY_FILE_NAME));
  // The folder was added to context 1: found there without asking.
  recorder.notes.clear();
  found = 0;
  ASSERT_EQ(ks_sn_file_open("wanted.ksa", 0x20805, &found, nullptr, nullptr), 0u);
  EXPECT_EQ(found, 0x1u);
  EXPECT_TRUE(recorder.notes.empty());
  // "Never ask" stops the questions.
  recorder.answer = KI_ANSWER_NEVER_ASK;
  EXPECT_EQ(ks_sn_file_open("absent.ksa", 0x20805, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(recorder.numbered(109).size(), 1u);
  EXPECT_EQ(ks_sn_file_open("absent.ksa", 0x20805, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(recorder.numbered(109).size(), 1u);
  EXPECT_EQ(files().ask_state, 2u);
  // A request without a context of its own asks nothing.
  files().ask_state = 1;
  recorder.notes.clear();
  EXPECT_EQ(ks_sn_file_open("absent.ksa", 0x40000805, nullptr, nullptr, nullptr), 2u);
  EXPECT_TRUE(recorder.notes.empty());
}

TEST_F(FileRequestTest, EachContextAsksWithItsMessageAndFilters) {
  Folder data;
  ASSERT_EQ(load_messages(data, "407 Any|*|\n411 Archives|*.ksa|\n414 Lights|*.ies|\n415 Movies|*.mov|\n"
                                "110 [%s] [%s]\n109 [%s] [%s]\n202 [%s] [%s]\n304 [%s] [%s]\n305 [%s] [%s]\n"),
            0u);
  files().filters_filled = 0;
  ASSERT_EQ(ks_sn_utils_update(), 0u);
  files().contexts[2].filter_text = nullptr;  // the image filter aside: no drivers here
  Recorder recorder;
  struct Case {
    KtNat32 flags;
    KtNat32 message;
    std::string filter;  // the filters of the set contexts 1-4, message 407, the request context's
  };
  const Case cases[] = {
      {0x10805, 110, "Any|*|Any|*|"},
      {0x20805, 109, "Archives|*.ksa|Any|*|Archives|*.ksa|"},
      {0x40805, 202, "Any|*|All Files (*.*)|*.*||"},  // a context without a filter text of its own
      {0x80805, 304, "Lights|*.ies|Any|*|Lights|*.ies|"},
      {0x100805, 305, "Movies|*.mov|Any|*|Movies|*.mov|"},
      {0x1A0805, 110, "Archives|*.ksa|Lights|*.ies|Movies|*.mov|Any|*|Any|*|"},  // several: context 0's
  };
  for (const Case &c : cases) {
    recorder.notes.clear();
    EXPECT_EQ(ks_sn_file_open("dir/absent.ksa", c.flags, nullptr, nullptr, nullptr), 2u);
    const auto asked = recorder.numbered(c.message);
    ASSERT_EQ(asked.size(), 1u) << std::hex << c.flags;
    EXPECT_EQ(asked[0].kind, static_cast<KtNat32>(KI_NOTIFY_FILE_NAME));
    EXPECT_EQ(asked[0].text, "[absent.ksa] [" + c.filter + "]\n") << std::hex << c.flags;
  }
  // After three unanswered queries the application is asked once whether to go on
  // asking (message 217): yes stops the questions.
  files().ask_state = 0;
  files().unanswered_queries = 0;
  for (int i = 0; i < 3; ++i) ks_sn_file_open("absent.ksa", 0x20805, nullptr, nullptr, nullptr);
  EXPECT_EQ(files().unanswered_queries, 3u);
  EXPECT_TRUE(recorder.numbered(217).empty());
  recorder.notes.clear();
  recorder.answer = KI_ANSWER_YES;
  EXPECT_EQ(ks_sn_file_open("absent.ksa", 0x20805, nullptr, nullptr, nullptr), 2u);
  ASSERT_EQ(recorder.numbered(217).size(), 1u);
  EXPECT_EQ(recorder.numbered(217)[0].kind, static_cast<KtNat32>(KI_NOTIFY_YES_NO));
  EXPECT_TRUE(recorder.numbered(109).empty());
  EXPECT_EQ(files().ask_state, 2u);
  // Any other answer keeps asking.
  files().ask_state = 0;
  recorder.notes.clear();
  recorder.answer = KI_ANSWER_NO;
  EXPECT_EQ(ks_sn_file_open("absent.ksa", 0x20805, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(recorder.numbered(217).size(), 1u);
  EXPECT_EQ(recorder.numbered(109).size(), 1u);
  EXPECT_EQ(files().ask_state, 1u);
}

TEST_F(FileRequestTest, TheKernelsFileCallsGoThroughTheSearchWhileTheModeSaysSo) {
  folder.write("data/kernel.txt", "k");
  ASSERT_EQ(ks_sn_file_context_modify_path(0, (folder.path + "/data").c_str(), 0x10001, nullptr), 0u);
  const KtFunc before = KiCallBackGet(KI_CB_FILE_OPEN);
  EXPECT_EQ(KiFileOpen("kernel.txt", KI_FILE_READ | KI_FILE_QUIET), nullptr);
  ASSERT_EQ(ks_sn_file_set_mode(0x40000008u), 0u);
  EXPECT_EQ(ks_sn_file_get_mode(), 0xBu);
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), ki::as_func(sn_utils_ravd_file_open));
  FILE *file = KiFileOpen("kernel.txt", KI_FILE_READ | KI_FILE_QUIET);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KiFileClose(file), 0u);
  const char *full = nullptr;
  EXPECT_EQ(KiFileSearch("kernel.txt", "", &full, 1), 0u);
  EXPECT_STREQ(full, "kernel.txt");
  ASSERT_EQ(ks_sn_file_set_mode(0x80000008u), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), before);
  EXPECT_EQ(ks_sn_ravd_file_pop(), 0x20000012u);
}

// Hooks left in place after the file services went open and close through the
// kernel's own calls rather than through themselves.
TEST(FileHooks, WithoutTheFileServicesTheKernelsOwnCallsServe) {
  Kernel kernel;
  Folder folder;
  const KtFunc open = KiCallBackGet(KI_CB_FILE_OPEN), close = KiCallBackGet(KI_CB_FILE_CLOSE);
  ASSERT_EQ(KsCallBackSet(KI_CB_FILE_OPEN, ki::as_func(sn_utils_ravd_file_open)), 0u);
  ASSERT_EQ(KsCallBackSet(KI_CB_FILE_CLOSE, ki::as_func(sn_utils_ravd_file_close)), 0u);
  FILE *file = KiFileOpen(folder.write("left", "x").c_str(), KI_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KiFileClose(file), 0u);
  EXPECT_EQ(sn_utils_ravd_file_close(nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(sn_utils_ravd_file_open(nullptr, KI_FILE_READ, nullptr), nullptr);
  KsCallBackSet(KI_CB_FILE_OPEN, open);
  KsCallBackSet(KI_CB_FILE_CLOSE, close);
}

TEST_F(FileRequestTest, StreamsWriteReadSkipAndSeek) {
  const std::string path = folder.path + "/stream";
  FILE *file = nullptr;
  ASSERT_EQ(sn_file_open(path.c_str(), 0xC, &file), 1);
  EXPECT_EQ(ks_sn_stream_to_file("abcdef", 6, file), 0u);
  EXPECT_EQ(ks_sn_stream_seek_file(1, file), 0u);
  char two[3] = {};
  EXPECT_EQ(ks_sn_stream_from_file(nullptr, 2, file), 0u);  // skips "bc"
  EXPECT_EQ(ks_sn_stream_from_file(two, 2, file), 0u);
  EXPECT_STREQ(two, "de");
  EXPECT_EQ(ks_sn_stream_from_file(two, 5, file), 2u);  // past the end
  EXPECT_EQ(ks_sn_stream_to_file(nullptr, 1, file), 2u);
  EXPECT_EQ(ks_sn_stream_close_file(file), 0u);
  EXPECT_EQ(ks_sn_stream_seek_file(0, nullptr), 2u);
  // Opening a stream by name searches contexts 0 and 1 for a file that must exist.
  folder.write("streams/found.lob", "abc");
  ASSERT_EQ(ks_sn_file_context_modify_path(1, (folder.path + "/streams").c_str(), 1, nullptr), 0u);
  FILE *found = ks_sn_stream_open_file("found.lob");
  ASSERT_NE(found, nullptr);
  char three[4] = {};
  EXPECT_EQ(ks_sn_stream_from_file(three, 3, found), 0u);
  EXPECT_STREQ(three, "abc");
  EXPECT_EQ(ks_sn_stream_close_file(found), 0u);
  EXPECT_EQ(ks_sn_stream_open_file("missing.lob"), nullptr);
  EXPECT_FALSE(file_exists("missing.lob"));
}

}  // namespace
