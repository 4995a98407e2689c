// Shader arguments through the shader table: an argument named by its argument
// index, enum values by the string indices of the table's values, bit fields by
// lists of them, lengths converted with the session's length scale.

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ki_shader_instance.h"
#include "ki_time.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "sn_entry.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "sn_module.h"

namespace {

constexpr KtNat16 kShArg = 0x134, kIfArg = 0x13E, kFileName = 0x18A;
constexpr KtStatus kUnchanged = 0x08000000u;
constexpr KtNat32 kValueWanted = 301;

bool is_argument(const KtSnShadeEntry *e) {
  return e && (e->kind & kShadeArgBit) && e->kind != kShadeClass && e->kind != kShadeEnumValue;
}

KtNat32 value_type(const KtSnShadeEntry *a) {
  if (a->kind == kShArg) return KI_TYPE_SHADER;
  if (a->kind == kIfArg) return KI_TYPE_INTERFACE;
  return (a->kind & 0xFFu) % 128u;
}

_KtShader *as_shader(void *shader) { return static_cast<_KtShader *>(shader); }

// The enum type an ENUM or BITFIELD argument takes (its table value names it or one
// of its values).
const KtSnShadeEntry *enum_type_of(const KtSnShadeEntry *a) {
  const KtNat32 index = a->value.type == KI_TYPE_ENUM || a->value.type == KI_TYPE_NAT32 ? a->value.value.nat32 : 0;
  const KtSnShadeEntry *e = index ? sn_shade_table_lookup(index, 0) : nullptr;
  if (e && (e->kind == kShadeEnumValue || e->kind == kShadeStringValue)) e = sn_shade_table_lookup(e->parent, 0);
  return e && e->kind == kShadeEnumType ? e : nullptr;
}

// Multiplies the value's lengths by the factor (points all components; vectors,
// colours and integers are left alone).
void scale_value(_data &v, KtDouble factor) {
  auto f = [&](KtFloat &x) { x = static_cast<KtFloat>(static_cast<KtDouble>(x) * factor); };
  switch (v.type) {
    case KI_TYPE_FLOAT: f(v.value.flt); break;
    case KI_TYPE_DOUBLE: v.value.dbl *= factor; break;
    case KI_TYPE_POINT:
      for (int i = 0; i < 3; ++i) f(v.value.floats[i]);
      break;
    case KI_TYPE_DOUBLE_POINT:
      for (int i = 0; i < 3; ++i) v.value.doubles[i] *= factor;
      break;
    case KI_TYPE_BOUNDS:
      for (int i = 0; i < 6; ++i) f(v.value.floats[i]);
      break;
    default: break;
  }
}

const KtSnShadeEntry *argument_of(void *shader, KtNat32 index) {
  const KtSnShadeEntry *a = sn_shade_table_lookup(index, 0);
  if (!is_argument(a)) return nullptr;
  if (shader && ks_sn_shader_get_index(shader) != a->parent) return nullptr;
  return a;
}

// The bit field value list of a read: the numeric values sharing a bit with the mask.
KtStatus bit_list(const KtSnShadeEntry *type, KtBitfield mask, _data *out) {
  KtSnShadeTable *t = sn_shade_table();
  KtSnArray &list = t->bit_values;
  ks_sn_variable_array_resize(&list, 0, nullptr);
  for (KtSnShadeEntry *v = sn_shade_first_entry(type, kShadeEnumValue); v; v = sn_shade_next_entry(v, kShadeEnumValue)) {
    if (!(v->word & mask)) continue;
    const KtNat16 i = v->index;
    if (!ks_sn_variable_array_resize(&list, -1, &i)) return kSnNoMemory;
  }
  *out = ki::data_none();
  out->type = KI_TYPE_NAT16_ARRAY;
  out->value.array.count = list.count;
  out->value.array.elements = list.data;
  return 0;
}

// File names: where a shader's are sought, and the buffer of the last one found.
constexpr KtNat32 kGoniometricShader = 587, kRemoteShader = 1465;
constexpr KtNat32 kFileModeLocate = 0x1u, kFileModeKeepNames = 0x4u;
constexpr KtNat32 kReadInSearchPath = 0x10001u, kReadOrAsk = 0x11A01u;
constexpr KtNat32 kFoundElsewhere = 0x1u, kFoundAsItemNames = 0x4u;
// Shaders whose file names are located whatever their image holds.
constexpr KtNat32 kAlwaysLocated[] = {1514, 1529, 1542, 1581, 1586, 1605, 1608};
std::string g_located;

KtNat32 search_path_of(KtNat32 shader_index) {
  if (shader_index == kGoniometricShader) return 0x80000u;
  if (shader_index == kRemoteShader) return 0x100000u;
  return 0x40000u;
}

// Whether a pointer argument of the shader holds something.
bool holds(void *shader, const char *name) {
  _data v = ki::data_none();
  return !KI_FAILED(KiShaderGetArg(static_cast<_KtShader *>(shader), name, &v)) && v.value.ptr;
}

}  // namespace

