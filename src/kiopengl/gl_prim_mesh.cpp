// What a primitive object's working mesh hands to GL: poly-lines as line strips,
// triangle strips where the mesh keeps them (a strip that starts against its polygon
// repeats its first vertex, which turns its winding), else triangles or polygons;
// how many vertices that is, and the arrays of a pass filled from it.

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "gl_prim_objects.h"
#include "ki_geom_entities.h"
#include "kigeops.h"

namespace kiopengl {
namespace {

constexpr KtStatus kBad = 2, kNoMemory = 6;
constexpr GLenum kLineStrips = 1;
// Rings longer than this are taken as broken links, not as geometry.
constexpr KtNat32 kRingLimit = 1u << 30;

// Reads a pointer stored at a byte offset inside a property block. A missing property has a
// negative offset, so it comes back as null, just as a null block does.
void *pointer_at(const void *block, KtInt32 at) {
  void *v = nullptr;
  if (block && at >= 0) std::memcpy(&v, static_cast<const char *>(block) + at, sizeof v);
  return v;
}

// Counts until the links return to the first reference or run out, so a closed ring of four gives
// 4, a reference linked to itself gives 1 and null gives 0.
KtNat32 ring_length(KtVertexReference *first) {
  KtNat32 n = 0;
  for (KtVertexReference *r = first; r && n < kRingLimit;) {
    ++n;
    r = r->next;
    if (r == first) break;
  }
  return n;
}


// Calls `each` (ring, polygon or null, first twice) for every strip of the mesh, or
// for every polygon without one.
template <typename Each> void for_each_ring(KtPrim *p, Each each) {
  // Strips win over polygons when both exist. They come with a null polygon, which tells the
  // caller that there is no plane to read.
  if (KtTriMesh *mesh = tri_mesh_of(p)) {
    KtNat32 n = 0;
    for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s && n < kRingLimit; s = KiTriStripGetNext(s), ++n)
      each(KiTriStripGetFirstVertex(s), nullptr, KiTriStripGetPolygonDirection(s) != 0);
    return;
  }
  // The contents are used unchecked from here on, so callers must first make sure that the
  // primitive and its contents are not null.
  const KtInt32 vrefs = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFS);
  // A lone polygon has no successor to follow; -1 ends the loop after its single ring.
  const KtInt32 next = (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_POLYGON
                           ? -1
                           : KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_NEXT);
  void *first = pointer_at(p->properties, KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_POLYS));
  KtNat32 count = 0;
  for (void *q = first; q && count < kRingLimit; ++count) {
    each(static_cast<KtVertexReference *>(pointer_at(q, vrefs)), q, false);
    if (next < 0) break;
    q = pointer_at(q, next);
    if (q == first) break;
  }
}

// Unlike pointer_at this checks nothing: the caller must have ruled out a null block and a
// negative offset.
void copy3(KtFloat *to, const void *block, KtInt32 at) { std::memcpy(to, static_cast<const char *>(block) + at, 3 * sizeof(KtFloat)); }

}  // namespace

KtTriMesh *tri_mesh_of(KtPrim *p) {
  if (!p || !p->contents) return nullptr;
  return static_cast<KtTriMesh *>(
      pointer_at(p->properties, KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_TRI_MESH)));
}

// Counts every ring of the working primitive, and the first vertex of a strip that
// starts against its polygon twice.
KtNat32 KcOpenGLPrim::CountRings() {
  // Counting starts afresh each time, because RenderMesh counts again before every fill.
  vertex_count = strip_count = 0;
  if (working && working->contents)
    for_each_ring(working, [&](KtVertexReference *ring, void *, bool twice) {
      // Strips of 5 and 4 vertices, the second marked twice, give 5 + (4 + 1) = 10 vertices in 2
      // strips.
      vertex_count += ring_length(ring) + (twice ? 1 : 0);
      ++strip_count;
    });
  return strip_count;
}

// Finding no rings still counts as success here, while CountMeshVertices answers kBad for it.
KtStatus KcOpenGLPrim::CountPolyLineVertices() {
  draw_kind = kLineStrips;
  CountRings();
  return 0;
}

KtStatus KcOpenGLPrim::CountMeshVertices() {
  if (tri_mesh_of(working))
    draw_kind = GL_TRIANGLE_STRIP;
  else
    draw_kind = working && (working->flags & KI_PRIM_FLAG_TRIANGULATED) ? GL_TRIANGLES : GL_POLYGON;
  return CountRings() ? 0 : kBad;
}

