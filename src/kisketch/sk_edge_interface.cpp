// The interface shaders of the edge-and-shading styles: "lines and shadow",
// "cartoon", "ink print" and "colour wash" on the common frame, and "lines and colour
// fill", whose twenty arguments are built one by one by its own builders.

#include <cstring>

#include "ki_collection.h"
#include "ki_param.h"
#include "kimemman.h"
#include "sk_edge.h"
#include "sk_interface.hpp"

namespace kisketch {
namespace {

using namespace ki::shframe;
using namespace iface;

// Describes five sketch styles to the renderer as interface shaders, each with an argument list, a
// load function that creates the style object and a uniforms function that copies the arguments
// into it. Four of them are plain tables handed to interface() and register_shader(). The fifth
// builds its definitions, prototype and entries step by step, and must therefore track who owns
// each piece until the prototype takes it over. In both cases the feed numbers have to agree with
// the parameter tables of the style classes.
constexpr KtNat32 kV76 = KI_VERSION_RAVD76, kV65 = KI_VERSION_RAVD65;

/* ---- "lines and shadow" ------------------------------------------------------------------------- */

const Param kLinesShadowParams[] = {
    own("fill colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 49, kColourRange, kUnit, kV76),
    own("use background", KI_TYPE_BOOLEAN, num(1), 50, {}, {}, kV76),
    colour("line colour", rgb(0, 0, 0), 51),
    own("line width", KI_TYPE_FLOAT, num(0.5), 52, between(0.1, 20), between(0.5, 10), kV65),
    colour("shadow colour", rgb(0, 0, 0), 53),
    anti_aliasing(54),
};
// Style parameters 0 to 2 are the older arguments; 3 and 4 the two that came first.
constexpr KtNat32 kLinesShadowFeeds[] = {2, 3, 4, 0, 1};

KtStatus ki_load_function_lines_and_shadow_interface(void *d) { return load(d, KiSketchStyleCreateLinesShadows); }
// The feed list is indexed by style parameter and holds argument positions: parameter 0, the line
// colour, comes from argument 2, and parameter 3, the fill colour, from argument 0.
KtStatus ki_uniforms_function_lines_and_shadow_interface(void *d) { return uniforms(d, kLinesShadowFeeds); }

/* ---- "cartoon" and "ink print" -------------------------------------------------------------------- */

const Param kCartoonParams[] = {
    colour("line colour", rgb(0, 0, 0), 49),
    own("line width", KI_TYPE_FLOAT, num(1), 50, between(0.1, 20), between(0.5, 10)),
    anti_aliasing(51),
};
const Param kInkPrintParams[] = {
    colour("ink colour", rgb(0, 0, 0), 49),
    own("gap width", KI_TYPE_FLOAT, num(1), 50, between(0.1, 20), between(0.5, 10)),
    anti_aliasing(51),
};
// Shared by both styles, whose parameter 0 is a colour and parameter 1 a width, in the same order
// as their arguments. The anti-aliasing argument is left out because it is not a style parameter.
constexpr KtNat32 kColourWidthFeeds[] = {0, 1};

// The load function alone decides which style class is made; the cartoon and ink print uniforms
// functions are otherwise alike.
KtStatus ki_load_function_cartoon_interface(void *d) { return load(d, KiSketchStyleCreateCartoon); }
KtStatus ki_uniforms_function_cartoon_interface(void *d) { return uniforms(d, kColourWidthFeeds); }
KtStatus ki_load_function_ink_print_interface(void *d) { return load(d, KiSketchStyleCreateInkPrint); }
KtStatus ki_uniforms_function_ink_print_interface(void *d) { return uniforms(d, kColourWidthFeeds); }

/* ---- "colour wash" ------------------------------------------------------------------------------------ */

const Param kColourWashParams[] = {
    own("line width", KI_TYPE_FLOAT, num(1), 49, between(0.1, 20)),
    colour("line colour", rgb(0, 0, 0), 50),
    own("mottling", KI_TYPE_FLOAT, num(0.4), 51, kUnit),
    own("wash", KI_TYPE_FLOAT, num(0.5), 52, kUnit),
    anti_aliasing(53),
};
// Argument order and parameter order are the same here, so inserting an argument in the table
// above shifts the numbers.
constexpr KtNat32 kColourWashFeeds[] = {0, 1, 2, 3};

KtStatus ki_load_function_colour_wash_interface(void *d) { return load(d, KiSketchStyleCreateColourWash); }
KtStatus ki_uniforms_function_colour_wash_interface(void *d) { return uniforms(d, kColourWashFeeds); }

/* ---- "lines and colour fill" -------------------------------------------------------------------------- */

constexpr const char *kFillName = "lines and colour fill";
constexpr KtNat32 kFillVersion = KI_VERSION_RAVD75;
// The second number is the position of "anti aliasing" in kFillArgs and must follow that row if it
// moves.
constexpr KtNat32 kFillArguments = 20, kFillAntiAliasing = 2;

// One argument of the shader, with the style parameter it feeds.
struct FillArg {
  const char *name;
  KtType type;
  // A colour uses the three values; a float or boolean uses the first, and the rest stay zero.
  float def[3];
  Limits range, hint;
  // The style parameter number, the reverse direction of the feed lists above, which hold argument
  // positions.
  KtNat32 feeds;
};
// For arguments with no bounds, the booleans among them; limit() returns at once for it.
constexpr Limits kNone = {};
// The array takes its size from kFillArguments, so too few rows would still compile and leave
// empty ones with a null name. The order of the rows is the argument order that the uniforms
// function and the numbered builders rely on. The 0 in the "anti aliasing" row is not used as a
// feed, because that position is skipped.
const FillArg kFillArgs[kFillArguments] = {
    {"line colour", KI_TYPE_COLOUR, {0, 0, 0}, at_least(0), between(0, 1), 20},
    {"line width", KI_TYPE_FLOAT, {1}, between(0.1, 20), between(0.5, 10), 15},
    {"anti aliasing", KI_TYPE_BOOLEAN, {0}, kNone, kNone, 0},
    {"solid lines", KI_TYPE_BOOLEAN, {1}, kNone, kNone, 16},
    {"line erosion scale", KI_TYPE_FLOAT, {1}, at_least(0), kNone, 18},
    {"post process lines", KI_TYPE_BOOLEAN, {0}, kNone, kNone, 17},
    {"stroke density", KI_TYPE_FLOAT, {10}, at_least(0), between(1, 20), 1},
    {"stroke width", KI_TYPE_FLOAT, {1.2f}, at_least(0.01), between(0.5, 20), 2},
    {"stroke variance", KI_TYPE_FLOAT, {0.2f}, at_least(0), kNone, 6},
    {"use object colours", KI_TYPE_BOOLEAN, {1}, kNone, kNone, 5},
    {"stroke length", KI_TYPE_FLOAT, {8}, at_least(0.01), between(0.5, 20), 3},
    {"stroke length variance", KI_TYPE_FLOAT, {0.8f}, at_least(0), kNone, 8},
    {"stroke angle", KI_TYPE_FLOAT, {-45}, between(-360, 360), kNone, 4},
    {"stroke angle variance", KI_TYPE_FLOAT, {18}, between(0, 360), kNone, 7},
    {"stroke transparency", KI_TYPE_FLOAT, {0.4f}, between(0, 1), kNone, 13},
    {"stroke use intensity", KI_TYPE_BOOLEAN, {1}, kNone, kNone, 9},
    {"stroke constant colours", KI_TYPE_BOOLEAN, {0}, kNone, kNone, 10},
    {"stroke curve", KI_TYPE_FLOAT, {1}, at_least(0), kNone, 11},
    {"stroke threshold", KI_TYPE_FLOAT, {1}, at_least(0), kNone, 12},
    {"stroke contrast", KI_TYPE_FLOAT, {1}, at_least(0), kNone, 14},
};

// A range or hint: the limits copied for the constraint, which owns them once made.
// The kernel's constraint kinds serve KtFloat and KtColour, so a constraint that is
// not made is one that found no memory: the argument fails with it rather than be
// registered without the bounds that keep its values in.
KtStatus limit(KtParamDef *d, KtNat32 key, const Limits &l) {
  // An absent limit is a success, so make_argument can pass range and hint without testing them.
  if (!l.present) return 0;
  // A colour is bounded per channel, a float once.
  const KtNat32 n = d->type == KI_TYPE_COLOUR ? 3 : 1;
  auto *values = static_cast<KtFloat *>(KiAllocate(2 * n * sizeof(KtFloat)));
  auto *bounded = static_cast<KtBoolean *>(KiAllocate(2 * n * sizeof(KtBoolean)));
  if (!values || !bounded) {
    if (values) KiDeallocate(values);
    if (bounded) KiDeallocate(bounded);
    return kNoMemory;
  }
  for (KtNat32 i = 0; i < n; ++i) {
    // Lower and upper alternate: "line width" gives {0.1, 20}, while the hint of "line colour"
    // gives {0, 1, 0, 1, 0, 1}. The flags below use the same order and tell which bounds count.
    values[2 * i] = KtFloat(l.lower), values[2 * i + 1] = KtFloat(l.upper);
    bounded[2 * i] = l.has_lower, bounded[2 * i + 1] = l.has_upper;
  }
  KtParamConstraint *c = KiParamConstraintCreate(d->type, KiTypeGetDefaultConstraintType(d->type));
  // The constraint does not hold the arrays yet, so they are freed by hand here, and again if the
  // modify call fails.
  if (!c) {
    KiDeallocate(values);
    KiDeallocate(bounded);
    return kNoMemory;
  }
  _data count = ki::data_nat32(n), limits = ki::data_ptr(values), flags = ki::data_ptr(bounded);
  // data_ptr gives a plain pointer tag; the flags need the boolean one.
  flags.type = KI_TYPE_BOOLEAN_PTR;
  _data *arguments[] = {&count, &limits, &flags};
  KtStatus s = KiParamConstraintModify(c, arguments);
  if (s != 0) {
    KiDeallocate(values);
    KiDeallocate(bounded);
    KiParamConstraintDestroy(c);
    return s;
  }
  const _data v = ki::data_ptr(c);
  // From here the arrays belong to the constraint, so destroying it is enough; freeing them as
  // well would release them twice.
  if ((s = KiParameterOverride(d, key, &v)) != 0) KiParamConstraintDestroy(c);
  return s;
}

// The argument at `position`, with its range and hint, into the slot; on a failure
// the slot is left as it was.
KtStatus make_argument(KtNat32 position, KtParamDef **slot) {
  const FillArg &a = kFillArgs[position];
  _data def = ki::data_none();
  def.type = a.type;
  // The default goes into the union member that fits the type; for a boolean, a nonzero number
  // means true.
  if (a.type == KI_TYPE_COLOUR) def.value.colour = KtColour{a.def[0], a.def[1], a.def[2]};
  else if (a.type == KI_TYPE_FLOAT) def.value.flt = a.def[0];
  else def.value.boolean = a.def[0] != 0.0f;
  KtParamDef *d = nullptr;
  // Ids run on from 49, like those in the tables above: position 0 gets 49 and position 19 gets
  // 68.
  KtStatus s = KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.type, 0, a.name, &def, kFillVersion, 49 + position, &d);
  // A success status with no definition is treated as lack of memory, so the lines below can rely
  // on d.
  if (s != 0 || !d) return s ? s : kNoMemory;
  s = limit(d, KI_PARAM_QUERY_RANGE, a.range);
  // The hint is tried only if the range went in; a failure of either destroys the definition, and
  // the slot is not touched.
  if (s == 0) s = limit(d, KI_PARAM_QUERY_HINT, a.hint);
  if (s != 0) {
    KiParameterDestroy(d);
    return s;
  }
  *slot = d;
  return 0;
}

// Gives KiParameterDestroy the shape of a collection's element callback.
KtStatus destroy_definition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

KtStatus ki_load_function_lines_and_colour_fill_interface(void *d) {
  return load(d, KiSketchStyleCreateLinesColourFill);
}

KtStatus ki_uniforms_function_lines_and_colour_fill_interface(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  KcPluginStyle *style = style_of(d);
  // With no style or too short an argument list nothing is fed and the result is still success.
  // The length is tested before args is indexed.
  if (!style || d->arg_count < kFillArguments) return 0;
  for (KtNat32 i = 0; i < kFillArguments; ++i) {
    // This one sets the render quality below instead of a style parameter.
    if (i == kFillAntiAliasing) continue;
    // A local copy, so the style is handed the address of v and not of the shader's own argument.
    _data v = d->args[i];
    // Argument 0, "line colour", goes to parameter 20 and argument 1, "line width", to 15.
    KiSketchStyleSetArg(style, kFillArgs[i].feeds, &v);
  }
  // Like the other sketch styles, so that a full render runs the full post-process.
  set_quality(d, d->args[kFillAntiAliasing].value.boolean != 0);
  return 0;
}

using CurrentProto = KtShaderProto *(*)(void);
using AddCapability = KtStatus (*)(KtShaderProto *, KtNat32);

_data entry(KtFunc f) {
  _data d = ki::data_none();
  d.type = KI_TYPE_FUNC;
  d.value.func = f;
  return d;
}

// Only a failure for want of memory stops the shader; a refused declaration (its
// diagnostic already raised) leaves the prototype without it, as for the other styles.
KtStatus memory_only(KtStatus s) { return (s & 0xFFFFu) == KI_COND_NO_MEMORY ? s : 0; }

// What the prototype under definition carries besides its collections. A prototype
// that could not keep its flags, an entry or a capability for want of memory is not
// registered: it would stand without the uniforms that feed its style, or not be
// found as a sketch style.
KtStatus declare_fill(KtShaderProto *p) {
  const _data flags = ki::data_ptr(const_cast<KtNat32 *>(kFlags.data()));
  KtStatus s = memory_only(KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &flags));
  // The entry functions differ in signature, so each is cast to the one pointer type the prototype
  // stores.
  const auto f = [](auto fn) { return reinterpret_cast<KtFunc>(fn); };
  // Preview and full share one shade function. Unused codes are listed with null so that each is
  // set explicitly.
  const std::pair<KtNat32, KtFunc> entries[] = {
      {KI_SHADER_ENTRY_PREVIEW, f(shade)},
      {KI_SHADER_ENTRY_FULL, f(shade)},
      {KI_SHADER_ENTRY_INVERSE, nullptr},
      {KI_SHADER_ENTRY_AUTOSETUP, nullptr},
      {KI_SHADER_ENTRY_UNIFORMS, f(ki_uniforms_function_lines_and_colour_fill_interface)},
      {KI_SHADER_ENTRY_PRERENDER, nullptr},
      {KI_SHADER_ENTRY_POSTRENDER, nullptr},
      {KI_SHADER_ENTRY_PRESCATTER, nullptr},
      {KI_SHADER_ENTRY_SCATTER_INTEGRAL, nullptr},
      {KI_SHADER_ENTRY_SCATTER, nullptr},
      {KI_SHADER_ENTRY_POSTSCATTER, nullptr},
      {KI_SHADER_ENTRY_LOAD, f(ki_load_function_lines_and_colour_fill_interface)},
      {KI_SHADER_ENTRY_BOUNDS, nullptr},
      {KI_SHADER_ENTRY_ON_SET_ARG, nullptr},
      {KI_SHADER_ENTRY_UNLOAD, f(unload)},
  };
  for (const auto &[code, fn] : entries) {
    const _data v = entry(fn);
    // The loop goes on after a failure and gathers the statuses; one shortage of memory is enough
    // to make the result nonzero.
    s |= memory_only(KiShaderSetEntry(code, &v));
  }
  auto add = ki::callback<AddCapability>(KI_CB_SHADER_PROTOTYPE_ADD_CAPABILITY);
  // If the callback is not there, the result is the no-memory status rather than 0, so the caller
  // sees a failure instead of a shader with no capabilities.
  for (KtNat32 c : kCapabilities) s |= add ? memory_only(add(p, c)) : kNoMemory;
  return s;
}

}  // namespace

