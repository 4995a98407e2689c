// Plug-in entities: the use of the plug-in the entity holds, its variables, the
// install action, the archive element carrying the plug-in through the plug-in
// module's own "PlugIn" element, and embedding a plug-in into a directory or an
// archive.

#include <string>

#include "archive_test.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_scene.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kiplugin.h"
#include "pl_internal.h"
#include "sn_archive_entity.h"
#include "scene/sn_plugin.h"
#include "sn_entities.h"
#include "sn_persist.h"
#include "sn_test.h"

namespace {

constexpr KtNat32 kNoWrite = 0x20000u;
constexpr KtNat32 kActionEmbed = 0x8011u;

struct PlugInKernel : kitest::KernelUp {
  PlugInKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryPlugIn);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

/* ---- a data plug-in class the archive element can carry ----------------------------------------- */

// The plug-in module writes a plug-in's values only for a class with a handler that
// names an archive tag; these tests' plug-ins carry no data of their own.
constexpr KtNat32 kTestClass = 0x7E570001u;
constexpr KtNat32 kTestDataTag = 0x7E570002u;

KtBitfield flags_of(KtPlugIn p) {
  _data v = ki::data_none();
  KiPlugInGetArg(p, "KSD:flags", nullptr, &v);
  return v.value.bits;
}

// The archive's text with its "PlugIn" element doubled, and with it taken out.
std::pair<std::string, std::string> plugin_doubled_and_dropped(const std::string &text) {
  size_t from = text.find("<PlugIn");
  while (from != std::string::npos && text.compare(from, 13, "<PlugInEntity") == 0) from = text.find("<PlugIn", from + 1);
  if (from == std::string::npos) return {};
  const size_t closed = text.find("/>", from), open_end = text.find("</PlugIn>", from);
  const size_t to = open_end != std::string::npos && open_end < closed ? open_end + 9 : closed + 2;
  const std::string element = text.substr(from, to - from);
  std::pair<std::string, std::string> out{text, text};
  out.first.insert(from, element);
  out.second.erase(from, element.size());
  return out;
}

/* ---- the fixture ---------------------------------------------------------------------------------- */

class PlugInEntityTest : public ::testing::Test {
 protected:
  PlugInKernel kernel;
  sntest::Units units;
  KtPlugIn plugin = nullptr;
  KtPlugInHandler handler = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    handler = KiPlugInHandlerCreate();
    ASSERT_NE(handler, nullptr);
    _data cls = ki::data_word(KI_TYPE_ENUM, kTestClass), tag = ki::data_word(KI_TYPE_NAT32, kTestDataTag);
    ASSERT_EQ(KiPlugInHandlerSetArg(handler, "KSD:class", &cls), 0u);
    ASSERT_EQ(KiPlugInHandlerSetArg(handler, "KSD:KSA tag", &tag), 0u);
    ASSERT_EQ(KiPlugInHandlerSet(handler, kTestClass), 0u);
    ASSERT_EQ(ks_sn_plug_initialise(), 0u);
    EXPECT_EQ(ks_sn_plug_initialise(), kSnBad) << "once";
    plugin = KiPlugInCreate();
    ASSERT_NE(plugin, nullptr);
    _data name = ki::data_string("marble pack");
    _data supplier = ki::data_string("studio");
    _data version = ki::data_word(KI_TYPE_ENUM, 0x07060000u);
    ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:name", nullptr, &name), 0u);
    ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:supplier", nullptr, &supplier), 0u);
    ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:version", nullptr, &version), 0u);
    ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:required version", nullptr, &version), 0u);
    ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:class", nullptr, &cls), 0u);
  }
  void TearDown() override {
    if (plugin) {
      EXPECT_EQ(KiPlugInDestroy(plugin), 0u);
    }
    if (handler) {
      KiPlugInHandlerSet(nullptr, kTestClass);
      EXPECT_EQ(KiPlugInHandlerDestroy(handler), 0u);
    }
    EXPECT_EQ(ks_sn_plug_purge(), 0u);
    EXPECT_EQ(ks_sn_plug_terminate(), 0u);
    EXPECT_EQ(ks_sn_plug_purge(), kSnBad) << "after the end";
  }
  static void declare_elements() {
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_plug_declare_ksa_interpreter(), 0u);
  }
  static KtSnPlugIn *data_of(_KtEntity *e) { return static_cast<KtSnPlugIn *>(e->item->data); }
  static _data get(_KtEntity *e, KtNat32 id, KtStatus *status = nullptr) {
    _data v = ki::data_none();
    const KtStatus s = ks_sn_entity_get_variable(e, id, &v);
    if (status) *status = s;
    return v;
  }
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
  static KtStatus action(_KtEntity *e, KtNat32 id, KtEntityWord arg) {
    auto act = sn_slot<KtStatus (*)(_KtEntity *, void *, KtNat32, KtEntityWord *)>(sn_class_of(e), KI_ENTITY_CB_ACTION);
    KtEntityWord args[] = {arg};
    return act(e, data_of(e), id, args);
  }
};

