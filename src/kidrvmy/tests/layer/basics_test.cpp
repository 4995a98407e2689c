// The layer's string, monitor, pointers and containers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "my_layer.hpp"

namespace {

TEST(LayerString, ConstructsCutsAndAppends) {
  EXPECT_STREQ(ovString("abcdef", 3).c_str(), "abc");
  EXPECT_STREQ(ovString("abc", 0).c_str(), "abc");
  ovString s("xyz");
  s.copy(ovString("hello"), 1, 0);
  EXPECT_STREQ(s.c_str(), "xyz");
  s.copy(ovString("hello"), 1, 3);
  EXPECT_STREQ(s.c_str(), "ell");
  struct {
    float v;
    const char *text;
  } floats[] = {{1.5f, "1.5"}, {1234567.0f, "1.23457e+06"}, {2.0f, "2"}};
  for (const auto &f : floats) {
    ovString t;
    t.append(f.v);
    EXPECT_STREQ(t.c_str(), f.text) << f.v;
  }
  ovString n;
  n.append(-7);
  n += 3u;
  EXPECT_STREQ(n.c_str(), "-73");
  EXPECT_TRUE(ovString("a") == 'a');
  EXPECT_FALSE(ovString("ab") == 'a');
  EXPECT_EQ(ovString("abc").find("z"), ovString::npos);
  EXPECT_STREQ(ovString("abcdef").substr(2).c_str(), "cdef");
  EXPECT_EQ(ovString("42x").toInt(), 42);
}

TEST(LayerMonitor, TwoReadersTogetherThenTheWriter) {
  ovCrowdMonitor m;
  std::atomic<int> readers{0}, peak{0};
  std::atomic<bool> writer_in{false}, release{false};
  auto reader = [&] {
    ovReadLock l(&m);
    // The larger count wins even when both readers store at once.
    const int now = ++readers;
    int seen = peak.load();
    while (seen < now && !peak.compare_exchange_weak(seen, now)) {
    }
    while (!release) std::this_thread::yield();
    EXPECT_FALSE(writer_in.load());
    --readers;
  };
  std::thread a(reader), b(reader);
  while (readers < 2) std::this_thread::yield();
  std::thread w([&] {
    ovWriteLock l(&m);
    writer_in = true;
    EXPECT_EQ(readers.load(), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_in.load()) << "the writer waits for both readers";
  release = true;
  a.join();
  b.join();
  w.join();
  EXPECT_EQ(peak.load(), 2);
  EXPECT_TRUE(writer_in.load());
  ovReadLock none(nullptr);  // no monitor: nothing to release
}

// The ray tracer reads the interrupt flag under a read lock once per primitive it
// expands, so a lock cycle must cost far less than a timer sleep (a zero-microsecond
// sleep waits out the timer slack, some 50 us).
TEST(LayerMonitor, LockCyclesDoNotSleep) {
  // A release that sleeps (even for zero microseconds) leaves the processor of its own
  // accord, which the kernel counts as a voluntary switch; a yield does not, and an
  // uncontended lock never waits. Counting switches rather than timing the cycles
  // keeps the check true on a loaded machine, where a yield may take longer.
  constexpr int kCycles = 500;
  auto voluntary = [] {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
  };
  ovCrowdMonitor m;
  const long before_locks = voluntary();
  for (int i = 0; i < kCycles; ++i) {
    { ovReadLock r(&m); }
    { ovWriteLock w(&m); }
  }
  const long locks = voluntary() - before_locks;
  const long before_sleeps = voluntary();
  for (int i = 0; i < kCycles; ++i) usleep(0);
  const long sleeps = voluntary() - before_sleeps;
  ASSERT_GT(sleeps, kCycles / 2) << "zero sleeps are not counted as voluntary switches here";
  EXPECT_LT(locks, kCycles / 10) << "voluntary switches over " << 2 * kCycles << " lock cycles";
}

struct Counted : ovObject {
  explicit Counted(bool *gone) : ovObject("Render"), gone_(gone) {}
  ~Counted() override { *gone_ = true; }
  bool *gone_;
};

TEST(LayerPointers, CountsAndDeletes) {
  bool gone = false;
  {
    ovRefPtr<Counted> p(new Counted(&gone));
    EXPECT_EQ(p->count, 1);
    ovRefPtr<Counted> q = p;
    EXPECT_EQ(p->count, 2);
    q = q;
    EXPECT_EQ(p->count, 2);
  }
  EXPECT_TRUE(gone);
  gone = false;
  auto *o = new Counted(&gone);
  o->count = 1;  // held by someone else
  { ovRefPtr<Counted> p(o); }
  EXPECT_FALSE(gone);
  ovRefPtr<Counted> last;
  last.acquire(o);
  o->count = 1;
  last.release();
  EXPECT_TRUE(gone);
}

// The render thread takes a render method while the main thread lets go of it: counts
// taken and given back on two threads at once all arrive.
TEST(LayerPointers, CountsFromTwoThreads) {
  bool gone = false;
  ovRefPtr<Counted> held(new Counted(&gone));
  auto churn = [&] {
    for (int i = 0; i < 200000; ++i) {
      ovRefPtr<Counted> copy = held;
      ovRefPtr<Counted> other;
      other = copy;
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_EQ(held->count, 1);
  EXPECT_FALSE(gone);
  held.release();
  EXPECT_TRUE(gone);
}

TEST(LayerContainers, KeyOrderFirstValueAndCounts) {
  ovStringKeyMap<ovRefPtr<Counted>> renders;
  bool gone[4] = {};
  std::map<Counted *, std::string> names;
  for (const char *n : {"Preview", "Standard", "Presentation"}) {
    auto *c = new Counted(&gone[names.size()]);
    names[c] = n;
    renders.Add(n, c);
  }
  renders.Add("Preview", new Counted(&gone[3]));  // the first stays; the newcomer is dropped
  EXPECT_TRUE(gone[3]);
  EXPECT_EQ(names[renders.GetItemFromId("Preview").get()], "Preview");
  EXPECT_FALSE(renders.GetItemFromId("Missing"));
  std::vector<std::string> order;
  ovStringKeyMap<ovRefPtr<Counted>>::ovIterator it(renders);
  for (auto v = it.Begin(); !it.End(); v = it.Next()) order.push_back(names[v.get()]);
  EXPECT_EQ(order, (std::vector<std::string>{"Standard", "Preview", "Presentation"}));
  renders.Clear();
  EXPECT_TRUE(gone[0] && gone[1] && gone[2]);
  ovStringKeyMap<ovRefPtr<Counted>>::ovIterator empty(renders);
  EXPECT_FALSE(empty.Begin());
  EXPECT_TRUE(empty.End());

  ovIntKeyMap<int> ids;
  EXPECT_TRUE(ids.IsEmpty());
  ids.Add(7, 1);
  ids.Add(7, 2);
  EXPECT_EQ(ids.GetItemFromId(7), 1);
  EXPECT_TRUE(ids._Has(7));
  EXPECT_EQ(ids.GetItemFromId(8), 0);
  ovVector<ovString> v;
  v.Add(ovString("a"));
  v.Add(ovString("b"));
  EXPECT_EQ(v.GetCount(), 2);
}

}  // namespace
