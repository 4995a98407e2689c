// Why a picture the model names could not be read by the renderer: told from the
// file only once the renderer has refused it, so a picture that reads costs nothing
// here; and the sizes of the pictures a model's textures are made of, from their
// headers. The format is told by its first bytes; a JPEG's header and data are read
// with libjpeg and a TIFF's strips with libtiff, whose own messages name the damage.
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>  // after <cstdio>: it uses FILE and size_t unannounced
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_files.hpp"
#include "host_memory.hpp"
#include "host_model.hpp"
#include "ki_texture.h"

namespace host {
namespace {

// The most pixels one byte of a JPEG stream can stand for: a Huffman-coded stream
// spends at least a bit on every block of 64 pixels; an arithmetic-coded one can be
// far denser. Beyond it the header claims a picture its data cannot hold.
constexpr unsigned long long kHuffmanPixelsPerByte = 1024, kArithmeticPixelsPerByte = 1ull << 17;
// The most pixels a picture the renderer holds may have: three bytes each in at most
// 2^31 bytes.
constexpr unsigned long long kMostPixels = (1ull << 31) / 3;
// The largest strip this check decodes; a larger one is judged by its size alone.
constexpr long long kMostStripBytes = 64ll << 20;

long long file_bytes(const std::string &path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : -1;
}

std::string pixels_text(unsigned long long w, unsigned long long h) {
  return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

// ---- JPEG ----------------------------------------------------------------------------------------
struct JpegErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  std::string first;  // the first warning or error
};

void jpeg_keep(j_common_ptr c) {
  auto *e = reinterpret_cast<JpegErrors *>(c->err);
  if (e->first.empty()) {
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    e->first = text;
  }
}
void jpeg_fail(j_common_ptr c) {
  jpeg_keep(c);
  std::longjmp(reinterpret_cast<JpegErrors *>(c->err)->jump, 1);
}
void jpeg_message(j_common_ptr c, int level) {
  if (level < 0) jpeg_keep(c);  // a warning: the data is damaged
}

// What a JPEG's header says.
struct JpegFacts {
  unsigned long long width = 0, height = 0;
  bool arithmetic = false, cmyk = false;
};

// Reads the header into *facts and, when `whole`, every row; the first complaint
// goes to e->first. False when libjpeg gave up. Errors leave through longjmp: this
// function holds nothing that needs a destructor.
bool jpeg_read(std::FILE *f, bool whole, JpegErrors *e, JpegFacts *facts) {
  jpeg_decompress_struct c;
  c.err = jpeg_std_error(&e->mgr);
  e->mgr.error_exit = jpeg_fail;
  e->mgr.emit_message = jpeg_message;
  if (setjmp(e->jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  facts->width = c.image_width;
  facts->height = c.image_height;
  facts->arithmetic = c.arith_code;
  facts->cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  if (whole) {
    jpeg_start_decompress(&c);
    JSAMPARRAY row = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                            c.output_width * c.output_components, 1);
    while (c.output_scanline < c.output_height && e->first.empty()) jpeg_read_scanlines(&c, row, 1);
    if (e->first.empty()) jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return true;
}

// The header first: a size its data cannot hold, or that the renderer does not hold,
// and a colour model it does not read; then every row, for libjpeg's own text of the
// damage. Empty when the data reads whole.
std::string jpeg_problem(std::FILE *f, long long bytes) {
  JpegErrors e;
  JpegFacts facts;
  if (!jpeg_read(f, false, &e, &facts)) return "its JPEG data cannot be read (" + e.first + ")";
  const unsigned long long pixels = facts.width * facts.height;
  const unsigned long long density = facts.arithmetic ? kArithmeticPixelsPerByte : kHuffmanPixelsPerByte;
  if (pixels > static_cast<unsigned long long>(bytes) * density)
    return "its header claims " + pixels_text(facts.width, facts.height) + ", more than its " + std::to_string(bytes) +
           " bytes can hold";
  if (pixels > kMostPixels) return "its " + pixels_text(facts.width, facts.height) + " are more than the renderer holds";
  if (facts.cmyk) return "it is a CMYK JPEG, which the renderer does not read";
  std::rewind(f);
  e.first.clear();
  if (!jpeg_read(f, true, &e, &facts) || !e.first.empty()) return "its JPEG data is damaged (" + e.first + ")";
  return "";
}

// ---- TIFF ----------------------------------------------------------------------------------------
int tiff_keep(TIFF *, void *user, const char *, const char *format, va_list args) {
  auto *first = static_cast<std::string *>(user);
  if (first->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *first = text;
  }
  return 1;  // kept: the library's own handler says nothing
}

std::string tiff_compression_name(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "deflate";
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return "JPEG";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return "CCITT fax coding";
    default: return "scheme " + std::to_string(compression);
  }
}

// A compression the renderer does not read, then the first strip (or tile) that runs
// past the end of the file, then the first complaint reading the strips; empty when
// they read whole.
std::string tiff_problem(const std::string &path, long long bytes) {
  std::string first;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return "";
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_keep, &first);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), [](TIFF *, void *, const char *, const char *, va_list) { return 1; },
                                       nullptr);
  TIFF *t = TIFFOpenExt(path.c_str(), "r", options.get());
  if (!t) return "its TIFF data cannot be read (" + first + ")";
  std::string problem;
  uint32_t w = 0, h = 0;
  uint16_t samples = 1, compression = COMPRESSION_NONE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS) {
    TIFFClose(t);
    return "it is a TIFF compressed with " + tiff_compression_name(compression) +
           ", and the renderer reads TIFF pictures uncompressed or PackBits-compressed";
  }
  const bool tiled = TIFFIsTiled(t) != 0;
  const uint32_t pieces = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  if (static_cast<unsigned long long>(w) * h > kMostPixels) problem = "its " + pixels_text(w, h) + " are more than the renderer holds";
  for (uint32_t i = 0; problem.empty() && i < pieces; ++i) {
    const unsigned long long end = TIFFGetStrileOffset(t, i) + TIFFGetStrileByteCount(t, i);
    if (end > static_cast<unsigned long long>(bytes))
      problem = std::string("its ") + (tiled ? "tile " : "strip ") + std::to_string(i) + " runs past the end of the file (to byte " +
                std::to_string(end) + " of " + std::to_string(bytes) + ")";
  }
  const tmsize_t piece = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (problem.empty() && piece > 0 && piece <= kMostStripBytes) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(piece));
    for (uint32_t i = 0; first.empty() && i < pieces; ++i)
      if ((tiled ? TIFFReadEncodedTile(t, i, buffer.data(), piece) : TIFFReadEncodedStrip(t, i, buffer.data(), piece)) < 0 &&
          first.empty())
        first = "piece " + std::to_string(i) + " cannot be decoded";
    if (!first.empty()) problem = "its TIFF data is damaged (" + first + ")";
  }
  TIFFClose(t);
  return problem;
}

