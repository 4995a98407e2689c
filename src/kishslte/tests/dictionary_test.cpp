// The dictionary of standard shader arguments and the way shaders take its
// definitions: shared unchanged, or as a derived copy.

#include <cmath>
#include <string>

#include "ki_fault.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shslte.hpp"
#include "sl_test.h"

namespace {

using sltest::Library;
using sltest::standard;

// Builds a value tagged with the given type and stores the numbers in the union member that type
// reads. Only colours, vectors and points use b and c. A type without a case of its own, such as
// an enumeration, a bitfield or a boolean, goes in as an unsigned word, so typed(BF, 0x10000)
// stores exactly 0x10000. A negative number must not be given for those types, because converting
// it to unsigned is undefined.
_data typed(KtType type, double a, double b = 0, double c = 0) {
  _data d = ki::data_none();
  d.type = type;
  switch (type) {
    case KI_TYPE_INT32: d.value.int32 = static_cast<KtInt32>(a); break;
    case KI_TYPE_FLOAT: d.value.flt = static_cast<KtFloat>(a); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      d.value.floats[0] = static_cast<KtFloat>(a);
      d.value.floats[1] = static_cast<KtFloat>(b);
      d.value.floats[2] = static_cast<KtFloat>(c);
      break;
    default: d.value.nat32 = static_cast<KtNat32>(a); break;
  }
  return d;
}

// The key picks the constraint to test against, the range or the hint. The verdict comes back
// through the boolean and the status has to be 0 either way, so a refused value is an answer and
// not an error. The boolean starts at 0, which makes a check that writes nothing count as a
// refusal.
bool accepts(const KtParamDef *d, KtNat32 key, const _data &v) {
  KtBoolean in = 0;
  EXPECT_EQ(KsParameterValueCheck(d, &v, key, &in), 0u);
  return in != 0;
}

// Reads the flags through the public enquiry and not from the field, so the expected numbers in
// the tests below are those a caller of the enquiry sees. The status is not checked here.
KtNat32 flags_of(const KtParamDef *d) {
  _data a = ki::data_none();
  KiParameterEnquire(d, KI_PARAM_QUERY_FLAGS, &a);
  return a.value.bits;
}

TEST(StandardArguments, TheDictionaryHoldsTheTableInItsOrder) {
  Library lib;
  KtShaderProto *p = KsDataDictionaryGetShaderProto(KiDataDictionaryGet(KI_STANDARD_DICTIONARY));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->header.id, KI_SHADER_CLASS_DICTIONARY);
  void *first = nullptr;
  KiHistoryGetLatestElement(p->names, &first);
  ASSERT_NE(first, nullptr);
  // The elements of a names history come back as untyped pointers, so the cast relies on this
  // history holding KtHistoryElement records.
  const auto *names = static_cast<const KtHistoryElement *>(first);
  EXPECT_EQ(names->kind, KI_SHADER_PROTO_TAG);
  EXPECT_EQ(names->id, 1u) << "where a shader's names element holds its class";
  EXPECT_STREQ(names->name, "shader arguments");
  EXPECT_EQ(names->version, KI_VERSION_RAVD60);
  EXPECT_STREQ(p->parameters->header.name, "shader arguments_params");
  KtNat32 n = 0;
  KiCollectionGetCount(p->parameters, KI_COLLECTION_INDEX_INSERTION, &n);
  ASSERT_EQ(n, KI_STANDARD_ARGUMENTS);
  struct Position {
    KtNat32 position, uid;
  };
  // Spot checks that the insertion order is not the order of the uids: position 1 holds 10072 and
  // position 34 holds 10078. A definition therefore has to be looked up by its uid, never by an
  // offset from the first one.
  for (const Position &c : {Position{0, 10001}, Position{1, 10072}, Position{34, 10078}, Position{63, 10073},
                            Position{77, 10070}}) {
    void *e = nullptr;
    KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, c.position, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<KtParamDef *>(e)->header.id, c.uid) << "position " << c.position;
  }
  for (KtNat32 uid = KI_STANDARD_UID_FIRST; uid <= KI_STANDARD_UID_LAST; ++uid) {
    const KtParamDef *d = standard(uid);
    ASSERT_NE(d, nullptr) << uid;
    EXPECT_EQ(d->header.version, KI_VERSION_RAVD60) << uid;
    // The scale and dimension bits are masked out because only some arguments carry them; what is
    // left must be the standard bit alone. A standard record also has a standard_uid of 0, since
    // it is not derived from another definition.
    EXPECT_EQ(d->flags & ~(KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION), KI_PARAM_TYPE_STANDARD) << uid;
    EXPECT_EQ(d->standard_uid, 0u) << uid;
    EXPECT_EQ(d, standard(uid)) << "the same record every time";
  }
  // 10000 and 10079 lie just outside the uids 10001 and 10078 found above, so an off-by-one at
  // either end of the lookup would show here.
  for (KtNat32 uid : {0u, 10000u, 10079u, 49u}) EXPECT_EQ(standard(uid), nullptr) << uid;
  EXPECT_EQ(kss_shader_arguments_dictionary(), 0x20000102u) << "a second dictionary is refused";
  // The refused second registration must leave the first dictionary in place, so the prototype is
  // still the same object as at the start.
  EXPECT_EQ(KsDataDictionaryGetShaderProto(KiDataDictionaryGet(KI_STANDARD_DICTIONARY)), p);
}

