// Session archives. A save writes, through the object I/O manager, two markers,
// the session entity and then the session's primitives that no primitive entity
// owns; the archive version chooses an archive or an object stream. The file is
// written beside the target and takes its place only when every write succeeded.
// A load recognises either form, and the older layouts of such files, makes the
// session current, and hands the primitives to it; a load that fails leaves no
// session behind and the current session as it was. Primitives brought in have their
// entity paths resolved, texture coordinates that carry nothing dropped and empty
// bounds of polygon meshes recomputed.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ki_file.h"
#include "ki_material.h"
#include "ki_sesman.h"
#include "kiobject.h"
#include "sn_persist.h"
#include "scene/sn_primitive.h"
#include "scene/sn_write_contents.h"
#include "sessions/sn_session.h"
#include "sessions/sn_session_kga.h"
#include "sn_entry.h"
#include "shading/sn_shent.h"

namespace {

// The object I/O manager's call interface, by id, and its controls.
constexpr KtNat32 kOpen = 0x95041Du, kClose = 0x95041Cu, kWrite = 0x950007u, kRead = 0x950008u,
                  kNextType = 0x950419u;
constexpr KtNat32 kCtlMode = 0x950001u, kCtlVersion = 0x950002u;
constexpr KtNat32 kModeAutomatic = 1, kModeStreams = 2, kModeArchives = 3;
constexpr KtNat32 kOpenRead = 1, kOpenWrite = 2;
using OpenFn = KtStatus (*)(void *, KtNat32);
using StreamFn = KtStatus (*)(void *);
using RecordFn = KtStatus (*)(void *, _lob_struct *);
using WordOutFn = KtStatus (*)(void *, KtNat32 *);

// Archive versions: above the last object-stream one an archive is written; below the
// first one this form knows nothing is.
constexpr KtNat32 kLastStreamVersion = 0x070302FFu, kFirstVersion = 0x06050300u;

// The objects of the file.
constexpr KtNat32 kMarkerType = KI_DATA_OBJECT_NAT32;
// The plain type is compared with what is read, after masking with KI_DATA_OBJECT_ID_MASK; the
// combined one below, with its reference and compression bits, is what gets written.
constexpr KtNat32 kPrimitiveType = 0x20001u;
constexpr KtNat32 kPrimitiveObject = kPrimitiveType | KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_COMPRESSED;
constexpr KtNat32 kMarkerPrimitiveList = 2, kMarkerPrimitives = 3;
constexpr KtNat32 kEndOfStream = KI_DATA_OBJECT_END;

// Entity reads: the stream is open and stays open.
constexpr KtNat32 kReadSession = kSnReadCurrentOwner | kSnReadOpen | kSnReadKeepOpen;
constexpr KtNat32 kWriteSession = kSnWriteOpen | kSnWriteKeepOpen;

constexpr const char *kPathsName = "kisesman:%s:%d";
constexpr KtNat32 kPathsNumber = 355;
constexpr KtNat32 kPathsWords = 128;
// 128 words of 4 bytes give a block of 512 bytes that holds the material path and then the
// texture-space path. Two times kSnEntityPathBytes must not exceed it, since split_paths reads
// that much from a block and from kZeroPaths.
constexpr KtNat32 kPathsBlock = kPathsWords * 4;
constexpr KtNat32 kAssociationsCode = KI_PROPERTY_CODE(KI_ENTITY_PRIMITIVE, 330);
constexpr KtNat32 kMaterialVar = KI_ENTITY_VAR_MATERIAL, kTextureSpaceVar = KI_ENTITY_VAR_TEXTURE_SPACE;
constexpr KtNat32 kPrimVarGeometry = kSnPrimVarGeometry;
constexpr KtNat32 kMakeIcon = 0x8001u;

constexpr KtNat32 kMessageDebug = 2, kMessageWarning = 4, kMessageNoEntity = 216;
constexpr KtNat32 kMostVertices = 10;
constexpr KtFloat kCoordinateLimit = 10000.0f;
constexpr KtNat32 kPathSearch = 0x100000Eu;  // exact, references, any root, hidden
constexpr KtNat32 kNameSearch = KI_SEARCH_EXACT | KI_SEARCH_HIDDEN;

// Shared by every caller of paths_default, which hands it out through a const_cast. Nobody may
// write through that pointer: the array is constant and stands for two empty paths.
const KtNat32 kZeroPaths[kPathsWords] = {};

std::atomic<KtNat32> g_counter{256};

// The primitives met in the current update pass.
struct Visited {
  // One list serves the whole process and is reached through KsSessionUniquePrim, which takes the
  // lock for each single lookup or clearing, not for a whole pass.
  std::mutex lock;
  std::unordered_set<const void *> met;
};
Visited &visited() {
  static Visited v;
  return v;
}

// The list is a ring and the pointer given is its last node, so the walk starts at list->next and
// ends after list itself. With nodes A, B, C and list at C, f sees A, B, C. The next node is
// fetched before f runs, so f may change the link of the node it is called for.
template <typename F> void each_prim(_pref *list, F &&f) {
  if (!list) return;
  for (_pref *n = list->next;;) {
    _pref *next = n->next;
    const bool last = n == list;
    f(static_cast<KtPrim *>(n->datum));
    if (last) return;
    n = next;
  }
}

/* ---- the entity-paths property ------------------------------------------------------------------------------- */

char *paths_of(KtPrim *prim, void *block) {
  // Finds the block through the offset that the primitive's contents give for the property. The
  // result points into the given block and is null when the primitive, the block or the property
  // is absent; callers test it for that.
  const KtInt32 offset = prim && block ? KiContentsFindOffset(prim->contents, kSnEntityPathsCode) : -1;
  return offset >= 0 ? static_cast<char *>(block) + offset : nullptr;
}

KtStatus paths_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (char *p = paths_of(prim, block)) std::memset(p, 0, kPathsBlock);
  return 0;
}

