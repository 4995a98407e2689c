// The render-lights pass, which finds where the scene's lights lie on the picture and
// whether the eye sees them, the light pixel buffer that clusters them by
// neighbouring pixels, and the camera store of named post-process shader sets.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ki_string.h"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kiview.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace sp {

/* ---- light pixel buffer ------------------------------------------------------------------------ */

constexpr KtNat32 kFreeListCameras = 0x440002u, kFreeListClusters = 0x440003u, kFreeListSpans = 0x440004u,
                  kFreeListInfos = 0x440005u;

// Builds an empty buffer with one free list per node type, or returns null with nothing left
// allocated. The caller owns the result and gives it back through ks_sp_pixbuf_destroy.
PixelBuffer *ks_sp_pixbuf_create() {
  auto *b = static_cast<PixelBuffer *>(KiAllocate(sizeof(PixelBuffer)));
  if (!b) return nullptr;
  // Must come before the lists are made: on a partial failure ks_sp_pixbuf_destroy tells by the
  // null pointers which lists exist.
  std::memset(b, 0, sizeof *b);
  b->cluster_list = KiFreeListCreate(kFreeListClusters, sizeof(PixelCluster));
  b->span_list = KiFreeListCreate(kFreeListSpans, sizeof(PixelSpan));
  b->info_list = KiFreeListCreate(kFreeListInfos, sizeof(PixelInfo));
  if (!b->cluster_list || !b->span_list || !b->info_list) {
    ks_sp_pixbuf_destroy(b);
    return nullptr;
  }
  return b;
}

// Clusters, spans and infos live in the free lists and go with them, so every info pointer a
// caller still holds dies here too. Null is accepted.
KtStatus ks_sp_pixbuf_destroy(PixelBuffer *b) {
  if (!b) return 0;
  // The slot arrays come from the general allocator, not from a free list. They are freed first,
  // while the spans that point to them can still be walked.
  for (PixelCluster *c = b->clusters; c; c = c->next)
    for (PixelSpan *s = c->spans; s; s = s->next) KiDeallocate(s->slots);
  for (KtFreeList l : {b->cluster_list, b->span_list, b->info_list})
    if (l) KiFreeListDestroy(l);
  return KiDeallocate(b);
}

// The info is zeroed and belongs to the buffer's free list. It takes part in the walk only after
// ks_sp_pixbuf_store has linked it to a pixel.
PixelInfo *ks_sp_pixbuf_create_info(PixelBuffer *b) {
  auto *info = b ? static_cast<PixelInfo *>(KiFreeListAllocate(b->info_list)) : nullptr;
  if (info) std::memset(info, 0, sizeof *info);
  return info;
}

// Does not unlink the info from a pixel's chain, so it is meant for one that was never stored.
void ks_sp_pixbuf_destroy_info(PixelBuffer *b, PixelInfo *info) {
  if (b && info) KiFreeListDeallocate(b->info_list, info);
}

namespace {

// Puts an info on the chain of pixel x, first widening the slot array to the span's present width.
// A span from 10 to 12 needs 3 slots, and x = 12 uses slot 2. The caller must have moved s->last
// to cover x already.
KtStatus add_info(PixelSpan *s, KtInt32 x, PixelInfo *info) {
  const auto wanted = static_cast<KtNat32>(s->last - s->first + 1);
  if (s->slot_count < wanted) {
    auto *slots = static_cast<PixelInfo **>(KiAllocate(wanted * sizeof(PixelInfo *)));
    // The old array and slot_count are untouched at this point, so the infos stored earlier stay
    // reachable.
    if (!slots) return kNoMemory;
    if (s->slot_count) std::memcpy(slots, s->slots, s->slot_count * sizeof(PixelInfo *));
    for (KtNat32 i = s->slot_count; i < wanted; ++i) slots[i] = nullptr;
    KiDeallocate(s->slots);
    s->slots = slots;
    s->slot_count = wanted;
  }
  PixelInfo *&chain = s->slots[x - s->first];
  // The newest info goes to the front, so lights on one pixel come back in reverse order of
  // storing.
  info->next = chain;
  chain = info;
  return 0;
}

// Finds the cluster with a span over this pixel. The row range is a quick rejection only, so
// ks_sp_pixbuf_store must keep it wide enough for every span.
PixelCluster *cluster_covering(PixelBuffer *b, KtInt32 row, KtInt32 x) {
  for (PixelCluster *c = b->clusters; c; c = c->next) {
    if (row < c->low_row || row > c->high_row) continue;
    for (PixelSpan *s = c->spans; s; s = s->next)
      if (s->row == row && s->first <= x && x <= s->last) return c;
  }
  return nullptr;
}

}  // namespace

