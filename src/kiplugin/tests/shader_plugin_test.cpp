// Shader plug-ins: a new shader registered (and kept hidden when flagged), an existing
// one given a newer plug-in's bytecode at start, an older plug-in refused its
// bytecode, and the shader hidden again by disable and unload.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_plugin.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kivm.h"

namespace {

namespace sf = ki::shframe;

constexpr KtNat32 kOld = 0x07060000u, kCurrent = 0x07070000u, kNewer = 0x07070100u;
constexpr KtNat32 kDiagReady = 1342u, kDiagOlder = 1364u;
constexpr KtStatus kExistsAfterStart = 0x20000000u;

// A stand-in of a bytecode container, owned by the prototype that takes it: the merge
// moves the handles without running them.
void *container() { return KiAllocate(16); }

struct ShaderPlugIns : ::testing::Test, kitest::KernelUp {
  ShaderPlugIns() {
    kitest::reset_fakes();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    // The machine releases the prototypes' containers, so it ends after the database.
    for (KtModuleEntry e :
         {KiEntryVirtualMachine, KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryPlugIn})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
  }

  static KtShaderProto *registered(const char *name, KtNat32 version) {
    const sf::Shader s = {.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = version};
    return sf::register_shader(s) ? nullptr : KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
  }
  // A prototype the database does not hold, as a plug-in file carries it.
  static KtShaderProto *carried(const char *name, KtNat32 version) {
    KtShaderProto *p = registered(name, version);
    return p && KiShaderPrototypeUnregister(p) == 0 ? p : nullptr;
  }
  // The full entry, and the initialise entry through which the prototype owns it.
  static void set_code(KtShaderProto *p, void *code) {
    const _data v = ki::data_ptr(code);
    for (KtNat32 entry : {KI_SHADER_ENTRY_INITIALISE, KI_SHADER_ENTRY_FULL})
      ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, entry, KI_SHADER_CODE_KS_BYTECODE, &v), 0u);
  }
  static void *code_of(KtShaderProto *p) {
    _data v = ki::data_ptr(nullptr);
    return KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_KS_BYTECODE, &v) ? nullptr
                                                                                                   : v.value.ptr;
  }
  static KtNat32 version_of(KtShaderProto *p) {
    _data v = ki::data_none();
    return KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_VERSION, nullptr, &v) ? 0 : v.value.nat32;
  }

  static KtPlugIn plugin_of(KtShaderProto *p, KtBitfield flags = 0) {
    return kitest::shader_plugin(p, {.required = kCurrent, .flags = flags});
  }

  // Initialises the plug-in while the system starts, as the plug-ins manager's load
  // pass does (the session manager's start ends the starting phase).
  static KtStatus initialise_at_start(KtPlugIn plugin) {
    KiSystemSetStarting(1);
    const KtStatus s = KiPlugInInitialise(plugin, nullptr, nullptr);
    KiSystemSetStarting(0);
    return s;
  }

  std::unique_ptr<kitest::DiagnosticCapture> capture;
};

TEST_F(ShaderPlugIns, ANewShaderRegistersAndAFlaggedOneStaysHidden) {
  struct Case {
    const char *name;
    KtBitfield flags;
    bool hidden;
  };
  for (const Case &c : {Case{"fresh plain", 0, false}, Case{"fresh flagged", KI_PLUGIN_FLAG_HIDDEN, true}}) {
    KtShaderProto *p = carried(c.name, kCurrent);
    ASSERT_NE(p, nullptr);
    ASSERT_FALSE(KsShaderExists(KI_SHADER_CLASS_COLOUR, c.name));
    KtPlugIn plugin = plugin_of(p, c.flags);
    capture->clear();
    ASSERT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), 0u) << c.name;
    EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_COLOUR, c.name));
    EXPECT_TRUE(capture->has(kDiagReady));
    EXPECT_EQ(KiShaderPrototypeIsHidden(p) != 0, c.hidden) << c.name;
    EXPECT_EQ(KsPlugInEnable(plugin), 0u);
    EXPECT_EQ(KiShaderPrototypeIsHidden(p) != 0, c.hidden) << c.name << " enabled";

    // Disabling and unloading hide it alike; the prototype stays registered.
    EXPECT_EQ(KiPlugInShaderEnable(nullptr, KI_SHADER_CLASS_COLOUR, c.name), 0u);
    EXPECT_FALSE(KiShaderPrototypeIsHidden(p));
    EXPECT_EQ(KsPlugInDisable(plugin), 0u);
    EXPECT_TRUE(KiShaderPrototypeIsHidden(p));
    EXPECT_EQ(KiPlugInShaderEnable(p, 0, nullptr), 0u);
    EXPECT_EQ(KsPlugInUnload(plugin), 0u);
    EXPECT_TRUE(KiShaderPrototypeIsHidden(p));
    EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_COLOUR, c.name));
    KiPlugInDestroy(plugin);
  }
  EXPECT_EQ(KiPlugInShaderEnable(nullptr, KI_SHADER_CLASS_COLOUR, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPlugInShaderDisable(nullptr, KI_SHADER_CLASS_COLOUR, "no such shader"), 2u);
}

