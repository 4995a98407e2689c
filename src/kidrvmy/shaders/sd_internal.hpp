// What the plug-in's own shaders share: the shader-table entries of the controllers
// they drive, the unit factor of the model, the set hooks that take controller
// entities into uniform slots, and their descriptors and entry functions (the tests
// run the entries on instance records of their own).
#ifndef KI_SD_INTERNAL_HPP
#define KI_SD_INTERNAL_HPP

#include "kishaddb.h"
#include "ki_shader_instance.h"
#include "ki_types.h"
#include "kidrvmy.h"

struct _KtEntity;

namespace sd {

// Entries of the session manager's shader table the global-illumination controllers
// read and write. The convergences of the radiosity control are numbered where this
// system's table has them.
namespace entry {
constexpr KtNat32 kRadiosityControl = 0x756, kRadiosityRefinement = 0x757;
constexpr KtNat32 kFirstPhase = 0x6F2, kSecondPhase = 0x6F3, kThirdPhase = 0x6F4;
constexpr KtNat32 kRadiosityEnabled = 0x598, kRadiosityNotRealTime = 0x59E;
constexpr KtNat32 kAdaptiveMeshing = 0x51D, kKeepEdges = 0x51E, kMeshAccuracy = 0x51F, kMeshBits = 0x522,
                  kAbsoluteSizes = 0x662;
constexpr KtNat32 kMinElement = 0x682, kMaxPatch = 0x683, kMaxElement = 0x684, kMinPatch = 0x6DE;
constexpr KtNat32 kGatherParameters = 0x738, kSpecularTerm = 0x1153, kGatherExtra = 0x735;
constexpr KtNat32 kRays = 0x72E, kMinRadius = 0x72F, kMaxRadius = 0x730, kMaxRayLength = 0x731,
                  kInterpolation = 0x732, kNormalTolerance = 0x733, kResetCache = 0x734;
constexpr KtNat32 kSpecularRays = 0x112C;
constexpr KtNat32 kExtraFlag = 0x73E, kExtraFactor = 0x73F;
// The tone interfaces' sub-shader and the arguments they push.
constexpr KtNat32 kToneSubShader = 0x415, kToneHigh = 0x4A1, kToneLow = 0x4A2, kToneBrightness = 0x4A6;
constexpr KtNat32 kBrightenBrightness = 0x3A4, kBrightenShift = 0x3A5;
}  // namespace entry

// Units of the model: number of display units (model units when the display units are
// not set) in one metre.
double units_per_metre();

// A float written as a count: negative or not a number 0, truncated, capped.
KtNat32 as_count(double v);

// The entity of an argument (action 10, its value); null when the read fails.
_KtEntity *entity_arg(_KtEntity *entity, KtNat32 at);
void write_float(_KtEntity *entity, KtNat32 at, double v);
void write_count(_KtEntity *entity, KtNat32 at, KtNat32 v);
void write_bool(_KtEntity *entity, KtNat32 at, bool v);
void enable(_KtEntity *entity, bool on);

// The set hook of a controller reference: the entity just stored in argument `arg`
// goes into uniform `slot` when that is still empty; the argument is cleared.
KtStatus take_into_slot(KtShaderData *d, KtNat32 arg, KtNat32 slot);
// The set hook of a tone reference: uniform `slot` takes over what was just stored in
// argument `arg` (a later entity replaces an earlier one, none empties the slot); the
// argument is cleared.
KtStatus move_into_slot(KtShaderData *d, KtNat32 arg, KtNat32 slot);
// Flag word 4 of an instance that receives entity handles in its shader arguments.
KtStatus receive_entities(void *data);

// Entry functions the tests run directly.
KtStatus basic_gi_uniforms(void *data);
KtStatus simple_gi_uniforms(void *data);
KtStatus auto_brightness_uniforms(void *data);
KtStatus auto_brighten_up_uniforms(void *data);
KtStatus horizon_uniforms(void *data);
KtStatus horizon_prerender(void *data);
KtStatus horizon_shade(KtShaderProto *proto, void *globals, void *data);
KtStatus lit_appearance_uniforms(void *data);

}  // namespace sd

void kss_Basic_GI_interface(void);
void kss_Simple_GI_Controller_interf(void);
void kss_auto_and_brightness_interfa(void);
void kss_auto_and_brighten_up_interf(void);
void kss_horizon_background(void);
void kss_lit_appearance_reflectance(void);

#endif /* KI_SD_INTERNAL_HPP */
