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
struct FlareParams {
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
static_assert(sizeof(FlareParams) == 40 * 4);

struct FlareShape {
  KtNat32 blade_count;
  KtFloat blade_shape;
  KtNat32 rotated;
  KtFloat cosine, sine;
  KtFloat size_slope, size_offset;
  KtFloat sector;
  KtFloat *blades;  // blade_count pairs (cos a, sin a)
};

constexpr KtNat32 kGlowTableSize = 500;

struct FlareGlow {
  KtInt32 shape;
  KtFloat factor, radius, k1, k2;
  KtFloat fall_off[3];
  KtFloat *table;  // kGlowTableSize RGB triples
  KtNat32 table_size;
  KtDouble table_scale;
  KtFloat extent;
};

struct FlareRays {
  KtInt32 type, shape;
  KtFloat factor;
  KtColour colour;
  KtNat32 count, seed_scale;
  KtFloat random_offset, random_amplitude, spread, fall_off, contrast;
  KtNat32 sharpness;
};

struct FlareHalo {
  KtInt32 shape;
  KtFloat radius, width, sharpness, factor;
  KtColour colour;
};

struct FlareGhost {
  KtColour colour;
  KtFloat radius, edge, inner, middle, outer, outer_gain, position;
};

struct FlareGhosts {
  KtInt32 shape;
  KtFloat factor, min_radius, max_radius;
  KtNat32 count;
  FlareGhost *ghosts;
};

struct Flare {
  KtNat32 owns_pixel_buffer;
  FlareParams params;
  FlareShape iris;
  FlareGlow glow;
  FlareRays rays;
  FlareShape ray_shape;
  FlareHalo halo;
  FlareGhosts ghosts;
  // The instance data record the state belongs to, and the module's list of states.
  const struct _KtShaderData *owner;
  Flare *next_state;
};

// The module's flare block: quality (0 preview, 1 full) and the multithreading
// control saved during a drawing pass.
struct FlareBlock {
  KtNat32 quality;
  KtBoolean saved_multithread;
};

KtStatus flare_load(Flare **out, const struct _KtShaderData *owner);
KtStatus flare_unload(Flare *flare);
// The state made by the load entry of the instance of that data record.
Flare *flare_of(const struct _KtShaderData *owner);
KtStatus flare_init(SpContext *c);
KtStatus flare_term(SpContext *c);
KtStatus convert_all_params(Flare *flare, SpContext *c);
KtInt32 check_shape(KtNat32 value);
KtFloat glow_value(const FlareGlow &glow, KtFloat *colour, KtFloat t);

// The preset logic of the uniforms entry, then convert_all_params.
KtStatus flare_uniforms(FlareParams *record, Flare *flare, KtBoolean *changed);
KtStatus load_camera_to_flare(Flare *flare, KtNat32 lens);
const char *lens_type_get_name(KtNat32 lens);
KtStatus cman_init();
KtStatus cman_term();

// The drawing entries; quality 0 preview, 1 full.
KtStatus flare_draw(Flare *flare, KtNat32 quality);
KtStatus flare_process(struct _KtScreenBuffer *sb, Flare *flare);

}  // namespace sp

#endif  // KI_SP_FLARE_H
