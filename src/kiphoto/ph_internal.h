// State shared by the photometry module's files.
#ifndef KI_PH_INTERNAL_H
#define KI_PH_INTERNAL_H

#include "ki_freelist.h"

// The colour-handle free list, null while the module is down.
KtFreeList ks_ph_colour_list();
// The module-wide flag of a running statistics render.
void ks_ph_statistics_flag(bool running);
bool ks_ph_statistics_running();

#endif
