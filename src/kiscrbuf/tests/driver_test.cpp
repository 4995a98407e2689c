// The screen buffer in front of the image driver: rows stored once and passed on
// once, the no-output and no-row-forwarding switches, putting the driver's functions
// back, following a change of driver, displaying a stored picture, and a farm's
// worker rows.

#include <cstring>
#include <set>

#include "kimultit.h"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtNat32 kFiveIds[] = {KI_CALLBACK_DRIVER_IMAGE_BEGIN, KI_CALLBACK_DRIVER_IMAGE_END,
                                KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT,
                                KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT};

std::vector<KtFunc> slots() {
  std::vector<KtFunc> out;
  for (KtNat32 id : kFiveIds) out.push_back(KiCallBackGet(id));
  return out;
}

// A picture of w x h float pixels; the value of component k of pixel x in row y.
KtFloat value_of(KtInt32 x, KtInt32 y, int k) { return 0.01f * static_cast<KtFloat>(1 + x + 7 * y) + 0.1f * k; }

std::vector<KtFloat> float_row(KtInt32 width, KtInt32 y, int components) {
  std::vector<KtFloat> row;
  for (KtInt32 x = 0; x < width; ++x)
    for (int k = 0; k < components; ++k) row.push_back(k == 3 ? 0.5f : value_of(x, y, k));
  return row;
}

// A renderer sending a picture to the current driver: image begin, rows, image end.
KtStatus render(KtInt32 width, KtInt32 height, int components = 3) {
  KtStatus st = KiDriverImageBegin(nullptr, 0, width - 1, 0, height - 1);
  for (KtInt32 y = 0; y < height; ++y) {
    std::vector<KtFloat> row = float_row(width, y, components);
    st |= components == 3 ? KiDriverScanRGBFloat(nullptr, y, reinterpret_cast<const KtColour *>(row.data()))
                          : KiDriverScanRGBAFloat(nullptr, y, reinterpret_cast<const KtColour4 *>(row.data()));
  }
  return st | KiDriverImageEnd(nullptr);
}

// The stored picture equals the sent one exactly (a second store of the 8-bit
// conversion, or an accumulation, would show).
void expect_stored(_KtScreenBuffer *sb, KtInt32 width, KtInt32 height, KtFloat times = 1) {
  std::vector<KtFloat> row(3 * width);
  for (KtInt32 y = 0; y < height; ++y) {
    ASSERT_EQ(KiScreenBufferGetScanRGBFloat(sb, y, row.data()), 0u);
    for (KtInt32 x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(row[3 * x + k], times * value_of(x, y, k)) << x << "," << y;
  }
}

struct Fixture {
  Kernel kernel;
  Recorder &driver;
  _KtDriver *object;
  explicit Fixture(std::set<KtNat32> answers = display_six())
      : driver(recorder(0, "recdrv", std::move(answers))), object(driver.create()) {
    KiDriverSet(object);
    driver.clear();
  }
};

/* ---- rows through the driver ------------------------------------------------------------------------- */

TEST(ScreenBufferDriver, RowsAreStoredOnceAndForwardedOnce) {
  struct Row {
    const char *what;
    std::set<KtNat32> answers;
    KtNat32 arriving;  // the row call-back that reaches the driver
  } rows[] = {
      {"converted to 8 bits by the driver module", display_six(), KI_CALLBACK_DRIVER_SCAN_RGB_NAT8},
      {"the driver's own float rows", display_float(), KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT},
  };
  for (const Row &r : rows) {
    Fixture f(r.answers);
    _KtScreenBuffer *sb = make_buffer(5, 4, KI_SCREEN_BUFFER_COLOUR);
    ASSERT_EQ(KiScreenBufferSet(sb), 0u);
    EXPECT_EQ(KiScreenBufferGet(), sb);
    ASSERT_EQ(render(5, 4), 0u) << r.what;
    expect_stored(sb, 5, 4);
    const auto got = f.driver.events(r.arriving);
    ASSERT_EQ(got.size(), 4u) << r.what;
    for (KtInt32 y = 0; y < 4; ++y) EXPECT_EQ(got[y].y, y) << r.what;
    EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_IMAGE_BEGIN), 1u);
    EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_IMAGE_END), 1u);
    if (r.arriving == KI_CALLBACK_DRIVER_SCAN_RGB_NAT8) {
      EXPECT_EQ(got[2].bytes[3], KsColourFloatToNat8(value_of(1, 2, 0)));
    } else {
      EXPECT_EQ(got[2].floats[3], value_of(1, 2, 0));
    }
    ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
    KiScreenBufferDestroy(sb);
  }
}

