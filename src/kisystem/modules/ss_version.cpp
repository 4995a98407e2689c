// Version words: conversion of older layouts and the banner text.
//
// Layout: bits 24-31 major, 16-23 minor, 12-15 patch, 8-11 stage (0 development,
// 1 alpha, 2 beta, 3 release; bits 10 and 11 mark the special words), 0-7 build.

#include <cstdio>
#include <cstring>

#include "ki_support.hpp"

namespace {

constexpr KtNat32 kStageRelease = 3;

// Banner and version texts: one buffer per thread, valid until the thread's next call.
thread_local char t_banner[64];

constexpr char kStageLetters[] = {'d', 'a', 'b', 'r'};

constexpr KtNameValue kNamedVersions[] = {
    {"KI_VERSION_NONE", 0x00000000u},       {"KI_VERSION_RAVD56", 0x05060300u},
    {"KI_VERSION_RAVD561", 0x05061300u},    {"KI_VERSION_RAVD562", 0x05062300u},
    {"KI_VERSION_RAVD563", 0x05063300u},    {"KI_VERSION_RAVD564", 0x05064300u},
    {"KI_VERSION_RAVD565", 0x05065300u},    {"KI_VERSION_RAVD566", 0x05066300u},
    {"KI_VERSION_RAVD567", 0x05067300u},    {"KI_VERSION_RAVD568", 0x05068300u},
    {"KI_VERSION_RAVD569", 0x05069300u},    {"KI_VERSION_RAVD60_DEV", 0x06000000u},
    {"KI_VERSION_RAVD60", 0x06000300u},     {"KI_VERSION_RAVD601", 0x06001300u},
    {"KI_VERSION_RAVD65_DEV", 0x06050000u}, {"KI_VERSION_RAVD65", 0x06050300u},
    {"KI_VERSION_RAVD651", 0x06051300u},    {"KI_VERSION_RAVD66", 0x06060300u},
    {"KI_VERSION_RAVD70_DEV", 0x07000000u}, {"KI_VERSION_RAVD70", 0x07000300u},
    {"KI_VERSION_RAVD71_DEV", 0x07010000u}, {"KI_VERSION_RAVD71", 0x07010300u},
    {"KI_VERSION_RAVD72_DEV", 0x07020000u}, {"KI_VERSION_RAVD72", 0x07020300u},
    {"KI_VERSION_RAVD73_DEV", 0x07030000u}, {"KI_VERSION_RAVD73", 0x07030300u},
    {"KI_VERSION_RAVD74_DEV", 0x07040000u}, {"KI_VERSION_RAVD74", 0x07040300u},
    {"KI_VERSION_RAVD75_DEV", 0x07050000u}, {"KI_VERSION_RAVD75", 0x07050300u},
    {"KI_VERSION_RAVD76_DEV", 0x07060000u}, {"KI_VERSION_RAVD76", 0x07060300u},
    {"KI_VERSION_RAVD80_DEV", 0x08000000u}, {"KI_VERSION_RAVD80", 0x08000300u},
    {nullptr, 0},
};

KtStatus parse_failure(KtNat32 *word, KtNat32 number, const char *text, const char *rest) {
  *word = 0;
  return ki::diagnostic(KI_STATUS_BAD_ARG, number, KI_MODULE_SYSTEM, text, rest);
}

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

KI_API KtNat32 KiVersionCurrent(void) { return KI_VERSION_CURRENT; }

KI_API const KtNameValue *KsVersionGetEnumerationValues(void) { return kNamedVersions; }

KI_API KtStatus KiVersionToString(KtNat32 word, const char **text) {
  if (!text) {
    ki::diagnostic(0, 1218, KI_MODULE_SYSTEM);
    return 0;
  }
  t_banner[0] = '\0';
  *text = t_banner;
  if (word == 0 || (word & KI_VERSION_SPECIAL_MASK))
    return ki::diagnostic(KI_STATUS_BAD_ARG, 1217, KI_MODULE_SYSTEM, word);
  const KtNat32 major = word >> 24, minor = (word >> 16) & 0xFF, patch = (word >> 12) & 0xF,
                stage = (word >> 8) & 0x3, build = word & 0xFF;
  int n = std::snprintf(t_banner, sizeof t_banner, "%u.%u", major, minor);
  if (patch != 0 || build != 0) n += std::snprintf(t_banner + n, sizeof t_banner - n, ".%u", patch);
  if (build != 0) n += std::snprintf(t_banner + n, sizeof t_banner - n, ".%u", build);
  std::snprintf(t_banner + n, sizeof t_banner - n, "%c", kStageLetters[stage]);
  return 0;
}

KI_API KtStatus KiStringToVersion(const char *text, KtNat32 *word) {
  if (!word) return ki::diagnostic(KI_STATUS_BAD_ARG, 1211, KI_MODULE_SYSTEM);
  *word = 0;
  if (!text || !*text) return ki::diagnostic(KI_STATUS_BAD_ARG, 1212, KI_MODULE_SYSTEM);
  static constexpr KtNat32 kLimits[4] = {255, 255, 15, 15};
  KtNat32 fields[4] = {0, 0, 0, 0};
  KtNat32 stage = 3;
  const char *p = text;
  for (int field = 0;; ++field) {
    if (field == 4) return parse_failure(word, 1215, text, p);
    if (*p < '0' || *p > '9') return parse_failure(word, 1213, text, p);
    KtNat32 value = 0;
    while (*p >= '0' && *p <= '9') {
      if (value <= kLimits[field]) value = value * 10 + KtNat32(*p - '0');
      ++p;
    }
    if (value > kLimits[field]) {
      *word = 0;
      return ki::diagnostic(KI_STATUS_BAD_ARG, 1214, KI_MODULE_SYSTEM, text, KtNat32(field + 1));
    }
    fields[field] = value;
    if (*p == '.') {
      ++p;
      continue;
    }
    if (*p == '\0') break;
    // The stage letter's place in the table is the stage.
    const void *letter = std::memchr(kStageLetters, *p, sizeof kStageLetters);
    if (!letter) return parse_failure(word, 1213, text, p);
    stage = KtNat32(static_cast<const char *>(letter) - kStageLetters);
    ++p;
    if (*p != '\0') return parse_failure(word, 1216, text, p);
    break;
  }
  *word = fields[0] << 24 | fields[1] << 16 | fields[2] << 12 | stage << 8 | fields[3];
  return 0;
}
