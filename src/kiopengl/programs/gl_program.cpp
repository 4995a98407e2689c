// The GPU program model: parsing one shader, its uniforms and its real-time libraries
// into parts and attributes, and destroying them again.

#include "gl_program.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gl_environment.h"
#include "gl_shadow.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kishaddb.h"

namespace kiopengl {

namespace {

// The three codes share the low value 6, and the high bits tell a failed name or program half from
// other allocations, even after statuses have been ORed together.
constexpr KtStatus kNoMemory = 6, kNameNoMemory = 0x20000006, kHalfNoMemory = 0x40000006;
constexpr KtStatus kBadLanguage = 2, kNoLibraryShader = 0x102;
constexpr KtNat32 kFlagsKind = 7;
constexpr KtNat32 kCgDestroyProgram = 7;
// Literal values closer than this count as unchanged, which spares rebuilding a program for
// rounding noise.
constexpr KtFloat kLiteralTolerance = 0.001f;

// One cache serves all programs. It is created on first use by library_cache, and the library
// nodes of a program half only borrow its entries.
GLCache *g_library_cache = nullptr;

// The memory is cleared but no constructor runs, so T must be valid when all its bytes are zero.
// Null is returned when the allocation fails, and the block is released with KiDeallocate.
template <typename T>
T *allocate_zeroed(size_t count = 1) {
  const size_t bytes = sizeof(T) * count;
  void *p = KiAllocate(static_cast<KtNat32>(bytes));
  if (p) std::memset(p, 0, bytes);
  return static_cast<T *>(p);
}

// The status is ORed and not replaced, so a caller can make several queries and test the result
// once.
KtBitfield param_word(const KtParamDef *parameter, KtNat32 key, KtStatus *status) {
  _data d = ki::data_none();
  *status |= KiParameterEnquire(parameter, key, &d);
  return d.value.nat32;
}

_data pointer_value(void *p) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = p;
  return d;
}

// Gives null unless the value is a pointer, so it is meant for attributes known to be textures:
// other pointer values would be cast as well.
GLTextureMap *texture_of(const GLProgramAttribute &a) {
  return a.value.type == KI_TYPE_POINTER ? static_cast<GLTextureMap *>(a.value.value.ptr) : nullptr;
}

// The depth map of the light the shader is, when its cached light holds a valid one.
GLuint light_shadow_texture(struct _KtShader *light) {
  const _KtOpenGLCachedLight *l = shadow_light(light, false);
  return l && l->shadow_map && l->shadow_map->valid ? l->shadow_map->texture : 0;
}

}  // namespace

// The matrix stays the property of the light's shadow map. Null is the answer for other kinds of
// attribute and for a light without a valid map, so the caller must test it.
const KtDouble *shadow_matrix_of(const GLProgramAttribute *a) {
  if (!a || a->kind != kGlobalShadowMatrix || a->value.type != KI_TYPE_SHADER) return nullptr;
  const _KtOpenGLCachedLight *l = shadow_light(static_cast<struct _KtShader *>(a->value.value.ptr), false);
  return l && l->shadow_map && l->shadow_map->valid ? l->shadow_map->light_matrix : nullptr;
}

namespace {

// Builds a sampler's texture into `map` (zero-filled or emptied); on failure the
// record is freed and null answered.
GLTextureMap *build_texture(void *description, GLTextureMap *map) {
  if (!map) map = allocate_zeroed<GLTextureMap>();
  if (!map) return nullptr;
  // Failure frees the record even when the caller supplied it, so the caller has to store the
  // returned pointer in place of its own.
  if (KsOpenGLCreateTextureMap(description, map) != 0) {
    KiDeallocate(map);
    return nullptr;
  }
  return map;
}

// Wraps a light's depth texture in a record, reusing the one given or making a new one. The
// texture name is borrowed from the light and must not be deleted through this record.
GLTextureMap *shadow_texture(GLuint texture, GLTextureMap *map) {
  // With no depth map to show, the old record is given up and null replaces it in the attribute.
  if (!texture) {
    KiDeallocate(map);
    return nullptr;
  }
  if (!map) map = allocate_zeroed<GLTextureMap>();
  if (!map) return nullptr;
  KS_glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_2D, texture);
  // With comparison off, a shader that samples the map gets the stored depth instead of a pass or
  // fail result. The call leaves texture unit 0 active with no 2D texture bound.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_NONE);
  glBindTexture(GL_TEXTURE_2D, 0);
  map->name = texture;
  map->depth_texture = 1;
  return map;
}

