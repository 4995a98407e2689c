// Shader method calls: which table a prototype's method comes from, how it is called
// and what comes back; the calls that run one method of an instance; and the general
// entry runner KiShaderExecuteEntry.
//
// A method held in the prototype's run-time method table (bytecode) wins over the
// native one and runs through the plug-in module's interpreter with typed arguments;
// a method in neither table is absent, which is not an error except for uniforms.

#include "db_internal.h"

// The plug-in module's run-time interpreter. The reference is weak: while that module
// is not linked in, a run-time method cannot run and its call answers 0x20000102.
extern "C" KtStatus KiRunTimeInterpCallFunction(void *code, KtNat32 kind, _data *arguments, _data *result)
    __attribute__((weak));
// The calling thread's shader globals, kept by the shading module. Weak for the same
// reason: without it there are no thread globals and null is handed on.
extern "C" KtShaderGlobals *KiShaderGetGlobals(void) __attribute__((weak));

namespace {

constexpr const char *kSource = "kishaddb/db_method";

enum : KtNat32 {
  kDiagPrerender = 662,
  kDiagPostrender = 978,
  kDiagInverse = 989,
  kDiagScatterNull = 1409,
};

// What a native method's status becomes, and how a run-time call's result is read.
enum class Native { kZero, kStatus };
enum class RunTime { kCall, kOrResult, kCallElseResult };

struct Method {
  KtNat32 code;
  KtFunc KtShaderMethods::*slot;
  KtNat32 kind;
  Native native;
  RunTime runtime;
  KtStatus absent;
};

constexpr Method kLoad{KI_SHADER_ENTRY_LOAD, &KtShaderMethods::load, KI_RUNTIME_LOAD, Native::kZero, RunTime::kCall, 0};
constexpr Method kUnload{KI_SHADER_ENTRY_UNLOAD, &KtShaderMethods::unload, KI_RUNTIME_UNLOAD, Native::kZero,
                         RunTime::kCall, 0};
constexpr Method kUniforms{KI_SHADER_ENTRY_UNIFORMS, &KtShaderMethods::uniforms, KI_RUNTIME_UNIFORMS, Native::kZero,
                           RunTime::kCall, db::kBad};
constexpr Method kPrerender{KI_SHADER_ENTRY_PRERENDER, &KtShaderMethods::prerender, KI_RUNTIME_PRERENDER,
                            Native::kZero, RunTime::kCall, 0};
constexpr Method kPostrender{KI_SHADER_ENTRY_POSTRENDER, &KtShaderMethods::postrender, KI_RUNTIME_POSTRENDER,
                             Native::kZero, RunTime::kCall, 0};
constexpr Method kInverse{KI_SHADER_ENTRY_INVERSE, &KtShaderMethods::inverse, KI_RUNTIME_INVERSE, Native::kZero,
                          RunTime::kCall, 0};
constexpr Method kAutosetup{KI_SHADER_ENTRY_AUTOSETUP, &KtShaderMethods::autosetup, KI_RUNTIME_AUTOSETUP,
                            Native::kZero, RunTime::kCall, 0};
constexpr Method kBounds{KI_SHADER_ENTRY_BOUNDS, &KtShaderMethods::bounds, KI_RUNTIME_BOUNDS, Native::kZero,
                         RunTime::kCall, 0};
constexpr Method kPrescatter{KI_SHADER_ENTRY_PRESCATTER, &KtShaderMethods::prescatter, KI_RUNTIME_PRESCATTER,
                             Native::kStatus, RunTime::kOrResult, 0};
constexpr Method kPostscatter{KI_SHADER_ENTRY_POSTSCATTER, &KtShaderMethods::postscatter, KI_RUNTIME_POSTSCATTER,
                              Native::kZero, RunTime::kOrResult, 0};
constexpr Method kOnSetArg{KI_SHADER_ENTRY_ON_SET_ARG, &KtShaderMethods::on_set_arg, KI_RUNTIME_ON_SET_ARG,
                           Native::kStatus, RunTime::kCallElseResult, 0};

// The handle a run-time table holds for an entry code, or null.
void *runtime_entry(const KtShaderExternalMethods *external, KtNat32 code) {
  if (!external) return nullptr;
  const KtInt32 slot = ks_db_external_slot(code);
  return slot < 0 ? nullptr : external->slots[slot];
}

// A run-time call; a result record preset to {type, 0} when the rule reads one.
KtStatus interpret(void *code, KtNat32 kind, _data *arguments, RunTime rule, KtType result_type = KI_TYPE_STATUS) {
  if (!KiRunTimeInterpCallFunction) return db::kNotAvailable;
  if (rule == RunTime::kCall) return KiRunTimeInterpCallFunction(code, kind, arguments, nullptr);
  _data result = ki::data_none();
  result.type = result_type;
  const KtStatus s = KiRunTimeInterpCallFunction(code, kind, arguments, &result);
  if (rule == RunTime::kOrResult) return s | result.value.status;
  return s ? s : result.value.status;
}

KtStatus call(const Method &m, const KtShaderMethods *native, const KtShaderExternalMethods *external, void *data) {
  if (void *code = runtime_entry(external, m.code)) {
    _data arguments[] = {ki::data_ptr(data)};
    return interpret(code, m.kind, arguments, m.runtime);
  }
  if (const KtFunc f = native ? native->*m.slot : nullptr) {
    const KtStatus s = reinterpret_cast<KtShaderDataMethod>(f)(data);
    return m.native == Native::kStatus ? s : 0;
  }
  return m.absent;
}

// The globals a call uses: those given, else the calling thread's.
void *globals_or_thread(void *globals) {
  if (globals) return globals;
  return KiShaderGetGlobals ? KiShaderGetGlobals() : nullptr;
}

/* ---- instances --------------------------------------------------------------------------------- */

// The prototype of an instance that a call can use; raises the diagnostic for a null
// instance, the assertion for a broken one or one without data.
KtShaderProto *checked(KtShader *shader, KtNat32 number, const char *name = nullptr) {
  if (!shader) {
    if (name) ki::diagnostic(db::kBad, number, db::kModule, static_cast<const void *>(nullptr), name);
    else ki::diagnostic(db::kBad, number, db::kModule, static_cast<const void *>(nullptr));
    return nullptr;
  }
  if (!ks_db_is_proto(shader->prototype)) {
    ks_db_assert(kSource, __LINE__);
    return nullptr;
  }
  if (!shader->data) ks_db_assert(kSource, __LINE__);
  return shader->prototype;
}

KtStatus run_instance(const Method &m, KtShader *shader, KtNat32 number, const char *name = nullptr) {
  KtShaderProto *p = checked(shader, number, name);
  if (!p) return db::kBad;
  return call(m, &p->methods, ks_db_runtime_table(p), shader->data);
}

KtStatus run_alias(const Method &m, KtShader *shader, void *data, KtNat32 number) {
  if (!shader || !data) return ki::diagnostic(db::kBad, number, db::kModule, static_cast<const void *>(shader));
  KtShaderProto *p = shader->prototype;
  if (!ks_db_is_proto(p)) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  return call(m, &p->methods, ks_db_runtime_table(p), data);
}

KtStatus scatter(KtShader *shader, KtShaderScatterRecord &r) {
  KtShaderProto *p = checked(shader, kDiagScatterNull, "KiShaderScatter");
  if (!p) return db::kBad;
  r.globals = globals_or_thread(r.globals);
  if (!r.data) r.data = shader->data;
  return ks_db_call_scatter_func(&p->methods, ks_db_runtime_table(p), &r);
}

KtStatus scatter_integral(KtShader *shader, KtShaderScatterIntegralRecord &r) {
  KtShaderProto *p = checked(shader, kDiagScatterNull, "KiShaderScatterIntegral");
  if (!p) return db::kBad;
  r.globals = globals_or_thread(r.globals);
  if (!r.data) r.data = shader->data;
  return ks_db_call_scatter_integral_func(&p->methods, ks_db_runtime_table(p), &r);
}

/* ---- KiShaderExecuteEntry ---------------------------------------------------------------------- */

bool known_entry(KtNat32 code) { return (code >= 1 && code <= 10) || code == 12 || (code >= 18 && code <= 23); }

// The scatter-integral result that code 23 hands out by address.
thread_local KtFloat t_integral_result = 0.0f;

KtNat32 word_at(const _data &value) {
  const auto *p = static_cast<const KtNat32 *>(value.value.ptr);
  return p ? *p : 0;
}

// The definition and argument index at a position of the current version's list.
KtStatus position_arg(KtShaderProto *p, const _data &position, KtParamDef **definition, KtNat32 *index) {
  *definition = nullptr;
  *index = 0;
  const KtCollection *list = p->current ? p->current->arguments : nullptr;
  KtNat32 count = 0;
  if (list) KiCollectionGetCount(list, KI_COLLECTION_INDEX_INSERTION, &count);
  if (position.value.nat32 >= count) return db::kBad;
  void *e = nullptr;
  if (KiCollectionGetElement(list, KI_COLLECTION_INDEX_INSERTION, position.value.nat32, &e) || !e) return db::kBad;
  const KtInt32 i = ks_db_proto_arg_get_idx(p, static_cast<KtParamDef *>(e));
  if (i < 0) return db::kBad;
  *definition = static_cast<KtParamDef *>(e);
  *index = static_cast<KtNat32>(i);
  return 0;
}

// The shading results go into the globals. The full entry's status is handed on (an
// interface shader that builds geometry there fails through it); the preview's is not.
KtStatus run_execute(KtShaderProto *p, KtShader *shader, KtFunc f, bool full) {
  if (!f) return 0;
  void *globals = globals_or_thread(nullptr);
  KtStatus s = 0;
  if (p->header.id == KI_SHADER_CLASS_VERTEX)
    s = reinterpret_cast<KtShaderVertexExecuteFunc>(f)(p, globals, shader->data, nullptr);
  else
    s = reinterpret_cast<KtShaderExecuteFunc>(f)(p, globals, shader->data);
  return full ? s : 0;
}

KtStatus entry_initialise(KtShaderProto *p, KtShader *shader) {
  if (ks_db_is_light_proto(p)) return db::kNotAvailable;
  KtStatus s = 0;
  if (shader->data) {
    s |= KsShaderDataDestroy(static_cast<KtShaderData *>(shader->data));
    shader->data = nullptr;
  }
  KtShaderData *fresh = nullptr;
  s |= KsShaderDataCreate(p, shader, &fresh);
  shader->data = fresh;
  return s;
}

// A light-class instance keeps a light record in word 1, whose data record the light
// needs: it is neither destroyed nor cleared here.
KtStatus entry_terminate(KtShaderProto *p, KtShader *shader) {
  if (ks_db_is_light_proto(p)) return db::kNotAvailable;
  KtStatus s = 0;
  if (shader->data) s = KsShaderDataDestroy(static_cast<KtShaderData *>(shader->data));
  shader->data = nullptr;
  return s;
}

KtStatus entry_flag(KtShader *shader, _data *v) {
  const KtNat32 index = v[1].value.nat32;
  if (index >= KI_SHADER_FLAG_WORDS) return db::kBad;
  if (v[0].value.nat32 == 1) {
    KtNat32 word = v[2].value.nat32;
    return shader_get_set_flag(shader, true, index, &word);
  }
  KtNat32 word = 0;
  const KtStatus s = shader_get_set_flag(shader, false, index, &word);
  v[2] = ki::data_nat32(word);
  v[2].type = KI_TYPE_ENUM;
  return s;
}

KtStatus entry_scatter(KtShader *shader, _data *v) {
  auto *flags = static_cast<KtNat32 *>(v[6].value.ptr);
  if (!flags) ks_db_assert(kSource, __LINE__);
  KtShaderScatterRecord r{};
  r.globals = v[0].value.ptr;
  r.data = v[1].value.ptr;
  r.third = v[2].value.ptr;
  r.number = word_at(v[3]);
  r.in = v[4].value.vector;
  r.flags = flags ? *flags : 0;
  const KtStatus s = scatter(shader, r);
  v[5] = ki::data_none();
  v[5].type = KI_TYPE_VECTOR;
  v[5].value.vector = r.out;
  if (flags) *flags = r.flags;
  v[7] = ki::data_none();
  v[7].type = KI_TYPE_COLOUR;
  v[7].value.colour = r.colour;
  return s;
}

KtStatus entry_scatter_integral(KtShader *shader, _data *v) {
  KtShaderScatterIntegralRecord r{};
  r.globals = v[0].value.ptr;
  r.data = v[1].value.ptr;
  r.number = word_at(v[2]);
  r.in = v[3].value.vector;
  const KtStatus s = scatter_integral(shader, r);
  t_integral_result = r.result;
  v[4] = ki::data_ptr(&t_integral_result);
  v[4].type = KI_TYPE_FLOAT_PTR;
  return s;
}

// The values each code reads or writes: a call without them is refused.
KtNat32 values_needed(KtNat32 code) {
  switch (code) {
    case 9:
    case 10: return 2;
    case 12: return 3;
    case 20: return 8;
    case 23: return 5;
    default: return 0;
  }
}

KtStatus run_entry(KtShaderProto *p, KtShader *shader, KtNat32 code, _data *v) {
  if (values_needed(code) && !v) return db::kBad;
  const KtShaderMethods *native = &p->methods;
  const KtShaderExternalMethods *external = ks_db_runtime_table(p);
  void *data = shader->data;
  switch (code) {
    case KI_SHADER_ENTRY_VERSION: return 0;
    case KI_SHADER_ENTRY_PREVIEW: return run_execute(p, shader, p->execute.preview, false);
    case KI_SHADER_ENTRY_FULL: return run_execute(p, shader, p->execute.full, true);
    case KI_SHADER_ENTRY_UNIFORMS: return call(kUniforms, native, external, data);
    case KI_SHADER_ENTRY_LOAD: return call(kLoad, native, external, data);
    case KI_SHADER_ENTRY_UNLOAD: return call(kUnload, native, external, data);
    case KI_SHADER_ENTRY_INITIALISE: return entry_initialise(p, shader);
    case KI_SHADER_ENTRY_TERMINATE: return entry_terminate(p, shader);
    case KI_SHADER_ENTRY_GET_ARG:
    case KI_SHADER_ENTRY_SET_ARG: {
      KtParamDef *definition;
      KtNat32 index;
      if (const KtStatus s = position_arg(p, v[0], &definition, &index)) return s;
      if (code == KI_SHADER_ENTRY_GET_ARG) return ks_db_shader_get_arg_direct(shader, index, &v[1]);
      return ks_db_shader_set_arg_direct(shader, definition, index, &v[1], false);
    }
    case KI_SHADER_ENTRY_GET_SET_FLAG: return entry_flag(shader, v);
    case KI_SHADER_ENTRY_BOUNDS: return call(kBounds, native, external, data);
    case KI_SHADER_ENTRY_PRESCATTER: return call(kPrescatter, native, external, data);
    case KI_SHADER_ENTRY_SCATTER: return entry_scatter(shader, v);
    case KI_SHADER_ENTRY_POSTSCATTER: return call(kPostscatter, native, external, data);
    case KI_SHADER_ENTRY_ON_SET_ARG: return call(kOnSetArg, native, external, data);
    case KI_SHADER_ENTRY_SCATTER_INTEGRAL: return entry_scatter_integral(shader, v);
    default: return db::kBad;
  }
}

}  // namespace

