/*
 * sn_shade.h - the shader table: the catalogue of shaders by class, with a 16-bit
 * string index for every class, shader, argument, enum type and enum value, their
 * display names and help texts, and its stored forms. Not part of the call
 * interface.
 */
#ifndef KI_SN_SHADE_H
#define KI_SN_SHADE_H

#include "ki_collection.h"
#include "sn_internal.h"

struct KcWriter;

/* Kinds of entries. */
constexpr KtNat16 kShadeClass = 0x281, kShadeShader = 0x082, kShadeEnumType = 0x083, kShadeEnumValue = 0x285,
                  kShadeStringValue = 0x084;
constexpr KtNat16 kShadeArgEnum = 0x305, kShadeArgBitfield = 0x327, kShadeArgBit = 0x100;
/* Entry flags. */
constexpr KtNat16 kShadeInvalid = 0x01, kShadeDisabled = 0x02, kShadeObsolete = 0x04, kShadeScaled = 0x08,
                  kShadeInternal = 0x10, kShadeHidden = 0x20, kShadeStale = 0x80;
/* The session manager's own version word: a table that names none carries it. */
constexpr KtNat32 kShadeOwnVersion = 0x07070300u;
constexpr KtNat32 kShadeRunTimeFirst = 8192, kShadeDefineFirst = 9216, kShadeGrowth = 512;

struct KtSnShadeEntry {
  char *name;          // single-byte text
  char *display_name;  // session string form, loaded on first use
  char *help_text;     // likewise; may stay null
  KtNat16 index, parent, first_child, next_sibling, kind, flags;
  KtNat32 word;        // class code, interface kind (shaders) or value (enum values)
  KtNat8 product;      // shaders: kept and written back unchanged
  KtNat8 style, level, order;  // arguments
  KtNat16 link_group, second;  // arguments
  _data value;         // arguments: the table value
  bool help_loaded;
};

/* What an index enquiry answers: the shader's class code, its entry's flags and its
 * visible arguments in list order (as many as it has). */
struct KtSnShadeEnquiry {
  KtNat32 class_code;
  KtNat32 flags;
  KtSnArray arguments;  // KtNat16
};

struct KtSnShadeTable {
  KtNat32 initialised;
  KtFreeList entry_records[4];  // by record form: enum types and values, classes, shaders, arguments
  char *ident;
  KtNat32 version;
  KtNat32 count;
  KtNat32 size;
  KtSnShadeEntry **entries;
  KtNat16 next_run_time;
  KtNat32 define_counter;
  char *table_file;
  KtNat16 first_class, first_enum;
  KtNat32 cached_index;
  KtSnShadeEnquiry cache, scratch;
  KtNat32 compile_flags;
  KtSnArray prototypes, sub_indices, bit_values, sort_buffer;  // KtNat16, KtNat16, KtNat16, pointers
  KtSnArray capabilities;                          // KtNat32
  void (*output)(const char *text);  // the session manager's output (replaceable for tests)
  bool archive_reading;              // inside a "ShaderTable" element being read
  KtFunc emission_copy, emission_destroy;  // of the physical lights, while they run
  void *scaled_range;           // the limits of the last scaled range query
  KtNat32 scaled_range_size;    // its capacity in bytes
};

KtStatus ks_sn_shade_initialise(void);
KtStatus ks_sn_shade_update(void);
KtStatus ks_sn_shade_purge(void);
KtStatus ks_sn_shade_terminate(void);
KtSnShadeTable *sn_shade_table(void);

/* Lookups and walks (disabled entries are skipped by the walks, not by lookups). */
KtSnShadeEntry *sn_shade_table_lookup(KtNat32 index, KtNat32 kind_filter);
KtSnShadeEntry *sn_shade_first_entry(const KtSnShadeEntry *entry, KtNat32 kind_filter);
KtSnShadeEntry *sn_shade_next_entry(const KtSnShadeEntry *entry, KtNat32 kind_filter);
KtSnShadeEntry *sn_shade_find_class(KtNat32 class_code);

const char *ks_sn_shade_get_name(KtNat32 index);
const char *ks_sn_shade_get_string(KtNat32 index);
const char *ks_sn_shade_get_help_string(KtNat32 index);
KtNat32 ks_sn_shade_get_index(KtNat32 count, const char *const *names);
KtNat32 ks_sn_string_index_get_sub_index(KtNat32 index, const char *name);
KtStatus ks_sn_string_index_get_sub_indices(KtNat32 index, KtNat32 *count, const KtNat16 **list, KtNat32 mask);
KtInt32 ks_sn_shade_index_is_child(KtNat32 parent, KtNat32 child);
KtNat32 ks_sn_shader_index_get_class(KtNat32 index);
KtStatus ks_sn_shade_get_prototypes(KtNat32 class_code, KtNat32 interface_kind, KtNat32 *flags, KtNat32 *count,
                                    const KtNat16 **list);
KtStatus ks_sn_shader_index_enquire(KtNat32 index, const KtSnShadeEnquiry **record);
/* Bringing entries up to date with the shader database (nothing is done while it is
 * not running). The checks answer 2 for each error found, 0 for warnings. */
