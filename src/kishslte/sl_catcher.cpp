// Two reflectances that do not light a surface the usual way: the "shadow catcher",
// which shows the background behind a surface darkened where lights are shadowed (a
// ground plane that vanishes into a background picture but keeps its shadows), and
// the "eye light plastic", a plastic lit in closed form by one light at the viewer.

#include <algorithm>
#include <cmath>

#include "ki_kernel.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shader_calls.h"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

// Supplies two reflectances whose shading functions rewrite the sample's colour Co in place,
// starting from the value it already holds. Arguments and uniforms are reached by position through
// the enums, so each enum must keep the order of its parameter table. When arguments change, a
// uniforms function prepares the data first: the catcher's corrects its own arguments, while the
// plastic's multiplies light and factors together once, so that shading a sample only combines
// finished products. The plastic also carries its formula as Cg and GLSL text, fed from the same
// products. The two functions at the end hand the tables and functions to register_shader.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
// Uniforms with kSoftware are read only by the C++ shading function; those with kProgram are the
// ones the Cg and GLSL text refers to by name.
constexpr KtBitfield kSoftware = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kProgram = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kReflectanceCapabilities[] = {sl::kReflectanceKind};

KtFloat arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }
KtColour colour_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.colour; }
KtColour times(const KtColour &a, const KtColour &b) { return KtColour{a.r * b.r, a.g * b.g, a.b * b.b}; }
KtColour scaled(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

constexpr Param predefined(const char *name, KtNat32 uid, KtNat32 version) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kPredefined, .def = num(0), .version = version, .uid = uid};
}

/* ---- "shadow catcher" ------------------------------------------------------------------------------------------ */

enum CatcherArg : KtNat32 { kCatch, kShadowBrightness, kShadowColour, kNested, kCatcherKd, kCatcherKt, kOlderNested };

// The renderers that draw the surface's own colour instead of compositing it over the
// background: the wireframe renderer and the flat, Gouraud and Phong scan-line ones.
bool compositing() {
  KtNat32 id = 0;
  // If the current renderer cannot be read, the surface counts as composited, so the background is
  // still used.
  if (KiExecuteGet(&id) != 0) return true;
  return id != 0xA0001u && id != 0xC0001u && id != 0xC0002u && id != 0xC0003u;
}

// Mode 0 shows the plain background; the other modes multiply the surface colour, the background
// and a shadow factor. A nested reflectance then works on that result.
KtStatus ki_shader_function_shadow_catcher_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  const bool composite = compositing();
  g->alpha = 1;
  // This has to come before either branch, since both read the Cb that the background shader
  // writes. With no background set, Cb keeps the value it came with.
  if (KtShader *background = KiBackgroundGet()) KiShaderExecute(background);
  const auto mode = static_cast<KtInt32>(d->args[kCatch].value.enumeration);
  if (mode == 0) {
    // Mode 0 replaces the surface colour and computes no shadow. Under the renderers that do not
    // composite, Co stays as it was.
    if (composite) g->Co = g->Cb;
  } else {
    // White is the neutral factor: a sample that no shadow touches leaves the background
    // unchanged.
    KtColour s{1, 1, 1};
    KiShadowTerm(&s, mode, arg(d, kShadowBrightness), 7);
    // The largest channel decides, so one channel at 1 is enough to skip the block: (1, 0.5, 0.5)
    // keeps its values, while (0.9, 0.5, 0.5) gets the ambient light and the shadow colour.
    if (std::max({s.r, s.g, s.b}) < 1.0f) {  // at least partly in shadow
      KtColour a{0, 0, 0};
      KiAmbientTerm(&a);
      const KtColour shadow = colour_arg(d, kShadowColour);
      // Ambient light lifts the shadow before the shadow colour tints it: 0.2 with ambient 0.1 and
      // shadow colour 0.5 gives 0.15. The cap at 1 keeps a strong ambient light from making the
      // shadowed part brighter than the background, as with 0.9 + 0.3 = 1.2, which becomes 1.
      s = KtColour{std::min((s.r + a.r) * shadow.r, 1.0f), std::min((s.g + a.g) * shadow.g, 1.0f),
                   std::min((s.b + a.b) * shadow.b, 1.0f)};
    }
    // The incoming Co acts as a tint on the background. With Co 1, Cb 0.8 and a shadow factor of
    // 0.3 the result is 0.24; without compositing the same surface gives 0.3.
    if (composite) g->Co = times(g->Co, g->Cb);
    g->Co = times(g->Co, s);
  }
  // The nested shader runs last, so it finds the darkened colour in Co, and its status becomes the
  // result of this function.
  if (auto *nested = static_cast<KtShader *>(d->args[kNested].value.ptr)) return KiShaderExecute(nested);
  return 0;
}

