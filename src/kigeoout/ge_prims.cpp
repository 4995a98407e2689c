// The text of primitives: polygons, poly-lines and meshes with their vertex
// properties, groups and instances, primitive lists, analytic surfaces, transforms
// and the marker of primitives that cannot be written; the expansion of the input
// list before writing.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ge_internal.h"
#include "ki_geom_expand.h"
#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kimemman.h"
#include "kixform.h"

namespace kigeoout {
namespace {

constexpr KtStatus kNoVertexProperty = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtNat32 kItemsPerLine = 16;
constexpr KtNat32 kNamesPerLine = 4;
constexpr KtNat32 kSurfaceRange = 0x118u;  // four doubles; sweep and latitude fractions at 1-3
constexpr KtNat32 kFaceterModule = 13;
constexpr KtNat32 kFaceterFlags = 0xD0004u;
constexpr KtBitfield kFaceterExpansionBits = 0x3F0000u;
constexpr KtNat32 kExpansionFlags = KI_EXPAND_RENDER | KI_EXPAND_FULL | KI_EXPAND_PARENT;

// The offset is in bytes from the start of the block and must not be -1; callers test for an
// absent property first. memcpy reads the pointer without assuming its alignment or type.
template <class T> T *pointer_at(const void *block, KtInt32 offset) {
  T *p = nullptr;
  std::memcpy(&p, static_cast<const char *>(block) + offset, sizeof p);
  return p;
}

const float *floats_at(const void *block, KtInt32 offset) {
  return reinterpret_cast<const float *>(static_cast<const char *>(block) + offset);
}

// Remembers the offsets of one contents at a time in the record, so a run of primitives with the
// same layout looks them up once. The reference is to that shared slot: a call for a primitive
// with other contents rewrites what an earlier caller still holds.
const Offsets &offsets_of(KtPrim *prim) {
  Offsets &o = record()->offsets;
  if (o.contents == prim->contents) return o;
  KtContents *c = prim->contents;
  o.contents = c;
  o.polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  o.verts = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  o.vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  o.poly_next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  o.world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  o.vert_next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  o.screen = KiContentsFindOffset(c, KI_VERT_PROPERTY_SCREEN);
  o.colour = KiContentsFindOffset(c, KI_VERT_PROPERTY_COLOUR);
  o.normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
  return o;
}

KtPolygon *first_polygon(KtPrim *prim, const Offsets &o) {
  return o.polys < 0 ? nullptr : pointer_at<KtPolygon>(prim->properties, o.polys);
}

// Calls f on every polygon of the primitive, following `next` from `polys`, until f
// answers non-zero; that answer is returned.
template <class F> KtStatus each_polygon(KtPrim *prim, const Offsets &o, F f) {
  KtPolygon *first = first_polygon(prim, o);
  for (KtPolygon *p = first; p;) {
    if (KtStatus s = f(p)) return s;
    if (o.poly_next < 0) break;
    p = pointer_at<KtPolygon>(p, o.poly_next);
    // The links may form a ring or end in null; this stops the ring after one turn.
    if (p == first) break;
  }
  return 0;
}

// The vertices of a polygon's references in ring order from the handle.
template <class F> void each_corner(KtPolygon *polygon, const Offsets &o, F f) {
  if (o.vrefs < 0) return;
  auto *ring = pointer_at<KtVertexReference>(polygon, o.vrefs);
  for (KtVertexReference *n = ring; n;) {
    f(static_cast<KtVert *>(n->datum));
    n = n->next;
    if (n == ring) break;
  }
}

KtNat32 corner_count(KtPolygon *polygon, const Offsets &o) {
  KtNat32 n = 0;
  each_corner(polygon, o, [&](KtVert *) { ++n; });
  return n;
}

// The mesh's vertices in ring order from `verts`.
template <class F> void each_vertex(KtPrim *prim, const Offsets &o, F f) {
  // Both properties are needed, so a mesh whose vertices have no `next` counts as having none and
  // write_mesh writes nothing.
  if (o.verts < 0 || o.vert_next < 0) return;
  auto *first = pointer_at<KtVert>(prim->properties, o.verts);
  for (KtVert *v = first; v;) {
    f(v);
    v = pointer_at<KtVert>(v, o.vert_next);
    if (v == first) break;
  }
}

// The vertex block: the present properties among world, normal and colour, then for
// each a bracketed list of one line per vertex.
template <class Walk> KtStatus write_vertices(const Offsets &o, Walk walk) {
  // One table drives both the name list and the data, so their order agrees. The walk is called
  // once for each present property and must give the vertices in the same order each time, as the
  // n-th line of a list belongs to the n-th vertex.
  const struct {
    KtInt32 offset;
    const char *name;
  } properties[] = {{o.world, " KI_PROP_VERT_WORLD"}, {o.normal, " KI_PROP_VERT_NORMAL"}, {o.colour, " KI_PROP_VERT_COLOUR"}};
  KtNat32 present = 0;
  // The three names with their spaces take 59 characters and the terminator one more; a further
  // property must be checked against the 96.
  char names[96] = "";
  for (const auto &p : properties)
    if (p.offset >= 0) {
      ++present;
      std::strcat(names, p.name);
    }
  if (!present) return kNoVertexProperty;
  KtStatus s = emit("   %u [%s ] \\\n", present, names);
  for (const auto &p : properties) {
    if (p.offset < 0) continue;
    s |= put("   [ \\\n");
    walk([&](KtVert *v) {
      const float *f = floats_at(v, p.offset);
      char a[32], b[32], c[32];
      // Six significant digits: 1/3 is written as 0.333333 and 1234567 as 1.23457e+06.
      std::snprintf(a, sizeof a, "%.6g", double(f[0]));
      std::snprintf(b, sizeof b, "%.6g", double(f[1]));
      std::snprintf(c, sizeof c, "%.6g", double(f[2]));
      s |= emit("      %s   %s   %s \\\n", a, b, c);
    });
    s |= put("   ] \\\n");
  }
  return s;
}

// The flag is the primitive's, but the line names `named`, which is a polygon when the call comes
// from write_polygons.
KtStatus write_sidedness(KtPrim *prim, const void *named) {
  if (!(prim->flags & KI_PRIM_FLAG_SIDEDNESS)) return 0;
  return emit("\nKiPrimitiveSetSidedness %s TRUE\n", name_of(named).text);
}

// One polygon as a polygon (or poly-line) primitive named by `named`.
KtStatus write_polygon_text(KtPrim *prim, const Offsets &o, KtPolygon *polygon, const void *named, bool line) {
  const KtNat32 n = corner_count(polygon, o);
  if (!n) return 0;
  KtStatus s = emit(line ? "\n%s = KiPrimitiveCreatePolyLine %u \\\n" : "\n%s = KiPrimitiveCreatePolygon %u \\\n",
                    name_of(named).text, n);
  s |= write_vertices(o, [&](auto f) { each_corner(polygon, o, f); });
  return s | write_sidedness(prim, named);
}

// Items gathered into lines of at most sixteen.
struct Items {
  // The line is the record's pending buffer, shared with write_list, so nothing else that gathers
  // there may run between start() and finish().
  Text &line;
  KtStatus status = 0;
  KtNat32 in_run = 0;
  void start(const char *indent) {
    text_clear(line);
    status |= text_append(line, "%s", indent);
    in_run = 0;
  }
  void add(const char *format, KtInt32 value, const char *continuation) {
    status |= text_append(line, format, value);
    // Twenty items give a line of sixteen and one of four. After exactly sixteen, the fresh line
    // holds the indent alone and finish() still writes it, as a bare continuation.
    if (++in_run % kItemsPerLine == 0) {
      status |= text_append(line, " \\\n");
      status |= put(line.chars);
      text_clear(line);
      status |= text_append(line, "%s", continuation);
    }
  }
  void finish() {
    status |= text_append(line, " \\\n");
    status |= put(line.chars);
    text_clear(line);
  }
};

using VertexNumber = std::pair<const KtVert *, KtInt32>;

// Writes the number of polygons, then three bracketed lists: a 1 for each polygon, the corner
// counts, and one run of vertex numbers per polygon; the vertex block follows. A cube gives 6, six
// ones, six fours and six runs of four numbers from 0 to 7.
KtStatus write_mesh(KtPrim *prim, const Offsets &o) {
  KtNat32 n = 0, m = 0;
  each_vertex(prim, o, [&](KtVert *) { ++n; });
  if (o.poly_next < 0)
    m = first_polygon(prim, o) ? 1 : 0;
  else
    each_polygon(prim, o, [&](KtPolygon *) -> KtStatus { ++m; return 0; });
  if (!n || !m) return 0;
  // The vertices' numbers, in ring order, kept beside the mesh: sorted by address.
  if (n > 0xFFFFFFFFu / sizeof(VertexNumber)) return KI_STATUS_NO_MEMORY;
  // The size is passed in 32 bits, which is why n is tested first: at 16 bytes a pair the limit is
  // 268435455 vertices.
  auto *numbers = static_cast<VertexNumber *>(KiAllocate(KtNat32(n * sizeof(VertexNumber))));
  if (!numbers) return KI_STATUS_NO_MEMORY;
  KtInt32 next_number = 0;
  each_vertex(prim, o, [&](KtVert *v) {
    numbers[next_number] = {v, next_number};
    ++next_number;
  });
  // Sorted by address, the pairs let number_of find a vertex by bisection instead of walking the
  // ring for each corner; the ring number travels in `second`.
  std::sort(numbers, numbers + n);
  auto number_of = [&](const KtVert *v) -> KtInt32 {
    const VertexNumber *at = std::lower_bound(numbers, numbers + n, VertexNumber{v, 0},
                                              [](const VertexNumber &a, const VertexNumber &b) { return a.first < b.first; });
    return at != numbers + n && at->first == v ? at->second : -1;
  };

  Text &pending = record()->pending;
  KtStatus s = emit("\n%s = KiPrimitiveCreateMesh %u \\\n", name_of(prim).text, m);
  Items items{pending};
  s |= put("   [ \\\n");
  items.start("   ");
  each_polygon(prim, o, [&](KtPolygon *) -> KtStatus { items.add(" %d", 1, "   "); return 0; });
  items.finish();
  s |= put("   ] \\\n");
  s |= put("   [ \\\n");
  items.start("   ");
  each_polygon(prim, o, [&](KtPolygon *p) -> KtStatus {
    items.add("  %d", KtInt32(corner_count(p, o)), "   ");
    return 0;
  });
  items.finish();
  s |= put("   ] \\\n");
  s |= put("   [ \\\n");
  each_polygon(prim, o, [&](KtPolygon *p) -> KtStatus {
    items.start("   ");
    each_corner(p, o, [&](KtVert *v) {
      const KtInt32 number = number_of(v);
      // A reference to a vertex outside the mesh's ring cannot be numbered.
      if (number < 0) items.status |= KI_STATUS_BAD_ARG;
      items.add("  %d", number, "      ");
    });
    items.finish();
    return 0;
  });
  s |= put("   ] \\\n");
  // The steps since the allocation gather failures in s and items.status instead of returning, so
  // the table is freed on this one path.
  KiDeallocate(numbers);
  s |= items.status;
  // This is the same ring walk as the numbering, so number k refers to the k-th line of each list,
  // counted from 0.
  s |= write_vertices(o, [&](auto f) { each_vertex(prim, o, f); });
  return s | write_sidedness(prim, prim);
}

KtStatus write_polygon_primitive(KtPrim *prim, const Offsets &o, bool line) {
  KtPolygon *first = first_polygon(prim, o);
  return first ? write_polygon_text(prim, o, first, prim, line) : 0;
}

KtStatus write_group(KtPrim *prim, bool instance) {
  _data v = ki::data_none();
  const KtStatus read = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v);
  if (KI_FAILED(read)) return read;
  // The property answers the address of the list pointer, hence the second step; a group may have
  // no list.
  _pref *list = v.value.ptr ? *static_cast<_pref **>(v.value.ptr) : nullptr;
  const char *kind = instance ? "instance" : "group";
  const Name name = name_of(prim);
  KtStatus s = emit("# begin %s %s\n", kind, name.text);
  if (list) {
    // The members' text comes first because the create line below refers to the list by name.
    s |= write_list(list);
    s |= put("\n");
  }
  s |= emit("%s = %s %s\n", name.text, instance ? "KiPrimitiveCreateInstance" : "KiPrimitiveCreateGroup",
            name_of(list).text);
  return s | emit("# end %s %s\n", kind, name.text);
}

// A number or a three-vector answered by the analytic surface query.
double number(const _data &d) {
  switch (d.type) {
    case KI_TYPE_FLOAT: return d.value.flt;
    case KI_TYPE_INT32: return d.value.int32;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BITFIELD: return d.value.nat32;
    default: return d.value.dbl;
  }
}
struct Vec3 {
  double x, y, z;
};
Vec3 vector(const _data &d) {
  if (d.type == KI_TYPE_POINT || d.type == KI_TYPE_VECTOR)
    return {d.value.floats[0], d.value.floats[1], d.value.floats[2]};
  return {d.value.doubles[0], d.value.doubles[1], d.value.doubles[2]};
}

// Writes the surface; *supported is false for a kind without a text.
KtStatus write_surface(KtPrim *prim, bool *supported) {
  *supported = true;
  KtImplicitSurfaceQuery query = record()->surface_query;
  if (!query) return 0;
  // Indexed by the query's parameter number, 0 to 12. Entries are filled by ask() alone, so each
  // kind below must ask for a parameter before reading it.
  _data q[13];
  auto ask = [&](std::initializer_list<KtNat32> parameters) -> KtStatus {
    for (KtNat32 p : parameters) {
      q[p] = ki::data_none();
      const KtStatus s = query(prim, p, &q[p]);
      if (KI_FAILED(s)) return s;
    }
    return 0;
  };
  if (KtStatus s = ask({12})) return s;
  const KtNat32 kind = KtNat32(number(q[12]));
  double range[4] = {0, 1, 0, 1};
  auto read_range = [&]() -> KtStatus {
    _data r = ki::data_none();
    const KtStatus s = KiPrimitiveGetProperty(prim, kSurfaceRange, &r);
    if (KI_FAILED(s)) return s;
    if (!r.value.ptr) return KI_STATUS_FAIL;
    // The property is a pointer to four doubles; [1] is used as the fraction of a full turn, and
    // [2] and [3] as latitude fractions from pole to pole.
    std::memcpy(range, r.value.ptr, sizeof range);
    return 0;
  };
  const Name name = name_of(prim);
  KtStatus s = 0;
  switch (kind) {
    case 1: {
      if ((s = ask({0, 1, 4, 5, 10})) || (s = read_range())) return s;
      const Vec3 a = vector(q[4]), b = vector(q[5]), c = vector(q[0]), d = vector(q[1]);
      s |= put("\n");
      s |= emit("%s = KiPrimitiveCreateCylinder [ %lf %lf %lf ] \\\n", name.text, a.x, a.y, a.z);
      s |= emit("  [ %lf %lf %lf ] \\\n   %lf\n\n", b.x, b.y, b.z, number(q[10]));
      // A full turn needs no section. A fraction of 0.25 gives 90 degrees, and q[1] is added to
      // q[0] to give a point rather than an offset from it.
      if (range[1] < 1) {
        s |= emit("KiPrimitiveSectionCylinder %s\\\n   [%lf %lf %lf]\\\n", name.text, d.x + c.x, d.y + c.y, d.z + c.z);
        s |= emit("   %lf\n\n", 360 * range[1]);
      }
      return s;
    }
    case 2: {
      if ((s = ask({0, 1, 3, 10})) || (s = read_range())) return s;
      const Vec3 c = vector(q[0]), d = vector(q[1]), axis = vector(q[3]);
      const double r = number(q[10]), f = range[1], a = range[2], b = range[3];
      s |= put("\n");
      s |= emit("%s = KiPrimitiveCreateSphere [ %lf %lf %lf ] %lf\n\n", name.text, c.x, c.y, c.z, r);
      const double sweep = f < 1 ? 360 * f : 360;
      double lo = -r, hi = r;
      if (a > 0 || b < 1) {
        // The latitude fractions become heights along the axis: with r = 2, 0.5 gives -2 *
        // cos(pi/2) = 0 and 1 gives 2, so 0.5 to 1 spans the heights 0 to 2. A cut in the sweep
        // alone keeps -r to r.
        lo = -r * std::cos(M_PI * a);
        hi = -r * std::cos(M_PI * b);
      } else if (!(sweep < 360)) {
        return s;
      }
      s |= emit("KiPrimitiveSectionSphere %s [%lf %lf %lf] \\\n   %lf %lf\\\n", name.text, axis.x, axis.y, axis.z, lo, hi);
      s |= emit(" [%lf %lf %lf] \\\n   %lf\n\n", d.x + c.x, d.y + c.y, d.z + c.z, sweep);
      return s;
    }
    case 4: {
      if ((s = ask({0, 8, 9}))) return s;
      const Vec3 c = vector(q[0]);
      s |= put("\n");
      s |= emit("%s = KiPrimitiveCreateTorus [ %lf %lf %lf ] \\\n", name.text, c.x, c.y, c.z);
      s |= emit("   [ %lf %lf %lf ]\\\n", 0.0, 0.0, 0.0);
      return s | emit("   %lf %lf\n\n", number(q[8]), number(q[9]));
    }
    case 5: {
      if ((s = ask({0, 7, 8, 9}))) return s;
      const Vec3 c = vector(q[0]), n = vector(q[7]);
      s |= put("\n");
      s |= emit("%s = KiPrimitiveCreateDisk [ %lf %lf %lf ]\\\n", name.text, c.x, c.y, c.z);
      s |= emit("   [ %lf %lf %lf ]\\\n", n.x, n.y, n.z);
      return s | emit("   %lf %lf\n\n", number(q[8]), number(q[9]));
    }
    default:
      put("\n");
      *supported = false;
      return 0;
  }
}

KtStatus write_transform(KtPrim *prim) {
  KtTransform t = KiPrimitiveGetTransform(prim);
  // The handle and the flag are both needed: a transform that is present but not flagged is not
  // written.
  if (!t || !(prim->flags & KI_PRIM_FLAG_TRANSFORMED)) return 0;
  KtMatrix m;
  KtStatus s = KiTransformGetMatrix(t, m);
  if (KI_FAILED(s)) return s;
  const Name name = name_of(t);
  s |= emit("\n\n%s = KiTransformDefine [ \\\n", name.text);
  for (int row = 0; row < 4; ++row)
    s |= emit(row < 3 ? "   %lf %lf %lf %lf \\\n" : "   %lf %lf %lf %lf ]\n", m[row][0], m[row][1], m[row][2],
              m[row][3]);
  return s | emit("KiPrimitiveSetTransform %s %s\n\n", name_of(prim).text, name.text);
}

// Polygon, mesh or poly-line text; *written is false for any other type.
KtStatus write_polygonal(KtPrim *prim, bool *written) {
  const KtNat32 type = prim->flags & KI_PRIM_TYPE_MASK;
  *written = type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_POLY_LINE;
  if (!*written) return 0;
  const Offsets &o = offsets_of(prim);
  return type == KI_PRIM_TYPE_MESH ? write_mesh(prim, o) : write_polygon_primitive(prim, o, type == KI_PRIM_TYPE_POLY_LINE);
}

}  // namespace

