// libFuzzer target: parameter definitions and shader prototypes read from hostile
// archives. The first byte chooses the form (even: binary, odd: XML), the rest is the
// archive. Every definition and prototype read is written to a second archive of the
// same form, which must read back with as many of them; then everything is released,
// so that the leak checker sees what the readers lose.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kidriver.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kisystem.h"
#include "kiview.h"
#include "kivm.h"
#include "la_internal.h"

namespace {

constexpr KtNat32 kArgDef = 0x10001, kPrototype = 0x9B0001, kList = 0x9B0004;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryVirtualMachine);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryIOManager);
  return !KI_FAILED(KiSystemStart());
}

KcDataSource *source_of(bool text, const uint8_t *data, size_t size) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
  void *block = s ? KiAllocate(KtNat32(size ? size : 1)) : nullptr;
  if (!block) {
    if (s) KsKSADestroyDataSource(s);
    return nullptr;
  }
  if (size) std::memcpy(block, data, size);
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(size));
  return s;
}

bool wanted(KtNat32 id) { return id == kArgDef || id == kPrototype || id == kList; }

// The definitions and prototypes among the archive's top-level elements; the other
// records are released at once.
std::vector<_KtKSAObject> read_all(KcDataSource *s) {
  std::vector<_KtKSAObject> got;
  _KtKSAObject root{};
  KsKSARead(s, &root);
  if (root.id == KI_KSA_ID_ROOT && root.data) {
    auto *children = static_cast<KcRootElement *>(root.data);
    while (_KtKSAObject *r = children->ExtractNextChild()) {
      if (wanted(r->id) && r->data) got.push_back(*r);
      else KiKSAObjectDestroy(r);
      KiDeallocate(r);
    }
  }
  KiKSAObjectDestroy(&root);
  return got;
}

void release(std::vector<_KtKSAObject> &records) {
  for (_KtKSAObject &r : records) KiKSAObjectDestroy(&r);
  records.clear();
}

void write_back(bool text, const std::vector<_KtKSAObject> &records) {
  if (records.empty()) return;
  KcDataSource *out = KsKSACreateDataSourceMemory(text ? 1 : 0);
  if (!out) return;
  size_t written = 0;
  for (const _KtKSAObject &r : records) {
    KcDataSource *one = KsKSACreateDataSourceMemory(text ? 1 : 0);
    if (!one) continue;
    if (!KI_FAILED(KsKSAWrite(one, &r, 0))) {
      void *block = nullptr;
      const KtNat32 n = KsKSADataSourceMemoryGetBuffer(one, &block);
      KcDataSource *again = block ? source_of(text, static_cast<const uint8_t *>(block), n) : nullptr;
      if (again) {
        std::vector<_KtKSAObject> read = read_all(again);
        if (read.size() != 1) {
          std::fprintf(stderr, "an element written back read as %zu\n", read.size());
          std::abort();
        }
        release(read);
        KsKSADestroyDataSource(again);
      }
      ++written;
    }
    KsKSADestroyDataSource(one);
  }
  KsKSADestroyDataSource(out);
  (void)written;
}

// The colour prototype "plain" (local and uniform arguments, methods of its own) and a
// definition of one float, in both forms.
void write_seeds(const char *dir) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain");
  for (int text = 0; text < 2; ++text) {
    for (KtNat32 tag : {kPrototype, kArgDef}) {
      void *object = p;
      if (tag == kArgDef) {
        KtParamDef *d = nullptr;
        _data half = ki::data_float(0.5f);
        KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, "seed", &half, 0x07050000, 7, &d);
        object = d;
      }
      if (!object) continue;
      KcDataSource *s = KsKSACreateDataSourceMemory(text);
      _KtKSAObject r{tag, object, 0, 0};
      if (s && !KI_FAILED(KsKSAWrite(s, &r, 0))) {
        void *block = nullptr;
        const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
        const std::string path = std::string(dir) + "/seed_" + std::to_string(tag) + (text ? "_xml" : "_bin");
        if (FILE *f = std::fopen(path.c_str(), "wb")) {
          const unsigned char form = static_cast<unsigned char>(text);
          std::fwrite(&form, 1, 1, f);
          std::fwrite(block, 1, n, f);
          std::fclose(f);
        }
      }
      if (s) KsKSADestroyDataSource(s);
      if (tag == kArgDef) KiParameterDestroy(static_cast<KtParamDef *>(object));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_PROTOARCHIVE_SEEDS"))
    if (start()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = KiModuleIsInitialised(150, 0) == 0 ? true : start();
  if (!up || size < 1) return 0;
  const bool text = data[0] & 1;
  KcDataSource *s = source_of(text, data + 1, size - 1);
  if (!s) return 0;
  std::vector<_KtKSAObject> records = read_all(s);
  KsKSADestroyDataSource(s);
  write_back(text, records);
  release(records);
  return 0;
}
