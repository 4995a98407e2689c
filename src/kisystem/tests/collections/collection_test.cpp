// Collections, indexes and histories.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ki_collection.h"
#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kisystem.h"

namespace {

using kitest::DiagnosticCapture;
using kitest::KernelUp;

// Test elements: the headers the collections require, and a payload.
struct Item {
  KtCollectable h;
  int payload;
};
struct Named {
  KtNamedCollectable h;
  int payload;
};
struct Versioned {
  KtHistoryElement h;
};

Item item(KtNat32 id, int payload = 0) {
  Item e{};
  KiCollectableInitialise(&e, id);
  e.payload = payload;
  return e;
}
Named named(KtNat32 id, const char *name, int payload = 0) {
  Named e{};
  KiNamedCollectableInitialise(&e, id, name);
  e.payload = payload;
  return e;
}
Versioned versioned(KtNat32 id, const char *name, KtNat32 version) {
  Versioned e{};
  KiHistoryElementInitialise(&e, id, name, version);
  return e;
}

int *g_destroy_budget = nullptr;

class Collections : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(KI_FAILED(up.init_status)); }
  KernelUp up;
  DiagnosticCapture diags;
};

// The elements of one index, in index order.
std::vector<void *> elements(const KtCollection *c, KtNat32 index) {
  KtNat32 n = 0;
  EXPECT_EQ(KiCollectionGetCount(c, index, &n), 0u);
  std::vector<void *> out;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    EXPECT_EQ(KiCollectionGetElement(c, index, i, &e), 0u);
    out.push_back(e);
  }
  return out;
}

std::vector<KtNat32> ids(const KtCollection *c, KtNat32 index) {
  std::vector<KtNat32> out;
  for (void *e : elements(c, index)) out.push_back(static_cast<KtCollectable *>(e)->id);
  return out;
}

_data nat(KtNat32 v) { return ki::data_nat32(v); }
_data text(const char *s) { return ki::data_string(s); }

// ---- element headers --------------------------------------------------------------------------

TEST(CollectionHeaders, InitialiseValidateAndRead) {
  Item a = item(7);
  Named b = named(8, "bee");
  Versioned c = versioned(9, "sea", 0x07070300u);
  EXPECT_EQ(a.h.kind, 0x1000u);
  EXPECT_EQ(b.h.kind, 0x1100u);
  EXPECT_EQ(c.h.kind, 0x1120u);

  struct {
    const void *e;
    KtStatus collectable, named, history;
  } cases[] = {
      {&a, 0, KI_STATUS_BAD_ARG, KI_STATUS_BAD_ARG},
      {&b, 0, 0, KI_STATUS_BAD_ARG},
      {&c, 0, 0, 0},
      {nullptr, KI_STATUS_BAD_ARG, KI_STATUS_BAD_ARG, KI_STATUS_BAD_ARG},
  };
  for (auto &k : cases) {
    EXPECT_EQ(KiCollectableIsValid(k.e), k.collectable);
    EXPECT_EQ(KiNamedCollectableIsValid(k.e), k.named);
    EXPECT_EQ(KiHistoryElementIsValid(k.e), k.history);
  }
  // Kinds are tested by their form: 0x1xxx, second byte 0x11, 0x112x.
  Item other = item(1);
  for (KtNat32 kind : {0x0FFFu, 0x2000u, 0x11000u + 0x2000u}) {
    other.h.kind = kind;
    EXPECT_EQ(KiCollectableIsValid(&other), KI_STATUS_BAD_ARG) << std::hex << kind;
  }
  other.h.kind = 0x11FF;
  EXPECT_EQ(KiNamedCollectableIsValid(&other), 0u);
  EXPECT_EQ(KiHistoryElementIsValid(&other), KI_STATUS_BAD_ARG);
  other.h.kind = 0x112F;
  EXPECT_EQ(KiHistoryElementIsValid(&other), 0u);

  KtNat32 id = 0, version = 0;
  const char *name = nullptr;
  EXPECT_EQ(KiCollectableGetId(&c, &id), 0u);
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(KiNamedCollectableGetName(&c, &name), 0u);
  EXPECT_STREQ(name, "sea");
  EXPECT_EQ(KiHistoryElementGetVersion(&c, &version), 0u);
  EXPECT_EQ(version, 0x07070300u);
  EXPECT_EQ(KiNamedCollectableGetName(&a, &name), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiHistoryElementGetVersion(&b, &version), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectableInitialise(nullptr, 1), KI_STATUS_BAD_ARG);
}

