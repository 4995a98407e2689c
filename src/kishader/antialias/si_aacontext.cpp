// Anti-aliasing contexts and the thread's anti-aliasing state: the life and the
// operations of a context, the contexts of the seven sample kinds with the shading
// events that move a thread between them, the texture antialiasing mode and the st
// range slots it chooses, the s/t ranges of the current sample, and the colour of a
// material over a patch. Everything here is the calling thread's: the state lives in
// its module context and a worker copies it.

#include <cstring>

#include "antialias/si_configurations.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_antialias.h"

// Declared here at global scope and not inside the unnamed namespace below, where it would be a
// different type. Only pointers to it are used, so its layout is not needed.
struct _view_config;  // the view module's record

namespace {

using si::kBad;
using si::kNoMemory;
using si::kNotAvailable;

using RangeFunc = KtStatus (*)(SiContext *, KtDouble *);
using RangeExtendedFunc = KtStatus (*)(SiContext *, KtDouble *, KtDouble *);
using ResolutionFunc = KtStatus (*)(_view_config *, KtNat32 *, KtNat32 *, KtDouble *);
using VertexFunc = KtStatus (*)(KtShaderProto *, void *, void *, void *);
using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);

// Also the answer given when a thread has no state. Its counts, 1, 6 and 2 in the quality table,
// are the ones ks_si_aa_defaults writes.
constexpr KtNat32 kDefaultQuality = 2;
// Doubles as the first capacity when push_index has to start a stack from nothing.
constexpr KtNat32 kStackSpare = 10;  // entries beyond the render depth
constexpr KtNat32 kViewGetResolution = 0x9041Du;
constexpr KtNat32 kViewWorldToScreen = 0x90411u;
constexpr KtNat32 kViewScreenToWorld = 0x9040Eu;
// The patch arrays in KiShadingEvalPatchColour have this size, so its check of the count has to
// refuse anything larger.
constexpr KtNat32 kPatchArguments = 4;  // vertices of a patch

SiContext *module_of(void *m) { return static_cast<SiContext *>(m); }
// Accepts a null module, so the event handlers need a single test of the result to cover both a
// missing module and a missing state.
KtAAState *state_of(void *m) { return m ? module_of(m)->aa_state : nullptr; }

/* ---- the index stack ------------------------------------------------------------------------- */

// Saves the current index; the stack grows when it is full (the render depth may have
// risen since the thread started). False when it cannot grow.
bool push_index(KtAAState *s) {
  // Growth doubles the capacity, 16 to 32 for example, and starts at 10 when there is no stack.
  // The new pointer goes through a local, so a failed call leaves the state's stack and capacity
  // as they were.
  if (s->index_depth >= s->index_capacity) {
    const KtNat32 grown = s->index_capacity ? s->index_capacity * 2 : kStackSpare;
    auto *stack = static_cast<KtNat32 *>(KiReallocate(s->index_stack, grown * sizeof(KtNat32)));
    if (!stack) return false;
    s->index_stack = stack;
    s->index_capacity = grown;
  }
  s->index_stack[s->index_depth++] = s->current_index;
  return true;
}

void pop_index(KtAAState *s) {
  // Keeps the unsigned depth from wrapping below zero; the current index then stays what it was.
  if (s->index_depth == 0) return;  // an end without its begin
  s->current_index = s->index_stack[--s->index_depth];
}

// Enters a nested sample kind. A begin whose index could not be saved keeps the
// enclosing index, and its end restores nothing.
void enter(KtAAState *s, KtNat32 index) {
  // The count of lost begins keeps later ends in step. With one begin saved and two lost after it,
  // the first two ends lower the count and the third restores the saved index.
  if (push_index(s)) s->current_index = index;
  else ++s->index_lost;
}

void leave(KtAAState *s) {
  if (s->index_lost) --s->index_lost;
  else pop_index(s);
}

// Sends an event to the context of one sample kind. An empty slot or a context without an event
// function is passed over, and the context's own status is not handed on: the answer is 0.
KtStatus forward(SiContext *c, KtAAState *s, KtNat32 event, void *data, KtNat32 index) {
  KtAAContext *ctx = s->contexts[index];
  if (ctx && ctx->event) ctx->event(c, ctx, event, data, index);
  return 0;
}

// The event data a context receives with a ray: the new direction and the eye point
// of the surface the ray leaves.
SiAARayEvent ray_event(const SiContext *c, void *data) {
  // Both members are pointers to data that lives elsewhere, and either may be null: the direction
  // when the event carries no data, the eye point when no globals are set.
  const auto *r = static_cast<const KtRayEventData *>(data);
  return SiAARayEvent{r ? r->direction : nullptr, c->globals ? &c->globals->E : nullptr};
}

// Shared start of the three ray kinds. The index is entered before the context is told, and the
// context is picked by the index given, not by the current one, so it hears of the ray even when
// the old index could not be saved. The ray record is a local and is valid only during the call.
KtStatus ray_begin(void *m, KtNat32 event, void *data, KtNat32 index) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  SiContext *c = module_of(m);
  // The st area kept so far belongs to the surface the ray leaves and must not be reused for the
  // one it meets.
  s->st_area_valid = 0;
  enter(s, index);
  SiAARayEvent ray = ray_event(c, data);
  return forward(c, s, event, &ray, index);
}

// The enclosing index is back in place before the context hears of the end. The end carries no
// data, unlike the begin.
KtStatus ray_end(void *m, KtNat32 event, KtNat32 index) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  leave(s);
  return forward(module_of(m), s, event, nullptr, index);
}

/* ---- quality ------------------------------------------------------------------------------------ */

void counts_from_quality(KtAAState *s) {
  // Turns the quality level into the three counts of the state. It runs when a thread is
  // initialised, so a level set later takes effect at the next initialisation.
  struct Counts {
    KtNat32 rectangles, squares, budget;
  };
  static constexpr Counts kLevels[] = {{0, 0, 0}, {1, 3, 1}, {1, 6, 2}, {0, 0, 0}, {3, 9, 5}, {8, 18, 9}};
  const KtEnum q = s->quality_level;
  // Rows 0 and 3 are fillers that keep the table indexed by level. Level 4 gives 3, 9 and 5, for
  // instance, while 3 or 6 returns here and the former counts stay. The test also keeps the index
  // inside the six rows.
  if (q == 0 || q >= 6 || q == 3) return;  // other levels keep the counts
  s->rectangles_wanted = kLevels[q].rectangles;
  s->squares_wanted = kLevels[q].squares;
  s->sample_budget = kLevels[q].budget;
}

/* ---- contexts of a state ------------------------------------------------------------------------------ */

// Each context once, later indices holding the same one cleared first.
KtStatus destroy_contexts(KtAAState *s) {
  // Frees the contexts at the indices and the pushed ones. ks_si_aa_defaults puts one context at
  // three indices, so without the inner loop it would be destroyed three times.
  KtStatus status = 0;
  for (KtNat32 i = 0; i < KI_AA_INDICES; ++i) {
    KtAAContext *ctx = s->contexts[i];
    if (!ctx) continue;
    for (KtNat32 j = i + 1; j < KI_AA_INDICES; ++j)
      if (s->contexts[j] == ctx) s->contexts[j] = nullptr;
    s->contexts[i] = nullptr;
    status |= KiAAContextDestroy(ctx);
  }
  // The link is read before the context holding it is destroyed.
  while (KtAAContext *p = s->pushed) {
    s->pushed = p->link;
    status |= KiAAContextDestroy(p);
  }
  return status;
}

