// Structured importance sampling of environment images: regions and their labels,
// the share and order of the centres, the nearest centre of every pixel, thresholds
// beyond the sorted luminances, the pixel formats, the per-thread controls and
// failures of every allocation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "ki_env_sampling.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_image.h"
#include "kimemman.h"
#include "kishpro.h"
#include "po_agarwal.h"
#include "po_internal.h"

namespace {

// Refused arguments or controls give kBad, a failed allocation gives kNoMemory. A region that is
// due centres but holds no samples is expected to give kNoMemory too, so that code alone does not
// prove that memory ran out.
constexpr KtStatus kBad = 0x40000012u, kNoMemory = 0x20000006u;

struct Sampling : ::testing::Test {
  // As a member it is constructed before SetUp installs the modules, and destroyed after the
  // locals of the test body, such as a Result that still has arrays to release.
  kitest::KernelUp up;
  void SetUp() override {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryProShaders);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
  // The defaults with N centres and the environment light's solid-angle cap.
  static void install(KtNat32 n, KtNat32 strata = 5, KtRegionMetricFunc metric = nullptr) {
    // Static because the installed record keeps the address of the cap, which has to stay valid
    // after install returns.
    static KtFloat cap = 0.01f;
    KtAgarwalControls c{};
    ASSERT_EQ(KsAgarwalControlsSetDefault(&c), 0u);
    c.sample_count = n;
    c.strata_count = strata;
    c.user_data = &cap;
    if (metric) c.metric = metric;
    // A failed assertion leaves install alone, not the calling test, which then runs on with the
    // controls it had before.
    ASSERT_EQ(KsAgarwalControlsSet(&c), 0u);
  }
};

// A float RGB image of grey values (or colours), row-major.
struct Picture {
  // The image points into the pixels vector, so the vector must be filled before frame takes its
  // address and must not be resized later. A copied Picture would still point at the buffer of its
  // source.
  Picture(KtNat32 w, KtNat32 h, std::vector<float> grey) : pixels(grey.size() * 3) {
    for (size_t i = 0; i < grey.size(); ++i) pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = grey[i];
    frame(w, h);
  }
  // Calls frame first, since that clears the whole record, then replaces the float settings. Rows
  // are packed without padding: 2 pixels of 24 bits give a row offset of 6 bytes.
  Picture(KtNat32 w, KtNat32 h, std::vector<unsigned char> bytes, KtInt32 depth) : raw(std::move(bytes)) {
    frame(w, h);
    image.format = depth == 8 ? KI_IMAGE_FORMAT_8BIT : KI_IMAGE_FORMAT_RGB;
    image.depth = depth;
    image.row_offset = static_cast<KtInt32>(w) * (depth == 8 ? 1 : depth == 24 ? 3 : 4);
    image.data = raw.data();
  }
  void frame(KtNat32 w, KtNat32 h) {
    // Fields not set below stay zero, the row offset of float images among them.
    std::memset(&image, 0, sizeof image);
    image.width = static_cast<KtInt32>(w);
    image.height = static_cast<KtInt32>(h);
    image.format = KI_IMAGE_FORMAT_FLOAT;
    image.depth = 96;
    image.data = pixels.data();
  }
  std::vector<float> pixels;
  std::vector<unsigned char> raw;
  KtImage image;
};

// One sampling's results, released with the object.
struct Result {
  // The default initialisers of the members below run before this body, so the outputs are already
  // null and zero when their addresses are passed, and a refused call can be told by looking at
  // them.
  explicit Result(KtImage *image) { status = KsAgarwalImageSampling(image, &regions, &region_count, &centres, &count); }
  // The object owns both arrays and their contents. Hand it on by reference, because a copy would
  // hold the same pointers and release them a second time.
  ~Result() {
    po::po_release_array_of_components(regions, region_count);
    po::po_release_array_of_chosen_samples(centres, count);
  }
  // The pointers are borrowed from the region records and end with this Result. Every record is
  // walked, merged ones too, so a pixel listed under two records would show up as a surplus in the
  // size checks.
  std::vector<const KtSample *> samples() const {
    std::vector<const KtSample *> all;
    for (KtNat32 i = 0; i < region_count; ++i)
      for (KtNat32 k = 0; k < regions[i]->sample_count; ++k) all.push_back(regions[i]->samples[k]);
    return all;
  }
  // The centre of insertion index i.
  const KtChosenSampleInfo *centre(KtInt32 i) const { return centres[count - 1 - static_cast<KtNat32>(i)]; }
  KtStatus status = 0;
  KtConnectedComponent **regions = nullptr;
  KtChosenSampleInfo **centres = nullptr;
  KtNat32 region_count = 0, count = 0;
};

using XY = std::pair<int, int>;
XY at(const KtSample *s) { return {s->coords[0], s->coords[1]}; }
// Squared distance without a root. Whole-number coordinates keep it exact in double, so the tests
// can compare distances for equality.
double d2(XY a, XY b) { return double(a.first - b.first) * (a.first - b.first) + double(a.second - b.second) * (a.second - b.second); }

// Farthest-point order over all pixels of a w x h image: raster-first pixel first,
// then the pixel farthest from those chosen (the first in raster order on ties).
std::vector<XY> farthest_points(int w, int h, int n) {
  std::vector<XY> chosen{{0, 0}};
  while (static_cast<int>(chosen.size()) < n) {
    XY best{};
    double far = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double nearest = 1e300;
        for (XY c : chosen) nearest = std::min(nearest, d2({x, y}, c));
        // The strict comparison keeps the first pixel in raster order on a tie. Starting from -1
        // lets the first pixel scanned win even at distance 0.
        if (nearest > far) {
          far = nearest;
          best = {x, y};
        }
      }
    chosen.push_back(best);
  }
  return chosen;
}

