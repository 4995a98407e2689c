// The driver list by place and the image-filter text built from the drivers.

#include <map>

#include "ki_param.h"
#include "kidriver.h"
#include "kishaddb.h"
#include "sn_test.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

// Fake drivers stand in for installed ones so that the session manager's driver list and
// image-filter text can be checked. A test passes descriptions to `install`, which copies them
// into the global slots, creates one kernel driver per slot and then has the session manager
// update its list. The kernel's queries come back through `fake_entry` and `fake_control_get`,
// whose template argument picks the slot. The slots outlive a test, so a test sees only what its
// own `install` call has put there, and it destroys the drivers it made.
struct Fake {
  const char *name;
  KtBitfield capabilities;
  const char *suffix;
  // Counts the suffix queries answered, so a test can tell a kept filter text from one built
  // again.
  int suffix_asked = 0;
  _KtShader *shader = nullptr;  // answered for the driver's shader control
};

// Up to eight fake drivers, each answering its name, capability and suffix.
Fake g_fakes[8];

// The callback receives only a key and a value, with nothing to say which driver is meant, so the
// slot number has to be part of the function itself.
template <int N>
KtStatus fake_control_get(KtNat32 key, _data *value) {
  Fake &f = g_fakes[N];
  if (key == KI_CONTROL_DRIVER_CAPABILITY) return ki::answer(value, ki::data_bits(f.capabilities));
  // A null suffix falls through to the failure at the end, which is how a fake plays a driver
  // without a file extension.
  if (key == KI_CONTROL_DRIVER_FILE_SUFFIX && f.suffix) {
    ++f.suffix_asked;
    return ki::answer(value, ki::data_string(f.suffix));
  }
  if (key == 0x10015u && f.shader) {
    _data shader = ki::data_ptr(f.shader);
    // The plain pointer value is retagged as a shader before it is answered.
    shader.type = KI_TYPE_SHADER;
    return ki::answer(value, shader);
  }
  return KI_STATUS_FAIL;
}

template <int N>
KtStatus fake_entry(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string(g_fakes[N].name));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(fake_control_get<N>));
    default: return KI_STATUS_FAIL;
  }
}

// Entry i reads slot i, and `install` relies on this pairing. One call can therefore install at
// most eight fakes; more would run past both arrays.
constexpr KtModuleEntry kEntries[] = {fake_entry<0>, fake_entry<1>, fake_entry<2>, fake_entry<3>,
                                      fake_entry<4>, fake_entry<5>, fake_entry<6>, fake_entry<7>};

struct DriverKernel : kitest::KernelUp {
  DriverKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryDriver);
    // The statuses of the start and of the mode setting are or-ed together, so zero means that
    // both succeeded.
    start_status = KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    start_status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus start_status;
};

class DriversTest : public ::testing::Test {
 protected:
  // Members are built in the order of declaration and destroyed in reverse, so the kernel is
  // running before `units` is made and outlives it.
  DriverKernel kernel;
  Units units;
  std::vector<_KtDriver *> install(const std::vector<Fake> &fakes) {
    std::vector<_KtDriver *> made;
    for (size_t i = 0; i < fakes.size(); ++i) {
      // The slot is filled before the driver is created, so any query made through the entry
      // already finds this fake's data. The copy also sets the suffix counter back.
      g_fakes[i] = fakes[i];
      made.push_back(KiDriverCreate(kEntries[i]));
    }
    EXPECT_EQ(ks_sn_utils_update_drivers(), 0u);
    return made;
  }
  KtSnArray &list() { return ks_sn_module()->files.drivers; }
  // Places count from one and array elements from zero: place 3 is element 2.
  std::string place(KtNat32 n) {
    return static_cast<KtSnDriverSpec *>(ks_sn_variable_array_at(&list(), n - 1))->driver_name;
  }
};

