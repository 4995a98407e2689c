// Shader prototypes: the definition protocol as a shader library follows it, the
// commit and its failures, global use, named arguments, enquiries, overrides,
// hiding, copies and destruction.

#include <cstring>

#include "db_test.h"
#include "ki_shader_checks.h"
#include "ki_string.h"

namespace {

using dbtest::DbTest;
using dbtest::enum_value;
using dbtest::FakeShader;
using dbtest::param;
using dbtest::V700;
using dbtest::V705;

KtStatus full_method(KtShaderProto *, void *, void *) { return 0; }
KtStatus preview_method(KtShaderProto *, void *, void *) { return 0; }
KtStatus load_method(void *) { return 0; }

using CurrentProto = KtShaderProto *(*)(void);
using AddCapability = KtStatus (*)(KtShaderProto *, KtNat32);

// The locale travels as the key and the text as the value. Either may be null, which the refusal
// tests use.
KtStatus set_text(KtShaderProto *p, const char *arg, const char *locale, const char *text) {
  _data key = ki::data_string(locale), value = ki::data_string(text);
  return KiShaderPrototypeSetArg(p, arg, &key, &value);
}

// Gives a null answer as the text "(null)", so that it can be compared like other texts. A caller
// that must tell why there is no text passes a status pointer. The result is a copy and does not
// depend on the module's storage.
std::string get_text(KtShaderProto *p, const char *arg, const char *locale, KtStatus *status = nullptr) {
  _data key = ki::data_string(locale), out = ki::data_none();
  const KtStatus s = KiShaderPrototypeGetArg(p, arg, &key, &out);
  if (status) *status = s;
  return out.value.string ? out.value.string : "(null)";
}

// A shader library's definition of a colour shader, with every step of the protocol.
TEST_F(DbTest, ALibraryDefinesAndRegistersAPrototype) {
  // Create returns only a status. The new prototype becomes the current one and has to be fetched
  // separately, as is done below through the call-back table.
  KtStatus s = KiShaderPrototypeCreate(
      KI_SHADER_CLASS_COLOUR, dbtest::names({{"marble", V700}}),
      dbtest::collection({param("colour", V700, 1, 0, KI_TYPE_COLOUR), param("scale", V700, 2, KI_PARAM_TYPE_SCALE),
                          param("quality", V700, 3, KI_PARAM_TYPE_PREDEF)}),
      nullptr, nullptr);
  EXPECT_EQ(s, 0u);
  auto current = ki::callback<CurrentProto>(KI_CB_SHADER_GET_CURRENT_PROTO);
  ASSERT_NE(current, nullptr);
  KtShaderProto *p = current();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->header.name, "marble");
  // Every later step is or-ed into s, so one failure anywhere leaves it nonzero for the commit.
  for (const char *g : {"s", "N", "Ci", "raytrace"}) s |= KiShaderUseGlobal(g);
  KtNat32 flags[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  _data value = ki::data_ptr(flags);
  s |= KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &value);
  value = ki::data_int32(3);
  s |= KiShaderPrototypeSetArg(p, "KSD:default mode", nullptr, &value);
  s |= set_text(p, "KSD:locale name", "fr", "marbre");
  s |= set_text(p, "KSD:help string", "en", "A marble colour.");
  _data full = ki::data_func(full_method), preview = ki::data_func(preview_method), load = ki::data_func(load_method);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &full);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &preview);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_LOAD, &load);
  auto add = ki::callback<AddCapability>(KI_CB_SHADER_PROTOTYPE_ADD_CAPABILITY);
  ASSERT_NE(add, nullptr);
  s |= add(p, 0) | add(p, 0) | add(p, 100);  // a code given twice is listed twice
  EXPECT_EQ(s, 0u);
  // The commit takes the collected status and registers the prototype only if it is 0. Any other
  // value would destroy p, and the checks below would read freed memory.
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0u);
  flags[0] = 99;  // the prototype kept a copy

  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "marble"), p);
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "marble"), 1u);
  EXPECT_EQ(current(), p) << "the last committed prototype is still readable";
  EXPECT_EQ(p->default_flags[0], 1u);
  EXPECT_EQ(p->default_flags[8], 9u);
  EXPECT_EQ(p->default_mode, 3);
  EXPECT_EQ(p->requires_texture_space, 1u) << "s needs texture coordinates";
  EXPECT_EQ(p->requires_raytrace, 1u);
  EXPECT_EQ(p->globals_count, KsGlobalsGetNumber());
  // The use table has one slot for each known global, found by the index in the global's
  // descriptor and not by the order in which the uses were declared.
  EXPECT_EQ(p->globals_used[KI_SHADER_GLOBAL_INDEX_S], 1u);
  EXPECT_EQ(p->globals_used[KsGlobalGetDescriptor("N")->index], 1u);
  EXPECT_EQ(KiShaderGetGlobalUse(p, "Ci"), 1u);
  EXPECT_EQ(KiShaderGetGlobalUse(p, "t"), 0u);
  EXPECT_EQ(KiShaderGetGlobalUse(p, "raytrace"), 1u);
  EXPECT_EQ(p->methods.full, ki::as_func(full_method));
  // Setting an entry fills two places: the method table and the table used for execution.
  EXPECT_EQ(p->execute.full, ki::as_func(full_method));
  EXPECT_EQ(p->execute.preview, ki::as_func(preview_method));
  EXPECT_EQ(p->methods.load, ki::as_func(load_method));
  FakeShader shader{p, nullptr};
  KtBoolean has = 0;
  EXPECT_EQ(KiShaderHasCapability(&shader, 100, &has), 0u);
  EXPECT_EQ(has, 1u);
  // A capability that was never added is no error: the call succeeds and writes 0. Only the null
  // shader below fails.
  EXPECT_EQ(KiShaderHasCapability(&shader, 6, &has), 0u);
  EXPECT_EQ(has, 0u);
  EXPECT_EQ(KiShaderHasCapability(nullptr, 0, &has), 0x12u);
  EXPECT_EQ(kitest::capabilities_of(p), (std::vector<KtNat32>{0, 0, 100})) << "in the order of addition";
  // Three arguments were given and one is predefined, which leaves two.
  EXPECT_EQ(KsShaderPrototypeGetCurrentArgCount(p), 2u) << "the predefined argument is not visible";
  // The text was stored under "fr", so the look-up has to ignore the case of the locale.
  EXPECT_EQ(get_text(p, "KSD:locale name", "FR"), "marbre");

  // A commit that follows a successful one has nothing to register.
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderPrototypeCommit(0), 0x12u);
  auto d = diags.numbered(1251);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"???", "???"}));
  KtNat32 count = 0;
  const char **list = nullptr;
  EXPECT_EQ(KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &list), 0u);
  EXPECT_EQ(count, 1u) << "registered once";
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "marble"), p) << "and not destroyed";
}