// Every pixel's centre is one of its nearest (with `newer_on_ties`, the newest of
// them).
void expect_nearest(const Result &r, const std::vector<const KtSample *> &samples, bool newer_on_ties = false) {
  for (const KtSample *s : samples) {
    // The range is checked before the index is used, because centre() would turn a negative index
    // into a huge array position.
    ASSERT_GE(s->index, 0) << "pixel " << s->coords[0] << "," << s->coords[1];
    ASSERT_LT(static_cast<KtNat32>(s->index), r.count);
    double best = 1e300;
    KtInt32 newest = -1;
    for (KtInt32 i = 0; i < static_cast<KtInt32>(r.count); ++i) {
      const double d = d2(at(s), at(r.centre(i)->sample));
      // Centres are visited from oldest to newest, so accepting equality leaves the newest of the
      // tied ones in newest.
      if (d <= best) {
        best = d;
        newest = i;
      }
    }
    // Compares distances and not indices, so that any of several equally near centres passes.
    EXPECT_EQ(d2(at(s), at(r.centre(s->index)->sample)), best) << "pixel " << s->coords[0] << "," << s->coords[1];
    if (newer_on_ties) {
      EXPECT_EQ(s->index, newest) << "pixel " << s->coords[0] << "," << s->coords[1];
    }
  }
}

TEST_F(Sampling, AUniformImageIsOneRegionWithAllCentresInFarthestPointOrder) {
  constexpr KtNat32 W = 12, H = 6, N = 7;
  install(N);
  Picture p(W, H, std::vector<float>(W * H, 0.5f));
  Result r(&p.image);
  ASSERT_EQ(r.status, 0u);
  KtNat32 live = 0;
  for (KtNat32 i = 0; i < r.region_count; ++i) {
    EXPECT_EQ(r.regions[i]->id <= i + 1, true) << "a record names its own id or a smaller one";
    // Record i was made with id i + 1. A record merged into another carries a smaller id, so a
    // live region is one that kept its own id and has pixels.
    if (r.regions[i]->id == i + 1 && r.regions[i]->sample_count) ++live;
  }
  EXPECT_EQ(live, 1u) << "one region holds the pixels";
  ASSERT_EQ(r.count, N);
  const std::vector<XY> want = farthest_points(W, H, N);
  for (KtNat32 i = 0; i < N; ++i) {
    const KtChosenSampleInfo *c = r.centre(static_cast<KtInt32>(i));
    EXPECT_EQ(at(c->sample), want[i]) << "centre " << i;
    EXPECT_EQ(c->sample->index, static_cast<KtInt32>(i)) << "centres are newest first: index i at count - 1 - i";
    EXPECT_EQ(c->sample->dist, 0.0f);
  }
  KtNat32 counted = 0;
  for (KtNat32 i = 0; i < N; ++i) counted += r.centres[i]->count;
  EXPECT_EQ(counted, W * H) << "every pixel joins exactly one centre";
  expect_nearest(r, r.samples());
}

