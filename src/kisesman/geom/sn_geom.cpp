// The session manager's own geometry: a rectangle and a box made through the polygon
// creators, and the parametric surfaces (cylinder, sphere, torus, disk or ring, cone)
// tessellated over a grid with normals, parametric coordinates and derivatives, their
// seams and poles welded through `covert`, or drawn as poly-lines along the grid.

#include "geom/sn_geom.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "ki_geom_entities.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kixform.h"
#include "sn_internal.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Closeness of a range end to 0 or 1: the double nearest the single-precision 1e-5.
constexpr double kClosedTolerance = static_cast<double>(1e-5f);
// The single context of the process. Its atomic members serve as both state and counter: a serial
// equal to kSnGeomUnset means not initialised, and the level sets how finely ks_sn_geometry_create
// tessellates.
KtSnGeomContext g_geom;

/* ---- the rectangle and the box ---------------------------------------------------------------- */

KtPrim *rectangle(KtNat32 flags, double a, double b, double d) {
  const KtFloat w = static_cast<KtFloat>(a / 2), h = static_cast<KtFloat>(b / 2), z = static_cast<KtFloat>(d);
  if (flags & kSnGeomWireframe) {
    // The first point is given again as the fifth, so the outline closes without help from the
    // primitive's flags.
    const KtFloat line[5][3] = {{0, w, z + h}, {0, -w, z + h}, {0, -w, z - h}, {0, w, z - h}, {0, w, z + h}};
    const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
    const _data values[] = {ki::data_ptr(line)};
    return KiPrimitiveCreatePolyLine(5, 1, codes, values);
  }
  const bool reversed = flags & kSnGeomReversed;
  const KtFloat positions[4][3] = {{0, -w, z - h}, {0, w, z - h}, {0, w, z + h}, {0, -w, z + h}};
  const KtFloat plain_uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, mirrored_uv[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  // Reversal runs u from +y to -y: the corner at y = -w has u = 1 in the mirrored table, so the u
  // derivative must point along -y to agree with it.
  const KtFloat du = reversed ? -1.0f : 1.0f;
  KtFloat derivs[4][6], change[4][2];
  for (int i = 0; i < 4; ++i) {
    // The derivatives are unit directions only, du along y and dv along z. The real lengths a and
    // b covered by u and v travel separately in the parametric change.
    const KtFloat row[6] = {0, du, 0, 0, 0, 1};
    std::memcpy(derivs[i], row, sizeof row);
    change[i][0] = static_cast<KtFloat>(a);
    change[i][1] = static_cast<KtFloat>(b);
  }
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_PARAMETRICCOORDS, KI_VERT_PROPERTY_PARAMETRICDERIVS,
                           KI_VERT_PROPERTY_PARAMETRICCHANGE};
  const _data values[] = {ki::data_ptr(positions), ki::data_ptr(reversed ? mirrored_uv : plain_uv),
                          ki::data_ptr(derivs), ki::data_ptr(change)};
  return KiPrimitiveCreatePolygon(4, 4, codes, values);
}

// Faces of the box over its eight corners, outwards and reversed.
constexpr KtNat32 kBoxFaces[24] = {1, 5, 6, 2, 4, 7, 6, 5, 7, 3, 2, 6, 3, 0, 1, 2, 0, 4, 5, 1, 0, 3, 7, 4};
// Each group of four is the same face as in kBoxFaces listed back to front, for example 1, 5, 6, 2
// becomes 2, 6, 5, 1. The two tables must be edited together or some faces would turn the wrong
// way.
constexpr KtNat32 kBoxFacesReversed[24] = {2, 6, 5, 1, 5, 6, 7, 4, 6, 2, 3, 7, 2, 1, 0, 3, 1, 5, 4, 0, 4, 7, 3, 0};

