/*
 * kiobject.h - public interface of the object-stream module (112): "KiOb" object
 * streams (file, memory, handle and internal), the registry of data-object types
 * and the coding of values through it, typed values and arrays, the zlib envelope
 * of compressed records, and the object-stream side of the object I/O manager.
 *
 * A stream begins with a preamble (magic "KiOb", three words, a 256-word table,
 * the table of data-object types) followed by records, each closed by a 32-bit
 * checksum. Words are big-endian in files.
 *
 * A value is coded according to its type word: the data-object id in the low 24
 * bits, 0x1000000 for a reference (the value is the address of a pointer to an
 * object that may be shared), 0x2000000 for a compressed record.
 */
#ifndef KI_KIOBJECT_H
#define KI_KIOBJECT_H

#include <stdio.h>

#include "ki_types.h"

#define KI_MODULE_OBJECT 112u

/* ---- type words ------------------------------------------------------------------------ */
#define KI_DATA_OBJECT_ID_MASK 0x00FFFFFFu
#define KI_DATA_OBJECT_REFERENCE 0x01000000u
#define KI_DATA_OBJECT_COMPRESSED 0x02000000u

/* Installed data objects. */
#define KI_DATA_OBJECT_INT32 1u
#define KI_DATA_OBJECT_NAT32 2u
#define KI_DATA_OBJECT_ENUM 3u
#define KI_DATA_OBJECT_FLOAT 4u
#define KI_DATA_OBJECT_DOUBLE 5u
#define KI_DATA_OBJECT_STRING 6u
#define KI_DATA_OBJECT_WSTRING 7u
#define KI_DATA_OBJECT_SINGLE 8u
#define KI_DATA_OBJECT_END 9u
#define KI_DATA_OBJECT_VECTOR 10u
#define KI_DATA_OBJECT_POINT 11u
#define KI_DATA_OBJECT_COLOUR 12u
#define KI_DATA_OBJECT_BOUNDS 13u
#define KI_DATA_OBJECT_DOUBLE_VECTOR 14u
#define KI_DATA_OBJECT_DOUBLE_POINT 15u
#define KI_DATA_OBJECT_COMPLEX 16u
#define KI_DATA_OBJECT_FLOAT4 17u
#define KI_DATA_OBJECT_DOUBLE4 18u
#define KI_DATA_OBJECT_MATRIX 19u
#define KI_DATA_OBJECT_DOUBLE4B 20u
#define KI_DATA_OBJECT_COLOUR4 21u
#define KI_DATA_OBJECT_TRANSFORM 22u
#define KI_DATA_OBJECT_DATA 25u
#define KI_DATA_OBJECT_SHADER 30u
#define KI_DATA_OBJECT_MATERIAL 31u
#define KI_DATA_OBJECT_VIEW 32u
#define KI_DATA_OBJECT_GEOMETRY 33u
#define KI_DATA_OBJECT_SHADER_LIST 34u
#define KI_DATA_OBJECT_PRIM_LIST 36u
#define KI_DATA_OBJECT_IMAGE 37u
#define KI_DATA_OBJECT_TIME_DATE 0x5000Au
#define KI_DATA_OBJECT_SKY_TYPE 0x5000Bu
#define KI_DATA_OBJECT_EMISSION_SET 0x5000Cu
#define KI_DATA_OBJECT_ARRAY 0x800000u

/* Flags of a data-object type (KiObjectSetFlags). */
#define KI_DATA_OBJECT_FLAG_NO_REFERENCE_WORD 0x02u
#define KI_DATA_OBJECT_FLAG_SELF_CREATING 0x04u
#define KI_DATA_OBJECT_FLAG_DEFERRABLE 0x08u
#define KI_DATA_OBJECT_FLAG_LAST_EXISTING 0x10u /* answered by KiObjectGetFlags only */

/* Object type 9 ends a stream of objects. */
#define KI_OBJECT_TYPE_END 9u

/* Function kinds of the object-stream back end's set and get function. */
#define KI_OBJECT_FUNC_WRITER 1u
#define KI_OBJECT_FUNC_READER 2u
#define KI_OBJECT_FUNC_ALLOCATOR 3u
#define KI_OBJECT_FUNC_DEALLOCATOR 4u
#define KI_OBJECT_FUNC_REF_GENERATOR 5u
#define KI_OBJECT_FUNC_READ_CALLBACK 6u
#define KI_OBJECT_FUNC_WRITE_CALLBACK 7u

