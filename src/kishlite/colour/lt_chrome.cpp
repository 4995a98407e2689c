// "chrome": a polished look without tracing rays. The view direction reflected about
// the normal is compared with a fixed direction; their alignment picks a grey from a
// spline of thirteen control colours, mixed with the base colour by "mix". The
// real-time programs read the same controls from a table texture and interpolate
// linearly between them.

#include <array>
#include <cmath>

#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

// These values index the args array, so they must keep the order of the rows in kParamRows.
enum Arg : KtNat32 { kBase, kVector, kMix, kVector56 };
// These index the uniforms array and must keep the order of kUniforms. The software shader reads
// only kDirection; the other entries feed the real-time programs.
enum Uniform : KtNat32 { kDirection, kBaseColour, kChromeVec, kMixUniform, kCgTable, kGlslTable };

// Its length is about 1.118, not 1, so the alignment worked out from it can pass 1.
constexpr KtVector kFallbackDirection{0, 1, 0.5f};
constexpr KtNat32 kProgramUnitI = 0x10000u;
constexpr KtColour kFailedSpline{1, 0, 0};

// The spline's controls; the programs' tables add three black entries.
constexpr KtNat32 kControls = 13, kTableEntries = 16;
// With thirteen controls this is control 11, the grey (0.6, 0.6, 0.65). The programs agree: an
// alignment of 1 gives disp 10, and 10 + 1 picks texel 11 with a blend fraction of 0.
constexpr KtNat32 kLastPassed = kControls - 2;  // the control the spline gives at 1
// For alignments from 0 to 1 the programs start at entry 1, so they never read entry 0, and they
// meet entry 12 only with weight zero.
constexpr KtColour chrome_colours[kControls] = {
    {0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f},   {0.3f, 0.3f, 0.3f},   {0.4f, 0.4f, 0.4f},
    {0.25f, 0.25f, 0.25f}, {0.85f, 0.85f, 0.85f}, {0.15f, 0.15f, 0.26f}, {1, 1, 1},            {0.1f, 0.1f, 0.2f},
    {0.1f, 0.1f, 0.2f},    {0.6f, 0.6f, 0.65f},   {0.1f, 0.1f, 0.1f}};