KtStatus ki_create_parameters(KtCollection **params, KtCollection **histories) {
  *params = nullptr;
  *histories = nullptr;
  // A temporary array of pointers: on success the definitions move into the collection and only
  // the array is freed.
  auto **slots = static_cast<KtParamDef **>(KiAllocate(kFillArguments * sizeof(KtParamDef *)));
  if (!slots) return kNoMemory;
  // Null marks a slot as not built, which the clean-up below depends on since a failed builder
  // leaves its slot alone.
  std::memset(slots, 0, kFillArguments * sizeof(KtParamDef *));
  using Builder = KtStatus (*)(KtParamDef **);
  // Indexed by argument position; null means the general make_argument is called with that
  // position.
  const Builder own_builders[kFillArguments] = {
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      ki_create_parameter_11, ki_create_parameter_12, ki_create_parameter_13, ki_create_parameter_14,
      nullptr, nullptr, ki_create_parameter_17, ki_create_parameter_18, ki_create_parameter_19};
  KtStatus s = 0;
  // All positions are tried even after a failure, and one nonzero status prevents the collection
  // from being made.
  for (KtNat32 i = 0; i < kFillArguments; ++i)
    s |= own_builders[i] ? own_builders[i](&slots[i]) : make_argument(i, &slots[i]);
  if (s == 0) {
    KtCollection *c = KiCollectionCreate("lines and colour fill_params");
    const KtStatus added = c ? KiCollectionAddList(c, kFillArguments, reinterpret_cast<void **>(slots)) : kNoMemory;
    if (added == 0) {
      *params = c;
    } else {
      // The collection goes with a callback that does nothing, because the loop below destroys the
      // definitions through their slots. Destroying them here too would release them twice.
      if (c) KiCollectionDestroy(c, [](void *, KtNat32) -> KtStatus { return 0; });
      s |= added;
    }
  }
  // Reached with definitions still in the slots if a builder, the collection or the adding failed;
  // *params is null in those cases.
  if (s != 0)
    for (KtNat32 i = 0; i < kFillArguments; ++i)
      if (slots[i]) KiParameterDestroy(slots[i]);
  KiDeallocate(slots);
  return s;
}

