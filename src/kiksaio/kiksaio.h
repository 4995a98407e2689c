/*
 * kiksaio.h - public interface of the archive module (150): archives of
 * elements in a paged binary form ("KiKSA"), their data sources, the typed-value
 * encoding and memory buffers, element interpreters and the tag table, the read
 * stack that interpreters read through, and the writer calls they write with.
 *
 * An archive is a tree of elements. Every element kind has an interpreter in the
 * tag table: an element id (24 bits), a name, a version, attribute declarations
 * and the functions that turn elements into objects and objects into elements.
 * Numbers in archives are big-endian on every host.
 */
#ifndef KI_KIKSAIO_H
#define KI_KIKSAIO_H

#include <stdio.h>

#include "ki_kernel.h"
#include "ki_freelist.h"

#define KI_MODULE_KSAIO 150u

/* ---- controls --------------------------------------------------------------- */
#define KI_CTL_KSA_IMAGE_CODEC 0x960001u      /* KtEnum, 3 */
#define KI_CTL_KSA_KEEP_UNKNOWN 0x960002u     /* KtBoolean, TRUE: keep unknown data read */
#define KI_CTL_KSA_WRITE_UNKNOWN 0x960003u    /* KtBoolean, TRUE: write kept unknown data back */
#define KI_CTL_KSA_UNKNOWN_SHADER 0x960004u   /* KtBoolean, FALSE */
#define KI_CTL_KSA_NO_REFERENCES 0x960005u    /* KtBoolean, FALSE: every object written in full */
#define KI_CTL_KSA_FORM 0x960401u             /* KtEnum, 2: archives are written 1 XML text, 2 binary; read in the form found */
#define KI_CTL_KSA_PAGER_FLAGS 0x960402u      /* KtBitfield, 0x02 */
#define KI_CTL_KSA_FORMAT_FLAGS 0x960403u     /* KtBitfield, 0x2E */
#define KI_CTL_KSA_PAGE_EXPONENT 0x960404u    /* KtNat8, 16: pages of 2^8 to 2^21 bytes */

#define KI_KSA_FORM_TEXT 1u
#define KI_KSA_FORM_BINARY 2u

/* Pager flags. */
#define KI_KSA_PAGER_COMPRESS 0x02u

/* Format flags of binary archives. */
#define KI_KSA_FORMAT_TYPES8 0x02u       /* type codes are one byte, else four */
#define KI_KSA_FORMAT_IDS8 0x04u         /* attribute ids are one byte, lists end with 0xFF */
#define KI_KSA_FORMAT_DEFAULT_BIT 0x08u  /* set by default, read by nobody */
#define KI_KSA_FORMAT_NAMES 0x10u        /* names are written in the definitions */
#define KI_KSA_FORMAT_SPARSE_DEFS 0x20u  /* old kinds are defined only for their unknown parts */
#define KI_KSA_FORMAT_UNKNOWN_ONLY 0x40u /* attribute lists carry only unknown values */

#define KI_KSA_PAGE_EXPONENT_MIN 8u
#define KI_KSA_PAGE_EXPONENT_MAX 21u

/* ---- call-backs ----------------------------------------------------------------
 * Hooks (set and got): the stream functions and the XML parser functions. */
