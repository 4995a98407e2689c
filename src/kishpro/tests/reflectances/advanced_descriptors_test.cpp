// The advanced shaders' descriptors: the radiosity reflectances as the start-up
// registers them (class, flags, entries, globals, capability, parameters with the
// derived standard "diffuse factor" and its history, uniforms, GPU texts), their
// allocation failures, and the pattern's adaptors, helper texts and GPU libraries.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ki_journal.h"
#include "ki_shader_checks.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "po_shaders.hpp"
#include "po_test_kernel.h"

namespace {

using namespace po::shaders;

// Both radiosity shaders are looked up, created and registered under this class, so each test
// passes it together with the name.
constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE;

// One row of expected values, compared in full by the first test. Vectors are checked with ==, so
// their length and order count as well as their contents. The programs field decides whether each
// GPU language must have a record and a source text or must have neither.
struct Registered {
  const char *name;
  std::vector<KtNat32> flags;            // of a new instance
  std::vector<KtNat32> entries;          // the non-null native entries among the frame's
  std::vector<const char *> globals;
  std::vector<std::string> arguments;    // the public ones, in order
  KtNat32 params, histories, uniforms;   // sizes of the collections (0: none)
  bool programs;
};

// These 17 names line up with the first 17 of the shader's 20 definitions: "steps" is index 0 and
// "diffuse factor" is index 16, the element the next test fetches. The remaining three definitions
// are not public, so they appear in the parameter count but not here.
const std::vector<std::string> kBandArguments = {
    "steps",    "min",      "max",      "min colour", "max colour",  "colour 1",    "colour 2",      "colour 3",
    "colour 4", "colour 5", "colour 6", "colour 7",   "colour 8",    "colour 9",    "incident",      "logarithmic",
    "diffuse factor"};

// The length of the globals list carries meaning: the test expects "Ci" to be used exactly when a
// row lists two globals. A new row with another combination needs that check changed too.
const Registered kRadiosityShaders[] = {
    {"radiosity", {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {"Ci", "Co"}, {"ambient", "brightness"}, 4, 0, 0, false},
    // Its load sets flag word 7 to the globals of its GPU program.
    {"radiosity stepped false", {0, 0, 4, 35, 0, 0, 0, 0x40020, 0}, {2, 3, 4, 5, 6}, {"Co"}, kBandArguments, 20, 1, 9,
     true},
};

// Walks the table and compares a fresh instance and its prototype with each row. A failed ASSERT
// leaves the whole test, not just the current row, and the trace tells which shader was being
// checked.
TEST(AdvancedDescriptors, TheRadiosityReflectancesRegisterAsTheStartUpDescribesThem) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  EXPECT_FALSE(kernel.capture->has(1251));
  for (const Registered &r : kRadiosityShaders) {
    SCOPED_TRACE(r.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(kReflectance, r.name);
    ASSERT_NE(p, nullptr);
    KtShader *s = KiShaderCreate(kReflectance, r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kitest::capabilities_of(p), std::vector<KtNat32>{1});
    EXPECT_EQ(kitest::flags_of(s), r.flags);
    EXPECT_EQ(kitest::native_entries(s), r.entries) << "13, 18 and 22 among the empty ones";
    // Both entries must resolve to the same function, so a preview runs the same native code as a
    // full render.
    _data preview = ki::data_none(), full = ki::data_none();
    KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &preview);
    KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full);
    EXPECT_EQ(preview.value.func, full.value.func);
    for (const char *g : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    // The loop above shows only that the listed globals are used. This line also proves the
    // negative, that the stepped shader does not claim "Ci".
    EXPECT_EQ(KiShaderGetGlobalUse(p, "Ci"), r.globals.size() == 2);
    KtNat32 class_id = 0;
    ASSERT_EQ(KiShaderEnquire(s, &class_id, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(class_id, kReflectance);
    EXPECT_EQ(kitest::argument_names(s), r.arguments);
    EXPECT_EQ(kitest::collection_size(p, "KSD:parameters"), r.params);
    EXPECT_EQ(kitest::collection_size(p, "KSD:histories"), r.histories);
    EXPECT_EQ(kitest::collection_size(p, "KSD:uniforms"), r.uniforms);
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      // Each language has its own record: no helper text, no libraries, still encoded.
      _data extras = ki::data_none();
      KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &extras);
      const auto *record = static_cast<const KtShaderLibrary *>(extras.value.ptr);
      const char *text = nullptr;
      KsShaderGetSource(s, kind, &text);
      // A shader without GPU programs has neither a record nor a source for the language. The
      // continue is needed because the checks below read through the record pointer.
      if (!r.programs) {
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(text, nullptr);
        continue;
      }
      ASSERT_NE(record, nullptr) << kind;
      EXPECT_EQ(record->text, nullptr);
      EXPECT_EQ(record->names, nullptr);
      EXPECT_NE(text, nullptr);
    }
    KiShaderDestroy(s);
  }
  // The loop sees one language at a time and would also pass if both shared a single record, so
  // the two pointers are fetched again and compared here.
  _data cg = ki::data_none(), glsl = ki::data_none();
  KtShaderProto *stepped = KiShaderPrototypeFindFromName(kReflectance, "radiosity stepped false");
  KiShaderPrototypeGetEntryCode(stepped, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_CG_SHADER, &cg);
  KiShaderPrototypeGetEntryCode(stepped, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
  EXPECT_NE(cg.value.ptr, glsl.value.ptr) << "a record for each language";
}

// Uid, version and kind of each definition, in the order of the parameters list.
struct Definition {
  // The kind is the low four bits of the definition's flags word, which is why the test masks with
  // 0xF before comparing. The higher bits are not checked through this field.
  KtNat32 uid, version, kind;
};

// Checks the parameter list by position, then the derived "diffuse factor" against the
// dictionary's definition, then its history and the uniforms. Indices 16 and 19 below rely on the
// order established by the expected list.
TEST(AdvancedDescriptors, TheBandsReflectanceDefinesItsArgumentsAndDerivesDiffuseFactor) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(kReflectance, "radiosity stepped false");
  ASSERT_NE(p, nullptr);
  KtCollection *params = kitest::collection(p, "KSD:parameters");
  ASSERT_NE(params, nullptr);
  constexpr KtNat32 V56 = KI_VERSION_RAVD56, V60 = KI_VERSION_RAVD60;
  std::vector<Definition> expected;
  // The loop adds 15 definitions at indices 0 to 14. Uids 64 and 65 take 15 and 16, the predefined
  // 5 and 6 take 17 and 18, and uid 66 takes 19, which makes the 20 of the table above. Uid 65 is
  // the current "diffuse factor" and uid 66 the one it replaced.
  for (KtNat32 uid = 49; uid <= 63; ++uid) expected.push_back({uid, V56, kOwn});
  expected.push_back({64, V60, kOwn});
  expected.push_back({65, V60, kOwn});
  expected.push_back({5, V56, kPredefined});
  expected.push_back({6, V56, kPredefined});
  expected.push_back({66, V56, kOwn});
  // The counts must agree before the loop, because the same index is used for both lists.
  ASSERT_EQ(kitest::count(params), expected.size());
  for (KtNat32 i = 0; i < expected.size(); ++i) {
    const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), expected[i].uid) << i;
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), expected[i].version) << i;
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_FLAGS) & 0xFu, expected[i].kind) << i;
  }

  // "diffuse factor" as the dictionary defines it, with the shader's default and uid.
  const auto *derived = static_cast<KtParamDef *>(kitest::element(params, 16));
  // The dictionary's own definition serves as the reference, so the range, hint and flags are
  // compared with live values instead of constants repeated here.
  KtParamDef *standard = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), KI_PARAM_DIFFUSE_FACTOR_ID, &standard);
  ASSERT_NE(standard, nullptr);
  _data def = ki::data_none(), used = ki::data_none(), name = ki::data_none();
  ASSERT_EQ(KiParameterEnquire(derived, KI_PARAM_QUERY_DEFAULT, &def), 0u);
  EXPECT_EQ(def.value.flt, 1.0f) << "the dictionary's is 0.5";
  KiParameterEnquire(derived, KI_PARAM_QUERY_NAME, &name);
  EXPECT_STREQ(name.value.string, "diffuse factor");
  // Pointer equality shows that the derived definition shares the dictionary's constraint objects.
  // The null check comes first because two missing constraints would also compare equal.
  for (KtNat32 query : {KI_PARAM_QUERY_RANGE, KI_PARAM_QUERY_HINT}) {
    _data mine = ki::data_none(), theirs = ki::data_none();
    KiParameterEnquire(derived, query, &mine);
    KiParameterEnquire(standard, query, &theirs);
    EXPECT_NE(mine.value.ptr, nullptr) << query;
    EXPECT_EQ(mine.value.ptr, theirs.value.ptr) << "the dictionary's constraint, query " << query;
  }
  // Only the low four bits differ from the dictionary's flags: the kind is cleared and replaced by
  // the local one, and every higher bit is inherited.
  EXPECT_EQ(kitest::enquire(derived, KI_PARAM_QUERY_FLAGS),
            (kitest::enquire(standard, KI_PARAM_QUERY_FLAGS) & ~0xFu) | KI_PARAM_TYPE_LOCAL);
  // The derived definition has its own uid, 65, so the link back to the standard parameter is kept
  // in this separate argument.
  ASSERT_EQ(KiParameterGetArg(derived, "KSD:used std param uid", nullptr, &used), 0u);
  EXPECT_EQ(used.value.nat32, KI_PARAM_DIFFUSE_FACTOR_ID);

  // The one history: the derived definition replaced the older one.
  KtCollection *histories = kitest::collection(p, "KSD:histories");
  ASSERT_NE(histories, nullptr);
  ASSERT_EQ(kitest::count(histories), 1u);
  const auto *h = static_cast<const KtParamHistory *>(kitest::element(histories, 0));
  // Both ends are compared by address with elements 16 and 19, so the history must refer to the
  // very definitions in the parameter list and not to equal ones.
  KtParamDef *latest = nullptr, *earliest = nullptr;
  KiParameterHistoryGetLatestDef(h, &latest);
  KiParameterHistoryGetEarliestDef(h, &earliest);
  EXPECT_EQ(latest, derived);
  EXPECT_EQ(earliest, kitest::element(params, 19));

  // The uniforms: three values of the shader's, the two table descriptions, four values
  // the GPU programs read by name.
  KtCollection *uniforms = kitest::collection(p, "KSD:uniforms");
  ASSERT_NE(uniforms, nullptr);
  // Names repeat, so position and flags tell the entries apart: the two "ColoursLookUpTable" rows
  // differ only in 0xB00 against 0xD00. Each uniform's uid must equal its index, so inserting a
  // row shifts the uids after it.
  const struct {
    const char *name;
    KtNat32 flags;
  } kUniforms[] = {{"Unnamed", 0x100},           {"Unnamed", 0x100},    {"Unnamed", 0x100},
                   {"ColoursLookUpTable", 0xB00}, {"ColoursLookUpTable", 0xD00}, {"data_set1", 0x700},
                   {"MinMaxData", 0x700},        {"MinColour", 0x700},  {"MaxColour", 0x700}};
  ASSERT_EQ(kitest::count(uniforms), std::size(kUniforms));
  for (KtNat32 i = 0; i < std::size(kUniforms); ++i) {
    const auto *d = static_cast<const KtParamDef *>(kitest::element(uniforms, i));
    _data n = ki::data_none();
    KiParameterEnquire(d, KI_PARAM_QUERY_NAME, &n);
    EXPECT_STREQ(n.value.string, kUniforms[i].name) << i;
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_FLAGS), kUniforms[i].flags) << i;
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), i);
  }
}

