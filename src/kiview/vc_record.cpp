// View records: creation, copies, destruction, the current view and the view stack
// of each thread, comparison, and the view kind held by the record's interface.
//
// The current view's data lives in the thread's working copy: installing a view
// copies its data there (both share the interface) and points the view's `data`
// at the copy; installing another view copies the working copy back first.

#include "vc_internal.h"

#include "ki_shader_calls.h"
#include "kiitface.h"

namespace {

using vc::diagnostic_view;

constexpr KtNat32 kInstallMask = KI_VIEW_FLAG_INSTALLED;

// Gives each block back to the free list it came from and clears its pointer, so a second call
// finds nothing to free. The record itself and its interface stay; record_free deals with those. A
// null status drops the result.
void release_blocks(VcContext *c, _view_config *r, KtStatus *status) {
  KtStatus s = 0;
  if (r->evaluation) s |= KiFreeListDeallocate(c->evaluations, r->evaluation);
  if (r->vectors_double) s |= KiFreeListDeallocate(c->doubles, r->vectors_double);
  if (r->vectors_float) s |= KiFreeListDeallocate(c->floats, r->vectors_float);
  if (r->screen_data) s |= KiFreeListDeallocate(c->screens, r->screen_data);
  r->evaluation = nullptr;
  r->vectors_double = nullptr;
  r->vectors_float = nullptr;
  r->screen_data = nullptr;
  if (status) *status |= s;
}

// A record of the free lists with its three data blocks, cleared; null (nothing
// kept) when one of them cannot be had.
_view_config *record_allocate(VcContext *c) {
  auto *r = static_cast<_view_config *>(KiFreeListAllocate(c->records));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->screen_data = static_cast<KtViewScreenData *>(KiFreeListAllocate(c->screens));
  r->vectors_float = static_cast<KtFloat *>(KiFreeListAllocate(c->floats));
  r->vectors_double = static_cast<KtDouble *>(KiFreeListAllocate(c->doubles));
  if (!r->screen_data || !r->vectors_float || !r->vectors_double) {
    release_blocks(c, r, nullptr);
    KiFreeListDeallocate(c->records, r);
    return nullptr;
  }
  std::memset(r->screen_data, 0, sizeof(KtViewScreenData));
  std::memset(r->vectors_float, 0, KI_VIEW_VECTORS * sizeof(KtFloat));
  std::memset(r->vectors_double, 0, KI_VIEW_VECTORS * sizeof(KtDouble));
  r->data = r;
  return r;
}

// Destroys the interface as well, so no other record may still be using it: ks_vc_destroy
// therefore takes the view out of the working copy, which shares that pointer, before it comes
// here. Unlike release_blocks it needs a status to write to.
void record_free(VcContext *c, _view_config *r, KtStatus *status) {
  if (r->interface) *status |= KiShaderDestroy(static_cast<KtShader *>(r->interface));
  r->interface = nullptr;
  release_blocks(c, r, status);
  *status |= KiFreeListDeallocate(c->records, r);
}

// Compares as numbers: 0.0 equals -0.0 and a NaN differs from itself. bytes_equal below treats
// both the other way round, so KiViewCompare can report a vector whose only change is the sign of
// a zero, but not a single value.
bool float_equal(float a, float b) { return a == b; }

bool bytes_equal(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

/* ---- context, handles, stamps --------------------------------------------------------------------------------- */

VcContext *ks_vc_context(void) { return static_cast<VcContext *>(KiContext(KI_MODULE_VIEW)); }

// Null and the address of the working copy both stand for the current view. Without a context the
// handle comes back as given, even when null.
KtView ks_vc_handle(VcContext *c, KtView view) {
  if (!c) return view;
  if (!view || view == &c->working_copy) return c->current;
  return view;
}

_view_config *ks_vc_data(VcContext *c, KtView view) {
  KtView h = ks_vc_handle(c, view);
  return h ? h->data : nullptr;
}

KtInt32 ks_vc_next_stamp(VcContext *c) { return c ? ++c->evaluation_counter : 0; }

/* ---- modification ------------------------------------------------------------------------------------------------ */

void ks_vc_mark_modified(VcContext *c, KtView view) {
  KtView h = ks_vc_handle(c, view);
  if (!h || !h->data) return;
  h->data->flags |= KI_VIEW_FLAG_MODIFIED;
  // A block the record holds for itself goes back, unless an evaluation is using it.
  KtViewEvaluation *e = h->evaluation;
  // The flag went to the data in use, while the block is looked for in the view's own record.
  // working_evaluation is a member of the context, so it must not go to the free list.
  if (c && e && e != &c->working_evaluation && !(e->given & KI_VIEW_EVALUATING)) {
    KiFreeListDeallocate(c->evaluations, e);
    h->evaluation = nullptr;
  }
}

/* ---- interfaces ------------------------------------------------------------------------------------------------ */

const char *ks_vc_kind_name(void *interface) {
  KtShaderProto *p = interface ? KiShaderGetShaderPrototype(interface) : nullptr;
  if (!p) return "";
  _data d = ki::data_none();
  if (KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_NAME, nullptr, &d) != 0 || !d.value.string) return "";
  return d.value.string;
}

// The shading functions find the evaluation block to fill through this argument, so it has to name
// the view that owns the interface.
KtStatus ks_vc_set_interface_data(void *interface, KtView view) {
  if (!interface) return vc::kBad;
  _data d = ki::data_ptr(view);
  return KiShaderSetArg(static_cast<KtShader *>(interface), "interface data", &d);
}

// Makes a new instance of the same prototype name and carries the argument values over one by one.
// The first failure ends the loop, and the half-filled copy is destroyed rather than returned.
void *ks_vc_interface_clone(void *interface, KtView owner) {
  auto *source = static_cast<KtShader *>(interface);
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  if (KiShaderEnquire(source, &class_id, &name, &count, &names) != 0 || !name) return nullptr;
  KtShader *copy = KiInterfaceCreate(name);
  if (!copy) return nullptr;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < count && !KI_FAILED(s); ++i) {
    // The owner is the copy's own, set below.
    if (std::strcmp(names[i], "interface data") == 0) continue;
    _data v = ki::data_none();
    s = KiShaderGetArg(source, names[i], &v);
    if (KI_FAILED(s)) break;
    if (v.type == KI_TYPE_POINTER) {
      // A matrix argument: its sixteen doubles go into the copy's own matrix.
      _data own = ki::data_none();
      // Matrix and opengl interfaces own their two matrices and give them back when unloaded.
      // Passing the source's pointer on would leave both instances with one block to free, so only
      // the numbers are copied.
      s = KiShaderGetArg(copy, names[i], &own);
      if (!KI_FAILED(s) && own.type == KI_TYPE_POINTER && own.value.ptr && v.value.ptr) {
        std::memcpy(own.value.ptr, v.value.ptr, sizeof(KtMatrix));
        continue;
      }
    }
    s = KiShaderSetArg(copy, names[i], &v);
  }
  if (!KI_FAILED(s)) s = ks_vc_set_interface_data(copy, owner);
  if (KI_FAILED(s)) {
    KiShaderDestroy(copy);
    return nullptr;
  }
  return copy;
}

