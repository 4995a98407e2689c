// Entities in archives: the "Entity" element holding its "EntityItem" element,
// which holds the item's user data and the class data element of the item's class.
// Reading builds the item and then the handle on it; an item written for several
// handles is written once and shared again when read. An item of a class this
// program lacks is read into the unknown class, and what it held is written back
// from its unknown elements; from a random-access binary source an item may leave
// its class data in the archive until it is first used (sn_defio.cpp).

#include <utility>
#include <vector>

#include "kiksaio.h"
#include "views/sn_session_view.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "sn_persist.h"
#include "scene/sn_scene.h"

namespace {

constexpr KtNat32 kTagEntity = 0x17000Au;
constexpr KtNat32 kTagItem = 0x17000Cu;
constexpr KtNat32 kTagHeader = 0x17000Bu;
constexpr KtNat32 kObjectHeader = 0x170004u;
constexpr KtNat32 kTagUserClassData = 0x17002Bu;
constexpr KtNat32 kObjectEntity = 0x170001u;
constexpr KtNat32 kItemFlagsNotWritten = 0x00051400u;
constexpr KtStatus kNoArchiveTag = 0x20000100u;
constexpr KtNat32 kMessageRestoreFailed = 107;
// A data source an item can wait in: it seeks, and opens and closes again by itself.
constexpr KtNat32 kRandomAccess = KI_KSA_CAPS_SEEK | KI_KSA_CAPS_OPEN | KI_KSA_CAPS_CLOSE;
// Write options that shape the item's element, and the detail masks they write with.
constexpr KtNat32 kDetailPreview = 7, kDetailReduced = 1, kPurgeForPreview = 4;
// An indexed child entity joins its container as an exchange by force would put it.
constexpr KtNat32 kIndexChildMode = EXCHANGE_DETACH | EXCHANGE_ATTACH | EXCHANGE_FORCE;

enum EntityAttr : KtNat32 { kName = 1 };
enum ItemAttr : KtNat32 { kClassName = 1, kFlags = 2, kId = 3, kUserSpec = 4 };

// The optional parts class writers leave out of the item being written.
KtNat32 g_detail_mask = 0;

// What an Entity element keeps while it is read: its name, its state, and the
// context of the entity read around it.
struct EntityRead {
  char *name;
  KtNat32 state;
  EntityRead *outer;
};
EntityRead *g_reading = nullptr;  // the innermost Entity element being read

void fail_entity() {
  if (g_reading) g_reading->state = KI_ENTITY_STATE_RESTORE_FAILED;
}

const char *text_of(const _data *d) { return d && d->type == KI_TYPE_STRING ? d->value.string : nullptr; }

void *take_child(KcTagStackElement *e, KtNat32 tag, bool group_zero = false) {
  return ks_sn_ksa_take_child(e, tag, group_zero ? 0 : -1);
}

bool is_unknown(const KtEntityItem *item) {
  return item && item->entity_class && item->entity_class == ks_sn_unknown_class();
}

/* ---- reading ------------------------------------------------------------------------------------------------------ */

KtStatus entity_start(KcTagStackElement *e) {
  auto *r = static_cast<EntityRead *>(KiAllocate(sizeof(EntityRead)));
  if (!r) return kSnNoMemory;
  const char *name = text_of(KsKSAReadStackGetAttribute(e, kName, 1));
  *r = EntityRead{name ? ks_sn_string_new(ks_sn_string_get_constant(name)) : nullptr, KI_ENTITY_STATE_RESTORING,
                  g_reading};
  g_reading = r;
  KsKSAReadStackSetData(e, r);
  return 0;
}

void entity_release(EntityRead *r) {
  if (g_reading == r) g_reading = r->outer;
  if (r->name) ks_sn_string_functions()->dealloc(r->name);
  KiDeallocate(r);
}

// The entities read into a container's class data were read before the handle
// that holds them: they get it as their parent now, except those written without
// one (their item was marked).
void adopt_children(_KtEntity *handle) {
  KtEntityItem *item = handle->item;
  if (item->flags & KI_ENTITY_INTERNAL_14) item->flags &= ~KI_ENTITY_INTERNAL_14;
  auto expand = sn_slot<KtEntityExpandFunc>(item->entity_class, KI_ENTITY_CB_EXPAND);
  KtSnTree *t = ks_sn_tree();
  if (!expand || !item->data || !t) return;
  // Listing the children only to give them their parent reads none that waits.
  const KtNat32 adopting = t->mode_flags & kSnModeAdopting;
  t->mode_flags |= kSnModeAdopting;
  KtEntityRef *list = nullptr;
  const KtInt32 n = expand(handle, item->data, KI_MASK_ALL, 0, &list);
  t->mode_flags = (t->mode_flags & ~kSnModeAdopting) | adopting;
  if (n > 0)
    for (KtEntityRef *n = list; n; n = n->next) {
      _KtEntity *child = n->entity;
      if (!child || child->parent || !child->item) continue;
      if (child->item->flags & KI_ENTITY_INTERNAL_14)
        child->item->flags &= ~KI_ENTITY_INTERNAL_14;
      else
        child->parent = handle;
    }
  ks_sn_entity_ref_destroy(list);
}

// What a handle needs of its class data once that is read: its children, a
// reference's owner, and the interface of a light studio, scene or scenery answering
// for the handle.
void read_complete(_KtEntity *handle) {
  KtEntityItem *item = handle ? handle->item : nullptr;
  if (!item || !item->data) {
    if (item) item->flags &= ~KI_ENTITY_INTERNAL_14;
    return;
  }
  adopt_children(handle);
  if (item->entity_class == ks_sn_entity_type_get_class(KI_ENTITY_TYPE_REFERENCE))
    ks_sn_reference_set_owner(static_cast<KtReference *>(item->data), handle);
  if (KtLightStudioData *studio = sn_light_studio_get(handle)) sn_point_interface(studio->descriptor, handle);
  if (auto *scene = sn_record_of<KtSceneData>(handle, KI_ENTITY_TYPE_SCENE))
    sn_point_interface(scene->descriptor, handle);
  if (auto *scenery = sn_record_of<KtSceneryData>(handle, KI_ENTITY_TYPE_SCENERY))
    sn_point_interface(scenery->descriptor, handle);
  if (KtSessionViewData *view = ks_sn_session_view_data(handle)) sn_session_view_read_complete(view, handle);
}

KtStatus entity_end(KcTagStackElement *e, KtNat32 status) {
  auto *r = static_cast<EntityRead *>(KsKSAReadStackGetData(e));
  if (!r) return kSnBad;
  KsKSAReadStackSetData(e, nullptr);
  auto *item = static_cast<KtEntityItem *>(take_child(e, kTagItem));
  _KtEntity *handle = nullptr;
  if (!KI_FAILED(status) && item && r->state != KI_ENTITY_STATE_RESTORE_FAILED)
    handle = sn_entity_handle_create(r->name, item, nullptr);
  if (!handle) {
    // The restore failed: the application is told, and nothing is left behind.
    const char *name = r->name ? ks_sn_string_to_utf8(r->name) : "";
    sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageRestoreFailed, nullptr, name);
    if (item && !item->entities) ks_sn_item_destroy(nullptr, item, 1);
    entity_release(r);
    return 0;
  }
  entity_release(r);
  read_complete(handle);
  const KtStatus st = KsKSAReadStackReturn(e, handle);
  if (st) ks_sn_entity_destroy(handle, 0x40000001u);
  return st;
}