TEST_F(Sampling, TheSameInputGivesTheSameOutput) {
  install(9);
  std::vector<float> grey(16 * 8);
  // The pattern has 11 grey levels that recur across the image, for instance 4/3 at pixel 1, which
  // gives many small regions and equal values whose order could vary between runs.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<float>((i * 37) % 11) / 3.0f;
  Picture p(16, 8, grey);
  Result a(&p.image), b(&p.image);
  ASSERT_EQ(a.status, 0u);
  ASSERT_EQ(b.status, 0u);
  ASSERT_EQ(a.count, b.count);
  ASSERT_EQ(a.region_count, b.region_count);
  for (KtNat32 i = 0; i < a.count; ++i) {
    // Samples are compared by coordinates, because each Result has its own sample objects and
    // their addresses differ.
    EXPECT_EQ(at(a.centres[i]->sample), at(b.centres[i]->sample));
    EXPECT_EQ(a.centres[i]->count, b.centres[i]->count);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.centres[i]->average[k], b.centres[i]->average[k]);
  }
  for (KtNat32 i = 0; i < a.region_count; ++i) {
    EXPECT_EQ(a.regions[i]->id, b.regions[i]->id);
    EXPECT_EQ(a.regions[i]->sample_count, b.regions[i]->sample_count);
    EXPECT_EQ(a.regions[i]->net_samples, b.regions[i]->net_samples);
  }
}

// A metric of the luminance alone, so that shares come out exact.
KtFloat luminance_only(KtFloat luminance, KtFloat, void *) { return luminance; }

// Three bright regions of 6, 6 and 4 pixels on black with N = 4: their shares 1.5,
// 1.5 and 1 round to 2 + 2 centres, so the third region is left without one in the
// first stratum, where no earlier centre gave its pixels an index.
TEST_F(Sampling, ARegionLeftWithoutACentreJoinsTheNearestCentres) {
  constexpr KtNat32 W = 16, H = 8;
  install(4, 2, luminance_only);
  std::vector<float> grey(W * H, 0.0f);
  // The rectangle must lie inside the image. Blocks need a dark pixel between them, since regions
  // are joined across corners as well as edges and touching blocks would become one.
  auto block = [&](KtNat32 x0, KtNat32 y0, KtNat32 w, KtNat32 h) {
    for (KtNat32 y = y0; y < y0 + h; ++y)
      for (KtNat32 x = x0; x < x0 + w; ++x) grey[y * W + x] = 1.0f;
  };
  block(1, 1, 3, 2);   // 6 pixels
  block(10, 1, 3, 2);  // 6 pixels
  block(6, 5, 2, 2);   // 4 pixels
  Picture p(W, H, grey);
  Result r(&p.image);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.count, 4u);
  std::set<XY> centres;
  for (KtNat32 i = 0; i < r.count; ++i) centres.insert(at(r.centres[i]->sample));
  for (KtNat32 y = 5; y < 7; ++y)
    for (KtNat32 x = 6; x < 8; ++x) EXPECT_EQ(centres.count({int(x), int(y)}), 0u) << "the third region has no centre";
  const std::vector<const KtSample *> all = r.samples();
  EXPECT_EQ(all.size(), size_t{W * H});
  expect_nearest(r, all);
  std::vector<const KtSample *> third;
  for (const KtSample *s : all)
    if (s->coords[0] >= 6 && s->coords[0] < 8 && s->coords[1] >= 5 && s->coords[1] < 7) third.push_back(s);
  ASSERT_EQ(third.size(), 4u);
  // Stricter than the check of the whole image: where two centres are equally near, the pixels of
  // the third region must have joined the newer one.
  expect_nearest(r, third, true);
  KtNat32 counted = 0;
  for (KtNat32 i = 0; i < r.count; ++i) counted += r.centres[i]->count;
  EXPECT_EQ(counted, W * H) << "no pixel is averaged into a centre that does not exist";
}

