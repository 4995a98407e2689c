// Small questions other subsystems ask the shading core: the colour that counts as
// full white for a render (and the smallest that still shows), the alpha depth of the
// current ray, whether a primitive's shaders need the parametric coordinates u and v,
// the baking of vertex shading into vertex colours, and texture-coordinate
// derivatives of vertex sets that are not polygons of the scan-line road.

#include "kishaddb.h"
#include "road/si_road.h"
#include "si_antialias.h"

namespace {

using si::kBad;

constexpr KtNat32 kDiagSaturation = 1155;
constexpr KtNat32 kDiagAssert = 100;
constexpr KtStatus kSaturationWarning = KI_STATUS_WARNING;
constexpr KtFloat kVanishing = 0.00390625f;  // 1/256
constexpr KtBitfield kUV = 0x80u, kUVDerivatives = 0x100u;
constexpr KtNat32 kChainsArguments = 0x10u;  // flag word 4: shader-valued arguments matter

// The vertex properties among these answer with the address of the stored pointer, not the pointer
// itself, so the walk in KiApplyVertexShading dereferences the answer once more.
constexpr KtNat32 kPrimFirstVertex = 266;
constexpr KtNat32 kVertexNext = 1026;
constexpr KtNat32 kVertexColour = 1028;

inline KtColour times(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

// The saturation value by the thread's settings: the fixed value, the tone list's
// display limit, the clamp, the thread's own value or the estimate from the lights.
// Fixed and clamp values are scaled by the factor; the limit is asked for in the
// form wanted.
KtStatus saturation(SiContext *c, KtColour *out, bool vanishing, bool *failed) {
  // The factor turns a saturation value into a vanishing one: a fixed value of 1.0 comes out as
  // 0.00390625 in each channel.
  const KtFloat k = vanishing ? kVanishing : 1.0f;
  *failed = false;
  // The tests run in order of precedence. With the automatic mode off, the fixed value wins over
  // every other source and the call can't fail.
  if (!c->auto_pixel_saturation) {
    *out = times(c->pixel_saturation_value, k);
    return 0;
  }
  KtStatus s = 0;
  KtColour value{1, 1, 1};
  if (c->inverse_tone_list) {
    // The limit is written without the factor, because the flag already told the call which of the
    // two forms to give. On failure *out is left unwritten, and the caller fills in its own
    // fallback when it sees *failed.
    s = si_tone_mapping_limit_value(c, &value, !vanishing);
    if (!KI_FAILED(s)) *out = value;
    *failed = KI_FAILED(s);
    return s;
  }
  if (c->clamp_vertex_shade) {
    const auto top = static_cast<KtFloat>(c->clamp_vertex_max);
    *out = times(KtColour{top, top, top}, k);
    return 0;
  }
  // A value already held for the thread spares the estimate below. The estimate itself is not
  // stored by this function.
  if (c->thread_saturation_valid) {
    *out = times(c->thread_saturation_value, k);
    return 0;
  }
  s = si_guess_saturation_value(c, &value);
  *failed = KI_FAILED(s);
  if (!*failed) *out = times(value, k);
  return s;
}

// The u,v needs of a shader that chains its shader-valued arguments, with the bits so far.
KtBitfield shader_uv(KtShader *shader, KtBitfield bits, int depth) {
  // The depth bound ends the recursion when shaders refer to each other in a ring. Levels 0 to 64
  // are examined, and a deeper one returns the bits gathered so far.
  if (!shader || depth > 64) return bits;
  KtShaderProto *p = KsShaderPrototypeFromShader(shader);
  // Using either coordinate asks for both bits, 0x80 | 0x100 = 0x180, and no argument needs
  // looking at after that.
  if (p && (KiShaderGetGlobalUse(p, "u") || KiShaderGetGlobalUse(p, "v"))) return bits | kUV | kUVDerivatives;
  KtNat32 word = 0;
  if (KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &word) != 0 || !(word & kChainsArguments)) return bits;
  KtNat32 count = 0;
  if (KI_FAILED(KiShaderEnquire(shader, nullptr, nullptr, &count, nullptr))) return bits;
  for (KtNat32 i = 0; i < count; ++i) {
    _data v = ki::data_none();
    // Arguments that can't be read, are of another type or hold no shader are passed over and
    // don't end the search.
    if (KsShaderGetArgByIndex(shader, i, &v) != 0 || v.type != KI_TYPE_SHADER || !v.value.ptr) continue;
    const KtBitfield r = shader_uv(static_cast<KtShader *>(v.value.ptr), bits, depth + 1);
    bits |= r;
    // One argument that needs u or v settles the answer, since a find sets both bits at once.
    // Starting from bits of 0, a nonzero answer means such an argument was found.
    if (r) break;
  }
  return bits;
}

// A null shader, or one whose flag word can't be read, counts as not chaining.
bool chains(KtShader *shader) {
  KtNat32 word = 0;
  return shader && KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &word) == 0 && (word & kChainsArguments);
}

