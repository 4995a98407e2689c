/*
 * sn_internal.h - what the files of the session manager share: the module record
 * with one record per unit, and the units' internal operations. Not part of the
 * call interface.
 */
#ifndef KI_SN_INTERNAL_H
#define KI_SN_INTERNAL_H

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "ki_file.h"
#include "ki_hash.h"
#include "ki_kernel.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kisesman.h"

/* ---- statuses and sizes ------------------------------------------------------------------ */
constexpr KtStatus kSnBad = KI_SESMAN_STATUS_BAD;            // 0x20000012
constexpr KtStatus kSnNoMemory = KI_SESMAN_STATUS_NO_MEMORY; // 0x20000006
constexpr KtStatus kSnAccess = KI_SESMAN_STATUS_ACCESS;      // 0x20000402
constexpr KtStatus kSnUnread = KI_SESMAN_STATUS_UNREAD;      // 0x20000022
constexpr KtStatus kSnRefusedDir = 0x20000002u;              // a restore nothing keeps
constexpr KtStatus kSnNothingChanged = 0x08000000u;

constexpr KtNat32 kSnTextSize = 12288;   // message texts, work areas
constexpr KtNat32 kSnOutputSize = 6144;  // formatted notification texts
constexpr KtNat32 kSnNameSize = 3072;    // shown names
constexpr KtNat32 kSnPathSize = 0x6000;  // path texts
constexpr KtNat32 kSnPathMax = 2046;     // characters of a path
constexpr KtNat32 kSnMaxArgs = 32;       // typed arguments of one text

/* ---- typed arguments ---------------------------------------------------------------------
 * The arguments of a notification or a formatted text, each with its type: INT32,
 * NAT32, DOUBLE, STRING (a string of the current type) or POINTER. An untyped list
 * (typed false) has unknown arguments: only texts without placeholders print. */
struct KtSnArgs {
  KtNat32 count = 0;
  bool typed = true;
  KtDiagnosticArg args[kSnMaxArgs];

  void add_int(KtInt32 v);
  void add_nat(KtNat32 v);
  void add_double(KtDouble v);
  void add_string(const char *s);
  void add_pointer(const void *p);
};

/* Argument signature letters: i Int32, u Nat32, d double, s string, p pointer. A
 * signature decodes a C argument list into typed arguments (false when too long). */
bool ks_sn_args_decode(KtSnArgs *out, const char *signature, va_list list);

/* ---- locks, signals, threads, arrays -------------------------------------------------- */
struct KtSnLock;
struct KtSnSignal;

KtNat32 ks_sn_thread_avaliable(void);
struct KtSnThreadHandle;
KtSnThreadHandle *ks_sn_thread_create(KtThreadStartFunc function, void *argument);
void *ks_sn_thread_self(void);
KtNat32 ks_sn_thread_get_id(void);
KtStatus ks_sn_thread_exit(KtStatus value);
KtStatus ks_sn_thread_join(KtSnThreadHandle *handle, KtStatus *status);
KtNat32 ks_sn_thread_num_of_processors(void);

KtSnLock *ks_sn_lock_create(KtNat32 kind);  // 0 simple, 1 recursive
KtStatus ks_sn_lock(KtSnLock *lock);
KtStatus ks_sn_unlock(KtSnLock *lock);
KtStatus ks_sn_lock_destroy(KtSnLock *lock);
KtSnSignal *ks_sn_signal_create(void);
KtStatus ks_sn_signal_destroy(KtSnSignal *signal);
KtStatus ks_sn_signal(KtSnSignal *signal);
KtStatus ks_sn_signal_broadcast(KtSnSignal *signal);
KtStatus ks_sn_signal_wait(KtSnLock *lock, KtSnSignal *signal);

/* Holds a lock for a scope (nothing for a null lock). */
class SnLockHold {
 public:
  explicit SnLockHold(KtSnLock *lock) : lock_(lock) {
    if (lock_) ks_sn_lock(lock_);
  }
  ~SnLockHold() {
    if (lock_) ks_sn_unlock(lock_);
  }
  SnLockHold(const SnLockHold &) = delete;
  SnLockHold &operator=(const SnLockHold &) = delete;

 private:
  KtSnLock *lock_;
};

typedef KtStatus (*KtSnElementFunc)(void *element);

struct KtSnArray {
  void *data = nullptr;
  KtSnElementFunc element_init = nullptr;
  KtSnElementFunc element_destroy = nullptr;
  KtNat16 step = 1;
  KtNat16 element_size = 0;
  KtNat16 capacity = 0;
  KtNat16 count = 0;
};

void ks_sn_variable_array_init(KtSnArray *array, KtNat16 element_size, KtNat16 step,
                               KtSnElementFunc init = nullptr, KtSnElementFunc destroy = nullptr);
void *ks_sn_variable_array_resize(KtSnArray *array, KtInt32 n, const void *source);
KtStatus ks_sn_variable_array_remove(KtSnArray *array, KtNat32 index, void *copy);
inline void *ks_sn_variable_array_at(const KtSnArray *a, KtNat32 i) {
  return static_cast<char *>(a->data) + static_cast<size_t>(i) * a->element_size;
}
void *ks_sn_reallocate(void *block, KtNat32 size);
KtStatus ks_sn_flags_set(KtNat32 *word, KtNat32 value);
KtInt32 ks_sn_utils_sort_ints_array(KtNat32 *array, KtInt32 count, KtBoolean ascending);
KtInt32 ks_sn_utils_sort_real_array(KtDouble *array, KtInt32 count, KtBoolean ascending);
KtNat32 ks_sn_shader_get_class(void *shader, void *prototype, KtNat32 *interface_class);
const char *ks_sn_shader_get_type(void *shader, void *prototype);
KtDouble ks_sn_utils_get_linear_scale(KtDouble length, _KtEntity *entity);

/* ---- notifications ----------------------------------------------------------------------- */
struct KtSnNotifyData {
  KtNat32 words[2];
  char *text;      // 1542 bytes
  char *position;  // write position in text
};
constexpr KtNat32 kSnNotifyDataText = 1542;

KtStatus ks_sn_notify_data_initialise(KtSnNotifyData *data);
KtStatus ks_sn_notify_data_terminate(KtSnNotifyData *data);

/* The core: the typed arguments feed the text, the raw list goes to the handler. */
KtInt32 ks_sn_session_notify(_KtEntity *entity, KtNat32 kind, KtNat32 message, _data *reply,
                             const KtSnArgs &args, va_list raw);
/* A notification from C++ code of the session manager: typed by construction. */
extern "C" KtInt32 ks_sn_notify_typed(_KtEntity *entity, KtNat32 kind, KtNat32 message, _data *reply,
                                      const char *signature, ...);
KtStatus ks_sn_notify_set_handler(std::atomic<KtNotifyHandler> *slot, KtNotifyHandler handler);
KtNotifyHandler ks_sn_notify_get_handler(std::atomic<KtNotifyHandler> *slot);
KtInt32 sn_notify_default_handler(_KtEntity *entity, KtNat32 kind, KtNat32 message, const char *text,
                                  _data *reply, va_list args);
KtStatus ks_sn_session_output_message(_KtEntity *session, const char *format, ...);
KtStatus ks_sn_session_output_data(_KtEntity *session, const _data *value);
/* The streams of the default handler (standard input and error unless replaced). */
void ks_sn_notify_set_streams(FILE *input, FILE *output);
/* The argument signature of a message number, or null when the system does not know it. */
const char *ks_sn_message_signature(KtNat32 message);
/* A notification whose arguments are typed by the message's signature (untyped for
 * messages without one). */
KtInt32 ks_sn_notify_by_message(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, va_list list);

namespace sn {
template <typename T> struct Letter;
template <> struct Letter<KtInt32> { static constexpr char c = 'i'; };
template <> struct Letter<KtNat32> { static constexpr char c = 'u'; };
template <> struct Letter<KtDouble> { static constexpr char c = 'd'; };
template <> struct Letter<const char *> { static constexpr char c = 's'; };
template <> struct Letter<char *> { static constexpr char c = 's'; };
template <> struct Letter<const void *> { static constexpr char c = 'p'; };
template <> struct Letter<void *> { static constexpr char c = 'p'; };
template <> struct Letter<_KtEntity *> { static constexpr char c = 'p'; };

template <typename... A> struct Signature {
  static constexpr char text[sizeof...(A) + 1] = {Letter<A>::c..., '\0'};
};

/* Sends a notification whose argument types are those of the C++ arguments. */
template <typename... A>
inline KtInt32 notify(_KtEntity *entity, KtNat32 kind, KtNat32 message, _data *reply, A... args) {
  return ks_sn_notify_typed(entity, kind, message, reply, Signature<A...>::text, args...);
}
}  // namespace sn

KtStatus ks_sn_notfy_initialise(void);
KtStatus ks_sn_notfy_update(void);
KtStatus ks_sn_notfy_purge(void);
KtStatus ks_sn_notfy_terminate(void);

