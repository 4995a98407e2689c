// Entity names: stored and shown names (message names are translated),
// printable names for messages, comparison, versioned names, unique names among
// siblings, renaming, path texts and the wildcard match.

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

// sn_entity_lookup_name adds this offset to session-table numbers below kUserNames: 5 is looked up
// as 0x8005, while 0xE000 and above go through unchanged.
constexpr KtNat32 kEntityNameOffset = 0x8000;
constexpr KtNat32 kUserNames = 0xE000;
constexpr KtNat32 kPrintableBuffers = 10;
constexpr KtNat32 kUniqueExact = 0x3000083u;
constexpr KtNat32 kUniquePattern = 0x3000081u;

// Gives 0 for a null string or when there is no function table, so callers can test a name without
// checking it first.
KtInt32 first_char(const char *s) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return s && f ? f->get_char(s) : 0;
}

// A stored name that begins with character 1 refers to the message file and has to be decoded
// before it is shown. Null counts as a plain name.
bool is_message_name(const char *s) { return first_char(s) == 0x01; }

// A character cursor over a string of the current type.
struct Cursor {
  const char *p;
  KtNat32 type;
  const KtGStringFuncs *f;
  KtInt32 get() const {
    switch (type) {
      case KI_GSTRING_ASCII: return static_cast<unsigned char>(*p);
      case KI_GSTRING_WIDE: return *reinterpret_cast<const KtInt32 *>(p);
      default: return f->get_char(p);
    }
  }
  // In UTF-8 the lead byte gives the step: 0xE2 moves three bytes, 0x41 one. A stray continuation
  // byte (0x80 to 0xBF) also moves one, so the cursor still advances.
  void next() {
    switch (type) {
      case KI_GSTRING_ASCII: ++p; break;
      case KI_GSTRING_WIDE: p += sizeof(KtInt32); break;
      case KI_GSTRING_UTF8: {
        const unsigned char c = static_cast<unsigned char>(*p);
        p += c < 0x80 ? 1 : (c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : (c >= 0xC0 ? 2 : 1)));
        break;
      }
      default: p = f->offset(p, 1); break;
    }
  }
};

Cursor cursor(const char *s) { return Cursor{s, ks_sn_string_type(), ks_sn_string_functions()}; }

// The characters of a string of the current type, decoded.
std::vector<KtInt32> chars_of(const char *s) {
  std::vector<KtInt32> out;
  if (!s) return out;
  for (Cursor c = cursor(s); c.get(); c.next()) out.push_back(c.get());
  return out;
}

// The buffer must hold kSnNameSize bytes, as must the buffer of each function here that takes one
// without a size.
KtStatus copy_shown(char *buffer, const char *text) {
  return sn_str_copy(buffer, kSnNameSize, text) ? 0 : kSnBad;
}

// A ring of buffers per thread: a text handed out stays valid until the same thread has asked for
// kPrintableBuffers more.
thread_local char t_printable[kPrintableBuffers][kSnNameSize];
thread_local KtNat32 t_buffer_id = 0;

}  // namespace

/* ---- shown and printable names ------------------------------------------------------------------- */

KtStatus sn_entity_lookup_name(KtSnTableId table, KtNat32 number, char *buffer) {
  const KtNat32 n = table == KI_SN_TABLE_SESMAN && number < kUserNames ? number + kEntityNameOffset : number;
  return ks_sn_message_lookup(table, n, buffer, kSnNameSize);
}

// Decodes a stored name into the text to show. Null is no error but gives the special null text,
// and a plain name is copied as it stands. A message name is looked up by its number, and one
// without a text gets a placeholder holding that number.
KtStatus sn_entity_name_get_name(const char *stored, char *buffer) {
  if (!buffer) return kSnBad;
  if (!stored) return copy_shown(buffer, ks_sn_string_get_special(kSnSpecialNull));
  if (!is_message_name(stored)) return copy_shown(buffer, stored);
  KtSnTableId table = KI_SN_TABLE_NONE;
  const char *rest = nullptr;
  const KtNat32 number = ks_sn_messages_get_name_id(stored, &table, &rest);
  if (sn_entity_lookup_name(table, number, buffer) == 0) {
    // What follows the number in a message name, such as a version suffix, is not translated and
    // is put behind the looked-up text.
    if (rest && !ks_sn_string_functions()->is_null(rest)) return sn_str_append(buffer, kSnNameSize, rest) ? 0 : kSnBad;
    return 0;
  }
  char format[kSnTextSize];
  const char *f = format;
  // The placeholder's format is itself message 0, read directly so that the offset for entity
  // names is not added. The built-in text serves when that lookup fails too.
  if (ks_sn_message_lookup(KI_SN_TABLE_SESMAN, 0, format, sizeof format) != 0) {
    f = ks_sn_string_get_constant("Unknown entity name-ID (%u)");
    if (!f) return kSnNoMemory;
  }
  KtSnArgs args;
  args.add_nat(number);
  return ks_sn_string_ext_format(buffer, kSnNameSize, f, args);
}

