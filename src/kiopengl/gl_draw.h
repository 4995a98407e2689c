// What the renderer keeps while it draws primitives: the procedural-render context
// of the material pass, the stack of model transforms of nested primitives, the
// transparent primitives kept for the blended pass and the light counts the
// passes read. One set serves the module, on the thread OpenGL is current on.
#ifndef KI_GL_DRAW_H
#define KI_GL_DRAW_H

#include "gl_internal.h"
#include "kixform.h"

struct _KtGLTextureLayer;

// The OpenGL form of a material: fixed-function colours, textures or programs, and
// the three pass functions its conversion installs.
struct _KtOpenGLMaterial {
  struct _KtMaterial *material;
  struct _KtShader *texture_space;
  KtFloat average_colour[3];
  KtFloat ambient[4];
  KtFloat diffuse[4];
  KtFloat transparent_diffuse[4];
  KtFloat specular[4];
  KtFloat emission[4];
  KtFloat shininess;
  KtFloat unlit_colour[4];
  KtNat32 self_lit;
  KtFloat ambient_factor, diffuse_factor, specular_factor, raw_exponent, mirror_factor;
  KtShaderReference shader_reference;
  KtInt32 context_id;
  KtNat32 (*num_passes)(struct _KtOpenGLMaterial *);
  KtStatus (*begin_pass)(struct _KtOpenGLMaterial *, KtNat32 pass, KtTransform transform, struct _KtShader *space);
  KtStatus (*end_pass)(struct _KtOpenGLMaterial *, KtNat32 pass);
  void *programs;
  KtNat32 program_count;
  void *override_program;
  struct _KtGLTextureLayer *layers;
  KtInt32 layer_count;
  KtBitfield flags;
  KtInt32 incomplete;
  KtNat32 change_count;
  KtNat32 valid;
  KtNat32 references;
  KtNat32 mipmapped;
};

// One texture-coordinate set of a pass: the unit it goes to, its component count
// (2 or 3) and what it holds (1 coordinates, 3 and 4 the two derivative sets).
struct _KtGLTexCoordDescriptor {
  KtNat32 unit;
  KtNat32 components;
  KtNat32 kind;
};

// One texture space of a pass: its shader (or none) and its kind (0 plain, 1 auto
// axis, 2 auto plane, each evaluated with its own shader).
struct _KtGLTexSpaceEntry {
  struct _KtShader *shader;
  KtNat32 kind;
  struct _KtShader *auto_axis;
  struct _KtShader *auto_plane;
  KtNat32 words[3];
};

// The procedural-render context of the material pass being drawn.
struct _KtOpenGLProcRenContext {
  KtNat32 pass;
  KtTransform inverse_model;
  KtNat32 lighting_mode;  // 0 GL, 1 GL and processor, 2 processor
  KtFloat colour[4];
  KtBitfield pass_flags;
  KtBitfield requested_flags;
  struct _KtOpenGLMaterial *material;
  KtNat32 two_sided;
  KtNat32 textured_spaces;
  KtNat32 texspace_count;
  KtNat32 word13;
  KtNat32 texcoord_sets;
  struct _KtGLTexCoordDescriptor **descriptors;
  struct _KtGLTexSpaceEntry *spaces;
};

// Texture coordinates of one vertex: `count` vectors of four floats (s, t and two
// more), owned by the record when `owns_vectors` is set. With derivatives and one
// texture space, vectors 1 and 2 hold dPds and dPdt.
struct _KtOpenGLTexCoords {
  KtNat32 owns_vectors;
  KtNat32 count;
  KtFloat **vectors;
};

