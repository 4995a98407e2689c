// The edge-and-shading frame (a shaded pass with replaced materials, then the
// strokes into an edge buffer laid over the picture) and three of its styles: lines
// and shadow, cartoon and ink print.

#include <vector>

#include "ki_material.h"
#include "ki_support.hpp"
#include "kiitface.h"
#include "kimemman.h"
#include "kinpr.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sk_edge.h"
#include "sk_edge_util.h"

namespace kisketch {
namespace {
// Draws a picture in two passes: the scene shaded with replaced materials, then its edges as
// strokes in a separate buffer that is combined with the shaded picture row by row.
// KcEdgeRender::Render fixes that order; the styles change the result through virtual hooks for
// the shaders, the line width and the row combination. The passes work on renderer state rather
// than on passed values, so order matters: the materials come back after the shaded pass, and the
// background and screen buffer come back before the combination. The small helpers at the top
// serve the styles' parameter tables and row loops.
constexpr KtNat32 kShadedFull = 0x200002u, kShadedPreview = 0x200001u;  // the advanced renderer
}  // namespace

/* ---- what the styles share ------------------------------------------------------------------ */

KtShader *new_shader(KtNat32 class_id, const char *name, std::initializer_list<NamedArg> args) {
  // Null means the shader could not be created. Otherwise the caller owns the result and has to
  // release it, which the frame does through its Destroy hooks.
  KtShader *s = KiShaderCreate(class_id, name);
  if (!s) return nullptr;
  for (const NamedArg &a : args) KiShaderSetArg(s, a.name, &a.value);
  return s;
}

// The type tag and the union member must agree, so both are set together here.
_data colour_value(const KtColour &c) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  return v;
}

// The bound is tested before the table is read, and an entry with a null value pointer counts as
// unknown too, so a table may have gaps in its numbering. Each style passes the status it wants
// for an unknown number.
KtStatus typed_param(std::span<const ParamField> fields, KtNat32 n, _data *v, bool set, KtStatus unknown) {
  if (n >= fields.size() || !fields[n].value) return unknown;
  return set ? param_set(fields, n, v) : param_get(fields, n, v);
}

// Call it once per object: a second call would overwrite the pointers and lose the first pair. If
// one of the two allocations fails, the other stays in its member for the destructor to free.
bool RowPair::allocate(KtNat32 width) {
  // Four floats a pixel: a row of 100 pixels takes 100 x 4 x 4 = 1600 bytes.
  const KtNat32 bytes = KtNat32(size_t(width) * 4 * sizeof(KtFloat));
  a = static_cast<KtFloat *>(KiAllocate(bytes));
  b = static_cast<KtFloat *>(KiAllocate(bytes));
  return a && b;
}

RowPair::~RowPair() {
  if (a) KiDeallocate(a);
  if (b) KiDeallocate(b);
}

// Null stands both for "no background" and for a failed render, so a caller treats the two alike.
// A buffer that is returned must go back through the style's DestroyBackgroundBuffer.
_KtScreenBuffer *rendered_background(KcPluginStyle &style, KtShader *background, std::vector<KtFloat> &rgb,
                                     KtNat32 width) {
  if (!background) return nullptr;
  _KtScreenBuffer *bb = style.CreateBackgroundBuffer(0, 0);
  if (!bb) return nullptr;
  if (style.RenderBackground(background, bb) != 0) {
    style.DestroyBackgroundBuffer(bb);
    return nullptr;
  }
  // Sized for one row at three floats a pixel, unlike the four of the picture and edge rows.
  rgb.assign(size_t(width) * 3, 0.0f);
  return bb;
}

bool sub_image_size(_KtScreenBuffer *sb, KtNat32 &w, KtNat32 &h) {
  KtNat32 r[4];
  // The bounds are inclusive and ordered left, right, then the two vertical ones: {10, 109, 20,
  // 69} gives 100 x 50. Reversed bounds are refused first, because the unsigned subtraction would
  // wrap to a huge size.
  if (!sb || KiScreenBufferGetSubImage(sb, r) != 0 || r[1] < r[0] || r[3] < r[2]) return false;
  w = r[1] - r[0] + 1, h = r[3] - r[2] + 1;
  return true;
}

