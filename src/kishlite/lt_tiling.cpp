// What the image-driven shaders share: the copy of a file name they publish, the
// softness of their area samples and the 2D texture space that lays one copy of
// their image over W x H texture units and repeats it.

#include <cstring>

#include "ki_bump.h"
#include "ki_texture.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kixform.h"
#include "lt_internal.h"

namespace lt {

namespace {
constexpr KtDouble kSmallestHeight = 0.000001;
constexpr KtNat32 kSpaceKind = 1, kSpaceTransform = 12;
}  // namespace

char *copy_text(const char *text) {
  const std::size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void release_text(_data &output) {
  KiDeallocate(output.value.string);
  output.value.string = nullptr;
}

KtInt32 texture_side(KtTexture *t, KtNat32 key) {
  _data v = ki::data_none();
  return t && KiTexturePropertyGet(t, key, &v) == 0 ? static_cast<KtInt32>(v.value.nat32) : 0;
}

namespace {

// The bump service reads pictures of 8, 24 or 32 bits a pixel; the host hands its
// textures over as linear float colours, as floats or as bytes with the texel table of
// their floats. Such a picture is given to it as a copy in bytes of those colours
// (unnamed, so not cached under the picture's file).
bool byte_picture(const KtImage *image) { return image->depth == 8 || image->depth == 24 || image->depth == 32; }

// The texel table of a byte picture, null when it has none.
const KtFloat *texel_table(KtImage *image) {
  _data v = ki::data_none();
  if (KiImageGetAttribute(image, KI_TEXTURE_TEXEL_TABLE, &v) != 0 || v.type != KI_TYPE_FLOAT_ARRAY ||
      v.value.array.count != KI_TEXTURE_TEXEL_TABLE_SIZE)
    return nullptr;
  return static_cast<const KtFloat *>(v.value.array.elements);
}

// The colour of pixel (x, y): its bytes through the table when it has one.
KtColour colour_at(KtImage *image, const KtFloat *table, KtInt32 x, KtInt32 y) {
  KtColour c{0, 0, 0};
  if (!table) {
    KiImageGetPixelRGBFloat(image, x, y, &c);
    return c;
  }
  const std::size_t bytes = static_cast<std::size_t>(image->depth / 8);
  const std::size_t dense = static_cast<std::size_t>(image->width) * bytes;
  const std::size_t stride = image->row_offset > 0 && static_cast<std::size_t>(image->row_offset) > dense
                                 ? static_cast<std::size_t>(image->row_offset)
                                 : dense;
  const auto *p = static_cast<const KtNat8 *>(image->data) + static_cast<std::size_t>(y) * stride + x * bytes;
  return bytes == 1 ? KtColour{table[p[0]], table[p[0]], table[p[0]]} : KtColour{table[p[0]], table[p[1]], table[p[2]]};
}

KtImage *byte_copy(KtImage *image, const KtFloat *table) {
  KtImage *copy = KiImageCreate();
  if (!copy) return nullptr;
  copy->width = image->width;
  copy->height = image->height;
  copy->depth = 24;
  if (KiImageAllocateData(copy) != 0) {
    KiImageDestroy(copy);
    return nullptr;
  }
  KiImageDataBegin(image);
  if (table && !image->data) table = nullptr;  // no pixels to read the table's way
  for (KtInt32 y = 0; y < image->height; ++y)
    for (KtInt32 x = 0; x < image->width; ++x) {
      const KtColour c = colour_at(image, table, x, y);
      KiImageSetColourPixel(copy, x, y, &c.r);
    }
  KiImageDataEnd(image);
  return copy;
}

}  // namespace

KtImage *bump_source_copy(KtImage *image) {
  const KtFloat *table = byte_picture(image) ? texel_table(image) : nullptr;
  if (!byte_picture(image) || table) return byte_copy(image, table);
  KtImage *copy = nullptr;
  return KiImageDup(image, &copy) == 0 ? copy : nullptr;
}

KtFloat softness_factor(KtDouble softness) {
  if (softness < 0.001) return 0.0f;
  if (softness > 0.9999 && softness < 1.0001) return 1.0f;
  return static_cast<KtFloat>(1.0 / softness);
}

Extents tile_extents(KtFloat scale, KtFloat aspect, KtFloat width, KtFloat height) {
  const KtDouble h = height;
  const auto r = static_cast<KtFloat>(h > kSmallestHeight ? width / h : width / kSmallestHeight);
  const KtFloat t = scale * height;
  return Extents{aspect * r * t, t};
}

KtTextureSpace2D *tiling_space(const Extents &e) {
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  if (!space) return nullptr;
  _data kind = ki::data_none();
  kind.type = KI_TYPE_ENUM;
  kind.value.enumeration = KI_TEXTURE_SPACE_2D_TRANSFORM;
  KiTextureSpace2DSetArg(space, kSpaceKind, &kind);
  if (KtTransform scale = KiTransformCreate()) {
    KiTransformScale(scale, e.s, e.t, 1);
    const _data value = ki::data_ptr(scale);
    KiTextureSpace2DSetArg(space, kSpaceTransform, &value);  // the space keeps its own copy
    KiTransformDestroy(scale);
  }
  KiTextureSpace2DReset(space);  // fails for a zero extent: the space then moves nothing
  return space;
}

namespace {

KtTexture *image_bump_of(const KtShaderData *d) {
  return static_cast<KtTexture *>(d->uniforms[kImageBumpMap].value.ptr);
}
KtTextureSpace2D *image_space_of(const KtShaderData *d) {
  return static_cast<KtTextureSpace2D *>(d->uniforms[kImageBumpSpace].value.ptr);
}

}  // namespace

namespace {

// The two samples of the bump map. Without a texture space a shader that needs one
// leaves N as it is; one that does not samples the map at the sample's own (s, t).
KtStatus point_sample(void *globals, void *data, bool needs_space) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtTextureSpace2D *space = image_space_of(d);
  if (!space && needs_space) return 0;
  const KtFloat s = g->s, t = g->t;
  KiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, nullptr, nullptr, nullptr, nullptr);
  KiBumpSamplePoint(g->N, d->uniforms[kImageBumpStrength].value.flt, image_bump_of(d));
  g->s = s;
  g->t = t;
  return 0;
}

KtStatus area_sample(void *globals, void *data, bool needs_space) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtTextureSpace2D *space = image_space_of(d);
  if (!space && needs_space) return 0;
  const SavedFootprint saved(g);
  KiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, &g->ds, &g->dt, g->dPds, g->dPdt);
  const KtFloat k = d->uniforms[kImageBumpStrength].value.flt, f = d->uniforms[kImageBumpFootprint].value.flt;
  if (f == 0.0f) {
    KiBumpSamplePoint(g->N, k, image_bump_of(d));
    return 0;
  }
  if (f != 1.0f) {  // a softer or sharper footprint
    g->ds *= f;
    g->dt *= f;
  }
  KiBumpSampleArea(g->N, k, image_bump_of(d));
  return 0;
}

}  // namespace

KtStatus shade_image_bump_point(KtShaderProto *, void *globals, void *data) { return point_sample(globals, data, true); }
KtStatus shade_image_bump_area(KtShaderProto *, void *globals, void *data) { return area_sample(globals, data, true); }
KtStatus shade_tiled_bump_point(KtShaderProto *, void *globals, void *data) {
  return point_sample(globals, data, false);
}
KtStatus shade_tiled_bump_area(KtShaderProto *, void *globals, void *data) { return area_sample(globals, data, false); }

}  // namespace lt
