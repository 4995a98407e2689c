// "casting" and "rough": solid bumps over the scaled point P. "casting" looks cast:
// a noise turbulence plus dents where a second, independently scaled noise rises
// above a threshold. "rough" raises the turbulence to an integer power, at a
// frequency held down so that the scene's far corners stay within the noise's
// useful range.
//
// The real-time texts take a fixed step and fewer octaves: "casting" at most four,
// "rough" one.

#include "ki_geom_expand.h"
#include "ki_shader_instance.h"
#include "lt_bump.h"

namespace {

using namespace lt;

/* ---- casting ------------------------------------------------------------------------------------------- */

namespace casting {

// The values are positions in d->args and follow the rows of kParams below, so a row added or
// moved there must be added or moved here too. kScale56 is the second "scale" row; the reset
// function reads kScale alone, and kScale56 is used just to form the pair in kHistories.
enum Arg : KtNat32 { kScale, kAmplitude, kDentedAmplitude, kDentedScale, kDentedThreshold, kDetail, kScale56 };
// kPointScale and kRecord serve the software side; kParam0 and kParam1 carry packed numbers that
// the texts read by component as Param0 and Param1.
enum Uniform : KtNat32 { kPointScale, kRecord, kParam0, kParam1 };
static_assert(kPointScale == 0 && kRecord == 1, "the layout shade_solid reads");

// Written by the uniforms function and read back through a void pointer by casting_P_func, so the
// type named in the load, reset and shade functions must be this same one.
struct Record {
  KtInt32 octaves;
  KtFloat amplitude, dent_frequency, dent_threshold, dent_gain;
};

// Both scales may be 0 according to their rows, so reciprocal_or is given this value along with
// each of them.
constexpr KtFloat kLargestFrequency = 10000.0f;
// The highest dent threshold: above it 1 - threshold would leave too few bits.
constexpr KtFloat kHighestThreshold = 0.999999f;
// Moves the dent lookup to another part of the noise. With a dented scale of 1 the dents would
// otherwise read the noise at the same points as the first octave of the turbulence and follow its
// shape. The helper text repeats these three numbers as literals, so change both together.
constexpr KtPoint kDentOffset{100, 200, 300};

// Returns the height at a point that already carries the main scale. The dent term starts from
// zero at the threshold, so the height has no jump there.
KtFloat casting_P_func(const KtPoint *p, void *data) {
  const auto *r = static_cast<const Record *>(data);
  // The dent frequency multiplies the scaled point, so the size of the dents is relative to the
  // main scale: doubling "scale" doubles the dents as well.
  const KtPoint q{p->x * r->dent_frequency + kDentOffset.x, p->y * r->dent_frequency + kDentOffset.y,
                  p->z * r->dent_frequency + kDentOffset.z};
  // The amplitude is applied before the dents are added, so a casting amplitude of 0 still leaves
  // the dents at full height.
  KtFloat h = turbulence3(*p, r->octaves) * r->amplitude;
  const KtFloat dent = KiNoise3(&q);
  // With the default threshold 0.8 and gain 2.5, a noise of 0.9 adds 0.1 x 2.5 = 0.25, and a noise
  // of 0.8 or less adds nothing.
  if (dent > r->dent_threshold) h += (dent - r->dent_threshold) * r->dent_gain;
  return h;
}

// Turns the arguments into the record for the software path and the packed uniforms for the texts.
// Both must describe the same bump, so a change to one set needs the matching change to the other.
KtStatus ki_uniforms_function_casting_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, kRecord);
  // Without a record nothing is written, the uniforms included, and the status is still 0.
  if (!r) return 0;
  const _data *a = d->args;
  const KtFloat s0 = reciprocal_or(a[kScale].value.flt, kLargestFrequency);
  const KtFloat threshold = a[kDentedThreshold].value.flt;
  r->octaves = octaves_of(a[kDetail].value.int32);
  r->amplitude = a[kAmplitude].value.flt;
  r->dent_frequency = reciprocal_or(a[kDentedScale].value.flt, kLargestFrequency);
  r->dent_threshold = threshold < kHighestThreshold ? threshold : kHighestThreshold;  // a NaN takes the limit
  // Dividing by the range left above the threshold makes a noise of 1 add exactly the dented
  // amplitude: 0.5 / (1 - 0.8) = 2.5, and 0.2 x 2.5 = 0.5. The threshold must be limited first,
  // since a threshold of 1 would make the divisor 0.
  r->dent_gain = a[kDentedAmplitude].value.flt / (1.0f - r->dent_threshold);
  // The main scale is stored twice: here for shade_solid and in Param0.w for the texts, which
  // scale P themselves.
  d->uniforms[kPointScale].value.flt = s0;
  // The helper takes x as the dent frequency, y as the threshold and z as the gain; the main text
  // takes w as the point scale. The order here is what gives the components their meaning.
  d->uniforms[kParam0].value.hpoint = KtHPoint{r->dent_frequency, r->dent_threshold, r->dent_gain, s0};
  d->uniforms[kParam1].value.hpoint.x = r->amplitude;
  // The texts get the detail as given, not the result of octaves_of. They compare it with 1, 2 and
  // 3, so a detail of 2 gives two octaves and anything above 3 gives four. The z and w components
  // are not read by the texts and are left alone.
  d->uniforms[kParam1].value.hpoint.y = static_cast<KtFloat>(a[kDetail].value.int32);
  return 0;
}

