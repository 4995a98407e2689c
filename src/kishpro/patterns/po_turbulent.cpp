// The two "turbulent" shaders.
//
// The colour shader colours a surface by solid turbulence of the object-space point,
// shaped by a contrast curve and tinted: the turbulence t is raised to a power below
// one half and to another above it, so that a high contrast pushes dark values down
// and bright ones up (the powers are log2 of 1/bias and 1/(1 - bias), bias falling
// from one half at contrast 0 to 0.001 at contrast 1). Its GPU program does the same
// with the four octave weights a GPU program gets.
//
// The displacement shader bumps a surface with the same turbulence: it owns an inner
// "turbulent" colour (always white) and an inner "colour displacement" that bumps the
// normal by the colour's brightness, hands its arguments on to them at every reset
// and shades by running the inner displacement.

#include <cmath>

#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishader.h"
#include "patterns/po_solid_noise.hpp"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

/* ---- turbulent colour ----------------------------------------------------------------------- */

enum : KtNat32 { kScale = 0, kColour, kDetail, kAmplitude, kContrast, kOlderScale };
enum : KtNat32 { uOctaves = 0, uInverseScale, uBias, uLogBias, uLogOneMinusBias, uParam0, uParam1, uParam2, uParam3 };

constexpr KtNat32 kFlagGlobals = 7, kGpuGlobals = 0x24;  // flag word 7: P and Co
constexpr double kToLog2 = -1.442695041;                  // -1 / ln 2
constexpr KtFloat kToLog2Float = -1.442695f;
constexpr KtFloat kSmallestScale = 0.000001f, kLargestInverseScale = 1000000.0f;
constexpr KtFloat kSmallestBias = 0.001f, kEvenBias = 0.5f;

// The bias of a contrast: one half at 0, 0.001 from 1 on; a contrast below 0 (which
// only unchecked paths can set) is no contrast.
KtFloat bias_of(KtFloat c) {
  KtFloat bias = kEvenBias;
  if (c > 1)
    bias = kSmallestBias;
  else if (!(c < 0))
    bias = static_cast<KtFloat>((1.0 - c) * 0.5);
  return bias < kSmallestBias ? kSmallestBias : bias;
}

KtStatus ki_uniforms_function_turbulent_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  const KtNat32 detail = a[kDetail].value.nat32;
  const KtFloat scale = a[kScale].value.flt;
  const KtFloat inverse = scale > kSmallestScale ? 1.0f / scale : kLargestInverseScale;
  const KtFloat bias = bias_of(a[kContrast].value.flt);
  const KtFloat low = std::log(bias);
  const auto high = static_cast<KtFloat>(std::log(1.0 - bias));
  u[uOctaves].value.nat32 = detail ? detail : 1;
  u[uInverseScale].value.flt = inverse;
  u[uBias].value.flt = bias;
  u[uLogBias].value.flt = low;
  u[uLogOneMinusBias].value.flt = high;
  u[uParam0].value.hpoint = KtHPoint{inverse, a[kAmplitude].value.flt, bias, kToLog2Float * low};
  u[uParam1].value.hpoint.x = kToLog2Float * high;
  u[uParam2].value.colour = a[kColour].value.colour;
  u[uParam3].value.hpoint = gpu_octave_weights(u[uOctaves].value.nat32);
  return 0;
}

KtStatus ki_shader_function_turbulent_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  if (!g->P) return 0;
  const _data *u = d->uniforms;
  const KtFloat inverse = u[uInverseScale].value.flt;
  const KtPoint q{g->P->x * inverse, g->P->y * inverse, g->P->z * inverse};
  const double t = KiTurbulence3(&q, u[uOctaves].value.nat32);
  double v = t;
  if (u[uBias].value.flt != kEvenBias)
    v = std::pow(t, (t < 0.5 ? u[uLogBias].value.flt : u[uLogOneMinusBias].value.flt) * kToLog2);
  const auto level = static_cast<KtFloat>(v * d->args[kAmplitude].value.flt);
  const KtColour &c = d->args[kColour].value.colour;
  g->Co = KtColour{level * c.r, level * c.g, level * c.b};
  return 0;
}

KtStatus ki_load_function_turbulent_colour(void *data) {
  data_of(data)->flags[kFlagGlobals] = kGpuGlobals;
  return 0;
}
KtStatus ki_unload_function_turbulent_colour(void *) { return 0; }

// Both programs compute the contrast curve as the shading function does.
#define KI_TURBULENT_PROGRAM(vec3)                                           \
  vec3 " p_local = Param0.x * P;\n"                                          \
  "float turbulence = ksd_turbulence3(p_local, Param3);\n"                   \
  "float density = turbulence;\n"                                            \
  "if (Param0.z != 0.5)\n"                                                   \
  "  density = pow(turbulence, turbulence < 0.5 ? Param0.w : Param1.x);\n"   \
  "density = density * Param0.y;\n"                                          \
  "Co = density * Param2;\n"
constexpr auto cgki_shader_function_turbulent_colour = hex(KI_TURBULENT_PROGRAM("float3"));
constexpr auto openglki_shader_function_turbulent_colour = hex(KI_TURBULENT_PROGRAM("vec3"));
#undef KI_TURBULENT_PROGRAM

/* ---- turbulent displacement ----------------------------------------------------------------- */

enum : KtNat32 { kDisplacementAmplitude = 0, kInnerScale, kInnerDetail, kInnerAmplitude, kInnerContrast };
enum : KtNat32 { uInnerColour = 0, uInnerDisplacement };

