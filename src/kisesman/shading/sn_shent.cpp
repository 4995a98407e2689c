// Shader entities, render styles, foregrounds and backgrounds: each holds one shader
// through a descriptor, keeps the run-time copy its update makes and an icon image,
// and is written to archives as its descriptor and its icon.

#include <initializer_list>
#include <vector>

#include "kiksaio.h"
#include "ki_image.h"
#include "kishaddb.h"
#include "kiobject.h"
#include "shaders/sn_shade_args.h"
#include "sn_persist.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "entities/sn_tree.h"
#include "kishader.h"
#include "thumb/sn_thumb.h"

namespace {

using Record = KtSnHeldShader;

// Flags for freeing descriptors on the failure paths here and in held_ksa_destroy; held_destroy
// passes on its caller's flags instead.
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kTagImage = 0x12u, kTagDesc = 0x170065u;
constexpr KtStatus kSecondDescriptor = 0x20000000u;
// The update-mode bits a render style keeps. The setter and the archive reader mask with it before
// storing, so 0xFF is kept as 0x19.
constexpr KtNat32 kStyleModes = 0x19u;
constexpr KtNat32 kPurgeAsk = 0x10000000u;

// The class's own numbers of the shared variables; 0 where the class has none.
struct Locals {
  // A 0 here must not match a request: local_id also answers 0 for "not this class's", so known
  // and held_set_var refuse 0 before they compare with these fields.
  KtNat16 run_time, shader_class, group, index, state, mode;
};

// One row per class. cls and list are filled by initialise and outlive terminate; up tells whether
// the unit runs. Lookups for existing entities go by cls, while create, purge and terminate go by
// up.
struct Kind {
  const char *name;
  KtNat32 type;
  KtNat32 list_id;
  KtNat32 tag;
  const char *element;
  Locals locals;
  KtNat32 group;  // the fixed value of variable 0x4F
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  bool up = false;
};

// These values index g_kinds, kFirstSaved and the writers and versions tables of
// ks_sn_held_declare_ksa_interpreters; a change of order has to be made in all of them together.
enum : int { kShader, kStyle, kForeground, kBackground, kKinds };
Kind g_kinds[kKinds] = {
    {"shader", 4, 0x17002Au, 0x170012u, "ShaderEntity", {0x0001, 0x0003, 0, 0x8002, 0x8004, 0}, 0},
    {"render-style", 17, 0x17002Eu, 0x170018u, "RenderStyleEntity", {0x0001, 0x0004, 0x0007, 0x8002, 0x8003, 0x8005},
     117},
    {"foreground", 18, 0x17002Fu, 0x170014u, "ForegroundEntity", {0x0001, 0x0004, 0, 0x8002, 0x8003, 0}, 0},
    {"background", 19, 0x170030u, 0x170015u, "BackgroundEntity", {0x0001, 0x0004, 0, 0x8002, 0x8003, 0}, 0},
};

// Null for a null entity and for an entity of another type; the slots below turn that into kSnBad
// or skip their work.
Kind *kind_of(const _KtEntity *e) {
  const KtNat32 type = e ? sn_type_of(e) : 0;
  for (Kind &k : g_kinds)
    if (k.cls && k.type == type) return &k;  // also after the unit stopped: entities go with the tree
  return nullptr;
}

// Expects the bare tag, so callers strip the id with KI_KSA_ID_MASK first. A tag whose class was
// not registered yet gives null, which makes held_ksa_read fail.
Kind *kind_of_tag(KtNat32 tag) {
  for (Kind &k : g_kinds)
    if (k.cls && k.tag == tag) return &k;
  return nullptr;
}

// Takes over the descriptor and the icon on success only; on null both are still the caller's to
// free. The fields not set here must come cleared from sn_zalloc, as free_record tests unknown and
// run_time for null.
Record *make_record(Kind &k, KtSnShaderDesc *d, void *icon) {
  auto *r = static_cast<Record *>(sn_zalloc(k.list, sizeof(Record)));
  if (!r) return nullptr;
  r->desc = d;
  r->icon = icon;
  r->icon_state = kSnIconMade;
  return r;
}

// Frees all the record owns, then the record. The kind has to be the one make_record was given,
// because the memory goes back to that kind's list. Statuses are collected rather than returned
// early, so a failed step does not leave the rest behind.
KtStatus free_record(Kind &k, Record *r, KtNat32 flags) {
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  KtStatus s = r->desc ? ks_sn_shader_desc_free(r->desc, flags) : 0;
  if (r->run_time) s |= KiShaderDestroy(static_cast<_KtShader *>(r->run_time));
  if (r->icon) s |= KiImageDestroy(static_cast<KtImage *>(r->icon));
  KiFreeListDeallocate(k.list, r);
  return s;
}

/* ---- class slots ---------------------------------------------------------------------------------------- */

KtStatus held_destroy(_KtEntity *e, void *data, KtNat32 flags) {
  Kind *k = kind_of(e);
  if (!k || !data) return kSnBad;
  // The arguments go with the descriptor; they must not ask this entity to let them go.
  ks_sn_shader_desc_relink_args(static_cast<Record *>(data)->desc, e, nullptr);
  return free_record(*k, static_cast<Record *>(data), flags);
}

// Copies the descriptor, then the icon, then makes the record; a step that fails frees what the
// earlier ones made, and *out is written on success alone.
KtStatus held_copy(_KtEntity *source, void *data, _KtEntity *destination, KtNat32 flags, void **out) {
  Kind *k = kind_of(source);
  auto *from = static_cast<Record *>(data);
  if (!k || !from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->desc, flags, &copy);
  if (KI_FAILED(s)) return s;
  KtImage *icon = nullptr;
  // The image is duplicated because either record destroys its own icon in free_record; a shared
  // pointer would be destroyed twice.
  if (from->icon && KI_FAILED(KiImageDup(static_cast<KtImage *>(from->icon), &icon))) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  Record *r = make_record(*k, copy, icon);
  if (!r) {
    if (icon) KiImageDestroy(icon);
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  // make_record marks an icon as made automatically, so the source's state has to be put back
  // afterwards for a user's icon to stay the user's.
  r->icon_state = from->icon_state;
  r->update_mode = from->update_mode;
  // With null as the old owner this picks the copied arguments that have no parent and links them
  // to the destination. It follows the last step that can fail, so a copy given up earlier holds
  // no link to the destination.
  ks_sn_shader_desc_relink_args(copy, nullptr, destination);
  *out = r;  // the copy's run-time shader comes with its first update
  return 0;
}

// The OpenGL renderer keeps what it made of a background; a new run-time copy makes
// it let go (only while that renderer is bound).
void drop_opengl_background(void *shader) {
  constexpr KtNat32 kOpenGLInitialise = 0x6F0001u, kOpenGLShaderInvalidate = 0x6F000Eu, kEverything = 7;
  using Invalidate = KtStatus (*)(_KtShader *, KtBitfield);
  // This entry merely shows that the renderer is bound. The invalidation entry is looked up by
  // itself, and when it is absent nothing is called.
  if (!KiCallBackGet(kOpenGLInitialise)) return;
  if (auto invalidate = ki::callback<Invalidate>(kOpenGLShaderInvalidate))
    invalidate(static_cast<_KtShader *>(shader), kEverything);
}

// Whoever keeps data made from a shader entity's run-time shader hears that it was
// brought up to date (everything of it may have changed).
void tell_shader_changed(void *shader) {
  constexpr KtNat32 kEverything = 7;
  const KtSnModule *m = ks_sn_module();
  if (m && m->change_callbacks_enabled && m->shader_changed) m->shader_changed(shader, kEverything);
}

// Brings the run-time copy up to date through the descriptor and reports the result to the caller,
// on failure too. Listeners are told on status 0 with result 4 alone; a warning status or another
// result tells nobody.
KtStatus held_update(_KtEntity *e, void *data, KtInt32, KtInt32 *status) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  if (!k || !r) return kSnBad;
  void *slot = r->run_time;
  KtInt32 result = 0;
  const KtStatus s = ks_sn_shader_desc_update(r->desc, &slot, &result);
  // Stored back whatever the status, since the update works on the local slot and may have changed
  // it; keeping the old pointer could leave the record with a stale one.
  r->run_time = slot;
  if (status) *status = result;
  if (k->type == KI_ENTITY_TYPE_BACKGROUND && s == 0 && result == 4 && slot) drop_opengl_background(slot);
  if (k->type == KI_ENTITY_TYPE_SHADER && s == 0 && result == 4) tell_shader_changed(slot);
  return s;
}

// Shader entities give up their run-time copy on purge; the next update makes one.
KtStatus shader_purge(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  // A question frees nothing: 0 means there is a run-time copy to give up, 2 that there is none.
  if (flags & kPurgeAsk) return r->run_time ? 0 : 2;
  if (!r->run_time) return kSnNothingChanged;
  const KtStatus s = KiShaderDestroy(static_cast<_KtShader *>(r->run_time));
  // Cleared even when the destroy reported a failure, so free_record does not destroy the copy
  // again and the next update starts from an empty slot.
  r->run_time = nullptr;
  return s;
}

// The class's own number of a variable (prefix and modifiers off), the shared short
// ids mapped; 0 for none of the class's.
KtNat32 local_id(const Kind &k, KtNat32 id) {
  // Takes either form of an id. For a background (type 19) 0x1308002 has 19 above bit 20 and gives
  // 0x8002; the shared id 0x8045 gives the same number through locals.index. The update mode has
  // no shared id, so a render style's is reached as 0x1108005 alone.
  const KtNat32 base = id & ~0xF0000u;
  // The low 16 bits are handed back unchecked, so a number the class does not have comes through
  // here; callers compare it with the class's own numbers.
  if ((base >> 20) == k.type) return base & 0xFFFFu;
  switch (base) {
    case 0x41: return k.locals.run_time;
    case 0x47: return k.locals.shader_class;
    case 0x4F: return k.locals.group;
    case 0x8040: return 0x8040;
    case 0x8045: return k.locals.index;
    case 0x8046: return k.locals.state;
    default: return 0;
  }
}

// The test for 0 has to come first: a foreground's group and mode are 0 and would otherwise match
// it. 0x8040, the icon, is the same number in all four classes and so has no field in Locals.
bool known(const Kind &k, KtNat32 local) {
  if (!local) return false;
  const Locals &l = k.locals;
  return local == 0x8040 || local == l.run_time || local == l.shader_class || local == l.group ||
         local == l.index || local == l.state || local == l.mode;
}

// Renders the entity's icon into its slot (kept when the render fails): render
// styles in the thumbnails' style scene, foregrounds and backgrounds in their kit,
// shader components in a material of their own. A new icon counts as made
// automatically.
KtStatus make_icon(_KtEntity *e, const Kind &k, Record *r) {
  KtStatus s = kSnBad;
  switch (k.type) {
    case KI_ENTITY_TYPE_SHADER: s = ks_sn_material_component_icon(e, &r->icon); break;
    case KI_ENTITY_TYPE_RENDER_STYLE: s = ks_sn_thumbnail_create(e, 0, &r->icon); break;
    case KI_ENTITY_TYPE_FOREGROUND: s = ks_sn_fgbg_icon(e, KI_SHADER_CLASS_FOREGROUND, &r->icon); break;
    case KI_ENTITY_TYPE_BACKGROUND: s = ks_sn_fgbg_icon(e, KI_SHADER_CLASS_BACKGROUND, &r->icon); break;
    default: break;
  }
  // On failure the state is left alone together with the icon, so a user's icon that was kept
  // still counts as the user's.
  if (!KI_FAILED(s)) r->icon_state = kSnIconMade;
  return s;
}

// Answers 2 for a variable the class does not have. A query stops after that check and needs no
// value; a real read without a value is refused.
KtStatus held_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  if (!k || !r) return kSnBad;
  const KtNat32 local = local_id(*k, id);
  if (!known(*k, local)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  const Locals &l = k->locals;
  if (local == l.run_time) {
    *value = ki::data_none();
    value->type = KI_TYPE_SHADER;
    // This is the record's own pointer, not a copy: null before the first update, and no longer
    // valid once a purge or the entity's destruction has freed the shader.
    value->value.ptr = r->run_time;
  } else if (local == l.shader_class) {
    *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->desc)));
  } else if (local == l.group) {
    *value = ki::data_bits(k->group);
  } else if (local == l.index) {
    *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc));
  } else if (local == l.state) {
    *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc));
  } else if (local == l.mode) {
    *value = ki::data_bits(r->update_mode & kStyleModes);
  } else {
    // Without an icon one is made on demand while automatic icons are on (shader
    // components make theirs on their icon action only).
    if (!r->icon && k->type != KI_ENTITY_TYPE_SHADER && ks_sn_icons_automatic()) make_icon(e, *k, r);
    *value = ki::data_ptr(r->icon);
  }
  return 0;
}

