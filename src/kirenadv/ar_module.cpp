// Module 32, "kirenadv": its entry, its record, its controls and call-backs, the
// five processes that run its two scan-line classes, the progress events, the row
// buffer, and the edge buckets and row update both classes share.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <span>

#include "ar_internal.h"
#include "ki_module.hpp"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kiview.h"

namespace ar {

namespace {

constexpr KtNat32 kModule = KI_MODULE_ADVANCED_RENDERER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtNat32 kRayRenderData = 0x880009u;

// Null while the module is down. initialise() stores it with release order and readers load it
// with acquire order, so a thread that sees the pointer also sees the constructed record.
std::atomic<Vars *> g_vars{nullptr};
Vars g_idle;  // answers while the module is down

// Stands in when no such call-back is registered, so that execute() can call v.render_data without
// a test.
KtStatus no_render_data(KtInt32, KtInt32, KtDouble) { return 0; }

struct Process {
  KtNat32 id;
  const char *name;
  bool abuffer;
  KtInt32 mode;
  KtEnum method;
};
constexpr Process kProcesses[] = {
    {KI_PROCESS_AR_PREVIEW, "Preview", false, KI_AR_MODE_PREVIEW, 2},
    {KI_PROCESS_AR_FULL, "Full", true, KI_AR_MODE_FULL, 3},
    {KI_PROCESS_AR_SHADOW_MAP, "Shadow Map", false, KI_AR_MODE_SHADOW_MAP, 2},
    {KI_PROCESS_AR_INTERMEDIATE, "Intermediate", false, KI_AR_MODE_PREVIEW, 2},
    {KI_PROCESS_AR_SIMPLE, "Simple", false, KI_AR_MODE_SIMPLE, 1},
};

const Process &process_of(KtNat32 id) {
  for (const Process &p : kProcesses)
    if (p.id == id) return p;
  return kProcesses[0];  // any other id runs as a preview
}

// Runs at start-up, on the module's update and at the start of a run, so a call-back replaced in
// between is picked up. The status word keeps its former pointer if the control can't be read; the
// call-backs are overwritten whatever the lookup gives.
void refresh(Vars &v) {
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) v.status_word = static_cast<KtStatus *>(word.value.ptr);
  v.depth_colour = ki::callback<DepthColourFunc>(KI_CB_SR_DEPTH_EXHAUSTED);
  v.render_data = ki::callback<RenderDataFunc>(kRayRenderData);
  if (!v.render_data) v.render_data = no_render_data;
  v.system_hook = ki::callback<KtInt32 (*)()>(KI_CB_INTERRUPT_CHECK);
  v.material_filter = ki::callback<KtShader *(*)(KtMaterial *, KtNat32)>(KI_CB_SHADING_MATERIAL_GET_FILTER);
  v.class_filter = ki::callback<KtShader *(*)(KtNat32)>(KI_CB_SHADING_GET_FILTER);
}

/* ---- controls ---------------------------------------------------------------------------------- */

KtScanLineClass *class_of_control(Vars &v, KtNat32 id, KtNat32 *key) {
  *key = (id - KI_CONTROL_AR_ZBUFFER_FIRST_CHECK) % 2 ? KI_SL_CTL_CHECK_EVERY : KI_SL_CTL_FIRST_CHECK;
  // Rests on the order of the control ids: the z-buffer pair comes first, and within a pair
  // first-check lies at an even distance from the first id and check-every at an odd one. A new id
  // put among them would break both tests.
  return id <= KI_CONTROL_AR_ZBUFFER_CHECK_EVERY ? v.zbuffer : v.abuffer;
}

KtStatus control_set(KtNat32 id, _data *value) {
  Vars &v = vars();
  if (!value) return kBad;
  switch (id) {
    case KI_CONTROL_AR_ZBUFFER_FIRST_CHECK: case KI_CONTROL_AR_ZBUFFER_CHECK_EVERY:
    case KI_CONTROL_AR_ABUFFER_FIRST_CHECK: case KI_CONTROL_AR_ABUFFER_CHECK_EVERY: {
      KtNat32 key = 0;
      // A class that doesn't exist leaves nothing to set, and the answer is still 0; control_get()
      // reports 0 as the value in that case.
      if (KtScanLineClass *c = class_of_control(v, id, &key)) {
        _data d = ki::data_nat32(value->value.nat32);
        KiScanLineSetControl(c, key, &d);
      }
      return 0;
    }
    case KI_CONTROL_AR_COPLANARITY: v.coplanarity = value->value.flt; return 0;
    case KI_CONTROL_AR_EDGE_ON: v.edge_on = value->value.flt; return 0;
    default: return KI_COND_BAD_ARG;
  }
}

KtStatus control_get(KtNat32 id, _data *value) {
  Vars &v = vars();
  if (!value) return kBad;
  switch (id) {
    case KI_CONTROL_AR_ZBUFFER_FIRST_CHECK: case KI_CONTROL_AR_ZBUFFER_CHECK_EVERY:
    case KI_CONTROL_AR_ABUFFER_FIRST_CHECK: case KI_CONTROL_AR_ABUFFER_CHECK_EVERY: {
      KtNat32 key = 0;
      _data d = ki::data_nat32(0);
      if (KtScanLineClass *c = class_of_control(v, id, &key)) KiScanLineGetControl(c, key, &d);
      return ki::answer(value, ki::data_nat32(d.value.nat32));
    }
    case KI_CONTROL_AR_COPLANARITY: return ki::answer(value, ki::data_float(v.coplanarity));
    case KI_CONTROL_AR_EDGE_ON: return ki::answer(value, ki::data_float(v.edge_on));
    default: return KI_COND_BAD_ARG;
  }
}

/* ---- call-backs for shaders ------------------------------------------------------------------------ */

Poly *shaded_fragment() {
  Vars &v = vars();
  // The index is 1 just while execute() runs the a-buffer class. In a z-buffer pass, or between
  // passes, the shader call-backs built on this get null and answer with null, an area of 0 or
  // untouched outputs.
  return v.class_index == 1 ? v.fragment : nullptr;
}

using ClipCreate = KtPolygon *(*)(KtPrim *, KtPolygon *, const KtInt32 *, const KtFloat *, KtInt32);
using ClipDestroy = KtStatus (*)(KtPrim *, KtPolygon *, KtPolygon *);

// Cuts the shaded polygon down to the current pixel in two steps, first to the pixel's row and
// then to its column. The row piece is kept on the fragment and reused while yp stays the same, so
// neighbouring pixels of a row cost one cut each. The fragment owns both pieces: the returned
// polygon lasts until the next call for the same fragment or until term_poly().
KtPolygon *pixel_polygon() {
  Vars &v = vars();
  Poly *f = shaded_fragment();
  KtShaderGlobals *g = globals();
  if (!f || !g || !f->base.poly || !v.clip_create || !v.clip_destroy) return nullptr;
  auto create = reinterpret_cast<ClipCreate>(v.clip_create);
  auto destroy = reinterpret_cast<ClipDestroy>(v.clip_destroy);
  KtPrim *prim = f->base.prim;
  // A piece is destroyed together with the polygon it was cut from, so the pixel piece has to go
  // while the row piece still exists.
  if (f->pixel_polygon) destroy(prim, f->pixel_polygon, f->row_polygon ? f->row_polygon : f->base.poly);
  f->pixel_polygon = nullptr;
  if (!f->row_polygon || f->row_of_row_polygon != g->yp) {
    if (f->row_polygon) destroy(prim, f->row_polygon, f->base.poly);
    const KtInt32 rows[2] = {2, 3};  // the window's y limits
    // Limits are fractions of the full image: yp = 10 with res_y = 100 gives 0.10 and 0.11.
    // read_view() turns a resolution of 0 into 1, which keeps these divisions defined.
    const KtFloat y[2] = {static_cast<KtFloat>(g->yp) / v.res_y, static_cast<KtFloat>(g->yp + 1) / v.res_y};
    f->row_polygon = create(prim, f->base.poly, rows, y, 2);
    f->row_of_row_polygon = g->yp;
    if (!f->row_polygon) return nullptr;
  }
  const KtInt32 columns[2] = {0, 1};  // ... and its x limits
  const KtFloat x[2] = {static_cast<KtFloat>(g->xp) / v.res_x, static_cast<KtFloat>(g->xp + 1) / v.res_x};
  f->pixel_polygon = create(prim, f->row_polygon, columns, x, 2);
  if (!f->pixel_polygon) return nullptr;
  // The pixel's piece lies in its polygon's plane.
  _data plane = ki::data_none();
  if (KiPolygonGetProperty(prim, f->base.poly, KI_POLY_PROPERTY_PLANE, &plane) == 0)
    KiPolygonSetProperty(prim, f->pixel_polygon, KI_POLY_PROPERTY_PLANE, &plane);
  return f->pixel_polygon;
}

KtPrim *pixel_primitive() {
  Poly *f = shaded_fragment();
  return f ? f->base.prim : nullptr;
}

KtFloat pixel_area() {
  Poly *f = shaded_fragment();
  return f ? areaof(f->mask) : 0.0f;
}

KtStatus pixel_sample_hint(KtFloat *p0, KtFloat *p1, KtFloat *q0, KtFloat *q1) {
  // Without a fragment, or with an empty mask, the outputs are left as they were and
  // the answer is still 0: a shader keeps the positions it started from.
  if (!p0 || !p1 || !q0 || !q1) return kBad;
  if (Poly *f = shaded_fragment()) sample_hint(f->mask, p0, p1, q0, q1);
  return 0;
}

// The four functions can be fetched but not replaced, so a set request is refused before the id is
// looked at. An unknown id also clears the caller's word, leaving no stale pointer in it.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word || operation == KI_CALLBACK_SET) return kBad;
  switch (id) {
    case KI_CB_AR_PIXEL_POLYGON: *word = ki::as_func(pixel_polygon); return 0;
    case KI_CB_AR_PIXEL_PRIMITIVE: *word = ki::as_func(pixel_primitive); return 0;
    case KI_CB_AR_PIXEL_AREA: *word = ki::as_func(pixel_area); return 0;
    case KI_CB_AR_SAMPLE_HINT: *word = ki::as_func(pixel_sample_hint); return 0;
    default: *word = nullptr; return kBad;
  }
}