// Never returns the decoding status: a null or undecodable name becomes a constant text, so the
// result can go straight into a message. Don't free it or keep it for long, as the buffer is used
// again.
const char *sn_entity_name_get_name_for_output(const char *stored) {
  if (!stored) return ks_sn_string_get_constant("<unknown>");
  char *buffer = t_printable[t_buffer_id];
  // Moving on at each call lets one message hold several names, as the old and new name in
  // rename_to.
  t_buffer_id = (t_buffer_id + 1) % kPrintableBuffers;
  if (KI_FAILED(sn_entity_name_get_name(stored, buffer))) return ks_sn_string_get_constant("<unknown>");
  return buffer;
}

const char *ks_sn_entity_get_name_for_output(const _KtEntity *e) {
  if (!e) return ks_sn_string_get_constant("<null>");
  return sn_entity_name_get_name_for_output(e->name);
}

KtStatus ks_sn_entity_get_name(const _KtEntity *e, char *buffer) {
  if (!e || sn_destroyed(e)) return kSnBad;
  return sn_entity_name_get_name(e->name, buffer);
}

// Unlike ks_sn_entity_get_name this leaves a message name undecoded, with its leading character 1.
KtStatus ks_sn_entity_get_raw_name(const _KtEntity *e, char *buffer) {
  if (!e || sn_destroyed(e) || !buffer) return kSnBad;
  return copy_shown(buffer, e->name);
}

/* ---- changing names -------------------------------------------------------------------------------- */

KtStatus sn_entity_assign_name(_KtEntity *e, const char *name) {
  if (!e || !name) return kSnBad;
  // Copied before the old name is freed: a failed allocation leaves the entity as it was, and
  // `name` may be the entity's own name.
  char *copy = ks_sn_string_new(name);
  if (!copy) return kSnNoMemory;
  // Must come while e->name still holds the old text, ahead of the release below.
  sn_dir_child_renamed(e);
  if (e->name) ks_sn_string_functions()->dealloc(e->name);
  e->name = copy;
  return 0;
}

// Fixes a message name as the plain text it shows now. Other names, and a null entity, are left
// alone with status 0.
KtStatus sn_entity_set_zero_name_id(_KtEntity *e) {
  if (!e || !is_message_name(e->name)) return 0;
  char shown[kSnNameSize];
  KtStatus s = sn_entity_name_get_name(e->name, shown);
  return KI_FAILED(s) ? s : sn_entity_assign_name(e, shown);
}

KtStatus sn_entity_set_name_id(_KtEntity *e, KtNat32 number) {
  char name[kSnNameSize];
  KtStatus s = ks_sn_messages_make_name(KI_SN_TABLE_SESMAN, number, name, sizeof name);
  return KI_FAILED(s) ? s : sn_entity_rename(e, e ? e->parent : nullptr, name);
}

// 0 when the name equals the stored or the shown name, 1 when the two are equal only once `name`
// is decoded as well, 2 when they differ or can't be decoded. An entity stored as plain "Box"
// gives 1 for a message name that shows "Box". sn_entity_rename relies on the difference: 0
// changes nothing, 1 swaps the stored form quietly, 2 is a real rename.
KtInt32 sn_entity_compare_name(const _KtEntity *e, const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (!e || !name) return 2;
  if (f->are_equal(e->name, name)) return 0;
  char shown[kSnNameSize];
  if (KI_FAILED(sn_entity_name_get_name(e->name, shown))) return 2;
  if (f->are_equal(shown, name)) return 0;
  char other[kSnNameSize];
  if (KI_FAILED(sn_entity_name_get_name(name, other))) return 2;
  return f->are_equal(shown, other) ? 1 : 2;
}