KtShader *inner(const KtShaderData *d, KtNat32 slot) { return static_cast<KtShader *>(d->uniforms[slot].value.ptr); }

void set_arg(KtShader *s, const char *name, _data v) { KiShaderSetArg(s, name, &v); }

KtStatus ki_load_function_turbulent_displacement(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[uInnerColour].value.ptr = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "turbulent");
  d->uniforms[uInnerDisplacement].value.ptr = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  return 0;
}

KtStatus ki_unload_function_turbulent_displacement(void *data) {
  KtShaderData *d = data_of(data);
  for (KtNat32 slot : {uInnerDisplacement, uInnerColour}) {
    if (KtShader *s = inner(d, slot)) KiShaderDestroy(s);
    d->uniforms[slot].value.ptr = nullptr;
  }
  return 0;
}

// The arguments reach the inner pair at every reset: the instance is never up to
// date, so the shader database runs this again at the next one.
KtStatus ki_uniforms_function_turbulent_displacement(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  KtShader *colour = inner(d, uInnerColour), *bump = inner(d, uInnerDisplacement);
  if (colour && bump) {
    set_arg(colour, "scale", ki::data_float(a[kInnerScale].value.flt));
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    set_arg(colour, "colour", white);
    set_arg(colour, "detail", ki::data_nat32(a[kInnerDetail].value.nat32));
    set_arg(colour, "amplitude", ki::data_float(a[kInnerAmplitude].value.flt));
    set_arg(colour, "contrast", ki::data_float(a[kInnerContrast].value.flt));
    KiShaderReset(colour);
    _data shader = ki::data_ptr(colour);
    shader.type = KI_TYPE_SHADER;
    set_arg(bump, "colour shader", shader);
    set_arg(bump, "amplitude", ki::data_float(a[kDisplacementAmplitude].value.flt));
    _data yes = ki::data_none();
    yes.type = KI_TYPE_BOOLEAN;
    yes.value.boolean = 1;
    set_arg(bump, "view dependent sampling", yes);
    KiShaderReset(bump);
  }
  KsShaderDataMarkInvalid(d);
  return 0;
}

KtStatus ki_shader_function_turbulent_displacement(KtShaderProto *, void *, void *data) {
  if (KtShader *bump = inner(data_of(data), uInnerDisplacement)) KiShaderExecute(bump);
  return 0;
}

/* ---- descriptors ---------------------------------------------------------------------------- */

const Param kColourParams[] = {
    standard_scale(),
    own("colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 51, KI_VERSION_RAVD56, at_least(0), between(0, 1)),
    own("detail", KI_TYPE_NAT32, num(2), 52, KI_VERSION_RAVD56, between(0, 25), between(0, 8)),
    own("amplitude", KI_TYPE_FLOAT, num(0.5), 53, KI_VERSION_RAVD56, between(0, 1)),
    own("contrast", KI_TYPE_FLOAT, num(0.5), 54, KI_VERSION_RAVD56, between(0, 1)),
    own("scale", KI_TYPE_FLOAT, num(1.0), 50, KI_VERSION_RAVD56, at_least(0)),
};
const History kColourHistories[] = {{kScale, kOlderScale}};
const Param kColourUniforms[] = {
    uniform(KI_TYPE_NAT32),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_HPOINT, "Param0", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "Param2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param3", kGpuUniform),
};
constexpr const char *kColourGlobals[] = {"Co", "P"};

const Param kDisplacementParams[] = {
    own("displacement amplitude", KI_TYPE_FLOAT, num(0.03), 49, KI_VERSION_RAVD76, at_least(0)),
    standard_scale(),
    own("detail", KI_TYPE_NAT32, num(2), 51, KI_VERSION_RAVD76, between(0, 25), between(0, 8)),
    own("amplitude", KI_TYPE_FLOAT, num(0.5), 52, KI_VERSION_RAVD76, between(0, 1)),
    own("contrast", KI_TYPE_FLOAT, num(0.5), 53, KI_VERSION_RAVD76, between(0, 1)),
};
const Param kDisplacementUniforms[] = {uniform(KI_TYPE_SHADER), uniform(KI_TYPE_SHADER)};

}  // namespace
}  // namespace po

KtStatus kss_turbulent_colour(void) {
  using namespace po;
  return register_shader({.name = "turbulent",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kColourParams,
                          .histories = kColourHistories,
                          .uniforms = kColourUniforms,
                          .globals = kColourGlobals,
                          .flags = advanced_flags(2, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_turbulent_colour,
                                    .full = ki_shader_function_turbulent_colour,
                                    .uniforms = ki_uniforms_function_turbulent_colour,
                                    .load = ki_load_function_turbulent_colour,
                                    .unload = ki_unload_function_turbulent_colour},
                          .cg = cgki_shader_function_turbulent_colour.c_str(),
                          .glsl = openglki_shader_function_turbulent_colour.c_str(),
                          .gpu_libraries = kTurbulenceLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}

KtStatus kss_turbulent_displacement(void) {
  using namespace po;
  return register_shader({.name = "turbulent",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD76,
                          .params = kDisplacementParams,
                          .uniforms = kDisplacementUniforms,
                          .flags = advanced_flags(0, 0, 4, 16, 0),
                          .roles = {.preview = ki_shader_function_turbulent_displacement,
                                    .full = ki_shader_function_turbulent_displacement,
                                    .uniforms = ki_uniforms_function_turbulent_displacement,
                                    .load = ki_load_function_turbulent_displacement,
                                    .unload = ki_unload_function_turbulent_displacement},
                          .capabilities = class_capability<KI_SHADER_CLASS_DISPLACEMENT>});
}
