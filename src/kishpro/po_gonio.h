// Inside the pro shader library: the goniometric light record and the frame and
// normalisation helpers the photometric readers and the goniometric lights share.
#ifndef KI_PO_GONIO_H
#define KI_PO_GONIO_H

#include "ki_emission.h"
#include "ki_gonio.h"

struct _KtGonioLight {
  KtFloat power;            // radiometric, after normalisation
  KtFloat lamp_flux;        // lumens, as the photometric file states it
  KtFloat plane1[4];        // normal toward phi = 90 degrees, offset
  KtFloat plane2[4];        // normal toward phi = 0, offset
  KtFloat intensity;
  KtFloat uniform_intensity;
  KtNat32 unit_kind;
  KtPoint position;
  KtPoint aim;
  KtPoint up;
  KtFloat spin;             // degrees
  KtVector axis;            // from the aim point toward the light
  KtColour colour;
  const char *file_name;    // the caller's, used while loading
  KtBoolean load_failed;
  KtBoolean uniform;
  void *emission_data;      // owned through free_func
  KtFloat file_scale;
  KtGonioEmissionFunc emission;
  KtGonioNormaliseFunc normalise;
  KtGonioFreeFunc free_func;
  KtFloat reported_power;
};

namespace po {

KtStatus ks_po_gonio_normalise(KtGonioLight *light, const KtColour *colour, KtFloat maximum, KtFloat integral,
                               KtStatus so_far);
KtStatus ks_po_maths_calc_equator_planes(KtGonioLight *light);
KtStatus ks_po_maths_angles_from_points(const KtGonioLight *light, const KtPoint *point, KtDouble *phi,
                                        KtDouble *theta);
KtStatus ks_po_maths_angles_from_direction(const KtGonioLight *light, const KtVector *direction, const KtPoint *origin,
                                           const KtPoint *point, KtDouble *phi, KtDouble *theta, bool use_origin);
KtFloat ks_po_maths_spherical_integrate(const KtEmissionSet *set, KtFloat *maximum);

// One byte of the goniometric light's 8-bit look-up map: a float emission value times
// the intensity scale, clamped to 0..255 (NaN gives 0).
KtNat32 ks_po_gonio_map_byte(KtFloat value, KtFloat scale);

}  // namespace po

#endif
