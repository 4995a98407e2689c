// Files: open modes and the quiet flag, the backslash retry, the open, close and
// search hooks with the file context, the search path, seeking past the end,
// file sizes, directories, Mac paths, byte order and the wide-character strings.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ki_thread_exit_probe.h"
#include "kimemman.h"
#include "kisystem.h"

using kitest::DiagnosticCapture;
using kitest::KernelUp;
namespace fs = std::filesystem;

namespace {

// A fresh directory for one test, removed afterwards.
struct TempDir {
  // The folder belongs to this object. Its name is unique to each instance, so tests can all use
  // short names such as "f" without meeting each other's files.
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X's inside the buffer it is given, so the pattern has to be a
    // writable string. The returned pointer points into that buffer, and path takes a copy before
    // the buffer goes away.
    std::string pattern = (fs::temp_directory_path() / "kifile-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code remove_all reports trouble instead of throwing. An exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The result is a temporary string. Its c_str() may be passed straight into a call, but a
  // pointer kept past that statement needs a named string behind it.
  std::string operator/(const std::string &name) const { return (path / name).string(); }
};

// Any earlier contents are replaced. The unnamed stream is destroyed at the end of the statement,
// which flushes and closes it, so the bytes are in the file before the function returns.
void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads through the C++ library rather than the services under test, so it checks them
// independently. A missing file and an empty one both give "".
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records every open that reaches the open hook and hands it on to the default.
struct OpenRecord {
  std::string path;
  KtNat32 flags;
  // Kept only to compare addresses; it is never followed.
  void *context;
};
// The hook is a plain function pointer and can capture nothing, so its records have to be global.
// They outlive a test, which is why the tests clear them before counting.
std::vector<OpenRecord> g_opens;
// Because the default still does the opening, a test that installs this hook gets real streams and
// the default's other effects, such as clearing the file context.
FILE *recording_open(const char *path, KtNat32 flags, void *context) {
  g_opens.push_back({path ? path : "", flags, context});
  return ks_ss_file_open(path, flags, context);
}

// ---- opening ---------------------------------------------------------------------------

TEST(FileOpen, ModesReadWriteAppendAndUpdate) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";

  FILE *f = KiFileOpen(p.c_str(), KI_FILE_WRITE);
  ASSERT_NE(f, nullptr);
  // Read and write return a status and not the item count of fread and fwrite, so 0 means that all
  // the items asked for were transferred.
  EXPECT_EQ(KiFileWrite(f, "abc", 1, 3), 0u);
  EXPECT_EQ(KiFileClose(f), 0u);

  f = KiFileOpen(p.c_str(), KI_FILE_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiFileWrite(f, "de", 1, 2), 0u);
  EXPECT_EQ(KiFileClose(f), 0u);
  EXPECT_EQ(read_file(p), "abcde");

  char buf[8] = {};
  f = KiFileOpen(p.c_str(), KI_FILE_READ);
  ASSERT_NE(f, nullptr);
  // One item of five bytes here, where other calls use items of one byte. The zeroed buffer of
  // eight supplies the terminator that the string comparison needs.
  EXPECT_EQ(KiFileRead(f, buf, 5, 1), 0u);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(KiFileWrite(f, "x", 1, 1), KI_STATUS_FAIL) << "a read stream cannot be written";
  KiFileClose(f);

  // Update: read and write on one stream, without truncating.
  f = KiFileOpen(p.c_str(), KI_FILE_READ | KI_FILE_UPDATE);
  ASSERT_NE(f, nullptr);
  // Writing starts at position 0 and replaces only what it covers: two bytes over "abcde" leave
  // "ABcde".
  EXPECT_EQ(KiFileWrite(f, "AB", 1, 2), 0u);
  KiFileClose(f);
  EXPECT_EQ(read_file(p), "ABcde");

  // Write-update truncates and can read back what it wrote.
  f = KiFileOpen(p.c_str(), KI_FILE_WRITE | KI_FILE_UPDATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiFileWrite(f, "xyz", 1, 3), 0u);
  // C requires a positioning call between writing and reading on an update stream, so the rewind
  // does more than move to the start.
  KiFileRewind(f);
  // The buffer still holds "abcde" from the earlier read; without clearing, three new bytes would
  // give "xyzde".
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(KiFileRead(f, buf, 1, 3), 0u);
  EXPECT_STREQ(buf, "xyz");
  KiFileClose(f);

  // Append-update: reads from anywhere, writes at the end.
  f = KiFileOpen(p.c_str(), KI_FILE_APPEND | KI_FILE_UPDATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiFileWrite(f, "!", 1, 1), 0u);
  KiFileRewind(f);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(KiFileRead(f, buf, 1, 4), 0u);
  EXPECT_STREQ(buf, "xyz!");
  KiFileClose(f);
}

TEST(FileOpen, BadModeRaises365EvenWhenQuiet) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";
  // The file exists and can be read, so a refusal below can only come from the mode.
  write_file(p, "x");
  for (KtNat32 flags : {0x0u, 0x4u, 0xFu, 0x14u, 0x20u}) {
    // A new capture for each flag word, so that the count of one belongs to this open alone.
    DiagnosticCapture cap;
    EXPECT_EQ(KiFileOpen(p.c_str(), flags), nullptr) << flags;
    auto d = cap.numbered(365);
    ASSERT_EQ(d.size(), 1u) << flags;
    EXPECT_EQ(d[0].status, KI_STATUS_BAD_ARG);
    EXPECT_EQ(d[0].module, KI_MODULE_SYSTEM);
    ASSERT_EQ(d[0].args.size(), 1u);
    EXPECT_EQ(d[0].args[0].type, KtType(KI_TYPE_INT32));
    // The diagnostic carries the whole rejected flag word as its single argument, as a signed
    // 32-bit integer.
    EXPECT_EQ(d[0].args[0].value.int32, KtInt32(flags));
  }
}

