// Schemes: named containers that collect a copy of a directory tree (or of one
// entity) under one entity. A scheme's class data wraps a directory record, and the
// scheme answers children, expansion and its child mask as a directory does.

#include "kiksaio.h"
#include "entities/sn_dir.h"
#include "sn_persist.h"

namespace {

// Implements schemes by wrapping a directory record and passing the class call-backs on to the
// directory code, so that child lists, masks and storage are handled there. Creating a scheme
// makes the record first, then the entity that owns it, then fills it with copies from the source;
// a failure after the entity exists is undone by destroying the entity, an earlier one by
// release_record. Records come from the free list in g_schemes, so ks_sn_schem_initialise must run
// before any scheme is made. The archive form needs its interpreter declared separately.
constexpr KtNat32 kSchemeListId = 0x17001Fu;
constexpr KtNat32 kSchemeTag = 0x17001Fu;
constexpr KtNat32 kSchemeVarChildMask = 0x150C001u;
constexpr KtNat32 kBaseMask = ~0xF0000u;
constexpr KtNat32 kQuietCopyIn = EXCHANGE_QUIET | EXCHANGE_ATTACH | EXCHANGE_DETACH;    // 0x40030000
// Copies are placed after the ones before, so that the scheme keeps the source's order.
constexpr KtNat32 kForceAttach = EXCHANGE_ATTACH | EXCHANGE_FORCE | EXCHANGE_AFTER;
constexpr KtNat32 kCopyAttach = EXCHANGE_COPY | EXCHANGE_ATTACH | EXCHANGE_FORCE | EXCHANGE_AFTER;
// Without EXCHANGE_COPY the entity itself changes place, so the source loses it.
constexpr KtNat32 kMoveIn = EXCHANGE_ATTACH | EXCHANGE_DETACH | EXCHANGE_AFTER;

// The scheme owns its directory record and destroys it along with itself.
struct KtScheme {
  KtDirectory *directory;
  void *unknown_elements;
};

struct SchemeState {
  KtFreeList free_list = nullptr;
  KtEntityClass *klass = nullptr;
  bool initialised = false;
};
SchemeState g_schemes;

// The directory class's own call-back for a slot, which a scheme hands its record to.
template <typename F> F directory_slot(KtNat32 slot) {
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY);
  return c ? reinterpret_cast<F>(c->callbacks[slot]) : nullptr;
}

// Yields null before initialising and after terminating, as the free list is null then.
KtScheme *new_record() {
  return g_schemes.free_list ? static_cast<KtScheme *>(sn_zalloc(g_schemes.free_list, sizeof(KtScheme))) : nullptr;
}

// Accepts a null record, which ks_sn_scheme_create relies on. The directory's status is ORed into
// *status, so the caller must have set that, and an error already there is kept.
void release_record(KtScheme *s, KtNat32 flags, KtStatus *status) {
  if (!s) return;
  s->unknown_elements = nullptr;
  if (s->directory) *status |= ks_sn_dir_destroy(s->directory, flags);
  KiFreeListDeallocate(g_schemes.free_list, s);
}

/* ---- the class call-backs ---------------------------------------------------------------------------------------- */

KtStatus scheme_destroy(_KtEntity *, void *data, KtNat32 flags) {
  KtStatus st = 0;
  release_record(static_cast<KtScheme *>(data), flags, &st);
  return st;
}

KtStatus scheme_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  *out = nullptr;
  auto *from = static_cast<KtScheme *>(data);
  KtScheme *s = new_record();
  if (!s) return kSnNoMemory;
  // A copy that reports success but yields no directory also counts as failed. Whatever was made
  // of it is released with the new record. A source without a directory gives a scheme record
  // without one.
  if (from && from->directory && (ks_sn_dir_copy(from->directory, flags, &s->directory) || !s->directory)) {
    KtStatus ignored = 0;
    release_record(s, 0, &ignored);
    return kSnNoMemory;
  }
  *out = s;
  return 0;
}

