// The model of a GPU program: one record per shader it runs (a part), one per uniform
// bound into it (an attribute), the real-time libraries it shares with other programs
// and the textures made for its samplers. Materials and lights are parsed into it; the
// source writers and the back ends walk it.
#ifndef KI_GL_PROGRAM_H
#define KI_GL_PROGRAM_H

#include <GL/gl.h>

#include <initializer_list>
#include <string>

#include "gl_internal.h"
#include "kixform.h"
#include "ki_param.h"
#include "ki_shading_util.h"

struct _KtShader;
struct _KtMaterial;
struct _KtOpenGLMaterial;
struct _image;

namespace kiopengl {

// A GL texture made for a sampler.
struct GLTextureMap {
  GLuint name;
  GLenum data_type;
  GLenum target;
  GLenum format;
  KtNat32 width, height, depth;
  KtNat32 depth_texture;  // 1 for a light's shadow depth map
};

// Attribute types.
constexpr KtNat32 kAttrNone = 0, kAttrFloat = 1, kAttrFloat2 = 2, kAttrFloat3 = 3, kAttrFloat4 = 4,
                  kAttrFloat4x4 = 5, kAttrSampler1D = 6, kAttrSampler2D = 7, kAttrSampler3D = 8,
                  kAttrSamplerCube = 9, kAttrSamplerRect = 10;
// Parameter flags an attribute keeps.
constexpr KtBitfield kAttrCg = KI_PARAM_TYPE_CG, kAttrGLSL = KI_PARAM_TYPE_OPENGL2, kAttrTexture = KI_PARAM_TYPE_TEXTURE,
                     kAttrGlobal = KI_PARAM_TYPE_EXTENDED, kAttrLiteral = 0x2000;
// Kinds of renderer-supplied values.
constexpr KtNat32 kGlobalShadowDepthMap = 4, kGlobalSpecularExponent = 5, kGlobalEnvironmentMap = 6,
                  kGlobalShadowMatrix = 7;

struct GLProgramAttribute {
  const char *uniform_name;  // borrowed
  char *name;                // owned: part name, index and uniform name
  KtNat32 type;
  KtType value_type;
  KtBitfield flags;
  KtNat32 kind;
  KtNat32 uniform_index;
  _data value;  // a texture's: a pointer to its owned GLTextureMap, or null
};

struct GLProgramShader {
  char *name;  // owned
  KtNat32 index;
  struct _KtShader *shader;
  GLProgramAttribute *attributes;  // owned
  KtNat32 attribute_count;
  KtNat32 has_literals;
  KtBitfield flags;
  const char *source;   // borrowed from the shader database
  const char *support;  // borrowed; may be null
};

struct GLProgramLibrary {
  const char *name;  // borrowed from the list that named it
  KtNat32 name_length;
  struct _KtShader *shader;  // owned
  const char *cg_support;
  GLProgramAttribute *cg_attributes;
  KtNat32 cg_attribute_count;
  const char *glsl_support;
  GLProgramAttribute *glsl_attributes;
  KtNat32 glsl_attribute_count;
  KtBitfield flags;
};

struct GLLibraryNode {
  GLProgramLibrary *library;  // the library cache's
  GLLibraryNode *next;
};

struct GLProgramInfo {
  GLProgramShader *colour, *transparency, *texture_space, *displacement, *reflectance, *extra_transparency, *selector;
  GLProgramShader **lights;  // the module's program lights
  KtNat32 light_count;
  GLProgramAttribute *shadow_matrices;  // the module's
  KtNat32 shadow_matrix_count;
  GLLibraryNode *libraries;
  char *source;
  KtNat32 capacity, length, position;
  KtBitfield features;
  KtBitfield replacements;
  KtNat32 e_copy;
  KtBitfield declared_globals;
  KtBitfield varyings;
  struct _KtShader *generated[6];
};

// Replacement and environment bits of a half.
constexpr KtBitfield kReplacedColour = 0x1, kReplacedTransparency = 0x2, kBuiltLayout2 = 0x4, kBuiltLayout1 = 0x8,
                     kBuiltLayout4 = 0x10, kBuiltLayout3 = 0x20, kBuiltReflectorAlpha = 0x40;
// Feature bits every successful parse sets.
constexpr KtBitfield kFeaturesParsed = 0x23 | 0x10000 | 0x8000;

struct GLDecalLayer;

constexpr KtNat32 kCgProfileUnknown = 6145;
constexpr KtBitfield kProgramAllDirty = 255, kProgramRebuild = 0x80000000u;

struct GLProgram {
  GLProgramInfo *vertex;
  GLProgramInfo *fragment;
  KtNat32 language;
  void *cg_vertex;
  KtNat32 cg_vertex_profile;
  void *cg_fragment;
  KtNat32 cg_fragment_profile;
  GLuint glsl_program;
  GLuint glsl_vertex;
  GLuint glsl_fragment;
  KtNat32 program_stamp;
  KtNat32 light_stamp;
  struct _KtShader *texture_space;
  struct _KtShader *extra_texture_space;
  struct _KtMaterial *material;
  GLDecalLayer *decal_layer;  // owned
  KtBitfield dirty;
};

// One layer of a decal material: its own material, the shaders handed to the parser
// beside it and the decal it was made from.
struct GLDecalLayer {
  struct _KtMaterial *material;  // owned
  struct _KtShader *extra_transparency;
  struct _KtShader *selector;
  struct _KtShader *texture_space;
  struct _KtShader *decal;
  KtNat32 base;  // the layer under the decals, made from the material's base shaders
  // What a reflectance decal's layer was built from, to build it again; null for
  // layers made from a colour chain or a base.
  struct _KtShader *made_from;
  struct _KtShader *made_in;
};

constexpr KtNat32 kLibraryShaderClass = 0x6F0001u;

GLProgramInfo *gl_program_info_create();
KtStatus gl_program_initialise(GLProgram *program);
char *convert_shader_name(struct _KtShader *shader);
KtNat32 ks_gl_derive_attr_type(struct _KtShader *shader, const KtParamDef *parameter);
KtInt32 ks_gl_library_compare(const void *name, const void *library);
KtBitfield ks_gl_get_library_flags(const GLLibraryNode *list);
KtStatus KsOpenGLProgramParseAttributeData(struct _KtShader *shader, const KtParamDef *parameter, _data *value);
KtStatus KsOpenGLProgramParseAttribute(struct _KtShader *shader, const char *prefix, KtNat32 index, bool reparse,
                                       const KtParamDef *parameter, GLProgramAttribute *attribute);
KtStatus KsOpenGLProgramParseAttributes(struct _KtShader *shader, const char *prefix, KtNat32 index, KtBitfield mask,
                                        KtNat32 *count, GLProgramAttribute **attributes);
KtStatus KsOpenGLProgramParseShader(struct _KtShader *shader, KtNat32 index, KtNat32 language, GLProgramShader **part);
KtStatus ks_gl_generate_library_info(const char *name, GLLibraryNode *node);
GLLibraryNode *ks_gl_prog_add_libs(GLLibraryNode *list, char *const *names);
bool ks_gl_literal_changed(const GLProgramShader *part);
KtStatus KsOpenGLProgramAttributeDestroy(GLProgramAttribute *attribute);
KtStatus ks_gl_library_delete(void *library);
KtStatus KsOpenGLProgramShaderDestroy(GLProgramShader *part);
KtStatus KsOpenGLProgramInfoDestroy(GLProgramInfo *half);
KtStatus KsGLDecalMatDestroy(GLDecalLayer *layer);
KtStatus gl_program_reset(GLProgram *program, KtInt32 context_id);
KtStatus KsOpenGLProgramDestroy(GLProgram *program, KtInt32 context_id);

// The module's shared library records, made on first use; dropped at module end.
GLCache *library_cache();
KtStatus destroy_library_cache();

// The texture of a sampler parameter's description, into a zero-filled record (or one
// whose texture name is kept and given the new image).
KtStatus KsOpenGLCreateTextureMap(void *description, GLTextureMap *map);
GLint translate_wrapping_mode(KtNat32 code);
// Words of a sampler's texture description.
enum : KtNat32 {
  kTexPixels = 0, kTexWidth = 1, kTexHeight = 2, kTexDepth = 3, kTexChannels = 4, kTexComponent = 5,
  kTexDimension = 6, kTexLinearMin = 7, kTexLinearMag = 8, kTexWrapS = 9, kTexWrapT = 10, kTexWrapR = 11,
  kTexMipmaps = 12, kTexSourceFlags = 14
};
constexpr KtNat32 kTex1D = 0, kTex2D = 1, kTex3D = 2, kTexCube = 3, kTexRectangle = 4;


// Flattening materials and lights into programs.

// What a shader's picture was baked over: the texture's extent and scales.
struct ProgramWrappedParameters {
  KtFloat min_s, max_s, min_t, max_t, s_scale, t_scale;
  KtNat32 width, height;
  KtFloat s_offset, t_offset;
  KtNat32 clamp;
};
typedef KtStatus (*KtGLTextureImageHook)(struct _KtShader *shader, KtNat32 width, KtNat32 height,
                                         ProgramWrappedParameters *parameters, struct _image **image);

// The lights programs draw with, shared by every program (the module keeps them).
struct ProgramLights {
  GLProgramShader **parts = nullptr;
  KtNat32 count = 0;
  GLProgramAttribute *shadow_matrices = nullptr;
  KtNat32 shadow_count = 0;
  KtBitfield flags = 0;
  KtNat32 stamp = 0;    // counts rebuilds of the parts; a program made under another is stale
  KtNat32 refreshed = 0;  // the light-change count when the parts' attributes were last re-parsed
};
ProgramLights &program_lights();
// The lighting's count of changes to the lights' values and maps; programs upload their
// light attributes again when it moves.
KtNat32 &light_change_count();
// The program lights take the shaders of the list in order (the same prototypes they
// were made from), each shadow matrix its light's; true when one of them changed.
bool program_lights_take(KtShaderReference lights);
// The matrix a shadow-matrix attribute's light maps world points with (16 doubles, row
// after row), when its cached light holds a valid map; else null.
const KtDouble *shadow_matrix_of(const GLProgramAttribute *attribute);

// The scene's environment as programs draw it: its texture, its layout (1 cube, 2
// sphere, 3 panorama, 4 angular; 0 none) and its orientation.
struct ProgramEnvironment {
  GLuint texture = 0;
  KtNat32 layout = 0;
  KtFloat orientation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
ProgramEnvironment &program_environment();
// Takes the scene's environment as the current context holds it built (by the
// background or an environment material); none is built here.
void refresh_program_environment();
// The environment bit a program built under the layout keeps (0 for none).
KtBitfield built_layout_bit(KtNat32 layout);
constexpr KtBitfield kFeatureEnvironment = 0x1000000, kFeatureEyeVector = 0x800000, kFeatureTransparency = 0x140,
                     kFeatureAlphaTest = 0x80000000u;

constexpr KtNat32 kMostProgramLights = 6, kMostShadowLights = 3;
constexpr KtBitfield kFeatureLights = 0xE0000;

KtInt32 ks_gl_prog_light_supported(struct _KtShader *light);
KtNat32 ks_gl_how_many_prog_lights(KtShaderReference lights, KtShaderReference *kept, KtNat32 *shadow_count);
KtStatus KsOpenGLProgramParseLights(KtShaderReference lights, GLProgramShader ***parts, KtNat32 count,
                                    GLProgramAttribute **shadow_matrices, KtNat32 shadow_count, KtBitfield *flags);
KtStatus KsOpenGLProgramParseMaterial(struct _KtMaterial *material, struct _KtShader *extra_transparency,
                                      struct _KtShader *selector, struct _KtShader *extra_texture_space,
                                      GLProgram *program);
// The smallest power of two not below the size, held to the largest one not above the
// limit (and the context's largest texture); sizes below 3 give 2.
KtNat32 program_pow2(KtNat32 size, KtNat32 limit);
// Drops the program lights; the module does it as it ends.
KtStatus destroy_program_lights();

// Whether the texts are written with the reflector's alpha: while a primitive only
// marks the stencil or is a mirror seen in a mirror.
bool reflector_alpha();

// Program text: the writer every generator appends with, and the GLSL pieces of one
// part (its uniforms, its function with parameters and literal constants).
constexpr KtNat32 kSourceStep = 2048;
KtStatus program_source_output(GLProgramInfo *half, const char *text);
KtStatus program_source_output(GLProgramInfo *half, const std::string &text);
// Feature bits both languages' writers read: the words a half declares, passes on and
// copies; a light that takes shadow coordinates; the specular exponent, the unit
// incident vector and the alpha outputs.
constexpr KtBitfield kSourceDeclared = 0x19FFFFF, kSourceVaryings = 0x1207E9F, kSourceECopy = 0x8000,
                     kTakesShadowCoordinates = 0x400000, kSourceSpecular = 0x80000, kSourceUnitI = 0x10000,
                     kSourceAlphaOut = 0x40 | 0x100;
// The globals the fragment main initialises, in that order.
inline constexpr const char *kSourceInitialOrder[] = {
    "Pw", "P", "N", "LocalN", "Ci", "Ti", "TexCoords", "dPds", "dPdt", "E", "EyeVec", "UnitI", "To", "Co",
    "Alpha", "Ambient", "Diffuse", "Specular", "SpecExp", "Ng"};
// A part's name for one of its values: program name, index, then the name.
std::string indexed_name(const GLProgramShader *part, const char *name);
// A function of fixed text: head line, braces, body lines indented by two spaces (an
// empty one stays empty) and an empty line after it.
std::string source_function(const char *head, std::initializer_list<const char *> body);
// The declared, varying and copy words of a fragment half, from its features.
void source_generation_words(GLProgramInfo *half);
// The environment layout the texts are written for (0 none).
KtInt32 source_environment_layout();
KtStatus output_global_init(GLProgramInfo *half, const char *name, const char *value);
// One function per part, in the writers' order, each written by `write`.
KtStatus output_shader_functions(GLProgramInfo *half, KtStatus (*write)(GLProgramInfo *, GLProgramShader *));
// The fragment main's calls: the extra transparency, texture space, displacement, the
// decal alpha, colour, specular exponent, lights and reflectance.
KtStatus output_main_calls(GLProgramInfo *half);
KtStatus output_global_var(GLProgramInfo *half, const char *type, const char *name);
const char *convert_type_to_cg(KtNat32 type);
const char *convert_type_to_glsl(KtNat32 type);
KtStatus glsl_output_uniform_param(GLProgramInfo *half, const char *type, const char *name);
KtStatus glsl_output_varying_param(GLProgramInfo *half, const char *type, const char *name);
KtStatus glsl_output_function_uniform_params(GLProgramInfo *half, GLProgramShader *part);
KtStatus glsl_output_shader_function_params(GLProgramInfo *half, GLProgramShader *part);
KtStatus output_glsl_shader_literals(GLProgramInfo *half, const GLProgramShader *part);
KtStatus glsl_output_program_shader_function(GLProgramInfo *half, GLProgramShader *part);
// The Cg twins of a part's function, and the call and the specular exponent both write.
KtStatus output_cg_shader_function_params(GLProgramInfo *half, GLProgramShader *part);
KtStatus output_cg_shader_literals(GLProgramInfo *half, const GLProgramShader *part);
KtStatus output_program_shader_function(GLProgramInfo *half, GLProgramShader *part);
KtStatus output_call_function(GLProgramInfo *half, const GLProgramShader *part);
KtStatus output_specular_exponent(GLProgramInfo *half, const GLProgramShader *part);
// The GLSL shaders of a parsed program: the fragment shader, then the vertex shader.
// The Cg texts: mainFragmentShader into the fragment half, mainVertexShader into the
// vertex half, both from the fragment half's parts, lights and varyings.
KtStatus gl_program_source_build(GLProgram *program);
KtStatus fragment_program_source_build(GLProgramInfo *half);
KtStatus vertex_program_source_build(GLProgramInfo *half, GLProgramShader **lights, KtNat32 count);
KtStatus ks_gl_program_glsl_source_build(GLProgram *program);
// The Cg back end: both programs created from their texts, loaded and given their
// attribute values (2 when either does not compile). Cg's last error, 0 for none.
KtStatus ks_gl_cg_compile(GLProgram *program);
KtInt32 CheckCgError();
KtStatus KsOpenGLProgramSetAttribute(void *program, const GLProgramAttribute *attribute);
KtStatus KsOpenGLProgramSetAttributes(void *program, const GLProgramShader *part);
KtStatus KsOpenGLProgramEnableTexAttributes(void *program, const GLProgramShader *part);
KtStatus KsOpenGLProgramDisableTexAttributes(void *program, const GLProgramShader *part);
KtStatus glsl_fragment_program_source_build(GLProgramInfo *half);
KtStatus glsl_vertex_program_source_build(GLProgramInfo *half, GLProgramShader **lights, KtNat32 count);
// The entry the material conversion builds each program with: the material is parsed
// into the initialised program (language set) and compiled; the texts are dropped.
KtStatus KsGLProgramBuild(GLProgram *program, struct _KtMaterial *material, struct _KtShader *extra_transparency,
                          struct _KtShader *selector, struct _KtShader *extra_texture_space);
// An OpenGL material set up for a program conversion of the material: defaults, the
// material reset and its average colour as the diffuse and unlit colours.
KtStatus program_material_setup(struct _KtMaterial *material, struct _KtOpenGLMaterial *m);
// A material's programs, one per decal layer, and the back end's pass functions in
// its OpenGL form. 2 is added when no program was built.
KtStatus KsGLProgramConvert(struct _KtMaterial *material, struct _KtOpenGLMaterial *m, KtNat32 language);
// The layer of one decal (or of the decal inside it, when a "wrapped square" selects
// that one); the split of a decal reflectance chain or colour chain into layers, the
// base layer last. A layer that cannot be made answers 0x20000006 in `*status`, with
// the layers made before it.
KtStatus KsGLBuildDecalLayer(GLDecalLayer *layer, struct _KtShader *decal, struct _KtShader *texture_space);
KtGenericReference KsGLParseProgReflectanceDecal(struct _KtMaterial *material, KtNat32 *count, KtStatus *status);
KtGenericReference KsGLParseProgColourDecal(struct _KtMaterial *material, KtNat32 *count, KtStatus *status);
// What every back end does around a pass: texture spaces and matrix, refreshed
// attributes (the mask picks the language's), and later passes drawn over the first.
KtStatus KsGLProgramBeginPass(struct _KtOpenGLMaterial *m, KtNat32 pass, KtBitfield mask, struct _KtShader *space);
KtStatus KsGLProgramSetRenderProps(GLProgram *program);
KtStatus KsGLProgramEndPass(struct _KtOpenGLMaterial *m, KtNat32 pass);
// Marks what a material change needs: attribute uploads (dirty bits) or a rebuild.
KtStatus KsGLProgramInvalidate(GLProgram *program, KtBitfield mask);
// 1 when the program can draw now, rebuilt in place when it was marked; else 0.
KtInt32 KsOpenGLProgramIsValid(GLProgram *program);
// The pass functions of program materials.
KtNat32 ks_gl_cg_material_num_pass(struct _KtOpenGLMaterial *m);
KtStatus ks_gl_cg_material_begin_pass(struct _KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                      struct _KtShader *space);
KtStatus ks_gl_cg_material_end_pass(struct _KtOpenGLMaterial *m, KtNat32 pass);
KtNat32 ks_gl_glsl_material_num_pass(struct _KtOpenGLMaterial *m);
KtStatus ks_gl_glsl_material_begin_pass(struct _KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                        struct _KtShader *space);
KtStatus ks_gl_glsl_material_end_pass(struct _KtOpenGLMaterial *m, KtNat32 pass);
// The override program of a material whose vertex and pipeline shaders carry GLSL.
struct GLSLOverride {
  GLuint program;
  GLuint vertex, fragment;  // deleted once linked: 0
  GLProgramAttribute *vertex_attributes;
  GLProgramAttribute *pipeline_attributes;
  KtNat32 vertex_count, pipeline_count;
  GLint eye_location;  // of "E"
};
KtStatus ks_gl_glsl_material_override(struct _KtMaterial *material, struct _KtOpenGLMaterial *m);
KtStatus gl_glsl_make_shaders(struct _KtMaterial *material, char **vertex, char **fragment);
KtStatus gl_glsl_set_uniforms(struct _KtMaterial *material, GLSLOverride *o);
KtStatus gl_glsl_set_global_offsets(GLSLOverride *o);
KtStatus gl_glsl_set_global_parameters(GLSLOverride *o);
KtNat32 gl_glsl_override_num_pass(struct _KtOpenGLMaterial *m);
KtStatus gl_glsl_override_begin_pass(struct _KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                     struct _KtShader *space);
KtStatus gl_glsl_override_end_pass(struct _KtOpenGLMaterial *m, KtNat32 pass);
KtStatus gl_glsl_override_destroy(GLSLOverride *o);
// Whether the current context offers the ARB shader objects.
bool glsl_usable();
// The uniforms debug file: open from a compile with the dump setting until the end of
// the next first pass. Lines are written only while it is open.
KtStatus ks_glsl_debug_uniforms_output_begin();
KtStatus ks_glsl_debug_uniforms_output_end();
KtStatus ks_glsl_debug_uniforms_output_integer(const char *name, KtInt32 value, GLuint texture);
KtStatus ks_glsl_debug_uniforms_output_array(const char *name, const KtFloat *values, KtNat32 count);
bool &glsl_first_pass_written();
KtStatus glsl_bind_environment_map(GLuint program, KtNat32 *unit);
// Writes two texts to the dump prefix followed by each suffix, only when both open.
void write_program_dump(const char *suffix_a, const char *text_a, const char *suffix_b, const char *text_b);
// Compiling, linking and validating a parsed program's GLSL texts; its uniforms are set
// and its samplers bound to units from 0. 0x102 leaves no program object.
KtStatus ks_gl_glsl_compile(GLProgram *program);
KtStatus gl_glsl_program_set_attribute(GLuint program, const GLProgramAttribute *attribute);
KtStatus gl_glsl_program_set_attributes(GLuint program, KtNat32 count, const GLProgramAttribute *attributes);
KtStatus glsl_bind_samplers_to_texture_units(GLuint program, KtNat32 count, const GLProgramAttribute *attributes,
                                             KtNat32 *unit);
// The 2x2 texture unbuilt samplers of 2D targets bind, made again for a new context.
GLuint glsl_get_dummy_texture(GLenum target);
// The module ends: its contexts, and the dummy texture with them, are gone.
void forget_dummy_texture();
// The renderer stops: the dummy texture is deleted in the context that made it.
void delete_dummy_texture();

}  // namespace kiopengl

#endif