// Covers both ways a commit can fail: a bad status passed in by the caller, and a refusal by the
// registration itself. Each raises 1251 once and leaves no current prototype.
TEST_F(DbTest, AFailingCommitRaises1251AndDestroysThePrototype) {
  kitest::DiagnosticCapture diags;
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_BACKGROUND, dbtest::names({{"sky", V700}}),
                                       dbtest::collection({param("turbidity", V700, 1)}), nullptr, nullptr);
  // The unknown global raises 453 and returns 0x12. Since 0 | 0x12 is 0x12, the commit gets that
  // value and hands it back unchanged.
  s |= KiShaderUseGlobal("no such global");
  EXPECT_EQ(s, 0x12u);
  EXPECT_TRUE(diags.has(453));
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0x12u);
  auto d = diags.numbered(1251);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x12u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"sky", "background"}));
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_BACKGROUND, "sky"), 0u);
  EXPECT_EQ(KsShaderGetCurrentProto(), nullptr);

  // The registration's own failure: a prototype whose class went away before the commit.
  diags.clear();
  s = KiShaderPrototypeCreate(KI_SHADER_CLASS_BACKGROUND, dbtest::names({{"ground", V700}}), nullptr, nullptr, nullptr);
  _data cls = enum_value(0x123456);
  s |= KiShaderPrototypeSetArg(KsShaderGetCurrentProto(), "KSD:class", nullptr, &cls);
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0x12u);
  d = diags.numbered(1251);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"ground", "???"}));
  EXPECT_EQ(KsShaderGetCurrentProto(), nullptr);
}

// Checks the commit when nothing was ever created and again after a create that made nothing.
TEST_F(DbTest, CommitWithoutAPrototypeUnderDefinitionFails) {
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderPrototypeCommit(0), 0x12u);
  auto d = diags.numbered(1251);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"???", "???"}));
  // A create without names history creates nothing: the commit has nothing either.
  EXPECT_EQ(KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(KsShaderGetCurrentProto(), nullptr);
  EXPECT_EQ(KiShaderPrototypeCommit(0), 0x12u);
}

TEST_F(DbTest, CreateInAnUnknownClassRaises226) {
  kitest::DiagnosticCapture diags;
  // The names pass to the prototype only when create succeeds. Here it fails, so the test still
  // owns them and must free them itself.
  KtHistory *n = dbtest::names({{"orphan", V700}});
  EXPECT_EQ(KiShaderPrototypeCreate(0x770001, n, nullptr, nullptr, nullptr), 0x12u);
  auto d = diags.numbered(226);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x12u);
  EXPECT_EQ(d[0].args[0].value.int32, 0x770001);
  EXPECT_EQ(KsShaderGetCurrentProto(), nullptr);
  dbtest::free_names(n);  // still the caller's

  // A definition left uncommitted when the next one starts is dropped, not leaked.
  KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"first", V700}}),
                          dbtest::collection({param("a", V700, 1)}), nullptr, nullptr);
  // Starting "second" replaces the current prototype while "first" is still uncommitted. The
  // commit therefore registers only "second", and "first" can never be found.
  KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"second", V700}}), nullptr, nullptr, nullptr);
  EXPECT_STREQ(KsShaderGetCurrentProto()->header.name, "second");
  EXPECT_EQ(KiShaderPrototypeCommit(0), 0u);
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "first"), 0u);
}

