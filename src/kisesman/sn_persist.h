/*
 * sn_persist.h - entities to and from streams of the archive layer: the version
 * rows of a write, writing, reading, restoring and peeking at entities, entities
 * and masks inside class data. Not part of the call interface.
 */
#ifndef KI_SN_PERSIST_H
#define KI_SN_PERSIST_H

#include "ki_entity_io.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "sn_entities.h"

/* Object types of entities in object streams. */
constexpr KtNat32 kSnObjEntity = 0x170001u, kSnObjItem = 0x170002u, kSnObjHeader = 0x170004u,
                  kSnObjMask = 0x170005u, kSnObjClassData = 0x170006u;
/* The entity-item version this system writes when no older one is asked for. */
constexpr KtNat32 kSnItemVersion = 23;

/* Write options. */
constexpr KtNat32 kSnWriteAnonymousOwner = 0x01, kSnWriteOpen = 0x02, kSnWriteKeepOpen = 0x04,
                  kSnWriteHeader = 0x08, kSnWriteCompress = 0x10, kSnWritePreview = 0x20, kSnWriteDetail = 0x40;
/* Read flags. */
constexpr KtNat32 kSnReadCurrentOwner = 0x01, kSnReadOpen = 0x02, kSnReadKeepOpen = 0x04;

/* 1 when the class (of the entity, else the type) is known to the entity-item
 * version being written (always when no old version is written). */
KtInt32 ks_sn_entity_version_is_valid(const _KtEntity *entity, KtNat32 type);
KtInt32 ks_sn_entity_version_in_range(KtNat32 low, KtNat32 high);
/* The entity-item version a class's save call-back writes (the current one when no
 * old version is asked for), and the one a restore call-back reads. */
KtNat32 ks_sn_entity_write_item_version(void);
KtNat32 ks_sn_entity_read_item_version(void *stream);

/* The stream is a handle of the object I/O manager (without hooks an open C file);
 * the stream function, when given, becomes the manager's byte hook for the time. */
KtStatus ks_sn_entity_write(_KtEntity *entity, void *stream, KtStreamWriteHook write, KtNat32 options);
_KtEntity *ks_sn_entity_read(void *stream, KtStreamReadHook read, KtNat32 flags);
/* The byte functions of the session manager's file streams (an open C file). */
KtStatus sn_file_stream_write(const void *bytes, KtNat32 count, void *stream);
KtStatus sn_file_stream_read(void *bytes, KtNat32 count, void *stream);
/* Reports to the read's progress the item about to be decoded (its entity's stored
 * name) and the bytes read so far. */
void sn_persist_report_item(const char *stored_name);
/* Opens the named file (open flags of ks_sn_file_open) unless a stream is given. */
_KtEntity *ks_sn_entity_restore(const char *file, FILE *stream, KtNat32 open_flags, KtNat32 flags);
KtStatus ks_sn_entity_peek(const char *file, FILE *stream, KtNat32 id, _data *value);
/* Writes the entity to an open stream, else (every descendant listed first, so that
 * waiting class data is read) to the named file: a temporary beside it, renamed
 * when complete. */
KtStatus ks_sn_entity_save(_KtEntity *entity, const char *file, FILE *stream);
/* The write call-back fills a temporary file beside the named file (a name in the
 * session's string form), which is renamed over it only when the call-back succeeds
 * and the file closes cleanly; otherwise the temporary goes and the file stays. */
KtStatus ks_sn_file_write_beside(const char *file, KtStatus (*write)(FILE *file, void *data), void *data);

/* Whether a header write carries the entity in full: one that stands for another
 * with its class data, or one with an interface shader. */
bool sn_persist_header_in_full(_KtEntity *entity);

/* Entities and masks inside class data of an object stream. */
KtStatus ks_sn_entity_encode(_KtEntity *entity, void *stream);
KtStatus ks_sn_entity_decode(_KtEntity **entity, void *stream);
KtStatus ks_sn_mask_save(_KtMask mask, void *stream);
KtStatus ks_sn_mask_restore(_KtMask *mask, void *stream);
KtStatus ks_sn_user_data_save(KtUserDataList list, void *stream);
KtStatus ks_sn_user_data_restore(KtUserDataList *list, void *stream);
/* One value of class data by its object-stream code (the value as the code's coder
 * takes it). */
KtStatus ks_sn_data_save(KtNat32 code, void *value, void *stream);
KtStatus ks_sn_data_restore(KtNat32 code, void *value, void *stream);
/* One 32-bit word of class data. */
KtStatus ks_sn_word_save(KtNat32 word, void *stream);
KtStatus ks_sn_word_restore(KtNat32 *word, void *stream);

/* Directory records (also the containers of other classes) in object streams, the
 * directory class's save and restore call-backs, and its archive elements. */
