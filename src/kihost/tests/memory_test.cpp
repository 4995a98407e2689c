// The memory a model's faces, its textures' pictures and the render's threads take at
// their peak against the room the process has: the least known figure decides, a model
// that fits is let through and one that cannot is refused with the sizes and the
// figures named; the pictures are counted by their headers, once for each read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it uses FILE and size_t unannounced
#include <tiffio.h>

#include "host_memory.hpp"
#include "host_model.hpp"

namespace {

constexpr long long kGiB = 1ll << 30;

TEST(MemoryRoom, TheLeastKnownFigureDecides) {
  struct Case {
    host::MemoryRoom room;
    long long least;
  } cases[] = {
      {{}, -1},
      {{8 * kGiB, -1, -1, -1}, 8 * kGiB},
      {{8 * kGiB, 2 * kGiB, -1, -1}, 2 * kGiB},
      {{8 * kGiB, -1, 3 * kGiB, 5 * kGiB}, 3 * kGiB},
      {{-1, -1, -1, 0}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.room.least(), c.least);
}

TEST(MemoryRoom, FacesThatCannotFitAreRefusedWithTheFiguresOfTheEstimate) {
  const host::MemoryRoom room{11 * kGiB + kGiB / 2, -1, -1, -1};
  const long long threads8 = 8 * host::kPeakBytesPerThread;
  struct Case {
    long faces;
    int threads;
    const char *said;  // a part of the refusal, or null when the faces fit
  } cases[] = {
      {1, 1, nullptr},
      {1000000, 8, nullptr},
      {static_cast<long>((room.available - threads8) / host::kPeakBytesPerFace), 8, nullptr},  // just fits
      {static_cast<long>((room.available - threads8) / host::kPeakBytesPerFace) + 1, 8,
       "more than the 11.5 GB this process can have (of the machine's available memory and swap)"},
      // The 10^7-face model that took 17.3 GB at its peak.
      {10000000, 8,
       "the model draws 10000000 faces (its components' once for each instance), which take some 21.5 GB of memory "
       "to convert and render (2300 bytes a face and 16 MB for each of 8 threads), more than the 11.5 GB this "
       "process can have (of the machine's available memory and swap): not rendered"},
      {5000000, 1, nullptr},
      {5000000, 64, "16 MB for each of 64 threads"},  // the threads tip it over
      {LONG_MAX, 8, "which take some 8589934592.0 GB"},  // the product stays at the largest size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.faces << " faces on " << c.threads << " threads");
    const std::string why = host::memory_refusal(c.faces, c.threads, room);
    if (!c.said) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  EXPECT_EQ(host::memory_refusal(100000000, 8, host::MemoryRoom{}), "") << "nothing known: nothing refused";
  // The least figure is named with what sets it.
  EXPECT_NE(host::memory_refusal(10000, 1, host::MemoryRoom{8 * kGiB, -1, 1 << 20, -1})
                .find("1 MB this process can have (below the address-space limit)"),
            std::string::npos);
  EXPECT_NE(host::memory_refusal(10000, 1, host::MemoryRoom{8 * kGiB, 1 << 20, -1, -1}).find("control group"),
            std::string::npos);
}

// The pictures of a model's textures count 16 bytes a pixel, those longer than a
// texture can be 3 (read and let go); the refusal names their pixels and both figures.
TEST(MemoryRoom, TexturePicturesCountInTheEstimateWithTheirFiguresNamed) {
  const host::MemoryRoom room{2 * kGiB, -1, -1, -1};
  const long long threads = 4 * host::kPeakBytesPerThread;
  const long long fit = (room.available - threads - 2 * host::kPeakBytesPerFace) / host::kPeakBytesPerTexturePixel;
  struct Case {
    host::TexturePixels textures;
    const char *said;  // a part of the refusal, or null when they fit
  } cases[] = {
      {{fit, 0}, nullptr},
      {{fit + 1, 0}, "more than the 2.0 GB this process can have (of the machine's available memory and swap)"},
      {{64000000, 0}, nullptr},  // an 8000 x 8000 picture: 1 GB
      {{256000000, 0},
       "the model draws 2 faces (its components' once for each instance) and its textures' pictures hold 256000000 "
       "pixels, which take some 3.9 GB of memory to convert and render (2300 bytes a face, 16 bytes a texture pixel "
       "and 16 MB for each of 4 threads), more than the 2.0 GB this process can have"},
      {{0, 400000000}, nullptr},  // a 20000 x 20000 picture, let go: 1.2 GB
      {{64000000, 400000000},
       "hold 464000000 pixels (400000000 in pictures longer than a texture can be, read and left out), which take some "
       "2.1 GB of memory to convert and render (2300 bytes a face, 16 bytes a texture pixel, 3 bytes a pixel left out "
       "and 16 MB for each of 4 threads)"},
      {{LLONG_MAX, LLONG_MAX}, "which take some 8589934592.0 GB"},  // the sum stays at the largest size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.textures.textures << " + " << c.textures.left_out << " pixels");
    const std::string why = host::memory_refusal(2, 4, room, c.textures);
    if (!c.said) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
}

// A JPEG of 8 x 8 pixels whose frame header says width x height: the header is all
// that is read for the estimate.
std::string jpeg_claiming(int width, int height) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  unsigned char row[8 * 3] = {};
  JSAMPROW rows[1] = {row};
  while (c.next_scanline < 8) jpeg_write_scanlines(&c, rows, 1);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char *>(out), size);
  std::free(out);
  const std::size_t sof = bytes.find("\xff\xc0");
  bytes[sof + 5] = static_cast<char>(height >> 8), bytes[sof + 6] = static_cast<char>(height & 0xFF);
  bytes[sof + 7] = static_cast<char>(width >> 8), bytes[sof + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

void write_tiff(const std::string &path, int width, int height) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  TIFFClose(t);
}

// Every read of a picture counts: each material's texture and each image once for each
// instance that draws it, by the sizes the headers give; a file that is missing, no
// picture or no regular file counts nothing.
TEST(MemoryRoom, TexturePicturesAreCountedByTheirHeadersForEachRead) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kihost-textures-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = [&dir](const char *name, const std::string &bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string wide = file("wide.jpg", jpeg_claiming(8000, 4000)), long_one = file("long.jpg", jpeg_claiming(16385, 2)),
                    words = file("words.jpg", "no picture, only words");
  write_tiff((dir / "small.tif").string(), 30, 20);
  ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  host::Model m;
  for (const std::string &texture : {wide, wide, std::string(), (dir / "missing.jpg").string(), words,
                                     (dir / "fifo.jpg").string(), long_one}) {
    host::Material material;
    material.texture = texture;
    m.materials.push_back(material);
  }
  host::Image small;
  small.file = (dir / "small.tif").string();
  host::Definition d;
  d.entities.images.push_back(small);
  m.definitions.push_back(std::move(d));
  for (int i = 0; i < 3; ++i) m.entities.instances.emplace_back();  // definition 0, three times
  host::Group g;
  g.entities->images.push_back(small);
  m.entities.groups.push_back(std::move(g));
  const host::TexturePixels p = host::texture_pixels(m);
  EXPECT_EQ(p.textures, 2 * 8000 * 4000 + 4 * 30 * 20);
  EXPECT_EQ(p.left_out, 16385 * 2);
  std::filesystem::remove_all(dir);
}

TEST(MemoryRoom, ThisMachineTellsItsAvailableMemory) {
  const host::MemoryRoom room = host::memory_room();
  EXPECT_GT(room.available, 0);
  EXPECT_GT(room.least(), 0);
}

}  // namespace
