// Shader arguments: finding them (by name, by unique id, predefined), checking a
// new value (settable, type, range, hint under the warning level), storing it
// (strings owned, plug-in values through the run-time set method), the on-set
// hooks with roll-back, propagation across the prototype's versions, linked
// arguments, argument flag words, and reading values back.

#include <cstring>

#include "db_internal.h"

// The plug-in module runs run-time (bytecode) functions; while it is not linked in,
// none can run.
extern "C" KtStatus KiRunTimeInterpCallFunction(void *code, KtNat32 kind, _data *arguments, _data *result)
    __attribute__((weak));

namespace {

constexpr const char *kSource = "kishaddb/db_arg";
constexpr const char *kUnknownArgument = "unknown argument";
constexpr KtNat32 kRunOnSetArg = 18;  // run-time call kind of an on-set-argument hook

enum : KtNat32 {
  kDiagSetNull = 254,
  kDiagGetNull = 255,
  kDiagSetFailed = 256,
  kDiagGetFailed = 257,
  kDiagType = 258,
  kDiagRange = 1193,
  kDiagRangeShader = 1194,
  kDiagHint = 1195,
  kDiagHintShader = 1196,
  kDiagSetNullValue = 1197,
  kDiagSetNullName = 1198,
  kDiagGetNullOut = 1199,
  kDiagGetNullName = 1200,
  kDiagGetByIdNull = 1240,
  kDiagGetByIdNullOut = 1241,
  kDiagSetByIdNull = 1242,
  kDiagSetByIdNullValue = 1243,
  kDiagGetByIdMissing = 1244,
  kDiagSetByIdMissing = 1245,
  kDiagHookRefused = 1417,
  kDiagGetFlagsNull = 1418,
  kDiagGetFlagsNullName = 1419,
  kDiagGetFlagsNullOut = 1420,
  kDiagGetFlagsMissing = 1421,
  kDiagSetFlagsNull = 1422,
  kDiagSetFlagsNullName = 1423,
  kDiagSetFlagsMissing = 1424,
  kDiagNotSettable = 1438,
};

using NativeHook = KtStatus (*)(void *);

const char *proto_name(const KtShader *shader) {
  const KtShaderProto *p = shader->prototype;
  return p && p->header.name ? p->header.name : "";
}

const char *arg_name(const KtParamDef *d) { return d && d->header.name ? d->header.name : kUnknownArgument; }

KtShaderDatabaseContext *context() { return ks_db_context(); }

// The warning level's policy of a kind.
enum Policy : KtNat32 { kTypePolicy = 0, kRangePolicy = 1, kHintPolicy = 2 };
KtNat32 policy(Policy which) {
  const KtShaderDatabaseContext *c = context();
  const KtBitfield level = c ? __atomic_load_n(&c->warning_level, __ATOMIC_RELAXED) : 15u;
  return (level >> (2 * which)) & 0x3u;
}

// Position of a definition in the full argument list, or -1.
KtInt32 index_of(const KtShader *shader, const KtParamDef *d) { return ks_db_proto_arg_get_idx(shader->prototype, d); }

/* ---- raw store ------------------------------------------------------------------------------- */

KtStatus db_set_single_arg(KtShader *shader, KtNat32 index, const _data *value) {
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d || index >= d->arg_count) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  _data *slot = &d->args[index];
  if (!d->runtime) return ks_db_data_store_value(slot, value);
  // A plug-in keeps its values itself; the record keeps only its own copy of a text.
  KtStatus s = 0;
  _data handed = *value;
  if (value->type == KI_TYPE_STRING) {
    s = ks_db_data_store_value(slot, value);
    handed = *slot;
  }
  return s | ks_db_call_set_arg_func(ks_db_runtime_table(shader->prototype), shader->data, index, &handed);
}

/* ---- hooks ------------------------------------------------------------------------------------------ */

bool has_hook(const KtShader *shader, const KtParamDef *def) {
  if (!def) return false;
  if (def->set_arg_function || def->set_arg_data) return true;
  const KtShaderProto *p = shader->prototype;
  return p->methods.on_set_arg || (p->external_methods && ks_db_runtime_table(p));
}

