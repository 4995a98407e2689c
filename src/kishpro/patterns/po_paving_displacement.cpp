// The paving displacement: the relief of the paving pattern. Each slab is a gently
// undulating stone surface, the joints between slabs lie lower with a rounded
// profile, flat at the centre height in the innermost tenth and rising as a quarter
// sine to the edge height. It tilts the normal by the slope of that height and never
// moves the point; with the colour's pattern arguments its joints fall on the
// painted mortar, since both classify points by the same joint distance.

#include <cmath>
#include <numbers>

#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "kimemman.h"
#include "kishader.h"
#include "patterns/po_paving.hpp"
#include "patterns/po_paving_params.hpp"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;
using namespace paving;

// Arguments, in order.
enum : KtNat32 {
  // These indices address d->args, so their order must follow kReliefParams entry by entry. The
  // first six belong to KI_PAVING_PATTERN_ARGUMENTS, so an argument added to that macro shifts
  // each index from kHeight1 on.
  kScale = 0, kShapeVariation, kSmoothness, kSlabSize, kMortarSize, kPatternOffset, kHeight1, kHeight2,
  kHeightScale, kGrain, kGrainScale, kCentreHeight, kEdgeHeight, kMortarVariation, kMortarScale,
  kMortarIrregularity
};
// Uniforms, in order.
enum : KtNat32 {
  // The order must follow kReliefUniforms in the same way. The first eight slots carry no GPU
  // name; the seven from kGParam0 on are declared under the names that the GPU programs see.
  kBlock = 0, kFrequency, kGpuTable, kTablesMadeFor, kGrainFrequency, kMortarFrequency, kHeightFrequency,
  kMortarFraction, kGParam0, kGParam1, kGParam2, kGParam3, kGFrequency, kGDispLUT, kGOffset
};

constexpr KtNat32 kFlagGlobals = 7;
constexpr KtNat32 kReliefGpuGlobals = 0x2 | 0x4;  // N and P
constexpr KtNat32 kStoneOctaves = 4;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
// Null when the load could not get memory for the block or its tables, so each caller has to test
// the result before using it.
Relief *relief_of(const KtShaderData *d) { return static_cast<Relief *>(d->uniforms[kBlock].value.ptr); }

}  // namespace

namespace paving {

KtFloat noise_at(P3 q, KtFloat k) {
  const KtPoint p{k * q.x, k * q.y, k * q.z};
  return KiNoise3(&p);
}

KtFloat stone_height(P3 q, const Relief &r) {
  const KtPoint p{r.height_frequency * q.x, r.height_frequency * q.y, r.height_frequency * q.z};
  const KtFloat t = KiTurbulence3(&p, kStoneOctaves);
  const KtFloat H = r.height1 * t + r.height2 * (1 - t);
  return H - (0.5f - noise_at(q, r.grain_frequency)) * r.grain;
}

// rho is the joint distance as a fraction of the mortar width, 0 in the middle of the joint and 1
// at the slab.
KtFloat mortar_height(P3 q, double rho, const Relief &r) {
  // The noise is evaluated only when there is variation to apply; otherwise the offset is exactly
  // 0.
  const KtFloat o = r.variation > 0 ? r.variation * (0.5f - noise_at(q, r.mortar_frequency)) : 0.0f;
  if (rho < kFlatCore) return r.centre - o;
  // The sine is 1 at the rim of the flat core and 0 at rho = 1, so the profile meets the core
  // without a step and ends at the edge height. With a core of 0.1, centre 0.87 and edge 0.9, rho
  // = 0.55 gives sin(45 degrees) = 0.707 and a height of 0.9 - 0.03 * 0.707 = 0.879 before the
  // offset.
  const double rise = std::sin((1 - rho) / (1 - kFlatCore) * std::numbers::pi / 2);
  return static_cast<KtFloat>(r.edge + (r.centre - r.edge) * rise - o);
}

// The height field handed to KiCalculateNormal3D. It receives only a point, already in pattern
// units, and the block; the surface normal that joint() needs therefore comes from
// shading_normal(), through the current globals.
KtFloat paving_P_func(const KtPoint *point, void *data) {
  const auto &r = *static_cast<const Relief *>(data);
  const P3 q{point->x, point->y, point->z};
  const Pattern pattern{r.range, r.tables->jitter, r.mortar, r.half_irregularity, r.smoothness};
  const Joint j = joint(pattern, q, shading_normal());
  if (j.D >= j.M) return stone_height(q, r);
  // The division needs no test for zero, because mortar_distorted_size never returns less than
  // kTiny.
  const KtFloat T = mortar_height(q, j.D / j.M, r);
  // Between kBlendStart * M and M the height passes smoothly from mortar to stone, so there is no
  // cliff at the slab's rim for the normal to catch. Points further in return early, which also
  // spares them the stone's noise calls.
  if (!(j.D > kBlendStart * j.M)) return T;
  const double w = stone_weight(j);
  return static_cast<KtFloat>(stone_height(q, r) * w + (1 - w) * T);
}

}  // namespace paving

