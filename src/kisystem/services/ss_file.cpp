// Files: the C library's streams behind three replaceable hooks (open, close and
// search), seeking that extends a file past its end, file sizes, directories, the
// classic Mac OS form of a path, byte order of 8-byte values and the 32-bit
// wide-character string primitives.
//
// Before module 1 starts its file services (and after it stops them) the default
// hooks are called directly and raise no diagnostics.
//
// A path given to these functions is only ever opened (or, for KiDirectoryCreate,
// made as one directory): it is never handed to a shell or expanded.

#include <errno.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "ki_file.h"
#include "ki_support.hpp"
#include "ki_thread_own.hpp"
#include "kimemman.h"
#include "ss_internal.h"

namespace {

constexpr KtStatus kNoOpenHook = KI_STATUS_WARNING | KI_COND_VM;  // 0x20000022

std::atomic<bool> g_running{false};
std::atomic<void *> g_context{nullptr};

// The full path found by the calling thread's last search. It is kept per thread,
// so that one thread's search never frees the text another thread is reading.
struct SearchResult {
  char *text = nullptr;
  void release() {
    KiDeallocate(text);
    text = nullptr;
  }
  ~SearchResult() { release(); }
};
using ThreadSearch = ki::ThreadOwn<SearchResult>;

void release_search() {
  if (SearchResult *r = ThreadSearch::peek()) r->release();
}

bool running() { return g_running.load(std::memory_order_acquire); }

KtFileOpenFunc open_function() {
  return running() ? ks_ss_hook_as<KtFileOpenFunc>(KI_CB_FILE_OPEN) : ks_ss_file_open;
}
KtFileCloseFunc close_function() {
  return running() ? ks_ss_hook_as<KtFileCloseFunc>(KI_CB_FILE_CLOSE) : ks_ss_file_close;
}
KtFileSearchFunc search_function() {
  return running() ? ks_ss_hook_as<KtFileSearchFunc>(KI_CB_FILE_SEARCH) : ks_ss_file_search;
}

// The C library's mode for the open flags, null for a bad mode.
const char *mode_text(KtNat32 flags) {
  static constexpr const char *kModes[2][4] = {{nullptr, "rb", "wb", "ab"},
                                               {nullptr, "rb+", "wb+", "ab+"}};
  const KtNat32 mode = flags & KI_FILE_MODE_MASK;
  if (mode < KI_FILE_READ || mode > KI_FILE_APPEND) return nullptr;
  return kModes[(flags & KI_FILE_UPDATE) ? 1 : 0][mode];
}

// A copy of the text in memory of the system, null when it cannot be had.
char *copy_text(const char *text, size_t length) {
  if (length >= UINT32_MAX) return nullptr;
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(length + 1)));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// Writes `count` zero bytes at the stream's position.
bool write_zeros(FILE *stream, off_t count) {
  static const char kZeros[4096] = {};
  while (count > 0) {
    const size_t n = count < off_t(sizeof kZeros) ? size_t(count) : sizeof kZeros;
    if (std::fwrite(kZeros, 1, n, stream) != n) return false;
    count -= off_t(n);
  }
  return true;
}

// A seek from the start. One the C library refuses goes to the end of the file: a
// target beyond the end is reached by filling the gap with zero bytes and seeking
// again; otherwise the previous position is restored and the seek fails.
KtStatus seek_from_start(FILE *stream, off_t target) {
  if (fseeko(stream, target, SEEK_SET) == 0) return 0;
  const off_t previous = ftello(stream);
  if (fseeko(stream, 0, SEEK_END) == 0) {
    const off_t end = ftello(stream);
    if (end >= 0 && end < target)
      return write_zeros(stream, target - end) && fseeko(stream, target, SEEK_SET) == 0 ? 0 : KI_STATUS_FAIL;
  }
  if (previous >= 0) fseeko(stream, previous, SEEK_SET);
  clearerr(stream);
  return KI_STATUS_FAIL;
}