bool starts_with(const unsigned char *head, std::size_t n, const char *magic, std::size_t m) {
  return n >= m && std::memcmp(head, magic, m) == 0;
}

// What a TIFF's header says of its size, read from an open descriptor (which it closes).
bool tiff_size(int fd, const std::string &path, unsigned long long *width, unsigned long long *height) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) {
    ::close(fd);
    return false;
  }
  auto quiet = [](TIFF *, void *, const char *, const char *, va_list) { return 1; };
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  TIFF *t = TIFFFdOpenExt(fd, path.c_str(), "r", options.get());
  if (!t) {
    ::close(fd);
    return false;
  }
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(t);
  *width = w, *height = h;
  return w > 0 && h > 0;
}

// The largest side a texture has: a longer picture makes none and is left out.
constexpr unsigned long long kLargestTextureSide = KI_TEXTURE_LARGEST_SIDE;

}  // namespace

bool picture_header_size(const std::string &path, unsigned long long *width, unsigned long long *height) {
  std::string why;
  const int fd = open_named_file(path, &why);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  if (read && (starts_with(head, 4, "II*\0", 4) || starts_with(head, 4, "MM\0*", 4)))
    return tiff_size(fd, path, width, height);
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(read && starts_with(head, 4, "\xff\xd8\xff", 3) ? ::fdopen(fd, "rb")
                                                                                                    : nullptr,
                                                   std::fclose);
  if (!f) {
    ::close(fd);
    return false;
  }
  JpegErrors e;
  JpegFacts facts;
  if (!jpeg_read(f.get(), false, &e, &facts)) return false;
  *width = facts.width, *height = facts.height;
  return facts.width > 0 && facts.height > 0;
}

