// "cubes": a bump of the 3-D checker of cubes over the scaled point P, with a height
// field of its own (no helpers). Space is cut into cubes of half a unit; alternate
// cubes stand raised by "cubes displacement" x "displacement amplitude", and "fuzz"
// smooths the step between them.

#include <cmath>

#include "lt_bump.h"
#include "lt_cubes.h"
#include "lt_helper_bump.h"

namespace lt {

namespace {

// The position of a coordinate in its unit cell, in [0, 1] (a negative whole number
// gives 1).
KtFloat in_cell(KtFloat c) {
  const KtDouble f = std::fmod(static_cast<KtDouble>(c), 1.0);
  return static_cast<KtFloat>(c >= 0 ? f : f + 1);
}

// The distance of a cell position to the nearest face of its half-unit cube, in
// units of the cube: within [0, 0.5].
KtFloat face_distance(KtFloat f) {
  KtFloat h = 2 * f;
  if (h > 1) h -= 1;
  return h > 0.5f ? 1 - h : h;
}

// The blend factor within a cube: 1 well inside, 0.5 on a face, an edge or a corner,
// from the distances of the components within `blur` of a face (in x, y, z order). At
// a corner the product is taken z first, then x, then y: the real-time text's order, so
// that both round alike.
KtFloat blend(const KtFloat *near, int count, KtFloat blur) {
  auto ss = [blur](KtFloat x) { return KiSmoothStep(-blur, blur, x); };
  switch (count) {
    case 0: return 1;
    case 1: return ss(near[0]);
    case 2: return 0.5f + (1 - 2 * ss(near[0])) * (0.5f - ss(near[1]));
    default: return 0.5f - (1 - 2 * ss(near[2])) * (1 - 2 * ss(near[0])) * (0.5f - ss(near[1]));
  }
}

}  // namespace

KtFloat cubes_P_func(const KtPoint *q, void *heights) {
  const auto *r = static_cast<const CubesHeights *>(heights);
  const KtFloat f[3] = {in_cell(q->x), in_cell(q->y), in_cell(q->z)};
  int above = 0, count = 0;
  KtFloat near[3];
  for (const KtFloat c : f) {
    above += c > 0.5f;
    const KtFloat d = face_distance(c);
    if (d <= r->blur) near[count++] = d;
  }
  const KtFloat a = blend(near, count, r->blur);
  const KtDouble b = above % 2 ? 1 - a : a;
  return static_cast<KtFloat>(b * r->high + r->low * (1 - b));
}

}  // namespace lt

