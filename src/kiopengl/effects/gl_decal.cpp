// Decal materials: the stack of decals of a colour (or of a reflectance, turned into
// colour decals first) becomes one texture layer per level, the base first; each
// layer combines its colour with the decal's transparency. The layers are drawn in
// passes pushed towards the eye by polygon offset, or in one multitextured pass.

#include "gl_decal.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gl_draw.h"
#include "gl_material.h"
#include "gl_program.h"
#include "gl_texspace.h"
#include "ki_image.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_eval.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"

namespace kiopengl {

namespace {

// These bits are tested as well as compared: `st & kMissing` stops on kNoMemory too, since
// 0x20000006 has bit 2 set, while 0x8000000 & 2 is 0, so "not a decal" never looks like a failure
// there.
constexpr KtStatus kNotADecal = 0x8000000u, kNoMemory = 0x20000006u, kMissing = 2;
// Which property flag_of is asked for; the answer for the texture is one of the three kinds below.
constexpr KtNat32 kFlagTexture = 0, kFlagTransparency = 1;
constexpr KtNat32 kConstant = 0, kWrapped = 1, kProcedural = 2;
// A layer's border: one transparent black pixel around the picture.
constexpr KtInt32 kBorder = 1;

// A null shader has no name, so it matches nothing and callers need no check of their own.
bool named(struct _KtShader *shader, const char *name) { return shader && !std::strcmp(name_of(shader), name); }


// Null stands for three cases alike: no shader, no such argument in its list, or a read that
// failed. Lookups can therefore be chained on a result that may itself be null.
struct _KtShader *shader_arg(struct _KtShader *shader, const char *name) {
  _data d = ki::data_none();
  if (!shader || !in_arg_list(shader, name) || KiShaderGetArg(shader, name, &d)) return nullptr;
  return static_cast<struct _KtShader *>(d.value.ptr);
}
// The value is stored as a shader, not as the bare pointer that data_ptr describes. It may be
// null, as when convert_decal_reflect copies an argument the reflectance lacks.
void set_shader_arg(struct _KtShader *shader, const char *name, struct _KtShader *value) {
  _data d = ki::data_ptr(value);
  d.type = KI_TYPE_SHADER;
  KiShaderSetArg(shader, name, &d);
}
bool has_scale(struct _KtShader *shader) { return shader && in_arg_list(shader, "scale"); }


// Pushes at the head, so the layer made last is the first in the list. The code that fills a layer
// in afterwards finds it as m.layers.
bool push_default_layer(_KtOpenGLMaterial &m) {
  _KtGLTextureLayer *layer = mat_props_setup_default();
  if (!layer) return false;
  layer->next = m.layers;
  m.layers = layer;
  return true;
}

KtInt32 count_layers(const _KtOpenGLMaterial &m) {
  KtInt32 n = 0;
  for (const _KtGLTextureLayer *l = m.layers; l; l = l->next) ++n;
  return n;
}

/* ---- colours and transparencies ------------------------------------------------------ */

// What the parse of one stack works on: the record and the transparency its base reads.
struct Stack {
  _KtOpenGLMaterial &m;
  struct _KtShader *base_transparency;
};

// Declared ahead because the two recurse into each other: the stack makes layers through
// material_convert_colour, which comes back here when a colour is itself a decal.
KtStatus material_parse_decal(struct _KtShader *k, Stack &stack);

// `transparency` is the one the layer's colour shares its texture coordinates with.
KtStatus material_convert_colour(struct _KtShader *k, struct _KtShader *transparency, Stack &stack,
                                 ColourRecord &colour) {
  _KtOpenGLMaterial &m = stack.m;
  // No shader means plain white, and no layer is pushed on this path.
  if (!k) {
    for (int i = 0; i < 3; ++i) m.average_colour[i] = m.unlit_colour[i] = 1;
    colour.plain = {1, 1, 1};
    m.flags |= kMatUntextured;
    return 0;
  }
  // The nested stack pushes its own layers and gives them their textures, so this path bakes no
  // picture.
  if (named(k, "decal")) {
    const KtStatus s = material_parse_decal(k, stack);
    // A decal that cannot be read draws as one plain layer.
    if (s) return push_default_layer(m) ? 0 : kNoMemory;
    colour.kind = kColourLayers;
    m.flags |= kMatDecal;
    return s;
  }
  // The layer has to exist before the conversion: the wrapped case below writes its scales into
  // it, material_convert_transp reads them from it, and make_layer stores the texture there.
  if (!push_default_layer(m)) return kNoMemory;
  TemporaryMaterial temporary(k);
  // White stays in place when no temporary material could be made.
  KtColour a{1, 1, 1};
  if (temporary.material) KiMaterialGetAverageColour(temporary.material, &a);
  m.average_colour[0] = m.unlit_colour[0] = a.r;
  m.average_colour[1] = m.unlit_colour[1] = a.g;
  m.average_colour[2] = m.unlit_colour[2] = a.b;
  colour.plain = a;
  // The average colour is already in colour.plain, so the cases that bring no picture, procedural
  // ones among them, still give decal_object_combine a colour to fill the layer with.
  switch (flag_of(k, kFlagTexture)) {
    case kConstant:
      colour.kind = kColourPlain;
      m.flags |= named(k, "base") ? kMatBaseColour : kMatUntextured;
      break;
    case kWrapped: {
      const KtInt32 w = wrapped_texture_size(k, true), h = wrapped_texture_size(k, false);
      // A scaled picture is baked at the scale the layer's texture matrix leaves to it.
      if (temporary.copy && has_scale(k)) {
        _KtGLTextureLayer &layer = *m.layers;
        layer.proper_scale = find_proper_scale(layer, k, transparency);
        // Set on the temporary copy, before the picture is baked from it; the scene's own shader
        // keeps its scale.
        set_float(temporary.copy, "scale", layer.proper_scale ? 1.0f : layer.colour_scale);
      }
      KtImage *baked = nullptr;
      // A zero status is not enough, as the picture must be decoded too. One that is kept passes
      // to `colour`, whose destructor frees it; one that is refused is destroyed here and the
      // average colour takes its place.
      if (temporary.material && KiShaderCreateColourTextureMap(temporary.material, w, h, 1, &baked) == 0 &&
          picture_decoded(baked)) {
        colour.image = baked;
        colour.kind = kColourImage;
        m.flags |= kMatTextured;
      } else {
        if (baked) KiImageDestroy(baked);
        colour.kind = kColourPlain;
        m.flags |= kMatUntextured;
      }
      break;
    }
    case kProcedural: m.flags |= kMatProceduralColour; break;
    default: m.flags |= kMatUntextured; break;
  }
  return 0;
}

// `filter` holds a result only when there is something to apply. A shader that is absent or
// reports kind 0 leaves it as it came in. Call this after material_convert_colour, whose layer at
// the head of the list supplies and receives the scales.
KtStatus material_convert_transp(struct _KtShader *shader, _KtOpenGLMaterial &m, FilterRecord &filter) {
  const KtNat32 kind = flag_of(shader, kFlagTransparency);
  if (!shader || kind == 0) return 0;
  TemporaryMaterial temporary(shader);
  if (!temporary.copy) return kNoMemory;
  switch (flag_of(shader, kFlagTexture)) {
    case kConstant: {
      KtColour t{0, 0, 0};
      KtFloat o = 1;
      if (temporary.constant_transparency(t, o)) return kNoMemory;
      // Both forms end as coverage, where 1 hides what lies below. Kind 2 is a transparency per
      // channel and is turned round: (0.25, 0.5, 1) becomes (0.75, 0.5, 0). Otherwise the single
      // opacity fills the three channels.
      filter.colour = kind == 2 ? KtColour{1 - t.r, 1 - t.g, 1 - t.b} : KtColour{o, o, o};
      filter.kind = kFilterPlain;
      m.flags |= kMatTransparent;
      break;
    }
    case kWrapped: {
      KiShaderReset(temporary.copy);
      const KtInt32 w = wrapped_texture_size(shader, true), h = wrapped_texture_size(shader, false);
      if (_KtGLTextureLayer *layer = m.layers; layer && has_scale(shader)) {
        // Sharing the colour's coordinates, the picture repeats as often as the colour
        // leaves to it; alone, its scale goes to the texture matrix.
        const bool shared = layer->colour_scale > 0;
        set_float(temporary.copy, "scale", shared && layer->proper_scale ? layer->transparency_scale : 1.0f);
        const KtFloat s = float_or(shader, "scale", 0);
        // The threshold keeps the division away from zero; a negative scale passes because its
        // size is what counts. With s = 0.25 the matrix scale becomes 4, so coordinates 0..1 run
        // over four repeats of the picture.
        if (!shared && std::fabs(s) > 0.001f) {
          layer->transparency_scale = s;
          layer->matrix_scale = 1 / s;
        }
      }
      // The call may fill either picture or both. The mask is preferred, and the one taken is set
      // to null here so that the two destroys below free just what was left over.
      KtImage *colour = nullptr, *mask = nullptr;
      if (KiShaderCreateTransparencyTextureMap(temporary.material, w, h, 1, &colour, &mask) == 0) {
        if (picture_decoded(mask)) {
          filter.image = mask;
          filter.kind = kFilterMask;
          mask = nullptr;
        } else if (picture_decoded(colour)) {
          filter.image = colour;
          filter.kind = kFilterImage;
          colour = nullptr;
        }
        // A map that could not be decoded leaves the filter empty and the record unflagged, and
        // the layer is then drawn opaque.
        if (filter.image) m.flags |= kMatTransparent;
      }
      if (colour) KiImageDestroy(colour);
      if (mask) KiImageDestroy(mask);
      break;
    }
    case kProcedural: m.flags |= kMatProceduralTransparency; break;
    default: break;
  }
  return 0;
}

}  // namespace

namespace {

/* ---- the stack --------------------------------------------------------------------------- */

// Pushes a layer for the colour under the transparency, with its own texture space.
KtStatus make_layer(struct _KtShader *colour_shader, struct _KtShader *transparency, struct _KtShader *space,
                    bool border, Stack &stack, DecalTexture *made) {
  // The order matters: the colour conversion pushes the layer, the transparency conversion adjusts
  // its scales, and only then are the two combined into the texture stored in it. The records free
  // their pictures on return, after the texture has been uploaded.
  _KtOpenGLMaterial &m = stack.m;
  ColourRecord colour;
  FilterRecord filter;
  const KtStatus s = material_convert_colour(colour_shader, transparency, stack, colour);
  if (s || !m.layers) return s ? s : kNoMemory;
  // A transparency that cannot be converted leaves the layer opaque; the stack goes on
  // to the layers below, so a decal never loses its base over it.
  material_convert_transp(transparency, m, filter);
  const DecalTexture t = decal_object_combine(colour, filter, false, border);
  m.layers->texture = t.texture;
  // Null for a layer with no space of its own; set_unit_space then stops at the primitive's and
  // the record's spaces.
  m.layers->lead = space;
  // A plain assignment, not an OR: it drops what the two conversions raised for this one layer,
  // such as kMatTransparent. The layer's transparency is by now in the alpha of its texture.
  m.flags = kMatDecal;
  if (made) *made = t;
  return 0;
}

// Walks from the top decal down and pushes as it goes, which turns the order round. For A over B
// over base C the pushes are A, B, C and the list reads C, B, A, so pass 0 finds the base at index
// 0. The recursion ends at the first shader that is not a decal.
KtStatus material_parse_decal(struct _KtShader *k, Stack &stack) {
  if (!named(k, "decal")) return make_layer(k, stack.base_transparency, nullptr, false, stack, nullptr);
  struct _KtShader *b = shader_arg(k, "base colour"), *d = shader_arg(k, "decal colour"),
                   *t = shader_arg(k, "decal transparency"), *v = shader_arg(k, "decal texture space");
  // The texture space `v` may be absent; the other three may not. Layers pushed before such a
  // failure stay in the list.
  if (!b || !d || !t) return kMissing;
  if (!named(d, "decal")) {
    const KtStatus s = make_layer(d, t, v, false, stack, nullptr);
    if (s) return s;
    return material_parse_decal(b, stack);
  }
  if (!named(t, "wrapped square")) return material_parse_decal(d, stack);
  // A decal framed by a square: the inner decal's colour on a texture with a border,
  // its coordinates 0..1 falling on the inner picture.
  const KtFloat s_min = float_or(t, "s min", 0), t_min = float_or(t, "t min", 0);
  struct _KtShader *b2 = shader_arg(d, "base colour"), *d2 = shader_arg(d, "decal colour"),
                   *t2 = shader_arg(d, "decal transparency"), *v2 = shader_arg(d, "decal texture space");
  // The border needs an alpha channel and the inner decal needs a filter, so a missing or "none"
  // transparency is replaced by the shared coverage shader.
  if (!t2 || named(t2, "none")) t2 = vars()->plain_coverage_shader;
  DecalTexture made;
  if (const KtStatus s = make_layer(d2, t2, v2 ? v2 : v, true, stack, &made)) return s;
  _KtGLTextureLayer &layer = *stack.m.layers;
  // The border may have been refused for a tiny picture, so the inset follows what was made and
  // not what was asked for.
  const KtFloat inset = made.bordered ? static_cast<KtFloat>(kBorder) : 0;
  if (made.width > 0 && made.height > 0) {
    // With a width of 64 and a border of 1, s_scale is 62/64 = 0.96875. The offset is 1/64 =
    // 0.015625 for s_min 0, and 0.015625 - 0.484375 = -0.46875 for s_min 0.5. Without a border the
    // scale is 1 and the offset is -s_min.
    layer.s_scale = (made.width - 2 * inset) / made.width;
    layer.s_offset = inset / made.width - s_min * layer.s_scale;
    layer.t_scale = (made.height - 2 * inset) / made.height;
    layer.t_offset = inset / made.height - t_min * layer.t_scale;
  }
  const KtStatus s = material_parse_decal(b2, stack);
  if (stack.m.layers) stack.m.layers->lead = nullptr;
  return s;
}

// A reflectance decal becomes a colour decal of the same shape; the list owns the
// shaders made. `made` gets the colour decal of `r`.
KtStatus convert_decal_reflect(struct _KtShader *r, struct _KtShader **leaf, struct _KtShader **base_transparency,
                               struct _KtShader **base_displacement, KtShaderReference &list,
                               struct _KtShader **made) {
  // This answer is the end of the recursion, not an error: nothing has been created and the out
  // parameters are untouched, so the caller reads the plain colour arguments instead.
  if (!shader_is_type(r, "decal")) return kNotADecal;
  struct _KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "decal");
  if (!s) return kNoMemory;
  // Until the reference is appended the new shader belongs to nobody, hence the destroy on
  // failure. After that the list holds it, and the error returns below need no clean-up.
  KtShaderReference ref = KiShaderReferenceCreate(s);
  if (!ref) {
    KiShaderDestroy(s);
    return kNoMemory;
  }
  list = KiShaderReferenceAppend(list, ref);
  if (made) *made = s;
  set_shader_arg(s, "decal texture space", shader_arg(r, "decal texture space"));
  // The reflectance calls this argument "selector"; the colour decal made here expects it as
  // "decal transparency".
  set_shader_arg(s, "decal transparency", shader_arg(r, "selector"));
  struct _KtShader *b = shader_arg(r, "base reflectance");
  struct _KtShader *base_decal = nullptr;
  // The three out parameters go down the base side, so the lowest decal of the chain fills them
  // in: the reflectance it rests on, and that base's transparency and displacement.
  KtStatus st = convert_decal_reflect(b, leaf, base_transparency, base_displacement, list, &base_decal);
  if (st == kNotADecal) {
    set_shader_arg(s, "base colour", shader_arg(r, "base colour"));
    if (leaf) *leaf = b;
    if (base_transparency) *base_transparency = shader_arg(r, "base transparency");
    if (base_displacement) *base_displacement = shader_arg(r, "base displacement");
  } else if (st & kMissing) {
    return st;
  } else {
    set_shader_arg(s, "base colour", base_decal);
  }
  struct _KtShader *d = shader_arg(r, "decal reflectance");
  struct _KtShader *decal_decal = nullptr;
  // Null out parameters here: a decal nested on the decal side must not overwrite the leaf found
  // on the base side.
  st = convert_decal_reflect(d, nullptr, nullptr, nullptr, list, &decal_decal);
  if (st == kNotADecal)
    set_shader_arg(s, "decal colour", shader_arg(r, "decal colour"));
  else if (st & kMissing)
    return st;
  else
    set_shader_arg(s, "decal colour", decal_decal);
  return 0;
}

/* ---- passes ---------------------------------------------------------------------------------- */

bool plain_level(KtNat32 level) { return level == 0 || level == 1 || level == 4; }

// True in either pass of the shadow drawing. Without a draw state the answer is false.
bool shadow_pass_flag() {
  const DrawState *d = draw_state();
  return d && (d->lighting_pass || d->material_pass);
}

// Never below 1, so code that counts units can treat unit 0 as present even without a context or
// multitexturing.
KtInt32 unit_count() {
  const GLContext *c = vars()->current_gl_context;
  return c && multitexture() ? std::max(1, c->texture_units) : 1;
}

// Does nothing without multitexturing. Texture binds, environments and texture matrices act on the
// active unit, so whoever selects another one has to come back to 0.
void select_unit(KtInt32 unit) {
  if (multitexture()) KS_glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(unit));
}

