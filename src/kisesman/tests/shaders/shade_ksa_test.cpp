// The shader table in archives: the table element and its entries written and read
// back, and the checks a table read from an archive must pass.

#include <cstring>
#include <functional>
#include <string>

#include "kiksaio.h"
#include "kiobject.h"
#include "la_internal.h"
#include "shaders/sn_shade.h"
#include "sn_test.h"

namespace {

using namespace sntest;

struct ArchiveKernel : kitest::KernelUp {
  ArchiveKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    start_status = KiSystemStart();
  }
  KtStatus start_status;
};

// The table written as the one child of an archive's root.
std::string written() {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  st |= w.Write(sn_shade_table(), 0x170070, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  EXPECT_EQ(st, 0u);
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
  std::string bytes(static_cast<const char *>(block), n);
  KsKSADestroyDataSource(s);
  return bytes;
}

// Reads an archive; the status of the reading.
KtStatus read_back(const std::string &bytes) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  void *block = KiAllocate(static_cast<KtNat32>(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  KsKSADataSourceMemorySetBuffer(s, block, static_cast<KtNat32>(bytes.size()));
  _KtKSAObject root{};
  const KtStatus st = KsKSARead(s, &root);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return st;
}

// The entry writer replaced for one test: entries named "crafted" are written with
// only the attributes every entry has, whatever their kind.
KtKSAWriteFunc g_entry_write = nullptr;
KtStatus bare_entry_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *e = static_cast<const KtSnShadeEntry *>(object);
  if (std::strcmp(e->name, "crafted") != 0) return g_entry_write(w, object, a);
  _data name = ki::data_string(e->name), ids = ki::data_nat32(static_cast<KtNat32>(e->parent) << 16 | e->index),
        kinds = ki::data_nat32(static_cast<KtNat32>(e->kind) << 16), links = ki::data_nat32(0);
  KsKSAAttributeAdd(a, 1, &name, 0);
  KsKSAAttributeAdd(a, 2, &ids, 0);
  KsKSAAttributeAdd(a, 3, &kinds, 0);
  KsKSAAttributeAdd(a, 4, &links, 0);
  return KsKSAWriteStartElement(w, 0x170071, a);
}

class ShadeArchiveTest : public ::testing::Test {
 protected:
  ArchiveKernel kernel;
  Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(sn_shade_declare_ksa_interpreters(), 0u);
  }
  KtSnShadeEntry *add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    if (word) e->word = word;
    EXPECT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
    return e;
  }
};

TEST_F(ShadeArchiveTest, TheTableRoundTrips) {
  add(1, 0, kShadeClass, "colour", 0x50001);
  KtSnShadeEntry *s = add(8200, 1, kShadeShader, "plain");
  s->product = 0x21;
  KtSnShadeEntry *a = add(8201, 8200, 0x103, "weight");
  a->link_group = 4;
  a->second = 9;
  a->level = 2;
  a->style = 5;
  a->order = 7;
  a->flags = kShadeScaled;
  add(8300, 0, kShadeEnumType, "mode");
  add(8301, 8300, kShadeEnumValue, "fast", 3);
  add(8302, 8300, kShadeStringValue, "named");
  KtSnShadeEntry *e = add(8202, 8200, kShadeArgEnum, "speed");
  e->value = ki::data_nat32(8300);
  KtSnShadeTable *t = sn_shade_table();
  t->ident = KsStringNew("archived");
  t->version = 0x07070200;
  const KtNat32 count = t->count, size = t->size;
  const std::string text = written();
  sn_shade_reset(t, 0);
  ASSERT_EQ(read_back(text), 0u) << text;
  EXPECT_STREQ(t->ident, "archived");
  EXPECT_EQ(t->version, 0x07070200u);
  EXPECT_EQ(t->count, count);
  EXPECT_EQ(t->size, size);
  EXPECT_EQ(ks_sn_shader_index_get_class(8200), 0x50001u);
  EXPECT_EQ(sn_shade_table_lookup(8200, 0)->product, 0x21u);
  const KtSnShadeEntry *w = sn_shade_table_lookup(8201, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->kind, 0x103u);
  EXPECT_EQ(w->flags, kShadeScaled);
  EXPECT_EQ(w->link_group, 4u);
  EXPECT_EQ(w->second, 9u);
  EXPECT_EQ(w->level, 2u);
  EXPECT_EQ(w->style, 5u);
  EXPECT_EQ(w->order, 7u);
  EXPECT_EQ(sn_shade_table_lookup(8202, 0)->value.type, KI_TYPE_NAT32);
  EXPECT_EQ(sn_shade_table_lookup(8202, 0)->value.value.nat32, 8300u);
  EXPECT_EQ(sn_shade_table_lookup(8301, 0)->word, 3u);
  const char *path[] = {"mode", "named"};
  EXPECT_EQ(ks_sn_shade_get_index(2, path), 8302u);
  // A table that holds entries takes no other.
  sn_shade_table_lookup(8201, 0)->level = 1;
  read_back(text);
  EXPECT_EQ(t->count, count);
  EXPECT_EQ(sn_shade_table_lookup(8201, 0)->level, 1u);
}

