// Tone shading: the tone list applied to the thread's Co followed by the clamp of
// vertex shades, its inverse, and the tone flags of the background and foreground
// layers computed at image start; the installation of a tone list with the inverse
// list built from it; the colours that tone to the display's limits, the saturation
// estimate from the lights; and the automatic set-up of tone shaders from a small
// rendering of the scene. Without a tone list tone and clamp is the clamp alone.

#include <cmath>
#include <optional>

#include "ki_control_override.hpp"
#include "kishaddb.h"
#include "road/si_road.h"
#include "si_antialias.h"

namespace {

// layer_flag tests this bit first, so a shader that sets both bits counts as toned.
constexpr KtNat32 kFlagToned = 0x2u;    // flag word 4: the layer's colour is tone-mapped
constexpr KtNat32 kFlagUntoned = 0x4u;  // flag word 4: the layer's colour is not

// The upper bound is tested first and then zero. With top = 1, 1.7 gives 1 and -0.2 gives 0. A NaN
// fails both comparisons and comes back unchanged.
inline KtFloat clamped(KtFloat v, KtFloat top) { return v > top ? top : (v < 0.0f ? 0.0f : v); }

constexpr KtNat32 kDiagToneNoShader = 988;
constexpr KtNat32 kDiagToneClass = 946;
constexpr KtStatus kNoEstimate = KI_STATUS_WARNING | KI_STATUS_FAIL;  // 0x20000002
constexpr KtStatus kNoRecord = KI_STATUS_ERROR | KI_COND_VM;          // 0x40000022
constexpr KtDouble kDegreesPerRadian = 57.29577951308232;
// Scales the display's top down to a nearly black level in si_tone_mapping_limit_value.
constexpr KtFloat kVanishing = 0.00390625f;  // 1/256

// Other modules' controls the auto set-up overrides for its renders.
constexpr KtNat32 kNoOutput = 0x450064u;
constexpr KtNat32 kScanLineMethod = 0xC000Fu;
constexpr KtEnum kScanLineMethodAutoSetup = 0xC0002u;
constexpr KtNat32 kRadiosityControl = 0x60045u;
constexpr KtNat32 kModuleRadiosity = 6;
constexpr KtNat32 kPostprocessProcess = 0x440001u;

// The view module's calls.
constexpr KtNat32 kViewEvaluate = 0x90400u;
constexpr KtNat32 kViewGetParameter = 0x90402u;
constexpr KtNat32 kViewGetSubImage = 0x9041Bu;
constexpr KtNat32 kViewPop = 0x90438u;
constexpr KtNat32 kViewPush = 0x90439u;
constexpr KtNat32 kViewGet = 0x9043Au;
constexpr KtNat32 kBufferGet = 0x450001u;
constexpr KtNat32 kBufferSet = 0x450421u;
constexpr KtNat32 kBufferDestroy = 0x45043Bu;
using ViewFunc = void *(*)(void);
using ViewStatusFunc = KtStatus (*)(void *);
using ViewParameterFunc = KtStatus (*)(void *, KtNat32, _data *);
using ViewRectFunc = KtStatus (*)(void *, KtNat32 *);
using ViewPopFunc = KtStatus (*)(void);
using BufferGetFunc = void *(*)(void);
using BufferSetFunc = KtStatus (*)(void *);
using ListSetFunc = KtStatus (*)(void *);
using ListGetFunc = void *(*)(void);

// A list is a ring held by its last node, so last->next is the first shader and the held node is
// visited at the end. A ring of one node points to itself and is visited once. The walk has no
// early exit: callbacks that want to stop keep a flag and return at once for the remaining nodes.
template <typename F> void each_node(KtShaderReference last, F f) {
  if (!last) return;
  KtShaderReference node = last;
  do {
    node = node->next;
    f(node);
  } while (node != last);
}

// An unweighted brightness measure for comparing colours. The cast on the first channel makes the
// whole addition run in double.
inline KtDouble sum(const KtColour &c) { return static_cast<KtDouble>(c.r) + c.g + c.b; }
inline KtColour grey(KtFloat v) { return KtColour{v, v, v}; }
inline KtColour scaled(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

// The sum of the colours of a ring of light samples.
KtColour samples_sum(const KtLightSample *list) {
  KtColour total{0, 0, 0};
  if (!list) return total;
  // The sample list is a ring too, so stepping before reading and stopping after the held node
  // counts each sample exactly once.
  const KtLightSample *s = list;
  do {
    s = s->next;
    total.r += s->colour.r;
    total.g += s->colour.g;
    total.b += s->colour.b;
  } while (s != list);
  return total;
}

// A layer's tone flag by its mode (control 0x50011 or 0x50012) and shader.
KtInt32 layer_flag(KtEnum mode, KtShader *shader) {
  // Mode 1 forces the flag to 0. Mode 2 asks the shader, and a mode 2 layer without a shader, like
  // other modes, falls through to 1.
  if (mode == 1) return 0;
  if (mode == 2 && shader) {
    // Starts at zero so that a query that writes nothing reads as "neither bit set", which gives
    // 1. For example 0x2 gives 1, 0x4 gives 0 and 0x6 gives 1.
    KtNat32 w = 0;
    KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &w);
    if (w & kFlagToned) return 1;
    return (w & kFlagUntoned) ? 0 : 1;
  }
  return 1;
}

}  // namespace

