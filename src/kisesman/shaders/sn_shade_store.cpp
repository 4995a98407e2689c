// The shader table's binary form: one object of type 0x170003 in an object stream
// ("shaders.lob"), read at start-up and checked before it is used; the table file
// of the custom-shaders control and the version check.

#include <cstring>
#include <string>

#include "kiobject.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_compile.h"

namespace {

constexpr KtNat32 kTableObject = 0x170003u, kTableObjectVersion = 3;
constexpr KtNat32 kShaderUiVersion = 0x9B0002u;

// An entry's third item packs its kind in the upper 16 bits and its flags in the lower 16.
KtNat32 kind_of_word(KtNat32 w) { return w >> 16; }

// Decides how many words follow an entry's fixed items. encode and decode_entry both rely on it,
// so a change here alters the stored layout and existing tables would be read out of step.
bool is_argument(KtNat32 kind) { return (kind & kShadeArgBit) && kind != 0x281 && kind != 0x285; }
bool is_enum_argument(KtNat32 kind) { return kind == kShadeArgEnum || kind == kShadeArgBitfield; }

KtStatus put_word(KtObjectStream *s, KtNat32 w) {
  return KsDataObjectWrite(KiDataObjectGet(kTableObject), KI_DATA_OBJECT_NAT32, &w, s);
}
KtStatus put_text(KtObjectStream *s, const char *text) {
  return KsDataObjectWrite(KiDataObjectGet(kTableObject), KI_DATA_OBJECT_STRING, const_cast<char *>(text), s);
}
KtStatus get_word(KtObjectStream *s, KtNat32 *w) {
  return KsDataObjectRead(KiDataObjectGet(kTableObject), KI_DATA_OBJECT_NAT32, w, s);
}
// The text is set to null first, so that callers can pass it to KiDeallocate even after a failed
// read. The caller owns the text.
KtStatus get_text(KtObjectStream *s, char **text) {
  *text = nullptr;
  return KsDataObjectRead(KiDataObjectGet(kTableObject), KI_DATA_OBJECT_STRING, text, s);
}

// Writes the header, then one variable-length record per entry. There are no lengths or
// separators, so decode must read the same items in the same order.
KtStatus encode(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto *t = static_cast<KtSnShadeTable *>(value);
  if (!t) return kSnBad;
  KtStatus st = put_text(s, t->ident ? t->ident : "unknown");
  st |= put_word(s, t->version);
  // Count in the upper half and size in the lower: 3 entries in a table of size 10 give
  // 0x0003000A.
  st |= put_word(s, (t->count & 0xFFFFu) << 16 | (t->size & 0xFFFFu));
  // A table of size 0 ends here, without the word of list heads; decode leaves that word out on
  // the same condition.
  if (KI_FAILED(st) || t->size == 0) return st;
  st |= put_word(s, static_cast<KtNat32>(t->first_class) << 16 | t->first_enum);
  // Empty slots are not written. Each record carries its own index, so entries 1 and 4 of a table
  // of size 5 become two records and return to the same slots. The count in the header has to
  // match the number of records.
  for (KtNat32 i = 0; i < t->size && !KI_FAILED(st); ++i) {
    const KtSnShadeEntry *e = t->entries[i];
    if (!e) continue;
    st |= put_text(s, e->name);
    st |= put_word(s, static_cast<KtNat32>(e->parent) << 16 | e->index);
    st |= put_word(s, static_cast<KtNat32>(e->kind) << 16 | e->flags);
    st |= put_word(s, static_cast<KtNat32>(e->first_child) << 16 | e->next_sibling);
    if (e->kind == kShadeShader) {
      st |= put_word(s, e->product);
    } else if (e->kind == kShadeClass || e->kind == kShadeEnumValue) {
      st |= put_word(s, e->word);
    } else if (is_argument(e->kind)) {
      st |= put_word(s, static_cast<KtNat32>(e->second) << 16 | e->link_group);
      // Level 2, style 1 and order 5 are packed as 0x00020105.
      st |= put_word(s, static_cast<KtNat32>(e->level) << 16 | static_cast<KtNat32>(e->style) << 8 | e->order);
      // For these arguments the value holds the index of their enum type's entry, as add_parameter
      // sets it, so it has to be stored with the other links.
      if (is_enum_argument(e->kind)) st |= put_word(s, e->value.value.nat32);
    }
  }
  return st;
}

// Reads one entry's items; a stored record in *out, or none for kind 0.
KtStatus decode_entry(KtSnShadeTable *t, KtObjectStream *s, KtSnShadeEntry **out) {
  *out = nullptr;
  char *name = nullptr;
  KtNat32 ids = 0, kinds = 0, links = 0;
  KtStatus st = get_text(s, &name);
  // Once a read has failed, no further one is tried, and the zeroed words keep the code below from
  // using undefined values.
  if (!KI_FAILED(st)) st |= get_word(s, &ids);
  if (!KI_FAILED(st)) st |= get_word(s, &kinds);
  if (!KI_FAILED(st)) st |= get_word(s, &links);
  const KtNat32 kind = kind_of_word(kinds);
  KtNat32 words[3] = {};
  KtNat32 more = 0;
  // Shaders, classes and enum values have one more word, enum and bit-field arguments three, other
  // arguments two, and the remaining kinds none.
  if (kind == kShadeShader || kind == kShadeClass || kind == kShadeEnumValue)
    more = 1;
  else if (kind != 0 && kind != kShadeEnumType && kind != kShadeStringValue && is_argument(kind))
    more = is_enum_argument(kind) ? 3 : 2;
  for (KtNat32 i = 0; i < more && !KI_FAILED(st); ++i) st |= get_word(s, &words[i]);
  // Kind 0 is no error: its four items have been consumed, the status is 0 and *out stays null, so
  // decode moves on to the next record.
  if (KI_FAILED(st) || kind == 0) {
    KiDeallocate(name);
    return st;
  }
  const KtNat32 index = ids & 0xFFFFu;
  // Indices come from the stream and are used as array positions. With size 10 only 1 to 9 are
  // accepted; 0 means "no entry" in the links, and a slot already filled means a duplicate index.
  if (index == 0 || index >= t->size || t->entries[index] || !name) {
    KiDeallocate(name);
    return kSnBad;
  }
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, ids >> 16, static_cast<KtNat16>(kind));
  KiDeallocate(name);
  if (!e) return kSnNoMemory;
  e->flags = static_cast<KtNat16>(kinds & 0xFFFFu);
  e->first_child = static_cast<KtNat16>(links >> 16);
  e->next_sibling = static_cast<KtNat16>(links & 0xFFFFu);
  if (kind == kShadeShader) {
    e->product = static_cast<KtNat8>(words[0] & 0xFFu);
    e->word = 100;
  } else if (kind == kShadeClass) {
    // Class codes below 32 are stored in short form and get their upper part back here: 3 becomes
    // 0x50003, while 32 and above are kept as read.
    e->word = words[0] < 32 ? (words[0] | 0x50000u) : words[0];
  } else if (kind == kShadeEnumValue) {
    e->word = words[0];
  } else if (more >= 2) {
    e->second = static_cast<KtNat16>(words[0] >> 16);
    e->link_group = static_cast<KtNat16>(words[0] & 0xFFFFu);
    // The casts to 8 bits cut off the higher fields: 0x00020105 shifted by 8 is 0x0201, of which
    // style keeps 1.
    e->level = static_cast<KtNat8>(words[1] >> 16);
    e->style = static_cast<KtNat8>(words[1] >> 8);
    e->order = static_cast<KtNat8>(words[1]);
    if (more == 3) {
      e->value.type = KI_TYPE_NAT32;
      e->value.value.nat32 = words[2];
    }
  }
  *out = e;
  return 0;
}

