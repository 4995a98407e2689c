// Parameter definitions and parameter histories.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container_test_support.h"
#include "ki_diag_capture.h"
#include "ki_param.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kisystem.h"

namespace {

using kitest::DiagnosticCapture;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;

// Definitions keep their defaults in typed-value records and their locale texts in
// generic lists: both need the started system.
class Params : public ::testing::Test {
 protected:
  // Declared ahead of diags, so the system comes up first and goes down last. The definitions in
  // made are destroyed in TearDown, which gtest runs before the fixture's members are destroyed,
  // while the system is still running.
  kitest::SystemStarted system;
  DiagnosticCapture diags;

  void TearDown() override {
    for (KtParamDef *d : made) KiParameterDestroy(d);
  }

  // A definition destroyed with the test.
  KtParamDef *def(KtType type, const char *name = "colour", const _data *dflt = nullptr, KtNat32 version = 10,
                  KtNat32 uid = 7, KtBitfield flags = KI_PARAM_TYPE_LOCAL) {
    KtParamDef *d = nullptr;
    EXPECT_EQ(KiParameterCreate(flags, type, 0, name, dflt, version, uid, &d), 0u);
    if (d) made.push_back(d);
    return d;
  }
  KtParamDef *keep(KtParamDef *d) {
    if (d) made.push_back(d);
    return d;
  }
  // Needed after a test destroys a definition on its own; the pointer left in made would otherwise
  // be destroyed a second time in TearDown.
  void forget(KtParamDef *d) { std::erase(made, d); }

  std::vector<KtParamDef *> made;
};

_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

// The result borrows the caller's array, and the count is taken as given, so a test can pair a
// count of 0 with real names or a count of 2 with no array at all.
_data names_value(KtNat32 count, const char **names) {
  _data d = typed(KI_TYPE_POINTER_ARRAY);
  d.value.array.count = count;
  d.value.array.elements = names;
  return d;
}

// out carries input as well as output: on entry its string names the locale, with null standing
// for the default locale, and the call overwrites it with the answer. It comes back even when the
// call is expected to fail, so tests can check what a refusal leaves in it.
_data enquire(const KtParamDef *d, KtNat32 key, KtStatus expected = 0, const char *locale = nullptr) {
  _data out = ki::data_string(locale);
  EXPECT_EQ(KiParameterEnquire(d, key, &out), expected) << "key " << key;
  return out;
}

std::string locale_text(const KtParamDef *d, KtNat32 key, const char *locale, KtStatus expected = 0) {
  _data out = enquire(d, key, expected, locale);
  // The type is checked for refusals too: a lookup that finds nothing must still answer with a
  // string, holding null. Null becomes "<null>" because a std::string cannot be built from a null
  // pointer.
  EXPECT_EQ(out.type, KtType{KI_TYPE_STRING});
  return out.value.string ? out.value.string : "<null>";
}

KtStatus set_text(KtParamDef *d, const char *arg, const char *locale, const char *text) {
  const _data entry = ki::data_string(locale), value = ki::data_string(text);
  return KiParameterSetArg(d, arg, &entry, &value);
}

// The values go into a KiAllocate block passed by pointer, and this helper does not free it. Slot
// 0 of args is the count and slot 1 the values; {1, 2, 4} gives a count of 3 and a 12-byte block.
// The third slot is null, where unit_range passes its flags.
KtParamConstraint *enum_range(std::initializer_list<KtNat32> values, KtNat32 type_id = KI_CONSTRAINT_ENUM,
                              KtType value_type = KI_TYPE_ENUM) {
  KtParamConstraint *c = KiParamConstraintCreate(value_type, type_id);
  auto *v = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(values.size() * sizeof(KtNat32))));
  std::copy(values.begin(), values.end(), v);
  _data n = ki::data_nat32(static_cast<KtNat32>(values.size())), p = ki::data_ptr(v);
  _data *args[3] = {&n, &p, nullptr};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// One component, so two limits and two presence flags: 0 to 1 with both ends present, which takes
