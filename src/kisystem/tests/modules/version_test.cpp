// Version words: conversion of older layouts and banner texts.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_kernel.h"

namespace {

// The older layout keeps build, stage and patch in another order than the current patch, stage,
// build. In 0x05060030 the low half is build 00, stage 3, patch 0 and becomes 0x0300. Words up to
// 210 are decimal digits: 56 is 0.5.6, gets the release stage 3 and becomes 0x00056300.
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

// The third hex digit from the right is the stage: 0 dev, 1 alpha, 2 beta, 3 release. With 4, 8 or
// C there the word is unknown, incompatible or invalid, whatever its other digits say. A patch or
// build of zero is left out of the text.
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
  // The text is copied into a string inside the thread, because the banner belongs to that thread.
  // The first pointer is read only after the join, so a shared buffer would show the other version
  // there.
  std::thread t([&] { theirs = KiVersionString(0x06000300u); });
  t.join();
  EXPECT_EQ(theirs, "RAVD 6.0 (release)");
  EXPECT_STREQ(mine, "RAVD 7.7.4 (release, build 3)");
}

}  // namespace

namespace {

using kitest::DiagnosticCapture;
using kitest::KernelUp;

TEST(VersionText, BothDirections) {
  KernelUp k;
  struct {
    const char *text;
    KtNat32 word;
  } cases[] = {
      {"7.7.4.3r", 0x07074303u}, {"7.7r", 0x07070300u}, {"7.7", 0x07070300u},
      {"7.7.0.5r", 0x07070305u}, {"6.5.1a", 0x06051100u}, {"255.255.15.15d", 0xFFFFF00Fu},
      {"5b", 0x05000200u},
  };
  for (auto &c : cases) {
    // A start value that no case expects, so a call that writes nothing is noticed. A text without
    // a stage letter is read as a release, which is why "7.7" and "7.7r" give the same word.
    KtNat32 word = 1;
    EXPECT_EQ(KiStringToVersion(c.text, &word), 0u) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
  }
  const char *text = nullptr;
  for (auto [word, want] : {std::pair{0x07074303u, "7.7.4.3r"}, {0x07070300u, "7.7r"},
                            {0x07070305u, "7.7.0.5r"}, {0x07071000u, "7.7.1d"}}) {
    EXPECT_EQ(KiVersionToString(word, &text), 0u);
    EXPECT_STREQ(text, want);
  }
}

TEST(VersionText, ParseFailuresNameTheFault) {
  KernelUp k;
  struct {
    const char *text;
    KtNat32 message;
    // This is the text from the point where parsing stopped: for "7..7" the first dot is consumed
    // and ".7" is left. The too-large fields, such as 16 for the patch or 256 for the major
    // number, have message 1214 and report a field number instead.
    const char *rest;  // the second argument, when a text
  } cases[] = {
      {"7.7.16", 1214, nullptr}, {"7.7x", 1213, "x"},   {"1.2.3.4.5", 1215, "5"},
      {"7.7rx", 1216, "x"},      {".7", 1213, ".7"},    {"256.1", 1214, nullptr},
      {"7..7", 1213, ".7"},      {"7.7.15.16", 1214, nullptr},
  };
  for (auto &c : cases) {
    DiagnosticCapture cap;
    KtNat32 word = 99;
    EXPECT_EQ(KiStringToVersion(c.text, &word), KI_STATUS_BAD_ARG) << c.text;
    // A failed parse overwrites the 99 with 0, so the caller is not left with its old word.
    EXPECT_EQ(word, 0u) << c.text;
    ASSERT_EQ(cap.all().size(), 1u) << c.text;
    EXPECT_EQ(cap.all()[0].number, c.message) << c.text;
    EXPECT_EQ(cap.all()[0].strings.at(0), c.text);
    if (c.rest) {
      EXPECT_EQ(cap.all()[0].strings.at(1), c.rest) << c.text;
    }
  }
  DiagnosticCapture cap;
  KtNat32 word = 0;
  EXPECT_EQ(KiStringToVersion("7.7.16", &word), KI_STATUS_BAD_ARG);
  EXPECT_EQ(cap.numbered(1214).at(0).args.at(1).value.nat32, 3u) << "field 3";
  EXPECT_EQ(KiStringToVersion("", &word), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(cap.has(1212));
  EXPECT_EQ(KiStringToVersion("7.7", nullptr), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(cap.has(1211));
  const char *text = "x";
  EXPECT_EQ(KiVersionToString(0x07074C03u, &text), KI_STATUS_BAD_ARG);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(cap.has(1217));
  // A null destination gives status 0 here, unlike in KiStringToVersion, and only diagnostic 1218
  // tells of it.
  EXPECT_EQ(KiVersionToString(0x07074303u, nullptr), 0u);
  EXPECT_TRUE(cap.has(1218));
}

TEST(VersionText, NamedVersionsAndCurrent) {
  EXPECT_EQ(KiVersionCurrent(), 0x07070000u);
  const KtNameValue *v = KsVersionGetEnumerationValues();
  // The table ends with an entry whose name is null. The count stops on that entry, so n - 1 is
  // the last named version.
  int n = 0;
  while (v[n].name) ++n;
  EXPECT_EQ(n, 34);
  EXPECT_STREQ(v[0].name, "KI_VERSION_NONE");
  EXPECT_STREQ(v[n - 1].name, "KI_VERSION_RAVD80");
  EXPECT_EQ(v[n - 1].value, 0x08000300u);
}

}  // namespace
