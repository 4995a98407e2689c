// Radiosity references and controls in object streams: the refinement object written
// up to version 19 and the radio flags from it, a reference of an old stream rebuilt
// from its refinement, and the versions below which nothing is written.

#include <string>

#include "kiiomgr.h"
#include "kiobject.h"
#include "kiradios.h"
#include "ki_scene.h"
#include "ki_session_view.h"
#include "ki_shading.h"
#include "kishaddb.h"
#include "kishader.h"
#include "sn_persist.h"
#include "radiosity/sn_radiosity.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "sn_test.h"

namespace {

// The two indices are handed to the create calls in place of a name or shader pointer, and 1304 is
// also what a rebuilt descriptor must report.
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kRefinementIndex = 1304, kControlIndex = 1431;
constexpr KtNat32 kVarQuality = 0x1008002u, kVarRadioFlags = 0x100C00Au;
// The type word passed when the hollow save below writes a null refinement object.
constexpr KtNat32 kRefinementObject = KI_DATA_OBJECT_REFERENCE | 0x60001u;

// Registered as callback 0x8C0402 of the fake module, so it needs the exact signature its callers
// expect; it makes a shader of the interface class under the name given.
_KtShader *make_interface(const char *name) { return KiShaderCreate(kInterfaceClass, name); }

// Modules are installed in groups with a system start after each, and every start's result is ORed
// into status, so one check in SetUp catches a failure at any stage.
struct RadiosityStreamKernel : kitest::KernelUp {
  RadiosityStreamKernel() {
    KiInstallModule(KiEntryMemory);
    status |= KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    status |= KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntryShaderDatabase);
    status |= KiSystemStart();
    KiInstallModule(KiEntryShader);
    kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
    // The callback is in place before the module is installed and started.
    interfaces.callbacks[0x8C0402u] = ki::as_func(make_interface);
    KiInstallModule(interfaces.entry());
    KiInstallModule(KiEntryRadiosity);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

class RadiosityStreamTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the kernel, declared first, outlives the units and
  // the folder.
  RadiosityStreamKernel kernel;
  sntest::Units units;
  sntest::Folder folder;
  std::vector<_KtEntity *> made;

  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ASSERT_EQ(ks_sn_radrc_initialise(), 0u);
    ASSERT_EQ(ks_sn_radrc_update(), 0u);
  }
  // Runs before the members' destructors, so the kernel is still up. Entities go newest first, and
  // before the radiosity class is terminated.
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_EQ(ks_sn_entity_destroy(*it, 0), 0u);
    EXPECT_EQ(ks_sn_radrc_terminate(), 0u);
  }
  // Null is passed through unrecorded, so callers can assert on the result and TearDown never sees
  // it.
  _KtEntity *keep(_KtEntity *e) {
    if (e) made.push_back(e);
    return e;
  }
  // The index travels as the pointer argument's value; 1304 is not the address of an object.
  _KtEntity *reference() {
    return keep(KiEntityCreateRadiosityRef("ref", reinterpret_cast<void *>(uintptr_t{kRefinementIndex})));
  }
  _KtEntity *control() {
    return keep(KiEntityCreateRadiosityControl("control", reinterpret_cast<void *>(uintptr_t{kControlIndex})));
  }
  // Every call uses the same path, so each stream is read back straight after it is written. A
  // failed write is only an expectation here; callers check the returned entity for null.
  _KtEntity *round_trip_as(_KtEntity *e, KtNat32 version) {
    const std::string path = folder.path + "/radiosity";
    EXPECT_EQ(sntest::stream_write_as(e, path, version), 0u) << version;
    return keep(sntest::stream_read(path));
  }
  static _data get(_KtEntity *e, KtNat32 id) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(e, id, &v), 0u) << std::hex << id;
    return v;
  }
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return KiEntitySetVariable(e, id, &v); }
};

TEST_F(RadiosityStreamTest, TheRefinementGoesUpToVersion19AndTheRadioFlagsFromIt) {
  _KtEntity *ref = reference();
  ASSERT_NE(ref, nullptr);
  ASSERT_FALSE(KI_FAILED(set(ref, kVarRadioFlags, ki::data_bits(0x5))));
  ASSERT_FALSE(KI_FAILED(set(ref, kVarQuality, ki::data_nat32(3))));
  // Version 18 has the refinement without flags, 19 has both, and 20 has flags without the
  // refinement, so 19 must be the longest.
  const std::string v18 = sntest::slot_save_at(ref, 18).bytes, v19 = sntest::slot_save_at(ref, 19).bytes,
                    v20 = sntest::slot_save_at(ref, 20).bytes;
  EXPECT_GT(v19.size(), v18.size()) << "the radio flags join at 19";
  EXPECT_GT(v19.size(), v20.size()) << "the refinement object leaves at 20";
  for (KtNat32 version : {15u, 19u, 20u}) {
    _KtEntity *back = round_trip_as(ref, version);
    ASSERT_NE(back, nullptr) << version;
    // The flags were set to 0x5: version 15 cannot carry them and gives 0, while 19 and 20 give
    // 0x5 back.
    EXPECT_EQ(get(back, kVarRadioFlags).value.bits, version >= 19 ? 0x5u : 0u) << version;
    EXPECT_EQ(get(back, kVarQuality).value.nat32, 3u) << version;
  }
}

