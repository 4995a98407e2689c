// Shader descriptors of entities held as arguments: which argument an entity goes to
// (by name, else the first that takes its shader), the exchange marker, the
// expansion by component classes and of enabled arguments only, and the debug text.

#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "shading/sn_ctlif.h"
#include "shading/sn_shader_desc.h"
#include "entities/sn_tree.h"
#include "shading_test.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

// "test holder" takes parts in three arguments: two of them parts (capability 900),
// one other parts (901). The parts alive are counted.
constexpr KtNat32 kHolder = 7100, kFirst = 7101, kSecond = 7102, kOther = 7103, kPart = 7110, kOtherPart = 7111,
                  kBare = 7112;
// A choices list says what an argument takes, a capabilities list what a shader offers, in the
// same form. An argument with 900 takes a shader that has 900; a bare part, which has just 16,
// fits none of the holder's arguments.
constexpr KtNat32 kTakesParts[] = {16, 900}, kTakesOthers[] = {16, 901};
constexpr KtNat32 kPartCaps[] = {16, 900}, kOtherCaps[] = {16, 901}, kBareCaps[] = {16};
// The result keeps a span, not a copy, so the list passed must outlive every use of the parameter.
// The lists at namespace scope do.
constexpr Param part_arg(const char *name, KtNat32 uid, std::span<const KtNat32> takes) {
  return {.name = name, .type = KI_TYPE_INTERFACE, .flags = 0x8001, .version = 0x07060300u, .uid = uid,
          .choices = takes};
}
// The first two take the same shaders and differ only in name and position, so they show whether
// the name or the order decided.
constexpr Param kHolderParams[] = {part_arg("first part", 49, kTakesParts), part_arg("second part", 50, kTakesParts),
                                   part_arg("other part", 51, kTakesOthers)};
// "test mixer" holds shader entities of the component classes beside a part.
constexpr KtNat32 kMixer = 7120, kColourArg = 7121, kReflectanceArg = 7122, kMixerPart = 7123;
// The two arguments for shader entities give no choices. They stand beside one that holds a
// control interface, so an expansion has three sorts of entity to tell apart.
constexpr Param kMixerParams[] = {
    {.name = "colour", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 49},
    {.name = "reflectance", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 50},
    part_arg("part", 51, kTakesParts)};

// Kept at namespace scope because the load and unload roles are plain functions. Loading "test
// part" adds one and unloading it takes one away, so a difference of 0 means that no part was left
// behind.
int g_parts = 0;
KtStatus part_load(void *) { return ++g_parts, 0; }
KtStatus part_unload(void *) { return --g_parts, 0; }

