// Module 114's own parts: the per-thread context, the IIR object record, the layer set
// and the light-group map.
#ifndef KI_IR_INTERNAL_H
#define KI_IR_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ki_freelist.h"
#include "ki_model_state.h"
#include "kiiir.h"

namespace ir {

constexpr KtNat32 kModule = KI_MODULE_IIR;
constexpr KtStatus kBadArg = 0x12u;
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtStatus kNotAvailable = 0x20000102u;
constexpr KtNat32 kNat32Max = 0xFFFFFFFFu;
constexpr KtStatus kCacheAnew = 0x28000002u;

constexpr KtNat32 kFreeListLayerState = 0x720009u;
constexpr KtNat32 kFreeListLayerSet = 0x72000Au;

// Light-group ids turned into dense slot numbers. Slots keep their numbers while the
// table lives, so after groups were removed and others added a slot can pass the
// number of live groups: tables indexed by slot are sized by slot_span().
class LightGroupMap {
 public:
  enum Mode : KtNat32 { kDirect = 0, kSorted = 1 };

  // Marks the groups of `ids` live, giving new ids the next slots.
  KtStatus initialise(const KtNat32 *ids, KtNat32 count);
  // The slot of a light-group id; false (slot 0) when the id is not live.
  bool lookup(KtNat32 id, KtNat32 *slot) const {
    *slot = 0;
    if (mode_ == kDirect) {
      if (direct_.empty() || id == 1) return true;  // no table yet, or the reserved group
      const KtNat32 at = id - lowest_;  // an id below the lowest wraps past the table
      if (at >= direct_.size() || direct_[at] == kNoEntry) return false;
      *slot = triples_[direct_[at]].slot;
      return true;
    }
    return id == 1 || lookup_sorted(id, slot);
  }
  void destroy();

  Mode mode() const { return mode_; }
  KtNat32 table_length() const { return static_cast<KtNat32>(mode_ == kDirect ? direct_.size() : sorted_.size()); }
  // The highest slot of a live group + 1 (at least 1, slot 0 is always there).
  KtNat32 slot_span() const { return span_; }
  KtNat32 live_count() const { return live_; }

 private:
  struct Triple {
    KtNat32 slot, id;
    bool live;
  };
  static constexpr KtNat32 kNoEntry = kNat32Max;
  static constexpr size_t kGrowth = 1024;
  static constexpr KtNat32 kDirectSlack = 1024;

  KtNat32 find(KtNat32 id) const;
  bool lookup_sorted(KtNat32 id, KtNat32 *slot) const;

  std::vector<Triple> triples_;
  std::vector<KtNat32> direct_;  // triple index by id - lowest, or kNoEntry
  struct IdSlot {
    KtNat32 id, slot;
  };
  std::vector<IdSlot> sorted_;  // the live groups by ascending id
  KtNat32 lowest_ = 0, highest_ = 0, live_ = 0, span_ = 1;
  Mode mode_ = kDirect;
};

// The per-pixel masks of an object: word S the classes fetched at the current point
// for slot S, word span + S those stored.
struct PixelMasks {
  std::vector<KtNat32> words;
  KtNat32 span = 0;
  KtStatus resize(KtNat32 slot_span);
  // A new point: nothing fetched or stored there yet.
  void clear() { std::fill(words.begin(), words.end(), 0u); }
  KtNat32 &fetched(KtNat32 slot) { return words[slot]; }
  KtNat32 &stored(KtNat32 slot) { return words[span + slot]; }
};

struct Layer;
struct LayerSet;
struct LayerDescriptions;
class SampleStore;
class LayerStates;
}  // namespace ir
struct _KtShader;
namespace ir {

// What a material-edit regeneration found of the edited material: that primitives use
// its id, then the first primitive tag it changed and the material shaded there.
struct EditedMaterial {
  bool has_id, has_tag;
  KtNat32 id, tag;
  void *material;
};

// Module context, one per thread.
struct Context {
  KtNat32 initial_interrupt, interrupt_frequency, initial_progress, progress_frequency;
  KtNat32 output_mode, regeneration_method;
  void *edit_material;
  KtFloat ray_tolerance;
  KtBitfield regenerate_flags;
  EditedMaterial edited;
  KtIIRPriorityFunc priority;
  KtIIRMemoryLimitFunc memory_limit;
  KtStatus *status_word;
  KtFunc interrupt_check;
  KtIIRObject *current;
  LightGroupMap *light_groups;  // the thread's own
  SampleStore *store;           // the thread's own
  LayerDescriptions *descriptions;  // the master's, shared by the copies
  // Called by the vertex shader "IIR" at every shaded point (none: nothing to do).
  KtStatus (*vertex_init)(void *globals, void *vertex_data);
};

Context *context();

// "Regenerate flags": the layers of the edited material only, shaded with it.
constexpr KtBitfield kRegenerateMaterialEdit = 0x2u;
inline bool material_edit_mode(const Context *c) { return c && (c->regenerate_flags & kRegenerateMaterialEdit); }

// The controls a change of lighting shows in (transparent shadows), ended by 0.
constexpr KtNat32 kLightingControls[] = {0x50007u, 0};

// The scene of a cache render: the object's cached snapshot and the geometry controls
// of the time.
KtStatus scene_cache_begin(KtIIRObject *object);
// A stored snapshot of the scene with its lighting controls, or null with the status.
KtModelState *scene_snapshot(KtStatus *status);
// 0 when the primitives and their grouping are as cached; else warning 1174 naming
// what changed.
KtStatus basic_preconditions(KtIIRObject *object, KtModelState *cached, KtModelState *now);

// The vertex shader "IIR" and its one instance.
void vertex_shader_start();
void vertex_shader_stop();
_KtShader *vertex_shader();

// Destroys what a cache render made: model states, layers, the screen buffer, the masks
// and the list of raised light groups (the groups stay).
void clear_session(KtIIRObject *object);

// Sets the object's slot counts from the map (1 + the live groups) and makes its
// per-pixel masks anew, sized for the highest slot in use.
KtStatus reset_slots(KtIIRObject *object, const LightGroupMap &map);

}  // namespace ir

struct _KtIIRObject {
  char *disk_cache_path;
  KtBoolean cache_valid;
  KtModelState *cached_state;
  KtModelState *compared_state;
  KtNat32 base_process;
  KtBoolean contract_geometry, primitive_tag_share;
  KtNat32 control0;
  KtBoolean ray_tracing_off;
  KtNat32 max_ray_bounces;
  KtBoolean use_light_groups;
  KtBitfield control4;
  std::uint64_t bookkeeping;
  ir::LayerSet *primary_set;
  KtFreeList layers, states, sets;
  ir::Layer *root;
  void *raised_groups;  // KtLightGroupReference: groups raised to the smallest scale while caching
  ir::LayerStates *layer_states;  // by layer key
  void *screen_buffer;
  KtNat32 memory_limit;
  std::uint64_t data_memory;
  KtNat32 caching_state;
  KtNat32 slot_count, previous_slot_count;
  KtNat32 width, height;
  ir::PixelMasks *masks;
};

#endif
