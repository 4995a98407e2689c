// Entities in archives: an Entity element holding its EntityItem element and the
// class data element of the item's class; shared items written once.

#include "kiksaio.h"
#include "la_internal.h"
#include "archive_test.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

constexpr KtNat32 kLeafTag = kLeafElementTag;  // the class data of the test's leaves: one int

class EntityArchiveTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  void SetUp() override {
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_entity_table_declare_ksa_tag_interpreters(), 0u);
    ASSERT_EQ(ks_sn_reference_declare_ksa_interpreter(), 0u);
    ASSERT_EQ(declare_leaf_element(), 0u);
    leaf_class = Leaf::make("tone-map");
    leaf_class->archive_tag = static_cast<KtInt32>(kLeafTag);
  }
  // Writes the entities as the children of a root and reads them back.
  static std::vector<_KtEntity *> round_trip(const std::vector<_KtEntity *> &in, KtStatus *write_status = nullptr,
                                             KtNat32 tag = 0x17000A) {
    return archive_round_trip(in, write_status, tag);
  }
};

// A string as an archive attribute: a UTF-8 copy under its tag, whatever the current
// type; a null string adds nothing.
TEST_F(EntityArchiveTest, AStringBecomesAUtf8AttributeOfItsTag) {
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_WIDE), 0u);
  KcTagAttributes *attributes = KsKSACreateAttributes();
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(ks_sn_string_ksa_write(ks_sn_string_get_constant("Chair"), attributes, 3), 0u);
  EXPECT_EQ(ks_sn_string_ksa_write(nullptr, attributes, 4), 0u);
  _data *value = KsKSAAttributeGet(attributes, 3, 1);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, KI_TYPE_STRING);
  EXPECT_STREQ(value->value.string, "Chair");
  EXPECT_EQ(KsKSAAttributeGet(attributes, 4, 1), nullptr);
  EXPECT_EQ(ks_sn_string_ksa_write("x", nullptr, 3), 0x20000012u);
  KsKSADestroyAttributes(attributes);
  char *back = reinterpret_cast<char *>(1);
  EXPECT_EQ(ks_sn_string_ksa_read(&back, nullptr, 3), 0u);
  EXPECT_EQ(back, nullptr) << "no attribute: no string";
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_ASCII), 0u);
}

TEST_F(EntityArchiveTest, LinkedEntitiesWriteOneItemAndReadBackSharingIt) {
  _KtEntity *a = leaf(leaf_class, "first", root());
  *static_cast<int *>(a->item->data) = 41;
  _KtEntity *b = ks_sn_entity_copy(a, ks_sn_string_get_constant("second"), KI_ENTITY_COPY_LINK);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->item, a->item);
  std::vector<_KtEntity *> back = round_trip({a, b});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(name_of(back[0]), "first");
  EXPECT_EQ(name_of(back[1]), "second");
  EXPECT_EQ(back[0]->item, back[1]->item) << "one item, shared again";
  EXPECT_NE(back[0]->item, a->item);
  EXPECT_EQ(back[0]->item->entity_class, leaf_class);
  EXPECT_EQ(*static_cast<int *>(back[0]->item->data), 41);
  EXPECT_EQ(back[0]->item->id, a->item->id);
  for (_KtEntity *e : back) ks_sn_entity_destroy(e, 1);
  ks_sn_entity_destroy(b, 1);
}

TEST_F(EntityArchiveTest, AClassWithoutArchiveTagCannotBeWritten) {
  KtEntityClass *plain = Leaf::make("plain");
  plain->archive_tag = -1;
  _KtEntity *e = leaf(plain, "e");
  KtStatus st = 0;
  round_trip({e}, &st);
  EXPECT_EQ(st & 0x20000100u, 0x20000100u);
  ks_sn_entity_destroy(e, 1);
}

// An Entity element written by hand around an EntityItem with the given attributes.
KtStatus write_raw(KcDataSource *s, const char *class_name, bool with_id) {
  KcObjectWriter ow;
  KtStatus st = ow.Open(s);
  st |= ow.WriteRootStart();
  KcWriter *w = ow.writer;
  KcTagAttributes ea, ia, da;
  _data name = ki::data_string("raw");
  ea.AddAttribute(1, &name, 1);
  _data cls = ki::data_string(class_name), id = ki::data_nat32(3), flags = ki::data_bits(0);
  ia.AddAttribute(1, &cls, 1);
  ia.AddAttribute(2, &flags, 1);
  if (with_id) ia.AddAttribute(3, &id, 1);
  _data v = ki::data_int32(9);
  da.AddAttribute(0, &v, 1);
  st |= w->SAX2StartElement(0x17000A, &ea);
  st |= w->SAX2StartElement(0x17000C, &ia);
  st |= w->SAX2StartElement(kLeafTag, &da);
  st |= w->SAX2EndElement(kLeafTag);
  st |= w->SAX2EndElement(0x17000C);
  st |= w->SAX2EndElement(0x17000A);
  st |= ow.WriteRootEnd();
  st |= ow.Close();
  return st;
}

