// The bundle's Ruby entry inside a Ruby interpreter: the module, its commands and
// their arities, Ruby's own argument errors, and the Help menu item.
#include <gtest/gtest.h>

#include <ruby.h>

#include <string>
#include <thread>
#include <vector>

#include "kidrvmy.h"
#include "my_plugin.hpp"

namespace {

struct Ruby {
  Ruby() {
    static bool up = false;
    if (!up) {
      RUBY_INIT_STACK;
      ruby_init();
      ruby_init_loadpath();
      up = true;
    }
  }
  // Evaluates Ruby and answers the result's inspect text, or the error's class and message.
  std::string eval(const char *text) {
    int state = 0;
    VALUE v = rb_eval_string_protect(text, &state);
    if (state) {
      VALUE e = rb_errinfo();
      rb_set_errinfo(Qnil);
      VALUE s = rb_funcall(e, rb_intern("full_message"), 0);
      return std::string("error: ") + rb_obj_classname(e) + " " + StringValueCStr(s);
    }
    VALUE s = rb_inspect(v);
    return StringValueCStr(s);
  }
};

// Each test starts from the entry as the host loads it: the root path it sets and the
// host modules it defines in Ruby go with it, whichever tests ran before in the process.
class RubyEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    Init_VemraLustrel();
    root = Corvane::instance().rootPath;
  }
  void TearDown() override {
    Corvane::instance().rootPath = root;
    r.eval("[:Sketchup, :UI].each { |m| Object.send(:remove_const, m) if Object.const_defined?(m) }");
  }
  Ruby r;
  std::string root;
};

TEST_F(RubyEntry, CommandsArityErrorsAndTheHelpItem) {
  EXPECT_EQ(r.eval("MyExt.singleton_methods.size"), "18");
  // The controller as the entry leaves it: every dialog's lists to be filled.
  const CVController &k = *Corvane::instance().controller;
  for (bool reset : {k.renderSettingsNeedsReset, k.lightingSettingsNeedsReset, k.lightAttributesSettingsNeedsReset,
                     k.environmentSettingsNeedsReset, k.materialSettingsNeedsReset})
    EXPECT_TRUE(reset);
  EXPECT_EQ(r.eval("[:CVCorvaneSetRootPath, :CVCorvanePassLatLong, :CVCorvanePassNorthAngle, :CVCorvanePassShadowTime,"
                   " :CVCorvanePassSunDirection, :CVCorvanePassViewportDims, :CVDoCorvaneRenderSettings,"
                   " :CVDoCorvaneMaterials, :CVDoCorvaneAbout].map { |m| MyExt.method(m).arity }"),
            "[1, 2, 1, 7, 3, 2, -1, 2, -1]");
  EXPECT_EQ(r.eval("MyExt.CVCorvaneSetRootPath('/opt/host')"), "true");
  EXPECT_EQ(Corvane::instance().rootPath, "/opt/host");
  EXPECT_EQ(r.eval("MyExt.CVCorvanePassSunDirection(1, 1, 0)"), "true");
  EXPECT_EQ(r.eval("MyExt.CVCorvanePassShadowTime(2024, 6, 21, 12, 0, 0, 1)"), "true");
  EXPECT_EQ(r.eval("MyExt.CVDoUpdateCorvaneScene(1, 2, 3)"), "true");
  EXPECT_EQ(r.eval("begin; MyExt.CVCorvanePassLatLong(1); rescue ArgumentError; :argument_error; end"),
            ":argument_error");
  EXPECT_EQ(r.eval("begin; MyExt.CVCorvanePassNorthAngle('x'); rescue TypeError; :type_error; end"),
            ":type_error");
  // The first about call adds the Help item and starts nothing.
  r.eval("module UI; @items = []; def self.items; @items; end;"
         " def self.menu(n); m = Object.new; items = @items; m.define_singleton_method(:add_item) { |t, &b| items << [n, t] }; m; end; end");
  EXPECT_EQ(r.eval("MyExt.CVDoCorvaneAbout()"), "true");
  EXPECT_EQ(r.eval("UI.items"), "[[\"Help\", \"About Vemra Lustrel\"]]");
  EXPECT_FALSE(KSIsInitialised());
  EXPECT_NE(Corvane::instance().controller->about, nullptr) << "the about controller is made, not shown";
  EXPECT_EQ(Corvane::instance().controller->about->pictureReads, 0) << "and not shown";
}

