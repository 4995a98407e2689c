// The host stand-in's Ruby with the plug-in loaded: the model object, the companion
// functions, model names reaching Ruby only as strings, another document clearing
// the rendered scene, and the command line saving what a bound renderer drew.
#include <gtest/gtest.h>

#include <ruby.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "../fake_scene.hpp"
#include "host_ruby.hpp"
#include "kidrvmy.h"
#include "my_plugin.hpp"
#include "ruby_harness.hpp"

namespace {

// Drives the plug-in from both sides, Ruby text through the harness and C++ calls on the Corvane
// singleton, then checks what reached the other side. Tests write a model file, open or render it
// by Ruby, and read back attributes, a fake scene's lights or the saved picture. The interpreter,
// the singletons and the renderBody slot outlive a test, so each test sets the state it depends
// on. The material's name below holds a quote and a Ruby assignment: $pwned would become 1 if the
// name were ever run as code.
const char *kModel = R"({
  "materials": [{"name": "Q\"); $pwned = 1; (\"", "color": [10, 20, 30]}],
  "definitions": [{"name": "Lamp", "entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}}],
  "entities": {"instances": [{"definition": "Lamp"}]},
  "view": [32, 24]})";

TEST(RubyStandIn, TheModelObjectAndTheCompanionFunctions) {
  Ruby r;
  const std::string dir = temp_dir(), path = write(dir, "m.json", kModel);
  // eval returns Ruby's inspect text, so a string comes back inside quotes and nil as the word
  // nil.
  EXPECT_EQ(r.eval("$m = Sketchup.open_file('" + path + "'); $m.path"), "\"" + path + "\"");
  Corvane &c = Corvane::instance();
  ASSERT_EQ(c.getSketchupInfo(), 0);
  ASSERT_NE(c.currentDoc, nullptr);
  EXPECT_EQ(c.currentPath, path);
  // skpdoc comes back as decimal text; an error message in its place would make stol throw and
  // fail the test here.
  auto model = host::model_of(std::stol(r.eval("$m.skpdoc")));
  ASSERT_TRUE(model);
  // The light dialog's store, read back by the conversion.
  const long instance = model->entities.instances[0].id;
  const float colour[3] = {1, 0, 0.5f};
  Corvane::applyLightComponentInfo(0.5f, 40, "Spot \"Light\"", 900, colour, 1, 1, &instance);
  CComPtr<ISkpDocument> doc(c.currentDoc);
  FakeScene scene;
  skToApp converter(&scene);
  converter.setCurrentDoc(doc);
  converter.pushModel();
  // The model places Lamp once, so one light is expected. The count is asserted before lights[0]
  // is read.
  ASSERT_EQ(scene.lights.size(), 1u);
  EXPECT_EQ(scene.lights[0].templateName, "Spot \"Light\"");
  EXPECT_FLOAT_EQ(scene.lights[0].dimmer, 0.5f);
  EXPECT_FLOAT_EQ(scene.lights[0].intensity, 900);
  // The blue of 0.5 gives 0.5 * 255 = 127.5, cut to byte 127. The expected value takes half a step
  // off, 126.5 / 255 = 0.496, and raises it to 2.2, about 0.214, where the plain 0.5 would give
  // about 0.218.
  EXPECT_FLOAT_EQ(scene.lights[0].colour[2], static_cast<float>(std::pow(126.5 / 255, 2.2)));  // byte 127, decoded
  // The material dialog's store: the finish stays the text it was.
  const long material = model->materials[0].id;
  Corvane::setMaterial(static_cast<int>(material), "wood\"); $pwned = (1", -40, 50, 130);
  EXPECT_EQ(r.eval("$m.get_attribute(" + std::to_string(material) + ", 'corvane', 'finish')"),
            "\"wood\\\"); $pwned = (1\"");
  EXPECT_EQ(r.eval("$m.get_attribute(" + std::to_string(material) + ", 'corvane', 'bumpiness')"), "-40");
  // Ruby reads a global that was never set as nil, so this holds only while neither the material's
  // name nor the finish has been evaluated.
  EXPECT_EQ(r.eval("$pwned"), "nil");
  // The Help menu item.
  r.eval("MyExt.CVDoCorvaneAbout()");
  EXPECT_EQ(r.eval("UI.menu('Help').items.map(&:first)"), "[\"About Vemra Lustrel\"]");
}

TEST(RubyStandIn, ModelNamesReachRubyOnlyAsStrings) {
  Ruby r;
  const std::string dir = temp_dir(), path = write(dir, "q.json", kModel);
  r.eval("Sketchup.open_file('" + path + "')");
  Corvane &c = Corvane::instance();
  ASSERT_EQ(c.getSketchupInfo(), 0);
  // Sends the converter's messages on to the real interpreter, so the names pass through the same
  // command path as in the plug-in.
  struct PrintingScene : FakeScene {
    void rubyPrint(const char *text) override { Corvane::sendRubyCommand(text); }
  } scene;
  skToApp converter(&scene);
  converter.setCurrentDoc(CComPtr<ISkpDocument>(c.currentDoc));
  // Output goes to a string while the materials are written. The text must be fetched before
  // $stdout is put back, and it is put back because later tests share this interpreter.
  r.eval("$saved = $stdout; $stdout = StringIO.new");
  converter.WriteMaterials();
  const std::string printed = r.eval("$stdout.string");
  r.eval("$stdout = $saved");
  // The printed text is itself seen through inspect, which puts a backslash before each quote: the
  // name's Q"); appears as Q\"); here.
  EXPECT_NE(printed.find("The name of the material is : Q\\\"); $pwned = 1; (\\\""), std::string::npos) << printed;
  EXPECT_EQ(r.eval("$pwned"), "nil");
}

TEST(RubyStandIn, AnotherDocumentClearsTheRenderedScene) {
  Ruby r;
  const std::string dir = temp_dir();
  r.eval("Sketchup.open_file('" + write(dir, "a.json", kModel) + "')");
  Corvane &c = Corvane::instance();
  c.getSketchupInfo();
  // Set only after the first getSketchupInfo has made a.json the current document; set earlier,
  // that call could itself count as a change of document. b.json has the same contents, so it is
  // the document opened that matters and not what is in it.
  RenderWrapper::instance().sceneRendered = true;
  c.getSketchupInfo();  // the same document
  EXPECT_TRUE(RenderWrapper::instance().sceneRendered);
  r.eval("Sketchup.open_file('" + write(dir, "b.json", kModel) + "')");
  c.getSketchupInfo();
  EXPECT_FALSE(RenderWrapper::instance().sceneRendered);
}

// A stand-in renderer: a picture of the view size whose rows depend only on the row.
void paint(const renderParam &) {
  cRGBImage *image = cRGBImage::instance();
  const int w = 32, h = 24;
  image->initBuffer(w, h);
  std::string row(static_cast<std::size_t>(w) * 3, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<char>(200);
      // The largest values are 23 * 10 = 230 here and 31 * 8 = 248 below, so no byte wraps.
      // Nothing depends on threads or quality, which lets the saved files be compared byte for
      // byte.
      row[3 * x + 1] = static_cast<char>(y * 10);
      row[3 * x + 2] = static_cast<char>(x * 8);
    }
    image->addScanline(y, row.data());
  }
  Corvane::instance().initRenderWindow(image);
}

