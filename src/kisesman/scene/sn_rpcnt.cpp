// The RPC-object entity: one object of the RPC primitive module placed in a scene,
// described by an interface shader (interface class 122) held through a descriptor.
// The first update has the module make the primitive and hands it the shader; every
// reset of the shader looks its file up along the session manager's search paths.
// Without the module (call-back 0x930001 unbound) no RPC object is made or read.

#include <cstring>
#include <utility>

#include "ki_image.h"
#include "ki_journal.h"
#include "ki_session_view.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kiview.h"
#include "scene/sn_rpcnt.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_held_create.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "sn_persist.h"
#include "thumb/sn_thumb.h"

namespace {

using Record = KtSnRpcObject;

constexpr KtNat32 kType = 22;
constexpr KtNat32 kListId = 0x170033u;
constexpr KtNat32 kTag = 0x170020u, kTagImage = 0x12u, kTagDesc = 0x170065u;
constexpr KtNat32 kElementVersion = 0x07050000u;
constexpr KtNat32 kQuiet = 0x40000001u;
// Answered for ids this class does not know and for a file that is not found.
constexpr KtStatus kNoSuch = 2;
// Joined into the status of an archive read that met more than one descriptor; the first one is
// kept.
constexpr KtStatus kExtraChild = 0x20000000u;
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kRpcInterface = 122;
constexpr KtBitfield kClassFlags = 0x40000008u;  // set: the class has geometry
constexpr KtNat32 kNoWrite = 0x20000u, kJournal = 0x40000u, kEnableRequestsNothing = 0x2u;
constexpr KtNat32 kRpcModule = 147, kCbCreatePrimitive = 0x930001u;
constexpr KtNat32 kCbPrimitiveSetInterface = 0x8C0405u, kCbPrimitiveGetInterface = 0x8C0406u;
constexpr KtNat32 kOpenGLModule = 111, kCbOpenGLPrimitiveInvalidate = 0x6F000Du;
constexpr KtNat32 kPositionArg = 0x5C1u, kUpArg = 0x5C2u, kArgValue = 0x170002u, kArgFlags = 0x7u;
// rpc_save refuses an item version below 19. At 19 it writes the descriptor alone, from 20 on the
// icon follows it. rpc_restore tests the same 20, so the two must change together.
constexpr KtNat32 kFirstSavingVersion = 19, kFirstIconVersion = 20;
constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kSearchFlags = 0x50001u;  // the file must exist; the search-path contexts
constexpr KtNat32 kFormInternal = 3, kFormSystem = 4, kFormPath = 2;
constexpr size_t kNameBuffer = 12288;
using CreatePrimitive = KtPrim *(*)(void);
using SetInterface = KtStatus (*)(KtPrim *, void *);
using GetInterface = void *(*)(KtPrim *);
using PrimitiveInvalidate = KtStatus (*)(KtPrim *, KtNat32);
using FileSearch = KtStatus (*)(const char *, void *, const char **);

// The ids the get and set slots switch on. kClassIds maps the class's own ids to them, so a new
// variable needs an entry here, one in the table and a case in the slots.
enum : KtNat32 {
  kVarShader = 0x41, kVarClass = 0x47, kVarPrimitive = 0x4E, kVarInterface = 0x4F, kVarIcon = 0x8040,
  kVarIndex = 0x8045, kVarState = 0x8046, kVarPosition = 0x8048, kVarUp = 0x804A
};
struct ClassId {
  KtNat32 class_id, generic;
};
constexpr ClassId kClassIds[] = {{0x1600004, kVarShader}, {0x1600006, kVarClass},    {0x1600008, kVarPrimitive},
                                 {0x1600009, kVarInterface}, {0x1600003, kVarIcon},  {0x1608005, kVarIndex},
                                 {0x1608007, kVarState},  {0x1608002, kVarPosition}, {0x160000A, kVarUp}};
constexpr KtNat32 kActionIcon = 0x8001u, kActionIconClass = 0x1600001u, kActionEnable = 0x8010u;

// The icon: the object alone before a white background, seen from +x towards the
// origin, the view fitted to it.
constexpr KtNat32 kBackgroundClass = 0x50007u;
constexpr KtNat32 kAddChild = 0x40030000u;
constexpr KtNat32 kVarWidth = 0xB08015u, kVarHeight = 0xB08016u, kVarViewFlags = 0xB0800Bu, kVarView = 0xB0800Du,
                  kVarStandardMethod = 0xB08014u;
constexpr KtNat32 kIconViewFlags = 0x40000000u | KI_SESSION_VIEW_AUTO_FIT_VIEW, kIconExecute = 0x200004u;
constexpr KtNat32 kActionSetGeometry = 0xB08003u, kSetOwn = 4;
constexpr KtNat32 kIconUpdate =
    KI_SESSION_VIEW_UPDATE_MAIN | KI_SESSION_VIEW_UPDATE_FORCE | KI_SESSION_VIEW_UPDATE_STANDARD;

// State shared by the whole unit. initialise sets up the class and the list, update binds or drops
// the creator as the RPC module comes and goes, and terminate gives up the icon view.
struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  _KtEntity *icon_view = nullptr;  // made by the first icon
  CreatePrimitive creator = nullptr;
  char path[kNameBuffer] = {};  // the last file found, valid until the next search
  bool up = false;
};
Unit g_unit;

