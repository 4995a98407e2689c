// The unknown class: an item of a class nobody registered reads into class 29 under
// the name it was written with, and writes back the same bytes, in the binary and in
// the XML form.

#include <string>

#include "archive_test.h"
#include "kiksaio.h"
#include "sn_persist.h"
#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

class UnknownClassTest : public SnTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_user_data_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(declare_leaf_element(), 0u);
  }
  // An archive of an entity of the class "foreign", written while the class was there;
  // the class is gone afterwards.
  static std::string foreign_archive(bool text) {
    KtEntityClass *c = Leaf::make("foreign");
    c->archive_tag = static_cast<KtInt32>(kLeafElementTag);
    _KtEntity *e = leaf(c, "alien");
    _data note = ki::data_nat32(5);
    EXPECT_EQ(ks_sn_entity_set_user_data(e, ks_sn_string_get_constant("note"), 0, &note), 0u);
    KcDataSource *s = archive_write_as({e}, text);
    const std::string written = archive_bytes(s);
    KsKSADestroyDataSource(s);
    ks_sn_entity_destroy(e, 1);
    EXPECT_EQ(ks_sn_entity_class_destroy(c), 0u);
    return written;
  }
};

TEST_F(UnknownClassTest, AForeignItemKeepsItsClassNameAndWritesBackTheSameBytes) {
  for (const bool text : {false, true}) {
    const std::string first = foreign_archive(text);
    ASSERT_FALSE(first.empty());
    std::vector<_KtEntity *> back = archive_read_entities(archive_source(first, text));
    ASSERT_EQ(back.size(), 1u) << text;
    _KtEntity *e = back[0];
    EXPECT_EQ(e->item->entity_class, ks_sn_unknown_class());
    EXPECT_EQ(e->item->entity_class->class_type, KtNat32{KI_ENTITY_TYPE_UNKNOWN});
    EXPECT_STREQ(ks_sn_unknown_get_class(e->item->data), "foreign");
    _data note = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_user_data(e, ks_sn_string_get_constant("note"), 0, &note), 0u);
    EXPECT_EQ(note.value.nat32, 5u);
    KcDataSource *again = archive_write_as({e}, text);
    EXPECT_EQ(archive_bytes(again), first) << (text ? "XML" : "binary");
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
