// The session manager's units of the entity model brought up for a benchmark
// program, in their start-up order: the first units (its record, threads,
// notifications, strings, user data, messages, utilities and the application
// context), and once with the kernel, everything up to sessions and the root
// directory.
#ifndef KI_BENCH_SESMAN_H
#define KI_BENCH_SESMAN_H

#include "ki_bench_kernel.h"
#include "sn_internal.h"

namespace kibench {

inline void sesman_first_units() {
  ks_sn_vars_initialise();
  ks_sn_thred_initialise();
  ks_sn_notfy_initialise();
  ks_sn_strng_initialise();
  ks_sn_udata_initialise();
  ks_sn_msgs_initialise();
  ks_sn_utils_initialise();
  ks_sn_appl_initialise();
}

inline void sesman_units() {
  static const bool up = [] {
    kernel();
    sesman_first_units();
    ks_sn_mask_initialise();
    ks_sn_tree_initialise();
    ks_sn_shdes_initialise();
    ks_sn_dir_initialise();
    ks_sn_ref_initialise();
    ks_sn_sess_initialise();
    ks_sn_tree_update();
    return true;
  }();
  (void)up;
}

}  // namespace kibench

#endif
