// The renderer's shared services: object caches, shader-kind classifiers, vendor
// codes, annotations, the interrupt check and the stipple patterns against a count
// of their set bits.

#include <gtest/gtest.h>

#include <bitset>
#include <vector>

#include "gl_internal.h"
#include "gl_test.h"
#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiopengl.h"

using namespace kiopengl;

namespace {

using Kernel = gltest::RendererKernel;

// googletest builds a new fixture for each test, so every test gets its own kernel_. The recording
// globals below are outside the fixture and keep their contents, so each test that uses one resets
// it first.
class RendererUtility : public ::testing::Test {
 protected:
  Kernel kernel_;
};

// Elements whose first word is their key.
struct Element {
  const void *key;
};
std::vector<const Element *> g_deleted;
// Orders keys by address alone: 0 for the same pointer, otherwise -1 or 1. What a key points at is
// not read.
KtInt32 compare(const void *key, const void *element) {
  const void *k = static_cast<const Element *>(element)->key;
  return key == k ? 0 : key < k ? -1 : 1;
}
// Only records the call. The elements are locals of the test, so there is nothing to free, and
// g_deleted shows the order of deletion.
KtStatus remove(void *element) {
  g_deleted.push_back(static_cast<const Element *>(element));
  return 0;
}

TEST_F(RendererUtility, ACacheFindsItsElementsAndDeletesTheirNewestNode) {
  g_deleted.clear();
  int a_key = 0, b_key = 0, c_key = 0;
  Element a{&a_key}, b{&b_key};
  EXPECT_EQ(cache_create(nullptr, remove), nullptr);
  GLCache *cache = cache_create(compare, remove);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache_delete_element(cache, &a_key), 0u);  // empty
  ASSERT_EQ(cache_add_element(cache, &a_key, &a), 0u);
  ASSERT_EQ(cache_add_element(cache, &b_key, &b), 0u);
  // A second node for the same element: the cache now holds three nodes for two elements.
  ASSERT_EQ(cache_add_element(cache, &a_key, &a), 0u);
  EXPECT_EQ(cache_find_element(cache, &b_key), &b);
  EXPECT_EQ(cache->hint, &b);
  EXPECT_EQ(cache_find_element(cache, &c_key), nullptr);
  // An absent key fails here, whereas the same call on the empty cache above succeeded.
  EXPECT_EQ(cache_delete_element(cache, &c_key), KI_STATUS_FAIL);
  EXPECT_EQ(cache->count, 3u);
  EXPECT_EQ(cache_delete_element(cache, &a_key), 0u);
  EXPECT_EQ(cache->count, 2u);
  // Makes b the hint just before b is deleted, so that the null hint below comes from that
  // deletion.
  EXPECT_EQ(cache_find_element(cache, &b_key), &b);
  EXPECT_EQ(cache_delete_element(cache, &b_key), 0u);
  EXPECT_EQ(cache->hint, nullptr);  // the hint goes with its element
  EXPECT_EQ(cache_find_element(cache, &a_key), &a);  // the other node of a stays
  EXPECT_EQ(g_deleted, (std::vector<const Element *>{&a, &b}));
  ASSERT_NE(cache->head, nullptr);
  EXPECT_EQ(cache->head->element, &a);
  EXPECT_EQ(cache->head->next, nullptr);
  EXPECT_EQ(cache_destroy(cache), 0u);
  // Destroying the cache passes the one remaining node's element to remove, so two deletions
  // become three.
  EXPECT_EQ(g_deleted.size(), 3u);
  EXPECT_EQ(cache_destroy(nullptr), 0u);
}

TEST_F(RendererUtility, ShaderNamesGiveTheirKinds) {
  struct Case {
    KtInt32 (*classify)(const char *);
    const char *name;
    KtInt32 kind;
  };
  // Matching depends on case: "uv layout" gives 3, but in capitals it gives 10, the same as a null
  // name.
  const Case cases[] = {{texspace_type, "uv layout", 3},  {texspace_type, "UV LAYOUT", 10},
                        {texspace_type, "concatenate", 3}, {texspace_type, "local auto axis", 9},
                        {texspace_type, nullptr, 10},      {light_type, "projector", 6},
                        {light_type, "Spot", 7},           {reflectance_type, "metalic paint", 7},
                        {reflectance_type, "metallic paint", 8}, {background_type, "none", 10},
                        {background_type, "graduated three colour", 2}, {background_type, "sky", 11}};
  for (const Case &c : cases) EXPECT_EQ(c.classify(c.name), c.kind) << (c.name ? c.name : "(none)");
}

