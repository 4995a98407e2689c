// The private block of a "wrapped roof shingles" instance and its height function,
// for the shader's own file and its tests.
#ifndef KI_PO_SHINGLES_HPP
#define KI_PO_SHINGLES_HPP

#include "po_shaders.hpp"

namespace po {

struct Shingles;

/* Whether a point lies on the tile it was classified against. */
enum class Edge : KtNat32 { inside = 1, outside = 2 };

/* A bottom-edge profile: (s_rel, t_rel, tile width, edge limit, out distance up to
 * the edge, block). */
using Classifier = Edge (*)(double, double, double, double, double *, const Shingles &);

/* What the uniforms entry works out once per refresh (W the tile width, H the row
 * pitch, both in texture units at the effective scale). */
struct Shingles {
  KtFloat scale;             // effective scale: "scale", at least 1e-4
  KtFloat offset_variation;  // "vertical offset variation"
  KtFloat row_offset;        // "row offset"
  KtFloat grain_depth;
  KtFloat inverse_grain_s, inverse_grain_t;
  KtFloat grain_threshold;
  KtFloat side_chamfer, bottom_chamfer;
  KtFloat width, pitch, inverse_width, inverse_pitch;
  KtFloat h_top, h_bot;      // heights of a tile at its covered top and its bottom edge
  KtFloat drop_amplitude;    // the largest drop of a bottom edge
  KtFloat row_shift;
  KtFloat chamfer_width, right_chamfer, chamfer_depth;
  KtFloat bottom_reach, bottom_slant, bottom_depth;
  KtFloat rise;              // h_bot - h_top
  KtFloat grain_frequency_s, grain_frequency_t;
  KtFloat notch[4];          // "Double castellated": the notches' ends
  KtFloat saw_rise, saw_flat, saw_fall, saw_height, saw_rise_flat;
  KtFloat slot_r, slot_l1, slot_l2, slot_r2;
  KtFloat slot_lift, slot_ramp_base, slot_ramp_rise, slot_drop_base, slot_drop_amplitude;
  KtFloat slot_ramp_end, slot_drop_end, ramp_normaliser;
  Classifier classify;       // the profile of "pattern"
};

/* The height of the roof at (s, t); data is the block. */
KtFloat kawara_st_func(KtDouble s, KtDouble t, void *data);

/* The profiles of "pattern" 1 to 4. */
Edge classify_point_rectangular(double s_rel, double t_rel, double width, double limit, double *distance,
                                const Shingles &b);
Edge classify_point_blocky(double s_rel, double t_rel, double width, double limit, double *distance,
                           const Shingles &b);
Edge classify_point_saw(double s_rel, double t_rel, double width, double limit, double *distance, const Shingles &b);
Edge classify_point_soft_saw(double s_rel, double t_rel, double width, double limit, double *distance,
                             const Shingles &b);

}  // namespace po

#endif
