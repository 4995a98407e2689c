// Making contexts current, opening and closing frames, and what the driver answers
// about the current context. In the automatic mode a frame makes its target at begin
// and drops it at end, except the image driver's picture: its target stays for the
// picture's next frame, so that passes drawn in frames of their own (overlays that do
// not clear) land on what the frames before drew. Image targets are read back before
// the release.

#include <GL/gl.h>

#include <cstring>
#include <string_view>

#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "od_internal.h"
#include "od_platform.h"

using namespace kiogldrv;

namespace {

// The answer of KiOGLDrvImageEnd when no frame is open, also before the driver is initialised.
constexpr KtStatus kNoFrame = 0x12u;
// The answer of device_call for a device whose kind is neither window nor image.
constexpr KtStatus kKindUnset = 0x102u;
constexpr const char *kCgLibrary = "libCg.so";

// Test this before external() or plat(), which dereference the driver variables without a check.
// Conditions such as "!up() || external()" rely on that order.
bool up() { return vars() && vars()->platform; }
bool external() { return vars()->mode == KI_OGLDRV_MODE_EXTERNAL; }
Platform &plat() { return *vars()->platform; }

// A null context gives false and leaves the platform's current context as it was.
bool current(const Context *c) { return c && platform::make_current(c->surface, c->gl); }

// Drivers are compared by record, not by name. An unknown name never matches, even when no driver
// is current, because the null is ruled out first.
bool driver_is(const char *name) {
  _KtDriver *d = KiDriverFindFromName(name);
  return d && d == KiDriverGet();
}

// A failed control and a null pointer look the same to the caller: both come back as null.
void *driver_pointer(KtNat32 control) {
  _data v = ki::data_none();
  if (KiDriverGetControl(KiDriverGet(), control, &v) != 0) return nullptr;
  return v.value.ptr;
}

// The window the window driver draws into.
void *driver_window() { return driver_pointer(KI_CONTROL_DRIVER_WINDOW); }

// Whether the target left by the last frame still fits the picture: the same image,
// with pixels, at the size of the target's surface.
bool kept_fits(const KtImage *image) {
  const Vars &v = *vars();
  // The remembered pointer is only compared here. The pixels are tested through the pointer the
  // driver gave just now.
  if (!image || image != v.kept || !image->data) return false;
  const Context *c = find_context(nullptr, nullptr, v.kept, 0);
  int width = 0, height = 0;
  // A picture kept at 640 x 480 and since resized to 800 x 600 is still the same pointer but fails
  // here, so begin_automatic drops the old target.
  return c && platform::surface_size(c->surface, &width, &height) && width == image->width &&
         height == image->height;
}

// Three cases: the window driver draws straight into its window, the image driver into its
// picture, and other drivers into a temporary image that end_automatic copies to them. A non-zero
// status stops KiOGLDrvImageBegin before the frame counts as open.
KtStatus begin_automatic() {
  Vars &v = *vars();
  if (driver_is("kidrvcar")) {
    // A target kept for a picture is of no use once the window driver is current, so it goes
    // before the window's target is made.
    drop_kept_target();
    return KiOGLDrvWindowInitialise(driver_window(), nullptr);
  }
  auto *image = static_cast<KtImage *>(driver_pointer(KI_CONTROL_DRIVER_IMAGE));
  const bool image_driver = driver_is("kidrvimg");
  // This has to come before kept is cleared, since kept is the only record of which picture's
  // target was left behind.
  if (!image_driver || !kept_fits(image)) drop_kept_target();
  v.kept = nullptr;  // the frame holds the target now
  if (image_driver) return KiOGLDrvImageInitialise(image, nullptr);
  // A temporary is still here if an earlier automatic begin was not matched by an end that got as
  // far as destroying it.
  if (v.temporary) KiImageDestroy(v.temporary);
  v.temporary = KiImageCreate();
  if (!v.temporary) return KI_STATUS_NO_MEMORY;
  KtStatus s = 0;
  if (image) {
    // The driver's own image is sized first, because its width and height may only be settled by
    // this call and are copied to the temporary right after.
    s = image_create_data(image);
    v.temporary->width = image->width;
    v.temporary->height = image->height;
  }
  KiOGLDrvImageInitialise(v.temporary, nullptr);
  return s;
}

// The window driver's frame goes to the driver as an image of the window's size.
KtStatus copy_window_frame() {
  KtImage *image = KiImageCreate();
  if (!image) return KI_STATUS_NO_MEMORY;
  window_size(driver_window(), &image->width, &image->height);
  KtStatus s = image_create_data(image);
  if (!s) s = image_update_from_gl(image);
  if (!s) s = KiDriverCopyImage(KiDriverGet(), image);
  KiImageDestroy(image);
  return s;
}

// Undoes what begin_automatic set up, choosing the case again from the driver that is current now.
KtStatus end_automatic() {
  Vars &v = *vars();
  if (driver_is("kidrvcar")) return KiOGLDrvWindowTerminate(driver_window());
  if (driver_is("kidrvimg")) {
    // The picture's target stays for its next frame; the driver is left with no
    // current target, as after a release.
    auto *image = static_cast<KtImage *>(driver_pointer(KI_CONTROL_DRIVER_IMAGE));
    // With no picture, or no target for it, there is nothing to keep, so the ordinary terminate
    // runs and gives the status.
    if (!image || !find_context(nullptr, nullptr, image, 0)) return KiOGLDrvImageTerminate(image);
    Platform &p = plat();
    // Only the pointer is cleared, not the context, which kept_fits looks up again at the next
    // begin. A target belonging to something else is left current.
    if (p.target && p.target->image == image) p.target = nullptr;
    v.kept = image;
    return 0;
  }
  if (!v.temporary) return 0;
  // KiOGLDrvImageEnd has already read the pixels back, so the target can go before the copy. It
  // must go before the image is destroyed, because its context holds a plain pointer to that
  // image.
  KiOGLDrvImageTerminate(v.temporary);
  KiDriverCopyImage(KiDriverGet(), v.temporary);
  KiImageDestroy(v.temporary);
  v.temporary = nullptr;
  return 0;
}

// Sends the device's stored window or image to the matching function, so that initialise,
// terminate and set-current share one set of checks and one status for a device without a target.
KtStatus device_call(_KtOGLDrvGLDevice *d, KtStatus (*on_window)(void *), KtStatus (*on_image)(KtImage *)) {
  if (!d || !up()) return KI_STATUS_FAIL;
  if (d->kind == KI_OGLDRV_TARGET_WINDOW) return on_window(d->window);
  if (d->kind == KI_OGLDRV_TARGET_IMAGE) return on_image(d->image);
  return kKindUnset;
}

// The initialise functions take a second argument; these two wrappers give them the one-argument
// form device_call expects.
KtStatus window_init_default(void *w) { return KiOGLDrvWindowInitialise(w, nullptr); }
KtStatus image_init_default(KtImage *i) { return KiOGLDrvImageInitialise(i, nullptr); }

}  // namespace

