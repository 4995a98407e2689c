// "marble" and "blue marble": veined stone in space. A turbulence value of the scaled
// point P picks a colour along a spline of 13 control colours: controls 1 to 11 span
// the window [0, 1/4] of the turbulence (less 0.4 for "marble", 0.375 for "blue
// marble"), controls 0 and 11 hold below and above it, and controls 0 and 12 only
// shape the ends. "marble" builds its controls from a ground and a vein colour and
// darkens or lightens the picked colour by a fine grain noise; "blue marble" has a
// fixed spline of blue-greys and no grain.
//
// For the real-time programs each shader turns its spline into a lookup table of 256
// colours. The blue marble table never changes: it is built once, under the
// library's table lock, and shared. Every "marble" instance owns its table, next to
// its controls, so that two marbles show their own colours.

#include <array>
#include <cmath>
#include <mutex>

#include "ki_noise.h"
#include "ki_shading_util.h"
#include "kimemman.h"
#include "lt_internal.h"
#include "lt_lookup.h"

namespace {

using namespace lt;

constexpr KtNat32 kControls = kSplineControls, kLookupEntries = 256;
constexpr KtNat32 kBelowWindow = 0, kAboveWindow = 11;
constexpr KtDouble kLookupStep = 1.0 / kLookupEntries;
constexpr KtColour kNoColour{1, 0, 0};  // a failed spline or a marble without controls
constexpr KtNat32 kProgramGlobals = kProgramP | kProgramCo;
constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE,
                     kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

/* ---- what both marbles share --------------------------------------------------------------------------- */

// A scale smaller than this in magnitude would make the frequency explode.
constexpr KtDouble kSmallestScale = 1e-6, kSmallestGrain = 1e-4;
constexpr KtFloat kLargestFrequency = 1e6f, kLargestGrainFrequency = 1e4f;
constexpr KtFloat kGrainSize = 0.03f;

KtFloat reciprocal_scale(KtFloat scale) {
  return std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kLargestFrequency : 1.0f / scale;
}

// The weights of the four octaves the real-time turbulence sums; "marble" alone
// allows no octaves at all.
KtHPoint octave_weights(KtInt32 detail, bool allow_none) {
  switch (detail) {
    case 0:
      if (allow_none) return {0, 0, 0, 0};
      break;
    case 1: return {1, 0, 0, 0};
    case 2: return {0.66f, 0.33f, 0, 0};
    case 3: return {0.571f, 0.286f, 0.143f, 0};
    default: break;
  }
  return {0.533f, 0.267f, 0.133f, 0.067f};
}

KtNat32 octaves_of(KtInt32 detail) { return detail > 0 ? static_cast<KtNat32>(detail) : 0; }

// The spline at i / 256 for every entry, the ends forced to controls 0 and 11 (the
// table never samples the spline at 1), each entry stored by `store`.
template <typename Store> void fill_lookup(const KtColour *controls, Store store) {
  for (KtNat32 i = 0; i < kLookupEntries; ++i) {
    KtColour c = kNoColour;
    KiSplineColour(&c, i * kLookupStep, kControls, controls);
    store(i, c);
  }
  store(0, controls[kBelowWindow]);
  store(kLookupEntries - 1, controls[kAboveWindow]);
}

/* ---- "blue marble" --------------------------------------------------------------------------------------- */

namespace blue {

enum Arg : KtNat32 { kScale, kDetail, kScale56 };
enum Uniform : KtNat32 { kFrequency, kWeights, kParams, kSpline };

constexpr KtColour kLight{0.5f, 0.5f, 0.7f}, kMid{0.4f, 0.4f, 0.6f}, kDim{0.3f, 0.3f, 0.52f}, kDark{0.2f, 0.2f, 0.4f};
constexpr KtColour blue_marble_colours[kControls] = {kLight, kLight, kMid, kMid, kMid,  kLight, kLight,
                                                     kDim,   kDim,   kDark, kDark, kLight, kDark};
constexpr KtDouble kByteLevels = 255.0;

using Texel = std::array<KtNat8, 3>;
std::array<Texel, kLookupEntries> realtime_marble_data;
bool built = false;  // under table_lock()

KtNat8 byte_of(KtFloat v) { return static_cast<KtNat8>(static_cast<KtInt32>(v * kByteLevels)); }

// The table is the same for every instance: built by the first load, never rewritten,
// so no instance's texture sees it change.
void build_table() {
  const std::lock_guard hold(table_lock());
  if (built) return;
  fill_lookup(blue_marble_colours, [](KtNat32 i, const KtColour &c) {
    realtime_marble_data[i] = {byte_of(c.r), byte_of(c.g), byte_of(c.b)};
  });
  built = true;
}

KtStatus ki_load_function_blue_marble_colour(void *data) {
  KtShaderData *d = data_of(data);
  build_table();
  d->uniforms[kSpline].value.ptr = lookup_texture({.pixels = realtime_marble_data.data(),
                                                   .width = kLookupEntries,
                                                   .height = kKeepDefault,
                                                   .format = kFormatRGB,
                                                   .component = kKeepDefault,
                                                   .target = kTarget1D});
  d->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

KtStatus ki_unload_function_blue_marble_colour(void *data) {
  KtShaderData *d = data_of(data);
  release_lookup_texture(static_cast<KtTextureInfo *>(d->uniforms[kSpline].value.ptr));
  d->uniforms[kSpline].value.ptr = nullptr;
  return 0;
}

// "Param1" keeps y, z and w as the block was made.
KtStatus ki_uniforms_function_blue_marble_colour(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat f = reciprocal_scale(d->args[kScale].value.flt);
  d->uniforms[kFrequency].value.flt = f;
  d->uniforms[kParams].value.hpoint.x = f;
  d->uniforms[kWeights].value.hpoint = octave_weights(d->args[kDetail].value.int32, false);
  return 0;
}

constexpr KtFloat kWindowStart = 0.375f;

KtStatus ki_shader_function_blue_marble_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat f = d->uniforms[kFrequency].value.flt;
  const KtPoint p{f * g->P->x, f * g->P->y, f * g->P->z};
  const KtFloat t = KiTurbulence3(&p, octaves_of(d->args[kDetail].value.int32)) - kWindowStart;
  g->Co = window_colour(t, blue_marble_colours);
  return 0;
}

constexpr auto cgki_shader_function_blue_marble_colour = sf::hex_lower(
    "float3 sample_point = Param1.x * P;\n"
    "float turb = ksd_turbulence3(sample_point, Param0);\n"
    "turb = 4.0 * (turb - 0.375);\n"
    "Co = tex1D(marble_SPLINE, turb).rgb;\n");
constexpr auto openglki_shader_function_blue_marble_colour = sf::hex_lower(
    "vec3 sample_point = Param1.x * P;\n"
    "float turb = ksd_turbulence3(sample_point, Param0);\n"
    "turb = 4.0 * (turb - 0.375);\n"
    "Co = texture1D(marble_SPLINE, turb).rgb;\n");

constexpr sf::Param kParamRows[] = {
    standard(10001),
    own("detail", KI_TYPE_INT32, sf::num(3), KI_VERSION_RAVD56, 51, sf::between(1, 16), sf::between(2, 8)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), program_uniform("Param0", KI_TYPE_HPOINT),
                                   program_uniform("Param1", KI_TYPE_HPOINT),
                                   program_uniform("marble_SPLINE", KI_TYPE_POINTER, kProgramTexture)};
static_assert(std::size(kUniforms) == kSpline + 1);

}  // namespace blue

/* ---- "marble" ------------------------------------------------------------------------------------------------ */

namespace veined {

enum Arg : KtNat32 { kScale, kDetail, kGround, kVein, kContrast, kGrain, kGrainScale, kPrivate, kScale56 };
enum Uniform : KtNat32 { kParam0, kWeights, kCgSpline, kGlslSpline, kGrainAmount, kFrequency, kGrainFrequency,
                         kBlock };

// The instance's own: its controls (what uniform 7 and "shader private data" point
// at) and the lookup table its two texture descriptions read.
struct Block {
  KtColour controls[kControls];
  KtColour lookup[kLookupEntries];
};
static_assert(offsetof(Block, controls) == 0, "the block's address is that of its controls");

Block *block_of(const KtShaderData *d) { return static_cast<Block *>(d->uniforms[kBlock].value.ptr); }
KtTextureInfo *texture_of(const KtShaderData *d, KtNat32 u) {
  return static_cast<KtTextureInfo *>(d->uniforms[u].value.ptr);
}

// Vein offsets per control, in units of the vein strength c; the ground colour where
// the row says so.
struct ControlRow {
  bool ground;
  KtFloat r, g, b;
};
constexpr ControlRow kControlRows[kControls] = {
    {true, 0, 0, 0},          {true, 0, 0, 0},         {false, 0.5f, 0.5f, 0.6f},   {false, 0.3f, 0.3f, 0.38f},
    {false, 0.2f, 0.2f, 0.225f}, {false, 0.1f, 0.1f, 0.1f}, {false, 0.06f, 0.06f, 0.06f}, {false, 0.1f, 0.1f, 0.1f},
    {false, -0.2f, -0.25f, -0.2f}, {false, -0.5f, -0.4f, -0.5f}, {false, -0.3f, -0.3f, -0.3f}, {true, 0, 0, 0},
    {false, -0.1f, -0.1f, -0.1f}};
constexpr KtFloat kVeinStrength = 0.8f, kGrainHalf = 0.5f;

void fill_controls(Block *b, const KtColour &ground, const KtColour &vein, KtFloat c) {
  for (KtNat32 i = 0; i < kControls; ++i) {
    const ControlRow &row = kControlRows[i];
    b->controls[i] = row.ground ? ground : KtColour{vein.r + row.r * c, vein.g + row.g * c, vein.b + row.b * c};
  }
}

KtStatus ki_load_function_marble_colour(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kBlock].value.ptr = KiAllocate(sizeof(Block));
  d->uniforms[kCgSpline].value.ptr = nullptr;
  d->uniforms[kGlslSpline].value.ptr = nullptr;
  d->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

// Each destroys one texture info without the table it points at; none is 0.
KtStatus cg_unload_marble_spline(KtTextureInfo *info) { return release_lookup_texture(info); }
KtStatus glsl_unload_marble_spline(KtTextureInfo *info) { return release_lookup_texture(info); }

void release_textures(KtShaderData *d) {
  cg_unload_marble_spline(texture_of(d, kCgSpline));
  d->uniforms[kCgSpline].value.ptr = nullptr;
  glsl_unload_marble_spline(texture_of(d, kGlslSpline));
  d->uniforms[kGlslSpline].value.ptr = nullptr;
}

KtStatus ki_unload_function_marble_colour(void *data) {
  KtShaderData *d = data_of(data);
  KiDeallocate(block_of(d));
  d->uniforms[kBlock].value.ptr = nullptr;
  release_textures(d);
  return 0;
}

// Both descriptions point at the instance's own table, remade with it.
void replace_textures(KtShaderData *d, const Block *b) {
  release_textures(d);
  d->uniforms[kCgSpline].value.ptr = lookup_texture({.pixels = b->lookup,
                                                     .width = kLookupEntries,
                                                     .height = 1,
                                                     .format = kFormatRGB,
                                                     .component = kComponentFloat,
                                                     .target = kTargetRectangle});
  d->uniforms[kGlslSpline].value.ptr = lookup_texture({.pixels = b->lookup,
                                                       .width = kLookupEntries,
                                                       .height = kKeepDefault,
                                                       .format = kFormatRGB,
                                                       .component = kComponentFloat,
                                                       .target = kTarget1D});
}

KtFloat grain_frequency(KtFloat grain_scale) {
  const KtFloat g = kGrainSize * grain_scale;
  return std::fabs(static_cast<KtDouble>(g)) < kSmallestGrain ? kLargestGrainFrequency : 1.0f / g;
}

// Without a block (none could be allocated) every uniform stays as it was.
KtStatus ki_uniforms_function_marble_colour(void *data) {
  KtShaderData *d = data_of(data);
  Block *b = block_of(d);
  if (!b) {
    b = static_cast<Block *>(KiAllocate(sizeof(Block)));
    if (!b) return 0;
    d->uniforms[kBlock].value.ptr = b;
  }
  d->args[kPrivate].value.ptr = b;
  const KtFloat c = kVeinStrength * d->args[kContrast].value.flt;
  const KtFloat amount = kGrainHalf * d->args[kGrain].value.flt;
  const KtFloat f = reciprocal_scale(d->args[kScale].value.flt);
  const KtFloat grain = grain_frequency(d->args[kGrainScale].value.flt);
  d->uniforms[kGrainAmount].value.flt = amount;
  d->uniforms[kFrequency].value.flt = f;
  d->uniforms[kGrainFrequency].value.flt = grain;
  fill_controls(b, d->args[kGround].value.colour, d->args[kVein].value.colour, c);
  fill_lookup(b->controls, [b](KtNat32 i, const KtColour &colour) { b->lookup[i] = colour; });
  replace_textures(d, b);
  d->uniforms[kParam0].value.hpoint = KtHPoint{c, amount, f, grain};
  d->uniforms[kWeights].value.hpoint = octave_weights(d->args[kDetail].value.int32, true);
  return 0;
}

constexpr KtFloat kWindowStart = 0.4f;

// A channel the grain makes negative, or not a number, is 0.
KtFloat grained(KtFloat k, KtFloat v) {
  const KtFloat x = k * v;
  return x > 0 ? x : 0;
}

KtStatus ki_shader_function_marble_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const Block *b = block_of(d);
  if (!b) {
    g->Co = kNoColour;
    return 0;
  }
  const _data *u = d->uniforms;
  const KtFloat f = u[kFrequency].value.flt;
  const KtPoint p{f * g->P->x, f * g->P->y, f * g->P->z};
  const KtFloat t = KiTurbulence3(&p, octaves_of(d->args[kDetail].value.int32)) - kWindowStart;
  const KtColour c = window_colour(t, b->controls);
  const KtFloat gf = u[kGrainFrequency].value.flt;
  const KtPoint q{gf * p.x, gf * p.y, gf * p.z};
  const KtFloat k = (0.5f - KiNoise3(&q)) * u[kGrainAmount].value.flt + 1.0f;
  g->Co = KtColour{grained(k, c.r), grained(k, c.g), grained(k, c.b)};
  return 0;
}

constexpr auto cgki_shader_function_marble_colour = sf::hex_lower(
    "float3 sample_point = Param0.z * P;\n"
    "float turb = ksd_turbulence3(sample_point, Param1);\n"
    "turb = 4.0 * (turb - 0.375) * 256.0;\n"
    "Co = texRECT(marble_SPLINE, float2(turb, turb)).rgb;\n"
    "float t_noise = ksd_noise3(sample_point * Param0.w);\n"
    "Co = Co * (1.0 - (t_noise - 0.5) * Param0.y);\n");
constexpr auto openglki_shader_function_marble_colour = sf::hex_lower(
    "vec3 sample_point = Param0.z * P;\n"
    "float turb = ksd_turbulence3(sample_point, Param1);\n"
    "turb = 4.0 * (turb - 0.375);\n"
    "Co = texture1D(glsl_marble_SPLINE, turb).rgb;\n"
    "float t_noise = ksd_noise3(sample_point * Param0.w);\n"
    "Co = Co * (1.0 - (t_noise - 0.5) * Param0.y);\n");

constexpr sf::Param kParamRows[] = {
    standard(10001),
    own("detail", KI_TYPE_INT32, sf::num(4), KI_VERSION_RAVD56, 51, sf::between(0, 16), sf::between(2, 8)),
    own("ground colour", KI_TYPE_COLOUR, sf::rgb(1.0f, 0.75f, 0.85f), KI_VERSION_RAVD56, 52, sf::at_least(0),
        sf::between(0, 1)),
    own("vein colour", KI_TYPE_COLOUR, sf::rgb(0.775f, 0.63f, 0.875f), KI_VERSION_RAVD56, 53, sf::at_least(0),
        sf::between(0, 1)),
    own("vein contrast", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 54, sf::between(0, 1), sf::between(0.25, 1)),
    own("grain", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 55, sf::between(0, 3), sf::between(0, 0.7)),
    own("grain scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 56, sf::between(0, 5), sf::between(0.2, 1)),
    predefined("shader private data", KI_TYPE_POINTER, sf::none(), 10),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}};
constexpr sf::Param kUniforms[] = {program_uniform("Param0", KI_TYPE_HPOINT),
                                   program_uniform("Param1", KI_TYPE_HPOINT),
                                   program_uniform("marble_SPLINE", KI_TYPE_POINTER, kCgTexture),
                                   program_uniform("glsl_marble_SPLINE", KI_TYPE_POINTER, kGlslTexture),
                                   unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_POINTER)};