/* ---- processes -------------------------------------------------------------------------------------- */

// A background or foreground shader counts only with entry code for the method.
KtShader *usable(KtShader *shader, KtEnum method) {
  if (!shader) return nullptr;
  KtShaderProto *proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return nullptr;
  for (KtNat32 kind : {0u, 1u}) {
    _data code = ki::data_none();
    if (KiShaderPrototypeGetEntryCode(proto, method, kind, &code) == 0 && code.value.ptr) return shader;
  }
  return nullptr;
}

void report(KtNat32 event, const _data *value) { KiProgress(event, const_cast<_data *>(value)); }

KtStatus execute(KtNat32 id) {
  Vars *vp = g_vars.load(std::memory_order_acquire);
  if (!vp) return KI_STATUS_MODULE_UNINIT;
  Vars &v = *vp;
  if (v.status_word) __atomic_store_n(v.status_word, 0, __ATOMIC_RELEASE);
  const Process &p = process_of(id);
  v.process = id;
  v.mode = p.mode;
  // Shadow-map rows are one float a pixel: only a row consumer of the caller's own
  // can take them, never the driver.
  if (p.mode == KI_AR_MODE_SHADOW_MAP && !KiCallBackGet(KI_CB_SR_ROW_OUTPUT)) return KI_STATUS_BAD_ARG;
  refresh(v);
  v.render_data(0, 1, 1.0);
  KtScanLineClass *cls = p.abuffer ? v.abuffer : v.zbuffer;
  if (!cls) return KI_STATUS_NO_MEMORY;
  // Simple shares the z-buffer class with the preview processes, so the class's shading method is
  // switched for this run and set back to 2 after it.
  if (p.id == KI_PROCESS_AR_SIMPLE) {
    _data method = ki::data_nat32(1);
    method.type = KI_TYPE_ENUM;
    KiScanLineSetControl(v.zbuffer, KI_SL_CTL_SHADING_MODE, &method);
  }
  _data mode = ki::data_none();
  // Read after the switch above, so the background and foreground shaders are tested against the
  // method this run will use.
  KiScanLineGetControl(cls, KI_SL_CTL_SHADING_MODE, &mode);
  v.background = usable(KiBackgroundGet(), mode.value.enumeration);
  v.foreground = usable(KiForegroundGet(), mode.value.enumeration);
  v.fragment = nullptr;
  v.clip_create = KiCallBackGet(KI_CB_VIEW_CLIP_POLY_CREATE);
  v.clip_destroy = KiCallBackGet(KI_CB_VIEW_CLIP_POLY_DESTROY);
  v.class_index = p.abuffer ? 1 : 0;
  // The caches hold vertex offsets found per primitive contents. They start empty in each pass so
  // that no offset from an earlier one is used.
  v.screen_at = OffsetCache{};
  v.world_at = OffsetCache{};
  report(static_cast<KtNat32>(p.mode) * 256u + KI_PROGRESS_AR_START, nullptr);
  // A failure doesn't return here: the shading method, the end event, the class index and the
  // render-data call below must be dealt with after a failed pass too. The status is kept and
  // handed back at the end.
  KtStatus status = KiScanLineExecute(cls);
  _data preview = ki::data_nat32(2);
  preview.type = KI_TYPE_ENUM;
  status |= KiScanLineSetControl(v.zbuffer, KI_SL_CTL_SHADING_MODE, &preview);
  report(static_cast<KtNat32>(p.mode) * 256u + KI_PROGRESS_AR_END, nullptr);
  // Neither 0 nor 1, so shaded_fragment() finds nothing once the pass is over.
  v.class_index = 2;
  v.fragment = nullptr;
  v.render_data(0, 0, 1.0);
  return status;
}

