// The PostScript driver's documents: header, rows, joined lines, dashes and
// primitives, as text.

#include <cstdlib>
#include <string>

#include <array>
#include <cmath>

#include "ki_fault.hpp"
#include "ki_image_file.hpp"
#include "ps_fixture.h"

namespace {

using pstest::count_of;
using pstest::PsTest;

// Each value of a data line as a number.
std::vector<int> hex_values(const std::string &line) {
  // Two hex digits make one value, so "00ff" gives 0 and 255; an odd last digit is ignored.
  std::vector<int> v;
  for (size_t i = 0; i + 1 < line.size(); i += 2) v.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
  return v;
}

// Answers what follows the first anchor up to the end of its line. An anchor ending in a newline
// therefore picks the next line, and passes over a definition such as "/colour_image {".
std::string line_after(const std::string &text, const std::string &anchor) {
  const size_t at = text.find(anchor);
  if (at == std::string::npos) return {};
  const size_t start = at + anchor.size();
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(PsTest, TwoPixelRowIsDitheredTheSameEveryRun) {
  const KtNat8 row[6] = {0, 0, 0, 255, 255, 255};
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const size_t m = mark();
    ASSERT_EQ(begin(2, 1), 0u);
    ASSERT_EQ(KiDriverScanRGBNat8(k.d, 0, row), 0u);
    end();
    const std::string doc = since(m);
    EXPECT_NE(doc.find("/picstr 2 string def\n/colour_image { 2 1 8 [ 2 0 0 -1 0 1] "
                       "{ currentfile picstr readhexstring pop }\nfalse 3 colorimage } def\n"
                       "gsave\n2 1 scale\ncolour_image\n"),
              std::string::npos)
        << doc;
    const std::string data = line_after(doc, "colour_image\n");
    ASSERT_EQ(data.size(), 12u) << data;
    const std::vector<int> v = hex_values(data);
    for (size_t i = 0; i < 6; ++i) EXPECT_LE(std::abs(v[i] - row[i]), 1) << i;
    // The draws are those of lrand48 after srand48(123456).
    srand48(123456);
    // One draw is used for each component, in order, even where clamping hides it: 3 adds one, 0
    // takes one away, 1 and 2 change nothing. So 0 comes out as 0 or 1, and 255 as 254 or 255.
    for (size_t i = 0; i < 6; ++i) {
      const long r = lrand48() & 3;
      const int want = r == 3 ? std::min(row[i] + 1, 255) : r == 0 ? std::max(row[i] - 1, 0) : row[i];
      EXPECT_EQ(v[i], want) << i;
    }
    EXPECT_NE(doc.find(data + "\ngrestore\n"), std::string::npos) << "the image's gsave is closed after H rows";
    if (run == 0) first = doc;
  }
  // The first document starts the file, so its size is where the second begins. They match only if
  // the draws are seeded anew for each document.
  EXPECT_EQ(since(first.size()), first);
}

TEST_F(PsTest, SegmentsJoinIntoPolylines) {
  struct Case {
    std::vector<std::array<KtInt32, 4>> segments;
    size_t mt, lt;
    std::string ending;
  };
  // The third segment of the second case returns to the start (0, 0), so it is written as cp
  // instead of a third lt.
  const Case cases[] = {
      {{{0, 0, 10, 0}, {10, 0, 10, 10}}, 1, 2, "st\n"},
      {{{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 0}}, 1, 2, "cp\nst\n"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(begin(20, 20), 0u);
    const size_t m = mark();
    for (auto &s : c.segments) ASSERT_EQ(line(s[0], s[1], s[2], s[3]), 0u);
    EXPECT_EQ(since(m), "") << "pending until a flush";
    end();
    const std::string body = since(m);
    EXPECT_EQ(count_of(body, " mt\n"), c.mt) << body;
    EXPECT_EQ(count_of(body, " lt\n"), c.lt) << body;
    EXPECT_NE(body.find(" lt\n" + c.ending), std::string::npos) << body;
    EXPECT_EQ(count_of(body, "cp\n"), c.ending == "cp\nst\n" ? 1u : 0u);
  }
  // Page mode turns x over: (W - x, y).
  ASSERT_EQ(begin(20, 20), 0u);
  const size_t m = mark();
  line(1, 2, 5, 7);
  line(9, 9, 3, 3);  // does not join: the first is written alone
  // With W = 20 the x values become 20 - 1 = 19 and 20 - 5 = 15. A lone segment takes the short l
  // form, and the second one stays pending until end().
  EXPECT_EQ(since(m), "19 2 15 7 l\n");
  end();
}

TEST_F(PsTest, EncapsulatedCoordinatesOffsetsAndUnits) {
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  set(KI_CONTROL_DRIVER_XOFFSET, ki::data_nat32(100));
  set(KI_CONTROL_DRIVER_YOFFSET, ki::data_nat32(static_cast<KtNat32>(-5)));
  ASSERT_EQ(begin(20, 20), 0u);
  size_t m = mark();
  line(1, 2, 5, 7);
  line(-3, 0, 0, 0);  // a negative coordinate stays negative
  // Encapsulated documents turn y over instead: x + 100 and 20 - y - 5, so (1, 2) becomes (101,
  // 13) and (5, 7) becomes (105, 8).
  EXPECT_EQ(since(m), "101 13 105 8 l\n");
  m = mark();
  const KtInt32 circle[3] = {4, 6, 3};
  const KtInt32 *numbers[1] = {circle};
  KtImagePrimitivePoints record{};
  record.image = const_cast<KtInt32 **>(numbers);
  // The centre (4, 6) becomes (104, 20 - 6 - 5 = 9) and the radius stays 3. The second line is
  // still pending afterwards: a filled circle does not flush it, end() does.
  ASSERT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_CIRCLE_FILL, 1, &record), 0u);
  EXPECT_EQ(since(m), "% output driver primitive circle.\nnp\n104.000000 9.000000 3.000000 0.0 360.0 arc\nfill\n\n")
      << "circles are placed like lines";
  m = mark();
  end();
  EXPECT_EQ(since(m).rfind("97 15 100 15 l\n", 0), 0u);

