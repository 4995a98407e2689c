// Inside the pro shader library: the line goniometric light's render data and the
// records of its sampling trees, shared by the light and its tests.
#ifndef KI_PO_LINE_GONIO_H
#define KI_PO_LINE_GONIO_H

#include "ki_freelist.h"
#include "ki_light.h"
#include "ki_line_gonio.h"
#include "kigeom.h"
#include "po_gonio.h"
#include "po_thread_copies.h"

namespace po::line {

constexpr KtNat32 kEndPointList = 0x4C0007u, kSegmentList = 0x4C0008u, kLinkList = 0x4C0009u,
                  kNodeList = 0x4C000Au;
enum ListIndex { kEndPoints, kSegments, kLinks, kNodes };

// Node flags.
constexpr KtNat32 kLeaf = 0x80u, kRoot = 0x04u, kNeverSplit = 0x02u, kEndSide = 0x01u;
// The depth of a node in steps of kDepthStep; kDeepest (15 halvings) is never halved.
constexpr KtNat32 kDepthMask = 0x78u, kDepthStep = 8u, kDeepest = 0x78u;
// Pieces not longer than this are points.
constexpr KtFloat kShortest = 3e-6f;

struct Node;
struct EndPoint {
  KtLightSample sample;  // its `next` chains the ring of every end-point sample
  KtFloat position[3];
};
// A link between consecutive segments' roots.
struct Link {
  Node *previous, *next;
};
// A root's links toward the previous and the next segment.
struct LinkPair {
  Link *previous, *next;
};
struct Segment {
  KtFloat midpoint[3];
  KtFloat weight;  // the share of the light's total length
  KtFloat length;
  KtFloat ratio;   // distance from the shading point over the length
  KtFloat error;
  EndPoint *start, *end;
};
struct Node {
  KtNat32 flags;
  Node *first, *second;
  void *parent;  // a root: its LinkPair, or null
  KtLightSample sample;
};
static_assert(sizeof(Link) == sizeof(LinkPair), "links and link pairs share one list");

inline Segment *segment_of(const Node *n) { return static_cast<Segment *>(n->sample.sample_data); }

// An end-point sample made at `p` and appended to the light's ring; null out of memory.
EndPoint *new_end_point(KtLineGonioRenderData *rd, const KtFloat p[3]);
// A child of `parent` from `start` to `end`, a never-split leaf one level deeper; null
// out of memory.
Node *new_child(Node *parent, EndPoint *start, EndPoint *end, bool end_side);
// Releases a tree; the caller holds the line-sampling lock.
void destroy_tree(Node *node);
// Takes back a halving that could not be completed: `middle`, the end point appended
// to the ring after `last` (null when the ring was empty), leaves it, and the first
// child's tree goes, under the line-sampling lock.
void undo_halving(KtLineGonioRenderData *rd, EndPoint *last, EndPoint *middle, Node *first);
// The calling thread's copy of the render data (made at the thread's first call);
// null with the reason in *status.
KtLineGonioRenderData *thread_copy_of(KtLineGonioRenderData *rd, KtStatus *status);

}  // namespace po::line

struct _KtLineGonioRenderData {
  KtGonioLight *gonio;
  KtNat32 gonio_mode;
  KtPrim *primitive;
  _pref *expansion;
  KtBoolean own_expansion;  // a list of the primitive itself: freed, not contracted
  KtFloat min_lod, max_lod;
  KtFloat min_ratio, max_ratio;
  KtFloat noise_factor;
  KtFloat *noise;
  KtFloat error_bound;
  KtFloat total_length;
  KtFloat inverse_length;
  KtFloat removed_error;
  KtFloat luminous_power;
  po::line::EndPoint *ring;  // the last end-point sample made
  po::line::EndPoint *ring_head, *ring_tail;
  po::line::Node **roots;
  KtNat32 root_count;
  KtNat32 *tags;
  KtNat32 tag_count;
  KtNat32 lod_range;
  KtColour colour;
  // The distribution's frame mirrored for this light; the shared record is not changed.
  po::GonioAxes axes;
  // The shading threads' own copies, each refined by its thread alone.
  po::ThreadCopies copies;
  // The point being lit.
  KtLightContext *context;
};

#endif
