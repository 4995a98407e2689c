// What sessions ask of scenes while the scene unit is not linked in: the scene
// unit's own definitions of these two calls take their place when it is.

#include "sn_internal.h"

// A scene of the registered scene class with a record from the class's free list
// (the class fills it), without parts of its own.
__attribute__((weak)) _KtEntity *ks_sn_scene_create_default(const char *scene_name, const char *, const char *) {
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SCENE);
  if (!c || !c->data_free_list) return nullptr;
  void *record = KiFreeListAllocate(c->data_free_list);
  if (!record) return nullptr;
  _KtEntity *e = ks_sn_entity_create(scene_name, c, record);
  if (!e) KiFreeListDeallocate(c->data_free_list, record);
  return e;
}

__attribute__((weak)) KtInt32 ks_sn_scene_can_own_entity_type(KtNat32 type) {
  switch (type) {
    case KI_ENTITY_TYPE_LIGHT_STUDIO:
    case KI_ENTITY_TYPE_SCENERY:
    case KI_ENTITY_TYPE_BACKGROUND:
    case KI_ENTITY_TYPE_FOREGROUND:
    case KI_ENTITY_TYPE_ENVIRONMENT:
    case KI_ENTITY_TYPE_RADIOSITY_REF: return 1;
    default: return 0;
  }
}
