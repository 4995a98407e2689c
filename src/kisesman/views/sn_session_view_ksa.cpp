// The session view in text archives: the "SessionViewEntity" element, its attributes
// (the record's fields, drivers by name, the three methods), the methods' styles, the
// children as an entity table and the control-interface child.

#include "kiksaio.h"
#include "sn_module.h"
#include "sn_persist.h"
#include "views/sn_session_view.h"

namespace {

// Registers the text archive element of a session view and supplies its handlers for writing,
// reading, unknown sub-elements and destruction. Writing puts the plain fields into attributes,
// then the styles, a table of children and the controller into sub-elements. Reading creates the
// record on the driver the attributes call for, fills it, and claims the sub-elements from the
// reader to hand them on. A style is tied to its method by order alone, so writer and reader must
// keep the same method order. A view written as attached is attached later, through
// sn_session_view_read_complete.
constexpr KtNat32 kTagView = 0x17001Eu, kTagEntity = 0x17000Au, kTagTable = 0x170068u;
constexpr KtNat32 kVersion = 0x07070000u;
constexpr KtNat32 kWriteFlagged = KI_KSA_WRITE_REFERENCE;  // the controller entity: 0x1000000 | tag
constexpr KtNat32 kNoMouseAction = 24;
constexpr KtNat32 kMaxOwnGeomId = 252;
// The same bits the stream reader keeps, so a view comes back with the same flags from either
// form.
constexpr KtNat32 kKeptIntFlags = 0x1E000000u;
constexpr KtNat32 kDestroyDiscard = 0x40000001u;
// Some numbers are reached by arithmetic: kWidth + i runs over the six sizes, 9 to 14, and
// kStdMethod + i over the three methods, 20 to 22. Those runs must stay unbroken and in this
// order.
enum Attr : KtNat32 {
  kFlags = 1, kIntFlags = 2, kDriver = 3, kImageDriver = 4, kViewType = 5, kFill = 6, kHighlight = 7, kBounds = 8,
  kWidth = 9, kHeight = 10, kDevWidth = 11, kDevHeight = 12, kXOffset = 13, kYOffset = 14, kGeomId = 15,
  kDefUpdate = 16, kMouseAction = 17, kRadioFlags = 18, kLfrtFlags = 19, kStdMethod = 20, kAutoMethod = 21,
  kActiveMethod = 22, kAuxFlags = 23
};
// The children the archive keeps in the element's entity table.
constexpr KtNat32 kTableChildren[] = {KI_ENTITY_TYPE_SCENE, KI_ENTITY_TYPE_VIEW_CONFIG, KI_ENTITY_TYPE_TEXTURE_SPACE,
                                      KI_ENTITY_TYPE_RADIOSITY_CONTROL};

_data colour_value(const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return d;
}

_data bounds_value(const KtBounds b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 6; ++i) d.value.floats[i] = b[i];
  return d;
}

// Only the type tag changes. The number stays in the nat32 member, which is where read_methods
// looks for it.
_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// A style wins over the execute word. The marker tells the reader that the style itself follows as
// a sub-element.
KtNat32 method_word(const KtRenderMethod &m) { return m.style ? kSnMethodByStyle : m.execute; }

