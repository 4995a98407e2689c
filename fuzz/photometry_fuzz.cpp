// libFuzzer target: the photometric file readers on hostile bytes. The first byte
// picks the file name (and so EULUMDAT or Koito by extension, else detection by the
// first token); the rest is the file, read from a memory stream. A set that is read
// is resampled and looked up in a few directions. The name's folder does not exist,
// so a CIE "PHOT=" redirect finds nothing to open.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "kishpro.h"
#include "kisystem.h"
#include "po_photometry.h"

namespace {
KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (KI_FAILED(KiSystemInitialise())) std::abort();
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryProShaders);
  if (KI_FAILED(KiSystemStart())) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const char *const kNames[] = {"/nonexistent/fuzz.ies", "/nonexistent/fuzz.ldt", "/nonexistent/fuzz.kto"};
  const char *name = kNames[data[0] % 3];
  FILE *file = size > 1 ? fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "rb") : std::fopen("/dev/null", "rb");
  if (!file) return 0;
  KtEmissionSet *set = nullptr;
  KtNat32 kind = 5;
  po::po_read_open_file(&file, name, &set, &kind);
  if (file) std::fclose(file);
  if (set) {
    if (KiEmissionSetPreProcess(set) == 0) {
      volatile float sum = 0;
      for (double theta = 0; theta <= M_PI; theta += 0.7)
        for (double phi = 0; phi <= 2 * M_PI; phi += 0.9) sum = sum + po::ks_po_conv_get_light_intensity(set, phi, theta);
    }
    KiEmissionSetDestroy(set);
  }
  return 0;
}
