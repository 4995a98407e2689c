// Depth maps of the lights: the technique a context allows, the depth ramp, a light's
// view, the drawing of its map and the planes that look world points up in it.
#ifndef KI_GL_SHADOW_H
#define KI_GL_SHADOW_H

#include "gl_internal.h"
#include "gl_lighting.h"

// A light's depth map, kept on its cached light.
struct _KtOpenGLShadowMap {
  GLuint texture;
  KtInt32 context_id;
  KtInt32 technique;
  KtFloat map_planes[16];   // S, T, R, Q: a world point into the map
  KtFloat ramp_planes[16];  // S, T, R, Q: a world point into its depth from the light
  KtDouble light_matrix[16];
  KtInt32 requested_resolution;
  KtInt32 map_size;
  KtInt32 offscreen;  // -1 none
  KtInt32 shadows;
  KtInt32 valid;
};

namespace kiopengl {

// Depth techniques: 8-bit depths compared with the combiner; 16-bit depths in two
// bytes compared with register combiners; depth textures compared by the hardware.
constexpr KtInt32 kTechniqueNone = 0, kTechniqueByte = 3, kTechniqueCombiners = 4, kTechniqueDepthTexture = 5;
// Capability bits of a context record.
constexpr KtBitfield kCapCombine = 0x1, kCapCombiners = 0x2, kCapShadow = 0x4;

struct ShadowState {
  KtInt32 enabled = 0;
  KtInt32 technique = 0;
  KtInt32 ramp_context = 0;
  KtInt32 ramp_technique = 0;
  GLuint ramp_texture = 0;
  bool map_render = false;  // a map is being drawn: only casters, no materials
};
ShadowState &shadow_state();
// Whether a frame under these settings is drawn in shadow passes.
inline bool shadow_passes(const Settings &s) {
  return (s.shadow_mode == 1 || s.shadow_mode == 2) && shadow_state().enabled;
}

using ShadowMap = ::_KtOpenGLShadowMap;

// The technique for capability bits and a requested technique.
KtInt32 choose_technique(KtBitfield capabilities, KtNat32 requested);
// That of the current context; 0 without one.
KtInt32 used_depth();
KtStatus shadow_init_render();
KtStatus shadow_delete_data();
KtStatus create_linear_z_ramp();
// The polygon offset a map is drawn with.
KtFloat offset_factor(KtInt32 technique, KtDouble near_distance, KtDouble far_distance, KtInt32 size);
KtFloat offset_units(KtInt32 technique, KtInt32 depth_bits);
// The largest power of two not above the size; 0 for 0.
KtInt32 floor_pow2(KtInt32 size);
// The light's cached record (made on first use when `make`), or null for a shader
// that is not a light.
_KtOpenGLCachedLight *shadow_light(struct _KtShader *light, bool make);
KtStatus destroy_shadow_map(ShadowMap *map);
// Sets the requested technique: 1 to 5; another value is refused.
KtStatus shadow_set_depth(KtNat32 requested);
KtBitfield shadow_available_depths();
KtStatus KsOpenGLBoundsGet(KtFloat bounds[6]);

}  // namespace kiopengl

#endif
