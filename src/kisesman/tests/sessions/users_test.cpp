// Users and groups: the built-in records, groups with users of their own, making a
// user or group current with its password, changing passwords, the stored digests,
// the administrator's password setting, the first current user and full tables.

#include <cstdlib>
#include <cstring>
#include <string>

#include "sn_test.h"
#include "sessions/sn_appl.h"
#include "sn_entities.h"

namespace {

using namespace sntest;

const char *text(const char *s) { return s ? ks_sn_string_get_constant(s) : nullptr; }

std::string name_of_user(KtNat32 id) {
  KtUser *u = sn_appl_find_user(id);
  return u && u->name ? u->name : "<none>";
}

KtNat32 word() { return ks_sn_appl()->current_user_word; }

class UsersTest : public SnTest {};

TEST_F(UsersTest, TheBuiltInUsersAndGroups) {
  struct Row {
    bool group;
    KtNat32 id, group_id;
    const char *name;
    bool password;
  };
  const Row rows[] = {
      {true, 0, 0, "System", false},         {true, 1, 0, "Guests", false}, {true, 2, 0, "Kestrova Staff", false},
      {false, 0, 0, "Administrator", true},  {false, 1, 1, "Guest", false}, {false, 2, 2, "Manager", false},
  };
  // The Administrator's digest (a slow hash on purpose) is made where it is first
  // needed: a check of its password.
  EXPECT_EQ(sn_appl_find_user(0)->password[0], 0);
  EXPECT_EQ(ks_sn_appl_set_user(0, text("not it")), 0x20000402u);
  for (const Row &r : rows) {
    if (r.group) {
      KtGroup *g = sn_appl_find_group(r.id);
      ASSERT_NE(g, nullptr) << r.name;
      EXPECT_STREQ(g->name, r.name);
      EXPECT_EQ(g->password[0] != 0, r.password) << r.name;
    } else {
      KtUser *u = sn_appl_find_user(r.id);
      ASSERT_NE(u, nullptr) << r.name;
      EXPECT_STREQ(u->name, r.name);
      EXPECT_EQ(u->group, r.group_id) << r.name;
      EXPECT_EQ(u->password[0] != 0, r.password) << r.name;
    }
  }
  EXPECT_EQ(ks_sn_appl()->user_capacity, 32u);
  EXPECT_EQ(ks_sn_appl()->group_capacity, 32u);
  // The guest is current, and new entities are the guest's.
  EXPECT_EQ(word(), 1u | 1u << 22);
  KtEntityClass *c = Leaf::make();
  _KtEntity *e = leaf(c, "mine");
  EXPECT_EQ(e->item->user_spec, word());
  ks_sn_entity_destroy(e, 1);
}

TEST_F(UsersTest, PasswordsAreKeptAsSaltedDigestsOnly) {
  KtUser *admin = sn_appl_find_user(0);
  EXPECT_EQ(ks_sn_appl_set_user_passwd(0, text("wrong"), text("x")), 0x20000402u);  // its digest made, unchanged
  EXPECT_EQ(std::strncmp(admin->password, "$y$", 3), 0);
  EXPECT_EQ(std::strstr(admin->password, "ox_fen_lark"), nullptr);
  EXPECT_EQ(ks_sn_appl_set_user_passwd(2, nullptr, text("quill")), 0u);
  KtUser *manager = sn_appl_find_user(2);
  EXPECT_EQ(std::strstr(manager->password, "quill"), nullptr);
  const std::string first = manager->password;
  // The same text under a new salt gives another digest; both are that password.
  EXPECT_EQ(ks_sn_appl_set_user_passwd(2, text("quill"), text("quill")), 0u);
  EXPECT_NE(first, manager->password);
  EXPECT_EQ(ks_sn_appl_set_user(2, text("quill")), 0u);
}

TEST_F(UsersTest, MakingUsersAndGroupsCurrent) {
  struct Case {
    KtNat32 user;
    const char *password;
    KtStatus status;
    KtNat32 word;  // the current user word afterwards
  };
  const KtNat32 guest = 1u | 1u << 22;
  const Case cases[] = {
      {0, nullptr, 0x20000402u, guest},             // the administrator has a password
      {0, "ox_fen_lark!", 0x20000402u, guest},
      {0, "ox_fen_lark", 0u, 0u},                   // the default of the setting
      {2, nullptr, 0u, 2u | 2u << 22},
      {2, "", 0u, 2u | 2u << 22},                   // empty is no password
      {2, "anything", 0x20000402u, guest},          // a user without one takes no text
      {7, nullptr, 0x20000012u, guest},             // unknown
  };
  for (const Case &c : cases) {
    become(1, 1);
    EXPECT_EQ(ks_sn_appl_set_user(c.user, text(c.password)), c.status) << c.user;
    EXPECT_EQ(word(), c.word) << c.user;
  }
  // A group of its own brings its user, who needs no password.
  ASSERT_EQ(ks_sn_appl_create_group(5, text("Painters")), 0u);
  EXPECT_EQ(name_of_user(5 * 4096 + 1), "Painters");
  EXPECT_EQ(sn_appl_find_user(5 * 4096 + 1)->group, 5u);
  EXPECT_EQ(ks_sn_appl_set_user(5 * 4096 + 1, nullptr), 0u);
  EXPECT_EQ(ks_sn_appl()->current_group, 5u);
  EXPECT_EQ(word(), (5u * 4096 + 1) | 5u << 22);
  // Groups 0 to 2 bring none.
  EXPECT_EQ(sn_appl_find_user(2 * 4096 + 1), nullptr);
  // Making group 2 current changes the group bits only.
  EXPECT_EQ(ks_sn_appl_set_group(2, nullptr), 0u);
  EXPECT_EQ(word(), (5u * 4096 + 1) | 2u << 22);
  EXPECT_EQ(ks_sn_appl()->current_user, 5u * 4096 + 1);
  EXPECT_EQ(ks_sn_appl_set_group(9, nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_appl_set_group_passwd(2, nullptr, text("staff")), 0u);
  EXPECT_EQ(ks_sn_appl_set_group(2, nullptr), 0x20000402u);
  EXPECT_EQ(ks_sn_appl_set_group(2, text("staff")), 0u);
}

TEST_F(UsersTest, ChangingPasswords) {
  // The guest's and the guests' passwords never change.
  EXPECT_EQ(ks_sn_appl_set_user_passwd(1, nullptr, text("x")), 0u);
  EXPECT_EQ(ks_sn_appl_set_group_passwd(1, nullptr, text("x")), 0u);
  EXPECT_EQ(sn_appl_find_user(1)->password[0], 0);
  EXPECT_EQ(sn_appl_find_group(1)->password[0], 0);
  EXPECT_EQ(ks_sn_appl_set_user(1, nullptr), 0u);

  EXPECT_EQ(ks_sn_appl_set_user_passwd(9, nullptr, text("x")), 0x20000012u);
  EXPECT_EQ(ks_sn_appl_set_user_passwd(0, text("wrong"), text("x")), 0x20000402u);
  EXPECT_EQ(ks_sn_appl_set_user_passwd(0, text("ox_fen_lark"), text("heron")), 0u);
  EXPECT_EQ(ks_sn_appl_set_user(0, text("ox_fen_lark")), 0x20000402u);
  EXPECT_EQ(ks_sn_appl_set_user(0, text("heron")), 0u);

  // At most 19 characters, never cut: a longer one is refused and nothing changes.
  const char *nineteen = "abcdefghijklmnopqrs";
  const char *twenty = "abcdefghijklmnopqrst";
  EXPECT_EQ(ks_sn_appl_set_user_passwd(2, nullptr, text(twenty)), 0x20000012u);
  EXPECT_EQ(ks_sn_appl_set_user(2, nullptr), 0u);
  EXPECT_EQ(ks_sn_appl_set_user_passwd(2, nullptr, text(nineteen)), 0u);
  EXPECT_EQ(ks_sn_appl_set_user(2, text(nineteen)), 0u);
  EXPECT_EQ(ks_sn_appl_set_user(2, text(twenty)), 0x20000402u);
  // None as the new password takes it away.
  EXPECT_EQ(ks_sn_appl_set_user_passwd(2, text(nineteen), nullptr), 0u);
  EXPECT_EQ(ks_sn_appl_set_user(2, nullptr), 0u);
}

TEST_F(UsersTest, CreatingRefusesIdsInUseAndOutOfRange) {
  EXPECT_EQ(ks_sn_appl_create_user(2, 1, text("Other")), 0x20000012u);
  EXPECT_EQ(name_of_user(2), "Manager");
  EXPECT_EQ(sn_appl_find_user(2)->group, 2u);
  EXPECT_EQ(ks_sn_appl_create_group(2, text("Other")), 0x20000012u);
  EXPECT_STREQ(sn_appl_find_group(2)->name, "Kestrova Staff");
  EXPECT_EQ(ks_sn_appl_create_user(1u << 22, 1, text("Wide")), 0x20000012u);  // beyond the 22 bits of a user
  EXPECT_EQ(ks_sn_appl_create_group(1024, text("Wide")), 0x20000012u);        // beyond the 10 bits of a group
  // A group whose own user exists already is not kept.
  ASSERT_EQ(ks_sn_appl_create_user(6 * 4096 + 1, 1, text("Early")), 0u);
  EXPECT_EQ(ks_sn_appl_create_group(6, text("Six")), 0x20000012u);
  EXPECT_EQ(sn_appl_find_group(6), nullptr);
}

TEST_F(UsersTest, FullTablesGrowByThirtyTwoOrChangeNothing) {
  KtApplContext *c = ks_sn_appl();
  for (KtNat32 id = 100; c->user_count < 32; ++id) ASSERT_EQ(ks_sn_appl_create_user(id, 1, text("u")), 0u);
  const KtUser *before = c->users;
  const char *late = text("late"), *seven = text("Seven"), *eight = text("Eight");
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_appl_create_user(500, 1, late), 0x20000006u);
    EXPECT_EQ(ks_sn_appl_create_group(7, seven), 0x20000006u);
  }
  EXPECT_EQ(c->user_count, 32u);
  EXPECT_EQ(c->user_capacity, 32u);
  EXPECT_EQ(c->users, before);
  EXPECT_EQ(sn_appl_find_group(7), nullptr);
  EXPECT_EQ(sn_appl_find_user(500), nullptr);
  // Each allocation of a group with its own user failing in turn leaves both tables
  // as they were.
  const KtNat32 groups = c->group_count;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    if (ks_sn_appl_create_group(8, eight) != 0) {
      EXPECT_EQ(c->group_count, groups);
      EXPECT_EQ(c->user_count, 32u);
    }
  });
  // Made on the run that did not fail: the group, its user and a grown table.
  ASSERT_NE(sn_appl_find_group(8), nullptr);
  EXPECT_EQ(name_of_user(8 * 4096 + 1), "Eight");
  EXPECT_EQ(c->user_count, 33u);
  EXPECT_EQ(c->user_capacity, 64u);
  EXPECT_EQ(name_of_user(100), "u");
}

