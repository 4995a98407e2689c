// Parameter definitions through the archive module, in both forms: what is written
// reads back equal; attributes that are missing take their defaults; definitions
// derived from the dictionary's standard ones read back as clones of them; and what
// a definition holds that an element must not lose (Boolean, interface and string
// constraints) survives, while children in the wrong place are refused and an
// element whose default is of another type reads as nothing, with a warning.

#include <string>

#include "ki_diag_capture.h"
#include "kinds_test.h"
#include "param_constraint_test.h"

namespace {

using namespace latest;

// Builds parameter definitions in memory, writes each as an archive element and checks what the
// read gives back. The ParamArchive tests run once per Form, each with its own kernel; write_form
// and read_form turn the Form into the 0 or 1 that write_one and read_one take, and round_trip
// chains the two. One XML-only test cuts attributes out of the written text before reading it. The
// ParamProbe tests write elements by hand inside a probe and judge them by the status and children
// the probe recorded.
constexpr KtNat32 kArgDef = 0x10001, kLocaleArgName = 0x10010;
constexpr KtNat32 kRoughness = 0x2715;  // a standard argument of the dictionary

enum class Form { binary, xml };

std::string write_form(Form form, KtNat32 tag, void *object, KtNat32 flags = 0) {
  return write_one(tag, object, form == Form::xml ? 1 : 0, flags);
}

// The definition read back (null when none), and the read's status.
KtParamDef *read_form(Form form, const std::string &text, KtStatus *status = nullptr) {
  return static_cast<KtParamDef *>(read_one(text, kArgDef, form == Form::xml ? 1 : 0, status));
}

// The read's status is dropped here, so callers judge the outcome by the pointer, which is null
// when no definition was read.
KtParamDef *round_trip(Form form, KtParamDef *d) { return read_form(form, write_form(form, kArgDef, d)); }

using paramtest::range;

// The arguments go by position: count, value array, then names, which are null here. For {2, 5, 9}
// the count is 3 and the array holds three words. The array comes from KiAllocate because the
// vector's own storage ends with the call.
KtParamConstraint *listed(KtType type, KtNat32 kind, std::vector<KtNat32> values) {
  KtParamConstraint *c = KiParamConstraintCreate(type, kind);
  auto *v = static_cast<KtNat32 *>(KiAllocate(KtNat32(values.size() * sizeof(KtNat32))));
  std::copy(values.begin(), values.end(), v);
  _data n = ki::data_nat32(KtNat32(values.size())), at = ki::data_ptr(v), names = ki::data_ptr(nullptr);
  _data *args[] = {&n, &at, &names};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// Takes only two arguments, the count and the array of strings; unlike listed, there is no names
// array.
KtParamConstraint *texts(std::vector<const char *> list) {
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_STRING, KI_CONSTRAINT_STRINGS);
  auto **s = static_cast<char **>(KiAllocate(KtNat32(list.size() * sizeof(char *))));
  for (size_t i = 0; i < list.size(); ++i) s[i] = KsStringNew(list[i]);
  _data n = ki::data_nat32(KtNat32(list.size())), at = ki::data_ptr(s);
  _data *args[] = {&n, &at};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// The ASSERT leaves only this helper when the override fails; the calling test goes on. The
// helpers that return a value use EXPECT instead, since ASSERT needs a void function.
void give(KtParamDef *d, KtNat32 key, KtParamConstraint *c) {
  const _data v = ki::data_ptr(c);
  ASSERT_EQ(KiParameterOverride(d, key, &v), 0u);
}

// A null def makes a definition without a default value. The version 0x07050000 differs from the
// 0x07070000 a read fills in when the attribute is missing, so a test can tell a stored version
// from a defaulted one.
KtParamDef *create(KtBitfield flags, KtType type, const _data *def, const char *name = "roughness", KtNat32 uid = 12) {
  KtParamDef *d = nullptr;
  EXPECT_EQ(KiParameterCreate(flags, type, 0, name, def, 0x07050000, uid, &d), 0u);
  return d;
}

// The same _data carries the locale in and the name out, so it must be read only when the enquiry
// returns 0.
const char *locale_name(const KtParamDef *d, const char *locale) {
  _data a = ki::data_string(locale);
  return KiParameterEnquire(d, KI_PARAM_QUERY_LOCALE_NAME, &a) == 0 ? a.value.string : nullptr;
}

// The flags are ordered minimum, then maximum. An empty vector means there is no range or the
// enquiry failed, which keeps it distinct from {0, 0}.
std::vector<KtBoolean> range_flags(const KtParamDef *d) {
  _data f = ki::data_none();
  if (!d->range || KiParamConstraintEnquire(d->range, KI_CONSTRAINT_QUERY_LIMIT_FLAGS, &f)) return {};
  const auto *flags = static_cast<const KtBoolean *>(f.value.ptr);
  return {flags[0], flags[1]};
}

class ParamArchive : public ::testing::TestWithParam<Form> {
 protected:
  // Only the failure bits stop a test; a kernel that starts with mere warnings is accepted.
  void SetUp() override { ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u); }
  kindtest::Kernel k;
};

// The lambda supplies the last part of each test's name, so a failure shows its form, as in
// AFloatDefinitionReadsBackEqual/Xml.
INSTANTIATE_TEST_SUITE_P(Forms, ParamArchive, ::testing::Values(Form::binary, Form::xml),
                         [](const auto &info) { return info.param == Form::xml ? "Xml" : "Binary"; });

TEST_P(ParamArchive, AFloatDefinitionReadsBackEqual) {
  const _data half = ki::data_float(0.5f);
  KtParamDef *d = create(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, &half);
  give(d, KI_PARAM_QUERY_RANGE, range(KI_TYPE_FLOAT, 0, 1, true, true));
  const _data de = ki::data_string("de"), name = ki::data_string("Rauheit");
  ASSERT_EQ(KiParameterSetArg(d, "KSD:locale name", &de, &name), 0u);
  KtParamDef *back = round_trip(GetParam(), d);
  ASSERT_NE(back, nullptr);
  // Starts with all bits set, so a comparison that never writes its answer cannot pass as "no
  // differences".
  KtNat32 differences = ~0u;
  EXPECT_EQ(ks_ss_compare_params(d, back, &differences), 0u);
  EXPECT_EQ(differences, 0u) << "name, type, range, hint and default";
  EXPECT_EQ(back->flags, d->flags);
  EXPECT_EQ(back->header.id, 12u);
  EXPECT_EQ(back->header.version, 0x07050000u);
  EXPECT_STREQ(locale_name(back, "de"), "Rauheit");
  KiParameterDestroy(back);
  // A maximum alone: read back without a minimum.
  KtParamDef *count = create(KI_PARAM_TYPE_LOCAL, KI_TYPE_INT32, nullptr, "count");
  // The minimum 0 is passed with its flag off, so the flags must come back as {0, 1} and not as a
  // range from 0 to 10.
  give(count, KI_PARAM_QUERY_RANGE, range(KI_TYPE_INT32, 0, 10, false, true));
  back = round_trip(GetParam(), count);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(range_flags(back), (std::vector<KtBoolean>{0, 1}));
  KiParameterDestroy(back);
  KiParameterDestroy(count);
  KiParameterDestroy(d);
}

// Uses the same default and range as the float test above; only KI_PARAM_TYPE_LOCAL is absent, so
// the two null pointers are down to that flag.
TEST_P(ParamArchive, WithoutTheLocalFlagTheDefaultAndConstraintsStayBehind) {
  const _data half = ki::data_float(0.5f);
  KtParamDef *d = create(KI_PARAM_TYPE_NONE, KI_TYPE_FLOAT, &half);
  give(d, KI_PARAM_QUERY_RANGE, range(KI_TYPE_FLOAT, 0, 1, true, true));
  KtParamDef *back = round_trip(GetParam(), d);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->default_value, nullptr);
  EXPECT_EQ(back->range, nullptr);
  KiParameterDestroy(back);
  KiParameterDestroy(d);
}

