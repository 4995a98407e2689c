// A running kernel with the memory, geometry, polygons and mesh-file modules, mesh
// primitives made from arrays, snapshots of what a mesh holds, and files built
// byte by byte in either byte order.
#ifndef KI_MI_TEST_H
#define KI_MI_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_geom_entities.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kimeshio.h"
#include "kipoly.h"

namespace mitest {

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryMeshIO);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct MeshTest : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

using P3 = std::array<float, 3>;
using P2 = std::array<float, 2>;

// The properties the object streams hand to the mesh writer by default.
const std::vector<KtNat32> kCodes = {0x10A, 0x102, 0x401, 0x406, 0x106, 0x40A};

inline KtInt32 offset(KtPrim *p, KtNat32 code) { return KiContentsFindOffset(p->contents, code); }
inline void *ptr_at(const void *block, KtInt32 at) {
  void *v = nullptr;
  std::memcpy(&v, static_cast<const char *>(block) + at, sizeof v);
  return v;
}

// A mesh of the given positions (and normals and texture coordinates, when given)
// with one polygon per index list.
inline KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &faces,
                    const std::vector<P3> &normals = {}, const std::vector<P2> &uvs = {}) {
  std::vector<KtNat32> sizes, indices;
  for (const auto &f : faces) {
    sizes.push_back(KtNat32(f.size()));
    indices.insert(indices.end(), f.begin(), f.end());
  }
  std::vector<KtNat32> codes = {KI_VERT_PROPERTY_WORLD};
  std::vector<_data> values = {ki::data_ptr(points.data())};
  if (!normals.empty()) {
    codes.push_back(KI_VERT_PROPERTY_NORMAL);
    values.push_back(ki::data_ptr(normals.data()));
  }
  if (!uvs.empty()) {
    codes.push_back(KI_VERT_PROPERTY_TEXCOORDS);
    values.push_back(ki::data_ptr(uvs.data()));
  }
  return KiPrimitiveCreateMesh(KtInt32(faces.size()), nullptr, sizes.data(), indices.data(), KtInt32(codes.size()),
                               codes.data(), values.data());
}

// What a mesh holds, in ring order.
struct Snapshot {
  KtNat32 flags = 0;
  std::vector<std::vector<float>> vertices;  // the floats of each vertex property asked for
  std::vector<std::vector<int>> polygons;    // vertex positions of each polygon
  bool operator==(const Snapshot &o) const {
    return flags == o.flags && vertices == o.vertices && polygons == o.polygons;
  }
};

inline Snapshot snapshot(KtPrim *p, const std::vector<KtNat32> &vertex_codes = {0x401, 0x406, 0x40A}) {
  Snapshot s;
  s.flags = p->flags;
  std::vector<void *> order;
  const KtInt32 next = offset(p, KI_VERT_PROPERTY_NEXT);
  void *first = ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_VERTS));
  for (void *v = first; v;) {
    order.push_back(v);
    std::vector<float> values;
    for (KtNat32 code : vertex_codes) {
      _data d = ki::data_none();
      if (KiVertexGetProperty(p, static_cast<KtVert *>(v), code, &d) != 0 || !d.value.ptr) continue;
      KtNat32 size = 0;
      KiPropertyEnquire(code, nullptr, nullptr, nullptr, &size);
      const auto *f = static_cast<const float *>(d.value.ptr);
      values.insert(values.end(), f, f + size / 4);
    }
    s.vertices.push_back(values);
    v = ptr_at(v, next);
    if (v == first) break;
  }
  const KtInt32 poly_next = offset(p, KI_POLY_PROPERTY_NEXT), vrefs = offset(p, KI_POLY_PROPERTY_VREFS);
  void *first_poly = ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_POLYS));
  for (void *poly = first_poly; poly;) {
    std::vector<int> corners;
    auto *start = static_cast<KtVertexReference *>(ptr_at(poly, vrefs));
    for (KtVertexReference *r = start; r;) {
      int at = -1;
      for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == r->datum) at = int(i);
      corners.push_back(at);
      r = r->next;
      if (r == start) break;
    }
    s.polygons.push_back(corners);
    poly = ptr_at(poly, poly_next);
    if (poly == first_poly) break;
  }
  return s;
}