// Points a context's configuration data at the state it serves.
void data_to_state(KtAAContext *ctx, KtAAState *s) {
  // Configuration data keeps a pointer back to its state. It has to be set again whenever a
  // context is installed in another state, or the context would go on using the old one.
  if (!ctx || !ctx->data) return;
  // The kind decides the real type behind the untyped data, so each cast must agree with what that
  // configuration allocates. Data of other kinds is left untouched.
  switch (ctx->configuration_kind) {
    case KI_AA_ST_AUTOMATIC:
    case KI_AA_ST_FIXED: static_cast<SiAAData *>(ctx->data)->state = s; break;
    case KI_AA_ST_PROJECT: static_cast<SiTr2Scn *>(ctx->data)->state = s; break;
    default: break;
  }
}

// Makes a context with both sides configured, or returns null and puts the reason in *status. On
// success *status is not written, so a caller may reuse one variable over several calls.
KtAAContext *configured(KtStatus *status, KtNat32 first_side, KtNat32 first_kind, KtNat32 first_arg,
                        KtNat32 second_kind, KtNat32 second_arg) {
  KtAAContext *ctx = KiAAContextCreate();
  if (!ctx) {
    *status = kNoMemory;
    return nullptr;
  }
  // first_side 0: the s/t side first, then the pixel side; 1 the other way round.
  KtStatus s = first_side == 0 ? KiAAContextSTConfigure(ctx, first_kind, first_arg)
                               : KiAAContextPPConfigure(ctx, first_kind, first_arg);
  // The second side is tried only after the first has succeeded, and any failure ends in the
  // destruction below, so the caller has nothing half made to free.
  if (!KI_FAILED(s))
    s = first_side == 0 ? KiAAContextPPConfigure(ctx, second_kind, second_arg)
                        : KiAAContextSTConfigure(ctx, second_kind, second_arg);
  if (KI_FAILED(s)) {
    KiAAContextDestroy(ctx);
    *status = s;
    return nullptr;
  }
  return ctx;
}

/* ---- the st range slots --------------------------------------------------------------------------- */

KtStatus st_range_aa_based(SiContext *c, KtDouble *range) {
  // Reads the st range from the thread's current context by asking for a decomposition into a
  // single rectangle. A disabled context or one without the function fails in the query, and the
  // range is then not written.
  KtAAContext *ctx = ks_si_aa_context_get(c);
  if (!ctx) return kNotAvailable;
  KtNat32 count = 1;
  KtSTRect *r = nullptr;
  const KtStatus s = KiAAContextGetDecomposedSTArea(ctx, 1, 0.45, 0, &count, &r);
  if (KI_FAILED(s)) return s;
  // A status of success does not prove that a rectangle exists, so both the pointer and the count
  // are checked before it is read.
  if (!r || count == 0) return kNotAvailable;
  range[0] = r->s0;
  range[1] = r->s1;
  range[2] = r->t0;
  range[3] = r->t1;
  return s;
}

// The bounds of s, t, t - s and t + s over count points (s, t, ...).
void bounds_of(const KtFloat *points, KtNat32 count, KtNat32 stride, KtDouble *range, KtDouble *diagonal) {
  // The first point sets both ends of each pair and later ones widen them. For (0,0), (1,0) and
  // (1,1) this gives s 0 to 1, t 0 to 1, t - s from -1 to 0 and t + s from 0 to 2. With no points
  // nothing is written.
  for (KtNat32 i = 0; i < count; ++i) {
    const KtDouble s = points[i * stride], t = points[i * stride + 1];
    const KtDouble values[4] = {s, t, t - s, t + s};
    for (int k = 0; k < 4; ++k) {
      if (k >= 2 && !diagonal) break;
      // Each quantity takes two places, the minimum and then the maximum: s and t go to range 0-1
      // and 2-3, t - s and t + s to diagonal 0-1 and 2-3.
      KtDouble *pair = k < 2 ? range + 2 * k : diagonal + 2 * (k - 2);
      if (i == 0 || values[k] < pair[0]) pair[0] = values[k];
      if (i == 0 || values[k] > pair[1]) pair[1] = values[k];
    }
  }
}

// The extended variant needs the polygon itself, since the diagonal bounds cannot be recovered
// from a rectangle.
KtStatus st_range_ext_aa_based(SiContext *c, KtDouble *range, KtDouble *diagonal) {
  KtAAContext *ctx = ks_si_aa_context_get(c);
  if (!ctx) return kNotAvailable;
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  const KtStatus s = KiAAContextGetSTAreaPoly(ctx, 3, &count, &points);
  if (KI_FAILED(s)) return s;
  // The points are three floats apart and the first two are s and t. An empty polygon writes
  // neither output, though the status is still 0.
  if (points && count) bounds_of(points, count, 3, range, diagonal);
  return 0;
}

// The s and t of the renderer's pixel polygon's vertices (at most 20) into points;
// false without a polygon, *made false when no shade-context polygon could be made.
bool renderer_polygon_st(KtFloat *points, KtNat32 *count, bool *made) {
  bool found = false;
  KtSCref *ring = ks_si_renderer_polygon(&found);
  *made = ring != nullptr;
  *count = ring ? ks_si_ring_st(ring, points, 2, si::kFootprintPoints) : 0;
  // The ring was made for this one reading; s and t have been copied out, so it is released
  // whether or not a polygon was found.
  KiShadeContextPolygonDestroy(ring);
  return found;
}

// Takes the range from the renderer's pixel polygon and does not use the context at all. A missing
// polygon and one that could not be made get the same answer here, while the extended variant
// below tells them apart.
KtStatus st_range_pp_based(SiContext *, KtDouble *range) {
  KtFloat points[si::kFootprintPoints * 2];
  KtNat32 count = 0;
  bool made = false;
  if (!renderer_polygon_st(points, &count, &made) || !made) return kNotAvailable;
  // The null diagonal makes bounds_of stop after s and t.
  bounds_of(points, count, 2, range, nullptr);
  return 0;
}

KtStatus st_range_ext_pp_based(SiContext *, KtDouble *range, KtDouble *diagonal) {
  KtFloat points[si::kFootprintPoints * 2];
  KtNat32 count = 0;
  bool made = false;
  if (!renderer_polygon_st(points, &count, &made)) return kNotAvailable;
  // The renderer did have a polygon but its shade-context form could not be made, which is
  // reported as a failure and not as something unavailable.
  if (!made) return KI_STATUS_FAIL;
  bounds_of(points, count, 2, range, diagonal);
  return 0;
}

// The slot of the current sample: A for the renderer's own eye samples at top level
// with the image filter present, else by the shading-context index.
int range_slot(const SiContext *c) {
  // The result, 0 to 3, indexes the four range slots A to D that ks_si_init_image_aa_methods
  // fills. The pixel sample is tested first, so it takes slot 0 whatever the current index is.
  const KtShaderGlobals *g = c->globals;
  if (g && g->sample_type == KI_SAMPLE_PIXEL && c->pixel_polygons && c->pixel_polygon_get) return 0;
  // The default covers the eye, the three ray kinds and also index 0, when no sample is open.
  switch (c->aa_state->current_index) {
    case KI_AA_INDEX_LIGHTS: return 2;
    case KI_AA_INDEX_BAKE:
    case KI_AA_INDEX_PATCH: return 3;
    default: return 1;
  }
}

}  // namespace

