// Module 9, "kiview": its entry, the camera and matrix-view controls, the call-back table, and
// the module context with its per-thread copies: start-up, shut-down, the copy a
// worker thread starts with and its deletion.

#include <new>

#include "ki_module.hpp"
#include "vc_internal.h"

namespace {

using vc::kBad;
using vc::kNoMemory;

constexpr const char *kName = "kiview";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtNat32 kBuildTime = 0x47162FB0u;
// One 4 by 4 matrix of eight-byte doubles: 16 * 8 = 128. It is the block size of the matrix free
// list.
constexpr KtNat32 kMatrixBytes = 128u;

// Stored with release order and loaded with acquire, so a thread that sees the pointer also sees
// what was written before the store. Null means the module is not running: initialise refuses
// while it is set, terminate while it is null.
std::atomic<VcContext *> g_master{nullptr};
// Held apart from the context so that ks_vc_matrices can answer without one. It is cleared before
// the list is destroyed, so a later caller gets null and not a dead handle.
std::atomic<KtFreeList> g_matrices{nullptr};

// Points the working copy and the default view at their blocks inside the context.
void attach_blocks(VcContext *c) {
  // Both views point into the context itself, so a context must not be moved or copied as bytes:
  // the pointers would still lead to the old blocks. thread_copy builds a fresh context for this
  // reason and copies single fields.
  _view_config &w = c->working_copy, &d = c->default_view;
  w.screen_data = &c->working_screen;
  w.vectors_float = c->working_float;
  w.vectors_double = c->working_double;
  w.evaluation = &c->working_evaluation;
  w.data = &w;
  d.screen_data = &c->default_screen;
  d.vectors_float = c->default_float;
  d.vectors_double = c->default_double;
  // The default view starts with no evaluation block. One it holds later is given back to the
  // evaluation list by context_release; the working copy's block is part of the context and must
  // not go there.
  d.evaluation = nullptr;
  d.data = &d;
  ks_vc_default_clipping(&w);
  ks_vc_default_clipping(&d);
}

void conversion_matrices(VcContext *c) {
  // Points are row vectors, so row 3 holds the translation. The clip point (-1, 1, -1) gives x =
  // -0.5 + 0.5 = 0, y = -0.5 + 0.5 = 0 and z = 0; (1, -1, 1) gives (1, 1, 1). The negative y scale
  // makes screen y run downwards.
  KiMatrixSetIdentity(c->clip_to_screen);
  c->clip_to_screen[0][0] = 0.5;
  c->clip_to_screen[1][1] = -0.5;
  c->clip_to_screen[2][2] = 0.5;
  c->clip_to_screen[3][0] = c->clip_to_screen[3][1] = c->clip_to_screen[3][2] = 0.5;
  // The inverse, written out: screen (0, 0, 0) gives (-1, 1, -1) again, and (1, 1, 1) gives 2 - 1
  // = 1, -2 + 1 = -1 and 2 - 1 = 1. A change to one matrix must be carried over to the other.
  KiMatrixSetIdentity(c->screen_to_clip);
  c->screen_to_clip[0][0] = 2;
  c->screen_to_clip[1][1] = -2;
  c->screen_to_clip[2][2] = 2;
  c->screen_to_clip[3][0] = -1;
  c->screen_to_clip[3][1] = 1;
  c->screen_to_clip[3][2] = -1;
}

// The master and the thread copies both begin here. The caller owns the result and must end it
// with the destructor and then KiDeallocate, since it is built in place in memory from KiAllocate.
// Null means that allocation failed.
VcContext *context_allocate(void) {
  void *p = KiAllocate(sizeof(VcContext));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof(VcContext));
  auto *c = new (p) VcContext;
  ks_vc_init_camera(c);
  attach_blocks(c);
  ks_vc_init_path(c);
  return c;
}