bool kiogldrv::extension_listed(const char *list, const char *name) {
  // Only a whole blank-separated word counts: "GL_EXT_texture" is not in
  // "GL_EXT_texture3D".
  const std::string_view wanted(name);
  // An empty name would otherwise equal the empty word found at a leading blank or between two
  // blanks.
  if (wanted.empty()) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    // In "GL_ARB_a GL_EXT_b" the blank is at 8, so the first 8 characters are compared and 9 are
    // removed. For the last word there is no blank and substr takes all that is left, which is why
    // the test for the end comes after the comparison.
    if (rest.substr(0, blank) == wanted) return true;
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// Id 0 stands for the current target, a positive id for the context that carries it. In the
// external mode the call succeeds without touching any context.
KI_API KtStatus KiOGLDrvContextMakeCurrent(KtInt32 id) {
  if (!up() || id < 0) return KI_STATUS_FAIL;
  if (external()) return 0;
  Platform &p = plat();
  Context *c = id == 0 ? p.target : find_by_id(id);
  if (!c) return KI_STATUS_FAIL;
  // With target 5, a call for id 9 sets the flag, so the next release goes back to 5. The target
  // itself does not change.
  if (id != 0 && p.target && p.target->id != id) p.switched = true;
  current(c);
  return 0;
}

KI_API KtStatus KiOGLDrvContextRelease(void) {
  if (!up() || external()) return 0;
  Platform &p = plat();
  // After a switch the first release returns to the target and clears the flag; a second one
  // leaves no context current. The target record stays set in both cases.
  if (p.switched) {
    current(p.target);
    p.switched = false;
  } else {
    platform::make_current(nullptr, nullptr);
  }
  return 0;
}

// Answers -1 when there is no target. In the external mode the answer comes from the client's
// hook, or is -1 if none is set.
KI_API KtInt32 KiOGLDrvContextGetCurrentID(void) {
  if (!up()) return -1;
  if (external()) {
    auto hook = reinterpret_cast<KtOGLDrvCurrentIdHook>(vars()->hooks[kHookCurrentId]);
    return hook ? hook() : -1;
  }
  return plat().target ? plat().target->id : -1;
}

KI_API KtStatus KiOGLDrvNotifyContextDestroy(KtInt32 id) {
  if (up() && external() && vars()->hooks[kHookGone])
    reinterpret_cast<KtOGLDrvContextGoneHook>(vars()->hooks[kHookGone])(id);
  return 0;
}

KI_API KtStatus KiOGLDrvImageBegin(void) {
  if (!up()) return KI_STATUS_FAIL;
  if (external()) return 0;
  if (vars()->mode == KI_OGLDRV_MODE_AUTOMATIC) {
    // The target has to exist before the make-current below, which asks for id 0 and fails without
    // one. In a mode that is neither automatic nor external, the caller must have set it
    // beforehand.
    const KtStatus s = begin_automatic();
    if (s) return s;
  }
  const KtStatus s = KiOGLDrvContextMakeCurrent(0);
  if (!s) plat().frame_open = true;
  return s;
}

KI_API KtStatus KiOGLDrvImageEnd(void) {
  if (!up() || !plat().frame_open) return kNoFrame;
  Platform &p = plat();
  KtStatus s = 0;
  // Pixels can only be read while the context is current, so both read-backs come before the
  // release, and the target is dropped or kept after it.
  if (p.target && p.target->is_image()) s = image_update_from_gl(p.target->image);
  const bool automatic = vars()->mode == KI_OGLDRV_MODE_AUTOMATIC;
  if (automatic && driver_is("kidrvcar")) s |= copy_window_frame();
  KiOGLDrvContextRelease();
  p.frame_open = false;
  if (!automatic) return s;
  // The call stands first so that the target is dealt with even when a read-back failed; the
  // status bits of both are merged.
  return end_automatic() | s;
}

KI_API KtStatus KiOGLDrvSwapBuffers(void) {
  if (!up() || external()) return 0;
  Context *c = plat().target;
  if (c && c->swap) platform::swap(c->surface);
  return 0;
}

// The outputs stay untouched, with status 0, when there is no target or its size is unknown, so
// callers should preset them. Any pointer may be null.
KI_API KtStatus KiOGLDrvContextGetPosition(KtInt32 *x, KtInt32 *y, KtInt32 *width, KtInt32 *height) {
  if (!up() || !plat().target) return 0;
  int w = 0, h = 0;
  if (!platform::surface_size(plat().target->surface, &w, &h)) return 0;
  if (x) *x = 0;
  if (y) *y = 0;
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

KI_API KtStatus KiOGLDrvContextGetData(KtInt32 kind, _data *out) {
  if (!out) return KI_OGLDRV_BAD_ARG;
  // The order must match the data kinds from red bits to stencil bits, since the kind minus the
  // first one is the index.
  static constexpr GLenum kBits[] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
  const Context *target = up() ? plat().target : nullptr;
  if (kind >= KI_OGLDRV_DATA_RED_BITS && kind <= KI_OGLDRV_DATA_STENCIL_BITS) {
    GLint v = 0;
    glGetIntegerv(kBits[kind - KI_OGLDRV_DATA_RED_BITS], &v);
    *out = ki::data_nat32(static_cast<KtNat32>(v));
  } else if (kind == KI_OGLDRV_DATA_PIXEL_TYPE) {
    *out = ki::data_nat32(GL_RGBA);
  } else if (kind == KI_OGLDRV_DATA_RGBA_MODE) {
    *out = ki::data_word(KI_TYPE_ENUM, 1);
  } else if (kind == KI_OGLDRV_DATA_TARGET_KIND) {
    *out = ki::data_word(KI_TYPE_ENUM, target && target->is_image() ? 2 : 1);
  } else if (kind == KI_OGLDRV_DATA_STEREO) {
    *out = ki::data_word(KI_TYPE_ENUM, 0);
  } else if (kind == KI_OGLDRV_DATA_DOUBLE_BUFFERED) {
    *out = ki::data_word(KI_TYPE_ENUM, target && target->swap ? 1 : 0);
  } else {
    return platform::current_context() && glGetError() != GL_NO_ERROR ? KI_OGLDRV_BAD_ARG | KI_OGLDRV_NO_CONTEXT
                                                                      : KI_OGLDRV_BAD_ARG;
  }
  // glGetError is asked only with a context current. It also reports, and clears, an error left by
  // an earlier GL call.
  return platform::current_context() && glGetError() != GL_NO_ERROR ? KI_OGLDRV_NO_CONTEXT : 0;
}

KI_API KtStatus KiOGLDrvExtensionQuery(const char *name) {
  // A target alone is not enough: after a release it is still set while no context is current, and
  // glGetString needs one.
  if (!up() || !plat().target || !platform::current_context()) return KI_OGLDRV_NO_CONTEXT;
  const auto *list = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  if (!list || !name) return KI_OGLDRV_NOT_FOUND;
  return extension_listed(list, name) ? 0 : KI_OGLDRV_NOT_FOUND;
}

KI_API KtStatus KiOGLDrvExtensionGetFunction(const char *name, void **function) {
  if (!function) return KI_OGLDRV_BAD_ARG;
  if (!up() || !plat().target) return KI_OGLDRV_NO_CONTEXT;
  *function = platform::find_function(name);
  return *function ? 0 : KI_OGLDRV_NOT_FOUND;
}

KI_API KtStatus KsOGLDrvCgDLLGetFunction(const char *name, void **function) {
  if (!function) return KI_OGLDRV_BAD_ARG;
  if (!up() || !plat().target) return KI_OGLDRV_NO_CONTEXT;
  *function = platform::find_library_function(kCgLibrary, name);
  return *function ? 0 : KI_OGLDRV_NOT_FOUND;
}

KI_API KtStatus KiOGLDrvInitialiseState(void) { return 0; }

KI_API KtStatus KiOGLDrvReleaseState(void) {
  clean_contexts();
  return 0;
}

KI_API _KtOGLDrvGLDevice *KiOGLDrvGLDeviceCreate(void) {
  auto *d = static_cast<_KtOGLDrvGLDevice *>(KiAllocate(sizeof(_KtOGLDrvGLDevice)));
  // The allocator hands out raw memory, so the fields get their defaults here. The caller frees
  // the record with KiOGLDrvGLDeviceDestroy.
  if (d) *d = _KtOGLDrvGLDevice{};
  return d;
}

KI_API KtStatus KiOGLDrvGLDeviceDestroy(_KtOGLDrvGLDevice *device) {
  if (!device) return 0;
  // Without this, KiOGLDrvGLDeviceGetCurrent would hand out a freed record. The window or image is
  // not terminated here.
  if (up() && plat().device == device) plat().device = nullptr;
  return KiDeallocate(device);
}

KI_API KtStatus KiOGLDrvGLDeviceSetArg(_KtOGLDrvGLDevice *device, KtInt32 arg, const _data *value) {
  if (!device || !value) return KI_STATUS_FAIL;
  // Refused before the reset below, so a wrong argument leaves the device's target as it was.
  if (arg != KI_OGLDRV_DEVICE_ARG_WINDOW && arg != KI_OGLDRV_DEVICE_ARG_IMAGE) return 0x20000100u;
  void *word = value->value.ptr;
  *device = _KtOGLDrvGLDevice{};
  // A device holds one target at a time: setting an image forgets the window, and a null value
  // leaves the device with none.
  if (!word) return 0;
  // The argument number doubles as the kind, so the window and image argument constants must equal
  // the target constants device_call tests.
  device->kind = arg;
  if (arg == KI_OGLDRV_DEVICE_ARG_WINDOW) device->window = word;
  else device->image = static_cast<KtImage *>(word);
  return 0;
}

KI_API KtStatus KiOGLDrvGLDeviceGetArg(_KtOGLDrvGLDevice *device, KtInt32 arg, _data *out) {
  if (!device || !out) return KI_STATUS_FAIL;
  switch (arg) {
    case KI_OGLDRV_DEVICE_ARG_WINDOW: *out = ki::data_ptr(device->window); return 0;
    case KI_OGLDRV_DEVICE_ARG_IMAGE: *out = ki::data_ptr(device->image); return 0;
    case KI_OGLDRV_DEVICE_ARG_KIND: *out = ki::data_word(KI_TYPE_ENUM, static_cast<KtNat32>(device->kind)); return 0;
    default: return 0x20000100u;
  }
}

KI_API KtStatus KiOGLDrvGLDeviceInitialise(_KtOGLDrvGLDevice *device) {
  const KtStatus s = device_call(device, window_init_default, image_init_default);
  // Success means device_call found the driver up, so plat() needs no further test.
  if (!s) plat().device = device;
  return s;
}

KI_API KtStatus KiOGLDrvGLDeviceTerminate(_KtOGLDrvGLDevice *device) {
  const KtStatus s = device_call(device, KiOGLDrvWindowTerminate, KiOGLDrvImageTerminate);
  if (!s && plat().device == device) plat().device = nullptr;
  return s;
}

KI_API KtStatus KiOGLDrvGLDeviceSetCurrent(_KtOGLDrvGLDevice *device) {
  const KtStatus s = device_call(device, KiOGLDrvWindowSetCurrent, KiOGLDrvImageSetCurrent);
  if (!s) plat().device = device;
  return s;
}

KI_API _KtOGLDrvGLDevice *KiOGLDrvGLDeviceGetCurrent(void) { return up() ? plat().device : nullptr; }
