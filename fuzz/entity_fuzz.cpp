// libFuzzer target: entity archives on hostile bytes. The bytes are an archive in
// memory, a random-access source, read with deferred reading on, so that the items
// of deferrable classes wait behind proxies; then every entity of the tree is
// touched, which reads each waiting item where its element lies (or turns it into an
// item of the unknown class), and everything is destroyed, so that the leak checker
// sees what a read or a deferred read loses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "ki_ksa_objects.h"
#include "ki_sesman_fuzz.hpp"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"
#include "la_internal.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shading/sn_shader_desc.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kCounterTag = 0x17FF20u;
constexpr int kMaxDepth = 64;

using snfuzz::quiet;
using snfuzz::say_nothing;

// Counters: one word of class data, as the element's value.
KtStatus counter_destroy(_KtEntity *, void *data, KtNat32) { return KiDeallocate(data); }
KtStatus counter_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_nat32(*static_cast<KtNat32 *>(object));
  return KsKSAAttributeAdd(a, 0, &v, 0) | KsKSAWriteStartElement(w, kCounterTag, a);
}
KtStatus counter_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  auto *data = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  if (!data) return KI_STATUS_NO_MEMORY;
  *data = v ? v->value.nat32 : 0;
  const KtStatus st = KsKSAReadStackReturn(e, data);
  if (st) KiDeallocate(data);
  return st;
}
void counter_element_destroy(_KtKSAObject *record) {
  if (record && record->data) KiDeallocate(record->data);
  if (record) record->data = nullptr;
}

KtEntityClass *g_counters = nullptr;

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryIOManager);
  if (KI_FAILED(KiSystemStart())) return false;
  // The session manager's entity model, unit by unit as its start brings it up.
  KtStatus st = ks_sn_vars_initialise();
  for (KtStatus (*unit)(void) : {ks_sn_thred_initialise, ks_sn_notfy_initialise, ks_sn_strng_initialise,
                                 ks_sn_udata_initialise, ks_sn_msgs_initialise, ks_sn_utils_initialise,
                                 ks_sn_appl_initialise, ks_sn_defio_initialise, ks_sn_mask_initialise,
                                 ks_sn_tree_initialise, ks_sn_dir_initialise, ks_sn_ref_initialise,
                                 ks_sn_unknw_initialise})
    st |= unit();
  st |= ks_sn_tree_update();
  if (KI_FAILED(st)) return false;
  ks_sn_notify_set_handler(nullptr, say_nothing);
  ks_sn_module()->controls.deferred_read = 1;
  g_counters = ks_sn_entity_class_create("counter", 0);
  if (!g_counters) return false;
  g_counters->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(counter_destroy);
  g_counters->archive_tag = static_cast<KtInt32>(kCounterTag);
  KcTagIntBase *d = KsKSAInterpreterDeclare(kCounterTag, "CounterData", 0, nullptr, counter_read, counter_write,
                                            counter_element_destroy, nullptr, nullptr, nullptr);
  return d && KsKSAInterpreterDeclareAttribute(d, 0, nullptr, KI_TYPE_NAT32) == 0;
}

// Touches the entity (a waiting item is read now) and every entity below it.
void touch(_KtEntity *e, int depth) {
  _data flags = ki::data_none();
  ks_sn_entity_get_variable(e, KI_ENTITY_VAR_FLAGS, &flags);
  if (depth >= kMaxDepth) return;
  KtEntityRef *list = nullptr;
  if (ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &list) > 0)
    for (KtEntityRef *n = list; n; n = n->next) touch(n->entity, depth + 1);
  ks_sn_entity_ref_destroy(list);
}

void read_and_touch(const uint8_t *data, size_t size) {
  // The source lives on in the proxies that still wait.
  const std::vector<_KtEntity *> entities = snfuzz::archive_entities(data, size);
  for (_KtEntity *e : entities) touch(e, 0);
  for (_KtEntity *e : entities) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
  ks_sn_tree_purge();
}

// A directory of counters, one holding user data, and a directory below it: the
// archive in plain and compressed pages.
void write_seeds(const char *dir) {
  _KtEntity *top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
  _KtEntity *sub = ks_sn_directory_create(ks_sn_string_get_constant("sub"), KI_MASK_ALL_ENTITIES);
  ks_sn_entity_exchange(sub, top, nullptr, 0x30008);
  for (KtNat32 i = 0; i < 4; ++i) {
    auto *v = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
    *v = i;
    const std::string name = "counter " + std::to_string(i);
    _KtEntity *e = ks_sn_entity_create(ks_sn_string_get_constant(name.c_str()), g_counters, v);
    ks_sn_entity_exchange(e, i % 2 ? sub : top, nullptr, 0x30008);
    if (i == 1) {
      _data label = ki::data_string(ks_sn_string_get_constant("label"));
      ks_sn_entity_set_user_data(e, ks_sn_string_get_constant("note"), 0, &label);
    }
  }
  // Small pages, so that changed bytes meet the structure rather than padding.
  _data exponent = ki::data_none();
  exponent.type = KI_TYPE_NAT8;
  exponent.value.nat8 = 8;
  KiControlSet(KI_CTL_KSA_PAGE_EXPONENT, &exponent);
  for (KtNat32 pager : {0u, 2u}) {
    _data flags = ki::data_bits(pager);
    KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    KtStatus st = w.Open(s);
    st |= w.WriteRootStart();
    st |= w.Write(top, 0x17000A, 0, nullptr);
    st |= w.WriteRootEnd();
    st |= w.Close();
    void *bytes = nullptr;
    const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &bytes);
    const std::string path = std::string(dir) + "/seed_entities" + std::to_string(pager);
    if (!KI_FAILED(st))
      if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
      }
    KsKSADestroyDataSource(s);
  }
  _data flags = ki::data_bits(2);
  KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
  exponent.value.nat8 = 16;
  KiControlSet(KI_CTL_KSA_PAGE_EXPONENT, &exponent);
  ks_sn_entity_destroy(top, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
}

bool up() {
  static const bool started = start();
  return started;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_ENTITY_SEEDS"))
    if (up()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (up()) read_and_touch(data, size);
  return 0;
}