// The position must agree with the number in the name and with this function's place in
// own_builders; a mismatch would put an argument in the wrong slot.
KtStatus ki_create_parameter_11(KtParamDef **slot) { return make_argument(11, slot); }
KtStatus ki_create_parameter_12(KtParamDef **slot) { return make_argument(12, slot); }
KtStatus ki_create_parameter_13(KtParamDef **slot) { return make_argument(13, slot); }
KtStatus ki_create_parameter_14(KtParamDef **slot) { return make_argument(14, slot); }
KtStatus ki_create_parameter_17(KtParamDef **slot) { return make_argument(17, slot); }
KtStatus ki_create_parameter_18(KtParamDef **slot) { return make_argument(18, slot); }
KtStatus ki_create_parameter_19(KtParamDef **slot) { return make_argument(19, slot); }

// One shade function serves preview and full. The style is made in load, fed in uniforms and given
// up in unload, so these entries belong together.
KtStatus kss_lines_and_shadow_interface() {
  return register_shader(interface("lines and shadow", kLinesShadowParams,
                                   {.preview = shade, .full = shade,
                                    .uniforms = ki_uniforms_function_lines_and_shadow_interface,
                                    .load = ki_load_function_lines_and_shadow_interface, .unload = unload}));
}
KtStatus kss_cartoon_interface() {
  return register_shader(interface("cartoon", kCartoonParams,
                                   {.preview = shade, .full = shade, .uniforms = ki_uniforms_function_cartoon_interface,
                                    .load = ki_load_function_cartoon_interface, .unload = unload}));
}
KtStatus kss_ink_print_interface() {
  return register_shader(interface("ink print", kInkPrintParams,
                                   {.preview = shade, .full = shade,
                                    .uniforms = ki_uniforms_function_ink_print_interface,
                                    .load = ki_load_function_ink_print_interface, .unload = unload}));
}
KtStatus kss_colour_wash_interface() {
  return register_shader(interface("colour wash", kColourWashParams,
                                   {.preview = shade, .full = shade,
                                    .uniforms = ki_uniforms_function_colour_wash_interface,
                                    .load = ki_load_function_colour_wash_interface, .unload = unload}));
}

