// The "vector" interface: a render style that draws the scene as lines, a wireframe
// through the wireframe renderer or a hidden-line drawing through the hidden-line
// renderer, in a line colour of its own. For a hidden-line render it sets the
// renderer's edge selection from its arguments and, when asked, has the current
// driver take the line colour at every edge the renderer reports; its postrender
// puts back every control it changed and the call-backs of the driver it patched.

#include "kidriver.h"
#include "ki_support.hpp"
#include "sl_internal.h"

// The executing render style, from the interfaces module when it is linked in.
extern "C" KI_API struct _KtShader *KsRenderStyleGetActive(void) __attribute__((weak));

namespace {

using namespace ki::shframe;

// The high 16 bits of a process or control id are the number of the module that owns it: 0x19 is
// 25, the same value as kHiddenLineModule, and 0xA is module 10.
constexpr KtNat32 kProcessWireframe = 0xA0001u, kProcessHiddenLine = 0x190001u;
constexpr KtNat32 kHiddenLineModule = 25;
constexpr KtNat32 kCbSetGlobalStatus = 0x8C0404u;  // KsInterfaceSetGlobalStatus
using SetGlobalStatus = void (*)(KtStatus);
// Capability codes after the kind: the render-style class of interfaces, and the
// mark the session manager looks for in a line style.
constexpr KtNat32 kRenderStyle = 117, kLineStyle = 216;

// Controls of the hidden-line renderer.
constexpr KtNat32 kConsideredEdges = 0x190001u, kVisibleEdges = 0x190002u, kIntersections = 0x190006u,
                  kMarkedEdges = 0x19001Au;
// Bit 22 alone. The prerender compares and writes the marked-edges control as a whole word, so
// other bits in that control are replaced rather than merged.
constexpr KtBitfield kExcludeMarked = 0x400000u;

// Indexes into the instance's arguments. The order has to follow kVectorParams entry by entry,
// since nothing checks that the two agree.
enum Arg : KtNat32 {
  kShowAllEdges, kLineColour, kVisibleEdgesArg, kShowIntersections, kIgnoreEdges, kExcludeMarkedEdges,
  kEdgeRenderingFlags
};
// Indexes into the instance's uniforms, which carry state from the uniforms function to the
// prerender and from there to the postrender. Each position must have the matching type in
// kVectorUniforms.
enum Slot : KtNat32 {
  kIntersectionsBefore, kIgnoredBefore, kVisibleBefore, kMarkedBefore, kMarkedChanged, kControlsRead,
  kNoHiddenLine, kCallBacksReplaced, kPatchedDriver, kUnused, kEdgeFlagBefore, kEdgeGeometryBefore, kSlotCount
};

// A thin view over the shader data that owns nothing. Its const methods hand out writable
// references, which is why the functions below can store state through a const Instance.
struct Instance {
  KtShaderData *d;
  _data &arg(KtNat32 a) const { return d->args[a]; }
  _data &slot(KtNat32 s) const { return d->uniforms[s]; }
  bool on(KtNat32 a) const { return d->args[a].value.boolean != 0; }
  // The prerender and the shader function both decide by this test, so the setup and the process
  // that runs agree. It needs the uniforms function to have filled kNoHiddenLine first.
  bool wireframe() const { return on(kShowAllEdges) || slot(kNoHiddenLine).value.boolean; }
};

// The status of the read is dropped. Callers use the value field that matches the control's type
// without looking at the type that came back.
_data read_control(KtNat32 id) {
  _data v = ki::data_none();
  KiControlGet(id, &v);
  return v;
}
void set_control(KtNat32 id, _data v) { KiControlSet(id, &v); }

void set_colour(_KtDriver *driver, const KtColour &c) { KiDriverColourRGBFloat(driver, &c); }

// The driver call-backs of a hidden-line render: the driver takes the executing
// style's line colour at every edge.
KtStatus line_colour_at_edge() {
  // Black is what the driver gets when no style is active or the interfaces module is not linked
  // in. A failed argument lookup returns its status before the driver is touched.
  KtColour colour{0, 0, 0};
  // The function is declared weak, so its address is null when nothing defines it. Calling it
  // without this test would jump to address zero.
  if (KsRenderStyleGetActive)
    if (KtShader *style = KsRenderStyleGetActive()) {
      _data v = ki::data_none();
      const KtStatus s = KiShaderGetArg(style, "line colour", &v);
      if (s != 0) return s;
      colour = v.value.colour;
    }
  _KtDriver *driver = KiDriverGet();
  return driver ? KiDriverColourRGBFloat(driver, &colour) : 0;
}
// The two driver call-backs differ only in signature. Both ignore what the edge is and set the
// colour again, so a colour the driver took in between does not last past the next edge.
KtStatus prim_edge_cb(void *, void *) { return line_colour_at_edge(); }
KtStatus edge_flag_cb(KtBitfield) { return line_colour_at_edge(); }

KtStatus ki_uniforms_function_vector_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // A non-zero answer counts as "no hidden-line renderer" and makes the style fall back to the
  // wireframe. The answer is kept until the uniforms function runs again.
  in.slot(kNoHiddenLine).value.boolean = KiModuleIsInitialised(kHiddenLineModule, 0) != 0 ? 1 : 0;
  return 0;
}