TEST(FileOpen, FailuresRaise362To364UnlessQuiet) {
  KernelUp k;
  TempDir dir;
  // Missing for reading; a missing folder for writing and appending.
  const std::string missing = dir / "no/such";
  // The number follows the base mode: 362 for read, 363 for write and 364 for append. Adding
  // update leaves it unchanged.
  struct {
    KtNat32 flags, number;
  } cases[] = {{KI_FILE_READ, 362}, {KI_FILE_WRITE, 363}, {KI_FILE_APPEND, 364},
               {KI_FILE_READ | KI_FILE_UPDATE, 362}, {KI_FILE_WRITE | KI_FILE_UPDATE, 363}};
  for (auto &c : cases) {
    DiagnosticCapture cap;
    EXPECT_EQ(KiFileOpen(missing.c_str(), c.flags), nullptr);
    // Counting all the diagnostics, and not just the expected number, also shows that nothing else
    // is raised along with it.
    ASSERT_EQ(cap.all().size(), 1u) << c.flags;
    EXPECT_EQ(cap.all()[0].number, c.number);
    EXPECT_EQ(cap.all()[0].status, KI_STATUS_BAD_ARG);
    ASSERT_EQ(cap.all()[0].strings.size(), 1u);
    EXPECT_EQ(cap.all()[0].strings[0], missing);

    // The loud open has just left one diagnostic in the capture; it must go before the quiet one
    // is checked.
    cap.clear();
    EXPECT_EQ(KiFileOpen(missing.c_str(), c.flags | KI_FILE_QUIET), nullptr);
    EXPECT_TRUE(cap.all().empty()) << "quiet " << c.flags;
  }
  DiagnosticCapture cap;
  EXPECT_EQ(KiFileOpen("", KI_FILE_READ), nullptr);
  EXPECT_EQ(KiFileOpen(nullptr, KI_FILE_READ), nullptr);
  EXPECT_TRUE(cap.all().empty()) << "an empty path is refused before any open";
}

TEST(FileOpen, BackslashPathRetriedWithSlashes) {
  KernelUp k;
  TempDir dir;
  fs::create_directories(dir.path / "sub");
  write_file(dir / "sub/file.txt", "hello");
  // On a POSIX system a backslash is an ordinary character in a name, so the path as given asks
  // for one entry called something like "kifile-abc\sub\file.txt" in the parent folder. That entry
  // does not exist, and only the form with slashes reaches the file.
  std::string backslashed = dir.path.string() + "\\sub\\file.txt";

  DiagnosticCapture cap;
  FILE *f = KiFileOpen(backslashed.c_str(), KI_FILE_READ);
  ASSERT_NE(f, nullptr);
  char buf[6] = {};
  EXPECT_EQ(KiFileRead(f, buf, 1, 5), 0u);
  EXPECT_STREQ(buf, "hello");
  KiFileClose(f);
  // The first attempt failed, yet nothing is reported, because the retry succeeded.
  EXPECT_TRUE(cap.all().empty());

  // Neither form exists: the diagnostic names the path as given.
  std::string missing = dir.path.string() + "\\sub\\none.txt";
  EXPECT_EQ(KiFileOpen(missing.c_str(), KI_FILE_READ), nullptr);
  ASSERT_TRUE(cap.has(362));
  EXPECT_EQ(cap.numbered(362)[0].strings[0], missing);
}

TEST(FileOpen, DefaultsServeWithoutDiagnosticsWhileTheKernelIsDown) {
  TempDir dir;
  write_file(dir / "f", "abc");
  // With the kernel down there is no diagnostic capture to ask, so silence is checked on the
  // standard error stream. The calls below include several failures, and the text collected must
  // still be empty at the end.
  testing::internal::CaptureStderr();
  FILE *f = KiFileOpen((dir / "f").c_str(), KI_FILE_READ);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(KiFileClose(f), 0u);
  EXPECT_EQ(KiFileOpen((dir / "missing").c_str(), KI_FILE_READ), nullptr);
  EXPECT_EQ(KiFileOpen((dir / "f").c_str(), 4), nullptr);
  // The status is the same as with the kernel up, where this call also raises 917.
  EXPECT_EQ(KiFileClose(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFileGetContext(), nullptr);
  EXPECT_NE(KiFileSetContext(&dir), 0u) << "no context is kept while the file services are down";
  const char *found = nullptr;
  EXPECT_EQ(KiFileSearch("f", dir.path.c_str(), &found, 0), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir / "f");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FileOpen, ServicesStopWithModuleOne) {
  TempDir dir;
  // Started and stopped by hand, since the test needs to look at the state after the shutdown
  // while it is still running.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(KiFileSetContext(&dir), 0u);
  EXPECT_EQ(KiFileGetContext(), &dir);
  KiSystemTerminate();
  // No open came in between to consume the context, so it was the shutdown that dropped it.
  EXPECT_EQ(KiFileGetContext(), nullptr);
  write_file(dir / "f", "abc");
  FILE *f = KiFileOpen((dir / "f").c_str(), KI_FILE_READ);
  EXPECT_NE(f, nullptr) << "the default open serves again";
  KiFileClose(f);
}

// ---- hooks and the file context ------------------------------------------------------------

TEST(FileHooks, DefaultsInstalledAndRestoredByNull) {
  KernelUp k;
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), ki::as_func(ks_ss_file_open));
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_CLOSE), ki::as_func(ks_ss_file_close));
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_SEARCH), ki::as_func(ks_ss_file_search));
  ASSERT_EQ(KiCallBackSet(KI_CB_FILE_OPEN, ki::as_func(recording_open)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), ki::as_func(recording_open));
  // Setting null does not leave the hook empty; the default function takes its place again.
  ASSERT_EQ(KsCallBackSet(KI_CB_FILE_OPEN, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_FILE_OPEN), ki::as_func(ks_ss_file_open));

  // The functions given out under fixed ids.
  struct {
    // Each row pairs an id with the function expected from it. The row with a null function
    // expects the lookup to give null.
    KtNat32 id;
    KtFunc f;
  } ids[] = {
      {KI_CB_FILE_READ, ki::as_func(KiFileRead)},       {KI_CB_FILE_WRITE, ki::as_func(KiFileWrite)},
      {KI_CB_FILE_SEEK, ki::as_func(KiFileSeek)},       {KI_CB_FILE_TELL, ki::as_func(KiFileTell)},
      {KI_CB_FILE_REWIND, ki::as_func(KiFileRewind)},   {0x10401, ki::as_func(KiByteOrderConvert)},
      {0x10402, ki::as_func(KiByteOrderEnquire)},       {0x10485, ki::as_func(KiFileGetContext)},
      {0x10486, ki::as_func(KiFileSetContext)},         {0x10487, ki::as_func(KiFileOpenExtended)},
      {0x10488, nullptr},                               {0x10489, ki::as_func(KiDirectoryCreate)},
      {0x1048A, ki::as_func(KiFileFlush)},
  };
  for (auto &c : ids) EXPECT_EQ(KiCallBackGet(c.id), c.f) << std::hex << c.id;
  EXPECT_EQ(KsCallBackSet(KI_CB_FILE_READ, ki::as_func(recording_open)), KI_STATUS_BAD_ARG)
      << "the fixed ids are read only";
}

