// The output render (process 0x840001): activates the registered channels, installs
// its hooks around a run of the advanced renderer's "Intermediate" process, and sends
// each eye sample's channel values to the driver as the samples are shaded.

#include "kishader.h"
#include "kiview.h"
#include "ou_internal.h"

namespace {

using namespace ou;

constexpr KtNat32 kIntermediate = 0x200004u;
constexpr KtNat32 kRowOutputHook = 0xC0001u;    // the scan-line engine's row consumer
constexpr KtNat32 kEmptyPixelHook = 0x50010u;   // the shading module's empty-pixel shade
constexpr KtNat32 kEyeSampleEnd = 4u;           // the event of the end of an eye sample

using EmptyPixelFunc = KtStatus (*)(void *globals, void *context, KtBitfield flags);

// Also called for channels that are off or dropped, so an info_destructor has to accept a record
// that no constructor filled in this run. Resetting the format keeps an old one from counting as
// output in the next run.
void deactivate(KtOutputChannel *ch) {
  if (ch->info_destructor) ch->info_destructor(ch, &ch->record);
  ch->record.image.format = kNoOutput;
}

// Takes the place of the scan-line engine's row consumer during a run, so finished rows are
// dropped: the pixels reach the driver through ks_ou_sample instead.
KtStatus ignore_row(KtInt32, void *) { return 0; }

// Pixels that no primitive covers come through here. The saved shade runs first, so the channels
// read the globals as it left them.
KtStatus background(void *globals, void *context, KtBitfield flags) {
  OuContext *c = ks_ou_main();
  KtStatus s = 0;
  if (c && c->saved_empty_pixel) s = reinterpret_cast<EmptyPixelFunc>(c->saved_empty_pixel)(globals, context, flags);
  if (c) s |= ks_ou_sample(c, globals);
  return s;
}

KtStatus eye_sample_end(void *, KtNat32, void *) {
  OuContext *c = ks_ou_main();
  return c ? ks_ou_sample(c, KiShaderGetGlobals()) : 0;
}

// Step 2 of a run: the active list from the registered channels.
KtStatus activate(OuContext *c) {
  // Points at the link to fill next, so channels are appended and the active list keeps the order
  // of the registered one.
  KtOutputChannel **tail = &c->active;
  for (KtOutputChannel *ch = c->registered; ch; ch = ch->next) {
    if (ch->status == KI_OUTPUT_CHANNEL_OFF) {
      deactivate(ch);
      continue;
    }
    KtChannelImage &r = ch->record.image;
    // Defaults that the information constructor may change; the bounds are inclusive. They are set
    // before it runs so that it can read them.
    r.flush = 1;
    r.xmin = c->left, r.xmax = c->right, r.ymin = c->first_row, r.ymax = c->last_row;
    if (ch->info_constructor) {
      const KtStatus s = ch->info_constructor(ch, &ch->record);
      if (s != 0) return s;
    }
    // A channel that is on stays active whatever the driver supports. One that is on when
    // supported needs both a format from its constructor and a driver that takes it; with
    // kNoOutput the driver is not even asked.
    bool active = ch->status == KI_OUTPUT_CHANNEL_ON;
    if (r.format != kNoOutput) {
      KtInt32 supported = 0;
      const KtStatus s = KiDriverChannelSupported(nullptr, r.format, &supported);
      if (s == 0 && supported) {
        active = true;
      } else if (ch->status == KI_OUTPUT_CHANNEL_ON) {
        r.format = kNoOutput;  // kept, without driver output
      } else {
        active = false;
      }
      // A failed query ends the set-up even for a channel that is on. This channel is not linked
      // yet, so it is released here, while ks_ou_execute releases those already on the list.
      if (s != 0) {
        deactivate(ch);
        return s;
      }
    }
    if (!active) {
      deactivate(ch);
      continue;
    }
    ch->next_active = nullptr;
    *tail = ch;
    tail = &ch->next_active;
  }
  return 0;
}

KtStatus run_process(OuContext *c) {
  KtStatus s = 0;
  c->saved_row_output = KiCallBackGet(kRowOutputHook);
  c->saved_empty_pixel = KiCallBackGet(kEmptyPixelHook);
  s |= KiCallBackSet(kRowOutputHook, ki::as_func(ignore_row));
  s |= KiCallBackSet(kEmptyPixelHook, ki::as_func(background));
  KtEventHandler *handler = KiEventHandlerCreate();
  c->handler = handler;
  if (!handler) s |= kNoMemory;
  else {
    s |= KiEventHandlerCallBackSet(handler, kEyeSampleEnd, eye_sample_end);
    s |= KiEventHandlerRegister(handler);
  }
  // Runs only if both hooks and the event handler are in place. The clean-up below happens either
  // way, and its statuses do not change the result.
  if (s == 0) s = KiExecute(kIntermediate);
  if (handler) {
    KiEventHandlerUnregister(handler);
    KiEventHandlerDestroy(handler);
  }
  c->handler = nullptr;
  KiCallBackSet(kRowOutputHook, c->saved_row_output);
  // The shading module takes no null hook: one that was not there stays ours until
  // the module's contexts are made again, but never outputs without a run.
  if (c->saved_empty_pixel) KiCallBackSet(kEmptyPixelHook, c->saved_empty_pixel);
  c->saved_empty_pixel = nullptr;
  c->saved_row_output = nullptr;
  return s;
}

}  // namespace

