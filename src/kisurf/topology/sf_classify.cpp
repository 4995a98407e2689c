// Whether a parameter point of a trimmed surface is kept by its trimming loops: the
// vertical line through the point meets the loops' polylines; the crossings sorted
// by v alternate kept and trimmed intervals. A loop keeps the region to its left
// (outer loops run counter-clockwise in (u, v), holes clockwise).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kimemman.h"
#include "sf_expand.h"

namespace {

using namespace sf;

bool same(KtDouble a, KtDouble b) { return near(a, b, 1e-10); }

struct Point {
  KtDouble u, v;
  bool last;  // the last point of its face edge's chain
};

// A crossing with the line: its v, the side the loop goes to, and whether it was
// recorded at a vertex on the line. Nodes come from the general allocator: one
// that cannot be had is left out.
struct Node {
  KtDouble v;
  KtInt32 direction;
  KtInt32 vertex;
};

struct Nodes {
  Node *at = nullptr;
  KtNat32 count = 0, room = 0;
  ~Nodes() { KiDeallocate(at); }
  void add(KtDouble v, KtInt32 direction, KtInt32 vertex) {
    if (count == room) {
      const KtNat32 more = room ? 2 * room : 16;
      void *p = at ? KiReallocate(at, more * KtNat32(sizeof(Node))) : KiAllocate(more * KtNat32(sizeof(Node)));
      if (!p) return;
      at = static_cast<Node *>(p);
      room = more;
    }
    at[count++] = {v, direction, vertex};
  }
  // The node of smallest v, newest first among equals.
  KtNat32 smallest() const {
    KtNat32 best = count - 1;
    for (KtNat32 i = count - 1; i-- > 0;)
      if (at[i].v < at[best].v) best = i;
    return best;
  }
  void remove(KtNat32 i) {
    std::memmove(at + i, at + i + 1, (count - i - 1) * sizeof(Node));
    --count;
  }
};

struct Loop {
  KtCurveSegs *box;
  std::vector<Point> points;
};

// The loop's polyline: its face edges' chains in loop order, each the way its face
// edge runs.
std::vector<Point> polyline(KtPrim *p, KtSfFaceLoop *l) {
  std::vector<Point> out;
  for (KtSfFaceEdge *e = l->first; e;) {
    if (KtCurveSegs *r = ks_sf_edge_segments(p, e)) {
      const size_t from = out.size();
      for (KtCurveSeg *s = r->first; s; s = s->next) out.push_back({s->u, s->v, false});
      if (e->start > ks_sf_finish(e)) std::reverse(out.begin() + KtInt32(from), out.end());
      if (out.size() > from) out.back().last = true;
    }
    if (e == l->last) break;
    e = e->next;
  }
  return out;
}

KtInt32 side(const Point &p, KtDouble u0) { return p.u >= u0 ? 1 : -1; }

// The crossings of a polyline with the line u = u0.
void walk(const std::vector<Point> &pts, KtDouble u0, Nodes &nodes) {
  const size_t n = pts.size();
  if (n < 2) return;
  auto on = [&](const Point &q) { return q.u == u0; };
  KtInt32 s = 0;
  if (on(pts[0])) {
    if (!on(pts[1])) {
      s = side(pts[1], u0);
      nodes.add(pts[0].v, s, 1);
    }
  } else {
    s = side(pts[0], u0);
  }
  for (size_t k = 1; k < n; ++k) {
    const Point &q = pts[k], &prev = pts[k - 1];
    const Point *next = k + 1 < n ? &pts[k + 1] : nullptr;
    if (!on(q)) {
      const KtInt32 s2 = side(q, u0);
      if (s != 0 && s2 != s) nodes.add(prev.v + (u0 - prev.u) * (q.v - prev.v) / (q.u - prev.u), s2, 0);
      s = s2;
    } else if (s != 0) {
      if (!next) {
        nodes.add(q.v, -s, 1);
      } else if (on(*next)) {
        nodes.add(q.v, -s, 1);
        s = 0;
      } else if (const KtInt32 s3 = side(*next, u0); s3 != s) {
        nodes.add(q.v, s3, 0);
        s = s3;
      }
    } else if (!q.last && next && !on(*next)) {
      s = side(*next, u0);
      nodes.add(q.v, s, 1);
    }
  }
}

// Whether the first interval of [v min, v max] is trimmed, decided from the loop
// nearest the line when the line meets none.
bool first_trimmed(const std::vector<Loop> &loops, KtDouble u0, const KtDouble *domain) {
  const Loop *r = nullptr;
  bool right = false;
  for (const Loop &l : loops)
    if (l.box->u_min < u0 && (!r || l.box->u_max > r->box->u_max)) r = &l;
  if (!r) {
    right = true;
    for (const Loop &l : loops)
      if (l.box->u_min >= u0 && (!r || l.box->u_min < r->box->u_min)) r = &l;
  }
  if (!r || r->points.size() < 2) return false;
  const KtCurveSegs &b = *r->box;
  const Point &first = r->points.front(), &last = r->points.back();
  if (b.u_min == b.u_max) return right ? first.v > r->points[1].v : r->points[1].v >= first.v;
  const KtDouble um = b.u_min + 0.5 * (b.u_max - b.u_min);
  Nodes nodes;
  walk(r->points, um, nodes);
  bool trimmed = !(nodes.count && nodes.at[nodes.smallest()].direction == -1);
  const bool open = !(same(first.u, last.u) && same(first.v, last.v));
  if (open && !(domain[2] < b.v_min)) {
    const bool first_low = same(first.v, b.v_min), last_low = same(last.v, b.v_min);
    bool invert;
    if (right) {
      if (domain[3] <= b.v_max || domain[1] <= b.u_max)
        invert = (first.u < um && first_low) || (last.u < um && last_low);
      else
        invert = first_low && last_low;
    } else {
      if (b.v_max < domain[3] && domain[0] < b.u_min)
        invert = first_low && last_low;
      else
        invert = (first.u > um && first_low) || (last.u > um && last_low);
    }
    if (invert) trimmed = !trimmed;
  }
  return trimmed;
}

}  // namespace

