// Shader attributes of shader-holding entities: values by argument index, entity
// arguments, the companion question and the actions that reach them.

#include <algorithm>
#include <string>
#include <vector>

#include "kishaddb.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading_test.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

// These are indexes into the shader table. Each argument entry names kPicture as its parent, which
// ties it to the shader. The index lists read back further down are arrays of KtNat16, so an index
// chosen here has to fit in 16 bits.
constexpr KtNat32 kPicture = 7020, kFileName = 7021, kImage = 7022, kBacking = 7023, kSecond = 7024, kThird = 7025;
// The names have to match the table entries made in SetUp. "image" declares a default of 5 here
// and 0 in its table entry, so a test can tell which of the two was used. The number of rows is
// what the argument count of 5 in ActionsReachTheAttributes rests on.
constexpr Param kPictureParams[] = {
    {.name = "file name", .type = KI_TYPE_STRING, .flags = 0x1, .def = text(""), .version = 0x07060300u, .uid = 49},
    {.name = "image", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(5), .version = 0x07060300u, .uid = 50},
    {.name = "backing", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 51},
    {.name = "second backing", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 52},
    {.name = "third backing", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 53},
};

// Gives each test a fresh entity holding the "test picture" shader. The tests reach it through the
// entity functions, by descriptor, and through KiEntityAction, and both ways act on the same
// descriptor.
class ShentArgsTest : public ShadingTest {
 protected:
  _KtEntity *picture = nullptr;
  // The order matters: the shader is registered before KiShaderCreate asks for it by name, and the
  // table entries are in place before the entity is made, so that its descriptor answers with
  // index kPicture.
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(register_shader({.name = "test picture", .class_id = 0x50001, .version = 0x07060300u,
                               .params = kPictureParams}),
              0u);
    table_entry(kPicture, 1, kShadeShader, "test picture", ki::data_none());
    table_entry(kFileName, kPicture, 0x10A, "file name", ki::data_string(""));
    table_entry(kImage, kPicture, 0x103, "image", ki::data_float(0));
    table_entry(kBacking, kPicture, 0x134, "backing", ki::data_none());
    table_entry(kSecond, kPicture, 0x134, "second backing", ki::data_none());
    table_entry(kThird, kPicture, 0x134, "third backing", ki::data_none());
    picture = ks_sn_shader_create("picture", KiShaderCreate(0x50001, "test picture"));
    ASSERT_NE(picture, nullptr);
  }
  // SetUp can stop at a failed ASSERT before the entity exists, hence the null test. The entity
  // goes before the base fixture is taken down.
  void TearDown() override {
    if (picture) KiEntityDestroy(picture);
    ShadingTest::TearDown();
  }
  // Looked up from the entity at each call instead of being stored, so a test doesn't hold on to
  // an old pointer.
  KtSnShaderDesc *desc() const { return held(picture)->desc; }
  // Reads through the attribute layer with key 0x170002, the same key the tests write the value
  // with. EmbedTest has a function of the same name that returns something else.
  KtFloat image() const {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_shader_entity_get_attrib(picture, desc(), kImage, 0x170002, 0, &v), 0u);
    return v.value.flt;
  }
};

// The status tells a real change from a repeated one: the first write of 2.5 gives 0, the second
// gives kSnNothingChanged and leaves 2.5 in place. A key the entity doesn't know gives kSnBad, so
// the three outcomes stay distinct.
TEST_F(ShentArgsTest, TheSameValueTwiceChangesNothingTheSecondTime) {
  const _data v = ki::data_float(2.5f);
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &v), 0u);
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &v), kSnNothingChanged);
  EXPECT_FLOAT_EQ(image(), 2.5f);
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170077, 0, &v), kSnBad) << "unknown key";
}

