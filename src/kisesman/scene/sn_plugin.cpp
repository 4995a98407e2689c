// The plug-in entity: a plug-in of the plug-in module held in the entity tree so that
// archives carry it with the entities that need it. The record holds one use of the
// plug-in; its action installs the plug-in into the plug-ins manager, reached through
// that module's call-back (no manager, no install).

#include "ki_journal.h"
#include "kiksaio.h"
#include "scene/sn_plugin.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "sn_persist.h"

namespace {

using Record = KtSnPlugIn;

constexpr KtNat32 kType = 24;
constexpr KtNat32 kListId = 0x170035u;
constexpr KtNat32 kTag = 0x170025u, kTagPlugIn = 0x940001u;
constexpr KtNat32 kElementVersion = 0;
constexpr KtBitfield kClassFlags = 0x80000020u;  // clear: no geometry of its own
constexpr KtStatus kNoSuch = 2;
constexpr KtNat32 kNoWrite = 0x20000u, kJournal = 0x40000u;
constexpr KtNat32 kCbInstallPlugIn = 0xA40008u;
using InstallPlugIn = KtStatus (*)(KtPlugIn, void **);

enum : KtNat32 {
  kVarPlugIn = 0x1800001u, kVarName = 0x1800002u, kVarVersion = 0x1800003u, kVarVersionText = 0x1800004u,
  kVarSupplier = 0x1800005u, kVarFlags = 0x1808006u, kVarUseFlags = 0x1808007u
};
constexpr KtNat32 kActionInstall = 0x1800001u;
constexpr KtBitfield kEnableFlag = 0x1u;  // in "KSD:flags": the plug-in is to be enabled
constexpr KtNat32 kMoveIn = EXCHANGE_ATTACH | EXCHANGE_DETACH;
constexpr KtNat32 kQuietDestroy = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;

constexpr const char *kKeyName = "KSD:name", *kKeyVersion = "KSD:version", *kKeySupplier = "KSD:supplier",
                     *kKeyFlags = "KSD:flags";

struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
};
Unit g_unit;

Record *make_record(KtPlugIn plugin, KtBoolean take_over) {
  auto *r = static_cast<Record *>(sn_zalloc(g_unit.list, sizeof(Record)));
  if (!r) return nullptr;
  if (plugin && !take_over) KsPlugInIncrementUseCount(plugin);
  r->plugin = plugin;
  return r;
}

KtStatus free_record(Record *r) {
  KtStatus s = r->unknown ? ks_sn_entity_destroy_unknown_data(nullptr, r->unknown) : 0;
  if (r->plugin) s |= KiPlugInDestroy(r->plugin);
  return s | KiFreeListDeallocate(g_unit.list, r);
}

/* ---- class slots ------------------------------------------------------------------------------- */

KtStatus plugin_destroy(_KtEntity *, void *data, KtNat32) {
  return data ? free_record(static_cast<Record *>(data)) : kSnBad;
}

// A plug-in argument: a refusal (bit 0x2) is passed on, any other answer is success.
KtStatus read_arg(const Record *r, const char *key, _data *value) {
  *value = ki::data_none();
  const KtStatus s = KiPlugInGetArg(r->plugin, key, nullptr, value);
  return KI_FAILED(s) ? s : 0;
}

KtStatus read_version_text(const Record *r, _data *value) {
  _data version = ki::data_none();
  const KtStatus s = KiPlugInGetArg(r->plugin, kKeyVersion, nullptr, &version);
  if (KI_FAILED(s)) return s;
  const char *text = nullptr;
  const KtStatus t = KiVersionToString(version.value.nat32, &text);
  if (KI_FAILED(t)) return t;
  *value = ki::data_string(text);
  return 0;
}