// KiShaderUseGlobal works on the prototype under definition, while the set and get forms take the
// prototype as an argument and so also work after the commit.
TEST_F(DbTest, GlobalUseNeedsAPrototypeAndAKnownName) {
  kitest::DiagnosticCapture diags;
  // This must run before the first definition of the test, while there is no current prototype.
  EXPECT_EQ(KiShaderUseGlobal("s"), 0x12u);
  EXPECT_TRUE(diags.has(229)) << "nothing under definition";
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "flat");
  diags.clear();
  EXPECT_EQ(KiShaderSetGlobalUse(p, "dPdu"), 0u);
  EXPECT_EQ(p->requires_texture_space, 0u) << "dPdu is no texture global";
  // The texture flag was still 0 after dPdu and turns to 1 here, so it depends on which global is
  // used and not on there being a use.
  EXPECT_EQ(KiShaderSetGlobalUse(p, "dPdt"), 0u);
  EXPECT_EQ(p->requires_texture_space, 1u);
  // "raytrace" in small letters is a known name, so the names of globals, unlike locales, depend
  // on case.
  EXPECT_EQ(KiShaderSetGlobalUse(p, "RAYTRACE"), 0x12u);
  EXPECT_EQ(KiShaderGetGlobalUse(p, "nothing"), 0u);
  // One comes from the refused set and one from the get of "nothing". The get answers 0 both for
  // an unknown name and for an unused global; only the diagnostic tells them apart.
  EXPECT_EQ(diags.numbered(453).size(), 2u);
  EXPECT_EQ(diags.numbered(453)[0].strings, std::vector<std::string>{"RAYTRACE"});
}

// Locales are matched without regard to case, and a later text replaces the earlier one. Names and
// help texts differ when no locale is given: names fall back to the prototype's own name, help
// texts have no fallback.
TEST_F(DbTest, LocaleNamesAndHelpTexts) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "marble stone");
  EXPECT_EQ(set_text(p, "KSD:locale name", "fr", "marbre"), 0u);
  EXPECT_EQ(set_text(p, "KSD:locale name", "FR", "pierre"), 0u);
  EXPECT_EQ(get_text(p, "KSD:locale name", "Fr"), "pierre");
  int entries = 0;
  // The list is circular and the prototype points at its last node, so the walk starts one past
  // that node and ends on reaching it. With a single entry the node follows itself and the count
  // is 1.
  for (KtGenericReference n = p->locale_names->next;; n = n->next) {
    ++entries;
    if (n == p->locale_names) break;
  }
  EXPECT_EQ(entries, 1) << "the same locale in other letters is the same entry";
  // The answer without a locale is the name with each word capitalised: "marble stone" becomes
  // "Marble Stone". It is made apart from the stored name, which must stay as it is because
  // look-ups use it.
  EXPECT_EQ(get_text(p, "KSD:locale name", nullptr), "Marble Stone");
  EXPECT_STREQ(p->header.name, "marble stone") << "the name itself is unchanged";
  KtStatus s = 0;
  EXPECT_EQ(get_text(p, "KSD:locale name", "de", &s), "(null)");
  EXPECT_EQ(s, 0x12u);
  EXPECT_EQ(set_text(p, "KSD:help string", "en", "Stone."), 0u);
  EXPECT_EQ(get_text(p, "KSD:help string", "EN"), "Stone.");
  EXPECT_EQ(get_text(p, "KSD:help string", nullptr, &s), "(null)") << "no entry without a locale";
  EXPECT_EQ(s, 0x12u);
  EXPECT_EQ(set_text(p, "KSD:locale name", nullptr, "x"), 0x12u) << "a locale is required";
  EXPECT_EQ(set_text(p, "KSD:locale name", "it", nullptr), 0x12u);
  // The same through the enquiries.
  _data key = ki::data_string("fr"), out = ki::data_none();
  // The enquiry reads the same entries as the named argument, so the "pierre" stored under "FR" is
  // found with "fr".
  EXPECT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_LOCALE_NAME, &key, &out), 0u);
  EXPECT_STREQ(out.value.string, "pierre");
  key = ki::data_string("en");
  EXPECT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_HELP, &key, &out), 0u);
  EXPECT_STREQ(out.value.string, "Stone.");
}