/* Stream open modes (bits 0-3) and the word-order bit of memory streams. */
#define KI_STREAM_READ 1u
#define KI_STREAM_WRITE 2u
#define KI_STREAM_BIG_ENDIAN 0x10u

/* ---- controls and call-backs ------------------------------------------------------------ */
#define KI_CTL_OBJECT_PROPERTY_CODES 0x700001u /* KtGenericPtr */
#define KI_CTL_OBJECT_PROPERTY_COUNT 0x700002u /* KtNat32, 6 */
#define KI_CTL_OBJECT_IMAGE_CODEC 0x700004u    /* KtEnum, 3 */
#define KI_CTL_OBJECT_GEOMETRY_CODEC 0x700005u /* KtEnum, 1 */
#define KI_CTL_OBJECT_FLOAT_SETTING 0x700006u  /* KtFloat, 2^-12 */
#define KI_CTL_OBJECT_COUNT_SETTING 0x700007u  /* KtNat32, 16 */
#define KI_CTL_OBJECT_NO_SHARING 0x700008u     /* KtBoolean, 0 */
#define KI_CTL_OBJECT_KEEP_UNKNOWN 0x700009u   /* KtBoolean, 0 */
#define KI_CTL_OBJECT_SHADER_FLAGS 0x70000Au   /* KtBitfield, 0 */

#define KI_CB_OBJECT_WRITE_HOOK 0x700001u
#define KI_CB_OBJECT_READ_HOOK 0x700002u
#define KI_CB_DATA_OBJECT_WRITE 0x700004u
#define KI_CB_DATA_OBJECT_READ 0x700005u
#define KI_CB_OBJECT_DECLARE 0x700006u
#define KI_CB_OBJECT_WRITE_API 0x700007u
#define KI_CB_OBJECT_READ_API 0x700008u
#define KI_CB_OBJECT_SET_FUNC 0x700009u
#define KI_CB_DATA_OBJECT_DEALLOCATE_ARRAY 0x70000Au
#define KI_CB_OBJECT_RESET_POINTER_TABLE 0x70000Bu
#define KI_CB_OBJECT_GET_VERSION 0x700019u
#define KI_CB_OBJECT_GET_STORED_COUNT 0x70001Bu
#define KI_CB_OBJECT_GET_FUNC 0x700410u
#define KI_CB_OBJECT_SET_VERSION 0x700413u
#define KI_CB_OBJECT_GET_READ_STATUS 0x700417u
#define KI_CB_OBJECT_READ_SPECIFIC 0x700418u
#define KI_CB_OBJECT_GET_NEXT_TYPE 0x700419u
#define KI_CB_OBJECT_CLOSE 0x70041Cu
#define KI_CB_OBJECT_OPEN 0x70041Du

/* ---- records ------------------------------------------------------------------------------- */
typedef struct KtObjectStream KtObjectStream;
typedef struct KtDataObject KtDataObject;
typedef struct KtDataObjectManager KtDataObjectManager;

/* The value of the array type (0x800000): count elements of one type, laid out one
 * after the other (pointers for a reference element type). */
typedef struct {
  KtNat32 count;
  KtNat32 type;
  void *data;
} KtDataObjectArray;

/* The object record exchanged with the object I/O manager. */
#define KI_OBJECT_VALUE_SIZE 128
typedef struct _lob_struct {
  KtNat32 type; /* data-object id in bits 0-23, flags above */
  KtNat32 reserved;
  union {
    KtInt32 int32;
    KtNat32 nat32;
    KtFloat flt;
    KtDouble dbl;
    void *ptr;
    KtNat8 bytes[KI_OBJECT_VALUE_SIZE];
  } value;
  KtNat32 by_reference; /* write a pointer of a type not known to the back end as a reference */
  KtNat32 reserved2;
} _lob_struct;

/* ---- function types ------------------------------------------------------------------------ */
typedef KtStatus (*KtDataObjectEncoder)(KtNat32 owner, KtNat32 type, void *value, KtObjectStream *stream);
typedef KtStatus (*KtDataObjectDecoder)(KtNat32 owner, KtNat32 type, void *value, KtNat32 version,
                                        KtObjectStream *stream);
