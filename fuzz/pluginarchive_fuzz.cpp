// libFuzzer target: plug-in archive files (.ksp) on hostile bytes. The bytes are
// written to a file of the plug-ins folder and read with every plug-in in it; each
// plug-in read is destroyed again, with what the archive kept of children it does not
// know, so that the leak checker sees what the reader loses and the sanitizers see
// how it is let go.
//   KI_PLUGINARCHIVE_SEEDS=dir fuzz_pluginarchive -runs=0 writes a seed: a plug-in
//   with a name, a supplier and a text of one locale.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kigeom.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiplgman.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"
#include "ki_support.hpp"
#include "kisystem.h"

namespace {

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

std::string g_file;  // the input's file in a plug-ins folder of this process's own

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryKSAIO, KiEntryObject,
                          KiEntryIOManager, KiEntryPlugIn, KiEntryPlugInsManager})
    KiInstallModule(e);
  if (KI_FAILED(KiSystemStart())) return false;
  KiSystemUpdate();
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/ki_pluginarchive_XXXXXX";
  if (!mkdtemp(folder.data())) return false;
  g_file = folder + "/in.ksp";
  _data f = ki::data_string(folder.c_str());
  KiControlSet(KI_CONTROL_PLUGINS_FOLDER, &f);
  _data no = ki::data_word(KI_TYPE_BOOLEAN, 0);
  KiControlSet(KI_CONTROL_PLUGINS_RESCAN, &no);
  KiPlugInsInitialise();
  return true;
}

void write_seed(const char *dir) {
  KtPlugIn p = KiPlugInCreate();
  if (!p) return;
  _data cls = ki::data_nat32(KI_PLUGIN_CLASS_SHADER), kind = ki::data_nat32(KI_PLUGIN_KIND_DATA),
        version = ki::data_nat32(0x07070100u), name = ki::data_string("Oak"), supplier = ki::data_string("Acme"),
        locale = ki::data_string("en"), text = ki::data_string("Oak tree");
  KiPlugInSetArg(p, "KSD:class", nullptr, &cls);
  KiPlugInSetArg(p, "KSD:type", nullptr, &kind);
  KiPlugInSetArg(p, "KSD:version", nullptr, &version);
  KiPlugInSetArg(p, "KSD:name", nullptr, &name);
  KiPlugInSetArg(p, "KSD:supplier", nullptr, &supplier);
  KiPlugInSetArg(p, "KSD:locale_info", &locale, &text);
  KsPlugInSaveToArchiveFile((std::string(dir) + "/seed_plugin").c_str(), p);
  KiPlugInDestroy(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!start()) std::abort();
  if (const char *dir = std::getenv("KI_PLUGINARCHIVE_SEEDS")) write_seed(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = std::fopen(g_file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  KtGenericReference list = nullptr;
  KsPlugInCreateFromMultiArchiveFile(g_file.c_str(), nullptr, &list);
  if (list) KiPlugInReferenceDestroy(list, 1);
  return 0;
}
