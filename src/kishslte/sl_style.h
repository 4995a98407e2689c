// What the render styles that set other modules' controls share: the instance's
// arguments and uniform slots, the changed-controls word (uniform slot 1), reading a
// control into its slot and setting it when it differs, the contribution and depth
// controls, switching transparent shadows off, running the chosen process, and
// putting the marked controls back bit for bit.
#ifndef KI_SL_STYLE_H
#define KI_SL_STYLE_H

#include "sl_internal.h"

namespace sl::style {

constexpr KtNat32 kChangedSlot = 1;
// A contribution slot holds 100 times the control in its first word and the value
// read in its second, from which the postrender restores the control exactly.
constexpr int kPercent = 0, kRead = 1;

struct Instance {
  KtShaderData *d;
  bool on(KtNat32 a) const { return d->args[a].value.boolean != 0; }
  KtNat32 nat(KtNat32 a) const { return d->args[a].value.nat32; }
  KtFloat flt(KtNat32 a) const { return d->args[a].value.flt; }
  _data &slot(KtNat32 s) const { return d->uniforms[s]; }
  void mark(KtBitfield c) const { d->uniforms[kChangedSlot].value.bits |= c; }
  bool marked(KtBitfield c) const { return (d->uniforms[kChangedSlot].value.bits & c) != 0; }
};

bool read(KtNat32 id, _data &out);
KtStatus write(KtNat32 id, _data v);
_data typed(KtType type, KtNat32 word);
// KiShadingSetMethod through the shading module's call-back.
void set_method(KtInt32 method);
// Equal within a tolerance relative to the two values, in double precision.
bool near_equal(double v, double c);

// A control of one word: read into its slot, set to the target and marked when it
// differs (booleans by truth). A control that cannot be read is left alone.
void word_control(const Instance &in, KtNat32 id, KtType type, KtNat32 slot, KtNat32 target, KtBitfield c);
// A contribution control (a fraction) from a percentage; equal within the tolerance
// is left alone.
void contribution(const Instance &in, KtNat32 id, KtNat32 slot, KtFloat percent, KtBitfield c);
// A depth control: from the target while its feature is on (when it differs), else
// set to `off` and marked whatever it held; answers whether that last set succeeded.
bool depth(const Instance &in, KtNat32 id, KtNat32 slot, bool feature, KtNat32 target, KtNat32 off, KtBitfield c);
// Transparent shadows (shading control 0x50007) go off with transparency: saved in
// the slot once, before the first change, and marked with c.
void shadows_off(const Instance &in, KtNat32 slot, KtBitfield c);
// The octree budget in bytes of a count of mebibytes (4096 and more: the largest
// count a KtNat32 holds).
KtNat32 octree_bytes(KtNat32 mebibytes);

// Runs the process of the slot; a failure goes to KsInterfaceSetGlobalStatus.
void run_process(const Instance &in, KtNat32 slot);
// Puts a marked control back from its slot: a word of the type, or a contribution.
void restore(const Instance &in, KtBitfield c, KtNat32 id, KtType type, KtNat32 slot);
void restore_contribution(const Instance &in, KtBitfield c, KtNat32 id, KtNat32 slot);

}  // namespace sl::style

#endif  // KI_SL_STYLE_H