// A bad prototype or a missing value raises a diagnostic. An unknown name, a wrong type or a
// direction that is not supported only returns 0x12. The order of the clears matters, because the
// last check asks for no diagnostics at all.
TEST_F(DbTest, NamedArgumentsCheckTheirValues) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "plain");
  kitest::DiagnosticCapture diags;
  _data v = ki::data_int32(1), out = ki::data_none();
  struct Row {
    KtShaderProto *prototype;
    const char *name;
    bool value;
    KtNat32 diagnostic;
  };
  // The second row passes the address of a plain data value: a pointer that is not null but does
  // not lead to a prototype. It has to be refused like null, with 1333.
  const Row set_rows[] = {{nullptr, "KSD:default mode", true, 1333},
                          {reinterpret_cast<KtShaderProto *>(&v), "KSD:default mode", true, 1333},
                          {p, "KSD:default mode", false, 1334}};
  for (const Row &r : set_rows) {
    // Cleared for each row, so that the 1333 of one row cannot satisfy the next.
    diags.clear();
    EXPECT_EQ(KiShaderPrototypeSetArg(r.prototype, r.name, nullptr, r.value ? &v : nullptr), 0x12u);
    EXPECT_TRUE(diags.has(r.diagnostic)) << r.diagnostic;
  }
  diags.clear();
  // Reading has its own pair of numbers: 1331 for the prototype and 1332 for the missing output,
  // against 1333 and 1334 for setting.
  EXPECT_EQ(KiShaderPrototypeGetArg(nullptr, "KSD:name", nullptr, &out), 0x12u);
  EXPECT_TRUE(diags.has(1331));
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KSD:name", nullptr, nullptr), 0x12u);
  EXPECT_TRUE(diags.has(1332));
  diags.clear();
  // Unknown names, wrong types, arguments one way only: refused without a diagnostic.
  EXPECT_EQ(KiShaderPrototypeSetArg(p, "KSD:nonsense", nullptr, &v), 0x12u);
  EXPECT_EQ(KiShaderPrototypeSetArg(p, "KSD:class", nullptr, &v), 0x12u) << "an enumeration is required";
  _data ptr = ki::data_ptr(p->capabilities);
  EXPECT_EQ(KiShaderPrototypeSetArg(p, "KSD:capabilities", nullptr, &ptr), 0x12u);
  // The default flags can be set but not read back by name.
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KSD:default flags", nullptr, &out), 0x12u);
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KSD:light data", nullptr, &out), 0x12u);
  _data null_words = ki::data_ptr(nullptr);
  EXPECT_EQ(KiShaderPrototypeSetArg(p, "KSD:light data", nullptr, &null_words), 0x12u);
  // Covers the refusals since the last clear, so a new silent refusal belongs above this line and
  // one that raises a diagnostic does not.
  EXPECT_TRUE(diags.all().empty());
  // Reading back.
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KSD:class", nullptr, &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_ENUM));
  EXPECT_EQ(out.value.enumeration, KI_SHADER_CLASS_COLOUR);
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KSD:version", nullptr, &out), 0u);
  // No version was passed when "plain" was defined, so V700 is the helper's default.
  EXPECT_EQ(out.value.nat32, V700);
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KSD:names", nullptr, &out), 0u);
  // The answer is the prototype's own history and not a copy, so a caller must not free it.
  EXPECT_EQ(out.value.ptr, p->names);
}

// The renamed prototype stands between two others, so the look-ups show that the new name is
// found, the old one is gone and a neighbour can still be reached.
TEST_F(DbTest, RenamingARegisteredPrototypeKeepsItsClassSearchable) {
  dbtest::define(KI_SHADER_CLASS_COLOUR, "alpha");
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "beta");
  dbtest::define(KI_SHADER_CLASS_COLOUR, "gamma");
  // A writable buffer and not a literal, so that it can be overwritten after the call to prove
  // that the name was copied.
  char name[] = "zeta";
  _data v = ki::data_string(name);
  EXPECT_EQ(KiShaderPrototypeSetArg(p, "KSD:name", nullptr, &v), 0u);
  std::strcpy(name, "xxxx");  // the prototype keeps a copy
  EXPECT_STREQ(p->header.name, "zeta");
  // The current version carries the name too, and a rename has to change both places.
  EXPECT_STREQ(p->current->header.name, "zeta");
  EXPECT_EQ(ks_db_find_shader_prototype(KI_SHADER_CLASS_COLOUR, "zeta"), p);
  EXPECT_EQ(ks_db_find_shader_prototype(KI_SHADER_CLASS_COLOUR, "beta"), nullptr);
  EXPECT_NE(ks_db_find_shader_prototype(KI_SHADER_CLASS_COLOUR, "gamma"), nullptr);
  KtNat32 count = 0;
  const char **names = nullptr;
  KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names);
  ASSERT_EQ(count, 3u);
  // "zeta" comes after "gamma" in the alphabet but keeps the second place that "beta" had:
  // renaming does not move a prototype in the list.
  EXPECT_STREQ(names[1], "zeta");
}

