/*
 * kishray.h - the ray-traced shaders of the basic shader library (module 139): its
 * entry and its initialisation, which registers the library's ray-traced
 * reflectances after KiInitialiseShaders has run.
 */
#ifndef KI_KISHRAY_H
#define KI_KISHRAY_H

#include "ki_types.h"

#define KI_MODULE_RAY_TRACE_SHADERS 139u

KI_BEGIN_DECLS

KI_API KtStatus KiEntryRayTraceShaders(KtNat32 query, _data *answer);
/* Registers the module's shaders; answers 0 whatever their registrations answer. */
KI_API KtStatus KiInitialiseRayTraceShaders(void);

KI_END_DECLS

#endif /* KI_KISHRAY_H */
