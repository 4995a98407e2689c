// Pulse generators: where a filter samples inside the pixel. A generator's operations
// come from its class function; two classes exist, a fixed lattice and an adaptive
// quad subdivision that samples more densely where the shaded result varies. The
// three map functions place a generated position on the fragment's polygon.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "fi_internal.h"
#include "kimemman.h"

namespace {

using namespace fi;

// Hands out sample positions inside a pixel one at a time and, for the adaptive class, uses the
// shaded results to choose where to sample next. KiPulseGeneratorCreate collects a class's
// operations through numbered queries, and the other KiPulseGenerator calls pass the generator's
// state to them. A run is a reset, then next and feedback by turns until next fails. Feedback
// stores a result in the point handed out last, and next compares such results to decide which
// quads to split. Adaptive points and quads come from the context that ks_fi_context gives, and go
// back to chains there.
template <typename F> KtStatus give(_data *answer, F f) {
  *answer = ki::data_func(f);
  return 0;
}

// The cast is unchecked: F must be the signature the class stored under that query, since a call
// through another function type is undefined.
template <typename F> F as(const _data &d) { return reinterpret_cast<F>(d.value.func); }

// Asks one query; the operation or null.
template <typename F> bool ask(KtFilterClassFunc cls, KtNat32 query, F *out) {
  _data a = ki::data_none();
  // A non-zero status means no answer, and the data is not looked at. A success may still carry a
  // null operation.
  if (cls(query, &a) != 0) {
    *out = nullptr;
    return false;
  }
  *out = as<F>(a);
  return true;
}

// Asks one query of a sequence: its answer is kept only while every query of the
// sequence so far has succeeded (the slot stays null otherwise).
template <typename F> void ask_in_turn(KtFilterClassFunc cls, KtNat32 query, F *out, bool *all_so_far) {
  F f = nullptr;
  // The class is asked even after an earlier query failed, but the answer is then dropped: with
  // statuses 0, 0, 2, 0 only the first two slots are filled.
  const bool ok = ask(cls, query, &f);
  *all_so_far = *all_so_far && ok;
  // Nothing is written on failure, so the slot is null only because the caller cleared the record
  // first.
  if (*all_so_far) *out = f;
}

/* ---- the lattice ---------------------------------------------------------------------------------- */

struct Lattice {
  // Reset derives the spacing from these and next uses them as limits; reset fails if either is
  // zero.
  KtNat32 columns, rows;
  KtFloat x_step, y_step;
  KtFloat x, y;
  // Indices of the position to hand out next; row equal to rows means that none is left.
  KtNat32 column, row;
  // Next puts x back to first_x at the start of a row, so rounding in the steps does not build up
  // from row to row.
  KtFloat first_x, first_y;
  KtBoolean done;
};

KtStatus lattice_create(void **state) {
  auto *l = static_cast<Lattice *>(KiAllocate(sizeof(Lattice)));
  *state = l;
  // The caller's state is already null here, which reset, next and finished test for.
  if (!l) return kNoMemory;
  std::memset(l, 0, sizeof *l);
  // Four samples, unless the arguments are set before a reset.
  l->columns = l->rows = 2;
  return 0;
}

KtStatus state_destroy(void **state) {
  KiDeallocate(*state);
  *state = nullptr;
  return 0;
}

KtStatus lattice_reset(void *state) {
  auto *l = static_cast<Lattice *>(state);
  if (!l || l->columns == 0 || l->rows == 0) return kFail;
  // Dividing by columns + 1 keeps the positions off the pixel's border: 2 columns give a step of
  // 1/3 and x at 1/3 and 2/3.
  l->x_step = l->first_x = l->x = 1.0f / static_cast<KtFloat>(l->columns + 1);
  l->y_step = l->first_y = l->y = 1.0f / static_cast<KtFloat>(l->rows + 1);
  l->column = l->row = 0;
  l->done = 0;
  return 0;
}

KtStatus lattice_next(void *state, KtShadeContext *context) {
  auto *l = static_cast<Lattice *>(state);
  if (!l) return kFail;
  // With 2 by 2 the order is (1/3, 1/3), (2/3, 1/3), (1/3, 2/3), (2/3, 2/3). The fifth call finds
  // row 2, writes -1 for both offsets, which lies outside the pixel, and fails.
  if (l->row >= l->rows) {
    KiShadeContextSetXo(context, -1.0f);
    KiShadeContextSetYo(context, -1.0f);
    l->done = 1;
    return kFail;
  }
  KiShadeContextSetXo(context, l->x);
  KiShadeContextSetYo(context, l->y);
  ++l->column;
  l->x += l->x_step;
  if (l->column >= l->columns) {
    l->column = 0;
    l->x = l->first_x;
    ++l->row;
    l->y += l->y_step;
  }
  return 0;
}

KtBoolean lattice_finished(void *state) {
  const auto *l = static_cast<const Lattice *>(state);
  // This turns true as soon as the last position has been handed out, before a further call to
  // next fails. A missing state counts as finished, so that a loop testing it ends.
  return !l || l->done || l->row >= l->rows ? 1 : 0;
}

KtStatus lattice_get_arg(void *state, KtNat32 argument, _data *value) {
  const auto *l = static_cast<const Lattice *>(state);
  if (!l || !value) return kBad;
  switch (argument) {
    case KI_PULSE_ARG_COLUMNS: *value = ki::data_int32(static_cast<KtInt32>(l->columns)); return 0;
    case KI_PULSE_ARG_ROWS: *value = ki::data_int32(static_cast<KtInt32>(l->rows)); return 0;
    default: return kBad;
  }
}

KtStatus lattice_set_arg(void *state, KtNat32 argument, _data *value) {
  auto *l = static_cast<Lattice *>(state);
  if (!l || !value) return kBad;
  switch (argument) {
    // The steps are worked out in reset only, so a new count needs a reset before the positions
    // are spaced for it.
    case KI_PULSE_ARG_COLUMNS: l->columns = value->value.nat32; return 0;
    case KI_PULSE_ARG_ROWS: l->rows = value->value.nat32; return 0;
    default: return kBad;
  }
}

/* ---- the adaptive subdivision -------------------------------------------------------------------------- */

struct Adaptive {
  // Greatest depth a quad may have; the root is at depth 0.
  KtNat32 level;
  KtFloat threshold;
  // Smallest fragment area worth sampling, derived from level by set_level and so never to be set
  // alone.
  KtFloat min_area;
  // Greatest depth that splitting has reached in this run; weight_quad fills shallower leaves down
  // to it.
  KtNat32 deepest;
  FiPoint *pending;  // the next point first
  // The point handed out last, which feedback writes to. It belongs to the tree, so it must be
  // cleared when the tree is recycled.
  FiPoint *current;
  // Quads still to be decided. They are linked through the same field as the recycling chain, so a
  // quad can be on one of the two only.
  FiQuad *stack;     // the top first
  // Owns the quads and, through their corners and centres, the points.
  FiQuad *root;
};

void set_level(Adaptive *a, KtNat32 level) {
  a->level = level;
  // The area of one quad when a unit square is halved level times in both directions: level 2
  // gives 1 / 2^4 = 0.0625.
  a->min_area = static_cast<KtFloat>(1.0 / std::ldexp(1.0, static_cast<int>((2 * level) % 32)));
}

KtStatus adaptive_create(void **state) {
  auto *a = static_cast<Adaptive *>(KiAllocate(sizeof(Adaptive)));
  *state = a;
  if (!a) return kNoMemory;
  std::memset(a, 0, sizeof *a);
  set_level(a, 2);
  a->threshold = 0.1f;
  return 0;
}

void clean_up(FiContext *c, Adaptive *a);

KtStatus adaptive_destroy(void **state) {
  if (auto *a = static_cast<Adaptive *>(*state)) {
    // The tree goes back to the context's chains before the state is freed, because root is the
    // only way to reach it.
    if (FiContext *c = ks_fi_context()) clean_up(c, a);
  }
  return state_destroy(state);
}

KtFloat fragment_area(const FiContext *c) {
  // Without a context or an area function the area is 0, which is below min_area, so pre-sample
  // and reset both refuse.
  auto area = c ? reinterpret_cast<FiAreaFunc>(c->pixel_area) : nullptr;
  return area ? area() : 0.0f;
}

KtStatus adaptive_pre_sample(void *state) {
  const auto *a = static_cast<const Adaptive *>(state);
  if (!a) return kFail;
  // At level 2 an area of 0.05 is refused and one of 0.0625 is accepted.
  return a->min_area > fragment_area(ks_fi_context()) ? kFail : 0;
}

FiPoint *new_point(FiContext *c, KtFloat x, KtFloat y) {
  // The whole record is overwritten next, so nothing from an earlier use of the point survives.
  FiPoint *p = ks_fi_point_take(c);
  if (!p) return nullptr;
  *p = FiPoint{kPointNew, x, y, KtColour{0, 0, 0}, 0.0f, nullptr};
  return p;
}

// Corners run c0, c1 along one side and c2, c3 along the opposite one, so the edges are 0-1, 1-3,
// 3-2 and 2-0. The comparisons and the splitting rely on this order.
FiQuad *new_quad(FiContext *c, KtNat32 depth, FiPoint *c0, FiPoint *c1, FiPoint *c2, FiPoint *c3, FiQuad *parent,
                 KtNat32 index) {
  FiQuad *q = ks_fi_quad_take(c);
  if (!q) return nullptr;
  *q = FiQuad{kQuadNew, depth, {c0, c1, c2, c3}, nullptr, nullptr, parent, {nullptr, nullptr, nullptr, nullptr},
              index};
  return q;
}

void push_pending(Adaptive *a, FiPoint *p) {
  p->link = a->pending;
  a->pending = p;
}

void push_quad(Adaptive *a, FiQuad *q) {
  q->link = a->stack;
  a->stack = q;
}

// Every quad of the tree to the quad chain, each of its points once to the point
// chain (as new points).
void recycle(FiContext *c, FiQuad *q) {
  if (!q) return;
  // Children go first, while q still holds its child pointers and before q itself joins the chain.
  for (FiQuad *child : q->child) recycle(c, child);
  for (FiPoint *p : {q->c[0], q->c[1], q->c[2], q->c[3], q->centre}) {
    // Neighbouring quads share corners, and a parent's centre is a corner of all its children. The
    // recycled state stops a shared point from being linked twice, which would make the chain
    // loop.
    if (!p || p->state == kPointRecycled) continue;
    p->state = kPointRecycled;
    p->link = c->points_chain;
    c->points_chain = p;
  }
  q->link = c->quads_chain;
  c->quads_chain = q;
}

void clean_up(FiContext *c, Adaptive *a) {
  FiPoint *before = c->points_chain;
  recycle(c, a->root);
  // The recycled mark is needed only during the walk. The points just added sit in front of the
  // old head, so the loop stops there and leaves the rest of the chain alone.
  for (FiPoint *p = c->points_chain; p && p != before; p = p->link) p->state = kPointNew;
  // Pending points are all corners or centres of the tree: recycled with it.
  a->root = nullptr;
  a->stack = nullptr;
  a->pending = nullptr;
  a->current = nullptr;
}

KtStatus adaptive_reset(void *state) {
  auto *a = static_cast<Adaptive *>(state);
  FiContext *c = ks_fi_context();
  if (!a || !c) return kFail;
  // A run that was broken off leaves its tree behind; it is recycled before a new one is built.
  if (a->root) clean_up(c, a);
  a->pending = nullptr;
  if (a->min_area > fragment_area(c)) return kFail;
  FiPoint *p[4];
  for (FiPoint *&q : p) {
    // The place is filled in below, once the corners are known. Four points are taken before
    // anything else, so a shortage leaves no partial tree.
    q = new_point(c, 0, 0);
    if (!q) {
      for (FiPoint *&r : p) {
        // Only the points before the failed one are returned; the slots after it were never set.
        if (&r == &q) break;
        r->link = c->points_chain;
        c->points_chain = r;
      }
      a->pending = nullptr;
      return kNoMemory;
    }
    push_pending(a, q);
  }
  // The generator's own corners, unless the hint answers 0; a hint that answers 0 for an
  // empty mask writes nothing, and they stay.
  constexpr KtFloat kCorners[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}, {0.9f, 0.9f}};
  KtFloat hint[4][2];
  std::memcpy(hint, kCorners, sizeof hint);
  auto ask_hint = reinterpret_cast<FiHintFunc>(c->sample_hint);
  const bool hinted = ask_hint && ask_hint(hint[0], hint[1], hint[2], hint[3]) == 0;
  const KtFloat(&at)[4][2] = hinted ? hint : kCorners;
  // The points are already on the pending list, last one on top, so corner 3 is handed out first
  // and corner 0 last.
  for (int i = 0; i < 4; ++i) p[i]->x = at[i][0], p[i]->y = at[i][1];
  FiQuad *root = new_quad(c, 0, p[0], p[1], p[2], p[3], nullptr, 0);
  if (!root) {
    for (FiPoint *q : p) {
      q->link = c->points_chain;
      c->points_chain = q;
    }
    a->pending = nullptr;
    return kNoMemory;
  }
  a->root = root;
  a->stack = nullptr;
  // The root waits under its pending corners: next looks at the stack only when no point is
  // pending.
  push_quad(a, root);
  a->deepest = 0;
  a->current = nullptr;
  return 0;
}

