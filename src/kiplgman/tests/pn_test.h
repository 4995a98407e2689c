// Sessions of the plug-ins manager on the kernel, in a plug-ins folder of their own,
// with data plug-ins of a test class whose handler counts its calls, and a policy
// that records what it is asked and answers from a table.
#ifndef KI_PN_TEST_H
#define KI_PN_TEST_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiplgman.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"
#include "pn_internal.h"

namespace pntest {

namespace fs = std::filesystem;

constexpr KtNat32 kTestClass = 7u;
constexpr KtNat32 kV1 = 0x07070000u, kV2 = 0x07070100u;

struct Calls {
  int initialise = 0, enable = 0, disable = 0, unload = 0;
};
inline Calls &calls() {
  static Calls c;
  return c;
}

// What the policy was asked, and how it answers: per kind, accept and an answer;
// `decide` (when set) answers for one descriptor.
struct Policy {
  std::vector<KtNat32> asked;
  std::map<KtNat32, std::pair<bool, KtNat32>> answers;
  std::function<bool(KtNat32 kind, KtPlugInDesc d, _data *answer)> decide;
  int count(KtNat32 kind) const {
    int n = 0;
    for (KtNat32 k : asked) n += k == kind ? 1 : 0;
    return n;
  }
};
inline Policy &policy() {
  static Policy p;
  return p;
}

extern "C" inline KtBoolean record_policy(void *, KtNat32 kind, KtPlugInDesc d, KtGenericReference, _data *answer) {
  Policy &p = policy();
  p.asked.push_back(kind);
  if (p.decide) return p.decide(kind, d, answer) ? 1 : 0;
  auto it = p.answers.find(kind);
  if (it == p.answers.end()) return 1;
  if (answer) answer->value.nat32 = it->second.second;
  return it->second.first ? 1 : 0;
}

inline KtStatus count_initialise(KtPlugIn, KtFunc, KtFunc) { return ++calls().initialise, 0; }
inline KtStatus count_enable(KtPlugIn) { return ++calls().enable, 0; }
inline KtStatus count_disable(KtPlugIn) { return ++calls().disable, 0; }
inline KtStatus count_unload(KtPlugIn) { return ++calls().unload, 0; }

// A kernel with the manager, one test at a time; several sessions may follow each
// other in one test, each reading what the one before left in the folder.
struct Session {
  explicit Session(const fs::path &folder, bool with_policy = true, bool set_folder = true) {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryKSAIO, KiEntryObject,
                            KiEntryIOManager, KiEntryPlugIn, KiEntryPlugInsManager})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
    handler = KiPlugInHandlerCreate();
    _data cls = ki::data_word(KI_TYPE_ENUM, kTestClass), tag = ki::data_nat32(17), name = ki::data_string("wood"),
          init = ki::data_func(count_initialise), enable = ki::data_func(count_enable),
          disable = ki::data_func(count_disable), unload = ki::data_func(count_unload);
    KiPlugInHandlerSetArg(handler, "KSD:class", &cls);
    KiPlugInHandlerSetArg(handler, "KSD:KSA tag", &tag);
    KiPlugInHandlerSetArg(handler, "KSD:name", &name);
    KiPlugInHandlerSetArg(handler, "KSD:initialise function", &init);
    KiPlugInHandlerSetArg(handler, "KSD:enable function", &enable);
    KiPlugInHandlerSetArg(handler, "KSD:disable function", &disable);
    KiPlugInHandlerSetArg(handler, "KSD:unload function", &unload);
    KiPlugInHandlerSet(handler, kTestClass);
    if (set_folder) {
      _data f = ki::data_string(folder.c_str());
      KiControlSet(KI_CONTROL_PLUGINS_FOLDER, &f);
    }
    if (with_policy) {
      _data p = ki::data_func(record_policy);
      KiControlSet(KI_CONTROL_PLUGINS_POLICY, &p);
    }
  }
  ~Session() {
    capture.reset();
    // The handler lives in the plug-in module: it is released while that runs.
    KiPlugInHandlerSet(nullptr, kTestClass);
    KiPlugInHandlerDestroy(handler);
    KiSystemTerminate();
  }
  // The start the session manager makes.
  KtStatus start() { return KiPlugInsInitialise() | KiPlugInsLoad() | KiPlugInsCommit(); }
  PnPlugInsList *list() const { return ks_pn_shared()->list; }
  KtPlugInDesc find(const char *name) const {
    for (KtPlugInDesc d : list()->descs)
      if (d->name && std::string(d->name) == name) return d;
    return nullptr;
  }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtPlugInHandler handler = nullptr;
};

