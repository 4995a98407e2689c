// Shader arguments by argument index: scaling with the length scale, enum values by
// string index, bit fields by index lists, unchanged values and values asked for; and
// the shader descriptors built on them.

#include <set>

#include "ki_param.h"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sn_test.h"

namespace {

using namespace sntest;

void define(KtNat32 class_id, const char *name, const std::vector<std::pair<const char *, KtType>> &args) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
  KiHistoryElementInitialise(r, 1, KsStringNew(name), 1);
  KiHistoryAddElement(names, r);
  KtCollection *parameters = KiCollectionCreate("parameters");
  KtNat32 uid = 1;
  for (const auto &[arg, type] : args) {
    _data none = ki::data_none();
    none.type = type;
    KtParamDef *d = nullptr;
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, type, 0, arg, &none, 1, uid++, &d), 0u) << arg;
    KiCollectionAddElement(parameters, d);
  }
  ASSERT_EQ(KiShaderPrototypeCommit(KiShaderPrototypeCreate(class_id, names, parameters, nullptr, nullptr)), 0u);
}

constexpr KtNat32 kSize = 8201, kAt = 8202, kWay = 8203, kMode = 8204, kBits = 8205, kLampSize = 8211;
constexpr KtNat32 kFlat = 8301, kLinear = 8302, kLow = 8311, kHigh = 8312;

class ShadeArgsTest : public ::testing::Test {
 protected:
  ShaderKernel kernel;
  Units units;
  void *ramp = nullptr, *lamp = nullptr;

  void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat16 flags = 0, KtNat32 word = 0,
           KtNat32 type_index = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    e->flags |= flags;
    e->flags &= static_cast<KtNat16>(~kShadeStale);
    e->word = word ? word : e->word;
    if (type_index) {
      e->value = ki::data_none();
      e->value.type = KI_TYPE_ENUM;
      e->value.value.enumeration = type_index;
    }
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
  }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    define(0x50002, "ramp", {{"size", KI_TYPE_FLOAT}, {"at", KI_TYPE_POINT}, {"way", KI_TYPE_VECTOR},
                             {"mode", KI_TYPE_ENUM}, {"bits", KI_TYPE_BITFIELD}});
    define(0x50008, "lamp", {{"size", KI_TYPE_FLOAT}});
    define(0x50002, "slope", {{"size", KI_TYPE_FLOAT}});
    add(2, 0, kShadeClass, "reflectance", 0, 0x50002);
    add(8, 0, kShadeClass, "light", 0, 0x50008);
    add(8300, 0, kShadeEnumType, "modes");
    add(kFlat, 8300, kShadeEnumValue, "flat", 0, 0);
    add(kLinear, 8300, kShadeEnumValue, "linear", 0, 1);
    add(8310, 0, kShadeEnumType, "levels");
    add(kLow, 8310, kShadeEnumValue, "low", 0, 0x1);
    add(kHigh, 8310, kShadeEnumValue, "high", 0, 0x4);
    add(8200, 2, kShadeShader, "ramp");
    add(kSize, 8200, 0x103, "size", kShadeScaled);
    add(kAt, 8200, 0x109, "at", kShadeScaled);
    add(kWay, 8200, 0x108, "way", kShadeScaled);
    add(kMode, 8200, kShadeArgEnum, "mode", 0, 0, 8300);
    add(kBits, 8200, kShadeArgBitfield, "bits", 0, 0, 8310);
    add(8220, 2, kShadeShader, "slope");
    add(8221, 8220, 0x103, "size");
    add(8210, 8, kShadeShader, "lamp");
    add(kLampSize, 8210, 0x103, "size", kShadeScaled);
    ramp = KiShaderCreate(0x50002, "ramp");
    lamp = KiShaderCreate(0x50008, "lamp");
    ASSERT_NE(ramp, nullptr);
    ASSERT_NE(lamp, nullptr);
    ks_sn_module()->length_scale = 0.5f;
  }
  void TearDown() override {
    KiShaderDestroy(static_cast<_KtShader *>(ramp));
    KiShaderDestroy(static_cast<_KtShader *>(lamp));
  }
  _data raw(void *shader, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(shader), name, &v), 0u);
    return v;
  }
  _data read(void *shader, KtNat32 index, KtNat32 flags = 0, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_shader_query_arg(shader, index, 0x170002, flags, &v), expect) << index;
    return v;
  }
};

