// The colour styles of the edge-and-shading family: colour wash (each object washed
// with clouds in a pale tint of its own colour, flat shading, sketchy lines) and
// lines and colour fill (the scene's own materials, hatched over with the pen,
// multiplied onto the background where the scene is empty).

#include <cmath>
#include <limits>
#include <new>

#include "ki_material.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kinpr.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"
#include "sk_edge_util.h"

namespace kisketch {

/* ---- colour wash ---------------------------------------------------------------------------------- */

KcColourWash::~KcColourWash() { RestoreShaders(); }

// Each entry pairs a value type with the address of one of this object's members, so the get and
// set calls below read and write the style directly. The index is the argument number, so
// reordering the entries renumbers the style's arguments.
std::span<const ParamField> KcColourWash::fields() {
  table_[0] = {KI_TYPE_FLOAT, &line_width};
  table_[1] = {KI_TYPE_COLOUR, &line_colour};
  table_[2] = {KI_TYPE_FLOAT, &mottling};
  table_[3] = {KI_TYPE_FLOAT, &wash};
  return table_;
}
KtStatus KcColourWash::ParamGetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, false, kFail); }
KtStatus KcColourWash::ParamSetData(KtNat32 n, _data *v) { return typed_param(fields(), n, v, true, kFail); }

KtShader *KcColourWash::CreateEdgeColourShader() {
  return new_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_value(line_colour)}});
}

// The sketchy controls are set only after the base has answered 1. Other answers go back to the
// caller unchanged, with those two controls untouched.
KtInt32 KcColourWash::SetEdgeParams(KtNat32 width, KtNat32 height) {
  const KtInt32 ok = KcEdgeRender::SetEdgeParams(width, height);
  if (ok == 1) {
    set_control(KI_CTL_NPR_SKETCHY, ki::data_bool(1));
    set_control(KI_CTL_NPR_SKETCHY_THIN_MUL, ki::data_float(0.05f));
  }
  return ok;
}

// "solid clouds" in a pale tint of the material's colour, its grain from the
// primitive's size and the mottling.
KtShader *KcColourWash::wash_colour(KtMaterial *m, KtPrim *prim) {
  KtColour average{0, 0, 0}, hsv{0, 0, 0};
  KiMaterialGetAverageColour(m, &average);
  KiColourRGBFloatToHSV(&average, &hsv);
  KtColour background{0, 0, 0}, clouds{0, 0, 0};
  // A hue of zero or more means the colour has one, and both tints keep it at brightness 0.95,
  // differing only in saturation. With wash 0 the saturations are 1.0 and 0.2; with wash 1 they
  // fall to 0.1 and 0.02, nearly white.
  if (hsv.r >= 0.0f) {
    const KtFloat s = 1.0f - 0.9f * wash;
    const KtColour b_hsv{hsv.r, s, 0.95f}, c_hsv{hsv.r, s * 0.2f, 0.95f};
    KiColourHSVToRGBFloat(&b_hsv, &background);
    KiColourHSVToRGBFloat(&c_hsv, &clouds);
  } else {
    // A colour without a hue gets two greys, the clouds a fifth of the way from the background
    // grey to white. Wash 0 gives 0.5 and 0.6; wash 1 gives 1.0 for both, so no clouds show.
    const KtFloat g = 0.5f * wash + 0.5f, g2 = g + (1.0f - g) * 0.2f;
    background = KtColour{g, g, g};
    clouds = KtColour{g2, g2, g2};
  }
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  KiPrimitiveGetBounds(prim, b);
  // The grain grows with the primitive and shrinks as mottling rises. For a diagonal of 2,
  // mottling 0 gives 101, 0.5 gives 51 and 1 gives 1; the added 0.01 keeps the scale above zero at
  // full mottling.
  const KtFloat scale = KtFloat(bounds_diagonal(b) * 50.0 * ((1.0 - double(mottling)) + 0.01));
  return new_shader(KI_SHADER_CLASS_COLOUR, "solid clouds",
                    {{"background colour", colour_value(background)},
                     {"clouds colour", colour_value(clouds)},
                     {"scale", ki::data_float(scale)}});
}