// An ordering test on the shown names: 1 when a's comes before b's, 0 when it comes after or is
// equal.
KtInt32 sn_entity_compare_names(const KtEntityRef *a, const KtEntityRef *b) {
  char sa[kSnNameSize], sb[kSnNameSize];
  if (KI_FAILED(sn_entity_name_get_name(a->entity->name, sa))) return 1;
  if (KI_FAILED(sn_entity_name_get_name(b->entity->name, sb))) return 0;
  return ks_sn_string_functions()->compare(sa, sb, -1) < 0 ? 1 : 0;
}

/* ---- versioned names ----------------------------------------------------------------------------------- */

namespace {

// The version of a versioned name (0 for none) and the number of characters of its base.
KtNat32 version_of(const std::vector<KtInt32> &c, size_t *base) {
  *base = c.size();
  const size_t n = c.size();
  // The shortest versioned name has five characters, as "x (2)": a suffix alone is not a version,
  // since the base would be empty.
  if (n < 5 || c[n - 1] != ')') return 0;
  size_t i = n - 1;
  while (i > 0 && c[i - 1] >= '0' && c[i - 1] <= '9') --i;
  const size_t digits = n - 1 - i;
  // At most nine digits, so the value stays below 1,000,000,000 and can't overflow. A leading zero
  // is refused, so "Box (02)" and "Box (0)" are plain names.
  if (digits == 0 || digits > 9 || c[i] == '0') return 0;
  // For "Box (12)" i is 5 here, with two digits: c[4] is the bracket and c[3] the space, which
  // gives version 12 and a base of three characters.
  if (i < 2 || c[i - 1] != '(' || c[i - 2] != ' ') return 0;
  KtNat32 v = 0;
  for (size_t k = i; k < n - 1; ++k) v = v * 10 + static_cast<KtNat32>(c[k] - '0');
  *base = i - 2;
  return v;
}

// The first `count` characters of a string of the current type, into the buffer.
void copy_prefix(char *buffer, size_t cap, const char *s, size_t count) {
  // The count is in characters and the buffer in bytes, so the cursor walks the string to find
  // where the prefix ends.
  Cursor c = cursor(s);
  for (size_t k = 0; k < count && c.get(); ++k) c.next();
  const size_t bytes = static_cast<size_t>(c.p - s);
  const size_t unit = sn_str_unit();
  // Room for the terminator is kept, and a prefix that is too long is cut to whole units: with
  // units of 4 bytes and a cap of 10, 4 bytes are taken and the terminator fills the next 4.
  const size_t take = bytes + unit <= cap ? bytes : (cap - unit) / unit * unit;
  std::memmove(buffer, s, take);
  std::memset(buffer + take, 0, unit);
}

bool append_ascii(char *buffer, size_t cap, const char *ascii) {
  const char *converted = ks_sn_ascii_convert(ascii);
  return converted && sn_str_append(buffer, cap, converted);
}

}  // namespace

// Splits "Box (12)" into "Box" and 12. Without a version the whole name is copied and 0 returned.
// A null argument also gives 0, with the buffer untouched.
KtNat32 sn_get_name_and_version(const char *name, char *buffer) {
  if (!name || !buffer) return 0;
  size_t base = 0;
  const KtNat32 v = version_of(chars_of(name), &base);
  if (v)
    copy_prefix(buffer, kSnNameSize, name, base);
  else
    sn_str_copy(buffer, kSnNameSize, name);
  return v;
}

/* ---- unique names ----------------------------------------------------------------------------------------- */

namespace {

// Whether the exact search of a plain directory's children (the template directory
// among them) is sure to find none but `e` named `shown`, from the directory's index of
// names rather than a walk: no other child has that stored name, none is named from the
// message file, and no translation can make another text equal to it.
bool name_free_in_directory(_KtEntity *parent, const _KtEntity *e, const char *shown) {
  // False means only that the index can't settle the question, not that the name is taken; the
  // caller then does the full search.
  if (!parent || !sn_dir_lists_children(parent) || ks_sn_msg_string_is_translated(shown)) return false;
  if (sn_dir_may_hold_name(parent, e, shown)) return false;
  const auto *d = static_cast<const KtDirectory *>(parent->item->data);
  // The directory's template entity is compared on its own, with the same exact flags the search
  // would use. A directory that is itself the template kind has none to compare.
  const auto *t = (d->kind & kSnDirTemplate) ? nullptr : static_cast<const _KtEntity *>(d->templates);
  return !t || !ks_sn_entity_name_matches(t->name, shown, kUniqueExact);
}

}  // namespace