// Null when the index runs past the end; begin_pass then draws the record untextured.
_KtGLTextureLayer *layer_at(_KtOpenGLMaterial &m, KtNat32 index) {
  _KtGLTextureLayer *l = m.layers;
  for (KtNat32 i = 0; l && i < index; ++i) l = l->next;
  return l;
}


// Which layer a pass starts at, and how many units the last pass used; one drawing
// of a record runs its passes in order.
struct DecalPasses {
  // With three textured layers at one unit each the offset goes 0, 1, 2: each later pass adds the
  // units the pass before it used.
  KtNat32 layer_offset = 0;
  KtNat32 units_used = 0;
  GLfloat default_colour[4] = {1, 1, 1, 1};
};
// One copy for the whole process. Pass 0 restarts it, so the passes of two records must not be
// interleaved, or the second would continue from the first one's offset.
DecalPasses g_passes;

// Decals drawn over each other by depth offset, one layer a pass.
bool layered(const Settings &s) {
  // Asked in both begin_pass and end_pass, where it decides on glPushMatrix and glPopMatrix. The
  // settings and the draw state must therefore not change between the two, or the matrix stack
  // loses its balance.
  return s.decals_enabled && s.shading_level != 0 && s.shading_level != 1 && s.shading_level != 4 &&
         !shadow_pass_flag();
}

