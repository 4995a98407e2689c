// The session view in the session manager's entity streams: flags, drivers by name,
// colours, bounds, sizes, geometry id, update flags, the children and the render
// methods. Older stream versions also carry the camera view and the old method words;
// the reader takes every version the writer produces.

#include <cstring>

#include "kidriver.h"
#include "kiview.h"
#include "sn_module.h"
#include "sn_persist.h"
#include "views/sn_session_view.h"
#include "shading/sn_shent.h"

namespace {

// Carries a session view record to the entity stream and back, field by field, with the stream
// version deciding which fields are present. Nothing in the stream names a field, so
// sn_session_view_save and sn_session_view_restore have to walk the fields in the same order, and
// a change to one needs its counterpart in the other. Restore settles the driver first, because
// the record is created on it, and holds the camera view apart until the children are in place.
// Status words are or-ed together; a failing read stops the reading and frees the record if there
// is one.
constexpr KtNat32 kObjString = KI_DATA_OBJECT_STRING, kObjColour = KI_DATA_OBJECT_COLOUR,
                  kObjBounds = KI_DATA_OBJECT_BOUNDS, kObjFloat = KI_DATA_OBJECT_FLOAT,
                  kObjExecute = KI_DATA_OBJECT_ENUM, kObjView = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_VIEW;
constexpr KtNat32 kNoView = 0xFFFFFFFFu;        // item 4: a view follows
constexpr KtNat32 kOldExecute = 0x200001u;      // the method word of the old layout
// Written whatever the view holds, and dropped again by restore_fields.
constexpr KtNat32 kNoMouseAction = 24;
constexpr KtNat32 kUseViewVar = 0x1708007u;
constexpr KtNat32 kWindowDriverSlot = 1;
constexpr KtNat32 kViewChildFlags = 0x40030000u;
// Bits 25 to 28 of the stream's word are copied into the record. The whole word is still passed on
// to sn_session_view_attach_restored.
constexpr KtNat32 kKeptIntFlags = 0x1E000000u;
constexpr KtNat32 kMaxOwnGeomId = 252;
// Stream versions where the form changed.
constexpr KtNat32 kFirst = 2, kIntFlagsFrom = 3, kUseViewFrom = 9, kViewUpTo = 23, kHighlightFrom = 4,
                  kAutoWordFrom = 4, kOldMethodsUpTo = 16, kDefUpdateFrom = 6, kRadioFrom = 10, kRadioFloatUpTo = 19,
                  kChildrenFrom = 11, kMethodsFrom = 17;

// Ids 1 to 252 are written as they are and any other as 0: 252 stays 252, 253 becomes 0. The
// reader stores the word as it comes, so the limit is applied on writing.
KtNat32 saved_geom_id(KtNat32 id) { return id >= 1 && id <= kMaxOwnGeomId ? id : 0; }

// A string goes to ks_sn_data_save as the pointer itself, while handles, colours, bounds and
// floats go by their address.
KtStatus put_text(const char *text, void *stream) { return ks_sn_data_save(kObjString, const_cast<char *>(text), stream); }

// The view-config child whose view is written (the set-aside one while a pre-defined
// geometry is shown).
_KtEntity *written_view_config(KtSessionViewData *v) {
  // While a config is set aside, the one in the table belongs to the temporary display, and its
  // view must not reach the stream.
  return v->saved_view_config ? v->saved_view_config : ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_VIEW_CONFIG);
}

// The pointer in the variable holds one of two things: a use-view code, below kSnUseViewCodes, or
// a view handle. No config child or a failed query gives 0, which save_view then handles like a
// code.
uintptr_t config_view(KtSessionViewData *v) {
  _KtEntity *config = written_view_config(v);
  _data value = ki::data_none();
  if (!config || KI_FAILED(ks_sn_entity_get_variable(config, kUseViewVar, &value))) return 0;
  return reinterpret_cast<uintptr_t>(value.value.ptr);
}

