// The clear at the start of every frame and the background drawn behind the scene:
// flat colours, gradients, a picture tiled or fitted to the view, an environment, or a
// texture baked from any other background shader. Textures are kept per shader and
// OpenGL context in the background cache.

#include "gl_background.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "gl_environment.h"
#include "gl_program.h"
#include "gl_shadow.h"
#include "ki_environment.h"
#include "ki_image.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shader_eval.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiogldrv.h"
#include "kishader.h"

namespace kiopengl {
namespace {

// A drawing answers with this when a shader cannot be baked. Being nonzero, it makes
// drawn_or_cleared fill the window with the fallback colour, and KiOpenGLBackgroundSet passes it
// on to its caller.
constexpr KtStatus kCannotDraw = 0x100u;
// Bits tested in the settings' clear_mask. Without the first, only depth and stencil are cleared;
// without the second, the depth buffer keeps its contents.
constexpr KtNat32 kDrawBackground = 0x1, kClearDepth = 0x2;
constexpr KtFloat kOpaque = 1.0f;
constexpr KtEnum kPerspective = 2;
// Near plane of the perspective view in draw_cube, close enough to the eye that a cube around the
// viewer is not cut open.
constexpr KtFloat kNearestCube = 0.001f;

// These values are compared with the result of background_type, so their order is part of an
// agreement with that function. Kinds with no case of their own in KiOpenGLBackgroundSet, such as
// kClouds and kMixed, are baked.
enum Kind : KtInt32 {
  kPlain = 0,
  kGraduated,
  kThreeColour,
  kClouds,
  kMixed,
  kTwoPlanes,
  kEnvironment,
  kRayCube,
  kImage,
  kScaledImage,
  kNone,
  kOther
};

// Created on first use by background_cache and set back to null by destroy_background_cache, so it
// may be null at any entry point.
GLCache *g_cache = nullptr;

// Qualities 0 and 3 replace pictures and gradients by one flat colour. Of the remaining values, 1
// samples textures with the nearest texel and the others filter linearly.
bool flat_quality(KtNat32 quality) { return quality == 0 || quality == 3; }

// The corners of the window square, in drawing order.
constexpr KtFloat kCorners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

// The colour bit is added here, so callers pass only the depth and stencil bits.
void clear_to(const KtColour &c, KtFloat alpha, GLbitfield mask) {
  glClearColor(c.r, c.g, c.b, alpha);
  glClear(mask | GL_COLOR_BUFFER_BIT);
}
// For use after a background has been drawn: the mask must not hold the colour bit, or the drawing
// would be wiped. A mask of 0 clears nothing.
void clear_depth_only(GLbitfield mask) {
  glClearColor(0, 0, 0, 1);
  glClear(mask);
}
// After a drawing's answer: the depth alone when it drew, else the colour too.
KtStatus drawn_or_cleared(KtStatus drawing, const KtColour &fallback, GLbitfield mask) {
  // Any nonzero status counts as not drawn, and the whole window is then filled so that no colours
  // of the previous frame remain.
  if (drawing) clear_to(fallback, kOpaque, mask);
  else clear_depth_only(mask);
  return drawing;
}

// Returns 0 on success, so callers read `!arg(...)` as "the argument was read". The output is set
// to none first and is therefore defined even when the read fails.
KtStatus arg(struct _KtShader *shader, const char *name, _data *out) {
  *out = ki::data_none();
  return KiShaderGetArg(shader, name, out);
}
// On failure the output is left untouched, so a caller presets its default before the call, as the
// plain and scaled picture cases do.
KtStatus colour_arg(struct _KtShader *shader, const char *name, KtColour *out) {
  _data v;
  const KtStatus s = arg(shader, name, &v);
  if (!s) *out = v.value.colour;
  return s;
}
KtFloat float_arg(struct _KtShader *shader, const char *name, KtFloat otherwise) {
  _data v;
  return arg(shader, name, &v) ? otherwise : v.value.flt;
}

// Window coordinates, no lighting, depth test or user clipping; undone by `end_window`.
void begin_window(bool reset_texture_matrix) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // The texture matrix is overwritten, not pushed, and end_window does not bring it back. The
  // environment drawing passes false because it loads its own texture matrices and resets the
  // current one itself.
  if (reset_texture_matrix) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
  }
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // These groups cover all the state changed while drawing a background: polygon mode, shading,
  // enables, hints, and texture bindings and modes. State set from here on that lies outside them
  // must be undone by hand.
  glPushAttrib(GL_POLYGON_BIT | GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_HINT_BIT | GL_TEXTURE_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  disable_clipping();
}
// Undoes begin_window in reverse. The modelview matrix is popped last, which also leaves
// GL_MODELVIEW as the current matrix mode; that mode is not among the pushed attributes.
void end_window() {
  glBindTexture(GL_TEXTURE_2D, 0);
  enable_clipping();
  glPopAttrib();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// Zero units means that multitexturing is not in use, and the plain call is made because the ARB
// entry point may not exist. Otherwise each unit gets the same coordinates, since all of them hold
// the same picture.
void set_texcoords(KtInt32 units, KtFloat s, KtFloat t) {
  if (units == 0) {
    glTexCoord2f(s, t);
    return;
  }
  for (KtInt32 u = units - 1; u >= 0; --u) KS_glMultiTexCoord2fARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u), s, t);
}
// The three-component form, for cube maps, where the coordinates are a direction and not a
// position in a picture.
void set_str_texcoords(const KtFloat *str, KtInt32 units) {
  if (units == 0) {
    glTexCoord3fv(str);
    return;
  }
  for (KtInt32 u = units - 1; u >= 0; --u) KS_glMultiTexCoord3fvARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u), str);
}

