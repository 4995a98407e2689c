// Version words: conversion of older layouts and the banner text.
//
// Layout: bits 24-31 major, 16-23 minor, 12-15 patch, 8-11 stage (0 development,
// 1 alpha, 2 beta, 3 release; bits 10 and 11 mark the special words), 0-7 build.

#include <cstdio>

#include "ki_kernel.h"

namespace {

constexpr KtNat32 kStageRelease = 3;

// Banner texts: one buffer per thread, valid until the thread's next call.
thread_local char t_banner[64];

}  // namespace

KI_API KtNat32 KiVersionConvert(KtNat32 word) {
  // 0 is "no version" in every layout and stays so.
  if (word == 0) return 0;
  if (word <= 210) {
    // An old decimal version: 210 is 2.1.0.
    const KtNat32 major = word / 100, minor = (word % 100) / 10, patch = word % 10;
    return major << 24 | minor << 16 | patch << 12 | kStageRelease << 8;
  }
  if ((word >> 24) > 5) return word;
  // Older order of the low half: build in bits 8-15, stage in 4-7, patch in 0-3.
  const KtNat32 build = (word >> 8) & 0xFF, stage = (word >> 4) & 0xF, patch = word & 0xF;
  return (word & 0xFFFF0000u) | patch << 12 | stage << 8 | build;
}

KI_API const char *KiVersionString(KtNat32 word) {
  if (word == 0) return "unknown";
  switch (word & KI_VERSION_SPECIAL_MASK) {
    case KI_VERSION_INVALID: return "invalid";
    case KI_VERSION_INCOMPATIBLE: return "incompatible";
    case KI_VERSION_UNKNOWN: return "unknown";
    default: break;
  }
  static constexpr const char *kStages[] = {"dev", "alpha", "beta", "release"};
  const KtNat32 major = word >> 24, minor = (word >> 16) & 0xFF, patch = (word >> 12) & 0xF,
                stage = (word >> 8) & 0x3, build = word & 0xFF;
  int n = std::snprintf(t_banner, sizeof t_banner, "%s %d.%d", "RAVD", int(major), int(minor));
  if (patch != 0) n += std::snprintf(t_banner + n, sizeof t_banner - n, ".%u", patch);
  if (build != 0)
    std::snprintf(t_banner + n, sizeof t_banner - n, " (%s, build %u)", kStages[stage], build);
  else
    std::snprintf(t_banner + n, sizeof t_banner - n, " (%s)", kStages[stage]);
  return t_banner;
}