// Up to version 8 a single view handle is written, null in place of a use-view code, for which
// that layout has no room. Versions 9 to 23 start with a word: a use-view code stands there alone,
// while a real view is announced by kNoView and follows as a handle. From version 24 nothing is
// written.
KtStatus save_view(KtSessionViewData *v, KtNat32 version, void *stream) {
  if (version > kViewUpTo) return 0;
  const uintptr_t view = config_view(v);
  void *none = nullptr;
  if (version < kUseViewFrom) {
    void *handle = view >= kSnUseViewCodes ? reinterpret_cast<void *>(view) : nullptr;
    return ks_sn_data_save(kObjView, &handle, stream);
  }
  const KtNat32 code = view < kSnUseViewCodes ? static_cast<KtNat32>(view) : kNoView;
  KtStatus s = ks_sn_word_save(code, stream);
  if (code == kNoView) {
    void *handle = reinterpret_cast<void *>(view);
    s |= ks_sn_data_save(kObjView, &handle, stream);
  }
  // This null view is the item drop_old_view reads. Without it the reader would take the image
  // driver's name for a view.
  return s | ks_sn_data_save(kObjView, &none, stream);
}

// The children without the view-config child; the set-aside scene stands in for the
// temporary one while a pre-defined geometry is shown.
KtStatus save_children(KtSessionViewData *v, void *stream) {
  // Setting an entity hands back the one it replaces, which is how both slots can be put back
  // below. Do not return between the swaps: the live view would be left without its view config
  // and, with a scene set aside, showing the wrong one. A failed save therefore still runs on to
  // the restoring calls.
  _KtEntity *config = ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_VIEW_CONFIG, nullptr);
  _KtEntity *temporary = v->saved_scene ? ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_SCENE, v->saved_scene) : nullptr;
  const KtStatus s = ks_sn_entity_table_save(&v->children, nullptr, stream);
  if (v->saved_scene) ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_SCENE, temporary);
  ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_VIEW_CONFIG, config);
  return s;
}

// Versions 4 to 16 get three words, version 3 gets two and version 17 on none. The word is the
// same constant whatever methods the record has. restore_old_methods takes the three as standard,
// auto and active method, and the two of version 3 as standard and active.
KtStatus save_old_methods(KtNat32 version, void *stream) {
  KtNat32 word = kOldExecute;
  KtStatus s = 0;
  if (version <= kOldMethodsUpTo) s |= ks_sn_data_save(kObjExecute, &word, stream);
  if (version >= kAutoWordFrom && version <= kOldMethodsUpTo) s |= ks_sn_data_save(kObjExecute, &word, stream);
  if (version >= kIntFlagsFrom && version <= kOldMethodsUpTo) s |= ks_sn_data_save(kObjExecute, &word, stream);
  return s;
}

}  // namespace

/* ---- drivers by name ---------------------------------------------------------------------------------------------------- */

const char *sn_session_view_driver_name(void *driver) {
  // Nothing is allocated here, and callers use the text without freeing it. A null driver, a
  // failed query, an answer that is no string and an empty name all give "none".
  _data name = ki::data_none();
  if (driver && !KI_FAILED(KiDriverGetControl(static_cast<_KtDriver *>(driver), KI_CONTROL_DRIVER_NAME, &name)) &&
      name.type == KI_TYPE_STRING && name.value.string && *name.value.string)
    return name.value.string;
  return "none";
}

KtStatus sn_session_view_save_driver(void *driver, void *stream) { return put_text(sn_session_view_driver_name(driver), stream); }

// A null or empty name, "none" and a name no driver answers to all end in the fallback, so the
// result is null only when the fallback is.
void *sn_session_view_restore_driver_name(const char *name, void *fallback) {
  if (!name || !*name || std::strcmp(name, "none") == 0) return fallback;
  void *found = KiDriverFindFromName(name);
  return found ? found : fallback;
}

// The name read is freed here, also after a failed read. A name that is not found gives the
// fallback with a good status, but a failed read gives null, so look at the status before storing
// *driver.
KtStatus sn_session_view_restore_driver(void *stream, void *fallback, void **driver) {
  char *name = nullptr;
  const KtStatus s = ks_sn_data_restore(kObjString, &name, stream);
  *driver = KI_FAILED(s) ? nullptr : sn_session_view_restore_driver_name(name, fallback);
  KiDeallocate(name);
  return s;
}