// A band of the window from y0 to y1 in two colours.
void gradient(KtFloat y0, const KtColour &bottom, KtFloat y1, const KtColour &top) {
  glBegin(GL_POLYGON);
  // The current colour persists between vertices, so each of the two colours serves two corners.
  // The smooth shading set by begin_window blends between them.
  glColor3f(top.r, top.g, top.b);
  glVertex2f(1, y1);
  glVertex2f(-1, y1);
  glColor3f(bottom.r, bottom.g, bottom.b);
  glVertex2f(-1, y0);
  glVertex2f(1, y0);
  glEnd();
}

// Neither choice uses mipmaps, which matters because only level 0 is ever uploaded; with the
// default minifying filter the texture would be incomplete and not be applied.
GLint filter(const Vars &v) { return v.settings.background_quality == 1 ? GL_NEAREST : GL_LINEAR; }

// Works on the texture bound to the active unit, so bind first. The filter is set at each draw and
// not at creation, because a cached texture can outlive a change of the quality setting.
// Coordinate generation is turned off so that the explicit coordinates count.
void texture_state(const Vars &v, GLenum target, GLint env_mode) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter(v));
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter(v));
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env_mode);
}

// A negative id means that the driver has no current context to report; the default context's id
// then stands in.
KtInt32 driver_context_id(const Vars &v) {
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  return id < 0 ? v.default_context_id : id;
}

// The element of the shader made in this context, or null (an element of another
// context is dropped).
GLBackground *reusable(Vars &v, struct _KtShader *shader) {
  GLCache *cache = background_cache();
  if (!cache) return nullptr;
  auto *e = static_cast<GLBackground *>(cache_find_element(cache, shader));
  if (!e) return nullptr;
  // A texture name has a meaning only in the context that made it, so a match on the shader alone
  // is not enough.
  if (e->context_id == v.current_context_id) return e;
  cache_delete_element(cache, shader);
  return nullptr;
}

// The memory comes raw from KiAllocate, so the whole struct is assigned at once. Texture 0 and a
// null environment mark what background_delete has no need to release. Returns null when the
// allocation fails.
GLBackground *new_element(Vars &v, struct _KtShader *shader) {
  auto *e = static_cast<GLBackground *>(KiAllocate(sizeof(GLBackground)));
  if (e) *e = GLBackground{shader, nullptr, 0, 0, 0, 1.0f, driver_context_id(v)};
  return e;
}

// The float picture's components held at 1 (and at 0 below, which the byte texture
// cannot take), for scaling as floats; empty for a picture of another kind.
std::vector<GLfloat> clamped_floats(const KtImage &image) {
  const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  std::vector<GLfloat> out;
  if (image.format != KI_IMAGE_FORMAT_FLOAT || !image.data || w == 0 || h == 0) return out;
  const auto *f = static_cast<const KtFloat *>(image.data);
  out.assign(f, f + w * h * 3);
  for (GLfloat &c : out) c = std::clamp(c, 0.0f, 1.0f);
  return out;
}

