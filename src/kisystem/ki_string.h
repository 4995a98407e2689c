/*
 * ki_string.h - general strings in one of four process-wide encodings, and a few
 * plain-string helpers.
 *
 * Every general-string call runs the function of the current encoding's table, so
 * code written against these calls works unchanged in any encoding. Strings of
 * every encoding are passed as their byte address (a wide string is an array of
 * 32-bit words, passed as char *). Conversions return temporary strings from a
 * ring of ten buffers kept per thread: a temporary stays valid until the same
 * thread has asked for ten more.
 */
#ifndef KI_STRING_H
#define KI_STRING_H

#include <stdarg.h>

#include "ki_types.h"

/* Encoding codes: the index of the encoding's function table. */
enum {
  KI_GSTRING_ASCII = 0,     /* 8-bit characters */
  KI_GSTRING_WIDE = 1,      /* 32-bit characters */
  KI_GSTRING_MULTIBYTE = 2, /* the C library's locale multibyte encoding */
  KI_GSTRING_UTF8 = 3,      /* UTF-8, 1 to 6 bytes, values up to 0x7FFFFFFF */
  KI_GSTRING_CURRENT = 4    /* as an argument: the current encoding; as a setting: none yet */
};

#define KI_GSTRING_ENCODINGS 4u
#define KI_GSTRING_TEMPORARIES 10u
/* Bytes per character of a UTF-8 buffer: the longest encoded form. */
#define KI_GSTRING_UTF8_MAX_BYTES 6u

/* The operations of one encoding, in slot order. Character values are 32-bit:
 * the byte (sign-extended) for ASCII, the word for wide, the C library's wide
 * value for multibyte, the decoded value for UTF-8. */
typedef struct _KtGStringFuncs {
  char *(*alloc)(KtNat32 characters);                       /* buffer for that many characters */
  KtStatus (*dealloc)(char *string);
  char *(*make)(const char *string);                        /* new copy */
  KtStatus (*copy)(char *destination, const char *source);
  KtStatus (*ncopy)(char *destination, const char *source, KtInt32 characters);
  KtStatus (*concat)(char *destination, const char *source);
  KtBoolean (*is_null)(const char *string);                 /* empty or null */
  KtInt32 (*size)(const char *string, KtInt32 *bytes);      /* characters (bytes out), -1 */
  KtInt32 (*compare)(const char *a, const char *b, KtInt32 characters); /* < 0 whole strings */
  KtBoolean (*are_equal)(const char *a, const char *b);
  KtInt32 (*contains_char)(const char *string, KtInt32 character, char **position);
  char *(*ascii_convert)(const char *ascii);
  char *(*convert)(const char *string, KtNat32 target);
  KtStatus (*set_char)(char *position, KtInt32 character);
  KtStatus (*replace_char)(char *position, KtInt32 character);
  char *(*set_prev_char)(char *position, KtInt32 character); /* -> new position */
  KtInt32 (*get_char)(const char *position);
  char *(*offset)(const char *position, KtInt32 characters);
  char *(*set_pos)(const char *position, KtInt32 characters);
  /* Formatted print into a buffer of `size` bytes; output that does not fit fails. */
  KtStatus (*print)(char *buffer, KtNat32 size, const char *format, va_list arguments);
  KtInt32 (*char_size)(void); /* bytes per character when it depends on the locale, else null */
  KtNat32 code;
  KtNat32 bytes_per_char;     /* 0 for multibyte: char_size gives it */
} KtGStringFuncs;

/* ---- encoding selection ----------------------------------------------------- */
KI_API KtStatus KsGStringSetType(KtNat32 code);
KI_API KtNat32 KsGStringGetType(const KtGStringFuncs **table);
KI_API const KtGStringFuncs *KsGStringGetFuncs(KtNat32 code);

/* ---- the current encoding's operations ------------------------------------------ */
KI_API char *KsGStringAlloc(KtNat32 characters);
KI_API KtStatus KsGStringDealloc(char *string);
KI_API char *KsGStringNew(const char *string);
KI_API KtStatus KsGStringCopy(char *destination, const char *source);
KI_API KtStatus KsGStringNCopy(char *destination, const char *source, KtInt32 characters);
KI_API KtStatus KsGStringConcat(char *destination, const char *source);
KI_API KtBoolean KsGStringIsNull(const char *string);
KI_API KtInt32 KsGStringSize(const char *string, KtInt32 *bytes);
KI_API KtInt32 KsGStringCompare(const char *a, const char *b, KtInt32 characters);
KI_API KtBoolean KsGStringsAreEqual(const char *a, const char *b);
KI_API KtInt32 KsGStringContainsChar(const char *string, KtInt32 character, char **position);
KI_API char *KsGStringASCIIConvert(const char *ascii);
KI_API KtStatus KsGStringSetChar(char *position, KtInt32 character);
KI_API KtStatus KsGStringReplaceChar(char *position, KtInt32 character);
KI_API char *KsGStringSetPrevChar(char *position, KtInt32 character);
KI_API KtInt32 KsGStringGetChar(const char *position);
KI_API char *KsGStringOffset(const char *position, KtInt32 characters);
KI_API char *KsGStringSetPos(const char *position, KtInt32 characters);
KI_API KtInt32 KsGStringCharSize(void);
KI_API KtStatus KsGStringVSPrintF(char *buffer, KtNat32 size, const char *format, va_list arguments);
KI_API KtStatus KsGStringSPrintF(char *buffer, KtNat32 size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Converts between encodings (4: the current one); the result is the string itself
 * when no conversion is needed, else a temporary; null on failure. */
KI_API char *KsGStringConvert(const char *string, KtNat32 from, KtNat32 to);
/* The plain (locale multibyte) string in the current encoding. */
KI_API char *KsStringToGString(const char *string);

/* ---- plain strings ---------------------------------------------------------------- */
KI_API char *KsStringNew(const char *string);
KI_API KtBoolean KsStringsAreEqualIgnoreCase(const char *a, const char *b);
/* Copies the source into the destination (into the source itself when the
 * destination is null) and upper-cases the first letter of every word. */
KI_API KtStatus KsStringCapitalise(const char *source, char *destination);

#endif /* KI_STRING_H */