/* ---- the call functions ------------------------------------------------------------------------------ */

KtStatus ks_db_call_load_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kLoad, n, e, data);
}
KtStatus ks_db_call_unload_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kUnload, n, e, data);
}
KtStatus ks_db_call_uniforms_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kUniforms, n, e, data);
}
KtStatus ks_db_call_prerender_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kPrerender, n, e, data);
}
KtStatus ks_db_call_postrender_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kPostrender, n, e, data);
}
KtStatus ks_db_call_inverse_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kInverse, n, e, data);
}
KtStatus ks_db_call_autosetup_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kAutosetup, n, e, data);
}
KtStatus ks_db_call_bounds_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kBounds, n, e, data);
}
KtStatus ks_db_call_prescatter_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kPrescatter, n, e, data);
}
KtStatus ks_db_call_postscatter_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kPostscatter, n, e, data);
}
KtStatus ks_db_call_onsetarg_func(const KtShaderMethods *n, const KtShaderExternalMethods *e, void *data) {
  return call(kOnSetArg, n, e, data);
}

KtStatus ks_db_call_scatter_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                 KtShaderScatterRecord *r) {
  if (!r->globals || !r->data) ks_db_assert(kSource, __LINE__);
  if (void *code = runtime_entry(external, KI_SHADER_ENTRY_SCATTER)) {
    _data arguments[8] = {ki::data_ptr(r->globals), ki::data_ptr(r->data), ki::data_ptr(r->third),
                          ki::data_nat32(r->number)};
    arguments[4].type = KI_TYPE_VECTOR;
    arguments[4].value.vector = r->in;
    arguments[5] = ki::data_ptr(&r->out);
    arguments[5].type = KI_TYPE_FLOAT_PTR;
    arguments[6] = ki::data_ptr(&r->flags);
    arguments[6].type = KI_TYPE_ENUM_PTR;
    arguments[7] = ki::data_ptr(&r->colour);
    arguments[7].type = KI_TYPE_FLOAT_PTR;
    return interpret(code, KI_RUNTIME_SCATTER, arguments, RunTime::kOrResult);
  }
  if (const KtFunc f = native ? native->scatter : nullptr)
    return reinterpret_cast<KtShaderScatterMethod>(f)(r->globals, r->data, r->third, r->number, &r->in, &r->out,
                                                       &r->flags, &r->colour);
  return 0;
}

