// The binding tests' fixture: the stand-in rendering system with the hand-made
// catalogue loaded, and the plug-in's settings singletons back at their reset values.
#ifndef KI_MY_BINDING_FIXTURE_HPP
#define KI_MY_BINDING_FIXTURE_HPP

#include <gtest/gtest.h>

#include "my_binding.hpp"
#include "../my_catalogue.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_template.hpp"

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = cat::build(sys, weatherCount());
    TemplateEngine &t = TemplateEngine::instance();
    t.setArchivePath(cat::kArchive);
    t.InitialiseEngine();
    ovKSRenderManager &rm = ovKSRenderManager::instance();
    rm.sessionView = nullptr, rm.session_ = nullptr, rm.outputImage = nullptr, rm.currentRender = ovRefPtr<ovRender>();
    rm.reset(false);
    ovLightingManager::instance().reset();
    ovEnvironmentManager::instance().reset();
    ovImageControlManager::instance().reset();
  }
  void TearDown() override {
    // The binding's end, as before the system's terminate (materials, session and
    // factories go): nothing of this test's stand-in system stays in the singletons.
    ovExecutionEngine::instance().terminate();
    ovExecutionEngine::converterMaker() = nullptr;
    ovKSRenderManager::instance().Clear();  // the render methods this test made
  }
  virtual int weatherCount() const { return 3; }
  // A session with a session view, as the first render's set-up leaves them.
  fake::Entity *withView() {
    ovKSRenderManager &rm = ovKSRenderManager::instance();
    rm.setupEnvironment(static_cast<void *>(nullptr));
    return fake::F(rm.sessionView);
  }
  int renderSessions() const {
    int n = 0;
    for (const fake::Entity *s : sys.sessions) n += s->name == "SketchUp Export";
    return n;
  }
  fake::Entity *session() { return fake::F(ovKSRenderManager::instance().session()); }
  fake::Entity *scene() { return fake::F(static_cast<_KtEntity *>(session()->vars[ks::kSessionScene].value.ptr)); }

  fake::System sys;
  cat::Catalogue c{};
};

#endif /* KI_MY_BINDING_FIXTURE_HPP */
