// Deferred reading of entity items: an item read from a random-access binary archive
// may leave its class data where it lies, behind a proxy that holds the data source
// and the address of the item's element. The first operation that needs the data
// reads the element's children there. An item whose element cannot be read becomes
// an item of the unknown class that keeps its former class name, and the operation
// that touched it reports 0x20000022.
//
// A proxy holds a reference of its own on its data source, so the source outlives
// the stream it was read from for as long as any item still waits on it.

#include "entities/sn_tree.h"
#include "kiksaio.h"
#include "sn_persist.h"

struct KtDeferredProxy {
  KcDataSourceAddress *address;
  KcDataSource *source;
};

namespace {

constexpr KtNat32 kProxyListId = 0x170014u;
constexpr KtNat32 kCtlShaderWarnings = 0x9B0001u;
constexpr KtNat32 kMessageRestoreFailed = 107;
constexpr KtNat32 kQuietModes = kSnModeNoDestroyNotify | kSnModeNoExchangeNotify;

struct Unit {
  bool up = false;
  KtFreeList proxies = nullptr;
};
Unit g_unit;

// The shader database says nothing while a deferred item is read; its warning level
// comes back afterwards.
class QuietShaders {
 public:
  QuietShaders() {
    saved_ = KiModuleIsInitialised(kCtlShaderWarnings >> 16, 0) == 0 && KiControlGet(kCtlShaderWarnings, &level_) == 0;
    if (!saved_) return;
    _data none = ki::data_bits(0);
    KiControlSet(kCtlShaderWarnings, &none);
  }
  ~QuietShaders() {
    if (saved_) KiControlSet(kCtlShaderWarnings, &level_);
  }
  QuietShaders(const QuietShaders &) = delete;
  QuietShaders &operator=(const QuietShaders &) = delete;

 private:
  _data level_ = ki::data_none();
  bool saved_ = false;
};

// The tree's destroy, exchange and assign notifications stay off for the read: what
// it builds is not news to the application.
class QuietTree {
 public:
  explicit QuietTree(KtSnTree *t) : t_(t), modes_(t->mode_flags & kQuietModes) { t->mode_flags |= kQuietModes; }
  ~QuietTree() { t_->mode_flags = (t_->mode_flags & ~kQuietModes) | modes_; }
  QuietTree(const QuietTree &) = delete;
  QuietTree &operator=(const QuietTree &) = delete;

 private:
  KtSnTree *t_;
  KtNat32 modes_;
};

void destroy_record(void *datum) {
  auto *r = static_cast<_KtKSAObject *>(datum);
  if (!r) return;
  KiKSAObjectDestroy(r);
  KiDeallocate(r);
}

// Takes the records the element's children were read into: the class's data element
// becomes the item's data, each user-data slot joins the item's list. A slot that
// cannot be taken fails the read.
KtStatus take_children(KtEntityItem *item, KtGenericReference ring) {
  const KtNat32 tag = static_cast<KtNat32>(item->entity_class->archive_tag) & KI_KSA_ID_MASK;
  KtStatus st = 0;
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *r = static_cast<_KtKSAObject *>(n->datum);
    const KtNat32 id = r ? r->id & KI_KSA_ID_MASK : KI_KSA_END;
    if (r && r->data && id == tag && !item->data && !(r->flags & KI_KSA_RECORD_UNKNOWN)) {
      item->data = r->data;
      r->data = nullptr;
    } else if (r && ks_sn_user_data_is_slot_tag(id)) {
      st |= r->data ? ks_sn_user_data_take_slot(item, static_cast<KtUserData *>(r->data)) : KI_STATUS_FAIL;
      r->data = nullptr;
    }
    if (n == ring) break;
  }
  return st;
}

