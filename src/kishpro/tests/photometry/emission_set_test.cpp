// Emission sets: creation and its checks, copies, enquiry, pre-processing once, the
// image form and back, the call-backs other modules fetch, and the record pool.

#include <cmath>
#include <cstring>

#include "ki_fault.hpp"
#include "ki_image.h"
#include "ki_support.hpp"
#include "photometry_support.h"

namespace {

using namespace phototest;

// Each row of the table builds one set and names the diagnostic its refusal must give. An empty
// plane list stands for a single plane, so the first two rows expect the same outcome, and two
// cones are enough only once there are two planes.
TEST(EmissionSet, CreationChecksCountsAndAngles) {
  Started k;
  // Only the KI_STATUS_FAIL bits are tested, so a start status with other bits set still passes.
  ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
  struct Case {
    const char *what;
    std::vector<float> planes, cones;
    KtNat32 flags;
    KtNat32 diagnostic;  // 0: the set is made
  } cases[] = {
      {"one plane, two cones", {0}, {0, 90}, 4, 1013},
      {"no planes, two cones", {}, {0, 90}, 4, 1013},
      {"one plane, three cones", {0}, {0, 45, 90}, 4, 0},
      {"two planes, two cones", {0, 90}, {0, 90}, 4, 0},
      {"one cone", {0, 90}, {0}, 4, 1176},
      {"cones not strictly increasing", {0}, {0, 90, 90}, 4, 1014},
      {"type C from below 0", {0}, {-5, 0, 90}, 4, 1014},
      {"type C planes out of order", {90, 0}, {0, 45, 90}, 4, 1014},
      {"type B plane of 95", {-90, 0, 95}, {-90, 0, 90}, 2, 1014},
      {"type A cone of -95", {0, 5}, {-95, 0, 90}, 1, 1014},
      {"type A within -90..90", {-90, 0, 90}, {-90, 0, 90}, 1, 0},
      {"NaN cone", {0}, {0, NAN, 90}, 4, 1014},
      {"flags 0 checked as type C", {0}, {-1, 0, 90}, 0, 1014},
  };
  for (const Case &c : cases) {
    // The capture is emptied for each case, otherwise the counts below would include diagnostics
    // of earlier rows.
    k.capture->clear();
    // The table needs a value for every plane and cone pair, with no planes counted as one: no
    // planes and three cones give 3 values, two planes and two cones give 4. The size is therefore
    // right in every row, and a refusal comes from the counts or angles.
    std::vector<float> values(std::max<size_t>(1, c.planes.size()) * c.cones.size(), 1.0f);
    Set s(make(c.planes, c.cones, values, c.flags));
    if (c.diagnostic) {
      EXPECT_FALSE(s) << c.what;
      const auto d = k.capture->numbered(c.diagnostic);
      // This has to stop the test on a mismatch, because d[0] is read next.
      ASSERT_EQ(d.size(), 1u) << c.what;
      EXPECT_EQ(d[0].status, 0x40000000u);
      EXPECT_EQ(d[0].module, 76u);
    } else {
      EXPECT_TRUE(s) << c.what;
      EXPECT_TRUE(k.capture->all().empty()) << c.what;
    }
  }
}

TEST(EmissionSet, ASinglePlaneSetHoldsItsConesValuesAndNoPlaneAngles) {
  Started k;
  Set s(make({}, {0, 45, 90}, {3, 2, 1}, 0));
  ASSERT_TRUE(s);
  KtNat32 planes = 9, cones = 9, flags = 9;
  // The plane pointer starts out non-null and the counts at 9, so the null and the numbers checked
  // below can only have been written by the enquiry.
  KtFloat *pa = reinterpret_cast<KtFloat *>(1), *ca = nullptr, *v = nullptr;
  ASSERT_EQ(KiEmissionSetEnquire(s.s, &planes, &pa, &cones, &ca, &v, &flags), 0u);
  EXPECT_EQ(planes, 1u);
  EXPECT_EQ(pa, nullptr);
  EXPECT_EQ(cones, 3u);
  EXPECT_EQ(ca, s->cone_angles) << "the set's own arrays";
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(flags, 0u) << "0 stays 0";
  EXPECT_EQ(s->value_count, 3u);
  EXPECT_EQ(s->plane_step, 0.0f);
  EXPECT_EQ(s->power, 0.0f);
  EXPECT_EQ(KiEmissionSetEnquire(nullptr, &planes, &pa, &cones, &ca, &v, &flags), 0x40000012u);
  EXPECT_EQ(KiEmissionSetDestroy(nullptr), 0x40000012u);
  EXPECT_EQ(KiEmissionSetPreProcess(nullptr), 0x40000012u);
}

TEST(EmissionSet, AMissingTableMakesNoSet) {
  Started k;
  const float cones[] = {0, 45, 90};
  EXPECT_EQ(KiEmissionSetCreate(1, nullptr, 3, cones, nullptr, 4), nullptr) << "no values";
  const float values[6] = {};
  // With two planes the angles are required, while the single-plane set above is made without
  // them. The six values would fill 2 x 3, so the plane angles are the one thing missing.
  EXPECT_EQ(KiEmissionSetCreate(2, nullptr, 3, cones, values, 4), nullptr) << "no plane angles";
  EXPECT_EQ(KiEmissionSetCreate(1, nullptr, 3, nullptr, values, 4), nullptr) << "no cone angles";
}

TEST(EmissionSet, CopiesCarryEverythingIncludingStepsAndPower) {
  Started k;
  Set s(make({0, 90}, range(0, 5, 19), std::vector<float>(38, 2.0f), 4));
  ASSERT_TRUE(s);
  // The power is set by hand and the set is then pre-processed, so the copy is compared with a
  // record whose table, steps and flags are those of a processed set.
  s->power = 1200;
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  Set c(KiEmissionSetCopy(s.s));
  ASSERT_TRUE(c);
  // The copy must have a table of its own; the equal contents are checked separately below.
  EXPECT_NE(c->values, s->values);
  EXPECT_EQ(values_of(c.s), values_of(s.s));
  EXPECT_EQ(planes_of(c.s), planes_of(s.s));
  EXPECT_EQ(cones_of(c.s), cones_of(s.s));
  EXPECT_EQ(c->flags, s->flags);
  EXPECT_EQ(c->plane_step, s->plane_step);
  EXPECT_EQ(c->cone_step, s->cone_step);
  EXPECT_EQ(c->power, 1200.0f);
  EXPECT_EQ(KiEmissionSetCopy(nullptr), nullptr);
}

TEST(EmissionSet, PreProcessingResamplesOnce) {
  Started k;
  Set s(make({}, {0, 2.5f, 5, 10, 90}, {5, 4, 3, 2, 1}, 4));
  ASSERT_TRUE(s);
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  EXPECT_EQ(s->flags, 0x10004u);
  // The narrowest gap between the cones, 2.5 degrees, becomes the step over 0 to 180 degrees: 180
  // / 2.5 + 1 = 73. The flags keep type bit 4 and gain 0x10000, which marks the set as processed.
  EXPECT_EQ(s->cone_count, 73u);
  const std::vector<float> once = values_of(s.s);
  // The address is kept as well as the values, since a second resampling could produce equal
  // numbers in a new table.
  const KtFloat *table = s->values;
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  EXPECT_EQ(s->values, table) << "not resampled again";
  EXPECT_EQ(values_of(s.s), once);
}

TEST(EmissionSet, AGridTooFineIsRefusedWithItsDiagnostic) {
  Started k;
  // Cones 1/1000 of a degree apart: 180001 cones by 721 planes is above 2^24 values.
  Set s(make({0, 0.5f}, {0, 0.001f, 90}, std::vector<float>(6, 1.0f), 4));
  ASSERT_TRUE(s);
  // Creation accepts these angles; the limit applies only here, where the grid size is worked out.
  // 180001 x 721 is 129780721 values against a limit of 16777216. The returned status differs from
  // the one recorded in the diagnostic.
  EXPECT_EQ(KiEmissionSetPreProcess(s.s), 0x40000006u);
  const auto d = k.capture->numbered(1017);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x20000000u);
  EXPECT_EQ(s->flags, 4u) << "not marked";
  EXPECT_EQ(s->cone_count, 3u) << "left as it was";
}

