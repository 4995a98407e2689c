// Giving back the working data of stitching once a primitive is done, and merging
// short unlinked pieces of its face edges back into a linked neighbour.

#include "sf_connect.h"

namespace {

using namespace sf;

bool linked(const KtSfFaceEdge *f) { return f->link && f->link->next && f->link->next != f; }

// The ring goes back to the pool and the length asks for a new sampling.
void release(KtSfFaceEdge *fe) {
  if (!fe->props) return;
  if (KtConnectPoint **ring = ks_sf_edge_ring(fe, 0)) {
    ks_sf_ring_free(*ring);
    *ring = nullptr;
  }
  if (KtDouble *length = ks_sf_edge_length(fe, 0)) *length = -1;
}

}  // namespace

KtStatus KsPrimCleanFaceEdgeData(KtPrim *p, KtBoolean merge) {
  SfConnectWork *w = ks_sf_connect();
  if (!p || !w) return 0;
  KtSurfContents *contents = KiPrimitiveGetSurfContents(p);
  if (!contents || contents == w->empty_contents) return 0;
  ks_sf_connect_offsets(p, 0);
  const KtTransform transform = ks_sf_prim_transform(p, 0);
  // The face-loop list is read as any property is: a failed read ends the work here.
  _data face = ki::data_none();
  KtStatus s = KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_FACE_LOOP, &face);
  auto *const *held = s == 0 ? static_cast<KtPrimFace *const *>(face.value.ptr) : nullptr;
  KtSfFaceLoop *loops = held && *held ? (*held)->f.first : nullptr;
  const SfConnectSettings &c = ks_sf_vars()->connect;
  const KtDouble threshold = c.quality & KI_SF_QUALITY_COARSE_MERGE ? 10 * c.tolerance : c.tolerance;
  for (KtSfFaceLoop *loop = loops; loop && s == 0; loop = loop->next) {
    for (KtSfFaceEdge *pe = loop->first; pe; pe = pe == loop->last ? nullptr : pe->next) {
      release(pe);
      KtMergePair *pairs = nullptr, **tail = &pairs;
      KtSfFaceEdge *previous = nullptr;
      bool previous_linked = false;
      auto pair = [&](KtSfFaceEdge *first, KtSfFaceEdge *second) {
        auto *m = static_cast<KtMergePair *>(KiFreeListAllocate(w->merge_pairs));
        if (!m) {
          s |= kNoMemory;
          return;
        }
        *m = {first, second, nullptr};
        *tail = m;
        tail = &m->next;
      };
      for (KtSfFaceEdge *piece = ks_sf_first_piece(pe); piece; piece = piece->next) {
        if (piece->props && s == 0 && merge) {
          if (!linked(piece)) {
            KtDouble *length = ks_sf_edge_length(piece, 0);
            KtConnectPoint **ring = ks_sf_edge_ring(piece, 0);
            KtFloat *box = ks_sf_edge_box(piece, 0);
            if (length && ring && box && *length < 0) {
              ks_sf_ring_free(*ring);
              *ring = nullptr;
              s = KsFaceEdgeArcLengthPoints(piece, transform, ring, box, length);
            }
            if (length && *length >= 0 && *length < threshold) {
              if (previous && previous_linked) pair(previous, piece);
              previous = piece;
              previous_linked = false;
            } else {
              previous = nullptr;
            }
          } else {
            if (previous && !previous_linked) pair(previous, piece);
            previous = piece;
            previous_linked = true;
          }
        }
        release(piece);
      }
      // Each short piece goes into the linked piece next to it.
      for (KtMergePair *m = pairs; m;) {
        KtMergePair *next = m->next;
        if (s == 0 && m->first->next == m->second && m->first->curve == m->second->curve) {
          KtSfFaceEdge *whole = nullptr;
          if (KsFaceEdgeMerge(m->first, &whole) == 0 && next && next->first == m->second) {
            if (whole) {
              next->first = nullptr;  // the edge is whole again: nothing is left to merge
            } else if (!linked(next->second)) {
              next->first = m->first;
            } else {
              KtMergePair *dropped = next;
              next = next->next;
              KiFreeListDeallocate(w->merge_pairs, dropped);
            }
          } else if (whole && next) {
            next->first = nullptr;
          }
        }
        KiFreeListDeallocate(w->merge_pairs, m);
        m = next;
        if (m && !m->first) {
          // Its first piece went with the merge before.
          KtMergePair *skip = m;
          m = m->next;
          KiFreeListDeallocate(w->merge_pairs, skip);
        }
      }
    }
  }
  const KtStatus reset = w->empty_contents ? KiPrimitiveSetSurfContents(p, w->empty_contents) : 0;
  return s | reset;
}
