// Texture maps of shaders: a material's colour or transparency shader, or a
// background, evaluated over a grid and written into images (the real-time renderer
// turns procedural shaders into textures this way), and the same shaders averaged
// over a fixed grid.

#include <cmath>
#include <utility>

#include "ki_shader_eval.h"
#include "ki_texture.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_antialias.h"
#include "si_internal.h"
#include "textures/si_texture_build.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtBitfield kAreaSampling = 0x800u;  // mode bit: bakes run the area-sampled entries
constexpr int kAverageSide = 25;              // the averages' grid

// The outputs a transparency kind asks for.
struct Outputs {
  bool colour, alpha;
};
bool outputs_of_kind(KtNat32 kind, Outputs *out) {
  switch (kind) {
    case 1: *out = {false, true}; return true;
    case 2: *out = {true, false}; return true;
    case 3: *out = {true, true}; return true;
    default: return false;
  }
}

KtNat32 flag(KtShader *shader, KtNat32 index) {
  KtNat32 word = 0;
  return KiShaderGetFlags(shader, index, &word) == 0 ? word : 0;
}

// Resets the shader and answers whether it varies with s and t (flag word 0 is 1):
// only such shaders can be baked or averaged.
bool bakeable(KtShader *shader) {
  if (!shader) return false;
  KiShaderReset(shader);
  return flag(shader, 0) == 1;
}

// Samples per axis: the integer part of the square root of the samples per pixel;
// fewer than one sample counts as one.
KtInt32 samples_per_axis(KtInt32 samples) {
  return samples < 1 ? 1 : static_cast<KtInt32>(std::sqrt(static_cast<double>(samples)));
}

// A new 24-bit (or 8-bit) image of the size with its pixels allocated.
KtStatus make_image(KtInt32 width, KtInt32 height, KtInt32 depth, KtImage **out) {
  KtImage *image = KiImageCreate();
  if (!image) return kNoMemory;
  image->width = width;
  image->height = height;
  KiImageSetDepth(image, depth);
  const KtStatus s = KiImageAllocateData(image);
  if (s != 0 || !image->data) {
    KiImageDestroy(image);
    return s != 0 ? s : kNoMemory;
  }
  *out = image;
  return 0;
}

// The images are the bake's own, 24- and 8-bit with their pixels allocated: the
// bytes go straight into the rows (as KiImageSetColourPixel would store them).
void put_colour(KtImage *image, KtInt32 x, KtInt32 y, const KtColour &c) {
  KtNat8 *p = static_cast<KtNat8 *>(image->data) + static_cast<std::size_t>(y) * image->row_offset + 3 * x;
  p[0] = ks_si_colour_byte(c.r);
  p[1] = ks_si_colour_byte(c.g);
  p[2] = ks_si_colour_byte(c.b);
}

// Alpha clamped to [0, 1], times 255, truncated (NaN stores 0).
void put_alpha(KtImage *image, KtInt32 x, KtInt32 y, KtFloat a) {
  static_cast<KtNat8 *>(image->data)[static_cast<std::size_t>(y) * image->row_offset + x] = ks_si_colour_byte(a);
}

// The shader's "scale": while it is taken as the extent of the bake, the shader runs
// at scale 1 (and is reset); the destructor puts it back (without a reset).
class Extent {
 public:
  explicit Extent(KtShader *shader) {
    if (!shader || !is_arg_in_arg_list(shader, "scale")) return;
    if (KiShaderGetArg(shader, "scale", &saved_) != 0) return;
    _data one = saved_;
    switch (saved_.type) {
      case KI_TYPE_FLOAT: value_ = saved_.value.flt; one.value.flt = 1.0f; break;
      case KI_TYPE_DOUBLE: value_ = saved_.value.dbl; one.value.dbl = 1.0; break;
      default: return;  // not a number: the extent stays 1
    }
    shader_ = shader;
    KiShaderSetArg(shader, "scale", &one);
    KiShaderReset(shader);
  }
  ~Extent() {
    if (shader_) KiShaderSetArg(shader_, "scale", &saved_);
  }
  Extent(const Extent &) = delete;
  Extent &operator=(const Extent &) = delete;
  KtDouble value() const { return value_; }

 private:
  KtShader *shader_ = nullptr;
  _data saved_ = ki::data_none();
  KtDouble value_ = 1.0;
};

