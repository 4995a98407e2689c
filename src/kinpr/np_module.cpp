// Module 96, "kinpr": its entry, the controls, the call-back table of its public
// functions, the bytecode stubs, the start and end of the module state and the five
// processes.

#include <cstring>
#include <new>

#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_module.hpp"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "np_internal.h"

namespace kinpr {
namespace {

// The module's single state block. Null means not initialised, and controls and processes then
// answer with a failure.
NpState *g_state = nullptr;

constexpr KtNat32 kFreeListData = 0x600001u, kFreeListEdges = 0x600002u;

// Edge-reference stubs that exist only for bytecode: the list nodes' fields.
_KtNPREdgeRef *edge_ref_get_next(_KtNPREdgeRef *node) { return node ? node->next : nullptr; }
// The node keeps its edge as an untyped datum, hence the cast. A null node gives null.
_KtNPREdge *edge_ref_get_edge(_KtNPREdgeRef *node) { return node ? static_cast<_KtNPREdge *>(node->datum) : nullptr; }
// Only swaps the pointer; the edge held before is neither freed nor returned, so the caller has to
// keep track of it.
KtStatus edge_ref_set_edge(_KtNPREdgeRef *node, _KtNPREdge *edge) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->datum = edge;
  return 0;
}

// The name string and the bound function come from one identifier, so they cannot drift apart. The
// three edge-reference field stubs are written out by hand because their functions have other
// names than the bytecode calls.
#define KI_S(f) {#f, ki::native_status_stub<f>}
#define KI_V(f) {#f, ki::native_stub<f>}
const ki::StubEntry kStubs[] = {
    KI_V(KiNPRBackgroundSample), KI_S(KiNPRBackgroundDestroy), KI_V(KiNPRBackgroundCreate),
    KI_S(KiPrimitiveSetNPREdgeGroup), KI_V(KiPrimitiveGetNPREdgeGroup),
    KI_S(KiPrimitiveSetNPRWobbleUseObjCoors), KI_V(KiPrimitiveGetNPRWobbleUseObjCoors),
    KI_S(KiPrimitiveSetNPRWobbleNoise2), KI_S(KiPrimitiveGetNPRWobbleNoise2),
    KI_S(KiPrimitiveSetNPRWobbleNoise1), KI_S(KiPrimitiveGetNPRWobbleNoise1),
    KI_S(KiPrimitiveSetNPRWobbleInterval), KI_V(KiPrimitiveGetNPRWobbleInterval),
    KI_S(KiPrimitiveSetNPRWobbleRandom), KI_V(KiPrimitiveGetNPRWobbleRandom),
    KI_S(KiPrimitiveSetNPRWobbleEnabled), KI_V(KiPrimitiveGetNPRWobbleEnabled),
    KI_S(KiPrimitiveSetNPREdgeEnabled), KI_V(KiPrimitiveGetNPREdgeEnabled),
    KI_S(KiPrimitiveSetNPREdgeSketchyThinMul), KI_V(KiPrimitiveGetNPREdgeSketchyThinMul),
    KI_S(KiPrimitiveSetNPREdgeSketchyFlag), KI_V(KiPrimitiveGetNPREdgeSketchyFlag),
    KI_S(KiPrimitiveSetNPREdgeSilhouetteMul), KI_V(KiPrimitiveGetNPREdgeSilhouetteMul),
    KI_S(KiPrimitiveSetNPREdgeFarZSize), KI_V(KiPrimitiveGetNPREdgeFarZSize),
    KI_S(KiPrimitiveSetNPREdgeFarZ), KI_V(KiPrimitiveGetNPREdgeFarZ),
    KI_S(KiPrimitiveSetNPREdgeNearZSize), KI_V(KiPrimitiveGetNPREdgeNearZSize),
    KI_S(KiPrimitiveSetNPREdgeNearZ), KI_V(KiPrimitiveGetNPREdgeNearZ),
    KI_S(KiPrimitiveSetNPREdgeMaterial), KI_V(KiPrimitiveGetNPREdgeMaterial),
    KI_S(KiNPRResetHintPoints), KI_S(KiNPRAddHintPoint),
    {"KiNPREdgeReferenceGetNext", ki::native_stub<edge_ref_get_next>},
    {"KiNPREdgeReferenceSetEdge", ki::native_status_stub<edge_ref_set_edge>},
    {"KiNPREdgeReferenceGetEdge", ki::native_stub<edge_ref_get_edge>},
    KI_S(KiNPREdgeReferenceDebug), KI_V(KiNPREdgeReferenceRemove), KI_V(KiNPREdgeReferenceAppend),
    KI_S(KiNPREdgeReferenceDestroy), KI_V(KiNPREdgeReferenceCopy), KI_V(KiNPREdgeReferenceCreate),
    KI_S(KiNPREdgeDebug), KI_V(KiNPREdgeCopy), KI_V(KiNPREdgeDestroy), KI_V(KiNPREdgeCreateFromPoints),
    KI_V(KiNPREdgeCreateFromVerts), KI_V(KiNPREdgeCreateFromHPoints),
    KI_S(KiEntryNPR),
};
#undef KI_S
#undef KI_V
// 53 is the 49 functions of the call-back table, the three edge-reference field stubs and
// KiEntryNPR. A new public call has to be added here and to kFunctions.
static_assert(sizeof kStubs / sizeof kStubs[0] == 53, "one stub per public call");

// Filled on the module's update and reset on initialise, so the stubs are registered again when
// the module is started anew after a terminate.
ki::StubRegistry g_stubs;

// The public functions by call-back id, from 0x600400.
const KtFunc kFunctions[] = {
    ki::as_func(KiNPRBackgroundSample),        ki::as_func(KiNPRBackgroundDestroy),
    ki::as_func(KiNPRBackgroundCreate),        ki::as_func(KiPrimitiveSetNPREdgeGroup),
    ki::as_func(KiPrimitiveGetNPREdgeGroup),   ki::as_func(KiPrimitiveSetNPRWobbleUseObjCoors),
    ki::as_func(KiPrimitiveGetNPRWobbleUseObjCoors), ki::as_func(KiPrimitiveSetNPRWobbleNoise2),
    ki::as_func(KiPrimitiveGetNPRWobbleNoise2), ki::as_func(KiPrimitiveSetNPRWobbleNoise1),
    ki::as_func(KiPrimitiveGetNPRWobbleNoise1), ki::as_func(KiPrimitiveSetNPRWobbleInterval),
    ki::as_func(KiPrimitiveGetNPRWobbleInterval), ki::as_func(KiPrimitiveSetNPRWobbleRandom),
    ki::as_func(KiPrimitiveGetNPRWobbleRandom), ki::as_func(KiPrimitiveSetNPRWobbleEnabled),
    ki::as_func(KiPrimitiveGetNPRWobbleEnabled), ki::as_func(KiPrimitiveSetNPREdgeEnabled),
    ki::as_func(KiPrimitiveGetNPREdgeEnabled), ki::as_func(KiPrimitiveSetNPREdgeSketchyThinMul),
    ki::as_func(KiPrimitiveGetNPREdgeSketchyThinMul), ki::as_func(KiPrimitiveSetNPREdgeSketchyFlag),
    ki::as_func(KiPrimitiveGetNPREdgeSketchyFlag), ki::as_func(KiPrimitiveSetNPREdgeSilhouetteMul),
    ki::as_func(KiPrimitiveGetNPREdgeSilhouetteMul), ki::as_func(KiPrimitiveSetNPREdgeFarZSize),
    ki::as_func(KiPrimitiveGetNPREdgeFarZSize), ki::as_func(KiPrimitiveSetNPREdgeFarZ),
    ki::as_func(KiPrimitiveGetNPREdgeFarZ),    ki::as_func(KiPrimitiveSetNPREdgeNearZSize),
    ki::as_func(KiPrimitiveGetNPREdgeNearZSize), ki::as_func(KiPrimitiveSetNPREdgeNearZ),
    ki::as_func(KiPrimitiveGetNPREdgeNearZ),   ki::as_func(KiPrimitiveSetNPREdgeMaterial),
    ki::as_func(KiPrimitiveGetNPREdgeMaterial), ki::as_func(KiNPRResetHintPoints),
    ki::as_func(KiNPRAddHintPoint),            ki::as_func(KiNPREdgeReferenceDebug),
    ki::as_func(KiNPREdgeReferenceRemove),     ki::as_func(KiNPREdgeReferenceAppend),
    ki::as_func(KiNPREdgeReferenceDestroy),    ki::as_func(KiNPREdgeReferenceCopy),
    ki::as_func(KiNPREdgeReferenceCreate),     ki::as_func(KiNPREdgeDebug),
    ki::as_func(KiNPREdgeCopy),                ki::as_func(KiNPREdgeDestroy),
    ki::as_func(KiNPREdgeCreateFromPoints),    ki::as_func(KiNPREdgeCreateFromVerts),
    ki::as_func(KiNPREdgeCreateFromHPoints),
};
// This checks the length only. The id is used as a plain index, so a swapped pair of rows would
// compile and hand out the wrong function.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == KI_CB_NPR_LAST - KI_CB_NPR_FIRST + 1, "one per id");

// The module's default stroke material: "z colour" in white at every distance over a
// "constant" reflectance. The material holds its own references to the shaders.
KtMaterial *make_default_material() {
  // Answers null if the material itself cannot be made. If a shader cannot be made, the material
  // is returned without it.
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  // The shader is looked up by name, so "z colour" must be registered before this runs.
  if (KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "z colour")) {
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    const _data zero = ki::data_float(0.0f);
    KiShaderSetArg(colour, "near colour", &white);
    KiShaderSetArg(colour, "far colour", &white);
    KiShaderSetArg(colour, "near z", &zero);
    KiShaderSetArg(colour, "far z", &zero);
    KiMaterialSetShader(m, colour);
    // Gives back the reference from KiShaderCreate; the material keeps the shader alive from here
    // on.
    KiShaderDestroy(colour);
  }
  if (KtShader *reflectance = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant")) {
    KiMaterialSetShader(m, reflectance);
    KiShaderDestroy(reflectance);
  }
  return m;
}

