// The screen-buffer object: defaults, planes and their allocation, controls, the
// sub-image and the area the planes hold, precisions, clearing, copies, bad objects
// and what happens when memory runs out.

#include <cmath>
#include <functional>

#include "ki_fault.hpp"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG, kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtScreenBufferVal kAll = KI_SCREEN_BUFFER_ALL_PLANES;

// Pass status when a refusal is expected. Without it a failed read goes unnoticed here, and the
// caller gets the colour member of an unset value.
KtColour pixel_colour(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtStatus *status = nullptr) {
  _data v = ki::data_none();
  const KtStatus s = KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
  if (status) *status = s;
  return v.value.colour;
}

// Reads the float member without looking at the type or the status, so it suits alpha and depth
// only. The counter plane yields a KI_TYPE_NAT32 value and has to be read directly.
KtFloat pixel_float(_KtScreenBuffer *sb, KtScreenBufferVal plane, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, plane, x, y, &v);
  return v.value.flt;
}

// The figure covers the record itself plus its planes. Tests compare differences against a bare
// value measured in the same test, so they do not depend on the size of the record.
KtNat32 record_bytes(_KtScreenBuffer *sb) {
  _data m = get(sb, KI_CONTROL_SCREEN_BUFFER_MEMORY);
  return m.value.nat32;
}

// Returns {x0, x1, y0, y1}, all inclusive. The 9s make a call that fails to write its result stand
// out, since no test expects that rectangle.
std::vector<KtNat32> sub_image(_KtScreenBuffer *sb) {
  KtNat32 r[4] = {9, 9, 9, 9};
  KiScreenBufferGetSubImage(sb, r);
  return {r[0], r[1], r[2], r[3]};
}

// The ten row operations, as one signature.
struct RowFunction {
  // Must match the text the library puts in diagnostic 759, because the row index test compares
  // the two.
  const char *name;
  // Selects the expected refusal when a plane is missing: 727 for writes, 726 for reads.
  bool set;
  std::function<KtStatus(_KtScreenBuffer *, KtNat32)> call;
};
// Keep the order: one test picks entries 2 and 4 by index as the RGBA and RGBZ writes. New entries
// belong at the end.
std::vector<RowFunction> row_functions() {
  // Static, so the lambdas can use the arrays without capturing them after this function has
  // returned. They hold one row of 20 columns at five floats or three bytes a pixel; a wider
  // buffer would overrun them. Reads leave their results here for later writes, so tests should
  // not rely on the contents.
  static KtFloat floats[20 * 5];
  static KtNat8 bytes[20 * 3];
  return {
      {"SetScanRGBFloat", true, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferSetScanRGBFloat(s, r, floats); }},
      {"GetScanRGBFloat", false, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferGetScanRGBFloat(s, r, floats); }},
      {"SetScanRGBAFloat", true, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferSetScanRGBAFloat(s, r, floats); }},
      {"GetScanRGBAFloat", false, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferGetScanRGBAFloat(s, r, floats); }},
      {"SetScanRGBZFloat", true, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferSetScanRGBZFloat(s, r, floats); }},
      {"GetScanRGBZFloat", false, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferGetScanRGBZFloat(s, r, floats); }},
      {"SetScanRGBAZFloat", true, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferSetScanRGBAZFloat(s, r, floats); }},
      {"GetScanRGBAZFloat", false, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferGetScanRGBAZFloat(s, r, floats); }},
      {"SetScanRGBNat8", true, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferSetScanRGBNat8(s, r, bytes); }},
      {"GetScanRGBNat8", false, [](_KtScreenBuffer *s, KtNat32 r) { return KiScreenBufferGetScanRGBNat8(s, r, bytes); }},
  };
}

/* ---- a new screen buffer --------------------------------------------------------------------------- */