/* ---- strings -------------------------------------------------------------------------------- */
enum : KtNat32 {
  kSnSpecialSlash = 0,
  kSnSpecialSeparator = 1,
  kSnSpecialQuote = 2,
  kSnSpecialApostrophe = 3,
  kSnSpecialSeparator2 = 4,
  kSnSpecialMarker = 5,
  kSnSpecialNull = 6,
  kSnSpecialDigits = 7,
  kSnSpecialFlags = 8,
  kSnSpecialLengths = 9,
  kSnSpecialConversions = 10,
  kSnSpecialCount = 11
};

void *ks_sn_string_allocate(KtNat32 size);
void ks_sn_string_deallocate(void *string);
char *ks_sn_ascii_convert(const char *text);
KtStatus ks_sn_string_ascii_convert(char *buffer, const char *text);
KtStatus ks_sn_string_convert(char *destination, KtNat32 to, const char *source, KtNat32 from);
KtStatus ks_sn_string_set_type(KtNat32 type);
char *ks_sn_string_get_constant(const char *literal);
char *ks_sn_string_get_special(KtNat32 index);
char *ks_sn_string_get_temp(KtNat32 size);
KtStatus ks_sn_string_get_nat32(const char *text, const char **end, KtNat32 *value);
KtInt32 ks_sn_string_has_prefix(const char *string, const char *prefix);
/* The current type's formatted print, bounded; no %n. */
KtStatus ks_sn_string_sprintf(char *buffer, KtNat32 size, const char *format, ...);
KtStatus ks_sn_string_vsprintf(char *buffer, KtNat32 size, const char *format, va_list list);
/* The extended formatted print over typed arguments (see sn_format.cpp). */
KtStatus ks_sn_string_ext_format(char *buffer, KtNat32 size, const char *format, const KtSnArgs &args);
KtStatus ks_sn_string_encode(const char *string, void *stream);
KtStatus ks_sn_string_decode(char **string, void *stream);
const KtGStringFuncs *ks_sn_string_functions(void);
/* Bytes of one character unit (4 for the wide type, else 1), the bytes of a string
 * without its terminator, and bounded copies that always terminate and answer false
 * when the text was cut. */
size_t sn_str_unit(void);
size_t sn_str_bytes(const char *s);
bool sn_str_copy(char *dst, size_t cap, const char *src);
bool sn_str_append(char *dst, size_t cap, const char *src);
KtNat32 ks_sn_string_type(void);
/* A new copy of a string of the current type (null for null or no memory). */
char *ks_sn_string_new(const char *string);
/* The text converted to UTF-8 (a kernel temporary; the text itself for byte types). */
const char *ks_sn_string_to_utf8(const char *string);

KtStatus ks_sn_strng_initialise(void);
KtStatus ks_sn_strng_update(void);
KtStatus ks_sn_strng_purge(void);
KtStatus ks_sn_strng_terminate(void);

/* ---- messages ------------------------------------------------------------------------------- */
struct KtSnMsgTable;
/* A table argument: 0 none, 1 the session manager's table, else a table name. */
typedef const char *KtSnTableId;
#define KI_SN_TABLE_NONE (reinterpret_cast<KtSnTableId>(static_cast<uintptr_t>(0)))
#define KI_SN_TABLE_SESMAN (reinterpret_cast<KtSnTableId>(static_cast<uintptr_t>(1)))

KtSnMsgTable *ks_sn_messages_create(KtInt32 leaf_bits, KtInt32 middle_bits, KtInt32 top_bits,
                                    const char *name, KtNat32 load_flags);
KtStatus ks_sn_messages_load(KtSnMsgTable *table, const char *folder);
KtNat32 ks_sn_messages_load_flags(const KtSnMsgTable *table);
const char *ks_sn_messages_path(const KtSnMsgTable *table);
KtStatus ks_sn_message_lookup(KtSnTableId table, KtNat32 number, char *buffer, KtNat32 size);
KtStatus sn_message_lookup_standard(KtNat32 number, char *buffer, KtNat32 size);
KtStatus ks_sn_messages_set_string_type(const char *word);
KtStatus ks_sn_messages_make_name(KtSnTableId table, KtNat32 number, char *buffer, KtNat32 size);
char *ks_sn_messages_get_std_name(KtNat32 number);
KtNat32 ks_sn_messages_get_name_id(const char *name, KtSnTableId *table, const char **rest);
KtInt32 ks_sn_msg_strings_are_equal(const char *first, const char *second);

KtStatus ks_sn_msgs_initialise(void);
KtStatus ks_sn_msgs_update(void);
KtStatus ks_sn_msgs_purge(void);
KtStatus ks_sn_msgs_terminate(void);

/* ---- files: requests, line reader, path iterator ------------------------------------------ */
constexpr KtNat32 kSnReaderBuffer = 12288;
constexpr KtNat32 kSnReaders = 10;
constexpr KtNat32 kSnContexts = 5;

struct KtSnReader {
  FILE *file = nullptr;
  char *buffer = nullptr;
  char *word_start = nullptr;
  char *next_position = nullptr;  // null: the line's words are used up
  long line_offset = -1;
  KtNat32 line_number = 0;
  bool words_ended = true;        // the last get_word gave null for the end of a line
};

constexpr KtNat32 kSnImageFilterSize = 1024;

/* One image driver the session manager knows by place (1 to 12 for the built-in ones). */
struct KtSnDriverSpec {
  char driver_name[32];
  void *driver;            // looked up by name on first use
  KtNat32 capabilities;    // the driver's capability control (0 when it has none)
  KtNat32 description_message;  // 0: the driver's own format name
};

struct KtSnPathItem {
  char *folder;
  char *second;
  KtNat16 item_flags;
};

struct KtSnContext {
  KtNat32 current_item = 0;
  char *filter_text = nullptr;
  KtNat32 dialog_message = 0;
  KtSnArray items;
};

struct KtSnPath {
  char text[2048];
  char separators[10];
  char quotes[10];
  char item[2048];
  const char *cursor = nullptr;
  bool active = false;
  bool taken = false;
};

KtStatus ks_sn_file_open(const char *name, KtNat32 flags, KtNat32 *found, FILE **file, const char **path);
KtStatus ks_sn_file_close(const char *lock_path, FILE *file);
KtStatus ks_sn_file_context_modify_path(KtNat32 context, const char *path, KtNat32 add_flags, KtNat32 *index);
KtStatus get_dir_and_base_names(const char *path, const char **folder, const char **base);
KtStatus ks_sn_file_push(KtNat32 group, FILE *file);
FILE *ks_sn_file_pop(KtNat32 group);
KtInt32 ks_sn_file_get_bom(void);
char *ks_sn_file_get_line(void);
char *ks_sn_file_get_word(void);
KtNat32 ks_sn_file_get_line_number(void);
long ks_sn_file_get_line_offset(void);
KtStatus ks_sn_path_begin(KtSnPath *path, const char *text, const char *separators, const char *quotes);
const char *ks_sn_path_get_item(KtSnPath *path);
const char *ks_sn_path_get_archive(KtSnPath *path);
KtInt32 ks_sn_path_has_item(const KtSnPath *path);
KtStatus ks_sn_path_end(KtSnPath *path);
FILE *ks_sn_stream_open_file(const char *name);
KtStatus ks_sn_stream_to_file(const void *data, KtNat32 length, FILE *file);
KtStatus ks_sn_stream_from_file(void *data, KtNat32 length, FILE *file);
KtStatus ks_sn_stream_seek_file(long offset, FILE *file);
KtStatus ks_sn_stream_close_file(FILE *file);
/* One attempt on one path: 0 checks passed, nothing opened; 1 opened; 3 opened and
 * lock file made; 4 a lock file exists; 5 an existence check failed; 6 not opened. */
KtInt32 sn_file_open(const char *path, KtNat32 flags, FILE **file);
KtNat32 ks_sn_file_get_mode(void);
KtStatus ks_sn_file_set_mode(KtNat32 value);
/* The kernel's file hooks while file mode bit 0x8 is set; a word pushed on the hook
 * stack (non-zero: names the kernel opens are UTF-8). */
KtStatus ks_sn_ravd_file_push(KtNat32 word);
KtStatus ks_sn_ravd_file_pop(void);
FILE *sn_utils_ravd_file_open(const char *name, KtNat32 mode, void *kind);
KtStatus sn_utils_ravd_file_close(FILE *file);
KtStatus sn_utils_ravd_file_search(const char *name, const char *search_path, const char **full_path,
                                   KtBoolean try_name_first);

/* Drivers and image filters. */
KtStatus sn_utils_init_drivers(KtSnArray *list, KtNat32 update);
KtStatus ks_sn_utils_update_drivers(void);
void *sn_driver_spec_get_driver(KtSnDriverSpec *spec, KtNat32 required, KtNat32 excluded);
void *ks_sn_driver_lookup(uintptr_t driver);
KtStatus ks_sn_utils_update_image_filter(KtNat32 request_flags);
KtStatus ks_sn_utils_get_image_filter(KtNat32 request_flags, const char **text);
void sn_utils_drivers_destroy(KtSnArray *list);
/* The text of a message of table 1 without its closing line ends (false: none). */
bool sn_utils_message_text(KtNat32 message, char *text, size_t size);

