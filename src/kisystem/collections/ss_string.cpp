// General strings: the four encoding tables (ASCII, wide, locale multibyte, UTF-8),
// conversions between them through a per-thread ring of temporaries, and the
// plain-string helpers.
//
// The multibyte table uses the restartable C library calls (mbrtowc, wcrtomb) with
// a fresh state per character, so it is safe on every thread and follows the
// thread's locale. UTF-8 is the six-byte form: one to six bytes, values up to
// 0x7FFFFFFF, overlong forms refused.
//
// A UTF-8 string is counted in units: a lead byte with the continuation bytes its
// form takes, or a byte that belongs to no such run (a stray continuation byte, a
// byte that leads no form) on its own. No unit is longer than the longest form, so
// a buffer of (units + 1) x 6 bytes holds the string, also after any of its
// characters has been replaced by one of the longest form.

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "ki_string.h"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

constexpr KtNat32 kNoEncoding = KI_GSTRING_CURRENT;

// ---- process-wide encoding ------------------------------------------------------------

std::atomic<KtNat32> g_code{kNoEncoding};
std::atomic<const KtGStringFuncs *> g_current{nullptr};

extern const KtGStringFuncs kTables[KI_GSTRING_ENCODINGS];

inline const KtGStringFuncs *current() { return g_current.load(std::memory_order_acquire); }

// ---- per-thread ring of temporaries -----------------------------------------------------

struct TempRing {
  char *buffer[KI_GSTRING_TEMPORARIES];
  size_t capacity[KI_GSTRING_TEMPORARIES];
  KtNat32 next;
};

void ring_free(TempRing *ring) {
  if (!ring) return;
  for (KtNat32 i = 0; i < KI_GSTRING_TEMPORARIES; ++i) KiDeallocate(ring->buffer[i]);
  KiDeallocate(ring);
}

// The thread's ring (made on first use) and whether it has gone: plain thread-local
// words, alive for the whole of the thread's end, so that conversions asked for late
// in it see the ring gone and get no temporary. The ring is freed when the thread
// ends by the destructor of a process-wide key rather than by a thread-local object's:
// the C library registers such an object's destructor as the thread first uses it,
// with memory of its own, and ends the process when that memory cannot be had; a
// key's value (the first keys' at least) is kept without any.
thread_local TempRing *t_ring_made = nullptr;
thread_local bool t_ring_gone = false;
pthread_key_t g_ring_key;
bool g_ring_key_made = false;
pthread_once_t g_ring_key_once = PTHREAD_ONCE_INIT;

void ring_end(void *ring) {
  ring_free(static_cast<TempRing *>(ring));
  t_ring_made = nullptr;
  t_ring_gone = true;
}

void make_ring_key() { g_ring_key_made = pthread_key_create(&g_ring_key, ring_end) == 0; }

// Hands the new ring to the key that frees it; false when it cannot be handed over.
bool keep_ring(TempRing *ring) {
  pthread_once(&g_ring_key_once, make_ring_key);
  return g_ring_key_made && pthread_setspecific(g_ring_key, ring) == 0;
}

// A temporary of at least `bytes` bytes from the calling thread's ring; null when
// memory is exhausted or the thread's ring is gone. The ring advances at every request.
char *temporary(size_t bytes) {
  TempRing *ring = t_ring_made;
  if (!ring) {
    if (t_ring_gone) return nullptr;
    ring = static_cast<TempRing *>(KiAllocate(sizeof(TempRing)));
    if (!ring) return nullptr;
    std::memset(ring, 0, sizeof *ring);
    if (!keep_ring(ring)) {
      KiDeallocate(ring);
      return nullptr;
    }
    t_ring_made = ring;
  }
  const KtNat32 slot = ring->next;
  ring->next = (slot + 1) % KI_GSTRING_TEMPORARIES;
  if (ring->capacity[slot] < bytes) {
    KiDeallocate(ring->buffer[slot]);
    ring->buffer[slot] = nullptr;
    ring->capacity[slot] = 0;
    if (bytes > UINT32_MAX) return nullptr;
    char *b = static_cast<char *>(KiAllocate(static_cast<KtNat32>(bytes)));
    if (!b) return nullptr;
    ring->buffer[slot] = b;
    ring->capacity[slot] = bytes;
  }
  return ring->buffer[slot];
}

// ---- allocation helpers -------------------------------------------------------------------

char *allocate_bytes(size_t bytes, bool zero) {
  if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
  char *b = static_cast<char *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (b && zero) std::memset(b, 0, bytes);
  return b;
}

inline size_t mb_max() { return MB_CUR_MAX; }

// ---- codecs -------------------------------------------------------------------------------
// decode: bytes read (> 0), 0 at the terminator (value 0), -1 for an invalid sequence.
// encode: bytes written, -1 when the value has no encoding.