TEST(EmissionSet, ATypeCSetGoesToAnImageAndBackUnchanged) {
  Started k;
  const std::vector<float> planes{0, 30, 90, 180}, cones{0, 10, 45, 90};
  std::vector<float> values;
  // Sixteen different multiples of 1.5 are exact in a float, so the values can be compared for
  // equality after the round trip and a misplaced one shows up.
  for (int i = 0; i < 16; ++i) values.push_back(float(i) * 1.5f);
  Set s(make(planes, cones, values, 4));
  ASSERT_TRUE(s);
  s->power = 1234;
  KtImage *image = nullptr;
  ASSERT_EQ(KiEmissionSetToImage(s.s, &image), 0u);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 4);
  EXPECT_EQ(image->sampling, 2);
  EXPECT_EQ(image->format, KI_IMAGE_FORMAT_FLOAT);
  // Four bounds come first, 0 to 360 for the planes and 0 to 180 for the cones, then the 4 cone
  // angles and the 4 plane angles: 4 + 4 + 4 = 12.
  ASSERT_EQ(image->sample_count, 12);
  EXPECT_EQ(std::vector<float>(image->samples, image->samples + 12),
            (std::vector<float>{0, 360, 0, 180, 0, 10, 45, 90, 0, 30, 90, 180}));
  KtColour px;
  ASSERT_EQ(KiImageGetPixelExt(image, 2, 1, &px), 0u);
  // Width and height are both 4, so the dimensions cannot reveal swapped axes, but this pixel can:
  // index 1 * 4 + 2 = 6 holds 9, while the transposed index 9 holds 13.5.
  EXPECT_EQ(px.r, values[1 * 4 + 2]) << "row = plane, column = cone";
  EXPECT_EQ(px.g, 0.0f);
  _data a = ki::data_none();
  ASSERT_EQ(KiImageGetAttribute(image, "KSD:gonio_extras", &a), 0u);
  EXPECT_EQ(a.value.nat32, 4u);
  Set back;
  ASSERT_EQ(KiEmissionSetFromImage(image, back.out()), 0u);
  ASSERT_TRUE(back);
  EXPECT_EQ(planes_of(back.s), planes);
  EXPECT_EQ(cones_of(back.s), cones);
  EXPECT_EQ(values_of(back.s), values);
  EXPECT_EQ(back->flags, 4u);
  EXPECT_EQ(back->power, 1234.0f);
  EXPECT_FLOAT_EQ(back->cone_step, float(10 * M_PI / 180)) << "the step from the angles";
  KiImageDestroy(image);
}