// Fills the table in place. A failure after the reset can leave some entries behind;
// sn_shade_read_stream clears them.
KtStatus decode(KtNat32, KtNat32, void *value, KtNat32 version, KtObjectStream *s) {
  auto *t = static_cast<KtSnShadeTable *>(value);
  if (!t) return kSnBad;
  char *ident = nullptr;
  KtNat32 table_version = 0, counts = 0, heads = 0;
  KtStatus st = 0;
  // Objects before version 2 have neither identification nor table version. They get "unknown" and
  // 0, and sn_shade_check_version later replaces the 0.
  if (version >= 2) {
    st = get_text(s, &ident);
    if (!KI_FAILED(st)) st |= get_word(s, &table_version);
  }
  if (!KI_FAILED(st)) st |= get_word(s, &counts);
  const KtNat32 count = counts >> 16, size = counts & 0xFFFFu;
  if (!KI_FAILED(st) && size) st |= get_word(s, &heads);
  if (!KI_FAILED(st) && count > size) st = kSnBad;
  // Has to precede the entries, because decode_entry checks each index against t->size and the
  // slots. Impossible counts are refused before this step.
  if (!KI_FAILED(st)) st = sn_shade_reset(t, size);
  if (KI_FAILED(st)) {
    KiDeallocate(ident);
    return st;
  }
  t->ident = KsStringNew(ident ? ident : "unknown");
  KiDeallocate(ident);
  if (!t->ident) return kSnNoMemory;
  t->version = version >= 2 ? table_version : 0;
  if (size == 0) return 0;
  t->first_class = static_cast<KtNat16>(heads >> 16);
  t->first_enum = static_cast<KtNat16>(heads & 0xFFFFu);
  for (KtNat32 i = 0; i < count; ++i) {
    KtSnShadeEntry *e = nullptr;
    st = decode_entry(t, s, &e);
    if (KI_FAILED(st)) return st;
    if (!e) continue;
    t->entries[e->index] = e;
    ++t->count;
  }
  // Links are plain indices and may name an entry that is read later, so they can be checked only
  // when all records are in.
  return sn_shade_check_links(t);
}

