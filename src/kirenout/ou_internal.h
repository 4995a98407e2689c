// The output renderer's shared declarations: the module context, the built-in
// channels and the run.
#ifndef KI_OU_INTERNAL_H
#define KI_OU_INTERNAL_H

#include <cstring>

#include "ki_freelist.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kirenout.h"

namespace ou {

constexpr KtNat32 kModule = KI_MODULE_OUTPUT_RENDERER;
constexpr KtStatus kBad = KI_COND_BAD_ARG;  // 18
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtInt32 kNoOutput = KI_OUTPUT_TYPE_NONE;

}  // namespace ou

// The module context. The run state (sub-image, sample positions, active channels)
// belongs to the run; a thread's copy shares it with every other copy.
struct OuContext {
  bool main;
  KtNat32 *status_word;
  KtInt32 previous[2], last[2];
  KtInt32 left, right, first_row, last_row;
  void *handler;
  KtFunc saved_empty_pixel;
  KtFunc saved_row_output;
  bool run_hooks;  // the hooks above are installed and must be put back
  KtFreeList buffers, channels;
  KtOutputChannel *tree;        // every channel, by id
  KtOutputChannel *registered;  // the registered list
  KtOutputChannel *active;      // the active list of a run
  bool stubs_registered;
};

OuContext *ks_ou_context(void);
// The main context, whose run state every thread's sample output uses.
OuContext *ks_ou_main(void);

// The built-in channels' call-backs by id (1 to 4); a channel of any other id gets
// none and an element size of 0.
void ks_ou_channel_defaults(KtOutputChannel *channel);
KtStatus ks_ou_generic_tile_begin(KtOutputChannel *channel, KtInt32 x, KtInt32 y, KtInt32 n, KtInt32 rows);
KtStatus ks_ou_generic_tile_end(KtOutputChannel *channel);
// Frees the channel's buffer and the channel itself (it must be out of every list).
void ks_ou_channel_free(OuContext *c, KtOutputChannel *channel);

// The process 0x840001.
KtStatus ks_ou_execute(void);
// The channel output of one eye sample.
KtStatus ks_ou_sample(OuContext *c, void *globals);

#endif
