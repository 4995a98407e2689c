// What the tests of the bumps over a helper colour and "colour displacement" share:
// the helper slots, arguments read back, values stored outside their Range, and a
// fixture whose samples make the relief's step 0.001 along s and t.
#ifndef KI_LT_HELPER_BUMP_TEST_H
#define KI_LT_HELPER_BUMP_TEST_H

#include <cmath>
#include <vector>

#include "bump_test.h"

namespace lttest {

constexpr KtNat32 kColourSlot = 0, kReliefSlot = 1;
constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;

inline KtShader *helper(KtShader *s, KtNat32 slot) {
  return static_cast<KtShader *>(data_of(s)->uniforms[slot].value.ptr);
}

inline _data arg(KtShader *s, const char *name) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
  return v;
}

// The database stores values outside an argument's Range while it lives (warning
// level 4: warned about, then stored).
class StoresOutOfRange {
 public:
  StoresOutOfRange() { set(kStoreOutOfRange); }
  ~StoresOutOfRange() { set(kDefault); }
  StoresOutOfRange(const StoresOutOfRange &) = delete;
  StoresOutOfRange &operator=(const StoresOutOfRange &) = delete;

 private:
  static constexpr KtBitfield kStoreOutOfRange = 4, kDefault = 15;
  static void set(KtBitfield level) {
    _data v = ki::data_bits(level);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &v), 0u);
  }
};

struct Level {
  const char *arg;
  float value;
};

inline bool close_to(float got, float want) { return std::fabs(got - want) <= 1e-6f * (1 + std::fabs(want)); }

// An argument's float, or its grey for a colour (all three components alike).
inline ::testing::AssertionResult holds(KtShader *s, const Level &l) {
  const _data v = arg(s, l.arg);
  if (v.type == KI_TYPE_COLOUR) {
    const KtColour &c = v.value.colour;
    if (close_to(c.r, l.value) && close_to(c.g, l.value) && close_to(c.b, l.value))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << l.arg << " is (" << c.r << ", " << c.g << ", " << c.b << "), not grey "
                                         << l.value;
  }
  if (close_to(v.value.flt, l.value)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << l.arg << " is " << v.value.flt << ", not " << l.value;
}

class HelperBumps : public Bump {
 protected:
  // A sample whose footprint makes the relief's step 0.001 along s and t: no distance
  // to the eye read (the base step), over a footprint of one unit.
  void place(const KtPoint &p, KtFloat s = 0, KtFloat t = 0, const KtVector &n = {0, 0, 1}) {
    Bump::place(p, s, t, n);
    g->ds = g->dt = 1;
    g->modI = 1e20f;
  }
  // An instance with the arguments stored as given (in range or not), reset.
  KtShader *with(const char *name, const std::vector<Level> &args) {
    KtShader *s = shader(name);
    if (!s) return nullptr;
    {
      const StoresOutOfRange relaxed;
      for (const Level &l : args) {
        const _data v = real(l.value);
        KiShaderSetArg(s, l.arg, &v);
        EXPECT_EQ(arg(s, l.arg).value.flt, l.value) << l.arg << " was not stored";
      }
    }
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
};

}  // namespace lttest

#endif