KtStatus held_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  if (!k || !r) return kSnBad;
  const KtNat32 local = local_id(*k, id);
  const Locals &l = k->locals;
  // The run-time shader, the shader class and the group can be read but not set, so they get the
  // same answer 2 as an unknown number. l.mode is 0 for three of the classes and cannot match, as
  // 0 is refused first.
  if (!local || (local != 0x8040 && local != l.index && local != l.state && local != l.mode)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (local == l.index) {
    if (value->type != KI_TYPE_NAT32) return ks_sn_bad_var_type(value->type, KI_TYPE_NAT32, id);
    // The index is cut to 16 bits before it is used: 0x10005 sets index 5.
    return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
  }
  if (local == 0x8040) {
    if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
    // Setting the pointer the record already holds must not destroy it, since it is stored again
    // on the next line. Any other value, null included, replaces and destroys the old icon.
    if (r->icon && r->icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->icon));
    // From here on the record owns the image and free_record destroys it, so the caller must not.
    r->icon = value->value.ptr;
    r->icon_state = kSnIconUser;
    return 0;
  }
  // Only the snapshot state and the update mode are left at this point, and both are given as bit
  // fields.
  if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
  if (local == l.state) return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
  const KtNat32 mode = value->value.bits & kStyleModes;
  // Compared after masking, so bits outside the mask make no change: with 0x19 stored, a request
  // of 0x1F comes down to 0x19 and answers kSnNothingChanged.
  if (mode == r->update_mode) return kSnNothingChanged;
  r->update_mode = mode;
  return 0;
}

