// The inner-pair protocol of the wood, floor and granite displacements (cs_inner_bump.h).

#include "cs_inner_bump.h"

#include <atomic>
#include <mutex>
#include <new>

#include "ki_hook_words.hpp"
#include "ki_support.hpp"

namespace cs::inner {

constexpr KtNat32 kMostNames = 24;
constexpr KtNat32 kNoPosition = 0xFFFFFFFFu;

// The positions of one list of names in one prototype, in the order they are set.
struct Positions {
  const void *proto = nullptr;
  KtNat32 version = 0;  // the prototype's current version the positions were found in
  const void *list = nullptr;
  KtNat32 count = 0;
  bool complete = true;  // false: more names than fit, kept by name
  const char *names[kMostNames] = {};
  KtNat32 at[kMostNames] = {};
};

namespace {

// Published records are never changed; a lookup reads the slots up to the first
// empty one without a lock.
constexpr KtNat32 kMostLists = 32;
std::atomic<Positions *> g_known[kMostLists];
std::mutex g_adding;

const Positions *find(const void *proto, KtNat32 version, const void *list) {
  for (const auto &slot : g_known) {
    const Positions *p = slot.load(std::memory_order_acquire);
    if (!p) return nullptr;
    if (p->proto == proto && p->version == version && p->list == list) return p;
  }
  return nullptr;
}

void publish(Positions *made) {
  std::lock_guard<std::mutex> lock(g_adding);
  if (!find(made->proto, made->version, made->list))
    for (auto &slot : g_known)
      if (!slot.load(std::memory_order_relaxed)) {
        slot.store(made, std::memory_order_release);
        return;
      }
  delete made;  // known already, or no room: that list stays by name
}

// The relief's own list, set by prepare() below.
constexpr char kReliefList = 0;

}  // namespace

void forget_positions() {
  std::lock_guard<std::mutex> lock(g_adding);
  for (auto &slot : g_known) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

Passer::Passer(KtShader *shader, const void *list) : shader_(shader), list_(list) {
  KtShaderProto *proto = KsShaderPrototypeFromShader(shader);
  if (!proto) return;
  const KtNat32 version = KsShaderPrototypeGetCurrentVersion(proto);
  known_ = find(proto, version, list);
  if (!known_ && (making_ = new (std::nothrow) Positions)) {
    making_->proto = proto;
    making_->version = version;
    making_->list = list_;
  }
}

Passer::~Passer() {
  if (making_ && making_->complete) publish(making_);
  else delete making_;
}

void Passer::operator()(const char *name, const _data &v) {
  if (known_) {
    const KtNat32 k = next_++;
    // The call by position writes no journal line: with the journal on, every argument
    // goes by name, so that each preparation journals all it sets.
    if (!ki::journal_on() && k < known_->count && known_->names[k] == name && known_->at[k] != kNoPosition) {
      KsShaderSetArgAt(shader_, known_->at[k], &v);
      return;
    }
  } else if (making_ && making_->count < kMostNames) {
    KtBoolean has = 0;
    const KtNat32 k = making_->count++;
    making_->names[k] = name;
    making_->at[k] = KsShaderHasArg(shader_, name, &has) == 0 && has ? KsShaderGetArgIndex(shader_, name) : kNoPosition;
  } else if (making_) {
    making_->complete = false;
  }
  KiShaderSetArg(shader_, name, &v);
}

namespace {

KtShader *slot_of(const KtShaderData *d, KtNat32 slot) { return static_cast<KtShader *>(d->uniforms[slot].value.ptr); }

_data shader_value(KtShader *s) {
  _data v = ki::data_ptr(s);
  v.type = KI_TYPE_SHADER;
  return v;
}

}  // namespace

_data real(KtFloat v) { return ki::data_float(v); }

_data grey(KtFloat level) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{level, level, level};
  return v;
}

_data enumerated(KtNat32 v) {
  _data e = ki::data_none();
  e.type = KI_TYPE_ENUM;
  e.value.enumeration = v;
  return e;
}

void load(KtShaderData *d, const InnerBump &bump) {
  d->uniforms[kInnerColour].value.ptr = KiShaderCreate(KI_SHADER_CLASS_COLOUR, bump.name);
  d->uniforms[kInnerRelief].value.ptr = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  if (bump.wrapped) d->flags[unit::kWordTexture] = unit::kTextureWrapped;
}

void prepare(KtShaderData *d, const InnerBump &bump) {
  KtShader *colour = slot_of(d, kInnerColour), *relief = slot_of(d, kInnerRelief);
  if (colour && relief) {
    {
      Passer to(colour, &bump);
      bump.pass_on(to, d->args);
    }
    KiShaderReset(colour);
    // The relief's own reset reads the colour's "scale" set above.
    {
      Passer to(relief, &kReliefList);
      to("colour shader", shader_value(colour));
      to("amplitude", d->args[kAmplitudeArg]);
      to("view dependent sampling", ki::data_bool(1));
    }
    KiShaderReset(relief);
  }
  d->last_reset = d->last_change - 1;  // never up to date: every reset passes the arguments on
}

KtStatus shade(KtShaderProto *, void *, void *data) {
  return KiShaderExecute(slot_of(unit::data_of(data), kInnerRelief));
}

KtStatus unload(void *data) {
  KtShaderData *d = unit::data_of(data);
  if (KtShader *relief = slot_of(d, kInnerRelief)) KiShaderDestroy(relief);
  if (KtShader *colour = slot_of(d, kInnerColour)) KiShaderDestroy(colour);
  d->uniforms[kInnerRelief].value.ptr = nullptr;
  d->uniforms[kInnerColour].value.ptr = nullptr;
  return 0;
}

namespace {

constexpr sf::Param kInnerSlots[] = {unit::unnamed(KI_TYPE_SHADER), unit::unnamed(KI_TYPE_SHADER)};
constexpr KtNat32 kCapabilities[] = {unit::kDisplacementCapability};

}  // namespace

KtStatus register_inner(const char *name, std::span<const sf::Param> params, KtShaderDataMethod prepare,
                        KtShaderDataMethod load) {
  sf::Flags flags = sf::flags_with(unit::kTextureNone, 0);
  flags[unit::kWordState] = unit::kStateShaderArguments;
  return sf::register_shader({.name = name,
                              .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                              .version = KI_VERSION_RAVD76,
                              .params = params,
                              .uniforms = kInnerSlots,
                              .flags = flags,
                              .roles = {.preview = shade, .full = shade, .uniforms = prepare, .load = load,
                                        .unload = unload},
                              .capabilities = kCapabilities});
}

}  // namespace cs::inner
