// Reference entities: what a rename or destroy of the target does to them, notices
// passed along chains of references, and the reference's variables.

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sessions/sn_appl.h"
#include "sn_session_record.h"

namespace {

using namespace sntest;

// The path travels as a string, the target as a pointer and the flags as bits; each _data below is
// built to match, except where a refusal is tested.
constexpr KtNat32 kVarPath = 0x208001u, kVarTarget = 0x208003u, kVarFlags = 0x20C002u;

// The tests make a reference by target or by path, change the target or the surroundings, and read
// the result two ways: from the record behind the entity, and through the variables as a caller
// would. Many of the references have no parent, so the tests destroy those themselves.
class ReferenceTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  void SetUp() override { leaf_class = Leaf::make(); }
  // The cast is unchecked, so this may be called for reference entities only.
  static KtReference *record(_KtEntity *ref) { return static_cast<KtReference *>(ref->item->data); }
  static std::string path_var(_KtEntity *ref) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(ref, kVarPath, &v), 0u);
    // A null string is answered as "", so a missing path fails a comparison instead of crashing
    // the conversion.
    return v.value.string ? ks_sn_string_to_utf8(v.value.string) : "";
  }
  static void set_flags(_KtEntity *ref, KtNat32 flags) {
    _data v = ki::data_bits(flags);
    ASSERT_EQ(KiEntitySetVariable(ref, kVarFlags, &v), 0u);
  }
};

TEST_F(ReferenceTest, ARenamedTargetIsFollowedOnlyByReferencesThatTrackIt) {
  for (bool tracks : {true, false}) {
    _KtEntity *target = leaf(leaf_class, tracks ? "tracked" : "loose", root());
    _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), nullptr, target);
    ASSERT_NE(ref, nullptr);
    if (tracks) set_flags(ref, KI_REFERENCE_TRACKS_ENTITY);
    const std::string before = path_var(ref);
    // Creating the reference and setting its flags may already have marked it as modified.
    // Clearing the bit here makes the check below speak for the rename alone.
    ref->item->flags &= ~KI_ENTITY_MODIFIED;
    Recorder notes;
    ASSERT_EQ(sn_entity_rename(target, root(), tracks ? "tracked2" : "loose2"), 0u);
    // Either way the reference changed: a new path, or no target any more.
    EXPECT_TRUE(ks_sn_entity_is_modified(ref, KI_ENTITY_MODIFIED)) << tracks;
    if (tracks) {
      EXPECT_TRUE(notes.numbered(115).empty());
      // A tracking reference keeps its target and rewrites its path, so there is no loss to
      // announce with 115.
      EXPECT_EQ(record(ref)->target, target);
      EXPECT_NE(path_var(ref), before) << "the path follows the new name";
      EXPECT_NE(path_var(ref).find("tracked2"), std::string::npos);
    } else {
      EXPECT_EQ(notes.numbered(115).size(), 1u);
      EXPECT_EQ(record(ref)->target, nullptr) << "let go";
      // The path still ends in "loose" while the entity is now called "loose2".
      EXPECT_EQ(path_var(ref), before);
    }
    // The reference goes before its target, so the target is not destroyed while something still
    // points at it.
    ks_sn_entity_destroy(ref, 1);
    ks_sn_entity_destroy(target, 1);
  }
}

// A path that the top of all trees does not know is looked for below the sessions
// around the reference, then below the top of its own tree; a reference found that
// way resolves relative to its surroundings from then on.
TEST_F(ReferenceTest, APathNoTopKnowsIsFoundAroundTheReference) {
  _KtEntity *session = ks_sn_session_create(ks_sn_string_get_constant("scene"), nullptr);
  ASSERT_NE(session, nullptr);
  _KtEntity *loose = dir("loose");  // a tree of its own, in no session
  ks_sn_appl()->access_mode = 0x3FF;  // the session's own directory is not the test user's
  _KtEntity *in_session = dir("d", ks_sn_session_from_entity(session)->root_directory);
  // The wide access mode is set only around the insertions and is back at 0 for the lookups.
  ks_sn_appl()->access_mode = 0;
  struct Case {
    const char *what;
    _KtEntity *place;
  };
  for (const Case &c : {Case{"below the session", in_session}, Case{"below the tree's top", loose}}) {
    _KtEntity *target = leaf(leaf_class, "target", c.place);
    const std::string path = path_of(target, true);
    // If a search without a root found the path already, the follow below would succeed for
    // another reason and prove nothing about the surroundings.
    ASSERT_EQ(ks_sn_entity_find_from_path(nullptr, ks_sn_string_get_constant(path.c_str())), nullptr) << c.what;
    _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), ks_sn_string_get_constant(path.c_str()),
                                            nullptr);
    ASSERT_NE(ref, nullptr) << c.what;
    // Outside the tree the path names nothing.
    EXPECT_EQ(sn_entity_follow(nullptr, ref, 0, nullptr), nullptr) << c.what;
    // The failed follow must leave this bit clear, since the check after the move takes it as the
    // sign of a local resolution.
    EXPECT_EQ(record(ref)->flags & KI_REFERENCE_LOCAL, 0u) << c.what;
    ks_sn_appl()->access_mode = 0x3FF;
    // Only the place of the reference changes here; its path stays the same, so the different
    // result of the next follow comes from the surroundings.
    ASSERT_EQ(ks_sn_entity_exchange(ref, c.place, nullptr, 0x30008), 0u) << c.what;
    ks_sn_appl()->access_mode = 0;
    EXPECT_EQ(sn_entity_follow(nullptr, ref, 0, nullptr), target) << c.what;
    EXPECT_EQ(record(ref)->flags & KI_REFERENCE_LOCAL, KtNat32(KI_REFERENCE_LOCAL)) << c.what;
    // Following has bound the reference to the target, which now counts it.
    EXPECT_EQ(ks_sn_reference_get_count(target), 1u) << c.what;
  }
  // The reference itself does not count as what its path names.
  _KtEntity *self = ks_sn_reference_create(ks_sn_string_get_constant("self"), ks_sn_string_get_constant("loose/self"),
                                           nullptr);
  // From here on "loose/self" names the reference itself, and following it has to answer null
  // instead of the reference.
  ASSERT_EQ(ks_sn_entity_exchange(self, loose, nullptr, 0x30008), 0u);
  EXPECT_EQ(sn_entity_follow(nullptr, self, 0, nullptr), nullptr);
  ks_sn_entity_destroy(loose, 1);
  ks_sn_entity_destroy(session, 1);
}

