// OpenGL materials: the record's life (defaults, reset, free list), the two caches
// the frame shares records through, validity and invalidation, the passes a record
// is drawn with, and the public calls for records an application owns.

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "gl_draw.h"
#include "gl_decal.h"
#include "gl_material.h"
#include "gl_texspace.h"
#include "gl_program.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_environment.h"
#include "kishaddb.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiogldrv.h"
#include "kishader.h"

namespace kiopengl {

namespace {

// What the texture spaces take of the pass's first layer.
TexSpaceLayer texspace_layer(const _KtGLTextureLayer *layer) {
  // Without a layer the defaults of TexSpaceLayer are returned, so callers need not check for an
  // untextured material.
  TexSpaceLayer l;
  if (!layer) return l;
  l.has_texture = layer->texture != 0;
  l.matrix_scale = layer->matrix_scale;
  l.aspect = layer->aspect;
  l.s_scale = layer->s_scale, l.t_scale = layer->t_scale;
  l.s_offset = layer->s_offset, l.t_offset = layer->t_offset;
  return l;
}

constexpr KtStatus kBad = 2;
constexpr KtBitfield kTwoSided = 0x80000000u, kPassFlag40000000 = 0x40000000u, kReflectionPass = 0x8000;
constexpr KtBitfield kMakesInvalid = 0x1501B, kSpaceChanged = 0x84, kReflectanceChanged = 0x100,
                     kColourScaleChanged = 0x400, kTransparencyScaleChanged = 0x800;
constexpr GLfloat kOpaqueBlack[4] = {0, 0, 0, 1};
constexpr KtNat32 kGlslSourceKind = 3;

struct MaterialState {
  KtFreeList records = nullptr;
  GLCache *fixed = nullptr;
  GLCache *programs = nullptr;
};
MaterialState g_state;

// Orders the cache by the material's address. std::less is used because the built-in < gives no
// guaranteed order for unrelated pointers. A record's material field is thus its key and must not
// change while the record is in a cache.
KtInt32 compare_material(const void *key, const void *element) {
  const void *m = static_cast<const _KtOpenGLMaterial *>(element)->material;
  const std::less<const void *> less;
  return less(key, m) ? -1 : less(m, key) ? 1 : 0;
}
KtStatus delete_material(void *element) { return material_delete(static_cast<_KtOpenGLMaterial *>(element)); }

// Creates what is still absent, so a call after a failed one tries again for the missing part
// alone, and destroy_material_state can be followed by a new start.
bool have_state() {
  if (!vars()) return false;
  if (!g_state.records) g_state.records = KiFreeListCreate(kMaterialFreeList, sizeof(_KtOpenGLMaterial));
  if (!g_state.fixed) g_state.fixed = cache_create(compare_material, delete_material);
  if (!g_state.programs) g_state.programs = cache_create(compare_material, delete_material);
  return g_state.records && g_state.fixed && g_state.programs;
}

void set_colour(KtFloat (&c)[4], KtFloat r, KtFloat g, KtFloat b, KtFloat a) {
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

// At these levels material_begin_pass sets the colours itself and the material's own pass
// functions are not called; the pass count and the end of a pass rely on the same test.
bool plain_level(KtNat32 level) { return level == 0 || level == 1 || level == 4; }
bool single_pass_outline(const Settings &s) {
  return (s.draw_style == 2 || s.draw_style == 4) && s.outline_single_pass == 1;
}
bool blending_method(KtNat32 mode) { return mode == 2 || mode == 3 || mode == 5; }

// A texture is deleted where it was made; in the current context it is deleted in
// place, so that drawing goes on in that context afterwards.
KtStatus delete_layer_texture(GLuint texture, KtInt32 context) {
  if (!texture) return 0;
  // A context id of 0 or less names no context and is taken as the current one. glIsTexture keeps
  // a name that this context does not know from being deleted.
  if (context <= 0 || context == KiOGLDrvContextGetCurrentID()) {
    if (glIsTexture(texture)) glDeleteTextures(1, &texture);
    return 0;
  }
  return delete_texture(texture, context);
}

// Frees the programs and the array that holds them, in the context they were made in. Null entries
// are skipped, so a partly filled array can be released. The count goes to 0 with the pointer, as
// KsOpenGLMaterialIsValid reads both.
KtStatus destroy_programs(_KtOpenGLMaterial &m) {
  auto **programs = static_cast<GLProgram **>(m.programs);
  if (!programs) return 0;
  KtStatus s = 0;
  // Ids start at 1: a record that names none has its programs in the current context.
  const bool switch_context = m.context_id > 0 && m.context_id != KiOGLDrvContextGetCurrentID();
  if (switch_context) s |= KiOGLDrvContextMakeCurrent(m.context_id);
  // The test comes before the decrement, so an unsigned index runs safely to 0: a count of 3
  // visits 2, 1, 0.
  for (KtNat32 i = m.program_count; i-- > 0;)
    if (programs[i]) s |= KsOpenGLProgramDestroy(programs[i], m.context_id);
  if (switch_context) KiOGLDrvContextRelease();
  s |= KiDeallocate(programs);
  m.programs = nullptr;
  m.program_count = 0;
  return s;
}

// The material converted in a shader environment of its own, for a record the
// caller owns.
KtStatus convert_owned(_KtOpenGLMaterial *m, struct _KtMaterial *material) {
  // Wipes the record first, so anything it owns must have been released by material_reset before.
  // The environment is popped whether or not the conversion succeeds. Callers select the default
  // context beforehand, since that is the one recorded as the owner.
  KtStatus s = material_setup_default(m);
  KiShaderPushEnvironment();
  KiShaderGlobalsReset();
  s |= ravd_material_convert(material, m);
  KiShaderPopEnvironment();
  m->context_id = vars()->default_context_id;
  return s;
}

bool select_default_context() {
  Vars &v = *vars();
  // The id is set first because set_gl_context works from the tracked context and not from an
  // argument.
  v.current_context_id = v.default_context_id;
  return set_gl_context() == 0;
}

// The "scale" argument of a shader, when it has one.
bool scale_of(struct _KtShader *shader, KtFloat *value) {
  if (!in_arg_list(shader, "scale")) return false;
  // On false the value is left as the caller set it, both for a missing argument and for one that
  // cannot be read.
  _data d = ki::data_none();
  if (KiShaderGetArg(shader, "scale", &d)) return false;
  *value = d.type == KI_TYPE_DOUBLE ? static_cast<KtFloat>(d.value.dbl) : d.value.flt;
  return true;
}

// New texture scales of the colour and transparency shaders, applied to the layer
// when the textures can follow them without being made again.
void follow_scales(_KtOpenGLMaterial &m, KtBitfield flags) {
  // A negative scale in the layer means that this class has no texture scale to follow. When both
  // classes have one they share a single matrix scale, which can follow only if both change by the
  // same factor; otherwise the record is marked invalid and converted again at its next use.
  _KtGLTextureLayer &layer = *m.layers;
  struct _KtShader *colour = KiMaterialGetShader(m.material, KI_SHADER_CLASS_COLOUR);
  struct _KtShader *transparency = KiMaterialGetShader(m.material, KI_SHADER_CLASS_TRANSPARENCY);
  const bool both = (flags & (kColourScaleChanged | kTransparencyScaleChanged)) ==
                    (kColourScaleChanged | kTransparencyScaleChanged);
  if (layer.colour_scale >= 0 && layer.transparency_scale >= 0) {
    KtFloat c = 1, t = 1;
    // Both new scales are needed for the comparison, and they are divisors below, so 0 is refused
    // too.
    if (!both || !scale_of(colour, &c) || !scale_of(transparency, &t) || c == 0 || t == 0) {
      m.valid = 0;
      return;
    }
    const KtFloat a = layer.colour_scale_arg / c, b = layer.transparency_scale_arg / t;
    // With old arguments 2 and 4, new ones of 4 and 8 give ratios 0.5 and 0.5, and the matrix
    // scale is halved. New ones of 4 and 4 give 0.5 and 1: they differ by 0.5 where 0.0025 is
    // allowed, so the textures have to be made again.
    if (std::fabs(a - b) < (std::fabs(a) + 1 + std::fabs(b)) * 0.001f) {
      layer.matrix_scale *= a;
      layer.colour_scale_arg = c;
      layer.transparency_scale_arg = t;
    } else {
      m.valid = 0;
    }
    return;
  }
  KtFloat value = 0;
  // With a single scaled class the matrix scale is simply the reciprocal: a scale of 4 gives 0.25.
  // A value that is 0 or negative is ignored and the old scale stays.
  if ((flags & kColourScaleChanged) && layer.colour_scale >= 0 && scale_of(colour, &value) && value > 0) {
    layer.colour_scale = value;
    layer.matrix_scale = 1 / value;
  }
  if ((flags & kTransparencyScaleChanged) && layer.transparency_scale >= 0 && scale_of(transparency, &value) &&
      value > 0) {
    layer.transparency_scale = value;
    layer.matrix_scale = 1 / value;
  }
}

void release_slot(void *&slot, GLCache *cache, KtStatus *s) {
  auto *m = static_cast<_KtOpenGLMaterial *>(slot);
  // The slot is emptied before the record may be deleted, so the primitive never keeps a pointer
  // to a freed one. The count is tested before it is lowered, as it is unsigned and would wrap
  // round at 0. The last user to let go removes the record from its cache.
  slot = nullptr;
  if (!m || !cache) return;
  if (m->references && --m->references == 0) *s |= cache_delete_element(cache, m->material);
}

// The material brings GLSL texts of its own for both halves, and the context runs GLSL.
bool has_own_glsl(struct _KtMaterial *material) {
  const Vars &v = *vars();
  const GLContext *c = v.current_gl_context;
  if (!v.settings.glsl_material_option || !material || !c || !c->glsl_available) return false;
  for (KtNat32 class_id : {KI_SHADER_CLASS_VERTEX, KI_SHADER_CLASS_PIPELINE}) {
    struct _KtShader *shader = KiMaterialGetShader(material, class_id);
    const char *text = nullptr;
    // One half without a text is enough to refuse: the override replaces both halves or none.
    if (!shader || KsShaderGetSource(shader, kGlslSourceKind, &text) != 0 || !text) return false;
  }
  return true;
}

// An "environment" reflectance with an environment OpenGL can show: a 2-D layout, or
// any where cube maps are offered.
bool shows_environment(struct _KtMaterial *material) {
  if (!shader_is_type(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), "environment")) return false;
  KtEnvironment *e = KiEnvironmentGet();
  // Without a current environment the default one decides, so the answer can change with the
  // environment while the material stays the same.
  if (!e) e = vars()->default_environment;
  if (!e) return false;
  const KtNat32 type = KsEnvironmentMapGetType(e);
  return type == 2 || type == 3 || type == 4 || hasARBTextureCubeMap();
}

}  // namespace

/* ---- records ---------------------------------------------------------------------- */

KtStatus material_setup_default(_KtOpenGLMaterial *m) {
  if (!m) return kBad;
  // Only the change count survives the wipe. References, validity and all owned pointers are
  // cleared without being released, so a record in use must go through material_reset first.
  const KtNat32 changes = m->change_count;
  std::memset(static_cast<void *>(m), 0, sizeof *m);
  m->change_count = changes;
  std::fill(std::begin(m->average_colour), std::end(m->average_colour), 1.0f);
  for (KtFloat(*c)[4] : {&m->ambient, &m->diffuse, &m->transparent_diffuse, &m->specular, &m->emission,
                          &m->unlit_colour})
    set_colour(*c, 0, 0, 0, 1);
  // Negative means that the material states no mirror factor; the reflection pass then turns to
  // the default reflectivity.
  m->mirror_factor = -1.0f;
  // Any value but 0 makes the fixed-function validity test fail. ravd_material_convert clears it
  // once a conversion has succeeded.
  m->incomplete = 255;
  return 0;
}

_KtGLTextureLayer *mat_props_setup_default() {
  auto *layer = static_cast<_KtGLTextureLayer *>(KiAllocate(sizeof(_KtGLTextureLayer)));
  if (!layer) return nullptr;
  *layer = _KtGLTextureLayer{0, 1, 1, 0, 0, 0, 0, 0, -1, -1, 0, 1, 1, nullptr};
  return layer;
}

// Releases what the record owns but not the record itself, and leaves its valid flag, references
// and context id alone. Each pointer is cleared after its release, so a second call finds nothing
// to free. The context id must still be that of the conversion, as textures and programs are
// deleted there.
KtStatus material_reset(_KtOpenGLMaterial *m) {
  if (!m) return kBad;
  KtStatus s = 0;
  for (_KtGLTextureLayer *layer = m->layers; layer;) {
    // The link is read before the layer that holds it is freed.
    _KtGLTextureLayer *next = layer->next;
    s |= delete_layer_texture(layer->texture, m->context_id);
    s |= KiDeallocate(layer);
    layer = next;
  }
  m->layers = nullptr;
  if (m->shader_reference) s |= KiShaderReferenceDestroy(m->shader_reference, 1);
  m->shader_reference = nullptr;
  s |= destroy_programs(*m);
  auto *own = static_cast<GLSLOverride *>(m->override_program);
  m->override_program = nullptr;
  if (own) s |= gl_glsl_override_destroy(own);
  return s;
}

KtStatus material_delete(_KtOpenGLMaterial *m) {
  if (!m) return 0;
  const KtStatus s = material_reset(m);
  // Without a free list only the contents are released, since there is nowhere to return the
  // record to.
  return g_state.records ? s | KiFreeListDeallocate(g_state.records, m) : s;
}

_KtOpenGLMaterial *material_allocate() {
  if (!have_state()) return nullptr;
  auto *m = static_cast<_KtOpenGLMaterial *>(KiFreeListAllocate(g_state.records));
  if (!m) return nullptr;
  // The list hands out memory with unspecified contents, and material_setup_default keeps the
  // count it finds, so the count has to be given a value first.
  m->change_count = 0;
  material_setup_default(m);
  return m;
}

KtStatus ravd_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m) {
  if (!m) return kBad;
  // Rows of pixels are taken as tightly packed. With GL's default alignment of 4, a row of three
  // RGB pixels, 9 bytes, would be read as 12 and the image would be skewed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const Vars &v = *vars();
  KtStatus s;
  // The order is a priority: texts of the material's own win over generated programs, these over
  // the fixed-function converters, and the simple converter takes whatever is left.
  if (has_own_glsl(material)) s = ks_gl_glsl_material_override(material, m);
  else if (v.programs_usable && v.program_language_in_use)
    s = KsGLProgramConvert(material, m, v.program_language_in_use);
  else if (is_decal_material(material)) s = decal_material_convert(material, m);
  else if (shows_environment(material)) s = env_material_convert(material, m);
  else s = simple_material_convert(material, m);
  // A failed conversion returns before the record is declared complete and valid, so later users
  // convert again and do not draw with it half made.
  if (s) return s;
  m->unlit_colour[3] = m->diffuse[3];
  m->incomplete = 0;
  // Remembers the setting the textures were made under, for KsOpenGLMaterialIsValid to compare
  // with the current one.
  m->mipmapped = v.settings.mipmaps ? 1 : 0;
  m->valid = 1;
  return 0;
}

