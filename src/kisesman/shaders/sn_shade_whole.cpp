// Whole shaders through the table: the companion of an argument, the tests of an
// argument's default and kind, comparing and enquiring shaders, bringing their
// file names into the session's form, and giving a shader another prototype of its
// class while keeping the arguments the two have in common.

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ki_param.h"
#include "ki_shader_calls.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"

namespace {

constexpr KtNat16 kShaderArg = 0x134, kInterfaceArg = 0x13E, kFileName = 0x18A;
// The key under which this file asks ks_sn_shader_query_arg for an argument's value.
constexpr KtNat32 kValueKey = 0x170002u;

_KtShader *as_shader(void *s) { return static_cast<_KtShader *>(s); }

// Turns an index into an argument entry, or null. A given shader must be the entry's parent; with
// a null shader that test is skipped and an argument of any shader is accepted.
const KtSnShadeEntry *argument_entry(void *shader, KtNat32 index) {
  const KtSnShadeEntry *a = sn_shade_table_lookup(index, kShadeArgBit);
  if (!a || a->kind == kShadeClass || a->kind == kShadeEnumValue) return nullptr;
  if (shader && ks_sn_shader_get_index(shader) != a->parent) return nullptr;
  return a;
}

// Pairs of argument names that belong together, in the order they are tried; a pair
// bound to a shader index holds for that shader only.
struct CompanionRow {
  // Either name may be the one at hand, as the lookup tries both directions. A shader of 0 makes
  // the row hold for every shader.
  const char *first, *second;
  KtNat32 shader;
};
constexpr CompanionRow kCompanions[] = {
    {"file name", "image", 0}, {"file name", "data", 587}, {"file name", "rpc object", 1465}};

// The name with the first occurrence of `from` replaced by `to`; empty when absent.
std::string swapped(const std::string &name, const char *from, const char *to) {
  // For example, "detail file name" with "file name" and "image" becomes "detail image", so text
  // around the pair survives.
  const size_t at = name.find(from);
  if (at == std::string::npos) return {};
  return name.substr(0, at) + to + name.substr(at + std::strlen(from));
}

// The common arguments kept by a replacement: those of every class's shaders, those
// of the class (by its table index), and those kept across classes.
constexpr const char *kCommonEveryClass[] = {"colour", "softness"};
// These are tried even when the class changes, while the lists below apply only within one class.
constexpr const char *kCommonAcrossClasses[] = {"scale", "aspect ratio", "image", "file name"};
constexpr const char *kCommonPattern[] = {"detail", "fuzz", "plank length", "plank width", "plank variation",
                                          "replication type", "strips", "offset", "groove width", "groove colour",
                                          "grain scale", "pattern scale"};
constexpr const char *kCommonSurface[] = {"roughness", "reflectance factor", "ambient factor", "diffuse factor",
                                          "specular factor", "mirror factor", "transmission factor",
                                          "translucency factor", "chrome factor", "environment factor"};
constexpr const char *kCommonFuzz[] = {"fuzz"};
constexpr const char *kCommonDetail[] = {"detail"};
constexpr const char *kCommonSpace[] = {"origin", "axis direction", "centre point"};
constexpr const char *kCommonLight[] = {"intensity", "location", "to", "colour temperature", "shadow resolution",
                                        "shadow quality", "shadow softness", "shadows", "shadow type",
                                        "shadow transparency", "shadow acceleration", "shadow tolerance",
                                        "intensity units", "scattering", "forwards", "fall off", "noise factor",
                                        "min lod", "max lod", "error bound"};

// The switch is on the entry's table index, not on the class code in its word. Classes without a
// list get an empty span, which carry() simply runs through without effect.
std::span<const char *const> common_of_class(KtNat32 class_index) {
  switch (class_index) {
    case 1: return kCommonPattern;
    case 2: return kCommonSurface;
    case 3: return kCommonFuzz;
    case 4: return kCommonDetail;
    case 5: return kCommonSpace;
    case 8: return kCommonLight;
    default: return {};
  }
}

// A null shader and a failed enquiry both count as not having the argument.
bool has_arg(_KtShader *s, const char *name) {
  KtBoolean has = 0;
  return s && !KI_FAILED(KsShaderHasArg(s, name, &has)) && has;
}

}  // namespace

