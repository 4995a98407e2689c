// "wrapped rough": the texture-coordinate twin of "rough", a noise turbulence over
// (s, t) raised to an integer power. The software path evaluates the noise itself;
// the real-time texts read it from a 256 by 256 table of noise values that every
// loaded instance shares, rebuilding it by bilinear interpolation of the four
// corners each texel stores. Each language has a table of its own, built by the
// first load that finds none and freed by the unload of its last holder, both under
// the library's table lock.

#include <algorithm>
#include <atomic>

#include "lt_bump.h"
#include "ki_support.hpp"
#include "lt_lookup.h"
#include "lt_rough_table.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kScale, kAmplitude, kDetail, kSharpness, kScale50 };
enum Uniform : KtNat32 { kRecord, kParam0, kParam1, kCgTable, kGlslTable };

struct Record {
  KtFloat k;
  KtInt32 octaves, sharpness;
  KtFloat amplitude;
};

constexpr KtDouble kScaleToSize = 0.1;
constexpr KtFloat kHighestFrequency = 100000.0f, kHeightFactor = 5.0f;

KtFloat rough_st_func(KtDouble s, KtDouble t, void *data) {
  const auto *r = static_cast<const Record *>(data);
  const KtFloat turbulence = turbulence2(r->k * s, r->k * t, r->octaves);
  return sharpened(turbulence * r->amplitude, turbulence, r->sharpness);
}

/* ---- the shared tables -------------------------------------------------------------------------------- */

using Texel = RoughTableTexel;
constexpr KtNat32 kSide = kRoughTableSide, kLast = kSide - 1;
constexpr KtFloat kSpacing = kRoughTableSpan * (1.0f / kSide);

// One table per language, each with the number of loaded instances that hold it,
// under table_lock().
std::atomic<Texel *> cg_texture_table{nullptr}, glsl_texture_table{nullptr};
KtNat32 cg_texture_table_use_count = 0, glsl_texture_table_use_count = 0;

struct Language {
  std::atomic<Texel *> &table;
  KtNat32 &use_count;
  KtNat32 target, slot;
};
const Language kCg{cg_texture_table, cg_texture_table_use_count, kTargetRectangle, kCgTable};
const Language kGlsl{glsl_texture_table, glsl_texture_table_use_count, kTarget2D, kGlslTable};
const Language &language_of(RoughLanguage l) { return l == RoughLanguage::cg ? kCg : kGlsl; }

// The noise at the lattice corner (column j, row i).
KtFloat corner(KtNat32 j, KtNat32 i) {
  return KiNoise2(static_cast<KtFloat>(j) * kSpacing, static_cast<KtFloat>(i) * kSpacing);
}

// Every texel holds the noise at its lower left, lower right, upper left and upper
// right corners. Each corner is shared by up to four texels: the noise is taken once
// per corner, a row of corners at a time.
void fill_corners(Texel *table) {
  KtFloat lower[kSide + 1], upper[kSide + 1];
  for (KtNat32 j = 0; j <= kSide; ++j) lower[j] = corner(j, 0);
  for (KtNat32 i = 0; i < kSide; ++i) {
    for (KtNat32 j = 0; j <= kSide; ++j) upper[j] = corner(j, i + 1);
    for (KtNat32 j = 0; j < kSide; ++j) table[i * kSide + j] = Texel{lower[j], lower[j + 1], upper[j], upper[j + 1]};
    std::copy(upper, upper + kSide + 1, lower);
  }
}

// The first row and column are made the mean of their neighbours across the edge,
// then the last row and column repeat them, so that the table wraps without a seam.
// Corner (0, 0) and the far corners of the last texel keep their own noise.
void join_edges(Texel *table) {
  auto T = [table](KtNat32 row, KtNat32 column) -> Texel & { return table[row * kSide + column]; };
  for (KtNat32 n = 0; n < kLast; ++n) {
    const KtFloat v = (T(n + 1, 1).c0 + T(n + 1, kLast).c0) * 0.5f;
    T(n + 1, 0).c0 = v;
    T(n, 0).c2 = v;
    const KtFloat u = (T(kLast, n + 1).c0 + T(1, n + 1).c0) * 0.5f;
    T(0, n + 1).c0 = u;
    T(0, n).c1 = u;
  }
  for (KtNat32 n = 0; n < kLast; ++n) {
    T(n, kLast).c1 = T(n, 0).c0;
    T(n, kLast).c3 = T(n + 1, 0).c0;
    T(kLast, n).c2 = T(0, n).c0;
    T(kLast, n).c3 = T(0, n + 1).c0;
  }
}

// A hold on the language's table, built when no instance holds it; null when it
// could not be allocated (the next load tries again).
const Texel *hold_table(const Language &l) {
  const std::lock_guard hold(table_lock());
  if (l.use_count > 0) {
    ++l.use_count;
    return l.table.load(std::memory_order_relaxed);
  }
  auto *table = static_cast<Texel *>(KiAllocate(sizeof(Texel) * kSide * kSide));
  if (!table) return nullptr;
  fill_corners(table);
  join_edges(table);
  l.use_count = 1;
  l.table.store(table, std::memory_order_release);
  return table;
}

