/*
 * ki_geom_state.h - geometry states (caches of geometry derived from the scene,
 * with dependency tracking), and procedural primitive classes. Included by
 * kigeom.h.
 *
 * A geometry state holds elements (source data under a key, in one of two
 * namespaces), each element holds queries (one per query class), each query
 * holds results (the cached derived value). Running a query executes its class's
 * execute call-back once and keeps the result until a change notification
 * invalidates it; queries may have dependent queries, results dependent results
 * and subscribers, which a change notification reaches in turn.
 *
 * Every state holds three elements in namespace 0, keyed 1, 2 and 3, each with
 * one query of the class equal to its key: class 1 holds the input list (the
 * scene's primitive reference list), class 2 the render list and class 3 the
 * shadow list; query 2 depends on query 1 and query 3 on query 2. The module keeps
 * a current state (the one the render lists come from) and a default state.
 *
 * Where an operation takes a state, null means the current state. The states,
 * their elements, queries and results are guarded by one recursive lock of the
 * module, also while the call-backs of classes, elements and subscribers run, so
 * a call-back may call back into the geometry state on its own thread.
 *
 * A procedural primitive (type 15) is produced on demand by application code: it
 * holds its class (`procclass`, 0x127) and an opaque data pointer of the class
 * (`procdata`, 0x128). The module calls the class to create, copy, destroy,
 * bound, expand, save and restore the primitive.
 */
#ifndef KI_GEOM_STATE_H
#define KI_GEOM_STATE_H

#include "kigeom.h"
#include "ki_hash.h"

KI_BEGIN_DECLS

typedef struct _KtGeometryState KtGeometryState;
typedef struct _KtGeometryElement KtGeometryElement;
typedef struct _KtGeometryElementOps KtGeometryElementOps;
typedef struct _KtGeometryQuery KtGeometryQuery;
typedef struct _KtGeometryQueryDefinition KtGeometryQueryDefinition;
typedef struct _KtQueryResult KtQueryResult;
typedef struct _KtSubscriber KtSubscriber;

/* Change kinds of the notifications: the data changed, or the element was removed. */
#define KI_GEOMETRY_CHANGE_DATA 0u
#define KI_GEOMETRY_CHANGE_REMOVED 1u

/* Element namespaces. */
#define KI_GEOMETRY_NAMESPACE_CLASSES 0u  /* keyed by query class id */
#define KI_GEOMETRY_NAMESPACE_USER 1u

/* Query classes every state holds. */
#define KI_QUERY_CLASS_INPUT_LIST 1u
#define KI_QUERY_CLASS_RENDER_LIST 2u
#define KI_QUERY_CLASS_SHADOW_LIST 3u

/* The result key that denotes no particular key. */
#define KI_QUERY_KEY_ANY ((void *)0)

/* State contexts with a meaning to the render lists. */
#define KI_GEOMETRY_CONTEXT_SHADOW ((void *)1)    /* the render-list calls address the shadow list */
#define KI_GEOMETRY_CONTEXT_KEEP ((void *)4)      /* a repeated request does not refresh the render list */

/* Result flags. */
#define KI_QUERY_RESULT_VALID 0x1u
#define KI_QUERY_RESULT_ALWAYS 0x2u  /* executed at every request */

/* Call-back kinds of KiGeometryQuerySetCallBack and KiGeometryQueryGetCallBack. */
#define KI_QUERY_CB_EXECUTE 0u
#define KI_QUERY_CB_ADD_RESULT 1u
#define KI_QUERY_CB_GET_RESULT 2u
#define KI_QUERY_CB_REMOVE_RESULT 3u
#define KI_QUERY_CB_NOTIFY_CHANGE 4u
#define KI_QUERY_CB_CLEAR 5u
#define KI_QUERY_CB_FIRST_RESULT 6u
#define KI_QUERY_CB_NEXT_RESULT 7u
#define KI_QUERY_CB_LAST_RESULT 8u

