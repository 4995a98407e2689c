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

PixelBuffer *ks_sp_pixbuf_create();
KtStatus ks_sp_pixbuf_destroy(PixelBuffer *buffer);
PixelInfo *ks_sp_pixbuf_create_info(PixelBuffer *buffer);
void ks_sp_pixbuf_destroy_info(PixelBuffer *buffer, PixelInfo *info);
KtStatus ks_sp_pixbuf_store(PixelBuffer *buffer, KtInt32 x, KtInt32 y, PixelInfo *info);
PixelCursor *ks_sp_pixbuf_cursor_create(PixelBuffer *buffer);
KtStatus ks_sp_pixbuf_cursor_reset(PixelCursor *cursor);
void ks_sp_pixbuf_cursor_destroy(PixelCursor *cursor);
// 0 and the next info; 2 when there is none; 0x20000012 for a null cursor.
KtStatus ks_sp_pixbuf_next_pixel(PixelCursor *cursor, KtInt32 *x, KtInt32 *y, PixelInfo **info, KtNat32 *cluster);

// A named set of post-process shaders.
struct Camera {
  char *name;
  KtShaderReference shaders;
  Camera *next;
};

KtStatus ks_sp_cam_init();
KtStatus ks_sp_cam_term();
Camera *ks_sp_cam_camera_create(const char *name);
void ks_sp_cam_camera_destroy(Camera *camera);
KtStatus ks_sp_cam_set_shader(Camera *camera, struct _KtShader *shader);
struct _KtShader *ks_sp_cam_get_shader(Camera *camera, const char *name);
KtStatus ks_sp_cam_store(Camera *camera);
Camera *ks_sp_cam_retrieve(const char *name);
void ks_sp_cam_purge();

// The render-lights pass (process 0x440003).
KtStatus ks_sp_light_render();

}  // namespace sp

#endif  // KI_SP_LIGHTS_H
