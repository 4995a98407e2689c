// What the photometric file readers and writers share: the line reader with its
// look-ahead character kept for the calling thread, the tokenizer, the numbers
// (always in the C locale, whatever the host's), the detection of a file's kind and
// the dispatch to its reader, and the number writers and the temporary file a writer
// fills before it replaces the target.

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki_file.h"
#include "kimemman.h"
#include "po_gonio.h"
#include "po_photometry.h"

namespace po {
namespace {

// The line reader's look-ahead character of the calling thread. It is real
// thread-local data: a thread that has no copy of the module context of its own (and
// would otherwise share the master's) still reads its files on its own.
thread_local KtInt32 t_pushed_back = 0;
thread_local KtBoolean t_pending = 0;

struct LookAhead {
  KtInt32 *c;
  KtBoolean *pending;
};
LookAhead look_ahead() { return {&t_pushed_back, &t_pending}; }

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

const char *const kv_po_provenance = "https://photometry.ravd.example/";

void po_clear_look_ahead() {
  LookAhead la = look_ahead();
  *la.pending = 0;
}

// Characters are taken without the stream's lock: a file being read belongs to the
// one reader that opened it.
char *ks_po_fgets(char *buffer, KtInt32 count, FILE *file) {
  if (count <= 0) {
    buffer[0] = '\0';
    return buffer;
  }
  LookAhead la = look_ahead();
  KtInt32 n = 0;
  for (;;) {
    int ch;
    if (*la.pending) {
      *la.pending = 0;
      ch = *la.c;
    } else {
      ch = getc_unlocked(file);
    }
    if (ch == EOF) {
      if (n == 0) return nullptr;
      buffer[n++] = '\n';
      break;
    }
    if (ch == '\n' || ch == '\r') {
      const int next = getc_unlocked(file);
      const int partner = ch == '\n' ? '\r' : '\n';
      if (next != partner && next != EOF) {
        *la.c = next;
        *la.pending = 1;
      }
      buffer[n++] = '\n';
      break;
    }
    buffer[n++] = static_cast<char>(ch);
    if (n == count) break;
  }
  buffer[n] = '\0';
  return buffer;
}

char *ks_po_parse_strip_first_token(char **cursor, KtInt32 mode) {
  char *p = *cursor;
  while (*p && is_space(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return nullptr;
  char *start = p;
  while (*p && !is_space(static_cast<unsigned char>(*p)) && !(mode && *p == '=')) ++p;
  if (*p) {
    *p = '\0';
    *cursor = p + 1;
  } else {
    *cursor = p;
  }
  return start;
}

KtInt32 ks_po_parse_is_in_string(const char *text, KtInt32 character) {
  return text && character && std::strchr(text, character) ? 1 : 0;
}

KtStatus po_lower_fname_ext(char *buffer, KtInt32 n, const char *file_name) {
  if (!file_name || n <= 0) return kFileBad;
  const size_t len = std::strlen(file_name);
  if (len < size_t(n) + 1 || file_name[len - n - 1] != '.') return kFileBad;
  for (KtInt32 i = 0; i < n; ++i)
    buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(file_name[len - n + i])));
  buffer[n] = '\0';
  return 0;
}

KtDouble po_number(const char *text, const char **end) {
  char *stop = nullptr;
  const KtDouble v = strtod_l(text, &stop, c_locale());
  if (end) *end = stop;
  return stop == text ? 0.0 : v;
}

bool po_finite(KtDouble value) { return std::isfinite(static_cast<KtFloat>(value)); }

KtStatus po_value(const char *text, KtDouble *value) {
  *value = po_number(text);
  return po_finite(*value) ? 0 : kFileBad;
}

long long po_integer(const char *text) {
  char *stop = nullptr;
  const long long v = strtoll_l(text, &stop, 10, c_locale());
  return stop == text ? 0 : v;
}

bool po_counts_fit(long long planes, long long cones) {
  constexpr long long kMax = 10000, kMaxProduct = 10000000;
  return planes >= 1 && cones >= 2 && planes <= kMax && cones <= kMax && planes * cones <= kMaxProduct;
}

LineReader::~LineReader() { KiDeallocate(buffer_); }

Floats::~Floats() { KiDeallocate(p); }

bool Floats::make(long long n) {
  p = static_cast<KtFloat *>(KiAllocate(KtNat32(size_t(n) * sizeof(KtFloat))));
  return p != nullptr;
}

KtStatus LineReader::next(char **line) {
  size_t length = 0;
  for (;;) {
    if (capacity_ - length < 258) {
      const size_t grown = capacity_ ? capacity_ * 2 : 512;
      if (grown > 0x7FFFFFFFu) return kNoMem;
      auto *b = static_cast<char *>(KiReallocate(buffer_, KtNat32(grown)));
      if (!b) return kNoMem;
      buffer_ = b;
      capacity_ = grown;
    }
    // Pieces of 255 characters are joined into the whole line (a NUL byte in the file
    // cuts the text of its piece short).
    if (!ks_po_fgets(buffer_ + length, 255, file_)) {
      if (length == 0) return kFileBad;
      break;
    }
    const size_t n = std::strlen(buffer_ + length);
    length += n;
    if (n && buffer_[length - 1] == '\n') break;
  }
  buffer_[length] = '\0';
  *line = buffer_;
  return 0;
}

KtStatus Tokens::next(char **token) {
  for (;;) {
    if (cursor_) {
      if (char *t = ks_po_parse_strip_first_token(&cursor_, 0)) {
        *token = t;
        return 0;
      }
    }
    char *line = nullptr;
    if (KtStatus st = lines_->next(&line)) return st;
    cursor_ = line;
  }
}

KtStatus Tokens::floats(KtNat32 n, KtFloat *out) {
  for (KtNat32 i = 0; i < n; ++i) {
    char *t = nullptr;
    if (KtStatus st = next(&t)) return st;
    KtDouble v = 0;
    if (KtStatus st = po_value(t, &v)) return st;
    out[i] = static_cast<KtFloat>(v);
  }
  new_line();
  return 0;
}

KtNat32 po_eval_file_type(Source *src, KtStatus *status) {
  char ext[4];
  if (po_lower_fname_ext(ext, 3, src->name) == 0) {
    if (std::strcmp(ext, "ldt") == 0) return 3;
    if (std::strcmp(ext, "kto") == 0) return 4;
  }
  char *line = nullptr;
  for (;;) {
    // Running out of memory is no end of file: the caller is told, so that the file is
    // not read as another kind.
    if (const KtStatus st = src->lines.next(&line)) {
      if (status && st == kNoMem) *status = st;
      return 5;
    }
    const char *p = line;
    while (*p && is_space(static_cast<unsigned char>(*p))) ++p;
    if (*p) break;
  }
  char *cursor = line;
  const char *token = ks_po_parse_strip_first_token(&cursor, 1);
  if (!token) return 5;
  if (std::strcmp(token, "IESNA91") == 0 || std::strcmp(token, "IESNA:LM-63-1995") == 0) return 0;
  if (std::strcmp(token, "CIBSE/1") == 0) return 2;
  if (std::strcmp(token, "CIEF") == 0) return 1;
  return 5;
}

void po_set_lamp_flux(Source *src, KtDouble flux) {
  if (src->light) src->light->lamp_flux = flux > 0 ? static_cast<KtFloat>(flux) : src->light->power;
}

KtStatus po_finish_read(Source *src, KtEmissionSet *set, KtDouble flux, KtEmissionSet **out, bool flux_done) {
  KtGonioLight *light = src->light;
  if (!light) {
    *out = set;
    return 0;
  }
  light->emission_data = set;
  if (KtStatus st = KiEmissionSetPreProcess(set)) return st;
  if (!flux_done) po_set_lamp_flux(src, flux);
  return ks_po_maths_calc_equator_planes(light);
}

KtStatus po_read_open_file(FILE **slot, const char *file_name, KtEmissionSet **out, KtNat32 *kind,
                           KtGonioLight *light) {
  po_clear_look_ahead();
  Source src(slot, file_name, light);
  KtStatus st = 0;
  const KtNat32 k = po_eval_file_type(&src, &st);
  if (kind) *kind = k;
  if (st == 0) {
    switch (k) {
      case 0: st = ks_po_ies_parse_file(&src, out); break;
      case 1: st = ks_po_cie_parse_file(&src, out); break;
      case 2: st = ks_po_cibse_parse_file(&src, out); break;
      case 3: st = ks_po_eulum_parse_file(&src, out); break;
      case 4: st = ks_po_koito_parse_file(&src, out); break;
      default: st = ks_po_ies_parse_part_file(&src, out); break;
    }
  }
  po_clear_look_ahead();
  return st;
}

KtStatus ks_po_conv_parse_gonio_file(KtGonioLight *light, const char *file_name, KtEmissionSet **out,
                                     KtInt32 read_only, KtNat32 *kind) {
  if (kind) *kind = 5;
  if (light) file_name = light->file_name;
  if (!file_name) return kFileBad;
  FILE *file = KiFileOpen(file_name, KI_FILE_READ);
  if (!file) return kFileBad;
  KtGonioLight *attach = read_only ? nullptr : light;
  if (attach && attach->emission_data) {
    // The light's old data go first; a light whose data cannot be freed keeps them.
    if (attach->free_func) {
      if (KtStatus st = attach->free_func(attach->emission_data)) {
        KiFileClose(file);
        return st;
      }
    }
    attach->emission_data = nullptr;
  }
  KtEmissionSet *unused = nullptr;
  KtStatus st = po_read_open_file(&file, file_name, attach ? &unused : out, kind, attach);
  if (attach && st && attach->emission_data) {
    // A set attached before the reader failed (its pre-processing, say) is not kept:
    // the light emits uniformly, and the set was never handed to its free function.
    KiEmissionSetDestroy(static_cast<KtEmissionSet *>(attach->emission_data));
    attach->emission_data = nullptr;
  }
  return st | (file ? KiFileClose(file) : 0);
}

/* ---- writing ---- */

int ks_po_write_KtFloat(FILE *stream, const KtFloat *value) {
  char text[40];
  auto r = std::to_chars(text, text + sizeof text - 2, *value, std::chars_format::general, 6);
  *r.ptr++ = ' ';
  return std::fwrite(text, 1, size_t(r.ptr - text), stream) == size_t(r.ptr - text);
}

int ks_po_write_KtNat32(FILE *stream, KtInt32 value) {
  char text[16];
  auto r = std::to_chars(text, text + sizeof text - 2, value);
  *r.ptr++ = ' ';
  return std::fwrite(text, 1, size_t(r.ptr - text), stream) == size_t(r.ptr - text);
}

int ks_po_write_newline(FILE *stream) { return std::fputc('\n', stream) != EOF; }

bool po_write_text(FILE *stream, const char *text) { return std::fputs(text, stream) >= 0; }

bool po_write_list(FILE *stream, const KtFloat *values, KtNat32 n) {
  bool ok = true;
  for (KtNat32 i = 0; i < n; ++i) {
    ok = ok && ks_po_write_KtFloat(stream, &values[i]);
    if ((i + 1) % 6 == 0) ok = ok && ks_po_write_newline(stream);
  }
  return ok && ks_po_write_newline(stream);
}

OutFile::~OutFile() {
  if (file_) finish(false);
  KiDeallocate(temporary_);
}

bool OutFile::open(const char *path) {
  const size_t len = std::strlen(path);
  if (len > 0xFFFF0000u) return false;
  temporary_ = static_cast<char *>(KiAllocate(KtNat32(len + 8)));
  if (!temporary_) return false;
  std::memcpy(temporary_, path, len);
  std::memcpy(temporary_ + len, ".XXXXXX", 8);
  const int fd = ::mkstemp(temporary_);
  if (fd < 0) return false;
  // The file takes the mode of the one it replaces, else the usual one.
  struct stat original;
  ::fchmod(fd, ::stat(path, &original) == 0 ? (original.st_mode & 07777) : 0644);
  ::close(fd);
  file_ = KiFileOpen(temporary_, KI_FILE_WRITE);
  if (!file_) {
    ::unlink(temporary_);
    return false;
  }
  path_ = path;
  return true;
}

KtStatus OutFile::finish(bool ok) {
  if (!file_) return kFileBad;
  KtStatus st = KiFileClose(file_);
  file_ = nullptr;
  if (ok && !KI_FAILED(st) && std::rename(temporary_, path_) == 0) return st;
  ::unlink(temporary_);
  return st | kFileBad;
}

}  // namespace po
