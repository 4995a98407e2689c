#include "kinds_test.h"
namespace {
using namespace latest;
std::string write_xml(KtParamDef *d, KtNat32 flags = 0) {
  KcDataSource *s = KsKSACreateDataSourceMemory(1);
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  st |= w.Write(d, 0x10001, flags, nullptr, 0, 0);
  st |= w.WriteRootEnd();
  st |= w.Close();
  EXPECT_EQ(st, 0u);
  Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  return std::string(b.begin(), b.end());
}
TEST(ArgDefProbe, Print) {
  kindtest::Kernel k;
  const _data half = ki::data_float(0.5f);
  KtParamDef *d = nullptr;
  ASSERT_EQ(KiParameterCreate(1, KI_TYPE_FLOAT, 0, "roughness", &half, 0x07050000, 12, &d), 0u);
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_FLOAT, 1);
  auto *limits = static_cast<KtFloat *>(KiAllocate(8));
  limits[0] = 0; limits[1] = 1;
  auto *flags = static_cast<KtBoolean *>(KiAllocate(8));
  flags[0] = flags[1] = 1;
  _data n = ki::data_nat32(1), l = ki::data_ptr(limits), f = ki::data_ptr(flags);
  f.type = KI_TYPE_BOOLEAN_PTR;
  _data *args[] = {&n, &l, &f};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);
  _data cv = ki::data_ptr(c);
  ASSERT_EQ(KiParameterOverride(d, 4, &cv), 0u);
  _data loc = ki::data_string("de"), txt = ki::data_string("Rauheit");
  ASSERT_EQ(KiParameterSetArg(d, "KSD:locale name", &loc, &txt), 0u);
  printf("%s\n", write_xml(d).c_str());
  printf("%s\n", write_xml(d, 1).c_str());
  KiParameterDestroy(d);
}
}