KtStatus paths_default(KtPrim *, _data *value) {
  if (!value) return kSnBad;
  *value = ki::data_none();
  value->type = KI_TYPE_NAT32_PTR;
  value->value.ptr = const_cast<KtNat32 *>(kZeroPaths);
  return 0;
}

KtStatus paths_copy(KtPrim *source, KtPrim *target) {
  // The offsets are looked up separately, since source and target may have different contents. If
  // either lacks the property nothing is copied and the call still succeeds.
  const char *from = source ? paths_of(source, source->properties) : nullptr;
  char *to = target ? paths_of(target, target->properties) : nullptr;
  if (from && to) std::memmove(to, from, kPathsBlock);
  return 0;
}

// The two paths of a block, each cut at its last byte.
void split_paths(const char *block, char *material, char *texture_space) {
  // The paths are copied out because callers go on to cut them or to remove the block they came
  // from. The last byte of each is overwritten with the terminator, so a path that fills its half
  // loses its final character instead of running on.
  std::memcpy(material, block, kSnEntityPathBytes);
  std::memcpy(texture_space, block + kSnEntityPathBytes, kSnEntityPathBytes);
  material[kSnEntityPathBytes - 1] = texture_space[kSnEntityPathBytes - 1] = '\0';
}

KtStatus paths_debug(KtPrim *prim) {
  const char *block = prim ? paths_of(prim, prim->properties) : nullptr;
  char material[kSnEntityPathBytes], texture_space[kSnEntityPathBytes];
  split_paths(block ? block : reinterpret_cast<const char *>(kZeroPaths), material, texture_space);
  char text[3 * kSnEntityPathBytes];
  // (The message brings the last newline.)
  std::snprintf(text, sizeof text, "   Material:  \"%s\"\n   Tex-Space: \"%s\"", material, texture_space);
  sn::notify(nullptr, KI_NOTIFY_DEBUG, kMessageDebug, nullptr, static_cast<const char *>(text));
  return 0;
}

/* ---- texts --------------------------------------------------------------------------------------------------- */

// A plain (UTF-8) text in the session manager's string form, or null.
const char *session_text(const char *text) {
  // The text is returned unchanged when the string form is UTF-8, ASCII or multibyte, so the
  // result may be the argument itself. In other forms it comes from the conversion and can be
  // null, which callers check.
  const KtNat32 type = ks_sn_string_type();
  if (type == KI_GSTRING_UTF8 || type == KI_GSTRING_ASCII || type == KI_GSTRING_MULTIBYTE) return text;
  return KsGStringConvert(text, KI_GSTRING_UTF8, type);
}

void tell_missing(const char *what, const char *path) {
  char text[2 * kSnEntityPathBytes];
  std::snprintf(text, sizeof text, "Could not find %s for \"%s\"", what, path);  // the message ends the line
  sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageWarning, nullptr, static_cast<const char *>(text));
}

/* ---- searches ------------------------------------------------------------------------------------------------ */

_KtEntity *first_found(_KtEntity *root, const char *name, _KtMask mask, KtInt32 depth, KtNat32 flags) {
  const char *text = name ? session_text(name) : nullptr;
  if (!text) return nullptr;
  KtEntitySearch search{text, 0, mask, KI_MASK_ALL, nullptr, depth, 1, flags};
  return sn_entity_search_first(root, &search);
}

// An entity of the classes by its path (which begins with its session's name), in
// any session.
_KtEntity *by_path(const char *path, _KtMask mask) {
  // Sessions are tried in the order of p->all and the first match wins, so of two sessions in
  // which the same path can be found the earlier one supplies the entity. Records without an
  // entity are passed over.
  KtSnSessions *p = sn_sessions();
  for (KtNat32 i = 0; p && i < p->all.count; ++i) {
    const KtSnSession *s = *static_cast<KtSnSession **>(ks_sn_variable_array_at(&p->all, i));
    if (_KtEntity *e = s && s->entity ? first_found(s->entity, path, mask, -1, kPathSearch) : nullptr) return e;
  }
  return nullptr;
}

/* ---- the update ------------------------------------------------------------------------------------------------ */