KtStatus material_get_gl(struct _KtMaterial *material, _KtOpenGLMaterial *m) {
  Vars &v = *vars();
  KtStatus s = ravd_material_convert(material, m);
  // Tests the one status bit, so other failures are passed on without a substitute. For the
  // substitute the partial result is released first.
  if ((s & kBad) && v.default_material) {
    s = material_reset(m);
    s |= ravd_material_convert(v.default_material, m);
    // The record looks like the default material but must answer to the one asked for: the cache
    // compares this field with its key, and a slot is matched by it.
    if (!s) m->material = material;
  }
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  m->context_id = id < 0 ? v.default_context_id : id;
  return s;
}

KtInt32 KsOpenGLMaterialIsValid(const _KtOpenGLMaterial *m) {
  if (!m || !m->valid) return false;
  const Vars &v = *vars();
  const bool same_context = m->context_id == v.current_context_id;
  if (v.programs_usable) {
    // Programs are bound to their context, so another current context makes the record invalid.
    // One stale program is enough to condemn the whole record, while a record without programs
    // passes.
    if (!same_context) return false;
    auto **programs = static_cast<GLProgram **>(m->programs);
    for (KtNat32 i = 0; programs && i < m->program_count; ++i)
      if (!KsOpenGLProgramIsValid(programs[i])) return false;
    return true;
  }
  // A record left over from drawing with programs is refused here, as the fixed-function passes
  // cannot use it.
  if ((m->programs && m->program_count) || m->incomplete || !same_context) return false;
  // Only turning mipmaps on calls for a new conversion: textures made with mipmaps still serve
  // when the setting is off.
  return !(v.settings.mipmaps && !m->mipmapped);
}