// The template arguments bind the record type and the height function at compile time;
// casting_P_func casts its data to that same Record.
constexpr KtShaderExecuteFunc ki_shader_function_casting_displacement = shade_solid<Record, casting_P_func>;
constexpr KtShaderDataMethod ki_load_function_casting_displacement = load_pattern<Record, kRecord, kSolidBumpProgram>;
constexpr KtShaderDataMethod ki_unload_function_casting_displacement = unload_pattern<kRecord>;

// The helper: up to four octaves of turbulence at point, plus the dent term.
#define KI_LT_CASTING_HELPER(VEC3, VEC4, NAME)                                                  \
  "float " NAME "(" VEC3 " point, " VEC4 " Param0, " VEC4 " Param1) {\n"                       \
  "  " VEC3 " irregular = Param0.x * point + " VEC3 "(100.0, 200.0, 300.0);\n"                  \
  "  float magnitude = abs(0.5 - ksd_noise3(point));\n"                                       \
  "  if (Param1.y > 1.0) { point = 2.0 * point; magnitude += abs(0.5 - ksd_noise3(point)) * 0.5; }\n"   \
  "  if (Param1.y > 2.0) { point = 2.0 * point; magnitude += abs(0.5 - ksd_noise3(point)) * 0.25; }\n"  \
  "  if (Param1.y > 3.0) { point = 2.0 * point; magnitude += abs(0.5 - ksd_noise3(point)) * 0.125; }\n" \
  "  magnitude = magnitude * Param1.x;\n"                                                      \
  "  float thresh = ksd_noise3(irregular);\n"                                                  \
  "  if (thresh > Param0.y) magnitude = magnitude + (thresh - Param0.y) * Param0.z;\n"         \
  "  return magnitude;\n"                                                                      \
  "}\n"

// Tangents of a fixed length 0.01, the helper at the point and a step along each,
// and the normal of the tilted tangent plane.
#define KI_LT_CASTING_MAIN(VEC3, NAME)                                                          \
  VEC3 " du = (N.y == 0.0 && N.x == 0.0) ? " VEC3 "(-N.z, 0.0, N.x) : " VEC3 "(-N.y, N.x, 0.0);\n" \
  VEC3 " dv = cross(N, du);\n"                                                                 \
  "du = 0.01 * normalize(du);\n"                                                               \
  "dv = 0.01 * normalize(dv);\n"                                                               \
  VEC3 " sample_point = Param0.w * P;\n"                                                       \
  "float f0 = " NAME "(sample_point, Param0, Param1);\n"                                       \
  "float fu = " NAME "(sample_point + du, Param0, Param1);\n"                                  \
  "float fv = " NAME "(sample_point + dv, Param0, Param1);\n"                                  \
  VEC3 " dfdu = 100.0 * ((fu - f0) * N + du);\n"                                               \
  VEC3 " dfdv = 100.0 * ((fv - f0) * N + dv);\n"                                               \
  "N = normalize(cross(dfdu, dfdv));\n"