// Takes the descriptor over only when it succeeds. On null the caller still owns it, which is why
// rpc_copy, rpc_restore and rpc_ksa_read free the descriptor themselves.
Record *make_record(KtSnShaderDesc *d) {
  auto *r = static_cast<Record *>(sn_zalloc(g_unit.list, sizeof(Record)));
  if (!r) return nullptr;
  r->descriptor = d;
  r->icon_state = kSnIconMade;
  return r;
}

// Declared early because free_record and rpc_get_var use these before their definitions.
void *interface_of(KtPrim *p);
KtStatus set_interface(KtPrim *p, void *shader);
KtStatus create_image(Record *r, void **slot);

// The run-time shader the update made is the entity's: the primitive lets go of it
// and it goes with the primitive.
KtStatus free_record(Record *r, KtNat32 flags) {
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  KtStatus s = ks_sn_shader_desc_free(r->descriptor, flags);
  if (r->primitive) {
    // The record holds no pointer to the run-time shader, so it has to be fetched before the
    // primitive is destroyed. It is then detached, and destroyed last, so that the primitive never
    // refers to a dead shader.
    auto *run_time = static_cast<_KtShader *>(interface_of(r->primitive));
    if (run_time) set_interface(r->primitive, nullptr);
    KiPrimitiveDestroy(r->primitive);
    if (run_time) KiShaderDestroy(run_time);
  }
  if (r->icon) KiImageDestroy(static_cast<KtImage *>(r->icon));
  return s | KiFreeListDeallocate(g_unit.list, r);
}

// Null for a null primitive too, so callers may ask before the first update has made one.
void *interface_of(KtPrim *p) {
  auto get = ki::callback<GetInterface>(kCbPrimitiveGetInterface);
  return p && get ? get(p) : nullptr;
}

// Drops the flag bits of an id, then turns an id of this class into its generic one: 0x1608002
// becomes 0x8048. An id of another class type passes through unchanged. An id of this class
// missing from the table gives 0, which the slots answer with kNoSuch.
KtNat32 generic_id(KtNat32 id) {
  const KtNat32 base = id & kSnVarIdBase;
  if (sn_var_class_type(base) != kType) return base;
  for (const ClassId &c : kClassIds)
    if (c.class_id == base) return c.generic;
  return 0;
}

/* ---- the file search of the shader's reset ----------------------------------------------------- */

// The file the shader names, looked up along the session manager's search paths.
KtStatus rpc_file_search(const char *name, void *, const char **out) {
  // Static storage keeps the 12288 bytes off the stack, and each thread has its own copy.
  static thread_local char converted[kNameBuffer];
  std::memset(converted, 0, sizeof converted);
  KtStatus s = ks_sn_string_convert(converted, kFormSystem, name, kFormInternal);
  if (KI_FAILED(s)) return s;
  const char *found = nullptr;
  s = ks_sn_file_open(converted, kSearchFlags, nullptr, nullptr, &found);
  // A status with no bits beyond the low two (0 to 3) goes on; 4 or anything higher becomes
  // kNoSuch.
  if (s & ~0x3u) return kNoSuch;
  // The name changes form twice: internal to system for the search, then system to path form for
  // the answer. The caller gets a pointer into g_unit.path, not a copy.
  s = ks_sn_string_convert(g_unit.path, kFormPath, found, kFormSystem);
  if (KI_FAILED(s)) return s;
  if (out) *out = g_unit.path;
  return 0;
}

