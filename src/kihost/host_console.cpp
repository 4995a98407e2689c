// The command line's outputs: the kept texts of the process and the front end's own
// lines (see host_console.hpp).
#include "host_console.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace host {
namespace {

void write_all(int fd, const char *p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // an output that is gone takes nothing more
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_all(int fd, const std::string &text) { write_all(fd, text.data(), text.size()); }

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool blank(const char *line, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return false;
  return true;
}

// Sanitizer reports go to the process's own error output, never into the pipe, so
// that they are seen even when the process ends in the middle of a render.
void report_to(int fd) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(fd)));
#else
  (void)fd;
#endif
}

int default_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

// A redraw of the progress line at most this often; a new line or stage is drawn at once.
constexpr long long kRedrawMs = 100;

// The rendering system's diagnostics that change what the picture shows: kept as every
// text is, and said besides as the command line's own warning. 1468: the radiosity
// spent the work it may before its target.
constexpr unsigned kSaidDiagnostics[] = {1468};

// The text of a kept line in the diagnostics' form ("   1468: The ...") when its
// number is one said, else empty.
std::string_view said_diagnostic(const char *line, std::size_t n) {
  std::size_t i = 0;
  while (i < n && line[i] == ' ') ++i;
  unsigned number = 0;
  const std::size_t digits = i;
  while (i < n && line[i] >= '0' && line[i] <= '9' && i - digits < 6) number = number * 10 + unsigned(line[i++] - '0');
  if (i == digits || i + 2 > n || line[i] != ':' || line[i + 1] != ' ') return {};
  for (unsigned said : kSaidDiagnostics)
    if (number == said) return std::string_view(line + i + 2, n - i - 2);
  return {};
}

}  // namespace

int (*Console::make_pipe)(int fds[2]) = default_pipe;

Console &Console::instance() {
  static Console *c = [] {
    auto *made = new Console();
    made->terminal_ = ::isatty(2) == 1;
    return made;
  }();
  return *c;
}

bool Console::keeping() const {
  std::lock_guard<std::mutex> l(lock_);
  return keeping_;
}

bool Console::keep(Show show, const std::string &log, std::string *error, std::string *warning) {
  if (keeping()) release(false);
  std::FILE *file = nullptr;
  if (!log.empty()) {
    file = std::fopen(log.c_str(), "w");
    if (!file) {
      *error = "the log " + log + " cannot be written: " + std::strerror(errno);
      return false;
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::lock_guard<std::mutex> l(lock_);
  show_ = show;
  log_error_ = 0;
  last_.clear();
  shown_.clear();
  stage_.clear();
  line_open_ = false;
  terminal_ = ::isatty(2) == 1;

  const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3), err = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  int fds[2] = {-1, -1};
  int failure = 0;
  if (out < 0 || err < 0) failure = errno;
  else if (make_pipe(fds) != 0) failure = errno ? errno : EMFILE;
  if (!failure) {
    // The reader needs little stack: a small one is had where memory is short.
    pthread_attr_t attr;
    failure = pthread_attr_init(&attr);
    if (!failure) {
      pipe_ = fds[0];
      pthread_attr_setstacksize(&attr, kReaderStackBytes);
      failure = pthread_create(&reader_, &attr, &Console::reader_main, this);
      pthread_attr_destroy(&attr);
    }
    if (failure) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
  if (failure) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    if (file) std::fclose(file);
    *warning = std::string("the texts cannot be kept (") + std::strerror(failure) + "): they are shown as they come" +
               (log.empty() ? "" : ", and the log " + log + " stays empty");
    return true;
  }
  log_ = file;
  ::dup2(fds[1], 1);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  out_ = out;
  err_ = err;
  keeping_ = true;
  report_to(err_);
  return true;
}

void Console::release(bool show_last) {
  std::fflush(stdout);
  std::fflush(stderr);
  bool kept = false;
  {
    std::lock_guard<std::mutex> l(lock_);
    end_progress_locked();
    if (keeping_) {
      // The pipe's only writers were these two: the reader then reads to its end.
      ::dup2(out_, 1);
      ::dup2(err_, 2);
      report_to(2);
      kept = true;
    }
  }
  if (kept) pthread_join(reader_, nullptr);  // outside the lock, which the reader takes
  std::lock_guard<std::mutex> l(lock_);
  if (kept) {
    ::close(out_);
    ::close(err_);
    out_ = 1;
    err_ = 2;
    keeping_ = false;
  }
  std::string tail;
  if (show_last && kept && show_ == Show::kNormal && !last_.empty()) {
    tail = "vemra: the last " + std::to_string(last_.size()) + " lines of the log:\n";
    for (const std::string &line : last_) tail += "  " + line + "\n";
  }
  if (log_) {
    if (std::fclose(log_) != 0 && !log_error_) log_error_ = errno ? errno : EIO;
    log_ = nullptr;
    if (log_error_) tail += std::string(kWarningLine) + "the log is incomplete: " + std::strerror(log_error_) + "\n";
  }
  write_all(err_, tail);
  show_ = Show::kNormal;
  terminal_ = ::isatty(2) == 1;
}

void *Console::reader_main(void *console) {
  auto *c = static_cast<Console *>(console);
  c->read_pipe(c->pipe_);
  return nullptr;
}

// The reader holds a line in a block of its own and takes a longer one in pieces: it
// takes no memory while it reads, and it never stops reading while a writer lives
// (a writer would wait for ever on a full pipe).
void Console::read_pipe(int fd) {
  char line[kLineBytes];
  std::size_t held = 0;
  bool continued = false;  // the line held goes on from pieces taken before
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        take_piece(line, held, continued, true);
        held = 0;
        continued = false;
        continue;
      }
      if (held == kLineBytes) {
        take_piece(line, held, continued, false);
        held = 0;
        continued = true;
      }
      line[held++] = buffer[i];
    }
  }
  if (held > 0 || continued) take_piece(line, held, continued, true);
  ::close(fd);
}