KtNat32 units_for(const _KtOpenGLMaterial &m) {
  // Five layers on four units give 4. The clamp to 0 comes before the cast, as a negative count
  // would turn into a huge unsigned one.
  return std::min(static_cast<KtNat32>(std::max(m.layer_count, 0)), static_cast<KtNat32>(unit_count()));
}

KtStatus set_unit_space(_KtOpenGLProcRenContext *c, KtNat32 u, const _KtGLTextureLayer &layer,
                        struct _KtShader *primitive_space, struct _KtShader *record_space, KtTransform transform) {
  Vars &v = *vars();
  // The transform is shared by the units, so it is cleared before this unit's spaces are set and
  // looked at again at the end; otherwise one unit would inherit what the unit before it left
  // there.
  if (v.texture_transform) KiTransformReset(v.texture_transform);
  _KtGLTexSpaceEntry *entry = &c->spaces[u];
  entry->shader = nullptr;
  // The spaces are set from the general to the particular: the primitive's, the record's, then the
  // layer's own. Just the first call passes true, and the later ones go to the same entry.
  KtStatus s = set_texture_space(entry, primitive_space, transform, true, c->requested_flags);
  if (record_space) s |= set_texture_space(entry, record_space, transform, false, c->requested_flags);
  if (layer.lead) s |= set_texture_space(entry, layer.lead, transform, false, c->requested_flags);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glScalef(layer.matrix_scale * layer.aspect, layer.matrix_scale, 1);
  glScalef(layer.s_scale, layer.t_scale, 1);
  glTranslatef(layer.s_offset, layer.t_offset, 0);
  // Back to modelview before returning: the glPushMatrix in begin_pass works on whichever matrix
  // is current.
  glMatrixMode(GL_MODELVIEW);
  if (v.texture_transform && KiTransformGetType(v.texture_transform) != 0) apply_texture_transform(v.texture_transform);
  return s;
}

}  // namespace

