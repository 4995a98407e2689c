/*
 * kiplgman.h - the plug-ins manager (module 164 "kiplgman"): the plug-ins folder and
 * its configuration file "config.kpm", the descriptors of the plug-in files found
 * there, the trusted suppliers, and the operations that install, remove, restore,
 * enable and disable plug-ins, each offered to the application's policy first.
 */
#ifndef KI_KIPLGMAN_H
#define KI_KIPLGMAN_H

#include "ki_freelist.h"
#include "ki_types.h"
#include "kiplugin.h"

#define KI_MODULE_PLUGINS_MANAGER 164u

/* Controls. */
#define KI_CONTROL_PLUGINS_ENABLED 0xA40001u     /* KtBoolean, TRUE */
#define KI_CONTROL_PLUGINS_FOLDER 0xA40002u      /* KtString: the plug-ins folder */
#define KI_CONTROL_PLUGINS_RESCAN 0xA40003u      /* KtBoolean, TRUE: scan at start after reading */
#define KI_CONTROL_PLUGINS_POLICY_DATA 0xA40004u /* KtGenericPtr */
#define KI_CONTROL_PLUGINS_POLICY 0xA40005u      /* KtFunc: KtPlugInsPolicyFunc */
#define KI_CONTROL_PLUGINS_NO_SAVE 0xA40006u     /* KtBoolean, FALSE */

/* Descriptor state word: origin, load status, condition, markers. */
#define KI_PLUGIN_DESC_ORIGIN_MASK 0x3u
#define KI_PLUGIN_DESC_BUILT 0x1u
#define KI_PLUGIN_DESC_INSTALLED 0x2u
#define KI_PLUGIN_DESC_LOAD_MASK 0xCu
#define KI_PLUGIN_DESC_NOT_LOADED 0x4u
#define KI_PLUGIN_DESC_LOADED 0x8u
#define KI_PLUGIN_DESC_CONDITION_MASK 0xFF0u
#define KI_PLUGIN_DESC_ENABLED 0x10u
#define KI_PLUGIN_DESC_DISABLED 0x20u
#define KI_PLUGIN_DESC_NEW 0x40u
#define KI_PLUGIN_DESC_ARCHIVED 0x80u
#define KI_PLUGIN_DESC_ARCHIVE_PENDING 0x100u
#define KI_PLUGIN_DESC_REMOVED 0x200u
#define KI_PLUGIN_DESC_MARKER_MASK 0x7FFFF000u
#define KI_PLUGIN_DESC_PREFERRED_OTHER 0x1000u
#define KI_PLUGIN_DESC_WAS_ENABLED 0x2000u
#define KI_PLUGIN_DESC_NO_FILE_NAME 0x4000u
#define KI_PLUGIN_DESC_LOAD_FAILED 0x8000u
#define KI_PLUGIN_DESC_INIT_FAILED 0x10000u
#define KI_PLUGIN_DESC_WAS_DISABLED 0x20000u
#define KI_PLUGIN_DESC_WAS_NEW 0x40000u
#define KI_PLUGIN_DESC_WAS_ARCHIVED 0x80000u
#define KI_PLUGIN_DESC_WAS_ARCHIVE_PENDING 0x100000u
#define KI_PLUGIN_DESC_WAS_REMOVED 0x200000u
#define KI_PLUGIN_DESC_NOT_THIS_SESSION 0x400000u
#define KI_PLUGIN_DESC_NEWER_THAN_LOADED 0x800000u
#define KI_PLUGIN_DESC_OLDER_THAN_LOADED 0x1000000u
#define KI_PLUGIN_DESC_NEEDS_NEWER_SYSTEM 0x2000000u
#define KI_PLUGIN_DESC_SUSPECTED 0x4000000u
#define KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER 0x80000000u

/* Policy kinds (what the manager asks about) and their answers. */
#define KI_PLUGINS_ASK_FIRST_START 1u
#define KI_PLUGINS_ASK_SCANNED 2u
#define KI_PLUGINS_ASK_LOAD 3u
#define KI_PLUGINS_ASK_INSTALL_FILE 4u
#define KI_PLUGINS_ASK_INSTALL_OBJECT 5u
#define KI_PLUGINS_ASK_ARCHIVE 6u
#define KI_PLUGINS_ASK_DELETE 7u
#define KI_PLUGINS_ASK_RESTORE 8u
#define KI_PLUGINS_ASK_ENABLE 9u
#define KI_PLUGINS_ASK_DISABLE 10u
#define KI_PLUGINS_ASK_SUSPECTED 11u

#define KI_PLUGINS_ANSWER_DEFAULT 1u
#define KI_PLUGINS_INSTALL_DELETE 2u
#define KI_PLUGINS_INSTALL_ENABLED 3u
#define KI_PLUGINS_INSTALL_NEW 4u
#define KI_PLUGINS_INSTALL_ARCHIVE 5u
#define KI_PLUGINS_INSTALL_ARCHIVED 6u
#define KI_PLUGINS_LOAD_NOT_THIS_SESSION 7u
#define KI_PLUGINS_LOAD_YES 8u
#define KI_PLUGINS_REMOVE_DELETE 11u
#define KI_PLUGINS_REMOVE_ARCHIVE 12u
#define KI_PLUGINS_RESTORE_NEW 13u
#define KI_PLUGINS_RESTORE_ENABLED_NOT_LOADED 14u
#define KI_PLUGINS_ENABLE_NOT_NOW 15u