// Reads s.default_material, so that must be set first. The defaults only borrow the material: a
// control may later point them at another one, while the state goes on owning its own.
void set_defaults(NpState &s) {
  _KtNPRPrimitiveData &d = s.defaults;
  d.material = s.default_material;
  d.near_z = 0.0f, d.near_size = 0.002f, d.far_z = 0.0f, d.far_size = 0.002f;
  d.silhouette_mul = 1.0f, d.sketchy_thin_mul = 1.0f, d.wobble_interval = 1.0f;
  d.noise1_amplitude = 1.0f, d.noise2_amplitude = 1.0f, d.noise1_scale = 10.0f, d.noise2_scale = 10.0f;
  d.wobble_random = 0.0f;
  d.group = nullptr;
  // Only the enabled bit starts on; sketchy, wobble and object coordinates wait for their
  // controls.
  s.default_bits = kBitEnabled;
}

// Declared ahead because the initialiser calls it to undo a partial start.
KtStatus np_entry_terminate(void);

// A second call while the module is running does nothing and succeeds.
KtStatus np_entry_initialise(void) {
  if (g_state) return 0;
  // The shaders first: the default material is made of one of them.
  register_buffered_image();
  register_z_colour();
  register_phong_cartoon();
  register_phong_cartoon_3();
  register_edge();
  register_three_band();
  register_technical();
  register_painting();
  register_random_stipple();
  register_line_integral_convolution();
  register_lowpass_filter();
  register_pencil_seed();
  register_random_grid();
  register_shadow_transparency();
  register_shadow_reflectance();
  register_pen();
  register_simple_wood();
  register_blue_marble();
  register_npr_image();
  register_two_shaders();
  register_npr_atmospheric();
  // The memory comes from the system's allocator and the object is built in place, so the end must
  // call the destructor by hand and then KiDeallocate, never delete.
  void *block = KiAllocate(sizeof(NpState));
  if (!block) return KI_STATUS_FAIL | 0x4u;
  NpState *s = new (block) NpState;
  // Set before the remaining steps, because np_entry_terminate finds the block through g_state
  // when one of them fails.
  g_state = s;
  s->default_material = make_default_material();
  set_defaults(*s);
  s->data_records = KiFreeListCreate(kFreeListData, sizeof(_KtNPRPrimitiveData));
  s->edge_records = KiFreeListCreate(kFreeListEdges, sizeof(_KtNPREdge));
  // One list may exist without the other; the terminate call checks each pointer by itself and
  // frees what there is.
  if (!s->data_records || !s->edge_records) {
    np_entry_terminate();
    return KI_STATUS_FAIL;
  }
  g_stubs.reset();
  s->min_width_pixels = 1.0;
  return init_props(*s);
}

