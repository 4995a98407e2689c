// The main thread's queue when memory runs out on the thread that posts.
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "ki_new_fault.h"
#include "my_ui.hpp"

namespace {

// Posts from another thread while every allocation fails, past the point where the
// queue must grow: each post is taken or refused and none throws (an exception from the
// render thread's post ended the process); the posts taken run in their order, a post
// with a key still replaces its waiting namesake, and once memory is back the queue
// takes posts again.
TEST(MainQueue, APostThatFindsNoMemoryIsRefusedWithoutAThrowAndTheQueueGoesOn) {
  ui::MainQueue &q = ui::MainQueue::instance();
  ASSERT_TRUE(q.onMainThread());
  q.runPending();  // what earlier tests left
  constexpr int kPosts = 100;  // far more than one block of the queue holds
  std::vector<int> ran;
  ran.reserve(kPosts + 2);
  std::vector<int> taken;
  taken.reserve(kPosts + 1);
  bool threw = false, keyed = false;
  std::thread([&] {
    kitest::fail_new_from(1);
    try {
      for (int i = 0; i < kPosts; ++i)
        if (q.post([&ran, i] { ran.push_back(i); })) taken.push_back(i);
      keyed = q.post([&ran] { ran.push_back(-1); }, "image") && q.post([&ran] { ran.push_back(-2); }, "image");
    } catch (const std::bad_alloc &) {
      threw = true;
    }
    kitest::fail_new_from(0);
  }).join();
  ASSERT_FALSE(threw) << "a post let the want of memory out";
  EXPECT_LT(taken.size(), static_cast<std::size_t>(kPosts)) << "the queue never needed room";
  if (keyed) taken.push_back(-2);
  q.runPending();
  EXPECT_EQ(ran, taken);

  ran.clear();
  std::thread([&] { EXPECT_TRUE(q.post([&ran] { ran.push_back(7); })); }).join();
  EXPECT_EQ(q.runPending(), 1);
  EXPECT_EQ(ran, std::vector<int>{7});
}

}  // namespace
