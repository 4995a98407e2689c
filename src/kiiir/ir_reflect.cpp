// Layer reflectances: per-slot colour planes, the class layout of a layer, its child for
// late classes and the merge that folds the child back in.

#include <algorithm>
#include <new>

#include "ir_reflect.h"

namespace ir {
namespace {

constexpr KtNat32 kStagingBytes = kStagingColours * sizeof(KtColour);
constexpr KtColour kBlack{0.0f, 0.0f, 0.0f};
constexpr KtStatus kOutside = KI_STATUS_FAIL;

KtNat32 bit(KtNat32 cls) { return 1u << cls; }

}  // namespace

KtInt32 ReflectanceDescriptions::get(KtNat32 n) {
  if (n == 0 || n > kReflectanceClasses) return 0;
  KtInt32 &d = id[n - 1];
  if (d > 0) return d;
  const KtInt32 names[] = {kReflectanceDataName};
  const KtType types[] = {KI_TYPE_COLOUR};
  const KtInt32 counts[] = {static_cast<KtInt32>(n)};
  const KtInt32 extras[] = {0};
  const KtInt32 made = KiScreenBufferDataDescCreate(1, names, types, counts, extras);
  d = made > 0 ? made : 0;
  return d;
}

void ReflectanceDescriptions::destroy() {
  for (KtInt32 &d : id) {
    if (d > 0) KiScreenBufferDataDescDestroy(d);
    d = 0;
  }
}

// One light-group slot of a layer: the classes present, those sent to the child, the
// pixels with colours (region and plane) and the staged run.
struct LayerReflectances::Entry {
  _KtScreenBuffer *sb;
  _KtScreenBufferRegion *region = nullptr;
  KtInt32 plane = 0;
  KtInt32 next_index = 0;
  KtNat32 present = 0, redirect = 0;
  KtInt32 row = 0, x0 = 0;
  KtNat32 pixels = 0;
  bool modified = false, loaded = false;
  // The pixel of the point whose colours are being stored now: until its run is
  // written out, the classes not yet stored there hold black, not a cached colour.
  bool storing = false;
  KtInt32 storing_x = 0, storing_y = 0;
  std::array<KtColour, kStagingColours> staged{};