TEST(StandardArguments, LookupsBeforeRegistrationFindNothing) {
  // The argument false brings the library up without registering the dictionary, so the lookups
  // run against an absent one.
  Library lib(false);
  EXPECT_EQ(standard(KI_PARAM_SCALE_ID), nullptr);
  // Starts as a non-null address that is never dereferenced, so the null found after the call
  // proves that the lookup wrote its result. Finding nothing is reported with status 0 and a null
  // definition, not with a failure.
  KtParamDef *d = reinterpret_cast<KtParamDef *>(&d);
  EXPECT_EQ(KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), 10001, &d), 0u);
  EXPECT_EQ(d, nullptr);
}

// Representative rows of every constraint kind: name, type, flags, default, and
// values the range accepts and refuses and the hint offers.
struct Row {
  KtNat32 uid;
  const char *name;
  KtType type;
  KtNat32 flags;
  // Compared byte by byte with the stored default, except for a string, where only the text
  // counts.
  _data def;
  // Values for the range check. Both lists stay empty in a row without a range, so the check is
  // not called for a constraint that does not exist.
  std::vector<_data> accepted, refused;
  std::vector<_data> outside_hint;  // accepted by the range all the same
  // Whether the definition must have the constraint at all; a false entry requires a null pointer.
  bool has_range, has_hint;
};