KtStatus ks_sn_utils_initialise(void);
KtStatus ks_sn_utils_update(void);
KtStatus ks_sn_utils_purge(void);
KtStatus ks_sn_utils_terminate(void);

/* ---- application context -------------------------------------------------------------------- */
/* A stored password: the salted one-way digest of the text in the crypt(3) form,
 * empty for none. The text itself is never kept. */
constexpr size_t kSnDigestSize = 128;
constexpr KtNat32 kSnPasswordMax = 19;  // characters of a password

struct KtUser {
  char password[kSnDigestSize];
  KtNat32 id;
  KtNat32 group;
  char *name;
};

struct KtGroup {
  char password[kSnDigestSize];
  KtNat32 id;
  char *name;
};

struct KtApplContext {
  char *root_folder;
  KtNat32 version;
  KtBitfield flags;
  KtFunc saved_diagnostic_handler;
  KtNat32 user_count, user_capacity;
  KtUser *users;
  KtNat32 group_count, group_capacity;
  KtGroup *groups;
  _KtEntity *pre_defined_archive, *templates_archive, *defaults_archive, *previews_archive;
  KtNat32 customised_group;
  char *locale;
  KtSnMsgTable *messages;
  KtNat32 current_user_word, current_user, current_group;
  KtNat32 access_mode;
  void *default_view;
  KtBoolean first_start_pending;
  KtBoolean administrator_digest_pending;  // the Administrator's digest is made at its first use
};

KtStatus ks_sn_appl_initialise(void);
KtStatus ks_sn_appl_purge(void);
KtStatus ks_sn_appl_terminate(void);
KtStatus ks_sn_appl_load_messages(void);
KtStatus ks_sn_appl_set_locale(const char *name);
KtStatus ks_sn_appl_set_root(const char *folder);
KtStatus ks_sn_appl_update(void);
KtStatus ks_sn_appl_customise(const char *text);
/* The start-up archives, each loaded once into its field of the context: 0, 2 when no
 * archive could be made (the previews: 0x20000012), 0x20000012 when loaded before. */
KtStatus ks_sn_appl_load_pre_defined_archive(KtNat32 options);
KtStatus ks_sn_appl_load_templates_archive(void);
KtStatus ks_sn_appl_load_defaults_archive(void);
KtStatus ks_sn_appl_load_previews_archive(void);
/* Gives the classes named in "ksentycl.lob" of the session data folder their icons;
 * any failure, a missing file among them, is told the application (message 52) and
 * returned. */
KtStatus ks_sn_appl_load_entity_class_images(void);
/* The merged root of the numbered archives of a folder of the session data folder;
 * none when it holds none, 0x20000022 when a merge fails. */
KtStatus sn_appl_create_merged_archive(const char *folder, _KtEntity **root);
KtStatus sn_appl_ravd_diagnostic_handler(KtStatus status, KtNat32 message, KtNat32 module, KtNat32 count,
                                         const KtDiagnosticArg *arguments);

/* Users, groups and the current user (sn_users.cpp). Passwords are texts of the
 * current string type or null (none counts as the empty password). */
constexpr KtNat32 kSnGuestWord = (1u << 22) | 1u;  // user 1 of group 1
constexpr KtNat32 kSnUserBits = 0x3FFFFFu;
constexpr KtNat32 kSnGroupShift = 22;
constexpr KtNat32 kSnPreDefinedOwner = (2u << kSnGroupShift) | 2u;  // user 2 of group 2
// Makes `word` (user and group) the current user for the scope's life; the caller's
// user, group and word come back on every exit.
class SnCurrentUserScope {
 public:
  SnCurrentUserScope(KtApplContext *c, KtNat32 word)
      : c_(c), word_(c->current_user_word), user_(c->current_user), group_(c->current_group) {
    c->current_user_word = word;
    c->current_user = word & kSnUserBits;
    c->current_group = word >> kSnGroupShift;
  }
  ~SnCurrentUserScope() {
    c_->current_user_word = word_;
    c_->current_user = user_;
    c_->current_group = group_;
  }
  SnCurrentUserScope(const SnCurrentUserScope &) = delete;
  SnCurrentUserScope &operator=(const SnCurrentUserScope &) = delete;

 private:
  KtApplContext *c_;
  KtNat32 word_, user_, group_;
};
KtStatus ks_sn_appl_create_user(KtNat32 id, KtNat32 group, const char *name);
KtStatus ks_sn_appl_create_group(KtNat32 id, const char *name);
KtStatus ks_sn_appl_set_user(KtNat32 id, const char *password);
KtStatus ks_sn_appl_set_group(KtNat32 id, const char *password);
KtStatus ks_sn_appl_set_user_passwd(KtNat32 id, const char *old_password, const char *new_password);
KtStatus ks_sn_appl_set_group_passwd(KtNat32 id, const char *old_password, const char *new_password);
KtUser *sn_appl_find_user(KtNat32 id);
KtGroup *sn_appl_find_group(KtNat32 id);
/* The stored form of a text under a fresh salt (an empty digest for an empty text). */
KtStatus sn_appl_encrypt(const char *text, char (&digest)[kSnDigestSize]);
/* Whether an offered text matches a stored password (compared in constant time). */
bool sn_appl_password_matches(const char (&digest)[kSnDigestSize], const char *text);
/* The tables, the built-in users and groups, the administrator's password and the
 * first current user (the users' part of the context's initialise and terminate). */
KtStatus sn_appl_users_initialise(KtApplContext *context);
void sn_appl_users_terminate(KtApplContext *context);

/* ---- masks ---------------------------------------------------------------------------------- */
struct _KtMaskRecord {
  KtNat32 *words;  // header, then the stored words of groups 0, 1 and 2
  _KtMaskRecord *next;
  KtNat32 member_count;
};

_KtMask ks_sn_mask_operation(_KtMask mask, KtNat32 operation, KtInt32 count, const KtNat32 *list);
_KtMask ks_sn_mask_flag_operation(_KtMask mask, KtNat32 operation, KtNat32 member);
_KtMask ks_sn_mask(KtNat32 member);
KtInt32 ks_sn_mask_flag_in_mask(_KtMask mask, KtNat32 member);
KtInt32 ks_sn_mask_get_flags(_KtMask mask, KtNat32 **list);
_KtMask ks_sn_mask_binary_operation(_KtMask a, KtNat32 operation, _KtMask b);
KtStatus ks_sn_mask_to_bitfield_array(_KtMask mask, _data *value);
KtStatus ks_sn_mask_from_bitfield_array(_KtMask *mask, const _data *value);
KtStatus ks_sn_mask_debug(_KtMask mask);
/* The stored words of a mask (header first). */
const KtNat32 *ks_sn_mask_words(_KtMask mask);

KtStatus ks_sn_mask_initialise(void);
KtStatus ks_sn_mask_purge(void);
KtStatus ks_sn_mask_terminate(void);

/* ---- entity classes ---------------------------------------------------------------------- */
KtEntityClass *ks_sn_entity_class_create(const char *name, KtNat32 type);
KtEntityClass *ks_sn_entity_class_create_user(const char *name, const char *shader_class_name);
KtStatus ks_sn_entity_class_destroy(KtEntityClass *entity_class);
KtStatus ks_sn_entity_class_set_callback(KtEntityClass *entity_class, KtNat32 slot, KtFunc function);
KtStatus ks_sn_entity_class_set_attrib(KtEntityClass *entity_class, KtNat32 kind, const _data *value);
KtStatus ks_sn_entity_class_get_attrib(KtEntityClass *entity_class, KtNat32 kind, _data *value);
KtStatus ks_sn_entity_type_get_attrib(KtNat32 type, KtNat32 kind, _data *value);
const char *ks_sn_entity_type_get_name(KtNat32 type);
KtNat32 ks_sn_entity_class_get_type(const KtEntityClass *entity_class);
KtInt32 ks_sn_entity_class_find(KtBitfield flags, const KtNat32 **list);
KtStatus ks_sn_entity_class_init_tag(KtEntityClass *entity_class, KtInt32 tag);
/* The class of the name takes the image (a KtImage of the image module holding its
 * encoded data), decoded in place, as its icon and destroys its old one; 0x20000012
 * for no image or no class of the name, the decoder's failure else (the image then
 * stays the caller's). */
KtStatus ks_sn_entity_class_init_image(const char *name, void *image);
KtEntityClass *ks_sn_ksa_tag_get_entity_type(KtInt32 tag);
KtEntityClass *ks_sn_entity_type_get_class(KtNat32 type);
KtEntityClass *sn_entity_class_lookup(const char *name);
KtStatus sn_entity_type_get_capabilities(KtNat32 type, KtBoolean suppress, const KtNat32 **list, KtNat32 *count);
_KtMask ks_sn_entity_type_get_caps_mask(KtNat32 type, KtBoolean suppress);
_KtMask ks_sn_entity_mask_get_caps_mask(_KtMask mask, KtBoolean suppress);
_KtMask ks_sn_entity_mask_from_caps_mask(_KtMask capabilities);

