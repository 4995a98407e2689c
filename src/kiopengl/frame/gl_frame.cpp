// Starting and stopping the renderer, and the small settings a caller may change
// between images: polygon offset, draw buffer, user clip planes and line stipple.

#include <cstring>

#include "gl_background.h"
#include "gl_environment.h"
#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_program.h"
#include "gl_shadow.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kiogldrv.h"

namespace kiopengl {
namespace {

// Brings the renderer up and down through the state that vars() returns, and changes single
// settings in between. Polygon offset and draw buffer go straight to OpenGL and so need a current
// context, while clip planes and line stipple are merely stored in Vars. Stored planes take effect
// when KiOpenGLViewSet next loads them, provided the clip-plane setting is on. The two
// polygon-offset calls do not look at Vars; the other entry points test it for null and fail, or
// answer 0 for the draw buffer.
constexpr KtStatus kNotDone = 0x100u;
constexpr KtInt32 kMostStippleFactor = 256;

// The polygon-offset mode of a kind: 1 points, 2 lines, 3 fills; 0 for another kind.
GLenum offset_mode(KtInt32 kind) {
  switch (kind) {
    case 1: return GL_POLYGON_OFFSET_POINT;
    case 2: return GL_POLYGON_OFFSET_LINE;
    case 3: return GL_POLYGON_OFFSET_FILL;
    default: return 0;
  }
}

// Faceter criteria: number and value.
struct Criterion {
  KtNat32 number;
  KtDouble value;
};
constexpr Criterion kCoarse[] = {{3, 0.0}, {6, 20.0}, {0, 0.0}, {4, 30.0}};
constexpr Criterion kFine[] = {{3, 0.15}, {6, 8.0}, {0, 0.0}, {4, 15.0}};

template <size_t N> void *make_refinement(const FaceterCalls &f, const Criterion (&criteria)[N]) {
  _KtFacetRefinement *r = f.refinement_create();
  if (!r) return nullptr;
  for (const Criterion &c : criteria) {
    _data value = ki::data_double(c.value);
    f.set_criterion(r, c.number, &value);
  }
  return r;
}

// Takes the pointer by reference and nulls it, so a second terminate, or one after a failed
// creation, finds nothing to destroy.
KtStatus drop_refinement(const FaceterCalls &f, void *&r) {
  const KtStatus s = r ? f.refinement_destroy(static_cast<_KtFacetRefinement *>(r)) : 0;
  r = nullptr;
  return s;
}

}  // namespace

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLInitialise(void) {
  Vars *v = vars();
  // A second start without a terminate in between fails here, before it could overwrite the
  // refinements already held.
  if (!v || v->initialised) return KI_STATUS_FAIL;
  if (v->faceter_available) {
    v->coarse_refinement = make_refinement(v->faceter, kCoarse);
    v->fine_refinement = make_refinement(v->faceter, kFine);
  }
  // The driver's flag 5 is the renderer's to clear.
  _data off = ki::data_bool(0);
  KiControlSet(KI_CTL_OGLDRV_FLAG5, &off);
  v->initialised = true;
  return 0;
}

KI_API KtStatus KiOpenGLTerminate(void) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  // Remembered because the teardown runs in full even when the renderer was never started; that
  // case still ends in KI_STATUS_FAIL.
  const bool started = v->initialised;
  if (v->faceter_available) {
    drop_refinement(v->faceter, v->coarse_refinement);
    drop_refinement(v->faceter, v->fine_refinement);
  }
  destroy_lighting();
  // Joined with | and not ||, so one failing step does not keep the others from running.
  KtStatus s = shadow_delete_data() | destroy_background_cache() |
              destroy_environment_cache() | delete_annotations();
  destroy_gl_contexts();
  delete_dummy_texture();
  s |= KiOGLDrvReleaseState();
  v->initialised = false;
  return (started ? 0 : KI_STATUS_FAIL) | s;
}

KI_API KtStatus KiOpenGLPolygonOffsetEnable(KtInt32 kind, KtInt32 direction) {
  const GLenum mode = offset_mode(kind);
  if (!mode) return kNotDone;
  glEnable(mode);
  // A negative offset lowers depth values, which brings the primitives nearer under the default
  // depth range; a positive one pushes them back.
  if (direction == 0) glPolygonOffset(-1.0f, -1.0f);
  else if (direction == 1) glPolygonOffset(1.0f, 1.0f);
  else return kNotDone;  // the mode stays on
  return 0;
}

KI_API KtStatus KiOpenGLPolygonOffsetDisable(KtInt32 kind) {
  const GLenum mode = offset_mode(kind);
  if (!mode) return kNotDone;
  glDisable(mode);
  return 0;
}

KI_API KtStatus KiOpenGLSetDrawBuffer(KtInt32 which) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  if (which != 0 && which != 1) {
    // Another value is recorded as 2, while OpenGL keeps the buffer it had.
    v->draw_buffer = 2;
    return KI_STATUS_BAD_ARG;
  }
  glDrawBuffer(which == 0 ? GL_BACK : GL_FRONT);
  v->draw_buffer = which;
  return 0;
}

KI_API KtInt32 KiOpenGLGetDrawBuffer(void) { return vars() ? vars()->draw_buffer : 0; }

KI_API KtStatus KiOpenGLClipPlaneSet(KtInt32 index, const KtDouble *plane) {
  Vars *v = vars();
  if (!v || index < 0 || index >= kClipPlaneSlots) return KI_STATUS_FAIL;
  ClipPlane &slot = v->clip_planes[index];
  // The slot is reset first, so a null plane leaves it not enabled and nothing of the former
  // equation survives.
  slot = ClipPlane{};
  if (plane) {
    slot.enabled = 1;
    std::memcpy(slot.plane, plane, sizeof slot.plane);
  }
  return 0;
}

KI_API KtStatus KiOpenGLClipPlaneGet(KtInt32 index, KtDouble *plane) {
  Vars *v = vars();
  if (!v || index < 0 || index >= kClipPlaneSlots || !plane) return KI_STATUS_FAIL;
  std::memcpy(plane, v->clip_planes[index].plane, sizeof v->clip_planes[index].plane);
  return 0;
}

KI_API KtStatus KiOpenGLLineStippleSet(KtInt32 factor, KtNat32 pattern) {
  Vars *v = vars();
  if (!v || factor < 1 || factor > kMostStippleFactor) return KI_STATUS_FAIL;
  v->line_stipple.factor = static_cast<KtNat16>(factor);
  // Just the low 16 bits count: 0x1F0F0 is stored as 0xF0F0.
  v->line_stipple.pattern = static_cast<KtNat16>(pattern & 0xFFFFu);
  return 0;
}

KI_API KtStatus KiOpenGLLineStippleGet(KtInt32 *factor, KtNat16 *pattern) {
  Vars *v = vars();
  if (!v || !factor || !pattern) return KI_STATUS_FAIL;
  *factor = v->line_stipple.factor;
  *pattern = v->line_stipple.pattern;
  return 0;
}