KtStatus ks_db_call_scatter_integral_func(const KtShaderMethods *native, const KtShaderExternalMethods *external,
                                          KtShaderScatterIntegralRecord *r) {
  if (!r->globals || !r->data) ks_db_assert(kSource, __LINE__);
  if (void *code = runtime_entry(external, KI_SHADER_ENTRY_SCATTER_INTEGRAL)) {
    _data arguments[5] = {ki::data_ptr(r->globals), ki::data_ptr(r->data), ki::data_nat32(r->number)};
    arguments[3].type = KI_TYPE_VECTOR;
    arguments[3].value.vector = r->in;
    arguments[4] = ki::data_ptr(&r->result);
    arguments[4].type = KI_TYPE_FLOAT_PTR;
    return interpret(code, KI_RUNTIME_SCATTER_INTEGRAL, arguments, RunTime::kOrResult);
  }
  if (const KtFunc f = native ? native->scatter_integral : nullptr)
    return reinterpret_cast<KtShaderScatterIntegralMethod>(f)(r->globals, r->data, r->number, &r->in, &r->result);
  return 0;
}

KtStatus ks_db_call_initialise_func(const KtShaderExternalMethods *external, KtShaderProto *prototype, void **first,
                                    void **second, void **third) {
  *first = *second = *third = nullptr;
  void *code = runtime_entry(external, KI_SHADER_ENTRY_INITIALISE);
  if (!code) return 0;
  if (!KiRunTimeInterpCallFunction) return db::kNotAvailable;
  _data arguments[] = {ki::data_ptr(prototype)};
  _data out[3] = {ki::data_ptr(nullptr), ki::data_ptr(nullptr), ki::data_ptr(nullptr)};
  const KtStatus s = KiRunTimeInterpCallFunction(code, KI_RUNTIME_INITIALISE, arguments, out);
  *first = out[0].value.ptr;
  *second = out[1].value.ptr;
  *third = out[2].value.ptr;
  return s;
}