TEST_P(ParamArchive, ConstraintsOfEveryListedKindReadBack) {
  struct Case {
    const char *what;
    KtType type;
    KtParamConstraint *constraint;
  };
  // The constraints are made up front, and each is then handed to its own definition in the loop.
  // The text in `what` serves both as the definition's name and as the failure label.
  const Case cases[] = {
      {"boolean", KI_TYPE_BOOLEAN, listed(KI_TYPE_BOOLEAN, KI_CONSTRAINT_ENUM, {0, 1})},
      {"interface", KI_TYPE_INTERFACE, listed(KI_TYPE_INTERFACE, KI_CONSTRAINT_SHADER, {117})},
      {"enumeration", KI_TYPE_ENUM, listed(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM, {2, 5, 9})},
      {"string list", KI_TYPE_STRING, texts({"small", "large"})},
  };
  for (const Case &c : cases) {
    KtParamDef *d = create(KI_PARAM_TYPE_LOCAL, c.type, nullptr, c.what);
    give(d, KI_PARAM_QUERY_RANGE, c.constraint);
    KtParamDef *back = round_trip(GetParam(), d);
    ASSERT_NE(back, nullptr) << c.what << write_form(GetParam(), kArgDef, d);
    ASSERT_NE(back->range, nullptr) << c.what << ": the constraint is kept";
    // Starts false so that the comparison has to set it; its status and its verdict are checked
    // separately.
    KtBoolean equal = 0;
    EXPECT_EQ(ks_ss_param_const_compare(d->range, back->range, &equal), 0u) << c.what;
    EXPECT_TRUE(equal) << c.what;
    KiParameterDestroy(back);
    KiParameterDestroy(d);
  }
}