TEST(ScreenBuffer, NewBufferHasDefaultsAndNoPlanes) {
  Kernel k;
  ASSERT_EQ(k.start & KI_STATUS_FAIL, 0u);
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  ASSERT_NE(sb, nullptr);
  // Starts non-zero so that the zero expected below must have been written by the call.
  KtScreenBufferVal contents = 99;
  ASSERT_EQ(KiScreenBufferCheckContents(sb, &contents), 0u);
  EXPECT_EQ(contents, 0u);
  EXPECT_EQ(sub_image(sb), (std::vector<KtNat32>{0, 19, 0, 19}));
  // Only controls whose value fills a 32-bit word are in this table, because the loop compares
  // booleans, enums and bit fields alike through value.nat32. Byte and float controls are checked
  // separately after it.
  struct Row {
    KtNat32 id;
    KtType type;
    KtNat32 word;
  } rows[] = {
      {KI_CONTROL_SCREEN_BUFFER_WIDTH, KI_TYPE_NAT32, 20},
      {KI_CONTROL_SCREEN_BUFFER_HEIGHT, KI_TYPE_NAT32, 20},
      {KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP, KI_TYPE_ENUM, 0x450001},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNCTION, KI_TYPE_ENUM, 0x450000},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, KI_TYPE_ENUM, 0x450004},
      {KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP, KI_TYPE_ENUM, 0x450000},
      {KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY, KI_TYPE_NAT32, 0},
      {KI_CONTROL_SCREEN_BUFFER_FLAGS, KI_TYPE_BITFIELD, 0},
  };
  for (const Row &r : rows) {
    // Starts at 1 so that a get that never reports a status fails the check.
    KtStatus s = 1;
    _data v = get(sb, r.id, &s);
    EXPECT_EQ(s, 0u) << std::hex << r.id;
    EXPECT_EQ(v.type, r.type) << std::hex << r.id;
    EXPECT_EQ(v.value.nat32, r.word) << std::hex << r.id;
  }
  _data ref = get(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE), mask = get(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK);
  EXPECT_EQ(ref.type, KtType{KI_TYPE_NAT8});
  EXPECT_EQ(ref.value.nat8, 1);
  EXPECT_EQ(mask.value.nat8, 255);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT).value.flt, 0.5f);
  // Even without planes the count is not zero, as the record itself is included.
  EXPECT_GT(record_bytes(sb), 0u);
  for (KtScreenBufferVal plane : {KI_SCREEN_BUFFER_COLOUR, KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_DEPTH}) {
    KtEnum p = 0;
    // A plane's precision can be asked before the plane has data; allocation later uses the stored
    // code.
    EXPECT_EQ(KiScreenBufferGetPrecision(sb, plane, &p), 0u);
    EXPECT_EQ(p, KI_SCREEN_BUFFER_PRECISION_FLOAT);
  }
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBuffer, RowsFailUntilPlanesAreAllocated) {
  Kernel k;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  kitest::DiagnosticCapture capture;
  for (const RowFunction &f : row_functions()) {
    capture.clear();
    // Each operation must fail with exactly one diagnostic. An RGBAZ row lacks three planes here,
    // yet it reports once, not once per plane.
    EXPECT_EQ(f.call(sb, 0), kBad) << f.name;
    ASSERT_EQ(capture.all().size(), 1u) << f.name;
    EXPECT_EQ(capture.all()[0].number, f.set ? 727u : 726u) << f.name;
    EXPECT_EQ(capture.all()[0].module, 69u);
  }
  // With all planes present every row format has what it needs, so the whole list can run without
  // exceptions.
  ASSERT_EQ(KiScreenBufferAllocateData(sb, kAll), 0u);
  for (const RowFunction &f : row_functions()) EXPECT_EQ(f.call(sb, 0), 0u) << f.name;
  // RGBA rows need alpha, RGBZ rows depth.
  KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_ALPHA);
  capture.clear();
  // With alpha freed, the RGBA write (entry 2) is refused while the RGBZ write (entry 4) goes
  // through. The single 727 below therefore belongs to the RGBA call.
  EXPECT_EQ(row_functions()[2].call(sb, 0), kBad);
  EXPECT_EQ(row_functions()[4].call(sb, 0), 0u);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{727});
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBuffer, RowIndexCountsFromTheSubImage) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(20, 20, KI_SCREEN_BUFFER_COLOUR);
  // Columns 2 to 5 and rows 4 to 9, both ends included: rows of four pixels, with row indices from
  // 0 to 9 - 4 = 5.
  const KtNat32 rect[4] = {2, 5, 4, 9};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
  kitest::DiagnosticCapture capture;
  for (const RowFunction &f : row_functions()) {
    // The buffer has only a colour plane, so formats that carry alpha or depth would be refused
    // for that reason and not for their row index. The two RGB float and two RGB byte operations
    // remain.
    if (std::string(f.name).find("RGBA") != std::string::npos || std::string(f.name).find("Z") != std::string::npos)
      continue;
    EXPECT_EQ(f.call(sb, 5), 0u) << f.name << ": y1 - y0 is the last row";
    capture.clear();
    EXPECT_EQ(f.call(sb, 6), kBad) << f.name;
    ASSERT_EQ(capture.numbered(759).size(), 1u) << f.name;
    const kitest::Diagnostic d = capture.numbered(759)[0];
    ASSERT_EQ(d.strings.size(), 1u);
    EXPECT_EQ(d.strings[0], f.name);
    ASSERT_EQ(d.args.size(), 4u);
    // Arguments 1 to 3 are the row asked for and the sub-image's first and last row. The row is
    // reported as passed in, 6, and not as image row 10.
    EXPECT_EQ(d.args[1].value.nat32, 6u);
    EXPECT_EQ(d.args[2].value.nat32, 4u);
    EXPECT_EQ(d.args[3].value.nat32, 9u);
    // Added to y0 = 4 the index wraps to 3, a valid row of the image. The check must therefore be
    // made on the index itself and not on the sum.
    EXPECT_EQ(f.call(sb, 0xFFFFFFFFu), kBad) << f.name << ": a row before the sub-image";
  }
  // Row 0 is image row 4: its first pixel is column 2.
  KtFloat row[4 * 3];
  for (int i = 0; i < 12; ++i) row[i] = 0.25f;
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(sb, 0, row), 0u);
  EXPECT_EQ(pixel_colour(sb, 2, 4).r, 0.25f);
  // The neighbours to the left and above still hold the initial 0, so neither the column nor the
  // row offset is one too small.
  EXPECT_EQ(pixel_colour(sb, 1, 4).r, 0.0f);
  EXPECT_EQ(pixel_colour(sb, 2, 3).r, 0.0f);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBuffer, AllocatedPlanesStartAtTheirInitialValues) {
  Kernel k;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 bare = record_bytes(sb);
  ASSERT_EQ(KiScreenBufferAllocateData(sb, kAll), 0u);
  KtScreenBufferVal contents = 0;
  KiScreenBufferCheckContents(sb, &contents);
  EXPECT_EQ(contents, kAll);
  // 400 pixels at 12 bytes of colour, 4 of alpha, 4 of depth and 1 of counter make 8400 bytes on
  // top of the record.
  EXPECT_EQ(record_bytes(sb), bare + 400u * (12 + 4 + 4 + 1));
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits & KI_SCREEN_BUFFER_FLAG_WHOLE_IMAGE,
            KI_SCREEN_BUFFER_FLAG_WHOLE_IMAGE);
  // The first and last row and column are included, so a fill that stops short of the end of a
  // plane is caught.
  for (KtNat32 y : {0u, 19u})
    for (KtNat32 x : {0u, 7u, 19u}) {
      const KtColour c = pixel_colour(sb, x, y);
      EXPECT_EQ(c.r + c.g + c.b, 0.0f);
      EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_ALPHA, x, y), 1.0f);
      EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_DEPTH, x, y), 1.0e20f);
      _data n = ki::data_none();
      ASSERT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &n), 0u);
      EXPECT_EQ(n.type, KtType{KI_TYPE_NAT32});
      EXPECT_EQ(n.value.nat32, 0u);
    }
  KtNat32 bits = 0;
  const KtFloat depth = pixel_float(sb, KI_SCREEN_BUFFER_DEPTH, 3, 3);
  // Compares the bit pattern of the initial depth: 1.0e20 as a 32-bit float is 0x60AD78EC. memcpy
  // reads the bits without breaking the aliasing rules.
  std::memcpy(&bits, &depth, 4);
  EXPECT_EQ(bits, 0x60AD78ECu);
  // Freeing a plane gives its bytes back and switches its stage off.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, ki::data_bool(1)), 0u);
  // The three switches were accepted only because their planes exist. Freeing the planes has to
  // clear them, or a stage would stay on with no data behind it.
  ASSERT_EQ(KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH | KI_SCREEN_BUFFER_COUNTER), 0u);
  // Only colour is left: 400 x 12 = 4800 bytes above the bare record.
  EXPECT_EQ(record_bytes(sb), bare + 400u * 12);
  for (KtNat32 id : {KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST,
                     KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST})
    EXPECT_EQ(get(sb, id).value.boolean, 0u) << std::hex << id;
  KiScreenBufferDestroy(sb);
}

