// The shader table: entries by string index, the class and enum-type lists, walks
// over children, path lookups, display names and help texts, the shader order
// within a class and the index enquiry.
//
// Every lookup is a direct index into the entry array and every list is chained by
// index; walks are bounded by the entry count, so a damaged table cannot loop.

#include "ki_param.h"
#include "shaders/sn_shade.h"
#include "sn_module.h"

#include <cstring>
#include <iterator>
#include <new>

#include "ki_numeric.h"

namespace {

// The free lists of the four record forms, in the order of the table's array.
constexpr KtNat32 kEntryListIds[] = {0x170051u, 0x170054u, 0x170052u, 0x170053u};
// The value of each form is its position in the table's entry_records, so these enumerators and
// kEntryListIds must keep the same order: kFormEnum is 0 and takes the list created with 0x170051.
enum RecordForm : KtNat32 { kFormEnum, kFormClass, kFormShader, kFormArgument };
// ks_sn_shader_index_get_class reads an index below this limit as a class entry and any other as a
// shader: 19 is looked up as a class, 20 as a shader.
constexpr KtNat32 kClassLimit = 20;

// Gives null until the module exists and its table is marked initialised. The entry points below
// test this result, so a call made too early fails instead of reading a half-built table.
KtSnShadeTable *table() {
  KtSnModule *m = ks_sn_module();
  return m && m->shade && m->shade->initialised ? m->shade : nullptr;
}

// Chooses the free list for a kind. Allocation and release both go through here, so the kind of a
// live entry must not change to one of another form, or its record would go back to the wrong
// list. Class and shader are tested before the argument bit, and enum values are kept out of that
// test by name.
RecordForm form_of(KtNat16 kind) {
  if (kind == kShadeClass) return kFormClass;
  if (kind == kShadeShader) return kFormShader;
  if ((kind & kShadeArgBit) && kind != kShadeEnumValue) return kFormArgument;
  return kFormEnum;  // enum types, enum values and string values
}

// The text goes in as the argument of "%s", so a percent sign inside it is printed as it stands
// and not read as a format.
void default_output(const char *text) { ks_sn_session_output_message(nullptr, "%s", text); }

// A filter works in one of three ways. Zero passes every entry, a filter with any of its low eight
// bits set must equal the kind exactly, and any other filter is a mask of which one shared bit is
// enough. For example 0x0101 passes only kind 0x0101, while 0x0100 passes both 0x0101 and 0x0102.
bool passes(const KtSnShadeEntry *e, KtNat32 filter) {
  if (filter == 0) return true;
  if (filter & 0xFFu) return e->kind == filter;
  return (e->kind & filter) != 0;
}

// Index 0 means "no entry" throughout the table, so it ends lists and marks an entry without a
// parent. An index past the end and an unused slot also give null.
KtSnShadeEntry *at(const KtSnShadeTable *t, KtNat32 index) {
  return index && index < t->size ? t->entries[index] : nullptr;
}

// Takes the pointer by reference so that the owner's field is cleared along with the memory and
// cannot be released twice.
void free_text(char *&text) {
  KiDeallocate(text);
  text = nullptr;
}

char *copy(const char *text) { return text ? KsStringNew(text) : nullptr; }

// The name capitalised, in the session's string form.
char *capitalised(const char *name) {
  if (!name) return nullptr;
  const size_t n = std::strlen(name);
  char *plain = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n + 1)));
  if (!plain) return nullptr;
  KsStringCapitalise(name, plain);
  // The capitalised text is plain ASCII and is converted only if the session uses another string
  // type. The working buffer must outlive this call, which reads it, and is released afterwards.
  char *out = ks_sn_string_new(ks_sn_string_type() == KI_GSTRING_ASCII
                                   ? plain
                                   : KsGStringConvert(plain, KI_GSTRING_ASCII, ks_sn_string_type()));
  KiDeallocate(plain);
  return out;
}

// The argument list holds 16-bit entry indices and not pointers, in line with the links between
// entries.
void enquiry_init(KtSnShadeEnquiry &e) {
  e.class_code = e.flags = 0;
  ks_sn_variable_array_init(&e.arguments, sizeof(KtNat16), 32);
}

void enquiry_free(KtSnShadeEnquiry &e) { ks_sn_variable_array_resize(&e.arguments, 0, nullptr); }

}  // namespace

char *sn_shade_capitalise(const char *name) { return capitalised(name); }

KtSnShadeTable *sn_shade_table(void) { return table(); }

