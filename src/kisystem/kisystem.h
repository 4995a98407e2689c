/*
 * kisystem.h - public interface of the system-services module (1).
 */
#ifndef KI_KISYSTEM_H
#define KI_KISYSTEM_H

#include "ki_types.h"
#include "ki_kernel.h"
#include "ki_freelist.h"
#include "ki_progress.h"

KI_API KtStatus KiEntrySystem(KtNat32 query, _data *answer);

#endif /* KI_KISYSTEM_H */
