// The context layer under the driver: EGL on a display without a window system.
// Pixel formats are EGL configurations, every target draws into an off-screen
// surface of its own size, and entry points are found in the loaded GL library
// first and through EGL second. Everything here runs on the rendering thread.
#ifndef KI_OD_PLATFORM_H
#define KI_OD_PLATFORM_H

#include <cstdint>

namespace kiogldrv::platform {

// Attributes of a pixel format request, in the order they are asked for.
struct FormatRequest {
  bool double_buffer = true;
  bool software = false;          // ask for a software renderer first
  bool software_fallback = false; // the retry: any renderer that is not accelerated
};

// Opens the display once; false when the machine has no EGL device.
bool display_ready();
// Leaves no context current (module terminate); the display stays open.
void display_close();

void *choose_format(const FormatRequest &request);
// A value of the format (EGL attribute); false when the format does not answer.
bool describe_format(void *format, int attribute, int *value);
void *create_context(void *format, void *share);
void destroy_context(void *context);
void *create_surface(void *format, int width, int height);
void destroy_surface(void *surface);
bool surface_size(void *surface, int *width, int *height);
// Makes (surface, context) current on this thread; both null releases.
bool make_current(void *surface, void *context);
void *current_context();
void *current_surface();
bool swap(void *surface);
// An entry point by name: the loaded GL library, then EGL; null when missing.
void *find_function(const char *name);
// An entry point of an optional library by its file name; null when missing.
void *find_library_function(const char *library, const char *name);

}  // namespace kiogldrv::platform

#endif