TEST_F(Collections, CollectionsAreNamedElementsWithIdsFromOneCounter) {
  static const char kName[] = "things";
  KtCollection *a = KiCollectionCreate(kName);
  KtHistory *h = KiHistoryCreate();
  KtCollection *b = KiCollectionCreate("more");
  ASSERT_TRUE(a && h && b);
  EXPECT_EQ(a->header.kind, KI_KIND_COLLECTION);
  EXPECT_EQ(h->header.kind, KI_KIND_HISTORY);
  EXPECT_EQ(KiNamedCollectableIsValid(a), 0u);
  const char *name = nullptr;
  EXPECT_EQ(KiNamedCollectableGetName(a, &name), 0u);
  EXPECT_EQ(name, kName) << "kept by pointer";
  EXPECT_STREQ(h->header.name, "");
  EXPECT_EQ(h->header.id, a->header.id + 1);
  EXPECT_EQ(b->header.id, a->header.id + 2);
  KtNat32 n = 9;
  EXPECT_EQ(KiCollectionGetCount(h, KI_COLLECTION_INDEX_VERSION, &n), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(KiCollectionDestroy(a, nullptr), 0u);
  EXPECT_EQ(KiHistoryDestroy(h, nullptr), 0u);
  EXPECT_EQ(KiHistoryDestroy(b, nullptr), KI_STATUS_BAD_ARG) << "not a history";
  EXPECT_EQ(KiCollectionDestroy(b, nullptr), 0u);
  Item not_one = item(1);
  EXPECT_EQ(KiCollectionDestroy(reinterpret_cast<KtCollection *>(&not_one), nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionDestroy(nullptr, nullptr), KI_STATUS_BAD_ARG);
}

// ---- indexes and search ---------------------------------------------------------------------------

TEST_F(Collections, IdIndexAndSearchModes) {
  KtCollection *c = KiCollectionCreate("ids");
  Item e30 = item(30), e10 = item(10), e20 = item(20);
  for (Item *e : {&e30, &e10, &e20}) ASSERT_EQ(KiCollectionAddElement(c, e), 0u);
  EXPECT_EQ(ids(c, 0), (std::vector<KtNat32>{30, 10, 20}));
  EXPECT_EQ(ids(c, 1), (std::vector<KtNat32>{10, 20, 30}));

  struct {
    KtNat32 key;
    KtInt32 mode;
    KtStatus status;
    Item *want;
    KtNat32 position;
  } cases[] = {
      {15, -1, 0, &e10, 0},
      {15, 1, 0, &e20, 1},
      {15, 0, KI_STATUS_BAD_ARG, nullptr, 99},
      {20, 0, 0, &e20, 1},
      {20, -1, 0, &e20, 1},
      {5, -1, KI_STATUS_BAD_ARG, nullptr, 99},
      {5, 1, 0, &e10, 0},
      {35, 1, KI_STATUS_BAD_ARG, nullptr, 99},
      {35, -1, 0, &e30, 2},
      {15, 2, KI_STATUS_BAD_ARG, nullptr, 99},
  };
  for (auto &k : cases) {
    KtNat32 pos = 99;
    void *found = &pos;
    _data key = nat(k.key);
    EXPECT_EQ(KiCollectionSearchBy(c, 1, &key, k.mode, &pos, &found), k.status) << k.key << " " << k.mode;
    EXPECT_EQ(found, k.want) << k.key << " " << k.mode;
    EXPECT_EQ(pos, k.position) << "written only when found";
  }
  // Index 0 is searched by position; other key types are refused by the id index.
  _data key = nat(2);
  void *found = nullptr;
  KtNat32 pos = 0;
  EXPECT_EQ(KiCollectionSearchBy(c, 0, &key, 0, &pos, &found), 0u);
  EXPECT_EQ(found, &e20);
  EXPECT_EQ(pos, 2u);
  key = ki::data_int32(2);
  EXPECT_EQ(KiCollectionSearchBy(c, 0, &key, 0, &pos, &found), KI_STATUS_BAD_ARG);
  key = nat(10);
  key.type = KI_TYPE_ENUM;
  EXPECT_EQ(KiCollectionSearchBy(c, 1, &key, 0, nullptr, &found), 0u) << "ids searched by enumeration";
  EXPECT_EQ(found, &e10);
  key = ki::data_float(10.0f);
  EXPECT_EQ(KiCollectionSearchBy(c, 1, &key, 0, nullptr, &found), KI_STATUS_BAD_ARG);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KiCollectionSearchBy(c, 1, nullptr, 0, nullptr, &found), KI_STATUS_BAD_ARG);
  key = nat(10);
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 0, nullptr, &found), KI_STATUS_BAD_ARG) << "no name index";
  EXPECT_EQ(KiCollectionSearchBy(c, 7, &key, 0, nullptr, &found), KI_STATUS_BAD_ARG);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(Collections, NameIndexIsMadeForNamedElementsOfAnEmptyCollection) {
  KtCollection *c = KiCollectionCreate("names");
  Named pear = named(1, "pear"), apple = named(2, "apple"), fig = named(3, "fig"), apple2 = named(4, "apple");
  void *list[] = {&pear, &apple, &fig};
  ASSERT_EQ(KiCollectionAddList(c, 3, list), 0u);
  ASSERT_EQ(KiCollectionAddElement(c, &apple2), 0u);
  EXPECT_EQ(ids(c, 2), (std::vector<KtNat32>{2, 4, 3, 1}));

  void *found = nullptr;
  KtNat32 pos = 9;
  _data key = text("apple");
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 0, &pos, &found), 0u);
  EXPECT_EQ(found, &apple) << "the lower position of two alike";
  EXPECT_EQ(pos, 0u);
  key = text("banana");
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 1, &pos, &found), 0u);
  EXPECT_EQ(found, &fig);
  key = text("zebra");
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, -1, &pos, &found), 0u);
  EXPECT_EQ(found, &pear);
  key = nat(1);
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 0, &pos, &found), KI_STATUS_BAD_ARG) << "a name key is text";
  key = text(nullptr);
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 0, &pos, &found), KI_STATUS_BAD_ARG);

  // Unnamed elements after named ones go to indexes 0 and 1 only.
  Item plain = item(0);
  ASSERT_EQ(KiCollectionAddElement(c, &plain), 0u);
  EXPECT_EQ(elements(c, 0).size(), 5u);
  EXPECT_EQ(ids(c, 1), (std::vector<KtNat32>{0, 1, 2, 3, 4}));
  EXPECT_EQ(elements(c, 2).size(), 4u);
  // A list led by a named element puts only its named elements in the name index.
  Item plain2 = item(5);
  Named kiwi = named(6, "kiwi");
  void *mixed[] = {&kiwi, &plain2};
  ASSERT_EQ(KiCollectionAddList(c, 2, mixed), 0u);
  EXPECT_EQ(ids(c, 2), (std::vector<KtNat32>{2, 4, 3, 6, 1}));
  KiCollectionDestroy(c, nullptr);
}