// An argument compared with a value, the owner's own descriptor standing in for none;
// predefined arguments read and written only where the shader has them.
TEST_F(ShentArgsTest, ArgumentsCompareAndPredefinedArgumentsAnswerWhereTheyAre) {
  const _data v = ki::data_float(2.5f), other = ki::data_float(3.0f);
  ASSERT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &v), 0u);
  // Starts at 0 so that the first EXPECT_TRUE shows the call wrote it. The second comparison, 2.5
  // against 3.0, has to set it back to false.
  KtBoolean equal = 0;
  EXPECT_EQ(ks_sn_shader_entity_arg_has_value(picture, nullptr, kImage, &v, &equal), 0u);
  EXPECT_TRUE(equal);
  EXPECT_EQ(ks_sn_shader_entity_arg_has_value(picture, desc(), kImage, &other, &equal), 0u);
  EXPECT_FALSE(equal);
  // Without an owner there is no descriptor to fall back on, so leaving out both is an error.
  EXPECT_EQ(ks_sn_shader_entity_arg_has_value(nullptr, nullptr, kImage, &v, &equal), kSnBad);
  // The material interface has the predefined units switch, the picture shader none.
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  KtSnShaderDesc *interface = ks_sn_shader_entity_get_shader_desc(m);
  ASSERT_NE(interface, nullptr);
  _data units = ki::data_none();
  EXPECT_EQ(ks_sn_shader_entity_get_predef_arg(m, interface, "kimaterialunitsscale", &units), 0u);
  // Both values are written in turn and read back after each, so the test doesn't depend on how
  // the switch stands in a new material.
  const _data off = ki::data_bool(0), on = ki::data_bool(1);
  EXPECT_EQ(ks_sn_shader_entity_set_predef_arg(m, interface, "kimaterialunitsscale", &on), 0u);
  EXPECT_EQ(ks_sn_shader_entity_get_predef_arg(m, interface, "kimaterialunitsscale", &units), 0u);
  EXPECT_TRUE(units.value.boolean);
  EXPECT_EQ(ks_sn_shader_entity_set_predef_arg(m, interface, "kimaterialunitsscale", &off), 0u);
  // A null result pointer is accepted: the status alone then says whether the shader has the
  // argument, 0 here and 2 for the picture shader below.
  EXPECT_EQ(ks_sn_shader_entity_get_predef_arg(m, interface, "kimaterialunitsscale", nullptr), 0u);
  EXPECT_EQ(ks_sn_shader_entity_get_predef_arg(m, interface, "kimaterialunitsscale", &units), 0u);
  EXPECT_FALSE(units.value.boolean);
  EXPECT_EQ(ks_sn_shader_entity_get_predef_arg(picture, desc(), "kimaterialunitsscale", nullptr), 2u);
  EXPECT_EQ(ks_sn_shader_entity_set_predef_arg(picture, desc(), "kimaterialunitsscale", &on), 2u);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// The companion ("image" beside "file name") is offered its prototype default, 5.
TEST_F(ShentArgsTest, TheCompanionChangesOnlyWhenTheApplicationAnswersTwo) {
  // Each round starts with the image at 7 and sets a file name with flag 0x200, which raises
  // message 306 once. Answer 2 puts the companion at 5; answers 3 and 0 leave it at 7. Setting the
  // name succeeds whatever the answer is.
  for (KtInt32 answer : {2, 3, 0}) {
    SCOPED_TRACE(answer);
    _data seven = ki::data_float(7);
    // Puts the image away from its default of 5 again, since a companion already there raises no
    // question. The status is not checked because by the third round the image is still 7 from the
    // second, so nothing changes.
    ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &seven);
    Recorder rec(answer);
    // A different name each round, because writing the same one again would report
    // kSnNothingChanged instead of 0.
    _data name = ki::data_string(answer == 2 ? "a.tif" : answer == 3 ? "b.tif" : "c.tif");
    EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kFileName, 0x170002, 0x200, &name), 0u);
    EXPECT_EQ(rec.numbered(306).size(), 1u);
    EXPECT_FLOAT_EQ(image(), answer == 2 ? 5.0f : 7.0f);
  }
  // Nobody is asked without the flag, for a companion at its default already, or for
  // a value set back to its own default.
  const struct {
    KtNat32 flags;
    float image;
    const char *name;
  } silent[] = {{0, 7, "d.tif"}, {0x200, 5, "e.tif"}, {0x200, 7, ""}};
  for (const auto &row : silent) {
    SCOPED_TRACE(row.name);
    _data image_value = ki::data_float(row.image);
    ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &image_value);
    // This recorder would answer 2, so a question asked by mistake would also show as an image of
    // 5 in the rows that start at 7. In the row that starts at 5 the empty message list is the
    // only evidence.
    Recorder rec(2);
    _data name = ki::data_string(row.name);
    EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kFileName, 0x170002, row.flags, &name), 0u);
    EXPECT_TRUE(rec.numbered(306).empty());
    EXPECT_FLOAT_EQ(image(), row.image);
  }
}

