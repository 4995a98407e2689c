// The XML form of archives: the writer that turns element events into XML text
// (names with type prefixes, enumerations and bitfields as entity references,
// shared objects as "_ref" keys, escaped texts), and the reader that turns the
// events of a plugged-in parser back into element events, through the entry
// points the parser calls.

#include <cstdarg>
#include <cstdio>

#include "la_internal.h"

namespace {

using la::kBadArg;
using la::kFail;
using la::kNoMemory;

// Text is handed on in pieces of 65536 bytes, so the many small puts do not each reach the data
// source.
constexpr size_t kTextChunk = 1 << 16;
constexpr KtNat32 kDiagFatal = 1339, kDiagError = 1340;
constexpr const char *kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

// Packs a key number into a pointer because the maps store pointers. It is no address and is
// turned back into a number on lookup.
inline void *key_of(KtNat32 index) { return reinterpret_cast<void *>(uintptr_t(index)); }

// The element's name, with the type of untyped contents before it.
void put_element_name(LaText &out, const KcTagIntBase *interp, KtNat32 override_type) {
  // For contents of type KI_TYPE_INT32_ARRAY an element N is written as "KtInt32List_N", which
  // la_determine_arg_type splits again on reading.
  if (override_type) {
    out.put(la_xml_type_name(override_type));
    out.put('_');
  }
  out.put(interp && interp->name ? interp->name : "");
}

}  // namespace

/* ---- text gathered for the data source -------------------------------------------------------------------------- */

LaText::~LaText() { KiDeallocate(buffer); }

// The first error stays in status and makes later calls do nothing, so writers can put a whole
// element and check once at the end. With 65530 bytes used, ten more are split: six fill the
// buffer, it is flushed, and four begin the next piece.
void LaText::put(const char *bytes, size_t count) {
  if (status) return;
  if (!buffer) {
    buffer = static_cast<char *>(KiAllocate(KtNat32(kTextChunk)));
    if (!buffer) {
      status = kNoMemory;
      return;
    }
  }
  while (count) {
    // A full buffer is flushed only when more text arrives, so the last piece waits for an
    // explicit flush.
    if (used == kTextChunk && flush()) return;
    const size_t n = count < kTextChunk - used ? count : kTextChunk - used;
    std::memcpy(buffer + used, bytes, n);
    used += n;
    bytes += n;
    count -= n;
  }
}

void LaText::put_number(KtNat32 value) {
  // A 32-bit number has ten digits at most, so the text and its zero always fit.
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", value);
  put(digits, size_t(n));
}

// Sends the gathered text to the first target that is set: data source, file or memory buffer.
// With text waiting and no target the status becomes kBadArg.
KtStatus LaText::flush() {
  if (status || !used) return status;
  const KtNat32 n = KtNat32(used);
  used = 0;
  KtStatus st = kBadArg;
  if (ds) st = ds->WriteRaw(buffer, n);
  else if (file) st = std::fwrite(buffer, 1, n, file) == n ? 0 : kFail;
  else if (grow) st = grow->Put(buffer, n);
  if (st) status = st;
  return status;
}

/* ---- names of types ------------------------------------------------------------------------------------------------ */

const char *la_xml_type_name(KtNat32 type) {
  // Only the array types have names of their own here; others take the kernel's name. An unknown
  // type gives an empty string and not null, so the result can be put without a test.
  switch (type) {
    case KI_TYPE_INT32_ARRAY: return "KtInt32List";
    case KI_TYPE_NAT32_ARRAY: return "KtNat32List";
    case KI_TYPE_FLOAT_ARRAY: return "KtFloatList";
    case KI_TYPE_DOUBLE_ARRAY: return "KtDoubleList";
    case KI_TYPE_ENUM_ARRAY: return "KtEnumList";
    case KI_TYPE_POINTER_ARRAY: return "KtGenericPtrList";
    case KI_TYPE_INT16_ARRAY: return "KtInt16List";
    case KI_TYPE_NAT16_ARRAY: return "KtNat16List";
    case KI_TYPE_BITFIELD_ARRAY: return "KtBitfieldList";
    case KI_TYPE_NAT8_ARRAY: return "KtNat8List";
    default: {
      const char *name = KiTypeGetTypeName(type);
      return name ? name : "";
    }
  }
}