// The classic shader library's sky types (weak: absent until that library is linked in).
extern "C" {
__attribute__((weak)) void *KiSkyTypeCopy(const void *sky);
__attribute__((weak)) KtStatus KiSkyTypeDestroy(void *sky);
// The shader database's placeholders of missing prototypes and the use count of the
// data they keep (weak: absent while the database has no placeholders).
__attribute__((weak)) KtBoolean KsShaderIsUnknown(KtShader *shader);
__attribute__((weak)) KtStatus KsUnknownShaderIncrementDataUseCount(KtShader *shader);
}

namespace {

// The table flags a prototype parameter's flags stand for (above the entry's own 16).
constexpr struct {
  KtBitfield param, table;
} kDerivedFlags[] = {{0x80, 0x10000},       {0x8000, 0x20000},     {0x20000, 0x40000},   {0x40000, 0x80000},
                     {0x80000, 0x100000},   {0x100000, 0x200000}, {0x200000, 0x400000}, {0x400000, 0x800000},
                     {0x800000, 0x1000000}, {0x1000000, 0x2000000}, {0x10000, 0x20}};

// The instance's flag bits and the table's that say the same: disabled, hidden,
// read-only.
constexpr struct {
  KtNat32 instance, table;
} kSameMeaning[] = {{0x1, kShadeDisabled}, {0x4, kShadeHidden}, {0x8, 0x40000}};

KtNat32 table_flags(const KtSnShadeEntry *a) {
  KtNat32 flags = a->flags;
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  for (const auto &d : kDerivedFlags)
    if (def && (def->flags & d.param)) flags |= d.table;
  return flags;
}

KtNat32 instance_flags(void *shader, const KtSnShadeEntry *a) {
  KtNat32 flags = 0;
  if (shader) KiShaderGetArgFlags(as_shader(shader), a->name, &flags);
  return flags;
}

// Table bits with the instance's merged in (key 0x17000A), or the other way round
// (key 0x170010).
KtNat32 merged_flags(void *shader, const KtSnShadeEntry *a, bool table_first) {
  const KtNat32 table = table_flags(a), own = instance_flags(shader, a);
  KtNat32 flags = table_first ? table : own;
  for (const auto &m : kSameMeaning) {
    if (table_first && (own & m.instance)) flags |= m.table;
    if (!table_first && (table & m.table)) flags |= m.instance;
  }
  return flags;
}

// True when every table bit is set, or else every instance bit.
bool flags_are_set(void *shader, KtNat32 index, KtNat32 table_bits, KtNat32 instance_bits) {
  const KtSnShadeEntry *a = argument_of(shader, index);
  if (!a) return false;
  if ((table_flags(a) & table_bits) == table_bits) return true;
  return (instance_flags(shader, a) & instance_bits) == instance_bits;
}

// The candidate prototypes of a shader-valued argument: the hint's (mode 1), or the
// range's when the hint offers none, by display name into the sub-index list.
KtStatus argument_candidates(const KtSnShadeEntry *a, _data *out) {
  KtSnShadeTable *t = sn_shade_table();
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  if (!t || !def) return kSnBad;
  KtNat32 count = 0;
  const KtNat16 *list = nullptr;
  KtStatus st = 0;
  for (KtNat32 mode : {1u, 0u}) {
    KtCollection *candidates = nullptr;
    st = KsShaderParamGetCandidates(def, mode, &candidates);
    if (!KI_FAILED(st)) st = sn_shade_list_candidates(st, candidates, &count, &list);
    else if (candidates) KsShaderProtoListDestroy(candidates);
    if (KI_FAILED(st)) return st;
    if (count) break;
  }
  *out = ki::data_none();
  out->type = KI_TYPE_NAT16_ARRAY;
  out->value.array.count = count;
  out->value.array.elements = const_cast<KtNat16 *>(list);
  return 0;
}

}  // namespace

const KtParamDef *ks_sn_shader_param_from_index(KtNat32 index) {
  const KtSnShadeEntry *a = argument_of(nullptr, index);
  return a ? sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name) : nullptr;
}

