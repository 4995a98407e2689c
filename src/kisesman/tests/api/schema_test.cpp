// The session manager's part of the archive schema: which elements hold which, and
// the value names of its attributes, as the archive module's descriptions show them.

#include <fstream>
#include <sstream>

#include "archive_test.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "sn_entry.h"
#include "sn_persist.h"
#include "sn_test.h"

namespace {

using namespace sntest;

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool holds(KtNat32 parent, KtNat32 child) {
  const KcTagIntBase *i = KsKSAInterpreterGet(parent);
  for (const KcTagChildrenList *c = i ? i->children : nullptr; c; c = c->next)
    if (c->child == child) return true;
  return false;
}

class SchemaTest : public SnTest {
 protected:
  KtStatus status = 0;
  void SetUp() override {
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_persist_declare(), 0u);
    status = ks_sn_define_xml_schema();
  }
};

TEST_F(SchemaTest, AnItemHoldsEveryClassDataElementAndAnEntityWhatNobodyKnows) {
  for (KtNat32 tag = 0x17000F; tag <= 0x17002B; ++tag) EXPECT_TRUE(holds(0x17000C, tag)) << std::hex << tag;
  for (KtNat32 tag : {0x17006Eu, 0x17006Fu, 0x17006Du, 0x20001u}) EXPECT_TRUE(holds(0x17000C, tag)) << std::hex << tag;
  EXPECT_TRUE(holds(0x17000A, 0x17000C));
  EXPECT_TRUE(holds(0x17000A, KI_KSA_END)) << "the unknown-element tag";
  // The written schema names the children that are declared.
  Folder folder;
  ASSERT_EQ(KsKSAXMLSchemaExport(folder.path.c_str()), 0u);
  const std::string xsd = slurp(folder.path + "/" + KsKSAXMLSchemaGetFileName());
  const size_t item = xsd.find("<xsd:complexType name=\"EntityItem\"");
  ASSERT_NE(item, std::string::npos) << xsd.substr(0, 2000);
  const std::string type = xsd.substr(item, xsd.find("</xsd:complexType>", item) - item);
  for (const char *child : {"DirectoryEntity", "ReferenceEntity", "ArchiveEntity", "UserDataImage", "KtNat32_UserData", "Directory"})
    EXPECT_NE(type.find(std::string("name=\"") + child + "\""), std::string::npos) << child << "\n" << type;
}

// With only the entity, directory and table elements declared, the relations of every
// other element are refused and these still go in.
TEST_F(SnTest, ARefusedRelationLeavesTheOthersDeclared) {
  KiInstallModule(KiEntryKSAIO);
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_dir_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_entity_table_declare_ksa_tag_interpreters(), 0u);
  ASSERT_EQ(KsKSAInterpreterGet(0x170025), nullptr);
  EXPECT_TRUE(KI_FAILED(ks_sn_define_xml_schema()));
  EXPECT_TRUE(holds(0x17006D, 0x17000A)) << "Directory holds Entity";
  EXPECT_TRUE(holds(0x170068, 0x170069)) << "EntityTable holds EntityTableEntry";
}

TEST_F(SchemaTest, EveryRelationOfTheDeclaredElementsGoesIn) {
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(holds(0x170025, 0x940001)) << "PlugInEntity holds PlugIn";
}

TEST_F(SchemaTest, RequeueAndRestartNameOneBitInTheDocumentType) {
  Folder folder;
  ASSERT_EQ(KsKSADTDExport(folder.path.c_str()), 0u);
  const std::string dtd = slurp(folder.path + "/" + KsKSADTDGetFileName());
  EXPECT_NE(dtd.find("<!ENTITY KI_SESSION_VIEW_UPDATE_REQUEUE \"4194304\">"), std::string::npos) << dtd.substr(0, 3000);
  EXPECT_NE(dtd.find("<!ENTITY KI_SESSION_VIEW_UPDATE_RESTART \"4194304\">"), std::string::npos);
  EXPECT_NE(dtd.find("<!ENTITY KI_ENTITY_SIGNIFICANT \"131072\">"), std::string::npos);
}

// With the value names declared, an XML archive names the item's flags by them and
// still reads back as written.
TEST_F(SchemaTest, AnXmlArchiveWithValueNamesReadsBack) {
  ASSERT_EQ(declare_leaf_element(), 0u);
  KtEntityClass *leaves = Leaf::make("leaf");
  leaves->archive_tag = static_cast<KtInt32>(kLeafElementTag);
  _KtEntity *e = leaf(leaves, "named");
  KcDataSource *s = archive_write_as({e}, true);
  const std::string text = archive_bytes(s);
  KsKSADestroyDataSource(s);
  EXPECT_NE(text.find("&KI_ENTITY_SIGNIFICANT;"), std::string::npos) << text;
  std::vector<_KtEntity *> back = archive_read_entities(archive_source(text, true));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->item->flags, e->item->flags & ~KI_ENTITY_FLAGS_NOT_WRITTEN);
  EXPECT_EQ(*static_cast<int *>(back[0]->item->data), 7);
  ks_sn_entity_destroy(back[0], 1);
  ks_sn_entity_destroy(e, 1);
}

}  // namespace