// Continues the current span if it can, else opens a new span in a cluster touching from the row
// above, else starts a new cluster. After pixels (5,2) and (6,2) form one span, (7,3) joins their
// cluster through x - 1 = 6, while (4,3) starts a new one because neither 4 nor 3 is covered. The
// result depends on the order of storing, and clusters are never merged.
KtStatus ks_sp_pixbuf_store(PixelBuffer *b, KtInt32 x, KtInt32 y, PixelInfo *info) {
  if (!b || !info) return kBad;
  // Only the span stored to last can grow, and only to the right by one pixel or on its last
  // pixel.
  if (PixelSpan *s = b->current_span; s && s->row == y) {
    if (x == s->last + 1) {
      s->last = x;
      return add_info(s, x, info);
    }
    if (x == s->last) return add_info(s, x, info);
  }
  // The pixel straight above wins over the one above and to the left.
  PixelCluster *c = cluster_covering(b, y - 1, x);
  if (!c) c = cluster_covering(b, y - 1, x - 1);
  if (!c) {
    c = static_cast<PixelCluster *>(KiFreeListAllocate(b->cluster_list));
    if (!c) return kNoMemory;
    *c = PixelCluster{b->clusters ? b->clusters->id + 1 : 0, y, y, nullptr, b->clusters};
    // New clusters go to the front with an id one above the former head, so ids run 0, 1, 2 in
    // order of creation and the head has the highest.
    b->clusters = c;
  }
  b->current_cluster = c;
  auto *s = static_cast<PixelSpan *>(KiFreeListAllocate(b->span_list));
  if (!s) return kNoMemory;
  *s = PixelSpan{y, x, x, 0, nullptr, c->spans};
  c->spans = s;
  // cluster_covering skips rows outside this range, so a span left out of it would never be found.
  if (y < c->low_row) c->low_row = y;
  if (y > c->high_row) c->high_row = y;
  b->current_span = s;
  return add_info(s, x, info);
}

// The cursor borrows the buffer and must not be used after the buffer is destroyed.
PixelCursor *ks_sp_pixbuf_cursor_create(PixelBuffer *b) {
  auto *cursor = static_cast<PixelCursor *>(KiAllocate(sizeof(PixelCursor)));
  if (!cursor) return nullptr;
  cursor->buffer = b;
  ks_sp_pixbuf_cursor_reset(cursor);
  return cursor;
}

// Goes back to the head cluster as it is now. Clusters added later are put in front of it, so a
// walk already under way does not see them until the next reset.
KtStatus ks_sp_pixbuf_cursor_reset(PixelCursor *cursor) {
  if (!cursor) return KI_STATUS_FAIL;
  cursor->first = cursor->buffer ? cursor->buffer->clusters : nullptr;
  cursor->cluster = cursor->first;
  cursor->span = cursor->cluster ? cursor->cluster->spans : nullptr;
  cursor->index = 0;
  cursor->info = nullptr;
  return 0;
}

// Frees the cursor alone; the buffer and its infos stay.
void ks_sp_pixbuf_cursor_destroy(PixelCursor *cursor) { KiDeallocate(cursor); }

// Returns one info per call, so a pixel with several lights comes up several times with the same x
// and y. Clusters and spans come newest first, pixels within a span from left to right.
// KI_STATUS_FAIL marks the end, and the output pointers must not be null.
KtStatus ks_sp_pixbuf_next_pixel(PixelCursor *cursor, KtInt32 *x, KtInt32 *y, PixelInfo **info, KtNat32 *cluster) {
  if (!cursor) return kBad;
  for (;;) {
    PixelSpan *s = cursor->span;
    if (!s) return KI_STATUS_FAIL;
    // slot_count is tested as well because a failed add_info can leave a span wider than its slot
    // array.
    if (cursor->index < static_cast<KtNat32>(s->last - s->first + 1) && cursor->index < s->slot_count) {
      // A kept info means the last call stopped in the middle of this pixel's chain.
      PixelInfo *i = cursor->info ? cursor->info : s->slots[cursor->index];
      if (i) {
        *x = s->first + static_cast<KtInt32>(cursor->index);
        *y = s->row;
        *info = i;
        *cluster = cursor->cluster->id;
        // With two infos a and b on a pixel, the first call returns a and keeps b; the second
        // returns b, finds no next one and moves on to the next slot.
        cursor->info = i->next;
        if (!cursor->info) ++cursor->index;
        return 0;
      }
      ++cursor->index;  // an empty slot
      continue;
    }
    // The index counts from the start of one span, so it must return to 0 before the next span is
    // taken.
    cursor->index = 0;
    cursor->info = nullptr;
    if (s->next) {
      cursor->span = s->next;
    } else {
      cursor->cluster = cursor->cluster->next;
      cursor->span = cursor->cluster ? cursor->cluster->spans : nullptr;
    }
  }
}

