/*
 * kiplgdb.h - the plug-in database module (module 158 "kiplgdb"): the handler of
 * database plug-ins (class 5), which records every native one it is asked to
 * initialise, and four numeric settings.
 */
#ifndef KI_KIPLGDB_H
#define KI_KIPLGDB_H

#include "ki_types.h"

#define KI_MODULE_PLUGIN_DATABASE 158u

/* Settings (KtNat32). */
#define KI_CONTROL_PLUGIN_DATABASE_1 0x9E0001u /* 1 */
#define KI_CONTROL_PLUGIN_DATABASE_2 0x9E0002u /* 5 */
#define KI_CONTROL_PLUGIN_DATABASE_3 0x9E0003u /* 1 */
#define KI_CONTROL_PLUGIN_DATABASE_4 0x9E0004u /* 20 */

#ifdef __cplusplus
extern "C" {
#endif

KI_API KtStatus KiEntryPlugInDataBase(KtNat32 query, _data *answer);

#ifdef __cplusplus
}
#endif

#endif /* KI_KIPLGDB_H */