KtStatus ks_sn_shader_arg_is_shader(void *shader, KtNat32 index, KtInt32 *result) {
  // The result is cleared first, so a caller that ignores the status reads "no" after a failure.
  if (result) *result = 0;
  const KtSnShadeEntry *a = argument_entry(shader, index);
  if (!a || !result) return kSnBad;
  *result = a->kind == kShaderArg || a->kind == kInterfaceArg ? 1 : 0;
  return 0;
}

// A given value is compared with the parameter's default without reading the shader, so a caller
// can test a value before setting it. With a null value the argument's current one is queried, and
// only then does flags matter.
KtStatus ks_sn_shader_arg_is_default(void *shader, KtNat32 index, KtNat32 flags, const _data *value, KtInt32 *result) {
  if (result) *result = 0;
  const KtSnShadeEntry *a = argument_entry(shader, index);
  const KtParamDef *def = a ? ks_sn_shader_param_from_index(index) : nullptr;
  if (!def || !result) return kSnBad;
  _data current = ki::data_none();
  if (!value) {
    const KtStatus st = ks_sn_shader_query_arg(shader, index, kValueKey, flags, &current);
    if (KI_FAILED(st)) return st;
    value = &current;
  }
  _data fallback = ki::data_none();
  if (KI_FAILED(KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, &fallback))) return kSnBad;
  KtBoolean equal = 0;
  const KtStatus st = KiDataCompare(value, &fallback, &equal);
  if (KI_FAILED(st)) return st;
  *result = equal ? 1 : 0;
  return 0;
}

// Rows are tried in order until the shader has an argument of the swapped name. For "file name" on
// shader 587, "image" is looked for first and "data" only if there is no "image"; the row for 1465
// is skipped. Returns 0 when nothing fits, leaving default_value untouched.
KtNat32 ks_sn_shader_arg_get_companion(void *shader, KtNat32 index, void *, _data *default_value) {
  const KtNat32 shader_index = shader ? ks_sn_shader_get_index(shader) : 0;
  const KtSnShadeEntry *a = shader_index ? argument_entry(shader, index) : nullptr;
  if (!a || !a->name) return 0;
  const std::string name = a->name;
  for (const CompanionRow &row : kCompanions) {
    if (row.shader && row.shader != shader_index) continue;
    std::string other = swapped(name, row.first, row.second);
    // The reverse direction: "image" does not contain "file name", so the first try is empty and
    // this one yields "file name".
    if (other.empty()) other = swapped(name, row.second, row.first);
    if (other.empty()) continue;
    const KtNat32 companion = ks_sn_shader_get_arg_index(shader, other.c_str());
    if (!companion) continue;
    if (default_value) {
      const KtParamDef *def = ks_sn_shader_param_from_index(companion);
      *default_value = ki::data_none();
      // With no definition, or a failed enquiry that writes nothing, the caller is left with the
      // empty value set just before.
      if (def) KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, default_value);
    }
    return companion;
  }
  return 0;
}

KtStatus ks_sn_shade_check_shader_filenames(void *shader) {
  if (!shader) return 0;
  KtSnShadeEntry *s = sn_shade_get_shader_entry(shader, nullptr);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!c) return kSnBad;
  // A stale entry is brought up to date before its children are walked. Only a failing status
  // stops the check here; a lesser nonzero one lets it go on.
  if (s->flags & kShadeStale) {
    const KtStatus updated = sn_shade_update_shader_entry(s, c->word, nullptr);
    if (KI_FAILED(updated)) return updated;
  }
  KtStatus st = 0;
  for (const KtSnShadeEntry *a = sn_shade_first_entry(s, kFileName); a; a = sn_shade_next_entry(a, kFileName)) {
    _data name = ki::data_none();
    // The value is read and dropped, so whatever this loop achieves comes from the query itself. A
    // failing argument does not stop the rest.
    st |= ks_sn_shader_query_arg(shader, a->index, kValueKey, 0, &name);
  }
  return st;
}

