// Steps of the faceter's parts that are not built yet (facet data, facet merge).
// Each keeps its place in the module's order and answers as the part does while it
// has nothing to do; a part that is built replaces its entries here.

#include "fa_facet.h"

KtStatus ks_fa_nothing(void) { return 0; }

// A worker copy's own working data: none to make or free yet.
KtStatus ks_fa_thread_nothing(FaContext *) { return 0; }