void entity_destroy(_KtKSAObject *record) {
  if (record && record->data) ks_sn_entity_destroy(static_cast<_KtEntity *>(record->data), 0x40000001u);
  if (record) record->data = nullptr;
}

KtEntityClass *class_named(const char *name) {
  // Files of older systems name the tone class with a blank.
  if (std::strcmp(name, "tone map") == 0) name = "tone-map";
  return sn_entity_class_lookup(name);
}

// Whether the item's class data may stay in the archive: the setting is on, the
// element comes from a random-access binary source, and no foreign item is open
// around it (its unknown elements need the whole element read).
bool may_defer(KcTagStackElement *e, const KtEntityItem *item, const KtSnTree *t) {
  const KtSnModule *m = ks_sn_module();
  KcDataSource *ds = KsKSAReadStackGetDataSource(e);
  if (!m || !m->controls.deferred_read || !ds || KsKSADataSourceIsTxt(ds)) return false;
  if ((KsKSADataSourceGetCaps(ds) & kRandomAccess) != kRandomAccess || t->unknown_class_count) return false;
  return (item->entity_class->class_flags & CLASS_DEFERRED_READ) && !(item->flags & KI_ENTITY_HEADER) &&
         !(t->mode_flags & kSnModePeek);
}

// Leaves the element's content in the source: the item keeps where it lies. A proxy
// that cannot be had reads the item at once.
void defer(KcTagStackElement *e, KtEntityItem *item) {
  KtDeferredProxy *proxy = ks_sn_defio_proxy_data_create();
  KcDataSource *ds = KsKSAReadStackGetDataSource(e);
  KcDataSourceAddress *address = proxy ? KsKSADataSourceGetCurrentAddress(ds) : nullptr;
  if (!address) {
    if (proxy) ks_sn_defio_proxy_data_destroy(proxy);
    return;
  }
  sn_defio_proxy_fill(proxy, KsKSADataSourceIncRef(ds), address);
  item->deferred_proxy = proxy;
  KsKSAReadStackSetFlag(e, KI_KSA_STACK_SKIP);
}

