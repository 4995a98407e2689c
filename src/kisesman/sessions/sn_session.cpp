// Sessions: the session class and its records, the session list and the current
// session, creation and destruction, the places a session keeps its own entities in
// (root directory, scene slot, controllers, user directory) and the class call-backs
// other than variables and actions.

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kishaddb.h"
#include "kiview.h"
#include "shading/sn_ctlif.h"
#include "sn_persist.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"

namespace {

// Implements the session entity class: initialise registers its call-backs and shared state,
// ks_sn_session_create restores or builds a session, and the call-backs list, fill and destroy it.
// A session is a KtSnSession record tied to an entity, and the record's fields hold the entities
// the session keeps for itself. session_exchange decides whether an arriving child goes to such a
// field, becomes the scene or moves into a repository. While kSnSessInternalAttach is set it
// accepts attaches unplaced, and the attaching code fills the field itself. The shared list runs
// newest first, and sn_sessions() gives null before initialise and after terminate.
constexpr KtNat32 kSessionListId = 0x170001u;
constexpr KtNat32 kSessionTag = 0x17001Du;
constexpr KtNat32 kInterfaceClass = 0x8C0001u;
constexpr KtNat32 kShaderDatabase = 155;
constexpr KtNat32 kCapPrimAttributes = 309, kCapRenderingController = 301;
constexpr KtNat32 kControlBuckets = 47, kCallbackBuckets = 29, kDefaultControlBuckets = 211,
                  kDefaultCallbackBuckets = 97;
constexpr KtNat32 kHeldDestroy = 0x80000000u;    // added to the caller's flags for held entities
constexpr KtNat32 kDirectoryAccess = 0x3FFu;     // entity flags while the directories go
constexpr KtNat32 kCreateAccess = 0x1FFu;        // entity flags while a session entity is made
constexpr KtNat32 kAttachMode = EXCHANGE_ATTACH | EXCHANGE_QUIET;

// Gives the address of the entry, so callers can overwrite it as well as read it.
KtSnSession **slot(KtSnArray &a, KtNat32 i) { return static_cast<KtSnSession **>(ks_sn_variable_array_at(&a, i)); }

// Walks downwards so that a removal does not shift entries still to be checked. A session that is
// not listed changes nothing.
void forget(KtSnArray &a, KtSnSession *s) {
  for (KtNat32 i = a.count; i-- > 0;)
    if (*slot(a, i) == s) ks_sn_variable_array_remove(&a, i, nullptr);
}

// Puts the session at the front of the list (newest first).
bool remember(KtSnSessions &p, KtSnSession *s) {
  // Removing it first keeps a session from being listed twice.
  forget(p.all, s);
  if (!ks_sn_variable_array_resize(&p.all, -1, &s)) return false;
  // Entries move up from the end. Adding C to [A, B] grows the list to three, copies B to place 2
  // and A to place 1, and C then takes place 0: [C, A, B].
  for (KtNat32 i = p.all.count - 1u; i > 0; --i) *slot(p.all, i) = *slot(p.all, i - 1u);
  *slot(p.all, 0) = s;
  return true;
}

void free_callbacks(KtHashTable table) { KiHashTableDestroy(table); }

// Runs all steps even after one fails and reports any failure as lack of memory. The tables made
// so far stay, so the caller must then call tables_terminate.
KtStatus tables_initialise(KtSnSession *s) {
  KtStatus st = ks_sn_entity_table_init(&s->created_repositories);
  st |= ks_sn_entity_table_init(&s->assigned_repositories);
  st |= ks_sn_entity_table_init(&s->current_entities);
  st |= ks_sn_entity_table_init(&s->pre_defined_repositories);
  s->controls = KiHashTableCreate(kControlBuckets);
  s->callbacks = KiHashTableCreate(kCallbackBuckets);
  if (!s->controls || !s->callbacks) st |= kSnNoMemory;
  return KI_FAILED(st) ? kSnNoMemory : 0;
}

// record_create also calls this after a failed tables_initialise, when either hash table may be
// null.
void tables_terminate(KtSnSession *s) {
  ks_sn_entity_table_destroy(&s->created_repositories, 0, 0);
  ks_sn_entity_table_destroy(&s->assigned_repositories, 0, 0);
  ks_sn_entity_table_destroy(&s->current_entities, 0, 0);
  ks_sn_entity_table_destroy(&s->pre_defined_repositories, 0, 0);
  sn_session_free_controls(s->controls);
  free_callbacks(s->callbacks);
  s->controls = s->callbacks = nullptr;
}

// A blank record: the defaults of a new session, no entity yet.
KtSnSession *record_create(KtSnSessions &p) {
  // The block comes from the free list the class registration set up, so it must go back to that
  // list and not to the heap.
  void *block = KiFreeListAllocate(p.records);
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(KtSnSession));
  auto *r = new (block) KtSnSession();
  r->model_up = KtVector{0, 0, 1};
  r->model_front = KtVector{1, 0, 0};
  ks_sn_radiosity_data_initialise(&r->radiosity_data);
  // From here each failure undoes the earlier steps in reverse order, ending with the destructor
  // call and the return of the block.
  if (KI_FAILED(ks_sn_notify_data_initialise(&r->notify_data))) {
    r->~KtSnSession();
    KiFreeListDeallocate(p.records, block);
    return nullptr;
  }
  if (KI_FAILED(tables_initialise(r))) {
    tables_terminate(r);
    ks_sn_notify_data_terminate(&r->notify_data);
    r->~KtSnSession();
    KiFreeListDeallocate(p.records, block);
    return nullptr;
  }
  return r;
}

// Returns a reference so that EntityFlags can change the value in place. Without a module the
// static stands in and the change reaches no entity.
KtNat32 &manager_entity_flags() {
  static KtNat32 none = 0;
  KtSnModule *m = ks_sn_module();
  return m ? m->tree.default_item_flags : none;
}

