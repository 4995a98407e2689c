// The command line's outputs: what the process writes while texts are kept reaches
// the log and the last lines, not the outputs; the front end's own lines reach the
// outputs as the shown level says; the progress line off and on a terminal; a pipe
// that cannot be made, a log that cannot be opened or written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failing_new.hpp"
#include "host_console.hpp"
#include "host_files.hpp"

namespace {

using host::Console;

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty file of the test's own, removed at its end.
struct TempFile {
  std::string path = [] {
    char name[] = "/tmp/kihost-console-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  ~TempFile() { unlink(path.c_str()); }
};

// One of the process's outputs pointed elsewhere for the test's length.
class Redirected {
 public:
  Redirected(int fd, int to) : fd_(fd), saved_(dup(fd)) {
    std::fflush(nullptr);
    dup2(to, fd);
  }
  ~Redirected() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_, saved_;
};

// Standard output and standard error pointed at files of their own.
struct Outputs {
  TempFile out_file, err_file;
  const std::string &out = out_file.path, &err = err_file.path;
  int out_fd = open(out.c_str(), O_WRONLY | O_TRUNC), err_fd = open(err.c_str(), O_WRONLY | O_TRUNC);
  Redirected o{1, out_fd}, e{2, err_fd};
  ~Outputs() {
    close(out_fd);
    close(err_fd);
  }
};

void put(int fd, const std::string &text) { ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())); }

// The texts a render writes: through both outputs, by the C library and directly,
// with blank lines, a line in two pieces and a last line without its newline.
void write_texts() {
  put(1, "first on the output\n\n");
  std::fprintf(stderr, "second on the error\n   \n");
  std::fflush(stderr);
  put(2, "a line in ");
  put(1, "two pieces\n");
  for (int i = 1; i <= 25; ++i) put(i % 2 ? 1 : 2, "line " + std::to_string(i) + "\n");
  put(2, "no newline at the end");
}

const char *const kLog =
    "first on the output\n\nsecond on the error\n   \na line in two pieces\n"
    "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\n"
    "line 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20\nline 21\nline 22\nline 23\n"
    "line 24\nline 25\nno newline at the end\n";

std::string tail_shown() {
  std::string t = "vemra: the last 20 lines of the log:\n";
  for (int i = 7; i <= 25; ++i) t += "  line " + std::to_string(i) + "\n";
  return t + "  no newline at the end\n";
}

TEST(Console, KeptTextsReachTheLogAndTheLastLinesAndNotTheOutputs) {
  TempFile log_file;
  const std::string &log = log_file.path;
  {
    Outputs o;
    std::string error, warning;
    Console &c = Console::instance();
    ASSERT_TRUE(c.keep(Console::Show::kNormal, log, &error, &warning)) << error;
    EXPECT_TRUE(warning.empty());
    EXPECT_TRUE(c.keeping());
    write_texts();
    c.say(Console::Level::kError, "an error");
    c.say(Console::Level::kWarning, "a warning");
    c.say(Console::Level::kResult, "the result");
    c.release(false);
    EXPECT_FALSE(c.keeping());
    EXPECT_EQ(read_all(o.out), "the result\n");
    EXPECT_EQ(read_all(o.err), "an error\na warning\n");  // no last lines: nothing failed
    const std::vector<std::string> last = c.lastLines();
    ASSERT_EQ(last.size(), Console::kLastLines);
    EXPECT_EQ(last.front(), "line 7");
    EXPECT_EQ(last.back(), "no newline at the end");
    // The outputs are the process's own again.
    put(2, "after\n");
    EXPECT_EQ(read_all(o.err), "an error\na warning\nafter\n");
  }
  EXPECT_EQ(read_all(log), kLog);
}