TEST_F(ShentArgsTest, EntityArgumentsAreHeldOnceAndCopiedFromOthers) {
  _KtEntity *backing = ks_sn_shader_create("backing", KiShaderCreate(0x50001, "plain"));
  _data v = ki::data_none();
  // The value is put together by hand: the type says shader, while the pointer is that of the
  // entity holding it, not of the shader inside.
  v.type = KI_TYPE_SHADER;
  v.value.ptr = backing;
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kBacking, 0x170002, 0, &v), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kBacking), backing);
  // Setting the entity that is already held is recognised as no change, so it isn't attached a
  // second time or copied.
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kBacking, 0x170002, 0, &v), kSnNothingChanged);
  _data held_value = ki::data_none();
  // Key 0x170009 answers with the held entity itself. It applies to entity arguments, so the float
  // "image" below gives kSnBad.
  EXPECT_EQ(ks_sn_shader_entity_get_attrib(picture, desc(), kBacking, 0x170009, 0, &held_value), 0u);
  EXPECT_EQ(held_value.value.ptr, backing);
  EXPECT_EQ(ks_sn_shader_entity_get_attrib(picture, desc(), kImage, 0x170009, 0, &held_value), kSnBad);

  // An entity with a parent of its own stays there; a copy is taken.
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *other = ks_sn_shader_create("other", KiShaderCreate(0x50001, "plain"));
  // Gives the entity a parent before it is offered as an argument; that is the one difference from
  // the first case, where the very entity passed in was kept.
  ASSERT_EQ(ks_sn_entity_exchange(other, m, nullptr, EXCHANGE_ATTACH), 0u);
  v.value.ptr = other;
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kBacking, 0x170002, 0, &v), 0u);
  _KtEntity *now = ks_sn_shader_desc_get_entity_arg(desc(), kBacking);
  // A different pointer that isn't null shows that a copy was taken, and the parent check below
  // shows that the original was not pulled away from the material.
  EXPECT_NE(now, other);
  EXPECT_NE(now, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(other), m);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

TEST_F(ShentArgsTest, ActionsReachTheAttributes) {
  _data value = ki::data_float(7);
  // Action 0x8009 takes an index and a value, with no key; 0x000A below takes an index, a key and
  // a place for the result. What one writes, the other and image() read back.
  EXPECT_EQ(KiEntityAction(picture, 0x8009, KtNat32{kImage}, &value), 0u);
  EXPECT_FLOAT_EQ(image(), 7.0f);
  _data out = ki::data_none();
  EXPECT_EQ(KiEntityAction(picture, 0x000A, KtNat32{kImage}, KtNat32{0x170002}, &out), 0u);
  EXPECT_FLOAT_EQ(out.value.flt, 7.0f);
  // The index through the attribute key, and the argument count and list.
  _data index = ki::data_none();
  // Index 0 addresses the shader itself instead of one of its arguments.
  EXPECT_EQ(KiEntityAction(picture, 0x000A, KtNat32{0}, KtNat32{0x170025}, &index), 0u);
  EXPECT_EQ(index.value.nat32, kPicture);
  _data count = ki::data_none(), list = ki::data_none();
  EXPECT_EQ(KiEntityAction(picture, 0x000A, KtNat32{0}, KtNat32{0x170026}, &count), 0u);
  EXPECT_EQ(KiEntityAction(picture, 0x000A, KtNat32{0}, KtNat32{0x170027}, &list), 0u);
  EXPECT_EQ(count.value.nat32, 5u);
  EXPECT_EQ(list.value.array.count, count.value.nat32);
  // The other keys of the shader itself are the table's: its name among them.
  _data name = ki::data_none();
  EXPECT_EQ(KiEntityAction(picture, 0x000A, KtNat32{0}, KtNat32{0x170022}, &name), 0u);
  ASSERT_NE(name.value.string, nullptr);
  EXPECT_STREQ(name.value.string, "test picture");
  EXPECT_TRUE(KI_FAILED(KiEntityAction(picture, 0x000A, KtNat32{0}, KtNat32{0x170077}, &name)));
  EXPECT_TRUE(KI_FAILED(KiEntityAction(picture, 0x0077)));
  // Asking whether a change is allowed changes nothing.
  _data other_index = ki::data_nat32(20);
  // Flag 0x10000 turns the write into a question. The answer is 0 because this picture may be
  // written; ANewTableIndexNeedsTheRightToWrite gets 2 for the same question on one that may not.
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), 0, 0x170025, 0x10000, &other_index), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_index(desc()), kPicture);
}

