// Inside the ray-trace core: the per-thread context, the octree's records, the
// polygon table, and the functions its parts share.
#ifndef KI_RC_INTERNAL_H
#define KI_RC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_pool.h"
#include "kigeom.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

namespace rc {

constexpr KtNat32 kModule = KI_MODULE_RAY_TRACE_CORE;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kFailed = KI_STATUS_FAIL;

// Memory units of the budget: what one record of each kind counts (a leaf, a node, a
// pending entry of a leaf, a polygon code of a leaf), whatever the records take on
// this machine.
constexpr std::uint64_t kLeafBytes = 16, kNodeBytes = 36, kLinkBytes = 8, kCodeBytes = 4;

// The polygon table: blocks of 32768 records, at most 16384 blocks.
constexpr KtNat32 kBlockShift = 15, kBlockRecords = 1u << kBlockShift, kBlockMask = kBlockRecords - 1;
constexpr KtNat32 kMaxBlocks = 16384, kMaxRecords = 0x1FFFFFFFu;

// Polygon classes (the low three bits of a polygon code): triangles and general
// polygons tested in the projection that drops z (keeps x, y), y (keeps z, x) or
// x (keeps y, z).
constexpr KtNat32 kClassMask = 7;
inline bool is_triangle_class(KtNat32 c) { return c < 4; }

// Scan-line renderer controls and hooks the core reads.
constexpr KtNat32 kScanLineModule = 12, kMultiThreadModule = 82, kFaceterModule = 13;
constexpr KtNat32 kCtlScanDepth[4] = {0xC0013u, 0xC0015u, 0xC0016u, 0xC0017u};
constexpr KtNat32 kCtlScanWeight[4] = {0xC0014u, 0xC0018u, 0xC0019u, 0xC001Au};
constexpr KtNat32 kCtlScanPolicy = 0xC0064u;
constexpr KtNat32 kCbRayMiss = 0xC0011u, kCbMemoryExhausted = 0xC0013u;
constexpr KtNat32 kCtlFaceterViewDependent = 0xD0002u;
constexpr KtNat32 kCbRayVeto = 0x1000Bu;

// Bits of the scan-line renderer's error-policy word.
constexpr KtNat32 kPolicyResetting = 0x80000000u, kPolicyStop = 0x1u, kPolicyContinue = 0x2u;

/* ---- records ---------------------------------------------------------------------------------------- */

struct Node;
struct Leaf;

// One primitive of the render list (a group has none): what every thread reads alike,
// made once for the render list and shared. What a thread's own tree knows of it is
// its entry in the thread's state array: while it is pending, the smallest interior
// node found to enclose it strictly (where the insertion of its polygons starts, under
// the node's mirror flags) as its place in the thread's node table plus one, or
// kNoNode; once expanded, kExpandedState.
struct PrimRecord {
  KtPrim *primitive;
  KtFloat bounds[6];  // x min, x max, y min, y max, z min, z max, in world space
};
// The length of the diagonal of a box (x min, x max, ...).
KtFloat diagonal_of(const KtFloat b[6]);
constexpr KtInt32 kExpanded = -1;

// One polygon of the table. What a ray test reads of a triangle lies in the first 64
// bytes (the hot record); the rest of the record is kept apart (the cold record). The
// plane and the first three vertices are copied from the polygon when it is added;
// further vertices are read from the polygon. The table is the render list's, shared
// by every thread and read-only once a record is made; what a thread writes of a
// record (the stamp of the last ray that tested it) is kept in the thread's own
// stamp blocks.
struct alignas(64) HotRecord {
  KtNat32 vertices : 28;  // vertices of its ring
  KtNat32 two_sided : 1;  // the flags of the primitive that owns it: sidedness
  KtNat32 no_shadow : 1;  // ... and no shadow cast
  KtNat32 in_part : 1;    // owned by a part of its render-list primitive's expansion
  KtNat32 last : 1;       // the last record made of one expansion
  KtFloat plane[4];       // unit normal and offset: plane . (P, 1) = 0 on the plane
  KtFloat v[9];           // the first three vertices
  KtNat32 prim;           // the index of its render-list primitive's record
};
static_assert(sizeof(HotRecord) == 64, "a hot record is one cache line");

constexpr KtNat32 kMaxRingVertices = (1u << 28) - 1;

struct ColdRecord {
  KtPolygon *polygon;
};
// The primitive that owns a record is its render-list primitive's, unless the record
// is in a part: the part runs of the table are made in rising order of their first
// record, so that a record's part is the last run that starts at or before it. They
// are kept in chunks that never move, since threads read them without a lock.
struct PartRun {
  KtNat32 first;  // its first record
  KtPrim *part;   // the primitive of the expansion that owns the run
};
constexpr KtNat32 kPartShift = 14, kPartChunk = 1u << kPartShift, kMaxPartChunks = (kMaxRecords >> kPartShift) + 1;

// A record's copy mark: it is the same triangle, bit for bit and with the same sides,
// as the record that many before it (0: none). A ray's test reads the marks of a
// leaf's codes without their records.
struct Block {
  HotRecord hot[kBlockRecords];
  ColdRecord cold[kBlockRecords];
  KtNat16 copy[kBlockRecords];
};

// A leaf of the tree: one block holding this header and then its `count` codes, so
// that a ray reads the codes with the leaf. Adding codes may move the block; the slot
// that points to it follows.
struct Leaf {
  KtNat32 *pending;       // first word: never the interior marker; the pending primitives
                          // (indices of their records) in the order they expand (a heap
                          // block), or null
  KtNat32 count : 31;     // below 2^29: a leaf lists a record once
  KtNat32 whole : 1;      // a split parts none of its codes: rays test it as it is
  KtInt32 pending_count;  // the entries of `pending`; negative when a split would not part them
  KtNat32 *codes() { return reinterpret_cast<KtNat32 *>(this + 1); }
  const KtNat32 *codes() const { return reinterpret_cast<const KtNat32 *>(this + 1); }
};
static_assert(sizeof(Leaf) == 16 && alignof(Leaf) <= alignof(std::max_align_t), "codes follow the header");
// The codes of the backdrop primitives.
struct CodeList {
  KtNat32 *codes;
  KtNat32 count;
};
// The entries of a leaf's pending array.
inline KtNat32 pending_size(const Leaf &l) {
  return l.pending_count < 0 ? static_cast<KtNat32>(-static_cast<std::int64_t>(l.pending_count))
                             : static_cast<KtNat32>(l.pending_count);
}

struct Node {
  intptr_t marker;  // kInteriorMarker
  void *child[8];   // bit 0 of the index: upper half in x, bit 1 in y, bit 2 in z
  // Its voxel and the mirror flags it was made under, where the insertion of a pending
  // primitive that remembers the node starts.
  KtInt32 voxel[4];
  KtNat32 flags;
};
constexpr intptr_t kInteriorMarker = -1;
inline bool is_interior(const void *p) { return *static_cast<const intptr_t *>(p) == kInteriorMarker; }
constexpr KtNat32 kNoNode = 0, kExpandedState = ~KtNat32{0};

// The geometry every thread's context shares (guarded by the geometry lock).
struct Shared {
  KtBoolean expanded;  // the render list has been fetched
  _pref *render_list;
  _pref *handed_over;  // expanded primitives handed over by terminating worker threads
  void *spare[4];
  // The primitive records of the render list, made by the first thread to create its
  // octree; given back with the list.
  PrimRecord *prims;
  KtNat32 prim_count;
  _pref *prims_of;  // the render list they were made from
  // The polygon table, made with the records: kMaxBlocks block pointers, the blocks
  // in use, the records made, and for each primitive record the first of the records
  // its expansion's polygons were given by the first thread to expand it (they run
  // to the one marked last), kNoRange or kNoRecords.
  Block **blocks;
  KtNat32 block_count, record_count;
  KtNat32 *ranges;
  // The part runs: kMaxPartChunks chunk pointers once there is one.
  PartRun **parts;
  KtNat32 part_count, part_chunks;
  // Whether any record is marked a copy (read without the lock).
  KtBoolean copies;
};
constexpr KtNat32 kNoRange = ~KtNat32{0}, kNoRecords = kNoRange - 1;

// Offsets of the properties the tests read, for the polygon layout last met.
struct Layout {
  KtContents *contents;
  KtInt32 plane, vrefs, vrefsclip, world, screen;
};

// The driver's call-backs.
using DriverFunc = KtStatus (*)(void);
using ImageBeginFunc = KtStatus (*)(KtInt32, KtInt32, KtInt32, KtInt32);
using RowFunc = KtStatus (*)(KtInt32, void *);
// The driver's row calls, each of its format's own type.
using RowNat8Func = KtStatus (*)(KtInt32, const KtNat8 *);
using RowFloatFunc = KtStatus (*)(KtInt32, const KtColour *);
using RowFloat4Func = KtStatus (*)(KtInt32, const KtColour4 *);
using ImageTypeFunc = KtStatus (*)(KtInt32);
using VetoFunc = KtInt32 (*)(void);
using RayMissFunc = KtStatus (*)(void *kind, void *depth, void *weight, void *unused, KtColour *out);
using ExhaustedFunc = KtInt32 (*)(void);
// The scan-line renderer's pixel store and memory-pressure test.
using PixelFunc = void *(*)(void *out, const KtColour *colour);
using PressureFunc = KtNat32 (*)(void);
// A process body of the multi-threaded frame: (message, window, context) -> status.
using ExecuteFunc = KtStatus (*)(KtInt32 message, void *window, void *context);

// Pointers into the current view's evaluated parameters that the passes read.
struct ViewParams {
  const KtNat32 *resolution;  // width, height
  const KtNat32 *window;      // x0, x1, y0, y1 of the rendered pixels
  const KtDouble *origin;     // the image-plane point of pixel corner (0, 0)
  const KtDouble *spans;      // the image plane across the whole width, then the height
  const KtDouble *eye, *vpn, *near_distance, *far_distance;
};

// How a pass's rows are scaled down: by the format of its rows.
enum class Scaling : KtNat32 { none, nat8, rgb, rgba };

// Copies a ray has tested whose stamps are not written (rc_traverse.cpp): `count`
// records from `first`, each `stride` after the one before, each marked a copy of the
// one before it.
struct TestedRun {
  KtNat32 first, stride, count;
};
constexpr KtNat32 kTestedRuns = 64;

// What the leaf test found looking for a repeat at code `at` of a leaf (rc_traverse.cpp):
// its codes (0: none), its period, where repeats are looked for next, and whether its
// records follow one another in the table; a leaf's repeats in the order they were
// looked for, as many as kFoundRepeats, for its `count` codes at `leaf`.
struct FoundRepeat {
  KtNat32 at, copies, stop;
  KtNat8 period;
  bool together;
};
constexpr KtNat32 kFoundRepeats = 3, kRepeatLeaves = 256;
struct LeafRepeats {
  const void *leaf;
  KtNat32 count, found;
  FoundRepeat repeats[kFoundRepeats];
};
// A polygon a ray excluded and the record of the thread's tree that holds it
// (rc_traverse.cpp).
struct ExcludedRecord {
  KtPolygon *polygon;
  KtNat32 record;
};
constexpr KtNat32 kExcludedRecords = 64;

/* ---- the per-thread context ---------------------------------------------------------------------- */

struct Context {
  // Pass and state.
  KtInt32 process_index;
  KtBoolean built;
  KtInt32 pass_argument;
  KtStatus build_status;
  KtBoolean enabled;
  // Ray bookkeeping, by ray kind.
  KtNat32 counters[KI_RAY_KINDS];
  KtNat32 max_depth[KI_RAY_KINDS];
  KtFloat min_weight[KI_RAY_KINDS];
  KtFloat weight;
  KtInt32 kind;
  // The last hit.
  KtPoint hit_point;
  KtNat32 hit_code;
  KtDouble hit_distance;
  KtDouble best_dn;
  // Tolerances.
  KtDouble epsilon;
  KtDouble tolerance;
  KtFloat self_hit_factor;
  KtFloat self_hit_shading;
  KtDouble self_hit_cosine;
  // Controls of the octree and the passes.
  KtNat32 depth_exponent, leaf_polygons, memory_control;
  KtBoolean spare, use_pools;
  KtNat32 pool_block;
  KtNat32 first_check, check_every;
  // The octree.
  std::uint64_t budget, in_use;
  KtNat32 rows_finished;
  KtMemoryPool pools[2];
  KtFreeList nodes;
  Block **blocks;         // the shared polygon table's block pointers
  KtNat32 record_count;   // the records of the table the thread's tree holds
  KtNat16 **stamps;       // the thread's stamp of each record, in chunks (null: none yet)
  KtNat32 stamp_chunks;   // the chunk pointers of `stamps`
  const PrimRecord *prims;  // the shared records of the render list
  KtNat32 prim_count;
  KtNat32 *prim_states;     // the thread's state of each record
  Node **node_table;        // every node the thread's splits made since its tree was created
  KtNat32 node_table_count, node_table_capacity;
  void *root;             // an interior node or a leaf; null: no octree
  Leaf empty;             // every child that holds nothing; never freed
  CodeList backdrop;      // the polygons of the backdrop primitives
  KtFloat box[6];
  KtFloat inverse[3];
  KtNat32 grid;           // G = 2^n cells per axis
  KtFloat *coords[3];     // G + 1 coordinates per axis
  KtNat32 stamp;
  void *scratch;          // scratch bytes of the leaf operations
  size_t scratch_bytes;
  KtFloat *ring;          // vertices of a long polygon, gathered
  KtNat32 ring_capacity;
  Layout layout;
  KtContents *required;   // the polygon layout asked of expansions
  KtContents *required_colour;  // ... with vertex colours, for poly-lines
  // Geometry.
  Shared *shared;
  _pref *render_list;
  _pref *expanded;        // references to render-list primitives whose expansion is undone at terminate
  _pref *temporary;       // always empty here
  _data faceter_saved;
  KtBoolean faceter_restore;
  // The current view's evaluated parameters (pointers into the view).
  const KtEnum *projection;
  const KtDouble *projection_direction;
  ViewParams view;
  // The thread's shader globals.
  KtShaderGlobals *globals;
  // The pass.
  KtShader *background, *foreground;
  KtBoolean depth_tracking;
  KtDouble tracked_depth;
  // Call-backs, fetched at every update.
  ImageBeginFunc image_begin;
  DriverFunc image_end, check_interrupt;
  RowNat8Func row_nat8;
  RowFloatFunc row_float;
  RowFloat4Func row_float4;
  ImageTypeFunc image_type;
  VetoFunc veto;
  RayMissFunc ray_miss;
  // Status words.
  KtStatus *system_status;
  KtNat32 *error_policy;
  // Threads (shared by every copy).
  KtThreadLock geometry_lock, exhaustion_lock, initialise_lock;
  KtMultiThreadOnce once;
  KtBoolean master;  // the record the module registered
  // The pass of this thread (rc_pass.cpp): its rows and how they leave.
  void *row_buffer;        // one row of the output format
  RowFunc row_output;      // what a finished row is handed to
  RowFunc row_format;      // the driver's row call-back of the output format (through send_row)
  KtNat32 pixel_bytes;     // bytes of one pixel of the output format
  Scaling scaling;
  KtNat32 scale;           // 1: rows go out as traced
  KtNat32 scaled_inputs;   // pixels of a traced (scaled) row
  KtView saved_view, scaled_view;
  void *accumulation;      // the sums of the block of rows being scaled down
  KtBoolean image_open;    // the pass began the driver's image
  std::int64_t countdown, reload;  // interrupt checks
  // The multi-threaded frame (rc_frame.cpp).
  ExecuteFunc execute;     // the body the workers run
  // The runs of copies the ray of stamp `runs_stamp` has tested, their stamps not
  // written, kept while no copy's own stamp holds that stamp; once `runs_written`, the
  // runs are in the stamps and the ray reads copies' stamps (rc_traverse.cpp).
  KtNat32 runs_stamp, run_count;
  KtBoolean runs_written;
  TestedRun runs[kTestedRuns];
  // The repeats found in large leaves, a slot for a leaf, forgotten when its block is
  // freed or moved (rc_traverse.cpp, rc_octree.cpp).
  LeafRepeats leaf_repeats[kRepeatLeaves];
  // The records of polygons that rays excluded among copies, a slot for a polygon.
  ExcludedRecord excluded[kExcludedRecords];
};

// The calling thread's context, or null while the module is down.
inline Context *context() { return static_cast<Context *>(KiContext(kModule)); }

// The module's memory-failure word (failures set aside by continue answers).
KtStatus *memory_failure_word();

// kExpanded, or while pending the mirror flags of the node it remembers (0 for none).
inline KtInt32 state_of(const Context &c, KtNat32 record) {
  const KtNat32 s = c.prim_states[record];
  return s == kExpandedState ? kExpanded : s == kNoNode ? 0 : static_cast<KtInt32>(c.node_table[s - 1]->flags);
}

/* ---- module (rc_module.cpp) ---------------------------------------------------------------------- */
void refresh_callbacks(Context &c);
void refresh_view(Context &c);
KtStatus register_stubs();

/* ---- passes (rc_pass.cpp) and the multi-threaded frame (rc_frame.cpp) ---------------------------- */
// A context copy starts with no pass of its own (it keeps the frame's body).
void clear_pass(Context &c);
// The format of the rows (scan-line control 0xC000F): bytes per pixel, the driver's
// row call-back and the scaling that goes with it.
void choose_format(Context &c);
KtStatus execute_preview(KtInt32 message, void *window, void *context);
KtStatus execute_shadows(KtInt32 message, void *window, void *context);
// The purge-textures flags, shared by every thread of the module.
void reset_purge_flags();
bool purge_requested();
// Whether the window (x0, x1, y0, y1, inclusive) lies in an image of the size; an
// empty window (last below first) does.
bool window_fits(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1, KtNat32 width, KtNat32 height);

/* ---- polygon table and classification (rc_classify.cpp) ------------------------------------------- */
inline HotRecord &hot(Context &c, KtNat32 index) { return c.blocks[index >> kBlockShift]->hot[index & kBlockMask]; }
inline ColdRecord &cold(Context &c, KtNat32 index) {
  return c.blocks[index >> kBlockShift]->cold[index & kBlockMask];
}
inline KtNat32 copy_stride(const Context &c, KtNat32 index) {
  return c.blocks[index >> kBlockShift]->copy[index & kBlockMask];
}
// The thread's stamp of a record (the thread holds the record's stamp block). A
// thread's stamps are 16 bits, since every thread keeps one for every record of the
// table: the rays' stamps run from 1 to kMaxStamp, and wrapping clears them all.
constexpr KtNat32 kMaxStamp = 0xFFFFu;
constexpr KtNat32 kStampShift = 12, kStampChunk = 1u << kStampShift;
inline KtNat16 &stamp_of(Context &c, KtNat32 index) {
  return c.stamps[index >> kStampShift][index & (kStampChunk - 1)];
}
// The primitive that owns a polygon record.
KtPrim *owner_of(Context &c, KtNat32 index);
// The vertices of a polygon record as consecutive (x, y, z), or null when the ring
// cannot be read; valid until the next call.
const KtFloat *vertices_of(Context &c, KtNat32 index, KtNat32 *count);
// Box test of a polygon against a box (x min, x max, ...): 3 a vertex or an edge meets
// the box, 1 the polygon cuts through it, 2 disjoint.
KtInt32 box_classify(Context &c, KtNat32 code, const KtFloat box[6]);
// Point test: 1 when the point of the polygon's plane lies inside it (or on its edge
// within the tolerance), else 0.
KtInt32 point_interior(Context &c, KtNat32 code, const KtFloat point[3]);
// Offsets of the polygon layout of the primitive's contents.
void refresh_layout(Context &c, KtContents *contents);
// The class of a polygon with this normal and vertex count.
KtNat32 polygon_class(const KtFloat normal[3], KtNat32 vertices);
// The bounding box of a polygon record; false when it has no vertices.
bool record_bounds(Context &c, KtNat32 index, KtFloat box[6]);

/* ---- octree (rc_octree.cpp) ------------------------------------------------------------------------ */
// Counts bytes in use against the budget; false (and nothing counted) when over it.
bool count(Context &c, std::uint64_t bytes);
void uncount(Context &c, std::uint64_t bytes);
KtStatus create_octree(Context &c);
KtStatus release_octree(Context &c);
void free_coordinates(Context &c);
void free_backdrop(Context &c);
// The box of a voxel (x, y, z, size) under mirror flags.
void voxel_box(const Context &c, KtNat32 flags, const KtInt32 voxel[4], KtFloat box[6]);
// Splits the leaf in *slot at the voxel under the flags: 0, or non-zero when memory
// ran out (the slot keeps the old leaf). A leaf no split parts is kept, marked whole.
KtInt32 split_leaf(Context &c, void **slot, const KtInt32 voxel[4], KtNat32 flags);
// Expands the pending primitives of the leaf in *slot (which may move): 0, or non-zero
// when memory ran out.
KtInt32 expand_pending(Context &c, void **slot, KtNat32 flags);
// Codes a primitive's polygons (codes [first, first + n) of the table) into the tree.
KtStatus insert_codes(Context &c, const PrimRecord *record, const KtNat32 *codes, KtNat32 n, KtNat32 flags);
void *code_alloc(Context &c, size_t bytes);
void code_free(Context &c, void *block);
void *code_grow(Context &c, void *block, size_t old_bytes, size_t new_bytes);

/* ---- traversal (rc_traverse.cpp) --------------------------------------------------------------------- */
// Forgets the repeats found in the leaf whose block this is (before it is freed or
// moved); forgets those of every leaf and the runs of copies tested (with the tree).
void forget_repeats(Context &c, const void *block);
void forget_tested(Context &c);
enum class Reject : KtNat32 { view, shadow };
struct Ray {
  KtDouble origin[3];
  KtDouble direction[3];
  KtFloat origin_f[3];
  KtFloat direction_f[3];
  KtDouble tmin, tmax;
  KtPrim *exclude_primitive;
  KtPolygon *exclude_polygon;
  Reject reject;
  KtNat32 stamp;          // 0: a new one
  std::int64_t steps[3];       // integer steps times 32768
  std::int64_t limits[3];      // stop limits in mirrored voxel coordinates
  KtNat32 flags;          // mirror flags: bit a set when the direction's component a is negative
  KtNat32 exclude_tag;
  KtBoolean self_hits;    // the self-hit test applies (kinds 0-3 with an exclude primitive)
};
// The nearest accepted hit's polygon code, 0 for none; details in the context.
KtNat32 raytrace_vis(Context &c, Ray &ray);
// A ray from float inputs; false for unusable inputs (null, not finite, no direction).
bool make_ray(Ray &ray, const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax);

/* ---- geometry (rc_geometry.cpp) ---------------------------------------------------------------------- */
KtStatus api_terminate(Context &c);
KtStatus collapse_geometry(Context &c);
// Gives back the shared primitive records and polygon table (under the geometry lock).
void free_shared_prims(Shared &s);
// Expands a render-list primitive into *out. *owed tells that the thread's list of
// expanded primitives is still owed the primitive's node: end_expansion gives it one
// of the expansion's nodes and destroys the rest, once the polygons are added.
KtStatus expand_prim_geom(Context &c, KtPrim *prim, _pref **out, bool *owed);
void end_expansion(Context &c, KtPrim *prim, _pref **list, bool *owed);
// Adds the polygons of an expansion to the table; the new codes are written to *codes
// (grown from the pool or heap) and counted into *n.
KtStatus add_polygons(Context &c, _pref *list, const PrimRecord *record, KtNat32 **codes, KtNat32 *n, bool pool);
bool handle_memory_exhaustion(Context &c, KtStatus previous, KtStatus *status, bool report);
// Makes the octree a worker's initialise left for its first ray; its status joins the
// build status, which it returns.
// Resets the material and texture space of a render-list primitive (status ORed into
// *status); out of memory runs the exhaustion decision: the walk stops, or goes on
// without the primitive (its failure set aside).
enum class Reset { go, skip, stop };
Reset reset_shading(Context &c, KtPrim *prim, KtStatus *status, KtStatus *set_aside);
void load_depth_tables(Context &c);
KtStatus system_status(const Context &c);
void system_status_or(Context &c, KtStatus bits);
// The background and foreground shaders of a pass (null without entry code).
void lookup_pass_shaders(Context &c);

}  // namespace rc

#endif
