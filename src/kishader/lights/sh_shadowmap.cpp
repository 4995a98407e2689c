// Shadow maps: the depth passes that render a map from a light through the scan-line
// renderer's shadow-map process, the creators of every kind with their views, the
// validators, the shadow of one light and of a light list before an image, the shadow
// bounds, the light-view utilities and the false-colour picture of a map face.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kigeom.h"
#include "kimemman.h"
#include "ki_image.h"
#include "kishaddb.h"
#include "si_internal.h"
#include "lights/si_shadow.h"

struct _view_config;  // the view module's record

namespace {

using si::kBad;
using si::kNoMemory;

// The view module's functions, by call-back id (the shading module does not link it),
// called through their own types: a view is the view module's record.
constexpr KtNat32 kViewAutoClipping = 0x90414u, kViewGetClipping = 0x90416u, kViewSetClipping = 0x90417u,
                  kViewSetResolution = 0x9041Eu, kViewSetPinhole = 0x90433u, kViewPop = 0x90438u,
                  kViewPush = 0x90439u;
using View = struct _view_config *;
using ViewAutoClipping = KtStatus (*)(View);
using ViewGetClipping = KtStatus (*)(View, KtDouble *, KtDouble *);
using ViewSetClipping = KtStatus (*)(View, KtDouble, KtDouble);
using ViewSetResolution = KtStatus (*)(View, KtNat32, KtNat32, KtDouble);
using ViewSetPinhole = KtStatus (*)(View, const KtPoint *, const KtPoint *, const KtVector *, KtEnum, KtDouble);
using ViewPop = KtStatus (*)(void);
using ViewPush = View (*)(void);
// The projection decides what the view's dimension means: a width for the parallel one, a full
// angle in degrees for the perspective one.
constexpr KtEnum kParallel = 1, kPerspective = 2;

// The scan-line renderer's row hook and the advanced renderer's depth pass.
constexpr KtNat32 kRowHook = 0xC0001u;
constexpr KtNat32 kDepthPass = 0x200003u;
using RowHook = KtStatus (*)(KtInt32, void *);

// The transforms module: a primitive's transform and the mapping of a point.
constexpr KtNat32 kTransformPoint = 0xF0001u, kPrimitiveGetTransform = 0xF0010u;
using TransformPoint = KtStatus (*)(KtPoint *, const KtPoint *, void *);
using PrimitiveGetTransform = void *(*)(KtPrim *);

// The faceter's view-dependent faceting, switched off around the passes.
constexpr KtNat32 kFaceterModule = 13u, kFaceterViewDependent = 0xD0002u;
// The driver module's images and the colour module's HLS conversion.
constexpr KtNat32 kImageAllocateData = 0x1A0442u, kImageDestroy = 0x1A0443u, kImageCreate = 0x1A0446u,
                  kImageDataDecode = 0x1A046Cu, kHlsToRgb = 0x510406u;
using ImageCreate = struct _image *(*)(void);
using ImageStep = KtStatus (*)(struct _image *);
using HlsToRgb = KtStatus (*)(const KtColour *, KtColour *);

constexpr KtNat32 kExpandFlags = 70u;
constexpr KtStatus kInfo = KI_STATUS_INFO;
// Besides an orthographic view of zero width, this also answers a request for shadow bounds when
// none are set.
constexpr KtStatus kStatusWidthZero = 2u;
constexpr KtStatus kNoFace = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002

using CreateShadowFunc = KtStatus (*)(KtGenericLight *);

inline KtVector cross(const KtVector &a, const KtVector &b) {
  return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Works in double so that products of large float coordinates neither overflow nor lose much
// precision.
inline KtDouble dot(const KtVector &a, const KtVector &b) {
  return static_cast<KtDouble>(a.x) * b.x + static_cast<KtDouble>(a.y) * b.y + static_cast<KtDouble>(a.z) * b.z;
}
inline KtVector unit(const KtVector &v) {
  const KtDouble l = std::sqrt(dot(v, v));
  // A zero or NaN length gives the vector back unchanged instead of dividing by it. For example
  // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8), while (0, 0, 0) stays as it is.
  if (!(l > 0)) return v;
  return KtVector{static_cast<KtFloat>(v.x / l), static_cast<KtFloat>(v.y / l), static_cast<KtFloat>(v.z / l)};
}
// Comparison is exact: the smallest change of a light's position counts as a move, and a NaN
// coordinate is unequal even to itself.
inline bool same(const KtPoint &a, const KtPoint &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool same(const KtVector &a, const KtVector &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The views of the six cube faces: what each looks along and its up vector.
constexpr KtVector kFaceAxis[KI_SHADOW_MAP_FACES] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Each up vector is at right angles to its axis. The two z faces use x, since z would be parallel
// to the view and leave the cross product zero.
constexpr KtVector kFaceUp[KI_SHADOW_MAP_FACES] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};

/* ---- the record ---------------------------------------------------------------------------- */

void release_depth(KtShadowMap *map) {
  // All faces share one allocation, and faces[0].data is its start. The other faces point into the
  // same block and must not be freed on their own.
  if (map->faces[0].data) KiDeallocate(map->faces[0].data);
  for (KtShadowFace &f : map->faces) f = KtShadowFace{};
}

KtShadowMap *new_map(KtInt32 kind) {
  auto *map = static_cast<KtShadowMap *>(KiAllocate(sizeof(KtShadowMap)));
  if (!map) return nullptr;
  // Zeroing leaves the map invalid and every face without data, so it can be destroyed at any
  // point from here on.
  std::memset(map, 0, sizeof *map);
  map->kind = kind;
  map->filter_size = 1.0f;
  map->depth_scale = map->depth_scale2 = 1.0f;
  map->samples_x = map->samples_y = 1;
  return map;
}

// The record of a map that looks one way (spot, orthographic) with its view as asked.
KtShadowMap *new_directed_map(KtInt32 kind, const KtPoint &position, const KtVector &direction, const KtVector &up,
                              KtFloat view_size, KtDouble near_distance, KtDouble far_distance) {
  KtShadowMap *map = new_map(kind);
  if (!map) return nullptr;
  // These are the values as asked for, which the validators later compare exactly. The values the
  // pass really uses, such as a fitted width, are kept in other fields. view_size holds the cone
  // angle of a spot or the width of an orthographic map.
  map->position = position;
  map->direction = direction;
  map->up = up;
  map->view_size = view_size;
  map->near_distance = near_distance;
  map->far_distance = far_distance;
  return map;
}

// A creator's answer: the map when everything went through, else nothing.
KtStatus finish(KtShadowMap *map, KtStatus s, KtShadowMap **out) {
  // Any non-zero status gives the map up. A pass that went well but saw nothing still has status
  // 0, so its map is handed out, marked not valid and without depth. The area creator may come
  // here with a null map.
  if (s != 0) {
    KiLightShadowMapDestroy(map);
    map = nullptr;
  }
  if (out) *out = map;
  return s;
}

/* ---- the depth pass ------------------------------------------------------------------------- */

// Copies one row of the pass into the map's buffer. A row the buffer has no room for,
// or one outside the face, stops the pass: a pass that delivers more or other rows
// than the map's faces cannot fill it.
KtStatus shadow_map_scanline_func(KtInt32 y, void *row) {
  SiContext *c = ks_si_context();
  if (!c || !row) return kBad;
  SiShadowState &s = c->shadow;
  // A sample takes four bytes, so row_bytes / 4 is the side of a face: with 512 samples a row has
  // 2048 bytes and y may run from 0 to 511. A null cursor means that no pass is under way.
  if (!s.cursor || y < 0 || static_cast<KtNat32>(y) >= s.row_bytes / 4u ||
      static_cast<size_t>(s.end - s.cursor) < s.row_bytes) {
    // Remembered apart from the status, so that render_face fails the face even if the renderer
    // does not pass this error on.
    s.overrun = 1;
    return kBad;
  }
  // Rows are stored in the order they arrive and y does not place them. The cursor runs on from
  // face to face, so face f starts f * side * side samples into the buffer.
  std::memcpy(s.cursor, row, s.row_bytes);
  s.cursor += s.row_bytes;
  return 0;
}

// What a depth pass switched, to put it back.
struct Pass {
  SiContext *c = nullptr;
  // Joined from every step; once it is non-zero, no further face is rendered and the depth is
  // released.
  KtStatus status = 0;
  bool stopped = false;  // stopped before the views: no view was pushed
  // This flag and the saved ones record which switches really happened, so postrender undoes just
  // those.
  bool view_pushed = false;
  bool repeat_saved = false;
  _data repeat = ki::data_none();
  bool environment_pushed = false;
  bool context_saved = false;
  void *geometry_context = nullptr;
  // The light list found before the pass, which is installed again at the end.
  KtShaderReference lights = nullptr;
  // Size of the depth buffer in bytes; keep_faces compares the cropped size with it to decide
  // whether to shrink.
  size_t allocated = 0;
};

bool pass_interrupted(SiContext *c) {
  // A pending interrupt is noted in the shadow state first, so the question that follows takes it
  // into account.
  if (ks_si_check_interrupt()) si_shadow_note_interrupt(c, KI_STATUS_INTERRUPTED);
  return si_shadow_interrupted(c);
}

// Everything before the views of the faces.
void prerender(Pass &p, KtShadowMap *map, KtInt32 resolution, KtNat32 faces) {
  // Saves and switches the renderer's state in several steps, and can give up between them.
  // Whatever happens here, the creator must go on to postrender, which puts the state back.
  SiContext *c = p.c;
  c->shadow.interrupt_word = 0;
  p.repeat_saved = KiControlGet(KI_CTL_EXECUTE_REPEAT, &p.repeat) == 0;
  _data one = ki::data_nat32(1);
  KiControlSet(KI_CTL_EXECUTE_REPEAT, &one);
  p.environment_pushed = ks_si_push_environment(c) == 0;
  // The context is read before the shadow context replaces it; if it could not be read, there is
  // nothing to put back later.
  p.context_saved = KiGeometryStateGetContext(nullptr, &p.geometry_context) == 0;
  p.status |= KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_SHADOW);
  p.lights = c->light.list;
  p.status |= ks_si_light_list_install(c, nullptr);  // the pass renders without lights
  if (pass_interrupted(c)) {
    p.status |= KI_STATUS_INTERRUPTED;
    p.stopped = true;
    return;
  }
  if (c->shadow.bounds_set) KiBoundsSet(c->shadow.bounds);
  // Without a pushed view the pass would set the map's resolution on the view being
  // rendered: it stops here. The view module answers no copy of its current view only
  // for want of memory.
  auto push = ki::callback<ViewPush>(kViewPush);
  // From here on, resolution, pinhole and clipping are set on the pushed copy, and popping it
  // discards them.
  p.view_pushed = push && push();
  if (!p.view_pushed) {
    map->valid = 0;
    p.status |= push ? kNoMemory : kBad;
    p.stopped = true;
    return;
  }
  release_depth(map);
  // The resolution is kept as asked, before the limit is applied, so that validating with the same
  // request still matches.
  map->requested_resolution = resolution;
  // The comparison is unsigned, so a negative resolution turns into a huge one and gets the
  // maximum. Zero passes through, gives zero bytes and ends in kBad below.
  const KtInt32 used =
      static_cast<KtNat32>(resolution) > KI_SHADOW_MAP_MAX_RESOLUTION ? KI_SHADOW_MAP_MAX_RESOLUTION : resolution;
  map->resolution = used;
  const size_t side = used > 0 ? static_cast<size_t>(used) : 0;
  // One buffer holds all faces. At a resolution of 1024 a spot map needs 4,194,304 bytes and the
  // six faces of an omni map need 25,165,824.
  const size_t bytes = side * side * 4u * faces;
  void *buffer = bytes ? KiAllocate(static_cast<KtNat32>(bytes)) : nullptr;
  // The view is already pushed here, so stopped stays false; the non-zero status alone keeps the
  // faces from being rendered.
  if (!buffer) {
    map->valid = 0;
    p.status |= bytes ? kNoMemory : kBad;
    return;
  }
  // The map owns the buffer from this moment, so release_depth frees it if a later step fails.
  map->faces[0].data = static_cast<KtFloat *>(buffer);
  p.allocated = bytes;
  SiShadowState &s = c->shadow;
  // The row hook works from these fields, so they must be complete before it is installed.
  s.row_bytes = static_cast<KtNat32>(side * 4u);
  s.cursor = static_cast<char *>(buffer);
  s.end = s.cursor + bytes;
  s.overrun = 0;
  if (auto set_resolution = ki::callback<ViewSetResolution>(kViewSetResolution))
    p.status |= set_resolution(nullptr, static_cast<KtNat32>(used), static_cast<KtNat32>(used), 1.0);
  else
    p.status |= kBad;
  p.status |= KiCallBackSet(kRowHook, ki::as_func(shadow_map_scanline_func));
}

bool running(const Pass &p) { return p.status == 0 && !p.stopped; }

KtStatus set_pinhole(const KtPoint &eye, const KtVector &direction, const KtVector &up, KtEnum projection,
                     KtDouble dimension) {
  auto pinhole = ki::callback<ViewSetPinhole>(kViewSetPinhole);
  if (!pinhole) return kBad;
  // The view takes a point to look at, so the direction is added to the eye.
  const KtPoint target{eye.x + direction.x, eye.y + direction.y, eye.z + direction.z};
  return pinhole(nullptr, &eye, &target, &up, projection, dimension);
}

KtStatus set_clipping(KtDouble near_distance, KtDouble far_distance) {
  // Distances that do not form a range, such as the 0 and 0 passed by the unclipped creators,
  // select automatic clipping.
  if (far_distance > near_distance) {
    auto clipping = ki::callback<ViewSetClipping>(kViewSetClipping);
    return clipping ? clipping(nullptr, near_distance, far_distance) : kBad;
  }
  auto automatic = ki::callback<ViewAutoClipping>(kViewAutoClipping);
  return automatic ? automatic(nullptr) : kBad;
}

// A face's view: the pinhole, then its clipping.
KtStatus set_face_view(const KtPoint &eye, const KtVector &direction, const KtVector &up, KtEnum projection,
                       KtDouble dimension, KtDouble near_distance, KtDouble far_distance) {
  const KtStatus s = set_pinhole(eye, direction, up, projection, dimension);
  // Clipping is attempted even when the pinhole failed. The joined status then keeps render_face
  // from running the pass.
  return s | set_clipping(near_distance, far_distance);
}

// One face: the caller has set its view up; the pass fills the next face of the buffer.
void render_face(Pass &p) {
  // Callers need not check their set-up status: after any failure this does nothing.
  if (!running(p)) return;
  SiShadowState &s = p.c->shadow;
  const char *before = s.cursor;
  KtStatus r = KiExecute(kDepthPass);
  // Noted in the shadow state as well, so that KiLightListCreateShadows stops with this light
  // instead of going on to the next.
  if (r & KI_STATUS_INTERRUPTED) si_shadow_note_interrupt(p.c, r);
  // A pass that delivered fewer rows than the face has would leave the face unfilled.
  const size_t face_bytes = static_cast<size_t>(s.row_bytes) * (s.row_bytes / 4u);
  if (r == 0 && (s.overrun || static_cast<size_t>(s.cursor - before) != face_bytes)) r = kBad;
  p.status |= r;
}

// Resets the records without freeing anything. It is for callers that have already freed the
// buffer themselves, unlike release_depth.
void clear_faces(KtShadowMap *map) {
  for (KtShadowFace &f : map->faces) f = KtShadowFace{};
}

// The crop of every face, moved to the front of the buffer in face order, with the
// offset of each face's data. False when no face holds data.
bool crop_faces(KtShadowMap *map, KtFloat *buffer, KtNat32 faces, size_t offsets[KI_SHADOW_MAP_FACES],
                size_t *floats) {
  // Packs in place. A crop is never larger than its face, so the write position stays at or behind
  // the read position and no unread sample is overwritten. With r = 4 and samples in columns 1 to
  // 2 of rows 1 to 3, face 0 shrinks to 2 * 3 = 6 floats and the next face with data starts at
  // offset 6.
  const size_t r = static_cast<size_t>(map->resolution);
  size_t out = 0;
  bool any = false;
  for (KtNat32 f = 0; f < faces; ++f) {
    const KtFloat *face = buffer + f * r * r;
    KtShadowFace &rec = map->faces[f];
    rec = KtShadowFace{};
    // The first scan finds the first and last row that hold a sample; a row is left at its first
    // hit.
    KtInt32 y0 = -1, y1 = -1;
    for (size_t y = 0; y < r; ++y) {
      const KtFloat *row = face + y * r;
      for (size_t x = 0; x < r; ++x)
        if (row[x] < KI_SHADOW_EMPTY) {
          if (y0 < 0) y0 = static_cast<KtInt32>(y);
          y1 = static_cast<KtInt32>(y);
          break;
        }
    }
    // An empty face keeps its cleared record, with has_data 0, and takes no room in the packed
    // buffer.
    if (y0 < 0) continue;
    // The column limits start inside out and close in row by row. Each row is searched just
    // outside the limits found so far, because only a sample there can widen the crop.
    KtInt32 x0 = static_cast<KtInt32>(r), x1 = -1;
    for (KtInt32 y = y0; y <= y1; ++y) {
      const KtFloat *row = face + static_cast<size_t>(y) * r;
      for (KtInt32 x = 0; x < x0; ++x)
        if (row[x] < KI_SHADOW_EMPTY) {
          x0 = x;
          break;
        }
      for (KtInt32 x = static_cast<KtInt32>(r) - 1; x > x1; --x)
        if (row[x] < KI_SHADOW_EMPTY) {
          x1 = x;
          break;
        }
    }
    rec.x0 = x0;
    rec.x1 = x1;
    rec.y0 = y0;
    rec.y1 = y1;
    rec.has_data = 1;
    any = true;
    const size_t width = static_cast<size_t>(x1 - x0 + 1);
    KtFloat *to = buffer + out;
    const KtFloat *from = face + static_cast<size_t>(y0) * r + static_cast<size_t>(x0);
    // Rows that are already in place at full width need no move. Source and target may overlap,
    // hence memmove.
    if (to != from || width != r)
      for (KtInt32 y = y0; y <= y1; ++y, to += width, from += r) std::memmove(to, from, width * sizeof(KtFloat));
    // An offset and not a pointer, because the buffer may move when keep_faces shrinks it.
    offsets[f] = out;
    out += width * static_cast<size_t>(y1 - y0 + 1);
  }
  *floats = out;
  return any;
}

// The maps's faces from the pass's buffer: cropped, the buffer shrunk to the data.
KtStatus keep_faces(Pass &p, KtShadowMap *map, KtNat32 faces) {
  KtFloat *buffer = map->faces[0].data;
  size_t floats = 0, offsets[KI_SHADOW_MAP_FACES] = {};
  // No sample in any face is not an error: the buffer goes, the map is marked not valid and the
  // status stays 0.
  if (!crop_faces(map, buffer, faces, offsets, &floats)) {
    KiDeallocate(buffer);
    clear_faces(map);
    map->valid = 0;
    return 0;
  }
  const size_t bytes = floats * sizeof(KtFloat);
  if (bytes < p.allocated) {
    auto *shrunk = static_cast<KtFloat *>(KiReallocate(buffer, static_cast<KtNat32>(bytes)));
    if (!shrunk) {
      // The old block is taken to survive a failed reallocation, so it is freed here, and the
      // records that pointed to it are cleared.
      KiDeallocate(buffer);
      clear_faces(map);
      map->valid = 0;
      return kNoMemory;
    }
    buffer = shrunk;
  }
  for (KtNat32 f = 0; f < faces; ++f)
    if (map->faces[f].has_data) map->faces[f].data = buffer + offsets[f];
  // Face 0's pointer is the start of the allocation, whether or not face 0 holds data.
  map->faces[0].data = buffer;
  map->valid = 1;
  return 0;
}

// Everything after the views; answers the combined status of the pass.
KtStatus postrender(Pass &p, KtShadowMap *map, KtNat32 faces) {
  SiContext *c = p.c;
  // The hook goes first, so that no row can arrive once the buffer pointers are cleared.
  KiCallBackSet(kRowHook, nullptr);
  if (p.view_pushed)
    if (auto pop = ki::callback<ViewPop>(kViewPop)) p.status |= pop();
  SiShadowState &s = c->shadow;
  s.cursor = s.end = nullptr;
  s.row_bytes = 0;
  // The status of popping the view counts too: the depth is kept only when everything up to here
  // went through.
  if (p.status != 0) {
    release_depth(map);
    map->valid = 0;
  } else if (map->faces[0].data) {
    p.status |= keep_faces(p, map, faces);
  }
  if (p.context_saved) KiGeometryStateSetContext(nullptr, p.geometry_context);
  // The list the pass found goes back as it was; one that cannot be sorted into the
  // groups again leaves no light at all rather than the module's default light.
  if (KI_FAILED(ks_si_light_list_install(c, p.lights))) {
    ki::diagnostic(KI_STATUS_WARNING | KI_STATUS_FAIL, KI_DIAG_SHADOW_LIGHT_LIST, si::kModule);
    ks_si_light_list_install(c, nullptr);
  }
  if (p.repeat_saved) KiControlSet(KI_CTL_EXECUTE_REPEAT, &p.repeat);
  if (p.environment_pushed) ks_si_pop_environment(c);
  return p.status;
}

/* ---- the area light's primitive ------------------------------------------------------------------- */

template <typename F> bool each_polygon(KtPrim *prim, F f) {
  // Calls f for each polygon of the ring and stops when the ring closes or a link is null. False
  // means no polygons, an unreadable link or a false answer from f, so true says that f accepted
  // every polygon visited.
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v) != 0 || !v.value.ptr) return false;
  KtPolygon *first = *static_cast<KtPolygon **>(v.value.ptr);
  if (!first) return false;
  KtPolygon *poly = first;
  do {
    if (!f(poly)) return false;
    _data n = ki::data_none();
    if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_NEXT, &n) != 0 || !n.value.ptr) return false;
    poly = *static_cast<KtPolygon **>(n.value.ptr);
  } while (poly && poly != first);
  return true;
}

