// Flattening a material's shaders and the image's lights into a GPU program: which
// shader's own real-time code is used, which is baked into a picture first or replaced
// by a simpler one, and the light parts every program shares.

#include <cstdio>
#include <cstring>

#include "gl_lighting.h"
#include "gl_program.h"
#include "ki_image.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"

namespace kiopengl {

namespace {

constexpr KtStatus kNoMemory = 6, kBadLanguage = 2;
// kConversionKind is the index of the flag word to read; kBake and kReplace are values found in
// it. With any other value choose() keeps the shader it was given.
constexpr KtNat32 kConversionKind = 0, kBake = 1, kReplace = 2;
// Has to cover the kinds that ks_gl_prog_light_supported returns, 0 to 7, because they index the
// counters in KsOpenGLProgramParseLights.
constexpr KtNat32 kLightKinds = 8;
constexpr KtBitfield kFeatureAlpha = 0x40;
constexpr KtBitfield kShadowMatrixFlags = 0x1600;
constexpr KtBitfield kBakeColours = 0x1, kBakeTransparencies = 0x2, kReplaceColours = 0x4,
                     kReplaceTransparencies = 0x8;

// Owns the light parts and shadow matrices. Programs that use lights hold pointers into these
// arrays, not copies, and destroy_program_lights frees them.
ProgramLights g_lights;

// Gives null for a null shader, a missing prototype or a failed query, so callers have to test the
// name before comparing it.
const char *prototype_name(struct _KtShader *shader) {
  KtShaderProto *p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  _data d = ki::data_none();
  if (!p || KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_NAME, nullptr, &d) != 0) return nullptr;
  return d.value.string;
}

bool named(struct _KtShader *shader, std::initializer_list<const char *> names) {
  const char *n = prototype_name(shader);
  if (!n) return false;
  for (const char *c : names)
    if (std::strcmp(n, c) == 0) return true;
  return false;
}

bool shadow_capable(KtInt32 kind) { return kind == 1 || kind == 3 || kind == 5 || kind == 6; }

// On NVIDIA with Cg present, settings 0 and 1 give Cg. Elsewhere GLSL is taken for settings 0 and
// 2 if the context offers it, and Cg is the answer in the remaining cases, including when there is
// no context.
KtNat32 light_language() {
  const Vars &v = *vars();
  const GLContext *c = v.current_gl_context;
  const bool cg = c && c->cg_available, glsl = c && c->glsl_available;
  const KtNat32 setting = v.settings.program_language;
  if (c && c->vendor == kVendorNVIDIA && cg && setting <= 1) return kLanguageCg;
  if (!glsl) return kLanguageCg;
  return setting == 0 || setting == 2 ? kLanguageGLSL : kLanguageCg;
}

// One of the material's shaders (or a shader handed in): the shader whose code the
// program runs, made in `*generated` when the shader is baked or replaced.
struct Choice {
  struct _KtShader *shader;
  KtStatus status;
  bool ends_parse;
};

// What differs between colour and transparency in choose(): the option bits that turn baking and
// replacing on, the prototypes that keep their own code when baking is on, and the bit recorded
// after a replacement.
struct ShaderRule {
  KtNat32 class_id;
  KtBitfield bake_option, replace_option;
  std::initializer_list<const char *> keep_when_baking;
  KtBitfield replaced_bit;
};

constexpr const char *kWrappedImage = "wrapped image";

// Keeps the shader if it has source in the wanted language and no option overrides that. Otherwise
// kind 2 is replaced by a "base" shader and kind 1 is baked into a picture shown by a generated
// shader. The generated shader stays in `*generated`, where the next replacement or bake destroys
// it first.
Choice choose(struct _KtShader *shader, KtNat32 source_kind, const ShaderRule &rule, struct _KtShader **generated,
              GLProgramInfo *half) {
  Choice c{shader, 0, false};
  if (!shader) return c;
  const char *source = nullptr;
  KsShaderGetSource(shader, source_kind, &source);
  KtNat32 kind = 0;
  KiShaderGetFlags(shader, kConversionKind, &kind);
  const KtBitfield options = vars()->settings.program_options;
  if (source) {
    // The option only discards source that exists. A shader without source is baked or replaced by
    // its kind alone, whatever the options say.
    if (kind == kBake && (options & rule.bake_option) && !named(shader, rule.keep_when_baking)) source = nullptr;
    if (kind == kReplace && (options & rule.replace_option) && !named(shader, {"base"})) source = nullptr;
  }
  if (source) return c;
  if (kind == kReplace) {
    if (*generated) KiShaderDestroy(*generated);
    *generated = KiShaderCreate(rule.class_id, "base");
    // If "base" cannot be made, the original shader stays chosen and no replacement is recorded.
    if (*generated) {
      half->replacements |= rule.replaced_bit;
      KiShaderReset(*generated);
      c.shader = *generated;
    }
    return c;
  }
  if (kind != kBake) return c;
  if (*generated) KiShaderDestroy(*generated);
  *generated = nullptr;
  const bool colour = rule.class_id == KI_SHADER_CLASS_COLOUR;
  // A colour is baked only into a shader that can show the picture: without one the
  // material's own shader is parsed and nothing is baked.
  if (colour && !(*generated = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "gl wrapped image"))) return c;
  const Vars &v = *vars();
  // Size and limit are the same setting, so a value that is not a power of two is rounded down:
  // 300 gives 256. The context's largest texture can lower it further.
  const KtNat32 size = program_pow2(v.settings.procedural_texture_size, v.settings.procedural_texture_size);
  ProgramWrappedParameters p{0, 1, 0, 1, 1, 1, size, size, 0, 0, 0};
  KtImage *image = nullptr;
  auto hook = reinterpret_cast<KtGLTextureImageHook>(v.hooks.texture_image);
  // Without a hook nothing can be baked, which counts as a failure and reaches the caller through
  // c.status.
  const KtStatus baked = hook ? hook(shader, size, size, &p, &image) : KI_STATUS_FAIL;
  if (colour) {
    c.shader = *generated;
    if (baked != 0) {
      if (image) KiImageDestroy(image);
      c.status = baked;
      c.ends_parse = true;
      return c;
    }
  } else {
    if (baked != 0) {
      if (image) KiImageDestroy(image);
      c.status = baked;
      c.ends_parse = true;
      return c;
    }
    // The picture's depth picks the shader: 8 bits make a mask, 24 an image. For other depths, or
    // no picture, the picture is dropped and the original shader is kept with a zero status.
    const KtInt32 depth = image ? KiImageGetDepth(image) : 0;
    const char *name = depth == 8 ? "gl wrapped mask" : depth == 24 ? "gl wrapped image" : nullptr;
    if (name) *generated = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, name);
    if (!*generated) {
      if (image) KiImageDestroy(image);
      return c;
    }
    c.shader = *generated;
  }
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = image;
  KiShaderSetArg(*generated, "image", &d);
  _data s = ki::data_none();
  s.type = KI_TYPE_FLOAT;
  // The shader gets the reciprocal of the scale, so 2 becomes 0.5; a zero scale becomes 1 to avoid
  // dividing by it.
  s.value.flt = p.s_scale != 0 ? 1.0f / p.s_scale : 1.0f;
  KiShaderSetArg(*generated, "s scale", &s);
  s.value.flt = p.t_scale != 0 ? 1.0f / p.t_scale : 1.0f;
  KiShaderSetArg(*generated, "t scale", &s);
  KiShaderReset(*generated);
  return c;
}