const char *process_name(KtNat32) {
  const Vars &v = vars();
  switch (v.mode) {
    // Two processes run in preview mode, so the mode alone can't tell them apart and the id stored
    // by execute() decides. The id passed in is ignored.
    case KI_AR_MODE_PREVIEW: return v.process == KI_PROCESS_AR_INTERMEDIATE ? "Intermediate" : "Preview";
    case KI_AR_MODE_SHADOW_MAP: return "Shadow Map";
    case KI_AR_MODE_FULL: return "Full";
    case KI_AR_MODE_SIMPLE: return "Simple";
    default: return nullptr;
  }
}

/* ---- lifecycle ---------------------------------------------------------------------------------------- */

KtStatus terminate(void) {
  Vars *v = g_vars.load(std::memory_order_acquire);
  if (!v) return 0;
  // Both classes are torn down while the record is still published, because term_poly() reaches
  // its state through vars(). The record was built by placement new in a KiAllocate block, hence
  // the explicit destructor call before the block is given back.
  term_zbuffer(*v);
  term_abuffer(*v);
  g_vars.store(nullptr, std::memory_order_release);
  v->~Vars();
  return KiDeallocate(v);
}

KtStatus initialise(void) {
  if (g_vars.load(std::memory_order_acquire)) return 0;
  void *block = KiAllocate(sizeof(Vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *v = new (block) Vars;
  // Published before the classes are built: terminate() finds the record through this pointer, so
  // the failure path below could release nothing without it.
  g_vars.store(v, std::memory_order_release);
  refresh(*v);
  KtStatus s = init_abuffer(*v);
  s |= init_zbuffer(*v);
  // Builds the segment table now, so that running out of memory is caught here and not thrown from
  // the first lookup in the middle of a pass.
  try {
    (void)mask_table();
  } catch (...) {
    s |= KI_STATUS_NO_MEMORY;
  }
  if (s & KI_STATUS_FAIL) {
    terminate();
    return s | KI_STATUS_NO_MEMORY;
  }
  return s;
}

KtStatus update(void) {
  if (Vars *v = g_vars.load(std::memory_order_acquire)) refresh(*v);
  return 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kirenadv",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .process_name = process_name,
    .build_time = 0x4567827Eu,
};

}  // namespace

// Callers never have to test for a missing record. What is written to the idle one while the
// module is down doesn't carry over to the record initialise() builds.
Vars &vars() {
  Vars *v = g_vars.load(std::memory_order_acquire);
  return v ? *v : g_idle;
}

KtShaderGlobals *globals() { return KiShaderGetGlobals(); }

// Turns the engine's percentage into a fraction, so 25 is reported as 0.25. The mode sits above
// the low eight bits of the event number, as it does for the start and end events.
KtStatus progress(KtDouble percent) {
  _data fraction = ki::data_double(percent / 100.0);
  report(static_cast<KtNat32>(vars().mode) * 256u + KI_PROGRESS_AR_ROWS, &fraction);
  return 0;
}

/* ---- the pass -------------------------------------------------------------------------------------------- */

namespace {
// Gives the view's own pointer, or null if the parameter can't be read. Nothing checks T against
// the parameter's real type, so the caller must name the right one.
template <typename T> const T *view_param(KtNat32 id) {
  _data d = ki::data_none();
  if (KiViewParamGet(id, &d) != 0) return nullptr;
  return static_cast<const T *>(d.value.ptr);
}
}  // namespace

// Copies the view into the record for the pass. A parameter that can't be read leaves its old
// values in place, except the projection, which then counts as not perspective.
void read_view(Vars &v) {
  if (const KtNat32 *r = view_param<KtNat32>(KI_VIEW_PARAM_IMAGE_RECT)) {
    v.x0 = static_cast<KtInt32>(r[0]);
    v.x1 = static_cast<KtInt32>(r[1]);
    v.y0 = static_cast<KtInt32>(r[2]);
    v.y1 = static_cast<KtInt32>(r[3]);
  }
  if (const KtNat32 *r = view_param<KtNat32>(KI_VIEW_PARAM_RESOLUTION)) {
    v.res_x = r[0] ? r[0] : 1;
    v.res_y = r[1] ? r[1] : 1;
  }
  if (const KtFloat *e = view_param<KtFloat>(KI_VIEW_PARAM_FROM)) v.eye = KtPoint{e[0], e[1], e[2]};
  if (const KtFloat *d = view_param<KtFloat>(KI_VIEW_PARAM_DIRECTION)) v.direction = KtVector{d[0], d[1], d[2]};
  if (const KtFloat *n = view_param<KtFloat>(KI_VIEW_PARAM_NEAR)) v.near_distance = *n;
  const KtEnum *p = view_param<KtEnum>(KI_VIEW_PARAM_PROJECTION);
  v.perspective = p && *p == KI_VIEW_PROJECTION_PERSPECTIVE;
  // The rectangle includes both its ends: x0 = 0 and x1 = 639 make a width of 640.
  v.width = v.x1 - v.x0 + 1;
  v.height = v.y1 - v.y0 + 1;
  v.pixel = ki::callback<KtSrPixelFunc>(KI_CB_SR_PIXEL_CONVERT);
}

namespace {

const KtFloat *world_point(KtPrim *prim, KtVert *vertex) {
  // A negative offset means that the primitive's vertices carry no world position. The ray
  // functions take the null result as having no surface point.
  const KtInt32 at = vars().world_at.find(KiPrimitiveGetContents(prim), KI_VERT_PROPERTY_WORLD);
  return at >= 0 && vertex ? reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + at) : nullptr;
}

void set_unit(KtShaderGlobals *g, const double d[3]) {
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A vector of length 0 stays 0 instead of becoming NaN.
  const double k = l > 0 ? 1.0 / l : 0.0;
  g->unitI = KtVector{static_cast<KtFloat>(d[0] * k), static_cast<KtFloat>(d[1] * k), static_cast<KtFloat>(d[2] * k)};
}

}  // namespace

}  // namespace ar

