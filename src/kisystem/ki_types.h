/*
 * ki_types.h - scalar, geometric and colour types, status words, type codes and
 * the typed value record shared by every module of the rendering system.
 */
#ifndef KI_TYPES_H
#define KI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define KI_EXTERN_C extern "C"
#define KI_BEGIN_DECLS extern "C" {
#define KI_END_DECLS }
#else
#define KI_EXTERN_C extern
#define KI_BEGIN_DECLS
#define KI_END_DECLS
#endif

/* Functions of the call interface: C linkage, exported from the bundle. */
#define KI_API KI_EXTERN_C __attribute__((visibility("default")))
/* Functions the modules call among themselves (C linkage) that the bundle keeps
   inside: an outside caller reaches what it needs of them by id. */
#define KI_INNER KI_EXTERN_C __attribute__((visibility("hidden")))

/* ---- scalar types ---------------------------------------------------- */
typedef int16_t KtInt16;
typedef int32_t KtInt32;
typedef uint8_t KtNat8;
typedef uint16_t KtNat16;
typedef uint32_t KtNat32;
typedef float KtFloat;
typedef float KtSingle;
typedef double KtDouble;
typedef uint32_t KtBoolean;
typedef uint32_t KtEnum;
typedef uint32_t KtBitfield;
typedef uint32_t KtExecute;
typedef char *KtString;
typedef void *KtGenericPtr;
typedef void (*KtFunc)(void);

/* ---- geometric and colour types -------------------------------------- */
typedef struct { KtFloat x, y, z; } KtPoint;
typedef struct { KtFloat x, y, z; } KtVector;
typedef struct { KtFloat x, y, z, w; } KtHPoint;
typedef struct { KtDouble x, y, z; } KtDoublePoint;
typedef struct { KtDouble x, y, z; } KtDoubleVector;
typedef struct { KtDouble x, y, z, w; } KtDoubleHPoint;
typedef struct { KtFloat r, g, b; } KtColour;
typedef struct { KtFloat r, g, b, a; } KtColour4;
typedef struct { KtFloat re, im; } KtComplex;
/* x minimum, x maximum, y minimum, y maximum, z minimum, z maximum */
typedef KtFloat KtBounds[6];
/* 4 x 4, row-major; points are row vectors multiplied on the left. */
typedef KtDouble KtMatrix[4][4];

/* ---- status words ---------------------------------------------------- */
typedef uint32_t KtStatus;

#define KI_STATUS_OK            0x00000000u
#define KI_STATUS_ERROR         0x40000000u
#define KI_STATUS_WARNING       0x20000000u
#define KI_STATUS_DEBUG         0x10000000u
#define KI_STATUS_INFO          0x08000000u
#define KI_STATUS_SEVERITY_MASK 0x78000000u
#define KI_STATUS_FAIL          0x00000002u /* the failure bit callers test */
#define KI_STATUS_INTERRUPTED   0x00000040u

#define KI_COND_NO_MEMORY       0x06u
#define KI_COND_BAD_ARG         0x12u
#define KI_COND_VM              0x22u
#define KI_COND_NOT_INIT        0x82u
#define KI_COND_NOT_AVAILABLE   0x102u
#define KI_COND_ALIGNMENT       0x802u

#define KI_STATUS_NO_MEMORY     (KI_STATUS_WARNING | KI_COND_NO_MEMORY)   /* 0x20000006 */
#define KI_STATUS_FATAL_MEMORY  (KI_STATUS_ERROR | KI_COND_NO_MEMORY)     /* 0x40000006 */
#define KI_STATUS_BAD_ARG       (KI_STATUS_WARNING | KI_COND_BAD_ARG)     /* 0x20000012 */
#define KI_STATUS_KERNEL_DOWN   (KI_STATUS_WARNING | KI_COND_NOT_INIT)    /* 0x20000082 */
#define KI_STATUS_NOT_STARTED   (KI_STATUS_ERROR | KI_COND_NOT_INIT)      /* 0x40000082 */
#define KI_STATUS_MODULE_UNINIT (KI_STATUS_DEBUG | KI_COND_NOT_INIT)      /* 0x10000082 */

#define KI_FAILED(s) (((s) & KI_STATUS_FAIL) != 0)

/* ---- ids --------------------------------------------------------------- */
#define KI_ID(module, index) ((KtNat32)(((KtNat32)(module) << 16) | ((KtNat32)(index) & 0xFFFFu)))
#define KI_ID_MODULE(id) ((KtNat32)(id) >> 16)
#define KI_ID_INDEX(id) ((KtNat32)(id) & 0xFFFFu)

