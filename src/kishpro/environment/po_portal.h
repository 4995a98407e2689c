// Inside the portal light: its record, the cache of the wrapped light's values, and
// the steps its files share.
#ifndef KI_PO_PORTAL_H
#define KI_PO_PORTAL_H

#include "ki_env_light.h"
#include "kigeom.h"
#include "po_envlight.h"

namespace po {

// The context, shadow-map creation and shadow-map destruction methods of one kind of
// wrapped light.
struct PortalMethods {
  DistantContextMethod create_context;
  DistantMapMethod create_map;
  DistantMapMethod destroy_map;
};

// Change bits of KiLightPortalSetArg.
constexpr KtNat32 kPortalChangePrimitive = 0x1, kPortalChangeLight = 0x2, kPortalChangeColour = 0x10000;

}  // namespace po

struct _KtLightPortal {
  KtNat32 changes;
  KtShader *light;
  KtNat16 kind;
  KtPrim *portal;
  // The wrapped light's values at the last populate.
  KtVector location, to;        // a distant light's
  KtFloat altitude, azimuth;    // a sun light's, to "sky type"
  KtVector north, up;
  KtBitfield mode;
  KtFloat latitude, longitude;
  void *time, *sky_type;
  KtFloat intensity;            // either kind's, to "scattering"
  KtEnum intensity_units;
  KtColour colour;
  KtFloat colour_temperature;
  KtBoolean shadows;
  KtEnum shadow_type;
  KtBitfield shadow_transparency;
  KtBitfield shadow_acceleration;
  KtInt32 shadow_resolution;
  KtInt32 shadow_quality;
  KtFloat shadow_softness, shadow_tolerance;
  KtBoolean scattering;
  po::PortalMethods active, distant, sun;
  KtPrim *last_hit;
  KtBoolean last_hit_is_portal;
  KtBoolean owns_light;         // copies destroy their light
  KtBoolean counted;            // holds one count of the expansion mode
  po::ThreadCopies copies;
};

namespace po {

/* Gives the portal primitive an ancestor list that ends with itself (once) and
 * counts the record, once, among those that need the expansion mode's ancestors. */
KtStatus portal_setup_ancestors(KtLightPortal *record);
/* Takes the record's count back; the last one restores the saved expansion mode. */
KtStatus portal_uncount(KtLightPortal *record);
/* The records counted now. */
KtNat32 portal_expmode_changes();
/* The calling thread's copy of a render's record (made at its first call). */
KtLightPortal *ks_po_portal_thread_copy(KtLightPortal *record, KtStatus *status);
/* A copy of the record with a reset copy of its light; with `count` its ancestors are
 * set up and it is counted as the render's copy, without it is a thread's copy that
 * never touches the count. */
KtLightPortal *portal_copy(KtLightPortal *record, bool count);

}  // namespace po

#endif