bool holds(KtPrim *prim, KtNat32 code) { return KiContentsFindOffset(KiPrimitiveGetContents(prim), code) >= 0; }

// For properties whose value is itself a pointer: the query yields the address where that pointer
// is stored, hence the second dereference. A failed query and a stored null both come back as
// null.
void *pointer_property(KtPrim *prim, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, code, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<void **>(v.value.ptr);
}

void remove_property(KtPrim *prim, KtNat32 code) {
  const KtNat32 codes[2] = {code, 0};
  ks_sn_primitive_remove_props(prim, codes);
}

KtStatus resolve_paths(_KtEntity *session, KtPrim *prim) {
  // With a paths property, each path is turned into an entity link. Without one, a primitive that
  // has the associations property gets the material and the texture space held by its linked
  // entities. The two ways exclude each other, as the first returns early.
  KtStatus st = 0;
  if (holds(prim, kSnEntityPathsCode)) {
    char material[kSnEntityPathBytes], texture_space[kSnEntityPathBytes];
    split_paths(paths_of(prim, prim->properties), material, texture_space);
    const struct {
      char *path;
      KtNat32 type;
    } slots[] = {{material, KI_ENTITY_TYPE_MATERIAL}, {texture_space, KI_ENTITY_TYPE_TEXTURE_SPACE}};
    for (const auto &s : slots) {
      if (!s.path[0]) continue;
      // An entity already present in some session is linked directly. Otherwise
      // ks_sn_kga_restore_entity tries to make one, and its status, which can be the non-failing 2
      // for something not found, is merged into the result.
      if (_KtEntity *found = by_path(s.path, ks_sn_mask(s.type)))
        st |= ks_sn_primitive_set_entity(prim, s.type, found);
      else
        st |= ks_sn_kga_restore_entity(session, prim, s.path, s.type);
    }
    // The property goes even when a path could not be resolved, so a later pass does not try the
    // same paths again. The local copies made above stay valid after it.
    remove_property(prim, kSnEntityPathsCode);
    return st;
  }
  if (!holds(prim, kAssociationsCode)) return 0;
  _data v = ki::data_none();
  if (_KtEntity *m = ks_sn_primitive_get_slot_entity(prim, KI_ENTITY_TYPE_MATERIAL))
    if (ks_sn_entity_get_variable(m, kMaterialVar, &v) == 0 && v.value.ptr)
      st |= KiPrimitiveSetMaterial(prim, static_cast<KtMaterial *>(v.value.ptr));
  // Cleared again so that a value left from the material query cannot be taken for the texture
  // space.
  v = ki::data_none();
  if (_KtEntity *t = ks_sn_primitive_get_slot_entity(prim, KI_ENTITY_TYPE_TEXTURE_SPACE))
    if (ks_sn_entity_get_variable(t, kTextureSpaceVar, &v) == 0 && v.value.ptr)
      st |= KiPrimitiveSetTextureSpace(prim, static_cast<struct _KtShader *>(v.value.ptr));
  return st;
}

bool carries_coordinates(const KtFloat *uv) {
  if (!uv || (uv[0] == 0.0f && uv[1] == 0.0f)) return false;
  // The test is written as a negated range check so that a NaN, which fails every comparison, is
  // rejected too. The limits are exclusive: (0, 0.5) counts as coordinates, while (0, 0) and
  // (10000, 1) do not.
  for (int k = 0; k < 2; ++k)
    if (!(uv[k] > -kCoordinateLimit && uv[k] < kCoordinateLimit)) return false;
  return true;
}

void check_texture_coordinates(KtPrim *prim) {
  if (!holds(prim, KI_VERT_PROPERTY_TEXCOORDS)) return;
  auto *first = static_cast<KtVert *>(pointer_property(prim, KI_PRIM_PROPERTY_VERTS));
  KtVert *v = first;
  // One vertex with usable coordinates is enough to keep the property. At most ten are looked at,
  // which bounds the cost on large meshes, and the walk ends sooner when the ring comes back to
  // its first vertex. A triangle is therefore examined three times, not ten.
  for (KtNat32 n = 0; v && n < kMostVertices; ++n) {
    _data uv = ki::data_none();
    if (KiVertexGetProperty(prim, v, KI_VERT_PROPERTY_TEXCOORDS, &uv) == 0 &&
        carries_coordinates(static_cast<const KtFloat *>(uv.value.ptr)))
      return;
    _data next = ki::data_none();
    if (KiVertexGetProperty(prim, v, KI_VERT_PROPERTY_NEXT, &next) != 0 || !next.value.ptr) break;
    v = *static_cast<KtVert **>(next.value.ptr);
    if (v == first) break;
  }
  remove_property(prim, KI_VERT_PROPERTY_TEXCOORDS);
}

void check_bounds(KtPrim *prim) {
  if (!holds(prim, KI_PRIM_PROPERTY_BOUNDS)) return;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_BOUNDS, &v) != 0 || !v.value.ptr) return;
  const auto *b = static_cast<const KtFloat *>(v.value.ptr);
  // A single non-zero value among the six means real bounds, and they are left alone. Only an
  // all-zero box is reset, so the property itself stays in the primitive's contents.
  for (int k = 0; k < 6; ++k)
    if (b[k] != 0.0f) return;
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_BOUNDS);
}