// Takes down a full or a partly built state, and succeeds without doing anything when there is
// none.
KtStatus np_entry_terminate(void) {
  NpState *s = g_state;
  if (!s) return 0;
  // The edges go first, while state() still answers and the free list for edge records still
  // exists.
  if (s->edges) destroy_edges(s->edges);
  s->edges = nullptr;
  g_state = nullptr;
  if (s->edge_records) KiFreeListDestroy(s->edge_records);
  if (s->data_records) KiFreeListDestroy(s->data_records);
  // Destroys the module's own material, not s.defaults.material, which may by now be one that a
  // caller set and still owns.
  if (s->default_material) KiMaterialDestroy(s->default_material);
  s->~NpState();
  return KiDeallocate(s);
}

// May be called repeatedly; register_once keeps the stubs from being entered twice.
KtStatus np_entry_update(void) { return g_stubs.register_once(kStubs); }

// Answers the function for a call-back id. KI_CB_NPR_FIRST gives KiNPRBackgroundSample, the first
// row of kFunctions. An id outside the range clears the word as well as failing, so the caller is
// not left with a stale pointer.
KtStatus np_entry_callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // No slot of the table can be replaced.
  if (operation == KI_CALLBACK_SET) return kUnknownId;
  if (!word) return KI_STATUS_BAD_ARG;
  if (id < KI_CB_NPR_FIRST || id > KI_CB_NPR_LAST) {
    *word = nullptr;
    return kUnknownId;
  }
  *word = kFunctions[id - KI_CB_NPR_FIRST];
  return 0;
}

