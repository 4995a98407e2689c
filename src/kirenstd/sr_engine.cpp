// The scan-line engine: classes and their settings, the two-word lists, and the
// execution of a class over the current view row by row, with supersampling,
// interrupt checks, progress and restarts after a memory-release request.

#include <cmath>
#include <cstring>
#include <type_traits>

#include "ki_progress.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiview.h"
#include "sr_internal.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Do-nothing steps for a new class. run_pass calls initialise, update, convert_row, progress and
// terminate without a null test, so a class that sets just some call-backs still runs with these
// in the other places.
KtStatus return_zero() { return 0; }
void no_polygon(KtScanLinePolygon *) {}
void no_shade(KtScanLineEdge *, KtVert *, KtVert *) {}
void no_insert(KtScanLinePolygon *, KtInt32, KtScanLineEdge *) {}
KtStatus no_update(KtInt32, KtScanLinePolygon **) { return 0; }
KtStatus no_convert(KtInt32) { return 0; }

}  // namespace

namespace sr {
void default_init_edge(KtScanLineEdge *edge, KtInt32 *start_row, const KtInt32 *delta, const KtInt32 *per_unit);
KtStatus default_progress(KtDouble percent);
}  // namespace sr

/* ---- classes ---------------------------------------------------------------------------------- */

KI_API KtScanLineClass *KiScanLineCreateClass(void) {
  // The initialiser below is positional, so its values must stay in the order of the
  // KtScanLineClass fields. While the module is down the fallback state has no class list, and the
  // answer is null.
  sr::State &s = sr::state();
  if (!s.class_list) return nullptr;
  auto *c = static_cast<KtScanLineClass *>(KiFreeListAllocate(s.class_list));
  if (!c) return nullptr;
  *c = KtScanLineClass{return_zero, return_zero, no_polygon, no_polygon, no_polygon, no_polygon,
                       no_shade, no_shade, sr::default_init_edge, no_insert, no_update, no_convert,
                       1, 1, 0, 1, 1, nullptr, nullptr, 0, nullptr, sr::default_progress};
  return c;
}

KI_API KtStatus KiScanLineDestroyClass(KtScanLineClass *cls) {
  sr::State &s = sr::state();
  if (!cls || !s.class_list) return KI_STATUS_FAIL;
  return KiFreeListDeallocate(s.class_list, cls);
}

// The pointer is stored as given. Null does not bring back the default, so f must be a real
// function of the type that belongs to the id; the casts let a wrong type through. A null class is
// ignored, an unknown id is refused.
KI_API KtStatus KiScanLineSetCallBack(KtScanLineClass *cls, KtNat32 id, KtFunc f) {
  if (!cls) return 0;
  switch (id) {
    case KI_SL_CB_POLY_INIT: cls->poly_init = reinterpret_cast<KtSlPolygonFunc>(f); break;
    case KI_SL_CB_EDGE_INIT: cls->edge_init = reinterpret_cast<KtSlEdgeInitFunc>(f); break;
    case KI_SL_CB_PRE_SHADE: cls->pre_shade = reinterpret_cast<KtSlPolygonFunc>(f); break;
    case KI_SL_CB_POST_SHADE: cls->post_shade = reinterpret_cast<KtSlPolygonFunc>(f); break;
    case KI_SL_CB_SHADE_POSITIVE: cls->shade_positive = reinterpret_cast<KtSlShadeFunc>(f); break;
    case KI_SL_CB_SHADE_NEGATIVE: cls->shade_negative = reinterpret_cast<KtSlShadeFunc>(f); break;
    case KI_SL_CB_INSERT_EDGE: cls->insert_edge = reinterpret_cast<KtSlInsertEdgeFunc>(f); break;
    case KI_SL_CB_UPDATE: cls->update = reinterpret_cast<KtSlUpdateFunc>(f); break;
    case KI_SL_CB_INITIALISE: cls->initialise = reinterpret_cast<KtSlVoidFunc>(f); break;
    case KI_SL_CB_TERMINATE: cls->terminate = reinterpret_cast<KtSlVoidFunc>(f); break;
    case KI_SL_CB_CONVERT_ROW: cls->convert_row = reinterpret_cast<KtSlConvertRowFunc>(f); break;
    case KI_SL_CB_POLY_TERM: cls->poly_term = reinterpret_cast<KtSlPolygonFunc>(f); break;
    case KI_SL_CB_PROGRESS: cls->progress = reinterpret_cast<KtSlProgressFunc>(f); break;
    default: return kBad;
  }
  return 0;
}