// Corners 0 to 3 go round the top and 4 to 7 lie directly below them, which is the numbering both
// face tables rely on. The offset d moves the box along z: with c = 4 and d = 1 the top is at 3
// and the bottom at -1.
KtPrim *box(KtNat32 flags, double a, double b, double c, double d) {
  const KtFloat x = static_cast<KtFloat>(a / 2), y = static_cast<KtFloat>(b / 2), z = static_cast<KtFloat>(c / 2);
  const KtFloat top = z + static_cast<KtFloat>(d), bottom = static_cast<KtFloat>(d) - z;
  const KtFloat corners[8][3] = {{-x, -y, top},    {x, -y, top},    {x, y, top},    {-x, y, top},
                                 {-x, -y, bottom}, {x, -y, bottom}, {x, y, bottom}, {-x, y, bottom}};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(corners)};
  const KtNat32 sides[6] = {4, 4, 4, 4, 4, 4};
  if (flags & kSnGeomWireframe) return KiPrimitiveCreatePolyLineSet(6, sides, kBoxFaces, 1, codes, values);
  return KiPrimitiveCreateMesh(6, nullptr, sides, (flags & kSnGeomReversed) ? kBoxFacesReversed : kBoxFaces, 1, codes,
                               values);
}

/* ---- the grid of a tessellated surface ----------------------------------------------------------- */

// The smallest number of grid lines over a parameter range of this width.
KtNat32 least_lines(double width) {
  // The result counts lines over the whole 0 to 1 parameter, not inside the range, because
  // used_lines derives its step from it. A width above 0.75 therefore gets 5 lines, which is a
  // step of 0.25.
  if (width > 0.75) return 5;
  if (width > 0.5) return 4;
  if (width > 0.25) return 3;
  return 2;
}

// True when the range covers the whole parameter, so that its two ends meet on a periodic surface
// and may be welded.
bool closed(double lo, double hi) { return std::fabs(lo) < kClosedTolerance && std::fabs(hi - 1.0) < kClosedTolerance; }

// The grid lines of one parameter used over [lo, hi]: their parameter values, the
// first clamped to lo and the one at or beyond hi clamped to hi and ending the list.
// Answers how many were used (at most `lines`).
KtNat32 used_lines(KtNat32 lines, double lo, double hi, double *out) {
  const double step = 1.0 / (lines - 1);
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < lines; ++i) {
    // The last line is set to exactly 1.0, since a product of rounded steps could fall just short
    // and then would not be recognised as having reached hi = 1.
    double t = (i == lines - 1) ? 1.0 : i * step;
    if (t + step < lo) continue;
    if (t - step > hi) break;
    if (n == 0) t = lo;
    if (t >= hi) {
      out[n++] = hi;
      break;
    }
    out[n++] = t;
  }
  return n;
}

// Byte offsets the surface writer stores through (-1: not in the contents).
struct Offsets {
  KtInt32 prim_polys, prim_verts;
  KtInt32 poly_next, poly_vrefs, poly_plane;
  KtInt32 vert_next, world, normal, uv, derivs, covert;
  explicit Offsets(KtContents *c)
      : prim_polys(KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS)),
        prim_verts(KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS)),
        poly_next(KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT)),
        poly_vrefs(KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS)),
        poly_plane(KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE)),
        vert_next(KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT)),
        world(KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD)),
        normal(KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL)),
        uv(KiContentsFindOffset(c, KI_VERT_PROPERTY_PARAMETRICCOORDS)),
        derivs(KiContentsFindOffset(c, KI_VERT_PROPERTY_PARAMETRICDERIVS)),
        covert(KiContentsFindOffset(c, KI_VERT_PROPERTY_COVERT)) {}
};

// A negative offset makes the store a no-op, which lets the same building code serve the wireframe
// contents and the richer mesh contents. The same holds for put_floats.
void put_ptr(void *block, KtInt32 at, const void *p) {
  if (at >= 0) std::memcpy(static_cast<char *>(block) + at, &p, sizeof p);
}
void put_floats(void *block, KtInt32 at, const KtFloat *f, size_t n) {
  if (at >= 0) std::memcpy(static_cast<char *>(block) + at, f, n * sizeof(KtFloat));
}

// What one grid vertex carries, in doubles until stored.
struct Sample {
  double p[3], n[3], du[3], dv[3];
};

// Evaluates a surface at (u, v), with both parameters running from 0 to 1 whatever the kind. The
// offset d shifts the surface along z; the meaning of a and b depends on the kind.
struct Surface {
  KtNat32 kind;
  double a, b, d;
  double cos_a = 0, tan_a = 0;   // the cone's
  // Borrowed from the TransformHolder in sn_create_primitive, which destroys it. When it is null
  // the cone's normals are used as computed.
  KtTransform cone_normal = nullptr;