KtInt32 held_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  // -1 marks missing class data and so stays distinct from a count of 0.
  return data ? ks_sn_shader_desc_expand(static_cast<Record *>(data)->desc, mask, flags, list) : -1;
}

KtStatus held_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<Record *>(data);
  return r ? ks_sn_shader_desc_debug(r->desc, flags) : kSnBad;
}

// Shaders do not merge; backgrounds take the other's arguments of the same shader.
KtStatus shader_merge(_KtEntity *, void *, _KtEntity *, void *, _KtMask, KtNat32) { return 2; }

KtStatus background_merge(_KtEntity *e, void *data, _KtEntity *other, void *other_data, _KtMask mask, KtNat32 flags) {
  auto *r = static_cast<Record *>(data), *o = static_cast<Record *>(other_data);
  if (!r || !o) return kSnBad;
  // Works on the two descriptors alone; the icons, their states and the run-time copies of both
  // records are not touched here.
  return ks_sn_shader_entity_merge(e, r->desc, other, o->desc, mask, flags);
}

// A child attached goes to the argument that takes it; one going away frees its
// argument.
KtInt32 held_exchange(_KtEntity *owner, void *data, _KtEntity *entity, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<Record *>(data);
  if (!r || !r->desc || !entity) return 1;
  return ks_sn_shader_entity_exchange_answer(owner, r->desc, entity, position, mode);
}