// Takes the stack down, drops the default view's interface and gives back what the
// context holds of the free lists.
KtStatus context_release(VcContext *c) {
  // Statuses are OR-ed together, so a failing pop does not keep the rest from being released. The
  // loop relies on each pop moving stack_top on, whatever status it returns.
  KtStatus s = 0;
  while (c->stack_top) s |= ks_vc_pop(c);
  ks_vc_set_type(c, &c->default_view, nullptr);
  // The block can go back only while its list exists, so terminate calls this function before it
  // destroys the lists. Clearing the pointer lets a second call find nothing to return.
  if (c->default_view.evaluation && c->evaluations) {
    s |= KiFreeListDeallocate(c->evaluations, c->default_view.evaluation);
    c->default_view.evaluation = nullptr;
  }
  return s;
}

/* ---- thread contexts ---------------------------------------------------------------------------------- */

KtStatus thread_copy(void *master, void **entry) {
  auto *m = static_cast<VcContext *>(master);
  if (!entry) return kBad;
  *entry = nullptr;
  // The entry has been cleared by now, so a refusal here or for lack of memory leaves the caller a
  // null and no stale pointer.
  if (!m) return kBad;
  VcContext *c = context_allocate();
  if (!c) return kNoMemory;
  // The list handles are shared, not duplicated: the thread draws its blocks from the master's
  // free lists. thread_delete therefore destroys no list, and the lists must outlive the thread
  // contexts.
  c->records = m->records;
  c->screens = m->screens;
  c->floats = m->floats;
  c->doubles = m->doubles;
  c->evaluations = m->evaluations;
  c->matrices = m->matrices;
  c->matrix_options = m->matrix_options;
  c->evaluation_counter = m->evaluation_counter;
  c->camera = m->camera;
  KiMatrixAssign(c->clip_to_screen, m->clip_to_screen);
  KiMatrixAssign(c->screen_to_clip, m->screen_to_clip);
  c->master = false;
  // The copy is made while the thread's other modules are still being copied: it
  // binds its own current driver's call-backs when it first draws a path.
  c->driver_bound = false;
  // The default view: a copy of the creating thread's current view, interface too.
  _view_config &d = c->default_view;
  KtStatus s = ks_vc_copy_record(c, &d, &m->working_copy, true);
  d.flags |= KI_VIEW_FLAG_MODIFIED;
  d.evaluation_stamp = ks_vc_next_stamp(c);
  s |= ks_vc_install(c, &d);
  *entry = c;
  // A nonzero status that is not a failure is flattened to 0.
  return KI_FAILED(s) ? s : 0;
}

// A null context counts as already gone and succeeds. The release must precede the destructor,
// because it works on the stack and the default view inside the context.
KtStatus thread_delete(void *context) {
  auto *c = static_cast<VcContext *>(context);
  if (!c) return 0;
  const KtStatus s = context_release(c);
  c->~VcContext();
  KiDeallocate(c);
  return s;
}

KtStatus thread_upgrade(void *) { return 0; }

/* ---- lifecycle ------------------------------------------------------------------------------------------- */

KtFreeList list_create(KtNat32 id, KtNat32 size) { return KiFreeListCreate(id, size); }

// Walks the addresses of the fields, not their values, so each handle can be nulled once its list
// is gone. Null handles are skipped, which lets undo run with only some of the lists made.
void lists_destroy(VcContext *c) {
  for (KtFreeList *l : {&c->doubles, &c->floats, &c->screens, &c->records, &c->evaluations, &c->matrices}) {
    if (*l) KiFreeListDestroy(*l);
    *l = nullptr;
  }
}

// Takes back a start-up that failed after registration. The published pointers and the
// registration go first, so the context can no longer be reached through them when it is freed.
// Before registration has succeeded initialise frees the memory itself.
void undo(VcContext *c) {
  g_master.store(nullptr, std::memory_order_release);
  g_matrices.store(nullptr, std::memory_order_release);
  KiContextUnregister(KI_MODULE_VIEW);
  lists_destroy(c);
  c->~VcContext();
  KiDeallocate(c);
}

