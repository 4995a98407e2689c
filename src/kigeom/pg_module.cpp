// Module 2, "kigeom": its entry, controls, call-back table, variables and
// per-thread context, the order in which its parts start and end, and the
// fallback transform functions used while no transforms module is installed.

#include <new>

#include "ki_module.hpp"
#include "pg_internal.h"

// The module's one record of variables. ks_pg_init_vars sets it before the other parts start, and
// ks_pg_term_vars clears it after they have ended. While it is null, control_variable,
// ks_pg_update_vars, ks_pg_context and ks_pg_faceting_farm each answer with an error, null or
// false instead of reading through it.
PgVars *g_pg = nullptr;
// Moves on by one when ks_pg_init_vars has registered the context and again when ks_pg_term_vars
// has cleared g_pg, so a value kept from before a restart no longer matches.
std::atomic<KtNat32> g_pg_generation{0};
// constinit makes the compiler refuse any initial value that would need code at run time, so no
// thread has to run an initialiser when it first touches this.
constinit thread_local PgThread t_pg{};

namespace {

constexpr const char *kName = "kigeom";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = KI_VERSION_SYSTEM;
constexpr KtNat32 kBuildTime = 0x47162C77u;

/* ---- fallback transform functions ----------------------------------------------------------- */

KtStatus default_transform_point(KtFloat *out, const KtFloat *in, void *) {
  // With no transform to apply, the result is the input itself. memmove allows the two triples to
  // overlap, and equal pointers need no copy.
  if (out && in && out != in) std::memmove(out, in, 3 * sizeof(KtFloat));
  return 0;
}
// The normal to carry over is the third argument; the second is left unnamed because the identity
// has no use for it.
KtStatus default_transform_normal(KtFloat *out, const KtFloat *, const KtFloat *in, void *) {
  if (out && in && out != in) std::memmove(out, in, 3 * sizeof(KtFloat));
  return 0;
}
// Bounds are six floats, twice the size of a point, and pass through unchanged like the other
// fallbacks.
KtStatus default_transform_bounds(KtFloat *out, const KtFloat *in, void *) {
  if (out && in && out != in) std::memmove(out, in, 6 * sizeof(KtFloat));
  return 0;
}
// The fallbacks keep no transform objects: a copy is a null handle, and destroying or
// concatenating does nothing and reports success. Callers can therefore run the same sequence of
// calls whether or not a transforms module is present.
void *default_transform_copy(void *) { return nullptr; }
KtStatus default_transform_destroy(void *) { return 0; }
KtStatus default_transform_concatenate(void *, void *) { return 0; }
KtStatus default_primitive_set_transform(KtPrim *, void *) { return 0; }
KtNat32 default_transform_get_type(void *) { return 0; }
KtNat32 default_transform_update(void *) { return 0; }

/* ---- controls --------------------------------------------------------------------------------- */

KtStatus control_variable(bool set, KtNat32 id, _data *value) {
  // Serves both control_set and control_get, so that each id has its set and its get side by side.
  // For a set, value is the input; for a get, it is overwritten whole with a newly built _data.
  if (!value) return KI_STATUS_BAD_ARG;
  // g_pg is read once into a local, and the null test and every later use work on that same
  // pointer.
  PgVars *v = g_pg;
  if (!v) return KI_STATUS_KERNEL_DOWN;
  PgControls &c = v->control;
  // Relaxed order makes each control whole in itself but orders no other memory. A reader of two
  // controls may see one new and one old value.
  constexpr auto r = std::memory_order_relaxed;
  // The id alone chooses which member of the value is read below, so a caller that sets a control
  // must have filled the member its case uses: ptr, dbl, bits or boolean.
  const KtDataValue &in = value->value;
  switch (id) {
    case KI_CONTROL_EXPANSION_CONTENTS:
      // The pointer itself is stored, not a copy of the contents it leads to, so those contents
      // must stay valid for as long as the control holds them. The same goes for the write
      // contents further down.
      if (set) c.expansion_contents.store(static_cast<KtContents *>(in.ptr), r);
      else *value = ki::data_ptr(c.expansion_contents.load(r));
      return 0;
    case KI_CONTROL_PLANE_TOLERANCE:
      if (set) c.plane_tolerance.store(in.dbl, r);
      else *value = ki::data_double(c.plane_tolerance.load(r));
      return 0;
    case KI_CONTROL_NORMAL_TOLERANCE:
      if (set) c.normal_tolerance.store(in.dbl, r);
      else *value = ki::data_double(c.normal_tolerance.load(r));
      return 0;
    case KI_CONTROL_UNITS_SCALE:
    case KI_CONTROL_UNITS:
    case KI_CONTROL_DISPLAY_UNITS:
      // The three unit controls are not plain words in PgControls as far as this switch goes; the
      // units part handles them and its status is returned as it is.
      return set ? ks_pg_units_control_set(id, value) : ks_pg_units_control_get(id, value);
    case KI_CONTROL_CREASE_ANGLE:
      if (set) {
        // The angle is clamped to 0 to 180 instead of being refused: -5 is stored as 0 and 200 as
        // 180, both with a success status. A get then returns the clamped value, not the one
        // passed in.
        KtDouble a = in.dbl;
        if (a < 0.0) a = 0.0;
        if (a > 180.0) a = 180.0;
        c.crease_angle.store(a, r);
      } else {
        *value = ki::data_double(c.crease_angle.load(r));
      }
      return 0;
    case KI_CONTROL_NORMAL_RESET_MODE:
      if (set) c.normal_reset.store(in.bits, r);
      else *value = ki::data_bits(c.normal_reset.load(r));
      return 0;
    case KI_CONTROL_REVERSE_MIRRORED:
      if (set) c.reverse_mirrored.store(in.boolean, r);
      else *value = ki::data_bool(c.reverse_mirrored.load(r));
      return 0;
    case KI_CONTROL_EXPANSION_FLAGS:
      if (set) c.expansion_flags.store(in.bits, r);
      else *value = ki::data_bits(c.expansion_flags.load(r));
      return 0;
    case KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE:
      if (set) c.tag_share.store(in.boolean, r);
      else *value = ki::data_bool(c.tag_share.load(r));
      return 0;
    case KI_CONTROL_CONTRACT_GEOMETRY:
      if (set) c.contract.store(in.boolean, r);
      else *value = ki::data_bool(c.contract.load(r));
      return 0;
    case KI_CONTROL_WRITE_CONTENTS:
      if (set) c.write_contents.store(static_cast<KtContents *>(in.ptr), r);
      else *value = ki::data_ptr(c.write_contents.load(r));
      return 0;
    case KI_CONTROL_GEOMETRY_SPARE:
      if (set) c.spare.store(in.bits, r);
      else *value = ki::data_bits(c.spare.load(r));
      return 0;
    case KI_CONTROL_PREF_WRITE_MODE:
      if (set) c.pref_write_mode.store(in.bits, r);
      else *value = ki::data_bits(c.pref_write_mode.load(r));
      return 0;
    default:
      return KI_COND_BAD_ARG;
  }
}

KtStatus control_set(KtNat32 id, _data *value) { return control_variable(true, id, value); }
KtStatus control_get(KtNat32 id, _data *value) { return control_variable(false, id, value); }

/* ---- call-backs ---------------------------------------------------------------------------------- */

using ki::as_func;
// Both ends are included, hence the + 1: 0x204C7 - 0x20400 + 1 is 200 entries.
constexpr KtNat32 kApiCount = KI_CB_GEOMETRY_API_LAST - KI_CB_GEOMETRY_API_FIRST + 1;

// The module's public functions by id from 0x20400, in the order of the id space.
// Two entries are null: 0x204BE, which is no function, and the procedural-expansion-
// update hook 0x204C4, which the call-back below answers apart.
const KtFunc *api_table() {
  // The position in this table is the id: the entry at index n answers 0x20400 + n. An entry
  // added, dropped or moved in the middle shifts the ids of those after it, and callers would get
  // a function with another signature. A hole must therefore stay as a nullptr.
  static const KtFunc table[] = {
      // 0x20400: subscribers, query results
      as_func(KiSubscriberDebug), as_func(KiQueryResultDebug), as_func(KiGeometryQueryDebug),
      as_func(KiGeometryElementDebug), as_func(KiGeometryStateDebug),
      as_func(KiSubscriberNotifyChange), as_func(KiSubscriberDestroy), as_func(KiSubscriberCreate),
      as_func(KiQueryResultAddDependent), as_func(KiQueryResultRemoveDependent),
      as_func(KiQueryResultRemoveSubscriber), as_func(KiQueryResultAddSubscriber),
      as_func(KiQueryResultNotifyChange), as_func(KiQueryResultSetResult),
      as_func(KiQueryResultGetResult), as_func(KiQueryResultSetFlags),
      // 0x20410: query results, geometry queries
      as_func(KiQueryResultGetFlags), as_func(KiQueryResultDestroy), as_func(KiQueryResultCreate),
      as_func(KiGeometryQueryRemoveDependent), as_func(KiGeometryQueryAddDependent),
      as_func(KiGeometryQueryNotifyChange), as_func(KiGeometryQueryAddResult),
      as_func(KiGeometryQueryGetResult), as_func(KiGeometryQuerySetClass),
      as_func(KiGeometryQueryGetCallBack), as_func(KiGeometryQuerySetCallBack),
      as_func(KiGeometryQueryExecute), as_func(KiGeometryQueryClear),
      as_func(KiGeometryQueryDestroy), as_func(KiGeometryQueryCreate),
      as_func(KiGeometryQueryDefinitionDestroy),
      // 0x20420: geometry elements and states
      as_func(KiGeometryQueryDefinitionCreate), as_func(KiGeometryElementNotifyChange),
      as_func(KiGeometryElementGetQuery), as_func(KiGeometryElementAddQuery),
      as_func(KiGeometryElementQueryClear), as_func(KiGeometryElementQuery),
      as_func(KiGeometryElementSetData), as_func(KiGeometryElementDestroy),
      as_func(KiGeometryElementCreate), as_func(KiGeometryStateRead),
      as_func(KiGeometryStateWrite), as_func(KiGeometryStateGetContext),
      as_func(KiGeometryStateSetContext), as_func(KiGeometryStateElementGetData),
      as_func(KiGeometryStateElementSetData), as_func(KiGeometryStateGetInputList),
      // 0x20430: geometry states, units
      as_func(KiGeometryStateSetInputList), as_func(KiGeometryStateQueryClear),
      as_func(KiGeometryStateQuery), as_func(KiGeometryStateElementQueryClear),
      as_func(KiGeometryStateElementQuery), as_func(KiGeometryStateRemoveElement),
      as_func(KiGeometryStateGetElement), as_func(KiGeometryStateAddElement),
      as_func(KiGeometryStateGet), as_func(KiGeometryStateSet), as_func(KiGeometryStateDestroy),
      as_func(KiGeometryStateCreate), as_func(KiUnitsInverseSquareScale), as_func(KiUnitsSquareScale),
      as_func(KiUnitsInverseLinearScale), as_func(KiUnitsLinearScale),
      // 0x20440: procedurals, ancestry, composites, flags
      as_func(KiPrimitiveCreateProcedural), as_func(KiProceduralClassSetName),
      as_func(KiProceduralClassSetCallBack), as_func(KiProceduralClassDestroy),
      as_func(KiProceduralClassCreate), as_func(KiPrimitiveIsAncestor),
      as_func(KiPrimitiveGetAncestors), as_func(KiPrimitiveGetRootParent),
      as_func(KiPrimitiveCreateInstance), as_func(KiPrimitiveCreateGroup),
      as_func(KiPrimTypeGetDefaultContents), as_func(KiPrimitiveGetBackDrop), as_func(KiPrimitiveSetBackDrop),
      as_func(KiPrimitiveGetShadowReceive), as_func(KiPrimitiveSetShadowReceive),
      as_func(KiPrimitiveGetShadowCast),
      // 0x20450: flags, tags, contents, sidedness, bounds
      as_func(KiPrimitiveSetShadowCast), as_func(KiPrimitiveTagSetSeed), as_func(KiPrimitiveTagReset),
      as_func(KiPrimitiveTagGenerate), as_func(KiPrimitiveSetTag), as_func(KiPrimitiveGetTag),
      as_func(KiPrimitiveGetFlags), as_func(KiPrimitiveSetFlags), as_func(KiPrimitiveGetContents),
      as_func(KiPrimitiveSetContents), as_func(KiPrimitiveGetSidedness), as_func(KiPrimitiveSetSidedness),
      as_func(KiPrimitiveSetBounds), as_func(KiPrimitiveGetBounds), as_func(KiBoundsReset),
      as_func(KiBoundsGet),
      // 0x20460: bounds, primitive lists, primitive references
      as_func(KiBoundsSet), as_func(KiPrimitiveListExpandBase),
      as_func(KiRenderPrimitiveListRelease), as_func(KiRenderPrimitiveListGet),
      as_func(KiPrimitiveListSet), as_func(KiPrimitiveListGet), as_func(KiPrimitiveListCreate),
      as_func(KiPrimitiveReferenceContractRetained), as_func(KiPrimitiveReferenceContract),
      as_func(KiPrimitiveReferenceExpand), as_func(KiPrimitiveReferenceRemove),
      as_func(KiPrimitiveReferenceAppend), as_func(KiPrimitiveReferenceDestroy),
      as_func(KiPrimitiveReferenceCopy), as_func(KiPrimitiveReferenceCreate),
      as_func(KiEdgeReferenceDestroy),
      // 0x20470: edge and vertex references, surface properties, vertices
      as_func(KiEdgeReferenceCreate), as_func(KiVertexReferenceRemove),
      as_func(KiVertexReferenceAppend), as_func(KiVertexReferenceDestroy),
      as_func(KiVertexReferenceCreate), as_func(KiSurfPropertySetCallBack),
      as_func(KiFaceLoopDeclareSurfProperty), as_func(KiFaceEdgeDeclareSurfProperty),
      as_func(KiVertexIncrement), as_func(KiVertexAssign), as_func(KiVertexInterpolate),
      as_func(KiVertexDebug), as_func(KiVertexResetProperty), as_func(KiVertexGetProperty),
      as_func(KiVertexSetProperty), as_func(KiVertexDestroy),
      // 0x20480: vertices, edges, polygons
      as_func(KiVertexCopy), as_func(KiVertexCreate), as_func(KiEdgeDebug),
      as_func(KiEdgeResetProperty), as_func(KiEdgeGetProperty), as_func(KiEdgeSetProperty),
      as_func(KiEdgeDestroy), as_func(KiEdgeCopy), as_func(KiEdgeCreate),
      as_func(KiPolygonDebug), as_func(KiPolygonResetProperty), as_func(KiPolygonGetProperty),
      as_func(KiPolygonSetProperty), as_func(KiPolygonDestroy), as_func(KiPolygonCopy),
      as_func(KiPolygonCreate),
      // 0x20490: primitive I/O, expansion, primitives
      as_func(KiPrimitiveWrite), as_func(KiPrimitiveRead), as_func(KiPrimitiveExpandBase),
      as_func(KiPrimitiveExpandUpdateProcedural), as_func(KiPrimitiveExpandUpdate),
      as_func(KiPrimitiveContractRetained), as_func(KiPrimitiveContract),
      as_func(KiPrimitiveExpand), as_func(KiPrimitiveReferenceDebug), as_func(KiPrimitiveDebug),
      as_func(KiPrimitiveResetProperty), as_func(KiPrimitiveGetProperty), as_func(KiPrimitiveSetProperty),
      as_func(KiPrimitiveDestroy), as_func(KiPrimitiveCopy), as_func(KiPrimitiveCreate),
      // 0x204A0: contents, surface properties
      as_func(KiContentsThreadMerge), as_func(KiContentsGetEntitySize),
      as_func(KiContentsGetVertexInterpolateFunc), as_func(KiContentsUnionContents),
      as_func(KiContentsIsSubset), as_func(KiContentsGetDefault), as_func(KiContentsSetDefault),
      as_func(KiContentsFindOffset), as_func(KiContentsSubtract), as_func(KiContentsUnion),
      as_func(KiPropertiesMatch), as_func(KiContentsMatch), as_func(KiContentsDebug), as_func(KiContentsGetId),
      as_func(KiSurfPropertyEnquire), as_func(KiPrimitiveGetSurfContents),
      // 0x204B0: surface contents and objects, property call-backs
      as_func(KiPrimitiveSetSurfContents), as_func(KiSurfContentsFindOffset),
      as_func(KiSurfObjDebugSurfProperty), as_func(KiSurfObjDestroy), as_func(KiSurfObjCreate),
      as_func(KiSurfObjDestroyEntityProperty), as_func(KiSurfObjSetEntityProperty),
      as_func(KiSurfObjGetEntityProperty), as_func(KiSurfObjResetSurfProperty),
      as_func(KiSurfContentsSubtract), as_func(KiSurfContentsUnion),
      as_func(KiSurfPropertiesMatch), as_func(KiSurfContentsMatch), as_func(KiSurfContentsDebug),
      nullptr /* 0x204BE: none */, as_func(KiPropertySetCallBack),
      // 0x204C0: declarations, the procedural-update hook (answered apart), units
      as_func(KiVertexDeclareProperty), as_func(KiEdgeDeclareProperty), as_func(KiPolygonDeclareProperty),
      as_func(KiPrimitiveDeclareProperty), nullptr /* the procedural-expansion-update hook */,
      as_func(KiProceduralClassGetName), as_func(KiUnitsGetArg), as_func(KiPrimitiveCreateProcGeom),
  };
  // This checks the length only. Two entries swapped by mistake still pass, so the order has to be
  // checked against the ids by hand.
  static_assert(sizeof table / sizeof table[0] == kApiCount, "one entry per id 0x20400-0x204C7");
  return table;
}

// Any operation other than KI_CALLBACK_GET is taken as a set, and only the two hooks can be set;
// the table's functions are fixed. A set reads the function from *word, while a get writes it
// there.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return KI_STATUS_BAD_ARG;
  PgVars *v = g_pg;
  if (operation != KI_CALLBACK_GET) {
    if (!v) return KI_STATUS_BAD_ARG;
    if (id == KI_CB_GEOMETRY_EXPANSION_VETO) {
      // Release here pairs with the acquire load in the get below: a thread that picks up the hook
      // also sees whatever the installing thread wrote before it installed it. Storing null takes
      // the hook away.
      v->veto_hook.store(*word, std::memory_order_release);
      return 0;
    }
    if (id == KI_CB_GEOMETRY_PROCEDURAL_UPDATE) {
      v->procedural_update_hook.store(*word, std::memory_order_release);
      return 0;
    }
    return KI_STATUS_BAD_ARG;
  }
  *word = nullptr;
  // This id is tested by itself, ahead of the range check, and needs no g_pg, so it can be
  // answered before the module is initialised. The same holds for the functions in the table.
  if (id == KI_CB_GEOMETRY_PROPERTY_ENQUIRE) {
    *word = as_func(KiPropertyEnquire);
    return 0;
  }
  // This test must stay ahead of the range test. The procedural-update id lies inside the table's
  // range, where its entry is null and would give KI_STATUS_BAD_ARG. Answered here, a hook that is
  // not installed comes back as a null function with status 0.
  if (id == KI_CB_GEOMETRY_EXPANSION_VETO || id == KI_CB_GEOMETRY_PROCEDURAL_UPDATE) {
    if (!v) return KI_STATUS_BAD_ARG;
    *word = (id == KI_CB_GEOMETRY_EXPANSION_VETO ? v->veto_hook : v->procedural_update_hook)
                .load(std::memory_order_acquire);
    return 0;
  }
  if (id >= KI_CB_GEOMETRY_API_FIRST && id <= KI_CB_GEOMETRY_API_LAST) {
    *word = api_table()[id - KI_CB_GEOMETRY_API_FIRST];
    // A hole in the table is reported as a bad id, so a caller that gets status 0 from this branch
    // has a function it can call. For example, 0x204C5 gives index 197, KiProceduralClassGetName,
    // while 0x204BE gives index 190, which is null and fails.
    return *word ? 0 : KI_STATUS_BAD_ARG;
  }
  return KI_STATUS_BAD_ARG;
}

