/*
 * kiplugin.h - plug-ins of the rendering system (module 148 "kiplugin"): the
 * registration of an application's own shaders.
 */
#ifndef KI_KIPLUGIN_H
#define KI_KIPLUGIN_H

#include "ki_types.h"

#define KI_MODULE_PLUGIN 148u

#ifdef __cplusplus
extern "C" {
#endif

/* A shader descriptor: defines and commits one shader prototype in the shader
 * database. It reports nothing; whether the prototype exists afterwards tells. */
typedef void (*KtPlugInShaderDescriptor)(void);

/* Runs the descriptor, then enters the prototype of that class and name into the
 * session manager's shader table (adding it, or enabling it again) when both the
 * prototype and the session manager's shader set (the interface shader "light
 * studio") exist, answering that status; otherwise 0. A null descriptor gives
 * 0x20000012. */
KI_API KtStatus KiPlugInShaderInitialise(KtPlugInShaderDescriptor descriptor, KtNat32 class_id, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KI_KIPLUGIN_H */