KtStatus item_start(KcTagStackElement *e) {
  const char *class_name = text_of(KsKSAReadStackGetAttribute(e, kClassName, 1));
  const _data *id = KsKSAReadStackGetAttribute(e, kId, 1);
  const _data *flags = KsKSAReadStackGetAttribute(e, kFlags, 1);
  KtEntityClass *c = class_name ? class_named(class_name) : nullptr;
  // A class this program lacks reads as the unknown class.
  if (class_name && !c) c = ks_sn_unknown_class();
  KtSnTree *t = ks_sn_tree();
  if (!c || !id || !flags || !t) {
    fail_entity();
    return KI_STATUS_FAIL;
  }
  KtEntityItem *item = ks_sn_item_create(c, nullptr, flags->value.bits);
  if (!item) {
    fail_entity();
    return kSnNoMemory;
  }
  if (is_unknown(item)) ++t->unknown_class_count;
  item->flags = flags->value.bits;
  item->id = static_cast<KtNat16>(id->value.nat32);
  // The stored owner is kept unless a current user takes the items read.
  KtSnModule *m = ks_sn_module();
  const KtNat32 current = m && m->appl.initialised ? m->appl.context.current_user_word : 0;
  const _data *owner = KsKSAReadStackGetAttribute(e, kUserSpec, 1);
  if (owner && (!current || (t->mode_flags & kSnModeKeepOwners))) item->user_spec = owner->value.nat32;
  else if (current) item->user_spec = current;
  t->mode_flags &= ~kSnModeReading;
  KsKSAReadStackSetData(e, item);
  // A peek wants the item without its class data.
  if (t->mode_flags & kSnModePeek) {
    item->flags |= KI_ENTITY_HEADER;
    KsKSAReadStackSetFlag(e, KI_KSA_STACK_SKIP);
  } else if (may_defer(e, item, t)) {
    defer(e, item);
  }
  if (!item->deferred_proxy && !(t->mode_flags & kSnModePeek)) sn_persist_report_item(g_reading ? g_reading->name : nullptr);
  return 0;
}

void item_free(KtEntityItem *item) {
  if (item && !item->entities) ks_sn_item_destroy(nullptr, item, 1);
}

// The user-data slots read with the item join its list; one that cannot fails it.
KtStatus take_user_data(KcTagStackElement *e, KtEntityItem *item) {
  KtStatus st = 0;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->data && ks_sn_user_data_is_slot_tag(c->id) && !(c->flags & KI_KSA_RECORD_UNKNOWN)) {
      st |= ks_sn_user_data_take_slot(item, static_cast<KtUserData *>(c->data));
      c->data = nullptr;
      c->id = KI_KSA_END;
    }
    if (n == ring) break;
  }
  return st;
}

// The class data of a read item: the element of the class's tag, or for a foreign
// item the class name it was read with (its element stays among the unknown ones).
void *item_data(KcTagStackElement *e, KtEntityItem *item) {
  if (!is_unknown(item)) {
    const KtNat32 tag = static_cast<KtNat32>(item->entity_class->archive_tag) & KI_KSA_ID_MASK;
    return take_child(e, tag);
  }
  return ks_sn_unknown_create(text_of(KsKSAReadStackGetAttribute(e, kClassName, 1)));
}

