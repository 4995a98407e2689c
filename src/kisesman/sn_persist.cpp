// Entities to and from streams of the archive layer. A write sets the versions the
// archive version being written asks for (an older archive version writes the
// object-stream form with older entity-item records), writes the top entity as one
// object and puts everything back; a read takes the top entity of a stream and
// rebuilds parents, shared items and class data. The object-stream records of
// entities, items, class data and masks are here; the archive elements of the same
// entities are in sn_ksa.cpp.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "ki_ksa_objects.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "shading/sn_ctlif.h"
#include "shading/sn_decal.h"
#include "lights/sn_light_io.h"
#include "sn_persist.h"
#include "scene/sn_pgeom.h"
#include "scene/sn_plugin.h"
#include "scene/sn_rpcnt.h"
#include "scene/sn_primitive.h"
#include "radiosity/sn_radio.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_scene.h"
#include "services/sn_progress.h"
#include "services/sn_services.h"
#include "sessions/sn_session.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "views/sn_session_view.h"

struct KtObjectStream;

namespace {

constexpr KtNat32 kRef = KI_DATA_OBJECT_REFERENCE;
constexpr KtNat32 kCompressedFlag = KI_DATA_OBJECT_COMPRESSED;
constexpr KtNat32 kValueWord = 2, kValueString = 6, kValueData = 25;
constexpr KtNat32 kItemFlagsNotWritten = 0x00051400u;
constexpr KtNat32 kAnonymousOwner = 0x800002u;
constexpr KtStatus kRestoreRefused = 0x20000002u;
constexpr KtNat32 kMessageRestoreFailed = 107, kMessageNoEntity = 216, kMessageChangedWhileRead = 204,
                  kMessageNotWrittenBack = 207;
constexpr KtNat32 kResetVersion = 0x07030200u;
constexpr KtNat32 kLastObjectStreamRow = 0x070300FFu;
// Whether an entity has an interface shader (a query of the generic variable).
constexpr KtNat32 kVarInterfaceQuery = 0x18045u;

// The object I/O manager's call interface, by id.
constexpr KtNat32 kOpen = 0x95041Du, kClose = 0x95041Cu, kWrite = 0x950007u, kRead = 0x950008u,
                  kNextType = 0x950419u, kSetVersion = 0x950413u, kGetVersion = 0x950019u, kDeclare = 0x950006u,
                  kSetFunc = 0x950009u;
// Controls saved, set and put back around reads and writes.
constexpr KtNat32 kCtlMode = 0x950001u, kCtlVersion = 0x950002u, kCtlShaderFlags = 0x9B0001u;
// The manager's byte hooks, and the archive back end's seek, open and close hooks behind it.
constexpr KtNat32 kHookRead = 0x950001u, kHookWrite = 0x950002u, kHookSeek = 0x950003u, kHookOpen = 0x950004u,
                  kHookClose = 0x950005u;
// The name of the stream a read opens next (a block the manager takes over).
constexpr KtNat32 kCtlStreamName = 0x950003u;
// The image codecs of the object streams and of the archives: images that go with
// entities are stored without loss (zlib) while a stream function writes or reads them.
constexpr KtNat32 kCtlObjectImageCodec = 0x700004u, kCtlArchiveImageCodec = 0x960001u, kCodecLossless = 2;
// The object streams' functions of a type: strings read are made and freed by the
// session manager's string service while a stream function reads or writes.
constexpr KtNat32 kGetFunc = 0x950410u;
// The data-object coders of the object streams.
constexpr KtNat32 kDataWrite = 0x700004u, kDataRead = 0x700005u;
// Values of the mode control: either back end on reading, object streams, archives.
constexpr KtNat32 kModeAutomatic = 1, kModeStreams = 2, kModeArchives = 3;

using OpenFn = KtStatus (*)(void *, KtNat32);
using StreamFn = KtStatus (*)(void *);
using RecordFn = KtStatus (*)(void *, _lob_struct *);
using WordOutFn = KtStatus (*)(void *, KtNat32 *);
using SetVersionFn = KtStatus (*)(KtNat32, KtNat32);
using GetVersionFn = KtNat32 (*)(void *, KtNat32);
using CoderFn = KtStatus (*)(void *value, KtObjectStream *stream);
using DeclareFn = KtStatus (*)(KtNat32, KtNat32, CoderFn, CoderFn, void *(*)(KtNat32), KtStatus (*)(void *));
using SetFuncFn = KtStatus (*)(KtNat32, KtNat32, KtFunc);
using GetFuncFn = KtFunc (*)(KtNat32, KtNat32);
using DataFn = KtStatus (*)(KtNat32 code, void *value, KtObjectStream *stream);

KtSnTree *tree() { return ks_sn_tree(); }

/* ---- versions ------------------------------------------------------------------------------------------------------ */

// The object versions each archive version writes: entities, items, class data,
// views (32), transforms (0xF0001), shaders (30) and materials (31).
struct VersionRow {
  KtNat32 archive;
  KtNat32 entity, item, class_data, view, transform, shader, material;
};
constexpr VersionRow kRows[] = {
    {0x05000100u, 2, 2, 0, 1, 0, 1, 1},  {0x05050100u, 2, 5, 0, 1, 0, 1, 1},  {0x05060100u, 2, 6, 0, 1, 2, 1, 1},
    {0x05061100u, 2, 9, 0, 3, 2, 1, 1},  {0x06000100u, 2, 10, 0, 3, 2, 2, 2}, {0x06050100u, 2, 12, 0, 3, 2, 2, 2},
    {0x06060100u, 2, 12, 0, 3, 2, 2, 2}, {0x06062100u, 2, 14, 1, 3, 2, 2, 2}, {0x07000100u, 2, 19, 1, 3, 2, 2, 2},
    {0x07010100u, 2, 21, 1, 3, 2, 2, 2}, {0x07011100u, 2, 22, 1, 3, 2, 2, 2}, {0x07021100u, 2, 22, 1, 3, 2, 2, 2},
    {0x07030000u, 2, 23, 1, 3, 2, 2, 2}, {0x07030100u, 0, 0, 0, 0, 0, 0, 0},
};
// The versions this system declares for its own types.
constexpr KtNat32 kEntityVersion = 2, kClassDataVersion = 1, kMaskVersion = 2;

// The first entity-item version that knows each class type (0: none does).
constexpr KtNat32 kFirstVersion[KI_ENTITY_BUILTIN_SLOTS] = {0,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                                             1,  2,  2,  2,  3,  3,  9,  10, 16, 16,
                                                             18, 19, 19, 23, 0,  0,  0,  0,  0,  0};

const VersionRow &row_for(KtNat32 version) {
  const VersionRow *best = &kRows[0];
  for (const VersionRow &r : kRows)
    if (r.archive <= version) best = &r;
  return best[0];
}

KtNat32 first_version(KtNat32 type) { return type < KI_ENTITY_BUILTIN_SLOTS ? kFirstVersion[type] : 0; }

KtStatus set_object_version(KtNat32 type, KtNat32 version) {
  auto f = ki::callback<SetVersionFn>(kSetVersion);
  return f ? f(type, version) : KI_STATUS_FAIL;
}

/* ---- the object streams' coders ---------------------------------------------------------------------------------- */

KtStatus data_write(KtNat32 code, void *value, void *stream) {
  auto f = ki::callback<DataFn>(kDataWrite);
  return f ? f(code, value, static_cast<KtObjectStream *>(stream)) : kSnBad;
}

KtStatus data_read(KtNat32 code, void *value, void *stream) {
  auto f = ki::callback<DataFn>(kDataRead);
  return f ? f(code, value, static_cast<KtObjectStream *>(stream)) : kSnBad;
}

// A plain C string of the stream (class names), freed by the caller with KiDeallocate.
KtStatus text_read(char **text, void *stream) {
  *text = nullptr;
  const KtStatus st = data_read(kValueString, text, stream);
  if (KI_FAILED(st)) {
    KiDeallocate(*text);
    *text = nullptr;
  }
  return st;
}

// A string is written from its characters (none: the null string).
KtStatus text_write(const char *text, void *stream) {
  return data_write(kValueString, const_cast<char *>(text), stream);
}

// A control's value, kept to be put back (nothing happens when not active).
struct SavedControl {
  KtNat32 id;
  _data value = ki::data_none();
  bool saved = false;
  SavedControl(KtNat32 key, _data v, bool active = true) : id(key) {
    saved = active && KiModuleIsInitialised(id >> 16, 0) == 0 && KiControlGet(id, &value) == 0;
    if (saved) KiControlSet(id, &v);
  }
  ~SavedControl() {
    if (saved) KiControlSet(id, &value);
  }
  SavedControl(const SavedControl &) = delete;
  SavedControl &operator=(const SavedControl &) = delete;
};

_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// The manager's byte hook, replaced for a while when a stream function is given.
struct SavedHook {
  KtNat32 id;
  KtFunc previous = nullptr;
  bool set = false;
  SavedHook(KtNat32 key, KtFunc function) : id(key) {
    if (!function) return;
    previous = KiCallBackGet(id);
    set = KsCallBackSet(id, function) == 0;
  }
  ~SavedHook() {
    if (set) KsCallBackSet(id, previous);
  }
  SavedHook(const SavedHook &) = delete;
  SavedHook &operator=(const SavedHook &) = delete;
};

// A function of the object streams' string type, replaced for a while.
struct SavedStringFunc {
  KtNat32 kind;
  KtFunc previous = nullptr;
  bool set = false;
  SavedStringFunc(KtNat32 k, KtFunc function) : kind(k) {
    auto get = ki::callback<GetFuncFn>(kGetFunc);
    auto put = ki::callback<SetFuncFn>(kSetFunc);
    if (!function || !get || !put) return;
    previous = get(KI_DATA_OBJECT_STRING, kind);
    set = put(KI_DATA_OBJECT_STRING, kind, function) == 0;
  }
  ~SavedStringFunc() {
    auto put = ki::callback<SetFuncFn>(kSetFunc);
    if (set && put) put(KI_DATA_OBJECT_STRING, kind, previous);
  }
  SavedStringFunc(const SavedStringFunc &) = delete;
  SavedStringFunc &operator=(const SavedStringFunc &) = delete;
};

// The session manager's file streams can seek: an archive written or read through
// them may go back and forth in its file.
KtStatus seek_file(uint64_t position, void *stream) {
  if (position > static_cast<uint64_t>(LONG_MAX)) return KI_STATUS_FAIL;
  return ks_sn_stream_seek_file(static_cast<long>(position), static_cast<FILE *>(stream));
}

constexpr KtNat32 kFileWrite = 0x8u, kFileContext0 = 0x10000u;

// A data source that has let go of the caller's stream opens its file again by the
// name it was given, through the session manager's file search.
void *open_file(void *descriptor, KtNat32 mode) {
  const auto *name = static_cast<const char *>(descriptor);
  if (!name) return nullptr;
  if (mode == KI_STREAM_READ) return ks_sn_stream_open_file(name);
  FILE *file = nullptr;
  return ks_sn_file_open(name, kFileWrite | kFileContext0, nullptr, &file, nullptr) == 0 ? file : nullptr;
}

KtStatus close_file(void *handle) { return ks_sn_stream_close_file(static_cast<FILE *>(handle)); }

void *string_allocate(KtNat32 size) { return ks_sn_string_allocate(size); }

KtStatus string_deallocate(void *string) {
  ks_sn_string_deallocate(string);
  return 0;
}

// What a write or read through a stream function sets for its duration: the byte
// hook, the seek hook (only for the session manager's own file streams, the one kind
// of handle it knows how to seek), the file open and close hooks, the string
// functions of the object streams and lossless image codecs. Without a function
// nothing changes.
class StreamFunctionScope {
 public:
  StreamFunctionScope(KtNat32 bytes_hook, KtFunc function, bool file_stream)
      : bytes_(bytes_hook, function),
        seek_(kHookSeek, function && file_stream ? ki::as_func(seek_file) : nullptr),
        open_(kHookOpen, function ? ki::as_func(open_file) : nullptr),
        close_(kHookClose, function ? ki::as_func(close_file) : nullptr),
        allocate_(KI_OBJECT_FUNC_ALLOCATOR, function ? ki::as_func(string_allocate) : nullptr),
        deallocate_(KI_OBJECT_FUNC_DEALLOCATOR, function ? ki::as_func(string_deallocate) : nullptr),
        object_codec_(kCtlObjectImageCodec, enum_value(kCodecLossless), function != nullptr),
        archive_codec_(kCtlArchiveImageCodec, enum_value(kCodecLossless), function != nullptr) {}

