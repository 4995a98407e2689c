// Driver objects: which driver is current, the copy every call without a driver
// reaches, enabling drivers beside it, destruction, slots by id and the stack.

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Each test starts a kernel, creates recording drivers through make_driver and then compares three
// things: the driver KiDriverGet returns, the status a call answers and the calls each driver
// recorded. Display begin and end are the trace of a switch, so most checks on switching read a
// driver's order or its count of those two ids. The DriverTest fixture runs its kernel in mode 1,
// where a driver takes over by being set or enabled; the DriverStart tests build their own kernels
// because the mode itself matters there. Later tests replace slots by id, nest calls to make the
// stack grow, and make allocations fail to see what is left behind.
constexpr KtNat32 kBegin = KI_CALLBACK_DRIVER_DISPLAY_BEGIN, kEnd = KI_CALLBACK_DRIVER_DISPLAY_END;

struct DriverTest : ::testing::Test {
  Kernel k{1};  // drivers become current only when set
  // A fatal failure here keeps the test body from running, so no fixture test works on a kernel
  // that did not start.
  void SetUp() override { ASSERT_EQ(k.start, 0u); }
};

TEST(DriverStart, NullDriverIsCurrentAndBuiltInsExist) {
  Kernel k;
  ASSERT_EQ(k.start, 0u);
  _KtDriver *null_driver = KiDriverFindFromName("kidrvnul");
  ASSERT_NE(null_driver, nullptr);
  EXPECT_EQ(KiDriverGet(), null_driver);
  EXPECT_NE(KiDriverFindFromName("kidrvimg"), nullptr);
  EXPECT_NE(KiDriverFindFromName("kidrvmul"), nullptr);
  EXPECT_EQ(KiDriverFindFromName("KIDRVNUL"), nullptr) << "names compare exactly";
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiDriverGetList(&count, &names), 0u);
  ASSERT_EQ(count, 3u);
  // Read backwards, the list gives the order in which the built-in drivers were made: kidrvnul,
  // kidrvimg, kidrvmul.
  EXPECT_STREQ(names[0], "kidrvmul") << "newest first";
  EXPECT_STREQ(names[1], "kidrvimg");
  EXPECT_STREQ(names[2], "kidrvnul");
}

TEST(DriverStart, FirstApplicationDriverBecomesCurrentOnlyInModeZero) {
  for (KtBitfield mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    // Built inside the loop so that each mode gets a fresh kernel, with no driver left over from
    // the round before.
    Kernel k(mode);
    TestDriver &t = make_driver("appdrv", display_six());
    _KtDriver *d = t.create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KiDriverGet() == d, mode == 0);
    // In mode 0 creation alone has already opened the display, with no KiDriverSet; in mode 1 the
    // driver exists but has received no begin.
    EXPECT_EQ(t.count(kBegin), mode == 0 ? 1u : 0u);
    // The second driver is never made current by itself.
    TestDriver &u = make_driver("second", display_six());
    _KtDriver *e = u.create();
    EXPECT_NE(KiDriverGet(), e);
    EXPECT_EQ(u.count(kBegin), 0u);
  }
}

TEST_F(DriverTest, SettingSwitchesDisplaysInOrder) {
  TestDriver &a = make_driver("a", display_six());
  TestDriver &b = make_driver("b", display_six());
  _KtDriver *da = a.create(), *db = b.create();
  ASSERT_EQ(KiDriverSet(da), 0u);
  EXPECT_EQ(KiDriverGet(), da);
  EXPECT_EQ(a.order(), (std::vector<KtNat32>{kBegin}));

  // The current driver again: neither end nor begin.
  ASSERT_EQ(KiDriverSet(da), 0u);
  EXPECT_EQ(a.order(), (std::vector<KtNat32>{kBegin}));

  // A real switch touches both sides: a gets its end and b its begin, each exactly once.
  ASSERT_EQ(KiDriverSet(db), 0u);
  EXPECT_EQ(a.order(), (std::vector<KtNat32>{kBegin, kEnd}));
  EXPECT_EQ(b.order(), (std::vector<KtNat32>{kBegin}));
  EXPECT_EQ(KiDriverGet(), db);

  EXPECT_EQ(KiDriverSet(nullptr), KI_STATUS_BAD_ARG);
  // The multiplex driver cannot be set by hand. It becomes current as a result of KiDriverEnable.
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvmul")), KI_STATUS_BAD_ARG);
}

