// The session manager's control keys, call-back table and processes.

#include <algorithm>
#include <cmath>

#include "ki_scene.h"
#include "ki_sesman.h"
#include "ki_session_view.h"
#include "ki_shading.h"
#include "api/sn_controls.h"
#include "scene/sn_primitive.h"
#include "sn_test.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

// Reads and writes the session manager's settings by numeric key, looks up functions by call-back
// id, and runs processes by number. The get helper checks the status itself, while set hands it
// back for the test to judge. Where a key affects something else, the test looks there too: at a
// related key, the search lists, the item tree or the module's controls. The last test installs
// fake renderer modules and counts the execute calls that reach them.
class ControlsTest : public SnTest {
 protected:
  _data get(KtNat32 key, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_control_get(key, &v), expect) << std::hex << key;
    return v;
  }
  KtStatus set(KtNat32 key, _data v) { return ks_sn_control_set(key, &v); }
  static _data real(KtDouble d) {
    _data v = ki::data_none();
    v.type = KI_TYPE_DOUBLE;
    v.value.dbl = d;
    return v;
  }
};

TEST_F(ControlsTest, DefaultsAndTypes) {
  struct Case {
    KtNat32 key;
    KtType type;
    // One field serves each kind of number in the table, because a double holds 32-bit integers
    // exactly.
    KtDouble number;  // bits, Nat32, Boolean or double
  };
  const Case cases[] = {
      {0x170001, KI_TYPE_BITFIELD, 0x2017F},   {0x170004, KI_TYPE_NAT32, 0x07070300},
      {0x170008, KI_TYPE_BITFIELD, 0},         {0x170012, KI_TYPE_BITFIELD, 3},
      {0x170013, KI_TYPE_BOOLEAN, 1},          {0x170014, KI_TYPE_BOOLEAN, 0},
      {0x170032, KI_TYPE_BITFIELD, 0},         {0x170033, KI_TYPE_NAT32, 5},
      {0x170035, KI_TYPE_BITFIELD, 0},         {0x170036, KI_TYPE_BITFIELD, 0},
      {0x170037, KI_TYPE_DOUBLE, 1.0},         {0x170038, KI_TYPE_BITFIELD, 0x08440005},
      {0x170039, KI_TYPE_BITFIELD, 0},         {0x17003A, KI_TYPE_DOUBLE, 0.2},
      {0x17003B, KI_TYPE_DOUBLE, 1.0},         {0x170040, KI_TYPE_DOUBLE, 1.0},
      {0x17003C, KI_TYPE_DOUBLE, 1.0},         {0x17003F, KI_TYPE_DOUBLE, 1.0},
      {0x170041, KI_TYPE_DOUBLE, 0.0},         {0x170042, KI_TYPE_DOUBLE, 1.0},
      {0x170044, KI_TYPE_DOUBLE, 1.0},         {0x170046, KI_TYPE_DOUBLE, 1.0},
  };
  for (const Case &c : cases) {
    const _data v = get(c.key);
    // The type has to be right before the value is read, since it decides which union member the
    // next line takes.
    ASSERT_EQ(v.type, c.type) << std::hex << c.key;
    const KtDouble n = c.type == KI_TYPE_DOUBLE ? v.value.dbl : static_cast<KtDouble>(v.value.nat32);
    EXPECT_EQ(n, c.number) << std::hex << c.key;
  }
  const _data path = get(0x170002);
  EXPECT_EQ(path.type, KI_TYPE_STRING);
  // An unset path reads as a null string, not an empty one.
  EXPECT_EQ(path.value.string, nullptr);
  EXPECT_STREQ(get(0x170005).value.string, "unknown");
  EXPECT_STREQ(get(0x170006).value.string, "english_uk");
  EXPECT_EQ(get(0x170007).value.string, nullptr);
  const _data colour = get(0x170034);
  EXPECT_EQ(colour.value.colour.r, 1.0f);
  EXPECT_EQ(colour.value.colour.g, 0.0f);
  EXPECT_EQ(colour.value.colour.b, 1.0f);
  const _data mask = get(0x17000B);
  EXPECT_EQ(mask.type, KI_TYPE_POINTER);
  EXPECT_EQ(mask.value.ptr, KI_MASK_NONE);
  // Without an application handler the key answers the default handler's address rather than null.
  EXPECT_EQ(get(0x170003).value.func, ki::as_func(sn_notify_default_handler));
  // These two have no default function, but still report the function type with a null value.
  for (KtNat32 key : {0x170009u, 0x17000Au}) {
    const _data device = get(key);
    EXPECT_EQ(device.type, KI_TYPE_FUNC) << std::hex << key;
    EXPECT_EQ(device.value.func, nullptr) << std::hex << key;
  }
  const _data shaders = get(0x170010);
  EXPECT_EQ(shaders.type, KI_TYPE_STRING);
  EXPECT_EQ(shaders.value.string, nullptr);
}