TEST_F(Collections, NamedElementsAfterUnnamedOnesAreRefused) {
  KtCollection *c = KiCollectionCreate("mixed");
  Item a = item(1);
  Named b = named(2, "b");
  ASSERT_EQ(KiCollectionAddElement(c, &a), 0u);
  EXPECT_EQ(KiCollectionAddElement(c, &b), KI_STATUS_BAD_ARG);
  EXPECT_EQ(elements(c, 0), (std::vector<void *>{&a, &b})) << "kept in index 0";
  EXPECT_EQ(ids(c, 1), (std::vector<KtNat32>{1, 2})) << "and in index 1";
  KtNat32 n = 7;
  EXPECT_EQ(KiCollectionGetCount(c, 2, &n), 0u);
  EXPECT_EQ(n, 0u) << "no name index";
  KiCollectionDestroy(c, nullptr);
}

TEST_F(Collections, AddingChecksItsArguments) {
  KtCollection *c = KiCollectionCreate("args");
  Item a = item(1), b = item(2);
  Item bad = item(3);
  bad.h.kind = 0x2000;
  void *with_null[] = {&a, nullptr, &b};
  void *with_bad[] = {&a, &bad};
  EXPECT_EQ(KiCollectionAddList(c, 3, with_null), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionAddList(c, 2, with_bad), KI_STATUS_BAD_ARG);
  auto d = diags.numbered(1262);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].status, KI_STATUS_BAD_ARG);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"KiCollectionAddList"}));
  EXPECT_TRUE(elements(c, 0).empty()) << "nothing of a bad list is added";
  EXPECT_EQ(KiCollectionAddList(c, 0, with_null), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionAddList(c, 1, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionAddList(nullptr, 1, with_null), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionAddElement(c, &bad), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionAddElement(c, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionAddToIndex(c, 1, &a), 0u) << "does nothing";
  EXPECT_TRUE(elements(c, 1).empty());
  KiCollectionDestroy(c, nullptr);
}

// Indexes stay sorted whether elements come one by one or in lists of any size,
// and equal keys keep their arrival order.
TEST_F(Collections, IndexesStaySortedUnderMixedAppends) {
  KtCollection *c = KiCollectionCreate("many");
  std::mt19937 rng(7);
  std::vector<Named> pool(3000);
  std::vector<std::string> names(pool.size());
  for (size_t i = 0; i < pool.size(); ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%u", static_cast<unsigned>(rng() % 700));
    names[i] = buf;
    pool[i] = named(rng() % 500, names[i].c_str(), static_cast<int>(i));
  }
  std::vector<void *> order;
  size_t next = 0;
  for (size_t chunk : {1u, 1u, 7u, 50u, 1u, 500u, 3u, 2000u, 9u, 428u}) {
    std::vector<void *> list;
    for (size_t k = 0; k < chunk; ++k) list.push_back(&pool[next++]);
    if (chunk == 1) {
      ASSERT_EQ(KiCollectionAddElement(c, list[0]), 0u);
    } else {
      ASSERT_EQ(KiCollectionAddList(c, static_cast<KtNat32>(chunk), list.data()), 0u);
    }
    order.insert(order.end(), list.begin(), list.end());
  }
  ASSERT_EQ(next, pool.size());
  EXPECT_EQ(elements(c, 0), order);

  auto by_id = [](void *a, void *b) { return static_cast<Named *>(a)->h.id < static_cast<Named *>(b)->h.id; };
  auto by_name = [](void *a, void *b) {
    return std::strcmp(static_cast<Named *>(a)->h.name, static_cast<Named *>(b)->h.name) < 0;
  };
  std::vector<void *> want = order;
  std::stable_sort(want.begin(), want.end(), by_id);
  EXPECT_EQ(elements(c, 1), want);
  want = order;
  std::stable_sort(want.begin(), want.end(), by_name);
  EXPECT_EQ(elements(c, 2), want);

  // After keys change, an update sorts again.
  for (Named &e : pool) e.h.id = 10000 - e.h.id;
  ASSERT_EQ(KsCollectionUpdate(c), 0u);
  want = order;
  std::stable_sort(want.begin(), want.end(), by_id);
  EXPECT_EQ(elements(c, 1), want);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(Collections, GetElementCountAndPositionReportMissingIndexesAndPositions) {
  KtCollection *c = KiCollectionCreate("get");
  Item a = item(5), b = item(6), absent = item(7);
  KiCollectionAddElement(c, &a);
  KiCollectionAddElement(c, &b);

  void *e = &a;
  EXPECT_EQ(KiCollectionGetElement(c, 1, 2, &e), KI_STATUS_BAD_ARG);
  EXPECT_EQ(e, nullptr);
  auto d = diags.numbered(1253);
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].args.size(), 3u);
  EXPECT_EQ(d[0].args[0].value.nat32, 2u);
  EXPECT_EQ(d[0].args[1].value.nat32, 1u);
  EXPECT_EQ(d[0].args[2].value.nat32, 2u);

  EXPECT_EQ(KiCollectionGetElement(c, 300, 0, &e), KI_STATUS_BAD_ARG);
  d = diags.numbered(1252);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"KiCollectionGetElement"}));
  EXPECT_EQ(d[0].args[1].value.nat32, 300u);

  diags.clear();
  EXPECT_EQ(KiCollectionGetElement(c, 5, 0, &e), KI_STATUS_BAD_ARG) << "numbers 4-255 are invalid";
  KtNat32 n = 1;
  EXPECT_EQ(KiCollectionGetCount(c, 255, &n), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionGetCount(c, 3, &n), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(KiCollectionGetCount(c, 256, &n), 0u);
  EXPECT_TRUE(diags.all().empty());

  KtNat32 pos = 0;
  EXPECT_EQ(KiCollectionGetPosition(c, 0, &b, &pos), 0u);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(KiCollectionGetPosition(c, 0, &absent, &pos), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionGetPosition(c, 2, &a, &pos), KI_STATUS_BAD_ARG);
  d = diags.numbered(1252);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"KiCollectionGetPosition"}));
  KiCollectionDestroy(c, nullptr);
}