/* ---- life of a context ------------------------------------------------------------------------------ */

KI_API KtAAContext *KiAAContextCreate(void) {
  auto *ctx = static_cast<KtAAContext *>(KiAllocate(sizeof(KtAAContext)));
  if (!ctx) return nullptr;
  // The zero fill leaves all function pointers null, and the calls below test for that before
  // using them. A context without a configuration therefore answers that a query is not available.
  std::memset(ctx, 0, sizeof *ctx);
  ctx->enabled = 1;
  ctx->softness = ctx->current_softness = 1.0;
  ctx->configuration_kind = KI_AA_KIND_NONE;
  return ctx;
}

// The configuration's own destroy function runs first, while the context it needs is still there.
// A null context is accepted, which ks_si_aa_defaults relies on when it clears a partly filled
// set.
KI_API KtStatus KiAAContextDestroy(KtAAContext *ctx) {
  if (!ctx) return 0;
  const KtStatus s = ctx->destroy ? ctx->destroy(ctx) : 0;
  if (ctx->tpp_polygon) KiShadeContextPolygonDestroy(ctx->tpp_polygon);
  KiDeallocate(ctx);
  return s;
}

// Starts from a byte copy and then takes out what must not be shared: the link into a pushed stack
// and the polygon, which KiAAContextDestroy would otherwise release once for each of the two.
KI_API KtAAContext *KiAAContextCopy(KtAAContext *ctx) {
  if (!ctx) return nullptr;
  auto *copy = static_cast<KtAAContext *>(KiAllocate(sizeof(KtAAContext)));
  if (!copy) return nullptr;
  std::memcpy(copy, ctx, sizeof *copy);
  copy->link = nullptr;
  copy->tpp_polygon = nullptr;
  // The configuration knows how to duplicate its own data. If that gives null, the block is simply
  // released, without the destroy function, because the copy owns nothing else yet.
  if (ctx->data && ctx->copy) {
    copy->data = ctx->copy(ctx, copy);
    if (!copy->data) {
      KiDeallocate(copy);
      return nullptr;
    }
  }
  return copy;
}

// Hands the pixel side to the configuration of the given kind. An unknown kind changes nothing and
// still answers 0, and the argument is not used for KI_AA_PP_USE_TPP.
KI_API KtStatus KiAAContextPPConfigure(KtAAContext *ctx, KtNat32 kind, KtNat32 arg) {
  if (!ctx) return kBad;
  switch (kind) {
    case KI_AA_PP_USE_TPP: return ks_si_aac_conf_pp_use_tpp(ctx);
    case KI_AA_PP_PROJECT: return ks_si_aac_conf_pp_project_to_image(ctx, arg);
    case KI_AA_PP_AUTOMATIC: return ks_si_aac_conf_pp_automatic(ctx, arg);
    case KI_AA_PP_FIXED: return ks_si_aac_conf_pp_fixed(ctx, arg);
    default: return 0;
  }
}

// The counterpart for the s/t side, with the same treatment of unknown kinds. The automatic
// configuration takes no argument, so the one given is dropped.
KI_API KtStatus KiAAContextSTConfigure(KtAAContext *ctx, KtNat32 kind, KtNat32 arg) {
  if (!ctx) return kBad;
  switch (kind) {
    case KI_AA_ST_TEXSPACE: return ks_si_aac_conf_st_use_texspace(ctx, arg);
    case KI_AA_ST_DERIVATIVES: return ks_si_aac_conf_st_use_derivatives(ctx, arg);
    case KI_AA_ST_AUTOMATIC: return ks_si_aac_conf_st_automatic(ctx);
    case KI_AA_ST_FIXED: return ks_si_aac_conf_st_fixed(ctx, arg);
    case KI_AA_ST_PROJECT: return ks_si_aac_conf_st_project_to_image(ctx, arg);
    default: return 0;
  }
}

// A null context or value is a bad call, while a context whose configuration takes no arguments
// answers that this is not available.
KI_API KtStatus KiAAContextPPSetArg(KtAAContext *ctx, KtNat32 id, const _data *value) {
  if (!ctx || !value) return kBad;
  return ctx->pp_set_arg ? ctx->pp_set_arg(ctx, id, value) : kNotAvailable;
}

KI_API KtStatus KiAAContextSTSetArg(KtAAContext *ctx, KtNat32 id, const _data *value) {
  if (!ctx || !value) return kBad;
  return ctx->st_set_arg ? ctx->st_set_arg(ctx, id, value) : kNotAvailable;
}

// A context without a getter counts as a bad call here, whereas the other three argument functions
// answer kNotAvailable. Code that tells the two statuses apart has to allow for this.
KI_API KtStatus KiAAContextPPGetArg(KtAAContext *ctx, KtNat32 id, _data *value) {
  if (!ctx || !value || !ctx->pp_get_arg) return kBad;
  return ctx->pp_get_arg(ctx, id, value);
}

KI_API KtStatus KiAAContextSTGetArg(KtAAContext *ctx, KtNat32 id, _data *value) {
  if (!ctx || !value) return kBad;
  return ctx->st_get_arg ? ctx->st_get_arg(ctx, id, value) : kNotAvailable;
}

// Zero is allowed and a negative value is refused without a change. current_softness is not
// touched.
KI_API KtStatus KiAAContextSetSoftness(KtAAContext *ctx, KtDouble softness) {
  if (!ctx || softness < 0.0) return kBad;
  ctx->softness = softness;  // a NaN is kept as it is
  return 0;
}

// Returns the former value so that a caller can switch a context off for a while and then put back
// exactly what was there.
KI_API KtInt32 KiAAContextSetEnabled(KtAAContext *ctx, KtInt32 enabled) {
  if (!ctx) return 0;
  const KtInt32 previous = ctx->enabled;
  ctx->enabled = enabled;
  return previous;
}

KI_API KtInt32 KiAAContextGetEnabled(KtAAContext *ctx) { return ctx ? ctx->enabled : 0; }

/* ---- the calling thread's contexts ------------------------------------------------------------------ */

KI_API KtAAContext *KiAAContextGet(void) { return ks_si_aa_context_get(ks_si_context()); }

// Installs a context for the sample kind being shaded now. Index 0 means that no sample is open,
// so there is no slot to fill. The state will destroy the new context with its others; the one it
// replaces is not destroyed here.
KI_API KtStatus KiAAContextSet(KtAAContext *ctx) {
  SiContext *c = ks_si_context();
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || s->current_index == 0) return kBad;
  s->contexts[s->current_index] = ctx;
  return 0;
}

// Like KiAAContextSet but for a chosen index, from 1 to KI_AA_INDICES - 1. The same context may be
// put at several indices, because destroy_contexts frees it once.
KI_API KtStatus KiAAContextSetShadingContext(KtAAContext *ctx, KtNat32 index) {
  SiContext *c = ks_si_context();
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || index == 0 || index >= KI_AA_INDICES) return kBad;
  s->contexts[index] = ctx;
  return 0;
}

KI_API KtAAContext *KiAAContextGetShadingContext(KtNat32 index) {
  SiContext *c = ks_si_context();
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || index == 0 || index >= KI_AA_INDICES) return nullptr;
  return s->contexts[index];
}

