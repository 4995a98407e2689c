// Steps of the module's start, update and stop whose parts (the consistency pass,
// the consistency pass's own working state) are not built yet. Each
// keeps its place in the order and answers as the part does while it has nothing
// to do; a part that is built replaces its entries here.

#include "go_internal.h"

KtStatus ks_go_init_consistency(void) { return 0; }
KtStatus ks_go_term_consistency(void) { return 0; }
