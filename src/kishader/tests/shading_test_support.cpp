#include "shading_test.h"

#include "ki_param.h"
#include "ki_string.h"
#include "kiitface.h"
#include "kiview.h"
#include "kixform.h"

namespace shadetest {

int g_plain_runs = 0;

Kernel::Kernel(Modules m) {
  KiInstallModule(KiEntryMemory);
  start_status |= KiSystemStart();
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  if (m.transform) KiInstallModule(KiEntryTransforms);
  if (m.view) {
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
  }
  if (m.shading) KiInstallModule(KiEntryShader);
  start_status |= KiSystemStart();
}

namespace {
KtStatus uniforms(void *) { return 0; }
}  // namespace

bool define(KtNat32 class_id, const char *name, ShadeFunc shade, const std::vector<Arg> &args) {
  static KtNat32 uid = 50000;
  constexpr KtNat32 kVersion = 0x07000000u;
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), kVersion);
  KiHistoryAddElement(names, r);
  KtCollection *params = nullptr;
  if (!args.empty()) {
    params = KiCollectionCreate("stand-in parameters");
    for (const Arg &a : args) {
      KtParamDef *d = nullptr;
      EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.value.type, 0, a.name, &a.value, kVersion, ++uid, &d), 0u)
          << a.name;
      KiCollectionAddElement(params, d);
    }
  }
  KtStatus s = KiShaderPrototypeCreate(class_id, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  if (shade) {
    _data f = ki::data_func(shade);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  }
  return KiShaderPrototypeCommit(s) == 0;
}

namespace {

KtStatus plain(KtShaderProto *, void *globals, void *data) {
  ++g_plain_runs;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (g && d && d->arg_count > 0) g->Co = d->args[0].value.colour;
  return 0;
}

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

_data float_value(float f) { return ki::data_float(f); }

struct WorkerRun {
  const std::function<void()> *body;
  KtStatus copy_status;
};

void worker(void *argument) {
  auto *run = static_cast<WorkerRun *>(argument);
  run->copy_status = KiContextCopy();
  (*run->body)();
  KiContextDestroy();
}

}  // namespace

void define_default_shaders() {
  g_plain_runs = 0;
  EXPECT_TRUE(define(KI_SHADER_CLASS_COLOUR, "plain", plain, {{"colour", colour_value(0.25f, 0.5f, 0.75f)}}));
  EXPECT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "matte", nothing,
                     {{"reflectance kd", float_value(0.8f)}, {"reflectance kt", float_value(0.0f)}}));
  EXPECT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "none", nothing));
  EXPECT_TRUE(define(KI_SHADER_CLASS_DISPLACEMENT, "none", nothing));
}

KtStatus on_worker(const std::function<void()> &body) {
  WorkerRun run{&body, KI_STATUS_FAIL};
  KtThread t = KiThreadCreate(worker, &run, nullptr);
  EXPECT_NE(t, nullptr);
  if (!t) return KI_STATUS_FAIL;
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  return run.copy_status;
}

}  // namespace shadetest
