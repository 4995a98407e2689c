// Mirrors: the stencil marks of each mirror seen from its front, the scene mirrored
// in its plane and clipped to its front, then the mirrors and the scene itself.

#include "gl_reflection.h"

#include <cmath>

#include "gl_draw.h"
#include "gl_material.h"
#include "kigeom.h"
#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_support.hpp"
#include "kiview.h"
#include "kixform.h"

namespace kiopengl {

namespace {

constexpr KtStatus kNoMirror = 0x20000012u;
constexpr KtStatus kNoTagMemory = 0x20000006u;
constexpr KtStatus kBackgroundNotDrawn = 0x100;
// How far the depth range reaches beyond the scene on every side, in extents.
constexpr KtFloat kClippingWidening = 1.1f;

KtPolygon *first_polygon(KtPrim *prim) {
  _data v = ki::data_none();
  if (!prim || KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<KtPolygon **>(v.value.ptr);
}

// What a mirror's plane and point are read from: the primitive that holds its first
// polygon (the mirror itself or, for a group or an instance, the first member that
// holds one, depth first), and the transforms of the primitives on the way, from
// that one outwards, which move its coordinates to where the mirror is drawn.
constexpr int kMostMirrorNesting = 16;
struct MirrorSurface {
  KtPrim *prim = nullptr;
  KtPolygon *polygon = nullptr;
  KtTransform moves[kMostMirrorNesting] = {};
  int count = 0;
};

KtTransform own_moving_transform(KtPrim *prim) {
  if (!(prim->flags & KI_PRIM_FLAG_TRANSFORMED)) return nullptr;
  KtTransform t = KiPrimitiveGetTransform(prim);
  return t && KiTransformGetType(t) != 0 ? t : nullptr;
}

bool find_surface(KtPrim *prim, MirrorSurface &s, int depth) {
  if (!prim || depth >= kMostMirrorNesting) return false;
  const KtNat32 type = prim->flags & KI_PRIM_TYPE_MASK;
  if (type == kTypeGroup || type == kTypeInstance) {
    _data v = ki::data_none();
    _pref *ring = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v) == 0 && v.value.ptr
                      ? *static_cast<_pref **>(v.value.ptr)
                      : nullptr;
    if (!ring) return false;
    _pref *node = ring;
    do {
      node = node->next;
      if (find_surface(static_cast<KtPrim *>(node->datum), s, depth + 1)) break;
    } while (node != ring);
    if (!s.polygon) return false;
  } else {
    s.polygon = first_polygon(prim);
    if (!s.polygon) return false;
    s.prim = prim;
  }
  if (KtTransform t = own_moving_transform(prim)) s.moves[s.count++] = t;
  return true;
}

// Each mirror of the list in ring order; stops at the first nonzero answer of `f`
// only when `stop` says so.
template <typename F> KtStatus each_mirror(F f) {
  _pref *list = vars()->reflector_list;
  if (!list) return 0;
  KtStatus s = 0;
  _pref *node = list;
  do {
    node = node->next;
    if (node->datum) s |= f(static_cast<KtPrim *>(node->datum));
  } while (node != list);
  return s;
}

KtStatus tag_mirrors(KtBitfield bits, bool on) {
  return each_mirror([&](KtPrim *m) { return tag_prim(m, bits, on); });
}

bool eye_in_front(const KtFloat plane[4]) {
  const KtFloat *e = vars()->eye;
  return plane[0] * e[0] + plane[1] * e[1] + plane[2] * e[2] + plane[3] >= 0;
}

// Draws a mirror; in place, it is drawn at once even when its material blends.
KtStatus render_in_place(KtPrim *mirror, bool in_place) {
  DrawState *d = draw_state();
  if (d) d->mirror_in_place = in_place;
  const KtStatus s = KiOpenGLPrimitiveRender(mirror);
  if (d) d->mirror_in_place = false;
  return s;
}

// The scene lists drawn under the mirror matrix, clipped to the mirror's front.
KtStatus refl_render(_pref *list, const GLdouble *clip_plane) {
  Vars &v = *vars();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(v.mirror_matrix);
  if (clip_plane) {
    glClipPlane(GL_CLIP_PLANE0, clip_plane);
    glEnable(GL_CLIP_PLANE0);
  }
  // The lights again, so that they stand mirrored too.
  KtStatus s = KiOpenGLLightListSet(KiLightListGet()) | KiOpenGLToneListSet(KiToneListGet());
  if (!s) s = KiOpenGLPrimitiveListRender(list) | render_blended_prims();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  return s;
}

// Marks the stencil where the mirror covers the picture; draws nothing visible.
KtStatus create_stencil(KtPrim *mirror) {
  Vars &v = *vars();
  glStencilMask(~0u);
  glClear(GL_STENCIL_BUFFER_BIT);
  v.render_flags |= kRenderStencilOnly;
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glDisable(GL_DEPTH_TEST);
  v.gl_state.dirty |= kDirtyDepthTest;
  const KtStatus s = render_in_place(mirror, true);
  v.render_flags &= ~kRenderStencilOnly;
  return s;
}

// The scene mirrored in the mirror's plane, only where its stencil is marked.
KtStatus reflect_scene(KtPrim *mirror) {
  Vars &v = *vars();
  KtFloat plane[4] = {0, 0, 0, 0}, point[3] = {0, 0, 0};
  if (const KtStatus s = mirror_plane(mirror, plane) | mirror_point(mirror, point)) return s;
  const KtFloat length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
  if (!(length > 0)) return kNoMirror;
  const KtFloat normal[3] = {plane[0] / length, plane[1] / length, plane[2] / length};
  glEnable(GL_DEPTH_TEST);
  v.gl_state.dirty |= kDirtyDepthTest;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  mirror_matrix(v.mirror_matrix, point, normal);
  // Mirroring reverses the winding.
  glCullFace(GL_FRONT);
  KtStatus s = tag_prim(mirror, kTagSkip, true);
  const GLdouble clip[4] = {plane[0], plane[1], plane[2], plane[3]};
  if (!s) s |= refl_render(KiPrimitiveListGet(), clip) & kInterrupted;
  s |= tag_prim(mirror, kTagSkip, false);
  glCullFace(GL_BACK);
  glDisable(GL_CLIP_PLANE0);
  glDisable(GL_STENCIL_TEST);
  return s;
}

KtStatus draw_reflectors() {
  Vars &v = *vars();
  KtStatus s = KiOpenGLLightListSet(KiLightListGet());
  each_mirror([&](KtPrim *m) {
    KtFloat plane[4] = {0, 0, 0, 0};
    const bool front = mirror_plane(m, plane) == 0 && eye_in_front(plane);
    v.render_flags = front ? (v.render_flags | kRenderMirrorFront) : (v.render_flags & ~kRenderMirrorFront);
    s |= tag_prim(m, kTagMirrorFront, front);
    DrawState *d = draw_state();
    if (d) d->mirror_front = front;
    // Over its reflection, a blended mirror cannot wait for the blended pass.
    s |= render_in_place(m, front);
    if (d) d->mirror_front = false;
    s |= tag_prim(m, kTagMirrorFront, false);
    return 0;
  });
  v.render_flags &= ~kRenderMirrorFront;
  glDisable(GL_BLEND);
  v.gl_state.dirty |= kDirtyBlending;
  return s;
}

}  // namespace

KtStatus mirror_plane(KtPrim *mirror, KtFloat plane[4]) {
  MirrorSurface s;
  if (!find_surface(mirror, s, 0)) return kNoMirror;
  _data v = ki::data_none();
  if (KiPolygonGetProperty(s.prim, s.polygon, KI_POLY_PROPERTY_PLANE, &v) != 0 || !v.value.ptr) return kNoMirror;
  const auto *p = static_cast<const KtFloat *>(v.value.ptr);
  for (int i = 0; i < 4; ++i) plane[i] = p[i];
  for (int i = 0; i < s.count; ++i) {
    const KtFloat local[4] = {plane[0], plane[1], plane[2], plane[3]};
    if (KiTransformPlaneEquation(plane, local, s.moves[i]) != 0) return kNoMirror;
  }
  return 0;
}

KtStatus mirror_point(KtPrim *mirror, KtFloat point[3]) {
  MirrorSurface s;
  if (!find_surface(mirror, s, 0)) return kNoMirror;
  _data refs = ki::data_none();
  if (KiPolygonGetProperty(s.prim, s.polygon, KI_POLY_PROPERTY_VREFS, &refs) != 0 || !refs.value.ptr)
    return kNoMirror;
  auto *first = *static_cast<KtVertexReference **>(refs.value.ptr);
  KtVert *vertex = first ? KiVertexReferenceGetVert(first) : nullptr;
  _data world = ki::data_none();
  if (!vertex || KiVertexGetProperty(s.prim, vertex, KI_VERT_PROPERTY_WORLD, &world) != 0 || !world.value.ptr)
    return kNoMirror;
  const auto *w = static_cast<const KtFloat *>(world.value.ptr);
  KtPoint at{w[0], w[1], w[2]};
  for (int i = 0; i < s.count; ++i) {
    const KtPoint local = at;
    if (KiTransformPoint(&at, &local, s.moves[i]) != 0) return kNoMirror;
  }
  point[0] = at.x, point[1] = at.y, point[2] = at.z;
  return 0;
}

void mirror_matrix(KtFloat m[16], const KtFloat p[3], const KtFloat n[3]) {
  const KtFloat pn = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) m[c * 4 + r] = (r == c ? 1.0f : 0.0f) - 2 * n[r] * n[c];
    m[c * 4 + 3] = 0;
    m[12 + c] = 2 * pn * n[c];
  }
  m[15] = 1;
}

