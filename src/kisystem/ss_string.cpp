// Placeholder until the strings are written.
#include "ss_internal.h"

KtStatus ks_ss_strings_vars_create(void) { return 0; }
KtStatus ks_ss_strings_vars_destroy(void) { return 0; }