/* Registers a built-in class as its unit's initialise does: the class in its slot with
 * its call-backs, its archive tag, and a new free list of its class data records as
 * attribute 32. Null (nothing left behind) when the class or the list cannot be made. */
struct KtSnSlot {
  KtNat32 slot;
  KtFunc function;
};
KtEntityClass *ks_sn_class_register(const char *name, KtNat32 type, KtInt32 tag, const KtSnSlot *slots,
                                    size_t slot_count, KtNat32 list_id, KtNat32 record_size, KtFreeList *list);
template <size_t N>
inline KtEntityClass *ks_sn_class_register(const char *name, KtNat32 type, KtInt32 tag, const KtSnSlot (&slots)[N],
                                           KtNat32 list_id, KtNat32 record_size, KtFreeList *list) {
  return ks_sn_class_register(name, type, tag, slots, N, list_id, record_size, list);
}

template <typename F> inline F sn_slot(const KtEntityClass *c, KtNat32 slot) {
  return c ? reinterpret_cast<F>(c->callbacks[slot]) : nullptr;
}

/* ---- the entity tree --------------------------------------------------------------------- */
struct KtSnTree {
  KtNat32 initialised;
  KtFreeList entity_free_list;
  KtFreeList item_free_list;
  KtFreeList class_free_list;
  KtFreeList ref_node_free_list;
  _KtEntity *root_directory;
  _KtEntity *current_entity;
  _KtEntity *item_owner;
  KtBitfield default_item_flags;
  KtEntityClass *class_table[KI_ENTITY_BUILTIN_SLOTS];
  KtEntityClass **user_classes;
  KtNat32 user_class_count;
  KtNat32 user_class_capacity;
  KtNat32 *class_find_buffer;
  KtNat32 class_find_capacity;
  _KtEntity *io_entity;
  _KtEntity *reading_entity;
  _KtEntity *copy_destination;
  char *restore_file_name;
  char *restore_path;
  KtNat32 write_depth;
  KtNat32 unknown_class_count;
  KtNat32 mode_flags;
  KtNat32 write_options;
  KtNat32 write_item_version;
  KtNat32 write_version;
  KtNat32 update_stamp;
  KtNat32 update_status;
  _KtEntity *follow_start;
  KtNat32 destroying_unknown;
  _KtEntity *search_root;
  KtNat32 search_depth;
  KtSnLock *tree_lock;
  KtEntityRef **sort_buffer;
  KtNat32 sort_capacity;
  KtNat32 sort_flags;            // the expansion flags the comparison of a sort reads
  _KtEntity *destroyed_handles;  // destroyed handles kept until the purge (next_sibling chain)
  KtBinaryTree live_handles;     // every handle given out and not destroyed
  char class_name_buffer[256];
};

constexpr KtNat32 kSnModeKeepOwners = 0x01, kSnModeReading = 0x02, kSnModeNoDestroyNotify = 0x08,
                  kSnModeNoExchangeNotify = 0x10, kSnModePeek = 0x20, kSnModeUpdating = 0x40;

/* Handles: a handle given out is registered as live; a destroyed one keeps its
 * destroyed mark (and nothing else) until the tree's purge gives its record back, so
 * a second destroy finds the mark, and after the purge finds the handle not live. */
KtStatus sn_handle_register(_KtEntity *entity);
void sn_handle_retire(_KtEntity *entity);
bool sn_handle_is_live(const _KtEntity *entity);

KtEntityItem *ks_sn_item_create(KtEntityClass *entity_class, void *data, KtBitfield flags);
KtStatus ks_sn_item_link(KtEntityItem *item, _KtEntity *entity);
KtStatus ks_sn_item_unlink(KtEntityItem *item, _KtEntity *entity);
KtNat32 ks_sn_item_use_count(const KtEntityItem *item);
/* Gives an item another class, keeping the classes' item counts. */
void ks_sn_item_set_class(KtEntityItem *item, KtEntityClass *entity_class);
/* Frees an item that no handle holds any more (user data, destroy call-back, record). */
KtStatus ks_sn_item_destroy(_KtEntity *entity, KtEntityItem *item, KtNat32 flags);
KtStatus ks_sn_entity_attach_item_data(_KtEntity *entity, void *data);
KtStatus ks_sn_entity_ref_destroy_entities(KtEntityRef *list, KtNat32 flags);
KtEntityRef *ks_sn_entity_ref_prepend(KtEntityRef *list, _KtEntity *entity);
KtStatus ks_sn_entity_ref_destroy(KtEntityRef *list);
/* Frees one node (the next node is not touched). */
void ks_sn_entity_ref_free_node(KtEntityRef *node);

KtStatus ks_sn_tree_initialise(void);
KtStatus ks_sn_tree_update(void);
KtStatus ks_sn_tree_purge(void);
KtStatus ks_sn_tree_terminate(void);
KtSnTree *ks_sn_tree(void);

/* ---- entity operations used across the files ---------------------------------------------- */
inline bool sn_destroyed(const _KtEntity *e) { return e && e->state == KI_ENTITY_STATE_DESTROYED; }
inline KtEntityClass *sn_class_of(const _KtEntity *e) {
  return e && e->item ? e->item->entity_class : nullptr;
}
inline KtNat32 sn_type_of(const _KtEntity *e) {
  KtEntityClass *c = sn_class_of(e);
  return c ? c->class_type : 0;
}
inline bool sn_header_only(const _KtEntity *e) { return e && e->item && (e->item->flags & KI_ENTITY_HEADER); }

/* Deferred class data (read on first use by the persistence units): 0 when readable. */
KtStatus sn_defio_read(_KtEntity *entity);
inline KtStatus ks_sn_defio_proxy_remove(_KtEntity *entity) {
  return entity && entity->item && entity->item->deferred_proxy ? sn_defio_read(entity) : 0;
}
/* Rights granted among those wanted (see sn_follow.cpp). */
constexpr KtNat32 kSnRead = 0x1, kSnWrite = 0x2, kSnExpand = 0x4, kSnDelete = 0x8, kSnChange = 0x10,
                  kSnSetOwner = 0x40;
KtNat32 ks_sn_entity_get_access(_KtEntity *entity, KtNat32 wanted, KtNat32 flags);
KtStatus sn_entity_access_failure(_KtEntity *entity, KtNat32 right);
/* A refused right: notified unless the id asked only whether (query bit). */
inline KtStatus sn_entity_refused(_KtEntity *entity, KtNat32 right, KtNat32 id) {
  return (id & KI_ENTITY_VAR_QUERY) ? KI_SESMAN_STATUS_ACCESS : sn_entity_access_failure(entity, right);
}
KtInt32 sn_entity_is_in_read_only_archive(const _KtEntity *entity);
/* Whether the entity stands for another one, and that one (cycle-checked). */
bool sn_entity_is_reference(const _KtEntity *entity);
_KtEntity *sn_entity_follow(_KtEntity *first, _KtEntity *entity, KtBoolean to_end, KtNat32 *highest);
_KtEntity *sn_entity_follow_to_end(_KtEntity *entity);
KtInt32 ks_sn_entity_is_leaf(_KtEntity *entity);
KtStatus ks_sn_entity_set_modified(_KtEntity *entity);
KtInt32 ks_sn_entity_in_mask(_KtEntity *entity, _KtMask mask);
_KtEntity *ks_sn_entity_get_ancestor(_KtEntity *entity, KtNat32 type);
KtStatus ks_sn_entity_reference(_KtEntity *entity);
KtStatus ks_sn_entity_unreference(_KtEntity *entity);
KtInt32 ks_sn_entity_is_referenced(_KtEntity *entity);
KtInt32 ks_sn_entity_is_modified(_KtEntity *entity, KtBitfield mask);
KtInt32 ks_sn_entities_are_linked(const _KtEntity *a, const _KtEntity *b);
/* Roots and archives: follow flag 0x1 follows a reference of another class first,
 * 0x2 an archive entity. The archive answer 1 stands for "no archive". */
_KtEntity *sn_entity_get_root(_KtEntity *entity, KtNat32 follow);
_KtEntity *sn_entity_get_archive(_KtEntity *entity, KtNat32 follow);
_KtEntity *ks_sn_entity_get_archive(_KtEntity *entity, KtBoolean follow);
constexpr uintptr_t kSnNoArchive = 1;
/* Types and accessors. */
KtInt32 ks_sn_entity_is_type(_KtEntity *entity, KtNat32 type);
KtNat32 ks_sn_entity_get_type(_KtEntity *entity, KtNat32 *own_type);
KtEntityClass *ks_sn_entity_type_get_user_class(KtNat32 type);
KtStatus ks_sn_entity_set_type_and_data(_KtEntity *entity, KtNat32 type, void *data);
KtStatus ks_sn_entity_get_data(_KtEntity *entity, void **data);
_KtEntity *ks_sn_entity_get_parent(_KtEntity *entity);
KtStatus ks_sn_entity_get_template(_KtEntity *entity, _KtEntity **template_entity);
KtStatus ks_sn_entity_set_current(_KtEntity *entity);
KtInt32 ks_sn_entity_is_being_destroyed(const _KtEntity *entity);
KtStatus ks_sn_entity_debug(_KtEntity *entity, void *ignored, KtNat32 flags);
/* The item copy of copies and assigns: user data, then the class's copy call-back. */
KtStatus sn_entity_item_copy(_KtEntity *source, _KtEntity *destination, KtNat32 flags, void **data);