// Splits a name such as "KtInt32List_data" into the type and the rest, "data". Without the "Kt"
// start or a bar, the rest is the whole name and the type is 0.
KtNat32 la_determine_arg_type(const char *name, const char **rest) {
  if (rest) *rest = name;
  if (!name || name[0] != 'K' || name[1] != 't') return 0;
  const char *bar = std::strchr(name, '_');
  if (!bar) return 0;
  const char *after = bar;
  while (*after == '_') ++after;
  if (rest) *rest = after;
  // The length is compared along with the letters, otherwise "KtInt32" would also match the start
  // of "KtInt32List".
  const size_t n = size_t(bar - name);
  for (KtNat32 type = 1; type <= 52; ++type) {
    // Both the kernel's name of the type and the name XML texts give it.
    for (const char *t : {KiTypeGetTypeName(type), la_xml_type_name(type)})
      if (t && std::strlen(t) == n && std::strncmp(t, name, n) == 0) return type;
  }
  return 0;
}

/* ---- escaping ------------------------------------------------------------------------------------------------------- */

namespace {

// The length of a UTF-8 sequence at p that is an XML character other than U+00FF,
// or 0.
size_t xml_character(const unsigned char *p) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  // The callers test the following bytes in order and stop at the first that fails. The closing
  // zero is no such byte, so a sequence cut short at the end of the text is not read past it.
  auto tail = [&](int i) { return (p[i] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only begin an overlong form, so they fall through to the 0 at the end.
  if (b >= 0xC2 && b <= 0xDF) {
    if (!tail(1)) return 0;
    return b == 0xC3 && p[1] == 0xBF ? 0 : 2;  // U+00FF is the escape character itself
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    // E2 82 AC, for example, gives 0x2000 + 0x80 + 0x2C = 0x20AC.
    const KtNat32 c = KtNat32(b & 0x0F) << 12 | KtNat32(p[1] & 0x3F) << 6 | KtNat32(p[2] & 0x3F);
    // Refuses overlong forms, surrogates and the two code points that XML does not allow.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    const KtNat32 c = KtNat32(b & 0x07) << 18 | KtNat32(p[1] & 0x3F) << 12 | KtNat32(p[2] & 0x3F) << 6 |
                      KtNat32(p[3] & 0x3F);
    // Below 0x10000 the form is overlong, and above 0x10FFFF there are no characters.
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Writes the character U+00FF as a reference, then the byte as two hex digits: 0x07 becomes
// "&#255;07". The array has no closing zero, so it is put with its length.
void put_escaped_byte(LaText &out, unsigned char b) {
  static const char kHex[] = "0123456789ABCDEF";
  const char e[8] = {'&', '#', '2', '5', '5', ';', kHex[b >> 4], kHex[b & 0xF]};
  out.put(e, sizeof e);
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Bytes that need no change are gathered into a run and put in one call; each replacement first
// flushes the run and starts a new one after itself. Each branch must move p, and those that write
// something else must move run with it.
void la_write_xml_string(LaText &out, const char *text, bool attribute) {
  if (!text) return;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *run = p;  // bytes copied as they are, gathered
  auto flush_run = [&](const unsigned char *to) {
    if (to > run) out.put(reinterpret_cast<const char *>(run), size_t(to - run));
  };
  while (*p) {
    const unsigned char b = *p;
    const char *replacement = nullptr;
    switch (b) {
      case '"': replacement = "&quot;"; break;
      case '&': replacement = "&amp;"; break;
      case '\'': replacement = "&apos;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      // A parser turns a line end inside an attribute into a space, and a carriage
      // return anywhere into a line feed: both are written as references.
      case '\r': replacement = "&#13;"; break;
      case '\n': replacement = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (replacement) {
      flush_run(p);
      out.put(replacement);
      run = ++p;
      continue;
    }
    // A line feed gets here only in element text, where it stays as it is. The test must come
    // before the next one, which would escape it as a control byte.
    if (b == '\n') {
      ++p;
      continue;
    }
    // XML does not allow most control bytes even as references, so they take the byte escape; a
    // tab goes the same way and becomes "&#255;09".
    if (b < 0x20) {
      flush_run(p);
      put_escaped_byte(out, b);
      run = ++p;
      continue;
    }
    const size_t n = xml_character(p);
    if (n == 0) {
      // Not an XML character (or the escape character's own bytes): escaped by byte.
      flush_run(p);
      // Only one byte is escaped and the next is judged afresh. The bytes C3 BF of U+00FF
      // therefore come out as "&#255;C3&#255;BF", and text that holds the escape character itself
      // can be read back.
      put_escaped_byte(out, b);
      run = ++p;
      continue;
    }
    p += n;
  }
  flush_run(p);
}

// Undoes the byte escapes; the parser has already resolved the references. An escape of three or
// four bytes shrinks to one, so a block of the input's length plus the zero is enough. The caller
// owns the result, which is an empty string, not null, for empty text.
char *la_read_xml_string(const char *text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char *out = static_cast<char *>(KiAllocate(KtNat32(n + 1)));
  if (!out) return nullptr;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    // The escape is the byte 0xFF, which a parser delivers as U+00FF in UTF-8.
    size_t escape = 0;
    if (p[i] == 0xFF) escape = 1;
    else if (p[i] == 0xC3 && i + 1 < n && p[i + 1] == 0xBF) escape = 2;
    // Both hex digits must lie inside the text. An escape character without two hex digits after
    // it is copied unchanged.
    if (escape && i + escape + 1 < n) {
      const int hi = hex_digit(p[i + escape]), lo = hex_digit(p[i + escape + 1]);
      if (hi >= 0 && lo >= 0) {
        out[o++] = static_cast<char>(hi << 4 | lo);
        i += escape + 2;
        continue;
      }
    }
    out[o++] = static_cast<char>(p[i++]);
  }
  out[o] = 0;
  return out;
}

/* ---- the writer --------------------------------------------------------------------------------------------------------- */

KcTxtWriter::~KcTxtWriter() { KiDeallocate(open); }

void KcTxtWriter::put_indent() {
  static const char kSpaces[] = "                                                                ";
  KtNat32 n = 3 * indent;
  while (n) {
    // Three spaces a level, put in pieces of up to 64: depth 30 needs 90, written as 64 and 26.
    const KtNat32 k = n < 64 ? n : 64;
    out.put(kSpaces, k);
    n -= k;
  }
}

// Remembers the type prefix along with the id, because the end tag must repeat the exact name of
// the start tag.
KtStatus KcTxtWriter::push(KtNat32 element, KtNat32 override_type) {
  if (open_count == open_capacity) {
    const KtNat32 n = open_capacity ? open_capacity * 2 : 16;
    auto *g = static_cast<Open *>(KiReallocate(open, n * KtNat32(sizeof(Open))));
    if (!g) return kNoMemory;
    open = g;
    open_capacity = n;
  }
  open[open_count++] = Open{element, override_type};
  return 0;
}

KtStatus KcTxtWriter::InitWrite(KcDataSourceAddress *) {
  if (!ds || !tags) return kFail;
  out.put("<?xml version='1.0'?>\n\n<!DOCTYPE KSARoot SYSTEM \"");
  out.put(la_dtd_name());
  out.put("\">\n\n");
  indent = 0;
  return out.status;
}

// Writes the start tag up to its name, group and reference, and leaves it open: the caller adds
// attributes and ">" or closes it at once with "/>".
KtStatus KcTxtWriter::write_tag_header(KtNat32 element, KtNat32 override_type) {
  const TagScope scope = Scope(element);
  put_indent();
  out.put('<');
  put_element_name(out, scope.interp, override_type);
  if (system.group) {
    out.put('\n');
    put_indent();
    out.put("_group_id=\"");
    out.put_number(system.group);
    out.put('"');
  }
  if (pending_key) {
    out.put(" _ref=\"");
    out.put_number(pending_key);
    out.put('"');
    // Used up, so the key does not also appear on the next element.
    pending_key = 0;
  }
  return out.status;
}

namespace {

// The text of one attribute value.
void put_value(LaText &out, const KcTagArg *d, const _data &v) {
  const auto *ex = d && d->IsExtended() ? static_cast<const KcTagArgEx *>(d) : nullptr;
  // A named value is written as an entity reference, put directly because escaping would turn its
  // "&" into "&amp;". Values without a name are written as numbers.
  if (ex && ex->enums && d->type == KI_TYPE_ENUM) {
    if (const char *name = ex->GetEnumerationName(v.value.nat32)) {
      out.put('&');
      out.put(name);
      out.put(';');
    } else {
      out.put_number(v.value.nat32);
    }
    return;
  }
  if (ex && ex->enums && d->type == KI_TYPE_BITFIELD) {
    // Holds the bits that no name has covered yet. With names for 1 and 2, a value of 7 leaves 4
    // over, and the number 7 follows the two names.
    KtNat32 left = v.value.bits;
    bool named = false, zero_named = false;
    for (const KtNameValue *e = ex->enums; e->name; ++e) {
      // Zero shares no bit with an entry, so it needs an entry whose own value is 0; without one
      // the digit 0 is written.
      if (v.value.bits == 0) {
        if (e->value != 0) continue;
        out.put('&');
        out.put(e->name);
        out.put(';');
        named = zero_named = true;
        break;
      }
      if (!(e->value & left)) continue;
      if (named) out.put(" | ");
      out.put('&');
      out.put(e->name);
      out.put(';');
      named = true;
      left &= ~e->value;
    }
    if ((v.value.bits == 0 && !zero_named) || left) {
      if (named) out.put(" | ");
      // The whole value is written, not just the bits left over; joined with the names it gives
      // the same bits.
      out.put_number(v.value.bits == 0 ? 0 : v.value.bits);
    }
    return;
  }
  // May be null for an empty or unsupported value; the attribute then gets empty quotes.
  char *text = ks_la_write_data(&v);
  la_write_xml_string(out, text, true);
  KiDeallocate(text);
}

}  // namespace

// Writes the start tag, the attributes and the contents, and leaves the element open for children
// until SAX2EndElement. Writing errors gather in the text buffer and are joined into the status at
// the end.
KtStatus KcTxtWriter::SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) {
  const KtNat32 element = header & la::kIdMask;
  const TagScope scope = Scope(element);
  if (!scope.interp || !ds) return kFail;
  // Untyped contents give the element the type of their value.
  KtNat32 override_type = 0;
  const KcTagAttrValue *contents = attributes ? attributes->Find(0) : nullptr;
  if (contents) {
    const KcTagArg *d = scope.Declaration(0);
    // With no declared type a reader could not interpret the contents, so the type goes into the
    // element's name.
    if (!d || d->type == 0) override_type = contents->value.type;
  }
  // Comes before any output: if there is no memory for the entry, no tag is left without an end.
  if (KtStatus st = push(element, override_type)) return st;
  write_tag_header(element, override_type);
  // Puts the attributes one level deeper than the tag; it is taken back before the ">" and raised
  // again later for the children.
  ++indent;
  KtStatus st = 0;
  if (attributes) {
    // In the set's table order, the contents apart.
    for (unsigned b = 0; b < 7; ++b)
      for (KcTagAttrValue *v = attributes->values.head[b]; v; v = v->chain) {
        if (v->id == 0) continue;
        const KcTagArg *d = scope.Declaration(v->id);
        if (!d) {
          st |= kFail;  // an attribute the archive does not declare could not be read back
          continue;
        }
        out.put('\n');
        put_indent();
        // An attribute declared without a type carries the type of its value as a prefix, as the
        // element name does for contents.
        if (d->type == 0) {
          out.put(la_xml_type_name(v->value.type));
          out.put('_');
        }
        out.put(d->name ? d->name : "");
        out.put("=\"");
        put_value(out, d, v->value);
        out.put('"');
      }
  }
  --indent;
  out.put('>');
  if (!contents) {
    out.put('\n');
  } else if (contents->value.type == KI_TYPE_STRING) {
    la_write_xml_string(out, contents->value.value.string, false);
    // White space before the end tag would become part of the string when read, so the end tag
    // follows directly.
    indent_before_end = 0;
  } else {
    out.put('\n');
    char *text = ks_la_write_data(&contents->value);
    if (text && *text) {
      // The line breaks around the data are layout only; KcTxtReader::Contents strips them. Empty
      // data gets no section at all.
      out.put("<![CDATA[\n");
      out.put(text);
      out.put("\n]]>\n");
    }
    KiDeallocate(text);
  }
  ++indent;
  current = element;
  return st | out.status;
}

KtStatus KcTxtWriter::SAX2EndElement(KtNat32 element) {
  if (!ds) return kFail;
  if (indent) --indent;
  if (indent_before_end)
    put_indent();
  else
    indent_before_end = 1;
  // 0xFFFFFFFF is the element on top of the open ones.
  KtNat32 id = element & la::kIdMask, override_type = 0;
  if (open_count) {
    const Open &top = open[open_count - 1];
    // Only if the ids agree, or the caller asks for whatever is on top, is the stored type prefix
    // used. The entry is popped in either case.
    if (element == la::kEnd || top.id == id) {
      id = top.id;
      override_type = top.override_type;
    }
    --open_count;
  }
  const TagScope scope = Scope(id);
  if (!scope.interp) return la::kNoObject;
  out.put("</");
  put_element_name(out, scope.interp, override_type);
  out.put(">\n");
  current = la::kEnd;
  return out.status;
}

// Writes the child as an empty element with only a reference. It is not pushed, so no end may
// follow for it.
KtStatus KcTxtWriter::AddChild(void *, KtNat32 element, KsSystemAttributes &s, int) {
  system = s;
  pending_key = s.reference_key;
  write_tag_header(element & la::kIdMask, 0);
  out.put("/>\n");
  return out.status;
}

// While converting there are no objects, only keys, so the key is stored as its own object.
// WriteReference, called with that same key as its object, then finds it. Raising the counter
// keeps it in step with the keys in use.
KtStatus KcTxtWriter::AddIdxToPointerMap(void *, KtNat32 key, KtNat32 klass, KcDataSource *source) {
  if (key == la::kEnd || !source) return 0;
  ++source->counter;
  if (KtBinaryTree map = source->Map(klass)) return KiBinaryTreeInsert(map, key_of(key), key_of(key));
  return kNoMemory;
}

// Tells the caller whether the element is still to be written. 0 means a reference now stands in
// its place; a warning means the object is new and the full element must follow, carrying the key
// left in pending_key.
KtStatus KcTxtWriter::WriteReference(KtNat32 header, void *object) {
  const TagScope scope = Scope(header & la::kIdMask);
  const KtNat32 klass = scope.interp ? scope.interp->ref_class : 0;
  const KtStatus remembered = scope.interp ? 0 : la::kWarning;
  KtBinaryTree map = ds ? ds->Map(klass) : nullptr;
  if (!map || !object) return kNoMemory;
  void *known = nullptr;
  // A null entry counts as not found, so key 0 cannot be used for an object.
  if (KiBinaryTreeGetData(map, object, &known) == 0 && known) {
    // Written before: an empty element that refers to the first.
    pending_key = KtNat32(uintptr_t(known));
    write_tag_header(header & la::kIdMask, 0);
    out.put("/>\n");
    return remembered | out.status;
  }
  const KtNat32 key = ++ds->counter;
  if (KiBinaryTreeInsert(map, object, key_of(key))) return kNoMemory;
  pending_key = key;  // the full element that follows carries it
  return la::kWarning;
}

KtStatus KcTxtWriter::WriteComment(const char *text) {
  put_indent();
  out.put("<!-- ");
  out.put(text ? text : "");
  out.put(" -->\n");
  return out.status;
}

// Sends the last, partly filled piece. The destructor of the text only frees its buffer, so text
// not flushed here is lost.
KtStatus KcTxtWriter::FinalizeWrite() { return out.flush(); }

/* ---- the reader ------------------------------------------------------------------------------------------------------------ */

namespace {

// The constructor and element_of must use the same hash, or names would be looked for in the wrong
// slots. Overflow wraps, which unsigned arithmetic allows.
KtNat32 name_hash(const char *s) {
  KtNat32 h = 2166136261u;
  for (; *s; ++s) h = (h ^ KtNat32(static_cast<unsigned char>(*s))) * 16777619u;
  return h;
}

}  // namespace

KcTxtReader::KcTxtReader(KcElementHandler *element_handler, KcDataSource *source, KcWriter *converting)
    : KcReader(element_handler, source, converting) {
  // Element names to ids, from the program's table.
  if (KcTagManager *m = KcTagManager::Instance()) {
    const KtNat32 n = m->ints.count.load();
    // A power of two, so that a mask can replace the remainder, and more than twice the number of
    // names, so that a search always meets an empty slot: 100 names need 202 and get 256.
    name_slots_ = 16;
    while (name_slots_ < 2 * n + 2) name_slots_ *= 2;
    names_ = static_cast<Name *>(KiAllocate(name_slots_ * KtNat32(sizeof(Name))));
    if (names_) {
      std::memset(names_, 0, name_slots_ * sizeof(Name));
      m->ints.each([&](KcTagIntBase *i) {
        if (!i->name) return;
        for (KtNat32 k = name_hash(i->name) & (name_slots_ - 1);; k = (k + 1) & (name_slots_ - 1))
          if (!names_[k].name) {
            // Keeps only the pointer to the name, so the interpreters must outlive the reader.
            names_[k] = Name{i->name, i->id};
            break;
          }
      });
    } else {
      valid = 0;
    }
  }
  LaContext *c = ks_la_context();
  const KtKSAParserStartFunc start = c ? c->parser_start : nullptr;
  // The reader needs a plugged-in parser that starts without error; failing that, it marks itself
  // as not valid.
  usable = start && start(c ? c->schema_location : nullptr) == 0 ? 1 : 0;
  if (!usable) valid = 0;
}

KcTxtReader::~KcTxtReader() {
  LaContext *c = ks_la_context();
  if (c && c->parser_end) c->parser_end();
  // A set still held here was never passed to the handler, so it is the reader's to delete.
  delete pending_;
  KiDeallocate(open_);
  KiDeallocate(names_);
}

// Walks from the hashed slot to the name or to the first empty slot, which proves the name is
// absent.
KtNat32 KcTxtReader::element_of(const char *name) const {
  if (!names_ || !name) return la::kEnd;
  for (KtNat32 k = name_hash(name) & (name_slots_ - 1);; k = (k + 1) & (name_slots_ - 1)) {
    if (!names_[k].name) return la::kEnd;
    if (std::strcmp(names_[k].name, name) == 0) return names_[k].id;
  }
}

KtStatus KcTxtReader::InitRead(KcDataSourceAddress *address) { return address ? kBadArg : 0; }

KtStatus KcTxtReader::Read(KcDataSourceAddress *address, int single) {
  // The XML form is read only as a whole archive.
  if (!ds || address || !single) return kBadArg;
  LaContext *c = ks_la_context();
  if (!c || !c->parser_parse) return kFail;
  // Clears what an earlier, broken-off read may have left behind.
  delete pending_;
  pending_ = nullptr;
  found_ = nullptr;
  open_count_ = 0;
  system_pending = 0;
  if (!(ds->mode & KI_KSA_OPEN_READ)) ds->OpenRead();
  // A named file is read by the parser; any other source hands it its bytes.
  auto *file = dynamic_cast<KcDataSourceFile *>(ds);
  if (file && file->name && !file->stream) {
    // Tells whether the last argument of the parse call is a file name or a buffer of bytes.
    source_is_name = 1;
    return c->parser_parse(this, 0, const_cast<char *>(file->name));
  }
  source_is_name = 0;
  if (auto *memory = dynamic_cast<KcDataSourceMemory *>(ds)) {
    if (!memory->buffer) return kFail;
    // Starts from the first byte, even if the buffer has been read before.
    memory->buffer->ResetRead(0);
    return c->parser_parse(this, 0, memory->buffer);
  }
  KcGrowBuffer whole(1 << 16, 1 << 16);
  unsigned char chunk[4096];
  if (file && file->stream) {
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file->stream)) > 0;)
      if (whole.Put(chunk, KtNat32(n))) return kNoMemory;
  } else {
    // The source's own reads ask for whole counts: the end is read byte by byte.
    for (;;) {
      // A refused read means fewer than 4096 bytes are left. A source of 5000 bytes gives one full
      // chunk and then 904 single bytes, provided that a refused read does not move the position.
      if (ds->ReadRaw(chunk, sizeof chunk) == 0) {
        if (whole.Put(chunk, sizeof chunk)) return kNoMemory;
        continue;
      }
      while (ds->ReadRaw(chunk, 1) == 0)
        if (whole.Put(chunk, 1)) return kNoMemory;
      break;
    }
  }
  return c->parser_parse(this, 0, &whole);
}

KtStatus KcTxtReader::push(KtNat32 element, KtNat32 prefix_type, KtNat32 reference) {
  // Bounds the nesting that input can cause, and with it the growth of this stack.
  if (open_count_ >= la::kMaxDepth) return kFail;
  if (open_count_ == open_capacity_) {
    const KtNat32 n = open_capacity_ ? open_capacity_ * 2 : 16;
    auto *g = static_cast<Open *>(KiReallocate(open_, n * KtNat32(sizeof(Open))));
    if (!g) return kNoMemory;
    open_ = g;
    open_capacity_ = n;
  }
  open_[open_count_++] = Open{element, prefix_type, reference};
  return 0;
}

// Passes on the start that was held back. A parser reports an element's text after its start,
// while the handler expects contents among the attributes, so a start waits here until the next
// start or end shows that its contents are complete.
KtStatus KcTxtReader::pass_pending() {
  if (!pending_) return 0;
  KcTagAttributes *set = pending_;
  // Cleared before the calls so that the set can be neither passed on nor deleted twice.
  pending_ = nullptr;
  const KtNat32 id = pending_id_;
  if (convert && current_system_.reference_key && writer) {
    const KtStatus shared = writer->WriteReference(id, key_of(current_system_.reference_key));
    // On 0 the writer has put a reference in place of the element, so its set is dropped and no
    // start is passed on.
    if (shared == 0 || KI_FAILED(shared)) {
      delete set;
      return KI_FAILED(shared) ? shared : 0;
    }
  }
  handler->SAX2SystemAttributes(current_system_);
  const KtStatus st = handler->SAX2StartElement(id, set);
  if (convert) delete set;  // writers only read the set
  return st;
}

// Takes over the attribute set on every path. The new element is only stored; what goes out first
// is the start of the one before, so the parent is known to the handler before its child.
KtStatus KcTxtReader::SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) {
  const KtNat32 element = header & la::kIdMask;
  KtStatus st = pass_pending();
  if (KI_FAILED(st)) {
    delete attributes;
    return st;
  }
  // The system attributes that came with this start.
  KsSystemAttributes system = system_pending ? pending_system : KsSystemAttributes{};
  // Used up by this element, so the next one does not inherit them.
  system_pending = 0;
  const TagScope scope = la_scope(element, ds ? ds->overlay : nullptr);
  const KtNat32 klass = scope.interp ? scope.interp->ref_class : 0;
  found_ = nullptr;
  // Zero and kEnd mean no reference. While converting, references are left to pass_pending, which
  // asks the writer.
  if (system.reference_key && !convert && system.reference_key != la::kEnd) {
    void *object = nullptr;
    KtNat32 kind = 0;
    if (ds && ds->SharedGet(system.reference_key, &object, &kind) && object) {
      // A reference names the kind of what it refers to: an object of one kind is
      // never handed out as one of another.
      if (kind != element) {
        delete attributes;
        return la::kFail;
      }
      found_ = object;
    } else {
      // The first element with this key is the object itself: the key is registered so that later
      // elements with it find the object.
      st |= handler->AddIdxToPointerMap(nullptr, system.reference_key, klass, ds);
    }
  }
  if (found_) {
    // A reference to an object read before: the element is not started.
    st |= push(element, last_type_, 1);
    _KtKSAObject r{element, found_, system.group, 0};
    // The parent receives what the kind makes for a reference, or the object itself if there is no
    // interpreter.
    void *reference = scope.interp ? scope.interp->RefGenerator(&r) : found_;
    st |= handler->AddChild(reference, element, system);
    delete attributes;
    return st;
  }
  st |= push(element, last_type_, 0);
  if (KI_FAILED(st)) {
    delete attributes;
    return st;
  }
  // Kept beside the held set, because pass_pending must give both to the handler, system
  // attributes first.
  current_system_ = system;
  pending_ = attributes;
  pending_id_ = element;
  return st;
}