// ---- user indexes -------------------------------------------------------------------------------------

template <class T> KtInt32 payload_compare(const _data *key, const void *e) {
  const int p = static_cast<const T *>(e)->payload;
  return key->value.int32 < p ? -1 : (key->value.int32 > p ? 1 : 0);
}
template <class T> KtInt32 payload_order(const void *a, const void *b) {
  const int x = (*static_cast<T *const *>(a))->payload, y = (*static_cast<T *const *>(b))->payload;
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_F(Collections, UserIndexesFrom256) {
  KtCollection *c = KiCollectionCreate("user");
  Item a = item(1, 30), b = item(2, 10), d = item(3, 20);
  void *initial[] = {&a, &b};
  KiCollectionAddList(c, 2, initial);
  ASSERT_EQ(KiCollectionCreateIndex(c, 256, payload_compare<Item>, payload_order<Item>, 2, initial, 0), 0u);
  ASSERT_EQ(KiCollectionCreateIndex(c, 1000, payload_compare<Item>, payload_order<Item>, 0, nullptr, 0), 0u);
  EXPECT_EQ(elements(c, 256), (std::vector<void *>{&b, &a}));
  ASSERT_EQ(KiCollectionAddElement(c, &d), 0u);
  EXPECT_EQ(elements(c, 256), (std::vector<void *>{&b, &d, &a})) << "new elements go to user indexes";
  EXPECT_EQ(elements(c, 1000), (std::vector<void *>{&d}));
  _data key = ki::data_int32(25);
  void *found = nullptr;
  KtNat32 pos = 0;
  EXPECT_EQ(KiCollectionSearchBy(c, 256, &key, 1, &pos, &found), 0u);
  EXPECT_EQ(found, &a);
  EXPECT_EQ(pos, 2u);

  // Refusals, each with its diagnostic.
  struct {
    KtNat32 index;
    bool functions;
    KtNat32 flag;
    KtStatus status;
    KtNat32 diagnostic;
  } cases[] = {
      {4, true, 0, KI_STATUS_BAD_ARG, 1259},
      {255, true, 0, KI_STATUS_BAD_ARG, 1259},
      {256, true, 0, KI_STATUS_BAD_ARG, 1260},
      {1, true, 0, KI_STATUS_BAD_ARG, 1260},
      {300, false, 0, KI_STATUS_BAD_ARG, 1258},
      {300, true, 1, KI_STATUS_BAD_ARG, 0},
  };
  for (auto &k : cases) {
    diags.clear();
    EXPECT_EQ(KiCollectionCreateIndex(c, k.index, k.functions ? payload_compare<Item> : nullptr,
                                      k.functions ? payload_order<Item> : nullptr, 0, nullptr, k.flag),
              k.status)
        << k.index;
    if (k.diagnostic) {
      auto d = diags.numbered(k.diagnostic);
      ASSERT_EQ(d.size(), 1u) << k.index;
      EXPECT_EQ(d[0].status, k.diagnostic == 1258 ? 0u : KI_STATUS_BAD_ARG);
      if (k.diagnostic != 1258) {
        EXPECT_EQ(d[0].args[0].value.nat32, k.index);
      }
    } else {
      EXPECT_TRUE(diags.all().empty());
    }
  }
  // A list with an invalid element drops the index.
  Item bad = item(9);
  bad.h.kind = 0x42;
  void *with_bad[] = {&a, &bad};
  diags.clear();
  EXPECT_EQ(KiCollectionCreateIndex(c, 400, payload_compare<Item>, payload_order<Item>, 2, with_bad, 0), KI_STATUS_BAD_ARG);
  auto d1262 = diags.numbered(1262);
  ASSERT_EQ(d1262.size(), 1u);
  EXPECT_EQ(d1262[0].strings, (std::vector<std::string>{"KiCollectionCreateIndex"}));
  EXPECT_EQ(KiCollectionCreateIndex(c, 400, payload_compare<Item>, payload_order<Item>, 0, nullptr, 0), 0u)
      << "the dropped index can be made again";
  KiCollectionDestroy(c, nullptr);
}

// ---- removal ----------------------------------------------------------------------------------------------

TEST_F(Collections, RemovalFromAllIndexesAndFromOne) {
  KtCollection *c = KiCollectionCreate("rm");
  Named a = named(1, "a"), b = named(2, "b"), b2 = named(2, "b"), z = named(3, "z");
  void *list[] = {&a, &b, &b2, &z};
  KiCollectionAddList(c, 4, list);
  ASSERT_EQ(KiCollectionCreateIndex(c, 256, payload_compare<Named>, payload_order<Named>, 4, list, 0), 0u);

  EXPECT_EQ(KiCollectionRemoveElement(c, &b), 0u);
  for (KtNat32 index : {0u, 1u, 2u, 256u}) {
    auto els = elements(c, index);
    EXPECT_EQ(std::count(els.begin(), els.end(), &b), 0) << index;
    EXPECT_EQ(els.size(), 3u) << index;
  }
  EXPECT_EQ(KiCollectionRemoveElement(c, &b), KI_STATUS_BAD_ARG) << "no longer in index 0";

  // From one index, with the key leading to the first equal element.
  _data key = text("b");
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 2, &b2, &key), 0u);
  EXPECT_EQ(elements(c, 2), (std::vector<void *>{&a, &z}));
  EXPECT_EQ(elements(c, 0).size(), 3u) << "the other indexes keep it";
  diags.clear();
  key = text("zz");
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 2, &z, &key), KI_STATUS_BAD_ARG) << "the key finds nothing";
  EXPECT_EQ(diags.numbered(1256).size(), 1u);
  EXPECT_EQ(diags.numbered(1256)[0].status, KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 2, &z, nullptr), 0u) << "without a key: a scan";
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 3, &z, nullptr), KI_STATUS_BAD_ARG);
  auto d = diags.numbered(1252);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].strings, (std::vector<std::string>{"KiCollectionRemoveFromIndex"}));
  KiCollectionDestroy(c, nullptr);
}