bool ends_with(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool starts_with(const std::string &s, size_t at, const char *head) {
  const size_t n = std::strlen(head);
  return s.size() - at >= n && s.compare(at, n, head) == 0;
}

std::string mac_path(const char *path) {
  std::string p(path);
  // A leading "/Volumes" names the folder of the mounted volumes: the volume's
  // name follows it.
  if (p.compare(0, 8, "/Volumes") == 0 && (p.size() == 8 || p[8] == '/' || p[8] == '\\'))
    p.erase(0, 8);
  for (char &c : p)
    if (c == '\\') c = '/';

  bool file = false;
  if (p.empty() || p.back() != '/') {
    file = !p.empty() && !ends_with(p, "/.") && !ends_with(p, "/..");
    p += '/';
  }

  std::string out;
  size_t i = 0;
  if (p.size() > 1 && starts_with(p, 0, "/./")) {
    i = 3;  // the first component is the volume's name
  } else if (p.size() > 1 && p[0] == '/') {
    i = 1;
  } else if (starts_with(p, 0, "./")) {
    out.assign(1, ':');
    i = 2;
  } else if (starts_with(p, 0, "../")) {
    out.assign(2, ':');
    i = 3;
  } else {
    out.assign(1, ':');
  }

  while (i < p.size()) {
    const bool colon = !out.empty() && out.back() == ':';
    if (starts_with(p, i, "/./")) {
      if (!colon) out += ':';
      i += 2;  // the closing '/' is read again as a separator
    } else if (starts_with(p, i, "/../")) {
      out += colon ? ":" : "::";
      i += 3;
    } else if (p[i] == '/') {
      if (!out.empty() && !colon) out += ':';
      ++i;
    } else {
      out += p[i++];
    }
  }
  if (file && !out.empty() && out.back() == ':') out.pop_back();
  return out;
}

}  // namespace

/* ---- lifecycle ------------------------------------------------------------------------- */