// Sizes are compared, not positions, so buffers whose sub-images start at different offsets still
// match. On false, w and h may already have been written.
bool matching_view(_KtScreenBuffer *a, _KtScreenBuffer *b, KtNat32 &w, KtNat32 &h) {
  KtNat32 v[4];
  if (!view_sub_image(v) || v[1] < v[0] || v[3] < v[2]) return false;
  w = v[1] - v[0] + 1, h = v[3] - v[2] + 1;
  KtNat32 aw, ah, bw, bh;
  return sub_image_size(a, aw, ah) && sub_image_size(b, bw, bh) && aw == w && ah == h && bw == w && bh == h;
}

/* ---- the frame -------------------------------------------------------------------------------- */

void KcEdgeRender::destroy(KtShader *s) {
  // Null is normal here: a style that leaves a Create hook alone gets null from it, and the
  // matching Destroy hook is called all the same.
  if (s) KiShaderDestroy(s);
}

// A failed shaded pass skips the edges, but TerminateRender still runs so that it pairs with
// InitialiseRender on each path.
KtStatus KcEdgeRender::Render(KtNat32 full) {
  InitialiseRender();
  KtStatus st = RenderShaded(full);
  if (st == 0) st = RenderEdges(full);
  TerminateRender();
  return st;
}

// The shaders are released as soon as ReplaceMaterials returns, whether it succeeded or not;
// nothing here keeps them for the render. ReplaceMaterials answers nonzero for success, which is
// turned round into a status.
KtStatus KcEdgeRender::SaveShaders() {
  KtShader *c = CreateColourShader(), *r = CreateReflectanceShader(), *t = CreateTransparencyShader(),
           *d = CreateDisplacementShader();
  const KtInt32 ok = ReplaceMaterials(c, r, t, d, 0, 0);
  DestroyColourShader(c);
  DestroyReflectanceShader(r);
  DestroyTransparencyShader(t);
  DestroyDisplacementShader(d);
  return ok ? 0 : kFail;
}

KtStatus KcEdgeRender::RestoreShaders() {
  RestoreMaterials();
  return 0;
}

KtStatus KcEdgeRender::RenderShaded(KtNat32 full) {
  // A failure here returns before the phase is opened, and RestoreShaders is not called.
  if (const KtStatus s = SaveShaders(); s != 0) return s;
  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  // Exactly 1 asks for the full render; another value gives the preview.
  const KtStatus st = KiExecute(full == 1 ? kShadedFull : kShadedPreview);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  if (st != 0) report_status(st);
  // Runs after a failed render as well, so the scene does not keep the replaced materials.
  RestoreShaders();
  return st;
}

KtInt32 KcEdgeRender::SetEdgeParams(KtNat32 width, KtNat32) {
  // Without a width there is no stroke size to give.
  if (width == 0) return 0;
  const double pixels = ToPixels(GetLineWidth());
  // Half the line width as a fraction of the picture width: 4 pixels on a picture 800 wide give 4
  // / 1600 = 0.0025. The division is done in double and narrowed at the end.
  const KtFloat size = KtFloat(pixels / (2.0 * double(width)));
  // Near and far get the same size, so a line keeps its width whatever its depth.
  set_control(KI_CTL_NPR_NEAR_Z_SIZE, ki::data_float(size));
  set_control(KI_CTL_NPR_FAR_Z_SIZE, ki::data_float(size));
  set_control(KI_CTL_NPR_MIN_WIDTH, ki::data_double(0.5));

  KtShader *colour = CreateEdgeColourShader(), *reflectance = CreateEdgeReflectanceShader(),
           *transparency = CreateEdgeTransparencyShader();
  _data m = ki::data_none();
  KiControlGet(KI_CTL_NPR_MATERIAL, &m);
  // The strokes are coloured through the NPR material. If the control gives no material, this step
  // is skipped and the sizes above still stand.
  if (auto *material = static_cast<KtMaterial *>(m.value.ptr)) {
    if (colour) {
      // With no edge colour from the style, the fallback has white at both ends and so gives white
      // at any depth. It is made here and released here, not through the style's hook.
      KiMaterialSetShader(material, colour);
    } else if (KtShader *z = new_shader(KI_SHADER_CLASS_COLOUR, "z colour",
                                        {{"near z", ki::data_float(0)},
                                         {"far z", ki::data_float(0)},
                                         {"near colour", colour_value({1, 1, 1})},
                                         {"far colour", colour_value({1, 1, 1})}})) {
      KiMaterialSetShader(material, z);
      KiShaderDestroy(z);
    }
    if (reflectance) KiMaterialSetShader(material, reflectance);
    else KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "constant");
    if (transparency) KiMaterialSetShader(material, transparency);
    else KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_TRANSPARENCY, "none");
  }
  // The hooks get back what the Create hooks returned, null included, even when there was no
  // material to set them on.
  DestroyEdgeColourShader(colour);
  DestroyEdgeReflectanceShader(reflectance);
  DestroyEdgeTransparencyShader(transparency);
  set_control(KI_CTL_NPR_SKETCHY, ki::data_bool(0));
  set_control(KI_CTL_NPR_WOBBLE, ki::data_bool(0));
  return 1;
}