  // One turn is u from 0 to 1, so derivatives in u carry a factor of two pi. For a cylinder with a
  // = 2 at u = 0.25 the angle is a quarter turn, the point is at x = 0, y = 2, the normal is +y
  // and du is -4 pi along x.
  void sample(double u, double v, Sample &s) const {
    const double th = kTwoPi * u, ct = std::cos(th), st = std::sin(th);
    switch (kind) {
      case kSnGeomCylinder:
        s = {{a * ct, a * st, b * v + d}, {ct, st, 0}, {-kTwoPi * a * st, kTwoPi * a * ct, 0}, {0, 0, 1}};
        break;
      // Here v climbs from the bottom to the top: v = 0 is z = d - a, v = 0.5 is the equator and v
      // = 1 is z = d + a. The low and high poles in Welds follow this direction.
      case kSnGeomSphere: {
        const double ph = std::numbers::pi * v, cp = std::cos(ph), sp = std::sin(ph);
        s = {{a * sp * ct, a * sp * st, d - a * cp},
             {sp * ct, sp * st, -cp},
             {-kTwoPi * a * sp * st, kTwoPi * a * sp * ct, 0},
             {std::numbers::pi * a * cp * ct, std::numbers::pi * a * cp * st, std::numbers::pi * a * sp}};
        break;
      }
      // The tube has radius a and its centre runs on a circle of radius b. With a = 1 and b = 3
      // the distance from the axis is 4 at v = 0 and 2 at v = 0.5.
      case kSnGeomTorus: {
        const double ph = kTwoPi * v, cp = std::cos(ph), sp = std::sin(ph), r = b + a * cp;
        s = {{r * ct, r * st, d + a * sp},
             {ct * cp, st * cp, sp},
             {-kTwoPi * r * st, kTwoPi * r * ct, 0},
             {-kTwoPi * a * sp * ct, -kTwoPi * a * sp * st, kTwoPi * a * cp}};
        break;
      }
      case kSnGeomDisk: {
        // The radius goes from b at v = 0 to a at v = 1, so a = 0 puts the centre point in the
        // last row. That is the case sn_create_primitive treats as a high pole.
        const double r = b + (a - b) * v;
        s = {{r * ct, r * st, d}, {0, 0, 1}, {-kTwoPi * r * st, kTwoPi * r * ct, 0}, {(a - b) * ct, (a - b) * st, 0}};
        break;
      }
      default: {  // the cone
        const double len = std::sqrt(1.0 + tan_a * tan_a);
        s = {{b * v * tan_a * ct, b * v * tan_a * st, b * v * cos_a + d},
             {ct / len, st / len, -tan_a / len},
             {-kTwoPi * v * tan_a * st, kTwoPi * v * tan_a * ct, 0},
             {0, 0, 1}};
        if (cone_normal) {
          const KtPoint at = {static_cast<KtFloat>(s.p[0]), static_cast<KtFloat>(s.p[1]), static_cast<KtFloat>(s.p[2])};
          const KtVector n = {static_cast<KtFloat>(s.n[0]), static_cast<KtFloat>(s.n[1]), static_cast<KtFloat>(s.n[2])};
          KtVector out = n;
          if (KiTransformNormal(&out, &at, &n, cone_normal) == 0) s.n[0] = out.x, s.n[1] = out.y, s.n[2] = out.z;
        }
        break;
      }
    }
  }
};

// The working arrays of one surface: the used rows' and columns' parameters and the
// grid of vertices, row by row. Freed with the builder.
class Grid {
 public:
  ~Grid() {
    for (void *p : {static_cast<void *>(rows_), static_cast<void *>(cols_), static_cast<void *>(verts_)})
      if (p) KiDeallocate(p);
  }
  // The arrays are sized for the requested counts, before it is known how many lines the range
  // uses. If one allocation fails, the destructor still frees the others.
  bool make(KtNat32 rows, KtNat32 cols) {
    rows_ = static_cast<double *>(KiAllocate(rows * sizeof(double)));
    cols_ = static_cast<double *>(KiAllocate(cols * sizeof(double)));
    verts_ = static_cast<KtVert **>(KiAllocate(rows * cols * sizeof(KtVert *)));
    return rows_ && cols_ && verts_;
  }
  double *rows() const { return rows_; }
  double *cols() const { return cols_; }
  // The stride is ncols, the number of columns in use, so ncols must have its final value before
  // the first vertex is stored and must not change afterwards.
  KtVert *&at(KtNat32 r, KtNat32 c) const { return verts_[r * ncols + c]; }
  KtNat32 nrows = 0, ncols = 0;

