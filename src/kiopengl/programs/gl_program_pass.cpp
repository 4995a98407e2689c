// A material drawn with GPU programs: its decal layers split into programs, the pass
// set-up every back end shares (texture spaces, attribute refreshes, later passes
// drawn over the first), and keeping built programs in step with shader edits.

#include <algorithm>
#include <cstring>

#include "gl_draw.h"
#include "gl_environment.h"
#include "gl_material.h"
#include "gl_program.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kimemman.h"

namespace kiopengl {

namespace {

// Statuses are gathered with OR, so 0 remains success and a memory code can be added to whatever
// has already been collected.
constexpr KtStatus kBad = 2, kNoProgramMemory = 0x40000006u, kNoLayerMemory = 0x20000006u;
constexpr KtNat32 kTextureSpaceFlags = 5;
constexpr KtBitfield kCarriesTransformation = 0x4;
// Material change-mask groups.
constexpr KtBitfield kChangeMask = 0xFFFFFF, kChangeRebuild = 0x1501B, kChangeColour = 0x420,
                     kChangeTransparency = 0x840, kChangeSelector = 0x20000, kChangeTextureSpace = 0x80,
                     kChangeReflectance = 0x100, kChangeDisplacement = 0x200, kChangeColourArgs = 0x20,
                     kChangeTransparencyArgs = 0x40;
// Dirty bits of a program.
constexpr KtBitfield kDirtyColour = 0x1, kDirtyTransparency = 0x2, kDirtyDisplacement = 0x4,
                     kDirtyReflectance = 0x8, kDirtyTextureSpace = 0x10, kDirtySelector = 0x80;

// Written only by refresh_program_environment. KsGLProgramConvert and KsOpenGLProgramIsValid read
// its layout, so a refresh has to come before them if they are to see a new environment.
ProgramEnvironment g_environment;

// Answers null for a null shader as well as for an argument that cannot be fetched, so decal
// chains can be followed without a check at every step. The value is read as a pointer without a
// type check, so ask only for arguments that hold shaders.
struct _KtShader *shader_arg(struct _KtShader *shader, const char *name) {
  _data v = ki::data_none();
  if (!shader || KiShaderGetArg(shader, name, &v) != 0) return nullptr;
  return static_cast<struct _KtShader *>(v.value.ptr);
}

bool is_decal(struct _KtShader *shader) { return shader_is_type(shader, "decal"); }

// The class id and the fallback name matter only when there is no shader; a given shader is set
// without naming a class.
KtStatus set_or_default(KtMaterial *m, KtNat32 class_id, struct _KtShader *shader, const char *fallback) {
  return shader ? KiMaterialSetShader(m, shader) : KiMaterialSetShaderByPrototype(m, class_id, fallback);
}

KtStatus set_if_present(KtMaterial *m, struct _KtShader *shader) { return shader ? KiMaterialSetShader(m, shader) : 0; }

// A zero-filled layer with its own material, or null (both or neither are made).
GLDecalLayer *new_layer() {
  auto *layer = static_cast<GLDecalLayer *>(KiAllocate(sizeof(GLDecalLayer)));
  if (!layer) return nullptr;
  *layer = GLDecalLayer{};
  layer->material = KiMaterialCreate();
  if (layer->material) return layer;
  KiDeallocate(layer);
  return nullptr;
}

// Gives KsGLDecalMatDestroy the untyped signature that KiGenericReferenceDestroy takes as its
// callback.
void destroy_layer(void *layer) { KsGLDecalMatDestroy(static_cast<GLDecalLayer *>(layer)); }

// Appends the layer; a reference that cannot be made drops the layer and answers false.
bool append(KtGenericReference *list, GLDecalLayer *layer) {
  // On success the list holds the layer and the handle moves to the new last node. On failure the
  // layer is already destroyed, so the caller must not touch it again.
  KtGenericReference node = KiGenericReferenceCreate(layer);
  if (!node) {
    KsGLDecalMatDestroy(layer);
    return false;
  }
  *list = KiGenericReferenceAppend(*list, node);
  return true;
}

GLProgram **programs_of(_KtOpenGLMaterial *m) { return static_cast<GLProgram **>(m->programs); }

// Reads the arguments of the part's shader again into the part's own attribute array. A missing
// part, or one without a shader, counts as success, so callers can pass optional roles straight
// in.
KtStatus reparse(GLProgramShader *part, KtBitfield mask) {
  if (!part || !part->shader) return 0;
  return KsOpenGLProgramParseAttributes(part->shader, part->name, part->index, mask, &part->attribute_count,
                                        &part->attributes);
}

// Compares shader pointers, so a part counts as generated only while it still runs the very shader
// listed in the fragment half. Both arguments must be non-null.
bool is_generated(const GLProgramInfo *f, const GLProgramShader *part) {
  for (struct _KtShader *g : f->generated)
    if (g && part->shader == g) return true;
  return false;
}

// A part re-parsed before a pass takes the material's current shader of its class,
// unless it runs a shader made for it: that one takes the coordinate scales of the
// material's shader it stands for. `class_id` 0 is a transparency-class part that
// draws no shader of the material's own.
KtStatus refresh_part(GLProgram *p, GLProgramShader *part, KtNat32 class_id, KtBitfield mask) {
  // The program's fragment half must exist by now, since is_generated reads it;
  // KsGLProgramBeginPass checks that before calling.
  if (!part) return 0;
  if (is_generated(p->fragment, part)) {
    const KtNat32 own = class_id ? class_id : KI_SHADER_CLASS_TRANSPARENCY;
    if (struct _KtShader *material_shader = p->material ? KiMaterialGetShader(p->material, own) : nullptr)
      reset_emulated_texture_scales(material_shader, part->shader);
  } else if (class_id && p->material) {
    // The shader is swapped before the re-parse below, so attributes are read from the shader the
    // material holds now and not from the one it held at build time. If the material has none of
    // this class, the old one stays.
    if (struct _KtShader *current = KiMaterialGetShader(p->material, class_id)) part->shader = current;
  }
  return reparse(part, mask);
}

// Decides how the chosen space is evaluated and records it in kind: 1 uses the entry's auto_axis
// shader, 2 its auto_plane shader, 0 the space itself. For 1 and 2 the settings are copied into
// the entry's own shader, which leaves the material's shader unchanged.
void apply_texture_space(_KtGLTexSpaceEntry *e) {
  struct _KtShader *s = e->shader;
  const auto copy = [s](struct _KtShader *to, std::initializer_list<const char *> names) {
    for (const char *n : names) {
      _data v = ki::data_none();
      // An argument that cannot be read is skipped, and the target keeps the value it had. The
      // reset after the loop comes last so that it follows all the new values.
      if (KiShaderGetArg(s, n, &v) == 0) KiShaderSetArg(to, n, &v);
    }
    KiShaderReset(to);
  };
  // Filled inside the condition below, and only for an "auto plane". Unless "local coordinates"
  // can be read and is true, that space falls through to kind 0 and is used as it stands.
  _data local = ki::data_none();
  if (shader_is_type(s, "local auto axis") && e->auto_axis) {
    copy(e->auto_axis, {"scale"});
    e->kind = 1;
  } else if (shader_is_type(s, "auto plane") && e->auto_plane && KiShaderGetArg(s, "local coordinates", &local) == 0 &&
             local.value.boolean) {
    copy(e->auto_plane, {"scale", "aspect ratio", "origin", "world up"});
    e->kind = 2;
  } else {
    e->kind = 0;
    KiShaderReset(s);
  }
}

}  // namespace

// Common start of a conversion: it empties the record, ties it to the material and fills in the
// plain colours. KsGLProgramConvert calls it before storing programs, because a later call would
// reset the record that holds them.
KtStatus program_material_setup(KtMaterial *material, _KtOpenGLMaterial *m) {
  // What the record holds from before goes first: its defaults forget it. The record
  // stays with the context it was made for.
  const KtInt32 context = m->context_id;
  KtStatus s = material_reset(m);
  s |= material_setup_default(m);
  m->context_id = context;
  m->material = material;
  KiMaterialReset(material);
  // Starts as white because the status of the query is not looked at; white stands if the query
  // writes nothing. The result goes to both the diffuse and the unlit colour, and the diffuse
  // alpha is set to 1.
  KtColour average{1, 1, 1};
  KiMaterialGetAverageColour(material, &average);
  for (KtFloat *c : {m->diffuse, m->unlit_colour}) c[0] = average.r, c[1] = average.g, c[2] = average.b;
  m->diffuse[3] = 1;
  return s;
}

ProgramEnvironment &program_environment() { return g_environment; }

void refresh_program_environment() {
  ProgramEnvironment &p = g_environment;
  // Cleared before the lookup, so when there is no built environment the early return leaves
  // nothing of the previous one behind.
  p = ProgramEnvironment{};
  const CachedEnvironment *e = built_current_environment();
  if (!e) return;
  p.texture = e->texture;
  // A negative layout becomes 0, for which built_layout_bit gives no bit; cast directly, it would
  // wrap to a huge unsigned number.
  p.layout = e->layout > 0 ? static_cast<KtNat32>(e->layout) : 0;
  std::copy(std::begin(e->orientation), std::end(e->orientation), std::begin(p.orientation));
}

// Layouts 1 to 4 have a bit each, and anything else gives 0, which KsOpenGLProgramIsValid takes as
// no demand. With layout 3 current, a program that uses the environment but carries just
// kBuiltLayout2 is answered as not valid.
KtBitfield built_layout_bit(KtNat32 layout) {
  switch (layout) {
    case 1: return kBuiltLayout1;
    case 2: return kBuiltLayout2;
    case 3: return kBuiltLayout3;
    case 4: return kBuiltLayout4;
    default: return 0;
  }
}

// Fills the layer's material from the decal's arguments. It serves both the first build and the
// rebuild in KsOpenGLProgramIsValid, so absent shaders are replaced by prototypes: otherwise a
// shader removed from the decal since the first build would stay in the reused material.
KtStatus KsGLBuildDecalLayer(GLDecalLayer *layer, struct _KtShader *decal, struct _KtShader *texture_space) {
  if (!layer || !layer->material || !decal) return kBad;
  struct _KtShader *colour = shader_arg(decal, "decal colour");
  struct _KtShader *reflectance = shader_arg(decal, "decal reflectance");
  struct _KtShader *transparency = shader_arg(decal, "decal transparency");
  struct _KtShader *displacement = shader_arg(decal, "decal displacement");
  struct _KtShader *own_space = shader_arg(decal, "decal texture space");
  struct _KtShader *selector = shader_arg(decal, "selector");
  layer->decal = decal;
  // Keeps the outer decal even when the nested case below points layer->decal at the inner one. A
  // rebuild starts from made_from and so goes through the same unwrapping again.
  layer->made_from = decal;
  layer->made_in = texture_space;
  // A decal whose reflectance is itself a decal, limited by a "wrapped square", is folded into one
  // layer. The inner decal supplies the shaders and the texture space, its selector becomes the
  // layer's transparency, and the outer selector remains the layer's selector.
  if (is_decal(reflectance) && shader_is_type(selector, "wrapped square")) {
    // Held separately because reflectance is overwritten two lines further down while the inner
    // decal is still being read.
    struct _KtShader *inner = reflectance;
    colour = shader_arg(inner, "decal colour");
    reflectance = shader_arg(inner, "decal reflectance");
    transparency = shader_arg(inner, "selector");
    displacement = shader_arg(inner, "decal displacement");
    own_space = shader_arg(inner, "decal texture space");
    layer->decal = inner;
  }
  KtMaterial *m = layer->material;
  KtStatus s = set_or_default(m, KI_SHADER_CLASS_COLOUR, colour, "plain");
  s |= set_or_default(m, KI_SHADER_CLASS_REFLECTANCE, reflectance, "matte");
  s |= set_or_default(m, KI_SHADER_CLASS_TRANSPARENCY, transparency, "none");
  s |= set_or_default(m, KI_SHADER_CLASS_DISPLACEMENT, displacement, "none");
  // This is the space of the whole material. The decal's own space is stored in the layer instead
  // and reaches KsGLProgramBuild as the extra texture space.
  if (texture_space) s |= KiMaterialSetTextureSpace(m, texture_space);
  else s |= KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TEXTURE_SPACE, "none");
  layer->selector = selector;
  layer->extra_transparency = nullptr;
  layer->texture_space = own_space;
  return s;
}

