// What the tests of entities holding an interface shader share: the interfaces
// module's part (which shader a primitive holds) as a fake module, and entries added
// to the shader table.
#ifndef KI_SN_INTERFACE_FAKES_H
#define KI_SN_INTERFACE_FAKES_H

#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "kigeom.h"
#include "shaders/sn_shade.h"

namespace sntest {

inline std::map<KtPrim *, void *> &held_interfaces() {
  static std::map<KtPrim *, void *> held;
  return held;
}
inline KtStatus fake_set_interface(KtPrim *p, void *shader) {
  if (shader) held_interfaces()[p] = shader;
  else held_interfaces().erase(p);
  return 0;
}
inline void *fake_get_interface(KtPrim *p) {
  auto it = held_interfaces().find(p);
  return it == held_interfaces().end() ? nullptr : it->second;
}

// Module 140 answering the primitives' interface calls; installed, not started.
inline void install_fake_interfaces() {
  held_interfaces().clear();
  kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
  interfaces.callbacks[0x8C0405u] = ki::as_func(fake_set_interface);
  interfaces.callbacks[0x8C0406u] = ki::as_func(fake_get_interface);
  KiInstallModule(interfaces.entry());
}

inline void add_table_entry(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
  ASSERT_NE(e, nullptr);
  if (word) e->word = word;
  ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
}

// An archive's text with the first element of the name doubled, and with it taken out;
// both empty when the text has none.
inline std::pair<std::string, std::string> child_doubled_and_dropped(const std::string &text, const std::string &name) {
  const size_t from = text.find("<" + name), to = text.find("</" + name + ">");
  if (from == std::string::npos || to == std::string::npos) return {};
  const std::string element = text.substr(from, to + name.size() + 3 - from);
  std::pair<std::string, std::string> out{text, text};
  out.first.insert(from, element);
  out.second.erase(from, element.size());
  return out;
}

}  // namespace sntest

#endif