TEST_F(RendererUtility, VendorStringsGiveTheirCodes) {
  struct Case {
    const char *vendor;
    KtInt32 code;
  };
  // Case matters here too: the lower-case name gives 0, as do Mesa and a null string.
  const Case cases[] = {{"ATI Technologies Inc.", 2}, {"NVIDIA Corporation", 1}, {"3Dlabs", 3},
                        {"Mesa", 0},                  {"nvidia", 0},             {nullptr, 0}};
  for (const Case &c : cases) EXPECT_EQ(deduce_vendor(c.vendor), c.code) << (c.vendor ? c.vendor : "(none)");
}

std::vector<int> g_drawn;
KtStatus annotate(void *data) {
  g_drawn.push_back(*static_cast<int *>(data));
  return 0;
}

TEST_F(RendererUtility, AnnotationsAreAddedReplacedAndRemoved) {
  g_drawn.clear();
  int one = 1, two = 2, three = 3;
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(annotate, &one, 1), 0u);
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(annotate, &two, 1), 0u);
  // With 1 as the last argument a function is required. The refused call leaves the list as it
  // was, so only 1 and 2 are drawn.
  EXPECT_EQ(KiOpenGLSetAnnotationFunction(nullptr, &three, 1), KI_STATUS_FAIL);
  EXPECT_EQ(do_annotation(), 0u);
  EXPECT_EQ(g_drawn, (std::vector<int>{1, 2}));
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(annotate, &three, 0), 0u);  // replaces both
  EXPECT_EQ(KiOpenGLRemoveAnnotationFunction(annotate, &one), 0u);   // not there
  g_drawn.clear();
  do_annotation();
  EXPECT_EQ(g_drawn, std::vector<int>{3});
  // A null function with 0 as the last argument empties the list.
  EXPECT_EQ(KiOpenGLSetAnnotationFunction(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(vars()->annotations, nullptr);
}

int g_driver_asked = 0;
KtStatus driver_interrupted() {
  ++g_driver_asked;
  return 1;
}

TEST_F(RendererUtility, AnInterruptIsKeptWithoutAskingTheDriverAgain) {
  g_driver_asked = 0;
  KtStatus word = 0;
  vars()->interrupt_flag = &word;
  EXPECT_EQ(check_interrupt(), 0u);  // no driver check
  vars()->interrupt_check = reinterpret_cast<KtFunc>(driver_interrupted);
  // The driver's answer of 1 comes back as 64, and that bit (0x40) is stored in word. The next
  // call answers from word, so the driver is asked only once.
  EXPECT_EQ(check_interrupt(), 64u);
  EXPECT_EQ(check_interrupt(), 64u);
  EXPECT_EQ(g_driver_asked, 1);
  EXPECT_EQ(word & 0x40u, 0x40u);
  // word is a local, so the pointer to it must be cleared before the test returns and the
  // fixture's kernel is torn down.
  vars()->interrupt_flag = nullptr;
  vars()->interrupt_check = nullptr;
}

TEST_F(RendererUtility, StipplePatternsGrowWithAlphaAndNest) {
  struct Case {
    KtFloat alpha;
    KtInt32 pattern;
  };
  // The pattern is alpha times 16, rounded down and held to 0..16: 0.99 gives 15.84, so 15; 0.0624
  // gives 0.998, so 0; 0.0625 gives exactly 1.
  for (const Case &c : {Case{0.5f, 8}, Case{0.99f, 15}, Case{1, 16}, Case{2, 16}, Case{0, 0}, Case{-1, 0},
                        Case{0.0624f, 0}, Case{0.0625f, 1}})
    EXPECT_EQ(stipple_pattern_for(c.alpha), c.pattern) << c.alpha;
  for (KtInt32 n = 0; n <= 16; ++n) {
    const GLubyte *p = stipple_pattern(n);
    size_t bits = 0;
    // 128 bytes hold 1024 bits, so each step of n adds 64: pattern 8 has 512 bits set.
    for (KtInt32 i = 0; i < 128; ++i) bits += std::bitset<8>(p[i]).count();
    EXPECT_EQ(bits, static_cast<size_t>(n) * 64) << n;  // n of every 16 of 1024 pixels
    // 16 is the last pattern, so it has no successor to compare with.
    if (n == 16) continue;
    const GLubyte *next = stipple_pattern(n + 1);
    // Each bit set in pattern n must stay set in n + 1, so a rising alpha only adds pixels and
    // never moves them.
    for (KtInt32 i = 0; i < 128; ++i) EXPECT_EQ(p[i] & next[i], p[i]) << n << " byte " << i;
  }
}

}  // namespace
