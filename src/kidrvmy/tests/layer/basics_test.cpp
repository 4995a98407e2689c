// The layer's string, monitor, pointers and containers; the numbered texts and
// hash tables; the render image and its pixel helpers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "my_image.hpp"
#include "my_layer.hpp"
#include "my_text.hpp"
#include "render/my_pixels.hpp"
#include "ui/my_hash_tables.hpp"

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

TEST(NumberedTexts, TableBucketsAndFallback) {
  cStrRes *r = resources();
  EXPECT_EQ(r->Get(99), nullptr);
  EXPECT_STREQ(r->Get(200), "Vemra Lustrel 1.1");
  int length = -1;
  EXPECT_STREQ(r->Get(110, &length), "Canceling render...");
  EXPECT_EQ(length, 19);
  r->Add(231, "late");
  r->Add(110, "replaced");
  EXPECT_STREQ(r->Get(110), "Canceling render...");
  EXPECT_EQ(r->Bucket(100), (std::vector<int>{100, 231}));
  char out[64];
  EXPECT_TRUE(r->Copy(out, sizeof out, 99, "fallback"));
  EXPECT_STREQ(out, "fallback");
  EXPECT_FALSE(r->Copy(out, sizeof out, 99, nullptr));
  char small[6] = "zzzzz";
  EXPECT_TRUE(r->Copy(small, sizeof small, 112, nullptr));
  EXPECT_STREQ(small, "Rende") << "cut to the destination";
  EXPECT_FALSE(r->Copy(small, 0, 112, nullptr));
  kill_resources();
  EXPECT_EQ(resources()->Get(231), nullptr) << "a new table holds only the loaded texts";
}

TEST(HashTables, HashBucketsAndDuplicates) {
  EXPECT_EQ(string_hash("abc"), 96354u);
  EXPECT_EQ(string_hash("abc") % 131u, 69u);
  cStringHashTable t(131, true);
  EXPECT_EQ(t.Get("k"), nullptr);
  EXPECT_TRUE(t.Add(new cDictStr("k", "1")));
  auto *dup = new cDictStr("k", "2");
  EXPECT_FALSE(t.Add(dup));
  delete dup;
  EXPECT_TRUE(t.Add(new cDictStr("j", "3")));
  EXPECT_EQ(t.GetNumObjects(), 2);
  EXPECT_STREQ(static_cast<cDictStr *>(t.Get("k"))->Value(), "1");
  EXPECT_STREQ(t.First()->GetHashString(), "k");
  EXPECT_STREQ(t.Next()->GetHashString(), "j");
  EXPECT_EQ(t.Next(), nullptr);
  cHashableObject nameless;
  EXPECT_FALSE(t.Add(&nameless));
  EXPECT_STREQ(locTranslate("Not there"), "Not there");
  EXPECT_STREQ(locDeTranslate("Default Material"), "Default Material");
}