// The record owns its picture. Scaled versions made while combining are not put here;
// decal_object_combine frees those itself.
ColourRecord::~ColourRecord() {
  if (image) KiImageDestroy(image);
}
FilterRecord::~FilterRecord() {
  if (image) KiImageDestroy(image);
}

DecalTexture decal_object_combine(ColourRecord &colour, FilterRecord &filter, bool invert, bool border) {
  const Settings &set = vars()->settings;
  DecalTexture out;
  KtInt32 w = 0, h = 0;
  // Each axis takes the larger of the two sizes, so 64x32 with 16x128 gives 64x128 and neither
  // picture loses detail. With no picture at all the size for procedural textures is used.
  for (const KtImage *image : {colour.image, filter.image})
    if (image) w = std::max(w, image->width), h = std::max(h, image->height);
  if (w == 0 || h == 0) {
    const auto p = static_cast<KtInt32>(set.procedural_texture_size);
    w = h = get_pow2(p, p);
  }
  // At least one pixel must remain inside the frame: a width of 3 leaves 1, a width of 2 gives up
  // the border. The frame is taken out of the size, not added to it, so 64 stays 64 with 62 pixels
  // of picture.
  border = border && w > 2 * kBorder && h > 2 * kBorder;
  out.width = w, out.height = h, out.bordered = border;
  const KtInt32 inset = border ? kBorder : 0, pw = w - 2 * inset, ph = h - 2 * inset;
  // The rows are packed without padding. An RGB row of 2 pixels is 6 bytes, and at GL's default
  // alignment of 4 it would be read as 8, skewing the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Pictures created in this function, freed at the end. `sized` returns the caller's own picture
  // when it already fits, and that one must not be listed, or it would be destroyed twice.
  std::vector<KtImage *> made;
  const auto sized = [&](KtImage *image) -> KtImage * {
    if (image->width == pw && image->height == ph) return image;
    KtImage *s = picture_scaled(image, pw, ph);
    if (s) made.push_back(s);
    return s;
  };
  const auto plain = [&](const KtColour &c) -> KtImage * {
    KtImage *p = nullptr;
    if (plain_picture(c, pw, ph, &p)) return nullptr;
    made.push_back(p);
    return p;
  };
  KtImage *c = colour.kind == kColourImage && colour.image ? sized(colour.image) : plain(colour.plain);
  if (colour.kind != kColourImage) colour.kind = kColourImage;
  KtImage *f = nullptr;
  int filter_kind = filter.kind;
  if ((filter.kind == kFilterImage || filter.kind == kFilterMask) && filter.image) {
    f = sized(filter.image);
  } else if (filter.kind == kFilterPlain) {
    f = plain(filter.colour);
    filter_kind = filter.kind = kFilterImage;
  }
  const bool rgba = f != nullptr || border;
  // A filter that was wanted but could not be scaled makes no texture, rather than one that is
  // wrongly opaque. The texture name in `out` is then left as it was initialised.
  if (c && (f || filter_kind == kFilterOpaque || filter_kind == kColourNothing)) {
    std::vector<unsigned char> data;
    if (rgba) {
      std::vector<unsigned char> inner(static_cast<size_t>(pw) * ph * 4);
      if (f && filter_kind == kFilterMask) {
        combine_colour_with_mask(c, f, invert, inner.data());
      } else if (f) {
        combine_colour_with_filter(c, f, invert, inner.data());
      } else {
        // A border and no filter: the picture opaque inside its frame.
        const std::vector<unsigned char> rgb = picture_rgb(c);
        for (size_t i = 0; i < static_cast<size_t>(pw) * ph; ++i) {
          std::memcpy(&inner[4 * i], &rgb[3 * i], 3);
          inner[4 * i + 3] = 255;
        }
      }
      // Zero in all four channels is the transparent black of the border; the rows copied next
      // cover everything but the frame.
      data.assign(static_cast<size_t>(w) * h * 4, 0);
      // In a 4x4 texture with inset 1 the first inner row starts at byte (1 * 4 + 1) * 4 = 20,
      // that is at the second pixel of the second row.
      for (KtInt32 y = 0; y < ph; ++y)
        std::memcpy(&data[(static_cast<size_t>(y + inset) * w + inset) * 4], &inner[static_cast<size_t>(y) * pw * 4],
                    static_cast<size_t>(pw) * 4);
    } else {
      data = picture_rgb(c);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Clamping makes coordinates beyond a framed picture read its transparent edge, so the decal
    // appears once; the others repeat across the surface.
    const GLint wrap = border ? GL_CLAMP : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    const GLenum format = rgba ? GL_RGBA : GL_RGB;
    const GLint components = rgba ? 4 : 3;
    if (set.mipmaps)
      gluBuild2DMipmaps(GL_TEXTURE_2D, components, w, h, format, GL_UNSIGNED_BYTE, data.data());
    else
      glTexImage2D(GL_TEXTURE_2D, 0, components, w, h, 0, format, GL_UNSIGNED_BYTE, data.data());
    if (border) {
      // Nearest filtering keeps the black of the frame from being mixed into the picture's edge.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
      set_texture_quality(texture, set.mipmaps != 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    out.texture = texture;
  }
  // `c` and `f` may point into this list, so it is emptied only after the upload, when GL has its
  // own copy of the pixels.
  for (KtImage *image : made) KiImageDestroy(image);
  return out;
}

// Either form counts: a colour shader named "decal" or a reflectance of that type.
bool is_decal_material(struct _KtMaterial *material) {
  if (!material) return false;
  return named(KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR), "decal") ||
         shader_is_type(KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE), "decal");
}

KtStatus decal_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m) {
  if (!m) return kMissing;
  // Failures are collected by OR and the conversion goes on, so the record still receives its
  // callbacks and layer count when a shader cannot be read.
  KtStatus status = material_reset(m);
  status |= material_setup_default(m);
  m->material = material;
  if (material) KiMaterialReset(material);
  struct _KtShader *c = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr;
  struct _KtShader *r = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  struct _KtShader *t = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr;
  // Starts at the material's own reflectance, which is right as it stands when there is no decal
  // in it.
  struct _KtShader *leaf = r, *base_transparency = nullptr, *base_displacement = nullptr, *made = nullptr;
  const KtStatus reflect =
      convert_decal_reflect(r, &leaf, &base_transparency, &base_displacement, m->shader_reference, &made);
  if (reflect == 0) {
    c = made;
    // The material's own transparency wins; the one from the decal's base is used when the
    // material has none or it is named "none".
    if (base_transparency && (!t || named(t, "none"))) t = base_transparency;
  } else if (reflect != kNotADecal) {
    status |= reflect;
    // The conversion may have moved the leaf down the chain before failing, so it is put back.
    leaf = r;
  }
  ColourRecord colour;
  // The base layer reads the material's transparency, or the base's of a reflectance decal.
  Stack stack{*m, t};
  status |= material_convert_colour(c, t, stack, colour);
  status |= material_convert_reflect(leaf, m, true);
  m->mirror_factor = -1.0f;
  // The record as a whole counts as opaque, since the decals' transparency is in the alpha of
  // their layers. The flag is cleared after the conversions because they may have raised it.
  m->diffuse[3] = 1;
  m->flags &= ~kMatTransparent;
  m->num_passes = gl_decal_material_num_passes;
  m->begin_pass = gl_decal_material_begin_pass;
  m->end_pass = gl_decal_material_end_pass;
  m->layer_count = count_layers(*m);
  m->texture_space = material ? KsGLMaterialGetTextureSpace(material) : nullptr;
  return status;
}

