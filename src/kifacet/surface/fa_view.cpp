// The facet view: a snapshot of the current camera taken once for each primitive
// being faceted, the projection of points into homogeneous screen coordinates,
// the classification of point sets and bounds, screen-space offsets between two
// projected points, the visibility of a normal, and the instance transforms under
// which the same surface is drawn again.

#include <cmath>
#include <cstring>

#include "fa_surface.h"
#include "kiview.h"

namespace {

using namespace fa;

void destroy_transform(void *transform) { KiTransformDestroy(static_cast<KtTransform>(transform)); }

// A parameter of the current view: the address its value lives at, or null.
const void *view_parameter(KtNat32 id, KtStatus *status) {
  _data d = ki::data_none();
  const KtStatus s = KiViewParamGet(id, &d);
  *status |= s;
  return KI_FAILED(s) ? nullptr : d.value.ptr;
}

// The instance transforms for an object transform: each set transform after the
// object's inverse, built once and kept while the object transform stays the same.
KtGenericReference instance_list(FaContext *c, KtTransform object) {
  if (!c) return nullptr;
  if (!object) return c->utilities.view_transforms;
  if (!c->utilities.view_transforms) return nullptr;
  if (c->utilities.object_transform == object && c->utilities.instance_transforms)
    return c->utilities.instance_transforms;
  KiGenericReferenceDestroy(c->utilities.instance_transforms, destroy_transform);
  c->utilities.instance_transforms = nullptr;
  c->utilities.object_transform = nullptr;
  KtTransform inverse = KiTransformCopy(object);
  if (!inverse) return nullptr;
  KiTransformInvert(inverse);
  KtGenericReference list = nullptr;
  const KtGenericReference last = c->utilities.view_transforms;
  for (KtGenericReference node = last->next;; node = node->next) {
    KtTransform t = KiTransformCopy(inverse);
    if (t) {
      KiTransformConcatenate(t, static_cast<KtTransform>(node->datum));
      if (KtGenericReference entry = KiGenericReferenceCreate(t))
        list = KiGenericReferenceAppend(list, entry);
      else
        KiTransformDestroy(t);
    }
    if (node == last) break;
  }
  KiTransformDestroy(inverse);
  c->utilities.instance_transforms = list;
  c->utilities.object_transform = object;
  return list;
}

// The divisor of a normalised coordinate in the offset test: points on the image
// count 1, points one image off count 2, and so on.
KtDouble image_divisor(KtDouble c) {
  return c >= 0 ? std::floor(c) + 1 : std::floor(-c) + 2;
}

}  // namespace

KtStatus KsFacetViewInit(KtFacetView *view, KtTransform object_transform, const KtFloat *bound) {
  if (!view) return kBad;
  std::memset(static_cast<void *>(view), 0, sizeof *view);
  KtStatus status = KiViewEvaluate(KiViewGet());
  if (auto *eye = static_cast<const KtFloat *>(view_parameter(KI_VIEW_PARAM_FROM, &status)))
    std::memcpy(view->eye, eye, sizeof view->eye);
  if (auto *dir = static_cast<const KtFloat *>(view_parameter(KI_VIEW_PARAM_DIRECTION, &status)))
    std::memcpy(view->direction, dir, sizeof view->direction);
  if (auto *kind = static_cast<const KtEnum *>(view_parameter(KI_VIEW_PARAM_PROJECTION, &status)))
    view->perspective = *kind == KI_VIEW_PROJECTION_PERSPECTIVE ? 1 : 0;
  if (auto *angle = static_cast<const KtFloat *>(view_parameter(KI_VIEW_PARAM_VIEW_ANGLE, &status)))
    view->angle = *angle;
  if (auto *m = static_cast<const KtDouble *>(view_parameter(KI_VIEW_PARAM_WORLD_TO_SCREEN_BLOCK, &status)))
    std::memcpy(view->matrix, m, sizeof view->matrix);
  if (auto *n = static_cast<const KtFloat *>(view_parameter(KI_VIEW_PARAM_NEAR, &status))) view->near_distance = *n;
  if (auto *f = static_cast<const KtFloat *>(view_parameter(KI_VIEW_PARAM_FAR, &status))) view->far_distance = *f;
  if (auto *size = static_cast<const KtNat32 *>(view_parameter(KI_VIEW_PARAM_RESOLUTION, &status))) {
    view->width = size[0];
    view->height = size[1];
  }
  if (view->angle < kFvMinAngle) view->angle = kFvMinAngle;
  if (view->perspective) {
    view->near_threshold = std::fmin(0.001, 0.1 * view->near_distance);
    if (view->angle > kFvMaxPerspectiveAngle) view->angle = kFvMaxPerspectiveAngle;
  } else {
    view->near_threshold = kFvParallelThreshold;
  }
  view->depth_scale = -1;
  view->instances = instance_list(KsFacetGetContext(), object_transform);
  if (!bound) {
    view->classification |= kFvInside;
    return status;
  }
  KtBounds box;
  std::memcpy(box, bound, sizeof box);
  if (object_transform) status |= KiTransformBounds(box, bound, object_transform);
  const KtInt32 code = KsFacetViewClassifyBound(view, box);
  view->classification |= static_cast<KtNat32>(code);
  if (code != kFvOutside) KsFacetViewSetDepthScale(view);
  return status;
}

