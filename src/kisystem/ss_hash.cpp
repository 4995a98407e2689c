// Placeholder until the hash tables and binary trees are written.
#include "ss_internal.h"

KtStatus ks_ss_hash_tables_start(void) { return 0; }
KtStatus ks_ss_hash_tables_terminate(void) { return 0; }
KtStatus ks_ss_binary_trees_start(void) { return 0; }
KtStatus ks_ss_binary_trees_terminate(void) { return 0; }