// Holds the manager's entity flags ORed with more for a scope.
class EntityFlags {
 public:
  // The old value is saved before the new bits go in, and the destructor restores it whichever way
  // the scope is left, so scopes can nest.
  explicit EntityFlags(KtNat32 more) : saved_(manager_entity_flags()) { manager_entity_flags() |= more; }
  ~EntityFlags() { manager_entity_flags() = saved_; }
  EntityFlags(const EntityFlags &) = delete;
  EntityFlags &operator=(const EntityFlags &) = delete;

 private:
  KtNat32 saved_;
};

// What a record holds goes, in the order the session's destroy gives.
KtStatus record_destroy(KtSnSessions *p, KtSnSession *s, KtNat32 flags) {
  // The regular switch comes first; the next line clears the pointer if the record is still
  // current after it, so that no shared pointer outlives the record.
  if (p && p->current == s) ks_sn_session_set(nullptr);
  if (p && p->current == s) p->current = nullptr;
  if (p && p->default_session == s) p->default_session = nullptr;
  if (p && p->reading == s) p->reading = nullptr;
  if (s->unknown_elements) ks_sn_entity_destroy_unknown_data(nullptr, s->unknown_elements);
  s->unknown_elements = nullptr;
  // Statuses are gathered with OR from here on, so one failing step does not keep the others from
  // running.
  KtStatus st = ks_sn_radiosity_data_terminate(&s->radiosity_data);
  // The session leaves the list before its entities go, so a lookup made during their destruction
  // no longer finds it.
  if (p) forget(p->all, s);
  if (s->file_name) ks_sn_string_functions()->dealloc(s->file_name);
  s->file_name = nullptr;
  const KtNat32 held = flags | kHeldDestroy;
  s->flags |= kSnSessInternalAttach;  // detaches of the held entities are accepted unchecked
  st |= sn_session_drop(&s->aux_entity, held);
  st |= sn_session_drop(&s->scene_slot, held);
  st |= sn_session_drop(&s->view_reference, held);
  st |= sn_session_drop(&s->prim_attributes, held);
  st |= sn_session_drop(&s->rendering_controller, held);
  {
    // The widened flags last only for this block, which drops the directories and the pre-defined
    // archive.
    EntityFlags access(kDirectoryAccess);
    st |= sn_session_drop(&s->root_directory, held);
    st |= sn_session_drop(&s->pre_defined_archive, held);
    st |= sn_session_drop(&s->archives_directory, held);
    st |= sn_session_drop(&s->pre_defined_root, held);
    st |= sn_session_drop(&s->user_directory, held);
  }
  tables_terminate(s);
  sn_session_drop(&s->selected_entity_ref, KI_ENTITY_DESTROY_RELAXED);
  sn_session_drop_selection(s);
  sn_session_drop_prim_list(s);
  if (s->use_view) KiViewDestroy(static_cast<KtView>(s->use_view));
  if (s->default_view) KiViewDestroy(static_cast<KtView>(s->default_view));
  s->use_view = s->default_view = nullptr;
  ks_sn_notify_data_terminate(&s->notify_data);
  KtFreeList list = p ? p->records : nullptr;
  // The record was built with placement new, so its destructor is called by hand before the block
  // returns to the list.
  s->~KtSnSession();
  if (list) KiFreeListDeallocate(list, s);
  return KI_FAILED(st) ? st : 0;
}

KtStatus session_destroy(_KtEntity *e, void *data, KtNat32 flags) {
  auto *s = sn_session_bind(e, data);
  // An entity without a record has nothing to release, which counts as success.
  if (!s) return 0;
  return record_destroy(sn_sessions(), s, flags);
}

_KtEntity *session_default(void) {
  KtSnSessions *p = sn_sessions();
  // The default session itself is not offered as a default, so null comes back when it is the
  // current one.
  if (!p || !p->current || p->current == p->default_session) return nullptr;
  return p->current->entity;
}

// Sessions are not copied: the output pointer is left untouched.
KtStatus session_copy(_KtEntity *, void *, _KtEntity *, KtNat32, void **) { return 2; }

KtStatus session_debug(void *, KtNat32) { return 0; }

KtInt32 session_expand(_KtEntity *e, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *s = sn_session_bind(e, data);
  if (!s) return 0;
  // Missing parts are attached before the list is built, so a mask also finds parts nobody asked
  // for earlier. A part that cannot be made stays null and is passed over below.
  if (!s->pre_defined_archive) sn_session_attach_pre_defined(s);
  sn_session_make_missing_parts(s);
  _KtEntity *fields[] = {s->pre_defined_archive, s->root_directory,    s->scene_slot,
                         s->prim_attributes,     s->rendering_controller, s->view_reference,
                         s->archives_directory,  s->pre_defined_root,  s->user_directory};
  KtInt32 n = 0;
  // Prepending in reverse leaves the list in the order above.
  for (size_t i = sizeof fields / sizeof fields[0]; i-- > 0;)
    if (fields[i]) ks_sn_entity_expand_prepend(list, fields[i], mask, flags, &n);
  return n;
}

bool has_capability(_KtEntity *e, KtNat32 capability) {
  return ks_sn_entity_has_capabilities(e, 1, ks_sn_mask(capability)) > 0;
}

// A reference or archive that leads to a session view.
bool leads_to_view(_KtEntity *child) {
  // A child that is no reference, or that is an archive, answers false; the type reported by
  // ks_sn_entity_get_type counts only for the rest.
  if (!sn_entity_is_reference(child) || sn_type_of(child) == KI_ENTITY_TYPE_ARCHIVE) return false;
  return ks_sn_entity_get_type(child, nullptr) == KI_ENTITY_TYPE_VIEW;
}

KtNat32 class_type_of(_KtEntity *child) {
  // An archive is placed as an archive, whatever type ks_sn_entity_get_type would give for it.
  if (sn_type_of(child) == KI_ENTITY_TYPE_ARCHIVE) return KI_ENTITY_TYPE_ARCHIVE;
  return ks_sn_entity_get_type(child, nullptr);
}