// Redrawn when the background changes; a brightness outside 0 to 1 becomes 0 (one that
// is not a number is kept), and a nested shader that is not a reflectance is dropped.
KtStatus ki_uniforms_function_shadow_catcher_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  // The bit is added to the chain flag, so bits set earlier survive.
  d->flags[KI_SHADER_FLAG_CHAIN] |= 0x40u;
  // A reference, so that the correction below changes the stored argument that the shading
  // function reads.
  KtFloat &brightness = d->args[kShadowBrightness].value.flt;
  // Values outside the range are not moved to the nearer end: 1.2 becomes 0, not 1.
  if (brightness < 0.0f || brightness > 1.0f) brightness = 0;
  if (auto *nested = static_cast<KtShader *>(d->args[kNested].value.ptr)) {
    KtNat32 class_id = 0;
    // A shader that cannot be queried is dropped as well. Only the argument's pointer is cleared;
    // the shader itself is not destroyed here.
    if (KiShaderEnquire(nested, &class_id, nullptr, nullptr, nullptr) != 0 || class_id != KI_SHADER_CLASS_REFLECTANCE)
      d->args[kNested].value.ptr = nullptr;
  }
  return 0;
}

constexpr KtNat32 kCatchModes[] = {0, 1, 2};
constexpr KtNat32 kReflectanceOnly[] = {sl::kReflectanceKind};

// The rows follow CatcherArg. Two rows share the name "reflectance" and differ in uid and version,
// so the name alone does not tell them apart.
const Param kCatcherParams[] = {
    {.name = "catch", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD56, .uid = 49,
     .choices = kCatchModes},
    {.name = "shadow brightness", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
     .uid = 50, .range = between(0, 1), .hint = between(0.2, 0.8)},
    {.name = "shadow colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1), .version = KI_VERSION_RAVD56,
     .uid = 51, .range = at_least(0), .hint = between(0, 1)},
    {.name = "reflectance", .type = KI_TYPE_SHADER, .flags = kOwn, .def = none(), .version = KI_VERSION_RAVD60,
     .uid = 52, .choices = kReflectanceOnly},
    predefined("reflectance kd", 5, KI_VERSION_RAVD56),
    predefined("reflectance kt", 6, KI_VERSION_RAVD56),
    {.name = "reflectance", .type = KI_TYPE_SHADER, .flags = kOwn, .def = none(), .version = KI_VERSION_RAVD56,
     .uid = 53},
};
// Pairs the two "reflectance" arguments by position. The code above reads only kNested, never
// kOlderNested.
const History kCatcherHistories[] = {{kNested, kOlderNested}};
constexpr const char *kCatcherGlobals[] = {"Co", "Cb", "alpha"};

/* ---- "eye light plastic" --------------------------------------------------------------------------------------- */

enum EyeArg : KtNat32 { kKa, kKd, kKs, kRoughness, kSpecularColour, kIntensity, kLightColour, kEyeKd, kEyeKt };
// The first three serve the C++ shading function, the last three the generated programs. The order
// must match kEyeUniforms.
enum EyeUniform : KtNat32 { kExponent, kDiffuseLight, kSpecularLight, kParams0, kScaledLight, kSpecularRefl };