KtStatus add_attributes(KtSessionViewData *v, KcTagAttributes *a) {
  auto add = [a](KtNat32 n, _data d) { return KsKSAAttributeAdd(a, n, &d, 0); };
  KtStatus st = add(kFlags, ki::data_bits(v->view_flags));
  st |= add(kAuxFlags, ki::data_bits(v->view_aux_flags));
  st |= add(kIntFlags, ki::data_bits(v->view_int_flags));
  // No name is written for a window driver. view_ksa_read then passes a null name, and the flag
  // alone leads to the driver.
  if (!(v->view_int_flags & kSnViewWindowDriver)) st |= add(kDriver, ki::data_string(sn_session_view_driver_name(v->driver)));
  // A constant, like the mouse action further down; read_fields looks at neither.
  st |= add(kViewType, ki::data_nat32(0));
  st |= add(kImageDriver, ki::data_string(sn_session_view_driver_name(v->image_driver)));
  st |= add(kFill, colour_value(v->fill_colour));
  st |= add(kHighlight, colour_value(v->highlight_colour));
  st |= add(kBounds, bounds_value(v->bounds));
  // The order has to match the attribute numbers: sizes[2], the device width, goes to 9 + 2 = 11,
  // which is kDevWidth. read_fields relies on the same order.
  const KtNat32 sizes[] = {v->width, v->height, v->dev_width, v->dev_height, v->x_offset, v->y_offset};
  for (KtNat32 i = 0; i < 6; ++i) st |= add(kWidth + i, ki::data_nat32(sizes[i]));
  // An id from 1 to 252 is kept and any other becomes 0, so 253 is written as 0.
  st |= add(kGeomId, ki::data_nat32(v->geom_id >= 1 && v->geom_id <= kMaxOwnGeomId ? v->geom_id : 0));
  st |= add(kDefUpdate, ki::data_nat32(v->def_update));
  st |= add(kMouseAction, ki::data_nat32(kNoMouseAction));
  st |= add(kRadioFlags, ki::data_nat32(v->radiosity.radio_flags));
  st |= add(kLfrtFlags, ki::data_nat32(v->lfrt_flags));
  st |= add(kStdMethod, enum_value(method_word(v->std_method)));
  st |= add(kAutoMethod, enum_value(method_word(v->auto_method)));
  st |= add(kActiveMethod, enum_value(method_word(v->active_method)));
  return st;
}

// The children table as written: the set-aside scene and view config while a
// pre-defined geometry is shown.
_KtEntity *written_child(KtSessionViewData *v, KtNat32 type) {
  if (type == KI_ENTITY_TYPE_SCENE && v->saved_scene) return v->saved_scene;
  if (type == KI_ENTITY_TYPE_VIEW_CONFIG && v->saved_view_config) return v->saved_view_config;
  return ks_sn_session_view_get_child(v, type);
}

KtStatus write_children(KcWriter *w, KtSessionViewData *v) {
  // A table of its own is filled for writing, so the view's children are not touched, unlike in
  // the stream form, which swaps entities in the live table.
  KtEntityTable table{};
  KtStatus st = ks_sn_entity_table_init(&table);
  if (KI_FAILED(st)) return st;
  for (KtNat32 type : kTableChildren)
    if (_KtEntity *c = written_child(v, type)) ks_sn_entity_table_set_entity(&table, type, c);
  // The view's own children are written in full, also for a view kept in a session
  // (the table writes entities of another session than its root by path).
  _KtEntity *session = v->session && v->session->entity ? v->session->entity : v->entity;
  // A view without a session, or whose session has no entity, is written with its own entity as
  // the root.
  KsEntityTableWrite write{&table, session};
  st = KsKSAInterpreterWrite(kTagTable, w, 0, 0, &write);
  ks_sn_entity_table_destroy(&table, 0, 0);  // the entities stay the view's
  return st;
}

// Styles carry no mark of their method. If the auto and active methods have styles and the
// standard one has not, attributes 21 and 22 hold the marker and two entity elements follow; on
// reading, the first goes to the auto method and the second to the active one.
KtStatus view_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *v = static_cast<KtSessionViewData *>(object);
  if (!v) return kSnBad;
  KtStatus st = add_attributes(v, a);
  st |= KsKSAWriteStartElement(w, kTagView, a);
  if (KI_FAILED(st)) return st;
  // The styles in method order, each only while nothing before it failed.
  for (const KtRenderMethod *m : {&v->std_method, &v->auto_method, &v->active_method})
    if (m->style && !KI_FAILED(st)) st |= KsKSAInterpreterWrite(kTagEntity, w, 0, 0, m->style);
  if (!KI_FAILED(st)) st |= write_children(w, v);
  // The controller is not among kTableChildren. It goes out as a flagged entity, which is how
  // take_children tells it from a style.
  _KtEntity *controller = ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_CONTROL_INTERFACE);
  // Asks for a status of exactly 0, so a nonzero status that is no failure also leaves the
  // controller out.
  if (st == 0 && controller) st |= KsKSAInterpreterWrite(kWriteFlagged | kTagEntity, w, 0, 0, controller);
  return st;
}

/* ---- reading ----------------------------------------------------------------------------------------------------------------- */

const _data *attribute(KcTagStackElement *e, KtNat32 n) { return KsKSAReadStackGetAttribute(e, n, 1); }

