// The plain shaders: the "plain" colour, the "constant" reflectance, the "plain" and
// "plain coverage" transparencies and the five "none" shaders.

#include "sl_internal.h"

namespace {

using namespace ki::shframe;

// Flag sets for the parameter and uniform tables below. An argument row carries kOwn or
// kPredefined, a uniform row one of the two uniform sets.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kSoftwareUniform = KI_PARAM_TYPE_UNIFORM;
// Added CG and OPENGL2 bits go to uniforms that the program texts name, such as Colour or
// Coverage. kSoftwareUniform lacks them and serves a value that only the C++ shading function
// reads.
constexpr KtBitfield kProgramUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;

// Fills only source, name, type and flags; the other Param fields keep their defaults. A row's
// position in its table is the index the code uses in d->uniforms, so the order of rows matters.
constexpr Param uniform(const char *name, KtType type, KtBitfield flags) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags};
}

// The index is the row number in the shader's own parameter table, and the caller picks the union
// member. Nothing checks the type here, so colour_arg must be used on colour rows and float_arg on
// float rows.
KtColour colour_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.colour; }
KtFloat float_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }

/* ---- "plain" colour ------------------------------------------------------------------------------ */

KtStatus ki_shader_function_plain_colour(KtShaderProto *, void *globals, void *data) {
  // Replaces Co outright, so whatever was in it before is lost. It reads the argument and not the
  // uniform, so the result does not depend on the uniforms function having run.
  sl::globals_of(globals)->Co = colour_arg(sl::data_of(data), 0);
  return 0;
}
// Copies the argument to uniform 0, the "Colour" row, which is where the program text finds it.
KtStatus ki_uniforms_function_plain_colour(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->uniforms[0].value.colour = colour_arg(d, 0);
  return 0;
}
KtStatus ki_load_function_plain_colour(void *data) {
  // Uses OR so that bits already set in flags[7] survive. The bit announces that the program text
  // of this shader writes Co.
  sl::data_of(data)->flags[7] |= sl::kProgramCo;
  return 0;
}
// The load function only sets a flag bit and acquires nothing, so there is nothing to release.
KtStatus ki_unload_function_plain_colour(void *) { return 0; }

// Program counterpart of the C++ function above. The identifier Colour has to match the name in
// kPlainColourUniforms, or the text would refer to a uniform that is not declared there.
constexpr auto cgki_shader_function_plain_colour = hex("Co = Colour;\n");

// The hint is narrower than the range: components above 1 are still within the range, which has
// only a lower limit of 0.
const Param kPlainColourParams[] = {
    {.name = "colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1), .version = KI_VERSION_RAVD56,
     .uid = 49, .range = at_least(0), .hint = between(0, 1)},
};
const Param kPlainColourUniforms[] = {uniform("Colour", KI_TYPE_COLOUR, kProgramUniform)};
// Names the global that the shading function writes. The "constant" reflectance registers the same
// list, since it writes Co too.
constexpr const char *kCo[] = {"Co"};
constexpr KtNat32 kColourCapabilities[] = {sl::kColourKind};

/* ---- "constant" reflectance ----------------------------------------------------------------------------- */

KtStatus ki_shader_function_constant_reflectance(KtShaderProto *, void *globals, void *data) {
  // Works in place on the Co it finds, so the surface colour has to be there first and each
  // further call scales it again. Nothing is clamped: Co (0.5, 0.2, 1) with brightness 2 becomes
  // (1, 0.4, 2).
  KtShaderGlobals *g = sl::globals_of(globals);
  const KtFloat b = float_arg(sl::data_of(data), 0);
  g->Co = KtColour{g->Co.r * b, g->Co.g * b, g->Co.b * b};
  return 0;
}
// Feeds the program only; the C++ function above takes brightness from the argument.
KtStatus ki_uniforms_function_constant_reflectance(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->uniforms[0].value.flt = float_arg(d, 0);
  return 0;
}
KtStatus ki_load_function_constant_reflectance(void *data) {
  // The same bit as for the "plain" colour, because this program text also changes Co.
  sl::data_of(data)->flags[7] |= sl::kProgramCo;
  return 0;
}
KtStatus ki_unload_function_constant_reflectance(void *) { return 0; }

// The compound assignment matters: a plain assignment would throw away the colour computed before
// this text, just as in the C++ function.
constexpr auto cgki_shader_function_constant_reflectance = hex("Co *= brightness;\n");