// The six-byte table: lead mask, lead value, smallest value of the form.
struct Utf8Form {
  unsigned char mask, lead;
  KtNat32 smallest;
};
constexpr Utf8Form kUtf8Forms[] = {
    {0x80, 0x00, 0},         {0xE0, 0xC0, 0x80},      {0xF0, 0xE0, 0x800},
    {0xF8, 0xF0, 0x10000},   {0xFC, 0xF8, 0x200000},  {0xFE, 0xFC, 0x4000000},
};
static_assert(std::size(kUtf8Forms) == KI_GSTRING_UTF8_MAX_BYTES);

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the form that a lead byte begins, 0 for a byte that leads none.
inline int utf8_form_length(unsigned char b0) {
  for (int n = 0; n < static_cast<int>(std::size(kUtf8Forms)); ++n)
    if ((b0 & kUtf8Forms[n].mask) == kUtf8Forms[n].lead) return n + 1;
  return 0;
}

int utf8_decode(const char *text, KtInt32 *value) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  const unsigned b0 = s[0];
  if (b0 == 0) { *value = 0; return 0; }
  const int n = utf8_form_length(static_cast<unsigned char>(b0));
  if (n == 0) return -1;  // a continuation byte, 0xFE or 0xFF
  const Utf8Form &form = kUtf8Forms[n - 1];
  KtNat32 v = b0 & static_cast<unsigned char>(~form.mask);
  for (int i = 1; i < n; ++i) {
    const unsigned char c = s[i];  // stops at the terminator: it is no continuation byte
    if (!is_continuation(c)) return -1;
    v = (v << 6) | (c & 0x3Fu);
  }
  if (v < form.smallest) return -1;  // an overlong form
  *value = static_cast<KtInt32>(v);
  return n;
}

int utf8_encode(KtInt32 v, char *out) {
  if (v < 0) return -1;  // above 0x7FFFFFFF
  const KtNat32 u = static_cast<KtNat32>(v);
  int n = 1;
  while (n < static_cast<int>(std::size(kUtf8Forms)) && u >= kUtf8Forms[n].smallest) ++n;
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  KtNat32 rest = u;
  for (int i = n - 1; i > 0; --i) {
    o[i] = static_cast<unsigned char>(0x80 | (rest & 0x3F));
    rest >>= 6;
  }
  o[0] = static_cast<unsigned char>(kUtf8Forms[n - 1].lead | rest);
  return n;
}

// Multibyte sequences are decoded over at most the bytes before the terminator, so
// no read goes past a string's end.
int mb_decode(const char *s, KtInt32 *value) {
  const size_t avail = strnlen(s, mb_max());
  if (avail == 0) { *value = 0; return 0; }
  std::mbstate_t state{};
  wchar_t wc = 0;
  const size_t r = std::mbrtowc(&wc, s, avail, &state);
  if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) return -1;
  *value = static_cast<KtInt32>(wc);
  return static_cast<int>(r);
}

int mb_encode(KtInt32 v, char *out) {
  if (v < 0) return -1;
  std::mbstate_t state{};
  const size_t r = std::wcrtomb(out, static_cast<wchar_t>(v), &state);
  if (r == static_cast<size_t>(-1)) return -1;
  return static_cast<int>(r);
}

struct Utf8 {
  static int decode(const char *s, KtInt32 *v) { return utf8_decode(s, v); }
  static int encode(KtInt32 v, char *o) { return utf8_encode(v, o); }
  static size_t max_bytes() { return KI_GSTRING_UTF8_MAX_BYTES; }
};
struct Multibyte {
  static int decode(const char *s, KtInt32 *v) { return mb_decode(s, v); }
  static int encode(KtInt32 v, char *o) { return mb_encode(v, o); }
  static size_t max_bytes() { return mb_max(); }
};

// Counts the characters of a string by decoding it: -1 when a sequence is invalid.
template <class C> KtInt32 count_chars(const char *s) {
  KtInt32 n = 0, v;
  for (int len; (len = C::decode(s, &v)) != 0; s += len) {
    if (len < 0) return -1;
    ++n;
  }
  return n;
}

// Byte length of the first n characters; -1 when one of them is invalid or missing.
template <class C> ptrdiff_t run_bytes(const char *s, KtInt32 n) {
  const char *p = s;
  KtInt32 v;
  for (KtInt32 i = 0; i < n; ++i) {
    const int len = C::decode(p, &v);
    if (len <= 0) return -1;
    p += len;
  }
  return p - s;
}

// Character value used to order an invalid byte in a comparison: below every valid
// character, and distinct for distinct bytes.
inline KtInt32 invalid_value(const char *p) {
  return static_cast<KtInt32>(0x80000000u | static_cast<unsigned char>(*p));
}

// ---- conversions -------------------------------------------------------------------------
// A conversion decodes the source character by character and encodes each value in
// the target into a temporary of (characters + 1) x the target's bytes per character.

KtNat32 resolve(KtNat32 code) {
  return code == KI_GSTRING_CURRENT ? g_code.load(std::memory_order_acquire) : code;
}

size_t bytes_per_char(KtNat32 code) {
  switch (code) {
    case KI_GSTRING_ASCII: return 1;
    case KI_GSTRING_WIDE: return sizeof(KtInt32);
    case KI_GSTRING_MULTIBYTE: return mb_max();
    default: return KI_GSTRING_UTF8_MAX_BYTES;
  }
}