// Follows "base reflectance" from decal to decal and then adds one base layer. Decal A over decal
// B over a matte shader gives the list A, B, base and a count of 3. If memory runs out, the layers
// made so far are still returned, with kNoLayerMemory in the status.
KtGenericReference KsGLParseProgReflectanceDecal(KtMaterial *material, KtNat32 *count, KtStatus *status) {
  KtGenericReference list = nullptr;
  KtNat32 n = 0;
  KtStatus s = 0;
  struct _KtShader *space = KiMaterialGetTextureSpace(material);
  struct _KtShader *decal = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  struct _KtShader *last = nullptr;
  bool failed = false;
  while (is_decal(decal)) {
    GLDecalLayer *layer = new_layer();
    if (!layer) {
      failed = true;
      break;
    }
    s |= KsGLBuildDecalLayer(layer, decal, space);
    if (!append(&list, layer)) {
      failed = true;
      break;
    }
    // Counted only after a successful append, so the count equals the length of the list.
    // KsGLProgramConvert relies on this: the last node leads back to the first, so a larger count
    // would visit layers twice.
    ++n;
    last = decal;
    decal = shader_arg(decal, "base reflectance");
  }
  if (last && !failed) {
    GLDecalLayer *base = new_layer();
    if (!base) {
      failed = true;
    } else {
      KtMaterial *m = base->material;
      // The base takes its shaders from the innermost decal's base arguments. Only the colour has
      // a fallback, the material's own colour shader; other missing classes are left unset.
      struct _KtShader *colour = shader_arg(last, "base colour");
      s |= set_if_present(m, colour ? colour : KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR));
      s |= set_if_present(m, shader_arg(last, "base reflectance"));
      s |= set_if_present(m, shader_arg(last, "base transparency"));
      s |= set_if_present(m, shader_arg(last, "base displacement"));
      if (space) s |= KiMaterialSetTextureSpace(m, space);
      base->decal = last;
      base->base = 1;
      if (append(&list, base)) ++n;
      else failed = true;
    }
  }
  if (failed) s |= kNoLayerMemory;
  if (count) *count = n;
  if (status) *status = s;
  return list;
}

