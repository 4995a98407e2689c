// The decal entity: one material laid over another. It owns up to four entities in
// fixed slots (the base underneath, the decal material on top, a selector saying
// where the decal shows and the texture space placing it) and builds from them one
// shading-core material whose reflectance is the "decal" shader. Unless flag 0x1 is
// set, a second "decal" shader wraps the first and confines it to one square of the
// texture space. Bases and decal materials may be decals themselves.

#include "ki_image.h"
#include "ki_material.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "kiobject.h"
#include "shading/sn_decal.h"
#include "shading/sn_shent.h"
#include "entities/sn_tree.h"
#include "sn_entities.h"
#include "sn_entry.h"
#include "sn_persist.h"

namespace {

// These class ids and tags serve both registration in ks_sn_decal_initialise and the archive
// element; kTag is the class tag as well as the id of "DecalEntity".
constexpr KtNat32 kType = KI_ENTITY_TYPE_DECAL;
constexpr KtNat32 kListId = 0x17002Cu, kTag = 0x170022u, kTagImage = 0x12u, kTagEntity = 0x17000Au;
constexpr KtNat32 kElementVersion = 0x07050000u;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtStatus kNoSuch = 2;  // not known here, or nothing to do
// set_four reaches the four shader types as kColour + k: 0x50001 is colour, 0x50002 reflectance,
// 0x50003 transparency and 0x50004 displacement. The names in kBaseArgs and kDecalArgs must keep
// that order.
constexpr KtNat32 kReflectance = 0x50002u, kTransparency = 0x50003u, kColour = 0x50001u;
constexpr KtNat32 kMoveIn = 0x40030000u, kMove = EXCHANGE_ATTACH | EXCHANGE_DETACH;
constexpr KtNat32 kMaterialType = 3, kTransparencyEntityType = 194, kTextureSpaceType = 13;
constexpr KtBitfield kClassFlags = 0x40000002u;  // set: children are not updated by the framework
// The low fifteen bits of the accumulator are what one update collects. decal_update folds them
// into kSpaceChanged and kOtherChanged before it passes them on.
constexpr KtNat32 kChangeBits = 0x7FFFu, kSpaceChanged = 0x10u, kOtherChanged = 0x2u;
constexpr KtNat32 kModifiedMask = 1024;
constexpr KtNat32 kVarTextureSpaceIndex = 0xD08001u;
// Texture spaces whose square is the whole unit square: the "st layout" shaders.
constexpr KtNat32 kWholeSquareIndices[] = {71, 980, 1012, 1209};

// The order is part of the stored forms: save, restore and the archive element walk the slots from
// 0 to 3 without writing a slot number. kSlotVar and the parts array of ks_sn_decal_create are
// indexed by it too.
enum Slot : int { kBase, kDecalMaterial, kSelector, kSpace, kSlotCount };
constexpr KtNat32 kSlotVar[kSlotCount] = {0xF08003u, 0xF08004u, 0xF08005u, 0xF08006u};
constexpr KtNat32 kVarShader = 0xF00002u, kVarMaterial = 0xF00001u, kVarIcon = 0x8040u, kVarFlags = 0xF0C007u;
constexpr KtNat32 kActionIcon = 0x8001u, kNoWrite = 0x20000u;

constexpr const char *kBaseArgs[4] = {"base colour", "base reflectance", "base transparency", "base displacement"};
constexpr const char *kDecalArgs[4] = {"decal colour", "decal reflectance", "decal transparency",
                                       "decal displacement"};

using Record = KtSnDecal;

// State shared by the decals of the session. Records come from `list`, built materials start as
// copies of `default_material`, and the two squares are lent to the wrappers as their "selector".
struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  _KtShader *square[2] = {};      // square-transparency shaders 0 and 1
  KtMaterial *default_material = nullptr;
  // One accumulator for all decals, not one per record, so updating a nested decal can write to it
  // in the middle of an outer update; base_decal_of puts the outer value back for that reason.
  KtNat32 changes = 0;            // the change accumulator
  // Set when a needed shader type could not be created. Initialisation still answers 0 then, and
  // ks_sn_decal_create returns null.
  bool unavailable = false;
  bool up = false;
};
Unit g_unit;

_KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }

// Callers rely on a fresh record having empty slots, no built material, no icon and no flags;
// free_record can therefore take it at any stage of being filled.
Record *make_record() {
  auto *r = static_cast<Record *>(sn_zalloc(g_unit.list, sizeof(Record)));
  if (r) r->icon_kind = kSnIconMade;
  return r;
}

_data shader_value(_KtShader *s) {
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = s;
  return v;
}

// A null `on` is accepted and answers 0, so decal_update can pass its wrapper without asking
// whether there is one. A null `value` still goes through as a shader argument, which leaves the
// argument without a shader.
KtStatus set_shader_arg(_KtShader *on, const char *name, _KtShader *value) {
  if (!on) return 0;
  _data v = shader_value(value);
  return KiShaderSetArg(on, name, &v);
}