TEST(RenderImage, BlanksCopiesRowsAndRefusesOutOfRange) {
  cRGBImage *img = cRGBImage::instance();
  ASSERT_TRUE(img->initBuffer(4096, 4096));
  auto *buf = static_cast<std::uint8_t *>(img->GetBufferPtr());
  std::vector<std::uint8_t> row(4096 * 3, 0xAB);
  ASSERT_TRUE(img->addScanline(4095, row.data()));
  ASSERT_TRUE(img->initBuffer(640, 480));
  EXPECT_EQ(img->GetScanlineWidthBytes(), 1920);
  const std::size_t all = std::size_t(4096) * 4096 * 3;
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < all; ++i) nonzero += buf[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  for (int r : {-1, 480}) EXPECT_FALSE(img->addScanline(r, row.data())) << r;
  // A short row is copied only as far as it reaches.
  const std::uint8_t little[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(img->addScanline(2, little, sizeof little));
  EXPECT_EQ(buf[2 * 1920 + 5], 6);
  EXPECT_EQ(buf[2 * 1920 + 6], 0);
  for (auto size : {std::pair{0, 10}, {4097, 10}, {10, 4097}}) EXPECT_FALSE(img->initBuffer(size.first, size.second));
  EXPECT_EQ(img->GetWidth(), 640);
  std::vector<std::uint8_t> snap;
  int w = 0, h = 0;
  ASSERT_TRUE(img->Snapshot(&snap, &w, &h));
  EXPECT_EQ(snap.size(), std::size_t(640) * 480 * 3);
  EXPECT_EQ(snap[2 * 1920 + 5], 6);
  EXPECT_EQ(cRGBImage::CalculateBmpScanWidth(5, 3), 15);
}

TEST(PixelHelpers, MixingAndGamma) {
  struct {
    std::uint8_t a, b, na, nb;
  } cases[] = {{200, 100, 159, 139}, {255, 0, 153, 101}};
  for (const auto &c : cases) {
    t_rgb a{c.a, c.a, c.a}, b{c.b, c.b, c.b};
    peMixColors(&a, &b, 0.6f);
    EXPECT_EQ(a.g, c.na);
    EXPECT_EQ(b.b, c.nb);
  }
  cGammaTable g;
  EXPECT_FALSE(g.InitTable(0));
  EXPECT_TRUE(g.InitTable(1.0));
  EXPECT_EQ(g.GetColor(std::uint8_t(77)), 77);
  EXPECT_TRUE(g.InitTable(2.2));
  EXPECT_EQ(g.GetColor(std::uint8_t(0)), 0);
  EXPECT_EQ(g.GetColor(std::uint8_t(255)), 255);
  EXPECT_EQ(g.GetColor(std::uint8_t(128)), 186);
  EXPECT_EQ(g.GetColor(static_cast<signed char>(-128)), static_cast<signed char>(186));
}


// ---- the stored form ----------------------------------------------------------------------
std::vector<std::uint8_t> grey_row(int width, std::uint8_t v) { return std::vector<std::uint8_t>(width * 3, v); }

TEST(StoredImage, MemoryRowsClearingAndTheBusyFlag) {
  cRGBImage img(4, 3);
  EXPECT_FALSE(img.GetIsFileStored());
  EXPECT_TRUE(img.ClearWith(255));
  std::vector<std::uint8_t> row(12, 7);
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(img.GetScanline(r, row.data()));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], i % 3 == 0 ? 255 : 0) << "pure red";
  }
  const std::vector<std::uint8_t> grey = grey_row(4, 9);
  EXPECT_TRUE(img.FillScanline(2, grey.data()));
  ASSERT_TRUE(img.GetScanline(2, row.data()));
  EXPECT_EQ(row, grey);
  std::vector<std::uint8_t> untouched(12, 42);
  for (int r : {-1, 3}) {
    EXPECT_TRUE(img.GetScanline(r, untouched.data())) << r;
    EXPECT_FALSE(img.FillScanline(r, grey.data())) << r;
  }
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(12, 42));

  ASSERT_TRUE(img.Lock(true, 0));
  EXPECT_FALSE(img.Lock(true, 0)) << "held: refused at once";
  EXPECT_FALSE(img.Lock(false, 3));
  // A holder on another thread lets go while the caller looks.
  std::thread holder([&img] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    img.Unlock();
  });
  EXPECT_TRUE(img.Lock(false, 100000000));
  holder.join();
  EXPECT_TRUE(img.Unlock());
}