TEST_F(ShadeArgsTest, LengthsScaleBothWays) {
  EXPECT_EQ(ks_sn_shader_get_index(ramp), 8200u);
  _data two = ki::data_float(2.0f);
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &two), 0u);
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 1.0f);
  EXPECT_FLOAT_EQ(read(ramp, kSize).value.flt, 2.0f);
  EXPECT_FLOAT_EQ(read(ramp, kSize, kSnArgNoScale).value.flt, 1.0f);
  _data three = ki::data_float(3.0f);
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, kSnArgNoScale, &three), 0u);
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 3.0f);

  _data point = ki::data_none();
  point.type = KI_TYPE_POINT;
  point.value.point = KtPoint{2, 4, 6};
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kAt, 0, &point), 0u);
  const _data at = raw(ramp, "at");
  EXPECT_FLOAT_EQ(at.value.floats[0], 1.0f);
  EXPECT_FLOAT_EQ(at.value.floats[1], 2.0f);
  EXPECT_FLOAT_EQ(at.value.floats[2], 3.0f);
  _data vector = point;
  vector.type = KI_TYPE_VECTOR;
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kWay, 0, &vector), 0u);
  EXPECT_FLOAT_EQ(raw(ramp, "way").value.floats[2], 6.0f);
  // A light's arguments never scale.
  ASSERT_EQ(ks_sn_shader_set_arg(lamp, kLampSize, 0, &two), 0u);
  EXPECT_FLOAT_EQ(raw(lamp, "size").value.flt, 2.0f);
}

TEST_F(ShadeArgsTest, EnumsAndBitsGoByStringIndex) {
  _data linear = ki::data_nat32(kLinear);
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kMode, 0, &linear), 0u);
  EXPECT_EQ(raw(ramp, "mode").value.enumeration, 1u);
  EXPECT_EQ(read(ramp, kMode).value.enumeration, kLinear);
  _data odd = ki::data_none();
  odd.type = KI_TYPE_ENUM;
  odd.value.enumeration = 7;
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kMode, kSnArgEnumAsNumber, &odd), 0u);
  read(ramp, kMode, 0, kSnBad);  // 7 is no value of the type
  EXPECT_EQ(read(ramp, kMode, kSnArgEnumAsNumber).value.enumeration, 7u);

  const KtNat16 indices[] = {kLow, kHigh};
  _data list = ki::data_none();
  list.type = KI_TYPE_NAT16_ARRAY;
  list.value.array.count = 2;
  list.value.array.elements = const_cast<KtNat16 *>(indices);
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kBits, 0, &list), 0u);
  EXPECT_EQ(raw(ramp, "bits").value.bits, 0x5u);
  const _data back = read(ramp, kBits);
  ASSERT_EQ(back.type, KI_TYPE_NAT16_ARRAY);
  ASSERT_EQ(back.value.array.count, 2u);
  // The list is the bit-field reads' own: listing an entry's sub-indices keeps it.
  KtNat32 count = 0;
  const KtNat16 *subs = nullptr;
  ASSERT_EQ(ks_sn_string_index_get_sub_indices(8300, &count, &subs, 0), 0u);
  const auto *values = static_cast<const KtNat16 *>(back.value.array.elements);
  EXPECT_EQ((std::set<KtNat32>{values[0], values[1]}), (std::set<KtNat32>{kLow, kHigh}));
  const KtNat16 bad[] = {kLow, 8300};
  list.value.array.elements = const_cast<KtNat16 *>(bad);
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kBits, 0, &list), kSnBad);
}

