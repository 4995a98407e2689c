// The text form of typed values (used by the XML form of archives): writing a
// value as text and parsing text as a value of a given type.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "kidriver.h"
#include "la_internal.h"

namespace {

// A text being built: grows as it needs (any value fits, however long).
struct Text {
  // Null until the first append asks for memory; the destructor frees it, so result() hands out a
  // copy and not this pointer.
  char *b = nullptr;
  size_t n = 0, cap = 0;
  bool failed = false;
  ~Text() { KiDeallocate(b); }
  // Formats straight into the room that is left and, when the text does not fit, grows the buffer
  // and formats again. The argument list is started anew on each pass because vsnprintf uses it
  // up. After one failure the later calls do nothing.
  void append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (failed) return;
    for (;;) {
      va_list ap;
      va_start(ap, format);
      const size_t room = cap - n;
      // With no buffer yet the call gets a null pointer and size 0, which only measures the text.
      const int w = std::vsnprintf(b ? b + n : nullptr, b ? room : 0, format, ap);
      va_end(ap);
      if (w < 0) {
        failed = true;
        return;
      }
      // The count leaves out the closing zero, so it must be strictly below the room: 5 free bytes
      // take 4 characters.
      if (b && size_t(w) < room) {
        n += size_t(w);
        return;
      }
      // Doubles until the old text, the new text and the zero fit: with 256 bytes, 250 used and 20
      // to add, 271 are needed and 512 are taken.
      size_t grown = cap ? cap * 2 : 256;
      while (grown < n + size_t(w) + 1) grown *= 2;
      // The allocator takes a 32-bit size; a larger one would be cut short by the cast below.
      if (grown > UINT32_MAX) {
        failed = true;
        return;
      }
      auto *nb = static_cast<char *>(KiReallocate(b, KtNat32(grown)));
      if (!nb) {
        failed = true;
        return;
      }
      b = nb;
      cap = grown;
    }
  }
  // An exact-size copy; null when empty or failed.
  char *result() const { return failed || !b ? nullptr : ks_la_string_copy(b); }
};

// strchr also finds the closing zero of the set, so a zero character is ruled out first; the end
// of a text is thus no separator.
bool is_any_of(char c, const char *set) { return c && std::strchr(set, c) != nullptr; }

// Calls `f(token, length)` for each maximal run of characters not in `separators`.
template <typename F> void each_token(const char *text, const char *separators, F &&f) {
  const char *p = text;
  while (*p) {
    while (*p && is_any_of(*p, separators)) ++p;
    // Separators at the end leave no empty token: "1 2 " has two tokens.
    if (!*p) break;
    const char *start = p;
    while (*p && !is_any_of(*p, separators)) ++p;
    // The callable ends the walk early by returning false.
    if (!f(start, size_t(p - start))) return;
  }
}

// One token converted whole with a scanf conversion ("%d%n" and the like).
template <typename T> bool scan_token(const char *token, size_t length, const char *format, T *out) {
  char small[64];
  // The copy needs one byte for the zero, so tokens of up to 63 characters are taken.
  if (length >= sizeof small) return false;
  std::memcpy(small, token, length);
  small[length] = 0;
  // The %n in the format stores how many characters were converted. "12x" yields 12 but uses only
  // 2 of its 3 characters, so it is refused.
  int used = -1;
  return std::sscanf(small, format, out, &used) == 1 && used == int(length);
}

// Works in two passes: the tokens are counted, then converted into one block of exactly that many
// elements. Both passes must use the same separators or the block would be overrun. On success the
// block belongs to the value; text without tokens gives an empty array and no error.
KtStatus parse_numbers(char *text, KtNat32 type, _data *value) {
  static const char kSeparators[] = " \t\r\n";
  const KtNat32 count = la_get_tokens_count(text, kSeparators);
  // Emptied before anything can fail, so a caller that frees the value after an error finds no
  // stale pointer.
  value->value.array.count = 0;
  value->value.array.elements = nullptr;
  if (!count) return 0;
  const KtNat32 size = type == KI_TYPE_DOUBLE_ARRAY ? 8 : 4;
  // Multiplied in 64 bits: 0x20000000 doubles would come out as 0 bytes in 32.
  if (uint64_t(count) * size > la::kMaxValueBytes) return la::kFail;
  auto *block = static_cast<unsigned char *>(KiAllocate(count * size));
  if (!block) return la::kFail;
  KtNat32 i = 0;
  bool ok = true;
  each_token(text, kSeparators, [&](const char *t, size_t n) {
    unsigned char *at = block + size_t(i) * size;
    switch (type) {
      case KI_TYPE_INT32_ARRAY: ok = scan_token(t, n, "%d%n", reinterpret_cast<KtInt32 *>(at)); break;
      case KI_TYPE_FLOAT_ARRAY: ok = scan_token(t, n, "%f%n", reinterpret_cast<KtFloat *>(at)); break;
      case KI_TYPE_DOUBLE_ARRAY: ok = scan_token(t, n, "%lf%n", reinterpret_cast<KtDouble *>(at)); break;
      // The nat32, enum and bitfield arrays land here. Their elements are plain numbers; the bars
      // that parse_bits accepts are refused.
      default: ok = scan_token(t, n, "%u%n", reinterpret_cast<KtNat32 *>(at)); break;
    }
    ++i;
    return ok;
  });
  if (!ok) {
    KiDeallocate(block);
    return la::kFail;
  }
  value->value.array.count = count;
  value->value.array.elements = block;
  return 0;
}