KtNat32 gl_decal_material_num_passes(_KtOpenGLMaterial *m) {
  const Settings &s = vars()->settings;
  // These are the conditions of layered(), turned round: more than one pass is announced just when
  // begin_pass will offset them in depth. A record of three layers then takes 3 passes, and one
  // with no layers still takes 1.
  if (!m || !s.decals_enabled || plain_level(s.shading_level) || shadow_pass_flag()) return 1;
  return static_cast<KtNat32>(std::max(m->layer_count, 1));
}

KtStatus gl_decal_material_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                      struct _KtShader *space) {
  Vars &v = *vars();
  DrawState *d = draw_state();
  _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  if (!m || !c) return kMissing;
  const Settings &s = v.settings;
  const bool lighting_pass = d->lighting_pass, material_pass = d->material_pass;
  const bool flags_set = lighting_pass || material_pass;
  // 1. The layer this pass starts at; the units the last pass used start afresh.
  g_passes.layer_offset = pass == 0 ? 0 : g_passes.layer_offset + g_passes.units_used;
  // set_unit_space leaves scales and offsets in the texture matrix of each unit it used; they
  // would otherwise carry over into this pass.
  for (KtNat32 u = 0; u < g_passes.units_used; ++u) {
    if (g_passes.units_used > 1) select_unit(static_cast<KtInt32>(u));
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
  }
  if (g_passes.units_used > 1) select_unit(0);
  _KtGLTextureLayer *layer = layer_at(*m, g_passes.layer_offset);
  const bool has_texture = layer && layer->texture;
  // 2. Transparency of the decals' edges.
  const bool decal_edges = s.decals_enabled && !flags_set;
  switch_polygon_stipple(false);
  // Mode 0 cuts the edges with the alpha test and mode 1 blends them; any other mode does neither.
  // In the shadow passes both stay off.
  switch_alpha_test(decal_edges && s.decal_transparency_mode == 0);
  switch_blending(decal_edges && s.decal_transparency_mode == 1);
  // 3. The colour textures are modulated with.
  GLfloat *tint = g_passes.default_colour;
  if (s.lighting_model != 0) {
    tint[0] = tint[1] = tint[2] = m->diffuse_factor;
    tint[3] = (m->flags & kMatTransparent) ? m->diffuse[3] : 1;
  }
  // 4. The layer's texture, and in the shadows' material pass the following layers too.
  bool textured = false;
  if (s.decals_enabled && !lighting_pass && has_texture) {
    gl_calls().bind_texture(GL_TEXTURE_2D, layer->texture);
    switch_texturing(true);
    // A self-lit record shows the texture as it is; otherwise the lit colour multiplies it.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, m->self_lit ? GL_REPLACE : GL_MODULATE);
    if (s.lighting_model != 0) {
      set_textured_lit_faces(m, tint);
    } else {
      glColor3fv(tint);
    }
    if (material_pass) {
      KtInt32 unit = 1;
      // The passes are folded into one here. Unit 0 holds the starting layer and GL_DECAL mixes
      // each following one by its alpha: at 0.25 the result is a quarter of the decal and three
      // quarters of what the lower units gave. Layers beyond the available units are not bound.
      for (_KtGLTextureLayer *l = layer->next; l && unit < unit_count(); l = l->next, ++unit) {
        select_unit(unit);
        glBindTexture(GL_TEXTURE_2D, l->texture);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
      }
      select_unit(0);
    }
    textured = true;
  } else {
    switch_texturing(false);
  }
  // 5. Untextured: the record's own colours.
  if (!textured) {
    if (s.lighting_model != 0) {
      set_faces(GL_AMBIENT, m->ambient);
      // In the lighting pass the texture is left out, and the faces take the tint a textured
      // drawing would have used.
      if (lighting_pass && has_texture) {
        set_faces(GL_AMBIENT_AND_DIFFUSE, s.decals_enabled ? tint : m->diffuse);
      } else {
        set_faces(GL_DIFFUSE, s.transparency_method == 0 && (m->flags & kMatTransparent) ? m->transparent_diffuse
                                                                                         : m->diffuse);
      }
      set_faces(GL_SPECULAR, m->specular);
      set_faces(GL_EMISSION, m->self_lit ? m->unlit_colour : m->emission);
      switch_shininess(m->shininess);
    } else {
      glColor4fv(m->unlit_colour);
    }
  }
  // 6.
  v.current_material_pass = m;
  c->material = m;
  c->textured_spaces = 0;
  d->processor_texcoords = false;
  // Reset only now, as step 1 needed the old count. An untextured pass leaves it at 0.
  g_passes.units_used = 0;
  // 7. Texture coordinates of each unit in use.
  KtStatus status = 0;
  if (has_texture && s.shading_level != 0) {
    // One unit serves an ordinary pass. The material pass of the shadows needs coordinates for
    // every unit that had a layer bound above, up to the slots the context has.
    KtNat32 units = 1;
    if ((m->flags & kMatDecal) && s.decals_enabled && s.shading_level != 1 && s.shading_level != 4 && material_pass)
      units = units_for(*m);
    _KtGLTextureLayer *l = layer;
    for (KtNat32 u = 0; u < units && l && u < kTexSpaceSlots; ++u, l = l->next) {
      if (units > 1) select_unit(static_cast<KtInt32>(u));
      status |= set_unit_space(c, u, *l, space, m->texture_space, transform);
    }
    if (units > 1) select_unit(0);
    c->textured_spaces = units;
    g_passes.units_used = units;
  }
  // 8.
  status |= reset_proc_ren_context(c);
  if (c->pass_flags & (kPassPrimColours | kPassEvalColours)) {
    // The tracked property is chosen before tracking is switched on; the other way round, the
    // current colour would first be written to whatever was tracked before.
    glColorMaterial(GL_FRONT_AND_BACK, m->self_lit ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
    switch_colour_material(true);
  }
  // 9. Each later layer drawn over the first without hiding it.
  if (layered(s)) {
    glPushMatrix();
    // The base is pushed away by (1, 1) and writes depth. From pass 1 on the layers are pulled
    // closer, leave the depth buffer alone and pass on equal depth, so they cover one another in
    // drawing order. Pass 2 and later set nothing and rely on the state of pass 1.
    if (pass == 0) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(1.0f, 1.0f);
    } else if (pass == 1) {
      glPolygonOffset(-1.0f, -1.0f);
      glDepthMask(GL_FALSE);
      glDepthFunc(GL_LEQUAL);
    }
  }
  return status;
}