// Splits a chain of colour decals linked by "base colour". Decal layers share the material's
// reflectance and use the decal's transparency as their own, while the material's transparency and
// displacement go to the base layer alone.
KtGenericReference KsGLParseProgColourDecal(KtMaterial *material, KtNat32 *count, KtStatus *status) {
  KtGenericReference list = nullptr;
  KtNat32 n = 0;
  KtStatus s = 0;
  struct _KtShader *first = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
  struct _KtShader *reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  struct _KtShader *transparency = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  struct _KtShader *displacement = KiMaterialGetShader(material, KI_SHADER_CLASS_DISPLACEMENT);
  struct _KtShader *space = KiMaterialGetTextureSpace(material);
  struct _KtShader *pending_selector = nullptr, *pending_space = nullptr;
  struct _KtShader *d = first;
  bool failed = false;
  while (is_decal(d)) {
    struct _KtShader *c = shader_arg(d, "decal colour");
    struct _KtShader *x = shader_arg(d, "decal transparency");
    struct _KtShader *t = shader_arg(d, "decal texture space");
    // A decal that merely wraps another one in a "wrapped square" makes no layer. Its square and
    // its texture space are held back for the next layer made, and the walk goes on inside the
    // wrapped decal.
    if (is_decal(c) && shader_is_type(x, "wrapped square")) {
      pending_selector = x;
      pending_space = t;
      d = c;
      continue;
    }
    GLDecalLayer *layer = new_layer();
    if (!layer) {
      failed = true;
      break;
    }
    KtMaterial *m = layer->material;
    s |= set_if_present(m, c) | set_if_present(m, reflectance) | set_if_present(m, x);
    if (space) s |= KiMaterialSetTextureSpace(m, space);
    layer->selector = pending_selector;
    layer->decal = d;
    // The decal's own space wins unless it is absent or "none"; then the space of the enclosing
    // wrapper, if there was one, is used.
    layer->texture_space = t && !shader_is_type(t, "none") ? t : pending_space;
    if (!append(&list, layer)) {
      failed = true;
      break;
    }
    ++n;
    // The held-back selector and space apply to one layer only; left in place, they would also
    // restrict the decals further down the chain.
    pending_selector = pending_space = nullptr;
    d = shader_arg(d, "base colour");
  }
  if (!failed) {
    GLDecalLayer *base = new_layer();
    if (base) {
      KtMaterial *m = base->material;
      // After the loop d is the shader that ended the chain, the one under the last decal. It is
      // null when that decal has no base colour, and then the first decal's base colour is tried.
      struct _KtShader *colour = d ? d : shader_arg(first, "base colour");
      s |= set_if_present(m, colour) | set_if_present(m, reflectance) | set_if_present(m, transparency) |
           set_if_present(m, displacement);
      if (space) s |= KiMaterialSetTextureSpace(m, space);
      base->decal = first;
      base->base = 1;
      if (append(&list, base)) ++n;
      else failed = true;
    } else {
      failed = true;
    }
  }
  if (failed) s |= kNoLayerMemory;
  if (count) *count = n;
  if (status) *status = s;
  return list;
}

