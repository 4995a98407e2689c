// A session's radiosity data: its start and end with the session, and the tone mode
// it keeps for the tone mapping of radiosity solutions.

#include <cstring>

#include "radiosity/sn_radio.h"

namespace {
constexpr KtFloat kDefaultConvergence = 46.34584f;
}

KtStatus ks_sn_radiosity_data_initialise(KtRadiosityData *d) {
  if (!d) return kSnBad;
  std::memset(d, 0, sizeof *d);
  d->phase = -1;
  d->convergence = kDefaultConvergence;
  // Without a radiosity control the convergence phases end at the default shares of
  // the convergence (with none at all every solution would stop after its primaries).
  d->phase_fraction[0] = 0.3f;
  d->phase_fraction[1] = 0.9f;
  d->phase_fraction[2] = 1.0f;
  d->change_count = 1;
  return 0;
}

KtStatus ks_sn_radiosity_data_set_tone_mode(KtRadiosityData *d, KtNat32 mode) {
  if (!d || mode > 2) return kSnBad;
  const KtNat32 bits = mode == 1 ? kSnRadiosityToneLinear : mode == 2 ? kSnRadiosityTonePiecewise : 0u;
  if ((d->int_flags & kSnRadiosityToneBits) == bits) return 0;
  d->int_flags = (d->int_flags & ~kSnRadiosityToneBits) | bits;
  ++d->change_count;
  return 0;
}

KtNat32 ks_sn_radiosity_data_get_tone_mode(const KtRadiosityData *d) {
  if (!d) return 0;
  if (d->int_flags & kSnRadiosityToneLinear) return 1;
  if (d->int_flags & kSnRadiosityTonePiecewise) return 2;
  return 0;
}
