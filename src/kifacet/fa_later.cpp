// Steps of the faceter's parts that are not built yet (properties, facet curve,
// facet data, edge segments, surface vertices beyond their tolerance, facet,
// generator curve, monotone regions, facet merge), and of those with nothing to set
// up (tessellation, tile and cove). Each keeps its place in the module's order and
// answers as the part does while it has nothing to do; a part that is built
// replaces its entries here.

#include "fa_internal.h"

KtStatus ks_fa_nothing(void) { return 0; }

// A worker copy's own working data: none to make or free yet.
KtStatus ks_fa_thread_nothing(FaContext *) { return 0; }