 private:
  SavedHook bytes_, seek_, open_, close_;
  SavedStringFunc allocate_, deallocate_;
  SavedControl object_codec_, archive_codec_;
};

/* ---- entity records ------------------------------------------------------------------------------------------------- */

// The handle a read fills: cleared, not yet known to the tree.
void *entity_allocate(KtNat32) {
  KtSnTree *t = tree();
  return t ? sn_zalloc(t->entity_free_list, sizeof(_KtEntity)) : nullptr;
}

// Drops what a read left in a handle; a handle already handed out is destroyed.
KtStatus entity_free(void *object) {
  auto *e = static_cast<_KtEntity *>(object);
  KtSnTree *t = tree();
  if (!e || !t) return 0;
  if (sn_handle_is_live(e)) return ks_sn_entity_destroy(e, 0x40000001u);
  if (KtEntityItem *item = e->item) {
    ks_sn_item_unlink(item, e);
    e->item = nullptr;
    if (!item->entities) ks_sn_item_destroy(nullptr, item, 1);
  }
  if (e->name) ks_sn_string_deallocate(e->name);
  KiFreeListDeallocate(t->entity_free_list, e);
  return 0;
}

// The entity record: its name and its item by pointer. At the top of a write the
// entity's parent is hidden; inside class data an entity without parent marks its
// item so that the reader does not give it one.
KtStatus entity_write(void *value, KtObjectStream *stream) {
  auto *e = static_cast<_KtEntity *>(value);
  KtSnTree *t = tree();
  if (!t || !e || sn_destroyed(e) || !e->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  _KtEntity *parent = e->parent, *io = t->io_entity;
  KtEntityItem *item = e->item;
  const bool top = t->write_depth == 0;
  const bool mark = !top && !parent && !(item->flags & KI_ENTITY_INTERNAL_14);
  if (top) e->parent = nullptr;
  if (mark) item->flags |= KI_ENTITY_INTERNAL_14;
  t->io_entity = e;
  ++t->write_depth;
  KtStatus st = ks_sn_string_encode(e->name, stream);
  if (!KI_FAILED(st)) st |= data_write(kSnObjItem | kRef, &item, stream);
  --t->write_depth;
  t->io_entity = io;
  if (mark) item->flags &= ~KI_ENTITY_INTERNAL_14;
  if (top) e->parent = parent;
  return st;
}

// The header record: an entity written in full (sn_persist_header_in_full), or
// without its class data.
KtStatus header_write(void *value, KtObjectStream *stream) {
  auto *e = static_cast<_KtEntity *>(value);
  KtSnTree *t = tree();
  if (!t || !e || sn_destroyed(e) || !e->item) return kSnBad;
  const KtNat32 version = t->write_item_version;
  t->write_item_version = kSnItemVersion;
  KtStatus st;
  if (sn_persist_header_in_full(e)) {
    st = entity_write(e, stream);
  } else {
    const KtBitfield flags = e->item->flags;
    e->item->flags |= KI_ENTITY_HEADER;
    st = entity_write(e, stream);
    e->item->flags = (e->item->flags & ~KI_ENTITY_HEADER) | (flags & KI_ENTITY_HEADER);
  }
  t->write_item_version = version;
  return st;
}

void notify_failed(_KtEntity *e) {
  const char *name = e->name ? ks_sn_string_to_utf8(e->name) : "";
  if (e->state == KI_ENTITY_STATE_RESTORE_ERROR)
    ks_sn_session_output_message(nullptr, "Restore of \"%s\" failed\n", name ? name : "");
  else
    sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageRestoreFailed, nullptr, name ? name : "");
}

KtStatus entity_read(void *value, KtObjectStream *stream) {
  auto *e = static_cast<_KtEntity *>(value);
  KtSnTree *t = tree();
  if (!t || !e) return kSnBad;
  std::memset(e, 0, sizeof *e);
  if (KI_FAILED(ks_sn_string_decode(&e->name, stream))) e->state = KI_ENTITY_STATE_RESTORE_FAILED;
  _KtEntity *outer = t->reading_entity, *io = t->io_entity;
  KtEntityItem *item = nullptr;
  if (e->state == KI_ENTITY_STATE_READY) {
    t->reading_entity = e;
    t->io_entity = e;
    const KtStatus st = data_read(kSnObjItem | kRef, &item, stream);
    t->io_entity = io;
    t->reading_entity = outer;
    if (KI_FAILED(st) || !item || e->item != item) {
      // An entity is never handed out without its item.
      if (e->state == KI_ENTITY_STATE_READY || e->state == KI_ENTITY_STATE_RESTORING)
        e->state = KI_ENTITY_STATE_RESTORE_FAILED;
      if (item && e->item == item) {
        ks_sn_item_unlink(item, e);
        if (!item->entities) ks_sn_item_destroy(nullptr, item, 1);
      }
      e->item = nullptr;
    }
  }
  if (e->state == KI_ENTITY_STATE_RESTORE_FAILED || e->state == KI_ENTITY_STATE_RESTORE_ERROR) {
    notify_failed(e);
    e->parent = nullptr;
    return kRestoreRefused;
  }
  if (item->flags & KI_ENTITY_INTERNAL_14)
    item->flags &= ~KI_ENTITY_INTERNAL_14;
  else if (!e->parent)
    e->parent = outer;
  if (KI_FAILED(sn_handle_register(e))) {
    e->parent = nullptr;
    return kSnNoMemory;
  }
  sn_entity_point_interface(e);
  return e->state == KI_ENTITY_STATE_DEFERRED ? KI_STATUS_WARNING : 0;
}

/* ---- item records ---------------------------------------------------------------------------------------------------- */

void *item_allocate(KtNat32) { return ks_sn_item_create(nullptr, nullptr, 0); }

// An item read for an entity that failed: unlinked from it, and freed once nothing holds it.
KtStatus item_free(void *object) {
  auto *item = static_cast<KtEntityItem *>(object);
  KtSnTree *t = tree();
  if (!item || !t) return 0;
  if (t->io_entity && t->io_entity->item == item) {
    // Its entity fails with it: the children its class data holds are not detached
    // through an entity still being read.
    _KtEntity *e = t->io_entity;
    if (!sn_entity_being_read(e)) e->state = KI_ENTITY_STATE_RESTORE_FAILED;
    ks_sn_item_unlink(item, e);
    e->item = nullptr;
  }
  if (!item->entities) ks_sn_item_destroy(nullptr, item, 1);
  return 0;
}

// An item met again is shared by the entity being read.
void *item_share(void *object) {
  auto *item = static_cast<KtEntityItem *>(object);
  KtSnTree *t = tree();
  if (!item || !t || !t->io_entity) return nullptr;
  return KI_FAILED(ks_sn_item_link(item, t->io_entity)) ? nullptr : item;
}

KtStatus class_data_write(void *value, KtObjectStream *stream) {
  auto *item = static_cast<KtEntityItem *>(value);
  KtSnTree *t = tree();
  if (!item || !t) return kSnBad;
  if (t->io_entity && KI_FAILED(ks_sn_defio_proxy_remove(t->io_entity))) return kSnUnread;
  auto save = sn_slot<KtEntitySaveFunc>(item->entity_class, KI_ENTITY_CB_SAVE);
  return save ? save(t->io_entity, item->data, stream) : kSnBad;
}

KtStatus class_data_read(void *value, KtObjectStream *stream) {
  auto *item = static_cast<KtEntityItem *>(value);
  KtSnTree *t = tree();
  if (!item || !t) return kSnBad;
  auto restore = sn_slot<KtEntityRestoreFunc>(item->entity_class, KI_ENTITY_CB_RESTORE);
  if (!restore) return kSnBad;
  const KtStatus st = restore(t->reading_entity, stream, &item->data);
  // A restore that fails has let go of what it made: nothing of it stays in the item.
  if (KI_FAILED(st)) item->data = nullptr;
  return st;
}

// Class data restored whole although the record around it failed (its closing bytes
// cut): the class destroys it, as it would the data of an item destroyed.
void discard_class_data(KtEntityItem *item) {
  if (!item->data) return;
  if (auto destroy = sn_slot<KtEntityDestroyFunc>(item->entity_class, KI_ENTITY_CB_DESTROY))
    destroy(nullptr, item->data, KI_ENTITY_DESTROY_RELAXED);
  item->data = nullptr;
}

KtEntityClass *class_named(const char *name) {
  // Files of older systems name the tone class with a blank.
  if (std::strcmp(name, "tone map") == 0) name = "tone-map";
  return sn_entity_class_lookup(name);
}

KtStatus item_write(void *value, KtObjectStream *stream) {
  auto *item = static_cast<KtEntityItem *>(value);
  KtSnTree *t = tree();
  if (!item || !t || !item->entity_class) return kSnBad;
  if (t->io_entity && KI_FAILED(ks_sn_defio_proxy_remove(t->io_entity))) return kSnUnread;
  const KtNat32 v = ks_sn_entity_write_item_version();
  KtNat32 id = item->id;
  KtNat32 flags = item->flags & ~kItemFlagsNotWritten;
  if (v <= 19) flags ^= KI_ENTITY_SIGNIFICANT;
  KtNat32 owner = (t->write_options & kSnWriteAnonymousOwner) ? kAnonymousOwner : item->user_spec;
  KtStatus st = text_write(item->entity_class->name, stream);
  if (!KI_FAILED(st)) st |= data_write(kValueWord, &id, stream);
  if (!KI_FAILED(st)) st |= data_write(kValueWord, &flags, stream);
  if (!KI_FAILED(st)) st |= data_write(kValueWord, &owner, stream);
  if (!KI_FAILED(st) && v >= 12) st |= text_write(nullptr, stream);
  if (KI_FAILED(st)) return st;
  auto save = sn_slot<KtEntitySaveFunc>(item->entity_class, KI_ENTITY_CB_SAVE);
  if (save && !(item->flags & KI_ENTITY_HEADER)) {
    st |= v >= 13 ? data_write(kSnObjClassData, item, stream) : save(t->io_entity, item->data, stream);
    if (KI_FAILED(st)) return st;
  }
  if (v >= 15) st |= ks_sn_user_data_save(static_cast<KtUserDataList>(item->user_data), stream);
  return st;
}

KtStatus item_read(void *value, KtObjectStream *stream) {
  auto *item = static_cast<KtEntityItem *>(value);
  KtSnTree *t = tree();
  if (!item || !t) return kSnBad;
  _KtEntity *reading = t->reading_entity;
  auto fail = [&](KtStatus status) {
    if (reading && reading->state != KI_ENTITY_STATE_RESTORE_ERROR) reading->state = KI_ENTITY_STATE_RESTORE_FAILED;
    return status;
  };
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  char *name = nullptr;
  if (KI_FAILED(text_read(&name, stream)) || !name) {
    KiDeallocate(name);
    return fail(KI_STATUS_FAIL);
  }
  // The root of an archive of the first version was an archive: it is a directory
  // now, and its class data begins with a string that is no longer read.
  const bool old_archive = v == 1 && (t->mode_flags & kSnModeReading) && std::strcmp(name, "archive") == 0;
  KtEntityClass *c = old_archive ? ks_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY) : class_named(name);
  KiDeallocate(name);
  // A class this program lacks is not read: the entity's restore fails cleanly.
  if (!c) return fail(KI_STATUS_FAIL);
  ks_sn_item_set_class(item, c);
  if (!t->io_entity || KI_FAILED(ks_sn_item_link(item, t->io_entity))) return fail(KI_STATUS_FAIL);
  KtNat32 id = 0, flags = 0, owner = 0;
  if (KI_FAILED(data_read(kValueWord, &id, stream)) || KI_FAILED(data_read(kValueWord, &flags, stream)) ||
      KI_FAILED(data_read(kValueWord, &owner, stream)))
    return fail(KI_STATUS_FAIL);
  item->id = static_cast<KtNat16>(id);
  item->flags = v <= 19 ? flags ^ KI_ENTITY_SIGNIFICANT : flags;
  KtSnModule *m = ks_sn_module();
  const KtNat32 current = m && m->appl.initialised ? m->appl.context.current_user_word : 0;
  item->user_spec = (!current || (t->mode_flags & kSnModeKeepOwners)) ? owner : current;
  if (v > 11) {
    char *reserved = nullptr;
    if (KI_FAILED(text_read(&reserved, stream))) return fail(KI_STATUS_FAIL);
    KiDeallocate(reserved);
  }
  t->mode_flags &= ~kSnModeReading;
  item->data = nullptr;
  if (t->mode_flags & kSnModePeek) {
    if (reading) reading->state = KI_ENTITY_STATE_DEFERRED;
    return KI_STATUS_WARNING;
  }
  if (item->flags & KI_ENTITY_HEADER) return 0;
  if (auto restore = sn_slot<KtEntityRestoreFunc>(c, KI_ENTITY_CB_RESTORE)) {
    sn_persist_report_item(reading ? reading->name : nullptr);
    if (old_archive) {
      char *dropped = nullptr;
      if (KI_FAILED(text_read(&dropped, stream))) return fail(KI_STATUS_FAIL);
      KiDeallocate(dropped);
    }
    if (reading) reading->state = KI_ENTITY_STATE_RESTORING;
    const KtStatus st = v < 13 ? restore(reading, stream, &item->data) : data_read(kSnObjClassData, item, stream);
    if (KI_FAILED(st)) {
      // Marked failed before its class data goes: the children the class data holds
      // are not detached through an entity still being read.
      if (reading && reading->state == KI_ENTITY_STATE_RESTORING) reading->state = KI_ENTITY_STATE_RESTORE_FAILED;
      if (v < 13)
        item->data = nullptr;
      else
        discard_class_data(item);
      if (st == kRestoreRefused) {
        if (reading) reading->state = KI_ENTITY_STATE_RESTORE_ERROR;
        return kRestoreRefused;
      }
      return fail(KI_STATUS_FAIL);
    }
    if (reading && reading->state == KI_ENTITY_STATE_RESTORING) reading->state = KI_ENTITY_STATE_READY;
  }
  if (v > 14) {
    KtUserDataList list = nullptr;
    if (KI_FAILED(ks_sn_user_data_restore(&list, stream))) return fail(KI_STATUS_FAIL);
    item->user_data = list;
  }
  return 0;
}

