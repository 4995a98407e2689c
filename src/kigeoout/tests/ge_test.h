// A running kernel with the geometry, transforms, polygons, surfaces and the geometry
// output module; a script captured in memory; primitives made from points and index
// lists; script names worked out from addresses.
#ifndef KI_GE_TEST_H
#define KI_GE_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_geom_expand.h"
#include "ki_geom_lists.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeoout.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kisurf.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"

namespace getest {

// Modules whose entries the test adds before the output module (fakes among them).
struct Kernel : kitest::KernelUp {
  explicit Kernel(const std::vector<KtModuleEntry> &extra = {}) {
    KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntrySurfaces);
    for (KtModuleEntry e : extra) KiInstallModule(e);
    KiInstallModule(KiEntryGeometryOutput);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

// The script written into memory while it lives; text() closes the stream first.
struct Capture {
  Capture() {
    file = open_memstream(&buffer, &size);
    _data d = ki::data_ptr(file);
    EXPECT_EQ(KiControlSet(KI_CTL_GEOOUT_FILE, &d), 0u);
  }
  ~Capture() {
    close();
    std::free(buffer);
  }
  void close() {
    if (!file) return;
    _data d = ki::data_ptr(nullptr);
    KiControlSet(KI_CTL_GEOOUT_FILE, &d);
    std::fclose(file);
    file = nullptr;
  }
  std::string text() {
    close();
    return buffer ? std::string(buffer, size) : std::string();
  }
  std::FILE *file = nullptr;
  char *buffer = nullptr;
  size_t size = 0;
};

// The name the script gives an object: its address in lowercase hex after "0x" with
// a "P", read backwards, and a space.
inline std::string name(const void *p) {
  std::ostringstream forward;
  forward << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(p) << "P";
  std::string s = forward.str();
  return std::string(s.rbegin(), s.rend()) + " ";
}

using P3 = std::array<float, 3>;

inline KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
}

inline KtPrim *polygon(const std::vector<P3> &points) {
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  return KiPrimitiveCreatePolygon(KtNat32(points.size()), 1, &code, &value);
}

// A list of the primitives in order; the handle is its last node.
inline _pref *list_of(const std::vector<KtPrim *> &prims) {
  _pref *list = nullptr;
  for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  return list;
}

inline KtStatus run() { return KiExecute(KI_EXEC_GEOOUT_WRITE); }

// The script's lines, each with its newline.
inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

inline void expect_lines(const std::string &got, const std::string &want) {
  const auto g = lines(got), w = lines(want);
  for (size_t i = 0; i < std::max(g.size(), w.size()); ++i)
    EXPECT_EQ(i < g.size() ? g[i] : "<none>", i < w.size() ? w[i] : "<none>") << "line " << i + 1;
}

}  // namespace getest

#endif