/* ---- caches ------------------------------------------------------------------------- */

GLCache *material_cache() { return have_state() ? g_state.fixed : nullptr; }
GLCache *program_material_cache() { return have_state() ? g_state.programs : nullptr; }

KtStatus destroy_material_state() {
  // The caches go first: the records they delete are returned to the free list by material_delete,
  // so the list has to outlive them.
  KtStatus s = cache_destroy(g_state.fixed) | cache_destroy(g_state.programs);
  g_state.fixed = g_state.programs = nullptr;
  if (g_state.records) s |= KiFreeListDestroy(g_state.records);
  g_state.records = nullptr;
  return s;
}

// Slot 0 belongs to the fixed-function cache and slot 1 to the program cache; each record must be
// released into the cache it came from, the same pairing that material_convert makes.
KtStatus release_material_slots(PrimProps &props) {
  KtStatus s = 0;
  release_slot(props.materials[0], g_state.fixed, &s);
  release_slot(props.materials[1], g_state.programs, &s);
  return s;
}

KtStatus material_convert(struct _KtMaterial *material, PrimProps *props, _KtOpenGLMaterial **out) {
  Vars &v = *vars();
  // Returns success without writing *out, so callers must give it a value of their own beforehand.
  if (v.settings.shading_level == 0) return 0;
  if (!props || !out || !have_state()) return kBad;
  const GLContext *c = v.current_gl_context;
  const KtNat32 language = v.settings.program_language;
  // Language 0 accepts either kind, 1 asks for Cg and 2 for GLSL. With 2 on a context that offers
  // only Cg, the fixed-function cache and slot are used.
  const bool programs = v.programs_usable && c &&
                        ((c->cg_available && (language == 0 || language == 1)) ||
                         (c->glsl_available && (language == 0 || language == 2)));
  GLCache *cache = programs ? g_state.programs : g_state.fixed;
  void *&slot = props->materials[programs ? 1 : 0];
  KtStatus s = 0;
  // A record in the slot serves only the material it was made from: another one is
  // let go of, so that a primitive given a new material draws with that one.
  if (slot && static_cast<_KtOpenGLMaterial *>(slot)->material != material) release_slot(slot, cache, &s);
  auto *m = static_cast<_KtOpenGLMaterial *>(slot);
  if (!m) {
    // Primitives with the same material share one record: the first one converts it, later ones
    // find it here. The reference is counted only when a slot takes the record, so drawing again
    // from a filled slot adds none.
    m = static_cast<_KtOpenGLMaterial *>(cache_find_element(cache, material));
    if (!m) {
      if (!(m = material_allocate())) return kBad;
      m->shader_reference = nullptr;
      s |= material_get_gl(material, m);
      if (const KtStatus added = cache_add_element(cache, material, m)) {
        // The record is in no cache yet, so it is deleted directly; cache_delete_element would not
        // find it.
        material_delete(m);
        return s | added;
      }
    }
    ++m->references;
    slot = m;
  }
  if (!KsOpenGLMaterialIsValid(m)) {
    // The record is remade in place, so the other slots that point to it see the new contents.
    // Their count is carried round the conversion by hand, since resetting the fields to defaults
    // would lose it.
    const KtNat32 references = m->references;
    s |= material_reset(m);
    s |= material_get_gl(material, m);
    m->references = references;
  }
  if (s) {
    // The record stays in its cache and slot but is marked invalid, so the next call attempts the
    // conversion again. *out is not written.
    m->valid = 0;
    return s;
  }
  *out = m;
  return 0;
}