// The shader's own attributes: its arguments leave the hidden ones out of the count
// and the list alike, wherever they stand; its capabilities as a class mask and as the
// shaders that share them; an entity held as an argument answers with what the
// parent's argument takes.
TEST_F(ShentArgsTest, TheShadersArgumentsAndCapabilitiesAreWhatItShows) {
  // Asks about the entity's own shader, index 0, and reports a failing key in hexadecimal.
  const auto ask = [](_KtEntity *e, KtNat32 key) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityAction(e, 0x000A, KtNat32{0}, key, &v), 0u) << std::hex << key;
    return v;
  };
  // "backing" is declared third and "third backing" last of the five, so a list that was merely
  // cut short to four would pass for the last one but fail for the other.
  for (const char *name : {"backing", "third backing"}) {
    SCOPED_TRACE(name);
    // The flag goes on this entity's own shader, not on the table entry, so the count and list
    // have to look at the shader in hand.
    ASSERT_EQ(KiShaderSetArgFlags(static_cast<_KtShader *>(desc()->shader), name, 0x4u), 0u);  // hidden
    const _data count = ask(picture, 0x170026), list = ask(picture, 0x170027);
    EXPECT_EQ(count.value.nat32, 4u);
    ASSERT_EQ(list.value.array.count, 4u);
    const auto *indices = static_cast<const KtNat16 *>(list.value.array.elements);
    for (KtNat32 i = 0; i < 4; ++i) EXPECT_NE(indices[i], std::string(name) == "backing" ? kBacking : kThird);
    // Cleared again before the next name; otherwise two arguments would be hidden and the count
    // would be 3 instead of 4.
    ASSERT_EQ(KiShaderSetArgFlags(static_cast<_KtShader *>(desc()->shader), name, 0), 0u);
  }
  _KtEntity *style = ks_sn_render_style_create("style", KiShaderCreate(0x8C0001, "test style"));
  ASSERT_NE(style, nullptr);
  auto *mask = static_cast<_KtMask>(ask(style, 0x17002B).value.ptr);
  ASSERT_NE(mask, nullptr);
  EXPECT_GT(ks_sn_mask_flag_in_mask(mask, 16), 0);
  EXPECT_GT(ks_sn_mask_flag_in_mask(mask, 117), 0);
  const _data sharing = ask(style, 0x17002C);
  const auto *shaders = static_cast<const KtNat16 *>(sharing.value.array.elements);
  // std::find returns the end pointer when the index is absent, so a result other than the end
  // means that 7001 is in the list.
  EXPECT_NE(std::find(shaders, shaders + sharing.value.array.count, 7001), shaders + sharing.value.array.count)
      << "the style itself has its own capabilities";
  EXPECT_EQ(KiEntityDestroy(style), 0u);
  // Held under "backing": the argument's answer, as the table gives it for the argument.
  _KtEntity *backing = ks_sn_shader_create("backing", KiShaderCreate(0x50001, "test stripes"));
  ASSERT_NE(backing, nullptr);
  _data held = ki::data_none();
  held.type = KI_TYPE_SHADER;
  held.value.ptr = backing;
  ASSERT_EQ(KiEntityAction(picture, 0x8009, KtNat32{kBacking}, &held), 0u);
  _data of_argument = ki::data_none();
  // The expected answer comes from the parent's table entry for kBacking. The held entity is then
  // asked the same key about itself, index 0, and has to give as many shaders.
  ASSERT_EQ(ks_sn_shader_query_arg(desc()->shader, kBacking, 0x17002C, 0, &of_argument), 0u);
  const _data of_held = ask(backing, 0x17002C);
  EXPECT_EQ(of_held.value.array.count, of_argument.value.array.count);
  EXPECT_EQ(of_held.type, KtNat32{KI_TYPE_NAT16_ARRAY});
}

