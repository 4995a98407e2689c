// The session manager's first units (its record, threads, notifications, strings,
// user data, messages, utilities and the application context), brought up in their
// start-up order for a benchmark that needs entities.
#ifndef KI_BENCH_SESMAN_H
#define KI_BENCH_SESMAN_H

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

}  // namespace kibench

#endif