KtStatus ks_sn_dir_save(const KtDirectory *dir, void *stream);
KtStatus ks_sn_dir_restore(void *stream, KtDirectory **dir);
KtStatus sn_dir_item_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_dir_item_restore(_KtEntity *entity, void *stream, void **data);
KtStatus ks_sn_dir_declare_ksa_interpreters(void);

/* The reference class's save and restore call-backs (sn_ref_io.cpp). */
KtStatus sn_reference_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_reference_restore(_KtEntity *entity, void *stream, void **data);

/* Entity tables in object streams: entries relative to a root session (sn_table_io.cpp). */
KtStatus ks_sn_entity_save_wrt_root(_KtEntity *entity, KtNat32 word, _KtEntity *root, void *stream);
KtStatus ks_sn_entity_restore_wrt_root(KtNat32 *word, _KtEntity **entity, char **path, void *stream);
KtStatus ks_sn_entity_table_save(KtEntityTable *table, _KtEntity *root, void *stream);
KtStatus ks_sn_entity_table_restore(KtEntityTable *table, KtBoolean stop_on_failure, void *stream);

/* Declares "ArchiveEntity" (sn_archive_entity.cpp). */
KtStatus ks_sn_archive_declare_ksa_interpreter(void);
/* Declares "SchemeEntity" (sn_scheme.cpp). */
KtStatus ks_sn_scheme_declare_ksa_interpreter(void);

/* ---- archive elements of entities (sn_ksa.cpp) ---- */
/* What a read handle needs once its class data is there (also after a deferred read):
 * its children's parent, a reference's owner, interfaces answering for it. */
void sn_ksa_entity_read_complete(_KtEntity *handle);
/* The optional parts class archive writers leave out of the item being written:
 * 7 under write option 0x20, 1 under 0x40, else 0. */
KtNat32 ks_sn_archive_detail_mask(void);
/* The unknown-element handler shared by the session manager's elements: with store
 * the given list replaces the kept one (which is freed), else the kept one is given. */
KtStatus ks_sn_ksa_unknown_elems_handle(void **kept, KcUnknownElement **given, KtBoolean store);
/* The index-child hook of "Entity" and "EntityHeader": an entity element's object
 * joins the entity of the parent element (0 for every other object). */
KtStatus sn_ksa_entity_index_child(_KtKSAObject *parent, _KtKSAObject *child);

/* ---- deferred reading of entity items (sn_defio.cpp) ---- */
struct KtDeferredProxy;
/* A cleared proxy, none when the free list is exhausted. */
KtDeferredProxy *ks_sn_defio_proxy_data_create(void);
/* Fills a proxy: the source (with a reference the proxy now holds) and the address. */
void sn_defio_proxy_fill(KtDeferredProxy *proxy, KcDataSource *source, KcDataSourceAddress *address);
/* Destroys the address, releases the source and frees the record. */
KtStatus ks_sn_defio_proxy_data_destroy(KtDeferredProxy *proxy);
/* Reads an item's deferred class data now (0 when there was none to read). */
KtStatus ks_sn_defio_proxy_remove_from_entity_item(KtEntityItem *item);
KtStatus ks_sn_defio_initialise(void);
KtStatus ks_sn_defio_purge(void);
KtStatus ks_sn_defio_terminate(void);

/* ---- user data in archives (sn_udata_ksa.cpp) ---- */
/* Declares "UserData" and "UserDataImage". */
KtStatus ks_sn_user_data_declare_ksa_interpreters(void);
/* Whether a tag is one of the user-data elements. */
bool ks_sn_user_data_is_slot_tag(KtNat32 tag);
/* Sets a slot read from an archive on the item's list and frees the slot. */
KtStatus ks_sn_user_data_take_slot(KtEntityItem *item, KtUserData *slot);
void ks_sn_user_data_slot_free(KtUserData *slot);

/* Calls f on each sub-element of an element being read that still holds an object;
 * a sub-element claimed is emptied so that nothing else takes or frees its object. */
template <typename F> void ks_sn_ksa_each_child(KcTagStackElement *element, F &&f) {
  KtGenericReference ring = KsKSAReadStackGetSubElements(element);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->data && c->id != KI_KSA_END) f(c);
    if (n == ring) break;
  }
}
inline void ks_sn_ksa_claim(_KtKSAObject *child) {
  child->data = nullptr;
  child->id = KI_KSA_END;
}

/* Takes the object of the first sub-element of the tag (of the group, or of any
 * group for -1) out of an element being read; the caller owns it. */
void *ks_sn_ksa_take_child(KcTagStackElement *element, KtNat32 tag, KtInt32 group);

/* Declares the object types of entities with the object streams and the archive
 * elements of entities with the archive layer, each when its module runs. */
KtStatus ks_sn_persist_declare(void);

#endif /* KI_SN_PERSIST_H */