TEST_F(EntityArchiveTest, ItemsNameTheirClassAndNeedTheirId) {
  const struct {
    const char *class_name;
    bool with_id;
    bool read;
    bool foreign;
  } cases[] = {
      {"tone map", true, true, false},  // the old name of the class
      {"tone-map", true, true, false},
      {"tone-map", false, false, false},  // no "id": the restore fails
      {"no such class", true, true, true},  // read into the unknown class
  };
  for (const auto &c : cases) {
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    ASSERT_EQ(write_raw(s, c.class_name, c.with_id), 0u);
    Recorder notes;
    std::vector<_KtEntity *> got = archive_read_entities(s);
    EXPECT_EQ(got.size(), c.read ? 1u : 0u) << c.class_name << c.with_id;
    EXPECT_EQ(notes.numbered(107).size(), c.read ? 0u : 1u) << c.class_name << c.with_id;
    if (c.read && got.size() == 1) {
      if (c.foreign) {
        EXPECT_EQ(got[0]->item->entity_class, ks_sn_unknown_class());
        EXPECT_STREQ(ks_sn_unknown_get_class(got[0]->item->data), c.class_name);
        EXPECT_NE(got[0]->item->unknown_elements, nullptr) << "the class data element is kept";
      } else {
        EXPECT_EQ(got[0]->item->entity_class, leaf_class);
        EXPECT_EQ(*static_cast<int *>(got[0]->item->data), 9);
      }
    }
    for (_KtEntity *e : got) ks_sn_entity_destroy(e, 1);
  }
}

TEST_F(EntityArchiveTest, ATableKeepsItsEntitiesAndItsPaths) {
  KtEntityTable table{};
  ASSERT_EQ(ks_sn_entity_table_init(&table), 0u);
  _KtEntity *scene = leaf(leaf_class, "scene");
  *static_cast<int *>(scene->item->data) = 5;
  ks_sn_entity_table_set_entity(&table, 8, scene);
  ASSERT_EQ(ks_sn_entity_table_set_path(&table, 23, ks_sn_string_get_constant("/elsewhere/view")), 0u);
  KsEntityTableWrite what{&table, nullptr};
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  _KtKSAObject top{0x170068, &what, 0, 0};
  ASSERT_EQ(KsKSAWrite(s, &top, 0), 0u);
  _KtKSAObject back{};
  ASSERT_EQ(ksa_read(s, &back), 0u);
  ASSERT_EQ(back.id, 0x170068u);
  auto *read = static_cast<KtEntityTable *>(back.data);
  ASSERT_NE(read, nullptr);
  _KtEntity *scene2 = ks_sn_entity_table_get_entity(read, 8);
  ASSERT_NE(scene2, nullptr);
  EXPECT_NE(scene2, scene);
  EXPECT_EQ(*static_cast<int *>(scene2->item->data), 5);
  EXPECT_EQ(ks_sn_mask_flag_in_mask(read->path_types, 23), 1);
  auto *path = static_cast<char *>(KiHashTableExtractRecord(read->entries, reinterpret_cast<void *>(23)));
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(ks_sn_string_to_utf8(path), "/elsewhere/view");
  KiKSAObjectDestroy(&back);  // the table and its entities
  KsKSADestroyDataSource(s);
  ks_sn_entity_table_destroy(&table, 1, 1);
}

TEST_F(EntityArchiveTest, AReferenceKeepsItsPathAndFlagsAndBelongsToItsHandle) {
  _KtEntity *target = leaf(leaf_class, "target", root());
  _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), nullptr, target);
  ASSERT_NE(ref, nullptr);
  auto *record = static_cast<KtReference *>(ref->item->data);
  record->flags |= KI_REFERENCE_TRACKS_ENTITY | 0x1000000u;  // and a mark of its own that is not written
  std::vector<_KtEntity *> back = round_trip({ref});
  ASSERT_EQ(back.size(), 1u);
  auto *read = static_cast<KtReference *>(back[0]->item->data);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->owner, back[0]);
  EXPECT_EQ(read->flags, KtNat32(KI_REFERENCE_TRACKS_ENTITY));
  ASSERT_NE(read->path, nullptr);
  EXPECT_EQ(ks_sn_string_functions()->compare(read->path, record->path, -1), 0);
  EXPECT_EQ(read->target, nullptr) << "resolved at its first follow";
  for (_KtEntity *e : back) ks_sn_entity_destroy(e, 1);
  ks_sn_entity_destroy(ref, 1);
}