// Before each rebuild and at the end: the inner shader the previous wrapper held goes
// (with flag 0x20000 there was no wrapper, and only the flag is cleared).
void clean_built(Record *r) {
  // Without a wrapper the update has already given up its own hold on the inner shader, so nothing
  // is left to release here.
  if (r->flags & kSnDecalNoWrapperBuilt) {
    r->flags &= ~kSnDecalNoWrapperBuilt;
    return;
  }
  _KtShader *wrapper = r->built ? KiMaterialGetShader(r->built, kReflectance) : nullptr;
  if (!wrapper) return;
  KtBoolean has = 0;
  // A reflectance shader without this argument is no wrapper. A first update that fails while
  // creating the wrapper leaves such a material: a plain copy of the default one.
  if (KsShaderHasArg(wrapper, "decal reflectance", &has) != 0 || !has) return;
  _data v = ki::data_none();
  if (KI_FAILED(KiShaderGetArg(wrapper, "decal reflectance", &v)) || !v.value.ptr) return;
  // decal_update leaves its hold on the inner shader in place when it hands it to a wrapper; this
  // call gives that hold up. The argument is then emptied so the wrapper does not go on naming the
  // shader.
  KiShaderDestroy(sh(v.value.ptr));
  set_shader_arg(wrapper, "decal reflectance", nullptr);
}

// Works from the record alone, so it serves the entity's destroy callback as well as records that
// never got an entity. The slots are emptied one by one before their entities are destroyed, so an
// exchange callback arriving meanwhile no longer finds them.
KtStatus free_record(Record *r, KtNat32 flags) {
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  r->unknown = nullptr;
  KtStatus s = 0;
  for (_KtEntity *&slot : r->slots) {
    _KtEntity *c = slot;
    slot = nullptr;
    if (!c) continue;
    if (c->parent && c->parent->item && c->parent->item->data == r) c->parent = nullptr;  // no detach from a decal going away
    s |= ks_sn_entity_destroy(c, flags & ~0x80000000u);
  }
  // When a child could not be destroyed the record, its built material and its icon stay
  // allocated, with the slots already empty.
  if (KI_FAILED(s)) return s;
  if (r->built) {
    // The inner shader can be reached only through the wrapper, so it has to go before the
    // material that holds the wrapper.
    clean_built(r);
    KiMaterialDestroy(r->built);
  }
  if (r->icon) KiImageDestroy(static_cast<KtImage *>(r->icon));
  KiFreeListDeallocate(g_unit.list, r);
  return 0;
}

// Asks whether an entity can play a role without reading anything: 0x41 stands for a shader, 0x42
// for a material, 0x43 for a texture space. A null entity plays none.
bool asks_for(_KtEntity *e, KtNat32 id) { return e && ks_sn_entity_get_variable(e, id | KI_ENTITY_VAR_QUERY, nullptr) == 0; }

// Null means an empty slot or a failed read; the status added to *st tells the two apart.
_KtEntity *slot_var(_KtEntity *e, KtNat32 id, KtStatus *st) {
  _data v = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(e, id, &v);
  *st |= s;
  return s ? nullptr : static_cast<_KtEntity *>(v.value.ptr);
}

bool is_decal(_KtEntity *e) { return e && sn_type_of(e) == kType; }

/* ---- exchange ---------------------------------------------------------------------------------------- */

int slot_holding(const Record *r, const _KtEntity *e) {
  // kSlotCount means "not held". A null entity would match an empty slot, so callers pass a real
  // one.
  for (int s = 0; s < kSlotCount; ++s)
    if (r->slots[s] == e) return s;
  return kSlotCount;
}

// The old entity is destroyed while it still holds its slot: its detach frees it.
void replace(Record *r, int slot, _KtEntity *e) {
  // Attaching the entity that already sits in the slot must not destroy it, hence the comparison
  // with `e`.
  if (_KtEntity *old = r->slots[slot]; old && old != e) ks_sn_entity_destroy(old, 1);
  r->slots[slot] = e;
}

// The slot an entity attached goes to, by what it is: a material by the rules of
// base and decal material, a texture space, or a shader as the selector.
KtInt32 attach(Record *r, _KtEntity *e) {
  // The material question comes first because a decal answers to 0x41 as well as 0x42, and would
  // otherwise be taken for a selector. Without the flag, materials A, B and C attached in turn end
  // with C as base, A destroyed and B as decal material.
  if (asks_for(e, 0x42)) {
    if (r->flags & kSnDecalNextIsDecalMaterial) replace(r, kDecalMaterial, e);
    else if (!r->slots[kBase]) r->slots[kBase] = e;
    else if (!r->slots[kDecalMaterial]) r->slots[kDecalMaterial] = e;
    else replace(r, kBase, e);
    return 0;
  }
  // Asked before 0x41 because a texture space also gives out a shader through that variable, which
  // is how decal_update reads it; the other order would make it the selector.
  if (asks_for(e, 0x43)) return replace(r, kSpace, e), 0;
  if (asks_for(e, 0x41)) return replace(r, kSelector, e), 0;
  return 1;
}

// Callback of the entity framework: 0 accepts, 1 refuses. With EXCHANGE_TEST it answers without
// changing a slot. DETACH is looked at before ATTACH, so a call carrying both bits is handled as a
// detach.
KtInt32 decal_exchange(_KtEntity *, void *data, _KtEntity *e, _KtEntity *, KtNat32 mode) {
  auto *r = static_cast<Record *>(data);
  if (!r || !e) return 1;
  if (mode & EXCHANGE_TEST) {
    if (mode & EXCHANGE_DETACH) return slot_holding(r, e) < kSlotCount ? 0 : 1;
    if (mode & EXCHANGE_ATTACH) return asks_for(e, 0x42) || asks_for(e, 0x41) || asks_for(e, 0x43) ? 0 : 1;
    return 1;
  }
  if (mode & EXCHANGE_DETACH) {
    const int slot = slot_holding(r, e);
    if (slot == kSlotCount) return 1;
    // Only the slot is emptied; the entity itself lives on and belongs to whoever asked for the
    // detach.
    r->slots[slot] = nullptr;
    return 0;
  }
  return (mode & EXCHANGE_ATTACH) ? attach(r, e) : 1;
}

