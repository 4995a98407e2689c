// Single shaders run on one shade context outside the pipeline, and the questions
// about a material's shaders asked there: the shader flags the material's colour and
// transparency shaders give together, the image behind an image shader and the
// wrapped resolution they publish.

#include "ki_shader_eval.h"
#include "kishaddb.h"
#include "si_antialias.h"
#include "si_internal.h"
#include "textures/si_texture_build.h"

namespace {

// A null shader and a failed query both read as word 0, so a material lacking one of its two
// shaders still combines below, with 0 standing for the absent one.
KtNat32 flag_of(KtShader *shader, KtNat32 index) {
  KtNat32 word = 0;
  if (!shader || KiShaderGetFlags(shader, index, &word) != 0) return 0;
  return word;
}

// The order of c and a does not matter: (0, 1) and (1, 0) both match the pair 0, 1.
bool pair_is(KtNat32 c, KtNat32 a, KtNat32 p, KtNat32 q) { return (c == p && a == q) || (c == q && a == p); }

}  // namespace

// The index is tested before the output pointer, so an index above 2 gives status 2 even with null
// flags, and *flags is left untouched.
KI_API KtStatus KiMaterialGetFlags(KtMaterial *material, KtNat32 index, KtNat32 *flags) {
  if (index > 2) return 2;
  if (!flags) return KI_STATUS_BAD_ARG;
  const KtNat32 c = flag_of(material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr, index);
  const KtNat32 a = flag_of(material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr, index);
  switch (index) {
    // Equal words give that word, 0 with 1 gives 1, and every other mix gives 3: colour 1 with
    // transparency 0 yields 1, colour 2 with transparency 0 yields 3.
    case 0: *flags = c == a ? a : pair_is(c, a, 0, 1) ? 1 : 3; break;
    case 1: *flags = a; break;
    default:
      // Colour 4 with transparency 1 gives 4, and 0 with 3 gives 3. For 1 with 3 no branch
      // matches: *flags keeps the caller's value and the status is still 0.
      if (c == a)
        *flags = a;
      else if (c == 4 || a == 4)
        *flags = 4;
      else if (pair_is(c, a, 0, 3))
        *flags = 3;
      break;  // anything else does not combine
  }
  return 0;
}

// The status is 0 in every case, so only *found tells whether there is an answer. It ends as 1
// only when both arguments exist; y is not looked up without x, and *x may already be written when
// y turns out to be absent.
KI_API KtStatus KiShaderGetWrappedResolution(KtShader *shader, KtInt32 *x, KtInt32 *y, KtBoolean *found) {
  KtBoolean has_x = 0, has_y = 0;
  _data vx = ki::data_none(), vy = ki::data_none();
  if (shader) KiShaderGetPredefinedArg(shader, "wrapped x resolution", &vx, &has_x);
  if (found) *found = has_x ? 1 : 0;
  if (!has_x) return 0;
  if (x) *x = vx.value.int32;
  KiShaderGetPredefinedArg(shader, "wrapped y resolution", &vy, &has_y);
  if (found) *found = has_y ? 1 : 0;
  if (has_y && y) *y = vy.value.int32;
  return 0;
}

// The maximum is taken per axis, so the result can mix the two shaders: 512 x 64 and 128 x 256
// give 512 x 256.
KI_API KtStatus KiMaterialGetWrappedResolution(KtMaterial *material, KtInt32 *x, KtInt32 *y, KtBoolean *found) {
  KtInt32 best_x = 0, best_y = 0;
  KtBoolean all = 1;
  for (KtNat32 class_id : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_TRANSPARENCY}) {
    KtInt32 sx = 0, sy = 0;
    KtBoolean answered = 0;
    KiShaderGetWrappedResolution(material ? KiMaterialGetShader(material, class_id) : nullptr, &sx, &sy, &answered);
    if (!answered) {
      // One shader without a full answer clears *found, yet the size from the other one is still
      // delivered.
      all = 0;
      continue;
    }
    if (sx > best_x) best_x = sx;
    if (sy > best_y) best_y = sy;
  }
  if (x) *x = best_x;
  if (y) *y = best_y;
  if (found) *found = all;
  return 0;
}