// Writes one character in the target encoding; -1 when it has none or does not fit.
int put_char(KtNat32 target, KtInt32 v, char *out, size_t room) {
  switch (target) {
    case KI_GSTRING_ASCII:
      if (room < 1) return -1;
      *out = static_cast<char>(v & 0xFF);
      return 1;
    case KI_GSTRING_WIDE:
      if (room < sizeof(KtInt32)) return -1;
      std::memcpy(out, &v, sizeof v);
      return static_cast<int>(sizeof v);
    case KI_GSTRING_MULTIBYTE: {
      char buf[MB_LEN_MAX];
      const int n = mb_encode(v, buf);
      if (n < 0 || static_cast<size_t>(n) > room) return -1;
      std::memcpy(out, buf, static_cast<size_t>(n));
      return n;
    }
    default: {
      char buf[KI_GSTRING_UTF8_MAX_BYTES];
      const int n = utf8_encode(v, buf);
      if (n < 0 || static_cast<size_t>(n) > room) return -1;
      std::memcpy(out, buf, static_cast<size_t>(n));
      return n;
    }
  }
}

// Source readers: the next character's value and length, 0 at the end, -1 invalid.
int read_ascii(const char *s, KtInt32 *v) {
  if (*s == 0) return 0;
  *v = static_cast<unsigned char>(*s);
  return 1;
}
int read_wide(const char *s, KtInt32 *v) {
  std::memcpy(v, s, sizeof *v);
  return *v == 0 ? 0 : static_cast<int>(sizeof *v);
}

template <class Read>
char *convert_into(const char *s, KtInt32 characters, KtNat32 target, Read read) {
  if (characters < 0) return nullptr;
  const size_t bpc = bytes_per_char(target);
  const size_t cap = (static_cast<size_t>(characters) + 1) * bpc;
  char *out = temporary(cap);
  if (!out) return nullptr;
  const size_t term = target == KI_GSTRING_WIDE ? sizeof(KtInt32) : 1;
  size_t used = 0;
  KtInt32 v = 0;
  for (int len; (len = read(s, &v)) != 0; s += len) {
    if (len < 0) { std::memset(out + used, 0, term); return nullptr; }
    const int n = put_char(target, v, out + used, cap - term - used);
    if (n < 0) { std::memset(out + used, 0, term); return nullptr; }
    used += static_cast<size_t>(n);
  }
  std::memset(out + used, 0, term);
  return out;
}

// ---- ASCII (code 0) ------------------------------------------------------------------------

char *a_alloc(KtNat32 n) { return allocate_bytes(n, false); }
KtStatus any_dealloc(char *s) {
  if (!s) return KI_STATUS_BAD_ARG;
  return KiDeallocate(s);
}
KtInt32 a_size(const char *s, KtInt32 *bytes) {
  if (!s) return -1;
  const size_t n = std::strlen(s);
  if (n > INT32_MAX) return -1;
  if (bytes) *bytes = static_cast<KtInt32>(n);
  return static_cast<KtInt32>(n);
}
char *a_new(const char *s) {
  if (!s) return nullptr;
  const size_t n = std::strlen(s);
  char *b = allocate_bytes(n + 1, false);
  if (b) std::memcpy(b, s, n + 1);
  return b;
}
KtStatus byte_copy(char *d, const char *s) {
  if (!d || !s) return KI_STATUS_BAD_ARG;
  std::strcpy(d, s);
  return 0;
}
KtStatus byte_concat(char *d, const char *s) {
  if (!d || !s) return KI_STATUS_BAD_ARG;
  std::strcat(d, s);
  return 0;
}
KtStatus a_ncopy(char *d, const char *s, KtInt32 n) {
  if (!d || !s || n < 0) return KI_STATUS_BAD_ARG;
  std::strncpy(d, s, static_cast<size_t>(n));
  return 0;
}
KtBoolean byte_is_null(const char *s) { return !s || *s == 0; }
KtInt32 a_compare(const char *a, const char *b, KtInt32 n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return n < 0 ? std::strcmp(a, b) : std::strncmp(a, b, static_cast<size_t>(n));
}
KtBoolean byte_equal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}
KtInt32 a_contains(const char *s, KtInt32 c, char **position) {
  if (!s) return -1;
  const char *p = std::strchr(s, c);
  if (!p) return -1;
  if (position) *position = const_cast<char *>(p);
  return static_cast<KtInt32>(p - s);
}
char *same_pointer(const char *s) { return const_cast<char *>(s); }
char *a_convert(const char *s, KtNat32 target) {
  target = resolve(target);
  if (!s || target >= KI_GSTRING_ENCODINGS) return nullptr;
  return kTables[target].ascii_convert(s);
}
KtStatus a_set_char(char *p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARG;
  *p = static_cast<char>(c);
  return 0;
}
char *a_set_prev(char *p, KtInt32 c) {
  if (!p) return nullptr;
  p[-1] = static_cast<char>(c);
  return p - 1;
}
KtInt32 a_get_char(const char *p) { return p ? static_cast<KtInt32>(static_cast<signed char>(*p)) : 0; }
char *a_offset(const char *p, KtInt32 n) { return p ? const_cast<char *>(p + n) : nullptr; }
KtStatus byte_vsprintf(char *buffer, KtNat32 size, const char *format, va_list args) {
  if (!buffer || !format || size == 0) return KI_STATUS_BAD_ARG;
  const int r = std::vsnprintf(buffer, size, format, args);
  return (r < 0 || static_cast<KtNat32>(r) >= size) ? KI_STATUS_BAD_ARG : 0;
}

