// Writing program text: the growing text buffer of a program half and the GLSL
// declarations and function of one shader part.

#include <cstdio>
#include <cstring>
#include <string>

#include "gl_program.h"
#include "kimemman.h"

namespace kiopengl {

namespace {

// Writers OR the statuses of their calls together, so this code survives to the caller even when
// later writes succeed.
constexpr KtStatus kNoMemory = 6;

// Rounds up to a whole number of steps: exactly one step of bytes stays one step, one byte more
// gives two, and zero gives zero.
KtNat32 steps_for(size_t bytes) {
  return static_cast<KtNat32>((bytes + kSourceStep - 1) / kSourceStep * kSourceStep);
}

// What the two languages write differently in a part's function.
struct Dialect {
  // Holding the type table as a function pointer lets one walk over the attributes serve both
  // languages: the same attribute comes out as vec3 or float3.
  const char *(*type_name)(KtNat32);
  const char *vec3, *vec4;
  const char *no_entries;  // before ")\n" when every attribute is a literal
};
const Dialect kGLSL{convert_type_to_glsl, "vec3", "vec4", " void \n"};
const Dialect kCg{convert_type_to_cg, "float3", "float4", " void "};

// Writes a literal as source text with six decimals. A float of 0.5 gives 0.500000, and the colour
// (1, 0, 0.25) gives vec3(1.000000, 0.000000, 0.250000) in GLSL and float3(...) in Cg.
std::string literal_text(const Dialect &d, const GLProgramAttribute &a) {
  char b[192];
  const double f[4] = {a.value.value.floats[0], a.value.value.floats[1], a.value.value.floats[2],
                       a.value.value.floats[3]};
  switch (a.value.type) {
    case KI_TYPE_FLOAT: std::snprintf(b, sizeof b, "%f", f[0]); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: std::snprintf(b, sizeof b, "%s(%f, %f, %f)", d.vec3, f[0], f[1], f[2]); break;
    case KI_TYPE_HPOINT: std::snprintf(b, sizeof b, "%s(%f, %f, %f, %f)", d.vec4, f[0], f[1], f[2], f[3]); break;
    default: return {};
  }
  return b;
}

// The parameter list must agree with the argument list of output_call_function in count and order:
// shadow coordinates first, then the attributes from last to first without literals. A change to
// one needs the same change in the other. With no attributes, both stop early and leave out the
// shadow coordinates too.
KtStatus function_params(const Dialect &d, GLProgramInfo *half, GLProgramShader *part) {
  if (part->attribute_count == 0) return program_source_output(half, " void )\n");
  KtStatus s = program_source_output(half, "\n");
  // The comma is put before an entry and not after it, since skipped literals make it impossible
  // to know in advance which entry is the last.
  bool written = false;
  auto entry = [&](const char *type, const char *name) {
    if (written) s |= program_source_output(half, ",\n");
    s |= program_source_output(half, "  in ") | program_source_output(half, type) |
         program_source_output(half, "  ") | program_source_output(half, name);
    written = true;
  };
  if (part->flags & kTakesShadowCoordinates) entry(d.vec4, "ShadowTexCoords");
  // Testing before decrementing lets an unsigned index run down through 0: a count of 3 visits 2,
  // 1, 0. With a float at 0, a literal at 1 and a vec3 at 2, the vec3 is written first, then the
  // float.
  for (KtNat32 i = part->attribute_count; i-- > 0;) {
    const GLProgramAttribute &a = part->attributes[i];
    if (a.flags & kAttrLiteral) {
      // shader_function reads this mark after the header is written, to decide whether a block of
      // constants must follow.
      part->has_literals = 1;
      continue;
    }
    // The short uniform_name is used inside the function, because the part's source refers to it.
    // The prefixed name belongs to the global uniform passed in by the call.
    entry(d.type_name(a.type), a.uniform_name);
  }
  if (!written) s |= program_source_output(half, d.no_entries);
  return s | program_source_output(half, ")\n");
}

// Literals become local constants at the top of the body, under the same names parameters would
// have, so the part's source reads both kinds alike. Changing such a value means writing the
// program text again, which ks_gl_literal_changed detects.
KtStatus shader_literals(const Dialect &d, GLProgramInfo *half, const GLProgramShader *part) {
  KtStatus s = program_source_output(half, "\n");
  for (KtNat32 i = part->attribute_count; i-- > 0;) {
    const GLProgramAttribute &a = part->attributes[i];
    if (!(a.flags & kAttrLiteral)) continue;
    s |= program_source_output(half, "   const ") | program_source_output(half, d.type_name(a.type)) |
         program_source_output(half, "  ") | program_source_output(half, a.uniform_name) |
         program_source_output(half, " = ") | program_source_output(half, literal_text(d, a).c_str()) |
         program_source_output(half, ";\n");
  }
  return s;
}

// The part's source is placed between the braces as it stands, so it must be a function body and
// not a whole function. The function returns void, and its results leave through the shading
// globals. A null part writes nothing and succeeds.
KtStatus shader_function(const Dialect &d, GLProgramInfo *half, GLProgramShader *part) {
  if (!part) return 0;
  KtStatus s = 0;
  if (part->support) s |= program_source_output(half, part->support) | program_source_output(half, "\n");
  s |= program_source_output(half, "\nvoid ") | program_source_output(half, part->name) |
       program_source_output(half, "(") | function_params(d, half, part) | program_source_output(half, "{\n");
  if (part->has_literals) s |= shader_literals(d, half, part);
  return s | program_source_output(half, part->source) | program_source_output(half, "\n") |
         program_source_output(half, "}\n") | program_source_output(half, "\n");
}

// The part's program name, its index and a name: how uniforms are called.

}  // namespace

// Appends to a buffer the half owns, which is allocated on the first write and freed by
// KsOpenGLProgramInfoDestroy. Null or empty text counts as success, so optional text can be passed
// without a test. The text must not point into the buffer itself, since growing may move it.
KtStatus program_source_output(GLProgramInfo *half, const char *text) {
  if (!half || !text || !*text) return 0;
  const size_t n = std::strlen(text);
  if (!half->source) {
    const KtNat32 capacity = steps_for(n + 1);
    half->source = static_cast<char *>(KiAllocate(capacity));
    if (!half->source) return kNoMemory;
    half->capacity = capacity;
    half->length = half->position = 0;
    half->source[0] = 0;
  } else if (half->length + n + 1 >= half->capacity) {
    // The old capacity already covers the present text, so adding at least n + 1 bytes is enough,
    // and the size stays a multiple of the step.
    const KtNat32 capacity = half->capacity + steps_for(n + 1);
    // The result goes to a separate pointer first: if growing fails, half->source still holds the
    // earlier text and can still be freed.
    auto *grown = static_cast<char *>(KiReallocate(half->source, capacity));
    if (!grown) return kNoMemory;
    half->source = grown;
    half->capacity = capacity;
  }
  // Copying n + 1 bytes overwrites the previous terminator and brings the new one, so the buffer
  // is a complete string after each write.
  std::memcpy(half->source + half->length, text, n + 1);
  half->length += static_cast<KtNat32>(n);
  half->position = half->length;
  return 0;
}

KtStatus output_global_var(GLProgramInfo *half, const char *type, const char *name) {
  return program_source_output(half, type) | program_source_output(half, "  ") | program_source_output(half, name) |
         program_source_output(half, ";\n");
}

// The type code is the index, so this table and the GLSL one must keep the same order. Code 0 and
// codes from 11 up give null.
const char *convert_type_to_cg(KtNat32 type) {
  static constexpr const char *kNames[] = {nullptr,     "float ",    "float2",    "float3",      "float4",     "float4x4",
                                           "sampler1D", "sampler2D", "sampler3D", "samplerCUBE", "samplerRECT"};
  return type < 11 ? kNames[type] : nullptr;
}

const char *convert_type_to_glsl(KtNat32 type) {
  // Rectangle textures are read through 2D samplers.
  static constexpr const char *kNames[] = {nullptr,     "float ",    "vec2",      "vec3",        "vec4",     "mat4",
                                           "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler2D"};
  return type < 11 ? kNames[type] : nullptr;
}

KtStatus glsl_output_uniform_param(GLProgramInfo *half, const char *type, const char *name) {
  return program_source_output(half, "uniform ") | program_source_output(half, type) |
         program_source_output(half, "  ") | program_source_output(half, name) | program_source_output(half, ";\n");
}

KtStatus glsl_output_varying_param(GLProgramInfo *half, const char *type, const char *name) {
  return program_source_output(half, "varying ") | program_source_output(half, type) |
         program_source_output(half, " ") | program_source_output(half, name) | program_source_output(half, ";\n");
}

// Declares the uniforms under their prefixed names. Literals are left out here because
// shader_literals writes them as constants, and the part is marked for that.
KtStatus glsl_output_function_uniform_params(GLProgramInfo *half, GLProgramShader *part) {
  if (!part) return 0;
  KtStatus s = 0;
  for (KtNat32 i = part->attribute_count; i-- > 0;) {
    const GLProgramAttribute &a = part->attributes[i];
    if (a.flags & kAttrLiteral) {
      part->has_literals = 1;
      continue;
    }
    s |= glsl_output_uniform_param(half, convert_type_to_glsl(a.type), a.name);
  }
  return s;
}

KtStatus glsl_output_shader_function_params(GLProgramInfo *half, GLProgramShader *part) {
  return function_params(kGLSL, half, part);
}

KtStatus output_glsl_shader_literals(GLProgramInfo *half, const GLProgramShader *part) {
  return shader_literals(kGLSL, half, part);
}

// This has the signature output_shader_functions expects for its write argument, as does its Cg
// counterpart output_program_shader_function.
KtStatus glsl_output_program_shader_function(GLProgramInfo *half, GLProgramShader *part) {
  return shader_function(kGLSL, half, part);
}

KtStatus output_cg_shader_function_params(GLProgramInfo *half, GLProgramShader *part) {
  return function_params(kCg, half, part);
}

KtStatus output_cg_shader_literals(GLProgramInfo *half, const GLProgramShader *part) {
  return shader_literals(kCg, half, part);
}

KtStatus output_program_shader_function(GLProgramInfo *half, GLProgramShader *part) {
  return shader_function(kCg, half, part);
}

KtStatus program_source_output(GLProgramInfo *half, const std::string &text) {
  return program_source_output(half, text.c_str());
}

// The body lines need no indent or line end of their own, and an empty string becomes a blank
// line. The head "float f()" with the line "return 1.0;" gives the head, a brace, the indented
// line, a closing brace and a blank line.
std::string source_function(const char *head, std::initializer_list<const char *> body) {
  std::string t = std::string(head) + "\n{\n";
  for (const char *line : body) t += *line ? std::string("  ") + line + "\n" : "\n";
  return t + "}\n\n";
}

// The result must match the "%s%u%s" format in KsOpenGLProgramParseAttribute, or a call would name
// a uniform that was not declared. Name SpotLight, index 1 and ShadowMatrix give
// SpotLight1ShadowMatrix.
std::string indexed_name(const GLProgramShader *part, const char *name) {
  return std::string(part->name ? part->name : "") + std::to_string(part->index) + (name ? name : "");
}

void source_generation_words(GLProgramInfo *half) {
  half->e_copy = half->features & kSourceECopy;
  half->declared_globals = half->features & kSourceDeclared;
  half->varyings = half->features & kSourceVaryings;
}

KtInt32 source_environment_layout() { return static_cast<KtInt32>(program_environment().layout); }

KtStatus output_global_init(GLProgramInfo *half, const char *name, const char *value) {
  return program_source_output(half, std::string("  ") + name + " = " + value + ";\n");
}

KtStatus output_shader_functions(GLProgramInfo *half, KtStatus (*write)(GLProgramInfo *, GLProgramShader *)) {
  KtStatus s = 0;
  // These five are written whatever their index, while the parts and lights below are written only
  // at index 0, since a second function with the same name and parameters would be a redefinition.
  for (GLProgramShader *p : {half->colour, half->transparency, half->texture_space, half->displacement,
                             half->reflectance})
    s |= write(half, p);
  // Parts that share another's function (a later index) call that one.
  for (GLProgramShader *p : {half->extra_transparency, half->selector})
    if (p && p->index == 0) s |= write(half, p);
  for (KtNat32 i = 0; i < half->light_count; ++i)
    if (half->lights[i] && half->lights[i]->index == 0) s |= write(half, half->lights[i]);
  return s;
}

// Parts hand results to each other through the shading globals, so the order of the calls in main
// is the order in which their effects build up.
KtStatus output_main_calls(GLProgramInfo *half) {
  const auto out = [half](const char *text) { return program_source_output(half, text); };
  KtStatus s = 0;
  if (half->extra_transparency)
    s |= output_call_function(half, half->extra_transparency) | out("\n  if (Alpha == 0.0)\n    discard;\n");
  s |= output_call_function(half, half->texture_space) | output_call_function(half, half->displacement);
  // Alpha is saved so that the two masks can be multiplied apart from it. If Alpha is 0.8 on
  // entry, transparency leaves 0.5 and the selector also 0.5, then DecalAlpha is 0.25 and Alpha
  // ends at 0.2. Alpha is set back to 1.0 between them to keep the first mask out of the second.
  if (half->transparency || half->selector) {
    s |= out("\n  float tmpAlpha = Alpha;\n") | out("\n  float DecalAlpha = 1.0;\n");
    if (half->transparency)
      s |= output_call_function(half, half->transparency) | out("\n  DecalAlpha = Alpha;\n  Alpha = 1.0;\n");
    if (half->selector) s |= output_call_function(half, half->selector) | out("\n  DecalAlpha *= Alpha;\n");
    s |= out("\n  if (DecalAlpha == 0.0)\n    discard;\n\n") | out("  Alpha = tmpAlpha * DecalAlpha;\n");
  }
  s |= output_call_function(half, half->colour);
  // SpecExp is set before the light calls so that lights can read it. The reflectance call comes
  // last, when the lights have left their results in the globals.
  if (half->declared_globals & kSourceSpecular) s |= output_specular_exponent(half, half->reflectance);
  for (KtNat32 i = 0; i < half->light_count; ++i) s |= output_call_function(half, half->lights[i]);
  return s | output_call_function(half, half->reflectance);
}

KtStatus output_call_function(GLProgramInfo *half, const GLProgramShader *part) {
  if (!part) return 0;
  KtStatus s = program_source_output(half, "\n  ") | program_source_output(half, part->name) |
               program_source_output(half, "(");
  if (part->attribute_count == 0) return s | program_source_output(half, " );\n");
  s |= program_source_output(half, "\n");
  bool written = false;
  auto argument = [&](const std::string &name) {
    if (written) s |= program_source_output(half, ",\n");
    s |= program_source_output(half, "    ") | program_source_output(half, name.c_str());
    written = true;
  };
  if (part->flags & kTakesShadowCoordinates) argument(indexed_name(part, "ShadowTexCoords"));
  for (KtNat32 i = part->attribute_count; i-- > 0;) {
    const GLProgramAttribute &a = part->attributes[i];
    // A literal has no parameter to fill, because the function defines it as a constant. The
    // others are passed by their prefixed uniform names.
    if (!(a.flags & kAttrLiteral)) argument(indexed_name(part, a.uniform_name));
  }
  return s | program_source_output(half, ");\n");
}

KtStatus output_specular_exponent(GLProgramInfo *half, const GLProgramShader *part) {
  if (!part) return 0;
  const GLProgramAttribute *chosen = nullptr;
  // The first attribute of this kind wins. Without one nothing is written, and SpecExp keeps the
  // 1.0 from its initial value.
  for (KtNat32 i = 0; i < part->attribute_count && !chosen; ++i)
    if (part->attributes[i].kind == kGlobalSpecularExponent) chosen = &part->attributes[i];
  if (!chosen) return 0;
  return program_source_output(half, "\n  SpecExp = ") |
         program_source_output(half, indexed_name(part, chosen->uniform_name)) | program_source_output(half, ";\n");
}

}  // namespace kiopengl
