/*
 * ki_shader_names.hpp - the names history a new prototype takes: one name record
 * {id, name, version} with its name copied into system memory. For the modules that
 * build prototypes (archives, placeholders, the shader frame). Internal to the
 * rendering system (C++).
 */
#ifndef KI_SHADER_NAMES_HPP
#define KI_SHADER_NAMES_HPP

#include "ki_types.h"
#include "kishaddb.h"

/* The history of the one record; nothing is left made when it fails. */
KtStatus ks_db_names_create(KtNat32 id, const char *name, KtNat32 version, KtHistory **out);
/* Frees a record of such a history with its name (a KiHistoryDestroy element function). */
KtStatus ks_db_name_destroy(void *element, KtNat32 flags);

#endif /* KI_SHADER_NAMES_HPP */
