// The render image and its pixel helpers.
#include "my_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// Holds one process-wide RGB picture in a buffer allocated once at full capacity, so a resize only
// changes the width, height and row bytes. initBuffer must succeed before addScanline accepts a
// row, and Snapshot copies the result out; all three take the same lock and answer false without a
// buffer. Two colour helpers stand apart from it: a two-way blend and a gamma lookup table.
cRGBImage::cRGBImage()
    : buffer_(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(kCapacity) * kCapacity * 3]) {}

cRGBImage *cRGBImage::instance() {
  static cRGBImage *image = new cRGBImage();  // lives until the process ends
  return image;
}

bool cRGBImage::initBuffer(int width, int height) {
  if (width < 1 || height < 1 || width > kCapacity || height > kCapacity) return false;
  std::lock_guard<std::mutex> l(lock_);
  row_bytes_ = width * 3;
  if (!buffer_) return false;
  width_ = width;
  height_ = height;
  std::memset(buffer_.get(), 0, static_cast<std::size_t>(kCapacity) * kCapacity * 3);
  return true;
}

bool cRGBImage::addScanline(int row, const void *rgb, long length) {
  if (!rgb) return false;
  std::lock_guard<std::mutex> l(lock_);
  if (row < 0 || row >= height_ || !buffer_) return false;
  std::size_t n = static_cast<std::size_t>(width_) * 3;
  // A short row copies just what it holds: width 4 needs 12 bytes, so length 10 copies 10 and the
  // last 2 keep their old content.
  if (length >= 0) n = std::min(n, static_cast<std::size_t>(length));
  std::memcpy(buffer_.get() + static_cast<std::size_t>(row) * row_bytes_, rgb, n);
  return true;
}

bool cRGBImage::Snapshot(std::vector<std::uint8_t> *pixels, int *width, int *height) {
  std::lock_guard<std::mutex> l(lock_);
  if (!buffer_ || width_ <= 0 || height_ <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(width_) * 3 * height_;
  pixels->assign(buffer_.get(), buffer_.get() + n);  // rows are packed: row bytes = width * 3
  *width = width_;
  *height = height_;
  return true;
}

void peMixColors(t_rgb *a, t_rgb *b, float x) {
  const float g = 1.0f - x;
  std::uint8_t *pa = &a->r, *pb = &b->r;
  for (int c = 0; c < 3; ++c) {
    const float va = pa[c], vb = pb[c];
    // Each product is cut to an integer before the sum: with x 0.25, a 200 and b 100, a becomes 50
    // + 75 = 125 and b 25 + 150 = 175.
    const int na = static_cast<int>(x * va) + static_cast<int>(g * vb);
    const int nb = static_cast<int>(x * vb) + static_cast<int>(g * va);
    pa[c] = static_cast<std::uint8_t>(std::min(na, 255));
    pb[c] = static_cast<std::uint8_t>(std::min(nb, 255));
  }
}

cGammaTable::cGammaTable() {
  for (int i = 0; i < 256; ++i) table_[i] = static_cast<std::uint8_t>(i);
}

bool cGammaTable::InitTable(double gamma) {
  // The negated test refuses NaN as well as zero and negatives.
  if (!(gamma > 0)) return false;
  if (gamma == gamma_) return true;
  gamma_ = gamma;
  for (int i = 0; i < 256; ++i) {
    const double v = 255.0 * std::min(1.0, std::pow(i / 255.0, 1.0 / gamma));
    // The fraction is cut, not rounded: gamma 2 turns entry 64 into 127 (from 127.75).
    table_[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}