 private:
  double *rows_ = nullptr, *cols_ = nullptr;
  KtVert **verts_ = nullptr;
};

// Builds polygons (or poly-lines) into a primitive, keeping its polygon ring; the
// primitive is destroyed unless released.
class Builder {
 public:
  // The primitive must not be null, since its contents are read at once. From here on an early
  // return by the owner of the builder destroys the half-built primitive.
  Builder(KtPrim *prim) : prim_(prim), at_(prim->contents) {}
  ~Builder() {
    if (prim_) KiPrimitiveDestroy(prim_);
  }
  KtPrim *release() {
    KtPrim *p = prim_;
    prim_ = nullptr;
    return p;
  }
  const Offsets &at() const { return at_; }

  // Creates a vertex and adds it at the end of the primitive's circular list. The new vertex
  // always points back to the first, so the ring is closed after each call; a lone vertex points
  // to itself. Null means that creation failed and the ring is as before.
  KtVert *vertex() {
    KtVert *v = KiVertexCreate(prim_);
    if (!v) return nullptr;
    if (!first_vert_) {
      first_vert_ = v;
      put_ptr(prim_->properties, at_.prim_verts, v);
    } else {
      put_ptr(last_vert_, at_.vert_next, v);
    }
    put_ptr(v, at_.vert_next, first_vert_);
    last_vert_ = v;
    return v;
  }

  // A polygon over the vertices, linked into the ring; its plane computed when `plane`.
  bool polygon(KtVert *const *corners, KtNat32 n, bool plane) {
    KtVertexReference *ring = nullptr;
    for (KtNat32 i = 0; i < n; ++i) {
      KtVertexReference *r = KiVertexReferenceCreate(corners[i]);
      if (!r) {
        if (ring) KiVertexReferenceDestroy(prim_, ring, 0);
        return false;
      }
      ring = KiVertexReferenceAppend(ring, r);
    }
    KtPolygon *poly = KiPolygonCreate(prim_);
    if (!poly) {
      KiVertexReferenceDestroy(prim_, ring, 0);
      return false;
    }
    link(poly);
    put_ptr(poly, at_.poly_vrefs, ring->next);  // the first reference starts the loop
    // If the plane cannot be computed from the corners, the polygon gets the normal +z with a zero
    // fourth value, and building goes on.
    if (plane && KiPolygonResetProperty(prim_, poly, KI_POLY_PROPERTY_PLANE) != 0) {
      const KtFloat up[4] = {0, 0, 1, 0};
      put_floats(poly, at_.poly_plane, up, 4);
    }
    return true;
  }

 private:
  // Keeps the polygon list circular in the same way as vertex() does for vertices, and must see
  // each polygon once.
  void link(KtPolygon *poly) {
    if (!first_poly_) {
      first_poly_ = poly;
      put_ptr(prim_->properties, at_.prim_polys, poly);
    } else {
      put_ptr(last_poly_, at_.poly_next, poly);
    }
    put_ptr(poly, at_.poly_next, first_poly_);
    last_poly_ = poly;
  }

  KtPrim *prim_;
  Offsets at_;
  KtVert *first_vert_ = nullptr, *last_vert_ = nullptr;
  KtPolygon *first_poly_ = nullptr, *last_poly_ = nullptr;
};

// Makes v name another vertex as its co-vertex. A later call for the same v replaces the earlier
// one, which weld_grid depends on.
void weld(const Offsets &at, KtVert *v, KtVert *onto) { put_ptr(v, at.covert, onto); }