// Answers 0 to accept, 1 to refuse and 2 when the child has already been put into a repository
// here. Internal moves are handled first, then removal, then the test of an add, then the add
// itself.
KtInt32 session_exchange(_KtEntity *e, void *data, _KtEntity *child, _KtEntity *, KtNat32 mode) {
  auto *s = sn_session_bind(e, data);
  if (!s || !child) return 1;
  // An internal attach gets 0 without any field being set; sn_session_attach leaves that to its
  // caller.
  if (s->flags & kSnSessInternalAttach) {
    // Held places let go of what leaves them even during an internal attach.
    if (!(mode & KI_CONTAINER_TEST) && (mode & KI_CONTAINER_REMOVE) && !(mode & KI_CONTAINER_ADD)) {
      // This list has aux_entity in addition to the places released by an ordinary removal.
      _KtEntity **fields[] = {&s->archives_directory, &s->pre_defined_root,    &s->root_directory,
                              &s->scene_slot,         &s->prim_attributes,     &s->rendering_controller,
                              &s->view_reference,     &s->pre_defined_archive, &s->user_directory,
                              &s->aux_entity};
      for (_KtEntity **f : fields)
        if (*f == child) *f = nullptr;
    }
    return 0;
  }
  // A test must leave the session unchanged, so the paths below check it before they write.
  const bool test = mode & KI_CONTAINER_TEST;
  if (mode & KI_CONTAINER_REMOVE) {
    _KtEntity **fields[] = {&s->archives_directory, &s->pre_defined_root,    &s->root_directory,
                            &s->scene_slot,         &s->prim_attributes,     &s->rendering_controller,
                            &s->view_reference,     &s->pre_defined_archive, &s->user_directory};
    // Only a child held in one of these fields may leave; for anything else the removal is
    // refused.
    for (_KtEntity **f : fields)
      if (*f == child) {
        if (!test) *f = nullptr;
        return 0;
      }
    return 1;
  }
  if (!(mode & KI_CONTAINER_ADD)) return 1;
  const KtNat32 type = class_type_of(child);
  if (test) {
    // A child without a type or a reference leading to a view is refused before a repository is
    // looked for.
    if (!type || leads_to_view(child)) return 1;
    // These go to a field or become the scene, so they need no repository.
    if (has_capability(child, kCapPrimAttributes) || has_capability(child, kCapRenderingController) ||
        type == KI_ENTITY_TYPE_SCENE)
      return 0;
    // The test asks with false and accepts when there is no repository yet; the real add below
    // asks with true and fails without one.
    _KtEntity *repository = sn_session_get_repository(s, type, false);
    if (!repository) return 0;
    // Acceptable as it stands: the attach itself places it in the repository (2).
    const KtStatus st = ks_sn_entity_exchange(child, repository, nullptr, EXCHANGE_ATTACH | EXCHANGE_TEST);
    return KI_FAILED(st) ? 1 : 0;
  }
  // The capability is checked before the type, so such a child replaces the matching controller
  // whatever its type.
  if (has_capability(child, kCapPrimAttributes) || has_capability(child, kCapRenderingController)) {
    _KtEntity **field = has_capability(child, kCapPrimAttributes) ? &s->prim_attributes : &s->rendering_controller;
    _KtEntity *old = *field;
    *field = child;
    // The field already names the new child when the old one is destroyed. Adding the same child
    // again destroys nothing.
    if (old && old != child) {
      old->parent = nullptr;
      ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_RELAXED);
    }
    return 0;
  }
  if (type == KI_ENTITY_TYPE_SCENE) return KI_FAILED(sn_session_set_current_scene(s, child, true)) ? 1 : 0;
  _KtEntity *repository = sn_session_get_repository(s, type, true);
  if (!repository) return 1;
  // The child is cut loose from its parent so that the exchange can place it in the repository as
  // a free entity.
  child->parent = nullptr;
  const KtStatus st = ks_sn_entity_exchange(child, repository, nullptr, EXCHANGE_ATTACH);
  if (KI_FAILED(st)) return 1;
  // A view placed in the session renders for it.
  if (type == KI_ENTITY_TYPE_VIEW && ks_sn_session_view_data(child)) sn_session_view_join_session(child, e);
  return 2;
}

// A control interface named by a standard name on a new instance of an interface.
_KtEntity *controller(KtNat32 name, const char *interface_name) {
  // Without the shader database or the named interface there is no controller; callers take null
  // as a missing part and not as an error.
  if (KiModuleIsInitialised(kShaderDatabase, 0) != 0 || !KiShaderPrototypeFindFromName(kInterfaceClass, interface_name))
    return nullptr;
  _KtShader *shader = KiShaderCreate(kInterfaceClass, interface_name);
  if (!shader) return nullptr;
  _KtEntity *e = ks_sn_control_interface_create(ks_sn_messages_get_std_name(name), shader);
  // The shader is destroyed here only when no entity was made to hold it.
  if (!e) KiShaderDestroy(shader);
  return e;
}

// The path with its extension replaced (added when it has none), in UTF-8.
std::string with_extension(const std::string &path, const char *extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // The dot counts only after the last slash. With ".ksa", "/a/room.lob" becomes "/a/room.ksa",
  // while "/a.b/room" has no extension and becomes "/a.b/room.ksa".
  const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has ? path.substr(0, dot) : path) + extension;
}

// Tests only that the file is there, not that it can be read.
bool file_exists(const std::string &utf8) { return !utf8.empty() && ::access(utf8.c_str(), F_OK) == 0; }

// The file a session is named after: the path as given, else with ".ksa", when a file
// is there.
char *existing_file(const char *path) {
  // The caller owns the returned text. Null means no path was given, it could not be converted, or
  // neither file is there.
  const char *utf8 = path ? ks_sn_string_to_utf8(path) : nullptr;
  if (!utf8) return nullptr;
  const std::string given(utf8);
  if (file_exists(given)) return ks_sn_string_new(path);
  const std::string ksa = with_extension(given, ".ksa");
  if (file_exists(ksa)) return ks_sn_string_new(ks_sn_ascii_convert(ksa.c_str()));
  return nullptr;
}

}  // namespace

/* ---- shared helpers --------------------------------------------------------------------------------- */

KtSnSessions *sn_sessions(void) {
  // Doubles as the check that the unit is up; callers treat null as not initialised.
  KtSnModule *m = ks_sn_module();
  return m && m->sessions.initialised ? &m->sessions : nullptr;
}

