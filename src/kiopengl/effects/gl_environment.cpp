// Environments as OpenGL textures, built once per environment and context and kept in
// the environment cache until invalidated or the context changes.

#include "gl_environment.h"

#include <cstring>
#include <functional>
#include <utility>

#include "gl_program.h"
#include "ki_environment.h"
#include "kimemman.h"
#include "kixform.h"

namespace kiopengl {
namespace {

constexpr KtNat32 kLargestSide = 2048;
// These are compared with what KsEnvironmentMapGetType returns. build_images also stores the last
// three unchanged as the element's layout, so their values serve both purposes.
constexpr KtNat32 kMapCube = 1, kMapSphere = 2, kMapLatLong = 3, kMapAngular = 4;
constexpr KtInt32 kFaces = 6;
constexpr KtFloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Created on first use by environment_cache and set back to null by destroy_environment_cache, so
// the rest of the code reaches it through environment_cache.
GLCache *g_cache = nullptr;

struct _KtEnvironment *or_default(struct _KtEnvironment *e) {
  return e ? e : vars()->default_environment;
}

// A square image's pixel as bytes, or null for a kind it cannot rearrange.
struct Pixels {
  unsigned char *base = nullptr;
  // Both strides are in bytes. With row 12 and pixel 3, the pixel at x 2, y 1 starts at byte 1 *
  // 12 + 2 * 3 = 18.
  size_t row = 0, pixel = 0;
  unsigned char *at(KtInt32 x, KtInt32 y) const {
    return base + static_cast<size_t>(y) * row + static_cast<size_t>(x) * pixel;
  }
};
// Decodes the image first if it has no pixels yet. A null base tells rearrange to leave the image
// alone.
Pixels pixels_of(KtImage *image) {
  if (!image) return {};
  if (!image->data && KiImageDataDecode(image) != 0) return {};
  if (!image->data) return {};
  auto *base = static_cast<unsigned char *>(image->data);
  const auto n = static_cast<size_t>(image->width);
  // Float images are taken as three floats a pixel with no padding, so a width of 4 gives rows of
  // 48 bytes. Other images may have padded rows and go by row_offset.
  if (image->format == KI_IMAGE_FORMAT_FLOAT) return {base, n * 3 * sizeof(KtFloat), 3 * sizeof(KtFloat)};
  if (image->format > KI_IMAGE_FORMAT_8BIT) return {};
  if (image->depth != 8 && image->depth != 24 && image->depth != 32) return {};
  return {base, static_cast<size_t>(image->row_offset), static_cast<size_t>(image->depth / 8)};
}

// Swaps pixels in place. For each position `pair` names the partner and answers whether to swap
// now; it must say yes for only one of the two, or the second visit would undo the first. Width
// serves as the height too, so the image has to be square.
template <typename Pair> void rearrange(KtImage *image, Pair pair) {
  const Pixels p = pixels_of(image);
  if (!p.base) return;
  const KtInt32 n = image->width;
  // Holds the largest pixel that pixels_of describes, three floats; 8-bit pixels take at most 4
  // bytes of it.
  unsigned char tmp[3 * sizeof(KtFloat)];
  for (KtInt32 y = 0; y < n; ++y)
    for (KtInt32 x = 0; x < n; ++x) {
      KtInt32 ox = 0, oy = 0;
      if (!pair(n, x, y, &ox, &oy)) continue;
      unsigned char *a = p.at(x, y), *b = p.at(ox, oy);
      std::memcpy(tmp, a, p.pixel);
      std::memcpy(a, b, p.pixel);
      std::memcpy(b, tmp, p.pixel);
    }
}

GLenum pixel_type(const KtImage *image) { return image->format == KI_IMAGE_FORMAT_FLOAT ? GL_FLOAT : GL_UNSIGNED_BYTE; }

void upload(GLenum target, KtImage *image, KtNat32 w, KtNat32 h) {
  if (!image->data) KiImageDataDecode(image);
  glTexImage2D(target, 0, GL_RGB, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGB, pixel_type(image),
               image->data);
}

// Creates the images for the environment's map type and turns them into one texture. A nonzero `s`
// on entry, from deleting the old texture, keeps a new one from being made. The result carries
// that status together with the one from image creation.
KtStatus build_images(CachedEnvironment *c, struct _KtEnvironment *e, KtNat32 w, KtNat32 h, KtStatus s) {
  const Vars &v = *vars();
  const KtNat32 type = KsEnvironmentMapGetType(e);
  if (type == kMapCube) {
    // Cube faces must be square, so both sides come from the larger one: 512 by 256 asks
    // program_pow2 for 512.
    const KtNat32 n = program_pow2(std::max(w, h), kLargestSide);
    KtImage *faces[kFaces] = {};
    s |= KsEnvironmentCreateImages(e, n, n, faces);
    if (!s) {
      // One flip per face, in the order of the GL face targets: +X, -X, +Y, -Y, +Z, -Z. They
      // change the pixels themselves, so they have to run once and before the upload.
      void (*const flips[kFaces])(KtImage *) = {mirror_neg45, mirror_pos45, mirror_horiz,
                                                mirror_vert,  mirror_neg45, mirror_neg45};
      for (KtInt32 i = 0; i < kFaces; ++i) flips[i](faces[i]);
      // Rows are handed over without padding. Two RGB byte pixels take 6 bytes, but under GL's
      // default alignment of 4 each row would be read as 8.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGenTextures(1, &c->texture);
      glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, c->texture);
      for (KtInt32 i = 0; i < kFaces; ++i)
        upload(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + static_cast<GLenum>(i), faces[i], n, n);
      // Clamping to the edge keeps filtering at a face's border from wrapping round to its
      // opposite side.
      glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameterf(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave
      // the texture incomplete, so a filter without them must be set.
      glTexParameterf(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
      for (KtImage *f : faces)
        if (f) KiImageDestroy(f);
    }
    c->layout = kLayoutCube;
    // Only a cube map can get a distance kind other than infinite, so only for cubes can
    // read_orientation go on to read a size and centre.
    c->distance_kind = static_cast<KtInt32>(KsEnvironmentMapGetKind(e));
  } else if (type == kMapSphere || type == kMapLatLong || type == kMapAngular) {
    KtNat32 tw = program_pow2(std::max(w, h), kLargestSide), th = tw;
    // A latitude-longitude image need not be square, so its sides are sized separately; the other
    // two kinds keep one side for both.
    if (type == kMapLatLong) tw = program_pow2(w, kLargestSide), th = program_pow2(h, kLargestSide);
    KtImage *image = nullptr;
    const KtStatus made = KsEnvironmentCreateImages(e, tw, th, &image);
    s |= made;
    if (!made && !s && image) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGenTextures(1, &c->texture);
      glBindTexture(GL_TEXTURE_2D, c->texture);
      upload(GL_TEXTURE_2D, image, tw, th);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (image) KiImageDestroy(image);
    c->layout = static_cast<KtInt32>(type);
    c->distance_kind = kDistanceInfinite;
  } else {
    // Nothing to build: the element stays initialised, still found under its environment.
    c->environment = e;
    // kEnvRebuild stays set here, so built_current_environment passes this element over.
    return s;
  }
  c->context_id = v.current_context_id;
  // Cleared whatever the status is, so a lookup in the same context does not repeat the build
  // until something sets the flag again.
  c->flags &= ~kEnvRebuild;
  c->environment = e;
  return s;
}

// Fills both matrices, and the size and centre of a fixed environment. It runs after build_images,
// which sets the distance_kind and environment read here. Where a transform is missing or can't be
// read or inverted, the identity written first remains.
void read_orientation(CachedEnvironment *c, struct _KtEnvironment *e) {
  const auto size = static_cast<KtFloat>(KsEnvironmentMapGetSize(e));
  std::memcpy(c->orientation, kIdentity, sizeof kIdentity);
  std::memcpy(c->inverse_orientation, kIdentity, sizeof kIdentity);
  KtTransform t = nullptr;
  if (KsEnvironmentTransformGet(e, &t) == 0 && t) {
    const auto rotation = [](KtTransform from, KtFloat (&to)[16]) {
      KtMatrix m;
      if (KiTransformGetMatrix(from, m) != 0) return;
      // Copies only the upper 3 by 3 part into the 4 by 4 array, so row 2, column 1 goes to index
      // 9. A translation in the transform is dropped, as the last row and column keep their
      // identity values.
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) to[r * 4 + k] = static_cast<KtFloat>(m[r][k]);
    };
    rotation(t, c->orientation);
    // The inversion changes `t` itself, so the forward rotation has to be read before it.
    if (KiTransformInvert(t) == 0) rotation(t, c->inverse_orientation);
    KiTransformDestroy(t);
  }
  if (c->distance_kind == kDistanceFixed) {
    c->size = size;
    KtPoint centre{0, 0, 0};
    if (KsEnvironmentMapGetCentre(c->environment, &centre) != 0) centre = {0, 0, 0};
    c->centre[0] = centre.x, c->centre[1] = centre.y, c->centre[2] = centre.z;
  }
  c->flags &= ~kEnvReread;
}

// More than a question: a changed context or environment raises both flags on the element, and
// validate then works from those flags.
bool is_valid(CachedEnvironment *c, struct _KtEnvironment *e) {
  if (c->context_id != vars()->current_context_id) c->flags |= kEnvRebuild | kEnvReread;
  if (or_default(e) != c->environment) c->flags |= kEnvRebuild | kEnvReread;
  return c->flags == 0;
}

// Brings the element up to date for `e`, or for the default environment when `e` is null or has no
// readable resolution. If the default's resolution can't be read either, the element is left
// untouched.
KtStatus validate(CachedEnvironment *c, struct _KtEnvironment *e) {
  KtNat32 w = 0, h = 0;
  KtStatus s = 0;
  struct _KtEnvironment *const fallback = vars()->default_environment;
  if (!e || KsEnvironmentResolutionGet(e, &w, &h) != 0) e = fallback;
  if (e == fallback) {
    const KtStatus read = KsEnvironmentResolutionGet(e, &w, &h);
    if (read) return read;
  }
  if (c->flags & kEnvRebuild) {
    // Releases the old texture under the context id it was made in, then resets the element. The
    // reset raises kEnvReread as well, so a rebuild is followed by a fresh read of the
    // orientation.
    s |= environment_delete(c);
    s = build_images(c, e, w, h, s);
  }
  if (c->flags & kEnvReread) read_orientation(c, e);
  return s;
}

// The element if it can be used now; null when its build failed this time.
CachedEnvironment *checked(CachedEnvironment *c, struct _KtEnvironment *e) {
  // Only the KI_STATUS_FAIL bits withhold the element; with other status bits it is still handed
  // out.
  if (!is_valid(c, e) && (validate(c, e) & KI_STATUS_FAIL)) return nullptr;
  return c;
}

}  // namespace

// Transposes the image: x and y change places, so with n = 4 pixel (1, 2) swaps with (2, 1). Only
// positions with y > x start a swap, and the diagonal stays.
void mirror_neg45(KtImage *image) {
  rearrange(image, [](KtInt32, KtInt32 x, KtInt32 y, KtInt32 *ox, KtInt32 *oy) {
    *ox = y, *oy = x;
    return y > x;
  });
}
// Mirrors across the other diagonal. With n = 4, (0, 1) swaps with (2, 3); the partner's
// coordinates add up to more than n - 1, so it starts no second swap.
void mirror_pos45(KtImage *image) {
  rearrange(image, [](KtInt32 n, KtInt32 x, KtInt32 y, KtInt32 *ox, KtInt32 *oy) {
    *ox = n - 1 - y, *oy = n - 1 - x;
    return x + y < n - 1;
  });
}
// Swaps rows top to bottom, visiting the first half only. In an odd height the middle row stays.
void mirror_horiz(KtImage *image) {
  rearrange(image, [](KtInt32 n, KtInt32 x, KtInt32 y, KtInt32 *ox, KtInt32 *oy) {
    *ox = x, *oy = n - 1 - y;
    return y < n / 2;
  });
}
void mirror_vert(KtImage *image) {
  rearrange(image, [](KtInt32 n, KtInt32 x, KtInt32 y, KtInt32 *ox, KtInt32 *oy) {
    *ox = n - 1 - x, *oy = y;
    return x < n / 2;
  });
}

// The key is the environment's address, not an element, so an element's environment must be set
// before it can be found.
KtInt32 cachedenv_compare(const void *key, const void *element) {
  return compare_address(key, static_cast<const CachedEnvironment *>(element)->environment);
}

KtStatus cachedenv_delete(void *element) {
  if (!element) return 0;
  const KtStatus s = environment_delete(static_cast<CachedEnvironment *>(element));
  KiDeallocate(element);
  return s;
}

GLCache *environment_cache() {
  if (!g_cache) g_cache = cache_create(cachedenv_compare, cachedenv_delete);
  return g_cache;
}

KtStatus destroy_environment_cache() {
  const KtStatus s = g_cache ? cache_destroy(g_cache) : 0;
  g_cache = nullptr;
  return s;
}

// Overwrites the fields without releasing anything. An element that holds a texture must go
// through environment_delete, or the texture's name is lost.
KtStatus environment_initialise(CachedEnvironment *c) {
  if (!c) return 0;
  *c = CachedEnvironment{};
  c->distance_kind = kDistanceInfinite;
  std::memcpy(c->orientation, kIdentity, sizeof kIdentity);
  std::memcpy(c->inverse_orientation, kIdentity, sizeof kIdentity);
  c->size = 1.0f;
  c->flags = kEnvRebuild | kEnvReread;
  return 0;
}

// Leaves the element reusable, with no texture and both flags raised; its memory stays with the
// caller, and cachedenv_delete is what frees it.
KtStatus environment_delete(CachedEnvironment *c) {
  if (!c) return 0;
  const KtStatus s = c->texture ? delete_texture(c->texture, c->context_id) : 0;
  return s | environment_initialise(c);
}

// Finds or makes the element for `e`, null meaning the default environment, and builds what its
// flags ask for. The cache owns the result, so the pointer lasts only until the element is
// deleted, for instance by environment_invalidate with kEnvRebuild or by a lookup from another
// context.
CachedEnvironment *get_environment(struct _KtEnvironment *e) {
  Vars *v = vars();
  GLCache *cache = environment_cache();
  if (!v || !cache) return nullptr;
  e = or_default(e);
  if (auto *c = static_cast<CachedEnvironment *>(cache_find_element(cache, e))) {
    if (c->context_id == v->current_context_id) return checked(c, e);
    // An element made in another context is dropped and a new one made below, so the cache does
    // not keep one per context.
    cache_delete_element(cache, e);
  }
  auto *c = static_cast<CachedEnvironment *>(KiAllocate(sizeof(CachedEnvironment)));
  if (!c) return nullptr;
  environment_initialise(c);
  // The element is found by the environment it is built for.
  c->environment = e;
  if (cache_add_element(cache, e, c)) {
    // No texture exists yet, so freeing the memory is enough.
    KiDeallocate(c);
    return nullptr;
  }
  return checked(c, e);
}

CachedEnvironment *get_current_environment() { return get_environment(KiEnvironmentGet()); }

// Looks up without building or rereading: null means the element is absent, belongs to another
// context, has work pending or has no layout.
const CachedEnvironment *built_current_environment() {
  Vars *v = vars();
  GLCache *cache = environment_cache();
  if (!v || !cache) return nullptr;
  const auto *c = static_cast<const CachedEnvironment *>(cache_find_element(cache, or_default(KiEnvironmentGet())));
  return c && c->context_id == v->current_context_id && c->flags == 0 && c->layout != kLayoutNone ? c : nullptr;
}

KtStatus environment_invalidate(struct _KtEnvironment *e, KtBitfield flags) {
  if (!e) e = KiEnvironmentGet();
  GLCache *cache = environment_cache();
  // No global environment names none: the default one the frames draw with is not
  // the scene's, and stays as it is.
  auto *c = cache ? static_cast<CachedEnvironment *>(cache_find_element(cache, e)) : nullptr;
  if (!c) return KI_STATUS_KERNEL_DOWN;
  c->flags |= flags;
  // The whole element goes, texture included, and the next get_environment makes a new one. With
  // kEnvReread alone the texture stays and only the orientation is read again.
  if (flags & kEnvRebuild) return cache_delete_element(cache, e);
  return 0;
}

}  // namespace kiopengl
