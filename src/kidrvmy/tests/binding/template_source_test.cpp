// The template archive's readable source holds every folder and entry the template
// catalogue looks for, in the order the render methods index.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// An entry is known by its "folder" key when it has one, otherwise by its "name"; the first match
// in source order wins. The pointer leads into the given tree, so it lasts only as long as that
// tree stays unchanged.
const json *child(const json &node, const std::string &name) {
  if (!node.contains("children")) return nullptr;
  for (const json &c : node["children"])
    if (c.value("folder", c.value("name", "")) == name) return &c;
  return nullptr;
}

// Takes one level per name and gives null at the first name not found; an empty list gives the
// root itself. The root's own name is not compared.
const json *path(const json &root, const std::vector<std::string> &names) {
  const json *n = &root;
  for (const std::string &name : names)
    if (!(n = child(*n, name))) return nullptr;
  return n;
}

class TemplateSource : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(KIDRVMY_TEMPLATE_SOURCE);
    // A fatal failure here ends the set-up before the parse, which would throw on an unopened
    // stream, and the test body is not run.
    ASSERT_TRUE(in) << KIDRVMY_TEMPLATE_SOURCE;
    source = json::parse(in);
  }
  json source;
};

TEST_F(TemplateSource, HoldsEveryFolderAndEntryTheCatalogueReads) {
  // A name given twice in a row means two nested levels: the scheme, then the studio of the same
  // name inside it.
  const std::vector<std::vector<std::string>> paths = {
      {"Render Styles"},
      {"Materials", "Finishes"},
      {"Materials", "Defaults", "Default"},
      {"Materials", "Defaults", "Plain"},
      {"Materials", "Defaults", "Texture"},
      {"Materials", "Defaults", "Ground"},
      {"Radiosity Refinements"},
      {"Light Studios", "Artificial Lighting", "Ambient"},
      {"Light Studios", "Natural Lighting", "Ambient"},
      {"Schemes", "Weather"},
      {"Schemes", "Default", "Artificial Lighting", "Artificial Lighting", "Ambient"},
      {"Schemes", "Default", "Natural Lighting", "Natural Lighting", "Ambient"},
      {"Lights", "Point Light"},
      {"Lights", "Spot Light"},
      {"Controls", "Controller", "Controller"},
      {"Controls", "Controller", "Preview"},
      {"Controls", "Controller", "Standard"},
      {"Controls", "Controller", "Presentation"},
      {"Controls", "GI Controller"},
      {"Scenery"},
      {"Preview Geometry", "Cube"},
  };
  for (const auto &p : paths) {
    std::string text;
    for (const std::string &n : p) text += "/" + n;
    EXPECT_NE(path(source, p), nullptr) << text;
  }
}

TEST_F(TemplateSource, RenderStylesSitWhereTheMethodsLookForThem) {
  const json *styles = path(source, {"Render Styles"});
  ASSERT_NE(styles, nullptr);
  const json &list = (*styles)["children"];
  // Positions 1 and 2 are read below, and a const array cannot grow to supply them.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[1]["name"], "scan line");       // Preview: render type 1
  EXPECT_EQ(list[2]["name"], "ray traced");  // Standard and Presentation: render type 2
  EXPECT_EQ(list[2]["args"]["anti aliasing"], true);
  // Positions count children of every class, so an entry of another class among them would shift
  // the styles' indices.
  for (const json &s : list) EXPECT_EQ(s["class"], "render style");
}

}  // namespace
