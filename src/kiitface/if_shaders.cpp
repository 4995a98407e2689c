// The built-in shaders: the descriptor of every built-in shader prototype, called in
// a fixed order while the interfaces module starts. The shader libraries add their
// descriptors to this table.

#include <array>

#include "kiitface.h"

namespace {

using Descriptor = KtStatus (*)(void);

constexpr std::array<Descriptor, 0> kDescriptors = {};

}  // namespace

KI_API KtStatus KiInitialiseShaders(void) {
  KtStatus s = 0;
  for (Descriptor d : kDescriptors) s = d();
  return s;
}
