// The post-process module brought up for a benchmark program: the kernel with the
// screen buffer, farm, shading and interfaces modules (whose start registers the
// built-in shaders), a display that answers the interrupt check and takes text (the
// farm's pseudo driver passes both on to the current driver), and screen-buffer
// output off.
#ifndef KI_BENCH_POST_H
#define KI_BENCH_POST_H

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"

namespace kibench {

inline KtStatus post_no_interrupt(void) { return 0; }
inline KtStatus post_no_text(const char *) { return 0; }
inline KtStatus post_display_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  *word = id == KI_CALLBACK_DRIVER_CHECK_INTERRUPT ? ki::as_func(post_no_interrupt)
          : id == KI_CALLBACK_DRIVER_TEXT_OUTPUT   ? ki::as_func(post_no_text)
                                                   : nullptr;
  return *word ? 0 : KI_STATUS_BAD_ARG;
}
inline KtStatus post_display_entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("bench display"));
  if (query == KI_QUERY_CALLBACK) return ki::answer(a, ki::data_func(post_display_call_back));
  return 0;
}

inline void post_kernel() {
  kernel();
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryColourUtilities);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryPostprocess);
  KiSystemStart();
  KiDriverSet(KiDriverCreate(post_display_entry));
  KsModuleUpdate("kishpost");
  _data on = ki::data_bool(1);
  KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on);
}

}  // namespace kibench

#endif