class ArgumentEntityTest : public ShadingTest {
 protected:
  // The order matters: the prototypes are registered before shaders are created from them, the
  // table entries are added before the lookups that need them, and the holder comes last, after
  // the control interfaces are initialised.
  void SetUp() override {
    ShadingTest::SetUp();
    // Given to "test part" alone. The other prototypes are not counted, so g_parts says nothing
    // about them.
    const Roles counted{.load = part_load, .unload = part_unload};
    ASSERT_EQ(register_shader({.name = "test holder", .class_id = 0x8C0001, .version = 0x07060300u,
                               .params = kHolderParams}),
              0u);
    ASSERT_EQ(register_shader({.name = "test part", .class_id = 0x8C0001, .version = 0x07060300u,
                               .roles = counted, .capabilities = kPartCaps}),
              0u);
    ASSERT_EQ(register_shader({.name = "test other part", .class_id = 0x8C0001, .version = 0x07060300u,
                               .capabilities = kOtherCaps}),
              0u);
    ASSERT_EQ(register_shader({.name = "test bare part", .class_id = 0x8C0001, .version = 0x07060300u,
                               .capabilities = kBareCaps}),
              0u);
    ASSERT_EQ(register_shader({.name = "test mixer", .class_id = 0x8C0001, .version = 0x07060300u,
                               .params = kMixerParams}),
              0u);
    // An entry's arguments are listed newest first.
    add(kHolder, 14, kShadeShader, "test holder");
    // Added last to first, so that the listing reads first, second, other. "The first that takes
    // it" then means kFirst for an ordinary part. The mixer's arguments below are added in the
    // same way.
    add(kOther, kHolder, 0x13E, "other part");
    add(kSecond, kHolder, 0x13E, "second part");
    add(kFirst, kHolder, 0x13E, "first part");
    add(kMixer, 14, kShadeShader, "test mixer");
    add(kMixerPart, kMixer, 0x13E, "part");
    add(kReflectanceArg, kMixer, 0x134, "reflectance");
    add(kColourArg, kMixer, 0x134, "colour");
    add(kPart, 14, kShadeShader, "test part");
    add(kOtherPart, 14, kShadeShader, "test other part");
    add(kBare, 14, kShadeShader, "test bare part");
    ASSERT_EQ(ks_sn_control_if_initialise(), 0u);
    // Reset after the registrations, so that each test counts from 0. The holder made next does
    // not change the count, as its prototype has no counted roles.
    g_parts = 0;
    holder = ks_sn_control_interface_create("holder", KiShaderCreate(0x8C0001, "test holder"));
    ASSERT_NE(holder, nullptr);
  }
  // Undoes SetUp in reverse. The entities still owned by the test go first, then the holder with
  // whatever it holds, and only then the control interfaces and the base fixture.
  void TearDown() override {
    for (_KtEntity *e : made) KiEntityDestroy(e);
    if (holder) KiEntityDestroy(holder);
    ks_sn_control_if_terminate();
    ShadingTest::TearDown();
  }
  // Returns nothing because the fatal checks inside need a void function. They leave this function
  // only, not the test that called it.
  static void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
  }
  // A control interface on a new shader of the named prototype.
  _KtEntity *part(const char *name, const char *shader = "test part") {
    _KtEntity *e = ks_sn_control_interface_create(name, KiShaderCreate(0x8C0001, shader));
    EXPECT_NE(e, nullptr);
    KiEntityUpdate(e, 0);  // its run-time shader
    // Noted for TearDown to destroy. A test that hands the entity to a holder must take it out of
    // this list again, or it would be destroyed a second time after its owner's claim on it.
    made.push_back(e);
    return e;
  }
  // The item's data begins with a pointer to the descriptor, hence the double indirection. It is
  // read anew on each call and needs a live holder.
  KtSnShaderDesc *desc() const { return *static_cast<KtSnShaderDesc **>(holder->item->data); }
  KtNat32 index_for(_KtEntity *e) const { return ks_sn_shader_desc_get_arg_index(desc(), e); }
  _KtEntity *holder = nullptr;
  // The entities this test must still destroy. Those given to a parent or already destroyed are
  // erased from it.
  std::vector<_KtEntity *> made;
};

TEST_F(ArgumentEntityTest, AnEntityGoesToTheArgumentItsNameNamesElseTheFirstThatTakesIt) {
  const std::string second_shown = ks_sn_shade_get_string(kSecond), other_shown = ks_sn_shade_get_string(kOther);
  // The fourth case is the one to watch: the name points to kOther, which wants 901, while the
  // shader offers 900. The name is then passed over and the search goes on to kFirst. The last
  // case fits nothing and gets 0.
  const struct {
    std::string name;
    const char *shader;
    KtNat32 expected;
  } cases[] = {
      {"anything", "test part", kFirst},
      {second_shown, "test part", kSecond},   // the display string
      {"second part", "test part", kSecond},  // the argument's own name
      {other_shown, "test part", kFirst},     // the argument it names does not take it
      {"anything", "test other part", kOther},
      {"anything", "test bare part", 0},  // no argument takes it
  };
  // The entities are only asked about and never attached, so they all stay in made until TearDown.
  for (const auto &c : cases) {
    EXPECT_EQ(index_for(part(c.name.c_str(), c.shader)), c.expected) << c.name << " / " << c.shader;
  }
  // An entity that stands for no shader goes nowhere.
  KtEntityClass *leaves = Leaf::make("leaf", 0);
  // Not made through part(), so nothing destroys it at the end of the test; this has to be done
  // here. The same holds for the other leaves below.
  _KtEntity *leaf = sntest::leaf(leaves, "leaf");
  EXPECT_EQ(index_for(leaf), 0u);
  KiEntityDestroy(leaf);
}

