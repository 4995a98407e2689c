// A fake bytecode machine (module 154) for tests: records every native stub
// registered through its call-back 0x9A0014, and can refuse one chosen name once.
#ifndef KI_TEST_FAKE_VM_H
#define KI_TEST_FAKE_VM_H

#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_stub.hpp"

namespace kitest {

struct StubRecord {
  std::string name;
  KtNativeStub stub;
};

class FakeVirtualMachine {
 public:
  // Makes the fake module; install it with KiInstallModule(vm.entry()).
  FakeVirtualMachine();
  KtModuleEntry entry() const { return module_->entry(); }
  // Refuses the next registration of this name (once).
  void fail_once(const std::string &name) { fail_name() = name; }
  void clear() { records().clear(); }
  // Every registration so far, in order.
  const std::vector<StubRecord> &all() const { return records(); }
  std::vector<std::string> names() const;
  // The run of `count` names that begins with `first` (a module's own table), or empty.
  std::vector<std::string> run_from(const std::string &first, size_t count) const;
  // The stub last registered under a name, or null.
  KtNativeStub stub(const std::string &name) const;

 private:
  static std::vector<StubRecord> &records();
  static std::string &fail_name();
  static KtStatus register_stub(const char *name, KtNativeStub stub);
  FakeModule *module_;
};

}  // namespace kitest

#endif