  set(KI_CONTROL_DRIVER_XOFFSET, ki::data_nat32(0));
  set(KI_CONTROL_DRIVER_YOFFSET, ki::data_nat32(0));
  set(KI_CONTROL_DRIVER_LOGICAL_UNITS, ki::imgfile::data_enum(1));
  // Controls outlive a document, which is why the offsets were cleared first. In this unit the x
  // distance of 10 is written as 28, and y = 0 still lands at the height, 100.
  ASSERT_EQ(begin(100, 100), 0u);
  m = mark();
  line(0, 0, 10, 0);
  end();
  EXPECT_EQ(line_after(since(m), ""), "0 100 28 100 l");
}

TEST_F(PsTest, DocumentStructure) {
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  set(KI_CONTROL_PS_CREATOR, ki::data_string("me\nand you"));
  ASSERT_EQ(begin(3, 2), 0u);
  end();
  const std::string eps = text();
  // The line break in the creator becomes a space; left in, it would end the comment and put "and
  // you" on a header line of its own.
  EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 3 2\n%%Creator: me and you\n"
                      "%%Title: (No title)\n%%EndComments\n%%EndProlog\n",
                      0),
            0u)
      << eps;
  EXPECT_EQ(count_of(eps, "gsave"), count_of(eps, "grestore")) << eps;
  EXPECT_NE(eps.find("0.25 setlinewidth\n0 setlinejoin\n[]0 setdash\nnp\n"), std::string::npos);

  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(0));
  _data title = ki::data_string("a (b) \\c");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  size_t m = mark();
  ASSERT_EQ(begin(3, 2), 0u);
  end();
  const std::string page = since(m);
  EXPECT_EQ(page.rfind("%!PS-Adobe-3.0\n%%DocumentFonts: AvantGarde-Demi\n%%EndProlog\n", 0), 0u) << page;
  EXPECT_NE(page.find("2.000000 3.000000 div aspect_ratio ge\n"), std::string::npos);
  // Parentheses and backslashes have a meaning inside a PostScript string, so each gets a
  // backslash before it: a (b) \c is written as a \(b\) \\c.
  EXPECT_NE(page.find("( a \\(b\\) \\\\c ) true charpath gsave\n"), std::string::npos) << page;
  EXPECT_EQ(count_of(page, "gsave"), count_of(page, "grestore")) << page;
  EXPECT_TRUE(page.ends_with("grestore\nshowpage\n%%Trailer\n"));
}