// Sets the viewing ray for rays that all start at the eye. With a world position on the vertex,
// the ray runs from the eye to it and modI is the distance. Without one, it runs through the
// current window point, built from xi times the first axis, yi times the second and the window's
// corner, and modI is a huge length since no surface ends the ray.
KI_API void ks_ar_pixel_ray_direction(KtPrim *prim, KtVert *vertex) {
  using namespace ar;
  const Vars &v = vars();
  KtShaderGlobals *g = globals();
  if (!g) return;
  double d[3];
  const KtFloat *w = prim ? world_point(prim, vertex) : nullptr;
  if (w) {
    for (int k = 0; k < 3; ++k) d[k] = double(w[k]) - (&v.eye.x)[k];
    set_unit(g, d);
    g->modI = static_cast<KtFloat>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    return;
  }
  const KtFloat *axes = view_param<KtFloat>(KI_VIEW_PARAM_WINDOW_XY), *corner = view_param<KtFloat>(KI_VIEW_PARAM_WINDOW_ORIGIN);
  for (int k = 0; k < 3; ++k)
    d[k] = (axes ? g->xi * axes[k] + g->yi * axes[3 + k] : 0.0) + (corner ? corner[k] : 0.0) - (&v.eye.x)[k];
  set_unit(g, d);
  g->modI = 1.0e20f;
}