// A data plug-in of the test class; null name or supplier leaves them unset.
inline KtPlugIn data_plugin(const char *name, const char *supplier = "Acme", KtNat32 version = kV1,
                            KtNat32 cls = kTestClass) {
  KtPlugIn p = KiPlugInCreate();
  _data c = ki::data_word(KI_TYPE_ENUM, cls), kind = ki::data_word(KI_TYPE_ENUM, KI_PLUGIN_KIND_DATA),
        v = ki::data_word(KI_TYPE_ENUM, version), required = ki::data_word(KI_TYPE_ENUM, kV1);
  KiPlugInSetArg(p, "KSD:class", nullptr, &c);
  KiPlugInSetArg(p, "KSD:type", nullptr, &kind);
  KiPlugInSetArg(p, "KSD:version", nullptr, &v);
  KiPlugInSetArg(p, "KSD:required version", nullptr, &required);
  if (name) {
    _data n = ki::data_string(name);
    KiPlugInSetArg(p, "KSD:name", nullptr, &n);
  }
  if (supplier) {
    _data s = ki::data_string(supplier);
    KiPlugInSetArg(p, "KSD:supplier", nullptr, &s);
  }
  return p;
}

// Writes a data plug-in file (inside a session, which has the archive elements).
inline void write_plugin(const fs::path &path, const char *name, const char *supplier = "Acme",
                         KtNat32 version = kV1) {
  KtPlugIn p = data_plugin(name, supplier, version);
  ASSERT_EQ(KsPlugInSaveToArchiveFile(path.c_str(), p), 0u) << path;
  KiPlugInDestroy(p);
}

// Writes several plug-ins as one archive file.
inline KtStatus write_plugins(const fs::path &path, const std::vector<KtPlugIn> &plugins) {
  _data old = ki::data_none(), archives = ki::data_word(KI_TYPE_ENUM, KI_OBJECT_MODE_ARCHIVES);
  KiControlGet(KI_CTL_OBJECT_MODE, &old);
  KiControlSet(KI_CTL_OBJECT_MODE, &archives);
  FILE *f = std::fopen(path.c_str(), "wb");
  KtStatus s = f ? KiObjectOpen(f, KI_OBJECT_OPEN_WRITE) : 2u;
  for (KtPlugIn p : plugins) {
    _lob_struct o{};
    o.type = KI_PLUGIN_OBJECT;
    o.value.ptr = p;
    if (!s) s = KiObjectWrite(f, &o);
  }
  if (f) {
    s |= KiObjectClose(f);
    std::fclose(f);
  }
  KiControlSet(KI_CTL_OBJECT_MODE, &old);
  for (KtPlugIn p : plugins) KiPlugInDestroy(p);
  return s;
}

inline std::string contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A plug-ins folder of the test's own (owner-only, as bundles need), removed after it.
struct Folder : ::testing::Test {
  Folder() {
    calls() = Calls{};
    policy() = Policy{};
    root = fs::temp_directory_path() / ("kiplgman_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    plugins = root / "plugins";
    fs::create_directories(plugins);
    fs::permissions(root, fs::perms(0755));
    fs::permissions(plugins, fs::perms(0755));
  }
  ~Folder() override { fs::remove_all(root); }
  fs::path root, plugins;
  fs::path config() const { return plugins / "config.kpm"; }
};

}  // namespace pntest

#endif
