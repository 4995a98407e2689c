// The descriptor frame: names history, parameter and uniform definitions with their
// constraints, standard arguments of the dictionary, and the definition protocol of
// one prototype (see ki_shader_frame.hpp).

#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "ki_shader_frame.hpp"
#include "ki_shader_names.hpp"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"

namespace ki::shframe {
namespace {

constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr const char *kUsedStandardUid = "KSD:used std param uid";
constexpr const char *kDefaultFlags = "KSD:default flags";
constexpr const char *kDefaultMode = "KSD:default mode";
constexpr const char *kLightData = "KSD:light data";
constexpr const char *kRaytrace = "raytrace";

using AddCapability = KtStatus (*)(KtShaderProto *, KtNat32);
using CurrentProto = KtShaderProto *(*)(void);

// Only an allocation failure of a declaration stops a shader; a refused declaration
// (its diagnostic already raised) leaves the prototype without it.
KtStatus memory_only(KtStatus s) { return (s & 0xFFFFu) == KI_COND_NO_MEMORY ? s : 0; }

KtNat32 components(KtType type) {
  return type == KI_TYPE_COLOUR || type == KI_TYPE_VECTOR || type == KI_TYPE_POINT || type == KI_TYPE_DOUBLE_VECTOR ||
                 type == KI_TYPE_DOUBLE_POINT
             ? 3u
             : 1u;
}

_data value_of(KtType type, const Value &v) {
  _data d = ki::data_none();
  d.type = type;
  switch (type) {
    case KI_TYPE_INT32: d.value.int32 = static_cast<KtInt32>(v.number); break;
    case KI_TYPE_FLOAT: d.value.flt = static_cast<KtFloat>(v.number); break;
    case KI_TYPE_DOUBLE: d.value.dbl = v.number; break;
    case KI_TYPE_DOUBLE_VECTOR:
    case KI_TYPE_DOUBLE_POINT:
      for (int i = 0; i < 3; ++i) d.value.doubles[i] = v.triple[i];
      break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      for (int i = 0; i < 3; ++i) d.value.floats[i] = v.triple[i];
      break;
    case KI_TYPE_STRING: d.value.string = const_cast<char *>(v.text ? v.text : ""); break;
    case KI_TYPE_POINTER: d.value.ptr = nullptr; break;
    default: d.value.nat32 = static_cast<KtNat32>(v.number); break;  // Nat32, Boolean, Enum, Bitfield
  }
  return d;
}

// A limit as a value of the type: for an integer type, one beyond the type's range
// (the stored value of a limit not in force is such a one) is the type's extreme.
template <typename T> T limit_of(double v) {
  if constexpr (std::is_integral_v<T>) {
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<T>::max());
    if (!(v > lowest)) return std::numeric_limits<T>::min();
    if (!(v < highest)) return std::numeric_limits<T>::max();
  }
  return static_cast<T>(v);
}

template <typename T> void fill_limits(void *limits, KtBoolean *flags, KtNat32 n, const Limits &l) {
  auto *out = static_cast<T *>(limits);
  for (KtNat32 i = 0; i < n; ++i) {
    out[2 * i] = limit_of<T>(l.lower);
    out[2 * i + 1] = limit_of<T>(l.upper);
    flags[2 * i] = l.has_lower ? 1 : 0;
    flags[2 * i + 1] = l.has_upper ? 1 : 0;
  }
}

// Installs a constraint made from `arguments` (which it takes over on success) under
// `key`; `release` gives back what the arguments point to when it is not made.
template <typename Release> KtStatus install(KtParamDef *d, KtNat32 key, _data **arguments, Release release) {
  KtParamConstraint *c = KiParamConstraintCreate(d->type, KiTypeGetDefaultConstraintType(d->type));
  // The kernel's constraint types serve every type of these tables: a constraint that
  // is not made is one that found no memory.
  KtStatus s = c ? KiParamConstraintModify(c, arguments) : kNoMemory;
  if (s != 0) {
    release();
    if (c) KiParamConstraintDestroy(c);
    return s;
  }
  const _data v = ki::data_ptr(c);
  if ((s = KiParameterOverride(d, key, &v)) != 0) KiParamConstraintDestroy(c);
  return s;
}

KtStatus install_limits(KtParamDef *d, KtNat32 key, const Limits &l) {
  if (!l.present) return 0;
  const KtNat32 n = components(d->type);
  const bool wide = d->type == KI_TYPE_DOUBLE || d->type == KI_TYPE_DOUBLE_VECTOR || d->type == KI_TYPE_DOUBLE_POINT;
  const KtType base = d->type == KI_TYPE_INT32   ? KI_TYPE_INT32
                      : d->type == KI_TYPE_NAT32 ? KI_TYPE_NAT32
                      : wide                     ? KI_TYPE_DOUBLE
                                                 : KI_TYPE_FLOAT;
  const size_t size = base == KI_TYPE_DOUBLE ? sizeof(KtDouble) : 4;
  void *limits = KiAllocate(2 * n * size);
  auto *flags = static_cast<KtBoolean *>(KiAllocate(2 * n * sizeof(KtBoolean)));
  if (!limits || !flags) {
    KiDeallocate(limits);
    KiDeallocate(flags);
    return kNoMemory;
  }
  if (base == KI_TYPE_INT32) fill_limits<KtInt32>(limits, flags, n, l);
  else if (base == KI_TYPE_NAT32) fill_limits<KtNat32>(limits, flags, n, l);
  else if (base == KI_TYPE_DOUBLE) fill_limits<KtDouble>(limits, flags, n, l);
  else fill_limits<KtFloat>(limits, flags, n, l);
  _data count = ki::data_nat32(n), values = ki::data_ptr(limits), in_force = ki::data_ptr(flags);
  in_force.type = KI_TYPE_BOOLEAN_PTR;
  _data *arguments[] = {&count, &values, &in_force};
  return install(d, key, arguments, [&] {
    KiDeallocate(limits);
    KiDeallocate(flags);
  });
}

KtStatus install_choices(KtParamDef *d, KtNat32 key, std::span<const KtNat32> choices) {
  if (choices.empty()) return 0;
  const auto n = static_cast<KtNat32>(choices.size());
  auto *values = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
  if (!values) return kNoMemory;
  std::memcpy(values, choices.data(), n * sizeof(KtNat32));
  _data count = ki::data_nat32(n), list = ki::data_ptr(values);
  _data *arguments[] = {&count, &list, nullptr};  // no value names
  return install(d, key, arguments, [&] { KiDeallocate(values); });
}

// The range of a string: one of the texts, each held by the constraint in a copy of
// its own.
KtStatus install_texts(KtParamDef *d, KtNat32 key, std::span<const char *const> texts) {
  if (texts.empty()) return 0;
  const auto n = static_cast<KtNat32>(texts.size());
  auto **copies = static_cast<char **>(KiAllocate(n * static_cast<KtNat32>(sizeof(char *))));
  if (!copies) return kNoMemory;
  KtNat32 made = 0;
  while (made < n && (copies[made] = KsStringNew(texts[made]))) ++made;
  const auto release = [&] {
    for (KtNat32 i = 0; i < made; ++i) KiDeallocate(copies[i]);
    KiDeallocate(copies);
  };
  if (made < n) {
    release();
    return kNoMemory;
  }
  _data count = ki::data_nat32(n), list = ki::data_ptr(copies);
  _data *arguments[] = {&count, &list, nullptr};
  return install(d, key, arguments, release);
}

KtStatus set_value_names(KtParamDef *d, std::span<const char *const> names) {
  if (names.empty()) return 0;
  const char *key = d->type == KI_TYPE_BITFIELD ? "KSD:bitfield names" : "KSD:enum names";
  const _data locale = ki::data_string(nullptr);  // the default locale
  _data list = ki::data_none();
  list.type = KI_TYPE_POINTER_ARRAY;
  list.value.array.count = static_cast<KtNat32>(names.size());
  list.value.array.elements = const_cast<const char **>(names.data());
  return KiParameterSetArg(d, key, &locale, &list);
}

// The hook the database runs after it stored a new value of the argument; a result
// other than 0 puts the previous value back.
KtStatus set_hook(KtParamDef *d, KtShaderDataMethod hook) {
  if (!hook) return 0;
  const _data which = ki::data_nat32(0), f = ki::data_func(hook);  // entry 0: the set hook
  return KiParameterSetArg(d, "KSD:param set arg", &which, &f);
}

KtStatus make_own(const Param &row, KtNat32 position, KtParamDef **out) {
  const bool uniform = row.source == Source::uniform;
  const _data def = value_of(row.type, row.def);
  KtParamDef *d = nullptr;
  KtStatus s = KiParameterCreate(row.flags, row.type, row.extended, row.name,
                                 row.def.kind == Value::Kind::none ? nullptr : &def, uniform ? 0 : row.version,
                                 uniform ? position : row.uid, &d);
  if (s != 0 || !d) return s ? s : kNoMemory;
  s = install_limits(d, KI_PARAM_QUERY_RANGE, row.range);
  if (s == 0) s = install_limits(d, KI_PARAM_QUERY_HINT, row.hint);
  if (s == 0) s = install_choices(d, row.choices_hint ? KI_PARAM_QUERY_HINT : KI_PARAM_QUERY_RANGE, row.choices);
  if (s == 0) s = install_choices(d, KI_PARAM_QUERY_HINT, row.hint_choices);
  if (s == 0) s = install_texts(d, KI_PARAM_QUERY_RANGE, row.texts);
  if (s == 0) s = set_value_names(d, row.value_names);
  if (s == 0) s = set_hook(d, row.on_set);
  if (s != 0) {
    KiParameterDestroy(d);
    return s;
  }
  *out = d;
  return 0;
}

KtStatus make_standard(const Param &row, KtParamDef **out) {
  KtParamDef *standard = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), row.uid, &standard);
  _data version = ki::data_none(), flags = ki::data_none();
  if (!standard || KiParameterEnquire(standard, KI_PARAM_QUERY_VERSION, &version) != 0 ||
      KiParameterEnquire(standard, KI_PARAM_QUERY_FLAGS, &flags) != 0)
    return kBad;
  const bool same = row.name == nullptr && row.def.kind == Value::Kind::none && row.own_uid == 0;
  if (same && version.value.nat32 > row.version - 1) {
    *out = standard;
    return 0;
  }
  const _data def = value_of(standard->type, row.def);
  KtParamDef *d = nullptr;
  KtStatus s = KiParameterClone(standard, (flags.value.bits & ~0xFu) | KI_PARAM_TYPE_LOCAL, row.name,
                                row.def.kind == Value::Kind::none ? nullptr : &def, row.version,
                                row.own_uid ? row.own_uid : row.uid, &d);
  if (s != 0 || !d) return s ? s : kNoMemory;
  const _data uid = ki::data_nat32(row.uid);
  // A copy may bound its values otherwise than the standard does, and give them a
  // second range of its own.
  if ((s = install_limits(d, KI_PARAM_QUERY_RANGE, row.range)) != 0 ||
      (s = install_limits(d, KI_PARAM_QUERY_HINT, row.hint)) != 0 ||
      (s = KiParameterSetArg(d, kUsedStandardUid, nullptr, &uid)) != 0 ||
      (s = install_choices(d, KI_PARAM_QUERY_RANGE, row.choices)) != 0 ||
      (s = set_value_names(d, row.value_names)) != 0) {
    KiParameterDestroy(d);
    return s;
  }
  *out = d;
  return 0;
}