// The picture as packed 8-bit RGB rows; empty for a kind that cannot be converted.
std::vector<GLubyte> packed_rgb(const KtImage &image) {
  const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  std::vector<GLubyte> out;
  if (!image.data || w == 0 || h == 0) return out;
  const auto *bytes = static_cast<const unsigned char *>(image.data);
  if (image.format == KI_IMAGE_FORMAT_FLOAT) {
    out.resize(w * h * 3);
    const auto *f = static_cast<const KtFloat *>(image.data);
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 128 and 1.0 gives 255. Clamping first keeps
    // the cast in range.
    for (size_t i = 0; i < w * h * 3; ++i) out[i] = static_cast<GLubyte>(std::clamp(f[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return out;
  }
  if (image.depth != 8 && image.depth != 24 && image.depth != 32) return out;
  // Bytes per pixel: 1, 3 or 4. With 4, the last byte of each pixel is skipped, since the loop
  // copies just three.
  const size_t step = static_cast<size_t>(image.depth / 8);
  out.resize(w * h * 3);
  for (size_t y = 0; y < h; ++y) {
    // Source rows are found through row_offset because they may be padded, whereas the output rows
    // follow each other without gaps.
    const unsigned char *row = bytes + y * static_cast<size_t>(image.row_offset);
    for (size_t x = 0; x < w; ++x)
      for (size_t c = 0; c < 3; ++c) out[(y * w + x) * 3 + c] = row[x * step + (step == 1 ? 0 : c)];
  }
  return out;
}

// The shader's picture: its "image" duplicated, else read from its "file name".
KtImage *shader_picture(struct _KtShader *shader) {
  // The caller owns the result and must destroy it, whichever way it was obtained. That is why the
  // shader's own image is duplicated and not returned directly.
  _data v;
  if (!arg(shader, "image", &v) && v.value.ptr) {
    auto *image = static_cast<KtImage *>(v.value.ptr);
    KtImage *copy = nullptr;
    // The image data is held only while it is copied. If this or the copy fails, the file name is
    // tried next.
    if (KiImageDataBegin(image) == 0) {
      KiImageDup(image, &copy);
      KiImageDataEnd(image);
    }
    if (copy) return copy;
  }
  if (!arg(shader, "file name", &v) && v.value.string && *v.value.string) return KiImageRead(v.value.string);
  return nullptr;
}

// Leaves the new texture bound to GL_TEXTURE_2D, which the callers rely on to upload their texels
// straight afterwards.
GLuint new_texture(GLint wrap) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  return t;
}

// The outermost ring of texels in the border colour.
void paint_ring(std::vector<GLubyte> &texels, KtNat32 w, KtNat32 h, const KtColour &colour) {
  // The conversion truncates: a component of 0.5 becomes 127.
  const GLubyte c[3] = {static_cast<GLubyte>(colour.r * 255), static_cast<GLubyte>(colour.g * 255),
                        static_cast<GLubyte>(colour.b * 255)};
  const auto put = [&](KtNat32 x, KtNat32 y) { std::memcpy(&texels[(y * w + x) * 3], c, 3); };
  for (KtNat32 x = 0; x < w; ++x) put(x, 0), put(x, h - 1);
  // The columns skip the first and last rows, which are already painted. In a 4 x 4 texture the
  // rows paint 8 texels and the columns the other 4.
  for (KtNat32 y = 1; y + 1 < h; ++y) put(0, y), put(w - 1, y);
}

// Loads the shader's picture into a new texture of the given size (0: the picture's
// own, held to the limit) and adds the element to the cache.
KtStatus load_picture(Vars &v, GLBackground *e, bool own_size, const KtColour *ring) {
  KtImage *picture = shader_picture(e->shader);
  if (!picture) return KI_STATUS_FAIL;
  // If the data cannot be obtained, both vectors below stay empty and the function fails after the
  // picture has been destroyed.
  KtStatus s = KiImageDataBegin(picture);
  // Float pictures are scaled as floats, and bytes are made of the scaled values.
  const std::vector<GLfloat> floats = s ? std::vector<GLfloat>{} : clamped_floats(*picture);
  const std::vector<GLubyte> rgb = s || !floats.empty() ? std::vector<GLubyte>{} : packed_rgb(*picture);
  if (!s) KiImageDataEnd(picture);
  const KtNat32 pw = static_cast<KtNat32>(picture->width), ph = static_cast<KtNat32>(picture->height);
  // From here on only the converted copies and the saved size are used, so the picture can go
  // before any of the later returns.
  KiImageDestroy(picture);
  if (rgb.empty() && floats.empty()) return KI_STATUS_FAIL;
  const KtNat32 limit = v.settings.background_texture_limit;
  // A tiled picture is resampled towards the view's size, a scaled one keeps close to its own.
  // Either way program_pow2 gets the limit from the settings.
  const KtNat32 tw = program_pow2(own_size ? pw : v.view_width, limit);
  const KtNat32 th = program_pow2(own_size ? ph : v.view_height, limit);
  // The element records the picture's size and not the texture's, because the tiling and
  // scaled_fit both measure in picture pixels.
  e->width = pw, e->height = ph;
  e->aspect = static_cast<KtFloat>(pw) / static_cast<KtFloat>(ph);
  std::vector<GLubyte> texels(static_cast<size_t>(tw) * th * 3);
  // The rows of both buffers are tightly packed. With the default alignment of 4, a row of 5 RGB
  // pixels would be taken as 16 bytes instead of 15 and the picture would shear. gluScaleImage
  // reads by the unpack value and writes by the pack value.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (floats.empty())
    gluScaleImage(GL_RGB, static_cast<GLint>(pw), static_cast<GLint>(ph), GL_UNSIGNED_BYTE, rgb.data(),
                  static_cast<GLint>(tw), static_cast<GLint>(th), GL_UNSIGNED_BYTE, texels.data());
  else
    gluScaleImage(GL_RGB, static_cast<GLint>(pw), static_cast<GLint>(ph), GL_FLOAT, floats.data(),
                  static_cast<GLint>(tw), static_cast<GLint>(th), GL_UNSIGNED_BYTE, texels.data());
  // Painted after the scaling, so the ring is exactly one texel wide and its colour is not blended
  // with the picture.
  if (ring) paint_ring(texels, tw, th, *ring);
  e->texture = new_texture(GL_REPEAT);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_RGB, GL_UNSIGNED_BYTE,
               texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Once this succeeds the cache holds the element. If it fails, element_for releases the texture
  // and the element.
  return cache_add_element(background_cache(), e->shader, e);
}

// The element of the shader for this context, made by `make` when there is none.
template <typename Make> KtStatus element_for(Vars &v, struct _KtShader *shader, GLBackground **out, Make make) {
  *out = reusable(v, shader);
  if (*out) return 0;
  if (!background_cache()) return KI_STATUS_FAIL;
  GLBackground *e = new_element(v, shader);
  if (!e) return KI_STATUS_FAIL;
  // `make` must fill the element and add it to the cache itself. On failure it leaves the element
  // to be cleaned up here, including a texture it may already have created.
  if (const KtStatus s = make(e)) {
    if (e->texture) delete_texture(e->texture, e->context_id);
    KiDeallocate(e);
    return s;
  }
  *out = e;
  return 0;
}

// The coordinates follow the order of kCorners: upper right, upper left, lower left, lower right.
void textured_square(const KtFloat (&st)[4][2], KtInt32 units) {
  glBegin(GL_POLYGON);
  for (int i = 0; i < 4; ++i) {
    set_texcoords(units, st[i][0], st[i][1]);
    glVertex2fv(kCorners[i]);
  }
  glEnd();
}

KtStatus draw_image(Vars &v, struct _KtShader *shader) {
  GLBackground *e = nullptr;
  const KtStatus s = element_for(v, shader, &e, [&](GLBackground *n) { return load_picture(v, n, false, nullptr); });
  if (s) return s;
  begin_window(true);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, e->texture);
  // GL_REPLACE takes the texel as it is, so whatever colour was last set does not tint the
  // picture.
  texture_state(v, GL_TEXTURE_2D, GL_REPLACE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  // The picture repeats at its own pixel size.
  const KtFloat smax = static_cast<KtFloat>(v.view_width) / static_cast<KtFloat>(e->width);
  // A view 600 high and a picture 150 high give 4 repeats. The upper corners get t = 0, which puts
  // the first row of the picture at the top of the window.
  const KtFloat tmax = static_cast<KtFloat>(v.view_height) / static_cast<KtFloat>(e->height);
  textured_square({{smax, 0}, {0, 0}, {0, tmax}, {smax, tmax}}, 0);
  end_window();
  return 0;
}

KtStatus draw_baked(Vars &v, struct _KtShader *shader) {
  GLBackground *e = nullptr;
  const KtStatus s = element_for(v, shader, &e, [&](GLBackground *n) -> KtStatus {
    const KtNat32 limit = v.settings.background_texture_limit;
    KtInt32 rw = 0, rh = 0;
    KtBoolean wraps = 0;
    // The baked texture is square at the limit unless the shader reports a wrapped resolution with
    // both sides positive.
    KtNat32 w = program_pow2(limit, limit), h = w;
    if (KiShaderGetWrappedResolution(shader, &rw, &rh, &wraps) == 0 && wraps && rw > 0 && rh > 0) {
      w = program_pow2(static_cast<KtNat32>(rw), limit);
      h = program_pow2(static_cast<KtNat32>(rh), limit);
    }
    KtImage *baked = nullptr;
    const KtStatus b =
        KiShaderCreateBackgroundTextureMap(shader, static_cast<KtInt32>(w), static_cast<KtInt32>(h), 1, &baked);
    if (b) {
      if (baked) KiImageDestroy(baked);
      // A bad argument here is reported as a background that cannot be drawn; other errors pass
      // through unchanged.
      return b == KI_STATUS_BAD_ARG ? kCannotDraw : b;
    }
    if (!baked) return KI_STATUS_FAIL;
    KtStatus d = KiImageDataBegin(baked);
    // The texels are copied out while the data is held, so the baked image can be destroyed before
    // the upload.
    const std::vector<GLubyte> rgb = d ? std::vector<GLubyte>{} : packed_rgb(*baked);
    if (!d) KiImageDataEnd(baked);
    n->width = static_cast<KtNat32>(baked->width), n->height = static_cast<KtNat32>(baked->height);
    n->aspect = static_cast<KtFloat>(n->width) / static_cast<KtFloat>(n->height);
    KiImageDestroy(baked);
    if (rgb.empty()) return KI_STATUS_FAIL;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    n->texture = new_texture(GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, static_cast<GLsizei>(n->width), static_cast<GLsizei>(n->height), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, rgb.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return cache_add_element(background_cache(), shader, n);
  });
  if (s) return s;
  begin_window(true);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, e->texture);
  texture_state(v, GL_TEXTURE_2D, GL_REPLACE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  // The baked texture is stretched once over the whole window and does not repeat.
  textured_square({{1, 0}, {0, 0}, {0, 1}, {1, 1}}, 0);
  end_window();
  return 0;
}

bool has_border_clamp() { return hasARBTextureBorderClamp() != 0; }

// Extra units carry the brightness above 1, one each, added (GL_ADD); the units used.
KtInt32 spread_brightness(const Vars &v, GLenum target, GLuint texture, KtFloat *b, const std::function<void()> &per_unit) {
  // A colour cannot scale a texture above 1, so the texture is added again on further units. With
  // brightness 2.5 and 4 units, units 1 and 2 each add 1, 0.5 is left in `b` for unit 0, and 3 is
  // returned. The count includes unit 0, or is 0 when no extra unit was needed or available; with
  // just 2 units, `b` would stay at 1.5.
  KtInt32 units = 0;
  const KtInt32 available = v.current_gl_context ? v.current_gl_context->texture_units : 1;
  if (*b > 1 && hasARBMultitexture() && hasARBTextureEnvAdd() && available > 1) {
    for (KtInt32 u = 1; *b > 1 && u < available; ++u) {
      KS_glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u));
      glEnable(target);
      glBindTexture(target, texture);
      // Must come before the next line: the callback may set the environment mode itself, as the
      // scaled picture's does with GL_MODULATE, and GL_ADD has to win on the extra units.
      per_unit();
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
      *b -= 1;
      units = u + 1;
    }
    // Unit 0 is active again on return, and the callers go on to set it up.
    KS_glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  return units;
}
// Takes the count returned by spread_brightness. Unit 0 is left bound and enabled for the caller
// to deal with; the loop does nothing for a count of 0.
void release_units(GLenum target, KtInt32 units) {
  for (KtInt32 u = units - 1; u >= 1; --u) {
    KS_glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u));
    glBindTexture(target, 0);
    glDisable(target);
  }
  if (units > 0) KS_glActiveTextureARB(GL_TEXTURE0_ARB);
}

}  // namespace

