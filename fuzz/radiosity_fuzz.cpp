// libFuzzer target: restoring a saved radiosity solution from hostile bytes, for a
// scene of six quads and a point light. Bit 0 of the first input byte chooses the
// form: set, the rest are (position, byte) pairs changed in a solution this target
// saves at start (so that the fuzzer works inside a sound file); clear, the rest is
// the file. A file that is read goes on shooting for one step; one that is refused
// must leave the module without a solution. Every run starts from a full reset.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki_light.h"
#include "ki_material.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimeshio.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "ki_support.hpp"
#include "kiradios.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kisystem.h"
#include "kiview.h"
#include "kixform.h"

namespace {

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

std::vector<unsigned char> g_file, g_seed;
size_t g_at = 0;

KtStatus file_write(KtNat32 n, const void *bytes) {
  auto *p = static_cast<const unsigned char *>(bytes);
  g_file.insert(g_file.end(), p, p + n);
  return 0;
}
KtStatus file_read(KtNat32 *n, void *destination) {
  if (!n || *n == 0 || g_at + *n > g_file.size()) return KI_STATUS_FAIL;
  std::memcpy(destination, g_file.data() + g_at, *n);
  g_at += *n;
  return 0;
}

KtPrim *quad(const float o[3], const float u[3], const float v[3]) {
  float p[4][3];
  for (int k = 0; k < 3; ++k) {
    p[0][k] = o[k];
    p[1][k] = o[k] + u[k];
    p[2][k] = o[k] + u[k] + v[k];
    p[3][k] = o[k] + v[k];
  }
  KtNat32 counts[1] = {4}, indices[4] = {0, 1, 2, 3}, codes[1] = {KI_VERT_PROPERTY_WORLD};
  _data values[1] = {ki::data_ptr(p)};
  return KiPrimitiveCreateMesh(1, nullptr, counts, indices, 1, codes, values);
}

void run(KtNat32 process, KtNat32 steps) {
  _data n = ki::data_nat32(steps);
  KiControlSet(KI_CONTROL_RAD_NUM_STEPS, &n);
  KiExecute(process);
}

bool up() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  for (KtModuleEntry e : {KiEntryMemory, KiEntryMultiThread, KiEntryKSAIO, KiEntryObject, KiEntryShaderDatabase,
                          KiEntryGeometry, KiEntryPolygons, KiEntryMeshIO, KiEntryTransforms, KiEntryGeometryOperators,
                          KiEntryShader, KiEntryView, KiEntryInterfaces, KiEntrySuperLiteShaders, KiEntryRayTraceCore,
                          KiEntryRayTraceShadows, KiEntryRadiosity})
    KiInstallModule(e);
  if (KI_FAILED(KiSystemStart())) return false;
  static const float box[6][3][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                                     {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
                                     {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
  KtMaterial *m = KiMaterialCreate();
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  _pref *list = nullptr;
  for (const auto &q : box) {
    KtPrim *p = quad(q[0], q[1], q[2]);
    KiPrimitiveSetMaterial(p, m);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  }
  KiPrimitiveListSet(list);
  KtShader *light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  _data where = ki::data_none();
  where.type = KI_TYPE_POINT;
  where.value.point = KtPoint{0.5f, 0.5f, 0.7f};
  KiShaderSetArg(light, "location", &where);
  KiLightListSet(KiShaderReferenceCreate(light));
  _data quality = ki::data_nat32(1);
  KiControlSet(KI_CONTROL_RAD_QUALITY, &quality);
  run(KI_PROCESS_RADIOS_N_STEPS, 2);
  KiCallBackSet(KI_CB_MESH_WRITE, ki::as_func(file_write));
  KiCallBackSet(KI_CB_MESH_READ, ki::as_func(file_read));
  if (KiRadiositySave() != 0) return false;
  g_seed = g_file;
  KiExecute(KI_PROCESS_RADIOS_RESET);
  // The seeds: the file itself (form 0), and the file unchanged (form 1, no pairs).
  if (const char *folder = std::getenv("KI_RADIOSITY_SEEDS")) {
    for (int form = 0; form < 2; ++form) {
      const std::string name = std::string(folder) + "/solution" + std::to_string(form);
      if (FILE *f = std::fopen(name.c_str(), "wb")) {
        const unsigned char first = static_cast<unsigned char>(form);
        std::fwrite(&first, 1, 1, f);
        if (!form) std::fwrite(g_seed.data(), 1, g_seed.size(), f);
        std::fclose(f);
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = up();
  if (!ready) std::abort();
  if (size == 0) return 0;
  if (data[0] & 1) {
    g_file = g_seed;
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t at = (size_t(data[i]) << 8 | data[i + 1]) % g_file.size();
      g_file[at] = data[i + 2];
    }
  } else {
    g_file.assign(data + 1, data + size);
  }
  g_at = 0;
  const KtStatus st = KiRadiosityRestore();
  if (!KI_FAILED(st)) {
    run(KI_PROCESS_RADIOS_N_STEPS, 1);
  } else if (KsRadiosityHasSolution() || KiRadiosityGetSolution()) {
    std::abort();  // refused, yet something of the file stayed
  }
  KiRayTraceTerminate();
  KiExecute(KI_PROCESS_RADIOS_RESET);
  return 0;
}