void destroy_attribute_array(GLProgramAttribute *attributes, KtNat32 count, KtStatus *status) {
  if (!attributes) return;
  for (KtNat32 i = count; i-- > 0;) *status |= KsOpenGLProgramAttributeDestroy(&attributes[i]);
  *status |= KiDeallocate(attributes);
}

// Ranks the noise libraries so that ks_gl_prog_add_libs can keep the highest one. Zero means the
// name is not a noise library.
KtInt32 noise_order(const char *name) {
  if (std::strcmp(name, "KSD noise") == 0) return 1;
  if (std::strcmp(name, "KSD inoise") == 0) return 2;
  if (std::strcmp(name, "KSD snoise") == 0) return 3;
  return 0;
}

// Only the plain "KSD noise" is exchanged; a variant asked for by name is kept. The ATI rule is
// tested first, so it wins over the variant setting.
const char *noise_variant(const char *name) {
  if (std::strcmp(name, "KSD noise") != 0) return name;
  const Vars &v = *vars();
  if (v.settings.program_libraries && v.current_gl_context && v.current_gl_context->vendor == kVendorATI)
    return "KSD snoise";
  switch (v.settings.program_library_variant) {
    case 1: return "KSD inoise";
    case 2: return "KSD snoise";
    default: return name;
  }
}

// The test is negated so that a NaN counts as changed, because comparisons with NaN are false.
// Going from 0.5 to 0.5004 is no change, but 0.5 to 0.502 is.
bool component_changed(KtFloat a, KtFloat b) { return !(std::fabs(a - b) < kLiteralTolerance); }

// The old value's type decides which components are compared. Types not listed here are reported
// as unchanged.
bool literal_value_changed(const _data &old, const _data &now) {
  switch (old.type) {
    case KI_TYPE_FLOAT: return component_changed(old.value.flt, now.value.flt);
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      for (int i = 0; i < 3; ++i)
        if (component_changed(old.value.floats[i], now.value.floats[i])) return true;
      return false;
    case KI_TYPE_HPOINT:
      for (int i = 0; i < 4; ++i)
        if (component_changed(old.value.floats[i], now.value.floats[i])) return true;
      return false;
    default: return false;
  }
}

}  // namespace

GLCache *library_cache() {
  if (!g_library_cache) g_library_cache = cache_create(ks_gl_library_compare, ks_gl_library_delete);
  return g_library_cache;
}

// Library nodes hold plain pointers to cached libraries, so they should be gone before the cache
// is. Clearing the pointer lets library_cache start a new one later.
KtStatus destroy_library_cache() {
  const KtStatus s = cache_destroy(g_library_cache);
  g_library_cache = nullptr;
  return s;
}

GLProgramInfo *gl_program_info_create() { return allocate_zeroed<GLProgramInfo>(); }

// The struct is overwritten without releasing what it held, so a program already in use must go
// through gl_program_reset first.
KtStatus gl_program_initialise(GLProgram *program) {
  if (!program) return 0;
  *program = GLProgram{};
  program->cg_vertex_profile = kCgProfileUnknown;
  program->cg_fragment_profile = kCgProfileUnknown;
  program->dirty = kProgramAllDirty;
  program->vertex = gl_program_info_create();
  program->fragment = gl_program_info_create();
  // A program has both halves or neither: if one allocation fails, the other half is released too.
  if (program->vertex && program->fragment) return 0;
  KiDeallocate(program->vertex);
  KiDeallocate(program->fragment);
  program->vertex = program->fragment = nullptr;
  return kHalfNoMemory;
}

