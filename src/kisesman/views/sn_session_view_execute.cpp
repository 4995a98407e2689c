/*
 * sn_session_view_execute.cpp - the main render of a session view: the other
 * phases' render hooks around it, the choice of renderer by the method's
 * capabilities, the run of a renderer on the view's driver with the interrupt
 * check, the scan progress marker and the low-resolution preview installed, and
 * the annotation of the finished picture.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>

#include "ki_image.h"
#include "kidriver.h"
#include "kimemman.h"
#include "ki_geom_lists.h"
#include "kiview.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"

namespace {

constexpr KtNat32 kCallbackRenderStyleExecute = 0x8C0400u;
using RenderStyleExecute = KtStatus (*)(_KtShader *);

constexpr KtNat32 kCapQtvr = 219, kCapRealTime = 212, kCapIir = 218, kCapZentil = 220, kCapNoImageCopy = 216,
                  kCapOwnPreview = 217;
constexpr KtNat32 kBusyHighlight = 0x4u, kBusyToneSetUp = 0x20000u;
constexpr KtNat32 kIntSubImageUsed = 0x10u, kIntViewChanged = 0x20000u, kIntListChanged = 0x40000u;
constexpr KtNat32 kProcessPreview = 0x200001u;

// The driver call-back protocol of the update in hand (cleared when an update
// begins): how often the interrupt check is installed and what it stands in for,
// the scan-index call-back the wrapper stands in for, and whether a row went
// through the wrapper.
struct Protocol {
  // Counts installs that have not been removed yet. The first one saves and replaces the driver's
  // check, and the removal that brings the count back to 0 restores it.
  KtNat32 interrupt_nesting;
  KtFunc saved_interrupt;
  KtFunc saved_scan_index;
  // Kept apart from the pointer because the driver may have had no scan-index call-back: a null
  // saved_scan_index with this set means "saved, and there was none".
  bool scan_index_saved;
  bool row_seen;
};
Protocol g_protocol{};

KtSnModule *module() { return ks_sn_module(); }

// The renderers poll this through the driver; outside an update nothing is
// interrupted.
KtStatus check_interrupt(void) {
  // The driver call-back carries no view argument, so the view is found through the update in
  // progress.
  const KtSessionViewData *v = sn_session_view_updating();
  return v ? sn_session_view_check_interrupt(v) : 0;
}

// A view without a method has no capabilities, so callers need not test current_method first.
bool has(const KtSessionViewData *v, KtNat32 capability) {
  return v->current_method && ks_sn_render_method_has_capability(v->current_method, capability);
}

_KtDriver *driver_of(const KtSessionViewData *v) { return static_cast<_KtDriver *>(v->driver); }

_KtEntity *session_of(const KtSessionViewData *v) { return v->session ? v->session->entity : nullptr; }

// Whether the scan progress marker is drawn on this view.
bool marker_wanted(const KtSessionViewData *v) {
  // The order decides: a driver that is not a window driver rules the marker out, then the view's
  // own flag turns it on whatever the module says. Otherwise the module's controls choose, with
  // bit 0x4 for attached views and bit 0x2 for the others. Without a module there is no marker.
  if (!(v->view_int_flags & kSnViewWindowDriver)) return false;
  if (v->view_flags & 0x20000000u) return true;
  const KtNat32 flags = module() ? module()->controls.sview_flags : 0;
  const bool attached = v->view_int_flags & kSnViewAttached;
  return attached ? (flags & 0x4u) : (flags & 0x2u);
}

// Runs in place of the driver's own scan-index call-back and passes the row on first. If that call
// fails, its status goes back to the renderer and progressive_row keeps its earlier value, so a
// failed row does not count as progress.
KtStatus scan_index_wrapper(KtInt32 row, const KtNat32 *data) {
  KtSessionViewData *v = sn_session_view_updating();
  g_protocol.row_seen = true;
  if (auto saved = reinterpret_cast<KtStatus (*)(KtInt32, const KtNat32 *)>(g_protocol.saved_scan_index)) {
    const KtStatus s = saved(row, data);
    if (KI_FAILED(s)) return s;
  }
  if (!v) return 0;
  // Remembered outside the marker test, because a resumed render and the preview of an unfinished
  // picture both start from this row even when no marker is drawn.
  v->progressive_row = static_cast<KtNat32>(row);
  KtNat32 sub[4] = {0, 0, 0, 0};  // x0, x1, y0, y1
  // The marker is decoration: if the sub-image cannot be read, the row still succeeds.
  if (!marker_wanted(v) || KI_FAILED(KiViewGetSubImage(static_cast<KtView>(v->view), sub))) return 0;
  // sub[3] is the last row itself, not one past it. With y1 = 99, row 98 puts the marker on row
  // 99, and row 99 draws nothing.
  if (static_cast<KtNat32>(row) >= sub[3]) return 0;  // no marker after the last row
  const KtNat32 length = module() ? module()->controls.scan_mark_length : 0;
  KtInt32 from[2] = {static_cast<KtInt32>(sub[0]), row + 1};
  // A length of 0 means the full width of the sub-image; otherwise the marker stops at its right
  // edge. With x0 = 10, x1 = 200 and a length of 20 it runs from 10 to 30, and with a length of
  // 500 from 10 to 200.
  KtInt32 to[2] = {static_cast<KtInt32>(length == 0 ? sub[1] : std::min(sub[0] + length, sub[1])), row + 1};
  const KtColour marker = module() ? module()->controls.scan_mark_colour : KtColour{1, 0, 1};
  const KtColour restore{0, 0, 0};
  // The driver's colour is set to black after the line, not to what it was before; code that draws
  // next must set its own colour.
  KiDriverColourRGBFloat(driver_of(v), &marker);
  KiDriverLine2(driver_of(v), from, to);
  KiDriverColourRGBFloat(driver_of(v), &restore);
  return 0;
}

/* ---- the low-resolution preview ------------------------------------------------------------------------------ */

