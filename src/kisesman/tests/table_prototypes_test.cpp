// The project's shader table against the prototypes the system defines: every
// argument of every shader entry with a prototype must name an argument of that
// prototype of a matching type, so that bringing the table up to date disables
// nothing the applications use.

#include <array>
#include <fstream>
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
#include "sn_shade.h"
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

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct DataFolder : Folder {
  DataFolder() {
    const std::string from = KI_SESMAN_DATA_DIR;
    write("english_uk/messages", slurp(from + "/english_uk/messages"));
    write("shaders.lob", slurp(from + "/shaders.lob"));
  }
};

// Every disagreement between the table's shader entries and their prototypes, one
// line each.
std::vector<std::string> disagreements(std::vector<std::string> *unmatched) {
  std::vector<std::string> out;
  const KtSnShadeTable *t = sn_shade_table();
  for (KtNat32 i = 1; i < t->size; ++i) {
    const KtSnShadeEntry *s = t->entries[i];
    if (!s || s->kind != kShadeShader || (s->flags & kShadeInternal)) continue;
    const KtSnShadeEntry *c = sn_shade_table_lookup(s->parent, kShadeClass);
    if (!c) continue;
    if (!KsShaderExists(c->word, s->name)) {
      if (unmatched) unmatched->push_back(std::to_string(s->index) + " " + s->name);
      continue;
    }
    _KtShader *instance = KiShaderCreate(c->word, s->name);
    if (!instance) {
      out.push_back(std::string(s->name) + ": no instance");
      continue;
    }
    for (KtNat32 a = s->first_child, steps = 0; a && steps < t->count; ++steps) {
      const KtSnShadeEntry *arg = sn_shade_table_lookup(a, 0);
      if (!arg) break;
      a = arg->next_sibling;
      if (arg->flags & (kShadeInternal | kShadeObsolete)) continue;
      _data type = ki::data_none();
      const std::string where = std::to_string(arg->index) + " \"" + s->name + "\" \"" + arg->name + "\"";
      if (KI_FAILED(KiShaderParameterEnquire(instance, arg->name, KI_SHADER_PARAM_QUERY_TYPE, &type))) {
        out.push_back(where + ": not an argument of the prototype");
        continue;
      }
      if (!sn_shade_same_arg_types(arg->kind, type.value.enumeration)) {
        std::ostringstream o;
        o << where << ": kind 0x" << std::hex << arg->kind << ", type " << std::dec << type.value.enumeration;
        out.push_back(o.str());
      }
    }
    KiShaderDestroy(instance);
  }
  return out;
}

TEST(ShaderTablePrototypes, EveryArgumentOfTheTableMatchesItsPrototype) {
  TableKernel kernel;
  ASSERT_EQ(kernel.start_status, 0u);
  DataFolder data;
  _data root = ki::data_string(data.path.c_str());
  ASSERT_EQ(KiControlSet(0x170007u, &root), 0u);
  Recorder recorder;
  ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  std::vector<std::string> unmatched;
  const std::vector<std::string> found = disagreements(&unmatched);
  std::string list;
  for (const std::string &line : found) list += line + "\n";
  EXPECT_TRUE(found.empty()) << list;
  std::string u;
  for (const std::string &line : unmatched) u += line + "\n";
  std::printf("no prototype:\n%s", u.c_str());
  for (const Note &n : recorder.numbered(54)) std::printf("diag: %s", n.text.c_str());
}

}  // namespace