constexpr std::array<KtFloat, 3 * kTableEntries> table_floats() {
  // The braces zero the whole array; the loop fills floats 0 to 38, and 39 to 47 stay black.
  std::array<KtFloat, 3 * kTableEntries> t{};
  for (KtNat32 i = 0; i < kControls; ++i) {
    t[3 * i] = chrome_colours[i].r;
    t[3 * i + 1] = chrome_colours[i].g;
    t[3 * i + 2] = chrome_colours[i].b;
  }
  return t;
}
// Each byte is its float times 255, truncated.
constexpr std::array<unsigned char, 3 * kTableEntries> table_bytes() {
  std::array<unsigned char, 3 * kTableEntries> t{};
  const auto floats = table_floats();
  // The product is exact in double, so nothing is rounded before the truncation: 0.25 gives 63.75
  // and is stored as 63.
  for (KtNat32 i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(static_cast<KtDouble>(floats[i]) * 255.0);
  return t;
}
// The textures only read the tables; they are made once, here, rather than at every
// load, so that instances loading on several threads never write them.
constinit const std::array<KtFloat, 3 * kTableEntries> cg_chrome_colours = table_floats();
constinit const std::array<unsigned char, 3 * kTableEntries> glsl_chrome_colours = table_bytes();

// Texture info keys and their values.
constexpr KtNat32 kInfoData = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoComponent = 5, kInfoTarget = 6,
                  kInfoMinLinear = 7, kInfoMagLinear = 8, kInfoWrapS = 9, kInfoWrapT = 10, kInfoMipMapped = 12,
                  kInfoFlags = 14;
constexpr KtNat32 kFloatComponents = 1, kByteComponents = 0, kRectangleTarget = 4, kOneDimensionTarget = 0,
                  kNearest = 0, kClamp = 1, kInfoFlagTable = 0x1u;

void set_key(KtTextureInfo *info, KtNat32 key, KtNat32 value) {
  const _data v = ki::data_nat32(value);
  KiTextureInfoSet(info, key, &v);
}

// A table of `width` texels read nearest and clamped, never mip-mapped.
KtTextureInfo *table_texture(const void *texels, KtNat32 width, KtNat32 component, KtNat32 target) {
  KtTextureInfo *info = KiTextureInfoCreate();
  // Callers must expect null here. Otherwise they own the record, which refers to texels that have
  // to outlive it.
  if (!info) return nullptr;
  const _data data = ki::data_ptr(texels), no = ki::data_bool(0);
  KiTextureInfoSet(info, kInfoData, &data);
  set_key(info, kInfoWidth, width);
  set_key(info, kInfoComponent, component);
  set_key(info, kInfoTarget, target);
  // Nearest reading matters because the programs blend two neighbouring texels themselves; linear
  // filtering would blend them a second time.
  set_key(info, kInfoMinLinear, kNearest);
  set_key(info, kInfoMagLinear, kNearest);
  set_key(info, kInfoWrapS, kClamp);
  set_key(info, kInfoWrapT, kClamp);
  KiTextureInfoSet(info, kInfoMipMapped, &no);
  // The flags already in the record are read first, so that adding the table flag keeps them.
  _data flags = ki::data_nat32(0);
  KiTextureInfoGet(info, kInfoFlags, &flags);
  set_key(info, kInfoFlags, flags.value.nat32 | kInfoFlagTable);
  return info;
}

// A failed creation leaves the uniform null: the real-time path then has no table.
KtStatus ki_load_function_chrome_colour(void *data) {
  KtShaderData *d = data_of(data);
  KtTextureInfo *cg = table_texture(cg_chrome_colours.data(), kControls, kFloatComponents, kRectangleTarget);
  // The rectangle table is a single row, so it needs a height as well as a width; the
  // one-dimensional table does not.
  if (cg) set_key(cg, kInfoHeight, 1);
  d->uniforms[kCgTable].value.ptr = cg;
  d->uniforms[kGlslTable].value.ptr =
      table_texture(glsl_chrome_colours.data(), kTableEntries, kByteComponents, kOneDimensionTarget);
  // These are the globals both program texts use. The word is assigned, not added to, so bits set
  // earlier do not survive.
  d->flags[kWordProgram] = kProgramUnitI | kProgramCo | kProgramN;
  return 0;
}

// The tables belong to the module: only the records go.
KtStatus ki_unload_function_chrome_colour(void *data) {
  KtShaderData *d = data_of(data);
  for (KtNat32 u : {kCgTable, kGlslTable}) {
    if (auto *info = static_cast<KtTextureInfo *>(d->uniforms[u].value.ptr)) KiTextureInfoDestroy(info, 0);
    // Clearing the slot means a repeated unload finds nothing to destroy.
    d->uniforms[u].value.ptr = nullptr;
  }
  return 0;
}

// Must run before the shader function, which takes its direction from here. The direction is
// stored twice: once in the unnamed slot for the software, once as ChromeVec for the programs. The
// table slots are left as load set them.
KtStatus ki_uniforms_function_chrome_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtVector v = unit_or(a[kVector].value.vector, kFallbackDirection);
  d->uniforms[kDirection].value.vector = v;
  d->uniforms[kBaseColour].value.colour = a[kBase].value.colour;
  d->uniforms[kChromeVec].value.vector = v;
  d->uniforms[kMixUniform].value.flt = a[kMix].value.flt;
  return 0;
}

// Base colour and mix come straight from the arguments; only the direction comes from the
// uniforms.
KtStatus ki_shader_function_chrome_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtVector r{};
  KiReflect(&r, &g->unitI, g->N);
  const KtVector &v = d->uniforms[kDirection].value.vector;
  // The absolute value makes a reflection along the direction and one directly against it pick the
  // same grey.
  const KtFloat x = std::fabs(r.x * v.x + r.y * v.y + r.z * v.z);
  // Beyond 1 (a normal not of unit length, rounding, the fallback direction) the
  // spline's value at 1.
  KtColour c = chrome_colours[kLastPassed];
  // Above 1 the spline is not called and c keeps control 11. If the spline fails, the result is
  // plain red, without base colour or mix, and the status is still 0.
  if (!(x > 1) && !KiSplineColour(&c, x, kControls, chrome_colours)) {
    g->Co = kFailedSpline;
    return 0;
  }
  const KtColour &base = d->args[kBase].value.colour;
  const KtFloat m = d->args[kMix].value.flt;
  g->Co = blend(c, base, m);
  return 0;
}