KtStatus ks_si_init_tone(SiContext *c) {
  if (!c) return 0;
  // The pointers are dropped without destroying anything, so this is for a context that does not
  // yet own an inverse list.
  c->tone_list = c->inverse_tone_list = nullptr;
  c->background_scale = c->foreground_scale = 1.0;
  // Mode 2 lets layer_flag decide from the layer shader's own flags.
  c->tone_background = c->tone_foreground = 2;
  c->tone_ignore_subimages = 0;
  return 0;
}

// The inverse list is the module's own; the tone list and its shaders the caller's.
KtStatus ks_si_term_tone(SiContext *c) {
  if (!c || !c->main) return 0;
  // The 0 goes with lists whose shaders belong to someone else; post_process_with passes 1 for the
  // list whose shader it created itself.
  KtStatus s = KiShaderReferenceDestroy(c->inverse_tone_list, 0);
  c->tone_list = c->inverse_tone_list = nullptr;
  return s;
}

// Each tone shader works in turn on the globals' Co, from first to last, so its input is what the
// one before it left there. The first failure ends the loop and is returned, but the clamp below
// still runs on whatever Co then holds.
KtStatus ks_si_tone_and_clamp(SiContext *c) {
  KtShaderGlobals *g = c->globals;
  if (!g) return si::kBad;
  KtStatus s = 0;
  if (KtShaderReference last = c->tone_list) {
    KtShaderReference node = last;
    do {
      node = node->next;
      s = ks_si_shader_execute(c, static_cast<KtShader *>(node->datum), g);
    } while (node != last && !KI_FAILED(s));
    // Non-failing statuses such as warnings are folded into plain success.
    if (!KI_FAILED(s)) s = 0;
  }
  if (c->clamp_vertex_shade) {
    // The limit is kept as a double but compared in the precision of the colour. Channels are
    // clamped separately: with a maximum of 1, (1.5, 0.4, -0.1) becomes (1, 0.4, 0).
    const auto top = static_cast<KtFloat>(c->clamp_vertex_max);
    g->Co = KtColour{clamped(g->Co.r, top), clamped(g->Co.g, top), clamped(g->Co.b, top)};
  }
  return s;
}

// Undoes the tone shaders one by one. The inverse list is linked backwards, so this ordinary
// first-to-last walk meets the last tone shader first. Unlike the forward pass it does not stop at
// a failure, and the status returned is that of the final call. There is no clamp here.
KtStatus ks_si_inverse_tone(SiContext *c) {
  KtShaderReference last = c->inverse_tone_list;
  if (!last) return 0;
  KtStatus s = 0;
  KtShaderReference node = last;
  do {
    node = node->next;
    s = KiShaderInverse(static_cast<KtShader *>(node->datum));
  } while (node != last);
  return s;
}

KtStatus ks_si_setup_tone(SiContext *c) {
  // Without a tone list the two flags keep the values they had.
  if (!c->tone_list) return 0;
  c->tone_setup[0] = layer_flag(c->tone_background, c->background);
  c->tone_setup[1] = layer_flag(c->tone_foreground, c->foreground);
  return 0;
}

/* ---- controls 0x50008, 0x5000E to 0x50012 and 0x50025 ------------------------------------------------- */