TEST_F(DriverTest, DisplayStatusesReachTheAnswerExceptTheNullDrivers) {
  TestDriver &a = make_driver("a", display_six());
  // The status is looked up when the call-back runs, so a test may change it between two switches,
  // as the kEnd entry below does after the driver was created.
  a.status[kBegin] = 0x102;
  _KtDriver *da = a.create();
  EXPECT_EQ(KiDriverSet(da), 0x102u) << "the null driver's end is not counted, this begin is";
  a.status[kEnd] = 0x2;
  // That a's end runs here shows that a became current in spite of its begin answering 0x102: a
  // status from begin is reported but does not undo the switch.
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0x2u) << "the old end, but not the null begin";
}

// A driver that only takes rows holds the null driver's display begin and end; their
// "not available" is no failure, whether the driver is made current by being created
// (mode 0) or set, left or set again.
TEST(DriverStart, ADriverWithoutDisplayCallBacksIsMadeCurrentAndSwitchedBackTo) {
  for (KtBitfield mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    Kernel k(mode);
    ASSERT_EQ(k.start, 0u);
    // Must exist before the drivers are created, since message 460 would be raised during
    // creation.
    kitest::DiagnosticCapture capture;
    TestDriver &rows = make_driver("rowsdrv", {KI_CALLBACK_DRIVER_IMAGE_BEGIN, KI_CALLBACK_DRIVER_IMAGE_END,
                                               KI_CALLBACK_DRIVER_SCAN_RGB_NAT8});
    TestDriver &other = make_driver("other", display_six());
    _KtDriver *dr = rows.create();
    ASSERT_NE(dr, nullptr) << "not destroyed for want of a display";
    EXPECT_FALSE(capture.has(460));
    _KtDriver *dother = other.create();
    // In mode 0 creating the first driver has already made it current; in mode 1 it has to be set.
    // From here on both modes expect the same results.
    if (mode != 0) {
      EXPECT_EQ(KiDriverSet(dr), 0u);
    }
    EXPECT_EQ(KiDriverGet(), dr);
    EXPECT_EQ(KiDriverSet(dother), 0u) << "leaving it";
    EXPECT_EQ(KiDriverSet(dr), 0u) << "switching back to it";
    EXPECT_EQ(KiDriverGet(), dr);
    // The begin comes from switching to this driver and the end from switching back; its creation
    // added nothing in either mode.
    EXPECT_EQ(other.order(), (std::vector<KtNat32>{kBegin, kEnd}));
  }
}

// With the mode at 0, a driver the application set counts as its driver made current
// just as one made current by being created: a driver created later is not made current.
TEST(DriverStart, ADriverTheApplicationSetKeepsTheDisplayFromOneCreatedLater) {
  for (bool builtin : {false, true}) {
    SCOPED_TRACE(builtin);
    // Starting in mode 1 keeps appdrv from becoming current on creation, so the KiDriverSet below
    // alone decides who holds the display before the mode goes to 0.
    Kernel k(1);
    ASSERT_EQ(k.start, 0u);
    TestDriver &app = make_driver("appdrv", display_six());
    _KtDriver *mine = app.create();
    // A built-in driver set by a kernel pass is not the application's.
    _KtDriver *set = builtin ? KiDriverFindFromName("kidrvimg") : mine;
    ASSERT_EQ(KiDriverSet(set), 0u);
    _data mode = ki::data_bits(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &mode), 0u);
    TestDriver &later = make_driver("later", display_six());
    _KtDriver *made = later.create();
    ASSERT_NE(made, nullptr);
    // With kidrvimg current the display still counts as free and the later driver takes it. With
    // appdrv current, creating another driver changes nothing.
    EXPECT_EQ(KiDriverGet(), builtin ? made : set);
    EXPECT_EQ(later.count(kBegin), builtin ? 1u : 0u);
    // Holds in both rounds for different reasons: either appdrv never got the display, or it still
    // has it.
    EXPECT_EQ(app.count(kEnd), 0u);
  }
}

TEST_F(DriverTest, ASecondDriverOfTheSameModuleOnlyTakesTheRecord) {
  TestDriver &a = make_driver("a", display_six());
  _KtDriver *first = a.create(), *second = a.create();
  ASSERT_EQ(KiDriverSet(first), 0u);
  // Drops the begin that setting the first driver caused, so that an empty record below means the
  // second set called nothing in the module, neither end nor begin.
  a.clear();
  ASSERT_EQ(KiDriverSet(second), 0u);
  EXPECT_EQ(KiDriverGet(), second);
  EXPECT_TRUE(a.calls().empty());
}