KtInt32 scheme_exchange(_KtEntity *e, void *data, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  auto *s = static_cast<KtScheme *>(data);
  auto f = directory_slot<KtEntityExchangeFunc>(KI_ENTITY_CB_EXCHANGE);
  // The directory code gets the scheme's entity together with the wrapped record, so it works on
  // the scheme as the parent. Without a record or a directory class the answer is 1, which callers
  // here take as failure.
  return s && s->directory && f ? f(e, s->directory, child, position, mode) : 1;
}

KtInt32 scheme_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *s = static_cast<KtScheme *>(data);
  // Without a directory there is nothing to list: the count is 0 and *list is not written.
  return s && s->directory ? ks_sn_dir_expand(s->directory, mask, flags, list) : 0;
}

KtStatus scheme_set_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *s = static_cast<KtScheme *>(data);
  // Only the scheme's own id can be set, while scheme_get_var also answers kSnVarChildMask.
  // Modifier bits are masked off first: 0x151C001 gives 0x150C001.
  if ((id & kBaseMask) != kSchemeVarChildMask) return KI_STATUS_FAIL;
  if (id & kSnVarQuery) return 0;
  if (!value || !s || !s->directory) return kSnBad;
  if (value->type != KI_TYPE_POINTER) {
    ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                                 value->type, static_cast<KtNat32>(KI_TYPE_POINTER), id);
    return kSnBad;
  }
  return ks_sn_dir_set_child_mask(s->directory, static_cast<_KtMask>(value->value.ptr));
}

KtStatus scheme_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *s = static_cast<KtScheme *>(data);
  const KtNat32 base = id & kBaseMask;
  if (base != kSchemeVarChildMask && base != kSnVarChildMask) return KI_STATUS_FAIL;
  if (id & kSnVarQuery) return 0;
  if (!value || !s || !s->directory) return kSnBad;
  // Starts as null because the value is written even when the call below fails.
  _KtMask mask = nullptr;
  KtStatus st = ks_sn_dir_get_child_mask(s->directory, &mask);
  *value = ki::data_ptr(mask);
  return st;
}

KtStatus scheme_debug(void *data, KtNat32 flags) {
  auto *s = static_cast<KtScheme *>(data);
  return s && s->directory ? ks_sn_dir_debug(s->directory, flags) : kSnBad;
}

// The binary form is the directory record's, written from the entity-item version
// that first knew schemes.
constexpr KtNat32 kFirstSchemeVersion = 19;

KtStatus scheme_save(_KtEntity *, void *data, void *stream) {
  auto *s = static_cast<KtScheme *>(data);
  KtSnTree *t = ks_sn_tree();
  // Older item versions are refused outright: writing version 18 gives kSnBad, version 19 goes on
  // to the directory record.
  if (!s || !t || t->write_item_version < kFirstSchemeVersion) return kSnBad;
  return ks_sn_dir_save(s->directory, stream);
}

KtStatus scheme_restore(_KtEntity *, void *stream, void **data) {
  *data = nullptr;
  KtScheme *s = new_record();
  if (!s) return kSnNoMemory;
  const KtStatus st = ks_sn_dir_restore(stream, &s->directory);
  if (KI_FAILED(st)) {
    KtStatus ignored = 0;
    // Releases the record together with any directory the failed restore left in it; *data stays
    // null, so the caller gets nothing to destroy.
    release_record(s, 0x40000001u, &ignored);
    return st;
  }
  *data = s;
  return 0;
}

/* ---- the archive form: "SchemeEntity" holding its "Directory" -------------------------------------------------------- */

constexpr KtNat32 kTagDirectory = 0x17006Du;