// The icon action makes a new icon; asked for while automatic icons are off, it
// counts as the user's. Every other action reaches the shader.
KtStatus held_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  // May be null without harm to this function: the icon action refuses it after the query test,
  // and the other actions pass a null descriptor on.
  auto *r = static_cast<Record *>(data);
  // Just the low 16 bits are compared, so the icon action is recognised whatever class prefix or
  // modifiers the id carries.
  if ((id & 0xFFFFu) == 0x8001u) {
    if (id & 0x20000u) return 2;
    if (id & KI_ENTITY_VAR_QUERY) return 0;
    Kind *k = kind_of(e);
    if (!k || !r) return kSnBad;
    const KtStatus s = make_icon(e, *k, r);
    // make_icon has just set the state to made automatically, so the user's mark has to come after
    // it.
    if (!KI_FAILED(s) && !ks_sn_icons_automatic()) r->icon_state = kSnIconUser;
    return s;
  }
  return ks_sn_shader_entity_action(e, r ? r->desc : nullptr, id, args);
}

/* ---- the object-stream form ------------------------------------------------------------------------------ */

constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kClassForeground = 0x50006u, kClassBackground = 0x50007u;
// The first stream version each kind is written for, and the versions that changed it.
constexpr KtNat32 kFirstSaved[kKinds] = {1, 10, 16, 16};
// Below version 3 a shader entity is its bare shader, from 17 a render style is followed by its
// mode word, and below 16 a background or foreground may appear as a shader entity.
constexpr KtNat32 kFirstShaderDesc = 3, kFirstUpdateMode = 17, kFirstOwnBackgrounds = 16;