void Console::take_piece(const char *text, std::size_t n, bool continued, bool ends) {
  std::lock_guard<std::mutex> l(lock_);
  if (log_ && !log_error_) {
    if (std::fwrite(text, 1, n, log_) != n || (ends && (std::fputc('\n', log_) == EOF || std::fflush(log_) != 0)))
      log_error_ = errno ? errno : EIO;
  }
  // Memory that runs out costs the line its place on the screen and among the last
  // lines, not in the log.
  try {
    if (show_ == Show::kVerbose) {
      if (!continued) {
        redraw_after_line_ = line_open_;
        if (redraw_after_line_) clear_progress_locked();
      }
      write_all(err_, text, n);
      if (ends) {
        write_all(err_, "\n", 1);
        if (redraw_after_line_) draw_progress_locked(shown_);
      }
    }
    if (!continued && show_ != Show::kQuiet) {
      const std::string_view said = said_diagnostic(text, n);
      if (!said.empty()) {
        const bool redraw = line_open_ && terminal_;
        if (redraw) clear_progress_locked();
        write_all(err_, kWarningLine, sizeof kWarningLine - 1);
        write_all(err_, said.data(), said.size());
        write_all(err_, "\n", 1);
        if (redraw) draw_progress_locked(shown_);
      }
    }
    // The last lines hold a line's first piece.
    if (continued || blank(text, n)) return;
    last_.emplace_back(text, n);
    if (last_.size() > kLastLines) last_.pop_front();
  } catch (const std::bad_alloc &) {
  }
}

void Console::say(Level level, std::string_view line) {
  std::lock_guard<std::mutex> l(lock_);
  if (level != Level::kError && show_ == Show::kQuiet) return;
  end_progress_locked();
  const int fd = level == Level::kResult ? out_ : err_;
  write_all(fd, line.data(), line.size());
  write_all(fd, "\n", 1);
}

void Console::progress(const std::string &stage, int percent, bool last) {
  std::lock_guard<std::mutex> l(lock_);
  if (show_ == Show::kQuiet) return;
  if (!terminal_) {
    if (!stage.empty() && stage != stage_) write_all(err_, "vemra: " + stage + "\n");
    if (!stage.empty()) stage_ = stage;
    return;
  }
  if (!stage.empty()) {
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    // Within a stage the percent never falls: the plug-in's comes from whichever of its
    // nested blocks reported last, and a block that begins reports from its own start.
    if (stage == stage_ && percent < percent_) percent = percent_;
    percent_ = percent;
    const std::string text = "vemra: " + stage + " " + std::to_string(percent) + "%";
    const long long now = now_ms();
    if (text != shown_ && (!line_open_ || stage != stage_ || last || now - drawn_at_ >= kRedrawMs)) {
      draw_progress_locked(text);
      drawn_at_ = now;
    }
    stage_ = stage;
  }
  if (last) {
    end_progress_locked();
    percent_ = 0;  // a render after it counts from its start
  }
}

std::vector<std::string> Console::lastLines() const {
  std::lock_guard<std::mutex> l(lock_);
  return {last_.begin(), last_.end()};
}

void Console::clear_progress_locked() {
  std::string blank(shown_.size() + 2, ' ');
  blank.front() = blank.back() = '\r';
  write_all(err_, blank);
}

void Console::draw_progress_locked(const std::string &text) {
  // Blanks cover what is left of a longer line before.
  const std::size_t pad = shown_.size() > text.size() && line_open_ ? shown_.size() - text.size() : 0;
  write_all(err_, "\r" + text + std::string(pad, ' '));
  shown_ = text;
  line_open_ = true;
}

void Console::end_progress_locked() {
  if (!line_open_) return;
  write_all(err_, "\n");
  line_open_ = false;
  shown_.clear();
}

void StageCount::restart(int lighting) {
  lighting_ = lighting;
  begun_ = 0;
  for (int &p : place_) p = -1;
}

int StageCount::percent(const std::string &stage, bool reported, double value, unsigned level) {
  static constexpr unsigned kAdvancedRenderer = 32;
  if (!reported || !std::isfinite(value)) return 0;
  double own = value;
  const auto kind = std::find(std::begin(kLighting), std::end(kLighting), stage) - std::begin(kLighting);
  if (kind < static_cast<long>(std::size(kLighting))) {
    int &place = place_[kind];
    if (place < 0) place = begun_++;
    const double share = 99.0 / (std::max(lighting_, begun_) + 1);
    own = (value - share * place) / share * 100;
  } else if (level >> 16 == kAdvancedRenderer) {
    own = value * 100;
  }
  return own <= 0 ? 0 : own >= 100 ? 100 : static_cast<int>(own);
}

}  // namespace host
