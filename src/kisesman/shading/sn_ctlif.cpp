// The post-process, tone-map and control-interface entities: each wraps one shader
// through a shader descriptor and keeps the run-time copy its update makes.

#include "ki_image.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "shading/sn_ctlif.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_persist.h"
#include "sn_entry.h"
#include "entities/sn_tree.h"
#include "sessions/sn_session.h"

namespace {

// What an entity of these kinds carries as its data. The record owns all four pointers, and
// free_record lets them go together. run_time stays null until an update provides it, and image is
// filled only when a record is read from an archive.
struct Record {
  KtSnShaderDesc *desc;
  void *run_time;
  void *image;
  void *unknown;
};

// The first four fields are fixed; cls and list are filled at registration. cls outlives up:
// stopping a unit clears only up, so that entities still in the tree can find their kind and be
// freed.
struct Kind {
  const char *name;
  KtNat32 type;
  KtNat32 list_id;
  KtNat32 tag;
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  bool up = false;
};

// The order is tied to kPost, kTone and kControl and to kElements, all of which index by position.
Kind g_kinds[3] = {{"post-process", 26, 0x170037u, 0x170028u},
                   {"tone-map", 27, 0x170038u, 0x170029u},
                   {"control-interface", 28, 0x170039u, 0x17002Au}};
const char *const kElements[3] = {"PostprocessEntity", "ToneProcessEntity", "ControlInterfaceEntity"};
constexpr int kPost = 0, kTone = 1, kControl = 2;
constexpr KtNat32 kGroup = 128;

// A null entity is looked up as type 0, which no row has, so it yields null like a foreign type.
Kind *kind_of(const _KtEntity *e) {
  const KtNat32 type = e ? sn_type_of(e) : 0;
  for (Kind &k : g_kinds)
    if (k.cls && k.type == type) return &k;  // also after the unit stopped: entities go with the tree
  return nullptr;
}

Record *make_record(Kind &k, KtSnShaderDesc *d) {
  // Zeroed memory matters here: free_record tells what there is to free by testing the pointers.
  // On a null return the descriptor still belongs to the caller.
  auto *r = static_cast<Record *>(sn_zalloc(k.list, sizeof(Record)));
  if (r) r->desc = d;
  return r;
}

// Frees the contents and then the record itself, which must come last as its fields are read until
// then. A failing part does not stop the others; the statuses are combined. Here flags concern the
// descriptor only.
KtStatus free_record(Kind &k, Record *r, KtNat32 flags) {
  KtStatus s = ks_sn_shader_desc_free(r->desc, flags);
  if (r->run_time) s |= KiShaderDestroy(static_cast<_KtShader *>(r->run_time));
  if (r->image) s |= KiImageDestroy(static_cast<KtImage *>(r->image));
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  KiFreeListDeallocate(k.list, r);
  return s;
}

KtStatus item_destroy(_KtEntity *e, void *data, KtNat32 flags) {
  Kind *k = kind_of(e);
  if (!k || !data) return kSnBad;
  // The arguments go with the descriptor; they must not ask this entity to let them go.
  ks_sn_shader_desc_relink_args(static_cast<Record *>(data)->desc, e, nullptr);
  return free_record(*k, static_cast<Record *>(data), flags);
}

// Only the descriptor is copied. The new record starts without run-time shader, image or unknown
// data, so the copy gets its own run-time shader from its own update.
KtStatus item_copy(_KtEntity *source, void *data, _KtEntity *destination, KtNat32 flags, void **out) {
  Kind *k = kind_of(source);
  if (!k || !data || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(static_cast<Record *>(data)->desc, flags, &copy);
  if (KI_FAILED(s)) return s;
  Record *r = make_record(*k, copy);
  if (!r) {
    // No record took the descriptor over, so it has to be freed here.
    ks_sn_shader_desc_free(copy, 0x40000001u);
    return kSnNoMemory;
  }
  // Only control interfaces have the copied arguments tied to the new entity.
  if (k == &g_kinds[kControl]) ks_sn_shader_desc_relink_args(copy, nullptr, destination);
  *out = r;
  return 0;
}

// The entities attached to the shader's arguments are the entity's children: the
// tree of controllers is searched and brought up to date through them.
KtInt32 item_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  // Without data the answer is -1, which keeps it apart from an expansion that ran.
  return data ? ks_sn_shader_desc_expand(static_cast<Record *>(data)->desc, mask, flags, list) : -1;
}

// A child attached goes to the argument that takes it; one going away frees its
// argument.
KtInt32 item_exchange(_KtEntity *owner, void *data, _KtEntity *entity, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<Record *>(data);
  // 1 is the answer for "not taken", also used when there is nothing to file the entity in.
  if (!r || !r->desc || !entity) return 1;
  return ks_sn_shader_entity_exchange_answer(owner, r->desc, entity, position, mode);
}

constexpr KtNat32 kCapLinksPrimitives = 309;  // the session's "primitive attributes"
constexpr KtNat32 kExecuteLink = 0x2, kExecuteDetached = 0x20;

// Without a module the switch counts as off, so entities are filed but not executed.
bool execution_on() {
  const KtSnModule *m = ks_sn_module();
  return m && m->execution_switch;
}

// A control interface files a child in the argument that takes it; one that takes
// none may go to a control interface of the same class below. The "primitive
// attributes" interface links what it takes to the session's listed primitives and
// takes entities only as references.
KtInt32 control_exchange(_KtEntity *owner, void *data, _KtEntity *e, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<Record *>(data);
  if (!r || !r->desc || !e) return 1;
  KtBoolean links = 0;
  // A failed enquiry is treated as lacking the capability, so such an interface behaves like an
  // ordinary one.
  if (KI_FAILED(ks_sn_shader_desc_has_capability(r->desc, kCapLinksPrimitives, &links)) || !links) {
    KtInt32 out = 1;
    const KtStatus s = ks_sn_shader_entity_exchange(owner, r->desc, e, position, mode, &out);
    // Any answer but 1 is final. 1 means no argument took the entity, and only an addition then
    // goes on to the search below.
    if (KI_FAILED(s) || out != 1) return out;
    if (!(mode & KI_CONTAINER_ADD)) return 1;
    return ks_sn_entity_find_and_replace(owner, e, mode) ? 1 : 2;
  }
  // A test leaves everything as it is. Removal is looked at first, so a mode with both bits set is
  // answered as a removal. An addition gets 0 only if some argument would take the entity and the
  // entity is a reference.
  if (mode & KI_CONTAINER_TEST) {
    if (mode & KI_CONTAINER_REMOVE) return 0;
    if (!(mode & KI_CONTAINER_ADD)) return 1;
    if (!ks_sn_shader_desc_get_arg_index(r->desc, e)) return 1;
    return sn_type_of(e) == KI_ENTITY_TYPE_REFERENCE ? 0 : 8;
  }
  if (mode & KI_CONTAINER_REMOVE) {
    // Index 0 takes the entity out of the argument that holds it, as opposed to the real index
    // used when adding.
    if (KI_FAILED(ks_sn_shader_desc_set_entity_arg(owner, r->desc, 0, e))) return 1;
    if (execution_on()) ks_sn_entity_execute(owner, e, kExecuteDetached);
    return 0;
  }
  if (!(mode & KI_CONTAINER_ADD)) return 1;
  const KtNat32 index = ks_sn_shader_desc_get_arg_index(r->desc, e);
  // Index 0 means no argument takes the entity. Any nonzero status counts as refusal here, not
  // just a failing one, so nothing is linked unless the filing went through cleanly.
  if (!index || ks_sn_shader_desc_set_entity_arg(owner, r->desc, index, e) != 0) return 1;
  // The link comes after the filing and its status is not looked at, so a child that could not be
  // linked still stays filed.
  if (execution_on()) ks_sn_entity_execute(owner, e, kExecuteLink);
  return 0;
}

KtStatus control_merge(_KtEntity *e, void *data, _KtEntity *other, void *other_data, _KtMask mask, KtNat32 flags) {
  auto *r = static_cast<Record *>(data), *o = static_cast<Record *>(other_data);
  if (!r || !o) return kSnBad;
  return ks_sn_shader_entity_merge(e, r->desc, other, o->desc, mask, flags);
}

KtStatus item_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<Record *>(data);
  return r ? ks_sn_shader_desc_debug(r->desc, flags) : kSnBad;
}