/* ---- the unit ---------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_shade_initialise(void) {
  KtSnModule *m = ks_sn_module();
  // A second initialisation is refused while a table exists, since replacing the pointer would
  // lose the first table and its entries.
  if (!m || m->shade) return kSnBad;
  auto *record = static_cast<KtSnShadeTable *>(KiAllocate(sizeof(KtSnShadeTable)));
  if (!record) return kSnNoMemory;
  // The memory comes raw from the allocator, so constructing the record here gives its fields
  // their initial values before any of them is read.
  KtSnShadeTable &t = *new (record) KtSnShadeTable{};
  for (KtNat32 i = 0; i < std::size(kEntryListIds); ++i) {
    t.entry_records[i] = KiFreeListCreate(kEntryListIds[i], sizeof(KtSnShadeEntry));
    // If a list cannot be created, the ones made before it are destroyed in reverse. With a
    // failure at i = 2, the loop destroys list 1 and then list 0; the failed slot itself is not
    // touched.
    if (t.entry_records[i]) continue;
    while (i-- > 0) KiFreeListDestroy(t.entry_records[i]);
    KiDeallocate(record);
    return kSnNoMemory;
  }
  // The record is attached here, but table() still hides it because initialised is not yet set.
  m->shade = record;
  t.next_run_time = kShadeRunTimeFirst;
  t.define_counter = kShadeDefineFirst;
  enquiry_init(t.cache);
  enquiry_init(t.scratch);
  ks_sn_variable_array_init(&t.prototypes, sizeof(KtNat16), 32);
  ks_sn_variable_array_init(&t.sub_indices, sizeof(KtNat16), 32);
  ks_sn_variable_array_init(&t.bit_values, sizeof(KtNat16), 32);
  ks_sn_variable_array_init(&t.sort_buffer, sizeof(KtSnShadeEntry *), 32);
  ks_sn_variable_array_init(&t.capabilities, sizeof(KtNat32), 16);
  t.output = default_output;
  // Room for the two limits of three components, the most a range of a point needs.
  constexpr KtNat32 kRangeBuffer = 24;
  // Two limits of three components are six values, which at four bytes each gives the 24 bytes.
  t.scaled_range = KiAllocate(kRangeBuffer);
  if (!t.scaled_range) {
    for (KtFreeList list : t.entry_records) KiFreeListDestroy(list);
    // Detached before the release, so the module keeps no pointer to freed memory and a later
    // initialisation is not refused.
    m->shade = nullptr;
    KiDeallocate(record);
    return kSnNoMemory;
  }
  t.scaled_range_size = kRangeBuffer;
  // Must come before the declarations: creating and adding entries both go through table(), which
  // gives null until this is set.
  t.initialised = 1;
  const KtStatus declared = sn_shade_declare_objects();
  // By now the table is complete enough for the normal shutdown, which also destroys the entries
  // declared before the failure.
  if (KI_FAILED(declared)) {
    ks_sn_shade_terminate();
    return declared;
  }
  return 0;
}

// The emission-set functions of the physical lights, fetched once they run and
// forgotten when they stop.
KtStatus ks_sn_shade_update(void) {
  KtSnShadeTable *t = table();
  if (!t) return kSnBad;
  constexpr KtNat32 kPhysicalLights = 76, kEmissionSetCopy = 0x4C0011u, kEmissionSetDestroy = 0x4C000Cu;
  // A result of zero is taken to mean that the module is running. The functions are fetched only
  // while emission_copy is null, so repeated updates cost no further lookups, and clearing it
  // makes the next running update fetch both again.
  if (KiModuleIsInitialised(kPhysicalLights, 0) == 0) {
    if (!t->emission_copy) {
      t->emission_copy = KiCallBackGet(kEmissionSetCopy);
      t->emission_destroy = KiCallBackGet(kEmissionSetDestroy);
    }
  } else {
    t->emission_copy = nullptr;
  }
  return 0;
}

KtStatus ks_sn_shade_purge(void) {
  KtSnShadeTable *t = table();
  if (!t) return kSnBad;
  KtStatus st = 0;
  // The results are combined with OR so that every list is purged even if an earlier one fails. A
  // nonzero result therefore says that something failed, but with several failures it need not be
  // the code of any one of them.
  for (KtFreeList list : t->entry_records) st |= KiFreeListPurge(list);
  return st;
}

KtStatus ks_sn_shade_terminate(void) {
  KtSnShadeTable *t = table();
  if (!t) return kSnBad;
  // Entries go first, because destroying one needs both table() and the free list it came from.
  // The lists and the module's pointer must stay in place until this is done.
  destroy_string_table(t);
  enquiry_free(t->cache);
  enquiry_free(t->scratch);
  ks_sn_variable_array_resize(&t->prototypes, 0, nullptr);
  ks_sn_variable_array_resize(&t->sub_indices, 0, nullptr);
  ks_sn_variable_array_resize(&t->bit_values, 0, nullptr);
  ks_sn_variable_array_resize(&t->sort_buffer, 0, nullptr);
  ks_sn_variable_array_resize(&t->capabilities, 0, nullptr);
  free_text(t->table_file);
  KiDeallocate(t->scaled_range);
  for (KtFreeList list : t->entry_records) KiFreeListDestroy(list);
  ks_sn_module()->shade = nullptr;
  KiDeallocate(t);
  return 0;
}

/* ---- entries ----------------------------------------------------------------------------------------------------- */

