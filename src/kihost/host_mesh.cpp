// Face meshing: the loops of a planar face are projected onto the plane of their
// dominant axis; a vertex that lies on another side of the boundary is entered into
// that side; each hole is joined into the outer loop by a bridge to a vertex it sees;
// where the boundary passes one place more than once, the passes are paired so that
// each opening lies between a side that leaves and the next side that arrives; and
// every ring that results is cut into triangles by ear clipping. Only the corners
// that are not convex can lie inside an ear, so the ear test looks up just those, in
// a grid: a convex loop is cut in one pass round it, as a fan from its last vertex.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "host_model.hpp"
#include "ki_thread_own.hpp"

namespace host {
namespace {

struct P2 {
  double x, y;
  int index;  // into the mesh's points
};

double signed_area(const std::vector<P2> &loop) {
  double a = 0;
  for (std::size_t i = 0, n = loop.size(); i < n; ++i) {
    const P2 &p = loop[i], &q = loop[(i + 1) % n];
    a += p.x * q.y - q.x * p.y;
  }
  return a * 0.5;
}

// Every corner turns left and the sides' directions go round once: their x and their
// y each change sign at most twice.
bool convex(const std::vector<P2> &loop) {
  const std::size_t n = loop.size();
  int x_changes = 0, y_changes = 0;
  double last_x = 0, last_y = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    const P2 &a = loop[i % n], &b = loop[(i + 1) % n], &c = loop[(i + 2) % n];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0) return false;
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (dx != 0) {
      if (last_x != 0 && (dx > 0) != (last_x > 0)) ++x_changes;
      last_x = dx;
    }
    if (dy != 0) {
      if (last_y != 0 && (dy > 0) != (last_y > 0)) ++y_changes;
      last_y = dy;
    }
  }
  return x_changes <= 2 && y_changes <= 2;
}

struct Dir {
  double x, y;
};
double cross(Dir u, Dir w) { return u.x * w.y - u.y * w.x; }
double dot(Dir u, Dir w) { return u.x * w.x + u.y * w.y; }

// d strictly inside the wedge swept counter-clockwise from u to w.
bool inside_wedge(Dir u, Dir w, Dir d) {
  if (cross(u, w) > 0) return cross(u, d) > 0 && cross(d, w) > 0;
  return !(cross(w, d) >= 0 && cross(d, u) >= 0);
}
// d inside that wedge or along one of its sides.
bool within_wedge(Dir u, Dir w, Dir d) { return !inside_wedge(w, u, d); }

// Where d lies counter-clockwise from base: 0 less than half a turn, 1 half a turn,
// 2 more, 3 along base (a whole turn).
int turn_class(Dir base, Dir d) {
  const double c = cross(base, d);
  if (c > 0) return 0;
  if (c < 0) return 2;
  return dot(base, d) < 0 ? 1 : 3;
}
// The counter-clockwise turn from base to a is less than the one to b.
bool turns_less(Dir base, Dir a, Dir b) {
  const int ca = turn_class(base, a), cb = turn_class(base, b);
  if (ca != cb) return ca < cb;
  return (ca == 0 || ca == 2) && cross(a, b) > 0;
}

