/*
 * ki_entity.h - the entity model of the session manager (module 23): entity
 * handles and items, entity classes and their call-back slots, masks, entity
 * reference lists, searches, and the public entity calls.
 *
 * An entity is a handle (_KtEntity: its place in the tree and its name) on an
 * item (KtEntityItem: class, class data, owner, flags). Several handles may share
 * one item (linked entities). Masks are interned sets of numbers compared by
 * handle; the handles 0 to 5 are the predefined masks.
 */
#ifndef KI_ENTITY_H
#define KI_ENTITY_H

#include <stdarg.h>
#include <stdint.h>

#include "ki_freelist.h"
#include "ki_types.h"

/* ---- masks ------------------------------------------------------------------------- */
typedef struct _KtMaskRecord *_KtMask;

#define KI_MASK_ALL ((_KtMask)(uintptr_t)0)          /* everything */
#define KI_MASK_NONE ((_KtMask)(uintptr_t)1)         /* nothing */
#define KI_MASK_PRE_DEF_ENTITIES ((_KtMask)(uintptr_t)2) /* 0 to 255 */
#define KI_MASK_ALL_FLAGS ((_KtMask)(uintptr_t)3)    /* 256 to 511 */
#define KI_MASK_USER_ENTITIES ((_KtMask)(uintptr_t)4) /* 512 to 767 */
#define KI_MASK_ALL_ENTITIES ((_KtMask)(uintptr_t)5) /* 0 to 255 and 512 to 767 */
#define KI_MASK_PREDEFINED_COUNT 6u

/* Operations of KiMaskOperation. */
#define KI_MASK_UNION 0u
#define KI_MASK_INTERSECTION 1u
#define KI_MASK_SUBTRACTION 2u
#define KI_MASK_CONTAINS 4u

/* ---- records ---------------------------------------------------------------------- */
typedef struct _KtEntity _KtEntity;
typedef struct _KtEntityItem KtEntityItem;
typedef struct _KtEntityClass KtEntityClass;

/* A node of an entity reference list: the caller of a query owns the nodes, never
 * the entities. */
typedef struct _KtEntityRef {
  _KtEntity *entity;
  struct _KtEntityRef *next;
} KtEntityRef;

struct _KtEntity {
  _KtEntity *parent;
  _KtEntity *prev_sibling;
  _KtEntity *next_sibling;
  char *name;              /* stored name in the session manager's string type */
  KtEntityItem *item;
  KtNat32 state;           /* KI_ENTITY_STATE_... */
  void *unknown_elements;  /* archive elements kept for writing back */
};

struct _KtEntityItem {
  KtEntityClass *entity_class;
  void *data;              /* class data, owned by the item */
  void *user_data;
  KtEntityRef *entities;   /* every handle on this item */
  KtNat32 update_state;
  KtNat32 user_spec;       /* owner: user id bits 0-21, group id bits 22-31 */
  KtBitfield flags;        /* KI_ENTITY_... */
  KtNat16 id;
  KtNat16 reference_count;
  void *unknown_elements;
  void *deferred_proxy;
};

/* Handle states. */
#define KI_ENTITY_STATE_READY 0u
#define KI_ENTITY_STATE_RESTORE_FAILED 1u
#define KI_ENTITY_STATE_DEFERRED 2u
#define KI_ENTITY_STATE_RESTORING 3u
#define KI_ENTITY_STATE_RESTORE_ERROR 4u
#define KI_ENTITY_STATE_DESTROYED 0xDEADu

