// Final-gather class 1 of the radiosity solution: its six call-backs and the module
// part that registers them.
#ifndef KI_RP_GATHER_H
#define KI_RP_GATHER_H

#include "ki_final_gather.h"
#include "ki_light.h"
#include "rp_internal.h"

namespace rp {

// The class's own record, argument 1 of the data: the "area" light over a group of
// the copied primitives, and whether an argument changed since it was prepared.
struct GatherRecord {
  KtBitfield flags;
  struct _KtShader *light;
  _pref *list;
};
constexpr KtBitfield kGatherChanged = 0x1u;

KtStatus rp_final_gather_begin(void *owner, KtNat32 key, KtFinalGatherData **data);
KtStatus rp_final_gather_end(KtFinalGatherData *data);
KtStatus rp_final_gather_samples(KtFinalGatherData *data, const KtPoint *point, const KtVector *normal,
                                 KtLightSample **out);
KtStatus rp_final_gather_irradiance(KtFinalGatherData *data, const KtPoint *point, const KtVector *normal,
                                    KtColour *colour, KtBoolean *received);
KtStatus rp_final_gather_data_get_arg(KtFinalGatherData *data, KtNat32 key, _data *value);
KtStatus rp_final_gather_data_set_arg(KtFinalGatherData *data, KtNat32 key, const _data *value);

// The light a ring of samples brings: each sample's colour by its intensity factor.
KtColour rp_sample_sum(const KtLightSample *ring);

// Registers class 1 with the registry when the pro shader library runs (else 0).
KtStatus ks_rp_init_gather(State &s);
KtStatus ks_rp_term_gather(State &s);

}  // namespace rp

#endif