/* ---- controls --------------------------------------------------------------------------- */

struct Control {
  // Pairs a control's key with the one value type it accepts and answers. Where the value is
  // stored is decided by the functions below.
  KtNat32 key;
  KtType type;
};
// control() indexes this table by the key's distance from the first key and does not compare the
// keys, so the rows must stay in order and without gaps.
constexpr Control kControls[kControlCount] = {
    {0x600001, KI_TYPE_POINTER}, {0x600002, KI_TYPE_BOOLEAN}, {0x600003, KI_TYPE_BOOLEAN},
    {0x600004, KI_TYPE_POINTER}, {0x600005, KI_TYPE_FLOAT},   {0x600006, KI_TYPE_FLOAT},
    {0x600007, KI_TYPE_FLOAT},   {0x600008, KI_TYPE_FLOAT},   {0x600009, KI_TYPE_FLOAT},
    {0x60000a, KI_TYPE_BOOLEAN}, {0x60000b, KI_TYPE_FLOAT},   {0x60000c, KI_TYPE_BOOLEAN},
    {0x60000d, KI_TYPE_FLOAT},   {0x60000e, KI_TYPE_FLOAT},   {0x60000f, KI_TYPE_FLOAT},
    {0x600010, KI_TYPE_FLOAT},   {0x600011, KI_TYPE_FLOAT},   {0x600012, KI_TYPE_FLOAT},
    {0x600013, KI_TYPE_BOOLEAN}, {0x600014, KI_TYPE_FLOAT},   {0x600015, KI_TYPE_FLOAT},
    {0x600016, KI_TYPE_BOOLEAN}, {0x600017, KI_TYPE_BOOLEAN}, {0x600018, KI_TYPE_BITFIELD},
    {0x600019, KI_TYPE_DOUBLE},
};