bool owned(const KtParamDef *d) { return d->flags & (KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_UNIFORM); }

KtStatus destroy_owned(void *element, KtNat32) {
  auto *d = static_cast<KtParamDef *>(element);
  if (owned(d)) KiParameterDestroy(d);
  return 0;
}
KtStatus destroy_any(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }
KtStatus leave(void *, KtNat32) { return 0; }

// Collections keep their names by pointer: every "<name>_params" lives as long as
// the process.
const char *collection_name(const char *name, const char *suffix) {
  static std::mutex lock;
  static std::set<std::string> names;
  std::lock_guard<std::mutex> hold(lock);
  return names.insert(std::string(name) + suffix).first->c_str();
}

_data func_value(KtFunc f) {
  _data d = ki::data_none();
  d.type = KI_TYPE_FUNC;
  d.value.func = f;
  return d;
}

template <typename F> KtFunc as_entry(F f) { return reinterpret_cast<KtFunc>(f); }

// The fifteen entries, in the order every descriptor sets them.
void entries(const Roles &r, std::array<std::pair<KtNat32, KtFunc>, 15> &out) {
  out = {{{KI_SHADER_ENTRY_PREVIEW, as_entry(r.preview)},
          {KI_SHADER_ENTRY_FULL, as_entry(r.full)},
          {KI_SHADER_ENTRY_INVERSE, as_entry(r.inverse)},
          {KI_SHADER_ENTRY_AUTOSETUP, as_entry(r.autosetup)},
          {KI_SHADER_ENTRY_UNIFORMS, as_entry(r.uniforms)},
          {KI_SHADER_ENTRY_PRERENDER, as_entry(r.prerender)},
          {KI_SHADER_ENTRY_POSTRENDER, as_entry(r.postrender)},
          {KI_SHADER_ENTRY_PRESCATTER, as_entry(r.prescatter)},
          {KI_SHADER_ENTRY_SCATTER_INTEGRAL, as_entry(r.scatter_integral)},
          {KI_SHADER_ENTRY_SCATTER, as_entry(r.scatter)},
          {KI_SHADER_ENTRY_POSTSCATTER, as_entry(r.postscatter)},
          {KI_SHADER_ENTRY_LOAD, as_entry(r.load)},
          {KI_SHADER_ENTRY_BOUNDS, as_entry(r.bounds)},
          {KI_SHADER_ENTRY_ON_SET_ARG, as_entry(r.on_set_arg)},
          {KI_SHADER_ENTRY_UNLOAD, as_entry(r.unload)}}};
}

