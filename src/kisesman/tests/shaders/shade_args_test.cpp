// Shader arguments by argument index: scaling with the length scale, enum values by
// string index, bit fields by index lists, unchanged values and values asked for; and
// the shader descriptors built on them.

#include <cstring>
#include <set>

#include "ki_param.h"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sn_entities.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// One argument of a prototype. The flags default to 0, so a row of just name and type describes a
// plain argument.
struct ParamRow {
  const char *name;
  KtType type;
  KtBitfield flags = 0;
};
// Builds and commits a prototype whose arguments may carry parameter flags. The result of the
// lookup is returned because some tests go on to add a capability or constraints to the committed
// prototype. Uids run from 1 in the order of the rows.
KtShaderProto *define_flagged(KtNat32 class_id, const char *name, const std::vector<ParamRow> &args) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
  KiHistoryElementInitialise(r, 1, KsStringNew(name), 1);
  KiHistoryAddElement(names, r);
  KtCollection *parameters = KiCollectionCreate("parameters");
  KtNat32 uid = 1;
  for (const ParamRow &a : args) {
    _data none = ki::data_none();
    none.type = a.type;
    KtParamDef *d = nullptr;
    // The row's flags join the local type in one word; KI_PARAM_TYPE_DIMENSION is given this way.
    EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL | a.flags, a.type, 0, a.name, &none, 1, uid++, &d), 0u) << a.name;
    KiCollectionAddElement(parameters, d);
  }
  EXPECT_EQ(KiShaderPrototypeCommit(KiShaderPrototypeCreate(class_id, names, parameters, nullptr, nullptr)), 0u);
  return KiShaderPrototypeFindFromName(class_id, name);
}

// Short form for arguments without flags. It returns nothing, so a test that needs the prototype
// calls define_flagged or looks it up by name.
void define(KtNat32 class_id, const char *name, const std::vector<std::pair<const char *, KtType>> &args) {
  std::vector<ParamRow> rows;
  for (const auto &[arg, type] : args) rows.push_back({arg, type});
  define_flagged(class_id, name, rows);
}

// Gives the prototype's argument a constraint of the kind (key 4 range, 3 hint) made
// from 32-bit values, or from float limits with their bounded flags.
void constrain(KtShaderProto *p, const char *arg, KtNat32 key, KtType type, KtNat32 kind,
               const std::vector<KtNat32> &values, const std::vector<KtFloat> &limits = {},
               const std::vector<KtBoolean> &bounded = {}) {
  // Made empty for its type and kind; its contents follow through KiParamConstraintModify below.
  KtParamConstraint *c = KiParamConstraintCreate(type, kind);
  ASSERT_NE(c, nullptr);
  // A range counts pairs of limits, other kinds count single values: {0.5, 10} gives n = 1, {2, 7}
  // of the shader kind gives n = 2.
  const KtNat32 n = kind == KI_CONSTRAINT_RANGE ? static_cast<KtNat32>(limits.size() / 2) : static_cast<KtNat32>(values.size());
  const size_t bytes = kind == KI_CONSTRAINT_RANGE ? limits.size() * sizeof(KtFloat) : values.size() * sizeof(KtNat32);
  // An empty list still gets a block of 4 bytes, so an allocation of size 0 is never asked for.
  // The block is handed on to the constraint, which is why it is not a pointer into the caller's
  // vector.
  void *block = KiAllocate(static_cast<KtNat32>(bytes ? bytes : 4));
  std::memcpy(block, kind == KI_CONSTRAINT_RANGE ? static_cast<const void *>(limits.data()) : values.data(), bytes);
  _data count = ki::data_nat32(n), list = ki::data_ptr(block), third = ki::data_ptr(nullptr);
  if (kind == KI_CONSTRAINT_RANGE) {
    auto *flags = static_cast<KtBoolean *>(KiAllocate(static_cast<KtNat32>(bounded.size() * sizeof(KtBoolean))));
    std::memcpy(flags, bounded.data(), bounded.size() * sizeof(KtBoolean));
    // Only a range has this third part, one bounded flag for each limit. For other kinds it stays
    // a null pointer.
    third = ki::data_ptr(flags);
    third.type = KI_TYPE_BOOLEAN_PTR;
  }
  // The order is fixed: count, list, flags. The null pointer ends the list.
  _data *args[] = {&count, &list, &third, nullptr};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);
  const _data held = ki::data_ptr(c);
  // A new constraint has no holder yet: the definition becomes its first.
  ASSERT_EQ(KiParameterOverride(KiShaderArgFindFromName(p, arg), key, &held), 0u);
}

// Indices that SetUp gives to the arguments in the table. The tests name an argument by index when
// they go through the session manager and by its name when they ask the database directly.
constexpr KtNat32 kSize = 8201, kAt = 8202, kWay = 8203, kMode = 8204, kBits = 8205, kLampSize = 8211;
// Entries of the enum values. An index such as 8302 is not the number a shader stores: "linear"
// stores 1 and "high" stores 0x4.
constexpr KtNat32 kFlat = 8301, kLinear = 8302, kLow = 8311, kHigh = 8312;

// Keeps two layers side by side: prototypes in the shader database, where arguments go by name,
// and table entries, where they go by index. raw() reads from the first and read() through the
// second, so the difference between them shows what the session manager did to a value on its way.
class ShadeArgsTest : public ::testing::Test {
 protected:
  ShaderKernel kernel;
  Units units;
  void *ramp = nullptr, *lamp = nullptr;

