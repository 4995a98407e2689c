// Sessions in text archives: the "SessionEntity" element with its attributes and
// the session's own entities, entity tables and controls as children, and the
// "ControlVariable" element of one control a session keeps.

#include <cstring>
#include <vector>

#include "kiksaio.h"
#include "sn_persist.h"
#include "sessions/sn_session.h"

namespace {

// Every child a session writes carries one of these tags plus a small group number. On the way
// back take_children picks the field by that pair, so the order of the arrays in session_write and
// take_children is part of the stored format.
constexpr KtNat32 kTagSession = 0x17001Du, kTagControl = 0x17006Bu, kTagEntity = 0x17000Au,
                  kTagTable = 0x170068u, kTagView = 0x60u, kTagRadiosity = 0x170064u;
// The same numbers are used to declare, add and fetch an attribute, so a change here has to hold
// for all three.
enum SessionAttr : KtNat32 { kFlags = 1, kFileName = 2, kToneMode = 3, kUp = 4, kFront = 5, kBounds = 6 };
enum ControlAttr : KtNat32 { kValue = 0, kVar = 1 };
// Keeps the low 24 bits of the session's flags, so flags of 0x01000003 are written as 0x3. Bits
// above that are state of the running session and are dropped.
constexpr KtNat32 kWrittenFlags = 0xFFFFFFu;
// A marker carried in a pointer field, not an address: it must never be dereferenced.
const uintptr_t kEveryByPath = 1;  // entity tables: every entity by its path

constexpr KtNameValue kFlagNames[] = {{"KI_SESSION_SAVE_RADIOSITY_SOLUTION", kSnSessSaveRadiosity}, {nullptr, 0}};
constexpr KtNameValue kToneNames[] = {{"KI_SESSION_TONE_MODE_USER", 0},
                                      {"KI_SESSION_TONE_MODE_LINEAR", 1},
                                      {"KI_SESSION_TONE_MODE_PIECEWISE_LINEAR", 2},
                                      {nullptr, 0}};
// The row with a null name ends the table. The first row also supplies the default of the "var"
// attribute, so putting another row first changes what an element without that attribute reads as.
constexpr KtNameValue kControlNames[] = {{"KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS", 0x170001u},
                                         {"KI_CONTROL_SESMAN_ARCHIVE_PATH", 0x170002u},
                                         {"KI_CONTROL_SESMAN_NOTIFY_HANDLER", 0x170003u},
                                         {"KI_CONTROL_SESMAN_VERSION", 0x170004u},
                                         {"KI_CONTROL_SESMAN_CUSTOMISE", 0x170005u},
                                         {"KI_CONTROL_SESMAN_LOCALE", 0x170006u},
                                         {"KI_CONTROL_SESMAN_ROOT", 0x170007u},
                                         {"KI_CONTROL_SESMAN_FLAGS", 0x170008u},
                                         {"KI_CONTROL_SESMAN_CREATE_DEVICE", 0x170009u},
                                         {"KI_CONTROL_SESMAN_DESTROY_DEVICE", 0x17000Au},
                                         {"KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC", 0x17000Bu},
                                         {"KI_CONTROL_SESMAN_CUSTOM_SHADERS", 0x170010u},
                                         {"KI_CONTROL_SESMAN_CAMERA_SENSE", 0x170032u},
                                         {nullptr, 0}};

// One control as the ControlVariable element writes it.
struct Control {
  KtNat32 key;
  // Borrowed from the session's control table, so it is good only while that table is left
  // unchanged.
  const _data *value;
};

// A control read inside a SessionEntity, kept until the session is made.
struct ReadControl {
  KtNat32 key;
  // When this is a string, its text lies directly behind the record in the same block. Copying the
  // struct alone leaves the copy pointing into the old block.
  _data value;
};

_data vector_value(const KtVector &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = v;
  return d;
}

bool is_pointer(const _data &v) { return v.type == KI_TYPE_POINTER || v.type == KI_TYPE_POINTER_ARRAY; }

// Attributes are collected first, then the start element is written, then the children one by one.
// Each status is ORed into `st`, so a warning from an early step stays in the result while a
// failure stops the steps after it.
KtStatus session_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *s = static_cast<KtSnSession *>(object);
  if (!s) return kSnBad;
  // The session's radiosity solution follows when it is to be kept with it.
  const KtNat32 written = (s->flags & kWrittenFlags) | (sn_session_keeps_solution(s) ? kSnSessSolutionFollows : 0u);
  // The follows bit is added after the mask, from what sn_session_keeps_solution says now, and the
  // same value decides at the end whether the radiosity element is written.
  _data flags = ki::data_bits(written);
  // A missing file name is written as an empty string; session_read skips an empty one, so it
  // comes back as no name.
  _data file = ki::data_string(s->file_name ? ks_sn_string_to_utf8(s->file_name) : "");
  _data tone = ki::data_none();
  tone.type = KI_TYPE_ENUM;
  tone.value.enumeration = ks_sn_radiosity_data_get_tone_mode(&s->radiosity_data);
  _data up = vector_value(s->model_up), front = vector_value(s->model_front);
  _data bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 6; ++i) bounds.value.floats[i] = s->bounds[i];
  KtStatus st = KsKSAAttributeAdd(a, kFlags, &flags, 0);
  st |= KsKSAAttributeAdd(a, kFileName, &file, 0);
  st |= KsKSAAttributeAdd(a, kToneMode, &tone, 0);
  st |= KsKSAAttributeAdd(a, kUp, &up, 0);
  st |= KsKSAAttributeAdd(a, kFront, &front, 0);
  st |= KsKSAAttributeAdd(a, kBounds, &bounds, 0);
  st |= KsKSAWriteStartElement(w, kTagSession, a);
  if (KI_FAILED(st)) return st;
  // The index goes out as the group number even when an entry is skipped: with no use_view,
  // default_view is still written as group 1 and finds its own place again.
  void *views[] = {s->use_view, s->default_view};
  for (KtNat8 i = 0; i < 2 && !KI_FAILED(st); ++i)
    if (views[i]) st |= KsKSAInterpreterWrite(kTagView, w, i, 0, views[i]);
  if (KI_FAILED(st)) return st;
  // The pre-defined archive and the archives directory are written only once archives have been
  // merged in. Their null entries hold the positions otherwise, so the rendering controller is
  // group 4 either way.
  const bool merged = s->flags & kSnSessArchiveModified;
  _KtEntity *entities[] = {s->root_directory,
                           s->scene_slot,
                           merged ? s->pre_defined_archive : nullptr,
                           merged ? s->archives_directory : nullptr,
                           s->rendering_controller,
                           s->user_directory};
  KtSnTree *t = ks_sn_tree();
  for (KtNat8 i = 0; i < 6 && !KI_FAILED(st); ++i) {
    if (!entities[i]) continue;
    // The session made its root directory read-only; it still writes it as its own.
    if (t) t->io_own_part = entities[i];
    st |= KsKSAInterpreterWrite(kTagEntity, w, i, 0, entities[i]);
    if (t) t->io_own_part = nullptr;
  }
  if (KI_FAILED(st)) return st;
  // Every entry by its path; the paths into the session itself are found again once
  // the session read meets its entity (sn_session_bind).
  KsEntityTableWrite tables[] = {{&s->created_repositories, reinterpret_cast<_KtEntity *>(kEveryByPath)},
                                 {&s->assigned_repositories, reinterpret_cast<_KtEntity *>(kEveryByPath)},
                                 {&s->current_entities, reinterpret_cast<_KtEntity *>(kEveryByPath)}};
  for (KtNat8 i = 0; i < 3 && !KI_FAILED(st); ++i) st |= KsKSAInterpreterWrite(kTagTable, w, i, 0, &tables[i]);
  // Controls holding pointers mean nothing in another process: they stay behind.
  std::vector<Control> controls;
  void *key = nullptr, *value = nullptr;
  // The table's keys are control numbers stored as pointers. The entries are gathered before any
  // is written, so the walk over the table is finished when the interpreters start to run.
  for (KtBoolean more = s->controls ? KiHashTableGetFirst(s->controls, &key, &value) : 0; more;
       more = KiHashTableGetNext(s->controls, &key, &value))
    if (!is_pointer(*static_cast<_data *>(value)))
      controls.push_back({static_cast<KtNat32>(reinterpret_cast<uintptr_t>(key)), static_cast<_data *>(value)});
  for (Control &c : controls) {
    if (KI_FAILED(st)) break;
    st |= KsKSAInterpreterWrite(kTagControl, w, 0, 0, &c);
  }
  // Testing `written` rather than the session's flags keeps the element and the bit in
  // "sess_flags" in step.
  if (!KI_FAILED(st) && (written & kSnSessSolutionFollows))
    st |= KsKSAInterpreterWrite(kTagRadiosity, w, 0, 0, &s->radiosity_data);
  return st;
}

