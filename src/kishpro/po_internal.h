// Inside the pro shader library: the module context, the sky luminance models and
// the sky render data record, shared by the module's files and its tests.
#ifndef KI_PO_INTERNAL_H
#define KI_PO_INTERNAL_H

#include "ki_freelist.h"
#include "ki_hash.h"
#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_types.h"
#include "kishpro.h"
#include "kixform.h"

/* Luminance of a sky direction relative to the zenith: theta the direction's
 * elevation (0..pi/2), alpha the sun's altitude (0..pi/2), gamma the angle between
 * the direction and the sun (0..pi). */
typedef KtDouble (*KtSkyDistributionFunc)(KtDouble theta, KtDouble alpha, KtDouble gamma);
/* Zenith luminance in candela per square metre for a sun altitude. */
typedef KtDouble (*KtSkyZenithFunc)(KtDouble alpha);

namespace po {

/* Hooks the light-scattering foreground installs to follow the context's copies. */
using CopyHook = KtStatus (*)(void *source_data, void **copy_field);
using DeleteHook = KtStatus (*)(void *data);

/* Sub-allocators of one family of lights: a ready flag and free-list handles. */
template <int N> struct Utilities {
  KtNat32 ready;
  KtFreeList lists[N];
};

/* The sky lights' shared free lists: sample data (0x4C000B) and tree nodes (0x4C000C). */
using SkyUtilities = Utilities<2>;
constexpr KtNat32 kSkySampleList = 0x4C000Bu, kSkyNodeList = 0x4C000Cu;

/* The final-gather registry: the classes by key (0x4C000D records) and the free list
 * of the data records of their uses (0x4C000E). */
struct GatherRegistry {
  KtBinaryTree classes;
  KtFreeList class_records;
  KtFreeList data_records;
};

struct SkyNode;
/* What a sky light sample carries besides the light sample itself. */
struct SkySampleData {
  SkyNode *owner;       // a centre sample's node; a vertex sample's newest node
  KtVector direction;   // unit world direction
  KtFloat luminance;    // sky luminance there, cd/m^2
  KtFloat value;        // visible luminance; a centre's error after splatting
  void *blocker_primitive;
  void *blocker_polygon;
};
/* A spherical triangle of the sky's quadtree. */
struct SkyNode {
  KtNat32 flags;
  SkyNode *children[4];
  void *parent;         // a root's two root-link pointers instead
  void *centre;         // the centre light sample
  KtFloat solid_angle;
  void *vertices[3];
};
constexpr KtNat32 kSkySampleSize = sizeof(SkySampleData), kSkyNodeSize = sizeof(SkyNode);

/* The module context (one per thread). A thread's copy shares the free lists and the
 * locks of its source and owns its generator. */
struct Context {
  void *lg_data;                   // the light-scattering foreground's shared record
  CopyHook copy_hook;
  DeleteHook delete_hook;
  KtRandomGenerator generator;
  Utilities<4> area;               // area-light sampling
  Utilities<4> line_gonio;         // line-goniometric light
  SkyUtilities sky;                // sky-light sampling
  GatherRegistry gather;           // final-gather classes
  KtNat32 agarwal[12];             // importance-sampling controls of environment images
  void *ies_block;                 // the photometric block of the file being read
  KtInt32 pushed_back;             // character the photometric line reader read ahead
  KtBoolean pushed_back_pending;
  KtThreadLock area_lock;
  KtThreadLock line_gonio_lock;
  KtThreadLock sky_lock;
  KtThreadLock portal_lock;
  KtNat32 copy;                    // 0 in the master record, 1 in thread copies
  KtBoolean stubs_registered;
};

/* The calling thread's context (NULL before the module started). */
Context *context();
/* The same, NULL also where the module is not installed (slower; for set-up and
 * tear-down). */
Context *context_checked();
/* The address of the light-scattering foreground's field of the calling thread's
 * context, and the hooks it installs to follow the context's copies. */
void **ks_po_vars_get_lg_data();
KtStatus ks_po_vars_set_mt_callback(CopyHook copy, DeleteHook del);

KtStatus ks_po_skyut_init(SkyUtilities *block);
/* The area lights' free lists (vertex samples, elements, primitive nodes, tree nodes). */
KtStatus ks_po_autil_init(Utilities<4> *block);
KtStatus ks_po_autil_term(Utilities<4> *block);
/* Releases a sampling tree of an area light (not its vertex samples). */
KtStatus ks_po_qtree_destroy(Utilities<4> *block, void *node);
KtStatus ks_po_skyut_term(SkyUtilities *block);
/* The final-gather registry's tree and free lists: 0x40000006 (nothing made) when one
 * of them cannot be made; the end ORs 0x40000022 for each list that is missing. A null
 * block gives 0x40000012. */
KtStatus ks_po_gathr_init(GatherRegistry *block);
KtStatus ks_po_gathr_term(GatherRegistry *block);

/* ---- sky luminance models ---- */
KtDouble po_sky_CIE_overcast(KtDouble theta, KtDouble alpha, KtDouble gamma);
KtDouble po_sky_CIE_intermediate(KtDouble theta, KtDouble alpha, KtDouble gamma);
KtDouble po_sky_CIE_clear(KtDouble theta, KtDouble alpha, KtDouble gamma);
KtDouble po_sky_IESNA_overcast(KtDouble theta, KtDouble alpha, KtDouble gamma);
KtDouble po_sky_IESNA_intermediate(KtDouble theta, KtDouble alpha, KtDouble gamma);
KtDouble po_sky_IESNA_clear(KtDouble theta, KtDouble alpha, KtDouble gamma);
KtDouble po_sky_CIE_overcastZenithLum(KtDouble alpha);
KtDouble po_sky_CIE_intermediateZenithLum(KtDouble alpha);
KtDouble po_sky_CIE_clearZenithLum(KtDouble alpha);
KtDouble po_sky_IESNA_overcastZenithLum(KtDouble alpha);
KtDouble po_sky_IESNA_intermediateZenithLum(KtDouble alpha);
KtDouble po_sky_IESNA_clearZenithLum(KtDouble alpha);
KtDouble calcZenithLum(bool use_sqrt, KtDouble alpha, KtDouble a, KtDouble b, KtDouble c);
/* The interpolated zenith factor of the clear (clear = true) or intermediate table. */
KtDouble zenith_factor(bool clear, KtDouble alpha);

struct SkyModel {
  KtSkyDistributionFunc distribution;
  KtSkyZenithFunc zenith;
};
/* The pair of sky type `type`, or {NULL, NULL} outside 1..6. */
SkyModel sky_model(KtInt32 type);

}  // namespace po