// Parses the chosen shader into a slot and takes its libraries and flags.
KtStatus parse_into(struct _KtShader *shader, KtNat32 index, KtNat32 language, KtNat32 source_kind,
                    GLProgramShader **slot, GLProgramInfo *half) {
  // No shader is not an error: the slot stays as it was and the status is 0. A part that was made
  // adds its libraries and flags even if parsing also reported a status.
  if (!shader) return 0;
  const KtStatus s = KsOpenGLProgramParseShader(shader, index, language, slot);
  if (*slot) {
    char **names = nullptr;
    if (KsShaderGetRealTimeLibUse(shader, source_kind, &names) == 0 && names)
      half->libraries = ks_gl_prog_add_libs(half->libraries, names);
    half->features |= (*slot)->flags;
  }
  return s;
}

const char *part_prototype(const GLProgramShader *part) { return part ? prototype_name(part->shader) : nullptr; }

// Null names match nothing, so two unnamed shaders do not count as the same.
bool same_name(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

ProgramLights &program_lights() { return g_lights; }

KtNat32 &light_change_count() { return lighting().light_changes; }

// Points the parsed parts at the lights of a new list without parsing again, and tells whether a
// pointer changed. Kinds are not compared, so the list has to hold the same kinds in the same
// order as the one that was parsed.
bool program_lights_take(KtShaderReference lights) {
  ProgramLights &P = g_lights;
  if (!lights || !P.parts || !P.count) return false;
  bool changed = false;
  KtShaderReference first = KiShaderReferenceGetNext(lights), node = first;
  KtNat32 i = 0, shadows = 0;
  do {
    struct _KtShader *light = KiShaderReferenceGetShader(node);
    if (GLProgramShader *part = P.parts[i]; part && part->shader != light) {
      part->shader = light;
      changed = true;
    }
    // Shadow matrices were made in the lights' order, one per shadow-capable light.
    if (shadow_capable(ks_gl_prog_light_supported(light)) && P.shadow_matrices && shadows < P.shadow_count) {
      GLProgramAttribute &a = P.shadow_matrices[shadows++];
      if (a.value.type != KI_TYPE_SHADER || a.value.value.ptr != light) {
        a.value.type = KI_TYPE_SHADER;
        a.value.value.ptr = light;
        changed = true;
      }
    }
    node = KiShaderReferenceGetNext(node);
    ++i;
  } while (node && node != first && i < P.count);
  return changed;
}

// Gives the smallest power of two that holds `size`, but at least 2 and no more than the limit
// allows. Size 300 with limit 1024 gives 512; if the context's largest texture is 256, the result
// is 256.
KtNat32 program_pow2(KtNat32 size, KtNat32 limit) {
  if (size < 3) return 2;
  const GLContext *c = vars() ? vars()->current_gl_context : nullptr;
  if (c && c->max_texture_size > 0 && static_cast<KtNat32>(c->max_texture_size) < limit)
    limit = static_cast<KtNat32>(c->max_texture_size);
  // `cap` becomes the largest power of two within the limit. At 0x80000000 doubling wraps to 0,
  // which would pass the first test, so the second one ends the loop.
  KtNat32 cap = 2;
  while (cap * 2 <= limit && cap < 0x80000000u) cap *= 2;
  KtNat32 p = 2;
  while (p < size && p < cap) p *= 2;
  return p;
}

// The prototype name has to match exactly; other lights give -1. The numbers are also used by
// shadow_capable and as counter indices, so they cannot be renumbered here alone.
KtInt32 ks_gl_prog_light_supported(struct _KtShader *light) {
  static constexpr struct {
    const char *name;
    KtInt32 kind;
  } kKinds[] = {{"ambient", 0}, {"distant", 1}, {"point", 2},     {"spot", 3},
                {"eye", 4},     {"sun", 5},     {"projector", 6}, {"goniometric", 7}};
  const char *name = prototype_name(light);
  if (!name) return -1;
  for (const auto &k : kKinds)
    if (std::strcmp(name, k.name) == 0) return k.kind;
  return -1;
}

// Builds a new list in `*kept` and leaves the given ring as it is. Its two counts are the sizes
// that KsOpenGLProgramParseLights needs for that list.
KtNat32 ks_gl_how_many_prog_lights(KtShaderReference lights, KtShaderReference *kept, KtNat32 *shadow_count) {
  *kept = nullptr;
  *shadow_count = 0;
  if (!lights) return 0;
  KtNat32 count = 0;
  // The ring is held by its newest node; its next is the first light.
  KtShaderReference first = KiShaderReferenceGetNext(lights), node = first;
  do {
    struct _KtShader *light = KiShaderReferenceGetShader(node);
    const KtInt32 kind = ks_gl_prog_light_supported(light);
    // Once kMostShadowLights is reached, a further spot is skipped but a point light after it is
    // still taken.
    const bool take = kind >= 0 && (!shadow_capable(kind) || *shadow_count < kMostShadowLights);
    if (take) {
      if (KtShaderReference r = KiShaderReferenceCreate(light)) {
        *kept = KiShaderReferenceAppend(*kept, r);
        ++count;
        if (shadow_capable(kind)) ++*shadow_count;
      }
    }
    node = KiShaderReferenceGetNext(node);
  } while (node && node != first && count < kMostProgramLights);
  return count;
}

// Fills one part per light in ring order, and one matrix per shadow-capable light. `*flags` is
// added to, not cleared, so the caller has to set it first.
KtStatus KsOpenGLProgramParseLights(KtShaderReference lights, GLProgramShader ***parts, KtNat32 count,
                                    GLProgramAttribute **shadow_matrices, KtNat32 shadow_count, KtBitfield *flags) {
  *parts = nullptr;
  *shadow_matrices = nullptr;
  if (!lights || count == 0) return 0;
  *parts = static_cast<GLProgramShader **>(KiAllocate(static_cast<KtNat32>(sizeof(GLProgramShader *) * count)));
  if (!*parts) return kNoMemory;
  // A light that yields no part leaves a null entry, which the source builders test for.
  std::memset(*parts, 0, sizeof(GLProgramShader *) * count);
  if (shadow_count) {
    const size_t bytes = sizeof(GLProgramAttribute) * shadow_count;
    *shadow_matrices = static_cast<GLProgramAttribute *>(KiAllocate(static_cast<KtNat32>(bytes)));
    if (!*shadow_matrices) {
      KiDeallocate(*parts);
      *parts = nullptr;
      return kNoMemory;
    }
    std::memset(*shadow_matrices, 0, bytes);
  }
  const KtNat32 language = light_language();
  // Lights are numbered within their kind: spot, point, spot get 0, 0, 1.
  KtNat32 counters[kLightKinds] = {};
  KtNat32 made_shadows = 0;
  KtStatus status = 0;
  KtShaderReference first = KiShaderReferenceGetNext(lights), node = first;
  KtNat32 i = 0;
  do {
    struct _KtShader *light = KiShaderReferenceGetShader(node);
    const KtInt32 kind = ks_gl_prog_light_supported(light);
    const KtNat32 k = kind >= 0 ? static_cast<KtNat32>(kind) : 0;
    KiShaderReset(light);
    GLProgramShader *part = nullptr;
    status |= KsOpenGLProgramParseShader(light, counters[k], language, &part);
    (*parts)[i] = part;
    // After the first failure later lights are still parsed, but they get no new number, shadow
    // matrix or flags.
    if (status == 0 && part) {
      ++counters[k];
      if (shadow_capable(kind) && made_shadows < shadow_count) {
        GLProgramAttribute &a = (*shadow_matrices)[made_shadows++];
        const char *base = part->name ? part->name : "";
        // The 22 extra bytes hold the 12 letters of the suffix, the terminator and an index of up
        // to nine digits.
        const size_t room = std::strlen(base) + 22;
        a.name = static_cast<char *>(KiAllocate(static_cast<KtNat32>(room)));
        if (a.name) std::snprintf(a.name, room, "%s%u%s", base, part->index, "ShadowMatrix");
        a.type = kAttrNone;
        a.value_type = KI_TYPE_FLOAT_ARRAY;
        a.flags = kShadowMatrixFlags;
        a.kind = kGlobalShadowMatrix;
        a.value = ki::data_none();
        a.value.type = KI_TYPE_SHADER;
        a.value.value.ptr = light;
      }
      *flags |= part->flags;
    }
    node = KiShaderReferenceGetNext(node);
    ++i;
  } while (node && node != first && i < count);
  return status;
}

// Parses colour, the three transparency-class shaders, then reflectance and displacement into the
// fragment half. A failure in one stage skips the later ones, while the texture spaces and the
// light stamp are recorded either way.
KtStatus KsOpenGLProgramParseMaterial(struct _KtMaterial *material, struct _KtShader *extra_transparency,
                                      struct _KtShader *selector, struct _KtShader *extra_texture_space,
                                      GLProgram *program) {
  if (!program) return KI_STATUS_FAIL;
  program->material = material;
  GLProgramInfo *half = program->fragment;
  // One half is no use without the other, so both are destroyed and the pointers cleared.
  if (!program->vertex || !half) {
    KsOpenGLProgramInfoDestroy(program->vertex);
    KsOpenGLProgramInfoDestroy(half);
    program->vertex = program->fragment = nullptr;
    return kNoMemory;
  }
  const KtNat32 language = program->language;
  KtStatus status = 0;
  if (language != kLanguageCg && language != kLanguageGLSL) {
    status = kBadLanguage;
  } else {
    const KtNat32 kind = language == kLanguageCg ? KI_SHADER_CODE_CG_SHADER : KI_SHADER_CODE_OPENGL2_SHADER;
    const ShaderRule colour{KI_SHADER_CLASS_COLOUR, kBakeColours, kReplaceColours,
                            {kWrappedImage, "wrapped filtered image"}, kReplacedColour};
    const ShaderRule transparency{KI_SHADER_CLASS_TRANSPARENCY, kBakeTransparencies, kReplaceTransparencies,
                                  {"wrapped mask", kWrappedImage, "wrapped square"}, kReplacedTransparency};
    struct _KtShader *const own_colour = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr;
    Choice c = choose(own_colour, kind, colour, &half->generated[0], half);
    status = c.status | parse_into(c.shader, 0, language, kind, &half->colour, half);
    if (status == 0) {
      const struct {
        struct _KtShader *shader;
        GLProgramShader **slot;
        struct _KtShader **generated;
      } transparencies[] = {
          {material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr, &half->transparency,
           &half->generated[1]},
          {extra_transparency, &half->extra_transparency, &half->generated[2]},
          {selector, &half->selector, &half->generated[3]},
      };
      const char *seen[2] = {nullptr, nullptr};
      for (size_t t = 0; t < 3 && status == 0; ++t) {
        const auto &e = transparencies[t];
        c = choose(e.shader, kind, transparency, e.generated, half);
        KtNat32 index = 0;
        const char *name = c.shader ? prototype_name(c.shader) : nullptr;
        // The index counts earlier parts of the same prototype. If all three are "wrapped mask"
        // they get 0, 1 and 2; if the middle one differs, the indices are 0, 0 and 1.
        for (size_t j = 0; j < t; ++j) index += same_name(name, seen[j]) ? 1 : 0;
        status = parse_into(c.shader, index, language, kind, e.slot, half);
        // The main function reads and writes Alpha around every transparency-class part.
        if (*e.slot) half->features |= kFeatureAlpha;
        if (t < 2) seen[t] = part_prototype(*e.slot);
        // Added after parsing, so the shader of a failed bake is still parsed before the loop
        // stops.
        status |= c.status;
      }
    }
    if (status == 0) {
      struct _KtShader *reflectance = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
      const char *source = nullptr;
      if (reflectance) KsShaderGetSource(reflectance, kind, &source);
      // Reflectance is neither baked nor governed by the options: without source it becomes
      // "plastic", or stays as it is if that cannot be made.
      if (reflectance && !source) {
        if (half->generated[4]) KiShaderDestroy(half->generated[4]);
        half->generated[4] = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "plastic");
        if (half->generated[4]) {
          KiShaderReset(half->generated[4]);
          reflectance = half->generated[4];
        }
      }
      status = parse_into(reflectance, 0, language, kind, &half->reflectance, half);
      struct _KtShader *displacement =
          material ? KiMaterialGetShader(material, KI_SHADER_CLASS_DISPLACEMENT) : nullptr;
      status |= parse_into(displacement, 0, language, kind, &half->displacement, half);
    }
  }
  program->texture_space = material ? KsGLMaterialGetTextureSpace(material) : nullptr;
  program->extra_texture_space = extra_texture_space;
  const ProgramLights &lights = g_lights;
  if (status == 0) {
    // The arrays are shared, not copied, and only when a parsed part asks for lights. They have to
    // be parsed before this call and must outlive the program's use of them.
    if (half->features & kFeatureLights) {
      half->lights = lights.parts;
      half->light_count = lights.count;
      program->vertex->shadow_matrices = lights.shadow_matrices;
      program->vertex->shadow_matrix_count = lights.shadow_count;
      half->features |= lights.flags;
    }
    // The library flags are read last, when the parts have added their libraries to the list.
    half->features |= 0x10023u | ks_gl_get_library_flags(half->libraries) | 0x8000u;
  }
  program->program_stamp = lights.stamp;
  return status;
}

// Frees the contents before the arrays that hold them, then empties the record, so a second call
// finds nothing to free.
KtStatus destroy_program_lights() {
  KtStatus s = 0;
  for (KtNat32 i = 0; i < g_lights.count; ++i)
    if (g_lights.parts) s |= KsOpenGLProgramShaderDestroy(g_lights.parts[i]);
  for (KtNat32 i = 0; i < g_lights.shadow_count; ++i)
    if (g_lights.shadow_matrices) s |= KsOpenGLProgramAttributeDestroy(&g_lights.shadow_matrices[i]);
  if (g_lights.parts) s |= KiDeallocate(g_lights.parts);
  if (g_lights.shadow_matrices) s |= KiDeallocate(g_lights.shadow_matrices);
  g_lights = ProgramLights{};
  return s;
}

}  // namespace kiopengl