KtStatus ks_sn_shader_get_arg_flags(void *shader, KtNat32 index, KtNat32 *flags) {
  const KtSnShadeEntry *a = argument_of(shader, index);
  if (flags) *flags = 0;
  if (!a || !shader || !flags) return kSnBad;
  return KiShaderGetArgFlags(as_shader(shader), a->name, flags);
}

KtStatus ks_sn_shader_set_arg_flags(void *shader, KtNat32 index, KtNat32 flags) {
  const KtSnShadeEntry *a = argument_of(shader, index);
  if (!a || !shader) return kSnBad;
  return KiShaderSetArgFlags(as_shader(shader), a->name, flags);
}

bool ks_sn_shader_arg_is_enabled(void *shader, KtNat32 index) { return !flags_are_set(shader, index, 0x2, 0x1); }
bool ks_sn_shader_arg_is_read_only(void *shader, KtNat32 index) { return flags_are_set(shader, index, 0x40000, 0x8); }
bool ks_sn_shader_arg_is_hidden(void *shader, KtNat32 index) { return flags_are_set(shader, index, 0x20, 0x4); }

KtSnShadeEntry *sn_shade_get_shader_entry(void *shader, void *prototype) {
  const KtNat32 code = ks_sn_shader_get_class(shader, prototype, nullptr);
  const char *type = ks_sn_shader_get_type(shader, prototype);
  KtSnShadeEntry *c = code ? sn_shade_find_class(code) : nullptr;
  if (!c || !type) return nullptr;
  for (KtSnShadeEntry *s = sn_shade_first_entry(c, kShadeShader); s; s = sn_shade_next_entry(s, kShadeShader))
    if (std::strcmp(s->name, type) == 0) return s;
  return nullptr;
}

KtNat32 ks_sn_shader_get_index(void *shader) {
  const KtSnShadeEntry *e = shader ? sn_shade_get_shader_entry(shader, nullptr) : nullptr;
  return e ? e->index : 0;
}

KtNat32 ks_sn_shader_get_arg_index(void *shader, const char *name) {
  const KtSnShadeEntry *s = shader && name ? sn_shade_get_shader_entry(shader, nullptr) : nullptr;
  for (const KtSnShadeEntry *a = s ? sn_shade_first_entry(s, kShadeArgBit) : nullptr; a;
       a = sn_shade_next_entry(a, kShadeArgBit))
    if (std::strcmp(a->name, name) == 0) return a->index;
  return 0;
}

void *ks_sn_shade_create_shader(KtNat32 class_code, KtNat32 index) {
  const KtSnShadeEntry *s = sn_shade_table_lookup(index & 0xFFFFu, kShadeShader);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!c) return nullptr;
  return KiShaderCreate(class_code ? class_code : c->word, s->name);
}

KtStatus sn_shade_validate_filename(void *shader, const char *arg, _data *value, bool utf8, KtNat32 search,
                                    bool clear_missing) {
  if (!shader || !arg || !value) return kSnBad;
  const char *given = value->type == KI_TYPE_STRING ? value->value.string : nullptr;
  std::string name;
  if (given) {
    const char *own = utf8 ? KsGStringConvert(given, KI_GSTRING_UTF8, ks_sn_string_type()) : given;
    if (!own) return kSnBad;
    if (ks_sn_string_functions()->is_null(own)) return 0;  // an empty name names no file
    name = own;
  }
  const bool pushed = ks_sn_ravd_file_push(1) == 0;
  FILE *file = nullptr;
  const char *path = nullptr;
  KtNat32 found = 0;
  KtStatus s = KI_STATUS_FAIL;
  if (given) s = ks_sn_file_open(name.c_str(), search | kReadInSearchPath, &found, &file, &path);
  // Not in the search path: the folder is remembered and the application asked.
  if (KI_FAILED(s)) s = ks_sn_file_open(given ? name.c_str() : nullptr, search | kReadOrAsk, &found, &file, &path);
  const std::string where = !KI_FAILED(s) && path ? path : "";
  if (file) ks_sn_file_close(nullptr, file);
  if (pushed) ks_sn_ravd_file_pop();
  if (KI_FAILED(s)) {
    if (!given && clear_missing) {
      const _data empty = ki::data_string("");
      KiShaderSetArg(static_cast<_KtShader *>(shader), arg, &empty);
    }
    return kSnBad;
  }
  // A file found elsewhere than named is named by where it was found, unless the file
  // mode keeps the names given.
  if ((found & kFoundElsewhere) && !(found & kFoundAsItemNames) && !(ks_sn_file_get_mode() & kFileModeKeepNames) &&
      !where.empty()) {
    const char *in_utf8 = KsGStringConvert(where.c_str(), KI_GSTRING_MULTIBYTE, KI_GSTRING_UTF8);
    if (!in_utf8) return kSnBad;
    const std::string stored = in_utf8;
    const _data located = ki::data_string(stored.c_str());
    const KtStatus set = KiShaderSetArg(static_cast<_KtShader *>(shader), arg, &located);
    if (KI_FAILED(set)) return set;
    const char *shown = utf8 ? stored.c_str() : KsGStringConvert(where.c_str(), KI_GSTRING_MULTIBYTE, ks_sn_string_type());
    if (!shown) return kSnBad;
    g_located = shown;
    *value = ki::data_string(g_located.c_str());
  }
  return s;
}

