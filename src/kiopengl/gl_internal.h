// The renderer's module record: its settings, the hooks callers may replace and the
// state of the image being drawn. One record serves the process; it is used from
// the thread the OpenGL context is current on.
#ifndef KI_GL_INTERNAL_H
#define KI_GL_INTERNAL_H

#include <GL/gl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gl_extension_table.h"
#include "ki_freelist.h"
#include "ki_shading_util.h"
#include "kigeom.h"
#include "kiview.h"
#include "kiopengl.h"

struct _KtEnvironment;
struct _KtFacetRefinement;
struct _KtMaterial;
struct _KtShadeContext;
struct _KtTransform;
struct _KtOpenGLCachedLight;

namespace kiopengl {
struct DrawState;
class KcDataCache;
}

namespace kiopengl {

constexpr KtNat32 kModule = KI_MODULE_OPENGL;
constexpr KtNat32 kDiagNotSettable = 1277;
constexpr KtNat32 kDiagUnknownCallBack = 1278;

// Settings, one per control; words hold the value word a set gives.
struct Settings {
  KtNat32 lighting_cache_mode = 0;
  KtNat32 draw_style = 1;
  KtNat32 faceting_level = 1;
  KtNat32 lighting_model = 2;
  KtNat32 shading_level = 5;
  KtNat32 transparency_method = 4;
  KtNat32 texture_quality = 1;
  KtNat32 lighting_cache_detail = 20;
  KtColour background_colour = {0, 0, 0};
  KtNat32 decals_enabled = 1;
  KtNat32 textures_enabled = 1;
  KtNat32 suppress_swap = 0;
  KtNat32 clear_mask = 3;
  KtNat32 procedural_texture_size = 128;
  KtNat32 background_quality = 4;
  KtNat32 decal_transparency_mode = 1;
  KtNat32 copy_primitives = 0;
  KtNat32 software_lighting = 0;
  KtNat32 spare_switch_a = 0;
  KtNat32 auto_tone_setup = 1;
  KtNat32 outline_single_pass = 1;
  KtColour override_colour = {1, 1, 1};
  KtNat32 background_texture_limit = 256;
  KtNat32 spare_switch_b = 1;
  KtNat32 shadow_mode = 0;
  KtNat32 shadow_depth_request = 2;
  KtNat32 mipmaps = 0;
  KtNat32 limit_texture_size = 0;
  KtNat32 texture_size_limit = 64;
  KtNat32 programs_enabled = 0;
  KtNat32 glsl_material_option = 0;
  KtNat32 edge_export_mask = 0;
  KtNat32 edge_export_flags = 0;
  KtNat32 program_options = 0;
  KtNat32 program_language = 0;
  KtNat32 shadow_target_mask = 1;
  KtNat32 program_library_variant = 0;
  KtNat32 multisample = 0;
  KtNat32 clip_planes_enabled = 0;
  KtNat32 line_options = 0;
  KtNat32 primitive_options = 1;
  KtNat32 viewport_x = 0;
  KtNat32 viewport_y = 0;
  KtFloat wrap_scale = 1;
  KtNat32 program_debug_output = 0;
  KtFloat default_reflectivity = 0.5f;
  KtNat32 outline_edge_connectivity = 0;
  KtNat32 polygon_offset_mode = 0;
  KtNat32 program_libraries = 1;
  KtNat32 allow_software_glsl = 0;
};

struct LineStipple {
  KtNat16 factor = 1;
  KtNat16 pattern = 0x0F0F;
};

struct Hooks {
  KtFunc image_begin = nullptr;
  KtFunc image_end = nullptr;
  KtFunc plist_render = nullptr;
  KtFunc scene_passes = nullptr;
  KtFunc scene_begin_pass = nullptr;
  KtFunc scene_end_pass = nullptr;
  KtFunc texture_image = nullptr;
  KtFunc shadow_map = nullptr;
};

// The capability record of one driver context id.
struct GLContext {
  KcGLExtension *extensions = nullptr;
  KtInt32 stencil_bits = 0;
  KtInt32 max_viewport[2] = {0, 0};
  KtInt32 max_modelview_depth = 0;
  KtInt32 max_lights = 0;
  KtInt32 max_texture_size = 0;
  KtInt32 clip_planes = 0;
  const char *version = nullptr;
  KtInt32 vendor = 0;
  KtInt32 texture_units = 1;
  KtBitfield features = 0;
  bool cg_available = false;
  void *cg_context = nullptr;
  KtFunc cg[31] = {};
  bool glsl_available = false;
  bool pbuffers_available = false;
  bool depth_render_texture = false;
};

constexpr KtInt32 kVendorOther = 0, kVendorNVIDIA = 1, kVendorATI = 2, kVendor3Dlabs = 3;
constexpr KtNat32 kLanguageCg = 1, kLanguageGLSL = 2;
constexpr KtInt32 kMostClipPlanes = 6;
constexpr size_t kContextSlotStep = 16;

// Cached OpenGL switches; a switch is sent only when it changes or is dirty.
struct GLState {
  bool lighting = false, depth_test = false, blending = false, polygon_stipple = false, alpha_test = false,
       colour_material = false, texturing = false;
  KtFloat shininess = 0;
  KtBitfield dirty = ~0u;
};
constexpr KtBitfield kDirtyLighting = 0x1, kDirtyDepthTest = 0x2, kDirtyBlending = 0x4, kDirtyStipple = 0x8,
                     kDirtyAlphaTest = 0x10, kDirtyColourMaterial = 0x20, kDirtyShininess = 0x40,
                     kDirtyTexturing = 0x100;

// The OpenGL calls the switch cache makes; tests record them.
struct GLCalls {
  void (*enable)(GLenum) = glEnable;
  void (*disable)(GLenum) = glDisable;
  void (*blend_func)(GLenum, GLenum) = glBlendFunc;
  void (*alpha_func)(GLenum, GLclampf) = glAlphaFunc;
  void (*bind_texture)(GLenum, GLuint) = glBindTexture;
  void (*materialf)(GLenum, GLenum, GLfloat) = glMaterialf;
};
GLCalls &gl_calls();

// An object cache: converted objects keyed by the first word of the element, newest
// first, with the element found last tried before the list.
typedef KtInt32 (*KtGLCacheCompare)(const void *key, const void *element);
typedef KtStatus (*KtGLCacheDelete)(void *element);
struct CacheNode {
  void *element;
  CacheNode *next;
};
struct GLCache {
  KtGLCacheCompare compare;
  KtGLCacheDelete remove;
  void *hint;
  KtNat32 count;
  CacheNode *head;
};

GLCache *cache_create(KtGLCacheCompare compare, KtGLCacheDelete remove);
// A key against the key an element holds, by address: 0 equal, -1 the lower, 1 the higher.
inline KtInt32 compare_address(const void *key, const void *held) {
  return key == held ? 0 : std::less<const void *>()(key, held) ? -1 : 1;
}
void *cache_find_element(GLCache *cache, const void *key);
KtStatus cache_add_element(GLCache *cache, const void *key, void *element);
KtStatus cache_delete_element(GLCache *cache, const void *key);
KtStatus cache_clear(GLCache *cache);
KtStatus cache_destroy(GLCache *cache);

KtInt32 light_type(const char *name);
KtInt32 reflectance_type(const char *name);
KtInt32 background_type(const char *name);
KtInt32 texspace_type(const char *name);

// Functions drawn at the end of an image, in the order they were added.
struct Annotation {
  KtGLAnnotation function;
  void *data;
  Annotation *next;
};
KtStatus delete_annotations();
KtStatus do_annotation();

constexpr KtStatus kInterrupted = KI_STATUS_INTERRUPTED;
KtStatus check_interrupt();
// The stipple pattern of an alpha: n of every 16 pixels drawn.
KtInt32 stipple_pattern_for(KtFloat alpha);
const GLubyte *stipple_pattern(KtInt32 n);
void set_stipple_pattern(KtInt32 n);

// A numbered list of passes, each a begin and an end function, sharing user data.
typedef KtStatus (*KtGLPassFunc)(void *data, KtNat32 pass);
typedef void *(*KtGLMultipassCreateHook)();
typedef KtStatus (*KtGLMultipassDestroyHook)(void *data);
struct GLPass {
  KtGLPassFunc begin;
  KtGLPassFunc end;
};
struct GLMultipass {
  KtNat32 count;
  GLPass *passes;
  void *data;
  KtInt32 type;
  KtGLMultipassCreateHook create;
  KtGLMultipassDestroyHook destroy;
};

GLMultipass *multipass_create(KtInt32 type, KtGLMultipassCreateHook create, KtGLMultipassDestroyHook destroy);
KtStatus multipass_destroy(GLMultipass *m);
KtStatus multipass_set_pass(GLMultipass *m, KtNat32 pass, KtGLPassFunc begin, KtGLPassFunc end);
KtNat32 multipass_get_pass_count(const GLMultipass *m);
KtStatus multipass_begin_pass(GLMultipass *m, KtNat32 pass);
KtStatus multipass_end_pass(GLMultipass *m, KtNat32 pass);
KtInt32 multipass_get_type(const GLMultipass *m);

KtNat32 default_scene_get_num_passes();
KtStatus default_scene_begin_pass(KtNat32 pass);
KtStatus default_scene_end_pass(KtNat32 pass);
// Sets the tone shaders up from the scene (when automatic set-up is on) and resets them.
KtStatus autosetup_tone_list(KtShaderReference list, KtView view, _pref *primitives);

struct ClipPlane {
  KtInt32 enabled = 0;
  KtDouble plane[4] = {0, 0, 0, 0};
};
constexpr KtInt32 kClipPlaneSlots = 6;

// Whether the renderer string names one of the boards that avoid texture-coordinate
// generation (the whole string, as written).
bool is_legacy_renderer(const char *renderer);

constexpr size_t kLightTableStep = 8;

// The faceter's calls, found by call-back at module initialise.
// The faceter's refinement calls, each of its own type (the faceter's record).
struct FaceterCalls {
  struct _KtFacetRefinement *(*refinement_create)() = nullptr;
  KtStatus (*refinement_destroy)(struct _KtFacetRefinement *) = nullptr;
  KtFunc primitive_set = nullptr;
  KtFunc primitive_get = nullptr;
  KtStatus (*set_criterion)(struct _KtFacetRefinement *, KtNat32, _data *) = nullptr;
  KtFunc get_criterion = nullptr;
};

typedef KtStatus (*KtGLImageHook)();
typedef KtStatus (*KtGLPrimitiveListHook)(_pref *list);
KtStatus default_image_begin();
KtStatus default_image_end();
KtStatus default_plist_render(_pref *list);
// Draws a primitive, its instances' and groups' members, under the given render flags.
KtStatus prim_convert(KtPrim *prim, KtBitfield flags);
// Turn the enabled user clip planes off and on around drawing in window coordinates.
void disable_clipping();
void enable_clipping();
// The light at that index of the image's table; its GL light follows.
void switch_light(bool on, KtNat32 index);
KtStatus register_vm_stubs();

// A class of primitives the application draws itself: four call-backs, slot 0
// drawing a primitive in one material pass, slot 1 told when what the renderer keeps
// for a primitive is invalidated, slot 2 destroying its procedural data.
struct ProceduralClass {
  KtFunc slots[4];
};
constexpr KtNat32 kProceduralSlots = 4, kProceduralDrawSlot = 0, kProceduralInvalidateSlot = 1,
                  kProceduralDestroySlot = 2;
typedef KtStatus (*KtGLProceduralDestroy)(KtPrim *prim, void *data);
typedef KtStatus (*KtGLProceduralInvalidate)(KtPrim *prim, void *data, KtBitfield flags);
typedef KtStatus (*KtGLProceduralDraw)(KtPrim *prim, void *data, KtBitfield pass_flags,
                                       struct _KtOpenGLProcRenContext *context);

// The primitive types the renderer walks through rather than draws.
constexpr KtNat32 kTypeGroup = 9, kTypeInstance = 10, kTypeProcedural = 15;
inline KtNat32 type_of(KtPrim *prim) { return KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK; }

// What the renderer keeps with a primitive it draws (primitive property 322).
struct PrimProps {
  KtPrim *owner;
  void *block;  // owned, freed with the record
  _pref *procedural_children;  // members of the expansion kept from being contracted with it
  KtBitfield expansion_state;  // kExpanded, kWrapper
  KtBitfield vertex_data;      // what a wrapped child carries: kCarries...
  void *materials[2];  // the fixed-function and the program material
  void *converted;     // the converted primitive
  KtNat32 expansion_count;
  _pref *expansion;  // the primitives it expands into
  void *expansion_transform;
  KtPrim *expanded;
  void *spare[2];
  ProceduralClass *procedural_class;
  void *procedural_data;
  KtBitfield flags;
  KtNat32 references;
};
constexpr KtNat32 kPrimPropsCode = 322, kPropFreeList = 0x6F0001u;
// Flags of the record.
constexpr KtBitfield kPropsValid = 0x1, kPropsLightingValid = 0x2, kPropsTransformSet = 0x4;
// The expansion state: expanded, and a wrapper standing for one child of a procedural.
constexpr KtBitfield kExpanded = 0x1, kWrapper = 0x2;
// What a wrapped child carries: vertex normals, texture coordinates, colours; drawn with the object scale.
constexpr KtBitfield kCarriesNormals = 0x1, kCarriesTexCoords = 0x2, kCarriesColours = 0x4, kCarriesObjectScale = 0x10;
// Expands a procedural primitive into what it draws, once; 2 without a record, 0x40 more
// when interrupted.
KtStatus prim_expand(KtPrim *prim);
// Lets go of the record's expansion and its kept children; the primitive expands again.
KtStatus release_expansion(PrimProps &r);
// Lets go of the transform the expansion was drawn under.
void drop_expansion_transform(PrimProps &r);
// Gives the primitive its mesh edges, built afresh.
void build_edges(KtPrim *prim);
// The primitive's edges, or its polygons' outlines, as lines; 2 without contents.
KtStatus export_edges(KtPrim *prim, PrimProps *r, struct _KtOpenGLProcRenContext *context);
// Drops what the renderer keeps for a primitive, a list of them and what they hold.
KtStatus invalidate(KtPrim *prim, KtBitfield flags);
KtStatus primitive_invalidate(KtPrim *prim, KtBitfield flags);
KtStatus primitive_list_invalidate(_pref *list, KtBitfield flags);
KtStatus init_gl_prim_props();
PrimProps *create_props(KtPrim *prim);
// A new record, attached to the primitive; null when either fails.
PrimProps *attach_props(KtPrim *prim);
// The primitive's record, or null; `status` gets the property read's answer.
PrimProps *props_of(KtPrim *prim, KtStatus *status = nullptr);
KtStatus prop_destroy(KtPrim *prim);
// Whether any primitive may hold a record. Without one nothing was converted, and
// there is nothing for an invalidation to drop: a record made later starts invalid,
// so its primitive is converted from what it is then.
bool prop_records_held();
bool shader_is_type(struct _KtShader *shader, const char *name);
bool in_arg_list(struct _KtShader *shader, const char *name);
KtStatus delete_list(GLuint list, KtInt32 context);
KtStatus delete_texture(GLuint texture, KtInt32 context);
// Per channel, the reflectance at normal incidence of a conductor of refraction n and absorption k.
KtStatus cheap_fresnel(KtColour *out, const KtColour &n, const KtColour &k);
// Puts back the faceter and geometry controls the image changed.
void restore_image_controls();

struct Vars {
  Settings settings;
  std::string program_debug_prefix = "glsl_shader";
  Hooks hooks;
  LineStipple line_stipple;
  bool initialised = false;
  bool image_in_progress = false;
  bool programs_usable = false;
  KtNat32 program_language_in_use = 0;
  GLState gl_state;
  std::vector<GLContext *> gl_contexts = std::vector<GLContext *>(kContextSlotStep, nullptr);
  GLContext *current_gl_context = nullptr;
  KtInt32 default_context_id = -1;
  KtInt32 current_context_id = 0;
  KtFreeList cache_nodes = nullptr;
  KtFreeList prop_records = nullptr;
  std::atomic<std::size_t> prop_records_live{0};  // records taken from prop_records
  bool prop_property_declared = false;
  Annotation *annotations = nullptr;
  KtStatus *interrupt_flag = nullptr;  // the kernel's status word
  KtFunc interrupt_check = nullptr;    // the image driver's, fetched at image begin
  GLMultipass *scene_multipass = nullptr;
  // Mirrors: the primitives that reflect, the reflection being drawn (OpenGL's column
  // order) and how the primitive being drawn is drawn (stencil only, seen from the front).
  _pref *reflector_list = nullptr;
  KtFloat mirror_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KtBitfield render_flags = 0;
  KtShaderReference tone_list = nullptr;
  bool tone_list_ready = false;
  KtInt32 draw_buffer = 0;  // 0 back, 1 front, 2 a refused request
  ClipPlane clip_planes[kClipPlaneSlots];
  bool renderer_checked = false;
  bool legacy_renderer = false;
  // The view of the image.
  KtView current_view = nullptr;
  KtFloat view_direction[3] = {0, 0, -1};
  KtFloat eye[3] = {0, 0, 0};
  KtInt32 projection_type = 2;
  KtFloat modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KtFloat modelview_inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KtFloat inverse_rotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KtNat32 view_width = 0, view_height = 0;
  // The faceter's refinements and the controls the image changes and puts back.
  bool faceter_available = false;
  bool told_untriangulated = false;  // the user was told polygons go untriangulated
  FaceterCalls faceter;
  void *coarse_refinement = nullptr;
  void *fine_refinement = nullptr;
  void *active_refinement = nullptr;
  void *saved_facet_refinement = nullptr;
  KtBoolean saved_facet_flag = 0;
  KtBitfield saved_geometry_option = 0;
  bool geometry_option_saved = false;
  KtShaderReference saved_tone_list = nullptr;
  // Lights of the image.
  std::vector<_KtOpenGLCachedLight *> light_table = std::vector<_KtOpenGLCachedLight *>(kLightTableStep);
  KtNat32 light_count = 0;
  bool lights_changed = false;
  KtFloat ambient[3] = {0, 0, 0};
  KtNat32 software_lighting_in_effect = 0;
  KtInt32 material_api_pass = 0;
  void *current_material_pass = nullptr;
  bool stubs_registered = false;
  // Made at module initialise for drawing.
  struct _KtShader *z_plane_shader = nullptr;
  struct _KtShader *eye_light_shader = nullptr;
  struct _KtShader *plain_coverage_shader = nullptr;
  struct _KtEnvironment *default_environment = nullptr;
  KtPrim *expansion_primitive = nullptr;
  struct _KtMaterial *default_material = nullptr;
  struct _KtShadeContext *shade_context = nullptr;
  struct _KtTransform *texture_transform = nullptr;
  DrawState *draw = nullptr;  // what drawing primitives keeps
  KcDataCache *data_cache = nullptr;  // the arrays of everything drawn immediately
};

KtStatus create_drawing_objects(Vars &v);
KtStatus destroy_drawing_objects(Vars &v);

KtInt32 deduce_vendor(const char *vendor);
KtStatus create_gl_context(GLContext **slot);
KtStatus destroy_gl_context(GLContext *record);
KtStatus set_gl_context();
void destroy_gl_contexts();
// The driver's hook: a context id went away, and its record with it.
KtStatus context_destroyed(KtInt32 id);

void switch_lighting(bool on);
void switch_depth_test(bool on);
void switch_blending(bool on);
void switch_polygon_stipple(bool on);
void switch_alpha_test(bool on);
void switch_colour_material(bool on);
void switch_texturing(bool on);
void switch_shininess(KtFloat value);

// The record, or null outside initialise and terminate.
Vars *vars();

}  // namespace kiopengl

#endif