/* ---- camera store -------------------------------------------------------------------------------- */

namespace {

// A non-null list is the sign that the store is set up. Cameras made but not yet stored take their
// memory from it too, without being in the sorted chain.
struct CameraStore {
  KtFreeList list = nullptr;
  Camera *cameras = nullptr;  // sorted by name, ascending bytes
};
CameraStore g_store;

bool before(const char *a, const char *b) { return std::strcmp(a, b) < 0; }

}  // namespace

// Calling it again keeps the present store and returns 0.
KtStatus ks_sp_cam_init() {
  if (g_store.list) return 0;
  g_store.list = KiFreeListCreate(kFreeListCameras, sizeof(Camera));
  return g_store.list ? 0 : kNoMemory;
}

// The purge comes first because destroying a camera returns its node to the list. Cameras that
// were never stored are not reached by it, so their owner must destroy them before this call. The
// fresh store lets ks_sp_cam_init start over.
KtStatus ks_sp_cam_term() {
  ks_sp_cam_purge();
  if (g_store.list) KiFreeListDestroy(g_store.list);
  g_store = CameraStore{};
  return 0;
}

// The camera belongs to the caller and cannot be retrieved by name until ks_sp_cam_store accepts
// it. Null comes back before ks_sp_cam_init, for a null name or when memory runs out.
Camera *ks_sp_cam_camera_create(const char *name) {
  if (!g_store.list || !name) return nullptr;
  auto *c = static_cast<Camera *>(KiFreeListAllocate(g_store.list));
  if (!c) return nullptr;
  c->name = KsStringNew(name);
  c->shaders = nullptr;
  c->next = nullptr;
  if (!c->name) {
    KiFreeListDeallocate(g_store.list, c);
    return nullptr;
  }
  return c;
}

// Works for stored and unstored cameras alike: the search unlinks it if it is in the chain and
// otherwise changes nothing.
void ks_sp_cam_camera_destroy(Camera *camera) {
  if (!camera) return;
  // Walking the links rather than the nodes lets the head be removed like any other camera.
  for (Camera **p = &g_store.cameras; *p; p = &(*p)->next)
    if (*p == camera) {
      *p = camera->next;
      break;
    }
  if (camera->shaders) KiShaderReferenceDestroy(camera->shaders, 1);
  KiDeallocate(camera->name);
  KiFreeListDeallocate(g_store.list, camera);
}

namespace {

// Null when the enquiry fails, which the lookup by name treats as no match.
const char *shader_name(KtShader *s) {
  const char *name = nullptr;
  return KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) == 0 ? name : nullptr;
}

}  // namespace