KtSnShadeEntry *sn_shade_new_entry(const char *name, KtNat32 index, KtNat32 parent, KtNat16 kind) {
  KtSnShadeTable *t = table();
  // Index and parent are stored in 16 bits, so values above 65535 are refused here instead of
  // being cut short by the casts below. A parent of 0 is allowed and means a top-level entry.
  if (!t || !name || index == 0 || index > 0xFFFF || parent > 0xFFFF) return nullptr;
  KtFreeList records = t->entry_records[form_of(kind)];
  auto *e = static_cast<KtSnShadeEntry *>(sn_zalloc(records, sizeof(KtSnShadeEntry)));
  if (!e) return nullptr;
  e->name = copy(name);
  // The record goes straight back to its list, since it holds no texts yet and has no kind from
  // which sn_shade_destroy_entry could choose the list.
  if (!e->name) {
    KiFreeListDeallocate(records, e);
    return nullptr;
  }
  e->index = static_cast<KtNat16>(index);
  e->parent = static_cast<KtNat16>(parent);
  e->kind = kind;
  e->value = ki::data_none();
  // The stale mark defers work. Shaders and classes are brought up to date when first asked about,
  // and an enum type is put in order by sn_shade_order_enums.
  if (kind == kShadeClass || kind == kShadeShader || kind == kShadeEnumType) e->flags = kShadeStale;
  // 100 is also the interface kind that ks_sn_shade_get_prototypes takes as "any".
  if (kind == kShadeShader) e->word = 100;
  return e;
}

// Releases the texts and the record but leaves the table's slot and links alone. The caller must
// clear or refill the slot if the entry was already in the table.
void sn_shade_destroy_entry(KtSnShadeEntry *e) {
  KtSnShadeTable *t = table();
  if (!t || !e) return;
  free_text(e->name);
  free_text(e->display_name);
  free_text(e->help_text);
  KiFreeListDeallocate(t->entry_records[form_of(e->kind)], e);
}

void destroy_string_table(KtSnShadeTable *t) {
  if (!t) return;
  for (KtNat32 i = 0; t->entries && i < t->size; ++i)
    if (t->entries[i]) sn_shade_destroy_entry(t->entries[i]);
  KiDeallocate(t->entries);
  t->entries = nullptr;
  free_text(t->ident);
  t->version = t->count = t->size = 0;
  t->first_class = t->first_enum = 0;
  // Without this, ks_sn_shader_index_enquire could answer from the cache for a shader that has
  // just been destroyed.
  t->cached_index = 0;
}

// Empties the table before allocating, so the old entries are gone even when the allocation fails.
// In that case size stays 0 and lookups find nothing. A size of 0 just empties the table and
// counts as success.
KtStatus sn_shade_reset(KtSnShadeTable *t, KtNat32 size) {
  destroy_string_table(t);
  if (size == 0) return 0;
  t->entries = static_cast<KtSnShadeEntry **>(KiAllocate(size * static_cast<KtNat32>(sizeof(KtSnShadeEntry *))));
  if (!t->entries) return kSnNoMemory;
  std::memset(t->entries, 0, size * sizeof(KtSnShadeEntry *));
  t->size = size;
  return 0;
}

// Makes an entry with the next run-time index but does not put it in the table; that takes
// sn_shade_add_entry_to_table. The counter moves on only after success, so a failed attempt uses
// up no index.
KtSnShadeEntry *sn_shade_create_table_entry(KtNat32 parent, KtNat16 kind, const char *name) {
  KtSnShadeTable *t = table();
  if (!t) return nullptr;
  KtSnShadeEntry *e = sn_shade_new_entry(name, t->next_run_time, parent, kind);
  if (!e) {
    sn_shade_issue_diag(3, "DYNAMIC ARG-TYPE/ALLOC");
    return nullptr;
  }
  ++t->next_run_time;
  return e;
}