// Boxes spread over a uniform grid of cells, found again by the cells a box covers.
class Grid {
 public:
  struct Box {
    int id;
    double x0, y0, x1, y1;
  };
  void build(const std::vector<Box> &boxes) {
    x0_ = y0_ = std::numeric_limits<double>::infinity();
    double x1 = -x0_, y1 = -y0_;
    for (const Box &b : boxes) {
      x0_ = std::min(x0_, b.x0), y0_ = std::min(y0_, b.y0);
      x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
    n_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(boxes.size()))), 1, 1024);
    sx_ = x1 > x0_ ? n_ / (x1 - x0_) : 0;
    sy_ = y1 > y0_ ? n_ / (y1 - y0_) : 0;
    first_.assign(static_cast<std::size_t>(n_) * n_ + 1, 0);
    for (const Box &b : boxes) cover(b, [&](std::size_t cell) { ++first_[cell + 1]; });
    std::partial_sum(first_.begin(), first_.end(), first_.begin());
    items_.resize(first_.back());
    std::vector<int> fill(first_.begin(), first_.end() - 1);
    for (const Box &b : boxes) cover(b, [&](std::size_t cell) { items_[fill[cell]++] = b.id; });
  }
  // Calls f with the ids in the cells the box covers (an id may come more than once)
  // until f answers true; answers whether it did.
  template <typename F> bool any(const Box &box, F &&f) const {
    bool found = false;
    cover(box, [&](std::size_t cell) {
      for (int k = first_[cell]; k < first_[cell + 1] && !found; ++k) found = f(items_[k]);
      return found;
    });
    return found;
  }

 private:
  int cell(double v, double origin, double scale) const {
    const double t = (v - origin) * scale;
    if (!(t >= 0)) return 0;
    return t >= n_ ? n_ - 1 : static_cast<int>(t);
  }
  template <typename F> void cover(const Box &b, F &&f) const {
    const int c0 = cell(b.x0, x0_, sx_), c1 = cell(b.x1, x0_, sx_), r0 = cell(b.y0, y0_, sy_),
              r1 = cell(b.y1, y0_, sy_);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c)
        if constexpr (std::is_same_v<decltype(f(std::size_t{})), bool>) {
          if (f(static_cast<std::size_t>(r) * n_ + c)) return;
        } else {
          f(static_cast<std::size_t>(r) * n_ + c);
        }
  }
  double x0_ = 0, y0_ = 0, sx_ = 0, sy_ = 0;
  int n_ = 1;
  std::vector<int> first_, items_;
};

// The rings of one face as linked nodes, cut into the mesh's triangles. Nodes are
// numbered as they are made: the outer loop's first, in its order.
class Cutter {
 public:
  explicit Cutter(Mesh *mesh) : mesh_(mesh) {}

  // A loop as a ring of its own; its first node, or -1 when fewer than three remain
  // once repeated points and spikes are taken out.
  int add_ring(const std::vector<P2> &loop) {
    const int first = static_cast<int>(n_.size());
    const int n = static_cast<int>(loop.size());
    for (int i = 0; i < n; ++i) add(loop[i].x, loop[i].y, loop[i].index, first + (i + n - 1) % n, first + (i + 1) % n);
    return tidy(first);
  }

  // Room for the nodes of n points in h holes (their bridges' copies with them).
  void reserve(std::size_t n, std::size_t h) { n_.reserve(n + 2 * h); }

  // Enters each vertex lying inside a side of a ring into that side.
  void split_touches() {
    const int nodes = static_cast<int>(n_.size());
    struct Touch {
      int edge;
      double t;
      int vertex;
    };
    std::vector<Touch> touches;
    auto test = [&](int e, int v) {
      const int f = n_[e].next;
      if (v == e || v == f || same(v, e) || same(v, f) || turn(e, f, v) != 0) return;
      const Dir along = dir(e, f), to = dir(e, v), back = dir(f, v);
      const double t = dot(along, to);
      if (t > 0 && dot(along, back) < 0) touches.push_back({e, t, v});
    };
    if (nodes <= 24) {
      for (int e = 0; e < nodes; ++e)
        for (int v = 0; v < nodes; ++v)
          if (n_[e].alive && n_[v].alive) test(e, v);
    } else {
      std::vector<Grid::Box> sides;
      sides.reserve(n_.size());
      for (int e = 0; e < nodes; ++e) {
        if (!n_[e].alive) continue;
        const int f = n_[e].next;
        sides.push_back({e, std::min(n_[e].x, n_[f].x), std::min(n_[e].y, n_[f].y), std::max(n_[e].x, n_[f].x),
                         std::max(n_[e].y, n_[f].y)});
      }
      Grid grid;
      grid.build(sides);
      for (int v = 0; v < nodes; ++v)
        if (n_[v].alive)
          grid.any({v, n_[v].x, n_[v].y, n_[v].x, n_[v].y}, [&](int e) {
            test(e, v);
            return false;
          });
    }
    std::sort(touches.begin(), touches.end(), [](const Touch &a, const Touch &b) {
      return a.edge != b.edge ? a.edge < b.edge : a.t < b.t;
    });
    for (std::size_t i = 0; i < touches.size();) {
      int at = touches[i].edge;
      double last = -1;
      for (const int edge = touches[i].edge; i < touches.size() && touches[i].edge == edge; ++i) {
        if (touches[i].t == last) continue;  // two vertices on one place of the side
        last = touches[i].t;
        const int v = touches[i].vertex, w = add(n_[v].x, n_[v].y, n_[v].index, at, n_[at].next);
        n_[n_[at].next].prev = w;
        n_[at].next = w;
        at = w;
      }
    }
  }

