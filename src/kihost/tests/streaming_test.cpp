// The JSON model read as it is parsed against the same file read through a tree of
// the whole document: the same model (ids, order, values) and the same refusals, for
// files the streaming reader takes on its own and for those it hands over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "host_model.hpp"
#include "ki_fault.hpp"

namespace {

void same_variant(const SkpVariant &a, const SkpVariant &b, const std::string &where) {
  EXPECT_EQ(a.vt, b.vt) << where;
  EXPECT_EQ(a.lVal, b.lVal) << where;
  EXPECT_EQ(a.dblVal, b.dblVal) << where;
  EXPECT_EQ(a.bstrVal, b.bstrVal) << where;
}

void same_attributes(const host::Attributes &a, const host::Attributes &b, const std::string &where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name) << where;
    ASSERT_EQ(a[i].values.size(), b[i].values.size()) << where;
    for (std::size_t k = 0; k < a[i].values.size(); ++k) {
      EXPECT_EQ(a[i].values[k].first, b[i].values[k].first) << where;
      same_variant(a[i].values[k].second, b[i].values[k].second, where + "." + a[i].values[k].first);
    }
  }
}

void same_element(const host::Element &a, const host::Element &b, const std::string &where) {
  EXPECT_EQ(a.id, b.id) << where;
  EXPECT_EQ(a.layer, b.layer) << where;
  EXPECT_EQ(a.material, b.material) << where;
  EXPECT_EQ(a.visible, b.visible) << where;
  EXPECT_EQ(a.castsShadows, b.castsShadows) << where;
  EXPECT_EQ(a.receivesShadows, b.receivesShadows) << where;
  EXPECT_EQ(a.texturable, b.texturable) << where;
}

void same_entities(const host::Entities &a, const host::Entities &b, const std::string &where) {
  ASSERT_EQ(a.faces.size(), b.faces.size()) << where;
  for (std::size_t i = 0; i < a.faces.size(); ++i) {
    const std::string w = where + ".faces[" + std::to_string(i) + "]";
    const host::Face &f = a.faces[i], &g = b.faces[i];
    same_element(f, g, w);
    EXPECT_EQ(f.back, g.back) << w;
    EXPECT_TRUE(f.loops == g.loops) << w;
    EXPECT_TRUE(f.mesh == g.mesh) << w;
  }
  ASSERT_EQ(a.images.size(), b.images.size()) << where;
  for (std::size_t i = 0; i < a.images.size(); ++i) {
    const std::string w = where + ".images[" + std::to_string(i) + "]";
    same_element(a.images[i], b.images[i], w);
    EXPECT_EQ(a.images[i].transform, b.images[i].transform) << w;
    EXPECT_EQ(a.images[i].width, b.images[i].width) << w;
    EXPECT_EQ(a.images[i].height, b.images[i].height) << w;
    EXPECT_EQ(a.images[i].normal, b.images[i].normal) << w;
    EXPECT_EQ(a.images[i].file, b.images[i].file) << w;
  }
  ASSERT_EQ(a.groups.size(), b.groups.size()) << where;
  for (std::size_t i = 0; i < a.groups.size(); ++i) {
    const std::string w = where + ".groups[" + std::to_string(i) + "]";
    same_element(a.groups[i], b.groups[i], w);
    EXPECT_EQ(a.groups[i].transform, b.groups[i].transform) << w;
    same_entities(*a.groups[i].entities, *b.groups[i].entities, w + ".entities");
  }
  ASSERT_EQ(a.instances.size(), b.instances.size()) << where;
  for (std::size_t i = 0; i < a.instances.size(); ++i) {
    const std::string w = where + ".instances[" + std::to_string(i) + "]";
    same_element(a.instances[i], b.instances[i], w);
    EXPECT_EQ(a.instances[i].transform, b.instances[i].transform) << w;
    EXPECT_EQ(a.instances[i].definition, b.instances[i].definition) << w;
    same_attributes(a.instances[i].attributes, b.instances[i].attributes, w);
  }
}

