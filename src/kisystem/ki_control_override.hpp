/*
 * ki_control_override.hpp - a control of any module kept and overridden for the
 * length of a scope: the value in force is read, the new one set, and the kept one
 * set back when the scope ends. A control that cannot be read is left alone.
 */
#ifndef KI_CONTROL_OVERRIDE_HPP
#define KI_CONTROL_OVERRIDE_HPP

#include "ki_support.hpp"

namespace ki {

class ControlOverride {
 public:
  ControlOverride(KtNat32 key, _data value) : key_(key) {
    kept_ = KiControlGet(key, &old_) == 0;
    if (kept_) status_ = KiControlSet(key, &value);
  }
  ~ControlOverride() {
    if (kept_) KiControlSet(key_, &old_);
  }
  ControlOverride(const ControlOverride &) = delete;
  ControlOverride &operator=(const ControlOverride &) = delete;
  // The status of setting the new value (0 when the control could not be read).
  KtStatus status() const { return status_; }

 private:
  KtNat32 key_;
  _data old_ = data_none();
  bool kept_ = false;
  KtStatus status_ = 0;
};

}  // namespace ki

#endif /* KI_CONTROL_OVERRIDE_HPP */
