/*
 * ki_session_view.h - session views (entity class 11): the view flags, the update
 * flags of a render and the creator. A session view binds a session's geometry and
 * scene to a view configuration, render methods and an output driver.
 */
#ifndef KI_SESSION_VIEW_H
#define KI_SESSION_VIEW_H

#include "ki_entity.h"

/* View flags (variable 0xB0800B). */
#define KI_SESSION_VIEW_DISABLED 0x1u
#define KI_SESSION_VIEW_DISABLE_MOUSE 0x2u
#define KI_SESSION_VIEW_AUTO_FIT_VIEW 0x4u
#define KI_SESSION_VIEW_AUTO_FIT_GEOMETRY 0xCu
#define KI_SESSION_VIEW_DISABLE_SCENE 0x10u
#define KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS 0x20u
#define KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY 0x40u
#define KI_SESSION_VIEW_DISABLE_SCENERY 0x80u
#define KI_SESSION_VIEW_DISABLE_BACKGROUND 0x100u
#define KI_SESSION_VIEW_DISABLE_FOREGROUND 0x200u
#define KI_SESSION_VIEW_NO_DEFAULT_LIGHTS 0x400u
#define KI_SESSION_VIEW_CENTRE_IMAGE 0x800u
#define KI_SESSION_VIEW_ORTHOGRAPHIC 0x1000u
#define KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT 0x2000u
#define KI_SESSION_VIEW_DISABLE_ENVIRONMENT 0x4000u
#define KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY 0x8000u
#define KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER 0x10000u
#define KI_SESSION_VIEW_OVERLAY_SUB_IMAGE 0x20000u
#define KI_SESSION_VIEW_PROGRESSIVE_UPDATE 0x40000u
#define KI_SESSION_VIEW_AUTO_MOUSE_UPDATE 0x80000u
#define KI_SESSION_VIEW_DISABLE_RTPLUS 0x200000u
#define KI_SESSION_VIEW_RTPLUS_CONVERT_FIRST 0x400000u
#define KI_SESSION_VIEW_ANNOTATE 0x800000u
#define KI_SESSION_VIEW_AUTO_PURGE_IIR_CACHE 0x1000000u
#define KI_SESSION_VIEW_ANNOTATE_SURFACE 0x2000000u
#define KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN 0x4000000u
#define KI_SESSION_VIEW_DISABLE_ORTHO_CLIPPING 0x8000000u
#define KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING 0x10000000u
/* Auxiliary flags (variable 0xB0C03A). */
#define KI_SESSION_VIEW_DISABLE_SCENE_MERGE 0x1u
/* Radiosity flags (variable 0xB0C032). */
#define KI_SESSION_VIEW_RADIOSITY_RESET 0x40u

/* Update flags of a render (action 0xB00001) and of the view's defaults (0xB08024). */
#define KI_SESSION_VIEW_UPDATE_DEFAULT 0x0u
#define KI_SESSION_VIEW_UPDATE_STANDARD 0x1u
#define KI_SESSION_VIEW_UPDATE_REFRESH 0x2u
#define KI_SESSION_VIEW_UPDATE_REPAINT 0x4u
#define KI_SESSION_VIEW_UPDATE_ACTIVE 0x8u
#define KI_SESSION_VIEW_UPDATE_AUTO 0x10u
#define KI_SESSION_VIEW_UPDATE_FIT 0x100u
#define KI_SESSION_VIEW_UPDATE_QUEUE 0x10000u
#define KI_SESSION_VIEW_UPDATE_FIRST 0x20000u
#define KI_SESSION_VIEW_UPDATE_FORCE 0x40000u
#define KI_SESSION_VIEW_UPDATE_CLEAN 0x80000u
#define KI_SESSION_VIEW_UPDATE_WAIT 0x100000u
#define KI_SESSION_VIEW_UPDATE_NO_STOP 0x200000u
#define KI_SESSION_VIEW_UPDATE_REQUEUE 0x400000u
#define KI_SESSION_VIEW_UPDATE_RESTART 0x400000u
#define KI_SESSION_VIEW_UPDATE_RESUME 0x800000u
#define KI_SESSION_VIEW_UPDATE_MAIN 0x1000000u

/* Actions of a session view. */
#define KI_SESSION_VIEW_ACTION_RENDER 0xB00001u
#define KI_SESSION_VIEW_ACTION_HAS_CAPABILITY 0xB00009u
#define KI_SESSION_VIEW_ACTION_FIND_CONTROLLER 0xB0000Au

KI_BEGIN_DECLS

/* A session view rendering through the driver (0 the current driver, 1 to 12 the
 * standard driver slots, else a driver handle) on the device, with a view
 * configuration made from the view. Session: 0 the current session, 1 attached to
 * the application (following the current session), else a session entity. */
KI_API _KtEntity *KiEntityCreateSessionView(const char *name, _KtEntity *session, void *driver, void *device,
                                            void *view);

KI_END_DECLS

#endif /* KI_SESSION_VIEW_H */