// Puts a reset copy of the shader into the camera's set, taking the place of one with the same
// name. The caller keeps its own shader, which is reset as well. Shaders of a class other than
// post-process are refused before anything changes.
KtStatus ks_sp_cam_set_shader(Camera *camera, KtShader *shader) {
  if (!camera || !shader) return kBad;
  KtNat32 class_id = 0;
  if (KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr) != 0 || class_id != KI_SHADER_CLASS_POSTPROCESS)
    return kBad;
  KtStatus s = KiShaderReset(shader);
  KtShader *copy = KiShaderCopy(shader);
  if (!copy) return s | kNoMemory;
  s |= KiShaderReset(copy);
  if (KtShader *old = ks_sp_cam_get_shader(camera, shader_name(copy))) {
    KtShaderReference rest = nullptr, node = nullptr;
    // Take the old one's node out of the ring.
    KtShaderReference last = camera->shaders;
    KtShaderReference prev = last;
    // The set is a ring, and camera->shaders points to its last node, so the search starts with
    // the first. In a ring A, B, C, taking out B keeps C as last; taking out C links B to A and
    // makes B the last; taking out a lone node leaves no ring.
    do {
      KtShaderReference n = prev->next;
      if (n->datum == old) {
        node = n;
        if (n == prev) rest = nullptr;
        else {
          prev->next = n->next;
          rest = (n == last) ? prev : last;
        }
        break;
      }
      prev = n;
    } while (prev != last);
    if (node) {
      // Closed on itself, the node is a ring of one, so destroying it cannot run on into the
      // shaders that stay.
      node->next = node;
      camera->shaders = rest;
      KiShaderReferenceDestroy(node, 1);
    }
  }
  KtShaderReference ref = KiShaderReferenceCreate(copy);
  // No reference holds the copy yet, so it has to be destroyed directly.
  if (!ref) {
    KiShaderDestroy(copy);
    return s | kNoMemory;
  }
  camera->shaders = KiShaderReferenceAppend(camera->shaders, ref);
  return s;
}

// Starts after the last node, which is the first, and tests after the step so that the last node
// is compared too. The shader returned still belongs to the camera.
KtShader *ks_sp_cam_get_shader(Camera *camera, const char *name) {
  if (!camera || !name || !camera->shaders) return nullptr;
  KtShaderReference last = camera->shaders, node = last;
  do {
    node = node->next;
    auto *shader = static_cast<KtShader *>(node->datum);
    const char *n = shader_name(shader);
    if (n && std::strcmp(n, name) == 0) return shader;
  } while (node != last);
  return nullptr;
}

// Inserts by name: with "a" and "c" stored, "b" stops at "c" and goes in front of it. A name
// already present, or the same camera again, is refused with kBad, and a refused new camera stays
// with the caller.
KtStatus ks_sp_cam_store(Camera *camera) {
  if (!camera) return kBad;
  Camera **p = &g_store.cameras;
  while (*p && before((*p)->name, camera->name)) p = &(*p)->next;
  if (*p == camera || (*p && std::strcmp((*p)->name, camera->name) == 0)) return kBad;
  camera->next = *p;
  *p = camera;
  return 0;
}

Camera *ks_sp_cam_retrieve(const char *name) {
  if (!name) return nullptr;
  // The chain is sorted, so the first name greater than the wanted one ends the search.
  for (Camera *c = g_store.cameras; c; c = c->next) {
    const int order = std::strcmp(c->name, name);
    if (order == 0) return c;
    if (order > 0) break;
  }
  return nullptr;
}

// Each destroy unlinks the head it is given, which is what brings the loop to its end.
void ks_sp_cam_purge() {
  while (g_store.cameras) ks_sp_cam_camera_destroy(g_store.cameras);
}

}  // namespace sp

/* ---- render-lights pass ------------------------------------------------------------------------------ */

