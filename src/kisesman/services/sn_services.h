/*
 * sn_services.h - what the service files alone share: argument decoding, threads,
 * the notification core, strings, message tables, the file reader, streams and
 * drivers, and the services' initialise and terminate. Not part of the call
 * interface.
 */
#ifndef KI_SN_SERVICES_H
#define KI_SN_SERVICES_H

#include "sn_internal.h"

/* ---- statuses and sizes ------------------------------------------------------------------ */
constexpr KtNat32 kSnOutputSize = 6144;  // formatted notification texts

/* ---- typed arguments --------------------------------------------------------------------- */
/* Argument signature letters: i Int32, u Nat32, d double, s string, p pointer. A
 * signature decodes a C argument list into typed arguments (false when too long). */
bool ks_sn_args_decode(KtSnArgs *out, const char *signature, va_list list);

/* ---- threads ----------------------------------------------------------------------------------- */
KtNat32 ks_sn_thread_avaliable(void);
void *ks_sn_thread_self(void);
KtNat32 ks_sn_thread_num_of_processors(void);

/* ---- notifications ----------------------------------------------------------------------- */
constexpr KtNat32 kSnNotifyDataText = 1542;

/* The core: the typed arguments feed the text, the raw list goes to the handler. */
KtInt32 ks_sn_session_notify(_KtEntity *entity, KtNat32 kind, KtNat32 message, _data *reply,
                             const KtSnArgs &args, va_list raw);
KtInt32 sn_notify_default_handler(_KtEntity *entity, KtNat32 kind, KtNat32 message, const char *text,
                                  _data *reply, va_list args);
/* The streams of the default handler (standard input and error unless replaced). */
void ks_sn_notify_set_streams(FILE *input, FILE *output);
/* The argument signature of a message number, or null when the system does not know it. */
const char *ks_sn_message_signature(KtNat32 message);
/* A notification whose arguments are typed by the message's signature (untyped for
 * messages without one). */
KtInt32 ks_sn_notify_by_message(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, va_list list);

KtStatus ks_sn_notfy_initialise(void);
KtStatus ks_sn_notfy_update(void);
KtStatus ks_sn_notfy_purge(void);
KtStatus ks_sn_notfy_terminate(void);

/* ---- strings -------------------------------------------------------------------------------- */
void *ks_sn_string_allocate(KtNat32 size);
KtStatus ks_sn_string_ascii_convert(char *buffer, const char *text);
KtStatus ks_sn_string_set_type(KtNat32 type);
char *ks_sn_string_get_temp(KtNat32 size);
KtStatus ks_sn_string_get_nat32(const char *text, const char **end, KtNat32 *value);
KtInt32 ks_sn_string_has_prefix(const char *string, const char *prefix);
KtStatus ks_sn_string_vsprintf(char *buffer, KtNat32 size, const char *format, va_list list);

KtStatus ks_sn_strng_initialise(void);
KtStatus ks_sn_strng_update(void);
KtStatus ks_sn_strng_purge(void);
KtStatus ks_sn_strng_terminate(void);

/* ---- messages ------------------------------------------------------------------------------- */
KtNat32 ks_sn_messages_load_flags(const KtSnMsgTable *table);
const char *ks_sn_messages_path(const KtSnMsgTable *table);
KtStatus sn_message_lookup_standard(KtNat32 number, char *buffer, KtNat32 size);

KtStatus ks_sn_msgs_initialise(void);
KtStatus ks_sn_msgs_update(void);
KtStatus ks_sn_msgs_purge(void);
KtStatus ks_sn_msgs_terminate(void);

/* ---- files: requests, line reader, path iterator, streams, drivers ------------------------- */
constexpr KtNat32 kSnReaderBuffer = 12288;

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
KtStatus get_dir_and_base_names(const char *path, const char **folder, const char **base);
KtInt32 ks_sn_file_get_bom(void);
char *ks_sn_file_get_line(void);
KtNat32 ks_sn_file_get_line_number(void);
long ks_sn_file_get_line_offset(void);
KtInt32 ks_sn_path_has_item(const KtSnPath *path);
FILE *ks_sn_stream_open_file(const char *name);
KtStatus ks_sn_stream_to_file(const void *data, KtNat32 length, FILE *file);
KtStatus ks_sn_stream_from_file(void *data, KtNat32 length, FILE *file);
KtStatus ks_sn_stream_seek_file(long offset, FILE *file);
KtStatus ks_sn_stream_close_file(FILE *file);
/* One attempt on one path: 0 checks passed, nothing opened; 1 opened; 3 opened and
 * lock file made; 4 a lock file exists; 5 an existence check failed; 6 not opened. */
KtInt32 sn_file_open(const char *path, KtNat32 flags, FILE **file);
FILE *sn_utils_ravd_file_open(const char *name, KtNat32 mode, void *kind);
KtStatus sn_utils_ravd_file_close(FILE *file);
KtStatus sn_utils_ravd_file_search(const char *name, const char *search_path, const char **full_path,
                                   KtBoolean try_name_first);

/* Drivers and image filters. */
KtStatus sn_utils_init_drivers(KtSnArray *list, KtNat32 update);
KtStatus ks_sn_utils_update_drivers(void);
void *sn_driver_spec_get_driver(KtSnDriverSpec *spec, KtNat32 required, KtNat32 excluded);
KtStatus ks_sn_utils_update_image_filter(KtNat32 request_flags);
void sn_utils_drivers_destroy(KtSnArray *list);

KtStatus ks_sn_utils_initialise(void);
KtStatus ks_sn_utils_update(void);
KtStatus ks_sn_utils_purge(void);
KtStatus ks_sn_utils_terminate(void);

/* ---- threads: the unit ----------------------------------------------------------------------- */
KtStatus ks_sn_thred_initialise(void);
KtStatus ks_sn_thred_purge(void);
KtStatus ks_sn_thred_terminate(void);

#endif /* KI_SN_SERVICES_H */
