// The public calls of sessions, archives, saving, search paths, threads, text and
// device hooks, and the creators of the interface-borne entities, scenes, lights and
// primitive entities: guarded frames that check their arguments and call the
// internal operation.

#include <cstdio>
#include <cstring>

#include "kishaddb.h"
#include "sn_archive_entity.h"
#include "shading/sn_ctlif.h"
#include "shaders/sn_shade_args.h"
#include "sn_entry.h"
#include "sn_persist.h"
#include "scene/sn_primitive.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_scene.h"
#include "shading/sn_shent.h"
#include "sn_session_record.h"
#include "views/sn_session_view.h"

namespace {

// Module 11 (device and text services), when there is one.
constexpr KtNat32 kDeviceModule = 11;
constexpr KtNat32 kCreateDevice = 0xB0001u, kDestroyDevice = 0xB0002u, kTextInput = 0xB0003u,
                  kTextOutput = 0xB0004u;

bool given(const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return name && f && !f->is_null(name);
}

// The tests run in a needed order: null first, then destroyed, and only then the type. The word 1
// that stands for "no session" is not an entity's address, so callers have to sort it out before
// they come here.
bool is_session(_KtEntity *e) { return e && !sn_destroyed(e) && sn_type_of(e) == KI_ENTITY_TYPE_SESSION; }

// The session 1 stands for "no session" where a session is taken.
constexpr uintptr_t kNoSession = 1;
// A session view joins a session as its exchange by force puts it there.
constexpr KtNat32 kAttachView = EXCHANGE_DETACH | EXCHANGE_ATTACH;

// Finds a hook of the device module. The result is null when the module is not initialised, or
// when no function is registered under the id, and callers then use their fallback. The cast is
// unchecked, so F has to match the signature the hook was registered with.
template <typename F> F device_hook(KtNat32 id) {
  if (KiModuleIsInitialised(kDeviceModule, 0) != 0) return nullptr;
  return reinterpret_cast<F>(KiCallBackGet(id));
}

}  // namespace

KI_API _KtEntity *KiEntityCreateSession(const char *name, const char *file_name) {
  SnFrame frame;
  if (!frame) return nullptr;
  // A session without a name takes its file's name: no name with the file "a.txt" gives the name
  // "a.txt". When both are missing, both go on as null.
  const char *file = given(file_name) ? file_name : nullptr;
  return ks_sn_session_create(given(name) ? name : file, file);
}

KI_API _KtEntity *KiSessionLookup(const char *name) {
  SnFrame frame;
  if (!frame || !given(name)) return nullptr;
  return ks_sn_session_lookup(name);
}

KI_API KtStatus KiSessionSet(_KtEntity *session) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // The value 1 means "no session" to KiSessionViewSetSession but is refused here, and it has to
  // be tested before is_session looks into the pointer. A null session is accepted and goes on to
  // ks_sn_session_set.
  if (reinterpret_cast<uintptr_t>(session) == 1 || (session && !is_session(session))) return kSnBad;
  // Setting the session that is already current succeeds without calling the internal operation. A
  // null session does not take this way out, even when none is current.
  if (session && session == ks_sn_session_current()) return 0;
  return ks_sn_session_set(session);
}

KI_API _KtEntity *KiSessionGet(void) {
  SnFrame frame;
  return frame ? ks_sn_session_current() : nullptr;
}

KI_API _KtEntity *KiEntityCreateArchive(const char *name, const char *file_name, _KtEntity *parent) {
  SnFrame frame;
  if (!frame) return nullptr;
  const char *file = given(file_name) ? file_name : nullptr;
  // An archive needs a file or a parent, and either is enough. Unlike a session, an unnamed
  // archive does not borrow its file's name.
  if (!file && !parent) return nullptr;
  return ks_sn_archive_create(given(name) ? name : nullptr, file, parent);
}