TEST_F(ReferenceTest, DestroyingTheTargetDestroysAReferenceThatAsksForIt) {
  _KtEntity *target = leaf(leaf_class, "target", root());
  _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), nullptr, target);
  // Placed below the root, the reference shows up in children(root()), where its disappearance can
  // be checked.
  ASSERT_EQ(ks_sn_entity_exchange(ref, root(), nullptr, 0x30000), 0u);
  set_flags(ref, KI_REFERENCE_DESTROY_ON_DESTROY);
  Recorder notes;
  ASSERT_EQ(ks_sn_entity_destroy(target, 0), 0u);
  // The reference is destroyed with its target instead of being told of the loss, so no 115 is
  // sent.
  EXPECT_TRUE(notes.numbered(115).empty());
  EXPECT_EQ(children(root()), std::vector<std::string>{}) << "the reference went too";
}

TEST_F(ReferenceTest, ANoticeTravelsAlongAChainOfReferences) {
  _KtEntity *e = leaf(leaf_class, "e", root());
  _KtEntity *a = ks_sn_reference_create(ks_sn_string_get_constant("a"), nullptr, e);
  ASSERT_EQ(ks_sn_entity_exchange(a, root(), nullptr, 0x30000), 0u);
  // The chain is b to a to e. Only a sits in the tree, so b has to be destroyed at the end.
  _KtEntity *b = ks_sn_reference_create(ks_sn_string_get_constant("b"), nullptr, a);
  Recorder notes;
  ASSERT_EQ(ks_sn_entity_destroy(e, 0), 0u);
  std::vector<KtNat32> messages;
  for (const Note &n : notes.notes)
    if (n.message == 115 || n.message == 122) messages.push_back(n.message);
  // The order counts as well as the number: one 115, then one 122, from the destruction of e
  // alone.
  EXPECT_EQ(messages, (std::vector<KtNat32>{115, 122}));
  ks_sn_entity_destroy(b, 1);
}

TEST_F(ReferenceTest, TheVariablesPointTheReferenceElsewhere) {
  _KtEntity *one = leaf(leaf_class, "one", root());
  _KtEntity *two = leaf(leaf_class, "two", root());
  _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), nullptr, one);
  // The count is taken beforehand because the claim is only that moving the reference away lowers
  // it by one.
  const KtNat32 refs_one = ks_sn_reference_get_count(one);
  _data t = ki::data_ptr(two);
  ASSERT_EQ(KiEntitySetVariable(ref, kVarTarget, &t), 0u);
  EXPECT_EQ(record(ref)->target, two);
  EXPECT_EQ(ks_sn_reference_get_count(one), refs_one - 1);
  EXPECT_NE(path_var(ref).find("two"), std::string::npos);
  _data none = ki::data_ptr(nullptr);
  // A null target is refused; the reference lets its target go through a new path instead.
  EXPECT_EQ(KiEntitySetVariable(ref, kVarTarget, &none), 0x20000012u);
  // A new path lets the target go until the next follow.
  _data p = ki::data_string(ks_sn_string_get_constant("/nowhere"));
  // The path is accepted although it names nothing, because setting it does not resolve it.
  ASSERT_EQ(KiEntitySetVariable(ref, kVarPath, &p), 0u);
  EXPECT_EQ(ks_sn_reference_get_count(two), 0u);
  _data empty = ki::data_string(ks_sn_string_get_constant(""));
  EXPECT_EQ(KiEntitySetVariable(ref, kVarPath, &empty), 0x20000012u);
  _data wrong = ki::data_int32(1);
  // A value of another type is refused with the same status as an empty path.
  EXPECT_EQ(KiEntitySetVariable(ref, kVarPath, &wrong), 0x20000012u);
  set_flags(ref, KI_REFERENCE_VOLATILE);
  _data f = ki::data_none();
  ASSERT_EQ(KiEntityGetVariable(ref, kVarFlags, &f), 0u);
  // The comparison is with the whole value, so setting the flags must not leave other bits in what
  // is read back.
  EXPECT_EQ(f.value.bits, KtNat32(KI_REFERENCE_VOLATILE));
  ks_sn_entity_destroy(ref, 1);
}

}  // namespace

