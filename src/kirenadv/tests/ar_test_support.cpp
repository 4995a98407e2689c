/*
 * Keeps the rows a render puts out: capture_rows() empties the shared store and installs the
 * callback, the render then fills it row by row, and rows() gives the test access.
 */
#include "ar_test.h"

namespace artest {

namespace {
Rows g_rows;
KtStatus take_row(KtInt32 y, void *row) {
  if (y < 0) return 0;
  // Grows to the highest row seen; a row never sent before it stays empty.
  if (g_rows.rows.size() <= static_cast<size_t>(y)) g_rows.rows.resize(static_cast<size_t>(y) + 1);
  const auto *f = static_cast<const KtFloat *>(row);
  g_rows.rows[static_cast<size_t>(y)].assign(f, f + g_rows.floats_per_pixel * g_rows.width);
  return 0;
}
}  // namespace

Rows &rows() { return g_rows; }

void capture_rows(KtInt32 floats_per_pixel, KtInt32 width) {
  g_rows = Rows{floats_per_pixel, width, {}};
  KtFunc f = ki::as_func(take_row);
  KiCallBackSet(KI_CB_SR_ROW_OUTPUT, f);
}

std::string picture(const std::vector<bool> &m, KtNat32 width) {
  std::string s;
  for (size_t i = 0; i < m.size(); ++i) {
    s += m[i] ? '#' : '.';
    if ((i + 1) % width == 0) s += '\n';
  }
  return s;
}

}  // namespace artest