// Resets the shader with the session manager's file search in place.
KtStatus reset_with_search(_KtShader *s) {
  // The previous search is put back whatever the reset answers, so no return may come between the
  // two KsCallBackSet calls. Otherwise later searches would keep running through this unit's
  // function.
  KtFunc saved = KiCallBackGet(KI_CB_FILE_SEARCH);
  KsCallBackSet(KI_CB_FILE_SEARCH, ki::as_func(rpc_file_search));
  const KtStatus st = KiShaderReset(s);
  KsCallBackSet(KI_CB_FILE_SEARCH, saved);
  return st;
}

/* ---- class slots ------------------------------------------------------------------------------- */

KtStatus rpc_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_record(static_cast<Record *>(data), flags) : kSnBad;
}

KtStatus rpc_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<Record *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->descriptor, flags, &copy);
  if (KI_FAILED(s)) return s;
  Record *r = make_record(copy);
  if (!r) {
    // The record did not take the copied descriptor over, so it would be lost without this.
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  // The copied shader starts with a null "rpc object" argument instead of the pointer it may have
  // brought along from the source.
  if (copy->shader) {
    _data none = ki::data_ptr(nullptr);
    KiShaderSetArg(static_cast<_KtShader *>(copy->shader), "rpc object", &none);
  }
  // Each record destroys its own icon in free_record, so the image is duplicated; a shared pointer
  // would be destroyed twice.
  if (from->icon) {
    KtImage *icon = nullptr;
    KiImageDup(static_cast<KtImage *>(from->icon), &icon);
    r->icon = icon;
  }
  r->icon_state = from->icon_state;
  *out = r;  // the primitive comes with the first update
  return 0;
}

KtStatus get_arg(_KtEntity *e, Record *r, KtNat32 index, _data *out) {
  *out = ki::data_none();
  return ks_sn_shader_entity_get_attrib(e, r->descriptor, index, kArgValue, kArgFlags, out);
}

KtStatus rpc_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 generic = generic_id(id);
  // Unknown ids are turned away before the query test, and the query test comes before the null
  // test. A query thus tells whether the variable exists and needs no value.
  switch (generic) {
    case kVarShader: case kVarClass: case kVarPrimitive: case kVarInterface: case kVarIcon: case kVarIndex:
    case kVarState: case kVarPosition: case kVarUp: break;
    default: return kNoSuch;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (generic) {
    // This is the shader on the primitive, not the one in the descriptor, so it is null until the
    // first update, though the type is set even then.
    case kVarShader:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = interface_of(r->primitive);
      return 0;
    case kVarClass:
      *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->descriptor)));
      return 0;
    case kVarPrimitive: *value = ki::data_ptr(r->primitive); return 0;
    case kVarInterface: *value = ki::data_bits(kRpcInterface); return 0;
    case kVarIcon:
      // Without an icon one is made on demand while automatic icons are on; a failed
      // render answers no icon.
      if (!r->icon && ks_sn_icons_automatic() && !KI_FAILED(create_image(r, &r->icon)) && r->icon)
        r->icon_state = kSnIconMade;
      *value = ki::data_ptr(r->icon);
      return 0;
    case kVarIndex: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->descriptor)); return 0;
    case kVarState: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->descriptor)); return 0;
    // Only position and up get here, as the first switch has turned other ids away.
    default: {
      _data v = ki::data_none();
      const KtStatus s = get_arg(e, r, generic == kVarPosition ? kPositionArg : kUpArg, &v);
      // Any nonzero status leaves here, not just a failure, and the caller's value is then still
      // untouched.
      if (s) return s;
      *value = ki::data_none();
      value->type = generic == kVarPosition ? KI_TYPE_DOUBLE_POINT : KI_TYPE_DOUBLE_VECTOR;
      value->value.dpoint = KtDoublePoint{v.value.point.x, v.value.point.y, v.value.point.z};
      return 0;
    }
  }
}

