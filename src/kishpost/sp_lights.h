// Inside the post-process module: the light pixel buffer that the render-lights pass
// fills with the lights seen in the picture (and lens flares with their bright
// pixels), grouped into clusters of neighbouring pixels, and the camera store of
// named sets of post-process shaders.
#ifndef KI_SP_LIGHTS_H
#define KI_SP_LIGHTS_H

#include "kishader.h"

namespace sp {

// One light (or bright pixel) at one pixel.
struct PixelInfo {
  KtColour colour;     // already scaled by the flare constant for lights
  KtDouble mean;       // of the three channels
  KtDouble distance;   // squared distance from the test point to the light, or a depth
  KtFloat x, y;        // position in pixels
  PixelInfo *next;     // at the same pixel, newest first
};

struct PixelSpan {
  KtInt32 row, first, last;
  KtNat32 slot_count;
  PixelInfo **slots;   // one chain per column from first to last
  PixelSpan *next;
};

struct PixelCluster {
  KtNat32 id;
  KtInt32 low_row, high_row;
  PixelSpan *spans;    // newest first
  PixelCluster *next;
};

struct PixelBuffer {
  PixelCluster *clusters;  // newest first
  PixelCluster *current_cluster;
  PixelSpan *current_span;
  KtFreeList cluster_list, span_list, info_list;
};

struct PixelCursor {
  PixelBuffer *buffer;
  PixelCluster *first;     // the newest cluster, null for an empty buffer
  PixelCluster *cluster;
  PixelSpan *span;
  KtNat32 index;
  PixelInfo *info;         // the next info of the current pixel's chain, null at a new pixel
};

PixelBuffer *pixbuf_create();
KtStatus pixbuf_destroy(PixelBuffer *buffer);
PixelInfo *pixbuf_create_info(PixelBuffer *buffer);
void pixbuf_destroy_info(PixelBuffer *buffer, PixelInfo *info);
KtStatus pixbuf_store(PixelBuffer *buffer, KtInt32 x, KtInt32 y, PixelInfo *info);
PixelCursor *pixbuf_cursor_create(PixelBuffer *buffer);
KtStatus pixbuf_cursor_reset(PixelCursor *cursor);
void pixbuf_cursor_destroy(PixelCursor *cursor);
// 0 and the next info; 2 when there is none; 0x20000012 for a null cursor.
KtStatus pixbuf_next_pixel(PixelCursor *cursor, KtInt32 *x, KtInt32 *y, PixelInfo **info, KtNat32 *cluster);

// A named set of post-process shaders.
struct Camera {
  char *name;
  KtShaderReference shaders;
  Camera *next;
};

KtStatus cam_init();
KtStatus cam_term();
Camera *cam_camera_create(const char *name);
void cam_camera_destroy(Camera *camera);
KtStatus cam_set_shader(Camera *camera, struct _KtShader *shader);
struct _KtShader *cam_get_shader(Camera *camera, const char *name);
KtStatus cam_store(Camera *camera);
Camera *cam_retrieve(const char *name);
void cam_purge();

// The render-lights pass (process 0x440003).
KtStatus light_render();

}  // namespace sp

#endif  // KI_SP_LIGHTS_H