// Writes descriptor, icon and, for render styles, the mode word, in the order held_restore reads
// them. A stream older than the kind is refused: a render style needs version 10, so 9 gives
// kSnBad. The icon's state is not written; a restored icon counts as made automatically.
KtStatus held_save(_KtEntity *e, void *data, void *stream) {
  Kind *k = kind_of(e);
  auto *r = static_cast<Record *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!k || !r || v < kFirstSaved[k - g_kinds]) return kSnBad;
  if (k == &g_kinds[kShader] && v < kFirstShaderDesc)
    return ks_sn_shader_encode(r->desc ? r->desc->shader : nullptr, stream);
  KtStatus st = ks_sn_shader_desc_save(r->desc, stream);
  // Written without a test for a missing icon, because the reader asks for an icon at this place
  // whether there was one or not.
  st |= KiDataObjectWrite(kIconObject, &r->icon, static_cast<KtObjectStream *>(stream));
  if (k == &g_kinds[kStyle] && v >= kFirstUpdateMode) st |= ks_sn_word_save(r->update_mode, stream);
  return st;
}

// Streams of the first versions hold the shader alone, without a descriptor or icon.
KtStatus read_desc_and_icon(Kind &k, _KtEntity *e, void *stream, KtNat32 v, KtSnShaderDesc **d, void **icon) {
  // The same version test as in held_save; the two must agree or the reader loses its place in the
  // stream. The icon then stays null, as the caller set it.
  if (&k == &g_kinds[kShader] && v < kFirstShaderDesc) return ks_sn_shader_desc_restore_shader(e, stream, d);
  KtStatus st = ks_sn_shader_desc_restore(e, stream, d);
  if (KI_FAILED(st)) return st;
  st = KiDataObjectRead(kIconObject, icon, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(st)) {
    // A failed read may still have left an image. It is freed with the descriptor and both
    // pointers are cleared, so the caller has nothing to release.
    if (*icon) KiImageDestroy(static_cast<KtImage *>(*icon));
    *icon = nullptr;
    ks_sn_shader_desc_free(*d, kQuiet);
    *d = nullptr;
    // Shader entities report any failure of the icon as lack of memory; the other kinds pass on
    // the real status.
    return &k == &g_kinds[kShader] ? kSnNoMemory : st;
  }
  return 0;
}

// Older systems kept backgrounds and foregrounds as shader entities: such an entity
// comes back as one of its own class.
Kind &kind_restored(Kind &k, _KtEntity *e, const KtSnShaderDesc *d, KtNat32 v) {
  // Applies to shader entities below version 16 that hold a shader. At version 12 a shader of
  // class 0x50007 makes the entity a background, provided the background unit runs; if it does
  // not, the entity stays a shader entity.
  if (&k != &g_kinds[kShader] || v >= kFirstOwnBackgrounds || !e || !d->shader) return k;
  const KtNat32 shader_class = ks_sn_shader_index_get_class(d->index);
  if (shader_class == kClassBackground && g_kinds[kBackground].up) return g_kinds[kBackground];
  if (shader_class == kClassForeground && g_kinds[kForeground].up) return g_kinds[kForeground];
  return k;
}

KtStatus held_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  Kind *k = e ? kind_of(e) : nullptr;
  if (!k) return kSnBad;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtSnShaderDesc *d = nullptr;
  void *icon = nullptr;
  KtStatus st = read_desc_and_icon(*k, e, stream, v, &d, &icon);
  if (KI_FAILED(st)) return st;
  // Settled before the record is made, because each kind has its own list: held_destroy later
  // picks the list by the entity's type, which must be the one the record came from.
  Kind &kind = kind_restored(*k, e, d, v);
  Record *r = make_record(kind, d, icon);
  if (!r) {
    if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
    ks_sn_shader_desc_free(d, kQuiet);
    return kSnNoMemory;
  }
  // No conversion leads to a render style, so here the kind is still the one the entity was read
  // as, and the word is in the stream.
  if (&kind == &g_kinds[kStyle] && v >= kFirstUpdateMode) {
    st = ks_sn_word_restore(&r->update_mode, stream);
    if (KI_FAILED(st)) {
      free_record(kind, r, kQuiet);
      return st;
    }
  }
  // A converted entity must change its type along with its data, or later slot calls would treat
  // the record as a shader entity's. On failure the record goes back to the list of the new kind.
  if (&kind != k && KI_FAILED(st = ks_sn_entity_set_type_and_data(e, kind.type, r))) {
    free_record(kind, r, kQuiet);
    return st;
  }
  *data = r;
  return 0;
}