void same_model(const host::Model &a, const host::Model &b) {
  EXPECT_EQ(a.version, b.version);
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    EXPECT_EQ(a.layers[i].id, b.layers[i].id);
    EXPECT_EQ(a.layers[i].name, b.layers[i].name);
    EXPECT_EQ(a.layers[i].visible, b.layers[i].visible);
  }
  ASSERT_EQ(a.materials.size(), b.materials.size());
  for (std::size_t i = 0; i < a.materials.size(); ++i) {
    const host::Material &x = a.materials[i], &y = b.materials[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.hasColor, y.hasColor);
    EXPECT_EQ(x.color, y.color);
    EXPECT_EQ(x.hasAlpha, y.hasAlpha);
    EXPECT_EQ(x.alpha, y.alpha);
    EXPECT_EQ(x.texture, y.texture);
    same_attributes(x.attributes, y.attributes, "materials." + x.name);
  }
  ASSERT_EQ(a.definitions.size(), b.definitions.size());
  for (std::size_t i = 0; i < a.definitions.size(); ++i) {
    EXPECT_EQ(a.definitions[i].id, b.definitions[i].id);
    EXPECT_EQ(a.definitions[i].name, b.definitions[i].name);
    same_entities(a.definitions[i].entities, b.definitions[i].entities, "definitions." + a.definitions[i].name);
  }
  same_entities(a.entities, b.entities, "entities");
  ASSERT_EQ(a.options.size(), b.options.size());
  for (std::size_t i = 0; i < a.options.size(); ++i) {
    EXPECT_EQ(a.options[i].name, b.options[i].name);
    ASSERT_EQ(a.options[i].values.size(), b.options[i].values.size());
    for (std::size_t k = 0; k < a.options[i].values.size(); ++k) {
      EXPECT_EQ(a.options[i].values[k].first, b.options[i].values[k].first);
      same_variant(a.options[i].values[k].second, b.options[i].values[k].second, a.options[i].values[k].first);
    }
  }
  EXPECT_EQ(a.camera.eye, b.camera.eye);
  EXPECT_EQ(a.camera.target, b.camera.target);
  EXPECT_EQ(a.camera.up, b.camera.up);
  EXPECT_EQ(a.camera.fov, b.camera.fov);
  EXPECT_EQ(a.camera.width, b.camera.width);
  EXPECT_EQ(a.camera.height, b.camera.height);
  EXPECT_EQ(a.camera.parallel, b.camera.parallel);
  EXPECT_EQ(a.camera.imagePlane, b.camera.imagePlane);
  EXPECT_EQ(a.camera.offsetX, b.camera.offsetX);
  EXPECT_EQ(a.camera.offsetY, b.camera.offsetY);
  EXPECT_EQ(a.camera.scale, b.camera.scale);
  EXPECT_EQ(a.viewWidth, b.viewWidth);
  EXPECT_EQ(a.viewHeight, b.viewHeight);
  EXPECT_EQ(a.sun.latitude, b.sun.latitude);
  EXPECT_EQ(a.sun.longitude, b.sun.longitude);
  EXPECT_EQ(a.sun.north, b.sun.north);
  EXPECT_EQ(a.sun.time, b.sun.time);
  EXPECT_EQ(a.sun.direction, b.sun.direction);
  EXPECT_EQ(a.selection, b.selection);
  EXPECT_EQ(a.nextId, b.nextId);
}

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Models the streaming reader takes on its own, and models it hands over (sections
// after the faces that name them, definitions named before they are read, keys given
// twice, values of another kind where the whole-document reader has its own answer).
const char *const kModels[] = {
    // Every kind of value, in the usual order.
    R"({"version": "7.1",
        "layers": [{"name": "Layer0"}, {"name": "Back", "visible": false}],
        "materials": [{"name": "Red", "color": [255, 0, 16], "alpha": 0.5, "texture": "wood.jpg",
                       "attributes": {"corvane": {"finish": "Gloss", "bumpiness": -40, "on": true, "k": 0.25}}},
                      {"name": "Blue", "color": [0, 0, 255]}],
        "definitions": [{"name": "Lamp", "entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[1,1,0]], "front": "Red"}],
                                                      "instances": [{"definition": "Bulb"}]}},
                        {"name": "Bulb", "entities": {"faces": [{"outer": [[0,0,1],[1,0,1],[0,1,1]]}]}}],
        "entities": {
          "faces": [{"outer": [[0,0,0],[2,0,0],[2,2,0],[0,2,0]], "holes": [[[0.5,0.5,0],[0.5,1,0],[1,1,0],[1,0.5,0]]],
                     "material": "Blue", "front": "Red", "back": "Blue", "layer": "Back", "visible": false,
                     "castsShadows": false, "receivesShadows": false, "texturable": false, "note": {"x": [1, {"y": 2}]}},
                    {"outer": [[0,0,5],[1,0,5],[1,1,5]], "material": "Blue", "front": null, "layer": null},
                    {"holes": [], "outer": [[0,0,6],[1,0,6],[1e2,1,6],[-3,1,6]], "extra": [[1, 2], 3]}],
          "images": [{"file": "/tmp/a.jpg", "translate": [1, 2, 3], "width": 2, "height": 3, "normal": [0, 0, 1]}],
          "groups": [{"material": "Red", "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1],
                      "entities": {"faces": [{"outer": [[0,0,0],[0,1,0],[0,1,1]]}],
                                   "groups": [{"entities": {"faces": [{"outer": [[1,0,0],[1,1,0],[1,1,1]]}]}}]}},
                     {"layer": "Back"}],
          "instances": [{"definition": "Lamp", "translate": [1, 2, 3],
                         "attributes": {"corvane": {"light": "Point Light", "lightintensity": 1200}}}],
          "comment": "left alone"},
        "options": {"RenderingOptions": {"BackgroundColor": 16744448, "DrawGround": true, "Fog": 0.5},
                    "UnitsOptions": {"LengthUnit": 4}},
        "camera": {"eye": [1, 2, 3], "target": [0, 0, 0], "up": [0, 0, 1], "fov": 40, "width": 2, "height": 1.5,
                   "parallel": true, "imagePlane": {"offset": [0.1, 0.2], "scale": 2}},
        "view": [320, 240],
        "sun": {"latitude": 52.5, "longitude": -1, "north": 3, "direction": [0, -1, 1], "time": [2024, 3, 1, 9, 30, 0, 1]},
        "selection": [4, 7]})",
    // The entities' lists in another order, the settings first.
    R"({"view": [10, 10], "camera": {"fov": 20}, "materials": [{"name": "M"}],
        "entities": {"instances": [{"definition": "D"}], "groups": [{"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}}],
                     "faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "material": "M"}]},
        "definitions": [{"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}, "name": "D"}]})",
    // Materials after the faces that name them.
    R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "front": "Late"}]}, "materials": [{"name": "Late"}]})",
    // Layers after the entities, with no names used.
    R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}, "layers": [{"name": "First"}]})",
    // A key given twice: the later one holds.
    R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "outer": [[0,0,1],[1,0,1],[0,1,1],[0,0,2]]}]}})",
    R"({"view": [20, 20], "view": [30, 40]})",
    R"({"layers": [{"name": "A"}], "entities": {}, "layers": []})",
    // An instance whose definition is null takes the first definition.
    R"({"definitions": [{"name": "A"}], "entities": {"instances": [{"definition": null}]}})",
    // A number where a name could be: refused by both, below; here a face without
    // anything but its loop, and an empty model.
    R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}})",
    R"({})",
};

