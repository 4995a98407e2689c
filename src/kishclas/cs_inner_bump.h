// Inside the classic shader library: the displacements that bump a surface through an
// inner pair of shaders instead of a pattern of their own (the six solid woods, the six
// plank floors and "granite"). Each instance owns
//
//   - uniform 0: the colour shader of its own name, whose colours it sets to greys
//     that stand for heights;
//   - uniform 1: a "colour displacement" of that colour, which tilts N by the slope of
//     its luminance, times the shader's "displacement amplitude" (and the colour's
//     "scale").
//
// Load makes both (a creation that fails leaves its uniform null); a floor also marks
// its instance as one over texture coordinates (flag word 0 := 1), so that the floor
// colour inside is sampled in texture space. The preparation sets the inner colour's
// arguments by name from the shader's own ones and resets it, then sets and resets the
// "colour displacement", and last leaves the instance out of date (last reset = last
// change - 1): every later reset runs it again and passes changes on. The shading
// entry executes the "colour displacement" (nothing without it: N stays). Unload
// destroys the "colour displacement" first, while the colour it points at still
// exists, then the colour.
#ifndef KI_CS_INNER_BUMP_H
#define KI_CS_INNER_BUMP_H

#include <span>

#include "cs_unit.h"

namespace cs::inner {

namespace sf = ki::shframe;

enum Slot : KtNat32 { kInnerColour = 0, kInnerRelief = 1 };
// The first argument of every such displacement: the relief's amplitude.
constexpr KtNat32 kAmplitudeArg = 0;

struct Positions;

// Sets arguments of an inner shader by name, in the same order at every preparation.
// The first run for a prototype finds each name's position; later runs set the
// argument at that position (with the same checks and change stamp), as long as the
// name is the one found there and the journal is off (a call by position writes no
// journal line). An argument the shader refuses keeps its own value.
class Passer {
 public:
  Passer(KtShader *shader, const void *list);
  ~Passer();
  Passer(const Passer &) = delete;
  Passer &operator=(const Passer &) = delete;
  void operator()(const char *name, const _data &v);

 private:
  KtShader *shader_;
  const Positions *known_ = nullptr;
  Positions *making_ = nullptr;
  const void *list_;
  KtNat32 next_ = 0;
};

struct InnerBump {
  const char *name;  // the shader's name, which is also its inner colour's
  bool wrapped;      // a floor: the instance needs texture coordinates
  // Sets the inner colour's arguments from the shader's own ones (always the same
  // names in the same order).
  void (*pass_on)(Passer &to, const _data *args);
};

// Typed values for the inner colour's arguments.
_data real(KtFloat v);
_data grey(KtFloat level);
_data enumerated(KtNat32 v);

// Forgets the positions found (the prototypes go with the module).
void forget_positions();

void load(KtShaderData *d, const InnerBump &bump);
void prepare(KtShaderData *d, const InnerBump &bump);
KtStatus shade(KtShaderProto *proto, void *globals, void *data);
KtStatus unload(void *data);

template <const InnerBump &Bump> KtStatus load_inner(void *data) {
  load(unit::data_of(data), Bump);
  return 0;
}
template <const InnerBump &Bump> KtStatus prepare_inner(void *data) {
  prepare(unit::data_of(data), Bump);
  return 0;
}

// Registers such a displacement: history version 7.6, the rows given, the two inner
// slots as uniforms, no globals and no real-time code, flag words
// [0, 0, 4, 35, 16, 0, 0, 0, 0], the displacement capability.
KtStatus register_inner(const char *name, std::span<const sf::Param> params, KtShaderDataMethod prepare,
                        KtShaderDataMethod load);

}  // namespace cs::inner

#endif  // KI_CS_INNER_BUMP_H