_KtScreenBuffer *KcEdgeRender::CreateEdgeBuffer(KtNat32 width, KtNat32 height) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (!sb) return nullptr;
  KtNat32 rect[4];
  const KtNat32 size[2] = {width, height};
  _data v = ki::data_ptr(size);
  // Alpha starts at zero so that a pixel no stroke touches leaves the picture as it is: over()
  // then keeps 1 - 0 = 1 of it and adds black.
  const _data clear_alpha = ki::data_float(0.0f), clear_colour = colour_value({0, 0, 0});
  // The chain stops at the first failure, and the order counts: the size and sub-image are set
  // before the data is allocated, and the data exists before it is cleared.
  const bool ok = view_sub_image(rect) && KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
                  KiScreenBufferSetSubImage(sb, rect) == 0 &&
                  KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA) == 0 &&
                  KiScreenBufferClear(sb, KI_SCREEN_BUFFER_ALPHA, &clear_alpha) == 0 &&
                  KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &clear_colour) == 0;
  if (!ok) {
    KiScreenBufferDestroy(sb);
    return nullptr;
  }
  return sb;
}

void KcEdgeRender::DestroyEdgeBuffer(_KtScreenBuffer *edges) {
  if (edges) KiScreenBufferDestroy(edges);
}

KtStatus KcEdgeRender::RenderEdges(KtNat32 full) {
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  // The line size is measured against the full view width, not the sub-image. A width left at 0
  // makes SetEdgeParams refuse, which ends the pass.
  KtStatus st = KiViewGetResolution(nullptr, &width, &height, &aspect);
  if (!SetEdgeParams(width, height)) return kFail;
  KtNat32 rect[4];
  // The bounds are inclusive, so the buffer has to reach one past the last pixel: {10, 109, 20,
  // 69} needs 110 x 70, though 100 x 50 of it is used.
  _KtScreenBuffer *edges = view_sub_image(rect) ? CreateEdgeBuffer(rect[1] + 1, rect[3] + 1) : nullptr;
  if (!edges) return kFail;

  KtShader *background = KiBackgroundGet();
  // Held with an extra reference while it is unset, so that it still exists when it is put back;
  // the KiShaderDestroy below gives that reference up.
  if (background) KiShaderIncrementReferenceCount(background);
  _KtScreenBuffer *current = KiScreenBufferGet();
  // The strokes are drawn with no background, into the edge buffer. Statuses are OR-ed from here
  // on: nonzero means some step failed, but the value may mix several codes.
  st |= KiBackgroundSet(nullptr);
  st |= KiScreenBufferSet(edges);
  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  st |= KiExecute(full == 1 ? KI_PROCESS_NPR_FULL : KI_PROCESS_NPR_PREVIEW);
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  if (st != 0) report_status(st);
  // Background and buffer are put back before st is tested, so a failed stroke process does not
  // leave the edge buffer current.
  KiBackgroundSet(background);
  if (background) KiShaderDestroy(background);
  KiScreenBufferSet(current);

  if (st == 0) {
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    if (!CombineBuffers(edges)) st = kFail;
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  DestroyEdgeBuffer(edges);
  return st;
}

// Premultiplied "over": the edges on top of the picture, on all four channels.
KtInt32 KcEdgeRender::CombineBuffers(_KtScreenBuffer *edges) {
  return combine_rows(*this, edges, false, [](KtFloat *c, const KtFloat *e, const KtFloat *, KtNat32 w) { over(c, e, w); });
}

void over(KtFloat *picture, const KtFloat *edges, KtNat32 width) {
  for (KtNat32 x = 0; x < width; ++x) {
    KtFloat *c = picture + 4 * x;
    const KtFloat *e = edges + 4 * x;
    const KtFloat keep = 1.0f - e[3];
    // The edge colour already carries its alpha and is added unscaled. Black at alpha 0.25 over
    // 0.8 gives 0.75 x 0.8 + 0 = 0.6, and a picture alpha of 1 stays 0.75 + 0.25 = 1.
    for (int k = 0; k < 4; ++k) c[k] = keep * c[k] + e[k];
  }
}

/* ---- lines and shadow -------------------------------------------------------------------------- */

std::span<const ParamField> KcLinesShadows::fields() {
  // The index is the style's parameter number, which the interface shader's feed list relies on;
  // reordering these rows means changing that list too.
  table_[0] = {KI_TYPE_COLOUR, &line_colour};
  table_[1] = {KI_TYPE_FLOAT, &line_width};
  table_[2] = {KI_TYPE_COLOUR, &shadow_colour};
  table_[3] = {KI_TYPE_COLOUR, &fill_colour};
  table_[4] = {KI_TYPE_BOOLEAN, &use_background};
  return table_;
}
KtStatus KcLinesShadows::ParamGetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, false, kFail); }
KtStatus KcLinesShadows::ParamSetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, true, kFail); }