/* ---- masks ------------------------------------------------------------------------------------------------------------- */

// The value is the mask's stored words.
KtStatus mask_write(void *value, KtObjectStream *stream) {
  const auto *words = static_cast<const KtNat32 *>(value);
  if (!words) return kSnBad;
  const KtNat32 n = 1 + (words[0] & 0xFFu) + (words[0] >> 8 & 0xFFu) + (words[0] >> 16 & 0xFFu);
  KtStatus st = 0;
  for (KtNat32 i = 0; i < n && !KI_FAILED(st); ++i) {
    KtNat32 w = words[i];
    st |= data_write(kValueWord, &w, stream);
  }
  return st;
}

// The mask read is given back through the value, a place for a mask.
KtStatus mask_read(void *value, KtObjectStream *stream) {
  auto *out = static_cast<_KtMask *>(value);
  if (!out) return kSnBad;
  KtNat32 words[1 + 8 + 8 + 16] = {};
  if (KI_FAILED(data_read(kValueWord, &words[0], stream))) return KI_STATUS_FAIL;
  const KtNat32 counts[3] = {words[0] & 0xFFu, words[0] >> 8 & 0xFFu, words[0] >> 16 & 0xFFu};
  if (counts[0] > 8 || counts[1] > 8 || counts[2] > 16) return KI_STATUS_FAIL;
  const KtNat32 n = 1 + counts[0] + counts[1] + counts[2];
  for (KtNat32 i = 1; i < n; ++i)
    if (KI_FAILED(data_read(kValueWord, &words[i], stream))) return KI_STATUS_FAIL;
  // Records of the first version named the types 193 and 194 (the seventh word of the
  // entity types) for what are now types 1 and 4.
  if (KiDataObjectGetVersion(static_cast<KtObjectStream *>(stream), kSnObjMask) <= 1 && counts[0] > 6 &&
      (words[7] & 0x6u))
    words[1] |= 0x12u;
  _data array{};
  array.type = KI_TYPE_BITFIELD_ARRAY;
  array.value.array.count = n;
  array.value.array.elements = words;
  return ks_sn_mask_from_bitfield_array(out, &array);
}