// A null-terminated list of copies of the library names, or null for none; the
// prototype's record owns it.
char **library_names(std::span<const char *const> libraries, KtStatus *status) {
  if (libraries.empty()) return nullptr;
  auto **names = static_cast<char **>(KiAllocate((libraries.size() + 1) * sizeof(char *)));
  if (!names) {
    *status = kNoMemory;
    return nullptr;
  }
  std::size_t made = 0;
  for (; made < libraries.size(); ++made)
    if (!(names[made] = KsStringNew(libraries[made]))) break;
  names[made] = nullptr;
  if (made == libraries.size()) return names;
  for (std::size_t i = 0; i < made; ++i) KiDeallocate(names[i]);
  KiDeallocate(names);
  *status = kNoMemory;
  return nullptr;
}

// The program text of one language and its extras record {helper text, library
// names, still hex-encoded}, which the prototype takes over.
KtStatus set_program(KtShaderProto *p, KtNat32 kind, const char *text, const char *helpers,
                     std::span<const char *const> libraries) {
  const _data t = ki::data_ptr(text);
  KtStatus s = memory_only(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, kind, &t));
  auto *extras = static_cast<KtShaderLibrary *>(KiAllocate(sizeof(KtShaderLibrary)));
  if (!extras) return s | kNoMemory;
  KtStatus names_status = 0;
  char **names = library_names(libraries, &names_status);
  if (names_status != 0) {
    KiDeallocate(extras);
    return s | names_status;
  }
  *extras = KtShaderLibrary{const_cast<char *>(helpers), names, KI_SHADER_LIBRARY_HEX_ENCODED};
  const _data e = ki::data_ptr(extras);
  const KtStatus r = KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &e);
  if (r != 0) {
    for (char **n = names; n && *n; ++n) KiDeallocate(*n);
    KiDeallocate(names);
    KiDeallocate(extras);
  }
  return s | memory_only(r);
}

