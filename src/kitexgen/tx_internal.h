// Module 102's record and the steps of a conversion shared by its files.
#ifndef KI_TX_INTERNAL_H
#define KI_TX_INTERNAL_H

#include <cstring>

#include "ki_stub.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kitexgen.h"
#include "ki_support.hpp"

namespace tx {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;               // 0x20000012
constexpr KtStatus kError = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNoMemory = KI_STATUS_FATAL_MEMORY;     // 0x40000006
constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtStatus kRefusedFrame = KI_STATUS_WARNING | KI_STATUS_FAIL;  // 0x20000002

// Diagnostics of the module.
constexpr KtNat32 kDiagNoDriver = 972;
constexpr KtNat32 kDiagUndoDestroyed = 899;
constexpr KtNat32 kDiagUndoRefused = 900;
constexpr KtNat32 kDiagMultipleDriver = 901;
constexpr KtNat32 kDiagInitialDriverSet = 902;
constexpr KtNat32 kDiagDriverLeft = 903;
constexpr KtNat32 kDiagPrefixCut = 915;
constexpr KtNat32 kDiagFileNotOpened = 916;

constexpr KtNat32 kNameLimit = 127;    // characters of an image file name
constexpr double kSameNormal = 1e-5;   // |1 - a.b| below it: one orientation
constexpr double kMaximumVolume = 1e8;

// A growable array of plain records in the memory module's blocks.
template <typename T> struct Array {
  T *items = nullptr;
  KtNat32 count = 0, capacity = 0;
  bool push(const T &v) {
    if (count == capacity) {
      const KtNat32 more = capacity ? 2 * capacity : 8;
      void *b = KiReallocate(items, static_cast<KtNat32>(more * sizeof(T)));
      if (!b) return false;
      items = static_cast<T *>(b);
      capacity = more;
    }
    items[count++] = v;
    return true;
  }
  void clear() { count = 0; }
  void release() {
    if (items) KiDeallocate(items);
    *this = Array{};
  }
};

struct Orientation {
  KtFloat normal[3];
  KtPolygon *polygon;  // the first polygon with that normal
};

// A frame straight in front of one face: centre, unit normal N, unit edge
// direction D along the longest edge, U = N x D, the extents along U and D.
struct Frame {
  KtFloat centre[3], normal[3], direction[3], up[3];
  KtFloat height, width, area;
  KtNat32 vertex_count;
};

struct Edge {
  KtFloat a[3], b[3];
  KtFloat direction[3];  // (a - b), unit
};

// ks_tx_gv_vars: one per process, from initialise to terminate.
struct Vars {
  KtFloat texel_size;
  KtFloat maximum_size;
  KtNat32 maximum_count;
  KtNat32 minimum_pixels;
  KtBoolean square;
  KtBoolean power_of_two;
  KtBoolean destroy_replaced;
  KtBoolean list_order;
  _KtDriver *driver;
  char *prefix;
  KtFloat spare_factor;
  KtNat32 file_counter;
  KtNat32 converted;
  KtNat32 divisor;
  KtNat32 undo_refusals;
  KtNat32 orientation_count;
  char *file_name;
  _KtDriver *initial_driver;
  Array<KtPrim *> textured;
  ki::StubRegistry stubs;
  // Working data of a run.
  KtNat32 state_code;             // the declared code of the state property
  KtFreeList states;              // the state records
  Array<Orientation> orientations;
  _pref *expansion;               // of the transformed candidate being converted
  KtPrim *expanded_source;        // its first primitive, temporary flag cleared
  _pref *list;                    // the scene list's handle as the run changes it
};

Vars *vars();

// Reads through the property calls: a pointer-valued property, the ring links, a
// vertex's world point (null when absent).
template <typename T> inline T *prim_ptr(KtPrim *p, KtNat32 code) {
  _data d = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, code, &d)) || !d.value.ptr) return nullptr;
  return *static_cast<T **>(d.value.ptr);
}
inline KtPolygon *poly_next(KtPrim *p, KtPolygon *poly) {
  _data d = ki::data_none();
  if (KI_FAILED(KiPolygonGetProperty(p, poly, KI_POLY_PROPERTY_NEXT, &d)) || !d.value.ptr) return nullptr;
  return *static_cast<KtPolygon **>(d.value.ptr);
}
inline KtVert *vert_next(KtPrim *p, KtVert *vert) {
  _data d = ki::data_none();
  if (KI_FAILED(KiVertexGetProperty(p, vert, KI_VERT_PROPERTY_NEXT, &d)) || !d.value.ptr) return nullptr;
  return *static_cast<KtVert **>(d.value.ptr);
}
inline const KtFloat *world_of(KtPrim *p, KtVert *vert) {
  _data d = ki::data_none();
  if (KI_FAILED(KiVertexGetProperty(p, vert, KI_VERT_PROPERTY_WORLD, &d))) return nullptr;
  return static_cast<const KtFloat *>(d.value.ptr);
}


/* ---- conversion (tx_run.cpp) ---- */
KtStatus execute_run(Vars &v);
KtStatus execute_undo(Vars &v);
void release_expansion(Vars &v);

/* ---- the textured copy, frame, render and texture coordinates (tx_render.cpp) ---- */
// The state record of a primitive: false when the primitive has no state property.
bool state_of(Vars &v, KtPrim *prim, KtTexGenPrimState **state);
KtStatus generate_new_prim(Vars &v, KtPrim *source, KtPrim **textured, Edge *edge, KtNat32 *vertex_count);
KtStatus generate_prim_bounds(KtPrim *owner, KtPolygon *polygon, KtPrim *textured, const Edge &edge,
                              KtNat32 vertex_count, const Vars &v, Frame *frame);
KtStatus render_to_file(Vars &v, _pref *reference, const Frame &frame, KtNat32 *state);
KtStatus set_vert_texture_coords(const Frame &frame, KtPrim *textured);
// The next file name, kept as the record's file name; null when it cannot be formed.
const char *unique_file_name(Vars &v);
// Replaces *slot by a copy of the text (null clears); false without memory.
bool replace_string(char **slot, const char *text);

}  // namespace tx

#endif