// A space is no separator here, so "a b,c" gives "a b" and "c". Two commas in a row do not make an
// empty string, since runs of separators are skipped.
KtStatus parse_strings(char *text, _data *value) {
  static const char kSeparators[] = ",\t\r\n";
  const KtNat32 count = la_get_tokens_count(text, kSeparators);
  // Room for one pointer at least, so that an empty list still has a block and null means only a
  // failed allocation.
  auto **strings = static_cast<char **>(KiAllocate((count ? count : 1) * KtNat32(sizeof(char *))));
  if (!strings) {
    value->value.array.count = 0;
    value->value.array.elements = nullptr;
    return la::kFail;
  }
  KtNat32 i = 0;
  bool ok = true;
  each_token(text, kSeparators, [&](const char *t, size_t n) {
    char *s = static_cast<char *>(KiAllocate(KtNat32(n + 1)));
    if (!s) return ok = false;
    std::memcpy(s, t, n);
    s[n] = 0;
    strings[i++] = s;
    return true;
  });
  if (!ok) {
    // Only the first i entries were filled; the rest of the block is uninitialised.
    for (KtNat32 k = 0; k < i; ++k) KiDeallocate(strings[k]);
    KiDeallocate(strings);
    value->value.array.count = 0;
    value->value.array.elements = nullptr;
    return la::kNoMemory;
  }
  value->value.array.count = count;
  value->value.array.elements = strings;
  return 0;
}

// Runs of decimal digits joined by bars, with white space around them.
KtStatus parse_bits(const char *text, KtBitfield *out) {
  // White space leaves both flags as they are, so "1 2" is refused as two numbers without a bar,
  // while "1 | 4" gives 5.
  KtBitfield bits = 0;
  bool bar_last = false, number_last = false;
  for (const char *p = text; *p;) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      ++p;
    } else if (*p == '|') {
      if (bar_last) return la::kFail;  // two bars without a number between them
      bar_last = true;
      number_last = false;
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      if (number_last) return la::kFail;  // two numbers without a bar
      uint64_t v = 0;
      // Once past 32 bits the value stops growing but the digits are still consumed, so an
      // overlong number becomes all ones and v itself cannot wrap.
      for (; *p >= '0' && *p <= '9'; ++p) v = v > UINT32_MAX ? v : v * 10 + KtNat32(*p - '0');
      bits |= v > UINT32_MAX ? UINT32_MAX : KtNat32(v);
      number_last = true;
      bar_last = false;
    } else {
      return la::kFail;
    }
  }
  *out = bits;
  return 0;
}

// `n` numbers separated by white space (as scanf's "%f %f ..." reads them); the
// value is set only when all n are there.
template <typename T> KtStatus scan_numbers(const char *text, int n, T *out) {
  // Six is the largest n passed in, for bounds.
  T got[6];
  const char *p = text;
  for (int i = 0; i < n; ++i) {
    int used = 0;
    // The format has to match T exactly, because sscanf writes through the pointer with the size
    // the format names. %n then tells how far to move on to the next number.
    if (std::sscanf(p, std::is_same_v<T, double> ? "%lf%n" : "%f%n", &got[i], &used) != 1) return la::kFail;
    p += used;
  }
  std::memcpy(out, got, sizeof(T) * size_t(n));
  return 0;
}

}  // namespace

// Gives null for empty text as well as for null, so callers cannot tell an empty string from a
// failure by the result.
char *ks_la_string_copy(const char *text) {
  if (!text || !*text) return nullptr;
  return KsStringNew(text);
}

KtNat32 la_get_tokens_count(const char *text, const char *separators) {
  if (!text) return 0;
  KtNat32 n = 0;
  each_token(text, separators, [&](const char *, size_t) { return ++n, true; });
  return n;
}

