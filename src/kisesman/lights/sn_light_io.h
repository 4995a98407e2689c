/*
 * sn_light_io.h - what the archive elements of lights and light studios need of
 * their classes' records. Not part of the call interface.
 */
#ifndef KI_SN_LIGHT_IO_H
#define KI_SN_LIGHT_IO_H

#include "lights/sn_light.h"

/* A light record without descriptor (usage 0xF000F), or null when the light class is
 * not up or without memory; freed with sn_light_record_free. */
KtLightData *sn_light_record_new(void);
KtStatus sn_light_record_free(KtLightData *record, KtNat32 flags);

/* A light-studio record with its defaults and without descriptor or directory. */
KtLightStudioData *sn_light_studio_record_new(void);
KtStatus sn_light_studio_record_free(KtLightStudioData *record, KtNat32 flags);
/* Completes a studio record read for the entity: a studio without descriptor gets a
 * new interface; the descriptor is bound to the entity and takes the record's
 * settings; 0x20000006 without memory. */
KtStatus sn_light_studio_record_complete(KtLightStudioData *record, _KtEntity *entity);

/* The classes' object-stream forms (sn_light_stream.cpp). */
KtStatus sn_light_data_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_light_data_restore(_KtEntity *entity, void *stream, void **data);
KtStatus sn_light_studio_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_light_studio_restore(_KtEntity *entity, void *stream, void **data);
/* Declares "LightEntity" and "LightStudioEntity" (sn_light_ksa.cpp). */
KtStatus ks_sn_light_declare_ksa_interpreters(void);

#endif /* KI_SN_LIGHT_IO_H */