TEST(StandardArguments, RowsCarryTheirNamesTypesDefaultsRangesAndHints) {
  Library lib;
  const KtType F = KI_TYPE_FLOAT, I = KI_TYPE_INT32, N = KI_TYPE_NAT32, E = KI_TYPE_ENUM, BF = KI_TYPE_BITFIELD;
  const KtType P = KI_TYPE_POINT, C = KI_TYPE_COLOUR;
  // The uid is the key, not the name: 10001 and 10072 are both called "scale" but differ in flags.
  // Ranges come in several forms. "shadow resolution" is an interval that takes 8000 and refuses
  // 8001. "intensity units" is a list with gaps, so 6 and 8 pass and 7 does not. For bitfields a
  // value is refused for a bit that is not permitted: "shadow acceleration" takes 2 but refuses 3
  // because of bit 0x1. In "wood colour" one component of -0.01 is enough to refuse the whole
  // colour.
  const Row rows[] = {
      {10001, "scale", F, 0x12, typed(F, 1), {typed(F, 0.000001), typed(F, 1e9)}, {typed(F, 0)}, {typed(F, 5000)},
       true, true},
      {10072, "scale", F, 0x2, typed(F, 1), {}, {typed(F, -1)}, {}, true, true},
      {10073, "trunk centre", P, 0x92, typed(P, 0, 0, 0), {typed(P, -1e30, 1e30, 0)}, {}, {}, true, false},
      {10058, "origin", P, 0x2, typed(P, 0, 0, 0), {typed(P, -1e19, 5, 1e19)}, {}, {}, true, false},
      {10021, "colour temperature", F, 0x2, typed(F, 0), {typed(F, 0), typed(F, 50000)}, {typed(F, 50001)},
       {typed(F, 0)}, true, true},
      {10068, "grain scale", F, 0x2, typed(F, 0.05), {}, {typed(F, 0)}, {typed(F, 0.05)}, true, true},
      {10013, "max world luminance", F, 0x2, typed(F, -1), {typed(F, -1e9), typed(F, 1e9)}, {}, {}, true, true},
      {10022, "shadow resolution", I, 0x2, typed(I, 256), {typed(I, 0), typed(I, 8000)}, {typed(I, 8001), typed(I, -1)},
       {typed(I, 4000)}, true, true},
      {10053, "strips", N, 0x2, typed(N, 1), {typed(N, 1), typed(N, 10)}, {typed(N, 0), typed(N, 11)}, {}, true, true},
      {10026, "shadow transparency", BF, 0x2, typed(BF, 0x8), {typed(BF, 0x8), typed(BF, 0xF), typed(BF, 0)},
       {typed(BF, 0x10)}, {}, true, false},
      {10078, "lighting components", BF, 0x2, typed(BF, 0x10000), {typed(BF, 0x10000), typed(BF, 0x1007A)},
       {typed(BF, 0x1)}, {}, true, false},
      {10027, "shadow acceleration", BF, 0x2, typed(BF, 0), {typed(BF, 0), typed(BF, 2)}, {typed(BF, 3)}, {}, true,
       false},
      {10030, "intensity units", E, 0x2, typed(E, 0),
       {typed(E, 0), typed(E, 3), typed(E, 4), typed(E, 5), typed(E, 6), typed(E, 8)},
       {typed(E, 1), typed(E, 2), typed(E, 7)}, {}, true, false},
      {10046, "wood colour", C, 0x2, typed(C, 0.67, 0.44, 0.28), {typed(C, 0, 5, 0)}, {typed(C, 0.5, -0.01, 0.5)},
       {typed(C, 2, 2, 2)}, true, true},
      {10060, "axis direction", KI_TYPE_VECTOR, 0x2, typed(KI_TYPE_VECTOR, 0, 0, 1), {typed(KI_TYPE_VECTOR, 9, 9, 9)},
       {}, {}, true, true},
      {10076, "width", F, 0x82, typed(F, 1), {}, {typed(F, 0)}, {}, true, true},
      {10024, "shadows", KI_TYPE_BOOLEAN, 0x2, typed(KI_TYPE_BOOLEAN, 0), {}, {}, {}, false, false},
      {10057, "file name", KI_TYPE_STRING, 0x2, ki::data_string(""), {}, {}, {}, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const KtParamDef *d = standard(r.uid);
    ASSERT_NE(d, nullptr);
    _data a = ki::data_none();
    KiParameterEnquire(d, KI_PARAM_QUERY_NAME, &a);
    EXPECT_STREQ(a.value.string, r.name);
    KiParameterEnquire(d, KI_PARAM_QUERY_TYPE, &a);
    EXPECT_EQ(a.value.enumeration, r.type);
    EXPECT_EQ(flags_of(d), r.flags);
    ASSERT_NE(d->default_value, nullptr);
    // The union holds a pointer for a string, so comparing bytes would compare addresses; the text
    // is compared instead. The other types compare 12 bytes, the room of three floats, so for a
    // type of one word the bytes behind it have to agree as well.
    if (r.type == KI_TYPE_STRING) EXPECT_STREQ(d->default_value->value.string, "");
    else EXPECT_EQ(std::memcmp(&d->default_value->value, &r.def.value, 12), 0) << "default";
    EXPECT_EQ(d->range != nullptr, r.has_range);
    EXPECT_EQ(d->hint != nullptr, r.has_hint);
    for (const _data &v : r.accepted) EXPECT_TRUE(accepts(d, KI_PARAM_QUERY_RANGE, v)) << v.value.nat32;
    for (const _data &v : r.refused) EXPECT_FALSE(accepts(d, KI_PARAM_QUERY_RANGE, v)) << v.value.nat32;
    // A hint is narrower than the range and does not forbid anything. For "scale" 5000 is legal
    // but outside the hint, and the default 0.05 of "grain scale" itself lies outside its own
    // hint, so code must not use the hint to validate a value.
    for (const _data &v : r.outside_hint) {
      EXPECT_TRUE(accepts(d, KI_PARAM_QUERY_RANGE, v));
      EXPECT_FALSE(accepts(d, KI_PARAM_QUERY_HINT, v)) << "outside the hint";
    }
  }
  // Checked outside the table because the loop above insists on a default for every row, and this
  // argument has neither a default nor constraints.
  const KtParamDef *image = standard(KI_PARAM_IMAGE_ID);
  EXPECT_EQ(image->default_value, nullptr) << "\"image\" has no default";
  EXPECT_TRUE(image->range == nullptr && image->hint == nullptr);
  // A limit that is not in force keeps the value stored for it.
  _data stored = ki::data_none();
  KiParamConstraintEnquire(standard(KI_PARAM_ORIGIN_ID)->range, KI_CONSTRAINT_QUERY_VALUES, &stored);
  // The enquiry answers with a pointer to the stored limits, the lower one first. They are read
  // here as floats, which fits only because this argument is a point.
  const auto *limits = static_cast<const KtFloat *>(stored.value.ptr);
  EXPECT_EQ(limits[0], -1e20f);
  EXPECT_EQ(limits[1], 1e20f);
  EXPECT_EQ(standard(10029)->default_value->value.flt, 1.0f);
  EXPECT_EQ(standard(KI_PARAM_ROUGHNESS_ID)->default_value->value.flt, 0.1f) << "the float nearest to 0.1";
}

/* ---- standard arguments in shaders --------------------------------------------------------------------- */

using ki::shframe::Param;
using ki::shframe::Source;

// Returns the definition at a position of a reflectance shader, counted in the order of the array
// given to define(). The result is null if the shader is not registered. It is the stored pointer
// itself, so comparing it with standard() tells a shared record from a copy.
const KtParamDef *argument(const char *shader, KtNat32 position) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, shader);
  void *e = nullptr;
  if (p) KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, position, &e);
  return static_cast<const KtParamDef *>(e);
}