// Two small blobs hold all the light: the cumulative runs of the brightest strata use
// the sorted luminances up, and those strata stay empty.
TEST_F(Sampling, ThresholdsBeyondTheSortedLuminancesLeaveTheirStrataEmpty) {
  constexpr KtNat32 W = 16, H = 8;
  install(6);
  std::vector<float> grey(W * H, 0.0f);
  for (KtNat32 i : {2 * W + 2, 2 * W + 3, 3 * W + 2, 3 * W + 3}) grey[i] = 100.0f;
  for (KtNat32 i : {5 * W + 11, 5 * W + 12, 6 * W + 11, 6 * W + 12}) grey[i] = 100.0f;
  Picture p(W, H, grey);
  Result r(&p.image);
  ASSERT_EQ(r.status, 0u);
  ASSERT_GT(r.count, 0u);
  const std::vector<const KtSample *> all = r.samples();
  EXPECT_EQ(all.size(), size_t{W * H}) << "each pixel a sample once";
  expect_nearest(r, all);
  for (KtNat32 i = 0; i < r.count; ++i) {
    const XY c = at(r.centres[i]->sample);
    // One centre on a blob is enough, and the return ends the whole test here. Checks added after
    // this loop would be skipped whenever the test succeeds.
    if (grey[c.second * W + c.first] == 100.0f) return;
  }
  ADD_FAILURE() << "a blob holds a centre";
}

TEST_F(Sampling, RefusalsLeaveTheOutputsEmpty) {
  Picture empty(0, 0, std::vector<float>{});
  Picture grey(4, 2, std::vector<float>(8, 1.0f));
  std::vector<float> with_nan(8, 1.0f);
  // Index 5 is pixel (1, 1) of the 4 x 2 image. A single such pixel is enough to spoil the total.
  with_nan[5] = std::numeric_limits<float>::quiet_NaN();
  Picture nan(4, 2, with_nan);
  struct Case {
    const char *what;
    KtImage *image;
    KtNat32 n;
    KtStatus status;
  } cases[] = {
      {"no centre asked for (N = 0)", &grey.image, 0, kBad},
      {"an empty image", &empty.image, 5, kBad},
      {"a NaN luminance (the metric of the whole is not a number)", &nan.image, 5, kBad},
      {"no image", nullptr, 5, kBad},
  };
  for (const Case &c : cases) {
    // Controls with a sample count of 0 are themselves refused, so N = 0 is reached by installing
    // nothing. That case has to stay first, because the controls of a later case would remain in
    // force.
    if (c.n) install(c.n);
    Result r(c.image);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.regions, nullptr) << c.what;
    EXPECT_EQ(r.centres, nullptr) << c.what;
    EXPECT_EQ(r.region_count + r.count, 0u) << c.what;
  }
  // With valid controls and a good image, the missing centres output is the one reason left for a
  // refusal.
  install(5);
  KtConnectedComponent **regions = nullptr;
  KtNat32 n = 0;
  EXPECT_EQ(KsAgarwalImageSampling(&grey.image, &regions, &n, nullptr, &n), kBad) << "a null output";
}

// A byte b stands for b / 255, so 51 gives 0.2 and 102 gives 0.4. The first byte is red, and the
// fourth byte of a 32-bit pixel, 7 here, has no part in the colour.
TEST_F(Sampling, BytePixelsArePackedLittleEndianAndAGreyImageGivesRedOnly) {
  struct Case {
    KtInt32 depth;
    std::vector<unsigned char> pixel;
    KtColour want;
  } cases[] = {
      {8, {51}, {0.2f, 0, 0}},
      {24, {51, 102, 255}, {0.2f, 0.4f, 1.0f}},
      {32, {255, 0, 51, 7}, {1.0f, 0, 0.2f}},
  };
  // One centre takes in all four equal pixels, so its average must be the colour of a single
  // pixel.
  install(1);
  for (const Case &c : cases) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), c.pixel.begin(), c.pixel.end());
    Picture p(2, 2, bytes, c.depth);
    KtAgarwalControls controls{};
    // Starts from the installed record, because one without its required call-backs would be
    // refused.
    KsAgarwalControlsGet(&controls);
    controls.post = nullptr;  // the plain mean
    ASSERT_EQ(KsAgarwalControlsSet(&controls), 0u);
    Result r(&p.image);
    ASSERT_EQ(r.status, 0u) << c.depth;
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.centres[0]->count, 4u);
    EXPECT_FLOAT_EQ(r.centres[0]->average[0], c.want.r) << c.depth;
    EXPECT_FLOAT_EQ(r.centres[0]->average[1], c.want.g) << c.depth;
    EXPECT_FLOAT_EQ(r.centres[0]->average[2], c.want.b) << c.depth;
  }
}