TEST_F(DriverTest, EnablingMakesTheMultiplexDriverCurrentAndSettingEndsIt) {
  TestDriver &a = make_driver("a", display_six());
  TestDriver &b = make_driver("b", display_six());
  TestDriver &c = make_driver("c", display_six());
  _KtDriver *da = a.create(), *db = b.create(), *dc = c.create();
  ASSERT_EQ(KiDriverSet(da), 0u);
  ASSERT_EQ(KiDriverEnable(db), 0u);
  EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvmul"));
  EXPECT_EQ(b.order(), (std::vector<KtNat32>{kBegin}));
  // Enabling is idempotent: the repeat answers 0 and the begin count stays at 1.
  EXPECT_EQ(KiDriverEnable(db), 0u) << "already enabled";
  EXPECT_EQ(b.count(kBegin), 1u);
  ASSERT_EQ(KiDriverEnable(dc), 0u);

  EXPECT_EQ(KiDriverEnable(nullptr), 0x10u);
  EXPECT_EQ(KiDriverEnable(KiDriverFindFromName("kidrvmul")), 0x10u);

  // Setting one of them ends the others' displays, not its own.
  a.clear();
  b.clear();
  c.clear();
  ASSERT_EQ(KiDriverSet(db), 0u);
  EXPECT_EQ(KiDriverGet(), db);
  // The driver that was current before the first enable belongs to the enabled set too, which is
  // why a gets an end along with c.
  EXPECT_EQ(a.order(), (std::vector<KtNat32>{kEnd}));
  // b's display was already open from being enabled, so becoming the single current driver needs
  // no second begin.
  EXPECT_TRUE(b.calls().empty());
  EXPECT_EQ(c.order(), (std::vector<KtNat32>{kEnd}));
}

TEST_F(DriverTest, DestroyingTheCurrentDriverMakesTheNullDriverCurrent) {
  TestDriver &a = make_driver("a", display_six());
  _KtDriver *da = a.create();
  ASSERT_EQ(KiDriverSet(da), 0u);
  ASSERT_EQ(KiDriverDestroy(da), 0u);
  EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvnul"));
  // The display is ended before the driver goes away, and the record can still be read because it
  // belongs to the TestDriver, not to the destroyed driver object.
  EXPECT_EQ(a.order(), (std::vector<KtNat32>{kBegin, kEnd}));
  EXPECT_EQ(KiDriverFindFromName("a"), nullptr);
}

TEST_F(DriverTest, DestroyRefusesBuiltInsUnknownDriversAndNull) {
  for (const char *name : {"kidrvnul", "kidrvimg", "kidrvmul"}) EXPECT_EQ(KiDriverDestroy(KiDriverFindFromName(name)), 0x10u) << name;
  EXPECT_EQ(KiDriverDestroy(nullptr), KI_STATUS_BAD_ARG);
  // A non-null pointer that no create call returned. It must be refused just as null is.
  _KtDriver *stranger = reinterpret_cast<_KtDriver *>(&k);
  EXPECT_EQ(KiDriverDestroy(stranger), KI_STATUS_BAD_ARG);
}

TEST_F(DriverTest, DestroyingAnEnabledDriverEndsItsDisplay) {
  TestDriver &a = make_driver("a", display_six());
  TestDriver &b = make_driver("b", display_six());
  _KtDriver *da = a.create(), *db = b.create();
  ASSERT_EQ(KiDriverSet(da), 0u);
  ASSERT_EQ(KiDriverEnable(db), 0u);
  ASSERT_EQ(KiDriverDestroy(db), 0u);
  EXPECT_EQ(b.order(), (std::vector<KtNat32>{kBegin, kEnd}));
  // The enabled set must no longer refer to b: leaving it for a has to work after b is gone.
  ASSERT_EQ(KiDriverSet(da), 0u);
  EXPECT_EQ(KiDriverGet(), da);
}

