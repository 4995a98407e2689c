/*
 * ki_entity_io.h - the version of the entities written to archives and object
 * streams.
 */
#ifndef KI_KI_ENTITY_IO_H
#define KI_KI_ENTITY_IO_H

#include "ki_types.h"

/* Chooses the entity-item version and the object versions written for an archive
 * version (0: the archive layer's current version). */
KI_API KtStatus KsEntityWriteSetVersion(KtNat32 archive_version);

#endif /* KI_KI_ENTITY_IO_H */