// Labels of marked pixels (1) of a 5 x 3 image and the regions they make.
struct Labelling {
  const char *what;
  std::vector<KtNat32> marks;
  std::vector<KtNat32> labels;  // after, first id 4
  KtNat32 records;              // made, merged ones too
  std::vector<KtNat32> ids;     // of the records after the pass
};

TEST_F(Sampling, RegionsAreEightConnectedAndMergeIntoTheSmallerId) {
  // In the U, the arms start as 4 and 5 on the top row and meet in the bottom row. All its pixels
  // end as 4, yet two records remain, both with id 4, and the next id is 6.
  const Labelling cases[] = {
      {"touching only diagonally", {1, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, /**/ 0, 0, 1, 0, 1},
       {4, 0, 0, 0, 0, /**/ 0, 4, 0, 0, 0, /**/ 0, 0, 4, 0, 5}, 2, {4, 5}},
      {"a U first seen as two regions", {1, 0, 1, 0, 0, /**/ 1, 0, 1, 0, 0, /**/ 1, 1, 1, 0, 0},
       {4, 0, 4, 0, 0, /**/ 4, 0, 4, 0, 0, /**/ 4, 4, 4, 0, 0}, 2, {4, 4}},
      {"a W joining three", {1, 0, 1, 0, 1, /**/ 1, 0, 1, 0, 1, /**/ 1, 1, 1, 1, 1},
       {4, 0, 4, 0, 4, /**/ 4, 0, 4, 0, 4, /**/ 4, 4, 4, 4, 4}, 3, {4, 4, 4}},
  };
  std::vector<float> grey(15);
  // Powers of two make each set of pixels add up to its own total. The diagonal region holds
  // pixels 0, 6 and 12, so its greys sum to 1 + 64 + 4096 = 4161, and a pixel missed or counted
  // twice would show.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<float>(1u << i);  // each pixel's own bit
  Picture p(5, 3, grey);
  for (const Labelling &c : cases) {
    std::vector<KtNat32> labels = c.marks;
    KtConnectedComponent **regions = nullptr;
    // The next id goes in equal to the first id and comes out one past the last id handed out,
    // merged ones included.
    KtNat32 count = 0, next = 4;
    ASSERT_EQ(KsFindImageComponents(&p.image, labels.data(), &regions, &count, 4, &next), 0u) << c.what;
    EXPECT_EQ(labels, c.labels) << c.what;
    ASSERT_EQ(count, c.records) << c.what;
    EXPECT_EQ(next, 4 + c.records) << c.what;
    // Each live region's sums count each of its pixels once.
    double lum[16] = {}, angle[16] = {};
    for (KtNat32 i = 0; i < 15; ++i) {
      if (!labels[i]) continue;
      const KtColour g{grey[i], grey[i], grey[i]};
      lum[labels[i]] += KsImageSampleLuminance(&g, i % 5, i / 5, 5, 3);
      angle[labels[i]] += KsImageSamplePanoramaAngle(&g, i % 5, i / 5, 5, 3);
    }
    for (KtNat32 i = 0; i < count; ++i) {
      EXPECT_EQ(regions[i]->id, c.ids[i]) << c.what << ", record " << i;
      // Labelling makes the records and their sums but no sample lists.
      EXPECT_EQ(regions[i]->samples, nullptr);
      // A merged record is passed over, since its pixels now bear the label of the survivor and
      // were added to that sum above.
      if (regions[i]->id != 4 + i) continue;
      EXPECT_FLOAT_EQ(regions[i]->luminance_sum, static_cast<float>(lum[4 + i])) << c.what;
      EXPECT_NEAR(regions[i]->solid_angle_sum, angle[4 + i], 1e-5) << c.what;
    }
    po::po_release_array_of_components(regions, count);
  }
  std::vector<KtNat32> labels(15, 1);
  KtConnectedComponent **regions = nullptr;
  KtNat32 count = 0, next = 5;
  EXPECT_EQ(KsFindImageComponents(&p.image, labels.data(), &regions, &count, 4, &next), kBad) << "next id not the first";
  EXPECT_EQ(KsFindImageComponents(&p.image, nullptr, &regions, &count, 4, &next), kBad);
}

