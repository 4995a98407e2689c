// The OpenGL form of a drawable primitive: its vertex arrays (a data cache refilled
// only where dirty), the display list they may be compiled into, and the object
// that keeps both with the primitive and knows when they are stale.
#ifndef KI_GL_PRIM_OBJECTS_H
#define KI_GL_PRIM_OBJECTS_H

#include "gl_draw.h"

struct _KtTriMesh;

namespace kiopengl {

// Dirty bits of the data cache's arrays.
constexpr KtBitfield kDirtyPositions = 0x1, kDirtyNormals = 0x2, kDirtyTexCoords = 0x4, kDirtyDPds = 0x8,
                     kDirtyDPdt = 0x10, kDirtyIllumination = 0x400, kDirtyLightA = 0x800, kDirtyLightB = 0x1000,
                     kDirtyLightC = 0x2000, kDirtyColours = 0x4000, kDirtyFinal = 0x8000, kDirtyAll = ~0u;

// The triangle strips a primitive keeps, or null.
::_KtTriMesh *tri_mesh_of(KtPrim *prim);

class KcDataCache {
 public:
  // The arrays, numbered as their slots.
  enum Slot : KtNat32 {
    kPositions = 1, kNormals, kColours, kTexCoords, kDPds, kDPdt, kTexSet0, kTexSet1, kTexSet2, kTexSet3,
    kIllumination = 12, kLightA, kLightB, kLightC, kFinal = 17, kStripLengths, kSlots = kStripLengths
  };
  static KtNat32 m_ObjCount;

  KcDataCache();
  ~KcDataCache();
  KcDataCache(const KcDataCache &) = delete;
  KcDataCache &operator=(const KcDataCache &) = delete;

  KtStatus InitialiseCache(KtNat32 vertices, KtNat32 strips, GLenum kind);
  // The slot's array holding at least `count` entries (grown, never shrunk), or
  // null without memory.
  void *Grow(Slot slot, KtNat32 count);
  KtFloat *Floats(Slot slot) const { return static_cast<KtFloat *>(arrays_[slot - 1].data); }
  GLsizei *Lengths() const { return static_cast<GLsizei *>(arrays_[kStripLengths - 1].data); }
  KtNat32 Capacity(Slot slot) const { return arrays_[slot - 1].capacity; }
  // Hands the arrays the pass reads to GL and draws every strip.
  KtStatus ExportData(KtNat32 vertices, KtNat32 strips, KtBitfield pass_flags);

  GLenum draw_kind = GL_TRIANGLE_STRIP;
  KtBitfield dirty = kDirtyAll;

 private:
  struct Array {
    void *data = nullptr;
    KtNat32 capacity = 0;
  };
  Array arrays_[kSlots];
};

class KcDisplayList {
 public:
  ~KcDisplayList();
  KtStatus BeginCompile(GLenum mode);
  KtStatus EndCompile();
  KtStatus Execute();

  GLuint name = 0;
  KtInt32 context_id = 0;
  KtBitfield dirty = kDirtyAll;  // the cache's dirty mask when it was compiled
};

// Flags of a primitive object.
constexpr KtBitfield kObjWorld = 0x1, kObjNormals = 0x2, kObjColours = 0x4, kObjTexCoords = 0x8,
                     kObjTransparency = 0x10, kObjIlluminationReplaces = 0x20, kObjIlluminationAdds = 0x40,
                     kObjParametricCoords = 0x80, kObjParametricChange = 0x100, kObjParametricDerivs = 0x200,
                     kObjScaleAsked = 0x8000000, kObjTransform = 0x10000000, kObjOwnTransform = 0x20000000,
                     kObjSidedness = 0x80000000u;
// Invalid bits: expand again, re-read the texture space.
constexpr KtNat32 kInvalidExpand = 0x1, kInvalidTexSpace = 0x8;

class KcOpenGLPrim {
 public:
  explicit KcOpenGLPrim(KtPrim *prim);
  ~KcOpenGLPrim();
  KcOpenGLPrim(const KcOpenGLPrim &) = delete;
  KcOpenGLPrim &operator=(const KcOpenGLPrim &) = delete;