KtStatus KcTxtReader::SAX2EndElement(KtNat32) {
  // An element without children is still held at this point and has to start before it can end.
  KtStatus st = pass_pending();
  if (!open_count_) return st | kFail;
  const Open top = open_[--open_count_];
  // A reference was handed over as a child and never started, so the handler gets no end for it.
  if (top.reference) {
    found_ = nullptr;
    return st;
  }
  return st | handler->SAX2EndElement(top.id);
}

// Turns the parser's names into ids and typed values. The attributes come as one array of names
// and values in turn, so an odd count is refused. The first bad attribute ends the loop, and the
// set made so far is deleted.
KtStatus KcTxtReader::StartNamed(const char *name, const _data *attributes) {
  if (!name || !attributes || attributes->type != KI_TYPE_POINTER_ARRAY || (attributes->value.array.count & 1))
    return kBadArg;
  const char *rest = nullptr;
  // Kept in a member because the start event has no argument for it; push stores it for Contents
  // to use.
  last_type_ = la_determine_arg_type(name, &rest);
  const KtNat32 element = element_of(rest);
  const TagScope scope = element == la::kEnd ? TagScope{} : la_scope(element, ds ? ds->overlay : nullptr);
  // An element this program does not declare cannot be read from XML.
  if (!scope.interp) return kFail;
  KcTagAttributes *set = handler->NewAttributes();
  if (!set) return kNoMemory;
  KsSystemAttributes system;
  system.element_id = element;
  const auto *pairs = static_cast<char *const *>(attributes->value.array.elements);
  KtStatus st = 0;
  for (KtNat32 i = 0; i + 1 < attributes->value.array.count && !st; i += 2) {
    const char *attr = pairs[i], *text = pairs[i + 1];
    if (!attr || !text) {
      st = kFail;
      break;
    }
    _data v = ki::data_none();
    if (std::strcmp(attr, "_group_id") == 0) {
      if (ks_la_parse_data(const_cast<char *>(text), KI_TYPE_NAT8, &v) == 0)
        system.group = v.value.nat8;
      else
        st = kFail;
      continue;
    }
    if (std::strcmp(attr, "_key") == 0 || std::strcmp(attr, "_ref") == 0) {
      if (ks_la_parse_data(const_cast<char *>(text), KI_TYPE_NAT32, &v) == 0)
        (attr[1] == 'k' ? system.key : system.reference_key) = v.value.nat32;
      else
        st = kFail;
      continue;
    }
    if (std::strcmp(attr, "noNamespaceSchemaLocation") == 0 || std::strcmp(attr, "xsi:noNamespaceSchemaLocation") == 0 ||
        std::strcmp(attr, "xmlns:xsi") == 0)
      continue;
    const char *attr_rest = nullptr;
    const KtNat32 prefix = la_determine_arg_type(attr, &attr_rest);
    const KcTagArg *d = nullptr;
    // The program's declarations come before those of the extension, and the first match wins. Id
    // 0 is passed over since it stands for the contents, not for an attribute.
    for (KcTagIntBase *from : {scope.interp, scope.ext}) {
      if (!from || d) continue;
      from->decls.each([&](KcTagArg *a) {
        if (!d && a->id && std::strcmp(a->name ? a->name : "", attr_rest) == 0) d = a;
      });
    }
    if (!d) {
      st = kFail;
      break;
    }
    // The declared type goes before the prefix in the name; with neither, the text cannot be
    // interpreted.
    const KtNat32 type = d->type ? d->type : prefix;
    if (!type) {
      st = kFail;
      break;
    }
    if (type == KI_TYPE_STRING) {
      v.type = KI_TYPE_STRING;
      // Strings skip the typed-value parser, which trims blanks and refuses empty text.
      v.value.string = la_read_xml_string(text);
      if (!v.value.string) st = kNoMemory;
    } else {
      // The parser's text is copied: the typed-value parser works in place.
      char *copy = ks_la_string_copy(text);
      // An empty text gives no copy and so fails here; only strings may be empty.
      st = copy ? ks_la_parse_data(copy, type, &v) : kFail;
      KiDeallocate(copy);
    }
    if (!st) st = set->AddRead(d->id, v);
    else la_data_free_deep(&v);
  }
  if (st) {
    delete set;
    return st;
  }
  // Must come before the start, which picks up the stored system attributes and clears the mark.
  SAX2SystemAttributes(system);
  return SAX2StartElement(element, set);
}

