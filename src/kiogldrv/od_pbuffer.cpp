// Off-screen buffers named by their context id. Each has a format record of its own,
// chosen like the current target's, and a context sharing the one current at its
// creation. Creation needs the off-screen buffer extension of the current context.

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "od_internal.h"
#include "od_platform.h"

using namespace kiogldrv;

namespace {

constexpr KtInt32 kNoBuffer = -1;
constexpr KtInt32 kImageDepth = 24;
constexpr const char *kBufferExtension = "GL_APPLE_pixel_buffer";

// The id of an ordinary context gives null, so the calls below cannot be used on window or image
// targets.
Context *buffer_of(KtInt32 id) {
  Context *c = vars() && vars()->platform ? find_by_id(id) : nullptr;
  return c && c->pbuffer ? c : nullptr;
}

}  // namespace

KI_API KtInt32 KsOGLDrvPbufferCreate(KtInt32 width, KtInt32 height) {
  if (!vars() || KiOGLDrvExtensionQuery(kBufferExtension) != 0) return kNoBuffer;
  Platform &p = *vars()->platform;
  if (!p.target || width <= 0 || height <= 0) return kNoBuffer;
  // Record and context stay in owning pointers until the end, so an early return frees both. Only
  // the platform context needs destroying by hand.
  auto record = std::make_unique<PixelFormat>();
  record->format = p.target->format->format;
  record->owned = true;
  // Record and context each take an id: if the record gets 7, the context gets 8, and 8 is what
  // the caller receives.
  record->id = static_cast<KtInt32>(unique_id());
  auto c = std::make_unique<Context>();
  c->format = record.get();
  c->id = static_cast<KtInt32>(unique_id());
  c->pbuffer = true;
  c->pbuffer_width = width;
  c->pbuffer_height = height;
  c->gl = platform::create_context(record->format, platform::current_context());
  // No surface is tried without a context, so the one test below covers both failures.
  c->surface = c->gl ? platform::create_surface(record->format, width, height) : nullptr;
  if (!c->surface) {
    platform::destroy_context(c->gl);
    return kNoBuffer;
  }
  // Read before the move, which leaves c null.
  const KtInt32 id = c->id;
  record->contexts.push_back(std::move(c));
  p.formats.push_back(std::move(record));
  return id;
}

KI_API KtStatus KsOGLDrvPbufferDestroy(KtInt32 id) {
  Context *c = buffer_of(id);
  if (!c) return KI_STATUS_BAD_ARG;
  // Saved first, because the context is gone after destroy_context. The format record follows once
  // its last context has left.
  PixelFormat *f = c->format;
  destroy_context(c);
  if (f->contexts.empty()) {
    auto &formats = vars()->platform->formats;
    for (auto it = formats.begin(); it != formats.end(); ++it)
      if (it->get() == f) {
        platform::destroy_context(f->root);
        formats.erase(it);
        // Erasing invalidates the iterator, so the loop must stop here.
        break;
      }
  }
  return 0;
}

KI_API KtStatus KsOGLDrvPbufferMakeCurrent(KtInt32 id) {
  Context *c = buffer_of(id);
  if (!c) return KI_STATUS_FAIL;
  Platform &p = *vars()->platform;
  // There is one saved pair, so each make-current should be released before the next. It is read
  // before the switch, which would replace it.
  p.saved_gl = platform::current_context();
  p.saved_surface = platform::current_surface();
  return platform::make_current(c->surface, c->gl) ? 0 : KI_STATUS_FAIL;
}

KI_API KtStatus KsOGLDrvPbufferRelease(void) {
  if (!vars()) return KI_STATUS_FAIL;
  Platform &p = *vars()->platform;
  // If nothing was current before, the saved pair is null and this leaves no context current.
  const bool ok = platform::make_current(p.saved_surface, p.saved_gl);
  p.saved_gl = p.saved_surface = nullptr;
  return ok ? 0 : KI_STATUS_FAIL;
}

KI_API KtStatus KsOGLDrvPbufferBindTexture(KtInt32 id) {
  Context *c = buffer_of(id);
  if (!c) return KI_STATUS_BAD_ARG;
  // The buffer's colour goes into the texture bound now, copied: a surface cannot be
  // bound as a texture on every platform. It is read in the buffer's own context,
  // then stored in the caller's.
  GLint texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  // The texture and the caller's context are noted before the switch; afterwards these queries
  // would answer for the buffer's own context.
  void *gl = platform::current_context(), *surface = platform::current_surface();
  if (!texture || !gl) return KI_STATUS_FAIL;
  // Four bytes a pixel: a 256 x 128 buffer needs 131072 bytes.
  std::vector<unsigned char> pixels(static_cast<size_t>(c->pbuffer_width) * static_cast<size_t>(c->pbuffer_height) * 4);
  if (!platform::make_current(c->surface, c->gl)) return KI_STATUS_FAIL;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, c->pbuffer_width, c->pbuffer_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  const bool read = glGetError() == GL_NO_ERROR;
  // The switch back comes first in the test, so the caller's context is restored even when the
  // read failed.
  if (!platform::make_current(surface, gl) || !read) return KI_STATUS_FAIL;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, c->pbuffer_width, c->pbuffer_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.data());
  return glGetError() == GL_NO_ERROR ? 0 : KI_STATUS_FAIL;
}

KI_API KtImage *KsOGLDrvPbufferGetTexture(KtInt32 id) {
  Context *c = buffer_of(id);
  if (!c) return nullptr;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = c->pbuffer_width;
  image->height = c->pbuffer_height;
  if (KiImageSetDepth(image, kImageDepth) != 0 || KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  const size_t row = static_cast<size_t>(image->width) * 3;
  std::vector<unsigned char> frame(row * static_cast<size_t>(image->height));
  // Rows are packed without padding: 5 pixels take 15 bytes, where GL's default alignment of 4
  // would step by 16 and overrun the frame.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image->width, image->height, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
  auto *out = static_cast<unsigned char *>(image->data);
  // GL delivers the bottom row first and the image wants the top one first: with height 4, row 0
  // is taken from frame row 3. The image's rows may be longer than the pixels, hence its own
  // offset.
  for (KtInt32 r = 0; r < image->height; ++r)
    std::memcpy(out + static_cast<size_t>(r) * image->row_offset, frame.data() + (image->height - 1 - r) * row, row);
  return image;
}

KI_API KtStatus KsOGLDrvPbufferReleaseTexture(KtInt32) { return 0; }
KI_API KtStatus KsOGLDrvPbufferIsValid(KtInt32) { return 0; }