// |a - b| < threshold (|a| + 1 + |b|): the difference in single precision, the
// comparison in double.
bool similar_value(KtFloat a, KtFloat b, KtFloat threshold) {
  const KtFloat d = a - b;
  // The added 1 keeps the test from becoming too strict near zero. With threshold 0.1, values 0
  // and 0.1 are similar (0.1 < 0.11), 0 and 0.2 are not (0.2 > 0.12), but 1 and 0.8 are (0.2 <
  // 0.28). A NaN is similar to nothing.
  return std::fabs(static_cast<double>(d)) <
         static_cast<double>(threshold) * (std::fabs(static_cast<double>(a)) + 1.0 + std::fabs(static_cast<double>(b)));
}

bool similar(const FiPoint *p, const FiPoint *q, KtFloat threshold) {
  // All four channels must agree; a single differing one makes the points differ.
  return similar_value(p->alpha, q->alpha, threshold) && similar_value(p->colour.r, q->colour.r, threshold) &&
         similar_value(p->colour.g, q->colour.g, threshold) && similar_value(p->colour.b, q->colour.b, threshold);
}

// The four children of q; nothing below the level, or without memory.
void make_children(FiContext *c, Adaptive *a, FiQuad *q) {
  // With level 2, quads at depths 0 and 1 may split and those at depth 2 stay leaves.
  if (q->depth >= a->level || !q->centre) return;
  FiPoint *const *k = q->c;
  auto mid = [&](const FiPoint *p, const FiPoint *r) { return new_point(c, (p->x + r->x) / 2, (p->y + r->y) / 2); };
  // For a root from 0.1 to 0.9 the midpoints lie at 0.5 on one axis, and child 0 spans (0.1, 0.1)
  // to (0.5, 0.5). Midpoints are not looked up in neighbours, so an edge between two split quads
  // gets a point from both.
  FiPoint *m01 = mid(k[0], k[1]), *m13 = mid(k[1], k[3]), *m23 = mid(k[2], k[3]), *m02 = mid(k[0], k[2]);
  FiQuad *kids[4] = {};
  bool ok = m01 && m13 && m23 && m02;
  const KtNat32 depth = q->depth + 1;
  if (ok) {
    kids[0] = new_quad(c, depth, k[0], m01, m02, q->centre, q, 1);
    kids[1] = new_quad(c, depth, m01, k[1], q->centre, m13, q, 2);
    kids[2] = new_quad(c, depth, m02, q->centre, k[2], m23, q, 3);
    kids[3] = new_quad(c, depth, q->centre, m13, m23, k[3], q, 4);
    ok = kids[0] && kids[1] && kids[2] && kids[3];
  }
  // Nothing has been joined to the tree or the lists yet, so returning the new records leaves q a
  // valid leaf.
  if (!ok) {
    for (FiPoint *p : {m01, m13, m23, m02})
      if (p) {
        p->link = c->points_chain;
        c->points_chain = p;
      }
    for (FiQuad *kid : kids)
      if (kid) {
        kid->link = c->quads_chain;
        c->quads_chain = kid;
      }
    return;
  }
  // The new points are handed out before a child is looked at, so the children find their corners
  // decided.
  for (FiPoint *p : {m01, m13, m23, m02}) push_pending(a, p);
  for (int i = 0; i < 4; ++i) {
    q->child[i] = kids[i];
    push_quad(a, kids[i]);
  }
  if (depth > a->deepest) a->deepest = depth;
}

