/*
 * Brings up the kernel the view tests run on and reads views back for them. The readers of flags,
 * evaluation and vectors all go through the view's record, fetched as a parameter. Tests needing
 * their own shading function first define a prototype by name, then install an instance of it.
 */
#include "view_test.h"

namespace viewtest {

Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  start_status |= KiSystemStart();
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  start_status |= KiSystemStart();
}

// Gives a copy that can be compared with == and outlives the matrix.
Rows rows_of(const KtMatrix m) {
  Rows r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m[i][j];
  return r;
}

std::array<double, 4> apply(const KtMatrix m, double x, double y, double z) {
  std::array<double, 4> out{};
  // Points are row vectors, so the translation sits in row 3.
  for (int j = 0; j < 4; ++j) out[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j];
  return out;
}

std::array<double, 3> screen_of(double x, double y, double z) {
  const KtPoint p = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  KtHPoint h{};
  EXPECT_EQ(KiViewProjectWorldToScreen(&p, &h), 0u);
  return {h.x / h.w, h.y / h.w, h.z / h.w};
}

KtNat32 flags_of(KtView view) {
  _data d = ki::data_none();
  // A failed query also answers 0, the same as a record without flags.
  if (KiViewGetParameter(view, KI_VIEW_PARAM_RECORD, &d) != 0 || !d.value.ptr) return 0;
  return static_cast<const _view_config *>(d.value.ptr)->flags;
}

const KtViewEvaluation *evaluation_of(KtView view) {
  _data d = ki::data_none();
  if (KiViewGetParameter(view, KI_VIEW_PARAM_RECORD, &d) != 0 || !d.value.ptr) return nullptr;
  return static_cast<const _view_config *>(d.value.ptr)->evaluation;
}

}  // namespace viewtest

#include "ki_string.h"

namespace viewtest {

// The entry and capability calls name no prototype of their own, so they must follow the creation
// and precede the commit. Their statuses are merged and handed to the commit, whose result decides
// the answer. Both entries get the same function.
bool define_interface(const char *name, ShadeFunc shade) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, KI_SHADER_CLASS_INTERFACE, KsStringNew(name), 0x07030300u);
  KiHistoryAddElement(names, r);
  KtParamDef *data = nullptr;
  const _data none = ki::data_ptr(nullptr);
  KiParameterCreate(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, KI_TYPE_POINTER, 0, "interface data", &none,
                    0x07030300u, 13, &data);
  KtCollection *params = KiCollectionCreate("test interface_params");
  KiCollectionAddElement(params, data);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, names, params, nullptr, nullptr);
  _data f = ki::data_func(shade);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  s |= KsShaderPrototypeAddCapability(KsShaderGetCurrentProto(), 16);
  return KiShaderPrototypeCommit(s) == 0;
}

void *install_interface(KtView view, const char *name) {
  void *i = KiInterfaceCreate(name);
  EXPECT_NE(i, nullptr) << name;
  if (i) {
    EXPECT_EQ(KiViewSetInterface(view, i), 0u);
  }
  KiViewSetShutterInterval(view, 0.0);  // marks the view modified
  return i;
}

}  // namespace viewtest

namespace viewtest {
// Unlike flags_of, a failed query is reported as a test failure here; vectors_of follows the
// returned pointer without a check.
const _view_config *record_of(KtView view) {
  _data d = ki::data_none();
  EXPECT_EQ(KiViewGetParameter(view, KI_VIEW_PARAM_RECORD, &d), 0u);
  return static_cast<const _view_config *>(d.value.ptr);
}
}  // namespace viewtest
