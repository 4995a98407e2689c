/*
 * sn_archive_entity.h - archive entities: the archive records, creating, finding,
 * loading, saving and deleting archives. Not part of the call interface.
 */
#ifndef KI_SN_ARCHIVE_ENTITY_H
#define KI_SN_ARCHIVE_ENTITY_H

#include "sn_module.h"

/* Archive flags beside the public ones. */
constexpr KtNat32 kSnArchiveInMemory = 0x1000000u, kSnArchiveLoadFailed = 0x2000000u, kSnArchiveNewFile = 0x4000000u;

KtStatus ks_sn_arciv_initialise(void);
KtStatus ks_sn_arciv_purge(void);
KtStatus ks_sn_arciv_terminate(void);

_KtEntity *ks_sn_archive_create(const char *name, const char *file, _KtEntity *root);
/* Destroys the entity; the file goes with the record's last holder. */
KtStatus ks_sn_archive_destroy(_KtEntity *entity);
KtStatus ks_sn_archive_save(_KtEntity *entity, const char *file);
_KtEntity *ks_sn_archive_lookup(const char *name);

KtArchive *sn_archive_lookup(const char *key);
KtArchive *sn_archive_find_from_entity(const _KtEntity *entity);
KtStatus sn_archive_load(KtArchive *record, bool ask);
// The plug-in check after a load: notices 900 to 903 and the installs asked for.
KtStatus sn_archive_check_plugins(_KtEntity *root);
// Notice 903 for a plug-in entity whose plug-in could not be installed or loaded.
KtStatus sn_notify_failed_plugin(_KtEntity *plugin_entity, KtNat32 reason);
KtStatus sn_archive_save_to_file(KtArchive *record);
KtStatus sn_archive_replace(KtArchive *record, const char *file);

#endif /* KI_SN_ARCHIVE_ENTITY_H */