// Builds the identifier used for a part's function and as the prefix of its uniforms. Spaces are
// dropped, the first letter of each word is raised and the class adds a suffix: "soft spot" of
// class 0x50008 becomes SoftSpotLight. The caller owns the string. Null means no shader, a failed
// query, an unlisted class or no memory.
char *convert_shader_name(struct _KtShader *shader) {
  KtShaderProto *prototype = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!prototype) return nullptr;
  _data name = ki::data_none(), klass = ki::data_none();
  if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_QUERY_NAME, nullptr, &name) != 0 || !name.value.string)
    return nullptr;
  if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_QUERY_CLASS, nullptr, &klass) != 0) return nullptr;
  const char *suffix = nullptr;
  switch (klass.value.nat32) {
    case 0x50001u: suffix = "Colour"; break;
    case 0x50002u: suffix = "Reflect"; break;
    case 0x50003u: suffix = "Trans"; break;
    case 0x50004u: suffix = "Displ"; break;
    case 0x50005u: suffix = "TexSp"; break;
    case 0x50008u: suffix = "Light"; break;
    default: return nullptr;
  }
  const char *text = name.value.string;
  const size_t length = std::strlen(text);
  // Sized for a name without spaces, which is the longest case, plus the suffix and terminator.
  char *out = allocate_zeroed<char>(length + std::strlen(suffix) + 1);
  // An empty name yields an empty string without a suffix.
  if (!out || length == 0) return out;
  char *w = out;
  bool word_start = true;
  for (const char *c = text; *c; ++c) {
    if (*c == ' ') {
      word_start = true;
      continue;
    }
    *w++ = word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    word_start = false;
  }
  std::strcpy(w, suffix);
  return out;
}

// Picks the type in three stages: a global by its kind, a texture by its dimension, and the rest
// by the type of the shader's present value. The answer is the code that the two convert_type
// tables turn into a type name.
KtNat32 ks_gl_derive_attr_type(struct _KtShader *shader, const KtParamDef *parameter) {
  KtStatus s = 0;
  const KtBitfield flags = param_word(parameter, KI_PARAM_QUERY_FLAGS, &s);
  const KtNat32 kind = param_word(parameter, KI_PARAM_QUERY_EXTRA_FLAGS, &s);
  if (flags & kAttrGlobal) {
    switch (kind) {
      case 1:
      case 2: return kAttrSampler3D;
      case 3: return kAttrFloat3;
      case 4: return kAttrSampler2D;
      case 5: return kAttrFloat;
      // The environment as the programs bind it: a cube, or one flat picture.
      case 6: {
        // This has to agree with main_uniform_params, which declares EnvironmentMap as a 2D
        // sampler for the flat layouts and as a cube otherwise.
        const auto layout = static_cast<KtInt32>(program_environment().layout);
        return layout >= kLayoutSphere && layout <= kLayoutAngular ? kAttrSampler2D : kAttrSamplerCube;
      }
      default: return kAttrNone;
    }
  }
  _data value = ki::data_none();
  KsShaderGetUniformDataById(shader, param_word(parameter, KI_PARAM_QUERY_UID, &s), &value);
  if (flags & kAttrTexture) {
    auto *description = value.type == KI_TYPE_POINTER ? static_cast<KtTextureInfo *>(value.value.ptr) : nullptr;
    if (!description) return kAttrNone;
    _data target = ki::data_none();
    if (KiTextureInfoGet(description, kTexDimension, &target) != 0) return kAttrNone;
    static constexpr KtNat32 kSamplers[] = {kAttrSampler1D, kAttrSampler2D, kAttrSampler3D, kAttrSamplerCube,
                                            kAttrSamplerRect};
    // The dimension indexes the table directly, so 1 selects the 2D sampler and 3 the cube. Values
    // from 5 up have no sampler.
    return target.value.nat32 < 5 ? kSamplers[target.value.nat32] : kAttrNone;
  }
  switch (value.type) {
    case KI_TYPE_FLOAT:
    case KI_TYPE_DOUBLE: return kAttrFloat;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: return kAttrFloat3;
    // Arrays are taken to be 4x4 matrices; their length is not examined here.
    case KI_TYPE_FLOAT_ARRAY:
    case KI_TYPE_DOUBLE_ARRAY: return kAttrFloat4x4;
    case KI_TYPE_HPOINT: return kAttrFloat4;
    default: return kAttrNone;
  }
}