// An attribute that is not there leaves the value the new record came with. An image driver that
// cannot be found by name likewise leaves the record's own in place.
void read_fields(KcTagStackElement *e, KtSessionViewData *v) {
  if (const _data *d = attribute(e, kImageDriver))
    v->image_driver = sn_session_view_restore_driver_name(d->value.string, v->image_driver);
  if (const _data *d = attribute(e, kAuxFlags)) v->view_aux_flags = d->value.bits;
  if (const _data *d = attribute(e, kFill)) v->fill_colour = d->value.colour;
  if (const _data *d = attribute(e, kHighlight)) v->highlight_colour = d->value.colour;
  if (const _data *d = attribute(e, kBounds))
    for (int i = 0; i < 6; ++i) v->bounds[i] = d->value.floats[i];
  KtNat32 *sizes[] = {&v->width, &v->height, &v->dev_width, &v->dev_height, &v->x_offset, &v->y_offset};
  for (KtNat32 i = 0; i < 6; ++i)
    if (const _data *d = attribute(e, kWidth + i)) *sizes[i] = d->value.nat32;
  if (const _data *d = attribute(e, kGeomId)) v->geom_id = d->value.nat32;
  if (const _data *d = attribute(e, kLfrtFlags)) v->lfrt_flags = d->value.nat32;
  if (const _data *d = attribute(e, kDefUpdate)) v->def_update = d->value.nat32;
  if (const _data *d = attribute(e, kRadioFlags)) v->radiosity.radio_flags = d->value.nat32;
}

// The methods: an attribute of the marker waits for a style, any other is the execute.
KtStatus read_methods(KcTagStackElement *e, KtSessionViewData *v, KtRenderMethod **waiting, int *count) {
  // waiting needs room for three entries, one for each method. Methods are added in attribute
  // order, the order in which the styles were written.
  KtStatus st = 0;
  *count = 0;
  KtRenderMethod *methods[] = {&v->std_method, &v->auto_method, &v->active_method};
  for (KtNat32 i = 0; i < 3; ++i) {
    const _data *d = attribute(e, kStdMethod + i);
    if (!d) continue;
    if (d->value.nat32 == kSnMethodByStyle) {
      waiting[(*count)++] = methods[i];
    } else {
      const KtStatus s = ks_sn_render_method_assign_execute(methods[i], d->value.nat32);
      // kSnNothingChanged is an accepted outcome and is kept out of the status.
      if (s != kSnNothingChanged) st |= s;
    }
  }
  return st;
}

// Holds the claimed sub-elements until they are handed on. Whatever is set here needs a taker in
// view_ksa_read, on the failing path too.
struct Taken {
  _KtEntity *controller = nullptr;
  _KtEntity *styles[3] = {};
  int style_count = 0;
  KtEntityTable *table = nullptr;
};

// Takes the first flagged entity as the controller, up to three plain entities as styles and the
// first table. A second controller, a fourth style or a second table is not claimed.
Taken take_children(KcTagStackElement *e) {
  Taken t;
  ks_sn_ksa_each_child(e, [&](_KtKSAObject *c) {
    const KtNat32 tag = c->id & KI_KSA_ID_MASK;
    const bool flagged = c->flags & 0x1u;
    if (tag == kTagEntity && flagged && !t.controller) {
      t.controller = static_cast<_KtEntity *>(c->data);
    } else if (tag == kTagEntity && !flagged && t.style_count < 3) {
      t.styles[t.style_count++] = static_cast<_KtEntity *>(c->data);
    } else if (tag == kTagTable && !t.table) {
      t.table = static_cast<KtEntityTable *>(c->data);
    } else {
      return;  // left to the reader
    }
    // Reached only for a child stored above, so a claimed child has a pointer in the result.
    ks_sn_ksa_claim(c);
  });
  return t;
}

// The styles read go to the waiting methods in order, unless a controller carries them.
KtStatus give_styles(KtSessionViewData *v, Taken &t, KtRenderMethod **waiting, int waiting_count) {
  // With two styles and one waiting method, the first is assigned and the second destroyed. A
  // count of 0 destroys them all, and so does a controller. After a failed assignment the styles
  // still to come are destroyed as well.
  KtStatus st = 0;
  for (int i = 0; i < t.style_count; ++i) {
    _KtEntity *style = t.styles[i];
    if (!t.controller && i < waiting_count && !KI_FAILED(st)) st |= ks_sn_render_method_assign_style(waiting[i], style);
    else ks_sn_entity_destroy(style, kDestroyDiscard);
  }
  (void)v;
  return st;
}