TEST_F(PlugInEntityTest, TheEntityHoldsAUseOfThePlugInOrTakesTheCallers) {
  EXPECT_EQ(KiEntityCreatePlugIn("none", nullptr, 0), nullptr);
  const KtNat32 before = plugin->use_count;
  _KtEntity *e = KiEntityCreatePlugIn("pack", plugin, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sn_type_of(e), 24u);
  EXPECT_EQ(plugin->use_count, before + 1);
  EXPECT_EQ(get(e, 0x1800001).value.ptr, plugin);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(plugin->use_count, before) << "the entity's use is given back";

  // Taking over: the caller's use goes with the entity.
  KtPlugIn given = KiPlugInCreate();
  ASSERT_NE(given, nullptr);
  KsPlugInIncrementUseCount(given);
  _KtEntity *owner = KiEntityCreatePlugIn("owner", given, 1);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(given->use_count, 2u);
  EXPECT_EQ(KiEntityDestroy(owner), 0u);
  EXPECT_EQ(given->use_count, 1u);
  EXPECT_EQ(KiPlugInDestroy(given), 0u);
}

// Every record and allocation the creation needs, failing in turn.
TEST_F(PlugInEntityTest, AnEntityThatCannotBeMadeLeavesThePlugInsUsesAlone) {
  const KtNat32 before = plugin->use_count;
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    for (std::uint64_t n = 1;; ++n) {
      ki::fault::arm(site, n);
      _KtEntity *e = ks_sn_plugin_create("pack", plugin, 0);
      ki::fault::disarm(site);
      if (e) {
        EXPECT_EQ(KiEntityDestroy(e), 0u);
        break;
      }
      EXPECT_EQ(plugin->use_count, before) << n;
    }
    EXPECT_EQ(plugin->use_count, before);
  }
}

