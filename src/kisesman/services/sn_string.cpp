// Strings of the session manager: the current string type and its operation
// table, interned constants, the special strings, the per-thread ring of
// temporary strings, conversions, and strings in object streams.

#include <cstring>
#include <cwchar>
#include <new>

#include "ki_thread_own.hpp"
#include "kiksaio.h"
#include "services/sn_services.h"
#include "sn_module.h"

struct KtObjectStream;

namespace {

constexpr KtNat32 kConstantNodeListId = 0x170063u;
constexpr KtNat32 kConstantBuckets = 211;
constexpr KtNat32 kTemporaries = 10;
constexpr KtNat32 kStreamWrite = 0x700004u;
constexpr KtNat32 kStreamRead = 0x700005u;
constexpr KtNat32 kValueString = 6;

constexpr const char *kSpecialSources[kSnSpecialCount] = {
    "/", "/", "\"", "'", "/", "\x01", "<Null>", "0123456789", "-0+ #", "lLhjzt", "aAcdeEfgGinopsuxX"};

KtSnStrings *state() {
  KtSnModule *m = ks_sn_module();
  return m && m->strings.initialised ? &m->strings : nullptr;
}

/* ---- the per-thread ring -------------------------------------------------------------------- */

struct Ring {
  char *strings[kTemporaries] = {};
  size_t sizes[kTemporaries] = {};  // bytes
  KtNat32 next = 0;
  KtNat32 generation = 0;

  void clear() {
    for (KtNat32 i = 0; i < kTemporaries; ++i) {
      KiDeallocate(strings[i]);
      strings[i] = nullptr;
      sizes[i] = 0;
    }
    next = 0;
  }
  ~Ring() { clear(); }
};
using ThreadRing = ki::ThreadOwn<Ring>;

void clear_ring() {
  if (Ring *r = ThreadRing::peek()) r->clear();
}

size_t bytes_for(const KtGStringFuncs *t, KtNat32 characters) {
  size_t per = t->bytes_per_char ? t->bytes_per_char : (t->char_size ? static_cast<size_t>(t->char_size()) : 1);
  return (static_cast<size_t>(characters) + 1) * per;
}

/* ---- constants ---------------------------------------------------------------------------------- */

KtNat32 constant_hash(const char *text) {
  KtNat32 h = 0;
  for (const char *p = text; *p; ++p) {
    h = (h << 4) + static_cast<KtNat32>(static_cast<KtInt32>(static_cast<signed char>(*p)));
    if (KtNat32 g = h & 0xF0000000u) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}

void *hash_key(KtNat32 h) { return reinterpret_cast<void *>(static_cast<uintptr_t>(h) + 1); }

void free_constants(KtSnStrings *s) {
  if (!s->constants) return;
  void *key = nullptr;
  void *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(s->constants, &key, &value); more;
       more = KiHashTableGetNext(s->constants, &key, &value)) {
    for (auto *node = static_cast<KtSnConstantNode *>(value); node;) {
      KtSnConstantNode *next = node->next;
      if (node->text) s->functions->dealloc(node->text);
      KiDeallocate(node->source);
      KiFreeListDeallocate(s->constant_nodes, node);
      node = next;
    }
  }
  for (auto &special : s->specials) special.store(nullptr, std::memory_order_relaxed);
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------ */

KtStatus ks_sn_strng_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->strings.initialised) return kSnBad;
  KtSnStrings &s = m->strings;
  for (KtNat32 t = 0; t < 4; ++t) {
    s.type_functions[t] = KsGStringGetFuncs(t);
    if (!s.type_functions[t]) return kSnBad;
  }
  const KtGStringFuncs *current = nullptr;
  KsGStringGetType(&current);
  if (!current) return kSnBad;
  s.constant_nodes = KiFreeListCreate(kConstantNodeListId, sizeof(KtSnConstantNode));
  s.constants = s.constant_nodes ? KiHashTableCreate(kConstantBuckets) : nullptr;
  s.strings_lock = s.constants ? ks_sn_lock_create(0) : nullptr;
  s.constants_lock = s.strings_lock ? ks_sn_lock_create(0) : nullptr;
  if (!s.constants_lock) {
    if (s.strings_lock) ks_sn_lock_destroy(s.strings_lock);
    KiHashTableDestroy(s.constants);
    if (s.constant_nodes) KiFreeListDestroy(s.constant_nodes);
    s.strings_lock = nullptr;
    s.constants = nullptr;
    s.constant_nodes = nullptr;
    return kSnNoMemory;
  }
  s.functions = current;
  for (KtNat32 i = 0; i < kSnSpecialCount; ++i) {
    s.special_sources[i] = kSpecialSources[i];
    s.specials[i].store(nullptr, std::memory_order_relaxed);
  }
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  clear_ring();
  s.initialised = 1;
  return 0;
}