// Poly-lines along the grid: the first and last used rows (every row with
// kSnGeomAllRows), then the first and last used columns (every column with
// kSnGeomAllColumns).
bool polylines_from_grid(Builder &out, const Grid &g, KtNat32 flags) {
  // One scratch array serves both directions, so it is sized for the longer of a row and a column.
  const KtNat32 longest = g.nrows > g.ncols ? g.nrows : g.ncols;
  auto *line = static_cast<KtVert **>(KiAllocate(longest * sizeof(KtVert *)));
  if (!line) return false;
  bool ok = true;
  for (KtNat32 r = 0; ok && r < g.nrows; ++r) {
    // The outline of the surface is the default. Over a full turn the first and last columns lie
    // on the same place, and both are drawn.
    if (!(flags & kSnGeomAllRows) && r != 0 && r != g.nrows - 1) continue;
    for (KtNat32 c = 0; c < g.ncols; ++c) line[c] = g.at(r, c);
    ok = out.polygon(line, g.ncols, false);
  }
  for (KtNat32 c = 0; ok && c < g.ncols; ++c) {
    if (!(flags & kSnGeomAllColumns) && c != 0 && c != g.ncols - 1) continue;
    for (KtNat32 r = 0; r < g.nrows; ++r) line[r] = g.at(r, c);
    ok = out.polygon(line, g.nrows, false);
  }
  KiDeallocate(line);
  return ok;
}

// Which edges of the grid coincide in space: seam joins the first and last columns, v_closed the
// first and last rows, and a pole is a row whose vertices all share one point.
struct Welds {
  bool seam = false, v_closed = false, pole_low = false, pole_high = false;
};

// Quads between the used rows (the pole rows left to the fans), then the fans.
bool surface_polygons(Builder &out, const Grid &g, const Welds &w, bool reversed) {
  // A pole row would give quads with two corners in one point, so the strip beside it is left to
  // triangles. With 5 rows, 9 columns and both poles, last is 4 and the quads cover rows 1 and 2:
  // 16 quads, plus 8 triangles at each pole.
  const KtNat32 last = g.nrows - 1, first_quad_row = w.pole_low ? 1 : 0, end_quad_row = w.pole_high ? last - 1 : last;
  auto emit = [&](KtVert *p0, KtVert *p1, KtVert *p2, KtVert *p3, KtNat32 n) {
    KtVert *corners[4] = {p0, p1, p2, p3};
    // Reversing the corner order turns the face round, in step with the negated normals from
    // store_sample. A quad swaps both pairs, while a triangle swaps its ends and keeps the middle
    // corner.
    if (reversed)
      for (KtNat32 i = 0; i < n / 2; ++i) std::swap(corners[i], corners[n - 1 - i]);
    return out.polygon(corners, n, true);
  };
  for (KtNat32 r = first_quad_row; r < end_quad_row; ++r)
    for (KtNat32 c = 0; c + 1 < g.ncols; ++c)
      if (!emit(g.at(r, c), g.at(r, c + 1), g.at(r + 1, c + 1), g.at(r + 1, c), 4)) return false;
  // Each triangle is the quad of its strip without one of the two pole corners, so it winds the
  // same way. It uses the pole vertex of column c + 1, which has that column's own normal and
  // parametric coordinates.
  if (w.pole_low && last >= 1)
    for (KtNat32 c = 0; c + 1 < g.ncols; ++c)
      if (!emit(g.at(0, c + 1), g.at(1, c + 1), g.at(1, c), nullptr, 3)) return false;
  if (w.pole_high && last >= 1)
    for (KtNat32 c = 0; c + 1 < g.ncols; ++c)
      if (!emit(g.at(last - 1, c), g.at(last - 1, c + 1), g.at(last, c + 1), nullptr, 3)) return false;
  return true;
}