// Both sample routes, the end-of-sample event and the empty-pixel hook, meet here. Outside a run
// the active list is null and the call does nothing.
KtStatus ks_ou_sample(OuContext *c, void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || g->sample_type != KI_SAMPLE_PIXEL || !c->active) return 0;
  c->previous[0] = c->last[0], c->previous[1] = c->last[1];
  c->last[0] = g->xp, c->last[1] = g->yp;
  // The image's start and end are recognised by position, not by counting. In a 3 x 2 view from 0,
  // (0, 0) begins the image and (2, 1) ends it, so the corners have to be shaded first and last.
  // In a 1 x 1 view one sample does both.
  const bool first = g->xp == c->left && g->yp == c->first_row;
  const bool last = g->xp == c->right && g->yp == c->last_row;
  KtStatus s = 0;
  if (first) s |= KiDriverImageBegin(nullptr, c->left, c->right, c->first_row, c->last_row);
  for (KtOutputChannel *ch = c->active; ch; ch = ch->next_active) {
    const bool output = ch->record.image.format != kNoOutput;
    if (first) {
      // The handle is the address of the format field inside the channel's own record, so it holds
      // as long as the channel does. Channels kept without output get null and skip the driver's
      // extended calls, but still receive their tile and data calls.
      ch->driver_handle = output ? &ch->record.image.format : nullptr;
      if (output) s |= KiDriverImageBeginExt(nullptr, &ch->record.image, ch->driver_handle);
    }
    // A tile is one row: it begins at the left column and ends at the right one. The end comes
    // before KiDriverImageEndExt, so the last row is handed over while the channel's image is
    // still open.
    if (g->xp == c->left) s |= ch->tile_begin(ch, g->xp, g->yp, c->right - c->left, 1);
    s |= ch->data(ch, g);
    if (g->xp == c->right) s |= ch->tile_end(ch);
    if (last && output) s |= KiDriverImageEndExt(nullptr, ch->driver_handle);
  }
  if (last) s |= KiDriverImageEnd(nullptr);
  return s;
}

KtStatus ks_ou_execute(void) {
  OuContext *c = ks_ou_main();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  KtNat32 sub[4] = {0, 0, 0, 0};
  KtView view = KiViewGet();
  // The four words are left, right, first row and last row, all inclusive. Without a view the
  // status is kBad, both steps below are skipped and the clean-up finds an empty list.
  KtStatus s = view ? KiViewGetSubImage(view, sub) : kBad;
  c->left = static_cast<KtInt32>(sub[0]), c->right = static_cast<KtInt32>(sub[1]);
  c->first_row = static_cast<KtInt32>(sub[2]), c->last_row = static_cast<KtInt32>(sub[3]);
  c->previous[0] = c->last[0] = c->left;
  c->previous[1] = c->last[1] = c->first_row;
  c->active = nullptr;
  if (s == 0) s = activate(c);
  if (s == 0) s = run_process(c);
  // Runs after success and failure alike, so channels activated before a later one failed are
  // released too. The link is read before it is cleared.
  for (KtOutputChannel *ch = c->active; ch;) {
    KtOutputChannel *next = ch->next_active;
    deactivate(ch);
    ch->next_active = nullptr;
    ch->driver_handle = nullptr;
    ch = next;
  }
  c->active = nullptr;
  return s;
}