namespace {

// The word of a class control and its type.
bool control_slot(KtScanLineClass *c, KtNat32 id, void **word, KtType *type) {
  switch (id) {
    case KI_SL_CTL_SKIP_FLAT_EDGES: *word = &c->skip_flat_edges; *type = KI_TYPE_BOOLEAN; return true;
    case KI_SL_CTL_VERTEX_NORMALS: *word = &c->vertex_normals; *type = KI_TYPE_BOOLEAN; return true;
    case KI_SL_CTL_OWNER_FLAG: *word = &c->owner_flag; *type = KI_TYPE_BOOLEAN; return true;
    case KI_SL_CTL_FIRST_CHECK: *word = &c->first_check; *type = KI_TYPE_NAT32; return true;
    case KI_SL_CTL_CHECK_EVERY: *word = &c->check_every; *type = KI_TYPE_NAT32; return true;
    case KI_SL_CTL_POLY_FREE_LIST: *word = &c->poly_list; *type = KI_TYPE_POINTER; return true;
    case KI_SL_CTL_EDGE_FREE_LIST: *word = &c->edge_list; *type = KI_TYPE_POINTER; return true;
    case KI_SL_CTL_SHADING_MODE: *word = &c->shading_mode; *type = KI_TYPE_ENUM; return true;
    // The address of a word that holds the row, not the row itself. run_pass follows it once in a
    // pass, after initialise, so a class may allocate or move its row there.
    case KI_SL_CTL_ROW_BUFFER: *word = &c->row_buffer; *type = KI_TYPE_POINTER; return true;
    default: return false;
  }
}

}  // namespace

KI_API KtStatus KiScanLineSetControl(KtScanLineClass *cls, KtNat32 id, _data *value) {
  if (!cls) return 0;
  void *word = nullptr;
  KtType type = 0;
  if (!value || !control_slot(cls, id, &word, &type)) return kBad;
  // A slot is either a whole pointer or a 32-bit word. The wrong width would spill into the next
  // field or leave half a pointer unset, so control_slot must give the field's true type.
  if (type == KI_TYPE_POINTER)
    std::memcpy(word, &value->value.ptr, sizeof(void *));
  else
    std::memcpy(word, &value->value.nat32, sizeof(KtNat32));
  return 0;
}

KI_API KtStatus KiScanLineGetControl(KtScanLineClass *cls, KtNat32 id, _data *value) {
  if (!cls) return 0;
  void *word = nullptr;
  KtType type = 0;
  if (!value || !control_slot(cls, id, &word, &type)) return kBad;
  *value = ki::data_none();
  value->type = type;
  if (type == KI_TYPE_POINTER)
    std::memcpy(&value->value.ptr, word, sizeof(void *));
  else
    std::memcpy(&value->value.nat32, word, sizeof(KtNat32));
  return 0;
}

/* ---- lists ------------------------------------------------------------------------------------------ */

namespace {

// The links are reached by casting, so KtScanLineEdge and KtScanLinePolygon must both begin with
// their previous and next pointers, in this order.
struct Node {
  Node *prev, *next;
};

// A null predecessor means the front. That also serves InsertLast on an empty list, whose tail is
// null: the node becomes head and tail together. The node's old links are overwritten, so it must
// not be in a list at the time.
void insert_after(KtScanLineList *l, Node *after, Node *n) {
  if (!after) {  // first
    n->prev = nullptr;
    n->next = static_cast<Node *>(l->head);
    if (n->next) n->next->prev = n; else l->tail = n;
    l->head = n;
    return;
  }
  n->prev = after;
  n->next = after->next;
  if (after->next) after->next->prev = n; else l->tail = n;
  after->next = n;
}

// Null in gives null out, which is how RemoveFirst and RemoveLast answer for an empty list. The
// node keeps its own links, so its next can still be read after the removal. It must belong to
// this list, or the wrong head or tail may change.
Node *remove(KtScanLineList *l, Node *n) {
  if (!n) return nullptr;
  if (n->prev) n->prev->next = n->next; else l->head = n->next;
  if (n->next) n->next->prev = n->prev; else l->tail = n->prev;
  return n;
}

}  // namespace