// Keeps the wanted name if it is free, otherwise gives it a version. With "Box", "Box (2)" and
// "Box (5)" present, a new "Box" becomes "Box (6)". Clashes are judged on the shown text, but the
// result is built from the name as wanted, so a message name remains one.
KtStatus sn_entity_create_unique_name(_KtEntity *parent, _KtEntity *e, const char *wanted, char *result) {
  char shown[kSnNameSize];
  KtStatus s = sn_entity_name_get_name(wanted, shown);
  if (KI_FAILED(s)) return s;
  if (name_free_in_directory(parent, e, shown)) return sn_str_copy(result, kSnNameSize, wanted) ? 0 : kSnBad;
  KtEntityRef *found = nullptr;
  const KtNat32 limit = e && e->parent == parent ? 1 : 2;
  KtInt32 n = ks_sn_entity_find(parent, shown, KI_MASK_ALL, nullptr, 1, kUniqueExact, limit, &found);
  if (n < 0) return kSnUnread;
  // A single hit that is the entity itself is no clash.
  const bool free_name = n == 0 || (n == 1 && found->entity == e);
  ks_sn_entity_ref_destroy(found);
  if (free_name) return sn_str_copy(result, kSnNameSize, wanted) ? 0 : kSnBad;
  char base[kSnNameSize];
  KtNat32 highest = sn_get_name_and_version(shown, base);
  char pattern[kSnNameSize];
  sn_str_copy(pattern, sizeof pattern, base);
  append_ascii(pattern, sizeof pattern, " (*)");
  found = nullptr;
  n = ks_sn_entity_find(parent, pattern, KI_MASK_ALL, nullptr, 1, kUniquePattern, 0, &found);
  if (n < 0) return kSnUnread;
  // `base` came from the shown text and serves the search; the result needs the base of the wanted
  // name in its stored form.
  char wanted_base[kSnNameSize];
  sn_get_name_and_version(wanted, wanted_base);
  if (n == 0) {
    ks_sn_entity_ref_destroy(found);
    if (!sn_str_copy(result, kSnNameSize, wanted)) return kSnBad;
    return append_ascii(result, kSnNameSize, " (2)") ? 0 : kSnBad;
  }
  KtNat32 own = 0;
  char scratch[kSnNameSize];
  for (KtEntityRef *r = found; r; r = r->next) {
    // A sibling that fits the pattern without a real version, such as "Box (old)", yields 0 and
    // does not raise the highest.
    const KtNat32 v = sn_get_name_and_version(r->entity->name, scratch);
    if (r->entity == e && e->parent == parent)
      own = v;
    else if (v > highest)
      highest = v;
  }
  ks_sn_entity_ref_destroy(found);
  // An entity already here under a version keeps it: "Box (4)" asking for a taken "Box" gets "Box
  // (4)" again, not a higher number. The first version given out is 2.
  const KtNat32 version = own ? own : (highest ? highest + 1 : 2);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " (%u)", version);
  if (!sn_str_copy(result, kSnNameSize, wanted_base)) return kSnBad;
  return append_ascii(result, kSnNameSize, suffix) ? 0 : kSnBad;
}

/* ---- renaming ------------------------------------------------------------------------------------------------ */

KtStatus sn_notify_entity_references(_KtEntity *e, KtNat32 flags, KtNat32 message) {
  if (!e || (flags & 0x40000000u)) return 0;
  KtStatus s = 0;
  if (e->item && e->item->reference_count) s |= ks_sn_reference_notify(e, ks_sn_entity_get_name_for_output(e), message);
  if (flags & 0x20000000u) return s;
  if (ks_sn_entity_is_leaf(e)) return s;
  KtEntityRef *all = nullptr;
  KtEntitySearch search{nullptr, 0, KI_MASK_ALL_ENTITIES, KI_MASK_ALL, nullptr, 0, 0, 0x3000001u};
  KtNat32 count = 0;
  if (KI_FAILED(ks_sn_entity_search(e, &search, &count, &all))) return s | kSnBad;
  for (KtEntityRef *r = all; r; r = r->next)
    if (r->entity->item && r->entity->item->reference_count)
      ks_sn_reference_notify(r->entity, ks_sn_entity_get_name_for_output(r->entity), 123);
  ks_sn_entity_ref_destroy(all);
  return s;
}

