// Native bundles: the build-type check, the keys a bundle must answer, its locale
// texts, and the loading policy (a bundle outside the trusted folder, one others
// could have changed and a file that is no shared object are never opened).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl_test.h"

namespace {

namespace fs = std::filesystem;

// A trusted folder with copies of the test bundles, and a folder beside it.
struct Bundles : ::testing::Test, pltest::PlugInUp {
  Bundles() {
    char pattern[] = "/tmp/kiplugin_XXXXXX";
    root = mkdtemp(pattern);
    trusted = root / "plugins";
    outside = root / "elsewhere";
    fs::create_directory(trusted);
    fs::create_directory(outside);
    chmod(trusted.c_str(), 0700);
    chmod(outside.c_str(), 0700);
    for (const char *name : {"good", "double", "nodestructor"}) install(name, trusted);
    for (const char *name : {"good", "double", "nodestructor", "unsafe"})
      unsetenv(("KI_TEST_BUNDLE_" + std::string(name)).c_str());
    unsetenv("KI_TEST_BUNDLE_INIT");
  }
  ~Bundles() override { fs::remove_all(root); }

  fs::path install(const std::string &name, const fs::path &folder, const std::string &as = "") {
    const fs::path to = folder / ((as.empty() ? name : as) + ".bundle");
    fs::copy_file(fs::path(KIPLUGIN_BUNDLES) / (name + ".bundle"), to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), 0755);
    return to;
  }

  KtStatus create(const fs::path &path, KtPlugIn *p) {
    return KsPlugInCreateFromNativeLibrary(path.c_str(), trusted.c_str(), p);
  }

  fs::path root, trusted, outside;
};

bool opened(const char *name) { return std::getenv(("KI_TEST_BUNDLE_" + std::string(name)).c_str()) != nullptr; }

TEST_F(Bundles, AcceptedBundleReadsAsThisSystemRunsIt) {
  KtPlugIn p = nullptr;
  ASSERT_EQ(create(trusted / "good.bundle", &p), 0u);
  ASSERT_NE(p, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:multithread support", nullptr, &v), 0u);
  EXPECT_EQ(v.value.boolean, 0);
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:floating point precision", nullptr, &v), 0u);
  EXPECT_EQ(v.value.nat32, 4u);
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:class", nullptr, &v), 0u);
  EXPECT_EQ(v.value.nat32, KI_PLUGIN_CLASS_HANDLER);
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:handle", nullptr, &v), 0u);
  EXPECT_NE(v.value.ptr, nullptr);

  // Two locale answers, then none: two entries.
  for (const char *locale : {"en", "de"}) {
    _data q = ki::data_string(locale), text = ki::data_none();
    EXPECT_EQ(KiPlugInGetArg(p, "KSD:locale_info", &q, &text), 0u) << locale;
  }
  _data fr = ki::data_string("fr"), text = ki::data_none();
  EXPECT_EQ(KiPlugInGetArg(p, "KSD:locale_info", &fr, &text), 2u);

  // The handler class initialises it through the bundle's own entry point.
  ASSERT_EQ(KiPlugInInitialise(p, nullptr, nullptr), 0u);
  EXPECT_STREQ(std::getenv("KI_TEST_BUNDLE_INIT"), "KI_TEST_BUNDLE_good");
  EXPECT_TRUE(capture->has(1387));
  EXPECT_EQ(KsPlugInEnable(p), 0x20000022u);  // the bundle has no enable entry point
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
}

TEST_F(Bundles, RefusedBundles) {
  KtPlugIn p = reinterpret_cast<KtPlugIn>(&p);
  EXPECT_EQ(create(trusted / "double.bundle", &p), 0x20000100u);
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(capture->has(1357));
  const kitest::Diagnostic d = capture->numbered(1357)[0];
  ASSERT_EQ(d.strings.size(), 3u);
  EXPECT_EQ(d.strings[1], "double precision, multithreaded");
  EXPECT_EQ(d.strings[2], "single precision, multithreaded");
  EXPECT_EQ(pltest::notes(), std::vector<KtNat32>{134});

  EXPECT_EQ(create(trusted / "nodestructor.bundle", &p), 0x20000100u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(create(trusted / "missing.bundle", &p), 0x20000100u);
  EXPECT_EQ(KsPlugInCreateFromNativeLibrary(nullptr, trusted.c_str(), &p), 0x20000100u);
  EXPECT_EQ(KsPlugInCreateFromNativeLibrary((trusted / "good.bundle").c_str(), nullptr, &p), 0x20000100u);
}

TEST_F(Bundles, ALinkInsideTheFolderLoadsWhatItPointsTo) {
  fs::create_symlink(trusted / "good.bundle", trusted / "alias.bundle");
  KtPlugIn p = nullptr;
  ASSERT_EQ(create(trusted / "alias.bundle", &p), 0u);
  KiPlugInDestroy(p);
}

// Each of these would run the bundle's code if opened; its constructor would mark it.
TEST_F(Bundles, UnsafeFilesAreNeverOpened) {
  const fs::path away = install("unsafe", outside);
  fs::create_symlink(away, trusted / "leaving.bundle");
  const fs::path shared = install("unsafe", trusted, "shared");
  chmod(shared.c_str(), 0775);
  const fs::path loose_folder = trusted / "loose";
  fs::create_directory(loose_folder);
  const fs::path loose = install("unsafe", loose_folder);
  chmod(loose_folder.c_str(), 0777);
  const fs::path text = trusted / "notes.bundle";
  std::ofstream(text) << "not a shared object\n";
  chmod(text.c_str(), 0755);

  for (const fs::path &path : {trusted / "leaving.bundle", shared, loose, text, away}) {
    SCOPED_TRACE(path);
    KtPlugIn p = nullptr;
    EXPECT_EQ(create(path, &p), 0x20000100u);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_FALSE(opened("unsafe"));
}

}  // namespace