/* ---- declarations -------------------------------------------------------------------------------------------------------- */

KtStatus declare_object_types() {
  auto declare = ki::callback<DeclareFn>(kDeclare);
  auto set_func = ki::callback<SetFuncFn>(kSetFunc);
  if (!declare || !set_func) return 0;  // no object streams: entities go to archives only
  KtStatus st = declare(kSnObjEntity, kEntityVersion, entity_write, entity_read, entity_allocate, entity_free);
  st |= declare(kSnObjHeader, kEntityVersion, header_write, entity_read, entity_allocate, entity_free);
  st |= declare(kSnObjItem, kSnItemVersion, item_write, item_read, item_allocate, item_free);
  st |= set_func(kSnObjItem, KI_OBJECT_FUNC_REF_GENERATOR, ki::as_func(item_share));
  st |= declare(kSnObjClassData, kClassDataVersion, class_data_write, class_data_read, nullptr, nullptr);
  st |= declare(kSnObjMask, kMaskVersion, mask_write, mask_read, nullptr, nullptr);
  return KI_FAILED(st) ? kSnNoMemory : 0;
}

/* ---- reading ------------------------------------------------------------------------------------------------------------- */

// What a read changes in the tree state, put back when it ends so that reads nest.
struct ReadContext {
  KtSnTree *t;
  KtNat32 mode_flags;
  _KtEntity *reading, *io;
  KtNat32 bytes;
  explicit ReadContext(KtSnTree *tree) : t(tree) {
    mode_flags = t->mode_flags;
    reading = t->reading_entity;
    io = t->io_entity;
    bytes = t->read_bytes;
    t->read_bytes = 0;
  }
  ~ReadContext() {
    t->mode_flags = (t->mode_flags & ~(kSnModeNoDestroyNotify | kSnModeNoExchangeNotify | kSnModeKeepOwners |
                                       kSnModeReading)) |
                    (mode_flags & (kSnModeNoDestroyNotify | kSnModeNoExchangeNotify | kSnModeKeepOwners |
                                   kSnModeReading));
    t->reading_entity = reading;
    t->io_entity = io;
    t->read_bytes = bytes;
  }
};