TEST_P(ParamArchive, ADefinitionUsingAStandardOneReadsAsItsClone) {
  KtDataDictionary *dictionary = KiDataDictionaryGet(1);
  KtParamDef *standard = nullptr;
  ASSERT_EQ(KiDataDictionaryFindDefinition(dictionary, kRoughness, &standard), 0u);
  ASSERT_NE(standard, nullptr);
  const _data def = ki::data_float(0.25f);
  KtParamDef *d = create(KI_PARAM_TYPE_LOCAL, standard->type, &def, "my roughness", 700);
  // This uid is what links the definition to the standard one; the null argument takes the place
  // where the float test passes a locale.
  const _data uses = ki::data_nat32(kRoughness);
  ASSERT_EQ(KiParameterSetArg(d, "KSD:used std param uid", nullptr, &uses), 0u);
  KtParamDef *back = round_trip(GetParam(), d);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, standard);
  EXPECT_EQ(back->standard_uid, kRoughness) << "KSD:used std param uid";
  // Masking both flags checks two things at once: the clone is local, and it does not carry the
  // standard flag.
  EXPECT_EQ(back->flags & (KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_STANDARD), KI_PARAM_TYPE_LOCAL);
  EXPECT_STREQ(back->header.name, "my roughness");
  EXPECT_EQ(back->header.id, 700u);
  ASSERT_NE(back->default_value, nullptr);
  EXPECT_EQ(back->default_value->value.flt, 0.25f);
  KiParameterDestroy(back);
  KiParameterDestroy(d);
  // The standard definition itself reads back as itself.
  EXPECT_EQ(round_trip(GetParam(), standard), standard);
}

// A definition derived from the standard one of its own uid is stored without a name;
// it reads back under the standard one's name, not as "Unnamed".
TEST_P(ParamArchive, ADefinitionOfTheStandardOnesUidKeepsItsName) {
  KtDataDictionary *dictionary = KiDataDictionaryGet(1);
  KtParamDef *standard = nullptr;
  ASSERT_EQ(KiDataDictionaryFindDefinition(dictionary, kRoughness, &standard), 0u);
  ASSERT_NE(standard, nullptr);
  const _data def = ki::data_float(0.75f);
  KtParamDef *d = create(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_STANDARD, standard->type, &def, standard->header.name,
                         kRoughness);
  const _data uses = ki::data_nat32(kRoughness);
  ASSERT_EQ(KiParameterSetArg(d, "KSD:used std param uid", nullptr, &uses), 0u);
  // Only the XML form is searched as text. The leading space in the pattern keeps it from matching
  // a longer attribute that merely ends in "name".
  if (GetParam() == Form::xml) {
    EXPECT_EQ(write_form(Form::xml, kArgDef, d).find(" name=\""), std::string::npos) << "no name is stored";
  }
  KtParamDef *back = round_trip(GetParam(), d);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, standard);
  EXPECT_STREQ(back->header.name, standard->header.name);
  ASSERT_NE(back->default_value, nullptr);
  EXPECT_EQ(back->default_value->value.flt, 0.75f);
  KiParameterDestroy(back);
  KiParameterDestroy(d);
}