/* ---- variables, actions, update, enable, purge ------------------------------------------------- */
constexpr KtNat32 kSnVarIdBase = ~0x000F0000u;  // the base id: bits 16-19 cleared
inline KtNat32 sn_var_class_type(KtNat32 id) { return id >> 20; }
inline KtNat32 sn_var_number(KtNat32 id) { return id & 0xFFFu; }
inline bool sn_var_pre_defined(KtNat32 id) { return sn_var_class_type(id) == 0 && sn_var_number(id) <= 63; }
/* The class named by a variable or action id's class type (0-29 built in, 512 up user). */
KtEntityClass *sn_var_class(KtNat32 id);
/* The entity whose class answers an id: the entity, or where a reference leads when
 * the id names another class (none when there is no such entity). */
_KtEntity *sn_entity_select(_KtEntity *entity, KtNat32 id);
KtStatus ks_sn_entity_get_variable(_KtEntity *entity, KtNat32 id, _data *value);
KtStatus ks_sn_entity_set_variable(_KtEntity *entity, KtNat32 id, _data *value);
KtStatus sn_entity_get_image(_KtEntity *entity, KtBoolean use_class_image, _data *value);
KtStatus sn_entity_get_points(_KtEntity *entity, KtDoublePoint *first, KtDoublePoint *second, KtDoublePoint *centre);

KtStatus ks_sn_entity_action(_KtEntity *entity, KtNat32 id, KtEntityWord *args);
constexpr KtInt32 kSnUpdateForce = static_cast<KtInt32>(0x80000000u);
KtNat32 ks_sn_entity_update_state(_KtEntity *entity, KtInt32 mode, KtInt32 *status);
KtStatus sn_entity_update(_KtEntity *entity, KtNat32 stamp, KtInt32 mode, bool hooks, KtInt32 *status,
                          KtNat32 *highest);
struct KtEntityWatch {
  _KtEntity *entity;
  KtNat32 last;
};
KtInt32 ks_sn_entity_time_update(KtEntityWatch *watch, KtInt32 *change);
KtStatus ks_sn_entity_enable(_KtEntity *entity, KtNat32 flags);
KtStatus ks_sn_entity_purge(_KtEntity *entity, KtNat32 flags);
/* The shading entities' part in enabling (0: the entity's shader takes part, 2: not). */
KtStatus ks_sn_shader_entity_enable(_KtEntity *entity, KtNat32 id, KtNat32 flags);
/* The capability numbers the shader table gives for a shader index. */
KtStatus ks_sn_shader_get_capabilities(void *none, KtNat32 index, KtNat32 *count, const KtNat32 **list);

_KtEntity *ks_sn_entity_create(const char *name, KtEntityClass *entity_class, void *data);
_KtEntity *sn_entity_handle_create(const char *name, KtEntityItem *item, _KtEntity *parent);
_KtEntity *ks_sn_entity_create_user(const char *name, const char *user_class_name, void *shader);
_KtEntity *ks_sn_entity_copy(_KtEntity *entity, const char *name, KtNat32 flags);
KtStatus ks_sn_entity_assign(_KtEntity *target, _KtEntity *source, KtNat32 flags);
KtStatus ks_sn_entity_destroy(_KtEntity *entity, KtNat32 flags);
KtStatus sn_entity_light_destroy(_KtEntity *entity);
KtStatus sn_entity_disinherit(_KtEntity *entity);
_KtEntity *sn_entity_create_pre_defined(const char *name, _KtMask mask);
/* Points a class data's interface shader ("kientity") at the entity. */
void sn_entity_point_interface(_KtEntity *entity);

KtStatus ks_sn_entity_exchange(_KtEntity *entity, _KtEntity *container, _KtEntity *position, KtNat32 mode);
KtStatus ks_sn_entity_find_and_replace(_KtEntity *root, _KtEntity *entity, KtNat32 mode);

/* Expansion (sn_expand.cpp). */
KtInt32 ks_sn_entity_expand(_KtEntity *entity, _KtMask mask, KtNat32 flags, KtEntityRef **list);
KtInt32 ks_sn_entity_expand_all(_KtEntity *entity);
KtInt32 ks_sn_entity_expand_prepend(KtEntityRef **list, _KtEntity *child, _KtMask mask, KtNat32 flags,
                                    KtInt32 *count);
/* Holds the tree lock and the search root and depth for the duration of a walk. */
class SnWalk {
 public:
  SnWalk(KtSnTree *tree, _KtEntity *root);
  ~SnWalk();
  SnWalk(const SnWalk &) = delete;
  SnWalk &operator=(const SnWalk &) = delete;

 private:
  KtSnTree *tree_;
};

/* ---- names, paths and search ----------------------------------------------------------------- */
KtStatus sn_entity_lookup_name(KtSnTableId table, KtNat32 number, char *buffer);
KtStatus sn_entity_name_get_name(const char *stored, char *buffer);
const char *sn_entity_name_get_name_for_output(const char *stored);
const char *ks_sn_entity_get_name_for_output(const _KtEntity *entity);
KtStatus ks_sn_entity_get_name(const _KtEntity *entity, char *buffer);
KtStatus ks_sn_entity_get_raw_name(const _KtEntity *entity, char *buffer);
KtStatus sn_entity_assign_name(_KtEntity *entity, const char *name);
KtStatus sn_entity_set_zero_name_id(_KtEntity *entity);
KtStatus sn_entity_set_name_id(_KtEntity *entity, KtNat32 number);
KtInt32 sn_entity_compare_name(const _KtEntity *entity, const char *name);
KtInt32 sn_entity_compare_names(const KtEntityRef *a, const KtEntityRef *b);
KtNat32 sn_get_name_and_version(const char *name, char *buffer);
KtStatus sn_entity_create_unique_name(_KtEntity *parent, _KtEntity *entity, const char *wanted, char *result);
KtStatus sn_entity_rename(_KtEntity *entity, _KtEntity *parent, const char *name);
KtStatus sn_notify_entity_references(_KtEntity *entity, KtNat32 flags, KtNat32 message);
KtStatus sn_entity_get_path(const _KtEntity *entity, KtBoolean raw, char *buffer, KtNat32 size);
KtInt32 ks_sn_entity_name_matches(const char *name, const char *pattern, KtNat32 flags);
KtInt32 sn_entity_matches(_KtEntity *entity, const char *pattern, const KtEntitySearch *search, KtBoolean name_only);
KtInt32 ks_sn_entity_has_capabilities(_KtEntity *entity, KtBoolean all, _KtMask capabilities);
KtStatus ks_sn_entity_search(_KtEntity *root, KtEntitySearch *search, KtNat32 *count, KtEntityRef **list);
/* The first entity a search finds, or null. */
_KtEntity *sn_entity_search_first(_KtEntity *root, KtEntitySearch *search);
KtInt32 ks_sn_entity_find(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter,
                          KtInt32 depth, KtNat32 flags, KtNat32 max_count, KtEntityRef **list);
_KtEntity *ks_sn_entity_find_with_capability(_KtEntity *root, KtNat32 capability, KtNat32 flags);
_KtEntity *ks_sn_entity_find_from_path(_KtEntity *root, const char *path);
_KtEntity *ks_sn_entity_get_child(_KtEntity *entity, KtNat32 type);
KtInt32 ks_sn_entity_is_pre_defined_archive(_KtEntity *entity);
/* The archive root standing at the top of an entity's tree (archives come later). */
_KtEntity *sn_entity_archive_root(_KtEntity *top, const char **archive_name);

/* ---- directories ----------------------------------------------------------------------------- */
struct KtDirectory {
  _KtEntity *first_child;
  _KtMask child_mask;
  void *templates;  // ordinary: the template directory entity; template kind: a mask
  KtNat16 child_count;
  KtNat16 kind;
  void *unknown_elements;
};
constexpr KtNat16 kSnDirTemplate = 0x1;