KtStatus ks_sn_shader_set_arg(void *shader, KtNat32 index, KtNat32 flags, const _data *value) {
  const KtSnShadeEntry *a = argument_of(nullptr, index);
  if (!a || !shader || !value) return kSnBad;
  _data current = ki::data_none();
  KtStatus s = KiShaderGetArg(as_shader(shader), a->name, &current);
  if (KI_FAILED(s)) return s;
  std::string current_text;
  if (current.type == KI_TYPE_STRING && current.value.string) {
    current_text = current.value.string;
    current.value.string = current_text.data();
  }
  _data v = *value;
  std::string converted;
  if (a->kind == kFileName) {
    // A name is located when the file mode asks for it; no name asks the application.
    const bool named = v.type == KI_TYPE_STRING && v.value.string && *v.value.string;
    if ((ks_sn_file_get_mode() & kFileModeLocate) || !named) {
      const KtStatus located =
          sn_shade_validate_filename(shader, a->name, &v, (flags & 0x4u) != 0, search_path_of(a->parent), false);
      if (KI_FAILED(located)) return located;
    }
    if (!(flags & 0x4u) && v.type == KI_TYPE_STRING && v.value.string && *v.value.string) {
      const char *utf8 = KsGStringConvert(v.value.string, ks_sn_string_type(), KI_GSTRING_UTF8);
      if (!utf8) return kSnBad;
      converted = utf8;
      v.value.string = converted.data();
    }
  } else if (a->kind == kShadeArgEnum) {
    if (!(flags & 0x1u)) {
      const KtSnShadeEntry *e = sn_shade_table_lookup(v.value.nat32, 0);
      if (e && e->kind == kShadeEnumValue) {
        v = ki::data_none();
        v.type = KI_TYPE_ENUM;
        v.value.enumeration = e->word;
      } else if (e && e->kind == kShadeStringValue) {
        v = ki::data_string(e->name);
      }
    }
  } else if (a->kind == kShadeArgBitfield) {
    if (!(flags & 0x2u) && v.type != KI_TYPE_BITFIELD) {
      const auto *list = static_cast<const KtNat16 *>(v.value.array.elements);
      KtBitfield mask = 0;
      for (KtNat32 i = 0; i < v.value.array.count; ++i) {
        const KtSnShadeEntry *e = list ? sn_shade_table_lookup(list[i], kShadeEnumValue) : nullptr;
        if (!e) return kSnBad;
        mask |= e->word;
      }
      v = ki::data_bits(mask);
    }
  } else if (v.type == KI_TYPE_NULL) {
    _data reply = ki::data_none();
    const KtInt32 answer = KiSessionNotify(nullptr, KI_NOTIFY_VALUE, kValueWanted, &reply, a->parent, a->index,
                                           value_type(a));
    if (answer != KI_ANSWER_REPLIED) return kSnBad;
    v = reply;
  }
  if (const KtDouble f = sn_shade_arg_scale(shader, a, flags); f != 1.0) scale_value(v, f);
  if (current.type == KI_TYPE_INTERFACE) v.type = KI_TYPE_INTERFACE;
  KtBoolean equal = 0;
  if (!KI_FAILED(KiDataCompare(&current, &v, &equal)) && equal) {
    if (flags & 0x40u) KiShaderSetArg(as_shader(shader), a->name, &v);
    return kUnchanged;
  }
  s = KiShaderSetArg(as_shader(shader), a->name, &v);
  return KI_FAILED(s) ? s : 0;
}

