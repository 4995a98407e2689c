// The render image and its pixel helpers.
#include "my_image.hpp"
#include "render/my_pixels.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "ki_memory_failures.hpp"

cRGBImage::cRGBImage() = default;

cRGBImage *cRGBImage::instance() {
  static cRGBImage *image = new cRGBImage();  // lives until the process ends
  return image;
}

bool cRGBImage::initBuffer(int width, int height) {
  // Beyond the buffer's sides (or below none) there is nothing to show: refused before
  // anything changes.
  if (width < 0 || height < 0 || width > kCapacity || height > kCapacity) return false;
  std::lock_guard<std::mutex> l(lock_);
  row_bytes_ = width * 3;
  // Made by the first render that begins, and by the next one should memory have run
  // out (counted with the system's failed allocations, which the host names). It comes
  // zeroed from the system (fresh pages, not written until used).
  if (!buffer_) {
    buffer_.reset(static_cast<std::uint8_t *>(std::calloc(static_cast<std::size_t>(kCapacity) * kCapacity * 3, 1)));
    written_ = 0;
  }
  if (!buffer_) {
    ki::memory::count_failure();
    return false;
  }
  width_ = width;
  height_ = height;
  // Only bytes up to the highest row written since the last clear can be other than
  // zero: clearing those leaves the whole buffer zero.
  std::memset(buffer_.get(), 0, written_);
  written_ = 0;
  return true;
}

bool cRGBImage::addScanline(int row, const void *rgb, long length) {
  if (!rgb) return false;
  std::lock_guard<std::mutex> l(lock_);
  if (row < 0 || row >= height_ || !buffer_) return false;
  std::size_t n = static_cast<std::size_t>(width_) * 3;
  if (length >= 0) n = std::min(n, static_cast<std::size_t>(length));
  const std::size_t at = static_cast<std::size_t>(row) * row_bytes_;
  std::memcpy(buffer_.get() + at, rgb, n);
  written_ = std::max(written_, at + n);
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

// ---- stored form ---------------------------------------------------------------------------
namespace {
constexpr long kHeaderBytes = 12;

// A side the stored form takes: negative sizes, and rows whose byte count would not
// fit an int32, give an empty picture.
int side(int n, int limit) { return n > 0 && n <= limit ? n : 0; }
constexpr int kMaxWidth = 0x7FFFFFFF / 3;

std::size_t stored_bytes(int width, int height) {
  return width > 0 && height > 0 ? static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height) : 0;
}

void look_again_later() { std::this_thread::sleep_for(std::chrono::microseconds(1)); }

// One row of the packed colour: red in bits 0 to 7, green 8 to 15, blue 16 to 23.
std::vector<std::uint8_t> colour_row(int width, std::uint32_t colour) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width > 0 ? width : 0) * 3);
  for (std::size_t i = 0; i < row.size(); i += 3) {
    row[i] = static_cast<std::uint8_t>(colour);
    row[i + 1] = static_cast<std::uint8_t>(colour >> 8);
    row[i + 2] = static_cast<std::uint8_t>(colour >> 16);
  }
  return row;
}
}  // namespace

cRGBImage::cRGBImage(int width, int height)
    : stored_width_(side(width, kMaxWidth)), stored_height_(side(height, 0x7FFFFFFF)),
      stored_row_bytes_(stored_width_ * 3) {
  if (const std::size_t n = stored_bytes(stored_width_, stored_height_)) pixels_.reset(new (std::nothrow) std::uint8_t[n]);
}

cRGBImage::cRGBImage(int width, int height, const char *file_name, std::uint32_t colour)
    : stored_width_(side(width, kMaxWidth)), stored_height_(side(height, 0x7FFFFFFF)),
      stored_row_bytes_(stored_width_ * 3), file_stored_(true), file_name_(file_name ? file_name : "") {
  if (file_name_.empty()) return;
  std::FILE *f = std::fopen(file_name_.c_str(), "wb");
  if (!f) return;
  const std::int32_t header[3] = {stored_width_, stored_height_, stored_row_bytes_};
  std::fwrite(header, sizeof header, 1, f);
  // Filled as clear does, as if open for writing.
  file_ = f;
  open_for_writing_ = true;
  clear(colour);
  open_for_writing_ = false;
  file_ = nullptr;
  std::fclose(f);
}

cRGBImage::~cRGBImage() {
  while (locked_.load(std::memory_order_acquire)) look_again_later();
}

