// What a primitive object's working mesh hands to GL: poly-lines as line strips,
// triangle strips where the mesh keeps them (a strip that starts against its polygon
// repeats its first vertex, which turns its winding), else triangles or polygons;
// how many vertices that is, and the arrays of a pass filled from it.

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_lighting.h"
#include "gl_prim_objects.h"
#include "ki_support.hpp"
#include "ki_pipeline.h"
#include "kishader.h"
#include "ki_geom_entities.h"
#include "kigeops.h"
#include "ki_geom_expand.h"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_light_access.h"
#include "ki_shader_calls.h"
#include "ki_antialias.h"

namespace kiopengl {
namespace {

// Walks the linked vertices of a working primitive ring by ring through one shared walker,
// for_each_ring, which counting, filling and line drawing all use. Counting leaves vertex_count
// and strip_count in the object. RenderMesh refreshes both, sizes the arrays of a KcDataCache from
// them, then fills those arrays vertex by vertex and clears the dirty bits of what it filled. The
// counting and filling walks must agree on which vertices they visit, because the arrays have room
// only for what was counted. DrawRingsAsLines goes round the cache and sends its vertices straight
// to GL.
constexpr KtStatus kBad = 2, kNoMemory = 6;
constexpr GLenum kLineStrips = 1;
// Rings longer than this are taken as broken links, not as geometry.
constexpr KtNat32 kRingLimit = 1u << 30;

// Reads a pointer stored `at` bytes into a property block. A negative offset stands for a property
// the primitive does not hold and gives null, so callers can pass the result of
// KiContentsFindOffset unchecked.
void *pointer_at(const void *block, KtInt32 at) {
  void *v = nullptr;
  if (block && at >= 0) std::memcpy(&v, static_cast<const char *>(block) + at, sizeof v);
  return v;
}

// Takes both closed and open chains: a, b, c linked back to a gives 3, a, b ending in null gives
// 2, and a null start gives 0. A chain that loops without meeting its first vertex again is
// stopped by kRingLimit.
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
  // A mesh of strips takes precedence: its polygons are not visited, and `each` gets a null
  // polygon, so callers must not expect a plane there.
  if (KtTriMesh *mesh = tri_mesh_of(p)) {
    KtNat32 n = 0;
    for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s && n < kRingLimit; s = KiTriStripGetNext(s), ++n)
      each(KiTriStripGetFirstVertex(s), nullptr, KiTriStripGetPolygonDirection(s) != 0);
    return;
  }
  const KtInt32 vrefs = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFS);
  // A primitive of the plain polygon type is a single polygon, so it gets no link offset and the
  // loop below ends after one turn.
  const KtInt32 next = (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_POLYGON
                           ? -1
                           : KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_NEXT);
  void *first = pointer_at(p->properties, KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_POLYS));
  KtNat32 count = 0;
  for (void *q = first; q && count < kRingLimit; ++count) {
    each(static_cast<KtVertexReference *>(pointer_at(q, vrefs)), q, false);
    if (next < 0) break;
    q = pointer_at(q, next);
    // The polygon list may be a ring too; without this test a closed list would be visited again
    // and again up to kRingLimit.
    if (q == first) break;
  }
}

// Unlike pointer_at this checks nothing: the caller must already know that the block is not null
// and the offset not negative.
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
  vertex_count = strip_count = 0;
  if (working && working->contents)
    for_each_ring(working, [&](KtVertexReference *ring, void *, bool twice) {
      vertex_count += ring_length(ring) + (twice ? 1 : 0);
      ++strip_count;
    });
  return strip_count;
}

// An empty poly-line is no error here, whereas CountMeshVertices answers kBad when there is no
// ring.
KtStatus KcOpenGLPrim::CountPolyLineVertices() {
  draw_kind = kLineStrips;
  CountRings();
  return 0;
}

// Strips win over the triangulated flag, and polygons are the fallback. RenderMesh relies on the
// kBad answer to stop before it sizes any array for a mesh without rings.
KtStatus KcOpenGLPrim::CountMeshVertices() {
  if (tri_mesh_of(working))
    draw_kind = GL_TRIANGLE_STRIP;
  else
    draw_kind = working && (working->flags & KI_PRIM_FLAG_TRIANGULATED) ? GL_TRIANGLES : GL_POLYGON;
  return CountRings() ? 0 : kBad;
}