/* ---- copying records ------------------------------------------------------------------------------------------ */

KtStatus ks_vc_copy_record(VcContext *c, _view_config *d, _view_config *s, bool interface_copy) {
  if (!d || !s) return vc::kBad;
  if (d == s) return 0;
  KtStatus status = 0;
  // Read before the assignment below overwrites it. Two records with the same pointer, null
  // included, count as shared, and then there is nothing to destroy or clone.
  void *old = d->interface;
  const bool shared = old == s->interface;
  if (interface_copy && !shared && old) status |= KiShaderDestroy(static_cast<KtShader *>(old));

  // The structure assignment would replace these pointers with those of s, losing d's own blocks
  // and leaving both records to free the same ones. They are set aside, put back, and their
  // contents copied instead. The stack link and mark are kept too, since they describe where d
  // stands, not its camera.
  KtViewScreenData *screen = d->screen_data;
  KtFloat *vf = d->vectors_float;
  KtDouble *vd = d->vectors_double;
  KtViewEvaluation *e = d->evaluation;
  _view_config *below = d->stack_next;
  const KtInt32 stacked = d->stacked;
  *d = *s;
  d->screen_data = screen;
  d->vectors_float = vf;
  d->vectors_double = vd;
  d->evaluation = e;
  d->stack_next = below;
  d->stacked = stacked;
  if (screen && s->screen_data && screen != s->screen_data) *screen = *s->screen_data;
  if (vf && s->vectors_float && vf != s->vectors_float) std::memcpy(vf, s->vectors_float, KI_VIEW_VECTORS * sizeof(KtFloat));
  if (vd && s->vectors_double && vd != s->vectors_double)
    std::memcpy(vd, s->vectors_double, KI_VIEW_VECTORS * sizeof(KtDouble));

  // Without interface_copy the pointer taken over by the assignment stays, and both records use
  // one interface, as the working copy and the installed view do.
  if (interface_copy) {
    if (shared) {
      d->interface = old;
    } else if (s->interface) {
      d->interface = ks_vc_interface_clone(s->interface, d);
      if (!d->interface) status |= vc::kNoMemory;
    } else {
      d->interface = nullptr;
    }
  }

  // A source with pending changes has already passed its modified flag on. An evaluated source
  // hands over the contents of its evaluation block, so d need not be evaluated again; the block's
  // view pointer then has to be turned from s to d.
  if (!(s->flags & KI_VIEW_FLAG_MODIFIED)) {
    if (s->evaluation) {
      if (!d->evaluation && c) d->evaluation = static_cast<KtViewEvaluation *>(KiFreeListAllocate(c->evaluations));
      if (d->evaluation) {
        *d->evaluation = *s->evaluation;
        d->evaluation->view = d;
      } else {
        d->flags |= KI_VIEW_FLAG_MODIFIED;  // nothing to hold the evaluation: evaluate again
      }
    } else {
      d->flags |= KI_VIEW_FLAG_MODIFIED;
    }
  }
  // The assignment also brought the installed mark and data pointer of s. Both are reset, so a
  // copy of an installed view stands alone; ks_vc_install sets them again for the view it
  // installs.
  d->flags &= ~kInstallMask;
  d->data = d;
  return status;
}