KtStatus update(_KtEntity *session, _pref *list, KtNat32 flags) {
  // Children of children are followed as deep as a tree of primitives goes, not
  // around a primitive that holds itself (the visited list stops that).
  KtStatus st = 0;
  // The primitives are gathered before any is touched, so changes made to them below cannot
  // disturb the walk through the ring.
  std::vector<KtPrim *> prims;
  each_prim(list, [&](KtPrim *p) { prims.push_back(p); });
  for (KtPrim *p : prims) {
    // Null entries and primitives already met are skipped. A primitive reached through two parents
    // is thus handled once, and a cycle ends here.
    if (!p || !KsSessionUniquePrim(p)) continue;
    const KtNat32 kind = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
    // A group gets no treatment of its own and is just a way to its children. An instance is both
    // treated and descended into, and bounds are checked for meshes alone.
    if (kind != KI_PRIM_TYPE_GROUP) {
      if (flags & kSnKgaPaths) st |= resolve_paths(session, p);
      if (flags & kSnKgaTexCoords) check_texture_coordinates(p);
      if ((flags & kSnKgaBounds) && kind == KI_PRIM_TYPE_MESH) check_bounds(p);
    }
    if (kind == KI_PRIM_TYPE_GROUP || kind == KI_PRIM_TYPE_INSTANCE)
      if (auto *children = static_cast<_pref *>(pointer_property(p, KI_PRIM_PROPERTY_PREFS)))
        st |= update(session, children, flags);
  }
  return st;
}

// The update between two resets of the visited list.
KtStatus update_pass(_KtEntity *session, _pref *list, KtNat32 flags) {
  // The first reset keeps leftovers of an earlier pass from hiding primitives. The second matters
  // because the list holds bare addresses: a primitive created later at the address of a freed one
  // would count as already met.
  KsSessionUniquePrim(nullptr);
  const KtStatus st = update(session, list, flags);
  KsSessionUniquePrim(nullptr);
  return st;
}

/* ---- the object I/O manager ---------------------------------------------------------------------------------- */

KtStatus object_open(void *stream, KtNat32 flags) {
  // The entry point is looked up by its id on each call. When none is registered the operation
  // reports kSnBad, as do the wrappers below.
  auto f = ki::callback<OpenFn>(kOpen);
  return f ? f(stream, flags) : kSnBad;
}

KtStatus object_close(void *stream) {
  auto f = ki::callback<StreamFn>(kClose);
  return f ? f(stream) : kSnBad;
}

KtStatus object_write(void *stream, _lob_struct *record) {
  auto f = ki::callback<RecordFn>(kWrite);
  return f ? f(stream, record) : kSnBad;
}

KtStatus object_read(void *stream, _lob_struct *record) {
  // Zeroed first, so fields that the manager does not fill read as null or 0. read_primitives
  // depends on this when it tests for a primitive without a value.
  std::memset(record, 0, sizeof *record);
  auto f = ki::callback<RecordFn>(kRead);
  return f ? f(stream, record) : kSnBad;
}

KtStatus next_type(void *stream, KtNat32 *type) {
  auto f = ki::callback<WordOutFn>(kNextType);
  return f ? f(stream, type) : kSnBad;
}

KtStatus write_word(void *stream, KtNat32 word) {
  _lob_struct record;
  std::memset(&record, 0, sizeof record);
  record.type = kMarkerType;
  record.value.nat32 = word;
  return object_write(stream, &record);
}

KtStatus read_word(void *stream, KtNat32 *word) {
  _lob_struct record;
  const KtStatus st = object_read(stream, &record);
  if (KI_FAILED(st)) return st;
  // Extra bits in the type are masked off before the comparison. The caller's word is written only
  // when the object really is a marker, so on failure it keeps its old value.
  if ((record.type & KI_DATA_OBJECT_ID_MASK) != kMarkerType) return kSnBad;
  *word = record.value.nat32;
  return 0;
}

// The I/O mode, put back when the scope ends.
class IoMode {
 public:
  IoMode() : status_(KiControlGet(kCtlMode, &saved_)) {}
  ~IoMode() {
    // Restores only what was really read: when the constructor's query failed, saved_ holds
    // nothing worth setting.
    if (status_ == 0) KiControlSet(kCtlMode, &saved_);
  }
  IoMode(const IoMode &) = delete;
  IoMode &operator=(const IoMode &) = delete;
  KtStatus status() const { return status_; }
  KtStatus set(KtNat32 mode) {
    _data v = ki::data_nat32(mode);
    v.type = KI_TYPE_ENUM;
    return KiControlSet(kCtlMode, &v);
  }

 private:
  // Must stay declared before status_. Members are initialised in order of declaration, and the
  // query that fills saved_ runs in the initialiser of status_; the other way round, data_none
  // would overwrite the mode just read.
  _data saved_ = ki::data_none();
  KtStatus status_;
};