// The arguments differ in kind: first the search key, which is a plain name, then the cached
// library.
KtInt32 ks_gl_library_compare(const void *name, const void *library) {
  return std::strcmp(static_cast<const char *>(name), static_cast<const GLProgramLibrary *>(library)->name);
}

KtBitfield ks_gl_get_library_flags(const GLLibraryNode *list) {
  KtBitfield flags = 0;
  for (; list; list = list->next)
    if (list->library) flags |= list->library->flags;
  return flags;
}

// Fetches what an attribute holds at its first parse. Plain values are stored as the shader gives
// them, while textures are turned into a GLTextureMap record that the attribute then owns.
KtStatus KsOpenGLProgramParseAttributeData(struct _KtShader *shader, const KtParamDef *parameter, _data *value) {
  KtStatus s = 0;
  const KtBitfield flags = param_word(parameter, KI_PARAM_QUERY_FLAGS, &s);
  const KtNat32 kind = param_word(parameter, KI_PARAM_QUERY_EXTRA_FLAGS, &s);
  const KtNat32 index = param_word(parameter, KI_PARAM_QUERY_UID, &s);
  // The uniform's own value is not read in this case: the texture comes from the shadow map of the
  // light that this shader is.
  if ((flags & kAttrGlobal) && kind == kGlobalShadowDepthMap) {
    *value = pointer_value(shadow_texture(light_shadow_texture(shader), nullptr));
    return s;
  }
  s |= KsShaderGetUniformDataById(shader, index, value);
  // The description pointer is replaced by the built texture record. A missing description or a
  // failed build leaves a null pointer value.
  if (!(flags & kAttrGlobal) && (flags & kAttrTexture)) {
    void *description = value->type == KI_TYPE_POINTER ? value->value.ptr : nullptr;
    *value = pointer_value(description ? build_texture(description, nullptr) : nullptr);
  }
  return s;
}

// On a first parse this fills the whole record. On a re-parse it refreshes only the uniform index
// and the value, so name, type, flags and kind stay as the written program text uses them.
KtStatus KsOpenGLProgramParseAttribute(struct _KtShader *shader, const char *prefix, KtNat32 index, bool reparse,
                                       const KtParamDef *parameter, GLProgramAttribute *attribute) {
  KtStatus s = 0;
  const KtNat32 uniform_index = param_word(parameter, KI_PARAM_QUERY_UID, &s);
  _data value = ki::data_none();
  s |= KsShaderGetUniformDataById(shader, uniform_index, &value);
  const KtBitfield flags = param_word(parameter, KI_PARAM_QUERY_FLAGS, &s);
  const KtNat32 kind = param_word(parameter, KI_PARAM_QUERY_EXTRA_FLAGS, &s);
  if (!reparse) {
    _data name = ki::data_none();
    s |= KiParameterEnquire(parameter, KI_PARAM_QUERY_NAME, &name);
    const char *uniform = name.value.string ? name.value.string : "";
    // Without a part the uniform keeps its own name, as code written by hand declares it.
    const int length = prefix ? std::snprintf(nullptr, 0, "%s%u%s", prefix, index, uniform)
                              : static_cast<int>(std::strlen(uniform));
    *attribute = GLProgramAttribute{};
    // This pointer is borrowed from the parameter's name, whereas attribute->name is allocated and
    // freed with the attribute.
    attribute->uniform_name = name.value.string;
    attribute->name = allocate_zeroed<char>(static_cast<size_t>(length) + 1);
    if (!attribute->name) return s | kNameNoMemory;
    // Prefix SpotLight, index 1 and uniform Intensity give SpotLight1Intensity, the form
    // indexed_name rebuilds for calls.
    if (prefix) std::snprintf(attribute->name, static_cast<size_t>(length) + 1, "%s%u%s", prefix, index, uniform);
    else std::memcpy(attribute->name, uniform, static_cast<size_t>(length));
    attribute->type = ks_gl_derive_attr_type(shader, parameter);
    attribute->value_type = value.type;
    // A texture loses the literal flag because a sampler cannot be written as a constant in the
    // source and has to remain a uniform.
    attribute->flags = (flags & kAttrTexture) ? flags & ~kAttrLiteral : flags;
    attribute->kind = kind;
    attribute->uniform_index = uniform_index;
    return s | KsOpenGLProgramParseAttributeData(shader, parameter, &attribute->value);
  }
  attribute->uniform_index = uniform_index;
  if ((attribute->flags & kAttrGlobal) && attribute->kind == kGlobalShadowDepthMap) {
    // The existing record is passed along, so shadow_texture either reuses it or frees it. The
    // returned pointer replaces the old one in both cases.
    attribute->value = pointer_value(shadow_texture(light_shadow_texture(shader), texture_of(*attribute)));
  } else if (attribute->flags & kAttrTexture) {
    void *description = value.type == KI_TYPE_POINTER ? value.value.ptr : nullptr;
    // Without a description the attribute keeps the texture it already has.
    if (description) {
      GLTextureMap *map = texture_of(*attribute);
      if (map) {
        // The attribute owns this GL texture, so it is deleted before the record is emptied;
        // afterwards its name would be lost.
        if (map->name) glDeleteTextures(1, &map->name);
        *map = GLTextureMap{};
      }
      // A failed build frees the record, and the null stored here keeps the attribute from
      // pointing at it.
      attribute->value = pointer_value(build_texture(description, map));
    }
  } else {
    attribute->value = value;
  }
  return s;
}

