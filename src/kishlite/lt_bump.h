// Inside the lite shader library: what its bump patterns share. None of them moves
// the surface: each hands a height function and a record of precomputed values to
// the shading core's perturbed-normal calls, which tilt N. The record is the
// instance's own, allocated at load into one uniform slot and freed at unload; an
// instance whose record could not be allocated leaves N as it is.
#ifndef KI_LT_BUMP_H
#define KI_LT_BUMP_H

#include <cmath>
#include <new>

#include "kimemman.h"
#include "ki_noise.h"
#include "lt_internal.h"

namespace lt {

// The record of slot `slot`, null when the load could not allocate it.
template <class Record> Record *record_of(const KtShaderData *d, KtNat32 slot) {
  return static_cast<Record *>(d->uniforms[slot].value.ptr);
}

// Allocates the record into `slot` (left empty without memory) and sets the
// real-time program's globals.
template <class Record> void load_record(KtShaderData *d, KtNat32 slot, KtNat32 program_globals) {
  void *memory = KiAllocate(sizeof(Record));
  d->uniforms[slot].value.ptr = memory ? new (memory) Record{} : nullptr;
  d->flags[kWordProgram] = program_globals;
}

inline void unload_record(KtShaderData *d, KtNat32 slot) {
  if (void *record = d->uniforms[slot].value.ptr) KiDeallocate(record);
  d->uniforms[slot].value.ptr = nullptr;
}

// The entries of a pattern whose load only allocates its record into `Slot`, and
// whose unload only frees it.
template <class Record, KtNat32 Slot, KtNat32 ProgramGlobals> KtStatus load_pattern(void *data) {
  load_record<Record>(data_of(data), Slot, ProgramGlobals);
  return 0;
}
template <KtNat32 Slot> KtStatus unload_pattern(void *data) {
  unload_record(data_of(data), Slot);
  return 0;
}

// The shading entry of a pattern over s and t, its record in slot 0: N tilted by the
// height field at the sample's (s, t), left as it is without a record.
template <class Record, KtHeightFunc2D Height>
KtStatus shade_surface(KtShaderProto *, void *globals, void *data) {
  auto *r = record_of<Record>(data_of(data), 0);
  if (!r) return 0;
  KtShaderGlobals *g = globals_of(globals);
  KiCalculateNormal2D(g->N, g->s, g->t, Height, r);
  return 0;
}

// The shading entry of a pattern over P, the point's scale in slot 0 and the record in
// slot 1: N tilted by the height field at the scaled P.
template <class Record, KtHeightFunc3D Height>
KtStatus shade_solid(KtShaderProto *, void *globals, void *data) {
  const KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, 1);
  if (!r) return 0;
  KtShaderGlobals *g = globals_of(globals);
  const KtFloat k = d->uniforms[0].value.flt;
  const KtPoint p{k * g->P->x, k * g->P->y, k * g->P->z};
  KiCalculateNormal3D(g->N, &p, Height, r);
  return 0;
}

// 1 / v, or `fallback` for a v of magnitude below 0.0001 (compared in double
// precision; a NaN takes the division).
inline KtFloat reciprocal_or(KtFloat v, KtFloat fallback) {
  constexpr KtDouble kSmallest = 0.0001;
  return std::fabs(static_cast<KtDouble>(v)) < kSmallest ? fallback : 1.0f / v;
}

// The octaves a "detail" evaluates in software: at most ten.
constexpr KtInt32 kMostOctaves = 10;
constexpr KtInt32 octaves_of(KtInt32 detail) { return detail > kMostOctaves ? kMostOctaves : detail; }

// h x t raised to the power `sharpness` - 1 (h for a sharpness of 1 or less).
inline KtFloat sharpened(KtFloat h, KtFloat t, KtInt32 sharpness) {
  for (KtInt32 i = 1; i < sharpness; ++i) h *= t;
  return h;
}

// The sum over `octaves` octaves of |0.5 - noise| at doubling frequencies and
// halving weights, starting at weight 1; 0 for no octave.
inline KtFloat turbulence3(KtPoint p, KtInt32 octaves) {
  KtFloat t = 0, w = 1;
  for (KtInt32 i = 0; i < octaves; ++i) {
    t += std::fabs(0.5f - KiNoise3(&p)) * w;
    p = KtPoint{2 * p.x, 2 * p.y, 2 * p.z};
    w *= 0.5f;
  }
  return t;
}
inline KtFloat turbulence2(KtDouble x, KtDouble y, KtInt32 octaves) {
  KtFloat t = 0, w = 1;
  for (KtInt32 i = 0; i < octaves; ++i) {
    t += std::fabs(0.5f - KiNoise2(x, y)) * w;
    x *= 2;
    y *= 2;
    w *= 0.5f;
  }
  return t;
}

// What every bump pattern declares.
inline constexpr KtNat32 kDisplacementCapabilities[] = {kDisplacementKind};
inline constexpr const char *kSolidBumpGlobals[] = {"P", "N"};
inline constexpr const char *kWrappedBumpGlobals[] = {"N", "s", "t"};
// The real-time globals of the patterns over s and t: N, the texture coordinates and
// the derivatives of P along them.
constexpr KtNat32 kWrappedBumpProgram = kProgramN | kProgramTexCoords | kProgramDPds | kProgramDPdt;
// The inputs of the programs of the bumps on the point: N and P.
constexpr KtNat32 kSolidBumpProgram = kProgramN | kProgramP;

// The frame every bump pattern registers with: a displacement of the first version
// with its globals, flag words and capability, whose full entry is its preview; the
// caller adds its rows and texts.
inline sf::Shader bump_shader(const char *name, std::span<const char *const> globals, KtShaderExecuteFunc shade,
                              KtShaderDataMethod uniforms, KtShaderDataMethod load, KtShaderDataMethod unload) {
  return {.name = name,
          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
          .version = KI_VERSION_RAVD56,
          .globals = globals,
          .flags = flags_of(kOwnCoordinates, 0),
          .roles = {.preview = shade, .full = shade, .uniforms = uniforms, .load = load, .unload = unload},
          .capabilities = kDisplacementCapabilities};
}

// The main text of the patterns over s and t: finite differences of the helper H a
// step apart, the new normal turned to the side of the old. `coord` and `step` are
// the pattern's expressions.
#define KI_LT_WRAPPED_BUMP_MAIN(VEC2, VEC3, COORD, STEP, H, ARGS)                          \
  VEC2 " coord = " COORD ";\n"                                                              \
  "float step_len = " STEP ";\n"                                                            \
  "float f = " H "(coord" ARGS ");\n"                                                       \
  "float dfds = " H "(coord + " VEC2 "(step_len, 0.0)" ARGS ") - f;\n"                      \
  "float dfdt = " H "(coord + " VEC2 "(0.0, step_len)" ARGS ") - f;\n"                      \
  "if (dfds != 0.0 || dfdt != 0.0) {\n"                                                     \
  "  " VEC3 " dPdS = dfds * N + step_len * dPds;\n"                                         \
  "  " VEC3 " dPdT = dfdt * N + step_len * dPdt;\n"                                         \
  "  " VEC3 " n = normalize(cross(dPdS, dPdT));\n"                                          \
  "  N = -faceforward(n, n, N);\n"                                                          \
  "}\n"

}  // namespace lt

#endif  // KI_LT_BUMP_H