TEST_F(PsTest, EllipsesAndArcsRestoreTheGraphicsState) {
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  ASSERT_EQ(begin(20, 20), 0u);
  const KtInt32 ellipse[4] = {5, 5, 4, 2};
  const KtFloat arc[6] = {10, 10, 3, 3, 0, 90};
  const void *e[1] = {ellipse}, *a[1] = {arc};
  KtImagePrimitivePoints er{}, ar{};
  er.values = e;
  ar.values = a;
  const size_t m = mark();
  EXPECT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_ELLIPSE, 1, &er), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_ARC_FILL | KI_IMAGE_PRIM_ARC_PIE | KI_IMAGE_PRIM_ARC_CHORD, 1, &ar),
            0u);
  const std::string body = since(m);
  EXPECT_EQ(count_of(body, "gsave"), 2u);
  EXPECT_EQ(count_of(body, "grestore"), 2u) << body;
  // The radii 4 and 2 are applied by scaling a unit circle, with y negative because image rows run
  // down while PostScript's y runs up. The matrix is put back before stroke, as the pen would
  // otherwise be stretched by the same scale.
  EXPECT_NE(body.find("5.000000 15.000000 translate\n4.000000 -2.000000 scale\n0 0 1 0 360 arc\ncmtx setmatrix\nstroke\n"),
            std::string::npos)
      << body;
  // With both flags given the pie wins: the path starts at the centre, so arc joins it with a
  // straight line and closepath brings the edge back there.
  EXPECT_NE(body.find("0 0 moveto\nclosepath\n0 0 1 0.000000 90.000000 arc\ncmtx setmatrix\nclosepath\nfill\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(KiDriverImagePrimitive(k.d, 0x800, 1, &er), KI_DRIVER_NOT_HANDLED);
  end();
}

TEST_F(PsTest, DashPatterns) {
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  ASSERT_EQ(begin(20, 20), 0u);
  const KtFloat equal[4] = {3, 3, 3, 3}, mixed[4] = {4, 2, 1, 2}, zero[2] = {5, 0};
  size_t m = mark();
  // The count is of dash and gap pairs, so 2 reads four numbers. As all four are 3 the array
  // shrinks to one, which PostScript repeats for dashes and gaps alike.
  EXPECT_EQ(KiDriverLinePattern(k.d, equal, 2), 0u);
  EXPECT_EQ(since(m), "[   3 ]0 setdash\n");
  m = mark();
  EXPECT_EQ(KiDriverLinePattern(k.d, mixed, 2), 0u);
  EXPECT_EQ(since(m), "[   4   2   1   2 ]0 setdash\n");
  {
    kitest::DiagnosticCapture diags;
    m = mark();
    EXPECT_EQ(KiDriverLinePattern(k.d, zero, 1), KI_COND_BAD_ARG);
    EXPECT_TRUE(diags.has(600));
    EXPECT_EQ(since(m), "");
  }
  // Count 0: no lines at all until another pattern.
  EXPECT_EQ(KiDriverLinePattern(k.d, nullptr, 0), 0u);
  m = mark();
  line(0, 0, 5, 5);
  KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_POLYLINE, 0, nullptr);
  EXPECT_EQ(KiDriverLinePattern(k.d, nullptr, -1), 0u);
  // The line drawn while lines were off is dropped, not kept pending, so the return to solid lines
  // (count -1) is the sole output.
  EXPECT_EQ(since(m), "[]0 setdash\n");
  end();
  // The kept pattern is the one the next document starts with.
  m = mark();
  EXPECT_EQ(KiDriverLinePattern(k.d, mixed, 2), 0u);
  ASSERT_EQ(begin(20, 20), 0u);
  EXPECT_NE(since(m).find("[   4   2   1   2 ]0 setdash\nnp\n"), std::string::npos);
  end();
}