// Controls that keep what they are given read it back as their type says.
TEST_F(ControlsTest, StoredValuesReadBack) {
  struct Case {
    KtNat32 key;
    _data value;
  };
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{0.25f, 0.5f, 0.75f};
  // Serves only as a non-null address to store and compare; it is not called through these keys.
  const KtFunc device = ki::as_func(ks_sn_control_get);
  std::vector<Case> cases = {
      {0x170001, ki::data_bits(0x17u)}, {0x170009, ki::data_func(device)}, {0x17000A, ki::data_func(device)},
      {0x170013, ki::data_bool(0)},     {0x170014, ki::data_bool(1)},      {0x170033, ki::data_nat32(0)},
      {0x170034, colour},               {0x170032, ki::data_bits(0x21u)},
  };
  // Each key gets its own value, from 0.01 for 0x17003A to 0.13 for 0x170046, so two keys sharing
  // one field would read back wrongly. Key 0x170037 is left out because it replaces small factors;
  // it has its own test.
  for (KtNat32 key = 0x17003A; key <= 0x170046; ++key) cases.push_back({key, real(0.01 * (key - 0x170039))});
  for (const Case &c : cases) {
    ASSERT_EQ(set(c.key, c.value), 0u) << std::hex << c.key;
    const _data back = get(c.key);
    EXPECT_EQ(back.type, c.value.type) << std::hex << c.key;
    switch (c.value.type) {
      case KI_TYPE_DOUBLE: EXPECT_EQ(back.value.dbl, c.value.value.dbl) << std::hex << c.key; break;
      case KI_TYPE_FUNC: EXPECT_EQ(back.value.func, c.value.value.func) << std::hex << c.key; break;
      case KI_TYPE_BOOLEAN: EXPECT_EQ(back.value.boolean, c.value.value.boolean) << std::hex << c.key; break;
      case KI_TYPE_COLOUR:
        // These fractions are exact in binary, so plain equality holds after storing them.
        EXPECT_EQ(back.value.colour.r, 0.25f);
        EXPECT_EQ(back.value.colour.g, 0.5f);
        EXPECT_EQ(back.value.colour.b, 0.75f);
        break;
      default: EXPECT_EQ(back.value.nat32, c.value.value.nat32) << std::hex << c.key; break;
    }
  }
  // Comes from the first case: key 0x170001 writes through to the item tree.
  EXPECT_EQ(ks_sn_tree()->default_item_flags, 0x17u);  // the flags of new items
}