// A file that can't be opened gives an empty string, so callers check the size before indexing or
// trusting a comparison.
std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CommandLine, StatusesAndThePictureOfABoundRenderer) {
  Ruby r;
  const std::string dir = temp_dir(), model = write(dir, "m.json", kModel);
  // args is Ruby source for an array, pasted into the call as it stands, so a path with a single
  // quote in it would break the literal.
  auto run = [&](const std::string &args) {
    return r.eval("Vemra.run(" + args + ", '" + dir + "')");
  };
  EXPECT_EQ(run("['render', '" + model + "', '--quality', 'best', '-o', 'x.png']"), "2");
  EXPECT_EQ(run("['render', '" + model + "', '--quality', 'preview', '-o', 'x.bmp']"), "1");
  EXPECT_EQ(run("['render', '" + model + "', '--quality', 'preview', '--threads', '0', '-o', 'x.png']"), "2");
  EXPECT_EQ(run("['draw', '" + model + "']"), "2");
  EXPECT_EQ(run("['render', '" + write(dir, "bad.json", "{\"view\": [0, 1]}") + "', '--quality', 'preview', '-o', 'x.png']"),
            "1");
  // With no renderer bound the command ends with status 3, apart from the 1 and 2 above, and must
  // leave no picture behind.
  RenderWrapper::renderBody() = nullptr;
  EXPECT_EQ(run("['render', '" + model + "', '--quality', 'standard', '-o', '" + dir + "/none.png']"), "3");
  EXPECT_NE(access((dir + "/none.png").c_str(), F_OK), 0);

  RenderWrapper::renderBody() = paint;
  for (const char *q : {"preview", "standard", "presentation"}) {
    for (const char *threads : {"1", "8"}) {
      const std::string out = dir + "/" + q + threads + ".png";
      EXPECT_EQ(run(std::string("['render', '") + model + "', '--quality', '" + q + "', '--threads', '" + threads +
                    "', '-o', '" + out + "']"),
                "0")
          << q;
      // --threads reaches the render settings' worker threads.
      ASSERT_NE(ovRenderManager::instance(), nullptr);
      EXPECT_EQ(ovRenderManager::instance()->threads, std::stoi(threads));
      const std::string png = read_all(out);
      ASSERT_GT(png.size(), 24u) << q;
      EXPECT_EQ(png.substr(1, 3), "PNG");
      // A PNG starts with 8 signature bytes, then a 4-byte length and the 4-byte chunk type, so
      // the width fills bytes 16 to 19 and the height 20 to 23, highest byte first. Sizes under
      // 256 show in the last byte of each.
      EXPECT_EQ(static_cast<unsigned char>(png[19]), 32u);  // width in the header
      EXPECT_EQ(static_cast<unsigned char>(png[23]), 24u);  // height
    }
    // Both files passed the size check in the loop above, so two missing files can't count as
    // equal.
    EXPECT_EQ(read_all(dir + "/" + q + "1.png"), read_all(dir + "/" + q + "8.png"));
  }
  // Standard unless --quality says otherwise, and the options may come first.
  EXPECT_EQ(run("['--quiet', '--threads', '2', 'render', '" + model + "', '-o', '" + dir + "/first.png']"), "0");
  EXPECT_EQ(ovRenderManager::instance()->threads, 2);
  // Compares with a file the loop left behind, so this must come after it.
  EXPECT_EQ(read_all(dir + "/first.png"), read_all(dir + "/standard1.png"));
  RenderWrapper::renderBody() = nullptr;
}

