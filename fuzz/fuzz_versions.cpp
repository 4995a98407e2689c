// Version words and their texts, date texts and calendar dates: any text, any word,
// any time and any date fields.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <string>

#include "ki_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kifuzz::start_kernel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const KtNat32 word = in.ConsumeIntegral<KtNat32>();
  const double seconds = in.ConsumeFloatingPoint<double>();
  const time_t when = in.ConsumeIntegral<time_t>();
  const KtInt32 date[3] = {in.ConsumeIntegral<KtInt32>(), in.ConsumeIntegral<KtInt32>(), in.ConsumeIntegral<KtInt32>()};
  const KtInt32 clock[4] = {in.ConsumeIntegral<KtInt32>(), in.ConsumeIntegral<KtInt32>(),
                            in.ConsumeIntegral<KtInt32>(), in.ConsumeIntegral<KtInt32>()};
  std::string text = in.ConsumeRemainingBytesAsString();

  // Words: every word has a banner; a word read from a text reads back from its own text.
  kifuzz::check(KiVersionString(word) != nullptr, "every word has a banner");
  KiVersionString(KiVersionConvert(word));
  const char *form = nullptr;
  KiVersionToString(word, &form);
  KtNat32 parsed = 0;
  if (!KI_FAILED(KiStringToVersion(text.c_str(), &parsed)) && !KI_FAILED(KiVersionToString(parsed, &form))) {
    const std::string again(form);
    KtNat32 reread = 0;
    kifuzz::check(!KI_FAILED(KiStringToVersion(again.c_str(), &reread)), "a version's own text reads");
    kifuzz::check(reread == parsed, "a version's own text reads back as the same word");
  }

  // Date texts: the text may be changed, so each reader has its own copy.
  std::string copy = text;
  const double t = KiTimeConvertDate(copy.data());
  kifuzz::check(t == -1.0 || (std::isfinite(t) && t >= 0), "a date is -1 or a time from 1970");
  KiTimeGetString(seconds);
  KsTimeString(when);

  // Dates: a date that does not exist leaves the record as it was.
  KtTimeDate *record = KiTimeDateCreate();
  kifuzz::check(record != nullptr, "a date record is made");
  KtInt32 before[3], after[3];
  KiTimeDateGetDate(record, &before[0], &before[1], &before[2]);
  const KtStatus s = KiTimeDateSetDate(record, date[0], date[1], date[2]);
  KiTimeDateGetDate(record, &after[0], &after[1], &after[2]);
  if (KI_FAILED(s))
    kifuzz::check(std::memcmp(before, after, sizeof before) == 0, "a refused date leaves the record");
  else
    kifuzz::check(std::memcmp(date, after, sizeof after) == 0, "an accepted date is kept");
  KiTimeDateSetTime(record, clock[0], clock[1], clock[2], clock[3]);
  KtInt32 h, m, sec, zone;
  KiTimeDateGetTime(record, &h, &m, &sec, &zone);
  KtTimeDate *twin = KiTimeDateCopy(record);
  KiTimeDateDestroy(twin);
  KiTimeDateDestroy(record);
  return 0;
}