/* KiPlugInsFind: any class, any version, the newest of each plug-in. */
#define KI_PLUGINS_ANY_CLASS 1024u
#define KI_PLUGINS_ANY_VERSION 0u
#define KI_PLUGINS_NEWEST_VERSION 0xFFFFF0FFu

/* KiPlugInsInstallFromFile kinds. */
#define KI_PLUGINS_FILE_BY_EXTENSION 0u
#define KI_PLUGINS_FILE_NATIVE 1u
#define KI_PLUGINS_FILE_ARCHIVE 2u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KtPlugInDesc _KtPlugInDesc;
typedef _KtPlugInDesc *KtPlugInDesc;

/* The application's policy: non-zero accepts; the answer (a KtEnum preset to 0) may
 * be written. An accepting answer of 1 hands the decision to the built-in policy. */
typedef KtBoolean (*KtPlugInsPolicyFunc)(void *data, KtNat32 kind, KtPlugInDesc desc, KtGenericReference list,
                                         _data *answer);
/* A filter of KiPlugInsFind: non-zero keeps the descriptor. */
typedef KtBoolean (*KtPlugInDescFilterFunc)(KtPlugInDesc desc);

KI_API KtStatus KiEntryPlugInsManager(KtNat32 query, _data *answer);

/* ---- start, load and commit -------------------------------------------------------------- */
KI_API KtStatus KiPlugInsInitialise(void);
KI_API KtStatus KiPlugInsListRebuild(void);
KI_API KtStatus KiPlugInsLoad(void);
KI_API KtStatus KiPlugInsCommit(void);

/* ---- descriptors ---------------------------------------------------------------------------- */
KI_API KtPlugIn KiPlugInDescGetPlugIn(KtPlugInDesc desc);
KI_API KtNat32 KiPlugInDescGetState(KtPlugInDesc desc);
KI_API const char *KiPlugInDescGetFileName(KtPlugInDesc desc);
KI_API KtStatus KiPlugInDescGetPlugInArg(KtPlugInDesc desc, const char *key, _data *qualifier, _data *value);
KI_API KtStatus KiPlugInDescSetPlugInArg(KtPlugInDesc desc, const char *key, _data *qualifier, _data *value);
KI_API KtGenericReference KiPlugInDescReferenceCreate(KtPlugInDesc desc);
KI_API KtGenericReference KiPlugInDescReferenceAppend(KtGenericReference list, KtGenericReference other);
KI_API KtGenericReference KiPlugInDescReferenceRemove(KtGenericReference list, KtGenericReference *node);
/* Non-zero destroy_descs also destroys every descriptor of the list. */
KI_API KtStatus KiPlugInDescReferenceDestroy(KtGenericReference list, KtBoolean destroy_descs);

/* ---- trusted suppliers ---------------------------------------------------------------------- */
KI_API KtStatus KiPlugInsTrustedSupplierAdd(const char *supplier);
KI_API KtBoolean KiPlugInsTrustedSupplierFind(const char *supplier);
/* The names sorted by byte order; the array belongs to the manager and stays valid
 * until the suppliers change. */
KI_API KtStatus KiPlugInsGetTrustedSuppliers(KtNat32 *count, const char *const **names);
KI_API KtStatus KiPlugInsTrustedSupplierRemove(const char *supplier);
KI_API KtStatus KiPlugInsTrustedSuppliersClear(void);

/* ---- operations ------------------------------------------------------------------------------ */
/* The number of listed descriptors that pass the filters; with `found`, a new list of
 * references to them (the caller destroys it with flag 0). */
KI_API KtNat32 KiPlugInsFind(KtNat32 state_mask, const char *supplier, KtNat32 class_id, const char *name,
                             KtNat32 version, KtPlugInDescFilterFunc filter, KtGenericReference *found);
KI_API KtPlugInDesc KiPlugInsFindPlugInDesc(KtPlugIn plugin);
KI_API KtBoolean KiPlugInsIsNewPlugIn(const char *supplier, const char *name, KtNat32 *version);
KI_API KtStatus KiPlugInsInstallFromFile(const char *path, KtNat32 kind, KtGenericReference *installed);
KI_API KtStatus KiPlugInsInstallPlugIn(KtPlugIn plugin, KtPlugInDesc *installed);
KI_API KtStatus KiPlugInsRemovePlugIn(KtPlugInDesc desc, KtBoolean archive);
KI_API KtStatus KiPlugInsRestorePlugIn(KtPlugInDesc desc, KtBoolean load);
KI_API KtStatus KiPlugInsEnablePlugIn(KtPlugInDesc desc, KtBoolean load);
KI_API KtStatus KiPlugInsDisablePlugIn(KtPlugInDesc desc);

#ifdef __cplusplus
}
#endif

#endif /* KI_KIPLGMAN_H */
