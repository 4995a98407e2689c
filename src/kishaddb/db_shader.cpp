// Shader instances: creation from a class and a prototype name (defaults, uniforms,
// load), reference counting and destruction, copy, replace, compare, enquire, ids,
// flag words, reset (with its sub-shaders), the debug print, and the catch-up of an
// instance's arguments to its prototype's current version.

#include <atomic>
#include <cstring>
#include <string>

#include "db_internal.h"

namespace {

// Manages the life of shader instances. A record is taken from the context's free list, given a
// data record (inside a light record for light prototypes), filled with defaults and loaded; it
// then lives until its reference count falls to zero, when its contents are unloaded and released
// in a fixed order. Copy, replace and reset build on the same helpers, and most of them walk the
// arguments of the prototype's current version through each_current_arg. Since a prototype can
// switch versions under its instances, an instance remembers the version its values belong to and
// is brought up to date by running adaptors. The id counter is shared by the process, and the
// nesting of resets is counted per thread.
constexpr const char *kSource = "kishaddb/db_shader";
constexpr const char *kReflectanceKt = "reflectance kt";
constexpr const char *kUnknown = "unknown";

// Message numbers for ki::diagnostic. The values passed after the module belong to the number, so
// calls that use the same number must pass the same kinds of values: kDiagCreateMissing takes a
// name and a class id in both of its calls.
enum : KtNat32 {
  kDiagCreateMissing = 242,
  kDiagCreateMemory = 243,
  kDiagDestroyNull = 244,
  kDiagCopyNull = 246,
  kDiagCopyMemory = 250,
  kDiagResetNull = 251,
  kDiagEnquireNull = 253,
  kDiagReplaceNull = 631,
  kDiagReplaceMissing = 632,
  kDiagReplaceNullName = 1305,
  kDiagDebugShader = 1350,
  kDiagDebugInterface = 1351,
  kDiagDebugClass = 1352,
  kDiagDebugName = 1353,
  kDiagDebugArguments = 1354,
  kDiagDebugArgument = 1355,
  kDiagDebugArgumentFlags = 1356,
};

// Instance ids: one counter for the whole process, so that no two threads hand out
// the same id. The first instance after module start gets 1.
std::atomic<KtNat32> g_next_id{1};

using Hold = std::lock_guard<std::recursive_mutex>;

KtShaderDatabaseContext *context() { return ks_db_context(); }

// A private prototype made for one instance: a copy that no class holds.
bool is_private_copy(const KtShaderProto *p) { return p && p->shares_source && !ks_db_proto_is_registered(p); }

// For both types value.ptr is read as a KtShader pointer, and it can be null.
bool is_shader_value(const _data &v) { return v.type == KI_TYPE_SHADER || v.type == KI_TYPE_INTERFACE; }

// Visits the current version's arguments in insertion order. The index given to f is the
// argument's place in the instance's value store, not its position in the version's list, so it
// can be used directly with the get and set calls. Entries without such an index are skipped, and
// f returns false to stop. No status comes back; callers carry theirs out through a captured
// variable.
template <typename F> void each_current_arg(const KtShaderProto *p, F f) {
  const KtCollection *args = p && p->current ? p->current->arguments : nullptr;
  KtNat32 n = 0;
  if (!args || KiCollectionGetCount(args, KI_COLLECTION_INDEX_INSERTION, &n)) return;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (KiCollectionGetElement(args, KI_COLLECTION_INDEX_INSERTION, i, &e) || !e) continue;
    const auto *d = static_cast<const KtParamDef *>(e);
    const KtInt32 index = ks_db_proto_arg_get_idx(p, d);
    if (index < 0) continue;
    if (!f(d, static_cast<KtNat32>(index))) return;
  }
}

/* ---- records ---------------------------------------------------------------------------------- */

// A record from the free list: prototype, count 0, the next id.
KtShader *shader_create(KtShaderProto *p) {
  KtShaderDatabaseContext *c = context();
  if (!c || !c->instances) return nullptr;
  auto *shader = static_cast<KtShader *>(KiFreeListAllocate(c->instances));
  if (!shader) return nullptr;
  std::memset(shader, 0, sizeof *shader);
  shader->prototype = p;
  // Relaxed order is enough, since only uniqueness matters. The id is used up even if filling the
  // record fails afterwards.
  shader->id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  return shader;
}

// Gives back only the record itself; the contents must have been released before.
void shader_free(KtShader *shader) {
  if (KtShaderDatabaseContext *c = context(); c && c->instances) KiFreeListDeallocate(c->instances, shader);
}

// Frees what word 1 points at (the data record, or the light record and its data
// record) without running any method.
KtStatus release_data(KtShader *shader) {
  KtStatus s = 0;
  // The prototype decides how shader->data is read, so it must still be the one the record was
  // filled with. This is why __ShaderReplace releases the old contents before it assigns the new
  // prototype.
  if (ks_db_is_light_proto(shader->prototype)) {
    if (auto *light = static_cast<KtGenericLight *>(shader->data)) {
      // The shadow goes while the shader still points at its light. The light's pointer to the
      // data record is cleared after that record is freed, so the light is not destroyed with a
      // dangling pointer in it.
      s |= KiLightDestroyShadow(shader);
      s |= KsShaderDataDestroy(static_cast<KtShaderData *>(light->shader_data));
      light->shader_data = nullptr;
      s |= KiLightGenericLightDestroy(light);
    }
  } else {
    s |= KsShaderDataDestroy(static_cast<KtShaderData *>(shader->data));
  }
  shader->data = nullptr;
  return s;
}