KtStatus run_hook(KtShader *shader, const KtParamDef *def) {
  if (def->set_arg_data) {
    if (!KiRunTimeInterpCallFunction) return db::kNotAvailable;
    _data args[1] = {ki::data_ptr(shader->data)};
    _data result = ki::data_none();
    result.type = KI_TYPE_STATUS;
    const KtStatus s = KiRunTimeInterpCallFunction(def->set_arg_data, kRunOnSetArg, args, &result);
    return s ? s : result.value.status;
  }
  if (def->set_arg_function) return reinterpret_cast<NativeHook>(def->set_arg_function)(shader->data);
  const KtShaderProto *p = shader->prototype;
  return ks_db_call_onsetarg_func(&p->methods, ks_db_runtime_table(p), shader->data);
}

// A value kept aside for a roll-back: texts are copied, since the store frees them.
struct Kept {
  _data value = ki::data_none();
  ~Kept() {
    if (value.type == KI_TYPE_STRING) KiDeallocate(value.value.string);
  }
  KtStatus keep(const _data &stored) {
    value = ki::data_none();
    if (stored.type != KI_TYPE_STRING) {
      value = stored;
      return 0;
    }
    return ks_db_data_store_value(&value, &stored);
  }
};

/* ---- propagation ------------------------------------------------------------------------------------ */

// Stores the value in the neighbouring definitions of the argument's history:
// later ones while they keep its type (and are not obsolete), and with `backward`
// earlier ones while they keep its type.
KtStatus propagate(KtShader *shader, KtNat32 index, const _data *value, bool backward) {
  const KtShaderProto *p = shader->prototype;
  if (!p->histories) return 0;
  const KtParamDef *def = ks_db_proto_find_arg_by_idx(p, index);
  KtParamHistory *h = nullptr;
  if (!def || ks_db_proto_find_param_history(p, def, &h) || !h) return 0;
  const KtCollection *list = &h->history;
  KtNat32 count = 0, at = 0;
  if (KiCollectionGetCount(list, KI_COLLECTION_INDEX_VERSION, &count) ||
      KiCollectionGetPosition(list, KI_COLLECTION_INDEX_VERSION, def, &at))
    return 0;
  auto definition = [&](KtNat32 i) {
    void *e = nullptr;
    KiCollectionGetElement(list, KI_COLLECTION_INDEX_VERSION, i, &e);
    return static_cast<const KtParamDef *>(e);
  };
  KtStatus s = 0;
  for (KtNat32 i = at + 1; i < count; ++i) {
    const KtParamDef *later = definition(i);
    if (!later || (later->flags & KI_PARAM_TYPE_OBSOLETE)) {
      if (later && i + 1 != count) ks_db_assert(kSource, __LINE__);  // obsolete only at the end
      break;
    }
    if (later->type != def->type) break;
    const KtInt32 to = index_of(shader, later);
    if (to < 0) break;
    s |= db_set_single_arg(shader, static_cast<KtNat32>(to), value);
  }
  if (backward)
    for (KtNat32 i = at; i-- > 0;) {
      const KtParamDef *earlier = definition(i);
      if (!earlier || earlier->type != def->type) break;
      const KtInt32 to = index_of(shader, earlier);
      if (to < 0) break;
      s |= db_set_single_arg(shader, static_cast<KtNat32>(to), value);
    }
  return s;
}

/* ---- checked setter ------------------------------------------------------------------------------------- */

KtStatus set_arg_direct(KtShaderDatabaseContext *c, KtShader *shader, const KtParamDef *def, KtNat32 index,
                        const _data *value, bool backward);

KtStatus db_shader_change_arg(KtShader *shader, const KtParamDef *def, KtNat32 index, const _data *value) {
  KtShaderDatabaseContext *c = context();
  const KtStatus s = set_arg_direct(c, shader, def, index, value, false);
  if (s == 0) ks_db_advance_time(c);
  return s;
}

// Policy 0 passes; otherwise the constraint of that kind decides (none: passes). The
// warning level is read only for a constraint there is.
KtStatus db_check_constraint(const KtParamConstraint *constraint, const _data *value, Policy which,
                             KtBoolean *passed) {
  *passed = 1;
  if (!constraint) return 0;
  const KtNat32 rule = policy(which);
  if (rule == 0) return 0;
  KtBoolean ok = 0;
  const KtStatus s = KiParamConstraintCheckValue(constraint, value, &ok);
  if (KI_FAILED(s)) ok = 0;
  *passed = ok;
  if (ok) return s;
  return rule == 3 ? db::kBad : KI_STATUS_WARNING;
}