// The light sits at the viewer: x is the cosine between the normal and the direction
// back toward the viewer, and the mirror image of the light makes the angle 2 acos x
// with that direction, whose cosine is 2x^2 - 1 (x limited to [-1, 1] first, so that
// a normal a little longer than 1 gives no value out of range).
KtStatus ki_shader_function_eye_light_plastic_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtShaderData *d = sl::data_of(data);
  KtColour a{0, 0, 0};
  KiAmbientTerm(&a);
  // The sample's own normal is used when there is one, otherwise Ng.
  const KtVector n = g->N ? *g->N : g->Ng;
  const KtFloat x = -(g->unitI.x * n.x + g->unitI.y * n.y + g->unitI.z * n.z);
  const KtFloat c = std::clamp(x, -1.0f, 1.0f);
  // For x = 0.8 this gives 2 * 0.64 - 1 = 0.28, and for a surface facing the viewer 1, the full
  // highlight.
  const KtFloat h = 2 * c * c - 1;
  // The test keeps a negative base away from pow, which has no real result for a fractional
  // exponent.
  const KtFloat s = h > 0 ? std::pow(h, d->uniforms[kExponent].value.flt) : 0.0f;
  const KtFloat ka = arg(d, kKa), lit = std::max(x, 0.0f);
  const KtColour diffuse = d->uniforms[kDiffuseLight].value.colour, specular = d->uniforms[kSpecularLight].value.colour;
  // The surface colour scales the ambient and diffuse parts, while the highlight is added
  // untinted. With the default factors, white light, no ambient light and a surface of 0.5 facing
  // the viewer, this is 0.75 * 0.5 + 0.25 = 0.625.
  g->Co = KtColour{(ka * a.r + lit * diffuse.r) * g->Co.r + s * specular.r,
                   (ka * a.g + lit * diffuse.g) * g->Co.g + s * specular.g,
                   (ka * a.b + lit * diffuse.b) * g->Co.b + s * specular.b};
  return 0;
}

KtStatus ki_uniforms_function_eye_light_plastic_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat ka = arg(d, kKa), kd = arg(d, kKd), ks = arg(d, kKs), r = arg(d, kRoughness);
  // Publishes the diffuse factor in the predefined "reflectance kd" argument; "reflectance kt" is
  // not written here.
  d->args[kEyeKd].value.flt = kd;
  // The exponent is the inverse of the roughness: 0.01 gives 100. Below 0.001 in size it stays at
  // 1000, which also avoids dividing by zero.
  const KtFloat e = std::fabs(r) >= 0.001f ? 1.0f / r : 1000.0f;
  const KtColour light = scaled(colour_arg(d, kLightColour), arg(d, kIntensity));
  // With intensity 2, white colours and the default factors, diffuse is 2 * 0.75 = 1.5 and
  // specular 2 * 0.25 = 0.5.
  const KtColour diffuse = scaled(light, kd), specular = scaled(times(colour_arg(d, kSpecularColour), light), ks);
  d->uniforms[kExponent].value.flt = e;
  d->uniforms[kDiffuseLight].value.colour = diffuse;
  d->uniforms[kSpecularLight].value.colour = specular;
  // The programs read the ambient factor as Params0.x and the exponent as Params0.y, so these
  // places are fixed by the program text.
  KtHPoint &p = d->uniforms[kParams0].value.hpoint;
  p.x = ka;
  p.y = e;
  d->uniforms[kScaledLight].value.colour = diffuse;
  d->uniforms[kSpecularRefl].value.colour = specular;
  return 0;
}

// The generated program's variables N, Co, UnitI and Ambient.
KtStatus ki_load_function_eye_light_plastic_reflectance(void *data) {
  sl::data_of(data)->flags[7] = 0x30022u;
  return 0;
}
KtStatus ki_unload_function_eye_light_plastic_reflectance(void *) { return 0; }

// The same formula as the C++ function, with cos(2 acos x) in place of 2x^2 - 1. A change to one
// has to be made in the C++ code and both texts; the GLSL text below differs only in its vector
// type.
constexpr auto cgki_shader_function_eye_light_plastic_reflectance = hex(
    "float3 L = -UnitI;\n"
    "float LdotN = clamp(dot(L, N), -1.0, 1.0);\n"
    "float NdotL = max(LdotN, 0.0);\n"
    "float RdotE = max(cos(2.0 * acos(LdotN)), 0.0);\n"
    "Co = (Params0.x * Ambient + ScaledLightColour * NdotL) * Co + SpecularReflLight * pow(RdotE, Params0.y);\n");
