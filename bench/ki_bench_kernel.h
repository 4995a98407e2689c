// The kernel brought up once for a benchmark program, with the memory module
// installed (so free lists and every second-stage service are running), and
// taken down when the program ends.
#ifndef KI_BENCH_KERNEL_H
#define KI_BENCH_KERNEL_H

#include "kimemman.h"
#include "kisystem.h"

namespace kibench {

struct Kernel {
  Kernel() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
  }
  ~Kernel() { KiSystemTerminate(); }
};

inline Kernel &kernel() {
  static Kernel k;
  return k;
}

}  // namespace kibench

#endif