KtStatus item_update(_KtEntity *e, void *data, KtInt32, KtInt32 *status) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  if (!k || !r) return kSnBad;
  // The update works on a local pointer, which is stored back whatever the status, so the record
  // follows what the update left there.
  void *slot = r->run_time;
  KtInt32 result = 0;
  KtStatus s = ks_sn_shader_desc_update(r->desc, &slot, &result);
  r->run_time = slot;
  if (status) *status = result;
  // The reset is for control interfaces only, and only after an update with status 0 that left a
  // run-time shader.
  if (s == 0 && k == &g_kinds[kControl] && r->run_time) s = KiShaderReset(static_cast<_KtShader *>(r->run_time));
  return s;
}

// The class's own number of a variable (its prefix and modifiers taken off), with the
// generic aliases mapped.
KtNat32 local_id(const Kind &k, KtNat32 id) {
  // Bits 16 to 19 are dropped, then the part above them is compared with the type. For type 26
  // (0x1A), 0x01A28003 becomes 0x01A08003 and yields 0x8003. The generic 0x8045 has no such prefix
  // and reaches the same number through the switch. 0 means unknown.
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == k.type) return base & 0xFFFFu;
  switch (base) {
    case 0x41: return 0x0002;
    case 0x47: return 0x0004;
    case 0x4F: return 0x0006;
    case 0x8045: return 0x8003;
    case 0x8046: return 0x8005;
    default: return 0;
  }
}