KtStatus initialise(void) {
  // 1. The four view interface shaders (their statuses are not examined).
  ks_vc_declare_interfaces();
  // A second call is refused and leaves the running context alone.
  if (g_master.load(std::memory_order_acquire)) return kBad;
  // 2. The context and the matrix free list.
  VcContext *c = context_allocate();
  if (!c) return kNoMemory;
  c->master = true;
  KtStatus s = KiContextRegister(KI_MODULE_VIEW, c, thread_copy, thread_delete, thread_upgrade);
  if (KI_FAILED(s)) {
    c->~VcContext();
    KiDeallocate(c);
    return s;
  }
  g_master.store(c, std::memory_order_release);
  c->matrices = list_create(vc::kListMatrices, kMatrixBytes);
  ks_vc_bind_driver(c);
  // 3. The evaluation blocks.
  c->evaluations = list_create(vc::kListEvaluations, sizeof(KtViewEvaluation));
  if (!c->matrices || !c->evaluations) {
    undo(c);
    return kNoMemory;
  }
  g_matrices.store(c->matrices, std::memory_order_release);
  // 4. The OpenGL conversions.
  conversion_matrices(c);
  // 5. Records and their blocks, and the thread's default view.
  c->records = list_create(vc::kListRecords, sizeof(_view_config));
  c->screens = list_create(vc::kListScreens, sizeof(KtViewScreenData));
  c->floats = list_create(vc::kListFloats, KI_VIEW_VECTORS * sizeof(KtFloat));
  c->doubles = list_create(vc::kListDoubles, KI_VIEW_VECTORS * sizeof(KtDouble));
  if (!c->records || !c->screens || !c->floats || !c->doubles) {
    undo(c);
    return kNoMemory;
  }
  c->current = c->stack_top = nullptr;
  s = ks_vc_make_default(c, &c->default_view);
  if (KI_FAILED(s)) {
    // The default view may already hold an interface when its making fails. It is dropped here
    // because undo frees the context without releasing its views.
    ks_vc_set_type(c, &c->default_view, nullptr);
    undo(c);
    return s;
  }
  c->default_view.evaluation_stamp = ks_vc_next_stamp(c);
  ks_vc_install(c, &c->default_view);
  // 6. Clipping and the path's segment, the bounds projection (nothing to make) and
  // the camera settings.
  ks_vc_clipping_initialise(c);
  ks_vc_init_camera(c);
  return 0;
}

// The current driver may have changed since the last update; the bytecode machine
// may have started.
KtStatus update(void) {
  // A thread without a context skips the binding but still registers the stubs, whose status is
  // the answer.
  if (VcContext *c = ks_vc_context()) ks_vc_bind_driver(c);
  return ks_vc_register_vm_stubs();
}

KtStatus pre_terminate(void) {
  VcContext *c = g_master.load(std::memory_order_acquire);
  if (c) ks_vc_set_type(c, &c->default_view, nullptr);
  return 0;
}

KtStatus terminate(void) {
  VcContext *c = g_master.load(std::memory_order_acquire);
  if (!c) return kBad;
  ks_vc_term_camera(c);
  // What pre-terminate would have dropped, when it did not run.
  context_release(c);
  KtStatus s = 0;
  for (KtFreeList *l : {&c->doubles, &c->floats, &c->screens, &c->records}) {
    if (*l) s |= KiFreeListDestroy(*l);
    *l = nullptr;
  }
  if (!c->evaluations) return kBad;
  s |= KiFreeListDestroy(c->evaluations);
  c->evaluations = nullptr;
  g_matrices.store(nullptr, std::memory_order_release);
  if (c->matrices) s |= KiFreeListDestroy(c->matrices);
  c->matrices = nullptr;
  g_master.store(nullptr, std::memory_order_release);
  s |= KiContextUnregister(KI_MODULE_VIEW);
  ks_vc_forget_vm_stubs();
  // The memory goes last, since the steps above read their list handles from it.
  c->~VcContext();
  KiDeallocate(c);
  return s;
}

/* ---- control -------------------------------------------------------------------------------------------------- */

// The camera controls set and read the calling thread's context.

// The fit margin's percent as the fraction kept: at most 0.49; a negative one (off) as it is.
constexpr KtFloat kFitMarginLimit = 49.0f, kFitMarginMost = 0.49f;
// 20 gives 0.2, 80 gives 0.49, and -1 gives -0.01, which is still negative. control_get multiplies
// by 100, so a margin set as 80 reads back as about 49.
KtFloat fit_margin_of(KtFloat percent) { return percent > kFitMarginLimit ? kFitMarginMost : percent * 0.01f; }

