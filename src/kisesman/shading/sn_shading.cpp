// The first slice of the shading entities: shader descriptions, the class data of
// user-class entities, each holding the shader it was made from.

#include "kishaddb.h"
#include "shading/sn_shader_desc.h"
#include "sn_entities.h"

namespace {

KtSnShaderDescs *descs() {
  KtSnModule *m = ks_sn_module();
  return m && m->shdes.initialised ? &m->shdes : nullptr;
}

}  // namespace

KtStatus ks_sn_shdes_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->shdes.initialised) return kSnBad;
  m->shdes.initialised = 1;
  return 0;
}

KtStatus ks_sn_shdes_purge(void) { return descs() ? 0 : kSnBad; }

KtStatus ks_sn_shdes_terminate(void) {
  KtSnShaderDescs *d = descs();
  if (!d) return kSnBad;
  d->initialised = 0;  // descriptions still held by entities go with them
  return 0;
}

/* ---- what the shading entities answer of the entity model ------------------------------------------ */

// No class of this system holds a shader that takes part in enabling yet: the
// class layer decides alone.
KtStatus ks_sn_shader_entity_enable(_KtEntity *, KtNat32, KtNat32) { return KI_STATUS_FAIL; }