// Co-vertices of the seam, the closed v and the poles. A pole row's vertices all
// name its first vertex, which names itself, so that no chain of co-vertices loops.
void weld_grid(const Offsets &at, const Grid &g, const Welds &w) {
  if (at.covert < 0) return;
  const KtNat32 last_row = g.nrows - 1, last_col = g.ncols - 1;
  // The first column names the last, so on these rows only the vertices of column 0 are changed.
  if (w.seam)
    for (KtNat32 r = 0; r < g.nrows; ++r) weld(at, g.at(r, 0), g.at(r, last_col));
  if (w.v_closed)
    for (KtNat32 c = 0; c < g.ncols; ++c) weld(at, g.at(last_row, c), g.at(0, c));
  // On a torus closed both ways the four corners are one point. The two passes above leave a chain
  // there, from (last_row, 0) to (0, 0) to (0, last_col), so all four are set again to name (0,
  // 0), which names itself.
  if (w.seam && w.v_closed) {
    KtVert *corner = g.at(0, 0);
    for (KtVert *v : {g.at(0, last_col), g.at(last_row, 0), g.at(last_row, last_col), corner}) weld(at, v, corner);
  }
  auto pole = [&](KtNat32 r) {
    for (KtNat32 c = 0; c < g.ncols; ++c) weld(at, g.at(r, c), g.at(r, 0));
  };
  // The poles must come after the seam. The seam makes column 0 name the last column, and if that
  // survived while the last column names column 0, the two would form a loop.
  if (w.pole_low) pole(0);
  if (w.pole_high) pole(last_row);
}

// Wireframes keep the default contents of a poly-line set. Meshes add the co-vertex, normal,
// coordinates and derivatives that weld_grid and store_sample write. Null means no contents could
// be had.
KtContents *surface_contents(bool wireframe) {
  if (wireframe) return KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE_SET);
  const KtNat32 extra[] = {KI_VERT_PROPERTY_COVERT, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_PARAMETRICCOORDS,
                           KI_VERT_PROPERTY_PARAMETRICDERIVS};
  KtContents *mesh = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH);
  return mesh ? KiContentsUnion(mesh, 4, extra) : nullptr;
}

// Reversal negates the normal and du and mirrors u, but leaves v and dv alone. Turning only one
// derivative keeps the cross product of du and dv in line with the turned normal.
void store_sample(const Offsets &at, KtVert *v, const Sample &s, double u, double v_param, bool reversed) {
  const double sign = reversed ? -1.0 : 1.0;
  const KtFloat p[3] = {static_cast<KtFloat>(s.p[0]), static_cast<KtFloat>(s.p[1]), static_cast<KtFloat>(s.p[2])};
  const KtFloat n[3] = {static_cast<KtFloat>(sign * s.n[0]), static_cast<KtFloat>(sign * s.n[1]),
                        static_cast<KtFloat>(sign * s.n[2])};
  const KtFloat uv[2] = {static_cast<KtFloat>(reversed ? 1.0 - u : u), static_cast<KtFloat>(v_param)};
  const KtFloat dd[6] = {static_cast<KtFloat>(sign * s.du[0]), static_cast<KtFloat>(sign * s.du[1]),
                         static_cast<KtFloat>(sign * s.du[2]), static_cast<KtFloat>(s.dv[0]),
                         static_cast<KtFloat>(s.dv[1]), static_cast<KtFloat>(s.dv[2])};
  put_floats(v, at.world, p, 3);
  put_floats(v, at.normal, n, 3);
  put_floats(v, at.uv, uv, 2);
  put_floats(v, at.derivs, dd, 6);
}

// Bounds, and the counts where the contents keep them.
void recount(KtPrim *prim) {
  for (KtNat32 code : {KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_NVERTS})
    if (KiContentsFindOffset(prim->contents, code) >= 0) KiPrimitiveResetProperty(prim, code);
  if (KiContentsFindOffset(prim->contents, KI_POLY_PROPERTY_NVERTS) >= 0)
    KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_NVERTS);
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_BOUNDS);
}

// Releases the cone's normal transform on every way out.
struct TransformHolder {
  KtTransform t = nullptr;
  ~TransformHolder() {
    if (t) KiTransformDestroy(t);
  }
};

}  // namespace

/* ---- the context ----------------------------------------------------------------------------------- */

KtSnGeomContext *ks_sn_geom_context(void) { return &g_geom; }

// The exchange lets just one caller move the serial from unset to 0; a second initialisation
// without a terminate in between gets kSnBad and leaves the level untouched.
KtStatus ks_sn_geom_initialise(KtSnGeomContext *context) {
  KtNat32 unset = kSnGeomUnset;
  if (!context || !context->serial.compare_exchange_strong(unset, 0)) return kSnBad;
  context->level.store(kSnGeomLevel);
  return 0;
}

// There is nothing to release, so this only reports whether the context is initialised.
KtStatus ks_sn_geom_purge(KtSnGeomContext *context) {
  return (!context || context->serial.load() == kSnGeomUnset) ? kSnBad : 0;
}

