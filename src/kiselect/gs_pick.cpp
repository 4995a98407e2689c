// The pick under a pixel, through the current view, and the pick of the primitives an
// image rectangle selects, wholly or partly.

#include <cmath>
#include <cstring>

#include "gs_internal.h"
#include "ki_geom_expand.h"
#include "ki_geom_lists.h"
#include "kiview.h"
#include "kixform.h"

namespace {

using namespace gs;

constexpr KtFloat kLeastCosine = 0.001f;
constexpr KtFloat kLeastDistance = 0.001f;
constexpr KtDouble kSameClipping = 1e-5;
constexpr KtNat32 kViewportRestrict = 6u;

// Classification of a primitive or polygon against the region.
enum : KtStatus { kSelected = 0, kPartly = 1, kNotSelected = 2 };
// Classification of a polygon.
enum { kPolyOutside = 0, kPolyPartly = 1, kPolyInside = 2 };

// Gives the pointer the view reports, or null when the parameter cannot be read. T must match the
// parameter's real type, as nothing checks it.
template <typename T> const T *param(KtNat32 id) {
  _data v = ki::data_none();
  return KiViewParamGet(id, &v) == 0 ? static_cast<const T *>(v.value.ptr) : nullptr;
}

// The ray through the pixel's centre in the current (evaluated) view.
bool pixel_ray(KtNat32 x, KtNat32 y, Ray *ray) {
  const KtNat32 *size = param<KtNat32>(KI_VIEW_PARAM_RESOLUTION);
  const KtFloat *span = param<KtFloat>(KI_VIEW_PARAM_WINDOW_XY), *eye = param<KtFloat>(KI_VIEW_PARAM_FROM);
  const KtFloat *corner = param<KtFloat>(KI_VIEW_PARAM_WINDOW_ORIGIN);
  const KtFloat *view = param<KtFloat>(KI_VIEW_PARAM_DIRECTION);
  const KtFloat *near_d = param<KtFloat>(KI_VIEW_PARAM_NEAR), *far_d = param<KtFloat>(KI_VIEW_PARAM_FAR);
  const KtEnum *projection = param<KtEnum>(KI_VIEW_PARAM_PROJECTION);
  // One missing parameter refuses the pixel. The two size tests also protect the divisions that
  // follow from a zero resolution.
  if (!size || !span || !eye || !corner || !view || !near_d || !far_d || !projection || !size[0] || !size[1])
    return false;
  // The half moves the sample from the pixel's corner to its centre: in an image 640 wide, x = 0
  // gives 0.5 / 640 = 0.00078 and x = 639 gives 0.99922.
  const KtFloat u = (KtFloat(x) + 0.5f) / KtFloat(size[0]), v = (KtFloat(y) + 0.5f) / KtFloat(size[1]);
  KtFloat screen[3];
  // The span holds two vectors, floats 0 to 2 for the way across the image and 3 to 5 for the
  // other way, both laid off from the window's corner.
  for (int k = 0; k < 3; ++k) screen[k] = u * span[k] + v * span[3 + k] + corner[k];
  KtFloat origin[3], direction[3];
  if (*projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    KtDouble d[3], length = 0;
    for (int k = 0; k < 3; ++k) {
      d[k] = KtDouble(screen[k]) - eye[k];
      length += d[k] * d[k];
    }
    length = std::sqrt(length);
    for (int k = 0; k < 3; ++k) {
      origin[k] = eye[k];
      // A window point that coincides with the eye has no direction; it becomes zero instead of a
      // division by zero.
      direction[k] = length > 0 ? KtFloat(d[k] / length) : 0.0f;
    }
    ray->set(origin, direction);
    // Called after set, with the normalised direction, so that distances along this ray can be
    // compared with the clipping distances along the view direction.
    perspective_range(*near_d, *far_d, direction[0] * view[0] + direction[1] * view[1] + direction[2] * view[2], ray);
  } else {
    for (int k = 0; k < 3; ++k) {
      direction[k] = view[k];
      // The origin lies one view vector behind the window point, so parameter 1 falls on the
      // window itself.
      origin[k] = screen[k] - view[k];
    }
    ray->set(origin, direction);
    ray->smallest = *near_d;
    // A far distance that is not beyond near shrinks the range to the near distance alone, as in
    // the perspective case.
    ray->largest = *far_d > *near_d ? *far_d : *near_d;
  }
  return true;
}

// The primitives of the records, in ring order; null when any reference fails.
_pref *primitives_of(KtIntersectionReference *ring) {
  // The ring must not be empty, since its first node is read before any test; KiPrimitivePick
  // checks that.
  _pref *out = nullptr;
  KtIntersectionReference *node = ring;
  do {
    _data item = ki::data_none();
    _pref *ref = nullptr;
    if (KiIntersectionGetData(static_cast<KtIntersection *>(node->datum), KI_INTERSECTION_PRIMITIVE, &item) == 0)
      ref = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(item.value.ptr));
    if (!ref) {
      // One failure gives up the whole answer, so the references gathered so far go as well.
      KiPrimitiveReferenceDestroy(out, 0);
      return nullptr;
    }
    // Appending keeps the last node as the list's handle: the nearest is made the
    // handle again at the end.
    out = KiPrimitiveReferenceAppend(out, ref);
    node = node->next;
  } while (node != ring);
  // After A, B and C are appended the handle is C, and C's next is A, the nearest.
  return out ? out->next : nullptr;
}

}  // namespace