// Fills a record: its data (and light) record, the defaults of every version's
// arguments, the uniforms' defaults, then the load method.
KtStatus instance_shader(KtShader *shader) {
  // Expects the prototype to be set already. A failure before shader->data is assigned frees what
  // was made here; after that point the contents are left to the caller, which uses release_data.
  KtShaderProto *p = shader->prototype;
  KtShaderData *data = nullptr;
  KtStatus s = KsShaderDataCreate(p, shader, &data);
  if (!data) return s ? s : db::kNoMemory;
  // A record can come back together with a failure, so it is destroyed here; the shader does not
  // point at it yet.
  if (KI_FAILED(s)) {
    KsShaderDataDestroy(data);
    return s;
  }
  if (ks_db_is_light_proto(p)) {
    KtGenericLight *light = KiLightGenericLightCreate(p->light_data[0], p->light_data[1]);
    if (!light) {
      KsShaderDataDestroy(data);
      return db::kNoMemory;
    }
    light->transfer_mode = p->light_data[2];
    light->shader_data = data;
    shader->data = light;
  } else {
    shader->data = data;
  }
  // Defaults, version by version; obsolete definitions are skipped.
  KtStatus fill = 0;
  // All versions are filled, not just the current one, so that arguments found only in another
  // version hold a value when the prototype switches to it. A definition listed in several
  // versions is stored again with the same default.
  KtNat32 versions = 0;
  if (p->versions) KiCollectionGetCount(p->versions, KI_COLLECTION_INDEX_VERSION, &versions);
  for (KtNat32 v = 0; fill == 0 && v < versions; ++v) {
    void *e = nullptr;
    KiCollectionGetElement(p->versions, KI_COLLECTION_INDEX_VERSION, v, &e);
    const auto *version = static_cast<const KtShaderVersion *>(e);
    KtNat32 n = 0;
    if (!version || !version->arguments || KiCollectionGetCount(version->arguments, KI_COLLECTION_INDEX_INSERTION, &n))
      continue;
    for (KtNat32 i = 0; fill == 0 && i < n; ++i) {
      void *d = nullptr;
      KiCollectionGetElement(version->arguments, KI_COLLECTION_INDEX_INSERTION, i, &d);
      const auto *def = static_cast<const KtParamDef *>(d);
      if (!def || (def->flags & KI_PARAM_TYPE_OBSOLETE)) continue;
      const KtInt32 index = ks_db_proto_arg_get_idx(p, def);
      _data value = ki::data_none();
      fill = index < 0 ? db::kBad : KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, &value);
      if (fill == 0) fill = ks_db_shader_set_arg_direct(shader, nullptr, static_cast<KtNat32>(index), &value, false);
    }
  }
  // Uniforms, in list order.
  for (KtNat32 i = 0; fill == 0 && i < data->uniform_count; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(p->uniforms, KI_COLLECTION_INDEX_INSERTION, i, &e);
    _data value = ki::data_none();
    // Uniform i of the prototype's list belongs in slot i of the data record, so the list order
    // and the slots have to agree.
    fill = e ? KiParameterEnquire(static_cast<const KtParamDef *>(e), KI_PARAM_QUERY_DEFAULT, &value) : db::kBad;
    if (fill == 0) fill = ks_db_data_store_value(&data->uniforms[i], &value);
  }
  // A default that could not be stored ends the filling and is asserted, but the load method still
  // runs and its status alone is returned.
  if (fill) ks_db_assert(kSource, __LINE__);
  s = ks_db_call_load_func(&p->methods, ks_db_runtime_table(p), shader->data);
  // From here on the values count as belonging to this version; synchronising compares against it
  // later.
  shader->arg_version = p->header.version;
  return s;
}

// The sub-shaders the record's copying arguments hold: each such argument holds the one
// reference to a sub-shader made for it (a copy with its owner's, or one set into it),
// which goes with the values.
KtStatus release_owned_sub_shaders(KtShader *shader) {
  KtStatus s = 0;
  each_current_arg(shader->prototype, [&](const KtParamDef *d, KtNat32 index) {
    // Only arguments marked KI_PARAM_TYPE_COPY_SUBSHADER own their sub-shader. Others share it
    // with its other users, so destroying those here would take away a reference this record does
    // not hold.
    _data held = ki::data_none();
    if ((d->flags & KI_PARAM_TYPE_COPY_SUBSHADER) && ks_db_shader_get_arg_direct(shader, index, &held) == 0 &&
        is_shader_value(held) && held.value.ptr)
      s |= ks_db_shader_destroy(static_cast<KtShader *>(held.value.ptr));
    return true;
  });
  return s;
}

// Destroys what the record holds, as at destruction; the record itself stays.
KtStatus destroy_contents(KtShader *shader, bool release_unknown) {
  // The order is fixed: the unload method still needs the data, the sub-shaders are found through
  // the stored values, and release_data still reads the prototype. A private prototype therefore
  // goes last. Statuses are ORed together so that a failing step does not keep the later ones from
  // running.
  KtShaderProto *p = shader->prototype;
  KtStatus s = 0;
  if (p) s |= ks_db_call_unload_func(&p->methods, ks_db_runtime_table(p), shader->data);
  if (p && shader->data) s |= release_owned_sub_shaders(shader);
  // A shader in the place of a missing prototype gives up its use of the kept record.
  if (KsShaderIsUnknown(shader)) s |= KsUnknownShaderDataDestroy(shader);
  s |= release_data(shader);
  // __ShaderReplace passes false, so its record keeps unknown_data across the exchange of
  // prototypes.
  if (release_unknown && shader->unknown_data) {
    s |= ks_db_release_unknown(context(), shader->unknown_data);
    shader->unknown_data = nullptr;
  }
  // One prototype release per instance; __ShaderCopy adds the matching reference when it makes
  // another instance of a private prototype.
  if (is_private_copy(p)) s |= ks_db_shader_prototype_destroy(p, nullptr);
  return s;
}

