// Sampling a line goniometric light at a shading point: every segment's tree is cut
// afresh from its root, halved until its pieces are short against their distance,
// then, where shadows cross the light, at the piece whose estimate is worst until the
// light's error is small against its power. Neighbouring pieces along a poly-line are
// kept within one level of halving, and the pieces made for one point stay in the
// trees for the next ones.
//
// Each shading thread samples a copy of the render data of its own (made at its first
// point), so the trees are never changed by two threads at once.

#include <algorithm>
#include <cmath>

#include "ki_light.h"
#include "ki_line_gonio.h"
#include "ki_shading_util.h"
#include "kigeom.h"
#include "kiphoto.h"
#include "po_envlight.h"
#include "po_gonio.h"
#include "po_internal.h"
#include "photometry/po_line_gonio.h"

namespace po::line {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtFloat kNearest = 1e-6f;
constexpr KtFloat kFar = 1e20f;
constexpr KtFloat kUnusable = 100000.0f;  // the distance ratio of a piece too short to use
constexpr KtFloat kShadowBias = 0.001f;
constexpr KtFloat kLeastError = 1e-6f;
constexpr KtDouble kQuickError = 1e-4, kBrightPower = 0.1;

// Results of a visibility test, ORed over samples.
enum Seen { kLit = 1, kPartly = 2, kDark = 4 };
enum Side { kTowardStart, kTowardEnd };

using FallOffFunc = KtDouble (*)(KtInt32, void *, KtDouble, KtDouble);

inline KtFloat &visibility(Node *n) { return n->sample.transmission; }
inline KtFloat visibility(const Node *n) { return n->sample.transmission; }
inline KtFloat &error(Node *n) { return segment_of(n)->error; }
inline bool is_leaf(const Node *n) { return (n->flags & kLeaf) != 0; }
inline bool is_root(const Node *n) { return (n->flags & kRoot) != 0; }
inline Node *parent_of(const Node *n) { return is_root(n) ? nullptr : static_cast<Node *>(n->parent); }
inline KtNat32 depth_of(const Node *n) { return n->flags & kDepthMask; }

void add(KtColour &a, const KtColour &b) {
  a.r += b.r;
  a.g += b.g;
  a.b += b.b;
}
KtColour times(const KtColour &c, KtFloat k) { return {c.r * k, c.g * k, c.b * k}; }
KtColour times(const KtColour &a, const KtColour &b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }

void darken(KtLightSample *s) {
  s->colour = {0, 0, 0};
  s->transmission = 0;
}

// The sample's direction, distances and cosine toward `position` from the point lit.
void point_at(const KtLightContext *ctx, KtLightSample *s, const KtFloat position[3]) {
  const KtVector d{position[0] - ctx->point.x, position[1] - ctx->point.y, position[2] - ctx->point.z};
  const KtFloat d2 = d.x * d.x + d.y * d.y + d.z * d.z, distance = std::sqrt(d2);
  if (!(distance > kNearest)) {
    s->direction = {0, 0, 0};
    s->distance = s->distance2 = s->cosine = 0;
    s->inverse_distance = kFar;
    return;
  }
  const KtFloat inverse = 1 / distance;
  s->direction = {d.x * inverse, d.y * inverse, d.z * inverse};
  s->distance = distance;
  s->distance2 = d2;
  s->inverse_distance = inverse;
  const KtVector &N = ctx->normal;
  s->cosine = ctx->no_normal ? 1.0f : s->direction.x * N.x + s->direction.y * N.y + s->direction.z * N.z;
}

// End-point samples and segment samples both keep their position first in their record.
void evaluate(const KtLineGonioRenderData *rd, KtLightSample *s) {
  point_at(rd->context, s, static_cast<const KtFloat *>(s->sample_data));
}

void evaluate_node(const KtLineGonioRenderData *rd, Node *n) {
  evaluate(rd, &n->sample);
  Segment *seg = segment_of(n);
  seg->ratio = seg->length >= kShortest ? n->sample.distance / seg->length : kUnusable;
}

// What the light sends toward the point along the sample before shadows and fall-off;
// false when it sends nothing.
bool emission(const KtLineGonioRenderData *rd, const KtLightSample *s, KtColour *E) {
  const KtGonioLight *g = rd->gonio;
  if (!g) {
    *E = {1, 1, 1};
    return true;
  }
  if (!rd->gonio_mode) {
    *E = times(g->colour, g->uniform_intensity);
    return true;
  }
  KtDouble phi = 0, theta = 0;
  if (ks_po_extgon_angles_from_direction(&rd->axes, &s->direction, &phi, &theta) != 0) return false;
  const KtFloat value = g->emission(g->emission_data, phi, theta);
  if (!(value > 0)) return false;
  *E = times(g->colour, value * g->intensity);
  return true;
}

// Moves a segment sample to a random point of its segment for its shadow test; false
// when that point does not face the point lit.
bool jitter(const KtLineGonioRenderData *rd, KtLightSample *s) {
  const Segment *seg = static_cast<const Segment *>(s->sample_data);
  const KtFloat t = KiShadeRandomFloat();
  KtFloat p[3];
  for (int k = 0; k < 3; ++k) p[k] = seg->start->position[k] * (1 - t) + seg->end->position[k] * t;
  point_at(rd->context, s, p);
  return s->cosine > 0;
}

KtStatus shadow_test(const KtLineGonioRenderData *rd, KtLightSample *s) {
  KtLightContext *ctx = rd->context;
  s->colour = {1, 1, 1};
  s->transmission = 0;
  s->distance -= kShadowBias;
  KtBoolean visible = 0;
  const KtStatus status = po_test_light_shadow(ctx->light, ctx, s, &visible);
  if (!visible) s->transmission = 0;
  s->distance += kShadowBias;
  return status;
}

KtColour with_fall_off(const KtLineGonioRenderData *rd, const KtLightSample *s, KtColour c) {
  const KtGenericLight *light = rd->context->light;
  if (!light || light->fall_off == KI_LIGHT_FALL_OFF_NONE) return c;
  KtFloat d = s->distance, d2 = s->distance2;
  KiUnitsLinearScale(&d);
  KiUnitsSquareScale(&d2);
  auto f = reinterpret_cast<FallOffFunc>(light->fall_off_method);
  const KtDouble k = f ? f(light->fall_off, light->fall_off_data, d, d2) : KiLightFallOff(light->fall_off, nullptr, d, d2);
  return times(c, static_cast<KtFloat>(k));
}

// The visibility and colour of one sample; `segment` when it is a node's sample, which
// also gets its error estimate from its own and its end points' values.
Seen sample_visibility(const KtLineGonioRenderData *rd, KtLightSample *s, bool segment, KtStatus *status) {
  const KtLightContext *ctx = rd->context;
  const Segment *seg = segment ? static_cast<const Segment *>(s->sample_data) : nullptr;
  const bool noise = seg && rd->noise;
  const bool facing = s->cosine > 0 || (noise && (seg->start->sample.cosine > 0 || seg->end->sample.cosine > 0));
  KtColour E;
  if (!facing || !emission(rd, s, &E)) {
    darken(s);
    if (seg) const_cast<Segment *>(seg)->error = 0;
    return kDark;
  }
  if (!ctx->shadows) {
    s->transmission = 1;
  } else if (noise && KiShadeRandomFloat() < *rd->noise) {
    if (jitter(rd, s)) {
      *status |= shadow_test(rd, s);
    } else {
      s->transmission = 0;
    }
  } else if (s->cosine > 0) {
    *status |= shadow_test(rd, s);
  } else {
    s->transmission = 0;
  }
  const KtFloat v = s->transmission;
  if (!(v > 0)) {
    darken(s);
    if (seg) const_cast<Segment *>(seg)->error = 0;
    return kDark;
  }
  const bool partly = v < 1;
  KtColour c = with_fall_off(rd, s, E);
  if (partly) c = (ctx->transparency & 1) ? times(c, s->colour) : times(c, v);
  s->colour = c;
  if (!seg) return partly ? kPartly : kLit;

  // The piece's estimate from its middle (weight 1/2) and its two ends (1/4 each).
  const KtLightSample *parts[3] = {s, &seg->start->sample, &seg->end->sample};
  constexpr KtFloat weights[3] = {0.5f, 0.25f, 0.25f};
  KtFloat V = 0, mean = 0, most = 0, least = 0;
  KtColour sum{0, 0, 0};
  bool all_lit = true;
  for (int i = 0; i < 3; ++i) {
    const KtLightSample *p = parts[i];
    KtFloat value = 0;
    if (p->transmission > 0) {
      value = KiPhotoConvertToPhoto(&p->colour);
      V += weights[i] * p->transmission;
      add(sum, times(p->colour, weights[i]));
    } else {
      all_lit = false;
    }
    mean += weights[i] * value;
    most = i == 0 ? value : std::max(most, value);
    least = i == 0 ? value : std::min(least, value);
  }
  if (!all_lit) least = 0;
  Segment *own = const_cast<Segment *>(seg);
  if (!(V > 0)) {
    own->error = 0;
    darken(s);
    return kDark;
  }
  own->error = std::max(most - mean, mean - least) * seg->weight;
  s->colour = times(sum, seg->weight);
  s->transmission = V;
  return std::fabs(V - 1) < (V + 2) * 1e-5f ? kLit : kPartly;
}

// ---- neighbours ----

Node *linked_root(const Node *root, Side side) {
  const auto *pair = static_cast<const LinkPair *>(root->parent);
  if (!pair) return nullptr;
  if (side == kTowardStart) return pair->previous ? pair->previous->previous : nullptr;
  return pair->next ? pair->next->next : nullptr;
}

bool on_side(const Node *n, Side side) { return ((n->flags & kEndSide) != 0) == (side == kTowardEnd); }
Node *child(const Node *n, Side side) { return side == kTowardStart ? n->first : n->second; }
Side other(Side side) { return side == kTowardStart ? kTowardEnd : kTowardStart; }

// The piece next to `node` on `side` along the poly-line, at the node's depth or, with
// *coarser, the coarser leaf that must be halved first; null when there is none or it
// is finer.
Node *neighbour(Node *node, Side side, bool *coarser) {
  *coarser = false;
  if (is_root(node)) return linked_root(node, side);
  Node *up = parent_of(node);
  if (!on_side(node, side)) return child(up, side);  // the sibling
  // Climb while the nodes are on that side, then come down the mirrored path: every
  // node climbed on that side is mirrored by a step to the other side.
  int steps = 0;
  Node *n = node;
  while (!is_root(n) && on_side(n, side)) {
    ++steps;
    n = parent_of(n);
  }
  Node *at = nullptr;
  if (is_root(n)) {
    at = linked_root(n, side);
    if (!at) return nullptr;
  } else {
    at = child(parent_of(n), side);  // the sibling of the child where the climb turned
  }
  // The last step, from the node's depth less one, is taken below.
  for (int i = steps - 1; i >= 1; --i) {
    if (is_leaf(at)) {
      *coarser = true;
      return at;
    }
    at = child(at, other(side));
  }
  if (is_leaf(at)) {
    *coarser = depth_of(at) < depth_of(node);
    return *coarser ? at : nullptr;
  }
  return child(at, other(side));
}

// ---- halving ----

// Adds a node's changes to its ancestors, each taking half the change of visibility.
void pass_up(Node *node, const KtColour &colour, KtFloat err, KtFloat vis) {
  for (Node *p = parent_of(node); p; p = parent_of(p)) {
    vis *= 0.5f;
    add(p->sample.colour, colour);
    error(p) += err;
    visibility(p) += vis;
  }
}

KtStatus newly_split(KtLineGonioRenderData *rd, Node *node, bool use_visibility) {
  Node *kids[2] = {node->first, node->second};
  EndPoint *middle = segment_of(kids[0])->end;
  evaluate_node(rd, kids[0]);
  evaluate_node(rd, kids[1]);
  evaluate(rd, &middle->sample);
  if (!use_visibility) return 0;
  KtStatus s = 0;
  sample_visibility(rd, &middle->sample, false, &s);
  sample_visibility(rd, &kids[0]->sample, true, &s);
  sample_visibility(rd, &kids[1]->sample, true, &s);
  KtFloat vis = 0, err = 0;
  KtColour colour{0, 0, 0};
  for (Node *k : kids) {
    if (visibility(k) == 0) continue;
    vis += 0.5f * visibility(k);
    err += error(k);
    add(colour, k->sample.colour);
  }
  const KtFloat old_vis = visibility(node), old_err = error(node);
  const KtColour old_colour = node->sample.colour;
  if (old_vis <= 0 || old_vis >= 1 || (vis > 0 && vis < 1)) {
    visibility(node) = vis;
    error(node) = err;
    node->sample.colour = colour;
  } else {
    // The node was partly lit but its children are each wholly lit or dark: the child
    // holding the node's sample point takes its shadow-tested sample over.
    const Segment *seg = segment_of(node);
    const KtLightSample &was = node->sample;
    KtFloat gap2 = 0;
    for (int k = 0; k < 3; ++k) {
      const KtFloat p = (&rd->context->point.x)[k] + was.distance * (&was.direction.x)[k];
      const KtFloat d = p - seg->start->position[k];
      gap2 += d * d;
    }
    Node *taker = gap2 < 0.25f * seg->length * seg->length ? kids[0] : kids[1];
    Node *rest = taker == kids[0] ? kids[1] : kids[0];
    KtLightSample &t = taker->sample;
    t.direction = was.direction;
    t.distance = was.distance;
    t.distance2 = was.distance2;
    t.inverse_distance = was.inverse_distance;
    t.cosine = was.cosine;
    t.transmission = was.transmission;
    t.colour = times(was.colour, 0.5f);
    error(taker) = 0.5f * old_err;
    error(node) = 0.5f * old_err;
    node->sample.colour = times(old_colour, 0.5f);
    visibility(node) = 0.5f * old_vis;
    if (visibility(rest) != 0) {
      error(node) += error(rest);
      add(node->sample.colour, rest->sample.colour);
      visibility(node) += 0.5f * visibility(rest);
    }
  }
  const KtColour &now = node->sample.colour;
  pass_up(node, {now.r - old_colour.r, now.g - old_colour.g, now.b - old_colour.b}, error(node) - old_err,
          visibility(node) - old_vis);
  return s;
}

KtStatus halve(KtLineGonioRenderData *rd, Node *node, bool use_visibility, bool *halved) {
  *halved = false;
  if ((node->flags & kNeverSplit) && (depth_of(node) >= kDeepest || segment_of(node)->length < kShortest)) return 0;
  KtStatus s = 0;
  // Neighbours stay within one level: a coarser one is halved first.
  for (Side side : {kTowardStart, kTowardEnd}) {
    bool coarser = false;
    Node *n = neighbour(node, side, &coarser);
    if (n && coarser) {
      bool done = false;
      s |= halve(rd, n, use_visibility, &done);
      if (KI_FAILED(s)) return s;
    }
  }
  if (node->flags & kNeverSplit) {
    const Segment *seg = segment_of(node);
    EndPoint *last = rd->ring;
    EndPoint *middle = new_end_point(rd, seg->midpoint);
    if (!middle) return s | kNoMemory;
    node->first = new_child(node, seg->start, middle, false);
    node->second = node->first ? new_child(node, middle, seg->end, true) : nullptr;
    if (!node->second) {
      // A halving that fails leaves the node and the ring as they were.
      undo_halving(rd, last, middle, node->first);
      node->first = nullptr;
      return s | kNoMemory;
    }
    node->flags &= ~(kLeaf | kNeverSplit);
  } else {
    node->flags &= ~kLeaf;
    node->first->flags |= kLeaf;
    node->second->flags |= kLeaf;
  }
  *halved = true;
  return s | newly_split(rd, node, use_visibility);
}

KtStatus initial_sampling(KtLineGonioRenderData *rd, Node *node, KtFloat threshold) {
  if (is_leaf(node)) {
    if (!(segment_of(node)->ratio < threshold)) return 0;
    bool halved = false;
    const KtStatus s = halve(rd, node, false, &halved);
    if (!halved || KI_FAILED(s)) return s;
  }
  KtStatus s = initial_sampling(rd, node->first, threshold);
  return s | initial_sampling(rd, node->second, threshold);
}

// ---- visibility of the cut ----

template <typename F> void each_leaf(Node *n, F &&f) {
  if (is_leaf(n)) {
    f(n);
    return;
  }
  each_leaf(n->first, f);
  each_leaf(n->second, f);
}

int tree_visibility(KtLineGonioRenderData *rd, Node *root, KtStatus *status) {
  int seen = 0;
  const EndPoint *last = segment_of(root)->end;
  each_leaf(root, [&](Node *leaf) {
    EndPoint *end = segment_of(leaf)->end;
    if (end != last) seen |= sample_visibility(rd, &end->sample, false, status);
    seen |= sample_visibility(rd, &leaf->sample, true, status);
  });
  return seen;
}

int cut_visibility(KtLineGonioRenderData *rd, KtStatus *status) {
  int seen = 0;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *root = rd->roots[i];
    const Segment *seg = segment_of(root);
    // A vertex shared with the previous root in the array was tested as its end.
    if (i == 0 || segment_of(rd->roots[i - 1])->end != seg->start)
      seen |= sample_visibility(rd, &seg->start->sample, false, status);
    // A closing vertex is the start of a root already tested.
    const Node *next = linked_root(root, kTowardEnd);
    if (!next || (i + 1 < rd->root_count && next == rd->roots[i + 1]))
      seen |= sample_visibility(rd, &seg->end->sample, false, status);
    seen |= tree_visibility(rd, root, status);
  }
  return seen;
}

