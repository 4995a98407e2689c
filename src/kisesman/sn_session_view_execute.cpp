/*
 * sn_session_view_execute.cpp - the render of a session view's update: the overall
 * progress stream, the main-render stream, and the run of the view's current method
 * on its driver with the interrupt check installed for the run.
 */
#include "kidriver.h"
#include "sn_internal.h"
#include "sn_progress.h"
#include "sn_session_view.h"
#include "sn_session_view_update.h"

namespace {

constexpr KtNat32 kProgressExecution = 0x170E00u;
constexpr KtNat32 kProgressMainRender = 0x170C00u, kMessageMainRender = 617u;

// The driver protocol of the update in hand: how often the interrupt check is
// installed and the call-back it stands in for.
KtNat32 g_interrupt_nesting = 0;
KtFunc g_saved_interrupt = nullptr;

// The renderers poll this through the driver; outside an update nothing is
// interrupted (the driver keeps the call-back when it had none to give back).
KtStatus check_interrupt(void) {
  const KtSessionViewData *v = sn_session_view_updating();
  return v ? sn_session_view_check_interrupt(v) : 0;
}

// Installs the interrupt check on the driver for one run; only the outermost run
// puts the saved call-back back.
struct InterruptCheck {
  explicit InterruptCheck(_KtDriver *d) : driver(d) {
    if (!driver) return;
    if (g_interrupt_nesting++ == 0) {
      g_saved_interrupt = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
      KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, ki::as_func(check_interrupt));
    }
  }
  ~InterruptCheck() {
    if (!driver) return;
    if (--g_interrupt_nesting == 0) {
      if (g_saved_interrupt) KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, g_saved_interrupt);
      g_saved_interrupt = nullptr;
    }
  }
  InterruptCheck(const InterruptCheck &) = delete;
  InterruptCheck &operator=(const InterruptCheck &) = delete;
  _KtDriver *driver;
};

// Runs the view's current method by its process id on the view's driver (made
// current by begin-update).
KtStatus run_method(KtSessionViewData *v) {
  const KtRenderMethod *m = v->current_method;
  if (!m || !m->execute) return kSnBad;
  InterruptCheck check(static_cast<_KtDriver *>(v->driver));
  return KiExecute(m->execute);
}

}  // namespace

KtStatus sn_session_view_execute(KtSessionViewData *v) {
  if (!v || !v->session) return kSnBad;
  _KtEntity *session = v->session->entity;
  KtStatus result = ks_sn_progress_begin(session, kProgressExecution, 1, 0);
  if (!KI_FAILED(result)) {
    result = ks_sn_progress_begin(session, kProgressMainRender, 1, kMessageMainRender);
    if (!KI_FAILED(result)) {
      result = run_method(v);
      ks_sn_progress_end(session, kProgressMainRender);
    }
    ks_sn_progress_end(session, kProgressExecution);
  }
  // The overall stream is reported complete whatever the render gave.
  if (!KI_FAILED(ks_sn_progress_begin(session, kProgressExecution, 1, 0))) {
    ks_sn_progress_percent(session, kProgressExecution, 100.0, 0);
    ks_sn_progress_end(session, kProgressExecution);
  }
  return result;
}