KtStatus gl_decal_material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass) {
  Vars &v = *vars();
  const Settings &s = v.settings;
  const DrawState *d = draw_state();
  if (layered(s)) {
    glPopMatrix();
    // The state set in passes 0 and 1 has to last until the final pass: with three layers it is
    // restored after pass 2, as 2 + 1 >= 3. A single layer is restored straight after pass 0.
    if (m && static_cast<KtInt32>(pass) + 1 >= m->layer_count) {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDepthMask(GL_TRUE);
      glDepthFunc(GL_LESS);
    }
  } else if (d && d->material_pass && m) {
    // Counting down leaves unit 0 active at the end.
    for (KtInt32 u = static_cast<KtInt32>(units_for(*m)) - 1; u >= 0; --u) {
      select_unit(u);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    // The units were changed by direct GL calls, behind the cached state, so texturing is marked
    // for being set again.
    v.gl_state.dirty |= kDirtyTexturing;
  }
  return 0;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLDecalRepInvalidate(struct _KtOpenGLMaterial *m, struct _KtShader *decal, KtBitfield flags) {
  if (!vars() || !m) return KI_STATUS_FAIL;
  // Layers are combined textures that cannot be renewed for one decal alone, so the whole record
  // is invalidated.
  if (m->layers) return KiOpenGLMaterialRepInvalidate(m, flags);
  // A record of programs: the program made for that decal's layer.
  auto **programs = static_cast<GLProgram **>(m->programs);
  // Stops at the first program whose layer belongs to the decal. Finding none is not an error and
  // returns 0.
  for (KtNat32 i = 0; programs && i < m->program_count; ++i)
    if (programs[i] && programs[i]->decal_layer && programs[i]->decal_layer->decal == decal)
      return KsGLProgramInvalidate(programs[i], flags);
  return 0;
}

KI_API KtStatus KiOpenGLDecalInvalidate(struct _KtMaterial *material, struct _KtShader *decal, KtBitfield flags) {
  if (!vars()) return KI_STATUS_FAIL;
  // The material may have a record in either cache or in both, and each is handled on its own; a
  // cache without one is passed over. The statuses are combined, so a failure in the first does
  // not keep the second from being treated.
  KtStatus s = 0;
  // A record in use is made again at its next use; one nobody holds goes.
  if (GLCache *cache = material_cache()) {
    if (auto *m = static_cast<_KtOpenGLMaterial *>(cache_find_element(cache, material)))
      s |= m->references ? KiOpenGLMaterialRepInvalidate(m, flags) : cache_delete_element(cache, material);
  }
  if (GLCache *cache = program_material_cache()) {
    if (auto *m = static_cast<_KtOpenGLMaterial *>(cache_find_element(cache, material)))
      s |= m->references ? KiOpenGLDecalRepInvalidate(m, decal, flags) : cache_delete_element(cache, material);
  }
  return s;
}