// Hands the stream reader the one shader table instead of new memory, and only while it is empty,
// so a read cannot mix its entries with existing ones.
void *allocate(KtNat32) {
  KtSnShadeTable *t = sn_shade_table();
  return t && t->count == 0 ? t : nullptr;
}

// The object is the shader table itself, which outlives the read, so nothing is freed.
KtStatus deallocate(void *) { return 0; }

}  // namespace

// May be called repeatedly; an existing declaration is kept. Success does not prove that the type
// exists, since a system without an object manager also gives 0. That is why the callers ask
// KiDataObjectGet again.
KtStatus sn_shade_declare_objects(void) {
  if (KiDataObjectGet(kTableObject)) return 0;
  if (!KiObjectManagerGet()) return 0;  // no object streams in this system: nothing to declare
  KtStatus st = KiDataObjectCreate(kTableObject, kTableObjectVersion, 0, nullptr, nullptr, nullptr, nullptr, 0);
  st |= KiDataObjectSetEncoder(kTableObject, encode);
  st |= KiDataObjectSetDecoder(kTableObject, decode);
  st |= KiDataObjectSetAllocator(kTableObject, allocate);
  st |= KiDataObjectSetDeallocator(kTableObject, deallocate);
  return KI_FAILED(st) ? kSnNoMemory : 0;
}

KtStatus sn_shade_write_stream(void *stream) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t || !stream) return kSnBad;
  KtStatus st = sn_shade_declare_objects();
  if (KI_FAILED(st) || !KiDataObjectGet(kTableObject)) return kSnBad;
  return KiDataObjectWrite(kTableObject, t, static_cast<KtObjectStream *>(stream));
}

// Reads a table into the (emptied) table; a refused or failed read leaves it empty
// and is reported.
KtStatus sn_shade_read_stream(void *stream, const char *name) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t || !stream) return kSnBad;
  KtStatus st = sn_shade_declare_objects();
  if (KI_FAILED(st) || !KiDataObjectGet(kTableObject)) return kSnBad;
  // The allocator gives out the table only when its count is 0, so the old entries must go before
  // the read.
  sn_shade_reset(t, 0);
  st = KiDataObjectRead(kTableObject, t, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(st)) {
    sn_shade_reset(t, 0);
    sn_shade_issue_diag(3, "Load of \"%s\" failed\n", name ? name : "");
    return st;
  }
  return 0;
}

/* ---- the table file and loading ---------------------------------------------------------------------------- */