void gs::perspective_range(KtFloat near_d, KtFloat far_d, KtFloat cosine, Ray *ray) {
  const KtFloat c = cosine < kLeastCosine ? kLeastCosine : cosine;
  // Dividing by the cosine turns a depth along the view direction into a length along the slanted
  // ray: near 1 and far 10 at cosine 0.5 give 2 to 20. The floor on the cosine keeps the division
  // finite when the ray is square to the view or points backwards.
  ray->smallest = std::fmax(near_d / c, kLeastDistance);
  ray->largest = far_d / c;
  // Written as a negated comparison so that a range that is not a number collapses too.
  if (!(ray->largest > ray->smallest)) ray->largest = ray->smallest;
}

namespace {

/* ---- regions ------------------------------------------------------------------------------------------- */

// 0 the box lies outside the region or the clipping range, 2 wholly inside, 1 partly.
KtInt32 box_in_image(const KtFloat b[6]) {
  // The projection needs somewhere to write the covered rectangle; only its return value is used
  // here.
  KtInt32 covered[4];
  return KiViewProjectBoundsToImage(b, covered);
}

// Compares the vertex pointers, not the positions, in step from the two handles, so the same ring
// entered at another vertex counts as different.
bool same_ring(KtVertexReference *a, KtVertexReference *b) {
  KtVertexReference *x = a, *y = b;
  do {
    if (x->datum != y->datum) return false;
    x = x->next;
    y = y->next;
  } while (x != a && y != b);
  // Both walks must end together: a triangle a, b, c against a ring a, b, c, d agrees for three
  // steps, but only the first is back at its start, so the answer is false.
  return x == a && y == b;
}

// Clips the polygon and compares the result with its own vertices: an unchanged ring means nothing
// was cut off, so the polygon is wholly inside.
int classify_polygon(KtPrim *p, KtPolygon *q, KtInt32 vrefs, KtInt32 clipped) {
  // The clip call comes first because it is what the clipped ring read below depends on. A zero
  // result counts as outside, and so do contents without a clipped ring.
  if (KiPolygonClip(p, q) == 0 || clipped < 0) return kPolyOutside;
  KtVertexReference *own = nullptr, *clip = nullptr;
  std::memcpy(&own, reinterpret_cast<const char *>(q) + vrefs, sizeof own);
  std::memcpy(&clip, reinterpret_cast<const char *>(q) + clipped, sizeof clip);
  if (!clip) return kPolyOutside;
  return own && same_ring(own, clip) ? kPolyInside : kPolyPartly;
}

KtStatus classify_polygonal(KtPrim *p, KtNat32 mode) {
  const bool single = !KiPrimitiveGetSidedness(p);
  // Sidedness is switched on for the projection and clipping and put back at the end. The function
  // therefore has a single exit; an early return in between would leave the caller's primitive
  // changed.
  if (single) KiPrimitiveSetSidedness(p, 1);
  const KtInt32 projected = KiPrimitiveProject(p);
  KtStatus result = kNotSelected;
  KtContents *c = KiPrimitiveGetContents(p);
  const KtInt32 polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS), next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  const KtInt32 vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  const KtInt32 clipped = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFSCLIP);
  KtPolygon *first = nullptr;
  if (polys >= 0) std::memcpy(&first, static_cast<const char *>(p->properties) + polys, sizeof first);
  if (projected == 0) {
    // For a primitive of the current list this code travels back through classify and makes
    // pick_in_region end the whole pick.
    result = kBad;
  } else if (first) {
    const bool partial = (mode & KI_PICK_REGION_PARTIAL) != 0;
    int first_class = -1;
    // The starting answer is what holds when no polygon objects. In partial mode one polygon that
    // is not outside selects the primitive; otherwise each polygon has to be wholly inside. A
    // primitive without polygons stays not selected.
    result = partial ? kNotSelected : kSelected;
    for (KtPolygon *q = first; q;) {
      const int k = classify_polygon(p, q, vrefs, clipped);
      if (partial && k != kPolyOutside) {
        result = kSelected;
        break;
      }
      if (!partial) {
        if (first_class < 0) first_class = k;
        if (k != first_class || k != kPolyInside) {
          result = kNotSelected;
          break;
        }
      }
      // Contents without a next link let only the first polygon be reached. The list may end in
      // null or lead back to the first polygon; both stop the loop.
      if (next < 0) break;
      std::memcpy(&q, reinterpret_cast<const char *>(q) + next, sizeof q);
      if (q == first) break;
    }
  }
  if (single) KiPrimitiveSetSidedness(p, 0);
  return result;
}

