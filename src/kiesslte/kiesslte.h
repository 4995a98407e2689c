/*
 * kiesslte.h - the vector-unit switch (module 124): whether the processor's
 * vector unit is present and in use. This platform has none.
 */
#ifndef KI_KIESSLTE_H
#define KI_KIESSLTE_H

#include "ki_types.h"

#define KI_MODULE_ES_SLTE 124u

/* Boolean: the vector unit is in use. Setting it without a unit: 0x20000102. */
#define KI_CONTROL_ES_VECTOR_ACTIVE KI_ID(KI_MODULE_ES_SLTE, 1)
/* Boolean, always false; not settable. */
#define KI_CONTROL_ES_RESERVED KI_ID(KI_MODULE_ES_SLTE, 2)

/* Processes: start the module again, or end it. */
#define KI_PROCESS_ES_INITIALISE KI_ID(KI_MODULE_ES_SLTE, 2)
#define KI_PROCESS_ES_TERMINATE KI_ID(KI_MODULE_ES_SLTE, 4)

KI_API KtStatus KiEntryEsSlte(KtNat32 query, _data *answer);

#endif /* KI_KIESSLTE_H */