TEST(FileHooks, ContextReachesTheOpenHookAndEveryDefaultOpenClearsIt) {
  KernelUp k;
  TempDir dir;
  write_file(dir / "f", "x");
  g_opens.clear();
  KsCallBackSet(KI_CB_FILE_OPEN, ki::as_func(recording_open));
  // Only the address of this variable matters, as a value the hook can be seen to receive.
  int word = 0;

  EXPECT_EQ(KiFileSetContext(&word), 0u);
  EXPECT_EQ(KiFileGetContext(), &word);
  FILE *f = KiFileOpen((dir / "f").c_str(), KI_FILE_READ);
  ASSERT_NE(f, nullptr);
  KiFileClose(f);
  ASSERT_EQ(g_opens.size(), 1u);
  // KiFileOpen has no context parameter, so the pointer can only have come from the
  // KiFileSetContext call before it.
  EXPECT_EQ(g_opens[0].context, &word);
  EXPECT_EQ(g_opens[0].flags, KI_FILE_READ);
  EXPECT_EQ(KiFileGetContext(), nullptr) << "consumed by the open";

  // A failed open clears it as well; the explicit form hands over its own context.
  KiFileSetContext(&word);
  // The context has to be set again for this case because the successful open above used it up.
  EXPECT_EQ(KiFileOpen((dir / "none").c_str(), KI_FILE_READ | KI_FILE_QUIET), nullptr);
  EXPECT_EQ(KiFileGetContext(), nullptr);
  int other = 0;
  f = KiFileOpenExtended((dir / "f").c_str(), KI_FILE_READ, &other);
  ASSERT_NE(f, nullptr);
  KiFileClose(f);
  // The earlier opens are in the list too, so the latest record is the one to look at.
  EXPECT_EQ(g_opens.back().context, &other);
}

// The count of one in the test below relies on this list being empty at the start, so another test
// that uses the hook has to clear it first.
std::vector<FILE *> g_closed;
KtStatus recording_close(FILE *stream) {
  // Recorded before the stream is closed. Afterwards the pointer serves only for comparison and
  // must not be used as a stream.
  g_closed.push_back(stream);
  return ks_ss_file_close(stream);
}

