// The textured copy of a primitive, the frame straight in front of its face, the
// render of the primitive alone into an image file, and the texture coordinates
// that lay that image over the copy.

#include <cmath>
#include <cstdio>

#include "ki_file.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kiview.h"
#include "tx_internal.h"

namespace tx {
namespace {

constexpr KtNat32 kRenderProcess = 0x200002u;  // the a-buffer's full-quality render
constexpr KtNat32 kFileWrite = 2;
constexpr const char *kMultipleDriver = "kidrvmul";
constexpr const char *kUnknownDriver = "unknown driver";
constexpr double kWholeTexels = 1e-4;

// What the edges of the copy need, beside its own contents.
constexpr KtNat32 kEdgeProperties[] = {KI_POLY_PROPERTY_FLAGS,  KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_EDGES,
                                       KI_EDGE_PROPERTY_POLYS,  KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_FLAGS,
                                       KI_EDGE_PROPERTY_LENGTH, KI_EDGE_PROPERTY_NEXT,  KI_PRIM_PROPERTY_NVERTS,
                                       KI_PRIM_PROPERTY_EDGES};

// Each factor is widened to double before multiplying, so that the products and their sum lose
// little to float rounding.
double dot(const KtFloat *a, const KtFloat *b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// A plane through the point with the unit normal: normal . x + d.
struct Plane {
  // Borrowed, not copied: the floats must outlive the plane. They must also have unit length, or
  // distance() would not be in world units.
  const KtFloat *normal;
  double d;
  double distance(const KtFloat *p) const { return dot(normal, p) + d; }
};
// d is chosen so that the point itself has distance 0. For the normal (1, 0, 0) and the point (4,
// 0, 0) d is -4, and the origin lies at -4.
Plane plane_through(const KtFloat *normal, const KtFloat *point) { return Plane{normal, -dot(normal, point)}; }

// Visits every vertex of the primitive's ring once (at most `limit`).
template <typename F> void each_vertex(KtPrim *p, KtNat32 limit, F f) {
  KtVert *head = prim_ptr<KtVert>(p, KI_PRIM_PROPERTY_VERTS);
  KtNat32 n = 0;
  for (KtVert *v = head; v && n < limit; ++n) {
    // A vertex without a world point is passed over but still counts towards the limit.
    if (const KtFloat *w = world_of(p, v)) f(v, w);
    v = vert_next(p, v);
    if (v == head) break;
  }
}

// 5 gives 8, and 8 stays 8. The shift stops at the top bit, as one more would make p zero and the
// loop would not end.
KtNat32 next_power_of_two(KtNat32 n) {
  KtNat32 p = 1;
  while (p < n && p < 0x80000000u) p <<= 1;
  return p;
}

// The image's pixels across the frame; false when the frame is too small for the
// texel or the image has too few pixels. An extent that is a whole number of texels
// but for the rounding of the floats takes that number.
bool image_size(const Vars &v, const Frame &f, KtNat32 *w, KtNat32 *h) {
  // With a texel size of 0 this test passes any frame, and the texel is then a fraction of the
  // shorter side. A frame 4 wide and 2 high with divisor 10 has a texel of 0.2 and an image of 20
  // by 10 pixels.
  if (v.texel_size > f.height || v.texel_size > f.width) return false;
  const double smaller = std::min(f.height, f.width);
  const double texel = v.texel_size != 0 ? v.texel_size : smaller / (v.divisor ? v.divisor : 10);
  if (!(texel > 0)) return false;
  auto side = [&](double extent) {
    // An extent of 3.00005 texels becomes 3 pixels, while 3.2 is rounded up to 4 so that the image
    // still covers the frame.
    const double q = extent / texel, whole = std::round(q);
    return static_cast<KtNat32>(std::fabs(q - whole) < kWholeTexels ? whole : std::ceil(q));
  };
  *w = side(f.width), *h = side(f.height);
  if (v.power_of_two) *w = next_power_of_two(*w), *h = next_power_of_two(*h);
  // The product is taken in double because two large 32-bit sides could overflow.
  return *w != 0 && *h != 0 && double(*w) * *h >= v.minimum_pixels;
}

// Does not answer null, so the result can go straight into strcmp and the diagnostics.
const char *driver_name(_KtDriver *driver) {
  _data d = ki::data_none();
  if (driver && !KI_FAILED(KiDriverGetControl(driver, KI_CONTROL_DRIVER_NAME, &d)) && d.value.string)
    return d.value.string;
  return kUnknownDriver;
}

// What a render changes and puts back.
struct Saved {
  KtView view = nullptr;
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  KtDouble near_distance = 0, far_distance = 0;
  _KtDriver *driver = nullptr;
  char name[kNameLimit + 1] = {};

  KtStatus save() {
    // The view handle is kept with its values, so restore_view writes them back to the view they
    // were read from.
    view = KiViewGet();
    KtStatus s = KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension);
    s |= KiViewGetResolution(view, &width, &height, &aspect);
    s |= KiViewGetClipping(view, &near_distance, &far_distance);
    driver = KiDriverGet();
    std::snprintf(name, sizeof name, "%s", driver_name(driver));
    return s;
  }
  // Puts back only the view. The driver has rules of its own and is left to restore_driver.
  KtStatus restore_view() const {
    KtStatus s = KiViewSetPinhole(view, &from, &to, &up, projection, dimension);
    s |= KiViewSetResolution(view, width, height, aspect);
    return s | KiViewSetClipping(view, near_distance, far_distance);
  }
};

// The caller's driver is set back, unless it was the multiple driver, which a
// render leaves for the initial driver (or, without one, the driver now current).
KtStatus restore_driver(const Vars &v, const Saved &saved) {
  // The multiple driver is recognised by the name copied in save(). When no driver was current
  // before the render, nothing is set and the render's driver stays current.
  if (std::strcmp(saved.name, kMultipleDriver) != 0) return saved.driver ? KiDriverSet(saved.driver) : 0;
  ki::diagnostic(KI_STATUS_WARNING, kDiagMultipleDriver, KI_MODULE_TEXGEN);
  if (v.initial_driver) {
    const KtStatus s = KiDriverSet(v.initial_driver);
    ki::diagnostic(KI_STATUS_WARNING, kDiagInitialDriverSet, KI_MODULE_TEXGEN, driver_name(v.initial_driver));
    return s;
  }
  ki::diagnostic(KI_STATUS_WARNING, kDiagDriverLeft, KI_MODULE_TEXGEN, driver_name(KiDriverGet()));
  return 0;
}

// Opens a new file name for writing; with a prefix that holds a directory that
// cannot be written, once more in the current folder with the same index.
FILE *open_image_file(Vars &v, const Saved &saved, KtStatus *status) {
  const char *name = unique_file_name(v);
  FILE *f = name ? KiFileOpen(name, kFileWrite) : nullptr;
  const char *slash = v.prefix ? std::strrchr(v.prefix, '/') : nullptr;
  // There is no second attempt when the first succeeded or the prefix has no directory to cut.
  if (f || !slash) return f;
  char *old_prefix = nullptr;
  // slash points into v.prefix, which the second call frees, so the full prefix is copied first
  // for the diagnostic. "tex/text" becomes "text", and the change stays in the record: later files
  // go straight to the current folder.
  if (!replace_string(&old_prefix, v.prefix) || !replace_string(&v.prefix, slash + 1)) {
    replace_string(&old_prefix, nullptr);
    *status |= kNoMemory;
    return nullptr;
  }
  // The diagnostic is issued with the caller's driver current. The image driver is set again
  // afterwards, because unique_file_name takes the suffix from the current driver.
  if (saved.driver) *status |= KiDriverSet(saved.driver);
  ki::diagnostic(KI_STATUS_WARNING, kDiagPrefixCut, KI_MODULE_TEXGEN, static_cast<const char *>(old_prefix),
                 static_cast<const char *>(v.prefix));
  replace_string(&old_prefix, nullptr);
  *status |= KiDriverSet(v.driver);
  // Takes back the number the failed attempt used, so that "tex/text001" is followed by "text001"
  // and not "text002".
  if (v.file_counter) --v.file_counter;
  name = unique_file_name(v);
  return name ? KiFileOpen(name, kFileWrite) : nullptr;
}

// Walks the polygon ring until it comes back to its head; a primitive without polygons gives 0.
KtNat32 polygon_count(KtPrim *t) {
  KtNat32 polygons = 0;
  KtPolygon *head = prim_ptr<KtPolygon>(t, KI_PRIM_PROPERTY_POLYS);
  for (KtPolygon *p = head; p;) {
    ++polygons;
    p = poly_next(t, p);
    if (p == head) break;
  }
  return polygons;
}

KtNat32 vertices_of(KtPrim *t) {
  _data d = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(t, KI_PRIM_PROPERTY_NVERTS, &d)) || !d.value.ptr) return 0;
  return *static_cast<const KtNat32 *>(d.value.ptr);
}