void release_table(const Language &l) {
  const std::lock_guard hold(table_lock());
  if (l.use_count == 0 || --l.use_count > 0) return;
  KiDeallocate(l.table.exchange(nullptr, std::memory_order_acq_rel));
}

// The description of a language's table for its program, keys in the order the
// real-time layer is given them.
void describe(KtTextureInfo *info, const Texel *table, KtNat32 target) {
  const auto word = [info](KtNat32 key, KtNat32 value, KtType type) {
    _data d = ki::data_nat32(value);
    d.type = type;
    KiTextureInfoSet(info, key, &d);
  };
  const _data pixels = ki::data_ptr(table), no = ki::data_bool(0);
  KiTextureInfoSet(info, 0, &pixels);
  word(4, kFormatRGBA, KI_TYPE_ENUM);
  word(6, target, KI_TYPE_ENUM);
  word(5, kComponentFloat, KI_TYPE_ENUM);
  word(1, kSide, KI_TYPE_NAT32);
  word(2, kSide, KI_TYPE_NAT32);
  word(7, 0, KI_TYPE_ENUM);  // nearest
  word(8, 0, KI_TYPE_ENUM);
  word(9, 1, KI_TYPE_ENUM);  // clamped
  word(10, 1, KI_TYPE_ENUM);
  KiTextureInfoSet(info, 12, &no);
  _data flags = ki::data_bits(0);
  KiTextureInfoGet(info, 14, &flags);
  word(14, flags.value.nat32 | 1u, KI_TYPE_BITFIELD);
}

// Whether a description points at its table (it then holds it for its instance).
bool describes_table(KtTextureInfo *info) {
  if (!info) return false;
  _data pixels = ki::data_ptr(nullptr);
  KiTextureInfoGet(info, 0, &pixels);
  return pixels.value.ptr != nullptr;
}

/* ---- load, uniforms, unload and shading ----------------------------------------------------------------- */

// Per language: its description, a hold on its table, the description set up for it.
// The hold is given back at unload through the description: without one there is
// none to give it back by (and no program could read the table), so it goes at once.
KtStatus ki_load_function_wrapped_rough_displacement(void *data) {
  KtShaderData *d = data_of(data);
  load_record<Record>(d, kRecord, kWrappedBumpProgram);
  for (const Language *l : {&kCg, &kGlsl}) {
    KtTextureInfo *info = KiTextureInfoCreate();
    const Texel *table = hold_table(*l);
    if (info) describe(info, table, l->target);
    else if (table) release_table(*l);
    d->uniforms[l->slot].value.ptr = info;
  }
  return 0;
}

KtStatus ki_unload_function_wrapped_rough_displacement(void *data) {
  KtShaderData *d = data_of(data);
  unload_record(d, kRecord);
  for (const Language *l : {&kCg, &kGlsl}) {
    auto *info = static_cast<KtTextureInfo *>(d->uniforms[l->slot].value.ptr);
    const bool held = describes_table(info);
    release_lookup_texture(info);
    d->uniforms[l->slot].value.ptr = nullptr;
    if (held) release_table(*l);
  }
  return 0;
}

// The weights of the octaves the real-time texts evaluate (at most four).
KtHPoint octave_weights(KtInt32 octaves) {
  switch (octaves) {
    case 1: return {1, 0, 0, 0};
    case 2: return {1, 0.5f, 0, 0};
    case 3: return {1, 0.5f, 0.25f, 0};
    default: return {1, 0.5f, 0.25f, 0.125f};
  }
}

// The height grows with "scale" (a = "scale" / 10), so that the slope stays when the
// pattern is resized.
KtStatus ki_uniforms_function_wrapped_rough_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, kRecord);
  if (!r) return 0;
  const _data *a = d->args;
  const auto size = static_cast<KtFloat>(static_cast<KtDouble>(a[kScale].value.flt) * kScaleToSize);
  const KtFloat height = kHeightFactor * a[kAmplitude].value.flt;
  const KtInt32 sharpness = a[kSharpness].value.int32;
  *r = Record{.k = reciprocal_or(size, kHighestFrequency),
              .octaves = octaves_of(a[kDetail].value.int32),
              .sharpness = sharpness,
              .amplitude = size * height};
  d->uniforms[kParam0].value.hpoint =
      KtHPoint{static_cast<KtFloat>(r->octaves), std::max(static_cast<KtFloat>(sharpness), 1.0f), height, r->k};
  d->uniforms[kParam1].value.hpoint = octave_weights(r->octaves);
  return 0;
}

constexpr KtShaderExecuteFunc ki_shader_function_wrapped_rough_displacement = shade_surface<Record, rough_st_func>;

/* ---- the texts ------------------------------------------------------------------------------------------- */