// A constexpr object at namespace scope has static storage, so the pointer taken by c_str() at
// registration stays valid for the life of the program. The function name given here must be the
// one passed to the matching KI_LT_CASTING_MAIN.
constexpr auto cg_utilski_shader_function_casting_displacement =
    sf::hex_lower(KI_LT_CASTING_HELPER("float3", "float4", "cg_casting_func"));
constexpr auto opengl_utilski_shader_function_casting_displacement =
    sf::hex_lower(KI_LT_CASTING_HELPER("vec3", "vec4", "glsl_casting_func"));
constexpr auto cgki_shader_function_casting_displacement = sf::hex_lower(KI_LT_CASTING_MAIN("float3", "cg_casting_func"));
constexpr auto openglki_shader_function_casting_displacement =
    sf::hex_lower(KI_LT_CASTING_MAIN("vec3", "glsl_casting_func"));

// The order is that of Arg, and the numbers 50 to 55 are the parameter ids, each different within
// the list.
constexpr sf::Param kParams[] = {
    standard(KI_PARAM_SCALE_ID),
    own("casting amplitude", KI_TYPE_FLOAT, sf::num(0.05), KI_VERSION_RAVD56, 50, sf::any_value(),
        sf::between(-1, 1)),
    own("dented amplitude", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 51, sf::any_value(),
        sf::between(-1, 1)),
    own("dented scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 52, sf::at_least(0)),
    own("dented threshold", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD56, 53, sf::between(0, 1),
        sf::between(0.5, 0.9)),
    own("detail", KI_TYPE_INT32, sf::num(2), KI_VERSION_RAVD56, 54, sf::between(1, 16), sf::between(1, 6)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 55, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}};
// The two unnamed rows are the software's slots, the point scale and the record pointer; the named
// rows must be spelled as the texts spell them.
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER),
                                   program_uniform("Param0", KI_TYPE_HPOINT),
                                   program_uniform("Param1", KI_TYPE_HPOINT)};
// This compares the count alone. The order and types of the rows still have to be matched to
// Uniform by hand.
static_assert(std::size(kUniforms) == kParam1 + 1);
constexpr const char *kCgLibraries[] = {"KSD snoise"};

}  // namespace casting

/* ---- rough --------------------------------------------------------------------------------------------- */