KI_API KtStatus KiEntitySave(_KtEntity *entity, const char *file_name) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!entity) return kSnBad;
  const char *file = given(file_name) ? file_name : nullptr;
  // An archive, or the root of one, may be saved without a file name, in which case the null goes
  // to the archive's own save. Other entities must name a file, and the test below refuses them
  // without one.
  if (sn_type_of(entity) == KI_ENTITY_TYPE_ARCHIVE || ks_sn_entity_is_archive_root(entity))
    return ks_sn_archive_save(entity, file);
  // Any other entity is written to a file of its own by the entity writer.
  if (!file) return kSnBad;
  return ks_sn_entity_save(entity, file, nullptr);
}

KI_API KtStatus KiEntityWrite(_KtEntity *entity, void *stream, KtEntityStreamWriteFunc writer, KtNat32 options) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // The writer and the stream have separate defaults. A caller's own writer with no stream is
  // therefore handed the C library's stdout as its stream argument and has to cope with it.
  // KiEntityRead does the same with stdin.
  auto write = writer ? writer : sn_file_stream_write;
  return ks_sn_entity_write(entity, stream ? stream : stdout, write, options);
}

KI_API _KtEntity *KiEntityRead(void *stream, KtEntityStreamReadFunc reader, KtNat32 flags) {
  SnFrame frame;
  if (!frame) return nullptr;
  auto read = reader ? reader : sn_file_stream_read;
  return ks_sn_entity_read(stream ? stream : stdin, read, flags);
}

KI_API _KtEntity *KiEntityRestore(const char *file_name) {
  SnFrame frame;
  if (!frame || !given(file_name)) return nullptr;
  return ks_sn_entity_restore(file_name, nullptr, 0, 0);
}

KI_API KtStatus KiSessionViewSetSession(_KtEntity *view, _KtEntity *session) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!view || sn_destroyed(view) || sn_type_of(view) != KI_ENTITY_TYPE_VIEW) return kSnBad;
  // A null session means the current one, while the value 1 asks for none. When nothing is
  // current, the null case also ends in the call below that gives the view no session.
  if (!session) session = ks_sn_session_current();
  if (!session || reinterpret_cast<uintptr_t>(session) == kNoSession) return ks_sn_session_view_set_session(view, nullptr);
  if (!is_session(session)) return kSnBad;
  // The view is moved first and its record is updated only if that worked, so a failed exchange
  // does not leave the record naming a session the view never joined. On success the two statuses
  // are combined, so neither one's bits are lost.
  const KtStatus s = ks_sn_entity_exchange(view, session, nullptr, kAttachView);
  // The view's record follows its new place.
  return KI_FAILED(s) ? s : s | sn_session_view_join_session(view, session);
}

KI_API KtStatus KiApplicationModifyPath(KtNat32 kind, const char *path, KtNat32 flags, KtNat32 *index) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // Kinds 1 to 4 all select 2 and any other value selects 0: kind 3 gives 2, kind 5 gives 0. The
  // path, flags and index are passed on unchecked.
  return ks_sn_file_context_modify_path(kind >= 1 && kind <= 4 ? 2 : 0, path, flags, index);
}

KI_API KtInt32 KiApplicationGetThreadID(void) {
  SnFrame frame;
  return frame ? static_cast<KtInt32>(ks_sn_thread_get_id()) : -1;
}

// The five arguments are opaque here and go to the hook unchanged. Without a hook there is no
// fallback and the result is null, just as for a refused frame.
KI_API void *KiSessionCreateDevice(void *a, void *b, void *c, void *d, void *e) {
  SnFrame frame;
  if (!frame) return nullptr;
  auto f = device_hook<void *(*)(void *, void *, void *, void *, void *)>(kCreateDevice);
  return f ? f(a, b, c, d, e) : nullptr;
}

KI_API KtStatus KiSessionDestroyDevice(void *a, void *b, void *c, void *d) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  auto f = device_hook<KtStatus (*)(void *, void *, void *, void *)>(kDestroyDevice);
  return f ? f(a, b, c, d) : kSnBad;
}