KtStatus db_instance_destroy(KtShader *shader) {
  const KtStatus s = destroy_contents(shader, true);
  shader_free(shader);
  return s;
}

/* ---- versions ------------------------------------------------------------------------------------------------ */

KtStatus db_execute_adaptors(KtShader *shader, KtNat32 from) {
  // Brings the values from version `from` to the other versions in two stages: the arguments of
  // that version are stored again so that they spread, then the adaptors run from the oldest
  // version concerned to the newest.
  KtShaderProto *p = shader->prototype;
  if (!p->versions) return 0;
  // 1. The values of the version's arguments reach their other versions.
  void *e = nullptr;
  KtNat32 start = from;
  if (KiHistoryGetElementAtVersion(p->versions, from, KI_COLLECTION_SEARCH_BELOW, &e) == 0 && e) {
    const auto *version = static_cast<const KtShaderVersion *>(e);
    KtNat32 n = 0;
    if (version->arguments) KiCollectionGetCount(version->arguments, KI_COLLECTION_INDEX_INSERTION, &n);
    if (n == 0) ks_db_assert(kSource, __LINE__);
    KtStatus s = 0;
    for (KtNat32 i = 0; s == 0 && i < n; ++i) {
      void *d = nullptr;
      KiCollectionGetElement(version->arguments, KI_COLLECTION_INDEX_INSERTION, i, &d);
      const auto *def = static_cast<const KtParamDef *>(d);
      if (!def || (def->flags & KI_PARAM_TYPE_OBSOLETE)) continue;
      const KtInt32 index = ks_db_proto_arg_get_idx(p, def);
      _data value = ki::data_none();
      // Reading a value and writing it back looks idle, but this time the definition and a true
      // last argument go along, unlike when the defaults are stored.
      s = index < 0 ? db::kBad : ks_db_shader_get_arg_direct(shader, static_cast<KtNat32>(index), &value);
      if (s) break;
      // A stored text is handed over as a copy: the store keeps or replaces it.
      if (value.type == KI_TYPE_STRING) {
        _data text = ki::data_none();
        s = ks_db_data_store_value(&text, &value);
        if (s == 0) s = ks_db_shader_set_arg_direct(shader, def, static_cast<KtNat32>(index), &text, true);
        KiDeallocate(text.value.string);
      } else {
        s = ks_db_shader_set_arg_direct(shader, def, static_cast<KtNat32>(index), &value, true);
      }
    }
    // Starts at the version actually found, not the one asked for. With versions 100 and 200 and
    // `from` 150, start becomes 100 and both adaptors are considered; had the values failed to
    // spread, start would stay 150 and only version 200 would qualify.
    if (s == 0) start = version->header.version;
  }
  // 2, 3. The adaptors of the versions from there on.
  KtNat32 count = 0;
  KiCollectionGetCount(p->versions, KI_COLLECTION_INDEX_VERSION, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *v = nullptr;
    KiCollectionGetElement(p->versions, KI_COLLECTION_INDEX_VERSION, i, &v);
    const auto *version = static_cast<const KtShaderVersion *>(v);
    if (!version || version->header.version < start) continue;
    KtBoolean called = 0;
    const KtStatus s = ks_db_call_adaptor_func(version->adaptor, version->external_adaptor, shader->data,
                                               version->header.version, &called);
    // Recorded before the status is looked at, because an adaptor that fails may already have
    // changed values.
    if (called) ks_db_shader_record_change(shader, context());
    if (s) return s;
  }
  return 0;
}

/* ---- reset ------------------------------------------------------------------------------------------------------- */

struct ResetSums {
  // The KI_SHADER_FLAG_SUB words of the sub-shaders, ORed together; __ShaderReset merges them into
  // the shader's own word after the reset.
  KtNat32 word1 = 0;
  // The same for the KI_SHADER_FLAG_TEXSPACE words, but used inside shader_reset, before the
  // uniforms run.
  KtNat32 word0 = 0;
  // Tells a sum of zero from having no sub-shaders at all: without any, the shader's own
  // texture-space word is not overwritten.
  bool found = false;
};

// Resets nested deeper than this on a thread follow sub-shaders that lead back to a
// shader being reset: they are refused instead of recursing without end, and every
// reset the refused one was under answers the refusal. What a sub-shader's reset
// answers otherwise stays its own.
constexpr KtNat32 kMaxResetDepth = 64;
thread_local KtNat32 t_reset_depth = 0;
// Set where a reset is refused and cleared only by the outermost reset on the thread, so the
// refusal reaches every level in between.
thread_local bool t_reset_refused = false;