struct Preview {
  KtFunc saved_image_begin;
  KtFunc saved_data;
  KtNat32 data_callback;  // the driver's data call-back id, 0 none
  KtNat32 pixel_bytes;
  // True when this preview replaced the scan-index call-back itself. preview_end then restores it,
  // and otherwise leaves the earlier owner's state alone.
  bool installed_scan_index;
  // Rewritten between the two passes. The call-backs read it afresh on each call, so the second
  // pass needs no new installation.
  KtSnPreview desc;
  KtNat32 *index;         // one entry per full-resolution column
  KtNat8 *data;           // one full-resolution row
};
// The driver call-backs take no user pointer, so they reach the preview through here. It points at
// a local of run_preview and must be cleared before that function returns, which preview_end does.
Preview *g_preview = nullptr;

// The renderer announces its small picture, but the driver has to prepare for the full-size area.
// The arguments are therefore dropped and the rectangle in the description is sent on instead.
KtStatus prog_image_begin(KtInt32, KtInt32, KtInt32, KtInt32) {
  const Preview *p = g_preview;
  auto saved = p ? reinterpret_cast<KtStatus (*)(KtInt32, KtInt32, KtInt32, KtInt32)>(p->saved_image_begin) : nullptr;
  if (!saved) return 0;
  return saved(static_cast<KtInt32>(p->desc.x0), static_cast<KtInt32>(p->desc.x1), static_cast<KtInt32>(p->desc.y0),
               static_cast<KtInt32>(p->desc.y1));
}

// Turns one low-resolution row into several full-resolution ones: first the indices are widened
// into p->index, then that row is sent to the saved call-back once for each picture row it covers.
KtStatus prog_scan_index(KtInt32 row, const KtNat32 *indices) {
  Preview *p = g_preview;
  if (!p || row < 0) return 0;
  const KtSnPreview &d = p->desc;
  KtNat32 at = 0;
  for (KtNat32 c = 0; c < d.columns && indices; ++c) {
    // The last column may cover fewer pixels, so that the widened row is exactly as wide as the
    // area. With a width of 100 and factor 6, 16 columns of 6 and a last one of 4 make 100, which
    // also keeps the writes within the buffer.
    const KtNat32 repeat = c + 1 == d.columns ? d.last_column_repeat : d.column_repeat;
    for (KtNat32 i = 0; i < repeat; ++i) p->index[at++] = indices[c];
  }
  auto saved = reinterpret_cast<KtStatus (*)(KtInt32, const KtNat32 *)>(g_protocol.saved_scan_index);
  if (!saved) return 0;
  const KtNat32 r = static_cast<KtNat32>(row);
  const KtNat32 count = r + 1 == d.rows ? d.last_row_repeat : d.row_repeat;
  for (KtNat32 i = 0; i < count; ++i) {
    // Low-resolution rows are numbered from the top of the view, so first_row is taken off before
    // scaling and y0 added back. With factor 6, y0 = 30 and first_row = 5, row 6 at i = 2 becomes
    // (6 - 5) * 6 + 30 + 2 = 38.
    const KtNat32 full = (r - d.first_row) * d.row_repeat + d.y0 + i;
    saved(static_cast<KtInt32>(full), p->index);
  }
  return 0;
}

template <KtNat32 Bytes> KtStatus prog_scan(KtInt32 first, const void *row) {
  Preview *p = g_preview;
  if (!p) return 0;
  std::memcpy(p->data, row, static_cast<size_t>(p->desc.columns) * Bytes);
  auto saved = reinterpret_cast<KtStatus (*)(KtInt32, const void *)>(p->saved_data);
  return saved ? saved(first, p->data) : 0;
}

// The preview's data call-back by the renderer's output format; 0 none.
KtNat32 preview_format(KtNat32 *bytes) {
  _data d = ki::data_none();
  const KtNat32 format = KiControlGet(0xC000Fu, &d) == 0 ? d.value.enumeration : 0;
  switch (format) {
    case 0xC0001u: *bytes = 3; return KI_CALLBACK_DRIVER_SCAN_RGB_NAT8;
    case 0xC0002u:
    case 0xC0003u: *bytes = 12; return KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT;
    case 0xC0004u:
    case 0xC0005u: *bytes = 16; return KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT;
    default: *bytes = 0; return 0;
  }
}