KtStatus kss_lines_and_colour_fill_inter() {
  KtHistory *names = nullptr;
  KtCollection *params = nullptr, *histories = nullptr, *uniform_defs = nullptr;
  // The three pieces are built regardless of each other's result; the prototype is tried only if
  // all succeeded, and the end of the function releases what is left.
  KtStatus s = make_names(KI_SHADER_CLASS_INTERFACE, kFillName, kFillVersion, &names);
  s |= ki_create_parameters(&params, &histories);
  s |= make_parameters(kUniforms, "lines and colour fill_uniforms", &uniform_defs);
  if (s == 0) {
    s = KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, names, params, histories, uniform_defs);
    auto current = ki::callback<CurrentProto>(KI_CB_SHADER_GET_CURRENT_PROTO);
    KtShaderProto *p = current ? current() : nullptr;
    // The current prototype is ours if it holds the same names pointer. This is tested whatever
    // the create call returned, because ownership depends on it and not on the status.
    if (p && p->names == names) {
      // The prototype under definition owns them now.
      names = nullptr;
      // Clearing the locals keeps the releases below from freeing what the prototype now holds.
      params = uniform_defs = nullptr;
      // Entries and flags are added only to a prototype whose creation succeeded.
      if (s == 0) s = declare_fill(p);
    } else if (s == 0) {
      // Creation reported success, yet the prototype being defined is not the one built from these
      // names, so there is nothing to declare on.
      s = kBadArg;
    }
  }
  // These calls matter on the paths where no prototype took the pieces over.
  release_names(names);
  if (params) KiCollectionDestroy(params, destroy_definition);
  release_parameters(uniform_defs, true);
  // Called on failure as well, with the status gathered so far, so the commit step learns how the
  // definition ended.
  return KiShaderPrototypeCommit(s);
}

}  // namespace kisketch
