// A kernel with every module the scene objects of the object streams reach
// (images, shaders, materials, views, geometry, polygons, transforms, mesh files),
// shader prototypes made for a test, and memory streams written and read back.
#ifndef KI_SO_TEST_H
#define KI_SO_TEST_H

#include <string>
#include <vector>

#include "ki_image.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_string.h"
#include "kishaddb.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiiomgr.h"
#include "kimeshio.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"
#include "lo_test.h"

namespace sotest {

using namespace lotest;

// Tests start the kernel here, build shader prototypes, and turn one object at a time into the
// bytes of a memory stream that they can inspect, alter and read back. Definitions from param go
// into define, which joins them with the history from names and registers the result. Bytes from
// write_one may be patched; a change after the preamble needs fix_checksum before the stream is
// read. set_control and set_version change settings that outlast the call, so a test restores them
// itself.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    // The memory module is started alone, before the others are installed. Both results are OR-ed,
    // so a failure of either start leaves start_status nonzero.
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryMeshIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

constexpr KtNat32 kColour = 0x50001;
constexpr KtNat32 V5630 = 0x05060300, V700 = 0x07000000, V705 = 0x07050000;

// Ids count from 1 in list order, and a name may repeat: {"brick", V700}, {"brick", V705} gives
// records 1 and 2 of one history.
inline KtHistory *names(const std::vector<std::pair<const char *, KtNat32>> &records) {
  KtHistory *h = KiHistoryCreate();
  KtNat32 id = 1;
  for (const auto &[name, version] : records) {
    auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
    KiHistoryElementInitialise(r, id++, KsStringNew(name), version);
    KiHistoryAddElement(h, r);
  }
  return h;
}

inline KtParamDef *param(const char *name, KtType type, const _data *fallback, KtNat32 version = V5630) {
  KtParamDef *d = nullptr;
  EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, type, 0, name, fallback, version, 0, &d), 0u);
  return d;
}

// The list of versions must not be empty, since its first name is used to look the prototype up
// again after the commit. Without parameters the collection stays null.
inline KtShaderProto *define(KtNat32 klass, const std::vector<std::pair<const char *, KtNat32>> &versions,
                             const std::vector<KtParamDef *> &params) {
  KtCollection *c = nullptr;
  if (!params.empty()) {
    c = KiCollectionCreate("parameters");
    for (KtParamDef *d : params) KiCollectionAddElement(c, d);
  }
  EXPECT_EQ(KiShaderPrototypeCommit(KiShaderPrototypeCreate(klass, names(versions), c, nullptr, nullptr)), 0u);
  return KiShaderPrototypeFindFromName(klass, versions.front().first);
}

inline KtNat32 version_of(KtShaderProto *p) {
  _data d = ki::data_none();
  KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_VERSION, nullptr, &d);
  return d.value.nat32;
}

inline const char *name_of(KtShader *s) {
  _data d = ki::data_none();
  KiShaderPrototypeEnquire(KiShaderGetShaderPrototype(s), KI_SHADER_PROTO_QUERY_NAME, nullptr, &d);
  return d.value.string;
}

inline _data float_value(float f) { return ki::data_float(f); }

inline void set_control(KtNat32 id, KtNat32 word, KtType type = KI_TYPE_ENUM) {
  _data v = ki::data_nat32(word);
  // The word is stored as a nat32 and then retagged, so the caller must pass the type the control
  // expects.
  v.type = type;
  ASSERT_EQ(KiControlSet(id, &v), 0u) << std::hex << id;
}

inline void set_version(KtNat32 type, KtNat32 version) {
  using SetVersion = KtStatus (*)(KtNat32, KtNat32);
  auto f = ki::callback<SetVersion>(0x700413);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f(type, version), 0u);
}

// One record written to a new big-endian memory stream, its bytes.
template <typename T> Bytes write_one(KtNat32 type, T *value, KtStatus *status = nullptr) {
  Writer w;
  // Bytes come back even when the write fails; only a caller that passes status can tell.
  const KtStatus st = KiDataObjectWrite(type, value, w.s);
  if (status) *status = st;
  return w.done();
}

// The stored version of a type in a stream's preamble, changed in the bytes.
inline void set_stored_version(Bytes &b, KtNat32 id, KtNat32 version) {
  const KtNat32 n = be(b, kPreambleHead);
  for (KtNat32 i = 0; i < n; ++i) {
    // Entries are 12 bytes after the count word, id first and version next: entry 2 starts at
    // kPreambleHead + 28, its version at + 32.
    const size_t at = kPreambleHead + 4 + 12 * size_t(i);
    if (be(b, at) != id) continue;
    for (int k = 0; k < 4; ++k) b[at + 4 + k] = static_cast<unsigned char>(version >> (24 - 8 * k));
    return;
  }
  ADD_FAILURE() << "no entry for " << id;
}

// A stream of one record whose bytes a test changed: its checksum made anew.
inline void fix_checksum(Bytes &b) {
  // The sum covers what lies between the preamble and the last four bytes, which hold it
  // big-endian. A shorter buffer would make the subtraction wrap.
  const size_t start = preamble_size(b), end = b.size() - 4;
  const KtNat32 sum = checksum(Bytes(b.begin() + start, b.begin() + end));
  for (int k = 0; k < 4; ++k) b[end + k] = static_cast<unsigned char>(sum >> (24 - 8 * k));
}

}  // namespace sotest

#endif
