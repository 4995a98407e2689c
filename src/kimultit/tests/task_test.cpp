// Tasks: how the stripe, split and list kinds cut their work into packets.

#include <tuple>

#include "mt_internal.h"
#include "mt_test.h"

namespace {

using Packets = std::vector<std::pair<KtInt32, KtInt32>>;  // first and last row

Packets drain(KtMultiThreadTask t) {
  Packets out;
  while (!KiMultiThreadTaskFinished(t)) {
    void *p = nullptr;
    KtNat32 size = 0;
    if (KiMultiThreadTaskNext(&p, &size, t) != 0) break;
    EXPECT_EQ(size, sizeof(KtMultiThreadSubImage));
    auto *s = static_cast<KtMultiThreadSubImage *>(p);
    EXPECT_EQ(s->first_x, 3);
    EXPECT_EQ(s->last_x, 9);
    out.emplace_back(s->first_y, s->last_y);
    if (out.size() > 1000) break;
  }
  return out;
}

struct SplitCase {
  const char *name;
  bool split;
  KtInt32 threads;
  KtInt32 rows;
  KtNat32 min_stripe;
  Packets expected;
  bool viable;
};

TEST(Tasks, ImageTasksCutTheRowsAsConfigured) {
  const SplitCase cases[] = {
      {"100 rows, 4 workers: stripes of 16, the last clipped", false, 4, 100, 4,
       {{0, 15}, {16, 31}, {32, 47}, {48, 63}, {64, 79}, {80, 95}, {96, 99}}, true},
      {"40 rows, 4 workers: fewer than 4 x 16, so 10 each", false, 4, 40, 4,
       {{0, 9}, {10, 19}, {20, 29}, {30, 39}}, true},
      {"12 rows, 4 workers: 3-row stripes are below the minimum", false, 4, 12, 4,
       {{0, 2}, {3, 5}, {6, 8}, {9, 11}}, false},
      {"no workers: one packet of every row", false, 0, 30, 4, {{0, 29}}, true},
      {"fewer rows than workers still advance one row at a time", false, 4, 2, 0, {{0, 0}, {1, 1}}, true},
      {"split, 10 rows, 3 workers: three stripes and the remainder", true, 3, 10, 1,
       {{0, 2}, {3, 5}, {6, 8}, {9, 9}}, true},
      {"split on one worker: the whole image", true, 1, 10, 4, {{0, 9}}, true},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.name);
    mttest::Kernel k(c.threads);
    mttest::set_nat32(KI_CONTROL_MULTITHREAD_MIN_STRIPE, c.min_stripe);
    KtMultiThreadSubImage area{3, 9, 0, c.rows - 1};
    KtMultiThreadTask t = c.split ? KiMultiThreadTaskImageHSplit(&area) : KiMultiThreadTaskImageHStripe(&area);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(KiMultiThreadTaskViable(t), c.viable ? 1u : 0u);
    EXPECT_EQ(drain(t), c.expected);
    EXPECT_EQ(KiMultiThreadTaskNext(nullptr, nullptr, t) & KI_STATUS_FAIL, KI_STATUS_FAIL) << "no row left";
    KiMultiThreadTaskReset(t);
    EXPECT_EQ(drain(t), c.expected) << "a reset starts over";
    EXPECT_EQ(KiMultiThreadTaskDestroy(t), 0u);
  }
}

TEST(Tasks, AStripeGivenBackIsHandedOutAgain) {
  mttest::Kernel k(4);
  KtMultiThreadSubImage area{3, 9, 0, 99};
  KtMultiThreadTask t = KiMultiThreadTaskImageHStripe(&area);
  void *p = nullptr;
  KiMultiThreadTaskNext(&p, nullptr, t);
  KiMultiThreadTaskNext(&p, nullptr, t);  // rows 16-31, never processed
  KtMultiThreadSubImage back = *static_cast<KtMultiThreadSubImage *>(p);
  ASSERT_EQ(back.first_y, 16);
  // The stripe task answers the return-packet id; the farm uses it when it stops its workers.
  KiMultiThreadTaskNext(&p, nullptr, t);  // rows 32-47
  EXPECT_EQ(ks_mt_task_return_packet(t, &back), 0u);
  Packets rest = drain(t);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.front(), std::make_pair(16, 31));
  EXPECT_EQ(rest.back(), std::make_pair(96, 99));
  KiMultiThreadTaskDestroy(t);
}

