/*
 * sn_sview_roads.h - the renderers a session view reaches through optional modules:
 * the real-time OpenGL renderer (modules 111 and 116), cached re-rendering (module
 * 114) and the panoramic movie writer (module 80), with the call-back sets the
 * session manager binds while those modules are up. Not part of the call interface.
 */
#ifndef KI_SN_SVIEW_ROADS_H
#define KI_SN_SVIEW_ROADS_H

#include "views/sn_session_view.h"

struct _KtShader;
struct _KtOGLDrvGLDevice;

/* The OpenGL renderer's and driver's calls the session views use, each of its own
 * type; null while the two modules are not both up. */
struct KtSnOpenGLCalls {
  KtStatus (*initialise)(void);
  KtStatus (*terminate)(void);
  KtStatus (*render)(void);
  KtStatus (*view_set)(struct _view_config *view);
  KtStatus (*background_set)(_KtShader *background);
  KtStatus (*light_list_set)(_pref *list);
  KtStatus (*tone_list_set)(_pref *list);
  KtStatus (*list_invalidate)(_pref *list, KtBitfield flags);
  KtStatus (*primitive_invalidate)(KtPrim *prim, KtBitfield flags);
  KtStatus (*shader_invalidate)(_KtShader *shader, KtBitfield flags);
  KtInt32 (*shadow_map_valid)(_KtShader *light);
  KtStatus (*polygon_offset_enable)(KtInt32 kind, KtInt32 direction);
  KtStatus (*polygon_offset_disable)(KtInt32 kind);
  KtStatus (*set_annotation)(KtStatus (*function)(void *), void *data, KtBoolean append);
  KtStatus (*remove_annotation)(KtStatus (*function)(void *), void *data);
  /* The renderer's replaceable hooks, read again at every update. */
  KtStatus (*frame_begin)(void);
  KtStatus (*frame_end)(void);
  KtStatus (*list_render)(_pref *list);
  KtNat32 (*pass_count)(void);
  KtStatus (*pass_begin)(KtNat32 pass);
  KtStatus (*pass_end)(KtNat32 pass);
  /* GL devices: the target a view's context (its `rt_context`) draws into. */
  _KtOGLDrvGLDevice *(*device_create)(void);
  KtStatus (*device_destroy)(_KtOGLDrvGLDevice *device);
  KtStatus (*device_set_arg)(_KtOGLDrvGLDevice *device, KtInt32 arg, const _data *value);
  KtStatus (*device_initialise)(_KtOGLDrvGLDevice *device);
  KtStatus (*device_set_current)(_KtOGLDrvGLDevice *device);
  KtStatus (*device_terminate)(_KtOGLDrvGLDevice *device);
};

/* Cached re-rendering's object calls; null while module 114 is not up. */
struct KtSnIirCalls {
  void *(*create)(void);
  KtStatus (*destroy)(void *object);
  KtStatus (*set)(void *object);
  void *(*get)(void);
  KtStatus (*set_control)(void *object, KtNat32 index, _data *value);
  KtStatus (*get_control)(void *object, KtNat32 index, _data *value);
};

/* The OpenGL renderer's shadow-map creation, installed for a real-time update when
 * the renderer offers it and can make shadow depths. */
using KtSnShadowMapCreate = KtStatus (*)(_KtShader *light, _pref *list);

struct KtSnSviewRoads {
  KtSnOpenGLCalls gl;
  KtSnIirCalls iir;
  KtBitfield part_flags;           // 0x1 the OpenGL renderer initialised once
  KtSnShadowMapCreate shadow_map;  // the shadow-map slot of the update in hand
  KtSessionViewData *view_with_cache;  // whose cached-rendering object the module holds
};

KtSnSviewRoads *sn_sview_roads(void);
/* Binds or clears the call-back sets by module presence (a set is bound only while
 * its first slot is empty); the OpenGL hooks are read again every time. */
void sn_sview_roads_bind(void);
/* The sets and the part's flags are forgotten (the part starts or stops). */
void sn_sview_roads_clear(void);
/* The session-view execution part's start, update (binding the sets), purge and
 * stop; 0x20000012 out of turn. */
KtStatus ks_sn_sview_initialise(void);
KtStatus ks_sn_sview_update(void);
KtStatus ks_sn_sview_purge(void);
KtStatus ks_sn_sview_terminate(void);
/* The view's GL context goes (its device changed or the view leaves). */
void sn_sview_roads_drop_context(KtSessionViewData *view);
/* The view's cached-rendering object goes (no longer the module's current one). */
KtStatus sn_sview_roads_release_cache(KtSessionViewData *view);
/* The view leaves: its context and cached-rendering object go with it. */
void sn_sview_roads_forget_view(KtSessionViewData *view);

/* Begin-update's OpenGL set-up: the view's context and its target; a failure fails
 * the update with "Init driver error". */
KtStatus sn_sview_opengl_setup(KtSessionViewData *view);
KtStatus sn_sview_opengl_set_current(KtSessionViewData *view);
KtBoolean sn_sview_opengl_can_render_to_image(void);
/* One pass of the OpenGL renderer over a list (null: the current one). */
KtStatus sn_sview_opengl_render(KtSessionViewData *view, _pref *list, KtNat32 mode, KtInt32 offset,
                                bool style_pass, bool last);
KtStatus sn_sview_opengl_render_primitives(_pref *list, bool multi_pass);
KtStatus sn_sview_opengl_render_style_execute(KtSessionViewData *view, _KtShader *style);
KtStatus sn_sview_opengl_user_annotation(void *view);
/* Maps the session manager's change bits to the OpenGL renderer's. */
KtStatus sn_sview_liopengl_primitive_invalidate(KtPrim *prim, KtBitfield flags);

KtStatus ks_sn_session_view_execute_real_time(KtSessionViewData *view);
KtStatus ks_sn_session_view_execute_iir(KtSessionViewData *view);
KtStatus ks_sn_session_view_execute_qtvr(KtSessionViewData *view);
/* The hook the cached renderer calls when its memory limit is reached. */
KtStatus sn_sview_iir_memory_limit(void *object, KtNat32 *limit, KtNat32 *answer, _data *extra);
/* Asks the application for the render's memory limit (message 503). */
KtStatus sn_sview_set_memory_limit(KtSessionViewData *view);

#endif