// Chooses the driver for the stream reader and the text archive reader alike. With
// kSnViewWindowDriver set, the name is ignored and the driver slot is asked instead. Ending on the
// null driver clears kSnViewDriverKinds in the caller's flags, so the attach step no longer sees
// the kind that was written. Null comes back only when there is no null driver either.
void *sn_session_view_read_driver(const char *name, KtBitfield *int_flags) {
  void *null_driver = sn_session_view_null_driver();
  void *driver = (*int_flags & kSnViewWindowDriver) ? ks_sn_driver_lookup(kWindowDriverSlot) : nullptr;
  // A window driver not installed where the view is read: it comes back on the null driver.
  if (!driver) driver = sn_session_view_restore_driver_name((*int_flags & kSnViewWindowDriver) ? nullptr : name, null_driver);
  if (driver && driver == null_driver) *int_flags &= ~kSnViewDriverKinds;
  return driver;
}

/* ---- the record --------------------------------------------------------------------------------------------------------- */

KtStatus sn_session_view_save(_KtEntity *, void *data, void *stream) {
  auto *v = static_cast<KtSessionViewData *>(data);
  const KtNat32 version = ks_sn_entity_write_item_version();
  if (!v || version < kFirst) return kSnBad;
  KtStatus s = ks_sn_word_save(v->view_flags, stream);
  if (version >= kIntFlagsFrom) s |= ks_sn_word_save(v->view_int_flags, stream);
  // With a window driver the name is left out: the reader finds the flag in the word just before
  // and expects no string.
  if (!(v->view_int_flags & kSnViewWindowDriver) || version < kIntFlagsFrom) s |= sn_session_view_save_driver(v->driver, stream);
  s |= save_view(v, version, stream);
  s |= sn_session_view_save_driver(v->image_driver, stream);
  s |= ks_sn_data_save(kObjColour, &v->fill_colour, stream);
  if (version >= kHighlightFrom) s |= ks_sn_data_save(kObjColour, &v->highlight_colour, stream);
  s |= ks_sn_data_save(kObjBounds, &v->bounds, stream);
  for (KtNat32 word : {v->width, v->height, v->dev_width, v->dev_height, v->x_offset, v->y_offset})
    s |= ks_sn_word_save(word, stream);
  if (version >= kIntFlagsFrom) s |= ks_sn_word_save(saved_geom_id(v->geom_id), stream);
  s |= save_old_methods(version, stream);
  if (version >= kDefUpdateFrom) s |= ks_sn_word_save(v->def_update, stream);
  s |= ks_sn_word_save(kNoMouseAction, stream);
  if (version >= kRadioFrom) s |= ks_sn_word_save(v->radiosity.radio_flags, stream);
  // Versions 10 to 19 have a float at this place. The zero keeps the layout, and restore_fields
  // reads and drops it.
  if (version >= kRadioFrom && version <= kRadioFloatUpTo) {
    KtFloat zero = 0;
    s |= ks_sn_data_save(kObjFloat, &zero, stream);
  }
  if (version >= kChildrenFrom) s |= save_children(v, stream);
  if (version >= kMethodsFrom) {
    s |= ks_sn_word_save(v->lfrt_flags, stream);
    for (const KtRenderMethod *m : {&v->std_method, &v->auto_method, &v->active_method})
      s |= ks_sn_render_method_save(m, stream);
  }
  return s;
}