KI_API void *KiShaderEvaluateAll(void) { return nullptr; }

/* ---- the image behind an image shader ------------------------------------------------------------------- */

namespace {

// The value is read as a pointer whatever its type tag says, so this is only for argument names
// that hold pointers.
void *pointer_arg(KtShader *shader, const char *name) {
  _data v = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(shader, name, &v, &found) != 0 || !found) return nullptr;
  return v.value.ptr;
}

}  // namespace

// The sources are tried in a fixed order: texture, image in memory, file name. A texture that
// yields no source image falls through to the next.
KI_API KtImage *KiShaderGetImage(KtShader *shader) {
  if (!shader) return nullptr;
  if (auto *texture = static_cast<KtTexture *>(pointer_arg(shader, "texture map ptr")))
    if (KtImage *image = KiTextureGetSourceImage(texture)) return image;
  // The caller gets a duplicate, not the image the shader refers to. If duplicating fails the
  // answer is null, and the file is not tried.
  if (auto *source = static_cast<KtImage *>(pointer_arg(shader, "shader image ptr"))) {
    KtImage *copy = nullptr;
    return KiImageDup(source, &copy) == 0 ? copy : nullptr;
  }
  if (const auto *file = static_cast<const char *>(pointer_arg(shader, "shader image file")); file && *file)
    return KiImageRead(file);
  return nullptr;
}

/* ---- one shade context ---------------------------------------------------------------------------------- */

namespace {

// The calling thread's globals with the context copied in, or null.
KtShaderGlobals *globals_from(SiContext *c, KtShadeContext *ctx) {
  // This is the thread's one live record, not a copy: each evaluation overwrites it, so results
  // must be read before the next one starts.
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !ctx) return nullptr;
  ks_si_shade_context_to_globals(c, ctx, g);
  return g;
}
KtShaderGlobals *globals_from(KtShadeContext *ctx) { return globals_from(ks_si_context(), ctx); }

// The derivative-vector references of the globals, put back when the call ends.
struct DerivativeSlots {
  // Must be constructed before the references are redirected, since it saves whatever they hold at
  // that moment.
  explicit DerivativeSlots(KtShaderGlobals *g) : g(g), dPds(g->dPds), dPdt(g->dPdt), dPdu(g->dPdu), dPdv(g->dPdv) {}
  ~DerivativeSlots() {
    g->dPds = dPds;
    g->dPdt = dPdt;
    g->dPdu = dPdu;
    g->dPdv = dPdv;
  }
  DerivativeSlots(const DerivativeSlots &) = delete;
  DerivativeSlots &operator=(const DerivativeSlots &) = delete;
  KtShaderGlobals *g;
  KtVector *dPds, *dPdt, *dPdu, *dPdv;
};

}  // namespace

KtShaderGlobals *ks_si_evaluate_colour(SiContext *c, KtShadeContext *ctx, KtShader *shader) {
  KtShaderGlobals *g = globals_from(c, ctx);
  if (!g) return nullptr;
  ks_si_shader_execute(c, shader, g);
  ctx->Co = g->Co;
  return g;
}

// The context receives alpha but not To, so a caller needing the colour reads it from the returned
// globals before another evaluation.
KtShaderGlobals *ks_si_evaluate_transparency(SiContext *c, KtShadeContext *ctx, KtShader *shader) {
  KtShaderGlobals *g = globals_from(c, ctx);
  if (!g) return nullptr;
  ks_si_shader_execute(c, shader, g);
  ctx->alpha = g->alpha;  // To is the globals' own
  ctx->own_alpha = 1;
  return g;
}

// The error status covers only a missing context or missing globals; the outcome of the shader run
// itself is not reported.
KI_API KtStatus KsShaderEvaluateColour(KtShadeContext *ctx, KtShader *shader, KtColour *colour) {
  const KtShaderGlobals *g = ks_si_evaluate_colour(ks_si_context(), ctx, shader);
  if (!g) return KI_STATUS_BAD_ARG;
  if (colour) *colour = g->Co;
  return 0;
}