const char *output_text(const char *s) {
  const char *u = s ? ks_sn_string_to_utf8(s) : nullptr;
  return u ? u : "";
}

}  // namespace

/* ---- the session manager's file streams --------------------------------------------------------------------------------- */

KtStatus sn_file_stream_write(const void *bytes, KtNat32 count, void *stream) {
  return ks_sn_stream_to_file(bytes, count, static_cast<FILE *>(stream));
}

KtStatus sn_file_stream_read(void *bytes, KtNat32 count, void *stream) {
  return ks_sn_stream_from_file(bytes, count, static_cast<FILE *>(stream));
}

namespace {

// The file stream function as a read gives it to the archive layer: it counts the
// bytes read for the reports of the read's progress. A source that outlives the read
// keeps calling it; the count then belongs to whatever read runs.
KtStatus counting_file_read(void *bytes, KtNat32 count, void *stream) {
  const KtStatus st = sn_file_stream_read(bytes, count, stream);
  if (KtSnTree *t = ks_sn_tree(); t && !KI_FAILED(st)) t->read_bytes += count;
  return st;
}

// The name of the stream the next open of the archive layer makes its data source
// for: a block the object I/O manager holds, and frees when the name is replaced;
// an archive open takes it for its data source. None: a name no open took goes.
void give_stream_name(const char *path) {
  if (KiModuleIsInitialised(KI_MODULE_IOMANAGER, 0) != 0) return;
  if (!path) {
    _data held = ki::data_none();
    void *left = KiControlGet(kCtlStreamName, &held) == 0 ? held.value.ptr : nullptr;
    _data none = ki::data_ptr(nullptr);
    KiControlSet(kCtlStreamName, &none);
    KiDeallocate(left);
    return;
  }
  void *block = nullptr;
  if (path && !ks_sn_string_functions()->is_null(path)) {
    const size_t bytes = sn_str_bytes(path) + sn_str_unit();
    block = KiAllocate(static_cast<KtNat32>(bytes));
    if (block) std::memcpy(block, path, bytes);
  }
  _data name = ki::data_ptr(block);
  if (KI_FAILED(KiControlSet(kCtlStreamName, &name))) KiDeallocate(block);
}

}  // namespace

void sn_persist_report_item(const char *stored_name) {
  KtSnTree *t = ks_sn_tree();
  if (t) ks_sn_progress_stream_info(sn_entity_name_get_name_for_output(stored_name), t->read_bytes);
}

/* ---- versions ------------------------------------------------------------------------------------------------------------ */

bool sn_persist_header_in_full(_KtEntity *e) {
  if (sn_entity_is_reference(e) && (e->item->data || e->item->deferred_proxy)) return true;
  _data value = ki::data_none();
  return ks_sn_entity_get_variable(e, kVarInterfaceQuery, &value) == 0;
}

KI_API KtStatus KsEntityWriteSetVersion(KtNat32 version) {
  KtSnTree *t = tree();
  if (!t) return kSnBad;
  if (version == 0) {
    _data v = ki::data_none();
    version = KiControlGet(kCtlVersion, &v) == 0 ? v.value.nat32 : KI_VERSION_CURRENT;
  }
  const VersionRow &r = row_for(version);
  KtStatus st = 0;
  if (r.archive <= kLastObjectStreamRow) {
    const KtNat32 types[][2] = {{kSnObjEntity, r.entity}, {kSnObjItem, r.item},   {kSnObjClassData, r.class_data},
                                {32, r.view},             {0xF0001, r.transform}, {30, r.shader},
                                {31, r.material}};
    for (const auto &tv : types)
      if (KI_FAILED(set_object_version(tv[0], tv[1])) && tv[0] >= kSnObjEntity && tv[0] <= kSnObjClassData)
        st = KI_STATUS_FAIL;
  } else {
    // Back to the versions this system writes (an older write leaves its own otherwise).
    set_object_version(kSnObjEntity, kEntityVersion);
    set_object_version(kSnObjItem, kSnItemVersion);
    set_object_version(kSnObjClassData, kClassDataVersion);
  }
  t->write_item_version = r.item;
  t->write_version = version;
  return st;
}