TEST_F(ArgumentEntityTest, TheMarkedEntityTakesTheMarkedArgumentWhenItFits) {
  _KtEntity *p = part("p");
  {
    // The marker works for as long as it is in scope, so the braces decide which checks run under
    // it. Without it p would go to kFirst, as the last check on p shows.
    SnArgMarker marker(p, kSecond);
    EXPECT_EQ(index_for(p), kSecond);
    EXPECT_EQ(index_for(part("q")), kFirst) << "only the marked entity";
  }
  {
    SnArgMarker marker(p, kOther);
    // Unlike a name that does not fit, a marked argument that does not fit has no fallback: the
    // answer is 0, although kFirst would take the shader.
    EXPECT_EQ(index_for(p), 0u) << "the marked argument does not take its shader";
  }
  EXPECT_EQ(index_for(p), kFirst);  // the marker is gone with its scope
  // Marked, a leaf without a shader and without an index goes where it is marked.
  KtEntityClass *leaves = Leaf::make("leaf", 0);
  _KtEntity *leaf = sntest::leaf(leaves, "leaf");
  {
    SnArgMarker marker(leaf, kOther);
    // This leaf got 0 in the previous test. Since it has no shader to compare with the argument's
    // choices, the mark alone decides.
    EXPECT_EQ(index_for(leaf), kOther);
  }
  KiEntityDestroy(leaf);
}

// An entity that answers a shader-table index and no run-time shader.
KtStatus index_only(_KtEntity *, void *, KtNat32 id, _data *value) {
  // The query flag arrives in bits 16 to 19 of the id. They are masked off here, so that a query
  // and a read of the same variable pass the same test.
  const KtNat32 base = id & ~0xF0000u;
  // The two variables answered are the run-time shader, 0x41, and the shader-table index, 0x8045.
  // For any other id the status 2 says that it is not available.
  if (base != 0x41 && base != 0x8045) return 2;
  // A query asks only whether the variable exists, so it returns before value is touched.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  *value = base == 0x41 ? ki::data_ptr(nullptr) : ki::data_nat32(kPart);
  // Keeps the type of the answer right although the pointer is null: the entity has the variable,
  // but no shader in it.
  if (base == 0x41) value->type = KI_TYPE_SHADER;
  return 0;
}

TEST_F(ArgumentEntityTest, TheShaderMadeFromAnEntitysIndexIsDestroyedAgain) {
  KtEntityClass *indexed = Leaf::make("indexed", 0);
  // The callback belongs to the class, so it is in place before the leaf of that class is made and
  // asked.
  indexed->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(index_only);
  _KtEntity *e = sntest::leaf(indexed, "indexed");
  // Pins the count before the question. Index kPart leads to "test part", whose load and unload
  // are counted, so a shader made from the index and then forgotten would leave it at 1.
  ASSERT_EQ(g_parts, 0);
  EXPECT_EQ(index_for(e), kFirst);
  EXPECT_EQ(g_parts, 0) << "the shader made for the question is gone";
  KiEntityDestroy(e);
}