// The mean of a polygon's vertices; false when it has none or one cannot be read.
bool polygon_mean(KtPrim *prim, KtPolygon *poly, KtDouble mean[3]) {
  _data v = ki::data_none();
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &v) != 0 || !v.value.ptr) return false;
  auto *first = *static_cast<KtVertexReference **>(v.value.ptr);
  if (!first) return false;
  // Summed in double over the ring of vertex references. The loop body runs at least once, so n is
  // not zero at the division.
  KtDouble sum[3] = {0, 0, 0};
  KtNat32 n = 0;
  KtVertexReference *r = first;
  do {
    KtVert *vert = KiVertexReferenceGetVert(r);
    _data w = ki::data_none();
    if (!vert || KiVertexGetProperty(prim, vert, KI_VERT_PROPERTY_WORLD, &w) != 0 || !w.value.ptr) return false;
    const auto *p = static_cast<const KtFloat *>(w.value.ptr);
    for (int k = 0; k < 3; ++k) sum[k] += p[k];
    ++n;
    r = KiVertexReferenceGetNext(r);
  } while (r && r != first);
  for (int k = 0; k < 3; ++k) mean[k] = sum[k] / n;
  return true;
}

// The centre of an area light's primitive in world space.
KtStatus area_centre(KtPrim *prim, KtPoint *centre) {
  // With polygons the centre is the mean of the polygon means, each counting the same whatever its
  // size: means of 0 and 4 on an axis give 2. Without polygons it is the middle of the bounds,
  // which hold a minimum and maximum pair for each axis.
  _data v = ki::data_none();
  const bool has_polygons = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v) == 0 && v.value.ptr &&
                            *static_cast<KtPolygon **>(v.value.ptr);
  if (!has_polygons) {
    KtFloat b[6];
    if (const KtStatus s = KiPrimitiveGetBounds(prim, b)) return s;
    *centre = KtPoint{0.5f * (b[0] + b[1]), 0.5f * (b[2] + b[3]), 0.5f * (b[4] + b[5])};
  } else {
    KtDouble sum[3] = {0, 0, 0};
    KtNat32 count = 0;
    const bool ok = each_polygon(prim, [&](KtPolygon *poly) {
      KtDouble mean[3];
      if (!polygon_mean(prim, poly, mean)) return false;
      for (int k = 0; k < 3; ++k) sum[k] += mean[k];
      ++count;
      return true;
    });
    // One unreadable polygon fails the whole centre instead of giving one that is taken from a
    // part of the primitive.
    if (!ok || count == 0) return kBad;
    *centre = KtPoint{static_cast<KtFloat>(sum[0] / count), static_cast<KtFloat>(sum[1] / count),
                      static_cast<KtFloat>(sum[2] / count)};
  }
  auto get_transform = ki::callback<PrimitiveGetTransform>(kPrimitiveGetTransform);
  // A primitive without a transform keeps the centre as it is. One with a transform but no
  // function to apply it is an error, since the centre would be in the wrong space.
  if (void *transform = get_transform ? get_transform(prim) : nullptr) {
    auto apply = ki::callback<TransformPoint>(kTransformPoint);
    if (!apply) return kBad;
    const KtPoint local = *centre;
    if (const KtStatus s = apply(centre, &local, transform)) return s;
  }
  return 0;
}