KI_API KtStatus KiShaderEvaluateColour(KtShadeContext *ctx, KtMaterial *material, KtColour *colour) {
  return KsShaderEvaluateColour(ctx, material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr,
                                colour);
}

KI_API KtStatus KsShaderEvaluateTransparency(KtShadeContext *ctx, KtShader *shader, KtColour *colour, KtFloat *alpha) {
  const KtShaderGlobals *g = ks_si_evaluate_transparency(ks_si_context(), ctx, shader);
  if (!g) return KI_STATUS_BAD_ARG;
  if (colour) *colour = g->To;
  if (alpha) *alpha = g->alpha;
  return 0;
}

KI_API KtStatus KiShaderEvaluateTransparency(KtShadeContext *ctx, KtMaterial *material, KtColour *colour,
                                             KtFloat *alpha) {
  return KsShaderEvaluateTransparency(
      ctx, material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr, colour, alpha);
}

KI_API KtStatus KiShaderEvaluateTextureCoordinates(KtShadeContext *ctx, KtShader *shader, KtFloat *s, KtFloat *t) {
  KtShaderGlobals *g = globals_from(ctx);
  if (!g) return KI_STATUS_BAD_ARG;
  {
    const DerivativeSlots kept(g);
    // Copies, so a shader writing through these references leaves the context's vectors alone. The
    // array dies with this block, so the old references have to be back by its end or the globals
    // would point at dead stack memory.
    KtVector scratch[4] = {ctx->dPds, ctx->dPdt, ctx->dPdu, ctx->dPdv};
    g->dPds = &scratch[0];
    g->dPdt = &scratch[1];
    g->dPdu = &scratch[2];
    g->dPdv = &scratch[3];
    KiShaderExecute(shader);
  }
  // Reading s and t after the block is fine, because the guard restores only the four references.
  ctx->s = g->s;
  ctx->t = g->t;
  if (s) *s = g->s;
  if (t) *t = g->t;
  return 0;
}

KI_API KtStatus KsShaderEvaluateTextureCoordsWithDerivs(KtShadeContext *ctx, KtShader *shader, KtFloat *s, KtFloat *t,
                                                        KtFloat *ds, KtFloat *dt, KtVector *dPds, KtVector *dPdt) {
  KtShaderGlobals *g = globals_from(ctx);
  if (!g) return KI_STATUS_BAD_ARG;
  {
    const DerivativeSlots kept(g);
    // Unlike the scratch copies above, these refer to the context's own vectors, so a write
    // through them changes the context.
    g->dPdu = &ctx->dPdu;
    g->dPdv = &ctx->dPdv;
    // The shader runs on the record's own derivative vectors (KiShaderExecute points
    // the globals there); they start as the canonical ones and go to the caller.
    g->dPds_storage = KtVector{1.0f, 0.0f, 0.0f};
    g->dPdt_storage = KtVector{0.0f, -1.0f, 0.0f};
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
    KiShaderExecute(shader);
    // Copied inside the block: once the guard has run, dPds and dPdt refer to the earlier vectors
    // again and this result could not be reached through them.
    if (dPds) *dPds = *g->dPds;
    if (dPdt) *dPdt = *g->dPdt;
  }
  ctx->s = g->s;
  ctx->t = g->t;
  if (s) *s = g->s;
  if (t) *t = g->t;
  if (ds) *ds = g->ds;
  if (dt) *dt = g->dt;
  return 0;
}

KI_API KtStatus KiShaderEvaluateBackground(KtShadeContext *ctx, KtShader *shader, KtColour *colour) {
  // The context's pixel and image positions (xp, yp, xi, yi) and Cb live in the
  // thread's globals already.
  KtShaderGlobals *g = globals_from(ctx);
  if (!g) return KI_STATUS_BAD_ARG;
  // The result is taken from Cb in the globals and, unlike colour and alpha in the evaluators
  // above, is not stored back in the context.
  KiShaderExecute(shader);
  if (colour) *colour = g->Cb;
  return 0;
}