// Steps 2 to 7 of the prototype under construction.
KtStatus declare(const Shader &sh, KtShaderProto *p) {
  KtStatus s = 0;
  for (const char *g : sh.globals) s |= memory_only(KiShaderUseGlobal(g));
  Flags words = sh.flags;
  const _data flags = ki::data_ptr(words.data());
  s |= memory_only(KiShaderPrototypeSetArg(p, kDefaultFlags, nullptr, &flags));
  if (sh.mode) {
    const _data mode = ki::data_int32(sh.mode);
    s |= memory_only(KiShaderPrototypeSetArg(p, kDefaultMode, nullptr, &mode));
  }
  if (sh.light_data) {
    const _data light = ki::data_ptr(const_cast<KtNat32 *>(sh.light_data));
    s |= memory_only(KiShaderPrototypeSetArg(p, kLightData, nullptr, &light));
  }
  if (sh.raytrace) s |= memory_only(KiShaderUseGlobal(kRaytrace));
  std::array<std::pair<KtNat32, KtFunc>, 15> list;
  entries(sh.roles, list);
  for (const auto &[code, f] : list) {
    // A light is not shaded: it has no shading entries.
    if (sh.light_data && (code == KI_SHADER_ENTRY_PREVIEW || code == KI_SHADER_ENTRY_FULL)) continue;
    const _data v = func_value(f);
    s |= memory_only(KiShaderSetEntry(code, &v));
  }
  // The adaptors follow the entries at once, before the program texts.
  for (const Adaptor &a : sh.adaptors) {
    const _data entry[2] = {func_value(as_entry(a.function)), ki::data_nat32(a.version)};
    s |= memory_only(KiShaderSetEntry(KI_SHADER_ENTRY_ADAPTOR, entry));
  }
  if (sh.cg || sh.glsl) {
    s |= set_program(p, KI_SHADER_CODE_CG_SHADER, sh.cg, sh.cg_helpers,
                     sh.cg_libraries.empty() ? sh.gpu_libraries : sh.cg_libraries);
    s |= set_program(p, KI_SHADER_CODE_OPENGL2_SHADER, sh.glsl, sh.glsl_helpers, sh.gpu_libraries);
  }
  auto add = ki::callback<AddCapability>(KI_CB_SHADER_PROTOTYPE_ADD_CAPABILITY);
  for (KtNat32 code : sh.capabilities) s |= add ? memory_only(add(p, code)) : kNoMemory;
  return s;
}