// Pushes a copy, so the caller still owns the context it passed. The pushed list is separate from
// the contexts at the indices, and pushing does not change which one is current.
KI_API KtStatus KiAAContextPush(KtAAContext *ctx) {
  SiContext *c = ks_si_context();
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || !ctx) return kBad;
  KtAAContext *copy = KiAAContextCopy(ctx);
  if (!copy) return kNoMemory;
  copy->link = s->pushed;
  s->pushed = copy;
  return 0;
}

// The popped copy passes to the caller, who must destroy it: once unlinked, it is no longer
// reached when the state is cleared. An empty list gives null.
KI_API KtAAContext *KiAAContextPop(void) {
  SiContext *c = ks_si_context();
  KtAAState *s = c ? c->aa_state : nullptr;
  KtAAContext *top = s ? s->pushed : nullptr;
  if (!top) return nullptr;
  s->pushed = top->link;
  top->link = nullptr;
  return top;
}

// Builds the complete default set before touching the contexts the state holds, so a failure
// leaves those in place. The quality level and its counts have already been reset by then.
KtStatus ks_si_aa_defaults(KtAAState *s) {
  if (!s) return kBad;
  s->quality_level = kDefaultQuality;
  s->rectangles_wanted = 1;
  s->squares_wanted = 6;
  s->sample_budget = 2;
  // The five contexts in the order of their indices, each side in the order it is set.
  KtStatus status = 0;
  // Starts as nulls, and each step below runs only if the one before it gave a context. The last
  // element alone therefore tells whether all five were made.
  KtAAContext *made[5] = {};
  made[0] = configured(&status, 0, KI_AA_ST_PROJECT, 1, KI_AA_PP_PROJECT, 1);
  // This is the one context whose pixel side is configured before its s/t side, as the leading 1
  // says.
  if (made[0]) made[1] = configured(&status, 1, KI_AA_PP_PROJECT, 2, KI_AA_ST_PROJECT, 2);
  if (made[1]) made[2] = configured(&status, 0, KI_AA_ST_PROJECT, 5, KI_AA_PP_PROJECT, 5);
  if (made[2]) made[3] = configured(&status, 0, KI_AA_ST_AUTOMATIC, 0, KI_AA_PP_AUTOMATIC, 6);
  if (made[3]) made[4] = configured(&status, 0, KI_AA_ST_FIXED, 7, KI_AA_PP_FIXED, 7);
  if (!made[4]) {
    // The entries after the failed step are still null, which KiAAContextDestroy accepts.
    for (KtAAContext *ctx : made) KiAAContextDestroy(ctx);
    return status;
  }
  // The new set replaces whatever the state held.
  KtAAContext *keep = s->pushed;
  // The pushed list is hidden for the moment, because destroy_contexts would free it as well, and
  // the pushed contexts are to survive a return to the defaults.
  s->pushed = nullptr;
  status |= destroy_contexts(s);
  s->pushed = keep;
  s->contexts[KI_AA_INDEX_EYE] = made[0];
  // Reflected, refracted and other secondary rays share one context, so an event sent to all
  // indices reaches it three times with a different index each time.
  s->contexts[KI_AA_INDEX_REFLECTED] = s->contexts[KI_AA_INDEX_REFRACTED] = s->contexts[KI_AA_INDEX_SECONDARY] =
      made[1];
  s->contexts[KI_AA_INDEX_LIGHTS] = made[2];
  s->contexts[KI_AA_INDEX_BAKE] = made[3];
  s->contexts[KI_AA_INDEX_PATCH] = made[4];
  // Done last, so that the data of the new contexts points at the state they now serve.
  for (KtAAContext *ctx : made) data_to_state(ctx, s);
  return status;
}

KI_API KtStatus KiAAContextSetDefaults(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_aa_defaults(c->aa_state) : kBad;
}

/* ---- queries ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiAAContextGetSTAreaPoly(KtAAContext *ctx, KtNat32 id, KtNat32 *count, KtFloat **points) {
  if (!ctx || !count || !points) return kBad;
  // A disabled context is treated like one without the function, so switching it off makes the
  // area queries unavailable without taking its configuration away.
  if (!ctx->enabled || !ctx->find_st_area_poly) return kNotAvailable;
  return ctx->find_st_area_poly(ctx, id, count, points);
}

// The count goes in as well as out: st_range_aa_based sets it to 1 to ask for a single rectangle.
KI_API KtStatus KiAAContextGetDecomposedSTArea(KtAAContext *ctx, KtInt32 method, KtDouble tolerance,
                                               KtBoolean clamp, KtNat32 *count, KtSTRect **rectangles) {
  if (!ctx || !count || !rectangles) return kBad;
  if (!ctx->enabled || !ctx->find_decomposed_st_area) return kNotAvailable;
  return ctx->find_decomposed_st_area(ctx, method, tolerance, clamp, count, rectangles);
}

// The answer is a pointer with no room for a status, so a null context, a disabled one and one
// without the function all give null.
KI_API KtSCref *KiAAContextGetPPAreaPoly(KtAAContext *ctx, KtNat32 id) {
  if (!ctx || !ctx->enabled || !ctx->spp.polygon) return nullptr;
  return ctx->spp.polygon(ctx, id);
}

KI_API KtStatus KiAAContextGetSPPCoordsP(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  if (!ctx || !count || !points) return kBad;
  if (!ctx->enabled || !ctx->spp.p) return kNotAvailable;
  return ctx->spp.p(ctx, count, points);
}

KI_API KtStatus KiAAContextGetSPPCoordsPw(KtAAContext *ctx, KtNat32 *count, KtFloat **points) {
  if (!ctx || !count || !points) return kBad;
  if (!ctx->enabled || !ctx->spp.pw) return kNotAvailable;
  return ctx->spp.pw(ctx, count, points);
}

KI_API KtStatus KiAAContextGetSPPCoordsPwN(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals) {
  if (!ctx || !count || !points || !normals) return kBad;
  if (!ctx->enabled || !ctx->spp.pw_n) return kNotAvailable;
  return ctx->spp.pw_n(ctx, count, points, normals);
}

/* ---- notifying a context ------------------------------------------------------------------------------- */

KI_API KtStatus KiAAContextSetForScreenSample(KtAAContext *ctx, void *, const KtFloat *bounds) {
  // A context that takes no events has nothing to update, so it answers 0 even without bounds.
  // With an event function, missing bounds are an error.
  if (!ctx || !ctx->event) return 0;
  if (!bounds) return kBad;
  // The bounds come as low and high in x, then low and high in y: 10, 10.5, 4, 6 gives a size of
  // 0.5 by 2. The first operand is widened, so the subtraction is done in double.
  KtDouble size[2] = {static_cast<KtDouble>(bounds[1]) - bounds[0], static_cast<KtDouble>(bounds[3]) - bounds[2]};
  return ctx->event(ks_si_context(), ctx, KI_EVENT_FRONT_SAMPLE_BEGIN, size, KI_AA_INDEX_REFLECTED);
}

namespace {

// Tells one given context about a ray directly. Unlike ray_begin it leaves the thread's current
// index and its kept st area alone, so it needs no matching end.
KtStatus update_for_ray(KtAAContext *ctx, KtShaderGlobals *g, const KtVector *direction, KtNat32 event,
                        KtNat32 index) {
  if (!ctx || !ctx->event) return 0;
  if (!g || !direction) return kBad;
  SiAARayEvent ray{direction, &g->E};
  return ctx->event(ks_si_context(), ctx, event, &ray, index);
}

KtStatus reset(KtAAContext *ctx, KtNat32 event) {
  if (!ctx || !ctx->event) return 0;
  // A record with two null pointers is sent instead of a null record, so a context that reads the
  // members of the ray still finds them.
  SiAARayEvent none{nullptr, nullptr};
  return ctx->event(ks_si_context(), ctx, event, &none, KI_AA_INDEX_SECONDARY);
}

}  // namespace

