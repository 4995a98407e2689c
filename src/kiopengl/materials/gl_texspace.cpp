// Texture spaces of fixed-function materials. Planar spaces become OpenGL's
// object-linear generation with two planes; the others are evaluated per vertex
// from texture-space entry 0; the layer's scales and offsets and any two-dimensional
// texture transformation go into the texture matrix.

#include "gl_texspace.h"

#include <cmath>
#include <cstring>

#include "ki_shader_calls.h"
#include "ki_support.hpp"

namespace kiopengl {
namespace {

// Turns texture-space shaders into either GL generation planes or a mark that coordinates must be
// computed per vertex. set_texture_spaces drives it: the primitive's space and then the material's
// go through set_texture_space into the same entry, and the texture matrix is built last.
// Two-dimensional transformations gather in the module's texture_transform on the way, and a
// proper space clears what was gathered before it. Functions that touch the texture matrix return
// to the modelview matrix mode.
constexpr KtStatus kBad = 2;
constexpr KtFloat kSmallest = 0.001f;
constexpr KtNat32 kSpaceFlagsWord = 5;
constexpr KtNat32 kTransform2D = 0x4;
// The values are compared directly with what texspace_type returns, so the order here must agree
// with it.
enum SpaceKind : KtInt32 {
  kXPlane = 0, kYPlane, kZPlane, kUV, kSpherical, kArbitraryPlane, kAutoPlane, kAutoAxis, kCylindrical,
  kLocalAutoAxis
};

struct V3 {
  KtFloat x, y, z;
};
V3 cross(const V3 &a, const V3 &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KtFloat dot(const V3 &a, const V3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtFloat length(const V3 &a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged, which avoids dividing by zero.
V3 unit(const V3 &a) {
  const KtFloat n = length(a);
  return n > 0 ? V3{a.x / n, a.y / n, a.z / n} : a;
}

KtStatus arg(struct _KtShader *s, const char *name, _data *out) {
  *out = ki::data_none();
  return KiShaderGetArg(s, name, out);
}
// A scale-like argument: 1 when missing or nearly 0.
KtFloat factor(struct _KtShader *s, const char *name) {
  _data d;
  if (arg(s, name, &d)) return 1;
  // Callers divide by this result, so it must not come near zero: 0.0005 becomes 1, while -2 stays
  // -2.
  return std::fabs(d.value.flt) < kSmallest ? 1 : d.value.flt;
}
V3 vec(struct _KtShader *s, const char *name, V3 fallback) {
  _data d;
  if (arg(s, name, &d)) return fallback;
  return {d.value.vector.x, d.value.vector.y, d.value.vector.z};
}
void copy_args(struct _KtShader *from, struct _KtShader *to, std::initializer_list<const char *> names) {
  if (!to) return;
  for (const char *name : names) {
    _data d;
    // An argument the source cannot supply is skipped and the target keeps its own value for it.
    if (!arg(from, name, &d)) KiShaderSetArg(to, name, &d);
  }
  KiShaderReset(to);
}

void generation(bool on) {
  on ? glEnable(GL_TEXTURE_GEN_S) : glDisable(GL_TEXTURE_GEN_S);
  on ? glEnable(GL_TEXTURE_GEN_T) : glDisable(GL_TEXTURE_GEN_T);
}
// GL computes s as the dot product of S with the object-space position (x, y, z, 1), so S = {0.5,
// 0, 0, 1} gives s = 2 at x = 2.
void object_linear(const GLfloat S[4], const GLfloat T[4]) {
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGenfv(GL_S, GL_OBJECT_PLANE, S);
  glTexGenfv(GL_T, GL_OBJECT_PLANE, T);
  generation(true);
}

void reset_texture_transform() {
  if (Vars *v = vars(); v && v->texture_transform) KiTransformReset(v->texture_transform);
}

}  // namespace

void tex_plane_trans(GLfloat out[4], const GLfloat plane[4], KtTransform transform) {
  KtMatrix m;
  if (!transform || KiTransformGetMatrix(transform, m)) {
    std::memcpy(out, plane, 4 * sizeof(GLfloat));
    return;
  }
  // Gives the plane that yields, for an untransformed point, what the old plane yields for the
  // transformed one. With a move of 5 along x, held in m[3][0], the plane (1, 0, 0, 0) becomes (1,
  // 0, 0, 5), and x = 2 gives 7.
  for (int i = 0; i < 4; ++i) {
    KtDouble sum = 0;
    for (int j = 0; j < 4; ++j) sum += KtDouble(plane[j]) * m[i][j];
    out[i] = GLfloat(sum);
  }
}

void apply_texture_transform(KtTransform transform) {
  KtMatrix m;
  if (KiTransformGetMatrix(transform, m)) return;
  glMatrixMode(GL_TEXTURE);
  glMultMatrixd(&m[0][0]);  // rows of a row-vector matrix are GL's columns
  glMatrixMode(GL_MODELVIEW);
}

void concat_texture_transform(KtTransform transform) {
  Vars *v = vars();
  if (!v || !v->texture_transform || !transform) return;
  KtTransform copy = KiTransformCopy(transform);
  if (!copy) return;
  // The inverse is added because coordinates move against the image: doubling the texture's size
  // halves them. Work is done on a copy to leave the caller's transform alone, and one that cannot
  // be inverted adds nothing.
  if (!KiTransformInvert(copy)) KiTransformConcatenate(v->texture_transform, copy);
  KiTransformDestroy(copy);
}

KtStatus set_texture_space(_KtGLTexSpaceEntry *entry, struct _KtShader *space, KtTransform transform, bool first,
                           KtBitfield caller_flags) {
  const Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d || !entry) return kBad;
  if (d->lighting_pass) return 0;
  KtStatus status = 0;
  GLfloat S[4] = {0, 0, 0, 0}, T[4] = {0, 0, 0, 0};
  if (space) {
    KiShaderReset(space);
    KiShaderPrerender(space);
    KtNat32 word = 0;
    // Such a shader only adjusts coordinates and does not define a space. As the second space it
    // leaves the first one's setup in place; as the first it falls through to the default below.
    if (!KiShaderGetFlags(space, kSpaceFlagsWord, &word) && (word & kTransform2D)) {
      _data t;
      if (arg(space, "texture transformation 2d", &t) || !t.value.ptr)
        status = kBad;
      else
        concat_texture_transform(static_cast<KtTransform>(t.value.ptr));
      if (!first) return status;
      space = nullptr;
    }
  }
  if (!space) {
    entry->shader = nullptr;
    if (caller_flags & kTexSpaceNoDefault) {
      generation(false);
      return status;
    }
    // The default space maps s = x and t = -y, so the point (2, 3) gets (2, -3).
    S[0] = 1, T[1] = -1;
    entry->words[1] = kGenObjectLinear;
    object_linear(S, T);
    return status;
  }
  entry->shader = space;
  entry->kind = 0;
  KtNat32 class_id = 0;
  const char *name = nullptr;
  KiShaderEnquire(space, &class_id, &name, nullptr, nullptr);
  const KtInt32 kind = name ? texspace_type(name) : -1;
  KtNat32 mode = kGenNone;
  switch (kind) {
    case kXPlane:
    case kYPlane:
    case kZPlane: {
      const KtFloat i = 1 / factor(space, "scale");
      // With scale 2 the point (9, 4, 6) gets s = 4 / 2 = 2 and t = -6 / 2 = -3.
      if (kind == kXPlane) S[1] = i, T[2] = -i;
      if (kind == kYPlane) S[0] = -i, T[2] = -i;
      if (kind == kZPlane) S[0] = i, T[1] = -i;
      mode = v->legacy_renderer ? kGenPerVertex : kGenObjectLinear;
      break;
    }
    case kArbitraryPlane: {
      const V3 n = vec(space, "normal vector", {0, 0, 1}), u = vec(space, "up", {0, 1, 0}),
               o = vec(space, "origin", {0, 0, 0});
      const KtFloat s = factor(space, "scale"), a = factor(space, "aspect ratio");
      V3 sa = cross(u, n);
      // An up vector parallel to the normal gives a cross product near zero and no direction for
      // s. Any vector at right angles to the normal then serves: for (0, 0, 1) it is (-1, 0, 0).
      if (length(sa) < kSmallest)
        sa = std::fabs(n.x) < kSmallest && std::fabs(n.y) < kSmallest ? V3{-n.z, 0, n.x} : V3{-n.y, n.x, 0};
      sa = unit(sa);
      const V3 ta = unit(cross(sa, n));
      // The fourth term makes s zero at the origin argument, as the matching term does for t. With
      // the default vectors sa is (1, 0, 0) and ta is (0, -1, 0), the same directions as the Z
      // plane.
      S[0] = sa.x / s, S[1] = sa.y / s, S[2] = sa.z / s, S[3] = -dot(o, sa) / s;
      const KtFloat st = s * a;
      T[0] = ta.x / st, T[1] = ta.y / st, T[2] = ta.z / st, T[3] = -dot(o, ta) / st;
      mode = v->legacy_renderer ? kGenPerVertex : kGenObjectLinear;
      break;
    }
    case kAutoPlane: {
      mode = kGenPerVertex;
      _data local;
      if (!arg(space, "local coordinates", &local) && local.value.boolean) {
        // Makes calc_texcoords evaluate the entry's own auto plane shader, which therefore needs
        // the arguments copied on the next line.
        entry->kind = 2;
        copy_args(space, entry->auto_plane, {"scale", "aspect ratio", "origin", "world up"});
      }
      break;
    }
    case kLocalAutoAxis:
      mode = kGenPerVertex;
      entry->kind = 1;
      copy_args(space, entry->auto_axis, {"scale"});
      break;
    case kUV:
    case kSpherical:
    case kAutoAxis:
    case kCylindrical: mode = kGenPerVertex; break;
    default: break;
  }
  entry->words[1] = mode;
  if (mode == kGenObjectLinear) {
    if (transform) {
      GLfloat s[4], t[4];
      tex_plane_trans(s, S, transform);
      tex_plane_trans(t, T, transform);
      object_linear(s, t);
    } else {
      object_linear(S, T);
    }
    // GL makes the coordinates now, and the null shader keeps evaluate_texcoords from computing
    // them as well.
    entry->shader = nullptr;
  } else if (mode == kGenPerVertex) {
    // Generation left enabled would override the coordinates supplied with the vertices.
    generation(false);
    d->processor_texcoords = true;
  }
  // A proper space discards transformations gathered so far, so one from the primitive does not
  // carry over to the material's own space.
  reset_texture_transform();
  return status;
}

KtStatus set_texture_spaces(_KtOpenGLProcRenContext *c, struct _KtShader *primitive_space,
                            struct _KtShader *material_space, const TexSpaceLayer &layer, KtTransform transform,
                            KtBitfield caller_flags) {
  Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d || !c || !c->spaces) return kBad;
  // Cleared first so that the early return below leaves the pass without textured spaces.
  c->textured_spaces = 0;
  d->processor_texcoords = false;
  if (!layer.has_texture || v->settings.shading_level == 0) return 0;
  reset_texture_transform();
  _KtGLTexSpaceEntry *entry = &c->spaces[0];
  entry->shader = nullptr;
  KtStatus status = set_texture_space(entry, primitive_space, transform, true, caller_flags);
  if (material_space) status |= set_texture_space(entry, material_space, transform, false, caller_flags);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // GL applies the last matrix call first: coordinates meet the texture transform, then the
  // offset, then the scales. With offset 0.5, s_scale 2 and the other factors 1, s = 0.25 becomes
  // (0.25 + 0.5) * 2 = 1.5.
  glScalef(layer.matrix_scale * layer.aspect, layer.matrix_scale, 1);
  glScalef(layer.s_scale, layer.t_scale, 1);
  glTranslatef(layer.s_offset, layer.t_offset, 0);
  glMatrixMode(GL_MODELVIEW);
  if (v->texture_transform && KiTransformGetType(v->texture_transform) != 0)
    apply_texture_transform(v->texture_transform);
  c->textured_spaces = 1;
  return status;
}

}  // namespace kiopengl