#define KI_CB_KSA_STREAM_WRITE 0x960001u
#define KI_CB_KSA_STREAM_READ 0x960002u
#define KI_CB_KSA_STREAM_SEEK 0x960003u
#define KI_CB_KSA_STREAM_OPEN 0x960004u
#define KI_CB_KSA_STREAM_CLOSE 0x960005u
#define KI_CB_KSA_PARSER_START 0x960401u
#define KI_CB_KSA_PARSER_END 0x960402u
#define KI_CB_KSA_PARSER_PARSE 0x960403u
/* Functions (got only). */
#define KI_CB_KSA_DESTROY_UNKNOWN_DATA 0x96041Eu
#define KI_CB_KSA_ATTRIBUTE_ADD 0x960420u
#define KI_CB_KSA_ATTRIBUTE_GET 0x960421u
#define KI_CB_KSA_WRITE_START_ELEMENT 0x960422u
#define KI_CB_KSA_WRITE_END_ELEMENT 0x960423u
#define KI_CB_KSA_READ_STACK_GET_DATA 0x960424u
#define KI_CB_KSA_READ_STACK_SET_DATA 0x960425u
#define KI_CB_KSA_READ_STACK_GET_PREV 0x960426u
#define KI_CB_KSA_READ_STACK_GET_ATTRIBUTES 0x960427u
#define KI_CB_KSA_READ_STACK_GET_ATTRIBUTE 0x960428u
#define KI_CB_KSA_READ_STACK_RETURN 0x960429u
#define KI_CB_KSA_READ_STACK_RETURN_META 0x96042Au
#define KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS 0x96042Bu
#define KI_CB_KSA_READ_STACK_GET_ID 0x96042Cu
#define KI_CB_KSA_READ_STACK_SET_FLAG 0x96042Du
#define KI_CB_KSA_INTERPRETER_DECLARE 0x96042Eu
#define KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE 0x960430u
#define KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE_EX 0x960431u
#define KI_CB_KSA_INTERPRETER_DEFINE_ENUMERATION 0x960432u
#define KI_CB_KSA_INTERPRETER_ASSIGN_CHILD 0x960433u
#define KI_CB_KSA_INTERPRETER_COPY_ATTRIBUTES 0x960434u
#define KI_CB_KSA_INTERPRETER_GET 0x960435u
#define KI_CB_KSA_INTERPRETER_WRITE 0x960436u
#define KI_CB_KSA_INTERPRETER_OBJ_WRITE 0x960437u
#define KI_CB_KSA_DATA_TYPE_GET_TAG 0x960438u
#define KI_CB_KSA_READ 0x960439u
#define KI_CB_KSA_WRITE 0x96043Au
#define KI_CB_KSA_CONVERT 0x96043Bu
#define KI_CB_KSA_CREATE_DATA_SOURCE_MEMORY 0x96043Cu
#define KI_CB_KSA_DATA_SOURCE_MEMORY_SET_BUFFER 0x96043Du
#define KI_CB_KSA_DATA_SOURCE_MEMORY_GET_BUFFER 0x96043Eu
#define KI_CB_KSA_DESTROY_DATA_SOURCE 0x96043Fu
#define KI_CB_KSA_MEMORY_BUFFER_CREATE 0x960440u
#define KI_CB_KSA_MEMORY_BUFFER_DESTROY 0x960441u
#define KI_CB_KSA_MEMORY_BUFFER_PUT 0x960442u
#define KI_CB_KSA_MEMORY_BUFFER_GET 0x960443u
#define KI_CB_KSA_MEMORY_BUFFER_ATTACH 0x960444u
#define KI_CB_KSA_MEMORY_BUFFER_DETACH 0x960445u
#define KI_CB_KSA_MAP_TAG_TO_OBJECT 0x960447u
#define KI_CB_KSA_READ_ADDRESS 0x960448u
#define KI_CB_KSA_READ_STACK_GET_DATA_SOURCE 0x960449u
#define KI_CB_KSA_DATA_SOURCE_IS_TEXT 0x96044Au
#define KI_CB_KSA_DATA_SOURCE_GET_CAPS 0x96044Bu
#define KI_CB_KSA_DATA_SOURCE_INC_REF 0x96044Cu
#define KI_CB_KSA_DATA_SOURCE_GET_CURRENT_ADDRESS 0x96044Du
#define KI_CB_KSA_ADDRESS_DESTROY 0x96044Eu
#define KI_CB_KSA_OBJECT_DESTROY 0x96044Fu
#define KI_CB_KSA_HANDLER_GET_DATA_SOURCE 0x960450u
#define KI_CB_KSA_WRITE_COMMENT 0x960451u
#define KI_CB_KSA_WRITER_GET_FLAGS 0x960452u