TEST(FileHooks, CloseGoesThroughItsHookAndNullRaises917) {
  KernelUp k;
  TempDir dir;
  write_file(dir / "f", "x");
  KsCallBackSet(KI_CB_FILE_CLOSE, ki::as_func(recording_close));
  FILE *f = KiFileOpen((dir / "f").c_str(), KI_FILE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiFileClose(f), 0u);
  ASSERT_EQ(g_closed.size(), 1u);
  EXPECT_EQ(g_closed[0], f);

  DiagnosticCapture cap;
  EXPECT_EQ(KiFileClose(nullptr), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(cap.has(917));
  EXPECT_EQ(cap.numbered(917)[0].status, KI_STATUS_BAD_ARG);
  EXPECT_TRUE(cap.numbered(917)[0].args.empty());
}

// ---- search ---------------------------------------------------------------------------------

TEST(FileSearch, TriesEachElementOfTheSearchPathInOrder) {
  KernelUp k;
  TempDir dir;
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  write_file(dir / "b/name", "x");
  KsCallBackSet(KI_CB_FILE_OPEN, ki::as_func(recording_open));
  // The two elements differ on purpose: the first has no final slash and needs one put in before
  // the name, the second already ends in one.
  const std::string a = dir / "a", b = dir / "b/";
  const std::string path = a + ";" + b;

  g_opens.clear();
  const char *found = nullptr;
  EXPECT_EQ(KiFileSearch("name", path.c_str(), &found, 0), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), b + "name");
  // Both elements were tried: the first open missed in a, the second hit in b.
  ASSERT_EQ(g_opens.size(), 2u);
  EXPECT_EQ(g_opens[0].path, a + "/name");
  EXPECT_EQ(g_opens[1].path, b + "name") << "no second slash after an element ending in one";
  // The search tests each candidate by opening it for reading. The quiet flag keeps the misses
  // along the way from raising 362.
  for (auto &o : g_opens) EXPECT_EQ(o.flags, KI_FILE_READ | KI_FILE_QUIET);

  // The name first, when asked: here it is not found as given.
  g_opens.clear();
  // The last argument puts the bare name in front of the path elements, which makes three opens in
  // place of two. The case relies on the working directory having no file called "name".
  EXPECT_EQ(KiFileSearch("name", path.c_str(), &found, 1), 0u);
  ASSERT_EQ(g_opens.size(), 3u);
  EXPECT_EQ(g_opens[0].path, "name");
  EXPECT_EQ(std::string(found), b + "name");

  // Found nowhere: not an error, no result, no diagnostic.
  DiagnosticCapture cap;
  EXPECT_EQ(KiFileSearch("other", path.c_str(), &found, 0), 0u);
  // The pointer still held the last hit before this call, so the null shows that a miss overwrites
  // the old result.
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(cap.all().empty());

  // Empty elements are passed over (they would name the root folder).
  g_opens.clear();
  // Splitting ";a;;b;" at the semicolons gives five elements, three of them empty. Only the two
  // real ones lead to an open.
  const std::string gaps = ";" + a + ";;" + b + ";";
  EXPECT_EQ(KiFileSearch("name", gaps.c_str(), &found, 0), 0u);
  ASSERT_EQ(g_opens.size(), 2u);
  EXPECT_EQ(g_opens[0].path, a + "/name");
}

// A search on a thread of its own keeps the path it found without a thread-local
// object the C library must register a destructor for (a registration that ends the
// process when memory is short), as the temporaries of strings do.
TEST(FileSearch, AThreadKeepsItsFoundPathWithoutAThreadExitRegistration) {
  KernelUp k;
  TempDir dir;
  write_file(dir / "name", "x");
  const std::string path = dir.path.string();
  std::string found_path;
  // The string conversion runs under the same count as the search, so a registration made by
  // either call would show up in the number returned.
  const int registered = kitest::thread_exit_registrations([&] {
    const char *found = nullptr;
    EXPECT_EQ(KiFileSearch("name", path.c_str(), &found, 0), 0u);
    // The characters are copied while the thread is still running, because the result is held for
    // the thread that searched.
    if (found) found_path = found;
    EXPECT_NE(KsGStringConvert("text", KI_GSTRING_ASCII, KI_GSTRING_WIDE), nullptr);
  });
  EXPECT_EQ(found_path, path + "/name");
  EXPECT_EQ(registered, 0);
}

TEST(FileSearch, WithoutASearchPathTheNameAloneIsTried) {
  KernelUp k;
  TempDir dir;
  const std::string full = dir / "here";
  write_file(full, "x");
  // A pointer that is neither null nor a possible result, so that the checks show the search wrote
  // to it. It is never followed.
  const char *found = reinterpret_cast<const char *>(1);
  // The last argument does not ask for the name first, but with no search path it is the only
  // candidate left.
  EXPECT_EQ(KiFileSearch(full.c_str(), nullptr, &found, 0), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), full);
  // An empty path behaves like a null one, and a miss is again a success with a null result.
  EXPECT_EQ(KiFileSearch((dir / "gone").c_str(), "", &found, 0), 0u);
  EXPECT_EQ(found, nullptr);

  found = reinterpret_cast<const char *>(1);
  EXPECT_EQ(KiFileSearch("", "a", &found, 0), KI_STATUS_BAD_ARG);
  // A refused name also clears the result, so a caller that ignores the status does not keep an
  // old pointer.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KiFileSearch(nullptr, "a", &found, 0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFileSearch("x", "a", nullptr, 0), KI_STATUS_BAD_ARG);
}

TEST(FileSearch, ResultOfOneThreadSurvivesAnotherThreadsSearch) {
  KernelUp k;
  TempDir dir;
  write_file(dir / "one", "1");
  write_file(dir / "two", "2");
  const char *mine = nullptr;
  ASSERT_EQ(KiFileSearch("one", dir.path.c_str(), &mine, 0), 0u);
  ASSERT_NE(mine, nullptr);
  std::string theirs;
  // The second search runs between getting the first result and reading it. If both threads shared
  // one buffer, the first pointer would now read as the path of "two".
  std::thread t([&] {
    const char *found = nullptr;
    KiFileSearch("two", dir.path.c_str(), &found, 0);
    theirs = found ? found : "";
  });
  t.join();
  EXPECT_EQ(theirs, dir / "two");
  EXPECT_EQ(std::string(mine), dir / "one");
}

// ---- streams ---------------------------------------------------------------------------------

// A file open for writing and reading that holds "abcd", still in the stream's buffer.
struct WrittenFile : ::testing::Test {
  // Members are built in this order and destroyed in reverse: the path needs the directory to
  // exist first, and the directory is removed before the kernel object goes.
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";
  // The fixture only opens the stream; each test closes it itself, since several go on to read the
  // file afterwards.
  FILE *f = nullptr;
  void SetUp() override {
    f = KiFileOpen(p.c_str(), KI_FILE_WRITE | KI_FILE_UPDATE);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the stream
    // without checking it again.
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(KiFileWrite(f, "abcd", 1, 4), 0u);
  }
};

