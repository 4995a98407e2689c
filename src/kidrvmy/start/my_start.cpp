// The start of the rendering system: every module in its order, the session
// manager's data folder, and the plug-in's own defaults and driver.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kicolour.h"
#include "kidriver.h"
#include "kidrvdum.h"
#include "kiesslte.h"
#include "kidrvps.h"
#include "kidrvcar.h"
#include "kiqtvr.h"
#include "kidrvjpg.h"
#include "kidrvksi.h"
#include "kidrvmy.h"
#include "kidrvtga.h"
#include "kidrvtif.h"
#include "kifacet.h"
#include "kipatch.h"
#include "kipipe.h"
#include "kiptstor.h"
#include "kiselect.h"
#include "kisurf.h"
#include "kiimp.h"
#include "kitree.h"
#include "kifilter.h"
#include "kigeops.h"
#include "kigeoout.h"
#include "kitexgen.h"
#include "kirenhid.h"
#include "kinpr.h"
#include "kisketch.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "ki_file.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kirenadv.h"
#include "kirenout.h"
#include "kishpost.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishpro.h"
#include "kimemman.h"
#include "kimeshio.h"
#include "kimultit.h"
#include "kiphoto.h"
#include "kiplgdb.h"
#include "kiplgman.h"
#include "kiplugin.h"
#include "kiirad.h"
#include "kiiir.h"
#include "kiradios.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kirayful.h"
#include "kirenstd.h"
#include "kirenwir.h"
#include "kiobject.h"
#include "ki_sesman.h"
#include "kipoly.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishray.h"
#include "kishslte.h"
#include "kiview.h"
#include "kivm.h"
#include "kixform.h"
#include "my_plugin.hpp"
#include "my_shaders.hpp"
#include "start/my_start.hpp"

namespace {
bool g_started = false;
FILE *g_message_file = nullptr;
constexpr KtNat32 kSesmanRoot = 0x170007u, kSesmanCreateDevice = 0x170009u, kSesmanDestroyDevice = 0x17000Au;

KtStatus set(KtNat32 id, _data d) { return KiControlSet(id, &d); }

// The display gamma goes to the driver the renders' rows reach, "kidrvmy", by name (the
// null driver, current until the first render, has none). It is the gamma the host's
// colours are linearised with, so that the encoding gives a colour back as the host
// gave it.
void set_display_gamma() {
  _data gamma = ki::data_float(ovApplicationInfo::instance().gamma);
  if (_KtDriver *driver = KiDriverFindFromName("kidrvmy")) KiDriverSetControl(driver, KI_CONTROL_DRIVER_GAMMA, &gamma);
}
}  // namespace

std::string sesman_data_folder(const char *folder) {
  if (folder) return folder;
  if (const char *mirel = std::getenv("KI_MIREL_DIR")) return mirel;
  if (const char *dir = std::getenv("KI_DIR")) return std::string(dir) + "/smdata";
  return ".";
}

namespace {
// The kernel with its memory module, the diagnostic handler and, under KI_DIR, the
// diagnostics' message file.
KtStatus start_kernel(KtFunc diagnostic_handler) {
  const KtStatus s = KiSystemInitialise();
  if (s & 2u) return s;
  KiInstallModule(KiEntryMemory);
  if (diagnostic_handler) KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, diagnostic_handler);
  if (const char *dir = std::getenv("KI_DIR")) {
    const std::string path = std::string(dir) + "/messages/english/diagnos";
    g_message_file = KiFileOpen(path.c_str(), 1);
    if (g_message_file) set(KI_CTL_MESSAGE_FILE, ki::data_ptr(g_message_file));
  }
  return s;
}
}  // namespace