KtSnSession *sn_session_of(_KtEntity *e) {
  // Destroyed entities and other types are turned away before the item's data is read as a session
  // record.
  if (!e || sn_destroyed(e) || sn_type_of(e) != KI_ENTITY_TYPE_SESSION || !e->item) return nullptr;
  // Asking for the record also binds it, so the first lookup of a restored session completes it.
  return sn_session_bind(e, e->item->data);
}

namespace {

// Entries of a table read as paths that lead into the session itself (they begin
// with the session's own path) are found again from the session entity. A session
// read inside a folder of an archive meets its entity before it has a parent: its
// own path is then its name alone, while the paths were written from the top of the
// tree it was saved in. Such a path is taken from its last "/<name>/" on, which
// leads into the session if anything does.
void resolve_own_paths(KtEntityTable *table, _KtEntity *session) {
  // Without entries, or with no type marked as a path, there is nothing to resolve.
  if (!table->entries || table->path_types == KI_MASK_NONE) return;
  char own[kSnPathSize];
  if (KI_FAILED(sn_entity_get_path(session, 0, own, sizeof own))) return;
  const char *own_text = ks_sn_string_to_utf8(own);
  // The trailing slash keeps a session "room" from claiming paths that start with "room2/".
  const std::string name = own_text ? own_text : "", prefix = name + "/", inner = "/" + prefix;
  const bool placed = session->parent != nullptr;
  // Matches are collected first, because setting an entry changes the table being walked.
  std::vector<std::pair<KtNat32, const char *>> paths;
  std::vector<std::pair<KtNat32, std::string>> tails;
  void *key = nullptr, *value = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(table->entries, &key, &value); more;
       more = KiHashTableGetNext(table->entries, &key, &value)) {
    const auto type = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(key));
    const char *text = value ? ks_sn_string_to_utf8(static_cast<const char *>(value)) : nullptr;
    if (!text || ks_sn_mask_flag_in_mask(table->path_types, type) <= 0) continue;
    const std::string path = text;
    if (path.compare(0, prefix.size(), prefix) == 0) {
      paths.emplace_back(type, static_cast<const char *>(value));
    } else if (!placed && !name.empty()) {
      // For an unplaced session "room" the path "top/room/materials" matches "/room/" at index 3,
      // and the text from index 4, "room/materials", is searched instead.
      const std::size_t at = path.rfind(inner);
      if (at != std::string::npos) tails.emplace_back(type, path.substr(at + 1));
    }
  }
  // Each path is searched before its entry is set (which lets the path go).
  for (const auto &[type, path] : paths)
    if (_KtEntity *e = ks_sn_entity_find_from_path(session, path)) ks_sn_entity_table_set_entity(table, type, e);
  for (const auto &[type, tail] : tails)
    if (_KtEntity *e = ks_sn_entity_find_from_path(session, ks_sn_string_get_constant(tail.c_str())))
      ks_sn_entity_table_set_entity(table, type, e);
}

// The views read with a session, kept in its view repository, belong to it: each
// joins it (while it was read it took the session current then). Views of the
// application keep their place.
void join_own_views(KtSnSession *s, _KtEntity *session) {
  // Asked with false, like the attach test, so that looking for views does not call for a
  // repository to be made.
  _KtEntity *repository = sn_session_get_repository(s, KI_ENTITY_TYPE_VIEW, false);
  if (!repository) return;
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(repository, ks_sn_mask(KI_ENTITY_TYPE_VIEW), 0, &list);
  for (KtEntityRef *r = list; r; r = r->next) {
    const KtSessionViewData *v = ks_sn_session_view_data(r->entity);
    // Views that already belong to this session are passed over, as are those marked
    // kSnViewAttached.
    if (v && v->session != s && !(v->view_int_flags & kSnViewAttached))
      sn_session_view_join_session(r->entity, session);
  }
  ks_sn_entity_ref_destroy(list);
}

}  // namespace

// Ties a record to its entity at their first meeting; later calls return at once because s->entity
// is set. A null entity leaves the record unbound.
KtSnSession *sn_session_bind(_KtEntity *e, void *data) {
  auto *s = static_cast<KtSnSession *>(data);
  if (!s || s->entity || !e) return s;
  // Set before the steps below, since they search and expand the session and may come back here
  // through its call-backs.
  s->entity = e;
  _KtEntity *held[] = {s->root_directory,    s->scene_slot,           s->pre_defined_archive,
                       s->archives_directory, s->rendering_controller, s->user_directory,
                       s->prim_attributes,    s->view_reference,       s->pre_defined_root};
  // Held entities without a parent get the session as theirs; a parent already set is kept.
  for (_KtEntity *h : held)
    if (h && !h->parent) h->parent = e;
  // The paths are resolved only after the parents are set, because the search walks down from the
  // session entity.
  for (KtEntityTable *t : {&s->created_repositories, &s->assigned_repositories, &s->current_entities})
    resolve_own_paths(t, e);
  join_own_views(s, e);
  return s;
}

KtSnSession *sn_session_record_create(void) {
  KtSnSessions *p = sn_sessions();
  return p ? record_create(*p) : nullptr;
}

// Releases the record and what it holds, but not the entity s->entity points at.
void sn_session_record_destroy(KtSnSession *s) {
  if (s) record_destroy(sn_sessions(), s, KI_ENTITY_DESTROY_RELAXED);
}

bool sn_session_remember(KtSnSession *s) {
  KtSnSessions *p = sn_sessions();
  return p && s && remember(*p, s);
}

// Compares pointers without reading the record, so it can also be asked about a session that may
// be gone.
bool sn_session_is_remembered(const KtSnSession *s) {
  KtSnSessions *p = sn_sessions();
  if (!p) return false;
  for (KtNat32 i = 0; i < p->all.count; ++i)
    if (*slot(p->all, i) == s) return true;
  return false;
}