// Builds regions of given samples for the centre choice.
struct Given {
  std::vector<KtSample *> samples;
  std::vector<KtConnectedComponent *> regions;
  KtConnectedComponent *region(KtNat32 id, KtFloat net, std::vector<XY> pixels) {
    auto *r = static_cast<KtConnectedComponent *>(KiAllocate(sizeof(KtConnectedComponent)));
    KsConnectedComponentInitialise(r);
    r->id = id;
    r->net_samples = net;
    r->sample_count = static_cast<KtNat32>(pixels.size());
    // An empty pixel list leaves a count of 0 and a null array, which the test of a region without
    // samples depends on.
    r->samples = pixels.empty() ? nullptr : static_cast<KtSample **>(KiAllocate(sizeof(KtSample *) * pixels.size()));
    for (size_t i = 0; i < pixels.size(); ++i) {
      r->samples[i] = po::po_sample_create(pixels[i].first, pixels[i].second);
      samples.push_back(r->samples[i]);
    }
    regions.push_back(r);
    return r;
  }
  ~Given() {
    for (KtConnectedComponent *r : regions) po::po_release_component(r);
  }
};

TEST_F(Sampling, ChoosingCentresDefersRegionsBelowOneSampleNewestFirst) {
  install(3);
  Given g;
  g.region(7, 0.4f, {{0, 0}, {1, 0}});
  g.region(8, 2.4f, {{5, 5}, {6, 5}, {9, 5}});
  g.region(9, 0.2f, {{3, 3}});
  KtNat32 *deferred = nullptr, deferred_count = 0, count = 0;
  KtChosenSampleInfo **centres = nullptr;
  // The last argument is the id of the first region passed, and the ids go up by one from there.
  // The shares 0.4 and 0.2 are below one sample, so regions 7 and 9 are put off.
  ASSERT_EQ(KsAgarwalChooseSamples(g.regions.data(), 3, &deferred, &deferred_count, &centres, &count, 7), 0u);
  ASSERT_EQ(count, 2u) << "floor(2.4 + 0.5) centres for the middle region";
  EXPECT_EQ(at(centres[1]->sample), (XY{5, 5})) << "its first pixel first";
  EXPECT_EQ(at(centres[0]->sample), (XY{9, 5})) << "then the farthest";
  // Choosing centres does not compute their colours.
  EXPECT_EQ(centres[0]->average, nullptr);
  ASSERT_EQ(deferred_count, 2u);
  EXPECT_EQ(deferred[0], 9u);
  EXPECT_EQ(deferred[1], 7u);
  // Its squared distance is 1 to (5, 5) and 9 to (9, 5), so it stays with index 0 after the second
  // centre is added.
  EXPECT_EQ(g.samples[3]->index, 0) << "(6, 5) is nearer the first centre";
  // Both arrays belong to the caller. They are released here because the next calls reuse the
  // variables and are expected to reset them to null.
  po::po_release_array_of_chosen_samples(centres, count);
  KiDeallocate(deferred);

  Given none;
  // A share of exactly 1 is not below one sample, so this region is not put off and the list of
  // deferred regions would be empty.
  none.region(1, 1.0f, {{0, 0}});
  EXPECT_EQ(KsAgarwalChooseSamples(none.regions.data(), 1, &deferred, &deferred_count, &centres, &count, 1), kBad)
      << "nothing deferred";
  EXPECT_EQ(centres, nullptr);
  EXPECT_EQ(deferred, nullptr);
  Given empty;
  empty.region(1, 3.0f, {});
  EXPECT_EQ(KsAgarwalChooseSamples(empty.regions.data(), 1, &deferred, &deferred_count, &centres, &count, 1), kNoMemory)
      << "a region without samples";
}