/* ---- passes --------------------------------------------------------------------------- */

KtNat32 material_get_num_passes(_KtOpenGLMaterial *m) {
  Vars &v = *vars();
  const Settings &s = v.settings;
  // Without a material the plain levels still draw one pass, as they need no material functions;
  // the others draw nothing.
  if (!m) {
    if (!plain_level(s.shading_level)) return 0;
    v.current_material_pass = nullptr;
    return 1;
  }
  if (single_pass_outline(s)) return 1;
  if (plain_level(s.shading_level)) {
    v.current_material_pass = m;
    return 1;
  }
  return m->num_passes ? m->num_passes(m) : 0;
}

_KtOpenGLProcRenContext *material_begin_pass(_KtOpenGLMaterial *m, struct _KtShader *space, KtTransform transform,
                                             KtNat32 pass, KtBitfield *flags) {
  Vars &v = *vars();
  DrawState *d = draw_state();
  _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  if (!c) return nullptr;
  const Settings &s = v.settings;
  const KtBitfield requested = flags ? *flags : 0;
  c->requested_flags = requested;
  // Only these two bits are taken over from the request. The flags are set before the material's
  // begin function runs and read back after it, so that what the pass adds decides the
  // coordinates, the lighting and the value handed to the caller.
  c->pass_flags = requested & (kTwoSided | kPassFlag40000000);
  c->material = m;
  if (single_pass_outline(s)) {
    const GLfloat colour[4] = {s.override_colour.r, s.override_colour.g, s.override_colour.b, 1};
    // With lighting on GL ignores the current colour, so the outline colour has to go into the
    // material; with lighting off the reverse holds.
    if (s.lighting_model != 0) glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
    else glColor4fv(colour);
  } else if (s.shading_level == 0) {
    reset_proc_ren_context(c);
  } else if (s.shading_level == 1 || s.shading_level == 4) {
    if (m && s.lighting_model != 0) {
      // Flat levels under lighting: the unlit colour answers ambient and diffuse light, while
      // black specular and emission remove highlights and glow left by an earlier material.
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m->unlit_colour);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m->unlit_colour);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kOpaqueBlack);
      glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, kOpaqueBlack);
    } else if (m) {
      glColor3fv(m->unlit_colour);
    }
    reset_proc_ren_context(c);
  } else if (m && m->begin_pass) {
    m->begin_pass(m, pass, transform, space);
  }
  c->pass = pass;
  c->inverse_model = transform;
  KtNat32 sets = 0;
  const auto add = [c, &sets](KtNat32 unit, KtNat32 components, KtNat32 kind) {
    // Sets are numbered without gaps even when a space has no shader: spaces 0 and 2 alone become
    // sets 0 and 1 on units 0 and 2. The count stops at the slots available or at a missing
    // descriptor.
    if (sets >= kTexSpaceSlots || !c->descriptors || !c->descriptors[sets]) return;
    *c->descriptors[sets++] = _KtGLTexCoordDescriptor{unit, components, kind};
  };
  if (c->textured_spaces >= 2) {
    for (KtNat32 i = 0; i < c->texspace_count && i < kTexSpaceSlots; ++i)
      if (c->spaces && c->spaces[i].shader) add(i, 2, 1);
  } else if (c->pass_flags & (kPassPrimTexCoords | kPassCpuTexCoords)) {
    add(0, 2, 1);
    // The two derivatives follow the coordinates as three-component sets on units 2 and 3.
    if (c->pass_flags & (kPassDerivsA | kPassDerivsB)) {
      add(2, 3, 3);
      add(3, 3, 4);
    }
  }
  c->texcoord_sets = sets;
  // Colours evaluated for a self-lit material are its own light, so GL must not shade them.
  const bool self_lit_colours = m && m->self_lit && (c->pass_flags & kPassEvalColours);
  // GL lights the pass once a light or an ambient light has been set in this image.
  switch_lighting(!v.lights_changed && s.lighting_model != 0 && c->lighting_mode != 2 && !self_lit_colours);
  if (flags) *flags = c->pass_flags;
  return c;
}

