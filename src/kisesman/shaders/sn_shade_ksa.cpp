// The shader table in archives: a "ShaderTable" element whose attributes give the
// table's ident, version, size, entry count and list heads, holding one
// "ShaderTableEntry" element per entry in slot order. A table read is checked as the
// binary form is: every entry in a free slot of the table's size, and every link
// and list ending inside the table.

#include "kiksaio.h"
#include "shaders/sn_shade.h"

namespace {

constexpr KtNat32 kTagTable = 0x170070u, kTagEntry = 0x170071u, kTableObject = 0x170003u;
constexpr KtNat32 kVersion = 0x07040000u;
// Returned when an attribute that the entry's kind needs is absent, and by sn_shade_ksa_write when
// the elements have not been declared.
constexpr KtStatus kMissing = 2;

// Attribute ids count within their own element, so both lists start at 1: kIdent and kName are the
// same number on different elements.
enum : KtNat32 { kIdent = 1, kTableVersion, kSize, kCount, kHeads };
enum : KtNat32 { kName = 1, kIds, kKinds, kLinks, kClassCode, kValue, kProduct, kNumbers, kLevels };

bool is_argument(KtNat32 kind) { return (kind & kShadeArgBit) && kind != kShadeClass && kind != kShadeEnumValue; }
bool is_enum_argument(KtNat32 kind) { return kind == kShadeArgEnum || kind == kShadeArgBitfield; }

KtStatus add_word(KcTagAttributes *a, KtNat32 id, KtNat32 word) {
  _data v = ki::data_nat32(word);
  return KsKSAAttributeAdd(a, id, &v, 0);
}

const _data *attribute(KcTagStackElement *e, KtNat32 id) { return KsKSAReadStackGetAttribute(e, id, 1); }

// Reads the union member that matches the stored type, so a product held as either width comes out
// right.
KtNat32 word_of(const _data *d) { return d->type == KI_TYPE_NAT8 ? d->value.nat8 : d->value.nat32; }

/* ---- writing ----------------------------------------------------------------------------------------------- */

KtStatus entry_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *e = static_cast<const KtSnShadeEntry *>(object);
  if (!e) return kSnBad;
  _data name = ki::data_string(e->name);
  KtStatus st = KsKSAAttributeAdd(a, kName, &name, 0);
  // Two 16-bit numbers share a word, the first in the upper half: parent 3 and index 18 give
  // 0x00030012. entry_read takes them apart in the same way, so both sides have to change
  // together.
  st |= add_word(a, kIds, static_cast<KtNat32>(e->parent) << 16 | e->index);
  st |= add_word(a, kKinds, static_cast<KtNat32>(e->kind) << 16 | e->flags);
  st |= add_word(a, kLinks, static_cast<KtNat32>(e->first_child) << 16 | e->next_sibling);
  // Only the attributes that belong to the kind are written; entry_read demands the same set.
  if (e->kind == kShadeShader) {
    _data product = ki::data_none();
    product.type = KI_TYPE_NAT8;
    product.value.nat8 = e->product;
    st |= KsKSAAttributeAdd(a, kProduct, &product, 0);
  } else if (e->kind == kShadeClass) {
    st |= add_word(a, kClassCode, e->word);
  } else if (e->kind == kShadeEnumValue) {
    st |= add_word(a, kValue, e->word);
  } else if (is_argument(e->kind)) {
    st |= add_word(a, kNumbers, static_cast<KtNat32>(e->second) << 16 | e->link_group);
    // One byte each for style and order, with the level above them: level 1, style 2 and order 3
    // give 0x00010203.
    st |= add_word(a, kLevels,
                   static_cast<KtNat32>(e->level) << 16 | static_cast<KtNat32>(e->style) << 8 | e->order);
    if (is_enum_argument(e->kind)) st |= add_word(a, kValue, e->value.value.nat32);
  }
  // The statuses of all the adds are joined and tested once here, so no element is started with an
  // incomplete set of attributes.
  return KI_FAILED(st) ? st : KsKSAWriteStartElement(w, kTagEntry, a);
}

KtStatus table_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *t = static_cast<const KtSnShadeTable *>(object);
  if (!t) return kSnBad;
  _data ident = ki::data_string(t->ident ? t->ident : "unknown");
  KtStatus st = KsKSAAttributeAdd(a, kIdent, &ident, 0);
  st |= add_word(a, kTableVersion, t->version);
  st |= add_word(a, kSize, t->size);
  st |= add_word(a, kCount, t->count);
  st |= add_word(a, kHeads, static_cast<KtNat32>(t->first_class) << 16 | t->first_enum);
  st |= KsKSAWriteStartElement(w, kTagTable, a);
  // Empty slots are left out, as each entry carries its own index. The first failure ends the
  // loop.
  for (KtNat32 i = 0; i < t->size && !KI_FAILED(st); ++i)
    if (t->entries[i]) st |= KsKSAInterpreterWrite(kTagEntry, w, 0, 0, t->entries[i]);
  return st;
}