// Like the base's replacement, but each material gets its own wash and all share one
// flat reflectance; the base puts the materials back.
KtStatus KcColourWash::SaveShaders() {
  // On failure the pointer is cleared, so that put_back and RestoreShaders don't take it for a
  // list that is held.
  if (KI_FAILED(KiRenderPrimitiveListFetch(&primitive_list))) {
    primitive_list = nullptr;
    return kFail;
  }
  // An empty scene is a success with nothing saved, and RestoreShaders then has nothing to undo.
  if (!primitive_list) return 0;
  const KtNat32 n = count_nodes(primitive_list);
  saved_materials = static_cast<KtMaterial **>(KiAllocate(KtNat32(n * sizeof(KtMaterial *))));
  // The reflectance is created only when the array was allocated, so the single test below catches
  // either failure.
  wash_reflectance = saved_materials ? KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant") : nullptr;
  if (!wash_reflectance) {
    put_back();
    return kFail;
  }
  _pref *node = primitive_list;
  for (KtNat32 i = 0; i < n; ++i, node = node->next) {
    auto *prim = static_cast<KtPrim *>(node->datum);
    KtMaterial *m = KiPrimitiveGetMaterial(prim);
    saved_materials[i] = m;
    // The wash goes on a copy, because the original may be shared by other primitives and has to
    // come back unchanged. A primitive without a material gets a new one, and null is saved for
    // it.
    KtMaterial *w = m ? KiMaterialCopy(m) : KiMaterialCreate();
    if (!w) {
      // Nothing is left half washed: the primitives done so far get theirs back.
      put_back();
      return kFail;
    }
    KtShader *own = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR) : nullptr;
    // A colour shader that shows an image is kept, since a single average tint would lose the
    // picture. If the clouds shader can't be made, the material simply goes without it and the
    // loop carries on.
    if (own && shows_image(own)) {
      KiMaterialSetShader(w, own);
    } else if (KtShader *clouds = wash_colour(m, prim)) {
      KiMaterialSetShader(w, clouds);
      // The creator's hold on the clouds ends here, once the material has been given them. The
      // shared reflectance is different: it is kept in wash_reflectance until put_back, because
      // every later pass of the loop uses it again.
      KiShaderDestroy(clouds);
    }
    KiMaterialSetShader(w, wash_reflectance);
    // The saved pointer needs a reference of its own, taken before the primitive is given the wash
    // in place of this material.
    if (m) KiMaterialIncrementReferenceCount(m);
    KiPrimitiveSetMaterial(prim, w);
    // The count moves on only once the primitive has its wash, so a failure at index 3 leaves a
    // count of 3 and covers just primitives 0 to 2.
    saved_count = i + 1;
  }
  return 0;
}

// Undoes SaveShaders from whatever point it reached. With a saved array the base's
// RestoreMaterials does the work; with only the list fetched, the list is released here. The
// reflectance goes last, after the materials that use it have been replaced.
void KcColourWash::put_back() {
  if (saved_materials) {
    RestoreMaterials();
  } else if (primitive_list) {
    KiRenderPrimitiveListRelease();
    primitive_list = nullptr;
  }
  if (wash_reflectance) KiShaderDestroy(wash_reflectance);
  wash_reflectance = nullptr;
}

// Also called by the destructor, so it has to be harmless when nothing is saved. It acts only
// while both the array and the list are held.
KtStatus KcColourWash::RestoreShaders() {
  if (saved_materials && primitive_list) put_back();
  return 0;
}

/* ---- lines and colour fill ------------------------------------------------------------------------ */