/* ---- type codes: the row numbers of the type table --------------------- */
enum {
  KI_TYPE_NULL = 0,
  KI_TYPE_INT32 = 1,
  KI_TYPE_NAT32 = 2,
  KI_TYPE_FLOAT = 3,
  KI_TYPE_DOUBLE = 4,
  KI_TYPE_ENUM = 5,
  KI_TYPE_BOOLEAN = 6,
  KI_TYPE_COLOUR = 7,
  KI_TYPE_VECTOR = 8,
  KI_TYPE_POINT = 9,
  KI_TYPE_STRING = 10,
  KI_TYPE_POINTER = 11,
  KI_TYPE_INT32_PTR = 12,
  KI_TYPE_NAT32_PTR = 13,
  KI_TYPE_FLOAT_PTR = 14,
  KI_TYPE_DOUBLE_PTR = 15,
  KI_TYPE_ENUM_PTR = 16,
  KI_TYPE_BOOLEAN_PTR = 17,
  KI_TYPE_COLOUR_PTR = 18,
  KI_TYPE_VECTOR_PTR = 19,
  KI_TYPE_POINT_PTR = 20,
  KI_TYPE_STATUS = 21,
  KI_TYPE_FUNC = 22,
  KI_TYPE_INT32_ARRAY = 23,
  KI_TYPE_NAT32_ARRAY = 24,
  KI_TYPE_FLOAT_ARRAY = 25,
  KI_TYPE_DOUBLE_ARRAY = 26,
  KI_TYPE_ENUM_ARRAY = 27,
  KI_TYPE_DATA = 28,
  KI_TYPE_DATA_PTR = 29,
  KI_TYPE_DATA_ARRAY = 30,
  KI_TYPE_HPOINT = 31,
  KI_TYPE_POINTER_ARRAY = 32,
  KI_TYPE_INT16 = 33,
  KI_TYPE_NAT16 = 34,
  KI_TYPE_INT16_PTR = 35,
  KI_TYPE_NAT16_PTR = 36,
  KI_TYPE_INT16_ARRAY = 37,
  KI_TYPE_NAT16_ARRAY = 38,
  KI_TYPE_BITFIELD = 39,
  KI_TYPE_BITFIELD_PTR = 40,
  KI_TYPE_BITFIELD_ARRAY = 41,
  KI_TYPE_DOUBLE_POINT = 42,
  KI_TYPE_DOUBLE_VECTOR = 43,
  KI_TYPE_BOUNDS = 44,
  KI_TYPE_NAT8 = 45,
  KI_TYPE_NAT8_PTR = 46,
  KI_TYPE_NAT8_ARRAY = 47,
  KI_TYPE_COMPLEX = 48,
  KI_TYPE_COLOUR4 = 49,
  KI_TYPE_COMPLEX_PTR = 50,
  KI_TYPE_COLOUR4_PTR = 51,
  KI_TYPE_SHADER = 52,
  KI_TYPE_EXECUTE = 53,
  KI_TYPE_SCREEN_BUFFER_VAL = 54,
  KI_TYPE_SCREEN_BUFFER = 55,
  KI_TYPE_SHADE_CONTEXT = 56,
  KI_TYPE_SC_REF = 57,
  KI_TYPE_PRIM = 58,
  KI_TYPE_VERT = 59,
  KI_TYPE_CONTENTS = 60,
  KI_TYPE_PRIM_FLAG = 61,
  KI_TYPE_INTERFACE = 62,
  KI_TYPE_SINGLE = 63,
  KI_TYPE_COUNT = 64
};
typedef KtNat32 KtType;

/* ---- the typed value ----------------------------------------------------
 * A type code, padding, and a 24-byte value aligned to 8 laid out by type.
 * A record never owns what its value points to. */
#define KI_DATA_VALUE_SIZE 24

typedef struct {
  KtNat32 count;
  void *elements;
} KtDataArray;

typedef union {
  KtInt32 int32;
  KtNat32 nat32;
  KtInt16 int16;
  KtNat16 nat16;
  KtNat8 nat8;
  KtFloat flt;
  KtDouble dbl;
  KtBoolean boolean;
  KtEnum enumeration;
  KtBitfield bits;
  KtStatus status;
  KtString string;
  KtGenericPtr ptr;
  KtFunc func;
  KtPoint point;
  KtVector vector;
  KtHPoint hpoint;
  KtColour colour;
  KtColour4 colour4;
  KtComplex complex;
  KtDoublePoint dpoint;
  KtDoubleVector dvector;
  KtFloat floats[6];
  KtDouble doubles[3];
  KtDataArray array;
  KtNat8 bytes[KI_DATA_VALUE_SIZE];
} KtDataValue;

typedef struct _data {
  KtType type;
  KtNat32 reserved; /* padding: keeps the value aligned for doubles and pointers */
  KtDataValue value;
} _data;
typedef _data KtData;

#define KI_DATA_SIZE ((KtNat32)sizeof(_data))

/* ---- module protocol ---------------------------------------------------- */
typedef KtStatus (*KtModuleEntry)(KtNat32 query, _data *answer);
typedef KtStatus (*KtModuleControlFunc)(KtNat32 id, _data *value);
typedef KtStatus (*KtModuleVoidFunc)(void);
typedef KtStatus (*KtModuleExecuteFunc)(KtNat32 id);
/* operation 0 get: write the function of the id into *word; 1 set: store *word. */
typedef KtStatus (*KtModuleCallBackFunc)(KtNat32 operation, KtNat32 id, KtFunc *word);
typedef const char *(*KtModuleProcessNameFunc)(KtNat32 process);

/* Entry queries. */
enum {
  KI_QUERY_CONTROL_SET = 1,
  KI_QUERY_CONTROL_GET = 2,
  KI_QUERY_INTERFACE_VERSION = 3,
  KI_QUERY_MODULE_NUMBER = 4,
  KI_QUERY_INITIALISE = 5,
  KI_QUERY_NAME = 6,
  KI_QUERY_PURGE = 7,
  KI_QUERY_EXECUTE = 8,
  KI_QUERY_TERMINATE = 9,
  KI_QUERY_UPDATE = 10,
  KI_QUERY_BANNER = 11,
  KI_QUERY_CALLBACK = 12,
  KI_QUERY_VERSION = 13,
  KI_QUERY_BUILD_MACHINE = 14,
  KI_QUERY_BUILD_TIME = 15,
  KI_QUERY_MULTITHREADED = 16,
  KI_QUERY_PROGRESS_SET = 18,
  KI_QUERY_PROGRESS_GET = 19,
  KI_QUERY_PROCESS_NAME = 20,
  KI_QUERY_PRE_TERMINATE = 21
};

#define KI_ENTRY_INTERFACE_VERSION 4

#define KI_CALLBACK_GET 0u
#define KI_CALLBACK_SET 1u

#endif /* KI_TYPES_H */
