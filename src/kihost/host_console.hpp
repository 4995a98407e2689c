// The command line's outputs. While a render runs, what the process writes to its
// standard output and standard error (the host's Ruby console, the rendering system's
// diagnostics and notifications, the plug-in's own texts) is kept: it reaches a
// reader through a pipe, which keeps the last lines, writes every line to the log file
// when there is one and shows them live when verbose. The front end's own lines (its
// errors and warnings, the progress line, the result) go to the outputs the process
// was started with.
#ifndef KI_HOST_CONSOLE_HPP
#define KI_HOST_CONSOLE_HPP

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// What begins every warning line of the command line, its own and the rendering
// system's alike.
inline constexpr char kWarningLine[] = "vemra: warning: ";

class Console {
 public:
  // What is shown: errors only; errors, warnings, progress and the result; all of
  // that and the kept texts as they come.
  enum class Show { kQuiet, kNormal, kVerbose };
  // The front end's own lines: errors are always shown, warnings and the result
  // (on standard output) unless quiet.
  enum class Level { kError, kWarning, kResult };
  static constexpr std::size_t kLastLines = 20;
  // A kept text's line is taken in pieces of at most this length (the last lines hold
  // the first piece).
  static constexpr std::size_t kLineBytes = 16384;

  static Console &instance();

  // Starts keeping the process's texts, shown as `show` says and written to the file
  // `log` when it is not empty. False with the reason in *error when the log cannot
  // be opened (nothing is kept then). When the pipe or its reader cannot be made the
  // texts pass through as they come and *warning says so.
  bool keep(Show show, const std::string &log, std::string *error, std::string *warning);
  // Gives the outputs back, reads what is still in the pipe and closes the log; with
  // show_last (a failed render) shows the last lines kept unless verbose or quiet.
  void release(bool show_last);
  bool keeping() const;

  // One line of the front end's own (without its newline), written without taking
  // memory. Not for signal handlers.
  void say(Level level, std::string_view line);
  // The render's stage and percent: on a terminal one line rewritten in place, else a
  // line each time the stage changes; an empty stage leaves what is shown. `last`
  // draws the final state and ends the line.
  void progress(const std::string &stage, int percent, bool last);

  // The last kept lines, oldest first (blank lines are not kept here).
  std::vector<std::string> lastLines() const;

  // Makes the pipe (pipe2 by default); tests make it fail.
  static int (*make_pipe)(int fds[2]);

 private:
  Console() = default;
  static void *reader_main(void *console);
  void read_pipe(int fd);
  // A piece of a kept line: one that goes on from the pieces before, one that ends it.
  void take_piece(const char *text, std::size_t n, bool continued, bool ends);
  void clear_progress_locked();
  void draw_progress_locked(const std::string &text);
  void end_progress_locked();

  mutable std::mutex lock_;
  Show show_ = Show::kNormal;
  bool keeping_ = false;
  int out_ = 1, err_ = 2;  // the outputs the process was started with
  bool terminal_ = false;  // the error output is a terminal
  std::FILE *log_ = nullptr;
  pthread_t reader_{};
  int pipe_ = -1;  // the reader's end, handed to the reader
  static constexpr std::size_t kReaderStackBytes = 512u << 10;
  int log_error_ = 0;  // the first failure to write the log
  std::deque<std::string> last_;

  // The progress line: the text on screen (a terminal), the stage last shown, its
  // percent and when the line was last drawn.
  std::string shown_, stage_;
  int percent_ = 0;
  bool line_open_ = false;
  long long drawn_at_ = 0;
  bool redraw_after_line_ = false;  // a kept line shown over the progress line redraws it
};

// What a stage's progress line counts: the stage's own part done, 0 to 100, from the
// figures the session reports in it. They are of three kinds. The advanced renderer
// (module 32, the upper 16 bits of the reporting progress level) reports its rows as a
// fraction: the shadow maps (whose shares of the stage add up to one) and Preview's
// render. The lighting stages ("Bouncing Light", "Gathering Light", "Adjusting Light
// Levels") report the execution's figure, in which each of its phases takes an even
// share of 99 percent (the plug-in leaves the phases' weights as they are): the
// lighting's phases first, in the order they come, then the render. Any other level
// reports its own percent (the render's worker farm, the ray tracers).
class StageCount {
 public:
  // A render whose execution runs `lighting` lighting phases before the render.
  void restart(int lighting);
  // The own percent of `stage` for the figure `value` its progress level `level` last
  // reported in it; 0 before any (reported false).
  int percent(const std::string &stage, bool reported, double value, unsigned level);

 private:
  static constexpr std::string_view kLighting[] = {"Bouncing Light", "Gathering Light", "Adjusting Light Levels"};
  int lighting_ = 0;
  int place_[std::size(kLighting)] = {-1, -1, -1};  // each lighting stage's among those begun, -1 not begun
  int begun_ = 0;
};

}  // namespace host

#endif /* KI_HOST_CONSOLE_HPP */