KI_API KtInt32 KiSessionTextInput(char *buffer, KtInt32 size) {
  if (auto f = device_hook<KtInt32 (*)(char *, KtInt32)>(kTextInput)) return f(buffer, size);
  // fgets needs room for a character and the terminator, so a size of 1 or less reads nothing. The
  // count returned below includes the newline when it fitted: the line "ab" gives 3. End of input,
  // a read error and a bad buffer all give 0.
  if (!buffer || size <= 1 || !std::fgets(buffer, size, stdin)) return 0;
  return static_cast<KtInt32>(std::strlen(buffer));
}

KI_API KtStatus KiSessionTextOutput(const char *text) {
  if (auto f = device_hook<KtStatus (*)(const char *)>(kTextOutput)) return f(text);
  // Without a hook the text goes to stderr. fputs returns a negative value on failure, and that,
  // like a null text, gives the status 2.
  return text && std::fputs(text, stderr) >= 0 ? 0 : 2;
}

KI_API KtStatus KiSesmanAssert(const char *file, KtInt32 line, const char *assertion) {
  // Both texts are converted before they go into the notification. A missing text, or a conversion
  // that returns null, is replaced by a constant string, so the notification does not receive a
  // null in either place.
  const char *file_text = file ? KsStringToGString(file) : nullptr;
  const char *assertion_text = assertion ? KsStringToGString(assertion) : nullptr;
  return static_cast<KtStatus>(KiSessionNotify(nullptr, KI_NOTIFY_DEBUG, 9, nullptr,
                                               file_text ? file_text : ks_sn_string_get_constant("<unknown>"), line,
                                               assertion_text ? assertion_text : ks_sn_string_get_constant("Unknown assert")));
}

/* ---- entities made from a shader ----------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kPostClass = 0x440001u, kToneClass = 0x5000Cu, kInterfaceClass = 0x8C0001u;
constexpr KtNat32 kControlCapability = 128;

}  // namespace

// The shader of a creation call: a table index (1 to 8191) makes a new shader of the
// class, a handle must be of the class (and, for interfaces, carry the capability).
void *ks_sn_api_check_shader(void *shader, KtNat32 class_code, KtNat32 capability, bool *made) {
  *made = false;
  // The pointer argument carries two kinds of value, told apart by size. A word of 5 makes a
  // shader from table entry 5, while 0 and anything above 8191 are treated as a handle, with null
  // refused. The caller learns through the flag which case applied, because only a shader made
  // here is its to destroy.
  const uintptr_t word = reinterpret_cast<uintptr_t>(shader);
  if (word >= 1 && word <= 8191) {
    shader = ks_sn_shade_create_shader(class_code, static_cast<KtNat32>(word & 0xFFFFu));
    if (!shader) return nullptr;
    *made = true;
  } else if (!shader || ks_sn_shader_get_class(shader, nullptr, nullptr) != class_code) {
    return nullptr;
  }
  // Only interface shaders are asked for the capability, so for other classes the argument has no
  // effect. On refusal a shader made from an index is destroyed at once, while a handle stays with
  // the caller.
  if (class_code == kInterfaceClass) {
    KtBoolean has = 0;
    if (KI_FAILED(KiShaderHasCapability(shader, capability, &has)) || !has) {
      if (*made) KiShaderDestroy(static_cast<_KtShader *>(shader));
      return nullptr;
    }
  }
  return shader;
}

// The common path of the shader-based creators: take the frame, check or make the shader, then
// create the entity. The name goes to the creator as given, without the test that sessions and
// archives apply to theirs.
_KtEntity *ks_sn_api_create_checked(const char *name, void *shader, KtNat32 class_code, KtNat32 capability,
                                    _KtEntity *(*create)(const char *, void *)) {
  SnFrame frame;
  if (!frame) return nullptr;
  bool made = false;
  void *s = ks_sn_api_check_shader(shader, class_code, capability, &made);
  if (!s) return nullptr;
  _KtEntity *e = create(name, s);
  // If creation fails, a shader made here has no other holder and must be destroyed, or it would
  // leak. A handle passed in is left alone, since the caller still has it.
  if (!e && made) KiShaderDestroy(static_cast<_KtShader *>(s));
  return e;
}

KI_API _KtEntity *KiEntityCreatePostprocess(const char *name, void *shader) {
  // The 100 is not consulted for this class, because the check asks for a capability only when the
  // class is kInterfaceClass. The same holds for tone maps.
  return ks_sn_api_create_checked(name, shader, kPostClass, 100, ks_sn_postprocess_create);
}

KI_API _KtEntity *KiEntityCreateToneMap(const char *name, void *shader) {
  return ks_sn_api_create_checked(name, shader, kToneClass, 100, ks_sn_tone_map_create);
}

KI_API _KtEntity *KiEntityCreateControlInterface(const char *name, void *shader) {
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kControlCapability, ks_sn_control_interface_create);
}

/* ---- scenes, lights and primitive entities ------------------------------------------------------------- */

