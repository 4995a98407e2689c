// "lowpass filter": the weights of an ideal circular low-pass filter for the
// engine's filter-kernel mode, and "line integral convolution": the picture smeared
// along a caller's field of directions.

#include <cmath>

#include "np_internal.h"
#include "np_post.h"

namespace kinpr {
namespace {

using namespace ki::shframe;

/* ---- low-pass kernel ------------------------------------------------------------------------ */

enum : KtNat32 { kCutoff = 0, kSize, kLowpassArgs };

// The kernel an instance owns: n x n weights, row-major.
struct Kernel {
  // The side the weights were built for. The lookup bounds its index by this value, not by the
  // globals' Fwidth and Fheight.
  KtNat32 n;
  KtFloat weights[1];
};

// The pointer in uniform slot 0, by reference, so that callers can replace or clear the instance's
// kernel in place. It needs has_kernel_slot to be true first.
Kernel *&kernel_of(void *data) { return *reinterpret_cast<Kernel **>(&static_cast<KtShaderData *>(data)->uniforms[0].value.ptr); }
bool has_kernel_slot(const void *data) { return data && static_cast<const KtShaderData *>(data)->uniform_count >= 1; }

void free_kernel(void *data) {
  Kernel *&k = kernel_of(data);
  KiDeallocate(k);
  k = nullptr;
}

// Rebuilds the kernel from the current arguments and tells the engine its side through the
// globals. The old kernel goes first, so a repeated call leaks nothing and a failed allocation
// leaves the slot null, which the lookup recognises.
KtStatus lowpass_uniforms(void *data) {
  if (!has_kernel_slot(data) || !post::has_args(data, kLowpassArgs)) return 0;
  free_kernel(data);
  // A size below 1 is the one-cell kernel.
  const KtInt32 size = post::arg(data, kSize).value.int32;
  KtNat32 n = size < 1 ? 1u : static_cast<KtNat32>(size);
  const double fc = post::arg(data, kCutoff).value.flt;
  // Multiplied as std::size_t, since the square of a large side would wrap in 32 bits.
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  // The bound keeps the byte count, header included, within KtNat32: a side of 32767 passes, 32768
  // is refused before the cast could wrap.
  auto *k = cells <= 0xFFFFFFFFu / sizeof(KtFloat) - 2
                ? static_cast<Kernel *>(KiAllocate(static_cast<KtNat32>(sizeof(Kernel) + cells * sizeof(KtFloat))))
                : nullptr;
  if (!k) {
    // Without memory the filter leaves the picture as it is: the one-cell kernel.
    post::status_or(post::kNoMemory);
    n = 1;
  } else {
    k->n = n;
    // The distance from the first cell to the kernel's middle: 2 for n = 5, giving offsets 2 to
    // -2, and 1.5 for n = 4, giving 1.5, 0.5, -0.5, -1.5.
    const double half = static_cast<double>(n / 2) - (n % 2 == 0 ? 0.5 : 0.0);
    // The radius of the circle inside the square. For n = 5 it is 2, so the corners, at about
    // 2.83, keep weight 0.
    const double reach = (static_cast<double>(n) - 1) / 2;
    double sum = 0;
    for (KtNat32 i = 0; i < n; ++i)
      for (KtNat32 j = 0; j < n; ++j) {
        const double dy = half - i, dx = half - j, r = std::sqrt(dx * dx + dy * dy);
        double w = 0;
        // The centre cell, found only for an odd n, has its own formula because the other one
        // divides by r.
        if (r == 0)
          w = M_PI * fc * fc * 0.25;
        else if (r <= reach)
          w = fc / r * ks_np_j1(2 * M_PI * fc * r);
        k->weights[i * n + j] = static_cast<KtFloat>(w);
        sum += w;  // as computed, not as stored
      }
    // A cutoff of 0 weighs every cell 0: left as it is rather than divided by 0.
    if (sum != 0) {
      const auto s = static_cast<KtFloat>(sum);
      for (std::size_t c = 0; c < cells; ++c) k->weights[c] /= s;
    }
    kernel_of(data) = k;
  }
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->Fwidth = g->Fheight = static_cast<KtInt32>(n);
  return 0;
}

// Answers one weight as a grey colour. xf and yf count from the kernel's middle: for a side of 5,
// (-2, -2) gives index 0 and (0, 0) gives 12. An index outside the kernel weighs 0.
KtStatus lowpass_lookup(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g) return 0;
  KtFloat w = 0;
  const Kernel *k = has_kernel_slot(data) ? kernel_of(data) : nullptr;
  const long long index = static_cast<long long>(g->Fwidth) * (g->Fheight / 2 + g->yf) + g->xf + g->Fwidth / 2;
  if (k) {
    if (index >= 0 && index < static_cast<long long>(k->n) * k->n) w = k->weights[index];
  } else if (index == 0) {
    w = 1;  // the one-cell kernel that stands in for one that could not be made
  }
  g->Co = KtColour{w, w, w};
  return 0;
}

// Clears the slot before the first uniforms step, which would otherwise free whatever value it
// held.
KtStatus lowpass_load(void *data) {
  if (has_kernel_slot(data)) kernel_of(data) = nullptr;
  return 0;
}
KtStatus lowpass_unload(void *data) {
  if (has_kernel_slot(data)) free_kernel(data);
  return 0;
}

/* ---- line integral convolution ------------------------------------------------------------- */

enum : KtNat32 { kField = 0, kObjects, kLength, kIterations, kLicArgs };

KtStatus convolve(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !post::has_args(data, kLicArgs)) return 0;
  const auto *field = static_cast<const KtFloat *>(post::arg(data, kField).value.ptr);
  if (!field) return 0;
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi), *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  post::Frame f;
  if (!bo || !post::frame_of(bi, f)) return 0;
  const void *objects = post::arg(data, kObjects).value.ptr;
  const double length = post::arg(data, kLength).value.flt;
  const KtInt32 iterations = post::arg(data, kIterations).value.int32;
  // A negative count becomes 0 instead of a huge unsigned one; with 0 steps lic answers 0 and the
  // picture is copied.
  const KtNat32 steps = iterations > 0 ? static_cast<KtNat32>(iterations) : 0u;
  post::Owned<KtFloat> image(post::allocate<KtFloat>(std::size_t{3} * f.W * f.H));
  post::Owned<KtFloat> row(post::allocate<KtFloat>(std::size_t{3} * f.W));
  if (!image || !row) return 0;
  for (KtNat32 r = 0; r < f.H; ++r) KiScreenBufferGetScanRGBFloat(bi, r, image.p + std::size_t{3} * f.W * r);
  for (KtNat32 y = f.y0; y <= f.y1; ++y) {
    const KtNat32 r = y - f.y0;
    if (post::interrupted()) return 0;
    post::progress(static_cast<double>(r) * 100 / f.H);
    for (KtNat32 x = f.x0; x <= f.x1; ++x) {
      const KtNat32 c = x - f.x0;
      const KtFloat *in = image.p + 3 * (static_cast<std::size_t>(r) * f.W + c);
      // Starts as the pixel's own colour, which stays when alpha is 0 or lic finds no streamline,
      // as lic then leaves its output untouched.
      KtFloat out[3] = {in[0], in[1], in[2]};
      const KtFloat alpha = f.alpha() ? post::float_at(bi, KI_SCREEN_BUFFER_ALPHA, x, y) : 1.0f;
      // The half offsets start the streamline at the pixel's centre. Frame-relative c and r are
      // used because the field and the copy both begin at the frame's corner.
      if (alpha != 0) lic(field, objects, image.p, c + 0.5, r + 0.5, f.W, f.H, length, steps, out);
      post::set_colour(bo, x, y, KtColour{out[0], out[1], out[2]});
    }
  }
  return 0;
}