KtStatus item_end(KcTagStackElement *e, KtNat32 status) {
  auto *item = static_cast<KtEntityItem *>(KsKSAReadStackGetData(e));
  KsKSAReadStackSetData(e, nullptr);
  if (!item) {
    fail_entity();
    return KI_STATUS_FAIL;
  }
  KtSnTree *t = ks_sn_tree();
  const bool foreign = is_unknown(item);
  if (foreign && t && t->unknown_class_count) --t->unknown_class_count;
  if (KI_FAILED(status)) {
    item_free(item);
    fail_entity();
    return KI_STATUS_FAIL;
  }
  // A deferred item has no content read, a header-only one no class data; a foreign
  // one always keeps the class name it was read with.
  if (!item->deferred_proxy) {
    const bool wants_data = foreign || !(item->flags & KI_ENTITY_HEADER);
    if (wants_data) item->data = item_data(e, item);
    if ((wants_data && !item->data) || KI_FAILED(take_user_data(e, item))) {
      item_free(item);
      fail_entity();
      return KI_STATUS_FAIL;
    }
  }
  const KtStatus st = KsKSAReadStackReturn(e, item);
  if (st) item_free(item);
  return st;
}

void item_destroy(_KtKSAObject *record) {
  if (record && record->data) item_free(static_cast<KtEntityItem *>(record->data));
  if (record) record->data = nullptr;
}

// An item met again is shared by the handle being read.
void *item_share(_KtKSAObject *record) { return record ? record->data : nullptr; }

/* ---- unknown elements and indexed children ------------------------------------------------------------------ */

// Elements of an Entity or EntityItem element that no reader took stay with the
// handle or the item, to be written back where they were.
KtStatus entity_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *e = record ? static_cast<_KtEntity *>(record->data) : nullptr;
  return e ? ks_sn_ksa_unknown_elems_handle(&e->unknown_elements, unknown, mode == 1) : 0;
}

KtStatus item_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *item = record ? static_cast<KtEntityItem *>(record->data) : nullptr;
  return item ? ks_sn_ksa_unknown_elems_handle(&item->unknown_elements, unknown, mode == 1) : 0;
}

KtStatus entity_index_child(_KtKSAObject *parent, _KtKSAObject *child, KtNat32) {
  return sn_ksa_entity_index_child(parent, child);
}

/* ---- writing ------------------------------------------------------------------------------------------------------- */

// The write options that shape one item, for the time it is written: with 0x20 the
// entity's preview is made and its derived data purged first, and class writers see
// detail mask 7; with 0x40 mask 1.
class ItemDetail {
 public:
  ItemDetail(_KtEntity *e, KtNat32 options) : saved_(g_detail_mask) {
    if (options & kSnWritePreview) {
      make_preview(e);
      ks_sn_entity_purge(e, kPurgeForPreview);
      g_detail_mask = kDetailPreview;
    } else if (options & kSnWriteDetail) {
      g_detail_mask = kDetailReduced;
    }
  }
  ~ItemDetail() { g_detail_mask = saved_; }
  ItemDetail(const ItemDetail &) = delete;
  ItemDetail &operator=(const ItemDetail &) = delete;

 private:
  // The own image is read with preview making on: a class makes it now if it can.
  static void make_preview(_KtEntity *e) {
    KtSnModule *m = ks_sn_module();
    if (!m) return;
    const KtBoolean thumbnails = m->thumbnails;
    m->thumbnails = 1;
    _data image = ki::data_none();
    ks_sn_entity_get_variable(e, KI_ENTITY_VAR_OWN_IMAGE, &image);
    m->thumbnails = thumbnails;
  }
  KtNat32 saved_;
};