bool any_member(const _pref *list) {
  // The list is a ring entered at its last entry: the walk starts with the next one and ends after
  // the entry passed in. It must not be null.
  const _pref *n = list;
  do {
    n = n->next;
    if (n->datum) return true;
  } while (n != list);
  return false;
}

// The total area of the polygons the primitive expands to, and whether it expands to
// a single primitive.
KtStatus area_of(KtPrim *prim, KtShadowMap *map) {
  map->total_area = 0;
  map->single_primitive = 0;
  // An answer of 0 means that the module is initialised. Its control is touched only then.
  const bool faceter = KiModuleIsInitialised(kFaceterModule, 0) == 0;
  _data saved = ki::data_none();
  bool controls_ok = true;
  if (faceter) {
    controls_ok = KiControlGet(kFaceterViewDependent, &saved) == 0;
    _data off = ki::data_bool(0);
    // The set call stands before the && so that faceting is switched off even if the old value
    // could not be read.
    controls_ok = KiControlSet(kFaceterViewDependent, &off) == 0 && controls_ok;
  }
  _pref *list = KiPrimitiveExpand(prim, nullptr, kExpandFlags);
  // An expansion that makes nothing (a poly-line without polygons gives its render
  // expansion no quads) leaves the primitive to stand for itself, as one that answers
  // no list does: there is nothing else to measure.
  if (list && !any_member(list)) {
    KiPrimitiveReferenceContract(list);
    list = nullptr;
  }
  // Remembers where the list came from, because an expansion is contracted at the end while a
  // reference made here is destroyed.
  const bool own = !list;
  if (own) list = KiPrimitiveReferenceCreate(prim);
  if (faceter && controls_ok) controls_ok = KiControlSet(kFaceterViewDependent, &saved) == 0;
  if (!list) return kNoMemory;
  KtDouble total = 0;
  KtNat32 members = 0;
  _pref *n = list;
  do {
    n = n->next;
    // Entries without a primitive count here too, although they add no area.
    ++members;
    auto *member = static_cast<KtPrim *>(n->datum);
    if (!member) continue;
    each_polygon(member, [&](KtPolygon *poly) {
      _data a = ki::data_none();
      if (KiPolygonGetProperty(member, poly, KI_POLY_PROPERTY_AREA, &a) == 0 && a.value.ptr)
        total += *static_cast<const KtFloat *>(a.value.ptr);
      return true;
    });
  } while (n != list);
  map->single_primitive = members == 1 ? 1 : 0;
  if (own)
    KiPrimitiveReferenceDestroy(list, 0);
  else
    KiPrimitiveReferenceContract(list);
  // If the faceting control could not be read, switched or put back, the area is given as 0, while
  // the function still answers success.
  map->total_area = controls_ok ? static_cast<KtFloat>(total) : 0.0f;
  return 0;
}