// Takes ownership of the entry in every case past the null checks. It may already be destroyed
// when an error comes back, so the caller must not use or release it then. The parent must be in
// the table before its children.
KtStatus sn_shade_add_entry_to_table(KtSnShadeEntry *e, bool replace) {
  KtSnShadeTable *t = table();
  if (!t || !e) return kSnBad;
  // The slot array grows in fixed steps until the index fits. An index equal to the size needs a
  // step too, since the last valid slot is size - 1.
  while (e->index >= t->size) {
    const KtNat32 grown = t->size + kShadeGrowth;
    auto *entries = static_cast<KtSnShadeEntry **>(
        KiReallocate(t->entries, grown * static_cast<KtNat32>(sizeof(KtSnShadeEntry *))));
    if (!entries) {
      sn_shade_destroy_entry(e);  // the entry is the table's either way
      sn_shade_issue_diag(3, "Table realloc failed");
      return kSnNoMemory;
    }
    // Only the added slots are cleared; the lookups rely on an unused slot being null.
    std::memset(entries + t->size, 0, kShadeGrowth * sizeof(KtSnShadeEntry *));
    t->entries = entries;
    t->size = grown;
  }
  KtSnShadeEntry *&slot = t->entries[e->index];
  if (slot) {
    if (!replace) {
      sn_shade_destroy_entry(e);
      return sn_shade_entry_diag(3, slot->index, "Duplicate table entry");
    }
    if (slot->parent != e->parent) {
      // The index is saved first because the diagnostic needs it after the entry has been
      // destroyed.
      const KtNat32 index = e->index;
      sn_shade_destroy_entry(e);  // the entry is the table's either way
      return sn_shade_entry_diag(3, index, "Raplace table entry - parent mismatch");
    }
    // Neighbours, parent and children refer to the entry by index, which stays the same, so
    // copying these two links is enough to put the new entry in the old one's place on its list.
    e->first_child = slot->first_child;
    e->next_sibling = slot->next_sibling;
    sn_shade_destroy_entry(slot);
    slot = e;
    // Severity 2 makes the diagnostic return 0, so a replacement is reported but counts as
    // success.
    return sn_shade_entry_diag(2, e->index, "Table entry has been replaced");
  }
  slot = e;
  ++t->count;
  // The new entry may be an argument of the shader held in the enquiry cache, so the cached answer
  // is dropped.
  t->cached_index = 0;
  if (e->parent) {
    KtSnShadeEntry *p = at(t, e->parent);
    if (!p) return sn_shade_entry_diag(3, e->index, "ADD-TO-PARENT");
    // Entries are put at the head of the list, which is cheap but leaves it in reverse: adding A,
    // B and C gives C, B, A. The ordering functions further down turn such lists round.
    e->next_sibling = p->first_child;
    p->first_child = e->index;
  } else if (e->kind == kShadeClass) {
    e->next_sibling = t->first_class;
    t->first_class = e->index;
  } else if (e->kind == kShadeEnumType) {
    e->next_sibling = t->first_enum;
    t->first_enum = e->index;
  } else {
    sn_shade_entry_diag(3, e->index, "ADD-ENTRY-TO-CLASSES");
    return sn_shade_entry_diag(3, e->index, "ADD-TO-PARENT");
  }
  return 0;
}

/* ---- lookups and walks ------------------------------------------------------------------------------------------- */

KtSnShadeEntry *sn_shade_table_lookup(KtNat32 index, KtNat32 filter) {
  KtSnShadeTable *t = table();
  KtSnShadeEntry *e = t ? at(t, index) : nullptr;
  return e && passes(e, filter) ? e : nullptr;
}

namespace {

// From `index` along the next-sibling links: the first entry that passes and is not
// disabled; at most as many steps as the table has entries.
KtSnShadeEntry *walk_from(const KtSnShadeTable *t, KtNat32 index, KtNat32 filter) {
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *e = at(t, index);
    if (!e) return nullptr;
    if (!(e->flags & kShadeDisabled) && passes(e, filter)) return e;
    index = e->next_sibling;
  }
  return nullptr;
}

}  // namespace

KtSnShadeEntry *sn_shade_first_entry(const KtSnShadeEntry *entry, KtNat32 filter) {
  KtSnShadeTable *t = table();
  return t && entry ? walk_from(t, entry->first_child, filter) : nullptr;
}

KtSnShadeEntry *sn_shade_next_entry(const KtSnShadeEntry *entry, KtNat32 filter) {
  KtSnShadeTable *t = table();
  return t && entry ? walk_from(t, entry->next_sibling, filter) : nullptr;
}

// Compares the class code held in word, not the index. Disabled classes are found as well, since
// this walk does not go through walk_from.
KtSnShadeEntry *sn_shade_find_class(KtNat32 class_code) {
  KtSnShadeTable *t = table();
  if (!t) return nullptr;
  KtNat32 index = t->first_class;
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *e = at(t, index);
    if (!e) return nullptr;
    if (e->kind == kShadeClass && e->word == class_code) return e;
    index = e->next_sibling;
  }
  return nullptr;
}

const char *ks_sn_shade_get_name(KtNat32 index) {
  const KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
  return e ? e->name : nullptr;
}