// Turns a material into one program per decal layer, or a single program when there are no layers.
// Reflectance decals are looked at first, so colour decals are split only when the reflectance is
// not a decal.
KtStatus KsGLProgramConvert(KtMaterial *material, _KtOpenGLMaterial *m, KtNat32 language) {
  if (!m) return kBad;
  KtStatus status = program_material_setup(material, m);
  KtGenericReference layers = nullptr;
  KtNat32 count = 1;
  if (is_decal(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE))) {
    KtStatus s = 0;
    layers = KsGLParseProgReflectanceDecal(material, &count, &s);
    status |= s;
  } else if (is_decal(KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR))) {
    KtStatus s = 0;
    layers = KsGLParseProgColourDecal(material, &count, &s);
    status |= s;
  }
  const bool decals = layers != nullptr;
  // The parsers overwrite the count and may set it to 0 when the first layer cannot be made. The
  // material is then built as one program, which needs one slot.
  if (!decals) count = 1;
  auto **programs = static_cast<GLProgram **>(KiAllocate(static_cast<KtNat32>(sizeof(GLProgram *)) * count));
  if (!programs) {
    KiGenericReferenceDestroy(layers, destroy_layer);
    return status | kNoProgramMemory;
  }
  // Slots left unfilled by failed builds must read as null, which KsGLProgramBeginPass tests for.
  std::memset(programs, 0, sizeof(GLProgram *) * count);
  KtNat32 built = 0;
  KtMaterial *last = material;
  // The handle is the last node; its next is the first layer.
  KtGenericReference node = layers ? KiGenericReferenceGetNext(layers) : nullptr;
  const KtNat32 layout = program_environment().layout;
  for (KtNat32 i = 0; i < count; ++i) {
    auto *layer = decals ? static_cast<GLDecalLayer *>(KiGenericReferenceGetItem(node)) : nullptr;
    if (decals) {
      // Takes the layer out of the list and makes this loop responsible for it. If the item stayed
      // in the node, destroying the list at the end would also destroy a layer its program still
      // uses.
      KiGenericReferenceSetItem(node, nullptr);
      node = KiGenericReferenceGetNext(node);
    }
    auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    if (!p || gl_program_initialise(p) != 0) {
      if (p) KiDeallocate(p);
      KsGLDecalMatDestroy(layer);
      status |= kNoProgramMemory;
      // The layers not reached yet go with the list.
      break;
    }
    p->language = language;
    KtStatus s;
    if (layer) {
      KiMaterialReset(layer->material);
      p->decal_layer = layer;
      last = layer->material;
      s = KsGLProgramBuild(p, layer->material, layer->extra_transparency, layer->selector, layer->texture_space);
    } else {
      s = KsGLProgramBuild(p, material, nullptr, nullptr, nullptr);
    }
    // A failed layer is skipped and the others are still built. Programs are packed from the
    // front: if the second of three fails, slots 0 and 1 hold the first and third, and
    // program_count becomes 2.
    if (KI_FAILED(s)) {
      KsOpenGLProgramDestroy(p, 0);
      continue;
    }
    const KtBitfield f = p->fragment->features;
    // The record's flags are a union over its programs, so one transparent layer marks the whole
    // material as transparent.
    if (f & kFeatureTransparency) {
      m->flags |= kMatTransparent;
      if (f & kFeatureAlphaTest) m->flags |= 0x100;
    }
    if (p->fragment->replacements & kReplacedColour) m->flags |= kMatProceduralColour;
    if (f & kFeatureEnvironment) p->fragment->replacements |= built_layout_bit(layout);
    programs[built++] = p;
  }
  // Destroys the nodes and those layers the loop did not reach; layers already taken have a null
  // item here.
  KiGenericReferenceDestroy(layers, destroy_layer);
  m->programs = programs;
  m->program_count = built;
  m->layer_count = 1;
  m->incomplete = 0;
  if (language == kLanguageCg) {
    m->num_passes = ks_gl_cg_material_num_pass;
    m->begin_pass = ks_gl_cg_material_begin_pass;
    m->end_pass = ks_gl_cg_material_end_pass;
  } else if (language == kLanguageGLSL) {
    m->num_passes = ks_gl_glsl_material_num_pass;
    m->begin_pass = ks_gl_glsl_material_begin_pass;
    m->end_pass = ks_gl_glsl_material_end_pass;
  }
  // Comes from the material of the last layer reached, or from the material itself when there are
  // no layers.
  m->texture_space = KsGLMaterialGetTextureSpace(last);
  // Failed builds on their own do not make the conversion fail; kBad is added only when not a
  // single program was built.
  return built ? status : status | kBad;
}