TEST_F(EntityArchiveTest, AnArchiveEntityKeepsItsNameAndFile) {
  ASSERT_EQ(ks_sn_archive_declare_ksa_interpreter(), 0u);
  _KtEntity *e = ks_sn_archive_create(nullptr, nullptr, dir("held"));
  ASSERT_NE(e, nullptr);
  const char *file = ks_sn_string_get_constant("/nowhere/held.ksa");
  _data v = ki::data_string(file);
  ASSERT_EQ(ks_sn_entity_set_variable(e, 0x508002u | KI_ENTITY_VAR_WRITEABLE, &v), 0u);
  KtArchive *r = sn_archive_find_from_entity(e);
  ASSERT_NE(r, nullptr);
  // While the record is listed and its file is new, what is read holds it too.
  std::vector<_KtEntity *> back = round_trip({e});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(sn_archive_find_from_entity(back[0]), r);
  EXPECT_EQ(r->use_count, 2u);
  ks_sn_entity_destroy(back[0], 1);
  EXPECT_EQ(r->use_count, 1u);
  // Read once the record has gone: a new record of that name and file, without root.
  KcDataSource *s = archive_write({e});
  ASSERT_NE(s, nullptr);
  ks_sn_entity_destroy(e, 1);
  ASSERT_EQ(sn_archive_lookup(ks_sn_string_get_constant("held")), nullptr);
  back = archive_read_entities(s);
  ASSERT_EQ(back.size(), 1u);
  KtArchive *read = sn_archive_find_from_entity(back[0]);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->name, "held");
  ASSERT_NE(read->file, nullptr);
  EXPECT_EQ(ks_sn_string_functions()->compare(read->file, file, -1), 0);
  EXPECT_EQ(read->root, nullptr);
  EXPECT_EQ(read->flags, 0u);
  EXPECT_EQ(read->use_count, 1u);
  ks_sn_entity_destroy(back[0], 1);
  EXPECT_EQ(sn_archive_lookup(ks_sn_string_get_constant("held")), nullptr);
}

TEST_F(EntityArchiveTest, AHeaderCarriesTheEntityWithoutItsClassData) {
  _KtEntity *e = leaf(leaf_class, "headed", root());
  const KtBitfield flags = e->item->flags;
  std::vector<_KtEntity *> back = round_trip({e}, nullptr, 0x17000B);
  EXPECT_EQ(e->item->flags, flags) << "the source's item is as it was";
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(name_of(back[0]), "headed");
  EXPECT_EQ(back[0]->item->entity_class, leaf_class);
  EXPECT_TRUE(sn_header_only(back[0]));
  EXPECT_EQ(back[0]->item->data, nullptr);
  for (_KtEntity *x : back) ks_sn_entity_destroy(x, 1);
}

}  // namespace
namespace {

// XML of the entities written as the children of a root; the entities read back from it.
std::string xml_of(const std::vector<_KtEntity *> &in) {
  KcDataSource *s = archive_write_as(in, true);
  const std::string text = archive_bytes(s);
  KsKSADestroyDataSource(s);
  return text;
}

std::vector<_KtEntity *> from_xml(const std::string &text) { return archive_read_entities(archive_source(text, true)); }

// The class data element of a leaf, as the writer puts it at an indentation.
std::string leaf_element(const std::string &indent, int value) {
  return indent + "<LeafData>\n<![CDATA[\n" + std::to_string(value) + "\n]]>\n" + indent + "</LeafData>\n";
}

// Elements that the Entity and EntityItem readers do not take are kept with the
// handle and the item and written back where they were.
TEST_F(EntityArchiveTest, ElementsNobodyTakesAreWrittenBackInPlace) {
  _KtEntity *plain = leaf(leaf_class, "first");
  std::string text = xml_of({plain});
  ks_sn_entity_destroy(plain, 1);
  const std::string item_end = "      </EntityItem>\n";
  const size_t at = text.find(item_end);
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + item_end.size(), leaf_element("      ", 6));  // in the Entity, after its item
  text.insert(at, leaf_element("         ", 5));                 // in the item, after its class data
  std::vector<_KtEntity *> back = from_xml(text);
  ASSERT_EQ(back.size(), 1u) << text;
  EXPECT_NE(back[0]->unknown_elements, nullptr);
  EXPECT_NE(back[0]->item->unknown_elements, nullptr);
  EXPECT_EQ(*static_cast<int *>(back[0]->item->data), 7) << "the first class data element is the data";
  EXPECT_EQ(xml_of(back), text);
  ks_sn_entity_destroy(back[0], 1);  // ASan: the kept elements go with their holders
}

// The index-child hook puts an entity element's object into the entity of the parent
// element; an entity is never its own container, and other objects are left alone.
TEST_F(EntityArchiveTest, AnIndexedChildEntityJoinsTheParentEntity) {
  _KtEntity *box = dir("box");
  _KtEntity *e = leaf(leaf_class, "e");
  int other = 0;
  _KtKSAObject parent{0x17000A, box, 0, 0}, child{0x17000A, e, 0, 0}, self{0x17000A, box, 0, 0},
      stranger{kLeafTag, &other, 0, 0};
  EXPECT_EQ(sn_ksa_entity_index_child(&parent, &stranger), 0u);
  EXPECT_EQ(sn_ksa_entity_index_child(&parent, &self), KI_SESMAN_STATUS_BAD);
  EXPECT_EQ(sn_ksa_entity_index_child(&parent, &child), 0u);
  EXPECT_EQ(e->parent, box);
  EXPECT_EQ(children(box), (std::vector<std::string>{"e"}));
  ks_sn_entity_destroy(box, 1);
}

}  // namespace