KtStatus type_mismatch(KtStatus status, const KtShader *shader, const KtParamDef *def, const _data &value) {
  return ki::diagnostic(status, kDiagType, db::kModule, value.type, KiTypeGetTypeName(value.type), arg_name(def),
                        proto_name(shader), def->type, KiTypeGetTypeName(def->type));
}

KtStatus db_shader_set_arg(KtShader *shader, const KtParamDef *def, KtNat32 index, _data value) {
  // 1. Settable.
  if (def->flags & KI_PARAM_TYPE_NOT_SETTABLE)
    return ki::diagnostic(db::kBad, kDiagNotSettable, db::kModule, arg_name(def), proto_name(shader));
  // 2. Type.
  if (value.type != def->type && value.type != KiTypeGetTransferType(def->type)) {
    const KtInt32 equivalent = KiDataIsEquivalent(&value, def->type);
    if (equivalent == 6) {
      const KtNat32 rule = policy(kTypePolicy);
      if (rule >= 2) {
        if (rule == 2) ks_db_assert(kSource, __LINE__);
        return type_mismatch(db::kBad, shader, def, value);
      }
      const _data offered = value;  // the diagnostic names the type given, not the converted one
      const KtStatus s = KiDataCoerce(&value, def->type);
      if (s) return type_mismatch(s, shader, def, offered);
      if (rule == 1) type_mismatch(KI_STATUS_WARNING, shader, def, offered);
    } else if (equivalent != 1) {
      return type_mismatch(db::kBad, shader, def, value);
    }
  }
  // 3. Range: a refusal under policy 3 ends the set.
  KtBoolean passed = 1;
  KtStatus s = db_check_constraint(def->range, &value, kRangePolicy, &passed);
  if (!passed) {
    ki::diagnostic(s, def->type == KI_TYPE_SHADER ? kDiagRangeShader : kDiagRange, db::kModule, arg_name(def),
                   proto_name(shader));
    if (KI_FAILED(s)) return s;
  }
  // 4. Hint: reported, never refused.
  const KtStatus hint = db_check_constraint(def->hint, &value, kHintPolicy, &passed);
  if (!passed)
    ki::diagnostic(hint, def->type == KI_TYPE_SHADER ? kDiagHintShader : kDiagHint, db::kModule, arg_name(def),
                   proto_name(shader));
  // 5. The change.
  if ((s = db_shader_change_arg(shader, def, index, &value))) return s;
  // 6. The linked argument follows.
  if (const auto *linked = static_cast<const KtParamDef *>(def->linked_param)) {
    const KtInt32 to = index_of(shader, linked);
    if (to < 0) return db::kBad;
    db_shader_change_arg(shader, linked, static_cast<KtNat32>(to), &value);
  }
  return 0;
}

// The common case of an access by name, answered in line without a search or a call:
// an instance whose versions need no catching up and a name the current version's
// table knows; `d` is the instance's data record. Null sends the call the full way
// (the table made, catch-up, collection searches, older versions).
inline const DbArgSlot *current_slot(const KtShader *shader, const KtShaderData *d, const char *name) {
  const KtShaderProto *p = shader->prototype;
  if (!ks_db_is_proto(p) || !p->current || !ks_db_shader_versions_current(shader, d)) return nullptr;
  return ks_db_current_find_arg_quick(p, name);
}

// The argument's position, found by its definition in the current version.
KtStatus find_current(const KtShader *shader, const char *name, KtParamDef **def, KtNat32 *index) {
  // A definition of the current version is always one of the full list.
  const KtStatus s = ks_db_proto_find_arg(shader->prototype, name, def, index);
  return s || !*def ? (s ? s : db::kBad) : 0;
}

// The definition of a name in the prototype's latest version.
KtStatus db_find_arg_latest_if(const KtShader *shader, const char *name, KtParamDef **def) {
  *def = nullptr;
  const KtShaderProto *p = shader->prototype;
  if (!p->versions) return db::kBad;
  void *e = nullptr;
  KtStatus s = KiHistoryGetLatestElement(p->versions, &e);
  const auto *latest = static_cast<const KtShaderVersion *>(e);
  if (s || !latest || !latest->arguments) return s ? s : db::kBad;
  const _data key = ki::data_string(name);
  void *found = nullptr;
  s = KiCollectionSearchBy(latest->arguments, KI_COLLECTION_INDEX_NAME, &key, KI_COLLECTION_SEARCH_EXACT, nullptr,
                           &found);
  if (s || !found) return s ? s : db::kBad;
  *def = static_cast<KtParamDef *>(found);
  return 0;
}