/* Warnings (status 0x20000000, module 2). */
#define KI_DIAG_GEOM_STATE_DEFAULT 1219u      /* destroying the default state */
#define KI_DIAG_GEOM_STATE_USE_COUNT 1220u    /* a state's use count below 0 */
#define KI_DIAG_GEOM_STATE_DESTROY_NULL 1221u /* destroying a null record */
#define KI_DIAG_GEOM_STATE_SET_NULL 1222u     /* KiGeometryStateSet with null */
#define KI_DIAG_GEOM_STATE_NO_STATE 1223u
#define KI_DIAG_GEOM_STATE_NULL_ARG 1224u
#define KI_DIAG_GEOM_STATE_ADD_NULL 1225u     /* adding a null element */
#define KI_DIAG_GEOM_STATE_NAMESPACE 1226u
#define KI_DIAG_GEOM_STATE_KEY_PRESENT 1227u
#define KI_DIAG_GEOM_STATE_KEY_ABSENT 1228u
#define KI_DIAG_GEOM_STATE_CURRENT 1229u      /* destroying the current state */
#define KI_DIAG_GEOM_STATE_IN_USE 1230u       /* destroying a state still in use while current */

/* ---- call-backs ---------------------------------------------------------------------------- */
/* `stop` is an out word: set, it ends the walk over the further queries or results
 * of the notification. */
typedef KtStatus (*KtElementAddQueryFunc)(KtGeometryElement *element, KtGeometryQuery *query);
typedef KtStatus (*KtElementGetQueryFunc)(KtGeometryElement *element, KtNat32 class_id, KtGeometryQuery **query);
typedef KtStatus (*KtElementRemoveQueryFunc)(KtGeometryElement *element, KtGeometryQuery *query);
/* First and last query. */
typedef KtStatus (*KtElementEndQueryFunc)(KtGeometryElement *element, KtGeometryQuery **query);
typedef KtStatus (*KtElementNextQueryFunc)(KtGeometryElement *element, KtGeometryQuery *query,
                                           KtGeometryQuery **next);
typedef KtStatus (*KtElementNotifyFunc)(KtGeometryElement *element, KtNat32 kind, void *data, KtBoolean *stop);

typedef KtStatus (*KtQueryExecuteFunc)(KtGeometryQuery *query, void *key, KtQueryResult *result);
typedef KtStatus (*KtQueryNotifyFunc)(KtGeometryElement *element, KtGeometryQuery *query, KtNat32 kind,
                                      void *data, KtBoolean *stop);
/* Called by KiGeometryQueryClear with the result's use count already decreased. */
typedef KtStatus (*KtQueryClearFunc)(KtGeometryQuery *query, void *key, void *data, KtQueryResult *result);
typedef KtStatus (*KtQueryAddResultFunc)(KtGeometryQuery *query, void *key, KtQueryResult *result);
typedef KtStatus (*KtQueryGetResultFunc)(KtGeometryQuery *query, void *key, KtQueryResult **result);
/* Takes the result out of the query. Destroying a query runs it (key null) for
 * every result before the result is destroyed: a class whose results own their
 * values releases them here. */
typedef KtStatus (*KtQueryRemoveResultFunc)(KtGeometryQuery *query, void *key, KtQueryResult *result);
/* First and last result. */
typedef KtStatus (*KtQueryEndResultFunc)(KtGeometryQuery *query, KtQueryResult **result);
typedef KtStatus (*KtQueryNextResultFunc)(KtGeometryQuery *query, KtQueryResult *result, KtQueryResult **next);

typedef KtStatus (*KtSubscriberNotifyFunc)(KtSubscriber *subscriber, KtGeometryElement *element,
                                           KtGeometryQuery *query, KtQueryResult *result, KtNat32 kind,
                                           void *data, KtBoolean *stop);

/* ---- records ------------------------------------------------------------------------------- */
struct _KtGeometryState {
  KtInt32 use_count;        /* 1 at creation; being current counts as a use */
  void *context;            /* set by the application */
  _pref *input_list;
  void *unused;
  KtBinaryTree elements[2]; /* namespaces 0 and 1 */
};

/* How an element keeps its queries. The default table holds one query in the
 * element's slot: add stores it, get, first, next and last give it whatever the
 * class, remove clears the slot; its notify sets stop to (kind != 0). */
struct _KtGeometryElementOps {
  KtElementAddQueryFunc add_query;
  KtElementGetQueryFunc get_query;
  KtElementRemoveQueryFunc remove_query;
  KtElementEndQueryFunc first_query;
  KtElementNextQueryFunc next_query;
  KtElementEndQueryFunc last_query;
  KtElementNotifyFunc notify_change;
};