KtStatus KsFacetViewClean(KtFacetView *view) {
  if (!view) return kBad;
  view->depth_scale = -1;
  view->instances = nullptr;
  return 0;
}

KtStatus KsFacetViewSetTransform(KtTransform transform) {
  FaContext *c = KsFacetGetContext();
  if (!c) return kBad;
  c->utilities.object_transform = nullptr;
  KtStatus s = KiGenericReferenceDestroy(c->utilities.instance_transforms, destroy_transform);
  c->utilities.instance_transforms = nullptr;
  if (!transform) {
    s |= KiGenericReferenceDestroy(c->utilities.view_transforms, destroy_transform);
    c->utilities.view_transforms = nullptr;
    return s;
  }
  KtTransform copy = KiTransformCopy(transform);
  KtGenericReference entry = copy ? KiGenericReferenceCreate(copy) : nullptr;
  if (!entry) {
    if (copy) KiTransformDestroy(copy);
    return s | kNoMemory;
  }
  c->utilities.view_transforms = KiGenericReferenceAppend(c->utilities.view_transforms, entry);
  return s;
}

KtStatus KsFacetViewSetDepthScale(KtFacetView *view) {
  if (!view) return kBad;
  view->depth_scale = (view->width + view->height) * 0.5;
  return 0;
}

KtInt32 KsFacetViewProjectPoint(const KtFacetView *view, const KtDouble *p, KtHPoint *out) {
  const KtDouble *m = view->matrix;
  KtFloat h[4];
  for (int j = 0; j < 4; ++j)
    h[j] = static_cast<KtFloat>(p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j]);
  *out = KtHPoint{h[0], h[1], h[2], h[3]};
  return static_cast<KtDouble>(h[3]) > view->near_threshold ? 1 : 0;
}

KtInt32 KsClassifyScreenPoints(const KtFacetView *view, KtNat32 count, const KtHPoint *points) {
  // The view module answers 0 all outside one plane, 2 all inside, 1 neither.
  switch (KiViewClassifyScreenPoints(count, points)) {
    case 0: return kFvOutside;
    case 2: return kFvInside;
    default: break;
  }
  if (!view->perspective || count == 0) return kFvPartly;
  for (KtNat32 i = 0; i < count; ++i)
    if (!(static_cast<KtDouble>(points[i].w) > view->near_threshold)) return kFvCrossingEye;
  return kFvPartly;
}

namespace {

// The eight corners, x outermost and z innermost, low before high.
void project_corners(const KtFacetView *view, const KtFloat *bound, KtHPoint out[8]) {
  int k = 0;
  for (int xi = 0; xi < 2; ++xi)
    for (int yi = 0; yi < 2; ++yi)
      for (int zi = 0; zi < 2; ++zi) {
        const KtDouble p[3] = {bound[xi], bound[2 + yi], bound[4 + zi]};
        KsFacetViewProjectPoint(view, p, &out[k++]);
      }
}

}  // namespace

KtInt32 KsClassifyBound(const KtFacetView *view, const KtFloat *bound) {
  KtHPoint corners[8];
  project_corners(view, bound, corners);
  return KsClassifyScreenPoints(view, 8, corners);
}

KtInt32 KsFacetViewClassifyBound(const KtFacetView *view, const KtFloat *bound) { return KsClassifyBound(view, bound); }

KtInt32 KsProjectAndClassifyBound(const KtFacetView *view, const KtFloat *bound, KtInt32 *x_min, KtInt32 *x_max,
                                  KtInt32 *y_min, KtInt32 *y_max) {
  KtHPoint corners[8];
  project_corners(view, bound, corners);
  const KtInt32 code = KsClassifyScreenPoints(view, 8, corners);
  if (!(code & 1)) return code;
  for (int k = 0; k < 8; ++k) {
    KtInt32 pixel[2] = {0, 0};
    KiViewProjectScreenToImage(&corners[k], pixel);
    if (k == 0) {
      *x_min = *x_max = pixel[0];
      *y_min = *y_max = pixel[1];
      continue;
    }
    if (pixel[0] < *x_min) *x_min = pixel[0];
    if (pixel[0] > *x_max) *x_max = pixel[0];
    if (pixel[1] < *y_min) *y_min = pixel[1];
    if (pixel[1] > *y_max) *y_max = pixel[1];
  }
  return code;
}