KI_API KtStatus KiAAContextUpdateForReflectedRay(KtAAContext *ctx, KtShaderGlobals *g, const KtVector *direction) {
  return update_for_ray(ctx, g, direction, KI_EVENT_REFLECTED_RAY_BEGIN, KI_AA_INDEX_REFLECTED);
}

KI_API KtStatus KiAAContextUpdateForRefractedRay(KtAAContext *ctx, KtShaderGlobals *g, const KtVector *direction) {
  return update_for_ray(ctx, g, direction, KI_EVENT_REFRACTED_RAY_BEGIN, KI_AA_INDEX_REFRACTED);
}

KI_API KtStatus KiAAContextUpdateForUndefSecondaryRay(KtAAContext *ctx, KtShaderGlobals *g,
                                                      const KtVector *direction) {
  return update_for_ray(ctx, g, direction, KI_EVENT_SECONDARY_RAY_BEGIN, KI_AA_INDEX_SECONDARY);
}

KI_API KtStatus KiAAContextPReset(KtAAContext *ctx) { return reset(ctx, 21); }
KI_API KtStatus KiAAContextSTReset(KtAAContext *ctx) { return reset(ctx, KI_EVENT_TEXTURE_COORDINATES_RESET); }
KI_API KtStatus KiAAContextUpdateForFiltering(KtAAContext *) { return 0; }
KI_API KtStatus KiAAContextUpdateForShadowTest(KtAAContext *) { return 0; }
KI_API KtStatus KiAAContextViewReset(KtAAContext *) { return 0; }

/* ---- events ------------------------------------------------------------------------------------------- */

KtStatus ks_si_notify_aa_objects(SiContext *c, KtNat32 event, void *data, KtAAState *s) {
  if (!c || !s) return kBad;
  KtStatus status = 0;
  // The loop goes by index and not by context, so one installed at several indices receives the
  // event for each. The statuses are joined with or, and a failure does not keep the rest from
  // being told.
  for (KtNat32 i = 0; i < KI_AA_INDICES; ++i) {
    KtAAContext *ctx = s->contexts[i];
    if (ctx && ctx->event) status |= ctx->event(c, ctx, event, data, i);
  }
  return status;
}

KtDouble ks_si_render_depth(void) {
  _data v = ki::data_none();
  // Without a readable depth the answer is 0, and the index stack then starts with its spare
  // entries alone.
  if (KiControlGet(si::kControlRenderDepth, &v) != 0) return 0;
  switch (v.type) {
    // The control's type decides which member holds the value. Negative numbers become 0, as does
    // a floating NaN, because it fails the comparison; this matters since the caller converts the
    // result to an unsigned integer.
    case KI_TYPE_INT32: return v.value.int32 > 0 ? v.value.int32 : 0;
    case KI_TYPE_DOUBLE: return v.value.dbl > 0 ? v.value.dbl : 0;
    case KI_TYPE_FLOAT: return v.value.flt > 0 ? v.value.flt : 0;
    default: return v.value.nat32;
  }
}

// Fetched again at each thread initialisation. KiAAContextInitThread is prepared for a missing
// resolution function.
void ks_si_aa_fetch_view_functions(SiContext *c) {
  c->view_get_resolution = KiCallBackGet(kViewGetResolution);
  c->view_world_to_screen = KiCallBackGet(kViewWorldToScreen);
  c->view_screen_to_world = KiCallBackGet(kViewScreenToWorld);
}

void ks_si_sample_screen_position(const SiContext *, const KtShaderGlobals *g, KtDouble *x, KtDouble *y) {
  *x = g->xi;
  *y = g->yi;
}

KI_API KtStatus KiAAContextInitThread(void *m, KtNat32, void *data) {
  // A module without a state is no error here or at thread termination, while the sample and ray
  // handlers answer kNoState.
  KtAAState *s = state_of(m);
  if (!s) return 0;
  SiContext *c = module_of(m);
  ks_si_aa_fetch_view_functions(c);
  // 1. The index stack, render depth + 10 entries.
  const auto depth = static_cast<KtNat32>(ks_si_render_depth());
  // A state may be initialised more than once, so the stack of the earlier time is released first.
  KiDeallocate(s->index_stack);
  // A render depth of 6 gives 16 entries. This is a starting size, not a limit, because push_index
  // can enlarge it.
  s->index_capacity = depth + kStackSpare;
  s->index_stack = static_cast<KtNat32 *>(KiAllocate(s->index_capacity * sizeof(KtNat32)));
  s->index_depth = s->index_lost = 0;
  s->current_index = 0;
  if (!s->index_stack) {
    // With a capacity of 0 a later push tries to allocate afresh instead of writing through the
    // null pointer.
    s->index_capacity = 0;
    return kNoMemory;
  }
  // 2. Half a pixel in screen units.
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1.0;
  auto resolution = reinterpret_cast<ResolutionFunc>(c->view_get_resolution);
  // If the view function is missing or fails, the size is read from the view parameters, and a
  // missing parameter counts as 0.
  if (!resolution || resolution(nullptr, &width, &height, &aspect) != 0) {
    const auto *w = static_cast<const KtNat32 *>(c->view_parameters[6]);
    const auto *h = static_cast<const KtNat32 *>(c->view_parameters[7]);
    width = w ? *w : 0;
    height = h ? *h : 0;
  }
  // For a width of 1000 pixels this is 0.0005. A width of 0 is treated as one pixel, which gives
  // 0.5 and avoids a division by zero.
  s->half_pixel_width = width ? 0.5f / static_cast<KtFloat>(width) : 0.5f;
  s->half_pixel_height = height ? 0.5f / static_cast<KtFloat>(height) : 0.5f;
  // Until a front sample gives its own size, a sample counts as a whole pixel.
  s->half_sample_width = s->half_pixel_width;
  s->half_sample_height = s->half_pixel_height;
  // 3, 4.
  counts_from_quality(s);
  s->st_area_valid = 0;
  s->aa_active = 1;
  s->current_light_sample = nullptr;
  SiViewPlane view{};
  // Stays zero when no view plane is available; otherwise it becomes the vector from the eye to
  // the plane's origin. It is set before the contexts are notified, so they find the state
  // complete.
  s->eye_to_view_plane = KtVector{0, 0, 0};
  if (ks_si_view_plane(c, &view))
    s->eye_to_view_plane = si::vec(si::V3{view.origin[0] - view.eye[0], view.origin[1] - view.eye[1],
                                          view.origin[2] - view.eye[2]});
  // 5.
  return ks_si_notify_aa_objects(c, KI_EVENT_THREAD_INITIALISE, data, s);
}

KI_API KtStatus KiAAContextTermThread(void *m, KtNat32, void *data) {
  KtAAState *s = state_of(m);
  if (!s) return 0;
  // The contexts are told before anything is released, so they still see the thread's state as it
  // was.
  const KtStatus status = ks_si_notify_aa_objects(module_of(m), KI_EVENT_THREAD_TERMINATE, data, s);
  KiDeallocate(s->index_stack);
  // Cleared so that the later release in ks_si_aacs_destroy or ks_si_term_aacs does not free the
  // stack again.
  s->index_stack = nullptr;
  s->index_capacity = s->index_depth = s->index_lost = 0;
  return status;
}