  // Makes one entry and puts it into the table. For an enum or bit-field argument, type_index
  // names the entry that holds the type's values.
  void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat16 flags = 0, KtNat32 word = 0,
           KtNat32 type_index = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    e->flags |= flags;
    // A stale mark calls for the entry to be brought up to date. It is cleared here; the test of
    // that step sets it again by hand.
    e->flags &= static_cast<KtNat16>(~kShadeStale);
    // 0 means that the new entry's own word stays, so a word cannot be forced to 0 here. Entry
    // "flat", the enum value 0, relies on this.
    e->word = word ? word : e->word;
    // The link to the type is an enum value holding the type's index: 8300 for "mode", 8310 for
    // "bits".
    if (type_index) {
      e->value = ki::data_none();
      e->value.type = KI_TYPE_ENUM;
      e->value.value.enumeration = type_index;
    }
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
  }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    // The prototypes must exist before KiShaderCreate below can make shaders of them. Their
    // argument names match those of the table entries, as the index leads to the database through
    // the name.
    define(0x50002, "ramp", {{"size", KI_TYPE_FLOAT}, {"at", KI_TYPE_POINT}, {"way", KI_TYPE_VECTOR},
                             {"mode", KI_TYPE_ENUM}, {"bits", KI_TYPE_BITFIELD}});
    define(0x50008, "lamp", {{"size", KI_TYPE_FLOAT}});
    define(0x50002, "slope", {{"size", KI_TYPE_FLOAT}});
    // Parents come before their children, and the two types with their values before the arguments
    // that point to them.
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
    // Not 1, so that a scaled value differs from an unscaled one: a length of 2 given by the user
    // is stored as 1.
    ks_sn_module()->length_scale = 0.5f;
  }
  void TearDown() override {
    KiShaderDestroy(static_cast<_KtShader *>(ramp));
    KiShaderDestroy(static_cast<_KtShader *>(lamp));
  }
  // Reads the stored value by name straight from the shader, with no scaling and no translation of
  // enums, bits or file names.
  _data raw(void *shader, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(shader), name, &v), 0u);
    return v;
  }
  // Reads by index through the session manager. The expected status is a parameter, so a refused
  // read can be tested in the same way; the value then has no meaning to the caller.
  _data read(void *shader, KtNat32 index, KtNat32 flags = 0, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_shader_query_arg(shader, index, 0x170002, flags, &v), expect) << index;
    return v;
  }
};

TEST_F(ShadeArgsTest, LengthsScaleBothWays) {
  EXPECT_EQ(ks_sn_shader_get_index(ramp), 8200u);
  _data two = ki::data_float(2.0f);
  // 2 x 0.5 = 1 is stored, and reading divides by the scale again: 1 / 0.5 = 2. With kSnArgNoScale
  // the stored 1 comes back.
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &two), 0u);
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 1.0f);
  EXPECT_FLOAT_EQ(read(ramp, kSize).value.flt, 2.0f);
  EXPECT_FLOAT_EQ(read(ramp, kSize, kSnArgNoScale).value.flt, 1.0f);
  _data three = ki::data_float(3.0f);
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, kSnArgNoScale, &three), 0u);
  // Written with kSnArgNoScale, 3 is stored as it is.
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 3.0f);

  _data point = ki::data_none();
  point.type = KI_TYPE_POINT;
  point.value.point = KtPoint{2, 4, 6};
  // A position scales in each coordinate: {2, 4, 6} is stored as {1, 2, 3}.
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kAt, 0, &point), 0u);
  const _data at = raw(ramp, "at");
  EXPECT_FLOAT_EQ(at.value.floats[0], 1.0f);
  EXPECT_FLOAT_EQ(at.value.floats[1], 2.0f);
  EXPECT_FLOAT_EQ(at.value.floats[2], 3.0f);
  _data vector = point;
  vector.type = KI_TYPE_VECTOR;
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kWay, 0, &vector), 0u);
  // "way" is marked kShadeScaled too, but a vector keeps its values: the third one is still 6, not
  // 3.
  EXPECT_FLOAT_EQ(raw(ramp, "way").value.floats[2], 6.0f);
  // A light's arguments never scale.
  ASSERT_EQ(ks_sn_shader_set_arg(lamp, kLampSize, 0, &two), 0u);
  // The entry of this argument is marked kShadeScaled like that of the ramp, so it is the class of
  // the shader that keeps 2 unchanged.
  EXPECT_FLOAT_EQ(raw(lamp, "size").value.flt, 2.0f);
}

TEST_F(ShadeArgsTest, EnumsAndBitsGoByStringIndex) {
  _data linear = ki::data_nat32(kLinear);
  // The caller gives index 8302, the shader stores that entry's word, 1, and the read finds the
  // entry with word 1 and gives 8302 back.
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kMode, 0, &linear), 0u);
  EXPECT_EQ(raw(ramp, "mode").value.enumeration, 1u);
  EXPECT_EQ(read(ramp, kMode).value.enumeration, kLinear);
  _data odd = ki::data_none();
  odd.type = KI_TYPE_ENUM;
  odd.value.enumeration = 7;
  // With kSnArgEnumAsNumber the number goes in untranslated, so even one without an entry is
  // stored.
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kMode, kSnArgEnumAsNumber, &odd), 0u);
  read(ramp, kMode, 0, kSnBad);  // 7 is no value of the type
  EXPECT_EQ(read(ramp, kMode, kSnArgEnumAsNumber).value.enumeration, 7u);

  const KtNat16 indices[] = {kLow, kHigh};
  _data list = ki::data_none();
  list.type = KI_TYPE_NAT16_ARRAY;
  list.value.array.count = 2;
  list.value.array.elements = const_cast<KtNat16 *>(indices);
  // The words of the listed entries are ORed together: 0x1 for "low" and 0x4 for "high" make 0x5.
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kBits, 0, &list), 0u);
  EXPECT_EQ(raw(ramp, "bits").value.bits, 0x5u);
  const _data back = read(ramp, kBits);
  ASSERT_EQ(back.type, KI_TYPE_NAT16_ARRAY);
  ASSERT_EQ(back.value.array.count, 2u);
  // The list is the bit-field reads' own: listing an entry's sub-indices keeps it.
  KtNat32 count = 0;
  const KtNat16 *subs = nullptr;
  // Called between the read and the look at its result on purpose: if the two shared one list,
  // this call would overwrite the indices still to be compared.
  ASSERT_EQ(ks_sn_string_index_get_sub_indices(8300, &count, &subs, 0), 0u);
  const auto *values = static_cast<const KtNat16 *>(back.value.array.elements);
  // Compared as sets, as the order of the indices is not part of what is tested.
  EXPECT_EQ((std::set<KtNat32>{values[0], values[1]}), (std::set<KtNat32>{kLow, kHigh}));
  // 8300 is an enum type and no value of "bits". One wrong index refuses the list, though kLow
  // before it is right.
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
  // Fills the table's enquiry cache for 8200. Without it the check for an empty cache below would
  // prove nothing.
  ASSERT_EQ(ks_sn_shader_index_enquire(8200, &record), 0u);
  ASSERT_EQ(sn_shade_table()->cached_index, 8200u);
  // Set by hand because add() clears it; this is what makes the query below bring the entry up to
  // date.
  s->flags |= kShadeStale;
  _data list = ki::data_none();
  ASSERT_EQ(ks_sn_shader_index_query(8200, 0x17002D, &list), 0u);
  EXPECT_EQ(list.value.array.count, 0u) << "ramp takes no shaders";
  EXPECT_EQ(s->flags & kShadeStale, 0u);
  EXPECT_EQ(sn_shade_table()->cached_index, 0u);
  std::vector<KtNat32> walked;
  // Starts at the argument "mode" and not at type 8300: the argument's first child now leads into
  // the type's own values.
  for (const KtSnShadeEntry *v = sn_shade_first_entry(sn_shade_table_lookup(kMode, 0), 0); v;
       v = sn_shade_next_entry(v, 0))
    walked.push_back(v->index);
  // The value added last comes first, so "linear" stands before "flat"; for "bits" it is likewise
  // "high".
  EXPECT_EQ(walked, (std::vector<KtNat32>{kLinear, kFlat}));
  EXPECT_EQ(sn_shade_first_entry(sn_shade_table_lookup(kBits, 0), 0), sn_shade_table_lookup(kHigh, 0));
  // A table written so still reads back.
  EXPECT_EQ(sn_shade_check_links(sn_shade_table()), 0u);
}