std::span<const ParamField> KcLinesColourFill::fields() {
  // Argument numbers start at 1 here. Numbers 15 and 19 both point at line_width, so setting
  // either changes what the other reads.
  table_[1] = {KI_TYPE_FLOAT, &stroke_density};
  table_[2] = {KI_TYPE_FLOAT, &stroke_width};
  table_[3] = {KI_TYPE_FLOAT, &stroke_length};
  table_[4] = {KI_TYPE_FLOAT, &stroke_angle};
  table_[5] = {KI_TYPE_BOOLEAN, &use_object_colours};
  table_[6] = {KI_TYPE_FLOAT, &stroke_variance};
  table_[7] = {KI_TYPE_FLOAT, &stroke_angle_variance};
  table_[8] = {KI_TYPE_FLOAT, &stroke_length_variance};
  table_[9] = {KI_TYPE_BOOLEAN, &stroke_use_intensity};
  table_[10] = {KI_TYPE_BOOLEAN, &stroke_constant_colours};
  table_[11] = {KI_TYPE_FLOAT, &stroke_curve};
  table_[12] = {KI_TYPE_FLOAT, &stroke_threshold};
  table_[13] = {KI_TYPE_FLOAT, &stroke_transparency};
  table_[14] = {KI_TYPE_FLOAT, &stroke_contrast};
  table_[15] = {KI_TYPE_FLOAT, &line_width};
  table_[16] = {KI_TYPE_BOOLEAN, &solid_lines};
  table_[17] = {KI_TYPE_BOOLEAN, &post_process_lines};
  table_[18] = {KI_TYPE_FLOAT, &line_erosion_scale};
  table_[19] = {KI_TYPE_FLOAT, &line_width};
  table_[20] = {KI_TYPE_COLOUR, &line_colour};
  return table_;  // number 0 has no field
}
KtStatus KcLinesColourFill::ParamGetData(KtNat32 n, _data *v) {
  return typed_param(fields(), n, v, false, kNotAvailable);
}
KtStatus KcLinesColourFill::ParamSetData(KtNat32 n, _data *v) {
  return typed_param(fields(), n, v, true, kNotAvailable);
}

KtShader *KcLinesColourFill::CreateEdgeColourShader() {
  return new_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_value(line_colour)}});
}

// Null stands for no transparency shader, the case of solid lines; otherwise the scale sets how
// the edges are eroded.
KtShader *KcLinesColourFill::CreateEdgeTransparencyShader() {
  if (solid_lines) return nullptr;
  return new_shader(KI_SHADER_CLASS_TRANSPARENCY, "eroded", {{"scale", ki::data_float(line_erosion_scale)}});
}

// Strokes needed to reach the wanted density: the pixel count times density, divided by the area
// of one stroke. An 800 by 600 image at density 0.5 with strokes 20 long and 2 wide gives 480000 *
// 0.5 / 40 = 6000.
KtInt32 pen_stroke_count(KtNat32 width, KtNat32 height, KtFloat density, KtFloat length, KtFloat stroke_width) {
  const KtFloat area = length * stroke_width;
  // Written as a negated comparison so that a NaN area is turned away along with one near zero;
  // the test on the count below does the same for NaN and negative counts.
  if (!(std::fabs(area) >= 1e-6f)) return 0;
  const KtFloat count = KtFloat(width * height) * (density / area);
  if (!(count > 0.0f)) return 0;
  // As a float the largest 32-bit integer rounds up to 2147483648, which no longer fits the
  // integer type. Counts from there on are therefore clamped before the conversion, which would
  // otherwise be undefined.
  constexpr KtFloat kMost = KtFloat(std::numeric_limits<KtInt32>::max());
  return count >= kMost ? std::numeric_limits<KtInt32>::max() : KtInt32(count);
}

