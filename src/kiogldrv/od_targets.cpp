// Pixel formats, contexts and the window and image targets they draw for. A format
// record holds a root context that every context of the format shares when sharing
// is on; then all of them carry the format's id. A failed creation leaves no record.

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "ki_support.hpp"
#include "kidriver.h"
#include "kiview.h"
#include "od_internal.h"
#include "od_platform.h"

namespace kiogldrv {
namespace {

// Serves the driver's initialise, set-current and terminate calls by keeping one record per pixel
// format and, under it, one per target with its GL context and off-screen surface. An initialise
// finds or creates the target's record and stores it as the platform's target; that only notes the
// choice and makes no context current. The format lists own the records, so plain pointers to them
// hold until destroy_context or destroy_format erases them. Callers check driver_down first,
// because the helpers under them read the platform record unchecked.
constexpr KtInt32 kImageDepth = 24;  // read-back writes R, G, B bytes

PixelFormat *find_format(void *format) {
  for (auto &f : vars()->platform->formats)
    if (f->format == format) return f.get();
  return nullptr;
}

// The root context comes before the id and the list entry, so a failure uses up no id and leaves
// the list as it was. The pointer returned is to the record itself and survives later growth of
// the list.
PixelFormat *create_format(void *format) {
  auto record = std::make_unique<PixelFormat>();
  record->format = format;
  record->root = platform::create_context(format, nullptr);
  if (!record->root) return nullptr;
  record->id = static_cast<KtInt32>(unique_id());
  auto &formats = vars()->platform->formats;
  formats.push_back(std::move(record));
  return formats.back().get();
}

// Frees f. It must still be in the list, since erasing the end iterator is undefined.
void remove_format(PixelFormat *f) {
  auto &formats = vars()->platform->formats;
  formats.erase(std::find_if(formats.begin(), formats.end(), [f](auto &p) { return p.get() == f; }));
}

// The loop ends because destroy_context erases each record from f->contexts. f is gone on return.
void destroy_format(PixelFormat *f) {
  platform::destroy_context(f->root);
  f->root = nullptr;
  while (!f->contexts.empty()) destroy_context(f->contexts.front().get());
  remove_format(f);
}

// An image's size is read as it stands, so image_create_data has to settle it first.
void target_size(void *window, KtImage *image, KtInt32 *width, KtInt32 *height) {
  if (image) {
    *width = image->width;
    *height = image->height;
  } else {
    window_size(window, width, height);
  }
}

Context *create_context(void *format, void *window, KtImage *image) {
  Vars *v = vars();
  PixelFormat *f = find_format(format);
  if (!f) f = create_format(format);
  if (!f) return nullptr;
  auto record = std::make_unique<Context>();
  Context *c = record.get();
  c->format = f;
  c->swap = image ? false : v->double_buffer != 0;
  c->window = window;
  c->image = image;
  // Listed before its GL objects exist, so that destroy_context can find and erase the record when
  // one of them fails.
  f->contexts.push_back(std::move(record));
  void *share = nullptr;
  // With sharing on, two targets of a format with id 1 both carry id 1 and share objects through
  // the root. With it off, each draws a number of its own and shares nothing.
  if (v->share) {
    c->id = f->id;
    share = f->root;
  } else {
    c->id = static_cast<KtInt32>(unique_id());
  }
  KtInt32 width = 0, height = 0;
  target_size(window, image, &width, &height);
  c->gl = platform::create_context(format, share);
  c->surface = c->gl ? platform::create_surface(format, width, height) : nullptr;
  // The surface is tried only after the context succeeds, so this one test covers both failures.
  if (!c->surface) {
    destroy_context(c);
    return nullptr;
  }
  return c;
}

Platform *platform_vars() {
  Vars *v = vars();
  return v ? v->platform : nullptr;
}

}  // namespace

void window_size(void *, KtInt32 *width, KtInt32 *height) {
  // Windows are drawn off screen here, at the current view's resolution.
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  // The sizes start at 0 and end as at least 1, because create_surface refuses a width or height
  // of 0.
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  *width = w ? static_cast<KtInt32>(w) : 1;
  *height = h ? static_cast<KtInt32>(h) : 1;
}

// The first format found is kept until clean_contexts resets the platform record, so later changes
// of the two controls do not alter it. A failure is not kept: the next call asks again.
void *default_format() {
  Vars *v = vars();
  Platform *p = v->platform;
  if (p->default_format) return p->default_format;
  platform::FormatRequest request;
  request.double_buffer = v->double_buffer != 0;
  request.software = v->software != 0;
  p->default_format = platform::choose_format(request);
  if (!p->default_format && request.software) {
    request.software_fallback = true;
    p->default_format = platform::choose_format(request);
  }
  return p->default_format;
}

// Searches by one key: a non-zero id first, then the image, then the window; with none of them
// nothing matches. A null format searches all formats. Shared contexts have equal ids, so an id
// finds the first created in its format.
Context *find_context(void *format, void *window, KtImage *image, KtInt32 id) {
  for (auto &f : platform_vars()->formats) {
    if (format && f->format != format) continue;
    for (auto &c : f->contexts) {
      const bool match = id ? c->id == id : image ? c->image == image : window ? c->window == window : false;
      if (match) return c.get();
    }
  }
  return nullptr;
}

Context *find_by_id(KtInt32 id) { return id ? find_context(nullptr, nullptr, nullptr, id) : nullptr; }

void destroy_context(Context *c) {
  Vars *v = vars();
  // Called while the context and its record still exist. With sharing on the id belongs to the
  // format and outlives this context, so the hook is not told.
  if (!v->share && v->hooks[kHookGone]) reinterpret_cast<KtOGLDrvContextGoneHook>(v->hooks[kHookGone])(c->id);
  platform::destroy_surface(c->surface);
  platform::destroy_context(c->gl);
  Platform *p = v->platform;
  // The target and the kept image are cleared before the erase below frees c, or they would go on
  // naming a target that no longer exists.
  if (p->target == c) p->target = nullptr;
  if (c->image && c->image == v->kept) v->kept = nullptr;
  auto &list = c->format->contexts;
  list.erase(std::find_if(list.begin(), list.end(), [c](auto &r) { return r.get() == c; }));
}

void drop_kept_target() {
  Vars *v = vars();
  if (!v || !v->platform || !v->kept) return;
  // destroy_context clears v->kept itself when it finds the record; the line after covers an image
  // that has none.
  if (Context *c = find_context(nullptr, nullptr, v->kept, 0)) destroy_context(c);
  v->kept = nullptr;
}

void clean_contexts() {
  Platform *p = platform_vars();
  if (!p) return;
  while (!p->formats.empty()) destroy_format(p->formats.front().get());
  // The kept image is held in the variables, not in the platform record, so the reset below would
  // not reach it.
  vars()->kept = nullptr;
  platform::make_current(nullptr, nullptr);
  *p = Platform{};
}

KtStatus image_create_data(KtImage *image) {
  KtInt32 width = image->width, height = image->height;
  // One missing dimension replaces both: an image of 0 by 7 with a view of 24 by 10 becomes 24 by
  // 10.
  if (!width || !height) {
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 1;
    KiViewGetResolution(nullptr, &w, &h, &aspect);
    width = static_cast<KtInt32>(w);
    height = static_cast<KtInt32>(h);
  }
  if (width <= 0 || height <= 0) return KI_STATUS_FAIL;
  // The read-back writes three bytes a pixel: an image of another depth would be
  // overrun or misread.
  if (image->depth != kImageDepth) return KI_STATUS_FAIL;
  // Pixels of the right size are kept: the frame is read over them.
  if (image->data && image->width == width && image->height == height) return 0;
  // Written only after the checks, so a refused image keeps its old size.
  image->width = width;
  image->height = height;
  return KiImageAllocateData(image);
}

// Reads the back buffer of whichever context is current, so the target's must be current already.
// Rows are read singly because the image runs downwards: with height 32, r = 0 reads GL row 31 and
// r = 31 reads GL row 0.
KtStatus image_update_from_gl(KtImage *image) {
  if (!image->data && image->encoded) {
    const KtStatus s = KiImageDataDecode(image);
    if (KI_FAILED(s)) return s;
  }
  if (!image->data || image->depth != kImageDepth) return KI_STATUS_FAIL;
  GLint previous = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &previous);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  auto *row = static_cast<unsigned char *>(image->data);
  const KtInt32 height = image->height;
  // Image row 0 is the top of the picture, GL row height - 1.
  for (KtInt32 r = 0; r < height; ++r, row += image->row_offset)
    glReadPixels(0, height - 1 - r, image->width, 1, GL_RGB, GL_UNSIGNED_BYTE, row);
  // The read buffer is put back; the pack alignment stays at 1.
  glReadBuffer(static_cast<GLenum>(previous));
  return 0;
}

}  // namespace kiogldrv

