// The files a model names (textures, images, material libraries): only regular files
// of a bounded size are read, checked on the descriptor that reads them, so that a
// FIFO, a device or an endless file named there (or swapped in for the name) is
// skipped instead of blocking the host or filling its disk; and the warnings that
// say what was skipped.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "host_console.hpp"
#include "host_files.hpp"
#include "host_model.hpp"
#include "ki_fault.hpp"

namespace host {

std::function<void(const std::string &)> &warning_sink() {
  static auto *sink = new std::function<void(const std::string &)>(
      [](const std::string &text) { Console::instance().say(Console::Level::kWarning, kWarningLine + text); });
  return *sink;
}

void warn(const std::string &text) {
  if (warning_sink()) warning_sink()(text);
}

void warn_once(const std::string &key, const std::string &text) {
  static std::mutex lock;
  static auto *given = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> l(lock);
    if (!given->insert(key).second) return;
  }
  warn(text);
}

namespace {
struct Copy {
  std::string named;
  const char *what;
};
std::mutex g_copies_lock;
std::map<std::string, Copy> &copies() {
  static auto *m = new std::map<std::string, Copy>();
  return *m;
}
}  // namespace

void note_picture_copy(const std::string &copy, const std::string &named, const char *what) {
  std::lock_guard<std::mutex> l(g_copies_lock);
  copies()[copy] = Copy{named, what};
}

namespace {
// What the copy was noted as, taken off the notes; false for one not noted.
bool take_noted(const char *copy, Copy *noted) {
  std::lock_guard<std::mutex> l(g_copies_lock);
  auto it = copy ? copies().find(copy) : copies().end();
  if (it == copies().end()) return false;
  *noted = it->second;
  copies().erase(it);
  return true;
}
}  // namespace

void picture_not_read(const char *copy) {
  Copy noted;
  if (!take_noted(copy, &noted)) return;
  const std::string text = std::string("skipped the ") + noted.what + " " + noted.named + ": " + picture_problem(copy);
  warn_once(text, text);
}

void picture_too_large(const char *copy, int width, int height, int largest) {
  Copy noted;
  if (!take_noted(copy, &noted)) return;
  std::string text = std::string("skipped the ") + noted.what + " " + noted.named + ": its " + std::to_string(width) +
                     " x " + std::to_string(height) + " pixels are more than the " + std::to_string(largest) +
                     " a side the renderer's textures can have";
  if (std::strcmp(noted.what, "texture") == 0) text += "; its faces keep their material's colour";
  warn_once(text, text);
}

int open_regular_file(const std::string &path, long long most_bytes, std::string *why) {
  // Without O_NONBLOCK opening a FIFO waits for a writer; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else if (st.st_size > most_bytes) {
    *why = "larger than " + std::to_string(most_bytes >> 20) + " MB";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

int open_named_file(const std::string &path, std::string *why) {
  return open_regular_file(path, kMaxNamedFileBytes, why);
}

bool (*model_reading_stopped)() = nullptr;

namespace {
// Made ahead: naming the file takes memory, which may still be short.
const ModelError kMemoryRanOut("model file: memory ran out while it was read");
}  // namespace

void memory_ran_out_reading(const std::string &path) {
  std::optional<ModelError> named;
  try {
    named.emplace("model file: " + path + ": memory ran out while it was read");
  } catch (const std::bad_alloc &) {
    throw kMemoryRanOut;  // a copy takes no memory
  }
  throw *named;
}

ModelFile::ModelFile(const std::string &path) : path_(path) {
  std::string why;
  fd_ = open_regular_file(path, std::numeric_limits<long long>::max(), &why);
  if (fd_ < 0) throw ModelError("model file: cannot read " + path + ": " + why);
  struct stat st;
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

ModelFile::~ModelFile() { ::close(fd_); }

void ModelFile::failed() const { throw ModelError("model file: cannot read " + path_ + ": " + std::strerror(errno)); }

void stop_reading_if_asked(const std::string &path) {
  if (model_reading_stopped && model_reading_stopped())
    throw ModelError("model file: " + (path.empty() ? std::string() : path + ": ") + "reading stopped");
}

void ModelFile::stop_if_asked() const { stop_reading_if_asked(path_); }

// A read made to fail (by a test) fails as a device's does.
void ModelFile::fail_on_demand() const {
  if (ki::fault::should_fail(ki::fault::Site::file_read)) {
    errno = EIO;
    failed();
  }
}

std::size_t ModelFile::read(char *p, std::size_t n) {
  stop_if_asked();
  return read_unasked(p, n);
}

std::size_t ModelFile::read_unasked(char *p, std::size_t n) {
  for (;;) {
    fail_on_demand();
    const ssize_t got = ::read(fd_, p, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) failed();
  }
}

std::size_t ModelFile::read_at(char *p, std::size_t n, std::size_t at) const {
  for (;;) {
    fail_on_demand();
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) failed();
  }
}

std::size_t ModelFile::read_whole(char *p, std::size_t size, int threads) {
  const std::size_t pieces = (size + kModelPieceBytes - 1) / kModelPieceBytes;
  const std::size_t readers = std::min<std::size_t>(static_cast<std::size_t>(reading_threads(threads)), pieces);
  if (readers <= 1) {
    std::size_t got = 0;
    while (got < size) {
      const std::size_t n = read(p + got, std::min(size - got, kModelPieceBytes));
      if (n == 0) break;
      got += n;
    }
    return got;
  }
  stop_if_asked();
  // Pieces are taken in their order, so every piece before the first that threw has
  // been read when the threads end; a piece past where the file was found to end, or
  // past one that threw, is not read.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed_piece{pieces};
  std::atomic<std::size_t> end{size};
  std::mutex lock;
  std::exception_ptr error;
  const std::thread::id caller = std::this_thread::get_id();
  auto read_pieces = [&] {
    const bool looks = std::this_thread::get_id() == caller;
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const std::size_t at = k * kModelPieceBytes;
      if (k > failed_piece.load(std::memory_order_relaxed) || at >= end.load(std::memory_order_relaxed)) return;
      try {
        if (looks) stop_if_asked();
        const std::size_t n = std::min(size - at, kModelPieceBytes);
        std::size_t got = 0;
        while (got < n) {
          const std::size_t g = read_at(p + at + got, n - got, at + got);
          if (g == 0) break;
          got += g;
        }
        for (std::size_t e = end.load(std::memory_order_relaxed);
             got < n && at + got < e && !end.compare_exchange_weak(e, at + got, std::memory_order_relaxed);) {
        }
      } catch (...) {
        std::lock_guard<std::mutex> l(lock);
        if (k < failed_piece.load(std::memory_order_relaxed)) {
          failed_piece.store(k, std::memory_order_relaxed);
          error = std::current_exception();
        }
      }
    }
  };
  on_reading_threads(readers - 1, read_pieces);
  if (error) std::rethrow_exception(error);
  return end.load(std::memory_order_relaxed);
}

void ModelFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) throw ModelError("model file: cannot read " + path_ + ": " + std::strerror(errno));
}

long long read_named_file(int fd, const std::function<bool(const char *, std::size_t)> &take, std::string *why) {
  char buffer[65536];
  long long total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return -1;
    }
    if (n == 0) return total;
    total += n;
    if (total > kMaxNamedFileBytes) {  // grown since it was opened
      *why = "larger than " + std::to_string(kMaxNamedFileBytes >> 20) + " MB";
      return -1;
    }
    if (!take(buffer, static_cast<std::size_t>(n))) {
      *why = std::strerror(errno);
      return -1;
    }
  }
}

std::string kernel_file_system(const std::string &folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return "";
  static constexpr std::pair<unsigned long, const char *> kKinds[] = {
      {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},       {CGROUP_SUPER_MAGIC, "cgroup"},
      {CGROUP2_SUPER_MAGIC, "cgroup2"}, {DEBUGFS_MAGIC, "debugfs"},   {TRACEFS_MAGIC, "tracefs"},
      {SECURITYFS_MAGIC, "securityfs"}, {BPF_FS_MAGIC, "bpf"},        {PSTOREFS_MAGIC, "pstore"},
      {EFIVARFS_MAGIC, "efivarfs"},
  };
  for (const auto &[magic, kind] : kKinds)
    if (static_cast<unsigned long>(fs.f_type) == magic) return kind;
  return "";
}

bool absolute_name(const std::string &name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
         (name[2] == '\\' || name[2] == '/');
}

namespace {

// The next token of a library's line from `at`, empty at its end.
std::string_view library_token(std::string_view line, std::size_t *at) {
  constexpr std::string_view kSpace = " \t";
  const std::size_t from = std::min(line.find_first_not_of(kSpace, *at), line.size());
  *at = std::min(line.find_first_of(kSpace, from), line.size());
  return line.substr(from, *at - from);
}

// The library with each colour given by one value (`Kd 0.8`) written out in three: in
// the format a colour's g and b are its r when they are left out, where the loader
// reads them as 0 (a grey material would come out red).
std::string colours_in_three_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string_view line = text.substr(at, end - at);
    std::size_t k = 0;
    const std::string_view key = library_token(line, &k), value = library_token(line, &k);
    out.append(line);
    if ((key == "Ka" || key == "Kd" || key == "Ks" || key == "Tf") && !value.empty() && value != "spectral" &&
        value != "xyz" && library_token(line, &k).empty())
      out.append(" ").append(value).append(" ").append(value);
    const std::size_t ending = text.compare(end, 2, "\r\n") == 0 ? 2 : end < text.size() ? 1 : 0;
    out.append(text.substr(end, ending));
    at = end + ending;
  }
  return out;
}

