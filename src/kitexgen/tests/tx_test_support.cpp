/*
 * Brings the system up with its renderers, shaders and file drivers, and gives a test a private
 * folder, a colour that depends on position and meshes painted with it. A test builds primitives,
 * which collect in prims, calls scene() to hand them over as the scene list, and then starts a
 * run. The readers then walk the list, the vertex rings and the written image files. Because runs
 * swap primitives, teardown works from what the list holds at that moment and not from prims.
 */
#include "tx_test.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki_material.h"
#include "kidriver.h"
#include "kidrvksi.h"
#include "kidrvtif.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "shading_test.h"

namespace txtest {

namespace {

// The colour of a world point: red along x, green along y (over 0 to 4).
KtStatus position_colour(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // The point (2, 1, 0) gives red 0.5 and green 0.25; blue is a constant 0.5. A pixel read back
  // from an image therefore tells which world point was rendered there.
  g->Co = KtColour{g->Pw->x / 4, g->Pw->y / 4, 0.5f};
  return 0;
}

}  // namespace

// The start is in two steps: memory and drivers come up first, so that the driver mode can be set
// before the driver modules are installed. The second start brings up the modules added since.
// Statuses are gathered with OR, and SetUp tests the sum for the failure bit.
Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  status |= KiSystemStart();
  _data mode = ki::data_bits(1);  // drivers made here do not become current
  status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryPolygons, KiEntryTransforms, KiEntryView,
                          KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryGeometryOperators,
                          KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntryDriverKsi, KiEntryDriverTif,
                          KiEntryTexGen})
    KiInstallModule(e);
  status |= KiSystemStart();
  status |= KiSystemUpdate();
}

void TexGenTest::SetUp() {
  ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
  home = std::filesystem::current_path();
  // A folder no other test shares, whatever process or machine namespace runs it.
  std::string name = (std::filesystem::temp_directory_path() / "kitexgen_XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so folder can only be taken
  // from name after this call.
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  folder = name;
  std::filesystem::create_directories(folder / "tex");
  // The module's default prefix is relative, so its images land in this folder's "tex" only while
  // the process stands here.
  std::filesystem::current_path(folder);
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "position", position_colour));
  paint = KiMaterialCreate();
  ASSERT_NE(paint, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(paint, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(paint, KI_SHADER_CLASS_COLOUR, "position"), 0u);
}

void TexGenTest::TearDown() {
  // The order matters: the primitives go before the material they were given, and the process
  // leaves the folder before it is removed.
  drop_scene();
  if (paint) KiMaterialDestroy(paint);
  std::filesystem::current_path(home);
  std::filesystem::remove_all(folder);
}

void TexGenTest::drop_scene() {
  // What the scene holds now: the runs swapped primitives in and out.
  std::vector<KtPrim *> held = list();
  // The list is detached from the scene before its references are destroyed, so the scene does not
  // keep a handle to freed nodes. The primitives themselves are destroyed one by one below.
  _pref *l = KiPrimitiveListGet();
  KiPrimitiveListSet(nullptr);
  if (l) KiPrimitiveReferenceDestroy(l, 0);
  for (KtPrim *p : held) {
    // The record is reached through the primitive, so the replaced original has to be fetched and
    // destroyed before the primitive goes.
    KtTexGenPrimState *r = record(p);
    if (r && r->replaced) KiPrimitiveDestroy(r->replaced);
    KiPrimitiveDestroy(p);
  }
  prims.clear();
}