// Serves one gathered Control at a time. The value is copied as a struct only, so a string in it
// still belongs to the session while the element is written.
KtStatus control_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *c = static_cast<Control *>(object);
  if (!c || !c->value) return kSnBad;
  _data var = ki::data_none();
  var.type = KI_TYPE_ENUM;
  var.value.enumeration = c->key;
  _data value = *c->value;
  KtStatus st = KsKSAAttributeAdd(a, kVar, &var, 0);
  st |= KsKSAAttributeAdd(a, kValue, &value, 0);
  return st | KsKSAWriteStartElement(w, kTagControl, a);
}

// The pre-read makes the session's record, so that children that fill it as they are
// read (the radiosity state) find it; the record rides in the element's frame with
// the part's session being read and the manager's deferred-input switch as they were
// (the switch stays cleared for the read's duration).
struct ReadFrame {
  // Owned by the frame until pop_frame hands it over; after that session_read must either pass it
  // on or destroy it.
  KtSnSession *session;
  // What was being read before this element, possibly null. Keeping it here lets one session be
  // read inside another.
  KtSnSession *outer;
  KtBoolean deferred;
};

KtStatus session_pre_read(KcTagStackElement *e) {
  KtSnModule *m = ks_sn_module();
  KtSnSessions *p = sn_sessions();
  if (!m || !p) return kSnBad;
  auto *frame = static_cast<ReadFrame *>(KiAllocate(sizeof(ReadFrame)));
  if (!frame) return kSnNoMemory;
  KtSnSession *s = sn_session_record_create();
  if (!s) {
    KiDeallocate(frame);
    return kSnNoMemory;
  }
  *frame = ReadFrame{s, p->reading, m->controls.deferred_read};
  // The frame is hung on the element before any shared state changes. If that fails, both blocks
  // are freed and neither the switch nor the session being read has been touched.
  if (const KtStatus st = KsKSAReadStackSetData(e, frame)) {
    sn_session_record_destroy(s);
    KiDeallocate(frame);
    return st;
  }
  m->controls.deferred_read = 0;
  p->reading = s;
  return 0;
}