// The diffuse colours (`Kd r g b`) of a library, looked at before the loader reads
// them: it reads what is no number ("nan", "inf") as 0 without a word, and the
// importer clamps a colour to 0 to 1. A value that is no number is refused with its
// line, as a vertex's is; a number outside 0 to 1 is read clamped and said, the first
// such line named and the others counted. The spectral and CIE forms (`Kd spectral`,
// `Kd xyz`) are left to the loader.
class DiffuseColours {
 public:
  explicit DiffuseColours(const std::string &path) : path_(path) {}
  void check(std::string_view text) {
    long line = 1;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
      check_line(text.substr(at, end - at), line++);
      at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (clamped_ > 0)
      warn("model file: " + path_ + ": " + first_clamped_ +
           (clamped_ == 2 ? " (and 1 more line like it)"
            : clamped_ > 2 ? " (and " + std::to_string(clamped_ - 1) + " more lines like it)"
                           : ""));
  }

 private:
  static constexpr std::size_t kShownChars = 40;

  // [+-] digits [. digits] [e [+-] digits], or with the digits after the point alone.
  static bool number(std::string_view t, double *value) {
    if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return false;
    const std::string copy(t);
    char *end = nullptr;
    *value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
  }
  void check_line(std::string_view line, long number_of_line) {
    std::size_t at = 0;
    if (library_token(line, &at) != "Kd") return;
    std::string written, read;
    bool outside = false;
    for (int k = 0; k < 3; ++k) {
      const std::string_view t = library_token(line, &at);
      if (t.empty() || (k == 0 && (t == "spectral" || t == "xyz"))) return;
      double v = 0;
      if (!number(t, &v))
        throw ModelError("model file: " + path_ + ": line " + std::to_string(number_of_line) +
                         ": expected a number from 0 to 1 after Kd, not \"" + std::string(t.substr(0, kShownChars)) + "\"");
      outside |= !(v >= 0 && v <= 1);
      char clamped[16];
      std::snprintf(clamped, sizeof clamped, "%g", std::clamp(v, 0.0, 1.0) + 0.0);  // + 0.0: no "-0"
      if (k > 0) written += ' ', read += ' ';
      written.append(t);
      read += clamped;
    }
    if (!outside || clamped_++ > 0) return;
    first_clamped_ = "line " + std::to_string(number_of_line) + ": the diffuse colour Kd " + written +
                     " lies outside 0 to 1: read as " + read;
  }

  const std::string &path_;
  long clamped_ = 0;
  std::string first_clamped_;
};

}  // namespace

bool MaterialLibraries::operator()(const std::string &name, std::vector<tinyobj::material_t> *materials,
                                   std::map<std::string, int> *names, std::string *, std::string *) {
  named_ = true;
  if (absolute_name(name)) {
    warn("skipped the material library " + name + ": " + kBesideTheModel);
    return false;
  }
  const std::string path = folder_ + name;
  std::string why, text;
  const int fd = open_named_file(path, &why);
  if (fd >= 0) {
    const long long n = read_named_file(fd, [&](const char *p, std::size_t k) {
      text.append(p, k);
      return true;
    }, &why);
    ::close(fd);
    if (n >= 0) {
      if (std::string_view(text).substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        text.erase(0, kUtf8ByteOrderMark.size());
      text = colours_in_three_values(text);
      DiffuseColours(path).check(text);
      std::istringstream in(text);
      std::string warnings, errors;
      for (const std::string &word : first_words_) names->erase(word);  // a library read later may define it
      tinyobj::LoadMtl(names, materials, &in, &warnings, &errors);
      name_by_first_words(*materials, *names);
      return true;
    }
  }
  warn("skipped the material library " + path + ": " + why);
  return false;
}

void MaterialLibraries::name_by_first_words(std::vector<tinyobj::material_t> &materials,
                                            std::map<std::string, int> &names) {
  constexpr const char *kSpace = " \t\r\v\f";
  std::map<std::string, int> by_first;
  std::set<std::string> shared;
  for (std::size_t i = 0; i < materials.size(); ++i) {
    std::string &name = materials[i].name;
    const std::size_t end = name.find_last_not_of(kSpace);
    if (end + 1 != name.size()) {
      name.erase(end == std::string::npos ? 0 : end + 1);
      names.emplace(name, static_cast<int>(i));
    }
    const std::size_t space = name.find_first_of(kSpace);
    if (space == std::string::npos) continue;
    if (!by_first.emplace(name.substr(0, space), static_cast<int>(i)).second) shared.insert(name.substr(0, space));
  }
  first_words_.clear();
  for (const auto &[word, index] : by_first)
    if (!shared.count(word) && names.emplace(word, index).second) first_words_.push_back(word);
}

}  // namespace host