KtStatus material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass) {
  const Settings &s = vars()->settings;
  // Tests the same conditions as material_begin_pass, so a material's end function runs only where
  // its begin function could have. The settings must therefore not change between the two calls.
  if (single_pass_outline(s) || plain_level(s.shading_level)) return 0;
  return m && m->end_pass ? m->end_pass(m, pass) : 0;
}

bool material_is_blend(const _KtOpenGLMaterial *m) {
  if (!m || (m->flags & kMatNoBlend)) return false;
  const Settings &s = vars()->settings;
  const KtNat32 level = s.shading_level;
  // Both the transparency method and the shading level must be 2, 3 or 5: method 2 at level 4, for
  // instance, draws opaque.
  if (m->flags & kMatTransparent) return blending_method(s.transparency_method) && blending_method(level);
  if (m->flags & kMatProceduralTransparency)
    return blending_method(s.transparency_method) && (level == 2 || level == 5) && !single_pass_outline(s);
  return false;
}

/* ---- the simple passes ---------------------------------------------------------------- */

namespace {

enum class Technique { kNone, kAlphaTest, kStipple, kBlend };

// Methods 1 and 4 do without blending. Stippling draws one pattern for the whole surface, taken
// from the diffuse alpha, so it suits uniform transparency only; where transparency varies over
// the surface the alpha test is used. The remaining methods blend, unless the material forbids it.
Technique transparency_technique(const _KtOpenGLMaterial &m, const Settings &s) {
  const KtNat32 level = s.shading_level, mode = s.transparency_method;
  const KtBitfield f = m.flags;
  const bool varying = f & (kMatProceduralTransparency | kMatTransparencyFlag40);
  const bool varying_shown = level == 3 || level == 5;
  if (level < 2 || level == 4 || mode == 0) return Technique::kNone;
  if (mode == 1 || mode == 4) {
    if ((f & kMatTextured) && (f & kMatTransparent)) return Technique::kAlphaTest;
    if (varying) return varying_shown ? Technique::kAlphaTest : Technique::kNone;
    if (!(f & kMatTransparent)) return Technique::kNone;
    return (f & kMatNoBlend) ? Technique::kAlphaTest : Technique::kStipple;
  }
  if ((f & kMatTransparent) || (varying && varying_shown))
    return (f & kMatNoBlend) ? Technique::kAlphaTest : Technique::kBlend;
  return Technique::kNone;
}


}  // namespace