// Moves an entity into the decal; a decal material lands in its own slot.
KtStatus move_in(_KtEntity *decal, Record *r, _KtEntity *e, int slot, KtNat32 mode) {
  // The exchange callback gets no slot number, so the flag carries the wish to attach(). It holds
  // for this one exchange and is cleared whatever the outcome, or the next material attached would
  // also land in the decal slot.
  if (slot == kDecalMaterial) r->flags |= kSnDecalNextIsDecalMaterial;
  const KtStatus s = ks_sn_entity_exchange(e, decal, nullptr, mode);
  r->flags &= ~kSnDecalNextIsDecalMaterial;
  return s;
}

/* ---- update ------------------------------------------------------------------------------------------ */

// A decal without base standing for a decal material passes on its decal material
// and whatever selector and texture space are still missing.
KtStatus partial_decal(_KtEntity *decal, _KtEntity **source, _KtEntity **selector, _KtEntity **space) {
  // Selector and space found first win, so the outer decal's own come before those of decals
  // further in. Example: m has a space S1 and as decal material n, which has a selector T, a space
  // S2 and a plain material X. If the caller had neither, it ends with source X, selector T and
  // space S1.
  KtStatus st = 0;
  for (_KtEntity *d = decal; d;) {
    if (!*selector) *selector = slot_var(d, kSlotVar[kSelector], &st);
    if (!*space) *space = slot_var(d, kSlotVar[kSpace], &st);
    *source = slot_var(d, kSlotVar[kDecalMaterial], &st);
    d = nullptr;
    // The walk goes on only into another decal without base. It stops at a plain material, at an
    // empty slot, or at a decal with a base, which counts as a complete material.
    if (is_decal(*source) && !slot_var(*source, kSlotVar[kBase], &st)) d = *source;
  }
  return st;
}

// The shading-core material of an entity used as a material (variable 0x42); null
// when it cannot be read, the read's status in *st.
KtMaterial *read_material(_KtEntity *e, KtStatus *st) {
  // Any status other than 0 gives null, including one that KI_FAILED would let pass.
  _data v = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(e, 0x42, &v);
  *st |= s;
  return s ? nullptr : static_cast<KtMaterial *>(v.value.ptr);
}

// A material brought up to date, its invalidation bits added to the accumulator; null
// when the update or the read did not answer 0.
KtMaterial *material_of(_KtEntity *e, KtStatus *st) {
  KtNat32 bits = 0;
  const KtStatus updated = ks_sn_material_update(e, 0, &bits);
  g_unit.changes |= bits;
  *st |= updated;
  // Read even after an update that did not answer 0, so that *st collects both statuses; the
  // result is dropped afterwards.
  KtMaterial *m = read_material(e, st);
  return updated ? nullptr : m;
}

// A decal underneath is brought up to date for its built material; its own change
// bits are its own, not this decal's.
KtMaterial *base_decal_of(_KtEntity *e, KtStatus *st) {
  // An update that runs decal_update on the nested decal clears and rewrites the shared
  // accumulator, so the outer decal's bits are set aside and put back. The update's status is not
  // used; the read decides.
  const KtNat32 kept = g_unit.changes & kChangeBits;
  ks_sn_entity_update_state(e, 0, nullptr);
  g_unit.changes = (g_unit.changes & ~kChangeBits) | kept;
  return read_material(e, st);
}

// With a null material the four arguments are set to no shader. With a null `on` nothing happens
// and the answer is 0.
KtStatus set_four(_KtShader *on, const char *const (&names)[4], KtMaterial *m) {
  KtStatus st = 0;
  for (KtNat32 k = 0; k < 4; ++k) st |= set_shader_arg(on, names[k], m ? KiMaterialGetShader(m, kColour + k) : nullptr);
  return st;
}

// The shader of an entity brought up to date; *changed when its update did something.
_KtShader *shader_of(_KtEntity *e, bool *changed, KtStatus *st) {
  // `out` starts at 0 so an entity whose update reports nothing counts as unchanged. Of the values
  // decal_update reports, 4 (built without complaint) matches the mask 0x6 and 1 does not.
  KtInt32 out = 0;
  ks_sn_entity_update_state(e, 0, &out);
  *changed = out & 0x6;
  _data v = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(e, 0x41, &v);
  *st |= s;
  return s ? nullptr : sh(v.value.ptr);
}

// Picks the square the wrapper confines the decal to. Index 71 is listed and gives square 1, the
// unit square; an index outside the list, such as 72, gives square 0, where t runs from -1 to 0. A
// space that has no index to read is treated as a whole square.
_KtShader *square_for(_KtEntity *space) {
  _data index = ki::data_none();
  if (ks_sn_entity_get_variable(space, kVarTextureSpaceIndex, &index) != 0) return g_unit.square[1];
  for (KtNat32 whole : kWholeSquareIndices)
    if (index.value.nat32 == whole) return g_unit.square[1];
  return g_unit.square[0];
}