TEST(JsonStreaming, FillsTheSameModelAsTheWholeDocument) {
  for (const char *text : kModels) {
    SCOPED_TRACE(text);
    auto streamed = host::load_json_text(text, "/models");
    auto whole = host::load_json_document(text, "/models");
    same_model(*streamed, *whole);
  }
  const std::string room = read_text(KIHOST_EXAMPLE_ROOM);
  ASSERT_FALSE(room.empty());
  same_model(*host::load_json_text(room, "/x"), *host::load_json_document(room, "/x"));
}

// A file of some size comes out as its text does, and cut short it is refused as its
// text is.
TEST(JsonStreaming, AFileGivesTheModelOfItsText) {
  std::string text = R"({"materials": [{"name": "Paint"}], "entities": {"faces": [)";
  for (int i = 0; i < 4000; ++i) {
    if (i) text += ",";
    const std::string x = std::to_string(i * 0.001234567);
    text += R"({"outer": [[)" + x + R"(,0,0],[1,)" + x + R"(,0],[0,1,)" + x + R"(]], "front": "Paint"})";
  }
  text += "]}}";
  ASSERT_GT(text.size(), 3u * 65536u);
  char path[] = "/tmp/kihost-stream-XXXXXX.json";
  const int fd = mkstemps(path, 5);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  auto m = host::load_json_file(path);
  EXPECT_EQ(m->path, path);
  auto whole = host::load_json_document(text, "/tmp");
  same_model(*m, *whole);
  EXPECT_EQ(m->entities.faces.size(), 4000u);
  // A file cut short is refused as its text is.
  text.resize(text.size() - 100000);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::string from_file, from_text;
  try {
    host::load_json_file(path);
  } catch (const host::ModelError &e) {
    from_file = e.what();
  }
  try {
    host::load_json_document(text, "/tmp");
  } catch (const host::ModelError &e) {
    from_text = e.what();
  }
  EXPECT_NE(from_file.find("not JSON"), std::string::npos) << from_file;
  EXPECT_EQ(from_file, "model file: " + std::string(path) + ": " + from_text.substr(std::strlen("model file: ")));
  std::remove(path);
}