TEST(ScreenBufferDriver, EightBitAndRGBARowsAndThePictureRectangle) {
  Fixture f(display_float());
  _KtScreenBuffer *sb = make_buffer(10, 10, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  // The picture's rectangle becomes the sub-image; rows are absolute.
  ASSERT_EQ(KiDriverImageBegin(nullptr, 2, 5, 3, 6), 0u);
  KtNat32 rect[4];
  KiScreenBufferGetSubImage(sb, rect);
  EXPECT_EQ(std::vector<KtNat32>(rect, rect + 4), (std::vector<KtNat32>{2, 5, 3, 6}));
  const KtNat8 bytes[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 51, 51, 51};
  ASSERT_EQ(KiDriverScanRGBNat8(nullptr, 3, bytes), 0u);
  std::vector<KtFloat> rgba = float_row(4, 4, 4);
  ASSERT_EQ(KiDriverScanRGBAFloat(nullptr, 4, reinterpret_cast<const KtColour4 *>(rgba.data())), 0u);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 1u);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT), 1u);
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 4, 3, &v);
  EXPECT_EQ(v.value.colour.b, 1.0f);
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 3, 4, &v);
  EXPECT_EQ(v.value.colour.g, value_of(1, 4, 1));
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_ALPHA, 3, 4, &v);
  EXPECT_EQ(v.value.flt, 0.5f);
  // A row outside the picture is refused by the store but still reaches the driver.
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiDriverScanRGBNat8(nullptr, 8, bytes), kBad);
  EXPECT_TRUE(capture.has(759));
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferDriver, APictureNeedsACompleteSize) {
  Fixture f;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  EXPECT_EQ(KiDriverImageBegin(nullptr, 0, 9, 0, 9), kBad);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_IMAGE_BEGIN), 0u) << "nothing passed on";
  // A sub-image set counts as well.
  const KtNat32 rect[4] = {0, 9, 0, 9};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
  EXPECT_EQ(KiDriverImageBegin(nullptr, 0, 9, 0, 9), 0u);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_IMAGE_BEGIN), 1u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferDriver, NoOutputAndNoRowForwarding) {
  struct Row {
    KtNat32 control;
    size_t begins, rows, ends;
  } rows[] = {
      {KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, 0, 0, 0},
      {KI_CONTROL_SCREEN_BUFFER_NO_ROW_FORWARDING, 1, 0, 1},
  };
  for (const Row &r : rows) {
    Fixture f;
    _KtScreenBuffer *sb = make_buffer(6, 3, KI_SCREEN_BUFFER_COLOUR);
    ASSERT_EQ(KiScreenBufferSet(sb), 0u);
    ASSERT_EQ(set_module(r.control, true), 0u);
    _data on = ki::data_none();
    ASSERT_EQ(KiControlGet(r.control, &on), 0u);
    EXPECT_EQ(on.type, KtType{KI_TYPE_BOOLEAN});
    EXPECT_EQ(on.value.boolean, 1u);
    ASSERT_EQ(render(6, 3), 0u);
    expect_stored(sb, 6, 3);
    EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_IMAGE_BEGIN), r.begins) << std::hex << r.control;
    EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), r.rows) << std::hex << r.control;
    EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_IMAGE_END), r.ends) << std::hex << r.control;
    f.driver.clear();
    const KtStatus shown = KiScreenBufferDisplay(nullptr);
    if (r.control == KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT) {
      EXPECT_EQ(shown, 0u);
      EXPECT_TRUE(f.driver.events().empty()) << "display sends nothing";
    }
    ASSERT_EQ(set_module(r.control, false), 0u);
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(sb);
  }
}