// Builds new shaders on each call but keeps the same KtMaterial, so pointers to r->built stay good
// across updates. *out stays untouched on the early returns, becomes 1 once the new reflectance is
// installed and 4 when every later step answered 0 too.
KtStatus decal_update(_KtEntity *e, void *data, KtInt32, KtInt32 *out) {
  auto *r = static_cast<Record *>(data);
  if (!e || !r) return kSnBad;
  g_unit.changes &= ~kChangeBits;
  // Created before the old build is touched, so running out of memory here leaves the previous
  // material as it was.
  _KtShader *inner = KiShaderCreate(kReflectance, "decal");
  if (!inner) return kSnNoMemory;
  if (r->built) {
    clean_built(r);
  } else if (!(r->built = g_unit.default_material ? KiMaterialCopy(g_unit.default_material) : nullptr)) {
    KiShaderDestroy(inner);
    return kSnNoMemory;
  }
  _KtShader *wrapper = nullptr;
  KtStatus st = 0;
  if (r->flags & kSnDecalNoWrapper) {
    // The material is given the inner shader first; the creator's hold is then dropped at once,
    // unlike in the wrapped case.
    st |= KiMaterialSetShader(r->built, inner);
    KiShaderDestroy(inner);
  } else {
    wrapper = KiShaderCreate(kReflectance, "decal");
    if (!wrapper) {
      KiShaderDestroy(inner);
      return kSnNoMemory;
    }
    // `inner` is deliberately not destroyed on this branch: its release waits for clean_built,
    // which finds it again through this argument.
    st |= set_shader_arg(wrapper, "decal reflectance", inner);  // the wrapper holds the inner shader
    st |= KiMaterialSetShader(r->built, wrapper);
    KiShaderDestroy(wrapper);
  }
  if (out) *out = 1;
  // The base underneath.
  KtMaterial *base = nullptr;
  if (_KtEntity *b = r->slots[kBase]) {
    KtStatus s = 0;
    base = is_decal(b) ? base_decal_of(b, &s) : material_of(b, &s);
    st |= s;
    // A base that did not answer 0 is left out altogether, so the arguments below are set to no
    // shader.
    if (s) base = nullptr;
  }
  st |= set_four(inner, kBaseArgs, base);
  // The wrapper needs the same base as the inner shader, because outside its square the base is
  // what shows.
  st |= set_four(wrapper, kBaseArgs, base);
  // What is laid on top, and a selector and space of a partial decal.
  _KtEntity *selector = r->slots[kSelector], *space = r->slots[kSpace], *source = nullptr;
  if (_KtEntity *m = r->slots[kDecalMaterial]) {
    if (!is_decal(m)) {
      source = m;
    } else {
      KtStatus s = 0;
      // A decal with a base of its own can be laid on top as one material. One without a base has
      // to be taken apart by partial_decal. If the question itself fails, `source` stays null and
      // nothing is laid on top.
      _KtEntity *under = slot_var(m, kSlotVar[kBase], &s);
      st |= s;
      if (!KI_FAILED(s)) {
        if (under) source = m;
        else st |= partial_decal(m, &source, &selector, &space);
      }
    }
  }
  KtMaterial *top = nullptr;
  if (source) {
    KtStatus s = 0;
    top = material_of(source, &s);
    st |= s;
    if (s) top = nullptr;
  }
  st |= set_four(inner, kDecalArgs, top);
  bool changed = false;
  _KtShader *selection = selector ? shader_of(selector, &changed, &st) : nullptr;
  if (changed) g_unit.changes |= kOtherChanged;
  st |= set_shader_arg(inner, "selector", selection);
  if (space) {
    changed = false;
    _KtShader *placement = shader_of(space, &changed, &st);
    if (changed) g_unit.changes |= kSpaceChanged;
    // The placement belongs on the outermost shader. With a wrapper that is where the square is
    // tested, so both the space and the matching square go there; without one the inner shader
    // takes the space itself.
    st |= set_shader_arg(wrapper ? wrapper : inner, "decal texture space", placement);
    if (wrapper) st |= set_shader_arg(wrapper, "selector", square_for(space));
  } else {
    st |= set_shader_arg(inner, "decal texture space", nullptr);
    // Without a texture space the unit square is used.
    if (wrapper) st |= set_shader_arg(wrapper, "selector", g_unit.square[1]);
  }
  // When the decal itself was modified, for instance given another part, the parts' own reports
  // are not enough, so everything is marked as changed.
  if (ks_sn_entity_is_modified(e, kModifiedMask)) g_unit.changes |= kChangeBits;
  if (const KtNat32 bits = g_unit.changes & kChangeBits) {
    // Reduces the collected bits to two kinds. 0x7FFF becomes 0x12, 0x10 alone stays 0x10, and
    // 0x41 becomes 0x2. The material is invalidated only when some bit was set.
    g_unit.changes = (bits & kSpaceChanged) | ((bits & ~kSpaceChanged) ? kOtherChanged : 0);
    ks_sn_material_invalidate(r->built, g_unit.changes);
  }
  // Tells the next clean_built that the material's reflectance is the inner shader itself and not
  // a wrapper around it.
  if (r->flags & kSnDecalNoWrapper) r->flags |= kSnDecalNoWrapperBuilt;
  if (st == 0 && out) *out = 4;
  return st;
}