// The thread's globals saved for the length of a bake, with a cleared shade context.
class Session {
 public:
  explicit Session(SiContext *c) : c_(c) {}
  KtStatus open() {
    const KtStatus s = push();
    return s != 0 ? s : make_context();
  }
  // The two halves of open, for a caller with a step between them.
  KtStatus push() {
    if (!c_ || !c_->globals) return kBad;
    const KtStatus s = ks_si_push_environment(c_);
    if (s != 0) return s;
    pushed_ = true;
    return 0;
  }
  KtStatus make_context() {
    ctx_ = KiShadeContextCreate();
    if (!ctx_) return kNoMemory;
    KiShadeContextClear(ctx_);
    return 0;
  }
  ~Session() {
    if (ctx_) KiShadeContextDestroy(ctx_);
    if (pushed_) ks_si_pop_environment(c_);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  KtShadeContext *context() const { return ctx_; }
  KtShaderGlobals *globals() const { return c_->globals; }
  SiContext *module() const { return c_; }

 private:
  SiContext *c_;
  bool pushed_ = false;
  KtShadeContext *ctx_ = nullptr;
};

// For a material bake: the anti-aliasing index of baked shaders is current, its
// context (when there is one) gets a footprint of one sample, and the shader-entry
// selector follows the area-sampling bit; all restored at the end.
class BakeSampling {
 public:
  BakeSampling(SiContext *c, KtInt32 width, KtInt32 height, KtInt32 samples)
      : c_(c), state_(c->aa_state), entry_(c->execution_entry) {
    if (!state_) return;
    index_ = state_->current_index;
    state_->current_index = KI_AA_INDEX_BAKE;
    KtAAContext *aa = state_->contexts[KI_AA_INDEX_BAKE];
    if (!aa) return;
    c->execution_entry = (c->antialiasing_mode & kAreaSampling) ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW;
    const double n = samples < 1 ? 1.0 : static_cast<double>(samples);
    _data v = ki::data_float(static_cast<KtFloat>(1.0 / (width * n)));
    KiAAContextSTSetArg(aa, 1, &v);
    v = ki::data_float(static_cast<KtFloat>(1.0 / (height * n)));
    KiAAContextSTSetArg(aa, 2, &v);
  }
  ~BakeSampling() {
    c_->execution_entry = entry_;
    if (state_) state_->current_index = index_;
  }
  BakeSampling(const BakeSampling &) = delete;
  BakeSampling &operator=(const BakeSampling &) = delete;

