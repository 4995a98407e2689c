// The primitive entity in entity streams: what a record keeps through a write and a
// read by stream version, and a read that fails partway giving nothing.

#include <cstdio>
#include <string>

#include "archive_test.h"
#include "ki_fake_module.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kixform.h"
#include "kigeom.h"
#include "entities/sn_dir.h"
#include "scene/sn_primitive.h"
#include "sn_module.h"
#include "sn_persist.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// Brings the kernel up in two starts and gathers both results in one status, so a single check in
// SetUp covers them.
struct PrimStreamKernel : kitest::KernelUp {
  PrimStreamKernel() {
    // Memory is installed and started alone, and the geometry, object and stream modules follow
    // with a second start. Assigning here and or-ing later keeps a failure of the first start
    // visible.
    KiInstallModule(KiEntryMemory);
    status = KiSystemStart();
    for (KtModuleEntry e : {KiEntryGeometry, KiEntryTransforms, KiEntryObject, KiEntryKSAIO, KiEntryIOManager})
      KiInstallModule(e);
    status |= KiSystemStart();
  }
  // Initialised before the constructor body runs although it is declared below it, so the results
  // stored there are not overwritten.
  KtStatus status = 0;
};

// Fixture for the file streams. The members are built in the order kernel, units, folder before
// SetUp runs, and go in the reverse order after TearDown.
class PrimitivePersistTest : public ::testing::Test {
 protected:
  PrimStreamKernel kernel;
  Units units;
  Folder folder;
  // A fatal failure in here skips the test body, though TearDown still runs. The schematic part is
  // initialised before the primitive part, and TearDown ends them the other way round.
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_schem_initialise(), 0u);
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  }
  void TearDown() override {
    // Clears the write version however the test ended, because a return from again() before its
    // own reset would leave it set.
    ks_sn_tree()->write_item_version = 0;
    ks_sn_prim_terminate();
    ks_sn_schem_terminate();
  }
  std::string file(const char *name) const { return folder.path + "/" + name; }
  // Writes the entity as one object of the object streams at the item version and
  // reads it back.
  _KtEntity *again(_KtEntity *e, KtNat32 version, KtStatus *written = nullptr) {
    // The path is the same on each call, so a later write truncates the earlier file; a test can
    // call again() repeatedly because the read is finished before it returns.
    const std::string path = file("prim");
    _data mode = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
    // data_nat32 marks the value as a plain number; the type is changed to the enum type before
    // the control is given it.
    mode.type = KI_TYPE_ENUM;
    KtStatus st = KiControlSet(KI_CTL_OBJECT_MODE, &mode);
    // The item version is set in two places, the version table of the object streams and the
    // session tree. Both are put back after the write.
    st |= KiObjectSetVersion(kSnObjItem, version);
    ks_sn_tree()->write_item_version = version;
    FILE *f = std::fopen(path.c_str(), "wb");
    // Returns null without touching *written, so a caller has to check the entity as well as the
    // status.
    if (!f) return nullptr;
    st |= KiObjectOpen(f, KI_OBJECT_OPEN_WRITE);
    _lob_struct object{};
    // The reference bit goes with the entity type because value.ptr holds the entity's address,
    // and by_reference says the same of the object as a whole.
    object.type = kSnObjEntity | KI_DATA_OBJECT_REFERENCE;
    object.value.ptr = e;
    object.by_reference = 1;
    st |= KiObjectWrite(f, &object);
    st |= KiObjectClose(f);
    std::fclose(f);
    // The version and mode go back before the file is read, so the reader gets no hint of the
    // written version from these settings and has to work from the stream.
    ks_sn_tree()->write_item_version = 0;
    KiObjectSetVersion(kSnObjItem, kSnItemVersion);
    mode.value.nat32 = KI_OBJECT_MODE_AUTOMATIC;
    KiControlSet(KI_CTL_OBJECT_MODE, &mode);
    // Handed out before the failure check, so a caller can see why a failed write gave null.
    if (written) *written = st;
    if (KI_FAILED(st)) return nullptr;
    f = std::fopen(path.c_str(), "rb");
    _KtEntity *back = f ? ks_sn_entity_read(f, nullptr, 0) : nullptr;
    // Closed whether or not the read gave an entity; back does not depend on the open file.
    if (f) std::fclose(f);
    return back;
  }
  // Accepts a null entity or one without an item and gives null, so the result of a failed read
  // can be passed straight in.
  static KtPrimitiveData *record(_KtEntity *e) {
    return e && e->item ? static_cast<KtPrimitiveData *>(e->item->data) : nullptr;
  }
};

