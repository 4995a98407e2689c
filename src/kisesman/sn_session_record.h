/*
 * sn_session_record.h - the session record with its radiosity data, and what the
 * rooms of the session manager ask of sessions, the render queue and the default
 * scene. Not part of the call interface.
 */
#ifndef KI_SN_SESSION_RECORD_H
#define KI_SN_SESSION_RECORD_H

#include "sn_entities.h"

/* ---- the session record ------------------------------------------------------------------------ */
struct _KtGenericReference;

/* A session's radiosity data: the solution's phase, the tone mode and what was last
 * applied to the radiosity module. */
struct KtRadiosityViewData;
struct KtRadiosityData {
  KtInt32 phase;  // -1 no solution
  KtNat32 overridden_shadows;
  KtNat32 int_flags;
  _KtEntity *ref_entity;
  _KtEntity *control_entity;
  FILE *solution_file;
  KtFloat convergence;
  KtFloat phase_fraction[3];
  KtFloat phase_limit[3];
  KtNat32 ref_state;
  KtNat32 control_state;
  KtNat32 change_count;
  KtRadiosityViewData *views;  // the views attached, linked through their next
};
KtStatus ks_sn_radiosity_data_initialise(KtRadiosityData *data);
KtStatus ks_sn_radiosity_data_terminate(KtRadiosityData *data);
KtStatus ks_sn_radiosity_data_set_tone_mode(KtRadiosityData *data, KtNat32 mode);
KtNat32 ks_sn_radiosity_data_get_tone_mode(const KtRadiosityData *data);

/* A session view's radiosity data: its radiosity flags, how it shows intermediate
 * pictures and how long the radiosity work has taken (sn_radio.h). */
struct KtSessionViewData;
struct KtRadiosityViewData {
  KtBitfield radio_flags;
  KtNat32 run_flags;  // 0x1 show the solution, 0x2 stopped to show progress, 0x4 time limit reached
  KtDouble last_update;
  KtNat32 primaries_to_go;
  KtFloat update_interval;
  KtSessionViewData *view;
  KtRadiosityData *data;
  KtRadiosityViewData *next;
  KtStatus (*interrupt)(KtRadiosityViewData *view_data);
  KtNat32 tone_iterations;
  KtNat32 tone_change_count;
  void *rt_cache;
  KtNat32 rt_cache_state;
  KtNat32 solution_count;
  KtFloat time_limit;
  KtFloat elapsed;
  KtDouble start_time;
};

struct KtSnSession {
  _KtEntity *entity;
  std::atomic<KtNotifyHandler> notify_handler;
  KtSnNotifyData notify_data;
  _KtEntity *aux_entity;
  char *file_name;
  _KtGenericReference *prim_list;
  KtNat32 prim_list_id;
  _KtGenericReference *selection;
  KtNat32 selection_id;
  void *use_view;
  void *default_view;
  KtFloat bounds[6];
  KtFunc create_device;
  KtFunc destroy_device;
  _KtEntity *root_directory;
  _KtEntity *pre_defined_archive;
  _KtEntity *archives_directory;
  _KtEntity *pre_defined_root;
  _KtEntity *user_directory;
  _KtEntity *scene_slot;
  _KtEntity *view_reference;
  _KtEntity *prim_attributes;
  _KtEntity *rendering_controller;
  KtEntityTable created_repositories;
  KtEntityTable assigned_repositories;
  KtEntityTable current_entities;
  KtEntityTable pre_defined_repositories;
  KtHashTable controls;   // key -> _data made with KiAllocate
  KtHashTable callbacks;  // id -> function, or the none marker
  KtVector model_up;
  KtVector model_front;
  _KtEntity *selected_entity_ref;
  KtRadiosityData radiosity_data;
  KtNat32 flags;
  void *unknown_elements;
};

_KtEntity *ks_sn_session_create(const char *name, const char *file_name);
_KtEntity *ks_sn_session_lookup(const char *name);
KtStatus ks_sn_session_set(_KtEntity *session);
_KtEntity *ks_sn_session_current(void);
KtSnSession *ks_sn_session_from_entity(_KtEntity *entity);
void ks_sn_session_check_notify(KtNat32 message, const KtSnArgs &args);
KtStatus ks_sn_session_remove_prim_from_selection(_KtEntity *session, void *primitive);
/* A device made by the session's device-create call-back (else the manager's), or
 * null when there is none or it made none. */
void *ks_sn_session_create_device(KtSnSession *session, void *a, void *b, void *c, void *d);
_KtEntity *ks_sn_find_entity_from_type(_KtEntity *directory, KtNat32 type);
KtStatus ks_sn_session_get_repository_primitives(KtSnSession *session, KtNat32 type,
                                                 _KtGenericReference **list, KtNat32 *state);
_KtEntity *ks_sn_session_get_directory(KtSnSession *session, KtNat32 kind, KtNat32 type, KtNat32 count,
                                       const KtNat32 *ids, KtNat32 flags);
/* A fresh automatic geometry id: bit 31 set, never one a session holds. */
KtNat32 ks_sn_session_fresh_geometry_id(void);
/* The counter the fresh ids come from (tests move it). */
KtNat32 *ks_sn_session_geometry_counter(void);
KtFloat ks_sn_session_length_scale(void);
/* The render queue (sn_render_queue.cpp): suspend flags 0x1 wait for the running
 * update instead of interrupting it, 0x2 drop every waiting update, 0x4 do not requeue
 * the interrupted one, 0x8 requeue it whatever it asked for. A suspension asked on the
 * application thread with the queue running is counted (0) and the caller resumes it
 * once; elsewhere both answer 0 and do nothing. */
KtStatus ks_sn_render_queue_suspend(KtNat32 reason);
KtStatus ks_sn_render_queue_resume(void);
/* Whether the queue runs a worker: without one a suspension does nothing. */
bool ks_sn_render_queue_has_worker(void);

/* What sessions use of the scene unit: the default scene with its light studio and
 * scenery named as given, and the classes a scene holds one of. */
_KtEntity *ks_sn_scene_create_default(const char *scene_name, const char *studio_name, const char *scenery_name);
KtInt32 ks_sn_scene_can_own_entity_type(KtNat32 type);

#endif /* KI_SN_SESSION_RECORD_H */
