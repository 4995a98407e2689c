// Writes the file of the entity classes' icons, "ksentycl.lob", into the data folder
// given on the command line: an object stream holding the number of icons, then each
// class's name and image. The project has no icon images, so the file holds none:
// the start then finds the file it reads and every class keeps no icon.

#include <cstdio>
#include <string>

#include "kiiomgr.h"
#include "kimemman.h"
#include "kiobject.h"
#include "ki_support.hpp"

namespace {

constexpr KtNat32 kIconCount = 0;

KtStatus write_icons(const char *path) {
  _data streams = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
  streams.type = KI_TYPE_ENUM;
  KtStatus s = KiControlSet(KI_CTL_OBJECT_MODE, &streams);
  if (KI_FAILED(s)) return s;
  std::FILE *file = std::fopen(path, "wb");
  if (!file) return KI_STATUS_FAIL;
  s = KiObjectOpen(file, KI_OBJECT_OPEN_WRITE);
  if (!KI_FAILED(s)) {
    _lob_struct count{};
    count.type = KI_DATA_OBJECT_NAT32;
    count.value.nat32 = kIconCount;
    s = KiObjectWrite(file, &count);
    s |= KiObjectClose(file);
  }
  if (std::fclose(file) != 0) s |= KI_STATUS_FAIL;
  if (KI_FAILED(s)) std::remove(path);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/ksentycl.lob";
  KtStatus s = KiSystemInitialise();
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryIOManager);
  if (!KI_FAILED(s)) s = KiSystemStart();
  if (!KI_FAILED(s)) s = write_icons(path.c_str());
  KiSystemTerminate();
  if (KI_FAILED(s)) {
    std::fprintf(stderr, "%s: writing %s failed (0x%x)\n", argv[0], path.c_str(), static_cast<unsigned>(s));
    return 1;
  }
  return 0;
}