/* ---- controls -------------------------------------------------------------------------------------- */

TEST(ScreenBufferControls, SwitchesNeedTheirPlanes) {
  Kernel k;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  kitest::DiagnosticCapture capture;
  struct Row {
    KtNat32 id;
    KtScreenBufferVal plane;
    KtNat32 refusal;
  } rows[] = {{KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, KI_SCREEN_BUFFER_DEPTH, 721},
              {KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, KI_SCREEN_BUFFER_ALPHA, 722},
              {KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, KI_SCREEN_BUFFER_COUNTER, 723}};
  // Each pass allocates its own plane only after the refusal was seen. In later passes planes from
  // earlier ones already exist, which shows that each switch looks at its own plane and not at
  // whether there is any data.
  for (const Row &r : rows) {
    capture.clear();
    EXPECT_EQ(set(sb, r.id, ki::data_bool(1)), kBad);
    EXPECT_EQ(numbers(capture), std::vector<KtNat32>{r.refusal});
    EXPECT_EQ(get(sb, r.id).value.boolean, 0u) << "unchanged";
    EXPECT_EQ(set(sb, r.id, ki::data_bool(0)), 0u) << "off is always taken";
    ASSERT_EQ(KiScreenBufferAllocateData(sb, r.plane), 0u);
    EXPECT_EQ(set(sb, r.id, ki::data_bool(1)), 0u);
    EXPECT_EQ(get(sb, r.id).value.boolean, 1u);
  }
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferControls, ValuesReadOnlyKeysAndUnknownIds) {
  Kernel k;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  kitest::DiagnosticCapture capture;
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(1.0f)), 0u);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT).value.flt, 1.0f);
  // The value goes in as a 32-bit number and comes back as a byte: 0x131 keeps 0x31.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE, ki::data_nat32(0x131)), 0u);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE).value.nat8, 0x31) << "the low byte";
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS, ki::data_bits(0x30)), 0u);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits, 0x30u) << "the whole word";

  const KtNat32 before = record_bytes(sb);
  capture.clear();
  // Writing a read-only control returns 0, so the status does not reveal that the value was
  // dropped. Only diagnostic 1164 and the unchanged count below do.
  EXPECT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_MEMORY, ki::data_nat32(7)), 0u);
  EXPECT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY, ki::data_nat32(7)), 0u);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{1164, 1164}));
  for (const auto &d : capture.all()) EXPECT_TRUE(d.args.empty()) << d.number;
  EXPECT_EQ(record_bytes(sb), before);

  capture.clear();
  KtStatus s = 0;
  // An id that is not a control and a control that cannot be read give the same diagnostic, 725,
  // with no arguments to tell them apart.
  EXPECT_EQ(set(sb, 0x450006u, ki::data_nat32(1)), kBad);
  get(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &s);
  EXPECT_EQ(s, kBad) << "the size is not readable";
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{725, 725}));
  for (const auto &d : capture.all()) EXPECT_TRUE(d.args.empty()) << d.number;

  // An unknown operation code is kept, installs nothing and says so without a diagnostic.
  capture.clear();
  _data odd = ki::data_nat32(0x450077);
  odd.type = KI_TYPE_ENUM;
  // The status is neither 0 nor kBad, so callers that test only for zero would take this for a
  // failure although the new code has been stored.
  EXPECT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP, odd), 0x20000102u);
  EXPECT_TRUE(capture.all().empty());
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP).value.enumeration, 0x450077u);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferControls, SizeChanges) {
  Kernel k;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  kitest::DiagnosticCapture capture;
  // Each dimension has its own diagnostic, 720 for width and 719 for height, so the list follows
  // the order of the two calls.
  EXPECT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, ki::data_nat32(0)), kBad);
  EXPECT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, ki::data_nat32(0)), kBad);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{720, 719}));
  const KtNat32 zero[2] = {0, 0};
  capture.clear();
  EXPECT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, ki::data_ptr(zero)), kBad);
  // Both dimensions are checked even when the first is bad. Counting the two numbers leaves their
  // order open.
  EXPECT_EQ(capture.numbered(719).size() + capture.numbered(720).size(), 2u);
  // A refused size must not count as set, so no flag has appeared.
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits, 0u);

  // Width, then height: the size is complete.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, ki::data_nat32(20)), 0u);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits, KI_SCREEN_BUFFER_FLAG_WIDTH_SET);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, ki::data_nat32(20)), 0u);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits, 0xDu);

  // The same width keeps the data; a new one makes the planes afresh and resets the sub-image.
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH), 0u);
  _data red = colour_value(1, 0, 0);
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 3, 3, &red), 0u);
  const KtNat32 rect[4] = {2, 5, 2, 5};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
  // Setting the present width is no resize: the red pixel and the sub-image both have to survive
  // it.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, ki::data_nat32(20)), 0u);
  EXPECT_EQ(pixel_colour(sb, 3, 3).r, 1.0f);
  EXPECT_EQ(sub_image(sb), (std::vector<KtNat32>{2, 5, 2, 5}));
  // Colour and depth take 12 + 4 = 16 bytes a pixel. Taking 400 x 16 off gives the record alone,
  // to which the new planes are added after the resize.
  const KtNat32 bare = record_bytes(sb) - 400 * 16;
  const KtNat32 size[2] = {30, 10};
  // SIZE takes a pointer to two words, width first. 30 x 10 is 300 pixels, so the planes shrink
  // from 6400 to 4800 bytes and start again at their initial values.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, ki::data_ptr(size)), 0u);
  EXPECT_EQ(pixel_colour(sb, 3, 3).r, 0.0f);
  // The last pixel of the new size would be out of range in the old one, where columns end at 19.
  // Its depth shows that the new plane was filled to the end.
  EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_DEPTH, 29, 9), 1.0e20f);
  EXPECT_EQ(sub_image(sb), (std::vector<KtNat32>{0, 29, 0, 9}));
  EXPECT_EQ(record_bytes(sb), bare + 300 * 16);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferControls, AFailedResizeKeepsTheOldSizeAndNoData) {
  Kernel k;
  // The failure may land in any allocation of the body, so each run builds and destroys its own
  // buffer, and both outcomes of the resize are accepted as long as the object agrees with the
  // status.
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _KtScreenBuffer *sb = make_buffer(20, 20, kAll);
    if (!sb) return;  // the failure hit the set-up
    kitest::DiagnosticCapture capture;
    const KtStatus s = set(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, ki::data_nat32(40));
    if (s == 0) {
      EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH).value.nat32, 40u);
    } else {
      EXPECT_EQ(s, kNoMemory);
      ASSERT_TRUE(capture.has(699));
      EXPECT_TRUE(capture.numbered(699)[0].args.empty());
      // After a failure the object is consistent but empty: the old width is back and the
      // sub-image covers it, while all four planes are gone. Callers have to allocate again. A
      // failed KiScreenBufferCopyContents behaves differently and keeps the target's planes.
      EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH).value.nat32, 20u);
      KtScreenBufferVal contents = 1;
      KiScreenBufferCheckContents(sb, &contents);
      EXPECT_EQ(contents, 0u);
      EXPECT_EQ(sub_image(sb), (std::vector<KtNat32>{0, 19, 0, 19}));
    }
    KiScreenBufferDestroy(sb);
  });
}