/* ---- element ids and flag bits --------------------------------------------------- */
#define KI_KSA_ID_MASK 0x00FFFFFFu
#define KI_KSA_ID_NULL 0x00FFFFFBu /* "Null": an object that was null */
#define KI_KSA_ID_ROOT 0x00FFFFFCu /* "KSARoot" */
#define KI_KSA_END 0xFFFFFFFFu
/* On a declaration: the kind is referenceable (gets a reference class). */
#define KI_KSA_REFERENCEABLE 0x08000000u
/* On a write request: a reference when the object was written before; write
 * through the write function even when the object is null. */
#define KI_KSA_WRITE_REFERENCE 0x01000000u
#define KI_KSA_WRITE_NULL 0x10000000u
/* On a start event: the reader skips the element's body. */
#define KI_KSA_SKIP 0x04000000u

/* Flags of a read-stack element. */
#define KI_KSA_STACK_STOP 0x1u
#define KI_KSA_STACK_SKIP 0x2u
#define KI_KSA_STACK_COLLECT 0x4u

/* Flags of an element record. */
#define KI_KSA_RECORD_MAPPED 0x2u    /* entered in a pointer map */
#define KI_KSA_RECORD_SHARED 0x3u    /* a reference to a shared object, not read again */
#define KI_KSA_RECORD_UNKNOWN 0x100u /* the data is a KcUnknownElement */
#define KI_KSA_RECORD_BORROWED 0x200u /* the data is another record's: destroying the record leaves it */

/* Capabilities of a data source. */
#define KI_KSA_CAPS_SEEK 0x1u
#define KI_KSA_CAPS_OPEN 0x2u
#define KI_KSA_CAPS_CLOSE 0x4u

/* Open modes of a data source. */
#define KI_KSA_OPEN_READ 0x1u
#define KI_KSA_OPEN_WRITE 0x2u
#define KI_KSA_OPEN_FOREIGN 0x4u /* opened by someone else: never opened or closed here */

/* ---- types -------------------------------------------------------------------------- */
typedef struct KcDataSource KcDataSource;
typedef struct KcDataSourceAddress KcDataSourceAddress;
typedef struct KcGrowBuffer KcGrowBuffer;
typedef struct KcTagIntBase KcTagIntBase;
typedef struct KcTagAttributes KcTagAttributes;
typedef struct KcTagStackElement KcTagStackElement;
typedef struct KcElementHandler KcElementHandler;
typedef struct KcWriter KcWriter;
typedef struct KcUnknownElement KcUnknownElement;

/* An element record: what readers, interpreters and writers hand each other. */
typedef struct _KtKSAObject {
  KtNat32 id;
  void *data;
  KtNat8 group;
  KtNat32 flags;
} _KtKSAObject;

/* The settings KsKSASetDefaultConfiguration stores. */
typedef struct {
  KtNat32 pager_flags;
  KtNat8 page_exponent;
  KtNat32 format_flags;
} KtKSAConfiguration;

/* The stream functions of a user data source (and the stream hooks). A read with
 * a null buffer skips; open takes the source's descriptor and 1 (read) or 2
 * (write) and gives a handle; close answers 0 on success. */
typedef KtStatus (*KtKSAStreamReadFunc)(void *buffer, KtNat32 count, void *handle);
typedef KtStatus (*KtKSAStreamWriteFunc)(const void *buffer, KtNat32 count, void *handle);
typedef KtStatus (*KtKSAStreamSeekFunc)(uint64_t position, void *handle);
typedef void *(*KtKSAStreamOpenFunc)(void *descriptor, KtNat32 mode);
typedef KtStatus (*KtKSAStreamCloseFunc)(void *handle);

/* The XML parser hooks: start (schema location) answers 0 when usable; parse
 * (reader, 0, file name or memory buffer) answers the status of the parse. */
typedef KtStatus (*KtKSAParserStartFunc)(const char *schema_location);
typedef KtStatus (*KtKSAParserEndFunc)(void);
typedef KtStatus (*KtKSAParserParseFunc)(void *reader, KtNat32 zero, void *source);

