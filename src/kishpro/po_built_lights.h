// Inside the pro shader library: what the lights built on other lights share (the
// area sky, area goniometric and line goniometric lights): their shader-valued
// arguments, their diagnostics, the lock each instance keeps in a uniform, and the
// type data of a borrowed area render data.
#ifndef KI_PO_BUILT_LIGHTS_H
#define KI_PO_BUILT_LIGHTS_H

#include <span>

#include "ki_kernel.h"
#include "ki_light.h"
#include "ki_shader_frame.hpp"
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

// A light method and the function installed for it.
struct LightMethod {
  KtNat32 id;
  KtFunc function;
};

// Load: installs the methods in order, clears the shader-valued arguments and makes
// the instance's lock into its uniform. Unload: destroys the lock (its status) and
// clears the arguments again.
void load_built_light(KtGenericLight *light, KtShaderData *d, std::span<const LightMethod> methods,
                      std::span<const KtNat32> shaders, KtNat32 lock);
KtStatus unload_built_light(KtShaderData *d, std::span<const KtNat32> shaders, KtNat32 lock);

// A shader-valued argument; `required` lists the capabilities a shader given to it
// must have.
constexpr ki::shframe::Param shader_param(const char *name, KtNat32 uid, KtNat32 version,
                                          std::span<const KtNat32> required = {}) {
  return {.name = name, .type = KI_TYPE_SHADER, .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::none(),
          .version = version, .uid = uid, .choices = required};
}

// The type data held by an area render data (key 32), or null, also when the key
// cannot be read; *read says whether it could.
KtAreaTypeData *area_type_data(KtAreaRenderData *rd, bool *read);
// Sets key 32 of the render data; nothing without one.
void set_area_type_data(KtAreaRenderData *rd, void *type_data);
// The render data of the area light `area` made ready for a light that borrows it:
// the type data it holds (the area light's own or another borrower's) is destroyed
// and key 32 cleared. *read says whether key 32 could be read (not without a render
// data).
KtAreaRenderData *area_render_data_to_borrow(KtGenericLight *area, bool *read);
// The end of a borrower's render: its type data taken out of the borrowed render data
// and destroyed, its render-data slot cleared. Nothing when the slot is empty (the
// area light ended first and took the render data back).
void give_back_area_render_data(KtGenericLight *light);

}  // namespace po

#endif