KtStatus shader_reset(KtShader *shader, ResetSums &sums) {
  // Resets the sub-shaders first, since the shader's own uniforms may depend on what they settle,
  // and passes their flag words back through sums. A shader without a data record has nothing to
  // derive and returns 0.
  KtShaderProto *p = shader->prototype;
  KtShaderData *data = ks_db_shader_get_data_record(shader);
  KtNat32 latest_sub_reset = 0;
  KtFloat kt = 0.0f;
  // 1. Chained sub-shaders first.
  if (data && (data->flags[KI_SHADER_FLAG_CHAIN] & KI_SHADER_FLAG_CHAIN_RESET)) {
    each_current_arg(p, [&](const KtParamDef *, KtNat32 index) {
      _data v = ki::data_none();
      if (ks_db_shader_get_arg_direct(shader, index, &v) || !is_shader_value(v) || !v.value.ptr) return true;
      auto *sub = static_cast<KtShader *>(v.value.ptr);
      sums.found = true;
      __ShaderReset(sub);
      const KtShaderData *sd = ks_db_shader_get_data_record(sub);
      if (sd) {
        // The latest reset among the sub-shaders can force this shader's uniforms to run even when
        // its own arguments are unchanged: a sub-shader reset at 45 under a shader last reset at
        // 40 makes it run again.
        if (sd->last_reset > latest_sub_reset) latest_sub_reset = sd->last_reset;
        sums.word1 |= sd->flags[KI_SHADER_FLAG_SUB];
        sums.word0 |= sd->flags[KI_SHADER_FLAG_TEXSPACE];
      }
      _data sub_kt = ki::data_none();
      KtBoolean has = 0;
      // Keeps the largest value: sub-shaders with 0.2 and 0.5 give 0.5. As kt starts at 0, zero
      // and negative values never replace it.
      if (__ShaderGetPredefinedArg(sub, kReflectanceKt, &sub_kt, &has) == 0 && has && sub_kt.type == KI_TYPE_FLOAT &&
          sub_kt.value.flt > kt)
        kt = sub_kt.value.flt;
      return true;
    });
  }
  // 2. The instance's own derived state.
  KtStatus s = 0;
  if (data) {
    // Comes before the up-to-date test, because an adaptor that runs here records a change, and
    // that change must be seen by the test.
    s = ks_db_shader_synchronize_versions(shader);
    if (!ks_db_shader_is_up_to_date(shader) || latest_sub_reset > data->last_reset) {
      KtShaderDatabaseContext *c = context();
      KtStatus *word = c ? c->status_word : nullptr;
      // The context's status word is emptied for the duration of the call, so a memory bit found
      // afterwards was not left over from earlier work. The saved bits are ORed back at the end,
      // which keeps both old and new ones.
      const KtStatus saved = word ? __atomic_exchange_n(word, 0u, __ATOMIC_ACQ_REL) : 0;
      // The sub-shaders' texture-space words go in before the uniforms run, so that a
      // shader that settles its own from its layers ("layered") has the last word.
      if (sums.found && (data->flags[KI_SHADER_FLAG_CHAIN] & KI_SHADER_FLAG_CHAIN_RESET))
        data->flags[KI_SHADER_FLAG_TEXSPACE] = sums.word0;
      // Zero serves as a marker. If the uniforms method leaves it, the reset is recorded here; if
      // the method recorded one itself, last_reset must be exactly one below last_change, for
      // example 50 and 51.
      data->last_reset = 0;
      s = ks_db_call_uniforms_func(&p->methods, ks_db_runtime_table(p), shader->data);
      if (data->last_reset == 0) ks_db_shader_record_reset(shader, c);
      else if (data->last_reset != data->last_change - 1) ks_db_assert(kSource, __LINE__);
      if (word) {
        // The method may report success although an allocation failed on the way, so the bit is
        // turned into a status and the half-derived data is marked invalid.
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) & 0x4u) {
          s |= db::kNoMemory;
          KsShaderDataMarkInvalid(data);
        }
        __atomic_fetch_or(word, saved, __ATOMIC_ACQ_REL);
      }
    }
  }
  // 3. The largest "reflectance kt" of the sub-shaders becomes the instance's own.
  if (s) return s;
  // Zero means that no sub-shader offered a positive value, and the instance then keeps its own.
  // Setting it is optional, so neither the status nor `set` is checked.
  if (kt != 0.0f) {
    const _data value = ki::data_float(kt);
    KtBoolean set = 0;
    __ShaderSetPredefinedArg(shader, kReflectanceKt, &value, &set);
  }
  return 0;
}

/* ---- debug print --------------------------------------------------------------------------------------------------- */

const char *class_name(KtNat32 class_id) {
  static constexpr const char *kNames[] = {"COLOUR",      "REFLECTANCE", "TRANSPARENCY",    "DISPLACEMENT", "TEXTURE_SPACE",
                                           "FOREGROUND",  "BACKGROUND",  "LIGHT",           "REFLECTANCE_USE",
                                           "FILTER",      "ALL",         "TONE",            "DICTIONARY"};
  // The names are in the order of the class ids, counted from KI_SHADER_CLASS_COLOUR: two above it
  // gives "TRANSPARENCY". For a smaller id the unsigned subtraction wraps, hence the separate
  // lower test.
  const KtNat32 at = class_id - KI_SHADER_CLASS_COLOUR;
  if (class_id >= KI_SHADER_CLASS_COLOUR && at < sizeof kNames / sizeof kNames[0]) return kNames[at];
  // Interface shaders: their kind does not map onto the interface names.
  return "UNKNOWN";
}