// Waits until the reader has taken the line.
void wait_for(const std::string &line) {
  for (int i = 0; i < 5000; ++i) {
    const std::vector<std::string> last = Console::instance().lastLines();
    if (!last.empty() && last.back() == line) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the reader never took " << line;
}

TEST(Console, AFailedRenderShowsItsLastLinesAsTheShownLevelSays) {
  const std::string log(kLog), last_line = "no newline at the end\n";
  const std::string all_but_last = log.substr(0, log.size() - last_line.size());
  struct Row {
    Console::Show show;
    std::string out, err;
  };
  const Row rows[] = {
      {Console::Show::kNormal, "the result\n", "an error\na warning\n" + tail_shown()},
      // Verbose: every text as it came (the last one once the pipe ends), and no last
      // lines after them.
      {Console::Show::kVerbose, "the result\n", all_but_last + "an error\na warning\n" + last_line},
      {Console::Show::kQuiet, "", "an error\n"},
  };
  for (const Row &row : rows) {
    Outputs o;
    std::string error, warning;
    Console &c = Console::instance();
    ASSERT_TRUE(c.keep(row.show, "", &error, &warning)) << error;
    write_texts();
    wait_for("line 25");
    c.say(Console::Level::kError, "an error");
    c.say(Console::Level::kWarning, "a warning");
    c.say(Console::Level::kResult, "the result");
    c.release(true);
    EXPECT_EQ(read_all(o.out), row.out) << int(row.show);
    EXPECT_EQ(read_all(o.err), row.err) << int(row.show);
    // A failure that kept nothing shows no lines.
    ASSERT_TRUE(c.keep(row.show, "", &error, &warning)) << error;
    c.say(Console::Level::kError, "again");
    c.release(true);
    EXPECT_EQ(read_all(o.err), row.err + "again\n") << int(row.show);
  }
}

TEST(Console, ProgressOffATerminalIsALinePerStage) {
  for (Console::Show show : {Console::Show::kNormal, Console::Show::kVerbose, Console::Show::kQuiet}) {
    Outputs o;
    std::string error, warning;
    Console &c = Console::instance();
    ASSERT_TRUE(c.keep(show, "", &error, &warning));
    c.progress("", 0, false);  // no stage yet
    c.progress("Loading Model", 0, false);
    c.progress("Loading Model", 40, false);
    c.progress("Rendering", 50, false);
    c.progress("Rendering", 75, false);
    c.progress("Rendering Complete", 100, true);
    c.release(false);
    EXPECT_EQ(read_all(o.err),
              show == Console::Show::kQuiet ? ""
                                            : "vemra: Loading Model\nvemra: Rendering\nvemra: Rendering Complete\n");
  }
}

// The model readers' warnings are said in the form of the command line's other
// warnings (a diagnostic said, the log cut short): "vemra: warning: " and the text; not
// when quiet.
TEST(Console, TheModelsWarningsAreSaidInTheFormOfEveryWarning) {
  for (const Console::Show show : {Console::Show::kNormal, Console::Show::kQuiet}) {
    Outputs o;
    Console &c = Console::instance();
    std::string error, warning;
    ASSERT_TRUE(c.keep(show, "", &error, &warning));
    host::warn("model file: m.obj: 2 faces of fewer than three corners left out");
    c.release(false);
    EXPECT_EQ(read_all(o.err), show == Console::Show::kQuiet
                                   ? ""
                                   : "vemra: warning: model file: m.obj: 2 faces of fewer than three corners left out\n");
  }
}

// A diagnostic of the rendering system that changes what the picture shows is said as
// the command line's own warning unless quiet, besides being kept; other diagnostics
// and lines that only look alike are kept alone.
TEST(Console, ADiagnosticThatChangesThePictureIsSaidAsAWarning) {
  const std::string said = "Bounced light cut short: the radiosity spent the work it may";
  const std::string texts = "RAVD(status[0x20000000], module[6], code[1468]):\n   1468: " + said +
                            "\n   1320: The control sets the criterion\n1468 without its colon\n 14680: longer\n";
  const std::string warning_line = "vemra: warning: " + said + "\n";
  struct Row {
    Console::Show show;
    std::string err;
  };
  const Row rows[] = {
      {Console::Show::kNormal, warning_line},
      {Console::Show::kVerbose, "RAVD(status[0x20000000], module[6], code[1468]):\n   1468: " + said + "\n" +
                                    warning_line + texts.substr(texts.find("   1320"))},
      {Console::Show::kQuiet, ""},
  };
  for (const Row &row : rows) {
    TempFile log_file;
    {
      Outputs o;
      std::string error, warning;
      Console &c = Console::instance();
      ASSERT_TRUE(c.keep(row.show, log_file.path, &error, &warning)) << error;
      put(2, texts);
      wait_for(" 14680: longer");
      c.release(false);
      EXPECT_EQ(read_all(o.err), row.err) << int(row.show);
    }
    EXPECT_EQ(read_all(log_file.path), texts) << "kept whole";
  }
}

// A pseudo-terminal in raw mode as standard error: what is written reaches the
// master unchanged.
struct Terminal {
  int master = posix_openpt(O_RDWR | O_NOCTTY), slave = -1;
  Terminal() {
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave >= 0 && tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
  }
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  std::string read() {
    std::string got;
    char b[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(master, b, sizeof b);
      if (n <= 0) break;
      got.append(b, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// The console keeping the texts, its error output a pseudo-terminal.
class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(t.slave, 0) << "no pseudo-terminal";
    e.emplace(2, t.slave);
    std::string error, warning;
    ASSERT_TRUE(c.keep(Console::Show::kVerbose, "", &error, &warning));
  }
  Terminal t;
  std::optional<Redirected> e;
  Console &c = Console::instance();
};

TEST_F(OnATerminal, ProgressIsOneLineRewrittenInPlace) {
  c.progress("Loading Model", 0, false);
  c.progress("Rendering Complete", 50, false);  // a new stage is drawn at once
  put(2, "a kept line\n");                      // shown above the progress line
  wait_for("a kept line");
  c.progress("Rendering", 140, false);  // shorter: blanks cover the rest; 100 at most
  c.progress("Rendering", 100, true);   // the same text: not drawn again; the line ends
  c.say(Console::Level::kWarning, "a warning");
  c.progress("Rendering", 10, false);  // a new line after the warning, drawn at once
  c.say(Console::Level::kError, "an error");
  c.release(false);
  const std::string before = "vemra: Rendering Complete 50%", after = "vemra: Rendering 100%";
  EXPECT_EQ(t.read(), "\rvemra: Loading Model 0%\r" + before + "\r" + std::string(before.size(), ' ') +
                          "\ra kept line\n\r" + before + "\r" + after + std::string(before.size() - after.size(), ' ') +
                          "\n"
                          "a warning\n"
                          "\rvemra: Rendering 10%\n"
                          "an error\n");
}

// The percent never falls within a stage (the plug-in's comes from whichever nested
// block reported last); a new stage, or a render after the last, counts from its own.
TEST_F(OnATerminal, ProgressNeverFallsWithinAStage) {
  c.progress("Rendering", 66, false);
  c.progress("Rendering", 50, true);  // drawn at once as the last, as 66
  c.progress("Rendering", 20, false);  // a render after the last
  c.progress("Gathering Light", 30, false);
  c.progress("Gathering Light", 10, true);
  c.release(false);
  EXPECT_EQ(t.read(), "\rvemra: Rendering 66%\n\rvemra: Rendering 20%\rvemra: Gathering Light 30%\n");
}

// The reader keeps reading while memory runs out on its thread (every allocation there
// fails): the lines then miss the last lines, not the log, and once memory is back they
// are kept as before. A line longer than the reader holds reaches the log whole, and
// the last lines its first piece.
TEST(Console, TheReaderKeepsReadingWhileMemoryRunsOut) {
  TempFile log_file;
  const std::string &log = log_file.path;
  Outputs o;
  Console &c = Console::instance();
  std::string error, warning;
  ASSERT_TRUE(c.keep(Console::Show::kNormal, log, &error, &warning)) << error;
  failing_new::caller = std::this_thread::get_id();
  failing_new::thrown_elsewhere = 0;
  failing_new::others_fail = true;
  for (int i = 0; i < 200; ++i) put(1, "short of memory " + std::to_string(i) + "\n");
  for (int i = 0; i < 5000 && read_all(log).find("short of memory 199\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  failing_new::others_fail = false;
  EXPECT_GT(failing_new::thrown_elsewhere, 0);  // the reader asked for memory and found none
  const std::string long_line = std::string(3 * Console::kLineBytes + 5, 'x');
  put(2, long_line + "\nback again\n");
  wait_for("back again");
  c.release(false);
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "short of memory " + std::to_string(i) + "\n";
  EXPECT_EQ(read_all(log), kept + long_line + "\nback again\n");
  const std::vector<std::string> last = c.lastLines();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2], long_line.substr(0, Console::kLineBytes));
  EXPECT_EQ(read_all(o.err), "");
}

TEST(Console, APipeThatCannotBeMadeLetsTheTextsThrough) {
  TempFile log_file;
  const std::string &log = log_file.path;
  Outputs o;
  Console &c = Console::instance();
  Console::make_pipe = [](int *) {
    errno = EMFILE;
    return -1;
  };
  std::string error, warning;
  EXPECT_TRUE(c.keep(Console::Show::kNormal, log, &error, &warning));
  Console::make_pipe = [](int fds[2]) { return pipe2(fds, O_CLOEXEC); };
  EXPECT_FALSE(c.keeping());
  EXPECT_EQ(warning, "the texts cannot be kept (Too many open files): they are shown as they come, and the log " +
                         log + " stays empty");
  put(2, "a text\n");
  c.release(true);
  EXPECT_EQ(read_all(o.err), "a text\n");
  EXPECT_EQ(read_all(log), "");
}

TEST(Console, ALogThatCannotBeOpenedOrWrittenIsSaid) {
  Outputs o;
  Console &c = Console::instance();
  std::string error, warning;
  EXPECT_FALSE(c.keep(Console::Show::kNormal, "/nonexistent-folder/log", &error, &warning));
  EXPECT_EQ(error, "the log /nonexistent-folder/log cannot be written: No such file or directory");
  EXPECT_FALSE(c.keeping());
  ASSERT_TRUE(c.keep(Console::Show::kNormal, "/dev/full", &error, &warning));
  put(2, "a text\n");
  c.release(false);
  EXPECT_EQ(read_all(o.err), "vemra: warning: the log is incomplete: No space left on device\n");
}

// Each stage counts its own part from 0 to 100 whatever the figures the session
// reports in it are: the advanced renderer's fractions, a renderer's own percent, the
// lighting's shares of the execution (here two lighting phases and the render, a third
// of 99 each, as a Presentation render reports them: bouncing 0 to 33, gathering 33 to
// 66), and nothing before the stage's first report, where the bar shows the stage
// before it.
TEST(StageCount, EachStageCountsItsOwnPartFromZeroToAHundred) {
  struct Report {
    const char *stage;
    bool reported;
    double value;
    unsigned level;
    int percent;
  };
  const struct {
    int lighting;
    std::vector<Report> reports;
  } renders[] = {
      {0, {{"Calculating Shadows", false, 0, 0, 0},
           {"Calculating Shadows", true, 0.0833, 0x200200, 8},
           {"Calculating Shadows", true, 1.0, 0x200200, 100},
           {"Rendering", false, 1.0, 0x200200, 0},
           {"Rendering", true, 0.2083, 0x520100, 0},
           {"Rendering", true, 62.5, 0x520100, 62},
           {"Rendering", true, 100, 0x170E00, 100}}},
      {0, {{"Rendering", true, 0.5, 0x200100, 50}, {"Rendering", true, 0.99, 0x200100, 99}}},  // Preview
      {2, {{"Bouncing Light", true, 0.55, 0x60100, 1},
           {"Bouncing Light", true, 19.76, 0x170600, 59},
           {"Bouncing Light", true, 33.08, 0x170600, 100},
           {"Gathering Light", false, 33.08, 0x170600, 0},
           {"Gathering Light", true, 33.1, 0xA30100, 0},
           {"Gathering Light", true, 49.5, 0xA30100, 50},
           {"Gathering Light", true, 66.08, 0xA30100, 100},
           {"Rendering", true, 0.2, 0x520100, 0}}},
      {0, {{"Rendering", true, std::nan(""), 0x520100, 0}, {"Rendering", true, -3, 0x520100, 0},
           {"Rendering", true, 140, 0x520100, 100}}},
  };
  host::StageCount count;
  for (const auto &r : renders) {
    count.restart(r.lighting);
    for (const Report &p : r.reports)
      EXPECT_EQ(count.percent(p.stage, p.reported, p.value, p.level), p.percent) << p.stage << " " << p.value;
  }
}

}  // namespace