/* ---- reading ----------------------------------------------------------------------------------------------- */

// Takes over the table's attributes into an emptied table of the stored size.
KtStatus table_pre_read(KcTagStackElement *e) {
  KtSnShadeTable *t = sn_shade_table();
  // A table that holds entries is refused, not merged or overwritten; it has to be emptied before
  // the archive is read.
  if (!t || t->count) return kSnBad;
  const _data *ident = attribute(e, kIdent), *version = attribute(e, kTableVersion), *size = attribute(e, kSize),
              *count = attribute(e, kCount), *heads = attribute(e, kHeads);
  KtStatus st = 0;
  if (!ident || !version || !size || !count || !heads)
    st = kMissing;
  else if (size->value.nat32 > 0x10000u || count->value.nat32 > size->value.nat32)
    st = kSnBad;  // indices are 16 bits wide, and no more entries than slots
  // Gives the table its slots, so entry_read can test an index against the size and store straight
  // into it.
  if (!st) st = sn_shade_reset(t, size->value.nat32);
  if (!st && !(t->ident = KsStringNew(ident->value.string ? ident->value.string : "unknown"))) st = kSnNoMemory;
  if (st) {
    // Leaves an empty table and does not set `archive_reading`, so the entries that follow are
    // refused as well.
    sn_shade_reset(t, 0);
    sn_shade_issue_diag(3, "Load of \"%s\" failed\n", "ShaderTable");
    return st;
  }
  t->version = version->value.nat32;
  // This is the count the archive promises, set before a single entry is in. entry_read needs it
  // nonzero, and table_read replaces it with the number found.
  t->count = count->value.nat32;
  t->first_class = static_cast<KtNat16>(heads->value.nat32 >> 16);
  t->first_enum = static_cast<KtNat16>(heads->value.nat32 & 0xFFFFu);
  t->archive_reading = true;
  return 0;
}

// After the entries: the links must hold; a table that does not is emptied.
KtStatus table_read(KcTagStackElement *, KtNat32 status) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  if (!t->archive_reading) return KI_FAILED(status) ? status : kSnBad;  // the start was refused
  t->archive_reading = false;
  KtStatus st = KI_FAILED(status) ? status : 0;
  if (!KI_FAILED(st)) {
    // The count names the entries held; the walks are bounded by it.
    KtNat32 held = 0;
    for (KtNat32 i = 0; i < t->size; ++i) held += t->entries[i] != nullptr;
    // More entries than promised is an error. Fewer is accepted and lowers the count: 10 promised
    // and 9 held gives 9, as happens when entry_read passes over an entry of kind 0.
    if (held > t->count) st = kSnBad;
    else t->count = held;
  }
  // Comes after the count is settled and the last entry is in, because a link may point to an
  // entry that is read later.
  if (!KI_FAILED(st)) st = sn_shade_check_links(t);
  if (KI_FAILED(st)) {
    sn_shade_reset(t, 0);
    sn_shade_issue_diag(3, "Load of \"%s\" failed\n", "ShaderTable");
  }
  return st;
}