/* ---- the default view ------------------------------------------------------------------------------------------ */

KtStatus ks_vc_make_default(VcContext *c, _view_config *r) {
  (void)c;
  // Handles reach their values through data, so it is set before the record is passed to the
  // setters. The screen and vector blocks must already be there.
  r->data = r;
  r->stack_next = nullptr;
  r->stacked = 0;
  r->flags = 0;
  ks_vc_default_clipping(r);
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  KtStatus s = 0;
  // Without the shader database there is no interface: the evaluation then gives the
  // same camera by itself.
  if (KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, KI_VIEW_KIND_PINHOLE))
    s = KiViewSetPinhole(r, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
  KiViewSetClipping(r, 1.0, 1000.0);
  s |= KiViewSetResolution(r, 768, 576, 1.0);
  r->screen_data->shutter_interval = 0.0;
  KtDouble *v = r->vectors_double;
  v[KI_VIEW_VEC_WINDOW_DISTANCE] = 1.0;
  vc::set3(v + KI_VIEW_VEC_FROM, 1, 0, 0);
  vc::set3(v + KI_VIEW_VEC_TO, 0, 0, 0);
  r->evaluation_stamp = 0;
  r->flags = KI_VIEW_FLAG_MODIFIED;
  return s;
}

/* ---- installing ---------------------------------------------------------------------------------------------- */

KtStatus ks_vc_install(VcContext *c, KtView view) {
  KtStatus s = 0;
  KsShaderAdvanceTime();
  _view_config *w = &c->working_copy;
  KtView old = c->current;
  // Saving comes first, since the next copy overwrites the working copy. It also makes the old
  // view its own data again. When view is already current, its live values go out to the record
  // here and come straight back, so installing it again loses nothing.
  if (old && old->data == w) s |= ks_vc_copy_record(c, old, w, false);
  s |= ks_vc_copy_record(c, w, view, false);
  // Copying clears the installed mark, so it is set afterwards. The interface still names view as
  // its owner, and ks_vc_data follows view->data from there to the working copy.
  view->flags |= kInstallMask;
  view->data = w;
  c->current = view;
  return s;
}

/* ---- public operations ------------------------------------------------------------------------------------------ */

KI_API KtView KiViewCreate(void) {
  VcContext *c = ks_vc_context();
  if (!c) return nullptr;
  _view_config *r = record_allocate(c);
  if (!r) return nullptr;
  if (KI_FAILED(ks_vc_make_default(c, r))) {
    KtStatus ignored = 0;
    record_free(c, r, &ignored);
    return nullptr;
  }
  return r;
}

