// libFuzzer target: the object-stream reader on hostile bytes.
//
// The first input byte chooses how the rest is read: bit 0 puts this system's own
// preamble before it (so that the fuzzer works on records), bit 1 reads words
// least significant byte first, bit 2 reads through a handle of the object I/O
// manager instead of a memory stream. Every value read is released again, so that
// the leak checker sees what the reader loses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kigeom.h"
#include "kiiomgr.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"
#include "kixform.h"
#include "lo_internal.h"

namespace {

constexpr KtNat32 kTransform = 0xF0001u;
constexpr int kMaxRecords = 64;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

struct Input {
  const unsigned char *bytes;
  size_t size;
  size_t at;
};

KtStatus input_read(void *destination, KtNat32 count, void *handle) {
  auto *in = static_cast<Input *>(handle);
  if (count > in->size - in->at) return 2;
  if (destination) std::memcpy(destination, in->bytes + in->at, count);
  in->at += count;
  return 0;
}

KtStatus no_write(const void *, KtNat32, void *) { return 2; }

std::vector<unsigned char> g_preamble;

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryIOManager);
  if (KI_FAILED(KiSystemStart())) return false;
  KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(input_read));
  KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(no_write));
  // This system's preamble, taken from a stream it writes.
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  g_preamble.assign(p, p + KsStreamLength(w));
  KiStreamClose(w, 1);
  return true;
}

/* ---- releasing what was read -------------------------------------------------------------------------- */

// Objects read by reference: counted ones (transforms) are released once per
// reference handed out, plain ones once, with what they own.
struct Held {
  std::map<void *, KtNat32> plain;
  std::vector<void *> counted;

  void reference(KtNat32 type, void *object) {
    if (!object) return;
    const KtNat32 id = type & lo::kIdMask;
    if (id == kTransform) {
      counted.push_back(object);
      return;
    }
    if (!plain.emplace(object, type & ~lo::kRef).second) return;
    inside(type & ~lo::kRef, object);
  }

  // References held inside a value (the elements of arrays).
  void inside(KtNat32 type, void *value) {
    if ((type & lo::kIdMask) < lo::kIdArray) return;
    auto *a = static_cast<KtDataObjectArray *>(value);
    if (!a->data) return;
    const KtNat32 et = a->type;
    KtDataObject *e = (et & lo::kIdMask) >= lo::kIdArray ? ks_lo_array_desc() : ks_lo_lookup(et & lo::kIdMask);
    if (!e) return;
    const size_t stride = (et & lo::kRef) ? sizeof(void *) : e->memory_size;
    for (KtNat32 k = 0; k < a->count; ++k) {
      void *at = static_cast<unsigned char *>(a->data) + k * stride;
      if (et & lo::kRef) {
        if (!e->ref_generator) reference(et, *static_cast<void **>(at));  // an array releases counted ones
      } else {
        inside(et, at);
      }
    }
  }

  void release() {
    for (void *t : counted) KsDeallocateTransform(static_cast<KtTransform>(t));
    for (auto &[object, type] : plain) {
      ks_lo_value_release(type, object);
      KiDeallocate(object);
    }
    counted.clear();
    plain.clear();
  }
};

// A value KiDataObjectReadAny handed out.
void keep(Held &held, KtNat32 type, void *value) {
  const KtNat32 id = type & lo::kIdMask;
  if (type & lo::kRef) {
    held.reference(type, value);
  } else if (id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WSTRING) {
    KiDeallocate(value);
  } else if (id == kTransform) {
    if (value) KsDeallocateTransform(static_cast<KtTransform>(value));
  } else if (value) {
    held.inside(type, value);
    ks_lo_value_release(type, value);
    KiDeallocate(value);
  }
}

void read_memory(const unsigned char *bytes, size_t size, bool little) {
  std::vector<unsigned char> copy(bytes, bytes + size);
  if (copy.empty()) copy.push_back(0);
  KtObjectStream *s = KiStreamOpenMemory(copy.data(), static_cast<KtNat32>(size),
                                         KI_STREAM_READ | (little ? 0 : KI_STREAM_BIG_ENDIAN));
  if (!s) return;
  Held held;
  for (int i = 0; i < kMaxRecords; ++i) {
    KtNat32 type = 0;
    void *value = nullptr;
    const KtStatus st = KiDataObjectReadAny(&type, &value, s);
    if (KI_FAILED(st)) break;
    keep(held, type, value);
    if ((type & lo::kIdMask) == KI_DATA_OBJECT_END) break;
  }
  KiStreamClose(s, 0);
  held.release();
}

