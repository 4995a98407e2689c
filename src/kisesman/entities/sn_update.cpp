// Bringing entities up to date: update passes with their stamps, one entity of a
// pass (its children or the entity a reference stands for first, then its class's
// update call-back), and watching an entity for changes.
//
// An entity that is up to date answers at once: the test is a few compares of its
// item's flags and stamp, made before any pass is opened.

#include "entities/sn_tree.h"
#include "sn_session_record.h"

namespace {

// Outcome bits of an update. They can be joined, because an entity collects the outcomes of its
// children as well as its own.
constexpr KtNat32 kFailed = 0x1, kIncomplete = 0x2, kUpdated = 0x4, kCurrent = 0x8, kStatic = 0x10;
// These states share the update_state field with pass stamps, so a stamp with one of these values
// would be read as the state.
constexpr KtNat32 kStateFailed = 0, kStateStatic = 1, kStateIncomplete = 2, kStateNew = 3;
constexpr KtBitfield kChanged = KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED;
constexpr KtBitfield kPassMarks = KI_ENTITY_MODIFIED | KI_ENTITY_INTERNAL_14 | KI_ENTITY_CHILD_MODIFIED;
constexpr KtNat32 kRenderQueueReason = 8;

KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

// A negative mode forces an update, and so does a change mark. Otherwise the stamp must reach the
// class's threshold: with a threshold of 10, stamp 12 is current and 9 is not. Static entities are
// tested separately by the callers, before this.
bool up_to_date(const KtEntityItem *item, KtInt32 mode) {
  if (mode < 0 || (item->flags & kChanged)) return false;
  const KtNat32 s = item->update_state;
  if (s == kStateFailed || s == kStateIncomplete || s == kStateNew) return false;
  return !item->entity_class || s >= item->entity_class->update_threshold;
}

KtStatus do_update(KtSnTree *t, _KtEntity *e, KtNat32 stamp, KtInt32 mode, KtInt32 *status, KtNat32 *highest) {
  KtEntityItem *item = e->item;
  KtEntityClass *c = item->entity_class;
  auto update = sn_slot<KtEntityUpdateFunc>(c, KI_ENTITY_CB_UPDATE);
  KtStatus answer = 0;
  if (sn_entity_is_reference(e)) {
    // A reference whose class has its own update call-back is left to that call-back. Without one,
    // the target is updated under the same stamp, and the reference counts as updated when that
    // call returns 0.
    if (!update) {
      if (_KtEntity *target = sn_entity_follow(nullptr, e, 0, nullptr)) {
        KtInt32 inner = 0;
        if (sn_entity_update(target, stamp, mode, false, &inner, highest) == 0) *status |= kUpdated;
      }
    }
  } else if (auto expand = sn_slot<KtEntityExpandFunc>(c, KI_ENTITY_CB_EXPAND);
             expand && item->data && !(c->class_flags & CLASS_NO_CHILD_UPDATE)) {
    KtEntityRef *children = nullptr;
    expand(e, item->data, KI_MASK_ALL_ENTITIES, 0, &children);
    for (KtEntityRef *r = children; r; r = r->next) {
      _KtEntity *child = r->entity;
      // Static and current children are skipped here and add nothing to the status.
      if (!child || !child->item || child->item->update_state == kStateStatic || up_to_date(child->item, mode)) continue;
      KtInt32 inner = 0;
      // The child gets mode 0, so forcing the parent does not force its children.
      answer |= sn_entity_update(child, stamp, 0, false, &inner, highest);
      *status |= inner;
    }
    ks_sn_entity_ref_destroy(children);
  }
  // With no call-back the entity's own outcome is added to what its children reported. A modified
  // or new entity counts as updated, any other as static.
  if (!update) {
    *status |= ((item->flags & KI_ENTITY_MODIFIED) || item->update_state == kStateNew) ? kUpdated : kStatic;
    return answer;
  }
  const bool suspended = ks_sn_render_queue_suspend(kRenderQueueReason) == 0;
  KtInt32 carried = 0;
  // Under this flag the children were not visited above. Nested ks_sn_entity_update_state calls
  // made by the call-back add their outcomes to the tree's update_status, so it is zeroed for the
  // call, read out as the carried outcome, and then restored for the enclosing pass.
  if (c->class_flags & CLASS_NO_CHILD_UPDATE) {
    const KtNat32 saved = t->update_status;
    t->update_status = 0;
    *status = 0;
    answer |= update(e, item->data, mode, status);
    carried = static_cast<KtInt32>(t->update_status);
    t->update_status = saved;
  } else {
    // The children's outcomes are set aside so that the test below sees the entity's own outcome,
    // and the application is notified of its own change rather than a child's.
    carried = *status;
    *status = 0;
    answer |= update(e, item->data, mode, status);
  }
  if (*status & (kIncomplete | kUpdated))
    sn::notify(nullptr, KI_NOTIFY_INFORMATION, 117, nullptr, ks_sn_entity_get_name_for_output(e),
               static_cast<const void *>(e));
  // The queue is resumed only if the suspension succeeded, which keeps the two calls paired.
  if (suspended) ks_sn_render_queue_resume();
  *status |= carried;
  return answer;
}

}  // namespace

