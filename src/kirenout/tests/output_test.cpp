// The output renderer: its entry and call-back table, buffers and channels, and runs
// of process 0x840001 over a stand-in advanced renderer whose "Intermediate" process
// shades a scripted set of eye samples, with a recording driver taking the channels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "dr_test.h"
#include "ki_fault.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kirenout.h"

namespace {

// Written out as a number, so these tests pin the value callers receive and not only the name.
constexpr KtStatus kBad = 18;

// One eye sample the stand-in process shades.
struct Sample {
  KtInt32 x, y;
  KtColour colour;
  KtPrim *prim = nullptr;  // null: an empty pixel
  KtPoint world{0, 0, 0};
  KtInt32 type = KI_SAMPLE_PIXEL;
  bool background = false;  // shaded as a pixel no primitive covers
};

std::vector<Sample> g_samples;
int g_runs = 0;
KtPrim *g_some_prim = reinterpret_cast<KtPrim *>(0x1000);  // never dereferenced by z or rgb

// The stand-in "Intermediate" process: each sample as the shading of a pixel ends.
KtStatus intermediate(KtNat32 id) {
  if (id != 0x200004u) return KI_STATUS_FAIL;
  ++g_runs;
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return KI_STATUS_FAIL;
  KtStatus s = 0;
  for (Sample &smp : g_samples) {
    g->sample_type = smp.type;
    g->xp = smp.x;
    g->yp = smp.y;
    g->Co = smp.colour;
    g->prim = smp.prim;
    // Points into the element of g_samples, which is why the loop goes by reference: a copy would
    // be gone after its pass. The pointers are cleared after the loop because the vector may be
    // emptied before the next run.
    g->Pw = &smp.world;
    // The two ways into the renderer. A background pixel goes through the shading module's
    // empty-pixel hook, and the others signal the event that the renderer's handler waits for.
    s |= smp.background ? KiEmptyPixelShade(0) : KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
  }
  g->prim = nullptr;
  g->Pw = nullptr;
  return s;
}

struct Kernel : kitest::KernelUp {
  Kernel() {
    drtest::reset_drivers();
    KiInstallModule(KiEntryMemory);
    // The system is started once with the memory module alone and again after the rest are
    // installed. The second status is added to the first, so SetUp sees a failure from either.
    start = KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryShader);
    kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
    advanced.on_execute = intermediate;
    KiInstallModule(advanced.entry());
    // The scan-line engine as far as its row consumer goes.
    kitest::FakeModule &scan = kitest::make_fake(12, "kirenstd");
    // The id is known but its hook is null, so a run saves null and has to put null back.
    scan.callbacks[0xC0001u] = nullptr;
    KiInstallModule(scan.entry());
    KiInstallModule(KiEntryOutputRenderer);
    start |= KiSystemStart();
  }
  KtStatus start = 0;
};

class OutputTest : public ::testing::Test {
 protected:
  // A member, so the modules are up before SetUp runs and are taken down after the test body.
  Kernel kernel;
  drtest::TestDriver *driver = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    g_samples.clear();
    g_runs = 0;
    // The extended-image and channel-support calls are added to the basic set of answers, because
    // activate asks about support and ks_ou_sample sends each channel through the extended calls.
    std::set<KtNat32> answers = drtest::display_six();
    for (KtNat32 id : {KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, KI_CALLBACK_DRIVER_IMAGE_END_EXT, KI_CALLBACK_DRIVER_IMAGE_EXT,
                       KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED})
      answers.insert(id);
    driver = &drtest::make_driver("channels", answers);
    driver->channels = {0, 1, 2};
    // Bytes per element by channel format, from which the driver knows how much of a row to
    // record: 3 for rgb and 4 for depth. The material format is set by its own test, since its
    // width varies.
    driver->ext_bytes = {{0, 3}, {1, 4}};
    _KtDriver *d = driver->create();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(KiDriverSet(d), 0u);
    // Forgets the calls made while the driver was created and selected, so that the tests count
    // only their own.
    driver->clear();
  }
  // The current view: width x height pixels, the eye at (0, 0, 10) looking down -z,
  // near 1 and far 101.
  void view(KtNat32 width, KtNat32 height) {
    const KtPoint from{0, 0, 10}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, width, height, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 101.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  // Samples for every pixel of the view in raster order.
  void raster(KtNat32 width, KtNat32 height, const std::function<void(Sample &)> &fill = {}) {
    // Rows outside, columns inside: the renderer begins the image at the first corner and ends it
    // at the last, so the samples have to come in this order.
    for (KtInt32 y = 0; y < static_cast<KtInt32>(height); ++y)
      for (KtInt32 x = 0; x < static_cast<KtInt32>(width); ++x) {
        Sample s{x, y, KtColour{0.5f, 0.25f, 1.0f}};
        if (fill) fill(s);
        g_samples.push_back(s);
      }
  }
  // Stays null when the id is not found, so a test can assert on the pointer alone.
  KtOutputChannel *channel(KtNat32 id) {
    KtOutputChannel *c = nullptr;
    KiOutputChannelFindById(id, &c);
    return c;
  }
  // The rows of one channel format the driver got, each row's bytes.
  std::vector<std::vector<unsigned char>> rows_of(KtInt32 format) {
    std::vector<std::vector<unsigned char>> out;
    for (const drtest::Call &c : driver->calls(KI_CALLBACK_DRIVER_IMAGE_EXT))
      if (c.format == format) out.push_back(c.bytes);
    return out;
  }
};