KtStatus KcLinesShadows::Render(KtNat32 full) {
  // Shadows through transparent surfaces would grey the white fill.
  _data saved = ki::data_none();
  KiControlGet(KI_CTL_SHADING_TRANSPARENT_SHADOW, &saved);
  set_control(KI_CTL_SHADING_TRANSPARENT_SHADOW, ki::data_bits(0));
  // The control is changed around the whole frame and put back whatever status the render returns.
  const KtStatus st = KcEdgeRender::Render(full);
  set_control(KI_CTL_SHADING_TRANSPARENT_SHADOW, ki::data_bits(saved.value.bits));
  return st;
}

KtShader *KcLinesShadows::CreateColourShader() {
  return new_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_value({1, 1, 1})}});
}

KtShader *KcLinesShadows::CreateReflectanceShader() {
  KtShader *s = new_shader(KI_SHADER_CLASS_REFLECTANCE, "shadow",
                           {{"shadow colour", colour_value(shadow_colour)},
                            {"light list", ki::data_ptr(KiLightListGet())},
                            {"fill colour", colour_value(fill_colour)}});
  if (s && use_background) {
    _data bg = ki::data_ptr(KiBackgroundGet());
    // data_ptr tags the value as a plain pointer, so the tag is corrected to a shader before it is
    // set.
    bg.type = KI_TYPE_SHADER;
    KiShaderSetArg(s, "bg shader", &bg);
  }
  return s;
}

KtShader *KcLinesShadows::CreateEdgeColourShader() {
  return new_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_value(line_colour)}});
}

KtStatus KcLinesShadows::SaveShaders() {
  // Pictures are repainted too: keep-images on, no displacement.
  KtShader *c = CreateColourShader(), *r = CreateReflectanceShader(), *t = CreateTransparencyShader();
  const KtInt32 ok = ReplaceMaterials(c, r, t, nullptr, 1, 0);
  DestroyColourShader(c);
  DestroyReflectanceShader(r);
  DestroyTransparencyShader(t);
  return ok ? 0 : kFail;
}

