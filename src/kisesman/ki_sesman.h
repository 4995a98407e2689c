/*
 * ki_sesman.h - the session manager's module entry and its start: the kernel installs
 * the module through KiEntrySessionManager; the application starts the session
 * manager with KiSessionManagerInitialise once every module is up.
 */
#ifndef KI_KI_SESMAN_H
#define KI_KI_SESMAN_H

#include "ki_entity.h"
#include "ki_types.h"

struct _prim;

/* Start-up flags. */
#define KI_SESMAN_LOAD_PRE_DEFINED 0x002u
#define KI_SESMAN_TEXT_SHADER_TABLE 0x004u
#define KI_SESMAN_SHOW_PROGRESS 0x008u
#define KI_SESMAN_PRE_DEFINED_OPTION 0x010u
#define KI_SESMAN_LOAD_PREVIEWS 0x020u
#define KI_SESMAN_NO_PLUG_INS 0x040u
#define KI_SESMAN_NO_DIAGNOSTIC_HANDLER 0x100u
#define KI_SESMAN_NO_PROGRESS_HANDLER 0x200u
#define KI_SESMAN_LOAD_TEMPLATES 0x400u
#define KI_SESMAN_LOAD_DEFAULTS 0x800u

KI_API KtStatus KiEntrySessionManager(KtNat32 query, _data *answer);

/* Starts the session manager: its file hooks, messages, shader tables, first update
 * and plug-ins. A second call after a successful start answers 0. */
KI_API KtStatus KiSessionManagerInitialise(KtNat32 flags);
KI_API KtStatus KiSessionManagerTerminate(void);

/* ---- sessions, archives, saving, paths, threads, text and device hooks ---------------- */
/* A session named after the file name when no name is given. */
KI_API _KtEntity *KiEntityCreateSession(const char *name, const char *file_name);
KI_API _KtEntity *KiSessionLookup(const char *name);
/* Makes a session the current one; null clears it; 1 or a non-session 0x20000012. */
KI_API KtStatus KiSessionSet(_KtEntity *session);
KI_API _KtEntity *KiSessionGet(void);
/* An archive needs a file name or a parent. */
KI_API _KtEntity *KiEntityCreateArchive(const char *name, const char *file_name, _KtEntity *parent);
/* Saves an archive (or an archive's root); other entities need a file name. */
KI_API KtStatus KiEntitySave(_KtEntity *entity, const char *file_name);
/* Entities on streams, in the form the current archive version selects. The byte
 * functions move `count` bytes to or from the stream (an open C file when they are
 * the session manager's own, chosen for a null function); a null stream is standard
 * output or input. Write options and read flags as the entity persistence takes them. */
typedef KtStatus (*KtEntityStreamWriteFunc)(const void *bytes, KtNat32 count, void *stream);
typedef KtStatus (*KtEntityStreamReadFunc)(void *bytes, KtNat32 count, void *stream);
KI_API KtStatus KiEntityWrite(_KtEntity *entity, void *stream, KtEntityStreamWriteFunc writer, KtNat32 options);
KI_API _KtEntity *KiEntityRead(void *stream, KtEntityStreamReadFunc reader, KtNat32 flags);
/* The entity of a file (found on the session data search path); null without a name. */
KI_API _KtEntity *KiEntityRestore(const char *file_name);
/* Session archives: the session entity with everything below it and the primitives
 * of its list that no primitive entity owns. Saving writes an archive for archive
 * versions above 0x070302FF, an object stream down to 0x06050300 and refuses older
 * ones (0x20000012); the file is replaced only when everything was written. Loading
 * takes either form; the session read becomes the current one (flag bit 0 keeps the
 * current session for files of the oldest layout). A load that fails answers null and
 * leaves the current session as it was. */
KI_API KtStatus KiSessionSaveToKGA(_KtEntity *session, const char *file_name);
KI_API _KtEntity *KiSessionCreateFromKGA(const char *file_name, KtNat32 flags);
/* 1 the first time a primitive is met in an update pass (it is recorded), 0 after; a
 * null primitive starts a new pass and answers 1. */