// The scales, offsets and wrap of a scaled picture (Iw x Ih) in a view (Vw x Vh, already
// exchanged for quarter turns).
ScaledFit scaled_fit(KtInt32 mode, KtInt32 rotation, KtFloat vw, KtFloat vh, KtFloat iw, KtFloat ih, KtFloat xo,
                     KtFloat yo, KtFloat view_width, KtFloat view_height) {
  ScaledFit f{1, 1, xo, yo, false};
  // Only modes 0, 1 and 5 use the shader's offsets; modes 2 to 4 work out their own to centre the
  // picture.
  if (mode != 0 && mode != 1 && mode != 5) f.xo = f.yo = 0;
  // Compares the proportions without dividing: x0 > x1 means that the view is wider in shape than
  // the picture.
  const KtFloat x0 = vw * ih, x1 = iw * vh;
  switch (mode) {
    // The picture keeps its proportions and fills one direction, starting from its first row and
    // column. View 800 x 400 and picture 100 x 100: x0 = 80000, x1 = 40000, so ts = 0.5 and the
    // upper half of the picture covers the view.
    case 1:
      if (x0 > x1) f.ts = x1 / x0;
      else f.ss = x0 / x1;
      return f;
    // The whole picture is shown, centred, with border at the sides. View 800 x 400 and picture
    // 100 x 100: ss = 2 and yo = 0.25, which the swap below turns into xo. The corners then run
    // from s = -0.5 to 1.5, so the picture covers the middle half of the width.
    case 2:
      if (x0 > x1) f.ss = x0 / x1, f.yo = (1 - x1 / x0) * 0.5f, f.xo = 0;
      else f.ts = x1 / x0, f.xo = (1 - x0 / x1) * 0.5f, f.yo = 0;
      break;
    case 3: {
      // Fits the picture's shorter side to the view's shorter side. For a view of 800 x 400 and a
      // picture of 100 x 200, a = 0, b = 1, ss = 2 and ts = 0.5: the picture is 400 wide, centred,
      // and only the middle half of its height shows.
      const KtFloat m = std::min(iw, ih), a = (iw - m) / m, b = (ih - m) / m;
      if (vw > vh) f.yo = (1 - (a + 1) * vh / vw) * 0.5f, f.xo = -b / 2;
      else f.yo = -a / 2, f.xo = (1 - (b + 1) * vw / vh) * 0.5f;
      // A scale of 0.5 / (0.5 - offset) keeps the middle of the view on the middle of the picture.
      // ts is taken from xo because the two offsets trade places below when there is no rotation.
      f.ts = 0.5f / (0.5f - f.xo);
      f.ss = 0.5f / (0.5f - f.yo);
      break;
    }
    case 4:
      // Covers the view completely and crops the excess evenly. View 800 x 400 and picture 100 x
      // 100: xo = -0.5 and ts = 0.5, so t runs from 0.25 to 0.75 after the swap.
      if (vw / vh > iw / ih) f.xo = -(ih * vw / iw - vh) / (2 * vh), f.yo = 0, f.ts = 0.5f / (0.5f - f.xo), f.ss = 1;
      else f.yo = -(iw * vh / ih - vw) / (2 * vw), f.xo = 0, f.ss = 0.5f / (0.5f - f.yo), f.ts = 1;
      break;
    case 5:
      // Tiles at the picture's pixel size: a view 800 wide and a picture 200 wide give 4 repeats.
      // It returns before the clamp is set, since the picture has to repeat.
      f.ss = view_width / iw;
      f.ts = view_height / ih;
      return f;
    // Mode 0 and unknown modes stretch the whole picture over the view, with both scales at 1.
    default: return f;
  }
  // Modes 2 to 4: the quarter turn moves the offsets, and the picture is clamped.
  switch (rotation) {
    // The pair is built from the old offsets before either is overwritten; two plain assignments
    // would use a value already changed.
    case 180: std::tie(f.xo, f.yo) = std::make_pair(-f.yo, -f.xo); break;
    case 270: f.yo = -f.yo; break;
    case 90: f.xo = -f.xo; break;
    default: std::swap(f.xo, f.yo); break;
  }
  f.clamp = true;
  return f;
}