/* The functions of a declared interpreter (any may be null). */
typedef KtStatus (*KtKSAPreReadFunc)(KcTagStackElement *element);
typedef KtStatus (*KtKSAReadFunc)(KcTagStackElement *element, KtNat32 status);
typedef KtStatus (*KtKSAWriteFunc)(KcWriter *writer, void *object, KcTagAttributes *attributes);
typedef void (*KtKSADestroyFunc)(_KtKSAObject *record);
typedef void *(*KtKSARefGeneratorFunc)(_KtKSAObject *record);
/* Mode 0: give the unknown data kept with the object; 1: keep the given data. */
typedef KtStatus (*KtKSAHandleUnknownFunc)(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown);
typedef KtStatus (*KtKSAIndexChildFunc)(_KtKSAObject *parent, _KtKSAObject *child, KtNat32 index);

/* ---- the module ------------------------------------------------------------------------ */
KI_API KtStatus KiEntryKSAIO(KtNat32 query, _data *answer);
/* Stores both flag words; the exponent only from 8 to 21, else 0x20000000. */
KI_API KtStatus KsKSASetDefaultConfiguration(const KtKSAConfiguration *configuration);
/* The element id that stores values of a type code; -1 when none. */
KI_API KtInt32 KsKSADataTypeGetTag(KtNat32 type);

/* ---- data sources and addresses ---------------------------------------------------------- */
KI_API KcDataSource *KsKSACreateDataSourceFileName(const char *name, KtNat32 text);
/* The stream stays the caller's: the data source never closes it. */
KI_API KcDataSource *KsKSACreateDataSourceFilePtr(FILE *stream, KtNat32 mode, KtNat32 text);
KI_API KcDataSource *KsKSACreateDataSourceMemory(KtNat32 text);
/* The memory source adopts a block made with KiAllocate. */
KI_API KtStatus KsKSADataSourceMemorySetBuffer(KcDataSource *source, void *block, KtNat32 length);
/* Stores the block (still the source's) and answers its length; 0x20000012 for null. */
KI_API KtNat32 KsKSADataSourceMemoryGetBuffer(KcDataSource *source, void **block);
KI_API KtStatus KsKSADestroyDataSource(KcDataSource *source);
/* Drops one reference: null when the source was destroyed, else the source. */
KI_API KcDataSource *KsKSADataSourceRelease(KcDataSource *source);
KI_API KcDataSource *KsKSADataSourceIncRef(KcDataSource *source);
/* Call-back kinds: 0x950001 read, 0x950002 write, 0x950003 seek, 0x950004 open, 0x950005 close. */
KI_API KtStatus KsKSADataSourceUserSetCallBack(KcDataSource *source, KtNat32 kind, KtFunc function);
KI_API KtFunc KsKSADataSourceUserGetCallBack(KcDataSource *source, KtNat32 kind);
KI_API KcDataSourceAddress *KsKSADataSourceGetCurrentAddress(KcDataSource *source);
KI_API KtStatus KsKSADataSourceSetCurrentAddress(KcDataSource *source, KcDataSourceAddress *address);
KI_API KtStatus KsKSAAddressDestroy(KcDataSourceAddress *address);
KI_API KtNat32 KsKSADataSourceGetCaps(KcDataSource *source);
KI_API KtStatus KsKSADataSourceTakeOverStream(KcDataSource *source);
KI_API KtNat32 KsKSADataSourceIsTxt(KcDataSource *source);

/* ---- memory buffers --------------------------------------------------------------------------- */
KI_API KcGrowBuffer *KiMemoryBufferCreate(KtNat32 block_size, KtNat32 headroom);
KI_API KtStatus KiMemoryBufferDestroy(KcGrowBuffer *buffer);
KI_API KtStatus KiMemoryBufferPut(KcGrowBuffer *buffer, const void *source, KtNat32 count);
/* A read past the end copies what is left (status 0); at the end 0x20000000. */
KI_API KtStatus KiMemoryBufferGet(KcGrowBuffer *buffer, void *destination, KtNat32 count);
KI_API KtStatus KiMemoryBufferAttachBuffer(KcGrowBuffer *buffer, void *block, KtNat32 length);
/* The caller owns the block afterwards. */
KI_API KtStatus KiMemoryBufferDetachBuffer(KcGrowBuffer *buffer, void **block, KtNat32 *length);
KI_API KtNat32 KiMemoryBufferTell(KcGrowBuffer *buffer);
KI_API KtStatus KiMemoryBufferResetRead(KcGrowBuffer *buffer, KtNat32 position);
KI_API KtStatus KiMemoryBufferResetWrite(KcGrowBuffer *buffer, KtNat32 position);