KtStatus ks_si_set_clamp_vertex_shade(SiContext *c, KtBoolean on) {
  if (!c) return si::kBad;
  c->clamp_vertex_shade = on;
  return 0;
}
KtBoolean ks_si_get_clamp_vertex_shade(const SiContext *c) { return c ? c->clamp_vertex_shade : 0; }

KtStatus ks_si_set_clamp_vertex_max(SiContext *c, KtDouble maximum) {
  if (!c) return si::kBad;
  c->clamp_vertex_max = maximum;
  return 0;
}
KtDouble ks_si_get_clamp_vertex_max(const SiContext *c) { return c ? c->clamp_vertex_max : 0.0; }

KtStatus ks_si_set_background_scale(SiContext *c, KtDouble scale) {
  if (!c) return si::kBad;
  c->background_scale = scale;
  return 0;
}
KtDouble ks_si_get_background_scale(const SiContext *c) { return c ? c->background_scale : 0.0; }

KtStatus ks_si_set_foreground_scale(SiContext *c, KtDouble scale) {
  if (!c) return si::kBad;
  c->foreground_scale = scale;
  return 0;
}
KtDouble ks_si_get_foreground_scale(const SiContext *c) { return c ? c->foreground_scale : 0.0; }

KtStatus ks_si_set_tone_background(SiContext *c, KtEnum mode) {
  if (!c) return si::kBad;
  c->tone_background = mode;
  return 0;
}
KtEnum ks_si_get_tone_background(const SiContext *c) { return c ? c->tone_background : 0; }

KtStatus ks_si_set_tone_foreground(SiContext *c, KtEnum mode) {
  if (!c) return si::kBad;
  c->tone_foreground = mode;
  return 0;
}
KtEnum ks_si_get_tone_foreground(const SiContext *c) { return c ? c->tone_foreground : 0; }

// The value arrives as a typed _data, so its type has to be checked before the boolean member of
// the union is read.
KtStatus ks_si_set_tone_ignore_subimages(SiContext *c, const _data *value) {
  if (!c || !value || value->type != KI_TYPE_BOOLEAN) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  c->tone_ignore_subimages = value->value.boolean;
  return 0;
}
KtBoolean ks_si_get_tone_ignore_subimages(const SiContext *c) { return c ? c->tone_ignore_subimages : 0; }

/* ---- the tone list ----------------------------------------------------------------------------------- */

KI_API KtStatus KiToneListSet(KtShaderReference list) {
  SiContext *c = ks_si_context();
  if (!c) return si::kBad;
  KtStatus refused = 0;
  each_node(list, [&](KtShaderReference node) {
    // The walk cannot be cut short, so this keeps the first diagnostic and skips the remaining
    // nodes.
    if (refused) return;
    auto *shader = static_cast<KtShader *>(node->datum);
    if (!shader) {
      refused = ki::diagnostic(si::kBad, kDiagToneNoShader, KI_MODULE_SHADER);
      return;
    }
    KtNat32 class_id = 0;
    KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr);
    if (class_id != KI_SHADER_CLASS_TONE)
      refused = ki::diagnostic(si::kBad, kDiagToneClass, KI_MODULE_SHADER, static_cast<const void *>(shader), class_id);
  });
  if (refused) return refused;
  // The caller's ring is stored, not copied, so it must outlive its use here. It is installed
  // before the inverse is built: if memory runs out below, the new list is in force with no
  // inverse list, and ks_si_inverse_tone then leaves Co alone.
  c->tone_list = list;
  KiShaderReferenceDestroy(c->inverse_tone_list, 0);
  c->inverse_tone_list = nullptr;
  // A null list means "no toning"; both lists are empty by now.
  if (!list) return 0;
  // Each new reference points to the one made before it, the first made to the last:
  // held by the first, the ring is walked from the last shader to the first.
  KtShaderReference first = nullptr, previous = nullptr;
  bool failed = false;
  each_node(list, [&](KtShaderReference node) {
    if (failed) return;
    KtShaderReference r = KiShaderReferenceCreate(static_cast<KtShader *>(node->datum));
    if (!r) {
      failed = true;
      return;
    }
    if (!first) first = r;
    // For shaders A, B, C the references a, b, c end up as a->c->b->a. Held by a, the walk starts
    // at a->next and so visits C, B, A.
    r->next = previous ? previous : r;
    // Closing the ring again after each insertion keeps it complete at every step, so the failure
    // path can hand a well-formed ring to the destroy call.
    first->next = r;
    previous = r;
  });
  if (failed) {
    KiShaderReferenceDestroy(first, 0);
    return si::kNoMemory;
  }
  c->inverse_tone_list = first;
  return 0;
}