// Called for a non-zero id from preview_format, so the default case stands for the RGBA float
// call-back.
KtFunc preview_data_function(KtNat32 callback) {
  switch (callback) {
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(prog_scan<3>);
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: return ki::as_func(prog_scan<12>);
    default: return ki::as_func(prog_scan<16>);
  }
}

// Puts back what the preview installed, in reverse order, and frees its buffers.
void preview_end(KtSessionViewData *v, Preview *p) {
  _KtDriver *driver = driver_of(v);
  // The call-backs go back before the buffers are freed; in the other order the driver could still
  // call a function that writes into released memory.
  if (p->data_callback && p->data) KiDriverSetCallBack(driver, p->data_callback, p->saved_data);
  if (p->installed_scan_index) {
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX, g_protocol.saved_scan_index);
    // Clearing the saved state matters for what follows: sn_sview_execute installs its own wrapper
    // for the full render only when scan_index_saved is false.
    g_protocol.saved_scan_index = nullptr;
    g_protocol.scan_index_saved = false;
  }
  KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN, p->saved_image_begin);
  if (p->index) KiDeallocate(p->index);
  if (p->data) KiDeallocate(p->data);
  p->index = nullptr;
  p->data = nullptr;
  g_preview = nullptr;
}

// Installs the preview call-backs; false (with nothing left installed) when a
// buffer cannot be had.
bool preview_begin(KtSessionViewData *v, Preview *p) {
  _KtDriver *driver = driver_of(v);
  p->data_callback = preview_format(&p->pixel_bytes);
  const KtNat32 width = (v->view_int_flags & kIntSubImageUsed) ? sn_sview_sub_image_width(v) : v->render_width;
  // Sized for the widest row the call-backs can write, and at least one entry, because a view of
  // zero width still gives a description one column wide.
  const KtNat32 columns = std::max<KtNat32>(std::max(v->render_width, width), 1);
  p->index = static_cast<KtNat32 *>(KiAllocate(columns * sizeof(KtNat32)));
  // Both buffers are obtained before any call-back is replaced, so a failure here has only memory
  // to give back and the driver is untouched.
  if (!p->index) return false;
  // If the renderer passes no indices, prog_scan_index sends this buffer on as it stands; clearing
  // it makes sure those values are defined.
  std::memset(p->index, 0, columns * sizeof(KtNat32));
  if (p->data_callback) {
    p->data = static_cast<KtNat8 *>(KiAllocate(columns * p->pixel_bytes));
    if (!p->data) {
      KiDeallocate(p->index);
      p->index = nullptr;
      return false;
    }
    std::memset(p->data, 0, columns * p->pixel_bytes);
  }
  // Set before the first call-back is installed, since each of them looks the preview up here.
  g_preview = p;
  p->saved_image_begin = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN, ki::as_func(prog_image_begin));
  // If a scan-index call-back is already saved, someone further out has replaced it. Saving again
  // would overwrite the driver's original with that replacement.
  if (!g_protocol.scan_index_saved) {
    g_protocol.saved_scan_index = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX);
    g_protocol.scan_index_saved = true;
    p->installed_scan_index = true;
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX, ki::as_func(prog_scan_index));
  }
  if (p->data_callback) {
    p->saved_data = KiDriverGetCallBack(driver, p->data_callback);
    KiDriverSetCallBack(driver, p->data_callback, preview_data_function(p->data_callback));
  }
  return true;
}

// Two low-resolution passes (factors 6 and 3) before the full render; true when
// they ran and ended without the failure bit.
bool run_preview(KtSessionViewData *v, bool changed) {
  Preview p{};
  if (!preview_begin(v, &p)) return false;
  // A renderer with its own preview runs as the view's method, which sn_sview_execute does for
  // process 0; the others are previewed by the separate process.
  const KtNat32 process = has(v, kCapOwnPreview) ? 0 : kProcessPreview;
  sn_sview_setup_prog_desc(v, &p.desc, 6);
  // The first pass may clear the screen, but not when part of the picture is to be kept or nothing
  // has changed. The second pass never clears, so it refines the coarse picture in place.
  KtStatus s = sn_sview_execute(v, process, !p.desc.partial && changed ? 0x1u : 0u);
  if (s == 0) {
    sn_sview_setup_prog_desc(v, &p.desc, 3);
    s = sn_sview_execute(v, process, 0);
  }
  KtView view = static_cast<KtView>(v->view);
  // The passes left the view at a reduced resolution, and the sub-image in reduced coordinates.
  // The full size has to be back before the main render, whether or not the passes succeeded.
  KiViewSetResolution(view, v->render_width, v->render_height, 1.0);
  if (p.desc.partial && (v->view_int_flags & kIntSubImageUsed)) KiViewSetSubImage(view, v->sub_image);
  preview_end(v, &p);
  return !KI_FAILED(s);
}

/* ---- renderers ---------------------------------------------------------------------------------------------- */