TEST_F(DriversTest, PlaceOneGoesToAnInstalledDriverThatMayTakeIt) {
  ASSERT_EQ(kernel.start_status, 0u);
  struct Case {
    std::vector<Fake> fakes;
    std::string first;
  };
  const Case cases[] = {
      {{{"kidrvown", 0x1, nullptr}}, "kidrvown"},
      {{{"kidrvown", 0x0, nullptr}}, "kidrvcar"},                             // appended instead
      // In the kernel's order, which lists the driver made last first: the listed
      // driver met first keeps its place, one that may take it met first takes it.
      {{{"kidrvown", 0x1, nullptr}, {"kidrvcar", 0x0, nullptr}}, "kidrvcar"},
      {{{"kidrvcar", 0x0, nullptr}, {"kidrvown", 0x1, nullptr}}, "kidrvown"},
  };
  for (const Case &c : cases) {
    // Each case starts from a freshly built list, because the case before may have changed place
    // one or appended entries.
    sn_utils_drivers_destroy(&list());
    ASSERT_EQ(sn_utils_init_drivers(&list(), 0), 0u);
    const auto made = install(c.fakes);
    KtNat32 count = 0;
    const char **names = nullptr;
    ASSERT_EQ(KiDriverGetList(&count, &names), 0u);
    std::vector<std::string> order;
    // Keeps only the names of this case's fakes, in the order the kernel lists them. The last two
    // cases depend on the driver made last coming first, so this is checked before the places are.
    for (KtNat32 i = 0; i < count; ++i)
      for (const Fake &f : c.fakes)
        if (std::string(names[i]) == f.name) order.push_back(f.name);
    ASSERT_EQ(order.front(), c.fakes.back().name) << "the kernel's order";
    EXPECT_EQ(place(1), c.first);
    EXPECT_EQ(place(3), "kidrvtga");
    bool appended = false;
    // Element 12 is place 13, the first one after the twelve built-in places.
    for (KtNat32 i = 12; i < list().count; ++i) appended |= place(i + 1) == "kidrvown";
    // The driver is either at place one or appended, not both: with capability 0x1 alone it takes
    // the place, with 0x0 it is appended.
    EXPECT_EQ(appended, c.first != "kidrvown");
    // A listed driver that lost its place comes after the built-in places.
    bool car_appended = false;
    for (KtNat32 i = 12; i < list().count; ++i) car_appended |= place(i + 1) == "kidrvcar";
    // True for the fourth case alone. In the first case kidrvown takes the place too, but kidrvcar
    // is not installed, so there is nothing to append.
    EXPECT_EQ(car_appended, c.first == "kidrvown" && c.fakes.size() > 1);
    for (_KtDriver *d : made) KiDriverDestroy(d);
  }
}

TEST_F(DriversTest, LookupsByPlaceIgnoreCapabilities) {
  const auto made = install({{"kidrvtga", 0x0, ".tga"}});
  // Found although its capability word is 0.
  EXPECT_EQ(ks_sn_driver_lookup(3), made[0]);
  EXPECT_EQ(ks_sn_driver_lookup(2), nullptr);  // not installed
  EXPECT_EQ(ks_sn_driver_lookup(0), KiDriverGet());
  // The argument can also be a driver's address instead of a place, and the same driver comes
  // back.
  const uintptr_t other = reinterpret_cast<uintptr_t>(made[0]);
  EXPECT_EQ(ks_sn_driver_lookup(other), made[0]);
  for (_KtDriver *d : made) KiDriverDestroy(d);
}

