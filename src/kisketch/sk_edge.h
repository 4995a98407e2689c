// The edge-and-shading styles: a shaded render of the scene with replaced materials,
// then the stroke process into an edge buffer, combined with the picture. Lines and
// shadow, cartoon, ink print, colour wash and lines and colour fill.
#ifndef KI_SK_EDGE_H
#define KI_SK_EDGE_H

#include "ki_shading_util.h"
#include "kishaddb.h"
#include "sk_style.h"

namespace kisketch {

// Declares a render frame with replaceable steps and five styles built on it. The base Render runs
// RenderShaded and then RenderEdges, and these call the virtual hooks for shaders, stroke set-up,
// edge buffer and combination, so a style overrides just the steps it changes. A style's settings
// are public members, reached by number through ParamGetData and ParamSetData and a private table
// of typed pointers. Those numbers are a contract with the feed lists of the interface shaders,
// which push their arguments into the style before it renders.
constexpr KtStatus kNotAvailable = KI_STATUS_WARNING | 0x102u;  // 0x20000102

// The base of the five: two passes and the stroke set-up they share.
class KcEdgeRender : public KcPluginStyle {
 public:
  KtStatus Render(KtNat32 full_quality) override;
  KtInt32 RequireShadows() override { return 1; }
  // Agrees with the three phases a complete base Render opens: shading, strokes and combination. A
  // change to the phases has to be matched here.
  KtInt32 NumberOfRenders() override { return 3; }

  // In the style's own unit; SetEdgeParams converts it with ToPixels.
  virtual KtFloat GetLineWidth() = 0;
  // Null from a Create hook means the style supplies no shader of that kind. For the edge hooks
  // SetEdgeParams then picks a default: white, "constant" or "none".
  virtual struct _KtShader *CreateColourShader() { return nullptr; }
  // Gets whatever the matching Create hook returned, null included. A style whose Create hook
  // hands out a shader it wants to keep must override this one as well, since the default releases
  // it.
  virtual void DestroyColourShader(struct _KtShader *s) { destroy(s); }
  virtual struct _KtShader *CreateReflectanceShader() { return nullptr; }
  virtual void DestroyReflectanceShader(struct _KtShader *s) { destroy(s); }
  virtual struct _KtShader *CreateTransparencyShader() { return nullptr; }
  virtual void DestroyTransparencyShader(struct _KtShader *s) { destroy(s); }
  virtual struct _KtShader *CreateDisplacementShader() { return nullptr; }
  virtual void DestroyDisplacementShader(struct _KtShader *s) { destroy(s); }
  virtual struct _KtShader *CreateEdgeColourShader() { return nullptr; }
  virtual void DestroyEdgeColourShader(struct _KtShader *s) { destroy(s); }
  virtual struct _KtShader *CreateEdgeReflectanceShader() { return nullptr; }
  virtual void DestroyEdgeReflectanceShader(struct _KtShader *s) { destroy(s); }
  virtual struct _KtShader *CreateEdgeTransparencyShader() { return nullptr; }
  virtual void DestroyEdgeTransparencyShader(struct _KtShader *s) { destroy(s); }
  virtual KtStatus RenderShaded(KtNat32 full_quality);
  virtual KtStatus RenderEdges(KtNat32 full_quality);
  // Returns 0 for failure, unlike the status methods around it, where 0 is success; RenderEdges
  // turns it into kFail.
  virtual KtInt32 CombineBuffers(_KtScreenBuffer *edges);
  // RenderShaded does not call RestoreShaders after a failure here, so an override that fails has
  // to undo its own partial changes.
  virtual KtStatus SaveShaders();
  virtual KtStatus RestoreShaders();
  virtual _KtScreenBuffer *CreateEdgeBuffer(KtNat32 width, KtNat32 height);
  virtual void DestroyEdgeBuffer(_KtScreenBuffer *edges);
  // Returning 0 stops the edge pass before a buffer is made.
  virtual KtInt32 SetEdgeParams(KtNat32 width, KtNat32 height);

 protected:
  static void destroy(struct _KtShader *s);
};

// Fills surfaces with one colour and shadows with another, optionally over the background. It
// overrides Render to switch a shadow control off for the duration, then runs the base frame.
class KcLinesShadows : public KcEdgeRender {
 public:
  KtStatus Render(KtNat32 full_quality) override;
  KtStatus ParamGetData(KtNat32 n, _data *v) override;
  KtStatus ParamSetData(KtNat32 n, _data *v) override;
  KtFloat GetLineWidth() override { return line_width; }
  struct _KtShader *CreateColourShader() override;
  struct _KtShader *CreateReflectanceShader() override;
  struct _KtShader *CreateEdgeColourShader() override;
  KtInt32 CombineBuffers(_KtScreenBuffer *edges) override;
  KtStatus SaveShaders() override;

  // These defaults equal those of the "lines and shadow" arguments; keep the two in step.
  KtColour line_colour{0, 0, 0}, shadow_colour{0, 0, 0}, fill_colour{1, 1, 1};
  KtFloat line_width = 0.5f;
  KtBoolean use_background = 1;

 private:
  // Refilled by fields() on each call, so the pointers refer to this object's members even after a
  // copy.
  ParamField table_[5] = {};
  std::span<const ParamField> fields();
};

// Changes just the reflectance and the line colour; the passes and the combination are the base's.
class KcCartoon : public KcEdgeRender {
 public:
  KtStatus ParamGetData(KtNat32 n, _data *v) override;
  KtStatus ParamSetData(KtNat32 n, _data *v) override;
  KtFloat GetLineWidth() override { return line_width; }
  struct _KtShader *CreateReflectanceShader() override;
  struct _KtShader *CreateEdgeColourShader() override;

