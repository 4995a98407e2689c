// Helpers of the edge-and-shading styles' files.
#ifndef KI_SK_EDGE_UTIL_H
#define KI_SK_EDGE_UTIL_H

#include <initializer_list>
#include <vector>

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

}  // namespace kisketch

#endif