KtStatus ks_ss_files_initialise(void) {
  g_context.store(nullptr, std::memory_order_relaxed);
  release_search();
  ks_ss_hook_set_default(KI_CB_FILE_OPEN, ki::as_func(ks_ss_file_open));
  ks_ss_hook_set_default(KI_CB_FILE_CLOSE, ki::as_func(ks_ss_file_close));
  ks_ss_hook_set_default(KI_CB_FILE_SEARCH, ki::as_func(ks_ss_file_search));
  g_running.store(true, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_files_terminate(void) {
  g_running.store(false, std::memory_order_release);
  g_context.store(nullptr, std::memory_order_relaxed);
  release_search();
  return 0;
}

/* ---- default hooks --------------------------------------------------------------------- */

KI_INNER FILE *ks_ss_file_open(const char *path, KtNat32 flags, void *) {
  const bool diagnose = running();
  const char *mode = mode_text(flags);
  if (!mode) {
    if (diagnose)
      ki::diagnostic(KI_STATUS_BAD_ARG, 365, KI_MODULE_SYSTEM, static_cast<KtInt32>(flags));
    g_context.store(nullptr, std::memory_order_relaxed);
    return nullptr;
  }
  FILE *stream = nullptr;
  if (path && *path) {
    stream = std::fopen(path, mode);
    if (!stream && std::strchr(path, '\\')) {
      // The same path written with slashes.
      if (char *copy = copy_text(path, std::strlen(path))) {
        for (char *c = copy; *c; ++c)
          if (*c == '\\') *c = '/';
        stream = std::fopen(copy, mode);
        KiDeallocate(copy);
      }
    }
  }
  if (!stream && !(flags & KI_FILE_QUIET) && diagnose) {
    const KtNat32 number = 362 + (flags & KI_FILE_MODE_MASK) - KI_FILE_READ;  // 362 363 364
    ki::diagnostic(KI_STATUS_BAD_ARG, number, KI_MODULE_SYSTEM, path ? path : "");
  }
  g_context.store(nullptr, std::memory_order_relaxed);
  return stream;
}

KI_INNER KtStatus ks_ss_file_close(FILE *stream) {
  if (!stream) {
    if (running()) ki::diagnostic(KI_STATUS_BAD_ARG, 917, KI_MODULE_SYSTEM);
    return KI_STATUS_BAD_ARG;
  }
  // A failing close may have lost buffered output: it is reported.
  return std::fclose(stream) == 0 ? 0 : KI_STATUS_FAIL;
}

KI_INNER KtStatus ks_ss_file_search(const char *name, const char *search_path,
                                  const char **full_path, KtBoolean try_name_first) {
  const KtFileOpenFunc open = open_function();
  if (!open) return kNoOpenHook;
  if (!full_path) return KI_STATUS_BAD_ARG;
  *full_path = nullptr;
  if (!name || !*name) return KI_STATUS_BAD_ARG;

  SearchResult *search = ThreadSearch::get();
  if (!search) return KI_STATUS_NO_MEMORY;
  search->release();
  const size_t name_length = std::strlen(name);
  const size_t path_length = search_path ? std::strlen(search_path) : 0;
  if (name_length + path_length + 2 > UINT32_MAX) return KI_STATUS_BAD_ARG;
  auto *buffer = static_cast<char *>(KiAllocate(static_cast<KtNat32>(name_length + path_length + 2)));
  if (!buffer) return KI_STATUS_NO_MEMORY;
  search->text = buffer;

  const KtFileCloseFunc close = close_function();
  auto opens = [&](const char *candidate) {
    FILE *stream = open(candidate, KI_FILE_READ | KI_FILE_QUIET,
                        g_context.load(std::memory_order_relaxed));
    if (!stream) return false;
    if (close)
      close(stream);
    else
      std::fclose(stream);
    return true;
  };

  const bool no_path = path_length == 0;
  if (try_name_first || no_path) {
    std::memcpy(buffer, name, name_length + 1);
    if (opens(buffer)) {
      *full_path = buffer;
      return 0;
    }
    if (no_path) return 0;
  }

  // Elements separated by ';'. An empty element is passed over: it would put the
  // name at the root of the file system.
  const char *element = search_path;
  while (*element) {
    const char *stop = std::strchr(element, ';');
    const size_t length = stop ? size_t(stop - element) : std::strlen(element);
    if (length > 0) {
      std::memcpy(buffer, element, length);
      size_t at = length;
      if (buffer[at - 1] != '/') buffer[at++] = '/';
      std::memcpy(buffer + at, name, name_length + 1);
      if (opens(buffer)) {
        *full_path = buffer;
        return 0;
      }
    }
    if (!stop) break;
    element = stop + 1;
  }
  return 0;
}

/* ---- streams --------------------------------------------------------------------------- */

KI_API FILE *KiFileOpen(const char *path, KtNat32 flags) {
  return KiFileOpenExtended(path, flags, KiFileGetContext());
}

KI_API FILE *KiFileOpenExtended(const char *path, KtNat32 flags, void *context) {
  if (!path || !*path) return nullptr;
  const KtFileOpenFunc open = open_function();
  return open ? open(path, flags, context) : nullptr;
}

KI_API KtStatus KiFileSetContext(void *context) {
  if (!running()) return KI_STATUS_KERNEL_DOWN;
  g_context.store(context, std::memory_order_relaxed);
  return 0;
}

KI_API void *KiFileGetContext(void) {
  return running() ? g_context.load(std::memory_order_relaxed) : nullptr;
}

KI_API KtStatus KiFileClose(FILE *stream) {
  const KtFileCloseFunc close = close_function();
  return close ? close(stream) : KI_STATUS_FAIL;
}

KI_API KtStatus KiFileRead(FILE *stream, void *buffer, KtNat32 size, KtNat32 count) {
  if (!stream) return KI_STATUS_BAD_ARG;
  if (size == 0 || count == 0) return 0;
  if (!buffer) return KI_STATUS_BAD_ARG;
  return std::fread(buffer, size, count, stream) == count ? 0 : KI_STATUS_FAIL;
}

KI_API KtStatus KiFileWrite(FILE *stream, const void *buffer, KtNat32 size, KtNat32 count) {
  if (!stream) return KI_STATUS_BAD_ARG;
  if (size == 0 || count == 0) return 0;
  if (!buffer) return KI_STATUS_BAD_ARG;
  return std::fwrite(buffer, size, count, stream) == count ? 0 : KI_STATUS_FAIL;
}

KI_API KtStatus KiFileSeek(FILE *stream, long offset, KtNat32 origin) {
  if (!stream) return KI_STATUS_BAD_ARG;
  switch (origin) {
    case KI_FILE_SEEK_START:
      return seek_from_start(stream, offset);
    case KI_FILE_SEEK_END:
      return fseeko(stream, offset, SEEK_END) == 0 ? 0 : KI_STATUS_FAIL;
    case KI_FILE_SEEK_CURRENT: {
      const off_t here = ftello(stream);
      off_t target;
      if (here < 0 || __builtin_add_overflow(here, off_t(offset), &target)) return KI_STATUS_FAIL;
      return seek_from_start(stream, target);
    }
    default:
      return KI_STATUS_BAD_ARG;
  }
}

KI_API long KiFileTell(FILE *stream) { return stream ? std::ftell(stream) : -1L; }

KI_API KtStatus KiFileRewind(FILE *stream) {
  if (!stream) return KI_STATUS_BAD_ARG;
  std::rewind(stream);
  return 0;
}

KI_API KtStatus KiFileFlush(FILE *stream) {
  // A null stream would flush every stream of the process.
  if (!stream) return KI_STATUS_BAD_ARG;
  return std::fflush(stream) == 0 ? 0 : KI_STATUS_FAIL;
}

KI_API KtStatus KiFileSearch(const char *name, const char *search_path, const char **full_path,
                             KtBoolean try_name_first) {
  const KtFileSearchFunc search = search_function();
  return search ? search(name, search_path, full_path, try_name_first) : KI_STATUS_FAIL;
}

/* ---- paths ----------------------------------------------------------------------------- */

KI_API KtStatus KiDirectoryCreate(const char *path) {
  if (!path || !*path) return KI_STATUS_BAD_ARG;
  return mkdir(path, 0777) == 0 ? 0 : KI_STATUS_BAD_ARG;
}

KI_API KtStatus KsPathnameGetFileSize(const char *path, FILE *stream, KtNat32 *size) {
  if (!size) return KI_STATUS_BAD_ARG;
  *size = 0;
  struct stat st;
  if (stream) {
    // Output still in the stream's buffer belongs to the file.
    if (__fwriting(stream)) std::fflush(stream);
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &st) != 0) return KI_STATUS_BAD_ARG;
  } else {
    if (!path || !*path || stat(path, &st) != 0) return KI_STATUS_BAD_ARG;
  }
  // Sizes are 64-bit; a size the 32-bit answer cannot hold is refused, not cut.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > UINT32_MAX) return KI_STATUS_BAD_ARG;
  *size = static_cast<KtNat32>(st.st_size);
  return 0;
}

