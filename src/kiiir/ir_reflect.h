// The reflectances of one layer: per light-group slot and reflectance class one colour
// per pixel, kept in extra planes of the object's screen buffer (one plane per slot,
// N colours a pixel, N the classes the layer knows) and moved run by run through a
// staging buffer of 120 colours. Classes that first show for a slot after the layer's
// layout was fixed go to a child, merged back into one layout when caching ends.
#ifndef KI_IR_REFLECT_H
#define KI_IR_REFLECT_H

#include <array>
#include <memory>
#include <vector>

#include "ir_internal.h"
#include "kiscrbuf.h"

namespace ir {

constexpr KtNat32 kReflectanceClasses = 13;
constexpr KtNat32 kStagingColours = 120;
constexpr KtNat32 kReflectanceEntryBytes = 32;
constexpr KtInt32 kReflectanceDataName = 17;

// The data descriptions of 1 to 13 colours a pixel, made on first use.
struct ReflectanceDescriptions {
  KtInt32 id[kReflectanceClasses] = {};
  // The description of n colours (0 when it cannot be made).
  KtInt32 get(KtNat32 n);
  void destroy();
};

class LayerReflectances {
 public:
  LayerReflectances(KtIIRObject *object, _KtScreenBuffer *sb, ReflectanceDescriptions *descriptions);
  ~LayerReflectances();
  LayerReflectances(const LayerReflectances &) = delete;
  LayerReflectances &operator=(const LayerReflectances &) = delete;

  // The colour of class `cls` for light-group slot `slot` at the current point (x, y);
  // a class already stored at the point keeps its first colour.
  KtStatus store(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, const KtColour &colour);
  // The cached colour; *found false when none, or when the class was already fetched
  // at this point.
  KtStatus retrieve(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, KtColour *colour, bool *found);
  // Writes every staged run to the planes.
  KtStatus flush();
  // Takes the child's classes into this layer's layout and drops the child.
  KtStatus merge();

  // Forgets every cached colour and the layout: what is stored next starts anew.
  void drop();
  bool has_child() const { return child_ != nullptr; }
  KtNat32 class_count() const { return count_; }
  const KtNat32 *class_list() const { return list_.data(); }
  // The class ids present for a slot (bit 1 << class id).
  KtNat32 present(KtNat32 slot) const;

 private:
  struct Entry;
  KtStatus put(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, const KtColour &colour);
  KtStatus get(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, KtColour *colour, bool *found);
  KtStatus make_table();
  Entry *entry(KtNat32 slot, KtStatus *status);
  KtStatus flush(Entry &e);
  KtStatus load(Entry &e, KtInt32 x, KtInt32 y);
  KtStatus merge_slot(LayerReflectances &fresh, KtNat32 slot);
  KtNat32 pixels_per_run() const { return count_ ? kStagingColours / count_ : kStagingColours; }
  void adopt(LayerReflectances &fresh);
  void account();

  KtIIRObject *object_;
  _KtScreenBuffer *sb_;
  ReflectanceDescriptions *desc_;
  std::vector<std::unique_ptr<Entry>> entries_;  // by slot, made on first store
  std::uint64_t counted_ = 0;  // bytes charged to the object's data memory
  std::unique_ptr<LayerReflectances> child_;
  bool fixed_ = false;  // once a run moved on, the layout of N colours is fixed
  bool started_ = false;
  KtInt32 first_x_ = 0, first_y_ = 0;
  KtNat32 count_ = 0;
  std::array<KtNat32, kReflectanceClasses> list_{};
  std::array<KtNat32, kReflectanceClasses> position_{};  // 1-based, 0 absent
  struct Last {
    bool valid;
    KtNat32 slot, cls;
    KtInt32 x, y;
  } last_{};
};

}  // namespace ir

#endif
