// The session class's variables and actions.

#include "ki_journal.h"
#include "kiview.h"
#include "sn_archive_entity.h"
#include "sessions/sn_session.h"

namespace {

constexpr KtNat32 kModifiers = 0xF0000u;
constexpr KtNat32 kReferenceTarget = 0x208003u;
constexpr KtNat32 kFamilyBase = 0x400u;
constexpr KtNat32 kTypeMask = 0x3FFu;
constexpr const char kSelectedName[] = "$ Session Selected-Entity";

// Told through the session's own output.
KtStatus bad_type(const KtSnSession *s, const _data *value, KtType expected, KtNat32 id) {
  ks_sn_session_output_message(s->entity, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value ? value->type : 0u, static_cast<KtNat32>(expected), id);
  return kSnBad;
}

// The id without its modifiers and without the writeable and bit-field bits.
constexpr KtNat32 plain(KtNat32 id) { return id & ~(kModifiers | KI_ENTITY_VAR_WRITEABLE | KI_ENTITY_VAR_BITFIELD_OP); }

bool own_class(KtNat32 id) { return sn_var_class_type(id) == KI_ENTITY_TYPE_SESSION; }

_data entity_value(const void *e) {
  _data v = ki::data_ptr(e);
  return v;
}

_data vector_value(const KtVector &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_DOUBLE_VECTOR;
  d.value.dvector = KtDoubleVector{v.x, v.y, v.z};
  return d;
}

_data func_value(KtFunc f) {
  _data d = ki::data_none();
  d.type = KI_TYPE_FUNC;
  d.value.func = f;
  return d;
}

bool is_pointer(const _data *v) { return v->type == KI_TYPE_POINTER; }

_KtEntity *selected_entity(KtSnSession *s) {
  if (!s->selected_entity_ref) return nullptr;
  _data v = ki::data_none();
  return ks_sn_entity_get_variable(s->selected_entity_ref, kReferenceTarget, &v) == 0
             ? static_cast<_KtEntity *>(v.value.ptr)
             : nullptr;
}

KtStatus set_selected(KtSnSession *s, _KtEntity *e) {
  if (!e) return sn_session_drop(&s->selected_entity_ref, KI_ENTITY_DESTROY_RELAXED);
  if (s->selected_entity_ref) {
    _data v = ki::data_ptr(e);
    return ks_sn_entity_set_variable(s->selected_entity_ref, kReferenceTarget, &v);
  }
  s->selected_entity_ref = ks_sn_reference_create(ks_sn_ascii_convert(kSelectedName), nullptr, e);
  return s->selected_entity_ref ? 0 : kSnNoMemory;
}

}  // namespace

