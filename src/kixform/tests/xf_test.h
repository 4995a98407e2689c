// A running kernel with the memory module and the transform module, and small
// helpers for the transform tests.
#ifndef KI_XF_TEST_H
#define KI_XF_TEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kixform.h"
#include "xf_internal.h"

namespace xftest {

struct Kernel : kitest::KernelUp {
  // Both modules are installed before the start, which is what brings them up.
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryTransforms);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

// The status the tests expect when a call refuses its arguments or an operation.
constexpr KtStatus kBad = 0x40000012u;

inline KtDoubleVector dv(double x, double y, double z) { return {x, y, z}; }
inline KtDoublePoint dp(double x, double y, double z) { return {x, y, z}; }

inline void identity(KtMatrix m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// out = a b (out may not be a or b).
inline void product(KtMatrix out, const KtMatrix a, const KtMatrix b) {
  // Points are row vectors, so the product applies a first and then b.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[r][k] * b[k][c];
      out[r][c] = s;
    }
}

// A transform defined by the matrix given row after row.
inline KtTransform define(std::initializer_list<double> rows) {
  // The list must hold at least 16 values, as the loop reads that many without checking for its
  // end.
  KtMatrix m;
  auto it = rows.begin();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = *it++;
  return KiTransformDefine(m);
}

// The caller owns the one reference and has to destroy the transform.
inline KtTransform translation(double x, double y, double z) {
  KtTransform t = KiTransformCreate();
  KtDoubleVector v = dv(x, y, z);
  EXPECT_EQ(KiTransformTranslate(t, &v), 0u);
  return t;
}

inline KtInt32 refs(KtTransform t) { return t->refs.load(); }
inline double scale_of(KtTransform t) { return ks_xf_linear(t)->scale; }
inline KtInt32 kind(KtTransform t) { return t->cls->kind; }

inline int members(KtTransform t) {
  int n = 0;
  // The data of other kinds is not a chain of nodes, so it must not be walked; they count as
  // having no members.
  if (t->cls->kind != KI_TRANSFORM_KIND_LIST) return 0;
  for (auto *node = static_cast<KtXfNode *>(t->data); node; node = node->next) ++n;
  return n;
}

// Counts from 0 and gives null past the end. The kind is not checked, so t must be a list.
inline KtTransform member(KtTransform t, int i) {
  auto *node = static_cast<KtXfNode *>(t->data);
  while (i-- > 0 && node) node = node->next;
  return node ? node->member : nullptr;
}

// Compares element by element and goes on after a mismatch, so one run reports every differing
// place with its row and column.
inline void expect_matrix_near(const KtMatrix a, const KtMatrix b, double tol, const std::string &what = "") {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tol) << what << " [" << r << "][" << c << "]";
}

}  // namespace xftest

#endif
