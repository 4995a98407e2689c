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

// Describes the controllers as constant tables of arguments and capabilities and registers them
// through the shader frame. controller() joins a table with its roles: four controllers only clear
// a data flag on load, while the two with lists chain the shaders of their first arguments into a
// reference list when the uniforms role runs. That list lives in a pointer argument, which load
// sets to null and unload destroys. The radiosity and render controllers also get hint
// constraints, which can be added only once their prototypes exist.
// ks_sn_register_builtin_interfaces runs the registrations in order.
constexpr KtNat32 kInterface = 0x8C0001u;
constexpr KtNat32 kVersion = 0x07060300u;  // the controllers' arguments
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kListed = 0x8001u, kRoot = 0x1000001u,
                     kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr Flags kControllerFlags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0};
constexpr KtNat32 kMethodWord = 4, kMethodFlag = 0x10;

// A controller argument; `takes` lists the capabilities a shader it holds must carry
// (the entities attached to a controller are filed under the argument that takes them).
constexpr Param arg(const char *name, KtNat32 uid, KtBitfield flags, KtType type = KI_TYPE_INTERFACE,
                    std::span<const KtNat32> takes = {}) {
  // The span only views the caller's array, so the array must outlive the parameter. The kTakes
  // tables meet this by being constants at namespace scope.
  Param p;
  p.name = name;
  p.type = type;
  p.flags = flags;
  p.version = kVersion;
  p.uid = uid;
  p.choices = takes;
  return p;
}

// The controller entries repeat the capability sets further down: {16, 128, 303} here equals
// kGiCaps, which is how the GI controller fits the "GI control" argument. Change a code in both
// places or the two no longer match.
constexpr KtNat32 kTakesRender[] = {16, 128, 302}, kTakesGi[] = {16, 128, 303}, kTakesRadiosity[] = {16, 128, 304},
                  kTakesPhotonMap[] = {16, 128, 305}, kTakesFinalGather[] = {16, 128, 306},
                  kTakesToneMaps[] = {16, 128, 307}, kTakesPostProcesses[] = {16, 128, 308},
                  kTakesEffect[] = {15, 254}, kTakesTone[] = {11}, kTakesControl[] = {16, 222},
                  kTakesRefinement[] = {16, 116}, kTakesStyle[] = {16, 117};
constexpr KtType kIf = KI_TYPE_INTERFACE, kSh = KI_TYPE_SHADER;

// The list argument of a controller, and the arguments gathered into it.
struct ListSlots {
  KtNat32 list;
  KtNat32 first, count;
};
// These numbers are positions in the argument tables. Effects are arguments 0 to 3 of kPostArgs,
// gathered into argument 5, "kipostprocesslist"; tone maps are arguments 0 and 1 of kToneArgs,
// gathered into argument 2. Reordering either table means changing them.
constexpr ListSlots kEffects = {5, 0, 4}, kToneMaps = {2, 0, 2};

// The slot is left as a null pointer, so destroying it twice is harmless. The type is tested first
// because only a pointer value can be a list.
void destroy_list(_data &slot) {
  if (slot.type == KI_TYPE_POINTER && slot.value.ptr)
    KiShaderReferenceDestroy(static_cast<KtShaderReference>(slot.value.ptr), 0);
  slot = ki::data_ptr(nullptr);
}

// Builds the list anew in argument order and skips empty arguments: with only the primary and
// tertiary effects set it holds those two, and with none set the slot stays null.
KtStatus build_list(void *data, const ListSlots &s) {
  auto *d = static_cast<KtShaderData *>(data);
  // The list argument has a higher index than the arguments gathered into it, so this one check
  // covers the reads in the loop as well.
  if (!d || d->arg_count <= s.list) return kSnBad;
  // The old list goes first, or its pointer would be lost when the slot is overwritten. A failure
  // further on then leaves null in the slot, not an outdated list.
  destroy_list(d->args[s.list]);
  KtShaderReference list = nullptr;
  for (KtNat32 i = s.first; i < s.first + s.count; ++i) {
    auto *shader = static_cast<_KtShader *>(d->args[i].value.ptr);
    if (!shader) continue;
    KtShaderReference r = KiShaderReferenceCreate(shader);
    if (!r) {
      if (list) KiShaderReferenceDestroy(list, 0);  // the shaders stay the arguments'
      return kSnNoMemory;
    }
    list = list ? KiShaderReferenceAppend(list, r) : r;
  }
  d->args[s.list] = ki::data_ptr(list);
  return 0;
}

