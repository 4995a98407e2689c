// The scene objects of the object streams: their coders, installed over the
// placeholders the registry starts with (lo_types.cpp), and what they share.
#ifndef KI_LO_SCENE_H
#define KI_LO_SCENE_H

#include "lo_internal.h"

struct _KtShader;
struct _KtShaderProto;

// The primitive type the geometry module declares.
constexpr KtNat32 KI_DATA_OBJECT_PRIMITIVE = 0x20001u;

// Shaders, materials and shader lists (lo_shader.cpp).
KtStatus ks_lo_shaders_install(void);
// Writes the body of a shader for a prototype (the null shader without one).
KtStatus ks_lo_shader_proto_write(KtNat32 owner, KtNat32 type, struct _KtShaderProto *prototype,
                                  struct _KtShader *shader, KtObjectStream *stream);
// Drops the reference a back reference of a shader took, when the last shader
// reference read was to an existing shader and `flag` is 1 (or to a new one and 0);
// never the last reference.
KtStatus ks_lo_shader_decrement_reference(struct _KtShader *shader, KtNat32 flag);

// Views, transforms, times and dates, sky types and emission sets (lo_scene.cpp).
KtStatus ks_lo_scene_install(void);
// Images (lo_image.cpp).
KtStatus ks_lo_images_install(void);
// Geometry and primitive lists (lo_codec.cpp).
KtStatus ks_lo_geometry_install(void);

#endif