/* ---- interpreters and the tag table ---------------------------------------------------------- */
/* A new interpreter, or null when the id is declared already. */
KI_API KcTagIntBase *KsKSAInterpreterDeclare(KtNat32 id, const char *name, KtNat32 version,
                                             KtKSAPreReadFunc pre_read, KtKSAReadFunc read,
                                             KtKSAWriteFunc write, KtKSADestroyFunc destroy,
                                             KtKSARefGeneratorFunc ref_generator,
                                             KtKSAHandleUnknownFunc handle_unknown,
                                             KtKSAIndexChildFunc index_child);
KI_API KtStatus KsKSAInterpreterDeclareAttribute(KcTagIntBase *interpreter, KtNat32 id, const char *name,
                                                 KtNat32 type);
/* The default (or null) is copied. */
KI_API KtStatus KsKSAInterpreterDeclareAttributeEx(KcTagIntBase *interpreter, KtNat32 id, const char *name,
                                                   KtNat32 type, KtBoolean required, const _data *default_value);
/* The table (ended by a null name) stays the caller's. */
KI_API KtStatus KsKSAInterpreterDefineEnumeration(KtNat32 element, KtNat32 attribute, const KtNameValue *table);
KI_API KtStatus KsKSAInterpreterDefineEnumerationByObject(KcTagIntBase *interpreter, KtNat32 attribute,
                                                          const KtNameValue *table);
KI_API KtStatus KsKSAInterpreterAssignChild(KtNat32 element, KtNat32 child);
KI_API KtStatus KsKSAInterpreterAssignChildByObject(KcTagIntBase *interpreter, KtNat32 child);
KI_API KtStatus KsKSAInterpreterCopyAttributes(KcTagIntBase *source, KcTagIntBase *target);
KI_API KtStatus KsKSAInterpreterSetUnknown(KtNat32 element, KtBoolean flag);
KI_API KcTagIntBase *KsKSAInterpreterGet(KtNat32 element);

KI_API KcTagAttributes *KsKSACreateAttributes(void);
KI_API KtStatus KsKSADestroyAttributes(KcTagAttributes *attributes);
/* With give non-zero the set takes over what the value points to. */
KI_API KtStatus KsKSAAttributeAdd(KcTagAttributes *attributes, KtNat32 id, const _data *value, KtBoolean give);
/* With keep = 0 the caller takes over what the value points to. */
KI_API _data *KsKSAAttributeGet(KcTagAttributes *attributes, KtNat32 id, KtBoolean keep);
KI_API KtStatus KsKSADestroyUnknownData(KcUnknownElement *unknown);
/* Destroys the record's data through its interpreter; the record stays the caller's. */
KI_API KtStatus KiKSAObjectDestroy(_KtKSAObject *record);
/* Maps an element id to an object type of the object I/O manager. */
KI_API KtStatus KsKSAMapTAG2LOB(KtNat32 element, KtNat32 type);