// On success the entity holds the shader through its descriptor. On null the shader is still the
// caller's, which is why it is taken out of the descriptor before that is freed on both failure
// paths.
_KtEntity *create(int which, const char *name, void *shader) {
  Kind &k = g_kinds[which];
  if (!k.up || !shader) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  Record *r = make_record(k, d, nullptr);
  if (!r) {
    d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_free(d, kQuiet);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, k.cls, r);
  if (!e) {
    d->shader = nullptr;
    free_record(k, r, kQuiet);
  }
  return e;
}

KtStatus initialise(std::initializer_list<int> which) {
  // All kinds are checked before the first is registered, so a refused second start changes
  // nothing.
  for (int i : which)
    if (g_kinds[i].up) return kSnBad;
  for (int i : which) {
    Kind &k = g_kinds[i];
    std::vector<KtSnSlot> slots = {
        {KI_ENTITY_CB_DESTROY, ki::as_func(held_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(held_copy)},
        {KI_ENTITY_CB_SET_VAR, ki::as_func(held_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(held_get_var)},
        {KI_ENTITY_CB_UPDATE, ki::as_func(held_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(held_action)},
        {KI_ENTITY_CB_EXCHANGE, ki::as_func(held_exchange)}, {KI_ENTITY_CB_SAVE, ki::as_func(held_save)},
        {KI_ENTITY_CB_RESTORE, ki::as_func(held_restore)},   {KI_ENTITY_CB_EXPAND, ki::as_func(held_expand)},
        {KI_ENTITY_CB_DEBUG, ki::as_func(held_debug)},
    };
    // The eleven slots above are common to the four kinds. Shader entities add a purge and a merge
    // and backgrounds a merge; render styles and foregrounds register neither.
    if (i == kShader) {
      slots.push_back({KI_ENTITY_CB_PURGE, ki::as_func(shader_purge)});
      slots.push_back({KI_ENTITY_CB_MERGE, ki::as_func(shader_merge)});
    }
    if (i == kBackground) slots.push_back({KI_ENTITY_CB_MERGE, ki::as_func(background_merge)});
    // Registration also hands back the list that make_record and free_record use, with blocks the
    // size of a Record.
    k.cls = ks_sn_class_register(k.name, k.type, static_cast<KtInt32>(k.tag), slots.data(), slots.size(),
                                 k.list_id, sizeof(Record), &k.list);
    if (!k.cls) {
      // Covers kinds registered earlier in this same call: if the background fails, the foreground
      // is marked stopped again, since the check at the top would otherwise refuse the retry.
      for (int j : which) g_kinds[j].up = false;  // a retry starts afresh
      return kSnNoMemory;
    }
    k.up = true;
  }
  return 0;
}

// Stops at the first kind that is not running; kinds ahead of it in the list have been purged by
// then.
KtStatus purge(std::initializer_list<int> which) {
  KtStatus s = 0;
  for (int i : which) {
    if (!g_kinds[i].up) return kSnBad;
    s |= KiFreeListPurge(g_kinds[i].list);
  }
  return s;
}

// The classes (and with them their lists) stay with the tree; only the unit stops.
KtStatus terminate(std::initializer_list<int> which) {
  // Checked for all kinds first, so a refused call leaves none of them stopped.
  for (int i : which)
    if (!g_kinds[i].up) return kSnBad;
  for (int i : which) g_kinds[i].up = false;
  return 0;
}

/* ---- archive elements ------------------------------------------------------------------------------------- */

enum : KtNat32 { kStyleFlags = 1, kUserImage = 2 };

// In a render style's element number 1 is taken by the style flags, so the user-image attribute is
// 2 there and 1 for foregrounds and backgrounds. Writer, reader and declaration have to agree on
// this.
KtNat32 user_image_attribute(const Kind &k) { return k.type == 17 ? KtNat32{kUserImage} : KtNat32{1}; }

KtStatus held_ksa_write(KcWriter *w, void *object, KcTagAttributes *a, const Kind &k) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  KtStatus st = 0;
  if (k.type == 17) {
    _data flags = ki::data_bits(r->update_mode & kStyleModes);
    st |= KsKSAAttributeAdd(a, kStyleFlags, &flags, 0);
  }
  if (k.type != 4) {  // shader entities carry no attributes
    // The state alone is not enough: setting a null icon also marks it as the user's, so the
    // attribute is true only while there is an image.
    _data user = ki::data_bool(r->icon && (r->icon_state & kSnIconUser) ? 1 : 0);
    st |= KsKSAAttributeAdd(a, user_image_attribute(k), &user, 0);
  }
  // The attributes go out with the start element, so they have to be added before it, and the
  // image and the descriptor follow as its children.
  st |= KsKSAWriteStartElement(w, k.tag, a);
  if (KI_FAILED(st)) return st;
  // A shader entity's icon goes with it whatever made it; the others' only when their
  // kind of icon is kept in archives.
  const bool icon_kept = k.type == KI_ENTITY_TYPE_SHADER || (r->icon_state & ks_sn_icon_archive_mask());
  if (r->icon && icon_kept) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  st |= ks_sn_shader_desc_ksa_write(w, r->desc);
  return st;
}

// The write callback receives no tag, so the kind is fixed at compile time with one function per
// kind; the reader can do without, as it finds the tag on the stack.
template <int Which> KtStatus write_of(KcWriter *w, void *object, KcTagAttributes *a) {
  return held_ksa_write(w, object, a, g_kinds[Which]);
}

// Reads the element of a class: the first descriptor and the first image among the
// children (later descriptors are left and warned about).
KtStatus held_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  Kind *k = kind_of_tag(KsKSAReadStackGetId(e) & KI_KSA_ID_MASK);
  if (!k) return kSnBad;
  KtSnShaderDesc *desc = nullptr;
  KtImage *icon = nullptr;
  KtStatus extra = 0;
  bool seen_desc = false;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The list is a ring and the reference points to its last node: starting at the next one and
  // stopping after the reference itself visits each child once. An empty list is null and skips
  // the loop.
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->group == 0 && c->id != KI_KSA_END) {
      const KtNat32 tag = c->id & KI_KSA_ID_MASK;
      if (tag == kTagDesc) {
        if (seen_desc) {
          extra |= kSecondDescriptor;
        } else {
          // Set before the data is looked at, so a first descriptor element that came out empty
          // still counts, and a later one does not take its place.
          seen_desc = true;
          desc = static_cast<KtSnShaderDesc *>(c->data);
          if (!desc) extra |= 2;
          // Clearing the data and ending the id claims the object: the record owns it now, and the
          // stack must not treat it as its own any more.
          c->data = nullptr;
          c->id = KI_KSA_END;
        }
      } else if (tag == kTagImage && !icon && c->data) {
        icon = static_cast<KtImage *>(c->data);
        c->data = nullptr;
        c->id = KI_KSA_END;
      }
    }
    if (n == ring) break;
  }
  if (!desc) {
    if (icon) KiImageDestroy(icon);
    // Without a descriptor there is nothing to hold. Shader entities and render styles answer 2
    // for that, foregrounds and backgrounds fail.
    return k->type == KI_ENTITY_TYPE_SHADER || k->type == KI_ENTITY_TYPE_RENDER_STYLE ? 2 : kSnBad;
  }
  Record *r = make_record(*k, desc, icon);
  if (!r) {
    ks_sn_shader_desc_free(desc, kQuiet);
    if (icon) KiImageDestroy(icon);
    return kSnNoMemory;
  }
  // Replaces the state make_record gave, and is itself replaced below when the user-image
  // attribute is true. Without an image the attribute is ignored.
  if (icon) r->icon_state = kSnIconRead;
  const _data *user = k->type == 4 ? nullptr : KsKSAReadStackGetAttribute(e, user_image_attribute(*k), 1);
  if (icon && user && user->value.boolean) r->icon_state = kSnIconUser;
  if (k->type == 17)
    if (const _data *flags = KsKSAReadStackGetAttribute(e, kStyleFlags, 1)) r->update_mode = flags->value.bits & kStyleModes;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  // Any status but 0, a warning included, means the record was not handed over, so it is freed
  // here.
  if (st) free_record(*k, r, kQuiet);
  return st | extra;
}

