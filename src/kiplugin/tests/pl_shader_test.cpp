// Registering an application's own shaders: the descriptor's prototype with its
// argument constraints, hooks, entries and flags, and what a failing descriptor leaves.
#include <gtest/gtest.h>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

namespace sf = ki::shframe;

// Shaders are created and looked up by class id and name together, so kBackground has to agree
// between the descriptors and the calls below.
constexpr KtNat32 kBackground = 0x50007u, kVersion = 0x07070300u;

// The shader database with the shading module's classes; diagnostics captured from
// before the database starts.
struct Database : kitest::KernelUp {
  // The memory module starts alone so that the capture is in place before the shader database
  // starts. No virtual machine is installed, as these tests run native functions only.
  Database() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader}) KiInstallModule(e);
    KiSystemStart();
  }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
};

// A global switch, because the hook's only parameter is an untyped pointer. The tests share it, so
// whoever sets it must clear it again.
bool g_refuse = false;
// Any status but 0 refuses the new value.
KtStatus checked_hook(void *) { return g_refuse ? 2u : 0u; }
// Registered for both preview and full; the first test recognises it by its address in the full
// entry.
KtStatus shade(KtShaderProto *, void *, void *) { return 0; }
KtStatus data_method(void *) { return 0; }

// Paired with kModeNames by index, so both arrays must keep the same length and order. The default
// 1 is "middle".
constexpr KtNat32 kModes[] = {0, 1, 2};
constexpr const char *kModeNames[] = {"low", "middle", "high"};
constexpr KtNat32 kNeeds[] = {6};  // a reference must carry capability 6

// What choices means depends on the type: for the enum "mode" it lists the permitted values, for
// the interface "controller" the capabilities a referenced shader must have. "checked" has both a
// range and a hook, so it can be refused in two ways.
const sf::Param kParams[] = {
    {.name = "mode", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(1), .version = kVersion,
     .uid = 49, .choices = kModes, .value_names = kModeNames},
    {.name = "strength", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(1), .version = kVersion,
     .uid = 50, .range = sf::at_least(0)},
    {.name = "controller", .type = KI_TYPE_INTERFACE, .flags = 0x8001u, .version = kVersion, .uid = 51,
     .choices = kNeeds},
    {.name = "checked", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = sf::num(0.25), .version = kVersion,
     .uid = 52, .range = sf::between(0, 1), .on_set = checked_hook},
};
const sf::Param kUniforms[] = {{.source = sf::Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER,
                                .flags = KI_PARAM_TYPE_UNIFORM}};
// The same capability that kNeeds asks for, so one "test horizon" can be the controller of
// another.
constexpr KtNat32 kCapabilities[] = {6};

// Roles that are not named here stay empty, and the first test expects their entries to read as
// null.
const sf::Shader kShader = {.name = "test horizon",
                            .class_id = kBackground,
                            .version = kVersion,
                            .params = kParams,
                            .uniforms = kUniforms,
                            .flags = {1, 0, 3, 0x23, 0, 0, 0, 0, 0},
                            .roles = {.preview = shade, .full = shade, .uniforms = data_method,
                                      .load = data_method, .unload = data_method},
                            .capabilities = kCapabilities};
// Registration takes a function without arguments, so each descriptor is wrapped in one.
void describe() { sf::register_shader(kShader); }

// A shader without capability 6, and one whose argument table cannot be made.
const sf::Shader kPlain = {.name = "test plain", .class_id = kBackground, .version = kVersion};
void describe_plain() { sf::register_shader(kPlain); }
// The null name is what makes this table fail.
const sf::Param kBadParams[] = {{.name = nullptr, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL,
                                 .version = kVersion, .uid = 49}};
const sf::Shader kBroken = {.name = "test broken", .class_id = kBackground, .version = kVersion,
                            .params = kBadParams};
void describe_broken() { sf::register_shader(kBroken); }

KtStatus set(KtShader *s, const char *name, _data v) { return KiShaderSetArg(s, name, &v); }
// Any type but float is stored as a whole number, so v must not be negative there:
// typed(KI_TYPE_ENUM, 2) holds the word 2.
_data typed(KtType type, double v) {
  _data d = ki::data_none();
  d.type = type;
  if (type == KI_TYPE_FLOAT) d.value.flt = static_cast<KtFloat>(v);
  else d.value.nat32 = static_cast<KtNat32>(v);
  return d;
}
// The plain pointer type is replaced by the interface type that "controller" declares. A null
// shader gives an empty reference, which the argument accepts.
_data reference(KtShader *s) {
  _data d = ki::data_ptr(s);
  d.type = KI_TYPE_INTERFACE;
  return d;
}