/* Item flags. */
#define KI_ENTITY_USER_READ 0x1u
#define KI_ENTITY_USER_WRITE 0x2u
#define KI_ENTITY_USER_EXPANDABLE 0x4u
#define KI_ENTITY_GROUP_READ 0x8u
#define KI_ENTITY_GROUP_WRITE 0x10u
#define KI_ENTITY_GROUP_EXPANDABLE 0x20u
#define KI_ENTITY_ALL_READ 0x40u
#define KI_ENTITY_ALL_WRITE 0x80u
#define KI_ENTITY_ALL_EXPANDABLE 0x100u
#define KI_ENTITY_PROTECTED 0x200u
#define KI_ENTITY_MODIFIED 0x400u
#define KI_ENTITY_HIDDEN 0x800u
#define KI_ENTITY_MARKED 0x1000u
#define KI_ENTITY_INTERNAL_13 0x2000u
#define KI_ENTITY_INTERNAL_14 0x4000u
#define KI_ENTITY_HEADER 0x8000u
#define KI_ENTITY_CHILD_MODIFIED 0x10000u
#define KI_ENTITY_SIGNIFICANT 0x20000u
#define KI_ENTITY_INHERITED 0x80000u
#define KI_ENTITY_DISABLED 0x100000u
#define KI_ENTITY_INTERNAL_21 0x200000u
#define KI_ENTITY_RESERVED_22 0x400000u
#define KI_ENTITY_RESERVED_23 0x800000u
#define KI_ENTITY_USER_1 0x1000000u
#define KI_ENTITY_USER_2 0x2000000u
#define KI_ENTITY_USER_3 0x4000000u
#define KI_ENTITY_USER_4 0x8000000u
#define KI_ENTITY_RESERVED_28 0x10000000u
#define KI_ENTITY_RESERVED_29 0x20000000u
#define KI_ENTITY_FLAGS_READ_ONLY 0x30FDE400u
#define KI_ENTITY_ADD_FLAGS 0x40000000u
#define KI_ENTITY_REMOVE_FLAGS 0x80000000u
/* Bits never written to archives. */
#define KI_ENTITY_FLAGS_NOT_WRITTEN 0x00051400u
/* Flags of a new item when no item owner gives them. */
#define KI_ENTITY_DEFAULT_ITEM_FLAGS 0x2017Fu
/* The part of an item owner's flags a new item takes over. */
#define KI_ENTITY_OWNER_FLAGS_MASK 0x000601FFu

/* ---- classes ---------------------------------------------------------------------- */
#define KI_ENTITY_CLASS_SLOTS 15u
#define KI_ENTITY_BUILTIN_SLOTS 30u /* class table slots; slot 0 stays empty */
#define KI_ENTITY_USER_TYPE_BASE 512u

/* Built-in class types. */
enum {
  KI_ENTITY_TYPE_DIRECTORY = 1,
  KI_ENTITY_TYPE_REFERENCE = 2,
  KI_ENTITY_TYPE_MATERIAL = 3,
  KI_ENTITY_TYPE_SHADER = 4,
  KI_ENTITY_TYPE_ARCHIVE = 5,
  KI_ENTITY_TYPE_LIGHT_STUDIO = 6,
  KI_ENTITY_TYPE_LIGHT = 7,
  KI_ENTITY_TYPE_SCENE = 8,
  KI_ENTITY_TYPE_SCENERY = 9,
  KI_ENTITY_TYPE_PRIMITIVE = 10,
  KI_ENTITY_TYPE_VIEW = 11,
  KI_ENTITY_TYPE_SESSION = 12,
  KI_ENTITY_TYPE_TEXTURE_SPACE = 13,
  KI_ENTITY_TYPE_ENVIRONMENT = 14,
  KI_ENTITY_TYPE_DECAL = 15,
  KI_ENTITY_TYPE_RADIOSITY_REF = 16,
  KI_ENTITY_TYPE_RENDER_STYLE = 17,
  KI_ENTITY_TYPE_FOREGROUND = 18,
  KI_ENTITY_TYPE_BACKGROUND = 19,
  KI_ENTITY_TYPE_RADIOSITY_CONTROL = 20,
  KI_ENTITY_TYPE_SCHEME = 21,
  KI_ENTITY_TYPE_RPC_OBJECT = 22,
  KI_ENTITY_TYPE_VIEW_CONFIG = 23,
  KI_ENTITY_TYPE_PLUG_IN = 24,
  KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY = 25,
  KI_ENTITY_TYPE_POST_PROCESS = 26,
  KI_ENTITY_TYPE_TONE_MAP = 27,
  KI_ENTITY_TYPE_CONTROL_INTERFACE = 28,
  KI_ENTITY_TYPE_UNKNOWN = 29
};

/* Class flags (attribute 3). */
#define CLASS_NO_CHILD_UPDATE 0x02u
#define CLASS_USER 0x04u
#define CLASS_PRIMITIVE 0x08u
#define CLASS_PICK_BY_POSITION 0x10u
#define CLASS_DEFERRED_READ 0x20u