TEST(EmissionSet, ImagesOfOtherLayoutsOrShortAngleBlocksAreRefused) {
  Started k;
  Set s(make({}, {0, 45, 90}, {1, 2, 3}, 4));
  KtImage *image = nullptr;
  ASSERT_EQ(KiEmissionSetToImage(s.s, &image), 0u);
  Set back;
  image->sampling = 3;
  EXPECT_EQ(KiEmissionSetFromImage(image, back.out()), 0x40000102u);
  // The accepted layout is restored, so that the next refusal can only come from the short block.
  // One plane and three cones need 4 + 3 + 1 = 8 floats, and 7 are supplied.
  image->sampling = 2;
  // A block of angles one float short of the columns' and rows' would be read past.
  auto *shorter = static_cast<KtFloat *>(KiAllocate(7 * sizeof(KtFloat)));
  // The copy is made before the samples are replaced, because the image's present block is its
  // source.
  std::memcpy(shorter, image->samples, 7 * sizeof(KtFloat));
  KiImageSetSamples(image, shorter, 7);
  EXPECT_EQ(KiEmissionSetFromImage(image, back.out()), 0x40000102u);
  EXPECT_FALSE(back);
  EXPECT_EQ(KiEmissionSetFromImage(nullptr, back.out()), 0x40000012u);
  EXPECT_EQ(KiEmissionSetFromImage(image, nullptr), 0x40000012u);
  // The address of the live image is passed here and the image is destroyed next, so the refused
  // call must leave the pointer alone.
  EXPECT_EQ(KiEmissionSetToImage(nullptr, &image), 0x40000012u);
  KiImageDestroy(image);
}

TEST(EmissionSet, AnEightBitImageIsReadPixelByPixel) {
  Started k;
  // A plain 24-bit image, 4 x 2: three bytes a pixel, the first of each is the value;
  // without an attribute the set counts as pre-processed type C.
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  image->width = 4;
  image->height = 2;
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  image->sampling = 1;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Rows are stepped by row_offset and not by 4 * 3 bytes, as image rows may be padded.
      KtNat8 *p = static_cast<KtNat8 *>(image->data) + y * image->row_offset + x * 3;
      p[0] = KtNat8(10 * (y * 4 + x));
      // The other two bytes hold 200, a value absent from the expected list, so reading the wrong
      // channel would be noticed.
      p[1] = p[2] = 200;
    }
  Set s;
  ASSERT_EQ(KiEmissionSetFromImage(image, s.out()), 0u);
  ASSERT_TRUE(s);
  EXPECT_EQ(values_of(s.s), (std::vector<float>{0, 10, 20, 30, 40, 50, 60, 70}));
  // Without stored angles the columns divide 180 degrees and the rows 360, the end point left out:
  // 180 / 4 gives cones 45 apart ending at 135, and 360 / 2 gives planes at 0 and 180.
  EXPECT_EQ(cones_of(s.s), (std::vector<float>{0, 45, 90, 135}));
  EXPECT_EQ(planes_of(s.s), (std::vector<float>{0, 180}));
  EXPECT_EQ(s->flags, 0x10004u);
  EXPECT_FLOAT_EQ(s->plane_step, float(M_PI));
  // An empty image gives no set and leaves the out argument alone.
  image->width = 0;
  // The address 8 is a marker that is compared and never dereferenced. Success with no set made
  // means a caller must initialise its pointer before the call.
  KtEmissionSet *untouched = reinterpret_cast<KtEmissionSet *>(8);
  EXPECT_EQ(KiEmissionSetFromImage(image, &untouched), 0u);
  EXPECT_EQ(untouched, reinterpret_cast<KtEmissionSet *>(8));
  KiImageDestroy(image);
}