// T(v): the table's noise, the coordinate's remainder by 15 (keeping its sign) put
// in texel units about the table's middle, the texel there fetched unfiltered and
// its four corners interpolated. R(st): four octaves of turbulence weighted by
// Param1, sharpened by Param0.y and scaled by Param0.z. Both read the sampler they
// are given, so that every instance in a program reads its own.
#define KI_LT_ROUGH_OCTAVES(VEC4, NOISE)                                                        \
  "  " VEC4 " m = " VEC4 "(abs(" NOISE "(st, lut) - 0.5), abs(" NOISE "(2.0 * st, lut) - 0.5),\n" \
  "                abs(" NOISE "(4.0 * st, lut) - 0.5), abs(" NOISE "(8.0 * st, lut) - 0.5));\n"  \
  "  return Param0.z * pow(dot(m, Param1), Param0.y);\n"

constexpr auto cg_utilski_shader_function_wrapped_rough_displacement = sf::hex_lower(
    "float cg_noise2_texture(float2 v, samplerRECT lut) {\n"
    "  float2 b = fmod(v, 15.0) * (255.0 / 30.0) + 127.5;\n"
    "  float2 r = frac(b);\n"
    "  float4 c = texRECT(lut, b);\n"
    "  return lerp(lerp(c.x, c.y, r.x), lerp(c.z, c.w, r.x), r.y);\n"
    "}\n"
    "float cg_rouwr_func(float2 st, float4 Param0, float4 Param1, samplerRECT lut) {\n"
    KI_LT_ROUGH_OCTAVES("float4", "cg_noise2_texture")
    "}\n");
constexpr auto opengl_utilski_shader_function_wrapped_rough_displacement = sf::hex_lower(
    "float glsl_noise2_texture(vec2 v, sampler2D lut) {\n"
    "  vec2 b = (mod(v, 15.0) - 15.0 * sign(clamp(-v, 0.0, 1.0))) * (255.0 / 30.0) + 127.5;\n"
    "  vec2 r = fract(b);\n"
    "  vec4 c = texture2D(lut, b / 256.0);\n"
    "  return mix(mix(c.x, c.y, r.x), mix(c.z, c.w, r.x), r.y);\n"
    "}\n"
    "float glsl_rouwr_func(vec2 st, vec4 Param0, vec4 Param1, sampler2D lut) {\n"
    KI_LT_ROUGH_OCTAVES("vec4", "glsl_noise2_texture")
    "}\n");
constexpr auto cgki_shader_function_wrapped_rough_displacement =
    sf::hex_lower(KI_LT_WRAPPED_BUMP_MAIN("float2", "float3", "Param0.w * TexCoords.xy", "0.01", "cg_rouwr_func",
                                    ", Param0, Param1, texture_LUT"));
constexpr auto openglki_shader_function_wrapped_rough_displacement =
    sf::hex_lower(KI_LT_WRAPPED_BUMP_MAIN("vec2", "vec3", "Param0.w * TexCoords.xy", "0.01", "glsl_rouwr_func",
                                    ", Param0, Param1, glsl_texture_LUT"));

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtBitfield kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

constexpr sf::Param kParams[] = {
    standard(KI_PARAM_SCALE_ID, KI_VERSION_RAVD71),
    own("amplitude", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 51, sf::any_value(), sf::between(-1, 1)),
    own("detail", KI_TYPE_INT32, sf::num(3), KI_VERSION_RAVD56, 52, sf::between(1, 16)),
    own("sharpness", KI_TYPE_INT32, sf::num(1), KI_VERSION_RAVD56, 53, sf::between(0, 10)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale50}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_POINTER), program_uniform("Param0", KI_TYPE_HPOINT),
                                   program_uniform("Param1", KI_TYPE_HPOINT),
                                   program_uniform("texture_LUT", KI_TYPE_POINTER, kCgTexture),
                                   program_uniform("glsl_texture_LUT", KI_TYPE_POINTER, kGlslTexture)};
static_assert(std::size(kUniforms) == kGlslTable + 1);

}  // namespace

const lt::RoughTableTexel *lt::rough_table(RoughLanguage l) {
  return language_of(l).table.load(std::memory_order_acquire);
}
KtNat32 lt::rough_table_holders(RoughLanguage l) {
  const std::lock_guard hold(table_lock());
  return language_of(l).use_count;
}

KtStatus kss_wrapped_rough_displacement(void) {
  sf::Shader sh = bump_shader("wrapped rough", kWrappedBumpGlobals, ki_shader_function_wrapped_rough_displacement,
                              ki_uniforms_function_wrapped_rough_displacement,
                              ki_load_function_wrapped_rough_displacement,
                              ki_unload_function_wrapped_rough_displacement);
  sh.params = kParams;
  sh.histories = kHistories;
  sh.uniforms = kUniforms;
  sh.cg = cgki_shader_function_wrapped_rough_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_rough_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_wrapped_rough_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_wrapped_rough_displacement.c_str();
  return lt::register_shader(sh);
}