// A point between a and b; with `context`, its values are accumulated by the current
// filter's reconstructor.
void interpolated(FiPoint *out, const FiPoint *p, const FiPoint *q) {
  out->x = (p->x + q->x) / 2;
  out->y = (p->y + q->y) / 2;
  out->colour = KtColour{(p->colour.r + q->colour.r) / 2, (p->colour.g + q->colour.g) / 2,
                         (p->colour.b + q->colour.b) / 2};
  out->alpha = (p->alpha + q->alpha) / 2;
  out->state = kPointInterpolated;
  out->link = nullptr;
}

void accumulate(FiContext *c, const FiPoint *p, KtShadeContext *context) {
  // Without a context or a current reconstructor the interpolated values have nowhere to go, and
  // the point serves only as geometry.
  if (!context || !c->current || !c->current->reconstructor) return;
  KiShadeContextSetCo(context, &p->colour);
  KiShadeContextSetAlpha(context, p->alpha);
  // The position has to be set too, since a reconstructor may weigh the sample by it.
  KiShadeContextSetXo(context, p->x);
  KiShadeContextSetYo(context, p->y);
  KiReconstructorAccumulate(c->current->reconstructor, context);
}

FiPoint *accumulated_point(FiContext *c, const FiPoint *p, const FiPoint *q, KtShadeContext *context) {
  FiPoint *m = ks_fi_point_take(c);
  if (!m) return nullptr;
  interpolated(m, p, q);
  accumulate(c, m, context);
  return m;
}