/* Class attributes. */
#define KI_ENTITY_CLASS_ATTR_NAME 0u
#define KI_ENTITY_CLASS_ATTR_IMAGE 1u
#define KI_ENTITY_CLASS_ATTR_CHILD_MASK 2u
#define KI_ENTITY_CLASS_ATTR_FLAGS 3u
#define KI_ENTITY_CLASS_ATTR_UPDATE_THRESHOLD 4u
#define KI_ENTITY_CLASS_ATTR_UPDATE_STAMP 5u
#define KI_ENTITY_CLASS_ATTR_MODIFY_STAMP 6u
#define KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG 7u
#define KI_ENTITY_CLASS_ATTR_DATA_FREE_LIST 32u

/* Call-back slots, and the signature each slot's function has. */
enum {
  KI_ENTITY_CB_DESTROY = 0,
  KI_ENTITY_CB_DEFAULT = 1,
  KI_ENTITY_CB_COPY = 2,
  KI_ENTITY_CB_MERGE = 3,
  KI_ENTITY_CB_EXCHANGE = 4,
  KI_ENTITY_CB_EXPAND = 5,
  KI_ENTITY_CB_FOLLOW = 6,
  KI_ENTITY_CB_SET_VAR = 7,
  KI_ENTITY_CB_GET_VAR = 8,
  KI_ENTITY_CB_UPDATE = 9,
  KI_ENTITY_CB_PURGE = 10,
  KI_ENTITY_CB_ACTION = 11,
  KI_ENTITY_CB_SAVE = 12,
  KI_ENTITY_CB_RESTORE = 13,
  KI_ENTITY_CB_DEBUG = 14
};

/* The argument words of an action. */
typedef uintptr_t KtEntityWord;

typedef KtStatus (*KtEntityDestroyFunc)(_KtEntity *entity, void *data, KtNat32 flags);
typedef _KtEntity *(*KtEntityDefaultFunc)(void);
typedef KtStatus (*KtEntityCopyFunc)(_KtEntity *source, void *source_data, _KtEntity *destination,
                                     KtNat32 flags, void **new_data);
typedef KtStatus (*KtEntityMergeFunc)(_KtEntity *target, void *target_data, _KtEntity *source,
                                      void *source_data, _KtMask mask, KtNat32 flags);
/* Answers 0 done or acceptable, 1 refused, 4 refused but the parent may take it, 8
 * acceptable only as a reference; any other value: handled by the container. */
typedef KtInt32 (*KtEntityExchangeFunc)(_KtEntity *container, void *data, _KtEntity *entity,
                                        _KtEntity *position, KtNat32 mode);
/* Prepends the children (with ks_sn_entity_expand_prepend) and answers their count. */
typedef KtInt32 (*KtEntityExpandFunc)(_KtEntity *entity, void *data, _KtMask mask, KtNat32 flags,
                                      KtEntityRef **list);
typedef _KtEntity *(*KtEntityFollowFunc)(_KtEntity *entity, void *data);
typedef KtStatus (*KtEntityVarFunc)(_KtEntity *entity, void *data, KtNat32 id, _data *value);
typedef KtStatus (*KtEntityUpdateFunc)(_KtEntity *entity, void *data, KtInt32 mode, KtInt32 *status);
typedef KtStatus (*KtEntityPurgeFunc)(_KtEntity *entity, void *data, KtNat32 flags);
typedef KtStatus (*KtEntityActionFunc)(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args);
typedef KtStatus (*KtEntitySaveFunc)(_KtEntity *entity, void *data, void *stream);
typedef KtStatus (*KtEntityRestoreFunc)(_KtEntity *entity, void *stream, void **data);
typedef KtStatus (*KtEntityDebugFunc)(void *data, KtNat32 flags);

struct _KtEntityClass {
  char *name;               /* 8-bit text, own copy */
  void *image;
  _KtMask child_mask;
  KtFreeList data_free_list;
  KtBitfield class_flags;
  KtNat32 update_threshold;
  KtNat32 update_stamp;
  KtNat32 modify_stamp;
  KtFunc callbacks[KI_ENTITY_CLASS_SLOTS];
  KtNat32 class_type;
  KtInt32 archive_tag;      /* -1: the class data cannot be written to archives */
  char *user_class_name;    /* user classes: the shader class they wrap */
  KtNat32 item_count;       /* items of the class alive: a class with items is not destroyed */
};

