// Transform lists: chains of member transforms applied one after the other,
// formed when two transforms that are not both linear are concatenated.
//
// Applying a list reads its chain and nothing else: every member is applied in turn
// to what the one before gave, inverse mappings walk the members from the last
// without reordering the chain, and the composed matrix is built in scratch storage
// of the calling thread, so several threads may apply the same list at once. What
// changes a list (concatenation, update, reset) is not done while others apply it.

#include <cmath>

#include "xf_internal.h"

namespace {

constexpr KtDouble kNormalFloor = 1e-5;
constexpr KtDouble kDoubleNormalFloor = 1e-10;
constexpr int kShortChain = 32;

KtXfNode *first_node(KtTransform t) { return static_cast<KtXfNode *>(t->data); }

KtXfNode *node_new(KtTransform member) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->nodes) return nullptr;
  auto *n = static_cast<KtXfNode *>(KiFreeListAllocate(s->nodes));
  if (n) {
    n->member = member;
    n->next = nullptr;
  }
  return n;
}

// A copy of every member in order; null when any node or copy cannot be made
// (nothing of the partial copy is left behind).
KtXfNode *chain_copy(const KtXfNode *from, KtXfNode **last) {
  KtXfNode *first = nullptr, *tail = nullptr;
  for (; from; from = from->next) {
    KtTransform m = KsCopyTransform(from->member);
    KtXfNode *n = m ? node_new(m) : nullptr;
    if (!n) {
      if (m) KsDeallocateTransform(m);
      ks_xf_chain_destroy(first);
      return nullptr;
    }
    if (tail)
      tail->next = n;
    else
      first = n;
    tail = n;
  }
  if (last) *last = tail;
  return first;
}

// Calls f(member, is_first_member) for every member from the last to the first.
template <class F> KtStatus reversed(KtXfNode *first, F &&f) {
  KtTransform near[kShortChain];
  int n = 0;
  KtXfNode *node = first;
  for (; node && n < kShortChain; node = node->next) near[n++] = node->member;
  if (!node) {
    for (int i = n - 1; i >= 0; --i) {
      KtStatus s = f(near[i], i == 0);
      if (KI_FAILED(s)) return s;
    }
    return 0;
  }
  // A long chain: walk to each member in turn rather than keep a copy of the chain.
  size_t count = 0;
  for (node = first; node; node = node->next) ++count;
  for (size_t i = count; i-- > 0;) {
    node = first;
    for (size_t j = 0; j < i; ++j) node = node->next;
    KtStatus s = f(node->member, i == 0);
    if (KI_FAILED(s)) return s;
  }
  return 0;
}

// Each member applied to the result of the one before; the output is written once,
// when every member has succeeded.
template <class T, class Apply> KtStatus in_order(T *out, const T *in, KtTransform t, Apply apply) {
  T current = *in;
  for (KtXfNode *n = first_node(t); n; n = n->next) {
    T next;
    KtStatus s = apply(&next, &current, n->member);
    if (KI_FAILED(s)) return s;
    current = next;
  }
  *out = current;
  return 0;
}

template <class R> struct Quad { R v[4]; };
struct Box { KtFloat v[6]; };

/* ---- application operations -------------------------------------------------------------------- */