KtStatus write_primitive(KtPrim *prim) {
  GeRecord *r = record();
  if (!prim) return KI_STATUS_BAD_ARG;
  if (in(r->prims_written, prim)) return 0;
  // Marked before its text is written, so a group that reaches itself through its list ends at the
  // test above instead of recursing without end, and a shared primitive is written once.
  KtStatus s = mark(r->prims_written, prim);
  if (KI_FAILED(s)) return s;
  bool supported = true;
  switch (prim->flags & KI_PRIM_TYPE_MASK) {
    case KI_PRIM_TYPE_GROUP: s |= write_group(prim, false); break;
    case KI_PRIM_TYPE_INSTANCE: s |= write_group(prim, true); break;
    case KI_PRIM_TYPE_SURFACE: s |= write_surface(prim, &supported); break;
    // Here the flag is what write_polygonal reports as written, so a type it does not know ends up
    // in the marker below.
    default: s |= write_polygonal(prim, &supported); break;
  }
  if (!supported) {
    s |= emit("\n# %s - unsupported prim type\n", name_of(prim).text);
    // write_list reads this table to leave the primitive out of its count and its names.
    s |= mark(r->unsupported, prim);
  }
  if (!KI_FAILED(s)) s |= write_transform(prim);
  return s;
}

KtStatus write_list(_pref *first) {
  GeRecord *r = record();
  if (!first || in(r->lists_written, first)) return 0;
  // Groups may share a list; marking its first node makes the later ones refer to the text already
  // written.
  KtStatus s = mark(r->lists_written, first);
  if (KI_FAILED(s)) return s;
  KtNat32 count = 0;
  _pref *node = first;
  do {
    // The first node is taken without a check, and an interrupt returns before the create line is
    // written.
    if (node != first) {
      if (const KtStatus i = interrupted()) return s | i;
    }
    s |= write_primitive(static_cast<KtPrim *>(node->datum));
    if (KI_FAILED(s)) return s;
    if (!in(r->unsupported, node->datum)) ++count;
    node = node->next;
  } while (node && node != first);
  if (!count) return s;
  s |= emit("\n%s = KiPrimitiveListCreate %u \\\n", name_of(first).text, count);
  s |= put("   [ \\\n");
  // The buffer must be filled after the first loop, whose primitives use the same buffer for
  // meshes and nested lists.
  Text &pending = r->pending;
  text_clear(pending);
  s |= text_append(pending, "      ");
  KtNat32 on_line = 0;
  node = first;
  do {
    if (!in(r->unsupported, node->datum)) {
      s |= text_append(pending, "%s", name_of(node->datum).text);
      // Five names give a line of four and a line of one.
      if (++on_line % kNamesPerLine == 0) {
        s |= text_append(pending, " \\\n");
        s |= put(pending.chars);
        text_clear(pending);
        s |= text_append(pending, "      ");
      }
    }
    node = node->next;
  } while (node && node != first);
  s |= text_append(pending, " \\\n");
  s |= put(pending.chars);
  return s | put("   ] \\\n");
}