KtStatus debug_arguments(KtShader *shader, bool with_flags) {
  KtShaderProto *p = shader->prototype;
  const KtStatus s0 = ki::diagnostic(KI_STATUS_DEBUG, kDiagDebugArguments, db::kModule);
  if (KI_FAILED(s0)) return s0;
  KtStatus s = 0;
  each_current_arg(p, [&](const KtParamDef *d, KtNat32 index) {
    // Leaves out predefined arguments, as the visible list of a version does.
    if (d->flags & (KI_PARAM_TYPE_PREDEF | KI_PARAM_TYPE_OBSOLETE)) return true;
    _data v = ki::data_none();
    const char *text = nullptr;
    // A value that cannot be read or turned into text is printed as "unknown", so one bad argument
    // does not end the listing. Only a failing diagnostic does.
    if (ks_db_shader_get_arg_direct(shader, index, &v) || KiDataToString(&v, &text) || !text) text = kUnknown;
    const char *type = KiTypeGetTypeName(d->type);
    const char *name = d->header.name ? d->header.name : kUnknown;
    if (!type) type = kUnknown;
    if (with_flags) {
      // Yields "kidimension", "kiscale", "kidimension,kiscale", or "0" when neither flag is set.
      std::string flags((d->flags & KI_PARAM_TYPE_DIMENSION) ? "kidimension" : "");
      if (d->flags & KI_PARAM_TYPE_SCALE) flags += flags.empty() ? "kiscale" : ",kiscale";
      if (flags.empty()) flags.assign(1, '0');
      s = ki::diagnostic(KI_STATUS_DEBUG, kDiagDebugArgumentFlags, db::kModule, name, type, text, flags.c_str());
    } else {
      s = ki::diagnostic(KI_STATUS_DEBUG, kDiagDebugArgument, db::kModule, name, type, text);
    }
    return !KI_FAILED(s);
  });
  return KI_FAILED(s) ? s : 0;
}

}  // namespace

/* ---- module steps ------------------------------------------------------------------------------------------------------ */

KtStatus ks_db_init_shader_instances(KtShaderDatabaseContext *c) {
  if (!c) return db::kBad;
  // Restarts the ids, so they are unique within one run of the module, not across a stop and a new
  // start.
  g_next_id.store(1, std::memory_order_relaxed);
  c->instances = KiFreeListCreate(db::kInstanceListId, sizeof(KtShader));
  c->duplicates = c->instances;  // exact duplicates are records of the same list
  c->compare_names = nullptr;
  c->compare_capacity = 0;
  return c->instances ? 0 : db::kNoMemory;
}

KtStatus ks_db_term_shader_instances(KtShaderDatabaseContext *c) {
  if (!c) return 0;
  KtStatus s = 0;
  if (c->instances) s = KiFreeListDestroy(c->instances);
  // Both names refer to the one list destroyed above, so they are cleared together and the list is
  // not destroyed a second time.
  c->instances = c->duplicates = nullptr;
  KiDeallocate(c->compare_names);
  c->compare_names = nullptr;
  c->compare_capacity = 0;
  return s;
}

/* ---- creation and counting ------------------------------------------------------------------------------------------------ */

KtShader *ks_db_shader_create(KtShaderProto *p, KtStatus *status) {
  // Returns an instance with one reference, owned by the caller, or null with the reason in
  // status. Any non-zero status from filling counts as a failure; the contents are then released
  // without calling the unload method.
  KtShader *shader = shader_create(p);
  if (!shader) {
    *status = db::kNoMemory;
    return nullptr;
  }
  *status = instance_shader(shader);
  if (*status) {
    release_data(shader);
    shader_free(shader);
    return nullptr;
  }
  shader->reference_count = 1;
  return shader;
}

KI_INNER KtShader *__ShaderCreate(KtNat32 class_id, const char *name) {
  KtShaderProto *p = ks_db_find_shader_prototype(class_id, name);
  if (!p) {
    // The finder gets the name as passed, even null; only the message puts an empty text in its
    // place.
    ki::diagnostic(db::kBad, kDiagCreateMissing, db::kModule, name ? name : "", class_id);
    return nullptr;
  }
  KtStatus s = 0;
  KtShader *shader = ks_db_shader_create(p, &s);
  if (!shader) {
    if (s == db::kNoMemory) ki::diagnostic(db::kNoMemory, kDiagCreateMemory, db::kModule);
    else if (s == db::kBad) ki::diagnostic(db::kBad, kDiagCreateMissing, db::kModule, name ? name : "", class_id);
    else ks_db_assert(kSource, __LINE__);
  }
  return shader;
}

KtNat32 ks_db_increment_shader_ref_count(KtShader *shader) {
  return shader ? __atomic_add_fetch(&shader->reference_count, 1u, __ATOMIC_ACQ_REL) : 0;
}