static_assert(std::size(kUniforms) == kBlock + 1);

}  // namespace veined

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KSD turbulence", "KSD noise"};
constexpr KtNat32 kCapabilities[] = {kColourKind};

}  // namespace

KtColour lt::window_colour(KtFloat t, const KtColour *controls) {
  if (t < 0) return controls[kBelowWindow];
  const KtFloat x = 4 * t;
  if (x > 1) return controls[kAboveWindow];
  KtColour c;
  return KiSplineColour(&c, x, kControls, controls) ? c : kNoColour;
}

KtStatus kss_blue_marble_colour(void) {
  using namespace blue;
  return register_shader({.name = "blue marble",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParamRows,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kSolidCoordinates, 0),
                          .roles = {.preview = ki_shader_function_blue_marble_colour,
                                    .full = ki_shader_function_blue_marble_colour,
                                    .uniforms = ki_uniforms_function_blue_marble_colour,
                                    .load = ki_load_function_blue_marble_colour,
                                    .unload = ki_unload_function_blue_marble_colour},
                          .cg = cgki_shader_function_blue_marble_colour.c_str(),
                          .glsl = openglki_shader_function_blue_marble_colour.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = kCapabilities});
}

KtStatus kss_marble_colour(void) {
  using namespace veined;
  return register_shader({.name = "marble",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParamRows,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kSolidCoordinates, 0),
                          .roles = {.preview = ki_shader_function_marble_colour,
                                    .full = ki_shader_function_marble_colour,
                                    .uniforms = ki_uniforms_function_marble_colour,
                                    .load = ki_load_function_marble_colour,
                                    .unload = ki_unload_function_marble_colour},
                          .cg = cgki_shader_function_marble_colour.c_str(),
                          .glsl = openglki_shader_function_marble_colour.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = kCapabilities});
}