// ---- wide (code 1) ---------------------------------------------------------------------------

inline const wchar_t *W(const char *s) { return reinterpret_cast<const wchar_t *>(s); }
inline wchar_t *W(char *s) { return reinterpret_cast<wchar_t *>(s); }
static_assert(sizeof(wchar_t) == sizeof(KtInt32), "wide characters are 32-bit words");

char *w_alloc(KtNat32 n) { return allocate_bytes(static_cast<size_t>(n) * sizeof(wchar_t), false); }
KtInt32 w_size(const char *s, KtInt32 *bytes) {
  if (!s) return -1;
  const size_t n = std::wcslen(W(s));
  if (n > INT32_MAX / sizeof(wchar_t)) return -1;
  if (bytes) *bytes = static_cast<KtInt32>(n * sizeof(wchar_t));
  return static_cast<KtInt32>(n);
}
char *w_new(const char *s) {
  if (!s) return nullptr;
  const size_t bytes = (std::wcslen(W(s)) + 1) * sizeof(wchar_t);
  char *b = allocate_bytes(bytes, false);
  if (b) std::memcpy(b, s, bytes);
  return b;
}
KtStatus w_copy(char *d, const char *s) {
  if (!d || !s) return KI_STATUS_BAD_ARG;
  std::wcscpy(W(d), W(s));
  return 0;
}
KtStatus w_ncopy(char *d, const char *s, KtInt32 n) {
  if (!d || !s || n < 0) return KI_STATUS_BAD_ARG;
  std::wcsncpy(W(d), W(s), static_cast<size_t>(n));
  return 0;
}
KtStatus w_concat(char *d, const char *s) {
  if (!d || !s) return KI_STATUS_BAD_ARG;
  std::wcscat(W(d), W(s));
  return 0;
}
KtBoolean w_is_null(const char *s) { return !s || *W(s) == 0; }
KtInt32 w_compare(const char *a, const char *b, KtInt32 n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return n < 0 ? std::wcscmp(W(a), W(b)) : std::wcsncmp(W(a), W(b), static_cast<size_t>(n));
}
KtBoolean w_equal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::wcscmp(W(a), W(b)) == 0;
}
KtInt32 w_contains(const char *s, KtInt32 c, char **position) {
  if (!s) return -1;
  const wchar_t *p = std::wcschr(W(s), static_cast<wchar_t>(c));
  if (!p) return -1;
  if (position) *position = reinterpret_cast<char *>(const_cast<wchar_t *>(p));
  return static_cast<KtInt32>(p - W(s));
}
char *w_ascii_convert(const char *s) {
  if (!s) return nullptr;
  return convert_into(s, a_size(s, nullptr), KI_GSTRING_WIDE, read_ascii);
}
char *w_convert(const char *s, KtNat32 target) {
  target = resolve(target);
  if (!s || target >= KI_GSTRING_ENCODINGS) return nullptr;
  if (target == KI_GSTRING_WIDE) return const_cast<char *>(s);
  return convert_into(s, w_size(s, nullptr), target, read_wide);
}
KtStatus w_set_char(char *p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARG;
  *W(p) = static_cast<wchar_t>(c);
  return 0;
}
char *w_set_prev(char *p, KtInt32 c) {
  if (!p) return nullptr;
  W(p)[-1] = static_cast<wchar_t>(c);
  return p - sizeof(wchar_t);
}
KtInt32 w_get_char(const char *p) { return p ? static_cast<KtInt32>(*W(p)) : 0; }
char *w_offset(const char *p, KtInt32 n) {
  return p ? const_cast<char *>(p + static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(wchar_t)))
           : nullptr;
}
KtStatus w_vsprintf(char *, KtNat32, const char *, va_list) { return 0; }

// ---- character-wise operations shared by multibyte and UTF-8 -------------------------------------

template <class C> KtInt32 cw_compare(const char *a, const char *b, KtInt32 n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (n == 0) return 0;
  for (KtInt32 pos = 1;; ++pos) {
    KtInt32 ca = 0, cb = 0;
    int la = C::decode(a, &ca), lb = C::decode(b, &cb);
    if (la < 0) { ca = invalid_value(a); la = 1; }
    if (lb < 0) { cb = invalid_value(b); lb = 1; }
    if (la == 0 && lb == 0) return 0;
    if (la == 0) return -pos;
    if (lb == 0) return pos;
    if (ca != cb) return ca < cb ? -pos : pos;
    if (n > 0 && pos == n) return 0;
    a += la;
    b += lb;
  }
}