/* ---- saving ---------------------------------------------------------------------------------------------------- */

// References to the primitives of the session's list that no primitive entity owns.
KtStatus free_primitives(_KtEntity *session, _pref **out) {
  *out = nullptr;
  _data v = ki::data_none();
  // A session without the variable simply has no free primitives: success with an empty list.
  if (ks_sn_entity_get_variable(session, kSnSessVarPrimList, &v) != 0) return 0;
  KtStatus st = 0;
  each_prim(static_cast<_pref *>(v.value.ptr), [&](KtPrim *p) {
    if (KI_FAILED(st) || !p || ks_sn_primitive_get_entity(p, KI_ENTITY_TYPE_PRIMITIVE)) return;
    _pref *node = KiPrimitiveReferenceCreate(p);
    if (!node) {
      st = kSnNoMemory;
      return;
    }
    *out = KiPrimitiveReferenceAppend(*out, node);
  });
  if (KI_FAILED(st)) {
    // Destroyed with 0 because the primitives still belong to the session. Lists whose primitives
    // were read or copied for them are destroyed with 1.
    KiPrimitiveReferenceDestroy(*out, 0);
    *out = nullptr;
  }
  return st;
}

KtStatus write_primitives(void *stream, _pref *list) {
  KtSnWriteContents scope;
  KtStatus st = 0;
  // An error cannot leave the walk from inside the callback, so after the first failure the
  // remaining calls return at once and the status is checked afterwards.
  each_prim(list, [&](KtPrim *p) {
    if (KI_FAILED(st)) return;
    _lob_struct record;
    std::memset(&record, 0, sizeof record);
    record.type = kPrimitiveObject;
    record.value.ptr = p;
    record.by_reference = 1;
    st = object_write(stream, &record);
  });
  if (KI_FAILED(st)) return st;
  // A last object of the same type with no value closes the sequence; read_primitives stops on it
  // when loading an object stream.
  _lob_struct end;
  std::memset(&end, 0, sizeof end);
  end.type = kPrimitiveObject;
  end.by_reference = 1;
  return object_write(stream, &end);
}

KtStatus write_archive(FILE *file, void *data) {
  auto *session = static_cast<_KtEntity *>(data);
  // Called back by ks_sn_file_write_beside with the open file. The steps are chained on st, so the
  // first failure skips all later writes, while the reference list and the object stream are still
  // released.
  KtStatus st = object_open(file, kOpenWrite);
  if (KI_FAILED(st)) return st;
  st = KsEntityWriteSetVersion(0);
  _pref *prims = nullptr;
  if (!KI_FAILED(st)) st = free_primitives(session, &prims);
  if (!KI_FAILED(st)) st = write_word(file, kMarkerPrimitives);
  // The second word says whether primitives follow the session. A session without free ones is
  // written as 3, 0 and the session entity, and the loader then stops after the session.
  if (!KI_FAILED(st)) st = write_word(file, prims ? 1u : 0u);
  if (!KI_FAILED(st)) st = ks_sn_entity_write(session, file, nullptr, kWriteSession);
  if (!KI_FAILED(st) && prims) st = write_primitives(file, prims);
  KiPrimitiveReferenceDestroy(prims, 0);
  // Closing happens after a failed write as well. The earlier error takes precedence, but a failed
  // close alone also fails the save, so an incomplete file does not replace the target.
  const KtStatus closed = object_close(file);
  return KI_FAILED(st) ? st : (KI_FAILED(closed) ? closed : st);
}

KtStatus save(_KtEntity *session, const char *file_name) {
  ks_sn_kga_declare_paths();
  if (!session || sn_destroyed(session) || sn_type_of(session) != KI_ENTITY_TYPE_SESSION || !file_name) return kSnBad;
  // Changes the I/O mode for this save alone; the destructor puts the old one back on each of the
  // returns below.
  IoMode mode;
  if (mode.status() != 0) return mode.status();
  _data version = ki::data_none();
  if (const KtStatus st = KiControlGet(kCtlVersion, &version)) return st;
  const KtNat32 v = version.value.nat32;
  // Examples: 0x07030300 is above the last stream version and gives an archive, 0x070302FF and
  // 0x06050300 give an object stream, and 0x060502FF is refused before any file is touched.
  if (v <= kLastStreamVersion && v < kFirstVersion) return kSnBad;
  if (const KtStatus st = mode.set(v > kLastStreamVersion ? kModeArchives : kModeStreams)) return st;
  return ks_sn_file_write_beside(file_name, write_archive, session);
}

/* ---- loading --------------------------------------------------------------------------------------------------- */