  // Joins the hole (clockwise) into the ring through outer (counter-clockwise) by a
  // bridge from the hole's rightmost vertex to the ring's vertex it sees first; a
  // node of the joined ring.
  int bridge(int outer, int hole) {
    int m = hole;
    walk(hole, [&](int p) {
      if (n_[p].x > n_[m].x || (n_[p].x == n_[m].x && n_[p].y > n_[m].y)) m = p;
    });
    const int p = bridge_target(outer, m);
    if (p < 0) {  // not inside the ring: left out
      walk(hole, [&](int q) { n_[q].alive = 0; });
      return outer;
    }
    const int pn = n_[p].next, mp = n_[m].prev;
    const int m2 = add(n_[m].x, n_[m].y, n_[m].index, mp, -1);
    const int p2 = add(n_[p].x, n_[p].y, n_[p].index, m2, pn);
    n_[m2].next = p2;
    n_[mp].next = m2;
    n_[pn].prev = p2;
    n_[p].next = m;
    n_[m].prev = p;
    const int left = settle({p, m, m2, p2});
    return n_[outer].alive ? outer : left;
  }

  // Pairs the passes through each place the boundary visits more than once: every
  // side leaving it is followed by the next side arriving counter-clockwise. Answers
  // whether the boundary passes a place more than once.
  bool pair_meetings() {
    const int nodes = static_cast<int>(n_.size());
    if (nodes <= 32) {  // most faces: a look at every pair tells there is nothing to pair
      bool twice = false;
      for (int a = 0; a < nodes && !twice; ++a)
        for (int b = a + 1; b < nodes && !twice; ++b) twice = n_[a].alive && n_[b].alive && same(a, b);
      if (!twice) return false;
    }
    std::vector<int> order;
    for (int i = 0, n = static_cast<int>(n_.size()); i < n; ++i)
      if (n_[i].alive) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return n_[a].x != n_[b].x ? n_[a].x < n_[b].x : n_[a].y != n_[b].y ? n_[a].y < n_[b].y : a < b;
    });
    std::vector<int> to;
    bool twice = false;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && same(order[i], order[j])) ++j;
      if (j - i >= 2) {
        pair_at(&order[i], j - i, &to);
        twice = true;
      }
      i = j;
    }
    return twice;
  }

  // Cuts every ring into triangles, each from its first node; `one` when there is
  // one ring (nothing was paired).
  void cut_all(bool one) {
    if (one) {
      for (int i = 0, n = static_cast<int>(n_.size()); i < n; ++i)
        if (n_[i].alive) return cut(i);
      return;
    }
    std::vector<char> seen(n_.size(), 0);
    for (int i = 0, n = static_cast<int>(n_.size()); i < n; ++i) {
      if (!n_[i].alive || seen[i]) continue;
      walk(i, [&](int p) { seen[p] = 1; });
      cut(i);
    }
  }

 private:
  int add(double x, double y, int index, int prev, int next) {
    n_.push_back({x, y, index, prev, next, 1, 0});
    return static_cast<int>(n_.size()) - 1;
  }
  template <typename F> void walk(int start, F &&f) const {
    int p = start;
    do {
      f(p);
      p = n_[p].next;
    } while (p != start);
  }
  bool same(int a, int b) const { return n_[a].x == n_[b].x && n_[a].y == n_[b].y; }
  Dir dir(int from, int to) const { return {n_[to].x - n_[from].x, n_[to].y - n_[from].y}; }
  // Twice the signed area of the triangle o, a, b: positive counter-clockwise.
  double turn(int o, int a, int b) const { return cross(dir(o, a), dir(o, b)); }
  double corner(int p) const { return turn(n_[p].prev, p, n_[p].next); }
  // A point repeated by the next node, or a spike (a corner that turns straight back):
  // nothing is lost without it. A straight corner stays, to be a corner of triangles:
  // taken out, its neighbours' triangles would meet it along a side.
  bool idle(int p) const {
    return same(p, n_[p].next) || (corner(p) == 0 && dot(dir(p, n_[p].prev), dir(p, n_[p].next)) > 0);
  }
  void unlink(int p) {
    n_[n_[p].prev].next = n_[p].next;
    n_[n_[p].next].prev = n_[p].prev;
    n_[p].alive = 0;
  }

  // Takes idle nodes out of the ring through start; a node left, or -1 below three
  // (the ring is then gone).
  int tidy(int start) {
    int p = start, end = start;
    for (;;) {
      if (n_[n_[p].next].next == p) {
        n_[p].alive = n_[n_[p].next].alive = 0;
        return -1;
      }
      if (idle(p)) {
        const int back = n_[p].prev;
        unlink(p);
        p = end = back;
        continue;
      }
      p = n_[p].next;
      if (p == end) return p;
    }
  }
  // Takes idle nodes out around the given ones; a node left.
  int settle(std::vector<int> work) {
    int left = work.front();
    while (!work.empty()) {
      const int p = work.back();
      work.pop_back();
      if (!n_[p].alive) continue;
      left = p;
      if (n_[n_[p].next].next == p || !idle(p)) continue;
      work.push_back(n_[p].prev);
      work.push_back(n_[p].next);
      left = n_[p].next;
      unlink(p);
    }
    return n_[left].alive ? left : live_after(left);
  }
  // The first live node along the ring from a node taken out.
  int live_after(int p) const {
    while (!n_[p].alive) p = n_[p].next;
    return p;
  }

  // The ray from m along +x meets the ring's nearest side that it leaves the inside
  // through; a corner that is not convex inside the triangle of m, that place and the
  // side's farther end may hide the end, and the one of them nearest the ray in angle
  // is seen from m. Of the nodes at the chosen place, one whose opening faces m.
  int bridge_target(int outer, int m) const {
    const double mx = n_[m].x, my = n_[m].y;
    double hit = std::numeric_limits<double>::infinity();
    int side = -1, vertex = -1;
    walk(outer, [&](int p) {
      const int q = n_[p].next;
      if (!(n_[p].y <= my && my <= n_[q].y && n_[p].y < n_[q].y)) return;
      int v = -1;
      double hx;
      if (n_[p].y == my) hx = n_[p].x, v = p;
      else if (n_[q].y == my) hx = n_[q].x, v = q;
      else hx = n_[p].x + (my - n_[p].y) * (n_[q].x - n_[p].x) / (n_[q].y - n_[p].y);
      if (hx >= mx && (hx < hit || (hx == hit && v >= 0 && vertex < 0))) hit = hx, side = p, vertex = v;
    });
    if (side < 0) return -1;
    int target = vertex;
    if (target < 0) {
      const int q = n_[side].next;
      target = n_[side].x > n_[q].x ? side : q;
      const double ix = hit, tx = n_[target].x, ty = n_[target].y;
      auto in_triangle = [&](int r) {
        const Dir a{mx - n_[r].x, my - n_[r].y}, b{ix - n_[r].x, my - n_[r].y}, c{tx - n_[r].x, ty - n_[r].y};
        const double d1 = cross(a, b), d2 = cross(b, c), d3 = cross(c, a);
        return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
      };
      int best = target;
      walk(outer, [&](int r) {
        if (r == target || corner(r) > 0 || !in_triangle(r)) return;
        const double rise = std::fabs(n_[r].y - my), run = n_[r].x - mx;
        const double best_rise = std::fabs(n_[best].y - my), best_run = n_[best].x - mx;
        // A smaller angle to the ray: rise / run below best_rise / best_run (both
        // runs at least 0), the nearer of two on one line.
        const double l = rise * best_run, g = best_rise * run;
        if (l < g || (l == g && rise * rise + run * run < best_rise * best_rise + best_run * best_run)) best = r;
      });
      target = best;
    }
    const Dir towards{mx - n_[target].x, my - n_[target].y};
    if (towards.x == 0 && towards.y == 0) return target;  // touching: the pairing sorts the passes
    int chosen = target;
    walk(outer, [&](int c) {
      if (chosen == target && c != target && same(c, target) && !opens_towards(target, towards) &&
          opens_towards(c, towards))
        chosen = c;
    });
    return chosen;
  }
  bool opens_towards(int p, Dir d) const { return within_wedge(dir(p, n_[p].next), dir(p, n_[p].prev), d); }

  // The k nodes at one place: the side leaving through each is followed by the side
  // arriving next counter-clockwise; left as they are unless that pairs them one to one.
  void pair_at(const int *nodes, std::size_t k, std::vector<int> *to) {
    for (std::size_t i = 0; i < k; ++i)
      if (same(nodes[i], n_[nodes[i]].next) || same(nodes[i], n_[nodes[i]].prev)) return;
    to->assign(k, -1);
    std::vector<char> taken(k, 0);
    for (std::size_t j = 0; j < k; ++j) {
      const Dir out = dir(nodes[j], n_[nodes[j]].next);
      std::size_t best = k;
      for (std::size_t m = 0; m < k; ++m)
        if (best == k || turns_less(out, dir(nodes[m], n_[nodes[m]].prev), dir(nodes[best], n_[nodes[best]].prev)))
          best = m;
      if (taken[best]) return;
      taken[best] = 1;
      (*to)[best] = n_[nodes[j]].next;  // the node arriving by `best` leaves by j's side
    }
    for (std::size_t m = 0; m < k; ++m) {
      n_[nodes[m]].next = (*to)[m];
      n_[(*to)[m]].prev = nodes[m];
    }
  }

  // Ear clipping of the ring through start.
  void cut(int start) {
    start = tidy(start);
    if (start < 0) return;
    int count = 0, reflexes = 0;
    double area = 0;
    walk(start, [&](int p) {
      ++count;
      area += turn(start, p, n_[p].next);
      n_[p].reflex = corner(p) <= 0;
      reflexes += n_[p].reflex;
    });
    if (!(area > 0)) return;  // turning the wrong way: a piece of a ring that crosses itself
    // The corners that may block an ear: none, those round a short ring, those of a
    // long ring through a grid.
    Grid grid;
    Lookup lookup = reflexes == 0 ? Lookup::kNone : count <= 24 ? Lookup::kRound : Lookup::kGrid;
    if (lookup == Lookup::kGrid) {
      std::vector<Grid::Box> corners;
      corners.reserve(static_cast<std::size_t>(reflexes));
      walk(start, [&](int p) {
        if (n_[p].reflex) corners.push_back({p, n_[p].x, n_[p].y, n_[p].x, n_[p].y});
      });
      grid.build(corners);
    }
    std::vector<int> late;  // corners that stopped being convex (only on faulty rings)
    int ear = start, fails = 0;
    while (count > 3) {
      const int a = n_[ear].prev, c = n_[ear].next;
      if (!n_[ear].reflex && is_ear(a, ear, c, lookup, grid, late)) {
        emit(a, ear, c);
        unlink(ear);
        --count;
        ear = after_cut(a, c, &count, &late);
        fails = 0;
        continue;
      }
      ear = c;
      if (++fails < count) continue;
      // No ear all round (a ring that crosses itself, or rounding): the first convex
      // corner is cut regardless, or without one a node is dropped.
      fails = 0;
      int p = ear;
      while (corner(p) <= 0 && n_[p].next != ear) p = n_[p].next;
      const int pa = n_[p].prev, pc = n_[p].next;
      if (corner(p) > 0) emit(pa, p, pc);
      unlink(p);
      --count;
      ear = after_cut(pa, pc, &count, &late);
    }
    if (count == 3) {  // from its earliest node, as the loop gave them
      const int a = std::min({ear, n_[ear].next, n_[ear].prev});
      emit(a, n_[a].next, n_[n_[a].next].next);
    }
  }
  // After a cut between a and c: their corners again, idle ones taken out; the node to
  // try next.
  int after_cut(int a, int c, int *count, std::vector<int> *late) {
    // What is taken out lies between a and c, which stay next to each other.
    while (*count > 3) {
      if (idle(a)) {
        const int back = n_[a].prev;
        unlink(a);
        a = back;
      } else if (idle(c)) {
        const int on = n_[c].next;
        unlink(c);
        c = on;
      } else {
        break;
      }
      --*count;
    }
    for (int p : {a, c}) {
      const bool was = n_[p].reflex;
      n_[p].reflex = corner(p) <= 0;
      if (n_[p].reflex && !was) late->push_back(p);
    }
    return c;
  }
  enum class Lookup { kNone, kRound, kGrid };
  bool is_ear(int a, int b, int c, Lookup lookup, const Grid &grid, const std::vector<int> &late) const {
    // The cut a-c runs inside the openings of a and c.
    if (!within_wedge(dir(a, b), dir(a, n_[a].prev), dir(a, c))) return false;
    if (!within_wedge(dir(c, n_[c].next), dir(c, b), dir(c, a))) return false;
    auto blocks = [&](int p) {
      if (!n_[p].alive || !n_[p].reflex || p == a || p == b || p == c) return false;
      // At a corner of the ear: blocks when a side of p enters the ear there.
      const int at = same(p, a) ? a : same(p, b) ? b : same(p, c) ? c : -1;
      if (at >= 0) {
        const int n1 = at == a ? b : at == b ? c : a, n0 = at == a ? c : at == b ? a : b;
        const Dir u = dir(at, n1), w = dir(at, n0);
        return inside_wedge(u, w, dir(p, n_[p].next)) || inside_wedge(u, w, dir(p, n_[p].prev));
      }
      return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;  // in the ear or on its sides
    };
    for (int p : late)
      if (blocks(p)) return false;
    if (lookup == Lookup::kNone) return true;
    if (lookup == Lookup::kRound) {
      for (int p = n_[c].next; p != a; p = n_[p].next)
        if (blocks(p)) return false;
      return true;
    }
    const Grid::Box box{-1, std::min({n_[a].x, n_[b].x, n_[c].x}), std::min({n_[a].y, n_[b].y, n_[c].y}),
                        std::max({n_[a].x, n_[b].x, n_[c].x}), std::max({n_[a].y, n_[b].y, n_[c].y})};
    return !grid.any(box, blocks);
  }
  void emit(int a, int b, int c) { mesh_->triangles.push_back({n_[a].index, n_[b].index, n_[c].index}); }

  Mesh *mesh_;
  struct Node {
    double x, y;
    int index;  // into the mesh's points
    int prev, next;
    char alive, reflex;  // still in a ring; its corner is not convex (in the ring being cut)
  };
  std::vector<Node> n_;
};

}  // namespace