// Fills every leaf down to the deepest depth reached, so that every part of the pixel
// counts with the same density of samples.
void weight_quad(FiContext *c, Adaptive *a, FiQuad *q, KtShadeContext *context) {
  // A quad with all four corners outside adds nothing, so it is not filled either.
  if (!q || q->state == kQuadOutside) return;
  if (q->child[0]) {
    for (FiQuad *child : q->child) weight_quad(c, a, child, context);
    return;
  }
  // Suppose one depth 1 child was split to depth 2: its siblings that stayed leaves are filled by
  // one level. If the root itself was accepted, deepest is 0 and nothing is added.
  if (q->depth >= a->deepest) return;
  FiPoint *const *k = q->c;
  if (!q->centre) {
    // A quad accepted on its corners has no centre yet, so the mean of the four corners is made
    // and accumulated. A centre from the sampling pass is kept and not accumulated here again.
    FiPoint top{}, bottom{};
    interpolated(&top, k[0], k[1]);
    interpolated(&bottom, k[2], k[3]);
    if (!(q->centre = accumulated_point(c, &top, &bottom, context))) return;
  }
  FiPoint *m01 = accumulated_point(c, k[0], k[1], context), *m13 = accumulated_point(c, k[1], k[3], context),
          *m23 = accumulated_point(c, k[2], k[3], context), *m02 = accumulated_point(c, k[0], k[2], context);
  // Points not joined to the tree go back at once.
  auto spare = [&](FiPoint *p) {
    if (!p) return;
    // Points on the chain must read as new; clean_up resets only those it recycles itself.
    p->state = kPointNew;
    p->link = c->points_chain;
    c->points_chain = p;
  };
  if (!m01 || !m13 || !m23 || !m02) {
    for (FiPoint *p : {m01, m13, m23, m02}) spare(p);
    return;
  }
  const KtNat32 depth = q->depth + 1;
  q->child[0] = new_quad(c, depth, k[0], m01, m02, q->centre, q, 0);
  q->child[1] = new_quad(c, depth, m01, k[1], q->centre, m13, q, 0);
  q->child[2] = new_quad(c, depth, m02, q->centre, k[2], m23, q, 0);
  q->child[3] = new_quad(c, depth, q->centre, m13, m23, k[3], q, 0);
  // The children that were made go back and the slots are nulled, so that recycle does not meet
  // them in the tree.
  if (!q->child[0] || !q->child[1] || !q->child[2] || !q->child[3]) {
    for (FiQuad *&kid : q->child)
      if (kid) {
        kid->link = c->quads_chain;
        c->quads_chain = kid;
        kid = nullptr;
      }
    for (FiPoint *p : {m01, m13, m23, m02}) spare(p);
    return;
  }
  // Deepest does not change during the filling, so the recursion ends once the children reach it.
  for (FiQuad *child : q->child) weight_quad(c, a, child, context);
}

