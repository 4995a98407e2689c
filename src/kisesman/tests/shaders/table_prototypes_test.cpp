// The project's shader table against the prototypes the system defines: every
// argument of every shader entry with a prototype must name an argument of that
// prototype of a matching type, so that bringing the table up to date disables
// nothing the applications use.

#include <sstream>
#include <string>
#include <vector>

#include "ki_shader_calls.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "sn_entry.h"
#include "shaders/sn_shade.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// The modules that define prototypes of the table's classes, and the session manager,
// whose start defines its own interface shaders before it loads the table.
struct TableKernel : kitest::KernelUp {
  TableKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryObject);
    KiInstallModule(kitest::make_fake(79, "kidrvjpg").entry());
    KiInstallModule(kitest::make_fake(150, "kiksaio").entry());
    KiInstallModule(KiEntrySessionManager);
    start_status = KiSystemStart();
  }
  KtStatus start_status;
};

// Every disagreement between the table's shader entries and their prototypes, one
// line each: arguments the prototype lacks and arguments of another type.
std::vector<std::string> disagreements() {
  std::vector<std::string> out;
  const KtSnShadeTable *t = sn_shade_table();
  for (KtNat32 i = 1; i < t->size; ++i) {
    const KtSnShadeEntry *s = t->entries[i];
    if (!s || s->kind != kShadeShader || (s->flags & kShadeInternal)) continue;
    const KtSnShadeEntry *c = sn_shade_table_lookup(s->parent, kShadeClass);
    if (!c || !KsShaderExists(c->word, s->name)) continue;  // nothing to check against
    _KtShader *instance = KiShaderCreate(c->word, s->name);
    if (!instance) {
      out.push_back(std::string(s->name) + ": no instance");
      continue;
    }
    // Every child, disabled ones too: the walk must not hide what a check disabled.
    for (KtNat32 a = s->first_child, steps = 0; a && steps < t->count; ++steps) {
      const KtSnShadeEntry *arg = sn_shade_table_lookup(a, 0);
      if (!arg) break;
      a = arg->next_sibling;
      if (arg->flags & (kShadeInternal | kShadeObsolete)) continue;
      std::ostringstream where;
      where << arg->index << " \"" << s->name << "\" \"" << arg->name << "\": ";
      _data type = ki::data_none();
      if (KI_FAILED(KiShaderParameterEnquire(instance, arg->name, KI_SHADER_PARAM_QUERY_TYPE, &type)))
        out.push_back(where.str() + "not an argument of the prototype");
      else if (!sn_shade_same_arg_types(arg->kind, type.value.enumeration))
        out.push_back(where.str() + "kind " + std::to_string(arg->kind) + ", type " +
                      std::to_string(type.value.enumeration));
      else if (arg->flags & kShadeDisabled)
        out.push_back(where.str() + "disabled");
    }
    KiShaderDestroy(instance);
  }
  return out;
}

std::string lines(const std::vector<std::string> &list) {
  std::string out;
  for (const std::string &line : list) out += line + "\n";
  return out;
}

TEST(ShaderTablePrototypes, TheStartBringsTheTableUpToDateWithoutDisablingAnArgument) {
  TableKernel kernel;
  ASSERT_EQ(kernel.start_status, 0u);
  // The module's own data folder, which the start only reads.
  _data root = ki::data_string(KI_SESMAN_DATA_DIR);
  ASSERT_EQ(KiControlSet(0x170007u, &root), 0u);
  Recorder recorder;
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);

  // The load checked every stale shader against its prototype: no complaint.
  std::vector<std::string> complaints;
  for (const Note &n : recorder.numbered(54))
    if ((n.kind & KI_NOTIFY_KIND_MASK) >= KI_NOTIFY_WARNING) complaints.push_back(n.text);
  EXPECT_TRUE(complaints.empty()) << lines(complaints);
  // Each class listing brings its class up to date too; afterwards every argument
  // still names an argument of its prototype, of its type, and is enabled.
  const KtSnShadeTable *t = sn_shade_table();
  for (KtNat32 c = t->first_class, steps = 0; c && steps < t->count; ++steps) {
    const KtSnShadeEntry *e = sn_shade_table_lookup(c, kShadeClass);
    ASSERT_NE(e, nullptr);
    KtNat32 count = 0;
    EXPECT_EQ(ks_sn_shade_get_prototypes(e->word, 100, nullptr, &count, nullptr), 0u) << e->name;
    c = e->next_sibling;
  }
  const std::vector<std::string> found = disagreements();
  EXPECT_TRUE(found.empty()) << lines(found);
  // Interface shaders carry the interface class that the interfaces module gives them.
  KtNat32 interfaces = 0, specific = 0;
  for (KtNat32 i = 1; i < t->size; ++i) {
    const KtSnShadeEntry *s = t->entries[i];
    if (!s || s->kind != kShadeShader || (s->flags & kShadeInternal)) continue;
    const KtSnShadeEntry *c = sn_shade_table_lookup(s->parent, kShadeClass);
    if (!c || c->word != 0x8C0001u || !KsShaderExists(c->word, s->name)) continue;
    _KtShader *instance = KiShaderCreate(c->word, s->name);
    ASSERT_NE(instance, nullptr) << s->name;
    const KtNat32 own = KiInterfaceGetClass(instance);
    EXPECT_EQ(s->word, own) << s->name;
    ++interfaces;
    specific += own != 100 ? 1 : 0;
    KiShaderDestroy(instance);
  }
  EXPECT_GT(interfaces, 0u);
  EXPECT_GT(specific, 0u);

  // The interfaces' enum arguments list the values their prototypes allow, in the
  // table's order.
  auto values = [](const char *shader, const char *argument) {
    const char *path[] = {"interface", shader, argument};
    KtNat32 count = 0;
    const KtNat16 *list = nullptr;
    std::vector<KtNat32> out;
    if (ks_sn_string_index_get_sub_indices(ks_sn_shade_get_index(3, path), &count, &list, 0) == 0)
      for (KtNat32 i = 0; i < count; ++i) out.push_back(sn_shade_table_lookup(list[i], 0)->word);
    return out;
  };
  EXPECT_EQ(values("light studio", "shadow type"), (std::vector<KtNat32>{0, 0x40, 0x80}));
  EXPECT_EQ(values("light studio", "show light geometry"), (std::vector<KtNat32>{0, 0x40000, 0x20}));
  EXPECT_EQ(values("scenery", "type"), (std::vector<KtNat32>{0, 1, 2, 3, 4}));
}

}  // namespace