KtStatus held_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

void held_ksa_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  if (Kind *k = kind_of_tag(record->id & KI_KSA_ID_MASK)) free_record(*k, static_cast<Record *>(record->data), kQuiet);
  // Cleared so that a second call for the same element returns at the top instead of freeing the
  // record twice.
  record->data = nullptr;
}

}  // namespace

// Returns kSnBad itself, so that a setter can report the wrong type and leave in one statement.
KtStatus ks_sn_bad_var_type(KtNat32 given, KtNat32 expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", given,
                               expected, id);
  return kSnBad;
}

KtNat32 ks_sn_icon_archive_mask(void) {
  KtSnModule *m = ks_sn_module();
  // Tested against icon_state by the archive writer: an icon whose state is bit 4 alone is written
  // when manager flag 0x100 is set (mask 7) and left out otherwise (mask 3).
  return m && (m->manager_flags & 0x100u) ? 7u : 3u;
}

_KtEntity *ks_sn_shader_create(const char *name, void *shader) { return create(kShader, name, shader); }
_KtEntity *ks_sn_render_style_create(const char *name, void *shader) { return create(kStyle, name, shader); }
_KtEntity *ks_sn_foreground_create(const char *name, void *shader) { return create(kForeground, name, shader); }
_KtEntity *ks_sn_background_create(const char *name, void *shader) { return create(kBackground, name, shader); }

