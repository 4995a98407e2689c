// The pattern kinds behind the pattern objects: each kind's eight functions, the
// footprint every area sampler asks for, and what the wrapped-wood kind reads of a 2D
// texture space's plank replication.
#ifndef SI_PATTERN_H
#define SI_PATTERN_H

#include <cstddef>

#include "ki_noise.h"
#include "ki_texture.h"

// Each kind as a pattern object without data: its kind and its eight functions.
extern const _KtPattern ks_si_wood_kind;
extern const _KtPattern ks_si_wrp_wood_kind;
extern const _KtPattern ks_si_granite_kind;
// What every kind's destroy and copy do with its flat record.
KtStatus ks_si_pattern_record_destroy(void *data);
void *ks_si_pattern_record_copy(const void *data, std::size_t size);

// The level count of a granite record (after its last reset).
KtInt32 ks_si_granite_levels(const void *data);

// The footprint corners of the current sample (x, y, z each), mapped through the
// sample's transform into `out` (room for kSiFootprintCorners); false without an
// anti-aliasing context or when the context has no footprint (the point is sampled).
constexpr KtNat32 kSiFootprintCorners = 20;
bool ks_si_pattern_footprint(const _KtPatternSample *sample, KtPoint *out, KtNat32 *count);

// A 2D texture space's plank replication as the wrapped-wood pattern reads it.
struct SiPlankLayout {
  KtFloat L, W;  // plank length and width
  KtFloat inverse_scale;
  KtFloat half_along, half_across;  // half the groove, in plank lengths and widths
};
// The results of the replication filter for the current sample.
struct SiPlankFootprint {
  KtFloat centre_s, centre_t;  // texture units, scaled
  KtFloat local_s, local_t;    // plank-local
  KtFloat extent_s, extent_t, along, across;
  KtInt32 id;
  KtFloat groove, weight, share;
  KtEnum edge;  // 0 none, 1 +s, 2 -s, 3 +t, 4 -t
  KtNat32 corners;
  KtFloat corner_s[4], corner_t[4];  // plank-local
};
// False unless the space's active part is its plank replication.
bool ks_si_texspace2d_planks(const KtTextureSpace2D *space, SiPlankLayout *layout);
// The plank-local s and t and the plank id of a scaled texture point.
void ks_si_texspace2d_plank_at(const KtTextureSpace2D *space, KtFloat s, KtFloat t, KtFloat *local_s,
                               KtFloat *local_t, KtInt32 *id);
void ks_si_texspace2d_plank_filter(const KtTextureSpace2D *space, SiPlankFootprint *out);

#endif /* SI_PATTERN_H */
