/*
 * ki_sesman.h - the session manager's module entry and its start: the kernel installs
 * the module through KiEntrySessionManager; the application starts the session
 * manager with KiSessionManagerInitialise once every module is up.
 */
#ifndef KI_KI_SESMAN_H
#define KI_KI_SESMAN_H

#include "ki_types.h"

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

/* Sets the compile flags of the text shader-table compiler (0x1: no check against the
 * shader database). */
KI_API KtStatus KsSesmanShaderCompSetFlags(KtNat32 flags);

#endif /* KI_KI_SESMAN_H */