// A descriptor of the pair whose allocations fail in turn registers nothing; the
// other one is not affected.
TEST(AdvancedDescriptors, AnAllocationFailureRegistersNoPrototypeOfThatName) {
  potest::Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  // This has to succeed before the descriptors are called directly; otherwise a failure below
  // could not be put down to their own allocations.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_radiosity_reflectance, kReflectance,
                                                      "radiosity");
  // Taken before the second descriptor goes through its failures, so that the lookup afterwards
  // can show the same prototype is still in place.
  KtShaderProto *radiosity = KiShaderPrototypeFindFromName(kReflectance, "radiosity");
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_radiosity_stepped_false_ref, kReflectance,
                                                      "radiosity stepped false");
  EXPECT_EQ(KiShaderPrototypeFindFromName(kReflectance, "radiosity"), radiosity) << "the other one stays";
  // Two lookups that both found nothing would compare equal as well. Creating an instance rules
  // that out and shows the prototype still works.
  KtShader *s = KiShaderCreate(kReflectance, "radiosity");
  EXPECT_NE(s, nullptr);
  KiShaderDestroy(s);
}

/* ---- the pattern's adaptors, helper texts and libraries -------------------------------------------- */

std::mutex g_lock;
std::vector<std::string> g_records;
// Copies each record into a string, so the test can search the records after the journal is off
// and the callback removed.
KtStatus journal(const char *text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_records.emplace_back(text);
  return 0;
}

