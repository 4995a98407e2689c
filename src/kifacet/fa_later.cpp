// Steps of the faceter's parts that are not built yet (properties, facet curve,
// facet data, edge segments, facet, generator curve, 2-D segments, monotone
// regions, tessellation, tile and cove, facet merge). Each keeps its place in the
// module's order and answers as the part does while it has nothing to do; a part
// that is built replaces its entries here.

#include "fa_surface.h"

KtStatus ks_fa_nothing(void) { return 0; }

// A worker copy's own working data: none to make or free yet.
KtStatus ks_fa_thread_nothing(FaContext *) { return 0; }

// Until the convergence tests are built every quad is good enough as it is.
KtNat8 converged_surface(KsQuad *, KsQuad *) { return 0x10; }

// Silhouette refinement adds nothing yet.
KtStatus KsRefineSurfaceAtSilhouettes(KtSurfaceData *) { return 0; }