TEST(StoredImage, FileFormHeaderRowsAndRefusals) {
  char dir[] = "/tmp/kidrvmy_storedXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/picture";
  {
    cRGBImage img(5, 2, path.c_str(), 0x00FF00u);
    EXPECT_TRUE(img.GetIsFileStored());
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 12u + 5 * 2 * 3);
    std::int32_t header[3];
    std::memcpy(header, bytes.data(), sizeof header);
    EXPECT_EQ(header[0], 5);
    EXPECT_EQ(header[1], 2);
    EXPECT_EQ(header[2], 15);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[12 + 1]), 0xFF) << "green";

    std::vector<std::uint8_t> row(15, 0);
    EXPECT_FALSE(img.GetScanline(0, row.data())) << "not locked: no file open";
    EXPECT_FALSE(img.Unlock());
    ASSERT_TRUE(img.Lock(false, 1000));
    const std::vector<std::uint8_t> grey = grey_row(5, 3);
    EXPECT_FALSE(img.FillScanline(1, grey.data())) << "opened for reading";
    ASSERT_TRUE(img.GetScanline(1, row.data()));
    EXPECT_EQ(row[4], 0xFF);
    ASSERT_TRUE(img.Unlock());
    ASSERT_TRUE(img.Lock(true, 1000));
    EXPECT_TRUE(img.FillScanline(1, grey.data()));
    ASSERT_TRUE(img.GetScanline(1, row.data())) << "a read after a write";
    EXPECT_EQ(row, grey);
    EXPECT_FALSE(img.ClearWith(0));
    EXPECT_FALSE(img.SmoothEdges(2));
    ASSERT_TRUE(img.Unlock());

    // Another picture's header: the lock is refused and nothing stays held.
    cRGBImage other(6, 2, path.c_str(), 0);
    EXPECT_FALSE(img.Lock(false, 1000));
    EXPECT_TRUE(other.Lock(false, 0));
    EXPECT_TRUE(other.Unlock());
  }
  cRGBImage nowhere(2, 2, (std::string(dir) + "/missing/picture").c_str(), 0);
  EXPECT_FALSE(nowhere.Lock(true, 0)) << "no file: the lock fails";
  EXPECT_FALSE(nowhere.Lock(false, 10)) << "and stays free to be tried again";
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(StoredImage, SmoothEdgesBlendsOppositeBorders) {
  // Every pixel holds its column's value.
  auto make = [](int w, int h, auto value) {
    auto img = std::make_unique<cRGBImage>(w, h);
    std::vector<std::uint8_t> row(w * 3);
    for (int c = 0; c < w; ++c) std::fill_n(row.begin() + 3 * c, 3, static_cast<std::uint8_t>(value(c)));
    for (int r = 0; r < h; ++r) img->FillScanline(r, row.data());
    return img;
  };
  auto pixel = [](cRGBImage &img, int r, int c) {
    std::vector<std::uint8_t> row(img.GetStoredWidth() * 3);
    img.GetScanline(r, row.data());
    return row[3 * c];
  };
  auto narrow = make(3, 100, [](int c) { return c == 0 ? 200 : c == 1 ? 50 : 100; });
  ASSERT_TRUE(narrow->SmoothEdges(0));
  EXPECT_EQ(pixel(*narrow, 50, 0), 200) << "depth 0 changes nothing";
  ASSERT_TRUE(narrow->SmoothEdges(10));  // twice 10 exceeds the width: depth 1
  EXPECT_EQ(pixel(*narrow, 50, 0), 159);
  EXPECT_EQ(pixel(*narrow, 50, 2), 139);
  EXPECT_EQ(pixel(*narrow, 50, 1), 50) << "the middle column is never touched";

  auto wide = make(20, 20, [](int c) { return 10 * c; });
  ASSERT_TRUE(wide->SmoothEdges(9));  // at most 5 deep
  EXPECT_EQ(pixel(*wide, 10, 3), 23 + 35) << "the fourth pair, weight 0.78: 30 with 160";
  EXPECT_EQ(pixel(*wide, 10, 4), 32 + 29) << "the fifth, weight 0.8: 40 with 150 (0.2 of 150 truncates to 29)";
  EXPECT_EQ(pixel(*wide, 10, 5), 50) << "the sixth column is not reached";
  EXPECT_EQ(pixel(*wide, 10, 14), 140);
}

}  // namespace