// Set-up shared by the back ends: selects the texture space, loads the texture matrix, re-parses
// changed parts and prepares later passes for drawing over the first. It must run before
// KsGLProgramSetRenderProps, which reads the space chosen here, and be matched by
// KsGLProgramEndPass.
KtStatus KsGLProgramBeginPass(_KtOpenGLMaterial *m, KtNat32 pass, KtBitfield mask, struct _KtShader *space) {
  GLProgram **programs = m ? programs_of(m) : nullptr;
  if (!programs || pass >= m->program_count || !programs[pass]) return kBad;
  GLProgram *p = programs[pass];
  Vars *v = vars();
  v->current_material_pass = m;
  // The texture matrix belongs to the active texture unit, so unit 0 is selected before the matrix
  // is cleared.
  if (multitexture()) KS_glActiveTextureARB(GL_TEXTURE0_ARB);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  KtTransform transform = KiTransformCreate();
  DrawState *d = draw_state();
  _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  _KtGLTexSpaceEntry *entry = c && c->spaces ? &c->spaces[0] : nullptr;
  // Forgets the space of the previous pass. KsGLProgramSetRenderProps takes a non-null shader here
  // to mean that this pass has a space.
  if (entry) entry->shader = nullptr;
  // Handled in this order: the caller's space, the program's, then the extra one. Those carrying a
  // transformation add to the matrix, and the others replace the chosen space. With a
  // transformation, an "auto plane" and a second transformation, the plane is chosen and only the
  // second transformation remains.
  struct _KtShader *spaces[3] = {space, p->texture_space, p->extra_texture_space};
  for (int i = 0; i < 3; ++i) {
    struct _KtShader *sh = spaces[i];
    if (!sh) continue;
    KiShaderReset(sh);
    KtNat32 flags = 0;
    KiShaderGetFlags(sh, kTextureSpaceFlags, &flags);
    if (flags & kCarriesTransformation) {
      _data t = ki::data_none();
      KtBoolean found = 0;
      if (KiShaderGetPredefinedArg(sh, "texture transformation 2d", &t, &found) == 0 && found && t.value.ptr &&
          transform) {
        // Works on a copy because the transformation came from the shader and must not be changed
        // there. The inverse is used because it acts on coordinates: for a translation by 0.25 it
        // subtracts 0.25 from the coordinate.
        KtTransform inverse = KiTransformCopy(static_cast<KtTransform>(t.value.ptr));
        if (inverse) {
          KiTransformInvert(inverse);
          KiTransformConcatenate(transform, inverse);
          KiTransformDestroy(inverse);
        }
      }
      continue;
    }
    if (i > 0) {
      if (shader_is_type(sh, "none")) continue;
      // A later space that generates coordinates replaces the earlier one, so transformations
      // collected for the earlier one are dropped. The first space needs no reset, as the
      // transform is still new.
      if (transform) KiTransformReset(transform);
    }
    if (entry) entry->shader = sh;
  }
  if (entry && entry->shader) apply_texture_space(entry);
  if (transform) {
    KtMatrix matrix;
    if (KiTransformGetMatrix(transform, matrix) == 0) {
      glMatrixMode(GL_TEXTURE);
      glMultMatrixd(&matrix[0][0]);
      glMatrixMode(GL_MODELVIEW);
    }
    KiTransformDestroy(transform);
  }
  KtStatus s = 0;
  GLProgramInfo *f = p->fragment;
  ProgramLights &lights = program_lights();
  if (light_change_count() != lights.refreshed) {
    for (KtNat32 i = 0; f && f->lights && i < f->light_count; ++i) s |= reparse(f->lights[i], mask);
    lights.refreshed = light_change_count();
  }
  if (p->dirty && f) {
    if (p->dirty & kDirtyColour) s |= refresh_part(p, f->colour, KI_SHADER_CLASS_COLOUR, mask);
    if (p->dirty & kDirtyTransparency) {
      // One dirty bit covers the three transparency-class parts. The extra transparency and the
      // selector are passed class 0 so that they are not swapped for the material's own
      // transparency shader.
      s |= refresh_part(p, f->transparency, KI_SHADER_CLASS_TRANSPARENCY, mask);
      s |= refresh_part(p, f->extra_transparency, 0, mask);
      s |= refresh_part(p, f->selector, 0, mask);
    }
    if (p->dirty & kDirtyDisplacement) s |= refresh_part(p, f->displacement, KI_SHADER_CLASS_DISPLACEMENT, mask);
    if (p->dirty & kDirtyReflectance) s |= refresh_part(p, f->reflectance, KI_SHADER_CLASS_REFLECTANCE, mask);
  }
  if (pass != 0) {
    // Later passes draw the same surface again. The negative offset pulls them slightly towards
    // the viewer so that they pass the depth test against the first pass, and with depth writes
    // off the first pass's depth values stay.
    glPolygonOffset(-1.0f, -1.0f);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_FALSE);
  }
  return s;
}

