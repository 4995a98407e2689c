/*
 * ki_array.hpp - a growable array of plain items in memory of the kernel's allocator,
 * for module code whose running out of memory must be a status (no exceptions). A
 * failed growth leaves the array as it was. (Module code that links the memory
 * module only.)
 */
#ifndef KI_ARRAY_HPP
#define KI_ARRAY_HPP

#include <cstddef>

#include "ki_kernel.h"
#include "kimemman.h"

namespace ki {

template <typename T> class Array {
 public:
  Array() = default;
  Array(const Array &) = delete;
  Array &operator=(const Array &) = delete;
  ~Array() { KiDeallocate(items_); }
  bool reserve(size_t n) {
    if (n <= cap_) return true;
    size_t cap = cap_ ? cap_ : 16;
    while (cap < n) cap *= 2;
    if (cap * sizeof(T) > 0xFFFFFFFFu) return false;
    // Grown in place where it can be (a large array is moved by remapping its pages,
    // not by copying); a failure leaves the array as it was.
    auto *grown = static_cast<T *>(KiReallocate(items_, static_cast<KtNat32>(cap * sizeof(T))));
    if (!grown) return false;
    items_ = grown;
    cap_ = cap;
    return true;
  }
  bool push(const T &v) {
    if (size_ == cap_ && !reserve(size_ + 1)) return false;
    items_[size_++] = v;
    return true;
  }
  void clear() { size_ = 0; }
  void pop() {
    if (size_) --size_;
  }
  size_t size() const { return size_; }
  T &operator[](size_t i) { return items_[i]; }
  const T &operator[](size_t i) const { return items_[i]; }
  T *data() { return items_; }

 private:
  T *items_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

}  // namespace ki

#endif /* KI_ARRAY_HPP */