// Pops the frame: the switch and the session being read go back as they were; the
// record is handed over.
KtSnSession *pop_frame(KcTagStackElement *e) {
  // The element's data is cleared as the frame is taken, so a second pop finds nothing and returns
  // null rather than restoring the old state twice.
  auto *frame = static_cast<ReadFrame *>(KsKSAReadStackGetData(e));
  if (!frame) return nullptr;
  KsKSAReadStackSetData(e, nullptr);
  KtSnSession *s = frame->session;
  if (KtSnModule *m = ks_sn_module()) m->controls.deferred_read = frame->deferred;
  // The outer session is put back only if this one is still the current one; a value set by
  // somebody else in between is left alone.
  if (KtSnSessions *p = sn_sessions(); p && p->reading == s) p->reading = frame->outer;
  KiDeallocate(frame);
  return s;
}

// Takes the children read into the record's places.
void take_children(KcTagStackElement *e, KtSnSession *s) {
  // The ring is circular and `ring` is its last node: the walk starts at ring->next and stops
  // after handling `ring`, so a ring of one is visited once. A child that is taken has its data
  // cleared and its id set to KI_KSA_END, which marks it as no longer the element's.
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (!ring) return;
  _KtEntity **entities[] = {&s->root_directory,       &s->scene_slot,    &s->pre_defined_archive,
                            &s->archives_directory,   &s->rendering_controller, &s->user_directory};
  KtEntityTable *tables[] = {&s->created_repositories, &s->assigned_repositories, &s->current_entities};
  void **views[] = {&s->use_view, &s->default_view};
  for (KtGenericReference n = ring->next;; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    const KtNat32 id = c ? (c->id & KI_KSA_ID_MASK) : 0;
    // The first view or entity for a place wins. A second one with the same group finds the place
    // filled and stays in the ring with its data.
    if (c && c->data && c->id != KI_KSA_END && id == kTagView && c->group < 2 && !*views[c->group]) {
      *views[c->group] = c->data;
      c->data = nullptr;
      c->id = KI_KSA_END;
    } else if (c && c->data && id == kTagEntity && c->group < 6 && !*entities[c->group]) {
      *entities[c->group] = static_cast<_KtEntity *>(c->data);
      c->data = nullptr;
      c->id = KI_KSA_END;
    } else if (c && c->data && id == kTagControl) {
      auto *control = static_cast<ReadControl *>(c->data);
      sn_session_set_control(s, control->key, &control->value);
      // The record and any text behind it are one block, so this single call frees both.
      KiDeallocate(control);
      c->data = nullptr;
      c->id = KI_KSA_END;
    } else if (c && c->data && id == kTagTable && c->group < 3) {
      auto *read = static_cast<KtEntityTable *>(c->data);
      // Unlike views and entities, a later table replaces an earlier one. The old contents are
      // destroyed, the new ones move over by struct copy, and then only the emptied shell is
      // freed.
      ks_sn_entity_table_destroy(tables[c->group], 0, 0);
      *tables[c->group] = *read;
      KiDeallocate(read);
      c->data = nullptr;
      c->id = KI_KSA_END;
    }
    if (n == ring) break;
  }
}

