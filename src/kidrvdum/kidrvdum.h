/*
 * kidrvdum.h - the dummy driver module (37): one driver that accepts a whole
 * display and keeps nothing of it.
 */
#ifndef KI_KIDRVDUM_H
#define KI_KIDRVDUM_H

#include "ki_types.h"

#define KI_MODULE_DRIVER_DUMMY 37u

KI_API KtStatus KiEntryDriverDummy(KtNat32 query, _data *answer);

#endif /* KI_KIDRVDUM_H */
