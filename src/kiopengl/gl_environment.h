// Environments made into OpenGL textures: a cube map, or one 2-D picture for the
// sphere, latitude-longitude and angular layouts, kept per environment and context.
#ifndef KI_GL_ENVIRONMENT_H
#define KI_GL_ENVIRONMENT_H

#include "gl_internal.h"
#include "ki_image.h"

struct _KtEnvironment;

namespace kiopengl {

// Layouts of a cached environment.
constexpr KtInt32 kLayoutNone = 0, kLayoutCube = 1, kLayoutSphere = 2, kLayoutLatLong = 3, kLayoutAngular = 4;
// Distance kinds of a cube environment.
constexpr KtInt32 kDistanceFixed = 0, kDistanceInfinite = 1;
// Flags: the images must be rebuilt; orientation, size and centre must be read again.
constexpr KtBitfield kEnvRebuild = 0x1, kEnvReread = 0x2;

struct CachedEnvironment {
  struct _KtEnvironment *environment;
  GLuint texture;
  KtInt32 layout;
  KtInt32 distance_kind;
  KtInt32 context_id;
  KtFloat orientation[16];  // OpenGL order
  KtFloat inverse_orientation[16];
  KtFloat size;
  KtFloat centre[3];
  KtBitfield flags;
};

KtInt32 cachedenv_compare(const void *key, const void *element);
KtStatus cachedenv_delete(void *element);
GLCache *environment_cache();
KtStatus destroy_environment_cache();
KtStatus environment_initialise(CachedEnvironment *c);
// Deletes the element's texture in its context and initialises it.
KtStatus environment_delete(CachedEnvironment *c);
// The valid element of an environment (null: the default one) in the current context,
// built when needed; null when it cannot be.
CachedEnvironment *get_environment(struct _KtEnvironment *environment);
// That of the scene's environment.
CachedEnvironment *get_current_environment();
// That of the scene's environment when it is built and valid in the current context;
// nothing is built.
const CachedEnvironment *built_current_environment();
// Marks an environment's element (null: the scene's) for rebuilding.
KtStatus environment_invalidate(struct _KtEnvironment *environment, KtBitfield flags);

// Rearrange a square image in place: transpose, mirror about the other diagonal, rows
// upside down, columns left to right.
void mirror_neg45(KtImage *image);
void mirror_pos45(KtImage *image);
void mirror_horiz(KtImage *image);
void mirror_vert(KtImage *image);

}  // namespace kiopengl

#endif
