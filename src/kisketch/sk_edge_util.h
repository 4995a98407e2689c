// Helpers of the edge-and-shading styles' files.
#ifndef KI_SK_EDGE_UTIL_H
#define KI_SK_EDGE_UTIL_H

#include <initializer_list>
#include <vector>

#include "kiscrbuf.h"
#include "kishader.h"
#include "sk_edge.h"

namespace kisketch {

struct NamedArg {
  const char *name;
  _data value;
};
// A new shader of the class and prototype with the arguments set, or null.
struct _KtShader *new_shader(KtNat32 class_id, const char *name, std::initializer_list<NamedArg> args);
_data colour_value(const KtColour &c);

// A numbered parameter through the table; a number without a field answers `unknown`.
KtStatus typed_param(std::span<const ParamField> fields, KtNat32 n, _data *v, bool set, KtStatus unknown);

// Two rows of RGBA floats from the system's allocator, freed with the pair.
struct RowPair {
  KtFloat *a = nullptr, *b = nullptr;
  RowPair() = default;
  RowPair(const RowPair &) = delete;
  RowPair &operator=(const RowPair &) = delete;
  ~RowPair();
  bool allocate(KtNat32 width);
};

// The background rendered alone into a buffer of the view's size with an RGB row of
// `width` pixels to read it into, or null (no background, or it could not be made).
_KtScreenBuffer *rendered_background(KcPluginStyle &style, struct _KtShader *background, std::vector<KtFloat> &rgb,
                                     KtNat32 width);
// The size of a buffer's sub-image.
bool sub_image_size(_KtScreenBuffer *sb, KtNat32 &w, KtNat32 &h);
// True when both buffers' sub-images have the size of the view's, which it gives.
bool matching_view(_KtScreenBuffer *a, _KtScreenBuffer *b, KtNat32 &w, KtNat32 &h);
// Premultiplied "over" of a row of edges onto a row of the picture, four channels.
void over(KtFloat *picture, const KtFloat *edges, KtNat32 width);

// Lays the edge buffer over the current picture row by row: blend(picture row, edge
// row, background row or null, width). With `with_background` the current background
// is rendered alone for the blend; without one (or where it cannot be read) the rows
// get null. 0 when the buffers do not have the view's size or there are no rows.
template <typename Blend>
KtInt32 combine_rows(KcPluginStyle &style, _KtScreenBuffer *edges, bool with_background, Blend blend) {
  _KtScreenBuffer *current = KiScreenBufferGet();
  KtNat32 W = 0, H = 0;
  if (!matching_view(current, edges, W, H)) return 0;
  RowPair rows;
  if (!rows.allocate(W)) return 0;
  std::vector<KtFloat> rgb;
  _KtScreenBuffer *bb = with_background ? rendered_background(style, KiBackgroundGet(), rgb, W) : nullptr;
  for (KtNat32 y = 0; y < H; ++y) {
    if (KiScreenBufferGetScanRGBAFloat(current, y, rows.a) != 0 || KiScreenBufferGetScanRGBAFloat(edges, y, rows.b) != 0)
      continue;
    const bool over_background = bb && KiScreenBufferGetScanRGBFloat(bb, y, rgb.data()) == 0;
    blend(rows.a, rows.b, over_background ? rgb.data() : nullptr, W);
    KiScreenBufferSetScanRGBAFloat(current, y, rows.a);
  }
  if (bb) style.DestroyBackgroundBuffer(bb);
  return 1;
}

}  // namespace kisketch

#endif