TEST_F(PlugInEntityTest, VariablesReadThePlugInAndStoreTheArchiveFlags) {
  _KtEntity *e = KiEntityCreatePlugIn("pack", plugin, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(get(e, 0x1800002).value.string, "marble pack");
  EXPECT_EQ(get(e, 0x1800003).value.nat32, 0x07060000u);
  EXPECT_STREQ(get(e, 0x1800005).value.string, "studio");
  const char *text = nullptr;
  ASSERT_EQ(KiVersionToString(0x07060000u, &text), 0u);
  EXPECT_STREQ(get(e, 0x1800004).value.string, text);
  EXPECT_EQ(get(e, 0x1808006).value.bits, 0u) << "new records";
  EXPECT_EQ(get(e, 0x1808007).value.boolean, 0);

  ASSERT_EQ(set(e, 0x1808006, ki::data_bits(0x30001)), 0u);
  ASSERT_EQ(set(e, 0x1808007, ki::data_bool(1)), 0u);
  EXPECT_EQ(get(e, 0x1808006).value.bits, 0x30001u) << "stored as given";
  EXPECT_EQ(get(e, 0x1808007).value.boolean, 1);
  {
    sntest::Recorder r;
    EXPECT_EQ(set(e, 0x1808006, ki::data_nat32(1)), kSnBad);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_EQ(r.notes.back().text, "KiEntitySetVariable(): Bad type (" + std::to_string(KI_TYPE_NAT32) + ") expected " +
                                       std::to_string(KI_TYPE_BITFIELD) + " for variable 0x1808006\n");
  }
  const struct {
    KtNat32 id;
    bool write;
    KtStatus answer;
  } rows[] = {
      {0x1800001 | KI_ENTITY_VAR_QUERY, false, 0}, {0x1808007 | KI_ENTITY_VAR_QUERY, true, 0},
      {0x1800001, true, 2},                        {0x1800009, false, 2},
      {0x1808008, true, 2},
  };
  // The class's own answers (the entity calls refuse a write without bit 0x8000 first).
  using VarSlot = KtStatus (*)(_KtEntity *, void *, KtNat32, _data *);
  auto set_slot = sn_slot<VarSlot>(sn_class_of(e), KI_ENTITY_CB_SET_VAR);
  auto get_slot = sn_slot<VarSlot>(sn_class_of(e), KI_ENTITY_CB_GET_VAR);
  for (const auto &row : rows) {
    _data v = ki::data_bits(0);
    EXPECT_EQ((row.write ? set_slot : get_slot)(e, data_of(e), row.id, &v), row.answer) << std::hex << row.id;
  }
  EXPECT_EQ(get_slot(e, data_of(e), 0x1800002, nullptr), kSnBad) << "no value slot";
  EXPECT_EQ(get(e, 0x1808006).value.bits, 0x30001u) << "queries change nothing";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PlugInEntityTest, InstallNeedsThePlugInsManagerAPlugInAndASlot) {
  _KtEntity *e = KiEntityCreatePlugIn("pack", plugin, 0);
  ASSERT_NE(e, nullptr);
  void *slot = nullptr;
  const auto word = reinterpret_cast<KtEntityWord>(&slot);
  EXPECT_EQ(action(e, 0x1800001 | KI_ENTITY_VAR_QUERY, word), 0u) << "asks without installing";
  EXPECT_EQ(action(e, 0x1800001 | kNoWrite, word), 2u) << "no write access";
  EXPECT_EQ(action(e, 0x1800002, word), 2u) << "no other action";
  EXPECT_EQ(action(e, 0x1800001, 0), kSnBad) << "no slot";
  EXPECT_EQ(action(e, 0x1800001, word), kSnBad) << "no plug-ins manager";

  // A stand-in manager gets the plug-in and fills the slot.
  static KtPlugIn installed;
  installed = nullptr;
  kitest::FakeModule &manager = kitest::make_fake(164, "kiplugins");
  manager.callbacks[0xA40008u] = ki::as_func(+[](KtPlugIn p, void **out) -> KtStatus {
    installed = p;
    *out = p;
    return 0;
  });
  KiInstallModule(manager.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(action(e, 0x1800001, word), 0u);
  EXPECT_EQ(installed, plugin);
  EXPECT_EQ(slot, plugin);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PlugInEntityTest, ArchivesCarryTheRecordsFlagsAndLeaveThePlugInsOwn) {
  declare_elements();
  _data own = ki::data_bits(0x4);
  ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:flags", nullptr, &own), 0u);
  for (bool text : {false, true}) {
    for (KtBoolean use : {0, 1}) {
      _KtEntity *e = KiEntityCreatePlugIn("pack", plugin, 0);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(set(e, 0x1808006, ki::data_bits(0x1)), 0u);
      ASSERT_EQ(set(e, 0x1808007, ki::data_bool(use)), 0u);
      KcDataSource *src = sntest::archive_write_as({e}, text);
      ASSERT_NE(src, nullptr);
      EXPECT_EQ(flags_of(plugin), 0x4u) << "the plug-in's own flags are back";
      const std::string bytes = sntest::archive_bytes(src);
      KsKSADestroyDataSource(src);
      EXPECT_EQ(KiEntityDestroy(e), 0u);
      std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(bytes, text));
      ASSERT_EQ(back.size(), 1u) << text;
      ASSERT_EQ(sn_type_of(back[0]), 24u);
      auto *read = static_cast<KtPlugIn>(get(back[0], 0x1800001).value.ptr);
      ASSERT_NE(read, nullptr);
      EXPECT_NE(read, plugin);
      EXPECT_EQ(flags_of(read), use ? 0x1u : 0x4u) << text << " " << use;
      EXPECT_STREQ(get(back[0], 0x1800002).value.string, "marble pack");
      EXPECT_EQ(read->use_count, 1u) << "the read plug-in is the entity's";
      for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
    }
  }
}

// An element without its plug-in reads as an entity holding none, and such an entity
// writes the element alone again.
TEST_F(PlugInEntityTest, AnElementWithoutPlugInReadsAsAnEntityWithoutOne) {
  declare_elements();
  _KtEntity *e = KiEntityCreatePlugIn("pack", plugin, 0);
  ASSERT_NE(e, nullptr);
  KcDataSource *src = sntest::archive_write_as({e}, true);
  ASSERT_NE(src, nullptr);
  const std::string text = sntest::archive_bytes(src);
  KsKSADestroyDataSource(src);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  const auto [doubled, none] = plugin_doubled_and_dropped(text);
  ASSERT_FALSE(none.empty()) << text;

  std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(none, true));
  ASSERT_EQ(back.size(), 1u) << none;
  ASSERT_EQ(sn_type_of(back[0]), 24u);
  EXPECT_EQ(get(back[0], 0x1800001).value.ptr, nullptr);
  KtStatus s = 0;
  get(back[0], 0x1800002, &s);
  EXPECT_EQ(s, kSnBad) << "no plug-in to read";
  void *slot = nullptr;
  EXPECT_EQ(action(back[0], 0x1800001, reinterpret_cast<KtEntityWord>(&slot)), kSnBad);
  KcDataSource *again = sntest::archive_write_as({back[0]}, true);
  ASSERT_NE(again, nullptr);
  KsKSADestroyDataSource(again);
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);

  // Two plug-ins: the last is kept and the other released (the leak checker sees it).
  back = sntest::archive_read_entities(sntest::archive_source(doubled, true));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_NE(get(back[0], 0x1800001).value.ptr, nullptr);
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
}