// The prototype has two versions, and "width" is redefined in the second with another type under
// the same id 3. That gives the version and history enquiries something to tell apart.
TEST_F(DbTest, PrototypeEnquiries) {
  KtParamDef *scale = param("scale", V700, 2, KI_PARAM_TYPE_SCALE);
  KtParamDef *width1 = param("width", V700, 3), *width2 = param("width", V705, 3, 0, KI_TYPE_INT32);
  // The history holds the same definition pointers as the collection, so one definition is
  // reachable from two places.
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_TONE, dbtest::names({{"tone", V700}, {"tone", V705}}),
                                       dbtest::collection({scale, width1, width2}),
                                       dbtest::histories({dbtest::history({width1, width2})}), nullptr);
  ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "tone");
  ASSERT_NE(p, nullptr);
  _data out = ki::data_none();
  // Each call overwrites the same output, so an answer must be checked before the next enquiry is
  // made.
  auto enquire = [&](KtNat32 id, const _data *key = nullptr) { return KiShaderPrototypeEnquire(p, id, key, &out); };
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_NAME), 0u);
  EXPECT_STREQ(out.value.string, "tone");
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_CLASS), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_ENUM));
  EXPECT_EQ(out.value.enumeration, KI_SHADER_CLASS_TONE);
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_VERSION), 0u);
  // With names for V700 and V705 the newer one is the prototype's version.
  EXPECT_EQ(out.value.enumeration, V705);
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_ARGUMENTS), 0u);
  EXPECT_EQ(out.value.ptr, p->current->arguments);
  _data version = enum_value(V700);
  // With a version as key the answer is the argument list of that version; without a key, as
  // above, it is the current one. The collection holds three definitions, but only one "width"
  // belongs to a version.
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_ARGUMENTS, &version), 0u);
  EXPECT_EQ(dbtest::def_names(static_cast<KtCollection *>(out.value.ptr)),
            (std::vector<std::string>{"scale", "width"}));
  _data key = ki::data_ptr(width2);
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_PARAM_HISTORY, &key), 0u);
  EXPECT_NE(out.value.ptr, nullptr);
  key = ki::data_ptr(scale);
  // No history is a valid answer: the call succeeds and gives a null pointer, so the status alone
  // does not mean that there is one.
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_PARAM_HISTORY, &key), 0u);
  EXPECT_EQ(out.value.ptr, nullptr) << "an argument never redefined has no history";
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_VERSIONS), 0u);
  EXPECT_EQ(out.value.ptr, p->versions);
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_HAS_SCALE), 0u);
  EXPECT_EQ(out.value.boolean, 1u);
  EXPECT_EQ(enquire(KI_SHADER_PROTO_QUERY_HAS_DIMENSION), 0u);
  EXPECT_EQ(out.value.boolean, 0u);
  EXPECT_EQ(enquire(0x9B000B), 0x12u);

  kitest::DiagnosticCapture diags;
  struct Row {
    KtShaderProto *prototype;
    KtNat32 id;
    const _data *key;
    bool out;
    KtNat32 diagnostic;
  };
  // One key has the wrong type, one is a version older than the first, V700, and one is a pointer
  // that leads to no definition. The last must be caught by looking at what it points to.
  _data bad_key = ki::data_int32(1), early = enum_value(0x06000000), untagged = ki::data_ptr(&bad_key);
  const Row rows[] = {
      {nullptr, KI_SHADER_PROTO_QUERY_NAME, nullptr, true, 1246},
      {p, KI_SHADER_PROTO_QUERY_NAME, nullptr, false, 1247},
      {p, KI_SHADER_PROTO_QUERY_ARGUMENTS, &bad_key, true, 1248},
      {p, KI_SHADER_PROTO_QUERY_ARGUMENTS, &early, true, 1249},
      {p, KI_SHADER_PROTO_QUERY_PARAM_HISTORY, nullptr, true, 1248},
      {p, KI_SHADER_PROTO_QUERY_PARAM_HISTORY, &untagged, true, 1248},
  };
  // Only failure is required of the status; the diagnostic number is what tells the cases apart.
  for (const Row &r : rows) {
    diags.clear();
    EXPECT_TRUE(KI_FAILED(KiShaderPrototypeEnquire(r.prototype, r.id, r.key, r.out ? &out : nullptr))) << r.diagnostic;
    EXPECT_TRUE(diags.has(r.diagnostic)) << r.diagnostic;
  }
}