KI_API KtShaderReference KiToneListGet(void) {
  SiContext *c = ks_si_context();
  return c ? c->tone_list : nullptr;
}

KI_API KtShaderReference KiToneInverseListGet(void) {
  SiContext *c = ks_si_context();
  return c ? c->inverse_tone_list : nullptr;
}

/* ---- shading ---------------------------------------------------------------------------------------------- */

KI_API KtStatus KiToneShade(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_tone_and_clamp(c) : si::kBad;
}

KI_API KtStatus KiInverseToneShade(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_inverse_tone(c) : si::kBad;
}

namespace {

// Tones (or inverse-tones) a shade context's colour through the thread's globals.
void *evaluate_tone(KtShadeContext *ctx, KtColour *out, bool inverse) {
  SiContext *c = ks_si_context();
  if (!c || !c->globals || !ctx) return nullptr;
  // The thread's globals are overwritten from the context and are not put back here, so a caller
  // that still needs their old contents must keep them itself.
  KiShadeContextToGlobals(ctx, c->globals);
  if (inverse) ks_si_inverse_tone(c);
  else ks_si_tone_and_clamp(c);
  // Co is copied back whatever status the toning gave, because that status is not kept. The
  // pointer returned is null in every case.
  KiShadeContextSetCo(ctx, &c->globals->Co);
  if (out) *out = c->globals->Co;
  return nullptr;
}

}  // namespace

KI_API void *KiShaderEvaluateTone(KtShadeContext *ctx, KtColour *out) { return evaluate_tone(ctx, out, false); }
KI_API void *KiShaderEvaluateInverseTone(KtShadeContext *ctx, KtColour *out) { return evaluate_tone(ctx, out, true); }

/* ---- display limits and the saturation estimate ------------------------------------------------------------ */

KtStatus si_tone_mapping_limit_value(SiContext *c, KtColour *out, bool saturation) {
  // The target is the display's top: the clamp maximum when clamping is on, otherwise 1. For the
  // lower limit it is divided by 256, so a top of 1 becomes 0.00390625. Running the inverse list
  // on that grey gives the untoned colour that should tone to it.
  KtFloat x = c->clamp_vertex_shade ? static_cast<KtFloat>(c->clamp_vertex_max) : 1.0f;
  if (!saturation) x *= kVanishing;
  // Co is about to be overwritten, so the work happens in a pushed environment, and every exit
  // after a successful push has to pop it.
  KtStatus s = ks_si_push_environment(c);
  if (KI_FAILED(s)) return s;
  // The references from the list's own node on.
  if (KtShaderReference last = c->inverse_tone_list) {
    KtShaderReference node = last;
    do {
      s = KiShaderReset(static_cast<KtShader *>(node->datum));
      if (KI_FAILED(s)) {
        ks_si_pop_environment(c);
        return s;
      }
      node = node->next;
    } while (node != last);
  }
  // With no inverse list this grey is itself the answer, since ks_si_inverse_tone then leaves Co
  // untouched.
  c->globals->Co = grey(x);
  s = ks_si_inverse_tone(c);
  *out = c->globals->Co;
  // The pop comes after the result has been copied out of the globals.
  ks_si_pop_environment(c);
  return s;
}