KtNat32 ks_db_decrement_shader_ref_count(KtShader *shader) {
  if (!shader) return 0;
  // A compare-and-exchange loop instead of a plain subtraction, so that a count of 0 is reported
  // and left at 0 rather than wrapping to the largest number. A failed exchange reloads count and
  // the test runs again.
  KtNat32 count = __atomic_load_n(&shader->reference_count, __ATOMIC_ACQUIRE);
  do {
    if (count == 0) {
      ks_db_assert(kSource, __LINE__);  // already destroyed, or never counted
      return 0;
    }
  } while (!__atomic_compare_exchange_n(&shader->reference_count, &count, count - 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  // count still holds the value from before the subtraction: 3 returns 2, and 1 means this call
  // took the last reference and destroys the instance.
  if (count > 1) return count - 1;
  db_instance_destroy(shader);
  return 0;
}

// Counts down as above but answers with a status instead of the remaining count. Only the call
// that moves the count from 1 to 0 destroys, so two threads dropping references at once cannot
// both do it.
KtStatus ks_db_shader_destroy(KtShader *shader) {
  if (!shader) return db::kBad;
  KtNat32 count = __atomic_load_n(&shader->reference_count, __ATOMIC_ACQUIRE);
  do {
    if (count == 0) {
      ks_db_assert(kSource, __LINE__);
      return db::kBad;
    }
  } while (!__atomic_compare_exchange_n(&shader->reference_count, &count, count - 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  return count == 1 ? db_instance_destroy(shader) : 0;
}

KI_INNER KtStatus __ShaderDestroy(KtShader *shader) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagDestroyNull, db::kModule, static_cast<const void *>(nullptr));
  return ks_db_shader_destroy(shader);
}

KI_API KtNat32 KiShaderIncrementReferenceCount(KtShader *shader) { return ks_db_increment_shader_ref_count(shader); }

KI_API KtNat32 KiShaderDecrementReferenceCount(KtShader *shader) { return ks_db_decrement_shader_ref_count(shader); }

/* ---- copy and replace ------------------------------------------------------------------------------------------------------- */

KI_INNER KtShader *__ShaderCopy(KtShader *source) {
  if (!source) {
    ki::diagnostic(db::kBad, kDiagCopyNull, db::kModule, static_cast<const void *>(nullptr));
    return nullptr;
  }
  // The copy is first made like a new instance, with defaults and the load method, and then
  // overlaid with the source's values. It gets its own id and a count of 1. If only some values
  // fail to copy, the instance is still returned and the trouble is reported through a diagnostic.
  KtShaderProto *p = source->prototype;
  KtShader *copy = shader_create(p);
  KtStatus s = copy ? instance_shader(copy) : db::kNoMemory;
  if (copy && s) {
    release_data(copy);
    shader_free(copy);
    copy = nullptr;
  }
  if (copy) {
    copy->reference_count = 1;
    // Both instances will release the private prototype when they are destroyed, so the copy needs
    // a reference of its own. It is added only after filling has succeeded, because the failure
    // path above releases no prototype.
    if (is_private_copy(p)) __atomic_add_fetch(&p->reference_count, 1u, __ATOMIC_ACQ_REL);
    KtShaderData *from = ks_db_shader_get_data_record(source);
    KtShaderData *to = ks_db_shader_get_data_record(copy);
    if (from && to)
      to->flags[KI_SHADER_FLAG_CHAIN] = (to->flags[KI_SHADER_FLAG_CHAIN] & ~KI_SHADER_FLAG_PRESERVED) |
                                        (from->flags[KI_SHADER_FLAG_CHAIN] & KI_SHADER_FLAG_PRESERVED);
    // The source's values; sub-shaders marked for it are copied, the others shared. A
    // value that cannot be read or copied is reported and the next ones still go.
    each_current_arg(p, [&](const KtParamDef *d, KtNat32 index) {
      _data value = ki::data_none();
      if (const KtStatus got = ks_db_shader_get_arg_direct(source, index, &value)) {
        s = got;
        return true;
      }
      if (is_shader_value(value) && (d->flags & KI_PARAM_TYPE_COPY_SUBSHADER)) {
        _data held = ki::data_none();
        // Filling may have put a sub-shader into this argument. It would be lost when the value is
        // overwritten, so it is destroyed first, unless it is the very one the source holds.
        if (ks_db_shader_get_arg_direct(copy, index, &held) == 0 && is_shader_value(held) && held.value.ptr &&
            held.value.ptr != value.value.ptr)
          ks_db_shader_destroy(static_cast<KtShader *>(held.value.ptr));
        if (value.value.ptr) {
          // Copies whole trees by recursion. If a sub-shader cannot be copied, null is stored
          // instead of the source's pointer; otherwise two owners would later destroy the same
          // sub-shader.
          KtShader *sub = __ShaderCopy(static_cast<KtShader *>(value.value.ptr));
          if (!sub) s = db::kNoMemory;
          value.value.ptr = sub;
        }
      }
      if (const KtStatus stored = ks_db_shader_set_arg_direct(copy, nullptr, index, &value, false)) s = stored;
      return true;
    });
    // The copy shares the record kept for a missing prototype.
    if (KsShaderIsUnknown(copy)) KsUnknownShaderIncrementDataUseCount(copy);
  }
  if (s == db::kNoMemory) ki::diagnostic(db::kNoMemory, kDiagCopyMemory, db::kModule);
  else if (s == db::kBad) ki::diagnostic(db::kBad, kDiagCopyNull, db::kModule, static_cast<const void *>(source));
  return copy;
}

KI_INNER KtStatus __ShaderReplace(KtShader *shader, const char *name) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagReplaceNull, db::kModule, static_cast<const void *>(nullptr));
  if (!name) return ki::diagnostic(db::kBad, kDiagReplaceNullName, db::kModule);
  const KtShaderProto *old = shader->prototype;
  // The new prototype is looked for in the class of the old one, and before anything is released,
  // so an unknown name leaves the shader untouched.
  const KtNat32 class_id = old ? old->header.id : 0;
  KtShaderProto *p = ks_db_find_shader_prototype(class_id, name);
  if (!p) return ki::diagnostic(db::kBad, kDiagReplaceMissing, db::kModule, name, class_id);
  if (__atomic_load_n(&shader->reference_count, __ATOMIC_ACQUIRE) == 0) ks_db_assert(kSource, __LINE__);
  KtStatus s = destroy_contents(shader, false);
  shader->prototype = p;
  // The record keeps its address, id and reference count, so those who hold it see the new
  // prototype through the same pointer. If the release failed the shader is not filled again and
  // its data stays null.
  if (!KI_FAILED(s)) s |= instance_shader(shader);
  KsShaderAdvanceTime();
  return s;
}