void set_faces(GLenum what, const GLfloat *colour) { glMaterialfv(GL_FRONT_AND_BACK, what, colour); }

// The texture brings the surface's colour by modulation, so ambient and diffuse hold only factors;
// the material's own colours would tint it a second time. Under GL lighting the resulting alpha is
// that of the diffuse colour, thus the tint's.
void set_textured_lit_faces(const _KtOpenGLMaterial *m, const GLfloat *tint) {
  const GLfloat ambient[4] = {m->ambient_factor, m->ambient_factor, m->ambient_factor, m->diffuse[3]};
  set_faces(GL_AMBIENT, ambient);
  set_faces(GL_DIFFUSE, tint);
  set_faces(GL_SPECULAR, m->specular);
  set_faces(GL_EMISSION, m->emission);
  switch_shininess(m->shininess);
}

KtNat32 gl_simple_material_num_pass(_KtOpenGLMaterial *) { return 1; }

KtStatus gl_simple_material_begin_pass(_KtOpenGLMaterial *m, KtNat32, KtTransform transform,
                                       struct _KtShader *space) {
  Vars &v = *vars();
  DrawState *d = draw_state();
  _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  if (!m || !c) return kBad;
  const Settings &s = v.settings;
  const _KtGLTextureLayer *layer = m->layers;
  const bool has_texture = layer && layer->texture;
  const bool transparent = m->flags & kMatTransparent;
  // Set by the shadow passes: the lighting passes draw no textures, and the material
  // pass multiplies the surfaces into the lit picture.
  const bool lighting_pass = d->lighting_pass, material_pass = d->material_pass;

  const Technique t = transparency_technique(*m, s);
  // The pattern is taken from the alpha before the reflection code below replaces it.
  if (t == Technique::kStipple) set_stipple_pattern(stipple_pattern_for(m->diffuse[3]));
  switch_polygon_stipple(t == Technique::kStipple);
  switch_alpha_test(t == Technique::kAlphaTest);
  switch_blending(t == Technique::kBlend);

  // A reflection pass draws the mirrored scene through the mirror factor's alpha.
  const bool reflection = c->requested_flags & kReflectionPass;
  // The material's alpha is borrowed for the pass, since the code below reads it in several
  // places, and put back before returning. Nothing between here and the restore may return early.
  const KtFloat saved_alpha = m->diffuse[3];
  if (reflection) {
    switch_blending(true);
    switch_depth_test(true);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    KtFloat mirror = m->mirror_factor;
    if (mirror < 0) mirror = s.default_reflectivity > 0 ? s.default_reflectivity : -1;
    // A mirror factor of 0.3 gives alpha 0.7, so the blend above keeps 1 - 0.7 = 0.3 of the
    // picture already there. A factor of 1 or more keeps all of it, and without a factor or a
    // default the surface covers it.
    m->diffuse[3] = mirror < 0 ? 1 : mirror < 1 ? 1 - mirror : 0;
  }

  GLfloat tint[4] = {1, 1, 1, 1};
  if (s.lighting_model != 0) tint[0] = tint[1] = tint[2] = m->diffuse_factor;
  bool textured = false;
  // In a lighting pass neither branch touches texturing: the light passes have their depth map
  // bound and enabled, and switching texturing here would disturb it.
  if (s.textures_enabled && !lighting_pass) {
    if (has_texture) {
      gl_calls().bind_texture(GL_TEXTURE_2D, layer->texture);
      switch_texturing(true);
      set_texture_quality(layer->texture, m->mipmapped != 0);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      if (transparent || reflection) tint[3] = m->diffuse[3];
      if (s.lighting_model != 0) {
        set_textured_lit_faces(m, tint);
      } else if (reflection) {
        glColor4fv(tint);  // the mirror's alpha
      } else {
        glColor3fv(tint);
      }
      textured = true;
    } else {
      switch_texturing(false);
    }
  } else if (!s.textures_enabled && !lighting_pass) {
    switch_texturing(false);
  }
  if (!textured) {
    if (s.lighting_model == 0) {
      // The unlit colour carries the diffuse alpha, but not the mirror's.
      if (reflection) glColor4f(m->unlit_colour[0], m->unlit_colour[1], m->unlit_colour[2], m->diffuse[3]);
      else glColor4fv(m->unlit_colour);
    } else {
      set_faces(GL_AMBIENT, m->ambient);
      // In a lighting pass a textured surface takes the plain tint, so that the picture gathers
      // light alone and the material pass can multiply the texture in. With transparency off, a
      // transparent material uses the colour prepared for that case.
      const GLfloat *diffuse = (lighting_pass && s.textures_enabled && has_texture) ? tint
                               : (s.transparency_method == 0 && transparent)        ? m->transparent_diffuse
                                                                                    : m->diffuse;
      set_faces(GL_DIFFUSE, diffuse);
      set_faces(GL_SPECULAR, m->specular);
      set_faces(GL_EMISSION, m->self_lit ? m->unlit_colour : m->emission);
      switch_shininess(m->shininess);
    }
  }
  // A self-lit texture replaces the lit picture where it would otherwise be multiplied by it and
  // go dark in shadow. GL is called directly because the tracked state already says that blending
  // is off; the end function turns it on again.
  if (m->self_lit && has_texture && material_pass) glDisable(GL_BLEND);

  v.current_material_pass = m;
  c->material = m;
  KtStatus status = set_texture_spaces(c, space, m->texture_space, texspace_layer(layer), transform, c->requested_flags);
  status |= reset_proc_ren_context(c);
  if (c->pass_flags & (kPassPrimColours | kPassEvalColours)) {
    switch_colour_material(true);
    // Colours given per vertex go where the material would have put its own: into emission when it
    // shines by itself, else into ambient and diffuse.
    glColorMaterial(GL_FRONT_AND_BACK, m->self_lit ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
  }
  m->diffuse[3] = saved_alpha;
  return status;
}

KtStatus gl_simple_material_end_pass(_KtOpenGLMaterial *m, KtNat32) {
  const DrawState *d = draw_state();
  // The condition has to match the one under which the begin function turned blending off;
  // otherwise later surfaces of the material pass would overwrite the picture.
  if (m && m->self_lit && m->layers && m->layers->texture && d && d->material_pass) glEnable(GL_BLEND);
  switch_texturing(false);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  switch_colour_material(false);
  return 0;
}

}  // namespace kiopengl