// A file that cannot be read (here a directory, which opens, and a missing file) is
// refused with the reason.
TEST(JsonStreaming, RefusesAFileItCannotRead) {
  char dir[] = "/tmp/kihost-stream-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/model.json";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  const std::pair<std::string, const char *> files[] = {{path, "not a regular file"},
                                                        {std::string(dir) + "/missing.json", "No such file or directory"}};
  for (const auto &[p, why] : files) {
    std::string message;
    try {
      host::load_json_file(p);
    } catch (const host::ModelError &e) {
      message = e.what();
    }
    EXPECT_EQ(message, "model file: cannot read " + p + ": " + why);
  }
  rmdir(path.c_str());
  rmdir(dir);
}

// Both readings refuse with the same message: the first fault in the whole-document
// reader's order, not in the file's, and a syntax error after any other fault.
TEST(JsonStreaming, RefusesAsTheWholeDocumentDoes) {
  const char *const texts[] = {
      R"({"entities": {"faces": [{"outer": 5}]}, ])",
      R"({"entities": {"faces": [{}]}, "layers": 5})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "front": 3}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,"x"]]}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1]]}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "visible": 1}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "holes": null}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "holes": [[[0,0,0]]]}]}})",
      R"({"entities": {"faces": {}}})",
      R"({"entities": {"groups": [{"entities": []}]}})",
      R"({"entities": {"instances": [{"definition": "Nowhere"}]}})",
      R"({"entities": {"instances": [{}]}})",
      R"({"definitions": [{"name": "A"}, {"name": "A"}]})",
      R"({"definitions": [{"entities": {}}]})",
      R"({"definitions": {}})",
      R"({"entities": 4})",
      R"({"view": [1, 2], "camera": {"eye": [0]}, "entities": {"faces": [{"outer": []}]}})",
      R"([{"entities": {}}])",
      R"("text")",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,1e999]]}]}})",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    std::string streamed, whole;
    try {
      host::load_json_text(text, ".");
    } catch (const host::ModelError &e) {
      streamed = e.what();
    }
    try {
      host::load_json_document(text, ".");
    } catch (const host::ModelError &e) {
      whole = e.what();
    }
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(streamed, whole);
  }
}

// Both readings of a text: the same message, or the same model.
void same_reading(const std::string &text) {
  std::shared_ptr<host::Model> a, b;
  std::string ea, eb;
  try {
    a = host::load_json_text(text, ".");
  } catch (const host::ModelError &e) {
    ea = e.what();
  }
  try {
    b = host::load_json_document(text, ".");
  } catch (const host::ModelError &e) {
    eb = e.what();
  }
  ASSERT_EQ(ea, eb) << text;
  ASSERT_EQ(a != nullptr, b != nullptr) << text;
  if (a) same_model(*a, *b);
}