// Declared ahead because classify and classify_expansion call each other, once for each level of
// expansion.
KtStatus classify(KtPrim *p, KtNat32 mode);

KtStatus classify_expansion(_pref *ring, KtNat32 mode) {
  const bool partial = (mode & KI_PICK_REGION_PARTIAL) != 0;
  KtStatus result = kNotSelected;
  _pref *node = ring;
  do {
    auto *child = static_cast<KtPrim *>(node->datum);
    result = child ? classify(child, mode) : kNotSelected;
    // Stops at the first child that settles the matter, and that child's class is the answer. For
    // children selected, not selected, selected, whole mode stops at the second with not selected,
    // while partial mode stops at the first with selected. A null child counts as not selected.
    if (partial ? result == kSelected : result != kSelected) break;
    node = node->next;
  } while (node && node != ring);
  return result;
}

KtStatus classify(KtPrim *p, KtNat32 mode) {
  KtFloat own[6], box[6];
  if (KiPrimitiveGetBounds(p, own) != 0) return kNotSelected;
  // The copy serves when there is no transform; otherwise the transformed bounds overwrite it. The
  // projection test below needs the box where the primitive really stands.
  std::memcpy(box, own, sizeof box);
  if ((KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) != 0)
    if (KtTransform t = KiPrimitiveGetTransform(p))
      if (KiTransformBounds(box, own, t) != 0) return kNotSelected;
  const KtInt32 where = box_in_image(box);
  // The box settles the clear cases cheaply. Only a box that straddles the border goes on to the
  // geometry, and in boxes mode even that is decided here, by whether partial selection was asked
  // for.
  if (where == 0) return kNotSelected;
  if (where == 2) return kSelected;
  if (mode & KI_PICK_REGION_BOXES) return (mode & KI_PICK_REGION_PARTIAL) ? kSelected : kNotSelected;
  const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
  if (type != KI_PRIM_TYPE_POLYGON && type != KI_PRIM_TYPE_MESH) {
    _pref *ring = KiPrimitiveExpand(p, nullptr, 2);
    if (!ring) return kNotSelected;
    const KtStatus s = classify_expansion(ring, mode);
    // The children are classified before the expansion is contracted, and only the status outlives
    // it.
    KiPrimitiveReferenceContract(ring);
    return s;
  }
  return classify_polygonal(p, mode);
}