using namespace kiopengl;

// The caller owns the record: it is in no cache, counts no references and must be released with
// KiOpenGLMaterialDestroy. If the context or the conversion fails, the record is given back and
// null returned.
KI_API struct _KtOpenGLMaterial *KiOpenGLMaterialCreate(struct _KtMaterial *material) {
  if (!material || !vars()) return nullptr;
  _KtOpenGLMaterial *m = material_allocate();
  if (!m) return nullptr;
  if (!select_default_context() || convert_owned(m, material)) {
    material_delete(m);
    return nullptr;
  }
  return m;
}

KI_API KtStatus KiOpenGLMaterialDestroy(struct _KtOpenGLMaterial *m) { return vars() ? material_delete(m) : 0; }

KI_API KtNat32 KiOpenGLMaterialGetNumPasses(struct _KtOpenGLMaterial *m) {
  if (!m || !vars() || !select_default_context()) return 0;
  if (!KsOpenGLMaterialIsValid(m)) {
    // An owned record has no cache lookup to renew it, so it is converted again here when stale.
    // The reset must come first, as convert_owned wipes the pointers; the material is passed by
    // value and so survives the wipe.
    material_reset(m);
    convert_owned(m, m->material);
  }
  // A conversion that failed leaves no pass function, and 0 passes tell the application to draw
  // nothing.
  return m->num_passes ? material_get_num_passes(m) : 0;
}