KI_API KtStatus KiAAContextFrontSampleBegin(void *m, KtNat32 id, void *data) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  // A front sample opens only at top level. When another kind is already current the begin is
  // ignored, with no index saved.
  if (s->current_index != 0) return 0;
  if (!push_index(s)) return kNoMemory;
  s->current_index = KI_AA_INDEX_EYE;
  s->st_area_valid = 0;
  // The same handler serves alpha rays and tells them apart by the event. An alpha ray carries no
  // sample size, so the half sizes stay, and the flag lets KiAAContextFrontSampleEnd match the
  // right end.
  if (id == KI_EVENT_ALPHA_RAY_BEGIN) {
    s->alpha_sample = 1;
    return 0;
  }
  s->alpha_sample = 0;
  const auto *size = static_cast<const KtDouble *>(data);
  // Without data the sample is one pixel in size. With a half pixel of 0.0005 and a size of 0.5
  // the half sample becomes 0.00025.
  const KtDouble w = size ? size[0] : 1.0, h = size ? size[1] : 1.0;
  s->half_sample_width = static_cast<KtFloat>(s->half_pixel_width * w);
  s->half_sample_height = static_cast<KtFloat>(s->half_pixel_height * h);
  return 0;
}

KI_API KtStatus KiAAContextFrontSampleEnd(void *m, KtNat32 id, void *) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  const bool alpha_end = id == KI_EVENT_ALPHA_RAY_END;
  // An end closes the sample only if it is of the kind that opened it. An alpha ray begun inside a
  // front sample was ignored at its begin, so its end finds the flag at 0 and is ignored too, and
  // the front sample stays open.
  if (s->current_index == KI_AA_INDEX_EYE && alpha_end == (s->alpha_sample != 0)) pop_index(s);
  return 0;
}

// Uses the eye index like a front sample, and likewise only at top level, but changes neither the
// sample size nor the alpha flag.
KI_API KtStatus KiAAContextBackSampleBegin(void *m, KtNat32, void *) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  if (s->current_index != 0) return 0;
  s->st_area_valid = 0;
  if (!push_index(s)) return kNoMemory;
  s->current_index = KI_AA_INDEX_EYE;
  return 0;
}

KI_API KtStatus KiAAContextBackSampleEnd(void *m, KtNat32, void *) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  // Ends that come while another kind is current, or when nothing is open, are passed over.
  if (s->current_index == KI_AA_INDEX_EYE) pop_index(s);
  return 0;
}

KI_API KtStatus KiAAContextLightsBegin(void *m, KtNat32 id, void *data) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  // Entered through the index stack, because lights are reached from inside other sample kinds and
  // the enclosing kind must come back afterwards.
  enter(s, KI_AA_INDEX_LIGHTS);
  return forward(module_of(m), s, id, data, KI_AA_INDEX_LIGHTS);
}

// Restores the enclosing index and nothing else; the context of the lights is not told of the end.
KI_API KtStatus KiAAContextLightsEnd(void *m, KtNat32, void *) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  leave(s);
  return 0;
}