// "brightness" must stay the first row, since both functions above fetch it as argument 0. The two
// predefined rows have identifiers of their own, 5 and 6, apart from the shader's own numbering
// from 49.
const Param kConstantParams[] = {
    {.name = "brightness", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD77,
     .uid = 49, .range = at_least(0)},
    {.name = "reflectance kd", .type = KI_TYPE_FLOAT, .flags = kPredefined, .def = num(0),
     .version = KI_VERSION_RAVD56, .uid = 5},
    {.name = "reflectance kt", .type = KI_TYPE_FLOAT, .flags = kPredefined, .def = num(0),
     .version = KI_VERSION_RAVD56, .uid = 6},
};
const Param kConstantUniforms[] = {uniform("brightness", KI_TYPE_FLOAT, kProgramUniform)};
constexpr KtNat32 kReflectanceCapabilities[] = {sl::kReflectanceKind};

/* ---- "plain" and "plain coverage" transparencies ---------------------------------------------------------- */

// "colour" is the opacity per component: the transmitted colour is its complement.
KtStatus ki_shader_function_plain_transparency(KtShaderProto *, void *globals, void *data) {
  // Unlike the "plain" colour, this reads a uniform and not the argument, so
  // ki_uniforms_function_plain_transparency has to run first and again after the colour changes.
  sl::globals_of(globals)->To = sl::data_of(data)->uniforms[0].value.colour;
  return 0;
}
KtStatus ki_uniforms_function_plain_transparency(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtColour c = colour_arg(d, 0);
  // Software and program need different values: uniform 0 takes the complement, for To, and
  // uniform 1 the colour as given, for the program's Alpha. For example, colour (1, 0.25, 0) gives
  // To (0, 0.75, 1).
  d->uniforms[0].value.colour = KtColour{1.0f - c.r, 1.0f - c.g, 1.0f - c.b};
  d->uniforms[1].value.colour = c;
  // This shader registers no load function, so the program flag is set here. Repeating the OR at
  // every update changes nothing further.
  d->flags[7] |= sl::kProgramAlpha;
  return 0;
}

// The program reduces the three opacities to one Alpha by averaging them: (0.6, 0.3, 0.3) sums to
// 1.2 and gives about 0.4. The software path keeps the components apart in To.
constexpr auto cgki_shader_function_plain_transparency = hex("Alpha = (Colour.r + Colour.g + Colour.b) * 0.3333;\n");
// The GLSL text is the Cg one.
constexpr const auto &openglki_shader_function_plain_transparency = cgki_shader_function_plain_transparency;

// Here the range is closed at both ends, unlike that of the "plain" colour. The complement stays
// between 0 and 1 only for such input; a component of 1.5 would give -0.5, and the uniforms
// function does not clamp.
const Param kPlainTransparencyParams[] = {
    {.name = "colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1), .version = KI_VERSION_RAVD56,
     .uid = 49, .range = between(0, 1), .hint = between(0, 1)},
};
// The order is fixed by the uniforms function: row 0 is the complement, kept from the program by
// its flags, and row 1 is the colour the program reads.
const Param kPlainTransparencyUniforms[] = {uniform("Unnamed", KI_TYPE_COLOUR, kSoftwareUniform),
                                            uniform("Colour", KI_TYPE_COLOUR, kProgramUniform)};
constexpr const char *kTo[] = {"To"};
constexpr KtNat32 kTransparencyCapabilities[] = {sl::kTransparencyKind};

// Writes the single value alpha and leaves To alone, whereas the "plain" transparency does the
// reverse. It reads the argument directly and so works without the uniform.
KtStatus ki_shader_function_plain_coverage_transparency(KtShaderProto *, void *globals, void *data) {
  sl::globals_of(globals)->alpha = float_arg(sl::data_of(data), 0);
  return 0;
}
KtStatus ki_uniforms_function_plain_coverage_transparency(void *data) {
  KtShaderData *d = sl::data_of(data);
  // Uniform 0 is the "Coverage" row, the only input of the program text.
  d->uniforms[0].value.flt = float_arg(d, 0);
  return 0;
}
KtStatus ki_load_function_plain_coverage_transparency(void *data) {
  sl::data_of(data)->flags[7] = sl::kProgramAlpha;
  return 0;
}
KtStatus ki_unload_function_plain_coverage_transparency(void *) { return 0; }