 private:
  SiContext *c_;
  KtAAState *state_;
  KtInt32 entry_;
  KtNat32 index_ = 0;
};

struct Sample {
  KtColour colour{0, 0, 0};
  KtFloat alpha = 0;
};

void add(Sample *sum, const Sample &s) {
  sum->colour.r += s.colour.r;
  sum->colour.g += s.colour.g;
  sum->colour.b += s.colour.b;
  sum->alpha += s.alpha;
}

Sample scaled(const Sample &s, KtFloat f) {
  return Sample{KtColour{s.colour.r * f, s.colour.g * f, s.colour.b * f}, s.alpha * f};
}

// Runs the material's shader of the class at (s, t) of the context.
Sample evaluate_st(SiContext *c, KtShadeContext *ctx, KtShader *shader, bool transparency, KtDouble s, KtDouble t) {
  ctx->s = static_cast<KtFloat>(s);
  ctx->t = static_cast<KtFloat>(t);
  if (transparency) {
    const KtShaderGlobals *g = ks_si_evaluate_transparency(c, ctx, shader);
    return Sample{g->To, g->alpha};
  }
  return Sample{ks_si_evaluate_colour(c, ctx, shader)->Co, 0.0f};
}

KtStatus bake_material(KtMaterial *material, KtNat32 class_id, KtInt32 width, KtInt32 height, KtInt32 samples,
                       KtImage **colour_out, KtImage **alpha_out) {
  const bool transparency = class_id == KI_SHADER_CLASS_TRANSPARENCY;
  if (!colour_out || (transparency && !alpha_out)) return kBad;
  *colour_out = nullptr;
  if (alpha_out) *alpha_out = nullptr;
  KtShader *shader = material ? KiMaterialGetShader(material, class_id) : nullptr;
  if (!bakeable(shader) || width < 1 || height < 1) return kBad;
  Outputs want{true, false};
  if (transparency && !outputs_of_kind(flag(shader, 1), &want)) return 0;
  if (want.colour)
    if (const KtStatus s = make_image(width, height, 24, colour_out)) return s;
  if (want.alpha)
    if (const KtStatus s = make_image(width, height, 8, alpha_out)) return s;

  SiContext *c = ks_si_context();
  Session session(c);
  if (const KtStatus s = session.open()) return s == kBad ? kBad : kNoMemory;
  KtShadeContext *ctx = session.context();
  const BakeSampling sampling(c, width, height, samples);
  KiShaderReset(shader);
  const KtInt32 n = samples_per_axis(samples);
  const Extent extent(shader);
  const KtDouble ds = extent.value() / width, dt = extent.value() / height;
  const KtFloat mean = 1.0f / static_cast<KtFloat>(n * n);
  for (KtInt32 y = 0; y < height; ++y) {
    for (KtInt32 x = 0; x < width; ++x) {
      Sample pixel;
      if (n == 1) {
        pixel = evaluate_st(c, ctx, shader, transparency, (x + 0.5) * ds, (y + 0.5) * dt);
      } else {
        for (KtInt32 k = 0; k < n; ++k)
          for (KtInt32 j = 0; j < n; ++j)
            add(&pixel, evaluate_st(c, ctx, shader, transparency, x * ds + (static_cast<KtDouble>(k) / n) * ds,
                                    y * dt + (static_cast<KtDouble>(j) / n) * dt));
        pixel = scaled(pixel, mean);
      }
      if (*colour_out) put_colour(*colour_out, x, y, pixel.colour);
      if (alpha_out && *alpha_out) put_alpha(*alpha_out, x, y, pixel.alpha);
    }
  }
  return 0;
}

// Runs a background at pixel (xp, yp) and image position (xi, yi).
KtColour evaluate_background(KtShadeContext *ctx, KtShaderGlobals *g, KtShader *shader, KtInt32 xp, KtInt32 yp,
                             KtFloat xi, KtFloat yi) {
  g->xp = xp;
  g->yp = yp;
  g->xi = xi;
  g->yi = yi;
  KtColour out{0, 0, 0};
  KiShaderEvaluateBackground(ctx, shader, &out);
  return out;
}

/* ---- the OpenGL bakes ----------------------------------------------------------------------------------- */

// A shader run directly on the thread's reset globals (no shade context).
struct DirectRun {
  KtShader *shader;
  KtShaderGlobals *g;
  bool transparency;
  Sample at(KtDouble s, KtDouble t) const {
    g->s = static_cast<KtFloat>(s);
    g->t = static_cast<KtFloat>(t);
    KsShaderPerformExecution(shader, g, KI_SHADER_ENTRY_PREVIEW);
    return transparency ? Sample{g->To, g->alpha} : Sample{g->Co, 0.0f};
  }
};

struct GLTarget {
  KtImage *colour, *alpha;
  void put(KtInt32 x, KtInt32 y, const Sample &v) const {
    if (colour) put_colour(colour, x, y, v.colour);
    if (alpha) put_alpha(alpha, x, y, v.alpha);
  }
};

// One quarter evaluated at its pixel centres and mirrored into the other three; with
// an odd width (or height) the middle column (or row) takes the value at the fold.
void bake_mirrored(const DirectRun &run, const GLTarget &out, KtInt32 w, KtInt32 h, KtDouble s0, KtDouble t0,
                   KtDouble sspan, KtDouble tspan) {
  const KtInt32 hw = w / 2, hh = h / 2;
  for (KtInt32 j = 0; j < (h + 1) / 2; ++j) {
    const KtDouble t = j < hh ? t0 + (j + 0.5) * tspan / hh : t0 + tspan;
    for (KtInt32 i = 0; i < (w + 1) / 2; ++i) {
      const KtDouble s = i < hw ? s0 + (i + 0.5) * sspan / hw : s0 + sspan;
      const Sample v = run.at(s, t);
      out.put(i, j, v);
      out.put(w - 1 - i, j, v);
      out.put(i, h - 1 - j, v);
      out.put(w - 1 - i, h - 1 - j, v);
    }
  }
}

// Each pixel the mean of its four corners, keeping two rows of corner values; without
// memory for the rows each pixel is sampled once at its centre.
void bake_corners(const DirectRun &run, const GLTarget &out, KtInt32 w, KtInt32 h, KtDouble s0, KtDouble t0,
                  KtDouble sspan, KtDouble tspan) {
  const KtDouble ds = sspan / w, dt = tspan / h;
  const std::size_t row = static_cast<std::size_t>(w) + 1;
  auto *rows = static_cast<Sample *>(KiAllocate(2 * row * sizeof(Sample)));
  if (!rows) {
    for (KtInt32 y = 0; y < h; ++y)
      for (KtInt32 x = 0; x < w; ++x) out.put(x, y, run.at(s0 + (x + 0.5) * ds, t0 + (y + 0.5) * dt));
    return;
  }
  Sample *previous = rows, *current = rows + row;
  for (KtInt32 j = 0; j <= h; ++j) {
    const KtDouble t = t0 + j * dt;
    for (KtInt32 i = 0; i <= w; ++i) {
      current[i] = run.at(s0 + i * ds, t);
      if (i == 0 || j == 0) continue;
      Sample sum = previous[i - 1];
      add(&sum, previous[i]);
      add(&sum, current[i - 1]);
      add(&sum, current[i]);
      out.put(i - 1, j - 1, scaled(sum, 0.25f));
    }
    std::swap(previous, current);
  }
  KiDeallocate(rows);
}

KtStatus bake_gl(KtShader *shader, bool transparency, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1,
                 KtBoolean mirrored, KtInt32 w, KtInt32 h, KtImage **colour_out, KtImage **alpha_out) {
  if (!colour_out || (transparency && !alpha_out)) return kBad;
  *colour_out = nullptr;
  if (alpha_out) *alpha_out = nullptr;
  if (!shader || flag(shader, 0) != 1 || w < 1 || h < 1) return kBad;
  Outputs want{true, false};
  if (transparency && !outputs_of_kind(flag(shader, 1), &want)) return 0;
  if (want.colour)
    if (const KtStatus s = make_image(w, h, 24, colour_out)) return transparency ? kNoMemory : s;
  if (want.alpha)
    if (make_image(w, h, 8, alpha_out) != 0) return kNoMemory;

  SiContext *c = ks_si_context();
  if (!c || !c->globals) return kBad;
  if (const KtStatus s = ks_si_push_environment(c)) return s;
  KtShaderGlobals *g = c->globals;
  KiShaderGlobalsReset();
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
  KtDouble sigma = 1.0;
  {
    // The transparency bake leaves "scale" alone.
    const Extent extent(transparency ? nullptr : shader);
    sigma = extent.value();
    KiShaderReset(shader);
    const DirectRun run{shader, g, transparency};
    const GLTarget out{*colour_out, alpha_out ? *alpha_out : nullptr};
    const KtDouble sspan = (static_cast<KtDouble>(s1) - s0) * sigma, tspan = (static_cast<KtDouble>(t1) - t0) * sigma;
    if (mirrored) bake_mirrored(run, out, w, h, s0, t0, sspan, tspan);
    else bake_corners(run, out, w, h, s0, t0, sspan, tspan);
  }
  return ks_si_pop_environment(c);
}

// The mean of a material shader over 25 x 25 points of the unit square.
KtStatus average_material(KtMaterial *material, KtNat32 class_id, KtColour *colour, KtFloat *alpha) {
  KtShader *shader = material ? KiMaterialGetShader(material, class_id) : nullptr;
  if (!bakeable(shader)) return kBad;
  if (colour) *colour = KtColour{0, 0, 0};
  if (alpha) *alpha = 0;
  Session session(ks_si_context());
  if (const KtStatus s = session.open()) return s == kBad ? kBad : kNoMemory;
  KiShaderReset(shader);
  const bool transparency = class_id == KI_SHADER_CLASS_TRANSPARENCY;
  Sample sum;
  for (int i = 0; i < kAverageSide; ++i)
    for (int j = 0; j < kAverageSide; ++j)
      add(&sum,
          evaluate_st(session.module(), session.context(), shader, transparency, 0.02 + 0.04 * i, 0.02 + 0.04 * j));
  const Sample mean = scaled(sum, 0.0016f);
  if (colour) *colour = mean.colour;
  if (alpha) *alpha = mean.alpha;
  return 0;
}

}  // namespace

