// The render expansion of poly-line primitives: every drawn segment becomes a
// thin quadrilateral of the line's width in pixels, built in screen space around
// the projected segment and lifted back into the scene, so that the line keeps
// its width on screen wherever it lies. The quadrilaterals make one mesh.
//
// The projections are those of the current view, when a views module provides
// one; without a view (or with a view of no size) the quadrilaterals are not
// widened, and without a view the segments are taken as they lie in the scene.

#include <cmath>

#include "pg_expand.hpp"

namespace {

constexpr double kHalfWidthScale = 0.50005;  // pixels of half width per unit of line width
constexpr double kDiagonalWidening = 0.207;  // extra half width of diagonal segments, in pixels
constexpr double kTiny = 1e-5;
constexpr double kNoNormal = 1e-6;  // a normal shorter than this is no normal
constexpr double kPlaneFacing = 0.3;  // a plane seen more edge-on than this is not used

using pgx::idx;

// The contents of expansions asked for without contents: the mesh defaults and the
// primitive's material; built on first use.
std::atomic<KtContents *> g_default_contents{nullptr};

// The mesh contents for the requested contents.
KtContents *mesh_contents(KtContents *requested) {
  if (!requested)
    if (KtContents *c = g_default_contents.load(std::memory_order_acquire)) return c;
  KtContents *mesh = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH);
  if (!mesh) return nullptr;
  KtContents *c = requested ? KiContentsUnionContents(requested, mesh, KI_CONTENTS_ALL) : mesh;
  if (!c) return nullptr;
  // The material is the shading module's property: without it there is none to add.
  const KtNat32 material = KI_PRIM_PROPERTY_MATERIAL;
  if (KiPropertyEnquire(material, nullptr, nullptr, nullptr, nullptr) == 0)
    if (KtContents *with = KiContentsUnion(c, 1, &material)) c = with;
  if (!requested) g_default_contents.store(c, std::memory_order_release);
  return c;
}

struct Plane {
  KtFloat q[4];
  bool given = false;
};

struct Screen {
  KtFloat x, y, z, w;
};

// The view the quadrilaterals are built in: its projections, resolution, viewing
// direction and eye point, or identities when there is no view.
struct View {
  PgViewProjectFunc to_screen = nullptr;
  PgViewProjectFunc to_world = nullptr;
  double res_x = 0, res_y = 0;  // 0: no widening
  const KtFloat *direction = nullptr;
  const KtFloat *eye = nullptr;

  void project(const KtFloat *world, KtFloat *out) const {
    if (to_screen) {
      to_screen(world, out);
    } else {
      out[0] = world[0];
      out[1] = world[1];
      out[2] = world[2];
      out[3] = 1.0f;
    }
  }
  void lift(const KtFloat *screen, KtFloat *world) const {
    if (to_world) {
      to_world(screen, world);
    } else {
      const KtFloat w = std::fabs(screen[3]) >= kTiny ? screen[3] : 1.0f;
      for (int a = 0; a < 3; ++a) world[a] = screen[a] / w;
    }
  }
};

View current_view(void) {
  View v;
  PgVars *g = g_pg;
  if (!g) return v;
  const PgServices &s = g->services;
  if (!s.view_world_to_screen || !s.view_screen_to_world) return v;
  if (s.view_evaluate) s.view_evaluate(nullptr);
  v.to_screen = s.view_world_to_screen;
  v.to_world = s.view_screen_to_world;
  if (s.viewport && s.viewport[0] && s.viewport[1]) {
    v.res_x = s.viewport[0];
    v.res_y = s.viewport[1];
  }
  v.direction = s.view_direction;
  v.eye = s.eye_point;
  return v;
}

