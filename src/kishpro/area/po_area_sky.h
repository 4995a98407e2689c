// The sky emission of the area sky light, as the area sampling and the tests see it.
#ifndef KI_KISHPRO_PO_AREA_SKY_H
#define KI_KISHPRO_PO_AREA_SKY_H

#include "ki_area_sky.h"
#include "ki_emission.h"
#include "ki_light.h"

namespace po {
// The side of the table of sky luminance for a minimum level of detail (at least 5).
KtNat32 area_sky_grid(KtFloat min_lod);
// The sky of a prerendered sky render data as a pre-processed type-C emission set.
KtEmissionSet *area_sky_tabulate(const KtSkyRenderData *rd);
// The sky radiance a sample of a kind-2 type data receives; 0 (and black) for none.
KtBoolean ks_po_sky_radiance(const KtAreaTypeData *type_data, const KtLightSample *sample, KtColour *out);
}  // namespace po

#endif