Vec3 newell_normal(const std::vector<Vec3> &loop) {
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Vec3 &a = loop[i], &b = loop[(i + 1) % loop.size()];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

bool mesh_face(const std::vector<std::vector<Vec3>> &loops, Mesh *mesh) {
  mesh->points.clear();
  mesh->uvq.clear();
  mesh->triangles.clear();
  mesh->normals.clear();
  if (loops.empty() || loops[0].size() < 3) return false;
  for (const auto &loop : loops)
    for (const Vec3 &p : loop)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  const Vec3 n = newell_normal(loops[0]);
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 0) mesh->normal = {n[0] / len, n[1] / len, n[2] / len};
  // Dominant axis dropped; the 2-D frame keeps the loop's turning sense.
  int axis = 2;
  if (std::fabs(n[0]) >= std::fabs(n[1]) && std::fabs(n[0]) >= std::fabs(n[2])) axis = 0;
  else if (std::fabs(n[1]) >= std::fabs(n[2])) axis = 1;
  const int ax = (axis + 1) % 3, ay = (axis + 2) % 3;
  int au = 0, av = 0;
  texture_axes(n, &au, &av);
  // The flattened rings live in buffers the thread keeps from face to face: a model
  // reads a million faces or more, and each would otherwise make and free its own.
  // They are kept by the thread's key, as a thread-local object's first use would
  // take the C library's memory and end the process when there is none.
  struct Rings {
    std::vector<std::vector<P2>> of_face;
  };
  Rings *kept = ki::ThreadOwn<Rings>::get();
  if (!kept) throw std::bad_alloc();
  std::vector<std::vector<P2>> &rings = kept->of_face;
  std::size_t count = 0;
  for (const auto &loop : loops) {
    if (count == rings.size()) rings.emplace_back();
    std::vector<P2> &f = rings[count];
    f.clear();
    for (const Vec3 &p : loop) {
      f.push_back({p[ax], p[ay], static_cast<int>(mesh->points.size())});
      mesh->points.push_back(p);
      mesh->uvq.push_back({p[au], p[av], 1});
    }
    if (f.size() >= 3) ++count;
  }
  if (count == 0) return false;
  std::vector<P2> &outer = rings[0];
  // Cutting runs counter-clockwise in the 2-D frame; a loop turning the other way
  // there gets its triangles turned back, so they face as the face does.
  const bool reversed = signed_area(outer) < 0;
  if (reversed) std::reverse(outer.begin(), outer.end());
  if (count == 1 && outer.size() == 3) {
    // A lone triangle is given as it is, even without area.
    mesh->triangles.push_back({outer[0].index, outer[1].index, outer[2].index});
  } else if (count == 1 && convex(outer)) {
    // Cut as the ear clipping cuts it (each ear at the first corner left), without
    // the rings: a fan from the last vertex.
    const auto &v = outer;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i + 3 < n; ++i) mesh->triangles.push_back({v[n - 1].index, v[i].index, v[i + 1].index});
    mesh->triangles.push_back({v[n - 3].index, v[n - 2].index, v[n - 1].index});
  } else {
    Cutter cutter(mesh);
    cutter.reserve(mesh->points.size(), count - 1);
    const int first = cutter.add_ring(outer);
    if (first >= 0) {
      std::vector<std::pair<double, int>> holes;  // rightmost x, first node
      for (std::size_t i = 1; i < count; ++i) {
        auto &hole = rings[i];
        if (signed_area(hole) > 0) std::reverse(hole.begin(), hole.end());
        double right = -std::numeric_limits<double>::infinity();
        for (const P2 &p : hole) right = std::max(right, p.x);
        const int h = cutter.add_ring(hole);
        if (h >= 0) holes.emplace_back(right, h);
      }
      cutter.split_touches();
      // From the rightmost hole leftwards: each bridge's ray meets only what is joined.
      std::stable_sort(holes.begin(), holes.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
      int ring = first;
      for (const auto &h : holes) ring = cutter.bridge(ring, h.second);
      cutter.cut_all(!cutter.pair_meetings());
    }
  }
  if (reversed)
    for (auto &t : mesh->triangles) std::swap(t[1], t[2]);
  return !mesh->triangles.empty();
}

}  // namespace host