// The primitives that follow a session: one primitive list (marker 2), or primitives
// up to one without a value. An archive holds no element for an object without a
// value: its primitives end with the archive.
KtStatus read_primitives(void *stream, KtNat32 marker, _pref **out) {
  *out = nullptr;
  _lob_struct record;
  if (marker == kMarkerPrimitiveList) {
    KtStatus st = object_read(stream, &record);
    if (KI_FAILED(st)) return st;
    if ((record.type & KI_DATA_OBJECT_ID_MASK) != KI_DATA_OBJECT_PRIM_LIST) return kSnBad;
    *out = static_cast<_pref *>(record.value.ptr);
    return 0;
  }
  for (;;) {
    KtStatus st = object_read(stream, &record);
    const KtNat32 type = record.type & KI_DATA_OBJECT_ID_MASK;
    // Both endings count as success: the end of the archive, and a primitive object without a
    // value. The list collected so far, possibly still null, is the result.
    if (!KI_FAILED(st) && (type == kEndOfStream || (type == kPrimitiveType && !record.value.ptr))) return 0;
    if (!KI_FAILED(st) && type != kPrimitiveType) st = kSnBad;
    _pref *node = KI_FAILED(st) ? nullptr : KiPrimitiveReferenceCreate(static_cast<KtPrim *>(record.value.ptr));
    if (!KI_FAILED(st) && !node) {
      // No node holds this primitive, so destroying the list below would not reach it and it has
      // to be destroyed by itself.
      KiPrimitiveDestroy(static_cast<KtPrim *>(record.value.ptr));
      st = kSnNoMemory;
    }
    if (KI_FAILED(st)) {
      // Everything read so far goes with the list, primitives included, since the session has not
      // received any of them yet.
      KiPrimitiveReferenceDestroy(*out, 1);
      *out = nullptr;
      return st;
    }
    *out = KiPrimitiveReferenceAppend(*out, node);
  }
}

bool is_session(_KtEntity *e) { return e && !sn_destroyed(e) && sn_type_of(e) == KI_ENTITY_TYPE_SESSION; }

// A file that begins with its markers.
KtStatus read_marked(void *stream, const char *path, _KtEntity **session) {
  // The session is handed out through the parameter as soon as it is read, even if a later step
  // fails, because load needs it to destroy what was read.
  KtNat32 marker = 0, flag = 0;
  KtStatus st = read_word(stream, &marker);
  if (!KI_FAILED(st)) st = read_word(stream, &flag);
  if (KI_FAILED(st)) return st;
  *session = ks_sn_entity_read(stream, nullptr, kReadSession);
  if (!is_session(*session)) return kSnBad;
  ks_sn_session_set(*session);
  ks_sn_file_context_modify_path(0, path, 0x5u, nullptr);
  // Only bit 0 of the second word counts. The first word, the marker, chooses how read_primitives
  // takes the primitives: 2 means one list object, any other value single primitives.
  if (!(flag & 1u)) return 0;
  _pref *prims = nullptr;
  st = read_primitives(stream, marker, &prims);
  if (KI_FAILED(st)) return st;
  return ks_sn_kga_set_primitives(*session, 1, prims);
}

// Copies of the primitives of a list, for the session to own.
KtStatus copies_of(_pref *list, _pref **out) {
  *out = nullptr;
  // Copies are needed because the originals come from the holder, which read_unmarked destroys. On
  // failure the partial list goes together with its copies.
  KtStatus st = 0;
  each_prim(list, [&](KtPrim *p) {
    if (KI_FAILED(st) || !p) return;
    KtPrim *copy = KiPrimitiveCopy(p, nullptr);
    _pref *node = copy ? KiPrimitiveReferenceCreate(copy) : nullptr;
    if (!node) {
      // Without a node the copy belongs to no list yet and must be destroyed here.
      if (copy) KiPrimitiveDestroy(copy);
      st = kSnNoMemory;
      return;
    }
    *out = KiPrimitiveReferenceAppend(*out, node);
  });
  if (KI_FAILED(st)) {
    KiPrimitiveReferenceDestroy(*out, 1);
    *out = nullptr;
  }
  return st;
}

// The oldest layout: the session and an entity whose geometry holds the primitives.
KtStatus read_unmarked(void *stream, const char *path, KtNat32 flags, _KtEntity **session) {
  *session = ks_sn_entity_read(stream, nullptr, kReadSession);
  if (!is_session(*session)) return kSnBad;
  _KtEntity *holder = ks_sn_entity_read(stream, nullptr, kReadSession);
  if (!holder) return kSnBad;
  // Bit 0 of the flags leaves the current session unchanged. The flag reaches only this layout;
  // read_marked makes its session current regardless.
  if (!(flags & 1u)) ks_sn_session_set(*session);
  ks_sn_file_context_modify_path(0, path, 0x5u, nullptr);
  _data v = ki::data_none();
  KtStatus st = ks_sn_entity_get_variable(holder, kPrimVarGeometry, &v);
  auto *prim = st == 0 ? static_cast<KtPrim *>(v.value.ptr) : nullptr;
  if (!prim) st = kSnBad;
  if (!KI_FAILED(st)) st = ks_sn_entity_exchange(holder, *session, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH);
  if (!KI_FAILED(st)) {
    // The children of the geometry are preferred, and the expansion serves when the primitive has
    // none.
    _pref *expansion = KiPrimitiveExpand(prim, nullptr, 2);
    auto *children = static_cast<_pref *>(pointer_property(prim, KI_PRIM_PROPERTY_PREFS));
    if (!children) children = expansion;
    if (children) {
      // Runs before the copies are taken, so that they already carry the resolved materials and
      // the corrected properties. Its status is not merged into st: a material that cannot be
      // found does not fail the load.
      update_pass(*session, children, kSnKgaAll);
      _pref *own = nullptr;
      st = copies_of(children, &own);
      if (!KI_FAILED(st)) st = ks_sn_kga_set_primitives(*session, 0, own);
    }
    if (expansion && expansion != children) KiPrimitiveReferenceDestroy(expansion, 0);
  }
  // The holder was only the carrier of the primitives.
  ks_sn_entity_destroy(holder, KI_ENTITY_DESTROY_RELAXED);
  return st;
}

