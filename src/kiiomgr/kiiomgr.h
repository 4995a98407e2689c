/*
 * kiiomgr.h - public interface of the object I/O manager (149): the one call
 * interface through which objects are stored on a stream and read back. It
 * forwards each call to the object-stream back end ("KiOb" streams, module 112)
 * or the archive back end (module 150), chosen by a mode and an archive version.
 *
 * A stream is the caller's handle; the back ends move its bytes through the
 * manager's hooks (without hooks the handle is an open C file).
 */
#ifndef KI_KIIOMGR_H
#define KI_KIIOMGR_H

#include "ki_types.h"
#include "kiobject.h"

#define KI_MODULE_IOMANAGER 149u

/* Modes of control 0x950001. */
#define KI_OBJECT_MODE_NONE 0u
#define KI_OBJECT_MODE_AUTOMATIC 1u
#define KI_OBJECT_MODE_STREAMS 2u
#define KI_OBJECT_MODE_ARCHIVES 3u

/* Open flags. */
#define KI_OBJECT_OPEN_READ 1u
#define KI_OBJECT_OPEN_WRITE 2u

/* Writes go to the archive back end for archive versions above this one. */
#define KI_OBJECT_STREAM_VERSION_LAST 0x0702FFFFu

#define KI_CTL_OBJECT_MODE 0x950001u      /* KtEnum, 1 */
#define KI_CTL_OBJECT_VERSION 0x950002u   /* KtEnum, 0x07070000 */
#define KI_CTL_OBJECT_USER_DATA 0x950003u /* KtGenericPtr, null; a block from KiAllocate, owned */

/* Hooks, set in the back ends. */
#define KI_CB_OBJECT_STREAM_READ 0x950001u
#define KI_CB_OBJECT_STREAM_WRITE 0x950002u
#define KI_CB_OBJECT_STREAM_SEEK 0x950003u
#define KI_CB_OBJECT_STREAM_OPEN 0x950004u
#define KI_CB_OBJECT_STREAM_CLOSE 0x950005u
/* The call interface by id. */
#define KI_CB_OBJECT_DECLARE_API 0x950006u
#define KI_CB_OBJECT_WRITE 0x950007u
#define KI_CB_OBJECT_READ 0x950008u
#define KI_CB_OBJECT_SET_FUNC_API 0x950009u
#define KI_CB_OBJECT_GET_VERSION_API 0x950019u
#define KI_CB_OBJECT_GET_STORED_COUNT_API 0x95001Au
#define KI_CB_OBJECT_RESET_POINTER_TABLE_API 0x95001Bu
#define KI_CB_OBJECT_GET_FUNC_API 0x950410u
#define KI_CB_OBJECT_SET_VERSION_API 0x950413u
#define KI_CB_OBJECT_GET_READ_STATUS_API 0x950417u
#define KI_CB_OBJECT_READ_SPECIFIC_API 0x950418u
#define KI_CB_OBJECT_GET_NEXT_TYPE_API 0x950419u
#define KI_CB_OBJECT_CLOSE_API 0x95041Cu
#define KI_CB_OBJECT_OPEN_API 0x95041Du

KI_API KtStatus KiObjectOpen(void *stream, KtNat32 flags);
KI_API KtStatus KiObjectClose(void *stream);
KI_API KtStatus KiObjectWrite(void *stream, _lob_struct *record);
/* The next object; at the end the record gets type 9. */
KI_API KtStatus KiObjectRead(void *stream, _lob_struct *record);
/* The next object only when it has the given type; otherwise 2 and nothing consumed. */
KI_API KtStatus KiObjectReadSpecific(void *stream, KtNat32 type, _lob_struct *record);
KI_API KtStatus KiObjectGetNextObjectType(void *stream, KtNat32 *type);
/* 0x100 with count 0 where the back end cannot tell (object streams). */
KI_API KtStatus KiObjectGetStoredObjectsCount(void *stream, KtNat32 *count);
KI_API KtStatus KiObjectGetReadStatus(void *stream);
/* A version, not a status: 0 when no back end knows the stream. */
KI_API KtNat32 KiObjectGetVersion(void *stream, KtNat32 type);
KI_API KtStatus KiObjectSetVersion(KtNat32 type, KtNat32 version);
KI_API KtStatus KiObjectDeclare(KtNat32 type, KtNat32 version, KtDataObjectWriter writer, KtDataObjectReader reader,
                                KtDataObjectAllocator allocator, KtDataObjectDeallocator deallocator);
/* Function kinds: KI_OBJECT_FUNC_WRITER ... KI_OBJECT_FUNC_WRITE_CALLBACK. */
KI_API KtStatus KiObjectSetFunc(KtNat32 type, KtNat32 kind, KtFunc function);
KI_API KtFunc KiObjectGetFunc(KtNat32 type, KtNat32 kind);
/* Clears the pointer-sharing table of an object type: with a null target the
 * object streams' table (size buckets, 1999 for 0), else that archive's. */
KI_API KtStatus KiObjectResetPointerTable(void *target, KtNat32 type, KtNat32 size);

KI_API KtStatus KiEntryIOManager(KtNat32 query, _data *answer);

#endif /* KI_KIIOMGR_H */
