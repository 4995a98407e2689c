// The module's own side of environment maps: the record, the texture and face
// helpers the builders, the lookups and the savers share.
#ifndef KI_SI_ENVMAP_HPP
#define KI_SI_ENVMAP_HPP

#include "ki_environment.h"
#include "kixform.h"
#include "si_texture.h"

struct _KtEnvironment {
  void *buffer;             // owned face data (flag 0x1)
  KtDouble size;            // fixed distance: cube side or sphere diameter
  KtFloat inverse_size;
  KtFloat point_angle;      // cone up to which lookups read single texels
  KtFloat last_cone_angle;  // kept for readers of the record; lookups keep their memo per thread
  KtFloat last_level;
  KtFloat bounds[6];        // min x, max x, min y, max y, min z, max z
  KtPoint centre;
  KtNat32 resolution;
  KtNat32 flags;
  KtNat32 map_type;
  KtTexture *textures[6];   // +X, -X, +Y, -Y, +Z, -Z; single images use the first
  KtTransform orientation;  // world directions to map directions
  KtNat32 timestamp;
};

namespace si {

constexpr KtNat32 kListEnvironments = 0x50004u;
constexpr KtFloat kHalfPi = 1.5707963705062866f;  // single-precision pi / 2
constexpr KtDouble kHalfPiDouble = 1.5707963267948966;

// Codes 1, 5, 7 and 8 are cubes; 2, 3 and 4 single images.
constexpr bool env_is_cube(KtNat32 code) { return code < 32 && ((0x1A2u >> code) & 1u) != 0; }
constexpr bool env_is_single(KtNat32 code) { return code < 32 && ((0x1Cu >> code) & 1u) != 0; }

// The smallest power of two not below v (at least 1).
inline KtNat32 pow2_at_least(KtNat32 v) {
  KtNat32 n = 1;
  while (n < v && n < 0x80000000u) n <<= 1;
  return n;
}

}  // namespace si

// Stamps a record with the next value of the module's counter.
void ks_si_env_stamp(KtEnvironment *e);
// A record from the free list, cleared; null when the list is exhausted.
KtEnvironment *ks_si_env_allocate(void);
// Releases a record's textures and orientation and returns it to the free list.
void ks_si_env_delete(KtEnvironment *e);
void ks_si_env_release_resources(KtEnvironment *e);
// Builds a cube map from six images with 3-channel texels (faces need pixel data).
KtStatus ks_si_env_populate_cube(KtEnvironment *e, KtImage *const faces[6]);
// Builds a sphere (2), latitude-longitude (3) or angular (4) map from an image with
// pixel data (sphere maps leave resolution to the caller).
KtStatus ks_si_env_populate_single(KtEnvironment *e, KtImage *image, KtNat32 layout);
// The same from six dense 8-bit RGB faces of side x side pixels.
KtStatus ks_si_env_populate_cube_rgb(KtEnvironment *e, KtNat8 *const faces[6], KtNat32 side);
// Places a map at fixed distance.
void ks_si_env_place_fixed(KtEnvironment *e, const KtPoint &centre, KtDouble size);
// Sets the orientation from an up direction and a twist (degrees).
KtStatus ks_si_env_orient(KtEnvironment *e, const KtVector &up, KtDouble twist);
// Cuts a cross or strip (layout 5, 7 or 8) into six new face images.
KtStatus ks_si_env_cut_faces(KtImage *image, KtNat32 layout, KtImage *faces[6]);
void ks_si_env_destroy_faces(KtImage *faces[6]);
// Reads an 8-bit pixel as RGB (depth 8: (v, 0, 0)).
inline void ks_si_env_rgb8(const KtNat8 *p, KtInt32 depth, KtNat8 *rgb) {
  rgb[0] = p[0];
  rgb[1] = depth == 8 ? 0 : p[1];
  rgb[2] = depth == 8 ? 0 : p[2];
}
// Bytes from one row of an image to the next.
std::size_t ks_si_env_row_bytes(const KtImage *image);

// The area lookup of a map (null: black) from p along d over the cone.
KtStatus ks_si_env_area_sample(KtColour *colour, KtEnvironment *e, KtPoint p, KtVector d, KtDouble cone);

// Pieces of the lookups: the colour of a texture at (s, t) over a cone, of a
// summed-area texture over a rectangle (clipped to the face), the face and face
// coordinates of a direction from the centre or of a ray of a fixed-distance map,
// the same on a given face, and the ray's far crossing of a sphere.
void ks_si_env_texture_colour(const KtEnvironment *e, KtTexture *t, KtFloat s, KtFloat tc, KtFloat cone,
                              KtFloat *colour);
void ks_si_env_rect_colour(KtTexture *t, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1, KtNat32 budget,
                           KtFloat *colour);
KtNat32 ks_si_env_infinite_face(const KtVector &d, KtFloat *s, KtFloat *t);
void ks_si_env_infinite_on_face(KtNat32 face, const KtVector &d, KtFloat *s, KtFloat *t);
bool ks_si_env_fixed_face(const KtEnvironment *e, const KtPoint &p, const KtVector &d, KtNat32 *face, KtFloat *s,
                          KtFloat *t);
void ks_si_env_fixed_on_face(const KtEnvironment *e, KtNat32 face, const KtPoint &p, const KtVector &d, KtFloat *s,
                             KtFloat *t);
bool ks_si_env_ray_sphere(KtDouble *t1, KtDouble *t2, const KtPoint &c, KtDouble r, const KtPoint &o,
                          const KtVector &d);

// Module steps (from the start-up and shut-down lists).
KtStatus ks_si_env_initialise(void);
KtStatus ks_si_env_terminate(void);

// The texture of one image for a map, named after the image when asked (shared
// through the cache); null when none can be made.
KtTexture *ks_si_create_environ_texture(KtImage *image, KtNat32 min_size, bool named);
void ks_si_destroy_environ_texture(KtTexture *t);

#endif