// The first current user comes from KI_APPL_USER; only a user without a password
// can be chosen that way.
TEST(UsersStart, TheEnvironmentChoosesTheFirstUser) {
  Kernel kernel;
  struct Case {
    const char *value;
    KtNat32 user;
  };
  const Case cases[] = {{"0x2", 2}, {"2", 2}, {"02", 2}, {"0", 1}, {"0x0", 1}, {"abc", 1}, {"2x", 1}, {"", 1}, {"9", 1}};
  for (const Case &c : cases) {
    setenv("KI_APPL_USER", c.value, 1);
    Units units;
    ASSERT_EQ(units.status, 0u);
    EXPECT_EQ(ks_sn_appl()->current_user, c.user) << c.value;
  }
  unsetenv("KI_APPL_USER");
  Units units;
  EXPECT_EQ(ks_sn_appl()->current_user, 1u);
}

TEST(UsersStart, TheAdministratorPasswordIsASettingWithADefault) {
  Kernel kernel;
  EXPECT_EQ(KiSessionManagerSetAdministratorPassword("abcdefghijklmnopqrst"), 0x20000012u);
  ASSERT_EQ(KiSessionManagerSetAdministratorPassword("gannet"), 0u);
  {
    Units units;
    EXPECT_EQ(ks_sn_appl_set_user(0, text("ox_fen_lark")), 0x20000402u);
    EXPECT_EQ(ks_sn_appl_set_user(0, text("gannet")), 0u);
  }
  // Nineteen characters counted as characters, not bytes.
  ASSERT_EQ(KiSessionManagerSetAdministratorPassword("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                                     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                                     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            0u);
  ASSERT_EQ(KiSessionManagerSetAdministratorPassword(nullptr), 0u);
  Units units;
  EXPECT_EQ(ks_sn_appl_set_user(0, text("ox_fen_lark")), 0u);
}

// The Administrator's record takes the setting of its context's start, though the
// default's digest is made only at its first use; that making can fail, and is tried
// again at the next use.
TEST(UsersStart, TheAdministratorKeepsTheSettingOfTheStartMadeAtFirstUse) {
  Kernel kernel;
  ASSERT_EQ(KiSessionManagerSetAdministratorPassword(nullptr), 0u);
  Units units;
  ASSERT_EQ(units.status, 0u);
  ASSERT_EQ(KiSessionManagerSetAdministratorPassword("gannet"), 0u);  // for contexts started later
  const char *default_text = text("ox_fen_lark"), *other = text("gannet");
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_appl_set_user(0, default_text), 0x20000006u);
  }
  EXPECT_EQ(ks_sn_appl()->current_user, 1u);
  EXPECT_EQ(ks_sn_appl_set_user(0, other), 0x20000402u);
  EXPECT_EQ(ks_sn_appl_set_user(0, default_text), 0u);
  ASSERT_EQ(KiSessionManagerSetAdministratorPassword(nullptr), 0u);
}

}  // namespace