namespace {

// Steps 3 and 5 of a read: the view of the view-config child (a use-view code or a
// view handle), and the null view the old layout wrote after it.
KtStatus restore_view(KtNat32 version, void *stream, void **view) {
  *view = nullptr;
  if (version > kViewUpTo) return 0;
  if (version < kUseViewFrom) return ks_sn_data_restore(kObjView, view, stream);
  KtNat32 code = 0;
  KtStatus s = ks_sn_word_restore(&code, stream);
  if (KI_FAILED(s)) return s;
  // Has to come before the range check below, which would reject this marker as too large for a
  // use-view code.
  if (code == kNoView) return ks_sn_data_restore(kObjView, view, stream);
  // Any other word is a use-view code: one past them would pass for a view handle.
  if (code >= kSnUseViewCodes) return kSnBad;
  *view = reinterpret_cast<void *>(static_cast<uintptr_t>(code));
  return s;
}

// A stream may name the view read before by reference here: that one is kept.
KtStatus drop_old_view(KtNat32 version, void *stream, const void *kept) {
  if (version < kUseViewFrom || version > kViewUpTo) return 0;
  void *view = nullptr;
  const KtStatus s = ks_sn_data_restore(kObjView, &view, stream);
  // When the view kept is a use-view code it equals no handle, so a view found here is then
  // destroyed.
  if (view && view != kept) KiViewDestroy(static_cast<KtView>(view));
  return s;
}

// Stops at the first failure; the sizes not yet read keep the record's own values.
KtStatus restore_sizes(KtSessionViewData *v, void *stream) {
  KtStatus s = 0;
  for (KtNat32 *word : {&v->width, &v->height, &v->dev_width, &v->dev_height, &v->x_offset, &v->y_offset})
    if (!KI_FAILED(s)) s |= ks_sn_word_restore(word, stream);
  return s;
}

KtStatus restore_old_methods(KtSessionViewData *v, KtNat32 version, void *stream) {
  KtStatus s = 0;
  for (KtRenderMethod *m : {&v->std_method, &v->auto_method, &v->active_method}) {
    if (m == &v->auto_method && version < kAutoWordFrom) continue;
    KtNat32 word = 0;
    s |= ks_sn_data_restore(kObjExecute, &word, stream);
    if (KI_FAILED(s)) return s;
    // Only a failing assignment is reported. Any other status it gives is not merged into s.
    const KtStatus a = ks_sn_render_method_assign_execute(m, word);
    if (KI_FAILED(a)) return a;
  }
  return s;
}

// The version tests mirror those of the save. Version 18, for example, reads the image driver,
// both colours, bounds, sizes, geometry id, update flags, mouse word, radiosity flags, the float
// to be dropped and the children, but no old method words, as 18 is above 16.
KtStatus restore_fields(KtSessionViewData *v, KtNat32 version, void *stream) {
  void *image_driver = nullptr;
  KtStatus s = sn_session_view_restore_driver(stream, v->image_driver, &image_driver);
  if (KI_FAILED(s)) return s;
  v->image_driver = image_driver;
  s |= ks_sn_data_restore(kObjColour, &v->fill_colour, stream);
  if (!KI_FAILED(s) && version >= kHighlightFrom) s |= ks_sn_data_restore(kObjColour, &v->highlight_colour, stream);
  if (!KI_FAILED(s)) s |= ks_sn_data_restore(kObjBounds, &v->bounds, stream);
  if (!KI_FAILED(s)) s |= restore_sizes(v, stream);
  if (!KI_FAILED(s)) s |= ks_sn_word_restore(&v->geom_id, stream);
  if (!KI_FAILED(s) && version <= kOldMethodsUpTo) s |= restore_old_methods(v, version, stream);
  if (!KI_FAILED(s) && version >= kDefUpdateFrom) s |= ks_sn_word_restore(&v->def_update, stream);
  KtNat32 mouse_action = kNoMouseAction;
  if (!KI_FAILED(s)) s |= ks_sn_word_restore(&mouse_action, stream);
  if (!KI_FAILED(s) && version >= kRadioFrom) s |= ks_sn_word_restore(&v->radiosity.radio_flags, stream);
  if (!KI_FAILED(s) && version >= kRadioFrom && version <= kRadioFloatUpTo) {
    KtFloat unused = 0;
    s |= ks_sn_data_restore(kObjFloat, &unused, stream);
  }
  if (!KI_FAILED(s) && version >= kChildrenFrom) s |= ks_sn_entity_table_restore(&v->children, 1, stream);
  return s;
}

// Step 11: below version 17 a render-style child is the standard method's style;
// from 17 the real-time flags and the three methods follow.
KtStatus restore_methods(KtSessionViewData *v, KtNat32 version, void *stream) {
  if (version < kMethodsFrom) {
    _KtEntity *style = ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_RENDER_STYLE);
    if (!style) return 0;
    // The child leaves the table before the method takes it, so the style is not held in two
    // places.
    ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_RENDER_STYLE, nullptr);
    return sn_session_view_set_style(v, &v->std_method, 1, style);
  }
  KtStatus s = ks_sn_word_restore(&v->lfrt_flags, stream);
  for (KtRenderMethod *m : {&v->std_method, &v->auto_method, &v->active_method})
    if (!KI_FAILED(s)) s |= ks_sn_render_method_restore(m, stream);
  return s;
}

}  // namespace