// A null *attributes asks for a first parse, which allocates the array; otherwise the existing
// records are refreshed in place. Attributes are matched to uniforms by position, so a re-parse
// relies on the shader listing its uniforms in the same order.
KtStatus KsOpenGLProgramParseAttributes(struct _KtShader *shader, const char *prefix, KtNat32 index, KtBitfield mask,
                                        KtNat32 *count, GLProgramAttribute **attributes) {
  KiShaderReset(shader);
  KtParamDef **uniforms = nullptr;
  KtNat32 n = 0;
  KtStatus s = KsShaderGetUniforms(shader, mask, &uniforms, &n);
  const bool reparse = *attributes != nullptr;
  if (!uniforms || n == 0) {
    // A re-parse keeps the records of the first parse, which still own their names
    // and textures.
    if (!reparse) *count = 0;
    return s;
  }
  if (!reparse) {
    *attributes = allocate_zeroed<GLProgramAttribute>(n);
    if (!*attributes) {
      *count = 0;
      return s | kNoMemory | KsShaderReleaseUniforms(uniforms);
    }
    *count = n;
  }
  // A re-parse walks only the records the first parse made.
  const KtNat32 walk = reparse && *count < n ? *count : n;
  // A failure does not end the loop. The statuses are ORed, and the remaining attributes are still
  // parsed.
  for (KtNat32 i = 0; i < walk; ++i)
    s |= KsOpenGLProgramParseAttribute(shader, prefix, index, reparse, uniforms[i], &(*attributes)[i]);
  return s | KsShaderReleaseUniforms(uniforms);
}