KtStatus si_guess_saturation_value(SiContext *c, KtColour *out) {
  KtShaderReference lights = c->light.list;
  // Slightly below black, so that even a point that receives no light, with sum 0, beats it and
  // sets found. After that, found mostly tells whether the scene could be sampled at all.
  KtColour best{-1e-20f, -1e-20f, -1e-20f};
  bool found = false;
  if (KiPrimitiveListGet() && lights) {
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    KtStatus s = KiBoundsGet(b);
    if (KI_FAILED(s)) return s;
    // The bounds are ordered as min and max pairs for x, y and z. A tenth of each extent gives
    // eleven sample points per diagonal, with i from 0 to 10.
    const KtFloat dx = 0.1f * (b[1] - b[0]), dy = 0.1f * (b[3] - b[2]), dz = 0.1f * (b[5] - b[4]);
    s = ks_si_push_environment(c);
    if (KI_FAILED(s)) return s;
    // Lights that have already been started must not be prerendered again. Those prepared here get
    // the matching postrender below.
    const bool prepare = !c->light.started;
    if (prepare)
      each_node(lights, [&](KtShaderReference node) {
        auto *shader = static_cast<KtShader *>(node->datum);
        if (KtGenericLight *light = KiLightAliasGetLight(shader)) {
          KiLightGenericLightInitialise(light);
          light->globals = c->globals;
          KiShaderAliasPrerender(shader, light);
        }
      });
    // Holds the status of the most recent evaluation only, since each call overwrites it. It is
    // looked at after the postrender and the pop, so that a failure cannot skip the clean-up.
    KtStatus last = 0;
    auto illuminate = [&](KtShader *shader, KtPoint &p, KtColour *total) {
      KtLightSample *samples = nullptr;
      last = KiLightIlluminatePoint(shader, 0, nullptr, nullptr, &p, nullptr, 0.0f, 1.0f, 0.1f, &samples);
      // Returning false tells "this light gave no samples" apart from "it gave black". The second
      // pass relies on this to keep the value of an earlier light.
      if (!samples) return false;
      *total = samples_sum(samples);
      return true;
    };
    // Along the diagonal from the origin: every light's samples together.
    for (int i = 0; i <= 10; ++i) {
      KtPoint p{i * dx, i * dy, i * dz};
      KtColour total{0, 0, 0};
      each_node(lights, [&](KtShaderReference node) {
        KtColour one{0, 0, 0};
        if (illuminate(static_cast<KtShader *>(node->datum), p, &one))
          total = KtColour{total.r + one.r, total.g + one.g, total.b + one.b};
      });
      // The comma puts both assignments under the condition, so found is set only together with a
      // new best.
      if (sum(total) > sum(best)) best = total, found = true;
    }
    // Back across the other diagonal: the last lighting light's samples, threefold.
    for (int i = 0; i <= 10; ++i) {
      KtPoint p{b[1] - i * dx, i * dy, b[5] - i * dz};
      KtColour value{0, 0, 0};
      each_node(lights, [&](KtShaderReference node) {
        KtColour one{0, 0, 0};
        if (illuminate(static_cast<KtShader *>(node->datum), p, &one)) value = one;
      });
      // The comparison uses the plain value and the stored one is tripled. A value of (0.5, 0.5,
      // 0.5), sum 1.5, replaces a best of sum 1.2 and leaves a best of sum 4.5, which a later
      // point has to exceed.
      if (sum(value) > sum(best)) best = scaled(value, 3.0f), found = true;
    }
    if (prepare)
      each_node(lights, [&](KtShaderReference node) {
        auto *shader = static_cast<KtShader *>(node->datum);
        if (KtGenericLight *light = KiLightAliasGetLight(shader)) KiShaderAliasPostrender(shader, light);
      });
    ks_si_pop_environment(c);
    if (last) return last;
  }
  const bool background = c->background != nullptr, foreground = c->foreground != nullptr;
  if (background || foreground) {
    // A layer counts by its scale alone: with both present at 1.0 the layer colour is grey 2.0.
    // The brighter sum wins as a whole colour, so lights at (1, 3, 0.5), sum 4.5, lose to that
    // grey, sum 6, despite their higher green.
    const KtDouble v = (background && foreground) ? c->foreground_scale + c->background_scale
                                                  : (foreground ? c->foreground_scale : c->background_scale);
    const KtColour layer = grey(static_cast<KtFloat>(v));
    *out = (!found || sum(layer) > sum(best)) ? layer : best;
    return 0;
  }
  // Reached when there are no layers; without a sampled light either, out is left unwritten and
  // the status says there is no estimate.
  if (!found) return kNoEstimate;
  *out = best;
  return 0;
}

/* ---- the resolution of the auto-setup rendering -------------------------------------------------------------- */