// 0.5 and refuses 2. The new constraint has no holder yet; it gets its first when a definition
// takes it or through ks_ss_param_const_use.
KtParamConstraint *unit_range() {
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *flags = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  limits[0] = 0;
  limits[1] = 1;
  flags[0] = flags[1] = 1;
  _data n = ki::data_nat32(1), l = ki::data_ptr(limits), f = ki::data_ptr(flags);
  // data_ptr makes a plain pointer value, so the type is changed to say that it points to
  // booleans.
  f.type = KI_TYPE_BOOLEAN_PTR;
  _data *args[3] = {&n, &l, &f};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// A null constraint still arrives as a pointer value, which takes the constraint away; a value of
// another type is refused.
KtStatus set_constraint(KtParamDef *d, KtNat32 key, KtParamConstraint *c) {
  const _data v = ki::data_ptr(c);
  return KiParameterOverride(d, key, &v);
}

// ---- creation ----------------------------------------------------------------------------------

TEST_F(Params, CreateRefusesBadArguments) {
  const struct {
    KtType type;
    const char *name;
    KtNat32 version;
  } cases[] = {
      {KI_TYPE_NULL, "a", 10}, {64, "a", 10},          {KI_TYPE_FLOAT, nullptr, 10},
      {KI_TYPE_FLOAT, "a", 0xC00}, {KI_TYPE_FLOAT, "a", 0x400}, {KI_TYPE_FLOAT, "a", 0x07070800},
  };
  for (const auto &k : cases) {
    // Starting from a non-null pointer shows that a refusal clears the output, where a null start
    // would hide a call that left it alone.
    auto *d = reinterpret_cast<KtParamDef *>(0x1);
    EXPECT_EQ(KiParameterCreate(0, k.type, 0, k.name, nullptr, k.version, 1, &d), kBad) << k.type;
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(KiParameterCreate(0, KI_TYPE_FLOAT, 0, "a", nullptr, 10, 1, nullptr), kBad);
}

TEST_F(Params, CreateSetsTheFieldsAndOwnsItsTexts) {
  char name[] = "finish";
  char text[] = "glossy";
  const _data dflt = ki::data_string(text);
  KtParamDef *d = nullptr;
  ASSERT_EQ(KiParameterCreate(0x11, KI_TYPE_STRING, 0xABC, name, &dflt, 0x07070000, 42, &d), 0u);
  keep(d);
  // Both arrays are overwritten after the call, with texts of the same six characters' length so
  // they fit. Any later answer of "finish" or "glossy" must therefore come from a copy.
  std::strcpy(name, "XXXXXX");
  std::strcpy(text, "XXXXXX");
  EXPECT_EQ(KiHistoryElementIsValid(d), 0u);
  EXPECT_EQ(d->header.kind, KI_KIND_PARAM_DEF);

  _data out = enquire(d, KI_PARAM_QUERY_FLAGS);
  EXPECT_EQ(out.type, KtType{KI_TYPE_BITFIELD});
  EXPECT_EQ(out.value.bits, 0x11u);
  out = enquire(d, KI_PARAM_QUERY_TYPE);
  EXPECT_EQ(out.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(out.value.enumeration, KtEnum{KI_TYPE_STRING});
  out = enquire(d, KI_PARAM_QUERY_NAME);
  EXPECT_STREQ(out.value.string, "finish");
  out = enquire(d, KI_PARAM_QUERY_VERSION);
  EXPECT_EQ(out.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(out.value.nat32, 0x07070000u);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_UID).value.nat32, 42u);
  out = enquire(d, KI_PARAM_QUERY_EXTRA_FLAGS);
  EXPECT_EQ(out.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(out.value.enumeration, 0xABCu);
  out = enquire(d, KI_PARAM_QUERY_RANGE);
  EXPECT_EQ(out.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(out.value.ptr, nullptr);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_HINT).value.ptr, nullptr);

  // The default is the definition's own copy of the text.
  out = enquire(d, KI_PARAM_QUERY_DEFAULT);
  EXPECT_EQ(out.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(out.value.string, "glossy");
  EXPECT_NE(out.value.string, text);
  // The answer points at the stored default itself and no copy is made per enquiry, so callers
  // must not free it, and it lasts only until the default is replaced or the definition destroyed.
  EXPECT_EQ(out.value.string, d->default_value->value.string);

  // Without a default: a zeroed record of the definition's type.
  KtParamDef *f = def(KI_TYPE_COLOUR);
  out = enquire(f, KI_PARAM_QUERY_DEFAULT);
  _data expected = typed(KI_TYPE_COLOUR);
  // The whole record is compared, so value bytes that were left unset would show, not just a wrong
  // type.
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

TEST_F(Params, EnquireRefusesUnknownKeysAndNonDefinitions) {
  KtParamDef *d = def(KI_TYPE_FLOAT);
  for (KtNat32 key : {14u, 18u, 22u, 24u, 1001u}) {
    diags.clear();
    _data out = ki::data_int32(5);
    EXPECT_EQ(KiParameterEnquire(d, key, &out), kBad);
    auto found = diags.numbered(1265);
    ASSERT_EQ(found.size(), 1u) << key;
    EXPECT_EQ(found[0].status, kBad);
    EXPECT_EQ(found[0].args[0].value.nat32, key);
  }
  // A collectable that is no definition, cast to one. It lives on the stack, so KiParameterDestroy
  // has to refuse it before releasing anything.
  KtCollectable other{};
  KiCollectableInitialise(&other, 7);
  _data out;
  EXPECT_EQ(KiParameterEnquire(nullptr, 0, &out), kBad);
  EXPECT_EQ(KiParameterEnquire(d, 0, nullptr), kBad);
  EXPECT_EQ(KiParameterEnquire(reinterpret_cast<KtParamDef *>(&other), 0, &out), kBad);
  EXPECT_EQ(KiParameterDestroy(reinterpret_cast<KtParamDef *>(&other)), kBad);
  EXPECT_EQ(KiParameterDestroy(nullptr), kBad);
}

TEST_F(Params, CreateFailsCleanlyWhenRecordsRunOut) {
  kitest::FreeListCounter counter;
  // Creating a string definition with a default needs a free-list record for that default, so
  // refusing records makes the creation fail, and the output has to be null again.
  counter.refuse = true;
  const _data dflt = ki::data_string("text");
  KtParamDef *d = reinterpret_cast<KtParamDef *>(0x1);
  EXPECT_EQ(KiParameterCreate(0, KI_TYPE_STRING, 0, "p", &dflt, 10, 1, &d), kNoMemory);
  EXPECT_EQ(d, nullptr);
  counter.refuse = false;
  // Locale texts need list nodes.
  KtParamDef *p = def(KI_TYPE_FLOAT);
  counter.refuse = true;
  EXPECT_EQ(set_text(p, "KSD:locale name", "fr", "couleur"), kNoMemory);
  counter.refuse = false;
  // The failed call must leave no half-made entry, so the lookup finds nothing for "fr" once
  // allocation works again.
  locale_text(p, KI_PARAM_QUERY_LOCALE_NAME, "fr", kBad);
}

// ---- the default value ---------------------------------------------------------------------------------

TEST_F(Params, DefaultOverrideTakesTheTransferType) {
  KtParamDef *d = def(KI_TYPE_DOUBLE);
  // A KI_TYPE_DOUBLE definition keeps its default as a float, so even a double is refused. In
  // diagnostic 1263, args 0 and 2 are type numbers with strings 0 and 1 as their names; the type
  // accepted is the second pair. Definition and refused value are both double here, so the first
  // pair fits either.
  const _data wrong = ki::data_double(0.25);
  EXPECT_EQ(KiParameterOverride(d, KI_PARAM_QUERY_DEFAULT, &wrong), kBad);
  auto found = diags.numbered(1263);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].args.size(), 4u);
  EXPECT_EQ(found[0].args[0].value.nat32, KtNat32{KI_TYPE_DOUBLE});
  EXPECT_EQ(found[0].strings[0], "KtDouble");
  EXPECT_EQ(found[0].args[2].value.nat32, KtNat32{KI_TYPE_FLOAT});
  EXPECT_EQ(found[0].strings[1], "KtFloat");
  EXPECT_EQ(d->default_value, nullptr);

  const _data right = ki::data_float(0.25f);
  EXPECT_EQ(KiParameterOverride(d, KI_PARAM_QUERY_DEFAULT, &right), 0u);
  _data out = enquire(d, KI_PARAM_QUERY_DEFAULT);
  EXPECT_EQ(out.type, KtType{KI_TYPE_FLOAT});
  EXPECT_EQ(out.value.flt, 0.25f);

  // A text default is replaced by a copy and the old text freed.
  const _data first = ki::data_string("first");
  KtParamDef *s = def(KI_TYPE_STRING, "label", &first);
  std::string second = "second";
  const _data v = ki::data_string(second.c_str());
  EXPECT_EQ(KiParameterOverride(s, KI_PARAM_QUERY_DEFAULT, &v), 0u);
  second[0] = 'X';
  EXPECT_STREQ(enquire(s, KI_PARAM_QUERY_DEFAULT).value.string, "second");
  // A string value holding null is a legal default and stays a record of string type; passing no
  // value at all, further down, is refused.
  const _data null_text = ki::data_string(nullptr);
  EXPECT_EQ(KiParameterOverride(s, KI_PARAM_QUERY_DEFAULT, &null_text), 0u);
  out = enquire(s, KI_PARAM_QUERY_DEFAULT);
  EXPECT_EQ(out.type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(out.value.string, nullptr);

  diags.clear();
  EXPECT_EQ(KiParameterOverride(s, 77, &v), kBad);
  found = diags.numbered(1264);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].args[0].value.nat32, 77u);
  EXPECT_EQ(KiParameterOverride(s, KI_PARAM_QUERY_DEFAULT, nullptr), kBad);
  EXPECT_EQ(KiParameterOverride(nullptr, KI_PARAM_QUERY_DEFAULT, &v), kBad);
}

// ---- constraints ------------------------------------------------------------------------------------------

TEST_F(Params, ConstraintOverridesHoldAndRelease) {
  KtParamDef *d = def(KI_TYPE_FLOAT);
  KtParamConstraint *a = unit_range();
  KtParamConstraint *b = unit_range();
  ASSERT_TRUE(a && b);
  // Raises b from 0 to 1 holder, which keeps it alive when the definition lets go of it at the
  // end. From here each slot of the definition that takes b adds one: 2 with the range, 3 with the
  // hint, and back to 2 once the range is cleared.
  ks_ss_param_const_use(b);  // the test keeps b

  EXPECT_EQ(set_constraint(d, KI_PARAM_QUERY_RANGE, a), 0u);
  EXPECT_EQ(a->holders, 1u);
  // Setting the same constraint again keeps it alive.
  EXPECT_EQ(set_constraint(d, KI_PARAM_QUERY_RANGE, a), 0u);
  EXPECT_EQ(a->holders, 1u);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_RANGE).value.ptr, a);

  KtBoolean in = 7;
  const _data half = ki::data_float(0.5f), two = ki::data_float(2);
  EXPECT_EQ(KsParameterValueCheck(d, &half, KI_PARAM_QUERY_RANGE, &in), 0u);
  EXPECT_EQ(in, 1u);
  EXPECT_EQ(KsParameterValueCheck(d, &two, KI_PARAM_QUERY_RANGE, &in), 0u);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(KsParameterValueCheck(d, &two, KI_PARAM_QUERY_HINT, &in), 0u);  // no hint: in range
  EXPECT_EQ(in, 1u);
  EXPECT_EQ(KsParameterValueCheck(d, &two, KI_PARAM_QUERY_DEFAULT, &in), kBad);

  // Replacing a releases it (its last holder: destroyed) and holds b.
  EXPECT_EQ(set_constraint(d, KI_PARAM_QUERY_RANGE, b), 0u);
  EXPECT_EQ(b->holders, 2u);
  EXPECT_EQ(set_constraint(d, KI_PARAM_QUERY_HINT, b), 0u);
  EXPECT_EQ(b->holders, 3u);
  EXPECT_EQ(set_constraint(d, KI_PARAM_QUERY_RANGE, nullptr), 0u);
  EXPECT_EQ(b->holders, 2u);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_RANGE).value.ptr, nullptr);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_HINT).value.ptr, b);
  // The number 0 is not taken for a null pointer: the type is checked, and the hint set before
  // stays.
  const _data not_ptr = ki::data_nat32(0);
  EXPECT_EQ(KiParameterOverride(d, KI_PARAM_QUERY_HINT, &not_ptr), kBad);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_HINT).value.ptr, b);

  KiParameterDestroy(d);
  forget(d);
  // Destroying the definition gave up the hint's hold and left the test's own, so b is still valid
  // for the explicit destroy below.
  EXPECT_EQ(b->holders, 1u);
  KiParamConstraintDestroy(b);
}

