// Tests of file-driver modules: the kernel brought up with the memory and driver
// modules and then the file drivers' own, and the answers every file driver's
// entry gives alike. Header only: the tests that use it link the driver module.
#ifndef KI_TEST_FILE_DRIVER_H
#define KI_TEST_FILE_DRIVER_H

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "kisystem.h"

namespace kitest {

// Installs the memory and driver modules, keeps new drivers from becoming current,
// installs `entries` and answers the driver named `name` (null, with a failure
// of the test, when something did not start).
inline _KtDriver *start_file_drivers(std::initializer_list<KtModuleEntry> entries, const char *name) {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  EXPECT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  _data mode = ki::data_bits(1);
  KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  for (KtModuleEntry entry : entries) KiInstallModule(entry);
  EXPECT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  _KtDriver *d = KiDriverFindFromName(name);
  EXPECT_NE(d, nullptr) << name;
  return d;
}

// What a file driver's entry answers: interface 4, its number, name, banner and
// version, and that it is safe on several threads. Answers its call-back lookup.
inline KtModuleCallBackFunc expect_file_driver_entry(KtModuleEntry entry, KtNat32 number, const char *name,
                                                     const char *banner, KtNat32 version) {
  auto ask = [&](KtNat32 query) {
    _data a = ki::data_none();
    entry(query, &a);
    return a;
  };
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, number);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, name);
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, banner);
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, version);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  EXPECT_EQ(ask(KI_QUERY_PURGE).type, KI_TYPE_NULL);
  return reinterpret_cast<KtModuleCallBackFunc>(ask(KI_QUERY_CALLBACK).value.func);
}

// Reads a file through KiImageReadFromFile (the name picks the driver first).
inline KtImage *read_path(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  KtImage *image = KiImageReadFromFile(f, path.c_str());
  std::fclose(f);
  return image;
}

// The image's pixels as 8-bit RGB rows, top first.
inline Picture pixels_of(KtImage *image) {
  Picture p;
  p.width = image->width;
  p.height = image->height;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const KtNat32 v = KiImageGetPixel(image, x, y);
      p.rgb.insert(p.rgb.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v >> 16)});
    }
  return p;
}

}  // namespace kitest

#endif