// A journalled action records its arguments; a read records the value it read last.
TEST_F(ShentArgsTest, JournalledActionsRecordTheirArguments) {
  _data value = ki::data_float(7), out = ki::data_none();
  const struct {
    KtNat32 id;
    std::vector<KtEntityWord> args;
    const char *written;
  } cases[] = {
      {0x000A | KI_ENTITY_VAR_QUERY, {kImage, 0x170002, reinterpret_cast<KtEntityWord>(&out)}, "KiEntityAction 7022 1507330 ADV"},
      {0x0012 | KI_ENTITY_VAR_QUERY, {301, 0}, "KiEntityAction 301"},
      {0x0013 | KI_ENTITY_VAR_QUERY, {0x170001}, "KiEntityAction 1507329"},
      {0x8009 | KI_ENTITY_VAR_QUERY, {kImage, reinterpret_cast<KtEntityWord>(&value)}, "KiDataSetFloat ADV 7"},
      {0x800B | KI_ENTITY_VAR_QUERY, {kImage, 0x170002, reinterpret_cast<KtEntityWord>(&value)},
       "KiEntityAction 7022 1507330 ADV"},
      {0x800F | KI_ENTITY_VAR_QUERY, {0x3}, "KiEntityAction 0x00000003"},
      {0x000A, {kImage, 0x170002, reinterpret_cast<KtEntityWord>(&out)}, "KiEntityAction 7022 1507330 ADV"},
  };
  sntest::JournalCapture capture;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    // The action is given a pointer it may write through, while the table of cases is const, so
    // each case works on a copy of its arguments.
    std::vector<KtEntityWord> args = c.args;
    const std::string text = capture.record("KiEntityAction", [&] {
      // Calls the entity's action function directly with the argument words in an array. The
      // journal bit is added here, so the rows differ only in their ids and arguments; the last
      // row drops KI_ENTITY_VAR_QUERY and still records the same text as the first.
      EXPECT_FALSE(KI_FAILED(ks_sn_shader_entity_action(picture, desc(), c.id | KI_ENTITY_VAR_JOURNAL, args.data())));
    });
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
  }
}

// Merging takes an entity argument the destination lacks, moved over from the source,
// unless flag 0x8 keeps the destination as it is.
TEST_F(ShentArgsTest, MergingMovesAnEntityArgumentTheDestinationLacks) {
  // The round with 0x8 has to come first: it needs a picture without a backing, and the round
  // without the flag leaves one there.
  for (KtNat32 flags : {0x8u, 0u}) {
    SCOPED_TRACE(flags);
    _KtEntity *source = ks_sn_shader_create("source", KiShaderCreate(0x50001, "test picture"));
    ASSERT_NE(source, nullptr);
    _KtEntity *backing = ks_sn_shader_create("backing", KiShaderCreate(0x50001, "test stripes"));
    _data held = ki::data_none();
    held.type = KI_TYPE_SHADER;
    held.value.ptr = backing;
    ASSERT_EQ(KiEntityAction(source, 0x8009, KtNat32{kBacking}, &held), 0u);
    // The helper is named in full because the local value "held" hides it in this scope.
    ASSERT_EQ(ks_sn_shader_entity_merge(picture, desc(), source, ShadingTest::held(source)->desc, KI_MASK_ALL, flags),
              0u);
    KtSnShaderDesc *from = ShadingTest::held(source)->desc;
    if (flags) {
      EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kBacking), nullptr);
      EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(from, kBacking), backing);
    } else {
      EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(desc(), kBacking), backing);
      // The entity is moved, not shared: its parent is now the picture and the source no longer
      // lists it. Destroying the source below therefore leaves the picture's argument in place.
      EXPECT_EQ(ks_sn_entity_get_parent(backing), picture);
      EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(from, kBacking), nullptr);
    }
    EXPECT_EQ(KiEntityDestroy(source), 0u);
  }
}