// The bodies do not matter. The test recognises the two adaptors by address alone, in the journal
// and in the entry query, so they must remain two separate functions.
KtStatus adaptor_76(void *) { return 0; }
KtStatus adaptor_60(void *) { return 0; }

// Builds the text by which a journal record shows a function pointer. The trailing space ends the
// address, so P0x12 cannot match inside P0x123. With 64-bit addresses printed as 0x and 16 digits
// the text takes 21 bytes with its terminator, well within 40.
std::string function_text(KtShaderDataMethod f) {
  char text[40];
  std::snprintf(text, sizeof text, "P%p ", reinterpret_cast<void *>(f));
  return text;
}

// Both languages share this program, while their helpers return 1.0 and 0.5, so a mix-up of
// languages shows in the helper text. The objects have static storage, which keeps the c_str()
// pointers in the descriptor valid.
constexpr auto kProgram = hex("Co = vec3(probe());\n");
constexpr auto kCgHelpers = hex("float probe() { return 1.0; }\n");
constexpr auto kGlslHelpers = hex("float probe() { return 0.5; }\n");
const char *const kLibraries[] = {"KSD noise", "KSD turbulence"};
// Three generations of one parameter, newest first, with a uid each. The history below names them
// by index into this array, so reordering the rows changes what it describes.
const Param kProbeParams[] = {own("level", KI_TYPE_FLOAT, num(1), 49, KI_VERSION_RAVD76, between(0, 1)),
                              own("level", KI_TYPE_FLOAT, num(1), 50, KI_VERSION_RAVD60, between(0, 1)),
                              own("level", KI_TYPE_FLOAT, num(1), 51, KI_VERSION_RAVD56, between(0, 1))};
