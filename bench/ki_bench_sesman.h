// The session manager's units of the entity model brought up for a benchmark
// program, in their start-up order: the first units (its record, threads,
// notifications, strings, user data, messages, utilities and the application
// context), and once with the kernel, everything up to sessions and the root
// directory.
#ifndef KI_BENCH_SESMAN_H
#define KI_BENCH_SESMAN_H

#include <cstdarg>

#include "ki_bench_kernel.h"
#include "ki_module.hpp"
#include "kidriver.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shading/sn_shader_desc.h"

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

// For session views that render: a renderer module (number 12) that answers its
// processes and does nothing, an application that says nothing, and a driver that
// takes nothing.
inline KtStatus render_nothing(KtNat32) { return 0; }
inline KtStatus start_nothing(void) { return 0; }
inline constexpr ki::ModuleInfo kNoRenderer{.number = 12, .name = "no renderer", .banner = nullptr, .version = 1,
                                            .initialise = start_nothing, .terminate = start_nothing,
                                            .execute = render_nothing};
inline KtStatus no_renderer(KtNat32 query, _data *answer) { return ki::answer_entry(kNoRenderer, query, answer); }
inline KtInt32 quiet(_KtEntity *, KtNat32, KtNat32, const char *, _data *, va_list) { return 0; }
inline KtStatus quiet_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvqui"));
  return KI_STATUS_FAIL;
}

}  // namespace kibench

#endif