template <class C> KtStatus cw_ncopy(char *d, const char *s, KtInt32 n) {
  if (!d || !s || n < 0) return KI_STATUS_BAD_ARG;
  const KtInt32 sc = count_chars<C>(s);
  if (sc < 0) return KI_STATUS_BAD_ARG;
  const size_t sb = std::strlen(s);
  if (sc < n) {
    // The whole source, padded with zero bytes over n - characters + bytes + 1.
    std::memmove(d, s, sb);
    std::memset(d + sb, 0, static_cast<size_t>(n - sc) + 1);
    return 0;
  }
  const ptrdiff_t src_run = run_bytes<C>(s, n);
  const KtInt32 dc = count_chars<C>(d);
  if (src_run < 0 || dc < 0) return KI_STATUS_BAD_ARG;
  if (dc <= n) {
    std::memmove(d, s, static_cast<size_t>(src_run));
    d[src_run] = 0;
    return 0;
  }
  // Replace the destination's first n characters and keep the rest after them.
  const ptrdiff_t dst_run = run_bytes<C>(d, n);
  if (dst_run < 0) return KI_STATUS_BAD_ARG;
  if (src_run != dst_run) {
    const size_t rest = std::strlen(d + dst_run) + 1;
    std::memmove(d + src_run, d + dst_run, rest);
  }
  std::memmove(d, s, static_cast<size_t>(src_run));
  return 0;
}

template <class C> KtInt32 cw_contains(const char *s, KtInt32 c, char **position) {
  if (!s) return -1;
  KtInt32 index = 0, v;
  for (int len; (len = C::decode(s, &v)) != 0; s += len, ++index) {
    if (len < 0) return -1;
    if (v == c) {
      if (position) *position = const_cast<char *>(s);
      return index;
    }
  }
  return -1;
}