KtStatus ks_db_call_terminate_func(const KtShaderExternalMethods *external, void *data) {
  void *code = runtime_entry(external, KI_SHADER_ENTRY_TERMINATE);
  if (!code) return 0;
  _data arguments[] = {ki::data_ptr(data)};
  return interpret(code, KI_RUNTIME_TERMINATE, arguments, RunTime::kCall);
}

KtStatus ks_db_call_set_arg_func(const KtShaderExternalMethods *external, void *data, KtNat32 index, _data *value) {
  void *code = runtime_entry(external, KI_SHADER_ENTRY_SET_ARG);
  if (!code) return 0;
  _data arguments[] = {ki::data_ptr(data), ki::data_nat32(index), ki::data_ptr(value)};
  return interpret(code, KI_RUNTIME_SET_ARG, arguments, RunTime::kCall);
}

KtStatus ks_db_call_adaptor_func(KtFunc native, void *runtime, void *data, KtNat32 version, KtBoolean *called) {
  if (runtime) {
    if (called) *called = 1;
    if (!KiRunTimeInterpCallFunction) return db::kNotAvailable;
    _data arguments[] = {ki::data_ptr(data), ki::data_nat32(version)};
    _data result = ki::data_nat32(0);
    return KiRunTimeInterpCallFunction(runtime, KI_RUNTIME_ADAPTOR, arguments, &result);
  }
  if (native) {
    if (called) *called = 1;
    return reinterpret_cast<KtShaderDataMethod>(native)(data);
  }
  return 0;
}

