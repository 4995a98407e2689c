/*
 * ki_journal.h - the API journal: calls of the public interface written as a text
 * script that a command interpreter can replay.
 *
 * A journalled public function asks KiJournalLockNewStyle whether to journal; when
 * it answers 1 the function opens its call line (KsJournalFunction), writes each
 * argument with its writer, ends the line (KiJournalEnd), does its work, writes its
 * result, ends the line again and unlocks (KiJournalUnlock). The result of a call is
 * bound to the variable "Z<n>" named in its call line; pointers are named "P...x0"
 * (their hexadecimal digits backwards); typed values go through the interpreter's
 * value variable "ADV", set on a line of their own before the call line.
 *
 * The journal is on while bit 0x1 of control 0x10006 is set, and writes only while
 * a journal file is set (control 0x10005, a FILE *); control 0x1000A is a text put
 * in front of every pointer name. Each thread builds its own call: the lines of one
 * journalled call reach the text hook (call-back 0x10001) together, as one text,
 * under the journal's lock, so calls journalled at once on several threads never
 * interleave. A line holds at most 197 characters; a longer one goes on after a
 * backslash and a newline.
 *
 * Writers never fail visibly: with the journal off, the kernel down or no file set
 * they write nothing.
 */
#ifndef KI_JOURNAL_H
#define KI_JOURNAL_H

#include <stdio.h>

#include "ki_types.h"

/* Controls of module 1 that belong to the journal. */
#define KI_CTL_JOURNAL_FILE 0x10005u    /* KtGenericPtr: the FILE * written, or null */
#define KI_CTL_JOURNAL_CONTROL 0x10006u /* KtBitfield: 0x1 switches the journal on */
#define KI_CTL_JOURNAL_PREFIX 0x1000Au  /* KtString, kept by pointer: put before pointer names */
#define KI_JOURNAL_ON 0x1u

/* Call-back ids of the remote-call brackets. */
#define KI_CB_REMOTE_CALL_UNLOCK 0x1043Fu
#define KI_CB_REMOTE_CALL_LOCK 0x10440u

/* ---- call framing ---------------------------------------------------------------- */
/* 1 when the call is to be journalled (journal on, no journalled call in progress on
 * this thread), with a result variable for it; 0 otherwise. */
KI_API KtNat32 KiJournalLockNewStyle(void);
/* As KiJournalLockNewStyle, without a result variable. */
KI_API KtNat32 KiJournalLock(void);
/* Ends the journalled call: its lines are handed to the text hook. */
KI_API KtStatus KiJournalUnlock(void);
/* Opens the call line; a name beginning with "# " marks a call a replay skips. */
KI_API KtStatus KsJournalFunction(const char *name);
KI_API KtStatus KiJournalFunction(const char *name);
KI_API KtStatus KiJournalEnd(void);
/* 1: no call line is open (argument writers write nothing); 0: one is. */
KI_API KtStatus KiJournalBeforeFunction(KtNat32 value);
/* Raw text: one ending in a newline ends the line, any other is followed by a blank. */
KI_API KtStatus KiJournalText(const char *text);
/* A line of the text and the pointer's name. */
KI_API KtStatus KiJournalVariableDeclaration(const char *text, const void *pointer);
/* The journal is off while remote calls are served; the outermost unlock restores
 * the control its lock found. */
KI_API KtStatus KiRemoteProcedureCallLock(void);
KI_API KtStatus KiRemoteProcedureCallUnlock(void);

/* ---- argument writers ---------------------------------------------------------- */
KI_API KtStatus KiJournalInt32(KtInt32 value);
KI_API KtStatus KiJournalInt16(KtInt16 value);
KI_API KtStatus KiJournalNat32(KtNat32 value);
KI_API KtStatus KiJournalNat16(KtNat16 value);
KI_API KtStatus KiJournalNat8(KtNat8 value);
KI_API KtStatus KiJournalEnum(KtEnum value);
KI_API KtStatus KiJournalStatus(KtStatus value);
KI_API KtStatus KiJournalBitfield(KtBitfield value);
KI_API KtStatus KiJournalBoolean(KtBoolean value);
KI_API KtStatus KiJournalFloat(KtFloat value);
KI_API KtStatus KiJournalDouble(KtDouble value);
KI_API KtStatus KiJournalString(const char *text);
/* Pointer names are written also between calls; there they make the next call line
 * an assignment, and after a call's line they bind its result variable. */
