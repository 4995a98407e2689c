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