bool outside(const FiPoint *p) { return p->state == kPointOutside; }

KtStatus adaptive_feedback(void *state, KtShadeContext *context);

KtStatus adaptive_next(void *state, KtShadeContext *context) {
  auto *a = static_cast<Adaptive *>(state);
  FiContext *c = ks_fi_context();
  if (!a || !c) return kFail;
  // A point handed out that came back without feedback (its sample failed) counts as
  // one outside, so that a run whose samples fail still comes to its end.
  if (a->current && a->current->state == kPointNew) adaptive_feedback(a, nullptr);
  for (;;) {
    // Pending points come first, because a quad can be decided only when its points have an
    // outcome.
    if (FiPoint *p = a->pending) {
      a->pending = p->link;
      p->link = nullptr;
      a->current = p;
      KiShadeContextSetXo(context, p->x);
      KiShadeContextSetYo(context, p->y);
      return 0;
    }
    // Every quad is decided. This failing call does the last work of the run: it accumulates the
    // filling points and recycles the tree, so a second call finds no root and just fails.
    if (!a->stack) {
      if (a->root) {
        weight_quad(c, a, a->root, context);
        clean_up(c, a);
      }
      return kFail;
    }
    FiQuad *q = a->stack;
    a->stack = q->link;
    q->link = nullptr;
    if (q->state == kQuadNew) {
      FiPoint *fresh = nullptr;
      for (FiPoint *p : q->c)
        if (p->state == kPointNew) {
          fresh = p;
          break;
        }
      if (fresh) {
        // Pending is empty at this place, so the assignment loses no point. The quad goes back on
        // the stack and is looked at again after the feedback.
        a->pending = fresh;
        fresh->link = nullptr;
        push_quad(a, q);
        continue;
      }
      // From here the corners have an outcome and are not judged a second time when the quad
      // returns for its centre.
      q->state = kQuadCorners;
      int out = 0;
      for (FiPoint *p : q->c) out += outside(p) ? 1 : 0;
      // Such a quad is dropped without trying its centre.
      if (out == 4) {
        q->state = kQuadOutside;
        continue;
      }
      if (out == 0) {
        FiPoint *const *k = q->c;
        // Four similar edges accept the quad as it is. With one to three corners outside this test
        // is skipped, since the polygon's edge crosses the quad.
        if (similar(k[0], k[1], a->threshold) && similar(k[1], k[3], a->threshold) &&
            similar(k[3], k[2], a->threshold) && similar(k[2], k[0], a->threshold))
          continue;
      }
    }
    if (!q->centre) {
      FiPoint *const *k = q->c;
      const KtFloat x = ((k[0]->x + k[1]->x) / 2 + (k[2]->x + k[3]->x) / 2) / 2;
      const KtFloat y = ((k[0]->y + k[1]->y) / 2 + (k[2]->y + k[3]->y) / 2) / 2;
      q->centre = new_point(c, x, y);
      if (!q->centre) continue;  // no memory: the quad is accepted as it is
      // The centre is sampled before splitting is decided, so the quad is pushed back to wait for
      // it.
      a->pending = q->centre;
      push_quad(a, q);
      continue;
    }
    if (q->state == kQuadCorners) {
      if (q->centre->state == kPointNew) {
        a->pending = q->centre;
        q->centre->link = nullptr;
        push_quad(a, q);
        continue;
      }
      q->state = kQuadCentre;
      // A point outside among the five forces a split, which follows the polygon's edge down to
      // the level; otherwise a corner unlike the centre does.
      bool differ = outside(q->centre);
      for (FiPoint *p : q->c) differ = differ || outside(p);
      if (!differ)
        for (FiPoint *p : q->c) differ = differ || !similar(p, q->centre, a->threshold);
      if (!differ) continue;
      if (!q->child[0]) make_children(c, a, q);
    }
  }
}

