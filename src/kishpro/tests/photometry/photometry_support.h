// What the photometry tests share: the kernel with the image driver and the pro
// shader library started, a folder of test-written files, and sets made from lists.
#ifndef KI_PHOTOMETRY_SUPPORT_H
#define KI_PHOTOMETRY_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_emission.h"
#include "ki_fake_module.h"
#include "kidriver.h"
#include "kimemman.h"
#include "kishpro.h"
#include "po_photometry.h"

namespace phototest {

// Brings the kernel up in two stages: the base and the memory module first, then the image driver
// and the pro shaders under a second KiSystemStart. The capture is created between the two, so it
// is already in place while the later modules start.
struct Started : kitest::KernelUp {
  Started() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryProShaders);
    // Only this second start's result is kept. Nothing here asserts it, so a test that depends on
    // the modules must check it.
    start_status = KiSystemStart();
  }
  ~Started() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

struct Folder {
  Folder() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char t[] = "/tmp/ki_photometry_XXXXXX";
    path = ::mkdtemp(t);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string file(const std::string &name) const { return path + "/" + name; }
  std::string write(const std::string &name, const std::string &text) const {
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

// Owns a set for the length of a test.
struct Set {
  KtEmissionSet *s = nullptr;
  Set() = default;
  explicit Set(KtEmissionSet *set) : s(set) {}
  Set(const Set &) = delete;
  Set &operator=(const Set &) = delete;
  ~Set() {
    if (s) KiEmissionSetDestroy(s);
  }
  KtEmissionSet *operator->() const { return s; }
  // For calls that hand back a set through a pointer. Use it on an empty Set, since overwriting a
  // held pointer does not destroy the old set.
  KtEmissionSet **out() { return &s; }
  explicit operator bool() const { return s != nullptr; }
};

inline std::vector<float> range(float first, float step, int n) {
  std::vector<float> v;
  float a = first;
  for (int i = 0; i < n; ++i, a += step) v.push_back(a);
  return v;
}

// The length of values is not passed on, so it must match the angles: two planes and ten cones
// need 20 values, plane after plane. The caller owns the result.
inline KtEmissionSet *make(const std::vector<float> &planes, const std::vector<float> &cones,
                           const std::vector<float> &values, KtNat32 flags) {
  return KiEmissionSetCreate(KtNat32(planes.size()), planes.empty() ? nullptr : planes.data(), KtNat32(cones.size()),
                             cones.data(), values.data(), flags);
}

inline std::vector<float> values_of(const KtEmissionSet *s) {
  return std::vector<float>(s->values, s->values + s->value_count);
}
inline std::vector<float> cones_of(const KtEmissionSet *s) {
  return std::vector<float>(s->cone_angles, s->cone_angles + s->cone_count);
}
inline std::vector<float> planes_of(const KtEmissionSet *s) {
  // A set can count one plane yet have a null angle list, as after preprocessing a single plane;
  // that gives an empty vector.
  return s->plane_angles ? std::vector<float>(s->plane_angles, s->plane_angles + s->plane_count) : std::vector<float>{};
}

}  // namespace phototest

#endif
