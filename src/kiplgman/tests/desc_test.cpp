// Descriptors: the names made up for plug-ins that bring none, the file names their
// plug-ins are saved under, and condition changes that do not apply.
#include "pn_test.h"

namespace {

using namespace pntest;

using Descriptors = Folder;

// Builds descriptors directly, without putting them on the list, and compares their texts, file
// names and state words with exact expected values. The tests open a Session first, build a
// descriptor around a fresh plug-in, check it and destroy the descriptor again. This helper turns
// a null text into "(null)", since a std::string cannot be made from a null pointer and a missing
// name should fail a comparison rather than crash.
std::string text(const char *s) { return s ? s : "(null)"; }

// Sets the kind and nothing else, so the descriptor has to find a name and supplier elsewhere.
KtPlugIn native_plugin() {
  KtPlugIn p = KiPlugInCreate();
  _data kind = ki::data_word(KI_TYPE_ENUM, KI_PLUGIN_KIND_NATIVE);
  KiPlugInSetArg(p, "KSD:type", nullptr, &kind);
  return p;
}

TEST_F(Descriptors, MadeUpNamesFollowTheFileOrACounter) {
  Session s(plugins);
  {
    KtPlugIn p = native_plugin();
    KtPlugInDesc d = nullptr;
    // The made-up texts use the file's name without its folder and without the leading
    // "unknown_0x0707000a_", which leaves "wood.bundle".
    ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, p, "/some/where/unknown_0x0707000a_wood.bundle"), 0u);
    EXPECT_EQ(text(d->supplier), "Unknown supplier of 'wood.bundle'");
    EXPECT_EQ(text(d->name), "Unnamed plug-in from 'wood.bundle'");
    EXPECT_TRUE(d->supplier_made_up);
    _data n = ki::data_none();
    ASSERT_EQ(KiPlugInGetArg(p, "KSD:name", nullptr, &n), 0u);
    EXPECT_EQ(text(n.value.string), text(d->name)) << "the plug-in takes the made-up name";
    ks_pn_plugin_desc_destroy(d);
  }
  // Data plug-ins without name or file are numbered from 1. Supplier and name show the same
  // number, so the counter moves once per descriptor, and the native plug-in above did not use it
  // up.
  for (int n = 1; n <= 2; ++n) {
    KtPlugInDesc d = nullptr;
    ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin(nullptr, nullptr), nullptr), 0u);
    EXPECT_EQ(text(d->supplier), "Unknown supplier for archive plug-in no " + std::to_string(n));
    EXPECT_EQ(text(d->name), "Unnamed archive plug-in no " + std::to_string(n));
    ks_pn_plugin_desc_destroy(d);
  }
  {
    KtPlugInDesc d = nullptr;
    // With a name but no supplier, the name is kept and the supplier text is made from it. The
    // file name then carries the short "unknown" in place of that long text.
    ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin("wood", nullptr), nullptr), 0u);
    EXPECT_EQ(text(d->supplier), "Unknown supplier of 'wood'");
    EXPECT_EQ(text(d->name), "wood");
    EXPECT_EQ(ks_pn_plugin_desc_build_file_name_for_archive(d), "wood_unknown_wood_0x07070000.ksp");
    ks_pn_plugin_desc_destroy(d);
  }
  // A plug-in of another kind gets no texts, but its supplier counts as made up too.
  {
    KtPlugIn other = KiPlugInCreate();
    KtPlugInDesc d = nullptr;
    ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, other, "/some/where/wood.bundle"), 0u);
    EXPECT_EQ(d->type, 0u) << "a new record's kind is unset";
    EXPECT_EQ(d->supplier, nullptr);
    EXPECT_EQ(d->name, nullptr);
    EXPECT_TRUE(d->supplier_made_up);
    ks_pn_plugin_desc_destroy(d);
  }
  // A native plug-in with nothing to name it by is refused, its plug-in kept.
  KtPlugIn p = native_plugin();
  KtPlugInDesc d = nullptr;
  EXPECT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, p, nullptr), 0x20000012u);
  EXPECT_EQ(d, nullptr);
  // The refused build did not take the plug-in over, so the test still owns it; the 0 shows it was
  // still there to destroy.
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
}

TEST_F(Descriptors, FileNamesTakeTheHandlerSupplierNameAndVersionCorrected) {
  Session s(plugins);
  // The rows show the corrections: blanks and slashes become underscores, quotes are dropped, and
  // dots stay, so "wood/../x" turns into "wood_.._x" and can no longer name another folder. A
  // class without a known handler name is written as a number, 99 as 0x0063.
  struct Case {
    const char *name, *supplier;
    KtNat32 cls;
    const char *file;
  } cases[] = {
      {"wood", "Acme", KI_PLUGIN_CLASS_SHADER, "shader_Acme_wood_0x07070000.ksp"},
      {"wood", "Acme Inc.", KI_PLUGIN_CLASS_SHADER, "shader_Acme_Inc._wood_0x07070000.ksp"},
      {"o'ak \"old\"", "Acme", KI_PLUGIN_CLASS_SHADER, "shader_Acme_oak_old_0x07070000.ksp"},
      {"wood/../x", "Acme", 99, "0x0063_Acme_wood_.._x_0x07070000.ksp"},
  };
  for (const Case &c : cases) {
    KtPlugInDesc d = nullptr;
    ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin(c.name, c.supplier, kV1, c.cls), nullptr), 0u);
    EXPECT_EQ(ks_pn_plugin_desc_build_file_name_for_archive(d), c.file) << c.name;
    ks_pn_plugin_desc_destroy(d);
  }
  KtPlugInDesc d = nullptr;
  ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin("wood"), nullptr), 0u);
  // A native plug-in's file is named by supplier, version and the bundle's own file name; the
  // plug-in's name "wood" plays no part.
  EXPECT_EQ(ks_pn_plugin_desc_build_file_name_for_native_plugin(d, "/else/where/my wood.bundle"),
            "Acme_0x07070000_my_wood.bundle");
  ks_pn_plugin_desc_destroy(d);
}

TEST_F(Descriptors, ConditionChangesThatDoNotApplyChangeNothing) {
  Session s(plugins);
  KtPlugInDesc d = nullptr;
  ASSERT_EQ(ks_pn_plugin_desc_build_for_plugin(&d, data_plugin("wood"), nullptr), 0u);
  for (KtNat32 condition : {KI_PLUGIN_DESC_ARCHIVED, KI_PLUGIN_DESC_REMOVED, KI_PLUGIN_DESC_ENABLED}) {
    // Other bits are set beside the condition, so comparing the whole word catches a change
    // anywhere in it, not just in the condition.
    d->state = 0x80002u | condition | KI_PLUGIN_DESC_NOT_LOADED;
    const KtNat32 before = d->state;
    EXPECT_EQ(ks_pn_plugin_desc_enable(d), 0u);
    EXPECT_EQ(d->state, before) << condition;
  }
  d->state = KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_DISABLED | KI_PLUGIN_DESC_NOT_LOADED;
  // Disabling twice still returns 0, but the plug-in's own disable call must not run again.
  EXPECT_EQ(ks_pn_plugin_desc_disable(d), 0u);
  EXPECT_EQ(pn_condition(d), KI_PLUGIN_DESC_DISABLED);
  EXPECT_EQ(calls().disable, 0);
  ks_pn_plugin_desc_destroy(d);
}

}  // namespace
