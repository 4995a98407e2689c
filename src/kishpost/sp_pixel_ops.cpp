// The pixel operators: "add grounds" shades every pixel once more through the empty
// pixel shade (the background where nothing was rendered, the foreground over
// everything), "linear scale" maps [min, max] onto [0, 1], and "matrix" hands the
// engine the weights of a convolution, one element per call.

#include <cmath>

#include "ki_pipeline.h"
#include "ki_shader_frame.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_internal.h"

namespace {

using namespace ki::shframe;

// Three post-process shaders are registered here, each pairing a uniforms function, which prepares
// and checks, with a shader function that does the work. "add grounds" and "linear scale" walk the
// sub-image of the buffer in g->Bi themselves, reading a row of floats, changing it and writing it
// back. "matrix" touches no pixels and answers a single weight for the filter position in the
// globals. For the last two the uniforms function has to run first, because the shader function
// reads its result from uniforms[0]. Errors found on the way are left in the context with
// ks_sp_set_exec_status.
constexpr KtInt32 kInPlace = 0x13, kSeparateMatrix = 0x21;
constexpr KtNat32 kPostprocessKind = 15, kMarker = 254;
constexpr KtNat32 kDiagDefaultMatrix = 815, kDiagNotPositive = 816, kDiagEven = 817, kDiagScaleRange = 818;
constexpr KtEnum kPerspective = 2;
constexpr KtFloat kFar = 1e20f;
// Taken of the sum of the pixel's depth and kFar, not of kFar alone. A depth of 9.9e19 counts as
// far (1e18 is below 1.99e18), while 9.8e19 does not (2e18 against 1.98e18).
constexpr KtFloat kBackgroundTolerance = 0.01f;
constexpr KtBitfield kFirstFlags = 0x2E, kNextFlags = 0x26;
constexpr KtInt32 kLargest = 1000000;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

// A row buffer freed on every way out of its scope. p is null when the allocation failed, so test
// it before use. Copying is deleted because two owners would free the same block.
struct Floats {
  KtFloat *p;
  explicit Floats(size_t count) : p(static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat)))) {}
  ~Floats() { KiDeallocate(p); }
  Floats(const Floats &) = delete;
  Floats &operator=(const Floats &) = delete;
};

/* ---- "add grounds" ------------------------------------------------------------------------------------ */

KtStatus ki_uniforms_function_add_grounds_postprocess(void *) {
  if (KtShader *g = KiForegroundGet()) KiShaderReset(g);
  if (KtShader *b = KiBackgroundGet()) KiShaderReset(b);
  ks_sp_set_exec_status(0);
  return 0;
}

// Which of background and foreground apply to one pixel. With a depth plane the
// background is switched on for the pixels that saw nothing (depth within 1 % of the
// far value) and off for the others; the empty-pixel shade is set up again whenever
// it is switched.
struct Grounds {
  KtShader *background, *foreground;
  // with_depth also sets the row layout, four floats a pixel instead of three.
  bool with_depth, perspective;
  // Tells whether background is set in the kernel at the moment. It must change together with each
  // KiBackgroundSet, since the restoring code relies on it.
  bool background_on;
};

// Sets g->modI for the pixel and returns the flags for its shade. Without depths the pixel is put
// at the far value and no ground is switched.
KtBitfield pixel_flags(Grounds &gr, KtShaderGlobals *g, KtFloat z, KtBitfield flags) {
  if (!gr.with_depth) {
    g->modI = kFar;
    return flags | KI_EMPTY_PIXEL_KEEP_MODI;
  }
  KtBitfield f = flags | KI_EMPTY_PIXEL_KEEP_MODI;
  // For a perspective view the depth is a square, so 25 becomes a distance of 5. The far test
  // below uses z itself, as the root of the far value would be just 1e10.
  g->modI = gr.perspective ? std::sqrt(z) : z;
  // A depth within 1 % of the far value is a pixel that saw nothing: it alone gets
  // the background, whichever side of the far value rounding left it.
  const bool saw_nothing = std::fabs(kFar - z) < (std::fabs(z) + kFar) * kBackgroundTolerance;
  if (!saw_nothing) {
    // Acts on a change only, which saves a setup for each pixel of a run. Starting with the
    // background on, the depths far, far, near, near, far switch it off at the third pixel and on
    // again at the fifth.
    if (gr.background && gr.background_on) {
      KiBackgroundSet(nullptr);
      gr.background_on = false;
      f |= KI_EMPTY_PIXEL_SETUP | KI_EMPTY_PIXEL_KEEP_MODI;
    }
  } else if (gr.background && !gr.background_on) {
    KiBackgroundSet(gr.background);
    gr.background_on = true;
    f |= KI_EMPTY_PIXEL_SETUP | KI_EMPTY_PIXEL_KEEP_MODI;
  }
  return f;
}