bool cRGBImage::Lock(bool for_writing, int tries) {
  for (int looks = 0; tries > 0 && looks < tries && locked_.load(std::memory_order_acquire); ++looks) look_again_later();
  bool expected = false;
  if (!locked_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  if (!file_stored_) return true;
  std::FILE *f = file_name_.empty() ? nullptr : std::fopen(file_name_.c_str(), for_writing ? "rb+" : "rb");
  std::int32_t header[3] = {0, 0, 0};
  const bool same = f && std::fread(header, sizeof header, 1, f) == 1 && header[0] == stored_width_ &&
                    header[1] == stored_height_ && header[2] == stored_row_bytes_;
  if (!same) {
    if (f) std::fclose(f);
    locked_.store(false, std::memory_order_release);
    return false;
  }
  file_ = f;
  open_for_writing_ = for_writing;
  return true;
}

bool cRGBImage::Unlock() {
  if (file_stored_) {
    if (!file_) return false;
    std::fclose(file_);
    file_ = nullptr;
    open_for_writing_ = false;
  }
  locked_.store(false, std::memory_order_release);
  return true;
}

// Always a seek, also to where the file stands: reads and writes of one stream must
// not follow each other without one.
bool cRGBImage::seek_row(int row) {
  return std::fseek(file_, kHeaderBytes + static_cast<long>(row) * stored_row_bytes_, SEEK_SET) == 0;
}

bool cRGBImage::FillScanline(int row, const void *rgb) {
  if (row < 0 || row >= stored_height_ || !rgb) return false;
  const auto n = static_cast<std::size_t>(stored_row_bytes_);
  if (!file_stored_) {
    if (!pixels_) return false;
    std::memcpy(pixels_.get() + static_cast<std::size_t>(row) * n, rgb, n);
    return true;
  }
  if (!file_ || !open_for_writing_ || !seek_row(row)) return false;
  return std::fwrite(rgb, 3, static_cast<std::size_t>(stored_width_), file_) == static_cast<std::size_t>(stored_width_);
}

bool cRGBImage::GetScanline(int row, void *destination) {
  if (row < 0 || row >= stored_height_) return true;
  if (!destination) return false;
  const auto n = static_cast<std::size_t>(stored_row_bytes_);
  if (!file_stored_) {
    if (!pixels_) return false;
    std::memcpy(destination, pixels_.get() + static_cast<std::size_t>(row) * n, n);
    return true;
  }
  if (!file_ || !seek_row(row)) return false;
  return std::fread(destination, 3, static_cast<std::size_t>(stored_width_), file_) ==
         static_cast<std::size_t>(stored_width_);
}

void cRGBImage::clear(std::uint32_t colour) {
  const std::vector<std::uint8_t> row = colour_row(stored_width_, colour);
  for (int r = 0; r < stored_height_; ++r) FillScanline(r, row.data());
}

bool cRGBImage::ClearWith(std::uint32_t colour) {
  if (file_stored_) return false;
  clear(colour);
  return true;
}

bool cRGBImage::SmoothEdges(int depth) {
  if (file_stored_) return false;
  if (2 * depth > stored_width_) depth = stored_width_ / 2;
  if (2 * depth > stored_height_) depth = stored_height_ / 2;
  depth = std::min(depth, 5);
  if (depth <= 0 || !pixels_) return true;
  static constexpr float kWeight[5] = {0.6f, 0.7f, 0.75f, 0.78f, 0.8f};
  auto *px = reinterpret_cast<t_rgb *>(pixels_.get());
  const std::size_t w = static_cast<std::size_t>(stored_width_), h = static_cast<std::size_t>(stored_height_);
  const auto d = static_cast<std::size_t>(depth);
  for (std::size_t c = 0; c < w; ++c)
    for (std::size_t k = 0; k < d; ++k) peMixColors(&px[k * w + c], &px[(h - 1 - k) * w + c], kWeight[k]);
  for (std::size_t r = 0; r < h; ++r)
    for (std::size_t k = 0; k < d; ++k) peMixColors(&px[r * w + k], &px[r * w + (w - 1 - k)], kWeight[k]);
  return true;
}

void peMixColors(t_rgb *a, t_rgb *b, float x) {
  const float g = 1.0f - x;
  const auto mix = [x, g](std::uint8_t &ca, std::uint8_t &cb) {
    const float va = ca, vb = cb;
    const int na = static_cast<int>(x * va) + static_cast<int>(g * vb);
    const int nb = static_cast<int>(x * vb) + static_cast<int>(g * va);
    ca = static_cast<std::uint8_t>(std::min(na, 255));
    cb = static_cast<std::uint8_t>(std::min(nb, 255));
  };
  mix(a->r, b->r);
  mix(a->g, b->g);
  mix(a->b, b->b);
}

cGammaTable::cGammaTable() {
  for (int i = 0; i < 256; ++i) table_[i] = static_cast<std::uint8_t>(i);
}

bool cGammaTable::InitTable(double gamma) {
  if (!(gamma > 0)) return false;
  if (gamma == gamma_) return true;
  gamma_ = gamma;
  for (int i = 0; i < 256; ++i) {
    const double v = 255.0 * std::min(1.0, std::pow(i / 255.0, 1.0 / gamma));
    table_[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}