// A pointer found in the slot at load is dropped, not destroyed, because this data has built no
// list yet. A null s serves the controllers without a list, which need only the flag cleared.
KtStatus load_list(void *data, const ListSlots *s) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d) return kSnBad;
  if (s && d->arg_count > s->list) d->args[s->list] = ki::data_ptr(nullptr);
  d->flags[kMethodWord] &= ~kMethodFlag;
  return 0;
}

// Null data or too few arguments count as nothing to release and still answer 0.
KtStatus unload_list(void *data, const ListSlots &s) {
  auto *d = static_cast<KtShaderData *>(data);
  if (d && d->arg_count > s.list) destroy_list(d->args[s.list]);
  return 0;
}

// A role receives nothing but the data pointer, so each of these small functions binds one pair of
// list positions to the shared code.
KtStatus load_plain(void *data) { return load_list(data, nullptr); }
KtStatus effects_uniforms(void *data) { return build_list(data, kEffects); }
KtStatus effects_load(void *data) { return load_list(data, &kEffects); }
KtStatus effects_unload(void *data) { return unload_list(data, kEffects); }
KtStatus tones_uniforms(void *data) { return build_list(data, kToneMaps); }
KtStatus tones_load(void *data) { return load_list(data, &kToneMaps); }
KtStatus tones_unload(void *data) { return unload_list(data, kToneMaps); }

constexpr Param kGiArgs[] = {arg("radiosity control", 49, kListed, kIf, kTakesRadiosity),
                             arg("photon map control", 50, kListed, kIf, kTakesPhotonMap),
                             arg("final gather control", 51, kListed, kIf, kTakesFinalGather)};
constexpr Param kRenderingArgs[] = {arg("render control", 49, kRoot, kIf, kTakesRender),
                                    arg("GI control", 50, kListed, kIf, kTakesGi),
                                    arg("tone map control", 51, kListed, kIf, kTakesToneMaps),
                                    arg("post process control", 52, kListed, kIf, kTakesPostProcesses)};
constexpr Param kPostArgs[] = {arg("primary effect", 49, kListed, kSh, kTakesEffect),
                               arg("secondary effect", 50, kListed, kSh, kTakesEffect),
                               arg("tertiary effect", 51, kListed, kSh, kTakesEffect),
                               arg("quaternary effect", 52, kListed, kSh, kTakesEffect),
                               arg("kitonelist", 45, kPredefined, KI_TYPE_POINTER),
                               arg("kipostprocesslist", 46, kPredefined, KI_TYPE_POINTER)};
constexpr Param kRadiosityArgs[] = {arg("radiosity control", 49, kOwn, kIf, kTakesControl),
                                    arg("radiosity refinement", 50, kOwn, kIf, kTakesRefinement),
                                    arg("progress render", 51, kListed, kIf, kTakesStyle)};
constexpr Param kRenderArgs[] = {arg("standard render", 49, kOwn, kIf, kTakesStyle),
                                 arg("auto render", 50, kOwn, kIf, kTakesStyle),
                                 arg("active render", 51, kOwn, kIf, kTakesStyle)};
constexpr Param kToneArgs[] = {arg("primary tone map", 49, kListed, kSh, kTakesTone),
                               arg("secondary tone map", 50, kListed, kSh, kTakesTone),
                               arg("kitonelist", 45, kPredefined, KI_TYPE_POINTER)};