/* ---- sub-image --------------------------------------------------------------------------------------- */

TEST(ScreenBufferSubImage, ChecksExtentAndPosition) {
  Kernel k;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  kitest::DiagnosticCapture capture;
  // rect is x0, x1, y0, y1, and after is the sub-image expected once the call is over. A reversed
  // pair gives 716 plus 717 for x or 718 for y.
  struct Row {
    KtNat32 rect[4];
    KtStatus status;
    std::vector<KtNat32> diagnostics;
    std::vector<KtNat32> after;
  } rows[] = {
      {{5, 4, 0, 3}, kBad, {716, 717}, {0, 19, 0, 19}},
      {{0, 3, 5, 4}, kBad, {716, 718}, {0, 19, 0, 19}},
      {{0, 20, 0, 3}, kBad, {716}, {0, 19, 0, 19}},   // 21 columns on 20
      {{15, 25, 0, 3}, kBad, {716}, {0, 19, 0, 19}},  // fits in width, not in place
      {{0, 19, 0, 20}, kBad, {716}, {0, 19, 0, 19}},
      {{5, 19, 2, 19}, 0, {}, {5, 19, 2, 19}},
      {{3, 3, 4, 4}, 0, {}, {3, 3, 4, 4}},
      {{0, 0, 0, 0}, 0, {}, {0, 19, 0, 19}},  // x1 = 0: the whole image
      {{4, 9, 0, 0}, 0, {}, {0, 19, 0, 19}},  // y1 = 0 too
  };
  // All rows use one buffer in turn, so their order matters. The refused ones come first and must
  // leave the default 0 to 19; placed after an accepted rectangle, they would have to expect that
  // rectangle instead.
  for (const Row &r : rows) {
    capture.clear();
    EXPECT_EQ(KiScreenBufferSetSubImage(sb, r.rect), r.status) << r.rect[0] << " " << r.rect[1];
    EXPECT_EQ(numbers(capture), r.diagnostics) << r.rect[0] << " " << r.rect[1];
    EXPECT_EQ(sub_image(sb), r.after) << r.rect[0] << " " << r.rect[1];
  }
  capture.clear();
  const KtNat32 bad[4] = {5, 4, 0, 3};
  KiScreenBufferSetSubImage(sb, bad);
  ASSERT_TRUE(capture.has(716));
  const kitest::Diagnostic d = capture.numbered(716)[0];
  // Diagnostic 716 carries the four bounds as given and then the width and height they were
  // checked against.
  ASSERT_EQ(d.args.size(), 6u);
  const KtNat32 want[6] = {5, 4, 0, 3, 20, 20};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.args[i].value.nat32, want[i]) << i;
  // The flag is still on although the last accepted rectangle was a reset to the whole image and
  // the call after it was refused.
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits & KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_SET,
            KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_SET);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferSubImage, PlanesMadeForASubImageHoldOnlyIt) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(20, 20, 0);
  const KtNat32 area[4] = {5, 9, 2, 5};
  // Has to come before the allocation: the planes take their extent from the sub-image in force
  // when the first of them is made.
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, area), 0u);
  const KtNat32 bare = record_bytes(sb);
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  // Columns 5 to 9 and rows 2 to 5 are 20 pixels, so 240 bytes are added instead of the 4800 a
  // full 20 x 20 colour plane would take.
  EXPECT_EQ(record_bytes(sb), bare + 5 * 4 * 12) << "five columns, four rows";
  EXPECT_NE(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits & KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_ONLY, 0u);

  // Rows and pixels at the sub-image's absolute positions reach it.
  KtFloat row[5 * 3];
  // Sixteenths are exact in binary floating point, so the pixels can be compared with plain
  // equality.
  for (int i = 0; i < 15; ++i) row[i] = static_cast<KtFloat>(i) / 16;
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(sb, 1, row), 0u);
  EXPECT_EQ(pixel_colour(sb, 5, 3).r, 0.0f);
  // Row 1 of the sub-image is image row 2 + 1 = 3. Column 9 is its fifth pixel, whose blue is
  // element 4 x 3 + 2 = 14 of the row.
  EXPECT_EQ(pixel_colour(sb, 9, 3).b, 14 / 16.0f);

  // Outside the stored area nothing is read or written, nor may the sub-image go there.
  kitest::DiagnosticCapture capture;
  KtStatus s = 0;
  // Pixel (0, 0) lies inside the 20 x 20 image but has no storage here. The check must use the
  // stored area, or the offset from column 5 and row 2 would go negative.
  pixel_colour(sb, 0, 0, &s);
  EXPECT_EQ(s, kBad);
  _data red = colour_value(1, 0, 0);
  EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 10, 3, &red), kBad);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{728, 729}));
  // left overlaps the stored area but starts one column before it, at 4 instead of 5; that alone
  // is enough for a refusal.
  const KtNat32 whole[4] = {0, 19, 0, 19}, left[4] = {4, 6, 2, 5};
  capture.clear();
  EXPECT_EQ(KiScreenBufferSetSubImage(sb, whole), kBad);
  EXPECT_EQ(KiScreenBufferSetSubImage(sb, left), kBad);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{716, 716}));

  // A narrower sub-image inside it is taken, and its rows still land in place.
  const KtNat32 inner[4] = {7, 8, 3, 4};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, inner), 0u);
  const KtFloat two[6] = {1, 1, 1, 0.5f, 0.5f, 0.5f};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(sb, 0, two), 0u);
  EXPECT_EQ(pixel_colour(sb, 7, 3).g, 1.0f);
  EXPECT_EQ(pixel_colour(sb, 8, 3).g, 0.5f);
  // Column 6 is the second stored pixel, so its green is element 1 x 3 + 1 = 4 of the earlier row.
  // It is unchanged because the narrow row starts at column 7.
  EXPECT_EQ(pixel_colour(sb, 6, 3).g, 4 / 16.0f) << "the row written before";
  // Later planes take the same area; "the whole image" is the whole stored area.
  const KtNat32 reset[4] = {0, 0, 0, 0};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, reset), 0u);
  EXPECT_EQ(sub_image(sb), (std::vector<KtNat32>{5, 9, 2, 5}));
  // Alpha is made for the same 20 pixels, so the total becomes 20 x (12 + 4) = 320 bytes. Planes
  // of different extent in one buffer could not share an offset.
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_ALPHA), 0u);
  EXPECT_EQ(record_bytes(sb), bare + 5 * 4 * 16);
  EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_ALPHA, 9, 5), 1.0f);
  KiScreenBufferDestroy(sb);
}