TEST_F(Params, RangeValuesOfEnumerationsAndBitfields) {
  KtParamDef *e = def(KI_TYPE_ENUM);
  // A refusal still yields a well-formed empty array of the asked type, so code that loops over
  // the count needs no special case.
  _data out = enquire(e, KI_PARAM_QUERY_ENUM_VALUES, kBad);  // no range
  EXPECT_EQ(out.type, KtType{KI_TYPE_ENUM_ARRAY});
  EXPECT_EQ(out.value.array.count, 0u);
  EXPECT_EQ(out.value.array.elements, nullptr);

  KtParamConstraint *empty = KiParamConstraintCreate(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM);
  ASSERT_EQ(set_constraint(e, KI_PARAM_QUERY_RANGE, empty), 0u);
  out = enquire(e, KI_PARAM_QUERY_ENUM_VALUES, kBad);  // no values yet
  EXPECT_EQ(out.value.array.count, 0u);

  // Taking the new range releases the empty constraint, whose last holder was this definition, so
  // empty must not be used after this line.
  ASSERT_EQ(set_constraint(e, KI_PARAM_QUERY_RANGE, enum_range({1, 2, 4})), 0u);
  out = enquire(e, KI_PARAM_QUERY_ENUM_VALUES);
  EXPECT_EQ(out.type, KtType{KI_TYPE_ENUM_ARRAY});
  ASSERT_EQ(out.value.array.count, 3u);
  EXPECT_EQ(static_cast<KtNat32 *>(out.value.array.elements)[2], 4u);

  KtParamDef *b = def(KI_TYPE_BITFIELD);
  ASSERT_EQ(set_constraint(b, KI_PARAM_QUERY_RANGE, enum_range({0xF0}, KI_CONSTRAINT_BITFIELD, KI_TYPE_BITFIELD)), 0u);
  out = enquire(b, KI_PARAM_QUERY_BITFIELD_VALUES);
  EXPECT_EQ(out.type, KtType{KI_TYPE_BITFIELD_ARRAY});
  ASSERT_EQ(out.value.array.count, 1u);
  EXPECT_EQ(static_cast<KtNat32 *>(out.value.array.elements)[0], 0xF0u);
}

