// The module's entry, its settings and the image driver it picks, on kernels of
// their own.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvksi.h"
#include "kidrvtga.h"
#include "kidrvtif.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kitexgen.h"

namespace {

// The status of the entry is dropped: the tests judge an answer by its type and value alone.
// Starting from an empty value keeps stray data out of a query that gets no answer.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryTexGen(query, &a);
  return a;
}

// The kernel with the geometry module, the file drivers given and the module.
struct Kernel : kitest::KernelUp {
  // The drivers are installed in the order given, which lets a test tell install order from
  // preference. The results of the start and update calls are gathered in status, so one test of
  // the fail bit covers the whole set-up.
  explicit Kernel(std::initializer_list<KtModuleEntry> drivers, bool geometry = true) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status |= KiSystemStart();
    // The mode is set between the two starts: the driver module is already up, and the file
    // drivers are not yet installed.
    _data mode = ki::data_bits(1);
    KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
    KiInstallModule(vm.entry());
    if (geometry) KiInstallModule(KiEntryGeometry);
    for (KtModuleEntry e : drivers) KiInstallModule(e);
    KiInstallModule(KiEntryTexGen);
    status |= KiSystemStart();
    status |= KiSystemUpdate();
  }
  // Members are built before the constructor's body runs, so the body may use vm and add to status
  // although both are declared below it.
  kitest::FakeVirtualMachine vm;
  KtStatus status = 0;
};

TEST(TexGenModule, EntryAnswers) {
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 102u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kitexgen");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  // Read by its fields, the word is major 7, minor 7, patch 0, stage 3 for release and build 0x0A,
  // which is the 10 that ends the number in the banner.
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  for (KtNat32 q : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_INITIALISE, KI_QUERY_EXECUTE,
                    KI_QUERY_TERMINATE, KI_QUERY_UPDATE})
    EXPECT_EQ(ask(q).type, KI_TYPE_FUNC) << q;
  for (KtNat32 q : {KI_QUERY_PURGE, KI_QUERY_CALLBACK, KI_QUERY_PRE_TERMINATE, KI_QUERY_PROCESS_NAME})
    EXPECT_EQ(ask(q).type, KI_TYPE_NULL) << q;
}

TEST(TexGenModule, SettingsKeepTheirDefaultsUntilSetAndAnUnknownKeyIsRefused) {
  Kernel k({KiEntryDriverKsi});
  ASSERT_EQ(k.status & KI_STATUS_FAIL, 0u);
  struct Case {
    KtNat32 id;
    _data initial, changed;
  };
  const Case cases[] = {
      {KI_CTL_TEXGEN_TEXEL_SIZE, ki::data_float(0), ki::data_float(0.5f)},
      {KI_CTL_TEXGEN_MAXIMUM_SIZE, ki::data_float(0), ki::data_float(12)},
      {KI_CTL_TEXGEN_MAXIMUM_COUNT, ki::data_nat32(0), ki::data_nat32(3)},
      {KI_CTL_TEXGEN_SQUARE, ki::data_bool(0), ki::data_bool(1)},
      {KI_CTL_TEXGEN_POWER_OF_TWO, ki::data_bool(0), ki::data_bool(1)},
      {KI_CTL_TEXGEN_LIST_ORDER, ki::data_bool(0), ki::data_bool(1)},
      {KI_CTL_TEXGEN_DESTROY_REPLACED, ki::data_bool(0), ki::data_bool(1)},
      {KI_CTL_TEXGEN_SPARE_FACTOR, ki::data_float(0.25f), ki::data_float(0.75f)},
      {KI_CTL_TEXGEN_MINIMUM_PIXELS, ki::data_nat32(100), ki::data_nat32(16)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(c.id, &v), 0u);
    EXPECT_EQ(v.type, c.initial.type);
    // Floats are compared through nat32 as well, by their bits: 0.25f must read back as exactly
    // 0x3E800000. The type is checked just before, since equal bits alone would not tell a float 0
    // from a false or an integer 0.
    EXPECT_EQ(v.value.nat32, c.initial.value.nat32);
    // KiControlSet takes a pointer to data it could change, so it gets a copy and the table stays
    // constant.
    _data set = c.changed;
    ASSERT_EQ(KiControlSet(c.id, &set), 0u);
    ASSERT_EQ(KiControlGet(c.id, &v), 0u);
    EXPECT_EQ(v.value.nat32, c.changed.value.nat32);
  }
  // The key is one past the last control, 0x66000B. The value is an ordinary integer, which leaves
  // the key as the reason for the refusal.
  _data v = ki::data_nat32(1);
  EXPECT_EQ(KiControlSet(0x66000Cu, &v), KI_STATUS_FAIL);
  EXPECT_EQ(KiControlGet(0x66000Cu, &v), KI_STATUS_FAIL);
}