#define KI_SL_LIST_FAMILY(Name, Type)                                                                    \
  KI_API Type *KiScanLine##Name##Remove(KtScanLineList *l, Type *n) {                                     \
    return l ? reinterpret_cast<Type *>(remove(l, reinterpret_cast<Node *>(n))) : nullptr;               \
  }                                                                                                       \
  KI_API Type *KiScanLine##Name##RemoveLast(KtScanLineList *l) {                                          \
    return l ? reinterpret_cast<Type *>(remove(l, static_cast<Node *>(l->tail))) : nullptr;              \
  }                                                                                                       \
  KI_API Type *KiScanLine##Name##RemoveFirst(KtScanLineList *l) {                                         \
    return l ? reinterpret_cast<Type *>(remove(l, static_cast<Node *>(l->head))) : nullptr;              \
  }                                                                                                       \
  KI_API KtStatus KiScanLine##Name##InsertAfter(KtScanLineList *l, Type *after, Type *n) {                \
    if (l && n) insert_after(l, reinterpret_cast<Node *>(after), reinterpret_cast<Node *>(n));           \
    return 0;                                                                                             \
  }                                                                                                       \
  KI_API KtStatus KiScanLine##Name##InsertFirst(KtScanLineList *l, Type *n) {                             \
    if (l && n) insert_after(l, nullptr, reinterpret_cast<Node *>(n));                                   \
    return 0;                                                                                             \
  }                                                                                                       \
  KI_API KtStatus KiScanLine##Name##InsertLast(KtScanLineList *l, Type *n) {                              \
    if (l && n) insert_after(l, static_cast<Node *>(l->tail), reinterpret_cast<Node *>(n));              \
    return 0;                                                                                             \
  }

KI_SL_LIST_FAMILY(Edge, KtScanLineEdge)
KI_SL_LIST_FAMILY(Polygon, KtScanLinePolygon)
#undef KI_SL_LIST_FAMILY

KI_API KtInt32 KiRenderMemoryExhaustedStop(void) { return 0; }
KI_API KtInt32 KiRenderMemoryExhaustedContinue(void) { return 1; }
KI_API KtInt32 KiRenderMemoryExhaustedReleaseAndContinue(void) { return 2; }

/* ---- supersampling consumers ------------------------------------------------------------------------ */