KtDirectory *ks_sn_dir_create(KtNat16 kind, _KtMask child_mask);
KtStatus ks_sn_dir_destroy(KtDirectory *dir, KtNat32 flags);
KtStatus ks_sn_dir_clean(KtDirectory *dir, KtNat32 flags);
KtStatus ks_sn_dir_add(KtDirectory *dir, _KtEntity *child, _KtEntity *position, KtNat32 mode);
KtStatus ks_sn_dir_remove(KtDirectory *dir, _KtEntity *child);
KtBoolean ks_sn_dir_is_child(const KtDirectory *dir, const _KtEntity *entity);
KtBoolean ks_sn_dir_accept_child(const KtDirectory *dir, _KtEntity *child, _KtEntity *position, KtNat32 mode);
KtStatus ks_sn_dir_copy(const KtDirectory *dir, KtNat32 flags, KtDirectory **out);
KtInt32 ks_sn_dir_expand(KtDirectory *dir, _KtMask mask, KtNat32 flags, KtEntityRef **list);
KtStatus ks_sn_dir_set_child_mask(KtDirectory *dir, _KtMask mask);
KtStatus ks_sn_dir_get_child_mask(const KtDirectory *dir, _KtMask *mask);
KtBoolean ks_sn_dir_is_empty(const KtDirectory *dir);
KtStatus ks_sn_dir_debug(const KtDirectory *dir, KtNat32 flags);
_KtEntity *sn_dir_last(const KtDirectory *dir);
bool sn_dir_lists_children(const _KtEntity *entity);
KtNat32 sn_dir_get_template_type(const _KtEntity *entity);
_KtEntity *sn_dir_find_template(const KtDirectory *dir, KtNat32 type);
_KtEntity *ks_sn_directory_create(const char *name, _KtMask child_mask);
_KtEntity *sn_directory_create(const char *name, KtNat16 kind, _KtMask child_mask);
KtStatus ks_sn_directory_add_entity(_KtEntity *directory, _KtEntity *entity);
/* The directory's actions and variables, as its class call-backs answer them. */
KtStatus sn_dir_item_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args);
KtStatus sn_dir_item_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_dir_item_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);

KtStatus ks_sn_dir_initialise(void);
KtStatus ks_sn_dir_purge(void);
KtStatus ks_sn_dir_terminate(void);

constexpr KtNat32 kSnDirVarChildMask = 0x108001u;
constexpr KtNat32 kSnVarChildMask = 25u;
constexpr KtNat32 kSnActionSetTemplate = 0x800Du;
constexpr KtNat32 kSnActionGetTemplate = 0x800Eu;
constexpr KtNat32 kSnActionEmbedPlugIn = 0x8011u;
constexpr KtNat32 kSnActionSetInherited = 0x800Cu;
constexpr KtNat32 kSnVarQuery = 0x10000u;
constexpr KtNat32 kSnVarOwnerAccess = 0x20000u;
constexpr KtNat32 kSnVarJournal = 0x40000u;

/* ---- references (what copies and exchanges need of them) ------------------------------------- */
struct KtReference {
  char *path;
  _KtEntity *target;
  _KtEntity *owner;
  char *path_copy;
  KtNat32 flags;
  void *unknown_elements;
};
constexpr KtNat32 kSnRefTracks = 0x1, kSnRefVolatile = 0x2, kSnRefDestroyOnDestroy = 0x4,
                  kSnRefDestroyOnChange = 0x8, kSnRefLocal = 0x10000;

_KtEntity *ks_sn_reference_create(const char *name, const char *path, _KtEntity *target);
KtStatus ks_sn_reference_notify(_KtEntity *entity, const char *text, KtNat32 event);
KtNat32 ks_sn_reference_get_count(const _KtEntity *entity);
KtStatus ks_sn_reference_notify_modified(_KtEntity *entity);
KtStatus ks_sn_reference_notify_parent(_KtEntity *entity, _KtEntity *child, const char *text, KtNat32 event);
void ks_sn_reference_set_owner(KtReference *record, _KtEntity *entity);
/* A cleared record in the registry (null when out of memory), and its release. */
KtReference *ks_sn_reference_record_create(void);
void ks_sn_reference_record_release(KtReference *record);
/* Declares "ReferenceEntity", the class data of references in archives. */
KtStatus ks_sn_reference_declare_ksa_interpreter(void);

/* The reference class's variables: path 0x208001, target 0x208003, flags 0x20C002. */
KtStatus sn_reference_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_reference_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus ks_sn_ref_initialise(void);
KtStatus ks_sn_ref_purge(void);
KtStatus ks_sn_ref_terminate(void);

/* ---- entity tables: class type to one entity (or a path still to resolve) ---------------- */
struct KtEntityTable {
  KtHashTable entries;
  _KtMask path_types;  // the types whose value is still a path; KI_MASK_NONE when none
};
KtStatus ks_sn_entity_table_init(KtEntityTable *table);
_KtEntity *ks_sn_entity_table_get_entity(KtEntityTable *table, KtNat32 type);
/* Answers the entity there before (the caller's now). */
_KtEntity *ks_sn_entity_table_set_entity(KtEntityTable *table, KtNat32 type, _KtEntity *entity);
/* With type 0 the first entry holding the entity; answers the type cleared, or 0. */
KtNat32 ks_sn_entity_table_remove_entity(KtEntityTable *table, KtNat32 type, _KtEntity *entity);
KtStatus ks_sn_entity_table_copy(KtEntityTable *destination, const KtEntityTable *source);
KtInt32 ks_sn_entity_table_expand(KtEntityTable *table, _KtMask mask, KtEntityRef **list);
KtStatus ks_sn_entity_table_destroy(KtEntityTable *table, KtNat32 flags, KtBoolean destroy_entities);
/* An entry that holds a path until it is first asked for. */
KtStatus ks_sn_entity_table_set_path(KtEntityTable *table, KtNat32 type, const char *path);
_KtEntity *sn_entity_table_update_from_path(KtEntityTable *table, KtNat32 type, const char *path);

/* ---- entities in archives --------------------------------------------------------------------- */
/* Declares "Entity" and "EntityItem" with the archive module and maps "Entity" to its object type. */
KtStatus ks_sn_entity_declare_ksa_interpreters(void);
/* What the "EntityTable" element writes: the table, and the root whose entities are
 * written in full (others, or all with the marker 1, by path). */
struct KsEntityTableWrite {
  KtEntityTable *table;
  _KtEntity *root;
};
/* Declares "EntityTable" and "EntityTableEntry"; reading one gives a KtEntityTable made with KiAllocate. */
KtStatus ks_sn_entity_table_declare_ksa_tag_interpreters(void);

/* ---- schemes ----------------------------------------------------------------------------------- */
_KtEntity *ks_sn_scheme_create(const char *name, _KtEntity *source, _KtMask child_mask);
KtStatus ks_sn_schem_initialise(void);
KtStatus ks_sn_schem_update(void);
KtStatus ks_sn_schem_purge(void);
KtStatus ks_sn_schem_terminate(void);

/* ---- archives (what the entity model asks of them) ------------------------------------------------ */
struct KtArchive {
  KtArchive *prev, *next;
  char *name;
  char *orig_name;
  char *file;
  _KtEntity *root;
  KtNat32 use_count;
  KtNat32 flags;
  void *unknown_elements;
};
constexpr KtNat32 kSnArchiveReadOnly = 0x1, kSnArchiveModified = 0x2, kSnArchivePublicFlags = 0xFFFFFFu;

/* How archive roots are read and written: the entity persistence's functions (none:
 * loading fails and saving refuses). */
struct KtSnArchiveIo {
  char *(*peek_name)(const char *file);  // the name stored in a file, a new string
  KtStatus (*restore)(const char *path, FILE *file, KtNat32 read_flags, _KtEntity **root);
  KtStatus (*write)(_KtEntity *root, FILE *file, KtNat32 option);
  KtStatus (*save)(_KtEntity *root, const char *file);  // the tree to another file
};

struct KtSnArchives {
  KtArchive *first;  // the archive list, newest first
  KtNat32 initialised;
  KtFreeList free_list;
  KtEntityClass *archive_class;
  KtSnArchiveIo io;
};

/* The archive list: archive records link themselves in and out. */
void sn_archive_link(KtArchive *record);
void sn_archive_unlink(KtArchive *record);
KtArchive *sn_archive_of_root(const _KtEntity *root);
KtBoolean ks_sn_entity_is_archive_root(const _KtEntity *entity);
const char *ks_sn_archive_root_get_name(const _KtEntity *entity);
KtNat32 ks_sn_archive_root_get_flags(const _KtEntity *entity);
KtStatus ks_sn_entity_set_archive_modified(_KtEntity *root);

/* ---- user data ---------------------------------------------------------------------------------- */
struct KtUserData {
  char *name;  // none: an empty slot; none in the header slot
  _data value; // header slot: the number of entry slots (type 2)
  KtNat32 flags;
  void *unknown_elements;
};
typedef KtUserData *KtUserDataList;  // the header slot of one block, or none
/* Keys in place of a name. */
#define KI_SN_UDATA_SLOTS (reinterpret_cast<const char *>(static_cast<uintptr_t>(0)))
#define KI_SN_UDATA_ENTRIES (reinterpret_cast<const char *>(static_cast<uintptr_t>(1)))
#define KI_SN_UDATA_NAMES (reinterpret_cast<const char *>(static_cast<uintptr_t>(2)))