TEST_F(ControlsTest, HandlerLocaleAndCustomiseGoToTheirUnits) {
  const KtFunc mine = ki::as_func(Recorder::handle);
  ASSERT_EQ(set(0x170003, ki::data_func(mine)), 0u);
  EXPECT_EQ(get(0x170003).value.func, mine);
  ASSERT_EQ(set(0x170003, ki::data_func(KtFunc{})), 0u);  // null: the default again
  EXPECT_EQ(get(0x170003).value.func, ki::as_func(sn_notify_default_handler));
  // Both locale keys refuse an empty and a null string, and the language read afterwards is still
  // the default.
  for (const char *bad : {"", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(set(0x170006, ki::data_string(bad)), 0x20000012u);
    EXPECT_EQ(set(0x170005, ki::data_string(bad)), 0x20000012u);
  }
  EXPECT_STREQ(get(0x170006).value.string, "english_uk");
  ASSERT_EQ(set(0x170006, ki::data_string("german")), 0u);
  EXPECT_STREQ(get(0x170006).value.string, "german");
  // The name after the four colons becomes the language under 0x170006, while 0x170005 itself goes
  // on reading "unknown".
  ASSERT_EQ(set(0x170005, ki::data_string("::::french")), 0u);
  EXPECT_STREQ(get(0x170006).value.string, "french");
  EXPECT_STREQ(get(0x170005).value.string, "unknown");
}

TEST_F(ControlsTest, KeysThatCannotBeSetOrReadAreRefused) {
  // Being readable does not make a key settable: 0x170004 has a default in the first test but is
  // refused here. The last two lie just outside the range of keys used in these tests.
  for (KtNat32 key : {0x170004u, 0x170011u, 0x170015u, 0x170016u, 0x17000Cu, 0x170020u, 0x170000u, 0x170047u})
    EXPECT_EQ(set(key, ki::data_bits(1)), 0x20000012u) << std::hex << key;
  // The helper does the checking through its second argument, so its result is dropped.
  for (KtNat32 key : {0x17000Fu, 0x170017u, 0x170031u, 0x170047u}) get(key, 0x20000012u);
}

TEST_F(ControlsTest, TheDataFolderIsSetOnce) {
  Folder data;
  // The refused attempts must not use up the one chance to set the folder, which succeeds just
  // below.
  for (const char *bad : {"", static_cast<const char *>(nullptr)})
    EXPECT_EQ(set(0x170007, ki::data_string(bad)), 0x20000012u);
  EXPECT_EQ(get(0x170007).value.string, nullptr);
  ASSERT_EQ(set(0x170007, ki::data_string(data.path.c_str())), 0u);
  // The folder is searched first for data, its textures/trees for trees.
  KtSnFiles &files = ks_sn_module()->files;
  // Asserted, not just expected, because the next statement reads element 0.
  ASSERT_EQ(files.contexts[0].items.count, 1u);
  EXPECT_STREQ(static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&files.contexts[0].items, 0))->folder,
               data.path.c_str());
  ASSERT_EQ(files.contexts[2].items.count, 1u);
  EXPECT_EQ(std::string(static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&files.contexts[2].items, 0))->folder),
            data.path + "/textures/trees");
  // The second folder is refused and the first stays in force.
  EXPECT_EQ(set(0x170007, ki::data_string("/elsewhere")), 0x20000012u);
  EXPECT_STREQ(get(0x170007).value.string, data.path.c_str());
  EXPECT_EQ(set(0x170002, ki::data_string("/archives/here")), 0u);
  // The path under 0x170002 feeds a third search list, apart from the two filled by the data
  // folder.
  EXPECT_EQ(ks_sn_module()->files.contexts[1].items.count, 1u);
}

TEST_F(ControlsTest, ManagerFlagsDeriveTheMouseBitsAndThumbnailKinds) {
  KtSnControls &c = ks_sn_module()->controls;
  // The top bits 01 mean add, so 4 joins an empty word. The mouse bits under 0x170032 and the
  // thumbnail mode follow from the flags.
  ASSERT_EQ(set(0x170008, ki::data_bits(0x40000004u)), 0u);
  EXPECT_EQ(get(0x170008).value.bits, 0x4u);
  EXPECT_EQ(get(0x170032).value.bits, 0x9u);
  EXPECT_EQ(c.thumbnail_mode, 3u);
  // With the top bits clear the word is replaced, so the earlier 4 is gone and only 0x100 remains.
  // The thumbnail mode changes, but the mouse bits keep their value.
  ASSERT_EQ(set(0x170008, ki::data_bits(0x100u)), 0u);
  EXPECT_EQ(get(0x170008).value.bits, 0x100u);
  EXPECT_EQ(get(0x170032).value.bits, 0x9u);  // left alone
  EXPECT_EQ(c.thumbnail_mode, 7u);
  // Adds 0x90 to the flags; the mouse bits gain 0x30 and 0x80 on top of 0x9, which makes 0xB9.
  ASSERT_EQ(set(0x170008, ki::data_bits(0x40000090u)), 0u);
  EXPECT_EQ(get(0x170032).value.bits, 0x9u | 0x30u | 0x80u);
  // The flag-word operation on the plain bit-field controls.
  for (KtNat32 key : {0x170035u, 0x170036u, 0x170038u, 0x170039u}) {
    // The first write replaces whatever default the key had. From there 6 loses bit 2 and becomes
    // 4, and toggling bit 1 gives 5.
    ASSERT_EQ(set(key, ki::data_bits(0x6u)), 0u);
    ASSERT_EQ(set(key, ki::data_bits(0x80000002u)), 0u);  // clear
    ASSERT_EQ(set(key, ki::data_bits(0xC0000001u)), 0u);  // toggle
    EXPECT_EQ(get(key).value.bits, 0x5u) << std::hex << key;
  }
}

