// OpenGL materials: the record's texture layers, the two caches of converted
// materials, the passes a record is drawn with, and the fixed-function conversion
// with its texture services (sizes, filters, pictures of shaders).
#ifndef KI_GL_MATERIAL_H
#define KI_GL_MATERIAL_H

#include <GL/gl.h>

#include <vector>

#include "gl_internal.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "kixform.h"

struct _KtOpenGLMaterial;
struct _KtOpenGLProcRenContext;
struct _image;

// One texture of an OpenGL material, with the scales and offsets its coordinates get.
struct _KtGLTextureLayer {
  struct _KtShader *lead;  // a decal layer's own texture space, or none
  KtFloat s_scale, t_scale, s_offset, t_offset;
  GLuint texture;
  KtFloat colour_scale_arg, transparency_scale_arg;  // the shaders' "scale" as read
  KtFloat colour_scale, transparency_scale;          // in use; -1 for none
  KtNat32 proper_scale;
  KtFloat matrix_scale, aspect;
  _KtGLTextureLayer *next;
};

namespace kiopengl {

constexpr KtBitfield kMatTransparencyFlag40 = 0x40, kMatUntextured = 0x80, kMatNoBlend = 0x100;
constexpr KtNat32 kMaterialFreeList = 0x6F0004u;

// A material holding only the shader (a copy), destroyed with its copy.
struct TemporaryMaterial {
  struct _KtMaterial *material = nullptr;
  struct _KtShader *copy = nullptr;
  explicit TemporaryMaterial(struct _KtShader *shader) {
    if (!shader || !(material = KiMaterialCreate())) return;
    if ((copy = KiShaderCopy(shader))) KiMaterialSetShader(material, copy);
  }
  ~TemporaryMaterial() {
    if (copy) KiShaderDestroy(copy);
    if (material) KiMaterialDestroy(material);
  }
  TemporaryMaterial(const TemporaryMaterial &) = delete;
  TemporaryMaterial &operator=(const TemporaryMaterial &) = delete;
  // The copy's constant transparency, evaluated in a cleared shade context: its
  // transparency colour and opacity (left as given when it sets none); 0x20000006
  // when no context can be made.
  KtStatus constant_transparency(KtColour &transparency, KtFloat &opacity) const;
};

/* ---- records ---------------------------------------------------------------------- */
KtStatus material_setup_default(_KtOpenGLMaterial *m);
_KtGLTextureLayer *mat_props_setup_default();
// Frees the layers, their textures, the shader reference, the programs and the
// override; the colours and counts stay.
KtStatus material_reset(_KtOpenGLMaterial *m);
// Resets the record and returns it to the free list.
KtStatus material_delete(_KtOpenGLMaterial *m);
// A record from the free list (null when none is left), its change count cleared.
_KtOpenGLMaterial *material_allocate();
// Converts the material, or the default material in its place; the record keeps the
// requested key and the current context's id.
KtStatus material_get_gl(struct _KtMaterial *material, _KtOpenGLMaterial *m);
KtInt32 KsOpenGLMaterialIsValid(const _KtOpenGLMaterial *m);

/* ---- the frame's road ---------------------------------------------------------------- */
// The shared record of the material for a primitive's slot; 2 when no record is left.
KtStatus material_convert(struct _KtMaterial *material, PrimProps *props, _KtOpenGLMaterial **out);
// Lets go of both material slots of a primitive's record.
KtStatus release_material_slots(PrimProps &props);
KtNat32 material_get_num_passes(_KtOpenGLMaterial *m);
_KtOpenGLProcRenContext *material_begin_pass(_KtOpenGLMaterial *m, struct _KtShader *space, KtTransform transform,
                                             KtNat32 pass, KtBitfield *flags);
KtStatus material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass);
bool material_is_blend(const _KtOpenGLMaterial *m);
// Draws and frees the blended primitives kept during the image (its end).
KtStatus render_blended_prims();
// The two caches, made on first use; null before the module starts.
GLCache *material_cache();
GLCache *program_material_cache();
// Drops the caches and the free list with every record (module end).
KtStatus destroy_material_state();