// The prototype under construction when it was started with `names`, else null.
KtShaderProto *started(const KtHistory *names) {
  auto current = ki::callback<CurrentProto>(KI_CB_SHADER_GET_CURRENT_PROTO);
  KtShaderProto *p = current ? current() : nullptr;
  return p && p->names == names ? p : nullptr;
}

// For a shader that failed before its prototype was started a prototype of its
// name alone is started, for the commit to name in its report and discard. Without
// memory for even that the report names no shader.
void start_for_report(const Shader &sh, KtHistory **names) {
  if (!*names && make_names(sh.class_id, sh.name, sh.version, names) != 0) return;
  KiShaderPrototypeCreate(sh.class_id, *names, nullptr, nullptr, nullptr);
  if (started(*names)) *names = nullptr;
}

}  // namespace

KtStatus make_names(KtNat32 id, const char *name, KtNat32 version, KtHistory **names) {
  return ks_db_names_create(id, name, version, names);
}

KtStatus make_parameters(std::span<const Param> rows, const char *collection, KtCollection **out) {
  *out = nullptr;
  const auto n = static_cast<KtNat32>(rows.size());
  auto **array = static_cast<KtParamDef **>(KiAllocate(n * sizeof(KtParamDef *)));
  if (!array) return kNoMemory;
  std::memset(array, 0, n * sizeof(KtParamDef *));
  KtStatus s = 0;
  for (KtNat32 i = 0; i < n; ++i)
    s |= rows[i].source == Source::standard ? make_standard(rows[i], &array[i]) : make_own(rows[i], i, &array[i]);
  KtCollection *c = nullptr;
  if (s == 0) {
    c = KiCollectionCreate(collection);
    const KtStatus added = c ? KiCollectionAddList(c, n, reinterpret_cast<void **>(array)) : kNoMemory;
    if (added != 0) {
      if (c) KiCollectionDestroy(c, leave);
      c = nullptr;
      s |= added;
    }
  }
  if (s != 0)
    for (KtNat32 i = 0; i < n; ++i)
      if (array[i] && owned(array[i])) KiParameterDestroy(array[i]);
  KiDeallocate(array);
  *out = c;
  return s;
}

