/*
 * Starts the kernel and builds the parts from which tests define prototypes. Names, definitions
 * and histories are made first; define then hands them to the create call, passes its status on to
 * the commit, and looks the prototype up by name. A definition that was refused therefore comes
 * back as null. The remaining helpers read collections back as plain vectors for comparison.
 */
#include "db_test.h"

#include "ki_string.h"

namespace dbtest {

Kernel::Kernel(bool driver) {
  // The fake driver is one shared object, so what an earlier test left in it is cleared first.
  kitest::FakeDriverModule::get().reset();
  KiInstallModule(KiEntryMemory);
  if (driver) KiInstallModule(kitest::FakeDriverModule::get().entry());
  // The first start brings up memory, and the driver if asked for, before the database is
  // installed and started. The statuses are ORed, so zero means that both starts succeeded.
  start_status |= KiSystemStart();
  KiInstallModule(KiEntryShaderDatabase);
  start_status |= KiSystemStart();
}

KtHistory *names(const std::vector<std::pair<const char *, KtNat32>> &records) {
  KtHistory *h = KiHistoryCreate();
  KtNat32 id = 1;
  for (const auto &[name, version] : records) {
    // The record and its copy of the name are separate allocations, and free_names releases both.
    // Ids count from 1 in list order.
    auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
    KiHistoryElementInitialise(r, id++, KsStringNew(name), version);
    KiHistoryAddElement(h, r);
  }
  return h;
}

KtParamDef *param(const char *name, KtNat32 version, KtNat32 uid, KtBitfield flags, KtType type,
                  const _data *default_value) {
  KtParamDef *d = nullptr;
  EXPECT_EQ(KiParameterCreate(flags | KI_PARAM_TYPE_LOCAL, type, 0, name, default_value, version, uid, &d), 0u);
  return d;
}

KtCollection *collection(const std::vector<KtParamDef *> &definitions) {
  // No definitions means a null pointer, not an empty collection.
  if (definitions.empty()) return nullptr;
  KtCollection *c = KiCollectionCreate("parameters");
  for (KtParamDef *d : definitions) KiCollectionAddElement(c, d);
  return c;
}

KtParamHistory *history(const std::vector<KtParamDef *> &definitions) {
  KtParamHistory *h = KiParameterHistoryCreate();
  for (KtParamDef *d : definitions) KiParameterHistoryAddVersion(h, d);
  return h;
}

KtCollection *histories(const std::vector<KtParamHistory *> &list) {
  KtCollection *c = KiCollectionCreate("histories");
  for (KtParamHistory *h : list) KiCollectionAddElement(c, h);
  return c;
}

void free_names(KtHistory *h) {
  KiHistoryDestroy(h, [](void *e, KtNat32) -> KtStatus {
    auto *r = static_cast<KtShaderNameRecord *>(e);
    KiDeallocate(const_cast<char *>(r->name));
    KiDeallocate(r);
    return 0;
  });
}

KtShaderProto *define(KtNat32 class_id, const char *name, KtNat32 version, const std::vector<KtParamDef *> &parameters,
                      KtCollection *hist) {
  KtStatus s = KiShaderPrototypeCreate(class_id, names({{name, version}}), collection(parameters), hist, nullptr);
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0u) << name;
  return ks_db_find_shader_prototype(class_id, name);
}

std::vector<std::string> def_names(const KtCollection *c) {
  std::vector<std::string> out;
  KtNat32 n = 0;
  // A failing count gives an empty list, just as a null collection does.
  if (!c || KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n)) return out;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
    out.emplace_back(static_cast<const KtParamDef *>(e)->header.name);
  }
  return out;
}

std::vector<KtNat32> versions_of(const KtShaderProto *p) {
  std::vector<KtNat32> out;
  KtNat32 n = 0;
  if (!p->versions || KiCollectionGetCount(p->versions, KI_COLLECTION_INDEX_VERSION, &n)) return out;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(p->versions, KI_COLLECTION_INDEX_VERSION, i, &e);
    out.push_back(static_cast<const KtShaderVersion *>(e)->header.version);
  }
  return out;
}

}  // namespace dbtest