TEST_F(WrittenFile, PastTheEndFillsWithZeros) {
  EXPECT_EQ(KiFileSeek(f, 10, KI_FILE_SEEK_START), 0u);
  EXPECT_EQ(KiFileTell(f), 10);
  KtNat32 size = 0;
  EXPECT_EQ(KsPathnameGetFileSize(nullptr, f, &size), 0u);
  EXPECT_EQ(size, 4u) << "the seek itself writes nothing: the system takes a position past the end";

  // From the current position, past the end again.
  EXPECT_EQ(KiFileSeek(f, 2, KI_FILE_SEEK_CURRENT), 0u);
  EXPECT_EQ(KiFileTell(f), 12);
  ASSERT_EQ(KiFileWrite(f, "z", 1, 1), 0u);
  EXPECT_EQ(KiFileClose(f), 0u);
  // Four letters, eight zero bytes at offsets 4 to 11 and the "z" at 12 make 13 bytes. The
  // explicit length is needed because the string would otherwise stop at the first zero.
  EXPECT_EQ(read_file(p), std::string("abcd\0\0\0\0\0\0\0\0z", 13));
}

TEST_F(WrittenFile, PastTheEndLeavesTheGapUnwrittenAndReadsZeros) {
  constexpr long kFar = 64L << 20;
  ASSERT_EQ(KiFileSeek(f, kFar, KI_FILE_SEEK_START), 0u);
  EXPECT_EQ(KiFileTell(f), kFar);
  ASSERT_EQ(KiFileWrite(f, "z", 1, 1), 0u);
  // fstat sees only what has reached the system, so the "z" has to leave the stream's buffer
  // first.
  KiFileFlush(f);
  struct stat st {};
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_size, kFar + 1);
  // st_blocks counts units of 512 bytes. The limit of 1 MiB leaves room for the file system's own
  // block size while staying far below the 64 MiB gap; it needs a temporary folder on a file
  // system that supports holes.
  EXPECT_LT(st.st_blocks * 512, 1L << 20) << "the gap takes no room on the disk";
  // The gap reads as zeros and the bytes written before the seek are kept.
  char head[6] = {};
  ASSERT_EQ(KiFileSeek(f, 0, KI_FILE_SEEK_START), 0u);
  // Six bytes cover the four written and the first two of the gap, so the join between them is
  // checked as well.
  ASSERT_EQ(KiFileRead(f, head, 1, 6), 0u);
  EXPECT_EQ(std::string(head, 6), std::string("abcd\0\0", 6));
  // Starts as something other than zero, so that a zero afterwards must have come from the file.
  char middle = 'x';
  ASSERT_EQ(KiFileSeek(f, kFar / 2, KI_FILE_SEEK_START), 0u);
  ASSERT_EQ(KiFileRead(f, &middle, 1, 1), 0u);
  EXPECT_EQ(middle, '\0');
  KiFileClose(f);
}

// Past the end the position is the system's to keep; a write there that the system
// refuses fails and leaves the file as it was.
TEST_F(WrittenFile, AWritePastTheEndThatTheSystemRefusesFailsAndLeavesTheFile) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing beyond the size limit sends SIGXFSZ, which by default ends the process. When it is
  // ignored, the write returns an error that can be checked.
  auto *previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The limit of 65536 bytes lies above the 4 bytes already written and below the target at
  // 1048576, so only the write after the seek can hit it. Only the soft limit is lowered, which
  // lets the process raise it again.
  small.rlim_cur = 1 << 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Results are stored and checked later, because the limit covers the whole process: a failure
  // message written to a log file now could run into it too.
  const KtStatus sought = KiFileSeek(f, 1 << 20, KI_FILE_SEEK_START);
  const long at = KiFileTell(f);
  KtStatus written = KiFileWrite(f, "Z", 1, 1);
  // The single byte may simply stay in the buffer, in which case the refusal first appears at the
  // flush. Joining both statuses catches it in either place.
  written |= KiFileFlush(f);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(sought, 0u);
  EXPECT_EQ(at, 1 << 20);
  EXPECT_EQ(written, KI_STATUS_FAIL);
  struct stat st {};
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_size, 4) << "the file keeps its size";
  KiFileClose(f);
  EXPECT_EQ(read_file(p), "abcd");
}