// Returns kSnBad so that a setter can report and leave in one statement.
KtStatus bad_type(KtNat32 given, KtNat32 expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", given,
                               expected, id);
  return kSnBad;
}

KtStatus item_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  if (!k || !r) return kSnBad;
  const KtNat32 local = local_id(*k, id);
  // Variable 0x0006 exists for control interfaces only; the other two kinds answer 2, as for an
  // unknown number.
  const bool known = local == 0x0002 || local == 0x0004 || local == 0x8003 || local == 0x8005 ||
                     (local == 0x0006 && k == &g_kinds[kControl]);
  if (!known) return 2;
  // A query asks only whether the variable is supported, so it is answered before value is looked
  // at, which may then be null.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case 0x0002:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      // The record goes on owning this shader and frees it with the entity. The pointer is null if
      // no update has provided one.
      value->value.ptr = r->run_time;
      return 0;
    case 0x0004: {
      // The class is derived from the descriptor's shader index, not stored, so it follows a
      // change made through 0x8003.
      const KtNat32 index = ks_sn_shader_desc_get_index(r->desc);
      *value = ki::data_bits(ks_sn_shader_index_get_class(index));
      return 0;
    }
    case 0x0006: *value = ki::data_bits(kGroup); return 0;
    case 0x8003: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    // After the test above only 0x8005 can arrive here.
    default: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
  }
}

KtStatus item_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  if (!k || !r) return kSnBad;
  const KtNat32 local = local_id(*k, id);
  // Just the shader index and the state can be set; the other variables that item_get_var answers
  // are read-only and give 2.
  if (local != 0x8003 && local != 0x8005) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (local == 0x8003) {
    if (value->type != KI_TYPE_NAT32) return bad_type(value->type, KI_TYPE_NAT32, id);
    // The index is cut to its low 16 bits, so 0x10012 selects 0x0012.
    return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
  }
  if (value->type != KI_TYPE_BITFIELD) return bad_type(value->type, KI_TYPE_BITFIELD, id);
  return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
}

KtStatus item_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<Record *>(data);
  // Enabling is the entity's own state: the class agrees to every request, so that a
  // controller reads as enabled until it is disabled and can be switched either way.
  if ((id & 0xFFFFu) == KI_ENTITY_ACTION_ENABLE) return 0;
  return ks_sn_shader_entity_action(e, r ? r->desc : nullptr, id, args);
}

// Fills both the save and the restore slot. The record's content travels through the archive
// elements further down instead.
KtStatus nothing_saved(_KtEntity *, void *, void *) { return 0; }

// Builds descriptor, record and entity in that order, each holding the one before, and returns
// null if any step fails. On success the shader is held through the descriptor; on failure it
// remains the caller's. Nothing is made unless the unit has been initialised.
_KtEntity *create(int which, const char *name, void *shader) {
  Kind &k = g_kinds[which];
  if (!k.up) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  Record *r = make_record(k, d);
  if (!r) {
    d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_free(d, 0x40000001u);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, k.cls, r);
  if (!e) {
    // Cleared for the same reason as above: free_record would otherwise pass the caller's shader
    // on with the descriptor.
    d->shader = nullptr;
    free_record(k, r, 0x40000001u);
    return nullptr;
  }
  return e;
}