TEST_F(PrimitivePersistTest, ARecordKeepsFlagsKindIdAssociationsAndTransformByVersion) {
  // The rows sit on both sides of the transform's limit: 12 keeps it and 11 drops it. At version 2
  // the stored geometry id also comes back one higher, 7 as 8.
  const struct {
    KtNat32 version;
    bool transform_kept;
    KtNat32 geometry_id;  // read back from a stored 7
  } cases[] = {{12, true, 7}, {23, true, 7}, {11, false, 7}, {2, false, 8}};
  for (const auto &c : cases) {
    _KtEntity *material = dir("material");
    // For a pre-defined shape the payload argument is a number carried in a pointer, here 7. It
    // must not be followed as an address.
    _KtEntity *e = ks_sn_primitive_create("shape", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t(7)));
    ASSERT_NE(e, nullptr);
    KtPrimitiveData *r = record(e);
    // The record is filled directly, without the exchange callback, so the flag that goes with a
    // material held without a reference has to be set by hand.
    r->flags |= kSnPrimHoldsDirectly;
    r->material = material;
    r->transform = KiTransformCreate();
    const KtDoubleVector shift = {1, 2, 3};
    ASSERT_EQ(KiTransformTranslate(r->transform, &shift), 0u);
    KtStatus written = 0;
    _KtEntity *back = again(e, c.version, &written);
    ASSERT_FALSE(KI_FAILED(written)) << c.version << " " << std::hex << written;
    ASSERT_NE(back, nullptr) << c.version;
    KtPrimitiveData *b = record(back);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, kSnPrimPreDefined) << c.version;
    // An exact comparison: the flag set above must survive and no other bit may appear, whatever
    // the version.
    EXPECT_EQ(b->flags, kSnPrimHoldsDirectly) << c.version;
    EXPECT_EQ(b->geometry_id, c.geometry_id) << c.version;
    // The index follows the id after any version adjustment, so at version 2 both are 8.
    EXPECT_EQ(b->payload.index, c.geometry_id) << c.version;
    ASSERT_NE(b->material, nullptr) << c.version;
    EXPECT_EQ(name_of(b->material), "material");
    EXPECT_EQ(b->texture_space, nullptr);
    EXPECT_EQ(b->geometry, nullptr) << "made again on first request";
    EXPECT_EQ(b->owner, back);
    ASSERT_EQ(b->transform != nullptr, c.transform_kept) << c.version;
    if (b->transform) {
      KtMatrix m;
      ASSERT_EQ(KiTransformGetMatrix(b->transform, m), 0u);
      // The translation is in the last matrix row, so m[3][2] is the z part of the shift (1, 2,
      // 3), which is 3.
      EXPECT_DOUBLE_EQ(m[3][2], 3);
    }
    // The geometry primitive is made anew from the restored record.
    _data g = ki::data_none();
    ks_sn_entity_get_variable(back, kSnPrimVarGeometry, &g);  // bounds of a shape no table knows fail
    EXPECT_NE(b->geometry, nullptr);
    ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_FORCE);
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
  }
}