KtBoolean adaptive_finished(void *state) {
  const auto *a = static_cast<const Adaptive *>(state);
  // A quad stays on the stack while its points are pending. The stack runs empty inside next,
  // which does the filling in that same call, so finished turns true only afterwards.
  return !a || !a->stack ? 1 : 0;
}

KtStatus adaptive_feedback(void *state, KtShadeContext *context) {
  auto *a = static_cast<Adaptive *>(state);
  // Feedback before a point has been handed out is ignored.
  if (!a || !a->current) return 0;
  FiPoint *p = a->current;
  if (context) {
    p->state = kPointShaded;
    KiShadeContextGetCo(context, &p->colour);
    KiShadeContextGetAlpha(context, &p->alpha);
  } else {
    // A null context means the point was not shaded. Zeroed values keep nothing stale, and the
    // state makes next treat the quad as crossing an edge or lying outside.
    p->state = kPointOutside;
    p->colour = KtColour{0, 0, 0};
    p->alpha = 0.0f;
  }
  return 0;
}

KtStatus adaptive_get_arg(void *state, KtNat32 argument, _data *value) {
  const auto *a = static_cast<const Adaptive *>(state);
  if (!a || !value) return kBad;
  switch (argument) {
    case KI_PULSE_ARG_LEVEL: *value = ki::data_nat32(a->level); return 0;
    case KI_PULSE_ARG_THRESHOLD: *value = ki::data_float(a->threshold); return 0;
    default: return kBad;
  }
}