// A shader of type "none", or one without source in the language, leaves *part null, possibly with
// status 0, so callers must test the pointer as well. When a part is made it is handed over even
// if the status is non-zero, and the caller owns it.
KtStatus KsOpenGLProgramParseShader(struct _KtShader *shader, KtNat32 index, KtNat32 language, GLProgramShader **part) {
  *part = nullptr;
  KtNat32 source_kind = 0, support_kind = 0;
  KtBitfield mask = 0;
  if (language == kLanguageCg) {
    source_kind = KI_SHADER_CODE_CG_SHADER;
    support_kind = KI_SHADER_SOURCE_CG_LIBRARY;
    mask = KI_PARAM_TYPE_CG;
  } else if (language == kLanguageGLSL) {
    source_kind = KI_SHADER_CODE_OPENGL2_SHADER;
    support_kind = KI_SHADER_SOURCE_OPENGL2_LIBRARY;
    mask = KI_PARAM_TYPE_OPENGL2;
  } else {
    // The language is checked before the shader, so an unknown language is an error even for a
    // null shader.
    return kBadLanguage;
  }
  if (!shader) return 0;
  if (shader_is_type(shader, "none")) return 0;
  const char *source = nullptr;
  KtStatus s = KsShaderGetSource(shader, source_kind, &source);
  if (!source) return s;
  auto *p = allocate_zeroed<GLProgramShader>();
  if (!p) return s | kNoMemory;
  const char *support = nullptr;
  s |= KiShaderGetFlags(shader, kFlagsKind, &p->flags);
  // The status is left out because support code is optional: a part without it is still complete.
  KsShaderGetSource(shader, support_kind, &support);
  p->name = convert_shader_name(shader);
  p->index = index;
  // Shader, source and support are borrowed. KsOpenGLProgramShaderDestroy frees only the name, the
  // attributes and the part itself.
  p->shader = shader;
  p->source = source;
  p->support = support;
  // The part's name becomes the prefix of its uniforms, so it must be set before this call. If it
  // is null, the uniforms keep their own names.
  s |= KsOpenGLProgramParseAttributes(shader, p->name, index, mask, &p->attribute_count, &p->attributes);
  *part = p;
  return s;
}

// Fills the node from the cache, or creates the library and adds it. The library belongs to the
// cache afterwards, and many nodes can share it.
KtStatus ks_gl_generate_library_info(const char *name, GLLibraryNode *node) {
  if (!node || !name) return kBadLanguage;
  GLCache *cache = library_cache();
  if (auto *found = static_cast<GLProgramLibrary *>(cache_find_element(cache, name))) {
    node->library = found;
    return 0;
  }
  auto *library = allocate_zeroed<GLProgramLibrary>();
  if (!library) return kNoMemory;
  // Only the pointer is kept, and ks_gl_library_compare reads it on later searches, so the string
  // must live as long as the cached library.
  library->name = name;
  library->name_length = static_cast<KtNat32>(std::strlen(name));
  library->shader = KiShaderCreate(kLibraryShaderClass, name);
  if (!library->shader) {
    KiDeallocate(library);
    return kNoLibraryShader;
  }
  KtStatus s = KiShaderReset(library->shader);
  s |= KiShaderGetFlags(library->shader, kFlagsKind, &library->flags);
  // Both languages are fetched and their statuses ignored, as a library may supply code for only
  // one of them.
  KsShaderGetSource(library->shader, KI_SHADER_SOURCE_CG_LIBRARY, &library->cg_support);
  KsShaderGetSource(library->shader, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &library->glsl_support);
  const GLContext *context = vars()->current_gl_context;
  // Attributes are parsed only for languages the current context offers; without a context, both
  // lists stay empty.
  if (context && context->cg_available)
    s |= KsOpenGLProgramParseAttributes(library->shader, "lib_", 0, KI_PARAM_TYPE_CG, &library->cg_attribute_count,
                                        &library->cg_attributes);
  if (context && context->glsl_available)
    s |= KsOpenGLProgramParseAttributes(library->shader, "lib_", 0, KI_PARAM_TYPE_OPENGL2,
                                        &library->glsl_attribute_count, &library->glsl_attributes);
  // An element the cache refused has no other owner, so it is deleted here with its shader and
  // attributes.
  if (const KtStatus added = cache_add_element(cache, name, library)) {
    ks_gl_library_delete(library);
    return s | added;
  }
  node->library = library;
  return s;
}