TEST(FileSeek, OriginsAndFailures) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";
  write_file(p, "0123456789");
  FILE *f = KiFileOpen(p.c_str(), KI_FILE_READ);
  ASSERT_NE(f, nullptr);
  char c = 0;

  // The position moves as follows: seek to 3, reading "3" leaves 4; 2 further is 6, reading "6"
  // leaves 7; 3 back is 4, reading "4" leaves 5; and one before the end is 9.
  EXPECT_EQ(KiFileSeek(f, 3, KI_FILE_SEEK_START), 0u);
  EXPECT_EQ(KiFileRead(f, &c, 1, 1), 0u);
  EXPECT_EQ(c, '3');
  EXPECT_EQ(KiFileSeek(f, 2, KI_FILE_SEEK_CURRENT), 0u);
  EXPECT_EQ(KiFileRead(f, &c, 1, 1), 0u);
  EXPECT_EQ(c, '6');
  EXPECT_EQ(KiFileSeek(f, -3, KI_FILE_SEEK_CURRENT), 0u);
  EXPECT_EQ(KiFileRead(f, &c, 1, 1), 0u);
  EXPECT_EQ(c, '4');
  EXPECT_EQ(KiFileSeek(f, -1, KI_FILE_SEEK_END), 0u);
  EXPECT_EQ(KiFileRead(f, &c, 1, 1), 0u);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(KiFileSeek(f, 10, KI_FILE_SEEK_START), 0u) << "the end itself";

  // Past the end of a read stream: the seek is made and the next read finds nothing.
  EXPECT_EQ(KiFileSeek(f, 20, KI_FILE_SEEK_START), 0u);
  EXPECT_EQ(KiFileTell(f), 20);
  EXPECT_EQ(KiFileRead(f, &c, 1, 1), KI_STATUS_FAIL);

  // Failures leave the position where it was.
  EXPECT_EQ(KiFileSeek(f, 4, KI_FILE_SEEK_START), 0u);
  EXPECT_EQ(KiFileSeek(f, -1, KI_FILE_SEEK_START), KI_STATUS_FAIL);
  // From position 4, five back would be -1, before the start of the file.
  EXPECT_EQ(KiFileSeek(f, -5, KI_FILE_SEEK_CURRENT), KI_STATUS_FAIL);
  EXPECT_EQ(KiFileTell(f), 4);
  EXPECT_EQ(KiFileRead(f, &c, 1, 1), 0u);
  EXPECT_EQ(c, '4');
  // A bad origin gives the bad-argument status, while an impossible target gives the failure
  // status. Zero is refused, so C's SEEK_SET, which is 0 on POSIX systems, cannot be passed in
  // place of the start constant.
  for (KtNat32 origin : {0u, 4u, 0xFFu}) EXPECT_EQ(KiFileSeek(f, 0, origin), KI_STATUS_BAD_ARG);
  KiFileClose(f);
  EXPECT_EQ(read_file(p), "0123456789");
}

// An append stream writes at its end wherever it was sought.
TEST(FileSeek, AppendStreamWritesAtItsEnd) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";
  write_file(p, "ab");
  FILE *f = KiFileOpen(p.c_str(), KI_FILE_APPEND);
  ASSERT_NE(f, nullptr);
  // The seek to 5 succeeds although the file has 2 bytes, but the write goes to offset 2, giving
  // "abc" with no gap.
  EXPECT_EQ(KiFileSeek(f, 5, KI_FILE_SEEK_START), 0u);
  EXPECT_EQ(KiFileWrite(f, "c", 1, 1), 0u);
  KiFileClose(f);
  EXPECT_EQ(read_file(p), "abc");
}

TEST(FileStreams, ShortfallsAndNullStreams) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";
  write_file(p, "abcd");
  FILE *f = KiFileOpen(p.c_str(), KI_FILE_READ);
  ASSERT_NE(f, nullptr);
  char buf[16];
  // Four bytes hold two items of two bytes. The shortfall is reported as a failure and the caller
  // is not told how many items arrived.
  EXPECT_EQ(KiFileRead(f, buf, 2, 3), KI_STATUS_FAIL) << "only two of three items";
  // The stream is at its end here, yet asking for no items succeeds.
  EXPECT_EQ(KiFileRead(f, buf, 1, 0), 0u);
  EXPECT_EQ(KiFileRewind(f), 0u);
  EXPECT_EQ(KiFileTell(f), 0);
  EXPECT_EQ(KiFileRead(f, buf, 2, 2), 0u);
  EXPECT_EQ(KiFileFlush(f), 0u);
  KiFileClose(f);

  EXPECT_EQ(KiFileRead(nullptr, buf, 1, 1), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFileWrite(nullptr, buf, 1, 1), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFileSeek(nullptr, 0, KI_FILE_SEEK_START), KI_STATUS_BAD_ARG);
  // Tell returns a position and not a status, so a null stream gives -1, which no real position
  // can be.
  EXPECT_EQ(KiFileTell(nullptr), -1);
  EXPECT_EQ(KiFileRewind(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFileFlush(nullptr), KI_STATUS_BAD_ARG) << "never flushes every stream";
}

// ---- paths ------------------------------------------------------------------------------------

TEST(FilePaths, DirectoryCreate) {
  KernelUp k;
  TempDir dir;
  EXPECT_EQ(KiDirectoryCreate((dir / "d").c_str()), 0u);
  EXPECT_TRUE(fs::is_directory(dir.path / "d"));
  // A folder that is already there counts as a failure, so a caller who only wants it to exist has
  // to check for that separately.
  EXPECT_EQ(KiDirectoryCreate((dir / "d").c_str()), KI_STATUS_BAD_ARG) << "exists";
  // Only the last level is created; missing parents are not made.
  EXPECT_EQ(KiDirectoryCreate((dir / "x/y").c_str()), KI_STATUS_BAD_ARG) << "no parent";
  EXPECT_EQ(KiDirectoryCreate(""), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDirectoryCreate(nullptr), KI_STATUS_BAD_ARG);
}

TEST(FilePaths, FileSizeOfPathsAndStreams) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "f";
  write_file(p, "12345");
  KtNat32 size = 77;
  EXPECT_EQ(KsPathnameGetFileSize(p.c_str(), nullptr, &size), 0u);
  EXPECT_EQ(size, 5u);

  // A stream's size counts what is still in its buffer; the stream wins over the path.
  FILE *f = KiFileOpen(p.c_str(), KI_FILE_APPEND);
  ASSERT_NE(f, nullptr);
  // These three bytes are not flushed before the size is asked for: 5 in the file and 3 written
  // give 8. The path in the next call does not exist, so the success comes from the stream.
  KiFileWrite(f, "678", 1, 3);
  EXPECT_EQ(KsPathnameGetFileSize("/no/such/file", f, &size), 0u);
  EXPECT_EQ(size, 8u);
  KiFileClose(f);

  size = 77;
  EXPECT_EQ(KsPathnameGetFileSize((dir / "missing").c_str(), nullptr, &size), KI_STATUS_BAD_ARG);
  // The starting value of 77 is replaced by 0, so a failed call does not leave an old size behind.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KsPathnameGetFileSize("", nullptr, &size), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsPathnameGetFileSize(nullptr, nullptr, &size), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsPathnameGetFileSize(p.c_str(), nullptr, nullptr), KI_STATUS_BAD_ARG);
}