// The longest edge of the edge ring, a later one of equal length winning: its ends
// and the unit direction from its second end to its first. Answers its length.
double longest_edge(KtPrim *t, Edge *edge) {
  // Starts below zero so that even an edge of length 0 is recorded. A result of -1 means that no
  // edge had two readable ends; generate_new_prim refuses both cases.
  double longest = -1;
  KtEdge *head = prim_ptr<KtEdge>(t, KI_PRIM_PROPERTY_EDGES);
  for (KtEdge *e = head; e;) {
    _data r = ki::data_none();
    const KtVertexReference *node = nullptr;
    if (!KI_FAILED(KiEdgeGetProperty(t, e, KI_EDGE_PROPERTY_VREFS, &r)) && r.value.ptr)
      node = *static_cast<KtVertexReference **>(r.value.ptr);
    // The first two nodes of an edge's vertex references are its ends. An edge missing either one
    // is passed over.
    const KtFloat *a = node ? world_of(t, static_cast<KtVert *>(node->datum)) : nullptr;
    const KtFloat *b = node && node->next ? world_of(t, static_cast<KtVert *>(node->next->datum)) : nullptr;
    if (a && b) {
      const double d[3] = {double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]};
      const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (length >= longest) {
        longest = length;
        std::memcpy(edge->a, a, sizeof edge->a);
        std::memcpy(edge->b, b, sizeof edge->b);
        // For ends (4, 0, 0) and (0, 0, 0) the length is 4 and the direction (1, 0, 0). A zero
        // length gives a zero direction and avoids the division.
        for (int i = 0; i < 3; ++i) edge->direction[i] = KtFloat(length > 0 ? d[i] / length : 0);
      }
    }
    _data nx = ki::data_none();
    if (KI_FAILED(KiEdgeGetProperty(t, e, KI_EDGE_PROPERTY_NEXT, &nx)) || !nx.value.ptr) break;
    e = *static_cast<KtEdge **>(nx.value.ptr);
    if (e == head) break;
  }
  return longest;
}

}  // namespace