TEST_F(ArgumentEntityTest, ExchangedEntitiesLandInTheirArgumentsAsChildren) {
  // One entity carries the display string of kSecond and goes there. "first" is not the name of an
  // argument, which is "first part", so that entity lands in kFirst because it is the first that
  // fits.
  _KtEntity *second = part(ks_sn_shade_get_string(kSecond)), *first = part("first");
  // The second part goes in while both arguments are empty. If only the order counted, it would
  // take kFirst.
  ASSERT_EQ(KiEntitySetEntity(holder, second, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  ASSERT_EQ(KiEntitySetEntity(holder, first, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kSecond), second);
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kFirst), first);
  EXPECT_EQ(second->parent, holder);
  EXPECT_EQ(first->parent, holder);
  // No argument takes a bare part: refused, it stays the caller's.
  _KtEntity *bare = part("bare", "test bare part");
  // The refusal must leave no half-made link: the parent is still null, and the entity stays in
  // made for TearDown.
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(holder, bare, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH)));
  EXPECT_EQ(bare->parent, nullptr);
  // Leaving, a child frees its argument.
  ASSERT_EQ(KiEntityDestroy(first), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kFirst), nullptr);
  // Two arguments were held, so destroying one child leaves 1. The other must not be disturbed.
  EXPECT_EQ(desc()->arg_count, 1u);
  // The first has been destroyed and the second will go with the holder, so neither may be left
  // for TearDown.
  std::erase(made, first);
  std::erase(made, second);  // the holder's now
}

TEST_F(ArgumentEntityTest, ExpansionPicksComponentClassesAndEnabledArguments) {
  _KtEntity *mixer = ks_sn_control_interface_create("mixer", KiShaderCreate(0x8C0001, "test mixer"));
  ASSERT_NE(mixer, nullptr);
  made.push_back(mixer);
  // The same step as in desc(), which serves only the holder and cannot be used for the mixer.
  KtSnShaderDesc *d = *static_cast<KtSnShaderDesc **>(mixer->item->data);
  // Neither of these is put into made: the loop below gives them to the mixer, which then owns
  // them.
  _KtEntity *colour = ks_sn_shader_create("colour", KiShaderCreate(0x50001, "plain"));
  _KtEntity *reflectance = ks_sn_shader_create("reflectance", KiShaderCreate(0x50002, "constant"));
  _KtEntity *first = part("first");
  ASSERT_TRUE(colour && reflectance && first);
  // Each entity is set by argument index, so neither names nor order play a part. The value has
  // the type KI_TYPE_SHADER for all three, the control interface included.
  for (auto [index, e] : {std::pair{kColourArg, colour}, std::pair{kReflectanceArg, reflectance}, std::pair{kMixerPart, first}}) {
    _data v = ki::data_none();
    v.type = KI_TYPE_SHADER;
    v.value.ptr = e;
    ASSERT_EQ(KiEntityAction(mixer, 0x8009, index, &v), 0u) << index;
  }
  std::erase(made, first);
  // Gathers the expansion into a set, so the checks do not depend on the order of the list. The
  // list is the caller's and is released here once its entities have been noted.
  auto expanded = [&](_KtMask mask, KtNat32 flags = 0) {
    KtEntityRef *list = nullptr;
    ks_sn_shader_desc_expand(d, mask, flags, &list);
    std::set<_KtEntity *> out;
    for (KtEntityRef *r = list; r; r = r->next) out.insert(r->entity);
    ks_sn_entity_ref_destroy(list);
    return out;
  };
  using Set = std::set<_KtEntity *>;
  EXPECT_EQ(expanded(KI_MASK_ALL), (Set{colour, reflectance, first}));
  // 192 picks the colour entity and 193 the reflectance entity. Both are shader entities, so mask
  // 4 below finds the two together, while the part answers only to the mask of control interfaces.
  EXPECT_EQ(expanded(ks_sn_mask(192)), (Set{colour}));
  EXPECT_EQ(expanded(ks_sn_mask(193)), (Set{reflectance}));
  const KtNat32 both[] = {192, 193};
  // Starts from the empty mask and adds the two types, so the part must stay out.
  EXPECT_EQ(expanded(ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 2, both)), (Set{colour, reflectance}));
  EXPECT_EQ(expanded(ks_sn_mask(4)), (Set{colour, reflectance}));  // shader entities, by the mask
  EXPECT_EQ(expanded(ks_sn_mask(KI_ENTITY_TYPE_CONTROL_INTERFACE)), (Set{first}));
  // A disabled argument is left out when asked.
  const _KtMask parts = ks_sn_mask(KI_ENTITY_TYPE_CONTROL_INTERFACE);
  // Flag 0x4000000 keeps to enabled arguments. While all of them are enabled it changes nothing,
  // so this check is the base for the one after switching off.
  EXPECT_EQ(expanded(parts, 0x4000000u), (Set{first}));
  _data off = ki::data_bits(0x40000001u);
  ASSERT_EQ(KiEntityAction(mixer, 0x800B, kMixerPart, KtNat32{0x170010}, &off), 0u);
  EXPECT_EQ(expanded(parts, 0x4000000u), Set{});
  // Without the flag the switched-off argument still gives its entity: disabling hides it from
  // those who ask for enabled ones and does not remove it.
  EXPECT_EQ(expanded(parts), (Set{first}));
  // An entity being filed under the marked argument is not one of them yet.
  SnArgMarker marker(colour, kColourArg);
  // Colour is still held by its argument; only the marker in scope keeps it out, as if it had not
  // arrived yet.
  EXPECT_EQ(expanded(KI_MASK_ALL), (Set{reflectance, first}));
}