// Where the two parses could part: byte order marks, escapes and surrogates, bytes that
// are no UTF-8, control characters, numbers at the edges of their kinds and ranges,
// nesting deeper than a parse may go, and what follows the document. Either both take a
// text and read the same model from it, or both refuse it alike.
TEST(JsonStreaming, AgreesWithTheWholeDocumentAtTheEdgesOfJson) {
  const std::string face = R"({"outer": [[0,0,0],[1,0,0],[0,1,0]]})";
  auto model = [&](const std::string &name, const std::string &number) {
    return R"({"materials": [{"name": )" + name + R"(, "attributes": {"d": {"k": )" + number +
           R"(}}}], "entities": {"faces": [)" + face + "]}}";
  };
  std::vector<std::string> texts = {
      "\xef\xbb\xbf" + model("\"M\"", "1"),
      "\xef\xbb" + model("\"M\"", "1"),
      model(R"("\u00e9\ud83d\ude00\u0000\"\\\/\b\f\n\r\t")", "1"),
      model(R"("\ud800")", "1"),
      model(R"("\udc00")", "1"),
      model(R"("\ud800\u0041")", "1"),
      model(R"("\u12")", "1"),
      model("\"a\x01" "b\"", "1"),
      model("\"a\tb\"", "1"),
      model("\"a\x7f" "b\"", "1"),
      model("\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "1"),
      model("\"\xc0\x80\"", "1"),
      model("\"\xed\xa0\x80\"", "1"),
      model("\"\xf4\x90\x80\x80\"", "1"),
      model("\"\xe2\x82\"", "1"),
      model("\"M\"", "-0"),
      model("\"M\"", "-0.0"),
      model("\"M\"", "0"),
      model("\"M\"", "4294967295"),
      model("\"M\"", "4294967296"),
      model("\"M\"", "-2147483648"),
      model("\"M\"", "-2147483649"),
      model("\"M\"", "9223372036854775807"),
      model("\"M\"", "9223372036854775808"),
      model("\"M\"", "18446744073709551615"),
      model("\"M\"", "18446744073709551616"),
      model("\"M\"", "-9223372036854775808"),
      model("\"M\"", "-9223372036854775809"),
      model("\"M\"", "123456789012345678901234567890"),
      model("\"M\"", "1E+2"),
      model("\"M\"", "1e400"),
      model("\"M\"", "1e-400"),
      model("\"M\"", "0.1000000000000000055511151231257827021181583404541015625"),
      model("\"M\"", "0.0000000000000000000001234567890123456789"),
      model("\"M\"", "0.12345678901234567890"),
      model("\"M\"", "1234567890.1234567890123"),
      model("\"M\"", "-0.99999999999999999999999e-5"),
      model("\"M\"", "2.2250738585072011e-308"),
      model("\"M\"", "01"),
      model("\"M\"", "1."),
      model("\"M\"", ".5"),
      model("\"M\"", "+1"),
      model("\"M\"", "-"),
      model("\"M\"", "NaN"),
      model("\"M\"", "true"),
      model("\"M\"", "nul"),
      R"({"entities": {"faces": [{"outer": [[-0,0,0],[1e0,0,0],[0,1E-0,-0.0]]}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[18446744073709551616,0,0],[0,1,0]]}]}})",
      R"({"entities": {"faces": [{"outer": [[0.1000000000000000055511151231257827021181583404541015625,0,0],[1,0,0],[0,1,0]]}]}})",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}} )",
      R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}} x)",
      R"({"entities": {}}{})",
      R"({"entities": {}},)",
      "{\"entities\":\v{}}",
      "{\"entities\":\f{}}",
      "\n\r\t {\"entities\": {}}\n",
      "",
      "   ",
  };
  for (const int depth : {100, 1100, 3000}) {
    texts.push_back(R"({"entities": {"note": )" + std::string(depth, '[') + std::string(depth, ']') + R"(, "faces": [)" +
                    face + "]}}");
  }
  for (const std::string &text : texts) {
    same_reading(text);
    if (HasFatalFailure()) return;
  }
}