// An alignment of 0.25 gives disp 2.5: coordinates 3.5 and 4.5 read texels 3 and 4, greys 0.3 and
// 0.4, and the fraction 0.5 blends them to 0.35. Mix 0 keeps that grey and 1 gives the base
// colour; the default 0.5 over white gives 0.675.
constexpr auto cgki_shader_function_chrome_colour = sf::hex_lower(
    "float3 R = reflect(UnitI, N);\n"
    "float disp = 10.0 * abs(dot(R, ChromeVec));\n"
    "float3 col1 = texRECT(LookUpTable, float2(disp + 1.0, 1.0)).rgb;\n"
    "float3 col2 = texRECT(LookUpTable, float2(disp + 2.0, 1.0)).rgb;\n"
    "float3 col = lerp(col1, col2, frac(disp));\n"
    "Co = lerp(col, BaseColour, Mix);\n");
// Here coordinates run from 0 to 1 across the table, so 0.0625 is one sixteenth and must change
// with kTableEntries. Coordinate 3.5 becomes 0.21875, still inside texel 3.
constexpr auto openglki_shader_function_chrome_colour = sf::hex_lower(
    "vec3 R = reflect(UnitI, N);\n"
    "float disp = 10.0 * abs(dot(R, ChromeVec));\n"
    "vec3 col1 = texture1D(GLSLLookUpTable, (disp + 1.0) * 0.0625).rgb;\n"
    "vec3 col2 = texture1D(GLSLLookUpTable, (disp + 2.0) * 0.0625).rgb;\n"
    "vec3 col = mix(col1, col2, fract(disp));\n"
    "Co = mix(col, BaseColour, Mix);\n");

// Each table uniform is marked for one language, since the two tables differ in format, width and
// coordinates.
constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtBitfield kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

constexpr sf::Param kParamRows[] = {
    own("base colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 49, sf::at_least(0), sf::between(0, 1)),
    own("vector", KI_TYPE_VECTOR, sf::rgb(0, 1, 0.5f), KI_VERSION_RAVD60, 50, sf::any_value(), sf::between(-1, 1)),
    own("mix", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 51, sf::between(0, 1), sf::between(0, 1)),
    own("vector", KI_TYPE_VECTOR, sf::rgb(0, 1, 0.5f), KI_VERSION_RAVD56, 52, sf::between(-1, 1)),
};
// Both rows are called "vector" and share a default, but the older one is limited to -1 to 1. The
// uniforms function reads only kVector.
constexpr sf::History kHistories[] = {{kVector, kVector56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_VECTOR),
                                   program_uniform("BaseColour", KI_TYPE_COLOUR),
                                   program_uniform("ChromeVec", KI_TYPE_VECTOR),
                                   program_uniform("Mix", KI_TYPE_FLOAT),
                                   program_uniform("LookUpTable", KI_TYPE_POINTER, kCgTexture),
                                   program_uniform("GLSLLookUpTable", KI_TYPE_POINTER, kGlslTexture)};
// This checks the number of rows, not their order: two swapped rows would still compile.
static_assert(std::size(kUniforms) == kGlslTable + 1);

constexpr const char *kGlobals[] = {"Co", "N", "unitI"};

}  // namespace

// Preview and full rendering share one software function. The arrays and program texts handed over
// have static storage, so pointers to them stay valid after the call.
KtStatus kss_chrome_colour(void) {
  return register_shader({.name = "chrome",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParamRows,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kOwnCoordinates, 0),
                          .roles = {.preview = ki_shader_function_chrome_colour,
                                    .full = ki_shader_function_chrome_colour,
                                    .uniforms = ki_uniforms_function_chrome_colour,
                                    .load = ki_load_function_chrome_colour,
                                    .unload = ki_unload_function_chrome_colour},
                          .cg = cgki_shader_function_chrome_colour.c_str(),
                          .glsl = openglki_shader_function_chrome_colour.c_str(),
                          .capabilities = kColourCapabilities});
}