// Registers a reflectance shader with one capability. The shader's own version is fixed at
// KI_VERSION_RAVD56, while each argument brings its own version, which may be later. The
// capability array lives only as long as this call.
KtStatus define(const char *name, std::span<const Param> params) {
  const KtNat32 capabilities[] = {1};
  return ki::shframe::register_shader({.name = name,
                                       .class_id = KI_SHADER_CLASS_REFLECTANCE,
                                       .version = KI_VERSION_RAVD56,
                                       .params = params,
                                       .capabilities = capabilities});
}

TEST(StandardArguments, AShaderSharesTheRecordUpToItsVersionAndCopiesItLater) {
  Library lib;
  // The version equals that of the standard record, the last one at which it is still shared, and
  // nothing is overridden.
  const Param shared[] = {
      {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_AMBIENT_FACTOR_ID}};
  // Each entry has a reason to be copied. The first two ask for a version later than the record's,
  // the third brings its own default, and the fourth its own name and uid. The last two show that
  // an override forces a copy even when the version is an earlier one.
  const Param copied[] = {
      {.source = Source::standard, .version = KI_VERSION_RAVD76, .uid = KI_PARAM_AMBIENT_FACTOR_ID},
      {.source = Source::standard, .version = KI_VERSION_RAVD76, .uid = KI_PARAM_SCALE_ID},
      {.source = Source::standard, .def = ki::shframe::num(0.25), .version = KI_VERSION_RAVD56,
       .uid = KI_PARAM_DIFFUSE_FACTOR_ID},
      {.source = Source::standard, .name = "own name", .version = KI_VERSION_RAVD56, .uid = KI_PARAM_GRAIN_ID,
       .own_uid = 7},
  };
  ASSERT_EQ(define("sharing", shared), 0u);
  ASSERT_EQ(define("copying", copied), 0u);
  EXPECT_EQ(argument("sharing", 0), standard(KI_PARAM_AMBIENT_FACTOR_ID)) << "the very record";

  struct Copy {
    KtNat32 position, standard_uid, flags, uid, version;
    const char *name;
  };
  // A copy trades the standard bit 0x2 for 0x1 and keeps the others, so the 0x12 of "scale"
  // becomes 0x11. The version is the one the shader asked for, and the uid stays the standard one
  // unless the shader gives its own, as the last row does with 7.
  const Copy copies[] = {{0, KI_PARAM_AMBIENT_FACTOR_ID, 0x1, KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_RAVD76,
                          "ambient factor"},
                         {1, KI_PARAM_SCALE_ID, 0x11, KI_PARAM_SCALE_ID, KI_VERSION_RAVD76, "scale"},
                         {2, KI_PARAM_DIFFUSE_FACTOR_ID, 0x1, KI_PARAM_DIFFUSE_FACTOR_ID, KI_VERSION_RAVD56,
                          "diffuse factor"},
                         {3, KI_PARAM_GRAIN_ID, 0x1, 7, KI_VERSION_RAVD56, "own name"}};
  for (const Copy &c : copies) {
    const KtParamDef *d = argument("copying", c.position);
    const KtParamDef *s = standard(c.standard_uid);
    ASSERT_NE(d, nullptr) << c.position;
    EXPECT_NE(d, s) << c.position;
    EXPECT_EQ(flags_of(d), c.flags) << c.position;
    EXPECT_EQ(d->header.id, c.uid) << c.position;
    EXPECT_EQ(d->header.version, c.version) << c.position;
    EXPECT_STREQ(d->header.name, c.name) << c.position;
    _data used = ki::data_none();
    // The copy remembers where it came from in an argument of its own. This is the link back to
    // the standard record when the uid was replaced: the fourth copy has uid 7 but still answers
    // with KI_PARAM_GRAIN_ID.
    ASSERT_EQ(KiParameterGetArg(d, "KSD:used std param uid", nullptr, &used), 0u) << c.position;
    EXPECT_EQ(used.value.nat32, c.standard_uid) << c.position;
    // These are pointer comparisons: a copy refers to the same range and hint objects as the
    // standard record. Changing a constraint through one of them would change it for the
    // dictionary and for every shader that shares it.
    EXPECT_EQ(d->range, s->range) << "the constraints are shared";
    EXPECT_EQ(d->hint, s->hint);
  }
  // The default, unlike the constraints, belongs to the copy. With 0.25 in the copy the dictionary
  // must still answer 0.5, or one shader's default would leak into all the others.
  EXPECT_EQ(argument("copying", 2)->default_value->value.flt, 0.25f);
  EXPECT_EQ(standard(KI_PARAM_DIFFUSE_FACTOR_ID)->default_value->value.flt, 0.5f) << "the standard keeps its default";
}