// One argument gets only a range and the other only a hint. Each can then serve as the example
// without a constraint for the other's enquiries.
TEST_F(DbTest, ArgumentEnquiriesReadTheConstraints) {
  KtParamDef *amount = param("amount", V700, 1);
  KtParamDef *mode = param("mode", V700, 2, 0, KI_TYPE_ENUM);
  // amount: a range 0..1; mode: an enumeration of three values as its hint.
  KtParamConstraint *range = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  limits[0] = 0;
  limits[1] = 1;
  auto *limit_flags = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  limit_flags[0] = limit_flags[1] = 1;
  // The count is in pairs, not in values: one pair covers both limits and both flags.
  _data count = ki::data_nat32(1), lim = ki::data_ptr(limits), lf = ki::data_ptr(limit_flags);
  // The helper makes a plain pointer, so the type has to be corrected before the constraint is
  // given the flags.
  lf.type = KI_TYPE_BOOLEAN_PTR;
  _data *range_args[] = {&count, &lim, &lf};
  ASSERT_EQ(KiParamConstraintModify(range, range_args), 0u);
  _data c = ki::data_ptr(range);
  // Both constraints are attached before the prototype is defined, so the definitions it receives
  // already carry them.
  KiParameterOverride(amount, KI_PARAM_QUERY_RANGE, &c);
  KtParamConstraint *hint = KiParamConstraintCreate(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM);
  auto *values = static_cast<KtNat32 *>(KiAllocate(3 * sizeof(KtNat32)));
  values[0] = 1;
  values[1] = 2;
  values[2] = 4;
  _data three = ki::data_nat32(3), vals = ki::data_ptr(values), no_names = ki::data_ptr(nullptr);
  _data *enum_args[] = {&three, &vals, &no_names};
  ASSERT_EQ(KiParamConstraintModify(hint, enum_args), 0u);
  c = ki::data_ptr(hint);
  KiParameterOverride(mode, KI_PARAM_QUERY_HINT, &c);
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "ranged", V700, {amount, mode});
  ASSERT_NE(p, nullptr);
  FakeShader shader{p, nullptr};
  _data out = ki::data_none();
  auto enquire = [&](const char *name, KtNat32 id) { return KiShaderParameterEnquire(&shader, name, id, &out); };

  EXPECT_EQ(enquire("mode", KI_SHADER_PARAM_QUERY_TYPE), 0u);
  EXPECT_EQ(out.value.enumeration, static_cast<KtNat32>(KI_TYPE_ENUM));
  EXPECT_EQ(enquire("amount", KI_SHADER_PARAM_QUERY_RANGE_KIND), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_ENUM));
  // The kind tells the constraints apart: 1 for this range, 3 for the enumeration below and 0
  // where there is none.
  EXPECT_EQ(out.value.enumeration, 1u) << "a range of one pair";
  EXPECT_EQ(enquire("amount", KI_SHADER_PARAM_QUERY_RANGE_COUNT), 0u);
  EXPECT_EQ(out.value.nat32, 1u);
  EXPECT_EQ(enquire("amount", KI_SHADER_PARAM_QUERY_RANGE_VALUES), 0u);
  // The answer is the very array allocated above. The constraint kept the pointer it was given,
  // and the enquiry hands out its storage and not a copy.
  EXPECT_EQ(out.value.ptr, limits);
  EXPECT_EQ(enquire("mode", KI_SHADER_PARAM_QUERY_HINT_KIND), 0u);
  EXPECT_EQ(out.value.enumeration, 3u) << "an enumeration";
  EXPECT_EQ(enquire("mode", KI_SHADER_PARAM_QUERY_HINT_COUNT), 0u);
  EXPECT_EQ(out.value.nat32, 3u);
  EXPECT_EQ(enquire("mode", KI_SHADER_PARAM_QUERY_HINT_TEXT), 0u);
  // No names were supplied, so the text is built from the numbers.
  EXPECT_STREQ(out.value.string, "{ 1, 2, 4 }");
  // Without a constraint: the default answers.
  EXPECT_EQ(enquire("mode", KI_SHADER_PARAM_QUERY_RANGE_KIND), 0u);
  EXPECT_EQ(out.value.enumeration, 0u);
  EXPECT_EQ(enquire("amount", KI_SHADER_PARAM_QUERY_HINT_TEXT), 0u);
  EXPECT_STREQ(out.value.string, "None");
  EXPECT_EQ(enquire("amount", KI_SHADER_PARAM_QUERY_HINT_FLAGS), 0u);
  // The type is still filled in when there are no flags, so a caller must test the pointer as
  // well.
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_BOOLEAN_PTR));
  EXPECT_EQ(out.value.ptr, nullptr);
  // A missing argument: the default answers with the failed look-up.
  EXPECT_TRUE(KI_FAILED(enquire("missing", KI_SHADER_PARAM_QUERY_RANGE_TEXT)));
  // The output is written even though the call fails. With a null shader, below, it is set to a
  // null type instead.
  EXPECT_STREQ(out.value.string, "None");
  EXPECT_EQ(enquire("amount", 0x9B000D), 0x12u);
  EXPECT_EQ(KiShaderParameterEnquire(nullptr, "amount", KI_SHADER_PARAM_QUERY_TYPE, &out), 0x12u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_NULL));
}

TEST_F(DbTest, FindingArgumentsByName) {
  // The ids 7 and 8 differ from the positions 0 and 1, so a function that confused id with
  // position would give a wrong answer here.
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "finder", V700, {param("a", V700, 7), param("b", V700, 8)});
  KtParamDef *b = KiShaderArgFindFromName(p, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->header.id, 8u);
  KtParamDef *d = nullptr;
  KtNat32 index = 9;
  EXPECT_EQ(ks_db_proto_find_arg(p, "b", &d, &index), 0u);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(ks_db_proto_find_arg_by_idx(p, 1), b);
  // The reverse of the look-up above: position 1 gives b, and b gives position 1.
  EXPECT_EQ(ks_db_proto_arg_get_idx(p, b), 1);
  EXPECT_EQ(ks_db_proto_find_arg_by_id(p, 7, &d), 0u);
  EXPECT_STREQ(d->header.name, "a");
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderArgFindFromName(nullptr, "a"), nullptr);
  EXPECT_TRUE(diags.has(1237));
  EXPECT_EQ(KiShaderArgFindFromName(p, nullptr), nullptr);
  EXPECT_TRUE(diags.has(1238));
  EXPECT_EQ(KiShaderArgFindFromName(p, "c"), nullptr);
  auto missing = diags.numbered(1239);
  ASSERT_EQ(missing.size(), 1u);
  const char *version = nullptr;
  // The expected text comes from the same conversion that the message uses, so the test does not
  // depend on how a version is written.
  KiVersionToString(V700, &version);
  EXPECT_EQ(missing[0].strings, (std::vector<std::string>{"c", version, "finder"}));
}