/* ---- precision ---------------------------------------------------------------------------------------- */

TEST(ScreenBufferPrecision, RefusalsAndCodes) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(20, 20, kAll);
  kitest::DiagnosticCapture capture;
  // Three outcomes are covered: a refusal with a diagnostic, a silent success, and the special
  // status for an unknown code. Depth accepts RGBE with status 0 but ignores it, as the check
  // after the loop shows.
  struct Row {
    KtScreenBufferVal plane;
    KtEnum precision;
    KtStatus status;
    std::vector<KtNat32> diagnostics;
  } rows[] = {
      {KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_PRECISION_RGBE, kBad, {832}},
      {KI_SCREEN_BUFFER_DEPTH, KI_SCREEN_BUFFER_PRECISION_RGBE, 0, {}},
      {KI_SCREEN_BUFFER_DEPTH, KI_SCREEN_BUFFER_PRECISION_NAT8, kBad, {833}},
      {KI_SCREEN_BUFFER_COUNTER, KI_SCREEN_BUFFER_PRECISION_FLOAT, kBad, {834}},
      {KI_SCREEN_BUFFER_COLOUR, 0x450009u, 0x20000102u, {}},
      {KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_PRECISION_NAT8, 0, {}},
  };
  for (const Row &r : rows) {
    capture.clear();
    EXPECT_EQ(KiScreenBufferSetPrecision(sb, r.plane, r.precision), r.status) << r.plane << " " << std::hex << r.precision;
    EXPECT_EQ(numbers(capture), r.diagnostics) << r.plane;
  }
  KtEnum p = 0;
  EXPECT_EQ(KiScreenBufferGetPrecision(sb, KI_SCREEN_BUFFER_DEPTH, &p), 0u);
  EXPECT_EQ(p, KI_SCREEN_BUFFER_PRECISION_FLOAT) << "depth does not change";
  // Several planes write to the same output one after the other. Alpha follows colour, so its code
  // is the one left in p.
  EXPECT_EQ(KiScreenBufferGetPrecision(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, &p), 0u);
  EXPECT_EQ(p, KI_SCREEN_BUFFER_PRECISION_NAT8) << "the last plane asked wins";
  capture.clear();
  EXPECT_EQ(KiScreenBufferGetPrecision(sb, KI_SCREEN_BUFFER_COUNTER, &p), kBad);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{834});
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferPrecision, ConvertingKeepsThePicture) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(4, 3, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  // Colour and alpha in float take 12 + 4 bytes for each of the 4 x 3 pixels. Subtracting them
  // leaves the size of the record.
  const KtNat32 bare = record_bytes(sb) - 12 * 16;
  _data c = colour_value(1.0f, 0.5f, 0.25f), a = ki::data_float(0.5f);
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 2, 1, &c), 0u);
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_ALPHA, 2, 1, &a), 0u);
  // The steps form a chain, each converting what the one before left behind. RGBE holds these
  // three values exactly; bytes turn 0.25 into 64/255, and going back to float keeps that value
  // and does not restore 0.25.
  struct Step {
    KtEnum precision;
    KtNat32 colour_bytes;  // per pixel
    KtColour expect;
  } steps[] = {
      {KI_SCREEN_BUFFER_PRECISION_RGBE, 4, {1.0f, 0.5f, 0.25f}},
      {KI_SCREEN_BUFFER_PRECISION_NAT8, 3, {1.0f, 128 / 255.0f, 64 / 255.0f}},
      {KI_SCREEN_BUFFER_PRECISION_FLOAT, 12, {1.0f, 128 / 255.0f, 64 / 255.0f}},
  };
  for (const Step &s : steps) {
    ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, s.precision), 0u);
    const KtColour got = pixel_colour(sb, 2, 1);
    EXPECT_FLOAT_EQ(got.r, s.expect.r) << std::hex << s.precision;
    EXPECT_FLOAT_EQ(got.g, s.expect.g) << std::hex << s.precision;
    EXPECT_FLOAT_EQ(got.b, s.expect.b) << std::hex << s.precision;
    EXPECT_EQ(pixel_colour(sb, 0, 0).r, 0.0f);
    // Alpha stays at 4 bytes throughout, so the planes take 12 x 8 = 96, then 12 x 7 = 84, then 12
    // x 16 = 192 bytes. The old colour plane must be given back at each step.
    EXPECT_EQ(record_bytes(sb), bare + 12 * (s.colour_bytes + 4));
  }
  ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_PRECISION_NAT8), 0u);
  EXPECT_FLOAT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_ALPHA, 2, 1), 128 / 255.0f);
  EXPECT_FLOAT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_ALPHA, 1, 1), 1.0f);

  // Out of memory the plane stays as it was.
  kitest::DiagnosticCapture capture;
  {
    // The braces limit the injected failure to this one call; the allocation further down has to
    // succeed again.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, KI_SCREEN_BUFFER_PRECISION_RGBE), kNoMemory);
  }
  EXPECT_TRUE(capture.has(831));
  KtEnum p = 0;
  KiScreenBufferGetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, &p);
  // The code must stay with the data. Changed on its own, it would make the old 12-byte pixels be
  // read as 4-byte words.
  EXPECT_EQ(p, KI_SCREEN_BUFFER_PRECISION_FLOAT);
  EXPECT_FLOAT_EQ(pixel_colour(sb, 2, 1).g, 128 / 255.0f);
  // Without data only the code changes.
  ASSERT_EQ(KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, KI_SCREEN_BUFFER_PRECISION_RGBE), 0u);
  // Taken after the plane was freed and its code changed, so the difference is the new plane
  // alone: 12 pixels x 4 bytes = 48.
  const KtNat32 before = record_bytes(sb);
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  EXPECT_EQ(record_bytes(sb), before + 12 * 4) << "one word per pixel";
  KiScreenBufferDestroy(sb);
}