TEST(FilePaths, SizesBeyond32BitsAreRefusedNotCut) {
  KernelUp k;
  TempDir dir;
  const std::string p = dir / "big";
  // Sparse files: no disk space is used.
  struct {
    // 0xFFFFFFFF is the largest size that fits in 32 bits. Cut to 32 bits, the next two would come
    // out as 0 and 5 and look like ordinary small files, hence the refusal.
    off_t bytes;
    KtStatus status;
    KtNat32 size;
  } cases[] = {{off_t(0xFFFFFFFF), 0, 0xFFFFFFFFu},
               {off_t(0x100000000), KI_STATUS_BAD_ARG, 0},
               {off_t(0x100000005), KI_STATUS_BAD_ARG, 0}};
  for (auto &c : cases) {
    // Empties the file from the round before; truncate then extends it to the wanted length
    // without writing any data.
    write_file(p, "");
    ASSERT_EQ(truncate(p.c_str(), c.bytes), 0);
    KtNat32 size = 77;
    EXPECT_EQ(KsPathnameGetFileSize(p.c_str(), nullptr, &size), c.status) << c.bytes;
    EXPECT_EQ(size, c.size) << c.bytes;
    FILE *f = KiFileOpen(p.c_str(), KI_FILE_READ);
    ASSERT_NE(f, nullptr);
    size = 77;
    EXPECT_EQ(KsPathnameGetFileSize(nullptr, f, &size), c.status) << c.bytes;
    EXPECT_EQ(size, c.size) << c.bytes;
    KiFileClose(f);
  }
}

TEST(FilePaths, MacPaths) {
  struct {
    // In the wanted forms a relative path starts with a colon and an absolute one does not, a
    // leading "/Volumes" is dropped, "." vanishes and each ".." adds a colon. For "a/../../b" that
    // is ":", "a:", ":", ":" and "b", giving ":a:::b".
    const char *path, *want;
  } cases[] = {
      {"/Volumes/Macintosh HD/Users/x/file.txt", "Macintosh HD:Users:x:file.txt"},
      {"/tmp/dir/", "tmp:dir:"},
      {"dir/file", ":dir:file"},
      {"../a/b", "::a:b"},
      {"/a/./b/../c", "a:b::c"},
      {"./a/b", ":a:b"},
      {"/./vol/x", "vol:x"},
      {"a//b", ":a:b"},
      {"a/../../b", ":a:::b"},
      {"a/.", ":a:"},
      {"a/..", ":a::"},
      {"dir\\sub\\file", ":dir:sub:file"},
      {"/VolumesX/a", "VolumesX:a"},
      {"/", ":"},
  };
  for (auto &c : cases) {
    char *mac = KsSystemGetMacPath(c.path);
    ASSERT_NE(mac, nullptr) << c.path;
    EXPECT_STREQ(mac, c.want) << c.path;
    // The caller owns the returned string and releases it with the kernel's own deallocator.
    KiDeallocate(mac);
  }
  // A bare name has no separator to convert and gives null, not ":file", so callers must be ready
  // to use the name as it is.
  EXPECT_EQ(KsSystemGetMacPath("file"), nullptr);
  EXPECT_EQ(KsSystemGetMacPath(""), nullptr);
  EXPECT_EQ(KsSystemGetMacPath(nullptr), nullptr);
}

// ---- byte order -------------------------------------------------------------------------------