// Sets the blending state and works out which data the geometry has to supply, from the varyings
// of the vertex half.
KtStatus KsGLProgramSetRenderProps(GLProgram *p) {
  if (!p || !p->fragment || !p->vertex) return kBad;
  const KtBitfield features = p->fragment->features;
  // An opaque program leaves these switches alone. For a transparent one, alpha test and blending
  // exclude each other, and transparency method 0 turns both off so that the surface draws solid.
  if (features & kFeatureTransparency) {
    if (vars()->settings.transparency_method == 0) {
      switch_blending(false);
      switch_alpha_test(false);
    } else if (features & kFeatureAlphaTest) {
      switch_alpha_test(true);
      switch_blending(false);
    } else {
      switch_blending(true);
      switch_alpha_test(false);
    }
    switch_polygon_stipple(false);
  }
  DrawState *d = draw_state();
  _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  if (!c) return kBad;
  const KtStatus s = reset_proc_ren_context(c);
  const KtBitfield r = p->vertex->varyings;
  _KtGLTexSpaceEntry *entry = c->spaces ? &c->spaces[0] : nullptr;
  // A function and not a stored value, because the fallback below may put a shader into the entry
  // between the two uses.
  const auto has_space = [entry] { return entry && entry->shader; };
  // Collected locally and stored after the context has been reset. Varyings 0x12 give 0x1 for bit
  // 0x2, 0x400 because no bit of 0x6000 is set, and 0x2 or, with a replaced colour, 0x4 for bit
  // 0x10: 0x403 or 0x405 in all.
  KtBitfield flags = (r & 0x2) ? 0x1 : 0;
  if (r & 0x600) {
    // When the pass chose no space and the context's requested flags lack 0x4, the z plane shader
    // stands in, so the test below then finds a space.
    if (!(c->requested_flags & 0x4) && entry && !entry->shader) {
      entry->shader = vars()->z_plane_shader;
      entry->kind = 0;
    }
    flags |= has_space() ? 0x10 : 0x8;
  }
  if (r & 0x1800) flags |= has_space() ? 0x200 : 0x100;
  flags |= (r & 0x6000) ? 0x800 : 0x400;
  if (r & 0x10) flags |= (p->fragment->replacements & kReplacedColour) ? 0x4 : 0x2;
  c->pass_flags = flags;
  c->textured_spaces = 1;
  c->word13 = 0;
  return s;
}