KI_API KtStatus KiJournalGenericPtr(const void *pointer);
KI_API KtStatus KiJournalShader(const void *shader);
KI_API KtStatus KiJournalFuncPtr(KtFunc function);
KI_API KtStatus KiJournalAddress(const void *address);
KI_API KtStatus KiJournalIntAddr(const void *address);
KI_API KtStatus KiJournalAddressOfGenericPtr(const void *pointer);
KI_API KtStatus KiJournalVector(const KtVector *vector);
KI_API KtStatus KiJournalPoint(const KtPoint *point);
KI_API KtStatus KiJournalColour(const KtColour *colour);
KI_API KtStatus KiJournalHPoint(const KtHPoint *point);
KI_API KtStatus KiJournalDoubleVector(const KtDoubleVector *vector);
KI_API KtStatus KiJournalDoublePoint(const KtDoublePoint *point);
KI_API KtStatus KiJournalDoubleHPoint(const KtDoubleHPoint *point);
KI_API KtStatus KiJournalMatrix(const KtDouble *matrix); /* sixteen doubles, row by row */
KI_API KtStatus KiJournalBounds(const KtFloat *bounds);  /* six floats */
KI_API KtStatus KiJournalFloatArray(KtNat32 count, const KtFloat *values);
KI_API KtStatus KiJournalDoubleArray(KtNat32 count, const KtDouble *values);
KI_API KtStatus KiJournalInt32Array(KtNat32 count, const KtInt32 *values);
KI_API KtStatus KiJournalNat32Array(KtNat32 count, const KtNat32 *values);
KI_API KtStatus KiJournalInt16Array(KtNat32 count, const KtInt16 *values);
KI_API KtStatus KiJournalNat16Array(KtNat32 count, const KtNat16 *values);
KI_API KtStatus KiJournalNat8Array(KtNat32 count, const KtNat8 *values);
KI_API KtStatus KiJournalBitfieldArray(KtNat32 count, const KtBitfield *values);
KI_API KtStatus KiJournalGenericPtrArray(KtNat32 count, void *const *values);
/* A typed value: its own line sets "ADV", the call line gets "ADV". */
KI_API KtStatus KiJournalDataPtr(const _data *value);
/* A typed value the call writes: "ADV" ends the call line; a pointer it receives is
 * named after the call ("P...x0 = KiDataGetGenericPtr ADV"). */
KI_API KtStatus KiJournalDataPtrForOutput(const _data *value);
/* Out-pointers are not journalled. */
KI_API KtStatus KiJournalBitfieldPtr(const KtBitfield *pointer);
KI_API KtStatus KiJournalBooleanPtr(const KtBoolean *pointer);
KI_API KtStatus KiJournalDoublePtr(const KtDouble *pointer);
KI_API KtStatus KiJournalDoubleArrayPtr(const KtDouble *pointer);
KI_API KtStatus KiJournalEnumPtr(const KtEnum *pointer);
KI_API KtStatus KiJournalFloatPtr(const KtFloat *pointer);
KI_API KtStatus KiJournalInt16Ptr(const KtInt16 *pointer);
KI_API KtStatus KiJournalInt32Ptr(const KtInt32 *pointer);
KI_API KtStatus KiJournalMatrixPtr(const KtDouble *pointer);
KI_API KtStatus KiJournalNat8Ptr(const KtNat8 *pointer);
KI_API KtStatus KiJournalNat16Ptr(const KtNat16 *pointer);
KI_API KtStatus KiJournalNat32Ptr(const KtNat32 *pointer);
KI_API KtStatus KiJournalStringPtr(const char *const *pointer);

/* ---- geometry property values ---------------------------------------------------- */
/* The values a _data points to, declared by the property's type and count (the
 * geometry module's property description). */
KI_API KtStatus KiJournalPropertyData(KtNat32 code, const _data *value);
KI_API KtStatus KiJournalPropValues(KtNat32 count, KtNat32 code, const _data *value);
KI_API KtStatus KiJournalPropValuesArray(KtNat32 count, KtNat32 per_record, const KtNat32 *codes,
                                         const _data *values);

/* ---- output ------------------------------------------------------------------------ */
/* The default text hook: writes the text to the journal file and flushes it. */
KI_API KtStatus ks_default_journal_text(const char *text);
/* Every installed and initialised module's information as journal comments. */
KI_API KtStatus KsSystemJournalModuleInfo(void);

#endif /* KI_JOURNAL_H */