template <class C> KtStatus cw_set_char(char *p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARG;
  if (c == 0) { *p = 0; return 0; }
  char buf[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
  if (C::max_bytes() > sizeof buf) return KI_STATUS_BAD_ARG;
  const int n = C::encode(c, buf);
  if (n < 0) return KI_STATUS_BAD_ARG;
  std::memcpy(p, buf, static_cast<size_t>(n));
  return 0;
}

// Replaces the character at p (the terminator counts as an empty character),
// moving the rest of the string when the byte lengths differ; 0 ends the string.
template <class C> KtStatus cw_replace_char(char *p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARG;
  KtInt32 old;
  const int old_len = C::decode(p, &old);
  if (old_len < 0) return KI_STATUS_BAD_ARG;
  if (c == 0) { *p = 0; return 0; }
  char buf[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
  if (C::max_bytes() > sizeof buf) return KI_STATUS_BAD_ARG;
  const int n = C::encode(c, buf);
  if (n < 0) return KI_STATUS_BAD_ARG;
  if (n != old_len) std::memmove(p + n, p + old_len, std::strlen(p + old_len) + 1);
  std::memcpy(p, buf, static_cast<size_t>(n));
  return 0;
}

// ---- multibyte (code 2) ------------------------------------------------------------------------

char *mb_alloc(KtNat32 n) { return allocate_bytes(static_cast<size_t>(n) * mb_max(), true); }
KtInt32 mb_size(const char *s, KtInt32 *bytes) {
  if (!s) return -1;
  const KtInt32 n = count_chars<Multibyte>(s);
  if (n < 0) return -1;
  if (bytes) *bytes = static_cast<KtInt32>(std::strlen(s));
  return n;
}
char *mb_new(const char *s) {
  const KtInt32 n = mb_size(s, nullptr);
  if (n < 0) return nullptr;
  const size_t bytes = std::strlen(s) + 1;
  size_t cap = (static_cast<size_t>(n) + 1) * mb_max();
  if (cap < bytes) cap = bytes;
  char *b = allocate_bytes(cap, true);
  if (b) std::memcpy(b, s, bytes);
  return b;
}
int read_mb(const char *s, KtInt32 *v) { return mb_decode(s, v); }
char *mb_convert(const char *s, KtNat32 target) {
  target = resolve(target);
  if (!s || target >= KI_GSTRING_ENCODINGS) return nullptr;
  if (target == KI_GSTRING_MULTIBYTE) return const_cast<char *>(s);
  return convert_into(s, mb_size(s, nullptr), target, read_mb);
}
KtStatus mb_set_char(char *p, KtInt32 c) {
  if (mb_max() > 10) return KI_STATUS_BAD_ARG;
  return cw_set_char<Multibyte>(p, c);
}
// Start of the character that ends just before p, or null. Longer runs are tried
// only while the bytes read so far cannot begin a character (they may be the tail
// of a longer one): a run that begins one but does not end at p stops the search,
// so that malformed text is never read further back than one character's bytes.
const char *mb_back_one(const char *p) {
  const size_t max = mb_max();
  for (size_t k = 1; k <= max; ++k) {
    std::mbstate_t state{};
    wchar_t wc;
    const size_t r = std::mbrtowc(&wc, p - k, k, &state);
    if (r == k) return p - k;
    if (r != static_cast<size_t>(-1)) return nullptr;  // a character (or its start) that ends elsewhere
  }
  return nullptr;
}
// Replaces the one byte before p with the character's encoding (a byte that is
// part of no character counts as one), moving the rest; answers its position.
template <class C> char *replace_byte_before(char *p, KtInt32 c) {
  if (c == 0) { p[-1] = 0; return p - 1; }
  char buf[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
  if (C::max_bytes() > sizeof buf) return nullptr;
  const int n = C::encode(c, buf);
  if (n < 0) return nullptr;
  if (n != 1) std::memmove(p - 1 + n, p, std::strlen(p) + 1);
  std::memcpy(p - 1, buf, static_cast<size_t>(n));
  return p - 1;
}
char *mb_set_prev(char *p, KtInt32 c) {
  if (!p) return nullptr;
  if (const char *start = mb_back_one(p)) {
    char *q = const_cast<char *>(start);
    return KI_FAILED(cw_replace_char<Multibyte>(q, c)) ? nullptr : q;
  }
  if (mb_max() > 10) return nullptr;
  return replace_byte_before<Multibyte>(p, c);
}
KtInt32 mb_get_char(const char *p) {
  if (!p) return 0;
  KtInt32 v = 0;
  return mb_decode(p, &v) > 0 ? v : 0;
}
char *mb_offset(const char *p, KtInt32 n) {
  if (!p) return nullptr;
  KtInt32 v;
  for (; n > 0; --n) {
    const int len = mb_decode(p, &v);
    if (len < 0) return nullptr;
    if (len == 0) break;  // stays at the terminator
    p += len;
  }
  for (; n < 0; ++n) {
    p = mb_back_one(p);
    if (!p) return nullptr;
  }
  return const_cast<char *>(p);
}
char *mb_set_pos(const char *p, KtInt32 n) {
  return p ? const_cast<char *>(p + static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(mb_max())) : nullptr;
}
KtInt32 mb_char_size(void) { return static_cast<KtInt32>(mb_max()); }

// ---- UTF-8 (code 3) -----------------------------------------------------------------------------

char *u_alloc(KtNat32 n) {
  return allocate_bytes(static_cast<size_t>(n) * KI_GSTRING_UTF8_MAX_BYTES, true);
}
// Counted in units (above): a lead byte takes the continuation bytes of its form
// that follow it, and every other byte counts on its own.
KtInt32 u_size(const char *s, KtInt32 *bytes) {
  if (!s) return -1;
  KtInt32 n = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    const int form = utf8_form_length(*p++);
    for (int i = 1; i < form && is_continuation(*p); ++i) ++p;
    ++n;
  }
  if (bytes) *bytes = static_cast<KtInt32>(p - reinterpret_cast<const unsigned char *>(s));
  return n;
}
// Sized for its characters at the longest form, and never below its byte length.
char *u_new(const char *s) {
  if (!s) return nullptr;
  KtInt32 bytes = 0;
  const KtInt32 n = u_size(s, &bytes);
  size_t cap = (static_cast<size_t>(n) + 1) * KI_GSTRING_UTF8_MAX_BYTES;
  if (cap < static_cast<size_t>(bytes) + 1) cap = static_cast<size_t>(bytes) + 1;
  char *b = allocate_bytes(cap, true);
  if (b) std::memcpy(b, s, static_cast<size_t>(bytes) + 1);
  return b;
}
// The input read as a locale multibyte string, converted to UTF-8.
char *u_ascii_convert(const char *s) {
  if (!s) return nullptr;
  return convert_into(s, mb_size(s, nullptr), KI_GSTRING_UTF8, read_mb);
}
int read_utf8(const char *s, KtInt32 *v) { return utf8_decode(s, v); }
char *u_convert(const char *s, KtNat32 target) {
  target = resolve(target);
  if (!s || target >= KI_GSTRING_ENCODINGS) return nullptr;
  if (target == KI_GSTRING_UTF8) return const_cast<char *>(s);
  return convert_into(s, u_size(s, nullptr), target, read_utf8);
}
// Start of the character that ends just before p, or null: the continuation bytes
// before p (at most those of the longest form) and the byte before them, which must
// lead a form that ends at p. Nothing further back is read.
const char *u_back_one(const char *p) {
  const char *q = p - 1;
  for (int k = 1; k < static_cast<int>(KI_GSTRING_UTF8_MAX_BYTES) && is_continuation(static_cast<unsigned char>(*q)); ++k)
    --q;
  KtInt32 v;
  return utf8_decode(q, &v) == p - q ? q : nullptr;
}
char *u_set_prev(char *p, KtInt32 c) {
  if (!p) return nullptr;
  if (const char *start = u_back_one(p)) {
    char *q = const_cast<char *>(start);
    return KI_FAILED(cw_replace_char<Utf8>(q, c)) ? nullptr : q;
  }
  return replace_byte_before<Utf8>(p, c);
}
KtInt32 u_get_char(const char *p) {
  if (!p) return 0;
  KtInt32 v = 0;
  return utf8_decode(p, &v) < 0 ? -1 : v;
}
char *u_offset(const char *p, KtInt32 n) {
  if (!p) return nullptr;
  KtInt32 v;
  for (; n > 0; --n) {
    const int len = utf8_decode(p, &v);
    if (len < 0) return nullptr;
    if (len == 0) break;  // stays at the terminator
    p += len;
  }
  for (; n < 0; ++n) {
    p = u_back_one(p);
    if (!p) return nullptr;
  }
  return const_cast<char *>(p);
}
char *u_set_pos(const char *p, KtInt32 n) {
  return p ? const_cast<char *>(p + static_cast<ptrdiff_t>(n) *
                                        static_cast<ptrdiff_t>(KI_GSTRING_UTF8_MAX_BYTES))
           : nullptr;
}

// ---- the tables ------------------------------------------------------------------------------------

const KtGStringFuncs kTables[KI_GSTRING_ENCODINGS] = {
    {a_alloc, any_dealloc, a_new, byte_copy, a_ncopy, byte_concat, byte_is_null, a_size, a_compare,
     byte_equal, a_contains, same_pointer, a_convert, a_set_char, a_set_char, a_set_prev, a_get_char,
     a_offset, a_offset, byte_vsprintf, nullptr, KI_GSTRING_ASCII, 1},
    {w_alloc, any_dealloc, w_new, w_copy, w_ncopy, w_concat, w_is_null, w_size, w_compare, w_equal,
     w_contains, w_ascii_convert, w_convert, w_set_char, w_set_char, w_set_prev, w_get_char, w_offset,
     w_offset, w_vsprintf, nullptr, KI_GSTRING_WIDE, sizeof(wchar_t)},
    {mb_alloc, any_dealloc, mb_new, byte_copy, cw_ncopy<Multibyte>, byte_concat, byte_is_null,
     mb_size, cw_compare<Multibyte>, byte_equal, cw_contains<Multibyte>, same_pointer, mb_convert,
     mb_set_char, cw_replace_char<Multibyte>, mb_set_prev, mb_get_char, mb_offset, mb_set_pos,
     byte_vsprintf, mb_char_size, KI_GSTRING_MULTIBYTE, 0},
    {u_alloc, any_dealloc, u_new, byte_copy, cw_ncopy<Utf8>, byte_concat, byte_is_null, u_size,
     cw_compare<Utf8>, byte_equal, cw_contains<Utf8>, u_ascii_convert, u_convert, cw_set_char<Utf8>,
     cw_replace_char<Utf8>, u_set_prev, u_get_char, u_offset, u_set_pos, byte_vsprintf, nullptr,
     KI_GSTRING_UTF8, KI_GSTRING_UTF8_MAX_BYTES},
};

}  // namespace

// ---- state ------------------------------------------------------------------------------------------

// Made with the system-services variables: ASCII becomes current and the calling
// thread's ring is emptied. Refused unless the state is down.
KtStatus ks_ss_strings_vars_create(void) {
  KtNat32 expected = kNoEncoding;
  if (!g_code.compare_exchange_strong(expected, KI_GSTRING_ASCII, std::memory_order_acq_rel))
    return KI_STATUS_BAD_ARG;
  g_current.store(&kTables[KI_GSTRING_ASCII], std::memory_order_release);
  ring_free(t_ring_made);
  t_ring_made = nullptr;
  return 0;
}

// Frees the calling thread's temporaries (other threads free theirs when they end)
// and leaves no encoding current.
KtStatus ks_ss_strings_vars_destroy(void) {
  if (g_code.exchange(kNoEncoding, std::memory_order_acq_rel) == kNoEncoding) return KI_STATUS_BAD_ARG;
  g_current.store(nullptr, std::memory_order_release);
  ring_free(t_ring_made);
  t_ring_made = nullptr;
  return 0;
}

// ---- encoding selection ---------------------------------------------------------------------------

KI_API KtStatus KsGStringSetType(KtNat32 code) {
  // Code 4 names no table: selecting it would leave nothing to run.
  if (code >= KI_GSTRING_ENCODINGS) return KI_STATUS_BAD_ARG;
  KtNat32 old = g_code.load(std::memory_order_acquire);
  if (old == kNoEncoding) return KI_STATUS_BAD_ARG;  // the string state is down
  if (old == code) return 0;
  g_current.store(&kTables[code], std::memory_order_release);
  g_code.store(code, std::memory_order_release);
  return KiSystemUpdate();
}

KI_API KtNat32 KsGStringGetType(const KtGStringFuncs **table) {
  if (table) *table = current();
  return g_code.load(std::memory_order_acquire);
}

KI_API const KtGStringFuncs *KsGStringGetFuncs(KtNat32 code) {
  return code < KI_GSTRING_ENCODINGS ? &kTables[code] : nullptr;
}

// ---- dispatch to the current table --------------------------------------------------------------
// With no encoding current (the kernel is down) every call fails the plain way.

KI_API char *KsGStringAlloc(KtNat32 n) {
  const KtGStringFuncs *t = current();
  return t ? t->alloc(n) : nullptr;
}
KI_API KtStatus KsGStringDealloc(char *s) {
  const KtGStringFuncs *t = current();
  return t ? t->dealloc(s) : KI_STATUS_BAD_ARG;
}
KI_API char *KsGStringNew(const char *s) {
  const KtGStringFuncs *t = current();
  return t ? t->make(s) : nullptr;
}
KI_API KtStatus KsGStringCopy(char *d, const char *s) {
  const KtGStringFuncs *t = current();
  return t ? t->copy(d, s) : KI_STATUS_BAD_ARG;
}
KI_API KtStatus KsGStringNCopy(char *d, const char *s, KtInt32 n) {
  const KtGStringFuncs *t = current();
  return t ? t->ncopy(d, s, n) : KI_STATUS_BAD_ARG;
}
KI_API KtStatus KsGStringConcat(char *d, const char *s) {
  const KtGStringFuncs *t = current();
  return t ? t->concat(d, s) : KI_STATUS_BAD_ARG;
}
KI_API KtBoolean KsGStringIsNull(const char *s) {
  const KtGStringFuncs *t = current();
  return t ? t->is_null(s) : (!s || *s == 0);
}
KI_API KtInt32 KsGStringSize(const char *s, KtInt32 *bytes) {
  const KtGStringFuncs *t = current();
  return t ? t->size(s, bytes) : -1;
}
KI_API KtInt32 KsGStringCompare(const char *a, const char *b, KtInt32 n) {
  const KtGStringFuncs *t = current();
  return t ? t->compare(a, b, n) : a_compare(a, b, n);
}
KI_API KtBoolean KsGStringsAreEqual(const char *a, const char *b) {
  const KtGStringFuncs *t = current();
  return t ? t->are_equal(a, b) : byte_equal(a, b);
}
KI_API KtInt32 KsGStringContainsChar(const char *s, KtInt32 c, char **position) {
  const KtGStringFuncs *t = current();
  return t ? t->contains_char(s, c, position) : -1;
}
KI_API char *KsGStringASCIIConvert(const char *s) {
  const KtGStringFuncs *t = current();
  return t ? t->ascii_convert(s) : nullptr;
}
KI_API KtStatus KsGStringSetChar(char *p, KtInt32 c) {
  const KtGStringFuncs *t = current();
  return t ? t->set_char(p, c) : KI_STATUS_BAD_ARG;
}
KI_API KtStatus KsGStringReplaceChar(char *p, KtInt32 c) {
  const KtGStringFuncs *t = current();
  return t ? t->replace_char(p, c) : KI_STATUS_BAD_ARG;
}
KI_API char *KsGStringSetPrevChar(char *p, KtInt32 c) {
  const KtGStringFuncs *t = current();
  return t ? t->set_prev_char(p, c) : nullptr;
}
KI_API KtInt32 KsGStringGetChar(const char *p) {
  const KtGStringFuncs *t = current();
  return t ? t->get_char(p) : 0;
}
KI_API char *KsGStringOffset(const char *p, KtInt32 n) {
  const KtGStringFuncs *t = current();
  return t ? t->offset(p, n) : nullptr;
}
KI_API char *KsGStringSetPos(const char *p, KtInt32 n) {
  const KtGStringFuncs *t = current();
  return t ? t->set_pos(p, n) : nullptr;
}
KI_API KtInt32 KsGStringCharSize(void) {
  const KtGStringFuncs *t = current();
  if (!t) return 0;
  return t->char_size ? t->char_size() : static_cast<KtInt32>(t->bytes_per_char);
}
KI_API KtStatus KsGStringVSPrintF(char *buffer, KtNat32 size, const char *format, va_list args) {
  const KtGStringFuncs *t = current();
  return t ? t->print(buffer, size, format, args) : KI_STATUS_BAD_ARG;
}
KI_API KtStatus KsGStringSPrintF(char *buffer, KtNat32 size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const KtStatus s = KsGStringVSPrintF(buffer, size, format, args);
  va_end(args);
  return s;
}

// Equal codes need no conversion, whichever encoding is current.
KI_API char *KsGStringConvert(const char *s, KtNat32 from, KtNat32 to) {
  if (!s) return nullptr;
  from = resolve(from);
  to = resolve(to);
  if (from >= KI_GSTRING_ENCODINGS || to >= KI_GSTRING_ENCODINGS) return nullptr;
  if (from == to) return const_cast<char *>(s);
  return kTables[from].convert(s, to);
}

KI_API char *KsStringToGString(const char *s) {
  const KtNat32 code = g_code.load(std::memory_order_acquire);
  if (code >= KI_GSTRING_ENCODINGS) return nullptr;
  return kTables[KI_GSTRING_MULTIBYTE].convert(s, code);
}

// ---- plain strings ---------------------------------------------------------------------------------

KI_API char *KsStringNew(const char *s) {
  if (!s) return nullptr;
  const size_t n = std::strlen(s) + 1;
  if (n > UINT32_MAX) return nullptr;
  char *b = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (b) std::memcpy(b, s, n);
  return b;
}

KI_API KtBoolean KsStringsAreEqualIgnoreCase(const char *a, const char *b) {
  if (!a || !b) return a == b;
  for (;; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return 0;
    if (*a == 0) return 1;
  }
}

KI_API KtStatus KsStringCapitalise(const char *source, char *destination) {
  if (!source) return KI_STATUS_BAD_ARG;
  char *d = destination ? destination : const_cast<char *>(source);
  if (d != source) std::memmove(d, source, std::strlen(source) + 1);
  auto word_char = [](unsigned char c) { return std::isalnum(c) || c == '-'; };
  bool in_word = false;
  for (char *p = d; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool w = word_char(c);
    if (w && !in_word && std::islower(c)) *p = static_cast<char>(std::toupper(c));
    in_word = w;
  }
  return 0;
}