// The renderers' hook for memory running out: the application decides whether the
// render stops (0), gives up what it can (2) or goes on (1, with a new limit when it
// replies one).
constexpr KtNat32 kHookMemoryExhausted = 0xC0013u;

// The hook has no arguments, so the view comes from the update in progress; outside an update the
// render simply goes on. The application's answer is translated into the hook's three return
// values.
KtInt32 render_memory_exhausted(void) {
  KtSessionViewData *v = sn_session_view_updating();
  if (!v) return 1;
  _data reply = ki::data_none();
  const KtRenderMethod *m = v->current_method;
  const KtInt32 answer = sn::notify(session_of(v), 1, 504, &reply, v->entity, m ? m->execute : 0u, 0u,
                                    v->memory_limit, static_cast<void *>(m ? m->interface : nullptr));
  switch (answer) {
    case KI_ANSWER_STOP: return 0;
    case KI_ANSWER_CANCEL: return 2;
    case KI_ANSWER_REPLIED:
      // A reply without a value keeps the present limit and goes on. An answer other than the
      // three listed also goes on, but sets the limit to 0.
      if (reply.type != KI_TYPE_NULL) v->memory_limit = reply.value.nat32;
      return 1;
    default: v->memory_limit = 0; return 1;
  }
}

KtStatus execute_render(KtSessionViewData *v) {
  const bool sub = v->view_int_flags & kIntSubImageUsed;
  const bool changed = v->view_int_flags & (kIntViewChanged | kIntListChanged);
  // Both values ask for the backing store, queue resumption and the marker (0x2, 0x8, 0x10); 0x1B
  // adds the clear bit 0x1. A sub-image is drawn without clearing, to keep the picture around it.
  // A whole view is cleared when it changed, or in any case for methods with kCapNoImageCopy.
  KtNat32 options = has(v, kCapNoImageCopy) ? (sub ? 0x1Au : 0x1Bu) : (sub ? 0x1Au : changed ? 0x1Bu : 0x1Au);
  if ((v->view_flags & KI_SESSION_VIEW_PROGRESSIVE_UPDATE) && (v->view_int_flags & kSnViewWindowDriver))
    options = run_preview(v, changed) ? 0x1Au : changed ? 0x1Bu : 0x1Au;
  sn_sview_set_memory_limit(v);
  // The previous hook is saved and put back straight after the render, whatever its status, so
  // renders outside this call keep the hook they had. The preview has already run by now and does
  // not use this one.
  const KtFunc saved_hook = KiCallBackGet(kHookMemoryExhausted);
  KiCallBackSet(kHookMemoryExhausted, ki::as_func(render_memory_exhausted));
  const KtStatus s = sn_sview_execute(v, 0, options);
  KiCallBackSet(kHookMemoryExhausted, saved_hook);
  if (v->image) {
    // The whole image is what changed.
    KtImage *image = static_cast<KtImage *>(v->image);
    // The limits are inclusive: an image 640 wide gives 0 to 639. An empty image gives 0 instead
    // of a limit below zero.
    image->xmin = 0;
    image->xmax = image->width ? image->width - 1 : 0;
    image->ymin = 0;
    image->ymax = image->height ? image->height - 1 : 0;
  }
  return s;
}

// The first matching capability wins, so the order of the tests matters for a method with several.
// The first three kinds return directly and are not annotated here, even when annotate is set.
KtStatus dispatch(KtSessionViewData *v, bool annotate) {
  if (!v->current_method) return kSnBad;
  if (has(v, kCapQtvr)) return ks_sn_session_view_execute_qtvr(v);
  if (has(v, kCapRealTime)) return ks_sn_session_view_execute_real_time(v);
  if (has(v, kSnCapabilityExecuteOnly)) return ks_sn_session_view_execute_only(v);
  const KtStatus s = has(v, kCapIir) ? ks_sn_session_view_execute_iir(v) : execute_render(v);
  const KtSnExecution *x = v->execution;
  // Annotation needs a status of exactly 0. It is also left out while the execution has both a
  // post-process list and a buffer.
  if (!annotate || s != 0 || (x && x->postprocess_list && x->postprocess_buffer)) return s;
  return ks_sn_session_view_annotate_and_highlight(v);
}

}  // namespace

// This only forgets; it puts nothing back on the driver. Call it when no call-back is installed,
// since clearing between an install and its removal would lose the function to be restored.
void sn_sview_protocol_clear(void) { g_protocol = Protocol{}; }

bool sn_sview_row_seen(void) { return g_protocol.row_seen; }

// Both ends are clamped to the last column, as in sn_sview_setup_prog_desc. With a render width of
// 100, a sub-image from 90 to 250 is 10 wide; one whose start lies right of its end has width 0.
KtNat32 sn_sview_sub_image_width(const KtSessionViewData *v) {
  const KtNat32 x0 = std::min(v->sub_image[0], v->render_width ? v->render_width - 1 : 0);
  const KtNat32 x1 = std::min(v->sub_image[1], v->render_width ? v->render_width - 1 : 0);
  return x1 >= x0 ? x1 - x0 + 1 : 0;
}