// Changes one bit and keeps the others. A value that is not a boolean is refused before the mode
// is touched.
KtStatus set_mode_bit(VcCamera &camera, KtNat32 bit, const _data &value) {
  if (value.type != KI_TYPE_BOOLEAN) return kBad;
  camera.mode = value.value.boolean ? camera.mode | bit : camera.mode & ~bit;
  return 0;
}

// The word is only relabelled, so a boolean made from a mode bit holds the mask itself: true is a
// nonzero word, not necessarily 1.
_data typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

KtStatus control_set(KtNat32 id, _data *value) {
  VcContext *c = ks_vc_context();
  if (!value || !c) return kBad;
  VcCamera &camera = c->camera;
  switch (id) {
    case KI_CONTROL_VIEW_FIXED_UP: return set_mode_bit(camera, kVcCameraFixedUp, *value);
    case KI_CONTROL_VIEW_AUTO_CLIPPING: return set_mode_bit(camera, kVcCameraAutoClipping, *value);
    case KI_CONTROL_VIEW_CAMERA_PROCESS: camera.process = value->value.enumeration; return 0;
    case KI_CONTROL_VIEW_FIT_MARGIN: camera.fit_margin = fit_margin_of(value->value.flt); return 0;
    // These bits lie in the context and not in its camera, but are per thread all the same: a
    // change does not reach thread contexts already copied.
    case KI_CONTROL_VIEW_MATRIX_OPTIONS: c->matrix_options = value->value.bits; return 0;
    case KI_CONTROL_VIEW_CAMERA_PRESERVE: camera.preserve = value->value.boolean; return 0;
    default: return kBad;
  }
}

KtStatus control_get(KtNat32 id, _data *answer) {
  VcContext *c = ks_vc_context();
  if (!answer || !c) return kBad;
  const VcCamera &camera = c->camera;
  switch (id) {
    case KI_CONTROL_VIEW_FIXED_UP: return ki::answer(answer, typed(KI_TYPE_BOOLEAN, camera.mode & kVcCameraFixedUp));
    case KI_CONTROL_VIEW_AUTO_CLIPPING:
      return ki::answer(answer, typed(KI_TYPE_BOOLEAN, camera.mode & kVcCameraAutoClipping));
    case KI_CONTROL_VIEW_CAMERA_PROCESS: return ki::answer(answer, typed(KI_TYPE_ENUM, camera.process));
    case KI_CONTROL_VIEW_FIT_MARGIN: return ki::answer(answer, ki::data_float(camera.fit_margin * 100.0f));
    case KI_CONTROL_VIEW_MATRIX_OPTIONS: return ki::answer(answer, ki::data_bits(c->matrix_options));
    case KI_CONTROL_VIEW_CAMERA_PRESERVE: return ki::answer(answer, typed(KI_TYPE_BOOLEAN, camera.preserve));
    default: return kBad;
  }
}

/* ---- call-backs ---------------------------------------------------------------------------------------------- */