KtInt32 KsPointInFaceLoops(KtPrim *p, KtSfFaceLoop *loop, KtDouble u0, KtDouble v0) {
  loop = loop && ks_sf_type(&loop->h) == KI_SF_FACE_LOOP && ks_sf_type(loop->face) == KI_SF_PRIM_FACE_LOOP
             ? reinterpret_cast<KtSfFaceLoop *>(loop->face)
             : loop;
  if (!p || !loop) return 1;
  _data range = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_UV_BOUND, &range)) || !range.value.ptr) return 1;
  const auto *domain = static_cast<const KtDouble *>(range.value.ptr);
  std::vector<Loop> loops;
  for (KtSfFaceLoop *l = loop; l; l = l->next)
    if (KtCurveSegs *box = ks_sf_loop_segments(p, l)) loops.push_back({box, polyline(p, l)});
  Nodes nodes;
  nodes.add(domain[2], 0, 0);
  nodes.add(domain[3], 0, 0);
  for (const Loop &l : loops)
    if (l.box->u_min <= u0 && u0 <= l.box->u_max && l.points.size() >= 2) walk(l.points, u0, nodes);
  // The sorted crossings; the pattern is fixed by the first one with a direction.
  auto *a = static_cast<KtDouble *>(KiAllocate((nodes.count + 1) * KtNat32(sizeof(KtDouble))));
  if (!a) return 1;
  KtNat32 n = 0;
  KtInt32 pattern_at = -1, pattern = 0, last_direction = 0;
  bool memory = false;
  while (nodes.count) {
    const KtNat32 m = nodes.smallest();
    const Node node = nodes.at[m];
    nodes.remove(m);
    bool opposed = false;
    for (KtNat32 i = nodes.count; i-- > 0;)
      if (nodes.at[i].v == node.v) {
        opposed |= node.direction && nodes.at[i].direction && nodes.at[i].direction != node.direction;
        nodes.remove(i);
      }
    if (opposed) continue;
    if (!memory) {
      memory = node.vertex != 0;
    } else {
      memory = false;
      if (node.direction == last_direction) continue;
    }
    a[n] = node.v;
    if (pattern_at < 0 && node.direction) {
      pattern_at = KtInt32(n);
      pattern = node.direction;
    }
    last_direction = node.direction;
    ++n;
  }
  bool first_kept;
  if (pattern_at < 0) {
    a[0] = domain[2];
    a[1] = domain[3];
    n = 2;
    first_kept = !first_trimmed(loops, u0, domain);
  } else {
    first_kept = (pattern_at % 2 == 0) == (pattern > 0);
  }
  KtInt32 result = 1;
  for (KtNat32 i = 0; i + 1 < n; ++i) {
    const bool kept = (i % 2 == 0) == first_kept;
    if (!kept && a[i] < v0 && v0 < a[i + 1]) {
      result = 0;
      break;
    }
  }
  KiDeallocate(a);
  return result;
}