// Returns the new head of the list, which the caller must store. Names that are present already or
// cannot be loaded are passed over without an error.
GLLibraryNode *ks_gl_prog_add_libs(GLLibraryNode *list, char *const *names) {
  if (!names) return list;
  for (; *names; ++names) {
    const char *name = noise_variant(*names);
    if (const KtInt32 order = noise_order(name)) {
      // Walking the links and not the nodes lets the head be removed like any other node.
      GLLibraryNode **link = &list;
      while (*link && !((*link)->library && noise_order((*link)->library->name))) link = &(*link)->next;
      if (*link) {
        // One noise library is kept, the one of highest rank. With "KSD inoise" (2) in the list,
        // "KSD noise" (1) is skipped, while "KSD snoise" (3) removes the old node and is added in
        // its place.
        if (order <= noise_order((*link)->library->name)) continue;
        GLLibraryNode *old = *link;
        *link = old->next;
        // Only the node is freed; its library remains in the cache.
        KiDeallocate(old);
      }
    }
    bool present = false;
    for (const GLLibraryNode *n = list; n && !present; n = n->next)
      present = n->library && std::strcmp(n->library->name, name) == 0;
    // "KSD dump source" can stand among the names but is not loaded as a library.
    if (present || std::strcmp(name, "KSD dump source") == 0) continue;
    auto *node = allocate_zeroed<GLLibraryNode>();
    if (!node) continue;
    // A non-zero status drops the node even if the library was created, in which case the library
    // still stays in the cache.
    if (ks_gl_generate_library_info(name, node) != 0 || !node->library) {
      KiDeallocate(node);
      continue;
    }
    node->next = list;
    list = node;
  }
  return list;
}

// Literals are written into the program text as constants, so setting a uniform cannot update
// them. A true answer means the text no longer matches the shader.
bool ks_gl_literal_changed(const GLProgramShader *part) {
  if (!part) return false;
  KiShaderReset(part->shader);
  for (KtNat32 i = 0; i < part->attribute_count; ++i) {
    const GLProgramAttribute &a = part->attributes[i];
    if (!(a.flags & kAttrLiteral)) continue;
    _data now = ki::data_none();
    // A value that cannot be read counts as changed.
    if (KsShaderGetUniformDataById(part->shader, a.uniform_index, &now) != 0) return true;
    if (literal_value_changed(a.value, now)) return true;
  }
  return false;
}

// Releases what the attribute owns but not the record, which is an element of an array. The name
// and texture pointers are cleared, so a second call finds nothing left to free.
KtStatus KsOpenGLProgramAttributeDestroy(GLProgramAttribute *attribute) {
  if (!attribute) return 0;
  KtStatus s = 0;
  if (attribute->name) s |= KiDeallocate(attribute->name);
  attribute->name = nullptr;
  if (attribute->flags & kAttrTexture) {
    if (GLTextureMap *map = texture_of(*attribute)) {
      // A shadow map's texture is its light's.
      if (!(attribute->flags & kAttrGlobal) && map->name) glDeleteTextures(1, &map->name);
      s |= KiDeallocate(map);
      attribute->value = pointer_value(nullptr);
    }
  }
  return s;
}

// Also serves as the delete callback given to cache_create, hence the untyped argument. The shader
// can go before the attributes, because destroying an attribute does not read its borrowed
// uniform_name.
KtStatus ks_gl_library_delete(void *element) {
  auto *library = static_cast<GLProgramLibrary *>(element);
  if (!library) return 0;
  KtStatus s = 0;
  if (library->shader) s |= KiShaderDestroy(library->shader);
  destroy_attribute_array(library->cg_attributes, library->cg_attribute_count, &s);
  destroy_attribute_array(library->glsl_attributes, library->glsl_attribute_count, &s);
  return s | KiDeallocate(library);
}

KtStatus KsOpenGLProgramShaderDestroy(GLProgramShader *part) {
  if (!part) return 0;
  KtStatus s = 0;
  if (part->name) s |= KiDeallocate(part->name);
  destroy_attribute_array(part->attributes, part->attribute_count, &s);
  return s | KiDeallocate(part);
}