KtStatus ki_prerender_function_vector_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // Nothing of an earlier render is left to put back.
  in.slot(kMarkedChanged).value.boolean = 0;
  // With this flag at 0 the postrender leaves all four renderer controls alone, which is what the
  // early return for a wireframe relies on.
  in.slot(kControlsRead).value.boolean = 0;
  in.slot(kCallBacksReplaced).value.boolean = 0;
  in.slot(kPatchedDriver).value.ptr = nullptr;
  _KtDriver *driver = KiDriverGet();
  // A wireframe needs its colour only once, before the render starts. No control is read and no
  // call-back replaced, so the postrender has nothing to undo.
  if (in.wireframe()) {
    if (driver) set_colour(driver, in.arg(kLineColour).value.colour);
    return 0;
  }
  if (driver && (in.arg(kEdgeRenderingFlags).value.bits & 0x1u)) {
    // Both old call-backs are read before either is replaced, and the driver is remembered with
    // them. Saving after the replacement would store our own functions and leave them installed
    // for good.
    in.slot(kEdgeFlagBefore).value.func = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_EDGE_FLAG);
    in.slot(kEdgeGeometryBefore).value.func = KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_EDGE_GEOMETRY);
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_EDGE_FLAG, ki::as_func(edge_flag_cb));
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_EDGE_GEOMETRY, ki::as_func(prim_edge_cb));
    in.slot(kCallBacksReplaced).value.boolean = 1;
    in.slot(kPatchedDriver).value.ptr = driver;
  } else {
    in.slot(kEdgeFlagBefore).value.func = nullptr;
  }
  in.slot(kControlsRead).value.boolean = 1;

  const KtBoolean intersections = in.arg(kShowIntersections).value.boolean;
  in.slot(kIntersectionsBefore).value.boolean = read_control(kIntersections).value.boolean;
  // Controls are written only where the value differs. The postrender makes the same comparison
  // between argument and saved value, so the arguments must not change between the two calls.
  if (in.slot(kIntersectionsBefore).value.boolean != intersections)
    set_control(kIntersections, ki::data_bool(intersections));

  const KtBitfield visible = in.arg(kVisibleEdgesArg).value.bits;
  in.slot(kVisibleBefore).value.bits = read_control(kVisibleEdges).value.bits;
  if (in.slot(kVisibleBefore).value.bits != visible) set_control(kVisibleEdges, ki::data_bits(visible));

  const KtBitfield ignored = in.arg(kIgnoreEdges).value.bits;
  // The argument names the edges to leave out while the control names those to consider, so one is
  // the complement of the other. Ignoring 0xF010 gives a control whose low 16 bits are 0x0FEF,
  // with all higher bits set. The slot holds the inverted value, and the postrender inverts it
  // back.
  in.slot(kIgnoredBefore).value.bits = ~read_control(kConsideredEdges).value.bits;
  if (in.slot(kIgnoredBefore).value.bits != ignored) set_control(kConsideredEdges, ki::data_bits(~ignored));

  const KtBitfield marked = read_control(kMarkedEdges).value.bits;
  in.slot(kMarkedBefore).value.bits = marked;
  // The control changes in two cases: exclusion is wanted and the word is not exactly 0x400000, or
  // it is not wanted and the word is exactly that. With exclusion off, a word such as 0x400001
  // stays as it is. kMarkedChanged records the outcome for the postrender.
  if (in.on(kExcludeMarkedEdges) && marked != kExcludeMarked) {
    set_control(kMarkedEdges, ki::data_bits(kExcludeMarked));
    in.slot(kMarkedChanged).value.boolean = 1;
  } else if (!in.on(kExcludeMarkedEdges) && marked == kExcludeMarked) {
    set_control(kMarkedEdges, ki::data_bits(0));
    in.slot(kMarkedChanged).value.boolean = 1;
  }
  return 0;
}

KtStatus ki_shader_function_vector_interface(KtShaderProto *, void *, void *data) {
  const Instance in{sl::data_of(data)};
  // A failed render is passed to the global status call-back if one is installed. The function
  // itself returns 0 either way, so its caller does not learn of the failure from the return
  // value.
  const KtStatus s = KiExecute(in.wireframe() ? kProcessWireframe : kProcessHiddenLine);
  if (s != 0)
    if (auto report = ki::callback<SetGlobalStatus>(kCbSetGlobalStatus)) report(s);
  return 0;
}