bool sn_shade_same_arg_types(KtNat16 kind, KtNat32 type);
/* The definition of a prototype's argument of that name; null when none. */
const struct _KtParamDef *sn_shade_param_def(void *prototype, const char *name);
KtStatus sn_shade_check_shader(KtSnShadeEntry *shader_entry, void *shader, bool report_new);
KtStatus sn_shade_update_shader_entry(KtSnShadeEntry *shader_entry, KtNat32 class_code, void *shader);
KtStatus sn_shade_update_class_entry(KtSnShadeEntry *class_entry);
/* Every shader entry of every class still marked 0x80 (disabled ones skipped). */
KtStatus sn_shade_update_stale_shaders(void);
/* A name with the first letter of every word capitalised, as a new text in the
 * session's string form (KiDeallocate frees it); null when out of memory. */
char *sn_shade_capitalise(const char *name);
/* Loads an entry's display name if it has none yet. */
KtStatus sn_shade_load_display_name(KtSnShadeEntry *entry);

/* Queries through the shader database. The lists belong to the table and are
 * overwritten by the next call that fills them. */
void *sn_shader_index_get_proto(KtNat32 index);
KtStatus ks_sn_shade_prototype_has_capability(void *prototype, KtNat32 capability, KtInt32 *result);
KtStatus ks_sn_shader_capabilities_get_indices(KtNat32 count, const KtNat32 *capabilities, KtNat32 *count_out,
                                               const KtNat16 **list);
/* The shader indices of the candidate prototypes the shader database offers for a
 * shader-valued argument entry, by display name, into the sub-index list. */
KtStatus sn_shade_argument_candidates(const KtSnShadeEntry *argument, KtNat32 *count, const KtNat16 **list);
/* The shader indices of a candidate list the shader database made (released here),
 * by display name, into the sub-index list; `st` is the status of making it. */
KtStatus sn_shade_list_candidates(KtStatus st, KtCollection *candidates, KtNat32 *count, const KtNat16 **list);
KtStatus ks_sn_shader_index_query(KtNat32 index, KtNat32 key, _data *out);
KtNat32 ks_sn_shader_get_index(void *shader);
/* The argument index of the named argument under a shader's entry; 0 when none. */
KtNat32 ks_sn_shader_get_arg_index(void *shader, const char *name);
/* A shader for entity debugging: 0x1000000 "class:shader", 0x2000000 the shader with
 * its visible arguments and their values; "NULL" for none, 0x20000012 without entry. */
KtStatus ks_sn_shader_debug(const char *text, void *shader, KtNat32 flags);
KtSnShadeEntry *sn_shade_get_shader_entry(void *shader, void *prototype);

/* Table maintenance. */
KtSnShadeEntry *sn_shade_new_entry(const char *name, KtNat32 index, KtNat32 parent, KtNat16 kind);
KtSnShadeEntry *sn_shade_create_table_entry(KtNat32 parent, KtNat16 kind, const char *name);
KtStatus sn_shade_add_entry_to_table(KtSnShadeEntry *entry, bool replace);
void sn_shade_destroy_entry(KtSnShadeEntry *entry);
void destroy_string_table(KtSnShadeTable *table);
/* A null-filled entry array of `size` slots for a table being read; the old content goes. */
KtStatus sn_shade_reset(KtSnShadeTable *table, KtNat32 size);
KtStatus sn_shade_order_enums(void);
KtStatus sn_shade_order_shaders(bool reverse_arguments);
KtStatus sn_shade_issue_diag(KtNat32 severity, const char *format, ...);
KtStatus sn_shade_entry_diag(KtNat32 severity, KtNat32 index, const char *text);
/* Checks a table just read: links and counts fit the slots and every list ends. */
KtStatus sn_shade_check_links(const KtSnShadeTable *table);

/* Stored forms and run-time changes. */
KtStatus ks_sn_shade_set_shader_file(const char *path);
const char *ks_sn_shade_get_shader_file(void);
KtStatus ks_sn_shade_load_tables(KtBoolean compile);
KtStatus sn_shade_check_version(KtSnShadeTable *table);
KtStatus ks_sn_shade_set_version(KtNat32 version);
/* The table as an object stream in memory, and back. */
KtStatus sn_shade_write_stream(void *stream);
KtStatus sn_shade_read_stream(void *stream, const char *name);
KtStatus sn_shade_declare_objects(void);
/* The two archive elements of the table, and the table written as one. */
KtStatus sn_shade_declare_ksa_interpreters(void);
KtStatus sn_shade_ksa_write(struct KcWriter *writer);



/* Run-time changes: KsShaderTableModify (prototype, flags 0x1 add, 0x2 disable,
 * 0x3 replace) and the entries of one prototype. */
struct KtSnEnumValue {
  char name[32];
  KtNat32 value;
};
/* The names and values of an enum parameter's entries: with no names, "Enum-%u",
 * "Bit-%08x" or "Value-%u" from the values (at most 32); a bit field of one mask
 * with names gets the mask's single bits, one per name. The count made. */
KtNat32 sn_shade_enum_values(KtNat32 type, KtNat32 value_count, const KtNat32 *values, KtNat32 name_count,
                             const char *const *names, KtSnEnumValue (&out)[32]);
KtStatus sn_shade_add_proto_to_table(void *prototype, KtNat32 *define_counter, KtNat32 *shader_index);

#endif /* KI_SN_SHADE_H */
