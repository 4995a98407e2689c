// Shader instances in tests: prototypes defined with native methods that count
// their calls, and small helpers for typed values and constraints.
#ifndef KI_INST_TEST_H
#define KI_INST_TEST_H

#include <functional>
#include <initializer_list>

#include "db_test.h"

namespace insttest {

using dbtest::param;

// Counts of the native methods' calls, and what they were given.
struct Calls {
  int load = 0, unload = 0, uniforms = 0, on_set = 0;
  void *load_data = nullptr;
  KtStatus on_set_result = 0;            // what the on-set method answers
  bool uniforms_marks_invalid = false;   // the uniforms method cannot finish
  bool uniforms_sets_no_memory = false;  // it reports a failed allocation in the status word
  _data seen_by_on_set = ki::data_none();  // argument 0 as the on-set method saw it
};
Calls &calls();

KtStatus count_load(void *data);
KtStatus count_unload(void *data);
KtStatus count_uniforms(void *data);
KtStatus count_on_set(void *data);

struct Methods {
  bool load = true, unload = true, uniforms = true, on_set = false;
};

// Defines and commits a prototype; `setup` runs while it is under definition.
KtShaderProto *define(KtNat32 class_id, const char *name, const std::vector<KtParamDef *> &parameters,
                      Methods methods = {}, KtCollection *histories = nullptr, KtCollection *uniforms = nullptr,
                      const std::function<void(KtShaderProto *)> &setup = {},
                      std::vector<std::pair<const char *, KtNat32>> names = {});

inline _data fval(KtFloat v) { return ki::data_float(v); }
inline _data ival(KtInt32 v) { return ki::data_int32(v); }
inline _data shader_val(KtShader *s) {
  _data d = ki::data_ptr(s);
  d.type = KI_TYPE_SHADER;
  return d;
}

// A float range [lo, hi] as a parameter's range (key 4) or hint (key 3) constraint.
void set_float_range(KtParamDef *d, KtNat32 key, KtFloat lo, KtFloat hi);
// A shader-capability constraint as the range of a shader-typed definition.
void set_capabilities(KtParamDef *d, std::initializer_list<KtNat32> capabilities);

// The value stored at an argument index.
_data stored(const KtShader *shader, KtNat32 index);
KtNat32 index_of(const KtShader *shader, const KtParamDef *d);

// Sets the warning level (control 0x9B0001).
void warning_level(KtBitfield level);

class InstTest : public dbtest::DbTest {
 protected:
  void SetUp() override { calls() = Calls{}; }
};

}  // namespace insttest

#endif