// Goes round the visited tables, so a second call writes the text again. For a type other than
// polygon, mesh or poly-line it answers 0 with no text.
KtStatus write_single(KtPrim *prim) {
  bool written = false;
  return write_polygonal(prim, &written);
}

KtStatus write_polygons(KtPrim *prim, KtPolygon *polygon) {
  const Offsets &o = offsets_of(prim);
  if (o.screen < 0) return KI_STATUS_FAIL;
  // Named by the polygon's address, as the primitive's name would be the same for all its
  // polygons.
  if (polygon) return write_polygon_text(prim, o, polygon, polygon, false);
  KtStatus s = 0;
  bool first = true;
  each_polygon(prim, o, [&](KtPolygon *p) -> KtStatus {
    if (!first) {
      if (const KtStatus i = interrupted()) {
        // The answer of each_polygon is dropped below, so the interrupt has to be carried out
        // through s.
        s |= i;
        return i;
      }
    }
    first = false;
    s |= write_polygon_text(prim, o, p, p, false);
    return 0;
  });
  return s;
}

// Builds the list in r->expanded, where release_expansion can find it even after a failure, and
// hands out the same pointer. Failures leave the loop by break, not return, because the faceter's
// flags must be put back at the end.
KtStatus expand_list(_pref *first, _pref **expanded) {
  GeRecord *r = record();
  *expanded = nullptr;
  // The faceter, when up, facets for the expansion with its output bits set.
  const bool faceter = KiModuleIsInitialised(kFaceterModule, 0) == 0;
  _data saved = ki::data_none();
  if (faceter && KiControlGet(kFaceterFlags, &saved) == 0) {
    _data bits = ki::data_bits(kFaceterExpansionBits);
    KiControlSet(kFaceterFlags, &bits);
  }
  KtStatus s = 0;
  _pref *node = first;
  do {
    if ((s = interrupted())) break;
    auto *prim = static_cast<KtPrim *>(node->datum);
    const KtNat32 type = prim ? prim->flags & KI_PRIM_TYPE_MASK : 0;
    // Polygonal primitives without a transform skip the expansion and are referenced as they are.
    const bool plain = prim && !(prim->flags & KI_PRIM_FLAG_TRANSFORMED) &&
                       (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_POLY_LINE);
    _pref *part = plain ? nullptr : KiPrimitiveExpand(prim, r->output_contents, kExpansionFlags);
    // No part means a plain primitive or one that KiPrimitiveExpand gave no answer for; either way
    // the original is referenced.
    if (!part) {
      part = KiPrimitiveReferenceCreate(prim);
      if (!part) {
        s = KI_STATUS_NO_MEMORY;
        break;
      }
    } else if (!part->datum) {
      KiPrimitiveReferenceDestroy(part, 0);
      part = nullptr;
    } else {
      _pref *n = part;
      do {
        auto *p = static_cast<KtPrim *>(n->datum);
        if (p && (p->flags & KI_PRIM_FLAG_TEMPORARY)) {
          // A second reference goes on r->temporaries, which release_expansion destroys with a
          // different argument from the list itself, so primitives made by the expansion are told
          // from those of the input.
          _pref *kept = KiPrimitiveReferenceCreate(p);
          if (!kept) {
            s = KI_STATUS_NO_MEMORY;
            // This leaves just the inner loop: the part still joins r->expanded below, and the
            // outer loop then stops on the failure.
            break;
          }
          p->flags &= ~KI_PRIM_FLAG_TEMPORARY;
          r->temporaries = KiPrimitiveReferenceAppend(r->temporaries, kept);
        }
        n = n->next;
      } while (n && n != part);
    }
    if (part) r->expanded = KiPrimitiveReferenceAppend(r->expanded, part);
    if (KI_FAILED(s)) break;
    node = node->next;
  } while (node && node != first);
  // A null type means the flags were not read, and so not changed.
  if (faceter && saved.type != KI_TYPE_NULL) KiControlSet(kFaceterFlags, &saved);
  *expanded = r->expanded;
  return s;
}

void release_expansion() {
  GeRecord *r = record();
  if (!r) return;
  // The list's references go before the temporary primitives they point at.
  KiPrimitiveReferenceDestroy(r->expanded, 0);
  KiPrimitiveReferenceDestroy(r->temporaries, 1);
  r->expanded = r->temporaries = nullptr;
  // The offsets are keyed by the contents' address, which later contents could reuse, so they are
  // forgotten together with the expansion.
  r->offsets = Offsets{};
}

}  // namespace kigeoout

KI_API KtStatus KiPrimitiveOutput(KtPrim *prim) {
  using namespace kigeoout;
  if (!record()) return KI_STATUS_FAIL;
  // Cleared before the check below, or an interrupt kept from an earlier call would end this one.
  status_word_clear();
  if (!prim) return 0;
  if (const KtStatus i = interrupted()) return i;
  return write_single(prim);
}

KI_API KtStatus KiPolygonOutput(KtPrim *prim, KtPolygon *polygon) {
  using namespace kigeoout;
  if (!record()) return KI_STATUS_FAIL;
  status_word_clear();
  if (!prim) return 0;
  // A null polygon writes the primitive's polygons one by one, as separate polygon primitives.
  return write_polygons(prim, polygon);
}