// One row per quarter turn, in the corner order of kCorners. With scales of 1 and no offsets, row
// 0 gives the upper right corner (1, 0), the picture's own upper right. The row for 90 gives it
// (0, 0), the picture's upper left, so the picture is turned clockwise.
void scaled_corners(const ScaledFit &f, KtInt32 rotation, KtFloat (&st)[4][2]) {
  const KtFloat xo = f.xo, yo = f.yo, ss = f.ss, ts = f.ts;
  const KtFloat table[4][4][2] = {
      {{(1 - xo) * ss, -yo * ts}, {-xo * ss, -yo * ts}, {-xo * ss, (1 - yo) * ts}, {(1 - xo) * ss, (1 - yo) * ts}},
      {{-yo * ss, xo * ts}, {-yo * ss, (1 + xo) * ts}, {(1 - yo) * ss, (1 + xo) * ts}, {(1 - yo) * ss, xo * ts}},
      {{xo * ss, (1 + yo) * ts}, {(1 + xo) * ss, (1 + yo) * ts}, {(1 + xo) * ss, yo * ts}, {xo * ss, yo * ts}},
      {{(1 + yo) * ss, (1 - xo) * ts}, {(1 + yo) * ss, -xo * ts}, {yo * ss, -xo * ts}, {yo * ss, (1 - xo) * ts}}};
  const int row = rotation == 90 ? 1 : rotation == 180 ? 2 : rotation == 270 ? 3 : 0;
  // `st` is a reference to the array, so sizeof covers all eight floats and not a pointer.
  std::memcpy(st, table[row], sizeof st);
}