TEST(StandardArguments, AMissingStandardArgumentFailsTheShader) {
  Library lib;
  // 10079 has no record in the dictionary, as the first test establishes, so the definition cannot
  // be resolved.
  const Param unknown[] = {{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = 10079}};
  EXPECT_EQ(define("unknown standard", unknown), KI_STATUS_BAD_ARG);
  // The failure has to be complete: no prototype may remain that lacks its argument, and the
  // captured diagnostics must hold number 1251.
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "unknown standard"), nullptr);
  EXPECT_TRUE(lib.capture->has(1251));
}


// A limit out of an integer argument's range, as "no upper limit" is, is stored as
// the type's own extreme, and only the limits in force decide.
TEST(StandardArguments, IntegerLimitsBeyondTheTypeKeepItsExtremes) {
  Library lib;
  using ki::shframe::any_value;
  using ki::shframe::at_least;
  using ki::shframe::between;
  // Three ways to leave the range of the type: an open upper end, both ends open, and explicit
  // limits too large for 32 bits. For "count", 5e9 is more than 2147483647 and -1e12 is less than
  // -2147483648, so both ends are replaced by the extremes of the type.
  const Param params[] = {
      {.name = "depth", .type = KI_TYPE_NAT32, .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::num(6),
       .version = KI_VERSION_RAVD56, .uid = 2, .range = at_least(0)},
      {.name = "offset", .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::num(0),
       .version = KI_VERSION_RAVD56, .uid = 3, .range = any_value()},
      {.name = "count", .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::num(1),
       .version = KI_VERSION_RAVD56, .uid = 4, .range = between(-1e12, 5e9)},
  };
  ASSERT_EQ(define("integer limits", params), 0u);
  struct Row {
    KtNat32 position;
    // Signed limits are written as their bit patterns, so that one row type serves both integer
    // types: 0x80000000 is -2147483648 and 0x7FFFFFFF is 2147483647.
    KtNat32 lower, upper;  // the stored words
  } rows[] = {{0, 0, 0xFFFFFFFFu},
              {1, 0x80000000u, 0x7FFFFFFFu},
              {2, 0x80000000u, 0x7FFFFFFFu}};
  for (const Row &r : rows) {
    const KtParamDef *d = argument("integer limits", r.position);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->range, nullptr);
    _data stored = ki::data_none();
    KiParamConstraintEnquire(d->range, KI_CONSTRAINT_QUERY_VALUES, &stored);
    // The same memory holds signed limits for positions 1 and 2. Reading it through the unsigned
    // type of the same width is allowed and yields the raw words of the table.
    const auto *limits = static_cast<const KtNat32 *>(stored.value.ptr);
    EXPECT_EQ(limits[0], r.lower) << r.position;
    EXPECT_EQ(limits[1], r.upper) << r.position;
  }
  // The largest unsigned value has to pass. If it were compared as a signed number it would be -1
  // and fall below the lower limit 0.
  _data big = ki::data_nat32(0xFFFFFFFFu);
  EXPECT_TRUE(accepts(argument("integer limits", 0), KI_PARAM_QUERY_RANGE, big));
  // This is -2147483647, one above the smallest signed value, so it passes whether the limit is
  // the stored extreme or is not applied at all.
  _data low = ki::data_int32(-0x7FFFFFFF);
  EXPECT_TRUE(accepts(argument("integer limits", 2), KI_PARAM_QUERY_RANGE, low));
}