// A primitive payload is written with the properties the session manager keeps of a
// primitive: a material pointer it was given (the association stands for it) is not
// stored, so no pointer of the writing run comes back from the stream.
TEST_F(PrimitivePersistTest, APayloadKeepsOnlyThePropertiesWrittenPrimitivesKeep) {
  const char *name = nullptr;
  // A non-zero answer means the property is not known yet. Declaring it just in that case lets the
  // test run whether or not it was declared before.
  if (KiPropertyEnquire(KI_PRIM_PROPERTY_MATERIAL, &name, nullptr, nullptr, nullptr) != 0)
    KiPrimitiveDeclareProperty("kisesmantest:material:271", KI_TYPE_POINTER, 1);
  KtPrim *box = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  ASSERT_NE(box, nullptr);
  const KtFloat bounds[6] = {0, 1, 0, 1, 0, 1};
  ASSERT_EQ(KiPrimitiveSetBounds(box, bounds), 0u);
  // Only the address of this variable matters. It is static, so the pointer stored in the box
  // stays valid for as long as the box may hold it.
  static int material_of_this_run = 0;
  void *material = &material_of_this_run;
  _data pointer = ki::data_ptr(&material);  // the property's value is read from where this points
  ASSERT_EQ(KiPrimitiveSetProperty(box, KI_PRIM_PROPERTY_MATERIAL, &pointer), 0u);
  // The box becomes the entity's payload, and the test does not destroy it separately.
  _KtEntity *e = ks_sn_primitive_create("box", kSnPrimSingle, box);
  ASSERT_NE(e, nullptr);
  // The same entity is written on both passes, so the second also shows that a write leaves it fit
  // to be written again.
  for (KtNat32 version : {12u, 23u}) {
    _KtEntity *back = again(e, version);
    ASSERT_NE(back, nullptr) << version;
    KtPrim *read = record(back)->payload.prim;
    ASSERT_NE(read, nullptr) << version;
    // A negative offset means the property is not in the contents. The bounds check after it rules
    // out a payload that merely lost all its properties.
    EXPECT_LT(KiContentsFindOffset(read->contents, KI_PRIM_PROPERTY_MATERIAL), 0) << version;
    EXPECT_GE(KiContentsFindOffset(read->contents, KI_PRIM_PROPERTY_BOUNDS), 0) << version;
    ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_FORCE);
  }
  // The archive element keeps the same properties.
  KtStatus written = 0;
  std::vector<_KtEntity *> archived = archive_round_trip({e}, &written);
  ASSERT_FALSE(KI_FAILED(written));
  ASSERT_EQ(archived.size(), 1u);
  KtPrim *read = record(archived[0])->payload.prim;
  ASSERT_NE(read, nullptr);
  EXPECT_LT(KiContentsFindOffset(read->contents, KI_PRIM_PROPERTY_MATERIAL), 0);
  ks_sn_entity_destroy(archived[0], KI_ENTITY_DESTROY_FORCE);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(PrimitivePersistTest, ADisabledEntityStaysDisabledAndADirectoryKeepsItsChildren) {
  _KtEntity *inner = ks_sn_primitive_create("inner", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t(3)));
  // Prepending to a null list starts a new one. For the directory kind this list is the payload,
  // and its members become the children.
  KtEntityRef *list = ks_sn_entity_ref_prepend(nullptr, inner);
  _KtEntity *e = ks_sn_primitive_create("group", kSnPrimDirectory, list);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ks_sn_entity_enable(e, 0), 0u);
  // Disabling is kept twice, as a bit in the record and as a flag on the entity item. Both are
  // checked again after the read.
  ASSERT_TRUE(record(e)->flags & kSnPrimDisabled);
  _KtEntity *back = again(e, kSnItemVersion);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(record(back)->flags & kSnPrimDisabled);
  EXPECT_TRUE(back->item->flags & KI_ENTITY_DISABLED);
  ASSERT_NE(record(back)->payload.dir, nullptr);
  _KtEntity *first = record(back)->payload.dir->first_child;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(name_of(first), "inner");
  EXPECT_EQ(record(first)->geometry_id, 3u);
  // With no sibling after it, "inner" came back as the sole child and was not restored twice.
  EXPECT_EQ(first->next_sibling, nullptr);
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_FORCE);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(PrimitivePersistTest, AShortReadGivesNoRecord) {
  _KtEntity *e = ks_sn_primitive_create("shape", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t(4)));
  ASSERT_NE(e, nullptr);
  // The callback table holds untyped function pointers, so each is cast to its signature before
  // use. Calling restore directly lets the test hand it a stream of its own making.
  auto save = reinterpret_cast<KtStatus (*)(_KtEntity *, void *, void *)>(e->item->entity_class->callbacks[KI_ENTITY_CB_SAVE]);
  auto restore = reinterpret_cast<KtStatus (*)(_KtEntity *, void *, void **)>(e->item->entity_class->callbacks[KI_ENTITY_CB_RESTORE]);
  ASSERT_TRUE(save && restore);
  // A header word only: the geometry id is missing.
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(ks_sn_word_save(0, w), 0u);
  // The bytes are copied out before the writer is closed, so the reader below works on memory the
  // test owns. That vector has to outlive the reading stream.
  std::vector<unsigned char> bytes(static_cast<unsigned char *>(KsStreamMemoryStart(w)),
                                   static_cast<unsigned char *>(KsStreamMemoryStart(w)) + KsStreamLength(w));
  KiStreamClose(w, 1);
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  // Starts as a non-null value, so the null found afterwards proves that the failing restore
  // cleared it.
  void *data = reinterpret_cast<void *>(1);
  EXPECT_TRUE(KI_FAILED(restore(nullptr, r, &data)));
  EXPECT_EQ(data, nullptr);
  KiStreamClose(r, 0);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
}