KtNat32 texspace_word(KtShader *shader) {
  KtNat32 word = 0;
  if (shader) KiShaderGetFlags(shader, KI_SHADER_FLAG_TEXSPACE, &word);
  return word;
}

// Step and direction share an index: 0 belongs to s, 1 to t. Callers come here only after a
// calculation succeeded, so on failure the caller's arrays keep their old contents.
void put_derivatives(const KtVector &dPds, const KtVector &dPdt, KtFloat ds, KtFloat dt, KtFloat *steps,
                     KtVector *directions) {
  steps[0] = ds;
  steps[1] = dt;
  directions[0] = dPds;
  directions[1] = dPdt;
}

// The derivatives of three vertices: world points and (s, t), at the first.
KtStatus derivatives_of(KtDouble points[3][3], const KtDouble st[3][2], const KtVector *normal, KtFloat *steps,
                        KtVector *directions) {
  // Each (s, t) pair is extended by a constant 1, giving three components per vertex to set
  // against the three world coordinates.
  const KtDouble coords[3][3] = {{st[0][0], st[0][1], 1}, {st[1][0], st[1][1], 1}, {st[2][0], st[2][1], 1}};
  KtDouble transform[2][3];
  KtStatus s = ks_si_find_world_to_texture_transform(points, coords, transform);
  if (KI_FAILED(s)) return s;
  const KtDouble n[3] = {normal->x, normal->y, normal->z};
  KtVector dPds{}, dPdt{};
  KtFloat ds = 0, dt = 0;
  s = ks_si_calc_texture_derivatives(transform, points[0], coords[0], n, &dPds, &dPdt, &ds, &dt);
  if (!KI_FAILED(s)) put_derivatives(dPds, dPdt, ds, dt, steps, directions);
  return s;
}

}  // namespace

/* ---- pixel saturation ------------------------------------------------------------------------------------ */

KtStatus ks_si_set_auto_pixel_saturation(SiContext *c, KtBoolean on) {
  if (!c) return kBad;
  c->auto_pixel_saturation = on;
  return 0;
}

KtBoolean ks_si_get_auto_pixel_saturation(const SiContext *c) { return c ? c->auto_pixel_saturation : 0; }

KtStatus ks_si_set_pixel_saturation_value(SiContext *c, KtColour value) {
  if (!c) return kBad;
  c->pixel_saturation_value = value;
  return 0;
}

KtColour ks_si_get_pixel_saturation_value(const SiContext *c) {
  return c ? c->pixel_saturation_value : KtColour{0, 0, 0};
}

KtStatus ks_si_pixel_saturation_value(SiContext *c, KtColour *out) {
  bool failed = false;
  const KtStatus s = saturation(c, out, false, &failed);
  // A failed tone limit or light estimate still yields a usable colour, full white, together with
  // a warning. The failing status is returned all the same, so a caller that tests it sees the
  // failure even though *out is set.
  if (failed) {
    *out = KtColour{1, 1, 1};
    ki::diagnostic(kSaturationWarning, kDiagSaturation, KI_MODULE_SHADER);
  }
  return s;
}

KI_API KtStatus KiPixelSaturationValue(KtColour *out) {
  SiContext *c = ks_si_context();
  if (!c || !out) return kBad;
  return ks_si_pixel_saturation_value(c, out);
}

KI_API KtStatus KsPixelVanishingValue(KtColour *out) {
  SiContext *c = ks_si_context();
  if (!c || !out) return kBad;
  bool failed = false;
  const KtStatus s = saturation(c, out, true, &failed);
  // The fallback matches the scaling of the other sources: white times 1/256.
  if (failed) {
    *out = KtColour{kVanishing, kVanishing, kVanishing};
    ki::diagnostic(kSaturationWarning, kDiagAssert, KI_MODULE_SHADER, "kishader/si_queries", __LINE__);
  }
  return s;
}

