// Face meshing against the rings themselves: the triangles of every simple ring, with
// or without holes, cover the ring once (their areas sum to the ring's, each faces as
// the face does, and points sampled across the ring lie in exactly one triangle, those
// outside it in none), and large rings are cut in little time.
#include <gtest/gtest.h>
#include <ctime>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_model.hpp"

namespace {

using Loop = std::vector<host::Vec3>;
using Loops = std::vector<Loop>;

// The ring in the z = 0 plane through the given points.
Loop flat(const std::vector<std::pair<double, double>> &points) {
  Loop l;
  for (const auto &[x, y] : points) l.push_back({x, y, 0});
  return l;
}
// Works on its own copy, so the caller's ring stays as it was. Turning the order round flips the
// sign area_of gives, which is how the clockwise cases are made.
Loop reversed(Loop l) {
  std::reverse(l.begin(), l.end());
  return l;
}
// Counterclockwise, from the angle `phase` (in radians) on, so area_of is positive; two rings with
// different phases do not line up corner to corner.
Loop regular(int n, double r, double cx = 0, double cy = 0, double phase = 0.1) {
  Loop l;
  for (int i = 0; i < n; ++i) {
    const double a = phase + 2 * M_PI * i / n;
    l.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  return l;
}
// Even indices lie on the outer circle and odd ones on the inner, so star(100, 5, 1) has 200
// points.
Loop star(int tips, double outer, double inner) {
  Loop l;
  for (int i = 0; i < 2 * tips; ++i) {
    const double a = M_PI * i / tips, r = i % 2 ? inner : outer;
    l.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return l;
}
// A strip wound round the origin: out along one edge, back along the other.
Loop spiral(double turns, int steps) {
  Loop out, back;
  for (int i = 0; i <= steps; ++i) {
    // The radius grows by 0.5 a radian, about 3.14 a turn, well over the strip's width of 0.3, so
    // neighbouring windings never meet and the ring stays simple.
    const double t = turns * 2 * M_PI * i / steps, r = 1 + t * 0.5;
    out.push_back({r * std::cos(t), r * std::sin(t), 0});
    back.push_back({(r + 0.3) * std::cos(t), (r + 0.3) * std::sin(t), 0});
  }
  // The outer edge runs from its end to its start and the inner one from its start to its end,
  // which makes the ring clockwise; the last reversal makes it counterclockwise.
  Loop l(back.begin(), back.end());
  std::reverse(l.begin(), l.end());
  l.insert(l.end(), out.begin(), out.end());
  return reversed(l);
}
// A bar with teeth along its top.
Loop comb(int teeth) {
  // The bar's lower corners and its right end come first, then the teeth from right to left, three
  // points each, so the ring runs counterclockwise. comb(2) has 3 + 3 * 2 = 9 points and ends at
  // (0, 1).
  Loop l{{0, 0, 0}, {2.0 * teeth, 0, 0}, {2.0 * teeth, 1, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    l.push_back({2.0 * i + 1.5, 4, 0});
    l.push_back({2.0 * i + 0.5, 4, 0});
    l.push_back({2.0 * i, 1, 0});
  }
  return l;
}
// An annulus as one ring: round the outside, in along a slit, round the inside the
// other way and out along the slit again.
Loop keyhole(int n) {
  Loop l;
  // With `i <= n` the first point comes again at the end, so the circle is closed before the slit
  // starts. keyhole(32) has 33 + 33 = 66 points, and the ring's closing side runs back along the
  // slit.
  for (int i = 0; i <= n; ++i) {
    const double a = M_PI / 2 + 2 * M_PI * i / n;
    l.push_back({3 * std::cos(a), 3 * std::sin(a), 0});
  }
  for (int i = 0; i <= n; ++i) {
    const double a = M_PI / 2 - 2 * M_PI * i / n;
    l.push_back({1.5 * std::cos(a), 1.5 * std::sin(a), 0});
  }
  return l;
}

// Half the sum of the cross products of neighbouring points, with z left out: positive for a
// counterclockwise ring, negative for a clockwise one. The square of side 4 gives 16, and -16
// reversed. The modulo closes the ring.
double area_of(const Loop &l) {
  double a = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const auto &p = l[i], &q = l[(i + 1) % l.size()];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return a / 2;
}

// Even-odd inside over every loop, and the distance to the nearest side.
bool inside_face(const Loops &loops, double x, double y, double *near) {
  bool in = false;
  *near = INFINITY;
  for (const Loop &l : loops)
    for (std::size_t i = 0, n = l.size(); i < n; ++i) {
      const auto &a = l[i], &b = l[(i + 1) % n];
      // A side counts only if its ends lie on different sides of the height y, with one of them
      // allowed on it. A corner on the ray is thus not counted twice, and level sides are passed
      // over before the division by their height. For (1, 1) in the square of side 4, only the
      // side at x = 4 lies to the right, so `in` flips once.
      if ((a[1] > y) != (b[1] > y) && x < a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) in = !in;
      const double dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
      // Repeated vertices make sides of no length; t = 0 then measures to the vertex itself
      // instead of dividing by zero.
      const double t = len2 > 0 ? std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / len2, 0.0, 1.0) : 0;
      *near = std::min(*near, std::hypot(x - a[0] - t * dx, y - a[1] - t * dy));
    }
  return in;
}

// The first loop is the outer ring and the others are its holes; expect_covered relies on that
// order.
struct Ring {
  std::string name;
  Loops loops;
  // The grid is the square of this: 60 gives 3600 points, each tried against every side and every
  // triangle, which is why the 10000-gon takes 20.
  int samples = 60;  // per side of the sampling grid
};

// The triangles cover the face once: checked by area, facing and sampled points.
void expect_covered(const Ring &r) {
  SCOPED_TRACE(r.name);
  host::Mesh mesh;
  ASSERT_TRUE(host::mesh_face(r.loops, &mesh));
  const double sense = area_of(r.loops[0]) > 0 ? 1 : -1;
  double expected = std::fabs(area_of(r.loops[0]));
  // Taking off absolute areas lets a hole be wound either way, but holds only for holes that lie
  // within the outer ring and do not overlap.
  for (std::size_t i = 1; i < r.loops.size(); ++i) expected -= std::fabs(area_of(r.loops[i]));
  EXPECT_DOUBLE_EQ(mesh.normal[2], sense);
  struct T {
    double ax, ay, bx, by, cx, cy;
  };
  std::vector<T> tris;
  double sum = 0;
  int faced_away = 0;
  for (const auto &t : mesh.triangles) {
    const auto &a = mesh.points[t[0]], &b = mesh.points[t[1]], &c = mesh.points[t[2]];
    // Multiplying by `sense` makes a triangle that faces as the ring does count as positive for
    // clockwise rings too. One turned over lowers the sum as well as being counted.
    const double twice = ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) * sense;
    if (twice < 0) ++faced_away;
    sum += twice / 2;
    // Clockwise triangles are stored with two corners swapped, so that `side` below is positive on
    // the inner side of every stored triangle.
    if (sense > 0) tris.push_back({a[0], a[1], b[0], b[1], c[0], c[1]});
    else tris.push_back({a[0], a[1], c[0], c[1], b[0], b[1]});
  }
  EXPECT_EQ(faced_away, 0);
  EXPECT_NEAR(sum, expected, 1e-9 * (1 + expected));
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto &p : r.loops[0]) x0 = std::min(x0, p[0]), y0 = std::min(y0, p[1]), x1 = std::max(x1, p[0]),
                                   y1 = std::max(y1, p[1]);
  // Scaled to the ring's size: the square of side 4 gets 1e-6 * (4 + 4) = 8e-6.
  const double margin = 1e-6 * (x1 - x0 + y1 - y0);
  int lost = 0, twice = 0, outside = 0;
  for (int i = 0; i < r.samples; ++i)
    for (int j = 0; j < r.samples; ++j) {
      // The sine and cosine shift the points off straight rows and columns, by less than an eighth
      // of a cell, so each stays in its own cell and within the bounds.
      const double x = x0 + (x1 - x0) * (i + 0.5 + 0.1234 * std::sin(j)) / r.samples;
      const double y = y0 + (y1 - y0) * (j + 0.5 + 0.0987 * std::cos(i)) / r.samples;
      double near;
      const bool in = inside_face(r.loops, x, y, &near);
      // This close to a side, rounding could decide whether the point is inside.
      if (near < margin) continue;
      // Two counts, because a sample may fall on a cut between two triangles. It is then strictly
      // in neither but within the margin of both, and must count neither as lost nor as covered
      // twice.
      int strictly = 0, closed = 0;
      for (const T &t : tris) {
        auto side = [&](double ax, double ay, double bx, double by) {
          const double len = std::hypot(bx - ax, by - ay);
          return len > 0 ? ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / len : 0;
        };
        // The least signed distance to the three sides: positive inside the triangle, negative
        // outside it.
        const double d = std::min({side(t.ax, t.ay, t.bx, t.by), side(t.bx, t.by, t.cx, t.cy),
                                   side(t.cx, t.cy, t.ax, t.ay)});
        strictly += d > margin;
        closed += d > -margin;
      }
      if (in && closed == 0) ++lost;
      if (strictly > 1) ++twice;
      if (!in && strictly > 0) ++outside;
    }
  EXPECT_EQ(lost, 0) << "points of the face in no triangle";
  EXPECT_EQ(twice, 0) << "points in two triangles";
  EXPECT_EQ(outside, 0) << "points outside the face in a triangle";
}

TEST(FaceMeshing, EveryRingIsCoveredOnce) {
  const Loop square = flat({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  const std::vector<Ring> rings = {
      {"convex quad", {square}},
      {"clockwise quad", {reversed(square)}},
      {"regular 7-gon", {regular(7, 2)}},
      {"regular 100-gon", {regular(100, 2)}},
      {"regular 300-gon", {regular(300, 2)}},
      {"regular 10000-gon", {regular(10000, 2)}, 20},
      {"chevron", {flat({{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}})}},
      {"L", {flat({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}})}},
      {"U, clockwise", {reversed(flat({{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}))}},
      {"collinear runs",
       {flat({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 4}, {3, 4}, {2, 2}, {1, 4}, {0, 4}, {0, 3},
              {0, 2}, {0, 1}})}},
      {"repeated vertices", {flat({{0, 0}, {4, 0}, {4, 0}, {4, 4}, {2, 1}, {2, 1}, {0, 4}, {0, 4}})}},
      {"star", {star(100, 5, 1)}},
      {"spiral", {spiral(3, 300)}},
      {"comb", {comb(40)}},
      {"keyhole", {keyhole(32)}},
      {"keyhole, clockwise", {reversed(keyhole(32))}},
      {"a hole", {square, flat({{1, 1}, {3, 1}, {3, 3}, {1, 3}})}},
      {"an annulus", {regular(64, 3), regular(64, 1.5, 0, 0, 0.3)}},
      {"holes in a row", {flat({{0, 0}, {10, 0}, {10, 3}, {0, 3}}), flat({{1, 1}, {2, 1}, {2, 2}, {1, 2}}),
                          flat({{4, 1}, {5, 1}, {5, 2}, {4, 2}}), flat({{7, 1}, {8, 1}, {8, 2}, {7, 2}})}},
      {"holes in a column", {flat({{0, 0}, {3, 0}, {3, 10}, {0, 10}}), flat({{1, 1}, {2, 1}, {2, 2}, {1, 2}}),
                             flat({{1, 4}, {2, 4}, {2, 5}, {1, 5}}), flat({{1, 7}, {2, 7}, {2, 8}, {1, 8}})}},
      {"a hole touching the outer corner", {square, flat({{0, 0}, {2, 1}, {1, 2}})}},
      {"a hole touching the outer side", {square, flat({{2, 0}, {3, 1}, {2, 2}, {1, 1}})}},
      {"a hole touching the outer side at its right", {square, flat({{4, 2}, {3, 3}, {2, 2}, {3, 1}})}},
      {"a hole touching the outer ring twice", {square, flat({{2, 0}, {4, 2}, {2, 3}, {1, 1}})}},
      {"holes touching each other",
       {square, flat({{1, 1}, {2, 1}, {2, 2}, {1, 2}}), flat({{2, 2}, {3, 2}, {3, 3}, {2, 3}})}},
      {"a hole in a concave ring", {comb(5), flat({{1, 0.2}, {8, 0.2}, {8, 0.6}, {1, 0.6}})}},
      {"many holes", [] {
         // The 81 centres stand 2 apart and the radius is 0.7, so at least 0.6 is left between
         // holes. The phase changes from hole to hole, so that they are not all turned alike.
         Loops l{flat({{0, 0}, {20, 0}, {20, 20}, {0, 20}})};
         for (int i = 0; i < 9; ++i)
           for (int j = 0; j < 9; ++j) l.push_back(regular(5, 0.7, 2 + 2 * i, 2 + 2 * j, 0.1 * i + 0.05 * j));
         return l;
       }()},
  };
  // A failed ASSERT in expect_covered leaves only that call, so the remaining rings are still
  // checked.
  for (const Ring &r : rings) expect_covered(r);
}

// Convex faces keep the fan they have always had (pictures of them stay the same).
TEST(FaceMeshing, ConvexFacesAreFansFromTheirLastVertex) {
  host::Mesh mesh;
  ASSERT_TRUE(host::mesh_face({flat({{0, 0}, {2, 0}, {2, 2}, {0, 2}})}, &mesh));
  // The comparison is exact: the order of the triangles and the corner each one starts from count,
  // not just where the cuts run.
  EXPECT_EQ(mesh.triangles, (std::vector<std::array<int, 3>>{{3, 0, 1}, {1, 2, 3}}));
  ASSERT_TRUE(host::mesh_face({flat({{0, 0}, {0, 2}, {2, 2}, {2, 0}})}, &mesh));
  // The clockwise square is cut between corners 0 and 2, where the counterclockwise one is cut
  // between 1 and 3.
  EXPECT_EQ(mesh.triangles, (std::vector<std::array<int, 3>>{{0, 2, 3}, {2, 0, 1}}));
  ASSERT_TRUE(host::mesh_face({regular(6, 1)}, &mesh));
  EXPECT_EQ(mesh.triangles, (std::vector<std::array<int, 3>>{{5, 0, 1}, {5, 1, 2}, {5, 2, 3}, {3, 4, 5}}));
}

// A face's mesh is its own: the faces meshed before it on the same thread (more
// holes, a loop too short to count among them) leave nothing in it.
TEST(FaceMeshing, AFaceMeshesAloneWhateverCameBefore) {
  const Loop square = flat({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  const Loop hole = flat({{1, 1}, {3, 1}, {3, 3}, {1, 3}}), stub = flat({{2, 0.5}, {2.5, 0.5}});
  // The order matters: a face with three holes comes before those with fewer, and the two-point
  // stub stands once among the holes and once as the outer loop.
  const std::vector<Loops> faces = {
      {flat({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), regular(5, 0.7, 3, 3), regular(5, 0.7, 8, 8), regular(7, 1, 14, 5)},
      {square, stub, hole},
      {square, hole},
      {comb(5), flat({{1, 0.2}, {8, 0.2}, {8, 0.6}, {1, 0.6}})},
      {stub, square},
      {square},
      {flat({{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}})},
  };
  auto alone = [](const Loops &loops) {
    host::Mesh m;
    bool made = false;
    // A new thread starts with fresh thread-local state, which makes its result the reference. The
    // join comes before `made` and `m` are read.
    std::thread([&] { made = host::mesh_face(loops, &m); }).join();
    return std::make_pair(made, m);
  };
  host::Mesh mesh;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < faces.size(); ++i) {
      // The second pass goes backwards, so each face also follows the one that came after it in
      // the first; the last face is meshed twice running.
      const std::size_t f = pass == 0 ? i : faces.size() - 1 - i;
      SCOPED_TRACE("face " + std::to_string(f) + ", pass " + std::to_string(pass));
      const bool made = host::mesh_face(faces[f], &mesh);
      const auto [expected_made, expected] = alone(faces[f]);
      EXPECT_EQ(made, expected_made);
      EXPECT_EQ(mesh.triangles, expected.triangles);
      EXPECT_EQ(mesh.points, expected.points);
      EXPECT_EQ(mesh.uvq, expected.uvq);
    }
}

// Counts the calling thread alone, so work handed to another thread would not show. Only the
// difference between two readings means anything.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(FaceMeshing, LargeRingsAreCutQuickly) {
  struct Case {
    const char *name;
    Loops loops;
  };
  const Case cases[] = {
      {"regular 100000-gon", {regular(100000, 10)}},
      {"star of 20000 tips", {star(20000, 10, 9)}},
      {"comb of 5000 teeth", {comb(5000)}},
      {"2000 holes", [] {
         // 100 by 20 holes, their corners 0.3 from centres that stand 1 apart across and 2 apart
         // upwards, so none touch each other or the outer ring.
         Loops l{flat({{0, 0}, {100, 0}, {100, 40}, {0, 40}})};
         for (int i = 0; i < 100; ++i)
           for (int j = 0; j < 20; ++j) l.push_back(regular(4, 0.3, 0.5 + i, 0.5 + 2 * j, 0.3));
         return l;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host::Mesh mesh;
    // The thread's processor time, not the wall clock: a loaded machine must not fail
    // it, and a quadratic cut would still take minutes.
    const double start = thread_seconds();
    ASSERT_TRUE(host::mesh_face(c.loops, &mesh));
    EXPECT_LT(thread_seconds() - start, 5.0);
    std::size_t vertices = 0;
    for (const Loop &l : c.loops) vertices += l.size();
    // A ring of n corners is cut into n - 2 triangles, and joining a hole to it adds two corners.
    // With 2000 holes of 4 corners that is 8004 + 2 * 2000 - 2 = 12002. The count is exact, so no
    // vertex may be dropped.
    EXPECT_EQ(mesh.triangles.size(), vertices + 2 * (c.loops.size() - 1) - 2);
    double sum = 0, expected = std::fabs(area_of(c.loops[0]));
    for (std::size_t i = 1; i < c.loops.size(); ++i) expected -= std::fabs(area_of(c.loops[i]));
    for (const auto &t : mesh.triangles) {
      const auto &a = mesh.points[t[0]], &b = mesh.points[t[1]], &d = mesh.points[t[2]];
      // No sign is needed here as in expect_covered, since the outer rings of these cases are all
      // counterclockwise.
      sum += ((b[0] - a[0]) * (d[1] - a[1]) - (d[0] - a[0]) * (b[1] - a[1])) / 2;
    }
    EXPECT_NEAR(sum, expected, 1e-9 * expected);
  }
}

// Coordinates the renderer cannot hold give no triangles (the readers refuse them).
TEST(FaceMeshing, NonFiniteCoordinatesGiveNoTriangles) {
  // Starts empty and serves both calls, so the last check holds only if neither refused face
  // leaves a triangle behind.
  host::Mesh mesh;
  EXPECT_FALSE(host::mesh_face({{{0, 0, 0}, {1, 0, 0}, {INFINITY, 1, 0}, {0, 1, 0}}}, &mesh));
  EXPECT_FALSE(host::mesh_face({{{0, 0, 0}, {1, 0, 0}, {1, NAN, 0}}}, &mesh));
  EXPECT_TRUE(mesh.triangles.empty());
}

}  // namespace