namespace {

KtStatus load_display_name(KtSnShadeTable *t, KtSnShadeEntry *e) {
  if (e->display_name) return 0;
  // Only entries below the run-time range have message texts. The display name is found at index +
  // 4096, so entry 5 reads message 4101; run-time entries go straight to the capitalised name.
  if (e->index < kShadeRunTimeFirst) {
    char text[kSnTextSize];
    if (sn_utils_message_text(e->index + 4096u, text, sizeof text)) {
      e->display_name = ks_sn_string_new(text);
      return e->display_name ? 0 : kSnNoMemory;
    }
    // A missing text is reported except for indices 3000 to 4000, both included, which fall back
    // to the capitalised name silently.
    if (e->index < 3000 || e->index > 4000) {
      char line[96];
      std::snprintf(line, sizeof line, "Cannot load locale name for ID=%u\n", static_cast<unsigned>(e->index));
      t->output(line);
    }
  }
  e->display_name = capitalised(e->name);
  return e->display_name ? 0 : kSnNoMemory;
}

}  // namespace

KtStatus sn_shade_load_display_name(KtSnShadeEntry *entry) {
  KtSnShadeTable *t = table();
  return t && entry ? load_display_name(t, entry) : kSnBad;
}

// The name is loaded on first use and kept in the entry, which owns it; the pointer is good only
// as long as the entry lives.
const char *ks_sn_shade_get_string(KtNat32 index) {
  KtSnShadeTable *t = table();
  KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
  if (!e || KI_FAILED(load_display_name(t, e))) return nullptr;
  return e->display_name;
}

const char *ks_sn_shade_get_help_string(KtNat32 index) {
  KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
  if (!e) return nullptr;
  // Help texts lie at index + 12288, so entry 5 reads message 12293. The mark set below holds even
  // when no text was found, so the message lookup is tried once per entry and null is a normal
  // answer.
  if (!e->help_loaded && e->index < kShadeRunTimeFirst) {
    char text[kSnTextSize];
    if (sn_utils_message_text(e->index + 12288u, text, sizeof text))
      e->help_text = ks_sn_string_new(text);
  }
  e->help_loaded = true;
  return e->help_text;
}

// Follows a path of names from the top level down, first among the classes and then among the enum
// types. Each name is searched among the children of the entry matched before it, and the first
// match is taken without trying later entries of the same name.
KtNat32 ks_sn_shade_get_index(KtNat32 count, const char *const *names) {
  KtSnShadeTable *t = table();
  if (!t || count == 0 || !names || !names[0] || !names[0][0]) return 0;
  for (KtNat32 start : {static_cast<KtNat32>(t->first_class), static_cast<KtNat32>(t->first_enum)}) {
    KtNat32 found = 0;
    KtSnShadeEntry *e = walk_from(t, start, 0);
    for (KtNat32 i = 0; i < count; ++i) {
      const char *name = names[i];
      // A null or empty name ends the path early, and the entry matched so far is the answer.
      if (!name || !name[0]) break;
      while (e && std::strcmp(e->name, name) != 0) e = sn_shade_next_entry(e, 0);
      if (!e) {
        // Drops the partial match, so a path that fails halfway under the classes is tried again
        // from the enum types.
        found = 0;
        break;
      }
      found = e->index;
      e = sn_shade_first_entry(e, 0);
    }
    if (found) return found;
  }
  return 0;
}

KtNat32 ks_sn_string_index_get_sub_index(KtNat32 index, const char *name) {
  KtSnShadeTable *t = table();
  KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
  if (!t || !e || !name) return 0;
  // A value is looked up among its siblings: the search moves up to the enum type that owns it.
  if (e->kind == kShadeEnumValue || e->kind == kShadeStringValue) {
    e = sn_shade_table_lookup(e->parent, kShadeEnumType);
  } else if (e->kind == kShadeArgEnum || e->kind == kShadeArgBitfield) {
    // The argument's own value is the index of either an enum type or one of its values. An entry
    // with a parent is taken as a value, and the search goes up to its type.
    KtSnShadeEntry *type = sn_shade_table_lookup(e->value.value.nat32, 0);
    if (type && type->parent) type = sn_shade_table_lookup(type->parent, kShadeEnumType);
    e = type && type->kind == kShadeEnumType ? type : nullptr;
  } else if (e->kind != kShadeClass && e->kind != kShadeShader && e->kind != kShadeEnumType) {
    return 0;
  }
  for (KtSnShadeEntry *c = sn_shade_first_entry(e, 0); c; c = sn_shade_next_entry(c, 0))
    if (std::strcmp(c->name, name) == 0) return c->index;
  return 0;
}

