// The styles that draw with post-process shaders over an ordinary render: dots
// ("stipple"), pen hatching ("hatch") and paint marks ("oil painting") over a render
// without background; pencil lines smeared along the surfaces ("contour"); and tiles
// ("mosaic").
#ifndef KI_SK_MARKSTYLES_H
#define KI_SK_MARKSTYLES_H

#include <initializer_list>

#include "ki_shading_util.h"
#include "sk_style.h"

namespace kisketch {

// The advanced renderer's processes: full (a-buffer) and intermediate (z-buffer).
constexpr KtNat32 kAbufferRender = 0x200002u, kZbufferRender = 0x200004u;

// One argument of a shader, by name.
struct Arg {
  const char *name;
  _data value;
};
_data colour_of(const KtColour &c);
void set_args(struct _KtShader *s, std::initializer_list<Arg> args);
// One new post-process shader of the name with its arguments, in a one-node list; null
// when either cannot be made.
KtShaderReference single(const char *name, std::initializer_list<Arg> args);
// The "stroke quality" of the style's marks: 4 smoothed, else 1.
KtInt32 quality(const KcPluginStyle &style);

// A mark count from its product in double: clamped to what a KtInt32 holds before
// the conversion, which is undefined outside that range (NaN counts none).
KtInt32 mark_count(double product);
// The pixel size in inches; 1/72 without one, so that point sizes are pixels.
double pixel_inches(const KcPluginStyle &style);
// Width and height of the current view's sub-image (0 x 0 when it cannot be read).
void sub_image_size(KtNat32 *width, KtNat32 *height);
// Lays the rendered current background under the current screen buffer's picture:
// colour + (1 - alpha) x background, alpha kept. 0 at once without a background.
KtStatus combine_background(KcPluginStyle &style);

// The current background, set aside for a pass and put back on every path.
struct BackgroundAside {
  struct _KtShader *saved = nullptr;
  bool held = false;
  void take();     // remembers the background and sets none
  void restore();  // puts it back (once)
  ~BackgroundAside() { restore(); }
};

// The styles that render the scene without background, run their post-process list
// over the picture and lay the rendered background underneath.
class KcDrawRender : public KcPluginStyle {
 public:
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 RequireShadows() override { return 1; }
  KtInt32 NumberOfRenders() override { return 2; }
  KtStatus ParamGetData(KtNat32 n, _data *v) override { return param_get(fields(), n, v); }
  KtStatus ParamSetData(KtNat32 n, _data *v) override { return param_set(fields(), n, v); }
  // A new list of post-process shaders for one render, or null.
  virtual KtShaderReference CreateShaders() = 0;
  KtStatus CombineBackground() { return combine_background(*this); }

 protected:
  virtual std::span<const ParamField> fields() = 0;
};

class KcStipple : public KcDrawRender {
 public:
  KtShaderReference CreateShaders() override;

  KtColour dot_colour{0, 0, 0};
  KtFloat dot_count = 0.8f;
  KtBoolean object_colours = 0;

 protected:
  std::span<const ParamField> fields() override;
  ParamField table_[3] = {};
};

class KcPenInk : public KcDrawRender {
 public:
  KtShaderReference CreateShaders() override;

  KtColour line_colour{0, 0, 0};
  KtFloat line_density = 0.8f, wobbliness = 0.0f, line_length = 0.2f, line_width = 1.0f;
  KtBoolean object_colours = 0;

 protected:
  std::span<const ParamField> fields() override;
  ParamField table_[6] = {};
};

class KcOilPainting : public KcDrawRender {
 public:
  KtShaderReference CreateShaders() override;
  KtInt32 NumberOfRenders() override { return 3; }

  KtFloat mark_count = 0.5f, mark_size = 0.5f, mark_blend = 0.3f;

 protected:
  std::span<const ParamField> fields() override;
  ParamField table_[3] = {};
};

// Pencil lines that follow the objects' shape: a first render records each pixel's
// stroke direction, a second over white is dotted and the dots smeared along it.
class KcContour : public KcPluginStyle {
 public:
  ~KcContour() override;
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 RequireShadows() override { return 1; }
  KtInt32 NumberOfRenders() override { return 4; }
  KtInt32 RequireBase() { return 1; }
  KtStatus ParamGetData(KtNat32 n, _data *v) override { return param_get(fields(), n, v); }
  KtStatus ParamSetData(KtNat32 n, _data *v) override { return param_set(fields(), n, v); }
  KtStatus SetUpRender();
  KtStatus CreateScreenBuffer();
  KtStatus SaveShaders();
  void RestoreShaders() {}
  void CleanUpRender();
  KtShaderReference SetUpPostProcess();
  KtStatus CombineBackground() { return combine_background(*this); }
  void FreeField();

  KtFloat *vector_field = nullptr;
  KtColour line_colour{0, 0, 0};
  KtFloat line_density = 0.5f, line_length = 0.5f;
  KtBoolean object_colours = 1;

 private:
  std::span<const ParamField> fields();
  ParamField table_[4] = {};
};

// The scene broken into tiles with soft dark gaps.
class KcMosaic : public KcPluginStyle {
 public:
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 RequireShadows() override { return 0; }
  KtInt32 NumberOfRenders() override { return 2; }
  KtStatus ParamGetData(KtNat32 n, _data *v) override { return param_get(fields(), n, v); }
  KtStatus ParamSetData(KtNat32 n, _data *v) override { return param_set(fields(), n, v); }
  KtShaderReference CreateShaders();

  KtColour gap_colour{0, 0, 0};
  KtFloat gap_width = 1.5f, gap_transparency = 0.0f, tile_size = 0.25f, tile_shape = 0.5f;
  KtBoolean tile_background = 0;

 private:
  std::span<const ParamField> fields();
  ParamField table_[6] = {};
};

}  // namespace kisketch

#endif