namespace sp {
namespace {

// Where a light ended up; light_one compares these bits with the context's light_mask.
constexpr KtBitfield kVisible = 1, kHidden = 2, kOutside = 4;
constexpr double kFarPixel = 1073741824.0;  // 2^30: positions are clamped to this many pixels

// A vector of length 0 is returned as it is, which avoids a division by zero.
KtVector normalised(KtVector v) {
  const double l = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                             static_cast<double>(v.z) * v.z);
  if (l > 0) v = KtVector{static_cast<KtFloat>(v.x / l), static_cast<KtFloat>(v.y / l), static_cast<KtFloat>(v.z / l)};
  return v;
}

// The first sample of a light at a point, with or without shadow tests.
KtLightSample *sample_at(KtShader *light, bool shadows, KtPoint point, KtVector direction) {
  KtLightSample *list = nullptr;
  KiLightIlluminatePoint(light, shadows ? 1 : 0, nullptr, nullptr, &point, &direction, 0.0f, 1.0f, 1.0f, &list);
  return list ? list->next : nullptr;
}

// Projects the light onto the picture, tests whether the eye sees it, and stores it under its
// pixel if it is bright enough and its state is in light_mask. A light that does not qualify
// returns 0, because any other status makes ks_sp_light_render stop at this light.
KtStatus light_one(KtShader *light, const KtPoint &eye, const KtVector &view_direction, bool perspective,
                   KtNat32 width, KtNat32 height, KtFloat threshold, SpContext *c, PixelBuffer *buffer) {
  KtGenericLight *record = KiLightAliasGetLight(light);
  if (!record || !(record->kind & 0x2u) || !(record->flags & 0x2u)) return 0;
  // Asked without shadows, so that a light behind an object still has a position. An eye at the
  // origin, direction (0, 0, 1) and distance 5 put it at (0, 0, 5).
  const KtLightSample *seen = sample_at(light, false, eye, view_direction);
  if (!seen) return 0;
  const KtPoint at{eye.x + seen->direction.x * seen->distance, eye.y + seen->direction.y * seen->distance,
                   eye.z + seen->direction.z * seen->distance};
  KtHPoint p{};
  const bool projected = KiViewProjectWorldToScreen(&at, &p) == 0;
  // The projected point counts in picture widths and heights: 0.5 at width 640 is pixel 320. The
  // step below divides by w where it is neither 1 nor 0, so 1 with w = 2 also gives 320.
  double x = width * static_cast<double>(p.x), y = height * static_cast<double>(p.y);
  if (p.w != 1.0f && p.w != 0.0f) x /= p.w, y /= p.w;
  // A light the projection cannot place on a pixel is skipped; a far one is clamped.
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;
  // The limit fits a 32-bit integer, which keeps the conversions to KtInt32 below in range.
  x = std::fmax(-kFarPixel, std::fmin(kFarPixel, x));
  y = std::fmax(-kFarPixel, std::fmin(kFarPixel, y));
  KtBitfield flags = (x >= 0 && x < width && y >= 0 && y < height) ? 0 : kOutside;
  KtPoint test = eye;
  KtVector direction = view_direction;
  // Without perspective the rays do not share one eye point. The pixel is set first and the empty
  // shade run after it, since g->E is read afterwards as the start of the ray through that pixel.
  if (!perspective) {
    if (KtShaderGlobals *g = KiShaderGetGlobals()) {
      g->xp = static_cast<KtInt32>(x);
      g->yp = static_cast<KtInt32>(y);
      KiEmptyPixelShade(0x42);
      test = g->E;
      direction = normalised(KtVector{at.x - test.x, at.y - test.y, at.z - test.z});
    }
  }
  KtColour colour{};
  KtVector to_light{};
  // The shadowed sample is asked for first. If there is none but one without shadows exists,
  // something stands between, and the light is hidden.
  if (const KtLightSample *s = sample_at(light, true, test, direction)) {
    colour = s->colour;
    to_light = KtVector{s->direction.x * s->distance, s->direction.y * s->distance, s->direction.z * s->distance};
    // A light off the picture is never marked visible, but it can be both outside and hidden.
    if (!(flags & kOutside)) flags |= kVisible;
  } else if (const KtLightSample *u = sample_at(light, false, test, direction)) {
    colour = u->colour;
    to_light = KtVector{u->direction.x * u->distance, u->direction.y * u->distance, u->direction.z * u->distance};
    flags |= kHidden;
  }
  if (flags == 0 || !projected) return 0;
  // The threshold is 1 / flare_constant, so a light goes when all its channels would stay below 1
  // after the scaling below. With a constant of 4 the limit is 0.25: 0.2 would become 0.8 and is
  // dropped, while one channel at 0.3 is enough to keep the light.
  if (std::fabs(colour.r) < threshold && std::fabs(colour.g) < threshold && std::fabs(colour.b) < threshold) return 0;
  // One shared bit is enough: a mask of 1 keeps visible lights only, a mask of 3 hidden ones too.
  if (!(flags & c->light_mask)) return 0;
  PixelInfo *info = ks_sp_pixbuf_create_info(buffer);
  if (!info) return kNoMemory;
  const KtFloat k = c->flare_constant;
  info->colour = KtColour{colour.r * k, colour.g * k, colour.b * k};
  info->mean = (static_cast<double>(info->colour.r) + info->colour.g + info->colour.b) * 0.3333333333;
  // This is the squared length, with no root taken: a vector (3, 4, 0) gives 25.
  info->distance = static_cast<double>(to_light.x) * to_light.x + static_cast<double>(to_light.y) * to_light.y +
                   static_cast<double>(to_light.z) * to_light.z;
  // The info keeps the fractional position, while the store below groups by whole pixel: 10.7
  // stays 10.7 here and falls on pixel 10.
  info->x = static_cast<KtFloat>(x);
  info->y = static_cast<KtFloat>(y);
  return ks_sp_pixbuf_store(buffer, static_cast<KtInt32>(x), static_cast<KtInt32>(y), info);
}

}  // namespace