/* ---- variables and actions ---------------------------------------------------------------
 * An id holds the class type in bits 20-31 (0: pre-defined or generic), modifier bits
 * 16-19, the writeable bit, the bit-field bit and the number in bits 0-11. */
#define KI_ENTITY_VAR_NO_FOLLOW 0x80000u
#define KI_ENTITY_VAR_JOURNAL 0x40000u
#define KI_ENTITY_VAR_OWNER_ACCESS 0x20000u
#define KI_ENTITY_VAR_QUERY 0x10000u
#define KI_ENTITY_VAR_WRITEABLE 0x8000u
#define KI_ENTITY_VAR_BITFIELD_OP 0x4000u

/* Pre-defined variables (class type 0). */
#define KI_ENTITY_VAR_PARENT 2u
#define KI_ENTITY_VAR_TARGET 4u
#define KI_ENTITY_VAR_DATA 5u
#define KI_ENTITY_VAR_RESOLVED 6u
#define KI_ENTITY_VAR_ARCHIVE 7u
#define KI_ENTITY_VAR_PATH 8u
#define KI_ENTITY_VAR_ACCESS 10u
#define KI_ENTITY_VAR_USE_COUNT 11u
#define KI_ENTITY_VAR_REFERENCE_COUNT 15u
#define KI_ENTITY_VAR_USER_CLASS 16u
#define KI_ENTITY_VAR_TYPE 17u
#define KI_ENTITY_VAR_CLASS_NAME 18u
#define KI_ENTITY_VAR_CLASS_IMAGE 19u
#define KI_ENTITY_VAR_IMAGE 24u
#define KI_ENTITY_VAR_CHILD_MASK 25u
#define KI_ENTITY_VAR_UPDATE_STATE 26u
#define KI_ENTITY_VAR_ROOT 27u
#define KI_ENTITY_VAR_ROOT_FLAGS 28u
#define KI_ENTITY_VAR_RAW_PATH 34u
#define KI_ENTITY_VAR_CAPABILITIES 35u
#define KI_ENTITY_VAR_NAME 0x8001u
#define KI_ENTITY_VAR_STATE 0x8003u
#define KI_ENTITY_VAR_FLAGS 0x8009u
#define KI_ENTITY_VAR_ID 0x800Cu
#define KI_ENTITY_VAR_USER 0x800Du
#define KI_ENTITY_VAR_GROUP 0x800Eu
#define KI_ENTITY_VAR_NAME_ID 0x801Du
#define KI_ENTITY_VAR_CENTRE 0x8020u
/* Generic class variables the session manager relies on. */
#define KI_ENTITY_VAR_SHADER_CLASS 0x47u
/* The material, texture space and radiosity refinement a material, texture-space or
 * radiosity-reference entity stands for (answered by its class). */
#define KI_ENTITY_VAR_MATERIAL 0x42u
#define KI_ENTITY_VAR_TEXTURE_SPACE 0x43u
#define KI_ENTITY_VAR_RADIOSITY 0x44u
#define KI_ENTITY_VAR_OWN_IMAGE 0x8040u
#define KI_ENTITY_VAR_SHADER_INDEX 0x8045u
#define KI_ENTITY_VAR_POINT_FROM 0x8048u
#define KI_ENTITY_VAR_POINT_TO 0x8049u
#define KI_ENTITY_VAR_DIRECTION 0x804Au
#define KI_ENTITY_VAR_UNIT_DIRECTION 0x804Cu

/* Generic actions. */
#define KI_ENTITY_ACTION_GET_INT32 6u
#define KI_ENTITY_ACTION_GET_DOUBLE 7u
#define KI_ENTITY_ACTION_GET_POINTER 8u
#define KI_ENTITY_ACTION_HAS_CAPABILITY 18u
#define KI_ENTITY_ACTION_IMAGE_FROM_FILE 0x8002u
#define KI_ENTITY_ACTION_SET_INT32 0x8003u
#define KI_ENTITY_ACTION_SET_DOUBLE 0x8004u
#define KI_ENTITY_ACTION_SET_POINTER 0x8005u
#define KI_ENTITY_ACTION_SET_INHERITED 0x800Cu
#define KI_ENTITY_ACTION_ENABLE 0x8010u
/* Flags of the enable action: enable (else disable); check only. */
#define KI_ENTITY_ENABLE 0x1u
#define KI_ENTITY_ENABLE_CHECK 0x2u