KI_API KtDouble KsShadingGetAlphaDepth(void) {
  SiContext *c = ks_si_context();
  return c && c->globals ? static_cast<KtDouble>(c->globals->alpha_depth) : 0.0;
}

/* ---- parametric coordinates -------------------------------------------------------------------------------- */

KI_API KtBitfield KiShaderRequiresUVGlobals(struct _KtShader *shader, KtBitfield bits) {
  return shader_uv(shader, bits, 0);
}

KI_API KtBitfield KiShadingRequiresUVGlobals(struct _prim *prim) {
  SiContext *c = ks_si_context();
  if (!c || !prim) return 0;
  KtBitfield bits = 0;
  KtMaterial *m = KiPrimitiveGetMaterial(prim);
  if (m) {
    // Only shaders with the chain flag are examined. One without it adds nothing here, even when
    // its own prototype uses u or v.
    if (chains(m->colour)) bits = shader_uv(m->colour, 0, 0);
    if (chains(m->reflectance)) bits |= shader_uv(m->reflectance, 0, 0);
  }
  KtShader *space = KiPrimitiveGetTextureSpace(prim);
  KtShaderProto *p = space ? KsShaderPrototypeFromShader(space) : nullptr;
  // Without a texture space shader that uses u or v, the answer rests on the material's shaders
  // alone.
  if (!p || !(KiShaderGetGlobalUse(p, "u") || KiShaderGetGlobalUse(p, "v"))) return bits;
  // Outside shading method 2 the derivatives are always asked for along with the coordinates.
  // Under method 2 they are added only when the displacement or reflectance shader has a texture
  // space word of 1 or 3: words 3 and 0 add 0x180, words 0 and 0 add just 0x80.
  if (c->shading_method != 2) return bits | kUV | kUVDerivatives;
  const KtNat32 d = m ? texspace_word(m->displacement) : 0, r = m ? texspace_word(m->reflectance) : 0;
  const bool derivatives = d == 1 || d == 3 || r == 1 || r == 3;
  return bits | kUV | (derivatives ? kUVDerivatives : 0);
}

/* ---- vertex shading baked into vertex colours ------------------------------------------------------------------ */

KI_API KtMaterial *KiApplyVertexShading(KtDouble scale) {
  SiContext *c = ks_si_context();
  _pref *list = KiPrimitiveListGet();
  if (!c || !c->globals || !list) return nullptr;
  // One material is created and then set on every primitive of the list; it is also what the
  // caller gets back.
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "base");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
  const auto k = static_cast<KtFloat>(scale);
  _pref *node = list;
  do {
    // The list is a ring entered through one of its nodes. Stepping before the work and testing
    // after it handles the entry node last, so each node is visited once, even in a ring of one.
    node = node->next;
    auto *prim = static_cast<KtPrim *>(node->datum);
    // Vertex values are read and written through their addresses. A colour the layout
    // lacks is added first (the vertices' blocks move as it grows): then the walk
    // writes in place.
    auto first_vertex = [prim]() -> KtVert * {
      _data first = ki::data_none();
      if (!prim || KiPrimitiveGetProperty(prim, kPrimFirstVertex, &first) != 0 || !first.value.ptr) return nullptr;
      return *static_cast<KtVert **>(first.value.ptr);
    };
    KtVert *head = first_vertex();
    // A negative offset means the vertex layout has no colour yet.
    if (head && KiContentsFindOffset(prim->contents, kVertexColour) < 0) {
      KtColour black{0, 0, 0};
      const _data value = ki::data_ptr(&black);
      KiVertexSetProperty(prim, head, kVertexColour, &value);
      // The head is fetched again because the old pointer may refer to a block that has moved.
      // Both the start of the walk and its end test against head depend on the current address.
      head = first_vertex();
    }
    // Shading is set up with the primitive's own material and texture space, which must happen
    // before the baked material replaces the former below.
    if (head) KsShadingInitialisePrimitive(prim, KiPrimitiveGetMaterial(prim), KiPrimitiveGetTextureSpace(prim), 0);
    for (KtVert *v = head; v;) {
      KiVertexShade(prim, v);
      // KiVertexShade leaves its result in the globals, so Co must be read before the next vertex
      // is shaded. The scale is applied without clamping: 0.75 with a scale of 2 is stored as 1.5.
      KtColour colour = times(c->globals->Co, k);
      const _data value = ki::data_ptr(&colour);
      KiVertexSetProperty(prim, v, kVertexColour, &value);
      _data next = ki::data_none();
      // The walk copes with an open chain as well as a ring: it ends on a missing or null next
      // vertex, or on coming back to the head.
      if (KiVertexGetProperty(prim, v, kVertexNext, &next) != 0 || !next.value.ptr) break;
      v = *static_cast<KtVert **>(next.value.ptr);
      if (v == head) break;
    }
    // This comes after the vertex loop, since the loop still shades with the old material. A
    // primitive without vertices gets the new material too.
    if (prim) KiPrimitiveSetMaterial(prim, m);
  } while (node != list);
  return m;
}