KtStatus scheme_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *s = static_cast<KtScheme *>(object);
  if (!s) return kSnBad;
  KtStatus st = KsKSAWriteStartElement(w, kSchemeTag, a);
  // A scheme without a directory writes its element alone, which scheme_ksa_read later turns into
  // no object.
  if (s->directory) st |= KsKSAInterpreterWrite(kTagDirectory, w, 0, 0, s->directory);
  return st;
}

KtStatus scheme_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtScheme *s = new_record();
  if (!s) return kSnNoMemory;
  // The directory was read as a child element before this one is finished; from here the scheme
  // record owns it.
  s->directory = static_cast<KtDirectory *>(ks_sn_ksa_take_child(e, kTagDirectory, 0));
  KtStatus st = 0;
  if (!s->directory) {
    // There is no directory to destroy, so st stays 0 and a missing child is not reported as an
    // error.
    release_record(s, 0x40000001u, &st);
    return st;  // the element yields nothing
  }
  st = KsKSAReadStackReturn(e, s);
  // The record was not handed over, so it is released here. The release only ORs into st, so the
  // error survives.
  if (st) release_record(s, 0x40000001u, &st);
  return st;
}

void scheme_ksa_destroy(_KtKSAObject *record) {
  KtStatus ignored = 0;
  if (record && record->data) release_record(static_cast<KtScheme *>(record->data), 0x40000001u, &ignored);
  // Cleared so that a second call does not release the same record again.
  if (record) record->data = nullptr;
}

bool is_container(const _KtEntity *e) {
  const KtNat32 t = sn_type_of(e);
  return t == KI_ENTITY_TYPE_DIRECTORY || t == KI_ENTITY_TYPE_SCHEME;
}

// Fills `target` from the entities of `source` the mask selects; containers are
// copied without their children and filled the same way.
KtStatus add_directory(_KtEntity *target, _KtEntity *source, _KtMask mask, bool copy_leaves) {
  KtEntityRef *list = nullptr;
  // The list can be empty, in which case the loop is skipped and 0 is returned.
  const KtInt32 n = ks_sn_entity_expand(source, mask, 0, &list);
  if (n < 0) return 0x20000022u;
  KtStatus st = 0;
  for (KtEntityRef *r = list; r && !st; r = r->next) {
    _KtEntity *e = r->entity;
    if (is_container(e)) {
      _KtEntity *copy = ks_sn_entity_copy(e, nullptr, KI_ENTITY_COPY_SHALLOW);
      if (!copy) {
        st = kSnNoMemory;
        break;
      }
      // The copy is attached before it is filled. If filling fails deeper down, it already belongs
      // to the target and goes when the caller destroys that; only a copy that could not be
      // attached has to be destroyed here.
      st = ks_sn_entity_exchange(copy, target, nullptr, kForceAttach);
      if (st) {
        ks_sn_entity_destroy(copy, KI_ENTITY_DESTROY_QUIET);
        break;
      }
      // For a source holding part p1 and directory D with p2, the target gets p1, then a childless
      // copy of D, and this call puts p2 into that copy.
      st = add_directory(copy, e, mask, copy_leaves);
    } else {
      st = ks_sn_entity_exchange(e, target, nullptr, copy_leaves ? kCopyAttach : kMoveIn);
    }
  }
  ks_sn_entity_ref_destroy(list);
  return st;
}

}  // namespace

/* ---- making schemes ------------------------------------------------------------------------------------------------ */