TEST_F(Sampling, TheMeasuresOfAPanorama) {
  constexpr KtNat32 W = 64, H = 32;
  const KtColour white{1, 1, 1};
  // A row's weight is the cosine of its top edge's latitude over the row's share of
  // the horizon: row 8 of 32 lies at latitude -pi/4.
  EXPECT_FLOAT_EQ(KsImageSamplePanoramaAngle(&white, 5, 8, W, H),
                  static_cast<float>(std::cos(M_PI / 4) * 2 * M_PI / W / (H / 2)));
  EXPECT_FLOAT_EQ(KsImageSamplePanoramaAngle(&white, 0, 16, W, H), static_cast<float>(2 * M_PI / W / (H / 2)))
      << "the horizon row";
  // A bound and not equality with 0, because the cosine of a rounded pi / 2 need not come out as
  // exactly zero.
  EXPECT_LT(KsImageSamplePanoramaAngle(&white, 0, 0, W, H), 1e-12f) << "row 0 is the pole";
  KtColour c{2, 4, 8};
  // The colour is scaled in place by the cosine of the row's latitude. Row 8 of 32 gives about
  // 0.707, so red goes from 2 to about 1.414 and blue from 8 to about 5.657.
  ASSERT_EQ(KsImageSamplePanoramaPost(&c, 0, H / 4, W, H), 0u);
  const float k = std::fabs(static_cast<float>(std::cos(-0.5 * M_PI / 2)));
  EXPECT_FLOAT_EQ(c.r, 2 * k);
  EXPECT_FLOAT_EQ(c.b, 8 * k);
  EXPECT_FLOAT_EQ(KsImageSampleLuminance(&white, 0, 0, W, H), 1.0f);
  KtFloat cap = 0.01f;
  // The metric is the luminance times the fourth root of the capped solid angle. An angle of 1 is
  // cut to 0.01, which gives about 0.632; without a cap, 0.0016 has the root 0.2 and gives 0.4.
  EXPECT_FLOAT_EQ(KsImageSampleAgarwalMetric(2, 1, &cap), static_cast<float>(2 * std::pow(0.01, 0.25)));
  EXPECT_FLOAT_EQ(KsImageSampleAgarwalMetric(2, 0.0016f, nullptr), static_cast<float>(2 * std::pow(0.0016f, 0.25)))
      << "without a cap the solid angle counts whole";
  EXPECT_EQ(KsImageSampleAgarwalMetric(2, 0, &cap), 0.0f);
  KtSample a{0, 0, nullptr}, b{0, 0, nullptr};
  KtNat16 pa[2] = {1, 2}, pb[2] = {4, 6};
  a.coords = pa;
  b.coords = pb;
  // The distance call-back returns the square: 3 * 3 + 4 * 4 = 25.
  EXPECT_EQ(KsImageSamplesDistance(&a, &b), 25.0f);
}

TEST_F(Sampling, TheDefaultControlsRunWithoutACap) {
  KtAgarwalControls c{};
  ASSERT_EQ(KsAgarwalControlsSetDefault(&c), 0u);
  EXPECT_EQ(c.user_data, nullptr);
  EXPECT_EQ(c.sample_count, 100u);
  EXPECT_EQ(c.strata_count, 5u);
  ASSERT_EQ(KsAgarwalControlsSet(&c), 0u);
  Picture p(8, 4, std::vector<float>(32, 1.0f));
  // The default asks for 100 centres but the image has 32 pixels, so each pixel becomes a centre.
  Result r(&p.image);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.count, 32u) << "at most one centre per pixel";
}

TEST_F(Sampling, AnIncompleteControlsRecordIsRefusedAndChangesNothing) {
  install(7);
  KtAgarwalControls full{};
  ASSERT_EQ(KsAgarwalControlsGet(&full), 0u);
  // Copies the valid record and clears one field, so that each refusal below has a single possible
  // cause.
  auto without = [&](auto clear) {
    KtAgarwalControls c = full;
    clear(c);
    return c;
  };
  const KtAgarwalControls refused[] = {
      without([](KtAgarwalControls &c) { c.sample_count = 0; }),
      without([](KtAgarwalControls &c) { c.strata_count = 0; }),
      without([](KtAgarwalControls &c) { c.distance = nullptr; }),
      without([](KtAgarwalControls &c) { c.luminance = nullptr; }),
      without([](KtAgarwalControls &c) { c.solid_angle = nullptr; }),
      without([](KtAgarwalControls &c) { c.metric = nullptr; }),
  };
  for (const KtAgarwalControls &c : refused) EXPECT_EQ(KsAgarwalControlsSet(&c), kBad);
  EXPECT_EQ(KsAgarwalControlsSet(nullptr), kBad);
  EXPECT_EQ(KsAgarwalControlsGet(nullptr), kBad);
  KtAgarwalControls now{};
  KsAgarwalControlsGet(&now);
  EXPECT_EQ(now.sample_count, 7u);
  EXPECT_EQ(now.metric, full.metric);
  KtAgarwalControls optional = without([](KtAgarwalControls &c) {
    c.post = nullptr;
    c.user_data = nullptr;
  });
  EXPECT_EQ(KsAgarwalControlsSet(&optional), 0u) << "the post call-back and the user data may be null";
}