// Texts cut, bytes changed, dropped and doubled at random places of the models above:
// whatever each becomes, both readings agree on it.
TEST(JsonStreaming, AgreesWithTheWholeDocumentOnDamagedTexts) {
  std::mt19937 random(51);
  const std::string alphabet = "{}[]\",:\\ 0123456789.eE+-truefalsn\x01\xc3\xa9\xff\\u00e9";
  for (const char *model : kModels) {
    const std::string base = model;
    for (int round = 0; round < 300; ++round) {
      std::string text = base;
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < changes && !text.empty(); ++k) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
          case 0: text[at] = alphabet[random() % alphabet.size()]; break;
          case 1: text.erase(at, 1 + random() % 4); break;
          case 2: text.insert(at, text.substr(at, 1 + random() % 8)); break;
          default: text.resize(at); break;
        }
      }
      SCOPED_TRACE(text);
      same_reading(text);
      if (HasFatalFailure()) return;
    }
  }
}

// A model of faces of every kind the mesher cuts differently (triangles, convex and
// concave rings, holes, rings without area, planes across each axis), more of them
// than one thread takes at a time, in a definition, the model and nested groups.
std::string many_faces_model() {
  std::mt19937 random(96);
  auto coordinate = [&] { return std::to_string(static_cast<int>(random() % 2000) - 1000) + "e-2"; };
  auto point = [&](double u, double v, int axis, const std::string &at) {
    std::string c[3];
    c[axis] = at;
    c[(axis + 1) % 3] = std::to_string(u);
    c[(axis + 2) % 3] = std::to_string(v);
    return "[" + c[0] + "," + c[1] + "," + c[2] + "]";
  };
  auto ring = [&](const std::vector<std::pair<double, double>> &uv, double du, int axis, const std::string &at) {
    std::string out = "[";
    for (std::size_t i = 0; i < uv.size(); ++i) out += (i ? "," : "") + point(uv[i].first + du, uv[i].second, axis, at);
    return out + "]";
  };
  auto faces = [&](int count) {
    std::string out = "[";
    for (int f = 0; f < count; ++f) {
      const int axis = f % 3;
      const std::string at = coordinate();
      const double du = (f % 97) * 0.5;
      std::string face;
      switch (f % 6) {
        case 0: face = R"({"outer": )" + ring({{0, 0}, {1, 0}, {0, 1}}, du, axis, at); break;
        case 1: face = R"({"outer": )" + ring({{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}}, du, axis, at); break;
        case 2: face = R"({"outer": )" + ring({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, du, axis, at); break;
        case 3:
          face = R"({"outer": )" + ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, du, axis, at) + R"(, "holes": [)" +
                 ring({{1, 1}, {1, 2}, {2, 2}, {2, 1}}, du, axis, at) + "]";
          break;
        case 4: face = R"({"outer": )" + ring({{0, 0}, {1, 1}, {2, 2}}, du, axis, at); break;
        default: face = R"({"outer": )" + ring({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, du, axis, at) + R"(, "front": "Paint")"; break;
      }
      out += (f ? "," : "") + face + "}";
    }
    return out + "]";
  };
  return R"({"materials": [{"name": "Paint"}], "definitions": [{"name": "Part", "entities": {"faces": )" + faces(1500) +
         R"(}}], "entities": {"faces": )" + faces(4100) + R"(, "groups": [{"entities": {"faces": )" + faces(1100) +
         R"(, "groups": [{"entities": {"faces": )" + faces(10) + R"(}}]}}], "instances": [{"definition": "Part"}]}})";
}

// The faces are meshed once the model is read, on as many threads as the reading is
// given: each face gets the mesh its loops give alone, whichever thread meshes it, and
// the model is the same on any number of threads, both readings alike, also where the
// threads cannot be started.
TEST(JsonStreaming, FacesMeshAlikeOnAnyNumberOfThreads) {
  const std::string text = many_faces_model();
  auto one = host::load_json_text(text, ".", 1);
  ASSERT_EQ(one->entities.faces.size(), 4100u);
  std::size_t cut = 0;
  std::function<void(const host::Entities &)> check = [&](const host::Entities &e) {
    for (const host::Face &f : e.faces) {
      host::Face alone;
      host::set_face_loops(&alone, f.loops.vectors());
      ASSERT_TRUE(alone.mesh == f.mesh);
      cut += f.mesh.triangle_count() > 0;
    }
    for (const host::Group &g : e.groups) check(*g.entities);
  };
  check(one->definitions.at(0).entities);
  check(one->entities);
  EXPECT_GT(cut, 5000u);  // the rings without area give none
  for (int threads : {2, 3, 8, 0}) {
    SCOPED_TRACE(threads);
    same_model(*host::load_json_text(text, ".", threads), *one);
    same_model(*host::load_json_document(text, ".", threads), *one);
  }
  // No thread can be started, or only the first: the calling thread meshes the rest.
  for (std::uint64_t failing : {1, 2}) {
    SCOPED_TRACE(failing);
    ki::fault::Scope fault(ki::fault::Site::thread_create, failing, true);
    same_model(*host::load_json_text(text, ".", 8), *one);
    EXPECT_EQ(ki::fault::injected(ki::fault::Site::thread_create), 1u);
  }
}

// A coordinate the renderer cannot hold is named as one thread names it: the first in
// the check's order (the model's faces, its groups', then the definitions'), whichever
// thread met it first.
TEST(JsonStreaming, AFaceOutOfRangeIsNamedFirstOnAnyNumberOfThreads) {
  // Triangles, with the bad coordinate at the faces listed: where -> coordinate.
  auto model = [](const std::map<std::string, std::string> &bad) {
    auto faces = [&](const std::string &where, int count) {
      std::string out = "[";
      for (int f = 0; f < count; ++f) {
        const std::string w = where + "[" + std::to_string(f) + "]";
        const std::string x = bad.count(w) ? bad.at(w) : std::to_string(f % 100);
        out += (f ? "," : "") + std::string(R"({"outer": [[0,0,0],[1,0,0],[)") + x + ",1,0]]}";
      }
      return out + "]";
    };
    return R"({"definitions": [{"name": "D", "entities": {"faces": )" + faces("definitions[0].entities.faces", 1100) +
           R"(}}], "entities": {"faces": )" + faces("entities.faces", 3000) +
           R"(, "groups": [{"entities": {"faces": )" + faces("entities.groups[0].entities.faces", 1100) + "}}]}}";
  };
  const struct {
    std::map<std::string, std::string> bad;
    const char *message;
  } cases[] = {
      {{{"entities.faces[2600]", "1e39"}, {"entities.faces[1500]", "-1e39"}},
       "model file: entities.faces[1500].outer[2]: expected coordinates of at most 3.4e38"},
      {{{"entities.groups[0].entities.faces[3]", "1e39"}, {"entities.faces[2999]", "-1e300"}},
       "model file: entities.faces[2999].outer[2]: expected coordinates of at most 3.4e38"},
      {{{"definitions[0].entities.faces[1099]", "1e39"}, {"entities.groups[0].entities.faces[1050]", "1e39"}},
       "model file: entities.groups[0].entities.faces[1050].outer[2]: expected coordinates of at most 3.4e38"},
      {{{"definitions[0].entities.faces[5]", "1e39"}}, "model file: definitions[0].entities.faces[5].outer[2]: expected coordinates of at most 3.4e38"},
  };
  for (const auto &c : cases) {
    const std::string text = model(c.bad);
    for (int threads : {1, 4, 8}) {
      SCOPED_TRACE(std::string(c.message) + " on " + std::to_string(threads));
      for (bool whole : {false, true}) {
        std::string message;
        try {
          whole ? host::load_json_document(text, ".", threads) : host::load_json_text(text, ".", threads);
        } catch (const host::ModelError &e) {
          message = e.what();
        }
        EXPECT_EQ(message, c.message);
      }
    }
  }
  EXPECT_EQ(host::load_json_text(model({}), ".", 8)->entities.faces.size(), 3000u);
}

}  // namespace