/* ---- validation ------------------------------------------------------------------------------------- */

// Keeps the map valid when it was and the resolution and the checks agree.
void validate(KtShadowMap *map, KtInt32 resolution, bool unchanged) {
  // Can only withdraw validity, not grant it. Resolution 0 accepts any: a map requested at 512
  // passes with 0 or 512 and fails with 256.
  const bool resolution_ok = resolution == 0 || resolution == map->requested_resolution;
  map->valid = map->valid == 1 && resolution_ok && unchanged ? 1 : 0;
}

// Also serves orthographic maps, whose width is passed as the cone, since both are kept in
// view_size. A null position, direction or up counts as a change.
bool spot_unchanged(const KtShadowMap *m, const KtPoint *position, const KtVector *direction, const KtVector *up,
                    KtFloat cone, KtDouble near_distance, KtDouble far_distance) {
  return position && direction && up && m->view_size == cone && m->near_distance == near_distance &&
         m->far_distance == far_distance && same(m->position, *position) && same(m->direction, *direction) &&
         same(m->up, *up);
}

/* ---- the image of a face ----------------------------------------------------------------------------- */

KtShadowMap *map_of_shader(KtShader *shader) {
  // The map still belongs to the light; the caller only borrows it.
  KtGenericLight *light = ks_si_shader_light(shader);
  return light ? static_cast<KtShadowMap *>(light->shadow_map) : nullptr;
}

}  // namespace

