// What an argument's prototype parameter tells through the table: the factor its
// values scale by (the length scale, or the display scale for dimensions), its
// ranges in scene units, and the shader class, entity class and class mask of a
// shader-valued argument read from its class constraint.

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_param.h"
#include "kishaddb.h"
#include "lights/sn_light.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "sn_entities.h"
#include "sn_module.h"

namespace {

constexpr KtNat32 kLightClassIndex = 8;
constexpr KtNat32 kSizedByCapability = 116;  // such shaders size their elements absolutely or not at all
constexpr KtNat32 kNoScaleFlag = 0x800;      // session-manager flag: 1213 and 1214 of 1209 stay as given
constexpr KtNat32 kUnscaledShader = 1209, kUnscaledArgs[] = {1213, 1214};
constexpr const char *kAreas[] = {"maximum element area", "maximum area", "minimum area"};
constexpr KtDouble kUnity = 1e-5;  // a scale this close to 1 leaves ranges alone

// The session manager's own length and display scales. The session's follow the
// geometry's units (0.0254 for the plug-in's inches), while the plug-in hands the
// table scene units (its actions pass access flags 0x300) and its templates, stored
// files and pictures rely on them being taken as given.
KtDouble display_scale() {
  const KtSnModule *m = ks_sn_module();
  return m && m->display_scale > 0.0f ? m->display_scale : 1.0;
}

KtDouble length_scale() {
  const KtSnModule *m = ks_sn_module();
  return m && m->length_scale > 0.0f ? m->length_scale : 1.0;
}

// Whether a shader sized by capability 116 sizes absolutely: without it none of its
// arguments is a dimension.
bool sizes_absolutely(void *shader) {
  KtBoolean has = 0;
  if (!shader || KI_FAILED(KiShaderHasCapability(shader, kSizedByCapability, &has)) || !has) return true;
  _data absolute = ki::data_none();
  return !KI_FAILED(KiShaderGetArg(static_cast<_KtShader *>(shader), "absolute size settings", &absolute)) &&
         absolute.value.boolean;
}

bool is_area(void *shader, const char *name) {
  KtBoolean has = 0;
  if (!shader || KI_FAILED(KiShaderHasCapability(shader, kSizedByCapability, &has)) || !has) return false;
  for (const char *area : kAreas)
    if (std::strcmp(area, name) == 0) return true;
  return false;
}

bool left_as_given(const KtSnShadeEntry *a) {
  const KtApplContext *c = ks_sn_appl();
  if (!c || !(c->flags & kNoScaleFlag) || a->parent != kUnscaledShader) return false;
  for (KtNat32 index : kUnscaledArgs)
    if (a->index == index) return true;
  return false;
}

// The constraint of the parameter under the enquiry key when it is of the kind.
const KtParamConstraint *constraint_of(const KtParamDef *def, KtNat32 key, KtNat32 kind) {
  _data c = ki::data_none(), k = ki::data_none();
  if (!def || KI_FAILED(KiParameterEnquire(def, key, &c)) || !c.value.ptr) return nullptr;
  const auto *constraint = static_cast<const KtParamConstraint *>(c.value.ptr);
  if (KI_FAILED(KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_TYPE, &k)) || k.value.nat32 != kind)
    return nullptr;
  return constraint;
}

// The values of a shader constraint, appended in order.
void append_values(const KtParamConstraint *c, std::vector<KtNat32> &out) {
  _data count = ki::data_none(), values = ki::data_none();
  if (!c || KI_FAILED(KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, &count)) ||
      KI_FAILED(KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_VALUES, &values)) || !values.value.ptr)
    return;
  const auto *v = static_cast<const KtNat32 *>(values.value.ptr);
  out.insert(out.end(), v, v + count.value.nat32);
}

// The class constraint's values: the range's when it is a shader constraint, else the
// hint's.
std::vector<KtNat32> class_values(const KtParamDef *def) {
  std::vector<KtNat32> out;
  const KtParamConstraint *c = constraint_of(def, KI_PARAM_QUERY_RANGE, KI_CONSTRAINT_SHADER);
  append_values(c ? c : constraint_of(def, KI_PARAM_QUERY_HINT, KI_CONSTRAINT_SHADER), out);
  return out;
}

// The entity class that holds shaders of a class number, 0 for a number that tells none.
KtNat32 holder_of_class(KtNat32 v) {
  switch (v) {
    case 0: case 1: case 2: case 3: return 192 + v;  // the material's components
    case 4: return 13;
    case 5: return 18;
    case 6: return 19;
    case 7: return 7;
    case 11: return 27;
    case 15: return 26;
    default: return 0;
  }
}

// The entity class of an interface argument: its interface class where that names a
// class of its own (among the interface classes, below the controllers' 128), else
// that of the controllers and render styles.
KtNat32 holder_of_interface(const std::vector<KtNat32> &values) {
  constexpr KtNat32 kOwnClasses[] = {103, 106, 108, 109, 114, 116, 117, 122, 123, 125};
  constexpr KtNat32 kControlInterface = 28, kRenderStyle = 20, kControllers = 128;
  if (values.size() == 1) return kControlInterface;
  for (KtNat32 v : values) {
    if (v >= kControllers) break;
    for (KtNat32 own : kOwnClasses)
      if (v == own) return v - 100;
  }
  for (KtNat32 v : values) {
    if (v == 210 || v == 211 || (v >= 300 && v <= 310)) return kControlInterface;
    if (v == 222) return kRenderStyle;
  }
  return kControlInterface;
}

}  // namespace

