// The memory a model's faces and the render's threads take at their peak against the
// room the process has: the least known figure decides, a model that fits is let
// through and one that cannot is refused with the sizes and the figures named.
#include <gtest/gtest.h>

#include <climits>

#include "host_memory.hpp"

namespace {

constexpr long long kGiB = 1ll << 30;

TEST(MemoryRoom, TheLeastKnownFigureDecides) {
  struct Case {
    host::MemoryRoom room;
    long long least;
  } cases[] = {
      {{}, -1},
      {{8 * kGiB, -1, -1, -1}, 8 * kGiB},
      {{8 * kGiB, 2 * kGiB, -1, -1}, 2 * kGiB},
      {{8 * kGiB, -1, 3 * kGiB, 5 * kGiB}, 3 * kGiB},
      {{-1, -1, -1, 0}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.room.least(), c.least);
}

TEST(MemoryRoom, FacesThatCannotFitAreRefusedWithTheFiguresOfTheEstimate) {
  const host::MemoryRoom room{11 * kGiB + kGiB / 2, -1, -1, -1};
  const long long threads8 = 8 * host::kPeakBytesPerThread;
  struct Case {
    long faces;
    int threads;
    const char *said;  // a part of the refusal, or null when the faces fit
  } cases[] = {
      {1, 1, nullptr},
      {1000000, 8, nullptr},
      {static_cast<long>((room.available - threads8) / host::kPeakBytesPerFace), 8, nullptr},  // just fits
      {static_cast<long>((room.available - threads8) / host::kPeakBytesPerFace) + 1, 8,
       "more than the 11.5 GB this process can have (of the machine's available memory and swap)"},
      // The 10^7-face model that took 17.3 GB at its peak.
      {10000000, 8,
       "the model draws 10000000 faces (its components' once for each instance), which take some 21.5 GB of memory "
       "to convert and render (2300 bytes a face and 16 MB for each of 8 threads), more than the 11.5 GB this "
       "process can have (of the machine's available memory and swap): not rendered"},
      {5000000, 1, nullptr},
      {5000000, 64, "16 MB for each of 64 threads"},  // the threads tip it over
      {LONG_MAX, 8, "which take some 8589934592.0 GB"},  // the product stays at the largest size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.faces << " faces on " << c.threads << " threads");
    const std::string why = host::memory_refusal(c.faces, c.threads, room);
    if (!c.said) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  EXPECT_EQ(host::memory_refusal(100000000, 8, host::MemoryRoom{}), "") << "nothing known: nothing refused";
  // The least figure is named with what sets it.
  EXPECT_NE(host::memory_refusal(10000, 1, host::MemoryRoom{8 * kGiB, -1, 1 << 20, -1})
                .find("1 MB this process can have (below the address-space limit)"),
            std::string::npos);
  EXPECT_NE(host::memory_refusal(10000, 1, host::MemoryRoom{8 * kGiB, 1 << 20, -1, -1}).find("control group"),
            std::string::npos);
}

TEST(MemoryRoom, ThisMachineTellsItsAvailableMemory) {
  const host::MemoryRoom room = host::memory_room();
  EXPECT_GT(room.available, 0);
  EXPECT_GT(room.least(), 0);
}

}  // namespace