// The mesh being built: its layouts, property offsets, and the ends of its rings.
struct Builder {
  KtPrim *mesh;
  const KtEntityContents *poly_layout, *vert_layout;
  KtInt32 world, colour, vert_next, poly_next, poly_prev, poly_vrefs;
  void *first_vert = nullptr, *last_vert = nullptr;
  void *first_poly = nullptr, *last_poly = nullptr;
  double h;  // half width in pixels of a horizontal segment
  View view;

  explicit Builder(KtPrim *m, double half, const View &v) : mesh(m), h(half), view(v) {
    poly_layout = pg_layout(m, pg::kPoly);
    vert_layout = pg_layout(m, pg::kVert);
    world = vert_layout->slot[idx(KI_VERT_PROPERTY_WORLD)].offset;
    colour = vert_layout->slot[idx(KI_VERT_PROPERTY_COLOUR)].offset;
    vert_next = vert_layout->slot[idx(KI_VERT_PROPERTY_NEXT)].offset;
    poly_next = poly_layout->slot[idx(KI_POLY_PROPERTY_NEXT)].offset;
    poly_prev = poly_layout->slot[idx(KI_POLY_PROPERTY_PREV)].offset;
    poly_vrefs = poly_layout->slot[idx(KI_POLY_PROPERTY_VREFS)].offset;
  }
};

inline void put_ptr(void *block, KtInt32 offset, void *value) {
  if (offset >= 0) std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}
inline void *get_ptr(void *block, KtInt32 offset) {
  void *v = nullptr;
  if (offset >= 0) std::memcpy(&v, static_cast<char *>(block) + offset, sizeof v);
  return v;
}

// The world position of a corner: on the plane along the ray from the eye when the
// plane faces the viewer well enough, else the corner lifted from the screen.
void corner_position(const Builder &b, const KtFloat corner[4], const Screen &end, const Plane &plane,
                     KtFloat *out) {
  KtFloat lifted[3];
  if (corner[3] == 0.0f) {
    lifted[0] = end.x;
    lifted[1] = end.y;
    lifted[2] = end.z;
  } else {
    const KtFloat h[4] = {corner[0] * corner[3], corner[1] * corner[3], corner[2] * corner[3], corner[3]};
    b.view.lift(h, lifted);
  }
  std::memcpy(out, lifted, sizeof lifted);
  const KtFloat *dir = b.view.direction, *eye = b.view.eye;
  if (!plane.given || !dir || !eye) return;
  const KtFloat *q = plane.q;
  if (!(q[0] > 0.0f || q[1] > 0.0f || q[2] > 0.0f)) return;
  if (std::fabs(q[0] * dir[0] + q[1] * dir[1] + q[2] * dir[2]) < kPlaneFacing) return;
  KtFloat u[3] = {lifted[0] - eye[0], lifted[1] - eye[1], lifted[2] - eye[2]};
  const double len = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
  if (!(len > 0.0)) return;
  for (KtFloat &c : u) c = static_cast<KtFloat>(c / len);
  const double along = double(q[0]) * u[0] + double(q[1]) * u[1] + double(q[2]) * u[2];
  const double t = -(double(q[0]) * eye[0] + double(q[1]) * eye[1] + double(q[2]) * eye[2] + q[3]) / along;
  // A ray that runs along the plane meets it nowhere: the lifted corner stands.
  if (!std::isfinite(t)) return;
  for (int a = 0; a < 3; ++a) out[a] = static_cast<KtFloat>(eye[a] + t * u[a]);
}