TEST(EmissionSet, APreProcessedTypeASetCannotComeBackFromItsImage) {
  Started k;
  Set s(make(range(-90, 15, 13), range(-90, 15, 13), std::vector<float>(169, 1.0f), 1));
  ASSERT_TRUE(s);
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  KtImage *image = nullptr;
  ASSERT_EQ(KiEmissionSetToImage(s.s, &image), 0u);
  EXPECT_EQ(image->samples[0], -90.0f) << "bounds by the type bit";
  Set back;
  // Writing the image succeeds and only reading it back fails, with the diagnostic number that
  // creation uses for unacceptable angles.
  EXPECT_EQ(KiEmissionSetFromImage(image, back.out()), 0x40000006u);
  EXPECT_TRUE(k.capture->has(1014));
  KiImageDestroy(image);
}

TEST(EmissionSet, TheCallBacksGiveTheFunctions) {
  Started k;
  // The upper half of each id, 0x4C, is 76, the module number carried by the creation diagnostics.
  // The functions have different signatures, so as_func brings them to one type for the table.
  const std::pair<KtNat32, KtFunc> ids[] = {
      {0x4C000B, ki::as_func(KiEmissionSetCreate)},   {0x4C000C, ki::as_func(KiEmissionSetDestroy)},
      {0x4C000D, ki::as_func(KiEmissionSetPreProcess)}, {0x4C000E, ki::as_func(KiEmissionSetDebug)},
      {0x4C000F, ki::as_func(KiEmissionSetRead)},     {0x4C0010, ki::as_func(KiEmissionSetWrite)},
      {0x4C0011, ki::as_func(KiEmissionSetCopy)},     {0x4C0012, ki::as_func(KiEmissionSetEnquire)},
      {0x4C0013, ki::as_func(KiEmissionSetToImage)},  {0x4C0014, ki::as_func(KiEmissionSetFromImage)},
  };
  for (auto [id, f] : ids) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  EXPECT_EQ(KiEmissionSetDebug(), 0u);
}

TEST(EmissionSet, ThePoolLivesFromInitialiseToTerminate) {
  Started k;
  // Started has already made the pool, so a second initialise is refused, just as a second
  // terminate is below.
  EXPECT_EQ(po::ks_po_emiss_init(), 0x40000012u) << "already made";
  ASSERT_EQ(po::ks_po_emiss_term(), 0u);
  EXPECT_EQ(po::ks_po_emiss_term(), 0x40000012u);
  EXPECT_EQ(make({}, {0, 45, 90}, {1, 2, 3}, 4), nullptr) << "no pool, no sets";
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    // The failed initialise must leave no pool behind, or the last call of the test would be
    // refused as already made. That call also puts back the pool the test began with.
    EXPECT_EQ(po::ks_po_emiss_init(), 0x40000006u);
  }
  ASSERT_EQ(po::ks_po_emiss_init(), 0u);
}

TEST(EmissionSet, EveryFailedAllocationMakesNoSetAndLeaksNothing) {
  Started k;
  const std::vector<float> planes{0, 90}, cones{0, 45, 90}, values(6, 1.0f);
  // Each round fails the n-th allocation of a creation. The loop ends when n exceeds the number of
  // allocations made: nothing was injected, so the set must exist. If a creation took three,
  // rounds 1 to 3 would give null and round 4 would finish. New allocations in the creation path
  // are covered without changing a count here.
  for (std::uint64_t n = 1;; ++n) {
    KtEmissionSet *s;
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, n);
      s = make(planes, cones, values, 4);
      if (ki::fault::injected(ki::fault::Site::allocate) == 0) {
        ASSERT_NE(s, nullptr);
        KiEmissionSetDestroy(s);
        break;
      }
    }
    EXPECT_EQ(s, nullptr) << n;
  }
}

}  // namespace
