// The plug-in database module's records, as its tests see them.
#ifndef KI_PD_INTERNAL_H
#define KI_PD_INTERNAL_H

#include "kiplgdb.h"

// The number of native database plug-ins recorded so far.
KI_INNER KtNat32 ks_pd_record_count(void);

#endif