TEST(Tasks, AListTaskHandsOutEachElementFromTheNamedNode) {
  mttest::Kernel k(4);
  int a = 1, b = 2, c = 3;
  _KtGenericReference n3{nullptr, &c}, n2{&n3, &b}, n1{&n2, &a};
  n3.next = &n1;
  KtMultiThreadTask t = KiMultiThreadTaskPrimitiveList(&n2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiMultiThreadTaskViable(t), 1u);
  std::vector<void *> got;
  while (!KiMultiThreadTaskFinished(t)) {
    void *p = nullptr;
    KtNat32 size = 0;
    ASSERT_EQ(KiMultiThreadTaskNext(&p, &size, t), 0u);
    ASSERT_EQ(size, sizeof(void *));
    got.push_back(*static_cast<void **>(p));
  }
  EXPECT_EQ(got, (std::vector<void *>{&b, &c, &a}));
  KiMultiThreadTaskReset(t);
  EXPECT_FALSE(KiMultiThreadTaskFinished(t));
  KiMultiThreadTaskDestroy(t);

  KtMultiThreadTask empty = KiMultiThreadTaskPrimitiveList(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KiMultiThreadTaskViable(empty), 0u);
  EXPECT_EQ(KiMultiThreadTaskFinished(empty), 1u);
  KiMultiThreadTaskDestroy(empty);
}

// A caller-defined kind: its functions are looked up once by id.
int g_created = 0, g_destroyed = 0;
KtStatus kind_create(const void *data, void **state) {
  ++g_created;
  if (*static_cast<const int *>(data) < 0) return KI_STATUS_BAD_ARG;
  *state = const_cast<void *>(data);
  return 0;
}
KtStatus kind_destroy(void *) { ++g_destroyed; return 0; }
KtStatus kind_entry(KtNat32 id, _data *a) {
  if (id == KI_MT_TASK_FN_CREATE) return ki::answer(a, ki::data_func(kind_create));
  if (id == KI_MT_TASK_FN_DESTROY) return ki::answer(a, ki::data_func(kind_destroy));
  a->type = KI_TYPE_NULL;
  return 0;
}

TEST(Tasks, ACallerKindWhoseCreateFailsGivesNoTask) {
  mttest::Kernel k(4);
  int good = 5, bad = -1;
  EXPECT_EQ(KiMultiThreadTaskCreate(kind_entry, &bad, sizeof bad), nullptr);
  KtMultiThreadTask t = KiMultiThreadTaskCreate(kind_entry, &good, sizeof good);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiMultiThreadTaskFinished(t), 1u) << "a kind without a finished function has nothing to do";
  EXPECT_EQ(KiMultiThreadTaskNext(nullptr, nullptr, t) & KI_STATUS_FAIL, KI_STATUS_FAIL);
  int copy = 0;
  EXPECT_EQ(KiMultiThreadTaskGetData(t, &copy), 0u);
  EXPECT_EQ(copy, 5);
  KiMultiThreadTaskDestroy(t);
  EXPECT_EQ(g_created, 2);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(Tasks, SubimageOfATaskOfTheLastTaskAndNewData) {
  mttest::Kernel k(4);
  KtMultiThreadSubImage area{1, 2, 3, 4}, out{};
  KtMultiThreadTask t = KiMultiThreadTaskImageHStripe(&area);
  EXPECT_EQ(KiMultiThreadTaskGetSubimage(nullptr, &out), 0u) << "the last task made";
  EXPECT_EQ(std::tie(out.first_x, out.last_x, out.first_y, out.last_y), std::make_tuple(1, 2, 3, 4));
  KtMultiThreadSubImage scaled{10, 20, 30, 40};
  EXPECT_EQ(KsMultiThreadTaskSetData(t, &scaled, sizeof scaled), 0u);
  KiMultiThreadTaskGetSubimage(t, &out);
  EXPECT_EQ(out.last_y, 40);
  KiMultiThreadTaskDestroy(t);
  EXPECT_NE(KiMultiThreadTaskGetSubimage(nullptr, &out) & KI_STATUS_FAIL, 0u)
      << "no task and no views module: nothing to answer";
}

}  // namespace
