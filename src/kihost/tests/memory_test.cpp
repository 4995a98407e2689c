// The memory a model's faces take at least against the room the process has: the
// least known figure decides, a model that fits is let through and one that cannot
// is refused with both sizes named.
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

TEST(MemoryRoom, FacesThatCannotFitAreRefusedWithBothSizes) {
  const host::MemoryRoom room{11 * kGiB + kGiB / 2, -1, -1, -1};
  struct Case {
    long faces;
    const char *said;  // a part of the refusal, or null when the faces fit
  } cases[] = {
      {1, nullptr},
      {1000000, nullptr},
      {(11 * kGiB + kGiB / 2) / host::kLeastBytesPerFace, nullptr},  // just fits
      {(11 * kGiB + kGiB / 2) / host::kLeastBytesPerFace + 1, "more than the 11.5 GB this process can have"},
      {100000000, "the model draws 100000000 faces (its components' once for each instance), which take at least "
                  "37.3 GB of memory to convert, more than the 11.5 GB this process can have: not rendered"},
      {LONG_MAX, "which take at least 8589934592.0 GB"},  // the product stays at the largest size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.faces);
    const std::string why = host::memory_refusal(c.faces, room);
    if (!c.said) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  EXPECT_EQ(host::memory_refusal(100000000, host::MemoryRoom{}), "") << "nothing known: nothing refused";
  EXPECT_NE(host::memory_refusal(10000, host::MemoryRoom{-1, -1, 1 << 20, -1}).find("1 MB this process"), std::string::npos);
}

TEST(MemoryRoom, ThisMachineTellsItsAvailableMemory) {
  const host::MemoryRoom room = host::memory_room();
  EXPECT_GT(room.available, 0);
  EXPECT_GT(room.least(), 0);
}

}  // namespace