KtStatus rpc_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 generic = generic_id(id);
  // Shader, class, primitive and interface can be read but not set. They give kNoSuch here even
  // for a query, so a query to this slot tells whether a variable can be written.
  switch (generic) {
    case kVarIcon: case kVarIndex: case kVarState: case kVarPosition: case kVarUp: break;
    default: return kNoSuch;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (generic) {
    case kVarIcon:
      if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
      // The record takes the given image over and destroys the one it replaces. Setting the same
      // pointer again must not destroy it, hence the comparison. Null removes the icon, and a
      // later read may then render a new one if automatic icons are on.
      if (r->icon && r->icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->icon));
      r->icon = value->value.ptr;
      r->icon_state = kSnIconUser;
      return 0;
    case kVarIndex:
      if (value->type != KI_TYPE_NAT32) return ks_sn_bad_var_type(value->type, KI_TYPE_NAT32, id);
      // Only the low 16 bits count: 0x12345 sets index 0x2345.
      return ks_sn_shader_desc_set_index(e, r->descriptor, value->value.nat32 & 0xFFFFu);
    case kVarState:
      if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
      return ks_sn_shader_desc_set_state(e, r->descriptor, value->value.bits);
    default: {
      const bool position = generic == kVarPosition;
      // The type must match exactly: a double vector is refused for the position and a double
      // point for up, before anything is written.
      const KtType want = position ? KI_TYPE_DOUBLE_POINT : KI_TYPE_DOUBLE_VECTOR;
      if (value->type != want) return ks_sn_bad_var_type(value->type, want, id);
      _data v = ki::data_none();
      v.type = position ? KI_TYPE_POINT : KI_TYPE_VECTOR;
      // The shader keeps single precision while the variable is double, so a value may come back
      // slightly changed: 0.1 reads back as about 0.1000000015.
      v.value.point = KtPoint{static_cast<KtFloat>(value->value.dpoint.x), static_cast<KtFloat>(value->value.dpoint.y),
                              static_cast<KtFloat>(value->value.dpoint.z)};
      return ks_sn_shader_entity_set_attrib(e, r->descriptor, position ? kPositionArg : kUpArg, kArgValue, kArgFlags,
                                            &v);
    }
  }
}

KtStatus set_interface(KtPrim *p, void *shader) {
  auto set = ki::callback<SetInterface>(kCbPrimitiveSetInterface);
  return set ? set(p, shader) : kSnBad;
}

// The primitive, made on the first update, carries the shader brought up to date.
KtStatus attach_new_primitive(Record *r, _KtShader *s) {
  // Without a bound creator the update ends in kSnNoMemory. Once made, the primitive is stored in
  // the record at once, so free_record releases it even if a later step here fails.
  r->primitive = g_unit.creator ? g_unit.creator() : nullptr;
  if (!r->primitive) return kSnNoMemory;
  // A new primitive may come with an interface shader of its own; it is destroyed because the
  // entity's shader takes its place.
  if (void *old = interface_of(r->primitive)) KiShaderDestroy(static_cast<_KtShader *>(old));
  KtStatus a = set_interface(r->primitive, s);
  if (KI_FAILED(a)) return a;
  // Set before the reset, so that the reset already runs with the primitive known to the shader.
  _data p = ki::data_ptr(r->primitive);
  a = KiShaderSetArg(s, "primitive", &p);
  if (KI_FAILED(a)) return a;
  return reset_with_search(s);
}

KtStatus rpc_update(_KtEntity *, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  // Null on the first update, later the shader on the primitive. The descriptor update gets the
  // address of this variable and may change it, so the code below works with what comes back, not
  // with what went in.
  void *slot = interface_of(r->primitive);
  KtInt32 state = 0;
  const KtStatus b = ks_sn_shader_desc_update(r->descriptor, &slot, &state);
  auto *s = static_cast<_KtShader *>(slot);
  KtStatus a = 0;
  // A record that has its primitive needs just the reset. Without one, the shader is attached to a
  // new primitive, and if no shader came back there is nothing to attach.
  if (r->primitive) a = s ? reset_with_search(s) : kSnBad;
  else if (s) a = attach_new_primitive(r, s);
  else a = kSnNoMemory;
  // A shader no primitive took is nobody's.
  if (s && interface_of(r->primitive) != s) KiShaderDestroy(s);
  // KiModuleIsInitialised answers 0 for a running module, as ks_sn_rpcnt_update also relies on.
  // The primitive is invalidated even when the steps above failed.
  if (r->primitive && KiModuleIsInitialised(kOpenGLModule, 0) == 0)
    if (auto invalidate = ki::callback<PrimitiveInvalidate>(kCbOpenGLPrimitiveInvalidate)) invalidate(r->primitive, 3);
  // The same 4 is reported on success and on failure; what went wrong is told by the returned
  // status alone, which joins that of the descriptor with that of the reset or attachment.
  if (status) *status = 4;
  return a | b;
}

/* ---- the icon ------------------------------------------------------------------------------------ */

