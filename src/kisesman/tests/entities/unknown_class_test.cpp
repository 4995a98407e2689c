// The unknown class: an item of a class nobody registered reads into class 29 under
// the name it was written with, and writes back the same bytes, in the binary and in
// the XML form.

#include <string>

#include "archive_test.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "sn_persist.h"
#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

constexpr KtNat32 kForeignTag = 0x17FF11u;

KtStatus foreign_destroy(_KtEntity *, void *data, KtNat32) { return KiDeallocate(data); }

KtStatus foreign_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_int32(*static_cast<int *>(object));
  return KsKSAAttributeAdd(a, 0, &v, 0) | KsKSAWriteStartElement(w, kForeignTag, a);
}

KtStatus foreign_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
  *data = v ? v->value.int32 : 0;
  const KtStatus st = KsKSAReadStackReturn(e, data);
  if (st) KiDeallocate(data);
  return st;
}

void foreign_element_destroy(_KtKSAObject *record) {
  if (record && record->data) KiDeallocate(record->data);
  if (record) record->data = nullptr;
}

std::string bytes_of(KcDataSource *s) {
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
  return std::string(static_cast<const char *>(block), n);
}

// The entities written as the children of a root in the form asked for.
KcDataSource *write(const std::vector<_KtEntity *> &in, bool text) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  for (_KtEntity *e : in) st |= w.Write(e, 0x17000A, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  EXPECT_EQ(st, 0u);
  return s;
}

class UnknownClassTest : public SnTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_user_data_declare_ksa_interpreters(), 0u);
    if (!KsKSAInterpreterGet(kForeignTag)) {
      KcTagIntBase *d = KsKSAInterpreterDeclare(kForeignTag, "ForeignData", 0, nullptr, foreign_read, foreign_write,
                                                foreign_element_destroy, nullptr, nullptr, nullptr);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(KsKSAInterpreterDeclareAttribute(d, 0, nullptr, KI_TYPE_INT32), 0u);
    }
  }
  // An archive of an entity of the class "foreign", written while the class was there;
  // the class is gone afterwards.
  static std::string foreign_archive(bool text) {
    KtEntityClass *c = ks_sn_entity_class_create("foreign", 0);
    c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(foreign_destroy);
    c->archive_tag = static_cast<KtInt32>(kForeignTag);
    auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
    *data = 41;
    _KtEntity *e = ks_sn_entity_create("alien", c, data);
    _data note = ki::data_nat32(5);
    EXPECT_EQ(ks_sn_entity_set_user_data(e, ks_sn_string_get_constant("note"), 0, &note), 0u);
    KcDataSource *s = write({e}, text);
    const std::string written = bytes_of(s);
    KsKSADestroyDataSource(s);
    ks_sn_entity_destroy(e, 1);
    EXPECT_EQ(ks_sn_entity_class_destroy(c), 0u);
    return written;
  }
  static KcDataSource *source_of(const std::string &bytes, bool text) {
    KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
    void *block = KiAllocate(static_cast<KtNat32>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    KsKSADataSourceMemorySetBuffer(s, block, static_cast<KtNat32>(bytes.size()));
    return s;
  }
};

TEST_F(UnknownClassTest, AForeignItemKeepsItsClassNameAndWritesBackTheSameBytes) {
  for (const bool text : {false, true}) {
    const std::string first = foreign_archive(text);
    ASSERT_FALSE(first.empty());
    std::vector<_KtEntity *> back = archive_read_entities(source_of(first, text));
    ASSERT_EQ(back.size(), 1u) << text;
    _KtEntity *e = back[0];
    EXPECT_EQ(e->item->entity_class, ks_sn_unknown_class());
    EXPECT_EQ(e->item->entity_class->class_type, KtNat32{KI_ENTITY_TYPE_UNKNOWN});
    EXPECT_STREQ(ks_sn_unknown_get_class(e->item->data), "foreign");
    _data note = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_user_data(e, ks_sn_string_get_constant("note"), 0, &note), 0u);
    EXPECT_EQ(note.value.nat32, 5u);
    KcDataSource *again = write({e}, text);
    EXPECT_EQ(bytes_of(again), first) << (text ? "XML" : "binary");
    KsKSADestroyDataSource(again);
    ks_sn_entity_destroy(e, 1);
  }
}

TEST_F(UnknownClassTest, TheUnitAnswersNoneForNoneAndStartsOnce) {
  EXPECT_EQ(ks_sn_unknown_get_class(nullptr), nullptr);
  KtEntityClass *before = ks_sn_unknown_class();
  ASSERT_NE(before, nullptr);
  EXPECT_STREQ(before->name, "unknown");
  EXPECT_FALSE(before->class_flags & CLASS_DEFERRED_READ);
  EXPECT_EQ(ks_sn_unknw_initialise(), 0x20000012u);
  EXPECT_EQ(ks_sn_unknown_class(), before);
}

}  // namespace