_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryOutputRenderer(query, &a);
  return a;
}

// The queries come before any kernel exists: the entry answers them from its constant description.
// Only the call-back and control checks below need the module running.
TEST(OutputModule, EntryAndCallBacks) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 132u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kirenout");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x4567827Fu);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  for (KtNat32 q : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_INITIALISE, KI_QUERY_EXECUTE,
                    KI_QUERY_TERMINATE, KI_QUERY_CALLBACK})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  // A purge function is not part of the description and the build machine is null there, so both
  // answer with the null type.
  for (KtNat32 q : {KI_QUERY_PURGE, KI_QUERY_BUILD_MACHINE}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;

  Kernel k;
  ASSERT_EQ(k.start & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(0x840400u), ki::as_func(KiOutputBufferReset));
  EXPECT_EQ(KiCallBackGet(0x840407u), ki::as_func(KiOutputChannelGetArg));
  EXPECT_EQ(KiCallBackGet(0x840412u), ki::as_func(KiOutputChannelCreate));
  // One past the last id and, below, one before the first: both ends of the range check.
  EXPECT_EQ(KiCallBackGet(0x840413u), nullptr);
  EXPECT_EQ(KiCallBackGet(0x8403FFu), nullptr);
  // Refused even with the function already in place, because the module's call-back table can only
  // be read.
  EXPECT_NE(KiCallBackSet(0x840400u, ki::as_func(KiOutputBufferReset)), 0u);
  _data v = ki::data_nat32(1);
  EXPECT_EQ(KiControlSet(0x840001u, &v), kBad);
  EXPECT_EQ(KiControlGet(0x840001u, &v), kBad);
}

TEST_F(OutputTest, BuffersGrowKeepingTheirContentsAndRefuseWhatDoesNotFit) {
  KtOutputBuffer *b = nullptr;
  ASSERT_EQ(KiOutputChannelBufferGet(channel(KI_OUTPUT_CHANNEL_RGB), &b), 0u);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(KiOutputBufferSetSize(b, 6), 0u);
  const KtNat8 e1[3] = {1, 2, 3}, e2[3] = {4, 5, 6}, e3[3] = {7, 8, 9};
  EXPECT_EQ(KiOutputBufferInsert(b, e1, 3), 0u);
  EXPECT_EQ(KiOutputBufferInsert(b, e2, 3), 0u);
  // Two elements fill the 6 bytes, and a third would need 9.
  EXPECT_EQ(KiOutputBufferInsert(b, e3, 3), kBad) << "a third element does not fit";
  ASSERT_EQ(KiOutputBufferSetSize(b, 4), 0u) << "smaller: nothing changes";
  KtNat32 size = 0;
  ASSERT_EQ(KiOutputBufferGetSize(b, &size), 0u);
  EXPECT_EQ(size, 6u);
  // Growing has to keep both the 6 bytes and the insert position, so that the next element lands
  // at offsets 6 to 8.
  ASSERT_EQ(KiOutputBufferSetSize(b, 9), 0u);
  EXPECT_EQ(KiOutputBufferInsert(b, e3, 3), 0u);
  void *data = nullptr;
  ASSERT_EQ(KiOutputBufferGetDataPtr(b, &data), 0u);
  // The escapes are octal, so \10 and \11 are the bytes 8 and 9.
  EXPECT_EQ(std::memcmp(data, "\1\2\3\4\5\6\7\10\11", 9), 0);
  {
    // Makes the allocation fail within this block. The size read afterwards shows that a failed
    // growth leaves the buffer at 9 bytes.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiOutputBufferSetSize(b, 4096), KI_STATUS_NO_MEMORY);
  }
  ASSERT_EQ(KiOutputBufferGetSize(b, &size), 0u);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(KiOutputBufferReset(b), 0u);
  // The buffer was full with 9 of 9 bytes, so this fits only because the reset moved the insert
  // position back to the start.
  EXPECT_EQ(KiOutputBufferInsert(b, e1, 3), 0u);
  for (KtStatus s : {KiOutputBufferReset(nullptr), KiOutputBufferInsert(nullptr, e1, 3),
                     KiOutputBufferGetSize(b, nullptr), KiOutputBufferSetSize(nullptr, 3)})
    EXPECT_EQ(s, kBad);
}