TEST_F(RadiosityStreamTest, AStreamWithoutDescriptorIsRebuiltFromItsRefinement) {
  _KtEntity *ref = reference();
  ASSERT_NE(ref, nullptr);
  ASSERT_FALSE(KI_FAILED(set(ref, kVarQuality, ki::data_nat32(4))));
  // 9 is the lowest version at which a reference is written; 14 is one below the lowest version
  // tried in the test above.
  for (KtNat32 version : {9u, 14u}) {
    _KtEntity *back = round_trip_as(ref, version);
    ASSERT_NE(back, nullptr) << version;
    // The item's data starts with the descriptor pointer, hence the cast to a pointer to a
    // pointer.
    KtSnShaderDesc *d = *static_cast<KtSnShaderDesc **>(back->item->data);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ks_sn_shader_desc_get_index(d), kRefinementIndex) << "a radiosity refinement interface";
    EXPECT_EQ(get(back, kVarQuality).value.nat32, 4u) << version;
  }
}

// A version-14 stream whose refinement object is missing: nothing stands for the
// descriptor and the reference is not read.
KtStatus ref_without_refinement_save(_KtEntity *, void *, void *stream) {
  void *none = nullptr;
  KtStatus st = ks_sn_word_save(0, stream);
  st |= ks_sn_word_save(0, stream);
  st |= KiDataObjectWrite(kRefinementObject, &none, static_cast<KtObjectStream *>(stream));
  return st;
}

TEST_F(RadiosityStreamTest, NeitherDescriptorNorRefinementIsRefused) {
  _KtEntity *ref = reference();
  ASSERT_NE(ref, nullptr);
  // The slot belongs to the class, not to this entity, so the replacement affects every reference
  // until it is put back.
  KtFunc &slot = ref->item->entity_class->callbacks[KI_ENTITY_CB_SAVE];
  const KtFunc real = slot;
  slot = ki::as_func(ref_without_refinement_save);
  const std::string path = folder.path + "/hollow";
  const KtStatus written = sntest::stream_write_as(ref, path, 14);
  // Put back before the assertion, which would otherwise leave the test with the hollow save still
  // installed.
  slot = real;
  ASSERT_EQ(written, 0u);
  _KtEntity *back = sntest::stream_read(path);
  EXPECT_TRUE(!back || !back->item || !back->item->data);
  if (back) keep(back);
  // The restore slot's own answer, over a bare stream (whose entity items are of the
  // version declared).
  ASSERT_EQ(KiObjectSetVersion(kSnObjItem, 14), 0u);
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(ref_without_refinement_save(nullptr, nullptr, w), 0u);
  const auto *start = static_cast<char *>(KsStreamMemoryStart(w));
  // The bytes are copied before the writer closes. The reader then works on this string, which has
  // to outlive it.
  std::string bytes(start, start + KsStreamLength(w));
  KiStreamClose(w, 1);
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  auto restore = sn_slot<KtEntityRestoreFunc>(ref->item->entity_class, KI_ENTITY_CB_RESTORE);
  void *data = nullptr;
  EXPECT_EQ(restore(nullptr, r, &data), 0x20000022u);
  EXPECT_EQ(data, nullptr);
  KiStreamClose(r, 0);
  EXPECT_EQ(KiObjectSetVersion(kSnObjItem, kSnItemVersion), 0u);
}

TEST_F(RadiosityStreamTest, EachClassIsRefusedBelowItsFirstVersionAndWritesNothing) {
  const struct {
    const char *what;
    _KtEntity *entity;
    KtNat32 first;
  } cases[] = {{"reference", reference(), 9}, {"control", control(), 18}};
  for (const auto &c : cases) {
    ASSERT_NE(c.entity, nullptr) << c.what;
    // One version below the first: 8 for the reference, 17 for the control.
    const sntest::SlotBytes below = sntest::slot_save_at(c.entity, c.first - 1);
    EXPECT_EQ(below.status, 0x20000012u) << c.what;
    EXPECT_TRUE(below.bytes.empty()) << c.what;
    EXPECT_EQ(sntest::slot_save_at(c.entity, c.first).status, 0u) << c.what;
    _KtEntity *back = round_trip_as(c.entity, kSnItemVersion);
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(sn_type_of(back), sn_type_of(c.entity)) << c.what;
  }
}

}  // namespace