KtStatus session_read(KcTagStackElement *e, KtNat32 status) {
  // The frame is popped before anything is checked, so that the switch and the outer session are
  // restored on the failing paths as well.
  KtSnSession *s = pop_frame(e);
  if (!s) return KI_FAILED(status) ? status : kSnBad;
  KtSnSessions *p = sn_sessions();
  const _data *flags = KsKSAReadStackGetAttribute(e, kFlags, 1);
  const _data *bounds = KsKSAReadStackGetAttribute(e, kBounds, 1);
  // Flags and bounds have to be present. The other attributes are optional and leave the record's
  // initial values when absent.
  if (KI_FAILED(status) || !p || !flags || !bounds) {
    sn_session_record_destroy(s);
    return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  }
  // The follows bit describes the element, not the session, so it is not kept.
  s->flags = flags->value.bits & ~kSnSessSolutionFollows;
  for (int i = 0; i < 6; ++i) s->bounds[i] = bounds->value.floats[i];
  if (const _data *file = KsKSAReadStackGetAttribute(e, kFileName, 1))
    if (file->type == KI_TYPE_STRING && file->value.string && *file->value.string) {
      s->file_name = ks_sn_string_new(ks_sn_string_get_constant(file->value.string));
      if (!s->file_name) {
        sn_session_record_destroy(s);
        return kSnNoMemory;
      }
    }
  if (const _data *tone = KsKSAReadStackGetAttribute(e, kToneMode, 1))
    ks_sn_radiosity_data_set_tone_mode(&s->radiosity_data, tone->value.enumeration);
  if (const _data *up = KsKSAReadStackGetAttribute(e, kUp, 1)) s->model_up = up->value.vector;
  if (const _data *front = KsKSAReadStackGetAttribute(e, kFront, 1)) s->model_front = front->value.vector;
  KtSnSession *outer = p->reading;
  // pop_frame has just put the outer session back, so this one is made current again for as long
  // as its children are taken in.
  p->reading = s;
  take_children(e, s);
  p->reading = outer;
  // A session cannot do without its root directory. The children already taken are out of the ring
  // and belong to the record by now, so it is the record that has to be destroyed.
  if (!s->root_directory) {
    sn_session_record_destroy(s);
    return KI_STATUS_FAIL;
  }
  const KtStatus st = KsKSAReadStackReturn(e, s);
  if (st) {
    sn_session_record_destroy(s);
    return st;
  }
  // Once KsKSAReadStackReturn has succeeded the element holds the session, so a failure here must
  // not destroy it: session_destroy frees a session that is neither remembered nor tied to an
  // entity.
  return sn_session_remember(s) ? 0 : kSnNoMemory;
}

// A control is handed to the enclosing session when that is made.
KtStatus control_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *var = KsKSAReadStackGetAttribute(e, kVar, 1);
  const _data *value = KsKSAReadStackGetAttribute(e, kValue, 1);
  if (!var) return 2;
  if (!value) return KI_STATUS_FAIL;
  // The attribute's text goes with the element: a string is copied behind the record.
  const bool text = value->type == KI_TYPE_STRING && value->value.string;
  // Counts the terminating NUL: "abc" needs 4 bytes behind the record, an empty string 1, and a
  // value that is not text none.
  const size_t length = text ? std::strlen(value->value.string) + 1 : 0;
  auto *control = static_cast<ReadControl *>(KiAllocate(static_cast<KtNat32>(sizeof(ReadControl) + length)));
  if (!control) return kSnNoMemory;
  *control = ReadControl{var->value.enumeration, *value};
  if (text) {
    // `control + 1` is the first byte after the record, where the extra length was reserved.
    char *copy = reinterpret_cast<char *>(control + 1);
    std::memcpy(copy, value->value.string, length);
    control->value.value.string = copy;
  }
  const KtStatus st = KsKSAReadStackReturn(e, control);
  if (st) KiDeallocate(control);
  return st;
}