// Bringing a shader's entry up to date leads its enum and bit-field arguments into
// their types' values; the shader-valued listing brings it up to date too and leaves
// no enquiry cached.
TEST_F(ShadeArgsTest, AnEnumArgumentBroughtUpToDateWalksItsTypesValues) {
  KtSnShadeEntry *s = sn_shade_table_lookup(8200, kShadeShader);
  const KtSnShadeEnquiry *record = nullptr;
  ASSERT_EQ(ks_sn_shader_index_enquire(8200, &record), 0u);
  ASSERT_EQ(sn_shade_table()->cached_index, 8200u);
  s->flags |= kShadeStale;
  _data list = ki::data_none();
  ASSERT_EQ(ks_sn_shader_index_query(8200, 0x17002D, &list), 0u);
  EXPECT_EQ(list.value.array.count, 0u) << "ramp takes no shaders";
  EXPECT_EQ(s->flags & kShadeStale, 0u);
  EXPECT_EQ(sn_shade_table()->cached_index, 0u);
  std::vector<KtNat32> walked;
  for (const KtSnShadeEntry *v = sn_shade_first_entry(sn_shade_table_lookup(kMode, 0), 0); v;
       v = sn_shade_next_entry(v, 0))
    walked.push_back(v->index);
  EXPECT_EQ(walked, (std::vector<KtNat32>{kLinear, kFlat}));
  EXPECT_EQ(sn_shade_first_entry(sn_shade_table_lookup(kBits, 0), 0), sn_shade_table_lookup(kHigh, 0));
  // A table written so still reads back.
  EXPECT_EQ(sn_shade_check_links(sn_shade_table()), 0u);
}

TEST_F(ShadeArgsTest, AnUnchangedValueIsReported) {
  _data v = ki::data_float(4.0f);
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &v), 0u);
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &v), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, kSnArgAlwaysSet, &v), 0x08000000u);
  // Wrong indices and shaders.
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, 8200, 0, &v), kSnBad);
  _data out;
  EXPECT_EQ(ks_sn_shader_query_arg(lamp, kSize, 0x170002, 0, &out), kSnBad);
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, kSize, 0x170004, 0, &out), 0u);
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, kSize, 0x9B0000, 0, &out), 0u);
  EXPECT_EQ(out.value.enumeration, KI_TYPE_FLOAT);
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, kSize, 0x17FFFF, 0, &out), kSnBad);
}

TEST_F(ShadeArgsTest, AMissingValueIsAskedFor) {
  Recorder recorder(KI_ANSWER_REPLIED);
  recorder.reply = ki::data_float(6.0f);
  _data none = ki::data_none();
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &none), 0u);
  ASSERT_EQ(recorder.numbered(301).size(), 1u);
  EXPECT_EQ(recorder.numbered(301)[0].kind, KI_NOTIFY_VALUE);
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 3.0f);
  recorder.answer = KI_ANSWER_HANDLED;
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &none), kSnBad);
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 3.0f);
}


class ShaderDescTest : public ShadeArgsTest {
 protected:
  KtEntityClass *leaf = nullptr;
  void SetUp() override {
    ShadeArgsTest::SetUp();
    leaf = Leaf::make();
  }
  _KtEntity *entity(const char *name) { return KiEntityCreate(name, leaf, nullptr); }
  static std::vector<std::string> args_of(const KtSnShaderDesc *d) {
    std::vector<std::string> out;
    for (const KtSnShaderDescArg *n = d->args; n; n = n->next) out.push_back(name_of(n->entity));
    return out;
  }
};

TEST_F(ShaderDescTest, ABorrowedDescriptorDestroysNoShader) {
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags, 0x20u);
  EXPECT_EQ(ks_sn_shader_desc_get_index(d), 0);
  ASSERT_EQ(ks_sn_shader_desc_set_shader(d, ramp), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_index(d), 8200);
  KtSnShaderDesc *copy = nullptr;
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0, &copy), 0u);
  EXPECT_EQ(copy->shader, ramp);  // borrowed as well
  EXPECT_EQ(ks_sn_shader_desc_free(copy, 0), 0u);
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
  _data v;
  EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(ramp), "size", &v), 0u);  // still alive
  // An owning descriptor refuses a borrowed shader; one made from an index owns it.
  KtSnShaderDesc *own = ks_sn_shader_desc_create(nullptr, nullptr, 8220);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->flags & 0x20u, 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_shader(own, ramp), kSnBad);
  EXPECT_EQ(ks_sn_shader_desc_free(own, 0), 0u);
}