// Nested calls are allowed and each needs its own sn_sview_interrupt_remove with the same driver.
// Only the outermost pair touches the driver; saving at an inner level would record
// check_interrupt as the original.
void sn_sview_interrupt_install(_KtDriver *driver) {
  if (!driver) return;
  if (g_protocol.interrupt_nesting++ == 0) {
    g_protocol.saved_interrupt = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, ki::as_func(check_interrupt));
  }
}

void sn_sview_interrupt_remove(_KtDriver *driver) {
  if (!driver || g_protocol.interrupt_nesting == 0) return;
  if (--g_protocol.interrupt_nesting == 0) {
    if (g_protocol.saved_interrupt)
      KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, g_protocol.saved_interrupt);
    g_protocol.saved_interrupt = nullptr;
  }
}

// Describes how a picture reduced by factor maps onto the full-size area, and sets the view's
// resolution to match. The caller has to restore the full resolution afterwards.
void sn_sview_setup_prog_desc(KtSessionViewData *v, KtSnPreview *d, KtNat32 factor) {
  KtNat32 x0, y0, x1, y1;
  const KtNat32 w_limit = v->render_width ? v->render_width - 1 : 0, h_limit = v->render_height ? v->render_height - 1 : 0;
  if (v->view_int_flags & kIntSubImageUsed) {
    // Sub-images are clamped to the render size where they are used.
    x0 = std::min(v->sub_image[0], w_limit);
    x1 = std::min(v->sub_image[1], w_limit);
    y0 = std::min(v->sub_image[2], h_limit);
    y1 = std::min(v->sub_image[3], h_limit);
    d->partial = true;
  } else {
    x0 = 0;
    // Without a sub-image, an interrupted picture is previewed from the row it had reached, and a
    // progressive_row of 0 means the whole view.
    y0 = std::min(v->progressive_row, h_limit);
    x1 = w_limit;
    y1 = h_limit;
    d->partial = v->progressive_row != 0;
  }
  d->x0 = x0;
  d->y0 = y0;
  d->x1 = x1;
  d->y1 = y1;
  d->first_row = y0 / factor;
  const KtNat32 w = x1 >= x0 ? x1 - x0 + 1 : 0, h = y1 >= y0 ? y1 - y0 + 1 : 0;
  // Rounded up so that leftover pixels get a column of their own. A width of 100 at factor 6 gives
  // 17 columns, the last repeated 4 times; a width of 96 gives 16, and the last keeps the full 6.
  d->columns = (w + factor - 1) / factor;
  d->last_column_repeat = w % factor ? w % factor : factor;
  d->rows = (h + factor - 1) / factor;
  d->last_row_repeat = h % factor ? h % factor : factor;
  d->column_repeat = d->row_repeat = factor;
  KtView view = static_cast<KtView>(v->view);
  if (d->partial) {
    KiViewSetResolution(view, v->render_width / factor, v->render_height / factor, 1.0);
    // A partial picture keeps the whole view's proportions and selects its part by a sub-image in
    // reduced, inclusive coordinates. Columns 30 to 59 at factor 6 are 5 columns wide and become 5
    // to 9.
    const KtNat32 rect[4] = {x0 / factor, x0 / factor + d->columns - 1, d->first_row, d->first_row + d->rows - 1};
    KiViewSetSubImage(view, rect);
  } else {
    KiViewSetResolution(view, d->columns, d->rows, 1.0);
  }
}

// With on set, makes sure the view has an image of the render size and ties it to the image
// driver; with on clear, or without an image driver, lets the image go.
KtStatus sn_sview_setup_backing_store(KtSessionViewData *v, KtBoolean on) {
  if (!v) return kSnBad;
  auto *image = static_cast<KtImage *>(v->image);
  if (!on || !v->image_driver) {
    // An image waiting to be copied to the driver stays.
    if (image && !(v->view_int_flags & kSnViewRenderToImage)) {
      KiImageDestroy(image);
      v->image = nullptr;
    }
    return 0;
  }
  const auto w = static_cast<KtInt32>(v->render_width), h = static_cast<KtInt32>(v->render_height);
  // An image of the right size is kept along with its pixels; a changed size means a new image.
  if (!image || KiImageGetWidth(image) != w || KiImageGetHeight(image) != h) {
    if (image) KiImageDestroy(image);
    v->image = image = KiImageCreate();
    if (!image) return kSnNoMemory;
    KiImageSetWidth(image, w);
    KiImageSetHeight(image, h);
    const KtStatus s = KiImageAllocateData(image);
    // An image without data must not stay on the view: the next call would find its size right and
    // use it.
    if (KI_FAILED(s)) {
      KiImageDestroy(image);
      v->image = nullptr;
      return s;
    }
  }
  auto *store = static_cast<_KtDriver *>(v->image_driver);
  KtStatus s = KiDriverEnable(store);
  if (KI_FAILED(s)) return s;
  _data d = ki::data_ptr(image);
  s = KiDriverSetControl(store, KI_CONTROL_DRIVER_IMAGE, &d);
  d = ki::data_nat32(v->render_width);
  s |= KiDriverSetControl(store, KI_CONTROL_DRIVER_WIDTH, &d);
  d = ki::data_nat32(v->render_height);
  s |= KiDriverSetControl(store, KI_CONTROL_DRIVER_HEIGHT, &d);
  // Only failures are reported; other non-zero statuses gathered from the controls become 0.
  return KI_FAILED(s) ? s : 0;
}