/* ---- putting functions in front and back -------------------------------------------------------------- */

KtStatus later_row(KtInt32 y, const KtColour *row);
KtFunc g_later_saved = nullptr;
int g_later_calls = 0;
KtStatus later_row(KtInt32 y, const KtColour *row) {
  ++g_later_calls;
  auto next = reinterpret_cast<KtDriverScanFloatFunc>(g_later_saved);
  return next ? next(y, row) : 0;
}

TEST(ScreenBufferDriver, SettingNullPutsBackOnlyTheSlotsStillHoldingTheModulesFunctions) {
  Fixture f;
  const std::vector<KtFunc> own = slots();
  _KtScreenBuffer *sb = make_buffer(4, 2, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  const std::vector<KtFunc> installed = slots();
  for (size_t i = 0; i < installed.size(); ++i) EXPECT_NE(installed[i], own[i]) << std::hex << kFiveIds[i];
  // Another module puts its float-row function in front of the screen buffer's.
  g_later_saved = KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT);
  g_later_calls = 0;
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, ki::as_func(later_row)), 0u);
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  const std::vector<KtFunc> back = slots();
  for (size_t i = 0; i < back.size(); ++i) {
    if (kFiveIds[i] == KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT)
      EXPECT_EQ(back[i], ki::as_func(later_row)) << "the later function stays";
    else
      EXPECT_EQ(back[i], own[i]) << std::hex << kFiveIds[i];
  }
  // Its rows still reach the driver through the screen buffer's function beneath it.
  ASSERT_EQ(render(4, 2), 0u);
  EXPECT_EQ(g_later_calls, 2);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 1, 1, &v);
  EXPECT_EQ(v.value.colour.r, 0.0f) << "nothing current, nothing stored";
  // Made current again, the screen buffer adds no layer over the later function.
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT), ki::as_func(later_row));
  ASSERT_EQ(render(4, 2), 0u);
  expect_stored(sb, 4, 2);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 4u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferDriver, SettingTwiceLeavesOneLayer) {
  Fixture f;
  const std::vector<KtFunc> own = slots();
  _KtScreenBuffer *a = make_buffer(4, 2, KI_SCREEN_BUFFER_COLOUR), *b = make_buffer(4, 2, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiScreenBufferSet(a), 0u);
  const std::vector<KtFunc> once = slots();
  ASSERT_EQ(KiScreenBufferSet(a), 0u);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  EXPECT_EQ(slots(), once);
  ASSERT_EQ(set(b, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(b, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(1.0f)), 0u);
  ASSERT_EQ(render(4, 2), 0u);
  expect_stored(b, 4, 2);  // accumulated once with weight 1
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  _data v = ki::data_none();
  KiScreenBufferGetPixel(a, KI_SCREEN_BUFFER_COLOUR, 0, 0, &v);
  EXPECT_EQ(v.value.colour.r, 0.0f) << "only the current one stores";
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  EXPECT_EQ(slots(), own);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  KiScreenBufferDestroy(a);
  KiScreenBufferDestroy(b);
}

TEST(ScreenBufferDriver, TheFunctionsFollowTheCurrentDriver) {
  Fixture f;
  Recorder &other = recorder(1, "otherdrv", display_six());
  _KtDriver *second = other.create();
  _KtScreenBuffer *sb = make_buffer(3, 2, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  ASSERT_EQ(KiDriverSet(second), 0u);  // the module update interposes again
  other.clear();
  ASSERT_EQ(render(3, 2), 0u);
  expect_stored(sb, 3, 2);
  EXPECT_EQ(other.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  EXPECT_EQ(f.driver.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 0u);
  // Making the same driver current again (its functions come back wholesale) too.
  ASSERT_EQ(KiDriverSet(second), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(1.0f)), 0u);
  ASSERT_EQ(render(3, 2), 0u);
  expect_stored(sb, 3, 2, 2.0f);
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  other.clear();
  ASSERT_EQ(render(3, 2), 0u);
  expect_stored(sb, 3, 2, 2.0f);
  EXPECT_EQ(other.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferDriver, SetRefusals) {
  Fixture f;
  kitest::DiagnosticCapture capture;
  _KtScreenBuffer *bare = make_buffer(3, 3, KI_SCREEN_BUFFER_ALPHA);
  EXPECT_EQ(KiScreenBufferSet(bare), kBad);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{710});
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  // Destroying the current screen buffer makes none current: no row reaches freed memory.
  _KtScreenBuffer *sb = make_buffer(3, 3, KI_SCREEN_BUFFER_COLOUR);
  const std::vector<KtFunc> own = slots();
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  ASSERT_EQ(KiScreenBufferDestroy(sb), 0u);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  EXPECT_EQ(slots(), own);
  _KtScreenBuffer *fresh = make_buffer(3, 3, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(render(3, 3), 0u);
  _data v = ki::data_none();
  KiScreenBufferGetPixel(fresh, KI_SCREEN_BUFFER_COLOUR, 1, 1, &v);
  EXPECT_EQ(v.value.colour.r, 0.0f);
  KiScreenBufferDestroy(fresh);
  KiScreenBufferDestroy(bare);
}

/* ---- display ----------------------------------------------------------------------------------------------- */

TEST(ScreenBufferDriver, DisplaySendsTheStoredRows) {
  struct Row {
    KtScreenBufferVal planes;
    KtNat32 arriving;
    int components;
  } rows[] = {
      {KI_SCREEN_BUFFER_COLOUR, KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, 3},
      {KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, 4},
  };
  for (const Row &r : rows) {
    Fixture f(display_float());
    _KtScreenBuffer *sb = make_buffer(6, 8, r.planes);
    ASSERT_EQ(KiScreenBufferSet(sb), 0u);
    ASSERT_EQ(render(6, 8), 0u);
    const KtNat32 rect[4] = {1, 2, 3, 5};
    ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);  // would show a store
    f.driver.clear();
    ASSERT_EQ(KiScreenBufferDisplay(nullptr), 0u);
    const std::vector<KtNat32> order = f.driver.order();
    const std::vector<KtNat32> want = {KI_CALLBACK_DRIVER_IMAGE_BEGIN, r.arriving, r.arriving, r.arriving,
                                       KI_CALLBACK_DRIVER_IMAGE_END};
    EXPECT_EQ(order, want);
    EXPECT_EQ(f.driver.events(KI_CALLBACK_DRIVER_IMAGE_BEGIN)[0].rect, (std::vector<KtInt32>{1, 2, 3, 5}));
    const auto sent = f.driver.events(r.arriving);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sent[i].y, 3 + i) << "absolute rows in order";
      ASSERT_EQ(sent[i].floats.size(), static_cast<size_t>(2 * r.components));
      EXPECT_EQ(sent[i].floats[0], value_of(1, 3 + i, 0));
      if (r.components == 4) {
        EXPECT_EQ(sent[i].floats[3], 1.0f) << "alpha as stored";
      }
    }
    // Stored rows are not stored again while displayed.
    const KtNat32 whole[4] = {0, 0, 0, 0};
    KiScreenBufferSetSubImage(sb, whole);
    set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(0));
    expect_stored(sb, 6, 8);
    KiScreenBufferSet(nullptr);
    // A screen buffer that is not current is sent the same way.
    f.driver.clear();
    ASSERT_EQ(KiScreenBufferDisplay(sb), 0u);
    EXPECT_EQ(f.driver.count(r.arriving), 8u);
    KiScreenBufferDestroy(sb);
  }
}