KtStatus initialise(int which) {
  Kind &k = g_kinds[which];
  // A second start without a terminate in between is refused.
  if (k.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(item_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(item_copy)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(item_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(item_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(item_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(item_action)},
      {KI_ENTITY_CB_EXPAND, ki::as_func(item_expand)},   {KI_ENTITY_CB_EXCHANGE, ki::as_func(item_exchange)},
      {KI_ENTITY_CB_SAVE, ki::as_func(nothing_saved)},   {KI_ENTITY_CB_RESTORE, ki::as_func(nothing_saved)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(item_debug)},
  };
  k.cls = ks_sn_class_register(k.name, k.type, static_cast<KtInt32>(k.tag), slots, k.list_id, sizeof(Record),
                               &k.list);
  if (!k.cls) return kSnNoMemory;
  // This must follow registration, as it needs the class. It replaces the exchange callback from
  // the shared table and adds the merge callback, which the other two kinds do not have.
  if (which == kControl) {
    ks_sn_entity_class_set_callback(k.cls, KI_ENTITY_CB_EXCHANGE, ki::as_func(control_exchange));
    ks_sn_entity_class_set_callback(k.cls, KI_ENTITY_CB_MERGE, ki::as_func(control_merge));
  }
  k.up = true;
  return 0;
}

// Passes on the status of the purge of this kind's own list; a stopped unit is refused.
KtStatus purge(int which) { return g_kinds[which].up ? KiFreeListPurge(g_kinds[which].list) : kSnBad; }

// The class (and with it its list) stays with the tree; only the unit stops.
KtStatus terminate(int which) {
  Kind &k = g_kinds[which];
  if (!k.up) return kSnBad;
  k.up = false;
  return 0;
}

/* ---- archive elements: the image and the descriptor ---------------------------------------------------- */

constexpr KtNat32 kTagImage = 0x12u, kTagDesc = 0x170065u;

// Tests cls rather than up, as kind_of does, so an archive element can still be matched and freed
// after its unit has stopped.
Kind *kind_of_tag(KtNat32 tag) {
  for (Kind &k : g_kinds)
    if (k.cls && k.tag == tag) return &k;
  return nullptr;
}

// A record does not say which kind it is, so each kind gets its own instantiation and with it its
// own tag. The image is written before the descriptor.
template <int Which> KtStatus ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  KtStatus st = KsKSAWriteStartElement(w, g_kinds[Which].tag, a);
  if (KI_FAILED(st)) return st;
  if (r->image) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->image);
  // Without an interpreter for the descriptor, the element stays without one and bit 2 tells the
  // caller.
  if (!KsKSAInterpreterGet(kTagDesc)) return st | 2;
  return st | KsKSAInterpreterWrite(kTagDesc, w, 0, 0, r->desc);
}

// The first descriptor with an object becomes the record's; a later one is warned
// about (0x20000000) and left; an image is taken over.
KtStatus ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (status & 2u) return status;
  Kind *k = kind_of_tag(KsKSAReadStackGetId(e) & KI_KSA_ID_MASK);
  // The sub-elements form a ring entered at its last node: the walk starts at ring->next and stops
  // after handling ring itself, so a ring of one node is visited once.
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (!k || !ring) return kSnBad;
  KtSnShaderDesc *desc = nullptr;
  void *image = nullptr;
  KtStatus extra = 0;
  for (KtGenericReference n = ring->next; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    const KtNat32 tag = c && c->id != KI_KSA_END ? c->id & KI_KSA_ID_MASK : 0;
    if (tag == kTagImage && !image && c->data) {
      image = c->data;
      // Emptying the element moves ownership: the image is now held here and must be destroyed on
      // every path that makes no record.
      c->data = nullptr, c->id = KI_KSA_END;
    } else if (tag == kTagDesc) {
      if (!c->data) {
        extra |= 2;
      } else if (desc) {
        extra |= 0x20000000u;
      } else {
        desc = static_cast<KtSnShaderDesc *>(c->data);
        c->data = nullptr, c->id = KI_KSA_END;
      }
    }
    if (n == ring) break;
  }
  Record *r = desc ? make_record(*k, desc) : nullptr;
  // Either no descriptor arrived or there was no memory. Both objects taken from the elements are
  // released, and the status tells the cases apart.
  if (!r) {
    if (desc) ks_sn_shader_desc_free(desc, 0x40000001u);
    if (image) KiImageDestroy(static_cast<KtImage *>(image));
    return desc ? kSnNoMemory : kSnBad;
  }
  r->image = image;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  // Any nonzero status means the record was not handed on, so it is freed here, together with the
  // descriptor and image it owns by now.
  if (st) free_record(*k, r, 0x40000001u);
  return st | extra;
}

void ksa_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  if (Kind *k = kind_of_tag(record->id & KI_KSA_ID_MASK)) free_record(*k, static_cast<Record *>(record->data), 0x40000001u);
  // Clearing the pointer makes a second call for the same object return at once.
  record->data = nullptr;
}

KtStatus ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  // Unknown elements are kept on the record, so they live as long as it does and free_record
  // disposes of them. An object without a record is answered with 0.
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

}  // namespace