/* ---- creators -------------------------------------------------------------------------------------------- */

KI_API KtStatus KiLightClippedSpotShadowMapCreate(KtInt32 resolution, const KtPoint *position,
                                                  const KtVector *direction, const KtVector *up, KtFloat cone_angle,
                                                  KtDouble near_distance, KtDouble far_distance, KtShadowMap **out) {
  // Cleared before any check, so that the caller finds null after each kind of failure.
  if (out) *out = nullptr;
  SiContext *c = ks_si_context();
  if (!c || !position || !direction || !up) return kBad;
  KtShadowMap *map = new_directed_map(KI_SHADOW_MAP_SPOT, *position, *direction, *up, cone_angle, near_distance,
                                      far_distance);
  if (!map) return kNoMemory;
  Pass p;
  p.c = c;
  prerender(p, map, resolution, 1);
  if (running(p)) {
    map->view_direction = *direction;
    // The angle used lies between 0 and 179 degrees, and NaN becomes 179, because the tangent
    // grows without bound towards 180. The map keeps the angle as asked in view_size.
    const KtFloat angle = std::isnan(cone_angle) || cone_angle >= 179.0f ? 179.0f : cone_angle > 0.0f ? cone_angle : 0.0f;
    KtVector x{}, y{};
    KiLightCalculateScreen(direction, up, &x, &y);
    const KtDouble h = angle * 0.5 * (3.14159265358979323846 / 180.0);
    // Scales the screen axes so that the edge of the cone falls at 0.5. For 90 degrees, h is 45
    // degrees and k is 0.5; a point as far to the side as it is deep then gives 1 * 0.5. Half
    // angles under 0.001 radians give 0, which avoids dividing by a tangent near zero.
    const KtDouble k = std::fabs(h) >= 0.001 ? 0.5 / std::tan(h) : 0.0;
    map->screen_x = KtVector{static_cast<KtFloat>(x.x * k), static_cast<KtFloat>(x.y * k), static_cast<KtFloat>(x.z * k)};
    map->screen_y = KtVector{static_cast<KtFloat>(y.x * k), static_cast<KtFloat>(y.y * k), static_cast<KtFloat>(y.z * k)};
    auto set_up = [&](KtNat32) {
      return set_face_view(*position, *direction, *up, kPerspective, angle, near_distance, far_distance);
    };
    p.status |= set_up(0);
    render_face(p);
  }
  // Reached even when the pass was stopped early, because postrender must put the renderer's state
  // back.
  return finish(map, postrender(p, map, 1), out);
}

KI_API KtStatus KiLightSpotShadowMapCreate(KtInt32 resolution, const KtPoint *position, const KtVector *direction,
                                           const KtVector *up, KtFloat cone_angle, KtShadowMap **out) {
  // Equal distances select automatic clipping in set_clipping.
  return KiLightClippedSpotShadowMapCreate(resolution, position, direction, up, cone_angle, 0.0, 0.0, out);
}

KI_API KtStatus KiLightOmniShadowMapCreate(KtInt32 resolution, const KtPoint *position, KtShadowMap **out) {
  if (out) *out = nullptr;
  SiContext *c = ks_si_context();
  if (!c || !position) return kBad;
  KtShadowMap *map = new_map(KI_SHADOW_MAP_OMNI);
  if (!map) return kNoMemory;
  // The position is all that the validator compares for this kind, besides the resolution.
  map->position = *position;
  Pass p;
  p.c = c;
  prerender(p, map, resolution, KI_SHADOW_MAP_FACES);
  auto set_up = [position](KtNat32 f) {
    // Six square views of 90 degrees along the axes cover every direction from the light without a
    // gap.
    return set_face_view(*position, kFaceAxis[f], kFaceUp[f], kPerspective, 90.0, 0.0, 0.0);
  };
  // The faces are rendered in the order of the axis table, which is also their order in the
  // buffer. The first failure ends the loop and the whole map is given up.
  for (KtNat32 f = 0; f < KI_SHADOW_MAP_FACES && running(p); ++f) {
    p.status |= set_up(f);
    render_face(p);
  }
  return finish(map, postrender(p, map, KI_SHADOW_MAP_FACES), out);
}