// Adds one corner vertex of the quadrilateral and its reference.
KtStatus add_vertex(Builder &b, KtVertexReference **ring, const KtFloat corner[4], const Screen &end,
                    const KtFloat *colour, const Plane &plane) {
  KtVert *v = KiVertexCreate(b.mesh);
  if (!v) return KI_STATUS_NO_MEMORY;
  KtVertexReference *r = KiVertexReferenceCreate(v);
  if (!r) {
    KiVertexDestroy(b.mesh, v);
    return KI_STATUS_NO_MEMORY;
  }
  // The reference goes after the ring's handle and becomes the handle.
  *ring = KiVertexReferenceAppend(*ring, r);
  if (!b.first_vert) {
    b.first_vert = v;
    pg_set_list_head(b.mesh, pg::kVert, v);
  }
  put_ptr(v, b.vert_next, b.first_vert);
  if (b.last_vert) put_ptr(b.last_vert, b.vert_next, v);
  b.last_vert = v;
  KtFloat world[3];
  corner_position(b, corner, end, plane, world);
  std::memcpy(static_cast<char *>(static_cast<void *>(v)) + b.world, world, sizeof world);
  if (colour && b.colour >= 0) std::memcpy(static_cast<char *>(static_cast<void *>(v)) + b.colour, colour, 3 * sizeof(KtFloat));
  return 0;
}

// Adds the quadrilateral of one segment between two projected ends.
KtStatus add_quad(Builder &b, const Screen &a, const Screen &bb, const KtFloat *ca, const KtFloat *cb,
                  const Plane &plane) {
  KtPolygon *poly = KiPolygonCreate(b.mesh);
  if (!poly) return KI_STATUS_NO_MEMORY;
  // m: the end lower on the screen (the left one of a level segment), o: the other.
  bool a_first = a.y < bb.y;
  if (std::fabs(a.y - bb.y) < kTiny) a_first = a.x <= bb.x;
  const Screen &m = a_first ? a : bb, &o = a_first ? bb : a;
  const KtFloat *cm = a_first ? ca : cb, *co = a_first ? cb : ca;
  const double dx = double(o.x) - m.x, dy = double(o.y) - m.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double big = std::max(std::fabs(dx), std::fabs(dy)), small = std::min(std::fabs(dx), std::fabs(dy));
  const double half = b.h + kDiagonalWidening * (big > 0.0 ? small / big : 0.0);
  // Without a view of some size nothing is widened.
  const KtFloat hx = b.view.res_x > 0.0 ? static_cast<KtFloat>(half / b.view.res_x) : 0.0f;
  const KtFloat hy = b.view.res_y > 0.0 ? static_cast<KtFloat>(half / b.view.res_y) : 0.0f;
  if (length <= kTiny) {
    KiPolygonDestroy(b.mesh, poly);
    return 0;
  }
  const KtFloat ax = static_cast<KtFloat>(dy * hx / length), ay = static_cast<KtFloat>(dx * hy / length);
  const KtFloat c1[4] = {m.x - ax, m.y + ay, m.z, m.w}, c2[4] = {o.x - ax, o.y + ay, o.z, o.w};
  const KtFloat c3[4] = {o.x + ax, o.y - ay, o.z, o.w}, c4[4] = {m.x + ax, m.y - ay, m.z, m.w};
  KtVertexReference *ring = nullptr;
  KtStatus s = add_vertex(b, &ring, c1, m, cm, plane);
  if (!s) s = add_vertex(b, &ring, c2, o, co, plane);
  if (!s) s = add_vertex(b, &ring, c3, o, co, plane);
  if (!s) s = add_vertex(b, &ring, c4, m, cm, plane);
  put_ptr(poly, b.poly_vrefs, ring);
  if (s) {
    // The vertices made stay in the mesh's ring and go with the mesh.
    KiPolygonDestroy(b.mesh, poly);
    return KI_STATUS_NO_MEMORY;
  }
  if (!b.first_poly) {
    b.first_poly = poly;
    pg_set_list_head(b.mesh, pg::kPoly, poly);
  }
  put_ptr(poly, b.poly_next, b.first_poly);
  if (b.last_poly) put_ptr(b.last_poly, b.poly_next, poly);
  put_ptr(poly, b.poly_prev, b.last_poly ? b.last_poly : poly);
  put_ptr(b.first_poly, b.poly_prev, poly);
  b.last_poly = poly;
  for (KtNat32 code : {KI_POLY_PROPERTY_PRIM, KI_POLY_PROPERTY_PLANE, KI_POLY_PROPERTY_NVERTS})
    KiPolygonResetProperty(b.mesh, poly, code);
  return 0;
}