namespace {

// Takes one row of the enlarged view and adds each group of n neighbouring pixels to the sums of
// one final pixel. After n rows a sum holds n * n samples and is averaged. The byte format sums in
// KtNat16, which is enough up to n = 16 (16 * 16 * 255 = 65280) but not for 17 (73695).
template <typename Acc, typename Px, int Components, bool Clamp>
KtStatus accumulate(KtInt32 y, void *row) {
  sr::State &s = sr::state();
  const KtNat32 n = s.supersample;
  auto *acc = static_cast<Acc *>(s.accumulation);
  auto *px = static_cast<Px *>(row);
  const KtNat32 w = s.final_width;
  for (KtNat32 j = 0; j < w; ++j)
    for (KtNat32 k = 0; k < n; ++k)
      for (int c = 0; c < Components; ++c) acc[j * Components + c] += px[(j * n + k) * Components + c];
  // Here y is the absolute row of the view, so blocks start at multiples of n: with n = 3, rows 6
  // and 7 only add, and row 8 delivers output row 2.
  if (static_cast<KtNat32>(y) % n != n - 1) return 0;
  if constexpr (std::is_same_v<Px, KtNat8>) {
    // The averages overwrite the front of the caller's row, whose samples are already in the sums,
    // and each sum is cleared for the next block. The division truncates: n = 2 with samples 255,
    // 255, 255 and 254 gives 1019 / 4 = 254.
    for (KtNat32 i = 0; i < w * Components; ++i) {
      px[i] = static_cast<KtNat8>(acc[i] / (n * n));
      acc[i] = 0;
    }
  } else {
    const KtFloat inv = 1.0f / static_cast<KtFloat>(n * n);
    for (KtNat32 i = 0; i < w * Components; ++i) {
      KtFloat v = acc[i] * inv;
      // The limit applies to the average, not to the samples: with n = 2, the values 2, 0, 0, 0
      // give 0.5, while 8, 0, 0, 0 give 2 and are cut to 1. Negative averages pass through.
      if (Clamp && v > 1.0f) v = 1.0f;
      px[i] = v;
      acc[i] = 0;
    }
  }
  const KtInt32 out = static_cast<KtInt32>(static_cast<KtNat32>(y) / n);
  if constexpr (Components == 4) return s.scan_float4 ? s.scan_float4(out, static_cast<KtColour4 *>(row)) : 0;
  if constexpr (std::is_same_v<Px, KtNat8>) return s.scan_nat8 ? s.scan_nat8(out, static_cast<KtNat8 *>(row)) : 0;
  return s.scan_float ? s.scan_float(out, static_cast<KtColour *>(row)) : 0;
}

KtStatus driver_nat8(KtInt32 y, void *row) {
  sr::State &s = sr::state();
  return s.scan_nat8 ? s.scan_nat8(y, static_cast<KtNat8 *>(row)) : 0;
}
KtStatus driver_float(KtInt32 y, void *row) {
  sr::State &s = sr::state();
  return s.scan_float ? s.scan_float(y, static_cast<KtColour *>(row)) : 0;
}
KtStatus driver_float4(KtInt32 y, void *row) {
  sr::State &s = sr::state();
  return s.scan_float4 ? s.scan_float4(y, static_cast<KtColour4 *>(row)) : 0;
}

// The row consumer and the accumulator size of the format.
sr::RowConsumer consumer_for(KtEnum format, bool supersampled, KtNat32 *acc_bytes, KtNat32 *components) {
  *components = 3;
  *acc_bytes = sizeof(KtFloat);
  switch (format) {
    case KI_SR_FORMAT_RGB_FLOAT:
      return supersampled ? accumulate<KtFloat, KtFloat, 3, false> : driver_float;
    case KI_SR_FORMAT_RGB_FLOAT_CLAMP:
      return supersampled ? accumulate<KtFloat, KtFloat, 3, true> : driver_float;
    case KI_SR_FORMAT_RGBA_FLOAT_CLAMP:
      *components = 4;
      return supersampled ? accumulate<KtFloat, KtFloat, 4, true> : driver_float4;
    case KI_SR_FORMAT_RGBA_FLOAT:
      *components = 4;
      return supersampled ? accumulate<KtFloat, KtFloat, 4, false> : driver_float4;
    default:
      *acc_bytes = sizeof(KtNat16);
      return supersampled ? accumulate<KtNat16, KtNat8, 3, false> : driver_nat8;
  }
}

/* ---- one pass -------------------------------------------------------------------------------------------- */

template <typename T> const T *view_param(KtNat32 id) {
  _data v = ki::data_none();
  // On a null answer read_pass_view leaves the field as the last pass or the default set it,
  // except for the projection, which then counts as not perspective.
  if (KiViewParamGet(id, &v) != 0) return nullptr;
  return static_cast<const T *>(v.value.ptr);
}

}  // namespace