// The statement uses no vector type or language-specific function, so it reads the same in Cg and
// GLSL.
constexpr auto cgki_shader_function_plain_coverage_transparency = hex("Alpha = Coverage;\n");
constexpr auto openglki_shader_function_plain_coverage_transparency = hex("Alpha = Coverage;\n");

// The default of 1 gives alpha 1, and 0 gives alpha 0, as the value is passed on without any
// conversion.
const Param kCoverageParams[] = {
    {.name = "coverage", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD56,
     .uid = 49, .range = between(0, 1)},
};
const Param kCoverageUniforms[] = {uniform("Coverage", KI_TYPE_FLOAT, kProgramUniform)};
constexpr const char *kAlpha[] = {"alpha"};

/* ---- the "none" shaders ---------------------------------------------------------------------------------- */

// Every member leaves the sample's globals as the pipeline put them.
KtStatus ki_shader_function_none_background(KtShaderProto *, void *, void *) { return 0; }
// The globals and data parameters are left unnamed because neither is touched; the function exists
// to fill the shading role with something that returns status 0.
KtStatus ki_shader_function_none_displacement(KtShaderProto *, void *, void *) { return 0; }
KtStatus ki_shader_function_none_foreground(KtShaderProto *, void *, void *) { return 0; }
KtStatus ki_shader_function_none_tone(KtShaderProto *, void *, void *) { return 0; }
KtStatus ki_shader_function_none_transparency(KtShaderProto *, void *, void *) { return 0; }

// The background clears the calling thread's background colour at every reset: it
// never counts as up to date.
KtStatus ki_uniforms_function_none_background(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->flags[KI_SHADER_FLAG_CHAIN] = 2;
  // Black is stored here because the shading function does not write Cb. When there are no globals
  // to write to, the clear is skipped, yet the data is still marked invalid below, so the next
  // reset comes through here again.
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->Cb = KtColour{0, 0, 0};
  KsShaderDataMarkInvalid(d);
  return 0;
}
// Sets the same chain flag as the background, but neither writes globals nor marks the data
// invalid, so it does not force another evaluation.
KtStatus ki_uniforms_function_none_foreground(void *data) {
  sl::data_of(data)->flags[KI_SHADER_FLAG_CHAIN] = 2;
  return 0;
}
// The "none" shaders register no parameters and no uniforms, so these three have nothing to
// derive.
KtStatus ki_uniforms_function_none_displacement(void *) { return 0; }
KtStatus ki_uniforms_function_none_tone(void *) { return 0; }
KtStatus ki_uniforms_function_none_transparency(void *) { return 0; }

// Only the background hands none_shader a list of globals, as it is the only one of the five that
// writes one.
constexpr const char *kCb[] = {"Cb"};
constexpr KtNat32 kBackgroundCapabilities[] = {sl::kBackgroundKind};
constexpr KtNat32 kDisplacementCapabilities[] = {sl::kDisplacementKind};
constexpr KtNat32 kForegroundCapabilities[] = {sl::kForegroundKind};
constexpr KtNat32 kToneCapabilities[] = {sl::kToneKind};

// Builds the record shared by the five "none" shaders. Parameters, uniforms, load, unload and
// program texts are left at their defaults. The spans do not own their elements, so callers pass
// tables at namespace scope, or {} where no global is written.
Shader none_shader(KtNat32 class_id, KtNat32 version, KtShaderExecuteFunc shading, KtShaderDataMethod uniforms,
                   std::span<const char *const> globals, std::span<const KtNat32> capabilities) {
  return Shader{.name = "none",
                .class_id = class_id,
                .version = version,
                .globals = globals,
                .roles = {.preview = shading, .full = shading, .uniforms = uniforms},
                .capabilities = capabilities};
}

}  // namespace

// Registers one function for both preview and full shading, so the two qualities give the same
// colour. The Cg text also serves as GLSL because the assignment is valid in both. The text
// constants have static storage, so the pointers handed over stay good after the call.
KtStatus kss_plain_colour(void) {
  return register_shader({.name = "plain",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kPlainColourParams,
                          .uniforms = kPlainColourUniforms,
                          .globals = kCo,
                          .roles = {.preview = ki_shader_function_plain_colour,
                                    .full = ki_shader_function_plain_colour,
                                    .uniforms = ki_uniforms_function_plain_colour,
                                    .load = ki_load_function_plain_colour,
                                    .unload = ki_unload_function_plain_colour},
                          .cg = cgki_shader_function_plain_colour.c_str(),
                          .glsl = cgki_shader_function_plain_colour.c_str(),
                          .capabilities = kColourCapabilities});
}