// The scene of the icon view: a white "plain" background and nothing else.
KtStatus icon_scene(_KtEntity **out) {
  *out = nullptr;
  // A missing "plain" shader is answered like a failed creation, with kSnNoMemory.
  if (!KsShaderExists(kBackgroundClass, "plain")) return kSnNoMemory;
  _KtShader *white = KiShaderCreate(kBackgroundClass, "plain");
  if (!white) return kSnNoMemory;
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{1, 1, 1};
  KiShaderSetArg(white, "colour", &colour);
  _KtEntity *background = ks_sn_background_create(ks_sn_ascii_convert("$RPC icon background"), white);
  if (!background) {
    // No background was made to take the shader over, so it still belongs to this function.
    KiShaderDestroy(white);
    return kSnNoMemory;
  }
  _KtEntity *scene = ks_sn_scene_create(ks_sn_ascii_convert("$RPC icon scene"), nullptr);
  if (!scene) {
    ks_sn_entity_destroy(background, kQuiet);
    return kSnNoMemory;
  }
  // Until this succeeds neither entity holds the other, so a failure has to destroy both.
  // Afterwards the caller deals with the scene alone.
  const KtStatus s = ks_sn_entity_exchange(background, scene, nullptr, kAddChild);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(background, kQuiet);
    ks_sn_entity_destroy(scene, kQuiet);
    return s;
  }
  *out = scene;
  return 0;
}

// The session view icons render through, made at the first icon and kept until the
// unit ends.
KtStatus icon_view(_KtEntity **out) {
  *out = g_unit.icon_view;
  if (*out) return 0;
  _KtEntity *scene = nullptr;
  KtStatus s = icon_scene(&scene);
  if (KI_FAILED(s)) return s;
  KtView config = KiViewCreate();
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  // A view that cannot be set up is treated like one that could not be created: both leave config
  // null and meet in the single test for the session view below.
  if (config && KI_FAILED(KiViewSetPinhole(config, &from, &to, &up, 2, 60.0))) {
    KiViewDestroy(config);
    config = nullptr;
  }
  _KtEntity *view = config ? ks_sn_thumbnail_view_create(ks_sn_ascii_convert("$RPC icon view"), config) : nullptr;
  if (!view) {
    ks_sn_entity_destroy(scene, kQuiet);
    return kSnNoMemory;
  }
  // Width and height are equal, so icons are square. The value is filled in again for the second
  // call, which therefore does not depend on what the first left in it.
  _data side = ki::data_nat32(kSnIconSide);
  s = ks_sn_entity_set_variable(view, kVarWidth, &side);
  side = ki::data_nat32(kSnIconSide);
  s |= ks_sn_entity_set_variable(view, kVarHeight, &side);
  _data bits = ki::data_bits(kIconViewFlags);
  s |= ks_sn_entity_set_variable(view, kVarViewFlags, &bits);
  _data method = ki::data_word(KI_TYPE_ENUM, kIconExecute);
  // The status is left out on purpose of the sum: the view is kept even if this variable cannot be
  // set, whereas a failure of the size or the flags gives it up.
  ks_sn_entity_set_variable(view, kVarStandardMethod, &method);
  const KtStatus placed = ks_sn_entity_exchange(scene, view, nullptr, kAddChild);
  // A scene that was not placed is not part of the view and must be destroyed by itself. Once
  // placed, it is left to the view, which is destroyed below if a variable failed.
  if (KI_FAILED(placed)) ks_sn_entity_destroy(scene, kQuiet);
  s |= placed;
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(view, kQuiet);
    return s;
  }
  // Stored only when complete, so after a failure the next icon starts building from the
  // beginning.
  g_unit.icon_view = *out = view;
  return 0;
}

// One argument of the shader as it was before the icon, to be put back after it.
struct KeptArg {
  const char *name;
  _data value;
  // Only arguments that could be read are written back after the render.
  bool read;
};