/* Access rights. */
#define KI_ENTITY_ACCESS_READ 0x1u
#define KI_ENTITY_ACCESS_WRITE 0x2u
#define KI_ENTITY_ACCESS_EXPAND 0x4u
#define KI_ENTITY_ACCESS_DESTROY 0x8u
#define KI_ENTITY_ACCESS_CHANGE 0x10u
#define KI_ENTITY_ACCESS_PRIVATE 0x20u
#define KI_ENTITY_ACCESS_SET_OWNER 0x40u

/* Update: a negative mode updates entities that are up to date as well. */
#define KI_ENTITY_UPDATE_FORCE ((KtInt32)0x80000000u)
/* Purge flags: the class's answer unchanged. */
#define KI_ENTITY_PURGE_RAW_ANSWER 0x10000000u

/* User data: keys in place of a name, and flags. A value of type 11 set with
 * KI_USER_DATA_IMAGE is an image and written to archives as one. */
#define KI_USER_DATA_KEY_SLOTS ((const char *)(uintptr_t)0)
#define KI_USER_DATA_KEY_ENTRIES ((const char *)(uintptr_t)1)
#define KI_USER_DATA_KEY_NAMES ((const char *)(uintptr_t)2)
#define KI_USER_DATA_INHERIT 0x1u
#define KI_USER_DATA_OWN 0x2u
#define KI_USER_DATA_IMAGE 0x40000000u

/* Capability numbers with a meaning of their own. */
#define KI_ENTITY_CAPABILITY_GENERAL 16u

/* ---- copying, assigning, destroying, exchanging --------------------------------------- */
#define KI_ENTITY_COPY_LINK 0x01u
#define KI_ENTITY_COPY_REFERENCE 0x02u
#define KI_ENTITY_COPY_RE_REFERENCE 0x04u
#define KI_ENTITY_COPY_SHALLOW 0x08u
#define KI_ENTITY_COPY_KEEP_OWNER 0x10u
#define KI_ENTITY_COPY_KEEP_INHERITED 0x20u

#define KI_ENTITY_ASSIGN_LINK 0x00001u
#define KI_ENTITY_ASSIGN_ANY_CLASS 0x00100u
#define KI_ENTITY_ASSIGN_MOVE 0x10000u
#define KI_ENTITY_ASSIGN_CHECK_READ 0x20000u

#define KI_ENTITY_DESTROY_RELAXED 0x01u
#define KI_ENTITY_DESTROY_QUIET 0x40000000u
#define KI_ENTITY_DESTROY_FORCE 0x80000000u

#define EXCHANGE_TEST 0x00000001u
#define EXCHANGE_OFFER_PARENT 0x00000002u
#define EXCHANGE_FORCE 0x00000004u
#define EXCHANGE_AFTER 0x00000008u
#define EXCHANGE_KEEP_INHERITED 0x00000010u
#define EXCHANGE_DETACH 0x00010000u
#define EXCHANGE_ATTACH 0x00020000u
#define EXCHANGE_REFERENCE 0x00040000u
#define EXCHANGE_COPY 0x00080000u
#define EXCHANGE_REORDER 0x00100000u
#define EXCHANGE_QUIET 0x40000000u
#define EXCHANGE_UNCHECKED 0x80000000u

/* Container modes handed to an exchange call-back. */
#define KI_CONTAINER_REMOVE 0x10000u
#define KI_CONTAINER_ADD 0x20000u
#define KI_CONTAINER_REORDER 0x100000u
#define KI_CONTAINER_TEST 0x1u

/* ---- searches ------------------------------------------------------------------------ */
typedef KtInt32 (*KtEntityFilterFunc)(_KtEntity *entity, _KtMask mask, void *data);

typedef struct {
  const char *name;       /* pattern or path, or null */
  KtNat32 name_id;        /* message number used as the name when name is null; 0 none */
  _KtMask mask;           /* entity types; 5 counts as 0 */
  _KtMask capabilities;   /* capability mask; 0 and 1: no test */
  KtEntityFilterFunc filter;
  KtInt32 depth;          /* 0 unlimited, n levels below the root, negative: a path */
  KtNat32 max_count;      /* 0: no limit */
  KtNat32 flags;          /* KI_SEARCH_... */
} KtEntitySearch;