// With access flag 0x100 a dimension scales by the display scale, an area of a shader
// sized by capability 116 by its square, and nothing of such a shader sized relatively;
// without it the table's "scale" flag and the length scale decide.
TEST_F(ShadeArgsTest, DimensionsScaleByTheDisplayScaleUnderAccessFlag0x100) {
  // "edge" and "maximum area" are flagged as dimensions, "step" is not. "absolute size settings"
  // is the switch that the rows below turn on and off.
  KtShaderProto *p = define_flagged(0x50002, "mesher", {{"edge", KI_TYPE_FLOAT, KI_PARAM_TYPE_DIMENSION},
                                                        {"maximum area", KI_TYPE_FLOAT, KI_PARAM_TYPE_DIMENSION},
                                                        {"absolute size settings", KI_TYPE_BOOLEAN},
                                                        {"step", KI_TYPE_FLOAT}});
  // Sizing by that switch is tied to the capability, so it must be there before the rows are
  // tried.
  ASSERT_EQ(KsShaderPrototypeAddCapability(p, 116), 0u);
  add(8230, 2, kShadeShader, "mesher");
  add(8231, 8230, 0x103, "edge");
  add(8232, 8230, 0x103, "maximum area");
  add(8233, 8230, 0x106, "absolute size settings");
  // Only "step" has the table's scale flag. Each of the two ways of scaling thus has an argument
  // it applies to and one it leaves alone.
  add(8234, 8230, 0x103, "step", kShadeScaled);
  void *mesher = KiShaderCreate(0x50002, "mesher");
  ASSERT_NE(mesher, nullptr);
  // Differs from the length scale, 0.5, so the stored value tells which of the two was used.
  ks_sn_module()->display_scale = 2.0f;
  // Each row gives 3 and names what must be stored. Under the flag an edge becomes 3 x 2 = 6 and
  // an area 3 x 2 x 2 = 12. Without it "step" becomes 3 x 0.5 = 1.5. Sized relatively, or with
  // kSnArgNoScale added, the 3 stays.
  const struct {
    bool absolute;
    KtNat32 index, flags;
    const char *name;
    KtFloat stored;
  } rows[] = {
      {true, 8231, kSnArgDimensions, "edge", 6.0f},
      {true, 8232, kSnArgDimensions, "maximum area", 12.0f},
      {true, 8234, kSnArgDimensions, "step", 3.0f},  // no dimension
      {true, 8231, kSnArgDimensions | kSnArgNoScale, "edge", 3.0f},
      {false, 8231, kSnArgDimensions, "edge", 3.0f},
      {false, 8232, kSnArgDimensions, "maximum area", 3.0f},
      {true, 8231, 0, "edge", 3.0f},  // not flagged "scale"
      {true, 8234, 0, "step", 1.5f},  // the length scale
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.absolute ? " absolute" : " relative") + " flags " +
                 std::to_string(row.flags));
    // Set straight on the shader before each row, as the scaling reads the switch from the shader.
    _data absolute = ki::data_bool(row.absolute ? 1 : 0);
    ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(mesher), "absolute size settings", &absolute), 0u);
    _data three = ki::data_float(3.0f);
    // Only failures count here: a value equal to the stored one gives 0x08000000, which is no
    // failure, and rows in a row may well store the same 3.
    ASSERT_FALSE(KI_FAILED(ks_sn_shader_set_arg(mesher, row.index, row.flags | kSnArgAlwaysSet, &three)));
    EXPECT_FLOAT_EQ(raw(mesher, row.name).value.flt, row.stored);
    // A read with the same flags must undo the scaling: 12 / 4 = 3 for the area. Reading with
    // other flags would give another number.
    EXPECT_FLOAT_EQ(read(mesher, row.index, row.flags).value.flt, 3.0f);
  }
  // The scale belongs to the module, not to the shader, so it is put back by hand.
  ks_sn_module()->display_scale = 1.0f;
  KiShaderDestroy(static_cast<_KtShader *>(mesher));
}