  void Invalidate(KtNat32 mask);
  // Whether the settings the object was expanded under still hold; when not, what
  // the renderer keeps for the source primitive is dropped.
  bool IsStateValid(bool strict);
  bool IsValid() const { return invalid == 0; }
  void Validate() { invalid = 0; }
  void DestroyWorkingPrim();
  KtStatus ParseWorkingPrim() { return 0; }
  void RecordSettings();
  // The draw kind, vertex count and strip count of the working primitive: as line
  // strips, or as its mesh's triangle strips, triangles or polygons (2 without any).
  KtStatus CountPolyLineVertices();
  KtStatus CountMeshVertices();
  // Makes the working mesh again and counts it; on failure invalid bit 0x1 stays so
  // that the next render tries again. Answers 0x40 more when interrupted.
  KtStatus ExpandPrim(KtNat32 expansion_flags);
  // Fills the cache's position, normal and strip-length arrays from the working mesh,
  // and the colours when the pass asks for them; clears their dirty bits.
  KtStatus RenderMesh(_KtOpenGLProcRenContext *context, KtBitfield pass_flags, KcDataCache *cache);
  // Draws the object for every pass of the material, made again first when stale.
  KtStatus Render(KtBitfield render_flags, _KtOpenGLMaterial *material, struct _KtShader *space);
  void RenderPolyLines(_KtOpenGLMaterial *material);

  KtBitfield flags = 0;
  KtNat32 history = 0;
  struct _KtShader *texture_space = nullptr;
  KtBitfield texture_space_flags = 0;
  struct _KtMaterial *material = nullptr;
  KtNat32 material_changes = 0;
  KtTransform transform = nullptr;
  KtTransform owned_transform = nullptr;
  KtPrim *source = nullptr;
  KtPrim *working = nullptr;
  KtPrim *borrowed = nullptr;  // a working primitive another owns (a wrapper's child)
  KtNat32 working_type = 0;
  KcDisplayList *display_list = nullptr;
  KcDataCache *cache = nullptr;
  GLenum draw_kind = GL_POLYGON;
  KtNat32 vertex_count = 0;
  KtNat32 strip_count = 0;
  KtNat32 recorded_detail = 20;
  KtNat32 recorded_cache_mode = 0;
  KtNat32 recorded_faceting = 1;
  KtNat32 recorded_draw_style = 1;
  KtNat32 invalid = ~0u;
  KtShaderReference toned_with = nullptr;  // the tone list the final colours were made with

 private:
  KtNat32 CountRings();
  // One pass's arrays: refilled where the pass needs them and drawn, from the object's
  // cache, a display list or the scratch cache (caching 2, 1, 0).
  KtStatus DrawCached(int caching, KtBitfield needed, _KtOpenGLProcRenContext *context, KtBitfield pass_flags);
  // Every ring of the working primitive as a line strip, with its vertex colours when asked.
  void DrawRingsAsLines(bool colours);
  void DropDisplayList();
  void DropCache();
  void MarkDirty(KtBitfield bits);
};

}  // namespace kiopengl

// The wrappers the rest of the renderer reaches the objects through; a null object
// answers 0 and changes nothing.
KI_API kiopengl::KcOpenGLPrim *KsGLPrimitiveCreate(struct _prim *prim);
KI_API KtStatus KsGLPrimitiveDestroy(kiopengl::KcOpenGLPrim *object);
KI_API KtBoolean KsGLPrimitiveIsValid(kiopengl::KcOpenGLPrim *object);
KI_API KtBoolean KsGLPrimitiveIsValidForMaterial(kiopengl::KcOpenGLPrim *object, struct _KtOpenGLMaterial *material);
KI_API KtStatus KsGLPrimitiveValidate(kiopengl::KcOpenGLPrim *object);
KI_API KtStatus KsGLPrimitiveValidateForMaterial(kiopengl::KcOpenGLPrim *object, struct _KtOpenGLMaterial *material);
KI_API KtStatus KsGLPrimitiveInvalidate(kiopengl::KcOpenGLPrim *object, KtNat32 mask);
KI_API KtStatus KsGLPrimitiveRender(kiopengl::KcOpenGLPrim *object, KtBitfield render_flags,
                                    struct _KtOpenGLMaterial *material, struct _KtShader *space);
KI_API kiopengl::KcDataCache *KsGLDataCacheCreate(void);
KI_API KtStatus KsGLDataCacheDestroy(kiopengl::KcDataCache *cache);
// Of a texture-space shader: its kind-5 flags 0x1 and 0x4, with 0x10 for the
// automatic spaces and 0x8 for "uv" when 0x4 is set.
KI_API KtBitfield KSDeduceTexSpaceFlags(struct _KtShader *shader);

#endif
