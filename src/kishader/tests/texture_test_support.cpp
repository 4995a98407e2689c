/*
 * Makes the inputs and the expected answers of the texture tests. Images, textures and TGA files
 * are filled from a texel function, and the references work from such a function without calling
 * the library, so both sides can be given the same one. Samples go through the calling thread's
 * globals. A live FixedFootprint takes over one anti-aliasing slot of that thread and is reached
 * through a single global, so only one can serve at a time.
 */
#include "texture_test.h"

#include <cstdio>
#include <cstring>

#include "ki_string.h"
#include "kimemman.h"

namespace textest {

KtImage *make_image(int width, int height, int depth, const Texel &texel, int pad, const char *name) {
  KtImage *image = depth == 96 ? KiHDRIImageCreate() : KiImageCreate();
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  if (depth != 96) image->depth = depth;
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  if (pad) {
    // Rows further apart than their pixels: a block of the padded size.
    const int bytes = width * (depth / 8);
    // The image's own block is swapped for a wider one, and both data and owned must point to it
    // so that the image frees the right block. With width 6, depth 32 and pad 5 a row holds 24
    // bytes of pixels and row_offset becomes 29.
    void *block = KiAllocate(static_cast<KtNat32>((bytes + pad) * height));
    KiDeallocate(image->owned);
    image->data = image->owned = block;  // the image frees it
    image->row_offset = bytes + pad;
    // Padding keeps this non-zero fill, so code that strays past a row's pixels reads 0xEE there.
    std::memset(block, 0xEE, static_cast<size_t>((bytes + pad) * height));
  }
  auto *base = static_cast<unsigned char *>(image->data);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (depth == 96) {
        auto *p = reinterpret_cast<float *>(base + static_cast<size_t>(y) * width * 12) + 3 * x;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(texel(x, y, c));
        continue;
      }
      const int n = depth / 8;
      unsigned char *p = base + static_cast<size_t>(y) * image->row_offset + static_cast<size_t>(x) * n;
      // The fourth byte of a 32-bit pixel is a fixed marker, which lets a test check that a
      // conversion left it alone. The cast drops any fraction of the texel value.
      for (int c = 0; c < n; ++c) p[c] = static_cast<unsigned char>(c < 3 ? texel(x, y, c) : 0x77);
    }
  if (name) image->file_name = KsStringNew(name);
  return image;
}

bool give_texel_table(KtImage *image, float (*value)(int byte)) {
  auto *table = static_cast<KtFloat *>(KiAllocate(KI_TEXTURE_TEXEL_TABLE_SIZE * sizeof(KtFloat)));
  if (!table) return false;
  for (int b = 0; b < static_cast<int>(KI_TEXTURE_TEXEL_TABLE_SIZE); ++b) table[b] = value(b);
  _data v = ki::data_none();
  v.type = KI_TYPE_FLOAT_ARRAY;
  v.value.array = KtDataArray{KI_TEXTURE_TEXEL_TABLE_SIZE, table};
  if (KiImageSetAttribute(image, KI_TEXTURE_TEXEL_TABLE, &v) == 0) return true;
  // The image did not take the table, so it is still owned here.
  KiDeallocate(table);
  return false;
}

KtTexture *make_texture(int width, int height, int depth, const Texel &texel, KtNat32 channels, bool sat) {
  SiContext *c = shadetest::context();
  const KtBitfield mode = c->antialiasing_mode;
  // The kind of texture is chosen by the context's mode at creation, so the bit is forced just for
  // this call and the old mode is put back on every path, a failed image included.
  c->antialiasing_mode = sat ? (mode | 0x001u) : (mode & ~0x001u);
  KtImage *image = make_image(width, height, depth, texel);
  KtTexture *t = image ? KiTextureCreate(image, channels) : nullptr;
  if (image) KiImageDestroy(image);
  c->antialiasing_mode = mode;
  return t;
}

void write_tga(const std::string &path, int width, int height, const Texel &texel) {
  std::vector<unsigned char> bytes(18, 0);
  bytes[2] = 2;  // true colour
  // Sizes are stored low byte first: a width of 300 gives 0x2C, then 0x01. The pixels below go out
  // as blue, green, red.
  bytes[12] = static_cast<unsigned char>(width & 0xFF);
  bytes[13] = static_cast<unsigned char>(width >> 8);
  bytes[14] = static_cast<unsigned char>(height & 0xFF);
  bytes[15] = static_cast<unsigned char>(height >> 8);
  bytes[16] = 24;
  bytes[17] = 0x20;  // rows from the top
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 2; c >= 0; --c) bytes.push_back(static_cast<unsigned char>(texel(x, y, c)));
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

namespace {
std::vector<float> sample(KtStatus (*f)(KtFloat *, KtNat32, KtTexture *), KtTexture *t, double s, double tc,
                          KtNat32 count, KtStatus *status) {
  KtShaderGlobals *g = shadetest::context()->globals;
  g->s = static_cast<float>(s);
  g->t = static_cast<float>(tc);
  // Filled with -1 so that channels the sampler leaves unwritten stand out.
  std::vector<float> out(count, -1.0f);
  const KtStatus st = f(out.data(), count, t);
  if (status) *status = st;
  return out;
}
}  // namespace

std::vector<float> point(KtTexture *t, double s, double tc, KtNat32 count, KtStatus *status) {
  return sample(KiTextureSamplePoint, t, s, tc, count, status);
}

std::vector<float> area(KtTexture *t, double s, double tc, KtNat32 count, KtStatus *status) {
  return sample(KiTextureSampleArea, t, s, tc, count, status);
}