// The caller frees the returned text. Null stands for an absent value, a type without a text form,
// an empty result or a failure.
char *ks_la_write_data(const _data *value) {
  if (!value) return nullptr;
  Text t;
  const KtDataValue &v = value->value;
  auto floats = [&](int n) {
    // Nine significant digits bring back the same float when read, and seventeen the same double.
    for (int i = 0; i < n; ++i) t.append(i ? " %.9g" : "%.9g", double(v.floats[i]));
  };
  auto doubles = [&](int n) {
    for (int i = 0; i < n; ++i) t.append(i ? " %.17g" : "%.17g", v.doubles[i]);
  };
  switch (value->type) {
    case KI_TYPE_INT32: t.append("%d", v.int32); break;
    case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BITFIELD: t.append("%u", v.nat32); break;
    case KI_TYPE_FLOAT: t.append("%.9g", double(v.flt)); break;
    case KI_TYPE_DOUBLE: t.append("%.17g", v.dbl); break;
    case KI_TYPE_BOOLEAN: t.append("%s", v.boolean ? "true" : "false"); break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: floats(3); break;
    case KI_TYPE_HPOINT: floats(4); break;
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: doubles(3); break;
    case KI_TYPE_BOUNDS: floats(6); break;
    case KI_TYPE_NAT8: t.append("%u", unsigned(v.nat8)); break;
    case KI_TYPE_STRING: return ks_la_string_copy(v.string);
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_ENUM_ARRAY: case KI_TYPE_BITFIELD_ARRAY:
    case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY: {
      // An array that claims elements but has no block is refused before the loop reads from it.
      if (v.array.count && !v.array.elements) return nullptr;
      for (KtNat32 i = 0; i < v.array.count; ++i) {
        switch (value->type) {
          case KI_TYPE_INT32_ARRAY: t.append("%d ", static_cast<const KtInt32 *>(v.array.elements)[i]); break;
          case KI_TYPE_FLOAT_ARRAY:
            t.append("%.9g ", double(static_cast<const KtFloat *>(v.array.elements)[i]));
            break;
          case KI_TYPE_DOUBLE_ARRAY: t.append("%.17g ", static_cast<const KtDouble *>(v.array.elements)[i]); break;
          default: t.append("%u ", static_cast<const KtNat32 *>(v.array.elements)[i]); break;
        }
      }
      break;
    }
    case KI_TYPE_NAT8_ARRAY: {
      char *text = nullptr;
      if (!v.array.count || KiBase64Encode(v.array.count, v.array.elements, &text) != 0) return nullptr;
      char *copy = ks_la_string_copy(text);
      KiDeallocate(text);
      return copy;
    }
    default: return nullptr;
  }
  return t.result();
}

// Cuts blanks off the end in the caller's buffer, so the text must be writable. The type is stored
// before the parsing, which means it is set even when the parsing fails.
KtStatus ks_la_parse_data(char *text, KtNat32 type, _data *value) {
  if (!text || !*text || !value) return la::kBadArg;
  char *p = text;
  while (*p == ' ') ++p;
  char *end = p + std::strlen(p);
  while (end > p && end[-1] == ' ') --end;
  if (end == p) return la::kFail;
  *end = 0;
  value->type = type;
  KtDataValue &v = value->value;
  // sscanf gives 0 or a negative number when no value was converted; both differ from the wanted
  // count and become a failure.
  auto exactly = [](int got, int want) { return got == want ? KtStatus(0) : la::kFail; };
  switch (type) {
    case KI_TYPE_INT32: return exactly(std::sscanf(p, "%d", &v.int32), 1);
    case KI_TYPE_NAT32: case KI_TYPE_ENUM: return exactly(std::sscanf(p, "%u", &v.nat32), 1);
    case KI_TYPE_FLOAT: return exactly(std::sscanf(p, "%f", &v.flt), 1);
    case KI_TYPE_DOUBLE: return exactly(std::sscanf(p, "%lf", &v.dbl), 1);
    // Does not fail: text that holds neither spelling reads as 0.
    case KI_TYPE_BOOLEAN: v.boolean = (std::strstr(p, "TRUE") || std::strstr(p, "true")) ? 1 : 0; return 0;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: return scan_numbers(p, 3, v.floats);
    case KI_TYPE_HPOINT: return scan_numbers(p, 4, v.floats);
    case KI_TYPE_BOUNDS: return scan_numbers(p, 6, v.floats);
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: return scan_numbers(p, 3, v.doubles);
    case KI_TYPE_NAT8: {
      // %u writes four bytes, more than the one-byte field has, so it goes through a wider
      // variable.
      KtNat32 w = 0;
      KtStatus st = exactly(std::sscanf(p, "%u", &w), 1);
      if (!st) v.nat8 = KtNat8(w);
      return st;
    }
    case KI_TYPE_STRING: {
      v.string = ks_la_string_copy(p);
      return v.string ? 0 : la::kNoMemory;
    }
    case KI_TYPE_NAT8_ARRAY: {
      // Both start out empty so that the value gets defined fields whatever the decoder does.
      KtNat32 count = 0;
      void *bytes = nullptr;
      const KtStatus st = KiBase64Decode(p, &count, &bytes);
      v.array.count = count;
      v.array.elements = bytes;
      return st;
    }
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_ENUM_ARRAY: case KI_TYPE_BITFIELD_ARRAY:
    case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY:
      return parse_numbers(p, type, value);
    case KI_TYPE_POINTER_ARRAY: return parse_strings(p, value);
    case KI_TYPE_BITFIELD: return parse_bits(p, &v.bits);
    default: return la::kBadArg;
  }
}