KtInt32 ks_sn_entity_version_is_valid(const _KtEntity *entity, KtNat32 type) {
  KtSnTree *t = tree();
  if (!t || t->write_item_version == 0) return 1;
  if (type == 0 && entity) type = sn_type_of(entity);
  const KtNat32 first = first_version(type);
  return first != 0 && first <= t->write_item_version ? 1 : 0;
}

KtInt32 ks_sn_entity_version_in_range(KtNat32 low, KtNat32 high) {
  KtSnTree *t = tree();
  if (!t) return 0;
  if (low == 0 && high == 0) return t->write_version > 0x0706FFFFu ? 1 : 0;
  if (t->write_item_version == 0) return 0;
  return low <= t->write_item_version && (high == 0 || t->write_item_version <= high) ? 1 : 0;
}

KtNat32 ks_sn_entity_write_item_version(void) {
  KtSnTree *t = tree();
  return t && t->write_item_version ? t->write_item_version : kSnItemVersion;
}

KtNat32 ks_sn_entity_read_item_version(void *stream) {
  return KiDataObjectGetVersion(static_cast<KtObjectStream *>(stream), kSnObjItem);
}

/* ---- entities and masks in class data ---------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_encode(_KtEntity *entity, void *stream) {
  // An inherited entity comes from its template again: it is not written.
  _KtEntity *e = entity && entity->item && !(entity->item->flags & KI_ENTITY_INHERITED) ? entity : nullptr;
  return data_write(kSnObjEntity | kRef, &e, stream);
}

KtStatus ks_sn_entity_decode(_KtEntity **entity, void *stream) {
  if (!entity) return kSnBad;
  *entity = nullptr;
  const KtStatus st = data_read(kSnObjEntity | kRef, entity, stream);
  if (KI_FAILED(st)) *entity = nullptr;
  return st;
}

KtStatus ks_sn_mask_save(_KtMask mask, void *stream) {
  const KtNat32 *words = ks_sn_mask_words(mask);
  if (!words) return kSnBad;
  if (ks_sn_entity_write_item_version() >= 3) return data_write(kSnObjMask, const_cast<KtNat32 *>(words), stream);
  KtNat32 first = words && (words[0] & 0xFFu) ? words[1] : 0;
  return data_write(kValueWord, &first, stream);
}

KtStatus ks_sn_mask_restore(_KtMask *mask, void *stream) {
  if (!mask) return kSnBad;
  if (ks_sn_entity_read_item_version(stream) >= 3) return data_read(kSnObjMask, mask, stream);
  KtNat32 word = 0;
  const KtStatus st = data_read(kValueWord, &word, stream);
  if (KI_FAILED(st)) return st;
  KtNat32 list[32];
  KtInt32 n = 0;
  for (KtNat32 i = 0; i < 32; ++i)
    if (word >> i & 1u) list[n++] = i;
  *mask = ks_sn_mask_operation(KI_MASK_ALL, KI_MASK_INTERSECTION, n, list);
  return 0;
}

KtStatus ks_sn_data_save(KtNat32 code, void *value, void *stream) { return data_write(code, value, stream); }

KtStatus ks_sn_data_restore(KtNat32 code, void *value, void *stream) { return data_read(code, value, stream); }

KtStatus ks_sn_word_save(KtNat32 word, void *stream) { return data_write(kValueWord, &word, stream); }

KtStatus ks_sn_word_restore(KtNat32 *word, void *stream) {
  if (!word) return kSnBad;
  return data_read(kValueWord, word, stream);
}

/* ---- user data ---------------------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_user_data_save(KtUserDataList list, void *stream) {
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (v < 15) return kSnBad;
  KtNat32 n = list ? list[0].value.value.nat32 : 0;
  KtStatus st = data_write(kValueWord, &n, stream);
  for (KtNat32 i = 0; i < n && !KI_FAILED(st); ++i) {
    KtUserData &slot = list[1 + i];
    st |= text_write(slot.name ? ks_sn_string_to_utf8(slot.name) : nullptr, stream);
    _data value = slot.value;
    if (value.type == KI_TYPE_STRING && value.value.string)
      value.value.string = const_cast<char *>(ks_sn_string_to_utf8(value.value.string));
    if (!KI_FAILED(st)) st |= data_write(kValueData, &value, stream);
    KtNat32 flags = slot.flags;
    if (!KI_FAILED(st) && v >= 21) st |= data_write(kValueWord, &flags, stream);
  }
  return st;
}

KtStatus ks_sn_user_data_restore(KtUserDataList *list, void *stream) {
  if (!list) return kSnBad;
  *list = nullptr;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtNat32 n = 0;
  KtStatus st = data_read(kValueWord, &n, stream);
  if (KI_FAILED(st) || n == 0) return st;
  KtUserDataList made = nullptr;
  for (KtNat32 i = 0; i < n && !KI_FAILED(st); ++i) {
    char *name = nullptr;
    _data value = ki::data_none();
    KtNat32 flags = 0x4;
    st |= text_read(&name, stream);
    if (!KI_FAILED(st)) st |= data_read(kValueData, &value, stream);
    if (!KI_FAILED(st) && v >= 21) st |= data_read(kValueWord, &flags, stream);
    if (!KI_FAILED(st) && name && *name) {
      char *own_name = ks_sn_string_new(name);
      _data kept = value;
      char *text = nullptr;
      if (value.type == KI_TYPE_STRING && value.value.string) {
        const KtNat32 type = ks_sn_string_type();
        const char *converted =
            type == KI_GSTRING_UTF8 ? value.value.string : KsGStringConvert(value.value.string, KI_GSTRING_UTF8, type);
        text = converted ? ks_sn_string_new(converted) : nullptr;
        kept.value.string = text;
      }
      if (!own_name || (value.type == KI_TYPE_STRING && value.value.string && !text))
        st |= kSnNoMemory;
      else
        st |= ks_sn_user_data_set_value(&made, own_name, flags, &kept);
      if (text) ks_sn_string_deallocate(text);
      if (own_name) ks_sn_string_deallocate(own_name);
    }
    KiDeallocate(name);
    if (value.type == KI_TYPE_STRING) KiDeallocate(value.value.string);
  }
  if (KI_FAILED(st)) {
    if (made) {
      _data none = ki::data_nat32(0);
      ks_sn_user_data_set_value(&made, KI_SN_UDATA_SLOTS, 0, &none);
    }
    return st;
  }
  *list = made;
  return 0;
}

/* ---- writing -------------------------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_write(_KtEntity *entity, void *stream, KtStreamWriteHook write, KtNat32 options) {
  KtSnTree *t = tree();
  if (!t || !entity || sn_destroyed(entity) || !entity->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(entity))) return kSnUnread;
  KtStatus st = KsEntityWriteSetVersion(0);
  if (KI_FAILED(st)) return st;
  const bool old = t->write_item_version != 0;
  if (old && !ks_sn_entity_version_is_valid(entity, 0)) {
    KsEntityWriteSetVersion(kResetVersion);
    t->write_item_version = 0;
    return kSnBad;
  }
  {
    SavedControl mode(kCtlMode, enum_value(old ? kModeStreams : kModeArchives));
    _data no_flags = ki::data_bits(0);
    SavedControl shader_flags(kCtlShaderFlags, no_flags);
    StreamFunctionScope hooks(kHookWrite, ki::as_func(write), write == sn_file_stream_write);
    if (!(options & kSnWriteOpen)) {
      auto open = ki::callback<OpenFn>(kOpen);
      st = open ? open(stream, KI_STREAM_WRITE) : kSnBad;
    }
    if (!KI_FAILED(st)) {
      if (old)
        ks_sn_session_output_message(nullptr, "Entity write version 0x%x -> 0x%x (%u)\n", KI_VERSION_CURRENT,
                                     t->write_version, t->write_item_version);
      t->write_options = options;
      ks_sn_shade_set_version(0);
      _lob_struct record;
      std::memset(&record, 0, sizeof record);
      record.type = ((options & kSnWriteHeader) ? kSnObjHeader : kSnObjEntity) | kRef |
                    ((options & kSnWriteCompress) ? kCompressedFlag : 0);
      record.value.ptr = entity;
      record.by_reference = 1;
      auto write_object = ki::callback<RecordFn>(kWrite);
      st = write_object ? write_object(stream, &record) : kSnBad;
      t->write_options = 0;
      if (!(options & kSnWriteKeepOpen)) {
        auto close = ki::callback<StreamFn>(kClose);
        st |= close ? close(stream) : kSnBad;
      }
    }
  }
  const KtStatus reset = KsEntityWriteSetVersion(kResetVersion);
  t->write_item_version = 0;
  return KI_FAILED(reset) ? reset : st;
}

/* ---- reading -------------------------------------------------------------------------------------------------------------------- */