// The convolution reads its arguments at every call and stores nothing in the instance, so its
// uniforms step has no work.
KtStatus nothing(void *) { return 0; }

const Param kLowpassParams[] = {
    post::own("cutoff frequency", KI_TYPE_FLOAT, num(0.5), 49),
    post::own("filter size", KI_TYPE_INT32, num(5), 50),
};
// The single pointer slot that kernel_of reads as uniforms[0].
const Param kLowpassUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM}};
constexpr const char *kLowpassGlobals[] = {"Co", "xf", "yf", "Fwidth", "Fheight"};

// With the default length of 0, lic stops after its first round, still within the starting pixel's
// colour, so the picture is unchanged but for rounding.
const Param kLicParams[] = {
    post::own("vector field", KI_TYPE_POINTER, none(), 49),
    post::own("object array", KI_TYPE_POINTER, none(), 50),
    post::own("integral length", KI_TYPE_FLOAT, num(0.0), 51),
    post::own("iterations", KI_TYPE_INT32, num(100), 52),
};
constexpr const char *kBufferGlobals[] = {"Bi", "Bo"};

}  // namespace

// Load, uniforms and unload belong together: they clear, fill and free the same slot. Preview and
// full rendering share one lookup.
KtStatus register_lowpass_filter() {
  return post::register_postprocess(
      "lowpass filter", kLowpassParams, kLowpassGlobals,
      {.preview = lowpass_lookup, .full = lowpass_lookup, .uniforms = lowpass_uniforms, .load = lowpass_load,
       .unload = lowpass_unload},
      33, kLowpassUniforms);
}

KtStatus register_line_integral_convolution() {
  return post::register_postprocess("line integral convolution", kLicParams, kBufferGlobals,
                                    {.preview = convolve, .full = convolve, .uniforms = nothing}, 35);
}

}  // namespace kinpr