// Attaches without the checks of an ordinary exchange and without filling a field: on success the
// caller stores the child in its field, on failure it still owns the child.
KtStatus sn_session_attach(KtSnSession *s, _KtEntity *child) {
  if (!s || !s->entity || !child) return kSnBad;
  // The earlier state of the bit is put back afterwards, so a call made during another internal
  // attach does not end that one.
  const KtNat32 saved = s->flags & kSnSessInternalAttach;
  s->flags |= kSnSessInternalAttach;
  const KtStatus st = ks_sn_entity_exchange(child, s->entity, nullptr, kAttachMode);
  s->flags = (s->flags & ~kSnSessInternalAttach) | saved;
  return st;
}

// The field is cleared before the entity is destroyed, so code run by the destruction no longer
// finds it there. An empty field or an entity already destroyed gives 0.
KtStatus sn_session_drop(_KtEntity **field, KtNat32 flags) {
  _KtEntity *e = *field;
  *field = nullptr;
  if (!e || sn_destroyed(e)) return 0;
  e->parent = nullptr;
  // The added top bit is taken off again before the flags reach the entity: 0x80000001 is passed
  // on as 1 together with the relaxed flag.
  return ks_sn_entity_destroy(e, (flags & ~kHeldDestroy) | KI_ENTITY_DESTROY_RELAXED);
}

KtStatus sn_session_set_writable(_KtEntity *e, bool writable) {
  if (!e) return kSnBad;
  // One variable serves both ways: the value says whether the write bits are added or removed.
  _data v = ki::data_bits((writable ? KI_ENTITY_ADD_FLAGS : KI_ENTITY_REMOVE_FLAGS) | kSnWriteBits);
  return ks_sn_entity_set_variable(e, KI_ENTITY_VAR_WRITEABLE | 0x0009u | KI_ENTITY_VAR_OWNER_ACCESS, &v);
}

void sn_session_notify_change(KtSnSession *s, KtNat32 id, _KtEntity *old_entity, _KtEntity *new_entity) {
  // Replacing an entity by itself is no change and tells the application nothing.
  if (old_entity == new_entity) return;
  _KtEntity *session = s ? s->entity : nullptr;
  sn::notify(session, KI_NOTIFY_INFORMATION, 205, nullptr, id, session, old_entity, new_entity);
}

_KtEntity *ks_sn_session_make_controller(KtNat32 name, const char *interface_name) {
  return controller(name, interface_name);
}

// Fills the empty places only, so it can be called repeatedly. A part that fails to attach is
// destroyed, its field stays null and the next call tries again.
KtStatus sn_session_make_missing_parts(KtSnSession *s) {
  // Attaching a part sets this same flag, so a call that comes back here during the attach ends at
  // once.
  if (!s || (s->flags & kSnSessInternalAttach)) return 0;
  if (!s->prim_attributes) {
    _KtEntity *e = controller(kSnNamePrimAttributes, "primitive attributes");
    if (e && KI_FAILED(sn_session_attach(s, e))) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    else if (e) s->prim_attributes = e;
  }
  if (!s->rendering_controller) {
    _KtEntity *e = controller(kSnNameRenderingController, "rendering controller");
    if (e && KI_FAILED(sn_session_attach(s, e))) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    else if (e) s->rendering_controller = e;
  }
  if (!s->view_reference) {
    // The reference needs a current view to point at; without one it is left out and a later call
    // can add it.
    if (_KtEntity *view = ks_sn_entity_table_get_entity(&s->current_entities, KI_ENTITY_TYPE_VIEW)) {
      _KtEntity *ref = ks_sn_reference_create(ks_sn_messages_get_std_name(kSnNameViewReference), nullptr, view);
      if (ref && KI_FAILED(sn_session_attach(s, ref))) ks_sn_entity_destroy(ref, KI_ENTITY_DESTROY_RELAXED);
      else if (ref) s->view_reference = ref;
    }
  }
  if (!s->user_directory) {
    _KtEntity *dir = ks_sn_directory_create(ks_sn_messages_get_std_name(kSnNameUserDirectory),
                                            ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
    if (dir && KI_FAILED(sn_session_attach(s, dir))) {
      ks_sn_entity_destroy(dir, KI_ENTITY_DESTROY_RELAXED);
    } else if (dir) {
      s->user_directory = dir;
      // Made read-only after the attach, once the session holds it.
      sn_session_set_writable(dir, false);
    }
  }
  // The view reference is optional and does not count towards the result.
  return s->prim_attributes && s->rendering_controller && s->user_directory ? 0 : kSnUnread;
}

KtStatus sn_session_attach_pre_defined(KtSnSession *s) {
  // A session marked this way does without the copy, which counts as success, as does having no
  // archive loaded.
  if (!s || (s->flags & (kSnSessInternalAttach | kSnSessNoPreDefined | kSnSessArchiveModified))) return 0;
  KtApplContext *a = ks_sn_appl();
  if (!a || !a->pre_defined_archive || s->pre_defined_archive) return 0;
  // The session gets its own copy, so the application's archive stays in place for other sessions.
  _KtEntity *copy = ks_sn_entity_copy(a->pre_defined_archive, nullptr, 0);
  if (!copy) return kSnNoMemory;
  if (KI_FAILED(sn_session_attach(s, copy))) {
    ks_sn_entity_destroy(copy, KI_ENTITY_DESTROY_RELAXED);
    return kSnNoMemory;
  }
  s->pre_defined_archive = copy;
  return 0;
}

/* ---- the unit ----------------------------------------------------------------------------------- */

KtStatus ks_sn_sess_initialise(void) {
  KtSnModule *m = ks_sn_module();
  // A second initialise is refused, as it would reset the list and the shared pointers of a
  // running unit.
  if (!m || m->sessions.initialised) return kSnBad;
  KtSnSessions &p = m->sessions;
  const KtSnSlot slots[] = {{KI_ENTITY_CB_DESTROY, ki::as_func(session_destroy)},
                            {KI_ENTITY_CB_DEFAULT, ki::as_func(session_default)},
                            {KI_ENTITY_CB_COPY, ki::as_func(session_copy)},
                            {KI_ENTITY_CB_EXCHANGE, ki::as_func(session_exchange)},
                            {KI_ENTITY_CB_EXPAND, ki::as_func(session_expand)},
                            {KI_ENTITY_CB_SET_VAR, ki::as_func(sn_session_set_var)},
                            {KI_ENTITY_CB_GET_VAR, ki::as_func(sn_session_get_var)},
                            {KI_ENTITY_CB_ACTION, ki::as_func(sn_session_action)},
                            {KI_ENTITY_CB_SAVE, ki::as_func(sn_session_save)},
                            {KI_ENTITY_CB_RESTORE, ki::as_func(sn_session_restore)},
                            {KI_ENTITY_CB_DEBUG, ki::as_func(session_debug)}};
  KtEntityClass *c = ks_sn_class_register("session", KI_ENTITY_TYPE_SESSION, static_cast<KtInt32>(kSessionTag), slots,
                                          kSessionListId, sizeof(KtSnSession), &p.records);
  if (!c) return kSnNoMemory;
  _data v = ki::data_ptr(KI_MASK_ALL_ENTITIES);
  // The class lets in children of all types; the real choice is made in session_exchange.
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &v);
  v = ki::data_bits(KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_GROUP_EXPANDABLE);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  p.default_controls = KiHashTableCreate(kDefaultControlBuckets);
  p.default_callbacks = KiHashTableCreate(kDefaultCallbackBuckets);
  // If either table is missing both go and the class is taken back. The initialised flag is still
  // 0, so sn_sessions() keeps giving null.
  if (!p.default_controls || !p.default_callbacks) {
    KiHashTableDestroy(p.default_controls);
    KiHashTableDestroy(p.default_callbacks);
    p.default_controls = p.default_callbacks = nullptr;
    ks_sn_entity_class_destroy(c);
    return kSnNoMemory;
  }
  ks_sn_variable_array_init(&p.all, sizeof(KtSnSession *), 8);
  p.current = p.default_session = p.reading = nullptr;
  p.untitled_count = 0;
  p.length_scale = p.display_scale = 1.0f;
  // The three axes form a right-handed set: up (0,0,1) crossed with front (1,0,0) gives side
  // (0,1,0).
  p.default_up = p.active_up = KtVector{0, 0, 1};
  p.default_front = p.active_front = KtVector{1, 0, 0};
  p.default_side = p.active_side = KtVector{0, 1, 0};
  // Set only when the list and the tables are ready, since sn_sessions() hands the unit out from
  // here on.
  p.initialised = 1;
  ks_sn_notify_set_handler(nullptr, nullptr);  // the default handler serves
  return 0;
}

