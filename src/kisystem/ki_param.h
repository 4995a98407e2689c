/*
 * ki_param.h - parameter constraints and the registry of constraint types,
 * parameter definitions and parameter histories.
 *
 * A constraint limits the values a parameter accepts. Constraints are made from
 * constraint types: records of functions (create, destroy, check, ...) kept in a
 * registry by type number, so that other modules can add types of their own.
 * Four types are built in: value ranges (1), enumerations (2), string lists (3)
 * and bitfields (4).
 *
 * A parameter definition describes one typed argument (of a shader, an entity
 * class or a control): its uid, name, version, flags, type and default value, up
 * to two constraints and texts per locale. A parameter history keeps the
 * successive definitions of one argument and answers which one is valid at a
 * version and what changed in a version.
 */
#ifndef KI_PARAM_H
#define KI_PARAM_H

#include "ki_collection.h"
#include "ki_freelist.h"
#include "ki_types.h"

/* ==== constraint types ==================================================== */

#define KI_KIND_CONSTRAINT_TYPE 0x1200u

/* Numbers of the constraint types; 5 (shader classes) is registered by the
 * shader database. */
#define KI_CONSTRAINT_RANGE 1u
#define KI_CONSTRAINT_ENUM 2u
#define KI_CONSTRAINT_STRINGS 3u
#define KI_CONSTRAINT_BITFIELD 4u
#define KI_CONSTRAINT_SHADER 5u

/* Slots of a constraint type, as numbered by KiParamConstraintTypeSetFunc. */
#define KI_CONSTRAINT_FUNC_CHECK 0u
#define KI_CONSTRAINT_FUNC_PREPARE 1u
#define KI_CONSTRAINT_FUNC_CREATE 2u
#define KI_CONSTRAINT_FUNC_DESTROY 3u
#define KI_CONSTRAINT_FUNC_ENQUIRE 4u
#define KI_CONSTRAINT_FUNC_MODIFY 5u
#define KI_CONSTRAINT_FUNC_TO_STRING 6u
#define KI_CONSTRAINT_FUNC_COMPARE 7u

/* Enquiry keys of KiParamConstraintEnquire. 0 and 1 are answered for every type;
 * from 6 on the keys belong to the type:
 *   value range:          6 count (KtNat32), 7 limits (KtGenericPtr), 8 base type
 *                         (KtEnum), 9 limit flags (KtBoolean *);
 *   string list:          6 count, 7 string array (KtGenericPtr);
 *   enumeration/bitfield: 6 count, 7 value array (KtGenericPtr), 8 name array
 *                         (KtGenericPtr, may be null). */
#define KI_CONSTRAINT_QUERY_TEXT 0u
#define KI_CONSTRAINT_QUERY_TYPE 1u
#define KI_CONSTRAINT_QUERY_COUNT 6u
#define KI_CONSTRAINT_QUERY_VALUES 7u
#define KI_CONSTRAINT_QUERY_BASE_TYPE 8u
#define KI_CONSTRAINT_QUERY_NAMES 8u
#define KI_CONSTRAINT_QUERY_LIMIT_FLAGS 9u

/* Size of the text buffer of enquiry key 0, its NUL included; longer texts are
 * cut short. */
#define KI_CONSTRAINT_TEXT_SIZE 1024u

typedef struct _KtParamConstraintType KtParamConstraintType;

/* Every constraint begins with this header, followed by its type's own fields.
 * A type's create function allocates the whole record with KiAllocate. */
typedef struct _KtParamConstraint {
  KtParamConstraintType *type; /* set by KiParamConstraintCreate */
  KtNat32 holders;             /* parameter definitions that took it; 0 when created */
} KtParamConstraint;

/* The functions of a constraint type. */
/* A new constraint for values of the type code, or null when the code is not served. */
typedef KtParamConstraint *(*KtConstraintCreateFunc)(KtType value_type);
/* Frees the constraint and what it owns. */
typedef KtStatus (*KtConstraintDestroyFunc)(KtParamConstraint *constraint);
/* Converts a value into the form the check expects. */
typedef KtStatus (*KtConstraintPrepareFunc)(const _data *value, _data *prepared);
typedef KtStatus (*KtConstraintCheckFunc)(const KtParamConstraint *constraint, const _data *value,
                                          KtBoolean *in_range);