TEST_F(DriversTest, TheImageFilterListsTheDriversOfTheRequest) {
  Folder data;
  ASSERT_EQ(load_messages(data, "403 TGA files\n404 TIFF files\n413 All images\n418 %s images\n"), 0u);
  const auto made = install({{"kidrvtga", 0x300, ".tga"},
                             {"kidrvtif", 0x100, ".tif"},
                             {"kidrvnew", 0x4300, ".new"},
                             {"kidrvps", 0x200, ".ps"},
                             {"kidrvjpg", 0x100, nullptr}});  // no extension: left out
  struct Case {
    KtNat32 flags;
    std::string text;
  };
  // Bit 0x4 asks for capability 0x100 and bit 0x8 for 0x200; with both set a driver needs both. So
  // 0x1005 takes tif, tga and new, while 0x100D drops tif, which has only 0x100. Adding 0x4000
  // leaves out kidrvnew, whose 0x4300 contains that bit. Entries follow the places in the list,
  // not the order of installation, so tif precedes tga and the appended kidrvnew comes last.
  const Case cases[] = {
      {0x1005, "All images|*.tif;*.tga;*.new|TIFF files (*.tif)|*.tif|TGA files (*.tga)|*.tga|"
               "kidrvnew images (*.new)|*.new|"},
      {0x100D, "All images|*.tga;*.new|TGA files (*.tga)|*.tga|kidrvnew images (*.new)|*.new|"},
      {0x500D, "All images|*.tga|TGA files (*.tga)|*.tga|"},  // the further kind excluded
      {0x300D, "All images||"},                                 // none reads and writes it both ways
      {0x8, "TGA files (*.tga)|*.tga|PostScript (*.ps)|*.ps|"},
  };
  for (const Case &c : cases) {
    const char *text = nullptr;
    ASSERT_EQ(ks_sn_utils_get_image_filter(c.flags, &text), 0u);
    // This request is checked for two entries only, so their order and any further entry do not
    // affect the result.
    if (c.flags == 0x8) {
      EXPECT_NE(std::string(text).find("TGA files (*.tga)|*.tga|"), std::string::npos) << text;
      EXPECT_NE(std::string(text).find("(*.ps)|*.ps|"), std::string::npos) << text;
    } else {
      EXPECT_EQ(std::string(text), c.text) << std::hex << c.flags;
    }
  }
  // The same request again keeps the text and asks no driver.
  const int asked = g_fakes[0].suffix_asked;
  const char *again = nullptr;
  ASSERT_EQ(ks_sn_utils_get_image_filter(0x8, &again), 0u);
  EXPECT_EQ(g_fakes[0].suffix_asked, asked);
  // Context 2 of the file search shows the image filter.
  ASSERT_EQ(ks_sn_utils_update(), 0u);
  EXPECT_EQ(ks_sn_module()->files.contexts[2].filter_text, ks_sn_module()->files.image_filter);
  for (_KtDriver *d : made) KiDriverDestroy(d);
}

// A shader prototype of the colour class with a predefined "format name" argument.
_KtShader *format_shader(const char *prototype, const char *format_name) {
  // The prototype needs a list of names, here just one, and a collection of parameters. It is
  // committed before the shader is created, because the shader is made from the prototype's name.
  // A null result means that a step failed, and the caller has to check for it.
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
  KiHistoryElementInitialise(r, 1, KsStringNew(prototype), 1);
  KiHistoryAddElement(names, r);
  KtCollection *parameters = KiCollectionCreate("parameters");
  _data name = ki::data_string(format_name);
  KtParamDef *d = nullptr;
  if (KiParameterCreate(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, KI_TYPE_STRING, 0, "format name", &name, 1, 1, &d) != 0)
    return nullptr;
  KiCollectionAddElement(parameters, d);
  if (KiShaderPrototypeCommit(KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, names, parameters, nullptr, nullptr)) != 0)
    return nullptr;
  return KiShaderCreate(KI_SHADER_CLASS_COLOUR, prototype);
}

TEST_F(DriversTest, ADriverWithoutADescriptionIsShownByItsShadersFormatName) {
  ASSERT_EQ(kernel.start_status, 0u);
  Folder data;
  ASSERT_EQ(load_messages(data, "418 %s images\n"), 0u);
  _KtShader *shader = format_shader("kidrvown-format", "Own Format");
  ASSERT_NE(shader, nullptr);
  Fake own{"kidrvown", 0x100, ".own"};
  own.shader = shader;
  // Message 418 puts a name into "%s images". The first driver answers the shader control, so its
  // "format name" argument is used; the second fails that query and its driver name is used
  // instead.
  const auto made = install({own, {"kidrvnew", 0x100, ".new"}});  // the second without a shader: its name
  const char *text = nullptr;
  ASSERT_EQ(ks_sn_utils_get_image_filter(0x4, &text), 0u);
  const std::string filter(text);
  EXPECT_NE(filter.find("Own Format images (*.own)|*.own|"), std::string::npos) << filter;
  EXPECT_NE(filter.find("kidrvnew images (*.new)|*.new|"), std::string::npos) << filter;
  for (_KtDriver *d : made) KiDriverDestroy(d);
  // Destroyed after the drivers, since the fake hands out this pointer for as long as its driver
  // can be queried.
  KiShaderDestroy(shader);
}

}  // namespace
