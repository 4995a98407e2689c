// Pictures saved from the render window: JPEG, TIFF or PNG written to a temporary
// file beside the target and renamed over it.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "window/my_save.hpp"

namespace {

// A library's failure told with the system's reason when a write of the file failed
// ("Write Error" says nothing of a full disk): errno is cleared before the library
// writes and kept as it was when the library gave up, and taken when the stream says
// a write failed.
std::string failure_text(FILE *f, const char *library_text, int system_error) {
  return std::ferror(f) && system_error != 0 ? std::strerror(system_error) : library_text;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  int system_error;
};

void jpeg_fail(j_common_ptr c) {
  auto *e = reinterpret_cast<JpegError *>(c->err);
  e->system_error = errno;
  (*c->err->format_message)(c, e->text);
  std::longjmp(e->jump, 1);
}

bool write_jpeg(FILE *f, const std::uint8_t *rgb, int w, int h, std::string *error) {
  jpeg_compress_struct c;
  JpegError e;
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpeg_fail;
  e.text[0] = 0;
  e.system_error = 0;
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&c);
    *error = failure_text(f, e.text, e.system_error);
    return false;
  }
  errno = 0;
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(c.next_scanline) * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

struct PngError {
  std::string text;
  int system_error = 0;
};

void png_fail(png_structp p, png_const_charp message) {
  auto *e = static_cast<PngError *>(png_get_error_ptr(p));
  e->system_error = errno;
  e->text = message;
  png_longjmp(p, 1);
}

// The picture holds colours encoded for display with `gamma`: the gAMA chunk says so
// (its file gamma is the encoding's exponent, 1 / gamma).
bool write_png(FILE *f, const std::uint8_t *rgb, int w, int h, double gamma, std::string *error) {
  PngError e;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, png_fail, nullptr);
  png_infop info = p ? png_create_info_struct(p) : nullptr;
  if (!p || !info) {
    png_destroy_write_struct(&p, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    *error = failure_text(f, e.text.c_str(), e.system_error);
    return false;
  }
  errno = 0;
  png_init_io(p, f);
  png_set_IHDR(p, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA(p, info, 1.0 / gamma);
  png_write_info(p, info);
  for (int y = 0; y < h; ++y) png_write_row(p, rgb + static_cast<std::size_t>(y) * w * 3);
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return true;
}

// The TIFF library's last error on this thread: a plain buffer, since a thread-local
// object with a destructor costs the thread a registration the C library makes with
// memory of its own, and the handler is called from C.
// The system's reason is kept beside it, as errno was when the library failed.
thread_local char t_tiff_error[512];
thread_local int t_tiff_errno;
void tiff_fail(const char *, const char *format, va_list args) {
  if (t_tiff_errno == 0) t_tiff_errno = errno;
  std::vsnprintf(t_tiff_error, sizeof t_tiff_error, format, args);
}

// The TIFF library closes the descriptor with the file.
bool write_tiff(int fd, const std::string &path, const std::uint8_t *rgb, int w, int h, std::string *error) {
  t_tiff_error[0] = '\0';
  t_tiff_errno = errno = 0;
  TIFFErrorHandler old = TIFFSetErrorHandler(tiff_fail);
  TIFF *t = TIFFFdOpen(fd, path.c_str(), "w");
  if (!t) ::close(fd);
  bool ok = t != nullptr;
  if (ok) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    for (int y = 0; ok && y < h; ++y) {
      ok = TIFFWriteScanline(t, const_cast<std::uint8_t *>(rgb + static_cast<std::size_t>(y) * w * 3),
                             static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(t);
  }
  TIFFSetErrorHandler(old);
  if (!ok && !t_tiff_error[0]) {
    *error = std::strerror(errno);
  } else if (!ok) {
    *error = t_tiff_error;
    if (t_tiff_errno != 0) *error += std::string(": ") + std::strerror(t_tiff_errno);
  }
  return ok;
}

}  // namespace

bool write_picture(const std::string &type, const std::string &path, const std::uint8_t *rgb, int width, int height,
                   double gamma, std::string *error) {
  // A name of its own beside the target: nothing that is there already is touched.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
  bool ok;
  if (type == "tiff") {
    ok = write_tiff(fd, temp, rgb, width, height, error);
  } else if (FILE *f = ::fdopen(fd, "wb")) {
    ok = type == "jpg" ? write_jpeg(f, rgb, width, height, error) : write_png(f, rgb, width, height, gamma, error);
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      *error = std::strerror(errno);
    }
  } else {
    *error = std::strerror(errno);
    ::close(fd);
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