KtStatus ks_sn_shader_query_arg(void *shader, KtNat32 index, KtNat32 key, KtNat32 flags, _data *out) {
  if (!out) return kSnBad;
  const KtSnShadeEntry *a = argument_of(shader, index);
  if (!a) return kSnBad;
  auto enumeration = [&](KtNat32 n) {
    *out = ki::data_none();
    out->type = KI_TYPE_ENUM;
    out->value.enumeration = n;
    return KtStatus{0};
  };
  switch (key) {
    case 0x9B0000u: return enumeration(value_type(a));
    case 0x170001u: *out = a->value; return 0;
    case 0x170003u: *out = ki::data_nat32(a->link_group); return 0;
    case 0x170004u: *out = ki::data_nat32(a->level); return 0;
    case 0x170005u: *out = ki::data_nat32(a->style); return 0;
    case 0x170006u: *out = ki::data_nat32(a->second); return 0;
    case 0x170007u: return enumeration(a->kind == kShArg || a->kind == kIfArg ? 1 : 0);
    case 0x17000Bu: *out = ki::data_string(ks_sn_shade_get_string(a->index)); return 0;
    case 0x17000Cu: *out = ki::data_string(a->name); return 0;
    case 0x17000Du: return enumeration(100);
    case 0x170011u: *out = ki::data_string(ks_sn_shade_get_help_string(a->index)); return 0;
    case 0x17000Au: *out = ki::data_bits(merged_flags(shader, a, true)); return 0;
    case 0x170010u: *out = ki::data_bits(merged_flags(shader, a, false)); return 0;
    case 0x17002Cu:
      if (a->kind != kShArg && a->kind != kIfArg) return kSnBad;
      return argument_candidates(a, out);
    case 0x170008u: return sn_shade_arg_shader_class(a, out);
    case 0x17000Fu: return sn_shade_arg_holder_class(a, out);
    case 0x17002Bu: return sn_shade_arg_class_mask(a, out);
    case KI_SHADER_PARAM_QUERY_RANGE_VALUES:
    case KI_SHADER_PARAM_QUERY_HINT_VALUES: return sn_shade_arg_range(shader, a, key, flags, out);
    case 0x170002u: break;
    default:
      if ((key >> 16) == 0x9Bu) return KiShaderParameterEnquire(shader, a->name, key, out);
      *out = ki::data_none();
      return kSnBad;
  }
  if (!shader) return kSnBad;
  KtStatus s = KiShaderGetArg(as_shader(shader), a->name, out);
  if (KI_FAILED(s)) return s;
  if (a->kind == kShadeArgEnum && (out->type == KI_TYPE_ENUM || out->type == KI_TYPE_STRING)) {
    if (flags & 0x1u) return 0;
    const KtSnShadeEntry *type = enum_type_of(a);
    if (!type) return kSnBad;
    for (KtSnShadeEntry *v = sn_shade_first_entry(type, 0); v; v = sn_shade_next_entry(v, 0)) {
      const bool match = out->type == KI_TYPE_STRING
                             ? v->kind == kShadeStringValue && out->value.string && std::strcmp(v->name, out->value.string) == 0
                             : v->kind == kShadeEnumValue && v->word == out->value.enumeration;
      if (match) return enumeration(v->index);
    }
    return kSnBad;
  }
  if (a->kind == kShadeArgBitfield) {
    if ((flags & 0x2u) || out->type == KI_TYPE_NAT16_ARRAY) return 0;
    const KtSnShadeEntry *type = enum_type_of(a);
    return type ? bit_list(type, out->value.bits, out) : kSnBad;
  }
  if (a->kind == kFileName) {
    if (!(flags & 0x4u) && out->type == KI_TYPE_STRING && out->value.string) {
      const char *text = KsGStringConvert(out->value.string, KI_GSTRING_UTF8, ks_sn_string_type());
      if (!text) return kSnBad;
      out->value.string = const_cast<char *>(text);
    }
    if (!(flags & 0x10u) || !(ks_sn_file_get_mode() & kFileModeLocate)) return 0;
    // Located, also a missing unnamed file (cleared), unless the picture or data the
    // name stands for is already held.
    const KtNat32 shader_index = a->parent;
    const bool always = shader_index == kRemoteShader ||
                        std::find(std::begin(kAlwaysLocated), std::end(kAlwaysLocated), shader_index) !=
                            std::end(kAlwaysLocated);
    if (!always && holds(shader, shader_index == kGoniometricShader ? "data" : "image")) return 0;
    return sn_shade_validate_filename(shader, a->name, out, (flags & 0x4u) != 0, search_path_of(shader_index), true);
  }
  if (const KtDouble f = sn_shade_arg_scale(shader, a, flags); f != 1.0) scale_value(*out, 1.0 / f);
  return 0;
}