using namespace kiogldrv;

namespace {

KtStatus make_target(void *window, KtImage *image, KtOGLDrvPixelFormat format) {
  Platform *p = vars()->platform;
  if (!format) format = default_format();
  if (!format) return KI_STATUS_FAIL;
  // An image or window already known under this format is reused with its present surface, and its
  // pixels are not looked at again.
  Context *c = find_context(format, window, image, 0);
  if (!c) {
    if (image) {
      const KtStatus s = image_create_data(image);
      if (s) return s;
    }
    c = create_context(format, window, image);
  }
  if (!c) return KI_STATUS_FAIL;
  // Reached only on success, so a failed initialise leaves the earlier target in place.
  p->target = c;
  return 0;
}

// A target not seen before is initialised with the default format, so set-current also works as a
// first call.
KtStatus set_target(void *window, KtImage *image) {
  Context *c = find_context(nullptr, window, image, 0);
  if (!c) return image ? KiOGLDrvImageInitialise(image, nullptr) : KiOGLDrvWindowInitialise(window, nullptr);
  vars()->platform->target = c;
  return 0;
}

KtStatus terminate_target(void *window, KtImage *image) {
  Context *c = find_context(nullptr, window, image, 0);
  if (!c) return KI_STATUS_FAIL;
  destroy_context(c);
  return 0;
}

bool driver_down() { return !vars() || !vars()->platform; }

}  // namespace

