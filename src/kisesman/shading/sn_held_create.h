/*
 * sn_held_create.h - making an entity whose record holds a descriptor of the shader
 * it is given, as the classes driven by one interface shader do. Not part of the call
 * interface.
 */
#ifndef KI_SN_HELD_CREATE_H
#define KI_SN_HELD_CREATE_H

#include "shading/sn_shader_desc.h"
#include "sn_entities.h"

/* A descriptor for the shader (its own table index), a record holding it and the
 * entity of the class; null when any of them cannot be made, and the shader then
 * stays the caller's. */
template <class Record>
_KtEntity *ks_sn_held_create(const char *name, void *shader, KtEntityClass *entity_class,
                             Record *(*make_record)(KtSnShaderDesc *), KtStatus (*free_record)(Record *, KtNat32)) {
  constexpr KtNat32 kQuiet = 0x40000001u;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  Record *r = make_record(d);
  if (!r) {
    d->shader = nullptr;
    ks_sn_shader_desc_free(d, kQuiet);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, entity_class, r);
  if (!e) {
    d->shader = nullptr;
    free_record(r, kQuiet);
  }
  return e;
}

#endif /* KI_SN_HELD_CREATE_H */