typedef KtStatus (*KtConstraintEnquireFunc)(const KtParamConstraint *constraint, KtNat32 key,
                                            _data *answer);
/* The argument list is an array of pointers to typed values in the type's order. */
typedef KtStatus (*KtConstraintModifyFunc)(KtParamConstraint *constraint, _data **arguments);
/* Writes the text form into a buffer of `size` bytes, cutting it short when it
 * does not fit; the text is always NUL-terminated. */
typedef KtStatus (*KtConstraintToStringFunc)(const KtParamConstraint *constraint, char *buffer,
                                             KtNat32 size);
typedef KtStatus (*KtConstraintCompareFunc)(const KtParamConstraint *a, const KtParamConstraint *b,
                                            KtBoolean *equal);

/* A registered constraint type: a collection element of kind 0x1200 whose id is
 * the type number. Registered types live until the system terminates. */
struct _KtParamConstraintType {
  KtCollectable header;
  KtConstraintCreateFunc create;
  KtConstraintDestroyFunc destroy;     /* optional: the record is freed when absent */
  KtConstraintPrepareFunc prepare;     /* optional */
  KtConstraintCheckFunc check;
  KtConstraintEnquireFunc enquire;     /* optional */
  KtConstraintModifyFunc modify;       /* optional */
  KtConstraintToStringFunc to_string;  /* optional */
  KtConstraintCompareFunc compare;     /* optional */
};

/* ---- registry: a type is built (created or cloned, its slots set) and then
 * committed; one type is being built at a time. */
KI_API KtStatus KiParamConstraintTypeCreate(KtNat32 id);
KI_API KtStatus KiParamConstraintTypeClone(KtNat32 id, KtNat32 existing);
KI_API KtStatus KiParamConstraintTypeSetFunc(KtNat32 kind, KtFunc function);
KI_API KtStatus KiParamConstraintTypeCommit(void);

/* ---- constraints -------------------------------------------------------------
 * Modify argument lists (the constraint takes ownership of the arrays, and of the
 * strings in them, when the call succeeds; they must come from KiAllocate):
 *   value range:          [count KtNat32, limits KtGenericPtr (count pairs
 *                          {minimum, maximum} in the base type), limit flags
 *                          KtBoolean * (count pairs {has minimum, has maximum})];
 *   string list:          [count KtNat32, strings KtGenericPtr];
 *   enumeration/bitfield: [count KtNat32, values KtGenericPtr (KtNat32 words),
 *                          names KtGenericPtr or a null pointer]. */
KI_API KtParamConstraint *KiParamConstraintCreate(KtType value_type, KtNat32 type_id);
/* Releases one holder; the constraint is destroyed with its last one. */
KI_API KtStatus KiParamConstraintDestroy(KtParamConstraint *constraint);
/* Key 0 answers a KtString pointing to a per-thread buffer, valid until the
 * thread's next text enquiry. */
KI_API KtStatus KiParamConstraintEnquire(const KtParamConstraint *constraint, KtNat32 key, _data *answer);
KI_API KtStatus KiParamConstraintCheckValue(const KtParamConstraint *constraint, const _data *value,
                                            KtBoolean *in_range);
KI_API KtStatus KiParamConstraintModify(KtParamConstraint *constraint, _data **arguments);
/* The same constraint with one more holder (null gives null). */
KI_INNER KtParamConstraint *ks_ss_param_const_use(KtParamConstraint *constraint);
KI_INNER KtStatus ks_ss_param_const_compare(const KtParamConstraint *a, const KtParamConstraint *b,
                                          KtBoolean *equal);

/* ==== parameter definitions ================================================= */

#define KI_KIND_PARAM_DEF 0x1120u