// Renders the object alone into the slot, with its shader placed for the icon
// meanwhile: upright at the origin, unrotated and unscaled, facing the view and
// transparent. The slot keeps its image when the render fails.
KtStatus create_image(Record *r, void **slot) {
  _KtEntity *view = nullptr;
  KtStatus s = icon_view(&view);
  if (KI_FAILED(s)) return s;
  _data current = ki::data_none();
  s = ks_sn_entity_get_variable(view, kVarView, &current);
  if (KI_FAILED(s)) return s;
  // Makes the icon view's own KtView the current one before the object is handed over.
  KiViewSet(static_cast<KtView>(current.value.ptr));
  _pref *shown = KiPrimitiveReferenceCreate(r->primitive);
  if (!shown) return kSnNoMemory;
  KtEntityWord geometry[] = {kSetOwn, 0, reinterpret_cast<KtEntityWord>(shown)};
  // From here on failures are gathered in result instead of returned, so that control reaches the
  // second kActionSetGeometry below. An early return would leave this object in the view that the
  // next icon shares.
  KtStatus result = ks_sn_entity_action(view, kActionSetGeometry, geometry);
  auto *shader = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(r->descriptor));
  _data file = ki::data_none();
  if (!shader) {
    result |= kSnBad;
  } else if (const KtStatus f = KiShaderGetArg(shader, "file name", &file); KI_FAILED(f)) {
    result |= f;
  } else if (!file.value.string || !*file.value.string) {
    // With no file named there is nothing to draw: the render is skipped and the slot stays as it
    // is.
    result |= kNoSuch;
  } else if (!KI_FAILED(result)) {
    KeptArg kept[] = {{"up", {}, false},           {"position", {}, false},        {"rotation", {}, false},
                      {"scale", {}, false},        {"snap to view", {}, false},    {"view dependency", {}, false},
                      {"transparency", {}, false}};
    // Read before the first change, as the shader is the descriptor's own and the settings for the
    // icon would otherwise remain in the entity.
    for (KeptArg &k : kept) k.read = !KI_FAILED(KiShaderGetArg(shader, k.name, &k.value));
    _data placed = ki::data_none();
    placed.type = KI_TYPE_VECTOR;
    placed.value.point = KtPoint{0, 0, 1};
    KiShaderSetArg(shader, "up", &placed);
    placed.type = KI_TYPE_POINT;
    placed.value.point = KtPoint{0, 0, 0};
    KiShaderSetArg(shader, "position", &placed);
    placed = ki::data_float(1);
    KiShaderSetArg(shader, "scale", &placed);
    placed = ki::data_float(0);
    KiShaderSetArg(shader, "rotation", &placed);
    for (const auto &[name, on] : {std::pair{"snap to view", 1}, std::pair{"transparency", 1},
                                   std::pair{"view dependency", 0}}) {
      placed = ki::data_bool(static_cast<KtBoolean>(on));
      KiShaderSetArg(shader, name, &placed);
    }
    // The status is only added to the result, so the arguments are put back after a failed render
    // as well.
    result |= ks_sn_thumbnail_render(view, slot, kIconUpdate);
    for (KeptArg &k : kept)
      if (k.read) KiShaderSetArg(shader, k.name, &k.value);
  }
  // The same action with a null list takes the object out of the shared view again.
  KtEntityWord none[] = {kSetOwn, 0, 0};
  ks_sn_entity_action(view, kActionSetGeometry, none);
  // A status that KI_FAILED does not count as a failure is answered as 0, so a caller that needs
  // an image must look at the slot too, as rpc_get_var does.
  return KI_FAILED(result) ? result : 0;
}

KtStatus rpc_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<Record *>(data);
  const KtNat32 base = id & kSnVarIdBase;
  if (base == kActionIcon || base == kActionIconClass) {
    // Making an icon changes the record, so it is refused under kNoWrite. This test comes first,
    // so a query carrying that bit gets kNoSuch as well.
    if (id & kNoWrite) return kNoSuch;
    if (id & KI_ENTITY_VAR_QUERY) return 0;
    if (!r) return kSnBad;
    // Asked for while automatic icons are off, the icon counts as the user's.
    const KtStatus s = create_image(r, &r->icon);
    if (!KI_FAILED(s)) r->icon_state = ks_sn_icons_automatic() ? kSnIconMade : kSnIconUser;
    return s;
  }
  // Other actions are left to the common shader entity code, which gets a null descriptor when
  // there is no record.
  if (base != kActionEnable) return ks_sn_shader_entity_action(e, r ? r->descriptor : nullptr, id, args);
  const auto request = static_cast<KtBitfield>(args ? args[0] : 0);
  // Journalled before the request is judged, so a request answered with kNoSuch is recorded too.
  if (id & kJournal) {
    KiJournalBitfield(request);
    KiJournalEnd();
  }
  // Nothing is changed here; the answer only tells whether the request is accepted. Without
  // kNoWrite it is always 0. With kNoWrite, a request of 0x2 gives 0 and one of 0x1 gives kNoSuch,
  // unless it is a query.
  if ((id & KI_ENTITY_VAR_QUERY) || (request & kEnableRequestsNothing) || !(id & kNoWrite)) return 0;
  return kNoSuch;
}

