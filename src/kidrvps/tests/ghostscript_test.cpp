// An EPS document rendered by Ghostscript: the pixels come back within the dither,
// in place, with the vectors drawn over them where the image has them.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ps_fixture.h"

namespace {

using pstest::PsTest;

// The size keeps the test colours within a byte: the largest are 15 * 16 = 240 and 11 * 20 = 220.
constexpr KtInt32 kW = 16, kH = 12;

struct Raster {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // No range check: x and y must lie inside the raster. With a width of 16, pixel (2, 1) starts at
  // byte 3 * (16 + 2) = 54.
  const unsigned char *at(int x, int y) const { return rgb.data() + 3 * (size_t(y) * width + x); }
};

// The PPM Ghostscript writes; empty when it could not run.
Raster render(const std::string &eps) {
  const std::string base = ::testing::TempDir() + "ps_gs_" + std::to_string(::getpid());
  { std::ofstream(base + ".eps", std::ios::binary) << eps; }
  // At 72 dots per inch one PostScript point is one pixel, and -dEPSCrop takes the page size from
  // the bounding box, so a 16 by 12 image comes back as 16 by 12 pixels.
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=ppmraw -sOutputFile=" + base +
                              ".ppm " + base + ".eps 2>/dev/null";
  Raster r;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(base + ".ppm", std::ios::binary);
    // The header's fields, past any comment lines.
    auto field = [&in] {
      in >> std::ws;
      while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
      }
      std::string f;
      in >> f;
      return f;
    };
    field();
    r.width = std::atoi(field().c_str());
    r.height = std::atoi(field().c_str());
    field();
    // Exactly one whitespace byte parts the header from the pixels; skipping more could swallow
    // pixel bytes that look like spaces.
    in.get();
    r.rgb.resize(size_t(r.width) * r.height * 3);
    in.read(reinterpret_cast<char *>(r.rgb.data()), std::streamsize(r.rgb.size()));
  }
  std::remove((base + ".eps").c_str());
  std::remove((base + ".ppm").c_str());
  return r;
}

TEST_F(PsTest, GhostscriptDrawsTheDocumentLikeTheImage) {
  if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Ghostscript";
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  std::vector<KtNat8> rows(size_t(kW) * kH * 3);
  for (KtInt32 y = 0; y < kH; ++y)
    for (KtInt32 x = 0; x < kW; ++x) {
      KtNat8 *p = &rows[3 * (size_t(y) * kW + x)];
      p[0] = static_cast<KtNat8>(x * 16), p[1] = static_cast<KtNat8>(y * 20), p[2] = 128;
    }
  ASSERT_EQ(begin(kW, kH), 0u);
  for (KtInt32 y = 0; y < kH; ++y) ASSERT_EQ(KiDriverScanRGBNat8(k.d, y, &rows[3 * size_t(y) * kW]), 0u);
  const KtNat8 white[3] = {255, 255, 255};
  KiDriverColourRGBNat8(k.d, white);
  KiDriverLineThickness(k.d, 1.0f);
  line(0, 6, 16, 6);  // along the boundary between rows 5 and 6
  end();
  const Raster r = render(text());
  ASSERT_EQ(r.width, kW) << "Ghostscript did not render the document";
  ASSERT_EQ(r.height, kH);
  for (KtInt32 y = 0; y < kH; ++y)
    for (KtInt32 x = 0; x < kW; ++x) {
      const unsigned char *got = r.at(x, y);
      if (y == 5 || y == 6) {
        // Blue is 128 in the whole source, so a value above 148 can only come from the white line,
        // which is one unit thick and straddles both rows.
        EXPECT_GT(got[2], 128 + 20) << "the line lightens rows 5 and 6 at " << x;
        continue;
      }
      const KtNat8 *want = &rows[3 * (size_t(y) * kW + x)];
      // The dither moves a component by at most one; the second step leaves room for rounding in
      // the renderer.
      for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int(got[c]) - int(want[c])), 2) << x << "," << y << " " << c;
    }
}

}  // namespace