#define KI_SEARCH_ROOT_FOUND 0x1u
#define KI_SEARCH_EXACT 0x2u
#define KI_SEARCH_REFERENCES 0x4u
#define KI_SEARCH_ANY_ROOT 0x8u
#define KI_SEARCH_MESSAGE_NAME 0x40u
#define KI_SEARCH_PLAIN_NAME 0x80u
#define KI_SEARCH_DIRECTORIES 0x100u
#define KI_SEARCH_HIDDEN 0x1000000u
#define KI_SEARCH_EXPAND_PLACES 0x2000000u
#define KI_SEARCH_NO_DISABLED 0x4000000u

/* Expansion flags (shared with searches in bits 24-29). */
#define KI_EXPAND_QUIET 0x1u
#define KI_EXPAND_RECURSIVE 0x2u
#define KI_EXPAND_SORT_NAME 0x4u
#define KI_EXPAND_SORT_TYPE 0x8u
#define KI_EXPAND_ADD 0x10u
#define KI_EXPAND_DESCENDING 0x20u
#define KI_EXPAND_HIDDEN 0x1000000u
#define KI_EXPAND_PLACES 0x2000000u
#define KI_EXPAND_NO_DISABLED 0x4000000u

/* ---- statuses of the session manager ---------------------------------------------------- */
#define KI_SESMAN_STATUS_BAD 0x20000012u
#define KI_SESMAN_STATUS_NO_MEMORY 0x20000006u
#define KI_SESMAN_STATUS_ACCESS 0x20000402u
#define KI_SESMAN_STATUS_UNREAD 0x20000022u
#define KI_SESMAN_STATUS_REFUSED 0x40000082u

/* ---- public calls ------------------------------------------------------------------------- */
/* Classes. */
KI_API KtEntityClass *KiEntityClassCreate(const char *name);
KI_API KtEntityClass *KiEntityClassCreateUser(const char *name, const char *shader_class_name);
KI_API KtStatus KiEntityClassDestroy(KtEntityClass *entity_class);
KI_API KtStatus KiEntityClassSetCallBack(KtEntityClass *entity_class, KtNat32 slot, KtFunc function);
KI_API KtStatus KiEntityClassSetAttribute(KtEntityClass *entity_class, KtNat32 kind, const _data *value);
KI_API KtStatus KiEntityClassGetAttribute(KtEntityClass *entity_class, KtNat32 kind, _data *value);
KI_API KtNat32 KiEntityClassGetType(KtEntityClass *entity_class);

/* Masks and capability masks. */
KI_API _KtMask KiMaskOperation(_KtMask mask, KtNat32 operation, KtInt32 count, const KtNat32 *list);
KI_API _KtMask KiMaskFlagOperation(_KtMask mask, KtNat32 operation, KtNat32 member);
KI_API _KtMask KiMaskBinaryOperation(_KtMask a, KtNat32 operation, _KtMask b);
/* The member count (negative for a complemented mask); with a list the members in
 * increasing order, else the members stay in a module array given out in *list when
 * list itself is not null. */
KI_API KtInt32 KiMaskGetFlags(_KtMask mask, KtNat32 **list);
KI_API _KtMask KiEntityMaskGetCapsMask(_KtMask mask, KtBoolean suppress_general);
KI_API _KtMask KiCapsMaskGetEntityMask(_KtMask capabilities);

/* Entity reference lists. */
KI_API KtEntityRef *KiEntityRefPrepend(KtEntityRef *list, _KtEntity *entity);
KI_API KtEntityRef *KiEntityRefGetNext(KtEntityRef *node);
KI_API _KtEntity *KiEntityRefGetEntity(KtEntityRef *node);
KI_API KtStatus KiEntityRefDestroy(KtEntityRef *list);
KI_API KtStatus KiEntityRefSetEntity(KtEntityRef *node, _KtEntity *entity);
KI_API KtStatus KiEntityRefSetNext(KtEntityRef *node, KtEntityRef *next);