namespace kiopengl {

constexpr KtNat32 kTexSpaceSlots = 4;
constexpr KtStatus kNoDrawMemory = 0x20000006u;
constexpr KtStatus kUnknownKind = 0x102;
constexpr KtStatus kTooDeep = 0x20000012u;

// Flags of the material record.
constexpr KtBitfield kMatTextured = 0x1, kMatTransparent = 0x2, kMatDecal = 0x4, kMatProceduralColour = 0x8,
                     kMatProceduralTransparency = 0x10, kMatBaseColour = 0x20;

// What the vertices of a pass need.
constexpr KtBitfield kPassNormals = 0x1, kPassPrimColours = 0x2, kPassEvalColours = 0x4, kPassPrimTexCoords = 0x8,
                     kPassCpuTexCoords = 0x10, kPassCpuLighting = 0x20, kPassRequested8 = 0x40,
                     kPassRequested10 = 0x80, kPassDerivsA = 0x400, kPassDerivsB = 0x800,
                     kPassTwoSided = 0x80000000u;

constexpr KtNat32 kMostNestedTransforms = 64;
// Matrices the drawing leaves free on GL's modelview stack for others.
constexpr KtInt32 kModelviewReserve = 4;

// Model transforms of the primitives being drawn, outermost first. Entry k of the
// concatenated list maps nesting level k to world coordinates.
struct TransformStack {
  KtTransform pushed[kMostNestedTransforms] = {};
  KtNat32 depth = 0;
  KtTransform concatenated[kMostNestedTransforms] = {};
  KtNat32 computed = 0;
  KtNat32 normalise_count = 0;
  bool mirrored = false;         // the orientation of the vertices
  GLenum front_face = GL_CCW;    // the one GL was given last
  // Pushes of primitives with their own transform, and of those the GL matrices
  // taken; pushes beyond GL's stack load the concatenation instead.
  KtNat32 nesting = 0;
  KtNat32 gl_pushes = 0;
  KtNat32 loaded_from = 0;       // the depth at which the GL stack was full
  GLdouble loaded_base[16] = {};
};

// A primitive kept for the blended pass.
struct TransparentPrim {
  KtPrim *prim;
  struct _KtShader *texture_space;
  struct _KtOpenGLMaterial *material;
  GLdouble modelview[16];
  KtTransform transform;  // a copy, or null
  KtFloat key;            // squared distance of its centre from the eye; 0 unsorted
  KtNat32 normalise_count;
  bool mirrored;
  KtBitfield render_flags;
  TransparentPrim *next;
};

struct DrawState {
  _KtOpenGLProcRenContext *context = nullptr;
  TransformStack transforms;
  TransparentPrim *transparent = nullptr;
  bool object_scale_set = false;
  KtFloat object_scale[3] = {1, 1, 1};
  bool processor_texcoords = false;
  bool shadow_pass = false;
  // Set by the shadow passes: a pass that only adds its light (the ambient is drawn),
  // and a pass that draws the lighting alone, without textures.
  bool additive_light = false;
  bool lighting_pass = false;
  // Set by the shadow passes' last pass: surfaces give their colours and textures, unlit.
  bool material_pass = false;
  // Set while a mirror marks its stencil or is drawn over its reflection: it is drawn
  // there and then, even when its material blends.
  bool mirror_in_place = false;
  // Set while a mirror seen from its front is drawn over its reflection: whatever it
  // draws (the members of a group or an instance too) is drawn in the reflection pass.
  bool mirror_front = false;
  // The lights of the image: whether any was set, how many GL holds and how many
  // are evaluated on the processor.
  bool lights_set = false;
  KtNat32 gl_lights = 0;
  KtNat32 processor_lights = 0;
};

// Made at module initialise, dropped at terminate; the procedural-render context in
// it is made by the caller (it needs the shader modules).
KtStatus create_draw_state(Vars &v);
KtStatus destroy_draw_state(Vars &v);
DrawState *draw_state();
// Whether a material's colour texture or decal shows at these settings (shading
// levels 1 and 4 show neither).
bool texture_shown(const _KtOpenGLMaterial *m, const Settings &s);

KtStatus create_proc_ren_context(_KtOpenGLProcRenContext **out);
KtStatus destroy_proc_ren_context(_KtOpenGLProcRenContext *c);
KtStatus texspace_init(_KtGLTexSpaceEntry *entry);
KtStatus texspace_clear(_KtGLTexSpaceEntry *entry);
KtStatus reset_proc_ren_context(_KtOpenGLProcRenContext *c);

// A primitive without its own transform changes nothing and leaves `normalise` as it
// was. A push refused (nesting too deep) leaves nothing to pop.
KtStatus push_model_transform(KtPrim *prim, KtBoolean *normalise);
KtStatus pop_model_transform(KtPrim *prim, KtBoolean normalise);
KtStatus calc_current_transform();
// The top concatenated transform, completed first; null with an empty stack.
KtTransform current_transform();
// Empties the stack and drops its concatenations (the start of every primitive).
void clear_model_transforms();
void set_vertex_orientation();

TransparentPrim *insert_transp_prim(TransparentPrim *head, TransparentPrim *record);
void free_transparent_prims();

KtStatus setup_shade_context(const KtPoint *point, const KtVector *normal, KtTransform transform, bool scale);
KtStatus setup_local_aa_shade_context(const KtPoint *point, const KtVector *normal, KtTransform transform);
KtStatus calc_solid_colour(const KtPoint *point, const KtVector *normal, KtColour *colour, KtFloat *opacity);

// Whether the current context's record offers GL_ARB_multitexture.
bool multitexture();

// One texture space at a point: its shader evaluated in the module's shade context,
// the normal turned towards the viewer when `face_forward` is set. Each output given
// receives its value.
KtStatus calc_texcoords(const _KtGLTexSpaceEntry *entry, KtTransform transform, const KtPoint *point,
                        const KtVector *normal, bool face_forward, KtFloat *st, KtFloat *scales, KtVector *dPds,
                        KtVector *dPdt);
// Every texture space of the pass into the record, the j-th one with a shader into
// vector j; only vectors the record has are written.
KtStatus evaluate_texcoords(_KtOpenGLProcRenContext *c, const KtPoint *point, const KtVector *normal,
                            _KtOpenGLTexCoords *r);

}  // namespace kiopengl

#endif