/* The render data of one sky light for one render. */
struct _KtSkyRenderData {
  KtFloat intensity;
  KtFloat min_lod, max_lod;
  KtFloat error_bound;
  KtFloat noise_factor;
  KtFloat *noise_factor_ptr;
  KtFloat colour_temperature;
  KtColour *colour_handle;
  KtFloat radius, radius2, inverse_radius;
  KtNat32 min_level, max_level;
  KtDouble sun_altitude, sun_azimuth;
  KtDouble zenith_luminance;
  KtInt32 intensity_units;
  KtInt32 sky_type;
  KtBoolean shadows;
  KtBoolean colour_handle_owned;
  KtBoolean can_refine;
  KtInt32 shadow_transparency;
  KtColour colour;
  KtColour power;
  KtVector north, up, east;
  KtVector sun_direction;
  KtTransform transform;
  void *roots[4];
  void *worst_root;
  void *vertex_ring;
  void *root_links[4][2];
  KtSkyDistributionFunc distribution;
  KtSkyZenithFunc zenith;
  void *emission_set;     /* the tabulated sky of the area sky lights, shared by them */
  struct _KtAreaSkyTypeData *emission_users; /* the sky type data reading this render data */
};

namespace po {
/* Luminance (cd/m^2) of a unit world direction under a prerendered sky. */
KtDouble po_sky_luminance(const KtSkyRenderData *rd, const KtVector &d);
/* The tree level of a level-of-detail value. */
KtNat32 sky_level(KtFloat lod);
}  // namespace po

#endif
