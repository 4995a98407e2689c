// The blocking queue and stack, and the message channels built on the queue.

#include <chrono>
#include <cstring>
#include <future>

#include "mt_internal.h"
#include "mt_test.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 100ms;  // long enough for a thread that could go on to have done so

void *v(uintptr_t x) { return reinterpret_cast<void *>(x); }

TEST(Queue, FirstInFirstOutAndItsLength) {
  mttest::Kernel k;
  KtMultiThreadQueue q = KiMultiThreadQueueCreate(0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(KiMultiThreadQueueLength(q), 0u);
  for (uintptr_t i = 1; i <= 100; ++i) ASSERT_EQ(KiMultiThreadQueuePush(v(i), q), 0u);
  EXPECT_EQ(KiMultiThreadQueueLength(q), 100u);
  for (uintptr_t i = 1; i <= 100; ++i) {
    void *out = nullptr;
    ASSERT_EQ(KiMultiThreadQueuePop(&out, q), 0u);
    EXPECT_EQ(out, v(i));
  }
  EXPECT_EQ(KiMultiThreadQueueLength(q), 0u);
  KiMultiThreadQueuePush(v(7), q);  // destroyed with a value still queued
  EXPECT_EQ(KiMultiThreadQueueDestroy(q), 0u);
}

TEST(Queue, AThirdPushOnCapacityTwoWaitsForAPop) {
  mttest::Kernel k;
  KtMultiThreadQueue q = KiMultiThreadQueueCreate(2);
  KiMultiThreadQueuePush(v(1), q);
  KiMultiThreadQueuePush(v(2), q);
  std::atomic<bool> pushed{false};
  auto third = std::async(std::launch::async, [&] {
    KiMultiThreadQueuePush(v(3), q);
    pushed = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(pushed) << "the queue is full";
  void *out = nullptr;
  KiMultiThreadQueuePop(&out, q);
  EXPECT_EQ(out, v(1));
  third.get();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(KiMultiThreadQueueLength(q), 2u);
  KiMultiThreadQueueDestroy(q);
}

TEST(Queue, APopWaitsForAPush) {
  mttest::Kernel k;
  KtMultiThreadQueue q = KiMultiThreadQueueCreate(0);
  std::atomic<bool> popped{false};
  void *out = nullptr;
  auto reader = std::async(std::launch::async, [&] {
    KiMultiThreadQueuePop(&out, q);
    popped = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(popped);
  KiMultiThreadQueuePush(v(9), q);
  reader.get();
  EXPECT_EQ(out, v(9));
  KiMultiThreadQueueDestroy(q);
}

TEST(Queue, ManyProducersAndConsumersLoseNothing) {
  mttest::Kernel k;
  KtMultiThreadQueue q = KiMultiThreadQueueCreate(8);
  constexpr int kProducers = 4, kEach = 5000, kConsumers = 3;
  std::atomic<uintptr_t> sum{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kEach; ++i) KiMultiThreadQueuePush(v(p * kEach + i), q);
    });
  const int total = kProducers * kEach;
  std::atomic<int> taken{0};
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      for (;;) {
        int n = taken.fetch_add(1);
        if (n >= total) return;
        void *out = nullptr;
        KiMultiThreadQueuePop(&out, q);
        sum += reinterpret_cast<uintptr_t>(out);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(sum.load(), static_cast<uintptr_t>(total) * (total + 1) / 2);
  EXPECT_EQ(KiMultiThreadQueueLength(q), 0u);
  KiMultiThreadQueueDestroy(q);
}

TEST(Stack, LastInFirstOutAndABoundedPushWaits) {
  mttest::Kernel k;
  KtMultiThreadStack s = KiMultiThreadStackCreate(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiMultiThreadStackLength(s), 0u);
  for (uintptr_t i = 1; i <= 3; ++i) KiMultiThreadStackPush(v(i), s);
  std::atomic<bool> pushed{false};
  auto fourth = std::async(std::launch::async, [&] {
    KiMultiThreadStackPush(v(4), s);
    pushed = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(pushed);
  void *out = nullptr;
  KiMultiThreadStackPop(&out, s);
  EXPECT_EQ(out, v(3));
  fourth.get();
  std::vector<void *> rest;
  while (KiMultiThreadStackLength(s)) {
    KiMultiThreadStackPop(&out, s);
    rest.push_back(out);
  }
  EXPECT_EQ(rest, (std::vector<void *>{v(4), v(2), v(1)}));
  KiMultiThreadStackPush(v(5), s);  // destroyed with a node left
  EXPECT_EQ(KiMultiThreadStackDestroy(s), 0u);
}

TEST(Channel, CarriesCodesDataAndTheSender) {
  mttest::Kernel k;
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  ASSERT_NE(ch, nullptr);
  const char row[] = "0123456789";
  ASSERT_EQ(ks_mt_channel_push(ch, 42, row, sizeof row, 3), 0u);
  ASSERT_EQ(ks_mt_channel_push(ch, -8, nullptr, 0, 1), 0u);
  ASSERT_EQ(KiMultiThreadChannelPush(43, row, 4, ch), 0u);
  void *buffer = nullptr;
  KtNat32 capacity = 0, length = 0;
  KtInt32 code = 0, sender = 0;
  ASSERT_EQ(ks_mt_channel_pop(ch, &code, &sender, &length, &buffer, &capacity), 0u);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(sender, 3);
  EXPECT_EQ(length, sizeof row);
  EXPECT_GE(capacity, sizeof row);
  EXPECT_STREQ(static_cast<char *>(buffer), row);
  ASSERT_EQ(ks_mt_channel_pop(ch, &code, &sender, &length, &buffer, &capacity), 0u);
  EXPECT_EQ(code, -8);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(KiMultiThreadChannelPop(&code, &buffer, &capacity, ch), 0u);
  EXPECT_EQ(code, 43);
  EXPECT_EQ(std::memcmp(buffer, row, 4), 0);
  KiDeallocate(buffer);
  ks_mt_channel_push(ch, 1, row, sizeof row, 0);  // destroyed with a message queued
  EXPECT_EQ(KiMultiThreadChannelDestroy(ch), 0u);
}

struct Seen {
  std::vector<KtInt32> codes;
  std::string last;
};

KtStatus note(KtInt32 code, void *data, void *user) {
  auto *s = static_cast<Seen *>(user);
  s->codes.push_back(code);
  if (data) s->last = static_cast<char *>(data);
  return code == 2 ? 0x20000000u : 0u;
}

TEST(Channel, FlushHandsOverWhatIsQueued) {
  mttest::Kernel k;
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  for (KtInt32 c = 1; c <= 3; ++c) ks_mt_channel_push(ch, c, "abc", 4, 0);
  Seen seen;
  EXPECT_EQ(KiMultiThreadChannelFlush(note, nullptr, nullptr, ch, &seen), 0x20000000u);
  EXPECT_EQ(seen.codes, (std::vector<KtInt32>{1, 2, 3}));
  EXPECT_EQ(seen.last, "abc");
  EXPECT_EQ(ks_mt_channel_length(ch), 0u);
  KiMultiThreadChannelDestroy(ch);
}

}  // namespace
