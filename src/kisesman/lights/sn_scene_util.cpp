// Pieces the scene, scenery, light-studio and light classes share: the bad-type
// report of variable writes, values of the interface arguments, and the interface
// shaders of their descriptors.

#include "kishaddb.h"
#include "lights/sn_light.h"
#include "shading/sn_shader_desc.h"

// A null value is reported as type 0, so a caller need not test for it first. The kSnBad result
// lets a variable writer report and refuse in one return statement.
KtStatus sn_scene_bad_type(const _data *value, KtType expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value ? value->type : 0u, static_cast<KtNat32>(expected), id);
  return kSnBad;
}

_data sn_enum_value(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

_data sn_dvector(const KtFloat f[3]) {
  _data d = ki::data_none();
  d.type = KI_TYPE_DOUBLE_VECTOR;
  d.value.dvector = {f[0], f[1], f[2]};
  return d;
}

// A null descriptor, or a shader without a "kientity" argument, passes through untouched, so
// callers need not know which shader they hold.
void sn_point_interface(KtSnShaderDesc *d, _KtEntity *e) {
  auto *s = d ? static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(d)) : nullptr;
  KtBoolean has = 0;
  if (s && KsShaderHasArg(s, "kientity", &has) == 0 && has) {
    _data v = ki::data_ptr(e);
    KiShaderSetArg(s, "kientity", &v);
  }
}

KtSnShaderDesc *sn_new_interface(const char *name) {
  _KtShader *s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
  if (!s) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, s, 0);
  // Without a descriptor nothing else refers to the new shader, so it is destroyed here.
  if (!d) KiShaderDestroy(s);
  return d;
}

KtStatus sn_desc_update_state(KtSnShaderDesc *d, KtInt32 *state) {
  if (!d) {
    if (state) *state = 4;
    return 0;
  }
  // The answer stays 1 if the update does not write a state; a missing descriptor answers 4.
  KtInt32 result = 1;
  const KtStatus s = ks_sn_shader_desc_update(d, nullptr, &result);
  if (state) *state = result;
  return s;
}

// Both parts are tried even if the first fails. A pointer is cleared only once its part is gone,
// so a failed call can be repeated.
KtStatus sn_destroy_parts(KtSnShaderDesc **descriptor, KtDirectory **dir, bool descriptor_first, KtNat32 flags) {
  KtStatus s = 0;
  auto desc = [&] {
    if (!*descriptor) return;
    const KtStatus d = ks_sn_shader_desc_free(*descriptor, flags);
    if (!KI_FAILED(d)) *descriptor = nullptr;
    s |= d;
  };
  auto directory = [&] {
    if (!*dir) return;
    const KtStatus d = ks_sn_dir_destroy(*dir, flags);
    if (!KI_FAILED(d)) *dir = nullptr;
    s |= d;
  };
  if (descriptor_first) {
    desc();
    directory();
  } else {
    directory();
    desc();
  }
  return s;
}