TEST_F(OutputTest, ChannelsOfTheTableTheirArgumentsAndRegistration) {
  // The built-in channels, registered z, mat, rgb.
  struct Row {
    KtNat32 id, size;
  };
  // Ids with the element sizes set at creation, before any run: 3 bytes for rgb, 4 for depth and 2
  // for material indices.
  for (Row r : {Row{1, 3}, Row{3, 4}, Row{4, 2}}) {
    KtOutputChannel *c = channel(r.id);
    ASSERT_NE(c, nullptr) << r.id;
    _data v = ki::data_none();
    ASSERT_EQ(KiOutputChannelGetArg(c, KI_OUTPUT_ARG_ELEMENT_SIZE, &v), 0u);
    EXPECT_EQ(v.value.nat32, r.size) << r.id;
    KtEnum status = 0;
    ASSERT_EQ(KiOutputChannelStatusGet(c, &status), 0u);
    EXPECT_EQ(status, KI_OUTPUT_CHANNEL_ON_WHEN_SUPPORTED);
  }
  EXPECT_EQ(KiOutputChannelCreate(KI_OUTPUT_CHANNEL_Z), nullptr) << "a second channel of one id";
  KtOutputChannel *rgba = KiOutputChannelCreate(KI_OUTPUT_CHANNEL_RGBA);
  ASSERT_NE(rgba, nullptr);
  KtFunc f = nullptr;
  ASSERT_EQ(KiOutputChannelCallBackGet(rgba, KI_OUTPUT_CB_TILE_BEGIN, &f), 0u);
  EXPECT_NE(f, nullptr);
  // f is not read again before it is given to the other channel below, so this refused call is
  // expected to leave the tile-begin function in it.
  EXPECT_EQ(KiOutputChannelCallBackGet(rgba, 0x840006u, &f), kBad);
  // An id outside the table: no call-backs and element size 0, so it cannot register.
  KtOutputChannel *own = KiOutputChannelCreate(77);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(KiOutputChannelRegister(own), kBad);
  // The three call-backs are borrowed from the rgba channel, which gives this one what its id does
  // not supply. The element size is still 0 at this point.
  ASSERT_EQ(KiOutputChannelCallBackSet(own, KI_OUTPUT_CB_TILE_BEGIN, f), 0u);
  ASSERT_EQ(KiOutputChannelCallBackGet(rgba, KI_OUTPUT_CB_TILE_END, &f), 0u);
  ASSERT_EQ(KiOutputChannelCallBackSet(own, KI_OUTPUT_CB_TILE_END, f), 0u);
  ASSERT_EQ(KiOutputChannelCallBackGet(rgba, KI_OUTPUT_CB_DATA, &f), 0u);
  ASSERT_EQ(KiOutputChannelCallBackSet(own, KI_OUTPUT_CB_DATA, f), 0u);
  int marker = 0;
  const _data handle = ki::data_ptr(&marker);
  ASSERT_EQ(KiOutputChannelSetArg(own, KI_OUTPUT_ARG_DRIVER_HANDLE, &handle), 0u);
  EXPECT_EQ(KiOutputChannelRegister(own), kBad) << "a driver handle needs an element size";
  const _data size = ki::data_nat32(8);
  ASSERT_EQ(KiOutputChannelSetArg(own, KI_OUTPUT_ARG_ELEMENT_SIZE, &size), 0u);
  // Now the call-backs, the driver handle and a size of 8 are all there, so the same call that
  // failed twice succeeds.
  EXPECT_EQ(KiOutputChannelRegister(own), 0u);
  EXPECT_EQ(KiOutputChannelSetArg(own, 0x840004u, &size), kBad);
  KtGenericPtr data = nullptr;
  ASSERT_EQ(KiOutputChannelDataSet(own, &marker), 0u);
  ASSERT_EQ(KiOutputChannelDataGet(own, &data), 0u);
  EXPECT_EQ(data, &marker);
  for (KtStatus s : {KiOutputChannelStatusSet(nullptr, 1), KiOutputChannelDataGet(own, nullptr),
                     KiOutputChannelBufferGet(nullptr, nullptr), KiOutputChannelCallBackSet(nullptr, 0x840001u, f)})
    EXPECT_EQ(s, kBad);
  // Destroyed while still registered. The search below shows that its id is gone as well.
  EXPECT_EQ(KiOutputChannelDestroy(own), 0u);
  KtOutputChannel *found = nullptr;
  EXPECT_EQ(KiOutputChannelFindById(77, &found), kBad);
  EXPECT_EQ(found, nullptr);
  // This one was created but not registered, and can be destroyed all the same.
  EXPECT_EQ(KiOutputChannelDestroy(rgba), 0u);
}

