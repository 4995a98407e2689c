// The host document converted into the binding: the example room through the
// execution engine's converter reaches the stand-in rendering system.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>

#include "../../../kihost/tests/refusing_document.hpp"
#include "host_model.hpp"
#include "kidrvmy.h"
#include "my_binding.hpp"
#include "../my_catalogue.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_plugin.hpp"
#include "my_scene_preparation.hpp"
#include "binding/my_ks_adapters.hpp"

namespace {

using fake::Entity;
using fake::F;

std::string material_name(const fake::Prim *p) {
  auto it = p->entities.find(3);
  return it == p->entities.end() || !it->second ? "(none)" : it->second->name;
}

std::vector<std::string> g_console;
void record(const char *text) { g_console.push_back(text); }

// The execution engine started on the stand-in system with the host converter.
ovExecutionEngine &started(fake::System &sys) {
  cat::build(sys);
  ovApplicationInfo::instance().setRootPath("/fake");
  ovExecutionEngine::converterMaker() = [](ovKSEngine *e) { return ovKSMakeHostConverter(e, record); };
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  engine.initialise();
  return engine;
}

struct Room {
  Room() {
    doc.get()->Release();  // the holder keeps the one reference
  }
  std::shared_ptr<host::Model> model = host::load_json_file(KIDRVMY_EXAMPLE_ROOM);
  CComPtr<ISkpDocument> doc{host::make_document(model)};
};

std::size_t list_length(const _pref *list) {
  std::size_t n = 0;
  if (const _pref *r = list) do {
      r = r->next, ++n;
    } while (r != list);
  return n;
}

TEST(HostConversion, TheExampleRoomReachesTheRenderingSystem) {
  fake::System sys;
  ovExecutionEngine &engine = started(sys);
  ASSERT_TRUE(engine.initialised());
  Room room;
  engine.setCurrentDoc(room.doc.get(), KIDRVMY_EXAMPLE_ROOM);

  RenderWrapper &road = RenderWrapper::instance();
  RenderWrapper::renderBody() = nullptr;
  road.createNotificationHandler();
  int window = 0;
  road.corvaneStandardRender(&window, false);
  while (!road.isFinished()) std::this_thread::yield();
  road.waitOnPreviousRender();

  // The primitives the session was handed, each face with its material's entity.
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  Entity *session = F(rm.session());
  ASSERT_FALSE(session->primLists.empty());
  const _pref *list = session->primLists.back();
  std::multiset<std::string> materials;
  ASSERT_NE(list, nullptr);
  const _pref *r = list;
  do {  // a list's handle is its last node, whose next is the first
    r = r->next;
    materials.insert(material_name(static_cast<const fake::Prim *>(r->datum)));
  } while (r != list);
  EXPECT_EQ(materials.count("Red"), 6u);
  EXPECT_EQ(materials.count("Grey"), 2u);         // the wall and the floor, each one two-sided
  EXPECT_EQ(materials.count("Point Light"), 4u);  // the lamp's faces carry its light's material
  EXPECT_EQ(materials.count("(none)"), 0u);
  r = list;
  do {  // every vertex with its texture coordinates, the lamp's faces neither casting nor receiving shadows
    r = r->next;
    const auto *prim = static_cast<const fake::Prim *>(r->datum);
    EXPECT_EQ(prim->properties, std::vector<KtNat32>{0x40a});
    EXPECT_EQ(prim->texcoords.size(), prim->vertices.size());
    const bool lamp = material_name(prim) == "Point Light";
    EXPECT_EQ(prim->castsShadow, !lamp);
    // a face of one material is one primitive seen from both sides; the lamp's faces are one-sided
    EXPECT_EQ(prim->sidedness, !lamp) << material_name(prim);
  } while (r != list);
  EXPECT_TRUE(rm.lastRenderDone);

  // The lamp: one model light of the point-light template.
  auto *lighting = static_cast<ovKSLightingManagerAdapterImpl *>(ovLightingManager::instance().adapter->impl())->ks();
  ASSERT_NE(lighting->modelLights, nullptr);
  std::vector<Entity *> lamps = F(lighting->modelLights)->childrenOf(ks::kClassLight);
  ASSERT_EQ(lamps.size(), 1u);
  EXPECT_EQ(lamps[0]->shader, ks::kShaderPointLight);
  // The camera: a perspective pinhole view of 35 degrees, handed to the engine.
  ASSERT_FALSE(sys.pinholes.empty());
  const fake::Pinhole &p = sys.pinholes.back();
  EXPECT_FLOAT_EQ(p.from.x, 12.5f);
  EXPECT_FLOAT_EQ(p.from.y, -30.0f);
  EXPECT_FLOAT_EQ(p.to.y, 2.5f);
  EXPECT_FLOAT_EQ(p.up.z, 1.0f);
  EXPECT_EQ(p.projection, 2);
  EXPECT_DOUBLE_EQ(p.dimension, 35.0);
  EXPECT_EQ(engine.engine()->view, p.view);
  EXPECT_EQ(sys.openglViews, 0);

  EXPECT_EQ(sys.texturePurges, 1);
  EXPECT_FALSE(g_console.empty());  // the material texts went to the host's console
  KSTerminate();
}

TEST(HostConversion, AHostRefusalLeavesNoPrimitivesAndTheNextConversionWorks) {
  fake::System sys;
  ovExecutionEngine &engine = started(sys);
  Entity *session = F(ovKSRenderManager::instance().session());
  std::unique_ptr<skToApp> made(ovKSMakeHostConverter(engine.engine(), record));
  auto *converter = static_cast<ovKSHostConverter *>(made.get());
  RefusingDoc refusing;
  converter->setCurrentDoc(&refusing);
  converter->pushModel();
  EXPECT_NE(converter->lastError().find("code -2147467259"), std::string::npos) << converter->lastError();
  EXPECT_EQ(converter->inheritance().depth(), 0u);
  ASSERT_FALSE(session->primLists.empty());
  EXPECT_EQ(session->primLists.back(), nullptr);

  Room room;
  converter->setCurrentDoc(room.doc.get());
  converter->pushModel();
  EXPECT_EQ(converter->lastError(), "");
  EXPECT_EQ(list_length(session->primLists.back()), 12u);
  EXPECT_FLOAT_EQ(converter->smallThreshold(), 39.0f);  // no session view: the converter's own

  // A radiosity reference in the session view gives the small-object size.
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  rm.sessionView = ks::calls().KiEntityCreateSessionView("Main View", fake::E(session), nullptr, nullptr, nullptr);
  Entity *view = F(rm.sessionView);
  Entity *ref = sys.make("Component", 16, view);
  ref->args[0x6de] = ki::data_float(5.0f);
  converter->pushModel();
  EXPECT_FLOAT_EQ(converter->smallThreshold(), 5.0f);
  rm.sessionView = nullptr;
  KSTerminate();
}

// A model of many faces: one triangle's definition placed `instances` times.
struct FannedOut {
  explicit FannedOut(int instances) {
    std::string json = R"({"definitions": [{"name": "D", "entities": {"faces": [{"outer": [[0, 0, 0], [1, 0, 0], [0, 0, 1]]}]}}],
                          "entities": {"instances": [)";
    for (int i = 0; i < instances; ++i) json += std::string(i ? ", " : "") + R"({"definition": "D"})";
    json += "]}}";
    model = host::load_json_text(json, ".");
    doc = CComPtr<ISkpDocument>(host::make_document(model));
    doc.get()->Release();  // the holder keeps the one reference
  }
  std::shared_ptr<host::Model> model;
  CComPtr<ISkpDocument> doc;
};

// What the walk's progress step asks may end it: a stop, or memory that runs out
// while it works. Either way the session keeps no primitive of it, the reason is
// kept, the render that was to follow is interrupted, and the next conversion works.
TEST(HostConversion, AWalkEndedMidwayLeavesNoPrimitivesAndInterruptsItsRender) {
  fake::System sys;
  ovExecutionEngine &engine = started(sys);
  Entity *session = F(ovKSRenderManager::instance().session());
  std::unique_ptr<skToApp> made(ovKSMakeHostConverter(engine.engine(), record));
  auto *converter = static_cast<ovKSHostConverter *>(made.get());
  FannedOut fan(100);
  converter->setCurrentDoc(fan.doc.get());
  static int asked;
  struct Case {
    const char *what;
    bool (*query)();
    const char *error;
    int asks;  // the stops answered before the walk ended
  } cases[] = {
      {"a stop at the third step", [] { return ++asked == 3; }, "interrupted", 3},
      {"memory running out", []() -> bool { throw std::bad_alloc(); }, "out of memory", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    asked = 0;
    MyKcExSesmanNotification::instance().SetInterrupted(0);
    skToApp::stopRequested = c.query;
    converter->pushModel();
    skToApp::stopRequested = nullptr;
    EXPECT_EQ(converter->lastError(), c.error);
    EXPECT_EQ(converter->inheritance().depth(), 0u);
    ASSERT_FALSE(session->primLists.empty());
    EXPECT_EQ(session->primLists.back(), nullptr);
    EXPECT_TRUE(MyKcExSesmanNotification::instance().IsInterrupted());
    EXPECT_EQ(asked, c.asks) << "asked at every progress step until it answered";
  }
  MyKcExSesmanNotification::instance().SetInterrupted(0);
  converter->pushModel();
  EXPECT_EQ(converter->lastError(), "");
  EXPECT_EQ(list_length(session->primLists.back()), 100u);
  EXPECT_FALSE(MyKcExSesmanNotification::instance().IsInterrupted());
  KSTerminate();
}

// Each conversion copies the catalogue's three radiosity references: "Component Double
// Sided" and then "Component" go into the session, "Double Sided" only onto primitives.
TEST(HostConversion, TheRadiosityReferencesAreCopiedAndTwoOfThemAttached) {
  fake::System sys;
  const cat::Catalogue c = cat::build(sys);
  Entity *refinements = c.root->child("Radiosity Refinements");
  ASSERT_NE(refinements, nullptr);
  for (const char *name : {"Component", "Component Double Sided", "Double Sided"}) sys.make(name, 16, refinements);
  ovApplicationInfo::instance().setRootPath("/fake");
  ovExecutionEngine::converterMaker() = [](ovKSEngine *e) { return ovKSMakeHostConverter(e, record); };
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  engine.initialise();
  Entity *session = F(ovKSRenderManager::instance().session());
  std::unique_ptr<skToApp> converter(ovKSMakeHostConverter(engine.engine(), record));
  Room room;
  converter->setCurrentDoc(room.doc.get());
  for (int conversion = 1; conversion <= 2; ++conversion) {
    converter->pushModel();
    std::vector<std::string> attached;
    for (const Entity *e : session->childrenOf(16)) attached.push_back(e->name);
    std::vector<std::string> expected;
    for (int k = 0; k < conversion; ++k) expected.insert(expected.end(), {"Component Double Sided", "Component"});
    EXPECT_EQ(attached, expected) << "conversion " << conversion;
  }
  // The box's faces are in no small instance: each is one primitive with "Double Sided".
  const _pref *list = session->primLists.back();
  ASSERT_NE(list, nullptr);
  int box = 0;
  const _pref *r = list;
  do {
    r = r->next;
    const auto *prim = static_cast<const fake::Prim *>(r->datum);
    if (material_name(prim) != "Red") continue;
    ++box;
    auto ref = prim->entities.find(0x10);
    ASSERT_NE(ref, prim->entities.end());
    EXPECT_EQ(ref->second->name, "Double Sided");
    EXPECT_EQ(ref->second->parent, nullptr);
  } while (r != list);
  EXPECT_EQ(box, 6);
  KSTerminate();
}

// A document of one face whose host options are the JSON given.
struct WithOptions {
  explicit WithOptions(const std::string &options) {
    model = host::load_json_text(R"({"options": )" + options +
                                     R"(, "entities": {"faces": [{"outer": [[0, 0, 0], [1, 0, 0], [0, 0, 1]]}]}})",
                                 ".");
    doc = CComPtr<ISkpDocument>(host::make_document(model));
    doc.get()->Release();  // the holder keeps the one reference
  }
  std::shared_ptr<host::Model> model;
  CComPtr<ISkpDocument> doc;
};

int session_controls(const Entity *session, KtNat32 key) {
  int n = 0;
  for (const auto &[k, value] : session->controls) n += k == key;
  return n;
}

// The host's options read again for a quick update reach the engine and the environment
// settings at once; the units are set when the options name them.
TEST(HostConversion, OptionsReadAgainReachTheEngineAndTheHostColours) {
  fake::System sys;
  ovExecutionEngine &engine = started(sys);
  Entity *session = F(ovKSRenderManager::instance().session());
  std::unique_ptr<skToApp> converter(ovKSMakeHostConverter(engine.engine(), record));
  WithOptions red(R"({"RenderingOptions": {"BackgroundColor": 255, "SkyColor": 0}})");
  converter->setCurrentDoc(red.doc.get());
  converter->pushModel();
  const ovKSEngine &e = *engine.engine();
  const ovColourSet &host = ovEnvironmentManager::instance().hostColours;
  EXPECT_FLOAT_EQ(e.backgroundColour[0], 1);
  EXPECT_FLOAT_EQ(host.ground[0], 1);
  EXPECT_EQ(session_controls(session, 0x50007), 0) << "no length unit read, no unit settings";

  WithOptions blue(R"({"RenderingOptions": {"BackgroundColor": 16711680, "SkyColor": 65280, "LengthUnit": 2}})");
  converter->setCurrentDoc(blue.doc.get());
  converter->doWalk();
  EXPECT_FLOAT_EQ(e.backgroundColour[0], 0);
  EXPECT_FLOAT_EQ(e.backgroundColour[2], 1);
  EXPECT_FLOAT_EQ(e.skyColour[1], 1);
  EXPECT_FLOAT_EQ(host.ground[2], 1);
  EXPECT_FLOAT_EQ(host.horizonGround[0], 0.3f);
  EXPECT_FLOAT_EQ(host.sky[1], 1);
  EXPECT_FLOAT_EQ(host.horizonSky[0], 0.666f);
  EXPECT_EQ(session_controls(session, 0x50007), 1);
  EXPECT_EQ(session_controls(session, 0x20005), 1);
  KSTerminate();
}

TEST(HostConversion, TheCameraKindDecidesTheView) {
  struct Case {
    bool parallel, imagePlane;
    int projection;
    double dimension;  // the camera's height value (15 in the example) or its field of view
    int openglViews;
  };
  const Case cases[] = {{false, false, 2, 35.0, 0}, {true, false, 1, 15.0, 0}, {false, true, 2, 35.0, 1}};
  for (const Case &c : cases) {
    fake::System sys;
    ovExecutionEngine &engine = started(sys);
    std::unique_ptr<skToApp> converter(ovKSMakeHostConverter(engine.engine(), record));
    Room room;
    room.model->camera.parallel = c.parallel;
    room.model->camera.imagePlane = c.imagePlane;
    converter->setCurrentDoc(room.doc.get());
    EXPECT_EQ(converter->createView(640, 480), 0);
    ASSERT_EQ(sys.pinholes.size(), 1u) << c.parallel << c.imagePlane;
    EXPECT_EQ(sys.pinholes[0].projection, c.projection);
    EXPECT_DOUBLE_EQ(sys.pinholes[0].dimension, c.dimension);
    EXPECT_EQ(sys.openglViews, c.openglViews);
    EXPECT_EQ(engine.engine()->view, sys.pinholes[0].view);
  }
  KSTerminate();
}

}  // namespace