KtStatus rpc_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<Record *>(data);
  const KtNat32 version = ks_sn_entity_write_item_version();
  if (!r || version < kFirstSavingVersion) return kSnBad;
  // Descriptor first, then icon: rpc_restore reads them in this order.
  KtStatus st = ks_sn_shader_desc_save(r->descriptor, stream);
  if (version >= kFirstIconVersion) st |= KiDataObjectWrite(kIconObject, &r->icon, static_cast<KtObjectStream *>(stream));
  return st;
}

KtStatus rpc_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  // Refused before anything is read from the stream, since no primitive could be made for the
  // entity.
  if (!g_unit.creator) return kSnBad;
  KtSnShaderDesc *d = nullptr;
  KtStatus st = ks_sn_shader_desc_restore(e, stream, &d);
  if (KI_FAILED(st)) return st;
  Record *r = make_record(d);
  if (!r) {
    ks_sn_shader_desc_free(d, kQuiet);
    return kSnNoMemory;
  }
  auto *in = static_cast<KtObjectStream *>(stream);
  // An object saved at version 19 has no icon in the stream, and reading one would take data that
  // belongs to whatever follows.
  if (KiDataObjectGetVersion(in, kArgValue) >= kFirstIconVersion) {
    st = KiDataObjectRead(kIconObject, &r->icon, in);
    if (KI_FAILED(st)) {
      // The record owns the descriptor by now, so freeing the record covers both.
      free_record(r, kQuiet);
      return st;
    }
  }
  *data = r;
  return 0;
}

KtStatus rpc_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<Record *>(data);
  return r ? ks_sn_shader_desc_debug(r->descriptor, flags) : kSnBad;
}

/* ---- the archive element "RPCObjectEntity" -------------------------------------------------------- */

enum : KtNat32 { kAttrUserImage = 1 };

KtStatus rpc_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  // True only when there is an icon and it is the user's. The image child is decided separately by
  // the archive mask, so the attribute can be true without an image following.
  _data user = ki::data_bool(r->icon && (r->icon_state & kSnIconUser) ? 1 : 0);
  KtStatus st = KsKSAAttributeAdd(a, kAttrUserImage, &user, 0);
  st |= KsKSAWriteStartElement(w, kTag, a);
  if (r->icon && (r->icon_state & ks_sn_icon_archive_mask())) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  return st | KsKSAInterpreterWrite(kTagDesc, w, 0, 0, r->descriptor);
}

KtStatus rpc_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (status & 0x2u) return status;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (!g_unit.creator || !ring) return kSnBad;
  Record *r = nullptr;
  void *icon = nullptr;
  KtStatus flags = 0;
  // The ring is entered after the node it is known by and left once that node has been handled, so
  // the children come in order and that node comes last.
  for (KtGenericReference n = ring->next; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    // End marks, empty nodes and objects of another group get tag 0, which matches neither child.
    const KtNat32 tag = c && c->id != KI_KSA_END && c->group == 0 ? c->id & KI_KSA_ID_MASK : 0;
    if (tag == kTagImage && c->data && !icon) {
      icon = c->data;
      // Clearing the data and marking the child as ended takes the image off the read stack, so it
      // now belongs to this function. Each exit below must therefore pass it on or destroy it.
      c->data = nullptr, c->id = KI_KSA_END;
    } else if (tag == kTagDesc) {
      auto *desc = static_cast<KtSnShaderDesc *>(c->data);
      c->data = nullptr, c->id = KI_KSA_END;
      if (!desc) {
        flags |= 2;
      } else if (r) {
        // A second descriptor has already been taken off the stack, so it is freed here; the read
        // goes on and reports it through kExtraChild.
        ks_sn_shader_desc_free(desc, kQuiet);
        flags |= kExtraChild;
      } else if (!(r = make_record(desc))) {
        ks_sn_shader_desc_free(desc, kQuiet);
        if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
        return kSnNoMemory;
      }
    }
    if (n == ring) break;
  }
  // The descriptor is required. Without one there is no record to hold the icon, so an icon
  // already taken is destroyed.
  if (!r) {
    if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
    return kSnBad;
  }
  // Assigned after the loop, because the image may come before the descriptor, when no record
  // exists yet.
  r->icon = icon;
  if (icon) r->icon_state = kSnIconRead;
  const _data *user = KsKSAReadStackGetAttribute(e, kAttrUserImage, 1);
  // Comes after the kSnIconRead assignment so that the user's mark wins; it is applied even when
  // no image was read.
  if (user && user->value.boolean) r->icon_state = kSnIconUser;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  // Any nonzero status means the record was not handed over, so it is freed with its descriptor
  // and icon.
  if (st) free_record(r, kQuiet);
  return st | flags;
}