// ---- upward passes ----

void visibility_up(Node *n) {
  if (is_leaf(n)) return;
  visibility_up(n->first);
  visibility_up(n->second);
  KtFloat v = 0;
  for (const Node *k : {n->first, n->second})
    if (visibility(k) != 0) v += 0.5f * visibility(k);
  visibility(n) = v;
}

void all_up(Node *n) {
  if (is_leaf(n)) {
    if (visibility(n) == 0) n->sample.colour = {0, 0, 0};
    return;
  }
  all_up(n->first);
  all_up(n->second);
  KtFloat v = 0, e = 0;
  KtColour c{0, 0, 0};
  for (Node *k : {n->first, n->second}) {
    if (visibility(k) == 0) continue;
    v += 0.5f * visibility(k);
    e += error(k);
    add(c, k->sample.colour);
  }
  visibility(n) = v;
  error(n) = e;
  n->sample.colour = c;
}

void publish(KtLineGonioRenderData *rd, KtLightContext *ctx) {
  KtLightSample *list = nullptr;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    const auto visit = [&](auto &&self, Node *n) -> void {
      if (!(visibility(n) > 0)) return;
      if (is_leaf(n)) {
        n->sample.next = &n->sample;
        n->sample.context = ctx;
        list = KiLightSampleVisibleAppend(list, &n->sample);
        return;
      }
      self(self, n->first);
      self(self, n->second);
    };
    visit(visit, rd->roots[i]);
  }
  ctx->samples = list;
}