// The common path for the main render, the previews and the highlight. A non-zero process runs
// instead of the view's method. Option 0x1 clears the screen, 0x2 sets up the backing store, 0x4
// drops it, 0x8 resumes through the render queue and 0x10 asks for the marker. Whatever is
// installed on the driver is taken off again before the return.
KtStatus sn_sview_execute(KtSessionViewData *v, KtNat32 process, KtNat32 options) {
  if (!v) return kSnBad;
  _KtDriver *driver = driver_of(v);
  if (options & 0x2u)
    sn_sview_setup_backing_store(v, 1);
  else if (options & 0x4u)
    sn_sview_setup_backing_store(v, 0);
  // The scan-index wrapper: for the progress marker, or for a queue that resumes.
  bool wrapper = (options & 0x10u) && marker_wanted(v);
  if ((options & 0x8u) && ks_sn_render_queue_enabled()) {
    // A queued render needs the wrapper even without a marker, because the wrapper records the row
    // to resume from.
    wrapper = true;
    KtNat32 sub[4];
    if (!(v->view_int_flags & kSnViewMarkers) && v->progressive_row &&
        !KI_FAILED(KiViewGetSubImage(static_cast<KtView>(v->view), sub)) && sub[2] < v->progressive_row) {
      // The recorded row has already been delivered, so rendering restarts one below it: after row
      // 40 of a sub-image 0 to 99, the new top is 41.
      sub[2] = v->progressive_row + 1;
      KiViewSetSubImage(static_cast<KtView>(v->view), sub);
    }
  }
  bool installed_wrapper = false;
  // Must not run while a call-back is already saved: reading the driver then would return the
  // wrapper itself, which would go on to call itself without end. During a preview this test
  // leaves the preview's call-back in place.
  if (wrapper && driver && !g_protocol.scan_index_saved) {
    g_protocol.saved_scan_index = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX);
    g_protocol.scan_index_saved = true;
    installed_wrapper = true;
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX, ki::as_func(scan_index_wrapper));
  }
  sn_sview_interrupt_install(driver);
  _data clear = ki::data_none();
  // The clear control is changed only if its old value could be read, since otherwise there would
  // be nothing to put back.
  const bool clear_read = driver && KiDriverGetControl(driver, KI_CONTROL_DRIVER_CLEAR, &clear) == 0;
  if (clear_read) {
    _data on = ki::data_bool((options & 0x1u) && !(v->view_flags & KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN));
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &on);
  }
  // Stays in force when there is neither a process nor a method, or the method has nothing to run.
  KtStatus s = kSnBad;
  const KtRenderMethod *m = v->current_method;
  if (process) {
    s = KiExecute(process);
  } else if (m) {
    // The style runs through the interfaces module; without it the method's process.
    auto style_execute = m->interface ? ki::callback<RenderStyleExecute>(kCallbackRenderStyleExecute) : nullptr;
    if (style_execute)
      s = style_execute(m->interface);
    else if (m->execute)
      s = KiExecute(m->execute);
  }
  // Reached on success and failure alike. An early return added above would leave the driver with
  // a changed clear setting and with call-backs meant for this run.
  if (clear_read) KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &clear);
  sn_sview_interrupt_remove(driver);
  if (installed_wrapper) {
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX, g_protocol.saved_scan_index);
    g_protocol.saved_scan_index = nullptr;
    g_protocol.scan_index_saved = false;
  }
  return s;
}

// With no options set, the screen is not cleared, the backing store is left as it is and no
// scan-index wrapper is installed.
KtStatus ks_sn_session_view_execute_only(KtSessionViewData *v) { return sn_sview_execute(v, 0, 0); }

KtStatus ks_sn_session_view_render_image(KtSessionViewData *v) { return v ? dispatch(v, false) : kSnBad; }

/* ---- highlight and control points ---------------------------------------------------------------------------- */