_KtEntity *load(const char *file_name, KtNat32 flags) {
  if (!file_name || KI_FAILED(ks_sn_kga_declare_paths())) return nullptr;
  IoMode mode;
  if (mode.status() != 0 || mode.set(kModeAutomatic) != 0) return nullptr;
  FILE *file = KiFileOpenExtended(file_name, KI_FILE_READ, reinterpret_cast<void *>(uintptr_t{0x1000000u}));
  if (!file) return nullptr;
  ks_sn_file_context_modify_path(0, file_name, 0x10005u, nullptr);
  if (KI_FAILED(object_open(file, kOpenRead))) {
    KiFileClose(file);
    return nullptr;
  }
  // Noted before any read, because the readers change the current session and a failed load has to
  // return to this one.
  _KtEntity *previous = ks_sn_session_current();
  _KtEntity *session = nullptr;
  KtNat32 type = 0;
  // Looks at the type of the first object while leaving it in the stream; read_marked reads that
  // same marker again as its first word. A marker means the marked layout, an end an empty file,
  // and anything else the oldest layout.
  KtStatus st = next_type(file, &type);
  if (KI_FAILED(st)) {
    const char *shown = ks_sn_string_to_utf8(file_name);
    sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageNoEntity, nullptr, shown ? shown : "");
  } else if ((type & KI_DATA_OBJECT_ID_MASK) == kMarkerType) {
    st = read_marked(file, file_name, &session);
  } else if ((type & KI_DATA_OBJECT_ID_MASK) != kEndOfStream) {
    st = read_unmarked(file, file_name, flags, &session);
  } else {
    st = kSnBad;
  }
  object_close(file);
  KiFileClose(file);
  if (!KI_FAILED(st)) return session;
  // Nothing of a failed load stays: the session read goes, the one before is current again.
  if (session) {
    // The session must stop being current before it is destroyed, or the current session would
    // refer to a destroyed entity.
    if (ks_sn_session_current() == session) ks_sn_session_set(nullptr);
    ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_RELAXED);
  }
  // The earlier session is made current again only if it still exists. When there was none before,
  // null is set.
  if (ks_sn_session_current() != previous && (!previous || !sn_destroyed(previous))) ks_sn_session_set(previous);
  return nullptr;
}

}  // namespace

/* ---- the unit's interface ---------------------------------------------------------------------------------------------- */

KtStatus ks_sn_kga_declare_paths(void) {
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, kPathsName, "entity-paths", static_cast<int>(kPathsNumber));
  // The number after the last colon is cut off for the comparison: the name built is
  // kisesman:entity-paths:355, and the registered one must read exactly kisesman:entity-paths.
  const char *stored_end = std::strrchr(wanted, ':');
  // Repeated calls are cheap and harmless: a property that is already registered is only compared
  // by name, type and word count. A different property under this code gives kSnBad, since its
  // data would be read as paths.
  if (KiPropertyEnquire(kSnEntityPathsCode, &name, &type, &count, nullptr) == 0) {
    const bool ours = name && std::strncmp(name, wanted, size_t(stored_end - wanted)) == 0 &&
                      name[stored_end - wanted] == '\0' && type == KI_TYPE_NAT32 && count == kPathsWords;
    return ours ? 0 : kSnBad;
  }
  // The registration has to yield exactly the code that the rest of this unit uses for lookups;
  // any other code counts as failure and no call-backs are set.
  if (KiPrimitiveDeclareProperty(wanted, KI_TYPE_NAT32, kPathsWords) != kSnEntityPathsCode) return kSnBad;
  KiPropertySetCallBack(kSnEntityPathsCode, KI_PROPERTY_CB_COPY, ki::as_func(paths_copy));
  KiPropertySetCallBack(kSnEntityPathsCode, KI_PROPERTY_CB_CREATE, ki::as_func(paths_create));
  KiPropertySetCallBack(kSnEntityPathsCode, KI_PROPERTY_CB_DEBUG, ki::as_func(paths_debug));
  KiPropertySetCallBack(kSnEntityPathsCode, KI_PROPERTY_CB_DEFAULT, ki::as_func(paths_default));
  return 0;
}

KtStatus ks_sn_kga_paths_debug(KtPrim *prim) { return paths_debug(prim); }