TEST_F(OutputTest, OnePixelMakesTheWholeSequence) {
  view(1, 1);
  // In a view of one pixel the sample is the first and the last of both the row and the image, so
  // a single call to ks_ou_sample has to make every driver call.
  raster(1, 1, [](Sample &s) { s.prim = g_some_prim, s.world = KtPoint{0, 0, 5}; });
  KiOutputChannelStatusSet(channel(KI_OUTPUT_CHANNEL_MAT), KI_OUTPUT_CHANNEL_OFF);
  ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  EXPECT_EQ(g_runs, 1);
  using ids = std::vector<KtNat32>;
  // The support queries are made during set-up, before the first sample, and are left out so that
  // the list shows only the image calls.
  ids seen;
  for (KtNat32 id : driver->order())
    if (id != KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED) seen.push_back(id);
  // Each channel in turn, z before rgb (the registered list's order): its extended
  // image begins, takes its row at the tile's end and ends, all in the one sample.
  EXPECT_EQ(seen, (ids{KI_CALLBACK_DRIVER_IMAGE_BEGIN, KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT,
                       KI_CALLBACK_DRIVER_IMAGE_EXT, KI_CALLBACK_DRIVER_IMAGE_END_EXT, KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT,
                       KI_CALLBACK_DRIVER_IMAGE_EXT, KI_CALLBACK_DRIVER_IMAGE_END_EXT, KI_CALLBACK_DRIVER_IMAGE_END}));
  const auto begins = driver->calls(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT);
  ASSERT_EQ(begins.size(), 2u);
  // The four bounds, all 0 for one pixel, then the flush flag and the format. Depth keeps the
  // default flush of 1.
  EXPECT_EQ(begins[0].ints, (std::vector<KtInt32>{0, 0, 0, 0, 1, KI_OUTPUT_TYPE_DEPTH}));
  EXPECT_EQ(begins[1].ints, (std::vector<KtInt32>{0, 0, 0, 0, 0, KI_OUTPUT_TYPE_RGB_NAT8})) << "rgb: flush 0";
  // Colours are scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so 127, 0.25 gives
  // 63.75 and so 63.
  EXPECT_EQ(rows_of(0), (std::vector<std::vector<unsigned char>>{{127, 63, 255}}));
  // First column, row, width and number of rows.
  EXPECT_EQ(driver->calls(KI_CALLBACK_DRIVER_IMAGE_EXT)[0].ints, (std::vector<KtInt32>{0, 0, 1, 1}));
  // The information lives for one run.
  KtGenericPtr data = reinterpret_cast<KtGenericPtr>(1);
  // data starts out non-null, so the null expected below shows that the call really wrote it.
  ASSERT_EQ(KiOutputChannelDataGet(channel(KI_OUTPUT_CHANNEL_Z), &data), 0u);
  EXPECT_EQ(data, nullptr);
}

TEST_F(OutputTest, SamplesThatAreNotPixelSamplesGiveNothing) {
  view(2, 1);
  // All four are at (0, 0), where a pixel sample would begin the image. Only their type keeps the
  // driver from being called.
  for (KtInt32 type : {0, 1, 2, 3}) g_samples.push_back(Sample{0, 0, KtColour{1, 1, 1}, nullptr, {}, type});
  ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  for (KtNat32 id : {KI_CALLBACK_DRIVER_IMAGE_BEGIN, KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, KI_CALLBACK_DRIVER_IMAGE_EXT})
    EXPECT_EQ(driver->count(id), 0u) << std::hex << id;
}

