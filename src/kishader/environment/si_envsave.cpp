// Environment maps and images: the layout of an environment image detected from its
// pixels, a map's textures turned back into images, a map resampled into a float
// latitude-longitude image, and a map written to an image file (cubes as a vertical
// cross, sphere maps as a light probe, single images as they are).

#include <cmath>
#include <cstring>
#include <string>

#include "environment/si_envmap.hpp"
#include "ki_file.h"
#include "kidriver.h"
#include "kimemman.h"

namespace {

using si::kBad;
using si::kNoMemory;

// The region test: at most 19 % of the pixels differ from the reference.
struct RegionCount {
  KtNat32 matching = 0, other = 0;
  // The integer division drops the fraction, so 199 differing pixels in 1000 still pass and 200 do
  // not. An empty count is not flat, so an image too small to have any test pixels is never
  // accepted on this ground.
  bool flat() const { return matching + other > 0 && (other * 100u) / (other + matching) <= 19u; }
};

// Compares pixels with the image's top-left one, which lies in an empty cell of both cross layouts
// and in a corner outside an angular map's disc. The reader keeps pointers into the image, so the
// image data must stay in place while it is used.
class PixelReader {
 public:
  explicit PixelReader(const KtImage *image)
      : image_(image), data_(static_cast<const KtNat8 *>(image->data)), row_(ks_si_env_row_bytes(image)),
        floats_(image->format == KI_IMAGE_FORMAT_FLOAT), px_(floats_ ? 12u : static_cast<KtNat32>(image->depth / 8)) {
    read(0, 0, ref_f_, ref_b_);
  }
  void count(KtNat32 row, KtNat32 col, RegionCount *rc) const {
    KtFloat f[3];
    KtNat8 b[3];
    read(row, col, f, b);
    bool same = true;
    for (int k = 0; k < 3 && same; ++k) {
      if (floats_) {
        const KtDouble m = f[k], e = ref_f_[k];
        // The tolerance grows with the values: about 1e-6 near zero and 3e-6 when both are near 1.
        // A NaN component never matches, not even another NaN.
        same = std::fabs(m - e) < (std::fabs(m) + 1.0 + std::fabs(e)) * static_cast<KtDouble>(1e-6f);
      } else {
        same = std::abs(static_cast<int>(b[k]) - static_cast<int>(ref_b_[k])) <= 1;
      }
    }
    ++(same ? rc->matching : rc->other);
  }