// ---- locale texts ---------------------------------------------------------------------------------------------

TEST_F(Params, LocaleTextsMatchWithoutRegardToCase) {
  KtParamDef *d = def(KI_TYPE_FLOAT);
  EXPECT_EQ(set_text(d, "KSD:locale name", "fr", "couleur"), 0u);
  // Setting "FR" after "fr" finds the entry already there and replaces its text, while the null
  // locale below has an entry of its own.
  EXPECT_EQ(set_text(d, "KSD:locale name", "FR", "teinte"), 0u);
  EXPECT_EQ(set_text(d, "KSD:locale name", nullptr, "colour"), 0u);
  EXPECT_EQ(set_text(d, "KSD:help string", "fr", "aide"), 0u);
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_LOCALE_NAME, "Fr"), "teinte");
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_LOCALE_NAME, nullptr), "colour");
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_HELP, "fR"), "aide");
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_HELP, nullptr, kBad), "<null>");  // the default locale has no help
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_LOCALE_NAME, "de", kBad), "<null>");
  KtNat32 entries = 0;
  // The list is a ring, and locale_names points at one of its nodes. Starting one past that node
  // and stopping on it counts it last, so a ring of one node gives 1. Here it gives 2: "fr" and
  // the null locale. The pointer must not be null, as it is for a definition without entries.
  for (KtGenericReference n = d->locale_names->next;; n = n->next) {
    ++entries;
    if (n == d->locale_names) break;
  }
  EXPECT_EQ(entries, 2u);

  // Through the named arguments.
  const _data entry = ki::data_string("FR");
  _data out;
  EXPECT_EQ(KiParameterGetArg(d, "KSD:locale name", &entry, &out), 0u);
  EXPECT_STREQ(out.value.string, "teinte");
  EXPECT_EQ(KiParameterGetArg(d, "KSD:help string", &entry, &out), 0u);
  EXPECT_STREQ(out.value.string, "aide");

  // Refusals: no entry, a value that is no text, an argument name not spelt exactly.
  const _data value = ki::data_string("x"), number = ki::data_nat32(1);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:locale name", nullptr, &value), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:locale name", &entry, &number), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:locale name ", &entry, &value), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "ksd:locale name", &entry, &value), kBad);
  EXPECT_EQ(KiParameterGetArg(d, "KSD:locale name", nullptr, &out), kBad);
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_LOCALE_NAME, "fr"), "teinte");
}

TEST_F(Params, ValueNamesPerLocale) {
  KtParamDef *d = def(KI_TYPE_ENUM);
  const _data en = ki::data_string("en");
  const char *names[] = {"low", "medium", "high"};
  _data v = names_value(0, names);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:enum names", &en, &v), 0u);  // a count of 0 changes nothing
  EXPECT_EQ(d->locale_names, nullptr);
  _data out = enquire(d, KI_PARAM_QUERY_ENUM_NAMES, kBad, "en");
  EXPECT_EQ(out.type, KtType{KI_TYPE_POINTER_ARRAY});
  EXPECT_EQ(out.value.array.count, 0u);
  EXPECT_EQ(out.value.array.elements, nullptr);

  v = names_value(3, names);
  ASSERT_EQ(KiParameterSetArg(d, "KSD:enum names", &en, &v), 0u);
  // Both keys read one set of names, and "EN" finds what was stored under "en".
  for (KtNat32 key : {KI_PARAM_QUERY_ENUM_NAMES, KI_PARAM_QUERY_BITFIELD_NAMES}) {
    out = enquire(d, key, 0, "EN");
    ASSERT_EQ(out.value.array.count, 3u);
    auto **got = static_cast<char **>(out.value.array.elements);
    EXPECT_STREQ(got[1], "medium");
    EXPECT_NE(got[1], names[1]);  // copies
  }
  // The names entry has no text; the locale's name is null but present.
  EXPECT_EQ(locale_text(d, KI_PARAM_QUERY_LOCALE_NAME, "en"), "<null>");

  // Replacing them through the bitfield name (the same storage).
  const char *fewer[] = {"off", nullptr};
  // The shorter list replaces the three names as a whole, and a null name within the list is kept
  // as null.
  v = names_value(2, fewer);
  ASSERT_EQ(KiParameterSetArg(d, "KSD:bitfield names", &en, &v), 0u);
  ASSERT_EQ(KiParameterGetArg(d, "KSD:enum names", &en, &out), 0u);
  ASSERT_EQ(out.value.array.count, 2u);
  EXPECT_STREQ(static_cast<char **>(out.value.array.elements)[0], "off");
  EXPECT_EQ(static_cast<char **>(out.value.array.elements)[1], nullptr);

  // A locale with a text but without names.
  EXPECT_EQ(set_text(d, "KSD:locale name", "de", "Stufe"), 0u);
  enquire(d, KI_PARAM_QUERY_ENUM_NAMES, kBad, "de");

  // A plain pointer lacks a count, so it is refused even though it points at real names.
  const _data wrong = ki::data_ptr(names);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:enum names", &en, &wrong), kBad);
  v = names_value(2, nullptr);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:enum names", &en, &v), kBad);
}