  KtColour line_colour{0, 0, 0};
  KtFloat line_width = 1.0f;

 private:
  ParamField table_[2] = {};
  std::span<const ParamField> fields();
};

// Uses the edges as gaps cut into flat ink rather than as drawn lines, so GetLineWidth answers
// with the gap width. Its shading is constant, and it asks for no shadows.
class KcInkPrint : public KcEdgeRender {
 public:
  KcInkPrint();
  KtInt32 RequireShadows() override { return 0; }
  KtStatus ParamGetData(KtNat32 n, _data *v) override;
  KtStatus ParamSetData(KtNat32 n, _data *v) override;
  KtFloat GetLineWidth() override { return gap_width; }
  struct _KtShader *CreateColourShader() override;
  struct _KtShader *CreateReflectanceShader() override;
  KtInt32 CombineBuffers(_KtScreenBuffer *edges) override;

  KtColour ink_colour{0, 0, 0};
  KtFloat gap_width = 1.0f;

 private:
  ParamField table_[2] = {};
  std::span<const ParamField> fields();
};

// Replaces both the save and the restore of materials. The two must stay a pair, since the base
// RenderShaded calls one before the render and the other after it.
class KcColourWash : public KcEdgeRender {
 public:
  ~KcColourWash() override;
  KtStatus ParamGetData(KtNat32 n, _data *v) override;
  KtStatus ParamSetData(KtNat32 n, _data *v) override;
  KtFloat GetLineWidth() override { return line_width; }
  struct _KtShader *CreateEdgeColourShader() override;
  KtStatus SaveShaders() override;
  KtStatus RestoreShaders() override;
  KtInt32 SetEdgeParams(KtNat32 width, KtNat32 height) override;

  struct _KtShader *wash_reflectance = nullptr;
  KtFloat line_width = 1.0f;
  KtColour line_colour{0.4f, 0.4f, 0.4f};
  KtFloat mottling = 0.4f, wash = 0.5f;

 private:
  ParamField table_[4] = {};
  std::span<const ParamField> fields();
  struct _KtShader *wash_colour(struct _KtMaterial *m, KtPrim *prim);
  void put_back();
};

// The style with the most settings: its strokes fill the surfaces, and it brings its own Render
// together with steps for a post-process and a background.
class KcLinesColourFill : public KcEdgeRender {
 public:
  KtStatus Render(KtNat32 full_quality) override;
  KtStatus ParamGetData(KtNat32 n, _data *v) override;
  KtStatus ParamSetData(KtNat32 n, _data *v) override;
  KtFloat GetLineWidth() override { return line_width; }
  struct _KtShader *CreateEdgeColourShader() override;
  struct _KtShader *CreateEdgeTransparencyShader() override;

  // The hatching post-process list ("pen" alone), or null.
  KtShaderReference SetUpPostProcess();
  KtStatus PrepareBackground(_KtScreenBuffer **buffer);
  KtStatus CombineBackground(_KtScreenBuffer *buffer);

  // The defaults from here down repeat those in the interface shader's argument table, for
  // instance length 8, width 1.2 and angle -45. Change both together.
  KtFloat stroke_length = 8.0f, stroke_width = 1.2f, stroke_angle = -45.0f, stroke_density = 10.0f,
          stroke_transparency = 0.4f;
  KtBoolean use_object_colours = 1;
  KtFloat stroke_variance = 0.2f, stroke_angle_variance = 18.0f, stroke_length_variance = 0.8f;
  KtBoolean stroke_use_intensity = 1, stroke_constant_colours = 0;
  KtFloat stroke_curve = 1.0f, stroke_threshold = 1.0f, stroke_contrast = 1.0f;
  KtColour line_colour{0, 0, 0};
  KtFloat line_width = 1.0f;
  KtBoolean solid_lines = 1;
  KtFloat line_erosion_scale = 1.0f;
  KtBoolean post_process_lines = 0;

 private:
  // Indexed by style parameter number, not by argument position: the interface shader feeds "line
  // colour", its argument 0, to number 20.
  ParamField table_[21] = {};
  std::span<const ParamField> fields();
};

// The pen's stroke count for a W x H picture: W x H x density / (length x width),
// 0 for strokes too small to have an area, at most the largest count it takes.
KtInt32 pen_stroke_count(KtNat32 width, KtNat32 height, KtFloat density, KtFloat length, KtFloat stroke_width);

// The builders of the lines-and-colour-fill arguments (each one slot).
KtStatus ki_create_parameters(KtCollection **params, KtCollection **histories);
// The number in each name is the argument's position counted from zero, so this one builds "stroke
// length variance". The slot is written only on success.
KtStatus ki_create_parameter_11(KtParamDef **slot);
KtStatus ki_create_parameter_12(KtParamDef **slot);
KtStatus ki_create_parameter_13(KtParamDef **slot);
KtStatus ki_create_parameter_14(KtParamDef **slot);
KtStatus ki_create_parameter_17(KtParamDef **slot);
KtStatus ki_create_parameter_18(KtParamDef **slot);
KtStatus ki_create_parameter_19(KtParamDef **slot);

}  // namespace kisketch

#endif