/* ---- the public calls ---------------------------------------------------------------------------------- */

KI_API void *KiShaderCreateByIndex(KtNat32 class_code, KtNat32 index) {
  SnFrame frame;
  if (!frame || (index & 0xFFFFu) == 0) return nullptr;
  return ks_sn_shade_create_shader(class_code, index);
}

KI_API KtStatus KiShaderSetArgByIndex(void *shader, KtNat32 index, const _data *value) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!shader || (index & 0xFFFFu) == 0 || !value) return kSnBad;
  return ks_sn_shader_set_arg(shader, index, 0, value);
}

KI_API KtStatus KiShaderQueryArgByIndex(void *shader, KtNat32 index, KtNat32 key, _data *answer) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!shader || (index & 0xFFFFu) == 0 || !answer) return kSnBad;
  return ks_sn_shader_query_arg(shader, index, key, 0, answer);
}

KI_API KtNat32 KiShaderGetIndex(void *shader) {
  SnFrame frame;
  if (!frame || !shader) return 0;
  return ks_sn_shader_get_index(shader) & 0xFFFFu;
}

KI_API KtNat32 KiShaderStringGetIndex(const char *class_name, const char *shader_name, const char *argument_name) {
  SnFrame frame;
  if (!frame || !class_name) return 0;
  const char *names[] = {class_name, shader_name, argument_name};
  return ks_sn_shade_get_index(3, names) & 0xFFFFu;
}

KI_API const char *KiShaderIndexGetString(KtNat32 index) {
  SnFrame frame;
  if (!frame || (index & 0xFFFFu) == 0) return nullptr;
  return ks_sn_shade_get_string(index & 0xFFFFu);
}

KI_API const char *KiShaderIndexGetHelpString(KtNat32 index) {
  SnFrame frame;
  if (!frame || (index & 0xFFFFu) == 0) return nullptr;
  return ks_sn_shade_get_help_string(index & 0xFFFFu);
}

KI_API KtStatus KiShaderEnquireByIndex(KtNat32 index, KtNat32 *class_code, KtNat32 *flags, KtNat32 *count,
                                       const KtNat16 **arguments) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if ((index & 0xFFFFu) == 0) return kSnBad;
  const KtSnShadeEnquiry *record = nullptr;
  const KtStatus st = ks_sn_shader_index_enquire(index & 0xFFFFu, &record);
  if (KI_FAILED(st)) return st;
  if (class_code) *class_code = record->class_code;
  if (flags) *flags = record->flags;
  if (count) *count = record->arguments.count;
  if (arguments) *arguments = static_cast<const KtNat16 *>(record->arguments.data);
  return 0;
}

KI_API KtStatus KiShaderEnumGetIndices(KtNat32 index, KtNat32 *count, const KtNat16 **list) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if ((index & 0xFFFFu) == 0) return kSnBad;
  return ks_sn_string_index_get_sub_indices(index & 0xFFFFu, count, list, 0);
}

KI_API KtStatus KiShaderClassGetIndices(KtNat32 class_code, KtNat32 interface_kind, KtNat32 *flags, KtNat32 *count,
                                        const KtNat16 **list) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (class_code == 0) return kSnBad;
  return ks_sn_shade_get_prototypes(class_code, interface_kind, flags, count, list);
}

KI_API KtStatus KiShaderCapabilitiesGetIndices(KtNat32 count, const KtNat32 *capabilities, KtNat32 *count_out,
                                               const KtNat16 **list) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!capabilities || !count_out || !list) return kSnBad;
  return ks_sn_shader_capabilities_get_indices(count, capabilities, count_out, list);
}