// The float a control keeps, or null for the controls of other types.
KtFloat *float_of(NpState &s, KtNat32 key) {
  // Returning an address lets the get and set calls share one mapping from key to field, so the
  // two cannot disagree. Most of these floats are primitive defaults; the last two belong to the
  // state itself.
  _KtNPRPrimitiveData &d = s.defaults;
  switch (key) {
    case KI_CTL_NPR_NEAR_Z: return &d.near_z;
    case KI_CTL_NPR_NEAR_Z_SIZE: return &d.near_size;
    case KI_CTL_NPR_FAR_Z: return &d.far_z;
    case KI_CTL_NPR_FAR_Z_SIZE: return &d.far_size;
    case KI_CTL_NPR_SILHOUETTE_MUL: return &d.silhouette_mul;
    case KI_CTL_NPR_SKETCHY_THIN_MUL: return &d.sketchy_thin_mul;
    case KI_CTL_NPR_WOBBLE_INTERVAL: return &d.wobble_interval;
    case KI_CTL_NPR_NOISE1_AMPLITUDE: return &d.noise1_amplitude;
    case KI_CTL_NPR_NOISE2_AMPLITUDE: return &d.noise2_amplitude;
    case KI_CTL_NPR_NOISE1_SCALE: return &d.noise1_scale;
    case KI_CTL_NPR_NOISE2_SCALE: return &d.noise2_scale;
    case KI_CTL_NPR_WOBBLE_RANDOM: return &d.wobble_random;
    case KI_CTL_NPR_SILHOUETTE_TOLERANCE: return &s.silhouette_tolerance;
    case KI_CTL_NPR_NOISE_OFFSET: return &s.noise_offset;
    default: return nullptr;
  }
}

// The bit of the default flag word a boolean control sets, or 0.
KtNat32 default_bit(KtNat32 key) {
  // These booleans have no field of their own; each is a single bit in default_bits. 0 can stand
  // for "not such a control" because a real flag is never 0.
  switch (key) {
    case KI_CTL_NPR_SKETCHY: return kBitSketchy;
    case KI_CTL_NPR_WOBBLE: return kBitWobble;
    case KI_CTL_NPR_WOBBLE_OBJECT: return kBitObject;
    default: return 0;
  }
}

// The booleans stored as whole fields, in contrast to those default_bit() handles.
KtBoolean *boolean_of(NpState &s, KtNat32 key) {
  switch (key) {
    case KI_CTL_NPR_PROJECT_CORNERS: return &s.project_corners;
    case KI_CTL_NPR_CONTINUOUS: return &s.continuous;
    case KI_CTL_NPR_STORED_FLAG: return &s.stored_flag;
    case KI_CTL_NPR_REMOVE_FALSE_SILHOUETTES: return &s.remove_false_silhouettes;
    default: return nullptr;
  }
}

// Null for keys outside the module's range, which both control calls turn into a failure.
const Control *control(KtNat32 key) {
  if (key < KI_CTL_NPR_EDGES || key > KI_CTL_NPR_MIN_WIDTH) return nullptr;
  return &kControls[key - KI_CTL_NPR_EDGES];
}

// Tries the float, boolean and flag-bit controls in turn, then the four single ones. The closing
// else is left with the minimum width alone, so a new control needs a branch of its own or it
// would be read as a double.
KtStatus np_entry_control_get(KtNat32 key, _data *answer) {
  const Control *c = control(key);
  if (!g_state || !c) return KI_STATUS_FAIL;
  if (!answer) return KI_STATUS_BAD_ARG;
  NpState &s = *g_state;
  *answer = ki::data_none();
  // The type is filled in from the table, so the caller can tell which member of the value to
  // read. For the edge list and the material the answer is the module's own pointer, not a copy.
  answer->type = c->type;
  if (KtFloat *f = float_of(s, key)) answer->value.flt = *f;
  else if (KtBoolean *b = boolean_of(s, key)) answer->value.boolean = *b ? 1 : 0;
  else if (KtNat32 bit = default_bit(key)) answer->value.boolean = (s.default_bits & bit) ? 1 : 0;
  else if (key == KI_CTL_NPR_EDGES) answer->value.ptr = s.edges;
  else if (key == KI_CTL_NPR_MATERIAL) answer->value.ptr = s.defaults.material;
  else if (key == KI_CTL_NPR_STORED_BITS) answer->value.bits = s.stored_bits;
  else answer->value.dbl = s.min_width_pixels;
  return 0;
}

