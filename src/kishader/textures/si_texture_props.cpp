// Small services about textures: properties by key, the texture info record that
// shader set-up code fills for the real-time renderer, textures turned back into
// images, one colour stored into one pixel of an image, and whether a shader has an
// argument of a name.

#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;

// Bounds the key checks as well as the table: keys run from 0 to 14, and since each key has a word
// of its own, this also sizes the record.
constexpr KtNat32 kInfoKeys = 15;

// Where each key of the info record lives, the type it reports and its start value.
struct InfoKey {
  KtNat32 word;
  KtType type;
  KtNat32 start;
};
// Indexed by key, not by word: key 1 lives in word 4 and key 4 in word 2. Each word from 0 to 14
// must appear exactly once, or two keys would share storage and another word would never get a
// start value.
constexpr InfoKey kInfo[kInfoKeys] = {
    {0, KI_TYPE_POINTER, 0}, {4, KI_TYPE_NAT32, 0},    {5, KI_TYPE_NAT32, 0},     {6, KI_TYPE_NAT32, 0},
    {2, KI_TYPE_ENUM, 0},    {3, KI_TYPE_ENUM, 0},     {1, KI_TYPE_ENUM, 1},      {7, KI_TYPE_ENUM, 1},
    {8, KI_TYPE_ENUM, 1},    {9, KI_TYPE_ENUM, 0},     {10, KI_TYPE_ENUM, 0},     {11, KI_TYPE_ENUM, 0},
    {12, KI_TYPE_BOOLEAN, 1}, {13, KI_TYPE_BOOLEAN, 0}, {14, KI_TYPE_BITFIELD, 0},
};

// Sets the type alone; the caller still has to fill the matching value member.
_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

_data nat32(KtNat32 v) { return ki::data_nat32(v); }

// Bytes from one pixel row of an 8-, 24- or 32-bit image to the next.
std::size_t image_row_stride(const KtImage *image, KtNat32 pixel_bytes) {
  // A row offset counts only when it exceeds the dense row. A 24-bit image 5 pixels wide has 15
  // dense bytes: an offset of 16 gives 16, an offset of 0 gives 15.
  const std::size_t dense = static_cast<std::size_t>(image->width) * pixel_bytes;
  return image->row_offset > 0 && static_cast<std::size_t>(image->row_offset) > dense
             ? static_cast<std::size_t>(image->row_offset)
             : dense;
}

}  // namespace

struct _KtTextureInfo {
  // The pointer is kept apart from the 32-bit words, so word n is found at words[n - 1] and word 0
  // must be branched off before indexing.
  void *word0;
  KtNat32 words[kInfoKeys - 1];  // words 1 to 14
};

/* ---- properties ------------------------------------------------------------------------------------- */

KI_API KtStatus KiTexturePropertyGet(KtTexture *t, KtNat32 key, _data *value) {
  if (!t || !value) return kBad;
  const bool mip = si::is_mip_kind(t->kind);
  switch (key) {
    case 0: return ki::answer(value, nat32(t->width));
    case 1: return ki::answer(value, nat32(t->height));
    case 2: return ki::answer(value, nat32(t->block_bytes));
    case 3: return ki::answer(value, ki::data_string(t->name));
    case 4: return ki::answer(value, nat32(t->channels));
    case 5: {
      _data d = typed(KI_TYPE_ENUM);
      d.value.enumeration = mip ? 1 : 0;
      return ki::answer(value, d);
    }
    // Kinds without a mip pyramid report 0 levels, whatever the field holds.
    case 6: return ki::answer(value, nat32(mip ? t->level_count : 0));
    case 7: return ki::answer(value, nat32(1));
    case 8: return ki::answer(value, ki::data_string(t->path ? t->path : t->name));
    default: return kBad;
  }
}

KI_API KtStatus KiTexturePropertySet(KtTexture *t, KtNat32 key, const _data *value) {
  if (!t || !value || key > 1) return kBad;
  // The size fixes the layout of the derived data: it can change only while there is
  // none (built, or taken away).
  if (!ks_si_texture_purged(t) || t->unlinked || t->block || t->sat) return kBad;
  // Only the side is stored. The layout follows at the next re-build, which refuses a source image
  // whose width or height differs from the record's.
  if (key == 0)
    t->width = value->value.nat32;
  else
    t->height = value->value.nat32;
  return 0;
}

/* ---- the texture info record ------------------------------------------------------------------------- */

KI_API KtTextureInfo *KiTextureInfoCreate(void) {
  auto *info = static_cast<KtTextureInfo *>(KiAllocate(sizeof(KtTextureInfo)));
  if (!info) return nullptr;
  info->word0 = nullptr;
  // Starts at 1 because key 0 is the pointer set above. The loop reaches all fourteen words, so
  // nothing depends on what the allocation contained.
  for (KtNat32 k = 1; k < kInfoKeys; ++k) info->words[kInfo[k].word - 1] = kInfo[k].start;
  return info;
}

KI_API KtStatus KiTextureInfoDestroy(KtTextureInfo *info, KtBoolean free_word0) {
  if (!info) return kBad;
  // With the flag set, the pointer must be one that KiDeallocate accepts; otherwise it stays with
  // the caller.
  if (free_word0 && info->word0) {
    KiDeallocate(info->word0);
    info->word0 = nullptr;
  }
  KiDeallocate(info);
  return 0;
}