KtStatus ks_sn_geom_terminate(KtSnGeomContext *context) {
  if (!context || context->serial.load() == kSnGeomUnset) return kSnBad;
  // The level keeps its value here and is set back to the default by the next initialisation.
  context->serial.store(kSnGeomUnset);
  return 0;
}

// Hands out the old counter value combined with the kSnGeomUnset bits, and stores the next one.
// With a counter of 5 it stores 6 and returns 5 | kSnGeomUnset.
KtNat32 ks_sn_geom_next_serial(KtSnGeomContext *context) {
  KtNat32 old = context->serial.load();
  for (;;) {
    const KtNat32 next = old + 1;
    // The counter must stay non-negative as a signed value. At 0x7fffffff the next value would
    // turn negative, so the serial goes back to unset, the caller gets kSnGeomUnset, and the
    // context counts as uninitialised until it is initialised again.
    const bool overrun = static_cast<KtInt32>(next) < 0;
    // A failed exchange reloads old, so the next pass works out next and overrun afresh from the
    // value another thread stored.
    if (context->serial.compare_exchange_weak(old, overrun ? kSnGeomUnset : next))
      return overrun ? kSnGeomUnset : (old | kSnGeomUnset);
  }
}

/* ---- the surfaces ------------------------------------------------------------------------------------ */

KtPrim *sn_create_primitive(KtNat32 kind, KtNat32 columns, KtNat32 rows, double a, double b, double, double d,
                            KtNat32 flags, const double *range) {
  // The rectangle and the box do not come through here. The range, when given, holds u0, u1, v0,
  // v1; a null range means the full surface.
  if (kind < kSnGeomCylinder || kind > kSnGeomLastKind) return nullptr;
  const double u0 = range ? range[0] : 0.0, u1 = range ? range[1] : 1.0;
  const double v0 = range ? range[2] : 0.0, v1 = range ? range[3] : 1.0;
  const bool wireframe = flags & kSnGeomWireframe, reversed = flags & kSnGeomReversed;

  const KtNat32 least_cols = range ? least_lines(u1 - u0) : 5;
  KtNat32 least_rows = 2;
  // A sphere spanning more than half of v needs a row between its ends; with only two rows a full
  // sphere would collapse to its poles.
  if (kind == kSnGeomSphere) least_rows = (!range || v1 - v0 > 0.5) ? 3 : 2;
  if (kind == kSnGeomTorus) least_rows = range ? least_lines(v1 - v0) : 5;
  if (columns < least_cols) columns = least_cols;
  if (rows < least_rows) rows = least_rows;

  KtContents *contents = surface_contents(wireframe);
  KtPrim *prim = contents ? KiPrimitiveCreate(contents, wireframe ? KI_PRIM_TYPE_POLY_LINE_SET : KI_PRIM_TYPE_MESH)
                          : nullptr;
  if (!prim) return nullptr;
  Builder out(prim);
  Grid g;
  if (!g.make(rows, columns)) return nullptr;
  // The requested counts describe the full parameter, and a part of it uses only its share of the
  // lines. With 9 columns and u from 0 to 0.5 the step is 0.125 and 5 columns are used.
  g.nrows = used_lines(rows, v0, v1, g.rows());
  g.ncols = used_lines(columns, u0, u1, g.cols());
  // A range without width, such as u0 = u1 = 0.3, leaves a single line and no area to cover, so
  // the result is null.
  if (g.nrows < 2 || g.ncols < 2) return nullptr;

  Surface surface{kind, a, b, d};
  TransformHolder cone;
  if (kind == kSnGeomCone) {
    surface.cos_a = std::cos(a);
    surface.tan_a = std::tan(a);
    cone.t = KiTransformCreate();
    if (cone.t) KiTransformScale(cone.t, 1.0, 1.0, 1.0 / surface.cos_a);
    surface.cone_normal = cone.t;
  }
  Sample s;
  for (KtNat32 r = 0; r < g.nrows; ++r)
    for (KtNat32 c = 0; c < g.ncols; ++c) {
      KtVert *v = out.vertex();
      if (!v) return nullptr;
      g.at(r, c) = v;
      surface.sample(g.cols()[c], g.rows()[r], s);
      store_sample(out.at(), v, s, g.cols()[c], g.rows()[r], reversed);
    }

  if (wireframe) {
    if (!polylines_from_grid(out, g, flags)) return nullptr;
    // Each poly-line already runs from the first grid line to the last, so it is marked open
    // rather than joined back to its start.
    prim->flags |= KI_PRIM_FLAG_OPEN;
  } else {
    Welds w;
    // The seam allows a small tolerance, while the poles below compare exactly: a row at a v
    // slightly off the end is a small circle with distinct points and must keep its quads.
    w.seam = !range || closed(u0, u1);
    const bool surface_of_revolution_only = kind == kSnGeomCylinder || kind == kSnGeomCone;
    if (!surface_of_revolution_only) {
      w.v_closed = kind == kSnGeomTorus && (!range || closed(v0, v1));
      w.pole_low = kind == kSnGeomSphere && v0 == 0.0;
      w.pole_high = (kind == kSnGeomSphere || (kind == kSnGeomDisk && a == 0.0)) && v1 == 1.0;
    }
    weld_grid(out.at(), g, w);
    if (!surface_polygons(out, g, w, reversed)) return nullptr;
  }
  recount(prim);
  return out.release();
}

