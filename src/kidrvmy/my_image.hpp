// The plug-in's picture of 24-bit RGB pixels: the render image that the display
// driver fills row by row and the render window shows, and the pixel helpers of its
// library.
#ifndef KI_MY_IMAGE_HPP
#define KI_MY_IMAGE_HPP

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct t_rgb {
  std::uint8_t r, g, b;
};

class cRGBImage {
 public:
  static constexpr int kCapacity = 4096;
  static cRGBImage *instance();

  // Sizes the displayed picture and zeroes the whole buffer; a size outside 1 to the
  // capacity is refused.
  bool initBuffer(int width, int height);
  // Copies one row; length, when not negative, is how many bytes the caller's row
  // holds, and no more are read.
  bool addScanline(int row, const void *rgb, long length = -1);
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetScanlineWidthBytes() const { return row_bytes_; }
  void *GetBufferPtr() const { return buffer_.get(); }
  static int CalculateBmpScanWidth(int width, int bytes_per_pixel) { return width * bytes_per_pixel; }
  // A copy of the displayed picture (rows of width * 3 bytes), taken under the lock
  // the row copies take.
  bool Snapshot(std::vector<std::uint8_t> *pixels, int *width, int *height);

  cRGBImage(const cRGBImage &) = delete;
  cRGBImage &operator=(const cRGBImage &) = delete;

 private:
  cRGBImage();
  std::mutex lock_;
  int row_bytes_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  int width_ = 0, height_ = 0;
};

// Moves two pixels towards each other: weight x of its own colour, 1 - x of the other.
void peMixColors(t_rgb *a, t_rgb *b, float x);

class cGammaTable {
 public:
  cGammaTable();
  bool InitTable(double gamma);
  std::uint8_t GetColor(std::uint8_t c) const { return table_[c]; }
  signed char GetColor(signed char c) const { return static_cast<signed char>(table_[static_cast<std::uint8_t>(c)]); }
  double Gamma() const { return gamma_; }

 private:
  std::uint8_t table_[256];
  double gamma_ = 1.0;
};

#endif /* KI_MY_IMAGE_HPP */