/* ---- the other slots -------------------------------------------------------------------------------- */

KtStatus decal_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_record(static_cast<Record *>(data), flags) : kSnBad;
}

// The copy gets its own copies of the parts and of the icon but no built material; its first
// update makes one. Flag 0x8 leaves the slots empty.
KtStatus decal_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<Record *>(data);
  if (!from || !out) return kSnBad;
  Record *r = make_record();
  if (!r) return kSnNoMemory;
  if (!(flags & 0x8u)) {
    for (int s = 0; s < kSlotCount; ++s) {
      if (!from->slots[s]) continue;
      r->slots[s] = ks_sn_entity_copy(from->slots[s], nullptr, 4);
      // A decal with a part missing is not handed out: the parts copied so far go with the record
      // and the answer is kNoSuch.
      if (!r->slots[s]) {
        free_record(r, kQuiet);
        return kNoSuch;
      }
    }
  }
  if (from->icon) {
    KtImage *icon = nullptr;
    KiImageDup(static_cast<KtImage *>(from->icon), &icon);
    r->icon = icon;
  }
  r->icon_kind = from->icon_kind;
  *out = r;
  return 0;
}

// The walk runs backwards because entries are put at the front of the list: adding space,
// selector, decal material, base leaves the list in slot order. The answer is the count, or -1
// without a record.
KtInt32 decal_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *r = static_cast<Record *>(data);
  if (!r) return -1;
  KtInt32 count = 0;
  for (int s = kSlotCount; s-- > 0;)
    if (r->slots[s]) ks_sn_entity_expand_prepend(list, r->slots[s], mask, flags, &count);
  return count;
}

// Drops the modifier bits and maps the general ids 0x41 and 0x42 to the decal's own, so either id
// reads the same value.
KtNat32 local_id(KtNat32 id) {
  const KtNat32 base = id & kSnVarIdBase;
  switch (base) {
    case 0x41: return kVarShader;
    case 0x42: return kVarMaterial;
    default: return base;
  }
}

int slot_of_var(KtNat32 local) {
  for (int s = 0; s < kSlotCount; ++s)
    if (kSlotVar[s] == local) return s;
  return kSlotCount;
}

// The icon: the built material, copied into a material entity of its own for the
// render, drawn as materials are; the slot keeps its image when that fails. 2 without
// a built material or when the stand-in cannot be made.
KtStatus make_icon(Record *r) {
  if (!r->built) return kNoSuch;
  KtMaterial *copy = KiMaterialCopy(r->built);
  if (!copy) return kNoSuch;
  _KtEntity *stand_in = ks_sn_material_create(ks_sn_string_get_constant("$Decal material"), copy);
  if (!stand_in) {
    // No entity was made to take the copy over, so it is still to be destroyed here.
    KiMaterialDestroy(copy);
    return kNoSuch;
  }
  const KtStatus s = ks_sn_material_icon(stand_in, &r->icon);
  ks_sn_entity_destroy(stand_in, 1);
  return s;
}

// Unknown ids are turned away before the query bit is looked at, and a query answers 0 without
// needing `value`; asks_for depends on both. Slots, material and icon are given out as the decal's
// own pointers, and the first two kinds may be null before parts are set or an update has run.
KtStatus decal_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  const int slot = slot_of_var(local);
  if (slot == kSlotCount && local != kVarShader && local != kVarMaterial && local != kVarIcon && local != kVarFlags)
    return kNoSuch;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (slot < kSlotCount) {
    *value = ki::data_ptr(r->slots[slot]);
    return 0;
  }
  switch (local) {
    case kVarShader: *value = shader_value(r->built ? KiMaterialGetShader(r->built, kReflectance) : nullptr); return 0;
    case kVarMaterial: *value = ki::data_ptr(r->built); return 0;
    case kVarIcon:
      // The icon is made on first request, and only while automatic icons are on and a built
      // material exists. Failure is not reported: the caller gets 0 and a null image.
      if (!r->icon && r->built && ks_sn_icons_automatic() && !KI_FAILED(make_icon(r)) && r->icon)
        r->icon_kind = kSnIconMade;
      *value = ki::data_ptr(r->icon);
      return 0;
    default: *value = ki::data_bits(r->flags); return 0;
  }
}

// The built shader and material can be read but not set; their ids answer kNoSuch. Parts and icon
// must come as pointers, flags as a bitfield.
KtStatus decal_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  const int slot = slot_of_var(local);
  if (slot == kSlotCount && local != kVarIcon && local != kVarFlags) return kNoSuch;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (local == kVarFlags) {
    if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
    r->flags = value->value.bits;
    return 0;
  }
  if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
  if (local == kVarIcon) {
    // The record takes the image over and frees it later. Setting the image it already has must
    // not destroy it.
    if (r->icon && r->icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->icon));
    r->icon = value->value.ptr;
    r->icon_kind = kSnIconUser;
    return 0;
  }
  auto *entity = static_cast<_KtEntity *>(value->value.ptr);
  // Goes through the exchange so that the framework is involved in the change of owner. The slot
  // asked for steers attach() only for the decal material; other entities are placed by what they
  // are.
  if (entity) return move_in(e, r, entity, slot, kMove);
  if (_KtEntity *old = r->slots[slot]) {
    const KtStatus st = ks_sn_entity_destroy(old, 1);
    // The detach during the destroy may already have emptied the slot; it is cleared here only if
    // it still names the old entity.
    if (r->slots[slot] == old) r->slots[slot] = nullptr;
    return st;
  }
  return 0;
}

