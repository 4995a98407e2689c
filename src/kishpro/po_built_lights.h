// Inside the pro shader library: what the lights built on other lights share (the
// area sky, area goniometric and line goniometric lights): their shader-valued
// arguments, their diagnostics, the lock each instance keeps in a uniform, and the
// type data of a borrowed area render data.
#ifndef KI_PO_BUILT_LIGHTS_H
#define KI_PO_BUILT_LIGHTS_H

#include "ki_kernel.h"
#include "ki_light.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishader.h"
#include "kishpro.h"
#include "kishpro_area.h"

namespace po {

// The shader given at `position`, or null (also without shader data).
inline KtShader *shader_arg(const KtShaderData *d, KtNat32 position) {
  return d ? static_cast<KtShader *>(d->args[position].value.ptr) : nullptr;
}

// Clears a shader-valued argument, keeping its type.
inline void set_shader_none(KtShaderData *d, KtNat32 position) {
  _data none = ki::data_none();
  none.type = KI_TYPE_SHADER;
  d->args[position] = none;
}

// A warning of the module reported with the light's shader instance (a record of the
// lighting core names it, the shader's own record only through its data).
inline void warn_light(KtNat32 number, const KtGenericLight *light, const KtShaderData *d) {
  const void *instance = light->shader ? light->shader : d->shader;
  ki::diagnostic(KI_STATUS_WARNING, number, KI_MODULE_PRO_SHADERS, instance);
}

inline KtThreadLock uniform_lock(const KtShaderData *d, KtNat32 position) {
  return static_cast<KtThreadLock>(d->uniforms[position].value.ptr);
}

inline void destroy_uniform_lock(KtShaderData *d, KtNat32 position) {
  if (KtThreadLock lock = uniform_lock(d, position)) KiThreadLockDestroy(lock);
  d->uniforms[position] = ki::data_ptr(nullptr);
}

// Holds the instance's lock (kept in a uniform) while the rendering threads' copies of
// one light read the shared arguments; no lock, nothing to hold.
class UniformLock {
 public:
  UniformLock(const KtShaderData *d, KtNat32 position) : lock_(uniform_lock(d, position)) {
    if (lock_) KiThreadDebugLock(lock_, &locked_);
  }
  UniformLock(const UniformLock &) = delete;
  UniformLock &operator=(const UniformLock &) = delete;
  ~UniformLock() { release(); }
  // Lets go of the lock; the status of taking or releasing it.
  KtStatus release() {
    if (!lock_ || done_) return locked_;
    done_ = true;
    if (locked_ != 0) return locked_;
    KtStatus unlocked = 0;
    KiThreadDebugUnlock(lock_, &unlocked);
    return unlocked;
  }

 private:
  KtThreadLock lock_;
  KtStatus locked_ = 0;
  bool done_ = false;
};

// The type data held by an area render data (key 32), or null, also when the key
// cannot be read; *read says whether it could.
KtAreaTypeData *area_type_data(KtAreaRenderData *rd, bool *read);
// Sets key 32 of the render data; nothing without one.
void set_area_type_data(KtAreaRenderData *rd, void *type_data);

}  // namespace po

#endif