// What the poly-line is read through: its layouts, offsets and transform.
struct Source {
  KtPrim *p;
  const KtEntityContents *vl, *pl, *el;
  KtInt32 world, screen, colour, normal, vert_next;
  void *transform;

  explicit Source(KtPrim *prim) : p(prim), transform(pgx::transform_of(prim)) {
    vl = pg_layout(p, pg::kVert);
    pl = pg_layout(p, pg::kPoly);
    el = pg_layout(p, pg::kEdge);
    world = vl->slot[idx(KI_VERT_PROPERTY_WORLD)].offset;
    screen = vl->slot[idx(KI_VERT_PROPERTY_SCREEN)].offset;
    colour = vl->slot[idx(KI_VERT_PROPERTY_COLOUR)].offset;
    normal = vl->slot[idx(KI_VERT_PROPERTY_NORMAL)].offset;
    vert_next = vl->slot[idx(KI_VERT_PROPERTY_NEXT)].offset;
  }
  const KtFloat *at(void *v, KtInt32 offset) const {
    return reinterpret_cast<const KtFloat *>(static_cast<const char *>(v) + offset);
  }
  // The vertex's position in the scene.
  void position(void *v, KtFloat *out) const {
    const KtFloat *w = at(v, world);
    if (transform && g_pg->services.transform_point) {
      g_pg->services.transform_point(out, w, transform);
    } else {
      std::memcpy(out, w, 3 * sizeof(KtFloat));
    }
  }
  void direction(void *v, KtFloat *out) const {
    const KtFloat *n = at(v, normal);
    if (transform && g_pg->services.transform_normal) {
      g_pg->services.transform_normal(out, at(v, world), n, transform);
    } else {
      std::memcpy(out, n, 3 * sizeof(KtFloat));
    }
  }
  Screen screen_of(void *v) const {
    const KtFloat *s = at(v, screen);
    return Screen{s[0], s[1], s[2], s[3]};
  }
  const KtFloat *colour_of(void *v) const { return colour >= 0 ? at(v, colour) : nullptr; }
  // A stored plane of a polygon, when polygons have one.
  Plane polygon_plane(void *poly) const {
    Plane q;
    if (const void *at_plane = poly ? pg_at(pl, poly, idx(KI_POLY_PROPERTY_PLANE)) : nullptr) {
      std::memcpy(q.q, at_plane, sizeof q.q);
      q.given = true;
    }
    return q;
  }
};

// The plane through the segment that holds the average of its ends' normals;
// none when the normal runs along the segment (or there is no normal).
Plane normal_plane(const Source &src, void *va, void *vb) {
  Plane q;
  KtFloat a[3], b[3], na[3], nb[3];
  src.position(va, a);
  src.position(vb, b);
  src.direction(va, na);
  src.direction(vb, nb);
  const KtFloat d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const KtFloat n[3] = {(na[0] + nb[0]) * 0.5f, (na[1] + nb[1]) * 0.5f, (na[2] + nb[2]) * 0.5f};
  const KtFloat nd[3] = {n[1] * d[2] - n[2] * d[1], n[2] * d[0] - n[0] * d[2], n[0] * d[1] - n[1] * d[0]};
  KtFloat p[3] = {d[1] * nd[2] - d[2] * nd[1], d[2] * nd[0] - d[0] * nd[2], d[0] * nd[1] - d[1] * nd[0]};
  const double plen = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
  const double dd = double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2];
  const double nn = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  // |d x (n x d)| = |d|^2 |n| sin(angle of n and d): a normal (nearly) along the
  // segment, or none at all (normals are unit vectors: one a millionth long is
  // what is left of opposite normals averaged), gives no plane.
  if (!(nn > kNoNormal) || !(plen > 1e-6 * dd * nn) || !std::isfinite(plen)) return q;
  for (KtFloat &c : p) c = static_cast<KtFloat>(c / plen);
  const KtFloat mid[3] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
  q.q[0] = p[0];
  q.q[1] = p[1];
  q.q[2] = p[2];
  q.q[3] = -(p[0] * mid[0] + p[1] * mid[1] + p[2] * mid[2]);
  q.given = true;
  return q;
}