KI_API KtView KiViewCopy(KtView view) {
  VcContext *c = ks_vc_context();
  KtView h = ks_vc_handle(c, view);
  if (!c || !h || !h->data) {
    diagnostic_view(KI_DIAG_VIEW_COPY_MISSING, h);
    return nullptr;
  }
  _view_config *r = record_allocate(c);
  if (!r) return nullptr;
  // The source is h->data rather than h, because the record of an installed view may be older than
  // the working copy. The interface is cloned, so either view can be destroyed without the other.
  const KtStatus s = ks_vc_copy_record(c, r, h->data, true);
  // A copy without the interface it should have would be another camera.
  if (KI_FAILED(s) || (h->data->interface && !r->interface)) {
    KtStatus ignored = 0;
    record_free(c, r, &ignored);
    return nullptr;
  }
  r->stack_next = nullptr;
  r->stacked = 0;
  return r;
}

KtStatus ks_vc_destroy(VcContext *c, KtView view) {
  // Null is refused here instead of meaning the current view. The default view and the working
  // copy are part of the context, not of the free list, and a stacked view is still linked from
  // the stack.
  if (!c || !view || view == &c->default_view || view == &c->working_copy || view->stacked ||
      (view->data && view->data->stacked) || view == c->stack_top)
    return diagnostic_view(KI_DIAG_VIEW_DESTROY_REFUSED, ks_vc_handle(c, view));
  KtStatus s = 0;
  // The default view takes over first, so that the working copy no longer holds the interface that
  // record_free destroys.
  if (view == c->current) s |= ks_vc_install(c, &c->default_view);
  record_free(c, view, &s);
  return s;
}

KI_API KtStatus KiViewDestroy(KtView view) { return ks_vc_destroy(ks_vc_context(), view); }

KI_API KtStatus KiViewSet(KtView view) {
  VcContext *c = ks_vc_context();
  if (c && view == &c->working_copy) view = c->current;
  if (!c || !view || view->stacked || (view->data && view->data->stacked))
    return diagnostic_view(KI_DIAG_VIEW_INSTALL_REFUSED, ks_vc_handle(c, view));
  return ks_vc_install(c, view);
}

KI_API KtView KiViewGet(void) {
  VcContext *c = ks_vc_context();
  return c ? c->current : nullptr;
}

KI_API KtView KiViewPush(void) {
  VcContext *c = ks_vc_context();
  if (!c || !c->current) return nullptr;
  KtView current = c->current;
  KtView copy = KiViewCopy(current);
  if (!copy) return nullptr;
  // Linking waits until the copy exists, so a failed push leaves the stack as it was. From current
  // view A and an empty stack, A becomes the top and its copy B is installed. The write-back
  // inside ks_vc_install leaves A's link and mark alone, because ks_vc_copy_record keeps those of
  // the destination.
  current->stack_next = c->stack_top;
  current->stacked = 1;
  c->stack_top = current;
  ks_vc_install(c, copy);
  return copy;
}

KtStatus ks_vc_pop(VcContext *c) {
  if (!c || !c->stack_top) return vc::kBad;
  KtView top = c->stack_top;
  c->stack_top = top->stack_next;
  top->stack_next = nullptr;
  top->stacked = 0;
  // The view to be dropped is whatever is current now, which may be one set since the push; the
  // default view is spared. Installing top first means that was is no longer current by the time
  // it is destroyed.
  KtView was = c->current;
  ks_vc_install(c, top);
  if (was && was != &c->default_view) ks_vc_destroy(c, was);
  return 0;
}

KI_API KtStatus KiViewPop(void) { return ks_vc_pop(ks_vc_context()); }

KI_API KtNat32 KiViewSize(void) { return KI_VIEW_SIZE; }