// The list lives in a buffer owned by the table and is overwritten by the next call, so a caller
// that needs it longer must copy it.
KtStatus ks_sn_string_index_get_sub_indices(KtNat32 index, KtNat32 *count, const KtNat16 **list, KtNat32 mask) {
  KtSnShadeTable *t = table();
  KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
  if (!t || !e) return kSnBad;
  const KtSnShadeEntry *argument = nullptr;
  if (e->kind == kShadeEnumValue || e->kind == kShadeStringValue) {
    e = sn_shade_table_lookup(e->parent, kShadeEnumType);
  } else if (e->kind == kShadeArgEnum || e->kind == kShadeArgBitfield) {
    // The values of the enum type the table value names (or of the value's type).
    argument = e;
    e = sn_shade_table_lookup(e->value.value.nat32, 0);
    if (e && e->parent) e = sn_shade_table_lookup(e->parent, kShadeEnumType);
  } else if ((e->kind & kShadeArgBit) && e->kind != kShadeClass && e->kind != kShadeEnumValue) {
    if (count) *count = 0;
    return sn_shade_argument_candidates(e, count, list);
  }
  if (!e || (e->kind != kShadeClass && e->kind != kShadeShader && e->kind != kShadeEnumType)) return kSnBad;
  // An argument lists the numeric values its prototype's constraint allows: an enum
  // its values, a bit field those sharing a bit with its one mask (or 0).
  const bool bits = argument && argument->kind == kShadeArgBitfield;
  const KtNat32 *allowed = nullptr;
  KtNat32 allowed_count = 0;
  bool filter = argument != nullptr;
  if (argument) {
    const KtSnShadeEntry *first = sn_shade_first_entry(e, 0);
    // String values carry no number to test, so an enum argument whose type begins with one is
    // listed without the constraint.
    filter = bits || !first || first->kind == kShadeEnumValue;
    const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(argument->parent), argument->name);
    _data values = ki::data_none();
    if (def && KiParameterEnquire(def, bits ? KI_PARAM_QUERY_BITFIELD_VALUES : KI_PARAM_QUERY_ENUM_VALUES, &values) == 0 &&
        (!bits || values.value.array.count == 1)) {
      allowed = static_cast<const KtNat32 *>(values.value.array.elements);
      allowed_count = allowed ? values.value.array.count : 0;
    }
  }
  // For a bit field with mask 6, values 0, 2, 4 and 3 are listed and 1 and 8 are not. If the
  // constraint could not be read, the allowed count is 0 and no numeric value passes.
  auto listed = [&](const KtSnShadeEntry *c) {
    if (!filter || c->kind != kShadeEnumValue) return true;
    if (bits) return allowed_count == 1 && (c->word == 0 || (c->word & allowed[0]) != 0);
    for (KtNat32 i = 0; i < allowed_count; ++i)
      if (allowed[i] == c->word) return true;
    return false;
  };
  ks_sn_variable_array_resize(&t->sub_indices, 0, nullptr);
  for (KtSnShadeEntry *c = sn_shade_first_entry(e, 0); c; c = sn_shade_next_entry(c, 0)) {
    // An entry with none of these marks is always eligible. A marked one needs a mark in common
    // with the caller's mask: marks 4 pass with mask 5 but not with mask 1.
    const KtNat32 marks = c->flags & 0x37u;
    if ((marks && !(marks & mask)) || !listed(c)) continue;
    if (!ks_sn_variable_array_resize(&t->sub_indices, -1, &c->index)) return kSnNoMemory;
  }
  if (count) *count = t->sub_indices.count;
  if (list) *list = static_cast<const KtNat16 *>(t->sub_indices.data);
  return 0;
}

KtInt32 ks_sn_shade_index_is_child(KtNat32 parent, KtNat32 child) {
  const KtSnShadeEntry *p = sn_shade_table_lookup(parent, 0), *c = sn_shade_table_lookup(child, 0);
  return p && c && c->parent == p->index ? 1 : 0;
}

KtNat32 ks_sn_shader_index_get_class(KtNat32 index) {
  if (index < kClassLimit) {
    const KtSnShadeEntry *c = sn_shade_table_lookup(index, kShadeClass);
    return c ? c->word : 0;
  }
  KtSnShadeEntry *s = sn_shade_table_lookup(index, kShadeShader);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!c) return 0;
  // A shader that cannot be brought up to date is marked disabled, which makes the later list
  // walks pass over it.
  if ((s->flags & kShadeStale) && KI_FAILED(sn_shade_update_shader_entry(s, c->word, nullptr))) {
    s->flags |= kShadeInvalid | kShadeDisabled;
    return 0;
  }
  return c->word;
}