TEST_F(ShadeArchiveTest, DamagedTablesAreRefusedAndLeaveTheTableEmpty) {
  Recorder recorder;
  struct Case {
    const char *what;
    std::function<void(KtSnShadeTable *)> damage;
  };
  const Case cases[] = {
      {"index 0", [](KtSnShadeTable *t) { t->entries[8302]->index = 0; }},
      {"index beyond the size", [](KtSnShadeTable *t) { t->entries[8302]->index = static_cast<KtNat16>(t->size); }},
      {"a filled slot", [](KtSnShadeTable *t) { t->entries[8302]->index = 8301; }},
      {"a count above the size", [](KtSnShadeTable *t) { t->count = t->size + 1; }},
      {"more entries than the count", [](KtSnShadeTable *t) { t->count = 2; }},
      {"a looping list",
       [](KtSnShadeTable *t) {
         t->entries[8301]->next_sibling = 8302;
         t->entries[8302]->next_sibling = 8301;
       }},
      {"a link to an empty slot", [](KtSnShadeTable *t) { t->entries[8301]->first_child = 9000; }},
      {"a list head beyond the size", [](KtSnShadeTable *t) { t->first_enum = 0xFFF0; }},
  };
  for (const Case &c : cases) {
    sn_shade_reset(sn_shade_table(), 0);
    add(1, 0, kShadeClass, "colour", 1);
    add(8300, 0, kShadeEnumType, "mode");
    add(8301, 8300, kShadeEnumValue, "fast", 3);
    add(8302, 8300, kShadeStringValue, "named");
    KtSnShadeTable *t = sn_shade_table();
    // Damaged only while it is written.
    std::vector<KtSnShadeEntry> kept;
    for (KtNat32 i : {8300u, 8301u, 8302u}) kept.push_back(*t->entries[i]);
    const KtNat32 count = t->count;
    const KtNat16 first_enum = t->first_enum;
    c.damage(t);
    const std::string bytes = written();
    for (KtSnShadeEntry &e : kept) *t->entries[e.index] = e;
    t->count = count;
    t->first_enum = first_enum;
    sn_shade_reset(t, 0);
    recorder.notes.clear();
    read_back(bytes);
    EXPECT_EQ(t->count, 0u) << c.what;
    EXPECT_EQ(ks_sn_shader_index_get_class(1), 0u) << c.what;
    EXPECT_FALSE(recorder.numbered(54).empty()) << c.what;
  }
}

TEST_F(ShadeArchiveTest, EntriesNeedTheAttributesOfTheirKind) {
  auto *entries = static_cast<KcTagIntUser *>(KsKSAInterpreterGet(0x170071));
  g_entry_write = entries->write;
  entries->write = bare_entry_write;
  struct Case {
    KtNat16 kind;
    bool stored;
  };
  const Case cases[] = {{kShadeShader, false},     {kShadeClass, false},    {kShadeEnumValue, false},
                        {0x103, false},            {kShadeArgEnum, false},  {kShadeEnumType, true},
                        {kShadeStringValue, true}, {0, false}};
  for (const Case &c : cases) {
    sn_shade_reset(sn_shade_table(), 0);
    add(1, 0, kShadeClass, "colour", 0x50001);
    add(8300, 0, kShadeEnumType, "mode");
    KtSnShadeEntry *e = add(8301, 8300, kShadeStringValue, "crafted");
    e->kind = c.kind;
    sn_shade_table_lookup(8300, 0)->first_child = 0;  // no link leads to it
    const std::string bytes = written();
    sn_shade_reset(sn_shade_table(), 0);
    read_back(bytes);
    EXPECT_EQ(sn_shade_table_lookup(8301, 0) != nullptr, c.stored) << std::hex << c.kind;
    if (c.kind == 0) {
      EXPECT_EQ(sn_shade_table()->count, 2u) << "kind 0 is read through and not stored";
    }
  }
  entries->write = g_entry_write;
}

}  // namespace
