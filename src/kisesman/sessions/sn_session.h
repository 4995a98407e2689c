/*
 * sn_session.h - what the files of the session part share: its state, the places a
 * session keeps its entities in, current entities, controls and call-backs, the
 * geometry lists and the class call-backs. Not part of the call interface.
 */
#ifndef KI_SN_SESSION_H
#define KI_SN_SESSION_H

#include "sn_session_record.h"

struct KcTagStackElement;

/* Variables and actions of the session class. */
constexpr KtNat32 kSnSessVarArchives = 0xC00002u, kSnSessVarPreDefined = 0xC00003u, kSnSessVarPrimList = 0xC0000Au,
                  kSnSessVarSelection = 0xC0000Fu, kSnSessVarRenderingController = 0xC0001Fu,
                  kSnSessVarPrimAttributes = 0xC00020u, kSnSessVarFileName = 0xC08001u, kSnSessVarBounds = 0xC0800Cu,
                  kSnSessVarUseView = 0xC0800Du, kSnSessVarPrimListId = 0xC0800Eu, kSnSessVarToneMode = 0xC08010u,
                  kSnSessVarUp = 0xC08011u, kSnSessVarFront = 0xC08012u, kSnSessVarNotify = 0xC08014u,
                  kSnSessVarCreateDevice = 0xC08015u, kSnSessVarDestroyDevice = 0xC08016u,
                  kSnSessVarSelected = 0xC0801Eu, kSnSessVarUserFlags = 0xC0C00Bu;
/* The three families, by number (the low 12 bits): repository, current entity and
 * pre-defined repository of a class type. */
constexpr KtNat32 kSnSessRepository = 0x400u, kSnSessCurrent = 0x800u, kSnSessPreDefinedRepository = 0xC00u;
/* What notification 205 names for each family. */
constexpr KtNat32 kSnSessNoteRepository = 0xC08400u, kSnSessNoteCurrent = 0xC08800u,
                  kSnSessNotePreDefined = 0xC00C00u;
constexpr KtNat32 kSnSessActGetControl = 0xC00004u, kSnSessActGetCallBack = 0xC00006u,
                  kSnSessActPreDefinedType = 0xC0000Cu, kSnSessActSave = 0xC08001u, kSnSessActSetControl = 0xC08003u,
                  kSnSessActSetCallBack = 0xC08005u, kSnSessActEditList = 0xC08007u, kSnSessActLink = 0xC08008u,
                  kSnSessActArchive = 0xC08009u, kSnSessActArchiveDir = 0xC0800Au, kSnSessActDirectory = 0xC0800Du;

/* Standard names (message numbers). */
constexpr KtNat32 kSnNameRenderingController = 950, kSnNameRenderController = 951, kSnNameGiController = 952,
                  kSnNameRadiosityController = 953, kSnNameUserDirectory = 980, kSnNameRoot = 990,
                  kSnNameArchives = 991, kSnNameScene = 993, kSnNameStudio = 994, kSnNameScenery = 995,
                  kSnNamePrimAttributes = 996, kSnNameViewReference = 997, kSnNameArchiveReference = 1000,
                  kSnNameRepository = 3100, kSnNameIdDirectory = 5000, kSnNameExtraDirectory = 5500;

/* The three write bits of entity flags. */
constexpr KtNat32 kSnWriteBits = 0x92u;

/* Session flags. */
constexpr KtNat32 kSnSessBoundsCached = 0x1u, kSnSessNoPreDefined = 0x2u, kSnSessUntitled = 0x4u,
                  kSnSessArchiveModified = 0x8u, kSnSessBoundsUser = 0x10u, kSnSessSaveRadiosity = 0x100u,
                  kSnSessAssignCurrent = 0x200u, kSnSessUserBits = 0x00FFFF00u, kSnSessOwnsPrims = 0x10000000u,
                  kSnSessInternalAttach = 0x20000000u, kSnSessSolutionFollows = 0x40000000u;
void *ks_sn_session_get_use_view(KtSnSession *session);
KtStatus ks_sn_session_destroy_device(KtSnSession *session, void *a, void *b, void *c);
KtStatus ks_sn_session_update_primitive_attributes(KtSnSession *session, _KtEntity *entity);
KtStatus ks_sn_session_get_repository_entities(KtSnSession *session, KtNat32 type, KtEntityRef **list);
/* The active model axes (a current session's, else the defaults). */
const KtVector &ks_sn_session_active_up(void);
const KtVector &ks_sn_session_active_front(void);
const KtVector &ks_sn_session_active_side(void);
KtFloat ks_sn_session_display_scale(void);
KtStatus ks_sn_sess_initialise(void);
KtStatus ks_sn_sess_purge(void);
KtStatus ks_sn_sess_terminate(void);

KtSnSessions *sn_sessions(void);
/* The session of an entity (null when it is none). A session read from an archive
 * meets its entity here first: the record and its own entities are bound to it. */
