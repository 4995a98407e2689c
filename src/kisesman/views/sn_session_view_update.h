/*
 * sn_session_view_update.h - the update of a session view (begin, the main render
 * between the start and end notifications, end) and its interrupt check. Not part
 * of the call interface.
 */
#ifndef KI_SN_SESSION_VIEW_UPDATE_H
#define KI_SN_SESSION_VIEW_UPDATE_H

#include "views/sn_session_view.h"

/* The status of an interrupted update. */
constexpr KtStatus kSnViewInterrupted = 0x40u;

/* The whole update on the caller's thread; begin and end are its halves (begin has
 * already ended the update when it fails; end answers 0x20000012 with none in hand). */
KtStatus ks_sn_session_view_update(KtSessionViewData *view, KtNat32 flags);
KtStatus ks_sn_session_view_begin_update(KtSessionViewData *view, KtNat32 flags);
KtStatus ks_sn_session_view_end_update(KtSessionViewData *view);
/* Shows the view's image again without rendering (0x20000012 without an image). */
KtStatus ks_sn_session_view_repaint(KtSessionViewData *view);
/* The view whose update is in hand, or null; whether that update runs on the render
 * queue's worker thread. */
KtSessionViewData *sn_session_view_updating(void);
bool ks_sn_sview_is_updating_in_rendering_thread(void);
/* 0x40 while an interruption stands, else 0. */
KtStatus sn_session_view_check_interrupt(const KtSessionViewData *view);
/* What the view renders: its primitive lists (the geometry part), then its scene,
 * lights and backdrop (all but the changed classes with geometry only). */
KtStatus sn_session_view_update_geometry(KtSessionViewData *view);
KtStatus sn_session_view_update_scene(KtSessionViewData *view, KtBoolean geometry_only, KtNat32 *changed_classes);
/* Destroys the "two planes" and "plain" backgrounds the view made to wrap its scene's background. */
void sn_session_view_destroy_wrappers(KtSessionViewData *view);
/* The view's light list and light-group list go (taken out of the shading module
 * first when they are its current ones). */
void sn_session_view_drop_lights(KtSessionViewData *view);
/* What changes since the last update made stale goes: the cached-rendering object
 * after the view, its list or its scenery changed, the post-processing buffer after
 * any change. */
void sn_session_view_drop_stale(KtSessionViewData *view);
/* Makes the view's combined primitive list current unless it already is. */
void sn_session_view_make_list_current(const KtSessionViewData *view);
/* The bounds of a view (null: the updating one), else the current session's; the
 * unit box and the failure when neither can be read. */
KtStatus ks_sn_sview_get_bounds(_KtEntity *view, KtBounds bounds);
/* Classes whose modification count moved at the last update. */
KtNat32 sn_session_view_changed_classes(void);
/* The session manager's list change counter. */
KtNat32 *sn_session_view_list_changes(void);
/* Pushes an update; while the queue is disabled it runs at once on this thread. */
KtStatus ks_sn_render_queue_push(KtSessionViewData *view, KtNat32 flags);
/* The view leaves the render queue: its waiting updates go. */
KtStatus ks_sn_render_queue_remove(KtSessionViewData *view);

/* The render size and offsets of an image of (width, height) shown through a
 * configuration of aspect f; true when the image was refitted to that aspect. */
bool sn_sview_fit_aspect(KtSessionViewData *view, KtNat32 width, KtNat32 height, double f);

/* Gives the view a device on its driver (made by the session's device-create call-back
 * when it has none, 0x20000012 when none is made) and sets the driver's control to it. */
KtStatus sn_session_view_init_device(KtSessionViewData *view, KtNat32 control);

/* Paints the border around an image placed inside a larger device in the view's
 * fill colour; a region is clipped to the limits (an empty one gives 0x20000012). */
KtStatus sn_sview_fill(KtSessionViewData *view);
KtStatus sn_sview_fill_region(KtSessionViewData *view, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1,
                              KtInt32 x_limit, KtInt32 y_limit);

/* The description of one low-resolution preview pass: the full-resolution
 * rectangle, the first low-resolution row, the low-resolution columns and rows and
 * how often each (and the last) stands repeated. */
struct KtSnPreview {
  KtNat32 x0, y0, x1, y1;
  KtNat32 first_row;
  KtNat32 columns, rows;
  KtNat32 column_repeat, last_column_repeat;
  KtNat32 row_repeat, last_row_repeat;
  bool partial;
};
/* Fills the description for a factor and sets the view configuration's resolution
 * (and sub-image for a partial preview) to it. */
void sn_sview_setup_prog_desc(KtSessionViewData *view, KtSnPreview *desc, KtNat32 factor);
/* The view's image kept as the backing store of a window view through its image
 * driver (on), or dropped (off, or without an image driver). */
KtStatus sn_sview_setup_backing_store(KtSessionViewData *view, KtBoolean on);
/* Runs a renderer (a process, or with 0 the view's method) on the view's driver;
 * options as the photoreal render gives them. */
KtStatus sn_sview_execute(KtSessionViewData *view, KtNat32 process, KtNat32 options);
KtStatus ks_sn_session_view_execute_only(KtSessionViewData *view);
/* The renderer dispatch by the method's capabilities, without annotation. */
KtStatus ks_sn_session_view_render_image(KtSessionViewData *view);
KtStatus ks_sn_session_view_annotate_and_highlight(KtSessionViewData *view);
/* The view's current selection drawn by the wireframe renderer in its highlight colour. */
KtStatus sn_sview_highlight_prims(KtSessionViewData *view);
/* A control point: its outline, then filled in the colour; the square is clipped to
 * the render size and dropped only when wholly outside. */
KtStatus sn_sview_annotate_control_point(KtSessionViewData *view, const KtDouble point[3], const KtColour *colour);
KtStatus sn_sview_draw_control_point(KtSessionViewData *view, const KtDouble point[3], KtInt32 half, bool outline_only);
/* The interrupt check on a driver, counted: only the outermost removal puts the
 * driver's own call-back back. */
void sn_sview_interrupt_install(struct _KtDriver *driver);
void sn_sview_interrupt_remove(struct _KtDriver *driver);
/* Clears the driver protocol words at the start of an update; whether a row went
 * through the scan-index wrapper since. */
void sn_sview_protocol_clear(void);
bool sn_sview_row_seen(void);
/* The width of the view's sub-image clamped to the render size. */
KtNat32 sn_sview_sub_image_width(const KtSessionViewData *view);
/* Whether updates go to the render queue's thread (never while it is disabled). */
bool ks_sn_render_queue_enabled(void);

#endif