/* ---- the read stack (for interpreters) --------------------------------------------------------- */
KI_API void *KsKSAReadStackGetData(KcTagStackElement *element);
KI_API KtStatus KsKSAReadStackSetData(KcTagStackElement *element, void *data);
KI_API KcTagStackElement *KsKSAReadStackGetPrev(KcTagStackElement *element);
KI_API KcTagAttributes *KsKSAReadStackGetAttributes(KcTagStackElement *element);
KI_API _data *KsKSAReadStackGetAttribute(KcTagStackElement *element, KtNat32 id, KtBoolean keep);
KI_API KtStatus KsKSAReadStackReturn(KcTagStackElement *element, void *data);
KI_API KtStatus KsKSAReadStackReturnMeta(KcTagStackElement *element, KtNat32 id, void *data);
/* A ring of _KtKSAObject records held by its last node; null without children. */
KI_API KtGenericReference KsKSAReadStackGetSubElements(KcTagStackElement *element);
KI_API KtNat32 KsKSAReadStackGetId(KcTagStackElement *element);
KI_API KtStatus KsKSAReadStackSetFlag(KcTagStackElement *element, KtNat32 flags);
KI_API KcDataSource *KsKSAReadStackGetDataSource(KcTagStackElement *element);
/* The elements at an address, as a ring of records the caller owns (destroy each
 * record's data with KiKSAObjectDestroy, then the record with KiDeallocate). */
KI_API KtStatus KsKSAReadChildren(KcDataSource *source, KcDataSourceAddress *address, KtBoolean keep_position,
                                  KtGenericReference *results);

/* ---- writing ---------------------------------------------------------------------------------------- */
KI_API KtStatus KsKSAInterpreterWrite(KtNat32 id, KcWriter *writer, KtNat8 group, KtNat32 key, void *object);
KI_API KtStatus KsKSAInterpreterObjWrite(KcTagIntBase *interpreter, KcWriter *writer, KtNat8 group, KtNat32 key,
                                         void *object);
KI_API KtStatus KsKSAWriteStartElement(KcWriter *writer, KtNat32 id, KcTagAttributes *attributes);
KI_API KtStatus KsKSAWriteEndElement(KcWriter *writer, KtNat32 id);
KI_API KtStatus KsKSAWriteComment(KcWriter *writer, const char *text);
KI_API KtNat32 KsKSAWriterIsTxt(KcWriter *writer);
KI_API KtNat32 KsKSAElementWriterGetFlags(KcWriter *writer);
KI_API KcDataSource *KsKSAElementHandlerGetDataSource(KcElementHandler *handler, void *object);

/* ---- archives ---------------------------------------------------------------------------------------- */
KI_API KtStatus KsKSARead(KcDataSource *source, _KtKSAObject *result);
KI_API KtStatus KsKSAReadAddress(KcDataSource *source, KcDataSourceAddress *address, _KtKSAObject *result);
KI_API KtStatus KsKSAWrite(KcDataSource *source, const _KtKSAObject *object, KtNat32 flags);
KI_API KtStatus KsKSAConvert(KcDataSource *source, KcDataSource *destination);

/* ---- the XML form ------------------------------------------------------------------------------------------
 * An archive whose data source has the text flag is XML. The module writes it; it
 * is read through the parser of the three parser hooks, which reports the
 * document's events through these entry points, always with the reader it was
 * given. The parse hook gets the reader, 0 and the data source's file name (a file
 * source made from a name) or a memory buffer (KcGrowBuffer) holding the document. */
KI_API KtStatus KsSAX2StartElement(void *reader, const char *name, const _data *attributes);
KI_API KtStatus KsSAX2EndElement(void *reader, const char *name);
/* The element's whole text in one call. */
KI_API KtStatus KsSAX2ElementContents(void *reader, const char *text);
KI_API KtStatus KsSAX2EndOfFile(void *reader);
/* Raises diagnostic 1339 (fatal) or 1340 with the message; answers 0. */
KI_API KtStatus KsSAX2Error(KtInt32 fatal, const char *message);
/* The schema location the next parser start hook is given (kept, not copied). */
KI_API KtStatus KsSetXMLSchemaLocation(const char *location);

/* ---- the DTD and the XML schema of the tag table --------------------------------------------------------
 * Their names carry the newest element version ("ksa7_5d.dtd"); each call
 * overwrites the name the last one answered. The export writes the file into the
 * folder (the current folder without one). */
KI_API const char *KsKSADTDGetFileName(void);
KI_API const char *KsKSAXMLSchemaGetFileName(void);
KI_API KtStatus KsKSADTDExport(const char *folder);
KI_API KtStatus KsKSAXMLSchemaExport(const char *folder);

#endif /* KI_KIKSAIO_H */