KI_API KtStatus KiLightClippedOrthoShadowMapCreate(KtInt32 resolution, const KtPoint *position,
                                                   const KtVector *direction, const KtVector *up, KtFloat width,
                                                   KtDouble near_distance, KtDouble far_distance, KtShadowMap **out) {
  if (out) *out = nullptr;
  SiContext *c = ks_si_context();
  if (!c || !position || !direction || !up) return kBad;
  KtShadowMap *map =
      new_directed_map(KI_SHADOW_MAP_ORTHO, *position, *direction, *up, width, near_distance, far_distance);
  if (!map) return kNoMemory;
  Pass p;
  p.c = c;
  prerender(p, map, resolution, 1);
  if (running(p)) {
    // The view is fitted to the box of the scene across the viewing direction.
    const KtVector e1 = unit(cross(*up, *direction));
    // e1 and e2 span the plane across the viewing direction, so the extents measured along them do
    // not depend on the depth of the scene.
    const KtVector e2 = cross(e1, *direction);
    KtFloat box[6];
    if (c->shadow.bounds_set)
      std::memcpy(box, c->shadow.bounds, sizeof box);
    else
      p.status |= KiBoundsGet(box);
    KtDouble smin = 1e20, smax = -1e20, tmin = 1e20, tmax = -1e20;
    // The three bits of i choose the minimum or maximum for x, y and z. With i = 5 the corner is x
    // maximum, y minimum, z maximum.
    for (int i = 0; i < 8; ++i) {
      const KtVector d{box[(i & 1) ? 1 : 0] - position->x, box[(i & 2) ? 3 : 2] - position->y,
                       box[(i & 4) ? 5 : 4] - position->z};
      const KtDouble s = dot(e1, d), t = dot(e2, d);
      smin = std::min(smin, s);
      smax = std::max(smax, s);
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
    }
    const KtDouble sc = smin + 0.5 * (smax - smin), tc = tmin + 0.5 * (tmax - tmin);
    // The eye moves only across the view, to the middle of the extents. With smin = -2 and smax =
    // 6 it shifts by 2 along e1.
    const KtPoint eye{static_cast<KtFloat>(position->x + sc * e1.x + tc * e2.x),
                      static_cast<KtFloat>(position->y + sc * e1.y + tc * e2.y),
                      static_cast<KtFloat>(position->z + sc * e1.z + tc * e2.z)};
    // The view is square, so the larger extent counts, limited by the width asked for. Extents of
    // 8 and 5 give 8 with a width of 1e20 and 3 with a width of 3.
    const KtFloat used = std::min(width, static_cast<KtFloat>(std::max(smax - smin, tmax - tmin)));
    map->view_direction = *direction;
    map->eye = eye;
    map->ortho_width = used;
    // A zero width has no inverse, so nothing is rendered and the non-zero status gives the map
    // up.
    if (!(used != 0.0f)) {
      p.status |= kStatusWidthZero;
    } else {
      map->inverse_width = 1.0f / used;
      map->screen_x = unit(cross(*direction, *up));
      map->screen_y = cross(*direction, map->screen_x);
      auto set_up = [&](KtNat32) {
        return set_face_view(eye, *direction, *up, kParallel, used, near_distance, far_distance);
      };
        p.status |= set_up(0);
      KtDouble used_near = near_distance, used_far = far_distance;
      // With automatic clipping the near distance is known only after the view has been set up, so
      // it is read back from the view here. Asking earlier would give the distances of a view not
      // yet fitted.
      if (!(far_distance > near_distance)) {
        auto get = ki::callback<ViewGetClipping>(kViewGetClipping);
        p.status |= get ? get(nullptr, &used_near, &used_far) : kBad;
      }
      map->ortho_near = static_cast<KtFloat>(used_near);
      render_face(p);
    }
  }
  return finish(map, postrender(p, map, 1), out);
}

KI_API KtStatus KiLightOrthoShadowMapCreate(KtInt32 resolution, const KtPoint *position, const KtVector *direction,
                                            const KtVector *up, KtFloat width, KtShadowMap **out) {
  return KiLightClippedOrthoShadowMapCreate(resolution, position, direction, up, width, 0.0, 0.0, out);
}

KI_API KtStatus KiLightAreaShadowMapCreate(KtInt32 resolution, KtPrim *primitive, KtShadowMap **out) {
  if (out) *out = nullptr;
  if (!primitive) return kBad;
  // The emitting primitive casts no shadow into its own map.
  const KtBoolean casts = KiPrimitiveGetShadowCast(primitive);
  // Switched off before the map is rendered, and put back below on every path that follows,
  // failures included.
  KiPrimitiveSetShadowCast(primitive, 0);
  KtPoint centre{};
  KtStatus s = area_centre(primitive, &centre);
  KtShadowMap *map = nullptr;
  if (s == 0) s = KiLightOmniShadowMapCreate(resolution, &centre, &map);
  if (s == 0 && map) {
    // The map was rendered as an omni map from the centre and becomes an area map here. The
    // primitive is only pointed to and still belongs to the caller.
    map->kind = KI_SHADOW_MAP_AREA;
    map->area_primitive = primitive;
    map->eye = centre;
    s = area_of(primitive, map);
  }
  KiPrimitiveSetShadowCast(primitive, casts);
  return finish(map, s, out);
}

// Creating and validating for distant lights succeed without making or checking a map.
KI_API KtStatus KiLightDistantShadowMapCreate(void) { return 0; }
KI_API KtStatus KiLightDistantShadowMapValidate(void) { return 0; }

/* ---- validators ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiLightClippedSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                                    const KtVector *direction, const KtVector *up,
                                                    KtFloat cone_angle, KtDouble near_distance,
                                                    KtDouble far_distance) {
  // The answer is 0 whether or not the map still fits: the result is in the map's valid field. A
  // null map is accepted.
  if (!map) return 0;
  validate(map, resolution, spot_unchanged(map, position, direction, up, cone_angle, near_distance, far_distance));
  return 0;
}

KI_API KtStatus KiLightSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                             const KtVector *direction, const KtVector *up, KtFloat cone_angle) {
  // The distances must be the same zeros the unclipped creator stored, or the exact comparison
  // would reject each map.
  return KiLightClippedSpotShadowMapValidate(map, resolution, position, direction, up, cone_angle, 0.0, 0.0);
}

KI_API KtStatus KiLightOmniShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position) {
  if (!map) return 0;
  // A null position makes the map invalid.
  validate(map, resolution, position && same(map->position, *position));
  return 0;
}

KI_API KtStatus KiLightClippedOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                                     const KtVector *direction, const KtVector *up, KtFloat width,
                                                     KtDouble near_distance, KtDouble far_distance) {
  if (!map) return 0;
  validate(map, resolution, spot_unchanged(map, position, direction, up, width, near_distance, far_distance));
  return 0;
}

KI_API KtStatus KiLightOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                              const KtVector *direction, const KtVector *up) {
  // There is no width argument, so 1e20f is compared with the width asked for at creation; a map
  // made with any other width becomes invalid.
  return KiLightClippedOrthoShadowMapValidate(map, resolution, position, direction, up, 1e20f, 0.0, 0.0);
}

KI_API KtStatus KiLightAreaShadowMapValidate(KtShadowMap *map, KtInt32 resolution, KtPrim *primitive) {
  if (!map) return 0;
  // The primitive is compared by address and is not read.
  validate(map, resolution, map->area_primitive == primitive);
  return 0;
}

/* ---- the record ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiLightShadowMapDestroy(KtShadowMap *map) {
  if (!map) return 0;
  // The depth goes before the record, since the record holds the only pointer to it.
  release_depth(map);
  return KiDeallocate(map);
}

KI_API KtStatus KiLightShadowMapSetValid(KtShadowMap *map, KtInt32 valid) {
  // The value is stored as given, but KiLightCreateShadow and the validators treat only 1 as
  // valid.
  if (map) map->valid = valid;
  return 0;
}

KI_API KtStatus KiLightShadowMapGetValid(KtShadowMap *map, KtInt32 *valid) {
  if (valid) *valid = map ? map->valid : 0;
  return 0;
}

/* ---- the shadows of lights ------------------------------------------------------------------------------- */