KtShaderData *data_or_assert(const KtShader *shader) {
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d) ks_db_assert(kSource, __LINE__);
  return d;
}

}  // namespace

/* ---- direct access -------------------------------------------------------------------------------------- */

namespace {

// The store of an argument with an on-set hook: the value before is kept for a
// refusal of the hook to put back.
[[gnu::noinline]] KtStatus store_announced(KtShader *shader, KtShaderData *d, const KtParamDef *def, KtNat32 index,
                                           const _data *value) {
  Kept kept;
  KtStatus s = kept.keep(d->args[index]);
  if (s) return s;
  if ((s = db_set_single_arg(shader, index, value))) return s;
  if (const KtStatus refused = run_hook(shader, def)) {
    db_set_single_arg(shader, index, &kept.value);
    return ki::diagnostic(refused, kDiagHookRefused, db::kModule, arg_name(def), proto_name(shader));
  }
  return 0;
}

KtStatus set_arg_direct(KtShaderDatabaseContext *c, KtShader *shader, const KtParamDef *def, KtNat32 index,
                        const _data *value, bool backward) {
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d || index >= d->arg_count || !value) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  // 1, 2, 3. Store, announce, and take the old value back when the hook refuses.
  if (has_hook(shader, def)) {
    if (const KtStatus s = store_announced(shader, d, def, index, value)) return s;
  } else if (!d->runtime && value->type != KI_TYPE_STRING && d->args[index].type != KI_TYPE_STRING) {
    ks_db_data_store_plain(&d->args[index], value);  // no text to copy or free, no plug-in store
  } else if (const KtStatus s = db_set_single_arg(shader, index, value)) {
    return s;
  }
  // 4. The argument's other versions.
  if (shader->prototype->histories) propagate(shader, index, value, backward);
  // 5. The change.
  ks_db_shader_record_change(shader, c);
  return 0;
}

}  // namespace

KtStatus ks_db_shader_set_arg_direct(KtShader *shader, const KtParamDef *def, KtNat32 index, const _data *value,
                                     bool backward) {
  return set_arg_direct(context(), shader, def, index, value, backward);
}

KtStatus ks_db_shader_get_arg_direct(const KtShader *shader, KtNat32 index, _data *value) {
  const KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d || index >= d->arg_count || !value) return db::kBad;
  *value = d->args[index];
  return 0;
}

/* ---- by name ------------------------------------------------------------------------------------------------ */

namespace {

// Set by name after the common case: the catch-up, the current version's search and
// the definition valid at the instance's version of a name only later versions have.
[[gnu::noinline]] KtStatus set_arg_searched(KtShader *shader, const char *name, const _data *value) {
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  if (ks_db_shader_synchronize_versions(shader) == 0 && find_current(shader, name, &def, &index) == 0)
    return db_shader_set_arg(shader, def, index, *value);
  // Not in the current version: the definition valid at the instance's version of
  // the name in the latest version.
  KtStatus s = db_find_arg_latest_if(shader, name, &def);
  if (s == 0) {
    KtParamHistory *h = nullptr;
    s = ks_db_proto_find_param_history(shader->prototype, def, &h);
    if (s == 0 && h) s = KiParameterHistoryGetDefAtVersion(h, shader->arg_version, &def);
  }
  KtInt32 at = -1;
  if (s == 0 && (at = index_of(shader, def)) < 0) s = db::kBad;
  if (s == 0) s = db_shader_set_arg(shader, def, static_cast<KtNat32>(at), *value);
  if (s) ki::diagnostic(s, kDiagSetFailed, db::kModule, name, proto_name(shader));
  return s;
}

// Get by name after the common case (as for set).
[[gnu::noinline]] KtStatus get_arg_searched(KtShader *shader, const char *name, _data *value) {
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  if (ks_db_shader_synchronize_versions(shader) == 0 && find_current(shader, name, &def, &index) == 0)
    return ks_db_shader_get_arg_direct(shader, index, value) ? db::kBad : 0;
  KtStatus s = db_find_arg_latest_if(shader, name, &def);
  KtInt32 at = -1;
  if (s == 0 && (at = index_of(shader, def)) < 0) s = db::kBad;
  if (s == 0) s = ks_db_shader_get_arg_direct(shader, static_cast<KtNat32>(at), value);
  if (s) {
    ki::diagnostic(s, kDiagGetFailed, db::kModule, name, proto_name(shader));
    *value = ki::data_ptr(nullptr);
  }
  return s;
}

[[gnu::cold, gnu::noinline]] KtStatus refuse_null(KtNat32 diagnostic, bool pointer) {
  return pointer ? ki::diagnostic(db::kBad, diagnostic, db::kModule, static_cast<const void *>(nullptr))
                 : ki::diagnostic(db::kBad, diagnostic, db::kModule);
}

}  // namespace