// Action 0x8001 makes the icon; asked for while automatic icons are off, it counts as
// the user's.
KtStatus decal_action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *) {
  // Any other action is unknown here, and this one is refused when kNoWrite is set, since it
  // changes the record.
  if ((id & kSnVarIdBase) != kActionIcon || (id & kNoWrite)) return kNoSuch;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtStatus s = make_icon(r);
  if (!KI_FAILED(s)) r->icon_kind = ks_sn_icons_automatic() ? kSnIconMade : kSnIconUser;
  return s;
}

KtStatus decal_debug(void *, KtNat32) { return 0; }

/* ---- the object-stream form ------------------------------------------------------------------------- */

constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kFirstSavingVersion = 3, kLastParentlessVersion = 8, kItemVersionObject = 0x170002u;

// Four entities, the icon, then the flags, in exactly the order decal_restore reads them. Empty
// slots are encoded too, which keeps the positions fixed. Flags describing a passing state are
// masked out.
KtStatus decal_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<Record *>(data);
  if (!r || ks_sn_entity_write_item_version() < kFirstSavingVersion) return kSnBad;
  KtStatus st = 0;
  for (_KtEntity *slot : r->slots) st |= ks_sn_entity_encode(slot, stream);
  st |= KiDataObjectWrite(kIconObject, &r->icon, static_cast<KtObjectStream *>(stream));
  return st | ks_sn_word_save(r->flags & ~kSnDecalTransientFlags, stream);
}

// Old streams left the parts without their decal as parent.
KtStatus decal_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  Record *r = make_record();
  if (!r) return kSnNoMemory;
  auto *in = static_cast<KtObjectStream *>(stream);
  // Versions up to 8 count as old, so a stream of version 8 has its parts adopted and one of
  // version 9 does not. A part that already has a parent keeps it.
  const bool adopt = KiDataObjectGetVersion(in, kItemVersionObject) <= kLastParentlessVersion;
  KtStatus st = 0;
  for (_KtEntity *&slot : r->slots) {
    st |= ks_sn_entity_decode(&slot, stream);
    if (KI_FAILED(st)) break;
    if (adopt && slot && !slot->parent) slot->parent = e;
  }
  if (!KI_FAILED(st)) st |= KiDataObjectRead(kIconObject, &r->icon, in);
  KtNat32 flags = 0;
  if (!KI_FAILED(st)) st |= ks_sn_word_restore(&flags, stream);
  // Parts decoded before the failure are owned by the record and go with it; *data stays null.
  if (KI_FAILED(st)) {
    free_record(r, kQuiet);
    return st;
  }
  // The flags reach the record only once everything has been read, so free_record on the failure
  // path sees none set.
  r->flags = flags;
  *data = r;
  return 0;
}

/* ---- the archive element "DecalEntity" ----------------------------------------------------------------- */

enum : KtNat32 { kAttrFlags = 1, kAttrUserImage = 2 };

// The attributes have to be complete before the start element is written with them. The image
// follows only if its kind is one the archive mask lets through.
KtStatus decal_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  _data flags = ki::data_bits(r->flags & ~kSnDecalTransientFlags);
  _data user = ki::data_bool(r->icon && (r->icon_kind & kSnIconUser) ? 1 : 0);
  KtStatus st = KsKSAAttributeAdd(a, kAttrFlags, &flags, 0);
  st |= KsKSAAttributeAdd(a, kAttrUserImage, &user, 0);
  st |= KsKSAWriteStartElement(w, kTag, a);
  if (r->icon && (r->icon_kind & ks_sn_icon_archive_mask())) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  if (st) return st;
  // Null slots are written as well, because the reader counts elements. A decal with just a
  // texture space gives three empty entities and then the space, which is read back into slot 3.
  for (_KtEntity *slot : r->slots) {
    st = KsKSAInterpreterWrite(kTagEntity, w, 0, 0, slot);
    if (st) break;
  }
  return st;
}

// The first four Entity elements fill the slots in order, without the exchange rules.
KtStatus decal_ksa_read(KcTagStackElement *e, KtNat32 status) {
  // With this status bit set nothing is built and the status is handed straight back.
  if (status & 0x2u) return status;
  Record *r = make_record();
  if (!r) return kSnNoMemory;
  int next = 0;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The list is a ring whose handle is its last element: starting at ring->next and stopping after
  // `ring` itself visits the sub-elements from first to last, which the slot count depends on.
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    const KtNat32 tag = c && c->id != KI_KSA_END && c->group == 0 ? c->id & KI_KSA_ID_MASK : 0;
    bool taken = false;
    if (tag == kTagImage && c->data && !r->icon) {
      r->icon = c->data;
      r->icon_kind = kSnIconRead;
      taken = true;
    } else if (tag == kTagEntity && next < kSlotCount) {
      r->slots[next++] = static_cast<_KtEntity *>(c->data);
      taken = true;
    }
    // What was taken now belongs to the record. Emptying the element and marking it as ended keeps
    // the reader's stack from holding on to the same object.
    if (taken) c->data = nullptr, c->id = KI_KSA_END;
    if (n == ring) break;
  }
  if (const _data *f = KsKSAReadStackGetAttribute(e, kAttrFlags, 1)) r->flags = f->value.bits;
  const _data *user = KsKSAReadStackGetAttribute(e, kAttrUserImage, 1);
  // Overrides the kind set when the image was read, so an image supplied by the user keeps that
  // standing after a round trip.
  if (user && user->value.boolean) r->icon_kind = kSnIconUser;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  // The record was not accepted, so it and the parts taken from the stack are released here.
  if (st) free_record(r, kQuiet);
  return st;
}

