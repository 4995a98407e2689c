// Inside the pro shader library: the goniometric light record and the frame and
// normalisation helpers the photometric readers and the goniometric lights share.
#ifndef KI_PO_GONIO_H
#define KI_PO_GONIO_H

#include "ki_emission.h"
#include "ki_gonio.h"
#include "kishpro_area.h"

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

// The frame of a distribution as one light that emits it sees it: V the vertical
// axis (opposite the aim), H0 and H90 the zero- and quarter-azimuth axes. Lights
// built on a goniometric light's record keep a frame of their own, so that what
// they do to it never reaches the shared record nor another light built on it.
struct GonioAxes {
  KtVector V, H0, H90;
};
// The frame of the record: its axis and its two equator planes' normals.
GonioAxes gonio_axes(const KtGonioLight *light);
// Whether the distribution can shape emission: it has an emission function and was
// neither left uniform by a failed load nor by a failed normalisation.
bool gonio_usable(const KtGonioLight *light);
// Negates H0 and H90 in place and returns its argument. The azimuth of a direction
// toward the light is then that of the opposite, emitted direction.
GonioAxes *ks_po_extgon_mirror_orientation(GonioAxes *axes);
// The angles (radians) at which the light emits toward a point that sees it in unit
// direction `direction`, on mirrored axes: theta from the aim, phi from H0 toward
// H90 in [0, 2 pi), 0 on the axis. 0x40000002 for a direction shorter than 1e-6.
KtStatus ks_po_extgon_angles_from_direction(const GonioAxes *axes, const KtVector *direction, KtDouble *phi,
                                            KtDouble *theta);
// out = -(cos phi sin theta u + sin phi sin theta v + cos theta n): the direction
// toward a light emitting at (phi, theta) in the frame (u, v, n).
void pos_from_angles(const KtVector &u, const KtVector &v, const KtVector &n, KtDouble phi, KtDouble theta,
                     KtVector *out);
// The tangent frame of a polygon's unit normal: u = normalise(n x a) with a the
// coordinate axis along the normal's smallest component (Y when x and y tie), v = n x u.
void ks_po_gonio_polygon_frame(const KtFloat normal[3], KtVector *u, KtVector *v);
// The distribution integrated over the hemisphere about `normal` on a 36 x 72 grid of
// 2.5 and 5 degree cells (corner means, single precision), seen through `axes`. The
// status of a direction the frame cannot place ends it.
KtStatus ks_po_gonio_hemisphere(const KtGonioLight *light, const GonioAxes *axes, const KtFloat normal[3],
                                KtFloat *weight);

// One byte of the goniometric light's 8-bit look-up map: a float emission value times
// the intensity scale, clamped to 0..255 (NaN gives 0).
KtNat32 ks_po_gonio_map_byte(KtFloat value, KtFloat scale);

}  // namespace po

// The type data of an area goniometric light (kind KI_AREA_TYPE_GONIOMETRIC): the
// distribution the goniometric light made for the render, and what this light alone
// derives from it at its prerender, its mirrored frame and its normalisation, so that
// several lights on one distribution never see each other's. Destroying it, also as
// part of the area render data holding it, gives that render data back: the light
// that borrowed it loses it from its render-data slot.
struct _KtAreaGonioTypeData {
  KtNat32 kind;
  KtNat32 unused;
  KtGonioLight *gonio;  // not owned; null without a goniometric light
  po::GonioAxes axes;   // mirrored, valid in emission mode 1
  KtFloat factor;       // area normalisation factor
  struct _KtGenericLight *borrower;  // the light lighting with `area`, or null
  KtAreaRenderData *area;            // the area render data holding this type data, or null
};

#endif