bool state_of(Vars &v, KtPrim *prim, KtTexGenPrimState **state) {
  *state = nullptr;
  // False means the primitive has no room for a record. True with a null *state means that the
  // property exists but no record is attached yet.
  if (!prim || !v.state_code || KiContentsFindOffset(prim->contents, v.state_code) < 0) return false;
  *state = prim_ptr<KtTexGenPrimState>(prim, v.state_code);
  return true;
}

KtStatus generate_new_prim(Vars &v, KtPrim *source, KtPrim **textured, Edge *edge, KtNat32 *vertex_count) {
  *textured = nullptr;
  // The source may lack edge data, so the copy's contents are the source's plus what longest_edge
  // and the vertex count read. The source is not changed. On success the copy belongs to the
  // caller; on failure it is destroyed here and *textured stays null.
  KtContents *contents =
      KiContentsUnion(source->contents, KtNat32(sizeof kEdgeProperties / sizeof kEdgeProperties[0]), kEdgeProperties);
  KtPrim *t = contents ? KiPrimitiveCopy(source, contents) : nullptr;
  if (!t) return kNoMemory;
  KtStatus s = KiPrimitiveResetProperty(t, KI_PRIM_PROPERTY_EDGES);
  if ((KiPrimitiveGetFlags(t) & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_MESH) {
    const KtNat32 polygons = polygon_count(t);
    // The divisor grows with the mesh: up to 100 polygons give 10, and 400 give 20. image_size
    // divides the shorter side by it when no texel size is set. The polygons must be counted
    // before the simplification below changes their number.
    v.divisor = static_cast<KtNat32>(std::floor(std::sqrt(double(polygons > 100 ? polygons : 100))));
    // A mesh that cannot be simplified is no mesh to convert.
    if (!KiPrimitiveSimplifyMesh(t, 0)) {
      KiPrimitiveDestroy(t);
      return kFailed;
    }
    // Simplifying changes the polygons, so the edges built before it no longer fit and are made
    // again.
    s |= KiPrimitiveResetProperty(t, KI_PRIM_PROPERTY_EDGES);
  } else {
    v.divisor = 10;
  }
  // The count is refreshed before it is read, as it decides the flag below and later limits the
  // walk in set_vert_texture_coords.
  s |= KiPrimitiveResetProperty(t, KI_PRIM_PROPERTY_NVERTS);
  const KtNat32 count = vertices_of(t);
  const KtPrimFlag flags = KiPrimitiveGetFlags(t);
  // The flag came over with the source's flags. A simplified mesh with other than three vertices
  // is not one triangle, so the flag is taken off.
  if ((flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_MESH && (flags & KI_PRIM_FLAG_TRIANGULATED) && count != 3)
    s |= KiPrimitiveSetFlags(t, flags & ~KI_PRIM_FLAG_TRIANGULATED);
  const double longest = longest_edge(t, edge);
  s |= KiPrimitiveResetProperty(t, KI_PRIM_PROPERTY_BOUNDS);
  // Without an edge of some length there is no face to look at.
  if (KI_FAILED(s) || longest <= 0) {
    KiPrimitiveDestroy(t);
    return KI_FAILED(s) ? s : kFailed;
  }
  *textured = t;
  *vertex_count = count;
  return s;
}

KtStatus generate_prim_bounds(KtPrim *owner, KtPolygon *polygon, KtPrim *textured, const Edge &edge,
                              KtNat32 vertex_count, const Vars &v, Frame *f) {
  // Without a given polygon the primitive's first one sets the view. The plane is read from the
  // owner, while the extents below are measured on the textured copy.
  if (!polygon) polygon = prim_ptr<KtPolygon>(owner, KI_PRIM_PROPERTY_POLYS);
  _data d = ki::data_none();
  if (!polygon || KI_FAILED(KiPolygonGetProperty(owner, polygon, KI_POLY_PROPERTY_PLANE, &d)) || !d.value.ptr)
    return kFailed;
  const KtFloat *plane = static_cast<const KtFloat *>(d.value.ptr);
  std::memcpy(f->normal, plane, sizeof f->normal);
  std::memcpy(f->direction, edge.direction, sizeof f->direction);
  const KtFloat *n = f->normal, *dd = f->direction;
  // The cross product N x D. For N (0, 0, 1) and D (1, 0, 0) it gives U (0, 1, 0). Its length is 0
  // when the edge has no direction or runs along the normal, and then there is no frame.
  double u[3] = {double(n[1]) * dd[2] - double(n[2]) * dd[1], double(n[2]) * dd[0] - double(n[0]) * dd[2],
                 double(n[0]) * dd[1] - double(n[1]) * dd[0]};
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (ul <= 0) return kFailed;
  for (int i = 0; i < 3; ++i) f->up[i] = KtFloat(u[i] / ul);
  const Plane pd = plane_through(f->direction, edge.a), pu = plane_through(f->up, edge.a);
  // Zero is a proper start for both ranges, because edge.a is itself a vertex and lies at distance
  // 0 from both planes.
  double min_d = 0, max_d = 0, min_u = 0, max_u = 0;
  each_vertex(textured, 0xFFFFFFFFu, [&](KtVert *, const KtFloat *w) {
    const double a = pd.distance(w), b = pu.distance(w);
    min_d = std::min(min_d, a), max_d = std::max(max_d, a);
    min_u = std::min(min_u, b), max_u = std::max(max_u, b);
  });
  f->height = KtFloat(std::fabs(max_u) + std::fabs(min_u));
  f->width = KtFloat(std::fabs(max_d) + std::fabs(min_d));
  // For corners (0, 0) to (4, 2), with edge.a at (4, 0), D (1, 0, 0) and U (0, 1, 0), the ranges
  // are -4 to 0 along D and 0 to 2 along U. The centre is then x = 4 - 4 + 2 = 2 and y = 0 + 0 + 1
  // = 1.
  for (int i = 0; i < 3; ++i)
    f->centre[i] = KtFloat(edge.a[i] + (min_d + f->width / 2.0) * f->direction[i] + (min_u + f->height / 2.0) * f->up[i]);
  // Applied after the centre is found, so the shorter side grows equally both ways: 4 by 2 becomes
  // 4 by 4 round the same point. The size limit below therefore sees the squared frame.
  if (v.square) f->height = f->width = std::max(f->height, f->width);
  f->area = f->height * f->width;
  f->vertex_count = vertex_count;
  // The frame is already filled in when it is refused, and the status is a warning, so a caller
  // can tell an oversized face from a failure.
  if (v.maximum_size != 0 && (v.maximum_size < f->height || v.maximum_size < f->width)) return kRefusedFrame;
  return 0;
}

const char *unique_file_name(Vars &v) {
  const KtNat32 previous = v.file_counter++;
  int width = 3;
  // The test keeps log10 away from 0 for the first file. The width is only a minimum: 7 prints as
  // 007, and 1000 prints in full.
  if (previous > 0) width = std::max(3, static_cast<int>(std::floor(std::log10(double(previous)))));
  _data d = ki::data_none();
  const char *suffix = "";
  // The suffix is that of the driver current now, so the image driver must be set before a name is
  // formed.
  if (_KtDriver *current = KiDriverGet();
      current && !KI_FAILED(KiDriverGetControl(current, KI_CONTROL_DRIVER_FILE_SUFFIX, &d)) && d.value.string)
    suffix = d.value.string;
  char name[kNameLimit + 1];
  const int n = std::snprintf(name, sizeof name, "%s%0*u%s", v.prefix ? v.prefix : "", width,
                              static_cast<unsigned>(v.file_counter), suffix);
  // A name that does not fit is one that cannot be formed.
  if (n < 0 || static_cast<KtNat32>(n) > kNameLimit || !replace_string(&v.file_name, name)) {
    replace_string(&v.file_name, nullptr);
    return nullptr;
  }
  return v.file_name;
}

KtStatus render_to_file(Vars &v, _pref *reference, const Frame &f, KtNat32 *state) {
  *state = KI_TEXGEN_STATE_DONE;
  Saved saved;
  KtStatus s = saved.save();
  // Nothing has been changed yet, so there is nothing to put back. *state already says done at
  // this point; it has a meaning only when the status is not a failure.
  if (KI_FAILED(s)) return s;
  KtNat32 w = 0, h = 0;
  // A frame too small to be worth an image is no error: the state says skip, the status is 0, and
  // neither view nor driver has been touched.
  if (!image_size(v, f, &w, &h)) {
    *state = KI_TEXGEN_STATE_SKIP;
    return 0;
  }
  const double smaller = std::min(f.height, f.width);
  const KtView view = saved.view;
  const KtPoint centre{f.centre[0], f.centre[1], f.centre[2]};
  // One unit in front of the face, looking back along its normal. The projection is orthographic,
  // so this distance does not scale the picture.
  const KtPoint eye{f.centre[0] + f.normal[0], f.centre[1] + f.normal[1], f.centre[2] + f.normal[2]};
  const KtVector up{f.up[0], f.up[1], f.up[2]};
  // The aspect makes up for pixel counts that do not match the frame. A 3 by 2 frame with texel
  // 0.5 has 6 by 4 pixels and aspect 1; rounded to powers of two it has 8 by 4, and the aspect is
  // 3 * 4 / (8 * 2) = 0.75.
  s = KiViewSetResolution(view, w, h, (double(f.width) * h) / (double(w) * f.height));
  if (!KI_FAILED(s)) s |= KiViewSetPinhole(view, &eye, &centre, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, smaller);
  if (!KI_FAILED(s)) s |= KiViewAutoClipping(view);
  if (KI_FAILED(s)) {
    s |= saved.restore_view();
    return s | restore_driver(v, saved);
  }
  // Only this primitive is in the scene while it renders.
  _pref *scene = KiPrimitiveListGet();
  // The node is taken from its ring for a while and closed on itself as a list of one. Its old
  // link is kept, since the scene's ring runs through this node.
  _pref *link = reference->next;
  reference->next = reference;
  s |= KiPrimitiveListSet(reference);
  // Set before the file is opened, because the file name takes its suffix from the current driver.
  s |= KiDriverSet(v.driver);
  FILE *file = open_image_file(v, saved, &s);
  if (file) {
    _data fd = ki::data_ptr(file);
    s |= KiDriverSetControl(v.driver, KI_CONTROL_DRIVER_FILE, &fd);
    s |= KiExecute(kRenderProcess);
    _data none = ki::data_ptr(nullptr);
    // The driver's file is cleared before the file is closed, so the driver does not hold on to a
    // closed file.
    KiDriverSetControl(v.driver, KI_CONTROL_DRIVER_FILE, &none);
    s |= KiFileClose(file);
  } else {
    if (saved.driver) KiDriverSet(saved.driver);
    s |= ki::diagnostic(KI_STATUS_ERROR, kDiagFileNotOpened, KI_MODULE_TEXGEN,
                        static_cast<const char *>(v.file_name ? v.file_name : ""));
    s |= kFailed;
  }
  // Reached with or without a file. The link goes back first, so that the scene's ring is whole
  // again before it becomes the list.
  reference->next = link;
  s |= KiPrimitiveListSet(scene);
  s |= saved.restore_view();
  return s | restore_driver(v, saved);
}

KtStatus set_vert_texture_coords(const Frame &f, KtPrim *textured) {
  // Planes through the centre give distances from minus half to plus half of each extent, which
  // the formulas below move to 0 to 1.
  const Plane pd = plane_through(f.direction, f.centre), pu = plane_through(f.up, f.centre);
  KtStatus s = 0;
  each_vertex(textured, f.vertex_count, [&](KtVert *vert, const KtFloat *w) {
    // The second coordinate runs downwards from the upper edge. In a 4 by 2 frame centred on (2,
    // 1) with U up, the corner (0, 2) gets (0, 0) and (4, 0) gets (1, 1). In a squared frame the
    // face fills only part of that range.
    KtFloat uv[2] = {KtFloat((pd.distance(w) + f.width / 2.0) / f.width),
                     KtFloat((f.height / 2.0 - pu.distance(w)) / f.height)};
    _data d = ki::data_ptr(uv);
    s |= KiVertexSetProperty(textured, vert, KI_VERT_PROPERTY_TEXCOORDS, &d);
  });
  return s;
}

}  // namespace tx