TEST_F(DriverTest, GetCallBackOfAnInactiveDriverWarns) {
  kitest::DiagnosticCapture diags;
  TestDriver &a = make_driver("sleeper", display_six());
  _KtDriver *d = a.create();
  KtFunc f = KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  // The warning does not withhold the function. The caller gets the same pointer an active driver
  // gives, as the comparison after KiDriverSet shows.
  EXPECT_NE(f, nullptr);
  auto warned = diags.numbered(574);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(warned[0].strings, (std::vector<std::string>{"sleeper"}));

  diags.clear();
  ASSERT_EQ(KiDriverSet(d), 0u);
  EXPECT_EQ(KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), f);
  EXPECT_FALSE(diags.has(574)) << "an active driver";
  // 0x1A003B is the id KiCallBackGet answers with KiDriverDisplayBegin, yet a driver has no slot
  // for it: ids of public functions and ids of driver slots are separate.
  for (KtNat32 id : {0x1A0014u, 0x1A0035u, 0x1A003Bu, 0x1A0000u}) EXPECT_EQ(KiDriverGetCallBack(d, id), nullptr) << std::hex << id;
}

TEST_F(DriverTest, SetCallBackOfTheCurrentDriverReachesTheCopy) {
  TestDriver &a = make_driver("a", display_six());
  TestDriver &b = make_driver("b", display_six());
  _KtDriver *da = a.create(), *db = b.create();
  ASSERT_EQ(KiDriverSet(da), 0u);
  KtFunc b_row = KiDriverGetCallBack(db, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  // A null driver means the current one, and the change must land in two places: the copy, read by
  // KiCallBackGet, and the driver object, read through da. Updating just one would make calls with
  // and without a driver disagree.
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, b_row), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), b_row);
  EXPECT_EQ(KiDriverGetCallBack(da, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), b_row);

  // Refusals keep the slot.
  EXPECT_EQ(KiDriverSetCallBack(da, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDriverSetCallBack(da, 0x1A0014u, b_row), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDriverSetCallBack(da, 0x1A0035u, b_row), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDriverGetCallBack(da, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), b_row);
}

// What a renderer does: fetch the current driver's row by id; an interposed row
// function set by id is what the dispatch functions reach.
KtStatus g_interposed_status = 0;
// Global because a row function receives no context argument. It outlives a test, so a test that
// counts rows has to reset it first.
int g_interposed_rows = 0;
KtStatus interposed(KtInt32, const KtNat8 *) {
  ++g_interposed_rows;
  return g_interposed_status;
}

TEST_F(DriverTest, InterposedRowIsReachedWithoutADriver) {
  g_interposed_rows = 0;
  _KtDriver *null_driver = KiDriverGet();
  KtFunc own = KiDriverGetCallBack(null_driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  // Unlike KiDriverSetCallBack with a null driver, this changes the copy alone, which the two
  // scans below tell apart.
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, ki::as_func(interposed)), 0u);
  KtNat8 row[3] = {1, 2, 3};
  EXPECT_EQ(KiDriverScanRGBNat8(nullptr, 0, row), 0u);
  EXPECT_EQ(g_interposed_rows, 1);
  // The driver object keeps its own function.
  EXPECT_EQ(KiDriverGetCallBack(null_driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), own);
  // Naming the driver bypasses the copy: its own row function answers 0x102 and the interposed
  // count stays at 1.
  EXPECT_EQ(KiDriverScanRGBNat8(null_driver, 0, row), 0x102u);
  EXPECT_EQ(g_interposed_rows, 1);
  EXPECT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, nullptr), KI_STATUS_BAD_ARG);
}

TEST_F(DriverTest, PublicFunctionsAnswerTheirIds) {
  const std::pair<KtNat32, KtFunc> table[] = {
      {0x1A003B, ki::as_func(KiDriverDisplayBegin)},  {0x1A0044, ki::as_func(KiDriverScanRGBNat8)},
      {0x1A004B, ki::as_func(KiDriverTextOutput)},    {0x1A0062, ki::as_func(KiDriverImageBeginExt)},
      {0x1A0064, ki::as_func(KiDriverImageExt)},      {0x1A0066, ki::as_func(KiDriverScanRGBANat8)},
      {0x1A041A, ki::as_func(KiDriverResizeNotify)},  {0x1A0435, ki::as_func(KiDriverCopyImage)},
      {0x1A0443, ki::as_func(KiImageDestroy)},        {0x1A044A, ki::as_func(KiDriverGet)},
      {0x1A044B, ki::as_func(KiDriverSet)},           {0x1A044E, ki::as_func(KiDriverDestroy)},
      {0x1A044F, ki::as_func(KiDriverCreate)},        {0x1A0450, ki::as_func(KiImageRead)},
      {0x1A0452, ki::as_func(KiDriverLineClip)},      {0x1A046C, ki::as_func(KiImageDataDecode)},
      {0x1A0451, ki::as_func(KiDriverIndexFromRGBNat8)},     {0x1A0454, ki::as_func(KiDriverUpdateImageUtils)},
      {0x1A0455, ki::as_func(KiDriverTerminateImageUtils)},  {0x1A045A, ki::as_func(KiDriverSetImageSize)},
      {0x1A045B, ki::as_func(KiDriverInitialiseImageUtils)},
  };
  for (auto &[id, f] : table) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  for (KtNat32 id : {0x1A0436u, 0x1A043Eu, 0x1A0448u, 0x1A046Du, 0x1A0014u}) EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_EQ(KsCallBackSet(0x1A003B, ki::as_func(interposed)), KI_STATUS_BAD_ARG) << "public functions are not replaced";
}

