// A running kernel with the memory module and the shader database, and the pieces a
// shader library builds to define a prototype: names histories, parameter
// definitions, parameter histories.
#ifndef KI_DB_TEST_H
#define KI_DB_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db_internal.h"
#include "ki_diag_capture.h"
#include "ki_fake_driver.h"
#include "ki_fake_module.h"
#include "kishaddb.h"

namespace dbtest {

constexpr KtNat32 V700 = 0x07000000, V703 = 0x07030000, V704 = 0x07040000, V705 = 0x07050000;

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool driver = false);
  KtStatus start_status = 0;
};

class DbTest : public ::testing::Test {
 protected:
  Kernel kernel;
};

// A stand-in for a shader instance: the prototype in its first word, the data in its second.
struct FakeShader {
  KtShaderProto *prototype;
  void *data;
};

// A names history of (name, version) records, as a library builds it.
KtHistory *names(const std::vector<std::pair<const char *, KtNat32>> &records);
// A definition owned by the prototype it goes to (flag 0x1 added).
KtParamDef *param(const char *name, KtNat32 version, KtNat32 uid, KtBitfield flags = 0, KtType type = KI_TYPE_FLOAT,
                  const _data *default_value = nullptr);
KtCollection *collection(const std::vector<KtParamDef *> &definitions);
KtParamHistory *history(const std::vector<KtParamDef *> &definitions);
KtCollection *histories(const std::vector<KtParamHistory *> &list);
// Frees a definition that never went to a prototype.
void free_names(KtHistory *h);

// The whole protocol: create (class, names, parameters, histories), commit with the
// ORed status; the prototype found by name afterwards (null when the commit failed).
KtShaderProto *define(KtNat32 class_id, const char *name, KtNat32 version = V700,
                      const std::vector<KtParamDef *> &parameters = {}, KtCollection *hist = nullptr);

// The names of a collection of definitions, in collection order.
std::vector<std::string> def_names(const KtCollection *c);
// The version words of a prototype's versions history, in version order.
std::vector<KtNat32> versions_of(const KtShaderProto *p);

inline _data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

}  // namespace dbtest

#endif