TEST_F(ArgumentEntityTest, DebugPrintsTheFlagsTheShaderAndTheChildren) {
  _KtEntity *first = part("first");
  ASSERT_EQ(KiEntitySetEntity(holder, first, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  std::erase(made, first);
  // Created after the entity was attached, so it holds the notes of the debug call and not those
  // of the exchange.
  Recorder rec;
  EXPECT_EQ(KiEntityDebug(holder, 0x200), 0u);
  std::string text;
  // The notes are joined first, so that the checks do not depend on how the text is divided among
  // them.
  for (const Note &n : rec.notes) text += n.text;
  char flags[32];
  // Built from the descriptor's present flags, so the check is on the layout of the line and on
  // its agreement with the descriptor, not on a fixed number.
  std::snprintf(flags, sizeof flags, "Flags:      0x%08x\n", desc()->flags);
  EXPECT_NE(text.find(flags), std::string::npos) << text;
  EXPECT_NE(text.find("N-Children: 1\n"), std::string::npos) << text;
}

}  // namespace

/* ---- setting entity arguments and switching them ------------------------------------------------------------ */

namespace {

using namespace sntest;

// The form in which action 0x8009 takes an entity. A null entity is allowed and empties the
// argument.
_data entity_value(_KtEntity *e) {
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = e;
  return v;
}

TEST_F(ArgumentEntityTest, TheHeldEntityAgainChangesNothingAndAnotherParentsEntityIsCopied) {
  _KtEntity *p = part("p");
  _data v = entity_value(p);
  ASSERT_EQ(KiEntityAction(holder, 0x8009, kFirst, &v), 0u);
  ASSERT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kFirst), p);
  EXPECT_EQ(p->parent, holder);
  // The holder is now the parent and destroys it. Each later erase after a successful set has the
  // same reason.
  std::erase(made, p);
  // Taken once p is in place, so that a copy made by the second, useless set would show as a
  // higher count.
  const int parts = g_parts;
  {
    Recorder rec;
    EXPECT_EQ(ks_sn_shader_entity_set_attrib(holder, desc(), kFirst, 0x170002, 0, &v), kSnNothingChanged);
    EXPECT_TRUE(rec.numbered(302).empty()) << "no change told";
  }
  EXPECT_EQ(g_parts, parts) << "no copy";
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kFirst), p);

  // An entity of another parent: a copy goes in, the entity stays where it is.
  _KtEntity *other_holder = ks_sn_control_interface_create("other", KiShaderCreate(0x8C0001, "test holder"));
  made.push_back(other_holder);
  _KtEntity *q = part("q");
  _data w = entity_value(q);
  // Gives q a parent of its own. Only after this does setting it on the first holder count as
  // taking another's entity.
  ASSERT_EQ(KiEntityAction(other_holder, 0x8009, kSecond, &w), 0u);
  std::erase(made, q);
  ASSERT_EQ(KiEntityAction(holder, 0x8009, kSecond, &w), 0u);
  _KtEntity *copy = ks_sn_shader_desc_get_entity_arg(desc(), kSecond);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, q);
  // The copy is an entity of the reference type, so the two holders lead to the same q and its
  // shader is not held twice.
  EXPECT_EQ(sn_type_of(copy), KtNat32{KI_ENTITY_TYPE_REFERENCE});  // one that leads to q
  EXPECT_EQ(copy->parent, holder);
  EXPECT_EQ(q->parent, other_holder);
}

