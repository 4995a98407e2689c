// Files that are damaged or made to harm: a bad header or description refuses the
// file; a bad mesh ends the load and keeps the meshes before it; a file cut short
// anywhere loads what is whole; failing allocations leave nothing behind.

#include <functional>

#include "ki_fault.hpp"
#include "mi_test.h"

namespace {

using namespace mitest;

// A file of two good triangles; `bad` writes the second mesh instead.
std::string with_second(const std::vector<FileBuilder::Property> &properties,
                        const std::function<void(FileBuilder &)> &bad, bool swapped = false) {
  // The header promises two meshes and the first is good, so the number loaded tells the outcomes
  // apart: 0 for a refused file, 1 for a load that ended at the second mesh, 2 for a whole file.
  FileBuilder f;
  // Set before the header is written, so that every word of the file has the same byte order.
  f.swapped = swapped;
  f.header(properties, 2);
  triangle(f, 1);
  bad(f);
  return f.bytes;
}

size_t meshes_in(const std::string &bytes) {
  _pref *loaded = load(bytes);
  const size_t n = prims_of(loaded).size();
  KiPrimitiveReferenceDestroy(loaded, 1);
  return n;
}

TEST_F(MeshTest, ABadMeshEndsTheLoadAndKeepsTheMeshesBeforeIt) {
  const KtNat32 wide = KiVertexDeclareProperty("kimeshio:wide:90", KI_TYPE_FLOAT, 20);
  const KtNat32 large = KiVertexDeclareProperty("kimeshio:large:91", KI_TYPE_FLOAT, 300);
  ASSERT_NE(wide, 0u);
  ASSERT_NE(large, 0u);
  const std::vector<FileBuilder::Property> props = {kWorldProperty};
  const struct Case {
    const char *what;
    std::vector<FileBuilder::Property> properties;
    std::function<void(FileBuilder &)> second;
    bool swapped = false;
  } cases[] = {
      {"a corner at the vertex count", props,
       [](FileBuilder &f) {
         // Three vertices allow the positions 0 to 2, so the corner 3 is the first one out of
         // range.
         f.mesh_header(3, 0, 1, {0x401});
         f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
         f.polygon({0, 1, 3});
       }},
      {"a negative vertex count", props, [](FileBuilder &f) { f.mesh_header(-3, 0, 1, {0x401}); }},
      {"a negative polygon count", props, [](FileBuilder &f) { f.mesh_header(3, 0, -1, {0x401}); }},
      {"a huge vertex count", props, [](FileBuilder &f) { f.mesh_header(0x7FFFFFFF, 0, 0, {}); }},
      {"more vertices than the file holds", props, [](FileBuilder &f) { f.mesh_header(5000, 0, 1, {0x401}); }},
      {"vertices that hold no values", props, [](FileBuilder &f) { f.mesh_header(3, 0, 0, {}); }},
      {"more codes than descriptions", props, [](FileBuilder &f) { f.mesh_header(0, 0, 0, {0x401, 0x401}); }},
      {"a code without description", props, [](FileBuilder &f) { f.mesh_header(3, 0, 0, {0x406}); }},
      {"an element above 64 bytes in the other byte order",
       {kWorldProperty, {wide, "kimeshio:wide", KI_TYPE_FLOAT, 1, 80}},
       [wide](FileBuilder &f) {
         // The description gives 1 element of 80 bytes, although the property is declared as 20
         // floats; 80 / 1 is above the 64 bytes that can be swapped.
         f.mesh_header(1, 0, 0, {wide});
         f.bytes += std::string(80, '\1');
       },
       true},
      {"a value larger than the reader's buffer",
       {kWorldProperty, {large, "kimeshio:large", KI_TYPE_FLOAT, 300, 1200}},
       [large](FileBuilder &f) {
         // Here each element is small, 1200 / 300 = 4 bytes, and it is the value as a whole that
         // is too large.
         f.mesh_header(1, 0, 0, {large});
         f.bytes += std::string(1200, '\0');
       }},
      {"a mesh cut short", props, [](FileBuilder &f) { f.mesh_header(1, 0, 0, {0x401}); }},
  };
  for (const Case &c : cases) {
    const std::string bytes = with_second(c.properties, c.second, c.swapped);
    EXPECT_EQ(meshes_in(bytes), 1u) << c.what;
  }
  // Without the damage both meshes load.
  EXPECT_EQ(meshes_in(with_second(props, [](FileBuilder &f) { triangle(f, 2); })), 2u);
  // A property whose elements are wide loads in this machine's order.
  EXPECT_EQ(meshes_in(with_second({kWorldProperty, {wide, "kimeshio:wide", KI_TYPE_FLOAT, 1, 80}},
                                  [wide](FileBuilder &f) {
                                    // The same mesh and bytes as in the refused case above, so the
                                    // byte order alone makes the difference.
                                    f.mesh_header(1, 0, 0, {wide});
                                    f.bytes += std::string(80, '\1');
                                  })),
            2u);
}

TEST_F(MeshTest, ABadHeaderOrDescriptionRefusesTheFile) {
  const auto header_with = [](const char *magic, KtInt32 version, KtInt32 value_size) {
    FileBuilder f;
    // After the version and value size come the further word, one description, one mesh, the
    // description size and the reserved 0. The size is 16 + 12 + 1 = 29: the fixed part,
    // "kigeom:world" and its end.
    f.magic(magic).number(version).number(value_size).number(4).number(1).number(1).number(29).number(0);
    f.number(0x401).string("kigeom:world").number(KI_TYPE_FLOAT).number(3).number(12);
    triangle(f, 0);
    return f.bytes;
  };
  EXPECT_EQ(meshes_in(header_with("KSMB", 2, 4)), 1u);
  EXPECT_EQ(meshes_in(header_with("KSMB", 1, 4)), 1u);
  // Each of these differs from an accepted header in one place: the fourth or third letter of the
  // magic, a version above or below the accepted 1 and 2, or the value size.
  for (const std::string &bad : {header_with("KSMC", 2, 4), header_with("KSNB", 2, 4), header_with("KSMB", 3, 4),
                                 header_with("KSMB", 0, 4), header_with("KSMB", 2, 8)})
    EXPECT_EQ(meshes_in(bad), 0u);
  // Each row changes one field of the good description {0x401, "kigeom:world", KI_TYPE_FLOAT, 3,
  // 12}, so a refusal points at that field.
  const std::vector<FileBuilder::Property> bad_descriptions[] = {
      {{0x401, "kigeom:world2", KI_TYPE_FLOAT, 3, 12}},  // another name
      {{0x401, "kigeom:world", KI_TYPE_DOUBLE, 3, 12}},  // another type
      {{0x401, "kigeom:world", KI_TYPE_FLOAT, 4, 12}},   // more elements than this system's
      {{0x401, "kigeom:world", KI_TYPE_FLOAT, 3, 16}},   // more bytes
      {{0x401, "kigeom:world", KI_TYPE_FLOAT, 3, KtNat32(-1)}},
      {{0x401, std::string(200, 'w'), KI_TYPE_FLOAT, 3, 12}},  // a name longer than any
  };
  for (const auto &d : bad_descriptions) {
    FileBuilder f;
    f.header(d, 1);
    // A good mesh follows, so a count of 0 comes from the description and not from the mesh.
    triangle(f, 0);
    EXPECT_EQ(meshes_in(f.bytes), 0u) << d[0].name;
  }
  // A file holding an impossible number of descriptions.
  FileBuilder f;
  // The fourth number after the magic is the description count. The file ends right after its
  // header, so none of the promised descriptions is there.
  f.magic().number(2).number(4).number(4).number(0x7FFFFFF).number(1).number(0).number(0);
  EXPECT_EQ(meshes_in(f.bytes), 0u);
}

TEST_F(MeshTest, TextTokensLongerThanTheirFieldAreRefused) {
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // The copy makes both meshes read alike in the text, so the last match of the mesh header found
  // below belongs to the second one.
  _pref *list = list_of({p, KiPrimitiveCopy(p, nullptr)});
  const std::string text = save(list, {0x401}, KI_MESH_FORM_TEXT);
  KiPrimitiveReferenceDestroy(list, 1);
  ASSERT_EQ(meshes_in(text), 2u);
  // The second mesh's vertex count padded to 12 digits, then a name of 129 characters.
  const size_t second = text.rfind(" 0 3 0 1 1 1025\n");
  ASSERT_NE(second, std::string::npos);
  std::string padded = text;
  // The four characters replaced are " 0 3", the mesh's leading 0 and its vertex count. The
  // leading zeros keep the value at 3, so only the token's length can end the load.
  padded.replace(second, 4, " 0 000000000003");
  EXPECT_EQ(meshes_in(padded), 1u);
  std::string eleven = text;
  // Eleven digits of the same value still load, which puts the limit between 11 and 12 characters.
  eleven.replace(second, 4, " 0 00000000003");
  EXPECT_EQ(meshes_in(eleven), 2u);
  std::string named = text;
  // The name stands in the description, ahead of both meshes, so not even the first one is loaded.
  named.replace(named.find("kigeom:world"), 12, std::string(129, 'n'));
  EXPECT_EQ(meshes_in(named), 0u);
  std::string number_word = text;
  // A number followed by a letter is not taken as 3; the first mesh, read before it, is kept.
  number_word.replace(second, 4, " 0 3x");
  EXPECT_EQ(meshes_in(number_word), 1u);
}

TEST_F(MeshTest, AFileCutShortAnywhereLoadsTheMeshesThatAreWhole) {
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, {}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  _pref *list = list_of({p, KiPrimitiveCopy(p, nullptr)});
  for (KtNat32 form : {KI_MESH_FORM_BINARY, KI_MESH_FORM_TEXT}) {
    const std::string bytes = save(list, kCodes, form);
    ASSERT_EQ(meshes_in(bytes), 2u);
    size_t before = 0;
    // The longest cut lacks just the last byte, so the second mesh is never whole and at most one
    // may load.
    for (size_t n = 0; n < bytes.size(); ++n) {
      const size_t got = meshes_in(bytes.substr(0, n));
      EXPECT_LE(got, 1u) << form << " " << n;
      // A longer piece must not give fewer meshes than a shorter one; the count goes from 0 to 1
      // once and stays there.
      EXPECT_GE(got, before) << form << " " << n;
      before = got;
    }
    EXPECT_EQ(before, 1u) << form;
  }
  KiPrimitiveReferenceDestroy(list, 1);
}

TEST_F(MeshTest, FailingAllocationsLeaveNothingBehind) {
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}, {0, 2, 3}});
  _pref *list = list_of({p});
  const std::string bytes = save(list, kCodes, KI_MESH_FORM_BINARY);
  const std::uint64_t loads = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _pref *loaded = load(bytes);
    EXPECT_LE(prims_of(loaded).size(), 1u);
    KiPrimitiveReferenceDestroy(loaded, 1);
  });
  // Guards against a test that checks nothing because the load was hardly ever run.
  EXPECT_GE(loads, 3u);
  std::vector<std::pair<KtStatus, std::string>> written;
  // Every run saves the same list. write_mesh keeps positions in the vertices' link slots while it
  // writes, so a run that gave up without putting the links back would break the ring for the
  // next.
  const std::uint64_t saves = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtStatus st = 0;
    std::string out = save(list, kCodes, KI_MESH_FORM_TEXT, &st);
    // The output is only collected here and loaded after the loop, which keeps the loads' own
    // allocations out of these runs.
    written.emplace_back(st, std::move(out));
  });
  EXPECT_GT(saves, 1u);
  // A save that answers success wrote a whole file.
  for (const auto &[st, out] : written) {
    // A failed save may leave part of a file, since the header goes out before the rings of a mesh
    // are allocated; its output is therefore not judged.
    if (st == 0) {
      EXPECT_EQ(meshes_in(out), 1u);
    }
  }
  // The mesh saved is whole afterwards.
  EXPECT_EQ(meshes_in(save(list, kCodes, KI_MESH_FORM_BINARY)), 1u);
  KiPrimitiveReferenceDestroy(list, 1);
}

}  // namespace