/* ---- compare and enquire --------------------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderCompare(KtShader *a, KtShader *b, KtNat32 *out, const char ***names) {
  // Works in two ways. Without names it stops at the first difference and gives 0 or 1; with names
  // it goes through all the arguments and gives the number of differing ones and their list.
  // Shaders of different prototypes simply differ in the first case, but are an error in the
  // second, since their arguments cannot be paired.
  if (!a || !b || !out) return db::kBad;
  if (a->prototype != b->prototype) {
    if (names) return db::kBad;
    *out = 1;
    return 0;
  }
  KtShaderDatabaseContext *c = names ? context() : nullptr;
  if (names && !c) return db::kBad;
  const KtShaderData *da = ks_db_shader_get_data_record(a);
  const KtShaderData *db_ = ks_db_shader_get_data_record(b);
  if (!da || !db_) return db::kBad;
  KtNat32 differing = 0;
  KtStatus s = 0;
  // Separates a real error from the ordinary early end, since both leave the walk by returning
  // false.
  bool stop = false;
  each_current_arg(a->prototype, [&](const KtParamDef *d, KtNat32 index) {
    if (index >= da->arg_count || index >= db_->arg_count) {
      s = db::kBad;
      stop = true;
      return false;
    }
    KtBoolean equal = 0;
    s = KiDataCompare(&da->args[index], &db_->args[index], &equal);
    if (KI_FAILED(s)) {
      stop = true;
      return false;
    }
    if (equal) return true;
    ++differing;
    if (!names) return false;
    // The name list grows as it fills: no fixed room.
    if (differing > c->compare_capacity) {
      // Grows 32, 64, 128 and so on. The list belongs to the context and is used again by the next
      // comparison that asks for names, so callers must read it before then. It can be null while
      // the count is 0.
      const KtNat32 room = c->compare_capacity ? 2 * c->compare_capacity : 32u;
      void *grown = KiReallocate(c->compare_names, static_cast<KtNat32>(room * sizeof(char *)));
      if (!grown) {
        s = db::kNoMemory;
        stop = true;
        return false;
      }
      c->compare_names = static_cast<const char **>(grown);
      c->compare_capacity = room;
    }
    c->compare_names[differing - 1] = d->header.name;
    return true;
  });
  if (stop) return s;
  if (!names) {
    *out = differing ? 1 : 0;
    return 0;
  }
  *out = differing;
  *names = c->compare_names;
  return s;
}

KI_INNER KtStatus __ShaderEnquire(KtShader *shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                                const char ***names) {
  const KtShaderProto *p = shader ? shader->prototype : nullptr;
  // All outputs are optional. Without a prototype the ones given are cleared before the error is
  // reported, so callers never read stale values.
  if (!p) {
    if (class_id) *class_id = 0;
    if (name) *name = nullptr;
    if (count) *count = 0;
    if (names) *names = nullptr;
    return ki::diagnostic(db::kBad, kDiagEnquireNull, db::kModule, static_cast<const void *>(nullptr));
  }
  if (class_id) *class_id = p->header.id;
  if (name) *name = p->header.name;
  // Count and names both come from the visible arguments, so predefined ones are missing and the
  // two always match. The array belongs to the current version and must not be freed or kept past
  // the version's life.
  if (count) *count = p->current ? p->current->visible_count : 0;
  if (names) *names = p->current ? p->current->visible_names : nullptr;
  return 0;
}

/* ---- ids, flags, data ------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiShaderSetId(KtShader *shader, KtNat32 id) {
  if (!shader) return db::kBad;
  // Stored without a look at other instances; keeping a chosen id unique is up to the caller.
  shader->id = id;
  return 0;
}

KI_API KtNat32 KiShaderGetId(KtShader *shader) { return shader ? shader->id : 0; }

KtStatus shader_get_set_flag(KtShader *shader, bool set, KtNat32 index, KtNat32 *word) {
  // A null shader, a null word or a shader without data is quietly accepted with status 0. When
  // reading, the caller's word then keeps its old content, so it should be initialised.
  if (!shader || !word) return 0;
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d) return 0;
  if (index >= KI_SHADER_FLAG_WORDS) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  if (set) d->flags[index] = *word;
  else *word = d->flags[index];
  return 0;
}

KI_INNER KtStatus __ShaderGetFlags(KtShader *shader, KtNat32 index, KtNat32 *word) {
  return shader_get_set_flag(shader, false, index, word);
}

KI_API KtStatus KsShaderSetFlags(KtShader *shader, KtNat32 index, const KtNat32 *word) {
  // The cast drops const only to share the helper; with set true the word is read and never
  // written.
  return shader_get_set_flag(shader, true, index, const_cast<KtNat32 *>(word));
}

KtBoolean ks_db_texspace_required(const KtShader *shader) {
  const KtShaderData *d = ks_db_shader_get_data_record(shader);
  const KtNat32 w = d ? d->flags[KI_SHADER_FLAG_TEXSPACE] : 0;
  // Only 1 and 3 ask for a texture space; 0 and 2 do not, nor does a missing data record.
  return w == 1 || w == 3 ? 1 : 0;
}

// For a light prototype this is the light record, which in turn holds the data record; otherwise
// it is the data record itself.
KI_API void *KiShaderGetData(KtShader *shader) { return shader ? shader->data : nullptr; }

KI_API void KiMemoryExhausted(void) {}

/* ---- versions --------------------------------------------------------------------------------------------------------------- */

