// The energy part's values: the percentage done and the energy shot behind it, the
// maximum radiosity, the ambient colour and the settings the energy bookkeeping
// reads (minimum transfer ratio, maximum bounces, percent mode, overshoot), and the
// loop part's counters, with what each reset clears.

#include "rp_internal.h"

namespace rp {

KtStatus ks_ra_init_energy(State &s) {
  s.min_transfer_ratio = 0.0f;
  s.shot_energy = 0.0f;
  s.percent_done = 0.0f;
  s.convergence = 0.0f;
  s.max_bounces = 0;
  s.ambient = 0;
  s.scene_size_valid = false;
  s.percent_mode = 0;
  s.overshoot = 0.0f;
  Globals &g = ks_ra_globals();
  g.ambient = g.average = KtColour{0, 0, 0};
  return 0;
}

KtStatus ks_ra_reset_energy(State &s, KtNat32 reset) {
  Globals &g = ks_ra_globals();
  s.max_radiosity_valid = false;
  s.max_radiosity = KtColour{0, 0, 0};
  g.ambient = KtColour{0, 0, 0};
  s.shot_energy = 0.0f;
  s.percent_done = 0.0f;
  s.accumulated_time = 0.0;
  s.converged_by_time = false;
  s.overshoot = 0.0f;
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) {
    s.min_transfer_ratio = 0.0f;
    s.max_bounces = 0;
    s.ambient = 0;
    s.scene_size_valid = false;
    s.percent_mode = 0;
    g.average = KtColour{0, 0, 0};
  }
  return 0;
}

KtStatus ks_ra_reset_loop(State &s, KtNat32 reset) {
  s.sources_shot = 0;
  s.step_fraction = 0.0f;
  s.resume_pending = false;
  ks_ra_globals().converged = false;
  if (reset == KI_PROCESS_RADIOS_RESET || reset == KI_PROCESS_RADIOS_RESET_KEEP_RESULT) s.step_count = 10;
  return 0;
}

}  // namespace rp