// Over a background the shaded picture first covers it, then the lines cover both.
KtInt32 KcLinesShadows::CombineBuffers(_KtScreenBuffer *edges) {
  return combine_rows(*this, edges, true, [](KtFloat *row, const KtFloat *edge, const KtFloat *bg, KtNat32 w) {
    if (!bg) return over(row, edge, w);
    for (KtNat32 x = 0; x < w; ++x) {
      KtFloat *c = row + 4 * x;
      const KtFloat *e = edge + 4 * x, *b = bg + 3 * x;
      const KtFloat ac = c[3], ae = e[3];
      // The background row has three floats a pixel, hence its own stride. The picture's colour is
      // weighted by its alpha here, the edge's is not. With b = 0.8, c = 1 and ac = 0.5 the first
      // step gives 0.9; a black edge with ae = 0.5 then halves it to 0.45.
      for (int k = 0; k < 3; ++k) c[k] = ((1.0f - ac) * b[k] + ac * c[k]) * (1.0f - ae) + e[k];
      // The background adds nothing to alpha: the same numbers give 0.5 x 0.5 + 0.5 = 0.75.
      c[3] = ac * (1.0f - ae) + ae;
    }
  });
}

/* ---- cartoon -------------------------------------------------------------------------------------- */

std::span<const ParamField> KcCartoon::fields() {
  table_[0] = {KI_TYPE_COLOUR, &line_colour};
  table_[1] = {KI_TYPE_FLOAT, &line_width};
  return table_;
}
// Unlike the other two styles here, an unknown number answers with the warning kNotAvailable
// instead of kFail.
KtStatus KcCartoon::ParamGetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, false, kNotAvailable); }
KtStatus KcCartoon::ParamSetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, true, kNotAvailable); }

KtShader *KcCartoon::CreateReflectanceShader() {
  return new_shader(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon", {{"highlight intensity", ki::data_float(0)}});
}

KtShader *KcCartoon::CreateEdgeColourShader() {
  return new_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_value(line_colour)}});
}

/* ---- ink print -------------------------------------------------------------------------------------- */

KcInkPrint::KcInkPrint() {
  const KtFloat white[3] = {1, 1, 1};
  SetBGColour(white);
}

std::span<const ParamField> KcInkPrint::fields() {
  table_[0] = {KI_TYPE_COLOUR, &ink_colour};
  table_[1] = {KI_TYPE_FLOAT, &gap_width};
  return table_;
}
KtStatus KcInkPrint::ParamGetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, false, kFail); }
KtStatus KcInkPrint::ParamSetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, true, kFail); }

KtShader *KcInkPrint::CreateColourShader() {
  return new_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_value(ink_colour)}});
}

KtShader *KcInkPrint::CreateReflectanceShader() { return new_shader(KI_SHADER_CLASS_REFLECTANCE, "constant", {}); }

// The edges cut the ink open: to the background where there is one, else to clear.
KtInt32 KcInkPrint::CombineBuffers(_KtScreenBuffer *edges) {
  return combine_rows(*this, edges, true, [](KtFloat *row, const KtFloat *edge, const KtFloat *bg, KtNat32 w) {
    for (KtNat32 x = 0; x < w; ++x) {
      KtFloat *c = row + 4 * x;
      // Only the edge's alpha is read, so the stroke colour has no effect and the style needs no
      // edge colour shader.
      const KtFloat e = edge[4 * x + 3], keep = 1.0f - e;
      if (bg) {
        // The gap shows the background: black ink with e = 0.25 over 0.8 becomes 0.25 x 0.8 = 0.2,
        // while alpha drops from 1 to 0.75.
        for (int k = 0; k < 3; ++k) c[k] = keep * c[k] + e * bg[3 * x + k];
        c[3] = keep * c[3];
      } else {
        // With no background row, colour and alpha shrink together, so a full edge (e = 1) leaves
        // the pixel at zero on all four channels.
        for (int k = 0; k < 4; ++k) c[k] = keep * c[k];
      }
    }
  });
}

}  // namespace kisketch