TEST_F(OutputTest, ColourAndDepthOfEveryPixelRowByRow) {
  view(3, 2);
  // Row 0: a point at the near plane, one at the far plane, an empty pixel; row 1:
  // beyond far, in front of near, and halfway. Colours include out-of-range values.
  const KtPoint worlds[6] = {{0, 0, 9}, {0, 0, -91}, {0, 0, 0}, {0, 0, -500}, {0, 0, 9.5f}, {1, 2, -41}};
  const KtColour colours[6] = {{0, 0.5f, 1}, {2, -1, 0.999f}, {NAN, 0.1f, 0.1f},
                               {-INFINITY, INFINITY, 0}, {0.2f, 0.4f, 0.6f}, {1, 1, 1}};
  int i = 0;
  // The counter is captured by reference and raster fills the samples row by row, so entry i
  // belongs to column i % 3 of row i / 3.
  raster(3, 2, [&](Sample &s) {
    s.world = worlds[i];
    s.colour = colours[i];
    s.prim = i == 2 ? nullptr : g_some_prim;
    ++i;
  });
  ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  auto nat32s = [](const std::vector<unsigned char> &bytes) {
    std::vector<KtNat32> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  };
  const auto z = rows_of(KI_OUTPUT_TYPE_DEPTH);
  ASSERT_EQ(z.size(), 2u);
  // Covered pixels run from 0 to 4294967294, which leaves 0xFFFFFFFF to mean that nothing was hit.
  // The point on the far plane gets the highest covered value, not the empty one.
  EXPECT_EQ(nat32s(z[0]), (std::vector<KtNat32>{0u, 4294967294u, 0xFFFFFFFFu}));
  // Beyond far is held at 4294967294 and in front of near at 0. Halfway gives 2147483647, half of
  // 4294967294, and the point's x and y of 1 and 2 make no difference.
  EXPECT_EQ(nat32s(z[1]), (std::vector<KtNat32>{4294967294u, 0u, 2147483647u}));
  // Values are held to 0 to 1 before scaling: 2 and infinity give 255, -1 and minus infinity give
  // 0, and NaN gives 0. The cut-off shows in 0.999, which is 254.7 and gives 254, and in 0.1,
  // which is 25.5 and gives 25.
  EXPECT_EQ(rows_of(0), (std::vector<std::vector<unsigned char>>{{0, 127, 255, 255, 0, 254, 0, 25, 25},
                                                                  {0, 255, 0, 51, 102, 153, 255, 255, 255}}));
  const auto rows = driver->calls(KI_CALLBACK_DRIVER_IMAGE_EXT);
  // Two channels with two rows each. The calls alternate by row, so the first is row 0 and the
  // last is row 1.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].ints, (std::vector<KtInt32>{0, 0, 3, 1}));
  EXPECT_EQ(rows[3].ints, (std::vector<KtInt32>{0, 1, 3, 1}));
}

TEST_F(OutputTest, PixelsNoPrimitiveCoversGiveDataThroughTheBackgroundHook) {
  view(2, 1);
  g_samples.push_back(Sample{0, 0, {}, g_some_prim, KtPoint{0, 0, 9}});
  Sample empty{1, 0, {}, nullptr};
  // Sends this sample through KiEmptyPixelShade. It is also the last pixel of the view, so the
  // image can end only if the hook passes it on to the channels.
  empty.background = true;
  g_samples.push_back(empty);
  // Both hooks are read before the run to compare with afterwards, since a run replaces them while
  // it lasts.
  const KtFunc hook = KiCallBackGet(0x50010u), rows = KiCallBackGet(0xC0001u);
  ASSERT_NE(hook, nullptr);
  ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  const auto z = rows_of(KI_OUTPUT_TYPE_DEPTH);
  ASSERT_EQ(z.size(), 1u);
  KtNat32 v[2] = {1, 1};
  ASSERT_EQ(z[0].size(), sizeof v);
  std::memcpy(v, z[0].data(), sizeof v);
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 0xFFFFFFFFu);
  EXPECT_EQ(driver->count(KI_CALLBACK_DRIVER_IMAGE_END), 1u) << "the background pixel ended the image";
  EXPECT_EQ(KiCallBackGet(0x50010u), hook) << "hooks put back";
  EXPECT_EQ(KiCallBackGet(0xC0001u), rows);
}