// Finding by name and finding an element's position answer what a scan of the
// index answers, through every kind of change: adds, lists, removals from all
// indexes and from one, renames followed by an update, a failed destroy.
TEST_F(Collections, LookupsByNameAndPositionFollowEveryChange) {
  KtCollection *c = KiCollectionCreate("lookups");
  std::deque<Named> pool;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i % 25));  // some names twice
  std::mt19937 rng(11);
  auto check = [&](const char *step) {
    const auto by_name = elements(c, 2);
    const auto inserted = elements(c, 0);
    for (const std::string &n : names) {
      // The lowest position of the name in the name index, as the binary search finds it.
      void *want = nullptr;
      KtNat32 want_pos = 0;
      for (KtNat32 i = 0; i < by_name.size(); ++i)
        if (static_cast<Named *>(by_name[i])->h.name == n) {
          want = by_name[i];
          want_pos = i;
          break;
        }
      _data key = text(n.c_str());
      void *found = nullptr;
      KtNat32 pos = 99999;
      const KtStatus s = KiCollectionSearchBy(c, 2, &key, 0, &pos, &found);
      EXPECT_EQ(found, want) << step << " " << n;
      EXPECT_EQ(s, want ? 0u : KI_STATUS_BAD_ARG) << step << " " << n;
      if (want) {
        EXPECT_EQ(pos, want_pos) << step << " " << n;
      }
    }
    for (Named &e : pool) {
      KtNat32 pos = 99999;
      const auto it = std::find(inserted.begin(), inserted.end(), &e);
      const KtStatus s = KiCollectionGetPosition(c, 0, &e, &pos);
      if (it == inserted.end()) {
        EXPECT_EQ(s, KI_STATUS_BAD_ARG) << step;
      } else {
        EXPECT_EQ(s, 0u) << step;
        EXPECT_EQ(pos, static_cast<KtNat32>(it - inserted.begin())) << step;
      }
    }
  };
  for (int i = 0; i < 30; ++i) {
    pool.push_back(named(static_cast<KtNat32>(i + 1), names[i].c_str()));
    ASSERT_EQ(KiCollectionAddElement(c, &pool.back()), 0u);
    if (i % 7 == 6) check("adding one by one");
  }
  std::vector<void *> list;
  for (int i = 30; i < 40; ++i) {
    pool.push_back(named(static_cast<KtNat32>(i + 1), names[i].c_str()));
    list.push_back(&pool.back());
  }
  ASSERT_EQ(KiCollectionAddList(c, static_cast<KtNat32>(list.size()), list.data()), 0u);
  check("a list");
  for (int round = 0; round < 6; ++round) {
    Named &gone = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
    KiCollectionRemoveElement(c, &gone);
    check("removed from every index");
  }
  _data key = text("n3");
  void *e = nullptr;
  if (KiCollectionSearchBy(c, 2, &key, 0, nullptr, &e) == 0) {
    EXPECT_EQ(KiCollectionRemoveFromIndex(c, 2, e, &key), 0u);
    check("removed from the name index");
  }
  // Renamed in place and sorted again.
  pool[5].h.name = "n24";
  pool[6].h.name = "zz";
  names.push_back("zz");
  EXPECT_EQ(KsCollectionUpdate(c), 0u);
  check("renamed and updated");
  // A destroy stopped half way keeps the elements not destroyed.
  int destroyed = 0;
  g_destroy_budget = &destroyed;
  KtStatus s = KiCollectionDestroy(c, [](void *, KtNat32) -> KtStatus { return (*g_destroy_budget)++ < 10 ? 0 : 7; });
  g_destroy_budget = nullptr;
  EXPECT_EQ(s, 7u);
  check("a destroy that stopped");
  KiCollectionDestroy(c, nullptr);
}

TEST_F(Collections, RemovingManyShrinksAndKeepsOrder) {
  KtCollection *c = KiCollectionCreate("shrink");
  std::vector<Item> pool(1000);
  for (size_t i = 0; i < pool.size(); ++i) {
    pool[i] = item(static_cast<KtNat32>(999 - i));
    KiCollectionAddElement(c, &pool[i]);
  }
  for (size_t i = 0; i < pool.size(); ++i) {
    if (i % 10) {
      ASSERT_EQ(KiCollectionRemoveElement(c, &pool[i]), 0u);
    }
  }
  std::vector<KtNat32> want;
  for (KtNat32 id = 9; id < 1000; id += 10) want.push_back(id);
  EXPECT_EQ(ids(c, 1), want);
  KiCollectionDestroy(c, nullptr);
}