KtStatus tag_prim(KtPrim *prim, KtBitfield bits, bool on) {
  PrimProps *r = props_of(prim);
  if (!r) {
    if (!on) return 0;
    r = attach_props(prim);
    if (!r) return kNoTagMemory;
  }
  r->flags = on ? (r->flags | bits) : (r->flags & ~bits);
  return 0;
}

KtStatus render_with_reflectors(KtPrim *prim) {
  Vars &v = *vars();
  const PrimProps *r = props_of(prim);
  const KtBitfield tags = r ? r->flags : 0;
  if (tags & kTagSkip) return 0;
  if (!(tags & kTagMirror)) return KiOpenGLPrimitiveRender(prim);
  const KtBitfield saved = v.render_flags;
  v.render_flags |= kRenderStencilOnly;
  const KtStatus s = KiOpenGLPrimitiveRender(prim);
  v.render_flags = saved;
  return s;
}

KtStatus reflection_frame() {
  Vars &v = *vars();
  // The depth range reaches well beyond the scene, for the mirrored scene behind the mirrors.
  KtView view = KiViewGet();
  KtDouble near_distance = 0, far_distance = 0;
  const bool clipping_kept = KiViewGetClipping(view, &near_distance, &far_distance) == 0;
  KtFloat bounds[6];
  if (clipping_kept && KiBoundsGet(bounds) == 0) {
    for (int axis = 0; axis < 3; ++axis) {
      const KtFloat extent = bounds[2 * axis + 1] - bounds[2 * axis];
      bounds[2 * axis] -= kClippingWidening * extent;
      bounds[2 * axis + 1] += kClippingWidening * extent;
    }
    KtDouble n = 0, f = 0;
    if (KiViewGetBoundsClipping(view, bounds, &n, &f) == 0) KiViewSetClipping(view, n, f);
  }
  const auto put_back_clipping = [&] {
    if (clipping_kept) KiViewSetClipping(view, near_distance, far_distance);
  };
  KtStatus tagged = tag_mirrors(kTagMirror, true);
  // Another image open: nothing is drawn, and that image is left to its owner.
  if (const KtStatus begun = KiOpenGLImageBegin()) {
    put_back_clipping();
    return begun;
  }
  KtStatus kept = KiOpenGLViewSet(nullptr) | KiOpenGLLightListSet(KiLightListGet());
  const KtStatus background = KiOpenGLBackgroundSet(KiBackgroundGet());
  if (background != kBackgroundNotDrawn) kept |= background;
  if (v.reflector_list) {
    kept |= each_mirror([](KtPrim *m) {
      KtFloat plane[4] = {0, 0, 0, 0};
      KtStatus s = mirror_plane(m, plane);
      if (!s && eye_in_front(plane)) s |= create_stencil(m) | reflect_scene(m);
      return s;
    });
    kept |= draw_reflectors();
    tagged |= tag_mirrors(kTagSkip, true);
    if (!kept && !tagged) {
      KtStatus s = KiOpenGLLightListSet(KiLightListGet()) | KiOpenGLToneListSet(KiToneListGet());
      if (!s) {
        const KtNat32 passes = KiOpenGLSceneGetNumPasses();
        for (KtNat32 pass = 0; pass < passes && !(s & kInterrupted); ++pass) {
          s |= KiOpenGLSceneBeginPass(pass);
          s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());
          s |= KiOpenGLSceneEndPass(pass);
        }
        s |= render_blended_prims();
      }
      kept |= s;
    }
    tagged |= tag_mirrors(kTagSkip, false);
  }
  kept |= KiOpenGLImageEnd();
  put_back_clipping();
  return kept | tagged;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLReflectorListSet(struct _KtGenericReference *list) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  v->reflector_list = list;
  return 0;
}

KI_API struct _KtGenericReference *KiOpenGLReflectorListGet(void) {
  Vars *v = vars();
  return v ? v->reflector_list : nullptr;
}