KI_API KtStatus KiShaderCreateColourTextureMap(KtMaterial *material, KtInt32 width, KtInt32 height, KtInt32 samples,
                                               KtImage **image) {
  return bake_material(material, KI_SHADER_CLASS_COLOUR, width, height, samples, image, nullptr);
}

KI_API KtStatus KiShaderCreateTransparencyTextureMap(KtMaterial *material, KtInt32 width, KtInt32 height,
                                                     KtInt32 samples, KtImage **colour, KtImage **alpha) {
  return bake_material(material, KI_SHADER_CLASS_TRANSPARENCY, width, height, samples, colour, alpha);
}

KI_API KtStatus KiShaderCreateBackgroundTextureMap(KtShader *shader, KtInt32 width, KtInt32 height, KtInt32 samples,
                                                   KtImage **image) {
  if (!image) return kBad;
  *image = nullptr;
  if (!bakeable(shader) || width < 1 || height < 1) return kBad;
  if (const KtStatus s = make_image(width, height, 24, image)) return s;
  SiContext *c = ks_si_context();
  Session session(c);
  if (const KtStatus s = session.push()) return s == kBad ? kBad : kNoMemory;
  // No postrender follows: the background stays set up as for a render.
  KiShaderPrerender(shader);
  if (session.make_context() != 0) return kNoMemory;
  KiShaderReset(shader);
  KtShadeContext *ctx = session.context();
  KtShaderGlobals *g = session.globals();
  const KtInt32 n = samples_per_axis(samples);
  const KtFloat mean = 1.0f / static_cast<KtFloat>(n * n);
  for (KtInt32 y = 0; y < height; ++y) {
    for (KtInt32 x = 0; x < width; ++x) {
      Sample pixel;
      if (n == 1) {
        pixel.colour = evaluate_background(ctx, g, shader, x, y, static_cast<KtFloat>(x) / width,
                                           static_cast<KtFloat>(y) / height);
      } else {
        for (KtInt32 k = 0; k < n; ++k)
          for (KtInt32 j = 0; j < n; ++j)
            add(&pixel, Sample{evaluate_background(ctx, g, shader, x, y,
                                                   static_cast<KtFloat>((x + static_cast<KtDouble>(k) / n) / width),
                                                   static_cast<KtFloat>((y + static_cast<KtDouble>(j) / n) / height)),
                               0.0f});
        pixel = scaled(pixel, mean);
      }
      put_colour(*image, x, y, pixel.colour);
    }
  }
  return 0;
}