// An unknown class is not an error: the result is 0 with a count of 0, while flags and list are
// left as the caller had them.
KtStatus ks_sn_shade_get_prototypes(KtNat32 class_code, KtNat32 interface_kind, KtNat32 *flags, KtNat32 *count,
                                    const KtNat16 **list) {
  KtSnShadeTable *t = table();
  if (!t) return kSnBad;
  if (count) *count = 0;
  ks_sn_variable_array_resize(&t->prototypes, 0, nullptr);
  KtSnShadeEntry *c = sn_shade_find_class(class_code);
  if (!c) return 0;
  // The update comes before the flags are read and the children walked, so both reflect its
  // outcome.
  if (c->flags & kShadeStale) sn_shade_update_class_entry(c);
  if (flags) *flags = c->flags;
  for (KtSnShadeEntry *s = sn_shade_first_entry(c, kShadeShader); s; s = sn_shade_next_entry(s, kShadeShader)) {
    if (s->flags & kShadeHidden) continue;
    // The interface kind matters for this one class only; 100 accepts all its shaders.
    if (class_code == 0x8C0001u && interface_kind != 100 && s->word != interface_kind) continue;
    if (!ks_sn_variable_array_resize(&t->prototypes, -1, &s->index)) return kSnNoMemory;
  }
  if (count) *count = t->prototypes.count;
  if (list) *list = static_cast<const KtNat16 *>(t->prototypes.data);
  return 0;
}

// Gives a pointer to the table's single cache record, so an enquiry about another shader
// overwrites what an earlier caller was given.
KtStatus ks_sn_shader_index_enquire(KtNat32 index, const KtSnShadeEnquiry **record) {
  KtSnShadeTable *t = table();
  if (!t || !record) return kSnBad;
  if (index && index == t->cached_index) {
    *record = &t->cache;
    return 0;
  }
  KtSnShadeEntry *s = sn_shade_table_lookup(index, kShadeShader);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!c) return kSnBad;
  // Cleared before the cache is refilled and set again only at the end. If a step in between
  // fails, no index is left naming a half-filled record.
  t->cached_index = 0;
  if (s->flags & kShadeStale) {
    const KtStatus updated = sn_shade_update_shader_entry(s, c->word, nullptr);
    if (KI_FAILED(updated)) return updated;
  }
  KtSnShadeEnquiry &e = t->cache;
  e.class_code = c->word;
  e.flags = s->flags;
  ks_sn_variable_array_resize(&e.arguments, 0, nullptr);
  for (KtSnShadeEntry *a = sn_shade_first_entry(s, kShadeArgBit); a; a = sn_shade_next_entry(a, kShadeArgBit)) {
    if (a->flags & kShadeHidden) continue;
    if (!ks_sn_variable_array_resize(&e.arguments, -1, &a->index)) return kSnNoMemory;
  }
  t->cached_index = index;
  *record = &e;
  return 0;
}

/* ---- ordering ---------------------------------------------------------------------------------------------------- */

namespace {

// Reverses a list in place (the walk bounded by the entry count).
KtStatus reverse(KtSnShadeTable *t, KtNat16 &head) {
  // Turns 5, 3, 9 into 9, 3, 5 by pointing each entry back at the one before it. The next link
  // must be read before it is overwritten, and the head moves only once the whole list is done.
  KtNat16 previous = 0, index = head;
  for (KtNat32 steps = 0; index; ++steps) {
    KtSnShadeEntry *e = at(t, index);
    if (!e || steps > t->count) return kSnUnread;
    const KtNat16 next = e->next_sibling;
    e->next_sibling = previous;
    previous = index;
    index = next;
  }
  head = previous;
  return 0;
}

KtBoolean display_precedes(void *a, void *b) {
  const auto *x = static_cast<const KtSnShadeEntry *>(a), *y = static_cast<const KtSnShadeEntry *>(b);
  return ks_sn_string_functions()->compare(x->display_name, y->display_name, -1) >= 0 ? 1 : 0;  // ascending
}

}  // namespace

KtStatus sn_shade_order_enums(void) {
  KtSnShadeTable *t = table();
  if (!t) return kSnBad;
  KtNat32 index = t->first_enum;
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *e = at(t, index);
    if (!e) return kSnUnread;
    // The stale mark makes this a one-time step: without it, a second call would turn the values
    // back into reverse order.
    if ((e->flags & kShadeStale) && e->first_child) {
      const KtStatus s = reverse(t, e->first_child);
      if (KI_FAILED(s)) return s;
      e->flags &= static_cast<KtNat16>(~kShadeStale);
    }
    index = e->next_sibling;
  }
  return 0;
}

