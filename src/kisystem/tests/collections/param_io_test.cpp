// The archive form of parameter definitions as the archive module sees it: which
// elements are declared and when, and what an "ArgDef" hands the archive's writer
// calls, in order. A fake archive module records the calls.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ki_data_deep.hpp"
#include "kiksaio.h"
#include "kimemman.h"
#include "kisystem.h"
#include "param_constraint_test.h"
#include "ss_internal.h"

namespace {

constexpr KtNat32 kArgDef = 0x10001;

// What the fake archive was asked, in order.
std::vector<std::string> g_calls;
// Its address doubles as the opaque element handle: declare() and known() return a pointer to the
// map's entry, and declare_attribute() casts it back. std::map nodes do not move on insertion, so
// handles given out earlier stay valid while more elements are declared.
struct Declared {
  std::string name;
  KtNat32 version;
  KtKSAWriteFunc write;
  std::vector<std::string> attributes;
};
std::map<KtNat32, Declared> g_elements;
KtNat32 g_writer_flags = 0;
// An attribute set is a list of what was added to it.
struct Attributes {
  std::vector<std::string> added;
};

// Arrays print with %g whatever the element type, so float limits 0 and 1 come out as "[0 1]" just
// as integers would. Types without a case of their own are read as an unsigned 32-bit number:
// version 0x07050000 becomes 117768192. A null string looks the same as an empty one.
std::string value_text(const _data &v) {
  char b[64];
  switch (v.type) {
    case KI_TYPE_STRING: return std::string("\"") + (v.value.string ? v.value.string : "") + "\"";
    case KI_TYPE_FLOAT: std::snprintf(b, sizeof b, "%g", v.value.flt); return b;
    case KI_TYPE_INT32_ARRAY:
    case KI_TYPE_FLOAT_ARRAY: {
      std::string s = "[";
      for (KtNat32 i = 0; i < v.value.array.count; ++i) {
        const double e = v.type == KI_TYPE_FLOAT_ARRAY ? static_cast<const KtFloat *>(v.value.array.elements)[i]
                                                       : static_cast<const KtInt32 *>(v.value.array.elements)[i];
        std::snprintf(b, sizeof b, "%s%g", i ? " " : "", e);
        s += b;
      }
      return s + "]";
    }
    default: std::snprintf(b, sizeof b, "%u", v.value.nat32); return b;
  }
}

KcTagIntBase *declare(KtNat32 tag, const char *name, KtNat32 version, KtKSAPreReadFunc, KtKSAReadFunc,
                      KtKSAWriteFunc write, KtKSADestroyFunc, KtKSARefGeneratorFunc, KtKSAHandleUnknownFunc,
                      KtKSAIndexChildFunc) {
  // A repeated tag gets null, which lets a test notice a second round of declarations.
  if (g_elements.count(tag)) return nullptr;
  g_elements[tag] = Declared{name, version, write, {}};
  return reinterpret_cast<KcTagIntBase *>(&g_elements[tag]);
}
KtStatus declare_attribute(KcTagIntBase *element, KtNat32 id, const char *name, KtNat32, KtBoolean, const _data *) {
  reinterpret_cast<Declared *>(element)->attributes.push_back(std::to_string(id) + " " + (name ? name : ""));
  return 0;
}
KcTagIntBase *known(KtNat32 tag) {
  auto it = g_elements.find(tag);
  return it == g_elements.end() ? nullptr : reinterpret_cast<KcTagIntBase *>(&it->second);
}
KtStatus define_enumeration(KtNat32, KtNat32, const KtNameValue *) { return 0; }
KtStatus add(KcTagAttributes *a, KtNat32 id, const _data *v, KtBoolean give) {
  // The text must be taken before the release below, since a deep free also frees what the value
  // points to. A nonzero give hands the value to this function, which then has to release it;
  // otherwise it stays with the caller.
  reinterpret_cast<Attributes *>(a)->added.push_back(std::to_string(id) + "=" + value_text(*v));
  if (give) ks_ss_data_free_deep(const_cast<_data *>(v));
  return 0;
}
std::string name_of(KtNat32 tag) { return g_elements.count(tag) ? g_elements[tag].name : std::to_string(tag); }
KtStatus start(KcWriter *, KtNat32 tag, KcTagAttributes *a) {
  // Attributes are appended in the order they were added, so comparing the recorded line also
  // checks that order.
  std::string s = "start " + name_of(tag);
  for (const std::string &x : reinterpret_cast<Attributes *>(a)->added) s += " " + x;
  g_calls.push_back(s);
  return 0;
}
KtStatus end(KcWriter *, KtNat32 tag) {
  g_calls.push_back("end " + name_of(tag));
  return 0;
}
KtStatus comment(KcWriter *, const char *text) {
  g_calls.push_back(std::string("comment ") + text);
  return 0;
}
// A child element: a value element is recorded with its value, a declared one runs
// its write function with an attribute set of its own.
KtStatus interpreter_write(KtNat32 tag, KcWriter *w, KtNat8, KtNat32, void *object) {
  // The tag's presence in g_elements decides how object is read: as a _data value for an
  // undeclared tag, such as tag 4 giving "value 4 0.5", or as whatever the declared write function
  // takes. That function runs inside the parent's, so the child's start and end lines land between
  // those of ArgDef.
  auto it = g_elements.find(tag);
  if (it == g_elements.end()) {
    g_calls.push_back("value " + std::to_string(tag) + " " + value_text(*static_cast<const _data *>(object)));
    return 0;
  }
  Attributes a;
  return it->second.write(w, object, reinterpret_cast<KcTagAttributes *>(&a));
}
KtNat32 writer_flags(KcWriter *) { return g_writer_flags; }
KtInt32 data_tag(KtNat32 type) { return type == KI_TYPE_FLOAT ? 4 : type == KI_TYPE_INT32 ? 1 : -1; }

// A kernel with the fake archive module installed and updated.
struct FakeArchive : kitest::KernelUp {
  // The recordings are globals shared by the tests, so they are emptied before any module can
  // declare into them. The memory module is started first and the fake archive joins in a second
  // start; the two statuses are ORed so a failure of either remains visible in status.
  FakeArchive() {
    g_calls.clear();
    g_elements.clear();
    g_writer_flags = 0;
    kitest::FakeModule &m = kitest::make_fake(150, "kiksaio");
    m.callbacks = {{KI_CB_KSA_INTERPRETER_DECLARE, ki::as_func(declare)},
                   {KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE_EX, ki::as_func(declare_attribute)},
                   {KI_CB_KSA_INTERPRETER_GET, ki::as_func(known)},
                   {KI_CB_KSA_INTERPRETER_DEFINE_ENUMERATION, ki::as_func(define_enumeration)},
                   {KI_CB_KSA_ATTRIBUTE_ADD, ki::as_func(add)},
                   {KI_CB_KSA_WRITE_START_ELEMENT, ki::as_func(start)},
                   {KI_CB_KSA_WRITE_END_ELEMENT, ki::as_func(end)},
                   {KI_CB_KSA_WRITE_COMMENT, ki::as_func(comment)},
                   {KI_CB_KSA_INTERPRETER_WRITE, ki::as_func(interpreter_write)},
                   {KI_CB_KSA_WRITER_GET_FLAGS, ki::as_func(writer_flags)},
                   {KI_CB_KSA_DATA_TYPE_GET_TAG, ki::as_func(data_tag)}};
    KiInstallModule(KiEntryMemory);
    status = KiSystemStart();
    KiInstallModule(m.entry());
    status |= KiSystemStart();
  }
  // The calls writing the definition as one element.
  std::vector<std::string> write(const KtParamDef *d) {
    g_calls.clear();
    Attributes a;
    // The address of g_calls is just a non-null writer handle: the fake calls ignore their writer
    // argument or pass it on. at() throws if ArgDef was not declared, instead of calling an empty
    // write pointer.
    EXPECT_EQ(g_elements.at(kArgDef).write(reinterpret_cast<KcWriter *>(&g_calls), const_cast<KtParamDef *>(d), reinterpret_cast<KcTagAttributes *>(&a)), 0u);
    return g_calls;
  }
  KtStatus status = 0;
};

// A range of one component on a definition.
void set_range(KtParamDef *d, KtType type, double lo, double hi, bool has_lo, bool has_hi) {
  KtParamConstraint *c = paramtest::range(type, lo, hi, has_lo, has_hi);
  ASSERT_NE(c, nullptr);
  const _data held = ki::data_ptr(c);
  ASSERT_EQ(KiParameterOverride(d, KI_PARAM_QUERY_RANGE, &held), 0u);
}

KtParamDef *definition(KtBitfield flags, KtType type, const _data *def, KtNat32 uid = 12) {
  KtParamDef *d = nullptr;
  EXPECT_EQ(KiParameterCreate(flags, type, 0, "roughness", def, 0x07050000, uid, &d), 0u);
  return d;
}

using Calls = std::vector<std::string>;

TEST(ParameterElements, AreDeclaredOnceTheArchiveModuleRuns) {
  {
    kitest::KernelUp k;  // no archive module: nothing to declare, nothing fails
    KiInstallModule(KiEntryMemory);
    EXPECT_EQ(KiSystemStart(), 0u);
    EXPECT_EQ(ks_ss_parameters_io_update(), 0u);
  }
  FakeArchive k;
  ASSERT_EQ(k.status, 0u);
  ASSERT_EQ(g_elements.size(), 20u) << "ArgDef, three locale texts and sixteen constraints";
  EXPECT_EQ(g_elements.at(kArgDef).name, "ArgDef");
  EXPECT_EQ(g_elements.at(kArgDef).version, 0x07050000u);
  EXPECT_EQ(g_elements.at(kArgDef).attributes.size(), 12u);
  EXPECT_EQ(g_elements.at(0x10013).name, "ConstraintBoolean");
  EXPECT_EQ(g_elements.at(0x10011).attributes, (std::vector<std::string>{"2 names", "1 locale"}));
  EXPECT_EQ(KiSystemUpdate(), 0u) << "declared once: a second declaration would be refused";
}

TEST(ParameterElements, AFloatDefinitionWritesItsAttributesDefaultRangeAndLocaleNameInOrder) {
  FakeArchive k;
  const _data half = ki::data_float(0.5f);
  KtParamDef *d = definition(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, &half);
  set_range(d, KI_TYPE_FLOAT, 0, 1, true, true);
  const _data locale = ki::data_string("de"), name = ki::data_string("Rauheit");
  ASSERT_EQ(KiParameterSetArg(d, "KSD:locale name", &locale, &name), 0u);
  // The range is one array of four numbers, the two limits followed by their two flags, so 0 to 1
  // with both present is [0 1 1 1]. The default comes before the constraint and the locale text
  // last, all inside the ArgDef pair.
  EXPECT_EQ(k.write(d), (Calls{"start ArgDef 11=1 9=0 1=3 2=\"roughness\" 3=12 4=117768192", "value 4 0.5",
                               "start ConstraintFloat 0=[0 1 1 1]", "end ConstraintFloat",
                               "start LocaleArgName 2=\"Rauheit\" 1=\"de\"", "end LocaleArgName", "end ArgDef"}));
  KiParameterDestroy(d);
}

TEST(ParameterElements, RangesWriteTheLimitsPresentWithTheirFlags) {
  FakeArchive k;
  KtParamDef *d = definition(KI_PARAM_TYPE_LOCAL, KI_TYPE_INT32, nullptr);
  // -5 is passed with its presence flag off, so it must not show up in the output.
  set_range(d, KI_TYPE_INT32, -5, 10, false, true);
  const Calls calls = k.write(d);
  // Four calls are the ArgDef pair and the constraint pair: with no default there is no value
  // line.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], "start ConstraintInt32 0=[0 10 0 1]") << "a missing limit is 0 with its flag 0";
  KiParameterDestroy(d);
}

TEST(ParameterElements, WithoutTheLocalFlagOnlyAttributesAreWritten) {
  FakeArchive k;
  const _data half = ki::data_float(0.5f);
  KtParamDef *d = definition(KI_PARAM_TYPE_NONE, KI_TYPE_FLOAT, &half);
  set_range(d, KI_TYPE_FLOAT, 0, 1, true, true);
  // Besides the default and the range, attribute 2 with the name is missing too; the same
  // definition with the local flag has 2="roughness".
  EXPECT_EQ(k.write(d), (Calls{"start ArgDef 11=0 9=0 1=3 3=12 4=117768192", "end ArgDef"}));
  KiParameterDestroy(d);
}

TEST(ParameterElements, ASampleGetsTheSampleTextsInsteadOfValues) {
  FakeArchive k;
  // Set after FakeArchive is built, because its constructor puts the flags back to 0.
  g_writer_flags = 0x1;
  const _data half = ki::data_float(0.5f);
  KtParamDef *d = definition(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, &half);
  const Calls calls = k.write(d);
  // Attribute 9 and the default's value line are absent although the definition has a default of
  // 0.5, and the locale name element is written although no locale text was set.
  EXPECT_EQ(calls, (Calls{
                       "start ArgDef 11=1 1=3 2=\"roughness\" 3=12 4=117768192",
                       "comment Use sample LocaleArgName tag below to specify locale name and argument's name in that "
                       "locale.",
                       "start LocaleArgName 2=\"parameter name in locale\" 1=\"unknown\"",
                       "end LocaleArgName",
                       "comment Use sample LocaleArgHelp tag below to specify locale name and help string in that locale.",
                       "start LocaleArgHelp 2=\"help string in locale\" 1=\"unknown\"",
                       "end LocaleArgHelp",
                       "end ArgDef",
                   }));
  KiParameterDestroy(d);
}

}  // namespace