_KtEntity *ks_sn_entity_read(void *stream, KtStreamReadHook read, KtNat32 flags) {
  KtSnTree *t = tree();
  if (!t) return nullptr;
  ReadContext context(t);
  SavedControl mode(kCtlMode, enum_value(kModeAutomatic));
  _data no_flags = ki::data_bits(0);
  SavedControl shader_flags(kCtlShaderFlags, no_flags);
  // A read through the file stream function counts its bytes and reports its progress.
  const bool file_stream = read == sn_file_stream_read;
  StreamFunctionScope hooks(kHookRead, file_stream ? ki::as_func(counting_file_read) : ki::as_func(read), file_stream);
  t->mode_flags |= kSnModeNoDestroyNotify | kSnModeNoExchangeNotify;
  // The archive layer is told the name of the file it opens, so that a data source
  // left holding items to read later can open that file again.
  give_stream_name(t->restore_path);
  // The level opens before the stream does: the archive back end reads as it opens.
  struct StreamLevel {
    bool begun;
    ~StreamLevel() {
      if (begun) ks_sn_progress_end_stream();
    }
  } level{file_stream && !KI_FAILED(ks_sn_progress_begin_stream(t->restore_file_name, t->restore_path, 1, -1))};
  if (!(flags & kSnReadOpen)) {
    auto open = ki::callback<OpenFn>(kOpen);
    if (!open || KI_FAILED(open(stream, KI_STREAM_READ))) {
      give_stream_name(nullptr);
      return nullptr;
    }
  }
  KcDataSource *source = KsStreamGetKSADataSource(stream);
  give_stream_name(nullptr);
  t->mode_flags |= kSnModeReading;
  if (!(flags & kSnReadCurrentOwner)) t->mode_flags |= kSnModeKeepOwners;
  auto version = ki::callback<GetVersionFn>(kGetVersion);
  ks_sn_session_output_message(nullptr, "Entity read version 0x%x -> 0x%x\n", version ? version(stream, kSnObjItem) : 0,
                               KI_VERSION_CURRENT);
  // Unless the stream stays open: its trailing object is read after the entity, and
  // a data source that items still wait in keeps reading on its own through the
  // stream function itself, no longer through this read's counting.
  auto close = [&](bool read_trailing) {
    if (flags & kSnReadKeepOpen) return;
    if (read_trailing) {
      _lob_struct trailing;
      std::memset(&trailing, 0, sizeof trailing);
      if (auto read_object = ki::callback<RecordFn>(kRead)) read_object(stream, &trailing);
    }
    if (source && read) {
      KsKSADataSourceUserSetCallBack(source, kHookRead, ki::as_func(read));
      KsKSADataSourceIncRef(source);
    }
    if (auto f = ki::callback<StreamFn>(kClose)) f(stream);
    if (source && read && KsKSADataSourceRelease(source)) KsKSADataSourceTakeOverStream(source);
  };
  KtNat32 type = 0;
  auto next = ki::callback<WordOutFn>(kNextType);
  if (!next || KI_FAILED(next(stream, &type))) {
    sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageNoEntity, nullptr, output_text(t->restore_path));
    close(false);
    return nullptr;
  }
  type &= KI_DATA_OBJECT_ID_MASK;
  if (type != kSnObjEntity && type != kSnObjHeader) {
    close(false);
    return nullptr;
  }
  _lob_struct record;
  std::memset(&record, 0, sizeof record);
  t->reading_entity = nullptr;
  ks_sn_shade_set_version(1);
  auto read_object = ki::callback<RecordFn>(kRead);
  KtStatus st = read_object ? read_object(stream, &record) : kSnBad;
  ks_sn_shade_set_version(0);
  t->reading_entity = context.reading;
  auto *e = !KI_FAILED(st) && (record.type & KI_DATA_OBJECT_ID_MASK) == type ? static_cast<_KtEntity *>(record.value.ptr)
                                                                             : nullptr;
  close(!KI_FAILED(st));
  if (e) e->item->flags &= ~KI_ENTITY_MODIFIED;
  return e;
}

namespace {

// Writes to a temporary file beside the path and renames it over the path once
// the write is complete: a failed write leaves the file as it was.
KtStatus write_beside(const char *path, KtStatus (*write)(FILE *, void *), void *data) {
  char temporary[kSnPathSize];
  if (!path || std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= static_cast<int>(sizeof temporary))
    return kSnBad;
  const int fd = ::mkstemp(temporary);
  if (fd < 0) return kSnBad;
  struct stat original;
  ::fchmod(fd, ::stat(path, &original) == 0 ? (original.st_mode & 07777) : 0644);
  FILE *file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    std::remove(temporary);
    return kSnBad;
  }
  KtStatus st = write(file, data);
  const bool closed = std::fclose(file) == 0;
  if (!KI_FAILED(st) && (!closed || std::rename(temporary, path) != 0)) st = kSnBad;
  if (KI_FAILED(st)) std::remove(temporary);
  return st;
}

struct EntityWrite {
  _KtEntity *entity;
  KtNat32 options;
};

KtStatus write_entity(FILE *file, void *data) {
  auto *w = static_cast<EntityWrite *>(data);
  return ks_sn_entity_write(w->entity, file, sn_file_stream_write, w->options);
}