KtStatus ks_sn_user_data_set_value(KtUserDataList *list, const char *key, KtNat32 flags, const _data *value);
KtStatus ks_sn_user_data_get_value(KtUserDataList list, const char *key, KtNat32 flags, _data *out);
KtStatus ks_sn_user_data_copy(KtUserDataList list, KtUserDataList *out);
KtStatus ks_sn_user_data_ksa_write_all(void *writer, KtUserDataList list, KtNat32 flags);
KtStatus ks_sn_user_data_debug(KtUserDataList list, KtNat32 flags);
/* Copies the entries of the source's item to the destination's: as the source shows
 * them (its ancestors' inheritable entries included) or as its item holds them. */
KtStatus sn_user_data_copy_entries(_KtEntity *source, _KtEntity *destination, bool shown);
/* The slot of a name (none when absent). */
KtUserData *sn_user_data_find(KtUserDataList list, const char *name, bool allow_empty);
KtStatus ks_sn_entity_set_user_data(_KtEntity *entity, const char *key, KtNat32 flags, const _data *value);
KtStatus ks_sn_entity_get_user_data(_KtEntity *entity, const char *key, KtNat32 flags, _data *out);
KtStatus sn_entity_set_user_data(_KtEntity *entity, const char *key, KtNat32 flags, const _data *value);
KtStatus sn_entity_get_user_data(_KtEntity *entity, const char *key, KtNat32 flags, _data *out);

KtStatus ks_sn_udata_initialise(void);
KtStatus ks_sn_udata_purge(void);
KtStatus ks_sn_udata_terminate(void);

/* ---- sessions, shading and scene services ---------------------------------------------------- */
/* >>> sessions: the session record, its radiosity data and the session part's state */
struct _KtGenericReference;

/* A session's radiosity data: the solution's phase, the tone mode and what was last
 * applied to the radiosity module. */
struct KtRadiosityViewData;
struct KtRadiosityData {
  KtInt32 phase;  // -1 no solution
  KtNat32 overridden_shadows;
  KtNat32 int_flags;
  _KtEntity *ref_entity;
  _KtEntity *control_entity;
  FILE *solution_file;
  KtFloat convergence;
  KtFloat phase_fraction[3];
  KtFloat phase_limit[3];
  KtNat32 ref_state;
  KtNat32 control_state;
  KtNat32 change_count;
  KtRadiosityViewData *views;  // the views attached, linked through their next
};
constexpr KtNat32 kSnRadiosityToneLinear = 0x10000u, kSnRadiosityTonePiecewise = 0x20000u,
                  kSnRadiosityToneBits = 0xF0000u;
KtStatus ks_sn_radiosity_data_initialise(KtRadiosityData *data);
KtStatus ks_sn_radiosity_data_terminate(KtRadiosityData *data);
KtStatus ks_sn_radiosity_data_set_tone_mode(KtRadiosityData *data, KtNat32 mode);
KtNat32 ks_sn_radiosity_data_get_tone_mode(const KtRadiosityData *data);

/* A session view's radiosity data: its radiosity flags, how it shows intermediate
 * pictures and how long the radiosity work has taken (sn_radio.h). */
struct KtSessionViewData;
struct KtRadiosityViewData {
  KtBitfield radio_flags;
  KtNat32 run_flags;  // 0x1 show the solution, 0x2 stopped to show progress, 0x4 time limit reached
  KtDouble last_update;
  KtNat32 primaries_to_go;
  KtFloat update_interval;
  KtSessionViewData *view;
  KtRadiosityData *data;
  KtRadiosityViewData *next;
  KtStatus (*interrupt)(KtRadiosityViewData *view_data);
  KtNat32 tone_iterations;
  KtNat32 tone_change_count;
  void *rt_cache;
  KtNat32 rt_cache_state;
  KtNat32 solution_count;
  KtFloat time_limit;
  KtFloat elapsed;
  KtDouble start_time;
};

/* Session flags. */
constexpr KtNat32 kSnSessBoundsCached = 0x1u, kSnSessNoPreDefined = 0x2u, kSnSessUntitled = 0x4u,
                  kSnSessArchiveModified = 0x8u, kSnSessBoundsUser = 0x10u, kSnSessSaveRadiosity = 0x100u,
                  kSnSessAssignCurrent = 0x200u, kSnSessUserBits = 0x00FFFF00u, kSnSessOwnsPrims = 0x10000000u,
                  kSnSessInternalAttach = 0x20000000u, kSnSessSolutionFollows = 0x40000000u;

struct KtSnSession {
  _KtEntity *entity;
  std::atomic<KtNotifyHandler> notify_handler;
  KtSnNotifyData notify_data;
  _KtEntity *aux_entity;
  char *file_name;
  _KtGenericReference *prim_list;
  KtNat32 prim_list_id;
  _KtGenericReference *selection;
  KtNat32 selection_id;
  void *use_view;
  void *default_view;
  KtFloat bounds[6];
  KtFunc create_device;
  KtFunc destroy_device;
  _KtEntity *root_directory;
  _KtEntity *pre_defined_archive;
  _KtEntity *archives_directory;
  _KtEntity *pre_defined_root;
  _KtEntity *user_directory;
  _KtEntity *scene_slot;
  _KtEntity *view_reference;
  _KtEntity *prim_attributes;
  _KtEntity *rendering_controller;
  KtEntityTable created_repositories;
  KtEntityTable assigned_repositories;
  KtEntityTable current_entities;
  KtEntityTable pre_defined_repositories;
  KtHashTable controls;   // key -> _data made with KiAllocate
  KtHashTable callbacks;  // id -> function, or the none marker
  KtVector model_up;
  KtVector model_front;
  _KtEntity *selected_entity_ref;
  KtRadiosityData radiosity_data;
  KtNat32 flags;
  void *unknown_elements;
};

_KtEntity *ks_sn_session_create(const char *name, const char *file_name);
_KtEntity *ks_sn_session_lookup(const char *name);
KtStatus ks_sn_session_set(_KtEntity *session);
_KtEntity *ks_sn_session_current(void);
KtSnSession *ks_sn_session_from_entity(_KtEntity *entity);
void ks_sn_session_check_notify(KtNat32 message, const KtSnArgs &args);
KtStatus ks_sn_session_remove_prim_from_selection(_KtEntity *session, void *primitive);
void *ks_sn_session_get_use_view(KtSnSession *session);
/* A device made by the session's device-create call-back (else the manager's), or
 * null when there is none or it made none. */
void *ks_sn_session_create_device(KtSnSession *session, void *a, void *b, void *c, void *d);
KtStatus ks_sn_session_destroy_device(KtSnSession *session, void *a, void *b, void *c);
KtStatus ks_sn_session_update_primitive_attributes(KtSnSession *session, _KtEntity *entity);
_KtEntity *ks_sn_find_entity_from_type(_KtEntity *directory, KtNat32 type);
KtStatus ks_sn_session_get_repository_entities(KtSnSession *session, KtNat32 type, KtEntityRef **list);
KtStatus ks_sn_session_get_repository_primitives(KtSnSession *session, KtNat32 type,
                                                 _KtGenericReference **list, KtNat32 *state);
_KtEntity *ks_sn_session_get_directory(KtSnSession *session, KtNat32 kind, KtNat32 type, KtNat32 count,
                                       const KtNat32 *ids, KtNat32 flags);
/* A fresh automatic geometry id: bit 31 set, never one a session holds. */
KtNat32 ks_sn_session_fresh_geometry_id(void);
/* The counter the fresh ids come from (tests move it). */
KtNat32 *ks_sn_session_geometry_counter(void);
/* The active model axes (a current session's, else the defaults). */
const KtVector &ks_sn_session_active_up(void);
const KtVector &ks_sn_session_active_front(void);
const KtVector &ks_sn_session_active_side(void);
KtFloat ks_sn_session_length_scale(void);
KtFloat ks_sn_session_display_scale(void);
/* The render queue (sn_render_queue.cpp): suspend flags 0x1 wait for the running
 * update instead of interrupting it, 0x2 drop every waiting update, 0x4 do not requeue
 * the interrupted one, 0x8 requeue it whatever it asked for. A suspension asked on the
 * application thread with the queue running is counted (0) and the caller resumes it
 * once; elsewhere both answer 0 and do nothing. */
KtStatus ks_sn_render_queue_suspend(KtNat32 reason);
KtStatus ks_sn_render_queue_resume(void);
/* Actions behind KiRenderQueueAction. */
KtStatus ks_sn_render_queue_action(KtNat32 action, _data *argument);
KtStatus ks_sn_queue_initialise(void);
KtStatus ks_sn_queue_purge(void);
KtStatus ks_sn_queue_terminate(void);
KtStatus ks_sn_sess_initialise(void);
KtStatus ks_sn_sess_purge(void);
KtStatus ks_sn_sess_terminate(void);

/* What sessions use of the scene unit: the default scene with its light studio and
 * scenery named as given, and the classes a scene holds one of. */
_KtEntity *ks_sn_scene_create_default(const char *scene_name, const char *studio_name, const char *scenery_name);
KtInt32 ks_sn_scene_can_own_entity_type(KtNat32 type);
/* <<< sessions */

/* An entity argument of a shader descriptor: the entity the shader takes under an
 * argument index. */
