// The plug-in's picture of 24-bit RGB pixels: the render image that the display
// driver fills row by row and the render window shows.
#ifndef KI_MY_IMAGE_HPP
#define KI_MY_IMAGE_HPP

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

class cRGBImage {
 public:
  static constexpr int kCapacity = 4096;
  static cRGBImage *instance();

  // Sizes the displayed picture and zeroes the whole buffer (clearing what rows have
  // been written since the last time); a side below 0 or above the capacity is
  // refused. The row bytes follow the width even when the buffer cannot be made.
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

  // ---- the stored form: a picture of fixed size in memory or in a file ----
  // In memory: rows of width * 3 bytes, not cleared.
  cRGBImage(int width, int height);
  // In a file: a 12-byte header (width, height, row bytes as native int32) and the
  // rows, every one filled with the packed colour (red in the low byte). When the
  // file cannot be made, every Lock fails.
  cRGBImage(int width, int height, const char *file_name, std::uint32_t colour);
  // Waits until the image is not locked. The file stays on disk.
  ~cRGBImage();
  // Takes the busy flag, looking up to `tries` times 1 microsecond apart while it is
  // held; in the file form it then opens the file and checks its header.
  bool Lock(bool for_writing, int tries);
  bool Unlock();
  bool FillScanline(int row, const void *rgb);
  // A row outside the picture copies nothing and answers true.
  bool GetScanline(int row, void *destination);
  void clear(std::uint32_t colour);
  bool ClearWith(std::uint32_t colour);
  // Blends each border with the opposite one, up to 5 pixels deep (memory form).
  bool SmoothEdges(int depth);
  bool GetIsFileStored() const { return file_stored_; }
  int GetStoredWidth() const { return stored_width_; }
  int GetStoredHeight() const { return stored_height_; }

  cRGBImage(const cRGBImage &) = delete;
  cRGBImage &operator=(const cRGBImage &) = delete;

 private:
  cRGBImage();
  bool seek_row(int row);
  int stored_width_ = 0, stored_height_ = 0, stored_row_bytes_ = 0;
  bool file_stored_ = false, open_for_writing_ = false;
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::string file_name_;
  std::FILE *file_ = nullptr;
  std::atomic<bool> locked_{false};

  std::mutex lock_;
  int row_bytes_ = 0;
  struct Free {
    void operator()(std::uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], Free> buffer_;
  std::size_t written_ = 0;  // bytes from the start that may be other than zero
  int width_ = 0, height_ = 0;
};

#endif /* KI_MY_IMAGE_HPP */