TexturePixels texture_pixels(const Model &model) {
  std::map<std::string, TexturePixels> pictures;  // each file's header read once
  auto of = [&pictures](const std::string &file) {
    auto [at, added] = pictures.try_emplace(file);
    unsigned long long w = 0, h = 0;
    if (added && picture_header_size(file, &w, &h)) {
      const auto pixels = static_cast<long long>(std::min<unsigned long long>(w * h, LLONG_MAX));
      (std::max(w, h) > kLargestTextureSide ? at->second.left_out : at->second.textures) = pixels;
    }
    return at->second;
  };
  auto add = [](TexturePixels *to, const TexturePixels &p) {  // staying at the largest count
    auto plus = [](long long a, long long b) { return a > LLONG_MAX - b ? LLONG_MAX : a + b; };
    to->textures = plus(to->textures, p.textures);
    to->left_out = plus(to->left_out, p.left_out);
  };
  TexturePixels total;
  for (const Material &m : model.materials)
    if (!m.texture.empty()) add(&total, of(m.texture));
  // Each definition's images counted once, however often it is instanced.
  std::vector<std::optional<TexturePixels>> memo(model.definitions.size());
  std::function<TexturePixels(const Entities &)> images = [&](const Entities &e) {
    TexturePixels p;
    for (const Image &i : e.images)
      if (!i.file.empty()) add(&p, of(i.file));
    for (const Group &g : e.groups) add(&p, images(*g.entities));
    for (const Instance &i : e.instances) {
      std::optional<TexturePixels> &d = memo[i.definition];
      if (!d) d = images(model.definitions[i.definition].entities);
      add(&p, *d);
    }
    return p;
  };
  add(&total, images(model.entities));
  return total;
}

std::string picture_problem(const std::string &path) {
  constexpr const char *kNotRead = ", and the renderer reads JPEG and TIFF pictures";
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return std::string("it cannot be opened (") + std::strerror(errno) + ")";
  unsigned char head[12] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f.get());
  std::rewind(f.get());
  const long long bytes = file_bytes(path);
  if (n == 0) return "it is empty";
  if (starts_with(head, n, "\x89PNG\r\n\x1a\n", 8)) return std::string("it is a PNG picture") + kNotRead;
  if (starts_with(head, n, "GIF8", 4)) return std::string("it is a GIF picture") + kNotRead;
  if (starts_with(head, n, "BM", 2)) return std::string("it is a BMP picture") + kNotRead;
  if (starts_with(head, n, "RIFF", 4) && n >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return std::string("it is a WebP picture") + kNotRead;
  std::string problem;
  if (starts_with(head, n, "\xff\xd8\xff", 3)) problem = jpeg_problem(f.get(), bytes);
  else if (starts_with(head, n, "II*\0", 4) || starts_with(head, n, "MM\0*", 4)) problem = tiff_problem(path, bytes);
  else return "it is not a JPEG or TIFF picture";
  return problem.empty() ? "the renderer cannot read it" : problem;
}

}  // namespace host