namespace {

// The common set, done in line: a value of the argument's own type (not a text) for
// an argument that is settable, unconstrained, unlinked and without hooks, of a
// prototype with neither a plug-in store nor argument histories, into a slot that
// holds no text. The steps are those of the checked setter: store, change record,
// time. False sends the set the checked way.
inline bool set_plain(KtShader *shader, KtShaderData *d, const KtParamDef *def, KtNat32 index, const _data *value) {
  const KtShaderProto *p = shader->prototype;
  if (value->type != def->type || value->type == KI_TYPE_STRING || !d || index >= d->arg_count) return false;
  if ((def->flags & KI_PARAM_TYPE_NOT_SETTABLE) | reinterpret_cast<uintptr_t>(def->range) |
      reinterpret_cast<uintptr_t>(def->hint) | reinterpret_cast<uintptr_t>(def->linked_param) |
      reinterpret_cast<uintptr_t>(def->set_arg_function) | reinterpret_cast<uintptr_t>(def->set_arg_data))
    return false;
  if (p->methods.on_set_arg || p->external_methods || p->histories || d->runtime) return false;
  _data *slot_value = &d->args[index];
  if (slot_value->type == KI_TYPE_STRING) return false;
  KtShaderDatabaseContext *c = context();
  if (!c || !c->change_counter) return false;
  ks_db_data_store_plain(slot_value, value);
  const KtNat32 now = __atomic_add_fetch(c->change_counter, 1u, __ATOMIC_ACQ_REL);
  if (d->last_change > now || d->last_reset > now) ks_db_assert(kSource, __LINE__);
  d->last_change = now;
  ks_db_advance_time(c);
  return true;
}

}  // namespace

KI_INNER KtStatus __ShaderSetArg(KtShader *shader, const char *name, const _data *value) {
  if (!shader) return refuse_null(kDiagSetNull, true);
  if (!value) return refuse_null(kDiagSetNullValue, false);
  if (!name) return refuse_null(kDiagSetNullName, false);
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (const DbArgSlot *slot = current_slot(shader, d, name)) {
    if (set_plain(shader, d, slot->def, slot->index, value)) return 0;
    return db_shader_set_arg(shader, slot->def, slot->index, *value);
  }
  return set_arg_searched(shader, name, value);
}

KI_API KtStatus KsShaderSetArgAt(KtShader *shader, KtNat32 index, const _data *value) {
  if (!shader || !value) return db::kBad;
  const KtShaderProto *p = shader->prototype;
  if (!ks_db_is_proto(p) || !p->parameters) return db::kBad;
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!ks_db_shader_versions_current(shader, d)) ks_db_shader_synchronize_versions(shader);
  void *e = nullptr;
  if (KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, index, &e) || !e) return db::kBad;
  const auto *def = static_cast<const KtParamDef *>(e);
  if (set_plain(shader, d, def, index, value)) return 0;
  return db_shader_set_arg(shader, def, index, *value);
}

KI_INNER KtStatus __ShaderGetArg(KtShader *shader, const char *name, _data *value) {
  if (!shader) return refuse_null(kDiagGetNull, true);
  if (!value) return refuse_null(kDiagGetNullOut, false);
  if (!name) return refuse_null(kDiagGetNullName, false);
  const KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (const DbArgSlot *slot = current_slot(shader, d, name)) {
    if (!d || slot->index >= d->arg_count) return db::kBad;
    *value = d->args[slot->index];
    return 0;
  }
  return get_arg_searched(shader, name, value);
}

/* ---- by unique id ---------------------------------------------------------------------------------------------- */

namespace {

// The definition and position of the argument with a unique id, the versions brought
// up to date first; `missing` is the diagnostic raised when the id names no argument.
KtStatus find_by_id(KtShader *shader, KtNat32 id, KtNat32 missing, KtParamDef **def, KtNat32 *at) {
  ks_db_shader_synchronize_versions(shader);
  const KtStatus s = ks_db_proto_find_arg_by_id(shader->prototype, id, def);
  if (s || !*def) return ki::diagnostic(s ? s : db::kBad, missing, db::kModule, id, proto_name(shader));
  const KtInt32 index = index_of(shader, *def);
  if (index < 0) return db::kBad;
  *at = static_cast<KtNat32>(index);
  return 0;
}

}  // namespace