/* ---- texture derivatives of vertex sets ------------------------------------------------------------------------ */

KI_API KtStatus KsShadingPolygonEvaluateTextureDerivatives(struct _prim *prim, struct _KtPolygon *poly,
                                                           const KtVector *normal, KtFloat *steps,
                                                           KtVector *directions) {
  if (!steps || !directions) return kBad;
  KtVector dPds{}, dPdt{};
  KtFloat ds = 0, dt = 0;
  KtNat32 mirror = 0;
  const KtStatus s = ks_si_polygon_calculate_texture_derivatives(prim, poly, normal, &dPds, &dPdt, &ds, &dt, &mirror);
  if (!KI_FAILED(s)) put_derivatives(dPds, dPdt, ds, dt, steps, directions);
  return s;
}

KI_API KtStatus KsShadingTriStripEvaluateTextureDerivatives(KtGenericReference stop, const KtVector *normal,
                                                            KtInt32 world_offset, KtInt32 texcoords_offset,
                                                            KtGenericReference start, KtFloat *steps,
                                                            KtVector *directions, KtBoolean *evaluated) {
  // A negative offset stands for a property the vertices don't have, so there is nothing to read.
  if (world_offset < 0 || texcoords_offset < 0 || !normal || !steps || !directions || !evaluated) return kBad;
  KtDouble points[3][3];
  KtDouble st[3][2];
  int found = 0;
  // At most the first three vertices from start are used, however long the strip is.
  for (KtGenericReference node = start; node && found < 3; node = node->next) {
    const auto *vertex = static_cast<const char *>(node->datum);
    if (!vertex) return kBad;
    const auto *w = reinterpret_cast<const KtFloat *>(vertex + world_offset);
    const auto *t = reinterpret_cast<const KtFloat *>(vertex + texcoords_offset);
    for (int k = 0; k < 3; ++k) points[found][k] = w[k];
    st[found][0] = t[0];
    st[found][1] = t[1];
    ++found;
    // The stop node is excluded, but it is compared only after a vertex has been taken. A ring
    // passed with start equal to stop therefore still gives its vertices instead of ending at
    // once.
    if (node->next == stop) break;
  }
  *evaluated = found == 3 ? 1 : 0;
  // Too few vertices is not an error: with stop two nodes after start, the status is 0, *evaluated
  // is 0 and the output arrays are untouched. Since *evaluated is set before the calculation, a
  // value of 1 can come with a failing status, and callers need to look at both.
  if (found < 3) return 0;
  return derivatives_of(points, st, normal, steps, directions);
}

KI_API KtStatus KsShadingVerticesEvaluateTextureDerivatives(const KtPoint *points, const KtVector *normal,
                                                            const KtFloat *st, KtFloat *steps, KtVector *directions) {
  if (!points || !normal || !st || !steps || !directions) return KI_STATUS_FAIL;
  KtDouble p[3][3];
  KtDouble pairs[3][2];
  for (int i = 0; i < 3; ++i) {
    p[i][0] = points[i].x;
    p[i][1] = points[i].y;
    p[i][2] = points[i].z;
    // The pairs lie one after the other, so vertex 2 takes its s from st[4] and its t from st[5].
    pairs[i][0] = st[2 * i];
    pairs[i][1] = st[2 * i + 1];
  }
  return derivatives_of(p, pairs, normal, steps, directions);
}