KtStatus add_grounds(KtShaderGlobals *g, Grounds &gr) {
  auto *sb = static_cast<_KtScreenBuffer *>(g->Bi);
  KtPoint eye{}, target{};
  KtVector up{};
  KtEnum kind = 0;
  KtDouble dimension = 0;
  ks_sp_get_pinhole(nullptr, &eye, &target, &up, &kind, &dimension);
  gr.perspective = kind == kPerspective;
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  KtNat32 sub[4] = {0, 0, 0, 0};
  if (KiScreenBufferGetSubImage(sb, sub) != 0 || sub[1] < sub[0] || sub[3] < sub[2] || !w.value.nat32 ||
      !h.value.nat32)
    return 0;
  // The limits are inclusive: columns 10 to 19 make 10.
  const KtNat32 columns = sub[1] - sub[0] + 1, stride = gr.with_depth ? 4 : 3;
  Floats row(static_cast<size_t>(columns) * stride);
  if (!row.p) return 0;
  KtStatus s = KiShaderGlobalsReset();
  if (gr.foreground) KiShaderPrerender(gr.foreground);
  if (gr.background) KiShaderPrerender(gr.background);
  const KtFloat sx = 1.0f / static_cast<KtFloat>(w.value.nat32), sy = 1.0f / static_cast<KtFloat>(h.value.nat32);
  // Positions are pixel centres as fractions of the whole buffer, not of the sub-image. In a
  // buffer 200 wide, column 50 gets xi = 50.5 / 200 = 0.2525.
  KtFloat yi = (static_cast<KtFloat>(sub[2]) + 0.5f) * sy;
  g->yp = static_cast<KtInt32>(sub[2]);
  KtBitfield flags = kFirstFlags;
  // i counts from the sub-image's first row, as the scan calls are given it, whereas yp and yi
  // follow the row's place in the whole buffer.
  for (KtNat32 i = 0; i <= sub[3] - sub[2]; ++i) {
    KtFloat xi = (static_cast<KtFloat>(sub[0]) + 0.5f) * sx;
    g->xp = static_cast<KtInt32>(sub[0]);
    g->yi = yi;
    if (gr.with_depth)
      KiScreenBufferGetScanRGBZFloat(sb, i, row.p);
    else
      KiScreenBufferGetScanRGBFloat(sb, i, row.p);
    for (KtNat32 k = 0; k < columns; ++k) {
      KtFloat *px = row.p + static_cast<size_t>(stride) * k;
      g->xi = xi;
      // Co carries the rendered colour into the shade and the result out of it, so it has to be
      // loaded anew for each pixel.
      g->Co = KtColour{px[0], px[1], px[2]};
      const KtBitfield f = pixel_flags(gr, g, gr.with_depth ? px[3] : kFar, flags);
      s = KiEmptyPixelShade(f);
      px[0] = g->Co.r, px[1] = g->Co.g, px[2] = g->Co.b;
      xi += sx;
      ++g->xp;
      // The first flags serve one pixel of the whole sub-image, not one in each row.
      flags = kNextFlags;
    }
    // The loop wrote only the three colour floats, so the depth goes back as it was read.
    if (gr.with_depth)
      KiScreenBufferSetScanRGBZFloat(sb, i, row.p);
    else
      KiScreenBufferSetScanRGBFloat(sb, i, row.p);
    yi += sy;
    ++g->yp;
  }
  if (gr.foreground) KiShaderPostrender(gr.foreground);
  if (gr.background) {
    // The last pixel may have left the background switched off. It is set again before its
    // post-render call, which pairs with the pre-render call above.
    if (!gr.background_on) KiBackgroundSet(gr.background);
    gr.background_on = true;
    KiShaderPostrender(gr.background);
  }
  return s;
}

KtStatus ki_shader_function_add_grounds_postprocess(KtShaderProto *, void *globals, void *) {
  KtShaderGlobals *g = globals_of(globals);
  // background_on starts true because the background just fetched is the one now set.
  Grounds gr{KiBackgroundGet(), KiForegroundGet(), false, false, true};
  KtScreenBufferVal contents = 0;
  if (!g || (!gr.background && !gr.foreground) || KiScreenBufferCheckContents(static_cast<_KtScreenBuffer *>(g->Bi), &contents) != 0) {
    ks_sp_set_exec_status(0);
    return 0;
  }
  gr.with_depth = (contents & KI_SCREEN_BUFFER_DEPTH) != 0;
  if (!gr.with_depth) {
    // Without depths nothing says where the background belongs: only the
    // foreground is applied, with the background switched off meanwhile.
    if (!gr.foreground) {
      ks_sp_set_exec_status(0);
      return 0;
    }
    if (gr.background) KiBackgroundSet(nullptr);
    gr.background_on = false;
  }
  const KtStatus s = add_grounds(g, gr);
  // Needed when add_grounds returns early, for instance on an empty sub-image, before it reaches
  // its own restoring step.
  if (gr.background && !gr.background_on) KiBackgroundSet(gr.background);
  ks_sp_set_exec_status(s);
  return s;
}