/* Flags of a definition. */
#define KI_PARAM_TYPE_NONE 0x0u
#define KI_PARAM_TYPE_LOCAL 0x1u
#define KI_PARAM_TYPE_STANDARD 0x2u
#define KI_PARAM_TYPE_PREDEF 0x4u
#define KI_PARAM_TYPE_OBSOLETE 0x8u
#define KI_PARAM_TYPE_SCALE 0x10u
#define KI_PARAM_TYPE_ANGLE 0x20u
#define KI_PARAM_TYPE_SEALED 0x40u
#define KI_PARAM_TYPE_DIMENSION 0x80u
#define KI_PARAM_TYPE_UNIFORM 0x100u
#define KI_PARAM_TYPE_CG 0x200u
#define KI_PARAM_TYPE_OPENGL2 0x400u
#define KI_PARAM_TYPE_TEXTURE 0x800u
#define KI_PARAM_TYPE_EXTENDED 0x1000u

/* Enquiry keys of KiParameterEnquire. Keys 8, 10, 12 and 13 read the locale (a
 * KtString, or null for the default locale) from the answer record's value. */
#define KI_PARAM_QUERY_FLAGS 0u            /* KtBitfield */
#define KI_PARAM_QUERY_TYPE 1u             /* KtEnum */
#define KI_PARAM_QUERY_NAME 2u             /* KtString */
#define KI_PARAM_QUERY_HINT 3u             /* KtGenericPtr: the hint constraint */
#define KI_PARAM_QUERY_RANGE 4u            /* KtGenericPtr: the range constraint */
#define KI_PARAM_QUERY_DEFAULT 5u          /* a copy of the default record */
#define KI_PARAM_QUERY_VERSION 6u          /* KtNat32 */
#define KI_PARAM_QUERY_UID 7u              /* KtNat32 */
#define KI_PARAM_QUERY_LOCALE_NAME 8u      /* KtString */
#define KI_PARAM_QUERY_ENUM_VALUES 9u      /* KtEnum [] of the range constraint */
#define KI_PARAM_QUERY_ENUM_NAMES 10u      /* KtGenericPtr [] of the locale */
#define KI_PARAM_QUERY_BITFIELD_VALUES 11u /* KtBitfield [] of the range constraint */
#define KI_PARAM_QUERY_BITFIELD_NAMES 12u  /* KtGenericPtr [] of the locale */
#define KI_PARAM_QUERY_HELP 13u            /* KtString */
#define KI_PARAM_QUERY_EXTRA_FLAGS 23u     /* KtEnum */

/* Override keys of KiParameterOverride besides 3, 4 and 5 (the enquiry keys). */
#define KI_PARAM_OVERRIDE_LOCALE_NAMES 1001u /* copy every locale name of another definition */
#define KI_PARAM_OVERRIDE_HELP 13u           /* copy every help text of another definition */

/* Difference bits of ks_ss_compare_params (and change codes of a history). */
#define KI_PARAM_DIFF_NAME 0x1u
#define KI_PARAM_DIFF_TYPE 0x8u
#define KI_PARAM_DIFF_RANGE 0x10u
#define KI_PARAM_DIFF_HINT 0x20u
#define KI_PARAM_DIFF_DEFAULT 0x40u

/* Change codes of KiParameterHistoryChangeInVersion besides difference bits. */
#define KI_PARAM_CHANGE_NONE 0u
#define KI_PARAM_CHANGE_REMOVED 2u /* the definition is obsolete or cannot be enquired */
#define KI_PARAM_CHANGE_ADDED 4u   /* the first definition of the history */

/* Texts of one locale. Owned by the definition: every string and the name array. */
typedef struct _KtParamLocale {
  char *locale; /* null: the default locale */
  char *text;   /* the name (names list) or the help text (help list), or null */
  char **names; /* names of the enumeration or bitfield values, or null */
  KtNat32 count;
} KtParamLocale;