constexpr auto openglki_shader_function_eye_light_plastic_reflectance = hex(
    "vec3 L = -UnitI;\n"
    "float LdotN = clamp(dot(L, N), -1.0, 1.0);\n"
    "float NdotL = max(LdotN, 0.0);\n"
    "float RdotE = max(cos(2.0 * acos(LdotN)), 0.0);\n"
    "Co = (Params0.x * Ambient + ScaledLightColour * NdotL) * Co + SpecularReflLight * pow(RdotE, Params0.y);\n");

// The name and type are left out because the shared definition found by uid supplies them. The
// default is this shader's own, and own_uid is the argument's number within it.
constexpr Param standard_copy(KtNat32 uid, KtNat32 own_uid, Value def) {
  return Param{.source = Source::standard, .def = def, .version = KI_VERSION_RAVD76, .uid = uid, .own_uid = own_uid};
}
constexpr Param eye_uniform(const char *name, KtType type, KtBitfield flags) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags};
}

const Param kEyeParams[] = {
    standard_copy(KI_PARAM_AMBIENT_FACTOR_ID, 49, num(1)),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, num(0.75)),
    standard_copy(KI_PARAM_SPECULAR_FACTOR_ID, 51, num(0.25)),
    standard_copy(KI_PARAM_ROUGHNESS_ID, 52, num(0.01)),
    {.name = "specular colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1),
     .version = KI_VERSION_RAVD76, .uid = 53, .range = at_least(0), .hint = between(0, 1)},
    standard_copy(KI_PARAM_LIGHT_INTENSITY_ID, 54, num(1)),
    standard_copy(KI_PARAM_LIGHT_COLOUR_ID, 55, rgb(1, 1, 1)),
    predefined("reflectance kd", 5, KI_VERSION_RAVD76),
    predefined("reflectance kt", 6, KI_VERSION_RAVD76),
};
// The names of the last three must match the variables in the program text exactly; no text
// mentions the "Unnamed" ones.
const Param kEyeUniforms[] = {
    eye_uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),         eye_uniform("Unnamed", KI_TYPE_COLOUR, kSoftware),
    eye_uniform("Unnamed", KI_TYPE_COLOUR, kSoftware),        eye_uniform("Params0", KI_TYPE_HPOINT, kProgram),
    eye_uniform("ScaledLightColour", KI_TYPE_COLOUR, kProgram), eye_uniform("SpecularReflLight", KI_TYPE_COLOUR, kProgram),
};
constexpr const char *kEyeGlobals[] = {"Co", "N", "unitI"};

}  // namespace

KtStatus kss_shadow_catcher_reflectance(void) {
  return register_shader({.name = "shadow catcher",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kCatcherParams,
                          .histories = kCatcherHistories,
                          .globals = kCatcherGlobals,
                          .flags = {0, 1, 4, 35, 0x10, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_shadow_catcher_reflectance,
                                    .full = ki_shader_function_shadow_catcher_reflectance,
                                    .uniforms = ki_uniforms_function_shadow_catcher_reflectance},
                          .capabilities = kReflectanceCapabilities});
}

// The program texts are constants at namespace scope, so the pointers passed here stay valid after
// the call.
KtStatus kss_eye_light_plastic_reflectan(void) {
  return register_shader({.name = "eye light plastic",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD76,
                          .params = kEyeParams,
                          .uniforms = kEyeUniforms,
                          .globals = kEyeGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_eye_light_plastic_reflectance,
                                    .full = ki_shader_function_eye_light_plastic_reflectance,
                                    .uniforms = ki_uniforms_function_eye_light_plastic_reflectance,
                                    .load = ki_load_function_eye_light_plastic_reflectance,
                                    .unload = ki_unload_function_eye_light_plastic_reflectance},
                          .cg = cgki_shader_function_eye_light_plastic_reflectance.c_str(),
                          .glsl = openglki_shader_function_eye_light_plastic_reflectance.c_str(),
                          .capabilities = kReflectanceCapabilities});
}
