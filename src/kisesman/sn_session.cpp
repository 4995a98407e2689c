// The first slice of the sessions, session views and render queue: the session
// class with each session's notification handler, the session list and the
// current session, and the render-queue suspension that entity changes ask for.

#include <cstring>
#include <new>

#include "sn_internal.h"

namespace {

constexpr KtNat32 kSessionListId = 0x170030u;
constexpr KtNat32 kSessionTag = 0x17001Du;

KtSnSessions *sessions() {
  KtSnModule *m = ks_sn_module();
  return m && m->sessions.initialised ? &m->sessions : nullptr;
}

KtSnSession **slot(KtSnArray &a, KtNat32 i) { return static_cast<KtSnSession **>(ks_sn_variable_array_at(&a, i)); }

void forget(KtSnArray &a, KtSnSession *s) {
  for (KtNat32 i = a.count; i-- > 0;)
    if (*slot(a, i) == s) ks_sn_variable_array_remove(&a, i, nullptr);
}

KtStatus session_destroy(_KtEntity *, void *data, KtNat32) {
  auto *s = static_cast<KtSnSession *>(data);
  KtSnModule *m = ks_sn_module();
  if (!s || !m) return 0;
  forget(m->sessions.all, s);
  forget(m->sessions.stack, s);
  ks_sn_notify_data_terminate(&s->notify_data);
  s->~KtSnSession();
  KiFreeListDeallocate(m->sessions.records, s);
  return 0;
}

_KtEntity *session_default(void) { return ks_sn_session_current(); }

}  // namespace

/* ---- the unit ----------------------------------------------------------------------------------- */

KtStatus ks_sn_sess_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->sessions.initialised) return kSnBad;
  const KtSnSlot slots[] = {{KI_ENTITY_CB_DESTROY, ki::as_func(session_destroy)},
                            {KI_ENTITY_CB_DEFAULT, ki::as_func(session_default)}};
  KtEntityClass *c = ks_sn_class_register("session", KI_ENTITY_TYPE_SESSION, static_cast<KtInt32>(kSessionTag), slots,
                                          kSessionListId, sizeof(KtSnSession), &m->sessions.records);
  if (!c) return kSnNoMemory;
  _data v;
  v = ki::data_ptr(KI_MASK_ALL_ENTITIES);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &v);
  v = ki::data_bits(KI_ENTITY_REMOVE_FLAGS | CLASS_DEFERRED_READ);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  ks_sn_variable_array_init(&m->sessions.all, sizeof(KtSnSession *), 8);
  ks_sn_variable_array_init(&m->sessions.stack, sizeof(KtSnSession *), 8);
  m->sessions.initialised = 1;
  ks_sn_notify_set_handler(nullptr, nullptr);  // the default handler serves
  return 0;
}

KtStatus ks_sn_sess_purge(void) {
  KtSnSessions *s = sessions();
  if (!s) return kSnBad;
  return KiFreeListPurge(s->records);
}

KtStatus ks_sn_sess_terminate(void) {
  KtSnSessions *s = sessions();
  if (!s) return kSnBad;
  // Sessions still alive go with the tree; they no longer count as current.
  ks_sn_variable_array_resize(&s->stack, 0, nullptr);
  ks_sn_variable_array_resize(&s->all, 0, nullptr);
  s->initialised = 0;
  return 0;
}

/* ---- sessions -------------------------------------------------------------------------------------- */

_KtEntity *ks_sn_session_create(const char *name, const char *) {
  KtSnSessions *s = sessions();
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SESSION);
  if (!s || !c) return nullptr;
  void *block = KiFreeListAllocate(s->records);
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(KtSnSession));
  auto *record = new (block) KtSnSession();
  if (KI_FAILED(ks_sn_notify_data_initialise(&record->notify_data))) {
    KiFreeListDeallocate(s->records, block);
    return nullptr;
  }
  if (!ks_sn_variable_array_resize(&s->all, -1, &record)) {
    ks_sn_notify_data_terminate(&record->notify_data);
    KiFreeListDeallocate(s->records, block);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, c, record);
  if (!e) {
    session_destroy(nullptr, record, 0);
    return nullptr;
  }
  record->entity = e;
  return e;
}

_KtEntity *ks_sn_session_lookup(const char *name) {
  KtSnSessions *s = sessions();
  if (!s || !name) return nullptr;
  for (KtNat32 i = 0; i < s->all.count; ++i) {
    KtSnSession *r = *slot(s->all, i);
    if (r->entity && sn_entity_compare_name(r->entity, name) == 0) return r->entity;
  }
  return nullptr;
}

KtStatus ks_sn_session_set(_KtEntity *session) {
  KtSnSessions *s = sessions();
  if (!s) return kSnBad;
  if (!session) {
    ks_sn_variable_array_resize(&s->stack, 0, nullptr);
    return 0;
  }
  KtSnSession *r = ks_sn_session_from_entity(session);
  if (!r) return kSnBad;
  forget(s->stack, r);
  return ks_sn_variable_array_resize(&s->stack, -1, &r) ? 0 : kSnNoMemory;
}

_KtEntity *ks_sn_session_current(void) {
  KtSnSessions *s = sessions();
  return s && s->stack.count ? (*slot(s->stack, s->stack.count - 1u))->entity : nullptr;
}

KtSnSession *ks_sn_session_from_entity(_KtEntity *entity) {
  if (!entity) {
    _KtEntity *current = ks_sn_session_current();
    return current ? static_cast<KtSnSession *>(current->item->data) : nullptr;
  }
  if (sn_destroyed(entity) || sn_type_of(entity) != KI_ENTITY_TYPE_SESSION) return nullptr;
  return static_cast<KtSnSession *>(entity->item->data);
}

// The sessions' current scenes, archives and entity tables follow entity events once
// those records exist; nothing keeps them yet.
void ks_sn_session_check_notify(KtNat32, const KtSnArgs &) {}

KtStatus ks_sn_session_remove_prim_from_selection(_KtEntity *, void *) { return 0; }

/* ---- the render queue -------------------------------------------------------------------------------- */

// Without a render queue thread nothing can render while the tree changes: every
// suspension is counted at once and its resume has nothing to start again.
KtStatus ks_sn_render_queue_suspend(KtNat32) { return 0; }
KtStatus ks_sn_render_queue_resume(void) { return 0; }