KtStatus list_point(KtPoint *out, const KtPoint *in, KtTransform t) {
  return in_order(out, in, t, [](KtPoint *o, const KtPoint *i, KtTransform m) { return KiTransformPoint(o, i, m); });
}
KtStatus list_vector(KtVector *out, const KtVector *in, KtTransform t) {
  return in_order(out, in, t, [](KtVector *o, const KtVector *i, KtTransform m) { return KiTransformVector(o, i, m); });
}
KtStatus list_hpoint(KtHPoint *out, const KtHPoint *in, KtTransform t) {
  return in_order(out, in, t, [](KtHPoint *o, const KtHPoint *i, KtTransform m) { return KiTransformHPoint(o, i, m); });
}
KtStatus list_plane_equation(KtFloat *out, const KtFloat *in, KtTransform t) {
  Quad<KtFloat> q, r;
  std::memcpy(q.v, in, sizeof q.v);
  KtStatus s = in_order(&r, &q, t, [](Quad<KtFloat> *o, const Quad<KtFloat> *i, KtTransform m) {
    return KiTransformPlaneEquation(o->v, i->v, m);
  });
  if (!KI_FAILED(s)) std::memcpy(out, r.v, sizeof r.v);
  return s;
}
KtStatus list_bounds(KtFloat *out, const KtFloat *in, KtTransform t) {
  Box q, r;
  std::memcpy(q.v, in, sizeof q.v);
  KtStatus s = in_order(&r, &q, t, [](Box *o, const Box *i, KtTransform m) { return KiTransformBounds(o->v, i->v, m); });
  if (!KI_FAILED(s)) std::memcpy(out, r.v, sizeof r.v);
  return s;
}
KtStatus list_double_point(KtDoublePoint *out, const KtDoublePoint *in, KtTransform t) {
  return in_order(out, in, t, [](KtDoublePoint *o, const KtDoublePoint *i, KtTransform m) {
    return KiTransformDoublePoint(o, i, m);
  });
}
KtStatus list_double_vector(KtDoubleVector *out, const KtDoubleVector *in, KtTransform t) {
  return in_order(out, in, t, [](KtDoubleVector *o, const KtDoubleVector *i, KtTransform m) {
    return KiTransformDoubleVector(o, i, m);
  });
}
KtStatus list_double_hpoint(KtDoubleHPoint *out, const KtDoubleHPoint *in, KtTransform t) {
  return in_order(out, in, t, [](KtDoubleHPoint *o, const KtDoubleHPoint *i, KtTransform m) {
    return KiTransformDoubleHPoint(o, i, m);
  });
}
KtStatus list_double_plane_equation(KtDouble *out, const KtDouble *in, KtTransform t) {
  Quad<KtDouble> q, r;
  std::memcpy(q.v, in, sizeof q.v);
  KtStatus s = in_order(&r, &q, t, [](Quad<KtDouble> *o, const Quad<KtDouble> *i, KtTransform m) {
    return KiTransformDoublePlaneEquation(o->v, i->v, m);
  });
  if (!KI_FAILED(s)) std::memcpy(out, r.v, sizeof r.v);
  return s;
}

// A normal as the plane (n, -n.p) through the members, renormalised at the end.
KtStatus list_normal(KtVector *out, const KtPoint *p, const KtVector *n, KtTransform t) {
  const KtDouble d = p ? -(KtDouble(n->x) * p->x + KtDouble(n->y) * p->y + KtDouble(n->z) * p->z) : 0;
  KtFloat e[4] = {n->x, n->y, n->z, KtFloat(d)};
  KtStatus s = list_plane_equation(e, e, t);
  if (KI_FAILED(s)) return s;
  KtDouble x = e[0], y = e[1], z = e[2];
  const KtDouble l = std::sqrt(x * x + y * y + z * z);
  if (l < kNormalFloor) x = y = z = 0; else x /= l, y /= l, z /= l;
  *out = {KtFloat(x), KtFloat(y), KtFloat(z)};
  return 0;
}

KtStatus list_double_normal(KtDoubleVector *out, const KtDoublePoint *p, const KtDoubleVector *n, KtTransform t) {
  KtDouble e[4] = {n->x, n->y, n->z, p ? -(n->x * p->x + n->y * p->y + n->z * p->z) : 0};
  KtStatus s = list_double_plane_equation(e, e, t);
  if (KI_FAILED(s)) return s;
  KtDouble x = e[0], y = e[1], z = e[2];
  const KtDouble l = std::sqrt(x * x + y * y + z * z);
  if (l < kDoubleNormalFloor) x = y = z = 0; else x /= l, y /= l, z /= l;
  *out = {x, y, z};
  return 0;
}

KtStatus list_inverse_point(KtPoint *out, const KtPoint *in, KtTransform t) {
  KtPoint current = *in;
  KtStatus s = reversed(first_node(t), [&](KtTransform m, bool) { return KiTransformInversePoint(&current, &current, m); });
  if (!KI_FAILED(s)) *out = current;
  return s;
}

KtStatus list_inverse_double_point(KtDoublePoint *out, const KtDoublePoint *in, KtTransform t) {
  KtDoublePoint current = *in;
  KtStatus s = reversed(first_node(t), [&](KtTransform m, bool) {
    return KiTransformInverseDoublePoint(&current, &current, m);
  });
  if (!KI_FAILED(s)) *out = current;
  return s;
}