typedef void *(*KtDataObjectAllocator)(KtNat32 size);
typedef KtStatus (*KtDataObjectDeallocator)(void *object);
typedef void *(*KtDataObjectRefGenerator)(void *object);
/* Declared writers and readers get the value (the object of a reference). */
typedef KtStatus (*KtDataObjectWriter)(void *value, KtObjectStream *stream);
typedef KtStatus (*KtDataObjectReader)(void *value, KtObjectStream *stream);
typedef KtStatus (*KtDataObjectCallBack)(void *value);
/* Byte hooks of handle streams: a read with a null destination skips the count. */
typedef KtStatus (*KtStreamWriteHook)(const void *bytes, KtNat32 count, void *handle);
typedef KtStatus (*KtStreamReadHook)(void *destination, KtNat32 count, void *handle);
/* A geometry codec. */
typedef KtStatus (*KtGeometryCompressFunc)(void *list, KtObjectStream *stream);
typedef KtStatus (*KtGeometryDecompressFunc)(void **list, KtObjectStream *stream);

/* ---- streams ----------------------------------------------------------------------------------
 * Every constructor returns null on failure. A memory stream given a buffer works
 * in it (a writing one grows it with KiReallocate, so the buffer must come from
 * KiAllocate). Reads never go past the bytes a memory stream holds. */
KI_API KtObjectStream *KiStreamOpenFile(const char *name, KtNat32 mode);
KI_API KtObjectStream *KiStreamFileAttach(FILE *file, KtNat32 mode);
KI_API KtObjectStream *KiStreamOpenMemory(void *buffer, KtNat32 size, KtNat32 mode);
/* Closes any stream: frees a memory stream's buffer when asked, closes a file
 * stream's file (the status of writing and closing it is returned). */
KI_API KtStatus KiStreamClose(KtObjectStream *stream, KtBoolean free_buffer);
KI_API KtStatus KiStreamSkip(KtObjectStream *stream, KtNat32 count);
KI_API KtObjectStream *KsStreamCreateInternal(void *buffer, KtNat32 size, KtObjectStream *parent);
KI_API KtStatus KsStreamCloseInternal(KtObjectStream *internal, KtBoolean free_buffer, KtObjectStream *parent);
KI_API KtNat32 KsStreamLength(KtObjectStream *stream);
KI_API void *KsStreamMemoryStart(KtObjectStream *stream);
KI_API KtObjectStream *KsStreamSetDefaultWrite(KtObjectStream *stream);
KI_API KtObjectStream *KsStreamSetDefaultRead(KtObjectStream *stream);
KI_API KtStatus KsStreamWriteDefault(KtNat32 count, const void *bytes);
KI_API KtStatus KsStreamReadDefault(KtNat32 *count, void *destination);
/* The handle stream of a handle of the object-stream back end, or null. */
KI_API KtObjectStream *KiStreamGet(void *handle);

KI_API KtStatus KiDataObjectWriteBytes(const void *bytes, KtNat32 count, KtObjectStream *stream);
KI_API KtStatus KiDataObjectReadBytes(void *destination, KtNat32 count, KtObjectStream *stream);
/* The zlib envelope. Compress hands the caller a buffer (freed with KiDeallocate)
 * also on failure; decompress succeeds only when the bytes inflate to exactly the
 * expected length. */
KI_API KtStatus KiDataObjectCompress(const void *bytes, KtNat32 count, void **compressed, KtNat32 *length);
KI_API KtStatus KiDataObjectDecompress(const void *compressed, KtNat32 length, void *destination,
                                       KtNat32 expected);

/* ---- the registry of data-object types ------------------------------------------------------ */
KI_API KtStatus KiObjectManagerInitialise(void);
KI_API KtStatus KiObjectManagerTerminate(void);
KI_API KtDataObjectManager *KiObjectManagerGet(void);
KI_API KtDataObject *KiDataObjectGet(KtNat32 id);
KI_API KtStatus KiDataObjectCreate(KtNat32 id, KtNat32 version, KtNat32 member_count, const KtNat32 *member_types,
                                   const KtNat32 *member_repeats, const KtNat32 *member_offsets,
                                   const KtNat32 *member_since, KtNat32 memory_size);
