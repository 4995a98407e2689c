// Version words: conversion of older layouts and banner texts.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ki_kernel.h"

namespace {

// In the older layout the low half holds the build byte, then the stage and patch nibbles; the
// current one holds patch, stage, then build, so 0x1234 becomes 0x4312. Small words are decimal
// digits instead: 210 splits into 2, 1 and 0 and gains stage 3, the release stage.
TEST(VersionConvert, OlderLayoutsBecomeCurrent) {
  struct {
    KtNat32 word, want;
  } cases[] = {
      {0x05060030u, 0x05060300u},  // 5.6 release
      {0x05061234u, 0x05064312u},  // build 0x12, stage 3, patch 4
      {0x00000531u, 0x00001305u},  // above 210 with major 0: rearranged
      {210, 0x02010300u},          // old decimal 2.1.0
      {100, 0x01000300u},
      {56, 0x00056300u},           // 0.5.6
      {1, 0x00001300u},
      {0, 0},                      // no version stays no version
      {0x06000300u, 0x06000300u},  // major above 5: unchanged
      {0x07070000u, 0x07070000u},
      {0x07074303u, 0x07074303u},
  };
  for (auto &c : cases) EXPECT_EQ(KiVersionConvert(c.word), c.want) << std::hex << c.word;
}

// The stage nibble picks the wording: 0 to 3 give dev, alpha, beta and release, while 4, 8 and C
// replace the whole banner, whatever the other fields hold. A zero patch or build is left out of
// the text.
TEST(VersionString, Banners) {
  struct {
    KtNat32 word;
    const char *want;
  } cases[] = {
      {0x07074303u, "RAVD 7.7.4 (release, build 3)"},
      {0x07070300u, "RAVD 7.7 (release)"},
      {0x07070000u, "RAVD 7.7 (dev)"},
      {0x06051100u, "RAVD 6.5.1 (alpha)"},
      {0x07070205u, "RAVD 7.7 (beta, build 5)"},
      {0xFFFFF3FFu, "RAVD 255.255.15 (release, build 255)"},
      {0, "unknown"},
      {KI_VERSION_UNKNOWN, "unknown"},
      {KI_VERSION_INCOMPATIBLE, "incompatible"},
      {KI_VERSION_INVALID, "invalid"},
      {0x07074C03u, "invalid"},
      {0x07074803u, "incompatible"},
      {0x07074403u, "unknown"},
  };
  for (auto &c : cases) EXPECT_STREQ(KiVersionString(c.word), c.want) << std::hex << c.word;
}

TEST(VersionString, EveryThreadHasItsOwnBanner) {
  const char *mine = KiVersionString(0x07074303u);
  std::string theirs;
  // The banner is copied into a string on the thread that asked for it, so the check after the
  // join does not read that thread's own storage.
  std::thread t([&] { theirs = KiVersionString(0x06000300u); });
  t.join();
  EXPECT_EQ(theirs, "RAVD 6.0 (release)");
  EXPECT_STREQ(mine, "RAVD 7.7.4 (release, build 3)");
}

}  // namespace
