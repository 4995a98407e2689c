// The archive list as the entity model reads it: whether an entity is the root of
// an archive, that archive's name and flags, and the modified mark of an archive
// whose tree changed. Archive records link themselves into the list; the archive
// class, loading and saving come with the archive entities.

#include "sn_entities.h"

namespace {

KtSnArchives *archives() {
  KtSnModule *m = ks_sn_module();
  return m ? &m->archives : nullptr;
}

}  // namespace

void sn_archive_link(KtArchive *record) {
  KtSnArchives *a = archives();
  if (!a || !record) return;
  record->prev = nullptr;
  record->next = a->first;
  if (a->first) a->first->prev = record;
  a->first = record;
}

void sn_archive_unlink(KtArchive *record) {
  KtSnArchives *a = archives();
  if (!a || !record) return;
  if (record->prev)
    record->prev->next = record->next;
  else if (a->first == record)
    a->first = record->next;
  if (record->next) record->next->prev = record->prev;
  record->prev = record->next = nullptr;
}

KtArchive *sn_archive_of_root(const _KtEntity *root) {
  KtSnArchives *a = archives();
  if (!a || !root) return nullptr;
  for (KtArchive *r = a->first; r; r = r->next)
    if (r->root == root) return r;
  return nullptr;
}

KtBoolean ks_sn_entity_is_archive_root(const _KtEntity *entity) { return sn_archive_of_root(entity) ? 1 : 0; }

const char *ks_sn_archive_root_get_name(const _KtEntity *entity) {
  const KtArchive *r = sn_archive_of_root(entity);
  return r ? r->name : nullptr;
}

KtNat32 ks_sn_archive_root_get_flags(const _KtEntity *entity) {
  const KtArchive *r = sn_archive_of_root(entity);
  return r ? r->flags & kSnArchivePublicFlags : 0;
}

KtStatus ks_sn_entity_set_archive_modified(_KtEntity *root) {
  KtArchive *r = sn_archive_of_root(root);
  if (!r) return kSnBad;
  r->flags |= kSnArchiveModified;
  return 0;
}