/* ---- "linear scale" ---------------------------------------------------------------------------------- */

enum ScaleArg : KtNat32 { kMinIntensity, kMaxIntensity };

KtStatus ki_uniforms_function_linear_scale_postprocess(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat lo = d->args[kMinIntensity].value.flt, hi = d->args[kMaxIntensity].value.flt;
  // Equal limits are refused too, which keeps the division below from dividing by zero. Both
  // parameters default to 0, so a shader with neither of them set ends here.
  if (lo >= hi) {
    ks_sp_set_exec_status(ki::diagnostic(sp::kBad, kDiagScaleRange, sp::kModule));
    return sp::kBad;
  }
  // Worked out once for the whole image: limits 0.2 and 0.7 give a factor of 2.
  d->uniforms[0] = ki::data_float(1.0f / (hi - lo));
  ks_sp_set_exec_status(0);
  return 0;
}

KtFloat scaled(KtFloat c, KtFloat lo, KtFloat hi, KtFloat factor) {
  if (c > hi) return 1.0f;
  if (c < lo) return 0.0f;
  return (c - lo) * factor;
}

KtStatus ki_shader_function_linear_scale_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  auto *sb = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  KtNat32 sub[4] = {0, 0, 0, 0};
  if (!sb || KiScreenBufferGetSubImage(sb, sub) != 0 || sub[1] < sub[0] || sub[3] < sub[2]) {
    ks_sp_set_exec_status(0);
    return 0;
  }
  const KtFloat lo = d->args[kMinIntensity].value.flt, hi = d->args[kMaxIntensity].value.flt;
  const KtFloat factor = d->uniforms[0].value.flt;
  // Red, green and blue are scaled alike, so the row is treated as a flat run of floats: 100
  // columns make 300.
  const size_t count = 3 * static_cast<size_t>(sub[1] - sub[0] + 1);
  Floats row(count);
  if (!row.p) {
    ks_sp_set_exec_status(sp::kNoMemory);
    return sp::kNoMemory;
  }
  for (KtNat32 r = 0; r <= sub[3] - sub[2]; ++r) {
    KiScreenBufferGetScanRGBFloat(sb, r, row.p);
    for (size_t k = 0; k < count; ++k) row.p[k] = scaled(row.p[k], lo, hi, factor);
    KiScreenBufferSetScanRGBFloat(sb, r, row.p);
  }
  ks_sp_set_exec_status(0);
  return 0;
}

/* ---- "matrix" --------------------------------------------------------------------------------------- */

enum MatrixArg : KtNat32 { kRows, kColumns, kMatrix };
constexpr KtInt32 kDefaultRows = 5, kDefaultColumns = 3;
// Stored row by row, three weights to a row, with 24 at the centre. The weights add up to 94, and
// nothing here divides by that sum.
constexpr KtFloat default_matrix[kDefaultRows * kDefaultColumns] = {
    0, 1, 0, 2, 19, 2, 11, 24, 11, 2, 19, 2, 0, 1, 0,
};

KtStatus ki_uniforms_function_matrix_postprocess(void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtInt32 rows = d->args[kRows].value.int32, columns = d->args[kColumns].value.int32;
  KtStatus s = 0;
  KtInt32 fw = kDefaultColumns, fh = kDefaultRows;
  // A matrix given by the user is kept by pointer, not copied, so it must stay valid while the
  // shader runs. Without one, the rows and columns arguments are ignored and the size is that of
  // the default matrix.
  if (d->args[kMatrix].value.ptr) {
    d->uniforms[0] = ki::data_ptr(d->args[kMatrix].value.ptr);
    // Sizes must be odd so that there is a centre element. The sign is tested first because -3 % 2
    // is -1, which the test for even sizes would let through.
    if (rows <= 0 || columns <= 0)
      s = ki::diagnostic(sp::kBad, kDiagNotPositive, sp::kModule, rows, columns);
    else if (rows % 2 == 0 || columns % 2 == 0)
      s = ki::diagnostic(sp::kBad, kDiagEven, sp::kModule, rows, columns);
    fw = columns;
    fh = rows;
  } else {
    d->uniforms[0] = ki::data_ptr(default_matrix);
    // The result is dropped on purpose: falling back to the default matrix is a note, and s stays
    // 0.
    ki::diagnostic(sp::kNote, kDiagDefaultMatrix, sp::kModule, kDefaultRows, kDefaultColumns);
  }
  if (g) {
    g->Fwidth = fw;
    g->Fheight = fh;
  }
  ks_sp_set_exec_status(s);
  return s;
}

