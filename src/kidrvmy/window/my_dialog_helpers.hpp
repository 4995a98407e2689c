// What the dialogs share: texts copied into fixed buffers, cut to fit and always
// terminated, and labels drawn black or grey with their controls.
#ifndef KI_MY_DIALOG_HELPERS_HPP
#define KI_MY_DIALOG_HELPERS_HPP

#include <cstddef>
#include <initializer_list>

#include "my_ui.hpp"

namespace dialogs {

// At most size - 1 characters of from (none when null) and the terminator.
inline void copy_bounded(char *to, std::size_t size, const char *from) {
  std::size_t n = 0;
  if (from)
    for (; n + 1 < size && from[n]; ++n) to[n] = from[n];
  to[n] = 0;
}

inline void set_grey(bool black, std::initializer_list<ui::TextField *> labels) {
  for (ui::TextField *t : labels) t->grey = !black;
}

}  // namespace dialogs

#endif /* KI_MY_DIALOG_HELPERS_HPP */
