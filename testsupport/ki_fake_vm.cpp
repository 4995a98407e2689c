/*
 * Poses as module 154 by placing register_stub in a fake module's call-back table. register_stub
 * is a plain function without an object, so the records and the name to refuse are static and
 * shared; each new FakeVirtualMachine clears them.
 */
#include "ki_fake_vm.h"

#include <algorithm>

namespace kitest {

std::vector<StubRecord> &FakeVirtualMachine::records() {
  static std::vector<StubRecord> r;
  return r;
}

std::string &FakeVirtualMachine::fail_name() {
  static std::string n;
  return n;
}

KtStatus FakeVirtualMachine::register_stub(const char *name, KtNativeStub stub) {
  if (!name || !stub) return KI_STATUS_BAD_ARG;
  // Recorded before the refusal below, so a refused name also appears in names().
  records().push_back({name, stub});
  if (fail_name() == name) {
    fail_name().clear();
    return KI_STATUS_BAD_ARG;
  }
  return 0;
}

FakeVirtualMachine::FakeVirtualMachine() : module_(&make_fake(154, "kivm")) {
  records().clear();
  fail_name().clear();
  module_->callbacks[KI_CB_VM_REGISTER_STUB] = ki::as_func(register_stub);
}

std::vector<std::string> FakeVirtualMachine::names() const {
  std::vector<std::string> n;
  for (const StubRecord &r : records()) n.push_back(r.name);
  return n;
}

std::vector<std::string> FakeVirtualMachine::run_from(const std::string &first, size_t count) const {
  std::vector<std::string> n = names();
  auto at = std::find(n.begin(), n.end(), first);
  if (at == n.end()) return {};
  // Clipped at the end: with 10 names, first at index 8 and count 5, two names come back.
  return std::vector<std::string>(at, at + std::min<size_t>(count, size_t(n.end() - at)));
}

KtNativeStub FakeVirtualMachine::stub(const std::string &name) const {
  for (auto it = records().rbegin(); it != records().rend(); ++it)
    if (it->name == name) return it->stub;
  return nullptr;
}

}  // namespace kitest