// The normal goes back through the members from the last; the point on the surface
// goes back with it, so that every member sees the point in its own output space.
template <class P, class V, class InvNormal, class InvPoint>
KtStatus inverse_normal_through(V *out, const P *p, const V *n, KtTransform t, InvNormal inv_normal,
                                InvPoint inv_point) {
  P point = p ? *p : P{};
  V normal = *n;
  KtStatus s = reversed(first_node(t), [&](KtTransform m, bool first_member) {
    V next;
    KtStatus st = inv_normal(&next, p ? &point : nullptr, &normal, m);
    if (KI_FAILED(st)) return st;
    if (p && !first_member) {
      st = inv_point(&point, &point, m);
      if (KI_FAILED(st)) return st;
    }
    normal = next;
    return KtStatus{0};
  });
  if (KI_FAILED(s)) return s;
  KtDouble x = normal.x, y = normal.y, z = normal.z;
  const KtDouble l = std::sqrt(x * x + y * y + z * z);
  if (l < kNormalFloor) x = y = z = 0; else x /= l, y /= l, z /= l;
  using R = decltype(out->x);
  *out = {R(x), R(y), R(z)};
  return 0;
}

KtStatus list_inverse_normal(KtVector *out, const KtPoint *p, const KtVector *n, KtTransform t) {
  return inverse_normal_through(out, p, n, t, KiTransformInverseNormal, KiTransformInversePoint);
}

KtStatus list_inverse_double_normal(KtDoubleVector *out, const KtDoublePoint *p, const KtDoubleVector *n,
                                    KtTransform t) {
  return inverse_normal_through(out, p, n, t, KiTransformInverseDoubleNormal, KiTransformInverseDoublePoint);
}

/* ---- object operations -------------------------------------------------------------------------- */

KtStatus list_destroy(KtTransform t) {
  KtStatus s = ks_xf_chain_destroy(first_node(t));
  t->data = nullptr;
  return s;
}

void *list_copy(KtTransform t) { return chain_copy(first_node(t), nullptr); }

struct ListScratch {
  KtMatrix matrix;
  KtMatrix inverse;
};
thread_local ListScratch t_scratch;

KtStatus list_get_matrix(KtTransform t, KtDouble **matrix, KtDouble **inverse) {
  ListScratch &sc = t_scratch;
  KtMatrix m, n, product;
  KiMatrixSetIdentity(m);
  KiMatrixSetIdentity(n);
  for (KtXfNode *node = first_node(t); node; node = node->next) {
    KtTransform member = node->member;
    // An identity member (a linear member that an update found to be the identity)
    // adds nothing to the product.
    if (member->cls->kind == KI_TRANSFORM_KIND_IDENTITY) continue;
    KtDouble *mi = nullptr, *ni = nullptr;
    KtStatus s = member->cls->get_matrix(member, matrix ? &mi : nullptr, inverse ? &ni : nullptr);
    if (KI_FAILED(s)) return s;
    if (matrix) {
      if (!mi) return kXfBad;
      KiMatrixMultiply(product, m, reinterpret_cast<const KtDouble(*)[4]>(mi));
      KiMatrixAssign(m, product);
    }
    if (inverse) {
      if (!ni) return kXfBad;
      KiMatrixMultiply(product, reinterpret_cast<const KtDouble(*)[4]>(ni), n);
      KiMatrixAssign(n, product);
    }
  }
  if (matrix) {
    KiMatrixAssign(sc.matrix, m);
    *matrix = &sc.matrix[0][0];
  }
  if (inverse) {
    KiMatrixAssign(sc.inverse, n);
    *inverse = &sc.inverse[0][0];
  }
  return 0;
}

KtStatus list_invert(KtTransform) { return kXfUnsupported; }

KtStatus list_initialise(KtTransform t) {
  KtStatus s = 0;
  for (KtXfNode *n = first_node(t); n; n = n->next) s |= n->member->cls->initialise(n->member);
  return s;
}

KtStatus list_terminate(KtTransform t) {
  KtStatus s = 0;
  for (KtXfNode *n = first_node(t); n; n = n->next) s |= n->member->cls->terminate(n->member);
  return s;
}

KtInt32 list_update(KtTransform t, KtNat32 *version_out) {
  KtNat32 version = 1;
  KtInt32 state = 0;
  for (KtXfNode *n = first_node(t); n; n = n->next) {
    KtNat32 v = 1;
    KtInt32 st = n->member->cls->update(n->member, &v);
    if (st > state) {
      if (st == 2) {
        state = 2;
        break;
      }
      state = st;
    }
    if (v > version) version = v;
  }
  if (version_out) *version_out = version;
  return state;
}