KtStatus entry_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtSnShadeTable *t = sn_shade_table();
  // Entries only inside a table element that was taken.
  if (!t || !t->archive_reading || t->count == 0) return kSnBad;
  const _data *name = attribute(e, kName), *ids = attribute(e, kIds), *kinds = attribute(e, kKinds),
              *links = attribute(e, kLinks);
  if (!name || !ids || !kinds || !links) return kMissing;
  const KtNat32 kind = kinds->value.nat32 >> 16;
  // An entry of kind 0 is skipped as a success and takes no slot.
  if (kind == 0) return 0;
  // Collects what the kind needs, in a fixed order that the code below relies on: for an argument
  // the numbers, then the levels, then the value of an enum argument. Enum types and string values
  // need nothing more.
  const _data *more[3] = {};
  KtNat32 needed = 0;
  if (kind == kShadeShader) {
    more[needed++] = attribute(e, kProduct);
  } else if (kind == kShadeClass) {
    more[needed++] = attribute(e, kClassCode);
  } else if (kind == kShadeEnumValue) {
    more[needed++] = attribute(e, kValue);
  } else if (kind != kShadeEnumType && kind != kShadeStringValue) {
    more[needed++] = attribute(e, kNumbers);
    more[needed++] = attribute(e, kLevels);
    if (is_enum_argument(kind)) more[needed++] = attribute(e, kValue);
  }
  for (KtNat32 i = 0; i < needed; ++i)
    if (!more[i]) return kMissing;
  const KtNat32 index = ids->value.nat32 & 0xFFFFu;
  // Tested before the entry is made: slot 0 is never used, the index must lie inside the table,
  // and a second entry with the same index is refused.
  if (!name->value.string || index == 0 || index >= t->size || t->entries[index]) return kSnBad;
  KtSnShadeEntry *entry = sn_shade_new_entry(name->value.string, index, ids->value.nat32 >> 16, static_cast<KtNat16>(kind));
  if (!entry) return kSnNoMemory;
  entry->flags = static_cast<KtNat16>(kinds->value.nat32 & 0xFFFFu);
  entry->first_child = static_cast<KtNat16>(links->value.nat32 >> 16);
  entry->next_sibling = static_cast<KtNat16>(links->value.nat32 & 0xFFFFu);
  if (kind == kShadeShader) {
    entry->product = static_cast<KtNat8>(word_of(more[0]));
  } else if (kind == kShadeClass) {
    const KtNat32 code = more[0]->value.nat32;
    // The same rule as in the text form: code 3 becomes 0x50003, and a code of 32 or more is kept.
    entry->word = code < 32 ? (code | 0x50000u) : code;
  } else if (kind == kShadeEnumValue) {
    entry->word = more[0]->value.nat32;
  } else if (needed >= 2) {
    entry->second = static_cast<KtNat16>(more[0]->value.nat32 >> 16);
    entry->link_group = static_cast<KtNat16>(more[0]->value.nat32 & 0xFFFFu);
    entry->level = static_cast<KtNat8>(more[1]->value.nat32 >> 16);
    // The cast keeps the low byte after the shift: 0x00010203 gives level 1, style 2 and order 3.
    entry->style = static_cast<KtNat8>(more[1]->value.nat32 >> 8);
    entry->order = static_cast<KtNat8>(more[1]->value.nat32);
    if (needed == 3) entry->value = ki::data_nat32(more[2]->value.nat32);
  }
  // From here the table holds the entry. Nothing can fail between its creation and this line, so
  // no path has to destroy it. The count is left alone, since table_pre_read has already set it.
  t->entries[index] = entry;
  return 0;
}

}  // namespace

KtStatus sn_shade_declare_ksa_interpreters(void) {
  // Makes a repeated call harmless: once the table element is known, nothing is declared again.
  if (KsKSAInterpreterGet(kTagTable)) return 0;
  KcTagIntBase *table = KsKSAInterpreterDeclare(kTagTable, "ShaderTable", kVersion, table_pre_read, table_read,
                                                table_write, nullptr, nullptr, nullptr, nullptr);
  KcTagIntBase *entry = KsKSAInterpreterDeclare(kTagEntry, "ShaderTableEntry", kVersion, nullptr, entry_read,
                                                entry_write, nullptr, nullptr, nullptr, nullptr);
  if (!table || !entry) return kSnNoMemory;
  // Presence is checked by the read functions: which attributes an entry carries
  // depends on its kind.
  const struct {
    KcTagIntBase *element;
    KtNat32 id;
    const char *name;
    KtNat32 type;
  } kAttributes[] = {
      {table, kIdent, "ident", KI_TYPE_STRING},
      {table, kTableVersion, "version", KI_TYPE_NAT32},
      {table, kSize, "size", KI_TYPE_NAT32},
      {table, kCount, "n_entries", KI_TYPE_NAT32},
      {table, kHeads, "shd_classes_enum_typedefs", KI_TYPE_NAT32},
      {entry, kName, "name", KI_TYPE_STRING},
      {entry, kIds, "pid_id", KI_TYPE_NAT32},
      {entry, kKinds, "type_flags", KI_TYPE_NAT32},
      {entry, kLinks, "first_next", KI_TYPE_NAT32},
      {entry, kClassCode, "shd_class", KI_TYPE_NAT32},
      {entry, kValue, "enum_val", KI_TYPE_NAT32},
      {entry, kProduct, "product", KI_TYPE_NAT8},
      {entry, kNumbers, "link_id_grp_id", KI_TYPE_NAT32},
      {entry, kLevels, "level_style_order", KI_TYPE_NAT32},
  };
  KtStatus st = 0;
  // The type given here is the one the read and write functions use for that id, so a change in
  // this table has to be made there too.
  for (const auto &a : kAttributes) st |= KsKSAInterpreterDeclareAttributeEx(a.element, a.id, a.name, a.type, 0, nullptr);
  st |= KsKSAInterpreterAssignChild(kTagTable, kTagEntry);
  st |= KsKSAMapTAG2LOB(kTagTable, kTableObject);
  return st;
}

KtStatus sn_shade_ksa_write(KcWriter *writer) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t || !writer) return kSnBad;
  // sn_shade_declare_ksa_interpreters has to run first; without it the tag has no writer and the
  // call returns kMissing.
  if (!KsKSAInterpreterGet(kTagTable)) return kMissing;
  // Goes through the interpreter, which leads to table_write and from there to entry_write for
  // each filled slot.
  return KsKSAInterpreterWrite(kTagTable, writer, 0, 0, t);
}