KtStatus sn_session_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *s = sn_session_bind(e, data);
  if (!s || !own_class(id)) return 2;
  const KtNat32 number = sn_var_number(id);
  const KtNat32 base = plain(id);
  const bool query = id & KI_ENTITY_VAR_QUERY;
  if (number >= kFamilyBase) {
    const KtNat32 family = number & ~kTypeMask;
    const KtNat32 type = number & kTypeMask;
    if (query) return 0;
    if (!value) return kSnBad;
    _KtEntity *e = nullptr;
    if (family == kSnSessRepository)
      e = sn_session_get_repository(s, type, true);
    else if (family == kSnSessCurrent)
      e = ks_sn_entity_table_get_entity(&s->current_entities, type);
    else
      e = sn_session_get_pre_defined_repository(s, type);
    *value = entity_value(e);
    return 0;
  }
  switch (base) {
    case plain(kSnSessVarArchives):
    case plain(kSnSessVarPreDefined):
    case plain(kSnSessVarPrimList):
    case plain(kSnSessVarSelection):
    case plain(kSnSessVarRenderingController):
    case plain(kSnSessVarPrimAttributes):
    case plain(kSnSessVarFileName):
    case plain(kSnSessVarBounds):
    case plain(kSnSessVarUseView):
    case plain(kSnSessVarPrimListId):
    case plain(kSnSessVarToneMode):
    case plain(kSnSessVarUp):
    case plain(kSnSessVarFront):
    case plain(kSnSessVarNotify):
    case plain(kSnSessVarCreateDevice):
    case plain(kSnSessVarDestroyDevice):
    case plain(kSnSessVarSelected):
    case plain(kSnSessVarUserFlags): break;
    default: return 2;
  }
  if (query) return 0;
  if (!value) return kSnBad;
  switch (base) {
    case plain(kSnSessVarArchives): *value = entity_value(s->archives_directory); return 0;
    case plain(kSnSessVarPreDefined): *value = entity_value(s->pre_defined_archive); return 0;
    case plain(kSnSessVarPrimList): *value = entity_value(s->prim_list); return 0;
    case plain(kSnSessVarSelection): *value = entity_value(s->selection); return 0;
    case plain(kSnSessVarRenderingController): *value = entity_value(s->rendering_controller); return 0;
    case plain(kSnSessVarPrimAttributes): *value = entity_value(s->prim_attributes); return 0;
    case plain(kSnSessVarFileName): {
      char *copy = s->file_name ? ks_sn_string_new(s->file_name) : nullptr;
      if (s->file_name && !copy) return kSnNoMemory;
      *value = ki::data_string(copy);
      return 0;
    }
    case plain(kSnSessVarBounds): {
      KtFloat b[6];
      const KtStatus st = sn_session_get_bounds(s, b);
      if (KI_FAILED(st) || st) return st;
      *value = ki::data_none();
      value->type = KI_TYPE_BOUNDS;
      for (int i = 0; i < 6; ++i) value->value.floats[i] = b[i];
      return 0;
    }
    case plain(kSnSessVarUseView): *value = entity_value(s->use_view); return 0;
    case plain(kSnSessVarPrimListId): *value = ki::data_nat32(s->prim_list_id); return 0;
    case plain(kSnSessVarToneMode):
      *value = ki::data_none();
      value->type = KI_TYPE_ENUM;
      value->value.enumeration = ks_sn_radiosity_data_get_tone_mode(&s->radiosity_data);
      return 0;
    case plain(kSnSessVarUp): *value = vector_value(s->model_up); return 0;
    case plain(kSnSessVarFront): *value = vector_value(s->model_front); return 0;
    case plain(kSnSessVarNotify): *value = func_value(reinterpret_cast<KtFunc>(ks_sn_notify_get_handler(&s->notify_handler))); return 0;
    case plain(kSnSessVarCreateDevice): *value = func_value(s->create_device); return 0;
    case plain(kSnSessVarDestroyDevice): *value = func_value(s->destroy_device); return 0;
    case plain(kSnSessVarSelected): *value = entity_value(selected_entity(s)); return 0;
    default: *value = ki::data_bits(s->flags & kSnSessUserBits); return 0;
  }
}

KtStatus sn_session_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *s = sn_session_bind(e, data);
  if (!s || !own_class(id)) return 2;
  const KtNat32 number = sn_var_number(id);
  const KtNat32 base = plain(id);
  const bool query = id & KI_ENTITY_VAR_QUERY;
  const KtNat32 shown = id & ~kModifiers;
  if (number >= kFamilyBase) {
    const KtNat32 family = number & ~kTypeMask;
    const KtNat32 type = number & kTypeMask;
    if (family == kSnSessPreDefinedRepository) return 2;
    if (query) return 0;
    if (!value) return kSnBad;
    if (!is_pointer(value)) return bad_type(s, value, KI_TYPE_POINTER, shown);
    auto *e = static_cast<_KtEntity *>(value->value.ptr);
    if (family == kSnSessRepository) return type ? sn_session_assign_repository(s, type, e) : kSnBad;
    return sn_session_set_current_entity(s, type, e);
  }
  KtType expected = KI_TYPE_NULL;
  switch (base) {
    case plain(kSnSessVarFileName): expected = KI_TYPE_STRING; break;
    case plain(kSnSessVarBounds): expected = KI_TYPE_BOUNDS; break;
    case plain(kSnSessVarUseView):
    case plain(kSnSessVarSelected): expected = KI_TYPE_POINTER; break;
    case plain(kSnSessVarPrimListId): expected = KI_TYPE_NAT32; break;
    case plain(kSnSessVarToneMode): expected = KI_TYPE_ENUM; break;
    case plain(kSnSessVarUp):
    case plain(kSnSessVarFront): expected = KI_TYPE_DOUBLE_VECTOR; break;
    case plain(kSnSessVarNotify):
    case plain(kSnSessVarCreateDevice):
    case plain(kSnSessVarDestroyDevice): expected = KI_TYPE_FUNC; break;
    case plain(kSnSessVarUserFlags): expected = KI_TYPE_BITFIELD; break;
    default: return 2;
  }
  if (query) return 0;
  if (!value) return kSnBad;
  const bool bounds_flag = base == plain(kSnSessVarBounds) && value->type == KI_TYPE_BOOLEAN;
  if (value->type != expected && !bounds_flag) return bad_type(s, value, expected, shown);
  switch (base) {
    case plain(kSnSessVarFileName): {
      const KtGStringFuncs *f = ks_sn_string_functions();
      if (!value->value.string || f->is_null(value->value.string)) return kSnBad;
      char *copy = ks_sn_string_new(value->value.string);
      if (!copy) return kSnNoMemory;
      if (s->file_name) f->dealloc(s->file_name);
      s->file_name = copy;
      return 0;
    }
    case plain(kSnSessVarBounds): return sn_session_set_bounds(s, value);
    case plain(kSnSessVarUseView):
      // The session owns its view: the one it held goes.
      if (s->use_view && s->use_view != value->value.ptr) KiViewDestroy(static_cast<KtView>(s->use_view));
      s->use_view = value->value.ptr;
      return 0;
    case plain(kSnSessVarPrimListId): return sn_session_set_prim_list_id(s, value->value.nat32);
    case plain(kSnSessVarToneMode):
      if (value->value.enumeration > 2) return 0;
      return ks_sn_radiosity_data_set_tone_mode(&s->radiosity_data, value->value.enumeration);
    case plain(kSnSessVarUp):
    case plain(kSnSessVarFront): {
      const KtDoubleVector &d = value->value.dvector;
      const KtVector v{static_cast<KtFloat>(d.x), static_cast<KtFloat>(d.y), static_cast<KtFloat>(d.z)};
      (base == plain(kSnSessVarUp) ? s->model_up : s->model_front) = v;
      KtSnSessions *p = sn_sessions();
      if (p && p->current == s) sn_session_recompute_axes();
      return 0;
    }
    case plain(kSnSessVarNotify):
      return ks_sn_notify_set_handler(&s->notify_handler, reinterpret_cast<KtNotifyHandler>(value->value.func));
    case plain(kSnSessVarCreateDevice): s->create_device = value->value.func; return 0;
    case plain(kSnSessVarDestroyDevice): s->destroy_device = value->value.func; return 0;
    case plain(kSnSessVarSelected): return set_selected(s, static_cast<_KtEntity *>(value->value.ptr));
    default: s->flags = (s->flags & ~kSnSessUserBits) | (value->value.bits & kSnSessUserBits); return 0;
  }
}