KtStatus pick_in_region(KtView view, const KtInt32 *region, KtDouble near_d, KtDouble far_d, KtNat32 mode,
                        _pref **out) {
  KtStatus clip = 0;
  // The tolerance grows with the distances: for 10 and 10 it is 1e-5 * 21 = 0.00021. Equal
  // distances, 0 and 0 included, thus ask for automatic clipping. A far clearly below near matches
  // neither branch, and the view keeps the clipping it has.
  if (std::fabs(near_d - far_d) < kSameClipping * (std::fabs(near_d) + 1 + std::fabs(far_d)))
    clip = KiViewAutoClipping(view);
  else if (far_d > near_d)
    clip = KiViewSetClipping(view, near_d, far_d);
  KtNat32 rectangle[4];
  std::memcpy(rectangle, region, sizeof rectangle);
  const KtStatus port = KiViewSetViewport(view, rectangle, kViewportRestrict);
  // Evaluated after the clipping and viewport are set, so that the projections in classify use
  // them. All three calls run even if one fails, and their codes are or-ed, so the result is zero
  // only when each succeeded.
  const KtStatus evaluated = KiViewEvaluate(view);
  if (clip | port | evaluated) return clip | port | evaluated;
  _pref *list = KiPrimitiveListGet();
  if (!list) return 0;
  _pref *node = list;
  do {
    auto *p = static_cast<KtPrim *>(node->datum);
    if (p) {
      const KtStatus k = classify(p, mode);
      if (k == kSelected) {
        _pref *ref = KiPrimitiveReferenceCreate(p);
        // References already appended stay in the caller's list; KsPrimitivePickInRegion destroys
        // them on any failure.
        if (!ref) return kNoMemory;
        *out = KiPrimitiveReferenceAppend(*out, ref);
      } else if (k != kNotSelected) {
        return k;
      }
    }
    // A null link ends the walk just as the return to the first node does.
    node = node->next;
  } while (node && node != list);
  return 0;
}

}  // namespace

KI_API _pref *KiPrimitivePick(KtNat32 x, KtNat32 y) {
  State *s = state();
  if (!s) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(s->lock);
  clear_status();
  // The view is evaluated before pixel_ray reads its parameters, which describe the evaluated
  // view.
  if (!KiPrimitiveListGet() || KiViewEvaluate(nullptr) != 0) return nullptr;
  Ray ray;
  if (!pixel_ray(x, y, &ray)) return nullptr;
  KtIntersectionReference *ring = nullptr;
  // Null stands both for a pixel that shows nothing and for a failed cast; the caller cannot tell
  // them apart.
  if (cast(ray, &ring) != 0 || !ring) return nullptr;
  _pref *picked = primitives_of(ring);
  // The records are needed until primitives_of has read their primitives, and the ring goes
  // whether or not that succeeded.
  destroy_ring(ring);
  return picked;
}

KI_API KtStatus KsPrimitivePickInRegion(const KtInt32 *region, KtDouble near_distance, KtDouble far_distance,
                                        KtNat32 mode, _pref **out) {
  State *s = state();
  if (!region || !out || !s) return kBad;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> hold(s->lock);
  clear_status();
  // The region's viewport and clipping are set on a pushed view, so the caller's view is
  // untouched. Each path after this point has to reach the pop below.
  KtView view = KiViewPush();
  if (!view) return kNoMemory;
  _pref *selected = nullptr;
  const KtStatus status = pick_in_region(view, region, near_distance, far_distance, mode, &selected);
  if (status != 0) {
    // A pick that fails halfway delivers nothing, not the part selected up to then.
    KiPrimitiveReferenceDestroy(selected, 0);
    selected = nullptr;
  }
  KiViewPop();
  *out = selected;
  return status;
}