TEST_F(Params, OverrideCopiesLocaleTextsOfAnotherDefinition) {
  KtParamDef *from = def(KI_TYPE_ENUM, "from");
  KtParamDef *to = def(KI_TYPE_ENUM, "to");
  KtParamDef *floats = def(KI_TYPE_FLOAT, "floats");
  ASSERT_EQ(set_text(from, "KSD:locale name", "fr", "niveau"), 0u);
  ASSERT_EQ(set_text(from, "KSD:help string", "fr", "le niveau"), 0u);
  const char *names[] = {"bas", "haut"};
  const _data fr = ki::data_string("fr"), v = names_value(2, names);
  ASSERT_EQ(KiParameterSetArg(from, "KSD:enum names", &fr, &v), 0u);
  // Stored under "FR" so that the copied "fr" text has something to replace, while "it" exists in
  // this definition alone and has to survive: the copy merges by locale and does not clear the
  // list first.
  ASSERT_EQ(set_text(to, "KSD:locale name", "FR", "ancien"), 0u);
  ASSERT_EQ(set_text(to, "KSD:locale name", "it", "livello"), 0u);

  const _data src = ki::data_ptr(from);
  EXPECT_EQ(KiParameterOverride(to, KI_PARAM_OVERRIDE_LOCALE_NAMES, &src), 0u);
  EXPECT_EQ(locale_text(to, KI_PARAM_QUERY_LOCALE_NAME, "fr"), "niveau");
  EXPECT_EQ(locale_text(to, KI_PARAM_QUERY_LOCALE_NAME, "it"), "livello");
  EXPECT_EQ(enquire(to, KI_PARAM_QUERY_ENUM_NAMES, 0, "fr").value.array.count, 2u);
  locale_text(to, KI_PARAM_QUERY_HELP, "fr", kBad);  // help texts are a separate copy
  EXPECT_EQ(KiParameterOverride(to, KI_PARAM_OVERRIDE_HELP, &src), 0u);
  EXPECT_EQ(locale_text(to, KI_PARAM_QUERY_HELP, "fr"), "le niveau");

  // The copies are the definition's own.
  KiParameterDestroy(from);
  forget(from);
  EXPECT_EQ(locale_text(to, KI_PARAM_QUERY_LOCALE_NAME, "fr"), "niveau");
  EXPECT_STREQ(static_cast<char **>(enquire(to, KI_PARAM_QUERY_ENUM_NAMES, 0, "fr").value.array.elements)[1], "haut");

  // Only a definition of the same type.
  const _data other = ki::data_ptr(floats), not_def = ki::data_ptr(names), not_ptr = ki::data_nat32(1);
  EXPECT_EQ(KiParameterOverride(to, KI_PARAM_OVERRIDE_LOCALE_NAMES, &other), kBad);
  EXPECT_EQ(KiParameterOverride(to, KI_PARAM_OVERRIDE_LOCALE_NAMES, &not_ptr), kBad);
  const _data self = ki::data_ptr(to);
  // Copying a definition onto itself succeeds and must not free the texts it is reading from.
  EXPECT_EQ(KiParameterOverride(to, KI_PARAM_OVERRIDE_LOCALE_NAMES, &self), 0u);
  EXPECT_EQ(locale_text(to, KI_PARAM_QUERY_LOCALE_NAME, "it"), "livello");
  (void)not_def;
}

// ---- other named arguments ------------------------------------------------------------------------------------

KtStatus some_set_arg() { return 0; }

