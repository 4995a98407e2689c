// Trusted suppliers (kept in "config.kpm"), the files of a folder by kind, and file
// copies that fail.
#include "pn_test.h"

namespace {

using namespace pntest;

using SuppliersAndFiles = Folder;

// Checks the trusted suppliers through the public calls, then the folder listing and file copy
// helpers on real files in the test's folder. This helper reads the whole supplier list as a
// vector, so each test compares content and order at once; with an empty list the count of 0
// yields an empty vector.
std::vector<std::string> suppliers() {
  KtNat32 n = 0;
  const char *const *names = nullptr;
  EXPECT_EQ(KiPlugInsGetTrustedSuppliers(&n, &names), 0u);
  return std::vector<std::string>(names, names + n);
}

TEST_F(SuppliersAndFiles, SuppliersAreKeptOnceSortedAndAcrossSessions) {
  {
    Session s(plugins);
    EXPECT_EQ(suppliers(), std::vector<std::string>{});
    EXPECT_EQ(KiPlugInsTrustedSupplierFind("Acme"), 0);
    // The second "Acme" is accepted with 0 but not stored again, and the list comes back sorted
    // rather than in the order added.
    for (const char *name : {"Zeta", "Acme", "Acme"}) EXPECT_EQ(KiPlugInsTrustedSupplierAdd(name), 0u);
    EXPECT_EQ(KiPlugInsTrustedSupplierFind("Acme"), 1);
    EXPECT_EQ(suppliers(), (std::vector<std::string>{"Acme", "Zeta"}));
    EXPECT_EQ(KiPlugInsTrustedSupplierAdd(nullptr), 0x20000012u);
    EXPECT_EQ(KiPlugInsTrustedSupplierRemove(nullptr), 0x20000012u);
    EXPECT_EQ(KiPlugInsGetTrustedSuppliers(nullptr, nullptr), 0x20000012u);
    // The names were added before the start, and this start is what writes them to the file that
    // the second session reads.
    ASSERT_EQ(s.start(), 0u);
  }
  {
    Session s(plugins);
    ASSERT_EQ(s.start(), 0u);
    EXPECT_EQ(suppliers(), (std::vector<std::string>{"Acme", "Zeta"}));
    EXPECT_FALSE(s.capture->has(1341)) << "the names read are the list's, nothing of the file is left over";
    EXPECT_EQ(KiPlugInsTrustedSupplierRemove("Acme"), 0u);
    EXPECT_EQ(suppliers(), (std::vector<std::string>{"Zeta"}));
    EXPECT_EQ(KiPlugInsTrustedSuppliersClear(), 0u);
    EXPECT_EQ(suppliers(), std::vector<std::string>{});
  }
}

TEST_F(SuppliersAndFiles, AFolderYieldsOnlyTheFilesOfTheKindsExactExtension) {
  // Each name tests one rule: the extension is compared with its case, so "wood.KSA" is out, and
  // it must be the last one, so "x.ksa.bak" is out too.
  for (const char *name : {"wood.ksa", "wood.KSA", "readme.txt", "stone.ksp", "x.ksa.bak"})
    std::ofstream(plugins / name) << "x";
  // A folder with a matching name must not be listed as a file.
  fs::create_directory(plugins / "dir.ksa");
  auto names = [&](KtNat32 kind) {
    std::vector<std::string> out;
    for (const std::string &p : ks_plgman_folder_files(plugins.c_str(), kind))
      out.push_back(ks_plgman_get_file_name_from_path(p.c_str()));
    return out;
  };
  EXPECT_EQ(names(2), std::vector<std::string>{"wood.ksa"});
  EXPECT_EQ(names(3), std::vector<std::string>{"stone.ksp"});
  EXPECT_EQ(names(1), std::vector<std::string>{});
  EXPECT_EQ(names(4), std::vector<std::string>{});
  // A folder that does not exist yields an empty list, not an error.
  EXPECT_TRUE(ks_plgman_folder_files((root / "none").c_str(), 2).empty());
  EXPECT_EQ(ks_plgman_get_file_name_from_path("plain.ksp"), "plain.ksp");
}

TEST_F(SuppliersAndFiles, CopyingFromAMissingFileLeavesTheDestination) {
  const fs::path missing = plugins / "missing", there = plugins / "there", absent = plugins / "absent";
  std::ofstream(there) << "old";
  // The old text survives only if the source is opened before the destination is truncated.
  EXPECT_EQ(ks_plgman_copy_file(missing.c_str(), there.c_str()), 2u);
  EXPECT_EQ(contents(there), "old");
  // For the same reason no empty file may appear where there was none.
  EXPECT_EQ(ks_plgman_copy_file(missing.c_str(), absent.c_str()), 2u);
  EXPECT_FALSE(fs::exists(absent));
  // Here the source exists but the destination's folder does not, which gives the same status 2.
  EXPECT_EQ(ks_plgman_copy_file(there.c_str(), (root / "no" / "such").c_str()), 2u);
  EXPECT_EQ(ks_plgman_copy_file(there.c_str(), absent.c_str()), 0u);
  EXPECT_EQ(contents(absent), "old");
}

}  // namespace
