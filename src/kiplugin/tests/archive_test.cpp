// Plug-in archive files: a shader plug-in written and read back with its prototype
// and locale texts, the supplier and name made when the file has none, files whose
// first object is not a plug-in, and files of several plug-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_plugin.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

namespace sf = ki::shframe;
namespace fs = std::filesystem;

constexpr KtNat32 kVersion = 0x07070000u, kShaderObject = 30u;
constexpr KtStatus kNotAPlugIn = 0x20000100u;

struct Archives : ::testing::Test, kitest::KernelUp {
  Archives() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryKSAIO, KiEntryObject,
                            KiEntryIOManager, KiEntryPlugIn})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
    folder = fs::temp_directory_path() / ("kiplugin_archive_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  ~Archives() override { fs::remove_all(folder); }

  std::string file(const char *name) const { return (folder / name).string(); }

  // A prototype as a plug-in carries it: made, then taken out of the database.
  static KtShaderProto *carried(const char *name) {
    const sf::Shader s = {.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion};
    if (sf::register_shader(s)) return nullptr;
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
    return p && KiShaderPrototypeUnregister(p) == 0 ? p : nullptr;
  }
  static KtPlugIn shader_plugin(KtShaderProto *p, const char *name) {
    return kitest::shader_plugin(p, {.required = kVersion, .flags = KI_PLUGIN_FLAG_HIDDEN, .version = 0x07070100u,
                                     .name = name});
  }
  static std::string text(KtPlugIn p, const char *key, const char *locale = nullptr) {
    _data q = ki::data_string(locale), v = ki::data_none();
    if (KiPlugInGetArg(p, key, locale ? &q : nullptr, &v) || !v.value.string) return "(none)";
    return v.value.string;
  }
  static KtNat32 word(KtPlugIn p, const char *key) {
    _data v = ki::data_none();
    return KiPlugInGetArg(p, key, nullptr, &v) ? 0xDEADu : v.value.nat32;
  }
  static std::string prototype_name(KtPlugIn p) {
    _data d = ki::data_none(), n = ki::data_none();
    if (KiPlugInGetArg(p, "KSD:data", nullptr, &d) || !d.value.ptr) return "(none)";
    KiShaderPrototypeGetArg(static_cast<KtShaderProto *>(d.value.ptr), "KSD:name", nullptr, &n);
    return n.value.string ? n.value.string : "(none)";
  }

  // Writes the objects as one archive file.
  static KtStatus write_objects(const std::string &path, std::initializer_list<_lob_struct> objects) {
    _data old = ki::data_none(), archives = ki::data_word(KI_TYPE_ENUM, KI_OBJECT_MODE_ARCHIVES);
    KiControlGet(KI_CTL_OBJECT_MODE, &old);
    KiControlSet(KI_CTL_OBJECT_MODE, &archives);
    FILE *f = std::fopen(path.c_str(), "wb");
    KtStatus s = f ? KiObjectOpen(f, KI_OBJECT_OPEN_WRITE) : 2u;
    for (_lob_struct o : objects)
      if (!s) s = KiObjectWrite(f, &o);
    if (f) {
      s |= KiObjectClose(f);
      std::fclose(f);
    }
    KiControlSet(KI_CTL_OBJECT_MODE, &old);
    return s;
  }
  static _lob_struct object(KtNat32 type, void *p) {
    _lob_struct o{};
    o.type = type;
    o.value.ptr = p;
    return o;
  }

  std::unique_ptr<kitest::DiagnosticCapture> capture;
  fs::path folder;
};