// Each start of the interface answers a want of memory in the standard library as
// its status: no exception leaves it.
namespace {
KtStatus initialise_passive(KtFunc diagnostic_handler, void *window) {
  KtStatus s = start_kernel(diagnostic_handler);
  if (s & 2u) return s;
  KiInstallModule(KiEntryDriver);
  s = KiSystemStart();
  if (s & 2u) return s;
  set(KI_CONTROL_DRIVER_MODE, ki::data_bits(1));
  KiInstallModule(KiEntryDriverMacCarbon);
  s = KiInitialiseModules();
  if (s & 2u || !window) return s;
  // The application's window: the window driver draws into it and becomes current.
  _KtDriver *shown = KiDriverFindFromName("kidrvcar");
  _data w = ki::data_ptr(window);
  if (shown) s |= KiDriverSetControl(shown, KI_CONTROL_DRIVER_WINDOW, &w) | KiDriverSet(shown);
  return s;
}
}  // namespace

KI_API KtStatus KiInitialisePassive(KtFunc diagnostic_handler, void *window) {
  return ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return initialise_passive(diagnostic_handler, window); });
}

KI_API KtStatus KiInitialiseActive(KtFunc diagnostic_handler) {
  return ki::no_throw(KI_STATUS_NO_MEMORY, [&] {
    KtStatus s = start_kernel(diagnostic_handler);
    if (s & 2u) return s;
    // No system start in between: the modules start together.
    s |= KiInstallModule(KiEntryDriver);
    s |= KiInstallModule(KiEntryDriverMacCarbon);
    return s | KiInitialiseModules();
  });
}

KI_API KtStatus KiInitialise(void) { return KiInitialisePassive(nullptr, nullptr) | KiInitialiseSesMan(2, nullptr); }

KI_API KtStatus KiInitialiseModules(void) {
  if (KiAlignmentGet() != alignof(_data)) return 0x40000802u;
  // The modules of the system in their install order, which is also the order they
  // are initialised in and, reversed, terminated in. The session manager comes last:
  // KiInitialiseSesMan then finds it installed and only starts it with its folder.
  const KtModuleEntry entries[] = {
      KiEntryMultiThread,       KiEntryKSAIO,           KiEntryVirtualMachine,  KiEntryShaderDatabase,
      KiEntryPlugIn,            KiEntryPlugInsManager,  KiEntryView,            KiEntryGeometry,
      KiEntryTransforms,        KiEntryPolygons,        KiEntryShader,          KiEntryInterfaces,
      KiEntryRayTraceCore,      KiEntryRayTraceShadows, KiEntryRayTraceFull,    KiEntryWireframe,
      KiEntrySuperLiteShaders,  KiEntryLiteShaders,     KiEntryClassicShaders,  KiEntryRayTraceShaders,
      KiEntryProShaders,        KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntryGeometryOperators,
      KiEntryHiddenLine,        KiEntryDriverKsi,       KiEntryDriverTga,       KiEntryDriverTif,
      KiEntryDriverPS,          KiEntryDriverDummy,     KiEntryDriverJPG,       KiEntrySurfaces,
      KiEntryFaceter,           KiEntryImplicitGeometry, KiEntryPatchGeometry,  KiEntryRadiosity,
      KiEntryGeometrySelection, KiEntryTree,            KiEntryGeometryOutput,  KiEntryPhotometry,
      KiEntryScreenBuffer,      KiEntryPostprocess,     KiEntryColourUtilities, KiEntryPipe,
      KiEntryQuickTimeVR,       KiEntryMeshIO,          KiEntryFilter,          KiEntryTexGen,
      KiEntryIIR,               KiEntryEsSlte,          KiEntryOGLDrv,          KiEntryOpenGL,
      KiEntrySketch,            KiEntryNPR,             KiEntryObject,          KiEntryIOManager,
      KiEntryOutputRenderer,    KiEntryPlugInDataBase,  KiEntryPtStor,          KiEntryIrad,
      KiEntrySessionManager,
  };
  for (KtModuleEntry e : entries) KiInstallModule(e);
  return KiSystemStart();
}