// Frees the parts, generated shaders, library nodes and text of a half. The lights are not
// released here, since both halves may point at the same array.
KtStatus KsOpenGLProgramInfoDestroy(GLProgramInfo *half) {
  if (!half) return 0;
  KtStatus s = 0;
  for (GLProgramShader **part : {&half->colour, &half->transparency, &half->displacement, &half->texture_space,
                                 &half->reflectance, &half->extra_transparency, &half->selector}) {
    s |= KsOpenGLProgramShaderDestroy(*part);
    *part = nullptr;
  }
  // These shaders belong to the half, unlike the shader pointer inside a part, which is left alone
  // when the part is destroyed.
  for (struct _KtShader *&generated : half->generated) {
    if (generated) s |= KiShaderDestroy(generated);
    generated = nullptr;
  }
  for (GLLibraryNode *n = half->libraries; n;) {
    // The link is read before the node holding it is freed.
    GLLibraryNode *next = n->next;
    s |= KiDeallocate(n);
    n = next;
  }
  if (half->source) s |= KiDeallocate(half->source);
  return s | KiDeallocate(half);
}

KtStatus KsGLDecalMatDestroy(GLDecalLayer *layer) {
  if (!layer) return 0;
  KtStatus s = 0;
  if (layer->material) s |= KiMaterialDestroy(layer->material);
  return s | KiDeallocate(layer);
}

// GL and Cg objects belong to a context, so its record and extension table are put in place while
// they are deleted. The struct itself survives with null halves and needs gl_program_initialise
// before it can be built again.
KtStatus gl_program_reset(GLProgram *program, KtInt32 context_id) {
  if (!program) return 0;
  Vars &v = *vars();
  GLContext *previous = v.current_gl_context;
  // An id of 0 stands for the current context, and a resulting id below 1 uses slot 0. An id
  // beyond the table or an empty slot gives no record, and the current context then stays in
  // place.
  const KtInt32 id = context_id == 0 ? v.current_context_id : context_id;
  const size_t index = id < 1 ? 0 : static_cast<size_t>(id);
  GLContext *record = index < v.gl_contexts.size() ? v.gl_contexts[index] : nullptr;
  const bool switched = record && record != previous;
  if (switched) {
    v.current_gl_context = record;
    ks_gl_set_current_extensions(record->extensions);
  }
  KtStatus s = 0;
  const GLContext *context = v.current_gl_context;
  if (context && context->cg_available && context->cg[kCgDestroyProgram]) {
    // The Cg entry points are kept as an untyped table, so the pointer is cast back to its real
    // signature before the call.
    auto destroy = reinterpret_cast<void (*)(void *)>(context->cg[kCgDestroyProgram]);
    if (program->cg_vertex) destroy(program->cg_vertex);
    if (program->cg_fragment) destroy(program->cg_fragment);
  }
  program->cg_vertex = program->cg_fragment = nullptr;
  if (context && context->extensions && context->extensions->hasARBShaderObjects()) {
    for (GLuint *object : {&program->glsl_vertex, &program->glsl_fragment, &program->glsl_program})
      if (*object) KS_glDeleteObjectARB(*object);
  }
  program->glsl_program = program->glsl_vertex = program->glsl_fragment = 0;
  // Destroying a half can delete GL textures through its attributes, so this too comes before the
  // previous context record is restored.
  s |= KsOpenGLProgramInfoDestroy(program->vertex);
  s |= KsOpenGLProgramInfoDestroy(program->fragment);
  s |= KsGLDecalMatDestroy(program->decal_layer);
  program->vertex = program->fragment = nullptr;
  program->decal_layer = nullptr;
  // Restored only when it was changed. The previous record may be null, and the extension table is
  // then set to null as well.
  if (switched) {
    v.current_gl_context = previous;
    ks_gl_set_current_extensions(previous ? previous->extensions : nullptr);
  }
  return s;
}

// For programs allocated with KiAllocate, as the struct itself is released too; a program embedded
// in another object needs gl_program_reset instead.
KtStatus KsOpenGLProgramDestroy(GLProgram *program, KtInt32 context_id) {
  if (!program) return 0;
  return gl_program_reset(program, context_id) | KiDeallocate(program);
}

}  // namespace kiopengl
