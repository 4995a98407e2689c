// Module 25, "kirenhid": its entry, controls, hook slots, driver call-backs,
// progress reports and the line output.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "hl_internal.h"
#include "hl_store.h"
#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ki_progress.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kiview.h"

namespace kirenhid {
namespace {

// Keeps the hidden-line module's one state and serves the kernel's calls on it through kInfo.
// Initialising builds the state with its controls, driver call-backs and run lists, and
// terminating takes it down again. The kernel entries test for the state, but the control reads,
// progress reports and line output use it directly, so they need a successful start first.
// Progress turns a phase's own percentage into an overall one, and output_line filters a line and
// passes copies to the driver.
HlState *g_state = nullptr;

struct ControlDefault {
  KtNat32 key;
  _data value;
};

// The controls and their defaults, in key order.
const ControlDefault kDefaults[kControlCount] = {
    {0x190001, ki::data_bits(0x206)}, {0x190002, ki::data_bits(0x8)},    {0x190003, ki::data_double(1e-5)},
    {0x190004, ki::data_bool(0)},     {0x190005, ki::data_bool(0)},      {0x190006, ki::data_bool(0)},
    {0x190007, ki::data_double(1e-4)}, {0x190008, ki::data_bool(0)},     {0x190009, ki::data_double(1e-4)},
    {0x19000a, ki::data_bool(0)},     {0x19000b, ki::data_float(1e-5f)}, {0x19000c, ki::data_bool(0)},
    {0x19000d, ki::data_bool(1)},     {0x19000e, ki::data_bool(1)},      {0x19000f, ki::data_double(1e-5)},
    {0x190010, ki::data_int32(0)},    {0x190011, ki::data_int32(0)},     {0x190012, ki::data_int32(0)},
    {0x190013, ki::data_int32(0)},    {0x190014, ki::data_bool(0)},      {0x190015, ki::data_bool(0)},
    {0x190016, ki::data_bool(0)},     {0x190017, ki::data_double(0.0)},  {0x190018, ki::data_double(1.0)},
    {0x190019, ki::data_bool(0)},     {0x19001a, ki::data_bits(0)},      {0x19001b, ki::data_bool(0)},
    {0x19001c, ki::data_ptr(nullptr)}, {0x19001d, ki::data_bool(0)},     {0x19001e, ki::data_nat32(0)},
    {0x190064, ki::data_bool(1)},     {0x190065, ki::data_nat32(14)},    {0x190066, ki::data_nat32(4)},
    {0x190067, ki::data_nat32(4)},    {0x190068, ki::data_nat32(2)},
};

// Packs two key ranges into one array: 0x190001 to 0x19001e give 0 to 29, and 0x190064 to 0x190068
// give 30 to 34, so 0x190065 gives 31. kDefaults has to keep this same order, since both the
// defaults and the type checks are looked up by this index.
int control_index(KtNat32 key) {
  if (key >= 0x190001u && key <= 0x19001eu) return static_cast<int>(key - 0x190001u);
  if (key >= 0x190064u && key <= 0x190068u) return 30 + static_cast<int>(key - 0x190064u);
  return -1;
}

// Hook slot of a call-back id, or -1 (0x190007 has none).
int hook_index(KtNat32 id) {
  if (id < KI_CB_HL_EDGE_CONNECT || id > KI_CB_HL_VISIBLE_SEGMENT || id == 0x190007u) return -1;
  return static_cast<int>(id - KI_CB_HL_EDGE_CONNECT);
}

// Copies the driver's functions into the state, so a change of driver is not seen until the update
// entry runs this again. A function or status word may be null, and its users test for that.
void refresh(HlState &s) {
  s.edge_flag = ki::callback<EdgeFlagFunc>(KI_CALLBACK_DRIVER_EDGE_FLAG);
  s.image_begin = ki::callback<KtDriverImageBeginFunc>(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  s.image_end = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_IMAGE_END);
  s.prim_begin = ki::callback<PrimBeginFunc>(KI_CALLBACK_DRIVER_PRIM_BEGIN);
  s.prim_end = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_PRIM_END);
  s.image_type = ki::callback<KtDriverImageTypeFunc>(KI_CALLBACK_DRIVER_IMAGE_TYPE);
  s.image_primitive = ki::callback<KtDriverImagePrimitiveFunc>(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE);
  s.prim_geometry = ki::callback<PrimGeometryFunc>(KI_CALLBACK_DRIVER_PRIM_GEOMETRY);
  s.edge_geometry = ki::callback<EdgeGeometryFunc>(0x1A0030u);
  s.check_interrupt = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  _data word = ki::data_none();
  s.status_word = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtStatus *>(word.value.ptr) : nullptr;
}

// A polygon or edge property of the module declared as "kirenhid:hl_data:<code>" (the
// geometry module keeps the name without its code): once per process, so that a
// later start finds it declared.
KtStatus declare(KtNat32 code, KtNat32 (*declare_property)(const char *, KtType, KtNat32)) {
  constexpr const char *kName = "kirenhid:hl_data";
  const char *declared = nullptr;
  // The name is compared without its code, in the form the geometry module gives back.
  if (KiPropertyEnquire(code, &declared, nullptr, nullptr, nullptr) == 0 && declared &&
      std::strcmp(declared, kName) == 0)
    return 0;
  // The longest name is 16 characters, a colon and ten digits, 28 bytes with the closing zero.
  char name[32];
  std::snprintf(name, sizeof name, "%s:%u", kName, code);
  // The declaration counts only if the property gets the very code asked for, since the rest of
  // the module reads it by that code.
  return declare_property(name, KI_TYPE_POINTER, 1) == code ? 0 : KI_STATUS_FAIL;
}

// The item size of each run list, in the order of the ids.
constexpr KtNat32 kRunListItem[kRunListCount] = {
    2 * sizeof(void *),                        // parameter node: t and the next node
    2 * sizeof(void *),                        // segment-list node: next and the segment
    4 * sizeof(KtFloat),                       // screen plane a, b, c, d
    7 * sizeof(void *),                        // occluder: next, primitive, polygon, two vrefs, two edges
    2 * sizeof(void *) + 4 * sizeof(KtFloat),  // edge data: line a, b, c and the parameter list
    3 * sizeof(void *),                        // edge-list node: next, primitive, edge
    2 * sizeof(void *),                        // two-word node
};

// The lists hand out items by the sizes above, so a record that outgrew its entry would overwrite
// its neighbour. Enlarging either struct means enlarging its entry too.
static_assert(sizeof(KtHlEdgeData) <= kRunListItem[kListEdgeData]);
static_assert(sizeof(KtHlEdgeRef) <= kRunListItem[kListEdgeRefs]);

// Clearing the caller's pointer makes a second call harmless and lets take_item see that the list
// is gone.
void destroy_run_list(KtFreeList &list) {
  if (list) KiFreeListDestroy(list);
  list = nullptr;
}

// Refuses a second start while a state exists. g_state is set only once the run lists are made, so
// an earlier failure leaves it null.
KtStatus hl_entry_initialise(void) {
  if (g_state) return KI_STATUS_FAIL;
  void *block = KiAllocate(sizeof(HlState));
  if (!block) return KI_STATUS_FAIL;
  // The state is constructed in kernel memory, so it has to be destroyed by an explicit destructor
  // call followed by KiDeallocate, never by delete.
  HlState *s = new (block) HlState;
  for (int i = 0; i < kControlCount; ++i) s->controls[i] = kDefaults[i].value;
  refresh(*s);
  // A module whose start failed is never terminated: nothing it made stays.
  if (const KtStatus geom = ks_hl_init_geom(*s); geom != 0) {
    s->~HlState();
    KiDeallocate(s);
    return geom;
  }
  g_state = s;
  // The bitwise or makes both declarations run even if the first fails, and joins their status
  // bits.
  return declare(KI_POLY_PROPERTY_HL_DATA, KiPolygonDeclareProperty) |
         declare(KI_EDGE_PROPERTY_HL_DATA, KiEdgeDeclareProperty);
}

KtStatus hl_entry_update(void) {
  if (g_state) refresh(*g_state);
  return 0;
}

// Answers 0 when there is no state. The clean-up and the run lists come before g_state is cleared,
// so the state can still be reached while they run.
KtStatus hl_entry_terminate(void) {
  HlState *s = g_state;
  if (!s) return 0;
  ks_hl_clean_hidpp();
  ks_hl_term_geom(*s);
  g_state = nullptr;
  s->~HlState();
  return KiDeallocate(s);
}

KtStatus hl_entry_control_get(KtNat32 key, _data *answer) {
  const int i = control_index(key);
  if (!g_state || i < 0) return kUnknown;
  if (!answer) return KI_STATUS_BAD_ARG;
  *answer = g_state->controls[i];
  return 0;
}

// A value must come with the control's own type; nothing is stored otherwise.
KtStatus hl_entry_control_set(KtNat32 key, _data *value) {
  const int i = control_index(key);
  if (!g_state || i < 0) return kUnknown;
  if (!value || value->type != kDefaults[i].value.type) return KI_STATUS_BAD_ARG;
  g_state->controls[i] = *value;
  g_state->controls[i].type = kDefaults[i].value.type;
  // Raising the depth tolerance pulls the boundary tolerance up with it, and lowering it leaves
  // the boundary alone. With the boundary at 1e-4, a new depth tolerance of 1e-3 sets both to
  // 1e-3, while 1e-5 changes only the depth. The negated comparison also replaces a boundary that
  // is NaN.
  if (key == KI_CTL_HL_DEPTH_TOLERANCE) {
    _data &boundary = g_state->controls[control_index(KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE)];
    if (!(boundary.value.dbl >= value->value.dbl)) boundary.value.dbl = value->value.dbl;
  }
  return 0;
}

// word is read for a set and written for any other operation, so it must not be null in either
// case.
KtStatus hl_entry_callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  const int i = hook_index(id);
  if (!g_state || i < 0 || !word) return KI_STATUS_FAIL;
  if (operation == KI_CALLBACK_SET) g_state->hooks[i] = *word;
  else *word = g_state->hooks[i];
  return 0;
}

