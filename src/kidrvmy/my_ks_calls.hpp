// The binding's road into the rendering system: one table of the public calls it
// makes. The table starts out with the system's own functions; a call whose module
// has not joined the build answers as an absent module does (null or failure), and a
// test can put stand-ins in place of any entry.
#ifndef KI_MY_KS_CALLS_HPP
#define KI_MY_KS_CALLS_HPP

#include <cstdarg>
#include <string>
#include <unordered_set>

#include "ki_entity.h"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_texture_cache.h"
#include "ki_time.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiview.h"
#include "kixform.h"

namespace ks {

struct Calls {
  // Sessions, session views and entities.
  _KtEntity *(*KiEntityCreateSession)(const char *name, const char *file_name);
  KtStatus (*KiSessionSet)(_KtEntity *session);
  _KtEntity *(*KiEntityCreateSessionView)(const char *name, _KtEntity *session, _KtDriver *driver, void *device,
                                          KtView view);
  _KtEntity *(*KiEntityCreateArchive)(const char *name, const char *file_name, _KtEntity *parent);
  _KtEntity *(*KiEntityCreateLightStudio)(const char *name, KtNat32 kind);
  _KtEntity *(*KiEntityCreateMaterial)(const char *name, KtMaterial *material);
  _KtEntity *(*KiEntityCreateShader)(const char *name, struct _KtShader *shader);
  _KtEntity *(*KiEntityCreateBackground)(const char *name, struct _KtShader *shader);
  _KtEntity *(*KiEntityCopy)(_KtEntity *entity, const char *name);
  KtStatus (*KiEntityDestroy)(_KtEntity *entity);
  KtStatus (*KiEntitySetEntity)(_KtEntity *container, _KtEntity *entity, _KtEntity *position, KtNat32 mode);
  KtInt32 (*KiEntityFind)(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter, KtInt32 depth,
                          KtNat32 flags, KtNat32 max_count, KtEntityRef **list);
  KtInt32 (*KiEntityGetChildren)(_KtEntity *entity, _KtMask mask, KtNat32 flags, KtEntityRef **list);
  KtEntityRef *(*KiEntityRefGetNext)(KtEntityRef *node);
  _KtEntity *(*KiEntityRefGetEntity)(KtEntityRef *node);
  KtStatus (*KiEntityRefDestroy)(KtEntityRef *list);
  _KtMask (*KiMaskFlagOperation)(_KtMask mask, KtNat32 operation, KtNat32 member);
  KtStatus (*KiEntityGetVariable)(_KtEntity *entity, KtNat32 id, _data *value);
  KtStatus (*KiEntitySetVariable)(_KtEntity *entity, KtNat32 id, _data *value);
  KtStatus (*KsEntityAction)(_KtEntity *entity, KtNat32 id, va_list arguments);
  KtStatus (*KiEntityPurge)(_KtEntity *entity, KtNat32 flags);
  KtStatus (*KiGStringDestroy)(char *string);
  KtStatus (*KiPrimitiveSetEntity)(KtPrim *prim, KtNat32 kind, _KtEntity *entity);
  // Shaders, materials and the shader string table.
  KtNat32 (*KiShaderStringGetIndex)(const char *class_name, const char *shader_name, const char *argument_name);
  struct _KtShader *(*KiShaderCreate)(KtNat32 class_id, const char *name);
  KtStatus (*KiShaderSetArg)(struct _KtShader *shader, const char *name, const _data *value);
  KtStatus (*KiShaderDestroy)(struct _KtShader *shader);
  KtMaterial *(*KiMaterialCreate)(void);
  KtFloat (*KiSmoothStep)(KtDouble low, KtDouble high, KtDouble x);
  KtTimeDate *(*KiTimeDateCreate)(void);
  KtStatus (*KiTimeDateSetDate)(KtTimeDate *record, KtInt32 year, KtInt32 month, KtInt32 day);
  KtStatus (*KiTimeDateSetTime)(KtTimeDate *record, KtInt32 hours, KtInt32 minutes, KtInt32 seconds, KtInt32 zone);
  // Images, drivers, views and the kernel.
  KtImage *(*KiImageCreate)(void);
  KtImage *(*KiImageRead)(const char *name);
  KtStatus (*KiImageAllocateData)(KtImage *image);
  KtStatus (*KiImageDeallocateData)(KtImage *image);
  KtStatus (*KiImageDestroy)(KtImage *image);
  KtStatus (*KiImageSetAttribute)(KtImage *image, const char *name, const _data *value);
  _KtDriver *(*KiDriverFindFromName)(const char *name);
  KtStatus (*KiDriverSetControl)(_KtDriver *driver, KtNat32 key, _data *value);
  KtView (*KiViewCreate)(void);
  KtStatus (*KiControlSet)(KtNat32 id, _data *value);
  KtStatus (*KsThreadRenderInitialise)(void);
  KtStatus (*KsThreadRenderTerminate)(void);
  KtStatus (*KiSystemPurge)(void);
  KtStatus (*KiSystemGarbageCollect)(void);
  // Geometry.
  KtStatus (*KiPrimitiveBeginPolygonal)(KtNat32 kind);
  KtStatus (*KiPolygonalBeginPolygon)(void);
  KtStatus (*KiPolygonalAddNewVertex)(void *key, const KtPoint *position, const KtVector *normal);
  KtPrim *(*KiPrimitiveEndPolygonal)(void);
  KtStatus (*KiPrimitiveSetShadowCast)(KtPrim *prim, KtBoolean casts);
  KtStatus (*KiPrimitiveSetSidedness)(KtPrim *prim, KtBoolean sidedness);
  _pref *(*KiPrimitiveReferenceCreate)(KtPrim *prim);
  _pref *(*KiPrimitiveReferenceAppend)(_pref *list, _pref *other);
  // Views of the host camera.
  KtStatus (*KiViewSetPinhole)(KtView view, const KtPoint *from, const KtPoint *to, const KtVector *up,
                               KtEnum projection, KtDouble view_dimension);
  KtStatus (*KiViewSetOpenGLMatrices)(KtView view, const KtMatrix model, const KtMatrix projection);
  KtStatus (*KiViewGetClipping)(KtView view, KtDouble *near_distance, KtDouble *far_distance);
  // Geometry of the host model: vertex properties, shadow receiving and flag words.
  KtStatus (*KiPolygonalSetProperties)(KtInt32 count, const KtNat32 *codes);
  KtStatus (*KiPolygonalAddVertexData)(void *key, KtNat32 code, const _data *value);
  KtStatus (*KiPrimitiveSetShadowReceive)(KtPrim *prim, KtBoolean receives);
  KtPrimFlag (*KiPrimitiveGetFlags)(KtPrim *prim);
  KtStatus (*KiPrimitiveSetFlags)(KtPrim *prim, KtPrimFlag flags);
  KtStatus (*KiTextureCachePurge)(void);
  // Kernel controls the plug-in's shaders read (the model's units).
  KtStatus (*KiControlGet)(KtNat32 id, _data *answer);
  // The material preview's scene: a scale for its geometry, references to its
  // material and the texture space the material is laid out with.
  KtTransform (*KiTransformCreate)(void);
  KtStatus (*KiTransformScale)(KtTransform transform, KtDouble sx, KtDouble sy, KtDouble sz);
  KtStatus (*KiTransformDestroy)(KtTransform transform);
  _KtEntity *(*KiEntityCreateReference)(const char *name, _KtEntity *target);
  _KtEntity *(*KiEntityCreateTextureSpace)(const char *name, struct _KtShader *shader);
  KtStatus (*KiSessionViewSetSession)(_KtEntity *session_view, _KtEntity *session);
  KtStatus (*KiPrimitiveSetMaterial)(KtPrim *primitive, KtMaterial *material);
};

// The table in use, and the system's own (what `calls()` holds at start).
Calls &calls();
const Calls &system_calls();

// ---- the entity actions the binding uses, over the table -------------------------------
constexpr KtNat32 kActionArgGet = 10, kActionArgSet = 0x8009, kActionEnable = 0x88010;
constexpr KtNat32 kAttrValue = 0x170002, kAttrShaderName = 0x170022;
constexpr KtNat32 kVarName = 0x8001, kVarShaderIndex = 0x8045;
constexpr KtNat32 kPutInto = 0x30000;

KtStatus action(_KtEntity *entity, KtNat32 id, ...);
// Reads the value of a shader argument by its string index (false when the read fails).
bool arg_get(_KtEntity *entity, KtNat32 index, _data *value);
KtStatus arg_set(_KtEntity *entity, KtNat32 index, _data value);
KtStatus enable(_KtEntity *entity, bool on);
// Reads the entity held by a shader argument (null when the read fails or holds none).
_KtEntity *arg_entity(_KtEntity *entity, KtNat32 index);
// The entity's shader-table index (0 when unknown) and its name ("" when unknown).
KtNat32 shader_index(_KtEntity *entity);
bool name_of(_KtEntity *entity, char *out, std::size_t size);
// A pointer-valued variable (null when the read fails).
_KtEntity *entity_variable(_KtEntity *entity, KtNat32 id);
// The first child of the class (null when none); the first entity of that name and
// class anywhere below the root (null when none).
_KtEntity *first_child(_KtEntity *entity, KtNat32 entity_class);
_KtEntity *find_named(_KtEntity *root, const char *name, KtNat32 entity_class);
// Whether find_named finds by this name just the entities whose name is the same text:
// a name without wildcards (* ?), escapes, path separators or quotes, and no numbered
// name of the message file.
bool found_by_equality(const char *name);
// Adds the names of every entity of the class at or below the root that find_named
// would find there.
void add_names_below(_KtEntity *root, KtNat32 entity_class, std::unordered_set<std::string> *names);
// A shader entity (or a background entity) over a new shader; the shader is destroyed
// when no entity takes it.
_KtEntity *shader_entity(const char *name, struct _KtShader *shader);
_KtEntity *background_entity(const char *name, struct _KtShader *shader);
// Puts an entity into a container without asking.
KtStatus put(_KtEntity *container, _KtEntity *entity);
// A session control through the session's control action 0xC08003.
KtStatus session_control(_KtEntity *session, KtNat32 key, _data value);
// Sets (or, with a null list, empties) the session's main primitive list.
KtStatus session_prims(_KtEntity *session, _pref *list);

_data colour_value(const float c[3]);
_data point_value(const float p[3]);
_data typed(KtType type, KtNat32 word);
_data entity_value(_KtEntity *entity);

}  // namespace ks

#endif /* KI_MY_KS_CALLS_HPP */