KtStatus write_entity_as(KcWriter *w, _KtEntity *e, KcTagAttributes *attributes, KtNat32 tag) {
  if (!e || !e->item || !e->item->entity_class) return kSnBad;
  if (e->item->entity_class->archive_tag == -1) return kNoArchiveTag;
  KtSnTree *t = ks_sn_tree();
  if (!t) return kSnBad;
  // A text archive is written only of entities the writer may change, and of the
  // read-only parts an owner writes as its own (a session's root directory).
  const bool own_part = e == t->io_own_part;
  t->io_own_part = nullptr;
  if (KsKSAWriterIsTxt(w) && !own_part && !(ks_sn_entity_get_access(e, kSnWrite, 0) & kSnWrite)) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // At the top the entity is written without its parent; deeper, an entity without
  // parent marks its item so that the reader gives it none.
  _KtEntity *saved = t->io_entity, *parent = e->parent;
  const bool top = t->write_depth == 0;
  const bool mark = !top && !parent && !(e->item->flags & KI_ENTITY_INTERNAL_14);
  if (top) e->parent = nullptr;
  if (mark) e->item->flags |= KI_ENTITY_INTERNAL_14;
  t->io_entity = e;
  ++t->write_depth;
  _data name = ki::data_string(e->name ? ks_sn_string_to_utf8(e->name) : "");
  KtStatus st = KsKSAAttributeAdd(attributes, kName, &name, 0);
  st |= KsKSAWriteStartElement(w, tag, attributes);
  if (sn_header_only(e)) {
    st |= KsKSAInterpreterWrite(kTagItem | KI_KSA_WRITE_REFERENCE, w, 0, 0, e->item);
  } else {
    ItemDetail detail(e, t->write_options);
    st |= KsKSAInterpreterWrite(kTagItem | KI_KSA_WRITE_REFERENCE, w, 0, 0, e->item);
  }
  --t->write_depth;
  t->io_entity = saved;
  if (mark) e->item->flags &= ~KI_ENTITY_INTERNAL_14;
  if (top) e->parent = parent;
  return st;
}

KtStatus entity_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  return write_entity_as(w, static_cast<_KtEntity *>(object), attributes, kTagEntity);
}

// The header writer: an entity that stands for another with its class data, or one
// with an interface shader, is written in full; any other entity as its header only
// (its item marked header-only for the time of the write).
KtStatus header_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *e = static_cast<_KtEntity *>(object);
  if (!e || !e->item) return kSnBad;
  if (sn_persist_header_in_full(e)) return write_entity_as(w, e, attributes, kTagEntity);
  const KtBitfield flags = e->item->flags;
  e->item->flags |= KI_ENTITY_HEADER;
  const KtStatus st = write_entity_as(w, e, attributes, kTagHeader);
  e->item->flags = flags;
  return st;
}

// The class name an item is written under: for a foreign item the one it was read with.
const char *written_class_name(const KtEntityItem *item) {
  if (is_unknown(item)) {
    const char *name = ks_sn_unknown_get_class(item->data);
    return name ? name : "";
  }
  return item->entity_class->name;
}

KtStatus item_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *item = static_cast<KtEntityItem *>(object);
  if (!item || !item->entity_class) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove_from_entity_item(item))) return kSnUnread;
  KtEntityClass *c = item->entity_class;
  KtSnTree *t = ks_sn_tree();
  _data class_name = ki::data_string(written_class_name(item));
  _data id = ki::data_nat32(item->id);
  _data flags = ki::data_bits(item->flags & ~kItemFlagsNotWritten);
  _data owner = ki::data_nat32(t && (t->write_options & kSnWriteAnonymousOwner) ? 0x800002u : item->user_spec);
  KtStatus st = KsKSAAttributeAdd(attributes, kClassName, &class_name, 0);
  st |= KsKSAAttributeAdd(attributes, kId, &id, 0);
  st |= KsKSAAttributeAdd(attributes, kFlags, &flags, 0);
  st |= KsKSAAttributeAdd(attributes, kUserSpec, &owner, 0);
  st |= KsKSAWriteStartElement(w, kTagItem, attributes);
  // User data go with the item; values the archive cannot hold fail the write.
  if (!KI_FAILED(st) && item->user_data)
    st |= ks_sn_user_data_ksa_write_all(w, static_cast<KtUserDataList>(item->user_data), 0);
  // A foreign item's class data is among its unknown elements, written after this.
  if (!KI_FAILED(st) && !(item->flags & KI_ENTITY_HEADER) && c->archive_tag != -1 &&
      static_cast<KtNat32>(c->archive_tag) != kTagUserClassData && item->data)
    st |= KsKSAInterpreterWrite(static_cast<KtNat32>(c->archive_tag), w, 0, 0, item->data);
  return st;
}

}  // namespace

void sn_ksa_entity_read_complete(_KtEntity *handle) { read_complete(handle); }

KtNat32 ks_sn_archive_detail_mask(void) { return g_detail_mask; }