KtStatus hl_entry_execute(KtNat32 id) {
  if (!g_state) return KI_STATUS_FAIL;
  if (id == KI_PROCESS_HIDDEN_LINE) return execute_run();
  if (id != KI_PROCESS_HIDDEN_LINE_CONTINUOUS) return kUnknown;
  // The continuous process is the same run with this control switched on for its length. The
  // control is 0 afterwards, whatever it held before.
  _data &mode = g_state->controls[control_index(KI_CTL_HL_CONTINUOUS)];
  mode.value.boolean = 1;
  const KtStatus s = execute_run();
  mode.value.boolean = 0;
  return s;
}

const char *hl_entry_process_string(KtNat32 n) {
  switch (n) {
    case 1: return "Hidden Line";
    case 2: return "Continuous Hidden Line";
    default: return nullptr;
  }
}

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_HIDDEN_LINE,
    .name = "kirenhid",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = hl_entry_initialise,
    .terminate = hl_entry_terminate,
    .update = hl_entry_update,
    .control_set = hl_entry_control_set,
    .control_get = hl_entry_control_get,
    .execute = hl_entry_execute,
    .callback = hl_entry_callback,
    .process_name = hl_entry_process_string,
    .build_time = 0x47162be9u,
    .build_machine = nullptr,
    .multithreaded = 1,
};

