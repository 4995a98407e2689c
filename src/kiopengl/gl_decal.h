// Materials whose colour or reflectance is a decal: one texture per level of the
// stack, drawn one pass per level over each other, or all at once inside the
// material pass of a frame with shadows.
#ifndef KI_GL_DECAL_H
#define KI_GL_DECAL_H

#include "gl_internal.h"
#include "kixform.h"

struct _KtOpenGLMaterial;
struct _image;

namespace kiopengl {

// Whether the material's colour or reflectance is a decal.
bool is_decal_material(struct _KtMaterial *material);
KtStatus decal_material_convert(struct _KtMaterial *material, _KtOpenGLMaterial *m);
KtNat32 gl_decal_material_num_passes(_KtOpenGLMaterial *m);
KtStatus gl_decal_material_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform transform,
                                      struct _KtShader *space);
KtStatus gl_decal_material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass);
// What a layer's colour and transparency give its texture; the images belong to the
// records.
enum ColourKind { kColourNothing = 1, kColourPlain = 2, kColourImage = 3, kColourLayers = 5 };
enum FilterKind { kFilterOpaque = 1, kFilterPlain = 2, kFilterImage = 3, kFilterMask = 4 };

struct ColourRecord {
  KtColour plain{1, 1, 1};
  struct _image *image = nullptr;
  int kind = kColourNothing;
  ~ColourRecord();
};
struct FilterRecord {
  KtColour colour{1, 1, 1};
  struct _image *image = nullptr;
  int kind = kFilterOpaque;
  ~FilterRecord();
};

// The colour and the filter of one layer as one texture, at the larger width and
// height of their images. A border is one transparent black pixel around the
// picture; a texture two pixels wide or high has no room for one and is made without.
struct DecalTexture;
DecalTexture decal_object_combine(ColourRecord &colour, FilterRecord &filter, bool invert, bool border);

// The size the combined texture of a layer is made at, and whether it has a border.
struct DecalTexture {
  GLuint texture = 0;
  KtInt32 width = 0, height = 0;
  bool bordered = false;
};

}  // namespace kiopengl

#endif