// The item is of no use as it was: it keeps its place as an item of the unknown
// class under its former class name.
void become_unknown(KtEntityItem *item) {
  KtEntityClass *unknown = ks_sn_unknown_class();
  if (!unknown || !item->entity_class) return;
  if (item->data) {
    if (auto destroy = sn_slot<KtEntityDestroyFunc>(item->entity_class, KI_ENTITY_CB_DESTROY))
      destroy(nullptr, item->data, 1);
    item->data = nullptr;
  }
  item->data = ks_sn_unknown_create(item->entity_class->name);
  ks_sn_item_set_class(item, unknown);
}

const char *name_for_output(const KtEntityItem *item) {
  KtSnTree *t = ks_sn_tree();
  const _KtEntity *e = t && t->reading_entity ? t->reading_entity : item->entities ? item->entities->entity : nullptr;
  return e ? ks_sn_entity_get_name_for_output(e) : "";
}

KtStatus read_entity_item(KtEntityItem *item, KtDeferredProxy *proxy) {
  KtSnTree *t = ks_sn_tree();
  KtStatus st = 0;
  {
    QuietShaders shaders;
    QuietTree quiet(t);
    KtGenericReference ring = nullptr;
    st = KsKSAReadChildren(proxy->source, proxy->address, t->io_entity != nullptr, &ring);
    if (!KI_FAILED(st)) st |= take_children(item, ring);
    if (ring) KiGenericReferenceDestroy(ring, destroy_record);
    if (!ring || !item->data) st |= KI_STATUS_FAIL;
  }
  st |= ks_sn_defio_proxy_data_destroy(proxy);
  if (!KI_FAILED(st)) {
    if (item->entities) sn_ksa_entity_read_complete(item->entities->entity);
    return st;
  }
  sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageRestoreFailed, nullptr, name_for_output(item));
  become_unknown(item);
  return st;
}

// Takes the proxy off first, so that a touch from inside the read does not read again.
KtStatus remove_proxy(KtEntityItem *item) {
  if (!item || !item->deferred_proxy) return 0;
  auto *proxy = static_cast<KtDeferredProxy *>(item->deferred_proxy);
  item->deferred_proxy = nullptr;
  return read_entity_item(item, proxy);
}

}  // namespace

KtDeferredProxy *ks_sn_defio_proxy_data_create(void) {
  if (!g_unit.up) return nullptr;
  return static_cast<KtDeferredProxy *>(sn_zalloc(g_unit.proxies, sizeof(KtDeferredProxy)));
}

void sn_defio_proxy_fill(KtDeferredProxy *proxy, KcDataSource *source, KcDataSourceAddress *address) {
  if (!proxy) return;
  proxy->source = source;
  proxy->address = address;
}

KtStatus ks_sn_defio_proxy_data_destroy(KtDeferredProxy *proxy) {
  if (!proxy) return kSnBad;
  if (proxy->address) KsKSAAddressDestroy(proxy->address);
  if (proxy->source) KsKSADataSourceRelease(proxy->source);
  KiFreeListDeallocate(g_unit.proxies, proxy);
  return 0;
}

KtStatus sn_defio_read(_KtEntity *entity) {
  KtSnTree *t = ks_sn_tree();
  if (!t || !entity || !entity->item || (t->mode_flags & kSnModeAdopting)) return 0;
  _KtEntity *outer = t->reading_entity;
  t->reading_entity = entity;
  const KtStatus st = remove_proxy(entity->item);
  t->reading_entity = outer;
  return st;
}

KtStatus ks_sn_defio_proxy_remove_from_entity_item(KtEntityItem *item) { return remove_proxy(item); }

KtStatus ks_sn_defio_initialise(void) {
  if (g_unit.up) return kSnBad;
  g_unit.proxies = KiFreeListCreate(kProxyListId, sizeof(KtDeferredProxy));
  if (!g_unit.proxies) return kSnNoMemory;
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_defio_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.proxies) : kSnBad; }

KtStatus ks_sn_defio_terminate(void) {
  if (!g_unit.up) return kSnBad;
  KiFreeListDestroy(g_unit.proxies);
  g_unit = Unit{};
  return 0;
}
