// The paving pattern that the paving colour and the paving displacement share: slabs
// are the cells of a jittered cubic lattice, the mortar runs along the walls half way
// between neighbouring lattice points. Both shaders classify a point through the one
// joint() below, so that the relief's joints fall exactly on the painted mortar.
#ifndef KI_PO_PAVING_HPP
#define KI_PO_PAVING_HPP

#include "ki_types.h"

struct _KtTextureInfo;

namespace po::paving {

constexpr KtNat32 kJitters = 259;         // J[0..258]: a window of three per lattice hash
constexpr KtNat32 kGpuTriples = 256;      // the GPU table: triple n is (J[n], J[n+1], J[n+2])
constexpr KtInt32 kSeed = 1000;
constexpr KtFloat kThird = 3.3333333f;    // the pattern's variation scales are thirds of a period
constexpr double kTiny = 1e-6;
constexpr double kBlendStart = 0.8;  // of M: where stone starts to show through the mortar

struct P3 {
  KtFloat x, y, z;
};

// The jitter tables of one instance. `draws` keeps the generator's values from seed
// 1000, made once; a new "shape variation" scales them into `jitter` and `gpu`.
struct Tables {
  KtFloat draws[kJitters];
  KtFloat jitter[kJitters];
  KtFloat gpu[3 * kGpuTriples];
};

// New tables (draws made, jitter and GPU table cleared), or null without memory.
Tables *tables_create();
void tables_destroy(Tables *t);
// The jitter (r - 0.5) x variation and the GPU triples.
void tables_fill(Tables &t, KtFloat variation);

// The texture description of the GPU triples in place of *slot's old one (destroyed
// without its data); null when none can be made.
void describe_gpu_table(_data &slot, KtFloat *triples);
void destroy_gpu_table(_data &slot);

// The pattern arguments shared by both shaders.
struct Periods {
  KtFloat frequency;   // 1 / (c x scale), 1e6 when that is below 1e-6
  KtFloat mortar;      // the mortar fraction m
  KtFloat c;           // "slab size" + "mortar size"
};
Periods periods(KtFloat scale, KtFloat slab, KtFloat mortar);
// 3.3333333 c over a variation scale, the divisor 1e-6 when the scale is not above it.
KtFloat variation_frequency(KtFloat c, KtFloat scale);
// trunc(floor(variation / 2 + 1/2)) + 1.
KtInt32 search_range(KtFloat variation);

// The nearest moved lattice points and the distances of the nearest three.
struct Cells {
  P3 n1{0, 0, 0}, n2{0, 0, 0};
  KtFloat d1 = 0, d2 = 0, d3 = 0;
};
Cells find_nearest_cells(P3 q, KtInt32 range, const KtFloat *jitter);
// The unit wall normal and the factor that turns a distance across the wall into one
// along the surface of normal `normal`.
KtFloat get_wall_distance_scale(P3 n1, P3 n2, const KtVector &normal, P3 *wall);
KtFloat mortar_distorted_size(P3 q, KtFloat base, KtFloat irregularity);

// Where a point lies in the pattern: D its distance from the wall along the surface
// (smoothed near corners), M the local mortar width, g the corner measure; in the
// mortar when D < M.
struct Joint {
  Cells cells;
  P3 wall{0, 0, 0};
  double D = 0;
  double M = 0;
  double g = 0;
};
struct Pattern {
  KtInt32 range;
  const KtFloat *jitter;
  KtFloat mortar;           // m
  KtFloat half_irregularity;
  KtFloat smoothness;       // sigma
};
// The joint at q for the surface of normal `normal`. Near a corner (g below the
// smoothness) D becomes (g / smoothness) times the base width m, or times the local
// width M where `distorted_corners` (the footprint-averaged colour).
Joint joint(const Pattern &p, P3 q, const KtVector &normal, bool distorted_corners = false);

// The mix weight of stone at D in the band 0.8 M..M (0 deeper in the mortar).
double stone_weight(const Joint &j);

// What the relief's height function reads (the first uniform of a "paving"
// displacement). The tables hold the jitter the pattern search uses.
struct Relief {
  KtFloat shape, smoothness, mortar, height1, height2, height_frequency, grain, grain_frequency;
  KtFloat centre, edge, variation, mortar_frequency, half_irregularity;
  KtInt32 range;
  Tables *tables;
};
constexpr double kFlatCore = 0.1;  // of the joint's width about the wall: mortar at its centre height

// One noise value at k q.
KtFloat noise_at(P3 q, KtFloat k);
// The stone's height at q, the mortar's at relative position rho (0 on the wall,
// 1 at the slab's edge), and the relief's height at q.
KtFloat stone_height(P3 q, const Relief &r);
KtFloat mortar_height(P3 q, double rho, const Relief &r);
KtFloat paving_P_func(const KtPoint *point, void *relief);

// The calling thread's shading normal (the z axis without one).
KtVector shading_normal();

}  // namespace po::paving

// The GPU programs' slab search, the same in both languages but for the vector type
// V3, the remainder MOD and the look-up TEX: the 27 lattice points about floor(Q),
// each jittered by the table's triple of its hash, the two nearest distances.
#define KI_PAVING_GPU_SEARCH(V3, MOD, TEX)                                                         \
  V3 " Q = Frequency * (P + PatternOffset);\n"                                                     \
  V3 " base = floor(Q);\n"                                                                         \
  "float d1 = 1000000.0, d2 = 1000000.0;\n"                                                        \
  "for (int i = -1; i <= 1; i++)\n"                                                                \
  "  for (int j = -1; j <= 1; j++)\n"                                                              \
  "    for (int k = -1; k <= 1; k++) {\n"                                                          \
  "      " V3 " C = base + " V3 "(float(i), float(j), float(k));\n"                                \
  "      float h = abs(" MOD "(dot(C, " V3 "(7.65, 21.23, 5.13)), 256.0)) * 0.00390625;\n"          \
  "      " V3 " e3 = Q - (C + " TEX "(DispLUT, h).rgb);\n"                                         \
  "      float e = dot(e3, e3);\n"                                                                 \
  "      if (e < d1) { d2 = d1; d1 = e; } else if (e < d2) { d2 = e; }\n"                          \
  "    }\n"                                                                                        \
  "d1 = sqrt(d1);\n"                                                                               \
  "d2 = sqrt(d2);\n"

// The helpers both programs carry: the distorted mortar width (never below 0.001)
// and the wall's scale to the surface.
#define KI_PAVING_GPU_HELPERS(V3, L)                                                               \
  "float " L "_mortar_width(" V3 " Q, float base, float irregularity) {\n"                         \
  "  return max(base + irregularity * (1.0 - 2.0 * ksd_noise3(5.0 * Q)), 0.001);\n"                \
  "}\n"                                                                                            \
  "float " L "_wall_scale(" V3 " n1, " V3 " n2, " V3 " N) {\n"                                     \
  "  float c = dot(normalize(n2 - n1), N);\n"                                                      \
  "  float s = sqrt(max(1.0 - c * c, 0.0));\n"                                                     \
  "  return s >= 0.000001 ? 1.0 / s : 1.0;\n"                                                      \
  "}\n"                                                                                            \
  "float " L "_relative_position(float D, float M) {\n"                                            \
  "  return clamp(D / M, 0.0, 1.0);\n"                                                             \
  "}\n"

#endif