// The overall percentage of a phase-local one (table of the two processes).
double overall(KtInt32 phase, double percent, bool cont) {
  // Each row gives the start and end of a phase and the line between them. Phase 2 at 50 percent
  // is 30 * 0.5 + 10 = 25 for the plain process and 15 * 0.5 + 5 = 12.5 for the continuous one. A
  // negative percentage stands for the phase's start and one above 100 for its end; an unknown
  // phase gives 0.
  const double p = percent / 100.0;
  struct Row {
    double start, within_scale, within_base, end;
  };
  static const Row kPlain[8] = {{0, 0, 1, 1},       {1, 9, 1, 10},     {10, 30, 10, 40}, {40, 20, 40, 60},
                                {60, 39, 60, 99},   {0, 0, 0, 0},      {0, 0, 0, 0},     {100, 0, 100, 100}};
  static const Row kCont[8] = {{0, 0, 1, 1},        {1, 4, 1, 5},      {5, 15, 5, 20},   {20, 10, 20, 30},
                               {30, 19.5, 30, 49.5}, {49.5, 40.5, 49.5, 90}, {90, 9, 90, 99}, {100, 0, 100, 100}};
  if (phase < 0 || phase > 7) return 0.0;
  const Row &r = (cont ? kCont : kPlain)[phase];
  if (percent < 0) return r.start;
  if (percent > 100) return r.end;
  return r.within_scale * p + r.within_base;
}

}  // namespace

HlState &state() { return *g_state; }

// On a failure the lists already made are destroyed again. That works because the slots not
// reached yet are still null.
KtStatus ks_hl_init_geom(HlState &s) {
  for (int i = 0; i < kRunListCount; ++i) {
    s.lists[i] = KiFreeListCreate(kRunListIdFirst + KtNat32(i), kRunListItem[i]);
    if (!s.lists[i]) {
      ks_hl_term_geom(s);
      return KI_STATUS_FAIL;
    }
  }
  return 0;
}