KtStatus plugin_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  const KtNat32 base = id & kSnVarIdBase;
  switch (base) {
    case kVarPlugIn: case kVarName: case kVarVersion: case kVarVersionText: case kVarSupplier: case kVarFlags:
    case kVarUseFlags: break;
    default: return kNoSuch;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (base) {
    case kVarPlugIn: *value = ki::data_ptr(r->plugin); return 0;
    case kVarName: return read_arg(r, kKeyName, value);
    case kVarVersion: return read_arg(r, kKeyVersion, value);
    case kVarVersionText: return read_version_text(r, value);
    case kVarSupplier: return read_arg(r, kKeySupplier, value);
    case kVarFlags: *value = ki::data_bits(r->flags); return 0;
    default: *value = ki::data_bool(r->use_flags); return 0;
  }
}

KtStatus plugin_set_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  const KtNat32 base = id & kSnVarIdBase;
  if (base != kVarFlags && base != kVarUseFlags) return kNoSuch;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  const KtType want = base == kVarFlags ? KI_TYPE_BITFIELD : KI_TYPE_BOOLEAN;
  if (value->type != want) return ks_sn_bad_var_type(value->type, want, id);
  if (base == kVarFlags) r->flags = value->value.bits;
  else r->use_flags = value->value.boolean;
  return 0;
}

// Install: a query answers without installing and callers without write access are
// refused, as for the other classes' actions.
KtStatus plugin_action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *args) {
  if ((id & kSnVarIdBase) != kActionInstall) return kNoSuch;
  if (id & kJournal) KiJournalEnd();
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (id & kNoWrite) return kNoSuch;
  auto *r = static_cast<Record *>(data);
  auto *slot = args ? reinterpret_cast<void **>(args[0]) : nullptr;
  if (!r || !r->plugin || !slot) return kSnBad;
  auto install = ki::callback<InstallPlugIn>(kCbInstallPlugIn);
  return install ? install(r->plugin, slot) : kSnBad;  // no plug-ins manager
}

KtStatus plugin_debug(void *data, KtNat32) {
  auto *r = static_cast<Record *>(data);
  ks_sn_session_output_message(nullptr, "PlugIn: %p\n", r ? static_cast<void *>(r->plugin) : nullptr);
  return 0;
}

/* ---- the archive element "PlugInEntity" ------------------------------------------------------------ */

// The plug-in as a child element, carrying the record's flags in place of its own
// when the switch says so; its own are put back afterwards. A record without plug-in
// writes the element alone, as it was read.
KtStatus plugin_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  _data own = ki::data_none();
  const bool swap = r->use_flags && r->plugin && !KI_FAILED(KiPlugInGetArg(r->plugin, kKeyFlags, nullptr, &own));
  if (swap) {
    _data flags = ki::data_bits(r->flags);
    KiPlugInSetArg(r->plugin, kKeyFlags, nullptr, &flags);
  }
  KtStatus st = KsKSAWriteStartElement(w, kTag, a);
  if (r->plugin) st |= KsKSAInterpreterWrite(kTagPlugIn, w, 0, 0, r->plugin);
  st |= KsKSAWriteEndElement(w, kTag);
  if (swap) {
    own = ki::data_bits(own.value.bits);
    KiPlugInSetArg(r->plugin, kKeyFlags, nullptr, &own);
  }
  return st;
}

// The last "PlugIn" child of index 0; earlier ones are released.
KtPlugIn take_plugin_child(KcTagStackElement *e) {
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (!ring) return nullptr;
  KtPlugIn plugin = nullptr;
  for (KtGenericReference n = ring->next; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->id != KI_KSA_END && c->group == 0 && (c->id & KI_KSA_ID_MASK) == kTagPlugIn) {
      if (plugin) KiPlugInDestroy(plugin);
      plugin = static_cast<KtPlugIn>(c->data);
      c->data = nullptr, c->id = KI_KSA_END;
    }
    if (n == ring) break;
  }
  return plugin;
}

KtStatus plugin_ksa_read(KcTagStackElement *e, KtNat32 status) {
  KtPlugIn plugin = take_plugin_child(e);
  if (status & 0x2u) {
    if (plugin) KiPlugInDestroy(plugin);
    return status;
  }
  Record *r = make_record(plugin, 1);
  if (!r) {
    if (plugin) KiPlugInDestroy(plugin);
    return kSnNoMemory;
  }
  const KtStatus st = KsKSAReadStackReturn(e, r);
  if (st) free_record(r);
  return st;
}