/* ---- context ---------------------------------------------------------------------------------------- */

KtStatus context_copy(void *master, void **entry) {
  // Makes the context of a new thread from the one passed in. The new context always takes over
  // the master pointer, but which lists it works on depends on the process the thread runs in. On
  // lack of memory the entry is set to null, so the caller never reads an unset pointer.
  auto *m = static_cast<PgContext *>(master);
  void *p = KiAllocate(sizeof(PgContext));
  if (!p) {
    *entry = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  // The block from KiAllocate is raw memory, so the object is built in place. context_destroy
  // undoes this in two matching steps, the destructor call and then KiDeallocate; delete would not
  // fit.
  auto *c = new (p) PgContext{};
  // In a faceting thread, lists points into the context itself. A PgContext must therefore not be
  // moved or copied byte by byte, or lists would go on pointing at the old block.
  c->master = m->master;
  // Threads of the faceting process build contents of their own, merged back when
  // their context is destroyed; every other thread shares the master lists.
  c->lists = ks_pg_in_faceting_process() ? &c->own : m->lists;
  *entry = c;
  return 0;
}

KtStatus context_destroy(void *context) {
  // Takes only contexts made by context_copy, since the block is given back with KiDeallocate. The
  // main context is a member of PgVars and goes with that record.
  auto *c = static_cast<PgContext *>(context);
  if (!c) return 0;
  KtStatus s = 0;
  // A thread's own lists are merged whether or not the faceting process still runs,
  // so that no entity made on the thread loses its layout.
  if (c->lists == &c->own) s |= ks_pg_destroy_thread_contents(&c->own);
  // Statuses are or-ed together so that one failure does not stop the rest of the clean-up; the
  // result is zero only if every step succeeded. The merge and the table's end must come before
  // the destructor, as both use members of the context.
  if (c->equivalence) s |= KiHashTableDestroy(c->equivalence);
  c->~PgContext();
  KiDeallocate(c);
  return s;
}

/* ---- variables ----------------------------------------------------------------------------------------- */

template <typename F> void fetch(F &slot, KtNat32 id, F fallback) {
  // F is deduced from both the slot and the fallback, and the two must agree exactly. That is why
  // callers cast: a bare nullptr would have a type of its own and the call would not compile.
  F f = ki::callback<F>(id);
  if (!f) f = fallback;
  if (slot != f) slot = f;  // written only on a change: readers on other threads see stable words
}

// The views module's projections and the three parameters of the current view
// that the poly-line expansion reads (viewport size, viewing direction, eye
// point); all null while no views module answers.
constexpr KtNat32 kCbViewEvaluate = 0x90400;
constexpr KtNat32 kCbViewParamGet = 0x90401;
constexpr KtNat32 kCbViewScreenToWorld = 0x9040E;
constexpr KtNat32 kCbViewWorldToScreen = 0x90411;
constexpr KtNat32 kViewParamViewport = 12, kViewParamDirection = 19, kViewParamEye = 4;

KtStatus fetch_view(PgServices &s) {
  // A null fallback means that whoever calls through these slots has to test them first, unlike
  // the transform slots, which always hold a function after an update.
  fetch(s.view_evaluate, kCbViewEvaluate, static_cast<PgViewEvaluateFunc>(nullptr));
  fetch(s.view_world_to_screen, kCbViewWorldToScreen, static_cast<PgViewProjectFunc>(nullptr));
  fetch(s.view_screen_to_world, kCbViewScreenToWorld, static_cast<PgViewProjectFunc>(nullptr));
  using ParamGet = KtStatus (*)(KtNat32, _data *);
  auto param = ki::callback<ParamGet>(kCbViewParamGet);
  KtStatus status = 0;
  // Asks for one parameter and gives null if there is no parameter function or if the call fails.
  // Failures are gathered in status, so one bad parameter does not keep the other two from being
  // fetched. With no views module the status stays 0, since that is a normal state.
  auto pointer = [&](KtNat32 id) -> void * {
    if (!param) return nullptr;
    _data d = ki::data_none();
    const KtStatus ps = param(id, &d);
    status |= ps;
    return ps == 0 ? d.value.ptr : nullptr;
  };
  const auto *viewport = static_cast<const KtNat32 *>(pointer(kViewParamViewport));
  const auto *direction = static_cast<const KtFloat *>(pointer(kViewParamDirection));
  const auto *eye = static_cast<const KtFloat *>(pointer(kViewParamEye));
  // What is kept is the address the views module gave, not the values behind it, so readers follow
  // the pointer when they need the numbers. As in fetch, the word is written only when it differs.
  if (s.viewport != viewport) s.viewport = viewport;
  if (s.view_direction != direction) s.view_direction = direction;
  if (s.eye_point != eye) s.eye_point = eye;
  return status;
}

KtStatus ks_pg_update_vars(void) {
  // Looks up again every service the module borrows from others. It runs at the end of
  // ks_pg_init_vars and on each module update, so modules that come or go later are picked up
  // then; a slot falls back to its default once its id is no longer answered.
  PgVars *v = g_pg;
  if (!v) return KI_STATUS_BAD_ARG;
  PgServices &s = v->services;
  // The view status is kept and returned only at the end, so a failing view parameter does not
  // stop the other services from being refreshed. During start-up, however, it makes
  // ks_pg_init_vars fail and with it the whole of initialise.
  const KtStatus view_status = fetch_view(s);
  fetch(s.transform_point, pg::kCbTransformPoint, &default_transform_point);
  fetch(s.transform_normal, pg::kCbTransformNormal, &default_transform_normal);
  fetch(s.transform_bounds, pg::kCbTransformBounds, &default_transform_bounds);
  fetch(s.transform_copy, pg::kCbTransformCopy, &default_transform_copy);
  fetch(s.transform_destroy, pg::kCbTransformDestroy, &default_transform_destroy);
  fetch(s.transform_concatenate, pg::kCbTransformConcatenate, &default_transform_concatenate);
  fetch(s.primitive_set_transform, pg::kCbPrimitiveSetTransform, &default_primitive_set_transform);
  fetch(s.transform_get_type, pg::kCbTransformGetType, &default_transform_get_type);
  fetch(s.transform_update, pg::kCbTransformUpdate, &default_transform_update);
  using RequiresUV = KtNat32 (*)(KtPrim *);
  fetch(s.shading_requires_uv, pg::kCbShadingRequiresUV, static_cast<RequiresUV>(nullptr));
  fetch(s.surface_expand, pg::kCbSurfaceExpand, static_cast<KtFunc>(nullptr));
  fetch(s.is_farming, pg::kCbIsFarming, static_cast<PgIsFarmingFunc>(nullptr));
  _data word = ki::data_none();
  // Only the address of the status word is kept. If the control cannot be read, the slot keeps
  // what it had before.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 && s.status_word != word.value.ptr)
    s.status_word = static_cast<KtStatus *>(word.value.ptr);
  // A result of 0 is taken to mean that the object module is up; its functions are asked for only
  // then.
  if (KiModuleIsInitialised(pg::kModuleObject, 0) == 0) {
    fetch(s.data_write, pg::kCbDataObjectWrite, static_cast<PgDataObjectFunc>(nullptr));
    fetch(s.data_read, pg::kCbDataObjectRead, static_cast<PgDataObjectFunc>(nullptr));
    fetch(s.data_deallocate_array, pg::kCbDataObjectDeallocateArray, static_cast<PgDataArrayFunc>(nullptr));
    fetch(s.reset_pointer_table, pg::kCbObjectResetPointerTable, static_cast<PgResetTableFunc>(nullptr));
  } else {
    if (s.data_write) s.data_write = nullptr;
    if (s.data_read) s.data_read = nullptr;
    if (s.data_deallocate_array) s.data_deallocate_array = nullptr;
  }
  ks_pg_update_archive_services(s.archive);
  return view_status;
}

KtStatus ks_pg_term_vars(void);

KtStatus ks_pg_init_vars(void) {
  // A second call while the record exists does nothing and reports success, so the locks and the
  // registration are not made twice.
  if (g_pg) return 0;
  void *p = KiAllocate(sizeof(PgVars));
  if (!p) return KI_STATUS_NO_MEMORY;
  PgVars *v = new (p) PgVars;
  // The record is published before anything in it can fail. Every early return below leaves a
  // half-made record behind, and ks_pg_term_vars, which initialise reaches through end_parts,
  // finds it through g_pg and frees it.
  g_pg = v;
  KtThreadLock *locks[] = {&v->contents_lock, &v->sub_expansion_lock, &v->layout_lock,
                           &v->merge_lock,    &v->tag_lock,           &v->expansion_lock};
  KtStatus s = 0;
  // All six locks are tried even if one fails. Each failed one is left null, which is how
  // ks_pg_term_vars knows which of them to destroy.
  for (KtThreadLock *l : locks) {
    *l = KiThreadLockCreate();
    if (!*l) s |= KI_STATUS_NO_MEMORY;
  }
  if (s) return s;
  // Both pointers must be set before the registration, because context_copy reads lists and master
  // from the context it is given.
  v->main_context.lists = &v->master_lists;
  v->main_context.master = &v->master_lists;
  s = KiContextRegister(KI_MODULE_GEOMETRY, &v->main_context, context_copy, context_destroy, nullptr);
  if (s) return s;
  // Set only after the registration has succeeded, so that ks_pg_term_vars does not unregister a
  // context that was never registered.
  v->context_registered = 1;
  g_pg_generation.fetch_add(1, std::memory_order_acq_rel);
  return ks_pg_update_vars();
}

KtStatus ks_pg_term_vars(void) {
  // Copes with a record in any state of completion: locks that are null are skipped, and the
  // context is unregistered only if the flag is set. Failures are gathered and the record is freed
  // all the same.
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  // In the order of the locks 1, 2, 5, 4, 3, 6.
  for (KtThreadLock l : {v->contents_lock, v->sub_expansion_lock, v->tag_lock, v->merge_lock, v->layout_lock,
                         v->expansion_lock})
    if (l) s |= KiThreadLockDestroy(l);
  if (v->context_registered) s |= KiContextUnregister(KI_MODULE_GEOMETRY);
  // The global is cleared before the record is destroyed, so later calls see a null g_pg and not
  // freed memory.
  g_pg = nullptr;
  g_pg_generation.fetch_add(1, std::memory_order_acq_rel);
  v->~PgVars();
  KiDeallocate(v);
  return s;
}

KtStatus ks_pg_init_composite(void) {
  // g_pg is used without a test, which holds only because the variables part stands ahead of this
  // one in kParts. The same goes for ks_pg_init_control_variables.
  g_pg->control.expansion_flags.store(0x1400, std::memory_order_relaxed);
  return 0;
}

KtStatus ks_pg_init_control_variables(void) {
  g_pg->control.expansion_contents.store(nullptr, std::memory_order_relaxed);
  g_pg->control.pref_write_mode.store(2, std::memory_order_relaxed);
  return 0;
}

// Fills the empty side of a part in kParts. end_parts and initialise call both functions without a
// test, so an entry must never be null.
KtStatus nothing(void) { return 0; }

/* The parts of the module, in the order they start; they end in the reverse order,
 * stopping at the first that fails. A part's end also copes with a start that
 * failed half way. */
struct Part {
  KtStatus (*init)(void);
  KtStatus (*term)(void);
};
// The variables part has to stay first: later parts start with g_pg already set, and in the
// reverse order its record is freed last, after their ends have run. The stubs part has no start
// of its own because update registers the stubs.
const Part kParts[] = {
    {ks_pg_init_vars, ks_pg_term_vars},
    {nothing, ks_pg_reset_vm_stubs},
    {ks_pg_init_units, ks_pg_term_units},
    {ks_pg_init_prop, ks_pg_term_prop},
    {ks_pg_init_contents, ks_pg_term_contents},
    {ks_pg_init_surf, ks_pg_term_surf},
    {ks_pg_init_prim, ks_pg_term_prim},
    {ks_pg_init_bounds, nothing},
    {ks_pg_init_composite, nothing},
    {ks_pg_init_primitive_list, ks_pg_term_primitive_list},
    {ks_pg_init_pedge, ks_pg_term_pedge},
    {ks_pg_init_poly_line, nothing},
    {ks_pg_init_expansion, ks_pg_term_expansion},
    {ks_pg_init_procedural, ks_pg_term_procedural},
    {ks_pg_init_control_variables, nothing},
    {ks_pg_init_ptag, ks_pg_term_ptag},
    {ks_pg_init_geometry_state, ks_pg_term_geometry_state},
    {ks_pg_init_deferred_io, ks_pg_term_deferred_io},
    {ks_pg_init_proc_geom, ks_pg_term_proc_geom},
};
constexpr int kPartCount = sizeof kParts / sizeof kParts[0];
// Holds either 0 or kPartCount, never a number in between, because initialise sets it only after
// the last part has started. It is a plain int, so initialise and terminate rely on not being run
// at the same time.
int g_parts_up = 0;  // parts started

KtStatus end_parts(int from) {
  KtStatus s = 0;
  // The index is tested and then lowered, so from is a count and not an index: 3 ends parts 2, 1
  // and 0, and 0 ends none and returns success.
  for (int i = from; i-- > 0;) {
    s = kParts[i].term();
    if (s) break;
  }
  return s;
}

KtStatus terminate(void) {
  KtStatus s = end_parts(g_parts_up);
  g_parts_up = 0;
  return s;
}

KtStatus initialise(void) {
  // A repeated call after a successful start succeeds without starting any part again.
  if (g_parts_up) return 0;
  // If part 2 fails, end_parts(3) ends parts 2, 1 and 0, the failed part included. The caller gets
  // the status of the failed start; that of the taking down is dropped.
  for (int i = 0; i < kPartCount; ++i) {
    KtStatus s = kParts[i].init();
    if (s) {
      // What started is taken down again, so that nothing is left half made.
      end_parts(i + 1);
      return s;
    }
  }
  g_parts_up = kPartCount;
  return 0;
}

KtStatus update(void) {
  // An update that arrives before the module has started, or after it has ended, is not an error.
  // Otherwise all four steps run even if an earlier one fails, and their statuses are or-ed.
  if (!g_pg) return 0;
  KtStatus s = ks_pg_update_vars();
  s |= ks_pg_init_prim_object();
  s |= ks_pg_init_prim_ksa_interp();
  return s | ks_pg_register_vm_stubs();
}

}  // namespace