KtStatus adaptive_set_arg(void *state, KtNat32 argument, _data *value) {
  auto *a = static_cast<Adaptive *>(state);
  if (!a || !value) return kBad;
  switch (argument) {
    // Going through set_level keeps min_area in step with the level.
    case KI_PULSE_ARG_LEVEL: set_level(a, value->value.nat32); return 0;
    case KI_PULSE_ARG_THRESHOLD: a->threshold = value->value.flt; return 0;
    default: return kBad;
  }
}

// Turns an inside test into the status the map functions answer: 0 inside, kFail outside.
KtStatus map_result(KtBoolean inside) { return inside ? 0 : kFail; }

}  // namespace

/* ---- generators ---------------------------------------------------------------------------------------- */

KI_API _KtPulseGenerator *KiPulseGeneratorCreate(KtFilterClassFunc class_function) {
  FiContext *c = ks_fi_context();
  if (!c || !class_function) return nullptr;
  auto *g = static_cast<_KtPulseGenerator *>(KiFreeListAllocate(c->generators));
  if (!g) return nullptr;
  // The cleared record is what makes an unanswered query read as a null operation in the calls
  // below.
  std::memset(g, 0, sizeof *g);
  g->class_function = class_function;
  const KtFilterClassFunc k = class_function;
  bool all = true;
  ask_in_turn(k, 0, &g->create, &all);
  ask_in_turn(k, 1, &g->destroy, &all);
  ask_in_turn(k, 2, &g->reset, &all);
  ask_in_turn(k, 3, &g->next, &all);
  ask_in_turn(k, 4, &g->finished, &all);
  ask_in_turn(k, 7, &g->feedback, &all);
  // Asked last of the sequence, so a class without it, such as the lattice, loses no other
  // operation.
  ask_in_turn(k, 8, &g->pre_sample, &all);
  // The argument operations stand outside the sequence: a failure here affects that one slot only.
  ask(k, 5, &g->get_arg);
  ask(k, 6, &g->set_arg);
  g->state = nullptr;
  // A class whose state cannot be had still gives a generator, whose reset fails.
  if (g->create) g->create(&g->state);
  return g;
}