TEST(PlugInShaders, RegistrationDefinesThePrototypeWithoutTheSessionManager) {
  Database db;
  // A missing descriptor function is refused with a status. A descriptor that runs and fails still
  // answers 0, so the checks further down ask the database whether the shader exists.
  EXPECT_EQ(KiPlugInShaderInitialise(nullptr, kBackground, "test horizon"), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPlugInShaderInitialise(describe, kBackground, "test horizon"), 0u)
      << "no shader set of the session manager: the prototype alone";
  ASSERT_TRUE(KsShaderExists(kBackground, "test horizon"));
  KtShaderProto *p = KiShaderPrototypeFindFromName(kBackground, "test horizon");
  ASSERT_NE(p, nullptr);
  KtShader *s = KiShaderCreate(kBackground, "test horizon");
  ASSERT_NE(s, nullptr);
  KtBoolean has = 0;
  EXPECT_EQ(KiShaderHasCapability(s, 6, &has), 0u);
  EXPECT_TRUE(has);
  // The roles kShader leaves out. KI_SHADER_ENTRY_ON_SET_ARG is among them although "checked" has
  // an on_set hook, since that hook belongs to the argument and not to the shader.
  for (KtNat32 code : {KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_BOUNDS,
                       KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
                       KI_SHADER_ENTRY_ON_SET_ARG, KI_SHADER_ENTRY_SCATTER_INTEGRAL}) {
    _data e = ki::data_none();
    KiShaderGetEntry(s, code, &e);
    EXPECT_EQ(e.value.func, nullptr) << "entry " << code;
  }
  _data full = ki::data_none();
  EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full), 0u);
  EXPECT_EQ(full.value.func, ki::as_func(shade));

  // A failing descriptor leaves no prototype, and its registration still answers 0.
  EXPECT_EQ(KiPlugInShaderInitialise(describe_broken, kBackground, "test broken"), 0u);
  EXPECT_FALSE(KsShaderExists(kBackground, "test broken"));
  {
    // The descriptor itself is valid, as the next test registers it, so only the failing
    // allocation can keep the prototype away. The block ends the fault before the database is
    // asked.
    ki::fault::Scope no_memory(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiPlugInShaderInitialise(describe_plain, kBackground, "test plain"), 0u);
  }
  EXPECT_FALSE(KsShaderExists(kBackground, "test plain"));
  KiShaderDestroy(s);
}

TEST(PlugInShaders, ArgumentsKeepToTheirConstraintsAndHooks) {
  Database db;
  KiPlugInShaderInitialise(describe, kBackground, "test horizon");
  KiPlugInShaderInitialise(describe_plain, kBackground, "test plain");
  KtShader *s = KiShaderCreate(kBackground, "test horizon");
  KtShader *other = KiShaderCreate(kBackground, "test horizon");
  KtShader *plain = KiShaderCreate(kBackground, "test plain");
  ASSERT_TRUE(s && other && plain);
  // The rows run in order on the same shader, so an accepted value stays set for the rows after
  // it.
  const struct {
    const char *name;
    _data value;
    bool accepted;
  } cases[] = {
      {"mode", typed(KI_TYPE_ENUM, 2), true},
      {"mode", typed(KI_TYPE_ENUM, 3), false},            // not a listed value
      {"strength", typed(KI_TYPE_FLOAT, -0.5), false},    // below the enforced minimum
      {"strength", typed(KI_TYPE_FLOAT, 1e30), true},     // the maximum of 1e20 is not enforced
      {"controller", reference(nullptr), true},
      {"controller", reference(other), true},             // carries capability 6
      {"controller", reference(plain), false},
      {"checked", typed(KI_TYPE_FLOAT, 1.5), false},
  };
  // g_refuse is false during the table, so the refusal of 1.5 for "checked" comes from its range
  // of 0 to 1 and not from the hook.
  for (const auto &c : cases) EXPECT_EQ(set(s, c.name, c.value) == 0, c.accepted) << c.name;

  // 0.5 differs from the default 0.25, so the check below can tell a restored value from a reset
  // one. The 0.75 that follows is within the range, which leaves the hook as the only reason to
  // refuse it.
  EXPECT_EQ(set(s, "checked", typed(KI_TYPE_FLOAT, 0.5)), 0u);
  g_refuse = true;
  EXPECT_NE(set(s, "checked", typed(KI_TYPE_FLOAT, 0.75)), 0u) << "the hook refuses";
  // Cleared before the next assertion, which could end the test early and leave the hook refusing
  // for later tests.
  g_refuse = false;
  _data back = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(s, "checked", &back), 0u);
  EXPECT_FLOAT_EQ(back.value.flt, 0.5f) << "the previous value is put back";
  EXPECT_TRUE(db.capture->has(1417)) << "with the database's diagnostic";
  // s goes first because its "controller" was last set to other. All three go while the database
  // is still up.
  for (KtShader *x : {s, other, plain}) KiShaderDestroy(x);
}

}  // namespace
