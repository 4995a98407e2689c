// libFuzzer target: the archive back end of the object I/O manager on hostile
// bytes. The bytes are read through the manager's hooks as a stream of objects of
// every built-in kind (values, arrays, images, views, matrices, embedded objects,
// shaders and materials); each object read is written to a second archive, which
// must read back with as many objects; then everything is released, so that the
// leak checker sees what the reader loses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki_image.h"
#include "ki_ksa_objects.h"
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
#include "la_kinds.h"

namespace {

constexpr int kMaxObjects = 256;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// The stream: the input bytes, or a growing buffer being written.
struct Stream {
  const unsigned char *bytes = nullptr;
  size_t size = 0, at = 0;
  std::vector<unsigned char> out;
};

KtStatus stream_read(void *destination, KtNat32 count, void *handle) {
  auto *s = static_cast<Stream *>(handle);
  const unsigned char *base = s->bytes ? s->bytes : s->out.data();
  const size_t size = s->bytes ? s->size : s->out.size();
  if (count > size - s->at) return 2;
  if (destination) std::memcpy(destination, base + s->at, count);
  s->at += count;
  return 0;
}

KtStatus stream_write(const void *bytes, KtNat32 count, void *handle) {
  auto *s = static_cast<Stream *>(handle);
  const auto *p = static_cast<const unsigned char *>(bytes);
  s->out.insert(s->out.end(), p, p + count);
  return 0;
}

KtStatus stream_seek(uint64_t position, void *handle) {
  auto *s = static_cast<Stream *>(handle);
  const size_t size = s->bytes ? s->size : s->out.size();
  if (position > size) return 2;
  s->at = size_t(position);
  return 0;
}

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryIOManager);
  if (KI_FAILED(KiSystemStart())) return false;
  KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(stream_read));
  KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(stream_write));
  KiCallBackSet(KI_CB_OBJECT_STREAM_SEEK, ki::as_func(stream_seek));
  _data mode = ki::data_nat32(KI_OBJECT_MODE_ARCHIVES);
  mode.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_OBJECT_MODE, &mode);
  return true;
}

// Releases what a read handed out.
void release(_lob_struct &r) {
  const KtNat32 type = r.type & KI_DATA_OBJECT_ID_MASK;
  if (type == KI_DATA_OBJECT_STRING) {
    KiDeallocate(r.value.ptr);
    return;
  }
  if (la_object_is_atom(type) || type == KI_DATA_OBJECT_MATRIX || type == KI_OBJECT_TYPE_END) return;
  const KtInt32 element = ks_la_get_tag_from_lob(type);
  _KtKSAObject record{KtNat32(element), r.value.ptr, 0, 0};
  if (element >= 0) KiKSAObjectDestroy(&record);
}

std::vector<_lob_struct> read_objects(Stream &s) {
  std::vector<_lob_struct> got;
  if (KiObjectOpen(&s, KI_OBJECT_OPEN_READ)) return got;
  for (int i = 0; i < kMaxObjects; ++i) {
    _lob_struct r{};
    const KtStatus st = KiObjectRead(&s, &r);
    if (KI_FAILED(st) && r.type == KI_OBJECT_TYPE_END) break;
    if (r.type == KI_OBJECT_TYPE_END) break;
    if (KI_FAILED(st)) {
      release(r);
      continue;
    }
    got.push_back(r);
  }
  KiObjectClose(&s);
  return got;
}

// What was read is written again; that archive must read back with as many objects.
void write_back(const std::vector<_lob_struct> &objects) {
  Stream out;
  if (KiObjectOpen(&out, KI_OBJECT_OPEN_WRITE)) return;
  size_t written = 0;
  KtStatus st = 0;
  for (const _lob_struct &o : objects) {
    _lob_struct copy = o;
    const bool carried = la_object_is_atom(o.type) || o.type == KI_DATA_OBJECT_MATRIX || o.value.ptr;
    const KtStatus w = KiObjectWrite(&out, &copy);
    st |= w;
    if (!KI_FAILED(w) && carried) ++written;
  }
  st |= KiObjectClose(&out);
  if (KI_FAILED(st) || !written) return;
  out.at = 0;
  std::vector<_lob_struct> again = read_objects(out);
  if (again.size() != written) {
    std::fprintf(stderr, "%zu objects written back read as %zu\n", written, again.size());
    std::abort();
  }
  for (_lob_struct &r : again) release(r);
}

// Archives of objects of several kinds, as starting points: pages plain and compressed.
void write_seeds(const char *dir) {
  static char text[] = "seed";
  KtView view = KiViewCreate();
  const KtPoint eye{0, -5, 1}, at{0, 0, 0};
  const KtVector up{0, 0, 1};
  KiViewSetPinhole(view, &eye, &at, &up, 2, 40.0);
  KtImage *image = KiImageCreate();
  image->width = 2;
  image->height = 2;
  image->depth = 8;
  // Small pages, so that changed bytes meet the structure rather than padding.
  _data exponent = ki::data_none();
  exponent.type = KI_TYPE_NAT8;
  exponent.value.nat8 = 8;
  KiControlSet(KI_CTL_KSA_PAGE_EXPONENT, &exponent);
  for (KtNat32 pager : {0u, 2u}) {
    _data flags = ki::data_bits(pager);
    KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
    Stream s;
    if (KiObjectOpen(&s, KI_OBJECT_OPEN_WRITE)) continue;
    _lob_struct r{};
    r.type = KI_DATA_OBJECT_INT32;
    r.value.int32 = -3;
    KiObjectWrite(&s, &r);
    r = {};
    r.type = KI_DATA_OBJECT_STRING;
    r.value.ptr = text;
    KiObjectWrite(&s, &r);
    r = {};
    r.type = KI_DATA_OBJECT_MATRIX;
    KiObjectWrite(&s, &r);
    r = {};
    r.type = KI_DATA_OBJECT_VIEW;
    r.value.ptr = view;
    KiObjectWrite(&s, &r);
    r = {};
    r.type = KI_DATA_OBJECT_IMAGE;
    r.value.ptr = image;
    KiObjectWrite(&s, &r);
    KiObjectClose(&s);
    const std::string path = std::string(dir) + "/seed_objects" + std::to_string(pager);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(s.out.data(), 1, s.out.size(), f);
      std::fclose(f);
    }
  }
  _data flags = ki::data_bits(2);
  KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
  exponent.value.nat8 = 16;
  KiControlSet(KI_CTL_KSA_PAGE_EXPONENT, &exponent);
  KiViewDestroy(view);
  KiImageDestroy(image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_KSAOBJ_SEEDS"))
    if (start()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = KcTagManager::Peek() ? true : start();
  if (!up) return 0;
  Stream in;
  in.bytes = data;
  in.size = size;
  std::vector<_lob_struct> objects = read_objects(in);
  write_back(objects);
  for (_lob_struct &r : objects) release(r);
  return 0;
}