// An override takes texts from a second prototype of the same name. Names and help texts are
// separate requests, and the one for names also reaches the arguments, matched between the two
// prototypes by name.
TEST_F(DbTest, OverridingTextsFromAPrototypeOfTheSameName) {
  KtParamDef *mine = param("hue", V700, 1);
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "paint", V700, {mine});
  // The same shader as another source describes it, with translations.
  KtShaderProto *other = KiShaderPrototypeCreateInstance();
  // This prototype is filled in by hand and not through create, so it is never registered and does
  // not clash with "paint". Names and parameters must be set before the interfaces are created,
  // because the versions are built from them.
  other->header.id = KI_SHADER_CLASS_COLOUR;
  other->names = dbtest::names({{"paint", V700}});
  KtParamDef *theirs = param("hue", V700, 1);
  other->parameters = dbtest::collection({theirs});
  ASSERT_EQ(KiShaderPrototypeCreateInterfaces(other), 0u);
  set_text(other, "KSD:locale name", "de", "Farbe");
  set_text(other, "KSD:help string", "de", "Eine Farbe.");
  _data key = ki::data_string("de"), text = ki::data_string("Farbton");
  KiParameterSetArg(theirs, "KSD:locale name", &key, &text);

  _data value = ki::data_ptr(other);
  EXPECT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_OVERRIDE_NAMES, &value), 0u);
  EXPECT_EQ(get_text(p, "KSD:locale name", "de"), "Farbe");
  KtStatus s = 0;
  get_text(p, "KSD:help string", "de", &s);
  // Asking for the names must leave the help texts alone, so there is no German help until the
  // second override.
  EXPECT_EQ(s, 0x12u) << "names only";
  _data answer = ki::data_none();
  EXPECT_EQ(KiParameterGetArg(mine, "KSD:locale name", &key, &answer), 0u);
  EXPECT_STREQ(answer.value.string, "Farbton");
  EXPECT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_OVERRIDE_HELP, &value), 0u);
  EXPECT_EQ(get_text(p, "KSD:help string", "de"), "Eine Farbe.");

  // Another name: refused, nothing taken.
  KtShaderProto *stranger = dbtest::define(KI_SHADER_CLASS_COLOUR, "varnish");
  set_text(stranger, "KSD:locale name", "it", "vernice");
  value = ki::data_ptr(stranger);
  // The source is a valid prototype of the same class, so only its different name can cause the
  // refusal. The look-up that follows shows that no text was taken before the refusal.
  EXPECT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_OVERRIDE_NAMES, &value), 0x12u);
  EXPECT_EQ(get_text(p, "KSD:locale name", "it", &s), "(null)");
  EXPECT_EQ(KiShaderPrototypeOverride(p, 0x9B0004, &value), 0x12u);
  EXPECT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_OVERRIDE_NAMES, nullptr), 0x12u);
  // It was never registered, so no class owns it and the test has to destroy it, after its last
  // use as a source.
  KiShaderPrototypeDestroyInstance(other);
}

// Hide and unhide are not idempotent: asking for the state the prototype already has fails with
// 0x12. A caller that is unsure must ask for the state first.
TEST_F(DbTest, HidingAndUnhiding) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "secret");
  EXPECT_EQ(KiShaderPrototypeIsHidden(p), 0u);
  EXPECT_EQ(KiShaderPrototypeUnhide(p), 0x12u) << "not hidden";
  EXPECT_EQ(KiShaderPrototypeHide(p), 0u);
  EXPECT_EQ(KiShaderPrototypeHide(p), 0x12u) << "already hidden";
  EXPECT_EQ(KiShaderPrototypeIsHidden(p), 1u);
  EXPECT_EQ(KiShaderPrototypeUnhide(p), 0u);
  EXPECT_EQ(KiShaderPrototypeIsHidden(p), 0u);
  EXPECT_EQ(KiShaderPrototypeHide(nullptr), 0x12u);
}

// Unregistering takes the prototype out of its class without destroying it, so p stays valid and
// can be registered again. Ending the test registered leaves it to the module's termination to
// free.
TEST_F(DbTest, RegisteringTwiceIsRefused) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "once");
  EXPECT_EQ(KiShaderPrototypeRegister(p), 0x12u);
  EXPECT_EQ(KiShaderPrototypeUnregister(p), 0u);
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "once"), 0u);
  EXPECT_TRUE(KI_FAILED(KiShaderPrototypeUnregister(p))) << "not registered";
  EXPECT_EQ(KiShaderPrototypeRegister(p), 0u);
  EXPECT_EQ(KiShaderPrototypeRegister(nullptr), 0x12u);
}

// Destroying an instance is a release: it lowers the count, and the memory goes only with the last
// reference.
TEST_F(DbTest, ReferencesAndDestruction) {
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->reference_count, 1u);
  EXPECT_EQ(p->header.kind, KI_SHADER_PROTO_TAG);
  for (KtFunc f : p->access) EXPECT_EQ(f, nullptr);
  // Raised by hand to stand for a second holder. The first release takes 2 to 1 and leaves the
  // prototype intact; the second frees it, so p must not be read after that.
  p->reference_count = 2;
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
  EXPECT_EQ(p->reference_count, 1u) << "only decremented";
  EXPECT_EQ(p->header.kind, KI_SHADER_PROTO_TAG);
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(nullptr), 0x12u);
}