namespace {

using namespace lt;

enum Arg : KtNat32 { kAmplitude, kScale, kDisplacement, kFuzz };
enum Uniform : KtNat32 { kPointScale, kRecord, kParams };
static_assert(kPointScale == 0 && kRecord == 1, "the layout shade_solid reads");

KtStatus ki_uniforms_function_cubes_displacement(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  // A single-precision factor just above 1, kept as it is.
  constexpr KtFloat kCubeScale = 1.00017f, kLargestFrequency = 1000000;
  const KtFloat s = a[kScale].value.flt;
  const KtFloat k = std::fabs(static_cast<KtDouble>(s)) >= 1e-6 ? 1 / (s * kCubeScale) : kLargestFrequency;
  d->uniforms[kPointScale].value.flt = k;
  auto *r = record_of<CubesHeights>(d, kRecord);
  if (!r) return 0;
  *r = CubesHeights{0, a[kDisplacement].value.flt * a[kAmplitude].value.flt, 0.5f * a[kFuzz].value.flt};
  d->uniforms[kParams].value.hpoint = KtHPoint{k, r->high, r->low, r->blur};
  return 0;
}

constexpr KtShaderDataMethod ki_load_function_cubes_displacement =
    load_pattern<CubesHeights, kRecord, kSolidBumpProgram>;
constexpr KtShaderDataMethod ki_unload_function_cubes_displacement = unload_pattern<kRecord>;
constexpr KtShaderExecuteFunc ki_shader_function_cubes_displacement = shade_solid<CubesHeights, cubes_P_func>;

/* ---- the texts ------------------------------------------------------------------------------------------- */

// The blend of the software height field, in the program's terms: "odd" as the
// product of the signs (+1 above 0.5) being positive; every step through the guarded
// smooth step (a fuzz of 0 gives equal edges).
#define KI_LT_CUBES_BLEND(VEC3, CELL)                                                            \
  KI_LT_BUMP_STEP                                                                                \
  "float cubes_distance(float f) {\n"                                                            \
  "  float h = 2.0 * f;\n"                                                                       \
  "  if (h > 1.0) h = h - 1.0;\n"                                                                \
  "  return h > 0.5 ? 1.0 - h : h;\n"                                                            \
  "}\n"                                                                                          \
  "float cg_cubes_blurred(" VEC3 " point, float blur) {\n"                                       \
  "  " VEC3 " f = " CELL ";\n"                                                                   \
  "  float odd = (f.x > 0.5 ? 1.0 : -1.0) * (f.y > 0.5 ? 1.0 : -1.0) * (f.z > 0.5 ? 1.0 : -1.0);\n" \
  "  float dx = cubes_distance(f.x), dy = cubes_distance(f.y), dz = cubes_distance(f.z);\n"       \
  "  bool nx = dx <= blur, ny = dy <= blur, nz = dz <= blur;\n"                                  \
  "  float sx = bump_smoothstep(-blur, blur, dx);\n"                                             \
  "  float sy = bump_smoothstep(-blur, blur, dy);\n"                                             \
  "  float sz = bump_smoothstep(-blur, blur, dz);\n"                                             \
  "  float a = 1.0;\n"                                                                           \
  "  if (nx && ny && nz) a = 0.5 - (1.0 - 2.0 * sz) * (1.0 - 2.0 * sx) * (0.5 - sy);\n"          \
  "  else if (nx && ny) a = 0.5 + (1.0 - 2.0 * sx) * (0.5 - sy);\n"                              \
  "  else if (nx && nz) a = 0.5 + (1.0 - 2.0 * sx) * (0.5 - sz);\n"                              \
  "  else if (ny && nz) a = 0.5 + (1.0 - 2.0 * sy) * (0.5 - sz);\n"                              \
  "  else if (nx) a = sx;\n"                                                                     \
  "  else if (ny) a = sy;\n"                                                                     \
  "  else if (nz) a = sz;\n"                                                                     \
  "  return odd > 0.0 ? 1.0 - a : a;\n"                                                          \
  "}\n"
#define KI_LT_CUBES_MAIN(VEC3, MIX)                                                               \
  VEC3 " point = P * Params.x;\n"                                                                 \
  VEC3 " du, dv;\n"                                                                               \
  "ksd_tangent_space_vectors(du, dv, N, 0.001);\n"                                                \
  "float h = " MIX "(Params.z, Params.y, cg_cubes_blurred(point, Params.w));\n"                   \
  "float h_du = " MIX "(Params.z, Params.y, cg_cubes_blurred(point + du, Params.w));\n"           \
  "float h_dv = " MIX "(Params.z, Params.y, cg_cubes_blurred(point + dv, Params.w));\n"           \
  "N = ksd_normal(N, h, point + du, du, h_du, point + dv, dv, h_dv, 1000.0);\n"

// The position in the cell is the language's fractional part: on a plane where a
// lattice coordinate is a negative whole number it is the start of its cell (the
// software takes the far end there), a set of no area.
constexpr auto opengl_utilski_shader_function_cubes_displacement =
    sf::hex_lower(KI_LT_CUBES_BLEND("vec3", "fract(point)"));
constexpr auto cg_utilski_shader_function_cubes_displacement =
    sf::hex_lower(KI_LT_CUBES_BLEND("float3", "frac(point)"));
constexpr auto openglki_shader_function_cubes_displacement = sf::hex_lower(KI_LT_CUBES_MAIN("vec3", "mix"));
constexpr auto cgki_shader_function_cubes_displacement = sf::hex_lower(KI_LT_CUBES_MAIN("float3", "lerp"));

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtNat32 V76 = KI_VERSION_RAVD76;

constexpr sf::Param kParamsRows[] = {
    own("displacement amplitude", KI_TYPE_FLOAT, sf::num(0.02), V76, 49, sf::at_least(0)),
    standard(KI_PARAM_SCALE_ID),
    own("cubes displacement", KI_TYPE_FLOAT, sf::num(1), V76, 51, sf::between(-1, 1)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.075), V76, 52, sf::between(0, 1)),
};
constexpr sf::Param kUniformRows[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER),
                                      program_uniform("Params", KI_TYPE_HPOINT)};
static_assert(std::size(kParamsRows) == kFuzz + 1 && std::size(kUniformRows) == kParams + 1);

constexpr const char *kLibraries[] = {"KSD displacement"};

}  // namespace

KtStatus kss_cubes_displacement(void) {
  sf::Shader sh = bump_shader("cubes", kSolidBumpGlobals, ki_shader_function_cubes_displacement,
                              ki_uniforms_function_cubes_displacement, ki_load_function_cubes_displacement,
                              ki_unload_function_cubes_displacement);
  sh.version = V76;
  sh.params = kParamsRows;
  sh.uniforms = kUniformRows;
  sh.cg = cgki_shader_function_cubes_displacement.c_str();
  sh.glsl = openglki_shader_function_cubes_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_cubes_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_cubes_displacement.c_str();
  sh.gpu_libraries = kLibraries;
  return lt::register_shader(sh);
}