TEST(ScreenBufferDriver, DisplayRefusals) {
  Fixture f;
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiScreenBufferDisplay(nullptr), kBad) << "none current";
  _KtScreenBuffer *bare = KiScreenBufferCreate();
  EXPECT_EQ(KiScreenBufferDisplay(bare), kBad);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{692, 711}));
  KiScreenBufferDestroy(bare);
}

/* ---- a farm ------------------------------------------------------------------------------------------------- */

constexpr KtInt32 kFarmWidth = 7, kFarmHeight = 41;

std::mutex g_threads_lock;
std::set<std::thread::id> g_worker_threads;

KtStatus farm_packet(KtInt32 code, void *data, void *) {
  if (code != KI_MT_MSG_PACKET) return 0;
  KtMultiThreadSubImage p;
  std::memcpy(&p, data, sizeof p);
  {
    std::lock_guard<std::mutex> hold(g_threads_lock);
    g_worker_threads.insert(std::this_thread::get_id());
  }
  // A renderer's rows on a worker: the current (pseudo) driver's float row, by id.
  auto scan = ki::callback<KtDriverScanFloatFunc>(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT);
  if (!scan) return KI_STATUS_FAIL;
  KtStatus s = 0;
  for (KtInt32 y = p.first_y; y <= p.last_y; ++y) {
    std::vector<KtFloat> row = float_row(kFarmWidth, y, 3);
    s |= scan(y, reinterpret_cast<const KtColour *>(row.data()));
  }
  return s;
}

