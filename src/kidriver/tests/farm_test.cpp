// A farm of the multithreading module drawing through this module: the workers
// draw float rows through the pseudo driver, the farmer hands them to the module's
// extended output, and a driver that answers only 8-bit rows gets each row once,
// converted, on the farmer's thread.

#include <cstring>
#include <set>

#include "dr_test.h"
#include "kimultit.h"

using namespace drtest;

namespace {

constexpr KtInt32 kWidth = 5, kHeight = 37;

// The colour a worker draws for pixel x of row y.
KtColour colour_of(KtInt32 x, KtInt32 y) { return KtColour{y / 64.0f, x / 8.0f, (x + y) % 2 ? 1.5f : -0.5f}; }

std::mutex g_lock;
std::set<std::thread::id> g_worker_threads;

KtStatus packet(KtInt32 code, void *data, void *) {
  if (code != KI_MT_MSG_PACKET) return 0;
  KtMultiThreadSubImage p;
  std::memcpy(&p, data, sizeof p);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_worker_threads.insert(std::this_thread::get_id());
  }
  // A renderer's row output: the current driver's float row, fetched by id.
  auto scan = ki::callback<KtDriverScanFloatFunc>(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT);
  if (!scan) return KI_STATUS_FAIL;
  KtStatus s = 0;
  for (KtInt32 y = p.first_y; y <= p.last_y; ++y) {
    KtColour row[kWidth];
    for (KtInt32 x = 0; x < kWidth; ++x) row[x] = colour_of(x, y);
    s |= scan(y, row);
  }
  return s;
}

void worker() {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  KiMultiThreadWorkerEnd(nullptr, nullptr, s | KiMultiThreadWorker(packet, nullptr));
}

KtStatus no_output(KtInt32, void *) { return 0; }

KtStatus farmer(KtInt32 code, void *data, void *) {
  return code >= 0 ? KiMultiThreadScanlineOutput(data, code, no_output) : 0;
}

// A farm over columns first_x .. first_x + kWidth - 1 of a driver that takes its
// extended rows buffered (capability 0) or directly (capability 0x8).
void farm_rows_once_each(KtInt32 first_x, KtBitfield capability) {
  SCOPED_TRACE(testing::Message() << "first column " << first_x << ", capability " << capability);
  kitest::KernelUp up;
  reset_drivers();
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  ASSERT_EQ(KiSystemStart(), 0u);
  KiInstallModule(kitest::float_row_scanline_entry);
  KiInstallModule(KiEntryMultiThread);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  _data threads = ki::data_int32(4);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &threads), 0u);

  TestDriver &t = make_driver("display", display_six());
  t.answer_capability = capability != 0;
  t.capability = capability;
  _KtDriver *display = t.create();
  ASSERT_EQ(KiDriverGet(), display);
  g_worker_threads.clear();

  // The renderer begins its picture on the driver, then farms the rows out.
  const KtInt32 last_x = first_x + kWidth - 1;
  ASSERT_EQ(KiDriverImageBegin(nullptr, first_x, last_x, 0, kHeight - 1), 0u);
  KtMultiThreadSubImage area{first_x, last_x, 0, kHeight - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(&area);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  KiMultiThreadSetImageInfo(sizeof(KtColour), kWidth, kHeight);
  ASSERT_EQ(KiMultiThreadFarmerBegin(worker), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(farmer, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_EQ(KiDriverImageEnd(nullptr), 0u);
  KiMultiThreadTaskDestroy(task);

  EXPECT_GT(g_worker_threads.size(), 1u);
  EXPECT_EQ(g_worker_threads.count(std::this_thread::get_id()), 0u) << "the rows were drawn on workers";
  auto rows = t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kHeight)) << "every row reached its channel";
  std::set<KtInt32> seen;
  for (const Call &c : rows) {
    EXPECT_EQ(c.thread, std::this_thread::get_id()) << "only the farmer touches the driver";
    const KtInt32 y = c.ints[0];
    EXPECT_TRUE(seen.insert(y).second) << "row " << y << " once";
    ASSERT_EQ(c.bytes.size(), static_cast<size_t>(kWidth * 3));
    for (KtInt32 x = 0; x < kWidth; ++x) {
      const KtColour k = colour_of(x, y);
      EXPECT_EQ(c.bytes[3 * x], KsColourFloatToNat8(k.r));
      EXPECT_EQ(c.bytes[3 * x + 1], KsColourFloatToNat8(k.g));
      EXPECT_EQ(c.bytes[3 * x + 2], (x + y) % 2 ? 255 : 0);
    }
  }
  EXPECT_EQ(KiDriverGet(), display) << "the farmer's driver is current again";
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_DISPLAY_BEGIN), 1u) << "the workers' pseudo driver opened no display here";
}

TEST(DriverFarm, WorkersRowsReachTheDriverOnceEachConverted) {
  const std::pair<KtInt32, KtBitfield> cases[] = {
      {0, 0}, {3, 0}, {0, KI_DRIVER_CAPABILITY_EXT_SIZED}, {2, KI_DRIVER_CAPABILITY_EXT_SIZED}};
  for (auto [first_x, capability] : cases) farm_rows_once_each(first_x, capability);
}

// Outside a farm the multithreading module hands a worker thread's image requests
// straight back to this module, which then serves them on that thread.
void images_on_a_thread(void *argument) {
  auto *answers = static_cast<KtStatus *>(argument);
  KiContextCopy();
  KtImage *image = KiImageCreate();
  answers[0] = image ? 0 : 2;
  answers[1] = KiImageDestroy(image);
  answers[2] = KiImageRead("absent.tst") == nullptr ? 0 : 2;
  KiContextDestroy();
}

TEST(DriverFarm, WorkerImageRequestsWithoutAFarmAreServedOnTheThread) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryMultiThread);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KtStatus answers[3] = {1, 1, 1};
  KtThread thread = KiThreadCreate(images_on_a_thread, answers, nullptr);
  ASSERT_NE(thread, nullptr);
  KtStatus status = 0;
  ASSERT_EQ(KiThreadJoin(thread, &status), 0u);
  EXPECT_EQ(answers[0], 0u);
  EXPECT_EQ(answers[1], 0u) << "destroyed, not handed back and forth";
  EXPECT_EQ(answers[2], 0u);
}

}  // namespace