namespace {

constexpr KtColour kMarkerOutline{0, 1, 0}, kFirstPoint{0, 0, 1}, kPoint{1, 0, 0}, kRestoreColour{0, 0, 0};
constexpr KtInt32 kControlPointSize = 8;
constexpr KtNat32 kWireframe = 0xA0001u;
// What the wireframe renderer reads of a highlighted primitive.
constexpr KtNat32 kHighlightCodes[] = {0x10C, 0x20B, 0x211, 0x304, 0x307, 0x303, 0x302, 0x301, 0x403};
constexpr KtNat32 kVarPosition = 0x8048, kVarTarget = 0x8049, kVarReference = 0x8020, kVarControlPoint = 0x8080,
                  kVarControlCount = 0x53;
constexpr KtNat32 kClassLight = 7;
constexpr KtNat32 kLightFirstNumbered = 2;  // a light's points 0 and 1 are its position and target
constexpr KtBitfield kOutline = KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_IMAGE_POINTS,
                     kFilled = KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_IMAGE_POINTS;
// A smaller w is rejected because the projected coordinates are divided by it.
constexpr KtDouble kLeastW = 1e-5;

void drop_highlight(KtSessionViewData *v) {
  if (!v->highlight_list) return;
  // The library must let go of the list before it is destroyed, or its current primitive list
  // would point at freed memory.
  if (KiPrimitiveListGet() == v->highlight_list) KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(static_cast<_pref *>(v->highlight_list), 0);
  v->highlight_list = nullptr;
}

bool read_point(_KtEntity *e, KtNat32 id, KtDouble p[3]) {
  _data value = ki::data_none();
  // A variable of another type counts as missing, and p is then left unchanged.
  if (KiEntityGetVariable(e, id, &value) != 0 || value.type != KI_TYPE_DOUBLE_POINT) return false;
  p[0] = value.value.dpoint.x, p[1] = value.value.dpoint.y, p[2] = value.value.dpoint.z;
  return true;
}

// The points of the entity under the mouse: position, target and reference point
// while each before it could be read, then its numbered points.
KtStatus annotate_entity(KtSessionViewData *v, _KtEntity *e) {
  // A point that cannot be read is skipped without an error; the status gathers only what drawing
  // returned.
  KtStatus s = 0;
  KtDouble p[3];
  if (read_point(e, kVarPosition, p)) {
    s |= sn_sview_annotate_control_point(v, p, &kFirstPoint);
    if (read_point(e, kVarTarget, p)) {
      s |= sn_sview_annotate_control_point(v, p, &kPoint);
      if (read_point(e, kVarReference, p)) s |= sn_sview_annotate_control_point(v, p, &kPoint);
    }
  }
  _data count = ki::data_none();
  if (KiEntityGetVariable(e, kVarControlCount, &count) != 0) return s;
  // A light's first two numbered points would repeat the position and target already drawn above.
  const KtNat32 first = KiEntityGetType(e, nullptr) == kClassLight ? kLightFirstNumbered : 0;
  for (KtNat32 i = first; i < count.value.nat32; ++i)
    if (read_point(e, kVarControlPoint + i, p)) s |= sn_sview_annotate_control_point(v, p, &kPoint);
  return s;
}

}  // namespace

// Projects the point and draws a square reaching half pixels to each side of it. Points that are
// not visible are no error: they return 0 with nothing drawn.
KtStatus sn_sview_draw_control_point(KtSessionViewData *v, const KtDouble point[3], KtInt32 half, bool outline_only) {
  const KtPoint world{static_cast<KtFloat>(point[0]), static_cast<KtFloat>(point[1]), static_cast<KtFloat>(point[2])};
  KtHPoint screen{};
  if (const KtStatus s = KsViewProjectWorldToScreen(static_cast<KtView>(v->view), &world, &screen); KI_FAILED(s))
    return s;
  if (screen.w < 0 || std::fabs(screen.w) < kLeastW) return 0;  // at or behind the eye
  // After the division, depth 0 to 1 is the visible range, and x and y are fractions of the
  // picture: 0.5 across a width of 640 is pixel 320.
  const KtDouble depth = screen.z / screen.w;
  if (depth < 0 || depth > 1) return 0;
  const KtInt32 cx = static_cast<KtInt32>(v->render_width * (screen.x / screen.w));
  const KtInt32 cy = static_cast<KtInt32>(v->render_height * (screen.y / screen.w));
  const KtInt32 right = static_cast<KtInt32>(v->render_width) - 1, bottom = static_cast<KtInt32>(v->render_height) - 1;
  KtInt32 x0 = cx - half, x1 = cx + half, y0 = cy - half, y1 = cy + half;
  // Tested before clamping, because a square wholly outside would otherwise be squeezed into a
  // line along the edge. One partly outside is cut: a centre at 2 with half 4 spans -2 to 6 and is
  // drawn from 0 to 6.
  if (x1 < 0 || y1 < 0 || x0 > right || y0 > bottom) return 0;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, right), y1 = std::min(y1, bottom);
  // The first corner is repeated so that the polyline closes.
  KtInt32 corners[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  KtInt32 *refs[5] = {corners[0], corners[1], corners[2], corners[3], corners[4]};
  KtImagePrimitivePoints points{};
  points.image = refs;
  KtStatus s = KiDriverImagePrimitive(driver_of(v), kOutline, 5, &points);
  if (!outline_only) s = KiDriverImagePrimitive(driver_of(v), kFilled, 5, &points);
  return s;
}

// Draws the outline, then a filled square one pixel smaller on each side, so the outline stays
// visible as a rim. With a size of 8, half is 4: the outline spans 9 pixels and the filled part 7.
KtStatus sn_sview_annotate_control_point(KtSessionViewData *v, const KtDouble point[3], const KtColour *colour) {
  const KtInt32 half = kControlPointSize / 2;
  KtStatus s = KiDriverColourRGBFloat(driver_of(v), &kMarkerOutline);
  s |= sn_sview_draw_control_point(v, point, half, true);
  s |= KiDriverColourRGBFloat(driver_of(v), colour);
  s |= sn_sview_draw_control_point(v, point, half - 1, false);
  s |= KiDriverColourRGBFloat(driver_of(v), &kRestoreColour);
  return s;
}