// Undoes what the pass switched on. Depth writes and the polygon offset are restored under the
// same pass != 0 condition that changed them in KsGLProgramBeginPass.
KtStatus KsGLProgramEndPass(_KtOpenGLMaterial *m, KtNat32 pass) {
  switch_blending(false);
  switch_alpha_test(false);
  switch_polygon_stipple(false);
  if (pass != 0) {
    glDepthMask(GL_TRUE);
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  if (m && pass + 1 == m->program_count) m->incomplete = 0;
  return 0;
}

// Translates a material change mask into dirty bits. Light changes are refreshed in
// KsGLProgramBeginPass, while kProgramRebuild makes KsOpenGLProgramIsValid build the program
// again.
KtStatus KsGLProgramInvalidate(GLProgram *p, KtBitfield mask) {
  if (!p) return 0;
  GLProgramInfo *f = p->fragment;
  KtBitfield m = mask & kChangeMask;
  // A changed colour argument normally needs just a re-parse, but with a generated colour shader
  // it forces a rebuild. Mask 0x20 becomes 0x21, and 0x21 & 0x1501B is 0x1, so the rebuild bit is
  // set; without a generated shader the result is 0 and only kDirtyColour follows.
  if (f && f->generated[0] && (mask & kChangeColourArgs)) m |= 0x1;
  if (f && (mask & kChangeTransparencyArgs) && (f->generated[1] || f->generated[2] || f->generated[3])) m |= 0x2;
  if (m & kChangeRebuild) p->dirty |= kProgramRebuild;
  // Once a rebuild is due the finer bits add nothing, since the build parses the material afresh
  // and clears dirty.
  if (!f || (p->dirty & kProgramRebuild)) return 0;
  struct _KtMaterial *material = p->material;
  const auto current = [material](KtNat32 class_id) {
    return material ? KiMaterialGetShader(material, class_id) : nullptr;
  };
  const struct {
    KtBitfield bits;
    GLProgramShader *part;
    struct _KtShader *shader;
    KtBitfield dirty;
  } roles[] = {
      {kChangeColour, f->colour, current(KI_SHADER_CLASS_COLOUR), kDirtyColour},
      {kChangeTransparency, f->transparency, current(KI_SHADER_CLASS_TRANSPARENCY), kDirtyTransparency},
      {kChangeSelector, f->selector, p->decal_layer ? p->decal_layer->selector : nullptr, kDirtySelector},
      {kChangeTextureSpace, f->texture_space, material ? KsGLMaterialGetTextureSpace(material) : nullptr,
       kDirtyTextureSpace},
      {kChangeReflectance, f->reflectance, current(KI_SHADER_CLASS_REFLECTANCE), kDirtyReflectance},
      {kChangeDisplacement, f->displacement, current(KI_SHADER_CLASS_DISPLACEMENT), kDirtyDisplacement},
  };
  for (const auto &r : roles) {
    if (!(m & r.bits)) continue;
    if (r.part && r.part->has_literals) {
      // The part is pointed at the current shader before the comparison, so that a replaced shader
      // is noticed too. Generated shaders stay, because the material's shader is not the one they
      // run.
      if (r.shader && !is_generated(f, r.part)) r.part->shader = r.shader;
      if (ks_gl_literal_changed(r.part)) {
        p->dirty |= kProgramRebuild;
        return 0;
      }
    }
    p->dirty |= r.dirty;
  }
  return 0;
}

// More than a test: a program marked for rebuild is rebuilt here, and 1 means it can be drawn now.
// A different stamp or a missing environment layout answers 0 without trying a rebuild.
KtInt32 KsOpenGLProgramIsValid(GLProgram *p) {
  if (!p || p->program_stamp != program_lights().stamp) return 0;
  if (p->fragment && (p->fragment->features & kFeatureEnvironment)) {
    const KtBitfield needed = built_layout_bit(program_environment().layout);
    if (needed && !(p->fragment->replacements & needed)) return 0;
  }
  // Texts written with the reflector's alpha serve only while the bit is set, the
  // others only while it is clear; a program without texts follows nothing.
  if (p->fragment && (p->language == kLanguageGLSL || p->language == kLanguageCg) &&
      ((p->fragment->replacements & kBuiltReflectorAlpha) != 0) != reflector_alpha())
    p->dirty |= kProgramRebuild;
  // Other dirty bits do not make the program invalid; its parts are re-parsed when a pass begins.
  if (!(p->dirty & kProgramRebuild)) return 1;
  GLDecalLayer *layer = p->decal_layer;
  p->decal_layer = nullptr;
  KtMaterial *material = p->material;
  // A layer is built again the way it was first built; layers of colour chains and
  // bases keep their materials, which hold the shaders they were made with.
  if (layer && layer->made_from && KI_FAILED(KsGLBuildDecalLayer(layer, layer->made_from, layer->made_in))) {
    // Puts the layer back on the program before giving up; the rebuild bit is still set, so the
    // next call tries again.
    p->decal_layer = layer;
    return 0;
  }
  if (layer) material = layer->material;
  // Language, layer and material are kept in locals across the reset and initialisation and put
  // back afterwards, because the build needs them.
  const KtNat32 language = p->language;
  KtStatus s = gl_program_reset(p, vars()->current_context_id);
  s |= gl_program_initialise(p);
  p->language = language;
  p->decal_layer = layer;
  p->material = material;
  if (!KI_FAILED(s))
    s = layer ? KsGLProgramBuild(p, material, layer->extra_transparency, layer->selector, layer->texture_space)
              : KsGLProgramBuild(p, material, nullptr, nullptr, nullptr);
  if (!KI_FAILED(s)) {
    // As the conversion marks it: built for the environment there is now.
    if (p->fragment && (p->fragment->features & kFeatureEnvironment))
      p->fragment->replacements |= built_layout_bit(program_environment().layout);
    return 1;
  }
  // A program whose rebuild failed stays marked, so it never draws half made.
  p->dirty |= kProgramRebuild;
  return 0;
}

}  // namespace kiopengl