TEST_F(ShaderDescTest, CopiesTakeCopiesOfTheEntityArgumentsInReverse) {
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, KiShaderCopy(static_cast<_KtShader *>(ramp)), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kSize, entity("a")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kAt, entity("b")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kWay, entity("c")), 0u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"c", "b", "a"}));
  KtSnShaderDesc *copy = nullptr;
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0, &copy), 0u);
  EXPECT_EQ(args_of(copy), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_NE(copy->args->entity, d->args->next->next->entity);  // copies, not the same entities
  EXPECT_NE(copy->shader, d->shader);
  KtSnShaderDesc *bare = nullptr;
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0x8, &bare), 0u);
  EXPECT_EQ(bare->args, nullptr);
  // Removing an argument that is not held is refused; the same entity again is a no-op.
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kMode, nullptr), kSnBad);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kAt, d->args->next->entity), 0u);
  EXPECT_EQ(d->arg_count, 3u);
  _KtEntity *b = d->args->next->entity;
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kAt, nullptr), 0u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(KiEntityDestroy(b), 0u);  // no longer the descriptor's
  for (KtSnShaderDesc *x : {d, copy, bare}) EXPECT_EQ(ks_sn_shader_desc_free(x, 0), 0u);
}

TEST_F(ShaderDescTest, UpdatesCarryTheMasterIntoTheRunTimeCopy) {
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, KiShaderCopy(static_cast<_KtShader *>(ramp)), 0);
  ASSERT_NE(d, nullptr);
  void *slot = nullptr;
  KtInt32 result = 0;
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_EQ(result, 4);
  ASSERT_NE(slot, nullptr);
  _data v = ki::data_float(2.0f);
  ASSERT_EQ(ks_sn_shader_set_arg(d->shader, kSize, kSnArgNoScale, &v), 0u);
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_FLOAT_EQ(raw(slot, "size").value.flt, 2.0f);
  // A second update with nothing changed writes nothing into the copy.
  auto changed = [&] { return static_cast<KtShaderData *>(static_cast<_KtShader *>(slot)->data)->last_change; };
  const KtNat32 before = changed();
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_EQ(changed(), before);
  EXPECT_FLOAT_EQ(raw(slot, "size").value.flt, 2.0f);
  d->flags |= 0x08;  // inside an update
  result = 0;
  EXPECT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0x08000002u);
  EXPECT_EQ(result, 1);
  d->flags &= ~0x08u;
  // Another index of the class: arguments of the same name stay, the copy follows.
  Recorder recorder;
  EXPECT_EQ(ks_sn_shader_desc_set_index(nullptr, d, 8200), 0x08000000u);
  ASSERT_EQ(ks_sn_shader_desc_set_index(nullptr, d, 8220), 0u);
  EXPECT_EQ(recorder.numbered(303).size(), 1u);
  EXPECT_EQ(ks_sn_shader_desc_set_index(nullptr, d, 8210), kSnBad);  // a light
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_EQ(ks_sn_shader_get_index(slot), 8220u);
  KiShaderDestroy(static_cast<_KtShader *>(slot));
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
}

TEST_F(ShaderDescTest, SnapshotsGoBackToTheirArguments) {
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, KiShaderCopy(static_cast<_KtShader *>(ramp)), 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kSize, entity("kept")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x100), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 2u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x200), 0x08000000u);  // nothing to go back to
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kSize, entity("new")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 6u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"new"}));
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x200), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 2u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(d, kSize), d->args->entity);
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x400), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x800), kSnBad);
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
}

}  // namespace