TEST_F(ShaderPlugIns, ANewerPlugInGivesTheShaderItsBytecodeAtStart) {
  KtShaderProto *newer = carried("test oak", kNewer);
  ASSERT_NE(newer, nullptr);
  KtShaderProto *installed = registered("test oak", kCurrent);
  ASSERT_NE(installed, nullptr);
  void *installed_code = container(), *plugin_code = container();
  set_code(installed, installed_code);
  set_code(newer, plugin_code);
  KtPlugIn plugin = plugin_of(newer);

  // After start the existing shader is left alone.
  KiSystemSetStarting(0);
  EXPECT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), kExistsAfterStart);
  EXPECT_EQ(code_of(installed), installed_code);

  capture->clear();
  EXPECT_EQ(initialise_at_start(plugin), 0u);
  EXPECT_EQ(code_of(installed), plugin_code);
  EXPECT_EQ(version_of(installed), kNewer);
  EXPECT_TRUE(capture->has(kDiagReady));
  _data data = ki::data_none();
  ASSERT_EQ(KiPlugInGetArg(plugin, "KSD:data", nullptr, &data), 0u);
  EXPECT_EQ(data.value.ptr, nullptr);  // its prototype was destroyed with the replaced entries
  KiPlugInDestroy(plugin);
}

TEST_F(ShaderPlugIns, AnOlderPlugInKeepsTheShadersBytecode) {
  KtShaderProto *older = carried("test slate", kOld);
  ASSERT_NE(older, nullptr);
  KtShaderProto *installed = registered("test slate", kCurrent);
  ASSERT_NE(installed, nullptr);
  void *installed_code = container(), *plugin_code = container();
  set_code(installed, installed_code);
  set_code(older, plugin_code);
  KtPlugIn plugin = plugin_of(older);
  capture->clear();
  EXPECT_EQ(initialise_at_start(plugin), 0u);
  EXPECT_EQ(code_of(installed), installed_code);
  EXPECT_EQ(version_of(installed), kCurrent);
  ASSERT_TRUE(capture->has(kDiagOlder));
  EXPECT_EQ(capture->numbered(kDiagOlder)[0].strings.at(0), "test slate");
  KiPlugInDestroy(plugin);
}

}  // namespace

namespace {

constexpr KtNat32 kSharedUid = 10040, kDictionaryVersion = 0x06000300;
constexpr KtNat32 kDictionaryClass = 0x5000Du;

std::string locale_name(const KtParamDef *d, const char *locale) {
  _data out = ki::data_string(locale);
  if (KiParameterEnquire(d, KI_PARAM_QUERY_LOCALE_NAME, &out) || !out.value.string) return "(none)";
  return out.value.string;
}

KtCollection *parameters(const char *name, KtNat32 uid, const char *collection) {
  const sf::Param rows[] = {{.name = name, .type = KI_TYPE_COLOUR, .version = kDictionaryVersion, .uid = uid}};
  KtCollection *out = nullptr;
  return sf::make_parameters(rows, collection, &out) ? nullptr : out;
}

KtParamDef *first_parameter(const KtCollection *c) {
  void *element = nullptr;
  return KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, 0, &element) ? nullptr
                                                                              : static_cast<KtParamDef *>(element);
}

// The argument of a registered shader "tinted" that uses the shared argument.
KtParamDef *user_of_the_shared_argument() {
  const sf::Param own[] = {
      {.name = "tint", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL, .version = kCurrent, .uid = 3}};
  const sf::Shader user = {.name = "tinted", .class_id = KI_SHADER_CLASS_COLOUR, .version = kCurrent, .params = own};
  if (sf::register_shader(user)) return nullptr;
  KtParamDef *used = first_parameter(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "tinted")->parameters);
  if (used) used->standard_uid = kSharedUid;
  return used;
}

// A shader-extension plug-in that carries the given prototypes.
KtPlugIn extension_of(std::initializer_list<KtShaderProto *> prototypes) {
  KtGenericReference ring = nullptr;
  for (KtShaderProto *p : prototypes) ring = KiGenericReferenceAppend(ring, KiGenericReferenceCreate(p));
  KtPlugIn plugin = KiPlugInCreate();
  _data cls = ki::data_nat32(KI_PLUGIN_CLASS_SHADER_EXTENSION), kind = ki::data_nat32(KI_PLUGIN_KIND_DATA),
        data = ki::data_ptr(ring), required = ki::data_nat32(kCurrent);
  KiPlugInSetArg(plugin, "KSD:class", nullptr, &cls);
  KiPlugInSetArg(plugin, "KSD:type", nullptr, &kind);
  KiPlugInSetArg(plugin, "KSD:data", nullptr, &data);
  KiPlugInSetArg(plugin, "KSD:required version", nullptr, &required);
  return plugin;
}