// The copy of another's entity that its argument refuses goes again; the argument
// keeps what it held.
TEST_F(ArgumentEntityTest, ACopyTheArgumentRefusesIsDestroyed) {
  _KtEntity *other_holder = ks_sn_control_interface_create("other", KiShaderCreate(0x8C0001, "test holder"));
  made.push_back(other_holder);
  _KtEntity *q = part("q");
  _data w = entity_value(q);
  ASSERT_EQ(KiEntityAction(other_holder, 0x8009, kFirst, &w), 0u);
  std::erase(made, q);
  // The copy of another's entity is a reference to it.
  const KtNat16 references = q->item->reference_count;
  EXPECT_TRUE(KI_FAILED(KiEntityAction(holder, 0x8009, kOther, &w))) << "other parts only";
  EXPECT_EQ(q->item->reference_count, references) << "the reference made for the argument is gone";
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kOther), nullptr);
  EXPECT_EQ(q->parent, other_holder);
  // Set to nothing: the entity held goes, an empty argument answers that nothing changed.
  _KtEntity *p = part("p", "test other part");
  _data v = entity_value(p);
  ASSERT_EQ(KiEntityAction(holder, 0x8009, kOther, &v), 0u);
  std::erase(made, p);
  _data none = entity_value(nullptr);
  // Setting null removes the entity held and is a change, so the answer is 0.
  EXPECT_EQ(KiEntityAction(holder, 0x8009, kOther, &none), 0u);
  EXPECT_TRUE(sn_destroyed(p) || !sn_handle_is_live(p));
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kOther), nullptr);
  // With nothing left to remove, this call also answers 0 and not kSnNothingChanged, unlike
  // setting an entity that is already held.
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(holder, desc(), kOther, 0x170002, 0, &none), 0u) << "no node: nothing";
}

TEST_F(ArgumentEntityTest, ArgumentEntitiesAreSwitchedThroughTheirParentsArgument) {
  _KtEntity *p = part("p");
  _data v = entity_value(p);
  ASSERT_EQ(KiEntityAction(holder, 0x8009, kFirst, &v), 0u);
  std::erase(made, p);
  // The last argument is made of bits: 0x1 stands for enabled, and 0x2 asks without switching. So
  // 0x1 enables, 0 disables, 0x3 asks "is it enabled?" and 0x2 asks "is it disabled?". The query
  // flag in the middle argument asks only whether switching is possible.
  EXPECT_EQ(ks_sn_shader_entity_enable(p, KI_ENTITY_VAR_QUERY, 0), 0u) << "its argument may be switched";
  EXPECT_EQ(ks_sn_shader_entity_enable(part("loose"), KI_ENTITY_VAR_QUERY, 0), 2u) << "no parent";
  EXPECT_EQ(ks_sn_shader_entity_enable(p, 0, 0x1), kSnNothingChanged) << "enabling an enabled argument";
  EXPECT_EQ(ks_sn_shader_entity_enable(p, 0, 0x3), kSnNothingChanged) << "asked: enabled";
  // Both statuses come together here: a question changes nothing, and the added 2 is the answer
  // no.
  EXPECT_EQ(ks_sn_shader_entity_enable(p, 0, 0x2), kSnNothingChanged | 2u) << "asked: not disabled";
  // The one call in this group that alters the state, hence the plain 0. The same question with
  // 0x2 is then answered yes.
  ASSERT_EQ(ks_sn_shader_entity_enable(p, 0, 0), 0u);
  EXPECT_EQ(ks_sn_shader_entity_enable(p, 0, 0x2), kSnNothingChanged);
  EXPECT_EQ(ks_sn_shader_entity_enable(p, 0, 0), kSnNothingChanged) << "disabling a disabled argument";
  // The entity model asks the same.
  EXPECT_TRUE(ks_sn_entity_enable(p, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK) & 0x2u);
  // The action goes through the entity model and switches the same argument back on, so the next
  // check finds bit 0x2 clear.
  EXPECT_FALSE(KI_FAILED(KiEntityAction(p, KI_ENTITY_ACTION_ENABLE, KtEntityWord{1})));
  EXPECT_FALSE(ks_sn_entity_enable(p, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK) & 0x2u);
  // Attaching an entity enables its argument again.
  ASSERT_EQ(ks_sn_shader_entity_enable(p, 0, 0), 0u);
  _KtEntity *r = part("r");
  _data w = entity_value(r);
  ASSERT_EQ(KiEntityAction(holder, 0x8009, kFirst, &w), 0u);
  std::erase(made, r);
  // Asked through r, the new entity in the argument that was disabled through p. The state belongs
  // to the argument, and attaching r has set it back to enabled.
  EXPECT_EQ(ks_sn_shader_entity_enable(r, 0, 0x3), kSnNothingChanged);
}

}  // namespace