namespace {

// The unit normal of the plane through three points; (0, 0, 1) when they are in line.
void plane_from_3(si::V3 *out, const si::V3 &a, const si::V3 &b, const si::V3 &c) {
  // The sign of the normal follows the order of the points. Callers pass the eye first and then
  // both edges' corners in the same direction, so that the angle between two normals is the angle
  // between the planes and not its supplement.
  const si::V3 n = si::cross(b - a, c - a);
  const KtDouble l = si::length(n);
  *out = l > 1e-6 ? (1.0 / l) * n : si::V3{0, 0, 1};
}

// A parameter of the view as three doubles (of floats or doubles), or its first value.
bool view_vector(ViewParameterFunc get, void *view, KtNat32 id, si::V3 *out, KtNat32 count = 3) {
  _data v = ki::data_none();
  // On failure out is untouched, so the caller's initial value stands. A count of 1 is for
  // parameters that point to a single number, where reading three would run past it.
  if (get(view, id, &v) != 0 || !v.value.ptr) return false;
  KtDouble d[3] = {0, 0, 0};
  for (KtNat32 k = 0; k < count; ++k)
    d[k] = v.type == KI_TYPE_DOUBLE_PTR ? static_cast<const KtDouble *>(v.value.ptr)[k]
                                        : static_cast<KtDouble>(static_cast<const KtFloat *>(v.value.ptr)[k]);
  *out = si::V3{d[0], d[1], d[2]};
  return true;
}

}  // namespace