TEST_F(OutputTest, UnsupportedChannelsAreDroppedOrKeptWithoutOutput) {
  view(1, 1);
  raster(1, 1);
  // Only the rgb format is left, so depth and material have to be turned down, each according to
  // its own status.
  driver->channels = {0};
  // z on-when-supported: dropped; mat on: kept, but without driver output.
  KiOutputChannelStatusSet(channel(KI_OUTPUT_CHANNEL_MAT), KI_OUTPUT_CHANNEL_ON);
  ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  const auto begins = driver->calls(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT);
  // One begin and one row, both rgb: the material channel still takes the sample but makes no
  // driver call.
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].ints.back(), KI_OUTPUT_TYPE_RGB_NAT8);
  EXPECT_EQ(driver->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 1u);
}

// Materials on primitives of the render list: the mat channel numbers them from 1
// and writes 1-byte indices for up to 255 materials, 2-byte ones from 256.
TEST_F(OutputTest, MaterialIndicesAreOneByteUpTo255MaterialsAndTwoFrom256) {
  // 255 is the last count that fits one byte, because 0 is taken by the empty pixel and the
  // indices run from 1 to 255. With 256 the highest index needs a second byte.
  for (KtNat32 count : {255u, 256u}) {
    SCOPED_TRACE(count);
    // Drops the calls of the previous count, so that exactly one material row is expected each
    // time.
    driver->clear();
    driver->ext_bytes[2] = count < 256 ? 1 : 2;
    std::vector<KtPrim *> prims;
    for (KtNat32 i = 0; i < count; ++i) {
      const float world[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
      const KtNat32 code = KI_VERT_PROPERTY_WORLD;
      const _data value = ki::data_ptr(const_cast<float *>(world));
      KtPrim *p = KiPrimitiveCreatePolygon(3, 1, &code, &value);
      ASSERT_NE(p, nullptr);
      // Every primitive gets a material of its own, so the number of primitives is also the number
      // of materials.
      KtMaterial *m = KiMaterialCreate();
      ASSERT_NE(m, nullptr);
      KiPrimitiveSetMaterial(p, m);
      prims.push_back(p);
    }
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(count, prims.data())), 0u);
    view(3, 1);
    g_samples.clear();
    // The first primitive, the last one and an empty pixel.
    g_samples.push_back(Sample{0, 0, {}, prims.front()});
    g_samples.push_back(Sample{1, 0, {}, prims.back()});
    g_samples.push_back(Sample{2, 0, {}, nullptr});
    ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
    const auto mat = rows_of(KI_OUTPUT_TYPE_MATERIAL);
    ASSERT_EQ(mat.size(), 1u);
    std::vector<KtNat32> indices;
    for (size_t i = 0; i < 3; ++i) {
      KtNat32 v = 0;
      // Copies the one or two bytes of element i into a zeroed word, which gives the index on a
      // little-endian machine.
      std::memcpy(&v, mat[0].data() + i * (count < 256 ? 1 : 2), count < 256 ? 1 : 2);
      indices.push_back(v);
    }
    // Numbered in the order the list meets them; the empty pixel is 0.
    EXPECT_EQ(indices, (std::vector<KtNat32>{1, count, 0}));
    // Takes the primitives off the render list, so the next count starts its numbering from its
    // own materials alone.
    KiPrimitiveListSet(nullptr);
  }
}

TEST_F(OutputTest, AFailingInformationConstructorEndsTheSetUp) {
  view(1, 1);
  raster(1, 1);
  // z is registered first: without memory its description fails and nothing runs.
  {
    // The first allocation made in the run fails, and the scope ends with the block, so the second
    // run has memory again.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_NE(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  }
  EXPECT_EQ(g_runs, 0);
  EXPECT_EQ(driver->count(KI_CALLBACK_DRIVER_IMAGE_BEGIN), 0u);
  // A later run is whole again.
  ASSERT_EQ(KiExecute(KI_PROCESS_OUTPUT_RENDER), 0u);
  // Counts the second run alone. That it also ends an image shows the failed set-up left no
  // channel in a state that blocks later runs.
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(driver->count(KI_CALLBACK_DRIVER_IMAGE_END), 1u);
}

}  // namespace