KtPrim *TexGenTest::faces(const std::vector<Point> &points, const std::vector<std::vector<KtNat32>> &faces,
                          KtNat32 type) {
  // The mesh call wants flat arrays: three floats a point, one vertex count a face, and the faces'
  // indices end to end. Two triangles sharing an edge give counts 3, 3 and six indices into four
  // points.
  std::vector<float> world;
  for (const Point &p : points) world.insert(world.end(), p.begin(), p.end());
  std::vector<KtNat32> counts, indices;
  for (const auto &f : faces) {
    counts.push_back(KtNat32(f.size()));
    indices.insert(indices.end(), f.begin(), f.end());
  }
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world.data());
  KtPrim *p = KiPrimitiveCreateMesh(KtInt32(faces.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
  EXPECT_NE(p, nullptr);
  if (!p) return nullptr;
  // Only the type bits are exchanged; the other flags that the mesh creation set stay.
  if (type != KI_PRIM_TYPE_MESH) KiPrimitiveSetFlags(p, (KiPrimitiveGetFlags(p) & ~KI_PRIM_TYPE_MASK) | type);
  KiPrimitiveSetMaterial(p, paint);
  prims.push_back(p);
  return p;
}

KtPrim *TexGenTest::polygon(const std::vector<Point> &points) {
  std::vector<KtNat32> all;
  for (KtNat32 i = 0; i < points.size(); ++i) all.push_back(i);
  return faces(points, {all});
}

// Faces wound outwards: -z, +z, -y, +x, +y, -x.
KtPrim *TexGenTest::box(Point lo, Point hi) {
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  // Corners 0 to 3 go round the z0 side and 4 to 7 repeat them at z1, so corner i + 4 lies
  // opposite corner i. Face 0, 3, 2, 1 goes first along +y and then along +x, which gives the
  // normal -z.
  return faces({{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
               {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

void TexGenTest::scene() {
  ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(KtNat32(prims.size()), prims.data())), 0u);
}

std::vector<KtPrim *> TexGenTest::list() const {
  std::vector<KtPrim *> out;
  _pref *l = KiPrimitiveListGet();
  // The handle is the last node of a ring, so the walk starts at its successor and stops after the
  // handle itself. The result is in list order, and is empty without a list.
  for (_pref *r = l ? l->next : nullptr; r; r = r->next) {
    out.push_back(static_cast<KtPrim *>(r->datum));
    if (r == l) break;
  }
  return out;
}

KtTexGenPrimState *TexGenTest::record(KtPrim *p) {
  // The contents are asked first, so a primitive made without the state property answers null here
  // and the property call is not made.
  if (!p || KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PRIM_PROPERTY_TEXGEN_STATE) < 0) return nullptr;
  _data d = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TEXGEN_STATE, &d) != 0 || !d.value.ptr) return nullptr;
  // The property call gives the address of the slot in the primitive; the slot holds the record's
  // pointer.
  return *static_cast<KtTexGenPrimState **>(d.value.ptr);
}

KtNat32 TexGenTest::state(KtPrim *p) {
  const KtTexGenPrimState *r = record(p);
  return r ? r->state : 0;
}

std::vector<std::pair<Point, std::array<float, 2>>> TexGenTest::texcoords(KtPrim *p) {
  std::vector<std::pair<Point, std::array<float, 2>>> out;
  _data d = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_VERTS, &d) != 0 || !d.value.ptr) return out;
  KtVert *head = *static_cast<KtVert **>(d.value.ptr);
  // The vertices form a ring, so coming back to the head ends the walk. Both properties are read
  // directly, so the vertices must carry world points and texture coordinates.
  for (KtVert *v = head; v;) {
    _data w = ki::data_none(), t = ki::data_none(), n = ki::data_none();
    KiVertexGetProperty(p, v, KI_VERT_PROPERTY_WORLD, &w);
    KiVertexGetProperty(p, v, KI_VERT_PROPERTY_TEXCOORDS, &t);
    const auto *wp = static_cast<const float *>(w.value.ptr);
    const auto *tp = static_cast<const float *>(t.value.ptr);
    out.push_back({Point{wp[0], wp[1], wp[2]}, {tp[0], tp[1]}});
    KiVertexGetProperty(p, v, KI_VERT_PROPERTY_NEXT, &n);
    v = *static_cast<KtVert **>(n.value.ptr);
    if (v == head) break;
  }
  return out;
}

Image TexGenTest::read(const std::string &path) {
  Image out;
  FILE *f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened or decoded gives an image of width and height 0 with no pixels,
  // which a test can check for.
  if (!f) return out;
  KtImage *image = KiImageReadFromFile(f, path.c_str());
  std::fclose(f);
  if (!image) return out;
  out.width = image->width;
  out.height = image->height;
  // Pixels are added row by row, the order in which Image::at computes its index.
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(KiImageGetPixel(image, x, y));
  KiImageDestroy(image);
  return out;
}

}  // namespace txtest