/* ---- instance calls ----------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderPrerender(KtShader *shader) { return run_instance(kPrerender, shader, kDiagPrerender); }
KI_API KtStatus KiShaderPostrender(KtShader *shader) { return run_instance(kPostrender, shader, kDiagPostrender); }
KI_API KtStatus KiShaderInverse(KtShader *shader) { return run_instance(kInverse, shader, kDiagInverse); }

KI_INNER KtStatus __ShaderPrescatter(KtShader *shader) {
  return run_instance(kPrescatter, shader, kDiagScatterNull, "KiShaderPrescatter");
}

KI_INNER KtStatus __ShaderPostscatter(KtShader *shader) {
  return run_instance(kPostscatter, shader, kDiagScatterNull, "KiShaderPostscatter");
}

KI_INNER KtStatus __ShaderScatter(KtShader *shader, void *globals, void *third, KtNat32 number, const KtVector *in,
                                KtVector *out, KtNat32 *flags, KtColour *colour) {
  if (!flags) ks_db_assert(kSource, __LINE__);
  KtShaderScatterRecord r{};
  r.globals = globals;
  r.third = third;
  r.number = number;
  if (in) r.in = *in;
  r.flags = flags ? *flags : 0;
  const KtStatus s = scatter(shader, r);
  if (!shader) return s;
  if (out) *out = r.out;
  if (flags) *flags = r.flags;
  if (colour) *colour = r.colour;
  return s;
}

KI_INNER KtStatus __ShaderScatterIntegral(KtShader *shader, void *globals, KtNat32 number, const KtVector *in,
                                        KtFloat *result) {
  KtShaderScatterIntegralRecord r{};
  r.globals = globals;
  r.number = number;
  if (in) r.in = *in;
  const KtStatus s = scatter_integral(shader, r);
  if (shader && result) *result = r.result;
  return s;
}

KI_API KtStatus KiShaderAliasPrerender(KtShader *shader, void *data) {
  return run_alias(kPrerender, shader, data, kDiagPrerender);
}

KI_API KtStatus KiShaderAliasPostrender(KtShader *shader, void *data) {
  return run_alias(kPostrender, shader, data, kDiagPostrender);
}

KI_API KtStatus KiShaderExecuteEntry(KtShader *shader, KtNat32 code, _data *values) {
  if (!shader) ks_db_assert(kSource, __LINE__);
  KtShaderProto *p = shader ? shader->prototype : nullptr;
  if (!ks_db_is_proto(p)) return db::kBad;
  // Version and initialise need no data; every other entry works on it.
  if (!shader->data && code != KI_SHADER_ENTRY_VERSION && code != KI_SHADER_ENTRY_INITIALISE)
    ks_db_assert(kSource, __LINE__);
  if (!known_entry(code)) ks_db_assert(kSource, __LINE__);
  // A failure or stop already pending is answered before anything runs.
  KtShaderDatabaseContext *c = ks_db_context();
  KtStatus *word = c ? c->status_word : nullptr;
  if (word) {
    if (const KtStatus pending = __atomic_load_n(word, __ATOMIC_ACQUIRE)) return pending;
  }
  KtStatus s = run_entry(p, shader, code, values);
  // What the entry raised in the status word goes into its result.
  if (word && __atomic_load_n(word, __ATOMIC_ACQUIRE)) s |= __atomic_exchange_n(word, 0u, __ATOMIC_ACQ_REL);
  return s;
}