struct _KtGeometryElement {
  void *data;
  KtGeometryElementOps *operations;
  void *slot;
};

struct _KtGeometryQuery {
  KtNat32 class_id;
  KtNat32 busy;                         /* set while a notification passes through */
  KtGeometryElement *element;
  KtGeometryQueryDefinition *definition;
  void *slot;
  KtGenericReference dependents;        /* ring of dependent queries */
};

/* One per query class. A new definition has no execute and no clear; the other
 * seven hold one result in the query's slot (add stores it, get, first, next and
 * last give it whatever the key, remove clears the slot) and notify by setting
 * stop to (kind != 0). */
struct _KtGeometryQueryDefinition {
  KtQueryExecuteFunc execute;
  KtQueryNotifyFunc notify_change;
  KtQueryClearFunc clear;
  KtQueryAddResultFunc add_result;
  KtQueryGetResultFunc get_result;
  KtQueryRemoveResultFunc remove_result;
  KtQueryEndResultFunc first_result;
  KtQueryNextResultFunc next_result;
  KtQueryEndResultFunc last_result;
};

struct _KtQueryResult {
  KtInt32 use_count;
  KtBitfield flags;                /* KI_QUERY_RESULT_VALID, KI_QUERY_RESULT_ALWAYS */
  void *value;
  KtGenericReference dependents;   /* ring of dependent results */
  KtGenericReference subscribers;  /* ring of subscribers */
  KtNat32 busy;                    /* set while a notification passes through */
};

struct _KtSubscriber {
  KtSubscriberNotifyFunc notify;   /* null at creation; set by the application */
};

/* ---- creation and destruction ---------------------------------------------------------------- */
KI_API KtGeometryState *KiGeometryStateCreate(void);
KI_API KtStatus KiGeometryStateDestroy(KtGeometryState *state);
KI_API KtGeometryElement *KiGeometryElementCreate(void);
KI_API KtStatus KiGeometryElementDestroy(KtGeometryElement *element);
KI_API KtGeometryQuery *KiGeometryQueryCreate(void);
KI_API KtStatus KiGeometryQueryDestroy(KtGeometryQuery *query);
KI_API KtQueryResult *KiQueryResultCreate(void);
KI_API KtStatus KiQueryResultDestroy(KtQueryResult *result);
KI_API KtSubscriber *KiSubscriberCreate(void);
KI_API KtStatus KiSubscriberDestroy(KtSubscriber *subscriber);
KI_API KtStatus KiGeometryQueryDefinitionCreate(KtNat32 class_id);
KI_API KtStatus KiGeometryQueryDefinitionDestroy(KtNat32 class_id);

/* ---- states ---------------------------------------------------------------------------------- */
KI_API KtStatus KiGeometryStateSet(KtGeometryState *state);
KI_API KtGeometryState *KiGeometryStateGet(void);
KI_API KtStatus KiGeometryStateGetElement(KtGeometryState *state, KtNat32 name_space, void *key,
                                          KtGeometryElement **element);
KI_API KtStatus KiGeometryStateAddElement(KtGeometryState *state, KtNat32 name_space, void *key,
                                          KtGeometryElement *element);
/* Takes the element out (it is not destroyed) and notifies it as removed. */
KI_API KtStatus KiGeometryStateRemoveElement(KtGeometryState *state, KtNat32 name_space, void *key);
KI_API KtStatus KiGeometryStateElementSetData(KtGeometryState *state, void *key, void *data);
KI_API KtStatus KiGeometryStateSetInputList(KtGeometryState *state, _pref *list);
KI_API KtStatus KiGeometryStateGetInputList(KtGeometryState *state, _pref **list);
KI_API KtStatus KiGeometryStateSetContext(KtGeometryState *state, void *context);
KI_API KtStatus KiGeometryStateGetContext(KtGeometryState *state, void **context);
/* Runs the query of the class for the key (the namespace-0 element under the class
 * id; made when missing): one use of the result. */
KI_API KtStatus KiGeometryStateQuery(KtGeometryState *state, KtNat32 class_id, void *key,
                                     KtQueryResult **result);
