/*
 * kisystem.h - public interface of the system-services module (1).
 */
#ifndef KI_KISYSTEM_H
#define KI_KISYSTEM_H

#include "ki_types.h"
#include "ki_kernel.h"
#include "ki_freelist.h"
#include "ki_string.h"
#include "ki_collection.h"
#include "ki_param.h"
#include "ki_progress.h"
#include "ki_pool.h"
#include "ki_hash.h"
#include "ki_numeric.h"
#include "ki_file.h"
#include "ki_time.h"
#include "ki_journal.h"

/* Gathers the module's public headers behind one include and declares its entry point, which takes
   a query number and a typed-value record for the answer. */
KI_API KtStatus KiEntrySystem(KtNat32 query, _data *answer);

#endif /* KI_KISYSTEM_H */