// ---- destroy -------------------------------------------------------------------------------------------------

std::vector<KtNat32> g_destroyed;
KtNat32 g_fail_id = 0;
KtStatus destroy_item(void *e, KtNat32 flag) {
  EXPECT_EQ(flag, 0u);
  const KtNat32 id = static_cast<KtCollectable *>(e)->id;
  if (id == g_fail_id) return KI_STATUS_ERROR | 0x22;
  g_destroyed.push_back(id);
  return 0;
}

TEST_F(Collections, FailedDestroyKeepsOnlyTheRemainingElementsInEveryIndex) {
  KtCollection *c = KiCollectionCreate("destroy");
  std::vector<Named> pool;
  for (KtNat32 id : {5, 1, 4, 2, 3}) pool.push_back(named(id, "n"));
  std::vector<void *> list;
  for (Named &e : pool) list.push_back(&e);
  KiCollectionAddList(c, 5, list.data());
  ASSERT_EQ(KiCollectionCreateIndex(c, 256, payload_compare<Named>, payload_order<Named>, 5, list.data(), 0), 0u);

  g_destroyed.clear();
  g_fail_id = 4;  // the third-last element
  EXPECT_EQ(KiCollectionDestroy(c, destroy_item), KI_STATUS_ERROR | 0x22u);
  EXPECT_EQ(g_destroyed, (std::vector<KtNat32>{3, 2})) << "from the last to the first";
  EXPECT_EQ(ids(c, 0), (std::vector<KtNat32>{5, 1, 4}));
  EXPECT_EQ(ids(c, 1), (std::vector<KtNat32>{1, 4, 5}));
  for (KtNat32 index : {2u, 256u}) {
    auto got = ids(c, index);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<KtNat32>{1, 4, 5})) << "index " << index << " lists no destroyed element";
  }
  g_destroyed.clear();
  g_fail_id = 0;
  EXPECT_EQ(KiCollectionDestroy(c, destroy_item), 0u);
  EXPECT_EQ(g_destroyed, (std::vector<KtNat32>{4, 1, 5}));
}

TEST_F(Collections, DestroyGoesIntoNestedCollections) {
  KtCollection *outer = KiCollectionCreate("outer");
  KtCollection *inner = KiCollectionCreate("inner");
  KtHistory *hist = KiHistoryCreate();
  Named a = named(1, "a"), b = named(2, "b");
  Versioned v = versioned(3, "v", 100);
  KiCollectionAddElement(inner, &b);
  KiHistoryAddElement(hist, &v);
  KiCollectionAddElement(outer, &a);
  KiCollectionAddElement(outer, inner);
  KiCollectionAddElement(outer, hist);
  g_destroyed.clear();
  g_fail_id = 0;
  EXPECT_EQ(KiCollectionDestroy(outer, destroy_item), 0u);
  EXPECT_EQ(g_destroyed, (std::vector<KtNat32>{3, 2, 1}));
}

// ---- copy ---------------------------------------------------------------------------------------------------------

std::deque<Named> g_copies;
size_t g_copy_limit = SIZE_MAX;
void *copy_named(void *e) {
  if (g_copies.size() >= g_copy_limit) return nullptr;
  g_copies.push_back(*static_cast<Named *>(e));
  g_copies.back().payload += 1000;
  return &g_copies.back();
}

