// The access check: rights by owner, group and everybody, the access mode, read-only
// archives, the owner-access flag, the rights never and always granted, destroy
// under a writable parent and the protected mark, and the refusals callers report.

#include "sn_test.h"
#include "sn_entities.h"

namespace {

using namespace sntest;

constexpr KtNat32 kOwner = 0x20000;

class AccessTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  _KtEntity *parent = nullptr, *e = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    parent = dir("parent", root());
    e = leaf(leaf_class, "e", parent);
    own(parent, 0, 0, KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE | KI_ENTITY_ALL_EXPANDABLE);
  }
  KtNat32 access(KtNat32 wanted, KtNat32 flags = 0) { return ks_sn_entity_get_access(e, wanted, flags); }
};

TEST_F(AccessTest, OwnerGroupAndEverybody) {
  struct Case {
    const char *what;
    KtNat32 user, group;     // the caller
    KtBitfield flags;        // the entity's, owned by user 5 of group 2
    KtBitfield parent_flags; // the parent's, owned by user 0 of group 0
    KtNat32 wanted, granted;
  };
  const Case cases[] = {
      {"owner: read write expand", 5, 3, 0x7, 0x1C0, 0x7, 0x7},
      {"owner: change", 5, 3, 0x7, 0x1C0, 0x10, 0x10},
      {"owner: destroy under a writable parent", 5, 3, 0x7, 0x1C0, 0x8, 0x8},
      {"owner: no destroy under a parent it cannot write", 5, 3, 0x7, 0x40, 0x8, 0x0},
      {"owner: read and 0x80, 0x100 under a writable parent", 5, 3, 0x7, 0x1C0, 0x181, 0x181},
      {"owner: no 0x100 under a read-only parent", 5, 3, 0x7, 0x40, 0x181, 0x81},
      {"group member: nothing of the owner's bits", 6, 2, 0x7, 0x1C0, 0x7, 0x0},
      {"group member: the group's read", 6, 2, 0xF, 0x1C0, 0x7, 0x1},
      {"group member: no change", 6, 2, 0x3F, 0x1C0, 0x10, 0x0},
      {"stranger: the group's bits do not count", 6, 3, 0x38, 0x1C0, 0x7, 0x0},
      {"everybody: read write expand", 6, 3, 0x1C0, 0x1C0, 0x7, 0x7},
      {"administrator: change without any bit", 0, 0, 0x0, 0x1C0, 0x10, 0x10},
      {"administrator: no other right without bits", 0, 0, 0x0, 0x1C0, 0x7, 0x0},
      {"set owner is never granted", 5, 2, 0x1FF, 0x1C0, 0x40, 0x0},
      {"private is always granted", 6, 3, 0x0, 0x1C0, 0x20, 0x20},
      {"only what was asked", 5, 2, 0x1FF, 0x1C0, 0x2, 0x2},
  };
  for (const Case &c : cases) {
    own(e, 5, 2, c.flags);
    parent->item->flags = c.parent_flags;
    become(c.user, c.group);
    EXPECT_EQ(access(c.wanted), c.granted) << c.what;
  }
  become(5, 2);
  EXPECT_EQ(ks_sn_entity_get_access(nullptr, 0x7, 0), 0u);
  EXPECT_EQ(access(0), 0u);
}

TEST_F(AccessTest, TheAccessModeGrantsEveryCaller) {
  own(e, 5, 2, 0);
  become(6, 3);
  ks_sn_appl()->access_mode = 0x41;  // read for everybody, and owner read
  EXPECT_EQ(access(0x7), 0x1u);
  ks_sn_appl()->access_mode = 0x1C0;
  EXPECT_EQ(access(0x7), 0x7u);
}

TEST_F(AccessTest, TheOwnerAccessFlagGivesTheOwnerAndTheAdministratorEverything) {
  own(e, 5, 2, 0);
  parent->item->flags = 0;
  for (KtNat32 user : {5u, 0u}) {
    become(user, 3);
    EXPECT_EQ(access(0x1BF, kOwner), 0x1BFu) << user;
    EXPECT_EQ(access(0x40, kOwner), 0u) << user;  // outside what can be granted at all
  }
  become(6, 2);
  EXPECT_EQ(access(0x7, kOwner), 0u);
}

TEST_F(AccessTest, ReadOnlyArchivesRefuseChangesUnlessTheModeAllows) {
  own(e, 5, 2, 0x1FF);
  become(5, 2);
  StandInArchive archive(root());
  EXPECT_EQ(access(0x10B), 0x1u);                // write, destroy and 0x100 go
  EXPECT_EQ(access(0x2), 0u);
  EXPECT_EQ(access(0x2, kOwner), 0u);            // the owner flag does not open the archive
  ks_sn_appl()->access_mode = 0x200;
  EXPECT_EQ(access(0x10B), 0x10Bu);
  ks_sn_appl()->access_mode = 0;
  archive.record.flags = 0;                      // a writable archive
  EXPECT_EQ(access(0x10B), 0x10Bu);
}

TEST_F(AccessTest, AProtectedEntityNeedsItsOwnWriteRightToGo) {
  become(6, 3);
  own(e, 5, 2, KI_ENTITY_ALL_READ);
  EXPECT_EQ(access(0x8), 0x8u);  // under a writable parent
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_PROTECTED);
  EXPECT_EQ(access(0x8), 0u);
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE | KI_ENTITY_PROTECTED);
  EXPECT_EQ(access(0x8), 0x8u);

  // The refusal reaches the caller of a destroy, which leaves the entity in place.
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_PROTECTED);
  Recorder rec;
  EXPECT_EQ(KiEntityDestroy(e), 0x20000402u);
  ASSERT_EQ(rec.numbered(100).size(), 1u);
  EXPECT_EQ(children(parent), std::vector<std::string>{"e"});
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_PROTECTED | KI_ENTITY_USER_WRITE);
  become(5, 2);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_TRUE(children(parent).empty());
}

TEST_F(AccessTest, ExchangesAndExpansionsAskTheirRights) {
  become(6, 3);
  _KtEntity *closed = dir("closed", root());
  own(closed, 5, 2, KI_ENTITY_ALL_READ);
  Recorder rec;
  _KtEntity *loose = leaf(leaf_class, "loose");
  EXPECT_EQ(ks_sn_entity_exchange(loose, closed, nullptr, 0x30000), 0x20000402u);  // no write on the container
  EXPECT_EQ(ks_sn_entity_exchange(loose, closed, nullptr, 0x30001), 0x20000402u);  // a test is not reported
  EXPECT_EQ(rec.numbered(100).size(), 1u);
  KtEntityRef *list = nullptr;
  EXPECT_EQ(ks_sn_entity_expand(closed, KI_MASK_ALL_ENTITIES, 0, &list), -1);
  EXPECT_EQ(ks_sn_entity_expand(closed, KI_MASK_ALL_ENTITIES, KI_EXPAND_QUIET, &list), -1);
  EXPECT_EQ(rec.numbered(100).size(), 2u);
  ks_sn_entity_destroy(loose, 1);
}

}  // namespace