// ---- the good-enough test and the worst leaf ----

bool refinable(const KtLineGonioRenderData *rd, Node *leaf) {
  const Segment *seg = segment_of(leaf);
  return seg->length >= kShortest && seg->ratio <= rd->max_ratio;
}

bool has_refinable_partial(const KtLineGonioRenderData *rd, Node *n) {
  const KtFloat v = visibility(n);
  if (!(v > 0 && v < 1 && error(n) >= kLeastError)) return false;
  if (is_leaf(n)) return refinable(rd, n);
  return has_refinable_partial(rd, n->first) || has_refinable_partial(rd, n->second);
}

bool good_enough(const KtLineGonioRenderData *rd) {
  KtFloat S = 0;
  for (KtNat32 i = 0; i < rd->root_count; ++i) S += error(rd->roots[i]);
  KtFloat L = rd->luminous_power;
  if (L >= kBrightPower ? static_cast<KtDouble>(L) * kQuickError > S : kBrightPower * kQuickError > S) return true;
  if (L < kBrightPower) L = static_cast<KtFloat>(kBrightPower);
  if (!(L * rd->error_bound > S + rd->removed_error)) return false;
  for (KtNat32 i = 0; i < rd->root_count; ++i)
    if (has_refinable_partial(rd, rd->roots[i])) return false;
  return true;
}