/* ---- clearing ------------------------------------------------------------------------------------------ */

TEST(ScreenBufferClear, FillsTheSubImageOfEachPlane) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(6, 6, kAll);
  // Columns 1 to 3 and rows 2 to 4 cover nine of the 36 pixels and leave a border on each side,
  // where a clear that ignores the sub-image would show.
  const KtNat32 rect[4] = {1, 3, 2, 4};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
  _data colour = colour_value(0.25f, 0.5f, 1.0f);
  ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &colour), 0u);
  _data alpha = ki::data_float(0.5f), depth = ki::data_float(3.0f), count = ki::data_nat32(0x107);
  // One float serves both planes here. Depth gets 0.5 for a moment and is then overwritten by the
  // next call, so the 3.0 found below also shows that a second clear replaces the first.
  ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH, &alpha), 0u);
  ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_DEPTH, &depth), 0u);
  ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COUNTER, &count), 0u);
  for (KtNat32 y = 0; y < 6; ++y)
    for (KtNat32 x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 2 && y <= 4;
      EXPECT_EQ(pixel_colour(sb, x, y).b, inside ? 1.0f : 0.0f) << x << "," << y;
      EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_ALPHA, x, y), inside ? 0.5f : 1.0f);
      EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_DEPTH, x, y), inside ? 3.0f : 1.0e20f);
      _data n = ki::data_none();
      KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &n);
      // The counter keeps only the low byte of the clear value: 0x107 becomes 7.
      EXPECT_EQ(n.value.nat32, inside ? 7u : 0u);
    }
  // The same for 8-bit and RGBE storage.
  for (KtEnum p : {KI_SCREEN_BUFFER_PRECISION_NAT8, KI_SCREEN_BUFFER_PRECISION_RGBE}) {
    ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, p), 0u);
    _data grey = colour_value(0.5f, 0.5f, 0.5f);
    ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &grey), 0u);
    // The tolerance covers the byte storage, where 0.5 is kept as 128/255, about 0.50196 and so
    // 0.00196 off. A tolerance of 0.001 would fail.
    EXPECT_NEAR(pixel_colour(sb, 3, 4).r, 0.5f, 0.002f) << std::hex << p;
    EXPECT_EQ(pixel_colour(sb, 4, 4).r, 0.0f) << std::hex << p;
  }

  // Refusals: the planes before the failing one are cleared all the same.
  kitest::DiagnosticCapture capture;
  _data other = ki::data_float(0.0f);
  // A float suits alpha but not the counter. Alpha is handled first, so it already holds the new
  // value when the call returns kBad, and callers cannot take a failed clear for one without
  // effect.
  EXPECT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_COUNTER, &other), kBad);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{714});
  EXPECT_TRUE(capture.all()[0].args.empty());
  EXPECT_EQ(pixel_float(sb, KI_SCREEN_BUFFER_ALPHA, 2, 3), 0.0f);
  KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_DEPTH);
  capture.clear();
  EXPECT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_DEPTH, &other), kBad);
  // A missing plane gives 707, the same number Clear reports for a bad object.
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{707});
  KiScreenBufferDestroy(sb);
}

/* ---- copies ---------------------------------------------------------------------------------------------- */

TEST(ScreenBufferCopy, TakesEveryFieldAndPlane) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(8, 5, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, KI_SCREEN_BUFFER_PRECISION_NAT8), 0u);
  _data c = colour_value(0.2f, 0.4f, 0.6f), n = ki::data_nat32(9);
  // Pixel (7, 4) is the last one of both planes, so a copy that ends too early loses it.
  KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 7, 4, &c);
  KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COUNTER, 7, 4, &n);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(0.75f)), 0u);
  // Set after the allocation, so the planes hold the whole image while the sub-image is smaller.
  // The copy has to reproduce both facts.
  const KtNat32 rect[4] = {1, 7, 1, 4};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);

  _KtScreenBuffer *copy = KiScreenBufferCopy(sb);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, sb);
  // Comparing through value.nat32 checks the float weight bit for bit too. Equal MEMORY values
  // mean the copy accounts for the same amount of plane data.
  for (KtNat32 id : {KI_CONTROL_SCREEN_BUFFER_WIDTH, KI_CONTROL_SCREEN_BUFFER_HEIGHT, KI_CONTROL_SCREEN_BUFFER_FLAGS,
                     KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT,
                     KI_CONTROL_SCREEN_BUFFER_MEMORY})
    EXPECT_EQ(get(copy, id).value.nat32, get(sb, id).value.nat32) << std::hex << id;
  EXPECT_EQ(sub_image(copy), sub_image(sb));
  KtEnum p = 0;
  KiScreenBufferGetPrecision(copy, KI_SCREEN_BUFFER_COLOUR, &p);
  EXPECT_EQ(p, KI_SCREEN_BUFFER_PRECISION_NAT8);
  EXPECT_EQ(pixel_colour(copy, 7, 4).b, pixel_colour(sb, 7, 4).b);
  _data got = ki::data_none();
  KiScreenBufferGetPixel(copy, KI_SCREEN_BUFFER_COUNTER, 7, 4, &got);
  EXPECT_EQ(got.value.nat32, 9u);
  // The copy's planes are its own.
  _data black = colour_value(0, 0, 0);
  KiScreenBufferSetPixel(copy, KI_SCREEN_BUFFER_COLOUR, 7, 4, &black);
  // If the two buffers shared storage, the black written to the copy would show here; the source
  // still has its 0.6, stored as a byte.
  EXPECT_GT(pixel_colour(sb, 7, 4).b, 0.5f);
  // Freeing the target's planes before copying would destroy the source in this case. The black
  // pixel read next shows that the data survived.
  EXPECT_EQ(KiScreenBufferCopyContents(copy, copy), 0u) << "onto itself: nothing to do";
  EXPECT_EQ(pixel_colour(copy, 7, 4).b, 0.0f);
  KiScreenBufferDestroy(copy);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferCopy, OutOfMemoryLeavesNoHalfCopy) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(8, 5, kAll);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    kitest::DiagnosticCapture capture;
    // The source is never changed, so all runs can share it. Each run ends with either a complete
    // copy or a null pointer with diagnostic 702.
    _KtScreenBuffer *copy = KiScreenBufferCopy(sb);
    if (copy) {
      KiScreenBufferDestroy(copy);
      return;
    }
    EXPECT_TRUE(capture.has(702));
  });
  // More than one run means that a copy makes several allocations and that the failure was tried
  // at more than the first.
  EXPECT_GT(runs, 1u) << "the record and each plane";
  // Into an empty buffer: it stays empty after a failure.
  _KtScreenBuffer *dst = KiScreenBufferCreate();
  {
    // The failure is set for the third allocation, so some planes have already been copied by
    // then. They must be released again, which the empty contents below confirm.
    ki::fault::Scope fail(ki::fault::Site::allocate, 3);
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(KiScreenBufferCopyContents(dst, sb), kNoMemory);
    EXPECT_TRUE(capture.has(703));
  }
  KtScreenBufferVal contents = 1;
  KiScreenBufferCheckContents(dst, &contents);
  EXPECT_EQ(contents, 0u);
  KiScreenBufferDestroy(dst);
  KiScreenBufferDestroy(sb);
}