// Creates the record and hands it out through *out, which is null whenever reading fails. Until
// then the driver name, the view and the record are released here on the failing paths.
KtStatus sn_session_view_restore(_KtEntity *entity, void *stream, void **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  const KtNat32 version = ks_sn_entity_read_item_version(stream);
  KtBitfield flags = 0, int_flags = 0;
  KtStatus s = ks_sn_word_restore(&flags, stream);
  if (!KI_FAILED(s)) s |= ks_sn_word_restore(&int_flags, stream);
  if (KI_FAILED(s)) return s;
  char *name = nullptr;
  if (!(int_flags & kSnViewWindowDriver)) {
    s |= ks_sn_data_restore(kObjString, &name, stream);
    if (KI_FAILED(s)) {
      KiDeallocate(name);
      return s;
    }
  }
  void *driver = sn_session_view_read_driver(name, &int_flags);
  KiDeallocate(name);
  if (!driver) return 2;
  void *view = nullptr;
  s |= restore_view(version, stream, &view);
  if (KI_FAILED(s)) return s;
  KtSessionViewData *v = sn_session_view_record_create(driver);
  if (!v) {
    // Below kSnUseViewCodes the pointer is null or a code and no view at all, so it must not be
    // destroyed.
    if (reinterpret_cast<uintptr_t>(view) >= kSnUseViewCodes) KiViewDestroy(static_cast<KtView>(view));
    return kSnNoMemory;
  }
  // The null driver's own answers give no driver kind either.
  if (driver == sn_session_view_null_driver()) v->view_int_flags &= ~kSnViewDriverKinds;
  // Or-ed in, so flags that sn_session_view_record_create set on the new record stay set even when
  // the stream lacks them.
  v->view_flags |= flags;
  v->view_int_flags |= int_flags & kKeptIntFlags;
  v->entity = entity;
  s |= drop_old_view(version, stream, view);
  if (!KI_FAILED(s)) s |= restore_fields(v, version, stream);
  if (!KI_FAILED(s)) s |= restore_methods(v, version, stream);
  if (KI_FAILED(s)) {
    if (reinterpret_cast<uintptr_t>(view) >= kSnUseViewCodes) KiViewDestroy(static_cast<KtView>(view));
  } else {
    *out = v;
    // The view-config child takes the view read (one it cannot take stays here).
    const KtStatus c = sn_session_view_set_view(v, view, kViewChildFlags);
    // A view that was taken is no longer this function's to destroy; one that was refused still
    // is, and the record is then freed below as well.
    if (KI_FAILED(c)) {
      s = c;
      if (reinterpret_cast<uintptr_t>(view) >= kSnUseViewCodes) KiViewDestroy(static_cast<KtView>(view));
    }
  }
  if (KI_FAILED(s)) {
    *out = nullptr;
    sn_session_view_record_free(v);
    return s;
  }
  v->prim_entity_mask = sn_session_view_prim_mask(v->prim_entity_mask, v->view_flags);
  // Comes last, on a filled record, and gets the stream's flag word rather than the few bits kept
  // above. A failure here replaces the status, while *out keeps the record.
  const KtStatus a = sn_session_view_attach_restored(v, int_flags);
  return KI_FAILED(a) ? a : s;
}