KtStatus ks_sn_strng_update(void) {
  KtSnStrings *s = state();
  if (!s) return kSnBad;
  KtSnModule *m = ks_sn_module();
  if (m->manager_flags & kSnManagerStringTypeFixed) return 0;
  const KtGStringFuncs *current = nullptr;
  const KtNat32 type = KsGStringGetType(&current);
  if (!current || current == s->functions || type > 3) return 0;
  SnLockHold hold(s->constants_lock);
  free_constants(s);
  if (KI_FAILED(KiHashTableReset(&s->constants, kConstantBuckets))) return kSnNoMemory;
  s->functions = current;
  s->generation.fetch_add(1, std::memory_order_acq_rel);
  clear_ring();
  return 0;
}

KtStatus ks_sn_strng_purge(void) { return state() ? 0 : kSnBad; }

KtStatus ks_sn_strng_terminate(void) {
  KtSnStrings *s = state();
  if (!s) return kSnBad;
  clear_ring();
  s->generation.fetch_add(1, std::memory_order_acq_rel);
  free_constants(s);
  KiHashTableDestroy(s->constants);
  KiFreeListDestroy(s->constant_nodes);
  ks_sn_lock_destroy(s->constants_lock);
  ks_sn_lock_destroy(s->strings_lock);
  s->constants = nullptr;
  s->constant_nodes = nullptr;
  s->constants_lock = s->strings_lock = nullptr;
  s->functions = nullptr;
  s->initialised = 0;
  return 0;
}

const KtGStringFuncs *ks_sn_string_functions(void) {
  KtSnStrings *s = state();
  if (s) return s->functions;
  const KtGStringFuncs *current = nullptr;
  KsGStringGetType(&current);
  return current;
}

KtNat32 ks_sn_string_type(void) {
  const KtGStringFuncs *t = ks_sn_string_functions();
  return t ? t->code : static_cast<KtNat32>(KI_GSTRING_ASCII);
}

/* ---- plain operations ---------------------------------------------------------------------------- */

void *ks_sn_string_allocate(KtNat32 size) { return KiAllocate(size); }
void ks_sn_string_deallocate(void *string) { KiDeallocate(string); }

char *ks_sn_string_new(const char *string) {
  const KtGStringFuncs *t = ks_sn_string_functions();
  return string && t ? t->make(string) : nullptr;
}

char *ks_sn_ascii_convert(const char *text) {
  KtSnStrings *s = state();
  const KtGStringFuncs *t = ks_sn_string_functions();
  if (!text || !t) return nullptr;
  SnLockHold hold(s ? s->strings_lock : nullptr);
  return t->ascii_convert(text);
}

KtStatus ks_sn_string_ascii_convert(char *buffer, const char *text) {
  if (!buffer || !text) return kSnBad;
  char *converted = ks_sn_ascii_convert(text);
  if (!converted) return kSnUnread;
  return ks_sn_string_functions()->copy(buffer, converted);
}

KtStatus ks_sn_string_convert(char *destination, KtNat32 to, const char *source, KtNat32 from) {
  KtSnStrings *s = state();
  if (!destination || !source) return kSnBad;
  const KtNat32 current = ks_sn_string_type();
  if (to == KI_GSTRING_CURRENT) to = current;
  if (from == KI_GSTRING_CURRENT) from = current;
  if (to > 3 || from > 3) return kSnBad;
  char *converted = nullptr;
  {
    SnLockHold hold(s ? s->strings_lock : nullptr);
    converted = KsGStringConvert(source, from, to);
  }
  if (!converted) return kSnUnread;
  return KsGStringGetFuncs(to)->copy(destination, converted);
}

const char *ks_sn_string_to_utf8(const char *string) {
  if (!string) return nullptr;
  const KtNat32 type = ks_sn_string_type();
  if (type == KI_GSTRING_ASCII || type == KI_GSTRING_UTF8) return string;
  return KsGStringConvert(string, type, KI_GSTRING_UTF8);
}

KtStatus ks_sn_string_set_type(KtNat32 type) {
  KtStatus s = KsGStringSetType(type);  // runs the system update when the type changes
  if (KI_FAILED(s)) return s;
  return ks_sn_strng_update();
}

/* ---- constants, specials, temporaries ------------------------------------------------------------- */

