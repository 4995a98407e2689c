// The session manager's built-in interface shaders: the six controllers of a
// session view's control tree. Each carries capabilities 16 and 128 and a code of
// its own (301 to 308) by which the tree finds it; the post-process and tone-map
// controllers gather their effects and tone maps into lists on reset.

#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "sn_entry.h"
#include "scene/sn_scene.h"

namespace {

using namespace ki::shframe;

constexpr KtNat32 kInterface = 0x8C0001u;
constexpr KtNat32 kVersion = 0x07060300u;  // the controllers' arguments
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kListed = 0x8001u, kRoot = 0x1000001u,
                     kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr Flags kControllerFlags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0};
constexpr KtNat32 kMethodWord = 4, kMethodFlag = 0x10;

constexpr Param arg(const char *name, KtNat32 uid, KtBitfield flags, KtType type = KI_TYPE_INTERFACE) {
  Param p;
  p.name = name;
  p.type = type;
  p.flags = flags;
  p.version = kVersion;
  p.uid = uid;
  return p;
}

// The list argument of a controller, and the arguments gathered into it.
struct ListSlots {
  KtNat32 list;
  KtNat32 first, count;
};
constexpr ListSlots kEffects = {5, 0, 4}, kToneMaps = {2, 0, 2};

void destroy_list(_data &slot) {
  if (slot.type == KI_TYPE_POINTER && slot.value.ptr)
    KiShaderReferenceDestroy(static_cast<KtShaderReference>(slot.value.ptr), 0);
  slot = ki::data_ptr(nullptr);
}

KtStatus build_list(void *data, const ListSlots &s) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count <= s.list) return kSnBad;
  destroy_list(d->args[s.list]);
  KtShaderReference list = nullptr;
  for (KtNat32 i = s.first; i < s.first + s.count; ++i) {
    auto *shader = static_cast<_KtShader *>(d->args[i].value.ptr);
    if (!shader) continue;
    KtShaderReference r = KiShaderReferenceCreate(shader);
    if (!r) return kSnNoMemory;
    list = list ? KiShaderReferenceAppend(list, r) : r;
  }
  d->args[s.list] = ki::data_ptr(list);
  return 0;
}

KtStatus load_list(void *data, const ListSlots *s) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d) return kSnBad;
  if (s && d->arg_count > s->list) d->args[s->list] = ki::data_ptr(nullptr);
  d->flags[kMethodWord] &= ~kMethodFlag;
  return 0;
}

KtStatus unload_list(void *data, const ListSlots &s) {
  auto *d = static_cast<KtShaderData *>(data);
  if (d && d->arg_count > s.list) destroy_list(d->args[s.list]);
  return 0;
}

KtStatus load_plain(void *data) { return load_list(data, nullptr); }
KtStatus effects_uniforms(void *data) { return build_list(data, kEffects); }
KtStatus effects_load(void *data) { return load_list(data, &kEffects); }
KtStatus effects_unload(void *data) { return unload_list(data, kEffects); }
KtStatus tones_uniforms(void *data) { return build_list(data, kToneMaps); }
KtStatus tones_load(void *data) { return load_list(data, &kToneMaps); }
KtStatus tones_unload(void *data) { return unload_list(data, kToneMaps); }

constexpr Param kGiArgs[] = {arg("radiosity control", 49, kListed), arg("photon map control", 50, kListed),
                             arg("final gather control", 51, kListed)};
constexpr Param kRenderingArgs[] = {arg("render control", 49, kRoot), arg("GI control", 50, kListed),
                                    arg("tone map control", 51, kListed),
                                    arg("post process control", 52, kListed)};
constexpr Param kPostArgs[] = {arg("primary effect", 49, kListed, KI_TYPE_SHADER),
                               arg("secondary effect", 50, kListed, KI_TYPE_SHADER),
                               arg("tertiary effect", 51, kListed, KI_TYPE_SHADER),
                               arg("quaternary effect", 52, kListed, KI_TYPE_SHADER),
                               arg("kitonelist", 45, kPredefined, KI_TYPE_POINTER),
                               arg("kipostprocesslist", 46, kPredefined, KI_TYPE_POINTER)};
constexpr Param kRadiosityArgs[] = {arg("radiosity control", 49, kOwn), arg("radiosity refinement", 50, kOwn),
                                    arg("progress render", 51, kListed)};
constexpr Param kRenderArgs[] = {arg("standard render", 49, kOwn), arg("auto render", 50, kOwn),
                                 arg("active render", 51, kOwn)};
constexpr Param kToneArgs[] = {arg("primary tone map", 49, kListed, KI_TYPE_SHADER),
                               arg("secondary tone map", 50, kListed, KI_TYPE_SHADER),
                               arg("kitonelist", 45, kPredefined, KI_TYPE_POINTER)};

constexpr KtNat32 kGiCaps[] = {16, 128, 303}, kRenderingCaps[] = {16, 128, 301}, kPostCaps[] = {16, 128, 308},
                  kRadiosityCaps[] = {16, 128, 304}, kRenderCaps[] = {16, 128, 302}, kToneCaps[] = {16, 128, 307};

Shader controller(const char *name, std::span<const Param> params, std::span<const KtNat32> caps, Roles roles) {
  Shader s{name, kInterface, kVersion};
  s.params = params;
  s.flags = kControllerFlags;
  s.roles = roles;
  s.capabilities = caps;
  return s;
}

Roles plain_roles() {
  Roles r;
  r.load = load_plain;
  return r;
}

Roles list_roles(KtShaderDataMethod uniforms, KtShaderDataMethod load, KtShaderDataMethod unload) {
  Roles r;
  r.uniforms = uniforms;
  r.load = load;
  r.unload = unload;
  return r;
}

}  // namespace

KtStatus kss_GI_controller_interface(void) {
  return register_shader(controller("GI controller", kGiArgs, kGiCaps, plain_roles()));
}
KtStatus kss_rendering_controller_interf(void) {
  return register_shader(controller("rendering controller", kRenderingArgs, kRenderingCaps, plain_roles()));
}
KtStatus kss_post_process_controller_int(void) {
  return register_shader(controller("post process controller", kPostArgs, kPostCaps,
                                    list_roles(effects_uniforms, effects_load, effects_unload)));
}
KtStatus kss_radiosity_controller_interf(void) {
  return register_shader(controller("radiosity controller", kRadiosityArgs, kRadiosityCaps, plain_roles()));
}
KtStatus kss_render_controller_interface(void) {
  return register_shader(controller("render controller", kRenderArgs, kRenderCaps, plain_roles()));
}
KtStatus kss_tone_map_controller_interfa(void) {
  return register_shader(controller("tone map controller", kToneArgs, kToneCaps,
                                    list_roles(tones_uniforms, tones_load, tones_unload)));
}

void ks_sn_register_builtin_interfaces(void) {
  // In the start-up order; the texture spaces and the material interface come with
  // their entities.
  // -- scenes and light studios
  kss_light_studio_interface();
  kss_scene_interface();
  kss_scenery_interface();
  // -- end scenes and light studios
  kss_GI_controller_interface();
  kss_rendering_controller_interf();
  kss_post_process_controller_int();
  kss_radiosity_controller_interf();
  kss_render_controller_interface();
  kss_tone_map_controller_interfa();
  kss_primitive_attributes_interf();
  kss_primitive_flags_interface();
}