namespace {

KtStatus save(KtSnSession *s, KtNat32 bits) {
  if (!(bits & 0x7u)) return 0;
  KtStatus st = sn_session_write_file(s);
  if (KI_FAILED(st)) return st;
  // Then the archives the session holds, and the renders of its views.
  const struct {
    KtNat32 bit, type;
  } kAfter[] = {{0x2u, KI_ENTITY_TYPE_ARCHIVE}, {0x4u, KI_ENTITY_TYPE_VIEW}};
  for (const auto &a : kAfter) {
    if (!(bits & a.bit)) continue;
    _KtEntity *under = a.type == KI_ENTITY_TYPE_VIEW ? sn_session_get_repository(s, a.type, false) : s->entity;
    KtEntityRef *list = nullptr;
    // An archive passes a mask as the class it leads to: each entity's own class is asked.
    if (!under || ks_sn_entity_expand(under, KI_MASK_ALL_ENTITIES, KI_EXPAND_RECURSIVE | KI_EXPAND_QUIET, &list) <= 0)
      continue;
    for (KtEntityRef *n = list; n; n = n->next) {
      if (sn_type_of(n->entity) != a.type) continue;
      if (a.type == KI_ENTITY_TYPE_ARCHIVE) {
        st |= ks_sn_archive_save(n->entity, nullptr);
      } else {
        KtEntityWord args[6] = {};
        st |= ks_sn_entity_action(n->entity, 0xB00001u, args);
      }
    }
    ks_sn_entity_ref_destroy(list);
  }
  return st;
}

}  // namespace

namespace {

// The arguments of an action in the journal, before it runs, each by its type.
void journal_action(KtNat32 base, const KtEntityWord *args) {
  auto nat = [&](int i) { return static_cast<KtNat32>(args ? args[i] : 0); };
  auto ptr = [&](int i) { return reinterpret_cast<const void *>(args ? args[i] : 0); };
  switch (base) {
    case kSnSessActGetControl:
      KiJournalNat32(nat(0));
      KiJournalDataPtrForOutput(static_cast<const _data *>(ptr(1)));
      break;
    case kSnSessActGetCallBack:
    case kSnSessActPreDefinedType:
    case kSnSessActArchiveDir:
      KiJournalNat32(nat(0));
      KiJournalText("NULL");
      break;
    case kSnSessActSave: KiJournalBitfield(nat(0)); break;
    case kSnSessActSetControl:
      KiJournalNat32(nat(0));
      KiJournalDataPtr(static_cast<const _data *>(ptr(1)));
      break;
    case kSnSessActSetCallBack:
      KiJournalNat32(nat(0));
      KiJournalFuncPtr(reinterpret_cast<KtFunc>(args ? args[1] : 0));
      break;
    case kSnSessActEditList:
      KiJournalBitfield(nat(0));
      KiJournalNat32(nat(1));
      KiJournalGenericPtr(ptr(2));
      break;
    case kSnSessActLink:
      KiJournalEnum(nat(0));
      KiJournalGenericPtr(ptr(1));
      KiJournalBitfield(nat(2));
      break;
    case kSnSessActArchive:
      KiJournalBoolean(nat(0) != 0);
      KiJournalGenericPtr(ptr(1));
      break;
    default:
      KiJournalEnum(nat(0));
      KiJournalNat32(nat(1));
      KiJournalGenericPtr(ptr(2));
      KiJournalBitfield(nat(3));
      KiJournalText("NULL");
      break;
  }
  KiJournalEnd();
}

}  // namespace

