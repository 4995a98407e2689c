/*
 * sn_appl.h - the application context's own operations: its initialise, update and
 * terminate, its start-up archives and message table, users, groups and passwords.
 * Not part of the call interface.
 */
#ifndef KI_SN_APPL_H
#define KI_SN_APPL_H

#include "sn_module.h"

/* ---- application context -------------------------------------------------------------------- */
constexpr KtNat32 kSnPasswordMax = 19;  // characters of a password

KtStatus ks_sn_appl_initialise(void);
KtStatus ks_sn_appl_purge(void);
KtStatus ks_sn_appl_terminate(void);
KtStatus ks_sn_appl_load_messages(void);
KtStatus ks_sn_appl_update(void);
/* The start-up archives, each loaded once into its field of the context: 0, 2 when no
 * archive could be made (the previews: 0x20000012), 0x20000012 when loaded before. */
KtStatus ks_sn_appl_load_pre_defined_archive(KtNat32 options);
KtStatus ks_sn_appl_load_templates_archive(void);
KtStatus ks_sn_appl_load_defaults_archive(void);
KtStatus ks_sn_appl_load_previews_archive(void);
/* Gives the classes named in "ksentycl.lob" of the session data folder their icons;
 * any failure, a missing file among them, is told the application (message 52) and
 * returned. */
KtStatus ks_sn_appl_load_entity_class_images(void);
/* The merged root of the numbered archives of a folder of the session data folder;
 * none when it holds none, 0x20000022 when a merge fails. */
KtStatus sn_appl_create_merged_archive(const char *folder, _KtEntity **root);
KtStatus sn_appl_ravd_diagnostic_handler(KtStatus status, KtNat32 message, KtNat32 module, KtNat32 count,
                                         const KtDiagnosticArg *arguments);

/* Users, groups and the current user (sn_users.cpp). Passwords are texts of the
 * current string type or null (none counts as the empty password). */
constexpr KtNat32 kSnGuestWord = (1u << 22) | 1u;  // user 1 of group 1
KtStatus ks_sn_appl_create_user(KtNat32 id, KtNat32 group, const char *name);
KtStatus ks_sn_appl_create_group(KtNat32 id, const char *name);
KtStatus ks_sn_appl_set_user(KtNat32 id, const char *password);
KtStatus ks_sn_appl_set_group(KtNat32 id, const char *password);
KtStatus ks_sn_appl_set_user_passwd(KtNat32 id, const char *old_password, const char *new_password);
KtStatus ks_sn_appl_set_group_passwd(KtNat32 id, const char *old_password, const char *new_password);
KtUser *sn_appl_find_user(KtNat32 id);
KtGroup *sn_appl_find_group(KtNat32 id);
/* The stored form of a text under a fresh salt (an empty digest for an empty text). */
KtStatus sn_appl_encrypt(const char *text, char (&digest)[kSnDigestSize]);
/* Whether an offered text matches a stored password (compared in constant time). */
bool sn_appl_password_matches(const char (&digest)[kSnDigestSize], const char *text);
/* The tables, the built-in users and groups, the administrator's password and the
 * first current user (the users' part of the context's initialise and terminate). */
KtStatus sn_appl_users_initialise(KtApplContext *context);
void sn_appl_users_terminate(KtApplContext *context);

#endif /* KI_SN_APPL_H */
