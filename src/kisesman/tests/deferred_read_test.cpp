// Deferred reading: items of a random-access binary archive wait behind proxies and
// are read when first touched, with their user data; an item whose element fails to
// read turns into an item of the unknown class, and a directory listing drops it;
// with the setting off, from XML or from a sequential source nothing waits.

#include <cstdio>

#include "archive_test.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "sn_persist.h"
#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

constexpr KtNat32 kCounterTag = 0x17FF10u;
constexpr KtStatus kUnread = KI_SESMAN_STATUS_UNREAD;
int g_failing_value = -1;  // a counter element of this value fails to read

KtStatus counter_destroy(_KtEntity *, void *data, KtNat32) { return KiDeallocate(data); }

KtStatus counter_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_int32(*static_cast<int *>(object));
  return KsKSAAttributeAdd(a, 0, &v, 0) | KsKSAWriteStartElement(w, kCounterTag, a);
}

KtStatus counter_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  if (!v || v->value.int32 == g_failing_value) return KI_STATUS_FAIL;
  auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
  *data = v->value.int32;
  const KtStatus st = KsKSAReadStackReturn(e, data);
  if (st) KiDeallocate(data);
  return st;
}

void counter_element_destroy(_KtKSAObject *record) {
  if (record && record->data) KiDeallocate(record->data);
  if (record) record->data = nullptr;
}

class DeferredReadTest : public SnTest {
 protected:
  KtEntityClass *counters = nullptr;
  void SetUp() override {
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_user_data_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_dir_declare_ksa_interpreters(), 0u);
    if (!KsKSAInterpreterGet(kCounterTag)) {
      KcTagIntBase *d = KsKSAInterpreterDeclare(kCounterTag, "CounterData", 0, nullptr, counter_read, counter_write,
                                                counter_element_destroy, nullptr, nullptr, nullptr);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(KsKSAInterpreterDeclareAttribute(d, 0, nullptr, KI_TYPE_INT32), 0u);
    }
    counters = ks_sn_entity_class_create("counter", 0);
    counters->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(counter_destroy);
    counters->archive_tag = static_cast<KtInt32>(kCounterTag);
    g_failing_value = -1;
  }

  _KtEntity *counter(const char *name, int value, _KtEntity *parent) {
    auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
    *data = value;
    _KtEntity *e = ks_sn_entity_create(name, counters, data);
    EXPECT_EQ(ks_sn_entity_exchange(e, parent, nullptr, 0x30008), 0u);
    return e;
  }
  // A directory of counters A, B and C (1, 2 and 3), B with a text of user data,
  // written to a memory archive.
  KcDataSource *archive(bool text = false) {
    _KtEntity *top = dir("top");
    counter("A", 1, top);
    _KtEntity *b = counter("B", 2, top);
    counter("C", 3, top);
    _data label = ki::data_string(ks_sn_string_get_constant("second"));
    EXPECT_EQ(ks_sn_entity_set_user_data(b, ks_sn_string_get_constant("label"), 0, &label), 0u);
    KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
    KcObjectWriter w;
    KtStatus st = w.Open(s);
    st |= w.WriteRootStart();
    st |= w.Write(top, 0x17000A, 0, nullptr);
    st |= w.WriteRootEnd();
    st |= w.Close();
    EXPECT_EQ(st, 0u);
    ks_sn_entity_destroy(top, 1);
    return s;
  }
  static std::vector<_KtEntity *> kids(_KtEntity *directory) {
    std::vector<_KtEntity *> out;
    for (_KtEntity *c = static_cast<KtDirectory *>(directory->item->data)->first_child; c; c = c->next_sibling)
      out.push_back(c);
    return out;
  }
  static int value(_KtEntity *e) { return *static_cast<int *>(e->item->data); }
  // Reads the archive with the setting on; the one entity it holds.
  static _KtEntity *read_deferred(KcDataSource *s) {
    std::vector<_KtEntity *> got = archive_read_entities(s, true);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? nullptr : got[0];
  }
  static KtStatus touch(_KtEntity *e) {
    _data flags = ki::data_none();
    return ks_sn_entity_get_variable(e, KI_ENTITY_VAR_FLAGS, &flags);
  }
};

