// The sketch styles: the base class every style derives from (progress reporting,
// the interrupt check, material replacement and restoration, the model size, the
// background pass) and the pencil styles, which draw the scene with the stroke
// module alone.
#ifndef KI_SK_STYLE_H
#define KI_SK_STYLE_H

#include <cstddef>
#include <span>

#include "ki_kernel.h"
#include "kigeom.h"
#include "kisketch.h"

struct _KtMaterial;
struct _KtScreenBuffer;

namespace kisketch {

constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;  // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtNat32 kEventBase = 0x820000u;

// One numbered style parameter: its type and where the object keeps its value words.
struct ParamField {
  KtType type;
  void *value;
};
KtStatus param_get(std::span<const ParamField> fields, KtNat32 number, _data *value);
KtStatus param_set(std::span<const ParamField> fields, KtNat32 number, const _data *value);

// Records a failed pass for the render style that runs us.
void report_status(KtStatus s);
// Sets a control of the stroke module (or any module) to a typed value.
KtStatus set_control(KtNat32 id, _data v);

}  // namespace kisketch

struct KcPluginStyle {
  KcPluginStyle() = default;
  KcPluginStyle(const KcPluginStyle &) = delete;
  KcPluginStyle &operator=(const KcPluginStyle &) = delete;
  virtual ~KcPluginStyle();

  // Styles live on the system's allocator, so a failed allocation answers null.
  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *block) noexcept;

  virtual KtStatus Initialise() { return 0; }
  virtual KtStatus Terminate() { return 0; }
  virtual KtStatus Render(KtNat32 full_quality) = 0;
  virtual void SetPixelSize(KtFloat width, KtFloat height) { pixel_width = width, pixel_height = height; }
  virtual void SetAntiAlias(KtInt32 on) { anti_alias = on; }
  virtual void SetBGColour(const KtFloat *colour);
  virtual KtInt32 RequireShadows() = 0;
  virtual KtInt32 NumberOfRenders() = 0;
  virtual KtStatus ParamGetData(KtNat32, _data *) { return kisketch::kFail; }
  virtual KtStatus ParamSetData(KtNat32, _data *) { return kisketch::kFail; }

  void InitialiseRender();
  void TerminateRender() {}
  void BeginPhase(KtNat32 phase);
  void EndPhase(KtNat32 phase);
  void ProgressPercent(KtNat32 phase, KtDouble percent);
  void Progress(KtFloat percent, KtNat32 phase);
  KtInt32 CheckInterrupt();
  KtInt32 ReplaceMaterials(struct _KtShader *colour, struct _KtShader *reflectance, struct _KtShader *transparency,
                           struct _KtShader *displacement, KtInt32 keep_images, KtInt32 single_sided);
  void RestoreMaterials();
  KtFloat GetModelSize(_pref *unused);
  _KtScreenBuffer *CreateBackgroundBuffer(KtNat32, KtNat32);
  KtStatus RenderBackground(struct _KtShader *background, _KtScreenBuffer *buffer);
  KtStatus DestroyBackgroundBuffer(_KtScreenBuffer *buffer);

  // A width or length in points as pixels; without a pixel size the value is pixels.
  KtFloat ToPixels(KtFloat points) const;

  KtFloat pixel_width = 0, pixel_height = 0;
  KtInt32 anti_alias = 1;
  KtFloat background_colour[3] = {0, 0, 0};
  struct _KtMaterial **saved_materials = nullptr;
  KtInt32 *saved_sidedness = nullptr;
  _pref *primitive_list = nullptr;
  KtProgressFunc progress = nullptr;
  KtInt32 (*interrupt)(void) = nullptr;

 protected:
  KtNat32 saved_count = 0;  // the primitives whose materials are replaced

 private:
  void send(KtNat32 event, _data *value);
  void release_saved();
};

namespace kisketch {

// The stroke material for one render: the styles that change its colour and
// transparency work on a copy and hand the module's own material back afterwards,
// so its shaders (and an empty transparency slot) come back exactly.
struct StrokeMaterial {
  struct _KtMaterial *saved = nullptr, *working = nullptr;
  KtStatus begin();  // the copy becomes the stroke material
  void end();        // the original again; the copy destroyed
};

// What the pencil styles share: no shadows, and five numbered parameters read and
// written through the table each style fills with its fields.
class PencilStyle : public KcPluginStyle {
 public:
  KtInt32 RequireShadows() override { return 0; }
  KtStatus ParamGetData(KtNat32 n, _data *v) override { return param_get(fields(), n, v); }
  KtStatus ParamSetData(KtNat32 n, _data *v) override { return param_set(fields(), n, v); }

 protected:
  virtual std::span<const ParamField> fields() = 0;
  ParamField table_[5] = {};
};

class KcHandDrawn : public PencilStyle {
 public:
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 NumberOfRenders() override { return 2; }
  KtStatus SetUpRender();
  void CleanUpRender();

  KtColour line_colour{0, 0, 0};
  KtFloat line_width = 1.0f, curliness = 0.5f, wobbliness = 0.2f, tapering = 1.0f;

 protected:
  std::span<const ParamField> fields() override;
};

class KcSoftPencil : public PencilStyle {
 public:
  ~KcSoftPencil() override;
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 NumberOfRenders() override { return 2; }
  KtStatus SetUpRender();
  void CleanUpRender();

  StrokeMaterial material;
  KtColour line_colour{0.4f, 0.4f, 0.4f};
  KtFloat line_width = 3.0f, bluriness = 0.5f, coverage = 0.5f, scale = 0.5f;

 protected:
  std::span<const ParamField> fields() override;
};

class KcRoughSketch : public PencilStyle {
 public:
  ~KcRoughSketch() override;
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 NumberOfRenders() override { return KtInt32(5.0f * line_count) + 2; }
  KtStatus SetUpRender();
  void CleanUpRender();
  _KtScreenBuffer *CreateScreenBuffer();
  KtStatus RenderEdges();
  void AccumulateRender(_KtScreenBuffer *current, KtFloat *row, _KtScreenBuffer *accumulation, KtFloat *acc_row,
                        KtNat32 width, KtNat32 height, bool first_pass);
  void AddInBackground(_KtScreenBuffer *accumulation, KtFloat *acc_row, _KtScreenBuffer *current, KtFloat *row,
                       KtNat32 width, KtNat32 height);

  StrokeMaterial material;
  KtFloat noise_offset_step = 0;
  KtColour line_colour{0, 0, 0};
  KtFloat line_width = 0.3f, line_count = 0.5f, curliness = 0.5f, wobbliness = 0.5f;

 protected:
  std::span<const ParamField> fields() override;
};

// The sub-image of the current view, evaluated: first and last column and row.
bool view_sub_image(KtNat32 rect[4]);
// A picture shader of the host ("tamsu wrapped image" showing a region): materials
// with one keep their own shaders.
bool shows_image(struct _KtShader *colour);
// The nodes of a circular render primitive list.
KtNat32 count_nodes(_pref *list);
// The length of the diagonal of bounds laid out as (minimum, maximum) pairs for x, y
// and z.
double bounds_diagonal(const KtFloat bounds[6]);

}  // namespace kisketch

#endif
