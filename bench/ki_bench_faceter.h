// The kernel the faceting benchmarks run on: the faceter with the surface, patch and
// geometry-operator modules and what they stand on, started once, reporting only
// warnings and errors.
#ifndef KI_BENCH_FACETER_H
#define KI_BENCH_FACETER_H

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kifacet.h"
#include "kigeom.h"
#include "kigeops.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kipatch.h"
#include "kishaddb.h"
#include "kisurf.h"
#include "kiview.h"
#include "kixform.h"

namespace kibench {

inline void start_faceter() {
  static bool up = [] {
    kernel();
    _data quiet = ki::data_nat32(KI_STATUS_ERROR | KI_STATUS_WARNING);
    KiControlSet(KI_CTL_SEVERITY_MASK, &quiet);
    for (KtModuleEntry entry : {KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                              KiEntryInterfaces, KiEntryTransforms, KiEntryKSAIO, KiEntryObject, KiEntryIOManager,
                              KiEntrySurfaces, KiEntryGeometryOperators, KiEntryFaceter, KiEntryPatchGeometry})
      KiInstallModule(entry);
    KiSystemStart();
    KiSystemUpdate();
    return true;
  }();
  (void)up;
}

}  // namespace kibench

#endif