namespace rough {

enum Arg : KtNat32 { kScale, kAmplitude, kDetail, kSharpness, kScale56 };
// kProgramParams is a colour, used as three plain numbers: the frequency, the amplitude and the
// exponent.
enum Uniform : KtNat32 { kFrequency, kRecord, kProgramParams };
static_assert(kFrequency == 0 && kRecord == 1, "the layout shade_solid reads");

struct Record {
  KtInt32 octaves, sharpness;
  KtFloat amplitude;
};

// The first is the smallest magnitude of "scale" that is divided by, the second the least extent
// scene_extent returns.
constexpr KtDouble kSmallestScale = 0.0001, kSmallestExtent = 0.0001;
// A scale of 1 gives ten noise units per scene unit. The highest frequency equals 10 / 0.0001, so
// the frequency does not jump where a positive scale falls below the smallest one.
constexpr KtFloat kPointsPerScale = 10.0f, kHighestFrequency = 100000.0f, kHeightFactor = 5.0f;
// The largest scaled coordinate the noise is asked for at the scene's x and y
// extremes.
constexpr KtDouble kLargestScaled = 100000.0;

// The scaled and the bare turbulence are passed apart, which keeps the amplitude outside the
// power, as in the text's amplitude times pow(m, exponent).
KtFloat rough_P_func(const KtPoint *p, void *data) {
  const auto *r = static_cast<const Record *>(data);
  const KtFloat t = turbulence3(*p, r->octaves);
  return sharpened(t * r->amplitude, t, r->sharpness);
}

// The largest |x| or |y| of the scene's bounds (z takes no part), at least 0.0001;
// without bounds 1, and the instance is left for the next reset to fill again.
KtDouble scene_extent(KtShaderData *d) {
  // Names the six values in the order this code reads them from KiBoundsGet: the minimum and
  // maximum of each axis in turn. The z names keep the array at its full size although they are
  // not used.
  enum : int { kXMin, kXMax, kYMin, kYMax, kZMin, kZMax, kBoundsSize };
  KtFloat b[kBoundsSize] = {};
  if (KiBoundsGet(b) != 0) {
    KsShaderDataMarkInvalid(d);
    return 1.0;
  }
  KtDouble e = 0;
  // The minima count as well as the maxima, because a scene may lie far out on the negative side:
  // x from -500 to 20 and y from -3 to 40 give 500. std::fmax passes over a NaN, so such a bound
  // leaves the extent as it was.
  for (int i : {kXMin, kXMax, kYMin, kYMax}) e = std::fmax(e, std::fabs(static_cast<KtDouble>(b[i])));
  return e < kSmallestExtent ? kSmallestExtent : e;
}

KtStatus ki_uniforms_function_rough_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, kRecord);
  if (!r) return 0;
  const _data *a = d->args;
  // Measured on each reset, as the frequency below depends on the scene's bounds as well as on the
  // arguments.
  const KtDouble extent = scene_extent(d);
  const KtFloat scale = a[kScale].value.flt;
  KtFloat k = std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kHighestFrequency : kPointsPerScale / scale;
  // For a scale of 1, k is 10. With an extent of 500 the product is 5000 and k stays; with an
  // extent of 20000 it would be 200000, so k drops to 100000 / 20000 = 5 and the bump becomes
  // coarser than the scale asks for.
  if (extent * k > kLargestScaled) k = static_cast<KtFloat>(kLargestScaled / extent);
  const KtInt32 sharpness = a[kSharpness].value.int32;
  r->octaves = octaves_of(a[kDetail].value.int32);
  r->sharpness = sharpness;
  // The default amplitude 0.1 becomes 0.5 here, and the texts receive the same product.
  r->amplitude = kHeightFactor * a[kAmplitude].value.flt;
  d->uniforms[kFrequency].value.flt = k;
  // The limited k goes to the texts too, so both paths share one frequency. An exponent of 0 would
  // give equal heights at the three sample points and so no relief; it is sent as 1 instead. The
  // detail is not sent, as the text has a single octave.
  d->uniforms[kProgramParams].value.colour =
      KtColour{k, r->amplitude, sharpness == 0 ? 1.0f : static_cast<KtFloat>(sharpness)};
  return 0;
}

constexpr KtShaderExecuteFunc ki_shader_function_rough_displacement = shade_solid<Record, rough_P_func>;
constexpr KtShaderDataMethod ki_load_function_rough_displacement = load_pattern<Record, kRecord, kSolidBumpProgram>;
constexpr KtShaderDataMethod ki_unload_function_rough_displacement = unload_pattern<kRecord>;