KtStatus ks_sn_ksa_unknown_elems_handle(void **kept, KcUnknownElement **given, KtBoolean store) {
  if (!kept || !given) return 0;
  if (store) {
    if (*kept && *kept != *given) ks_sn_entity_destroy_unknown_data(nullptr, *kept);
    *kept = *given;
    return 0;
  }
  *given = static_cast<KcUnknownElement *>(*kept);
  return 0;
}

KtStatus sn_ksa_entity_index_child(_KtKSAObject *parent, _KtKSAObject *child) {
  if (!parent || !child || (child->id & KI_KSA_ID_MASK) != kTagEntity || !child->data) return 0;
  const KtNat32 parent_tag = parent->id & KI_KSA_ID_MASK;
  if ((parent_tag != kTagEntity && parent_tag != kTagHeader) || !parent->data) return 0;
  auto *container = static_cast<_KtEntity *>(parent->data), *e = static_cast<_KtEntity *>(child->data);
  // An entity is never its own container.
  if (container == e) return kSnBad;
  return ks_sn_entity_exchange(e, container, nullptr, kIndexChildMode);
}

KtStatus ks_sn_entity_declare_ksa_interpreters(void) {
  if (KsKSAInterpreterGet(kTagEntity)) return 0;  // declared by an earlier start
  KcTagIntBase *entity = KsKSAInterpreterDeclare(kTagEntity, "Entity", 0, entity_start, entity_end, entity_write,
                                                 entity_destroy, nullptr, entity_unknown, entity_index_child);
  KcTagIntBase *item = KsKSAInterpreterDeclare(kTagItem | KI_KSA_REFERENCEABLE, "EntityItem", 0, item_start, item_end,
                                               item_write, item_destroy, item_share, item_unknown, nullptr);
  KcTagIntBase *header = KsKSAInterpreterDeclare(kTagHeader, "EntityHeader", 0, entity_start, entity_end,
                                                 header_write, entity_destroy, nullptr, entity_unknown,
                                                 entity_index_child);
  if (!entity || !item || !header) return KI_STATUS_FAIL;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(entity, kName, "name", KI_TYPE_STRING, 1, nullptr);
  st |= KsKSAInterpreterCopyAttributes(entity, header);
  st |= KsKSAInterpreterAssignChild(kTagHeader, kTagItem);
  st |= KsKSAMapTAG2LOB(kTagHeader, kObjectHeader);
  st |= KsKSAInterpreterDeclareAttributeEx(item, kClassName, "class_name", KI_TYPE_STRING, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(item, kFlags, "flags", KI_TYPE_BITFIELD, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(item, kId, "id", KI_TYPE_NAT32, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(item, kUserSpec, "user_spec", KI_TYPE_NAT32, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(item, 5, "version", KI_TYPE_NAT32, 0, nullptr);
  st |= KsKSAInterpreterAssignChild(kTagEntity, kTagItem);
  st |= KsKSAMapTAG2LOB(kTagEntity, kObjectEntity);
  return st;
}

/* ---- entity tables in archives -------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kTagTable = 0x170068u;
constexpr KtNat32 kTagTableEntry = 0x170069u;
constexpr KtNat32 kPathBit = 0x80000000u;
constexpr KtNat32 kTypeBits = 0x3FFFFFFFu;
const uintptr_t kEveryRoot = 1;  // the marker root: every entity by path

// A path of an entity, in the session manager's string type (null when it has none).
char *path_text(_KtEntity *e) {
  char buffer[kSnPathSize];
  if (KI_FAILED(sn_entity_get_path(e, 0, buffer, sizeof buffer))) return nullptr;
  return ks_sn_string_new(buffer);
}

// One entry as the entry element writes it.
struct EntryWrite {
  KtNat32 word;
  const char *path;
  _KtEntity *entity;
};

KtStatus entry_atomise(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *entry = static_cast<EntryWrite *>(object);
  if (!entry) return kSnBad;
  _data type = ki::data_nat32(entry->word);
  KtStatus st = KsKSAAttributeAdd(a, 1, &type, 0);
  if (entry->path && !ks_sn_string_functions()->is_null(entry->path)) {
    _data p = ki::data_string(ks_sn_string_to_utf8(entry->path));
    st |= KsKSAAttributeAdd(a, 2, &p, 0);
  }
  st |= KsKSAWriteStartElement(w, kTagTableEntry, a);
  if (entry->entity) st |= KsKSAInterpreterWrite(kTagEntity | KI_KSA_WRITE_REFERENCE, w, 0, 0, entry->entity);
  return st;
}

KtStatus entry_write(KcWriter *w, KtNat32 word, const char *path, _KtEntity *entity) {
  EntryWrite entry{word, path, entity};
  return KsKSAInterpreterWrite(kTagTableEntry, w, 0, 0, &entry);
}

KtStatus table_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *t = static_cast<KsEntityTableWrite *>(object);
  if (!t || !t->table || !t->table->entries) return kSnBad;
  KtStatus st = KsKSAWriteStartElement(w, kTagTable, attributes);
  void *key = nullptr, *value = nullptr;
  std::vector<std::pair<KtNat32, void *>> entries;
  for (KtBoolean more = KiHashTableGetFirst(t->table->entries, &key, &value); more;
       more = KiHashTableGetNext(t->table->entries, &key, &value))
    if (value) entries.emplace_back(KtNat32(uintptr_t(key)), value);
  for (const auto &[type, v] : entries) {
    KtStatus s = 0;
    if (t->table->path_types != KI_MASK_NONE && ks_sn_mask_flag_in_mask(t->table->path_types, type) > 0) {
      s = entry_write(w, type | kPathBit, static_cast<const char *>(v), nullptr);
    } else {
      auto *e = static_cast<_KtEntity *>(v);
      _KtEntity *session = ks_sn_entity_get_ancestor(e, KI_ENTITY_TYPE_SESSION);
      if (reinterpret_cast<uintptr_t>(t->root) == kEveryRoot || (session && session != t->root)) {
        char *path = path_text(e);
        if (path) s = entry_write(w, type | kPathBit, path, nullptr);
        if (path) ks_sn_string_functions()->dealloc(path);
      } else {
        s = entry_write(w, type, nullptr, e);
      }
    }
    st |= s;
    if (KI_FAILED(s)) break;
  }
  return st;
}

KtStatus table_start(KcTagStackElement *e) {
  auto *t = static_cast<KtEntityTable *>(KiAllocate(sizeof(KtEntityTable)));
  if (!t) return kSnNoMemory;
  if (KI_FAILED(ks_sn_entity_table_init(t))) {
    KiDeallocate(t);
    return kSnNoMemory;
  }
  KsKSAReadStackSetData(e, t);
  return 0;
}

void table_free(KtEntityTable *t, KtNat32 flags) {
  if (!t) return;
  ks_sn_entity_table_destroy(t, flags, 1);
  KiDeallocate(t);
}

KtStatus table_end(KcTagStackElement *e, KtNat32 status) {
  auto *t = static_cast<KtEntityTable *>(KsKSAReadStackGetData(e));
  KsKSAReadStackSetData(e, nullptr);
  if (!t) return kSnNoMemory;
  if (KI_FAILED(status)) {
    table_free(t, 1);
    return status;
  }
  const KtStatus st = KsKSAReadStackReturn(e, t);
  if (st) table_free(t, 1);
  return st;
}

void table_destroy(_KtKSAObject *record) {
  if (record && record->data) table_free(static_cast<KtEntityTable *>(record->data), 1);
  if (record) record->data = nullptr;
}

KtStatus entry_end(KcTagStackElement *e, KtNat32) {
  KcTagStackElement *parent = KsKSAReadStackGetPrev(e);
  auto *t = parent && KsKSAReadStackGetId(parent) == kTagTable ? static_cast<KtEntityTable *>(KsKSAReadStackGetData(parent))
                                                               : nullptr;
  if (!t) return KI_STATUS_FAIL;
  const _data *word = KsKSAReadStackGetAttribute(e, 1, 1);
  if (!word) return KI_STATUS_FAIL;
  const KtNat32 type = word->value.nat32 & kTypeBits;
  if (word->value.nat32 & kPathBit) {
    const char *path = text_of(KsKSAReadStackGetAttribute(e, 2, 1));
    if (!path) return 0;
    if (!*path) return KI_STATUS_FAIL;
    return ks_sn_entity_table_set_path(t, type, ks_sn_string_get_constant(path));
  }
  auto *entity = static_cast<_KtEntity *>(take_child(e, kTagEntity, true));
  if (_KtEntity *old = ks_sn_entity_table_set_entity(t, type, entity)) ks_sn_entity_destroy(old, 1);
  return 0;
}

}  // namespace

KtStatus ks_sn_entity_table_declare_ksa_tag_interpreters(void) {
  if (KsKSAInterpreterGet(kTagTable)) return 0;  // declared by an earlier start
  KcTagIntBase *table = KsKSAInterpreterDeclare(kTagTable, "EntityTable", 0, table_start, table_end, table_write,
                                                table_destroy, nullptr, nullptr, nullptr);
  KcTagIntBase *entry = KsKSAInterpreterDeclare(kTagTableEntry, "EntityTableEntry", 0, nullptr, entry_end,
                                                entry_atomise, nullptr, nullptr, nullptr, nullptr);
  if (!table || !entry) return KI_STATUS_FAIL;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(entry, 1, "entity_type", KI_TYPE_NAT32, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(entry, 2, "path", KI_TYPE_STRING, 0, nullptr);
  st |= KsKSAInterpreterAssignChild(kTagTable, kTagTableEntry);
  st |= KsKSAInterpreterAssignChild(kTagTableEntry, kTagEntity);
  return st;
}

/* ---- references in archives ------------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kTagReference = 0x170023u;
constexpr KtNameValue kReferenceFlags[] = {{"KI_REFERENCE_TRACKS_ENTITY", KI_REFERENCE_TRACKS_ENTITY},
                                           {"KI_REFERENCE_VOLATILE", KI_REFERENCE_VOLATILE},
                                           {"KI_REFERENCE_LOCAL", KI_REFERENCE_LOCAL},
                                           {nullptr, 0}};

KtStatus reference_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *flags = KsKSAReadStackGetAttribute(e, 1, 1);
  if (!flags) return KI_STATUS_FAIL;
  KtReference *record = ks_sn_reference_record_create();
  if (!record) return kSnNoMemory;
  record->flags = flags->value.bits;
  if (const char *path = text_of(KsKSAReadStackGetAttribute(e, 2, 1))) {
    record->path = ks_sn_string_new(ks_sn_string_get_constant(path));
    if (!record->path) {
      ks_sn_reference_record_release(record);
      return kSnNoMemory;
    }
  }
  const KtStatus st = KsKSAReadStackReturn(e, record);
  if (st) ks_sn_reference_record_release(record);
  return st;
}

KtStatus reference_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *record = static_cast<KtReference *>(object);
  if (!record) return kSnBad;
  _data flags = ki::data_bits(record->flags & 0xFFFFFFu);  // the reader's own marks stay behind
  _data path = ki::data_string(record->path ? ks_sn_string_to_utf8(record->path) : "");
  KtStatus st = KsKSAAttributeAdd(a, 1, &flags, 0);
  st |= KsKSAAttributeAdd(a, 2, &path, 0);
  return st | KsKSAWriteStartElement(w, kTagReference, a);
}

void reference_destroy(_KtKSAObject *record) {
  if (record && record->data) ks_sn_reference_record_release(static_cast<KtReference *>(record->data));
  if (record) record->data = nullptr;
}

}  // namespace

KtStatus ks_sn_reference_declare_ksa_interpreter(void) {
  if (KsKSAInterpreterGet(kTagReference)) return 0;  // declared by an earlier start
  KcTagIntBase *ref = KsKSAInterpreterDeclare(kTagReference, "ReferenceEntity", 0, nullptr, reference_read,
                                              reference_write, reference_destroy, nullptr, nullptr, nullptr);
  if (!ref) return KI_STATUS_FAIL;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(ref, 1, "ref_flags", KI_TYPE_BITFIELD, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(ref, 2, "ref_path", KI_TYPE_STRING, 1, nullptr);
  st |= KsKSAInterpreterDefineEnumerationByObject(ref, 1, kReferenceFlags);
  return st;
}

/* ---- sub-elements ------------------------------------------------------------------------------------------------- */

void *ks_sn_ksa_take_child(KcTagStackElement *e, KtNat32 tag, KtInt32 group) {
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->data && (c->id & KI_KSA_ID_MASK) == tag && (group < 0 || c->group == KtNat32(group))) {
      void *data = c->data;
      c->data = nullptr;
      c->id = KI_KSA_END;
      return data;
    }
    if (n == ring) break;
  }
  return nullptr;
}
