/*
 * sn_progress.h - progress levels of the session manager: one stack per thread,
 * reported to the application as kind-12 notifications. Not part of the call
 * interface.
 */
#ifndef KI_SN_PROGRESS_H
#define KI_SN_PROGRESS_H

#include "kisesman.h"

/* One open level, from the notification unit's free list. */
struct KtSnProgress {
  KtSnProgress *parent;
  KtNat32 depth;
  KtNat32 progress_id;
  KtNat32 flags;      // 0x10000 silent (inherited), 0x1000000 a stream level
  KtDouble value;     // own completion in percent
  KtDouble scale;     // applied to reported values; 0 for a stream of unknown size
  KtDouble weight;    // share of the parent's range, 0 to 1
  const char *stream_name;
  const char *stream_file;
};

/* Results: 0, 0x40 when the application answered 6 (the work is to stop), or a
 * failure. All act on the calling thread's stack; a null session is the current one. */
KtStatus ks_sn_progress_begin(_KtEntity *session, KtNat32 id, KtNat32 flags, KtNat32 message, ...);
KtStatus ks_sn_progress_end(_KtEntity *session, KtNat32 id);
KtStatus ks_sn_progress_percent(_KtEntity *session, KtNat32 id, KtDouble value, KtNat32 message, ...);
KtStatus ks_sn_progress_counter(_KtEntity *session, KtNat32 id, KtNat32 count, KtNat32 message, ...);
KtStatus ks_sn_progress_tick(_KtEntity *session, KtNat32 id, KtNat32 message, ...);
KtStatus ks_sn_progress_set_weight(_KtEntity *session, KtNat32 id, KtDouble weight, KtBoolean absolute);
KtStatus ks_sn_progress_get_offset(KtDouble *offset);
/* Open levels on the calling thread. */
KtInt32 ks_sn_progress_depth(void);
/* A stream level: `file` is the file's path (its size is asked for a size of -1). */
KtStatus ks_sn_progress_begin_stream(const char *name, const char *file, KtNat32 selector, KtInt32 size);
KtStatus ks_sn_progress_stream_info(const char *text, KtNat32 position);
KtStatus ks_sn_progress_end_stream(void);
KtDouble sn_progress_get_percent(const KtSnProgress *record);
/* The kernel's progress call-back while the session manager runs. */
KtStatus sn_ravd_progress(KtNat32 event, _data *value);
/* Forgets every thread's stack (the notification unit came up or went down). */
void ks_sn_progress_new_generation(void);

#endif /* KI_SN_PROGRESS_H */