namespace {

KtStatus rename_to(_KtEntity *e, const char *name) {
  // sn_entity_assign_name frees the old name, so a copy is needed for the message sent afterwards.
  char old[kSnNameSize];
  sn_str_copy(old, sizeof old, e->name);
  KtStatus s = sn_entity_assign_name(e, name);
  if (KI_FAILED(s)) return s;
  const char *before = sn_entity_name_get_name_for_output(old);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 116, nullptr, static_cast<const void *>(e), before,
             ks_sn_entity_get_name_for_output(e));
  // Sent after the change, so the references are given the new name.
  sn_notify_entity_references(e, 0, 116);
  return 0;
}

}  // namespace

// Three cases: a new name under the present parent, a name for use under another parent, and no
// parent at all. In the first two the name is made unique among the parent's children. The entity
// is not moved here.
KtStatus sn_entity_rename(_KtEntity *e, _KtEntity *parent, const char *name) {
  if (!e || !name) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e)) || KI_FAILED(ks_sn_defio_proxy_remove(parent))) return kSnUnread;
  char unique[kSnNameSize];
  if (parent && parent == e->parent) {
    // Compared before the search, so that asking for the name the entity already has costs nothing
    // and gets no version.
    switch (sn_entity_compare_name(e, name)) {
      case 0: return 0;
      case 1: return sn_entity_assign_name(e, name);
      default: break;
    }
    KtStatus s = sn_entity_create_unique_name(parent, e, name, unique);
    if (KI_FAILED(s)) return s;
    // Compared again, as the unique name can turn out to be the present one, when the entity keeps
    // its own version.
    switch (sn_entity_compare_name(e, unique)) {
      case 0: return 0;
      case 1: return sn_entity_assign_name(e, unique);
      default: return rename_to(e, unique);
    }
  }
  if (parent) {
    KtStatus s = sn_entity_create_unique_name(parent, e, name, unique);
    if (KI_FAILED(s)) return s;
    switch (sn_entity_compare_name(e, unique)) {
      case 0:
        // The name stays but the parent is a different one, so references are told even though
        // nothing was renamed.
        if (e->item && e->item->reference_count) ks_sn_reference_notify(e, ks_sn_entity_get_name_for_output(e), 123);
        return 0;
      case 1:
        s = sn_entity_assign_name(e, unique);
        if (KI_FAILED(s)) return s;
        if (e->item && e->item->reference_count) ks_sn_reference_notify(e, ks_sn_entity_get_name_for_output(e), 123);
        return 0;
      default:
        return rename_to(e, unique);
    }
  }
  // Without a parent there are no siblings to clash with, so the name is taken as it is.
  switch (sn_entity_compare_name(e, name)) {
    case 0: return 0;
    case 1: return sn_entity_assign_name(e, name);
    default: return rename_to(e, name);
  }
}

/* ---- path texts ---------------------------------------------------------------------------------------------- */

_KtEntity *sn_entity_archive_root(_KtEntity *top, const char **archive_name) {
  const KtArchive *r = sn_archive_of_root(top);
  if (!r) return nullptr;
  if (archive_name) *archive_name = r->name;
  return top;
}

// Builds the path from the top down. With / as separator and ' as apostrophe, an archive "A"
// holding "B/C" with a child "D" gives //A/'B/C'/D. `raw` uses the stored names instead of the
// shown ones, and no entity gives the separator alone.
KtStatus sn_entity_get_path(const _KtEntity *e, KtBoolean raw, char *buffer, KtNat32 size) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  const char *separator = ks_sn_string_get_special(kSnSpecialSeparator);
  const char *apostrophe = ks_sn_string_get_special(kSnSpecialApostrophe);
  if (!buffer || !f || !separator || !apostrophe) return kSnBad;
  if (!e) return sn_str_copy(buffer, size, separator) ? 0 : kSnBad;
  // The names from the entity up to its topmost ancestor.
  std::vector<const _KtEntity *> chain;
  for (const _KtEntity *a = e; a; a = a->parent) chain.push_back(a);
  const char *archive_name = nullptr;
  const bool archive = sn_entity_archive_root(const_cast<_KtEntity *>(chain.back()), &archive_name) != nullptr;
  char path[kSnPathSize];
  std::memset(path, 0, sizeof(wchar_t));
  KtInt32 characters = 0;
  char name[kSnNameSize];
  for (size_t k = chain.size(); k-- > 0;) {
    const _KtEntity *a = chain[k];
    const char *text = nullptr;
    if (k == chain.size() - 1 && archive) {
      text = archive_name;
    } else if (raw) {
      text = a->name;
    } else {
      if (KI_FAILED(sn_entity_name_get_name(a->name, name))) return kSnBad;
      text = name;
    }
    if (!text) return kSnBad;
    // A name with a slash is quoted, so that the slash isn't read as a step in the path.
    const bool quote = f->contains_char(text, '/', nullptr) >= 0;
    // Only a topmost entity that is not an archive goes without a leading separator; an archive
    // gets two.
    const bool lead = !(k == chain.size() - 1 && !archive);
    if (k == chain.size() - 1 && archive) {
      sn_str_append(path, sizeof path, separator);
      ++characters;
    }
    if (lead) {
      sn_str_append(path, sizeof path, separator);
      ++characters;
    }
    if (quote) sn_str_append(path, sizeof path, apostrophe);
    const KtInt32 n = f->size(text, nullptr);
    if (n < 0) return kSnBad;
    characters += n + (quote ? 2 : 0);
    // The limit counts characters, not bytes, with separators and quotes included: the example
    // above makes 11.
    if (characters > static_cast<KtInt32>(kSnPathMax)) return kSnBad;
    if (!sn_str_append(path, sizeof path, text)) return kSnBad;
    if (quote) sn_str_append(path, sizeof path, apostrophe);
  }
  return sn_str_copy(buffer, size, path) ? 0 : kSnBad;
}