// Every class's shaders in display-name order; the buffer grows with the class.
KtStatus sn_shade_order_shaders(bool reverse_arguments) {
  KtSnShadeTable *t = table();
  if (!t) return kSnBad;
  KtNat32 index = t->first_class;
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *c = at(t, index);
    if (!c) return kSnUnread;
    ks_sn_variable_array_resize(&t->sort_buffer, 0, nullptr);
    KtNat32 child = c->first_child;
    for (KtNat32 k = 0; child && k <= t->count; ++k) {
      KtSnShadeEntry *s = at(t, child);
      // Shaders are expected at the front of the class's list. The first other entry stops the
      // collection, and the rest of the list is hung on again behind the sorted shaders.
      if (!s || s->kind != kShadeShader) break;
      // The names must be loaded before sorting, because the comparison reads display_name
      // directly.
      const KtStatus named = load_display_name(t, s);
      if (KI_FAILED(named)) return named;
      if (reverse_arguments) {
        const KtStatus r = reverse(t, s->first_child);
        if (KI_FAILED(r)) return r;
      }
      if (!ks_sn_variable_array_resize(&t->sort_buffer, -1, &s)) return kSnNoMemory;
      child = s->next_sibling;
    }
    const KtNat32 n = t->sort_buffer.count;
    if (n > 1) {
      // The data pointer is fetched only after the last append, since growing the buffer may move
      // it.
      auto **shaders = static_cast<void **>(t->sort_buffer.data);
      KiHeapSort(shaders - 1, static_cast<KtInt32>(n), display_precedes);  // sorts elements 1 to n
      KtNat16 tail = static_cast<KtNat16>(child);  // what followed the shaders
      // Relinks from the back: for sorted A, B, C the loop points C at the old remainder, B at C
      // and A at B, which leaves A as the new head.
      for (KtNat32 k = n; k-- > 0;) {
        auto *s = static_cast<KtSnShadeEntry *>(shaders[k]);
        s->next_sibling = tail;
        tail = s->index;
      }
      c->first_child = tail;
    }
    index = c->next_sibling;
  }
  return 0;
}

/* ---- diagnostics ------------------------------------------------------------------------------------------------- */

KtStatus sn_shade_issue_diag(KtNat32 severity, const char *format, ...) {
  static const char *const kPrefix[] = {"Debug: ", "", "Warning: ", "Error: "};
  if (severity > 3 || !format) return kSnBad;
  char plain[kSnTextSize];
  const int n = std::snprintf(plain, sizeof plain, "%s", kPrefix[severity]);
  va_list list;
  va_start(list, format);
  // Writes behind the prefix, whose length is n; a message too long for the buffer is cut off.
  std::vsnprintf(plain + n, sizeof plain - static_cast<size_t>(n), format, list);
  va_end(list);
  const KtNat32 type = ks_sn_string_type();
  const char *text = type == KI_GSTRING_ASCII ? plain : KsGStringConvert(plain, KI_GSTRING_ASCII, type);
  sn::notify(nullptr, severity, 54, nullptr, text ? text : plain);
  return severity == 3 ? kSnBad : 0;
}

KtStatus sn_shade_entry_diag(KtNat32 severity, KtNat32 index, const char *text) {
  return sn_shade_issue_diag(severity, "Reading shader table entry for %u: (%s)\n", static_cast<unsigned>(index), text);
}

KtStatus sn_shade_check_links(const KtSnShadeTable *t) {
  if (!t) return kSnBad;
  if (t->count > t->size) return kSnBad;
  // Tests that a link is 0 or leads to a filled slot. All links are checked this way first, which
  // lets the walks below follow them without testing for null.
  auto fits = [&](KtNat32 index) { return index == 0 || (index < t->size && t->entries[index]); };
  if (!fits(t->first_class) || !fits(t->first_enum)) return kSnBad;
  for (KtNat32 i = 1; i < t->size; ++i) {
    const KtSnShadeEntry *e = t->entries[i];
    if (!e) continue;
    if (!fits(e->parent) || !fits(e->first_child) || !fits(e->next_sibling)) return kSnBad;
  }
  // Every entry lies on at most one list, and every list ends: a walk that meets an
  // entry seen before is a loop or a shared tail.
  auto *seen = static_cast<unsigned char *>(KiAllocate(t->size ? t->size : 1));
  if (!seen) return kSnNoMemory;
  std::memset(seen, 0, t->size);
  // Marks entries as it goes, so no entry is passed twice and the walk must end. A list 8, 9, 8
  // fails on meeting 8 again, and so does a list that runs into one already walked.
  auto ends = [&](KtNat32 index) {
    for (; index; index = t->entries[index]->next_sibling) {
      if (seen[index]) return false;
      seen[index] = 1;
    }
    return true;
  };
  bool sound = ends(t->first_class) && ends(t->first_enum);
  // An enum or bit-field argument brought up to date leads into its type's values,
  // which lie on the type's list.
  auto leads_to_values = [](const KtSnShadeEntry *e) { return e->kind == kShadeArgEnum || e->kind == kShadeArgBitfield; };
  for (KtNat32 i = 1; sound && i < t->size; ++i)
    if (t->entries[i] && !leads_to_values(t->entries[i])) sound = ends(t->entries[i]->first_child);
  KiDeallocate(seen);
  return sound ? 0 : kSnBad;
}