KI_API KtStatus KiTextureInfoSet(KtTextureInfo *info, KtNat32 key, const _data *value) {
  if (!info || !value || key >= kInfoKeys) return kBad;
  // The type carried by the value is not compared with the table: key 0 reads the pointer member,
  // the other keys the 32-bit one, enums and booleans included.
  if (kInfo[key].word == 0)
    info->word0 = value->value.ptr;
  else
    info->words[kInfo[key].word - 1] = value->value.nat32;
  return 0;
}

KI_API KtStatus KiTextureInfoGet(KtTextureInfo *info, KtNat32 key, _data *value) {
  if (!info || !value || key >= kInfoKeys) return kBad;
  _data d = typed(kInfo[key].type);
  if (kInfo[key].word == 0)
    d.value.ptr = info->word0;
  else
    d.value.nat32 = info->words[kInfo[key].word - 1];
  return ki::answer(value, d);
}

/* ---- textures as images ------------------------------------------------------------------------------- */

KI_API KtImage *KsTextureToImage(KtTexture *t, KtNat32 width, KtNat32 height) {
  // A texture whose data is taken away has nothing to read from.
  if (!t || width == 0 || height == 0 || t->unlinked || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return nullptr;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = static_cast<KtInt32>(width);
  image->height = static_cast<KtInt32>(height);
  const bool floats = si::is_float_kind(t->kind);
  if (floats) {
    image->format = KI_IMAGE_FORMAT_FLOAT;
    // Three channels give a depth of 96, one channel gives 32.
    image->depth = static_cast<KtInt32>(t->channels * 32);
  } else {
    KiImageSetDepth(image, static_cast<KtInt32>(t->channels * 8));
  }
  // Both the status and the pointer are tested, so a caller never receives an image without
  // pixels.
  if (KiImageAllocateData(image) != 0 || !image->data) {
    KiImageDestroy(image);
    return nullptr;
  }
  const std::size_t texel = t->channels * (floats ? sizeof(KtFloat) : 1u);
  const std::size_t stride = image->row_offset > 0 ? static_cast<std::size_t>(image->row_offset) : width * texel;
  for (KtNat32 y = 0; y < height; ++y) {
    auto *row = static_cast<KtNat8 *>(image->data) + y * stride;
    // Samples are taken at pixel centres: a height of 4 gives 0.125, 0.375, 0.625 and 0.875, never
    // the borders 0 or 1.
    const KtDouble tc = (y + 0.5) / height;
    for (KtNat32 x = 0; x < width; ++x)
      txt_sample_point_sat_s_t_nat8(t, t->channels, row + x * texel, (x + 0.5) / width, tc);
  }
  return image;
}

KI_API KtImage *KiTextureToImage(KtTexture *t) {
  // Limited to summed-area kinds, whereas KiTextureGetSourceImage takes mip-maps too.
  if (!t || !si::is_sat_kind(t->kind)) return nullptr;
  return KsTextureToImage(t, t->width, t->height);
}

KI_API KtImage *KiTextureGetSourceImage(KtTexture *t) { return t ? KsTextureToImage(t, t->width, t->height) : nullptr; }

KtNat8 ks_si_colour_byte(KtFloat v) {
  // Values outside [0, 1] (and values that are not numbers) are clamped first.
  return v > 1.0f ? 255 : (v > 0.0f ? static_cast<KtNat8>(static_cast<KtInt32>(v * 255.0) & 0xFF) : 0);
}

KI_API KtStatus KiImageSetColourPixel(KtImage *image, KtInt32 x, KtInt32 y, const KtFloat *colour) {
  if (!image || !colour || x < 0 || y < 0 || x >= image->width || y >= image->height) return kBad;
  KtNat8 bytes[3];
  for (int c = 0; c < 3; ++c) bytes[c] = ks_si_colour_byte(colour[c]);
  // Decoding comes before the data pointer is read, since it may be what provides the pixels. A
  // failed decode is tolerated when pixels are there anyway.
  const KtStatus decoded = KiImageDataDecode(image);
  if (KI_FAILED(decoded) && !image->data) return decoded;
  if (!image->data) return kBad;
  auto *base = static_cast<KtNat8 *>(image->data);
  // Float images are sent to the default branch; by depth alone, a one-channel float image of 32
  // bits would be written as bytes. They return 0 with nothing stored.
  switch (image->format == KI_IMAGE_FORMAT_FLOAT ? 0 : image->depth) {
    case 24: std::memcpy(base + y * image_row_stride(image, 3) + x * 3, bytes, 3); break;
    case 32: {
      KtNat8 *p = base + y * image_row_stride(image, 4) + x * 4;
      std::memcpy(p, bytes, 3);
      p[3] = 0;
      break;
    }
    // One byte holds the pixel, so only the first component is kept, with no mean of the three.
    case 8: base[y * image_row_stride(image, 1) + x] = bytes[0]; break;
    default: break;  // other depths store nothing
  }
  return 0;
}

/* ---- shaders ------------------------------------------------------------------------------------------------ */

KtInt32 is_arg_in_arg_list(struct _KtShader *shader, const char *name) {
  if (!shader || !name) return 0;
  KtNat32 count = 0;
  const char **names = nullptr;
  // A failed enquiry gives the same 0 as an absent argument; callers cannot tell them apart.
  if (KiShaderEnquire(shader, nullptr, nullptr, &count, &names) != 0 || !names) return 0;
  for (KtNat32 i = 0; i < count; ++i)
    if (names[i] && std::strcmp(names[i], name) == 0) return 1;
  return 0;
}