KtStatus sn_session_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *s = sn_session_bind(e, data);
  if (!s) return kSnBad;
  const KtNat32 base = id & ~kModifiers;
  switch (base) {
    case kSnSessActGetControl:
    case kSnSessActGetCallBack:
    case kSnSessActPreDefinedType:
    case kSnSessActSave:
    case kSnSessActSetControl:
    case kSnSessActSetCallBack:
    case kSnSessActEditList:
    case kSnSessActLink:
    case kSnSessActArchive:
    case kSnSessActArchiveDir:
    case kSnSessActDirectory: break;
    default: return 2;
  }
  if (id & KI_ENTITY_VAR_JOURNAL) journal_action(base, args);
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!args) return kSnBad;
  switch (base) {
    case kSnSessActGetControl: {
      auto *out = reinterpret_cast<_data *>(args[1]);
      return out ? sn_session_get_control(s, static_cast<KtNat32>(args[0]), out) : kSnBad;
    }
    case kSnSessActGetCallBack: {
      auto *out = reinterpret_cast<KtFunc *>(args[1]);
      return out ? sn_session_get_callback(s, static_cast<KtNat32>(args[0]), out) : kSnBad;
    }
    case kSnSessActPreDefinedType: {
      auto **out = reinterpret_cast<_KtEntity **>(args[1]);
      if (!out) return kSnBad;
      KtApplContext *a = ks_sn_appl();
      _KtEntity *root = s->pre_defined_root ? s->pre_defined_root : (a ? a->pre_defined_archive : nullptr);
      const KtNat32 type = static_cast<KtNat32>(args[0]);
      *out = type ? ks_sn_find_entity_from_type(root, type) : root;
      return *out ? 0 : 2;
    }
    case kSnSessActSave: return save(s, static_cast<KtNat32>(args[0]));
    case kSnSessActSetControl: {
      auto *v = reinterpret_cast<const _data *>(args[1]);
      return v ? sn_session_set_control(s, static_cast<KtNat32>(args[0]), v) : kSnBad;
    }
    case kSnSessActSetCallBack:
      return sn_session_set_callback(s, static_cast<KtNat32>(args[0]), reinterpret_cast<KtFunc>(args[1]));
    case kSnSessActEditList:
      return sn_session_edit_list(s, static_cast<KtNat32>(args[0]), static_cast<KtNat32>(args[1]),
                                  reinterpret_cast<void *>(args[2]));
    case kSnSessActLink:
      return sn_session_link_entity(s, static_cast<KtNat32>(args[0]), reinterpret_cast<_KtEntity *>(args[1]),
                                    static_cast<KtNat32>(args[2]));
    case kSnSessActArchive:
      return sn_session_add_archive(s, reinterpret_cast<_KtEntity *>(args[1]), args[0] != 0);
    case kSnSessActArchiveDir:
      return sn_session_archive_directory(s, static_cast<KtNat32>(args[0]), reinterpret_cast<_KtEntity **>(args[1]));
    default: {
      // kind, class type, ids (a mask), flags, entity out
      auto **out = reinterpret_cast<_KtEntity **>(args[4]);
      auto ids_mask = reinterpret_cast<_KtMask>(args[2]);
      if (!out || !ids_mask) return kSnBad;
      KtNat32 *ids = nullptr;
      const KtInt32 count = ids_mask == KI_MASK_NONE ? 0 : ks_sn_mask_get_flags(ids_mask, &ids);
      *out = ks_sn_session_get_directory(s, static_cast<KtNat32>(args[0]), static_cast<KtNat32>(args[1]),
                                         count > 0 ? static_cast<KtNat32>(count) : 0u, ids,
                                         static_cast<KtNat32>(args[3]));
      return *out ? 0 : kSnBad;
    }
  }
}
