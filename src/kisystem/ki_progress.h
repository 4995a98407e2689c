/*
 * ki_progress.h - progress reports of long operations, filtered per module and
 * handed to the application's progress call-back (0x1000C).
 */
#ifndef KI_PROGRESS_H
#define KI_PROGRESS_H

#include "ki_types.h"

KI_API KtStatus KiProgress(KtNat32 id, _data *value);
KI_API KtStatus KiProgressControlSet(KtNat32 module, KtNat32 key, _data *value);
KI_API KtStatus KiProgressControlGet(KtNat32 module, KtNat32 key, _data *value);
KI_API const char *KiProgressGetProcessString(KtNat32 module, KtNat32 process);
/* Formats into a per-thread buffer of 256 bytes (longer results are cut) and returns it. */
KI_API const char *KiSprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif /* KI_PROGRESS_H */