/* A definition: a versioned collection element (kind 0x1120, uid, name, version). */
typedef struct _KtParamDef {
  KtHistoryElement header;        /* the name is owned */
  KtBitfield flags;
  KtType type;
  _data *default_value;           /* owned, a text in it too; null for none */
  KtParamConstraint *range;       /* held */
  KtParamConstraint *hint;        /* held */
  KtGenericReference locale_names; /* of KtParamLocale */
  void *archive_extra;            /* released through the archive module */
  KtNat32 extra_flags;
  void *linked_param;             /* "KSD:linked param" (not owned) */
  KtFunc set_arg_function;        /* "KSD:param set arg", entry 0 (not owned) */
  void *set_arg_data;             /* "KSD:param set arg", entry 1 (not owned) */
  KtNat32 standard_uid;           /* "KSD:used std param uid"; 0 for none */
  KtGenericReference locale_help; /* of KtParamLocale */
} _KtParamDef;
typedef struct _KtParamDef KtParamDef;

KI_API KtStatus KiParameterCreate(KtBitfield flags, KtType type, KtNat32 extra_flags, const char *name,
                                  const _data *default_value, KtNat32 version, KtNat32 uid,
                                  KtParamDef **definition);
/* A null name or default, or a version of 0, is taken from the old definition. */
KI_API KtStatus KiParameterClone(const KtParamDef *old, KtBitfield flags, const char *name,
                                 const _data *default_value, KtNat32 version, KtNat32 uid,
                                 KtParamDef **definition);
KI_API KtStatus KiParameterEnquire(const KtParamDef *definition, KtNat32 key, _data *answer);
KI_API KtStatus KiParameterOverride(KtParamDef *definition, KtNat32 key, const _data *value);
KI_API KtStatus KiParameterDestroy(KtParamDef *definition);
/* Named arguments: "KSD:locale name", "KSD:help string", "KSD:enum names",
 * "KSD:bitfield names" (the entry carries the locale), "KSD:used std param uid",
 * "KSD:linked param", "KSD:param set arg" (entry 0 the function, 1 the data). */
KI_API KtStatus KiParameterSetArg(KtParamDef *definition, const char *name, const _data *entry,
                                  const _data *value);
KI_API KtStatus KiParameterGetArg(const KtParamDef *definition, const char *name, const _data *entry,
                                  _data *answer);
/* Checks a value against the constraint of key 3 or 4; without one it is in range. */
KI_API KtStatus KsParameterValueCheck(const KtParamDef *definition, const _data *value, KtNat32 key,
                                      KtBoolean *in_range);
KI_API KtStatus KsParameterSetSealed(KtParamDef *definition, KtBoolean sealed);
KI_INNER KtStatus ks_ss_compare_params(const KtParamDef *a, const KtParamDef *b, KtNat32 *differences);

/* ==== parameter histories ==================================================== */

/* A history of definitions with limits on the versions it answers (0: none). */
typedef struct _KtParamHistory {
  KtHistory history;
  KtNat32 earliest_limit;
  KtNat32 latest_limit;
} KtParamHistory;

KI_API KtParamHistory *KiParameterHistoryCreate(void);
KI_API KtStatus KiParameterHistoryDestroy(KtParamHistory *history, KtCollectionElementDestroyFunc destroy);
KI_API KtStatus KiParameterHistoryAddVersion(KtParamHistory *history, KtParamDef *definition);
KI_API KtStatus KiParameterHistoryGetDefAtVersion(const KtParamHistory *history, KtNat32 version,
                                                  KtParamDef **definition);
KI_API KtStatus KiParameterHistorySetEarliestVersion(KtParamHistory *history, KtNat32 version);
KI_API KtStatus KiParameterHistorySetLatestVersion(KtParamHistory *history, KtNat32 version);
KI_API KtStatus KiParameterHistoryGetEarliestVersion(const KtParamHistory *history, KtNat32 *version);
KI_API KtStatus KiParameterHistoryGetLatestVersion(const KtParamHistory *history, KtNat32 *version);
KI_API KtStatus KiParameterHistoryGetEarliestDef(const KtParamHistory *history, KtParamDef **definition);
KI_API KtStatus KiParameterHistoryGetLatestDef(const KtParamHistory *history, KtParamDef **definition);
KI_API KtStatus KiParameterHistoryChangeInVersion(const KtParamHistory *history, KtNat32 version,
                                                  KtNat32 *code);

#endif /* KI_PARAM_H */