// Adds the text to the held attribute set as attribute 0, so it works only while the start of the
// same element is still waiting. Strings keep their white space; other types are trimmed first.
KtStatus KcTxtReader::Contents(const char *text) {
  if (!open_count_ || !text) return kFail;
  const Open &top = open_[open_count_ - 1];
  const TagScope scope = la_scope(top.id, ds ? ds->overlay : nullptr);
  if (!scope.interp) return kFail;
  const KcTagArg *d = scope.Declaration(0);
  if (!d) return 0;  // an element without contents: the text is of no account
  // Contents that arrive after a child started are not the element's own.
  if (!pending_ || pending_id_ != top.id || top.reference) return 0;
  const KtNat32 type = d->type ? d->type : top.prefix_type;
  if (!type) return kFail;
  _data v = ki::data_none();
  KtStatus st;
  if (type == KI_TYPE_STRING) {
    v.type = KI_TYPE_STRING;
    v.value.string = la_read_xml_string(text);
    st = v.value.string ? 0 : kNoMemory;
  } else {
    // Only the text between the white space around it: the layout of the writer.
    const char *from = text;
    while (*from == ' ' || *from == '\t' || *from == '\r' || *from == '\n') ++from;
    size_t n = std::strlen(from);
    while (n && (from[n - 1] == ' ' || from[n - 1] == '\t' || from[n - 1] == '\r' || from[n - 1] == '\n')) --n;
    // Nothing but white space is layout and not a value.
    if (!n) return 0;
    char *copy = static_cast<char *>(KiAllocate(KtNat32(n + 1)));
    if (!copy) return kNoMemory;
    std::memcpy(copy, from, n);
    copy[n] = 0;
    st = ks_la_parse_data(copy, type, &v);
    KiDeallocate(copy);
  }
  if (st) {
    la_data_free_deep(&v);
    return st;
  }
  return pending_->AddRead(0, v);
}