// The selection drawn over the picture by the wireframe renderer in the view's
// highlight colour.
KtStatus sn_sview_highlight_prims(KtSessionViewData *v) {
  v->busy |= kBusyHighlight;
  // Done before the tests below, so that an emptied selection or a switched-off highlight also
  // releases the list of the previous time.
  drop_highlight(v);
  KtStatus s = 0;
  auto *selection = static_cast<_pref *>(v->current_selection);
  if (!(v->view_flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT) && selection) {
    v->highlight_list = KiPrimitiveReferenceCopy(selection, 0);
    if (!v->highlight_list) {
      v->busy &= ~kBusyHighlight;
      return kSnNoMemory;
    }
    KiViewSet(static_cast<KtView>(v->view));
    auto *list = static_cast<_pref *>(v->highlight_list);
    for (_pref *n = list; n;) {
      auto *prim = static_cast<KtPrim *>(n->datum);
      // The codes are added to what the primitive already asks for, so contents needed by other
      // renderers are kept.
      KiPrimitiveSetContents(prim, KiContentsUnion(KiPrimitiveGetContents(prim), std::size(kHighlightCodes), kHighlightCodes));
      n = n->next;
      // The list may be circular, in which case coming back to the head ends it; a null link ends
      // it as well.
      if (n == list) break;
    }
    // The current list and bounds belong to the main render, so both are saved and put back after
    // the highlight. The list is read after drop_highlight, so it cannot be the highlight list
    // just destroyed.
    _pref *previous = KiPrimitiveListGet();
    KtBounds bounds{};
    KiBoundsGet(bounds);
    KiPrimitiveListSet(list);
    KiDriverColourRGBFloat(driver_of(v), &v->highlight_colour);
    // Options of 0 leave the clear bit off, which keeps the finished picture under the wireframe.
    s = sn_sview_execute(v, kWireframe, 0);
    KiDriverColourRGBFloat(driver_of(v), &kRestoreColour);
    KiPrimitiveListSet(previous);
    KiBoundsSet(bounds);
  }
  v->busy &= ~kBusyHighlight;
  return s;
}

// The control points are drawn first and the selection over them. The status returned is that of
// the highlight; a failure to draw a point does not show in it.
KtStatus ks_sn_session_view_annotate_and_highlight(KtSessionViewData *v) {
  if (!v) return kSnBad;
  if ((v->view_flags & KI_SESSION_VIEW_ANNOTATE) && v->mouse && v->mouse->entity) annotate_entity(v, v->mouse->entity);
  if (v->view_int_flags & kSnViewWindowDriver) KiDriverSet(driver_of(v));
  return sn_sview_highlight_prims(v);
}

// Runs the pre-render hooks of the phases in order, then the renderer, then the post-render hooks
// in reverse order, so that the phases nest around the render.
KtStatus sn_execute_main_render(KtSnExecution *x) {
  if (!x || !x->view) return kSnBad;
  KtSessionViewData *v = x->view;
  if (has(v, kCapZentil)) {
    // The output module that would own such a driver is not part of this system.
    ks_sn_session_output_message(session_of(v), "Execute failed: \"%s\"\n", "Invalid ZENTIL output");
    return kSnBad;
  }
  KtStatus s = 0;
  for (KtNat32 i = 0; i < x->phase_count; ++i) {
    KtSnPhase *phase = &x->phases[i];
    if ((phase->flags & kSnPhaseSkipped) || !(phase->flags & kSnPhaseHooks)) continue;
    KtSnPhase *saved = x->current_phase;
    // The hook sees its own phase as the current one; the previous value returns afterwards even
    // if the hook fails.
    x->current_phase = phase;
    s = sn_execute_phase(x, phase, kSnStepPreRender, kSnPhasePreRendered);
    x->current_phase = saved;
    // A phase that does not handle the step counts as success. Any other non-zero status ends the
    // loop and, since s stays set, skips the render.
    if (s != 0 && s != kSnStepNotHandled) break;
    s = 0;
  }
  if (s == 0) s = dispatch(v, true);
  // Also runs after a failed hook or render, so that phases marked as pre-rendered get their
  // closing step. The test comes before the decrement, which lets an unsigned index count down: 3
  // phases give 2, 1, 0, and none gives no pass.
  for (KtNat32 i = x->phase_count; i-- > 0;) {
    KtSnPhase *phase = &x->phases[i];
    if (!(phase->flags & kSnPhasePreRendered)) continue;
    KtSnPhase *saved = x->current_phase;
    x->current_phase = phase;
    // The result of the closing step is not kept; the caller gets the status of the hooks or the
    // render.
    sn_execute_phase(x, phase, kSnStepPostRender, 0x80000000u | kSnPhasePreRendered);
    x->current_phase = saved;
  }
  return s;
}