TEST_F(ControlsTest, TheLightPrimitiveScaleRefusesTooSmallFactors) {
  struct Case {
    KtDouble given, stored;
  };
  // Zero, negative and tiny factors are stored as 1. The fourth row sits on the limit: 1e-5f
  // widened to double is slightly below 1e-5, so it passes only if the limit is the float value
  // too.
  const Case cases[] = {{0.0, 1.0}, {-2.0, 1.0}, {1e-6, 1.0}, {static_cast<KtDouble>(1e-5f), static_cast<KtDouble>(1e-5f)},
                        {3.5, 3.5}};
  for (const Case &c : cases) {
    // A replaced factor still answers 0, so the caller learns of the change only by reading back.
    ASSERT_EQ(set(0x170037, real(c.given)), 0u);
    EXPECT_EQ(get(0x170037).value.dbl, c.stored) << c.given;
  }
  // NaN is kept, unlike other unusable factors. It is checked with isnan because NaN does not
  // equal itself.
  ASSERT_EQ(set(0x170037, real(NAN)), 0u);
  EXPECT_TRUE(std::isnan(get(0x170037).value.dbl));
  ASSERT_EQ(set(0x170040, real(0.7)), 0u);
  EXPECT_EQ(get(0x170040).value.dbl, 0.7);
}

TEST_F(ControlsTest, OnlyTheMaterialNameHookMayBeReplaced) {
  const KtFunc standard = ki::as_func(ks_sn_primitive_get_material_name_from_entity);
  KtFunc f = nullptr;
  // The first argument chooses the direction: 0 reads the entry into f, 1 writes it from there.
  ASSERT_EQ(ks_sn_callback(0, 0x170001, &f), 0u);
  EXPECT_EQ(f, standard);
  KtFunc mine = ki::as_func(ks_sn_control_get);
  ASSERT_EQ(ks_sn_callback(1, 0x170001, &mine), 0u);
  ASSERT_EQ(ks_sn_callback(0, 0x170001, &f), 0u);
  EXPECT_EQ(f, mine);
  // Writing null does not leave the hook empty but brings the standard function back.
  KtFunc none = nullptr;
  ASSERT_EQ(ks_sn_callback(1, 0x170001, &none), 0u);
  ASSERT_EQ(ks_sn_callback(0, 0x170001, &f), 0u);
  EXPECT_EQ(f, standard);
  struct Api {
    KtNat32 n;
    KtFunc function;
  };
  // The number is an offset from 0x170400, so 41 stands for id 0x170429.
  const Api apis[] = {{0, ki::as_func(KiSessionTextOutput)},       {27, ki::as_func(KiEntitySave)},
                      {41, ki::as_func(KiEntityDestroy)},          {77, ki::as_func(KiEntityCreateArchive)},
                      {92, ki::as_func(KiSessionManagerInitialise)}, {176, ki::as_func(KsShaderTableModify)}};
  for (const Api &api : apis) {
    f = nullptr;
    ASSERT_EQ(ks_sn_callback(0, 0x170400 + api.n, &f), 0u) << api.n;
    EXPECT_EQ(f, api.function) << api.n;
  }
  // Function ids can be read but not replaced; 41 was read successfully in the loop above.
  EXPECT_EQ(ks_sn_callback(1, 0x170400 + 41, &mine), 0x20000012u);
  EXPECT_EQ(ks_sn_callback(0, 0x170400 + 52, &f), 0x20000012u);  // no function there
  EXPECT_EQ(ks_sn_callback(0, 0x170002, &f), 0x20000012u);
  char *name = nullptr;
  ASSERT_EQ(ks_sn_primitive_get_material_name_from_entity(nullptr, nullptr, &name), 0u);
  EXPECT_EQ(name, nullptr);  // no primitive, no name
}

