// "wrapped grid", "wrapped checker", "wrapped diagonal", "wrapped s stripe" and
// "wrapped t stripe": bumps that relieve the colour pattern of the same name through
// its helpers (lt_helper_bump.h). The helper colour paints one part of the pattern (the
// cells of the grid, the odd squares, the stripes) in the grey 0.5 + 0.5 d, d the
// shader's own displacement argument, and the rest in 0.5 (the even squares in
// 0.5 - 0.5 d). The real-time programs compute the same heights over TexCoords from
// uniforms the uniforms entry precomputes.

#include <cmath>

#include "lt_bump.h"
#include "lt_helper_bump.h"

namespace {

using namespace lt;

// The arguments of the scale and fuzz guards are compared in double precision.
KtDouble magnitude(KtFloat v) { return std::fabs(static_cast<KtDouble>(v)); }

/* ---- wrapped grid ----------------------------------------------------------------------------------------- */

namespace grid {

// Indexes into kGridParams, so the enumerators must stay in the order of that table's rows. The
// assertion beside the tables compares the counts only and would not notice two rows swapped.
enum Arg : KtNat32 { kAmplitude, kScale, kWidth, kHeight, kGridSize, kDisplacement, kFuzz };
// Numbering starts at 2 because the first two rows of kGridUniforms are helper slots, which the
// helper-bump code shared by these shaders keeps for itself.
enum Uniform : KtNat32 { kParams0 = 2, kParams1, kParams2, kParams3 };

// Copies the instance's arguments into the helper colour by name, so every string here has to be a
// parameter name of that colour. The amplitude is not among them: the colour only carries the
// shape of the relief, as greys.
void pass_on(KtShader *colour, const _data *a) {
  // These four have the same name and meaning in both shaders and go over unchanged, which keeps
  // the relief aligned with a colour pattern of equal settings.
  for (const auto &[name, arg] : {std::pair{"scale", kScale}, std::pair{"width", kWidth},
                                  std::pair{"height", kHeight}, std::pair{"grid size", kGridSize}})
    pass(colour, name, float_value(a[arg].value.flt));
  // The lines stay at the neutral grey and the cells move away from it. With the default
  // displacement of -0.5 the cells get 0.5 + 0.5 * -0.5 = 0.25, darker than the lines at 0.5, so
  // they sink.
  pass(colour, "grid colour", grey_value(kMiddleGrey));
  pass(colour, "background colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
  pass(colour, "fuzz", float_value(a[kFuzz].value.flt));
}

// A cell size of 0 would leave the wrap without a period.
KtFloat cell_size(KtFloat v) {
  // Dropping the sign gives a negative scale the same positive period as its opposite, which the
  // wrap and the reciprocals in Params0 rely on.
  const KtFloat size = std::fabs(v);
  // The replacement by 1 also keeps 1 / ws and 1 / hs in program_uniforms from dividing by zero.
  return size == 0 ? 1.0f : size;
}

// Works out the band edges of one cell once per instance, so that the program only wraps, compares
// and multiplies. The edges are expressed as fractions of the period because grdds_height scales
// the wrapped coordinate to 0..1 before comparing. The layout of Params0 to Params3 is shared with
// KI_LT_GRID_HEIGHT and KI_LT_GRID_MAIN; change them together.
void program_uniforms(KtShaderData *d) {
  _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt, grid_size = a[kGridSize].value.flt;
  // One period is a cell plus one grid line, in texture units: width 0.8, grid size 0.2 and scale
  // 2 repeat every (0.2 + 0.8) * 2 = 2 units.
  const KtFloat ws = cell_size((grid_size + a[kWidth].value.flt) * scale);
  const KtFloat hs = cell_size((grid_size + a[kHeight].value.flt) * scale);
  // The fuzz is limited before use because a0 and a1 below depend on it staying within the line's
  // width.
  const KtDouble f = clamped_fuzz(a[kFuzz]);
  // Magnitudes again, to match the unsigned period: with a signed width the falling edge of a
  // negatively scaled grid would lie outside the wrapped range.
  const KtFloat sw = std::fabs(scale * a[kWidth].value.flt), sh = std::fabs(scale * a[kHeight].value.flt);
  const KtFloat sg = std::fabs(scale * grid_size);
  // Half a grid line lies at each end of the period, and the fuzz widens the edge around the point
  // 0.5 * sg. For sg = 0.2, fuzz 0 gives a0 = a1 = 0.1, fuzz 0.5 gives 0.05 and 0.15, and fuzz 1
  // gives 0 and 0.2, the full line.
  const auto a0 = static_cast<KtFloat>((1 - f) * 0.5 * sg), a1 = static_cast<KtFloat>((1 + f) * 0.5 * sg);
  // The period goes in xy for the wrap and its reciprocal in zw, so the program normalises with a
  // multiplication.
  d->uniforms[kParams0].value.hpoint = KtHPoint{ws, hs, 1 / ws, 1 / hs};
  // The rising edge: the start of the band for s and t in xy, its end in zw, the order in which
  // grdds_step is given them.
  d->uniforms[kParams1].value.hpoint = KtHPoint{a0 / ws, a0 / hs, a1 / ws, a1 / hs};
  // The falling edge is the rising one moved on by the cell's own size. With width 0.8, grid size
  // 0.2, scale 1 and fuzz 0.5 the period is 1, the cell rises over 0.05..0.15 and falls over
  // 0.85..0.95.
  d->uniforms[kParams2].value.hpoint = KtHPoint{(sw + a0) / ws, (a0 + sh) / hs, (sw + a1) / ws, (a1 + sh) / hs};
  // The factor 0.5 is the grey step between cell and line, 0.5 d, so program and helper colour
  // agree on the relief. Multiplying by the scale makes a larger pattern proportionally higher and
  // leaves its slopes as they were. Amplitude 0.02, displacement -0.5 and scale 1 give -0.005.
  d->uniforms[kParams3].value.flt = a[kDisplacement].value.flt * a[kAmplitude].value.flt * scale * 0.5f;
}

// 1 inside a cell, 0 on the grid lines, with bands of the fuzz's width between.
#define KI_LT_GRID_HEIGHT(VEC2, VEC4, WRAP_X, WRAP_Y)                                             \
  KI_LT_BUMP_STEP                                                                                 \
  VEC2 " grdds_step(" VEC2 " e0, " VEC2 " e1, " VEC2 " x) {\n"                                    \
  "  return " VEC2 "(bump_smoothstep(e0.x, e1.x, x.x), bump_smoothstep(e0.y, e1.y, x.y));\n"      \
  "}\n"                                                                                           \
  "float grdds_height(" VEC2 " st, " VEC4 " Params0, " VEC4 " Params1, " VEC4 " Params2) {\n"     \
  "  " VEC2 " cell = " VEC2 "(" WRAP_X ", " WRAP_Y ") * Params0.zw;\n"                           \
  "  " VEC2 " v = grdds_step(Params1.xy, Params1.zw, cell) * (1.0 - grdds_step(Params2.xy, Params2.zw, cell));\n" \
  "  return v.x * v.y;\n"                                                                         \
  "}\n"
// Takes the height at the point and at 0.001 further along s and along t, and derives the normal
// from the differences. The offset is in unscaled texture coordinates, which is why Params3
// carries the scale. The last argument, 0.001, has to equal the offsets.
#define KI_LT_GRID_MAIN(VEC2)                                                                       \
  "float h = grdds_height(TexCoords.xy, Params0, Params1, Params2) * Params3;\n"                    \
  "float h_ds = grdds_height(TexCoords.xy + " VEC2 "(0.001, 0.0), Params0, Params1, Params2) * Params3;\n" \
  "float h_dt = grdds_height(TexCoords.xy + " VEC2 "(0.0, 0.001), Params0, Params1, Params2) * Params3;\n" \
  "N = ksd_normal_from_heights(h, h_ds, h_dt, N, dPds, dPdt, 0.001);\n"

}  // namespace grid

/* ---- wrapped checker -------------------------------------------------------------------------------------- */

namespace checker {

// In the row order of kCheckerParams. There is no width here, since a square is always half a
// period.
enum Arg : KtNat32 { kAmplitude, kScale, kDisplacement, kFuzz };
// Follows the two helper slots at the head of kParamsUniforms.
enum Uniform : KtNat32 { kParams = 2 };

// Scales smaller than this in magnitude are not inverted; kLargestFrequency stands in for the
// reciprocal.
constexpr KtDouble kSmallestScale = 1e-6;
// kLargestFrequency is the reciprocal of kSmallestScale, so the frequency does not jump at the
// threshold. kWidestEdge is the distance from a square's edge to its middle, as checkd_height
// folds its coordinates into 0..0.5 of a square; a blend of that half-width reaches the middle.
constexpr KtFloat kLargestFrequency = 1000000.0f, kWidestEdge = 0.5f;

// Unlike the other patterns, both colours move, in opposite directions from the neutral grey. With
// the default displacement of 0.4 the odd squares get 0.7 and the even ones 0.3, a step of the
// whole d instead of half of it.
void pass_on(KtShader *colour, const _data *a) {
  const KtFloat d = a[kDisplacement].value.flt;
  pass(colour, "scale", float_value(a[kScale].value.flt));
  pass(colour, "odd colour", grey_value(raised_grey(d)));
  pass(colour, "even colour", grey_value(lowered_grey(d)));
  pass(colour, "fuzz", float_value(a[kFuzz].value.flt));
}

// The edge half-width of the program: half the fuzz, the fuzz taken within [0, 1]
// (the argument keeps its value).
KtFloat edge_of(KtFloat fuzz) {
  // The default fuzz of 0.075 ends up as 0.0375, that is 3.75 % of a square on either side of each
  // edge.
  if (fuzz < 0) return 0;
  if (fuzz > 1) return kWidestEdge;
  return kWidestEdge * fuzz;
}

// Fills Params as frequency, edge half-width and relief height, the x, y and z that kMain reads.
// The w component is not written here.
void program_uniforms(KtShaderData *d) {
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt;
  KtHPoint &p = d->uniforms[kParams].value.hpoint;
  // The comparison in double precision matters right at the limit: the float nearest to 1e-6 lies
  // slightly below the double 1e-6, so it takes the fallback, which is practically the same value.
  // A tiny negative scale also gets the positive fallback, while a larger negative one keeps its
  // sign in the reciprocal.
  p.x = magnitude(scale) >= kSmallestScale ? 1 / scale : kLargestFrequency;
  p.y = edge_of(a[kFuzz].value.flt);
  // No factor 0.5, because the two greys already differ by d, and no scale, because kMain takes
  // its step in the scaled coordinates. The slopes are thus independent of the scale, as in the
  // other patterns. The defaults give 0.02 * 0.4 = 0.008.
  p.z = a[kAmplitude].value.flt * a[kDisplacement].value.flt;
}

// The board's height: 1 in the middle of the odd squares, 0 in the middle of the even
// ones, 0.5 on an edge, blended over the edge half-width e.
#define KI_LT_CHECKER_HEIGHT(FRACT)                                                                \
  KI_LT_BUMP_STEP                                                                                  \
  "float checkd_height(float u, float v, float e) {\n"                                             \
  "  u = " FRACT "(u);\n"                                                                          \
  "  v = " FRACT "(v);\n"                                                                          \
  "  bool invert = (u > 0.5 && v > 0.5) || (u < 0.5 && v < 0.5);\n"                                \
  "  u = 2.0 * u;\n"                                                                               \
  "  if (u > 1.0) u = u - 1.0;\n"                                                                  \
  "  if (u > 0.5) u = 1.0 - u;\n"                                                                  \
  "  v = 2.0 * v;\n"                                                                               \
  "  if (v > 1.0) v = v - 1.0;\n"                                                                  \
  "  if (v > 0.5) v = 1.0 - v;\n"                                                                  \
  "  float h = 1.0;\n"                                                                             \
  "  if (u > e && v <= e) h = bump_smoothstep(-e, e, v);\n"                                        \
  "  else if (v > e && u <= e) h = bump_smoothstep(-e, e, u);\n"                                   \
  "  else if (u <= e && v <= e)\n"                                                                 \
  "    h = (1.0 - 2.0 * bump_smoothstep(-e, e, u)) * (0.5 - bump_smoothstep(-e, e, v)) + 0.5;\n"    \
  "  if (!invert) h = 1.0 - h;\n"                                                                  \
  "  return h;\n"                                                                                  \
  "}\n"
// The step 0.001 is taken in the scaled coordinates; the text is the same in both
// languages.
constexpr char kMain[] =
    "float u = TexCoords.x * Params.x;\n"
    "float v = TexCoords.y * Params.x;\n"
    "float h = checkd_height(u, v, Params.y) * Params.z;\n"
    "float h_ds = checkd_height(u + 0.001, v, Params.y) * Params.z;\n"
    "float h_dt = checkd_height(u, v + 0.001, Params.y) * Params.z;\n"
    "N = ksd_normal_from_heights(h, h_ds, h_dt, N, dPds, dPdt, 0.001);\n";

}  // namespace checker

/* ---- wrapped diagonal, wrapped s stripe and wrapped t stripe -------------------------------------------- */

// The three share their arguments, what their helper colours are given and their
// uniforms: Params = (frequency, fuzz, width, relief height).
namespace stripe {

// Serves both kDiagonalParams and kStripeParams, so a row added to or moved in one table has to be
// matched in the other.
enum Arg : KtNat32 { kAmplitude, kScale, kWidth, kDisplacement, kFuzz };
// The same slot as the checker's, since the stripes use kParamsUniforms too.
enum Uniform : KtNat32 { kParams = 2 };

// Smaller than the checker's constant of the same name; the two live in separate namespaces and
// are not interchangeable.
constexpr KtFloat kLargestFrequency = 10000.0f;

// One function does for three helper colours because all of them take these five names. The
// direction of the stripes comes from the colour shader itself, not from an argument.
void pass_on(KtShader *colour, const _data *a) {
  pass(colour, "scale", float_value(a[kScale].value.flt));
  pass(colour, "width", float_value(a[kWidth].value.flt));
  // Only the stripe leaves the neutral grey, so the sign of the displacement decides whether it
  // stands out or sinks in.
  pass(colour, "background colour", grey_value(kMiddleGrey));
  pass(colour, "stripe colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
  pass(colour, "fuzz", float_value(a[kFuzz].value.flt));
}

// Packs everything the three programs need into one four-component uniform. Fuzz and width are
// passed on as fractions of the period, not as lengths: with scale 2 the frequency is 0.5 and a
// width of 0.2 covers 0.4 texture units.
void program_uniforms(KtShaderData *d) {
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt;
  // The height in w includes the scale for the same reason as in the grid: the programs step 0.001
  // in unscaled units. For the s and t stripe defaults at scale 1 it is 0.04 * 1.0 * 1 * 0.5 =
  // 0.02.
  d->uniforms[kParams].value.hpoint =
      KtHPoint{reciprocal_or(scale, kLargestFrequency), a[kFuzz].value.flt, a[kWidth].value.flt,
               a[kAmplitude].value.flt * a[kDisplacement].value.flt * scale * 0.5f};
}

// A stripe of width P.z along the diagonal u = v, with edges of width P.y.
#define KI_LT_DIAGONAL_HEIGHT(VEC4, FRACT)                                                        \
  KI_LT_BUMP_STEP                                                                                 \
  "float diagd_height(float u, float v, " VEC4 " P) {\n"                                          \
  "  u = " FRACT "(u);\n"                                                                         \
  "  v = " FRACT "(v);\n"                                                                         \
  "  float d = u > v ? u - v : 1.0 + u - v;\n"                                                    \
  "  return bump_smoothstep(0.0, P.y, d) * (1.0 - bump_smoothstep(P.z, P.z + P.y, d)) * P.w;\n"   \
  "}\n"
// The offset is multiplied by the frequency because u and v are already scaled, so it remains
// 0.001 in texture coordinates, the step given to the last call. The relief height is applied
// inside diagd_height, so it must not be multiplied in again here, unlike in KI_LT_STRIPE_MAIN.
// The text uses no vector type and therefore suits both languages.
constexpr char kDiagonalMain[] =
    "float u = TexCoords.x * Params.x;\n"
    "float v = TexCoords.y * Params.x;\n"
    "float h = diagd_height(u, v, Params);\n"
    "float h_ds = diagd_height(u + 0.001 * Params.x, v, Params);\n"
    "float h_dt = diagd_height(u, v + 0.001 * Params.x, Params);\n"
    "N = ksd_normal_from_heights(h, h_ds, h_dt, N, dPds, dPdt, 0.001);\n";

// One stripe per period: rising over [0, fuzz], falling over [width, width + fuzz].
#define KI_LT_STRIPE_HEIGHT(NAME, VEC4, FRACT)                                                    \
  KI_LT_BUMP_STEP                                                                                 \
  "float " NAME "(float u, " VEC4 " P) {\n"                                                       \
  "  float f = " FRACT "(u);\n"                                                                   \
  "  return bump_smoothstep(0.0, P.y, f) * (1.0 - bump_smoothstep(P.z, P.y + P.z, f));\n"         \
  "}\n"
// The offset sample moves along the stripes' coordinate only; the other height
// difference is 0.
#define KI_LT_STRIPE_MAIN(NAME, COORD, HEIGHTS)                                                   \
  "float scaled = " COORD " * Params.x;\n"                                                        \
  "float h = " NAME "(scaled, Params) * Params.w;\n"                                              \
  "float h_d = " NAME "(scaled + 0.001 * Params.x, Params) * Params.w;\n"                         \
  "N = ksd_normal_from_heights(" HEIGHTS ", N, dPds, dPdt, 0.001);\n"

}  // namespace stripe

/* ---- the helper-based entries ----------------------------------------------------------------------------- */

constexpr HelperBump kGrid{"wrapped grid", grid::pass_on, grid::program_uniforms};
// Each entry pairs the name of the helper colour with the function that feeds it and the one that
// fills the program's uniforms.
constexpr HelperBump kChecker{"wrapped checker", checker::pass_on, checker::program_uniforms};
// This entry and the next two differ by name alone; what tells the three reliefs apart is the
// helper colour and the program texts registered below.
constexpr HelperBump kDiagonal{"wrapped diagonal", stripe::pass_on, stripe::program_uniforms};
constexpr HelperBump kSStripe{"wrapped s stripe", stripe::pass_on, stripe::program_uniforms};
constexpr HelperBump kTStripe{"wrapped t stripe", stripe::pass_on, stripe::program_uniforms};

// By the names the shader database knows them under; the shading and unload entries
// are the protocol's own.
constexpr KtShaderDataMethod ki_load_function_wrapped_grid_displacement = load_helper_bump<kGrid>;
// The template argument binds the shared code to one pattern, so each shader gets a load and a
// uniforms function of its own. Both must be made from the same entry, or the helper loaded would
// not be the one being fed.
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_grid_displacement = reset_helper_bump<kGrid>;
constexpr KtShaderDataMethod ki_load_function_wrapped_checker_displacement = load_helper_bump<kChecker>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_checker_displacement = reset_helper_bump<kChecker>;
constexpr KtShaderDataMethod ki_load_function_wrapped_diagonal_displacement = load_helper_bump<kDiagonal>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_diagonal_displacement = reset_helper_bump<kDiagonal>;
constexpr KtShaderDataMethod ki_load_function_wrapped_s_stripe_displacement = load_helper_bump<kSStripe>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_s_stripe_displacement = reset_helper_bump<kSStripe>;
constexpr KtShaderDataMethod ki_load_function_wrapped_t_stripe_displacement = load_helper_bump<kTStripe>;
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_t_stripe_displacement = reset_helper_bump<kTStripe>;

/* ---- the texts ------------------------------------------------------------------------------------------- */

// GLSL's mod is floored; Cg's fmod keeps the sign, so a negative coordinate takes the
// period added.
#define KI_LT_GRID_WRAP_CG(X, P) "(" X " < 0.0 ? " P " + fmod(" X ", " P ") : fmod(" X ", " P "))"

// The wrap is handed to the macro as a text fragment, since it is the one expression that differs
// between the languages by more than a type name. It uses the period in Params0.xy; the macro then
// multiplies by Params0.zw.
constexpr auto opengl_utilski_shader_function_wrapped_grid_displacement =
    sf::hex_lower(KI_LT_GRID_HEIGHT("vec2", "vec4", "mod(st.x, Params0.x)", "mod(st.y, Params0.y)"));
// With a period of 1, a coordinate of -0.3 gives fmod = -0.3 and then 1 - 0.3 = 0.7, the value
// GLSL's mod returns. Without the added period the cells on the negative side would all fall below
// the rising edge and stay flat.
constexpr auto cg_utilski_shader_function_wrapped_grid_displacement =
    sf::hex_lower(KI_LT_GRID_HEIGHT("float2", "float4", KI_LT_GRID_WRAP_CG("st.x", "Params0.x"),
                                    KI_LT_GRID_WRAP_CG("st.y", "Params0.y")));
// The grid's main text needs a two-component vector constructor, hence one version for each
// language.
constexpr auto openglki_shader_function_wrapped_grid_displacement = sf::hex_lower(KI_LT_GRID_MAIN("vec2"));
constexpr auto cgki_shader_function_wrapped_grid_displacement = sf::hex_lower(KI_LT_GRID_MAIN("float2"));

// The checker's helper has only scalar arguments, so the name of the fractional-part function is
// all that varies.
constexpr auto opengl_utilski_shader_function_wrapped_checker_displacement =
    sf::hex_lower(KI_LT_CHECKER_HEIGHT("fract"));
constexpr auto cg_utilski_shader_function_wrapped_checker_displacement = sf::hex_lower(KI_LT_CHECKER_HEIGHT("frac"));
constexpr auto openglki_shader_function_wrapped_checker_displacement = sf::hex_lower(checker::kMain);
// A reference, not a copy: a change to checker::kMain reaches both languages, so that text has to
// stay valid in each.
constexpr auto &cgki_shader_function_wrapped_checker_displacement = openglki_shader_function_wrapped_checker_displacement;

// Here both the vector type of the parameter and the fractional-part function depend on the
// language.
constexpr auto opengl_utilski_shader_function_wrapped_diagonal_displacement =
    sf::hex_lower(KI_LT_DIAGONAL_HEIGHT("vec4", "fract"));
constexpr auto cg_utilski_shader_function_wrapped_diagonal_displacement =
    sf::hex_lower(KI_LT_DIAGONAL_HEIGHT("float4", "frac"));
constexpr auto openglki_shader_function_wrapped_diagonal_displacement = sf::hex_lower(stripe::kDiagonalMain);
constexpr auto &cgki_shader_function_wrapped_diagonal_displacement = openglki_shader_function_wrapped_diagonal_displacement;

// The function name given here must be the one given to KI_LT_STRIPE_MAIN below. The C++ compiler
// sees only strings and cannot catch a mismatch.
constexpr auto opengl_utilski_shader_function_wrapped_s_stripe_displacement =
    sf::hex_lower(KI_LT_STRIPE_HEIGHT("strd_height", "vec4", "fract"));
constexpr auto cg_utilski_shader_function_wrapped_s_stripe_displacement =
    sf::hex_lower(KI_LT_STRIPE_HEIGHT("strd_height", "float4", "frac"));
// The heights go in as centre, s sample, t sample. Repeating h in third place makes the difference
// along t zero, so the normal tilts along s only.
constexpr auto openglki_shader_function_wrapped_s_stripe_displacement =
    sf::hex_lower(KI_LT_STRIPE_MAIN("strd_height", "TexCoords.x", "h, h_d, h"));
constexpr auto &cgki_shader_function_wrapped_s_stripe_displacement = openglki_shader_function_wrapped_s_stripe_displacement;

constexpr auto opengl_utilski_shader_function_wrapped_t_stripe_displacement =
    sf::hex_lower(KI_LT_STRIPE_HEIGHT("ttrd_height", "vec4", "fract"));
constexpr auto cg_utilski_shader_function_wrapped_t_stripe_displacement =
    sf::hex_lower(KI_LT_STRIPE_HEIGHT("ttrd_height", "float4", "frac"));
// The mirror image of the s stripe: it reads TexCoords.y, and the repeated h sits in the s place,
// so the tilt is along t only.
constexpr auto openglki_shader_function_wrapped_t_stripe_displacement =
    sf::hex_lower(KI_LT_STRIPE_MAIN("ttrd_height", "TexCoords.y", "h, h, h_d"));
constexpr auto &cgki_shader_function_wrapped_t_stripe_displacement = openglki_shader_function_wrapped_t_stripe_displacement;

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtNat32 V76 = KI_VERSION_RAVD76;
constexpr KtNat32 kGridSizeUid = 10004;

// All five shaders share this row and its uid and choose only the default: 0.02 for the grid and
// the checker, 0.04 for the stripes. The uids of the rows after it begin at 51, so 49 stays
// distinct in each table.
constexpr sf::Param amplitude(double def) {
  return own("displacement amplitude", KI_TYPE_FLOAT, sf::num(def), V76, 49, sf::at_least(0));
}
// The range holds the limits of the value, while the hint is a separate, optional pair that may be
// narrower.
constexpr sf::Param real(const char *name, double def, KtNat32 uid, sf::Limits range,
                         sf::Limits hint = sf::no_limits()) {
  return own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, range, hint);
}
// A length of the pattern.
constexpr sf::Param length(const char *name, double def, KtNat32 uid) {
  // Any value from 0 up is within the range; 0..1 is only the hint. The grid's cell sizes use
  // this, being lengths that get multiplied by the scale, whereas the width of a stripe is a
  // fraction of the period and uses real() with a closed range.
  sf::Param p = real(name, def, uid, sf::at_least(0), sf::between(0, 1));
  p.flags |= KI_PARAM_TYPE_DIMENSION;
  return p;
}

// Rows in the order of grid::Arg. The negative default displacement makes an untouched grid one of
// sunken cells between higher lines.
constexpr sf::Param kGridParams[] = {
    amplitude(0.02),
    standard(KI_PARAM_SCALE_ID),
    length("width", 0.8, 51),
    length("height", 0.8, 52),
    standard(kGridSizeUid),
    real("grid displacement", -0.5, 54, sf::between(-1, 1)),
    real("fuzz", 0.0, 55, sf::between(0, 1)),
};
// The names are the identifiers that the program texts use, and the order is that of
// grid::Uniform. Params3 is a single float because it carries only the relief height.
constexpr sf::Param kGridUniforms[] = {kHelperSlot,
                                       kHelperSlot,
                                       program_uniform("Params0", KI_TYPE_HPOINT),
                                       program_uniform("Params1", KI_TYPE_HPOINT),
                                       program_uniform("Params2", KI_TYPE_HPOINT),
                                       program_uniform("Params3", KI_TYPE_FLOAT)};
// Catches a row added without its enumerator, or the reverse, at compile time. The order within a
// table still has to be checked by eye.
static_assert(std::size(kGridParams) == grid::kFuzz + 1 && std::size(kGridUniforms) == grid::kParams3 + 1);

// In the order of checker::Arg.
constexpr sf::Param kCheckerParams[] = {
    amplitude(0.02),
    standard(KI_PARAM_SCALE_ID),
    real("checker displacement", 0.4, 51, sf::between(-1, 1)),
    real("fuzz", 0.075, 52, sf::between(0, 1)),
};
// One "Params" after the helper slots, for every shader but the grid.
constexpr sf::Param kParamsUniforms[] = {kHelperSlot, kHelperSlot, program_uniform("Params", KI_TYPE_HPOINT)};
// Checks the shared uniform table against the checker's enumerator; stripe::kParams has the same
// value and depends on the same layout.
static_assert(std::size(kCheckerParams) == checker::kFuzz + 1 && std::size(kParamsUniforms) == checker::kParams + 1);

// With these defaults the stripe rises over 0..0.1 of the period, is at full height up to 0.2 and
// has fallen again at 0.3.
constexpr sf::Param kDiagonalParams[] = {
    amplitude(0.04),
    standard(KI_PARAM_SCALE_ID),
    real("width", 0.2, 51, sf::between(0, 1)),
    real("stripe displacement", 0.5, 52, sf::between(-1, 1)),
    real("fuzz", 0.1, 53, sf::between(0, 1)),
};
// Used by the s and t stripes alike. It is a table apart from the diagonal's because of its
// default displacement of 1.0 and its hints, notably the fuzz hint that ends at 0.5.
constexpr sf::Param kStripeParams[] = {
    amplitude(0.04),
    standard(KI_PARAM_SCALE_ID),
    real("width", 0.2, 51, sf::between(0, 1), sf::between(0, 1)),
    real("stripe displacement", 1.0, 52, sf::between(-1, 1)),
    real("fuzz", 0.1, 53, sf::between(0, 1), sf::between(0, 0.5)),
};
// Both tables are indexed through stripe::Arg, so both are measured against its last enumerator.
static_assert(std::size(kDiagonalParams) == stripe::kFuzz + 1 && std::size(kStripeParams) == stripe::kFuzz + 1);

// The registration of one of them: its rows and its four texts.
template <std::size_t A, std::size_t B, std::size_t C, std::size_t D>
KtStatus register_helper_bump(const char *name, KtShaderDataMethod uniforms, KtShaderDataMethod load,
                              std::span<const sf::Param> params, std::span<const sf::Param> rows,
                              const sf::Hex<A> &cg, const sf::Hex<B> &glsl, const sf::Hex<C> &cg_helpers,
                              const sf::Hex<D> &glsl_helpers) {
  // Starts from the description common to the helper-based shaders and adds what is particular to
  // this one. The four template sizes exist because each encoded text has a type that depends on
  // its length; as any size is accepted, swapping the Cg and GLSL texts would still compile.
  sf::Shader sh = helper_bump_shader(name, uniforms, load);
  sh.params = params;
  sh.uniforms = rows;
  // The description receives bare pointers, so the texts passed in should be namespace-scope
  // constants, as they are in the calls below, and not temporaries.
  sh.cg = cg.c_str();
  sh.glsl = glsl.c_str();
  sh.cg_helpers = cg_helpers.c_str();
  sh.glsl_helpers = glsl_helpers.c_str();
  return lt::register_shader(sh);
}

}  // namespace

// In these calls the uniforms function comes before the load function. Both have the same type, so
// the compiler would not object to the reverse order.
KtStatus kss_wrapped_grid_displacement(void) {
  return register_helper_bump("wrapped grid", ki_uniforms_function_wrapped_grid_displacement,
                              ki_load_function_wrapped_grid_displacement, kGridParams, kGridUniforms,
                              cgki_shader_function_wrapped_grid_displacement,
                              openglki_shader_function_wrapped_grid_displacement,
                              cg_utilski_shader_function_wrapped_grid_displacement,
                              opengl_utilski_shader_function_wrapped_grid_displacement);
}

// The name stops in the middle of a word. As the function has external linkage, callers link to it
// by exactly this spelling, so completing the word would break them.
KtStatus kss_wrapped_checker_displacemen(void) {
  return register_helper_bump("wrapped checker", ki_uniforms_function_wrapped_checker_displacement,
                              ki_load_function_wrapped_checker_displacement, kCheckerParams, kParamsUniforms,
                              cgki_shader_function_wrapped_checker_displacement,
                              openglki_shader_function_wrapped_checker_displacement,
                              cg_utilski_shader_function_wrapped_checker_displacement,
                              opengl_utilski_shader_function_wrapped_checker_displacement);
}

// Takes the diagonal's own argument table but the uniform table it shares with the checker and the
// other stripes.
KtStatus kss_wrapped_diagonal_displaceme(void) {
  return register_helper_bump("wrapped diagonal", ki_uniforms_function_wrapped_diagonal_displacement,
                              ki_load_function_wrapped_diagonal_displacement, kDiagonalParams, kParamsUniforms,
                              cgki_shader_function_wrapped_diagonal_displacement,
                              openglki_shader_function_wrapped_diagonal_displacement,
                              cg_utilski_shader_function_wrapped_diagonal_displacement,
                              opengl_utilski_shader_function_wrapped_diagonal_displacement);
}

// Differs from the t stripe's registration in its name, entries and texts; the argument and
// uniform tables are the same objects.
KtStatus kss_wrapped_s_stripe_displaceme(void) {
  return register_helper_bump("wrapped s stripe", ki_uniforms_function_wrapped_s_stripe_displacement,
                              ki_load_function_wrapped_s_stripe_displacement, kStripeParams, kParamsUniforms,
                              cgki_shader_function_wrapped_s_stripe_displacement,
                              openglki_shader_function_wrapped_s_stripe_displacement,
                              cg_utilski_shader_function_wrapped_s_stripe_displacement,
                              opengl_utilski_shader_function_wrapped_s_stripe_displacement);
}

// Shares kStripeParams with the s stripe, so a new default or limit there changes both shaders.
KtStatus kss_wrapped_t_stripe_displaceme(void) {
  return register_helper_bump("wrapped t stripe", ki_uniforms_function_wrapped_t_stripe_displacement,
                              ki_load_function_wrapped_t_stripe_displacement, kStripeParams, kParamsUniforms,
                              cgki_shader_function_wrapped_t_stripe_displacement,
                              openglki_shader_function_wrapped_t_stripe_displacement,
                              cg_utilski_shader_function_wrapped_t_stripe_displacement,
                              opengl_utilski_shader_function_wrapped_t_stripe_displacement);
}