/* ---- matching -------------------------------------------------------------------------------------------------- */

namespace {

// The wildcard comparison: ? one character, \ makes the next literal, * runs to the
// first occurrence of the character after it (no backtracking).
KtInt32 wildcard(Cursor n, Cursor p) {
  for (;;) {
    const KtInt32 pc = p.get();
    const KtInt32 nc = n.get();
    if (pc == 0) return nc == 0;
    // At the end of the name only stars may remain, since each can stand for nothing: "Box" fits
    // "Box**" but not "Box?".
    if (nc == 0) {
      while (p.get() == '*') p.next();
      return p.get() == 0;
    }
    switch (pc) {
      case '?':
        p.next();
        n.next();
        break;
      case '\\': {
        p.next();
        const KtInt32 c = p.get();
        if (c == 0 || c != nc) return 0;
        p.next();
        n.next();
        break;
      }
      // For "Box (12)" against "Box (*)" the name runs on to the first ")", both sides step past
      // it and both are at their end: a match. "Box (a) (2)" fails, as the first ")" leaves " (2)"
      // over.
      case '*': {
        while (p.get() == '*') p.next();
        KtInt32 c = p.get();
        if (c == 0) return 1;
        if (c == '?') break;
        if (c == '\\') {
          p.next();
          c = p.get();
          // A backslash that ends the pattern after a star stands for itself.
          if (c == 0) c = '\\';
        }
        while (n.get() && n.get() != c) n.next();
        if (!n.get()) return 0;
        n.next();
        // After such a closing backslash the pattern is already at its terminator and must not
        // step beyond it.
        if (p.get()) p.next();
        break;
      }
      default:
        if (pc != nc) return 0;
        p.next();
        n.next();
        break;
    }
  }
}

}  // namespace

// Unless KI_SEARCH_MESSAGE_NAME is set, a message name and a plain one are compared by shown text.
// Two of the same kind are compared as stored.
KtInt32 ks_sn_entity_name_matches(const char *name, const char *pattern, KtNat32 flags) {
  if (!name || !pattern) return 0;
  // One buffer is enough, because at most one of the two is decoded. It must outlive the
  // comparison, as `name` or `pattern` may point into it.
  char shown[kSnNameSize];
  const bool nm = is_message_name(name), pm = is_message_name(pattern);
  if (!(flags & KI_SEARCH_MESSAGE_NAME) && nm != pm) {
    if (nm) {
      if (KI_FAILED(sn_entity_name_get_name(name, shown))) return 0;
      name = shown;
    } else {
      if (KI_FAILED(sn_entity_name_get_name(pattern, shown))) return 0;
      pattern = shown;
    }
  }
  if (flags & KI_SEARCH_EXACT) {
    if (ks_sn_string_functions()->are_equal(name, pattern)) return 1;
    // Translation can still make unequal texts match, but this is not tried for two message names:
    // their stored forms decide.
    return !(nm && pm) && ks_sn_msg_strings_are_equal(name, pattern) ? 1 : 0;
  }
  return wildcard(cursor(name), cursor(pattern));
}