KI_API KtStatus KiViewCompare(KtView a, KtView b, KtNat32 mask, KtNat32 *bits) {
  VcContext *c = ks_vc_context();
  // Stored values are compared without evaluating either view, so one with pending changes is
  // judged by its last results.
  _view_config *x = ks_vc_data(c, a), *y = ks_vc_data(c, b);
  if (!bits) return vc::kBad;
  *bits = 0;
  if (!x || !y) return vc::kBad;
  const bool all = (mask & KI_VIEW_CMP_ALL) != 0;
  const KtViewScreenData &sx = *x->screen_data, &sy = *y->screen_data;
  const KtFloat *fx = x->vectors_float, *fy = y->vectors_float;
  auto vec3 = [&](KtNat32 at) { return bytes_equal(fx + at, fy + at, 3 * sizeof(KtFloat)); };
  auto one = [&](KtNat32 at) { return float_equal(fx[at], fy[at]); };
  auto same_image = [&] {
    return x->sub_image_enabled == y->sub_image_enabled && x->width == y->width && x->height == y->height &&
           x->sub_image_x_min == y->sub_image_x_min && x->sub_image_x_max == y->sub_image_x_max &&
           x->sub_image_y_min == y->sub_image_y_min && x->sub_image_y_max == y->sub_image_y_max &&
           x->pixel_aspect == y->pixel_aspect;
  };
  auto same_window = [&] {
    for (int i = 0; i < 4; ++i)
      if (sx.screen_window[i] != sy.screen_window[i]) return false;
    return sx.depth_range[0] == sy.depth_range[0] && sx.depth_range[1] == sy.depth_range[1];
  };
  const bool w2s = bytes_equal(sx.world_to_screen, sy.world_to_screen, sizeof(KtMatrix));
  const bool s2w = bytes_equal(sx.screen_to_world, sy.screen_to_world, sizeof(KtMatrix));
  struct Part {
    KtNat32 bit;
    bool equal;
  };
  const Part parts[] = {
      {KI_VIEW_CMP_SCREEN_WINDOW, same_window()},
      {KI_VIEW_CMP_ASPECT, one(KI_VIEW_VEC_ASPECT)},
      {KI_VIEW_CMP_FROM, vec3(KI_VIEW_VEC_FROM)},
      {KI_VIEW_CMP_MATRICES, w2s && s2w},
      {KI_VIEW_CMP_IMAGE_X_MIN, sx.image_x_min == sy.image_x_min},
      {KI_VIEW_CMP_PROJECTION, sx.projection == sy.projection},
      {KI_VIEW_CMP_IMAGE_WIDTH, sx.image_width == sy.image_width},
      {KI_VIEW_CMP_WINDOW_X, vec3(KI_VIEW_VEC_WINDOW_X)},
      {KI_VIEW_CMP_WINDOW_ORIGIN, vec3(KI_VIEW_VEC_WINDOW_ORIGIN)},
      {KI_VIEW_CMP_VPR, vec3(KI_VIEW_VEC_VPR)},
      {KI_VIEW_CMP_TO, vec3(KI_VIEW_VEC_TO)},
      {KI_VIEW_CMP_UP, vec3(KI_VIEW_VEC_UP)},
      {KI_VIEW_CMP_DIRECTION, vec3(KI_VIEW_VEC_DIRECTION)},
      {KI_VIEW_CMP_NEAR, one(KI_VIEW_VEC_NEAR)},
      {KI_VIEW_CMP_FAR, one(KI_VIEW_VEC_FAR)},
      {KI_VIEW_CMP_STAMP, x->evaluation_stamp == y->evaluation_stamp},
      {KI_VIEW_CMP_VPN, vec3(KI_VIEW_VEC_VPN)},
      {KI_VIEW_CMP_VIEW_ANGLE, one(KI_VIEW_VEC_VIEW_ANGLE)},
      {KI_VIEW_CMP_PIXEL_ANGLE, one(KI_VIEW_VEC_PIXEL_ANGLE)},
      {KI_VIEW_CMP_PIXEL_ANGLE_TANGENT, one(KI_VIEW_VEC_PIXEL_ANGLE_TANGENT)},
      {KI_VIEW_CMP_SHUTTER, sx.shutter_interval == sy.shutter_interval},
      {KI_VIEW_CMP_WORLD_TO_SCREEN, w2s},
      {KI_VIEW_CMP_SCREEN_TO_WORLD, s2w},
      {KI_VIEW_CMP_VIEW_DIMENSION, one(KI_VIEW_VEC_VIEW_DIMENSION)},
      {KI_VIEW_CMP_WINDOW_DISTANCE, one(KI_VIEW_VEC_WINDOW_DISTANCE)},
      {KI_VIEW_CMP_IMAGE, same_image()},
  };
  // With only KI_VIEW_CMP_FROM and KI_VIEW_CMP_TO asked for and just the target different, bits
  // ends as KI_VIEW_CMP_TO. With KI_VIEW_CMP_ALL in the mask, the first difference in any part
  // gives KI_VIEW_CMP_ALL and ends the search.
  for (const Part &p : parts) {
    if (p.equal) continue;
    if (all) {
      *bits = KI_VIEW_CMP_ALL;
      return 0;
    }
    if (mask & p.bit) *bits |= p.bit;
  }
  return 0;
}