TEST_F(Archives, AShaderPlugInComesBackWithItsPrototypeAndLocaleTexts) {
  KtPlugIn written = shader_plugin(carried("test acme oak"), "Oak shader");
  _data en = ki::data_string("en"), fr = ki::data_string("fr"), oak = ki::data_string("Oak"),
        chene = ki::data_string("Chene");
  ASSERT_EQ(KiPlugInSetArg(written, "KSD:locale_info", &en, &oak), 0u);
  ASSERT_EQ(KiPlugInSetArg(written, "KSD:locale_info", &fr, &chene), 0u);
  const std::string path = file("oak.ksp");
  ASSERT_EQ(KsPlugInSaveToArchiveFile(path.c_str(), written), 0u);

  KtPlugIn read = nullptr;
  ASSERT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(word(read, "KSD:class"), KI_PLUGIN_CLASS_SHADER);
  EXPECT_EQ(word(read, "KSD:type"), KI_PLUGIN_KIND_DATA);
  EXPECT_EQ(word(read, "KSD:version"), 0x07070100u);
  EXPECT_EQ(word(read, "KSD:required version"), kVersion);
  EXPECT_EQ(word(read, "KSD:flags"), KI_PLUGIN_FLAG_HIDDEN);
  EXPECT_EQ(text(read, "KSD:name"), "Oak shader");
  EXPECT_EQ(text(read, "KSD:supplier"), "Kestrova Design");  // none was written
  EXPECT_EQ(text(read, "KSD:locale_info", "en"), "Oak");
  EXPECT_EQ(text(read, "KSD:locale_info", "fr"), "Chene");
  EXPECT_EQ(prototype_name(read), "test acme oak");
  KiPlugInDestroy(read);
  KiPlugInDestroy(written);
}

TEST_F(Archives, ANamelessShaderPlugInIsNamedAfterItsPrototype) {
  // A name too long for a fixed buffer comes back whole.
  const std::string long_name(600, 'w');
  for (const std::string &shader : {std::string("wood"), long_name}) {
    KtPlugIn written = shader_plugin(carried(("Acme:" + shader).c_str()), nullptr);
    const std::string path = file("wood.ksp");
    ASSERT_EQ(KsPlugInSaveToArchiveFile(path.c_str(), written), 0u);
    KtPlugIn read = nullptr;
    ASSERT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), 0u);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text(read, "KSD:supplier"), "Acme");
    EXPECT_EQ(text(read, "KSD:name"), std::string(KsShaderClassGetName(KI_SHADER_CLASS_COLOUR)) + " " + shader);
    KiPlugInDestroy(read);
    KiPlugInDestroy(written);
  }
}

TEST_F(Archives, AFileWhoseFirstObjectIsNoPlugInHoldsNone) {
  const sf::Shader s = {.name = "test stored", .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion};
  ASSERT_EQ(sf::register_shader(s), 0u);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test stored");
  ASSERT_NE(shader, nullptr);
  const std::string path = file("shader.ksp");
  ASSERT_EQ(write_objects(path, {object(kShaderObject, shader)}), 0u);
  KiShaderDestroy(shader);

  KtPlugIn read = reinterpret_cast<KtPlugIn>(&read);
  capture->clear();
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), kNotAPlugIn);
  EXPECT_EQ(read, nullptr);
  ASSERT_TRUE(capture->has(1403));
  EXPECT_EQ(capture->numbered(1403)[0].strings.at(0), path);

  KtGenericReference list = nullptr;
  EXPECT_EQ(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list) & kNotAPlugIn, kNotAPlugIn);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(file("missing.ksp").c_str(), nullptr, &read), 2u);
  EXPECT_EQ(KsPlugInSaveToArchiveFile(nullptr, nullptr), KI_STATUS_BAD_ARG);
}

TEST_F(Archives, EveryPlugInOfAFileIsListedInOrder) {
  KtPlugIn first = shader_plugin(carried("test first"), "first");
  KtPlugIn second = shader_plugin(carried("test second"), "second");
  const std::string path = file("both.ksa");
  ASSERT_EQ(write_objects(path, {object(KI_PLUGIN_OBJECT, first), object(KI_PLUGIN_OBJECT, second)}), 0u);
  KtGenericReference list = nullptr;
  ASSERT_EQ(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list), 0u);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (KtGenericReference n = list->next;; n = n->next) {  // a ring held by its last node
    names.push_back(text(static_cast<KtPlugIn>(n->datum), "KSD:name"));
    if (n == list) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  KiPlugInReferenceDestroy(list, 1);
  KiPlugInDestroy(first);
  KiPlugInDestroy(second);
}

}  // namespace