// Under session-manager flag 0x800 the offsets of shader 1209 (1213 and 1214) keep the
// value given.
TEST_F(ShadeArgsTest, TheSessionFlagLeavesTheStLayoutOffsetsAlone) {
  define(0x50002, "offsets", {{"s offset", KI_TYPE_FLOAT}, {"t offset", KI_TYPE_FLOAT}, {"scale", KI_TYPE_FLOAT}});
  // The index 1209 counts, not the name: the prototype is called "offsets" here and is treated as
  // the layout shader all the same.
  add(1209, 2, kShadeShader, "offsets");
  add(1213, 1209, 0x103, "s offset", kShadeScaled);
  add(1214, 1209, 0x103, "t offset", kShadeScaled);
  // The control: an argument of the same shader that is no offset and scales with or without the
  // flag.
  add(1215, 1209, 0x103, "scale", kShadeScaled);
  void *layout = KiShaderCreate(0x50002, "offsets");
  ASSERT_NE(layout, nullptr);
  KtApplContext *c = ks_sn_appl();
  ASSERT_NE(c, nullptr);
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    // Replaces the whole flag word, so no other flag takes part in the comparison.
    c->flags = flag ? 0x800u : 0u;
    const _data two = ki::data_float(2.0f);
    // kSnArgAlwaysSet and the test for failure only are needed because the third argument gets the
    // same value in both rounds.
    for (KtNat32 index : {1213u, 1214u, 1215u})
      ASSERT_FALSE(KI_FAILED(ks_sn_shader_set_arg(layout, index, kSnArgAlwaysSet, &two)));
    // Without the flag 2 x 0.5 = 1 is stored, with it the 2 as given.
    EXPECT_FLOAT_EQ(raw(layout, "s offset").value.flt, flag ? 2.0f : 1.0f);
    EXPECT_FLOAT_EQ(raw(layout, "t offset").value.flt, flag ? 2.0f : 1.0f);
    EXPECT_FLOAT_EQ(raw(layout, "scale").value.flt, 1.0f);
  }
  c->flags = 0;
  KiShaderDestroy(static_cast<_KtShader *>(layout));
}

// A range comes back in the user's units: its bounded limits divided by the scale,
// an unbounded one as stored; at a scale of 1 the database's answer as it is.
TEST_F(ShadeArgsTest, RangesComeBackWithTheirBoundedLimitsScaled) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(0x50002, "ramp");
  // One pair of limits: the lower, 0.5, is bounded, the upper, 10, is not.
  constrain(p, "size", KI_PARAM_QUERY_RANGE, KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE, {}, {0.5f, 10.0f}, {1, 0});
  ks_sn_module()->length_scale = 2.0f;
  _data range = ki::data_none();
  ASSERT_EQ(ks_sn_shader_query_arg(ramp, kSize, KI_SHADER_PARAM_QUERY_RANGE_VALUES, 0, &range), 0u);
  ASSERT_NE(range.value.ptr, nullptr);
  const auto *limits = static_cast<const KtFloat *>(range.value.ptr);
  // 0.5 / 2 = 0.25. The unbounded 10 is not divided and so does not turn into 5.
  EXPECT_FLOAT_EQ(limits[0], 0.25f);
  EXPECT_FLOAT_EQ(limits[1], 10.0f);
  _data stored = ki::data_none();
  ASSERT_EQ(KiShaderParameterEnquire(ramp, "size", KI_SHADER_PARAM_QUERY_RANGE_VALUES, &stored), 0u);
  // The scaled limits lie in a block of their own. Dividing in place would change the prototype's
  // constraint, and once more with each further query.
  EXPECT_NE(stored.value.ptr, range.value.ptr) << "the constraint itself is left alone";
  EXPECT_FLOAT_EQ(static_cast<const KtFloat *>(stored.value.ptr)[0], 0.5f);
  ASSERT_EQ(ks_sn_shader_query_arg(ramp, kSize, KI_SHADER_PARAM_QUERY_RANGE_VALUES, kSnArgNoScale, &range), 0u);
  // With nothing to scale, the pointer is the database's own, so a caller must treat the limits as
  // read-only.
  EXPECT_EQ(range.value.ptr, stored.value.ptr);
  ks_sn_module()->length_scale = 1.0f;
  ASSERT_EQ(ks_sn_shader_query_arg(ramp, kSize, KI_SHADER_PARAM_QUERY_RANGE_VALUES, 0, &range), 0u);
  EXPECT_EQ(range.value.ptr, stored.value.ptr);
}

// A shader-valued argument's class constraint tells the class of the shaders it takes,
// the entity class that holds them, and a mask of its values (the hint's first).
TEST_F(ShadeArgsTest, AShaderArgumentsConstraintTellsItsClassAndHolder) {
  KtShaderProto *p = define_flagged(0x50002, "mixer", {{"inner", KI_TYPE_SHADER}, {"bare", KI_TYPE_SHADER}});
  add(8240, 2, kShadeShader, "mixer");
  add(8241, 8240, 0x134, "inner");
  add(8242, 8240, 0x134, "bare");
  constexpr KtStatus kBad = 0x20000012u;
  // The class follows from the first value that maps to one: 2 gives 0x50003, and in {300, 5} the
  // 300 is passed over and 5 gives 0x50006. A later value can change the holder without changing
  // the class: {16} is held by 28, {16, 108} by 8. For {105} the class is known but not the
  // holder, for {9} neither.
  const struct {
    std::vector<KtNat32> values;
    KtStatus class_status;
    KtNat32 shader_class;
    KtStatus holder_status;
    KtNat32 holder;
  } rows[] = {
      {{2}, 0, 0x50003, 0, 194},
      {{11}, 0, 0x5000C, 0, 27},
      {{15}, 0, 0x440001, 0, 26},
      {{16}, 0, 0x8C0001, 0, 28},
      {{16, 108}, 0, 0x8C0001, 0, 8},
      {{16, 129, 103}, 0, 0x8C0001, 0, 28},  // the scan ends at the controllers
      {{16, 222}, 0, 0x8C0001, 0, 20},
      {{300, 5}, 0, 0x50006, 0, 18},
      {{105}, 0, 0x8C0001, kBad, 0},
      {{9}, kBad, 0, kBad, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.values));
    // A new constraint for each row takes the place of the one before, so the rows need no shader
    // or prototype of their own.
    constrain(p, "inner", KI_PARAM_QUERY_RANGE, KI_TYPE_SHADER, KI_CONSTRAINT_SHADER, row.values);
    _data v = ki::data_none();
    // No shader is passed: the answer comes from the prototype's constraint, so the argument's
    // index is enough.
    EXPECT_EQ(ks_sn_shader_query_arg(nullptr, 8241, 0x170008, 0, &v), row.class_status);
    // The value is compared only where an answer is expected.
    if (!row.class_status) {
      EXPECT_EQ(v.value.enumeration, row.shader_class);
    }
    EXPECT_EQ(ks_sn_shader_query_arg(nullptr, 8241, 0x17000F, 0, &v), row.holder_status);
    if (!row.holder_status) {
      EXPECT_EQ(v.value.enumeration, row.holder);
    }
  }
  _data v = ki::data_none();
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, 8242, 0x170008, 0, &v), kBad) << "no constraint";
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, 8242, 0x17000F, 0, &v), kBad);
  constrain(p, "inner", KI_PARAM_QUERY_HINT, KI_TYPE_SHADER, KI_CONSTRAINT_SHADER, {4});
  // With the hint {4} and the range {2, 7} the mask must hold 2, 4 and 7. That 3 is missing shows
  // that the two range values are single members and not the ends of a span.
  constrain(p, "inner", KI_PARAM_QUERY_RANGE, KI_TYPE_SHADER, KI_CONSTRAINT_SHADER, {2, 7});
  _data mask = ki::data_none();
  ASSERT_EQ(ks_sn_shader_query_arg(nullptr, 8241, 0x17002B, 0, &mask), 0u);
  auto *m = static_cast<_KtMask>(mask.value.ptr);
  for (KtNat32 member : {2u, 4u, 7u}) EXPECT_TRUE(ks_sn_mask_flag_in_mask(m, member)) << member;
  EXPECT_FALSE(ks_sn_mask_flag_in_mask(m, 3));
}