KtShaderReference KcLinesColourFill::SetUpPostProcess() {
  KtNat32 rect[4] = {0, 0, 0, 0};
  KtNat32 W = 0, H = 0;
  // The rectangle holds first and last column, then first and last row, both ends included:
  // columns 100 to 299 make a width of 200. Without a usable rectangle both sizes stay 0 and the
  // stroke count comes out as 0.
  if (view_sub_image(rect) && rect[1] >= rect[0] && rect[3] >= rect[2])
    W = rect[1] - rect[0] + 1, H = rect[3] - rect[2] + 1;
  // Strokes are black on white because CombineBackground multiplies the result onto the
  // background: white leaves the background as it is and black stays black.
  KtShader *pen = new_shader(
      KI_SHADER_CLASS_POSTPROCESS, "pen",
      {{"stroke count", ki::data_int32(10)},
       {"stroke angle", ki::data_float(stroke_angle)},
       {"stroke length", ki::data_float(stroke_length)},
       {"stroke width", ki::data_float(stroke_width)},
       {"stroke variance", ki::data_float(stroke_variance)},
       {"stroke angle variance", ki::data_float(stroke_angle_variance)},
       {"stroke length variance", ki::data_float(stroke_length_variance)},
       {"stroke contrast", ki::data_float(stroke_contrast)},
       {"stroke transparency", ki::data_float(stroke_transparency)},
       {"stroke colour", colour_value({0, 0, 0})},
       {"stroke quality", ki::data_int32(anti_alias ? 4 : 1)},
       {"mask modelz", ki::data_bool(0)},
       {"count", ki::data_int32(pen_stroke_count(W, H, stroke_density, stroke_length, stroke_width))},
       {"threshold", ki::data_float(stroke_threshold)},
       {"curve", ki::data_float(stroke_curve)},
       {"background colour", colour_value({1, 1, 1})},
       {"mask intensity", ki::data_bool(stroke_use_intensity)},
       {"use object colours", ki::data_bool(use_object_colours)},
       {"constant colours", ki::data_bool(stroke_constant_colours)},
       {"ignore alpha", ki::data_bool(1)},
       {"ignore z", ki::data_bool(1)}});
  if (!pen) return nullptr;
  KtShaderReference list = KiShaderListCreate(1, &pen);
  // Once the list exists it holds the pen, and Render disposes of both through the list. Only a
  // failed list leaves the pen to be destroyed here.
  if (!list) KiShaderDestroy(pen);
  return list;
}

