// The cache body: the object's screen buffer, the brackets around the base render and
// what stays with the object afterwards.

#include "ir_cache.h"

#include <algorithm>
#include <new>

#include "ir_capture.h"
#include "ir_layers.h"
#include "ir_store.h"
#include "ki_kernel.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "kiscrbuf.h"
#include "kiview.h"

namespace ir {
namespace {

constexpr KtNat32 kControlRayTolerance = 0x88000Au;  // ray-trace core
constexpr KtNat32 kControlRayTracing = 0x880004u;    // ray-trace core, KtBoolean
constexpr KtNat32 kControlRayDepth = 0xC0013u;       // standard renderer, KtNat32
constexpr KtNat32 kControlMinWeight = 0xC0014u;      // standard renderer, KtFloat
constexpr KtNat32 kControlPixelFormat = 0xC000Fu;    // standard renderer, KtEnum
constexpr KtNat32 kFormatRgbaClamp = 0xC0004u, kFormatRgba = 0xC0005u;
constexpr KtNat32 kModuleFaceter = 13u;
constexpr KtNat32 kControlViewDependent = 0xD0002u;  // faceter, KtBoolean
constexpr KtNat32 kScaleArg = 0;

struct BaseProcess {
  KtNat32 id, base;
  bool caching;
};
constexpr BaseProcess kBases[] = {
    {KI_PROCESS_IIR_CACHE_PREVIEW, 0x200001u, true},      {KI_PROCESS_IIR_PLAIN_FULL, 0x200002u, false},
    {KI_PROCESS_IIR_PLAIN_RAY_TRACE, 0x890001u, false},   {KI_PROCESS_IIR_CACHE_INTERMEDIATE, 0x200004u, true},
    {KI_PROCESS_IIR_CACHE_RAY_PREVIEW, 0x880001u, true},
};

const BaseProcess *base_of(KtNat32 id) {
  for (const BaseProcess &b : kBases)
    if (b.id == id) return &b;
  return nullptr;
}

bool read_control(KtNat32 key, _data *d) {
  *d = ki::data_none();
  return KiControlGet(key, d) == 0;
}

// The object's screen buffer at the view's resolution, made current. Alpha is kept
// when the standard renderer writes it.
KtStatus make_screen_buffer(KtIIRObject *o) {
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1.0;
  KtView view = KiViewGet();
  if (!view || KiViewGetResolution(view, &width, &height, &aspect) != 0) return kBadArg;
  o->width = width;
  o->height = height;
  auto *sb = KiScreenBufferCreate();
  if (!sb) return kNoMemory;
  o->screen_buffer = sb;
  _data w = ki::data_word(KI_TYPE_NAT32, width), h = ki::data_word(KI_TYPE_NAT32, height);
  KtStatus s = KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  s |= KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  _data format;
  const bool alpha = read_control(kControlPixelFormat, &format) &&
                     (format.value.nat32 == kFormatRgbaClamp || format.value.nat32 == kFormatRgba);
  if (!s) s = KiScreenBufferAllocateData(sb, alpha ? KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA
                                                   : KI_SCREEN_BUFFER_COLOUR);
  if (!s) s = KiScreenBufferSet(sb);
  return s;
}

// Runs the base process with the faceter's view-dependent refinement off, as the cache
// holds one tessellation for every later view of the same scene.
KtStatus run_base(Context *c, KtNat32 base) {
  _data saved;
  const bool faceter = KiModuleIsInitialised(kModuleFaceter, 0) == 0 && read_control(kControlViewDependent, &saved);
  if (faceter) {
    _data off = ki::data_word(KI_TYPE_BOOLEAN, 0);
    KiControlSet(kControlViewDependent, &off);
  }
  const KtStatus s = KiExecute(base);
  if (c->status_word) *c->status_word |= s;
  if (faceter) KiControlSet(kControlViewDependent, &saved);
  return s;
}

KtStatus begin_caching(KtIIRObject *o) {
  KtStatus s = light_plugs_begin(o);
  s |= shade_state().begin(o, kModeCaching);
  s |= access_begin(o, kModeCaching);
  s |= scene_cache_begin(o);
  s |= capture_begin(o, kModeCaching);
  return s;
}

// Each end is safe after a failed begin and when the capture already ended.
KtStatus end_caching(KtIIRObject *o) {
  KtStatus s = capture_end();
  s |= access_end(o, kModeCaching);
  s |= shade_state().end();
  s |= light_plugs_end();
  return s;
}

// The groups raised for caching read 0 again; the list goes, the groups stay.
void lower_raised_groups(KtIIRObject *o) {
  auto list = static_cast<KtLightGroupReference>(o->raised_groups);
  if (!list) return;
  KtLightGroupReference node = list;
  do {
    node = node->next;
    _data zero = ki::data_float(0.0f);
    KiLightGroupSetArg(static_cast<KtLightGroup *>(node->datum), kScaleArg, &zero);
  } while (node != list);
  KiLightGroupReferenceDestroy(list, 0);
  o->raised_groups = nullptr;
}

// The pixels of the picture no primary layer covers, as one layer without primitive
// among the primary layers; none when every pixel shows a primitive.
KtStatus add_background_layer(KtIIRObject *o) {
  Context *c = context();
  auto *sb = static_cast<_KtScreenBuffer *>(o->screen_buffer);
  if (!c || !sb || !o->root || !o->primary_set) return 0;
  KtNat32 rect[4] = {0, o->width ? o->width - 1 : 0, 0, o->height ? o->height - 1 : 0};
  if (KiScreenBufferGetSubImage(sb, rect) != 0 || o->width == 0 || o->height == 0) return 0;
  KtStatus s = 0;
  Layer *background = layer_create(o, c->descriptions, nullptr, kKindPrimary, &s);
  if (!background) return s;
  _KtScreenBufferRegion *covered = o->root->samples.region();
  _KtScreenBufferRegion *region = background->samples.region();
  bool any = false;
  for (KtInt32 y = static_cast<KtInt32>(rect[2]); y <= static_cast<KtInt32>(rect[3]) && !s; ++y) {
    KtInt32 x = static_cast<KtInt32>(rect[0]);
    const KtInt32 last = static_cast<KtInt32>(rect[1]);
    while (x <= last && !s) {
      while (x <= last && KiScreenBufferRegionContainsPixel(covered, x, y)) ++x;
      if (x > last) break;
      const KtInt32 first = x;
      while (x <= last && !KiScreenBufferRegionContainsPixel(covered, x, y)) ++x;
      s = KiScreenBufferRegionAddSpan(region, y, first, x - 1, 0);
      any = true;
    }
  }
  if (!s && any) s = set_add(o->primary_set, background);
  if (s || !any) layer_destroy(o, background);
  return s;
}

}  // namespace

ShadeState &shade_state() {
  static thread_local ShadeState state;
  return state;
}

KtStatus ShadeState::begin(KtIIRObject *object, KtNat32 m) {
  end();
  object_ = object;
  have_tolerance_ = read_control(kControlRayTolerance, &saved_tolerance_);
  if (have_tolerance_) {
    _data tolerance = ki::data_float(context() ? context()->ray_tolerance : 0.05f);
    KiControlSet(kControlRayTolerance, &tolerance);
  }
  have_depth_ = read_control(kControlRayDepth, &saved_depth_);
  const KtNat32 standard_depth = have_depth_ ? saved_depth_.value.nat32 : 0;
  _data tracing, least;
  if (read_control(kControlRayTracing, &tracing) && tracing.value.boolean) {
    const KtNat32 bounces = std::min(object->max_ray_bounces, standard_depth);
    _data limited = ki::data_word(KI_TYPE_NAT32, bounces);
    if (have_depth_) KiControlSet(kControlRayDepth, &limited);
    max_depth = bounces + 1;
    min_weight = read_control(kControlMinWeight, &least) ? least.value.flt : 0.0f;
  } else {
    max_depth = 0;
    min_weight = 1.0f;
  }
  depth = 0;
  weight = 1.0f;
  mode = m;
  sample = nullptr;
  layer = parent = nullptr;
  ray_kind = kOutside;
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KtView view = KiViewGet();
  parallel_view = view && KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension) == 0 &&
                  projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  active_ = true;
  room_ = 2 * static_cast<size_t>(standard_depth) + 2;
  try {
    stack_.clear();
    stack_.reserve(room_);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return 0;
}

KtStatus ShadeState::end() {
  if (!active_) return 0;
  active_ = false;
  std::vector<Saved>().swap(stack_);
  room_ = 0;
  if (have_depth_) KiControlSet(kControlRayDepth, &saved_depth_);
  if (have_tolerance_) KiControlSet(kControlRayTolerance, &saved_tolerance_);
  have_depth_ = have_tolerance_ = false;
  object_ = nullptr;
  return 0;
}

bool ShadeState::push(KtInt32 kind) {
  if (stack_.size() >= room_) return false;
  stack_.push_back({sample, mode, layer, parent, ray_kind});
  parent = layer;
  layer = nullptr;
  ray_kind = kind;
  ++depth;
  if (object_ && object_->masks) object_->masks->clear();
  return true;
}

bool ShadeState::pop() {
  if (stack_.empty()) return false;
  const Saved s = stack_.back();
  stack_.pop_back();
  sample = s.sample;
  mode = s.mode;
  layer = s.layer;
  parent = s.parent;
  ray_kind = s.ray_kind;
  --depth;
  return true;
}

KtStatus cache_render(Context *c, KtNat32 id) {
  const BaseProcess *process = base_of(id);
  KtIIRObject *o = c->current;
  if (!process || !o) return kBadArg;
  clear_session(o);
  o->cache_valid = 0;
  _KtScreenBuffer *remembered = KiScreenBufferGet();
  KtStatus s = make_screen_buffer(o);
  if (s) {
    KiScreenBufferSet(remembered);
    clear_session(o);
    return s;
  }
  o->base_process = process->base;
  o->caching_state = 0;
  if (process->caching) s = begin_caching(o);
  if (!s) s = run_base(c, process->base);
  // The ends run also after a stop by the memory limit: each puts back only what its
  // begin changed, once.
  if (process->caching) s |= end_caching(o);
  if (process->caching && s == 0) s = add_background_layer(o);
  KiScreenBufferSet(remembered);
  if (remembered && o->screen_buffer)
    KiScreenBufferCopyContents(remembered, static_cast<_KtScreenBuffer *>(o->screen_buffer));
  // A capture the memory limit stopped dropped its layers: there is nothing to reuse.
  o->cache_valid = s == 0 && o->caching_state < KI_IIR_CACHING_STOP_INTERRUPTED;
  lower_raised_groups(o);
  return s;
}

}  // namespace ir
