// What the tests of the procedural colours share: an instance with some arguments
// set and reset, its colour at a texture position or at a point for either entry,
// colours compared within a tolerance, and the database's Range relaxed for a test.
#ifndef KI_LT_COLOUR_TEST_H
#define KI_LT_COLOUR_TEST_H

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "ki_support.hpp"
#include "ki_kernel.h"
#include "lt_test.h"

namespace lttest {

inline std::string text_of(const KtColour &c) {
  std::ostringstream o;
  o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
  return o.str();
}

inline ::testing::AssertionResult near(const KtColour &got, const KtColour &want, float tolerance = 1e-6f) {
  const bool ok = std::fabs(got.r - want.r) <= tolerance && std::fabs(got.g - want.g) <= tolerance &&
                  std::fabs(got.b - want.b) <= tolerance;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text_of(got) << " is not within " << tolerance << " of " << text_of(want);
}

// a + (b - a) * m, per component.
inline KtColour blend(const KtColour &a, const KtColour &b, float m) {
  return {a.r + (b.r - a.r) * m, a.g + (b.g - a.g) * m, a.b + (b.b - a.b) * m};
}

using ArgList = std::initializer_list<std::pair<const char *, _data>>;

class Colours : public Lite {
 protected:
  static constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;

  // A colour shader with the arguments set, reset.
  KtShader *shader(const char *name, ArgList args = {}) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, name);
    if (!s) return nullptr;
    for (const auto &[arg, value] : args) set(s, arg, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtColour shade(KtShader *s, KtNat32 entry) {
    g->Co = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Co;
  }
  KtColour at_st(KtShader *s, float sc, float tc, KtNat32 entry = kPreview) {
    g->s = sc;
    g->t = tc;
    return shade(s, entry);
  }
  KtColour at_p(KtShader *s, const KtPoint &p, KtNat32 entry = kPreview) {
    *g->P = p;
    return shade(s, entry);
  }
};

// The database takes values outside an argument's Range while it lives.
class RangeRelaxed {
 public:
  RangeRelaxed() { set(kTypeOnly); }
  ~RangeRelaxed() { set(kDefault); }
  RangeRelaxed(const RangeRelaxed &) = delete;
  RangeRelaxed &operator=(const RangeRelaxed &) = delete;

 private:
  static constexpr KtBitfield kTypeOnly = 3, kDefault = 15;
  static void set(KtBitfield level) {
    _data v = ki::data_bits(level);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &v), 0u);
  }
};

}  // namespace lttest

#endif