/* ---- the archive element ---------------------------------------------------------------------------------------------- */

class PrimitiveArchiveTest : public PrimitivePersistTest {
 protected:
  void SetUp() override {
    PrimitivePersistTest::SetUp();
    ks_sn_persist_declare();  // the elements of absent modules' classes fail here
    // The result of the declaration is not used, so these lookups confirm that the element tags
    // needed here have an interpreter.
    for (KtNat32 tag : {0x170024u, 0x17000Au, 0x17000Fu}) ASSERT_NE(KsKSAInterpreterGet(tag), nullptr) << std::hex << tag;
  }
  static _KtEntity *shape(KtNat32 id) {
    return ks_sn_primitive_create("shape", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t(id)));
  }
};

TEST_F(PrimitiveArchiveTest, AnElementKeepsFlagsKindIdAssociationsAndDisabling) {
  _KtEntity *e = shape(5);
  ASSERT_NE(e, nullptr);
  KtPrimitiveData *r = record(e);
  r->flags |= kSnPrimHoldsDirectly;
  r->material = dir("material");
  r->radiosity = dir("radiosity");
  // Disabling adds its bit to the flags set above, which is why the exact comparison after the
  // read expects both bits.
  ASSERT_EQ(ks_sn_entity_enable(e, 0), 0u);
  KtStatus written = 0;
  std::vector<_KtEntity *> back = archive_round_trip({e}, &written);
  EXPECT_FALSE(KI_FAILED(written));
  ASSERT_EQ(back.size(), 1u);
  KtPrimitiveData *b = record(back[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, kSnPrimPreDefined);
  EXPECT_EQ(b->geometry_id, 5u);
  EXPECT_EQ(b->payload.index, 5u);
  EXPECT_EQ(b->flags, kSnPrimHoldsDirectly | kSnPrimDisabled);
  EXPECT_TRUE(back[0]->item->flags & KI_ENTITY_DISABLED);
  ASSERT_TRUE(b->material && b->radiosity);
  EXPECT_EQ(name_of(b->material), "material");
  EXPECT_EQ(name_of(b->radiosity), "radiosity");
  // No texture space was given, and its absence must survive between the two associations that
  // were.
  EXPECT_EQ(b->texture_space, nullptr);
  // The geometry primitive made for it belongs to the entity read.
  _data g = ki::data_none();
  ks_sn_entity_get_variable(back[0], kSnPrimVarGeometry, &g);
  EXPECT_NE(b->geometry, nullptr);
  EXPECT_EQ(b->owner, back[0]);
  ks_sn_entity_destroy(back[0], KI_ENTITY_DESTROY_FORCE);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(PrimitiveArchiveTest, AMaterialThatFailsToWriteStopsTheLaterItems) {
  // Leaves name an archive element nobody declared here: their write fails.
  KtEntityClass *unwritable = Leaf::make("unwritable", KI_ENTITY_TYPE_MATERIAL);
  ASSERT_NE(unwritable, nullptr);
  unwritable->archive_tag = 0x17FF7E;
  _KtEntity *e = shape(2);
  KtPrimitiveData *r = record(e);
  // All three associations are filled, with the failing one in the place that is written first.
  r->material = leaf(unwritable, "broken");
  r->texture_space = dir("space-item");
  r->radiosity = dir("radiosity-item");
  // The text written up to the failure is kept to be looked at.
  KcDataSource *source = KsKSACreateDataSourceMemory(1);
  KcObjectWriter w;
  KtStatus written = w.Open(source);
  written |= w.WriteRootStart();
  written |= w.Write(e, 0x17000A, 0, nullptr);
  // The root is ended and the writer closed even after the failed write, and their results stay
  // out of the status checked below.
  w.WriteRootEnd();
  w.Close();
  EXPECT_TRUE(KI_FAILED(written));
  const std::string text = archive_bytes(source);
  // The material's name reached the text before its write failed, while the names of the two later
  // associations must be missing.
  EXPECT_NE(text.find("broken"), std::string::npos) << text;
  EXPECT_EQ(text.find("space-item"), std::string::npos) << text;
  EXPECT_EQ(text.find("radiosity-item"), std::string::npos) << text;
  // The source is destroyed after its text has been copied into a string of its own.
  KsKSADestroyDataSource(source);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
}

}  // namespace