// Arguments that belong together: "x file name" and "x image" on any shader, "data" on
// shader 587 and "rpc object" on 1465, each with the companion's default.
TEST_F(ShadeArgsTest, CompanionsPairFileNamesWithTheirImagesOrData) {
  define(0x50002, "pictured", {{"file name", KI_TYPE_STRING}, {"image", KI_TYPE_POINTER},
                               {"bump file name", KI_TYPE_STRING}, {"bump image", KI_TYPE_POINTER},
                               {"data", KI_TYPE_POINTER}});
  define(0x50002, "gonio", {{"file name", KI_TYPE_STRING}, {"data", KI_TYPE_POINTER}, {"size", KI_TYPE_FLOAT}});
  define(0x50002, "remote", {{"file name", KI_TYPE_STRING}, {"rpc object", KI_TYPE_POINTER}});
  // 587 and 1465 must be used as they are, since the pairing with "data" and "rpc object" goes by
  // the shader's index. 8250 stands for any other shader.
  const struct {
    KtNat32 shader;
    const char *prototype;
    std::vector<std::pair<KtNat32, const char *>> args;
  } entries[] = {{8250, "pictured", {{8251, "file name"}, {8252, "image"}, {8253, "bump file name"}, {8254, "bump image"}, {8255, "data"}}},
                 {587, "gonio", {{588, "file name"}, {589, "data"}, {590, "size"}}},
                 {1465, "remote", {{1466, "file name"}, {1467, "rpc object"}}}};
  for (const auto &e : entries) {
    add(e.shader, 2, kShadeShader, e.prototype);
    // The kind is chosen by the name: names with "file" become 0x18A, the others 0x10B. That also
    // covers "size", whose kind plays no part here.
    for (const auto &[index, name] : e.args) add(index, e.shader, std::strstr(name, "file") ? 0x18A : 0x10B, name);
  }
  void *pictured = KiShaderCreate(0x50002, "pictured"), *gonio = KiShaderCreate(0x50002, "gonio"),
       *remote = KiShaderCreate(0x50002, "remote");
  // A pair works in both directions, and "bump file name" goes with "bump image", not with plain
  // "image". "data" has a companion under 587 but none under 8250. Without a shader the answer is
  // 0, even for an argument that has one.
  const struct {
    void *shader;
    KtNat32 index, companion;
  } rows[] = {{pictured, 8251, 8252}, {pictured, 8252, 8251}, {pictured, 8253, 8254}, {pictured, 8254, 8253},
              {pictured, 8255, 0},    {gonio, 588, 589},        {gonio, 589, 588},        {gonio, 590, 0},
              {remote, 1466, 1467},   {remote, 1467, 1466},     {ramp, kSize, 0},         {nullptr, 8251, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.index);
    // Starts as a float, which is neither of the types expected below, so a default that was not
    // written would be noticed.
    _data def = ki::data_float(9);
    EXPECT_EQ(ks_sn_shader_arg_get_companion(row.shader, row.index, nullptr, &def), row.companion);
    // The default of the companion's own parameter: a text for a file name.
    if (row.companion) {
      const bool file = std::strstr(sn_shade_table_lookup(row.companion, 0)->name, "file") != nullptr;
      EXPECT_EQ(def.type, file ? KI_TYPE_STRING : KI_TYPE_POINTER);
    }
  }
  for (void *shader : {pictured, gonio, remote}) KiShaderDestroy(static_cast<_KtShader *>(shader));
}

// The tests of one argument: whether a value is the prototype's default, whether the
// argument takes shaders; and whether two shaders are equal.
TEST_F(ShadeArgsTest, DefaultsKindsAndEqualShaders) {
  // Neither 0 nor 1, so an answer that is not written cannot pass for one.
  KtInt32 result = -1;
  // With a null value the question is about the one the shader holds.
  EXPECT_EQ(ks_sn_shader_arg_is_default(ramp, kSize, kSnArgNoScale, nullptr, &result), 0u);
  EXPECT_EQ(result, 1) << "the size as made";
  _data four = ki::data_float(4);
  // With a value given, that one is judged: the shader still has its default, yet the answer is 0.
  // Nothing is stored by asking.
  EXPECT_EQ(ks_sn_shader_arg_is_default(ramp, kSize, 0, &four, &result), 0u);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &four), 0u);
  EXPECT_EQ(ks_sn_shader_arg_is_default(ramp, kSize, kSnArgNoScale, nullptr, &result), 0u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ks_sn_shader_arg_is_default(ramp, 8200, 0, nullptr, &result), 0x20000012u) << "no argument";
  EXPECT_EQ(ks_sn_shader_arg_is_default(lamp, kSize, 0, nullptr, &result), 0x20000012u) << "another shader's";

  EXPECT_EQ(ks_sn_shader_arg_is_shader(ramp, kSize, &result), 0u);
  EXPECT_EQ(result, 0);
  // The kinds 0x134 and 0x13E are what make these two shader-valued. The prototype "ramp" has no
  // such arguments, so the answer comes from the table entry alone.
  add(8260, 8200, 0x134, "inner");
  add(8261, 8200, 0x13E, "view");
  for (KtNat32 index : {8260u, 8261u}) {
    EXPECT_EQ(ks_sn_shader_arg_is_shader(nullptr, index, &result), 0u);
    EXPECT_EQ(result, 1) << index;
  }
  EXPECT_EQ(ks_sn_shader_arg_is_shader(nullptr, 8300, &result), 0x20000012u) << "an enum type";

  void *other = KiShaderCreate(0x50002, "ramp");
  EXPECT_EQ(ks_sn_shaders_are_equal(ramp, ramp), 1);
  // The ramp got a size of its own above, while the new shader still has the default.
  EXPECT_EQ(ks_sn_shaders_are_equal(ramp, other), 0);
  ASSERT_EQ(ks_sn_shader_set_arg(other, kSize, 0, &four), 0u);
  // Equal by their arguments: the two are still different shaders at different addresses.
  EXPECT_EQ(ks_sn_shaders_are_equal(ramp, other), 1);
  EXPECT_EQ(ks_sn_shaders_are_equal(ramp, nullptr), 0);
  // Null equals null, but no shader.
  EXPECT_EQ(ks_sn_shaders_are_equal(nullptr, nullptr), 1);
  KiShaderDestroy(static_cast<_KtShader *>(other));
}