TEST_F(DeferredReadTest, ItemsWaitBehindProxiesUntilFirstTouchedAndKeepTheirUserData) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  const std::vector<_KtEntity *> c = kids(top);
  ASSERT_EQ(c.size(), 3u);
  for (_KtEntity *e : c) {
    EXPECT_NE(e->item->deferred_proxy, nullptr) << name_of(e);
    EXPECT_EQ(e->item->data, nullptr) << name_of(e);
  }
  EXPECT_EQ(touch(c[1]), 0u);
  EXPECT_EQ(c[1]->item->deferred_proxy, nullptr);
  EXPECT_EQ(value(c[1]), 2);
  EXPECT_EQ(c[1]->parent, top);
  _data label = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_user_data(c[1], ks_sn_string_get_constant("label"), 0, &label), 0u);
  ASSERT_EQ(label.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(ks_sn_string_to_utf8(label.value.string), "second");
  EXPECT_NE(c[0]->item->deferred_proxy, nullptr) << "the others still wait";
  // Listing the directory reads what is left.
  EXPECT_EQ(ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, 0, nullptr), 3);
  EXPECT_EQ(value(c[0]), 1);
  EXPECT_EQ(value(c[2]), 3);
  ks_sn_entity_destroy(top, 1);
}

TEST_F(DeferredReadTest, AnItemNeverTouchedGoesWithItsProxy) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(ks_sn_entity_destroy(top, 1), 0u);  // ASan: the proxies and the source go too
}

TEST_F(DeferredReadTest, AnItemWhoseElementFailsBecomesUnknownUnderItsFormerClassName) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  _KtEntity *b = kids(top)[1];
  g_failing_value = 2;
  Recorder notes;
  EXPECT_EQ(touch(b), kUnread);
  const std::vector<Note> failed = notes.numbered(107);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].kind, static_cast<KtNat32>(KI_NOTIFY_WARNING));
  EXPECT_EQ(b->item->entity_class, ks_sn_unknown_class());
  EXPECT_STREQ(ks_sn_unknown_get_class(b->item->data), "counter");
  EXPECT_EQ(b->item->deferred_proxy, nullptr);
  EXPECT_EQ(touch(b), 0u) << "read once: the item is what it became";
  ks_sn_entity_destroy(top, 1);
}

TEST_F(DeferredReadTest, AListingDropsAChildWhoseElementFails) {
  _KtEntity *top = read_deferred(archive());
  ASSERT_NE(top, nullptr);
  _KtEntity *b = kids(top)[1];
  g_failing_value = 2;
  Recorder notes;
  EXPECT_EQ(ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, 0, nullptr), 2);
  EXPECT_EQ(children(top), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(sn_handle_is_live(b));
  EXPECT_EQ(notes.numbered(107).size(), 1u);
  ks_sn_entity_destroy(top, 1);
}

TEST_F(DeferredReadTest, NothingWaitsWithTheSettingOffOrFromTextOrSequentialSources) {
  // The same bytes in a file: a source that can only seek.
  KcDataSource *memory = archive();
  void *block = nullptr;
  const KtNat32 length = KsKSADataSourceMemoryGetBuffer(memory, &block);
  FILE *file = std::tmpfile();
  ASSERT_EQ(std::fwrite(block, 1, length, file), length);
  std::rewind(file);
  KsKSADestroyDataSource(memory);
  const struct {
    const char *what;
    KcDataSource *source;
    bool deferred;
  } cases[] = {
      {"setting off", archive(), false},
      {"XML", archive(true), true},
      {"sequential", KsKSACreateDataSourceFilePtr(file, 1, 0), true},
  };
  for (const auto &c : cases) {
    std::vector<_KtEntity *> got = archive_read_entities(c.source, c.deferred);
    ASSERT_EQ(got.size(), 1u) << c.what;
    for (_KtEntity *e : kids(got[0])) {
      EXPECT_EQ(e->item->deferred_proxy, nullptr) << c.what;
      ASSERT_NE(e->item->data, nullptr) << c.what;
    }
    EXPECT_EQ(value(kids(got[0])[2]), 3) << c.what;
    ks_sn_entity_destroy(got[0], 1);
  }
  std::fclose(file);
}

}  // namespace