KtStatus ki_postrender_function_vector_interface(void *data) {
  const Instance in{sl::data_of(data)};
  if (in.slot(kControlsRead).value.boolean) {
    if (in.arg(kShowIntersections).value.boolean != in.slot(kIntersectionsBefore).value.boolean)
      set_control(kIntersections, ki::data_bool(in.slot(kIntersectionsBefore).value.boolean));
    if (in.arg(kIgnoreEdges).value.bits != in.slot(kIgnoredBefore).value.bits)
      set_control(kConsideredEdges, ki::data_bits(~in.slot(kIgnoredBefore).value.bits));
    if (in.arg(kVisibleEdgesArg).value.bits != in.slot(kVisibleBefore).value.bits)
      set_control(kVisibleEdges, ki::data_bits(in.slot(kVisibleBefore).value.bits));
    if (in.slot(kMarkedChanged).value.boolean) {
      set_control(kMarkedEdges, ki::data_bits(in.slot(kMarkedBefore).value.bits));
      in.slot(kMarkedChanged).value.boolean = 0;
    }
    // Clearing the flag makes a second postrender without a new prerender harmless to the
    // controls, which may have been set by others by then.
    in.slot(kControlsRead).value.boolean = 0;
  }
  // The call-backs go back on the driver that got ours, whichever is current now.
  auto *patched = static_cast<_KtDriver *>(in.slot(kPatchedDriver).value.ptr);
  if (in.slot(kCallBacksReplaced).value.boolean && patched) {
    // A saved call-back may be null, and null is then what goes back. The line colour is not
    // restored to an earlier value: the driver is left with black.
    KiDriverSetCallBack(patched, KI_CALLBACK_DRIVER_EDGE_FLAG, in.slot(kEdgeFlagBefore).value.func);
    KiDriverSetCallBack(patched, KI_CALLBACK_DRIVER_EDGE_GEOMETRY, in.slot(kEdgeGeometryBefore).value.func);
    set_colour(patched, KtColour{0, 0, 0});
  }
  in.slot(kCallBacksReplaced).value.boolean = 0;
  in.slot(kPatchedDriver).value.ptr = nullptr;
  return 0;
}

constexpr KtType B = KI_TYPE_BOOLEAN, BF = KI_TYPE_BITFIELD, P = KI_TYPE_POINTER;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
// The defaults in the table below lie inside these masks: 0x8 in 0xD, 0xF010 in 0xF216 and 0x1 in
// 0x1.
constexpr KtNat32 kVisibleMask[] = {0xDu}, kIgnoreMask[] = {0xF216u}, kFlagsMask[] = {0x1u};

// "show all edges" defaults to 1, so an untouched style draws a wireframe. The arguments after
// "line colour" take effect only once it is turned off and the hidden-line renderer is there.
const Param kVectorParams[] = {
    {.name = "show all edges", .type = B, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD70, .uid = 49},
    {.name = "line colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(0, 0, 0), .version = KI_VERSION_RAVD70,
     .uid = 50, .range = at_least(0), .hint = between(0, 1)},
    {.name = "visible edges", .type = BF, .flags = kOwn, .def = num(0x8), .version = KI_VERSION_RAVD70, .uid = 51,
     .choices = kVisibleMask},
    {.name = "show intersections", .type = B, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD70, .uid = 52},
    {.name = "ignore edges", .type = BF, .flags = kOwn, .def = num(0xF010), .version = KI_VERSION_RAVD70, .uid = 53,
     .choices = kIgnoreMask},
    {.name = "exclude marked edges", .type = B, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD70, .uid = 54},
    {.name = "edge rendering flags", .type = BF, .flags = kOwn, .def = num(0x1), .version = KI_VERSION_RAVD73,
     .uid = 55, .choices = kFlagsMask},
};

// Flags and bit fields start at 0. The pointer slots get no default, so code must consult
// kCallBacksReplaced before it trusts the saved call-backs.
constexpr Param slot(KtType type, bool zero) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM,
               .def = zero ? num(0) : none()};
}
const Param kVectorUniforms[] = {
    slot(B, true), slot(BF, true), slot(BF, true), slot(BF, true), slot(B, true),  slot(B, true),
    slot(B, true), slot(B, true),  slot(P, false), slot(P, false), slot(P, false), slot(P, false),
};
// Only the number of slots is checked here. Swapping two entries of different types would still
// compile, so a change to Slot needs the same change in the table.
static_assert(std::size(kVectorUniforms) == kSlotCount);

constexpr KtNat32 kVectorCapabilities[] = {sl::kInterfaceKind, kRenderStyle, kLineStyle};

}  // namespace

// Preview and full rendering share one function, so the choice between wireframe and hidden line
// is the same in both.
KtStatus kss_vector_interface(void) {
  return register_shader({.name = "vector",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = KI_VERSION_RAVD70,
                          .params = kVectorParams,
                          .uniforms = kVectorUniforms,
                          .roles = {.preview = ki_shader_function_vector_interface,
                                    .full = ki_shader_function_vector_interface,
                                    .uniforms = ki_uniforms_function_vector_interface,
                                    .prerender = ki_prerender_function_vector_interface,
                                    .postrender = ki_postrender_function_vector_interface},
                          .capabilities = kVectorCapabilities});
}