// Fills the cache arrays in the same ring order that the count used, so the sizes asked for match
// what is written. A change to how for_each_ring or the repeated vertex works must reach both
// sides.
KtStatus KcOpenGLPrim::RenderMesh(_KtOpenGLProcRenContext *context, KtBitfield pass, KcDataCache *c) {
  if (!working || !working->contents || !c) return kBad;
  KtContents *contents = working->contents;
  const KtInt32 world = KiContentsFindOffset(contents, KI_VERT_PROPERTY_WORLD),
                normal = KiContentsFindOffset(contents, KI_VERT_PROPERTY_NORMAL),
                colour = KiContentsFindOffset(contents, KI_VERT_PROPERTY_COLOUR),
                plane = KiContentsFindOffset(contents, KI_POLY_PROPERTY_PLANE);
  if (CountMeshVertices() != 0) return kBad;
  c->InitialiseCache(vertex_count, strip_count, draw_kind);
  const bool colours = pass & (kPassPrimColours | kPassEvalColours);
  auto *positions = static_cast<KtFloat *>(c->Grow(KcDataCache::kPositions, vertex_count));
  auto *normals = static_cast<KtFloat *>(c->Grow(KcDataCache::kNormals, vertex_count));
  auto *lengths = static_cast<GLsizei *>(c->Grow(KcDataCache::kStripLengths, strip_count));
  auto *rgba = colours ? static_cast<KtFloat *>(c->Grow(KcDataCache::kColours, vertex_count)) : nullptr;
  // A null colour array is a failure only if the pass wanted colours.
  if (!positions || !normals || !lengths || (colours && !rgba)) return kNoMemory;
  const _KtOpenGLMaterial *m = context ? context->material : nullptr;
  const KtFloat alpha = m ? m->unlit_colour[3] : 1;
  KtNat32 at = 0, strip = 0;
  // These live outside the ring walk: a reference without vertex data repeats the last position,
  // even one from an earlier ring.
  KtFloat last_position[3] = {0, 0, 0}, last_normal[3] = {0, 0, 1};
  KtStatus status = 0;
  for_each_ring(working, [&](KtVertexReference *ring, void *polygon, bool twice) {
    KtFloat face[3] = {0, 0, 1};
    // The polygon's plane serves as normal only when vertices carry none. It is scaled to unit
    // length, and a zero plane is left as it is to avoid dividing by zero.
    if (polygon && normal < 0 && plane >= 0) {
      copy3(face, polygon, plane);
      const KtFloat n = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
      if (n > 0)
        for (KtFloat &f : face) f /= n;
    }
    const KtNat32 start = at;
    KtNat32 n = 0;
    for (KtVertexReference *r = ring; r && n < kRingLimit && at < vertex_count; ++n) {
      const void *v = r->datum;
      if (v && world >= 0) copy3(last_position, v, world);
      // Strips have no polygon to fall back on, so without vertex normals they keep the starting
      // normal 0, 0, 1.
      if (normal >= 0 && v)
        copy3(last_normal, v, normal);
      else if (polygon)
        std::memcpy(last_normal, face, sizeof face);
      std::memcpy(positions + 3 * at, last_position, sizeof last_position);
      std::memcpy(normals + 3 * at, last_normal, sizeof last_normal);
      if (rgba) {
        KtFloat *out = rgba + 4 * at;
        out[0] = out[1] = out[2] = 1;
        out[3] = alpha;
        // The vertex's own colour comes first and replaces only red, green and blue, leaving the
        // material's alpha. Evaluation steps in when that colour is absent and the pass also asks
        // for it.
        if ((pass & kPassPrimColours) && colour >= 0 && v) {
          copy3(out, v, colour);
        } else if (pass & kPassEvalColours) {
          KtColour solid{1, 1, 1};
          KtFloat opacity = 1;
          const KtPoint p{last_position[0], last_position[1], last_position[2]};
          const KtVector nv{last_normal[0], last_normal[1], last_normal[2]};
          // A failure is gathered into the status and the fill carries on, so the arrays are still
          // completed.
          status |= calc_solid_colour(&p, &nv, &solid, &opacity);
          out[0] = solid.r, out[1] = solid.g, out[2] = solid.b, out[3] = opacity;
        }
      }
      ++at;
      // A strip against its polygon starts with its first vertex twice.
      if (twice && n == 0 && at < vertex_count) {
        std::memcpy(positions + 3 * at, positions + 3 * (at - 1), 3 * sizeof(KtFloat));
        std::memcpy(normals + 3 * at, normals + 3 * (at - 1), 3 * sizeof(KtFloat));
        if (rgba) std::memcpy(rgba + 4 * at, rgba + 4 * (at - 1), 4 * sizeof(KtFloat));
        ++at;
      }
      r = r->next;
      if (r == ring) break;
    }
    if (strip < strip_count) lengths[strip++] = GLsizei(at - start);
  });
  // Only arrays filled here lose their dirty bit; colours keep theirs when the pass did not write
  // them. The early returns above leave all the bits untouched.
  c->dirty &= ~(kDirtyPositions | kDirtyNormals | (colours ? kDirtyColours : 0));
  return status;
}

// Draws straight to GL without the cache. Each ring becomes an open strip, with no segment from
// the last vertex back to the first.
void KcOpenGLPrim::DrawRingsAsLines(bool colours) {
  if (!working || !working->contents) return;
  const KtInt32 world = KiContentsFindOffset(working->contents, KI_VERT_PROPERTY_WORLD),
                colour = colours ? KiContentsFindOffset(working->contents, KI_VERT_PROPERTY_COLOUR) : -1;
  if (world < 0) return;
  for_each_ring(working, [&](KtVertexReference *ring, void *, bool) {
    glBegin(GL_LINE_STRIP);
    KtNat32 n = 0;
    for (KtVertexReference *r = ring; r && n < kRingLimit; ++n) {
      // A reference without data is skipped, so the line joins its neighbours directly.
      if (const void *v = r->datum) {
        KtFloat f[3];
        // The colour has to be set before the vertex, since GL gives a vertex the colour current
        // at that moment.
        if (colour >= 0) {
          copy3(f, v, colour);
          glColor3fv(f);
        }
        copy3(f, v, world);
        glVertex3fv(f);
      }
      r = r->next;
      if (r == ring) break;
    }
    glEnd();
  });
}

}  // namespace kiopengl