const History kProbeHistories[] = {{0, 1, 2}};
// As "surface evaluation" sets them: the newest release first.
const Adaptor kProbeAdaptors[] = {{adaptor_76, KI_VERSION_RAVD76}, {adaptor_60, KI_VERSION_RAVD60}};
constexpr const char *kCo[] = {"Co"};

// Takes no arguments and returns a status, like the real descriptors, so the allocation-failure
// helper can run it the same way. It fills in the helper texts and libraries that the radiosity
// records leave null.
KtStatus kss_pattern_probe() {
  return register_shader({.name = "pattern probe",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kProbeParams,
                          .histories = kProbeHistories,
                          .globals = kCo,
                          .flags = advanced_flags(3, 0, 4, 0, 1),
                          .cg = kProgram.c_str(),
                          .glsl = kProgram.c_str(),
                          .cg_helpers = kCgHelpers.c_str(),
                          .glsl_helpers = kGlslHelpers.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>,
                          .adaptors = kProbeAdaptors});
}

// Asking for an adaptor by version cannot reveal the order in which the adaptors were set, so the
// order is read from the journal and the query is checked separately afterwards.
TEST(AdvancedDescriptors, ThePatternSetsAdaptorsInTableOrderAndARecordPerLanguage) {
  potest::Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  // The registration journalled: the kernel's journal on, with a file its records go to.
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The callback and the file are in place before the journal is switched on. Shutting down goes
  // the other way, and the file is closed only after the kernel has been told to let go of it.
  ASSERT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(journal)), 0u);
  _data to = ki::data_ptr(file), on = ki::data_bits(KI_JOURNAL_ON), off = ki::data_bits(0);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_FILE, &to), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &on), 0u);
  g_records.clear();  // the file's header
  // The status is kept and asserted only after the journal is shut down, since an ASSERT here
  // would return with the journal on and the callback still set.
  const KtStatus s = kss_pattern_probe();
  KiControlSet(KI_CTL_JOURNAL_CONTROL, &off);
  to = ki::data_ptr(nullptr);
  KiControlSet(KI_CTL_JOURNAL_FILE, &to);
  KsCallBackSet(KI_CB_JOURNAL_TEXT, nullptr);
  std::fclose(file);
  ASSERT_EQ(s, 0u);
  std::vector<std::string> adaptors;
  // The space after 16 keeps longer entry numbers that begin with the same digits from matching.
  for (const std::string &r : g_records)
    if (r.find("KiShaderSetEntry 16 ") != std::string::npos) adaptors.push_back(r);
  ASSERT_EQ(adaptors.size(), 2u) << "entry 16 once for each adaptor";
  EXPECT_NE(adaptors[0].find(function_text(adaptor_76)), std::string::npos) << adaptors[0];
  EXPECT_NE(adaptors[1].find(function_text(adaptor_60)), std::string::npos) << adaptors[1];

  KtShader *probe = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "pattern probe");
  ASSERT_NE(probe, nullptr);
  // The pair is both question and answer: the version goes in through the second element, and the
  // adaptor for it comes back in the first, which starts out null.
  for (auto [version, f] : {std::pair{KI_VERSION_RAVD76, &adaptor_76}, std::pair{KI_VERSION_RAVD60, &adaptor_60}}) {
    _data pair[2] = {ki::data_func(static_cast<KtFunc>(nullptr)), ki::data_nat32(version)};
    ASSERT_EQ(KiShaderGetEntry(probe, KI_SHADER_ENTRY_ADAPTOR, pair), 0u);
    EXPECT_EQ(pair[0].value.func, ki::as_func(f)) << std::hex << version;
  }
  // The descriptor's five flag arguments 3, 0, 4, 0, 1 read back as words 0, 1, 2, 4 and 5. Word 3
  // is 35, as in both radiosity rows, and the last three words are zero.
  EXPECT_EQ(kitest::flags_of(probe), (std::vector<KtNat32>{3, 0, 4, 35, 0, 1, 0, 0, 0}));
  EXPECT_EQ(kitest::capabilities_of(KiShaderGetShaderPrototype(probe)), std::vector<KtNat32>{0});
  // Each language its helper text and its own copies of the library names.
  const struct {
    KtNat32 code, library;
    const char *helpers;
  } kLanguages[] = {{KI_SHADER_CODE_CG_SHADER, KI_SHADER_SOURCE_CG_LIBRARY, "float probe() { return 1.0; }\n"},
                    {KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_SOURCE_OPENGL2_LIBRARY,
                     "float probe() { return 0.5; }\n"}};
  // Null on the first pass, where the comparison holds trivially. On the second it is the Cg list,
  // which the OpenGL list must not share.
  char **first = nullptr;
  for (const auto &l : kLanguages) {
    const char *text = nullptr;
    EXPECT_EQ(KsShaderGetSource(probe, l.library, &text), 0u);
    EXPECT_STREQ(text, l.helpers);
    char **names = nullptr;
    ASSERT_EQ(KsShaderGetRealTimeLibUse(probe, l.code, &names), 0u);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "KSD noise");
    EXPECT_STREQ(names[1], "KSD turbulence");
    // The list ends with a null pointer, although kLibraries itself has no such terminator.
    EXPECT_EQ(names[2], nullptr);
    EXPECT_NE(names[0], kLibraries[0]) << "a copy";
    EXPECT_NE(names, first);
    first = names;
  }
  KiShaderDestroy(probe);
}

// Repeats the failure test with the probe, because its helper texts and library names bring in
// allocations that the radiosity shaders do not exercise.
TEST(AdvancedDescriptors, ThePatternsRecordsFailWithoutLeavingAPrototype) {
  potest::Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_pattern_probe, KI_SHADER_CLASS_COLOUR,
                                                      "pattern probe");
}

}  // namespace