KtStatus write_beside(_KtEntity *entity, const char *path, KtNat32 options) {
  EntityWrite w{entity, options};
  return write_beside(path, write_entity, &w);
}

const char *plain_path(const char *s) {
  if (!s) return nullptr;
  const KtNat32 type = ks_sn_string_type();
  return type == KI_GSTRING_MULTIBYTE || type == KI_GSTRING_UTF8 || type == KI_GSTRING_ASCII
             ? s
             : KsGStringConvert(s, type, KI_GSTRING_MULTIBYTE);
}

}  // namespace

KtStatus ks_sn_file_write_beside(const char *file, KtStatus (*write)(FILE *, void *), void *data) {
  if (!file || !write) return kSnBad;
  char path[kSnPathSize];
  const char *named = plain_path(file);
  if (!named || !sn_str_copy(path, sizeof path, named)) return kSnBad;
  return write_beside(path, write, data);
}

KtStatus ks_sn_entity_save(_KtEntity *entity, const char *file, FILE *stream) {
  if (!entity) return kSnBad;
  if (stream) return ks_sn_entity_write(entity, stream, sn_file_stream_write, 0);
  if (!file) return kSnBad;
  ks_sn_entity_expand_all(entity);
  EntityWrite w{entity, 0};
  return ks_sn_file_write_beside(file, write_entity, &w);
}

_KtEntity *ks_sn_entity_restore(const char *name, FILE *stream, KtNat32 open_flags, KtNat32 flags) {
  KtSnTree *t = tree();
  if (!t || (!name && !stream)) return nullptr;
  FILE *file = stream;
  char path[kSnPathSize] = "";
  if (!file) {
    KtNat32 o = open_flags;
    if (!(o & 0x8FFF0000u)) o |= 0x30000u;
    const char *at = nullptr;
    if (ks_sn_file_open(name, o | 0x04u, nullptr, &file, &at) != 0 || !file) return nullptr;
    if (at) sn_str_copy(path, sizeof path, at);
    // The file opened here is a fresh stream: it is opened and closed by the read.
    flags &= ~(kSnReadOpen | kSnReadKeepOpen);
  }
  char *saved_name = t->restore_file_name, *saved_path = t->restore_path;
  t->restore_file_name = const_cast<char *>(name);
  t->restore_path = path[0] ? path : const_cast<char *>(name);
  _KtEntity *e = ks_sn_entity_read(file, sn_file_stream_read, flags);
  t->restore_file_name = saved_name;
  t->restore_path = saved_path;
  if (e && (e->item->flags & (KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED))) {
    // The entity changed while it was read: the file is brought up to date.
    const char *file_text = name ? name : ks_sn_string_get_constant("Unknown File");
    sn::notify(nullptr, KI_NOTIFY_INFORMATION, kMessageChangedWhileRead, nullptr,
               ks_sn_entity_get_name_for_output(e), file_text);
    KtStatus st = kSnBad;
    if (!stream && path[0]) {
      ks_sn_file_close(nullptr, file);
      file = nullptr;
      st = write_beside(e, path, 0);
    }
    if (KI_FAILED(st))
      sn::notify(nullptr, KI_NOTIFY_ERROR, kMessageNotWrittenBack, nullptr, ks_sn_entity_get_name_for_output(e),
                 file_text);
  }
  if (!stream && file) ks_sn_file_close(nullptr, file);
  return e;
}

KtStatus ks_sn_entity_peek(const char *name, FILE *stream, KtNat32 id, _data *value) {
  KtSnTree *t = tree();
  if (!t || !value) return kSnBad;
  FILE *file = stream;
  long position = 0;
  if (stream) {
    position = std::ftell(stream);
  } else {
    if (!name || ks_sn_string_functions()->is_null(name)) return kSnBad;
    if (ks_sn_file_open(name, 0x30004u, nullptr, &file, nullptr) != 0 || !file) return kSnBad;
  }
  const KtNat32 mode = t->mode_flags;
  t->mode_flags |= kSnModePeek;
  _KtEntity *outer = t->reading_entity;
  t->reading_entity = nullptr;
  _KtEntity *e = ks_sn_entity_read(file, nullptr, 0);
  t->reading_entity = outer;
  t->mode_flags = (t->mode_flags & ~kSnModePeek) | (mode & kSnModePeek);
  if (stream)
    std::fseek(stream, position, SEEK_SET);
  else
    ks_sn_file_close(nullptr, file);
  if (!e) {
    sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageNoEntity, nullptr, stream ? "" : output_text(name));
    return kSnBad;
  }
  // The header's item carries no class data: only the pre-defined variables answer.
  e->item->flags |= KI_ENTITY_HEADER;
  const KtStatus st = ks_sn_entity_get_variable(e, id, value);
  sn_entity_light_destroy(e);
  return st;
}

/* ---- declarations ---------------------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_persist_declare(void) {
  KtStatus st = 0;
  if (KiModuleIsInitialised(KI_MODULE_OBJECT, 0) == 0) st |= declare_object_types();
  // The archive layer keeps its elements while it runs: a session manager started
  // again finds them declared.
  if (KiModuleIsInitialised(150, 0) == 0 && KiCallBackGet(KI_CB_KSA_INTERPRETER_DECLARE)) {
    const struct {
      KtNat32 tag;
      KtStatus (*declare)(void);
    } kElements[] = {
        {0x17000Au, ks_sn_entity_declare_ksa_interpreters},
        {0x17006Eu, ks_sn_user_data_declare_ksa_interpreters},
        {0x170068u, ks_sn_entity_table_declare_ksa_tag_interpreters},
        {0x170023u, ks_sn_reference_declare_ksa_interpreter},
        {0x17000Fu, ks_sn_dir_declare_ksa_interpreters},
        {0x17001Fu, ks_sn_scheme_declare_ksa_interpreter},
        {0x170010u, ks_sn_archive_declare_ksa_interpreter},
        {0x170065u, ks_sn_shading_declare_ksa_interpreters},
        {0x17001Du, ks_sn_session_declare_ksa_interpreters},
        {0x170070u, sn_shade_declare_ksa_interpreters},
        {0x170016u, ks_sn_light_declare_ksa_interpreters},
        {0x170019u, ks_sn_scene_declare_ksa_interpreters},
        {0x170024u, ks_sn_prim_declare_ksa_interpreters},
        {0x17001Eu, ks_sn_session_view_declare_ksa_interpreter},
        {0x17002Au, ks_sn_ctlif_declare_ksa_interpreters},
        {0x170027u, ks_sn_pgeom_declare_ksa_interpreter},
        {0x170022u, ks_sn_decal_declare_ksa_interpreter},
        {0x170020u, ks_sn_rpcnt_declare_ksa_interpreter},
        {0x170025u, ks_sn_plug_declare_ksa_interpreter},
        {0x17001Cu, ks_sn_radrc_declare_ksa_interpreters},
        {0x170064u, ks_sn_radio_declare_ksa_interpreters},
    };
    for (const auto &e : kElements)
      if (!KsKSAInterpreterGet(e.tag)) st |= e.declare();
  }
  return st;
}