KtStatus ks_sn_shade_set_shader_file(const char *path) {
  // A null or empty path drops the custom file, after which loading uses the default names again.
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  KiDeallocate(t->table_file);
  t->table_file = nullptr;
  if (path && !ks_sn_string_functions()->is_null(path)) {
    t->table_file = ks_sn_string_new(path);
    if (!t->table_file) return kSnNoMemory;
  }
  return 0;
}

// Returns a new string on each call, not the table's own, or null when no custom file is set.
const char *ks_sn_shade_get_shader_file(void) {
  KtSnShadeTable *t = sn_shade_table();
  return t && t->table_file ? ks_sn_string_new(t->table_file) : nullptr;
}

// Version 0 stands for the table's own version, and 1 leaves the database's setting alone. A
// missing table counts as success.
KtStatus ks_sn_shade_set_version(KtNat32 version) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t || version == 1) return 0;
  _data value = ki::data_none();
  value.type = KI_TYPE_ENUM;
  value.value.enumeration = version ? version : t->version;
  KiControlSet(kShaderUiVersion, &value);  // the shader database, when it is there
  return 0;
}

KtStatus sn_shade_check_version(KtSnShadeTable *t) {
  if (!t) return kSnBad;
  // Must come first, as both the comparison and the version passed to the database below use the
  // result.
  if (t->version == 0) t->version = kShadeOwnVersion;
  KtStatus st = 0;
  // Either of these two bits makes the status kSnUnread without a message. Otherwise only the part
  // above the low 12 bits counts, so 0x12300 compares as 0x12; an equal or older release passes.
  if (t->version & 0xC00u)
    st = kSnUnread;
  else if ((t->version >> 12) > (kShadeOwnVersion >> 12))
    st = sn_shade_issue_diag(3, "Incorrect shader data for this version\n");
  ks_sn_shade_set_version(0);
  const char *version_text = KiVersionString(t->version);
  sn::notify(nullptr, KI_NOTIFY_DEBUG, 51, nullptr, t->ident ? t->ident : "unknown", version_text ? version_text : "",
             t->count);
  return st;
}

// Tries a custom file as text if compiling is asked for, else the binary table, else, when
// compiling without a custom file, the default text table. A custom file that cannot be opened
// never falls back to the defaults.
KtStatus ks_sn_shade_load_tables(KtBoolean compile) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  if (t->table_file && compile) {
    const std::string source = t->table_file;
    return sn_shade_load_ascii_shader_tables(t, source.c_str());
  }
  const char *name = t->table_file ? t->table_file : "shaders.lob";
  FILE *file = nullptr;
  const char *path = nullptr;
  KtStatus st = ks_sn_file_open(name, 0x10005u, nullptr, &file, &path);
  if ((KI_FAILED(st) || !file) && compile && !t->table_file) {
    // The text form, found through the session's file services as the binary one.
    st = ks_sn_file_open("shaders.dat", 0x10005u, nullptr, &file, &path);
    if (KI_FAILED(st) || !file) return sn_shade_load_ascii_shader_tables(t, "shaders.dat");
    // The full path is copied before the file is closed, because the text loader opens the table
    // by name itself.
    const std::string source = path ? path : "shaders.dat";
    ks_sn_file_close(nullptr, file);
    return sn_shade_load_ascii_shader_tables(t, source.c_str());
  }
  // No file without an error code still has to count as a failure.
  if (KI_FAILED(st) || !file) return KI_FAILED(st) ? st : kSnBad;
  char shown[kSnPathSize];
  sn_str_copy(shown, sizeof shown, path);
  sn_shade_issue_diag(1, "Loading: \"%s\"\n", shown);
  KtObjectStream *stream = KiStreamFileAttach(file, KI_STREAM_READ);
  if (!stream) {
    // Without a stream nothing else would close the file.
    ks_sn_file_close(nullptr, file);
    return kSnBad;
  }
  st = sn_shade_read_stream(stream, shown);
  KiStreamClose(stream, 0);  // closes the file it was attached to
  if (KI_FAILED(st)) return st;
  // A table of another release is reported by the check and used all the same.
  sn_shade_check_version(t);
  // Ordering and updating work on the entries just read, so they follow a successful read and come
  // before any query.
  sn_shade_order_shaders(false);
  sn_shade_update_stale_shaders();
  return 0;
}