// The pointer is cleared after the release so that the element no longer names a freed record.
void decal_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_record(static_cast<Record *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

// Elements the reader does not know are kept with the record, and free_record releases them.
// Without a record there is nothing to exchange and the answer is 0.
KtStatus decal_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

/* ---- the unit ------------------------------------------------------------------------------------------ */

// "wrapped square" confined to the unit square (flag 1) or to the square below it.
_KtShader *make_square(int flag) {
  // Asks whether the shader type exists before creating one; either way of not having it gives
  // null, which makes decals unavailable.
  if (!KsShaderExists(kTransparency, "wrapped square")) return nullptr;
  _KtShader *s = KiShaderCreate(kTransparency, "wrapped square");
  if (!s) return nullptr;
  _data zero = ki::data_float(0), below = ki::data_float(-1);
  KiShaderSetArg(s, "s fuzz", &zero);
  KiShaderSetArg(s, "t fuzz", &zero);
  // Flag 0 sets t to run from -1 to 0 and leaves s alone; flag 1 leaves the limits of both at the
  // shader's defaults.
  if (!flag) {
    KiShaderSetArg(s, "t max", &zero);
    KiShaderSetArg(s, "t min", &below);
  }
  return s;
}

// Finds out by creating a "decal" shader and throwing it away.
bool decal_shader_there() {
  _KtShader *trial = KiShaderCreate(kReflectance, "decal");
  if (trial) KiShaderDestroy(trial);
  return trial != nullptr;
}

}  // namespace

// Any part may be null. Parts are moved in one at a time through the exchange, and on success the
// decal owns them; on failure the result is null and they are left without a parent.
_KtEntity *ks_sn_decal_create(const char *name, _KtEntity *base, _KtEntity *decal_material, _KtEntity *selector,
                              _KtEntity *space) {
  if (!g_unit.up || g_unit.unavailable) return nullptr;
  Record *r = make_record();
  if (!r) return nullptr;
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, r);
  if (!e) {
    // No entity exists to own the record yet, so it is freed directly.
    free_record(r, kQuiet);
    return nullptr;
  }
  // Each part must arrive: a decal missing one is no decal at all.
  _KtEntity *const parts[kSlotCount] = {base, decal_material, selector, space};
  for (int s = 0; s < kSlotCount; ++s) {
    if (!parts[s]) continue;
    // A status that does not count as failed is not proof enough: the part must also be found in a
    // slot afterwards.
    if (KI_FAILED(move_in(e, r, parts[s], s, kMoveIn)) || slot_holding(r, parts[s]) == kSlotCount) {
      // The parts already moved in go back to no one rather than die with the decal.
      for (_KtEntity *&held : r->slots)
        if (held) {
          if (held->parent == e) held->parent = nullptr;
          held = nullptr;
        }
      ks_sn_entity_destroy(e, kQuiet);
      return nullptr;
    }
  }
  return e;
}

// Takes one decal out of a tree while keeping what it was laid over or made of. Under another
// decal, a part takes its place in the same slot. Under any other parent, a nested decal is moved
// up before this one is destroyed. A decal without parent, or one there with neither base nor
// decal material, answers kNoSuch.
KtStatus ks_sn_decal_destroy(_KtEntity *decal) {
  if (!is_decal(decal)) return kSnBad;
  void *data = nullptr;
  KtStatus st = ks_sn_entity_get_data(decal, &data);
  if (KI_FAILED(st)) return st;
  auto *r = static_cast<Record *>(data);
  _KtEntity *parent = ks_sn_entity_get_parent(decal);
  if (!r) return kSnBad;
  if (!parent) return kNoSuch;
  if (is_decal(parent)) {
    void *pd = nullptr;
    ks_sn_entity_get_data(parent, &pd);
    // A decal used as the parent's base is replaced by its own base; one used as decal material is
    // replaced by its own decal material.
    const bool is_base = pd && static_cast<Record *>(pd)->slots[kBase] == decal;
    _KtEntity *keep = is_base ? r->slots[kBase] : r->slots[kDecalMaterial];
    // The part kept leaves the decal before the parent's slot lets go of it.
    if (keep) r->slots[is_base ? kBase : kDecalMaterial] = nullptr, keep->parent = nullptr;
    _data v = ki::data_ptr(keep);
    // With nothing to keep, setting the parent's variable to null destroys this decal and empties
    // the slot in one step.
    if (!keep) return ks_sn_entity_set_variable(parent, kSlotVar[is_base ? kBase : kDecalMaterial], &v);
    auto *prec = static_cast<Record *>(pd);
    const int slot = is_base ? kBase : kDecalMaterial;
    // Both links are cut before the destroy, so it does not go through the parent's exchange
    // callback.
    prec->slots[slot] = nullptr;
    decal->parent = nullptr;
    st = ks_sn_entity_destroy(decal, 1);
    // Written straight into the slot rather than exchanged, since attach() might choose a
    // different slot. This happens whatever the destroy answered, and that status is returned.
    prec->slots[slot] = keep;
    keep->parent = parent;
    return st;
  }
  _KtEntity *moved = is_decal(r->slots[kBase]) ? r->slots[kBase]
                     : !r->slots[kBase] && is_decal(r->slots[kDecalMaterial]) ? r->slots[kDecalMaterial]
                                                                                : nullptr;
  if (!r->slots[kBase] && !r->slots[kDecalMaterial]) return kNoSuch;
  // A nested decal still in its slot would be destroyed along with this one. If the move does not
  // answer 0, this decal is left standing.
  if (moved) {
    st = ks_sn_entity_exchange(moved, parent, nullptr, kMove);
    if (st) return st;
  }
  return ks_sn_entity_destroy(decal, 1);
}