char *ks_sn_string_get_constant(const char *literal) {
  KtSnStrings *s = state();
  if (!s || !literal) return nullptr;
  const KtNat32 h = constant_hash(literal);
  SnLockHold hold(s->constants_lock);
  auto *head = static_cast<KtSnConstantNode *>(KiHashTableExtractRecord(s->constants, hash_key(h)));
  for (KtSnConstantNode *node = head; node; node = node->next)
    if (std::strcmp(node->source, literal) == 0) return node->text;
  auto *node = static_cast<KtSnConstantNode *>(KiFreeListAllocate(s->constant_nodes));
  if (!node) return nullptr;
  node->source = KsStringNew(literal);
  char *converted = node->source ? s->functions->ascii_convert(literal) : nullptr;
  node->text = converted ? s->functions->make(converted) : nullptr;
  if (!node->text) {
    KiDeallocate(node->source);
    KiFreeListDeallocate(s->constant_nodes, node);
    return nullptr;
  }
  node->next = head;
  if (KI_FAILED(KiHashTableStoreRecord(s->constants, hash_key(h), node))) {
    s->functions->dealloc(node->text);
    KiDeallocate(node->source);
    KiFreeListDeallocate(s->constant_nodes, node);
    return nullptr;
  }
  return node->text;
}

char *ks_sn_string_get_special(KtNat32 index) {
  KtSnStrings *s = state();
  if (!s || index >= kSnSpecialCount) return nullptr;
  char *special = s->specials[index].load(std::memory_order_acquire);
  if (special) return special;
  special = ks_sn_string_get_constant(s->special_sources[index]);
  s->specials[index].store(special, std::memory_order_release);
  return special;
}

char *ks_sn_string_get_temp(KtNat32 size) {
  KtSnStrings *s = state();
  if (!s) return nullptr;
  Ring *own = ThreadRing::get();
  if (!own) return nullptr;
  Ring &ring = *own;
  const KtNat32 generation = s->generation.load(std::memory_order_acquire);
  if (ring.generation != generation) {  // the type changed since this thread's last request
    ring.clear();
    ring.generation = generation;
  }
  const size_t bytes = bytes_for(s->functions, size);
  const KtNat32 slot = ring.next;
  ring.next = (slot + 1) % kTemporaries;
  if (ring.sizes[slot] < bytes) {
    if (bytes > UINT32_MAX) return nullptr;
    char *fresh = static_cast<char *>(KiAllocate(static_cast<KtNat32>(bytes)));
    if (!fresh) return nullptr;
    KiDeallocate(ring.strings[slot]);
    ring.strings[slot] = fresh;
    ring.sizes[slot] = bytes;
  }
  return ring.strings[slot];
}

/* ---- numbers and prefixes ------------------------------------------------------------------------- */

KtStatus ks_sn_string_get_nat32(const char *text, const char **end, KtNat32 *value) {
  const KtGStringFuncs *t = ks_sn_string_functions();
  if (!text || !t) return kSnBad;
  KtNat32 v = 0;
  const char *p = text;
  for (;;) {
    const KtInt32 c = t->get_char(p);
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<KtNat32>(c - '0');
    p = t->offset(p, 1);
  }
  if (end) *end = p;
  if (value) *value = v;
  return 0;
}

KtInt32 ks_sn_string_has_prefix(const char *string, const char *prefix) {
  const KtGStringFuncs *t = ks_sn_string_functions();
  if (!string || !prefix || !t) return 0;
  const KtInt32 n = t->size(prefix, nullptr);
  if (n < 0) return 0;
  return t->compare(string, prefix, n) == 0 ? 1 : 0;
}

/* ---- the plain formatted print -------------------------------------------------------------------- */

namespace {

// Whether a C format asks for %n (never printed: it writes through an argument).
bool asks_for_count(const char *format) {
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-0+ #'0123456789.*lLhjzqt", *p)) ++p;
    if (*p == 'n') return true;
    if (!*p) break;
  }
  return false;
}

}  // namespace

KtStatus ks_sn_string_vsprintf(char *buffer, KtNat32 size, const char *format, va_list list) {
  const KtGStringFuncs *t = ks_sn_string_functions();
  if (!buffer || !format || !t || size == 0) return kSnBad;
  if (t->code == KI_GSTRING_WIDE) {
    const KtNat32 count = size / static_cast<KtNat32>(sizeof(wchar_t));
    if (count == 0) return kSnBad;
    const int n = std::vswprintf(reinterpret_cast<wchar_t *>(buffer), count,
                                 reinterpret_cast<const wchar_t *>(format), list);
    return n < 0 ? KI_STATUS_FAIL : 0;
  }
  if (asks_for_count(format)) return KI_STATUS_FAIL;
  const int n = std::vsnprintf(buffer, size, format, list);
  return n < 0 || static_cast<KtNat32>(n) >= size ? KI_STATUS_FAIL : 0;
}

