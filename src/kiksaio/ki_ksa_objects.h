/*
 * ki_ksa_objects.h - the archive module as a back end of the object I/O manager:
 * the data source of a stream it has open.
 */
#ifndef KI_KSA_OBJECTS_H
#define KI_KSA_OBJECTS_H

#include "kiksaio.h"

/* The data source of a stream the archive back end has open; null for a null or
 * unknown stream (so callers tell whether a stream is an archive). */
KI_API KcDataSource *KsStreamGetKSADataSource(void *stream);

#endif /* KI_KSA_OBJECTS_H */
