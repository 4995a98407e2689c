// The OpenGL textures of program samplers: a texture description becomes a texture of
// its target, format, power-of-two size, filters and wrap modes.

#include <GL/glu.h>

#include <cstring>
#include <vector>

#include "gl_program.h"
#include "ki_image.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"

namespace kiopengl {

namespace {

// Reads a texture description key by key, picks formats and filters, fetches or decodes the
// pixels, scales them where sizes differ, uploads them and fills in the caller's map. Each refusal
// returns before a texture name is generated or the map is written, so a failed call leaves the
// map as it was. Scaled blocks and a fetched source image are held by local owners until the
// upload is over. The calls need a current context, and on success they leave the new texture
// bound and the pixel alignments at 1.
constexpr KtStatus kBadFormat = 2, kUnsupported = 0x20000102, kNoMemory = 0x20000006;
constexpr KtNat32 kIgnoreSizeLimit = 0x1, kFromSourceImage = 0x2 | 0x4;
constexpr GLenum kRectangle = 0x84F5, kATIFloat = 0x8815;

// A key that can't be read gives 0, the same as a stored 0. Callers rely on this for defaults:
// absent channels mean RGB, an absent component means unsigned bytes, and an absent wrap mode
// means repeat.
KtNat32 word(KtTextureInfo *info, KtNat32 key) {
  _data d = ki::data_none();
  return KiTextureInfoGet(info, key, &d) == 0 ? d.value.nat32 : 0;
}

void *pointer(KtTextureInfo *info, KtNat32 key) {
  _data d = ki::data_none();
  return KiTextureInfoGet(info, key, &d) == 0 ? d.value.ptr : nullptr;
}

// Buffers the scaled faces live in; all go when the map is made.
struct Scaled {
  // Each block comes from KiAllocate and is freed once by the destructor, so a Scaled must be
  // passed by reference; a copy would free the same blocks again.
  std::vector<void *> blocks;
  ~Scaled() {
    for (void *b : blocks) KiDeallocate(b);
  }
};

// The pixels of one face at the wanted size, scaled into a new block when the size differs.
KtStatus face_at(const void *pixels, KtNat32 w, KtNat32 h, KtNat32 pw, KtNat32 ph, GLenum format, GLenum type,
                 KtNat32 bytes, Scaled &scaled, const void **out) {
  *out = pixels;
  // Null pixels pass through as null, which lets glTexImage reserve storage without filling it. An
  // unscaled face still points into the caller's or source image's memory, which must outlive the
  // upload.
  if ((w == pw && h == ph) || !pixels) return 0;
  // The size assumes rows without padding: 128 by 64 RGB bytes take 128 * 64 * 3 = 24576. This
  // holds only while the pack alignment is 1.
  void *block = KiAllocate(pw * ph * bytes);
  if (!block) return kNoMemory;
  scaled.blocks.push_back(block);
  gluScaleImage(format, static_cast<GLint>(w), static_cast<GLint>(h), type, pixels, static_cast<GLint>(pw),
                static_cast<GLint>(ph), type, block);
  *out = block;
  return 0;
}

}  // namespace

// Code 0 and any code above 3 give GL_REPEAT.
GLint translate_wrapping_mode(KtNat32 code) {
  switch (code) {
    case 1: return GL_CLAMP;
    case 2: return GL_CLAMP_TO_EDGE;
    case 3: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

KtStatus KsOpenGLCreateTextureMap(void *description, GLTextureMap *map) {
  auto *info = static_cast<KtTextureInfo *>(description);
  if (!info || !map) return kBadFormat;
  // Without a current OpenGL context there is nothing to make the texture in.
  if (!glGetString(GL_VERSION)) return kBadFormat;
  const Vars &v = *vars();
  const GLContext *context = v.current_gl_context;
  KcGLExtension *ext = context ? context->extensions : nullptr;
  const KtNat32 dimension = word(info, kTexDimension);
  // Channels: format, internal format and bytes per pixel. Code 2 named the depth
  // texture mode, which is no pixel format: such a sampler gets no texture.
  GLenum format = 0;
  GLint internal = 0;
  KtNat32 bytes = 0;
  switch (word(info, kTexChannels)) {
    case 0: format = GL_RGB, internal = GL_RGB, bytes = 3; break;
    case 1: format = GL_RGBA, internal = GL_RGBA, bytes = 4; break;
    case 3: format = GL_ALPHA, internal = GL_ALPHA, bytes = 1; break;
    default: return kBadFormat;
  }
  GLenum type = GL_UNSIGNED_BYTE;
  const KtNat32 component = word(info, kTexComponent);
  const bool is_float = component == 1;
  if (is_float) {
    type = GL_FLOAT;
    // Each channel grows from one byte to a four-byte float, so RGBA goes from 4 to 16 bytes per
    // pixel. Scaling and cube face offsets both depend on this count.
    bytes *= 4;
    const bool nv = ext && ext->hasNVFloatBuffer(), ati = ext && ext->hasATITextureFloat();
    if (dimension == kTexRectangle) {
      // Rectangles try the NV formats first and fall back to ATI; the other dimensions below
      // accept either the ATI or the ARB extension.
      if (nv)
        internal = format == GL_RGB ? GL_FLOAT_RGB32_NV : format == GL_RGBA ? GL_FLOAT_RGBA32_NV : GL_FLOAT_R32_NV;
      else if (ati)
        internal = kATIFloat;
      else
        return kUnsupported;
    } else {
      if (!ati && !(ext && ext->hasARBTextureFloat())) return kUnsupported;
      internal = format == GL_RGB ? 0x8815 : format == GL_RGBA ? 0x8814 : 0x8816;
    }
  } else if (component != 0) {
    return kUnsupported;
  }
  // 3D and rectangle textures are uploaded with level 0 only, so mipmaps are turned off here. A
  // mipmapping minify filter would leave such a texture incomplete.
  const bool mipmaps = word(info, kTexMipmaps) != 0 && dimension != kTex3D && dimension != kTexRectangle;
  const bool linear_min = word(info, kTexLinearMin) != 0, linear_mag = word(info, kTexLinearMag) != 0;
  GLint mag = linear_mag ? GL_LINEAR : GL_NEAREST;
  GLint min = mipmaps ? (linear_min ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                      : (linear_min ? GL_LINEAR : GL_NEAREST);
  // Float rectangles drop any request for linear filtering.
  if (dimension == kTexRectangle && is_float) mag = min = GL_NEAREST;
  // Must come before any scaling or upload. With the default alignment of 4, a row of three RGB
  // byte pixels would be read as 12 bytes instead of 9, and gluScaleImage would write padded rows
  // past the end of its block.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const KtNat32 flags = word(info, kTexSourceFlags);
  KtNat32 limit = 0;
  // The flag bypasses only the configured limit; the context's maximum, or the value asked from
  // OpenGL, still applies.
  if (v.settings.limit_texture_size && !(flags & kIgnoreSizeLimit)) {
    limit = v.settings.texture_size_limit;
  } else if (context && context->max_texture_size > 0) {
    limit = static_cast<KtNat32>(context->max_texture_size);
  } else {
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    limit = most > 0 ? static_cast<KtNat32>(most) : 2;
  }
  KtImage *source = nullptr;
  const void *pixels = nullptr;
  KtNat32 width = 0, height = 0;
  const KtNat32 depth = word(info, kTexDepth);
  // With either bit set, kTexPixels holds a KtTexture rather than raw pixels, and the size comes
  // from its image. Format and type still come from the description, so the image data must match
  // them.
  if (flags & kFromSourceImage) {
    source = KiTextureGetSourceImage(static_cast<KtTexture *>(pointer(info, kTexPixels)));
    if (source) {
      // Decoding happens only when the image has no data yet, and the data pointer is fetched
      // again afterwards.
      if (!KiImageGetData(source)) KiImageDataDecode(source);
      width = static_cast<KtNat32>(KiImageGetWidth(source));
      height = static_cast<KtNat32>(KiImageGetHeight(source));
      pixels = KiImageGetData(source);
    }
  } else {
    pixels = pointer(info, kTexPixels);
    width = word(info, kTexWidth);
    height = word(info, kTexHeight);
  }
  // Destroys the source image on every return path. It has to live to the end of the function
  // because unscaled faces point straight into its data.
  struct SourceImage {
    KtImage *image;
    ~SourceImage() {
      if (image) KiImageDestroy(image);
    }
  } held{source};
  const KtNat32 pw = program_pow2(width, limit), ph = program_pow2(height, limit), pd = program_pow2(depth, limit);
  Scaled scaled;
  GLenum target = 0;
  const void *faces[6] = {};
  KtNat32 out_w = pw, out_h = ph, out_d = 0;
  switch (dimension) {
    case kTex1D:
      target = GL_TEXTURE_1D;
      if (const KtStatus s = face_at(pixels, width, 1, pw, 1, format, type, bytes, scaled, &faces[0])) return s;
      break;
    case kTex2D:
      target = GL_TEXTURE_2D;
      if (const KtStatus s = face_at(pixels, width, height, pw, ph, format, type, bytes, scaled, &faces[0]))
        return s;
      break;
    case kTex3D:
      // Volumes are never scaled, so each side must already equal its program_pow2 size.
      if (width != pw || height != ph || depth != pd) return kBadFormat;
      target = GL_TEXTURE_3D;
      out_d = depth;
      faces[0] = pixels;
      break;
    case kTexCube: {
      target = GL_TEXTURE_CUBE_MAP;
      // The six faces lie one after another. For 64 by 64 RGBA bytes a face takes 16384, so face 2
      // starts at byte 32768.
      const size_t face_bytes = static_cast<size_t>(width) * height * bytes;
      for (int f = 0; f < 6; ++f) {
        const void *from = pixels ? static_cast<const KtNat8 *>(pixels) + face_bytes * f : nullptr;
        if (const KtStatus s = face_at(from, width, height, pw, ph, format, type, bytes, scaled, &faces[f])) return s;
      }
      break;
    }
    case kTexRectangle:
      target = kRectangle;
      // Rectangles keep their exact size, neither rounded to a power of two nor cut to the limit.
      out_w = width;
      out_h = height;
      faces[0] = pixels;
      break;
    default: return kUnsupported;
  }
  if (dimension == kTex3D && !(ext && ext->hasEXTTexture3D())) return kUnsupported;
  if (dimension == kTexCube && !(ext && ext->hasARBTextureCubeMap())) return kUnsupported;
  // A name already in the map is reused and its images replaced. It must have been bound to this
  // same target before, since OpenGL refuses to bind a texture to a second target.
  GLuint name = map->name;
  if (!name) glGenTextures(1, &name);
  glBindTexture(target, name);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
  const GLsizei w = static_cast<GLsizei>(out_w), h = static_cast<GLsizei>(out_h);
  const GLint wrap_s = translate_wrapping_mode(word(info, kTexWrapS)),
              wrap_t = translate_wrapping_mode(word(info, kTexWrapT));
  switch (dimension) {
    case kTex1D:
      if (mipmaps)
        gluBuild1DMipmaps(target, internal, w, format, type, faces[0]);
      else
        glTexImage1D(target, 0, internal, w, 0, format, type, faces[0]);
      glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
      break;
    case kTex2D:
      if (mipmaps)
        gluBuild2DMipmaps(target, internal, w, h, format, type, faces[0]);
      else
        glTexImage2D(target, 0, internal, w, h, 0, format, type, faces[0]);
      glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
      glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
      break;
    case kTex3D:
      KS_glTexImage3DEXT(target, 0, internal, w, h, static_cast<GLsizei>(out_d), 0, format, type, faces[0]);
      glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
      glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
      glTexParameteri(target, GL_TEXTURE_WRAP_R, translate_wrapping_mode(word(info, kTexWrapR)));
      break;
    case kTexCube:
      for (int f = 0; f < 6; ++f) {
        // The face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so the
        // faces in memory must follow that order too.
        const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f);
        if (mipmaps)
          gluBuild2DMipmaps(face, internal, w, h, format, type, faces[f]);
        else
          glTexImage2D(face, 0, internal, w, h, 0, format, type, faces[f]);
      }
      glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
      glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
      break;
    case kTexRectangle: {
      glTexImage2D(target, 0, internal, w, h, 0, format, type, faces[0]);
      const KtNat32 s = word(info, kTexWrapS), t = word(info, kTexWrapT);
      // Code 0 would translate to GL_REPEAT, which rectangle targets do not accept, so it becomes
      // GL_CLAMP here.
      glTexParameteri(target, GL_TEXTURE_WRAP_S, s ? wrap_s : GL_CLAMP);
      glTexParameteri(target, GL_TEXTURE_WRAP_T, t ? wrap_t : GL_CLAMP);
      break;
    }
    // Not reached, since the first switch has already returned for other dimensions.
    default: break;
  }
  *map = GLTextureMap{name, type, target, format, out_w, out_h, out_d, map->depth_texture};
  return 0;
}

}  // namespace kiopengl