// Calls f(first end, second end, side-0 polygon or null, polygon segment) for every
// segment the poly-line draws; f answers whether to go on.
template <typename F> void each_segment(KtPrim *p, const Source &src, F f) {
  if (p->flags & KI_PRIM_FLAG_EDGES) {
    void *last = pg_list_head(p, pg::kEdge);
    const KtInt32 next = src.el->slot[idx(KI_EDGE_PROPERTY_NEXT)].offset;
    const KtInt32 vrefs = src.el->slot[idx(KI_EDGE_PROPERTY_VREFS)].offset;
    const KtInt32 polys = src.el->slot[idx(KI_EDGE_PROPERTY_POLYS)].offset;
    if (!last || next < 0 || vrefs < 0) return;
    void *e = last;
    do {
      auto *node = static_cast<KtVertexReference *>(get_ptr(e, vrefs));
      if (node && node->next) {
        void *side0 = polys >= 0 ? get_ptr(e, polys) : nullptr;
        if (!f(node->datum, node->next->datum, side0, false)) return;
      }
      e = get_ptr(e, next);
    } while (e && e != last);
    return;
  }
  const KtInt32 next = src.pl->slot[idx(KI_POLY_PROPERTY_NEXT)].offset;
  const KtInt32 vrefs = src.pl->slot[idx(KI_POLY_PROPERTY_VREFS)].offset;
  void *first = pg_list_head(p, pg::kPoly);
  if (!first || vrefs < 0) return;
  const bool closed = !(p->flags & KI_PRIM_FLAG_OPEN);
  void *poly = first;
  do {
    auto *handle = static_cast<KtVertexReference *>(get_ptr(poly, vrefs));
    if (handle) {
      KtVertexReference *r = handle;
      while (r->next && r->next != handle) {
        if (!f(r->datum, r->next->datum, poly, true)) return;
        r = r->next;
      }
      if (closed && !f(r->datum, handle->datum, poly, true)) return;
    }
    poly = next >= 0 ? get_ptr(poly, next) : nullptr;
  } while (poly && poly != first);
}

// The material, texture space and render flags a result takes from the poly-line.
void take_from_source(KtPrim *mesh, KtPrim *p) {
  for (KtNat32 code : {KI_PRIM_PROPERTY_MATERIAL, KI_PRIM_PROPERTY_TEXSPACE}) {
    if (KiPropertyEnquire(code, nullptr, nullptr, nullptr, nullptr) != 0) continue;
    _data v = ki::data_none();
    void *value = nullptr;
    if (KiPrimitiveGetProperty(p, code, &v) == 0 && v.value.ptr) std::memcpy(&value, v.value.ptr, sizeof value);
    if (!value) continue;
    _data d = pg_value(KI_TYPE_POINTER, &value);
    KiPrimitiveSetProperty(mesh, code, &d);
  }
  mesh->flags |= p->flags & (KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE | KI_PRIM_FLAG_BACKDROP);
}

}  // namespace

KtStatus ks_pg_init_poly_line(void) {
  g_default_contents.store(nullptr, std::memory_order_release);
  g_pg->poly_line_expand = ks_pg_expand_poly_line;
  return 0;
}