// May be called repeatedly: once the tag is declared it answers 0 at once. Both attributes default
// to 0, which matches a decal with no flags and no user image.
KtStatus ks_sn_decal_declare_ksa_interpreter(void) {
  if (KsKSAInterpreterGet(kTag)) return 0;
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTag, "DecalEntity", kElementVersion, nullptr, decal_ksa_read,
                                            decal_ksa_write, decal_ksa_destroy, nullptr, decal_ksa_unknown, nullptr);
  if (!t) return kSnNoMemory;
  const _data zero = ki::data_bits(0), no = ki::data_bool(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kAttrFlags, "decal_flags", KI_TYPE_BITFIELD, 0, &zero);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrUserImage, "user_image", KI_TYPE_BOOLEAN, 0, &no);
  st |= KsKSAInterpreterAssignChild(kTag, kTagImage);
  return st | KsKSAInterpreterAssignChild(kTag, kTagEntity);
}

KtStatus ks_sn_decal_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(decal_destroy)},   {KI_ENTITY_CB_COPY, ki::as_func(decal_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(decal_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(decal_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(decal_set_var)},   {KI_ENTITY_CB_GET_VAR, ki::as_func(decal_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(decal_update)},     {KI_ENTITY_CB_ACTION, ki::as_func(decal_action)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(decal_debug)},     {KI_ENTITY_CB_SAVE, ki::as_func(decal_save)},
      {KI_ENTITY_CB_RESTORE, ki::as_func(decal_restore)},
  };
  g_unit.cls = ks_sn_class_register("decal", kType, static_cast<KtInt32>(kTag), slots, kListId, sizeof(Record),
                                    &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  const KtNat32 children[] = {kMaterialType, kTransparencyEntityType, kTextureSpaceType};
  const _data mask = ki::data_ptr(ks_sn_mask_operation(nullptr, 1, 3, children));
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &mask);
  const _data flags = ki::data_bits(kClassFlags);
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  // Lack of these shaders does not make initialisation fail; it sets `unavailable`, and the class
  // stays registered.
  g_unit.square[1] = make_square(1);
  g_unit.square[0] = make_square(0);
  g_unit.unavailable = !g_unit.square[0] || !g_unit.square[1] || !decal_shader_there();
  // Without its shaders (a session manager started without the shader libraries)
  // no decal is made, and nothing needs the default material either.
  if (!g_unit.unavailable) {
    g_unit.default_material = KiMaterialCreate();
    if (!g_unit.default_material) return kSnNoMemory;
    // Only a starting point: the first decal_update replaces this reflectance in its copy with the
    // decal shader.
    KiMaterialSetShaderByPrototype(g_unit.default_material, kReflectance, "constant");
  }
  g_unit.changes = 0;
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_decal_purge(void) {
  if (!g_unit.up) return kSnBad;
  KiFreeListPurge(g_unit.list);
  return 0;
}

// The pointers are nulled and `up` cleared, so a second call answers kSnBad and a later initialise
// starts from empty fields.
KtStatus ks_sn_decal_terminate(void) {
  if (!g_unit.up) return kSnBad;
  for (_KtShader *&s : g_unit.square) {
    if (s) KiShaderDestroy(s);
    s = nullptr;
  }
  if (g_unit.default_material) KiMaterialDestroy(g_unit.default_material);
  g_unit.default_material = nullptr;
  g_unit.up = false;
  return 0;
}

// The public entry checks the role of every part before any is moved, so a part of the wrong kind
// gives null with all of them still untouched. Null parts are let through.
KI_API _KtEntity *KiEntityCreateDecal(const char *name, _KtEntity *base, _KtEntity *decal_material,
                                      _KtEntity *selector, _KtEntity *space) {
  SnFrame frame;
  if (!frame) return nullptr;
  const struct {
    _KtEntity *entity;
    KtNat32 variable;
  } parts[] = {{base, 0x42}, {decal_material, 0x42}, {selector, 0x41}, {space, 0x43}};
  for (const auto &p : parts)
    if (p.entity && !asks_for(p.entity, p.variable)) return nullptr;
  return ks_sn_decal_create(name, base, decal_material, selector, space);
}

KI_API KtStatus KiDecalDestroy(_KtEntity *decal) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return decal ? ks_sn_decal_destroy(decal) : kSnBad;
}
