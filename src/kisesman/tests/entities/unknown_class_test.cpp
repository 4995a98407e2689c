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

// The class data of "crated", under the element of a module no reader below has: a
// count, and as many leaf elements inside it (10, 11, ...). Its version is newer than
// the first archives' (whose kinds every program knows and files do not define).
constexpr KtNat32 kCrateTag = 0x0CFF01u;
constexpr KtNat32 kCrateVersion = 0x07050000u;

KtStatus crate_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const int count = *static_cast<int *>(object);
  _data v = ki::data_int32(count);
  KtStatus st = KsKSAAttributeAdd(a, 0, &v, 0);
  st |= KsKSAWriteStartElement(w, kCrateTag, a);
  for (int i = 0; i < count; ++i) {
    int leaf_value = 10 + i;
    st |= KsKSAInterpreterWrite(kLeafElementTag, w, 0, 0, &leaf_value);
  }
  return st;
}

// Reads the count from the leaves themselves, each checked for its value.
KtStatus crate_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  int count = 0;
  if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
    for (KtGenericReference p = ring->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      if (r && r->data && r->id == kLeafElementTag) {
        if (*static_cast<int *>(r->data) == 10 + count) ++count;
        KiDeallocate(r->data);
        r->data = nullptr;
      }
      if (p == ring) break;
    }
  _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  if (!v || v->value.int32 != count) return KI_STATUS_FAIL;
  auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
  if (!data) return KI_STATUS_NO_MEMORY;
  *data = count;
  const KtStatus st = KsKSAReadStackReturn(e, data);
  if (st) KiDeallocate(data);
  return st;
}

KtStatus declare_crate() {
  KcTagIntBase *d = KsKSAInterpreterDeclare(kCrateTag, "Crate", kCrateVersion, nullptr, crate_read, crate_write,
                                            nullptr, nullptr, nullptr, nullptr);
  return d ? KsKSAInterpreterDeclareAttribute(d, 0, nullptr, KI_TYPE_INT32) : KI_STATUS_FAIL;
}

// The session manager with the archive layer, for one program of several in turn.
struct Program {
  explicit Program(bool with_crate) {
    KiInstallModule(KiEntryKSAIO);
    EXPECT_EQ(KiSystemStart(), 0u);
    EXPECT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    EXPECT_EQ(ks_sn_user_data_declare_ksa_interpreters(), 0u);
    EXPECT_EQ(declare_leaf_element(), 0u);
    if (with_crate) {
      EXPECT_EQ(declare_crate(), 0u);
    }
  }
  Kernel kernel;
  Units units;
};

KtEntityClass *crated_class() {
  KtEntityClass *c = Leaf::make("crated");
  if (c) c->archive_tag = static_cast<KtInt32>(kCrateTag);
  return c;
}

// A foreign item whose class data lies under an element of a module the program lacks
// keeps that element's sub-elements: written back, it reads again whole in a program
// that has the module.
TEST(UnknownClass, AForeignItemUnderAnElementOfAMissingModuleKeepsItsSubElements) {
  std::string first, second;
  {
    Program writer(true);
    KtEntityClass *c = crated_class();
    _KtEntity *e = leaf(c, "boxed");
    ASSERT_NE(e, nullptr);
    *static_cast<int *>(e->item->data) = 3;
    KcDataSource *s = archive_write_as({e}, false);
    first = archive_bytes(s);
    KsKSADestroyDataSource(s);
    ks_sn_entity_destroy(e, 1);
    EXPECT_EQ(ks_sn_entity_class_destroy(c), 0u);
  }
  ASSERT_FALSE(first.empty());
  {
    Program reader(false);  // nothing of the crate's module
    ASSERT_EQ(KsKSAInterpreterGet(kCrateTag), nullptr);
    std::vector<_KtEntity *> back = archive_read_entities(archive_source(first, false));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->item->entity_class, ks_sn_unknown_class());
    EXPECT_STREQ(ks_sn_unknown_get_class(back[0]->item->data), "crated");
    KcDataSource *again = archive_write_as({back[0]}, false);
    second = archive_bytes(again);
    KsKSADestroyDataSource(again);
    ks_sn_entity_destroy(back[0], 1);
  }
  EXPECT_EQ(second, first) << "nothing lost on the way through";
  {
    Program reader(true);
    KtEntityClass *c = crated_class();
    std::vector<_KtEntity *> back = archive_read_entities(archive_source(second, false));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->item->entity_class, c);
    ASSERT_NE(back[0]->item->data, nullptr);
    EXPECT_EQ(*static_cast<int *>(back[0]->item->data), 3) << "each leaf came back in its place";
    ks_sn_entity_destroy(back[0], 1);
    EXPECT_EQ(ks_sn_entity_class_destroy(c), 0u);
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