_KtEntity *ks_sn_postprocess_create(const char *name, void *shader) { return create(kPost, name, shader); }
_KtEntity *ks_sn_tone_map_create(const char *name, void *shader) { return create(kTone, name, shader); }
_KtEntity *ks_sn_control_interface_create(const char *name, void *shader) {
  _KtEntity *e = create(kControl, name, shader);
  // The shader learns which entity it belongs to, if it has an argument for that. This can be done
  // only after creation, when the entity exists. ks_sn_shader_replace carries the same argument
  // over when the prototype changes.
  if (e) {
    KtBoolean has = 0;
    auto *s = static_cast<_KtShader *>(shader);
    if (KsShaderHasArg(s, "kientity", &has) == 0 && has) {
      _data v = ki::data_ptr(e);
      KiShaderSetArg(s, "kientity", &v);
    }
  }
  return e;
}

KtStatus ks_sn_control_interface_add(_KtEntity *controller, _KtEntity *child, KtNat32 index) {
  if (!controller || !child || !index || sn_type_of(controller) != g_kinds[kControl].type) return kSnBad;
  // The exchange call has no parameter for the index, so the marker holds child and index
  // together. It is a named local in order to stay alive until the exchange has returned.
  SnArgMarker marker(child, index);
  return ks_sn_entity_exchange(child, controller, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH);
}

// The link bit decides first: 0x4 merges b into a, while 0x6 only links and the merge bit is
// ignored. Linking does not use a: the target of b is read and passed to the current session as a
// link action, so it fails without a session.
KtStatus ks_sn_entity_execute(_KtEntity *a, _KtEntity *b, KtNat32 flags) {
  constexpr KtNat32 kLinkEntity = 0x8, kExecuteMerge = 0x4;
  if (!(flags & kExecuteLink)) {
    if (flags & kExecuteMerge) ks_sn_entity_merge(a, b, KI_MASK_ALL_ENTITIES, 0);
    return 0;
  }
  _data target = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(b, KI_ENTITY_VAR_TARGET, &target);
  if (KI_FAILED(s)) return s;
  _KtEntity *session = ks_sn_session_current();
  if (!session) return kSnBad;
  // The array lives on the stack, so the arguments hold only for the duration of the action call.
  KtEntityWord args[] = {ks_sn_entity_get_type(b, nullptr), reinterpret_cast<KtEntityWord>(target.value.ptr),
                         kLinkEntity};
  return ks_sn_entity_action(session, kSnSessActLink, args);
}

KI_API KtStatus KsEntityExecute(_KtEntity *a, _KtEntity *b, KtNat32 flags) {
  // The public entry differs from the internal one by this frame alone, which must stay in scope
  // during the call. If it cannot be set up, the call is refused before either entity is touched.
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return ks_sn_entity_execute(a, b, flags);
}


// The three units share one implementation but start and stop separately, each through its own row
// of g_kinds.
KtStatus ks_sn_post_initialise(void) { return initialise(kPost); }
KtStatus ks_sn_post_purge(void) { return purge(kPost); }
KtStatus ks_sn_post_terminate(void) { return terminate(kPost); }
KtStatus ks_sn_tone_initialise(void) { return initialise(kTone); }
KtStatus ks_sn_tone_purge(void) { return purge(kTone); }
KtStatus ks_sn_tone_terminate(void) { return terminate(kTone); }
KtStatus ks_sn_control_if_initialise(void) { return initialise(kControl); }
KtStatus ks_sn_control_if_purge(void) { return purge(kControl); }
KtStatus ks_sn_control_if_terminate(void) { return terminate(kControl); }

KtStatus ks_sn_ctlif_declare_ksa_interpreters(void) {
  // Same order as g_kinds and kElements, since the loop uses one index for all three.
  constexpr KtKSAWriteFunc writers[3] = {ksa_write<kPost>, ksa_write<kTone>, ksa_write<kControl>};
  KtStatus st = 0;
  for (int i = 0; i < 3; ++i) {
    const Kind &k = g_kinds[i];
    // A tag already declared is passed over, so this function can be called again. Declaring needs
    // only the fixed tag, but reading also needs the class registered, as kind_of_tag ignores rows
    // without one.
    if (KsKSAInterpreterGet(k.tag)) continue;
    if (!KsKSAInterpreterDeclare(k.tag, kElements[i], 0x07050300u, nullptr, ksa_read, writers[i], ksa_destroy,
                                 nullptr, ksa_unknown, nullptr))
      return kSnNoMemory;
    // The image and the descriptor are the two children that ksa_read picks out of the ring.
    st |= KsKSAInterpreterAssignChild(k.tag, kTagImage);
    st |= KsKSAInterpreterAssignChild(k.tag, kTagDesc);
  }
  return st;
}
