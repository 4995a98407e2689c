// Placeholder until the free lists are written: the layer functions module 1 calls.
#include "ss_internal.h"

// Each lifecycle step reports success without touching any state, so a layer list that ORs
// statuses carries on past it, while both control functions refuse whatever id they are given.
KtStatus ks_ss_free_lists_vars_create(void) { return 0; }
KtStatus ks_ss_free_lists_vars_destroy(void) { return 0; }
KtStatus ks_ss_free_lists_hooks_defaults(void) { return 0; }
KtStatus ks_ss_free_lists_start(void) { return 0; }
KtStatus ks_ss_free_lists_terminate(void) { return 0; }
KtStatus ks_ss_free_lists_purge(void) { return 0; }
KtStatus ks_ss_free_lists_garbage_collect(void) { return 0; }
// The value is not read; KI_COND_BAD_ARG comes back for each id.
KtStatus ks_ss_freelist_control_set(KtNat32, _data *) { return KI_COND_BAD_ARG; }
KtStatus ks_ss_freelist_control_get(KtNat32, _data *) { return KI_COND_BAD_ARG; }
KtStatus ks_ss_generic_references_start(void) { return 0; }
KtStatus ks_ss_generic_references_terminate(void) { return 0; }
