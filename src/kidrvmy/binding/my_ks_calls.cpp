// The table of the rendering system's calls the binding makes, and the small entity
// helpers built over it.
#include "my_ks_calls.hpp"

#include <cstdint>
#include <cstring>

#include "ki_scene.h"
#include "ki_sesman.h"
#include "ki_session_view.h"
#include "ki_shading.h"
#include "kisesman.h"
#include "ki_support.hpp"
#include "ki_material.h"
#include "kipoly.h"

namespace ks {
namespace {

// The shading-entity creators take their shader or material as an untyped handle.
_KtEntity *create_material(const char *name, KtMaterial *material) { return ::KiEntityCreateMaterial(name, material); }
_KtEntity *create_shader(const char *name, struct _KtShader *shader) { return ::KiEntityCreateShader(name, shader); }
_KtEntity *create_background(const char *name, struct _KtShader *shader) {
  return ::KiEntityCreateBackground(name, shader);
}

_KtEntity *create_texture_space(const char *name, struct _KtShader *shader) {
  return ::KiEntityCreateTextureSpace(name, shader);
}

_KtEntity *create_session_view(const char *name, _KtEntity *session, _KtDriver *driver, void *device, KtView view) {
  return ::KiEntityCreateSessionView(name, session, driver, device, view);
}

// A light studio over the interface shader at that shader-table index.
_KtEntity *create_light_studio(const char *name, KtNat32 kind) {
  return ::KiEntityCreateLightStudio(name, reinterpret_cast<void *>(static_cast<std::uintptr_t>(kind)));
}

const Calls kSystem = {
    ::KiEntityCreateSession,
    ::KiSessionSet,
    create_session_view,
    ::KiEntityCreateArchive,
    create_light_studio,
    create_material,
    create_shader,
    create_background,
    ::KiEntityCopy,
    ::KiEntityDestroy,
    ::KiEntitySetEntity,
    ::KiEntityFind,
    ::KiEntityGetChildren,
    ::KiEntityRefGetNext,
    ::KiEntityRefGetEntity,
    ::KiEntityRefDestroy,
    ::KiMaskFlagOperation,
    ::KiEntityGetVariable,
    ::KiEntitySetVariable,
    ::KsEntityAction,
    ::KiEntityPurge,
    ::KiGStringDestroy,
    ::KiPrimitiveSetEntity,
    ::KiShaderStringGetIndex,
    ::KiShaderCreate,
    ::KiShaderSetArg,
    ::KiShaderDestroy,
    ::KiMaterialCreate,
    ::KiSmoothStep,
    ::KiTimeDateCreate,
    ::KiTimeDateSetDate,
    ::KiTimeDateSetTime,
    ::KiImageCreate,
    ::KiImageRead,
    ::KiImageAllocateData,
    ::KiImageDeallocateData,
    ::KiImageDestroy,
    ::KiImageSetAttribute,
    ::KiDriverFindFromName,
    ::KiDriverSetControl,
    ::KiViewCreate,
    ::KiControlSet,
    ::KsThreadRenderInitialise,
    ::KsThreadRenderTerminate,
    ::KiSystemPurge,
    ::KiSystemGarbageCollect,
    ::KiPrimitiveBeginPolygonal,
    ::KiPolygonalBeginPolygon,
    ::KiPolygonalAddNewVertex,
    ::KiPrimitiveEndPolygonal,
    ::KiPrimitiveSetShadowCast,
    ::KiPrimitiveSetSidedness,
    ::KiPrimitiveReferenceCreate,
    ::KiPrimitiveReferenceAppend,
    ::KiViewSetPinhole,
    ::KiViewSetOpenGLMatrices,
    ::KiViewGetClipping,
    ::KiPolygonalSetProperties,
    ::KiPolygonalAddVertexData,
    ::KiPrimitiveSetShadowReceive,
    ::KiPrimitiveGetFlags,
    ::KiPrimitiveSetFlags,
    ::KiTextureCachePurge,
    ::KiControlGet,
    ::KiTransformCreate,
    ::KiTransformScale,
    ::KiTransformDestroy,
    ::KiEntityCreateReference,
    create_texture_space,
    ::KiSessionViewSetSession,
    ::KiPrimitiveSetMaterial,
};

Calls g_calls = kSystem;

constexpr KtNat32 kSessionControl = 0xC08003, kSessionPrims = 0xC08007, kMainList = 0x4, kOwnPrims = 0x20;
constexpr KtNat32 kSessionPrimList = 0xC0000A, kRemove = 0x2, kCopyGiven = 0x10;

}  // namespace

Calls &calls() { return g_calls; }
const Calls &system_calls() { return kSystem; }

KtStatus action(_KtEntity *entity, KtNat32 id, ...) {
  va_list ap;
  va_start(ap, id);
  const KtStatus s = g_calls.KsEntityAction(entity, id, ap);
  va_end(ap);
  return s;
}

bool arg_get(_KtEntity *entity, KtNat32 index, _data *value) {
  *value = ki::data_none();
  return !(action(entity, kActionArgGet, index, kAttrValue, value) & 2u);
}

KtStatus arg_set(_KtEntity *entity, KtNat32 index, _data value) { return action(entity, kActionArgSet, index, &value); }

KtStatus enable(_KtEntity *entity, bool on) { return action(entity, kActionEnable, on ? 1 : 0); }

_KtEntity *arg_entity(_KtEntity *entity, KtNat32 index) {
  _data v;
  if (!arg_get(entity, index, &v)) return nullptr;
  return static_cast<_KtEntity *>(v.value.ptr);
}

KtNat32 shader_index(_KtEntity *entity) {
  _data v = ki::data_none();
  if (!entity || (g_calls.KiEntityGetVariable(entity, kVarShaderIndex, &v) & 2u)) return 0;
  return v.value.nat32;
}

bool name_of(_KtEntity *entity, char *out, std::size_t size) {
  if (size) out[0] = 0;
  _data v = ki::data_none();
  if (!entity || (g_calls.KiEntityGetVariable(entity, kVarName, &v) & 2u) || !v.value.string) return false;
  if (size) {
    std::strncpy(out, v.value.string, size - 1);
    out[size - 1] = 0;
  }
  g_calls.KiGStringDestroy(v.value.string);
  return true;
}

_KtEntity *entity_variable(_KtEntity *entity, KtNat32 id) {
  _data v = ki::data_none();
  if (!entity || (g_calls.KiEntityGetVariable(entity, id, &v) & 2u)) return nullptr;
  return static_cast<_KtEntity *>(v.value.ptr);
}

_KtEntity *first_child(_KtEntity *entity, KtNat32 entity_class) {
  if (!entity) return nullptr;
  KtEntityRef *list = nullptr;
  const KtInt32 n = g_calls.KiEntityGetChildren(entity, g_calls.KiMaskFlagOperation(nullptr, 1, entity_class), 0, &list);
  _KtEntity *first = n > 0 ? g_calls.KiEntityRefGetEntity(list) : nullptr;
  if (list) g_calls.KiEntityRefDestroy(list);
  return first;
}

_KtEntity *find_named(_KtEntity *root, const char *name, KtNat32 entity_class) {
  if (!root) return nullptr;
  KtEntityRef *list = nullptr;
  g_calls.KiEntityFind(root, name, g_calls.KiMaskFlagOperation(nullptr, 1, entity_class), nullptr, 0, 0, 1, &list);
  _KtEntity *hit = list ? g_calls.KiEntityRefGetEntity(list) : nullptr;
  if (list) g_calls.KiEntityRefDestroy(list);
  return hit;
}

bool found_by_equality(const char *name) {
  constexpr char kNumberedName = 0x01;  // the mark of a name the message file gives
  return name && *name && *name != kNumberedName && !std::strpbrk(name, "*?\\/\"'");
}

void add_names_below(_KtEntity *root, KtNat32 entity_class, std::unordered_set<std::string> *names) {
  if (!root) return;
  KtEntityRef *list = nullptr;
  g_calls.KiEntityFind(root, nullptr, g_calls.KiMaskFlagOperation(nullptr, 1, entity_class), nullptr, 0, 0, 0, &list);
  for (KtEntityRef *n = list; n; n = g_calls.KiEntityRefGetNext(n)) {
    char name[4096];
    if (name_of(g_calls.KiEntityRefGetEntity(n), name, sizeof name)) names->insert(name);
  }
  if (list) g_calls.KiEntityRefDestroy(list);
}

_KtEntity *shader_entity(const char *name, struct _KtShader *shader) {
  if (!shader) return nullptr;
  _KtEntity *e = g_calls.KiEntityCreateShader(name, shader);
  if (!e) g_calls.KiShaderDestroy(shader);
  return e;
}

_KtEntity *background_entity(const char *name, struct _KtShader *shader) {
  if (!shader) return nullptr;
  _KtEntity *e = g_calls.KiEntityCreateBackground(name, shader);
  if (!e) g_calls.KiShaderDestroy(shader);
  return e;
}

KtStatus put(_KtEntity *container, _KtEntity *entity) {
  return g_calls.KiEntitySetEntity(container, entity, nullptr, kPutInto);
}

KtStatus session_control(_KtEntity *session, KtNat32 key, _data value) {
  return action(session, kSessionControl, key, &value);
}

KtStatus session_prims(_KtEntity *session, _pref *list) {
  if (!list) {
    // Emptying the list keeps its primitives, even those the session owns; only a removal
    // that owns them destroys them. So the previous conversion's set goes first by
    // removing a copy of the list (the list itself stays the session's until then), and
    // a rebuild does not pile every earlier set up until the session ends.
    _data held = ki::data_none();
    if (session && !(g_calls.KiEntityGetVariable(session, kSessionPrimList, &held) & 2u) && held.value.ptr)
      action(session, kSessionPrims, kMainList | kOwnPrims | kRemove | kCopyGiven, 0, held.value.ptr);
  }
  // The session owns the primitives of its main list: they go with it.
  return action(session, kSessionPrims, kMainList | kOwnPrims, 0, list);
}

_data colour_value(const float c[3]) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = {c[0], c[1], c[2]};
  return d;
}

_data point_value(const float p[3]) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = {p[0], p[1], p[2]};
  return d;
}

_data typed(KtType type, KtNat32 word) {
  _data d = ki::data_none();
  d.type = type;
  d.value.nat32 = word;
  return d;
}

_data entity_value(_KtEntity *entity) {
  _data d = ki::data_none();
  d.type = KI_TYPE_SHADER;
  d.value.ptr = entity;
  return d;
}

}  // namespace ks