KtStatus sn_entity_update(_KtEntity *e, KtNat32 stamp, KtInt32 mode, bool hooks, KtInt32 *status, KtNat32 *highest) {
  KtSnTree *t = tree();
  KtInt32 local = 0;
  if (!status) status = &local;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  *status = kFailed;
  if (!t || !e || sn_destroyed(e) || !e->item) return kSnBad;
  KtEntityItem *item = e->item;
  // The state held before the update counts towards the pass, even when the entity turns out to be
  // current. The caller must pass a valid highest pointer.
  if (item->update_state > *highest) *highest = item->update_state;
  if (item->flags & KI_ENTITY_HEADER) return 0;
  // This also ends the recursion when children or references lead back to an entity further up the
  // same pass.
  if (item->flags & KI_ENTITY_INTERNAL_14) return kSnBad;  // already being updated
  if (item->update_state == kStateStatic || up_to_date(item, mode)) {
    *status = kCurrent;
    return 0;
  }
  const KtNat32 before = item->update_state;
  item->flags |= KI_ENTITY_INTERNAL_14;
  *status = 0;
  // Files the kernel opens for the call-backs (textures, say) are found through the
  // session manager's search contexts for as long as the update runs.
  const bool pushed = hooks && ks_sn_ravd_file_push(1) == 0;
  const KtStatus answer = do_update(t, e, stamp, mode, status, highest);
  if (pushed) ks_sn_ravd_file_pop();
  const KtInt32 s = *status;
  // The outcome bits are tested from worst to best. If a child fails (1) while the entity itself
  // updates (4), the sum is 5: the state becomes failed and the message says incomplete. The value
  // 1 alone gives the failed message.
  if (s & kFailed) {
    item->update_state = kStateFailed;
    ks_sn_session_output_message(nullptr, s == static_cast<KtInt32>(kFailed) ? "Update of \"%s\" failed\n"
                                                                               : "Update of \"%s\" was incomplete\n",
                                 ks_sn_entity_get_name_for_output(e));
  } else if (s & kIncomplete) {
    // The state stays incomplete instead of taking the stamp, so the next pass runs the entity
    // again.
    item->update_state = kStateIncomplete;
    *highest = stamp;
  } else if (s & kUpdated) {
    item->update_state = stamp;
    *highest = stamp;
  } else if (s & kCurrent) {
    // A new entity that reports itself current still needs a stamp, or up_to_date would reject it
    // on the next call.
    if (before == kStateNew) {
      item->update_state = stamp;
      *highest = stamp;
    }
  } else if (s & kStatic) {
    item->update_state = kStateStatic;
    // A state of 0 means failed, so a pass that found only a static entity answers at least 1.
    if (*highest == 0) *highest = 1;
  }
  if (*highest == stamp && item->entity_class) item->entity_class->update_stamp = stamp;
  // The change marks go together with the being-updated mark; if they stayed, up_to_date would
  // start another update at the next request.
  item->flags &= ~kPassMarks;
  return answer;
}

KtNat32 ks_sn_entity_update_state(_KtEntity *e, KtInt32 mode, KtInt32 *status) {
  KtSnTree *t = tree();
  if (!t || !e || sn_destroyed(e) || !e->item) return 0;
  // While an archive is being read or a copy is under way no update is run, and the entity is
  // answered as new. The status is left untouched.
  if (t->reading_entity || t->copy_destination) return kStateNew;
  const bool outermost = !(t->mode_flags & kSnModeUpdating);
  // The next stamp is tried here but recorded only when something reaches it. With a tree stamp of
  // 41 the pass uses 42, nested calls compute 42 too, and if nothing changes the following pass
  // uses 42 again.
  const KtNat32 stamp = t->update_stamp + 1;
  KtEntityItem *item = e->item;
  // Up to date: nothing to open, nothing to run.
  if (!item->deferred_proxy && !(item->flags & (KI_ENTITY_HEADER | KI_ENTITY_INTERNAL_14)) &&
      (item->update_state == kStateStatic || up_to_date(item, mode))) {
    if (outermost) {
      t->update_status = kCurrent;
      // The item may already carry the next stamp without the tree having recorded it. Recording
      // it now gives the following pass a higher number.
      if (item->update_state == stamp) t->update_stamp = stamp;
    } else {
      t->update_status |= kCurrent;
    }
    if (status) *status = static_cast<KtInt32>(kCurrent);
    return item->update_state;
  }
  if (outermost) {
    t->mode_flags |= kSnModeUpdating;
    t->update_status = 0;
  }
  KtNat32 highest = 0;
  KtInt32 s = 0;
  sn_entity_update(e, stamp, mode, true, &s, &highest);
  // Nested calls have already joined their outcomes here, so this one is added rather than
  // assigned.
  t->update_status |= static_cast<KtNat32>(s);
  if (outermost) {
    if (highest == stamp) t->update_stamp = stamp;
    t->mode_flags &= ~kSnModeUpdating;
  }
  if (status) *status = s;
  return highest;
}

// The change is 1 for a first sighting and 2 for a later one. Starting from last 0, stamp 7 gives
// 1, a repeated 7 gives 0, and stamp 9 gives 2. A watch without an entity uses stamp 1 and so
// reports once.
KtInt32 ks_sn_entity_time_update(KtEntityWatch *watch, KtInt32 *change) {
  if (change) *change = 0;
  if (!watch) return 0;
  const KtNat32 stamp = watch->entity ? ks_sn_entity_update_state(watch->entity, 0, nullptr) : 1;
  KtInt32 c = 0;
  if (stamp > watch->last) {
    c = watch->last == 0 ? 1 : 2;
    watch->last = stamp;
  } else if (stamp == 0) {
    // Stamp 0 reports a change without touching the remembered stamp, so it is reported again on
    // the next call.
    c = watch->last == 0 ? 1 : 2;
  }
  if (change) *change = c;
  return c != 0 ? 1 : 0;
}
