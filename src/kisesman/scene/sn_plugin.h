/*
 * sn_plugin.h - the plug-in entity (class 24): one plug-in of the plug-in module
 * placed in the entity tree, written into archives with the entities that need it
 * and installed into the plug-ins manager on request. Not part of the call interface.
 */
#ifndef KI_SN_PLUGIN_H
#define KI_SN_PLUGIN_H

#include "kiplugin.h"
#include "sn_module.h"

/* One per entity. */
struct KtSnPlugIn {
  KtPlugIn plugin;     /* or null; the record holds one use of it */
  void *unknown;       /* archive elements kept from reading */
  KtBitfield flags;    /* "KSD:flags" written in place of the plug-in's own */
  KtBoolean use_flags; /* 1: archives carry the flags above */
};

/* With take_over 0 the record adds a use of the plug-in and the caller keeps its own;
 * otherwise the record takes the caller's. Null when the record or the entity cannot
 * be made: the use the record took is released with it (with take_over, the
 * caller's). */
_KtEntity *ks_sn_plugin_create(const char *name, KtPlugIn plugin, KtBoolean take_over);
/* Puts a new hidden plug-in entity for the plug-in into the container (a directory,
 * or an archive entity's root): named by the plug-in's "KSD:name", its archives
 * carrying the plug-in's "KSD:flags" with bit 0 set when enable is given and cleared
 * otherwise. The container and the plug-in are required (0x20000012). A failure
 * leaves nothing behind. */
KtStatus ks_sn_entity_embed_plugin(_KtEntity *container, KtPlugIn plugin, KtBoolean enable);
/* The embed action of directories and archive entities: its arguments are the
 * plug-in and the Boolean. */
KtStatus sn_plugin_embed_action(_KtEntity *container, const KtEntityWord *args);
KtStatus ks_sn_plug_declare_ksa_interpreter(void);
KtStatus ks_sn_plug_initialise(void);
KtStatus ks_sn_plug_purge(void);
KtStatus ks_sn_plug_terminate(void);

#endif /* KI_SN_PLUGIN_H */