KI_INNER KtStatus __ShaderGetArgById(KtShader *shader, KtNat32 id, _data *value) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagGetByIdNull, db::kModule, static_cast<const void *>(nullptr));
  if (!value) return ki::diagnostic(db::kBad, kDiagGetByIdNullOut, db::kModule);
  KtParamDef *def = nullptr;
  KtNat32 at = 0;
  if (const KtStatus s = find_by_id(shader, id, kDiagGetByIdMissing, &def, &at)) return s;
  ks_db_shader_get_arg_direct(shader, at, value);
  return 0;
}

KI_INNER KtStatus __ShaderSetArgById(KtShader *shader, KtNat32 id, const _data *value) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagSetByIdNull, db::kModule, static_cast<const void *>(nullptr));
  if (!value) return ki::diagnostic(db::kBad, kDiagSetByIdNullValue, db::kModule);
  KtParamDef *def = nullptr;
  KtNat32 at = 0;
  if (const KtStatus s = find_by_id(shader, id, kDiagSetByIdMissing, &def, &at)) return s;
  return db_shader_set_arg(shader, def, at, *value);
}

/* ---- predefined arguments --------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderGetPredefinedArg(KtShader *shader, const char *name, _data *value, KtBoolean *found) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagGetNull, db::kModule, static_cast<const void *>(nullptr));
  if (!value) return ki::diagnostic(db::kBad, kDiagGetNullOut, db::kModule);
  if (!name) return ki::diagnostic(db::kBad, kDiagGetNullName, db::kModule);
  if (found) *found = 0;
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  if (find_current(shader, name, &def, &index)) {
    *value = ki::data_none();
    return 0;
  }
  if (found) *found = 1;
  return ks_db_shader_get_arg_direct(shader, index, value) ? db::kBad : 0;
}

KI_INNER KtStatus __ShaderSetPredefinedArg(KtShader *shader, const char *name, const _data *value, KtBoolean *set) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagSetNull, db::kModule, static_cast<const void *>(nullptr));
  if (!value) return ki::diagnostic(db::kBad, kDiagSetNullValue, db::kModule);
  if (!name) return ki::diagnostic(db::kBad, kDiagSetNullName, db::kModule);
  if (set) *set = 0;
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  if (const KtStatus s = find_current(shader, name, &def, &index)) return s;
  if (!(def->flags & KI_PARAM_TYPE_PREDEF)) return 0;
  if (set) *set = 1;
  return db_shader_set_arg(shader, def, index, *value);
}

/* ---- argument flag words ----------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderGetArgFlags(KtShader *shader, const char *name, KtNat32 *flags) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagGetFlagsNull, db::kModule);
  if (!name) return ki::diagnostic(db::kBad, kDiagGetFlagsNullName, db::kModule);
  if (!flags) return ki::diagnostic(db::kBad, kDiagGetFlagsNullOut, db::kModule);
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  if (const KtStatus s = find_current(shader, name, &def, &index))
    return ki::diagnostic(s, kDiagGetFlagsMissing, db::kModule, name, proto_name(shader));
  const KtShaderData *d = data_or_assert(shader);
  if (!d || index >= d->arg_count) return db::kBad;
  *flags = d->arg_flags[index];
  return 0;
}

KI_INNER KtStatus __ShaderSetArgFlags(KtShader *shader, const char *name, KtNat32 flags) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagSetFlagsNull, db::kModule);
  if (!name) return ki::diagnostic(db::kBad, kDiagSetFlagsNullName, db::kModule);
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  if (const KtStatus s = find_current(shader, name, &def, &index))
    return ki::diagnostic(s, kDiagSetFlagsMissing, db::kModule, name, proto_name(shader));
  KtShaderData *d = data_or_assert(shader);
  if (!d || index >= d->arg_count) return db::kBad;
  d->arg_flags[index] = flags;
  return ks_db_shader_record_change(shader, context());
}

KI_INNER KtStatus __ShaderSetColour(KtShader *shader, const KtColour *colour) {
  if (!colour) return __ShaderSetArg(shader, "colour", nullptr);
  _data value = ki::data_none();
  value.type = KI_TYPE_COLOUR;
  value.value.colour = *colour;
  return __ShaderSetArg(shader, "colour", &value);
}
