// Module 136, "kiraycor": its entry, the per-thread context with its copy, delete and
// update functions, the controls (on the calling thread's context), the call-back
// table, the processes, the start-up, update and shut-down steps and the bytecode stubs.

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiview.h"
#include "rc_internal.h"

namespace rc {

namespace {

// Zeroed by initialise and handed out by address through memory_failure_word; create_octree adds
// its status bits with an atomic OR, so contexts on several threads can report into the one word.
KtStatus g_memory_failure = 0;        // the module's memory-failure word
// Null means the module is not initialised: initialise returns early when it is set, and terminate
// returns early when it is not. The release stores pair with the acquire loads, so a thread that
// sees the pointer also sees the writes made before the store.
std::atomic<Context *> g_master{nullptr};
// term_vars resets the registry, so that a module started again after terminate registers its
// stubs anew.
ki::StubRegistry g_stubs;

constexpr KtNat32 kCbDriverImageBegin = 0x1A0003u, kCbDriverImageEnd = 0x1A0004u, kCbDriverRowNat8 = 0x1A000Fu,
                  kCbDriverRowFloat = 0x1A0010u, kCbDriverRowFloat4 = 0x1A0032u, kCbDriverInterrupt = 0x1A001Au,
                  kCbDriverImageType = 0x1A0020u;

// The polygon layout the octree asks of expansions.
KtContents *required_layout() {
  static constexpr KtNat32 kCodes[14] = {
      KI_POLY_PROPERTY_NEXT,      KI_POLY_PROPERTY_PLANE,   KI_POLY_PROPERTY_VREFS,   KI_POLY_PROPERTY_VREFSCLIP,
      KI_PRIM_PROPERTY_BOUNDS,    KI_PRIM_PROPERTY_MATERIAL, KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_POLYS,
      KI_PRIM_PROPERTY_TEXSPACE,  KI_PRIM_PROPERTY_TRANSFORM, KI_PRIM_PROPERTY_VERTS, KI_VERT_PROPERTY_NORMAL,
      KI_VERT_PROPERTY_SCREEN,    KI_VERT_PROPERTY_WORLD};
  // The count has to match the array's length. initialise treats a null result as out of memory.
  return KiContentsMatch(14, kCodes);
}

// Overwrites pointers without freeing them, so it suits only a context that owns no octree yet:
// the zeroed master in initialise, or a fresh byte copy in contx_copy whose pointers still belong
// to its source. On a context with a live tree it would leak the tree. It leaves c.nodes alone;
// the callers make that list themselves.
void clear_octree_state(Context &c) {
  c.built = 0;
  c.in_use = 0;
  c.rows_finished = 0;
  c.pools[0] = c.pools[1] = nullptr;
  c.blocks = nullptr;
  c.record_count = 0;
  c.stamps = nullptr;
  c.stamp_chunks = 0;
  c.prims = nullptr;
  c.prim_count = 0;
  c.prim_states = nullptr;
  c.node_table = nullptr;
  c.node_table_count = c.node_table_capacity = 0;
  c.root = nullptr;
  // The tree code recognises the empty leaf by its address, &c.empty, so this member belongs to
  // one context and a tree must not point at another context's.
  c.empty = Leaf{nullptr, 0, 0, 0};
  c.backdrop = CodeList{nullptr, 0};
  // One cell per axis, the value a depth exponent of 0 gives. create_octree replaces it with a
  // power of two, and code such as Spread::within divides by it.
  c.grid = 1;
  for (KtFloat *&e : c.coords) e = nullptr;
  c.scratch = nullptr;
  c.scratch_bytes = 0;
  c.ring = nullptr;
  c.ring_capacity = 0;
  c.layout = Layout{nullptr, -1, -1, -1, -1, -1};
  c.best_dn = 2.0;
  c.hit_code = 0;
  c.render_list = c.expanded = c.temporary = nullptr;
  c.faceter_restore = 0;
  forget_tested(c);  // what the source kept of its rays and leaves
}

KtStatus make_free_lists(Context &c) {
  // split_leaf takes its nodes from this list and free_subtree gives them back, so the list has to
  // outlive the tree.
  c.nodes = KiFreeListCreate(KI_FREELIST_RT_NODES, sizeof(Node));
  return c.nodes ? 0 : kNoMemory;
}

void destroy_free_lists(Context &c) {
  if (c.nodes) KiFreeListDestroy(c.nodes);
  c.nodes = nullptr;
}

// Everything a context holds of its own (not the shared record, locks or once-block).
void release_own(Context &c) {
  // Comes first, while the node list, the pools and the shared lock still exist.
  api_terminate(c);
  if (c.expanded) {
    // Expanded geometry of a thread that never terminated its ray tracer.
    KtStatus l = 0;
    // The lock and the shared record came with the byte copy of the context, so workers and master
    // use the same ones. The list joins handed_over under the lock, where terminate finds it and
    // collapses it.
    KiThreadDebugLock(c.geometry_lock, &l);
    c.shared->handed_over = KiPrimitiveReferenceAppend(c.shared->handed_over, c.expanded);
    KiThreadDebugUnlock(c.geometry_lock, &l);
    c.expanded = nullptr;
  }
  if (c.temporary) KiPrimitiveReferenceDestroy(c.temporary, 0);
  c.temporary = nullptr;
  // The steps from here on free plain storage and null each pointer.
  destroy_free_lists(c);
  // Rows of a pass the thread never ended.
  if (c.row_buffer) KiDeallocate(c.row_buffer);
  if (c.accumulation) KiDeallocate(c.accumulation);
  c.row_buffer = c.accumulation = nullptr;
  if (c.scratch) KiDeallocate(c.scratch);
  if (c.ring) KiDeallocate(c.ring);
  c.scratch = nullptr;
  c.ring = nullptr;
  for (KtMemoryPool &p : c.pools) {
    KiMemoryPoolDestroy(p);
    p = nullptr;
  }
}

/* ---- per-thread copies ------------------------------------------------------------------------------ */

KtStatus contx_copy(void *source, void **out) {
  if (!out) return kBad;
  *out = nullptr;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  // Takes the source's controls along with its pointers to the locks, the once-block, the shared
  // record and the required layouts, which stay common to the contexts. What the source owns alone
  // has to be cleared from the copy below, before anything can fail, or two contexts would free
  // the same blocks.
  std::memcpy(static_cast<void *>(c), source, sizeof *c);
  // Marks the record as one contx_delete may free; the master is freed by term_vars.
  c->master = 0;
  // The copy keeps its source's tolerances (the point-in-polygon tolerance too), so
  // that a hit near an edge does not depend on the thread that traces it.
  clear_octree_state(*c);
  clear_pass(*c);
  // View pointers and shader globals are looked up again here instead of being kept from the
  // source.
  refresh_view(*c);
  c->globals = KiShaderGetGlobals();
  c->nodes = nullptr;
  // On failure the copy owns nothing else yet, so a plain deallocation is enough, and *out stays
  // null.
  if (make_free_lists(*c) != 0) {
    destroy_free_lists(*c);
    KiDeallocate(c);
    return kNoMemory;
  }
  *out = c;
  return 0;
}

// Null and the master are accepted and left alone with status 0, since term_vars frees the master
// together with the locks and the shared record that the copies borrow.
KtStatus contx_delete(void *record) {
  auto *c = static_cast<Context *>(record);
  if (!c || c->master) return 0;
  release_own(*c);
  return KiDeallocate(c);
}

KtStatus contx_update(void *) { return 0; }

/* ---- controls ---------------------------------------------------------------------------------------------- */

KtType type_of(KtNat32 id) {
  // Has to agree with the switch in control_variable, which reads or writes the union member that
  // fits the type named here. An unknown id gives KI_TYPE_NULL, which control_variable refuses
  // before it looks for a context.
  switch (id) {
    case KI_CONTROL_RT_OCTREE_DEPTH: case KI_CONTROL_RT_LEAF_POLYGONS: case KI_CONTROL_RT_MEMORY:
    case KI_CONTROL_RT_FIRST_CHECK: case KI_CONTROL_RT_CHECK_EVERY: case KI_CONTROL_RT_POOL_BLOCK:
      return KI_TYPE_NAT32;
    case KI_CONTROL_RT_ENABLED: case KI_CONTROL_RT_SPARE: case KI_CONTROL_RT_USE_POOLS: return KI_TYPE_BOOLEAN;
    case KI_CONTROL_RT_POINT_TOLERANCE: case KI_CONTROL_RT_EPSILON: case KI_CONTROL_RT_SELF_HIT_COSINE:
      return KI_TYPE_DOUBLE;
    case KI_CONTROL_RT_BUILD_STATUS: return KI_TYPE_STATUS;
    case KI_CONTROL_RT_SELF_HIT_SHADING: return KI_TYPE_FLOAT;
    default: return KI_TYPE_NULL;
  }
}

// One body serves both directions, so an id cannot be settable yet unreadable. A set changes the
// calling thread's context alone; contexts copied from it afterwards inherit the value, while
// those that already exist keep theirs.
KtStatus control_variable(bool set, KtNat32 id, _data *value) {
  if (!value) return kBad;
  const KtType type = type_of(id);
  if (type == KI_TYPE_NULL) return KI_COND_BAD_ARG;
  Context *cp = context();
  if (!cp) return KI_STATUS_MODULE_UNINIT;
  Context &c = *cp;
  // A set takes the value's words as they are, whatever their type says: the kernel's
  // KiControlSet refuses a value of another type before it gets here.
  _data d = ki::data_none();
  d.type = type;
  // Boolean and status controls pass through here too. Their fields must have the same underlying
  // type as KtNat32, because a non-const reference binds to nothing else.
  auto word = [&](KtNat32 &field) {
    if (set) field = value->value.nat32; else d.value.nat32 = field;
  };
  auto real = [&](KtDouble &field) {
    if (set) field = value->value.dbl; else d.value.dbl = field;
  };
  switch (id) {
    case KI_CONTROL_RT_OCTREE_DEPTH: word(c.depth_exponent); break;
    case KI_CONTROL_RT_LEAF_POLYGONS: word(c.leaf_polygons); break;
    case KI_CONTROL_RT_MEMORY: word(c.memory_control); break;
    case KI_CONTROL_RT_ENABLED: word(c.enabled); break;
    case KI_CONTROL_RT_POINT_TOLERANCE: real(c.tolerance); break;
    case KI_CONTROL_RT_FIRST_CHECK: word(c.first_check); break;
    case KI_CONTROL_RT_CHECK_EVERY: word(c.check_every); break;
    case KI_CONTROL_RT_BUILD_STATUS: word(c.build_status); break;
    case KI_CONTROL_RT_EPSILON: real(c.epsilon); break;
    case KI_CONTROL_RT_SELF_HIT_SHADING:
      if (set) c.self_hit_shading = value->value.flt; else d.value.flt = c.self_hit_shading;
      break;
    case KI_CONTROL_RT_SELF_HIT_COSINE: real(c.self_hit_cosine); break;
    case KI_CONTROL_RT_SPARE: word(c.spare); break;
    case KI_CONTROL_RT_USE_POOLS: word(c.use_pools); break;
    case KI_CONTROL_RT_POOL_BLOCK: word(c.pool_block); break;
    // Reached only by an id that type_of knows and this switch lacks.
    default: return KI_COND_BAD_ARG;
  }
  return set ? 0 : ki::answer(value, d);
}

KtStatus control_set(KtNat32 id, _data *value) { return control_variable(true, id, value); }
KtStatus control_get(KtNat32 id, _data *value) { return control_variable(false, id, value); }

/* ---- call-backs ------------------------------------------------------------------------------------------------ */

KtStatus set_render_data(KtInt32 kind, KtInt32 count, KtDouble weight) {
  Context *c = context();
  // kind indexes counters, so it must lie from 0 to KI_RAY_KINDS - 1. A bad kind or a thread
  // without a context gives kBad and changes nothing.
  if (!c || kind < 0 || kind >= KI_RAY_KINDS) return kBad;
  c->counters[kind] = static_cast<KtNat32>(count);
  c->weight = static_cast<KtFloat>(weight);
  return 0;
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kBad;
  // The table is read-only: a set is refused with the caller's word untouched, and other
  // operations are answered as queries.
  if (operation == KI_CALLBACK_SET) return kBad;
  KtFunc f = nullptr;
  switch (id) {
    case KI_CB_RT_INITIALISE: f = ki::as_func(KiRayTraceInitialise); break;
    case KI_CB_RT_TERMINATE: f = ki::as_func(KiRayTraceTerminate); break;
    case KI_CB_RT_VISIBILITY: f = ki::as_func(KiRayTraceVisibility); break;
    case KI_CB_RT_SHADE: f = ki::as_func(KiRayTraceShade); break;
    case KI_CB_RT_INTERSECT: f = ki::as_func(KiRayTraceIntersect); break;
    case KI_CB_RT_INTERSECT_POLYGON:
    case KI_CB_RT_INTERSECT_POLYGON_2: f = ki::as_func(KiRayTraceIntersectPolygon); break;
    case KI_CB_RT_SET_RENDER_DATA: f = ki::as_func(set_render_data); break;
    case KI_CB_RT_INTERSECT_DISTANCE: f = ki::as_func(KiRayTraceIntersectDistance); break;
    case KI_CB_RT_PHONG_DIRECTION: f = ki::as_func(KsRayTracePhongDirection); break;
    case KI_CB_RT_INTERSECT_PRIMITIVE: f = ki::as_func(KiRayTraceIntersectPrimitive); break;
    case KI_CB_RT_SHADING_EYE_SAMPLE: f = ki::as_func(KsRayTraceShadingEyeSample); break;
    case KI_CB_RT_PURGE_TEXTURES: f = ki::as_func(KsRayTracePurgeTextures); break;
    case KI_CB_RT_CAN_PURGE_TEXTURES: f = ki::as_func(KsRayTraceCanPurgeTextures); break;
    // The word is nulled as well, so that a caller ignoring the status does not go on with an old
    // pointer.
    default: *word = nullptr; return kBad;
  }
  *word = f;
  return 0;
}

/* ---- processes ------------------------------------------------------------------------------------------------- */

KtStatus execute(KtNat32 id) {
  // Both processes run under the same process index; only the worker function passed on differs.
  switch (id) {
    case KI_PROCESS_RT_PREVIEW: return KsRayTraceExecuteMultiThread(KI_RT_PROCESS_INDEX, execute_preview);
    case KI_PROCESS_RT_SHADOWS: return KsRayTraceExecuteMultiThread(KI_RT_PROCESS_INDEX, execute_shadows);
    default: return kBad;
  }
}

const char *process_string(KtNat32 index) { return index == KI_RT_PROCESS_INDEX ? "Raytrace Preview" : nullptr; }

/* ---- lifecycle ------------------------------------------------------------------------------------------------- */

void init_control_variables(Context &c) {
  // The same limits for each ray kind. The tolerances, the interrupt checks and the pool settings
  // are not set here but in initialise.
  for (int k = 0; k < KI_RAY_KINDS; ++k) {
    c.counters[k] = 0;
    c.max_depth[k] = 16;
    c.min_weight[k] = 0.05f;
  }
  c.weight = 1.0f;
  c.enabled = 1;
  c.self_hit_factor = 0.01f;
  c.self_hit_shading = 1e-4f;
  c.self_hit_cosine = 0.99;
  // create_octree makes the grid 1 << 8 = 256 cells per axis from this, with 257 coordinates per
  // axis. It uses only the low five bits of the exponent.
  c.depth_exponent = 8;
  // split_leaf also uses this as the number of distinct faces up to which a leaf of copies may
  // stay whole, capped at 64.
  c.leaf_polygons = 8;
  c.memory_control = 0x10000000u;
  c.spare = 0;
}

// Frees the master and what the contexts share, so release_own has to run before it. Each member
// is tested on its own, because initialise also calls this for a context that is only partly made.
KtStatus term_vars(Context *c) {
  if (!c) return 0;
  KtStatus s = 0;
  // Statuses are gathered with OR, so one lock that fails to go does not keep the others from
  // being destroyed.
  for (KtThreadLock *l : {&c->geometry_lock, &c->exhaustion_lock, &c->initialise_lock}) {
    if (*l) s |= KiThreadLockDestroy(*l);
    *l = nullptr;
  }
  if (c->once) KiMultiThreadOnceDestroy(c->once);
  c->once = nullptr;
  if (c->shared) {
    free_shared_prims(*c->shared);
    KiDeallocate(c->shared);
  }
  c->shared = nullptr;
  // Cleared before the record is freed, so that the global does not point at released memory and a
  // later initialise starts afresh.
  g_master.store(nullptr, std::memory_order_release);
  KiContextUnregister(kModule);
  KiDeallocate(c);
  g_stubs.reset();
  return s;
}

KtStatus terminate(void) {
  Context *c = g_master.load(std::memory_order_acquire);
  if (!c) return 0;
  KtStatus s = 0;
  // The calling thread may have a context other than the master, and then its ray tracer is not
  // terminated here.
  if (context() == c) s |= KiRayTraceTerminate();
  // What workers handed over and nobody took back.
  if (c->shared && (c->shared->handed_over || c->shared->render_list || c->expanded)) {
    // Has to come before release_own, which would move c->expanded to the handed-over list with
    // nothing left to collapse it, and before term_vars, which frees the shared record.
    c->shared->expanded = 1;
    s |= collapse_geometry(*c);
  }
  release_own(*c);
  return s | term_vars(c);
}

KtStatus update(void) {
  Context *c = context();
  if (!c) return 0;
  // Refreshes the calling thread's context only; this call leaves the pointers in other contexts
  // as they are.
  refresh_callbacks(*c);
  return register_stubs();
}

KtStatus initialise(void) {
  if (g_master.load(std::memory_order_acquire)) return 0;
  // 1.
  if (KiModuleIsInitialised(kMultiThreadModule, 0) != 0)
    return ki::diagnostic(kFailed, KI_DIAG_RT_NO_MULTITHREAD, kModule);
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  // Leaves the pointers null, which the failure path relies on when it passes a half-made context
  // to release_own and term_vars.
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->master = 1;
  // A failure here needs only the deallocation. Once registration succeeds, cleanup has to go
  // through term_vars, which unregisters the context before freeing it.
  if (KiContextRegister(kModule, c, contx_copy, contx_delete, contx_update) != 0) {
    KiDeallocate(c);
    return kNoMemory;
  }
  g_master.store(c, std::memory_order_release);
  // Failures from here on are collected in s instead of returning at once, so that one cleanup
  // below covers them.
  KtStatus s = 0;
  c->required = required_layout();
  const KtNat32 colour = KI_VERT_PROPERTY_COLOUR;
  c->required_colour = c->required ? KiContentsUnion(c->required, 1, &colour) : nullptr;
  if (!c->required) s |= kNoMemory;
  refresh_view(*c);
  c->depth_tracking = 0;
  c->tracked_depth = 1e20;
  g_memory_failure = 0;
  c->first_check = 0;
  c->check_every = 1;
  c->geometry_lock = KiThreadLockCreate();
  c->exhaustion_lock = KiThreadLockCreate();
  c->initialise_lock = KiThreadLockCreate();
  c->once = KiMultiThreadOnceCreate();
  c->shared = static_cast<Shared *>(KiAllocate(sizeof(Shared)));
  // A null prims_of matches no render list, so the first octree made from a list builds the shared
  // records.
  if (c->shared) std::memset(c->shared, 0, sizeof *c->shared);
  if (!c->geometry_lock || !c->exhaustion_lock || !c->initialise_lock || !c->once || !c->shared) s |= kNoMemory;
  c->build_status = 0;
  c->process_index = KI_RT_PROCESS_INDEX;
  c->kind = KI_RAY_KIND_EYE;
  refresh_callbacks(*c);
  // With pools off, make_pools leaves both pools null, and code_alloc takes each leaf from the
  // heap. The block size of 0x80000 (524288) is passed to KiMemoryPoolCreate only once pools are
  // turned on.
  c->use_pools = 0;
  c->pool_block = 0x80000u;
  clear_pass(*c);
  c->execute = nullptr;
  reset_purge_flags();
  // 2.
  init_control_variables(*c);
  // 3.
  clear_octree_state(*c);
  s |= make_free_lists(*c);
  c->tolerance = 1e-10;
  c->epsilon = 1e-5;
  // 4. (clear_octree_state cleared the geometry lists and the cached layout.)
  if (KI_FAILED(s)) {
    // release_own goes first because it may need the lock and the shared record that term_vars
    // destroys. The returned status carries kNoMemory whichever step failed.
    release_own(*c);
    term_vars(c);
    return s | kNoMemory;
  }
  // The result is not added to s, so a failed registration does not fail the start-up; update
  // makes the same call and does return its status.
  register_stubs();
  return s;
}

// Designated initialisers must follow the order in which ki::ModuleInfo declares its members.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kiraycor",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .process_name = process_string,
    .build_time = 0x47162CB8u,
    .build_machine = nullptr,
};

/* ---- stubs ------------------------------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {
    {"KiRayTraceShade", ki::native_status_stub<KiRayTraceShade>},
    {"KiRayTraceIntersectDistance", ki::native_stub<KiRayTraceIntersectDistance>},
    {"KiRayTraceIntersectPrimitive", ki::native_stub<KiRayTraceIntersectPrimitive>},
    {"KiRayTraceIntersectPolygon", ki::native_stub<KiRayTraceIntersectPolygon>},
    {"KiRayTraceIntersect", ki::native_status_stub<KiRayTraceIntersect>},
    {"KiRayTraceVisibility", ki::native_stub<KiRayTraceVisibility>},
    {"KiRayTraceTerminate", ki::native_status_stub<KiRayTraceTerminate>},
    {"KiRayTraceInitialise", ki::native_status_stub<KiRayTraceInitialise>},
    {"KiEntryRayTraceCore", ki::native_status_stub<KiEntryRayTraceCore>},
    {"KsRayTracePhongDirection", ki::native_stub<KsRayTracePhongDirection>},
    {"KsRayTraceShadingEyeSample", ki::native_stub<KsRayTraceShadingEyeSample>},
};

}  // namespace

KtStatus *memory_failure_word() { return &g_memory_failure; }

KtStatus register_stubs() { return g_stubs.register_once(kStubs); }

// Keeps pointers to the view's values, not copies of them, and the context never frees them. A
// parameter that KiViewParamGet does not deliver becomes null.
void refresh_view(Context &c) {
  auto param = [](KtNat32 id) -> const void * {
    _data d = ki::data_none();
    return KiViewParamGet(id, &d) == 0 ? d.value.ptr : nullptr;
  };
  c.projection = static_cast<const KtEnum *>(param(KI_VIEW_PARAM_PROJECTION));
  c.projection_direction = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_DIRECTION_D));
  ViewParams &v = c.view;
  v.resolution = static_cast<const KtNat32 *>(param(KI_VIEW_PARAM_RESOLUTION));
  v.window = static_cast<const KtNat32 *>(param(KI_VIEW_PARAM_IMAGE_RECT));
  v.origin = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_WINDOW_ORIGIN_D));
  v.spans = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_WINDOW_XY_D));
  v.eye = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_FROM_D));
  v.vpn = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_VPN_D));
  v.near_distance = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_NEAR_D));
  v.far_distance = static_cast<const KtDouble *>(param(KI_VIEW_PARAM_FAR_D));
}

void refresh_callbacks(Context &c) {
  c.image_begin = ki::callback<ImageBeginFunc>(kCbDriverImageBegin);
  c.image_end = ki::callback<DriverFunc>(kCbDriverImageEnd);
  c.row_nat8 = ki::callback<RowNat8Func>(kCbDriverRowNat8);
  c.row_float = ki::callback<RowFloatFunc>(kCbDriverRowFloat);
  c.row_float4 = ki::callback<RowFloat4Func>(kCbDriverRowFloat4);
  c.check_interrupt = ki::callback<DriverFunc>(kCbDriverInterrupt);
  c.image_type = ki::callback<ImageTypeFunc>(kCbDriverImageType);
  c.veto = ki::callback<VetoFunc>(kCbRayVeto);
  // Zero from KiModuleIsInitialised means initialised, as in the check in initialise. Without the
  // scan-line module the miss call-back and the error policy are null, and the policy control is
  // not even asked for.
  const bool scan_line = KiModuleIsInitialised(kScanLineModule, 0) == 0;
  c.ray_miss = scan_line ? ki::callback<RayMissFunc>(kCbRayMiss) : nullptr;
  c.globals = KiShaderGetGlobals();
  _data word = ki::data_none();
  // The address of the status word is kept, so later reads through it see the word's value at that
  // time, not its value now.
  c.system_status = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtStatus *>(word.value.ptr) : nullptr;
  // The answer record is emptied before it is used again, so nothing of the status word's answer
  // carries over.
  word = ki::data_none();
  c.error_policy =
      scan_line && KiControlGet(kCtlScanPolicy, &word) == 0 ? static_cast<KtNat32 *>(word.value.ptr) : nullptr;
}

}  // namespace rc

KI_API KtStatus KiEntryRayTraceCore(KtNat32 query, _data *answer) { return ki::answer_entry(rc::kInfo, query, answer); }