TEST_F(RubyEntry, DocumentsResolveThroughTheHandleRegistry) {
  struct Doc : ISkpDocument {
    std::uint32_t refs = 1;
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    HRESULT GetLayerCount(long *) override { return 0; }
    HRESULT GetLayer(long, ISkpLayer **) override { return -1; }
    HRESULT GetEntityProvider(ISkpEntityProvider **) override { return -1; }
  } doc;
  const long handle = host_register_document(&doc);
  const std::string define = "module Sketchup; def self.active_model; m = Object.new; h = " + std::to_string(handle) +
                             "; m.define_singleton_method(:skpdoc) { $doc || h }; m.define_singleton_method(:path) { '/m.skp' }; m; end; end";
  r.eval(define.c_str());
  Corvane &c = Corvane::instance();
  EXPECT_EQ(c.getSketchupInfo(), 0);
  EXPECT_EQ(c.currentDoc, &doc);
  EXPECT_EQ(c.currentPath, "/m.skp");
  r.eval("$doc = 123456789");  // an address-like number the registry does not know
  EXPECT_EQ(c.getSketchupInfo(), 0);
  EXPECT_EQ(c.currentDoc, nullptr);
  EXPECT_EQ(doc.refs, 1u);
  r.eval("module Sketchup; def self.active_model; raise 'no model'; end; end");
  EXPECT_NE(c.getSketchupInfo(), 0);
  host_unregister_document(handle);
}

TEST_F(RubyEntry, CompanionCallsPassValuesNotText) {
  r.eval("$calls = []; def crv_setmaterialinfofromID_2(*a); $calls << a; end;"
         " def crv_setlightinfotoselectedcomponentwithid(*a); $calls << a; end");
  Corvane::setMaterial(4, "wood\"); $pwned = (1", -3, 20, 130);
  EXPECT_EQ(r.eval("$calls.last"), "[4, \"wood\\\"); $pwned = (1\", -3, 20, 130]");
  EXPECT_EQ(r.eval("$pwned"), "nil");
  const float colour[3] = {1.0f, 0.5f, 0.0f};
  const long ids[2] = {11, 12};
  Corvane::applyLightComponentInfo(0.555f, 30.9f, "lamp", 2, colour, 2, 2, ids);
  EXPECT_EQ(r.eval("$calls[-2..]"), "[[11, 55, 30, \"lamp\", 2, 255, 127, 0, 1, 130], [12, 55, 30, \"lamp\", 2, 255, 127, 0, 1, 130]]");
  Corvane::applyLightComponentInfo(0.5f, 1, "x", 1, colour, 1, 0, ids);
  EXPECT_EQ(r.eval("$calls.size"), "3");
  // A raised error stays inside: reported, and the caller carries on.
  r.eval("def crv_setmaterialinfofromID_2(*a); raise 'broken'; end");
  Corvane::setMaterial(1, "x", 0, 0, 130);
  EXPECT_EQ(r.eval("$!"), "nil");
  Corvane::sendRubyCommand("print me");
}

TEST_F(RubyEntry, CommandsStartTheSystemOnceAndRunARender) {
  Corvane &c = Corvane::instance();
  // No model open: the dialog still runs, the rendering system starts under "/VemraLustrel".
  EXPECT_EQ(r.eval("MyExt.CVDoCorvaneRenderSettings()"), "true");
  EXPECT_TRUE(KSIsInitialised());
  EXPECT_EQ(c.appRoot, "/VemraLustrel");
  EXPECT_EQ(c.controller->messages.back(), "showRenderSettings");
  EXPECT_EQ(r.eval("MyExt.CVDoCorvaneMaterials(3, 4)"), "true");
  EXPECT_EQ(c.controller->messages.back(), "showMaterials:: 3 4");
  // Without a model a Preview blanks the window and stops there.
  std::vector<std::string> renders;
  RenderWrapper::renderBody() = [&renders](const renderParam &p) { renders.push_back(p.method); };
  EXPECT_EQ(r.eval("MyExt.CVDoCorvanePreviewRender()"), "true");
  EXPECT_EQ(c.object->cur_img, cRGBImage::instance());
  EXPECT_EQ(cRGBImage::instance()->GetWidth(), 4096);
  EXPECT_FALSE(RenderWrapper::instance().threadRunning());
  r.eval("module Sketchup; def self.active_model; m = Object.new; m.define_singleton_method(:skpdoc) { 0 };"
         " m.define_singleton_method(:path) { '' }; m; end; end");
  EXPECT_EQ(r.eval("MyExt.CVDoCorvanePreviewRender()"), "true");
  EXPECT_EQ(c.object->window.title, "Vemra Lustrel 1.1 : Preview Render");
  while (!RenderWrapper::instance().isFinished()) std::this_thread::yield();  // a wait now would cancel it
  RenderWrapper::instance().waitOnPreviousRender();
  EXPECT_EQ(renders, std::vector<std::string>{"Preview"});
  ui::MainQueue::instance().runPending();
  ui::MainQueue::instance().fireTimers();
  EXPECT_EQ(c.object->window.title, "Vemra Lustrel 1.1");
  EXPECT_TRUE(c.object->saveButton.enabled);
  RenderWrapper::renderBody() = nullptr;
  KSTerminate();
}

}  // namespace
