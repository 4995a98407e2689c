// The session manager's start from the plug-in's start: its module, data folder,
// initialise, device functions and the notification handler's control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ki_kernel.h"
#include "ki_sesman.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kisesman.h"
#include "my_plugin.hpp"
#include "my_shaders.hpp"
#include "render/my_render.hpp"

namespace {

constexpr KtNat32 kRoot = 0x170007, kNotify = 0x170003, kCreateDevice = 0x170009, kDestroyDevice = 0x17000A;

KtFunc control_func(KtNat32 id) {
  _data d = ki::data_none();
  return (KiControlGet(id, &d) & 2u) ? nullptr : d.value.func;
}

std::string root() {
  _data d = ki::data_none();
  return (KiControlGet(kRoot, &d) & 2u) || !d.value.string ? "" : d.value.string;
}

TEST(SessionManagerStart, InstallsTheSessionManagerWithItsDevicesAndHandler) {
  ASSERT_EQ(KSInitialise(KIDRVMY_SESMAN_DATA), 0u);
  EXPECT_FALSE(KiModuleIsInitialised(23, 0) & 2u);
  EXPECT_EQ(root(), KIDRVMY_SESMAN_DATA);
  EXPECT_EQ(control_func(kCreateDevice), reinterpret_cast<KtFunc>(KiSessionCreateDevice));
  EXPECT_EQ(control_func(kDestroyDevice), reinterpret_cast<KtFunc>(KiSessionDestroyDevice));
  // The geometry operators and the faceter are started with the others, and the
  // session manager's start switched the faceter's generator mode on.
  EXPECT_FALSE(KiModuleIsInitialised(22, 0) & 2u);
  EXPECT_FALSE(KiModuleIsInitialised(13, 0) & 2u);
  _data generators = ki::data_none();
  EXPECT_FALSE(KiControlGet(0xD0008, &generators) & 2u);
  EXPECT_EQ(generators.type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(generators.value.boolean, 1u);
  // A session can be made now.
  _KtEntity *session = KiEntityCreateSession("probe", nullptr);
  EXPECT_NE(session, nullptr);
  if (session) KiEntityDestroy(session);
  if (RenderWrapper::instance().createNotificationHandler() == 0) {
    EXPECT_EQ(control_func(kNotify), reinterpret_cast<KtFunc>(KcExWinSessionNotifyHandler));
  }
  // Started once: another folder changes nothing.
  EXPECT_FALSE(KiInitialiseSesMan(0, "/elsewhere") & 2u);
  EXPECT_EQ(root(), KIDRVMY_SESMAN_DATA);
  KSTerminate();
}

void *message_file() {
  _data d = ki::data_none();
  return (KiControlGet(KI_CTL_MESSAGE_FILE, &d) & 2u) ? nullptr : d.value.ptr;
}

TEST(SessionManagerStart, TheWholeStartTakesTheFolderFromTheEnvironment) {
  unsetenv("KI_DIR");
  setenv("KI_MIREL_DIR", KIDRVMY_SESMAN_DATA, 1);
  // Mode 2 asks for the pre-defined archive, which this folder does not hold: the
  // start answers a failure, and the session manager runs all the same.
  EXPECT_TRUE(KiInitialise() & 2u);
  EXPECT_FALSE(KiModuleIsInitialised(23, 0) & 2u);
  _data running = ki::data_none();
  EXPECT_FALSE(KiControlGet(0x170012u, &running) & 2u);
  EXPECT_EQ(running.value.bits & 0x8u, 0x8u) << "the first start ran";
  EXPECT_EQ(root(), KIDRVMY_SESMAN_DATA);
  EXPECT_EQ(message_file(), nullptr) << "no KI_DIR: no message file";
  KiTerminate();
}

TEST(SessionManagerStart, TheActiveStartOpensTheMessageFileUnderKI_DIR) {
  char dir[] = "/tmp/kidrvmy_kidirXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string messages = std::string(dir) + "/messages/english";
  ASSERT_EQ(std::system(("mkdir -p " + messages + " && touch " + messages + "/diagnos").c_str()), 0);
  setenv("KI_DIR", dir, 1);
  EXPECT_FALSE(KiInitialiseActive(nullptr) & 2u);
  EXPECT_FALSE(KiModuleIsInitialised(82, 0) & 2u) << "the modules are started";
  EXPECT_FALSE(KiModuleIsInitialised(128, 0) & 2u) << "the window driver with them";
  EXPECT_FALSE(KiModuleIsInitialised(23, 0) & 2u) << "the session manager's module with them";
  _data running = ki::data_none();
  EXPECT_FALSE(KiControlGet(0x170012u, &running) & 2u);
  EXPECT_EQ(running.value.bits & 0x8u, 0u) << "but the session manager is not started";
  EXPECT_NE(message_file(), nullptr);
  KiTerminate();
  unsetenv("KI_DIR");
  std::system((std::string("rm -rf ") + dir).c_str());
}

// The install order, which is also the order of initialisation and, reversed, of
// termination: the kernel and the three modules of the passive start, then every
// module of the system with the session manager last. Starting the session manager
// after it installs nothing again.
TEST(SessionManagerStart, TheModulesAreInstalledInTheirOrderWithTheSessionManagerLast) {
  const std::vector<std::string> expected = {
      "kisystem", "kimemman", "kidriver", "kidrvcar", "kimultit", "kiksaio", "kivm", "kishaddb", "kiplugin",
      "kiplgman", "kiview", "kigeom", "kixform", "kipoly", "kishader", "kiitface", "kiraycor", "kirayshw",
      "kirayful", "kirenwir", "kishslte", "kishlite", "kishclas", "kishray", "kishpro", "kirenstd", "kirenadv",
      "kigeops", "kirenhid", "kidrvksi", "kidrvtga", "kidrvtif", "kidrvps", "kidrvdum", "kidrvjpg", "kisurf",
      "kifacet", "kiimp", "kipatch", "kiradios", "kiselect", "kitree", "kigeoout", "kiphoto", "kiscrbuf",
      "kishpost", "kicolour", "kipipe", "kiqtvr", "kimeshio", "kifilter", "kitexgen", "kiiir", "kiesslte",
      "kiogldrv", "kiopengl", "kisketch", "kinpr", "kiobject", "kiiomgr", "kirenout", "kiplgdb", "kiptstor",
      "kiirad", "kisesman"};
  auto installed = [] {
    KtNat32 count = 0;
    const char **names = nullptr;
    EXPECT_EQ(KiModuleGetList(&count, &names), 0u);
    return names ? std::vector<std::string>(names, names + count) : std::vector<std::string>{};
  };
  ASSERT_FALSE(KiInitialisePassive(nullptr, nullptr) & 2u);
  EXPECT_EQ(installed(), expected);
  EXPECT_FALSE(KiModuleIsInitialised(23, 0) & 2u);
  EXPECT_EQ(KiInitialiseSesMan(0, KIDRVMY_SESMAN_DATA), 0u);
  EXPECT_EQ(installed(), expected);
  EXPECT_EQ(root(), KIDRVMY_SESMAN_DATA);
  _KtEntity *session = KiEntityCreateSession("probe", nullptr);
  EXPECT_NE(session, nullptr);
  if (session) KiEntityDestroy(session);
  KiTerminateSesMan();
  KiTerminate();
}

// A controller of the plug-in's kind, and a shader defined outside the registration.
constexpr KtNat32 kControllerCapabilities[] = {16, 128, 303};
const ki::shframe::Shader kProbe = {.name = "probe controller", .class_id = KI_SHADER_CLASS_INTERFACE,
                                    .version = 0x07070300u, .flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0},
                                    .capabilities = kControllerCapabilities};
const ki::shframe::Shader kAside = {.name = "probe aside", .class_id = KI_SHADER_CLASS_INTERFACE,
                                    .version = 0x07070300u};
void describe_probe() { ki::shframe::register_shader(kProbe); }

// Adding alone is refused for a prototype the table holds already.
bool in_table(const char *name) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name);
  return p && KsShaderTableModify(p, 1) != 0;
}