KI_API struct _KtOpenGLProcRenContext *KiOpenGLMaterialBeginPass(struct _KtOpenGLMaterial *m,
                                                                 struct _KtShader *space, KtNat32 pass,
                                                                 KtBitfield *flags) {
  if (!m || !vars()) return nullptr;
  // The end call takes no pass number, so it is kept in the shared state; passes of two owned
  // records must therefore not be nested.
  vars()->material_api_pass = static_cast<KtInt32>(pass);
  return material_begin_pass(m, space, nullptr, pass, flags);
}

KI_API KtStatus KiOpenGLMaterialEndPass(struct _KtOpenGLMaterial *m) {
  if (!m || !vars()) return 0;
  return material_end_pass(m, static_cast<KtNat32>(vars()->material_api_pass));
}

KI_API KtBoolean KiOpenGLMaterialIsBlend(struct _KtOpenGLMaterial *m) {
  return vars() && material_is_blend(m) ? 1 : 0;
}

KI_API KtStatus KiOpenGLMaterialRepInvalidate(struct _KtOpenGLMaterial *m, KtBitfield flags) {
  // A record already invalid is left alone, count included, since its next use converts it anyway.
  if (!m || !m->valid || !vars()) return 0;
  KtStatus s = 0;
  // The lasting changes come in order of cost: some flags condemn the record at once, and the
  // steps below, each guarded by valid, then have nothing left to update.
  if (flags & kMakesInvalid) m->valid = 0;
  if (flags & kSpaceChanged) {
    if (!m->valid) {
      ++m->change_count;
      return s;
    }
    // A new texture space needs no new textures, so the record keeps its validity and only takes
    // the new value.
    m->texture_space = KsGLMaterialGetTextureSpace(m->material);
  }
  if (m->valid && m->layers) {
    if (flags & kReflectanceChanged) s |= refresh_reflectance(m);
    if (flags & (kColourScaleChanged | kTransparencyScaleChanged)) {
      // A decal's scales are not followed in place; the record is converted again.
      if (m->flags & kMatDecal) m->valid = 0;
      else follow_scales(*m, flags);
    }
  }
  if (m->valid && m->programs) {
    auto **programs = static_cast<GLProgram **>(m->programs);
    for (KtNat32 i = 0; i < m->program_count; ++i)
      if (programs[i]) s |= KsGLProgramInvalidate(programs[i], flags);
  }
  ++m->change_count;
  return s;
}

KI_API KtStatus KiOpenGLMaterialInvalidate(struct _KtMaterial *material, KtBitfield flags) {
  if (!vars()) return 0;
  KtStatus s = 0;
  // A material may have a record in both caches, if it was drawn with and without programs, so
  // both are searched. A record in use is kept and updated, because slots point to it; one without
  // references is simply deleted.
  for (GLCache *cache : {g_state.fixed, g_state.programs}) {
    auto *m = static_cast<_KtOpenGLMaterial *>(cache_find_element(cache, material));
    if (!m) continue;
    s |= m->references ? KiOpenGLMaterialRepInvalidate(m, flags) : cache_delete_element(cache, material);
  }
  return s;
}