void ks_hl_term_geom(HlState &s) {
  for (KtFreeList &list : s.lists) destroy_run_list(list);
}

// Destroying the list drops every edge-list node at once, so no node taken before may be used
// afterwards. If the new list cannot be made its slot stays null and take_item answers null for
// this kind.
KtStatus ks_hl_reset() {
  if (!g_state) return KI_STATUS_FAIL;
  KtFreeList &list = g_state->lists[kListEdgeRefs];
  destroy_run_list(list);
  list = KiFreeListCreate(kRunListIdFirst + kListEdgeRefs, kRunListItem[kListEdgeRefs]);
  return list ? 0 : KI_STATUS_FAIL;
}

void *take_item(RunList kind) {
  KtFreeList list = g_state->lists[kind];
  return list ? KiFreeListAllocate(list) : nullptr;
}

// Does nothing for a null item or a missing list, so callers need not test for either.
void give_item(RunList kind, void *item) {
  if (item && g_state->lists[kind]) KiFreeListDeallocate(g_state->lists[kind], item);
}

// Like the other typed reads it needs a key known to control_index and must be the read that fits
// the control's type; neither is checked here.
KtNat32 ctl_bits(KtNat32 key) { return g_state->controls[control_index(key)].value.bits; }
bool ctl_bool(KtNat32 key) { return g_state->controls[control_index(key)].value.boolean != 0; }
double ctl_double(KtNat32 key) { return g_state->controls[control_index(key)].value.dbl; }
void *ctl_ptr(KtNat32 key) { return g_state->controls[control_index(key)].value.ptr; }
KtInt32 ctl_int32(KtNat32 key) { return g_state->controls[control_index(key)].value.int32; }
KtNat32 ctl_nat32(KtNat32 key) { return g_state->controls[control_index(key)].value.nat32; }
KtFloat ctl_float(KtNat32 key) { return g_state->controls[control_index(key)].value.flt; }

// Only looks at the shared status word and does not ask the driver, unlike check_interrupt.
// Without a status word it answers false.
bool interrupted() {
  HlState &s = *g_state;
  return s.status_word && (__atomic_load_n(s.status_word, __ATOMIC_ACQUIRE) & KI_STATUS_INTERRUPTED);
}