void take_table(KtSessionViewData *v, KtEntityTable *table) {
  if (!table) return;
  // The struct is copied whole, so v->children takes over what the read table holds, and
  // afterwards only the outer block is freed. Destroying the read table in the usual way would
  // pull its contents from under the record.
  ks_sn_entity_table_destroy(&v->children, 0, 0);
  v->children = *table;
  KiDeallocate(table);
}

// Builds the record from one element. The returns up to the creation of the record come before any
// sub-element is claimed; from take_children on, the claimed ones have to be passed on whatever
// the status is.
KtStatus view_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *flags = attribute(e, kFlags), *int_flags = attribute(e, kIntFlags);
  if (!flags || !int_flags) return 2;
  // A copy, because sn_session_view_read_driver may clear bits in it. A view that ends on the null
  // driver thus reaches the attach step without its old driver kind.
  KtBitfield kept = int_flags->value.bits;
  const _data *name = attribute(e, kDriver);
  void *driver = sn_session_view_read_driver(name ? name->value.string : nullptr, &kept);
  if (!driver) return 2;
  KtSessionViewData *v = sn_session_view_record_create(driver);
  if (!v) return kSnNoMemory;
  if (driver == sn_session_view_null_driver()) v->view_int_flags &= ~kSnViewDriverKinds;
  v->view_flags |= flags->value.bits;
  v->view_int_flags |= kept & kKeptIntFlags;
  KtSnTree *tree = ks_sn_tree();
  // The entity may not be known yet. The field then stays null until sn_session_view_read_complete
  // sets it.
  v->entity = tree ? tree->reading_entity : nullptr;
  read_fields(e, v);
  KtRenderMethod *waiting[3];
  int waiting_count = 0;
  KtStatus st = read_methods(e, v, waiting, &waiting_count);
  Taken t = take_children(e);
  // Has to run before the controller is taken: it replaces the whole children table, and a
  // controller set earlier would be lost with the old one.
  take_table(v, t.table);
  // A failed read goes through give_styles too, with no method waiting, so that the claimed styles
  // are destroyed.
  if (!KI_FAILED(st)) st |= give_styles(v, t, waiting, waiting_count);
  else give_styles(v, t, waiting, 0);
  // Not tied to the status: the claimed controller goes into the record even when that is freed
  // right after.
  if (t.controller) sn_session_view_take_read_controller(v, t.controller);
  if (KI_FAILED(st)) {
    sn_session_view_record_free(v);
    return st;
  }
  v->prim_entity_mask = sn_session_view_prim_mask(v->prim_entity_mask, v->view_flags);
  // Attached as written once the entity exists (sn_session_view_read_complete).
  if (!(kept & kSnViewAttached)) sn_session_view_attach_restored(v, kept);
  else v->view_int_flags |= kSnViewAttached;
  // On 0 the reader has the record. Any other result, failure or not, leaves it here to be freed.
  const KtStatus r = KsKSAReadStackReturn(e, v);
  if (r) sn_session_view_record_free(v);
  return r;
}

// Sub-elements no reader took stay with the record and are written back with it.
KtStatus view_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  // Without a record, or with one whose data is already cleared, there is nothing to keep and 0 is
  // returned.
  auto *v = record ? static_cast<KtSessionViewData *>(record->data) : nullptr;
  return v ? ks_sn_ksa_unknown_elems_handle(&v->unknown_elements, unknown, mode == 1) : 0;
}

// The tag is checked before the data is taken for a session view. The pointer is cleared in any
// case, so a second call finds nothing to free.
void view_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data && (record->id & KI_KSA_ID_MASK) == kTagView)
    sn_session_view_record_free(static_cast<KtSessionViewData *>(record->data));
  if (record) record->data = nullptr;
}

}  // namespace

void sn_session_view_take_read_controller(KtSessionViewData *v, _KtEntity *controller) {
  // Must be in the table before the radiosity lookup below, which gets at the controller through
  // the record.
  ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_CONTROL_INTERFACE, controller);
  // The radiosity control read in the table belongs to the radiosity controller when
  // that holds this very entity; any other is a stray one the controllers replace.
  if (_KtEntity *control = ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL)) {
    // The slot is emptied in both cases: the control either belongs to its holder or is destroyed,
    // and the table must not go on pointing to it.
    ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL, nullptr);
    _KtEntity *holder = nullptr;
    if (sn_session_view_get_radiosity_control(v, &holder) == control && holder) {
      control->parent = holder;
    } else {
      // A stray control whose parent is the view's entity is unlinked from it before it is
      // destroyed.
      if (control->parent == v->entity) control->parent = nullptr;
      ks_sn_entity_destroy(control, kDestroyDiscard);
    }
  }
  v->view_int_flags |= kSnViewControllers;
}