namespace {

// These groups are tested with a bitwise and, so one flag of a group is enough to ask for its
// arrays.
constexpr KtBitfield kPassColours = kPassPrimColours | kPassEvalColours;
constexpr KtBitfield kPassTexCoords = kPassPrimTexCoords | kPassCpuTexCoords;
constexpr KtBitfield kPassDerivs = kPassDerivsA | kPassDerivsB;
constexpr KtBitfield kPassIllumination = kPassRequested8 | kPassRequested10;
// Texture coordinates evaluated from the pass's spaces, or taken from the vertices.
constexpr KtBitfield kPassEvaluated = 0xA10, kPassFromVertices = 0x508;
constexpr KtNat32 kCtlRadiosityAmbientOn = 0x60016u, kCtlRadiosityAmbient = 0x60018u;

// The radiosity's ambient term when it is on, else none.
bool radiosity_ambient(KtColour *out) {
  _data on = ki::data_none(), colour = ki::data_none();
  // A nonzero answer from KiControlGet is a failure and counts as off. `out` is written only on
  // success, so the caller has to give it a starting value.
  if (KiControlGet(kCtlRadiosityAmbientOn, &on) || !on.value.boolean) return false;
  if (KiControlGet(kCtlRadiosityAmbient, &colour)) return false;
  *out = colour.value.colour;
  return true;
}

// Internal flag of a mesh the radiosity made for the geometry of an emitting light.
constexpr KtBitfield kInternalLightGeometry = 0x2;

// The power the first extended area light of the current light list emits, when the
// mesh was made from that light's geometry; `found` says whether there was one.
KtStatus light_geometry_power(KtPrim *mesh, KtColour *power, bool *found) {
  *found = false;
  if (!(mesh->flags & KI_PRIM_FLAG_RP_GENERATED) || !(KiPrimitiveGetInternalFlags(mesh) & kInternalLightGeometry))
    return 0;
  KtShaderReference list = KiLightListGet();
  if (!list) return 0;
  // The list is walked as a ring from this node until it comes round again or a link is null. The
  // test sits at the end because the first node would otherwise end the loop at once.
  KtShaderReference first = KiShaderReferenceGetNext(list), node = first;
  do {
    struct _KtShader *shader = KiShaderReferenceGetShader(node);
    KtGenericLight *light = shader ? KiLightAliasGetLight(shader) : nullptr;
    if (light && light->kind == KI_LIGHT_KIND_EXTENDED && light->family == KI_LIGHT_FAMILY_AREA) {
      void *geometry = nullptr;
      KtBoolean among = 0;
      // A mesh without ancestors was made from no light.
      if (KiLightGetPrimitive(shader, &geometry) == 0 && geometry &&
          KiPrimitiveIsAncestor(static_cast<KtPrim *>(geometry), mesh, &among) == 0 && among) {
        // The light is reset, initialised and prerendered before its power is asked for, and each
        // step runs only if the ones before it succeeded. A failure is returned and makes
        // RenderMesh give up; finding no matching light is a success with `found` false.
        KtStatus s = KiShaderReset(shader);
        if (!s) s = KiLightGenericLightInitialise(light);
        if (!s) s = KiShaderPrerender(shader);
        KtBoolean per_unit_area = 0;
        if (!s) s = KiLightEvaluatePower(shader, power, &per_unit_area);
        *found = s == 0;
        return s;
      }
    }
    node = KiShaderReferenceGetNext(node);
  } while (node && node != first);
  return 0;
}

}  // namespace