// A shadow test does not change the index, so the context of the enclosing sample kind stays
// current during it.
KI_API KtStatus KiAAContextShadowBegin(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextShadowEnd(void *, KtNat32, void *) { return 0; }

KI_API KtStatus KiAAContextRefractedRayBegin(void *m, KtNat32 id, void *data) {
  return ray_begin(m, id, data, KI_AA_INDEX_REFRACTED);
}
KI_API KtStatus KiAAContextRefractedRayEnd(void *m, KtNat32 id, void *) { return ray_end(m, id, KI_AA_INDEX_REFRACTED); }
KI_API KtStatus KiAAContextReflectedRayBegin(void *m, KtNat32 id, void *data) {
  return ray_begin(m, id, data, KI_AA_INDEX_REFLECTED);
}
KI_API KtStatus KiAAContextReflectedRayEnd(void *m, KtNat32 id, void *) { return ray_end(m, id, KI_AA_INDEX_REFLECTED); }
KI_API KtStatus KiAAContextSecondaryRayBegin(void *m, KtNat32 id, void *data) {
  return ray_begin(m, id, data, KI_AA_INDEX_SECONDARY);
}
KI_API KtStatus KiAAContextSecondaryRayEnd(void *m, KtNat32 id, void *) { return ray_end(m, id, KI_AA_INDEX_SECONDARY); }

KI_API KtStatus KiAAContextStReset(void *m, KtNat32, void *) {
  KtAAState *s = state_of(m);
  if (!s) return si::kNoState;
  // Marks the kept area as out of date, so that it is not used with texture coordinates that have
  // since changed.
  s->st_area_valid = 0;
  return 0;
}

KI_API KtStatus KiAAContextVertexShadeBegin(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextVertexShadeEnd(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextPolygonInitialise(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextPwReset(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextScnReset(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextFilteringBegin(void *, KtNat32, void *) { return 0; }
KI_API KtStatus KiAAContextFilteringEnd(void *, KtNat32, void *) { return 0; }

/* ---- the mode and the range slots ----------------------------------------------------------------- */

void ks_si_init_image_aa_methods(SiContext *c) {
  // Chooses the functions behind the four range slots. It must run whenever the mode changes and
  // once for a new state, whose slots are otherwise null.
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s) return;
  ks_si_set_image_aa_functions(c);
  static constexpr KtBitfield kBits[4] = {KI_AA_MODE_RANGE_A, KI_AA_MODE_RANGE_B, KI_AA_MODE_RANGE_C,
                                          KI_AA_MODE_RANGE_D};
  for (int i = 0; i < 4; ++i) {
    // A set bit takes the slot's range from the anti-aliasing context, a clear one from the
    // renderer's pixel polygon. The plain and the extended table follow the same bit, so both
    // kinds of query use one source.
    const bool aa = (c->antialiasing_mode & kBits[i]) != 0;
    // The pointers are stored without their type. KiShadingSTRange and KiShadingSTRangeExtended
    // cast them back, so the signatures here have to match RangeFunc and RangeExtendedFunc
    // exactly.
    s->st_range[i] = aa ? ki::as_func(st_range_aa_based) : ki::as_func(st_range_pp_based);
    s->st_range_extended[i] = aa ? ki::as_func(st_range_ext_aa_based) : ki::as_func(st_range_ext_pp_based);
  }
}

KtBitfield ks_si_get_antialiasing_mode(SiContext *c) { return c ? c->antialiasing_mode : 0; }

KtStatus ks_si_set_antialiasing_mode(SiContext *c, KtBitfield mode) {
  if (!c) return kBad;
  // Advancing the time makes cached results stale, so it is done only for a real change. The slots
  // are filled again in either case.
  if (mode != c->antialiasing_mode) {
    c->antialiasing_mode = mode;
    KsShaderAdvanceTime();  // shader results cached under the old mode are renewed
  }
  ks_si_init_image_aa_methods(c);
  return 0;
}

KtEnum ks_si_get_wrapped_image_quality(SiContext *c) {
  return c && c->aa_state ? c->aa_state->quality_level : kDefaultQuality;
}

// Stores the level alone. The counts derived from it are not changed until counts_from_quality
// runs at the next thread initialisation.
KtStatus ks_si_set_wrapped_image_quality(SiContext *c, KtEnum quality) {
  if (!c || !c->aa_state) return kBad;
  c->aa_state->quality_level = quality;
  return 0;
}

// Writes four values: the lowest and highest s, then the lowest and highest t. The slot is chosen
// anew at each call, because it depends on the sample being shaded.
KI_API KtStatus KiShadingSTRange(KtDouble *range) {
  SiContext *c = ks_si_context();
  if (!c || !c->aa_state) return kNotAvailable;
  if (!range) return kBad;
  auto f = reinterpret_cast<RangeFunc>(c->aa_state->st_range[range_slot(c)]);
  return f ? f(c, range) : kNotAvailable;
}

// The second output takes four more values, the bounds of t - s and then of t + s, which enclose
// the area more tightly when it lies slantwise.
KI_API KtStatus KiShadingSTRangeExtended(KtDouble *range, KtDouble *diagonal) {
  SiContext *c = ks_si_context();
  if (!c || !c->aa_state) return kNotAvailable;
  if (!range || !diagonal) return kBad;
  auto f = reinterpret_cast<RangeExtendedFunc>(c->aa_state->st_range_extended[range_slot(c)]);
  return f ? f(c, range, diagonal) : kNotAvailable;
}

/* ---- patch colours ---------------------------------------------------------------------------------- */

KI_API KtStatus KiShadingEvalPatchColour(KtMaterial *material, KtPrim *prim, KtNat32 count, void **vertices,
                                         const KtVector *normal, KtColour *colour) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  KtAAState *s = c ? c->aa_state : nullptr;
  // The primitive and the colour may both be null, but the vertices and the normal may not. The
  // upper limit of the count protects the fixed arrays below.
  if (!g || !s || !material || !vertices || !normal || count == 0 || count > kPatchArguments) return kBad;
  // 1, 2.
  const KtNat32 index = s->current_index;
  // Set directly and not through the index stack: this function has one begin and one end of its
  // own, and undo puts the old index back on each way out after this point.
  s->current_index = KI_AA_INDEX_PATCH;
  KtAAContext *ctx = ks_si_aa_context_get(c);
  bool filtering = ctx != nullptr;
  if (filtering) {
    KtNat32 flags = 0;
    // Bit 1 of the colour shader's flags asks for filtering over the area. Without it, or without
    // a context for patches, the material is evaluated at a single point.
    KiShaderGetFlags(material->colour, 4, &flags);
    filtering = (flags & 0x1u) != 0;
  }
  const KtInt32 active = s->aa_active;
  if (!filtering) {
    // With anti-aliasing switched off the patch has no area to describe, so only the first vertex
    // is shaded. The old value was saved just above for undo.
    s->aa_active = 0;
    count = 1;
  }
  // Every exit after this point goes through here, since a return without it would leave the
  // thread on the patch index. Once the environment has been pushed, the caller of undo must also
  // pop it first.
  auto undo = [&](KtStatus status) {
    s->aa_active = active;
    s->current_index = index;
    return status;
  };
  // 3.
  KtStatus status = ks_si_push_environment(c);
  if (KI_FAILED(status)) return undo(status);
  g->prim = prim;
  // The normal is copied into the globals' own storage, so a shader that changes N does not change
  // the caller's vector.
  g->N = &g->N_storage;
  g->N_storage = *normal;
  g->Ng = *normal;
  // 4. The primitive's object transform: without it the patch would be shaded in the
  // wrong space, so a read that fails ends the call.
  g->transform = nullptr;
  if (prim) {
    _data t = ki::data_none();
    status = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_TRANSFORM, &t);
    if (KI_FAILED(status)) {
      ks_si_pop_environment(c);
      return undo(status);
    }
    // The property gives the address of the transform pointer, hence the one extra step. A null
    // address leaves the transform null.
    if (t.value.ptr) g->transform = *static_cast<void **>(t.value.ptr);
  }
  // 5.
  const KtInt32 entry = c->execution_entry;
  KtShader *primitive_space = nullptr, *material_space = nullptr;
  // Texture spaces are fetched only when the material says it uses them; otherwise both stay null
  // and the loop skips them.
  if (material->texture_space) {
    primitive_space = prim ? KiPrimitiveGetTextureSpace(prim) : nullptr;
    material_space = KiMaterialGetTextureSpace(material);
  }
  ks_si_initialise_offsets(prim, g);  // no primitive: a layout of no properties
  // 6.
  KtFloat s_values[kPatchArguments], t_values[kPatchArguments];
  KtFloat positions[kPatchArguments][3], normals[kPatchArguments][3];
  for (KtNat32 i = 0; i < count; ++i) {
    // A null vertex can turn up after others have been shaded, so the environment has to be popped
    // before the error is returned.
    if (!vertices[i]) {
      ks_si_pop_environment(c);
      return undo(kBad);
    }
    // The module's vertex shading step, then the texture spaces.
    if (auto vertex = reinterpret_cast<VertexFunc>(c->vertex_pipeline.function))
      vertex(c->vertex_pipeline.prototype, g, c->vertex_pipeline.data, vertices[i]);
    // The primitive's space runs first, so the material's space sees the s and t it left and has
    // the last word on them.
    if (primitive_space) ks_si_shader_execute(c, primitive_space, g);
    if (material_space) ks_si_shader_execute(c, material_space, g);
    // Read after both spaces have run, because these are the coordinates the material will be
    // shaded with. The next vertex overwrites the globals.
    s_values[i] = g->s;
    t_values[i] = g->t;
    si::store(normals[i], si::v3(*normal));
    si::store(positions[i], si::v3(&g->Pw->x));
  }
  // 7.
  if (filtering) {
    // The fixed s/t configuration takes its patch as numbered arguments: 3 is the count, 4 and 5
    // the s and t values, 6 the positions and 7 the normals. The arrays are locals, so the
    // pointers are good only until this function returns.
    _data v = ki::data_nat32(count);
    KiAAContextSTSetArg(ctx, 3, &v);
    v = ki::data_none();
    // The type is set by hand for the float arrays, and the t values below reuse the same record
    // with just the pointer changed.
    v.type = KI_TYPE_FLOAT_PTR;
    v.value.ptr = s_values;
    KiAAContextSTSetArg(ctx, 4, &v);
    v.value.ptr = t_values;
    KiAAContextSTSetArg(ctx, 5, &v);
    v = ki::data_ptr(positions);
    KiAAContextSTSetArg(ctx, 6, &v);
    v = ki::data_ptr(normals);
    KiAAContextSTSetArg(ctx, 7, &v);
  }
  // 8. The area-sampled entries.
  c->execution_entry = KI_SHADER_ENTRY_FULL;
  // One execution stands for the whole patch: the context carries all the vertices, while the
  // globals hold what the last shaded vertex left in them.
  status = KiShaderExecute(material->colour);
  // The colour has to be read before the environment is popped below, as that restores the
  // globals. On failure the caller's colour is not written.
  if (!KI_FAILED(status) && colour) *colour = g->Co;
  c->execution_entry = entry;
  // 9.
  ks_si_pop_environment(c);
  return undo(status);
}

/* ---- module life ----------------------------------------------------------------------------------------- */

KtStatus ks_si_init_aacs(SiContext *c) {
  if (!c) return 0;
  // The state survives a repeated start, together with the contexts installed in it and its
  // handler.
  if (c->aa_state) return 0;  // kept from an earlier start
  auto *s = static_cast<KtAAState *>(KiAllocate(sizeof(KtAAState)));
  if (!s) return kNoMemory;
  std::memset(s, 0, sizeof *s);
  s->aa_active = 1;
  s->module = c;
  c->aa_state = s;
  KtStatus status = ks_si_aa_defaults(s);
  if (KI_FAILED(status)) {
    // No contexts need to be destroyed here, because ks_si_aa_defaults frees what it made before
    // it reports a failure.
    KiDeallocate(s);
    c->aa_state = nullptr;
    return status;
  }
  KtEventHandler *h = KiEventHandlerCreate();
  if (!h) {
    // From here on the state owns five contexts, so a failure has to release them before the state
    // itself.
    destroy_contexts(s);
    KiDeallocate(s);
    c->aa_state = nullptr;
    return kNoMemory;
  }
  struct Hook {
    KtNat32 id;
    KtEventFunc function;
  };
  // Front samples and alpha rays share their begin and end functions, which tell the two apart by
  // the event they receive.
  static constexpr Hook kHooks[] = {
      {KI_EVENT_THREAD_INITIALISE, KiAAContextInitThread},
      {KI_EVENT_THREAD_TERMINATE, KiAAContextTermThread},
      {KI_EVENT_FRONT_SAMPLE_BEGIN, KiAAContextFrontSampleBegin},
      {KI_EVENT_ALPHA_RAY_BEGIN, KiAAContextFrontSampleBegin},
      {KI_EVENT_FRONT_SAMPLE_END, KiAAContextFrontSampleEnd},
      {KI_EVENT_ALPHA_RAY_END, KiAAContextFrontSampleEnd},
      {KI_EVENT_BACK_SAMPLE_BEGIN, KiAAContextBackSampleBegin},
      {KI_EVENT_BACK_SAMPLE_END, KiAAContextBackSampleEnd},
      {KI_EVENT_LIGHTS_BEGIN, KiAAContextLightsBegin},
      {KI_EVENT_LIGHTS_END, KiAAContextLightsEnd},
      {KI_EVENT_SHADOW_BEGIN, KiAAContextShadowBegin},
      {KI_EVENT_SHADOW_END, KiAAContextShadowEnd},
      {KI_EVENT_REFRACTED_RAY_BEGIN, KiAAContextRefractedRayBegin},
      {KI_EVENT_REFRACTED_RAY_END, KiAAContextRefractedRayEnd},
      {KI_EVENT_REFLECTED_RAY_BEGIN, KiAAContextReflectedRayBegin},
      {KI_EVENT_REFLECTED_RAY_END, KiAAContextReflectedRayEnd},
      {KI_EVENT_SECONDARY_RAY_BEGIN, KiAAContextSecondaryRayBegin},
      {KI_EVENT_SECONDARY_RAY_END, KiAAContextSecondaryRayEnd},
      {KI_EVENT_TEXTURE_COORDINATES_RESET, KiAAContextStReset},
  };
  for (const Hook &k : kHooks) KiEventHandlerCallBackSet(h, k.id, k.function);
  // The handler is only stored here. It receives events once ks_si_register_aa_event_handler has
  // put it into the list.
  s->handler = h;
  ks_si_init_image_aa_methods(c);
  return status;
}

// The handler goes before the contexts, so no event can reach a context that has already been
// freed. The contexts go before the state, because their data points into it.
KtStatus ks_si_term_aacs(SiContext *c) {
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s) return 0;
  KtStatus status = s->handler ? KiEventHandlerDestroy(s->handler) : 0;  // unregistered first
  s->handler = nullptr;
  status |= destroy_contexts(s);
  KiDeallocate(s->index_stack);
  KiDeallocate(s);
  c->aa_state = nullptr;
  return status;
}

// A worker's state: a byte copy with contexts of its own (a context installed at several
// indices becomes one copy per index), its own empty stacks and the main state's handler.
KtStatus ks_si_aacs_copy(SiContext *source, SiContext *copy) {
  // Cleared first, so that an early return cannot leave the copy pointing at the source's state
  // and freeing it later.
  copy->aa_state = nullptr;
  const KtAAState *from = source ? source->aa_state : nullptr;
  if (!from) return 0;
  auto *s = static_cast<KtAAState *>(KiAllocate(sizeof(KtAAState)));
  if (!s) return kNoMemory;
  std::memcpy(s, from, sizeof *s);
  // These members own memory. After the byte copy they would refer to the source's pushed contexts
  // and stack, so they start empty, and KiAAContextInitThread allocates the worker's own stack.
  s->pushed = nullptr;
  s->index_stack = nullptr;
  s->index_depth = s->index_capacity = s->index_lost = 0;
  s->module = copy;
  copy->aa_state = s;
  // All slots are cleared before any is copied, so one whose copy fails is null and does not share
  // a context with the source.
  for (KtNat32 i = 0; i < KI_AA_INDICES; ++i) s->contexts[i] = nullptr;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < KI_AA_INDICES; ++i) {
    KtAAContext *original = from->contexts[i];
    if (!original) continue;
    KtAAContext *own = KiAAContextCopy(original);
    if (!own) {
      status = kNoMemory;
      // The remaining contexts are still copied. The state stays installed even when the status
      // reports a lack of memory, and ks_si_aacs_destroy can free it.
      continue;
    }
    s->contexts[i] = own;
    // The copied configuration data still points at the source's state until this call redirects
    // it.
    data_to_state(own, s);
  }
  return status;
}

// Frees a worker's state. The handler is left alone, because the worker merely holds a copy of the
// main state's pointer and ks_si_term_aacs destroys it.
KtStatus ks_si_aacs_destroy(SiContext *c) {
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || c->main) return 0;  // the main state goes with the module's shut-down
  const KtStatus status = destroy_contexts(s);
  KiDeallocate(s->index_stack);
  KiDeallocate(s);
  c->aa_state = nullptr;
  return status;
}