// Gives the record its entity and carries out the attach that view_ksa_read put off. A repeated
// call with the same entity does nothing, since the entity is stored before the attach.
void sn_session_view_read_complete(KtSessionViewData *v, _KtEntity *entity) {
  if (!v || v->entity == entity) return;
  v->entity = entity;
  if (v->view_int_flags & kSnViewAttached) sn_session_view_attach_restored(v, kSnViewAttached);
}

KtStatus ks_sn_session_view_declare_ksa_interpreter(void) {
  // An element already declared is left as it is, so the call can be repeated.
  if (KsKSAInterpreterGet(kTagView)) return 0;
  KcTagIntBase *i = KsKSAInterpreterDeclare(kTagView, "SessionViewEntity", kVersion, nullptr, view_ksa_read,
                                            view_ksa_write, view_ksa_destroy, nullptr, view_ksa_unknown, nullptr);
  if (!i) return kSnNoMemory;
  const _data zero = ki::data_nat32(0), no_bits = ki::data_bits(0), def_update = ki::data_nat32(kSnViewDefaultUpdate);
  const _data no_method = enum_value(0);
  struct Decl {
    KtNat32 n;
    const char *name;
    KtNat32 type;
    KtBoolean required;
    const _data *def;
  };
  // The two required attributes are the ones view_ksa_read cannot do without. The driver name has
  // to stay optional, because it is not written for a window driver.
  const Decl decls[] = {
      {kFlags, "view_flags", KI_TYPE_BITFIELD, 1, &no_bits},      {kAuxFlags, "view_aux_flags", KI_TYPE_BITFIELD, 0, &no_bits},
      {kIntFlags, "view_int_flags", KI_TYPE_BITFIELD, 1, &no_bits}, {kDriver, "driver_name", KI_TYPE_STRING, 0, nullptr},
      {kImageDriver, "img_driver_name", KI_TYPE_STRING, 0, nullptr}, {kViewType, "view_type", KI_TYPE_NAT32, 0, nullptr},
      {kFill, "fill_colour", KI_TYPE_COLOUR, 0, nullptr},        {kHighlight, "highlight_colour", KI_TYPE_COLOUR, 0, nullptr},
      {kBounds, "bounds", KI_TYPE_BOUNDS, 0, nullptr},           {kWidth, "width", KI_TYPE_NAT32, 0, &zero},
      {kHeight, "height", KI_TYPE_NAT32, 0, &zero},              {kDevWidth, "dev_width", KI_TYPE_NAT32, 0, &zero},
      {kDevHeight, "dev_height", KI_TYPE_NAT32, 0, &zero},       {kXOffset, "x_offset", KI_TYPE_NAT32, 0, &zero},
      {kYOffset, "y_offset", KI_TYPE_NAT32, 0, &zero},           {kGeomId, "geom_id", KI_TYPE_NAT32, 0, nullptr},
      {kDefUpdate, "def_update", KI_TYPE_NAT32, 0, &def_update}, {kMouseAction, "mouse_action", KI_TYPE_NAT32, 0, nullptr},
      {kRadioFlags, "radio_flags", KI_TYPE_NAT32, 0, nullptr},   {kLfrtFlags, "lfrt_flags", KI_TYPE_NAT32, 0, nullptr},
      {kStdMethod, "std_method", KI_TYPE_ENUM, 0, &no_method},   {kAutoMethod, "auto_method", KI_TYPE_ENUM, 0, &no_method},
      {kActiveMethod, "active_method", KI_TYPE_ENUM, 0, &no_method},
  };
  KtStatus st = 0;
  for (const Decl &d : decls) st |= KsKSAInterpreterDeclareAttributeEx(i, d.n, d.name, d.type, d.required, d.def);
  // These two tags cover what the writer nests in the element: styles and controller as entities,
  // the other children as the table.
  for (KtNat32 child : {kTagEntity, kTagTable}) st |= KsKSAInterpreterAssignChild(kTagView, child);
  return st;
}