KI_API KtStatus KiLightCreateShadow(KtShader *shader) {
  KtGenericLight *light = ks_si_shader_light(shader);
  // A shader that is no light, or a light without a creating method, has nothing to do and counts
  // as success.
  if (!light) return 0;
  auto create = reinterpret_cast<CreateShadowFunc>(light->methods[KI_LIGHT_METHOD_CREATE_SHADOW_MAP]);
  if (!create) return 0;
  ki::diagnostic(kInfo, KI_DIAG_SHADOW_BEGIN, si::kModule, static_cast<const void *>(shader));
  KiShaderReset(shader);
  KtStatus s = 0;
  auto *map = static_cast<KtShadowMap *>(light->shadow_map);
  // A map still marked valid is used again, so clearing the mark is what causes a new one to be
  // made.
  if (!map || map->valid != 1) {
    // The old map goes before the new one is created, while the light still points to it.
    if (auto destroy = reinterpret_cast<CreateShadowFunc>(light->methods[KI_LIGHT_METHOD_DESTROY_SHADOW_MAP]))
      s |= destroy(light);
    s |= create(light);
  }
  ki::diagnostic(kInfo, KI_DIAG_SHADOW_END, si::kModule, static_cast<const void *>(shader));
  if (s & 0x4u) ki::diagnostic(s, KI_DIAG_SHADOW_STATUS, si::kModule, static_cast<const void *>(shader));
  return s;
}

KI_API KtStatus KiLightDestroyShadow(void *shader) {
  KtGenericLight *light = ks_si_shader_light(static_cast<KtShader *>(shader));
  if (!light) return 0;
  auto destroy = reinterpret_cast<CreateShadowFunc>(light->methods[KI_LIGHT_METHOD_DESTROY_SHADOW_MAP]);
  if (!destroy) return 0;
  const KtStatus s = destroy(light);
  // Cleared even when the destroying method reports an error, so that nothing reaches the old map
  // through the light.
  light->shadow_map = nullptr;
  return s;
}

KI_API KtStatus KiLightListCreateShadows(KtGenericReference list) {
  SiContext *c = ks_si_context();
  // An interrupt noted in an earlier run would otherwise stop the list after its first light.
  if (c) c->shadow.interrupt_word = 0;
  if (!list) return 0;
  _data contract = ki::data_none();
  // Both controls are read before either is changed, so these early returns leave nothing to undo.
  if (const KtStatus s = KiControlGet(KI_CONTROL_CONTRACT_GEOMETRY, &contract)) return s;
  const bool faceter = KiModuleIsInitialised(kFaceterModule, 0) == 0;
  _data view_dependent = ki::data_none();
  if (faceter)
    if (const KtStatus s = KiControlGet(kFaceterViewDependent, &view_dependent)) return s;
  _pref *const render_list = KiPrimitiveListGet();
  KtStatus status = 0;
  const bool contracting = contract.value.boolean != 0;
  if (contracting) {
    _data off = ki::data_bool(0);
    if (const KtStatus s = KiControlSet(KI_CONTROL_CONTRACT_GEOMETRY, &off)) return s;
  }
  bool faceter_switched = false;
  if (faceter && view_dependent.value.boolean) {
    _data off = ki::data_bool(0);
    // If this fails, no map is made, but the code below still runs and puts the contraction
    // control back.
    status = KiControlSet(kFaceterViewDependent, &off);
    faceter_switched = status == 0;
  }
  // The primitives of the render list keep their expansions while the maps are made:
  // those without a retained expansion now are held in one block, to contract after.
  KtPrim **held = nullptr;
  size_t held_count = 0;
  if (contracting && render_list) {
    size_t listed = 0;
    _pref *n = render_list;
    do {
      n = n->next;
      ++listed;
    } while (n != render_list);
    // The count is checked so that its size in bytes fits 32 bits. Without the block the maps are
    // still made and only the contraction afterwards is left out.
    held = listed <= UINT32_MAX / sizeof(KtPrim *)
               ? static_cast<KtPrim **>(KiAllocate(static_cast<KtNat32>(listed * sizeof(KtPrim *))))
               : nullptr;
    if (held) {
      // The counting loop ended at the list's own entry, so this second walk starts at the same
      // place and meets the same primitives.
      do {
        n = n->next;
        auto *prim = static_cast<KtPrim *>(n->datum);
        if (prim && !(KiPrimitiveGetFlags(prim) & 0x2000u)) held[held_count++] = prim;
      } while (n != render_list);
    }
  }
  if (status == 0) {
    KtNat32 failed = 0;
    KtGenericReference n = list;
    do {
      n = n->next;
      // A failing light is counted and the next one is tried; only an interrupt ends the loop
      // early.
      const KtStatus s = KiLightCreateShadow(static_cast<KtShader *>(n->datum));
      status |= s;
      if (s != 0) ++failed;
      if (c && si_shadow_interrupted(c)) {
        status |= KI_STATUS_INTERRUPTED;
        break;
      }
    } while (n != list);
    if (failed > 0) ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_SHADOW_CREATE_FAILED, si::kModule, failed);
  }
  // Both controls have their old values again before the expansions are contracted.
  if (contracting) KiControlSet(KI_CONTROL_CONTRACT_GEOMETRY, &contract);
  if (faceter_switched) KiControlSet(kFaceterViewDependent, &view_dependent);
  // Only primitives noted as having no retained expansion before the maps were made are treated
  // here, so expansions that existed earlier stay.
  if (held) {
    // Every retained expansion's members are marked before any primitive is contracted.
    for (size_t i = 0; i < held_count; ++i) {
      KtPrim *prim = held[i];
      _data retained = ki::data_none();
      if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_RETAINED, &retained) != 0 || !retained.value.ptr) continue;
      auto *kept = *static_cast<_pref **>(retained.value.ptr);
      if (!kept) continue;
      _pref *k = kept;
      do {
        k = k->next;
        auto *member = static_cast<KtPrim *>(k->datum);
        if (member && (KiPrimitiveGetFlags(member) & 0x4000000u))
          KiPrimitiveSetFlags(member, KiPrimitiveGetFlags(member) | 0x2000000u);
      } while (k != kept);
    }
    // (A primitive without the retained flag has nothing to contract.)
    for (size_t i = 0; i < held_count; ++i)
      if (KiPrimitiveGetFlags(held[i]) & 0x2000u) KiPrimitiveContractRetained(held[i]);
    KiDeallocate(held);
  }
  // The render list found at the start is set again, in case making the maps replaced it.
  KiPrimitiveListSet(render_list);
  return status;
}

KI_API KtStatus KiLightListDestroyShadows(KtGenericReference list) {
  if (!list) return 0;
  KtNat32 failed = 0;
  KtGenericReference n = list;
  do {
    n = n->next;
    // Failures are counted and reported in one diagnostic; the list is still walked to its end and
    // the function answers 0.
    if (KiLightDestroyShadow(n->datum) != 0) ++failed;
  } while (n != list);
  if (failed > 0) ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_SHADOW_DESTROY_FAILED, si::kModule, failed);
  return 0;
}

/* ---- bounds and light views --------------------------------------------------------------------------------- */

KI_API KtStatus KiShadowBoundsSet(const KtFloat *bounds) {
  SiContext *c = ks_si_context();
  if (!c || !bounds) return kBad;
  // The six floats are copied, so the caller's array need not live on. They are minimum and
  // maximum pairs for x, y and z, and take the place of the scene's bounds in later shadow passes.
  std::memcpy(c->shadow.bounds, bounds, sizeof c->shadow.bounds);
  c->shadow.bounds_set = 1;
  return 0;
}