/* ---- the fixed footprint --------------------------------------------------------------------------------- */

namespace {
FixedFootprint *g_footprint = nullptr;
}

FixedFootprint::FixedFootprint(std::vector<KtSTRect> rects, KtNat32 index) : rects_(std::move(rects)), index_(index) {
  ctx_ = KiAAContextCreate();
  ctx_->find_decomposed_st_area = decompose;
  KtAAState *s = shadetest::context()->aa_state;
  saved_ = s->contexts[index];
  s->contexts[index] = ctx_;
  saved_index_ = s->current_index;
  s->current_index = index;
  g_footprint = this;
  KtShaderGlobals *g = shadetest::context()->globals;
  g->ds = g->dt = 1.0f;
}

FixedFootprint::~FixedFootprint() {
  KtAAState *s = shadetest::context()->aa_state;
  // The slot gets its old context back before ctx_ is destroyed, so the state does not point to a
  // dead one.
  s->contexts[index_] = saved_;
  s->current_index = saved_index_;
  KiAAContextDestroy(ctx_);
  g_footprint = nullptr;
}

// On entry count is the most rectangles the caller takes, on return the number given. Five
// rectangles with a count of 3 hand out the first three, while rects_ keeps all five for the next
// query. The caller's pointer leads into handed_, so it holds only until the next query. An empty
// set answers degenerate and leaves both outputs untouched.
KtStatus FixedFootprint::decompose(KtAAContext *, KtInt32 method, KtDouble, KtBoolean clamp, KtNat32 *count,
                                   KtSTRect **rectangles) {
  FixedFootprint *f = g_footprint;
  f->method = method;
  f->clamp = clamp;
  f->asked = *count;
  ++f->queries;
  if (f->rects_.empty()) return KI_STATUS_AA_DEGENERATE;
  f->handed_ = f->rects_;
  if (f->handed_.size() > *count) f->handed_.resize(*count);
  *count = static_cast<KtNat32>(f->handed_.size());
  *rectangles = f->handed_.data();
  return 0;
}

/* ---- references ---------------------------------------------------------------------------------------------- */

double box_mean(int width, int height, const Texel &texel, int c, double s0, double s1, double t0, double t1) {
  const double x0 = s0 * width, x1 = s1 * width, y0 = t0 * height, y1 = t1 * height;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const double oy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    if (oy <= 0) continue;
    for (int x = 0; x < width; ++x) {
      const double ox = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
      if (ox > 0) sum += ox * oy * texel(x, y, c);
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

double fine_mean(int width, int height, const Texel &texel, int c, double s0, double s1, double t0, double t1,
                 int steps) {
  double sum = 0;
  for (int j = 0; j < steps; ++j)
    for (int i = 0; i < steps; ++i) {
      // Samples sit at cell centres: four steps over 0 to 1 give 0.125, 0.375, 0.625 and 0.875.
      const double s = s0 + (s1 - s0) * (i + 0.5) / steps, t = t0 + (t1 - t0) * (j + 0.5) / steps;
      const int x = std::min(width - 1, static_cast<int>(s * width)), y = std::min(height - 1, static_cast<int>(t * height));
      sum += texel(x, y, c);
    }
  return sum / (static_cast<double>(steps) * steps);
}

Pyramid box_pyramid(int width, int height, const Texel &texel, int c, bool floats) {
  Pyramid p;
  std::vector<double> level(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) level[static_cast<size_t>(y) * width + x] = texel(x, y, c);
  p.widths.push_back(width);
  p.heights.push_back(height);
  p.levels.push_back(level);
  // The sources of one halving in pairs: an odd count repeats the source just before
  // the second half, so that n sources make (n + 1) / 2 pairs.
  auto pairs = [](int n) {
    std::vector<int> s;
    if (n == 1) return std::vector<int>{0, 0};
    // For n = 5, m is 3 and twice is 1, so the list is 0, 1, 1, 2, 3, 4 and the pairs are (0,1),
    // (1,2), (3,4). Even counts get -1, which matches no index. A single source is handled above
    // because this rule would list it only once.
    const int m = (n + 1) / 2, twice = n % 2 ? 2 * (m / 2) - 1 : -1;
    for (int i = 0; i < n; ++i) {
      s.push_back(i);
      if (i == twice) s.push_back(i);
    }
    return s;
  };
  int w = width, h = height;
  do {
    const std::vector<int> sx = pairs(w), sy = pairs(h);
    const int nw = (w + 1) / 2, nh = (h + 1) / 2;
    std::vector<double> next(static_cast<size_t>(nw) * nh);
    // This reference ends its use before the push_back below, which may move the levels; each pass
    // binds it anew.
    const std::vector<double> &from = p.levels.back();
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) {
        const double sum = from[sy[2 * y] * w + sx[2 * x]] + from[sy[2 * y] * w + sx[2 * x + 1]] +
                           from[sy[2 * y + 1] * w + sx[2 * x]] + from[sy[2 * y + 1] * w + sx[2 * x + 1]];
        // Byte images round down at every level, so a sum of 10 gives 2, where floats keep 2.5.
        next[static_cast<size_t>(y) * nw + x] = floats ? sum * 0.25 : std::floor(sum / 4);
      }
    w = nw;
    h = nh;
    p.widths.push_back(w);
    p.heights.push_back(h);
    p.levels.push_back(std::move(next));
  } while (w > 1 || h > 1);
  return p;
}

}  // namespace textest