namespace {

// The records a light holds in pointer arguments and owns: the sun's time and sky
// type, a goniometric light's emission set unless it is marked free.
enum class Held { time, sky, emission };
struct Record {
  const char *arg;
  Held kind;
};
constexpr Record kSunRecords[] = {{"time", Held::time}, {"sky type", Held::sky}};
constexpr Record kGoniometricRecords[] = {{"data", Held::emission}};
constexpr KtNat32 kLightClass = 0x50008u, kSunIndex = 989, kGoniometricIndex = 587;

void *copy_record(Held kind, const void *record) {
  switch (kind) {
    case Held::time: return KiTimeDateCopy(static_cast<const KtTimeDate *>(record));
    case Held::sky: return KiSkyTypeCopy ? KiSkyTypeCopy(record) : nullptr;
    case Held::emission: {
      const KtSnShadeTable *t = sn_shade_table();
      auto copy = t ? reinterpret_cast<void *(*)(const void *)>(t->emission_copy) : nullptr;
      return copy ? copy(record) : nullptr;
    }
  }
  return nullptr;
}

void destroy_record(Held kind, void *record) {
  switch (kind) {
    case Held::time: KiTimeDateDestroy(static_cast<KtTimeDate *>(record)); break;
    case Held::sky:
      if (KiSkyTypeDestroy) KiSkyTypeDestroy(record);
      break;
    case Held::emission: {
      const KtSnShadeTable *t = sn_shade_table();
      if (auto destroy = t ? reinterpret_cast<KtStatus (*)(void *)>(t->emission_destroy) : nullptr) destroy(record);
      break;
    }
  }
}

// The record a pointer argument holds, or null.
void *held(_KtShader *shader, const char *arg) {
  _data v = ki::data_none();
  return !KI_FAILED(KiShaderGetArg(shader, arg, &v)) && v.type == KI_TYPE_POINTER ? v.value.ptr : nullptr;
}

// Whether a goniometric light owns its emission set: "free" reads false.
bool owns_emission_set(_KtShader *shader) {
  _data v = ki::data_none();
  return !KI_FAILED(KiShaderGetArg(shader, "free", &v)) && v.type == KI_TYPE_BOOLEAN && !v.value.boolean;
}

// The records the shader owns, by its prototype's class and name (an assign's source)
// or by its shader index (a destroy).
std::span<const Record> owned_by_name(_KtShader *shader, KtNat32 class_id, const char *name) {
  if (class_id != kLightClass || !name) return {};
  if (std::strcmp(name, "sun") == 0) return kSunRecords;
  if (std::strcmp(name, "goniometric") == 0 && owns_emission_set(shader)) return kGoniometricRecords;
  return {};
}

std::span<const Record> owned_by_index(_KtShader *shader, KtNat32 index) {
  if (index == kSunIndex) return kSunRecords;
  if (index == kGoniometricIndex && owns_emission_set(shader)) return kGoniometricRecords;
  return {};
}

bool is_owned(std::span<const Record> records, const std::string &arg) {
  for (const Record &r : records)
    if (arg == r.arg) return true;
  return false;
}

// Gives the target its own copy of a record the source holds. The target's argument
// never takes the source's record: when the copy or the setting fails it stays
// empty, and a copy that cannot be made is a failure (not a silently lost value).
// An emission set with no copy function running is left out (a null "data").
KtStatus own_copy(_KtShader *to, _KtShader *from, const Record &r) {
  void *record = held(from, r.arg);
  if (!record) return 0;  // nothing held: the argument was copied as it is
  void *own = copy_record(r.kind, record);
  KtStatus s = 0;
  if (!own) {
    const KtSnShadeTable *t = sn_shade_table();
    if (r.kind != Held::emission || (t && t->emission_copy)) s = kSnNoMemory;
  }
  const _data v = ki::data_ptr(own);
  const KtStatus set = KiShaderSetArg(to, r.arg, &v);
  if (KI_FAILED(set) && own) destroy_record(r.kind, own);
  return s | set;
}

// Frees the records a shader about to go owns.
void release_records(_KtShader *shader, std::span<const Record> records) {
  for (const Record &r : records)
    if (void *record = held(shader, r.arg)) destroy_record(r.kind, record);
}

// Takes the records the shader owns by its prototype out of its arguments and frees
// them, except those the other holds too (a fresh instance copy shares its source's
// records until it is assigned). A record whose argument cannot be cleared stays.
void release_own_records(_KtShader *shader, _KtShader *sharing) {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names))) return;
  for (const Record &r : owned_by_name(shader, class_id, name)) {
    void *record = held(shader, r.arg);
    if (!record || (sharing && held(sharing, r.arg) == record)) continue;
    const _data none = ki::data_ptr(nullptr);
    if (!KI_FAILED(KiShaderSetArg(shader, r.arg, &none))) destroy_record(r.kind, record);
  }
}

}  // namespace

bool sn_shader_owns_sub_shader(void *shader, const char *name) {
  _KtShader *s = as_shader(shader);
  KtBoolean has = 0;
  if (!s || !name || KI_FAILED(KsShaderHasArg(s, name, &has)) || !has) return false;
  const KtParamDef *def = KiShaderArgFindFromName(s->prototype, name);
  return def && (def->flags & KI_PARAM_TYPE_COPY_SUBSHADER);
}