void farm_worker() {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  KiMultiThreadWorkerEnd(nullptr, nullptr, s | KiMultiThreadWorker(farm_packet, nullptr));
}

// The farmer's side of the renderer: each worker row goes out through the driver's
// float row function, as the renderer alone would send it.
KtStatus farm_output(KtInt32 y, void *row) {
  auto scan = ki::callback<KtDriverScanFloatFunc>(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT);
  return scan(y, static_cast<const KtColour *>(row));
}
KtStatus farm_rows(KtInt32 code, void *data, void *) {
  return code >= 0 ? KiMultiThreadScanlineOutput(data, code, farm_output) : 0;
}


TEST(ScreenBufferDriver, AFarmsWorkerRowsAreStoredOnceEachAndReachTheDriverOnce) {
  Fixture f;
  KiInstallModule(kitest::float_row_scanline_entry);
  KiInstallModule(KiEntryMultiThread);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  _data threads = ki::data_int32(4);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads), 0u);

  _KtScreenBuffer *sb = make_buffer(kFarmWidth, kFarmHeight, KI_SCREEN_BUFFER_COLOUR);
  // Accumulating with weight 1 onto black, a row stored twice would read twice its value.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(1.0f)), 0u);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  g_worker_threads.clear();

  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, kFarmWidth - 1, 0, kFarmHeight - 1), 0u);
  KtMultiThreadSubImage area{0, kFarmWidth - 1, 0, kFarmHeight - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(&area);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  // A picture begun row by row during the farm does not narrow the sub-image.
  const KtNat32 one_row[4] = {0, kFarmWidth - 1, 5, 5};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, one_row), 0u);
  KtNat32 rect[4];
  KiScreenBufferGetSubImage(sb, rect);
  EXPECT_EQ(rect[2], 0u);
  EXPECT_EQ(rect[3], static_cast<KtNat32>(kFarmHeight - 1));
  KiMultiThreadSetImageInfo(sizeof(KtColour), kFarmWidth, kFarmHeight);
  ASSERT_EQ(KiMultiThreadFarmerBegin(farm_worker), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(farm_rows, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_EQ(KiDriverImageEnd(nullptr), 0u);
  KiMultiThreadTaskDestroy(task);

  EXPECT_FALSE(g_worker_threads.empty());
  EXPECT_EQ(g_worker_threads.count(std::this_thread::get_id()), 0u) << "the rows were drawn on workers";
  expect_stored(sb, kFarmWidth, kFarmHeight);
  const auto rows = f.driver.events(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kFarmHeight));
  std::set<KtInt32> seen;
  for (const Event &e : rows) {
    EXPECT_TRUE(seen.insert(e.y).second) << "row " << e.y << " once";
    EXPECT_EQ(e.thread, std::this_thread::get_id());
    ASSERT_EQ(e.bytes.size(), static_cast<size_t>(3 * kFarmWidth));
    EXPECT_EQ(e.bytes[3], KsColourFloatToNat8(value_of(1, e.y, 0)));
  }
  _data forwarding = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_SCREEN_BUFFER_NO_ROW_FORWARDING, &forwarding), 0u);
  EXPECT_EQ(forwarding.value.boolean, 0u) << "the farmer turned it off again";
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

}  // namespace