// A shader-extension plug-in carrying the standard arguments' prototype, whose one
// argument of uid kSharedUid is named "teinte" in French. The parameter definitions
// stay their maker's, as a shader library's do: *carried gets them.
KtPlugIn standard_arguments_extension(KtParamDef **carried) {
  *carried = nullptr;
  KtHistory *extension_names = nullptr;
  if (sf::make_names(KI_KIND_HISTORY_ELEMENT, "shader arguments", kDictionaryVersion, &extension_names)) return nullptr;
  KtCollection *extension_params = parameters("tint", kSharedUid, "extension_params");
  if (!extension_params) return nullptr;
  *carried = first_parameter(extension_params);
  const _data fr = ki::data_string("fr"), teinte = ki::data_string("teinte");
  if (KiParameterSetArg(*carried, "KSD:locale name", &fr, &teinte) ||
      KiShaderPrototypeCreate(kDictionaryClass, extension_names, extension_params, nullptr, nullptr))
    return nullptr;
  KtShaderProto *extension = KsShaderGetCurrentProto();
  if (!extension) return nullptr;
  return extension_of({extension});
}

}  // namespace

TEST_F(ShaderPlugIns, TheStandardArgumentsExtensionRenamesTheDictionaryAndItsUsers) {
  // The dictionary's definition of the shared argument, and a shader whose own
  // argument uses it.
  KtHistory *names = nullptr;
  ASSERT_EQ(sf::make_names(KI_KIND_HISTORY_ELEMENT, "shader arguments", kDictionaryVersion, &names), 0u);
  KtDataDictionary *dictionary = KiDataDictionaryGet(1);
  ASSERT_EQ(KiDataDictionaryAdd(dictionary, names, parameters("tint", kSharedUid, "shader arguments_params"),
                                nullptr),
            0u);
  KtParamDef *standard = first_parameter(KsDataDictionaryGetShaderProto(dictionary)->parameters);
  ASSERT_NE(standard, nullptr);
  KtParamDef *used = user_of_the_shared_argument();
  ASSERT_NE(used, nullptr);

  KtParamDef *carried = nullptr;
  KtPlugIn plugin = standard_arguments_extension(&carried);
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), 0u);
  EXPECT_EQ(locale_name(standard, "fr"), "teinte") << "the dictionary's definition";
  EXPECT_EQ(locale_name(used, "fr"), "teinte") << "the argument that uses it";
  KiPlugInDestroy(plugin);
  KiParameterDestroy(carried);
}

TEST_F(ShaderPlugIns, WithoutTheStandardArgumentsDictionaryTheExtensionAnswersTwo) {
  // The arguments that use the shared one still take its names.
  KtParamDef *used = user_of_the_shared_argument();
  ASSERT_NE(used, nullptr);
  ASSERT_EQ(KsDataDictionaryGetShaderProto(KiDataDictionaryGet(1)), nullptr);

  KtParamDef *carried = nullptr;
  KtPlugIn plugin = standard_arguments_extension(&carried);
  ASSERT_NE(plugin, nullptr);
  capture->clear();
  EXPECT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), 2u);
  EXPECT_EQ(locale_name(used, "fr"), "teinte");
  EXPECT_FALSE(capture->has(1431)) << "the extension is not ready";
  KiPlugInDestroy(plugin);
  KiParameterDestroy(carried);
}

namespace {

// The prototype's text of a locale under "KSD:locale name" or "KSD:help string".
std::string prototype_text(KtShaderProto *p, const char *key, const char *locale) {
  const _data l = ki::data_string(locale);
  _data out = ki::data_none();
  if (KiShaderPrototypeGetArg(p, key, &l, &out) || !out.value.string) return "(none)";
  return out.value.string;
}

}  // namespace

TEST_F(ShaderPlugIns, AnExtensionGivesTheRegisteredShaderOfItsNameItsLocaleNamesAndHelp) {
  KtShaderProto *extension = carried("test walnut", kCurrent);
  ASSERT_NE(extension, nullptr);
  KtShaderProto *installed = registered("test walnut", kCurrent);
  ASSERT_NE(installed, nullptr);
  const _data fr = ki::data_string("fr"), noyer = ki::data_string("noyer"), aide = ki::data_string("un bois sombre");
  ASSERT_EQ(KiShaderPrototypeSetArg(extension, "KSD:locale name", &fr, &noyer), 0u);
  ASSERT_EQ(KiShaderPrototypeSetArg(extension, "KSD:help string", &fr, &aide), 0u);

  KtPlugIn plugin = extension_of({extension});
  capture->clear();
  EXPECT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), 0u);
  EXPECT_EQ(prototype_text(installed, "KSD:locale name", "fr"), "noyer");
  EXPECT_EQ(prototype_text(installed, "KSD:help string", "fr"), "un bois sombre");
  EXPECT_TRUE(capture->has(1431)) << "the extension is ready";
  KiPlugInDestroy(plugin);

  // An extension of a shader nobody registered is refused.
  KtShaderProto *stray = carried("test no such wood", kCurrent);
  ASSERT_NE(stray, nullptr);
  KtPlugIn refused = extension_of({stray});
  EXPECT_EQ(KiPlugInInitialise(refused, nullptr, nullptr), 0x20000102u);
  KiPlugInDestroy(refused);
}