// The thread records what it saw and the test checks it after the join, which keeps the assertions
// on the main thread. A run of 0 means success with two centres; a wrong count sets bit 2.
struct ThreadSeen {
  KtNat32 before = 0, after = 0;
  KtStatus run = 0;
};

void on_thread(void *argument) {
  auto *seen = static_cast<ThreadSeen *>(argument);
  // Must come before the controls are read: the copied context is what gives this thread the value
  // 5 to start from.
  KiContextCopy();
  KtAgarwalControls c{};
  KsAgarwalControlsGet(&c);
  seen->before = c.sample_count;
  c.sample_count = 2;
  KsAgarwalControlsSet(&c);
  KsAgarwalControlsGet(&c);
  seen->after = c.sample_count;
  std::vector<float> grey(16, 1.0f);
  Picture p(4, 4, grey);
  Result r(&p.image);
  seen->run = r.status | (r.count == 2 ? 0 : 2);
  KiContextDestroy();
}

TEST_F(Sampling, EachThreadSamplesWithControlsOfItsOwn) {
  install(5);
  ThreadSeen seen;
  KtThread t = KiThreadCreate(on_thread, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus s = 0;
  // The thread writes into a local of this test, so it must have ended before the values are read.
  KiThreadJoin(t, &s);
  EXPECT_EQ(seen.before, 5u) << "a copy starts from its source's controls";
  EXPECT_EQ(seen.after, 2u);
  EXPECT_EQ(seen.run, 0u);
  KtAgarwalControls c{};
  KsAgarwalControlsGet(&c);
  EXPECT_EQ(c.sample_count, 5u) << "the thread changed only its own";
}

// Each allocation of a run failing in turn: the run fails with 0x20000006 and leaves
// nothing behind, or succeeds whole.
TEST_F(Sampling, EveryAllocationMayFailAndLeavesNothing) {
  install(4, 3);
  std::vector<float> grey(8 * 4);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<float>(i % 5);
  Picture p(8, 4, grey);
  std::uint64_t failed = 0;
  // Round n makes the nth allocation fail. The loop ends at the first n that the run does not
  // reach, and 20000 is just an upper bound on the rounds.
  for (std::uint64_t n = 1; n < 20000; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    {
      Result r(&p.image);
      // Disarmed straight after the run, so that a pending fault cannot hit the checks or the
      // release of the results.
      ki::fault::disarm(ki::fault::Site::allocate);
      // No fault was injected, so the run made fewer than n allocations. Every one of them has had
      // its turn, and this run must succeed.
      if (ki::fault::injected(ki::fault::Site::allocate) == 0) {
        EXPECT_EQ(r.status, 0u);
        break;
      }
      if (r.status) {
        ++failed;
        EXPECT_EQ(r.status, kNoMemory) << "allocation " << n;
        EXPECT_EQ(r.regions, nullptr);
        EXPECT_EQ(r.centres, nullptr);
      } else {
        // A run may get by without the allocation that failed, but then the result has to be
        // complete.
        EXPECT_EQ(r.count, 4u) << "allocation " << n;
      }
    }
    // Checked outside the inner block, when the Result has already been released, and after failed
    // and successful runs alike.
    EXPECT_EQ(po::agarwal_state()->luminance, nullptr) << "the run's buffer goes with it";
  }
  // Guards against an empty pass: if the fault were never injected, the first round would leave
  // the loop with no failure counted.
  EXPECT_GT(failed, 10u);
}

}  // namespace