/* ---- embedding a plug-in into a directory or an archive ------------------------------------------------ */

// The plug-in entities directly inside the container.
std::vector<_KtEntity *> plugins_in(_KtEntity *container) {
  std::vector<_KtEntity *> out;
  auto *d = static_cast<KtDirectory *>(container->item->data);
  for (_KtEntity *c = d->first_child; c; c = c->next_sibling)
    if (sn_type_of(c) == 24u) out.push_back(c);
  return out;
}

KtStatus embed(_KtEntity *container, KtPlugIn p, KtBoolean enable, KtNat32 flags = 0) {
  KtEntityWord args[] = {reinterpret_cast<KtEntityWord>(p), static_cast<KtEntityWord>(enable)};
  return ks_sn_entity_action(container, kActionEmbed | flags, args);
}

// Through the action of a directory and of an archive entity (into its root): a
// hidden entity named after the plug-in, holding a use of it, whose archives carry
// the plug-in's flags with bit 0 following the Boolean.
TEST_F(PlugInEntityTest, EmbeddingPutsAHiddenEntityOfThePlugInIntoTheContainer) {
  _KtEntity *holder = sntest::dir("holder");
  _KtEntity *archive_root = sntest::dir("archived");
  _KtEntity *archive = ks_sn_archive_create(nullptr, nullptr, archive_root);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(archive, nullptr);
  const struct {
    KtBitfield own;
    KtBoolean enable;
    KtBitfield carried;
  } rows[] = {{0x4, 1, 0x5}, {0x4, 0, 0x4}, {0x5, 0, 0x4}, {0x5, 1, 0x5}};
  for (auto [container, inside] : {std::pair{holder, holder}, std::pair{archive, archive_root}}) {
    for (const auto &row : rows) {
      _data own = ki::data_bits(row.own);
      ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:flags", nullptr, &own), 0u);
      const KtNat32 uses = plugin->use_count;
      ASSERT_EQ(embed(container, plugin, row.enable), 0u) << sntest::name_of(container);
      const std::vector<_KtEntity *> made = plugins_in(inside);
      ASSERT_EQ(made.size(), 1u);
      _KtEntity *e = made[0];
      EXPECT_EQ(sntest::name_of(e), "marble pack");
      EXPECT_NE(e->item->flags & KI_ENTITY_HIDDEN, 0u);
      EXPECT_EQ(get(e, 0x1800001).value.ptr, plugin);
      EXPECT_EQ(plugin->use_count, uses + 1);
      EXPECT_EQ(get(e, 0x1808006).value.bits, row.carried) << row.own << " " << row.enable;
      EXPECT_EQ(get(e, 0x1808007).value.boolean, 1);
      EXPECT_EQ(flags_of(plugin), row.own) << "the plug-in's own flags stay";
      EXPECT_EQ(KiEntityDestroy(e), 0u);
      EXPECT_EQ(plugin->use_count, uses);
    }
  }
  EXPECT_EQ(ks_sn_entity_destroy(archive, 1), 0u);

  // Written out, the embedded plug-in says it is to be enabled; the entity stays hidden.
  declare_elements();
  _data own = ki::data_bits(0x4);
  ASSERT_EQ(KiPlugInSetArg(plugin, "KSD:flags", nullptr, &own), 0u);
  ASSERT_EQ(embed(holder, plugin, 1), 0u);
  ASSERT_EQ(plugins_in(holder).size(), 1u);
  KcDataSource *src = sntest::archive_write_as({plugins_in(holder)[0]}, true);
  ASSERT_NE(src, nullptr);
  const std::string text = sntest::archive_bytes(src);
  KsKSADestroyDataSource(src);
  EXPECT_EQ(flags_of(plugin), 0x4u);
  std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(text, true));
  ASSERT_EQ(back.size(), 1u) << text;
  auto *read = static_cast<KtPlugIn>(get(back[0], 0x1800001).value.ptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(flags_of(read), 0x5u);
  EXPECT_NE(back[0]->item->flags & KI_ENTITY_HIDDEN, 0u);
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  EXPECT_EQ(KiEntityDestroy(holder), 0u);
}