// Lights and light studios are made in sn_api_lights.cpp.
KI_API _KtEntity *KiEntityCreateScene(const char *name, void *shader) {
  constexpr KtNat32 kSceneCapability = 108;
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kSceneCapability, ks_sn_scene_create);
}

// Radiosity references and controls are made on the radiosity module's interfaces.
KI_API _KtEntity *KiEntityCreateRadiosityRef(const char *name, void *shader) {
  constexpr KtNat32 kRefinementCapability = 116;
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kRefinementCapability, ks_sn_radiosity_ref_create);
}

KI_API _KtEntity *KiEntityCreateRadiosityControl(const char *name, void *shader) {
  // This local constant hides the file-level one of the same name, so radiosity controls need
  // capability 222 while control interfaces need 128. Removing the line would still compile and
  // would silently check the wrong capability.
  constexpr KtNat32 kControlCapability = 222;
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kControlCapability, ks_sn_radiosity_control_create);
}

KI_API _KtEntity *KiEntityCreateScenery(const char *name, KtNat32 type) {
  SnFrame frame;
  return frame ? ks_sn_scenery_create(name, type) : nullptr;
}

namespace {

// A ring of primitive references closes when following the nodes from the first
// comes back to it, every node naming a next one.
bool closed_ring(const _pref *first) {
  // The first node must not be null, which the caller ensures by testing the data beforehand. The
  // step is taken before the comparison, so a single node pointing to itself counts as closed,
  // while a chain that ends in null does not.
  const _pref *n = first;
  do {
    if (!n->next) return false;
    n = n->next;
  } while (n != first);
  return true;
}

// These lists end in null instead of closing into a ring. An empty list passes, so a directory
// primitive can be created with null data.
bool every_node_holds_an_entity(const KtEntityRef *list) {
  for (const KtEntityRef *n = list; n; n = n->next)
    if (!n->entity) return false;
  return true;
}

}  // namespace

KI_API _KtEntity *KiEntityCreatePrimitive(const char *name, KtNat32 kind, void *data) {
  SnFrame frame;
  if (!frame || kind == 0) return nullptr;
  // The kind decides what data points to, so it has to be tested before the cast. A directory
  // takes an entity list and a list takes a primitive ring, each checked for its shape. For the
  // remaining kinds a non-null pointer is all that is asked here.
  if (kind == kSnPrimDirectory) {
    if (!every_node_holds_an_entity(static_cast<const KtEntityRef *>(data))) return nullptr;
  } else if (!data || (kind == kSnPrimList && !closed_ring(static_cast<const _pref *>(data)))) {
    return nullptr;
  }
  return ks_sn_primitive_create(name, kind, data);
}

KI_API _KtEntity *KiPrimitiveGetEntity(KtPrim *primitive, KtNat32 type) {
  SnFrame frame;
  if (!frame || !primitive || type == 0) return nullptr;
  return ks_sn_primitive_get_entity(primitive, type);
}

KI_API KtStatus KiPrimitiveSetEntity(KtPrim *primitive, KtNat32 type, _KtEntity *entity) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  // Type 0 needs an entity and takes one of any type. With another type a null entity is passed
  // on, but one that is given must have exactly that type. So type 0 with null is bad, type T with
  // null is accepted, and type T with an entity of type U is bad.
  if (!primitive || (type == 0 ? !entity : entity && sn_type_of(entity) != type)) return kSnBad;
  return ks_sn_primitive_set_entity(primitive, type, entity);
}