namespace {
KtStatus initialise_sesman(KtInt32 mode, const char *data_folder) {
  bool installed = false;
  const std::pair<KtNat32, KtModuleEntry> modules[] = {{112, KiEntryObject}, {23, KiEntrySessionManager}};
  for (auto [number, entry] : modules) {
    if (!(KiModuleIsInitialised(number, 0) & 2u)) continue;
    const KtStatus s = KiInstallModule(entry);
    if (s & 2u) return s;
    installed = true;
  }
  if (installed) {
    const KtStatus s = KiSystemStart();
    if (s & 2u) return s;
  }
  const std::string folder = sesman_data_folder(data_folder);
  _data root = ki::data_none();
  const KtStatus g = KiControlGet(kSesmanRoot, &root);
  if (!(g & 2u) && root.type == KI_TYPE_STRING && root.value.string && *root.value.string) return g;
  KtStatus s = set(kSesmanRoot, ki::data_string(folder.c_str()));
  if (s & 2u) return s;
  const KtStatus init = KiSessionManagerInitialise(static_cast<KtNat32>(mode));
  if (init & 2u) return init;
  s |= init;
  s |= set(kSesmanCreateDevice, ki::data_func(KiSessionCreateDevice));
  s |= set(kSesmanDestroyDevice, ki::data_func(KiSessionDestroyDevice));
  return s;
}
}  // namespace

KI_API KtStatus KiInitialiseSesMan(KtInt32 mode, const char *data_folder) {
  return ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return initialise_sesman(mode, data_folder); });
}

KI_API KtStatus KiTerminateSesMan(void) { return KiSessionManagerTerminate(); }

KI_API KtStatus KiTerminate(void) {
  const KtStatus s = KiSystemTerminate();
  if (g_message_file) {
    std::fclose(g_message_file);
    g_message_file = nullptr;
  }
  return s;
}

namespace {
bool names_no_memory(KtStatus s) { return (s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY; }

KtStatus initialise_binding(const char *data_folder) {
  KiInitialisePassive(nullptr, nullptr);
  const KtStatus sesman = KiInitialiseSesMan(0, data_folder);
  const KtStatus shaders = register_plugin_shaders(plugin_shader_rows());
  set(0x20005u, [] { _data d = ki::data_none(); d.type = KI_TYPE_ENUM; d.value.int32 = 0; return d; }());
  const KtStatus driver = KSCreateCustomDriver();
  if (driver == 0) set_display_gamma();
  set(0x9B0006u, ki::data_bool(1));
  set(0x50007u, ki::data_bits(1));
  set(0x520006u, ki::data_bool(0));
  if (shaders != 0 || driver != 0) {
    // A shader table the session manager ran out of memory reading leaves the plug-in's
    // shaders without their classes: the want of memory is the cause, and it stays in
    // the system's status word for the caller to name.
    const bool memory = names_no_memory(sesman) || names_no_memory(shaders) || names_no_memory(driver);
    if (memory) KsSystemStatusOr(KI_STATUS_NO_MEMORY);
    std::fprintf(stderr, "VemraLustrel: the rendering system could not be started (%s)\n",
                 memory ? "memory ran out" : driver != 0 ? "driver kidrvmy" : "the plug-in's shaders");
    return memory ? KI_STATUS_NO_MEMORY : driver != 0 ? driver : shaders;
  }
  g_started = true;
  return 0;
}
}  // namespace

KI_API KtStatus KSInitialise(const char *data_folder) {
  if (g_started) return 2;
  return ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return initialise_binding(data_folder); });
}

KI_API KtBoolean KSIsInitialised(void) { return g_started ? 1 : 0; }

KI_API KtStatus KSTerminate(void) {
  if (g_started) {
    // The binding lets go of what it made first: the system's terminate does not
    // release the data of entities left behind.
    ovExecutionEngine &engine = ovExecutionEngine::instance();
    if (engine.initialised()) {
      RenderWrapper &road = RenderWrapper::instance();
      road.waitOnPreviousRender();
      road.bindingEnded();
      engine.terminate();
    }
    KiTerminate();
    KcExSesmanNotification::ReleaseSesmanNotificationHandler();  // its control went with the system
  }
  g_started = false;
  return 0;
}

bool KSInitialisationWrapper::init() {
  started_ = KSInitialise(ovApplicationInfo::instance().rootPath()) == 0;
  return started_;
}