void sr::read_pass_view(sr::PassView &v) {
  if (const KtNat32 *r = view_param<KtNat32>(KI_VIEW_PARAM_IMAGE_RECT)) {
    v.left = r[0];
    v.right = r[1];
    v.first = r[2];
    v.last = r[3];
  }
  if (const KtNat32 *r = view_param<KtNat32>(KI_VIEW_PARAM_RESOLUTION)) {
    v.res_x = r[0] ? r[0] : 1;
    v.res_y = r[1] ? r[1] : 1;
  }
  if (const KtFloat *w = view_param<KtFloat>(KI_VIEW_PARAM_SCREEN_WINDOW)) std::memcpy(v.window, w, sizeof v.window);
  if (const KtDouble *m = view_param<KtDouble>(KI_VIEW_PARAM_SCREEN_TO_WORLD))
    std::memcpy(v.screen_to_world, m, sizeof v.screen_to_world);
  if (const KtFloat *e = view_param<KtFloat>(KI_VIEW_PARAM_FROM)) v.eye = KtPoint{e[0], e[1], e[2]};
  if (const KtFloat *d = view_param<KtFloat>(KI_VIEW_PARAM_DIRECTION)) v.direction = KtVector{d[0], d[1], d[2]};
  const KtEnum *p = view_param<KtEnum>(KI_VIEW_PARAM_PROJECTION);
  v.perspective = p && *p == KI_VIEW_PROJECTION_PERSPECTIVE;
  v.width = static_cast<KtInt32>(v.right - v.left + 1);
  v.height = static_cast<KtInt32>(v.last - v.first + 1);
  // The limits are in 1/256 of a pixel and lie one unit inside the rectangle: left 0 and right 639
  // give a width of 640, x_min 1 and x_max 640 * 256 - 1 = 163839.
  v.x_min = static_cast<KtInt32>(v.left * 256 + 1);
  v.x_max = static_cast<KtInt32>((v.left + v.width) * 256 - 1);
  v.y_min = static_cast<KtInt32>(v.first * 256 + 1);
  v.y_max = static_cast<KtInt32>((v.first + v.height) * 256 - 1);
}