KI_API KtStatus KiShadowBoundsGet(KtFloat *bounds) {
  SiContext *c = ks_si_context();
  if (!c || !bounds) return kBad;
  // Unset bounds leave the caller's array untouched.
  if (!c->shadow.bounds_set) return kStatusWidthZero;
  std::memcpy(bounds, c->shadow.bounds, sizeof c->shadow.bounds);
  return 0;
}

KI_API KtStatus KiShadowBoundsReset(void) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  // The stored values stay but are no longer used; passes go back to the scene's own bounds.
  c->shadow.bounds_set = 0;
  return 0;
}

KI_API KtStatus KiLightCalculateScreen(const KtVector *direction, const KtVector *up, KtVector *x, KtVector *y) {
  // Gives two unit vectors across the direction. Looking along (0, 0, -1) with up (0, 1, 0), x is
  // (1, 0, 0) and y is (0, -1, 0), so y points away from up. If up is parallel to the direction,
  // both come out as zero vectors.
  if (!direction || !up || !x || !y) return kBad;
  *x = unit(cross(*direction, *up));
  *y = unit(cross(*direction, *x));
  return 0;
}

KI_API struct _image *KiShadowMapToImage(KtShader *shader, KtInt32 face) {
  KtShadowMap *map = map_of_shader(shader);
  if (!map || face < 0 || face >= KI_SHADOW_MAP_FACES) return nullptr;
  const KtShadowFace &f = map->faces[face];
  // Both are tested because face 0 can have a pointer without having samples.
  if (!f.has_data || !f.data) return nullptr;
  auto create = ki::callback<ImageCreate>(kImageCreate);
  auto allocate = ki::callback<ImageStep>(kImageAllocateData);
  auto decode = ki::callback<ImageStep>(kImageDataDecode);
  auto destroy = ki::callback<ImageStep>(kImageDestroy);
  auto hls = ki::callback<HlsToRgb>(kHlsToRgb);
  // The decoding and destroying functions may be absent: they are tested again where they are
  // needed.
  if (!create || !allocate || !hls) return nullptr;
  struct _image *image = create();
  if (!image) return nullptr;
  const KtInt32 r = map->resolution;
  // The picture has the full resolution of the map, not the size of the crop; pixels outside the
  // crop stay black.
  image->width = image->height = r;
  image->depth = 24;
  // Allocation may succeed without providing pixels, in which case decoding gets a chance to
  // supply them.
  if (allocate(image) != 0 || (!image->data && (!decode || decode(image) != 0)) || !image->data) {
    if (destroy) destroy(image);
    return nullptr;
  }
  const KtInt32 w = f.x1 - f.x0 + 1;
  const KtFloat *data = f.data;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(f.y1 - f.y0 + 1);
  KtFloat low = 1e30f, high = -1e30f;
  for (size_t i = 0; i < count; ++i) {
    low = std::min(low, data[i]);
    // Empty samples inside the crop are far larger than real depths and would flatten the colour
    // scale, so they do not count towards the maximum.
    if (data[i] <= 1e19f) high = std::max(high, data[i]);
  }
  // A face with a single depth has no range; the factor 1 avoids a division by zero and gives each
  // sample hue 0.
  const KtFloat g = high - low > 0 ? 1.0f / (high - low) : 1.0f;
  auto *pixels = static_cast<KtNat8 *>(image->data);
  for (KtInt32 i = 0; i < r; ++i) {
    KtNat8 *row = pixels + static_cast<size_t>(i) * static_cast<size_t>(image->row_offset);
    for (KtInt32 j = 0; j < r; ++j) {
      // Image row i, column j shows map column i, row j.
      KtColour rgb{0, 0, 0};
      if (i >= f.x0 && i <= f.x1 && j >= f.y0 && j <= f.y1) {
        // Data is stored by map row within the crop. With x0 = 10, x1 = 19 and y0 = 5, pixel i =
        // 12, j = 7 reads index 2 * 10 + 2 = 22.
        const KtFloat h = data[static_cast<size_t>(j - f.y0) * w + static_cast<size_t>(i - f.x0)];
        // Empty samples lie above the maximum and stay black.
        if (h <= high) {
          // The nearest depth gets hue 0 and the farthest 300, short of the full circle, so the
          // two ends differ in colour. With low 2 and high 6, a depth of 4 gives 2 * 0.25 * 300 =
          // 150.
          const KtColour in{(h - low) * g * 300.0f, 0.5f, 1.0f};
          hls(&in, &rgb);
        }
      }
      row[3 * j] = static_cast<KtNat8>(rgb.r * 255.0f);
      row[3 * j + 1] = static_cast<KtNat8>(rgb.g * 255.0f);
      row[3 * j + 2] = static_cast<KtNat8>(rgb.b * 255.0f);
    }
  }
  return image;
}

/* ---- the shadow controls ---------------------------------------------------------------------------------------- */

KtStatus ks_si_set_shadow_status(SiContext *c, KtBoolean on) {
  // The setters store their value unchecked and refuse a null context with kBad.
  if (!c) return kBad;
  c->shadow_status = on;
  return 0;
}

// A null context reads as shadows off; the other getters likewise answer zero for it.
KtBoolean ks_si_get_shadow_status(const SiContext *c) { return c ? c->shadow_status : 0; }

KtStatus ks_si_set_transparent_shadow(SiContext *c, KtBitfield mode) {
  if (!c) return kBad;
  c->transparent_shadow = mode;
  return 0;
}

KtBitfield ks_si_get_transparent_shadow(const SiContext *c) { return c ? c->transparent_shadow : 0; }

KtStatus ks_si_set_shadow_map_mode(SiContext *c, KtBitfield mode) {
  if (!c) return kBad;
  c->shadow_map_mode = mode;
  return 0;
}

KtBitfield ks_si_get_shadow_map_mode(const SiContext *c) { return c ? c->shadow_map_mode : 0; }

KtStatus ks_si_set_alpha_threshold(SiContext *c, KtFloat threshold) {
  if (!c) return kBad;
  c->alpha_threshold = threshold;
  return 0;
}

KtFloat ks_si_get_alpha_threshold(const SiContext *c) { return c ? c->alpha_threshold : 0.0f; }

/* ---- the module's steps -------------------------------------------------------------------------------------- */

// Shadows on, transparent shadows off, no shadow bounds, the default region sampler,
// and the shadow-map pipeline shader the module's update makes its instance of.
KtStatus ks_si_init_shadows(SiContext *c) {
  if (!c) return 0;
  c->shadow_status = 1;
  c->transparent_shadow = 0;
  c->shadow.bounds_set = 0;
  c->shadow.interrupt_word = 0;
  // With a null cursor the row hook refuses rows that arrive outside a pass.
  c->shadow.cursor = c->shadow.end = nullptr;
  c->shadow_region_sampler = ki::as_func(ks_si_sample_shadow_region);
  // The shader is made only if none of that name exists in its class, so initialising again does
  // not add a second one.
  return KsShaderExists(KI_SHADER_CLASS_PIPELINE, "shadow map") ? 0 : kss_shadow_map_pipeline();
}

KtStatus ks_si_term_shadows(SiContext *) { return 0; }  // does nothing: the lights own their maps