// A merge writes the destination with its owner's rights: a destination the caller
// may not write is refused and keeps its value.
TEST_F(ShentArgsTest, AMergeWritesOnlyADestinationTheCallerMayWrite) {
  KtApplContext *c = ks_sn_appl();
  ASSERT_NE(c, nullptr);
  // The access mode belongs to the application context, not to the entity, so it has to be saved
  // and put back around each change.
  const KtNat32 mode = c->access_mode;
  const struct {
    const char *label;
    bool foreign;  // the destination another user's, which others may only read
    KtStatus status;
    KtFloat image;
  } cases[] = {
      {"the caller's", false, 0, 0.5f},
      {"another's", true, 0x20000402u, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.label);
    _data zero = ki::data_float(0);
    // Starts each round from 0, so a 0.5 found afterwards can only have come from the merge. Flag
    // 0x20 leaves out the check for the right to write.
    ASSERT_FALSE(KI_FAILED(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0x20, &zero)));
    _KtEntity *source = ks_sn_shader_create("source", KiShaderCreate(0x50001, "test picture"));
    ASSERT_NE(source, nullptr);
    KtSnShaderDesc *from = ShadingTest::held(source)->desc;
    _data half = ki::data_float(0.5f);
    ASSERT_EQ(ks_sn_shader_entity_set_attrib(source, from, kImage, 0x170002, 0, &half), 0u);
    if (k.foreign) {
      c->access_mode = 0x1u << 6;  // others: read
      // Packs group 3 above user 5, which makes the picture another user's. The access check that
      // follows confirms that writing really is denied before the merge is tried.
      picture->item->user_spec = (3u << kSnGroupShift) | 5u;
      ASSERT_EQ(ks_sn_entity_get_access(picture, 0x2, 0x10000), 0u);
    }
    // Compares just the bits of the refusal status, so other bits a merge may return don't matter.
    // The mask includes 0x2, so the answer 2 given for a different shader would fail the first row
    // too.
    EXPECT_EQ(ks_sn_shader_entity_merge(picture, desc(), source, from, KI_MASK_ALL, 0) & 0x20000402u, k.status);
    // Put back before the ASSERT below, whose early return would otherwise leave the changed mode
    // behind.
    c->access_mode = mode;
    picture->item->user_spec = 0;
    _data v = ki::data_none();
    ASSERT_EQ(ks_sn_shader_entity_get_attrib(picture, desc(), kImage, 0x170002, 0, &v), 0u);
    EXPECT_FLOAT_EQ(v.value.flt, k.image);
    EXPECT_EQ(KiEntityDestroy(source), 0u);
  }
}

// Arguments are put at the front of the list both here and on reading, so one round trip turns the
// order over. The list can't be relied on to keep its order through an archive; the indexes tie
// each entity to its argument.
TEST_F(ShentArgsTest, ArchivedEntityArgumentsComeBackInTheOppositeOrder) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  const struct {
    KtNat32 index;
    const char *name;
  } args[] = {{kBacking, "A"}, {kSecond, "B"}, {kThird, "C"}};
  for (const auto &a : args)
    ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc(), a.index,
                                            ks_sn_shader_create(a.name, KiShaderCreate(0x50001, "plain"))),
              0u);
  std::vector<_KtEntity *> back = round_trip({picture});
  ASSERT_EQ(back.size(), 1u);
  const KtSnShaderDescArg *n = held(back[0])->desc->args;
  for (const auto &a : args) {  // written C, B, A (newest first), read back A, B, C
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->index, a.index);
    char name[3072];
    ASSERT_EQ(ks_sn_entity_get_name(n->entity, name), 0u);
    EXPECT_STREQ(name, a.name);
    n = n->next;
  }
  // The list has to end after the three entries, so nothing was read twice.
  EXPECT_EQ(n, nullptr);
  // The run-time copy takes the arguments' shaders.
  auto *run_time = static_cast<_KtShader *>(get(back[0], 0x41).value.ptr);
  ASSERT_NE(run_time, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(run_time, "third backing", &v), 0u);
  EXPECT_NE(v.value.ptr, nullptr);
  for (_KtEntity *x : back) KiEntityDestroy(x);
}

TEST_F(ShentArgsTest, ANewTableIndexNeedsTheRightToWrite) {
  // An entity of another user and group, which others may only read.
  KtApplContext *c = ks_sn_appl();
  ASSERT_NE(c, nullptr);
  const KtNat32 mode = c->access_mode;
  c->access_mode = 0x1u << 6;  // others: read
  picture->item->user_spec = (3u << kSnGroupShift) | 5u;
  ASSERT_EQ(ks_sn_entity_get_access(picture, 0x2, 0x10000), 0u);
  _data other = ki::data_nat32(20);
  // The refusal for lack of rights is 0x20000402 when the write is really tried, and 2 when it is
  // only asked about. In both cases the index stays kPicture.
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), 0, 0x170025, 0, &other), 0x20000402u);
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), 0, 0x170025, 0x10000, &other), 2u) << "asked only";
  EXPECT_EQ(ks_sn_shader_desc_get_index(desc()), kPicture);
  _data v = ki::data_float(1);
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &v), 0x20000402u);
  // Flag 0x20 leaves the check out.
  EXPECT_EQ(ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0x20, &v), 0u);
  // Mode and owner are restored before TearDown destroys the picture.
  c->access_mode = mode;
  picture->item->user_spec = 0;
}

}  // namespace