TEST(ByteOrder, EnquireGivesThePositionOfEverySignificance) {
  KtNat32 count = 99, perm[8];
  EXPECT_EQ(KiByteOrderEnquire(KI_TYPE_DOUBLE, &count, perm), 0u);
  ASSERT_EQ(count, 8u);
  // Check against the layout of an 8-byte value on this machine.
  const std::uint64_t probe = 0x0706050403020100ull;
  unsigned char bytes[8];
  std::memcpy(bytes, &probe, 8);
  for (KtNat32 k = 0; k < 8; ++k) EXPECT_EQ(bytes[perm[k]], k) << k;

  for (KtType t : {KtType(KI_TYPE_FLOAT), KtType(KI_TYPE_INT32), KtType(KI_TYPE_NULL)}) {
    count = 99;
    EXPECT_EQ(KiByteOrderEnquire(t, &count, perm), KI_STATUS_BAD_ARG);
    // A refused type sets the count to 0, so the 99 from before the call does not survive.
    EXPECT_EQ(count, 0u);
  }
  count = 99;
  EXPECT_EQ(KiByteOrderEnquire(KI_TYPE_DOUBLE, &count, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KiByteOrderEnquire(KI_TYPE_DOUBLE, nullptr, perm), KI_STATUS_BAD_ARG);
}

TEST(ByteOrder, ConvertCopiesReversesAndRefuses) {
  KtNat32 native[8], reversed[8];
  KtNat32 count;
  ASSERT_EQ(KiByteOrderEnquire(KI_TYPE_DOUBLE, &count, native), 0u);
  // Mirrors the machine's order: if native runs from 0 to 7, reversed runs from 7 to 0. The test
  // works on either kind of machine because it starts from what the enquiry returned.
  for (KtNat32 i = 0; i < 8; ++i) reversed[i] = native[7 - i];

  const double value = 1234.5678;
  unsigned char out[8];
  EXPECT_EQ(KiByteOrderConvert(native, native, 8, &value, out), 0u);
  EXPECT_EQ(std::memcmp(out, &value, 8), 0);

  EXPECT_EQ(KiByteOrderConvert(native, reversed, 8, &value, out), 0u);
  std::uint64_t bits, swapped;
  // Both values are compared as bit patterns, since a double with its bytes swapped need not be a
  // meaningful number.
  std::memcpy(&bits, &value, 8);
  std::memcpy(&swapped, out, 8);
  EXPECT_EQ(swapped, __builtin_bswap64(bits));

  // In place, and back again.
  EXPECT_EQ(KiByteOrderConvert(reversed, native, 8, out, out), 0u);
  EXPECT_EQ(std::memcmp(out, &value, 8), 0);

  unsigned char big[17] = {}, sink[17] = {};
  KtNat32 ident[17];
  for (KtNat32 i = 0; i < 17; ++i) ident[i] = i;
  EXPECT_EQ(KiByteOrderConvert(ident, ident, 16, big, sink), 0u) << "16 bytes is the most";
  EXPECT_EQ(KiByteOrderConvert(ident, ident, 17, big, sink), KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE);
  // The statuses add up: a null order together with too many bytes reports both conditions in one
  // value.
  EXPECT_EQ(KiByteOrderConvert(nullptr, ident, 17, big, sink),
            KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE | KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiByteOrderConvert(ident, ident, 4, nullptr, sink), KI_STATUS_BAD_ARG);
  // For four bytes the valid positions are 0 to 3, so the 4 would reach outside the item. It is
  // refused in the source order as well as in the target order.
  KtNat32 bad[4] = {0, 1, 4, 2};
  // A fill value that the zeroed source could not produce, so any byte written to the target would
  // show.
  std::memset(sink, 0xAB, sizeof sink);
  EXPECT_EQ(KiByteOrderConvert(ident, bad, 4, big, sink), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiByteOrderConvert(bad, ident, 4, big, sink), KI_STATUS_BAD_ARG);
  EXPECT_EQ(sink[0], 0xAB) << "nothing written";
  EXPECT_EQ(KiByteOrderConvert(ident, ident, 0, big, sink), 0u);
  EXPECT_EQ(sink[0], 0xAB);
}

// ---- wide-character strings -------------------------------------------------------------------

std::vector<KtInt32> wide(const wchar_t *s) { return std::vector<KtInt32>(s, s + std::wcslen(s) + 1); }
// The C library promises only the sign of a comparison, so results are reduced to -1, 0 or 1
// before they are compared.
int sign(long v) { return (v > 0) - (v < 0); }

TEST(WideStrings, AgreeWithTheCLibrary) {
  // The texts are copied one wide character to one integer. With a narrower wchar_t the last text
  // would need two units for its first character and the copies would not match the kernel's
  // strings.
  static_assert(sizeof(wchar_t) == sizeof(KtInt32));
  const wchar_t *texts[] = {L"", L"a", L"abc", L"abd", L"ab", L"\u00e9t\u00e9", L"\U0001F600x"};
  for (const wchar_t *x : texts) {
    auto a = wide(x);
    EXPECT_EQ(__ki_wcslen(a.data()), std::wcslen(x));
    EXPECT_EQ(__ki_wcschr(a.data(), 0), a.data() + std::wcslen(x)) << "the terminator is found";
    for (const wchar_t *y : texts) {
      auto b = wide(y);
      EXPECT_EQ(sign(__ki_wcscmp(a.data(), b.data())), sign(std::wcscmp(x, y)));
      // The counts run from 0, where nothing is compared and any two strings are equal, to 3, the
      // length of the longest texts.
      for (KtNat32 n = 0; n < 4; ++n)
        EXPECT_EQ(sign(__ki_wcsncmp(a.data(), b.data(), n)), sign(std::wcsncmp(x, y, n)));
    }
  }
  auto abc = wide(L"abc"), abd = wide(L"abd");
  EXPECT_EQ(__ki_wcscmp(abc.data(), abd.data()), -1) << "the difference of the characters";
  EXPECT_EQ(__ki_wcschr(abc.data(), 'b'), abc.data() + 1);
  EXPECT_EQ(__ki_wcschr(abc.data(), 'z'), nullptr);
  // Extreme characters: the difference keeps its sign.
  KtInt32 lo[] = {INT32_MIN, 0}, hi[] = {INT32_MAX, 0};
  EXPECT_LT(__ki_wcscmp(lo, hi), 0);
  EXPECT_GT(__ki_wcsncmp(hi, lo, 1), 0);

  KtInt32 buf[8];
  std::fill(std::begin(buf), std::end(buf), 0x55);
  EXPECT_EQ(__ki_wcsncpy(buf, abc.data(), 6), buf);
  // Six elements are written: three letters and three zeros of padding. The 0x55 at index 6 shows
  // that the copy stops at its count.
  EXPECT_EQ(std::vector<KtInt32>(buf, buf + 7), (std::vector<KtInt32>{'a', 'b', 'c', 0, 0, 0, 0x55}));
  __ki_wcsncpy(buf, abd.data(), 2);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 'b');
  // This "c" is left over from the copy before; the source has a "d" in that place.
  EXPECT_EQ(buf[2], 'c') << "a count below the length copies no terminator";
  __ki_wcscpy(buf, abc.data());
  // Two strings of three letters and one terminator take seven of the eight elements.
  __ki_wcscat(buf, abd.data());
  auto both = wide(L"abcabd");
  EXPECT_EQ(__ki_wcscmp(buf, both.data()), 0);
  EXPECT_EQ(__ki_wcslen(buf), 6u);
}

}  // namespace