/* Gives back one use of the query's result. */
KI_API KtStatus KiGeometryStateQueryClear(KtGeometryState *state, KtNat32 class_id, void *key, void *data);

/* ---- elements -------------------------------------------------------------------------------- */
KI_API KtStatus KiGeometryElementSetData(KtGeometryElement *element, void *data);
KI_API KtStatus KiGeometryElementAddQuery(KtGeometryElement *element, KtGeometryQuery *query);
KI_API KtStatus KiGeometryElementGetQuery(KtGeometryElement *element, KtNat32 class_id, KtGeometryQuery **query);
KI_API KtStatus KiGeometryElementQuery(KtGeometryElement *element, KtNat32 class_id, void *key,
                                       KtQueryResult **result);
KI_API KtStatus KiGeometryElementQueryClear(KtGeometryElement *element, KtNat32 class_id, void *key, void *data);
KI_API KtStatus KiGeometryElementNotifyChange(KtGeometryElement *element, KtNat32 kind, void *data,
                                              KtBoolean *stop);

/* ---- queries --------------------------------------------------------------------------------- */
KI_API KtStatus KiGeometryQuerySetClass(KtGeometryQuery *query, KtNat32 class_id);
KI_API KtStatus KiGeometryQuerySetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function);
KI_API KtStatus KiGeometryQueryGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *function);
KI_API KtStatus KiGeometryQueryAddResult(KtGeometryQuery *query, void *key, KtQueryResult *result);
KI_API KtStatus KiGeometryQueryGetResult(KtGeometryQuery *query, void *key, KtQueryResult **result);
KI_API KtStatus KiGeometryQueryExecute(KtGeometryQuery *query, void *key, KtQueryResult *result);
KI_API KtStatus KiGeometryQueryClear(KtGeometryQuery *query, void *key, void *data);
KI_API KtStatus KiGeometryQueryAddDependent(KtGeometryQuery *query, KtGeometryQuery *dependent);
KI_API KtStatus KiGeometryQueryNotifyChange(KtGeometryElement *element, KtGeometryQuery *query, KtNat32 kind,
                                            void *data, KtBoolean *stop);

/* ---- results and subscribers ------------------------------------------------------------------- */
KI_API KtStatus KiQueryResultGetFlags(KtQueryResult *result, KtBitfield *flags);
KI_API KtStatus KiQueryResultSetFlags(KtQueryResult *result, KtBitfield flags);
KI_API KtStatus KiQueryResultGetResult(KtQueryResult *result, void **value);
KI_API KtStatus KiQueryResultSetResult(KtQueryResult *result, void *value);
KI_API KtStatus KiQueryResultAddDependent(KtQueryResult *result, KtQueryResult *dependent);
KI_API KtStatus KiQueryResultAddSubscriber(KtQueryResult *result, KtSubscriber *subscriber);
KI_API KtStatus KiQueryResultNotifyChange(KtGeometryElement *element, KtGeometryQuery *query,
                                          KtQueryResult *result, KtNat32 kind, void *data, KtBoolean *stop);
KI_API KtStatus KiSubscriberNotifyChange(KtSubscriber *subscriber, KtGeometryElement *element,
                                         KtGeometryQuery *query, KtQueryResult *result, KtNat32 kind, void *data,
                                         KtBoolean *stop);

/* Not provided: they do nothing and answer 0x100. */
KI_API KtStatus KiGeometryStateElementGetData(KtGeometryState *state, void *key, void **data);
KI_API KtStatus KiGeometryStateElementQuery(KtGeometryState *state, void *key, KtNat32 class_id, void *query_key,
                                            KtQueryResult **result);
KI_API KtStatus KiGeometryStateElementQueryClear(KtGeometryState *state, void *key, KtNat32 class_id,
                                                 void *query_key, void *data);
KI_API KtStatus KiGeometryStateWrite(KtGeometryState *state, void *stream);
KI_API KtStatus KiGeometryStateRead(KtGeometryState **state, void *stream);
KI_API KtStatus KiGeometryQueryRemoveDependent(KtGeometryQuery *query, KtGeometryQuery *dependent);
KI_API KtStatus KiQueryResultRemoveDependent(KtQueryResult *result, KtQueryResult *dependent);
KI_API KtStatus KiQueryResultRemoveSubscriber(KtQueryResult *result, KtSubscriber *subscriber);
/* Do nothing; 0. */
KI_API KtStatus KiGeometryStateDebug(KtGeometryState *state);
KI_API KtStatus KiGeometryElementDebug(KtGeometryElement *element);
KI_API KtStatus KiGeometryQueryDebug(KtGeometryQuery *query);
KI_API KtStatus KiQueryResultDebug(KtQueryResult *result);
KI_API KtStatus KiSubscriberDebug(KtSubscriber *subscriber);