bool ks_db_proto_latest_is(const KtShaderProto *p, KtNat32 current) {
  // If a history changes after this read, the remembered word carries the older stamp and no
  // longer matches. Read afterwards, the stamp could vouch for a history that was never looked at.
  const KtNat32 stamp = ki::history_stamp();  // before the look
  const KtHistory *h = p->versions;
  if (!h) return true;
  if ((h->header.kind & 0xFFFFu) != KI_KIND_HISTORY) return false;
  const KtCollectionIndex *idx = h->indexes[KI_COLLECTION_INDEX_VERSION];
  if (!idx || idx->count == 0) return false;
  // The version index is sorted, so its last element is the newest version. It is read directly to
  // keep this check cheap.
  const auto *latest = static_cast<const KtHistoryElement *>(idx->elements[idx->count - 1]);
  if (latest && latest->version != current) return false;
  ks_db_proto_record(p)->latest_seen.store(ks_db_latest_seen_word(stamp, current), std::memory_order_relaxed);
  return true;
}

// Moves the instance's values to the prototype's current version if they belong to another one.
// The first test is the quick way out for the usual case in which nothing has changed.
KtStatus ks_db_shader_synchronize_versions(KtShader *shader) {
  KtShaderProto *p = shader ? shader->prototype : nullptr;
  if (!ks_db_is_proto(p)) return db::kBad;
  const KtNat32 current = p->header.version;
  if (ks_db_shader_versions_current(shader, ks_db_shader_get_data_record(shader))) return 0;
  KtStatus s = 0;
  if (!ks_db_shader_is_up_to_date(shader)) {
    if (p->versions) {
      void *e = nullptr;
      s = KiHistoryGetLatestElement(p->versions, &e);
      // An instance with pending changes runs its adaptors only while the prototype stands on a
      // version other than its latest, and it starts from the version the values belonged to.
      if (s == 0 && e && static_cast<const KtShaderVersion *>(e)->header.version != current)
        s = db_execute_adaptors(shader, shader->arg_version);
    }
  } else if (shader->arg_version != current) {
    shader->arg_version = current;
    s = db_execute_adaptors(shader, current);
  }
  // Set even when an adaptor failed; the failure is reported through the status alone.
  shader->arg_version = current;
  return s;
}

/* ---- reset and debug ---------------------------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderReset(KtShader *shader) {
  if (!shader) return ki::diagnostic(db::kBad, kDiagResetNull, db::kModule, static_cast<const void *>(nullptr));
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d) ks_db_assert(kSource, __LINE__);
  // Taken before the uniforms method can change the flag word, and ORed back at the end, so the
  // preserved bits survive a reset.
  const KtNat32 kept = d ? d->flags[KI_SHADER_FLAG_CHAIN] & KI_SHADER_FLAG_PRESERVED : 0;
  // Sixty-four nested resets are allowed and the next is refused. Two shaders that hold each other
  // would otherwise alternate until the stack ran out.
  if (t_reset_depth >= kMaxResetDepth) {
    t_reset_refused = true;
    return db::kBadArg;
  }
  ResetSums sums;
  ++t_reset_depth;
  KtStatus s = shader_reset(shader, sums);
  --t_reset_depth;
  if (t_reset_refused) {
    // Replaces whatever this level produced, so the caller of the outermost reset learns of the
    // loop. The flag is cleared at depth 0, leaving the thread ready for an unrelated reset.
    s = db::kBadArg;
    if (t_reset_depth == 0) t_reset_refused = false;
  }
  if (!d) return s;
  // The sub-shader word is rebuilt from the sums on each chained reset; only the bits in
  // KI_SHADER_FLAG_SUB_KEEP carry over, so bits from a sub-shader that has since been removed do
  // not linger.
  if (d->flags[KI_SHADER_FLAG_CHAIN] & KI_SHADER_FLAG_CHAIN_RESET)
    d->flags[KI_SHADER_FLAG_SUB] = sums.word1 | (d->flags[KI_SHADER_FLAG_SUB] & KI_SHADER_FLAG_SUB_KEEP);
  // Evaluated after shader_reset, because both the sub-shaders and the uniforms method can change
  // the texture-space word.
  const KtBoolean texspace = ks_db_texspace_required(shader);
  if (shader->prototype) {
    // The prototype is shared by its instances, which may be reset on different threads, so its
    // flag is accessed atomically and written only when it really changes.
    std::atomic_ref<KtBoolean> flag = ks_db_proto_texture_space(shader->prototype);
    if (flag.load(std::memory_order_relaxed) != texspace) flag.store(texspace, std::memory_order_relaxed);
  }
  shader->requires_texture_space = texspace;
  d->flags[KI_SHADER_FLAG_CHAIN] |= kept;
  return s;
}

KI_INNER KtStatus __ShaderDebug(KtShader *shader, KtBitfield selection) {
  // The first line, with the shader's address, is always printed when there is a prototype. The
  // bits of selection add the class (1), the name (2) and the arguments (4); 8 adds flags to the
  // arguments and has no effect without 4. For example, 6 prints name and arguments.
  if (!shader) return db::kBad;
  const KtShaderProto *p = shader->prototype;
  if (!p) return 0;
  const bool interface = p->header.id == KI_SHADER_CLASS_INTERFACE;
  KtStatus s = ki::diagnostic(KI_STATUS_DEBUG, interface ? kDiagDebugInterface : kDiagDebugShader, db::kModule,
                              static_cast<const void *>(shader));
  if (selection & 0x2u)
    s = ki::diagnostic(KI_STATUS_DEBUG, kDiagDebugName, db::kModule, p->header.name ? p->header.name : kUnknown);
  if (selection & 0x1u)
    s = ki::diagnostic(KI_STATUS_DEBUG, kDiagDebugClass, db::kModule, interface ? "UNKNOWN" : class_name(p->header.id));
  if (selection & 0x4u) s = debug_arguments(shader, (selection & 0x8u) != 0);
  return KI_FAILED(s) ? s : 0;
}