// A buffer that runs out of memory while taking another's contents keeps its own size,
// planes and pixels, and can still be made current.
TEST(ScreenBufferCopy, OutOfMemoryKeepsTheTargetAsItWas) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(8, 5, kAll);
  // Differs from the source in size and in planes, so any field taken over too early shows up in
  // the checks after a failure.
  _KtScreenBuffer *dst = make_buffer(4, 3, KI_SCREEN_BUFFER_COLOUR);
  _data red = colour_value(1, 0, 0);
  ASSERT_EQ(KiScreenBufferSetPixel(dst, KI_SCREEN_BUFFER_COLOUR, 2, 1, &red), 0u);
  const KtNat32 bytes = record_bytes(dst);
  bool failed = false;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    kitest::DiagnosticCapture capture;
    // dst is shared by all runs. After a successful copy it holds the contents of sb and the
    // checks below would no longer apply, so they rely on no failing run coming after a successful
    // one.
    if (KiScreenBufferCopyContents(dst, sb) == 0) return;
    failed = true;
    EXPECT_TRUE(capture.has(703));
    KtScreenBufferVal contents = 0;
    KiScreenBufferCheckContents(dst, &contents);
    EXPECT_EQ(contents, KI_SCREEN_BUFFER_COLOUR);
    EXPECT_EQ(get(dst, KI_CONTROL_SCREEN_BUFFER_WIDTH).value.nat32, 4u);
    EXPECT_EQ(record_bytes(dst), bytes);
    _data pixel = ki::data_none();
    ASSERT_EQ(KiScreenBufferGetPixel(dst, KI_SCREEN_BUFFER_COLOUR, 2, 1, &pixel), 0u);
    EXPECT_EQ(pixel.value.colour.r, 1.0f);
    // Making dst current shows that its record is still usable after the failure. Passing null
    // afterwards leaves no buffer current, so dst is not selected when the next run or the destroy
    // reaches it.
    EXPECT_EQ(KiScreenBufferSet(dst), 0u);
    KiScreenBufferSet(nullptr);
  });
  // Without this the test could pass with none of the checks in the lambda ever run.
  EXPECT_TRUE(failed);
  KiScreenBufferDestroy(dst);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBuffer, AFailedAllocationLeavesTheSelectedPlanesEmpty) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(8, 5, KI_SCREEN_BUFFER_COLOUR);
  const KtNat32 before = record_bytes(sb);
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    kitest::DiagnosticCapture capture;
    // Asks for three planes at once, so a failure at the second or third comes when earlier ones
    // already exist.
    const KtStatus s = KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH | KI_SCREEN_BUFFER_COUNTER);
    KtScreenBufferVal contents = 0;
    KiScreenBufferCheckContents(sb, &contents);
    if (s == 0) {
      EXPECT_EQ(contents, kAll);
      // Brings the buffer back to colour only, so the next run starts from the same state and the
      // byte count after the branch holds for both outcomes.
      KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH | KI_SCREEN_BUFFER_COUNTER);
    } else {
      EXPECT_EQ(s, kNoMemory);
      EXPECT_EQ(numbers(capture), std::vector<KtNat32>{704});
      EXPECT_TRUE(capture.all()[0].args.empty());
      // Planes made before the failing one are released as well: the call leaves all the selected
      // planes or none of them.
      EXPECT_EQ(contents, KI_SCREEN_BUFFER_COLOUR) << "the colour plane is not touched";
    }
    EXPECT_EQ(record_bytes(sb), before);
  });
  KiScreenBufferDestroy(sb);
}

/* ---- bad objects ----------------------------------------------------------------------------------------- */