// Chooses the scale of the small rendering and stores it in the record. The general case takes a
// quarter of the image size; a view that passes the tests below gets a scale from its viewing
// angle. Both aim at no fewer than about 1000 pixels.
KtStatus ks_si_thumbnail_resolution(SiContext *c, KtShaderAutoSetup *record) {
  if (!record) return kNoRecord;
  auto view_get = ki::callback<ViewFunc>(kViewGet);
  auto evaluate = ki::callback<ViewStatusFunc>(kViewEvaluate);
  auto get = ki::callback<ViewParameterFunc>(kViewGetParameter);
  auto sub_image = ki::callback<ViewRectFunc>(kViewGetSubImage);
  if (!view_get || !evaluate || !get || !sub_image) return si::kBad;
  void *view = view_get();
  KtStatus s = evaluate(view);
  if (KI_FAILED(s)) return s;
  si::V3 direction{0, 0, 0}, normal{0, 0, 0};
  bool perspective = false;
  if (view_vector(get, view, 19, &direction) && view_vector(get, view, 23, &normal)) {
    const KtDouble ld = si::length(direction), ln = si::length(normal);
    // A vector of zero length gives cosine 0, which fails the test below and leads to the
    // quarter-size path instead of a division by zero.
    const KtDouble cosine = (ld > 0 && ln > 0) ? si::dot(direction, normal) / (ld * ln) : 0.0;
    // Accepts vectors that are nearly parallel and point the same way. Near 1 the tolerance is
    // about 0.0003, which is an angle of roughly 1.4 degrees.
    if (std::fabs(cosine - 1.0) <= 1e-4 * (std::fabs(cosine) + 2.0)) {
      _data p = ki::data_none();
      perspective = get(view, 11, &p) == 0 && p.value.ptr && *static_cast<const KtEnum *>(p.value.ptr) == 2;
    }
  }
  KtNat32 rect[4] = {0, 0, 0, 0};
  s |= sub_image(view, rect);
  // The rectangle's bounds are inclusive: 0 to 639 is 640 pixels wide.
  const KtNat32 width = rect[1] - rect[0] + 1, height = rect[3] - rect[2] + 1;
  if (!perspective) {
    const auto w = static_cast<KtNat32>(width * 0.25), h = static_cast<KtNat32>(height * 0.25);
    const KtDouble area = static_cast<KtDouble>(w) * h;
    // The factor 0.255 in place of 0.25 makes up for the truncation to whole pixels. A 100 by 80
    // image gives 25 by 20 = 500 pixels, so the scale becomes sqrt(2) * 0.255, about 0.361, and
    // the result is 36 by 28 = 1008; with 0.25 it would be 35 by 28 = 980. Very small images can
    // get a scale above 1.
    record->scale = area < 1000 ? std::sqrt(1000.0 / (area > 1 ? area : 1.0)) * 0.255 : 0.25;
    return s;
  }
  _data full = ki::data_none();
  // If the full size cannot be read, the sub-image stands in for it.
  KtNat32 full_w = width, full_h = height;
  if (get(view, 12, &full) == 0 && full.value.ptr) {
    full_w = static_cast<const KtNat32 *>(full.value.ptr)[0];
    full_h = static_cast<const KtNat32 *>(full.value.ptr)[1];
  }
  KtDouble angle = 0;
  KtNat32 n = 0;
  si::V3 value{0, 0, 0};
  const bool whole = (rect[0] == 0 && rect[2] == 0 && width == full_w && height == full_h);
  // When sub-images are ignored, the full image's shorter side and the view's own angle are used,
  // so different crops of one picture start from the same angle and pixel count.
  if (whole || c->tone_ignore_subimages) {
    n = full_w < full_h ? full_w : full_h;
    if (view_vector(get, view, 43, &value, 1)) angle = value.x;
  } else {
    si::V3 eye{0, 0, 0}, origin{0, 0, 0}, axes[2] = {{0, 0, 0}, {0, 0, 0}};
    _data xy = ki::data_none();
    view_vector(get, view, 4, &eye);
    view_vector(get, view, 15, &origin);
    if (get(view, 14, &xy) == 0 && xy.value.ptr) {
      const auto *f = static_cast<const KtFloat *>(xy.value.ptr);
      axes[0] = si::V3{f[0], f[1], f[2]};
      axes[1] = si::V3{f[3], f[4], f[5]};
    }
    // A zero size would divide by zero in corner.
    const KtDouble fw = full_w ? full_w : 1, fh = full_h ? full_h : 1;
    // Turns a pixel position into a point on the image plane: the origin plus that fraction of
    // each image axis.
    auto corner = [&](KtDouble px, KtDouble py) { return origin + (px / fw) * axes[0] + (py / fh) * axes[1]; };
    // The 1.0 moves the inclusive upper bounds to the far edge of the last pixel.
    const KtDouble x0 = rect[0], x1 = rect[1] + 1.0, y0 = rect[2], y1 = rect[3] + 1.0;
    si::V3 first{0, 0, 0}, second{0, 0, 0};
    // The angle is measured across the shorter side, between the planes through the eye and the
    // two opposite edges, and n is the pixel count of that same side.
    if (width < height) {
      plane_from_3(&first, eye, corner(x0, y0), corner(x0, y1));
      plane_from_3(&second, eye, corner(x1, y0), corner(x1, y1));
      n = width;
    } else {
      plane_from_3(&first, eye, corner(x0, y0), corner(x1, y0));
      plane_from_3(&second, eye, corner(x0, y1), corner(x1, y1));
      n = height;
    }
    KtDouble d = si::dot(first, second);
    // Rounding can push the dot product of two unit vectors just past 1, for which acos would
    // return NaN.
    d = d < -1 ? -1 : (d > 1 ? 1 : d);
    angle = std::acos(d);
  }
  // The shorter side's extent at unit distance, converted to degrees, is the wanted pixel count:
  // about one pixel per degree near the centre. An angle of 0.9273 radians has a half-angle
  // tangent of 0.5 and gives 57.3; with 480 pixels the scale is about 0.119, so 640 by 480 renders
  // as 76 by 57.
  KtDouble r = 2.0 * std::tan(angle / 2.0) * kDegreesPerRadian;
  // The sign is tested first because converting a negative double to unsigned is undefined. An n
  // of 0 fails the second test, so the division below never sees it; an image already this small
  // is rendered at full size.
  if (r >= 0 && static_cast<KtNat32>(r) < n) {
    r /= n;
    const auto w = static_cast<KtNat32>(width * r), h = static_cast<KtNat32>(height * r);
    const KtDouble area = static_cast<KtDouble>(w) * h;
    // The 1.02 again covers truncation. An angle of 0.2 on 640 by 480 first gives 15 by 11 = 165
    // pixels; the factor of about 2.51 raises that to 38 by 28 = 1064.
    if (area < 1000) r *= std::sqrt(1000.0 / (area > 1 ? area : 1.0)) * 1.02;
    record->scale = r;
  } else {
    record->scale = 1.0;
  }
  return s;
}

/* ---- automatic set-up ------------------------------------------------------------------------------------- */

