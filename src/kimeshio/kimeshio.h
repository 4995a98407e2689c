/*
 * kimeshio.h - public interface of the mesh-file module (70): polygon meshes
 * (primitives of kind 3) saved with a chosen set of their primitive, vertex and
 * polygon properties, and loaded back into new primitives.
 *
 * A mesh file is binary ("KSMB", numbers in the writing machine's byte order; a
 * reader swaps when the version word shows the other order) or text ("KSMA",
 * numbers as decimal text, raw bytes as two hexadecimal digits each). It holds a
 * header, one description per property (code, name, type, count, byte size) and
 * one record per mesh: its counts and property codes, the primitive's values,
 * every vertex's values, every edge's values and every polygon's vertex indices
 * and values.
 *
 * The bytes move through the module's write and read functions (call-backs
 * 0x460001 and 0x460002); the default ones write to and read from the C file of
 * control 0x460001, which the caller opens, sets before each save or load and
 * closes afterwards.
 */
#ifndef KI_KIMESHIO_H
#define KI_KIMESHIO_H

#include "ki_types.h"
#include "kigeom.h"

#define KI_MODULE_MESHIO 70u

/* ---- controls ---------------------------------------------------------------- */
#define KI_CTL_MESH_FILE 0x460001u /* KtGenericPtr, null: the FILE of the default functions */
#define KI_CTL_MESH_FORM 0x460002u /* KtEnum, 1: the form a save writes */
/* KtBoolean, 0: the radiosity module's patch keys ("kiradios:patch") are written
 * and read as the 32-bit numbers their slots hold (while it saves or restores). */
#define KI_CTL_MESH_KEYS 0x460003u

#define KI_MESH_FORM_NONE 0u
#define KI_MESH_FORM_BINARY 1u
#define KI_MESH_FORM_TEXT 2u

/* ---- call-backs (set and got) ---------------------------------------------------- */
#define KI_CB_MESH_WRITE 0x460001u /* KtMeshWriteFunc */
#define KI_CB_MESH_READ 0x460002u  /* KtMeshReadFunc */
#define KI_CB_MESH_LOAD 0x460003u  /* KiMeshLoad */
#define KI_CB_MESH_SAVE 0x460004u  /* KiMeshSave */

/* Diagnostic of a save without property codes. */
#define KI_DIAG_MESH_NO_CODES 649u

/* Writes `length` bytes. */
typedef KtStatus (*KtMeshWriteFunc)(KtNat32 length, const void *bytes);
/* Reads exactly *length bytes; in the text form a *length of 0 asks for one token
 * (white space skipped before and after it), copied with a closing NUL into a
 * destination of at least 129 bytes, its length stored in *length. */
typedef KtStatus (*KtMeshReadFunc)(KtNat32 *length, void *destination);
typedef KtStatus (*KtMeshSaveFunc)(_pref *list, KtNat32 count, const KtNat32 *codes);
typedef _pref *(*KtMeshLoadFunc)(void);

/* Saves the kind-3 primitives of the list with the listed properties (code 0x102,
 * 258, stands for the primitive's flag word). A null list, or one without kind-3
 * primitives, writes nothing and answers 0; no codes answer 0x20000012. */
KI_API KtStatus KiMeshSave(_pref *list, KtNat32 count, const KtNat32 *codes);
/* The meshes of a file as a new primitive reference list, or null. A mesh that
 * cannot be read ends the load: the meshes read before it are returned. */
KI_API _pref *KiMeshLoad(void);
KI_API KtStatus KiEntryMeshIO(KtNat32 query, _data *answer);

#endif /* KI_KIMESHIO_H */
