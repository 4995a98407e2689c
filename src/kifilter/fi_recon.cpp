// Reconstructors: how a filter weights and averages its samples. Each class weighs a
// sample by its position in the pixel (box: all alike; triangle: a pyramid of height
// 2 at the centre; gaussian: a bell that reaches past the pixel corners) and the value
// is the weighted mean of the samples' Co, To, alpha and (normalised) N.

#include <cmath>

#include "fi_internal.h"
#include "kimemman.h"

namespace {

using namespace fi;

// Keeps running weighted sums of the samples and turns them into means on request. A run is a
// reset, one accumulate for each sample, then value, which divides by the total weight. The three
// classes share the state and its create, destroy and reset; they differ in how a sample is
// weighed, and box counts its samples instead of summing weights. KiReconstructorCreate fetches
// the operations by query, and the other KiReconstructor calls pass the state to them.
struct Sums {
  // One slot for both totals, so a state must stay with the operations of one class: a count read
  // as a weight would be meaningless. Zeroed bytes are zero for either member.
  union {
    KtNat32 count;  // box
    KtFloat weight;
  };
  KtFloat co[3], to[3], n[3];
  KtFloat alpha;
};

using WeightFunc = KtFloat (*)(KtFloat x, KtFloat y);

KtStatus sums_create(void **state) {
  auto *s = static_cast<Sums *>(KiAllocate(sizeof(Sums)));
  *state = s;
  if (!s) return kNoMemory;
  // The sums start at zero, so a new state can be used before its first reset.
  std::memset(s, 0, sizeof *s);
  return 0;
}

KtStatus sums_destroy(void **state) {
  KiDeallocate(*state);
  *state = nullptr;
  return 0;
}

KtStatus sums_reset(void *state) {
  if (!state) return kFail;
  std::memset(state, 0, sizeof(Sums));
  return 0;
}

void add(Sums *s, KtShadeContext *context, KtFloat w) {
  // The locals start at zero, so a value that a getter does not write adds nothing.
  KtColour co{}, to{};
  KtVector n{};
  KtFloat alpha = 0;
  KiShadeContextGetCo(context, &co);
  KiShadeContextGetTo(context, &to);
  KiShadeContextGetN(context, &n);
  KiShadeContextGetAlpha(context, &alpha);
  s->co[0] += w * co.r, s->co[1] += w * co.g, s->co[2] += w * co.b;
  s->to[0] += w * to.r, s->to[1] += w * to.g, s->to[2] += w * to.b;
  s->n[0] += w * n.x, s->n[1] += w * n.y, s->n[2] += w * n.z;
  s->alpha += w * alpha;
}

KtStatus position(KtShadeContext *context, KtFloat *x, KtFloat *y) {
  // The bitwise or calls both getters whatever the first returns; a logical or would skip the
  // second after a failure.
  return KiShadeContextGetXo(context, x) | KiShadeContextGetYo(context, y);
}

template <WeightFunc W> KtStatus weighted_accumulate(void *state, KtShadeContext *context) {
  auto *s = static_cast<Sums *>(state);
  if (!s || !context) return kBad;
  KtFloat x = 0, y = 0;
  position(context, &x, &y);
  const KtFloat w = W(x, y);
  // Written as a negated test so that a NaN weight is skipped too and cannot spoil the sums.
  if (!(w > 0.0f)) return 0;  // a sample of no weight is skipped
  add(s, context, w);
  s->weight += w;
  return 0;
}

KtStatus box_accumulate(void *state, KtShadeContext *context) {
  auto *s = static_cast<Sums *>(state);
  if (!s || !context) return kBad;
  add(s, context, 1.0f);
  ++s->count;
  return 0;
}

KtStatus value_of(Sums *s, KtFloat total, KtShadeContext *context) {
  // With no weight there is nothing to divide by; the context is left untouched.
  if (!(total > 0.0f)) return kFail;
  // Samples of weight 2 and 1 with alpha 1 and 0 sum to 2 over a total of 3, so alpha becomes 2/3.
  const KtFloat r = 1.0f / total;
  const KtColour co{r * s->co[0], r * s->co[1], r * s->co[2]};
  const KtColour to{r * s->to[0], r * s->to[1], r * s->to[2]};
  const KtFloat n[3] = {r * s->n[0], r * s->n[1], r * s->n[2]};
  const double length = std::sqrt(static_cast<double>(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
  KiShadeContextSetCo(context, &co);
  KiShadeContextSetTo(context, &to);
  // A normal sum of no length has no direction: the context keeps its normal.
  if (length > 0.0) {
    const double k = 1.0 / length;
    // Averaging shortens normals that differ: (0, 0, 1) and (0, 1, 0) average to (0, 0.5, 0.5),
    // length 0.707, and are scaled back to (0, 0.707, 0.707).
    const KtVector unit{static_cast<KtFloat>(n[0] * k), static_cast<KtFloat>(n[1] * k), static_cast<KtFloat>(n[2] * k)};
    KiShadeContextSetN(context, &unit);
  }
  KiShadeContextSetAlpha(context, r * s->alpha);
  return 0;
}

KtStatus box_value(void *state, KtShadeContext *context) {
  auto *s = static_cast<Sums *>(state);
  if (!s || !context) return kBad;
  return s->count ? value_of(s, static_cast<KtFloat>(s->count), context) : kFail;
}

KtStatus weighted_value(void *state, KtShadeContext *context) {
  auto *s = static_cast<Sums *>(state);
  if (!s || !context) return kBad;
  return value_of(s, s->weight, context);
}

KtFloat tent(KtFloat v) {
  const KtFloat d = std::fabs(v - 0.5f);
  // Gives 2 at 0.5, 1 at 0.25, and 0 at 0, at 1 and beyond them.
  return d <= 0.5f ? 2.0f - 4.0f * d : 0.0f;
}

// The smaller tent decides, which makes the sides of the pyramid flat: (0.5, 0.25) weighs min(2,
// 1) = 1.
KtFloat triangle(KtFloat x, KtFloat y) { return std::fmin(tent(x), tent(y)); }

KtFloat gaussian(KtFloat x, KtFloat y) {
  const double dx = static_cast<double>(x) - 0.5, dy = static_cast<double>(y) - 0.5;
  const double d = dx * dx + dy * dy;
  // d is a squared distance, and 0.5 is that of a pixel corner (0.25 + 0.25), so corners still
  // count.
  if (d > 0.5) return 0.0f;
  // About 2.27 at the centre, 0.04 at the middle of a side and 0.0008 at a corner. The constant
  // factor cancels when value_of divides by the total.
  return static_cast<KtFloat>(std::exp(-16.0 * d) * 2.2673644641825876);
}

template <typename F> KtStatus give(_data *answer, F f) {
  *answer = ki::data_func(f);
  return 0;
}

KtStatus common(KtNat32 query, _data *answer) {
  switch (query) {
    case 0: return give(answer, sums_create);
    case 1: return give(answer, sums_destroy);
    case 2: return give(answer, sums_reset);
    default: return kFail;
  }
}

template <typename F> void ask_in_turn(KtFilterClassFunc cls, KtNat32 query, F *out, bool *all_so_far) {
  _data a = ki::data_none();
  const bool ok = cls(query, &a) == 0;
  *all_so_far = *all_so_far && ok;
  // The slot is not written after a failure, so the record must have been cleared beforehand.
  if (*all_so_far) *out = reinterpret_cast<F>(a.value.func);
}

}  // namespace

KI_API _KtReconstructor *KiReconstructorCreate(KtFilterClassFunc class_function) {
  FiContext *c = ks_fi_context();
  if (!c || !class_function) return nullptr;
  auto *r = static_cast<_KtReconstructor *>(KiFreeListAllocate(c->reconstructors));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->class_function = class_function;
  const KtFilterClassFunc k = class_function;
  // Every query is asked in turn; an answer is kept while every query so far succeeded.
  bool all = true;
  ask_in_turn(k, 0, &r->create, &all);
  ask_in_turn(k, 1, &r->destroy, &all);
  ask_in_turn(k, 2, &r->reset, &all);
  ask_in_turn(k, 3, &r->accumulate, &all);
  ask_in_turn(k, 4, &r->value, &all);
  // A reconstructor whose state cannot be had is not made.
  if (r->create && r->create(&r->state) != 0) {
    // A create operation may fail after leaving a state behind, so that state is destroyed before
    // the record is given back.
    if (r->destroy && r->state) r->destroy(&r->state);
    KiFreeListDeallocate(c->reconstructors, r);
    return nullptr;
  }
  return r;
}

KI_API KtStatus KiReconstructorDestroy(_KtReconstructor *reconstructor) {
  FiContext *c = ks_fi_context();
  if (!reconstructor || !c) return 0;
  const KtStatus s =
      reconstructor->destroy && reconstructor->state ? reconstructor->destroy(&reconstructor->state) : 0;
  // The record is freed even if the class's destroy reports a failure.
  KiFreeListDeallocate(c->reconstructors, reconstructor);
  return s;
}

KI_API KtStatus KiReconstructorReset(_KtReconstructor *reconstructor) {
  // A missing operation is an error here, while the generator's reset answers 0 in that case.
  if (!reconstructor || !reconstructor->reset) return kBad;
  return reconstructor->reset(reconstructor->state);
}

KI_API KtStatus KiReconstructorAccumulate(_KtReconstructor *reconstructor, KtShadeContext *context) {
  if (!reconstructor || !reconstructor->accumulate) return kBad;
  return reconstructor->accumulate(reconstructor->state, context);
}

KI_API KtStatus KiReconstructorValue(_KtReconstructor *reconstructor, KtShadeContext *context) {
  if (!reconstructor || !reconstructor->value) return kBad;
  return reconstructor->value(reconstructor->state, context);
}

KI_API KtStatus KiReconstructorBox(KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    case 3: return give(answer, box_accumulate);
    case 4: return give(answer, box_value);
    // Queries 0 to 2 are answered by the shared operations, and others fail there.
    default: return common(query, answer);
  }
}

KI_API KtStatus KiReconstructorTriangle(KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    // The weight function is a template argument, so triangle and gaussian each get their own
    // accumulate while sharing weighted_value.
    case 3: return give(answer, weighted_accumulate<triangle>);
    case 4: return give(answer, weighted_value);
    default: return common(query, answer);
  }
}

KI_API KtStatus KiReconstructorGaussian(KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    case 3: return give(answer, weighted_accumulate<gaussian>);
    case 4: return give(answer, weighted_value);
    default: return common(query, answer);
  }
}