KtStatus ks_sn_string_sprintf(char *buffer, KtNat32 size, const char *format, ...) {
  va_list list;
  va_start(list, format);
  KtStatus s = ks_sn_string_vsprintf(buffer, size, format, list);
  va_end(list);
  return s;
}

/* ---- object streams and archives ----------------------------------------------------------------------- */

namespace {

// The object module's coders, typed as they are defined.
using DataObjectFunc = KtStatus (*)(KtNat32 code, void *value, KtObjectStream *stream);

// A new string of the current type holding the UTF-8 text; 0x20000012 when it cannot
// be converted, 0x20000006 when it cannot be copied.
KtStatus from_utf8(const char *text, char **out) {
  const KtGStringFuncs *t = ks_sn_string_functions();
  char *converted = KsGStringConvert(text, KI_GSTRING_UTF8, t->code);
  if (!converted) return kSnBad;
  *out = t->make(converted);
  return *out ? 0 : kSnNoMemory;
}

}  // namespace

KtStatus ks_sn_string_encode(const char *string, void *stream) {
  auto write = ki::callback<DataObjectFunc>(kStreamWrite);
  if (!write) return kSnBad;
  const char *utf8 = nullptr;
  if (string) {
    utf8 = ks_sn_string_to_utf8(string);
    if (!utf8) return kSnNoMemory;
  }
  // The object streams write a string from its characters.
  return write(kValueString, const_cast<char *>(utf8), static_cast<KtObjectStream *>(stream));
}

// The reader allocates the text it reads with the size stored in the stream; the
// text is taken over from there, whatever its length.
KtStatus ks_sn_string_decode(char **string, void *stream) {
  if (!string) return kSnBad;
  *string = nullptr;
  auto read = ki::callback<DataObjectFunc>(kStreamRead);
  if (!read) return kSnBad;
  char *text = nullptr;
  KtStatus s = read(kValueString, &text, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(s)) {
    KiDeallocate(text);
    return s;
  }
  if (!text) return 0;
  s = from_utf8(text, string);
  KiDeallocate(text);
  return s == kSnNoMemory ? kSnBad : s;
}

/* ---- strings in archive attributes -------------------------------------------------------------------- */

KtStatus ks_sn_string_ksa_write(const char *string, KcTagAttributes *attributes, KtNat32 tag) {
  if (!string) return 0;
  if (!attributes || !KsGStringGetFuncs(KI_GSTRING_UTF8)) return kSnBad;
  const char *utf8 = ks_sn_string_to_utf8(string);
  if (!utf8) return kSnBad;
  const size_t bytes = std::strlen(utf8) + 1;
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!copy) return kSnNoMemory;
  std::memcpy(copy, utf8, bytes);
  const _data value = ki::data_string(copy);
  const KtStatus s = KsKSAAttributeAdd(attributes, tag, &value, 1);  // the list takes the copy
  if (KI_FAILED(s)) KiDeallocate(copy);
  return s;
}

KtStatus ks_sn_string_ksa_read(char **string, KcTagStackElement *element, KtNat32 tag) {
  if (!string) return kSnBad;
  *string = nullptr;
  const _data *a = element ? KsKSAReadStackGetAttribute(element, tag, 1) : nullptr;
  if (!a || a->type != KI_TYPE_STRING || !a->value.string) return 0;
  return from_utf8(a->value.string, string);
}

/* ---- bounded copies in the current type ------------------------------------------------------------- */

size_t sn_str_unit(void) { return ks_sn_string_type() == KI_GSTRING_WIDE ? sizeof(wchar_t) : 1; }

size_t sn_str_bytes(const char *s) {
  if (!s) return 0;
  if (sn_str_unit() == 1) return std::strlen(s);
  return std::wcslen(reinterpret_cast<const wchar_t *>(s)) * sizeof(wchar_t);
}

bool sn_str_append(char *dst, size_t cap, const char *src) {
  const size_t unit = sn_str_unit();
  if (!dst || cap < unit) return false;
  const size_t used = sn_str_bytes(dst);
  const size_t n = sn_str_bytes(src);
  const bool fits = used + n + unit <= cap;
  const size_t take = fits ? n : (cap - unit - used) / unit * unit;
  if (src && take) std::memcpy(dst + used, src, take);
  std::memset(dst + used + take, 0, unit);
  return fits;
}

bool sn_str_copy(char *dst, size_t cap, const char *src) {
  const size_t unit = sn_str_unit();
  if (!dst || cap < unit) return false;
  std::memset(dst, 0, unit);
  return sn_str_append(dst, cap, src);
}