// Another prototype of the class keeps the arguments common to the class; one of
// another class only "scale", "aspect ratio", "image" and "file name", and only when
// the caller lets it leave the class.
TEST_F(ShadeArgsTest, AReplacementKeepsTheArgumentsCommonToBothPrototypes) {
  // "glossy" and "dull" have the same arguments, so what is lost between them is lost by rule and
  // not for want of a place. "glow" is of class 0x50008.
  define(0x50002, "glossy", {{"roughness", KI_TYPE_FLOAT}, {"colour", KI_TYPE_COLOUR}, {"scale", KI_TYPE_FLOAT},
                             {"fuzz", KI_TYPE_FLOAT}, {"kientity", KI_TYPE_POINTER}});
  define(0x50002, "dull", {{"roughness", KI_TYPE_FLOAT}, {"colour", KI_TYPE_COLOUR}, {"scale", KI_TYPE_FLOAT},
                           {"fuzz", KI_TYPE_FLOAT}, {"kientity", KI_TYPE_POINTER}});
  define(0x50008, "glow", {{"roughness", KI_TYPE_FLOAT}, {"scale", KI_TYPE_FLOAT}, {"kientity", KI_TYPE_POINTER}});
  add(8270, 2, kShadeShader, "glossy");
  add(8271, 2, kShadeShader, "dull");
  add(8272, 8, kShadeShader, "glow");
  // Makes a fresh "glossy" shader with four arguments set to values that differ from their
  // defaults, so each can be seen to stay or go.
  auto make = [] {
    _KtShader *s = KiShaderCreate(0x50002, "glossy");
    const _data rough = ki::data_float(0.7f), scale = ki::data_float(3), fuzz = ki::data_float(2);
    // A marker only: the test compares this pointer and never follows it.
    _data owner = ki::data_ptr(reinterpret_cast<void *>(0x1234));
    KiShaderSetArg(s, "roughness", &rough);
    KiShaderSetArg(s, "scale", &scale);
    KiShaderSetArg(s, "fuzz", &fuzz);
    KiShaderSetArg(s, "kientity", &owner);
    return s;
  };
  _KtShader *s = make();
  // The shader is changed in place: s stays valid and answers with the new index.
  ASSERT_EQ(ks_sn_shader_replace(s, 8271, 1), 0u);
  EXPECT_EQ(ks_sn_shader_get_index(s), 8271u);
  EXPECT_FLOAT_EQ(raw(s, "roughness").value.flt, 0.7f) << "the reflectances' list";
  EXPECT_FLOAT_EQ(raw(s, "scale").value.flt, 3.0f);
  // Both prototypes have "fuzz" as a float, and still it falls back to its default. The name must
  // also be in the list for the class.
  EXPECT_FLOAT_EQ(raw(s, "fuzz").value.flt, 0.0f) << "a list of another class";
  EXPECT_EQ(raw(s, "kientity").value.ptr, reinterpret_cast<void *>(0x1234));
  KiShaderDestroy(s);

  s = make();
  EXPECT_EQ(ks_sn_shader_replace(s, 8272, 1), 0x20000012u);
  // The refusal comes before a change: the shader is still "glossy".
  EXPECT_EQ(ks_sn_shader_get_index(s), 8270u);
  EXPECT_EQ(ks_sn_shader_replace(s, kSize, 0), 0x20000012u) << "no shader entry";
  KiShaderDestroy(s);
}

TEST_F(ShadeArgsTest, AnUnchangedValueIsReported) {
  _data v = ki::data_float(4.0f);
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &v), 0u);
  // The value is compared after scaling with the one stored: 4 x 0.5 = 2 is there already. The
  // status differs from 0 but is no failure, so callers must not test for 0 alone.
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &v), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, kSnArgAlwaysSet, &v), 0x08000000u);
  // Wrong indices and shaders.
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, 8200, 0, &v), kSnBad);
  _data out;
  // The argument belongs to "ramp". That "lamp" has one of the same name does not help, since the
  // index decides.
  EXPECT_EQ(ks_sn_shader_query_arg(lamp, kSize, 0x170002, 0, &out), kSnBad);
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, kSize, 0x170004, 0, &out), 0u);
  // Questions about the argument itself need no shader; this one gives its type.
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, kSize, 0x9B0000, 0, &out), 0u);
  EXPECT_EQ(out.value.enumeration, KI_TYPE_FLOAT);
  // A query code that is not known is refused, not passed over.
  EXPECT_EQ(ks_sn_shader_query_arg(nullptr, kSize, 0x17FFFF, 0, &out), kSnBad);
}

TEST_F(ShadeArgsTest, AMissingValueIsAskedFor) {
  // Stands in for the application and answers a request with the reply set below.
  Recorder recorder(KI_ANSWER_REPLIED);
  recorder.reply = ki::data_float(6.0f);
  _data none = ki::data_none();
  // An empty value does not clear the argument: it makes the session manager ask for one with
  // message 301.
  ASSERT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &none), 0u);
  ASSERT_EQ(recorder.numbered(301).size(), 1u);
  EXPECT_EQ(recorder.numbered(301)[0].kind, KI_NOTIFY_VALUE);
  // The reply is in the user's units like a given value: 6 x 0.5 = 3.
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 3.0f);
  // Handled, but without a value: the call fails, and the 3 stored before remains.
  recorder.answer = KI_ANSWER_HANDLED;
  EXPECT_EQ(ks_sn_shader_set_arg(ramp, kSize, 0, &none), kSnBad);
  EXPECT_FLOAT_EQ(raw(ramp, "size").value.flt, 3.0f);
}

