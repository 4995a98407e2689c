// References in object streams: their flags and the path of their target. A
// reference read is resolved at its first follow; one of a stream older than the
// present form of paths re-computes its path from the target then.

#include "sn_persist.h"
#include "entities/sn_dir.h"

namespace {
constexpr KtNat32 kPathStale = 0x1000000u;
}  // namespace

KtStatus sn_reference_save(_KtEntity *, void *data, void *stream) {
  auto *record = static_cast<KtReference *>(data);
  KtSnTree *t = ks_sn_tree();
  if (!record || !t || t->write_item_version == 0) return kSnBad;
  KtStatus st = 0;
  if (t->write_item_version >= 3) st = ks_sn_word_save(record->flags, stream);
  return KI_FAILED(st) ? st : ks_sn_string_encode(record->path, stream);
}

KtStatus sn_reference_restore(_KtEntity *entity, void *stream, void **data) {
  *data = nullptr;
  KtReference *record = ks_sn_reference_record_create();
  if (!record) return kSnNoMemory;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtStatus st = v > 2 ? ks_sn_word_restore(&record->flags, stream) : 0;
  if (!KI_FAILED(st)) st = ks_sn_string_decode(&record->path, stream);
  if (KI_FAILED(st)) {
    ks_sn_reference_record_release(record);
    return st;
  }
  if (v < 8) record->flags |= kPathStale;
  record->owner = entity;
  *data = record;
  return 0;
}
