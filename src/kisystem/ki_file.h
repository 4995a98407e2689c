/*
 * ki_file.h - file access over the C library's streams, with replaceable open,
 * close and search hooks; paths, file sizes, directories, byte order of 8-byte
 * values, and the 32-bit wide-character string primitives.
 *
 * Paths are the host's own (POSIX paths). A file handle is a C library stream.
 */
#ifndef KI_FILE_H
#define KI_FILE_H

#include <stdio.h>

#include "ki_types.h"

/* ---- open flags ---------------------------------------------------------------
 * The low four bits give the mode; the update flag opens for reading and writing
 * ("rb+", "wb+", "ab+"); the quiet flag keeps a failed open from raising a
 * diagnostic. */
#define KI_FILE_MODE_MASK 0x0Fu
#define KI_FILE_READ 0x01u
#define KI_FILE_WRITE 0x02u
#define KI_FILE_APPEND 0x03u
#define KI_FILE_QUIET 0x10u
#define KI_FILE_UPDATE 0x20u

/* Seek origins of KiFileSeek. */
#define KI_FILE_SEEK_START 1u
#define KI_FILE_SEEK_END 2u
#define KI_FILE_SEEK_CURRENT 3u

/* Call-backs of module 1 given out for files (read only). */
#define KI_CB_FILE_READ 0x1001Cu
#define KI_CB_FILE_WRITE 0x1001Du
#define KI_CB_FILE_SEEK 0x1001Eu
#define KI_CB_FILE_TELL 0x1001Fu
#define KI_CB_FILE_REWIND 0x10020u

/* Byte order: the largest value KiByteOrderConvert rearranges. */
#define KI_BYTE_ORDER_MAX 16u

/* ---- hooks (call-backs 0x10012, 0x10013, 0x10014) --------------------------------
 * Open: (path, flags, context) -> stream or null. Close: (stream) -> status.
 * Search: (name, search path, out full path, try the name first) -> status; the
 * full path is the system's, valid until the calling thread's next search. */
typedef FILE *(*KtFileOpenFunc)(const char *path, KtNat32 flags, void *context);
typedef KtStatus (*KtFileCloseFunc)(FILE *stream);
typedef KtStatus (*KtFileSearchFunc)(const char *name, const char *search_path,
                                     const char **full_path, KtBoolean try_name_first);

/* The default hooks. */
KI_INNER FILE *ks_ss_file_open(const char *path, KtNat32 flags, void *context);
KI_INNER KtStatus ks_ss_file_close(FILE *stream);
KI_INNER KtStatus ks_ss_file_search(const char *name, const char *search_path,
                                  const char **full_path, KtBoolean try_name_first);

/* ---- streams ------------------------------------------------------------------------ */
/* Opens through the open hook, handing it the stored file context. */
KI_API FILE *KiFileOpen(const char *path, KtNat32 flags);
KI_API FILE *KiFileOpenExtended(const char *path, KtNat32 flags, void *context);
/* The context word handed to the next open (any thread's); every default open clears it. */
KI_API KtStatus KiFileSetContext(void *context);
KI_API void *KiFileGetContext(void);
KI_API KtStatus KiFileClose(FILE *stream);
/* 0 when all `count` items were transferred, else 2. */
KI_API KtStatus KiFileRead(FILE *stream, void *buffer, KtNat32 size, KtNat32 count);
KI_API KtStatus KiFileWrite(FILE *stream, const void *buffer, KtNat32 size, KtNat32 count);
/* A seek from the start (or the current position) past the end of a writable file
 * fills the gap with zero bytes. */
KI_API KtStatus KiFileSeek(FILE *stream, long offset, KtNat32 origin);
KI_API long KiFileTell(FILE *stream);
KI_API KtStatus KiFileRewind(FILE *stream);
KI_API KtStatus KiFileFlush(FILE *stream);
/* Searches `name` along the search path ("a;b/": a/name, then b/name). */
KI_API KtStatus KiFileSearch(const char *name, const char *search_path, const char **full_path,
                             KtBoolean try_name_first);

/* ---- paths ---------------------------------------------------------------------------- */
KI_API KtStatus KiDirectoryCreate(const char *path);
/* Size of the open stream when one is given, else of the named file; a size that
 * does not fit in 32 bits fails with 0x20000012. */
KI_API KtStatus KsPathnameGetFileSize(const char *path, FILE *stream, KtNat32 *size);
/* The classic Mac OS form of a POSIX path ("dir/file" -> ":dir:file"); a new
 * string freed with KiDeallocate, null for a path without a separator. */
KI_API char *KsSystemGetMacPath(const char *path);

/* ---- byte order ------------------------------------------------------------------------
 * A permutation has one entry per byte: entry k is the position in memory of the
 * byte of significance k. */
KI_API KtStatus KiByteOrderEnquire(KtType type, KtNat32 *count, KtNat32 *permutation);
KI_API KtStatus KiByteOrderConvert(const KtNat32 *from, const KtNat32 *to, KtNat32 count,
                                   const void *source, void *destination);

/* ---- 32-bit wide-character strings ---------------------------------------------------------
 * The C library's functions of these names for strings of 32-bit characters ending
 * in a zero character; the comparisons return the difference of the first two
 * characters that differ. */
KI_INNER KtNat32 __ki_wcslen(const KtInt32 *string);
KI_INNER KtInt32 *__ki_wcscpy(KtInt32 *destination, const KtInt32 *source);
KI_INNER KtInt32 *__ki_wcsncpy(KtInt32 *destination, const KtInt32 *source, KtNat32 count);
KI_INNER KtInt32 *__ki_wcscat(KtInt32 *destination, const KtInt32 *source);
KI_INNER KtInt32 __ki_wcscmp(const KtInt32 *a, const KtInt32 *b);
KI_INNER KtInt32 __ki_wcsncmp(const KtInt32 *a, const KtInt32 *b, KtNat32 count);
KI_INNER KtInt32 *__ki_wcschr(const KtInt32 *string, KtInt32 character);

#endif /* KI_FILE_H */