KtInt32 KsVisibilityComponent(KtFacetView *view, const KtDouble *point, const KtDouble *normal, KtDouble *component) {
  if (view->perspective) {
    // The direction is a single-precision field: the difference is stored before it
    // is measured, and the unit vector is stored again.
    KtFloat *d = view->direction;
    for (int i = 0; i < 3; ++i) d[i] = static_cast<KtFloat>(point[i] - view->eye[i]);
    const KtDouble length = std::sqrt(KtDouble{d[0]} * d[0] + KtDouble{d[1]} * d[1] + KtDouble{d[2]} * d[2]);
    if (length > 0)
      for (int i = 0; i < 3; ++i) d[i] = static_cast<KtFloat>(d[i] / length);
  }
  const KtDouble c = view->direction[0] * normal[0] + view->direction[1] * normal[1] + view->direction[2] * normal[2];
  if (component) *component = c;
  const KtDouble tolerance = ks_fa_get_precision_tols()[2];
  if (c > tolerance) return kFvFacesAway;
  if (c < -tolerance) return kFvFacesEye;
  return kFvEdgeOn;
}

KtInt32 KsClassifyPointVisibility(KtFacetView *view, const KtDouble *point, const KtDouble *normal) {
  return KsVisibilityComponent(view, point, normal, nullptr);
}

// The weighting of the refinement measures: each axis's squared difference of
// scaled coordinates, divided by the square of the smaller point's distance in
// image sizes plus one.
KtDouble KsCalculateOffset(const KtFacetView *view, const KtHPoint *a, const KtHPoint *b) {
  const KtDouble scale[3] = {view->width, view->height, view->depth_scale};
  const KtDouble pa[3] = {a->x, a->y, a->z}, pb[3] = {b->x, b->y, b->z};
  KtDouble sum = 0;
  for (int i = 0; i < 3; ++i) {
    const KtDouble sa = pa[i] / a->w * scale[i], sb = pb[i] / b->w * scale[i];
    // A scale not yet set (the depth's -1) or missing (0) must not make the divisor
    // zero or negative.
    const KtDouble k = scale[i] != 0 ? std::floor(std::fmin(std::fabs(sa), std::fabs(sb)) / std::fabs(scale[i])) + 1 : 1;
    const KtDouble d = sb - sa;
    sum += d * d / (k * k);
  }
  return sum;
}

// The weighting of the subdivision test: no divisor while the whole surface lies
// inside the image, else the divisor of the point nearer the image.
KtInt32 KsCheckViewOffset(const KtFacetView *view, const KtHPoint *a, const KtHPoint *b, KtDouble limit) {
  const KtDouble scale[3] = {view->width, view->height, view->depth_scale};
  const KtDouble pa[3] = {a->x, a->y, a->z}, pb[3] = {b->x, b->y, b->z};
  const bool inside = view->classification == static_cast<KtNat32>(kFvInside);
  KtDouble sum = 0;
  for (int i = 0; i < 3; ++i) {
    const KtDouble ca = pa[i] / a->w, cb = pb[i] / b->w;
    const KtDouble d = (cb - ca) * scale[i];
    KtDouble term = d * d;
    if (!inside) {
      const KtDouble k = std::fmin(image_divisor(ca), image_divisor(cb));
      term /= k * k;
    }
    sum += term;
    if (sum > limit) return 1;
  }
  return 0;
}

KtInt32 KsFacetViewCheckViewOffset(const KtFacetView *view, const KtHPoint *a, const KtHPoint *b,
                                   const KtDouble *point_a, const KtDouble *point_b, KtDouble limit) {
  if (KsCheckViewOffset(view, a, b, limit)) return 1;
  const KtGenericReference last = view->instances;
  if (!last) return 0;
  for (KtGenericReference node = last->next;; node = node->next) {
    auto *t = static_cast<KtTransform>(node->datum);
    const KtDoublePoint in_a = {point_a[0], point_a[1], point_a[2]}, in_b = {point_b[0], point_b[1], point_b[2]};
    KtDoublePoint out_a{}, out_b{};
    KtHPoint ha{}, hb{};
    KiTransformDoublePoint(&out_a, &in_a, t);
    if (!KsFacetViewProjectPoint(view, &out_a.x, &ha)) return 1;
    KiTransformDoublePoint(&out_b, &in_b, t);
    if (!KsFacetViewProjectPoint(view, &out_b.x, &hb)) return 1;
    if (KsCheckViewOffset(view, &ha, &hb, limit)) return 1;
    if (node == last) break;
  }
  return 0;
}