KtStatus ki_shader_function_matrix_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  const auto *m = static_cast<const KtFloat *>(d->uniforms[0].value.ptr);
  if (!g || !m) return 0;
  // xf and yf are offsets from the centre. In the 3 by 5 default, (0, 0) gives 3 * 2 + 1 = 7, the
  // weight 24; (-1, -2) gives 0 and (1, 2) gives 14, the last. Offsets must stay within half the
  // width and height, or the index names a wrong element or leaves the matrix.
  const size_t index = static_cast<size_t>(g->Fwidth) * static_cast<size_t>(g->Fheight / 2 + g->yf) +
                       static_cast<size_t>(g->xf + g->Fwidth / 2);
  const KtFloat v = m[index];
  g->Co = KtColour{v, v, v};
  return 0;
}

/* ---- the descriptors ------------------------------------------------------------------------------------ */

constexpr Param intensity(const char *name, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
               .version = KI_VERSION_RAVD56, .uid = uid, .range = any_value(), .hint = between(0, 1)};
}
// The range admits 0 and even numbers; the uniforms function is what turns them down.
constexpr Param size(const char *name, double def, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
               .version = KI_VERSION_RAVD56, .uid = uid, .range = between(0, kLargest), .hint = between(0, 100)};
}

// The order must match ScaleArg, whose values index args.
const Param kScaleParams[] = {intensity("min intensity", 49), intensity("max intensity", 50)};
const Param kScaleUniforms[] = {
    Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_UNIFORM,
          .def = num(1.0)}};
// The order must match MatrixArg. "matrix" has no default here, and a null pointer selects the
// built-in weights.
const Param kMatrixParams[] = {
    size("rows", kDefaultRows, 49), size("columns", kDefaultColumns, 50),
    Param{.name = "matrix", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD56,
          .uid = 51}};
const Param kMatrixUniforms[] = {
    Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM}};
// The three lists name the shader globals that the functions above read or write, so keep them in
// step with the code.
constexpr const char *kGroundsGlobals[] = {"Co", "xi", "yi", "xp", "yp", "modI", "Bi"};
constexpr const char *kScaleGlobals[] = {"Bi"};
constexpr const char *kMatrixGlobals[] = {"Co", "xf", "yf", "Fwidth", "Fheight"};
constexpr KtNat32 kPlain[] = {kPostprocessKind};
constexpr KtNat32 kMarked[] = {kPostprocessKind, kMarker};

}  // namespace

// Preview and full share one function, so both give the same picture. The mode is stated twice, in
// flags and in .mode, and the two must agree.
KtStatus kss_add_grounds_postprocess(void) {
  return register_shader({.name = "add grounds", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .globals = kGroundsGlobals,
                          .flags = {3, 0, 4, kInPlace, 0, 0, 0, 0, 0}, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_add_grounds_postprocess,
                                    .full = ki_shader_function_add_grounds_postprocess,
                                    .uniforms = ki_uniforms_function_add_grounds_postprocess},
                          .capabilities = kPlain});
}

KtStatus kss_linear_scale_postprocess(void) {
  return register_shader({.name = "linear scale", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kScaleParams, .uniforms = kScaleUniforms,
                          .globals = kScaleGlobals, .flags = {0, 0, 4, kInPlace, 0, 0, 0, 0, 0}, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_linear_scale_postprocess,
                                    .full = ki_shader_function_linear_scale_postprocess,
                                    .uniforms = ki_uniforms_function_linear_scale_postprocess},
                          .capabilities = kMarked});
}

// Unlike the other two, this shader is not registered as in place, since its function returns
// weights and leaves the buffer to the engine.
KtStatus kss_matrix_postprocess(void) {
  return register_shader({.name = "matrix", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kMatrixParams, .uniforms = kMatrixUniforms, .globals = kMatrixGlobals,
                          .flags = {0, 0, 4, kSeparateMatrix, 0, 0, 0, 0, 0}, .mode = kSeparateMatrix,
                          .roles = {.preview = ki_shader_function_matrix_postprocess,
                                    .full = ki_shader_function_matrix_postprocess,
                                    .uniforms = ki_uniforms_function_matrix_postprocess},
                          .capabilities = kPlain});
}