KtDouble sn_shade_arg_scale(void *shader, const KtSnShadeEntry *a, KtNat32 flags) {
  if (!a || (flags & kSnArgNoScale)) return 1.0;
  const KtSnShadeEntry *s = sn_shade_table_lookup(a->parent, kShadeShader);
  if (!s || s->parent == kLightClassIndex) return 1.0;
  if (flags & kSnArgDimensions) {
    const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
    if (!def || !(def->flags & KI_PARAM_TYPE_DIMENSION) || !sizes_absolutely(shader)) return 1.0;
    const KtDouble f = display_scale();
    return is_area(shader, a->name) ? f * f : f;
  }
  if (!(a->flags & kShadeScaled) || left_as_given(a)) return 1.0;
  return length_scale();
}

KtStatus sn_shade_arg_range(void *shader, const KtSnShadeEntry *a, KtNat32 key, KtNat32 flags, _data *out) {
  const KtDouble scale = sn_shade_arg_scale(shader, a, flags);
  if (std::fabs(scale - 1.0) < kUnity) return KiShaderParameterEnquire(shader, a->name, key, out);
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  const KtParamConstraint *c =
      constraint_of(def, key == KI_SHADER_PARAM_QUERY_RANGE_VALUES ? KI_PARAM_QUERY_RANGE : KI_PARAM_QUERY_HINT,
                    KI_CONSTRAINT_RANGE);
  if (!c) return KiShaderParameterEnquire(shader, a->name, key, out);
  _data count = ki::data_none(), limits = ki::data_none(), base = ki::data_none(), bounded = ki::data_none();
  KtStatus st = KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, &count);
  st |= KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_VALUES, &limits);
  st |= KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_BASE_TYPE, &base);
  st |= KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_LIMIT_FLAGS, &bounded);
  if (KI_FAILED(st)) return st;
  const KtNat32 type = base.value.enumeration, n = 2 * count.value.nat32;
  if ((type != KI_TYPE_FLOAT && type != KI_TYPE_DOUBLE) || !limits.value.ptr) {
    *out = limits;  // other value types are not lengths
    return 0;
  }
  const KtNat32 size = n * (type == KI_TYPE_FLOAT ? sizeof(KtFloat) : sizeof(KtDouble));
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  if (size > t->scaled_range_size) {
    void *grown = ks_sn_reallocate(t->scaled_range, size);
    if (!grown) return kSnNoMemory;
    t->scaled_range = grown;
    t->scaled_range_size = size;
  }
  std::memcpy(t->scaled_range, limits.value.ptr, size);
  const auto *in_force = static_cast<const KtBoolean *>(bounded.value.ptr);
  const KtDouble factor = 1.0 / scale;
  for (KtNat32 i = 0; i < n; ++i) {
    if (in_force && !in_force[i]) continue;
    if (type == KI_TYPE_DOUBLE) {
      static_cast<KtDouble *>(t->scaled_range)[i] *= factor;
      continue;
    }
    KtFloat &limit = static_cast<KtFloat *>(t->scaled_range)[i];
    // A limit of no size (the zero of a range from zero) stays exact.
    if (std::fabs(limit) >= kUnity) limit = static_cast<KtFloat>(static_cast<KtDouble>(limit) * factor);
  }
  *out = ki::data_ptr(t->scaled_range);
  return 0;
}

KtStatus sn_shade_arg_shader_class(const KtSnShadeEntry *a, _data *out) {
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  for (KtNat32 v : class_values(def)) {
    if (v >= 199) continue;
    if (v >= 100 || v == 16) return *out = sn_enum_value(0x8C0001u), 0;
    if (v <= 7) return *out = sn_enum_value(0x50001u + v), 0;
    switch (v) {
      case 11: return *out = sn_enum_value(0x5000Cu), 0;
      case 13: return *out = sn_enum_value(0x5000Eu), 0;
      case 14: return *out = sn_enum_value(0x5000Fu), 0;
      case 15: return *out = sn_enum_value(0x440001u), 0;
      default: return kSnBad;
    }
  }
  return kSnBad;
}

KtStatus sn_shade_arg_holder_class(const KtSnShadeEntry *a, _data *out) {
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  const std::vector<KtNat32> values = class_values(def);
  for (KtNat32 v : values) {
    if (v == KI_SHADER_CAPABILITY_INTERFACE) return *out = sn_enum_value(holder_of_interface(values)), 0;
    if (const KtNat32 holder = holder_of_class(v)) return *out = sn_enum_value(holder), 0;
  }
  return kSnBad;
}

KtStatus sn_shade_arg_class_mask(const KtSnShadeEntry *a, _data *out) {
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  std::vector<KtNat32> values;
  append_values(constraint_of(def, KI_PARAM_QUERY_HINT, KI_CONSTRAINT_SHADER), values);
  append_values(constraint_of(def, KI_PARAM_QUERY_RANGE, KI_CONSTRAINT_SHADER), values);
  // Masks are kept by the entity model (made once, never freed): the caller owns nothing.
  *out = ki::data_ptr(ks_sn_mask_operation(KI_MASK_ALL, KI_MASK_INTERSECTION, static_cast<KtInt32>(values.size()),
                                           values.data()));
  return 0;
}