/* ---- procedural primitive classes -------------------------------------------------------------- */
typedef struct _KtProceduralClass KtProceduralClass;

/* Call-back kinds of KiProceduralClassSetCallBack, with the shape each is called in. */
#define KI_PROC_CB_CREATE 1u         /* (prim, data) at KiPrimitiveCreateProcedural */
#define KI_PROC_CB_DESTROY 2u        /* (prim, data) -> status, when the primitive is destroyed */
#define KI_PROC_CB_EXPAND 3u         /* (prim, data, argument, flags) -> _pref list (null: nothing) */
#define KI_PROC_CB_BOUNDS 4u         /* (prim, data): stores the primitive's `bounds` */
#define KI_PROC_CB_COPY 5u           /* (source prim, source data) -> the copy's data */
#define KI_PROC_CB_DEBUG 6u          /* (prim, data) -> status */
#define KI_PROC_CB_READ 7u           /* (prim, void **data storage, stream) -> status */
#define KI_PROC_CB_WRITE 8u          /* (prim, data, stream) -> status */
#define KI_PROC_CB_ARCHIVE_PRE_READ 9u  /* (read-stack element, prim, void **data storage) -> status */
#define KI_PROC_CB_ARCHIVE_READ 10u  /* (prim, data, child element or null) -> status; 0: child consumed */
#define KI_PROC_CB_ARCHIVE_WRITE 11u /* (prim, data, writer, attribute set) -> status */
#define KI_PROC_CB_COUNT 11u

typedef KtStatus (*KtProcCreateFunc)(KtPrim *prim, void *data); /* result not used */
typedef KtStatus (*KtProcDestroyFunc)(KtPrim *prim, void *data);
typedef _pref *(*KtProcExpandFunc)(KtPrim *prim, void *data, void *argument, KtNat32 flags);
typedef KtStatus (*KtProcBoundsFunc)(KtPrim *prim, void *data); /* result not used */
typedef void *(*KtProcCopyFunc)(KtPrim *source, void *data);
typedef KtStatus (*KtProcDebugFunc)(KtPrim *prim, void *data);
typedef KtStatus (*KtProcReadFunc)(KtPrim *prim, void **data, void *stream);
typedef KtStatus (*KtProcWriteFunc)(KtPrim *prim, void *data, void *stream);
typedef KtStatus (*KtProcArchivePreReadFunc)(void *element, KtPrim *prim, void **data);
typedef KtStatus (*KtProcArchiveReadFunc)(KtPrim *prim, void *data, void *child);
typedef KtStatus (*KtProcArchiveWriteFunc)(KtPrim *prim, void *data, void *writer, void *attributes);

/* A new class (no call-backs, no name) at the head of the module's class list. */
KI_API KtProceduralClass *KiProceduralClassCreate(void);
/* Unlinks the class, releases its name and the record; 0 for null. Primitives of
 * the class must be destroyed first. */
KI_API KtStatus KiProceduralClassDestroy(KtProceduralClass *pclass);
/* 0x12 for a null class or a null or empty name; 6 when the copy cannot be made. */
KI_API KtStatus KiProceduralClassSetName(KtProceduralClass *pclass, const char *name);
KI_API const char *KiProceduralClassGetName(KtProceduralClass *pclass);
/* Sets the call-back of kind 1-11; other kinds are ignored; 0. */
KI_API KtStatus KiProceduralClassSetCallBack(KtProceduralClass *pclass, KtNat32 kind, KtFunc function);
/* A procedural primitive (type 15, default contents of type 15) of the class with
 * the data; the class's create call-back runs; null for a null class. */
KI_API KtPrim *KiPrimitiveCreateProcedural(KtProceduralClass *pclass, void *data);

KI_END_DECLS

#endif /* KI_GEOM_STATE_H */
