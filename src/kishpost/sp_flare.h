// Inside the post-process module: the lens-flare state every "lens flares" instance
// owns (its parameters and the flare data derived from them), the lens presets, and
// the drawing pass that adds the flares of bright pixels and seen lights.
#ifndef KI_SP_FLARE_H
#define KI_SP_FLARE_H

#include "ki_types.h"

struct _KtShaderData;

namespace sp {

struct SpContext;

constexpr KtNat32 kLensCustom = 101, kLensFresh = 100;

// The values of the shader's positions 0 to 33, one word per scalar, three per colour.
struct _KtFlareParams {
  KtNat32 lens;
  KtFloat fov, size_range, intensity, rotation, glow_radius;
  KtNat32 glow_shape;
  KtColour glow_colour;
  KtFloat glow_focus, glow_factor;
  KtNat32 iris_blades;
  KtFloat iris_blade_shape;
  KtNat32 halo_shape;
  KtFloat halo_radius, halo_width;
  KtColour halo_colour;
  KtFloat halo_factor;
  KtNat32 rays_type, rays_shape, rays_count;
  KtColour rays_colour;
  KtFloat rays_factor, rays_contrast, rays_range, rays_rotation;
  KtNat32 ghosts, ghosts_shape;
  KtFloat ghosts_factor, ghosts_min_radius, ghosts_max_radius;
  KtFloat min_intensity, max_intensity;
  KtNat32 check_depth, clamp_colour;
};
static_assert(sizeof(_KtFlareParams) == 40 * 4);

struct _KtFlareShape {
  KtNat32 blade_count;
  KtFloat blade_shape;
  KtNat32 rotated;
  KtFloat cosine, sine;
  KtFloat size_slope, size_offset;
  KtFloat sector;
  KtFloat *blades;  // blade_count pairs (cos a, sin a)
};

constexpr KtNat32 kGlowTableSize = 500;

struct _KtFlareGlow {
  KtInt32 shape;
  KtFloat factor, radius, k1, k2;
  KtFloat fall_off[3];
  KtFloat *table;  // kGlowTableSize RGB triples
  KtNat32 table_size;
  KtDouble table_scale;
  KtFloat extent;
};

struct _KtFlareRays {
  KtInt32 type, shape;
  KtFloat factor;
  KtColour colour;
  KtNat32 count, seed_scale;
  KtFloat random_offset, random_amplitude, spread, fall_off, contrast;
  KtNat32 sharpness;
};

struct _KtFlareHalo {
  KtInt32 shape;
  KtFloat radius, width, sharpness, factor;
  KtColour colour;
};

struct _KtFlareGhost {
  KtColour colour;
  KtFloat radius, edge, inner, middle, outer, outer_gain, position;
};

struct _KtFlareGhosts {
  KtInt32 shape;
  KtFloat factor, min_radius, max_radius;
  KtNat32 count;
  _KtFlareGhost *ghosts;
};

struct _KtFlare {
  KtNat32 owns_pixel_buffer;
  _KtFlareParams params;
  _KtFlareShape iris;
  _KtFlareGlow glow;
  _KtFlareRays rays;
  _KtFlareShape ray_shape;
  _KtFlareHalo halo;
  _KtFlareGhosts ghosts;
  // The instance data record the state belongs to, and the module's list of states.
  const struct _KtShaderData *owner;
  _KtFlare *next_state;
};

// The module's flare block: quality (0 preview, 1 full) and the multithreading
// control saved during a drawing pass.
struct FlareBlock {
  KtNat32 quality;
  KtBoolean saved_multithread;
};

KtStatus ks_sp_flare_load(_KtFlare **out, const struct _KtShaderData *owner);
KtStatus ks_sp_flare_unload(_KtFlare *flare);
// The state made by the load entry of the instance of that data record.
_KtFlare *flare_of(const struct _KtShaderData *owner);
KtStatus ks_sp_flare_init(SpContext *c);
KtStatus ks_sp_flare_term(SpContext *c);
KtStatus convert_all_params(_KtFlare *flare, SpContext *c);
KtInt32 check_shape(KtNat32 value);
KtFloat glow_value(const _KtFlareGlow &glow, KtFloat *colour, KtFloat t);

// The preset logic of the uniforms entry, then convert_all_params.
KtStatus ks_sp_flare_uniforms(_KtFlareParams *record, _KtFlare *flare, KtBoolean *changed);
KtStatus sp_load_camera_to_flare(_KtFlare *flare, KtNat32 lens);
const char *sp_lens_type_get_name(KtNat32 lens);
KtStatus ks_sp_cman_init();
KtStatus ks_sp_cman_term();

// The drawing entries (quality 0 and 1); both answer 0.
KtStatus ks_sp_flare_preview(_KtFlare *flare);
KtStatus ks_sp_flare_full(_KtFlare *flare);
KtStatus flare_process(struct _KtScreenBuffer *sb, _KtFlare *flare);

}  // namespace sp

#endif  // KI_SP_FLARE_H