/* ---- the prototypes an argument offers ------------------------------------------------------------------------ */

namespace {

using namespace sntest;
using namespace ki::shframe;

constexpr KtNat32 kChooser = 7130, kHinted = 7131, kRanged = 7132, kSize = 7133;
// The first two are alike apart from what they take and from choices_hint, which makes the list a
// hint and not a range. The float has neither and is the case that must be refused.
constexpr Param kChooserParams[] = {
    {.name = "hinted", .type = KI_TYPE_INTERFACE, .flags = 0x1, .version = 0x07060300u, .uid = 49,
     .choices = kTakesOthers, .choices_hint = true},
    {.name = "ranged", .type = KI_TYPE_INTERFACE, .flags = 0x1, .version = 0x07060300u, .uid = 50,
     .choices = kTakesParts},
    {.name = "size", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 51}};

// Key 0x17002C of an argument: the prototypes its hint offers, else those its range
// takes; an argument that takes no shader has none to offer.
TEST_F(ArgumentEntityTest, AnArgumentOffersTheHintsPrototypesElseTheRanges) {
  ASSERT_EQ(register_shader({.name = "test chooser", .class_id = 0x8C0001, .version = 0x07060300u,
                             .params = kChooserParams}),
            0u);
  add(kChooser, 14, kShadeShader, "test chooser");
  // Again added last to first, so that the listing follows the order of the parameters.
  add(kSize, kChooser, 0x103, "size");
  add(kRanged, kChooser, 0x13E, "ranged");
  add(kHinted, kChooser, 0x13E, "hinted");
  _KtEntity *chooser = part("chooser", "test chooser");
  // Copies the indices into a vector for comparison. When a failure is expected the array in v is
  // not read, since only a successful call fills it.
  auto offered = [&](KtNat32 index, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityAction(chooser, 0x000A, index, KtNat32{0x17002C}, &v), expect) << index;
    const auto *list = static_cast<const KtNat16 *>(v.value.array.elements);
    return expect ? std::vector<KtNat16>{} : std::vector<KtNat16>(list, list + v.value.array.count);
  };
  // The hint asks for 901, which only "test other part" has. The range below asks for 900 and
  // finds "test part"; the bare part shares 16 with both lists but is offered by neither.
  EXPECT_EQ(offered(kHinted), std::vector<KtNat16>{kOtherPart});
  EXPECT_EQ(offered(kRanged), std::vector<KtNat16>{kPart});
  // Only the status matters here, and it is checked inside the lambda, so the empty result is
  // ignored.
  offered(kSize, kSnBad);
}

}  // namespace