TEST(TexGenModule, ThePrefixIsACopyOfItsOwn) {
  Kernel k({KiEntryDriverKsi});
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_TEXGEN_FILE_PREFIX, &v), 0u);
  EXPECT_STREQ(v.value.string, "tex/text");
  char given[] = "images/face";
  _data set = ki::data_string(given);
  ASSERT_EQ(KiControlSet(KI_CTL_TEXGEN_FILE_PREFIX, &set), 0u);
  // Overwriting the caller's buffer would show through the control if only the pointer had been
  // kept. The new text is shorter than the old, so it fits the array.
  std::strcpy(given, "changed");
  ASSERT_EQ(KiControlGet(KI_CTL_TEXGEN_FILE_PREFIX, &v), 0u);
  EXPECT_STREQ(v.value.string, "images/face");
  // Without memory for the copy the old prefix stays.
  set = ki::data_string("other");
  // The first allocation after this fails, which is the one for the copy. The old prefix may
  // therefore be released only once the new copy exists.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiControlSet(KI_CTL_TEXGEN_FILE_PREFIX, &set), 0x40000006u);
  ki::fault::disarm_all();
  ASSERT_EQ(KiControlGet(KI_CTL_TEXGEN_FILE_PREFIX, &v), 0u);
  EXPECT_STREQ(v.value.string, "images/face");
}

// The first case installs the TGA driver first and the KSI driver last, yet expects KSI: the
// choice follows a fixed preference of KSI, TIFF, then TGA, and not the order of installation.
TEST(TexGenModule, TheDefaultDriverIsTheFirstFileDriverFound) {
  struct Case {
    std::vector<KtModuleEntry> drivers;
    const char *chosen;  // null: none
  };
  const Case cases[] = {
      {{KiEntryDriverTga, KiEntryDriverTif, KiEntryDriverKsi}, "kidrvksi"},
      {{KiEntryDriverTga, KiEntryDriverTif}, "kidrvtif"},
      {{KiEntryDriverTga}, "kidrvtga"},
      {{}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.chosen ? c.chosen : "none");
    // Declared inside the loop, so one case's kernel is gone before the next is built.
    std::optional<Kernel> k;
    // The length of an initializer list is fixed when compiling, so the vector cannot be passed on
    // directly and its size selects a list written out by hand.
    switch (c.drivers.size()) {
      case 3: k.emplace(std::initializer_list<KtModuleEntry>{c.drivers[0], c.drivers[1], c.drivers[2]}); break;
      case 2: k.emplace(std::initializer_list<KtModuleEntry>{c.drivers[0], c.drivers[1]}); break;
      case 1: k.emplace(std::initializer_list<KtModuleEntry>{c.drivers[0]}); break;
      default: k.emplace(std::initializer_list<KtModuleEntry>{}); break;
    }
    ASSERT_EQ(k->status & KI_STATUS_FAIL, 0u);
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(KI_CTL_TEXGEN_DRIVER, &v), 0u);
    EXPECT_EQ(v.value.ptr, c.chosen ? static_cast<void *>(KiDriverFindFromName(c.chosen)) : nullptr);
  }
}

TEST(TexGenModule, TheEntryStubIsRegisteredOnceAtUpdate) {
  Kernel k({KiEntryDriverKsi});
  ASSERT_EQ(k.status & KI_STATUS_FAIL, 0u);
  EXPECT_NE(k.vm.stub("KiEntryTexGen"), nullptr);
  const size_t before = k.vm.all().size();
  // The constructor has already run one update, so this is the second; a stub registered again
  // would raise the count.
  KiSystemUpdate();
  EXPECT_EQ(k.vm.all().size(), before);
}

TEST(TexGenModule, InitialiseFailsWithoutTheStateProperty) {
  // Without the geometry module the property cannot be declared.
  Kernel k({KiEntryDriverKsi}, false);
  auto initialise = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_INITIALISE).value.func);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_TERMINATE).value.func);
  // The constructor's start has already tried to initialise the module, so it is taken down before
  // initialise is called by hand. Terminate must also answer 0 after an initialise that failed, as
  // the second call checks.
  EXPECT_EQ(terminate(), 0u);
  // Only these two bits are required, so further bits may be set in the status; the check for
  // missing memory below is exact.
  EXPECT_EQ(initialise() & 0x40000002u, 0x40000002u);
  EXPECT_EQ(terminate(), 0u);
  // Nor can the record be had without memory.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(initialise(), 0x40000012u);
  ki::fault::disarm_all();
}

}  // namespace