KI_API KtStatus KsShaderCreateGLColourTextureMap(KtShader *shader, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1,
                                                 KtBoolean mirrored, KtInt32 width, KtInt32 height, KtImage **image) {
  return bake_gl(shader, false, s0, s1, t0, t1, mirrored, width, height, image, nullptr);
}

KI_API KtStatus KsShaderCreateGLTransparencyTextureMap(KtShader *shader, KtFloat s0, KtFloat s1, KtFloat t0,
                                                       KtFloat t1, KtBoolean mirrored, KtInt32 width, KtInt32 height,
                                                       KtImage **colour, KtImage **alpha) {
  return bake_gl(shader, true, s0, s1, t0, t1, mirrored, width, height, colour, alpha);
}

KI_API KtStatus KiShaderGetAverageColour(KtMaterial *material, KtColour *colour) {
  return average_material(material, KI_SHADER_CLASS_COLOUR, colour, nullptr);
}

KI_API KtStatus KiShaderGetAverageTransparency(KtMaterial *material, KtColour *colour, KtFloat *alpha) {
  return average_material(material, KI_SHADER_CLASS_TRANSPARENCY, colour, alpha);
}

KI_API KtStatus KiShaderGetAverageBackground(KtShader *shader, KtColour *colour) {
  if (!bakeable(shader)) return kBad;
  if (colour) *colour = KtColour{0, 0, 0};
  Session session(ks_si_context());
  if (const KtStatus s = session.push()) return s == kBad ? kBad : kNoMemory;
  KiShaderPrerender(shader);
  if (session.make_context() != 0) return kNoMemory;
  KiShaderReset(shader);
  Sample sum;
  for (int i = 0; i < kAverageSide; ++i)
    for (int j = 0; j < kAverageSide; ++j)
      add(&sum, Sample{evaluate_background(session.context(), session.globals(), shader, i, j,
                                           static_cast<KtFloat>(i) / kAverageSide,
                                           static_cast<KtFloat>(j) / kAverageSide),
                       0.0f});
  if (colour) *colour = scaled(sum, 0.0016f).colour;
  return 0;
}