 private:
  void read(KtNat32 row, KtNat32 col, KtFloat *f, KtNat8 *b) const {
    const KtNat8 *p = data_ + row * row_ + col * px_;
    if (floats_)
      std::memcpy(f, p, 12);
    else
      ks_si_env_rgb8(p, image_->depth, b);
  }
  const KtImage *image_;
  const KtNat8 *data_;
  std::size_t row_;
  bool floats_;
  // Its initialiser reads floats_, so it has to stay declared after it: members are initialised in
  // the order of declaration.
  KtNat32 px_;
  KtFloat ref_f_[3] = {};
  KtNat8 ref_b_[3] = {};
};

// Rows [r0, r1) x columns [c0, c1).
void count_block(const PixelReader &px, KtNat32 r0, KtNat32 r1, KtNat32 c0, KtNat32 c1, RegionCount *rc) {
  for (KtNat32 r = r0; r < r1; ++r)
    for (KtNat32 c = c0; c < c1; ++c) px.count(r, c, rc);
}

KtNat32 detect(const KtImage *image) {
  // The tests run from the most particular shape to the least, and the first that holds decides.
  // The crosses and the angular map need both the right proportions and flat empty regions; the
  // strip is known by its proportions alone, and latitude-longitude is what remains.
  const auto w = static_cast<KtNat32>(image->width), h = static_cast<KtNat32>(image->height);
  const PixelReader px(image);
  KtNat32 c = w / 3;
  // Both divisions round down, so a 301 x 402 image still passes with c = 100, and 3c x 4c never
  // exceeds the image. The cells counted are the six a vertical cross leaves empty: all of rows 0,
  // 2 and 3 except column 1.
  if (c == h / 4) {
    RegionCount rc;
    for (KtNat32 rows : {0u, 2u, 3u})
      for (KtNat32 cols : {0u, 2u}) count_block(px, rows * c, rows * c + c, cols * c, cols * c + c, &rc);
    if (rc.flat()) return KI_ENV_LAYOUT_VCROSS;
  }
  c = w / 4;
  // The same test for the cross lying on its side: 400 x 300 gives c = 100, with faces in row 1
  // and column 1 and the other six cells empty.
  if (c == h / 3) {
    RegionCount rc;
    for (KtNat32 rows : {0u, 2u})
      for (KtNat32 cols : {0u, 2u, 3u}) count_block(px, rows * c, rows * c + c, cols * c, cols * c + c, &rc);
    if (rc.flat()) return KI_ENV_LAYOUT_HCROSS;
  }
  if (w == h) {
    RegionCount rc;
    const std::int64_t B = h / 2;
    for (std::int64_t i = 0; i < B; ++i)
      for (std::int64_t j = 0; j < B; ++j) {
        // Only pixels outside the disc count, with a margin of two pixels for its rim. For B = 100
        // pixel (0, 50) gives 12500 > 10404 and is counted, while (30, 30) gives 9800 and is
        // skipped. One quadrant is walked and mirrored into the other three. For B of 4 or less
        // nothing is counted and the test fails.
        if ((B - i) * (B - i) + (B - j) * (B - j) <= (B + 2) * (B + 2)) continue;
        const auto r = static_cast<KtNat32>(i), k = static_cast<KtNat32>(j);
        px.count(r, k, &rc);
        px.count(r, w - 1 - k, &rc);
        px.count(h - 1 - r, k, &rc);
        px.count(h - 1 - r, w - 1 - k, &rc);
      }
    if (rc.flat()) return KI_ENV_LAYOUT_ANGULAR;
  }
  // Multiplied in 64 bits, as six times a large width would wrap in 32.
  if (static_cast<std::uint64_t>(h) == 6ull * w) return KI_ENV_LAYOUT_VSTRIP;
  return KI_ENV_LAYOUT_LAT_LONG;
}

// A new image of the size and pixel type, cleared to black.
KtStatus new_image(KtInt32 width, KtInt32 height, KtInt32 format, KtInt32 depth, KtImage **out) {
  *out = nullptr;
  // On success the caller owns the image and must destroy it; on failure the output stays null and
  // nothing is left allocated.
  KtImage *image = format == KI_IMAGE_FORMAT_FLOAT ? KiHDRIImageCreate() : KiImageCreate();
  if (!image) return kNoMemory;
  image->width = width;
  image->height = height;
  if (format != KI_IMAGE_FORMAT_FLOAT) {
    image->format = format;
    KiImageSetDepth(image, depth);
  }
  const KtStatus s = KiImageAllocateData(image);
  // A call that reports success but leaves no data is turned into an out-of-memory status, so
  // callers may rely on the data whenever the status is 0.
  if (s != 0 || !image->data) {
    KiImageDestroy(image);
    return s ? s : kNoMemory;
  }
  // Clearing matters to the callers: cross_of and probe_of do not write each pixel, and what they
  // leave out has to be black.
  std::memset(image->data, 0, ks_si_env_row_bytes(image) * static_cast<std::size_t>(height));
  *out = image;
  return 0;
}

KtNat32 pixel_bytes(const KtImage *image) {
  return image->format == KI_IMAGE_FORMAT_FLOAT ? 12u : static_cast<KtNat32>(image->depth / 8);
}

// Copies pixel (row, col) of a face into (to_row, to_col) of the target.
void copy_pixel(const KtImage *from, KtNat32 row, KtNat32 col, KtImage *to, KtNat32 to_row, KtNat32 to_col) {
  const KtNat8 *p = static_cast<const KtNat8 *>(from->data) + row * ks_si_env_row_bytes(from) + col * pixel_bytes(from);
  KtNat8 *q = static_cast<KtNat8 *>(to->data) + to_row * ks_si_env_row_bytes(to) + to_col * pixel_bytes(to);
  if (to->format == KI_IMAGE_FORMAT_FLOAT) {
    // There is no conversion from bytes to float here; such a pixel keeps the value it had in the
    // target.
    if (from->format == KI_IMAGE_FORMAT_FLOAT) std::memcpy(q, p, 12);
    return;
  }
  KtNat8 rgb[3];
  ks_si_env_rgb8(p, from->depth, rgb);
  switch (to->depth) {
    case 24: std::memcpy(q, rgb, 3); break;
    case 32:
      std::memcpy(q, rgb, 3);
      // The fourth byte is carried over only between two 32-bit images and is 0 otherwise.
      q[3] = from->depth == 32 ? p[3] : 0;
      break;
    // An 8-bit target has room for one component and takes the first.
    default: q[0] = rgb[0]; break;
  }
}

KtStatus cross_of(KtImage *const faces[6], KtImage **out) {
  *out = nullptr;
  const KtImage *f0 = faces[0];
  // Non-square faces get a status of their own, apart from the mismatch between faces below. All
  // six pointers must be valid, as none is tested.
  if (f0->width != f0->height) return 0x12;
  const auto c = static_cast<KtNat32>(f0->width);
  for (int f = 1; f < 6; ++f)
    if (faces[f]->width != f0->width || faces[f]->height != f0->height || faces[f]->format != f0->format)
      return kBad;
  KtImage *cross = nullptr;
  const KtStatus s = new_image(static_cast<KtInt32>(3 * c), static_cast<KtInt32>(4 * c), f0->format, f0->depth, &cross);
  if (s != 0) return s;
  // Column and row of each face's cell, in face order. With c = 100, pixel (0, 0) of face 3 goes
  // to row 100, column 200. The cells match the ones that detect expects to be filled.
  constexpr KtNat32 cells[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
  for (int f = 0; f < 6; ++f)
    for (KtNat32 r = 0; r < c; ++r)
      for (KtNat32 k = 0; k < c; ++k) {
        // Face 1 sits at the foot of the cross, turned by half a turn: with c = 100 its pixel (0,
        // 0) lands on row 399, column 199, the far corner of its cell.
        if (f == 1)
          copy_pixel(faces[f], r, k, cross, 4 * c - 1 - r, 2 * c - 1 - k);
        else
          copy_pixel(faces[f], r, k, cross, cells[f][1] * c + r, cells[f][0] * c + k);
      }
  *out = cross;
  return 0;
}

void probe_direction(KtDouble x, KtDouble y, KtDouble r, KtDouble d[3]) {
  KtDouble phi = 0.0;
  // At the centre the polar angle is undefined and the division must be avoided; any angle will
  // do, as sin(theta) is practically zero there.
  if (std::fabs(r) >= 1e-6) {
    const KtDouble a = std::asin(std::fmax(-1.0, std::fmin(1.0, y / r)));
    // The arcsine covers only the right half of the disc, so the left half is mirrored. For (-0.3,
    // 0.4) with r = 0.5 it gives 0.927, and pi minus that is 2.214, whose cosine is -0.6 as it
    // should be.
    phi = x >= 0.0 ? a : M_PI - a;
  }
  // The distance from the centre is the angle away from -X: r = 0 looks along -X and r = 0.5 at a
  // right angle to it.
  const KtDouble theta = r * M_PI;
  d[0] = -std::cos(theta);
  d[1] = std::sin(theta) * std::cos(phi);
  d[2] = std::sin(theta) * std::sin(phi);
}

KtNat32 limited(KtDouble v) {
  // Zero, negative and NaN values give 0 and large ones saturate, because converting an
  // out-of-range floating value to an integer is undefined.
  if (!(v > 0.0)) return 0;
  return v < 4294967295.0 ? static_cast<KtNat32>(v) : 0xFFFFFFFFu;
}

KtStatus probe_of(const KtImage *src, KtImage **out) {
  KtImage *probe = nullptr;
  const KtStatus s = new_image(src->width, src->height, src->format, src->depth, &probe);
  if (s != 0) return s;
  const auto w = static_cast<KtNat32>(src->width), h = static_cast<KtNat32>(src->height);
  for (KtNat32 i = 0; i < h; ++i)
    for (KtNat32 j = 0; j < w; ++j) {
      // Maps columns to x from -1 rightwards and rows to y from 1 downwards. Pixels farther than
      // 0.5 from the centre are skipped and keep the black of new_image.
      const KtDouble x = 2.0 * j / w - 1.0, y = 1.0 - 2.0 * i / h, r = std::sqrt(x * x + y * y);
      if (r > 0.5) continue;
      KtDouble d[3];
      probe_direction(x, y, r, d);
      // Components from -1 to 1 are spread over the source's columns and rows, with 0.5 added to
      // round to the nearest. d[2] = 1 is the top row, hence the minus sign.
      KtNat32 col = limited((0.5 * d[1] + 0.5) * (w - 1) + 0.5), row = limited((-0.5 * d[2] + 0.5) * (h - 1) + 0.5);
      if (col >= w) col = w - 1;
      if (row >= h) row = h - 1;
      copy_pixel(src, row, col, probe, i, j);
    }
  *out = probe;
  return 0;
}

// The text after the last '.' of the last path component; empty when there is none.
std::string extension_of(const std::string &name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  // A dot ahead of the last slash belongs to a directory: "maps.v2/sky" has no extension,
  // "maps/sky.tif" has "tif".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

}  // namespace

KI_API KtNat32 KiEnvironmentDetectMapType(KtImage *image) {
  if (!image) return 0;
  _data v = ki::data_none();
  // A layout recorded on the image wins over the pixel tests and is returned as stored, without
  // being checked against the known layouts.
  if (KiImageGetAttribute(image, "EnvironmentLayout", &v) == 0) {
    switch (v.type) {
      case KI_TYPE_NAT32: return v.value.nat32;
      case KI_TYPE_INT32: return static_cast<KtNat32>(v.value.int32);
      default: return static_cast<KtNat32>(v.value.int32);
    }
  }
  KiImageDataBegin(image);
  KtNat32 result = 0;
  // detect reads pixels without further checks, so the format, depth, size and data are tested
  // here first. An image that fails gives 0, and the data access opened above is still closed.
  const bool readable = image->format >= 0 && image->format <= KI_IMAGE_FORMAT_FLOAT && image->data &&
                        image->width > 0 && image->height > 0 &&
                        (image->format == KI_IMAGE_FORMAT_FLOAT || image->depth == 8 || image->depth == 24 ||
                         image->depth == 32);
  if (readable) result = detect(image);
  KiImageDataEnd(image);
  return result;
}

KI_API KtStatus KsEnvironmentCreateImages(KtEnvironment *map, KtNat32 width, KtNat32 height, KtImage **images) {
  if (!images) return 2;
  if (!map) return kBad;
  const KtNat32 type = map->map_type;
  // The caller's array needs room for six entries for a cube and one for a single image. Other
  // types write nothing and return 0.
  const int count = si::env_is_cube(type) ? 6 : (si::env_is_single(type) ? 1 : 0);
  for (int k = 0; k < count; ++k) {
    images[k] = KsTextureToImage(map->textures[k], width, height);
    if (!images[k]) {
      // On failure the images made so far are destroyed and their entries cleared, so the caller
      // has nothing to release and cannot release anything twice.
      for (int j = 0; j < k; ++j) {
        KiImageDestroy(images[j]);
        images[j] = nullptr;
      }
      return 2;
    }
  }
  return 0;
}

KI_API KtImage *KsEnvironmentCreateLatLongMap(KtEnvironment *map, KtNat32 width, KtNat32 height) {
  if (!map) map = KiEnvironmentGet();
  // The image stores its size as signed 32-bit numbers, so larger values are refused with the same
  // warning as a zero size or the lack of a map.
  if (!map || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_ENV_LAT_LONG_SIZE, KI_MODULE_SHADER);
    return nullptr;
  }
  KtImage *image = nullptr;
  if (new_image(static_cast<KtInt32>(width), static_cast<KtInt32>(height), KI_IMAGE_FORMAT_FLOAT, 96, &image) != 0)
    return nullptr;
  auto *pixels = static_cast<KtFloat *>(image->data);
  const KtFloat half_h = static_cast<KtFloat>(height) / 2.0f;
  const KtPoint origin{0.0f, 0.0f, 0.0f};
  for (KtNat32 i = 0; i < height; ++i) {
    // i = 0 is straight down (-pi / 2) and i = height / 2 the horizon. Rows are stored from the
    // bottom up and columns from the right, which matches the latitude-longitude lookup in
    // si_envsample.cpp: -Z lies on the lower edge and +X in the middle.
    const KtFloat phi = (static_cast<KtFloat>(i) - half_h) * 1.5707964f / half_h;
    for (KtNat32 j = 0; j < width; ++j) {
      KtFloat lambda = static_cast<KtFloat>(j) * 6.2831855f / static_cast<KtFloat>(width) - 3.1415927f;
      if (lambda < 0.0f) lambda += 6.2831855f;
      const KtVector d{std::cos(lambda) * std::cos(phi), std::sin(lambda) * std::cos(phi), std::sin(phi)};
      // Set to black because the sampler can return without writing a colour, and its status is
      // not looked at.
      KtColour colour{0.0f, 0.0f, 0.0f};
      KiEnvironmentSample(&colour, map, origin, d, 0.0);
      KtFloat *p = pixels + (static_cast<std::size_t>(height - 1 - i) * width + (width - 1 - j)) * 3;
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
  return image;
}

KI_INNER KtStatus ks_si_image_save(const char *file_name, KtImage *image) {
  if (!file_name || !*file_name || !image || !image->data) return kBad;
  std::string name = file_name;
  std::string ext = extension_of(name);
  // The extension also selects the driver: "sky.tif" asks for "kidrvtif", and a name without one
  // is saved as "exr".
  if (ext.empty()) {
    ext = "exr";
    name += ".exr";
  }
  _KtDriver *driver = KiDriverFindFromName(("kidrv" + ext).c_str());
  // The driver is looked up before the file is opened, so an unknown extension does not create or
  // truncate a file.
  if (!driver) return 2;
  FILE *file = KiFileOpen(name.c_str(), KI_FILE_WRITE);
  if (!file) return 2;
  _data v = ki::data_ptr(file);
  // Each step runs only if the one before succeeded; whatever happens, the code further down still
  // detaches the driver and closes the file.
  KtStatus status = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &v);
  if (status == 0) status = KiDriverEnable(driver);
  if (status == 0) status = KiDriverImageBegin(driver, 0, image->width - 1, 0, image->height - 1);
  if (status == 0) {
    const auto w = static_cast<KtNat32>(image->width);
    if (image->format == KI_IMAGE_FORMAT_FLOAT) {
      auto *row = static_cast<KtColour *>(KiAllocate(w * sizeof(KtColour)));
      // Status codes are joined with OR from here on, so a non-zero result means that something
      // failed but need not equal any single code.
      if (!row) status |= 6;
      for (KtInt32 y = 0; row && y < image->height && status == 0; ++y) {
        std::memcpy(row, static_cast<const KtNat8 *>(image->data) + y * ks_si_env_row_bytes(image), w * 12);
        status = KiDriverScanRGBFloat(driver, y, row);
      }
      KiDeallocate(row);
    } else if (image->format >= 0 && image->format < KI_IMAGE_FORMAT_FLOAT) {
      auto *row = static_cast<KtNat8 *>(KiAllocate(w * 3));
      if (!row) status |= 6;
      const KtNat32 px = pixel_bytes(image);
      for (KtInt32 y = 0; row && y < image->height && status == 0; ++y) {
        const KtNat8 *src = static_cast<const KtNat8 *>(image->data) + y * ks_si_env_row_bytes(image);
        for (KtNat32 x = 0; x < w; ++x) ks_si_env_rgb8(src + x * px, image->depth, row + 3 * x);
        status = KiDriverScanRGBNat8(driver, y, row);
      }
      KiDeallocate(row);
    }
    // Reached whenever the image was begun, even if a scanline failed, so that begin and end stay
    // paired.
    status |= KiDriverImageEnd(driver);
  }
  v = ki::data_ptr(nullptr);
  // The driver has to let go of the file before it is closed, or it would keep a dead handle. The
  // result of closing counts too, since buffered data may be written only then.
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &v);
  status |= KiFileClose(file);
  return status;
}

KI_API KtStatus KiEnvironmentSave(KtEnvironment *map, const char *file_name) {
  if (!map || !map->textures[0]) return kBad;
  // Only built layouts have images to write.
  if (!si::env_is_cube(map->map_type) && !si::env_is_single(map->map_type)) return kBad;
  // Cleared so that the loop at the end can tell the entries of a single-image map that were never
  // filled.
  KtImage *images[6] = {};
  // Texture 0 sets the size for all the faces. On failure the images have already been destroyed,
  // so returning at once leaks nothing.
  const KtStatus made = KsEnvironmentCreateImages(map, map->textures[0]->width, map->textures[0]->height, images);
  if (made != 0) return made;
  KtStatus status = 0;
  KtImage *out = nullptr;
  bool owned = true;
  if (si::env_is_cube(map->map_type)) {
    status |= cross_of(images, &out);
  } else if (map->map_type == KI_ENV_LAYOUT_SPHERE) {
    status |= probe_of(images[0], &out);
  } else {
    out = images[0];
    // Here the output is images[0] itself, which the loop below destroys; destroying it through
    // out as well would free it twice.
    owned = false;
  }
  // If the cross or probe could not be made, out is still null: the save is skipped and the
  // earlier status is returned after the clean-up.
  if (out) status |= ks_si_image_save(file_name, out);
  if (out && owned) KiImageDestroy(out);
  for (KtImage *image : images)
    if (image) KiImageDestroy(image);
  return status;
}