// Asks by the shared id, which local_id turns into 3 for shader entities and 4 for the other three
// kinds, so one call serves them all. An entity that cannot answer gives 0.
KtNat32 ks_sn_shader_entity_get_class(_KtEntity *entity) {
  _data v = ki::data_none();
  return KI_FAILED(ks_sn_entity_get_variable(entity, 0x47, &v)) ? 0 : v.value.bits;
}

KtStatus ks_sn_shent_initialise(void) { return initialise({kShader}); }
KtStatus ks_sn_shent_purge(void) { return purge({kShader}); }
KtStatus ks_sn_shent_terminate(void) { return terminate({kShader}); }
KtStatus ks_sn_style_initialise(void) { return initialise({kStyle}); }
KtStatus ks_sn_style_purge(void) { return purge({kStyle}); }
KtStatus ks_sn_style_terminate(void) { return terminate({kStyle}); }
KtStatus ks_sn_fgbg_initialise(void) { return initialise({kForeground, kBackground}); }
KtStatus ks_sn_fgbg_purge(void) { return purge({kForeground, kBackground}); }
KtStatus ks_sn_fgbg_terminate(void) {
  // Tested ahead of terminate's own check, so that a refused call does not release the icon kit of
  // a unit that is not fully running.
  if (!g_kinds[kForeground].up || !g_kinds[kBackground].up) return kSnBad;
  const KtStatus kit = ks_sn_fgbg_icon_release();
  return terminate({kForeground, kBackground}) | kit;
}

bool ks_sn_icons_automatic(void) {
  KtSnModule *m = ks_sn_module();
  return m && m->thumbnails;
}

KtStatus ks_sn_held_declare_ksa_interpreters(void) {
  constexpr KtKSAWriteFunc writers[kKinds] = {write_of<kShader>, write_of<kStyle>, write_of<kForeground>,
                                              write_of<kBackground>};
  constexpr KtNat32 versions[kKinds] = {0, 0x07050000u, 0x07050000u, 0x07050000u};
  KtStatus st = 0;
  KcTagIntBase *background = nullptr;
  // The background comes before the foreground, against the order of the enum, because the
  // foreground copies its attributes from the background's interpreter, which must exist by then.
  for (int i : {kShader, kStyle, kBackground, kForeground}) {
    const Kind &k = g_kinds[i];
    KcTagIntBase *t = KsKSAInterpreterDeclare(k.tag, k.element, versions[i], nullptr, held_ksa_read, writers[i],
                                              held_ksa_destroy, nullptr, held_ksa_unknown, nullptr);
    if (!t) return kSnNoMemory;
    if (i == kStyle) {
      st |= KsKSAInterpreterDeclareAttributeEx(t, kStyleFlags, "style_flags", KI_TYPE_BITFIELD, 0, nullptr);
      st |= KsKSAInterpreterDeclareAttributeEx(t, kUserImage, "user_image", KI_TYPE_BOOLEAN, 0, nullptr);
    } else if (i == kBackground) {
      background = t;
      st |= KsKSAInterpreterDeclareAttributeEx(t, 1, "user_image", KI_TYPE_BOOLEAN, 0, nullptr);
    } else if (i == kForeground) {
      // Gives the foreground user_image under the same number 1, which user_image_attribute counts
      // on.
      st |= KsKSAInterpreterCopyAttributes(background, t);
    }
    st |= KsKSAInterpreterAssignChild(k.tag, kTagImage);
    st |= KsKSAInterpreterAssignChild(k.tag, kTagDesc);
  }
  return st;
}