KI_API KtInt32 KsSessionUniquePrim(struct _prim *primitive);
/* Path kinds 1 to 4 change the texture search path, the others the data search path. */
KI_API KtStatus KiApplicationModifyPath(KtNat32 kind, const char *path, KtNat32 flags, KtNat32 *index);
KI_API KtInt32 KiApplicationGetThreadID(void);
/* A device (null: none) from the device services, when they are installed. */
KI_API void *KiSessionCreateDevice(void *a, void *b, void *c, void *d, void *e);
KI_API KtStatus KiSessionDestroyDevice(void *a, void *b, void *c, void *d);
/* One line of standard input (newline kept): its length, 0 at the end of input. */
KI_API KtInt32 KiSessionTextInput(char *buffer, KtInt32 size);
/* Writes to standard error: 0, or 2 when writing fails. */
KI_API KtStatus KiSessionTextOutput(const char *text);
/* Notifies a failed assertion (kind 0, message 9). */
KI_API KtStatus KiSesmanAssert(const char *file, KtInt32 line, const char *assertion);

/* Entities holding a post-process shader, a tone shader or a controller interface
 * (capability 128); the shader is a handle of that class or a shader-table index. */
KI_API _KtEntity *KiEntityCreatePostprocess(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateToneMap(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateControlInterface(const char *name, void *shader);
/* What a control interface does with an entity attached to it: flags 0x2 link the
 * entity `b` stands for to the current session's listed primitives (its status), 0x4
 * merge `b` into `a`; other flags do nothing (0). */
KI_API KtStatus KsEntityExecute(_KtEntity *a, _KtEntity *b, KtNat32 flags);
/* A light over a light shader, and a light studio over an interface shader with
 * capability 106; the shader is a handle of that class or a shader-table index. */
KI_API _KtEntity *KiEntityCreateLight(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateLightStudio(const char *name, void *shader);

/* ---- shaders by shader-table index ------------------------------------------------- */
/* A new shader of the shader entry at the index (its class when class_code is 0). */
KI_API void *KiShaderCreateByIndex(KtNat32 class_code, KtNat32 index);
/* Sets an argument by argument index: 0, 0x08000000 when the value is unchanged. */
KI_API KtStatus KiShaderSetArgByIndex(void *shader, KtNat32 index, const _data *value);
KI_API KtStatus KiShaderQueryArgByIndex(void *shader, KtNat32 index, KtNat32 key, _data *answer);
/* The shader's shader-table index; 0 when the table has no entry for it. */
KI_API KtNat32 KiShaderGetIndex(void *shader);
/* The index of a class, a class's shader or a shader's argument by name (an empty
 * or null later name stops the path there); 0 when unknown. */
KI_API KtNat32 KiShaderStringGetIndex(const char *class_name, const char *shader_name, const char *argument_name);
/* Display name and help text of an index, in the session's string form; null when
 * unknown. */
KI_API const char *KiShaderIndexGetString(KtNat32 index);
KI_API const char *KiShaderIndexGetHelpString(KtNat32 index);
/* A shader index's class code, entry flags and visible argument indices; the list
 * stays valid until the next enquiry. */
KI_API KtStatus KiShaderEnquireByIndex(KtNat32 index, KtNat32 *class_code, KtNat32 *flags, KtNat32 *count,
                                       const KtNat16 **arguments);
/* The sub-indices of an index: a class's shaders, a shader's arguments, an enum's
 * values. */
KI_API KtStatus KiShaderEnumGetIndices(KtNat32 index, KtNat32 *count, const KtNat16 **list);
/* The visible shader indices of a class (for the interface class, of one interface
 * kind, or all with kind 100), with the class entry's flags. */
KI_API KtStatus KiShaderClassGetIndices(KtNat32 class_code, KtNat32 interface_kind, KtNat32 *flags, KtNat32 *count,
                                        const KtNat16 **list);
/* The shader indices of the prototypes that offer the capabilities, in display-name
 * order. */
KI_API KtStatus KiShaderCapabilitiesGetIndices(KtNat32 count, const KtNat32 *capabilities, KtNat32 *count_out,
                                               const KtNat16 **list);

/* Sets the compile flags of the text shader-table compiler (0x1: no check against the
 * shader database). */
KI_API KtStatus KsSesmanShaderCompSetFlags(KtNat32 flags);

#endif /* KI_KI_SESMAN_H */