  explicit Entry(_KtScreenBuffer *buffer) : sb(buffer) {}
  ~Entry() {
    if (plane) KiScreenBufferPlaneDestroy(sb, this, plane);
    if (region) KiScreenBufferRegionDestroy(region);
  }
  bool holds(KtInt32 x, KtInt32 y) const {
    return pixels > 0 && y == row && x >= x0 && x < x0 + static_cast<KtInt32>(pixels);
  }
};

LayerReflectances::LayerReflectances(KtIIRObject *object, _KtScreenBuffer *sb, ReflectanceDescriptions *descriptions)
    : object_(object), sb_(sb), desc_(descriptions) {}

KtNat32 LayerReflectances::present(KtNat32 slot) const {
  return slot < entries_.size() && entries_[slot] ? entries_[slot]->present : 0;
}

LayerReflectances::~LayerReflectances() {
  child_.reset();
  entries_.clear();
  account();
}

void LayerReflectances::drop() {
  child_.reset();
  entries_.clear();
  account();
  fixed_ = started_ = false;
  count_ = 0;
  list_ = {};
  position_ = {};
  last_ = Last{};
}

// The object's data memory follows the table (32 bytes a slot) and the staging buffers.
void LayerReflectances::account() {
  std::uint64_t bytes = entries_.size() * kReflectanceEntryBytes;
  for (const auto &e : entries_)
    if (e) bytes += kStagingBytes;
  if (object_) object_->data_memory = object_->data_memory - counted_ + bytes;
  counted_ = bytes;
}

LayerReflectances::Entry *LayerReflectances::entry(KtNat32 slot, KtStatus *status) {
  *status = 0;
  try {
    // The table reaches the highest slot in use, whatever the number of live groups.
    if (slot >= entries_.size()) entries_.resize(static_cast<size_t>(slot) + 1);
    if (!entries_[slot]) {
      entries_[slot] = std::make_unique<Entry>(sb_);
      entries_[slot]->region = KiScreenBufferRegionCreate();
      if (!entries_[slot]->region) {
        entries_[slot].reset();
        *status = kNoMemory;
      }
    }
  } catch (const std::bad_alloc &) {
    *status = kNoMemory;
  }
  account();
  return *status ? nullptr : entries_[slot].get();
}

KtStatus LayerReflectances::store(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, const KtColour &colour) {
  if (!object_ || !object_->masks) return kBadArg;
  if (cls >= kReflectanceClasses) return 0;
  if (object_->caching_state >= KI_IIR_CACHING_STOP_INTERRUPTED) return 0;
  if (slot >= object_->masks->span) return kBadArg;
  KtNat32 &stored = object_->masks->stored(slot);
  if (stored & bit(cls)) return 0;  // the first colour of a point stays
  stored |= bit(cls);
  if (last_.valid && last_.slot == slot && last_.cls == cls && last_.x == x && last_.y == y) return 0;
  const KtStatus s = put(slot, cls, x, y, colour);
  if (s == 0) last_ = Last{true, slot, cls, x, y};
  return s;
}

KtStatus LayerReflectances::put(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, const KtColour &colour) {
  if (started_ && (x != first_x_ || y != first_y_)) fixed_ = true;
  if (!started_) {
    started_ = true;
    first_x_ = x;
    first_y_ = y;
  }
  KtStatus s = 0;
  Entry *e = entry(slot, &s);
  if (!e) return s;
  const KtNat32 b = bit(cls);
  if (!(e->present & b) && !(e->redirect & b)) {
    if (fixed_) {
      // Pixels already hold N colours: a late class goes to the child.
      if (!child_) child_.reset(new (std::nothrow) LayerReflectances(object_, sb_, desc_));
      if (!child_) return kOutside;
      e->redirect |= b;
    } else if (!position_[cls]) {
      list_[count_] = cls;
      position_[cls] = ++count_;
    }
  }
  e->present |= b;
  if (e->redirect & b) return child_->put(slot, cls, x, y, colour);
  if (!e->holds(x, y)) {
    const bool continues = e->pixels > 0 && !e->loaded && y == e->row &&
                           x == e->x0 + static_cast<KtInt32>(e->pixels) && e->pixels < pixels_per_run();
    if (!continues) {
      if ((s = flush(*e)) != 0) return s;
      e->row = y;
      e->x0 = x;
      e->pixels = 0;
      e->loaded = false;
    }
    std::fill_n(e->staged.begin() + e->pixels * count_, count_, kBlack);
    ++e->pixels;
  }
  e->staged[static_cast<KtNat32>(x - e->x0) * count_ + position_[cls] - 1] = colour;
  e->modified = true;
  e->storing = true;
  e->storing_x = x;
  e->storing_y = y;
  return 0;
}

KtStatus LayerReflectances::flush(Entry &e) {
  e.storing = false;
  if (!e.modified || e.pixels == 0) return 0;
  e.modified = false;
  fixed_ = true;
  const KtInt32 d = desc_->get(count_);
  if (!d) return kNoMemory;
  if (!e.plane) {
    KtInt32 id = 0;
    KtStatus s = KiScreenBufferPlaneGetNextId(sb_, &id);
    if (s == 0) s = KiScreenBufferPlaneCreate(sb_, &e, id, d);
    if (s == 0) s = KiScreenBufferPlaneAllocateData(sb_, &e, id);
    if (s) return s;
    e.plane = id;
  }
  const KtInt32 x1 = e.x0 + static_cast<KtInt32>(e.pixels) - 1;
  if (!KiScreenBufferRegionContainsSpan(e.region, e.row, e.x0, x1)) {
    if (const KtStatus s = KiScreenBufferRegionAddSpan(e.region, e.row, e.x0, x1, e.next_index)) return s;
    e.next_index += static_cast<KtInt32>(e.pixels);
  }
  return KiScreenBufferPlaneSetSpan(sb_, e.region, e.plane, d, e.row, e.x0, x1, e.staged.data());
}

KtStatus LayerReflectances::flush() {
  KtStatus s = 0;
  for (auto &e : entries_)
    if (e) s |= flush(*e);
  if (child_) s |= child_->flush();
  return s;
}

// Loads the run of the slot's region that holds (x, y), from x on, as many pixels as
// the staging buffer has room for; kOutside when the pixel has no colours.
KtStatus LayerReflectances::load(Entry &e, KtInt32 x, KtInt32 y) {
  if (const KtStatus s = flush(e)) return s;
  KtInt32 x0 = 0, x1 = 0;
  if (!e.plane || KiScreenBufferRegionGetSpanByPixel(e.region, x, y, &x0, &x1) != 0) return kOutside;
  const KtInt32 last = std::min(x1, x + static_cast<KtInt32>(pixels_per_run()) - 1);
  if (const KtStatus s = KiScreenBufferPlaneGetSpan(sb_, e.region, e.plane, desc_->get(count_), y, x, last,
                                                    e.staged.data()))
    return s;
  e.row = y;
  e.x0 = x;
  e.pixels = static_cast<KtNat32>(last - x + 1);
  e.loaded = true;
  return 0;
}

KtStatus LayerReflectances::retrieve(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, KtColour *colour,
                                     bool *found) {
  if (!found || !colour) return kBadArg;
  *found = false;
  if (!object_ || !object_->masks) return kBadArg;
  if (cls >= kReflectanceClasses) return 0;
  if (slot >= object_->masks->span) return kBadArg;
  KtNat32 &fetched = object_->masks->fetched(slot);
  if (fetched & bit(cls)) return 0;  // counted once a point
  fetched |= bit(cls);
  return get(slot, cls, x, y, colour, found);
}

KtStatus LayerReflectances::get(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, KtColour *colour, bool *found) {
  *found = false;
  if (slot >= entries_.size() || !entries_[slot]) return 0;
  Entry &e = *entries_[slot];
  const KtNat32 b = bit(cls);
  if ((e.redirect & b) && child_) return child_->get(slot, cls, x, y, colour, found);
  if (!(e.present & b) || !position_[cls]) return 0;
  // A class asked for at the point that is storing its colours (a regeneration
  // computing the pixel anew) was not computed there yet.
  if (e.storing && e.storing_x == x && e.storing_y == y) return 0;
  if (!e.holds(x, y)) {
    // A pixel the written runs lack has no colours: the run being stored stays staged
    // rather than being written out for the look-up (a point at a time).
    if (e.modified && (!e.plane || !KiScreenBufferRegionContainsPixel(e.region, x, y))) return 0;
    const KtStatus s = load(e, x, y);
    if (s == kOutside) {
      e.pixels = 0;  // never answer what the buffer held before
      return 0;
    }
    if (s) return s;
  }
  *colour = e.staged[static_cast<KtNat32>(x - e.x0) * count_ + position_[cls] - 1];
  *found = true;
  last_ = Last{true, slot, cls, x, y};
  return 0;
}

KtStatus LayerReflectances::merge_slot(LayerReflectances &fresh, KtNat32 slot) {
  Entry &e = *entries_[slot];
  _KtScreenBufferRegion *pixels = KiScreenBufferRegionCopy(e.region);
  if (!pixels) return kNoMemory;
  KtStatus s = 0;
  for (LayerReflectances *c = child_.get(); c && s == 0; c = c->child_.get())
    if (slot < c->entries_.size() && c->entries_[slot]) s = KiScreenBufferRegionUnion(pixels, c->entries_[slot]->region);
  KtNat32 handle = 0;
  if (s == 0) s = KiScreenBufferRegionAccessBegin(pixels, &handle);
  if (s) {
    KiScreenBufferRegionDestroy(pixels);
    return s;
  }
  KtInt32 row = 0, x0 = 0, x1 = 0, data = 0;
  KtNat32 walk = 0;
  while (s == 0 && KiScreenBufferRegionSpanAccessNext(pixels, handle, &row, &x0, &x1, &data, &walk) == 0 &&
         walk == KI_SCREEN_BUFFER_REGION_SPAN) {
    for (KtInt32 x = x0; x <= x1 && s == 0; ++x)
      for (KtNat32 cls = 0; cls < kReflectanceClasses && s == 0; ++cls) {
        if (!(e.present & bit(cls))) continue;
        KtColour colour = kBlack;
        bool found = false;
        s = get(slot, cls, x, row, &colour, &found);
        if (s == 0) s = fresh.put(slot, cls, x, row, found ? colour : kBlack);
      }
  }
  KiScreenBufferRegionAccessEnd(pixels, handle);
  KiScreenBufferRegionDestroy(pixels);
  return s;
}

void LayerReflectances::adopt(LayerReflectances &fresh) {
  std::swap(entries_, fresh.entries_);
  std::swap(counted_, fresh.counted_);
  count_ = fresh.count_;
  list_ = fresh.list_;
  position_ = fresh.position_;
  fixed_ = true;
  last_ = Last{};
  child_.reset();
}

KtStatus LayerReflectances::merge() {
  if (!child_) return 0;
  if (const KtStatus s = flush()) return s;
  LayerReflectances fresh(object_, sb_, desc_);
  // One layout: this layer's classes first, then those only the children know.
  KtNat32 every = 0;
  for (const auto &e : entries_)
    if (e) every |= e->present;
  for (KtNat32 i = 0; i < count_; ++i) {
    fresh.list_[i] = list_[i];
    fresh.position_[list_[i]] = i + 1;
  }
  fresh.count_ = count_;
  for (KtNat32 cls = 0; cls < kReflectanceClasses; ++cls)
    if ((every & bit(cls)) && !fresh.position_[cls]) {
      fresh.list_[fresh.count_] = cls;
      fresh.position_[cls] = ++fresh.count_;
    }
  fresh.started_ = fresh.fixed_ = true;
  for (KtNat32 slot = 0; slot < entries_.size(); ++slot) {
    if (!entries_[slot]) continue;
    KtStatus s = 0;
    Entry *into = fresh.entry(slot, &s);
    if (!into) return s;
    into->present = entries_[slot]->present;
    if ((s = merge_slot(fresh, slot)) != 0) return s;
  }
  if (const KtStatus s = fresh.flush()) return s;
  adopt(fresh);
  return 0;
}

}  // namespace ir
