// The extended formatted print: printf-like % directives that may name the
// argument they format (":n" after the conversion letter), so that translated
// texts can reorder their arguments. Message texts come from files, so the
// arguments are typed and every directive is checked against its argument:
// a conversion that does not fit its argument's type, an argument number beyond
// the arguments given, or %n fail instead of printing. The output is bounded by
// the buffer: what does not fit is cut.

#include <cstring>

#include "services/sn_services.h"

/* ---- typed argument lists --------------------------------------------------------------------- */

namespace {

KtDiagnosticArg *slot(KtSnArgs *a, KtType type) {
  if (a->count >= kSnMaxArgs) {
    a->typed = false;  // more than can be checked: nothing prints through it
    return nullptr;
  }
  KtDiagnosticArg *d = &a->args[a->count++];
  std::memset(d, 0, sizeof *d);
  d->type = type;
  return d;
}

}  // namespace

void KtSnArgs::add_int(KtInt32 v) {
  if (auto *d = slot(this, KI_TYPE_INT32)) d->value.int32 = v;
}
void KtSnArgs::add_nat(KtNat32 v) {
  if (auto *d = slot(this, KI_TYPE_NAT32)) d->value.nat32 = v;
}
void KtSnArgs::add_double(KtDouble v) {
  if (auto *d = slot(this, KI_TYPE_DOUBLE)) d->value.dbl = v;
}
void KtSnArgs::add_string(const char *s) {
  if (auto *d = slot(this, KI_TYPE_STRING)) d->value.string = s;
}
void KtSnArgs::add_pointer(const void *p) {
  if (auto *d = slot(this, KI_TYPE_POINTER)) d->value.ptr = p;
}

bool ks_sn_args_decode(KtSnArgs *out, const char *signature, va_list list) {
  out->count = 0;
  out->typed = true;
  if (!signature) {
    out->typed = false;
    return false;
  }
  for (const char *p = signature; *p; ++p) {
    switch (*p) {
      case 'i': out->add_int(va_arg(list, int)); break;
      case 'u': out->add_nat(va_arg(list, unsigned)); break;
      case 'd': out->add_double(va_arg(list, double)); break;
      case 's': out->add_string(va_arg(list, const char *)); break;
      case 'p': out->add_pointer(va_arg(list, const void *)); break;
      default: out->typed = false; return false;
    }
  }
  return out->typed;
}

/* ---- the formatter ------------------------------------------------------------------------------- */