// The counterpart for parallel rays: the direction is the same at every pixel and the origin E
// moves instead.
KI_API void ks_ar_pixel_ray_origin(KtPrim *prim, KtVert *vertex) {
  using namespace ar;
  const Vars &v = vars();
  KtShaderGlobals *g = globals();
  if (!g) return;
  g->unitI = v.direction;
  double e[3];
  // Steps are counted from the image rectangle's corner: a pixel 3 columns right of x0 and 1 row
  // past y0 starts at ray_origin + 3 column steps + 1 row step.
  for (int k = 0; k < 3; ++k) e[k] = v.ray_origin[k] + (g->xp - v.x0) * v.column_step[k] + (g->yp - v.y0) * v.row_step[k];
  g->E = KtPoint{static_cast<KtFloat>(e[0]), static_cast<KtFloat>(e[1]), static_cast<KtFloat>(e[2])};
  const KtFloat *w = prim ? world_point(prim, vertex) : nullptr;
  if (!w) {
    g->modI = 1.0e20f;
    return;
  }
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = double(w[k]) - e[k];
  g->modI = static_cast<KtFloat>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

namespace ar {

// Replaces any earlier buffer with a zeroed one for a row of v.width pixels. The old buffer goes
// first, so after a failure row_buffer is null, and pixel_bytes changes only on success. Counting
// at least one pixel avoids a request for 0 bytes when the rectangle is empty.
KtStatus alloc_row_buffer(Vars &v, KtNat32 bytes_per_pixel) {
  free_row_buffer(v);
  const size_t bytes = static_cast<size_t>(bytes_per_pixel) * static_cast<size_t>(std::max(v.width, 1));
  v.row_buffer = KiAllocate(bytes);
  if (!v.row_buffer) return KI_STATUS_NO_MEMORY;
  std::memset(v.row_buffer, 0, bytes);
  v.pixel_bytes = bytes_per_pixel;
  return 0;
}

void free_row_buffer(Vars &v) {
  if (v.row_buffer) KiDeallocate(v.row_buffer);
  v.row_buffer = nullptr;
}

/* ---- records ------------------------------------------------------------------------------------------- */

void init_poly(KtScanLinePolygon *p) {
  Vars &v = vars();
  Poly *q = poly_of(p);
  // Clears just the part after the engine's own record, which already holds the primitive and
  // polygon used below. The zeroes also make both clip pieces null, which pixel_polygon() and
  // term_poly() test.
  std::memset(reinterpret_cast<char *>(q) + sizeof q->base, 0, sizeof *q - sizeof q->base);
  // The running number is the last tie-break in edge_before(), which makes the order of coinciding
  // edges repeatable.
  q->order = v.next_order++;
  q->outside = 1;
  q->sample_x = q->sample_y = 0.5f;
  q->alpha = 1.0f;
  q->screen_offset = v.screen_at.find(KiPrimitiveGetContents(p->prim), KI_VERT_PROPERTY_SCREEN);
  q->scratch = KiVertexCreate(p->prim);
}

void term_poly(KtScanLinePolygon *p) {
  Vars &v = vars();
  Poly *q = poly_of(p);
  if (q->scratch) KiVertexDestroy(p->prim, q->scratch);
  q->scratch = nullptr;
  auto destroy = reinterpret_cast<ClipDestroy>(v.clip_destroy);
  // The pixel piece goes before the row piece it was cut from, and the row piece before the
  // engine's polygon.
  if (destroy && q->pixel_polygon) destroy(p->prim, q->pixel_polygon, q->row_polygon ? q->row_polygon : p->poly);
  if (destroy && q->row_polygon) destroy(p->prim, q->row_polygon, p->poly);
  q->pixel_polygon = q->row_polygon = nullptr;
  // The caller frees this record next, so the shader call-backs must not find it any more.
  if (v.fragment == q) v.fragment = nullptr;
}

void release_edge(KtScanLineEdge *e, KtFreeList polys, KtFreeList edges) {
  // Read before the edge is freed. An edge holds a share in its polygon through edge_count: with
  // three edges, the first two releases lower the count to 2 and 1, and the third ends the polygon
  // and frees it.
  KtScanLinePolygon *p = e->polygon;
  if (e->scratch && p) KiVertexDestroy(p->prim, e->scratch);
  e->scratch = nullptr;
  KiFreeListDeallocate(edges, e);
  if (p && --p->edge_count <= 0) {
    term_poly(p);
    KiFreeListDeallocate(polys, p);
  }
}

/* ---- the classes' records ------------------------------------------------------------------------------- */

KtStatus make_class(KtScanLineClass *&cls, KtFreeList &polys, KtFreeList &edges, std::span<const ClassCallBack> callbacks,
                    KtEnum method, bool skip_flat_edges, void **row_buffer) {
  cls = KiScanLineCreateClass();
  polys = KiFreeListCreate(KI_FREELIST_AR_POLYGONS, sizeof(Poly));
  edges = KiFreeListCreate(KI_FREELIST_AR_EDGES, sizeof(Edge));
  // The handles are already in the caller's variables, so destroy_class() can release whichever of
  // them were made.
  if (!cls || !polys || !edges) return KI_STATUS_NO_MEMORY;
  KtStatus s = 0;
  for (const ClassCallBack &c : callbacks) s |= KiScanLineSetCallBack(cls, c.id, c.function);
  s |= KiScanLineSetCallBack(cls, KI_SL_CB_INSERT_EDGE, ki::as_func(sort_on_x));
  // The name update also belongs to the module's own hook without arguments; the cast picks the
  // row update.
  s |= KiScanLineSetCallBack(cls, KI_SL_CB_UPDATE, ki::as_func(static_cast<KtSlUpdateFunc>(update)));
  s |= KiScanLineSetCallBack(cls, KI_SL_CB_PROGRESS, ki::as_func(progress));
  // The class gets the address of the row-buffer pointer and not its value, so alloc_row_buffer()
  // can put in a new buffer without setting this control again.
  _data skip = ki::data_bool(skip_flat_edges ? 1 : 0), yes = ki::data_bool(1), mode = ki::data_nat32(method),
        row = ki::data_ptr(row_buffer), poly_list = ki::data_ptr(polys), edge_list = ki::data_ptr(edges);
  mode.type = KI_TYPE_ENUM;
  s |= KiScanLineSetControl(cls, KI_SL_CTL_SKIP_FLAT_EDGES, &skip);
  s |= KiScanLineSetControl(cls, KI_SL_CTL_OWNER_FLAG, &yes);
  s |= KiScanLineSetControl(cls, KI_SL_CTL_SHADING_MODE, &mode);
  s |= KiScanLineSetControl(cls, KI_SL_CTL_ROW_BUFFER, &row);
  s |= KiScanLineSetControl(cls, KI_SL_CTL_POLY_FREE_LIST, &poly_list);
  s |= KiScanLineSetControl(cls, KI_SL_CTL_EDGE_FREE_LIST, &edge_list);
  return s;
}

void destroy_class(KtScanLineClass *&cls, KtFreeList &polys, KtFreeList &edges) {
  // The class goes before the two free lists it was given.
  if (cls) KiScanLineDestroyClass(cls);
  if (polys) KiFreeListDestroy(polys);
  if (edges) KiFreeListDestroy(edges);
  cls = nullptr;
  polys = edges = nullptr;
}

KtNat32 format_bytes() {
  _data format = ki::data_none();
  KiControlGet(KI_CONTROL_SR_PIXEL_FORMAT, &format);
  const KtEnum f = format.value.enumeration;
  // These tests rest on the formats being numbered in groups of rising pixel size: three bytes,
  // then three floats (12), then four floats (16). A format added out of that order would get the
  // wrong row size.
  if (f <= KI_SR_FORMAT_RGB_NAT8) return 3;
  if (f <= KI_SR_FORMAT_RGB_FLOAT_CLAMP) return 12;
  if (f <= KI_SR_FORMAT_RGBA_FLOAT) return 16;
  return 3;
}

/* ---- edge buckets and the row update ---------------------------------------------------------------------- */

KtStatus init_buckets(Vars &v) {
  try {
    // One bucket more than there are rows: a height of 480 gives 481. The list is therefore never
    // empty, which the size() - 1 in sort_on_x() needs.
    v.buckets.assign(static_cast<size_t>(std::max(v.height, 0)) + 1, {});
    v.work.clear();
    v.work.reserve(32);
  } catch (...) {
    v.buckets.clear();
    return KI_STATUS_NO_MEMORY;
  }
  v.active = KtScanLineList{nullptr, nullptr};
  return 0;
}

void term_buckets(Vars &v, KtFreeList polys, KtFreeList edges) {
  while (KtScanLineEdge *e = KiScanLineEdgeRemoveFirst(&v.active)) release_edge(e, polys, edges);
  // An edge is either active or waiting in a bucket, since update() empties a bucket as it links
  // its edges, so each is released once. The polygons need no list of their own: they go with
  // their last edge.
  for (auto &bucket : v.buckets)
    for (KtScanLineEdge *e : bucket) release_edge(e, polys, edges);
  v.buckets.clear();
  v.work.clear();
}

namespace {
// sort_on_x() returns nothing, so it leaves word of a failed insertion here. update() clears the
// flag before it makes a row's edges and reads it afterwards.
thread_local bool g_bucket_failed = false;
}

void sort_on_x(KtScanLinePolygon *, KtInt32 row, KtScanLineEdge *e) {
  Vars &v = vars();
  // Only files the edge under its first row; the sorting is done in update(). With 481 buckets,
  // row -3 goes to 0 and row 500 to 480.
  const size_t r = row < 0 ? 0 : std::min(static_cast<size_t>(row), v.buckets.size() - 1);
  try {
    v.buckets[r].push_back(e);
  } catch (...) {
    g_bucket_failed = true;
    KtScanLineClass *cls = v.class_index == 1 ? v.abuffer : v.zbuffer;
    release_edge(e, static_cast<KtFreeList>(cls->poly_list), static_cast<KtFreeList>(cls->edge_list));
  }
}

// A polygon whose edges could not all be made goes with those that were: the engine
// leaves its edge count at 0, so they are taken out of the buckets here rather than
// released one by one, which would end the polygon at the first of them.
void drop_polygon(Vars &v, KtScanLinePolygon *p, KtFreeList polys, KtFreeList edges) {
  // Every bucket is searched because the edges of one polygon can start in different rows.
  for (auto &bucket : v.buckets)
    std::erase_if(bucket, [&](KtScanLineEdge *e) {
      if (e->polygon != p) return false;
      if (e->scratch) KiVertexDestroy(p->prim, e->scratch);
      KiFreeListDeallocate(edges, e);
      return true;
    });
  term_poly(p);
  KiFreeListDeallocate(polys, p);
}

namespace {

bool edge_before(const Vars::EdgeKey &a, const Vars::EdgeKey &b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.slope != b.slope) return a.slope < b.slope;
  return a.order < b.order;
}

}  // namespace

// The keys in order, equal keys as they come: the first `active` are the edges of the
// row before, in the order they had there, which stepping to this row changes only
// where edges cross; an insertion sort restores it in about as many moves as there are
// crossings, and the row's new edges are sorted apart and merged in, where a full
// sort cost n log n at every row. A row crossed by more edges than a sort would cost
// finishes with a sort, which keeps the order the moves have left for equal keys.
void sort_edges(std::vector<Vars::EdgeKey> &keys, size_t active) {
  const auto first = keys.begin(), middle = first + static_cast<std::ptrdiff_t>(active);
  // With 10 active edges the allowance is 144 steps. The first step of each shift is free and the
  // further ones are counted.
  size_t budget = 8 * active + 64;
  for (auto it = first + (active ? 1 : 0); it < middle; ++it) {
    if (!edge_before(*it, *(it - 1))) continue;
    const Vars::EdgeKey moved = *it;
    auto to = it;
    do {
      *to = *(to - 1);
      --to;
    } while (to > first && edge_before(moved, *(to - 1)) && --budget > 0);
    *to = moved;
    // The moved key is already back in place, so the range is complete when it is sorted. Going on
    // at 0 would wrap the unsigned count and lift the limit.
    if (budget <= 1) {
      std::stable_sort(first, middle, edge_before);
      break;
    }
  }
  if (middle == keys.end()) return;
  std::stable_sort(middle, keys.end(), edge_before);
  // Among equal keys the merge puts the active edges before the new ones. Keys 1, 3, 2 with a new
  // 0 become 1, 2, 3 above and 0, 1, 2, 3 here.
  std::inplace_merge(first, middle, keys.end(), edge_before);
}

namespace {

// The polygons of a row's bucket from p on, none of whose edges were made.
void drop_unstarted(KtScanLinePolygon *p, KtFreeList polys) {
  while (p) {
    KtScanLinePolygon *next = p->next;
    term_poly(p);
    KiFreeListDeallocate(polys, p);
    p = next;
  }
}

}  // namespace

// Edges in order of their x (the in-point for the a-buffer, the row centre for the
// z-buffer), then of dx/dy, then of their polygon's set-up order: a render repeats
// exactly.
KtStatus update(KtInt32 row, KtScanLinePolygon **bucket) {
  Vars &v = vars();
  KtScanLineClass *cls = v.class_index == 1 ? v.abuffer : v.zbuffer;
  auto polys = static_cast<KtFreeList>(cls->poly_list);
  // The row's polygons are taken over from the caller: each one either lives on through its edges
  // or is freed below.
  KtScanLinePolygon *p = *bucket;
  *bucket = nullptr;
  g_bucket_failed = false;
  while (p) {
    // Read first, because the polygon may be freed before the loop steps on.
    KtScanLinePolygon *next = p->next;
    const KtStatus e = KiScanLineCreateEdges(p);
    if (e & KI_STATUS_FAIL) {
      // The pass stops here: the polygons not yet started go back with this one.
      drop_polygon(v, p, polys, static_cast<KtFreeList>(cls->edge_list));
      drop_unstarted(next, polys);
      return e | (g_bucket_failed ? KI_STATUS_NO_MEMORY : 0u);
    }
    // Without an edge, no release_edge() would ever end this polygon, so it is ended here.
    if (p->edge_count <= 0) {
      term_poly(p);
      KiFreeListDeallocate(polys, p);
    }
    p = next;
  }
  if (g_bucket_failed) return KI_STATUS_NO_MEMORY;
  // The active edges, then the row's new ones, each with its keys read once; the lists
  // are left as they are until every edge is in.
  auto key_of = [](KtScanLineEdge *e) { return Vars::EdgeKey{e->x, e->slope, poly_of(e->polygon)->order, e}; };
  size_t active = 0;
  try {
    v.work.clear();
    for (auto *e = static_cast<KtScanLineEdge *>(v.active.head); e; e = e->next) v.work.push_back(key_of(e));
    // Tells sort_edges() where the edges already in order stop and the row's new ones begin.
    active = v.work.size();
    if (static_cast<size_t>(row) < v.buckets.size())
      for (KtScanLineEdge *e : v.buckets[static_cast<size_t>(row)]) v.work.push_back(key_of(e));
  } catch (...) {
    v.work.clear();
    return KI_STATUS_NO_MEMORY;
  }
  if (static_cast<size_t>(row) < v.buckets.size()) {
    auto &b = v.buckets[static_cast<size_t>(row)];
    // These edges now belong to the active list. Left in the bucket, they would be released a
    // second time by term_buckets().
    b.clear();
    b.shrink_to_fit();
  }
  sort_edges(v.work, active);
  // Linked again in their order, as appending each in turn would, and each into the
  // ring of its polygon's edges in the row.
  for (const Vars::EdgeKey &k : v.work) {
    // All heads are cleared before any ring is built, since a head may still point to an edge from
    // the row before.
    edge_of(k.edge)->ring_next = nullptr;
    poly_of(k.edge->polygon)->ring_head = nullptr;
  }
  KtScanLineEdge *prev = nullptr;
  for (const Vars::EdgeKey &k : v.work) {
    k.edge->prev = prev;
    if (prev) prev->next = k.edge;
    prev = k.edge;
    Edge *e = edge_of(k.edge);
    Poly *p = poly_of(k.edge->polygon);
    if (!p->ring_head) {
      e->ring_next = e;
    } else {
      // The head is the edge added last and its ring_next is the first. Adding A, B and C gives A
      // to B to C and back to A with C as head, so a walk from head->ring_next meets them in
      // sorted order.
      e->ring_next = p->ring_head->ring_next;
      p->ring_head->ring_next = e;
    }
    p->ring_head = e;
  }
  // The last edge may still carry a link from the previous row's order.
  if (prev) prev->next = nullptr;
  v.active.head = v.work.empty() ? nullptr : v.work.front().edge;
  v.active.tail = prev;
  v.work.clear();
  return 0;
}

/* ---- interpolation ------------------------------------------------------------------------------------------- */

namespace {
KtFloat w_of(KtVert *vertex, KtInt32 offset) {
  // Without a screen position both ends count as w = 1, and the interpolation becomes linear.
  return offset >= 0 ? reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + offset)[3] : 1.0f;
}
}  // namespace

void interpolate(KtPrim *prim, KtVert *a, KtVert *b, KtInt32 screen_offset, double t, KtVert *out) {
  if (!a || !b || !out) return;
  const double w0 = w_of(a, screen_offset), w1 = w_of(b, screen_offset);
  // Turns t, a fraction along the edge on the screen, into the fraction s along the edge in space.
  // With w0 = 1, w1 = 3 and t = 0.5, den is 2 and s is 0.25: the middle on the screen lies nearer
  // the end with the smaller w. Equal w give s = t.
  const double den = w1 - (w1 - w0) * t;
  double s = den != 0.0 ? w0 * t / den : t;
  // Keeps both weights within 0 to 1 when rounding, or w values of opposite sign, would push s
  // outside.
  s = std::clamp(s, 0.0, 1.0);
  KtVert *pair[2] = {a, b};
  const KtFloat weights[2] = {static_cast<KtFloat>(1.0 - s), static_cast<KtFloat>(s)};
  KiVertexInterpolate(prim, prim, 2, pair, weights, out);
}

}  // namespace ar

KI_API KtStatus KiEntryAdvancedRenderer(KtNat32 query, _data *answer) {
  return ki::answer_entry(ar::kInfo, query, answer);
}