// Draws the background into a buffer of its own and puts the scene's alpha in it. The caller owns
// the buffer answered. With no background set, the answer is success and a null buffer, which
// CombineBackground accepts.
KtStatus KcLinesColourFill::PrepareBackground(_KtScreenBuffer **buffer) {
  *buffer = nullptr;
  KtShader *background = KiBackgroundGet();
  if (!background) return 0;
  _KtScreenBuffer *current = KiScreenBufferGet();
  _data width = ki::data_none();
  if (!current || KiScreenBufferGetControl(current, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width) != 0) return kFail;
  KtNat32 rect[4];
  if (!view_sub_image(rect)) return kFail;
  _KtScreenBuffer *bb = KiScreenBufferCreate();
  if (!bb) return kNoMemory;
  // The buffer reaches to the sub-image's far corner, so the sub-image fits in it.
  const KtNat32 size[2] = {rect[1] + 1, rect[3] + 1};
  _data v = ki::data_ptr(size);
  KtStatus st = KiScreenBufferSetControl(bb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
  if (st == 0) st = KiScreenBufferSetSubImage(bb, rect);
  if (st == 0) st = KiScreenBufferAllocateData(bb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  if (st == 0) st = RenderBackground(background, bb);
  if (st != 0) {
    KiScreenBufferDestroy(bb);
    return st;
  }
  RowPair rows;
  if (!rows.allocate(width.value.nat32)) {
    KiScreenBufferDestroy(bb);
    return kNoMemory;
  }
  // The scene's coverage goes with the background: where it is empty the hatching
  // will be multiplied onto the background.
  const KtNat32 H = rect[3] - rect[2] + 1, W = rect[1] - rect[0] + 1;
  for (KtNat32 y = 0; y < H && st == 0; ++y) {
    st |= KiScreenBufferGetScanRGBAFloat(current, y, rows.a);
    st |= KiScreenBufferGetScanRGBAFloat(bb, y, rows.b);
    if (st != 0) break;
    // Only alpha is taken from the scene; the colours stay those of the background.
    // CombineBackground later reads this channel as coverage.
    for (KtNat32 x = 0; x < W; ++x) rows.b[4 * x + 3] = rows.a[4 * x + 3];
    st |= KiScreenBufferSetScanRGBAFloat(bb, y, rows.b);
  }
  if (st != 0) {
    KiScreenBufferDestroy(bb);
    return st;
  }
  *buffer = bb;
  return 0;
}

// Takes ownership of the buffer and destroys it on success and failure alike, so the caller must
// not use it afterwards.
KtStatus KcLinesColourFill::CombineBackground(_KtScreenBuffer *buffer) {
  if (!buffer) return 0;
  _KtScreenBuffer *current = KiScreenBufferGet();
  KtNat32 rect[4];
  KtStatus st = 0;
  RowPair rows;
  if (!current || !view_sub_image(rect) || KiScreenBufferSetSubImage(current, rect) != 0) {
    st = kFail;
  } else if (!rows.allocate(rect[1] - rect[0] + 1)) {
    st = kNoMemory;
  } else {
    const KtNat32 W = rect[1] - rect[0] + 1, H = rect[3] - rect[2] + 1;
    for (KtNat32 y = 0; y < H; ++y) {
      if (KiScreenBufferGetScanRGBAFloat(current, y, rows.a) != 0 || KiScreenBufferGetScanRGBAFloat(buffer, y, rows.b) != 0)
        continue;
      for (KtNat32 x = 0; x < W; ++x) {
        const KtFloat *d = rows.b + 4 * x;
        // Pixels at least half covered by the scene keep their hatching alone. Below that the
        // background is multiplied in: hatching 1.0, background 0.8 and coverage 0.25 give 1.0 *
        // 0.8 * 0.75 = 0.6.
        if (d[3] >= 0.5f) continue;
        KtFloat *c = rows.a + 4 * x;
        for (int k = 0; k < 3; ++k) c[k] = c[k] * d[k] * (1.0f - d[3]);
      }
      KiScreenBufferSetScanRGBAFloat(current, y, rows.a);
    }
  }
  KiScreenBufferDestroy(buffer);
  return st;
}

// Runs the shaded render, the background, the pen and the final combination in that order. Each
// exit goes through TerminateRender, to match InitialiseRender.
KtStatus KcLinesColourFill::Render(KtNat32 full) {
  InitialiseRender();
  KtStatus st = RenderShaded(full);
  // With post_process_lines the edges are drawn before the pen, which then works on them too;
  // otherwise they are drawn after it and stay free of hatching.
  if (post_process_lines && st == 0) st |= RenderEdges(full);
  _KtScreenBuffer *background = nullptr;
  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  // This has to come before the pen runs, so that the alpha copied is the coverage left by the
  // render and not whatever the pen leaves.
  st |= PrepareBackground(&background);
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  if (st == 0) {
    KtShaderReference list = SetUpPostProcess();
    if (!list) {
      st = kNoMemory;
    } else {
      st = KiPostprocessListSet(list);
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      if (st == 0) st = KiExecute(KI_PROCESS_POSTPROCESS_FULL);
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      // The list is detached from the post-process module before it is destroyed, so the module
      // isn't left holding a dead reference. This happens even when setting or running it failed.
      KiPostprocessListSet(nullptr);
      KiShaderReferenceDestroy(list, 1);
    }
  }
  if (st == 0 && !post_process_lines) st = RenderEdges(full);
  if (st != 0) {
    // The background still belongs to this method here, because CombineBackground, which would
    // have destroyed it, is not reached.
    if (background) KiScreenBufferDestroy(background);
    TerminateRender();
    return st;
  }
  st = CombineBackground(background);
  TerminateRender();
  return st;
}

}  // namespace kisketch