TEST_F(Collections, CopyIsDeepForNestedCollections) {
  static const char kName[] = "original";
  KtCollection *c = KiCollectionCreate(kName);
  KtCollection *inner = KiCollectionCreate("inner");
  Named a = named(1, "a", 1), b = named(2, "b", 2), x = named(9, "x", 9);
  KiCollectionAddElement(inner, &x);
  KiCollectionAddElement(c, &a);
  KiCollectionAddElement(c, inner);
  KiCollectionAddElement(c, &b);

  g_copies.clear();
  g_copy_limit = SIZE_MAX;
  KtCollection *copy = nullptr;
  ASSERT_EQ(KsCollectionCopy(c, copy_named, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, c);
  EXPECT_EQ(copy->header.name, kName) << "the same name pointer";
  EXPECT_NE(copy->header.id, c->header.id);
  auto els = elements(copy, 0);
  ASSERT_EQ(els.size(), 3u);
  EXPECT_EQ(static_cast<Named *>(els[0])->payload, 1001);
  EXPECT_EQ(static_cast<Named *>(els[2])->payload, 1002);
  auto *inner_copy = static_cast<KtCollection *>(els[1]);
  EXPECT_NE(inner_copy, inner) << "the nested collection is copied too";
  ASSERT_EQ(KiCollectableIsValid(inner_copy), 0u);
  EXPECT_EQ(inner_copy->header.kind, KI_KIND_COLLECTION);
  auto inner_els = elements(inner_copy, 0);
  ASSERT_EQ(inner_els.size(), 1u);
  EXPECT_EQ(static_cast<Named *>(inner_els[0])->payload, 1009);
  _data key = text("b");
  void *found = nullptr;
  EXPECT_EQ(KiCollectionSearchBy(copy, 2, &key, 0, nullptr, &found), 0u);
  EXPECT_EQ(found, els[2]);

  // Without a copy function the elements are shared.
  KtCollection *shared = nullptr;
  ASSERT_EQ(KsCollectionCopy(c, nullptr, &shared), 0u);
  auto shared_els = elements(shared, 0);
  EXPECT_EQ(shared_els[0], &a);
  EXPECT_NE(shared_els[1], inner);
  EXPECT_EQ(elements(static_cast<KtCollection *>(shared_els[1]), 0), (std::vector<void *>{&x}));

  KiCollectionDestroy(copy, [](void *, KtNat32) -> KtStatus { return 0; });
  KiCollectionDestroy(shared, [](void *, KtNat32) -> KtStatus { return 0; });
  KiCollectionDestroy(inner, nullptr);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(Collections, CopyOfAHistoryIsAHistoryAndFailedCopiesLeaveNothing) {
  KtHistory *h = KiHistoryCreate();
  Versioned v1 = versioned(1, "p", 200), v2 = versioned(1, "p", 100);
  KiHistoryAddElement(h, &v1);
  KiHistoryAddElement(h, &v2);
  KtCollection *copy = nullptr;
  ASSERT_EQ(KsCollectionCopy(h, nullptr, &copy), 0u);
  EXPECT_EQ(copy->header.kind, KI_KIND_HISTORY);
  void *e = nullptr;
  EXPECT_EQ(KiHistoryGetEarliestElement(copy, &e), 0u);
  EXPECT_EQ(e, &v2);
  KiHistoryDestroy(copy, nullptr);
  KiHistoryDestroy(h, nullptr);

  // A copy function that gives up: no copy, and every record made so far is freed.
  KtCollection *c = KiCollectionCreate("c");
  KtCollection *inner = KiCollectionCreate("inner");
  Named a = named(1, "a"), b = named(2, "b"), x = named(3, "x");
  KiCollectionAddElement(inner, &x);
  KiCollectionAddElement(c, inner);
  KiCollectionAddElement(c, &a);
  KiCollectionAddElement(c, &b);
  g_copies.clear();
  g_copy_limit = 2;
  copy = c;
  EXPECT_EQ(KsCollectionCopy(c, copy_named, &copy), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(copy, nullptr);
  g_copy_limit = SIZE_MAX;

  // A collection with named elements after unnamed ones copies with the same refusal.
  KtCollection *mixed = KiCollectionCreate("mixed");
  Item plain = item(4);
  KiCollectionAddElement(mixed, &plain);
  KiCollectionAddElement(mixed, &a);
  copy = mixed;
  EXPECT_EQ(KsCollectionCopy(mixed, nullptr, &copy), KI_STATUS_BAD_ARG);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(KsCollectionCopy(reinterpret_cast<KtCollection *>(&plain), nullptr, &copy), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsCollectionCopy(c, nullptr, nullptr), KI_STATUS_BAD_ARG);
  KiCollectionDestroy(mixed, nullptr);
  KiCollectionDestroy(inner, nullptr);
  KiCollectionDestroy(c, nullptr);
}

// ---- histories ------------------------------------------------------------------------------------------------------

TEST_F(Collections, HistoriesAnswerByVersion) {
  KtHistory *h = KiHistoryCreate();
  Versioned v200 = versioned(1, "arg", 200), v100 = versioned(1, "arg", 100);
  void *list[] = {&v200, &v100};
  ASSERT_EQ(KiHistoryAddList(h, 2, list), 0u);
  struct {
    KtNat32 version;
    KtInt32 mode;
    KtStatus status;
    Versioned *want;
  } cases[] = {
      {150, -1, 0, &v100},
      {150, 1, 0, &v200},
      {150, 0, KI_STATUS_BAD_ARG, nullptr},
      {100, -1, 0, &v100},
      {200, 0, 0, &v200},
      {250, -1, 0, &v200},
      {50, -1, KI_STATUS_BAD_ARG, nullptr},
      {0x400, -1, KI_STATUS_BAD_ARG, nullptr},
      {0x07070C00u, -1, KI_STATUS_BAD_ARG, nullptr},
  };
  for (auto &k : cases) {
    void *e = &k;
    EXPECT_EQ(KiHistoryGetElementAtVersion(h, k.version, k.mode, &e), k.status) << std::hex << k.version;
    EXPECT_EQ(e, k.want) << std::hex << k.version << " " << k.mode;
  }
  void *e = nullptr;
  EXPECT_EQ(KiHistoryGetEarliestElement(h, &e), 0u);
  EXPECT_EQ(e, &v100);
  EXPECT_EQ(KiHistoryGetLatestElement(h, &e), 0u);
  EXPECT_EQ(e, &v200);

  // Only versioned elements.
  Named n = named(2, "n");
  Item plain = item(3);
  EXPECT_EQ(KiHistoryAddElement(h, &n), KI_STATUS_BAD_ARG);
  void *mixed[] = {&v100, &plain};
  EXPECT_EQ(KiHistoryAddList(h, 2, mixed), KI_STATUS_BAD_ARG);
  EXPECT_EQ(elements(h, 0).size(), 2u) << "nothing of the refused list went in";
  EXPECT_EQ(KiHistoryAddList(h, 0, list), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiHistoryAddList(h, 1, nullptr), KI_STATUS_BAD_ARG);

  // History operations want a history.
  KtCollection *c = KiCollectionCreate("not a history");
  EXPECT_EQ(KiHistoryAddElement(c, &v100), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiHistoryGetLatestElement(c, &e), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiHistoryGetElementAtVersion(c, 100, -1, &e), KI_STATUS_BAD_ARG);
  KiCollectionDestroy(c, nullptr);
  KiHistoryDestroy(h, nullptr);

  // An empty history has no earliest or latest element.
  KtHistory *empty = KiHistoryCreate();
  diags.clear();
  int dummy = 0;
  e = &dummy;
  EXPECT_EQ(KiHistoryGetLatestElement(empty, &e), KI_STATUS_BAD_ARG);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(KiHistoryGetEarliestElement(empty, &e), KI_STATUS_BAD_ARG);
  EXPECT_EQ(diags.numbered(1253).size(), 2u);
  KiHistoryDestroy(empty, nullptr);
}

// ---- dump ------------------------------------------------------------------------------------------------------------

std::string read_all(FILE *f) {
  std::rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

KtStatus dump_payload(FILE *f, void *e) {
  return std::fprintf(f, "payload %d\n", static_cast<Item *>(e)->payload) < 0 ? KI_STATUS_BAD_ARG : 0;
}

TEST_F(Collections, DumpFormat) {
  KtHistory *h = KiHistoryCreate();
  KtCollection *c = KiCollectionCreate("top");
  Versioned v = versioned(4, "ver", 0x07070300u);
  Named n = named(2, "nm");
  KiHistoryAddElement(h, &v);
  KiCollectionAddElement(c, &n);
  KiCollectionAddElement(c, h);

  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiCollectionDump(f, c, nullptr), 0u);
  const void *i0 = c->indexes[0], *i1 = c->indexes[1], *i2 = c->indexes[2];
  auto nested = [&] {
    std::string s = fmt("%p, %u, %u, \n", static_cast<void *>(h), 0x1111u, h->header.id);
    for (KtNat32 i : {0u, 1u, 2u, 3u})
      s += fmt("%p, %u, 1\n", static_cast<void *>(h->indexes[i]), i) +
           fmt("%p, %u, 4, ver, %u\n", static_cast<void *>(&v), 0x1120u, 0x07070300u);
    return s;
  };
  std::string want = fmt("%p, %u, %u, top\n", static_cast<void *>(c), 0x1110u, c->header.id);
  for (const void *idx : {i0, i1, i2}) {
    const KtNat32 number = idx == i0 ? 0 : (idx == i1 ? 1 : 2);
    want += fmt("%p, %u, 2\n", idx, number);
    std::string elem = fmt("%p, %u, 2, nm\n", static_cast<void *>(&n), 0x1100u);
    // Index 1 orders by id (h's id against 2), index 2 by name ("" before "nm").
    bool h_first = number == 1 ? h->header.id < 2 : number == 2;
    want += h_first ? nested() + elem : elem + nested();
  }
  EXPECT_EQ(read_all(f), want);

  // An element dump of the caller's; nested collections still dump whole; a record
  // that is no element any more.
  std::fclose(f);
  f = std::tmpfile();
  KtCollection *plain = KiCollectionCreate("plain");
  KtCollection *inner = KiCollectionCreate("in");
  Item a = item(1, 11), b = item(2, 22);
  KiCollectionAddElement(plain, &a);
  KiCollectionAddElement(plain, &b);
  KiCollectionAddElement(plain, inner);
  ASSERT_EQ(KiCollectionDump(f, plain, dump_payload), 0u);
  std::string text = read_all(f);
  EXPECT_NE(text.find("payload 11\npayload 22\n"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt("%p, %u, %u, in\n", static_cast<void *>(inner), 0x1110u, inner->header.id)),
            std::string::npos);
  std::fclose(f);
  f = std::tmpfile();
  b.h.kind = 0x3000;
  ASSERT_EQ(KiCollectionDump(f, plain, nullptr), 0u);
  text = read_all(f);
  EXPECT_NE(text.find("INVALID ELEMENT\n"), std::string::npos) << text;
  std::fclose(f);

  // Writes that fail are reported.
  FILE *ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  const KtStatus s = KiCollectionDump(ro, c, nullptr);
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_EQ(s & KI_STATUS_BAD_ARG, KI_STATUS_BAD_ARG);
  std::fclose(ro);
  EXPECT_EQ(KiCollectionDump(nullptr, c, nullptr), KI_STATUS_BAD_ARG);

  KiCollectionDestroy(plain, nullptr);
  KiCollectionDestroy(inner, nullptr);
  KiCollectionDestroy(c, nullptr);
  KiHistoryDestroy(h, nullptr);
}

// ---- call-back ids ---------------------------------------------------------------------------------------------------

TEST(CollectionCallBacks, PublishedUnderTheirIds) {
  KernelUp up;
  struct {
    KtNat32 id;
    KtFunc f;
  } cases[] = {
      {0x1041C, ki::as_func(KiHistoryGetElementAtVersion)}, {0x1041D, ki::as_func(KiHistoryGetLatestElement)},
      {0x1041E, ki::as_func(KiHistoryGetEarliestElement)},  {0x1041F, ki::as_func(KiHistoryAddList)},
      {0x10420, ki::as_func(KiHistoryAddElement)},          {0x10421, ki::as_func(KiHistoryDestroy)},
      {0x10422, ki::as_func(KiHistoryCreate)},              {0x10423, ki::as_func(KiCollectionDump)},
      {0x10424, ki::as_func(KiCollectionAddList)},          {0x10425, ki::as_func(KiCollectionCreateIndex)},
      {0x10426, ki::as_func(KiCollectionCreate)},           {0x10427, ki::as_func(KiCollectionAddElement)},
      {0x10428, ki::as_func(KiCollectionGetPosition)},      {0x10429, ki::as_func(KiCollectionRemoveFromIndex)},
      {0x1042A, ki::as_func(KiCollectionAddToIndex)},       {0x1042B, ki::as_func(KiCollectionGetCount)},
      {0x1042C, ki::as_func(KiCollectionDestroy)},          {0x1042D, ki::as_func(KiCollectionRemoveElement)},
      {0x1042E, ki::as_func(KiCollectionSearchBy)},         {0x1042F, ki::as_func(KiCollectionGetElement)},
  };
  for (auto &k : cases) EXPECT_EQ(KiCallBackGet(k.id), k.f) << std::hex << k.id;
}

}  // namespace