struct Search {
  KtFloat best = 0;
  bool partly_found = false;
};

Node *worst_leaf(const KtLineGonioRenderData *rd, Node *n, Search &s) {
  const KtFloat v = visibility(n);
  if (!(v > 0)) return nullptr;
  const bool partly = v < 1;
  if (!partly && s.partly_found) return nullptr;
  if (partly && !(error(n) > s.best)) return nullptr;
  if (!is_leaf(n)) {
    Node *a = worst_leaf(rd, n->first, s);
    Node *b = worst_leaf(rd, n->second, s);
    return b ? b : a;
  }
  if (!refinable(rd, n)) return nullptr;
  const KtFloat e = error(n);
  if (!(e > s.best)) return nullptr;
  if (s.partly_found && !partly) return nullptr;
  if (partly && !s.partly_found) {
    if (!(e > kLeastError)) return nullptr;
    s.partly_found = true;
  }
  s.best = e;
  return n;
}

Node *worst_leaf(const KtLineGonioRenderData *rd) {
  Search s;
  Node *worst = nullptr;
  for (KtNat32 i = 0; i < rd->root_count; ++i)
    if (Node *n = worst_leaf(rd, rd->roots[i], s)) worst = n;
  return worst;
}

// A leaf that cannot be halved keeps its error out of the trees' sums.
void retire(KtLineGonioRenderData *rd, Node *leaf) {
  const KtFloat e = error(leaf);
  rd->removed_error += e;
  error(leaf) = 0;
  for (Node *p = parent_of(leaf); p; p = parent_of(p)) error(p) = std::max(0.0f, error(p) - e);
}