namespace {

constexpr KtInt32 kMaxField = 4096;  // widths and precisions beyond any text are clamped

struct Spec {
  const char *start;   // the percent sign
  const char *end;     // after the conversion letter and the argument number
  const char *letter_end;  // after the conversion letter
  char flags[8];
  KtInt32 width;       // -1 none
  KtInt32 precision;   // -1 none
  char conversion;
  KtInt32 number;      // the argument number; -1 none
  KtInt32 position;    // the argument position it prints (1-based); 0 none
};

constexpr KtNat32 kMaxSpecs = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses one directive after its percent sign; false for a malformed one.
bool parse(const char *p, Spec *spec) {
  KtNat32 nf = 0;
  while (*p && std::strchr("-0+ #", *p)) {
    if (nf + 1 < sizeof spec->flags) spec->flags[nf++] = *p;
    ++p;
  }
  spec->flags[nf] = '\0';
  spec->width = -1;
  if (is_digit(*p)) {
    spec->width = 0;
    for (; is_digit(*p); ++p) spec->width = spec->width < kMaxField ? spec->width * 10 + (*p - '0') : kMaxField;
    if (spec->width > kMaxField) spec->width = kMaxField;
  }
  spec->precision = -1;
  if (*p == '.') {
    ++p;
    spec->precision = 0;
    for (; is_digit(*p); ++p)
      spec->precision = spec->precision < kMaxField ? spec->precision * 10 + (*p - '0') : kMaxField;
    if (spec->precision > kMaxField) spec->precision = kMaxField;
  }
  while (*p && std::strchr("lLhjzt", *p)) ++p;
  if (!*p || !std::strchr("aAcdeEfgGinopsuxX", *p)) return false;
  spec->conversion = *p++;
  spec->number = -1;
  spec->end = spec->letter_end = p;
  if (*p == ':' && is_digit(p[1])) {
    KtInt32 n = 0;
    for (++p; is_digit(*p); ++p) n = n < 1000 ? n * 10 + (*p - '0') : 1000;
    spec->number = n;
    spec->end = p;
  }
  return true;
}

// Whether a conversion may print an argument of the type.
bool fits(char conversion, KtType type) {
  switch (conversion) {
    case 'd': case 'i': case 'c': case 'o': case 'u': case 'x': case 'X':
      return type == KI_TYPE_INT32 || type == KI_TYPE_NAT32;
    case 'a': case 'A': case 'e': case 'E': case 'f': case 'g': case 'G':
      return type == KI_TYPE_DOUBLE;
    case 's':
      return type == KI_TYPE_STRING;
    case 'p':
      return type == KI_TYPE_POINTER || type == KI_TYPE_STRING;
    default:
      return false;  // n above all
  }
}

class Out {
 public:
  Out(char *buffer, KtNat32 size) : buf_(buffer), cap_(size - 1) { buf_[0] = '\0'; }
  void put(const char *s, size_t n) {
    if (n > cap_ - pos_) n = cap_ - pos_;  // cut
    std::memcpy(buf_ + pos_, s, n);
    pos_ += n;
    buf_[pos_] = '\0';
  }
  void put(char c) { put(&c, 1); }
  // One argument as its directive asks, the conversion adapted to the argument's type.
  void field(const Spec &spec, const KtDiagnosticArg &arg) {
    char fmt[32];
    char *f = fmt;
    *f++ = '%';
    for (const char *q = spec.flags; *q; ++q) *f++ = *q;
    *f = '\0';
    char tail[24];
    if (spec.width >= 0 && spec.precision >= 0)
      std::snprintf(tail, sizeof tail, "%d.%d", spec.width, spec.precision);
    else if (spec.width >= 0)
      std::snprintf(tail, sizeof tail, "%d", spec.width);
    else if (spec.precision >= 0)
      std::snprintf(tail, sizeof tail, ".%d", spec.precision);
    else
      tail[0] = '\0';
    std::strcat(fmt, tail);
    const size_t len = std::strlen(fmt);
    fmt[len] = spec.conversion;
    fmt[len + 1] = '\0';
    const size_t room = cap_ - pos_ + 1;
    int n = 0;
    switch (spec.conversion) {
      case 'd': case 'i': case 'c':
        n = std::snprintf(buf_ + pos_, room, fmt, arg.value.int32);
        break;
      case 'o': case 'u': case 'x': case 'X':
        n = std::snprintf(buf_ + pos_, room, fmt, arg.value.nat32);
        break;
      case 's': {
        const char *text = arg.value.string ? ks_sn_string_to_utf8(arg.value.string) : "(null)";
        n = std::snprintf(buf_ + pos_, room, fmt, text ? text : "?");
        break;
      }
      case 'p':
        n = std::snprintf(buf_ + pos_, room, fmt, arg.value.ptr);
        break;
      default:
        n = std::snprintf(buf_ + pos_, room, fmt, arg.value.dbl);
        break;
    }
    if (n < 0) n = 0;
    pos_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    buf_[pos_] = '\0';
  }