namespace {

_data enum_value(KtEnum v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

// Runs the "tone" post-process with the one tone shader over the record's buffer.
KtStatus post_process_with(SiContext *c, KtShader *tone, KtShaderAutoSetup *record) {
  // Without the hook, or without a "tone" post-process shader, the step is skipped and reported as
  // success.
  auto set_list = reinterpret_cast<ListSetFunc>(c->postprocess_list_set);
  if (!set_list) return 0;
  KtShader *post = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "tone");
  if (!post) return 0;
  KtStatus s = 0;
  KtShaderReference tones = KiShaderReferenceCreate(tone);
  // A null posts covers the failure of either reference, so one branch cleans up for both.
  KtShaderReference posts = tones ? KiShaderReferenceCreate(post) : nullptr;
  if (!posts) {
    KiShaderReferenceDestroy(tones, 0);
    KiShaderDestroy(post);
    return si::kNoMemory;
  }
  const _data list = ki::data_ptr(tones);
  // From here on statuses are collected with OR instead of returned early, so the list and the
  // buffer are put back even when a step fails.
  s |= KiShaderSetArg(post, "tone list", &list);
  // The list in force goes back afterwards (handing the hook null would lose it).
  auto get_list = reinterpret_cast<ListGetFunc>(c->postprocess_list_get);
  void *kept = get_list ? get_list() : nullptr;
  s |= set_list(posts);
  auto get_buffer = ki::callback<BufferGetFunc>(kBufferGet);
  auto set_buffer = ki::callback<BufferSetFunc>(kBufferSet);
  // Remembered so that the record's buffer is current only while the post-process runs.
  void *previous = get_buffer ? get_buffer() : nullptr;
  if (set_buffer) s |= set_buffer(record->buffer);
  s |= KiExecute(kPostprocessProcess);
  if (set_buffer) s |= set_buffer(previous);
  s |= set_list(kept);
  // The post-process list goes first, because its shader still holds the tones ring as an
  // argument. The 1 covers the shader created here; the tone shader in the other list is the
  // caller's.
  s |= KiShaderReferenceDestroy(posts, 1);
  s |= KiShaderReferenceDestroy(tones, 0);
  return s;
}

}  // namespace

KI_API KtStatus KiToneListAutoSetup(KtShaderReference list) {
  SiContext *c = ks_si_context();
  if (!c) return si::kBad;
  // A null argument means the installed list; if that is empty too there is nothing to set up.
  if (!list) list = c->tone_list;
  if (!list) return 0;
  KtShaderAutoSetup *record = KiShaderAutoSetupGet();
  const bool temporary = record == nullptr;
  if (temporary) {
    record = KsShaderAutoSetupDefaultGet();
    if (!record) return si::kBad;
    // Made current for the length of the run, so that KiShaderAutoSetupGet finds the same record
    // that is filled in here.
    KiShaderAutoSetupSet(record);
  }
  KtStatus s = ks_si_thumbnail_resolution(c, record);
  if (!KI_FAILED(s)) {
    // The overrides are local objects and last until the end of this block, which covers the whole
    // walk over the shaders. They go out of scope in reverse order, after the view has been
    // popped.
    ki::ControlOverride output(kNoOutput, ki::data_bool(1));
    ki::ControlOverride clamp(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(0));
    ki::ControlOverride method(kScanLineMethod, enum_value(kScanLineMethodAutoSetup));
    std::optional<ki::ControlOverride> radiosity;
    // Held in an optional because the control is touched only when the radiosity module reports
    // status 0.
    if (KiModuleIsInitialised(kModuleRadiosity, 0) == 0) radiosity.emplace(kRadiosityControl, ki::data_bits(0));
    auto push = ki::callback<ViewFunc>(kViewPush);
    auto pop = ki::callback<ViewPopFunc>(kViewPop);
    // True only if the push exists and returned something, so that the pop below stays paired with
    // a real push.
    const bool pushed = push && push();
    each_node(list, [&](KtShaderReference node) {
      // The walk cannot stop early, so after a failure the remaining shaders are skipped here. The
      // result of the toning step between shaders does not feed into s.
      if (KI_FAILED(s)) return;
      auto *tone = static_cast<KtShader *>(node->datum);
      s = KiShaderAutoSetup(tone, nullptr);
      if (KI_FAILED(s) || node == list) return;  // the last shader maps nothing further
      // The next shader sets itself up from the picture this one tones (a kept buffer).
      if (record->buffer) post_process_with(c, tone, record);
    });
    if (pushed && pop) pop();
  }
  // Only a record borrowed here is cleaned up; one that the caller had set keeps its buffer and
  // its values. The borrowed record is reset after its buffer is destroyed, so no pointer to that
  // buffer survives into the next run.
  if (temporary) {
    if (record->buffer) {
      auto destroy = ki::callback<BufferSetFunc>(kBufferDestroy);
      s |= destroy ? destroy(record->buffer) : si::kBad;
    }
    *record = KtShaderAutoSetup{nullptr, 1.0, 1, 0, nullptr, nullptr};
    KiShaderAutoSetupSet(nullptr);
  }
  return s;
}