// The calls of entity input and output, merging, texture spaces, environments, session
// attachment, text input, procedural geometry and decals answer their ids.
TEST_F(ControlsTest, TheEntityInputOutputAndCreationCallsAnswerTheirIds) {
  // Full ids here, where the neighbouring tests use offsets: 0x170418 is number 24.
  const struct {
    KtNat32 id;
    KtFunc function;
  } apis[] = {
      {0x170401, ki::as_func(KiSessionTextInput)},       {0x170418, ki::as_func(KiEntityRead)},
      {0x170419, ki::as_func(KiEntityRestore)},          {0x17041A, ki::as_func(KiEntityWrite)},
      {0x170420, ki::as_func(KiEntityMerge)},            {0x170446, ki::as_func(KiEntityCreateEnvironment)},
      {0x17044E, ki::as_func(KiEntityCreateTextureSpace)}, {0x170453, ki::as_func(KiSessionViewSetSession)},
      {0x17045F, ki::as_func(KiEntityCreateProceduralGeometry)}, {0x17044F, ki::as_func(KiEntityCreateDecal)},
  };
  for (const auto &api : apis) {
    KtFunc f = nullptr;
    ASSERT_EQ(ks_sn_callback(0, api.id, &f), 0u) << std::hex << api.id;
    EXPECT_EQ(f, api.function) << std::hex << api.id;
  }
}

// Every public function with an id answers it, and no other id answers.
TEST_F(ControlsTest, EachListedApiIdAndNoOtherAnswers) {
  std::vector<KtNat32> listed;
  // The gaps are written out by hand: 12 numbers up to 105 have no function, which leaves 94, and
  // the four from 176 make 98. A function added to or dropped from the table needs the same change
  // here.
  for (KtNat32 n = 0; n <= 105; ++n)
    if (n != 4 && n != 5 && n != 6 && n != 7 && n != 9 && n != 10 && !(n >= 52 && n <= 55) && n != 93 && n != 98)
      listed.push_back(n);
  for (KtNat32 n = 176; n <= 179; ++n) listed.push_back(n);
  // Covers 512 numbers, well past the last listed one, so an unexpected entry shows up as well as
  // a missing one.
  for (KtNat32 n = 0; n <= 0x1FF; ++n) {
    const bool wanted = std::find(listed.begin(), listed.end(), n) != listed.end();
    KtFunc f = nullptr;
    EXPECT_EQ(ks_sn_callback(0, 0x170400 + n, &f), wanted ? 0u : 0x20000012u) << n;
    // A refused lookup must also leave the output null.
    EXPECT_EQ(f != nullptr, wanted) << n;
  }
  KtFunc f = nullptr;
  // The loop only shows that something answers; this pins number 94 to its function.
  ASSERT_EQ(ks_sn_callback(0, 0x170400 + 94, &f), 0u);
  EXPECT_EQ(f, ki::as_func(KiEntityCreatePlugIn));
}

TEST_F(ControlsTest, ProcessesRunTheRendererThatIsThere) {
  // Module 32 is 0x20, which is why its processes appear below as 0x200001, 0x200002 and 0x200004.
  kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
  advanced.executes = {1, 2, 4};
  KiInstallModule(advanced.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  struct Case {
    KtNat32 process;
    const char *runs;
  };
  // With just this renderer present, the second and third processes run the same one of its
  // processes.
  const Case cases[] = {{0x170001, "execute 0x200001"}, {0x170002, "execute 0x200002"}, {0x170003, "execute 0x200002"}};
  for (const Case &c : cases) {
    // Cleared for each case, so the expected count of 1 belongs to this process alone.
    advanced.calls.clear();
    EXPECT_EQ(ks_sn_execute(c.process), 0u) << std::hex << c.process;
    EXPECT_EQ(advanced.count(c.runs), 1) << std::hex << c.process;
  }
  EXPECT_EQ(ks_sn_execute(0x170004), 0x20000012u);
  // With the ray-trace core and the full ray tracer there, the first and the third
  // process run theirs.
  kitest::FakeModule &core = kitest::make_fake(136, "kiraycor");
  // Module 137 is 0x89, so its process 1 is recorded as 0x890001. The core module is given no
  // processes; its presence goes with the first process moving to 0x200004.
  kitest::FakeModule &full = kitest::make_fake(137, "kirayful");
  full.executes = {1};
  KiInstallModule(core.entry());
  KiInstallModule(full.entry());
  // The modules installed since the first start are brought in by starting again.
  ASSERT_EQ(KiSystemStart(), 0u);
  advanced.calls.clear();
  EXPECT_EQ(ks_sn_execute(0x170001), 0u);
  EXPECT_EQ(advanced.count("execute 0x200004"), 1);
  EXPECT_EQ(ks_sn_execute(0x170003), 0u);
  EXPECT_EQ(full.count("execute 0x890001"), 1);
  // The calls were cleared before both runs, so this shows that the third process no longer falls
  // back to the advanced renderer.
  EXPECT_EQ(advanced.count("execute 0x200002"), 0);
}

}  // namespace