KtStatus list_debug(KtTransform t) {
  KtStatus s = 0;
  for (KtXfNode *n = first_node(t); n; n = n->next) {
    s |= KsDebugTransformHeader(n->member);
    s |= n->member->cls->debug(n->member);
  }
  return s;
}

}  // namespace

KtStatus ks_xf_chain_destroy(KtXfNode *first) {
  KtXfState *s = ks_xf_state();
  KtStatus status = 0;
  while (first) {
    KtXfNode *next = first->next;
    if (first->member) status |= KsDeallocateTransform(first->member);
    if (s && s->nodes) status |= KiFreeListDeallocate(s->nodes, first);
    first = next;
  }
  return status;
}

void ks_xf_fill_list_class(_KtTransformClass *c) {
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  ks_xf_class_name(c, "ks:transform-list");
  c->destroy = list_destroy;
  c->copy = list_copy;
  c->get_matrix = list_get_matrix;
  c->invert = list_invert;
  c->initialise = list_initialise;
  c->update = list_update;
  c->terminate = list_terminate;
  c->debug = list_debug;
  c->point = list_point;
  c->vector = list_vector;
  c->normal = list_normal;
  c->plane_equation = list_plane_equation;
  c->hpoint = list_hpoint;
  c->bounds = list_bounds;
  c->inverse_point = list_inverse_point;
  c->inverse_normal = list_inverse_normal;
  c->double_point = list_double_point;
  c->double_vector = list_double_vector;
  c->double_normal = list_double_normal;
  c->double_plane_equation = list_double_plane_equation;
  c->double_hpoint = list_double_hpoint;
  c->inverse_double_point = list_inverse_double_point;
  c->inverse_double_normal = list_inverse_double_normal;
  c->kind = KI_TRANSFORM_KIND_LIST;
  c->archive_tag = -1;
}

KI_API KtStatus KsTransformListConcatenate(KtTransform a, KtTransform b) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->list_ready || !a || !b || ks_xf_is_temporary(a)) return kXfBad;

  // The tail: copies of b's members, or a copy of b.
  KtXfNode *tail = nullptr, *tail_last = nullptr;
  if (b->cls->kind == KI_TRANSFORM_KIND_LIST) {
    if (!first_node(b)) return 0;  // a list without members adds nothing
    tail = chain_copy(first_node(b), &tail_last);
    if (!tail) return kXfNoMemory;
  } else {
    KtTransform m = KsCopyTransform(b);
    tail = m ? node_new(m) : nullptr;
    if (!tail) {
      if (m) KsDeallocateTransform(m);
      return kXfNoMemory;
    }
    tail_last = tail;
  }

  if (a->cls->kind == KI_TRANSFORM_KIND_LIST) {
    KtXfNode *last = first_node(a);
    if (!last) {
      a->data = tail;
      return 0;
    }
    while (last->next) last = last->next;
    last->next = tail;
    return 0;
  }

  // a becomes a list whose first member takes over a's class, data and flags.
  KtXfNode *head = node_new(nullptr);
  KtTransform m = head ? KsAllocateTransform() : nullptr;
  if (!m) {
    if (head) KiFreeListDeallocate(s->nodes, head);
    ks_xf_chain_destroy(tail);
    return kXfNoMemory;
  }
  ks_xf_set_class(m, a->cls);
  m->data = a->data;
  m->flags = static_cast<KtNat16>(a->flags & ~KI_TRANSFORM_FLAG_DESTROYED);
  head->member = m;
  head->next = tail;
  ks_xf_set_class(a, &s->list_class);
  a->data = head;
  return 0;
}

/* ---- module steps of the list layer ---------------------------------------------------------------- */

KtStatus KsInitialiseTransformLists(void) {
  KtXfState *s = ks_xf_state();
  if (!s || s->nodes) return kXfBad;
  s->nodes = KiFreeListCreate(KI_FREELIST_XFORM_NODES, sizeof(KtXfNode));
  if (!s->nodes) return kXfNoMemory;
  ks_xf_fill_list_class(&s->list_class);
  s->list_ready = true;
  return 0;
}

KtStatus KsPurgeTransformLists(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->nodes) return kXfBad;
  return KiFreeListPurge(s->nodes);
}

KtStatus KsTerminateTransformLists(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->nodes) return kXfBad;
  KtStatus status = KiFreeListDestroy(s->nodes);
  s->nodes = nullptr;
  s->list_ready = false;
  return status;
}

// The "TransformList" archive element, once the archive module offers its interpreters.
KtStatus KsUpdateTransformLists(void) { return ks_xf_archive_bind_list(); }