namespace {

// Accepts exactly 90, 180 and 270. Anything else counts as no rotation: 90.5 truncates to 90 but
// fails the comparison, and -90 and 360 are not in the list.
KtInt32 quarter_turn(KtFloat degrees) {
  const auto r = static_cast<KtInt32>(degrees);
  return static_cast<KtFloat>(r) == degrees && (r == 90 || r == 180 || r == 270) ? r : 0;
}

KtStatus draw_scaled_image(Vars &v, struct _KtShader *shader, const KtColour &border) {
  _data a;
  KtInt32 mode = 0;
  // "keep aspect" is consulted only when "aspect mode" cannot be read.
  if (!arg(shader, "aspect mode", &a)) mode = static_cast<KtInt32>(a.value.enumeration);
  else if (!arg(shader, "keep aspect", &a) && a.value.boolean) mode = 1;
  // Without border clamping, coordinates beyond the picture are held to its edge, so the edge
  // texels themselves have to carry the border colour.
  const bool ring = (mode == 2 || mode == 3) && !has_border_clamp();
  GLBackground *e = nullptr;
  const KtStatus s =
      element_for(v, shader, &e, [&](GLBackground *n) { return load_picture(v, n, true, ring ? &border : nullptr); });
  if (s) return s;
  begin_window(true);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  KtFloat rotation_degrees = 0;
  if (!arg(shader, "rotation", &a))
    rotation_degrees = a.type == KI_TYPE_FLOAT ? a.value.flt : static_cast<KtFloat>(a.value.enumeration);
  const KtInt32 rotation = quarter_turn(rotation_degrees);
  KtFloat vw = static_cast<KtFloat>(v.view_width), vh = static_cast<KtFloat>(v.view_height);
  // A picture on its side is fitted to a view with exchanged sides: 800 x 400 is treated as 400 x
  // 800.
  if (rotation == 90 || rotation == 270) std::swap(vw, vh);
  const ScaledFit f = scaled_fit(mode, rotation, vw, vh, static_cast<KtFloat>(e->width),
                                 static_cast<KtFloat>(e->height), float_arg(shader, "x offset", 0),
                                 float_arg(shader, "y offset", 0), static_cast<KtFloat>(v.view_width),
                                 static_cast<KtFloat>(v.view_height));
  const GLint wrap = !f.clamp ? GL_REPEAT : has_border_clamp() ? GL_CLAMP_TO_BORDER_ARB : GL_CLAMP;
  const GLfloat border_rgba[4] = {border.r, border.g, border.b, 1};
  const auto unit_state = [&] {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (wrap == GL_CLAMP_TO_BORDER_ARB) glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border_rgba);
    texture_state(v, GL_TEXTURE_2D, GL_MODULATE);
  };
  KtFloat b = float_arg(shader, "image brightness", 1);
  // Runs before unit 0 is set up, because it may switch units and lowers `b` to the part that unit
  // 0 has to show through glColor4f.
  const KtInt32 units = spread_brightness(v, GL_TEXTURE_2D, e->texture, &b, [&] {
    unit_state();
  });
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, e->texture);
  unit_state();
  glColor4f(b, b, b, 1);
  KtFloat st[4][2];
  scaled_corners(f, rotation, st);
  textured_square(st, units);
  release_units(GL_TEXTURE_2D, units);
  end_window();
  return 0;
}

KtStatus draw_environment(Vars &v, struct _KtShader *shader) {
  _data a;
  CachedEnvironment *env = nullptr;
  // The global environment takes precedence; the shader's own "environment" is looked at only when
  // that flag is off or unreadable. A null at any step ends in failure, and the caller then clears
  // to the background colour.
  if (!arg(shader, "use global environment", &a) && a.value.boolean) {
    env = get_current_environment();
  } else {
    auto *face = !arg(shader, "environment", &a) ? static_cast<struct _KtShader *>(a.value.ptr) : nullptr;
    struct _KtEnvironment *e = face ? KiInterfaceGetEnvironment(face) : nullptr;
    env = e ? get_environment(e) : nullptr;
  }
  if (!env) return KI_STATUS_FAIL;
  (void)v;
  return draw_environment_background(env, float_arg(shader, "intensity", 1));
}

// The caller must choose T to match the parameter id, as the cast is unchecked. Null means no
// view, an unreadable parameter or an empty value.
template <typename T> const T *view_param(KtView view, KtNat32 id) {
  _data d = ki::data_none();
  if (!view || KiViewGetParameter(view, id, &d) != 0) return nullptr;
  return static_cast<const T *>(d.value.ptr);
}

