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
#include "po_agarwal.h"
#include "po_thread_copies.h"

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
 * locks of its source and owns its generator, its sampling run state and its copies
 * of per-render records. */
struct Context {
  void *lg_data;                   // the light-scattering foreground's shared record
  CopyHook copy_hook;
  DeleteHook delete_hook;
  KtRandomGenerator generator;
  Utilities<4> area;               // area-light sampling
  Utilities<4> line_gonio;         // line-goniometric light
  SkyUtilities sky;                // sky-light sampling
  GatherRegistry gather;           // final-gather classes
  AgarwalState agarwal;            // importance sampling of environment images (per thread)
  ThreadCopyCache copies;          // this thread's copies of per-render environment and portal records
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

/* Holds one of the module context's locks for a scope; nothing is held before the
 * module starts or when the lock cannot be taken. */
class ContextLock {
 public:
  explicit ContextLock(KtThreadLock Context::*which) {
    const Context *c = context();
    lock_ = c ? c->*which : nullptr;
    KtStatus s = 0;
    if (lock_) KiThreadDebugLock(lock_, &s);
    if (s != 0) lock_ = nullptr;
  }
  ~ContextLock() {
    KtStatus s = 0;
    if (lock_) KiThreadDebugUnlock(lock_, &s);
  }
  ContextLock(const ContextLock &) = delete;
  ContextLock &operator=(const ContextLock &) = delete;

 private:
  KtThreadLock lock_ = nullptr;
};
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
/* The line goniometric light's free lists (end-point samples, segment records, links,
 * tree nodes): 0x40000012 for a missing or ready block, 0x40000002 for a list already
 * there, 0x20000006 when one cannot be made (the others go again). Term: 0x40000012
 * unless ready, 0x40000002 for each list missing; ready is cleared when all went. */
KtStatus ks_po_lgutl_init(Utilities<4> *block);
KtStatus ks_po_lgutl_term(Utilities<4> *block);
/* Releases a sampling tree of an area light (not its vertex samples). */
KtStatus ks_po_qtree_destroy(Utilities<4> *block, void *node);
/* For lights lighting through an area light's render data in their render-data slot:
 * its primitive (null without one), and the area light's shadow map made with the
 * area light's own settings and moved into `light`, the area light keeping its own
 * map; dropping destroys `light`'s map. 0x40000012 for a missing argument. */
void *borrowed_area_primitive(void *light);
KtStatus borrow_area_shadow(void *light, void *area_shader);
KtStatus drop_borrowed_shadow(void *light, void *area_shader);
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
/* The unit direction of an azimuth (from north towards east) and a zenith angle, both
 * in degrees, in a prerendered sky's frame. */
void ks_po_angles_to_direction(const KtFloat *azimuth, const KtFloat *zenith, const KtSkyRenderData *rd,
                               KtVector *out);
/* The tree level of a level-of-detail value. */
KtNat32 sky_level(KtFloat lod);
}  // namespace po

#endif