namespace {

// The same function serves preview and full rendering. With no block, normal or point it returns 0
// and leaves the normal as it was.
KtStatus ki_shader_function_paving_displacement(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  Relief *r = relief_of(d);
  if (!r || !g->N || !g->P) return 0;
  const KtFloat f = d->uniforms[kFrequency].value.flt;
  const KtVector &o = d->args[kPatternOffset].value.vector;
  // The offset is added before the scaling, so it is in the units of P. In q one slab plus one
  // joint measures 1: with scale 1, slab 0.27 and mortar 0.03, f is about 3.333 and a move of 0.3
  // in P is a move of 1 in q.
  const KtPoint q{f * (g->P->x + o.x), f * (g->P->y + o.y), f * (g->P->z + o.z)};
  return KiCalculateNormal3D(g->N, &q, paving_P_func, r);
}

/* ---- load, uniforms ------------------------------------------------------------------------- */

KtStatus ki_load_function_paving_displacement(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  auto *r = static_cast<Relief *>(KiAllocate(sizeof(Relief)));
  // A block exists only together with its tables: if they cannot be made, the block is released
  // too, and the rest of the code has a single pointer to test. Its other members stay unset until
  // the uniforms function fills them.
  if (r && !(r->tables = tables_create())) {
    KiDeallocate(r);
    r = nullptr;
  }
  u[kBlock].value.ptr = r;
  u[kGpuTable].value.ptr = r ? r->tables->gpu : nullptr;
  // This must be null before the first uniforms call, because describe_gpu_table destroys whatever
  // the slot points at.
  u[kGDispLUT].value.ptr = nullptr;
  // The shape variation is bounded from 0, so -1 marks tables that have not been filled for any
  // variation yet.
  u[kTablesMadeFor].value.flt = -1;
  d->flags[kFlagGlobals] |= kReliefGpuGlobals;
  return 0;
}

KtStatus ki_unload_function_paving_displacement(void *data) {
  _data *u = data_of(data)->uniforms;
  // The texture description goes first, while the triples it was given still exist; the tables and
  // then the block that points at them follow. This call also runs for an instance without a
  // block, and it clears its own slot.
  destroy_gpu_table(u[kGDispLUT]);
  if (Relief *r = static_cast<Relief *>(u[kBlock].value.ptr)) {
    tables_destroy(r->tables);
    KiDeallocate(r);
  }
  u[kBlock].value.ptr = nullptr;
  u[kGpuTable].value.ptr = nullptr;
  return 0;
}

// Without its block (its load had no memory) the instance keeps its uniforms as
// they were: there is nothing to shade with.
KtStatus ki_uniforms_function_paving_displacement(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  Relief *r = relief_of(d);
  if (!r) return 0;
  const Periods p = periods(a[kScale].value.flt, a[kSlabSize].value.flt, a[kMortarSize].value.flt);
  const KtFloat variation = a[kShapeVariation].value.flt;
  u[kFrequency].value.flt = p.frequency;
  // These three frequencies must be stored before the block is written below, which reads them
  // back from the uniforms.
  u[kGrainFrequency].value.flt = variation_frequency(p.c, a[kGrainScale].value.flt);
  u[kMortarFrequency].value.flt = variation_frequency(p.c, a[kMortarScale].value.flt);
  u[kHeightFrequency].value.flt = variation_frequency(p.c, a[kHeightScale].value.flt);
  // The assignment that follows replaces the whole block, so it must carry the tables pointer over
  // from the old one; a member left out of the list would be reset to zero or null.
  u[kMortarFraction].value.flt = p.mortar;
  *r = {.shape = variation,
        .smoothness = a[kSmoothness].value.flt,
        .mortar = p.mortar,
        .height1 = a[kHeight1].value.flt,
        .height2 = a[kHeight2].value.flt,
        .height_frequency = u[kHeightFrequency].value.flt,
        .grain = a[kGrain].value.flt,
        .grain_frequency = u[kGrainFrequency].value.flt,
        .centre = a[kCentreHeight].value.flt,
        .edge = a[kEdgeHeight].value.flt,
        .variation = a[kMortarVariation].value.flt,
        .mortar_frequency = u[kMortarFrequency].value.flt,
        .half_irregularity = 0.5f * a[kMortarIrregularity].value.flt,
        .range = search_range(variation),
        .tables = r->tables};
  // Refilling and describing the tables is done only when the shape variation has changed; other
  // edits, such as a new height or scale, leave the tables alone.
  if (!(u[kTablesMadeFor].value.flt == variation)) {
    tables_fill(*r->tables, variation);
    describe_gpu_table(u[kGDispLUT], r->tables->gpu);
    u[kTablesMadeFor].value.flt = variation;
  }
  // The packing is a contract with the GPU text, which reads members by position: Param0.z is the
  // mortar fraction, p0.w height1, p1.x height2, p1.y and p1.w the height and grain frequencies,
  // p1.z the grain, and p2 the centre, edge, variation and mortar frequency. Moving a value here
  // means changing the helpers as well.
  u[kGParam0].value.hpoint = {variation, r->smoothness, p.mortar, r->height1};
  u[kGParam1].value.hpoint = {r->height2, r->height_frequency, r->grain, r->grain_frequency};
  u[kGParam2].value.hpoint = {r->centre, r->edge, r->variation, r->mortar_frequency};
  u[kGParam3].value.hpoint = {r->half_irregularity, 0, 0, 0};
  u[kGFrequency].value.flt = p.frequency;
  u[kGOffset].value.vector = a[kPatternOffset].value.vector;
  return 0;
}

/* ---- GPU programs ------------------------------------------------------------------------------ */

// A fixed dip over the whole mortar band, the slabs left as they are.
#define KI_PAVING_RELIEF_MAIN(V3, MOD, TEX)                                                        \
  V3 " du, dv;\n"                                                                                  \
  "ksd_tangent_space_vectors(N, 0.01, du, dv);\n"                                                  \
  KI_PAVING_GPU_SEARCH(V3, MOD, TEX)                                                               \
  "if (d2 - d1 < Param0.z)\n"                                                                      \
  "  N = ksd_normal(N, 0.99, Q + du, du, 1.0, Q + dv, dv, 1.0, 100.0);\n"
// These helpers restate stone_height and mortar_height, with one noise lookup where the CPU takes
// four octaves of turbulence. The flat core and the quarter turn are written as the literals 0.1,
// 0.9 and 1.5707963, so a change to kFlatCore does not reach them.
#define KI_PAVING_RELIEF_HELPERS(V3, V4, L)                                                        \
  KI_PAVING_GPU_HELPERS(V3, L)                                                                     \
  "float " L "_stone_height(" V3 " Q, " V4 " p0, " V4 " p1) {\n"                                   \
  "  float t = ksd_noise3(p1.y * Q);\n"                                                            \
  "  return p0.w * t + p1.x * (1.0 - t) - (0.5 - ksd_noise3(p1.w * Q)) * p1.z;\n"                 \
  "}\n"                                                                                            \
  "float " L "_mortar_height(" V3 " Q, float rho, " V4 " p2) {\n"                                  \
  "  float o = p2.z * (0.5 - ksd_noise3(p2.w * Q));\n"                                             \
  "  if (rho < 0.1) return p2.x - o;\n"                                                            \
  "  return p2.y + (p2.x - p2.y) * sin((1.0 - rho) / 0.9 * 1.5707963) - o;\n"                      \
  "}\n"

// The GLSL and Cg programs come from the same macros and differ only in the names of the vector
// types, the modulo and the texture lookup, and in the helpers' prefix.
constexpr auto openglki_shader_function_paving_displacement =
    hex(KI_PAVING_RELIEF_MAIN("vec3", "mod", "texture1D"));
constexpr auto opengl_utilski_shader_function_paving_displacement =
    hex(KI_PAVING_RELIEF_HELPERS("vec3", "vec4", "glsl"));
constexpr auto cgki_shader_function_paving_displacement = hex(KI_PAVING_RELIEF_MAIN("float3", "fmod", "tex1D"));
constexpr auto cg_utilski_shader_function_paving_displacement =
    hex(KI_PAVING_RELIEF_HELPERS("float3", "float4", "cg"));
#undef KI_PAVING_RELIEF_MAIN
#undef KI_PAVING_RELIEF_HELPERS

constexpr const char *kReliefLibraries[] = {"KSD turbulence", "KSD noise", "KSD displacement"};

/* ---- descriptor ---------------------------------------------------------------------------- */

constexpr KtNat32 kV = KI_VERSION_RAVD76;
constexpr Limits kNonNegative = at_least(0), kUnit = between(0, 1), kSigned = between(-1, 1);

constexpr Param height(const char *name, double def, KtNat32 uid) {
  return own(name, KI_TYPE_FLOAT, num(def), uid, kV, any_value(), kSigned);
}

// The uids run from 49 in the pattern arguments to 64 here without a gap, so each equals its
// argument's index plus 49.
const Param kReliefParams[] = {
    KI_PAVING_PATTERN_ARGUMENTS,
    height("paving height 1", 0.9, 55),
    height("paving height 2", 1.0, 56),
    own("paving height variation scale", KI_TYPE_FLOAT, num(0.5), 57, kV, kNonNegative),
    own("paving grain variation", KI_TYPE_FLOAT, num(0.008), 58, kV, kUnit, between(0, 0.5)),
    own("paving grain variation scale", KI_TYPE_FLOAT, num(0.05), 59, kV, kNonNegative),
    height("mortar centre height", 0.87, 60),
    height("mortar edge height", 0.9, 61),
    own("mortar height variation", KI_TYPE_FLOAT, num(0.1), 62, kV, kUnit),
    own("mortar height variation scale", KI_TYPE_FLOAT, num(0.2), 63, kV, kNonNegative),
    own("mortar irregularity", KI_TYPE_FLOAT, num(0.1), 64, kV, kUnit),
};
constexpr KtBitfield kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
// DispLUT is the one pointer declared as a texture; the block and the raw table pointer stay
// without a GPU name.
const Param kReliefUniforms[] = {
    uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_HPOINT, "Param0", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param3", kGpuUniform),
    uniform(KI_TYPE_FLOAT, "Frequency", kGpuUniform),
    uniform(KI_TYPE_POINTER, "DispLUT", kGpuTexture),
    uniform(KI_TYPE_VECTOR, "PatternOffset", kGpuUniform),
};
constexpr const char *kReliefGlobals[] = {"P", "N"};

}  // namespace
}  // namespace po

KtStatus kss_paving_displacement(void) {
  using namespace po;
  return register_shader({.name = "paving",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD76,
                          .params = kReliefParams,
                          .uniforms = kReliefUniforms,
                          .globals = kReliefGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_paving_displacement,
                                    .full = ki_shader_function_paving_displacement,
                                    .uniforms = ki_uniforms_function_paving_displacement,
                                    .load = ki_load_function_paving_displacement,
                                    .unload = ki_unload_function_paving_displacement},
                          .cg = cgki_shader_function_paving_displacement.c_str(),
                          .glsl = openglki_shader_function_paving_displacement.c_str(),
                          .cg_helpers = cg_utilski_shader_function_paving_displacement.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_paving_displacement.c_str(),
                          .gpu_libraries = kReliefLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_DISPLACEMENT>});
}