KtStatus check_interrupt() {
  HlState &s = *g_state;
  if (s.check_interrupt && s.check_interrupt()) {
    // The atomic or sets the interrupt bit without losing other bits that another thread may be
    // setting in the same word.
    if (s.status_word) __atomic_fetch_or(s.status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
    return KI_STATUS_INTERRUPTED;
  }
  return 0;
}

KtStatus progress(KtInt32 phase, double percent, KtStatus status) {
  HlState &s = *g_state;
  const double value = overall(phase, percent, s.index == 2);
  if (phase == 0 && percent < 0) s.baseline = 0.0;
  bool forced = false;
  // With detailed progress on, a new phase, a new status, or a start or end mark is reported even
  // if the percentage has not moved far enough for the step.
  if (ctl_bool(KI_CTL_HL_DETAILED_PROGRESS) &&
      (phase != s.last_phase || status != s.last_status || percent < 0 || percent > 100)) {
    s.last_phase = phase;
    s.last_status = status;
    s.last_percent = percent < 0 ? 0.0 : percent > 100 ? 100.0 : percent;
    forced = true;
  }
  if (!(value >= s.baseline + ctl_double(KI_CTL_HL_PROGRESS_STEP) || value >= 100.0 || forced)) return 0;
  _data d = ki::data_double(value);
  // The process index goes above the low eight bits of the report code, so the continuous process,
  // index 2, adds 0x200.
  return KiProgress((s.index << 8) | KI_PROGRESS_HL_PERCENT, &d);
}

// Has to come before the first item of a phase is counted, or the shares would go on from the
// phase before.
void progress_items(KtNat32 total) {
  g_state->total = total;
  g_state->count = 0;
  g_state->highest = 0.0;
}

void progress_more() { ++g_state->total; }

// Keeps the reported share from falling while progress_more raises the total. After 5 of 10 items
// it is 50; if the total then grows to 20, the sixth item would give 30, and 50 is reported again.
KtStatus progress_item_highest(KtInt32 phase, KtStatus status) {
  HlState &s = *g_state;
  ++s.count;
  s.highest = std::max(s.highest, s.total ? std::trunc(100.0 * s.count / s.total) : 0.0);
  return progress(phase, s.highest, status);
}

KtStatus progress_item(KtInt32 phase, KtStatus status) {
  HlState &s = *g_state;
  ++s.count;
  // Shares are cut to whole percents, so 1 of 3 gives 33; a total of zero gives 0 instead of a
  // division by zero.
  const double share = s.total ? std::trunc(100.0 * s.count / s.total) : 0.0;
  return progress(phase, share, status);
}

KtStatus image_begin() {
  HlState &s = *g_state;
  _data rect = ki::data_none();
  // A missing image rectangle or driver function is no error: nothing is begun and the answer is
  // 0.
  if (KiViewParamGet(KI_VIEW_PARAM_IMAGE_RECT, &rect) != 0 || !rect.value.ptr || !s.image_begin) return 0;
  const KtNat32 *r = static_cast<const KtNat32 *>(rect.value.ptr);
  return s.image_begin(static_cast<KtInt32>(r[0]), static_cast<KtInt32>(r[1]), static_cast<KtInt32>(r[2]),
                       static_cast<KtInt32>(r[3]));
}

KtStatus image_end() { return g_state->image_end ? g_state->image_end() : 0; }

// Opens and closes an image with no line between; both statuses are dropped.
void image_reset() {
  image_begin();
  image_end();
}

KtStatus output_line(KtPrim *prim, void *edge, KtNat32 flags, const KtFloat *param0, const KtFloat *param1,
                     const KtFloat *p0, const KtFloat *p1) {
  HlState &s = *g_state;
  // A line passes if it shares a bit with the output mask, or in all-edges mode whatever its
  // flags. One held back answers 0, just like one drawn.
  if (!(flags & ctl_bits(KI_CTL_HL_OUTPUT_EDGES)) && !ctl_bool(KI_CTL_HL_ALL_EDGES)) return 0;
  // The driver gets copies: homogeneous screen points, or world points.
  KtHPoint h0{p0[0], p0[1], p0[2], p0[3]}, h1{p1[0], p1[1], p1[2], p1[3]};
  KtFloat w0[4] = {p0[0], p0[1], p0[2], p0[3]}, w1[4] = {p1[0], p1[1], p1[2], p1[3]};
  KtFloat q0[2] = {0, 0}, q1[2] = {0, 0};
  KtHPoint *screen[2] = {&h0, &h1};
  KtFloat *world[2] = {w0, w1};
  KtFloat *params[2] = {q0, q1};
  KtHlImagePrimitive record{};
  KtBitfield type;
  // The continuous process sends screen points even when world output is asked for.
  const bool world_out = !ctl_bool(KI_CTL_HL_CONTINUOUS) && ctl_bool(KI_CTL_HL_WORLD_OUTPUT);
  if (world_out) {
    record.world = world;
    type = KI_HL_PRIM_LINE_WORLD;
  } else {
    // The points came in divided by w and the driver takes homogeneous ones, so x, y and z are
    // multiplied back: (0.5, 0.25, 0.1) with w = 2 becomes (1, 0.5, 0.2) and w stays 2.
    for (KtHPoint *h : screen) {
      h->x *= h->w;
      h->y *= h->w;
      h->z *= h->w;
    }
    record.points.screen = screen;
    type = KI_HL_PRIM_LINE_SCREEN;
  }
  // Parameters are sent only when both ends have them; one alone is ignored.
  if (param0 && param1) {
    q0[0] = param0[0], q0[1] = param0[1], q1[0] = param1[0], q1[1] = param1[1];
    record.parametric = params;
    type |= KI_HL_PRIM_PARAMETRIC;
  }
  if (ctl_bool(KI_CTL_HL_PRIM_GEOMETRY) && s.prim_geometry) s.prim_geometry(prim);
  if (ctl_bool(KI_CTL_HL_EDGE_GEOMETRY) && s.edge_geometry) s.edge_geometry(prim, edge);
  // The driver hears of the flags only when they differ from the last line's, and before the
  // primitive begins, so it has to keep them for the lines that follow.
  if (flags != s.last_flags) {
    s.last_flags = flags;
    if (s.edge_flag) s.edge_flag(flags);
  }
  if (s.prim_begin) s.prim_begin(0);
  const KtStatus r = s.image_primitive ? s.image_primitive(type, 2, &record.points) : 0;
  // The primitive is closed even when drawing it failed, so begin and end stay paired. Only the
  // drawing call's status is returned.
  if (s.prim_end) s.prim_end();
  return r;
}

}  // namespace kirenhid

KI_API KtStatus KiEntryHiddenLine(KtNat32 query, _data *answer) {
  return ki::answer_entry(kirenhid::kInfo, query, answer);
}