KtStatus ks_vc_set_type(VcContext *c, KtView view, const char *kind) {
  KtView h = ks_vc_handle(c, view);
  _view_config *r = h ? h->data : nullptr;
  if (!r) return vc::kBad;
  ks_vc_mark_modified(c, h);
  r->flags &= ~(KI_VIEW_FLAG_RESOLUTION_SET | KI_VIEW_FLAG_CLIPPING_SET | KI_VIEW_FLAG_VIEWPORT_SET);
  if (!kind) {
    if (r->interface) KiShaderDestroy(static_cast<KtShader *>(r->interface));
    r->interface = nullptr;
    h->interface = nullptr;  // an installed view shares it with the working copy
    return 0;
  }
  // The same kind keeps its interface, unless a change that ran out of memory left it
  // without its values (it then cannot take its owner): it is made again below.
  if (r->interface && std::strcmp(ks_vc_kind_name(r->interface), kind) == 0 &&
      !KI_FAILED(ks_vc_set_interface_data(r->interface, h)))
    return 0;
  if (r->interface) {
    const KtStatus s = KiShaderReplace(static_cast<KtShader *>(r->interface), kind);
    if (KI_FAILED(s)) return s;
  } else {
    r->interface = KiInterfaceCreate(kind);
    if (!r->interface) return vc::kNoMemory;
    h->interface = r->interface;
  }
  return ks_vc_set_interface_data(r->interface, h);
}

KI_API KtStatus KiViewSetType(KtView view, const char *kind) { return ks_vc_set_type(ks_vc_context(), view, kind); }

KI_API KtStatus KiViewGetType(KtView view, KtInt32 *kind, void **interface) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  void *i = r ? r->interface : nullptr;
  if (interface) *interface = i;
  if (!kind) return 0;
  const char *name = i ? ks_vc_kind_name(i) : "";
  struct Kind {
    const char *name;
    KtInt32 value;
  };
  static constexpr Kind kKinds[] = {{KI_VIEW_KIND_PINHOLE, KI_VIEW_TYPE_PINHOLE},
                                    {KI_VIEW_KIND_MATRIX, KI_VIEW_TYPE_MATRIX},
                                    {KI_VIEW_KIND_OPENGL, KI_VIEW_TYPE_OPENGL},
                                    {KI_VIEW_KIND_GENERAL, KI_VIEW_TYPE_GENERAL}};
  *kind = KI_VIEW_TYPE_UNKNOWN;
  for (const Kind &k : kKinds)
    if (std::strcmp(name, k.name) == 0) *kind = k.value;
  return 0;
}

KI_API KtStatus KiViewSetInterface(KtView view, void *interface) {
  VcContext *c = ks_vc_context();
  KtView h = ks_vc_handle(c, view);
  _view_config *r = h ? h->data : nullptr;
  if (!r || !interface) return vc::kBad;
  KtStatus s = 0;
  // The view takes the interface over: record_free will destroy it with the view. Passing the one
  // already held must not destroy it first.
  if (r->interface && r->interface != interface) s |= KiShaderDestroy(static_cast<KtShader *>(r->interface));
  r->interface = interface;
  h->interface = interface;
  return s | ks_vc_set_interface_data(interface, h);
}

KI_API void *KiViewGetInterface(KtView view) {
  _view_config *r = ks_vc_data(ks_vc_context(), view);
  return r ? r->interface : nullptr;
}

namespace vc {

bool map_point(const KtMatrix m, double x, double y, double z, double w, double *out, double limit) {
  double r[4];
  for (int j = 0; j < 4; ++j) r[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + w * m[3][j];
  // Written as a negated >= so that a NaN is refused too; out is then left untouched. A positive
  // limit keeps the division off zero. A product of (2, 4, 6, 2) gives the point (1, 2, 3).
  if (!(std::fabs(r[3]) >= limit)) return false;
  for (int j = 0; j < 3; ++j) out[j] = r[j] / r[3];
  return true;
}

}  // namespace vc