/* ---- embedded textures and merging ---------------------------------------------------------------------------- */

namespace {

using namespace sntest;
using namespace ki::shframe;

// "test texture" takes its picture from a file into an image.
constexpr KtNat32 kTexture = 7030, kTextureName = 7031, kTextureImage = 7032, kTextureScale = 7033;
// "file name" and "image" are the arguments the embedding action works with. Here "image" is a
// pointer, where the picture shader has a float of that name; "scale" plays no part in embedding
// and serves the merge test.
constexpr Param kTextureParams[] = {
    {.name = "file name", .type = KI_TYPE_STRING, .flags = 0x1, .def = text(""), .version = 0x07060300u, .uid = 49},
    {.name = "image", .type = KI_TYPE_POINTER, .flags = 0x1, .version = 0x07060300u, .uid = 50},
    {.name = "scale", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 51}};

// The image reader: "*.img" names read as a one-pixel image, other names do not.
int g_reads = 0;
// Counts each call, including those that read nothing. The length is tested before substr because
// size() - 4 would wrap round for a short name and substr would throw. For "a.img" the size is 5,
// so substr(1) gives ".img". A null name counts as empty.
KtImage *read_image(const char *name) {
  ++g_reads;
  const std::string n = name ? name : "";
  if (n.size() < 4 || n.substr(n.size() - 4) != ".img") return nullptr;
  KtImage *image = KiImageCreate();
  if (image) image->width = image->height = 1;
  return image;
}

// Builds on the picture fixture so that a merge between two different shaders can be tried with
// both entities at hand.
class EmbedTest : public ShentArgsTest {
 protected:
  void SetUp() override {
    ShentArgsTest::SetUp();
    ASSERT_EQ(register_shader({.name = "test texture", .class_id = 0x50001, .version = 0x07060300u,
                               .params = kTextureParams}),
              0u);
    table_entry(kTexture, 1, kShadeShader, "test texture", ki::data_none());
    table_entry(kTextureScale, kTexture, 0x103, "scale", ki::data_float(1));
    table_entry(kTextureImage, kTexture, 0x10B, "image", ki::data_none());
    table_entry(kTextureName, kTexture, 0x18A, "file name", ki::data_string(""));
    // The reader in force is saved before it is replaced, since TearDown puts it back. The counter
    // is a global, so it starts again from 0 for each test.
    reader = KiCallBackGet(KI_CALLBACK_DRIVER_IMAGE_READ);
    ASSERT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_IMAGE_READ, ki::as_func(read_image)), 0u);
    g_reads = 0;
    texture = ks_sn_shader_create("texture", KiShaderCreate(0x50001, "test texture"));
    ASSERT_NE(texture, nullptr);
  }
  void TearDown() override {
    if (texture) {
      // The image is fetched through the texture's shader, so it has to be destroyed while the
      // entity still exists.
      if (KtImage *i = image()) KiImageDestroy(i);
      KiEntityDestroy(texture);
    }
    KiCallBackSet(KI_CALLBACK_DRIVER_IMAGE_READ, reader);
    ShentArgsTest::TearDown();
  }
  KtSnShaderDesc *tdesc() const { return held(texture)->desc; }
  // Hides the base fixture's function of the same name, which returns the picture's float. It
  // reads the shader directly, past the attribute layer.
  KtImage *image() const {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(tdesc()->shader), "image", &v), 0u);
    return static_cast<KtImage *>(v.value.ptr);
  }
  // Copies the text into a std::string, so the result stays valid after the action clears or
  // replaces the argument. A null string reads as empty.
  std::string file_name() const {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(tdesc()->shader), "file name", &v), 0u);
    return v.value.string ? v.value.string : "";
  }
  // Writes the shader's argument directly, so neither the companion question nor the check for
  // write access comes into play.
  void name(const char *file) {
    _data v = ki::data_string(file);
    ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(tdesc()->shader), "file name", &v), 0u);
  }
  KtStatus embed(KtNat32 flags) { return KiEntityAction(texture, 0x800F, flags); }
  KtFunc reader = nullptr;
  _KtEntity *texture = nullptr;
};