// Takes over the primitives whatever the outcome. A null among them means an earlier creation
// failed: given p, null, q, both p and q are destroyed and the result is null. An empty list also
// gives null.
_pref *ks_sn_geometry_list(std::initializer_list<KtPrim *> prims) {
  bool complete = true;
  for (KtPrim *p : prims) complete = complete && p;
  _pref *list = nullptr;
  for (KtPrim *p : prims) {
    if (!p) continue;
    _pref *node = complete ? KiPrimitiveReferenceCreate(p) : nullptr;
    if (!node) {
      complete = false;
      KiPrimitiveDestroy(p);
      continue;
    }
    list = KiPrimitiveReferenceAppend(list, node);
  }
  // Reached when a reference could not be created part of the way through; the primitive at fault
  // and those after it were destroyed in the loop, and this deals with the ones already in the
  // list.
  if (!complete && list) {
    KiPrimitiveReferenceDestroy(list, 1);
    list = nullptr;
  }
  return list;
}

KtPrim *ks_sn_geometry_create(KtNat32 kind, KtNat32 flags, double a, double b, double c, double d,
                              const double *range) {
  const KtNat32 level = g_geom.level.load(std::memory_order_relaxed);
  // A stored level of 0 stands for the default, so level 0 itself can only be had through
  // ks_sn_geometry_create_at_level.
  return ks_sn_geometry_create_at_level(level ? level : kSnGeomLevel, kind, flags, a, b, c, d, range);
}

KtPrim *ks_sn_geometry_create_at_level(KtNat32 level, KtNat32 kind, KtNat32 flags, double a, double b, double c,
                                       double d, const double *range) {
  if (level > kSnGeomLevelLimit) level = kSnGeomLevelLimit;
  // The cap above keeps these shifts in range. Level 3 asks for 16 lines around and 8 along; at
  // low levels sn_create_primitive raises the counts to its minimum, as with level 1, where 4
  // lines around a full turn become 5.
  const KtNat32 around = 2u << level, along = 1u << level;
  KtPrim *p = nullptr;
  switch (kind) {
    case kSnGeomRectangle:
      p = rectangle(flags, a, b, d);
      break;
    case kSnGeomBox:
      p = box(flags, a, b, c, d);
      break;
    case kSnGeomCylinder:
    case kSnGeomDisk:
      // Cylinder and disk are straight along v, so they ask for 1 row and get the minimum of 2,
      // the two edges.
      p = sn_create_primitive(kind, around, 1, a, b, c, d, flags, range);
      break;
    case kSnGeomTorus:
      p = sn_create_primitive(kind, around, around, a, b, c, d, flags, range);
      break;
    case kSnGeomSphere:
    case kSnGeomCone:
      p = sn_create_primitive(kind, around, along, a, b, c, d, flags, range);
      break;
    default:
      return nullptr;
  }
  if (p && (flags & kSnGeomTwoSided)) KiPrimitiveSetSidedness(p, 1);
  return p;
}
