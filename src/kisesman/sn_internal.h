/*
 * sn_internal.h - what every room of the session manager shares: statuses and sizes,
 * typed arguments, threads, locks and arrays, notifications, strings, messages and
 * files, as far as more than one room calls them. Not part of the call interface.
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
constexpr KtNat32 kSnNameSize = 3072;    // shown names
constexpr KtNat32 kSnPathSize = 0x6000;  // path texts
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

/* ---- locks, signals, threads, arrays -------------------------------------------------- */
struct KtSnLock;
struct KtSnSignal;
struct KtSnThreadHandle;
KtSnThreadHandle *ks_sn_thread_create(KtThreadStartFunc function, void *argument);
KtNat32 ks_sn_thread_get_id(void);
KtStatus ks_sn_thread_exit(KtStatus value);
KtStatus ks_sn_thread_join(KtSnThreadHandle *handle, KtStatus *status);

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

KtStatus ks_sn_notify_data_initialise(KtSnNotifyData *data);
KtStatus ks_sn_notify_data_terminate(KtSnNotifyData *data);
/* A notification from C++ code of the session manager: typed by construction. */
extern "C" KtInt32 ks_sn_notify_typed(_KtEntity *entity, KtNat32 kind, KtNat32 message, _data *reply,
                                      const char *signature, ...);
KtStatus ks_sn_notify_set_handler(std::atomic<KtNotifyHandler> *slot, KtNotifyHandler handler);
KtNotifyHandler ks_sn_notify_get_handler(std::atomic<KtNotifyHandler> *slot);
KtStatus ks_sn_session_output_message(_KtEntity *session, const char *format, ...);
KtStatus ks_sn_session_output_data(_KtEntity *session, const _data *value);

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
void ks_sn_string_deallocate(void *string);
char *ks_sn_ascii_convert(const char *text);
KtStatus ks_sn_string_convert(char *destination, KtNat32 to, const char *source, KtNat32 from);
char *ks_sn_string_get_constant(const char *literal);
char *ks_sn_string_get_special(KtNat32 index);
/* The current type's formatted print, bounded; no %n. */
KtStatus ks_sn_string_sprintf(char *buffer, KtNat32 size, const char *format, ...);
/* The extended formatted print over typed arguments (see sn_format.cpp). */
KtStatus ks_sn_string_ext_format(char *buffer, KtNat32 size, const char *format, const KtSnArgs &args);
KtStatus ks_sn_string_encode(const char *string, void *stream);
KtStatus ks_sn_string_decode(char **string, void *stream);
// An archive string attribute (type 10) holding a UTF-8 copy of the string, added to
// the attribute list under `tag` (a null string adds nothing); and the attribute of
// that tag read back from the read stack into a new string of the current type
// (null when it is absent or null).
KtStatus ks_sn_string_ksa_write(const char *string, struct KcTagAttributes *attributes, KtNat32 tag);
KtStatus ks_sn_string_ksa_read(char **string, struct KcTagStackElement *element, KtNat32 tag);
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

/* ---- messages ------------------------------------------------------------------------------- */
struct KtSnMsgTable;
/* A table argument: 0 none, 1 the session manager's table, else a table name. */
typedef const char *KtSnTableId;
#define KI_SN_TABLE_NONE (reinterpret_cast<KtSnTableId>(static_cast<uintptr_t>(0)))
#define KI_SN_TABLE_SESMAN (reinterpret_cast<KtSnTableId>(static_cast<uintptr_t>(1)))

KtSnMsgTable *ks_sn_messages_create(KtInt32 leaf_bits, KtInt32 middle_bits, KtInt32 top_bits,
                                    const char *name, KtNat32 load_flags);
KtStatus ks_sn_messages_load(KtSnMsgTable *table, const char *folder);
KtStatus ks_sn_message_lookup(KtSnTableId table, KtNat32 number, char *buffer, KtNat32 size);
KtStatus ks_sn_messages_set_string_type(const char *word);
KtStatus ks_sn_messages_make_name(KtSnTableId table, KtNat32 number, char *buffer, KtNat32 size);
char *ks_sn_messages_get_std_name(KtNat32 number);
KtNat32 ks_sn_messages_get_name_id(const char *name, KtSnTableId *table, const char **rest);
KtInt32 ks_sn_msg_strings_are_equal(const char *first, const char *second);
// Whether the text is a name or a translation of the translation table: only such a text
// can be equal to another by ks_sn_msg_strings_are_equal.
KtBoolean ks_sn_msg_string_is_translated(const char *text);

/* ---- files: requests, line reader, path iterator ------------------------------------------ */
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
KtStatus ks_sn_file_push(KtNat32 group, FILE *file);
FILE *ks_sn_file_pop(KtNat32 group);
char *ks_sn_file_get_word(void);
KtStatus ks_sn_path_begin(KtSnPath *path, const char *text, const char *separators, const char *quotes);
const char *ks_sn_path_get_item(KtSnPath *path);
const char *ks_sn_path_get_archive(KtSnPath *path);
KtStatus ks_sn_path_end(KtSnPath *path);
KtNat32 ks_sn_file_get_mode(void);
KtStatus ks_sn_file_set_mode(KtNat32 value);
/* The kernel's file hooks while file mode bit 0x8 is set; a word pushed on the hook
 * stack (non-zero: names the kernel opens are UTF-8). */
KtStatus ks_sn_ravd_file_push(KtNat32 word);
KtStatus ks_sn_ravd_file_pop(void);
void *ks_sn_driver_lookup(uintptr_t driver);
KtStatus ks_sn_utils_get_image_filter(KtNat32 request_flags, const char **text);
/* The text of a message of table 1 without its closing line ends (false: none). */
bool sn_utils_message_text(KtNat32 message, char *text, size_t size);

#endif /* KI_SN_INTERNAL_H */