// Checks the buffer, the view's size and the light list, then runs light_one on each light in turn
// and leaves the result in the context's light_pixels. The context owns that buffer until the next
// pass replaces it, so pointers into it do not outlive this call's successor.
KtStatus ks_sp_light_render() {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  KtStatus s = 0;
  _KtScreenBuffer *sb = KiScreenBufferGet();
  KtView view = KiViewGet();
  KiViewEvaluate(view);
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(view, &width, &height, &aspect);
  KtShaderReference lights = KiLightListGet();
  if (!sb) {
    s = ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_LIGHTS_NO_BUFFER, kModule);
  } else {
    _data w = ki::data_none(), h = ki::data_none();
    KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
    if (w.value.nat32 != width || h.value.nat32 != height)
      s = ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_LIGHTS_SIZE, kModule);
    else if (!lights)
      s = ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_LIGHTS_NO_LIST, kModule);
  }
  KtNat32 kinds = 0;
  // Called even if a check above failed, so each way out from here on has to call
  // KiLightShadingTerminate.
  s |= KiLightShadingInitialise(2, &kinds);
  KtPoint eye{}, target{};
  KtVector up{};
  KtEnum kind = 0;
  KtDouble dimension = 0;
  s |= ks_sp_get_pinhole(nullptr, &eye, &target, &up, &kind, &dimension);
  // The light loop reads lights->next without a test, so a missing list must end the pass here.
  // The last pass's lights are still in place at this point.
  if (KI_FAILED(s)) {
    KiLightShadingTerminate();
    return s;
  }
  const KtVector d = normalised(KtVector{target.x - eye.x, target.y - eye.y, target.z - eye.z});
  const auto threshold = static_cast<KtFloat>(1.0 / c->flare_constant);
  // The last pass's lights go first: a pass that cannot make its buffer leaves none.
  ks_sp_pixbuf_destroy(static_cast<PixelBuffer *>(c->light_pixels));
  // Cleared before the new buffer is made, so a failed allocation does not leave the context
  // pointing at freed memory.
  c->light_pixels = nullptr;
  PixelBuffer *buffer = ks_sp_pixbuf_create();
  if (!buffer) {
    KiLightShadingTerminate();
    return kNoMemory;
  }
  c->light_pixels = buffer;
  c->process_index = 4;
  progress(4, KI_POSTPROCESS_EVENT_BEGIN, ki::data_none());
  KtShaderReference node = lights;
  // The list is a ring entered at its last node: stepping first and testing afterwards visits each
  // light once, including the last.
  do {
    node = node->next;
    const KtStatus one = light_one(static_cast<KtShader *>(node->datum), eye, d, kind != 1, width, height, threshold,
                                   c, buffer);
    // The first failure ends the loop, but the lights stored so far stay in the buffer and the end
    // event is still sent.
    if (one) {
      s |= one;
      break;
    }
  } while (node != lights);
  KiLightShadingTerminate();
  c->process_index = 4;
  progress(4, KI_POSTPROCESS_EVENT_END, ki::data_none());
  return s;
}

}  // namespace sp

// A null view stands for the current one. The evaluation comes before the read, and the status is
// 0 in every case.
KtStatus ks_sp_get_pinhole(void *view, KtPoint *eye, KtPoint *target, KtVector *up, KtEnum *kind,
                           KtDouble *dimension) {
  KiViewEvaluate(KiViewGet());
  KiViewGetPinhole(view ? static_cast<KtView>(view) : KiViewGet(), eye, target, up, kind, dimension);
  return 0;
}

// The constant both scales the stored colours and sets the brightness limit. Lights already stored
// keep their old scaling until ks_sp_light_render runs again.
KtStatus ks_sp_light_set_flare_const(KtFloat value) {
  sp::SpContext *c = sp::context();
  if (!c) return KI_STATUS_WARNING | KI_STATUS_FAIL;
  c->flare_constant = value;
  return 0;
}

// A null pointer is allowed and turns the call into a test for a context.
KtStatus ks_sp_light_get_flare_const(KtFloat *value) {
  sp::SpContext *c = sp::context();
  if (!c) return KI_STATUS_WARNING | KI_STATUS_FAIL;
  if (value) *value = c->flare_constant;
  return 0;
}