KI_API KtStatus KiOGLDrvWindowInitialise(void *window, KtOGLDrvPixelFormat format) {
  if (driver_down()) return KI_STATUS_FAIL;
  // Tested before the mode, so a null window raises its diagnostic in external mode too.
  if (!window) return ki::diagnostic(KI_STATUS_FAIL, kDiagNoWindow, kModule), KI_STATUS_FAIL;
  if (vars()->mode == KI_OGLDRV_MODE_EXTERNAL) return 0;
  return make_target(window, nullptr, format);
}

KI_API KtStatus KiOGLDrvImageInitialise(KtImage *image, KtOGLDrvPixelFormat format) {
  if (driver_down()) return KI_STATUS_FAIL;
  if (!image) return ki::diagnostic(KI_STATUS_FAIL, kDiagNoImage, kModule), KI_STATUS_FAIL;
  if (vars()->mode == KI_OGLDRV_MODE_EXTERNAL) return 0;
  return make_target(nullptr, image, format);
}

KI_API KtStatus KiOGLDrvWindowSetCurrent(void *window) {
  if (driver_down() || !window) return KI_STATUS_FAIL;
  if (vars()->mode == KI_OGLDRV_MODE_EXTERNAL) return 0;
  return set_target(window, nullptr);
}

KI_API KtStatus KiOGLDrvImageSetCurrent(KtImage *image) {
  if (driver_down() || !image) return KI_STATUS_FAIL;
  if (vars()->mode == KI_OGLDRV_MODE_EXTERNAL) return 0;
  return set_target(nullptr, image);
}

KI_API KtStatus KiOGLDrvWindowTerminate(void *window) {
  if (driver_down() || !window) return KI_STATUS_FAIL;
  if (vars()->mode == KI_OGLDRV_MODE_EXTERNAL) return 0;
  return terminate_target(window, nullptr);
}

// Ends the target only; the image and its pixels stay with the caller.
KI_API KtStatus KiOGLDrvImageTerminate(KtImage *image) {
  if (driver_down() || !image) return KI_STATUS_FAIL;
  if (vars()->mode == KI_OGLDRV_MODE_EXTERNAL) return 0;
  return terminate_target(nullptr, image);
}

KI_API KtStatus KiOGLDrvTargetSetCurrent(void *target, KtInt32 kind) {
  if (driver_down()) return KI_STATUS_FAIL;
  // Clears the choice without destroying anything: the contexts stay listed and a later
  // set-current finds them. A null target succeeds whatever the kind.
  if (!target || kind == KI_OGLDRV_TARGET_NONE) {
    vars()->platform->target = nullptr;
    return 0;
  }
  if (kind == KI_OGLDRV_TARGET_WINDOW) return KiOGLDrvWindowSetCurrent(target);
  if (kind == KI_OGLDRV_TARGET_IMAGE) return KiOGLDrvImageSetCurrent(static_cast<KtImage *>(target));
  ki::diagnostic(KI_STATUS_FAIL, kDiagTargetKind, kModule);
  return KI_STATUS_FAIL;
}

KI_API void *KiOGLDrvTargetGetCurrent(KtInt32 *kind) {
  Context *c = driver_down() ? nullptr : vars()->platform->target;
  const KtInt32 k = !c ? KI_OGLDRV_TARGET_NONE : c->is_image() ? KI_OGLDRV_TARGET_IMAGE : KI_OGLDRV_TARGET_WINDOW;
  if (kind) *kind = k;
  return !c ? nullptr : c->is_image() ? static_cast<void *>(c->image) : c->window;
}