void release_names(KtHistory *names) {
  if (names) KiHistoryDestroy(names, ks_db_name_destroy);
}

void release_parameters(KtCollection *params, bool all) {
  if (params) KiCollectionDestroy(params, all ? destroy_any : destroy_owned);
}

KtStatus make_histories(KtCollection *params, std::span<const History> pairs, const char *collection,
                        KtCollection **out) {
  *out = nullptr;
  KtCollection *c = KiCollectionCreate(collection);
  if (!c) return kNoMemory;
  KtStatus s = 0;
  for (const History &pair : pairs) {
    void *current = nullptr, *older = nullptr;
    KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, pair.current, &current);
    KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, pair.older, &older);
    KtParamHistory *h = KiParameterHistoryCreate();
    if (!h) {
      s = kNoMemory;
      break;
    }
    // The current definition first; the first failure stops the history.
    s = KiParameterHistoryAddVersion(h, static_cast<KtParamDef *>(current));
    if (s == 0) s = KiParameterHistoryAddVersion(h, static_cast<KtParamDef *>(older));
    if (s == 0 && pair.oldest != kNoDefinition) {
      void *oldest = nullptr;
      KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, pair.oldest, &oldest);
      s = KiParameterHistoryAddVersion(h, static_cast<KtParamDef *>(oldest));
    }
    if (s == 0) s = KiCollectionAddElement(c, h);
    if (s != 0) {
      KiParameterHistoryDestroy(h, leave);
      break;
    }
  }
  if (s != 0) {
    release_histories(c);
    return s;
  }
  *out = c;
  return 0;
}

// The histories are collections: destroying the collection destroys them, and
// leaves the definitions they hold.
void release_histories(KtCollection *histories) {
  if (histories) KiCollectionDestroy(histories, leave);
}

KtStatus register_shader(const Shader &sh) {
  KtHistory *names = nullptr;
  KtCollection *params = nullptr, *histories = nullptr, *uniforms = nullptr;
  const KtStatus s1 = make_names(sh.class_id, sh.name, sh.version, &names);
  KtStatus s2 = sh.params.empty() ? 0 : make_parameters(sh.params, collection_name(sh.name, "_params"), &params);
  if (params && !sh.histories.empty())
    s2 |= make_histories(params, sh.histories, collection_name(sh.name, "_histories"), &histories);
  const KtStatus s3 =
      sh.uniforms.empty() ? 0 : make_parameters(sh.uniforms, collection_name(sh.name, "_uniforms"), &uniforms);
  KtStatus s = s1 | s2 | s3;
  bool under_construction = false;
  if (s == 0) {
    s = KiShaderPrototypeCreate(sh.class_id, names, params, histories, uniforms);
    if (KtShaderProto *p = started(names)) {
      under_construction = true;
      names = nullptr;  // the prototype under construction owns them now
      params = histories = uniforms = nullptr;
      if (s == 0) s = declare(sh, p);
    } else if (s == 0) {
      s = kBad;
    }
  }
  if (s != 0 && !under_construction && sh.named_report) start_for_report(sh, &names);
  release_histories(histories);
  release_names(names);
  release_parameters(params, false);
  release_parameters(uniforms, true);
  return KiShaderPrototypeCommit(s);
}

}  // namespace ki::shframe