bool on_the_light(const KtLineGonioRenderData *rd, const KtLightContext *ctx) {
  if (!ctx->primitive) return false;
  const KtNat32 tag = KiPrimitiveGetTag(static_cast<KtPrim *>(ctx->primitive));
  return std::find(rd->tags, rd->tags + rd->tag_count, tag) != rd->tags + rd->tag_count;
}

// The single sample of a point on the light itself, along its own normal.
void light_itself(KtLineGonioRenderData *rd, KtLightContext *ctx) {
  KtLightSample *s = &rd->roots[0]->sample;
  s->colour = rd->colour;
  s->direction = ctx->normal;
  s->distance = s->distance2 = s->inverse_distance = s->cosine = 1;
  s->transmission = 1;
  s->context = ctx;
  s->next = s;
  ctx->samples = s;
  ctx->complete = 1;
}

// The point keeps its context even when only end points of the cut were seen and no
// leaf is lit: it is then ready and lights nothing.
void finish(KtLineGonioRenderData *rd, KtLightContext *ctx) {
  publish(rd, ctx);
  ctx->complete = 1;
}

}  // namespace
}  // namespace po::line

using namespace po;
using namespace po::line;

KI_API KtStatus KiLightLineGonioSamplesInitialise(KtLightContext *ctx, KtLightContext **out,
                                                  KtLineGonioRenderData *source) {
  if (!ctx || !out || !source) return kBad;
  *out = ctx;
  if (!source->roots || source->root_count == 0) {
    *out = nullptr;
    return 0;
  }
  KtStatus s = 0;
  KtLineGonioRenderData *rd = thread_copy_of(source, &s);
  if (!rd) {
    *out = nullptr;
    return s;
  }
  ctx->light_data = rd;
  rd->context = ctx;
  if (on_the_light(rd, ctx)) {
    light_itself(rd, ctx);
    return 0;
  }
  if (rd->ring) {
    KtLightSample *first = rd->ring->sample.next, *e = first;
    do {
      evaluate(rd, e);
      e = e->next;
    } while (e != first);
  }
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    rd->roots[i]->flags |= kLeaf;
    evaluate_node(rd, rd->roots[i]);
  }
  for (KtNat32 i = 0; i < rd->root_count; ++i)
    if (segment_of(rd->roots[i])->ratio < kUnusable) s |= initial_sampling(rd, rd->roots[i], rd->min_ratio);
  if (s) {
    // A cut left half made lights nothing.
    if (KI_FAILED(s)) *out = nullptr;
    return s;
  }
  const int seen = cut_visibility(rd, &s);
  if (seen == kDark) {
    *out = nullptr;
    return s;
  }
  rd->removed_error = 0;
  const bool refine = seen != kLit && rd->lod_range && ctx->shadows && ctx->shadow_kind != KI_LIGHT_SHADOW_MAP &&
                      ctx->shadow_cached != 1;
  if (refine) {
    for (KtNat32 i = 0; i < rd->root_count; ++i) all_up(rd->roots[i]);
    if (!good_enough(rd)) {
      // Left for the light's refine method.
      ctx->complete = 0;
      return s;
    }
  } else {
    for (KtNat32 i = 0; i < rd->root_count; ++i) visibility_up(rd->roots[i]);
  }
  finish(rd, ctx);
  return s;
}

KI_API KtStatus KiLightLineGonioRefineSolution(KtLightContext *ctx, KtFloat, KtFloat, KtFloat, KtInt32,
                                               KtBoolean *more) {
  if (more) *more = 0;
  if (!ctx || !ctx->light_data) return kBad;
  auto *rd = static_cast<KtLineGonioRenderData *>(ctx->light_data);
  rd->context = ctx;
  rd->removed_error = 0;
  while (Node *leaf = worst_leaf(rd)) {
    bool halved = false;
    const KtStatus s = halve(rd, leaf, true, &halved);
    if (KI_FAILED(s)) return s;
    if (!halved) retire(rd, leaf);
    if (good_enough(rd)) break;
  }
  publish(rd, ctx);
  return 0;
}