KtStatus ks_sn_sess_purge(void) {
  KtSnSessions *p = sn_sessions();
  if (!p) return kSnBad;
  return KiFreeListPurge(p->records);
}

KtStatus ks_sn_sess_terminate(void) {
  KtSnSessions *p = sn_sessions();
  if (!p) return kSnBad;
  // With no current session, record_destroy does not go through ks_sn_session_set for the sessions
  // destroyed below.
  p->current = nullptr;
  while (p->all.count) {
    KtSnSession *s = *slot(p->all, 0);
    // Taken off the list before the destroy, so the loop ends even when the entity is missing or
    // already destroyed.
    forget(p->all, s);
    if (s->entity && !sn_destroyed(s->entity)) ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  }
  ks_sn_variable_array_resize(&p->all, 0, nullptr);
  sn_session_free_controls(p->default_controls);
  KiHashTableDestroy(p->default_callbacks);
  p->default_controls = p->default_callbacks = nullptr;
  // Cleared last: destroying the sessions above needs sn_sessions() to give their blocks back to
  // the free list.
  p->initialised = 0;
  return 0;
}

/* ---- creation -------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kRestoreOpenFlags = 0x10200u;
constexpr KtNat32 kMessageNotFound = 200, kMessageLocate = 201, kMessageNoRoot = 203;
constexpr KtNat32 kMoveKeeping = 0x40030000u;

// The restored entity of the first of the path with ".lob", with ".ksa" and as
// given that holds one; else the file the application points at when asked.
_KtEntity *restore_from(const char *path) {
  const char *utf8 = ks_sn_string_to_utf8(path);
  if (!utf8) return nullptr;
  const std::string given(utf8);
  // The ".lob" file comes first: for "room.ksa" the order is "room.lob", "room.ksa" and then the
  // path as given, "room.ksa" again.
  for (const std::string &tried : {with_extension(given, ".lob"), with_extension(given, ".ksa"), given})
    if (_KtEntity *e = ks_sn_entity_restore(ks_sn_ascii_convert(tried.c_str()), nullptr, kRestoreOpenFlags, 0))
      return e;
  // Only an explicit no leads on to the request for another file; any other answer ends the search
  // with null.
  if (sn::notify(nullptr, KI_NOTIFY_YES_NO, kMessageNotFound, nullptr, path) != KI_ANSWER_NO) return nullptr;
  _data reply = ki::data_none();
  const KtInt32 answer = sn::notify(nullptr, KI_NOTIFY_FILE_NAME, kMessageLocate, &reply, path,
                                    "Archive Files (*.ksa)|*.ksa|All Files (*.*)|*.*||");
  // A reply counts only when it is a string that is not null.
  if (answer != KI_ANSWER_REPLIED || reply.type != KI_TYPE_STRING || !reply.value.string) return nullptr;
  return ks_sn_entity_restore(reply.value.string, nullptr, kRestoreOpenFlags, 0);
}

// The first child of a directory with the name.
_KtEntity *child_named(_KtEntity *directory, const char *name) {
  // The item's data is read as a directory, so callers must pass one. Only direct children are
  // compared.
  auto *d = directory && directory->item ? static_cast<KtDirectory *>(directory->item->data) : nullptr;
  if (!d || !name) return nullptr;
  for (_KtEntity *c = d->first_child; c; c = c->next_sibling)
    if (sn_entity_compare_name(c, name) == 0) return c;
  return nullptr;
}

std::string std_name(KtNat32 number) {
  const char *n = ks_sn_messages_get_std_name(number);
  // A missing name becomes an empty string, so the result can be passed on without a null check.
  return n ? n : "";
}

// A session made of a plain directory of an older system: its root child holds the
// materials and the scene.
_KtEntity *convert_directory(KtSnSessions &p, _KtEntity *restored, const char *name, const char *path) {
  // Takes over the restored directory and destroys it on every path, so whatever the new session
  // keeps has to be moved out first.
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SESSION);
  KtSnSession *r = record_create(p);
  if (!r || !c) {
    if (r) record_destroy(&p, r, 0);
    ks_sn_entity_destroy(restored, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  r->file_name = ks_sn_string_new(path);
  // Without a root child there is nothing to convert; the application is told and the blank record
  // is dropped.
  _KtEntity *old_root = child_named(restored, std_name(kSnNameRoot).c_str());
  if (!old_root) {
    sn::notify(nullptr, KI_NOTIFY_ERROR, kMessageNoRoot, nullptr, path);
    record_destroy(&p, r, 0);
    ks_sn_entity_destroy(restored, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  // Made writable so that the materials and the scene can be taken out of it.
  sn_session_set_writable(old_root, true);
  _data own_name = ki::data_none();
  // The directory's own name wins over the caller's. The text fetched here is owned by this
  // function and freed once the entity is made.
  const bool named = ks_sn_entity_get_variable(restored, 0x8001u, &own_name) == 0 && own_name.value.string;
  _KtEntity *e = nullptr;
  {
    EntityFlags access(kCreateAccess);
    e = ks_sn_entity_create(named ? own_name.value.string : name, c, r);
  }
  if (named) ks_sn_string_functions()->dealloc(own_name.value.string);
  if (!e) {
    record_destroy(&p, r, 0);
    ks_sn_entity_destroy(restored, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  // From here destroying the entity also destroys the record through session_destroy, so later
  // failures must not call record_destroy themselves.
  r->entity = e;
  sn_session_attach_pre_defined(r);
  // Stays false when the old root has no "Materials" child, and the conversion then fails.
  bool ok = false;
  if (_KtEntity *materials = child_named(old_root, "Materials")) {
    _KtEntity *scene = child_named(old_root, std_name(kSnNameScene).c_str());
    if (!scene) {
      scene = ks_sn_scene_create_default(std_name(kSnNameScene).c_str(), std_name(kSnNameStudio).c_str(),
                                         std_name(kSnNameScenery).c_str());
    } else {
      // Detached so that destroying the restored directory does not take the scene with it.
      ks_sn_entity_exchange(scene, nullptr, nullptr, EXCHANGE_DETACH);
    }
    _KtEntity *root = ks_sn_directory_create(ks_sn_messages_get_std_name(kSnNameRoot),
                                             ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
    if (root && !KI_FAILED(sn_session_attach(r, root))) {
      r->root_directory = root;
      // The materials move into the new root and are then entered as the session's material
      // repository; both must succeed.
      ok = !KI_FAILED(ks_sn_entity_exchange(materials, root, nullptr, kMoveKeeping)) &&
           !ks_sn_entity_table_set_entity(&r->created_repositories, KI_ENTITY_TYPE_MATERIAL, materials);
    } else if (root) {
      ks_sn_entity_destroy(root, KI_ENTITY_DESTROY_RELAXED);
    }
    if (scene && ok && !KI_FAILED(sn_session_attach(r, scene))) {
      ok = !KI_FAILED(sn_session_set_current_scene(r, scene, true));
    } else if (scene) {
      ok = false;
      // A scene already in the slot goes with the session entity below, so only one that is not
      // there is destroyed here.
      if (r->scene_slot != scene) ks_sn_entity_destroy(scene, KI_ENTITY_DESTROY_RELAXED);
    }
  }
  if (!ok) {
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    ks_sn_entity_destroy(restored, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  sn_session_make_missing_parts(r);
  ks_sn_session_output_message(nullptr, "Convert directory -> session\n");
  // Saved under the path that was asked for, while the restored directory still exists.
  ks_sn_entity_save(e, path, nullptr);
  ks_sn_entity_destroy(restored, KI_ENTITY_DESTROY_RELAXED);
  if (!remember(p, r)) {
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  if (!p.current) ks_sn_session_set(e);
  return e;
}

// A session, or a directory to convert, restored from the path; null when neither
// is there (nothing restored is left behind).
_KtEntity *session_from_file(KtSnSessions &p, const char *name, const char *path, bool *restored) {
  *restored = false;
  // The flag parts a path that gave nothing from one that gave something unusable; both return
  // null, but only the first lets the caller go on to a blank session.
  _KtEntity *e = restore_from(path);
  if (!e) return nullptr;
  *restored = true;
  switch (sn_type_of(e)) {
    case KI_ENTITY_TYPE_SESSION:
      // The check also binds the restored record to its entity.
      if (sn_session_of(e)) return e;
      break;
    case KI_ENTITY_TYPE_DIRECTORY: return convert_directory(p, e, name, path);
    default: break;
  }
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  return nullptr;
}

}  // namespace

_KtEntity *ks_sn_session_create(const char *name, const char *file_name) {
  KtSnSessions *p = sn_sessions();
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SESSION);
  if (!p || !c) return nullptr;
  const KtGStringFuncs *g = ks_sn_string_functions();
  if (file_name && !g->is_null(file_name)) {
    bool restored = false;
    _KtEntity *e = session_from_file(*p, name, file_name, &restored);
    // Whatever was restored settles the call: a file holding neither a session nor a convertible
    // directory gives null and not a new session.
    if (restored) return e;
  }
  char *file = existing_file(file_name);
  KtSnSession *r = record_create(*p);
  if (!r) {
    // The text belongs to this function until the record takes it over; after that record_destroy
    // frees it.
    if (file) ks_sn_string_functions()->dealloc(file);
    return nullptr;
  }
  r->file_name = file;
  char untitled[64];
  const char *entity_name = name;
  if (!name) {
    r->flags |= kSnSessUntitled;
    // The counter starts at 0 and rises with each use, so the names run "Untitled [0]", "Untitled
    // [1]" and so on.
    std::snprintf(untitled, sizeof untitled, "Untitled [%u]", p->untitled_count++);
    entity_name = ks_sn_ascii_convert(untitled);
  }
  _KtEntity *e = nullptr;
  {
    EntityFlags access(kCreateAccess);
    e = ks_sn_entity_create(entity_name, c, r);
  }
  if (!e) {
    // No entity owns the record yet, so it is destroyed directly; later failures destroy the
    // entity instead.
    record_destroy(p, r, 0);
    return nullptr;
  }
  r->entity = e;
  sn_session_attach_pre_defined(r);
  _KtEntity *root = ks_sn_directory_create(ks_sn_messages_get_std_name(kSnNameRoot), ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
  if (root && !KI_FAILED(sn_session_attach(r, root)))
    r->root_directory = root;
  else if (root)
    ks_sn_entity_destroy(root, KI_ENTITY_DESTROY_RELAXED);
  // Without a scene unit a session has no scene.
  const bool scenes = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SCENE) != nullptr;
  if (scenes) {
    if (_KtEntity *scene = ks_sn_scene_create_default(std_name(kSnNameScene).c_str(), std_name(kSnNameStudio).c_str(),
                                                      std_name(kSnNameScenery).c_str())) {
      // The attach does not fill scene_slot; sn_session_set_current_scene is the step that makes
      // the scene current.
      if (KI_FAILED(sn_session_attach(r, scene))) {
        ks_sn_entity_destroy(scene, KI_ENTITY_DESTROY_RELAXED);
      } else if (KI_FAILED(sn_session_set_current_scene(r, scene, true))) {
        // If the slot took the scene despite the failure it stays with the session; otherwise it
        // is cut loose and destroyed here.
        if (r->scene_slot != scene) {
          scene->parent = nullptr;
          ks_sn_entity_destroy(scene, KI_ENTITY_DESTROY_RELAXED);
        }
      }
    }
  }
  sn_session_make_missing_parts(r);
  // Made read-only only after the scene and the other parts are in place.
  if (r->root_directory) sn_session_set_writable(r->root_directory, false);
  // A root directory is required, and a scene too when the scene class is registered. The
  // controllers may be missing.
  if (!r->root_directory || (scenes && !r->scene_slot)) {
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  // The file a new session is named after is one that could not be read as a
  // session: it is written only when the session is saved, never over at once.
  if (!remember(*p, r)) {
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    return nullptr;
  }
  // The first session becomes current by itself; later ones leave the current session alone.
  if (!p->current) ks_sn_session_set(e);
  return e;
}

/* ---- lookups ---------------------------------------------------------------------------------------- */