KtSnSession *sn_session_of(_KtEntity *entity);
KtSnSession *sn_session_bind(_KtEntity *entity, void *data);
/* A blank record with the defaults of a new session and no entity, and its end. */
KtSnSession *sn_session_record_create(void);
void sn_session_record_destroy(KtSnSession *session);
/* Puts the session at the front of the session list; whether it is there. */
bool sn_session_remember(KtSnSession *session);
bool sn_session_is_remembered(const KtSnSession *session);
/* Declares "SessionEntity" and "ControlVariable" with the archive module (with the
 * entity elements they hold, ks_sn_entity_declare_ksa_interpreters). */
KtStatus ks_sn_session_declare_ksa_interpreters(void);
/* The session a "SessionEntity" element being read makes (null for another element):
 * its children fill the record before the element's read ends. */
KtSnSession *sn_session_ksa_being_read(KcTagStackElement *element);
/* Whether the session's radiosity solution goes with it into streams and archives:
 * it is asked for and there is one. */
inline bool sn_session_keeps_solution(const KtSnSession *s) {
  return (s->flags & kSnSessSaveRadiosity) && s->radiosity_data.phase > 0;
}
/* Attaches a child to the session under the internal-attach flag. */
KtStatus sn_session_attach(KtSnSession *session, _KtEntity *child);
/* Destroys what a field holds and clears it. */
KtStatus sn_session_drop(_KtEntity **field, KtNat32 flags);
/* Sets (true) or clears the write bits of an entity's flags. */
KtStatus sn_session_set_writable(_KtEntity *entity, bool writable);
KtStatus sn_session_make_missing_parts(KtSnSession *session);
/* A control-interface entity named by standard name `name` on a new interface shader
 * of that name; null when the shader or the entity cannot be made. */
_KtEntity *ks_sn_session_make_controller(KtNat32 name, const char *interface_name);
KtStatus sn_session_attach_pre_defined(KtSnSession *session);
/* Notification 205 of a change of one of the session's places. */
void sn_session_notify_change(KtSnSession *session, KtNat32 id, _KtEntity *old_entity, _KtEntity *new_entity);

/* Repositories and directories. */
_KtEntity *sn_session_get_repository(KtSnSession *session, KtNat32 type, bool create);
KtStatus sn_session_assign_repository(KtSnSession *session, KtNat32 type, _KtEntity *directory);
_KtEntity *sn_session_get_pre_defined_repository(KtSnSession *session, KtNat32 type);
KtStatus sn_session_archive_directory(KtSnSession *session, KtNat32 type, _KtEntity **out);
KtStatus sn_session_add_archive(KtSnSession *session, _KtEntity *archive, bool add);
/* Notification 132 of an entity moved into or out of a session's archives directory:
 * the archive is merged into that session's pre-defined archive, or taken out of it.
 * True when a session took the move (the notification's walk ends there). */
bool sn_session_archives_changed(_KtEntity *entity, _KtEntity *new_parent, _KtEntity *old_parent, KtNat32 mode);

/* Current entities. */
KtStatus sn_session_make_current(KtSnSession *session, KtNat32 type, _KtEntity *entity);
KtStatus sn_session_set_current_scene(KtSnSession *session, _KtEntity *scene, bool own);
KtStatus sn_session_set_current_entity(KtSnSession *session, KtNat32 type, _KtEntity *entity);

/* Controls, call-backs, scales and axes. */
KtStatus sn_session_set_control(KtSnSession *session, KtNat32 key, const _data *value);
KtStatus sn_session_get_control(KtSnSession *session, KtNat32 key, _data *value);
KtStatus sn_session_set_callback(KtSnSession *session, KtNat32 id, KtFunc function);
KtStatus sn_session_get_callback(KtSnSession *session, KtNat32 id, KtFunc *function);
void sn_session_recompute_axes(void);
/* Frees the stored values of a controls table and the table. */
void sn_session_free_controls(KtHashTable table);

/* Geometry. */
KtStatus sn_session_edit_list(KtSnSession *session, KtNat32 flags, KtNat32 id, void *list);
KtStatus sn_session_link_entity(KtSnSession *session, KtNat32 type, _KtEntity *entity, KtNat32 flags);
KtStatus sn_session_get_bounds(KtSnSession *session, KtFloat bounds[6]);
KtStatus sn_session_set_bounds(KtSnSession *session, const _data *value);
KtStatus sn_session_set_prim_list_id(KtSnSession *session, KtNat32 id);
/* Drops the selection (the current primitive list is cleared first when it is it). */
void sn_session_drop_selection(KtSnSession *session);
/* Destroys an owned primitive list with its primitives. */
void sn_session_drop_prim_list(KtSnSession *session);

/* The class's save and restore call-backs (object streams), and the session file
 * written by the save action (206 and 0x20000012 without a file name). */
KtStatus sn_session_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_session_restore(_KtEntity *entity, void *stream, void **data);
KtStatus sn_session_write_file(KtSnSession *session);

/* The class's variable and action call-backs. */
KtStatus sn_session_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_session_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_session_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args);

#endif /* KI_SN_SESSION_H */
