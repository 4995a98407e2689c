// The blended primitives of an image, kept while the scene was walked and drawn at
// its end over everything opaque, in the order they were kept.

#include <GL/gl.h>

#include <cstdlib>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "gl_shadow.h"
#include "kixform.h"

namespace kiopengl {

KtStatus render_blended_prims() {
  Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d || !d->transparent) return 0;
  const Settings &set = v->settings;
  const GLenum offset_kind =
      set.draw_style == 2 || set.draw_style == 4 ? GL_POLYGON_OFFSET_LINE : GL_POLYGON_OFFSET_FILL;
  if (set.polygon_offset_mode) {
    const GLfloat offset = set.polygon_offset_mode == 1 ? 1.0f : set.polygon_offset_mode == 2 ? -1.0f : 0.0f;
    glPolygonOffset(offset, offset);
    glEnable(offset_kind);
  }
  TransformStack &stack = d->transforms;
  stack.normalise_count = 0;
  // The shadow passes leave every light switched off and GL's blending their own.
  if (shadow_passes(set)) {
    for (KtNat32 i = 0; i < v->light_count; ++i) switch_light(true, i);
    v->gl_state.dirty |= kDirtyBlending;
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glMatrixMode(GL_MODELVIEW);
  glDepthMask(GL_FALSE);
  KtStatus s = 0;
  while (TransparentPrim *t = d->transparent) {
    glPushMatrix();
    glLoadIdentity();
    glMultMatrixd(t->modelview);
    stack.mirrored = t->mirrored;
    set_vertex_orientation();
    if (t->normalise_count) {
      if (stack.normalise_count++ == 0) glEnable(GL_NORMALIZE);
    } else if (stack.normalise_count > 0 && --stack.normalise_count == 0) {
      glDisable(GL_NORMALIZE);
    }
    d->processor_texcoords = false;
    clear_model_transforms();
    if (t->transform) {
      stack.pushed[0] = t->transform;
      stack.depth = 1;
    }
    if (PrimProps *r = props_of(t->prim, &s))
      s |= KsGLPrimitiveRender(static_cast<KcOpenGLPrim *>(r->converted), t->render_flags, t->material,
                               t->texture_space);
    glPopMatrix();
    d->transparent = t->next;
    // The copy is the record's: the stack only borrowed it.
    stack.pushed[0] = nullptr;
    stack.depth = 0;
    clear_model_transforms();
    if (t->transform) KiTransformDestroy(t->transform);
    std::free(t);
  }
  if (stack.normalise_count) glDisable(GL_NORMALIZE);
  stack.normalise_count = 0;
  glDepthMask(GL_TRUE);
  if (set.polygon_offset_mode) glDisable(offset_kind);
  return s;
}

}  // namespace kiopengl