// Works in two stages: count and allocate everything first, then fill in one walk over the rings.
// Errors of the first stage return before any vertex is written; those of the evaluators in the
// second are ORed together and the walk goes on.
KtStatus KcOpenGLPrim::RenderMesh(_KtOpenGLProcRenContext *context, KtBitfield pass, KcDataCache *c) {
  if (!working || !working->contents || !c) return kBad;
  KtContents *contents = working->contents;
  const KtInt32 world = KiContentsFindOffset(contents, KI_VERT_PROPERTY_WORLD),
                normal = KiContentsFindOffset(contents, KI_VERT_PROPERTY_NORMAL),
                colour = KiContentsFindOffset(contents, KI_VERT_PROPERTY_COLOUR),
                texcoords = KiContentsFindOffset(contents, KI_VERT_PROPERTY_TEXCOORDS),
                uv = KiContentsFindOffset(contents, KI_VERT_PROPERTY_PARAMETRICCOORDS),
                duv = KiContentsFindOffset(contents, KI_VERT_PROPERTY_PARAMETRICCHANGE),
                derivs = KiContentsFindOffset(contents, KI_VERT_PROPERTY_PARAMETRICDERIVS),
                plane = KiContentsFindOffset(contents, KI_POLY_PROPERTY_PLANE);
  if (CountMeshVertices() != 0) return kBad;
  c->InitialiseCache(vertex_count, strip_count, draw_kind);
  Vars &vr = *vars();
  const bool colours = pass & kPassColours, lit = pass & kPassCpuLighting, illuminated = pass & kPassIllumination;
  const bool toned = vr.tone_list != nullptr;
  // Final colours are needed as soon as lighting, illumination or a tone list changes the plain
  // colour; otherwise no such array is made.
  const bool finals = lit || illuminated || toned;
  // A pass may take the texture derivatives without texture coordinates (a program
  // reading only the derivatives): each has its own arrays.
  const bool stale = c->dirty & (kDirtyTexCoords | kDirtyDPds | kDirtyDPdt);
  // The three texture bits are tested together, so one stale array causes all the texture arrays
  // this pass wants to be filled again.
  const bool tex = (pass & kPassTexCoords) && stale;
  const bool derivatives = (pass & kPassDerivs) && stale;
  // Several sets are used only with two or more textured spaces, and never more than there are
  // slots. A single set goes to kTexCoords, while two go to kTexSet0 and the slot after it.
  const KtNat32 sets = context && context->textured_spaces >= 2 ? std::min(context->texcoord_sets, kTexSpaceSlots) : 1;
  // An array the pass does not want stays null, and the code below uses that null to skip it. The
  // check for kNoMemory must therefore pair each pointer with the condition it was asked for
  // under.
  auto grow = [&](KcDataCache::Slot slot, bool want) {
    return want ? static_cast<KtFloat *>(c->Grow(slot, vertex_count)) : nullptr;
  };
  auto *positions = grow(KcDataCache::kPositions, true);
  auto *normals = grow(KcDataCache::kNormals, true);
  auto *lengths = static_cast<GLsizei *>(c->Grow(KcDataCache::kStripLengths, strip_count));
  auto *rgba = grow(KcDataCache::kColours, colours);
  KtFloat *st[kTexSpaceSlots] = {};
  for (KtNat32 i = 0; tex && i < sets; ++i)
    st[i] = grow(sets == 1 ? KcDataCache::kTexCoords : static_cast<KcDataCache::Slot>(KcDataCache::kTexSet0 + i), true);
  auto *dpds = grow(KcDataCache::kDPds, derivatives), *dpdt = grow(KcDataCache::kDPdt, derivatives);
  auto *illumination = grow(KcDataCache::kIllumination, illuminated);
  auto *light_a = grow(KcDataCache::kLightA, lit), *light_b = grow(KcDataCache::kLightB, lit),
       *light_c = grow(KcDataCache::kLightC, lit);
  auto *final_rgba = grow(KcDataCache::kFinal, finals);
  if (!positions || !normals || !lengths || (colours && !rgba) || (tex && !st[sets - 1]) ||
      (derivatives && (!dpds || !dpdt)) || (illuminated && !illumination) || (lit && (!light_a || !light_b || !light_c)) ||
      (finals && !final_rgba))
    return kNoMemory;
  _KtOpenGLMaterial *m = context && context->material ? context->material
                                                      : static_cast<_KtOpenGLMaterial *>(vr.current_material_pass);
  const KtFloat alpha = m ? m->unlit_colour[3] : 1;
  const bool self_lit = m && m->self_lit;
  KtColour ambient_term{0, 0, 0};
  const bool radiosity = illuminated && radiosity_ambient(&ambient_term);
  KtColour emitted{0, 0, 0};
  bool emits = false;
  if (illuminated)
    if (const KtStatus s = light_geometry_power(working, &emitted, &emits)) return s;
  // The colour lit vertices start from.
  KtFloat base[4] = {1, 1, 1, alpha};
  // Where textures will be drawn the base stays white with the material's alpha, so the texture is
  // not tinted; otherwise it is the unlit colour, alpha included. It is used only when the pass
  // has no colour array.
  if (m && !((m->flags & kMatTextured) && vr.settings.textures_enabled)) std::memcpy(base, m->unlit_colour, sizeof base);
  // Texture coordinates evaluated per vertex land in a record of the module's own vectors.
  KtFloat vectors[kTexSpaceSlots + 2][4] = {};
  // The record only points into `vectors`, which is reused for every vertex, so results must be
  // copied out before the next evaluation.
  KtFloat *vector_ptrs[kTexSpaceSlots + 2];
  for (KtNat32 i = 0; i < kTexSpaceSlots + 2; ++i) vector_ptrs[i] = vectors[i];
  _KtOpenGLTexCoords record{0, kTexSpaceSlots + 2, vector_ptrs};
  const bool evaluate = (tex || derivatives) && context && (pass & kPassEvaluated);
  KtShadeContext *sc = vr.shade_context;
  KtNat32 at = 0, strip = 0;
  // These live outside the ring walk: a vertex without data repeats the last position, and the
  // last normal too unless a polygon supplies its own.
  KtFloat last_position[3] = {0, 0, 0}, last_normal[3] = {0, 0, 1};
  KtStatus status = 0;
  const KtNat32 lighting_kind = context ? context->lighting_mode : 0;
  const bool two_sided = context && context->two_sided;
  // Copies one finished vertex across all arrays that exist. A new per-vertex array has to be
  // added here with its width, or the doubled first vertex of a strip would hold unset values in
  // it.
  auto copy_vertex = [&](KtNat32 to, KtNat32 from) {
    auto dup = [&](KtFloat *array, int width) {
      if (array) std::memcpy(array + width * to, array + width * from, width * sizeof(KtFloat));
    };
    dup(positions, 3), dup(normals, 3), dup(rgba, 4), dup(dpds, 3), dup(dpdt, 3), dup(illumination, 3);
    dup(light_a, 3), dup(light_b, 3), dup(light_c, 3), dup(final_rgba, 4);
    for (KtFloat *set : st) dup(set, 2);
  };
  for_each_ring(working, [&](KtVertexReference *ring, void *polygon, bool twice) {
    KtFloat face[3] = {0, 0, 1};
    // The polygon's plane stands in only when vertices carry no normals. It is brought to unit
    // length, so (0, 0, 2) becomes (0, 0, 1); a zero normal is left alone to avoid dividing by
    // zero.
    if (polygon && normal < 0 && plane >= 0) {
      copy3(face, polygon, plane);
      const KtFloat n = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
      if (n > 0)
        for (KtFloat &f : face) f /= n;
    }
    const KtNat32 start = at;
    // Derivatives from the vertices' own coordinates: once per strip or polygon.
    KtVector directions[2] = {{1, 0, 0}, {0, 1, 0}};
    if (derivatives && !evaluate && (pass & kPassDerivsA) && ring) {
      KtFloat steps[2] = {1, 1};
      KtVector unit{face[0], face[1], face[2]};
      if (normal >= 0 && ring->datum) copy3(&unit.x, ring->datum, normal);
      if (polygon) {
        KsShadingPolygonEvaluateTextureDerivatives(working, static_cast<struct _KtPolygon *>(polygon), &unit, steps,
                                                   directions);
      } else {
        KtBoolean evaluated = 0;
        auto *first = reinterpret_cast<KtGenericReference>(ring);
        KsShadingTriStripEvaluateTextureDerivatives(first, &unit, world, texcoords, first, steps, directions,
                                                    &evaluated);
      }
    }
    KtNat32 n = 0;
    // The bound on `at` keeps writes inside arrays that were sized by the earlier count.
    for (KtVertexReference *r = ring; r && n < kRingLimit && at < vertex_count; ++n) {
      const void *v = r->datum;
      if (v && world >= 0) copy3(last_position, v, world);
      if (normal >= 0 && v)
        copy3(last_normal, v, normal);
      else if (polygon)
        std::memcpy(last_normal, face, sizeof face);
      std::memcpy(positions + 3 * at, last_position, sizeof last_position);
      std::memcpy(normals + 3 * at, last_normal, sizeof last_normal);
      const KtPoint p{last_position[0], last_position[1], last_position[2]};
      const KtVector nv{last_normal[0], last_normal[1], last_normal[2]};
      if (evaluate && sc) {
        // Properties the vertex lacks fall back to coordinates of 0, changes of 1 and the x and y
        // axes, so nothing from the previous vertex lingers in the shade context.
        KtFloat pair[2] = {0, 0}, change[2] = {1, 1};
        if (v && uv >= 0) std::memcpy(pair, static_cast<const char *>(v) + uv, sizeof pair);
        if (v && duv >= 0) std::memcpy(change, static_cast<const char *>(v) + duv, sizeof change);
        KtVector dpdu{1, 0, 0}, dpdv{0, 1, 0};
        if (v && derivs >= 0) {
          std::memcpy(&dpdu, static_cast<const char *>(v) + derivs, sizeof dpdu);
          std::memcpy(&dpdv, static_cast<const char *>(v) + derivs + sizeof dpdu, sizeof dpdv);
        }
        KiShadeContextSetU(sc, pair[0]);
        KiShadeContextSetV(sc, pair[1]);
        KiShadeContextSetDu(sc, change[0]);
        KiShadeContextSetDv(sc, change[1]);
        KiShadeContextSetdPdu(sc, &dpdu);
        KiShadeContextSetdPdv(sc, &dpdv);
        status |= evaluate_texcoords(context, &p, &nv, &record);
        for (KtNat32 i = 0; tex && i < sets; ++i) std::memcpy(st[i] + 2 * at, vectors[i], 2 * sizeof(KtFloat));
        if (dpds && (pass & kPassDerivsB)) {
          std::memcpy(dpds + 3 * at, vectors[1], 3 * sizeof(KtFloat));
          std::memcpy(dpdt + 3 * at, vectors[2], 3 * sizeof(KtFloat));
        }
      } else if ((tex || derivatives) && (pass & kPassFromVertices)) {
        KtFloat pair[2] = {0, 0};
        if (v && texcoords >= 0) std::memcpy(pair, static_cast<const char *>(v) + texcoords, sizeof pair);
        // Every set receives the same pair, since a vertex carries only one. The derivatives below
        // are likewise shared by the whole ring.
        for (KtNat32 i = 0; tex && i < sets; ++i) std::memcpy(st[i] + 2 * at, pair, sizeof pair);
        if (dpds) {
          std::memcpy(dpds + 3 * at, &directions[0], 3 * sizeof(KtFloat));
          std::memcpy(dpdt + 3 * at, &directions[1], 3 * sizeof(KtFloat));
        }
      }
      // Only three floats are copied from a vertex colour, so its alpha remains the material's; an
      // evaluated colour brings its own opacity.
      KtFloat stored[4] = {1, 1, 1, alpha};
      if (rgba) {
        KtFloat *out = rgba + 4 * at;
        if ((pass & kPassPrimColours) && colour >= 0 && v) {
          copy3(stored, v, colour);
        } else if (pass & kPassEvalColours) {
          KtColour solid{1, 1, 1};
          KtFloat opacity = 1;
          status |= calc_solid_colour(&p, &nv, &solid, &opacity);
          // An unlit pass scales the solid colour by the material's factors here, since no
          // lighting will: factors of 0.2 and 0.6 turn a red of 0.5 into 0.4.
          const KtFloat k = m && !lit && !self_lit ? m->ambient_factor + m->diffuse_factor : 1;
          stored[0] = solid.r * k, stored[1] = solid.g * k, stored[2] = solid.b * k, stored[3] = opacity;
        }
        std::memcpy(out, stored, sizeof stored);
      }
      // Starts at black and is declared outside the test because the final colour reads it even
      // when no illumination array exists. A self-lit material's colour takes precedence over the
      // vertex's; radiosity and emitted power are added to either.
      KtFloat glow[3] = {0, 0, 0};
      if (illumination) {
        if (self_lit)
          std::memcpy(glow, m->unlit_colour, sizeof glow);
        else if (colour >= 0 && v)
          copy3(glow, v, colour);
        if (radiosity) glow[0] += ambient_term.r, glow[1] += ambient_term.g, glow[2] += ambient_term.b;
        if (emits) glow[0] += emitted.r, glow[1] += emitted.g, glow[2] += emitted.b;
        std::memcpy(illumination + 3 * at, glow, sizeof glow);
      }
      KtColour A{0, 0, 0}, B{0, 0, 0}, C{0, 0, 0};
      if (lit) {
        status |= calc_lighting(&p, &nv, lighting_kind, two_sided, &A, &B, &C);
        std::memcpy(light_a + 3 * at, &A, sizeof glow);
        std::memcpy(light_b + 3 * at, &B, sizeof glow);
        std::memcpy(light_c + 3 * at, &C, sizeof glow);
      }
      if (final_rgba) {
        const KtFloat *q = rgba ? stored : base;
        const KtFloat a[3] = {A.r, A.g, A.b}, b[3] = {B.r, B.g, B.b}, cs[3] = {C.r, C.g, C.b};
        KtFloat *out = final_rgba + 4 * at;
        for (int k = 0; k < 3; ++k) {
          if (lit) {
            // With a 0.2, b 0.5, glow 0.1, q 0.5 and cs 0.3, the plain case gives 0.7 * 0.5 + 0.3
            // = 0.65. kPassRequested10 adds the glow and gives 0.7; kPassRequested8 puts the glow
            // in place of b and gives 0.45. The third term is added after the surface colour, so
            // that colour does not tint it.
            const KtFloat light = (pass & kPassRequested8)    ? a[k] + glow[k]
                                  : (pass & kPassRequested10) ? a[k] + b[k] + glow[k]
                                                              : a[k] + b[k];
            out[k] = light * q[k] + cs[k];
          } else {
            out[k] = illuminated ? glow[k] * q[k] : q[k];
          }
        }
        out[3] = q[3];
        // Toning comes last, on the lit colour, and leaves alpha as it was.
        if (toned && sc) {
          KtColour toning{out[0], out[1], out[2]};
          KiShadeContextSetCo(sc, &toning);
          KiShaderEvaluateTone(sc, &toning);
          out[0] = toning.r, out[1] = toning.g, out[2] = toning.b;
        }
      }
      ++at;
      // A strip against its polygon starts with its first vertex twice.
      if (twice && n == 0 && at < vertex_count) {
        copy_vertex(at, at - 1);
        ++at;
      }
      r = r->next;
      if (r == ring) break;
    }
    // The length is what was really written for this ring, the doubled vertex included.
    if (strip < strip_count) lengths[strip++] = GLsizei(at - start);
  });
  KtBitfield filled = kDirtyPositions | kDirtyNormals;
  if (finals) filled |= kDirtyFinal;
  if (lit) filled |= kDirtyLightA | kDirtyLightB | kDirtyLightC;
  if (illuminated) filled |= kDirtyIllumination;
  if (colours) filled |= kDirtyColours;
  if (tex) filled |= kDirtyTexCoords;
  if (derivatives) filled |= kDirtyDPds | kDirtyDPdt;
  // Only bits of arrays filled just now are cleared; the others stay dirty, so a later pass that
  // needs them fills them.
  c->dirty &= ~filled;
  return status;
}

void KcOpenGLPrim::DrawRingsAsLines(bool colours) {
  if (!working || !working->contents) return;
  const KtInt32 world = KiContentsFindOffset(working->contents, KI_VERT_PROPERTY_WORLD),
                colour = colours ? KiContentsFindOffset(working->contents, KI_VERT_PROPERTY_COLOUR) : -1;
  if (world < 0) return;
  for_each_ring(working, [&](KtVertexReference *ring, void *, bool) {
    glBegin(GL_LINE_STRIP);
    KtNat32 n = 0;
    for (KtVertexReference *r = ring; r && n < kRingLimit; ++n) {
      // A vertex without data is left out here, where RenderMesh would repeat the previous
      // position.
      if (const void *v = r->datum) {
        KtFloat f[3];
        if (colour >= 0) {
          // The colour goes before the position because glVertex takes the current colour with it.
          copy3(f, v, colour);
          glColor3fv(f);
        }
        copy3(f, v, world);
        glVertex3fv(f);
      }
      r = r->next;
      // The strip is not closed: a ring a, b, c draws the segments a-b and b-c, but none from c
      // back to a.
      if (r == ring) break;
    }
    glEnd();
  });
}

}  // namespace kiopengl