KI_API KtStatus KiDataObjectCreateAtom(KtNat32 id, KtNat32 size, KtDataObjectEncoder encoder,
                                       KtDataObjectDecoder decoder);
KI_API KtStatus KiDataObjectSetAllocator(KtNat32 id, KtDataObjectAllocator allocator);
KI_API KtDataObjectAllocator KiDataObjectGetAllocator(KtNat32 id);
KI_API KtStatus KiDataObjectSetDeallocator(KtNat32 id, KtDataObjectDeallocator deallocator);
KI_API KtDataObjectDeallocator KiDataObjectGetDeallocator(KtNat32 id);
KI_API KtStatus KiDataObjectSetEncoder(KtNat32 id, KtDataObjectEncoder encoder);
KI_API KtDataObjectEncoder KiDataObjectGetEncoder(KtNat32 id);
KI_API KtStatus KiDataObjectSetDecoder(KtNat32 id, KtDataObjectDecoder decoder);
KI_API KtDataObjectDecoder KiDataObjectGetDecoder(KtNat32 id);
KI_API KtStatus KiDataObjectSetUserData(KtNat32 id, void *data);
KI_API void *KiDataObjectGetUserData(KtNat32 id);
KI_API KtStatus KiDataObjectSetRefGenerator(KtNat32 id, KtDataObjectRefGenerator generator);
KI_API KtDataObjectRefGenerator KiDataObjectGetRefGenerator(KtNat32 id);
KI_API KtStatus KiDataObjectIgnore(KtNat32 id, KtBoolean flag);
KI_API KtStatus KiObjectSetFlags(KtNat32 id, KtNat32 flags);
KI_API KtNat32 KiObjectGetFlags(KtNat32 id);
KI_API KtStatus KiObjectSetCallBack(KtNat32 id, KtDataObjectCallBack read, KtDataObjectCallBack write);
KI_API KtStatus KiObjectGetCallBack(KtNat32 id, KtDataObjectCallBack *read, KtDataObjectCallBack *write);

/* ---- coding ------------------------------------------------------------------------------------
 * The Ks forms code one value with its type word inside a record; the Ki forms
 * code one top-level record (value and checksum word). A read with the type word
 * 0x800000 plus an element id reads an array of that element type. */
KI_API KtStatus KsDataObjectWrite(KtDataObject *owner, KtNat32 type, void *value, KtObjectStream *stream);
KI_API KtStatus KsDataObjectRead(KtDataObject *owner, KtNat32 type, void *value, KtObjectStream *stream);
KI_API KtStatus KiDataObjectWrite(KtNat32 type, void *value, KtObjectStream *stream);
KI_API KtStatus KiDataObjectRead(KtNat32 type, void *value, KtObjectStream *stream);
KI_API KtStatus KiDataObjectReadAny(KtNat32 *type, void **value, KtObjectStream *stream);
KI_API KtStatus KiDataObjectGetNextType(KtNat32 *type, KtObjectStream *stream);
KI_API KtNat32 KiDataObjectGetVersion(KtObjectStream *stream, KtNat32 id);
KI_API KtStatus KiDataObjectDeallocateArray(KtDataObjectArray *array);

/* ---- geometry codecs ---------------------------------------------------------------------------- */
KI_API KtStatus KiGeometryCodecSetCallBack(KtNat32 codec, KtGeometryCompressFunc compress,
                                           KtGeometryDecompressFunc decompress);
KI_API KtStatus KiGeometryCodecGetCallBack(KtNat32 codec, KtGeometryCompressFunc *compress,
                                           KtGeometryDecompressFunc *decompress);

/* The raw codec (codec 1): the list's polygon meshes through the mesh-file module,
 * zlib-compressed. */
KI_INNER KtStatus ki_geom_codec_raw_compress(void *list, KtObjectStream *stream);
KI_INNER KtStatus ki_geom_codec_raw_decompress(void **list, KtObjectStream *stream);

/* ---- module ------------------------------------------------------------------------------------- */
/* Clears the first word of the module's journal object and returns its address. */
KI_API void *KiJournalObjectCreate(void);
KI_API KtStatus KiEntryObject(KtNat32 query, _data *answer);

#endif /* KI_KIOBJECT_H */