TEST(ParamArchiveXml, MissingAttributesTakeTheirDefaults) {
  kindtest::Kernel k;
  KtParamDef *d = create(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, nullptr);
  std::string xml = write_form(Form::xml, kArgDef, d);
  for (const char *attribute : {"param_type", "kiversion", "name"}) {
    const size_t at = xml.find(std::string(" ") + attribute + "=\"");
    ASSERT_NE(at, std::string::npos) << attribute << " written";
    // Erases from the leading space through the closing quote. For name="roughness" the opening
    // quote is 6 past `at` and the closing one 16 past, so 17 characters go.
    xml.erase(at, xml.find('"', xml.find('"', at) + 1) + 1 - at);
  }
  KtParamDef *back = read_form(Form::xml, xml);
  ASSERT_NE(back, nullptr) << xml;
  EXPECT_EQ(back->flags, KI_PARAM_TYPE_LOCAL);
  // The definition was created with 0x07050000, so this value can only come from the reader's
  // default.
  EXPECT_EQ(back->header.version, 0x07070000u);
  EXPECT_STREQ(back->header.name, "Unnamed");
  KiParameterDestroy(back);
  KiParameterDestroy(d);
}

// Elements written by hand inside a probe, whose read sees their statuses.
class ParamProbe : public ::testing::Test {
 protected:
  // The probe is declared again for each test because each has a new kernel. Its children are
  // cleared here and in TearDown, which runs while that kernel still exists, so no test sees
  // another's children.
  void SetUp() override {
    ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
    kindtest::declare_probe();
    kindtest::clear_probe_children();
  }
  void TearDown() override { kindtest::clear_probe_children(); }
  // Relabels a plain word with another type and leaves its value alone, for attributes such as the
  // enumeration-typed type word below.
  static _data typed(KtType type, KtNat32 word) {
    _data d = ki::data_nat32(word);
    d.type = type;
    return d;
  }
  kindtest::Kernel k;
};

TEST_F(ParamProbe, ADefaultOfAnotherTypeReadsAsNothingWithAWarning) {
  kindtest::probe_round_trip([](KcWriter *w) {
    KcTagAttributes a;
    // The element declares a float type, while the child written below is an int32 of 1; that
    // mismatch is what the reader must notice.
    const _data type = typed(KI_TYPE_ENUM, KI_TYPE_FLOAT), uid = ki::data_nat32(5), flags = ki::data_bits(1);
    a.AddAttribute(1, &type, 1);
    a.AddAttribute(3, &uid, 1);
    a.AddAttribute(11, &flags, 1);
    return kindtest::raw_element(w, kArgDef, &a, 0, [](KcWriter *w2) {
      _data one = ki::data_int32(1);
      return KsKSAInterpreterWrite(1, w2, 0, 0, &one);
    });
  });
  // The element reads as nothing, with a warning and no failure.
  EXPECT_EQ(kindtest::probe_status(), KI_STATUS_WARNING) << std::hex << kindtest::probe_status();
  // Other children would be tolerated; only one with the kArgDef id would show that a definition
  // was made.
  for (const _KtKSAObject &r : kindtest::probe_children()) EXPECT_NE(r.id, kArgDef) << "no definition";
}

// The locale element is written directly under the probe, with no ArgDef around it to receive the
// name.
TEST_F(ParamProbe, ALocaleNameOutsideAnArgDefFails) {
  kindtest::probe_round_trip([](KcWriter *w) {
    KcTagAttributes a;
    const _data name = ki::data_string("Name"), locale = ki::data_string("de");
    a.AddAttribute(2, &name, 1);
    a.AddAttribute(1, &locale, 1);
    return kindtest::raw_element(w, kLocaleArgName, &a);
  });
  // The mask lets other status bits accompany the failure, unlike the exact warning expected in
  // the test above.
  EXPECT_EQ(kindtest::probe_status() & KI_STATUS_FAIL, KI_STATUS_FAIL) << std::hex << kindtest::probe_status();
}

}  // namespace