void rpc_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_record(static_cast<Record *>(record->data), kQuiet);
  // Cleared so that a second call on the same object finds nothing to free.
  if (record) record->data = nullptr;
}

KtStatus rpc_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  // The unknown elements are kept in the record, and free_record destroys them with it. An object
  // without a record is answered with 0, not as an error.
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

}  // namespace

KtStatus ks_sn_rpcnt_declare_ksa_interpreter(void) {
  // Already declared counts as success, so this may be called repeatedly.
  if (KsKSAInterpreterGet(kTag)) return 0;
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTag, "RPCObjectEntity", kElementVersion, nullptr, rpc_ksa_read,
                                            rpc_ksa_write, rpc_ksa_destroy, nullptr, rpc_ksa_unknown, nullptr);
  if (!t) return kSnNoMemory;
  const _data no = ki::data_bool(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kAttrUserImage, "user_image", KI_TYPE_BOOLEAN, 0, &no);
  st |= KsKSAInterpreterAssignChild(kTag, kTagImage);
  return st | KsKSAInterpreterAssignChild(kTag, kTagDesc);
}

_KtEntity *ks_sn_rpc_object_create(const char *name, void *shader) {
  // Needs both ks_sn_rpcnt_initialise and an update that found the RPC module running, because
  // only the update binds the creator.
  if (!g_unit.up || !g_unit.creator || !shader) return nullptr;
  return ks_sn_held_create(name, shader, g_unit.cls, make_record, free_record);
}

KtStatus ks_sn_rpcnt_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(rpc_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(rpc_copy)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(rpc_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(rpc_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(rpc_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(rpc_action)},
      {KI_ENTITY_CB_SAVE, ki::as_func(rpc_save)},       {KI_ENTITY_CB_RESTORE, ki::as_func(rpc_restore)},
      {KI_ENTITY_CB_DEBUG, ki::as_func(rpc_debug)},
  };
  g_unit.cls = ks_sn_class_register("rpc-object", kType, static_cast<KtInt32>(kTag), slots, kListId, sizeof(Record),
                                    &g_unit.list);
  // The unit counts as up only after the class is registered, so a failed call can be repeated.
  if (!g_unit.cls) return kSnNoMemory;
  const _data flags = ki::data_bits(kClassFlags);
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  g_unit.creator = nullptr;
  g_unit.icon_view = nullptr;
  g_unit.up = true;
  return 0;
}

// The creator is bound while the RPC primitive module runs.
KtStatus ks_sn_rpcnt_update(void) {
  if (!g_unit.up) return kSnBad;
  // The creator is dropped as soon as the module is not running, so no call goes to a stopped
  // module, and it is looked up again once the module is back. Primitives already made are not
  // touched.
  if (KiModuleIsInitialised(kRpcModule, 0) != 0) g_unit.creator = nullptr;
  else if (!g_unit.creator) g_unit.creator = ki::callback<CreatePrimitive>(kCbCreatePrimitive);
  return 0;
}

KtStatus ks_sn_rpcnt_purge(void) {
  if (!g_unit.up) return kSnBad;
  KiFreeListPurge(g_unit.list);
  return 0;
}

KtStatus ks_sn_rpcnt_terminate(void) {
  if (!g_unit.up) return kSnBad;
  // The view is an entity made by this unit and held nowhere else here, so it is destroyed before
  // the pointer is cleared.
  if (g_unit.icon_view) ks_sn_entity_destroy(g_unit.icon_view, kQuiet);
  g_unit.icon_view = nullptr;
  g_unit.creator = nullptr;
  g_unit.up = false;
  return 0;
}

KI_API _KtEntity *KiEntityCreateRPCObject(const char *name, void *shader) {
  // The expected class and interface 122 go along with the creating function, which itself tests
  // the shader for null and nothing more.
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kRpcInterface, ks_sn_rpc_object_create);
}