void read_handle(const unsigned char *bytes, size_t size) {
  Input in{bytes, size, 0};
  if (KiObjectOpen(&in, KI_OBJECT_OPEN_READ) != 0) return;
  Held held;
  for (int i = 0; i < kMaxRecords; ++i) {
    _lob_struct r;
    std::memset(&r, 0, sizeof r);
    if (KI_FAILED(KiObjectRead(&in, &r)) || r.type == KI_OBJECT_TYPE_END) break;
    const KtNat32 id = r.type;
    // Held in the record: the values the back end copies in (the single-precision
    // one among them).
    if ((id >= 1 && id <= 5) || id == KI_DATA_OBJECT_SINGLE || (id >= 10 && id <= 21)) continue;
    // A record does not say whether its pointer was read by reference: every
    // pointer is held once (strings are never read by reference).
    if (id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WSTRING)
      KiDeallocate(r.value.ptr);
    else
      held.reference(id | lo::kRef, r.value.ptr);
  }
  KiObjectClose(&in);
  held.release();
}

/* ---- seeds ------------------------------------------------------------------------------------------------ */

// Streams this system writes, as starting points: written to the directory named
// by KI_OBJSTREAM_SEEDS (whole, and as records after the preamble).
void write_seeds(const char *dir) {
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  KtInt32 i = -5;
  KtDouble d = 0.5;
  KtPoint p{1, 2, 3};
  KtPoint *pp = &p;
  char text[] = "seed";
  _data typed[3] = {ki::data_string("typed"), ki::data_float(2.5f), ki::data_bits(3)};
  float floats[300];
  for (int k = 0; k < 300; ++k) floats[k] = float(k % 7);
  KtPoint *refs[3] = {&p, &p, nullptr};
  KtDataObjectArray inner{3, KI_DATA_OBJECT_POINT | lo::kRef, refs};
  KtDataObjectArray arrays[4] = {{300, KI_DATA_OBJECT_FLOAT, floats},
                                 {3, KI_DATA_OBJECT_DATA, typed},
                                 {1, KI_DATA_OBJECT_ARRAY, &inner},
                                 {0, KI_DATA_OBJECT_INT32, nullptr}};
  KtTransform linear = KiTransformCreate();
  KtDoubleVector v{1, 2, 3};
  KiTransformTranslate(linear, &v);
  KtTransform list = KiTransformCreate();
  KiTransformScale(list, 2, 2, 2);
  KtTransform second = KiTransformCreate();
  KiTransformTranslate(second, &v);
  KsTransformListConcatenate(list, second);
  KsTransformListConcatenate(list, linear);
  KiDataObjectWrite(KI_DATA_OBJECT_INT32, &i, w);
  KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, &d, w);
  KiDataObjectWrite(KI_DATA_OBJECT_POINT, &p, w);
  KiDataObjectWrite(KI_DATA_OBJECT_STRING, text, w);
  for (_data &t : typed) KiDataObjectWrite(KI_DATA_OBJECT_DATA, &t, w);
  KiDataObjectWrite(KI_DATA_OBJECT_POINT | lo::kRef, &pp, w);
  KiDataObjectWrite(KI_DATA_OBJECT_POINT | lo::kRef, &pp, w);
  for (KtDataObjectArray &a : arrays) KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, w);
  KiDataObjectWrite(KI_DATA_OBJECT_ARRAY | lo::kCompressed, &arrays[1], w);
  for (KtTransform t : {linear, list, linear, list}) KiDataObjectWrite(kTransform | lo::kRef, &t, w);
  KtNat32 zero = 0;
  KiDataObjectWrite(KI_DATA_OBJECT_END, &zero, w);
  auto *bytes = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  const size_t n = KsStreamLength(w);
  const unsigned char modes[3] = {0, 1, 4};
  for (unsigned char mode : modes) {
    std::string path = std::string(dir) + "/seed" + std::to_string(mode);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(&mode, 1, 1, f);
      const size_t from = (mode & 1) ? g_preamble.size() : 0;
      std::fwrite(bytes + from, 1, n - from, f);
      std::fclose(f);
    }
  }
  KiStreamClose(w, 1);
  for (KtTransform t : {linear, list, second}) KiTransformDestroy(t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_OBJSTREAM_SEEDS"))
    if (start()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = g_preamble.empty() ? start() : true;
  if (!up || size == 0) return 0;
  const unsigned char how = data[0];
  std::vector<unsigned char> bytes;
  if (how & 1) bytes = g_preamble;
  bytes.insert(bytes.end(), data + 1, data + size);
  if (how & 4)
    read_handle(bytes.data(), bytes.size());
  else
    read_memory(bytes.data(), bytes.size(), (how & 2) != 0);
  return 0;
}