// File names are located through the session's search path of images when the file
// mode asks for it: a file found elsewhere than named is named by where it lies, a
// file found nowhere is refused; a read locates only on request and only while the
// picture the name stands for is not held.
TEST_F(ShadeArgsTest, FileNamesAreLocatedInTheImagesSearchPath) {
  define(0x50002, "pictured", {{"file name", KI_TYPE_STRING}, {"image", KI_TYPE_POINTER}});
  add(8250, 2, kShadeShader, "pictured");
  add(8251, 8250, 0x18A, "file name");
  add(8252, 8250, 0x10B, "image");
  void *pictured = KiShaderCreate(0x50002, "pictured");
  ASSERT_NE(pictured, nullptr);
  Folder folder;
  // The file lies in the subfolder "images" and is reached only through the search path set next;
  // the bare name does not lead to it.
  const std::string wood = folder.write("images/wood.tga", "pixels");
  ASSERT_EQ(ks_sn_file_context_modify_path(2, (folder.path + "/images").c_str(), 1, nullptr), 0u);
  Recorder recorder;  // asked for a file, the application knows none
  // Goes through the session manager by index, so the name is subject to locating. The status is
  // returned for the caller to judge.
  auto set = [&](const char *name, KtNat32 flags = 0) {
    const _data v = ki::data_string(name);
    return ks_sn_shader_set_arg(pictured, 8251, flags, &v);
  };
  // Copies the text at once, so no pointer into the shader is kept across the next change.
  auto stored = [&] { return std::string(raw(pictured, "file name").value.string); };
  // Kept to return to the first mode after the others have been tried.
  const KtNat32 mode = ks_sn_file_get_mode();
  ASSERT_TRUE(mode & 0x1u) << "names are located from the start";
  // Accepted under its bare name, but what is stored is the full path where the file was found.
  EXPECT_EQ(set("wood.tga"), 0u);
  EXPECT_EQ(stored(), wood);
  EXPECT_EQ(set("missing.tga"), kSnBad);
  EXPECT_EQ(stored(), wood) << "a file found nowhere is not taken";
  EXPECT_EQ(set(""), 0u);
  EXPECT_EQ(stored(), "");
  // The file mode keeps the name found elsewhere as given, or locates nothing.
  ASSERT_EQ(ks_sn_file_set_mode(0x40000004u), 0u);
  EXPECT_EQ(set("wood.tga"), 0u);
  EXPECT_EQ(stored(), "wood.tga");
  ASSERT_EQ(ks_sn_file_set_mode(0x80000005u), 0u);
  // The same missing file was refused in the first mode; here nothing is looked for.
  EXPECT_EQ(set("missing.tga"), 0u);
  EXPECT_EQ(stored(), "missing.tga");
  // A read locates on request (0x10) while the file mode locates names.
  EXPECT_EQ(set("wood.tga"), 0u);
  // Although the read asks for it, this file mode locates nothing, so the bare name comes back.
  EXPECT_EQ(read(pictured, 8251, 0x10).value.string, std::string("wood.tga"));
  ASSERT_EQ(ks_sn_file_set_mode(mode), 0u);
  // The first mode is back, but without flag 0x10 a read leaves the name alone.
  EXPECT_EQ(read(pictured, 8251).value.string, std::string("wood.tga"));
  // Any pointer that is not null will do to mark the picture as held; the recorder's address is at
  // hand.
  const _data picture = ki::data_ptr(&recorder);
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(pictured), "image", &picture), 0u);
  EXPECT_EQ(read(pictured, 8251, 0x10).value.string, std::string("wood.tga")) << "the picture is held";
  const _data no_picture = ki::data_ptr(nullptr);
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(pictured), "image", &no_picture), 0u);
  // Now the mode, the request and the missing picture come together, and the read gives the full
  // path. The next line shows that such a read also writes the path into the shader.
  EXPECT_EQ(read(pictured, 8251, 0x10).value.string, wood);
  EXPECT_EQ(stored(), wood);
  const _data gone = ki::data_string("gone.tga");
  // Set on the shader directly, because the session manager would refuse a name that is found
  // nowhere.
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(pictured), "file name", &gone), 0u);
  read(pictured, 8251, 0x10, kSnBad);
  EXPECT_EQ(stored(), "gone.tga") << "a named file that is missing keeps its name";
  KiShaderDestroy(static_cast<_KtShader *>(pictured));
}


// Adds entities to the fixture: a descriptor holds a shader and a linked list of entity arguments,
// each tied to an argument index. The shaders and indices are those of the base class.
class ShaderDescTest : public ShadeArgsTest {
 protected:
  KtEntityClass *leaf = nullptr;
  void SetUp() override {
    ShadeArgsTest::SetUp();
    leaf = Leaf::make();
  }
  _KtEntity *entity(const char *name) { return KiEntityCreate(name, leaf, nullptr); }
  // Gives the names in the order of the list, which is itself part of what the tests check.
  static std::vector<std::string> args_of(const KtSnShaderDesc *d) {
    std::vector<std::string> out;
    for (const KtSnShaderDescArg *n = d->args; n; n = n->next) out.push_back(name_of(n->entity));
    return out;
  }
};

TEST_F(ShaderDescTest, ABorrowedDescriptorDestroysNoShader) {
  // Without a shader and with index 0 the descriptor starts empty and marked 0x20, as one that
  // borrows its shader.
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags, 0x20u);
  EXPECT_EQ(ks_sn_shader_desc_get_index(d), 0);
  ASSERT_EQ(ks_sn_shader_desc_set_shader(d, ramp), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_index(d), 8200);
  KtSnShaderDesc *copy = nullptr;
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0, &copy), 0u);
  EXPECT_EQ(copy->shader, ramp);  // borrowed as well
  // Neither free may destroy the ramp, which both descriptors refer to: the fixture still owns it
  // and destroys it in TearDown.
  EXPECT_EQ(ks_sn_shader_desc_free(copy, 0), 0u);
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
  _data v;
  EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(ramp), "size", &v), 0u);  // still alive
  // An owning descriptor refuses a borrowed shader; one made from an index owns it.
  KtSnShaderDesc *own = ks_sn_shader_desc_create(nullptr, nullptr, 8220);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->flags & 0x20u, 0u);
  // Taking the ramp here would give it two owners, as this descriptor destroys its shader when it
  // is freed.
  EXPECT_EQ(ks_sn_shader_desc_set_shader(own, ramp), kSnBad);
  EXPECT_EQ(ks_sn_shader_desc_free(own, 0), 0u);
}