void ks_si_register_aa_event_handler(SiContext *c) {
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || !s->handler) return;
  // The list of registered handlers is searched first, so the same handler is not entered twice
  // and does not receive each event twice.
  for (KtEventHandler *h = KsEventHandlerGetFirst(); h; h = KsEventHandlerGetNext(h))
    if (h == s->handler) return;  // an image begun again without its end
  KiEventHandlerRegister(s->handler);
}

void ks_si_unregister_aa_event_handler(SiContext *c) {
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s || !s->handler) return;
  // Only a handler that is really in the list is removed, so calling this without an earlier
  // registration is harmless. The walk ends at the removal, since the next link of a removed entry
  // may no longer be valid.
  for (KtEventHandler *h = KsEventHandlerGetFirst(); h; h = KsEventHandlerGetNext(h))
    if (h == s->handler) {
      KiEventHandlerUnregister(h);
      return;
    }
}

void ks_si_aa_set_pipeline_normal(SiContext *c, const KtVector *normal) {
  if (c && c->aa_state && normal) c->aa_state->pipeline_normal = *normal;
}

// Gives the address of the live word, not its value, so a holder sees the change when
// KiShadingEvalPatchColour switches it off and on again. The pointer is valid only as long as the
// state exists.
KtInt32 *ks_si_aa_ray_word(SiContext *c) { return c && c->aa_state ? &c->aa_state->aa_active : nullptr; }