// The counterpart of the get call, with the same order of tests. Its closing else is the edge
// list, so a new control without a branch would have its value taken for a list.
KtStatus np_entry_control_set(KtNat32 key, _data *value) {
  const Control *c = control(key);
  if (!g_state || !c) return KI_STATUS_FAIL;
  // The type must match exactly: a double given to a float control is refused, not converted.
  if (!value || value->type != c->type) return KI_STATUS_BAD_ARG;
  NpState &s = *g_state;
  if (KtFloat *f = float_of(s, key)) *f = value->value.flt;
  else if (KtBoolean *b = boolean_of(s, key)) *b = value->value.boolean ? 1 : 0;
  else if (KtNat32 bit = default_bit(key)) s.default_bits = value->value.boolean ? (s.default_bits | bit) : (s.default_bits & ~bit);
  else if (key == KI_CTL_NPR_MATERIAL) s.defaults.material = static_cast<KtMaterial *>(value->value.ptr);
  else if (key == KI_CTL_NPR_STORED_BITS) s.stored_bits = value->value.bits;
  else if (key == KI_CTL_NPR_MIN_WIDTH) s.min_width_pixels = value->value.dbl;
  else {
    // Handing back the list already held must not destroy it under the caller.
    auto *list = static_cast<_KtNPREdgeRef *>(value->value.ptr);
    // This happens when a caller gets the list, edits its nodes and sets the same pointer again.
    if (list == s.edges) return 0;
    destroy_edges(s.edges);
    // The module takes over the new list: a later set, a full or preview process, or the terminate
    // call destroys it.
    s.edges = list;
  }
  return 0;
}

/* ---- processes -------------------------------------------------------------------------- */

KtStatus all_in_one(KtNat32 renderer) {
  // Runs collect, process and render in a row, each only if the one before succeeded, and returns
  // the first failure. The caller must have checked that the state exists.
  NpState &s = *g_state;
  // Set ahead of the first stage, so that all three run with the same choice of renderer in the
  // state.
  s.render_process = renderer;
  KtStatus st = collect_edges();
  if (st == 0) st = process_edges();
  if (st == 0) st = render_edges(s.edges);
  // The list is dropped after a failure too, and the pointer is cleared so that neither the next
  // set nor the terminate call destroys it twice.
  destroy_edges(s.edges);
  s.edges = nullptr;
  return st;
}

// The single processes leave the edge list in the state between calls, so it can be read or
// replaced through its control before rendering. The full and preview processes leave no list
// behind.
KtStatus np_entry_execute(KtNat32 id) {
  if (!g_state) return KI_STATUS_FAIL;
  switch (id) {
    case KI_PROCESS_NPR_COLLECT: return collect_edges();
    case KI_PROCESS_NPR_PROCESS: return process_edges();
    case KI_PROCESS_NPR_RENDER:
      // Rendering by itself uses the full renderer, whatever an earlier preview left in the state,
      // and draws the list now held, whether collected or set by a caller.
      g_state->render_process = kProcessFull;
      return render_edges(g_state->edges);
    case KI_PROCESS_NPR_FULL: return all_in_one(kProcessFull);
    case KI_PROCESS_NPR_PREVIEW: return all_in_one(kProcessPreview);
    default: return kUnknownProcess;
  }
}

// Joins the entry functions above into the one table that KiEntryNPR passes on.
constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_NPR,
    .name = "kinpr",
    .banner = "RAVD 7.71.7 (release)   Built for macintel/osx/gcc4",
    .version = 0x07071307u,
    .initialise = np_entry_initialise,
    .terminate = np_entry_terminate,
    .update = np_entry_update,
    .control_set = np_entry_control_set,
    .control_get = np_entry_control_get,
    .execute = np_entry_execute,
    .callback = np_entry_callback,
    .process_name = nullptr,
    .build_time = 0x45c8d5eeu,
    .build_machine = nullptr,
    .multithreaded = 1,
};

}  // namespace

// Gives the module's other code access to the state. The answer is null before initialise and
// after terminate, so it should not be kept across either.
NpState *state() { return g_state; }

}  // namespace kinpr

// Stands outside the namespace as the module's exported entry. It keeps no logic of its own:
// answer_entry handles the query from kInfo.
KI_API KtStatus KiEntryNPR(KtNat32 query, _data *answer) { return ki::answer_entry(kinpr::kInfo, query, answer); }