_KtEntity *ks_sn_scheme_create(const char *name, _KtEntity *source, _KtMask child_mask) {
  if (!g_schemes.initialised) return nullptr;
  KtScheme *s = new_record();
  if (s) s->directory = ks_sn_dir_create(0, child_mask);
  // Once this succeeds the entity owns the record, so later failures destroy the scheme and must
  // not release the record as well.
  _KtEntity *scheme = s && s->directory ? ks_sn_entity_create(name, g_schemes.klass, s) : nullptr;
  if (!scheme) {
    KtStatus ignored = 0;
    release_record(s, 0, &ignored);
    return nullptr;
  }
  // A null source or a session gives an empty scheme, not an error.
  if (!source || sn_type_of(source) == KI_ENTITY_TYPE_SESSION) return scheme;
  if (!is_container(source)) {
    _KtEntity *copy = ks_sn_entity_copy(source, nullptr, 0);
    // A single entity is copied first and the copy then moved in; if the move fails, the copy is
    // still on its own and has to be destroyed too.
    if (!copy || ks_sn_entity_exchange(copy, scheme, nullptr, kQuietCopyIn)) {
      if (copy) ks_sn_entity_destroy(copy, KI_ENTITY_DESTROY_QUIET);
      ks_sn_entity_destroy(scheme, KI_ENTITY_DESTROY_QUIET);
      return nullptr;
    }
    return scheme;
  }
  // The source container itself is not copied: its entities go straight under the scheme.
  // child_mask serves twice, as the scheme's child mask and as the filter for what is copied.
  if (add_directory(scheme, source, child_mask, true)) {
    ks_sn_entity_destroy(scheme, KI_ENTITY_DESTROY_QUIET);
    return nullptr;
  }
  return scheme;
}

KI_API _KtEntity *KiEntityCreateScheme(const char *name, _KtEntity *source, _KtMask child_mask) {
  return ks_sn_scheme_create(name, source, child_mask);
}

/* ---- the unit ------------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_schem_initialise(void) {
  if (g_schemes.initialised || !ks_sn_module()) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(scheme_destroy)},   {KI_ENTITY_CB_COPY, ki::as_func(scheme_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(scheme_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(scheme_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(scheme_set_var)},   {KI_ENTITY_CB_GET_VAR, ki::as_func(scheme_get_var)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(scheme_debug)},   {KI_ENTITY_CB_SAVE, ki::as_func(scheme_save)},
      {KI_ENTITY_CB_RESTORE, ki::as_func(scheme_restore)},
  };
  KtEntityClass *c = ks_sn_class_register("scheme", KI_ENTITY_TYPE_SCHEME, static_cast<KtInt32>(kSchemeTag), slots,
                                          kSchemeListId, sizeof(KtScheme), &g_schemes.free_list);
  if (!c) return kSnNoMemory;
  // One value either adds or removes flags, so changing both ways takes two calls.
  _data v = ki::data_bits(KI_ENTITY_ADD_FLAGS | CLASS_NO_CHILD_UPDATE);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  v = ki::data_bits(KI_ENTITY_REMOVE_FLAGS | CLASS_DEFERRED_READ);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  g_schemes.klass = c;
  // Set after the class and its free list are in place, so that ks_sn_scheme_create never meets a
  // half-made unit.
  g_schemes.initialised = true;
  return 0;
}

KtStatus ks_sn_scheme_declare_ksa_interpreter(void) {
  KcTagIntBase *i = KsKSAInterpreterDeclare(kSchemeTag, "SchemeEntity", 0, nullptr, scheme_ksa_read, scheme_ksa_write,
                                            scheme_ksa_destroy, nullptr, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  // Lets the directory element stand inside the scheme's; the tag must be the one scheme_ksa_write
  // writes and scheme_ksa_read takes.
  return KsKSAInterpreterAssignChild(kSchemeTag, kTagDirectory);
}

KtStatus ks_sn_schem_update(void) { return g_schemes.initialised ? 0 : kSnBad; }

KtStatus ks_sn_schem_purge(void) {
  if (!g_schemes.initialised) return kSnBad;
  return KiFreeListPurge(g_schemes.free_list);
}

KtStatus ks_sn_schem_terminate(void) {
  if (!g_schemes.initialised) return kSnBad;
  // Schemes have to be gone by now, since release_record returns their records to the list kept in
  // g_schemes. After the reset the unit can be initialised again.
  g_schemes = SchemeState{};  // the free list goes with the class
  return 0;
}