TEST_F(PsTest, PolygonsAndPendingLines) {
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  ASSERT_EQ(begin(20, 20), 0u);
  KtInt32 p0[2] = {1, 1}, p1[2] = {5, 1}, p2[2] = {5, 5};
  KtInt32 *points[3] = {p0, p1, p2};
  KtImagePrimitivePoints record{};
  record.image = points;
  const KtBitfield fill = KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_IMAGE_POINTS;
  const KtBitfield both = fill | KI_IMAGE_PRIM_POLYLINE;

  line(0, 0, 10, 0);
  line(10, 0, 10, 10);
  size_t m = mark();
  ASSERT_EQ(KiDriverImagePrimitive(k.d, fill, 3, &record), 0u);
  // A plain fill flushes the joined lines first. The polygon's y is turned over too, (1, 1) giving
  // 1 19, and its path goes back to the first point with a last lt rather than cp.
  EXPECT_EQ(since(m), "0 20 mt\n10 20 lt\n10 10 lt\nst\n1 19 mt\n5 19 lt\n5 15 lt\n1 19 lt\nfill\n");

  line(0, 0, 10, 0);
  line(10, 0, 10, 10);
  m = mark();
  ASSERT_EQ(KiDriverImagePrimitive(k.d, both, 3, &record), 0u);
  // With an outline asked for as well, the path is written twice, once to fill and once to stroke,
  // where cp is added; the earlier segments come out only at end().
  EXPECT_EQ(since(m), "1 19 mt\n5 19 lt\n5 15 lt\n1 19 lt\nfill\n1 19 mt\n5 19 lt\n5 15 lt\n1 19 lt\ncp\nst\n")
      << "the segments wait";
  m = mark();
  end();
  EXPECT_EQ(since(m).rfind("0 20 mt\n10 20 lt\n10 10 lt\nst\n", 0), 0u);

  ASSERT_EQ(begin(20, 20), 0u);
  m = mark();
  ASSERT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_IMAGE_POINTS, 3, &record), 0u);
  KiDriverLineThickness(k.d, 2.0f);
  EXPECT_EQ(since(m), "1 19 mt\n5 19 lt\n5 15 lt\nst\n2 setlinewidth\n");
  EXPECT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_POLYGON, 3, &record), KI_DRIVER_NOT_HANDLED)
      << "neither image nor screen points";
  end();
}

TEST_F(PsTest, LineThickness) {
  set(KI_CONTROL_DRIVER_LOGICAL_UNITS, ki::imgfile::data_enum(4));
  set(KI_CONTROL_DRIVER_SCALE, ki::data_float(2.0f));
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  // The units were set before the scale because choosing them sets the scale too, as the Controls
  // test shows.
  ASSERT_EQ(begin(20, 20), 0u);
  struct Case {
    KtFloat t;
    const char *written;
  };
  // 1.5 times the scale 2 is 3. Zero is written as 1, and a negative or NaN thickness as 0.5, so
  // none of these reaches setlinewidth as it is.
  for (const Case &c : {Case{0, "1 setlinewidth\n"}, Case{-3, "0.5 setlinewidth\n"}, Case{1.5f, "3 setlinewidth\n"},
                        Case{std::nanf(""), "0.5 setlinewidth\n"}}) {
    const size_t m = mark();
    EXPECT_EQ(KiDriverLineThickness(k.d, c.t), 0u);
    EXPECT_EQ(since(m), c.written) << c.t;
  }
  end();
}