struct KtSnShaderDescArg {
  _KtEntity *entity;
  KtSnShaderDescArg *next;
  KtNat16 index;
  KtNat16 flags;  // 0x0001 the entity is not the descriptor's
};
struct KtSnShaderDescFuncs {
  KtFunc set_arg, get_arg;
};
/* Binds an owner entity to its shader and the shader's table index. */
struct KtSnShaderDesc {
  void *shader;  // owned unless flag 0x20
  KtSnShaderDescFuncs *funcs;
  KtSnShaderDescArg *args;  // newest first
  KtSnShaderDesc *snapshot;
  KtNat32 flags;
  KtNat32 arg_count;
  KtNat16 index;
  KtNat32 params_time;
  void *unknown;
};
/* A new descriptor of the shader (its own index when `index` is 0) or of a new
 * shader made from the index; with neither, a descriptor borrowing no shader yet. */
KtSnShaderDesc *ks_sn_shader_desc_create(void *owner, void *shader, KtNat32 index);
KtStatus ks_sn_shader_desc_destroy(_KtEntity *entity, void *description, KtNat32 flags);
void *ks_sn_shader_desc_get_shader(const KtSnShaderDesc *description);
KtStatus ks_sn_shdes_initialise(void);
KtStatus ks_sn_shdes_purge(void);
KtStatus ks_sn_shdes_terminate(void);

KtStatus ks_sn_primitive_destroy_entity(_KtEntity *entity, KtNat32 type);

/* ---- the module record ------------------------------------------------------------------------ */
struct KtSnThreads {
  KtNat32 initialised;
  void *initialising_thread;
  std::atomic<void *> queue_thread;  // the render queue's worker while it runs
  KtFreeList lock_records;
};

struct KtSnNotify {
  KtNat32 initialised;
  std::atomic<KtNotifyHandler> notify_handler;
  std::atomic<KtInt32> notify_depth;
  std::atomic<KtNat32> interrupted;
  KtNat32 progress_mode;
  uintptr_t saved_progress_hook;
  KtSnNotifyData notify_data;
  KtFunc radiosity_offset_hook;
  KtNat32 notify_update_pending;
  KtFreeList progress_records;
  KtSnLock *lock;
};

struct KtSnConstantNode {
  char *source;
  char *text;
  KtSnConstantNode *next;
};

struct KtSnStrings {
  KtNat32 initialised;
  const KtGStringFuncs *functions;
  const char *special_sources[kSnSpecialCount];
  std::atomic<char *> specials[kSnSpecialCount];
  std::atomic<KtNat32> generation;  // advances on every type switch: the rings start again
  KtHashTable constants;
  KtFreeList constant_nodes;
  const KtGStringFuncs *type_functions[4];
  KtSnLock *strings_lock;
  KtSnLock *constants_lock;
};

struct KtSnTranslation {
  const char *row_name;
  KtNat32 row_id;
  char *name_copy;
  char *translation;
};
constexpr KtNat32 kSnTranslationRows = 45;

struct KtSnMessages {
  KtNat32 initialised;
  KtFreeList tables;
  KtSnLock *lock;
  KtSnMsgTable *first;
  char *folders[32];          // loader name list: folder of each file index
  KtNat32 current_file;
  char *current_folder;
  KtSnTranslation rows[kSnTranslationRows];
  bool translations_filled;
  char name_buffer[256];      // table names handed out by get_name_id
  char *id_text;              // KiMessageIdGetGString's buffer
};

struct KtSnFiles {
  KtNat32 initialised;
  KtSnReader *reader;
  KtSnReader console_slot;
  KtNat32 reader_count;
  KtSnReader *reader_slots[kSnReaders];
  KtNat32 reader_group;
  KtSnContext contexts[kSnContexts];
  KtNat32 file_mode;
  KtNat32 unanswered_queries;
  KtNat32 ask_state;
  KtSnArray hook_stack;
  KtFunc saved_search, saved_open, saved_close;  // the kernel's file call-backs in place before the hooks
  KtNat32 filters_filled;
  char image_filter[kSnImageFilterSize];
  KtNat32 image_filter_key;
  KtNat32 image_filter_built;
  KtSnArray drivers;  // KtSnDriverSpec, in place order
  char found_path[kSnPathSize];
  char dir_name[kSnPathSize];
  char base_name[kSnPathSize];
};

struct KtSnDirs {
  KtNat32 initialised;
  KtFreeList free_list;
  KtNat32 keep_empty;
};

struct KtSnRefs {
  KtNat32 initialised;
  KtFreeList free_list;
  KtEntityRef *registry;  // nodes hold reference records (as entity words)
};

/* >>> sessions: the session part */
struct KtSnSessions {
  KtNat32 initialised;
  KtFreeList records;
  KtSnArray all;       // KtSnSession * of every session, newest first
  KtSnSession *current;
  KtSnSession *default_session;
  KtSnSession *reading;
  KtNat32 untitled_count;
  KtHashTable default_controls;   // key -> _data made with KiAllocate
  KtHashTable default_callbacks;  // id -> function, or the none marker
  KtFloat length_scale;
  KtFloat display_scale;
  KtVector default_up, default_front, default_side;
  KtVector active_up, active_front, active_side;
  KtNat32 geometry_counter;  // automatic geometry ids
  KtNat32 change_counter;    // stamps of classes whose cached data depends on lengths
};
/* <<< sessions */

struct KtSnShaderDescs {
  KtNat32 initialised;
};

struct KtSnMasks {
  KtNat32 initialised;
  KtFreeList free_list;
  _KtMaskRecord *interned;
  KtNat32 predefined_count;
  _KtMaskRecord predefined[KI_MASK_PREDEFINED_COUNT];
  KtSnArray returned;  // flag lists handed out
};

struct KtSnAppl {
  KtNat32 initialised;
  KtApplContext context;
};

struct KtSnUserDataState {
  KtNat32 initialised;
  KtNat32 name_count;
  KtNat32 name_capacity;
  char **names;      // pointers into the blocks, name_capacity of them
  KtNat32 block_count;
  char **blocks;     // blocks of 32 names of 32 characters
};

struct KtSnShadeTable;

/* Values of controls kept for the units that read them. */
struct KtSnControls {
  KtNat32 initialised;
  KtFunc create_device, destroy_device;
  KtBoolean deferred_read;
  KtNat32 camera_sense;
  KtNat32 thumbnail_mode;
  KtNat32 scan_mark_length;
  KtColour scan_mark_colour;
  KtNat32 sview_flags;
  KtNat32 light_prim_flags;
  KtDouble light_prim_scale;
  KtNat32 view_flags;
  KtDouble phase_weights[8];      // the whole execution, then phases 0 to 6
  KtDouble radiosity_weights[5];
  KtFunc material_name_hook;      // none: the default
};

struct KtSnFuncDesc;
struct KtSnModule {
  KtSnAppl appl;
  KtNat32 manager_flags;
  KtNat32 state_word;  // the module's initialised and started bits
  KtSnThreads threads;
  KtSnNotify notify;
  KtSnStrings strings;
  KtSnMessages messages;
  KtSnFiles files;
  KtSnMasks masks;
  KtSnTree tree;
  KtSnDirs dirs;
  KtSnRefs refs;
  KtSnArchives archives;
  KtSnUserDataState udata;
  KtBoolean thumbnails;  // the thumbnails switch: class call-backs make thumbnails only while it is on
  KtSnSessions sessions;
  KtSnShaderDescs shdes;
  KtSnControls controls;
  KtSnShadeTable *shade;  // the shader table, while its unit is up
  KtFreeList func_descriptors;
  KtHashTable func_table;
  KtSnFuncDesc *func_last;  // the head descriptor of the key last looked up (they live with the table)
  KtNat32 func_counters[2];
  KtNat32 picking_word;
  KtFloat length_scale;
  KtNat32 execution_switch;  // off while a shader-holding entity runs its own shader
};

constexpr KtNat32 kSnManagerInitialised = 0x1, kSnManagerStringTypeFixed = 0x2, kSnManagerCleanUp = 0x4;
constexpr KtNat32 kSnStateInitialised = 0x1, kSnStateStarted = 0x2;

/* The module record; null before ks_sn_vars_initialise and after ks_sn_vars_terminate. */
extern KtSnModule *g_ks_sn_module;
inline KtSnModule *ks_sn_module() { return g_ks_sn_module; }

/* The application context; null before its unit's initialise. */
inline KtApplContext *ks_sn_appl() {
  KtSnModule *m = g_ks_sn_module;
  return m && m->appl.initialised ? &m->appl.context : nullptr;
}

KtStatus ks_sn_vars_initialise(void);
void sn_vars_init_globals(KtSnModule *record);
KtStatus ks_sn_vars_purge(void);
KtStatus ks_sn_vars_terminate(void);

KtStatus ks_sn_thred_initialise(void);
KtStatus ks_sn_thred_purge(void);
KtStatus ks_sn_thred_terminate(void);

/* A free list record, zeroed (null when exhausted). */
void *sn_zalloc(KtFreeList list, size_t size);

#endif /* KI_SN_INTERNAL_H */