// A fixed-distance cube: its six faces around the eye under the view's own projection.
void draw_cube(Vars &v, const CachedEnvironment &env, KtInt32 units) {
  const KtFloat dx = v.eye[0] - env.centre[0], dy = v.eye[1] - env.centre[1], dz = v.eye[2] - env.centre[2];
  const KtDouble far_distance = dx * dx + dy * dy + dz * dz + env.size;
  KtEnum type = 0;
  KtDouble l = -1, r = 1, b = -1, t = 1, n = 1, f = 2;
  KiViewGetOpenGLViewingVolume(v.current_view, &type, &l, &r, &b, &t, &n, &f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (type == kPerspective) {
    // The sides of a frustum are measured at its near plane, so moving that plane means scaling
    // them by the same factor. With n = 1 and r = 1 the new side is 0.001 at distance 0.001, and
    // the viewing angle is unchanged.
    const KtDouble k = kNearestCube / n;
    glFrustum(l * k, r * k, b * k, t * k, kNearestCube, far_distance);
  } else {
    glOrtho(l, r, b, t, 0, far_distance);
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMultMatrixf(v.modelview);
  // OpenGL applies the last matrix first: the cube is turned, then scaled, then moved to its
  // centre. Another order would displace or distort it.
  glTranslatef(env.centre[0], env.centre[1], env.centre[2]);
  glScalef(env.size, env.size, env.size);
  glMultMatrixf(env.orientation);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  // Seen from inside, half the faces would be culled.
  glDisable(GL_CULL_FACE);
  // The cube need not fill the window, for instance with the eye outside it, so the colour is
  // cleared before the faces are drawn.
  glClearColor(v.settings.background_colour.r, v.settings.background_colour.g, v.settings.background_colour.b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Each face: the axis it lies across and its side.
  for (int axis = 0; axis < 3; ++axis)
    for (KtFloat side : {-1.0f, 1.0f}) {
      glBegin(GL_POLYGON);
      const KtFloat square[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
      for (const auto &c : square) {
        KtFloat d[3];
        d[axis] = side;
        // The two corner values go to the remaining axes in cyclic order. For axis 2 and side 1,
        // the corner (-1, 1) gives d = (-1, 1, 1).
        d[(axis + 1) % 3] = c[0];
        d[(axis + 2) % 3] = c[1];
        // The untransformed corner is also the lookup direction, so the picture turns with the
        // cube. Halving it for the vertex gives an edge of 1, which the scale above makes
        // env.size.
        set_str_texcoords(d, units);
        glVertex3f(d[0] * 0.5f, d[1] * 0.5f, d[2] * 0.5f);
      }
      glEnd();
    }
}

// An infinitely distant cube: one window square looking along the view's corner rays.
void draw_cube_window(Vars &v, const CachedEnvironment &env, KtInt32 units, KtInt32 available) {
  // Each unit has its own texture matrix, and the orientation is needed in all that are used. With
  // a count of 0 the loop still runs once for unit 0, and counting down leaves unit 0 active.
  for (KtInt32 u = std::max<KtInt32>(units, 1) - 1; u >= 0; --u) {
    if (available > 1) KS_glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u));
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(env.orientation);
  }
  glMatrixMode(GL_MODELVIEW);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  const auto *p = view_param<KtPoint>(v.current_view, KI_VIEW_PARAM_WINDOW_ORIGIN);
  const auto *uv = view_param<KtVector>(v.current_view, KI_VIEW_PARAM_WINDOW_XY);
  if (!p || !uv) return;
  const KtVector &u = uv[0], &w = uv[1];
  // Ordered like kCorners: the window origin goes to the upper left, the first vector leads to the
  // right and the second downwards.
  const KtFloat corner[4][3] = {{p->x + u.x, p->y + u.y, p->z + u.z},
                                {p->x, p->y, p->z},
                                {p->x + w.x, p->y + w.y, p->z + w.z},
                                {p->x + u.x + w.x, p->y + u.y + w.y, p->z + u.z + w.z}};
  glBegin(GL_POLYGON);
  for (int i = 0; i < 4; ++i) {
    // Only the direction matters to a cube map, so the vector is not normalized. Interpolating
    // these vectors over the square gives the exact ray for every pixel, because the corners lie
    // in one plane.
    const KtFloat d[3] = {corner[i][0] - v.eye[0], corner[i][1] - v.eye[1], corner[i][2] - v.eye[2]};
    set_str_texcoords(d, units);
    glVertex2fv(kCorners[i]);
  }
  glEnd();
}

}  // namespace

// A nonzero status means that nothing was drawn, and the caller has to clear the colour. A
// negative or zero brightness is not treated specially.
KtStatus draw_environment_background(const CachedEnvironment *env, KtFloat brightness) {
  Vars *vp = vars();
  if (!vp || !env) return KI_STATUS_FAIL;
  Vars &v = *vp;
  const bool cube = env->layout == kLayoutCube;
  const bool flat = env->layout == kLayoutSphere || env->layout == kLayoutLatLong || env->layout == kLayoutAngular;
  // An element with nothing built shows nothing: the caller clears to the background
  // colour rather than leave the last frame's colours behind.
  if (!cube && !flat) return KI_STATUS_FAIL;
  begin_window(false);
  if (cube) {
    const GLenum target = GL_TEXTURE_CUBE_MAP_ARB;
    const auto unit_state = [] {
      glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glDisable(GL_TEXTURE_GEN_S);
      glDisable(GL_TEXTURE_GEN_T);
      glDisable(GL_TEXTURE_GEN_R);
    };
    KtFloat b = brightness;
    const KtInt32 units = spread_brightness(v, target, env->texture, &b, [&] {
      unit_state();
      // draw_cube loads no texture matrix, so each extra unit is reset here. The distant form
      // loads the orientation for each unit in draw_cube_window.
      if (env->distance_kind == kDistanceFixed) {
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
      }
    });
    glEnable(target);
    glBindTexture(target, env->texture);
    unit_state();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (env->distance_kind == kDistanceFixed) {
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
    }
    glColor4f(b, b, b, 1);
    const KtInt32 available = v.current_gl_context ? v.current_gl_context->texture_units : 1;
    if (env->distance_kind == kDistanceFixed) draw_cube(v, *env, units);
    else draw_cube_window(v, *env, units, available);
    release_units(target, units);
    glBindTexture(target, 0);
  } else {
    // The view is filled with the colour of the picture's first texel.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, env->texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    textured_square({{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0);
  }
  // begin_window does not save the texture matrix, so the identity is put back here before
  // end_window changes the matrix mode.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  end_window();
  return 0;
}

// The cache key is the shader's address; two shaders with equal arguments still get separate
// elements.
KtInt32 background_compare(const void *key, const void *element) {
  return compare_address(key, static_cast<const GLBackground *>(element)->shader);
}

KtStatus background_delete(void *element) {
  if (!element) return 0;
  auto *e = static_cast<GLBackground *>(element);
  // The texture is deleted under the context id stored with it, since another context may be
  // current by now. Statuses are combined with OR so that a failing step does not keep the later
  // ones from running.
  KtStatus s = e->texture ? delete_texture(e->texture, e->context_id) : 0;
  if (e->environment) s |= cache_delete_element(environment_cache(), e->environment->environment);
  return s | KiDeallocate(e);
}

// Returns null if the cache cannot be created, and the next call tries again. Callers must check
// for null.
GLCache *background_cache() {
  if (!g_cache) g_cache = cache_create(background_compare, background_delete);
  return g_cache;
}

KtStatus destroy_background_cache() {
  const KtStatus s = g_cache ? cache_destroy(g_cache) : 0;
  // Cleared so that a later background_cache call makes a new cache instead of using the destroyed
  // one.
  g_cache = nullptr;
  return s;
}

KtStatus background_shader_invalidate(struct _KtShader *shader, KtBitfield flags) {
  if (!shader) return KI_STATUS_FAIL;
  const char *name = nullptr;
  KtNat32 class_id = 0;
  if (KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr) != 0) return KI_STATUS_FAIL;
  const KtInt32 kind = background_type(name);
  // These two kinds have no element of their own, because drawing them passes straight on to the
  // shader they hold. The invalidation therefore follows the same argument to that shader.
  if (kind == kTwoPlanes || kind == kRayCube) {
    _data a;
    const KtStatus s = arg(shader, kind == kTwoPlanes ? "front shader" : "primary shader", &a);
    if (s || !a.value.ptr) return s;
    return background_shader_invalidate(static_cast<struct _KtShader *>(a.value.ptr), flags);
  }
  return g_cache ? cache_delete_element(g_cache, shader) : 0;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLBackgroundSet(struct _KtShader *shader) {
  Vars *vp = vars();
  if (!vp) return KI_STATUS_FAIL;
  Vars &v = *vp;
  const Settings &set = v.settings;
  GLbitfield mask = set.clear_mask & kClearDepth ? GL_DEPTH_BUFFER_BIT : 0;
  if (shadow_state().enabled && v.settings.shadow_mode && v.current_gl_context &&
      v.current_gl_context->stencil_bits > 0) {
    // glClear honours the stencil write mask, so bits masked out would keep old values if all of
    // them were not enabled first.
    glStencilMask(~0u);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (!(set.clear_mask & kDrawBackground)) {
    glClear(mask);
    return 0;
  }
  // A null shader stands for the current background; if there is none either, the background
  // colour of the settings is used.
  if (!shader) shader = KiBackgroundGet();
  if (!shader) {
    clear_to(set.background_colour, kOpaque, mask);
    return 0;
  }
  KtNat32 class_id = 0;
  const char *name = nullptr;
  KtStatus s = KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr);
  if (s) return s;
  const bool flat = flat_quality(set.background_quality);
  const KtColour &fallback = set.background_colour;
  switch (const KtInt32 kind = background_type(name)) {
    case kPlain: {
      // Preset because colour_arg leaves it alone on failure, so an unreadable colour shows the
      // fallback while the status is still returned.
      KtColour colour = fallback;
      s = colour_arg(shader, "colour", &colour);
      clear_to(colour, kOpaque, mask);
      return s;
    }
    case kGraduated:
    case kThreeColour: {
      KtColour top{}, middle{}, bottom{};
      // Both reads are made even if the first fails; a colour that cannot be read stays black.
      s = colour_arg(shader, "top colour", &top) | colour_arg(shader, "bottom colour", &bottom);
      if (flat) {
        // The middle colour plays no part in the flat form.
        clear_to({(top.r + bottom.r) / 2, (top.g + bottom.g) / 2, (top.b + bottom.b) / 2}, kOpaque, mask);
        return s;
      }
      begin_window(true);
      if (kind == kGraduated) {
        gradient(-1, bottom, 1, top);
      } else {
        s |= colour_arg(shader, "middle colour", &middle);
        // The two bands meet at y = 0, the middle of the window, where both have the middle
        // colour.
        gradient(0, middle, 1, top);
        gradient(-1, bottom, 0, middle);
      }
      end_window();
      // The bands cover the whole window, so the colour needs no clearing, and clearing it now
      // would erase them.
      clear_depth_only(mask);
      return s;
    }
    case kTwoPlanes:
    case kRayCube: {
      _data a;
      // The held shader goes through the whole function again, with its own kind, and does its own
      // clearing.
      if (!arg(shader, kind == kTwoPlanes ? "front shader" : "primary shader", &a) && a.value.ptr)
        return KiOpenGLBackgroundSet(static_cast<struct _KtShader *>(a.value.ptr));
      clear_to(fallback, kOpaque, mask);
      return 0;
    }
    case kEnvironment:
      // A failed environment is answered by the fallback colour and still reports 0, unlike the
      // tiled picture and the baked kinds, which return the drawing's status.
      if (flat || draw_environment(v, shader)) clear_to(fallback, kOpaque, mask);
      else clear_depth_only(mask);
      return 0;
    case kImage:
      if (!flat) return drawn_or_cleared(draw_image(v, shader), fallback, mask);
      clear_to(fallback, kOpaque, mask);
      return 0;
    case kScaledImage: {
      KtColour border{0, 0, 0};
      const KtStatus read = colour_arg(shader, "border colour", &border);
      // Falls back to the border colour and not to the background colour. The status returned is
      // that of reading the border, so a picture that cannot be drawn is not reported.
      if (flat || draw_scaled_image(v, shader, border)) clear_to(border, kOpaque, mask);
      else clear_depth_only(mask);
      return read;
    }
    case kNone: clear_to({0, 0, 0}, kOpaque, mask); return 0;
    default:  // baked: clouds, mixed and any other background
      if (!flat) return drawn_or_cleared(draw_baked(v, shader), fallback, mask);
      clear_to(fallback, kOpaque, mask);
      return 0;
  }
}