namespace {

// An interrupt can come from the driver's call-back or from the shared status word. The driver's
// answer is also written into the word, by an atomic or that keeps the other bits, and both
// sources come out as KI_STATUS_INTERRUPTED.
KtStatus check_interrupt(sr::State &s) {
  KtStatus answer = s.check_interrupt ? s.check_interrupt() : 0;
  if (answer != 0 && s.status_word) __atomic_fetch_or(s.status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  const KtStatus word = s.status_word ? __atomic_load_n(s.status_word, __ATOMIC_ACQUIRE) : 0;
  return (answer != 0 || (word & KI_STATUS_INTERRUPTED)) ? KI_STATUS_INTERRUPTED : 0;
}

// Undoes the supersampling set-up of a pass.
void restore_view(sr::State &s, KtView remembered, KtView copy) {
  // The remembered view is made current before the copy is destroyed, so that the current view is
  // not a destroyed one. Null values are skipped, so an exit of run_pass can call this however
  // little it has set up.
  if (copy) {
    KiViewSet(remembered);
    KiViewDestroy(copy);
  }
  if (s.accumulation) {
    KiDeallocate(s.accumulation);
    s.accumulation = nullptr;
  }
}

// Renders the rows of the current sub-image once. first_pass is false when KiScanLineExecute
// resumes after a restart: the image is then already begun and the progress carries on. Once
// initialise has succeeded, the teardown after the rows runs even if the rows fail.
KtStatus run_pass(KtScanLineClass *cls, bool first_pass) {
  sr::State &s = sr::state();
  // Cleared before anything can return, since a stale true would keep KiScanLineExecute looping.
  s.resume.restart = false;
  s.polylines = nullptr;
  const KtNat32 n = s.supersample;
  const bool supersampled = n >= 2 && !s.row_override;
  KtView remembered = nullptr, copy = nullptr;
  if (supersampled) {
    remembered = KiViewGet();
    // Scaling works on a copy, so the caller's view keeps its size. It must come before the
    // evaluation, because read_pass_view takes the evaluated, enlarged values.
    copy = KiViewCopy(remembered);
    if (!copy) return KI_STATUS_NO_MEMORY;
    KiViewSet(copy);
    KiViewScaleImage(nullptr, n);
  }
  if (KtStatus e = KiViewEvaluate(nullptr)) {
    restore_view(s, remembered, copy);
    return e;
  }
  s.current = cls;
  sr::select_conversions();
  // Counts the rows let through before a check. With first_check 1 and check_every 10, rows 1, 12
  // and 23 are checked: the checked row does not use up a count, so the spacing is check_every +
  // 1.
  KtNat32 countdown = cls->first_check;
  const KtNat32 interval = cls->check_every;
  sr::PassView &v = s.view;
  sr::read_pass_view(v);
  sr::RowConsumer consumer = nullptr;
  if (!s.row_override) {
    if (s.image_type) s.image_type(2);
    // The driver is told final pixels, so the enlarged edges are divided by n: with n = 2 a right
    // edge of 1279 becomes 639. If the driver refuses, the image was not begun and image_end is
    // not called.
    if (first_pass && s.image_begin) {
      if (KtStatus b = s.image_begin(static_cast<KtInt32>(v.left / n), static_cast<KtInt32>(v.right / n),
                                     static_cast<KtInt32>(v.first / n), static_cast<KtInt32>(v.last / n))) {
        restore_view(s, remembered, copy);
        return b;
      }
    }
    KtNat32 acc_bytes = 0, components = 0;
    consumer = consumer_for(s.format.load(std::memory_order_relaxed), supersampled, &acc_bytes, &components);
    if (supersampled) {
      s.final_width = static_cast<KtNat32>(v.width) / n;
      const KtNat32 bytes = s.final_width * components * acc_bytes;
      // An empty width still asks for one byte, so that a null answer can be taken as lack of
      // memory.
      s.accumulation = KiAllocate(bytes ? bytes : 1);
      if (!s.accumulation) {
        restore_view(s, remembered, copy);
        if (s.image_end) s.image_end();
        return KI_STATUS_NO_MEMORY;
      }
      std::memset(s.accumulation, 0, bytes);
    }
  } else {
    consumer = s.row_override;
  }
  if (first_pass) {
    s.resume.progress = 0.0;
    // The step is fixed by the first pass, whose height covers the whole job: 400 rows give 0.25
    // each. Later passes keep adding to the same total.
    s.resume.increment = 100.0 / v.height;
  }
  KtStatus status = 0;
  KtInt32 i = 0;
  KtContents *contents = cls->vertex_normals ? s.contents_normals : s.contents_plain;
  if ((status = sr::buckets_create(v.height)) == 0) {
    // A class whose initialise fails gets no terminate call, so it must undo its own partial work.
    if ((status = cls->initialise()) != 0) {
      sr::buckets_release(0);
    } else {
      // A class that keeps no row of its own uses the engine's.
      void *row = cls->row_buffer && *cls->row_buffer ? *cls->row_buffer : s.row_buffer;
      status |= KiShadingInitialiseImage(static_cast<KtInt32>(cls->shading_mode));
      KtShaderGlobals *g = sr::globals();
      if (g) {
        g->E = v.eye;
        KtDouble l = std::sqrt(double(v.direction.x) * v.direction.x + double(v.direction.y) * v.direction.y +
                               double(v.direction.z) * v.direction.z);
        if (l > 0)
          g->unitI = KtVector{static_cast<KtFloat>(v.direction.x / l), static_cast<KtFloat>(v.direction.y / l),
                              static_cast<KtFloat>(v.direction.z / l)};
      }
      // A render list that could not be made is no empty scene: the pass says so.
      _pref *list = nullptr;
      status |= KiRenderPrimitiveListFetch(&list);
      _data flags = ki::data_none();
      const bool flags_changed = KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &flags) == 0;
      if (flags_changed) {
        _data more = ki::data_bits(flags.value.bits | 0x82800u);
        KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &more);
      }
      if (status == 0 && list) status = sr::sort_prims(list, 0);
      if (status == 0) {
        sr::compute_background();
        if (g) {
          // Both values point at the centre of a row. The foot of the loop uses 1.5 because i
          // still names the finished row: after row 0, with first 0 and res_y 480, the next yi is
          // 1.5 / 480.
          g->yi = static_cast<KtFloat>((v.first + 0.5) / v.res_y);
          g->ys = static_cast<KtFloat>(v.first + 0.5);
        }
        cls->progress(s.resume.progress);
        for (; i < v.height; ++i) {
          if (countdown == 0) {
            if ((status = check_interrupt(s)) != 0) break;
            countdown = interval;
          } else {
            --countdown;
          }
          // i counts from the top of this pass and indexes the buckets; first + i is the row of
          // the view, which shading, conversion and output use.
          if (g) g->yp = static_cast<KtInt32>(v.first) + i;
          KtStatus row_status = sr::expand_row(i, contents, 0x76u);
          if (row_status == 0) {
            row_status = cls->update(i, &s.bucket_c[i]);
            // A row the class could not convert (its work arrays out of memory) ends
            // the pass: its consumer would take a wrong row.
            if (row_status == 0) row_status = cls->convert_row(static_cast<KtInt32>(v.first) + i);
            if (row_status == 0) row_status = consumer(static_cast<KtInt32>(v.first) + i, row);
            sr::release_expanded(static_cast<size_t>(i));  // the expansions whose last row this was
          }
          if (g) {
            g->yi = static_cast<KtFloat>((v.first + i + 1.5) / v.res_y);
            g->ys += 1.0f;
          }
          s.resume.progress += s.resume.increment;
          cls->progress(s.resume.progress);
          if ((status = row_status) != 0) break;
          // The hook is asked after each good row, but its answer counts only when rows remain and
          // a block of n is complete, because restore_view throws partial sums away. With n = 4 an
          // answer after i = 5 is passed over; after i = 7 the pass restarts with 8 / 4 = 2 rows
          // completed.
          if (s.release && s.release() != 0 && static_cast<KtNat32>(i + 1) < static_cast<KtNat32>(v.height) &&
              (!supersampled || (i + 1) % static_cast<KtInt32>(n) == 0)) {
            s.resume.restart = true;
            s.resume.rows_completed = static_cast<KtNat32>(i + 1) / (supersampled ? n : 1);
            break;
          }
        }
      }
      status |= cls->terminate();
      sr::buckets_release(i);
      if (flags_changed) KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &flags);
      if (list) status |= KiRenderPrimitiveListRelease();
      status |= KiShadingTerminateImage();
    }
  }
  restore_view(s, remembered, copy);
  // A restarting pass leaves the image open, because the next pass adds rows to it. Otherwise the
  // image is closed here, even after an error in the rows.
  if (!s.resume.restart && !s.row_override && s.image_end) s.image_end();
  sr::destroy_polylines();
  return KiSystemPurge() | status;
}

}  // namespace

KI_API KtStatus KiScanLineExecute(KtScanLineClass *cls) {
  if (!cls) return kBad;
  sr::State &s = sr::state();
  s.flags = 0;
  s.resume = sr::Resume{};
  s.memory_marked = false;
  KtNat32 original[4] = {0, 0, 0, 0};
  KiViewGetSubImage(nullptr, original);
  KtStatus status = run_pass(cls, true);
  bool moved = false;
  while (s.resume.restart) {
    KtNat32 rect[4] = {0, 0, 0, 0};
    KiViewGetSubImage(nullptr, rect);
    // restore_view has put the caller's own view back, so the count is in final rows: first row 0
    // and 100 rows done make the next pass start at 100. A restart needs at least one completed
    // row, so each one moves on.
    rect[2] += s.resume.rows_completed;
    KiViewSetSubImage(nullptr, rect);
    moved = true;
    status = run_pass(cls, false);
  }
  if (moved) KiViewSetSubImage(nullptr, original);
  // Memory trouble marked during the passes goes into the status word, not into the return value,
  // which is the last pass's status.
  if (s.memory_marked && s.status_word) __atomic_fetch_or(s.status_word, KI_STATUS_NO_MEMORY, __ATOMIC_ACQ_REL);
  return status;
}