TEST(SessionManagerStart, ThePlugInShadersReachTheShaderTable) {
  const PlugInShaderRow rows[] = {{nullptr, 0x50007u, "not written yet"},
                                  {describe_probe, KI_SHADER_CLASS_INTERFACE, "probe controller"}};
  const std::span<const PlugInShaderRow> kept = plugin_shader_rows();
  plugin_shader_rows() = rows;
  const KtStatus started = KSInitialise(KIDRVMY_SESMAN_DATA);
  plugin_shader_rows() = kept;  // the rows live on this stack only
  ASSERT_EQ(started, 0u);
  ASSERT_TRUE(KsShaderExists(KI_SHADER_CLASS_INTERFACE, "light studio"));
  EXPECT_TRUE(in_table("probe controller"));
  ki::shframe::register_shader(kAside);
  EXPECT_FALSE(in_table("probe aside")) << "only the registration enters a prototype";
  KSTerminate();
}

TEST(SessionManagerStart, AFailedInitialiseIsAnsweredBeforeTheDevices) {
  ASSERT_FALSE(KiInitialisePassive(nullptr, nullptr) & 2u);
  // No shader table in the folder: the session manager does not start.
  EXPECT_TRUE(KiInitialiseSesMan(0, "/no/such/folder") & 2u);
  EXPECT_EQ(control_func(kCreateDevice), nullptr);
  EXPECT_EQ(control_func(kDestroyDevice), nullptr);
  KiTerminateSesMan();
  KiTerminate();
}

}  // namespace