constexpr KtNat32 kGiCaps[] = {16, 128, 303}, kRenderingCaps[] = {16, 128, 301}, kPostCaps[] = {16, 128, 308},
                  kRadiosityCaps[] = {16, 128, 304}, kRenderCaps[] = {16, 128, 302}, kToneCaps[] = {16, 128, 307};

// Parameters and capabilities are passed on as views, so they must come from tables with static
// lifetime, not from local arrays.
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

// The render methods an argument offers first: those carrying the code of its kind of
// render besides 16 and 117 (the shader frame gives an argument one constraint, the
// range; the hint is put beside it once the prototype is registered).
struct Hint {
  const char *arg;
  KtNat32 code;
};
// The names must match the argument names in kRenderArgs and kRadiosityArgs exactly, since the
// definition is looked up by name.
constexpr Hint kRenderHints[] = {{"standard render", 243}, {"auto render", 244}, {"active render", 245}};
constexpr Hint kRadiosityHints[] = {{"progress render", 244}};

// Takes the registration's status so that a failed registration is passed straight on. Ownership
// moves in two steps: the codes go to the constraint once it is modified, and the constraint goes
// to the definition once the override succeeds. Each failure path frees only what has not yet been
// handed over.
KtStatus add_hints(KtStatus registered, const char *shader, std::span<const Hint> hints) {
  if (KI_FAILED(registered)) return registered;
  KtShaderProto *p = KiShaderPrototypeFindFromName(kInterface, shader);
  if (!p) return kSnBad;
  KtStatus st = 0;
  for (const Hint &h : hints) {
    KtParamDef *def = KiShaderArgFindFromName(p, h.arg);
    KtParamConstraint *c = def ? KiParamConstraintCreate(KI_TYPE_INTERFACE, KiTypeGetDefaultConstraintType(KI_TYPE_INTERFACE)) : nullptr;
    auto *codes = c ? static_cast<KtNat32 *>(KiAllocate(3 * sizeof(KtNat32))) : nullptr;
    // A missing argument, constraint or allocation ends up here. The hint is skipped and the loop
    // goes on, so the other arguments still get theirs.
    if (!codes) {
      if (c) KiParamConstraintDestroy(c);
      st |= kSnNoMemory;
      continue;
    }
    // For "auto render" the codes become 16, 117 and 244. The count of 3 passed below must agree
    // with the allocation above.
    codes[0] = 16;
    codes[1] = 117;
    codes[2] = h.code;
    _data count = ki::data_nat32(3), values = ki::data_ptr(codes), none = ki::data_ptr(nullptr);
    _data *list[] = {&count, &values, &none, nullptr};
    KtStatus made = KiParamConstraintModify(c, list);
    if (KI_FAILED(made)) {
      // The modification failed, so the constraint has not taken the codes and both are released
      // separately.
      KiDeallocate(codes);
      KiParamConstraintDestroy(c);
      st |= made;
      continue;
    }
    const _data held = ki::data_ptr(c);
    made = KiParameterOverride(def, KI_PARAM_QUERY_HINT, &held);  // the definition takes the constraint
    // By now the constraint holds the codes, so destroying it is enough; freeing them here as well
    // would release them twice.
    if (KI_FAILED(made)) KiParamConstraintDestroy(c);
    st |= made;
  }
  // A failed hint shows up in the status, but the shader stays registered.
  return st;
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
  // The inner call registers the shader before add_hints looks it up, and both must use the same
  // name.
  return add_hints(register_shader(controller("radiosity controller", kRadiosityArgs, kRadiosityCaps, plain_roles())),
                   "radiosity controller", kRadiosityHints);
}
KtStatus kss_render_controller_interface(void) {
  return add_hints(register_shader(controller("render controller", kRenderArgs, kRenderCaps, plain_roles())),
                   "render controller", kRenderHints);
}
KtStatus kss_tone_map_controller_interfa(void) {
  return register_shader(controller("tone map controller", kToneArgs, kToneCaps,
                                    list_roles(tones_uniforms, tones_load, tones_unload)));
}

// The statuses are dropped, so one failed registration neither stops the following ones nor
// reaches the caller.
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