KtStatus KcTxtReader::EndNamed(const char *name) {
  (void)name;
  // The name is not compared; the element on top of the open ones is closed.
  return SAX2EndElement(la::kEnd);
}

/* ---- the entry points the parser calls ------------------------------------------------------------------------------- */

KI_API KtStatus KsSAX2StartElement(void *reader, const char *name, const _data *attributes) {
  // The pointer is the reader that Read passes to the parser, handed back unchanged.
  auto *r = static_cast<KcTxtReader *>(reader);
  return r ? r->StartNamed(name, attributes) : kBadArg;
}

KI_API KtStatus KsSAX2EndElement(void *reader, const char *name) {
  auto *r = static_cast<KcTxtReader *>(reader);
  return r ? r->EndNamed(name) : kBadArg;
}

KI_API KtStatus KsSAX2ElementContents(void *reader, const char *text) {
  auto *r = static_cast<KcTxtReader *>(reader);
  return r ? r->Contents(text) : kBadArg;
}

KI_API KtStatus KsSAX2EndOfFile(void *) { return 0; }

// Only reports the message, with the severity and number picked by the fatal flag; the return
// value does not carry the error.
KI_API KtStatus KsSAX2Error(KtInt32 fatal, const char *message) {
  ki::diagnostic(fatal ? KI_STATUS_ERROR : KI_STATUS_WARNING, fatal ? kDiagFatal : kDiagError, la::kModule,
                 message ? message : "");
  return 0;
}

KI_API KtStatus KsSetXMLSchemaLocation(const char *location) {
  LaContext *c = ks_la_context();
  if (!c) return kFail;
  // Keeps the pointer and not a copy, so the string must stay alive until the readers that use it
  // have been made.
  c->schema_location = location;
  return 0;
}

const char *la_schema_instance_namespace() { return kSchemaInstance; }