// A copy clones the definitions, histories, versions and capabilities but shares the locale texts
// and the table of globals with its source. The argument "b" has two definitions and "gone" is
// obsolete, so that the cloning of histories is covered too.
TEST_F(DbTest, CopiesOwnTheirDefinitionsAndShareTheRest) {
  KtParamDef *a = param("a", V700, 1);
  KtParamDef *b1 = param("b", V700, 2), *b2 = param("b", V705, 2, 0, KI_TYPE_INT32);
  KtParamDef *gone = param("gone", V705, 3, KI_PARAM_TYPE_OBSOLETE);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"src", V700}, {"src", V705}}),
                                       dbtest::collection({a, b1, b2, gone}),
                                       dbtest::histories({dbtest::history({b1, b2}), dbtest::history({gone})}), nullptr);
  ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
  KtShaderProto *src = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "src");
  KsShaderPrototypeAddCapability(src, 101);
  set_text(src, "KSD:locale name", "fr", "source");
  // An unusual count, set by hand, shows that a copy takes over the source's count. It is put back
  // to 1 near the end so that one release can free the source.
  src->reference_count = 3;

  KtShaderProto *copy = nullptr;
  ASSERT_EQ(KsShaderPrototypeCopy(src, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->reference_count, 3u);
  // This mark is what keeps the copy's destruction away from the texts and globals that still
  // belong to the source.
  EXPECT_EQ(copy->shares_source, 1u);
  EXPECT_EQ(copy->locale_names, src->locale_names);
  EXPECT_EQ(copy->globals_used, src->globals_used);
  EXPECT_NE(copy->parameters, src->parameters);
  EXPECT_NE(copy->versions, src->versions);
  EXPECT_EQ(dbtest::versions_of(copy), dbtest::versions_of(src));
  // "gone" became obsolete in V705, so it is among the parameters but not among the current
  // arguments.
  EXPECT_EQ(dbtest::def_names(copy->current->arguments), (std::vector<std::string>{"a", "b"}));
  KtParamDef *cb = KiShaderArgFindFromName(copy, "b");
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(cb, b2) << "the copy's own clone";
  EXPECT_EQ(cb->type, static_cast<KtType>(KI_TYPE_INT32));
  EXPECT_TRUE(cb->flags & KI_PARAM_TYPE_LOCAL);
  KtParamHistory *h = nullptr;
  // The search uses the cloned definition. It would fail if the copied history still pointed at
  // the source's definitions.
  EXPECT_EQ(ks_db_proto_find_param_history(copy, cb, &h), 0u);
  ASSERT_NE(h, nullptr) << "the copied history holds the clones";
  KtParamDef *earliest = nullptr;
  KiParameterHistoryGetEarliestDef(h, &earliest);
  EXPECT_NE(earliest, b1);
  // The parameters are in the order a, b1, b2, gone, so index 1 is the clone of b1. The history
  // and the collection must hold the same clone and not one each.
  EXPECT_EQ(earliest, ks_db_proto_find_arg_by_idx(copy, 1));
  FakeShader shader{copy, nullptr};
  KtBoolean has = 0;
  KiShaderHasCapability(&shader, 101, &has);
  EXPECT_EQ(has, 1u);
  EXPECT_NE(copy->capabilities, src->capabilities);
  // The copy took over a count of 3, so a single release would only lower it to 2 and leave it in
  // memory.
  copy->reference_count = 1;
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(copy), 0u);
  EXPECT_EQ(get_text(src, "KSD:locale name", "fr"), "source") << "the source keeps what the copy shared";

  KtShaderProto *clone = nullptr;
  ASSERT_EQ(KsShaderPrototypeClone(src, &clone), 0u);
  // Unlike a copy, a clone starts at 0, and one release must still free it.
  EXPECT_EQ(clone->reference_count, 0u);
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(clone), 0u) << "a clone goes at its first release";
  // Undoes the 3 set above; with it, the release at termination would not free the source.
  src->reference_count = 1;
  EXPECT_EQ(KsShaderPrototypeCopy(nullptr, &copy), 0x12u);
  // The variable still held the address of the destroyed copy, so a failing call has to clear its
  // output.
  EXPECT_EQ(copy, nullptr);
}

TEST_F(DbTest, AnUnbuiltPrototypeFreesAnObsoleteDefinitionOnce) {
  // Before its versions are built, an obsolete definition is in the parameters
  // and in its history at once.
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  KtParamDef *gone = dbtest::param("gone", dbtest::V705, 4, KI_PARAM_TYPE_OBSOLETE);
  KtParamDef *kept = dbtest::param("kept", dbtest::V700, 4);
  // Both definitions are in the collection and in the history, and the interfaces are never
  // created. Destruction therefore starts from the state in which the same pointers are reachable
  // twice, and it must free each of them once.
  p->parameters = dbtest::collection({kept, gone});
  p->histories = dbtest::histories({dbtest::history({kept, gone})});
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);  // the sanitised build catches a double free
}

}  // namespace