// One octave at the point and a step along each tangent; the tangent from x and z
// for a normal close to the z axis.
#define KI_LT_ROUGH_MAIN(VEC3, K, AMPLITUDE, EXPONENT)                                               \
  VEC3 " sample_point = " K " * P;\n"                                                               \
  VEC3 " du = (abs(N.x) < 0.001 && abs(N.y) < 0.001) ? " VEC3 "(-N.z, 0.0, N.x) : " VEC3 "(-N.y, N.x, 0.0);\n" \
  VEC3 " dv = cross(N, du);\n"                                                                      \
  "du = 0.01 * normalize(du);\n"                                                                    \
  "dv = 0.01 * normalize(dv);\n"                                                                    \
  VEC3 " m = " VEC3 "(abs(ksd_noise3(sample_point) - 0.5), abs(ksd_noise3(sample_point + du) - 0.5),\n" \
  "                abs(ksd_noise3(sample_point + dv) - 0.5));\n"                                    \
  VEC3 " f = " AMPLITUDE " * pow(m, " EXPONENT ");\n"                                               \
  VEC3 " dfdu = 100.0 * ((f.y - f.x) * N + du);\n"                                                  \
  VEC3 " dfdv = 100.0 * ((f.z - f.x) * N + dv);\n"                                                  \
  "N = normalize(cross(dfdu, dfdv));\n"

constexpr auto cgki_shader_function_rough_displacement =
    sf::hex_lower(KI_LT_ROUGH_MAIN("float3", "Params[0]", "Params[1]", "Params[2]"));
// GLSL's pow needs both arguments of one type, so the exponent is spread over three components
// with zzz; Cg widens the scalar Params[2] by itself.
constexpr auto openglki_shader_function_rough_displacement =
    sf::hex_lower(KI_LT_ROUGH_MAIN("vec3", "Params.x", "Params.y", "Params.zzz"));

// The order is that of this namespace's Arg, which differs from that of casting.
constexpr sf::Param kParams[] = {
    standard(KI_PARAM_SCALE_ID),
    own("amplitude", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 50, sf::any_value(), sf::between(-10, 10)),
    own("detail", KI_TYPE_INT32, sf::num(3), KI_VERSION_RAVD56, 51, sf::between(1, 16)),
    own("sharpness", KI_TYPE_INT32, sf::num(1), KI_VERSION_RAVD56, 52, sf::between(1, 10)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 53, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER),
                                   program_uniform("Params", KI_TYPE_COLOUR)};
static_assert(std::size(kUniforms) == kProgramParams + 1);

}  // namespace rough

// Shared by both shaders, whose texts call ksd_noise3; casting adds a further library for Cg
// alone.
constexpr const char *kNoiseLibraries[] = {"KSD noise"};

}  // namespace

// The using directive picks casting's own kParams, kHistories and kUniforms; rough has lists of
// the same names, so the two namespaces must not be opened in one scope.
KtStatus kss_casting_displacement(void) {
  using namespace casting;
  sf::Shader sh = bump_shader("casting", kSolidBumpGlobals, ki_shader_function_casting_displacement,
                              ki_uniforms_function_casting_displacement, ki_load_function_casting_displacement,
                              ki_unload_function_casting_displacement);
  sh.params = kParams;
  sh.histories = kHistories;
  sh.uniforms = kUniforms;
  sh.cg = cgki_shader_function_casting_displacement.c_str();
  sh.glsl = openglki_shader_function_casting_displacement.c_str();
  // The main texts call a function defined in the helpers, so each language needs its main text
  // and its helper from the same pair.
  sh.cg_helpers = cg_utilski_shader_function_casting_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_casting_displacement.c_str();
  sh.gpu_libraries = kNoiseLibraries;
  sh.cg_libraries = kCgLibraries;
  return lt::register_shader(sh);
}

// No helper texts are set, since the main text of rough holds all its code.
KtStatus kss_rough_displacement(void) {
  using namespace rough;
  sf::Shader sh = bump_shader("rough", kSolidBumpGlobals, ki_shader_function_rough_displacement,
                              ki_uniforms_function_rough_displacement, ki_load_function_rough_displacement,
                              ki_unload_function_rough_displacement);
  sh.params = kParams;
  sh.histories = kHistories;
  sh.uniforms = kUniforms;
  sh.cg = cgki_shader_function_rough_displacement.c_str();
  sh.glsl = openglki_shader_function_rough_displacement.c_str();
  sh.gpu_libraries = kNoiseLibraries;
  return lt::register_shader(sh);
}