/* ---- the fixed-function conversion --------------------------------------------------- */
// The conversion of a material into a record: the roads in order, then the record
// marked complete and valid.
KtStatus ravd_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m);
// The fixed-function road: colours, shininess, opacity and one texture.
KtStatus simple_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m);
// The reflectance of a decal's layers (`decal` set) keeps them opaque: glass with no
// transmission and highlights in the body's colour, other kinds with no transmission
// and no mirror factor lightening their diffuse colour.
KtStatus material_convert_reflect(struct _KtShader *reflectance, _KtOpenGLMaterial *m, bool decal = false);
// The colours again after a change of the reflectance: from the colour average, with
// a constant opacity's compensation.
KtStatus refresh_reflectance(_KtOpenGLMaterial *m);
// The road of an "environment" reflectance: the scene's environment over the
// material's fixed-function colours.
KtStatus env_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m);
KtNat32 gl_env_material_num_pass(_KtOpenGLMaterial *m);
KtStatus gl_env_material_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                    struct _KtShader *space);
KtStatus gl_env_material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass);
KtNat32 gl_simple_material_num_pass(_KtOpenGLMaterial *m);
KtStatus gl_simple_material_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                       struct _KtShader *space);
KtStatus gl_simple_material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass);

// Texture sizes: powers of two, never above the limit nor the context's largest texture.
KtInt32 max_texture_size();
KtInt32 get_pow2(KtInt32 size, KtInt32 limit);
KtInt32 calc_texture_dim(KtInt32 size);
// The filters of the bound 2D texture from `texture_quality`; nothing for texture 0.
void set_texture_quality(GLuint texture, bool mipmapped);
// One RGBA word per pixel (bytes red, green, blue, alpha) from a colour picture and a
// grey mask (its first byte the alpha) or a colour filter of the same size.
KtStatus combine_colour_with_mask(const struct _image *colour, const struct _image *mask, bool invert,
                                  unsigned char *out);
KtStatus combine_colour_with_filter(const struct _image *colour, const struct _image *filter, bool invert,
                                    unsigned char *out);
// The default texture-image hook: a picture of a colour or transparency shader (the
// mask when it has one) over one copy of its pattern, and the coordinates it covers.
struct ProgramWrappedParameters;
KtStatus generate_texture_image(struct _KtShader *shader, KtNat32 width, KtNat32 height,
                                ProgramWrappedParameters *parameters, struct _image **out);
// A scale shader standing for the texture's own scale and wrapped range: its "s scale"
// and "t scale" become the texture's coordinate scales' reciprocals.
KtStatus reset_emulated_texture_scales(struct _KtShader *texture, struct _KtShader *scale);
// Pictures for textures: scaled into a new 24-bit image (null on failure), filled
// with a colour, as packed RGB rows; whether an image holds pixels it can read.
struct _image *picture_scaled(const struct _image *source, KtInt32 width, KtInt32 height);
KtStatus plain_picture(const KtColour &colour, KtInt32 width, KtInt32 height, struct _image **out);
std::vector<unsigned char> picture_rgb(const struct _image *image);
bool picture_decoded(const struct _image *image);
// The scales a layer's colour and transparency pictures are baked at, so that both
// share the layer's texture matrix; 1 when the colour is baked at scale 1.
KtNat32 find_proper_scale(_KtGLTextureLayer &layer, struct _KtShader *colour, struct _KtShader *transparency);
// The texture size of a wrapped shader's picture, across or down.
KtInt32 wrapped_texture_size(struct _KtShader *shader, bool width);
// Sets a colour of both faces' material; a textured lit pass's colours: the ambient
// factor, the diffuse tint the texture is modulated with, the record's specular,
// emission and shininess.
void set_faces(GLenum what, const GLfloat *colour);
void set_textured_lit_faces(const _KtOpenGLMaterial *m, const GLfloat *tint);
// A shader's flag word (0 for none), its name ("" for none), its arguments read
// (false when it has none of the name; numbers of any kind as floats) and set.
KtNat32 flag_of(struct _KtShader *shader, KtNat32 index);
const char *name_of(struct _KtShader *shader);
bool arg_float(struct _KtShader *shader, const char *name, KtFloat *out);
KtFloat float_or(struct _KtShader *shader, const char *name, KtFloat fallback);
bool arg_colour(struct _KtShader *shader, const char *name, KtColour *out);
void set_float(struct _KtShader *shader, const char *name, KtFloat value);
// The copy's picture tinted by a filter colour, each byte clamped to 255.
KtStatus tint_image(const struct _image *source, struct _image *target, const KtColour &filter);

}  // namespace kiopengl

#endif