void plugin_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_record(static_cast<Record *>(record->data));
  if (record) record->data = nullptr;
}

KtStatus plugin_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

}  // namespace

KtStatus ks_sn_plug_declare_ksa_interpreter(void) {
  if (KsKSAInterpreterGet(kTag)) return 0;
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTag, "PlugInEntity", kElementVersion, nullptr, plugin_ksa_read,
                                            plugin_ksa_write, plugin_ksa_destroy, nullptr, plugin_ksa_unknown, nullptr);
  if (!t) return kSnNoMemory;
  return KsKSAInterpreterAssignChild(kTag, kTagPlugIn);
}

_KtEntity *ks_sn_plugin_create(const char *name, KtPlugIn plugin, KtBoolean take_over) {
  if (!g_unit.cls) return nullptr;
  Record *r = make_record(plugin, take_over);
  if (!r) return nullptr;
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, r);
  if (!e) free_record(r);
  return e;
}

KtStatus ks_sn_plug_initialise(void) {
  if (g_unit.list) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(plugin_destroy)}, {KI_ENTITY_CB_SET_VAR, ki::as_func(plugin_set_var)},
      {KI_ENTITY_CB_GET_VAR, ki::as_func(plugin_get_var)}, {KI_ENTITY_CB_ACTION, ki::as_func(plugin_action)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(plugin_debug)},
  };
  g_unit.cls = ks_sn_class_register("plug-in", kType, static_cast<KtInt32>(kTag), slots, kListId, sizeof(Record),
                                    &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  const _data flags = ki::data_bits(kClassFlags);
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  return 0;
}

KtStatus ks_sn_plug_purge(void) {
  if (!g_unit.list) return kSnBad;
  KiFreeListPurge(g_unit.list);
  return 0;
}

// The class and its list go with the session manager's classes.
KtStatus ks_sn_plug_terminate(void) {
  if (!g_unit.list) return kSnBad;
  g_unit = Unit{};
  return 0;
}

// The plug-in goes into the container as a hidden entity of its own, named after it,
// whose archives carry its flags with bit 0 saying whether it is to be enabled. An
// entity that cannot be set up or placed is destroyed again.
KtStatus ks_sn_entity_embed_plugin(_KtEntity *container, KtPlugIn plugin, KtBoolean enable) {
  if (!container || !plugin) return kSnBad;
  _data name = ki::data_none();
  const char *text = KI_FAILED(KiPlugInGetArg(plugin, kKeyName, nullptr, &name)) ? nullptr : name.value.string;
  _KtEntity *e = ks_sn_plugin_create(text, plugin, 0);
  if (!e) return kSnNoMemory;
  _data own = ki::data_none();
  KtStatus st = KiPlugInGetArg(plugin, kKeyFlags, nullptr, &own);
  if (!KI_FAILED(st)) {
    _data hidden = ki::data_bits(KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN);
    _data flags = ki::data_bits(enable ? own.value.bits | kEnableFlag : own.value.bits & ~kEnableFlag);
    _data use = ki::data_bool(1);
    st |= ks_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &hidden);
    st |= ks_sn_entity_set_variable(e, kVarFlags, &flags);
    st |= ks_sn_entity_set_variable(e, kVarUseFlags, &use);
  }
  if (!KI_FAILED(st)) st |= ks_sn_entity_exchange(e, container, nullptr, kMoveIn);
  if (KI_FAILED(st)) ks_sn_entity_destroy(e, kQuietDestroy);
  return st;
}

KtStatus sn_plugin_embed_action(_KtEntity *container, const KtEntityWord *args) {
  if (!args) return kSnBad;
  return ks_sn_entity_embed_plugin(container, reinterpret_cast<KtPlugIn>(args[0]), static_cast<KtBoolean>(args[1]));
}

KI_API _KtEntity *KiEntityCreatePlugIn(const char *name, KtPlugIn plugin, KtBoolean take_over) {
  return plugin ? ks_sn_plugin_create(name, plugin, take_over) : nullptr;
}