TEST(ScreenBuffer, BadObjectsAreRefusedWithTheirDiagnostics) {
  Kernel k;
  alignas(8) static unsigned char dead[1024] = {};  // a record whose tag is not 69
  auto *bad = reinterpret_cast<_KtScreenBuffer *>(dead);
  // A valid partner for CopyContents, which has to refuse a bad object on either side.
  _KtScreenBuffer *good = make_buffer(4, 4, KI_SCREEN_BUFFER_COLOUR);
  KtNat32 rect[4] = {0, 1, 0, 1};
  KtScreenBufferVal contents;
  KtEnum precision;
  _data v = colour_value(0, 0, 0);
  // The row buffers are large enough for a row of four pixels in the widest format, five floats or
  // three bytes a pixel.
  KtFloat floats[20];
  KtNat8 bytes[12];
  // The diagnostic number does not always name the function: 697, 695, 679 and 677 are each shared
  // by several rows. The text in what tells a failing row apart.
  struct Row {
    const char *what;
    KtNat32 diagnostic;
    // Brings all entry points to one signature. Functions that return a pointer are mapped so that
    // null becomes kBad and anything else 0.
    std::function<KtStatus(_KtScreenBuffer *)> call;
  } rows[] = {
      {"Destroy", 693, [](_KtScreenBuffer *s) { return KiScreenBufferDestroy(s); }},
      {"AllocateData", 696, [](_KtScreenBuffer *s) { return KiScreenBufferAllocateData(s, 1); }},
      {"DeallocateData", 697, [](_KtScreenBuffer *s) { return KiScreenBufferDeallocateData(s, 1); }},
      {"CheckContents", 697, [&](_KtScreenBuffer *s) { return KiScreenBufferCheckContents(s, &contents); }},
      {"Copy", 694, [](_KtScreenBuffer *s) { return KiScreenBufferCopy(s) ? 0u : kBad; }},
      {"CopyContents", 695, [&](_KtScreenBuffer *s) { return KiScreenBufferCopyContents(s, good); }},
      {"CopyContents from", 695, [&](_KtScreenBuffer *s) { return KiScreenBufferCopyContents(good, s); }},
      {"SetControl", 690, [&](_KtScreenBuffer *s) { return KiScreenBufferSetControl(s, 0x450001u, &v); }},
      {"GetControl", 689, [&](_KtScreenBuffer *s) { return KiScreenBufferGetControl(s, 0x450001u, &v); }},
      {"SetSubImage", 688, [&](_KtScreenBuffer *s) { return KiScreenBufferSetSubImage(s, rect); }},
      {"GetSubImage", 687, [&](_KtScreenBuffer *s) { return KiScreenBufferGetSubImage(s, rect); }},
      {"SetPrecision", 829, [](_KtScreenBuffer *s) { return KiScreenBufferSetPrecision(s, 1, 0x450001u); }},
      {"GetPrecision", 830, [&](_KtScreenBuffer *s) { return KiScreenBufferGetPrecision(s, 1, &precision); }},
      {"Clear", 707, [&](_KtScreenBuffer *s) { return KiScreenBufferClear(s, 1, &v); }},
      {"SetPixel", 685, [&](_KtScreenBuffer *s) { return KiScreenBufferSetPixel(s, 1, 0, 0, &v); }},
      {"GetPixel", 684, [&](_KtScreenBuffer *s) { return KiScreenBufferGetPixel(s, 1, 0, 0, &v); }},
      {"SetScanRGBFloat", 683, [&](_KtScreenBuffer *s) { return KiScreenBufferSetScanRGBFloat(s, 0, floats); }},
      {"GetScanRGBFloat", 682, [&](_KtScreenBuffer *s) { return KiScreenBufferGetScanRGBFloat(s, 0, floats); }},
      {"SetScanRGBAFloat", 681, [&](_KtScreenBuffer *s) { return KiScreenBufferSetScanRGBAFloat(s, 0, floats); }},
      {"GetScanRGBAFloat", 680, [&](_KtScreenBuffer *s) { return KiScreenBufferGetScanRGBAFloat(s, 0, floats); }},
      {"SetScanRGBAZFloat", 679, [&](_KtScreenBuffer *s) { return KiScreenBufferSetScanRGBAZFloat(s, 0, floats); }},
      {"GetScanRGBAZFloat", 679, [&](_KtScreenBuffer *s) { return KiScreenBufferGetScanRGBAZFloat(s, 0, floats); }},
      {"SetScanRGBZFloat", 679, [&](_KtScreenBuffer *s) { return KiScreenBufferSetScanRGBZFloat(s, 0, floats); }},
      {"GetScanRGBZFloat", 679, [&](_KtScreenBuffer *s) { return KiScreenBufferGetScanRGBZFloat(s, 0, floats); }},
      {"SetScanRGBNat8", 677, [&](_KtScreenBuffer *s) { return KiScreenBufferSetScanRGBNat8(s, 0, bytes); }},
      {"GetScanRGBNat8", 677, [&](_KtScreenBuffer *s) { return KiScreenBufferGetScanRGBNat8(s, 0, bytes); }},
      {"CreateImage", 674, [](_KtScreenBuffer *s) { return KiScreenBufferCreateImage(s) ? 0u : kBad; }},
      {"CopyImage", 675, [](_KtScreenBuffer *s) { return KiScreenBufferCopyImage(s, nullptr); }},
      {"Set", 691, [](_KtScreenBuffer *s) { return KiScreenBufferSet(s ? s : reinterpret_cast<_KtScreenBuffer *>(dead)); }},
      {"Display", 692, [](_KtScreenBuffer *s) { return KiScreenBufferDisplay(s ? s : reinterpret_cast<_KtScreenBuffer *>(dead)); }},
  };
  kitest::DiagnosticCapture capture;
  for (const Row &r : rows) {
    // The cast gives both list elements the same type, which the range-based loop needs. The Set
    // and Display rows swap null for the dead record, so both passes test the dead one there; for
    // Set, null is the call that leaves no buffer current.
    for (_KtScreenBuffer *s : {static_cast<_KtScreenBuffer *>(nullptr), bad}) {
      capture.clear();
      EXPECT_EQ(r.call(s), kBad) << r.what;
      // Comparing the whole list also rules out a second diagnostic from code that went on after
      // the refusal.
      EXPECT_EQ(numbers(capture), std::vector<KtNat32>{r.diagnostic}) << r.what << (s ? " (dead)" : " (null)");
    }
  }
  KiScreenBufferDestroy(good);
}

TEST(ScreenBuffer, BeforeTheModuleStartsNothingIsMade) {
  // Uses KernelUp directly and installs the memory module alone, because the Kernel fixture of the
  // other tests would bring up the screen-buffer module too.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiScreenBufferCreate(), nullptr);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  // Null is accepted by this call once the module runs, so here the refusal comes from the module
  // check and not from the argument.
  EXPECT_EQ(KiScreenBufferSet(nullptr), kBad);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{854, 854, 854}));
}

TEST(ScreenBuffer, NoRecordNoBuffer) {
  Kernel k;
  kitest::DiagnosticCapture capture;
  // Declared after the kernel, so start-up allocates normally. Locals are destroyed in reverse
  // order, which ends the failure before the kernel shuts down.
  ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
  EXPECT_EQ(KiScreenBufferCreate(), nullptr);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{701});
}

TEST(ScreenBuffer, BuffersLeftAliveAreFreedWhenTheModuleEnds) {
  // Leak checking of the sanitizer build shows what would be left.
  Kernel k;
  // The pointers are dropped, so from here on only the module can find these buffers and free them
  // when k goes out of scope.
  for (int i = 0; i < 3; ++i) ASSERT_NE(make_buffer(50, 40, kAll), nullptr);
  _KtScreenBuffer *current = make_buffer(10, 10, KI_SCREEN_BUFFER_COLOUR);
  // The current buffer is left alive as well, so shutdown also has to deal with a buffer that is
  // still selected.
  ASSERT_EQ(KiScreenBufferSet(current), 0u);
}

}  // namespace