_pref *ks_pg_expand_poly_line(KtPrim *p, KtContents *contents, KtNat32 flags) {
  if (!p || !(flags & KI_EXPAND_RENDER) || !g_pg) return nullptr;
  // The poly-line is brought up to its type's properties (screen positions among them).
  if (KtContents *defaults = KiPrimTypeGetDefaultContents(pg_type(p)); defaults && p->contents != defaults) {
    KtContents *joined = KiContentsUnionContents(p->contents, defaults, KI_CONTENTS_ALL);
    if (joined && joined != p->contents) {
      const bool had_edges = pg_list_head(p, pg::kEdge) != nullptr;
      if (KiPrimitiveSetContents(p, joined) != 0) return nullptr;
      if (had_edges) KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
    }
  }
  void *first_vert = pg_list_head(p, pg::kVert);
  Source src(p);
  if (!first_vert || src.world < 0 || src.screen < 0 || src.vert_next < 0) return nullptr;
  KtNat32 width = 1;
  {
    _data v = ki::data_none();
    if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_LINE_WIDTH, &v) == 0 && v.value.ptr)
      std::memcpy(&width, v.value.ptr, sizeof width);
  }
  KtContents *c = mesh_contents(contents);
  KtPrim *mesh = c ? KiPrimitiveCreate(c, KI_PRIM_TYPE_MESH) : nullptr;
  if (!mesh) return nullptr;
  _pref *out = KiGenericReferenceCreate(mesh);
  if (!out) {
    KiPrimitiveDestroy(mesh);
    return nullptr;
  }
  const View view = current_view();
  Builder b(mesh, kHalfWidthScale * width, view);

  KiPrimitiveExpandUpdate(p, mesh, 1);
  take_from_source(mesh, p);
  if (flags & KI_EXPAND_PARENT) {
    void *parent = p;
    _data d = pg_value(KI_TYPE_POINTER, &parent);
    KiPrimitiveSetProperty(mesh, KI_PRIM_PROPERTY_PARENT, &d);
  }
  // The quadrilaterals are made in the scene's space: the mesh takes no transform
  // of the poly-line (it would be applied twice).

  // Every vertex projected to the screen.
  pg_each_in_ring(p, pg::kVert, first_vert, [&](void *v) {
    KtFloat world[3], h[4] = {0, 0, 0, 0};
    src.position(v, world);
    view.project(world, h);
    auto *screen = reinterpret_cast<KtFloat *>(static_cast<char *>(v) + src.screen);
    if (std::fabs(h[3]) >= kTiny) {
      screen[0] = h[0] / h[3];
      screen[1] = h[1] / h[3];
      screen[2] = h[2] / h[3];
      screen[3] = h[3];
    } else {
      screen[3] = 0.0f;
    }
  });

  const bool normals = src.normal >= 0;
  const bool edge_polys = src.el->slot[idx(KI_EDGE_PROPERTY_POLYS)].offset >= 0;
  KtStatus s = 0;
  each_segment(p, src, [&](void *va, void *vb, void *poly, bool polygon_segment) {
    if (!va || !vb) return true;
    Plane plane;
    if (normals) plane = normal_plane(src, va, vb);
    else if (polygon_segment || edge_polys) plane = src.polygon_plane(poly);
    const KtFloat *ca = polygon_segment ? src.colour_of(va) : nullptr;
    const KtFloat *cb = polygon_segment ? src.colour_of(vb) : nullptr;
    s = add_quad(b, src.screen_of(va), src.screen_of(vb), ca, cb, plane);
    return s == 0;
  });

  if (s == 0 && b.first_poly) {
    KiPrimitiveResetProperty(mesh, KI_PRIM_PROPERTY_NPOLYS);
    KiPrimitiveResetProperty(mesh, KI_PRIM_PROPERTY_BOUNDS);
    if (flags & KI_EXPAND_IN_PLACE) KiPrimitiveResetProperty(mesh, KI_PRIM_PROPERTY_EDGES);
  } else {
    // Nothing drawn, or the expansion failed: an expansion to nothing.
    KiPrimitiveDestroy(mesh);
    out->datum = nullptr;
  }
  return out;
}