KI_API char *KsSystemGetMacPath(const char *path) {
  if (!path || (!std::strchr(path, '/') && !std::strchr(path, '\\'))) return nullptr;
  try {
    const std::string mac = mac_path(path);
    return copy_text(mac.c_str(), mac.size());
  } catch (...) {
    return nullptr;  // no memory for the text
  }
}

/* ---- byte order ------------------------------------------------------------------------ */

KI_API KtStatus KiByteOrderEnquire(KtType type, KtNat32 *count, KtNat32 *permutation) {
  if (!count || !permutation || type != KI_TYPE_DOUBLE) {
    if (count) *count = 0;
    return KI_STATUS_BAD_ARG;
  }
  // Pattern k has the bytes of significance 0 to k set; as two 32-bit words, the
  // low word first, as a double is laid out.
  static constexpr KtNat32 kLow[8] = {0x1F, 0xFFF, 0xFFFFF, 0xFFFFFFF,
                                      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  static constexpr KtNat32 kHigh[8] = {0, 0, 0, 0, 0xF, 0xFFF, 0xFFFFF, 0xFFFFFFF};
  KtStatus status = 0;
  bool seen[8] = {};
  *count = 8;
  for (KtNat32 k = 0; k < 8; ++k) {
    const KtNat32 words[2] = {kLow[k], kHigh[k]};
    unsigned char bytes[8];
    std::memcpy(bytes, words, sizeof bytes);
    KtNat32 found = 0, position = 0;
    for (KtNat32 i = 0; i < 8; ++i) {
      if (bytes[i] != 0 && !seen[i]) {
        ++found;
        position = i;
      }
    }
    if (found != 1) {
      status |= KI_STATUS_WARNING | 0x122u;
      permutation[k] = k;
      continue;
    }
    seen[position] = true;
    permutation[k] = position;
  }
  return status;
}

KI_API KtStatus KiByteOrderConvert(const KtNat32 *from, const KtNat32 *to, KtNat32 count,
                                   const void *source, void *destination) {
  KtStatus status = (!from || !to || !source || !destination) ? KI_STATUS_BAD_ARG : 0;
  if (count > KI_BYTE_ORDER_MAX) status |= KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  if (status) return status;
  for (KtNat32 i = 0; i < count; ++i)
    if (from[i] >= count || to[i] >= count) return KI_STATUS_BAD_ARG;
  const auto *in = static_cast<const unsigned char *>(source);
  auto *out = static_cast<unsigned char *>(destination);
  unsigned char ordered[KI_BYTE_ORDER_MAX];  // byte i: significance i
  for (KtNat32 i = 0; i < count; ++i) ordered[i] = in[from[i]];
  for (KtNat32 i = 0; i < count; ++i) out[to[i]] = ordered[i];
  return 0;
}

/* ---- 32-bit wide-character strings ------------------------------------------------------- */

namespace {
// The difference of two characters, kept within the result's range.
KtInt32 char_difference(KtInt32 a, KtInt32 b) {
  const std::int64_t d = std::int64_t(a) - std::int64_t(b);
  return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : KtInt32(d);
}
}  // namespace

KI_INNER KtNat32 __ki_wcslen(const KtInt32 *string) {
  if (!string) return 0;
  const KtInt32 *p = string;
  while (*p) ++p;
  return static_cast<KtNat32>(p - string);
}

KI_INNER KtInt32 *__ki_wcscpy(KtInt32 *destination, const KtInt32 *source) {
  if (!destination || !source) return destination;
  KtInt32 *d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}

KI_INNER KtInt32 *__ki_wcsncpy(KtInt32 *destination, const KtInt32 *source, KtNat32 count) {
  if (!destination || !source) return destination;
  KtNat32 i = 0;
  for (; i < count && source[i] != 0; ++i) destination[i] = source[i];
  for (; i < count; ++i) destination[i] = 0;
  return destination;
}

KI_INNER KtInt32 *__ki_wcscat(KtInt32 *destination, const KtInt32 *source) {
  if (!destination || !source) return destination;
  __ki_wcscpy(destination + __ki_wcslen(destination), source);
  return destination;
}

KI_INNER KtInt32 __ki_wcscmp(const KtInt32 *a, const KtInt32 *b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return char_difference(*a, *b);
}

KI_INNER KtInt32 __ki_wcsncmp(const KtInt32 *a, const KtInt32 *b, KtNat32 count) {
  if (count == 0) return 0;
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (KtNat32 i = 0; i < count; ++i) {
    if (a[i] != b[i]) return char_difference(a[i], b[i]);
    if (a[i] == 0) break;
  }
  return 0;
}

KI_INNER KtInt32 *__ki_wcschr(const KtInt32 *string, KtInt32 character) {
  if (!string) return nullptr;
  for (;; ++string) {
    if (*string == character) return const_cast<KtInt32 *>(string);
    if (*string == 0) return nullptr;
  }
}