TEST_F(Params, OtherNamedArguments) {
  KtParamDef *d = def(KI_TYPE_FLOAT);
  _data out;
  const _data uid = ki::data_nat32(0x2711);
  // This argument needs no entry. Its value must be unsigned: the signed 5 below is refused
  // instead of being converted.
  EXPECT_EQ(KiParameterSetArg(d, "KSD:used std param uid", nullptr, &uid), 0u);
  ASSERT_EQ(KiParameterGetArg(d, "KSD:used std param uid", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(out.value.nat32, 0x2711u);
  const _data signed_uid = ki::data_int32(5);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:used std param uid", nullptr, &signed_uid), kBad);

  int linked = 0;
  const _data link = ki::data_ptr(&linked);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:linked param", nullptr, &link), 0u);
  ASSERT_EQ(KiParameterGetArg(d, "KSD:linked param", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(out.value.ptr, &linked);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:linked param", nullptr, &uid), kBad);

  // "KSD:param set arg": entry 0 the function, 1 the data.
  const _data fn = ki::data_func(some_set_arg), e0 = ki::data_nat32(0), e1 = ki::data_nat32(1),
              e2 = ki::data_nat32(2);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:param set arg", &e0, &fn), 0u);
  ASSERT_EQ(KiParameterGetArg(d, "KSD:param set arg", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_FUNC});
  EXPECT_EQ(out.value.func, ki::as_func(some_set_arg));
  EXPECT_EQ(KiParameterSetArg(d, "KSD:param set arg", &e1, &link), 0u);
  // The enquiry is made without an entry to choose between the two. With the function alone stored
  // it answers with the function, and once data is stored too it answers with the data, so callers
  // must look at the type.
  ASSERT_EQ(KiParameterGetArg(d, "KSD:param set arg", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(out.value.ptr, &linked);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:param set arg", &e2, &link), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:param set arg", nullptr, &link), kBad);

  EXPECT_EQ(KiParameterSetArg(d, "KSD:unknown", nullptr, &link), kBad);
  EXPECT_EQ(KiParameterGetArg(d, "KSD:unknown", nullptr, &out), kBad);
  EXPECT_EQ(KiParameterSetArg(d, nullptr, nullptr, &link), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KSD:linked param", nullptr, nullptr), kBad);
}

TEST_F(Params, Sealing) {
  KtParamDef *d = def(KI_TYPE_FLOAT, "p", nullptr, 10, 7, 0x9);
  EXPECT_EQ(KsParameterSetSealed(d, 1), 0u);
  // Sealing sets bit 0x40 and leaves the others: 0x9 becomes 0x49, and unsealing gives 0x9 back.
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_FLAGS).value.bits, 0x49u);
  EXPECT_EQ(KsParameterSetSealed(d, 0), 0u);
  EXPECT_EQ(enquire(d, KI_PARAM_QUERY_FLAGS).value.bits, 0x9u);
  KtCollectable other{};
  KiCollectableInitialise(&other, 1);
  EXPECT_EQ(KsParameterSetSealed(reinterpret_cast<KtParamDef *>(&other), 1), kBad);
  EXPECT_EQ(KsParameterSetSealed(nullptr, 1), kBad);
}

// ---- cloning ---------------------------------------------------------------------------------------------------

TEST_F(Params, CloneCopiesTextsAndSharesConstraints) {
  const _data dflt = ki::data_float(0.5f);
  KtParamDef *old = def(KI_TYPE_FLOAT, "gloss", &dflt, 10, 7, 0x1);
  KtParamConstraint *r = unit_range();
  KtParamConstraint *h = unit_range();
  ASSERT_EQ(set_constraint(old, KI_PARAM_QUERY_RANGE, r), 0u);
  ASSERT_EQ(set_constraint(old, KI_PARAM_QUERY_HINT, h), 0u);
  ASSERT_EQ(set_text(old, "KSD:locale name", "fr", "brillance"), 0u);
  ASSERT_EQ(set_text(old, "KSD:help string", nullptr, "how glossy"), 0u);
  const _data uid = ki::data_nat32(0x2715), link = ki::data_ptr(&dflt), fn = ki::data_func(some_set_arg),
              e0 = ki::data_nat32(0);
  ASSERT_EQ(KiParameterSetArg(old, "KSD:used std param uid", nullptr, &uid), 0u);
  ASSERT_EQ(KiParameterSetArg(old, "KSD:linked param", nullptr, &link), 0u);
  ASSERT_EQ(KiParameterSetArg(old, "KSD:param set arg", &e0, &fn), 0u);
  old->extra_flags = 0x55;

  KtParamDef *copy = nullptr;
  // A null name, a null default and version 0 mean the old definition's are taken, which gives
  // "gloss", 0.5 and 10. Flags and uid come from the call, 0x3 and 99, and are not merged with the
  // old 0x1 and 7.
  ASSERT_EQ(KiParameterClone(old, 0x3, nullptr, nullptr, 0, 99, &copy), 0u);
  keep(copy);
  EXPECT_EQ(copy->flags, 0x3u);
  EXPECT_STREQ(copy->header.name, "gloss");
  EXPECT_NE(copy->header.name, old->header.name);
  EXPECT_EQ(copy->header.version, 10u);
  EXPECT_EQ(copy->header.id, 99u);
  EXPECT_EQ(copy->type, KtType{KI_TYPE_FLOAT});
  EXPECT_EQ(copy->extra_flags, 0x55u);
  EXPECT_EQ(enquire(copy, KI_PARAM_QUERY_DEFAULT).value.flt, 0.5f);
  EXPECT_EQ(copy->standard_uid, 0x2715u);
  // The linked parameter and the set-arg function are left behind, unlike the standard uid above,
  // so a caller that needs them must set them again on the clone.
  EXPECT_EQ(copy->linked_param, nullptr);
  EXPECT_EQ(copy->set_arg_function, nullptr);
  EXPECT_EQ(copy->range, r);
  EXPECT_EQ(copy->hint, h);
  // The constraints are shared by pointer, with one hold per definition; destroying old takes the
  // range from 2 to 1, and the next clone brings it back to 2.
  EXPECT_EQ(r->holders, 2u);
  EXPECT_EQ(h->holders, 2u);

  // What the clone has outlives the definition it came from.
  KiParameterDestroy(old);
  forget(old);
  EXPECT_EQ(r->holders, 1u);
  EXPECT_EQ(locale_text(copy, KI_PARAM_QUERY_LOCALE_NAME, "fr"), "brillance");
  EXPECT_EQ(locale_text(copy, KI_PARAM_QUERY_HELP, nullptr), "how glossy");
  KtBoolean in = 7;
  const _data two = ki::data_float(2);
  EXPECT_EQ(KsParameterValueCheck(copy, &two, KI_PARAM_QUERY_RANGE, &in), 0u);
  EXPECT_EQ(in, 0u);

  // Given name, default and version win.
  const _data other = ki::data_float(0.75f);
  KtParamDef *renamed = nullptr;
  ASSERT_EQ(KiParameterClone(copy, 0, "sheen", &other, 20, 100, &renamed), 0u);
  keep(renamed);
  EXPECT_STREQ(renamed->header.name, "sheen");
  EXPECT_EQ(renamed->header.version, 20u);
  EXPECT_EQ(enquire(renamed, KI_PARAM_QUERY_DEFAULT).value.flt, 0.75f);
  EXPECT_EQ(r->holders, 2u);

  KtParamDef *none = reinterpret_cast<KtParamDef *>(0x1);
  EXPECT_EQ(KiParameterClone(nullptr, 0, nullptr, nullptr, 0, 1, &none), kBad);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(KiParameterClone(copy, 0, nullptr, nullptr, 0, 1, nullptr), kBad);
  EXPECT_EQ(KiParameterClone(copy, 0, nullptr, nullptr, 0x400, 1, &none), kBad);
}

TEST_F(Params, DefinitionsReturnEveryRecordTheyTake) {
  // Installed before the first definition so that every record is counted. The definitions are
  // made without def(), because TearDown would destroy them after the final count.
  kitest::FreeListCounter counter;
  {
    const _data dflt = ki::data_string("x");
    KtParamDef *a = nullptr, *b = nullptr;
    ASSERT_EQ(KiParameterCreate(0, KI_TYPE_STRING, 0, "a", &dflt, 10, 1, &a), 0u);
    ASSERT_EQ(set_text(a, "KSD:locale name", "fr", "un"), 0u);
    ASSERT_EQ(set_text(a, "KSD:help string", "fr", "aide"), 0u);
    ASSERT_EQ(KiParameterClone(a, 0, nullptr, nullptr, 0, 2, &b), 0u);
    const _data v = ki::data_string("y");
    ASSERT_EQ(KiParameterOverride(b, KI_PARAM_QUERY_DEFAULT, &v), 0u);
    // Shows that the hooks saw some records; without it the final 0 would also hold if nothing had
    // been counted.
    EXPECT_GT(counter.outstanding(), 0);
    KiParameterDestroy(a);
    KiParameterDestroy(b);
  }
  EXPECT_EQ(counter.outstanding(), 0);
}

// ---- comparison ------------------------------------------------------------------------------------------------

TEST_F(Params, ComparisonBits) {
  const _data half = ki::data_float(0.5f), one = ki::data_float(1);
  KtParamDef *base = def(KI_TYPE_FLOAT, "a", &half);
  // Version 20 and uid 8 differ from base, yet no bit is expected: neither is part of the
  // comparison.
  KtParamDef *same = def(KI_TYPE_FLOAT, "a", &half, 20, 8);
  KtParamDef *renamed = def(KI_TYPE_FLOAT, "b", &half);
  KtParamDef *other_default = def(KI_TYPE_FLOAT, "a", &one);
  KtParamDef *no_default = def(KI_TYPE_FLOAT, "a");
  KtParamDef *other_type = def(KI_TYPE_DOUBLE, "b");
  KtParamDef *ranged = def(KI_TYPE_FLOAT, "a", &half);
  KtParamDef *hinted = def(KI_TYPE_FLOAT, "a", &half);
  KtParamConstraint *r = unit_range();
  // One constraint serves both definitions, each holding it; ranged keeps it in the range slot and
  // hinted in the hint slot, so either differs from base by a single bit.
  ASSERT_EQ(set_constraint(ranged, KI_PARAM_QUERY_RANGE, r), 0u);
  ASSERT_EQ(set_constraint(hinted, KI_PARAM_QUERY_HINT, r), 0u);

  const struct {
    const KtParamDef *other;
    KtNat32 bits;
  } cases[] = {
      {same, 0},
      {renamed, KI_PARAM_DIFF_NAME},
      {other_default, KI_PARAM_DIFF_DEFAULT},
      {no_default, KI_PARAM_DIFF_DEFAULT},
      {other_type, KI_PARAM_DIFF_NAME | KI_PARAM_DIFF_TYPE},  // nothing after the type
      {ranged, KI_PARAM_DIFF_RANGE},
      {hinted, KI_PARAM_DIFF_HINT},
  };
  for (const auto &k : cases) {
    KtNat32 bits = 0xFFFF;
    EXPECT_EQ(ks_ss_compare_params(base, k.other, &bits), 0u);
    EXPECT_EQ(bits, k.bits) << k.other->header.name;
  }
  KtNat32 bits;
  EXPECT_EQ(ks_ss_compare_params(ranged, ranged, &bits), 0u);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(ks_ss_compare_params(base, nullptr, &bits), kBad);
  EXPECT_EQ(ks_ss_compare_params(base, base, nullptr), kBad);
}

// ---- histories ----------------------------------------------------------------------------------------------------

KtStatus destroy_def(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

// The history owns the definitions given to it through add(), so these stay out of made; listing
// them there would destroy them twice.
class ParamHistories : public Params {
 protected:
  void SetUp() override {
    history = KiParameterHistoryCreate();
    ASSERT_NE(history, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(KiParameterHistoryDestroy(history, destroy_def), 0u);
    Params::TearDown();
  }
  // A definition owned by the history.
  KtParamDef *add(KtNat32 version, const char *name = "p", const _data *dflt = nullptr, KtBitfield flags = 1) {
    KtParamDef *d = nullptr;
    EXPECT_EQ(KiParameterCreate(flags, KI_TYPE_FLOAT, 0, name, dflt, version, 7, &d), 0u);
    EXPECT_EQ(KiParameterHistoryAddVersion(history, d), 0u);
    return d;
  }
  KtParamDef *at(KtNat32 version, KtStatus expected = 0) {
    KtParamDef *d = reinterpret_cast<KtParamDef *>(0x1);
    EXPECT_EQ(KiParameterHistoryGetDefAtVersion(history, version, &d), expected) << version;
    return d;
  }
  KtNat32 change(KtNat32 version, KtStatus expected = 0) {
    // Preset to a value no case expects, so the 0 expected on refusal must have been written by
    // the call.
    KtNat32 code = 0xFFFF;
    EXPECT_EQ(KiParameterHistoryChangeInVersion(history, version, &code), expected) << version;
    return code;
  }
  KtParamHistory *history = nullptr;
};

TEST_F(ParamHistories, VersionsTenAndTwenty) {
  const _data half = ki::data_float(0.5f), one = ki::data_float(1);
  KtParamDef *v10 = add(10, "p", &half);
  KtParamDef *v20 = add(20, "q", &one);

  EXPECT_EQ(at(10), v10);
  // A version without a definition of its own is served by the newest one at or below it: 15 gives
  // version 10, and 1000 gives 20. Nothing lies at or below 5, so that is refused.
  EXPECT_EQ(at(15), v10);
  EXPECT_EQ(at(20), v20);
  EXPECT_EQ(at(1000), v20);
  EXPECT_EQ(at(5, kBad), nullptr);
  EXPECT_EQ(at(0x400, kBad), nullptr);

  EXPECT_EQ(change(10), KI_PARAM_CHANGE_ADDED);
  EXPECT_EQ(change(15), KI_PARAM_CHANGE_NONE);
  // The change is the comparison with the definition before it: "p" to "q" and 0.5 to 1 set the
  // name and default bits. Version 15 holds no definition, so nothing changed there, and 10 is the
  // first and counts as added.
  EXPECT_EQ(change(20), KI_PARAM_DIFF_NAME | KI_PARAM_DIFF_DEFAULT);
  EXPECT_EQ(change(5, kBad), 0u);  // before the earliest version

  KtNat32 v = 0;
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(history, &v), 0u);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(KiParameterHistoryGetLatestVersion(history, &v), 0u);
  EXPECT_EQ(v, 20u);
  KtParamDef *d = nullptr;
  EXPECT_EQ(KiParameterHistoryGetEarliestDef(history, &d), 0u);
  EXPECT_EQ(d, v10);
  EXPECT_EQ(KiParameterHistoryGetLatestDef(history, &d), 0u);
  EXPECT_EQ(d, v20);

  // A latest limit of 15 hides version 20.
  EXPECT_EQ(KiParameterHistorySetLatestVersion(history, 15), 0u);
  EXPECT_EQ(at(20, kBad), nullptr);
  EXPECT_EQ(at(15), v10);
  EXPECT_EQ(KiParameterHistoryGetLatestVersion(history, &v), 0u);
  // The limit itself is reported as the latest version, 15, though the definition in force there
  // is that of version 10. Asking for 20 is now refused and does not fall back to an older
  // definition.
  EXPECT_EQ(v, 15u);
  EXPECT_EQ(KiParameterHistoryGetLatestDef(history, &d), 0u);
  EXPECT_EQ(d, v10);
  EXPECT_EQ(change(20, kBad), 0u);

  // An earliest limit needs a definition at or below it.
  EXPECT_EQ(KiParameterHistorySetEarliestVersion(history, 5), kBad);
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(history, &v), 0u);
  EXPECT_EQ(v, 10u);
  // 12 is accepted because version 10 is in force there. Version 10 stays the earliest definition
  // though it lies below the limit, while asking for 11 is refused.
  EXPECT_EQ(KiParameterHistorySetEarliestVersion(history, 12), 0u);
  EXPECT_EQ(at(11, kBad), nullptr);
  EXPECT_EQ(at(12), v10);
  EXPECT_EQ(change(11, kBad), 0u);
  EXPECT_EQ(KiParameterHistoryGetEarliestDef(history, &d), 0u);
  EXPECT_EQ(d, v10);
  EXPECT_EQ(KiParameterHistorySetEarliestVersion(history, 0xC00), kBad);
}

TEST_F(ParamHistories, ObsoleteDefinitionsReportRemoval) {
  add(10);
  add(30, "p", nullptr, KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE);
  EXPECT_EQ(change(30), KI_PARAM_CHANGE_REMOVED);
  // 35 has no definition of its own, yet it reports removal since the obsolete version 30 is in
  // force there; 20 is still served by version 10 and reports nothing.
  EXPECT_EQ(change(35), KI_PARAM_CHANGE_REMOVED);
  EXPECT_EQ(change(20), KI_PARAM_CHANGE_NONE);
}

TEST_F(ParamHistories, EmptyHistory) {
  KtNat32 v = 0;
  // An empty history has no version to give, so the call fails, writes KI_VERSION_INVALID over the
  // 0 and reports diagnostic 1253.
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(history, &v), kBad);
  EXPECT_EQ(v, KI_VERSION_INVALID);
  EXPECT_TRUE(diags.has(1253));
  EXPECT_EQ(KiParameterHistoryGetLatestVersion(history, &v), kBad);
  EXPECT_EQ(v, KI_VERSION_INVALID);
  KtParamDef *d = reinterpret_cast<KtParamDef *>(0x1);
  EXPECT_EQ(KiParameterHistoryGetLatestDef(history, &d), kBad);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(at(10, kBad), nullptr);
  EXPECT_EQ(KiParameterHistorySetLatestVersion(history, 10), kBad);
  EXPECT_EQ(change(10, kBad), 0u);
}

TEST_F(ParamHistories, RefusesWhatIsNoParameterHistoryOrDefinition) {
  KtCollectable plain{};
  KiCollectableInitialise(&plain, 3);
  // If this were accepted, TearDown would hand the stack object to destroy_def.
  EXPECT_EQ(KiParameterHistoryAddVersion(history, reinterpret_cast<KtParamDef *>(&plain)), kBad);
  EXPECT_EQ(KiParameterHistoryAddVersion(history, nullptr), kBad);

  // A plain history lacks the limits: refused, never read past its record.
  KtHistory *h = KiHistoryCreate();
  auto *not_param = reinterpret_cast<KtParamHistory *>(h);
  KtParamDef *d = nullptr;
  KtNat32 v;
  EXPECT_EQ(KiParameterHistoryGetDefAtVersion(not_param, 10, &d), kBad);
  EXPECT_EQ(KiParameterHistorySetLatestVersion(not_param, 10), kBad);
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(not_param, &v), kBad);
  EXPECT_EQ(KiParameterHistoryChangeInVersion(not_param, 10, &v), kBad);
  EXPECT_EQ(KiParameterHistoryDestroy(not_param, nullptr), kBad);
  // The parameter version of the destroy call refused h above, so it still exists and is released
  // with the plain call. No destroy function is needed, as it holds no elements.
  KiHistoryDestroy(h, nullptr);
  EXPECT_EQ(KiParameterHistoryGetDefAtVersion(nullptr, 10, &d), kBad);
  EXPECT_EQ(KiParameterHistoryGetDefAtVersion(history, 10, nullptr), kBad);
  EXPECT_EQ(KiParameterHistoryChangeInVersion(history, 10, nullptr), kBad);
}

// ---- module 1's call-backs -----------------------------------------------------------------------------------------

TEST_F(Params, ServedAsCallBacksOfModuleOne) {
  const struct {
    KtNat32 id;
    KtFunc function;
  } cases[] = {
      {0x10403, ki::as_func(KiParamConstraintTypeSetFunc)}, {0x10406, ki::as_func(KiParamConstraintTypeCreate)},
      {0x1040B, ki::as_func(KiParamConstraintCreate)},       {0x1040C, ki::as_func(KiParameterClone)},
      {0x1040D, ki::as_func(KiParameterCreate)},             {0x10410, ki::as_func(KiParameterOverride)},
      {0x10411, ki::as_func(KiParameterHistoryChangeInVersion)},
      {0x1041B, ki::as_func(KiParameterHistoryCreate)},      {0x104D8, ki::as_func(KiParameterSetArg)},
  };
  // The functions have differing signatures, so as_func turns them all into KtFunc to be compared
  // as one pointer type.
  for (const auto &k : cases) EXPECT_EQ(KiCallBackGet(k.id), k.function) << std::hex << k.id;
}

}  // namespace