// Lists Co as its global because it rewrites the colour in place. As above, one text serves both
// program languages.
KtStatus kss_constant_reflectance(void) {
  return register_shader({.name = "constant",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kConstantParams,
                          .uniforms = kConstantUniforms,
                          .globals = kCo,
                          .roles = {.preview = ki_shader_function_constant_reflectance,
                                    .full = ki_shader_function_constant_reflectance,
                                    .uniforms = ki_uniforms_function_constant_reflectance,
                                    .load = ki_load_function_constant_reflectance,
                                    .unload = ki_unload_function_constant_reflectance},
                          .cg = cgki_shader_function_constant_reflectance.c_str(),
                          .glsl = cgki_shader_function_constant_reflectance.c_str(),
                          .capabilities = kReflectanceCapabilities});
}

// Shares the name "plain" with the colour shader; the class identifier tells them apart. No load
// or unload is given, since the uniforms function sets the program flag itself.
KtStatus kss_plain_transparency(void) {
  return register_shader({.name = "plain",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kPlainTransparencyParams,
                          .uniforms = kPlainTransparencyUniforms,
                          .globals = kTo,
                          .flags = flags_with(0, 2),
                          .roles = {.preview = ki_shader_function_plain_transparency,
                                    .full = ki_shader_function_plain_transparency,
                                    .uniforms = ki_uniforms_function_plain_transparency},
                          .cg = cgki_shader_function_plain_transparency.c_str(),
                          .glsl = openglki_shader_function_plain_transparency.c_str(),
                          .capabilities = kTransparencyCapabilities});
}

// Has the same class and capabilities as the "plain" transparency, so only the name and the tables
// set it apart. Its global is alpha, not To.
KtStatus kss_plain_coverage_transparency(void) {
  return register_shader({.name = "plain coverage",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kCoverageParams,
                          .uniforms = kCoverageUniforms,
                          .globals = kAlpha,
                          .flags = flags_with(0, 1),
                          .roles = {.preview = ki_shader_function_plain_coverage_transparency,
                                    .full = ki_shader_function_plain_coverage_transparency,
                                    .uniforms = ki_uniforms_function_plain_coverage_transparency,
                                    .load = ki_load_function_plain_coverage_transparency,
                                    .unload = ki_unload_function_plain_coverage_transparency},
                          .cg = cgki_shader_function_plain_coverage_transparency.c_str(),
                          .glsl = openglki_shader_function_plain_coverage_transparency.c_str(),
                          .capabilities = kTransparencyCapabilities});
}

// The status of register_shader is handed straight back, here as in the other registration
// functions, so the caller has to look at it.
KtStatus kss_none_background(void) {
  return register_shader(none_shader(KI_SHADER_CLASS_BACKGROUND, KI_VERSION_RAVD56, ki_shader_function_none_background,
                                     ki_uniforms_function_none_background, kCb, kBackgroundCapabilities));
}
KtStatus kss_none_displacement(void) {
  return register_shader(none_shader(KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_RAVD56,
                                     ki_shader_function_none_displacement, ki_uniforms_function_none_displacement, {},
                                     kDisplacementCapabilities));
}
KtStatus kss_none_foreground(void) {
  return register_shader(none_shader(KI_SHADER_CLASS_FOREGROUND, KI_VERSION_RAVD56, ki_shader_function_none_foreground,
                                     ki_uniforms_function_none_foreground, {}, kForegroundCapabilities));
}
// The tone shader carries a different version from the other four, which is why none_shader takes
// the version as a parameter.
KtStatus kss_none_tone(void) {
  return register_shader(none_shader(KI_SHADER_CLASS_TONE, KI_VERSION_RAVD75, ki_shader_function_none_tone,
                                     ki_uniforms_function_none_tone, {}, kToneCapabilities));
}
// Uses the capability list of the two plain transparencies, as all three belong to the same class.
KtStatus kss_none_transparency(void) {
  return register_shader(none_shader(KI_SHADER_CLASS_TRANSPARENCY, KI_VERSION_RAVD56,
                                     ki_shader_function_none_transparency, ki_uniforms_function_none_transparency, {},
                                     kTransparencyCapabilities));
}
