// The driver's records: one set of driver variables for the process, its pixel
// formats and their contexts. Records are kept in vectors of owned pointers, so a
// context keeps pointing at its format while other formats come and go.
#ifndef KI_OD_INTERNAL_H
#define KI_OD_INTERNAL_H

#include <memory>
#include <vector>

#include "ki_image.h"
#include "kiogldrv.h"

namespace kiogldrv {

constexpr KtNat32 kModule = KI_MODULE_OGLDRV;
// Diagnostics of the module.
constexpr KtNat32 kDiagNoImage = 100;      // also: the id counter wrapped
constexpr KtNat32 kDiagNoWindow = 1050;
constexpr KtNat32 kDiagTargetKind = 1068;
constexpr KtNat32 kDiagNoBlit = 1165;

struct PixelFormat;

struct Context {
  PixelFormat *format = nullptr;
  bool swap = false;
  KtInt32 id = 0;
  void *gl = nullptr;       // the platform context
  void *surface = nullptr;  // the off-screen surface it draws into
  void *window = nullptr;
  KtImage *image = nullptr;
  KtInt32 pbuffer_width = 0, pbuffer_height = 0;
  bool pbuffer = false;
  bool is_window() const { return window && !image; }
  bool is_image() const { return image != nullptr; }
};

struct PixelFormat {
  void *format = nullptr;   // the platform's configuration
  void *root = nullptr;     // context made with no share context
  KtInt32 id = 0;
  bool owned = false;       // the driver chose it for an off-screen buffer
  std::vector<std::unique_ptr<Context>> contexts;
};

// Hook slots, in call-back order.
enum Hook : unsigned { kHookInteraction, kHookSendTimer, kHookOnTimer, kHookCurrentId, kHookD, kHookE, kHookGone, kHooks };

struct Platform {
  std::vector<std::unique_ptr<PixelFormat>> formats;
  bool frame_open = false;
  bool switched = false;
  void *default_format = nullptr;
  Context *target = nullptr;
  _KtOGLDrvGLDevice *device = nullptr;
  void *saved_gl = nullptr;       // the context current before a pbuffer was made current
  void *saved_surface = nullptr;
};

struct Vars {
  Platform *platform = nullptr;
  KtInt32 mode = KI_OGLDRV_MODE_AUTOMATIC;
  KtNat32 id_counter = 0;
  KtBoolean double_buffer = 1;
  KtBoolean software = 0;
  KtBoolean share = 1;
  KtBoolean flag5 = 1;
  KtNat32 dirty_area[4] = {0, 0, 0, 0};
  bool dirty = false;
  KtImage *temporary = nullptr;
  // Between automatic frames: the image driver's picture whose target outlived the
  // last frame, for the next frame of the same picture to draw on.
  KtImage *kept = nullptr;
  KtFunc hooks[kHooks] = {};
  KtFunc interrupt = nullptr;
  KtNat32 value6 = 1;
};

// The driver variables, or null before initialise and after terminate.
Vars *vars();
KtNat32 unique_id();

void *default_format();
Context *find_context(void *format, void *window, KtImage *image, KtInt32 id);
Context *find_by_id(KtInt32 id);
void destroy_context(Context *c);
void clean_contexts();
// Destroys the target an automatic frame left for the next one, if any.
void drop_kept_target();
// Sizes the image (the view's resolution when it has none) and gives it pixels.
KtStatus image_create_data(KtImage *image);
// Reads the current frame buffer into the image, top row first, 3 bytes a pixel.
KtStatus image_update_from_gl(KtImage *image);
// Whether the name is one whole word of the extension list.
bool extension_listed(const char *list, const char *name);
// The size a window target draws at.
void window_size(void *window, KtInt32 *width, KtInt32 *height);

}  // namespace kiogldrv

#endif