TEST_F(PsTest, Controls) {
  EXPECT_STREQ(get(KI_CONTROL_DRIVER_NAME).value.string, "kidrvps");
  EXPECT_STREQ(get(KI_CONTROL_DRIVER_FILE_SUFFIX).value.string, ".ps");
  EXPECT_EQ(get(KI_CONTROL_DRIVER_CAPABILITY).value.bits, 0x7A10u);
  EXPECT_EQ(set(KI_CONTROL_DRIVER_NAME, ki::data_string("x")), KI_COND_BAD_ARG);

  EXPECT_EQ(set(KI_CONTROL_PS_MODE, ki::imgfile::data_enum(1)), 0u);
  EXPECT_EQ(get(KI_CONTROL_PS_MODE).value.int32, 1);
  set(KI_CONTROL_PS_ENCAPSULATED, ki::data_bool(1));
  const KtNat8 row[3] = {30, 60, 90};
  ASSERT_EQ(begin(1, 1), 0u);
  KiDriverScanRGBNat8(k.d, 0, row);
  end();
  const std::string grey = text();
  EXPECT_NE(grey.find("/grey_image { 1 1 8 [ 1 0 0 -1 0 1 ] { currentfile picstr readhexstring pop } image } def\n"),
            std::string::npos);
  const int value = std::stoi(line_after(grey, "grey_image\n"), nullptr, 16);
  // The grey is the plain mean, (30 + 60 + 90) / 3 = 60, with one step for the dither; weights of
  // 0.30, 0.59 and 0.11 would give about 54.
  EXPECT_LE(std::abs(value - 60), 1);
  EXPECT_EQ(set(KI_CONTROL_PS_MODE, ki::imgfile::data_enum(7)), 0u);
  EXPECT_EQ(get(KI_CONTROL_PS_MODE).value.int32, 0);

  {
    kitest::DiagnosticCapture diags;
    set(KI_CONTROL_DRIVER_SCALE, ki::data_float(3.0f));
    EXPECT_TRUE(diags.has(598));
    EXPECT_EQ(get(KI_CONTROL_DRIVER_SCALE).value.flt, 1.0f);
    set(KI_CONTROL_DRIVER_LOGICAL_UNITS, ki::imgfile::data_enum(2));
    EXPECT_EQ(get(KI_CONTROL_DRIVER_SCALE).value.flt, 0.072f);
    set(KI_CONTROL_DRIVER_LOGICAL_UNITS, ki::imgfile::data_enum(9));
    EXPECT_TRUE(diags.has(599));
    // Unknown units fall back to 0, which also puts the scale back from 0.072 to 1.
    EXPECT_EQ(get(KI_CONTROL_DRIVER_LOGICAL_UNITS).value.int32, 0);
    EXPECT_EQ(get(KI_CONTROL_DRIVER_SCALE).value.flt, 1.0f);
  }

  // The creator is the driver's own copy.
  std::string creator = "studio";
  set(KI_CONTROL_PS_CREATOR, ki::data_string(creator.c_str()));
  creator.assign("overwritten");
  EXPECT_STREQ(get(KI_CONTROL_PS_CREATOR).value.string, "studio");

  set(KI_CONTROL_DRIVER_GAMMA, ki::data_double(2.2));
  EXPECT_EQ(get(KI_CONTROL_DRIVER_GAMMA).value.dbl, 2.2);
  // First and last column, then first and last row: a last column of 0, a last row of 0 and a
  // first column past the last are each refused.
  EXPECT_EQ(KiDriverImageBegin(k.d, 0, 0, 0, 5), KI_COND_BAD_ARG);
  EXPECT_EQ(KiDriverImageBegin(k.d, 0, 5, 0, 0), KI_COND_BAD_ARG);
  EXPECT_EQ(KiDriverImageBegin(k.d, 9, 5, 0, 5), KI_COND_BAD_ARG) << "no columns";
  EXPECT_EQ(KiDriverInputTest(k.d, nullptr), KI_DRIVER_NOT_HANDLED);
  ASSERT_EQ(begin(4, 3), 0u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_WIDTH).value.int32, 4);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_HEIGHT).value.int32, 3);
  end();
}

TEST_F(PsTest, StreamErrorsAreReported) {
  FILE *closed_for_writing = std::fopen("/dev/null", "r");
  ASSERT_NE(closed_for_writing, nullptr);
  set(KI_CONTROL_DRIVER_FILE, ki::data_ptr(closed_for_writing));
  kitest::DiagnosticCapture diags;
  // The stream is open for reading only, so writes fail. Begin still answers 0 and reports through
  // diagnostic 100; the row's own status does tell, with 2.
  ASSERT_EQ(begin(1, 1), 0u);
  EXPECT_TRUE(diags.has(100));
  const KtNat8 row[3] = {1, 2, 3};
  EXPECT_EQ(KiDriverScanRGBNat8(k.d, 0, row), 2u);
  diags.clear();
  end();
  EXPECT_TRUE(diags.has(100));
  set(KI_CONTROL_DRIVER_FILE, ki::data_ptr(file));
  std::fclose(closed_for_writing);
}

TEST_F(PsTest, CacheGrowthWithoutMemory) {
  ASSERT_EQ(begin(2000, 10), 0u);
  KtStatus failed = 0;
  ki::fault::arm(ki::fault::Site::allocate, 1);
  // Each segment starts where the last one ended, so they form one polyline that outgrows its
  // cache within 600 steps; the loop stops at the refused segment.
  for (KtInt32 x = 0; x < 600 && !failed; ++x) failed = line(x, 0, x + 1, 0);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(failed, KI_COND_NO_MEMORY);
  const size_t m = mark();
  end();
  const std::string body = since(m);
  EXPECT_EQ(count_of(body, " lt\n"), 500u) << "the joined points so far are kept";
}

}  // namespace