TEST_F(DriverTest, TheImageReadHookIsReplaceable) {
  KtFunc reader = KiCallBackGet(KI_CALLBACK_DRIVER_IMAGE_READ);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_IMAGE_READ, nullptr), KI_STATUS_BAD_ARG);
  auto none = [](const char *) -> KtImage * { return nullptr; };
  // A lambda without captures converts to a plain function pointer. Naming that type first hands
  // as_func a function instead of a closure object.
  KtImage *(*fn)(const char *) = none;
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_IMAGE_READ, ki::as_func(fn)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_DRIVER_IMAGE_READ), ki::as_func(fn));
}

// A slot that calls the dispatch again: n nested calls of one driver.
_KtDriver *g_nested = nullptr;
// Starting at n gives n + 1 calls open at once, since each waits for the next: 8 runs through 8,
// 7, ... 0, which is nine. The innermost status is returned unchanged through each level.
KtStatus nested_type(KtInt32 n) { return n > 0 ? KiDriverImageType(g_nested, n - 1) : 0; }

TEST_F(DriverTest, TheStackGrowsAndACallThatCannotPushAnswers0x22) {
  TestDriver &a = make_driver("a", display_six());
  g_nested = a.create();
  ASSERT_EQ(KiDriverSetCallBack(g_nested, KI_CALLBACK_DRIVER_IMAGE_TYPE, ki::as_func(nested_type)), 0u);
  {
    // Nine nested calls need more than the five entries the stack starts with.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    // The refusal happens deep in the nesting, and the outermost call still reports it because no
    // level replaces the status.
    EXPECT_EQ(KiDriverImageType(g_nested, 8), 0x22u);
  }
  // The same call now succeeds, so a failed growth leaves the stack usable. The next one, with 21
  // nested calls, goes past the depth reached here.
  EXPECT_EQ(KiDriverImageType(g_nested, 8), 0u) << "the stack grows";
  EXPECT_EQ(KiDriverImageType(g_nested, 20), 0u);
  EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvnul")) << "every push was popped";
}

TEST_F(DriverTest, CreateFailsCleanlyWhenMemoryRunsOut) {
  TestDriver &a = make_driver("a", display_six());
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _KtDriver *d = a.create();
    // Creation may fail or succeed under a fault, so both are accepted. A driver that was made is
    // destroyed at once, so that the list should end with the three built-in drivers.
    if (d) {
      EXPECT_EQ(KiDriverDestroy(d), 0u);
    }
  });
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiDriverGetList(&count, &names), 0u);
  EXPECT_EQ(count, 3u) << "no half-made driver stays in the list";
}

TEST_F(DriverTest, GetListReportsNoMemoryWithTheCount) {
  TestDriver &a = make_driver("a", display_six());
  // Three drivers may share one name; with the three built-in ones the list has six entries.
  for (int i = 0; i < 3; ++i) a.create();  // more names than the array held
  KtNat32 count = 0;
  // A deliberately non-null starting value that is never read through. Without it, the check for
  // null after the failure could pass although the call had left the pointer alone.
  const char **names = reinterpret_cast<const char **>(&count);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiDriverGetList(&count, &names), KI_STATUS_NO_MEMORY);
  }
  // The count is written even when the array cannot be made, so a caller must go by the status or
  // the pointer, not by a non-zero count, before reading names.
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(names, nullptr);
  ASSERT_EQ(KiDriverGetList(&count, &names), 0u);
  EXPECT_STREQ(names[0], "a");
}

}  // namespace