_KtEntity *ks_sn_session_lookup(const char *name) {
  KtSnSessions *p = sn_sessions();
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (!p || !name || !f || f->is_null(name)) return nullptr;
  // The list runs newest first, so of two sessions with the same name the younger is found.
  for (KtNat32 i = 0; i < p->all.count; ++i) {
    KtSnSession *r = *slot(p->all, i);
    if (r->entity && sn_entity_compare_name(r->entity, name) == 0) return r->entity;
  }
  return nullptr;
}

_KtEntity *ks_sn_session_current(void) {
  KtSnSessions *p = sn_sessions();
  return p && p->current ? p->current->entity : nullptr;
}

KtSnSession *ks_sn_session_from_entity(_KtEntity *entity) {
  // A null entity stands for the current session, which may itself be null.
  if (!entity) {
    KtSnSessions *p = sn_sessions();
    return p ? p->current : nullptr;
  }
  return sn_session_of(entity);
}

void *ks_sn_session_get_use_view(KtSnSession *s) {
  if (!s) return nullptr;
  if (s->use_view) return s->use_view;
  KtApplContext *a = ks_sn_appl();
  // The application's default view is copied at the first request and the copy is kept, so later
  // calls give the same view. record_destroy releases it; it is null while the application has
  // none.
  if (!s->default_view && a && a->default_view) s->default_view = KiViewCopy(static_cast<KtView>(a->default_view));
  return s->default_view;
}

