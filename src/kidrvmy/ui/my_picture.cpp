// Pictures for image views: PNG, JPEG and TIFF files read into RGBA pixels.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "my_ui.hpp"

namespace ui {
namespace {
bool read_png(const std::string &path, Picture *picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Must be set before PNG_IMAGE_SIZE, which works from the format: at four bytes a pixel, a 10 by
  // 5 image needs 200 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *picture = {static_cast<int>(image.width), static_cast<int>(image.height), std::move(pixels)};
  return true;
}

// mgr has to stay the first member, because jpeg_fail casts the library's pointer to it back to
// the whole JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// The library's own error_exit ends the process and a replacement may not return, so this jumps
// back to the setjmp in read_jpeg.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

bool read_jpeg(const std::string &path, Picture *picture) {
  std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  std::vector<unsigned char> pixels;
  // setjmp gives 0 when first passed and 1 after jpeg_fail, so an error in the library calls below
  // ends here.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file.get());
  jpeg_read_header(&info, TRUE);
  // Goes between reading the header, which sets the default colour space, and starting
  // decompression, which fixes the output layout at four bytes a pixel.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  pixels.resize(static_cast<std::size_t>(info.output_width) * info.output_height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  *picture = {static_cast<int>(info.output_width), static_cast<int>(info.output_height), std::move(pixels)};
  jpeg_destroy_decompress(&info);
  return true;
}

bool read_tiff(const std::string &path, Picture *picture) {
  // A file that is no TIFF also gets here, since loadPicture tries this reader last; null handlers
  // keep the library from printing about it. They apply to the whole process.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  // A missing size tag leaves its variable at 0, so this covers absent as well as zero sizes.
  if (w == 0 || h == 0) return false;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, reinterpret_cast<uint32_t *>(pixels.data()), ORIENTATION_TOPLEFT,
                                 0))
    return false;
  *picture = {static_cast<int>(w), static_cast<int>(h), std::move(pixels)};
  return true;
}
}  // namespace

// The readers go by content, not by file extension. Reading into a local leaves the caller's
// picture as it was when all three fail.
bool loadPicture(const std::string &path, Picture *picture) {
  Picture read;
  if (!read_png(path, &read) && !read_jpeg(path, &read) && !read_tiff(path, &read)) return false;
  *picture = std::move(read);
  return true;
}

}  // namespace ui