TEST_F(EmbedTest, TheFileBecomesTheImageAndItsNameGoesUnlessKept) {
  name("a.img");
  // Flag 0x1 is needed for more than its own check: the name it keeps is what the last embed of
  // this test reads again.
  ASSERT_EQ(embed(0x1), 0u);
  KtImage *first = image();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(file_name(), "a.img") << "kept with 0x1";
  // Flag 0x2 keeps an image already there: nothing is read.
  ASSERT_EQ(embed(0x2), 0u);
  EXPECT_EQ(image(), first);
  EXPECT_EQ(g_reads, 1);
  // Without 0x2 the file is read again; the image before goes, and the name too.
  ASSERT_EQ(embed(0), 0u);
  // Tested against null and not against the first image, because the new one may lie at the
  // address the old one had. The read count going from 1 to 2 is what shows that it was replaced.
  EXPECT_NE(image(), nullptr);
  EXPECT_EQ(g_reads, 2);
  EXPECT_EQ(file_name(), "");
}

TEST_F(EmbedTest, NothingToReadOrNoImageArgumentAndAnArgumentThatRefusesTheImage) {
  EXPECT_EQ(embed(0), kSnBad) << "no file name";
  name("missing.tif");
  EXPECT_EQ(embed(0), kSnBad) << "not readable";
  EXPECT_EQ(image(), nullptr);
  EXPECT_EQ(file_name(), "missing.tif");
  // A shader without an "image" has nothing to embed.
  _KtEntity *stripes = ks_sn_shader_create("stripes", KiShaderCreate(0x50001, "test stripes"));
  ASSERT_NE(stripes, nullptr);
  // Having no image argument counts as success, unlike a missing or unreadable file, which gives
  // kSnBad.
  EXPECT_EQ(KiEntityAction(stripes, 0x800F, KtNat32{0}), 0u);
  KiEntityDestroy(stripes);
  // A read-only image: the image read is let go again (ASan: no leak), the name stays.
  name("b.img");
  _data read_only = ki::data_bits(0x40000008u);
  ASSERT_EQ(ks_sn_shader_entity_set_attrib(texture, tdesc(), kTextureImage, 0x170010, 0, &read_only), 0u);
  EXPECT_EQ(embed(0), 0x20000402u);
  // One call for "missing.tif" and one for "b.img". The attempt without a name never reached the
  // reader, and the read-only argument was refused only after the file had been read.
  EXPECT_EQ(g_reads, 2);
  EXPECT_EQ(image(), nullptr);
  EXPECT_EQ(file_name(), "b.img");
}

TEST_F(EmbedTest, MergingTakesTheSourcesArgumentsOfTheSameShaderOnly) {
  _KtEntity *source = ks_sn_shader_create("source", KiShaderCreate(0x50001, "test texture"));
  ASSERT_NE(source, nullptr);
  KtSnShaderDesc *from = held(source)->desc;
  _data scale = ki::data_float(3);
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(from->shader), "scale", &scale), 0u);
  // Reads the scale from any descriptor given, so that source and destination can be compared in
  // the same way.
  auto scale_of = [](KtSnShaderDesc *d) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(d->shader), "scale", &v), 0u);
    return v.value.flt;
  };
  // Another shader's: nothing changes.
  _data five = ki::data_float(5);
  ks_sn_shader_entity_set_attrib(picture, desc(), kImage, 0x170002, 0, &five);
  // Both shaders have a "file name" and an "image", but equal names are not enough: the picture
  // refuses the texture's arguments with 2, and both sides keep their values.
  EXPECT_EQ(ks_sn_shader_entity_merge(picture, desc(), source, from, KI_MASK_ALL, 0), 2u);
  EXPECT_FLOAT_EQ(scale_of(from), 3.0f);
  EXPECT_FLOAT_EQ(ShentArgsTest::image(), 5.0f);
  // Flag 0x8 keeps the destination's values; without it the source's come in.
  EXPECT_EQ(ks_sn_shader_entity_merge(texture, tdesc(), source, from, KI_MASK_ALL, 0x8), 0u);
  EXPECT_FLOAT_EQ(scale_of(tdesc()), 1.0f);
  EXPECT_EQ(ks_sn_shader_entity_merge(texture, tdesc(), source, from, KI_MASK_ALL, 0), 0u);
  EXPECT_FLOAT_EQ(scale_of(tdesc()), 3.0f);
  KiEntityDestroy(source);
}

}  // namespace