TEST_F(PlugInEntityTest, EmbeddingRefusesMissingInputAndLeavesNothingWhenRefused) {
  _KtEntity *holder = sntest::dir("holder");
  _KtEntity *narrow = sntest::dir("directories only", nullptr, ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(narrow, nullptr);
  const KtNat32 uses = plugin->use_count;
  EXPECT_EQ(ks_sn_entity_embed_plugin(nullptr, plugin, 1), kSnBad) << "no container";
  EXPECT_EQ(ks_sn_entity_embed_plugin(holder, nullptr, 1), kSnBad) << "no plug-in";
  EXPECT_EQ(embed(holder, nullptr, 1), kSnBad) << "no plug-in through the action";
  EXPECT_EQ(ks_sn_entity_action(holder, kActionEmbed, nullptr), kSnBad) << "no arguments";
  EXPECT_EQ(embed(holder, plugin, 1, KI_ENTITY_VAR_QUERY), 0u) << "a query embeds nothing";
  EXPECT_TRUE(KI_FAILED(embed(narrow, plugin, 1))) << "the container takes no plug-in entity";
  EXPECT_TRUE(plugins_in(holder).empty());
  EXPECT_TRUE(plugins_in(narrow).empty());
  EXPECT_EQ(plugin->use_count, uses) << "the refused entity is gone with its use";

  // Callers without write access, as the classes' own call-backs see them.
  _KtEntity *archive = ks_sn_archive_create(nullptr, nullptr, sntest::dir("archived"));
  ASSERT_NE(archive, nullptr);
  KtEntityWord args[] = {reinterpret_cast<KtEntityWord>(plugin), 1};
  for (_KtEntity *container : {holder, archive}) {
    auto act = sn_slot<KtStatus (*)(_KtEntity *, void *, KtNat32, KtEntityWord *)>(sn_class_of(container),
                                                                                     KI_ENTITY_CB_ACTION);
    EXPECT_EQ(act(container, container->item->data, kActionEmbed | kNoWrite, args), 2u) << sntest::name_of(container);
  }
  EXPECT_TRUE(plugins_in(holder).empty());
  EXPECT_EQ(plugin->use_count, uses);
  EXPECT_EQ(ks_sn_entity_destroy(archive, 1), 0u);
  EXPECT_EQ(KiEntityDestroy(narrow), 0u);
  EXPECT_EQ(KiEntityDestroy(holder), 0u);
}

// Every record and allocation the embedding needs, failing in turn: a failure is
// reported and leaves neither an entity nor a use of the plug-in behind.
TEST_F(PlugInEntityTest, AnEmbeddingThatRunsOutOfMemoryLeavesNothingBehind) {
  _KtEntity *holder = sntest::dir("holder");
  ASSERT_NE(holder, nullptr);
  const KtNat32 uses = plugin->use_count;
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    for (std::uint64_t n = 1;; ++n) {
      ki::fault::arm(site, n);
      const KtStatus s = ks_sn_entity_embed_plugin(holder, plugin, 1);
      ki::fault::disarm(site);
      const std::vector<_KtEntity *> made = plugins_in(holder);
      if (s == 0) {
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(KiEntityDestroy(made[0]), 0u);
        break;
      }
      EXPECT_TRUE(KI_FAILED(s)) << n << " " << std::hex << s;
      EXPECT_TRUE(made.empty()) << n;
      EXPECT_EQ(plugin->use_count, uses) << n;
    }
    EXPECT_EQ(plugin->use_count, uses);
  }
  EXPECT_EQ(KiEntityDestroy(holder), 0u);
}

}  // namespace