// The command line converts its model once: once the render command has made the
// scene, the model's faces are let go (the scene holds their primitives); what holds
// faces stays.
TEST(CommandLine, LetsGoOfTheFacesOnceTheirSceneIsMade) {
  Ruby r;
  const std::string dir = temp_dir(), model = write(dir, "faces.json", R"({
    "definitions": [{"name": "Lamp", "entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}}],
    "entities": {"faces": [{"outer": [[0,0,1],[1,0,1],[0,1,1]]}],
                 "groups": [{"entities": {"faces": [{"outer": [[0,0,2],[1,0,2],[0,1,2]]}]}}],
                 "instances": [{"definition": "Lamp"}]},
    "view": [32, 24]})");
  // A model that is gone gives -1, so it can't be mistaken for one whose faces were let go, which
  // gives 0.
  auto faces = [&] {
    std::shared_ptr<host::Model> m = host::model_of(std::stol(r.eval("Sketchup.active_model.skpdoc")));
    if (!m) return -1L;
    return host::count_faces(*m);
  };
  // A bound renderer is needed for the render to end in status 0. The slot is cleared again after
  // the loop, so that paint does not stay bound for later tests.
  RenderWrapper::renderBody() = paint;
  for (const char *q : {"preview", "standard", "presentation"}) {
    EXPECT_EQ(r.eval("Vemra.run(['render', '" + model + "', '--quality', '" + q + "', '-o', '" + dir + "/" + q +
                     ".png'], '" + dir + "')"),
              "0")
        << q;
    EXPECT_EQ(faces(), 0) << q;
  }
  RenderWrapper::renderBody() = nullptr;
  std::shared_ptr<host::Model> m = host::model_of(std::stol(r.eval("Sketchup.active_model.skpdoc")));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entities.groups.size(), 1u);
  EXPECT_EQ(m->entities.instances.size(), 1u);
  EXPECT_EQ(m->definitions.size(), 1u);
}

}  // namespace
