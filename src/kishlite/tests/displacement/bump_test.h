// What the tests of the bump patterns share: a sample on a surface facing +z with
// unit derivatives along x and y, the normal an entry leaves, and the normal the
// shading core makes of an oracle height function at the same sample.
#ifndef KI_LT_BUMP_TEST_H
#define KI_LT_BUMP_TEST_H

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ki_glsl_check.h"
#include "lt_test.h"

namespace lttest {

// The first word of a program's text that is one of `names` (words of letters, digits
// and underscores), or "" when there is none.
inline std::string first_word_of(const std::string &text, std::initializer_list<std::string_view> names) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = 0; at < text.size();) {
    if (!word_char(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && word_char(text[end])) ++end;
    const std::string_view word(text.data() + at, end - at);
    for (std::string_view name : names)
      if (word == name) return std::string(word);
    at = end;
  }
  return "";
}

inline _data real(KtFloat v) { return ki::data_float(v); }
inline _data whole(KtInt32 v) { return ki::data_int32(v); }

class Bump : public Lite {
 protected:
  // A displacement instance destroyed with the test.
  KtShader *shader(const char *name) {
    KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, name);
    EXPECT_NE(s, nullptr);
    return s;
  }
  // A sample at P = p and (s, t), N = Ng = (0, 0, 1).
  void place(const KtPoint &p, KtFloat s = 0, KtFloat t = 0, const KtVector &n = {0, 0, 1}) {
    *g->P = p;
    g->s = s, g->t = t, g->ds = 0.01f, g->dt = 0.01f;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    *g->N = n;
    g->Ng = n;
  }
  // The normal that `entry` leaves at the placed sample (N put back afterwards).
  KtVector shaded(KtShader *s, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    const KtVector before = *g->N;
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    const KtVector after = *g->N;
    *g->N = before;
    return after;
  }
  KtVector oracle3(const KtPoint &point, KtHeightFunc3D height, void *data) {
    KtVector out{};
    EXPECT_EQ(KiCalculateNormal3D(&out, &point, height, data), 0u);
    return out;
  }
  KtVector oracle2(KtDouble s, KtDouble t, KtHeightFunc2D height, void *data) {
    KtVector out{};
    EXPECT_EQ(KiCalculateNormal2D(&out, s, t, height, data), 0u);
    return out;
  }
};

inline ::testing::AssertionResult near(const KtVector &a, const KtVector &b, double tolerance = 1e-5) {
  const double d = std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") against (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

// Bit for bit the same normal.
inline ::testing::AssertionResult same(const KtVector &a, const KtVector &b) {
  if (a.x == b.x && a.y == b.y && a.z == b.z) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") changed";
}

// The GLSL text of an instance with its helpers, compiled behind `declarations` (the
// uniforms and stand-ins the generator would supply); empty when it compiled.
inline std::string glsl_program_errors(KtShader *s, const std::string &declarations,
                                       const std::string &prologue = "vec3 N = vec3(0.0, 0.0, 1.0);\n") {
  const char *glsl = nullptr, *helpers = nullptr;
  EXPECT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers);
  if (!glsl) return "no GLSL text";
  return kitest::glsl_errors(declarations + (helpers ? helpers : ""), prologue, glsl,
                             "gl_FragColor = vec4(N, 1.0);\n");
}

}  // namespace lttest

#endif