KtStatus sn_shader_take_sub_shader_copy(void *shader, const char *name, const _data &source) {
  _KtShader *s = as_shader(shader);
  _data held = ki::data_none();
  if (!s || !name || KI_FAILED(KiShaderGetArg(s, name, &held))) return kSnBad;
  _KtShader *from = as_shader(source.value.ptr);
  _KtShader *own = from ? KiShaderCopy(from) : nullptr;
  if (from && !own) return kSnNoMemory;
  _data v = source;
  v.value.ptr = own;
  const KtStatus set = KiShaderSetArg(s, name, &v);
  if (KI_FAILED(set)) {
    if (own) KiShaderDestroy(own);
    return set;
  }
  // The argument held one reference to its sub-shader.
  if (held.value.ptr) KiShaderDestroy(as_shader(held.value.ptr));
  return set;
}

KtStatus ks_sn_shader_assign(void *target, void *source) {
  _KtShader *to = as_shader(target), *from = as_shader(source);
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  if (!to || !from || KI_FAILED(KiShaderEnquire(from, &class_id, &name, &count, &names)) || !name) return kSnBad;
  const std::string prototype = name;  // the enquiry's lists are the database's, until its next call
  std::vector<std::string> args(names, names + count);
  const std::span<const Record> records = owned_by_name(from, class_id, prototype.c_str());
  release_own_records(to, from);  // what the target owned goes with its old values
  KtStatus s = KiShaderReplace(to, prototype.c_str());
  if (KI_FAILED(s)) return s;
  for (const std::string &arg : args) {
    _data value = ki::data_none();
    KtNat32 flags = 0;
    if (!is_owned(records, arg) && !KI_FAILED(KiShaderGetArg(from, arg.c_str(), &value))) {
      // A sub-shader the source owns is copied for the target, never shared.
      const bool shader_value = value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE;
      s |= shader_value && sn_shader_owns_sub_shader(to, arg.c_str())
               ? sn_shader_take_sub_shader_copy(to, arg.c_str(), value)
               : KiShaderSetArg(to, arg.c_str(), &value);
    }
    if (!KI_FAILED(KiShaderGetArgFlags(from, arg.c_str(), &flags))) s |= KiShaderSetArgFlags(to, arg.c_str(), flags);
  }
  for (const Record &r : records) s |= own_copy(to, from, r);
  // A placeholder of a missing prototype shares the data it keeps with its source.
  if (KsShaderIsUnknown && KsUnknownShaderIncrementDataUseCount && KsShaderIsUnknown(to))
    s |= KsUnknownShaderIncrementDataUseCount(to);
  return s;
}

void *ks_sn_shader_copy(void *shader) {
  _KtShader *from = as_shader(shader);
  _KtShader *copy = from ? KiShaderCopy(from) : nullptr;
  if (!copy) return nullptr;
  if (KI_FAILED(ks_sn_shader_assign(copy, from))) {
    release_own_records(copy, from);  // what it still shares with the source stays
    KiShaderDestroy(copy);
    return nullptr;
  }
  return copy;
}

KtStatus ks_sn_shader_destroy(void *shader) {
  const KtNat32 index = shader ? ks_sn_shader_get_index(shader) : 0;
  if (!index) return kSnBad;
  release_records(as_shader(shader), owned_by_index(as_shader(shader), index));
  return KiShaderDestroy(as_shader(shader));
}

KtStatus sn_shader_release(void *shader) {
  if (!shader) return kSnBad;
  if (const KtNat32 index = ks_sn_shader_get_index(shader))
    release_records(as_shader(shader), owned_by_index(as_shader(shader), index));
  return KiShaderDestroy(as_shader(shader));
}

/* ---- shaders in the object streams ----------------------------------------------------------------------------- */

namespace {
// A shader inside an entity's class data: by reference, so that a shader two entities
// share is written once and read back shared.
constexpr KtNat32 kShaderByReference = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_SHADER;
}  // namespace

KtStatus ks_sn_shader_encode(void *shader, void *stream) {
  return KiDataObjectWrite(kShaderByReference, &shader, static_cast<KtObjectStream *>(stream));
}

// The shader read holds one reference for the caller, also when the stream met it before.
KtStatus ks_sn_shader_decode(void **shader, void *stream) {
  if (!shader) return kSnBad;
  *shader = nullptr;
  const KtStatus st = KiDataObjectRead(kShaderByReference, shader, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(st) && *shader) {
    KiShaderDestroy(as_shader(*shader));
    *shader = nullptr;
  }
  return st;
}