// Two null pointers are equal, and one null is not equal to a shader. A failed comparison counts
// as different, and differences starts at 1 so that a call that leaves it unwritten does too.
KtInt32 ks_sn_shaders_are_equal(void *a, void *b) {
  if (a == b) return 1;
  if (!a || !b) return 0;
  KtNat32 differences = 1;
  return !KI_FAILED(KiShaderCompare(as_shader(a), as_shader(b), &differences, nullptr)) && differences == 0 ? 1 : 0;
}

KtStatus ks_sn_shader_enquire(void *shader, KtNat32 *class_code, const char **name, KtNat32 *count,
                              const char ***names) {
  return KiShaderEnquire(as_shader(shader), class_code, name, count, names);
}

// Changes the shader in place, so the caller's pointer stays the same. Old values are first
// collected in an instance of the new prototype, then the replacement is made, then the values are
// copied back. Only the low 16 bits of index are used.
KtStatus ks_sn_shader_replace(void *shader, KtNat32 index, KtBoolean within_class) {
  _KtShader *s = as_shader(shader);
  const KtSnShadeEntry *entry = sn_shade_table_lookup(index & 0xFFFFu, kShadeShader);
  const KtSnShadeEntry *klass = entry ? sn_shade_table_lookup(entry->parent, kShadeClass) : nullptr;
  if (!s || !klass) return kSnBad;
  const bool same_class = ks_sn_shader_get_class(s, nullptr, nullptr) == klass->word;
  // within_class turns a change of class into a refusal, before anything has been created or
  // altered.
  if (!same_class && within_class) return kSnBad;
  // The common arguments go through an instance of the new prototype.
  _KtShader *temporary = KiShaderCreate(klass->word, entry->name);
  if (!temporary) return kSnBad;
  // Holding bare pointers is enough, as the names are literals in the constant lists above.
  std::vector<const char *> noted;
  auto carry = [&](std::span<const char *const> names) {
    for (const char *n : names) {
      _data v = ki::data_none();
      if (!has_arg(s, n) || !has_arg(temporary, n) || KI_FAILED(KiShaderGetArg(s, n, &v))) continue;
      // Only values the new prototype accepted are noted, so the copy back skips arguments that
      // merely share a name.
      if (!KI_FAILED(KiShaderSetArg(temporary, n, &v))) noted.push_back(n);
    }
  };
  // Within the class of index 3 the names tried are colour, softness, fuzz, scale, aspect ratio,
  // image and file name. Across classes only the last four are.
  if (same_class) {
    carry(kCommonEveryClass);
    carry(common_of_class(klass->index));
  }
  carry(kCommonAcrossClasses);
  // The entity the shader belongs to stays its own across the change.
  _data owner = ki::data_none();
  // The owner must be read before KiShaderReplace, after which the old argument may be gone.
  const bool owned = has_arg(s, "kientity") && !KI_FAILED(KiShaderGetArg(s, "kientity", &owner));
  const KtStatus replaced = KiShaderReplace(s, entry->name);
  // The argument is asked for again because the new prototype need not have one. This runs even if
  // the replacement failed.
  if (owned && has_arg(s, "kientity")) KiShaderSetArg(s, "kientity", &owner);
  if (!KI_FAILED(replaced))
    for (const char *n : noted) {
      _data v = ki::data_none();
      if (!KI_FAILED(KiShaderGetArg(temporary, n, &v))) KiShaderSetArg(s, n, &v);
    }
  // The temporary is the source of the copy back, so it can go only now; after a failed
  // replacement it is dropped with its values.
  KiShaderDestroy(temporary);
  return replaced;
}