inline std::vector<KtPrim *> prims_of(_pref *list) {
  std::vector<KtPrim *> out;
  if (!list) return out;
  for (_pref *n = list->next;; n = n->next) {
    out.push_back(static_cast<KtPrim *>(n->datum));
    if (n == list) break;
  }
  return out;
}

inline _pref *list_of(const std::vector<KtPrim *> &prims) {
  _pref *list = nullptr;
  for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  return list;
}

inline void set_file(FILE *f) {
  _data d = ki::data_ptr(f);
  KiControlSet(KI_CTL_MESH_FILE, &d);
}

inline void set_form(KtNat32 form) {
  _data d = ki::data_nat32(form);
  d.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_MESH_FORM, &d);
}

// The bytes of a save of the list into a temporary file.
inline std::string save(_pref *list, const std::vector<KtNat32> &codes, KtNat32 form, KtStatus *status = nullptr) {
  FILE *f = std::tmpfile();
  set_file(f);
  set_form(form);
  const KtStatus st = KiMeshSave(list, KtNat32(codes.size()), codes.data());
  if (status) *status = st;
  std::fflush(f);
  std::string bytes;
  std::rewind(f);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  set_file(nullptr);
  return bytes;
}

// The meshes of a file holding the bytes.
inline _pref *load(const std::string &bytes) {
  FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  set_file(f);
  _pref *list = KiMeshLoad();
  std::fclose(f);
  set_file(nullptr);
  return list;
}

// A binary file written field by field, in either byte order.
struct FileBuilder {
  bool swapped = false;  // the other byte order than this machine's
  std::string bytes;
  FileBuilder &magic(const char *m = "KSMB") {
    bytes.append(m, 4);
    return *this;
  }
  FileBuilder &number(KtInt32 v) { return raw(&v, 4, 4); }
  FileBuilder &string(const std::string &s) {
    bytes += s;
    bytes.push_back('\0');
    return *this;
  }
  // Elements of `element` bytes.
  FileBuilder &raw(const void *p, size_t n, size_t element) {
    std::string chunk(static_cast<const char *>(p), n);
    if (swapped)
      for (size_t at = 0; at + element <= n; at += element)
        for (size_t i = 0; i < element / 2; ++i) std::swap(chunk[at + i], chunk[at + element - 1 - i]);
    bytes += chunk;
    return *this;
  }
  FileBuilder &floats(std::initializer_list<float> f) {
    std::vector<float> v(f);
    return raw(v.data(), 4 * v.size(), 4);
  }
  // The header of a file of version 2 with its descriptions.
  struct Property {
    KtNat32 code;
    std::string name;
    KtNat32 type, count, size;
  };
  FileBuilder &header(const std::vector<Property> &properties, KtInt32 meshes) {
    magic().number(2).number(4).number(4).number(KtInt32(properties.size())).number(meshes);
    KtInt32 size = 16 * KtInt32(properties.size());
    for (const auto &p : properties) size += KtInt32(p.name.size()) + 1;
    number(size).number(0);
    for (const auto &p : properties)
      number(KtInt32(p.code)).string(p.name).number(KtInt32(p.type)).number(KtInt32(p.count)).number(KtInt32(p.size));
    return *this;
  }
  FileBuilder &mesh_header(KtInt32 vertices, KtInt32 edges, KtInt32 polygons, const std::vector<KtNat32> &codes) {
    number(0).number(vertices).number(edges).number(polygons).number(KtInt32(codes.size()));
    for (KtNat32 c : codes) number(KtInt32(c));
    return *this;
  }
  FileBuilder &polygon(const std::vector<KtInt32> &corners) {
    for (KtInt32 c : corners) number(c);
    return number(-1);
  }
};

// A triangle mesh in a built file: three vertices with positions, one polygon.
inline void triangle(FileBuilder &b, float z) {
  b.mesh_header(3, 0, 1, {0x401});
  b.floats({0, 0, z}).floats({1, 0, z}).floats({0, 1, z});
  b.polygon({0, 1, 2});
}

inline const FileBuilder::Property kWorldProperty{0x401, "kigeom:world", KI_TYPE_FLOAT, 3, 12};

}  // namespace mitest

#endif
