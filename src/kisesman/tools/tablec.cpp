// Compiles the text shader table given on the command line into its binary form
// beside it, with the session manager brought up on a kernel holding only memory,
// geometry (which the primitive entities need) and objects. The build runs it
// on the module's own "shaders.dat".

#include <cstdio>

#include "kigeom.h"
#include "kimemman.h"
#include "kiobject.h"
#include "sn_entry.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_compile.h"

namespace {

KtInt32 print(_KtEntity *, KtNat32 kind, KtNat32, const char *text, _data *, va_list) {
  if (text && (kind & KI_NOTIFY_KIND_MASK) >= KI_NOTIFY_WARNING) std::fputs(text, stderr);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <table>.dat\n", argv[0]);
    return 2;
  }
  KtStatus s = KiSystemInitialise();
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryObject);
  if (!KI_FAILED(s)) s = KiSystemStart();
  if (!KI_FAILED(s)) s = ks_sn_module_bring_up();
  if (!KI_FAILED(s)) {
    ks_sn_notify_set_handler(nullptr, print);
    // The shader modules are not installed here: the table is not checked against them.
    KsSesmanShaderCompSetFlags(0x1);
    s = sn_shade_load_ascii_shader_tables(sn_shade_table(), argv[1]);
    ks_sn_module_terminate();
  }
  KiSystemTerminate();
  if (KI_FAILED(s)) {
    std::fprintf(stderr, "%s: compiling %s failed (0x%x)\n", argv[0], argv[1], static_cast<unsigned>(s));
    return 1;
  }
  return 0;
}