void *ks_sn_session_create_device(KtSnSession *s, void *a, void *b, void *c, void *d) {
  typedef void *(*Create)(_KtEntity *, void *, void *, void *, void *);
  // The session's own function comes before the module's. The module's also serves without a
  // session and then gets a null entity.
  if (s && s->create_device) return reinterpret_cast<Create>(s->create_device)(s->entity, a, b, c, d);
  KtSnModule *m = ks_sn_module();
  if (m && m->controls.create_device)
    return reinterpret_cast<Create>(m->controls.create_device)(s ? s->entity : nullptr, a, b, c, d);
  return nullptr;
}

KtStatus ks_sn_session_destroy_device(KtSnSession *s, void *a, void *b, void *c) {
  typedef KtStatus (*Destroy)(_KtEntity *, void *, void *, void *);
  if (s && s->destroy_device) return reinterpret_cast<Destroy>(s->destroy_device)(s->entity, a, b, c);
  KtSnModule *m = ks_sn_module();
  if (m && m->controls.destroy_device)
    return reinterpret_cast<Destroy>(m->controls.destroy_device)(s ? s->entity : nullptr, a, b, c);
  // With no function at either level the device cannot be destroyed, which is an error, whereas
  // create answers null.
  return kSnBad;
}

KtStatus ks_sn_session_update_primitive_attributes(KtSnSession *s, _KtEntity *entity) {
  // No session means nothing to update and counts as success, unlike a session without primitive
  // attributes.
  if (!s) return 0;
  if (!s->prim_attributes) return kSnBad;
  // Without an entity, an empty value of shader type is set first; if that fails the update is not
  // run.
  if (!entity) {
    _data none = ki::data_none();
    none.type = KI_TYPE_SHADER;
    KtEntityWord clear[2] = {0x113Du, reinterpret_cast<KtEntityWord>(&none)};
    KtStatus st = ks_sn_entity_action(s->prim_attributes, 0x8009u, clear);
    if (KI_FAILED(st)) return st;
  }
  // The entity is passed on as it came, so this action receives null after the clearing step.
  KtEntityWord run[2] = {0x170001u, reinterpret_cast<KtEntityWord>(entity)};
  return ks_sn_entity_action(s->prim_attributes, 0x13u, run);
}