KI_API KtStatus KiPulseGeneratorDestroy(_KtPulseGenerator *generator) {
  FiContext *c = ks_fi_context();
  if (!generator || !c) return 0;
  // The record is given back whatever the class's destroy answers; its status is only passed on.
  const KtStatus s = generator->destroy && generator->state ? generator->destroy(&generator->state) : 0;
  KiFreeListDeallocate(c->generators, generator);
  return s;
}

KI_API KtStatus KiPulseGeneratorReset(_KtPulseGenerator *generator) {
  return generator && generator->reset ? generator->reset(generator->state) : 0;
}

KI_API KtStatus KiPulseGeneratorNext(_KtPulseGenerator *generator, KtShadeContext *context) {
  if (!generator || !generator->next) return 0;
  if (!context) return kBad;
  return generator->next(generator->state, context);
}

KI_API KtBoolean KiPulseGeneratorFinished(_KtPulseGenerator *generator) {
  // Without the operation the answer is finished, so a loop on it stops.
  if (!generator || !generator->finished) return 1;
  return generator->finished(generator->state) ? 1 : 0;
}

KI_API KtStatus KiPulseGeneratorFeedback(_KtPulseGenerator *generator, KtShadeContext *context) {
  return generator && generator->feedback ? generator->feedback(generator->state, context) : 0;
}

KI_API KtStatus KiPulseGeneratorPreSample(_KtPulseGenerator *generator) {
  // A class without a pre-sample test counts as worth filtering, so the lattice runs whatever the
  // fragment's area.
  return generator && generator->pre_sample ? generator->pre_sample(generator->state) : 0;
}

KI_API KtStatus KiPulseGeneratorSetArg(_KtPulseGenerator *generator, KtNat32 argument, const _data *value) {
  if (!generator || !generator->set_arg) return kBad;
  // The cast only fits the shared signature; the set operations of both classes here just read the
  // value.
  return generator->set_arg(generator->state, argument, const_cast<_data *>(value));
}

KI_API KtStatus KiPulseGeneratorGetArg(_KtPulseGenerator *generator, KtNat32 argument, _data *value) {
  if (!generator || !generator->get_arg) return kBad;
  return generator->get_arg(generator->state, argument, value);
}

KI_API KtStatus KiPulseLatticeRect(KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    case 0: return give(answer, lattice_create);
    case 1: return give(answer, state_destroy);
    case 2: return give(answer, lattice_reset);
    case 3: return give(answer, lattice_next);
    case 4: return give(answer, lattice_finished);
    case 5: return give(answer, lattice_get_arg);
    case 6: return give(answer, lattice_set_arg);
    // A null operation given as a success keeps the sequence in KiPulseGeneratorCreate unbroken;
    // feedback to a lattice then does nothing and returns 0.
    case 7: *answer = ki::data_func(static_cast<FiFeedbackFunc>(nullptr)); return 0;
    default: return kFail;
  }
}

KI_API KtStatus KiPulseAdaptiveRect(KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    case 0: return give(answer, adaptive_create);
    case 1: return give(answer, adaptive_destroy);
    case 2: return give(answer, adaptive_reset);
    case 3: return give(answer, adaptive_next);
    case 4: return give(answer, adaptive_finished);
    case 5: return give(answer, adaptive_get_arg);
    case 6: return give(answer, adaptive_set_arg);
    case 7: return give(answer, adaptive_feedback);
    case 8: return give(answer, adaptive_pre_sample);
    default: return kFail;
  }
}

/* ---- maps ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiPulseMapScreen(KtShadeContext *context, KtSCref *polygon) {
  return map_result(KiShadeContextPointInOffsetPolygon(context, polygon));
}

KI_API KtStatus KiPulseMapWorld(KtShadeContext *context, KtSCref *polygon) {
  return map_result(KiShadeContextPointInWorldPolygon(context, polygon));
}

KI_API KtStatus KiPulseMapTexture(KtShadeContext *context, KtSCref *polygon) {
  return map_result(KiShadeContextPointInTexturePolygon(context, polygon));
}