/* ---- module-wide helpers ---------------------------------------------------------------------------------- */

KtFreeList ks_pg_free_list_create(KtNat32 id, KtNat32 item_size) {
  // The fixed-size list is tried first, and the variable one is used only when that gives null. An
  // item of 5000 bytes then gets 16384 / 5000 = 3 to a page; one of 20000 bytes would give 0, so 1
  // is used instead.
  if (KtFreeList list = KiFreeListCreate(id, item_size)) return list;
  constexpr KtNat32 kPageBytes = 16384;  // items that do not fit the system's pages
  const KtNat32 per_page = item_size < kPageBytes ? kPageBytes / item_size : 1;
  return KiFreeListCreateVariable(id, item_size, per_page);
}

PgContext *ks_pg_context(void) {
  PgVars *v = g_pg;
  if (!v) return nullptr;
  auto *c = static_cast<PgContext *>(KiContext(KI_MODULE_GEOMETRY));
  // A thread that has no context of its own works on the main one, and so on the master lists.
  // Null comes back only while the module has no record.
  return c ? c : &v->main_context;
}

PgLists *ks_pg_lists(void) {
  // What a thread gets here was settled when its context was made: its own lists in a faceting
  // thread, otherwise the shared ones. New contents thus go to the right place without the caller
  // knowing which.
  PgContext *c = ks_pg_context();
  return c ? c->lists : nullptr;
}

bool ks_pg_in_faceting_process(void) {
  KtNat32 process = 0;
  // If the current process cannot be read, the answer is no, and context_copy then gives the
  // thread the shared lists.
  return KiExecuteGet(&process) == 0 && process == pg::kProcessFaceting;
}

bool ks_pg_faceting_farm(void) {
  PgVars *v = g_pg;
  PgIsFarmingFunc farming = v ? v->services.is_farming : nullptr;
  // All three must hold, tested from left to right: the farming function is null while nothing
  // answers its id, so it has to be tested before it is called.
  return farming && farming() && ks_pg_in_faceting_process();
}

/* ---- entry ---------------------------------------------------------------------------------------------- */

namespace {
// The module has no purge, execute, process-name or pre-terminate function, and
// names no build machine.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_GEOMETRY,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .build_time = kBuildTime,
    .build_machine = nullptr,
};
}  // namespace

// The module's only exported symbol in this code: the functions above are in reach through
// kModule, which the shared ki::answer_entry uses to answer each query.
KI_API KtStatus KiEntryGeometry(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