/* Life cycle. */
KI_API _KtEntity *KiEntityCreate(const char *name, KtEntityClass *entity_class, void *data);
KI_API _KtEntity *KiEntityCreateUser(const char *name, const char *user_class_name, void *shader);
KI_API _KtEntity *KiEntityCreateDirectory(const char *name, _KtMask child_mask);
/* Reference flags (variable 0x20C002 of a reference entity). */
#define KI_REFERENCE_TRACKS_ENTITY 0x1u
#define KI_REFERENCE_VOLATILE 0x2u
#define KI_REFERENCE_DESTROY_ON_DESTROY 0x4u
#define KI_REFERENCE_DESTROY_ON_CHANGE 0x8u
#define KI_REFERENCE_LOCAL 0x10000u
KI_API _KtEntity *KiEntityCreateReference(const char *name, _KtEntity *target);
/* A scheme holding a copy of the source's tree (of the classes in the child mask), of
 * one entity, or nothing for a session or no source. */
KI_API _KtEntity *KiEntityCreateScheme(const char *name, _KtEntity *source, _KtMask child_mask);
KI_API _KtEntity *KiEntityCreateCopy(const char *name, _KtEntity *entity, KtNat32 flags);
KI_API _KtEntity *KiEntityCopy(_KtEntity *entity, const char *name);
KI_API _KtEntity *KiEntityLink(_KtEntity *entity, const char *name);
KI_API KtStatus KiEntityAssign(_KtEntity *target, _KtEntity *source, KtNat32 flags);
/* Merges the source into the target (consuming the source, or a copy of it): source
 * entities replace their namesakes, or are merged into them when their type is in
 * the mask. Flags: 0x01 merge a copy of the source, 0x02 a reference-tree copy of it,
 * 0x04 merge into a reference-tree copy of the target (returned), 0x08 keep target
 * entities marked KI_ENTITY_SIGNIFICANT, 0x10 keep owners in the copies. The merged
 * target, or null (also when the source holds the target). */
KI_API _KtEntity *KiEntityMerge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags);
KI_API KtStatus KiEntityDestroy(_KtEntity *entity);
KI_API _KtEntity *KsEntityCreatePreDefined(const char *name, _KtMask mask);

/* Containers, names and search. */
KI_API KtStatus KiEntitySetEntity(_KtEntity *container, _KtEntity *entity, _KtEntity *position, KtNat32 mode);
KI_API KtInt32 KiEntityFind(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter,
                            KtInt32 depth, KtNat32 flags, KtNat32 max_count, KtEntityRef **list);
KI_API KtStatus KiEntitySearch(_KtEntity *root, KtEntitySearch *search, KtNat32 *count, KtEntityRef **list);
KI_API KtStatus KsEntityIsPreDefined(_KtEntity *entity, KtNat32 flags, KtInt32 *answer);

/* Variables, actions, update, purge, children, user data. An action's arguments
 * follow its id: words and pointers, and for KI_ENTITY_ACTION_SET_DOUBLE the variable
 * id and a double. */
KI_API KtStatus KiEntityGetVariable(_KtEntity *entity, KtNat32 id, _data *value);
KI_API KtStatus KiEntitySetVariable(_KtEntity *entity, KtNat32 id, _data *value);
KI_API KtStatus KiEntityAction(_KtEntity *entity, KtNat32 id, ...);
KI_API KtStatus KsEntityAction(_KtEntity *entity, KtNat32 id, va_list arguments);
KI_API KtNat32 KiEntityUpdate(_KtEntity *entity, KtInt32 mode);
KI_API KtStatus KiEntityPurge(_KtEntity *entity, KtNat32 flags);
KI_API KtInt32 KiEntityGetChildren(_KtEntity *entity, _KtMask mask, KtNat32 flags, KtEntityRef **list);
KI_API KtStatus KiEntitySetUserData(_KtEntity *entity, const char *name, KtNat32 flags, const _data *value);
KI_API KtStatus KiEntityGetUserData(_KtEntity *entity, const char *name, KtNat32 flags, _data *value);
KI_API KtInt32 KiEntityIsLeaf(_KtEntity *entity);
KI_API KtInt32 KiEntityIsType(_KtEntity *entity, KtNat32 type);
KI_API KtNat32 KiEntityGetType(_KtEntity *entity, KtNat32 *own_type);
KI_API KtStatus KiEntityDebug(_KtEntity *entity, KtNat32 flags);

/* The administrator's password for the next start of the session manager: UTF-8 text
 * of at most 19 characters, kept only as a salted digest; null restores the default.
 * 0x20000012 for a longer text (nothing changes), 0x20000006 when no digest can be made. */
KI_API KtStatus KiSessionManagerSetAdministratorPassword(const char *password);

#endif /* KI_ENTITY_H */
