// The stroke module's one state record and the entry points its files share. The
// record is process-wide: the processes run on one thread at a time (the render
// thread), and nothing in them is locked.
#ifndef KI_NP_INTERNAL_H
#define KI_NP_INTERNAL_H

#include <array>
#include <cstddef>
#include <initializer_list>

#include "ki_freelist.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kinpr.h"

namespace kinpr {

constexpr KtStatus kUnknownProcess = 0x102u;
constexpr KtStatus kUnknownId = 0x20000012u;
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtNat32 kControlCount = 25;
constexpr KtNat32 kProcessFull = 0x200002u, kProcessPreview = 0x200001u;

// Bits of the per-primitive boolean word and of the default flag word.
constexpr KtNat32 kBitEnabled = 0x1, kBitSketchy = 0x2, kBitWobble = 0x4, kBitObject = 0x8;

using EdgeGeometryHook = KtStatus (*)(void *, void *);
using EdgeFlagHook = KtStatus (*)(KtNat32);

struct ViewValues {
  KtInt32 width = 0, height = 0;
  double eye[3] = {0, 0, 0}, up[3] = {0, 1, 0}, dir[3] = {0, 0, -1};
  double ue[3] = {1, 0, 0}, ve[3] = {0, 1, 0}, origin[3] = {0, 0, 0};
  KtNat32 projection = 2;
  double aspect = 1.0;
  bool wide = true;
  double min_half_width = 0.0;
};

// The width values of the stroke being drawn.
struct Widths {
  KtFloat near_size = 0, near_z = 0, far_size = 0, far_z = 0, silhouette_mul = 1;
  bool sketchy = false;
  KtFloat thin_mul = 1;
  KtNat32 flags = 0;
};

struct NpState {
  // Collection.
  _KtDriver *driver = nullptr;
  KtFunc saved_edge_geometry = nullptr, saved_image_primitive = nullptr, saved_edge_flag = nullptr;
  bool collecting = false;
  KtBoolean continuous = 1;
  KtPrim *source = nullptr;
  KtNat32 edge_flag = 0;
  _KtNPREdgeRef *building = nullptr;
  KtContents *contents = nullptr;
  // Reference-list modes of the copy or destroy in progress.
  KtBoolean deep_copy = 0, destroy_edges = 0;
  Widths widths;
  KtBoolean project_corners = 1;
  ViewValues view;
  double min_width_pixels = 1.0;
  // Defaults of the per-primitive properties.
  KtNat32 default_bits = kBitEnabled;
  _KtNPRPrimitiveData defaults{};
  KtFloat noise_offset = 0;
  std::array<KtPoint, KI_NPR_MAX_HINT_POINTS> hints{};
  KtNat32 hint_count = 0;
  KtBoolean remove_false_silhouettes = 0;
  KtFloat silhouette_tolerance = 0;
  _KtNPREdgeRef *edges = nullptr;
  KtBoolean stored_flag = 0;
  KtNat32 stored_bits = 4;
  KtNat32 render_process = kProcessFull;
  KtFreeList data_records = nullptr, edge_records = nullptr;
  KtNat32 data_property = 0, prim_property = 0;
  struct _KtMaterial *default_material = nullptr;
};

// The state; null before initialisation and after termination.
NpState *state();

// Stroke records and their lists.
void destroy_edges(_KtNPREdgeRef *list);
void reverse(_KtNPREdge *edge);

// View mapping (the cached values of the last refresh).
KtStatus refresh_view();
void world_to_image(const KtFloat *p, double *image);

// Per-primitive properties: the record a primitive holds, or null.
const _KtNPRPrimitiveData *data_of(KtPrim *prim);
KtStatus init_props(NpState &s);
// The scene primitive a primitive stands for (property 318), or null; and marking a
// scene primitive as its own source.
KtPrim *source_of(KtPrim *prim);
KtStatus mark_source(KtPrim *prim);

// The processes.
KtStatus collect_edges();
KtStatus process_edges();
KtStatus render_edges(_KtNPREdgeRef *list);

// The steps of processing, each answering the list that replaces its input.
_KtNPREdgeRef *remove_false_silhouettes(_KtNPREdgeRef *list);
_KtNPREdgeRef *sketchify_edges(_KtNPREdgeRef *list);
_KtNPREdgeRef *randomise_edges(_KtNPREdgeRef *list);
_KtNPREdgeRef *split_edges(_KtNPREdgeRef *list);
_KtNPREdgeRef *wobble_edges(_KtNPREdgeRef *list);

// Calls f(node) for every node of a list from its handle: the last appended first,
// then the first, second, ...
template <typename F> void visit(_KtNPREdgeRef *list, F &&f) {
  if (!list) return;
  _KtNPREdgeRef *node = list;
  do {
    _KtNPREdgeRef *next = node->next;
    f(node);
    node = next;
  } while (node != list);
}

// The four arrays of one ribbon, sized for the worst case of two extra corners a
// join; `kinds` has bit k set when a join of kind k was made.
struct Ribbon {
  KtFloat *positions = nullptr, *uv = nullptr;
  KtNat32 *counts = nullptr, *indices = nullptr;
  KtNat32 vertices = 0, faces = 0, used_indices = 0;
  KtNat32 max_vertices = 0, max_faces = 0;
  KtNat32 kinds = 0;
  Ribbon() = default;
  Ribbon(const Ribbon &) = delete;
  Ribbon &operator=(const Ribbon &) = delete;
  ~Ribbon();
  bool make(KtNat32 n);
  // A face of vertices counted back from the end (V - k).
  void face(std::initializer_list<KtNat32> back);
};
// The ribbon of one stroke in the image frame of the last refresh; false when it
// draws nothing (fewer than two points, no segment of any image length, no room).
bool build_ribbon(NpState &s, const _KtNPREdge &e, Ribbon &ribbon);

// The "z colour" shader's registration.
KtStatus register_z_colour();
// The illustrative post-processes.
KtStatus register_line_integral_convolution();
KtStatus register_lowpass_filter();
KtStatus register_pen();
KtStatus register_painting();
KtStatus register_random_stipple();
KtStatus register_random_grid();

// The backgrounds, the edge transparency and the blue marble.
KtStatus register_buffered_image();
KtStatus register_npr_image();
KtStatus register_edge();
KtStatus register_blue_marble();
KtStatus register_pencil_seed();
// The view direction D, screen right R and screen up V of "pencil seed" for an eye, a
// look-at point and an up vector.
void pencil_axes(KtVector eye, KtVector look, KtVector up, KtVector axes[3]);
KtStatus register_simple_wood();

// The banded reflectances; the exponent rule of their highlights: the effective
// exponent (at least 1) and, when it lies within 0.01 of a whole number, that number.
KtStatus register_phong_cartoon();
KtStatus register_phong_cartoon_3();
KtStatus register_three_band();
void highlight_exponents(KtFloat exponent, KtFloat *effective, KtInt32 *integral);

// The "shadow" shaders and their weighted lists of shadow-casting lights (circular).
struct KtShadowLight {
  struct _KtShader *light;  // not owned
  KtFloat weight;   // the light's share of the chosen lights' intensity
  KtFloat direction[3];
  KtInt32 has_direction;
  KtFloat location[3];
  KtInt32 has_location;
  KtShadowLight *next;
};
struct KtShadowLightWeight {
  struct _KtShader *light;
  KtFloat weight;
  KtShadowLightWeight *next;
};
// How the "shadow" shaders light a point (KiLightIlluminatePoint; tests put fakes here).
using ShadowIlluminateFunc = KtStatus (*)(struct _KtShader *, KtBoolean, void *, void *, KtPoint *, KtVector *,
                                          KtFloat, KtFloat, KtFloat, struct _KtLightSample **);
extern ShadowIlluminateFunc g_illuminate;
void destroy_light_list(KtShadowLight *head);
void destroy_light_list(KtShadowLightWeight *head);
KtStatus register_shadow_reflectance();
KtStatus register_shadow_transparency();

// "technical" and the light records it copies at each uniforms step (a list ending in
// null): the light's position and, for an aimed light, the unit vector of its aim.
struct KtTechnicalLight {
  KtFloat position[3];
  KtFloat direction[3];  // (0, 0, 0) for a light that shines all round
  KtTechnicalLight *next;
};
void clean_up_lights(KtTechnicalLight *head);
// The records of the point, spot and distant lights of a circular list of light
// references, newest first; null for none.
KtTechnicalLight *technical_lights(const struct _KtGenericReference *list);
KtStatus register_technical();

// The foregrounds "two shaders" and "npr atmospheric".
KtStatus register_two_shaders();
KtStatus register_npr_atmospheric();
// The noise the atmosphere's fog and flake outlines read (KiNoise2; tests put fakes here).
using Noise2Func = KtFloat (*)(KtDouble, KtDouble);
extern Noise2Func g_noise2;
// The flakes of one "npr atmospheric" instance, refilled by its uniforms step.
constexpr KtNat32 kSnowSlots = 127;
struct KtSnowFlakes {
  KtFloat radius_squared;
  KtFloat jitter;
  KtFloat noise_amplitude_squared;
  KtFloat noise_frequency;
  KtFloat colour[3];
  KtNat8 occupied[kSnowSlots];
};
// Draws one layer of flakes over a colour at image position (x, y), both 0 to 1 across
// the picture, with `frequency` cells across and down it.
void snow_func(KtColour &colour, const KtSnowFlakes *flakes, KtFloat x, KtFloat y, KtFloat frequency, KtFloat amount);
// The jitter table the instances share (null while none is loaded) and how many hold it.
const KtFloat *snow_jitter_table();
KtNat32 snow_jitter_holders();

// The eight row functions of blit_stroke, by 4 alpha + 2 intensity + 1 depth.
using BlitRow = const KtFloat *(*)(const KtFloat *coverage, KtInt32 first, KtInt32 end, std::ptrdiff_t index,
                                   KtFloat *pixels, KtFloat *alpha, KtFloat *intensity, KtFloat *depth, KtFloat z,
                                   KtFloat f, KtFloat alpha_value, const KtFloat *colour);
extern const BlitRow kBlitRows[8];

}  // namespace kinpr

#endif