KtStatus ks_sn_kga_update_primitives(_KtEntity *session, _pref *list, KtNat32 flags) {
  // Does not reset the visited list, unlike update_pass. The caller clears it with
  // KsSessionUniquePrim(nullptr) before a new pass; otherwise primitives met earlier are skipped.
  return update(session, list, flags);
}

KtStatus ks_sn_kga_restore_entity(_KtEntity *session, KtPrim *prim, char *path, KtNat32 type) {
  if (type != KI_ENTITY_TYPE_MATERIAL && type != KI_ENTITY_TYPE_TEXTURE_SPACE) return kSnBad;
  if (!path || !prim) return kSnBad;
  // The name after the last slash, the parent path before it (a slash only at the
  // start belongs to the name).
  const char *name = path, *parent = nullptr;
  // Cuts the caller's buffer in place, so it must be writable. The path plan/materials/oak becomes
  // parent plan/materials and name oak, while /oak has no parent and keeps its slash.
  if (char *slash = std::strrchr(path, '/'); slash && slash != path) {
    *slash = '\0';
    name = slash + 1;
    parent = path;
  }
  const _KtMask mask = ks_sn_mask(type);
  if (session && first_found(session, name, mask, 0, kNameSearch)) return 0;
  const char *what = type == KI_ENTITY_TYPE_MATERIAL ? "material" : "texture-space";
  _KtEntity *made = nullptr;
  if (type == KI_ENTITY_TYPE_MATERIAL) {
    KtMaterial *m = KiPrimitiveGetMaterial(prim);
    if (!m) {
      tell_missing(what, path);
      return 2;
    }
    // The entity gets a copy, so the primitive keeps the material it already has. If no entity
    // comes of it, the copy is destroyed two steps below.
    KtMaterial *copy = KiMaterialCopy(m);
    const char *entity_name = session_text(name);
    made = copy && entity_name ? ks_sn_material_create(entity_name, copy) : nullptr;
    if (!made && copy) KiMaterialDestroy(copy);
    if (made) ks_sn_entity_action(made, kMakeIcon, nullptr);
  } else if (!KiPrimitiveGetTextureSpace(prim)) {
    tell_missing(what, path);
    return 2;
  }
  // (This system makes texture-space entities only with the shaders that carry them:
  // one named by a path alone cannot be made again.)
  _KtEntity *container = parent ? by_path(parent, KI_MASK_ALL_ENTITIES) : nullptr;
  // When the parent path is absent or leads to nothing in any session, the new entity is attached
  // to the session itself.
  if (!container) container = session;
  if (!made || !container || KI_FAILED(ks_sn_entity_exchange(made, container, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH))) {
    // An entity that found no place in a container would belong to nobody, so it is destroyed
    // before the missing entity is reported with status 2.
    if (made) ks_sn_entity_destroy(made, KI_ENTITY_DESTROY_RELAXED);
    tell_missing(what, path);
    return 2;
  }
  return 0;
}

KtStatus ks_sn_kga_set_primitives(_KtEntity *session, KtNat32 flag, _pref *list) {
  KtStatus st = ks_sn_kga_declare_paths();
  // Takes over the list: the session receives it through the action, or it is destroyed here with
  // its primitives, so the caller must not use it after either outcome. Texture coordinates are
  // checked first, while the list is still in hand.
  if (list) update_pass(session, list, kSnKgaTexCoords);
  // Each call takes its own number from the counter, beginning with 256. After the first list has
  // been set, ks_sn_kga_update_counter returns 257, and a rejected list uses up a number as well.
  KtEntityWord args[6] = {(flag & 1u) | 0x24u, g_counter.fetch_add(1), reinterpret_cast<KtEntityWord>(list)};
  const KtStatus set = ks_sn_entity_action(session, kSnSessActEditList, args);
  if (KI_FAILED(set)) {
    KiPrimitiveReferenceDestroy(list, 1);
    return set;
  }
  // A failed property declaration is reported only now, after the session has already received the
  // list.
  return KI_FAILED(st) ? st : 0;
}

KtNat32 ks_sn_kga_update_counter(void) { return g_counter.load(); }

/* ---- the call interface ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiSessionSaveToKGA(_KtEntity *session, const char *file_name) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return save(session, file_name);
}

KI_API _KtEntity *KiSessionCreateFromKGA(const char *file_name, KtNat32 flags) {
  SnFrame frame;
  if (!frame) return nullptr;
  return load(file_name, flags);
}

KI_API KtInt32 KsSessionUniquePrim(struct _prim *primitive) {
  Visited &v = visited();
  // Returns 1 when the primitive is new to the list and 0 when it was met before; null empties the
  // list and returns 1. The address is used purely as a key and is not dereferenced.
  std::lock_guard<std::mutex> hold(v.lock);
  if (!primitive) {
    v.met.clear();
    return 1;
  }
  try {
    return v.met.insert(primitive).second ? 1 : 0;
  } catch (const std::bad_alloc &) {
    return 1;  // unrecorded: met again, it is only looked at twice
  }
}
