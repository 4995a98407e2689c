// Small services the renderer's parts share: object caches, the shader-kind
// classifiers, annotation functions, the interrupt check and the screen-door
// stipple patterns.

#include <cstring>
#include <new>

#include "gl_internal.h"
#include "kimemman.h"

namespace kiopengl {
namespace {

// Exact, case-sensitive names; any other name gives the table's last kind.
struct Kind {
  const char *name;
  KtInt32 kind;
};
// A linear search whose table length comes from the array type. A null name counts as unknown and
// gives `other`, which each caller sets to one past its table's highest kind, such as 7 for
// lights.
template <size_t N> KtInt32 kind_of(const char *name, const Kind (&table)[N], KtInt32 other) {
  if (!name) return other;
  for (const Kind &k : table)
    if (!std::strcmp(name, k.name)) return k.kind;
  return other;
}

constexpr Kind kLights[] = {{"ambient", 0}, {"eye", 1},  {"distant", 2},  {"point", 3},
                            {"spot", 4},    {"sun", 5},  {"projector", 6}};
constexpr Kind kReflectances[] = {{"plastic", 0}, {"matte", 1}, {"constant", 2}, {"conductor", 3},
                                  {"phong", 4},   {"metal", 5}, {"glass", 6},    {"metalic paint", 7}};
constexpr Kind kBackgrounds[] = {{"plain", 0},        {"graduated", 1},   {"graduated three colour", 2},
                                 {"clouds", 3},       {"mixed", 4},       {"two planes", 5},
                                 {"environment", 6},  {"ray cube", 7},    {"image", 8},
                                 {"scaled image", 9}, {"none", 10}};
// Kinds are not unique here: "uv", "concatenate" and "uv layout" all give 3, so a kind cannot be
// turned back into a name.
constexpr Kind kTexspaces[] = {{"x plane", 0},        {"y plane", 1},     {"z plane", 2},   {"uv", 3},
                               {"concatenate", 3},    {"uv layout", 3},   {"spherical", 4}, {"arbitrary plane", 5},
                               {"auto plane", 6},     {"auto axis", 7},   {"cylindrical", 8},
                               {"local auto axis", 9}};

// The four rows of each pattern's 4 x 4 cell, as the byte repeated along the row.
constexpr GLubyte kCells[17][4] = {
    {0x00, 0x00, 0x00, 0x00}, {0x88, 0x00, 0x00, 0x00}, {0x88, 0x00, 0x22, 0x00}, {0xAA, 0x00, 0x22, 0x00},
    {0xAA, 0x00, 0xAA, 0x00}, {0xAA, 0x44, 0xAA, 0x00}, {0xAA, 0x44, 0xAA, 0x11}, {0xAA, 0x55, 0xAA, 0x11},
    {0xAA, 0x55, 0xAA, 0x55}, {0xEE, 0x55, 0xAA, 0x55}, {0xEE, 0x55, 0xBB, 0x55}, {0xFF, 0x55, 0xBB, 0x55},
    {0xFF, 0x55, 0xFF, 0x55}, {0xFF, 0xDD, 0xFF, 0x55}, {0xFF, 0xDD, 0xFF, 0x77}, {0xFF, 0xFF, 0xFF, 0x77},
    {0xFF, 0xFF, 0xFF, 0xFF}};
constexpr KtInt32 kPatterns = 17, kMaskBytes = 128;

struct Masks {
  GLubyte bytes[kPatterns][kMaskBytes];
  // Builds 32 rows of 4 bytes for each pattern, repeating its cell every 4 rows. Pattern n sets n
  // of 16 pixels: pattern 1 has 0x88 in every fourth row, 8 bits in 8 rows, or 64 of 1024.
  Masks() {
    for (KtInt32 n = 0; n < kPatterns; ++n)
      for (KtInt32 row = 0; row < 32; ++row) std::memset(bytes[n] + row * 4, kCells[n][row % 4], 4);
  }
};
const Masks &masks() {
  static const Masks m;
  return m;
}

// Empties the list but keeps the cache. Statuses are ORed, so a failing removal does not stop the
// rest; `next` is read before the node goes back to the free list.
void release_nodes(GLCache *c, KtStatus *s) {
  for (CacheNode *n = c->head; n;) {
    CacheNode *next = n->next;
    *s |= c->remove(n->element);
    KiFreeListDeallocate(vars()->cache_nodes, n);
    n = next;
  }
  c->head = nullptr;
  c->hint = nullptr;
  c->count = 0;
}

}  // namespace

GLCache *cache_create(KtGLCacheCompare compare, KtGLCacheDelete remove) {
  // Both functions are required because later calls use them without a null check.
  if (!compare || !remove) return nullptr;
  auto *c = static_cast<GLCache *>(KiAllocate(sizeof(GLCache)));
  if (c) *c = GLCache{compare, remove, nullptr, 0, nullptr};
  return c;
}

void *cache_find_element(GLCache *c, const void *key) {
  if (!c) return nullptr;
  // The hint is the element found last, tried first because lookups often repeat. It must never
  // outlive its element.
  if (c->hint && c->compare(key, c->hint) == 0) return c->hint;
  for (CacheNode *n = c->head; n; n = n->next)
    if (c->compare(key, n->element) == 0) return c->hint = n->element;
  return nullptr;
}

// The key is unused and duplicates are not looked for; the new node goes in front, so the list
// search meets it before an older equal one.
KtStatus cache_add_element(GLCache *c, const void *, void *element) {
  if (!c) return KI_STATUS_FAIL;
  auto *n = static_cast<CacheNode *>(KiFreeListAllocate(vars()->cache_nodes));
  if (!n) return KI_STATUS_NO_MEMORY;
  *n = CacheNode{element, c->head};
  c->head = n;
  ++c->count;
  return 0;
}

KtStatus cache_delete_element(GLCache *c, const void *key) {
  if (!c || !c->head) return 0;
  // Cleared before the element is removed, or the next lookup would compare against a dead
  // element.
  if (c->hint && c->compare(key, c->hint) == 0) c->hint = nullptr;
  // Walks the links and not the nodes, so unlinking the head needs no special case. Only the first
  // match goes; no match in a non-empty cache fails, while an empty cache answers 0.
  for (CacheNode **link = &c->head; *link; link = &(*link)->next) {
    CacheNode *n = *link;
    if (c->compare(key, n->element) != 0) continue;
    *link = n->next;
    const KtStatus s = c->remove(n->element);
    KiFreeListDeallocate(vars()->cache_nodes, n);
    --c->count;
    return s;
  }
  return KI_STATUS_FAIL;
}

KtStatus cache_clear(GLCache *c) {
  KtStatus s = 0;
  if (c) release_nodes(c, &s);
  return s;
}

KtStatus cache_destroy(GLCache *c) {
  if (!c) return 0;
  KtStatus s = 0;
  release_nodes(c, &s);
  return s | KiDeallocate(c);
}

KtInt32 light_type(const char *name) { return kind_of(name, kLights, 7); }
KtInt32 reflectance_type(const char *name) { return kind_of(name, kReflectances, 8); }
KtInt32 background_type(const char *name) { return kind_of(name, kBackgrounds, 11); }
KtInt32 texspace_type(const char *name) { return kind_of(name, kTexspaces, 10); }

KtStatus delete_annotations() {
  Vars *v = vars();
  for (Annotation *a = v->annotations; a;) {
    Annotation *next = a->next;
    // Frees the record only; `data` stays with whoever supplied it.
    KiDeallocate(a);
    a = next;
  }
  v->annotations = nullptr;
  return 0;
}

KtStatus do_annotation() {
  KtStatus s = 0;
  // Runs every annotation even after one fails and answers the OR of their statuses.
  for (Annotation *a = vars()->annotations; a; a = a->next) s |= a->function(a->data);
  return s;
}

KtStatus check_interrupt() {
  Vars &v = *vars();
  // An interruption already flagged is answered without asking the check function again, so it
  // holds until the flag is cleared elsewhere.
  if (v.interrupt_flag && (*v.interrupt_flag & kInterrupted)) return kInterrupted;
  if (!v.interrupt_check || !reinterpret_cast<KtStatus (*)()>(v.interrupt_check)()) return 0;
  if (v.interrupt_flag) *v.interrupt_flag |= kInterrupted;
  return kInterrupted;
}

KtInt32 stipple_pattern_for(KtFloat alpha) {
  if (alpha >= 1) return kPatterns - 1;
  // Written as a negation so that NaN also gives the empty pattern.
  if (!(alpha > 0)) return 0;
  // Rounds down: 0.5 gives pattern 8, 0.99 gives 15, and anything below 1/16 gives 0.
  return static_cast<KtInt32>(alpha * 16);
}

const GLubyte *stipple_pattern(KtInt32 n) {
  if (n < 0) n = 0;
  if (n >= kPatterns) n = kPatterns - 1;
  return masks().bytes[n];
}

void set_stipple_pattern(KtInt32 n) { glPolygonStipple(stipple_pattern(n)); }

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLSetAnnotationFunction(KtGLAnnotation function, void *data, KtBoolean append) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  if (!function) return append ? KI_STATUS_FAIL : delete_annotations();
  // The old annotations go before the allocation, so running out of memory leaves the list empty
  // when replacing.
  KtStatus s = append ? 0 : delete_annotations();
  auto *a = static_cast<Annotation *>(KiAllocate(sizeof(Annotation)));
  if (!a) return KI_STATUS_NO_MEMORY;
  *a = Annotation{function, data, nullptr};
  // Appending at the tail makes do_annotation run them in the order they were added.
  Annotation **end = &v->annotations;
  while (*end) end = &(*end)->next;
  *end = a;
  return s;
}

KI_API KtStatus KiOpenGLRemoveAnnotationFunction(KtGLAnnotation function, void *data) {
  Vars *v = vars();
  if (!v || !function) return 0;
  for (Annotation **link = &v->annotations; *link; link = &(*link)->next) {
    Annotation *a = *link;
    // Function and data must both match, so one function can be registered several times with
    // different data.
    if (a->function != function || a->data != data) continue;
    *link = a->next;
    KiDeallocate(a);
    break;
  }
  return 0;
}