// A shader whose ambient factor moved to the standard one, with a named enumeration.
KtStatus define_moved() {
  // Values and names are paired by index, so 1 is "Normal" and 2 is "Intersect". Both arrays need
  // the same length and order.
  constexpr KtNat32 kModes[] = {1, 2};
  constexpr const char *kModeNames[] = {"Normal", "Intersect"};
  const Param params[] = {
      {.source = Source::standard, .version = KI_VERSION_RAVD76, .uid = KI_PARAM_AMBIENT_FACTOR_ID},
      {.name = "mode", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::num(1),
       .version = KI_VERSION_RAVD56, .uid = 2, .choices = kModes, .value_names = kModeNames},
      {.name = "ka", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = ki::shframe::num(0.2),
       .version = KI_VERSION_RAVD56, .uid = 1},
  };
  // The two numbers are positions in params, the current definition first and the earlier one
  // second: 0 is the standard ambient factor and 2 is "ka". Reordering params means changing this
  // pair as well.
  const ki::shframe::History moved[] = {{0, 2}};
  const KtNat32 capabilities[] = {1};
  return ki::shframe::register_shader({.name = "moved",
                                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                                          .version = KI_VERSION_RAVD56,
                                          .params = params,
                                          .histories = moved,
                                          .capabilities = capabilities});
}

TEST(DescriptorFrameArguments, MovedArgumentsKeepHistoriesAndNamedValuesTheirNames) {
  Library lib;
  ASSERT_EQ(define_moved(), 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "moved");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->histories, nullptr);
  // The name is the shader's own with a suffix, in the same way that the dictionary's arguments
  // are held under "shader arguments_params".
  EXPECT_STREQ(p->histories->header.name, "moved_histories");
  KtNat32 n = 0;
  KiCollectionGetCount(p->histories, KI_COLLECTION_INDEX_INSERTION, &n);
  ASSERT_EQ(n, 1u);
  void *h = nullptr;
  KiCollectionGetElement(p->histories, KI_COLLECTION_INDEX_INSERTION, 0, &h);
  KtParamDef *latest = nullptr, *earliest = nullptr;
  KiParameterHistoryGetLatestDef(static_cast<KtParamHistory *>(h), &latest);
  KiParameterHistoryGetEarliestDef(static_cast<KtParamHistory *>(h), &earliest);
  // Again identity, not equality: the history refers to the definitions in the parameter
  // collection and does not hold copies of them.
  EXPECT_EQ(latest, argument("moved", 0));
  EXPECT_EQ(earliest, argument("moved", 2));
  // The value passed to this enquiry is both input and output. It goes in tagged as a string that
  // holds the locale, here null, and comes back holding an array of names. The string and its type
  // must therefore be set before the call, and the string is gone after it.
  _data locale = ki::data_string(nullptr), names = ki::data_none();
  names.value.string = locale.value.string;
  names.type = KI_TYPE_STRING;
  ASSERT_EQ(KiParameterEnquire(argument("moved", 1), KI_PARAM_QUERY_ENUM_NAMES, &names), 0u);
  ASSERT_EQ(names.value.array.count, 2u);
  const auto *texts = static_cast<char *const *>(names.value.array.elements);
  EXPECT_STREQ(texts[0], "Normal");
  EXPECT_STREQ(texts[1], "Intersect");
}

TEST(DescriptorFrameArguments, EveryFailedAllocationOfHistoriesAndNamesLeavesNothing) {
  Library lib;
  // Fails the first allocation, then the second, and so on, until a pass makes fewer than n
  // allocations and no fault strikes. That pass must succeed, which ends the loop and also shows
  // that the failed attempts before it left nothing that blocks the registration.
  for (std::uint64_t n = 1;; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = define_moved();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    // Disarmed before anything is checked, so that the lookup and the assertions below cannot meet
    // the fault themselves.
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!injected) {
      EXPECT_EQ(s, 0u);
      break;
    }
    EXPECT_NE(s, 0u) << "allocation " << n;
    // Fatal, because a prototype left behind would still be registered when the next pass defines
    // the same name, and the later results would mean nothing.
    ASSERT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "moved"), nullptr) << "allocation " << n;
  }
}

}  // namespace
