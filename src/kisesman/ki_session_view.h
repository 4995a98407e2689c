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
/* Radiosity flags (variable 0xB0C032). The hybrid kind: none with NO_HYBRID_RENDER,
 * extended (the direct light of every light, area lights too, is left to the
 * renderer) with EXTENDED_HYBRID_RENDER, otherwise point (that of the other lights). */
#define KI_SESSION_VIEW_RADIOSITY_DEFAULT 0x0u
#define KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER 0x1u
#define KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES 0x2u
#define KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_SECONDARIES 0x4u
#define KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_ON_INTERRUPT 0x8u
#define KI_SESSION_VIEW_RADIOSITY_ENABLED 0x10u
#define KI_SESSION_VIEW_RADIOSITY_COMPLETE 0x20u
#define KI_SESSION_VIEW_RADIOSITY_RESET 0x40u
#define KI_SESSION_VIEW_RADIOSITY_RENDER_ONLY 0x80u
#define KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER 0x100u
#define KI_SESSION_VIEW_RADIOSITY_HYBRID_MASK 0x101u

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
/* Bits 25 to 27: the priority in the render queue, 0 first, 7 last. */
#define KI_SESSION_VIEW_UPDATE_PRIORITY(p) (((KtNat32)(p) & 0x7u) << 25)

/* Actions of the render queue (KiRenderQueueAction); the argument is a typed value,
 * read and, for an enquiry, answered in place. */
#define KI_RENDER_QUEUE_ENABLE 0u
#define KI_RENDER_QUEUE_DISABLE 1u
#define KI_RENDER_QUEUE_SUSPEND 2u    /* suspend flags below, none: 0 */
#define KI_RENDER_QUEUE_RESUME 3u
#define KI_RENDER_QUEUE_INTERRUPT 4u  /* boolean: also empty the queue */
#define KI_RENDER_QUEUE_ENQUIRE 5u
#define KI_RENDER_QUEUE_WAIT 6u       /* value 0: until the queue is empty */
#define KI_RENDER_QUEUE_REMOVE 7u     /* a session view's updates, or all with none */
/* Suspend flags. */
#define KI_RENDER_QUEUE_SUSPEND_WAIT 0x1u     /* wait for the running update, do not interrupt it */
#define KI_RENDER_QUEUE_SUSPEND_DROP 0x2u     /* drop every waiting update */
#define KI_RENDER_QUEUE_SUSPEND_KEEP 0x4u     /* do not requeue the interrupted update */
#define KI_RENDER_QUEUE_SUSPEND_REQUEUE 0x8u  /* requeue it, whatever its flags ask */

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
/* Attaches the session view to a session (null: the current one, or none when there
 * is none); the session 1 detaches it. 0x20000012 for a non-session. */
KI_API KtStatus KiSessionViewSetSession(_KtEntity *session_view, _KtEntity *session);
/* The render queue: disabled after start-up (every update runs at once on the thread
 * that asks for it); enabled, updates run on the session manager's worker thread.
 * Enquiry: without a value 2 when disabled, else 0; an enumeration 0 enabled, 1 an
 * update runs (booleans), 2 the number waiting (nat32), 3 the view being run
 * (pointer); a session-view entity: its place, 0 while it runs, else from 1 (2 when
 * it is not there); a nat32 n: the entity of the n-th waiting update (0: the one
 * being run). */
KI_API KtStatus KiRenderQueueAction(KtNat32 action, _data *argument);
/* A radiosity control (class 20) on a "radiosity control" interface (capability 222)
 * or a shader-table index of one: the settings of a radiosity solution. Null without
 * the radiosity module. */
KI_API _KtEntity *KiEntityCreateRadiosityControl(const char *name, void *shader);

KI_END_DECLS

#endif /* KI_SESSION_VIEW_H */