// Data already handed to a session is null here, because take_children cleared it, so nothing is
// freed twice.
void control_destroy(_KtKSAObject *record) {
  if (record && record->data) KiDeallocate(record->data);
  if (record) record->data = nullptr;
}

void session_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  // A session that became an entity's data goes with the entity.
  auto *s = static_cast<KtSnSession *>(record->data);
  // A remembered session is left alone too, since the session list still points to it. The
  // record's pointer is cleared in either case.
  if (!s->entity && !sn_session_is_remembered(s)) sn_session_record_destroy(s);
  record->data = nullptr;
}

// Elements of a SessionEntity that no interpreter knew go with the session and are
// written back with it.
KtStatus session_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *s = record ? static_cast<KtSnSession *>(record->data) : nullptr;
  return s ? ks_sn_ksa_unknown_elems_handle(&s->unknown_elements, unknown, mode == 1) : 0;
}

}  // namespace

// Gives a session only between session_pre_read and pop_frame, while the frame hangs on the
// element. Before and after that, and for any other element, the answer is null.
KtSnSession *sn_session_ksa_being_read(KcTagStackElement *element) {
  if (!element || (KsKSAReadStackGetId(element) & KI_KSA_ID_MASK) != kTagSession) return nullptr;
  const auto *frame = static_cast<const ReadFrame *>(KsKSAReadStackGetData(element));
  return frame ? frame->session : nullptr;
}

KtStatus ks_sn_session_declare_ksa_interpreters(void) {
  if (KsKSAInterpreterGet(kTagSession)) return 0;  // declared by an earlier start
  KcTagIntBase *session = KsKSAInterpreterDeclare(kTagSession, "SessionEntity", 0, session_pre_read, session_read,
                                                  session_write, session_destroy, nullptr, session_unknown, nullptr);
  KcTagIntBase *control = KsKSAInterpreterDeclare(kTagControl, "ControlVariable", 0, nullptr, control_read,
                                                  control_write, control_destroy, nullptr, nullptr, nullptr);
  if (!session || !control) return kSnNoMemory;
  // Zero is KI_SESSION_TONE_MODE_USER in the table above, the mode an element without "tone_mode"
  // falls back to.
  const _data no_tone = ki::data_nat32(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(session, kFlags, "sess_flags", KI_TYPE_BITFIELD, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(session, kFileName, "sess_filename", KI_TYPE_STRING, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(session, kToneMode, "tone_mode", KI_TYPE_ENUM, 0, &no_tone);
  st |= KsKSAInterpreterDeclareAttributeEx(session, kUp, "model_up", KI_TYPE_VECTOR, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(session, kFront, "model_front", KI_TYPE_VECTOR, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(session, kBounds, "model_bounds", KI_TYPE_BOUNDS, 1, nullptr);
  st |= KsKSAInterpreterDefineEnumerationByObject(session, kFlags, kFlagNames);
  st |= KsKSAInterpreterDefineEnumerationByObject(session, kToneMode, kToneNames);
  // These are the tags session_write emits. take_children places the first four; the radiosity
  // element needs no place there, as it fills the record while it is read.
  st |= KsKSAInterpreterAssignChildByObject(session, kTagView);
  st |= KsKSAInterpreterAssignChildByObject(session, kTagEntity);
  st |= KsKSAInterpreterAssignChildByObject(session, kTagTable);
  st |= KsKSAInterpreterAssignChildByObject(session, kTagControl);
  st |= KsKSAInterpreterAssignChildByObject(session, kTagRadiosity);
  _data first_key = ki::data_none();
  first_key.type = KI_TYPE_ENUM;
  first_key.value.enumeration = kControlNames[0].value;
  st |= KsKSAInterpreterDeclareAttributeEx(control, kVar, "var", KI_TYPE_ENUM, 0, &first_key);
  // Declared without a name and through the call that takes no type, because a control's value may
  // be text or something else.
  st |= KsKSAInterpreterDeclareAttribute(control, kValue, nullptr, 0);
  st |= KsKSAInterpreterDefineEnumerationByObject(control, kVar, kControlNames);
  // Any failure above is reported as lack of memory, and a mere warning counts as success.
  return KI_FAILED(st) ? kSnNoMemory : 0;
}