// The public functions from 0x90400 on, in id order.
const KtFunc kPublic[] = {
    ki::as_func(KiViewEvaluate),                // 0x90400
    ki::as_func(KiViewParamGet),
    ki::as_func(KiViewGetParameter),
    ki::as_func(KiViewGetType),
    ki::as_func(KiPolygonClip),
    ki::as_func(KiPrimitiveProjectAndClip),
    ki::as_func(KiPrimitiveProject),
    ki::as_func(KiPathPoint4),
    ki::as_func(KiPathPoint3),
    ki::as_func(KiPathEnd),
    ki::as_func(KiPathBegin),
    ki::as_func(KiViewClassifyScreenPoints),
    ki::as_func(KiViewProjectBoundsToImage),
    ki::as_func(KiViewProjectImageToWorld),
    ki::as_func(KiViewProjectScreenToWorld),    // 0x9040E
    ki::as_func(KiViewProjectScreenToImage),
    ki::as_func(KiViewProjectWorldToImage),
    ki::as_func(KiViewProjectWorldToScreen),    // 0x90411
    ki::as_func(KiViewGetGeneralClipping),
    ki::as_func(KiViewSetGeneralClipping),
    ki::as_func(KiViewAutoClipping),
    ki::as_func(KiViewGetBoundsClipping),
    ki::as_func(KiViewGetClipping),
    ki::as_func(KiViewSetClipping),
    ki::as_func(KiViewGetViewport),
    ki::as_func(KiViewSetViewport),
    ki::as_func(KiViewScaleImage),
    ki::as_func(KiViewGetSubImage),
    ki::as_func(KiViewSetSubImage),
    ki::as_func(KiViewGetResolution),
    ki::as_func(KiViewSetResolution),           // 0x9041E
    ki::as_func(KiViewGetShutterInterval),
    ki::as_func(KiViewSetShutterInterval),
    ki::as_func(KiViewSetProjection),
    ki::as_func(KiViewFit),
    ki::as_func(KiViewSetViewUp),
    ki::as_func(KiViewUpTrack),
    ki::as_func(KiViewWalk),
    ki::as_func(KiViewMove),
    ki::as_func(KiViewZoom),
    ki::as_func(KiViewRoll),
    ki::as_func(KiViewPan),
    ki::as_func(KiViewTrack),
    ki::as_func(KiViewOrbit),                   // 0x9042B
    ki::as_func(KiViewGetGeneral),
    ki::as_func(KiViewSetGeneral),
    ki::as_func(KiViewGetOpenGLViewingVolume),
    ki::as_func(KiViewSetOpenGLViewingVolume),
    ki::as_func(KiViewGetOpenGLMatrices),
    ki::as_func(KiViewSetOpenGLMatrices),
    ki::as_func(KiViewGetPinhole),
    ki::as_func(KiViewSetPinhole),
    ki::as_func(KiViewGetMatrices),
    ki::as_func(KiViewSetMatrices),
    ki::as_func(KiViewSize),
    ki::as_func(KiViewCompare),
    ki::as_func(KiViewPop),
    ki::as_func(KiViewPush),
    ki::as_func(KiViewGet),
    ki::as_func(KiViewSet),
    ki::as_func(KiViewDestroy),
    ki::as_func(KiViewDebug),
    ki::as_func(KiViewCopy),
    ki::as_func(KiViewCreate),                  // 0x9043F
};
// Ids become table positions by subtraction, so an entry added or dropped would shift those after
// it. The count catches that, 0x9043F - 0x90400 + 1 = 64, but not two entries swapped: the order
// has to be kept by hand.
static_assert(sizeof kPublic / sizeof kPublic[0] == KI_CB_VIEW_API_LAST - KI_CB_VIEW_API_FIRST + 1,
              "the ids run without gaps");

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kBad;
  *word = nullptr;
  if (operation != KI_CALLBACK_GET) return kBad;
  KtFunc f = nullptr;
  // Ids in the public range index the table: 0x9040E - 0x90400 = 14 picks
  // KiViewProjectScreenToWorld. The range test keeps the index inside the table, and an id that
  // matches nothing leaves f null and is refused.
  if (id == KI_CB_VIEW_CLIP_POLY_CREATE)
    f = ki::as_func(ks_vc_clip_poly_create);
  else if (id == KI_CB_VIEW_CLIP_POLY_DESTROY)
    f = ki::as_func(ks_vc_clip_poly_destroy);
  else if (id >= KI_CB_VIEW_API_FIRST && id <= KI_CB_VIEW_API_LAST)
    f = kPublic[id - KI_CB_VIEW_API_FIRST];
  if (!f) return kBad;
  *word = f;
  return 0;
}

// Designated initialisers must follow the declaration order of the members, so a new one has to go
// in at its place there.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_VIEW,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .pre_terminate = pre_terminate,
    .build_time = kBuildTime,
};

}  // namespace

KtFreeList ks_vc_matrices(void) { return g_matrices.load(std::memory_order_acquire); }

KI_API KtStatus KiEntryView(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
