// The lights of an image: each light shader converted once into what OpenGL needs,
// the lights set for the image (GL lights, or lit per vertex on the processor) and
// the per-vertex lighting itself.
#ifndef KI_GL_LIGHTING_H
#define KI_GL_LIGHTING_H

#include "gl_internal.h"

struct _KtOpenGLShadowMap;

// The OpenGL form of one light shader.
struct _KtOpenGLCachedLight {
  struct _KtShader *shader;
  KtNat32 up_to_date;
  KtNat32 change_count;
  KtNat32 switched_on;
  KtNat32 has_gl_light;
  KtInt32 gl_light;
  KtInt32 kind;  // kLight... below
  KtFloat intensity;
  KtFloat normalised_colour[3];
  KtFloat colour[3];
  KtFloat position[3];
  KtFloat aim[3];
  KtFloat direction[3];
  KtInt32 fall_off;
  KtFloat half_cone;  // degrees
  KtFloat cos_half_cone;
  KtFloat beam_distribution;
  struct _KtOpenGLShadowMap *shadow_map;
};

namespace kiopengl {

constexpr KtInt32 kLightDistant = 1, kLightEye = 2, kLightPoint = 3, kLightSpot = 4, kLightSun = 5,
                  kLightProjector = 6;
// Which lights the processor evaluates: none, those without a GL light, all of them.
constexpr KtNat32 kCalcNone = 0, kCalcProcessorLights = 1, kCalcAllLights = 2;
// Moves of a light below this keep its shadow map.
constexpr KtFloat kLightMoveTolerance = 0.001f;

// What the lighting needs of a light's shadow map (gl_shadow.cpp).
bool shadow_map_valid(struct _KtOpenGLShadowMap *map);
void shadow_map_invalidate(struct _KtOpenGLShadowMap *map);
KtInt32 shadow_map_resolution(struct _KtOpenGLShadowMap *map);
// With `gl_only` the map's GL objects go and the record stays; else both go.
KtStatus shadow_map_destroy(struct _KtOpenGLShadowMap *map, bool gl_only);

// The calls the lighting reaches a shadow map through; tests may put stand-ins in.
struct ShadowMapCalls {
  bool (*valid)(struct _KtOpenGLShadowMap *map) = shadow_map_valid;
  void (*invalidate)(struct _KtOpenGLShadowMap *map) = shadow_map_invalidate;
  KtInt32 (*resolution)(struct _KtOpenGLShadowMap *map) = shadow_map_resolution;
  KtStatus (*destroy)(struct _KtOpenGLShadowMap *map, bool gl_only) = shadow_map_destroy;
};
ShadowMapCalls &shadow_map_calls();

// The processor-lit lights a cached result was computed with.
struct CalcLightPair {
  struct _KtShader *shader;
  KtNat32 change_count;
};
struct _KtGLCalcLights {
  CalcLightPair *pairs = nullptr;
  KtNat32 count = 0;
  KtNat32 capacity = 0;
};
void free_calc_lights(_KtGLCalcLights *record);

// The light tables of the module record; made on first use, dropped at terminate.
struct LightingState {
  GLCache *cache = nullptr;
  KtNat32 gl_count = 0;
  KtNat32 processor_count = 0;
  bool eye_on_processor = false;
  bool eye_in_gl = false;
  bool view_dir_cached = false;
  KtFloat view_dir[3] = {0, 0, 1};
  KtShaderReference eye_light_reference = nullptr;
  KtShaderReference assigned_list = nullptr;
  bool assigned_changed = false;
  KtShaderReference program_list = nullptr;  // the list the program lights were made from
  std::vector<void *> program_prototypes;
  KtNat32 program_language = 0;
  KtNat32 light_changes = 0;
};
LightingState &lighting();
void destroy_lighting();

_KtOpenGLCachedLight *get_cached_light(struct _KtShader *shader);
KtStatus extract_light_info(struct _KtShader *shader, _KtOpenGLCachedLight *light, bool check_shadow_map);
KtStatus light_delete(void *light);
// The unit direction towards a directed light ("sun", "distant") from its light record;
// false, with `out` untouched, when the shader has no record.
bool towards_light(struct _KtShader *shader, KtFloat *out);
KtStatus gl_light_set(const _KtOpenGLCachedLight *light, KtInt32 number);
KtStatus light_shader_invalidate(struct _KtShader *shader, KtBitfield flags);

// One vertex lit on the processor: the ambient, diffuse and specular terms.
KtStatus calc_lighting(const KtPoint *point, const KtVector *normal, KtNat32 kind, bool two_sided, KtColour *ambient,
                       KtColour *diffuse, KtColour *specular);
KtStatus calc_view_dir(const KtPoint *point);
KtStatus mark_calc_lights(_KtGLCalcLights *record, KtNat32 kind);
bool lighting_out_of_date(const _KtGLCalcLights *record);
// Whether drawing must not reuse cached arrays: an eye light on the processor, or in
// GL while everything is lit on the processor.
bool lighting_needs_uncached(KtNat32 lighting_mode);

}  // namespace kiopengl

#endif