TEST_F(ShaderDescTest, CopiesTakeCopiesOfTheEntityArgumentsInReverse) {
  // The descriptor gets a copy, so that freeing it leaves the fixture's ramp alone.
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, KiShaderCopy(static_cast<_KtShader *>(ramp)), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kSize, entity("a")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kAt, entity("b")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kWay, entity("c")), 0u);
  // A new argument goes to the head of the list.
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"c", "b", "a"}));
  KtSnShaderDesc *copy = nullptr;
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0, &copy), 0u);
  // Copying walks the list from its head and puts each argument at the head of the new one, which
  // turns the order round. Code that needs a fixed order must not rely on a copy.
  EXPECT_EQ(args_of(copy), (std::vector<std::string>{"a", "b", "c"}));
  // The third in d and the first in the copy are both "a", so like is compared with like.
  EXPECT_NE(copy->args->entity, d->args->next->next->entity);  // copies, not the same entities
  EXPECT_NE(copy->shader, d->shader);
  KtSnShaderDesc *bare = nullptr;
  // Flag 0x8 leaves the entity arguments out of the copy.
  ASSERT_EQ(ks_sn_shader_desc_copy(d, 0x8, &bare), 0u);
  EXPECT_EQ(bare->args, nullptr);
  // Removing an argument that is not held is refused; the same entity again is a no-op.
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kMode, nullptr), kSnBad);
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kAt, d->args->next->entity), 0u);
  EXPECT_EQ(d->arg_count, 3u);
  // Remembered before the removal, as the list no longer leads to it afterwards.
  _KtEntity *b = d->args->next->entity;
  // A null entity takes the argument out of the list but leaves the entity alive, so the test has
  // to destroy it.
  EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kAt, nullptr), 0u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(KiEntityDestroy(b), 0u);  // no longer the descriptor's
  for (KtSnShaderDesc *x : {d, copy, bare}) EXPECT_EQ(ks_sn_shader_desc_free(x, 0), 0u);
}

TEST_F(ShaderDescTest, UpdatesCarryTheMasterIntoTheRunTimeCopy) {
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, KiShaderCopy(static_cast<_KtShader *>(ramp)), 0);
  ASSERT_NE(d, nullptr);
  // Holds the run-time copy. It starts null, and the first update makes the copy and reports 4.
  void *slot = nullptr;
  KtInt32 result = 0;
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_EQ(result, 4);
  ASSERT_NE(slot, nullptr);
  _data v = ki::data_float(2.0f);
  // Changes only the master, d->shader. The run-time copy follows with the next update and not
  // before.
  ASSERT_EQ(ks_sn_shader_set_arg(d->shader, kSize, kSnArgNoScale, &v), 0u);
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_FLOAT_EQ(raw(slot, "size").value.flt, 2.0f);
  // A second update with nothing changed writes nothing into the copy.
  auto changed = [&] { return static_cast<KtShaderData *>(static_cast<_KtShader *>(slot)->data)->last_change; };
  const KtNat32 before = changed();
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  // The value alone would not show it: writing the same 2 again would look right but would move
  // the mark.
  EXPECT_EQ(changed(), before);
  EXPECT_FLOAT_EQ(raw(slot, "size").value.flt, 2.0f);
  d->flags |= 0x08;  // inside an update
  result = 0;
  // While flag 0x08 is set, a nested update returns at once with this status and the result 1.
  EXPECT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0x08000002u);
  EXPECT_EQ(result, 1);
  // Must be cleared by hand, since it was set by hand; otherwise the update further down would be
  // turned away as well.
  d->flags &= ~0x08u;
  // Another index of the class: arguments of the same name stay, the copy follows.
  Recorder recorder;
  // The index it already has: nothing is changed, and the count below shows that nothing is
  // notified either.
  EXPECT_EQ(ks_sn_shader_desc_set_index(nullptr, d, 8200), 0x08000000u);
  ASSERT_EQ(ks_sn_shader_desc_set_index(nullptr, d, 8220), 0u);
  EXPECT_EQ(recorder.numbered(303).size(), 1u);
  // 8210 is of class 0x50008, while the descriptor's shader is of 0x50002.
  EXPECT_EQ(ks_sn_shader_desc_set_index(nullptr, d, 8210), kSnBad);  // a light
  ASSERT_EQ(ks_sn_shader_desc_update(d, &slot, &result), 0u);
  EXPECT_EQ(ks_sn_shader_get_index(slot), 8220u);
  // The copy belongs to whoever holds the slot: freeing the descriptor does not destroy it.
  KiShaderDestroy(static_cast<_KtShader *>(slot));
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
}

TEST_F(ShaderDescTest, SnapshotsGoBackToTheirArguments) {
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, KiShaderCopy(static_cast<_KtShader *>(ramp)), 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kSize, entity("kept")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 0u);
  // 0x100 takes a snapshot of the arguments, and the state becomes 2.
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x100), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 2u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x200), 0x08000000u);  // nothing to go back to
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, d, kSize, entity("new")), 0u);
  // 2 for the snapshot held and 4 for a change since then make 6.
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 6u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"new"}));
  // The change is undone and its bit goes, but the snapshot stays, so the state is 2 again and not
  // 0.
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x200), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 2u);
  EXPECT_EQ(args_of(d), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(ks_sn_shader_desc_get_entity_arg(d, kSize), d->args->entity);
  // 0x400 drops the snapshot and keeps the arguments as they are now.
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x400), 0x08000000u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(d), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(nullptr, d, 0x800), kSnBad);
  EXPECT_EQ(ks_sn_shader_desc_free(d, 0), 0u);
}

}  // namespace