 private:
  char *buf_;
  size_t cap_;
  size_t pos_ = 0;
};

// Formats a byte-encoded (single-byte, multi-byte or UTF-8) format.
KtStatus format_bytes(char *buffer, KtNat32 size, const char *format, const KtSnArgs &args) {
  Spec specs[kMaxSpecs];
  KtNat32 count = 0;
  KtNat32 sequential = 0;
  KtInt32 highest = 0;
  // First pass: the directives.
  for (const char *p = format; *p;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    if (!p[1]) break;  // a single percent sign at the end ends the text
    if (count == kMaxSpecs) return kSnBad;
    Spec &s = specs[count];
    s.start = p;
    if (!parse(p + 1, &s)) return KI_STATUS_FAIL;
    s.position = 0;
    if (s.number > 32) return kSnBad;
    if (s.number >= 1) {
      if (s.number > highest) highest = s.number;
    } else if (++sequential > 32) {
      return kSnBad;
    }
    p = s.end;
    ++count;
  }
  const bool positional = highest > 0;
  // Positions: i takes the positional directives numbered i, else the next
  // sequential one in format order.
  KtNat32 next_sequential = 0;
  for (KtInt32 i = 1;; ++i) {
    bool numbered = false;
    for (KtNat32 k = 0; k < count; ++k)
      if (specs[k].number == i) {
        specs[k].position = i;
        numbered = true;
      }
    if (!numbered) {
      while (next_sequential < count && positional && specs[next_sequential].number >= 1) ++next_sequential;
      if (!positional) {
        while (next_sequential < count && specs[next_sequential].position) ++next_sequential;
      }
      if (next_sequential < count) {
        specs[next_sequential].position = i;
        ++next_sequential;
      } else if (i > highest) {
        break;
      }
    }
  }
  // The first directive with a number decides how that argument prints.
  auto kept = [&](const Spec &s) -> const Spec & {
    if (s.number >= 1)
      for (KtNat32 k = 0; k < count; ++k)
        if (specs[k].number == s.number) return specs[k];
    return s;
  };
  // Every argument printed must exist and fit its conversion.
  for (KtNat32 k = 0; k < count; ++k) {
    const Spec &s = kept(specs[k]);
    if (!args.typed) return kSnBad;
    if (s.position < 1 || static_cast<KtNat32>(s.position) > args.count) return kSnBad;
    if (!fits(s.conversion, args.args[s.position - 1].type)) return kSnBad;
  }
  // Second pass: the text.
  Out out(buffer, size);
  KtNat32 k = 0;
  for (const char *p = format; *p;) {
    if (*p != '%') {
      const char *q = p;
      while (*q && *q != '%') ++q;
      out.put(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    if (p[1] == '%') {
      out.put('%');
      p += 2;
      continue;
    }
    if (!p[1]) break;
    const Spec &s = specs[k++];
    const char *after = s.end;
    if (!positional) after = s.letter_end;  // without positional numbers a ":n" stays text
    if (positional && s.number == 0) {  // silent: consumes its argument, prints nothing
      p = after;
      continue;
    }
    const Spec &how = kept(s);
    out.field(how, args.args[how.position - 1]);
    p = after;
  }
  return 0;
}

}  // namespace

KtStatus ks_sn_string_ext_format(char *buffer, KtNat32 size, const char *format, const KtSnArgs &args) {
  if (!buffer || !format || size == 0) return kSnBad;
  const KtNat32 type = ks_sn_string_type();
  if (type != KI_GSTRING_WIDE) return format_bytes(buffer, size, format, args);
  // A wide format is formatted as UTF-8 and converted back.
  const char *utf8 = KsGStringConvert(format, KI_GSTRING_WIDE, KI_GSTRING_UTF8);
  if (!utf8) return kSnBad;
  char *work = static_cast<char *>(KiAllocate(kSnTextSize));
  if (!work) return kSnNoMemory;
  KtStatus s = format_bytes(work, kSnTextSize, utf8, args);
  if (!KI_FAILED(s) && s == 0) {
    const char *wide = KsGStringConvert(work, KI_GSTRING_UTF8, KI_GSTRING_WIDE);
    const KtNat32 chars = size / static_cast<KtNat32>(sizeof(wchar_t));
    if (!wide || chars == 0) {
      s = kSnBad;
    } else {
      const KtGStringFuncs *t = KsGStringGetFuncs(KI_GSTRING_WIDE);
      t->ncopy(buffer, wide, static_cast<KtInt32>(chars - 1));
      reinterpret_cast<wchar_t *>(buffer)[chars - 1] = 0;
    }
  }
  KiDeallocate(work);
  return s;
}
