/*
 * Turns up to eight TestDriver objects into real modules, although a module entry is a bare
 * function pointer with no room for an object. Each slot number has its own set of static
 * functions, which find their driver through the shared table g_slots. A call passes from the
 * entry to the call-back query, then to the recording function for that id, and ends in
 * TestDriver::hit, which stores it and picks the status to answer. The remaining helpers start the
 * kernel, prepare images and drive displays and controls through it. A Kernel must be built before
 * make_driver is called, because its constructor empties the slots.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dr_test.h"

namespace drtest {
namespace {

constexpr int kSlots = 8;
// Borrowed pointers, null for a free slot; storage() owns the objects.
std::array<TestDriver *, kSlots> g_slots{};
// Drivers are held by pointer so that their addresses stay fixed when the vector grows: g_slots
// and the references given out by make_driver depend on that.
std::vector<std::unique_ptr<TestDriver>> &storage() {
  static std::vector<std::unique_ptr<TestDriver>> s;
  return s;
}

// Takes the thread id here, in the calling thread, so a test can tell which thread a call-back ran
// on.
Call call_of(KtNat32 id) {
  Call c;
  c.id = id;
  c.thread = std::this_thread::get_id();
  return c;
}

template <int N> struct Slot {
  // Looked up afresh on every call, so a function pointer kept after reset_drivers() finds null
  // and not a destroyed driver.
  static TestDriver *d() { return g_slots[N]; }
  // An empty slot answers 2 and records nothing.
  static KtStatus hit(Call c) { return d() ? d()->hit(std::move(c)) : 2; }

  // A call-back is not told its own id, so the id is a template argument and each one gets a
  // separate function.
  template <KtNat32 Id> static KtStatus plain() { return hit(call_of(Id)); }
  static KtStatus image_begin(KtInt32 a, KtInt32 b, KtInt32 c, KtInt32 e) {
    Call k = call_of(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
    k.ints = {a, b, c, e};
    // Both ends of the range belong to the image: 0 to 39 gives a width of 40. The later row calls
    // carry no length, so this value decides how much they copy.
    if (d()) d()->width = b - a + 1;
    return hit(k);
  }
  template <KtNat32 Id> static KtStatus colour(const KtNat8 *rgb) {
    Call k = call_of(Id);
    if (rgb) k.bytes.assign(rgb, rgb + 3);
    return hit(k);
  }
  // Copies width * Bytes bytes, so 40 RGB pixels give 120. Before any image begin the width is 0
  // and just y is recorded.
  template <KtNat32 Id, int Bytes> static KtStatus row(KtInt32 y, const KtNat8 *p) {
    Call k = call_of(Id);
    k.ints = {y};
    if (p && d() && d()->width > 0) k.bytes.assign(p, p + static_cast<size_t>(d()->width) * Bytes);
    return hit(k);
  }
  template <KtNat32 Id> static KtStatus index(KtNat32 i) {
    Call k = call_of(Id);
    k.ints = {static_cast<KtInt32>(i)};
    return hit(k);
  }
  // The first number is y and the indices follow, so a row of width 40 leaves 41 numbers.
  static KtStatus index_row(KtInt32 y, const KtNat32 *p) {
    Call k = call_of(KI_CALLBACK_DRIVER_SCAN_INDEX);
    k.ints = {y};
    if (p && d())
      for (KtInt32 i = 0; i < d()->width; ++i) k.ints.push_back(static_cast<KtInt32>(p[i]));
    return hit(k);
  }
  static KtStatus point2(const KtInt32 *p) {
    Call k = call_of(KI_CALLBACK_DRIVER_POINT2);
    if (p) k.ints = {p[0], p[1]};
    return hit(k);
  }
  static KtStatus line2(const KtInt32 *a, const KtInt32 *b) {
    Call k = call_of(KI_CALLBACK_DRIVER_LINE2);
    if (a && b) k.ints = {a[0], a[1], b[0], b[1]};
    return hit(k);
  }
  static KtStatus primitive(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *points) {
    Call k = call_of(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE);
    k.ints = {static_cast<KtInt32>(flags), count};
    // The points are read only if the flags announce image points; otherwise the record ends after
    // the flags and the count.
    if (points && (flags & KI_IMAGE_PRIM_IMAGE_POINTS) && points->image)
      for (KtInt32 i = 0; i < count; ++i) {
        k.ints.push_back(points->image[i][0]);
        k.ints.push_back(points->image[i][1]);
      }
    return hit(k);
  }
  static KtStatus text(const char *t) {
    Call k = call_of(KI_CALLBACK_DRIVER_TEXT_OUTPUT);
    // Null is recorded as an empty text, since a std::string must not be built from a null
    // pointer.
    k.text = t ? t : "";
    return hit(k);
  }
  static KtStatus image_type(KtInt32 type) {
    Call k = call_of(KI_CALLBACK_DRIVER_IMAGE_TYPE);
    k.ints = {type};
    return hit(k);
  }
  template <KtNat32 Id> static KtStatus image(KtImage *) { return hit(call_of(Id)); }
  // Text input and block transfer answer the status set for them as their value.
  static KtInt32 text_input(char *, KtInt32) { return static_cast<KtInt32>(hit(call_of(KI_CALLBACK_DRIVER_TEXT_INPUT))); }
  static KtImage *bitblt(KtImage *) {
    // The status becomes the pointer's value: 0 answers null, and any other status gives an
    // address that must not be dereferenced.
    return reinterpret_cast<KtImage *>(static_cast<uintptr_t>(hit(call_of(KI_CALLBACK_DRIVER_BITBLT))));
  }
  static KtStatus begin_ext(const KtChannelImage *record, void *) {
    Call k = call_of(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT);
    // The format goes in as the sixth number; the call's own format field stays at -1, because no
    // channel handle is passed here.
    if (record) k.ints = {record->xmin, record->xmax, record->ymin, record->ymax, record->flush, record->format};
    return hit(k);
  }
  static KtStatus end_ext(void *channel) {
    Call k = call_of(KI_CALLBACK_DRIVER_IMAGE_END_EXT);
    // The handle is read as a pointer to a KtInt32 format, so whatever a test uses as a channel
    // must begin with one.
    if (channel) k.format = *static_cast<const KtInt32 *>(channel);
    return hit(k);
  }
  static KtStatus rows_ext(void *channel, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows, const void *data) {
    Call k = call_of(KI_CALLBACK_DRIVER_IMAGE_EXT);
    k.ints = {x, y, width, rows};
    if (channel) {
      const KtInt32 format = *static_cast<const KtInt32 *>(channel);
      k.format = format;
      // The empty iterator merely gives the conditional its type; the d() test in the next
      // condition comes first and keeps it from being compared.
      auto it = d() ? d()->ext_bytes.find(format) : std::map<KtInt32, KtInt32>::iterator{};
      if (d() && it != d()->ext_bytes.end() && data && width > 0 && rows > 0) {
        const auto *p = static_cast<const unsigned char *>(data);
        // The rows are taken as tightly packed: 4 by 2 pixels at 12 bytes each copy 96 bytes.
        k.bytes.assign(p, p + static_cast<size_t>(width) * static_cast<size_t>(rows) * static_cast<size_t>(it->second));
      }
    }
    return hit(k);
  }
  static KtInt32 channel_supported(KtInt32 format) {
    Call k = call_of(KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED);
    k.ints = {format};
    // The status is dropped, because the answer is a yes or no taken from `channels`; an entry in
    // `status` for this id changes nothing.
    hit(k);
    return d() && d()->channels.count(format) ? 1 : 0;
  }
  static KtStatus pattern(const KtFloat *runs, KtInt32 pairs) {
    Call k = call_of(KI_CALLBACK_DRIVER_LINE_PATTERN);
    k.ints = {pairs};
    k.text = runs ? "runs" : "null";
    // Run lengths are kept as whole thousandths, cut towards zero, so 0.5 becomes 500. At most 33
    // values are read: 2 pairs record 4, while 20 pairs record 33 of their 40.
    for (KtInt32 i = 0; runs && i < 33 && i < 2 * pairs; ++i) k.ints.push_back(static_cast<KtInt32>(runs[i] * 1000));
    return hit(k);
  }

  // Maps a run-time id to its compile-time function and erases the differing signatures.
  // all_recorded() probes this switch, so a case added here also joins that set.
  static KtFunc function(KtNat32 id) {
    switch (id) {
      case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(plain<KI_CALLBACK_DRIVER_DISPLAY_BEGIN>);
      case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(plain<KI_CALLBACK_DRIVER_DISPLAY_END>);
      case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(image_begin);
      case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(plain<KI_CALLBACK_DRIVER_IMAGE_END>);
      case KI_CALLBACK_DRIVER_CLEAR: return ki::as_func(plain<KI_CALLBACK_DRIVER_CLEAR>);
      case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8: return ki::as_func(colour<KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8>);
      case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(colour<KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8>);
      case KI_CALLBACK_DRIVER_SCAN_INDEX: return ki::as_func(index_row);
      case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(row<KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, 3>);
      case KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8: return ki::as_func(row<KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8, 4>);
      case KI_CALLBACK_DRIVER_POINT2: return ki::as_func(point2);
      case KI_CALLBACK_DRIVER_TEXT_OUTPUT: return ki::as_func(text);
      case KI_CALLBACK_DRIVER_INPUT_DATA: return ki::as_func(image<KI_CALLBACK_DRIVER_INPUT_DATA>);
      case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(image<KI_CALLBACK_DRIVER_INPUT_TEST>);
      case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: return ki::as_func(plain<KI_CALLBACK_DRIVER_CHECK_INTERRUPT>);
      case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(line2);
      case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(image_type);
      case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: return ki::as_func(primitive);
      case KI_CALLBACK_DRIVER_LINE_PATTERN: return ki::as_func(pattern);
      case KI_CALLBACK_DRIVER_TEXT_INPUT: return ki::as_func(text_input);
      case KI_CALLBACK_DRIVER_COLOUR_INDEX: return ki::as_func(index<KI_CALLBACK_DRIVER_COLOUR_INDEX>);
      case KI_CALLBACK_DRIVER_BITBLT: return ki::as_func(bitblt);
      case KI_CALLBACK_DRIVER_RT_INITIALISE: return ki::as_func(plain<KI_CALLBACK_DRIVER_RT_INITIALISE>);
      case KI_CALLBACK_DRIVER_RT_TERMINATE: return ki::as_func(plain<KI_CALLBACK_DRIVER_RT_TERMINATE>);
      case KI_CALLBACK_DRIVER_UPDATE: return ki::as_func(image<KI_CALLBACK_DRIVER_UPDATE>);
      case KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT: return ki::as_func(begin_ext);
      case KI_CALLBACK_DRIVER_IMAGE_END_EXT: return ki::as_func(end_ext);
      case KI_CALLBACK_DRIVER_IMAGE_EXT: return ki::as_func(rows_ext);
      case KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED: return ki::as_func(channel_supported);
      default: return nullptr;
    }
  }

  static KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
    if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
    *word = nullptr;
    // The word has already been nulled, so a refused id never leaves an old function pointer
    // behind.
    if (!d() || !d()->answers.count(id)) return KI_STATUS_BAD_ARG;
    *word = function(id);
    return 0;
  }
  static KtStatus control_get(KtNat32 key, _data *value) {
    if (!d() || !value) return 2;
    if (key == KI_CONTROL_DRIVER_CAPABILITY && d()->answer_capability) return ki::answer(value, ki::data_bits(d()->capability));
    // The name is answered before `controls` is searched, so an entry there under this key is
    // never seen. The capability behaves the same way only while answer_capability is set.
    if (key == KI_CONTROL_DRIVER_NAME) return ki::answer(value, ki::data_string(d()->name.c_str()));
    auto it = d()->controls.find(key);
    if (it == d()->controls.end()) return KI_COND_BAD_ARG;
    *value = it->second;
    return 0;
  }
  static KtStatus control_set(KtNat32 key, _data *value) {
    if (!d() || !value) return 2;
    // A refusal comes before the lookup and leaves the stored value as it was.
    auto refused = d()->refuse.find(key);
    if (refused != d()->refuse.end()) return refused->second;
    auto it = d()->controls.find(key);
    // Setting never creates a control: a test has to seed `controls` with each key it wants to be
    // settable.
    if (it == d()->controls.end()) return KI_COND_BAD_ARG;
    it->second = *value;
    return 0;
  }
  static KtStatus entry(KtNat32 query, _data *a) {
    // Marks the answer as empty first, so an unknown query or an empty slot returns status 0 with
    // no value.
    a->type = KI_TYPE_NULL;
    if (!d()) return 0;
    switch (query) {
      case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(control_set));
      case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(control_get));
      // Gives each slot a module number of its own, 200 to 207.
      case KI_QUERY_MODULE_NUMBER: return ki::answer(a, ki::data_nat32(200 + N));
      case KI_QUERY_NAME: return ki::answer(a, ki::data_string(d()->name.c_str()));
      case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(call_back));
      default: return 0;
    }
  }
};

// The slot is known only at run time but Slot needs a constant, so the sequence 0 to 7 is expanded
// into a table of entries and indexed. `i` must lie within it.
template <int... S> KtModuleEntry entry_of(int i, std::integer_sequence<int, S...>) {
  static constexpr KtModuleEntry table[] = {&Slot<S>::entry...};
  return table[i];
}

// Views: (x, y, z) -> (x, y, z, 1); a screen point -> (10 x / w, 10 y / w).
KtStatus view_world_to_screen(const KtPoint *p, KtHPoint *s) {
  *s = KtHPoint{p->x, p->y, p->z, 1.0f};
  return 0;
}
KtStatus view_screen_to_image(const KtHPoint *s, KtInt32 *image) {
  // A w of 0 counts as 1 to avoid dividing by zero. The results are cut towards zero: (2, 1, 0, 2)
  // gives (10, 5).
  const KtFloat w = s->w != 0.0f ? s->w : 1.0f;
  image[0] = static_cast<KtInt32>(10.0f * s->x / w);
  image[1] = static_cast<KtInt32>(10.0f * s->y / w);
  return 0;
}

}  // namespace

KtStatus TestDriver::hit(Call c) {
  // Copied out first, because `c` is moved from before the status is looked up.
  const KtNat32 id = c.id;
  {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(c));
  }
  // Read outside the lock, which guards only the list of calls; set the statuses before other
  // threads start calling.
  auto it = status.find(id);
  return it == status.end() ? 0 : it->second;
}

// Answers a copy made under the lock, so the caller can walk it while further calls are being
// recorded.
std::vector<Call> TestDriver::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<Call> TestDriver::calls(KtNat32 id) const {
  std::vector<Call> out;
  // Must not hold lock_ here: calls() takes it itself, and a std::mutex cannot be locked twice by
  // one thread.
  for (auto &c : calls())
    if (c.id == id) out.push_back(c);
  return out;
}

std::vector<KtNat32> TestDriver::order() const {
  std::vector<KtNat32> out;
  for (auto &c : calls()) out.push_back(c.id);
  return out;
}

// Forgets the calls alone. The width stays, so clearing in the middle of an image does not stop
// later rows from being copied.
void TestDriver::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
}

TestDriver &make_driver(const std::string &name, std::set<KtNat32> answers) {
  int slot = -1;
  for (int i = 0; i < kSlots; ++i)
    if (!g_slots[i]) {
      slot = i;
      break;
    }
  // A ninth driver ends the whole test program.
  if (slot < 0) std::abort();
  storage().push_back(std::make_unique<TestDriver>());
  TestDriver &d = *storage().back();
  d.name = name;
  d.answers = std::move(answers);
  d.entry_ = entry_of(slot, std::make_integer_sequence<int, kSlots>{});
  // Filled in last, once the driver is complete; until then the slot's functions behave as if it
  // were empty.
  g_slots[slot] = &d;
  return d;
}

void reset_drivers() {
  // The pointers go before the objects they point to. References from make_driver are dead after
  // this.
  g_slots.fill(nullptr);
  storage().clear();
}

std::set<KtNat32> display_six() {
  return {KI_CALLBACK_DRIVER_DISPLAY_BEGIN, KI_CALLBACK_DRIVER_DISPLAY_END, KI_CALLBACK_DRIVER_IMAGE_BEGIN,
          KI_CALLBACK_DRIVER_IMAGE_END, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, KI_CALLBACK_DRIVER_CHECK_INTERRUPT};
}

std::set<KtNat32> all_recorded() {
  std::set<KtNat32> ids;
  for (KtNat32 id = KI_CALLBACK_DRIVER_FIRST; id <= KI_CALLBACK_DRIVER_LAST; ++id)
    if (Slot<0>::function(id)) ids.insert(id);
  return ids;
}

Kernel::Kernel(KtBitfield mode) {
  reset_drivers();
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  start = KiSystemStart();
  // The statuses are combined, so `start` is 0 only if both the start and the mode setting
  // succeeded. Mode 0 sets nothing.
  if (mode) start |= set_control(KI_CONTROL_DRIVER_MODE, ki::data_bits(mode));
}

// Leaves the slots filled, so the test drivers can still answer while the base class is torn down;
// the next Kernel empties them.
Kernel::~Kernel() = default;

void install_fake_view() {
  kitest::FakeModule &view = kitest::make_fake(9, "kiview");
  view.callbacks[0x90411u] = ki::as_func(view_world_to_screen);
  view.callbacks[0x9040Fu] = ki::as_func(view_screen_to_image);
  KiInstallModule(view.entry());
  // Started again because the Kernel ran its own start before this module was installed.
  KiSystemStart();
}

KtImage *test_image(KtInt32 width, KtInt32 height, KtInt32 depth, KtInt32 format, unsigned char fill) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  image->depth = depth;
  image->format = format;
  // If the allocation fails the image is returned unfilled, so callers must not assume it has
  // pixels.
  if (KiImageAllocateData(image) != 0) return image;
  // Counts by row_offset, not by the width, so any padding at the end of a row is filled too.
  std::memset(image->data, fill, static_cast<size_t>(image->row_offset) * static_cast<size_t>(height));
  return image;
}

// At 24 bits a pixel is 3 bytes, so with a row_offset of 120 pixel (2, 1) starts at byte 126. The
// position is not checked against the image size.
std::vector<unsigned char> pixel_of(const KtImage *image, KtInt32 x, KtInt32 y) {
  const size_t bytes = static_cast<size_t>(image->depth / 8);
  const auto *p = static_cast<const unsigned char *>(image->data) + static_cast<size_t>(y) * image->row_offset +
                  static_cast<size_t>(x) * bytes;
  return std::vector<unsigned char>(p, p + bytes);
}

// A pixel drawn in exactly the fill value looks untouched, so tests should draw in a colour that
// differs from `fill`.
std::set<std::pair<KtInt32, KtInt32>> painted(const KtImage *image, unsigned char fill) {
  std::set<std::pair<KtInt32, KtInt32>> out;
  for (KtInt32 y = 0; y < image->height; ++y)
    for (KtInt32 x = 0; x < image->width; ++x)
      for (unsigned char b : pixel_of(image, x, y))
        if (b != fill) {
          out.insert({x, y});
          break;
        }
  return out;
}

_data enum_value(KtInt32 v) {
  _data d = ki::data_int32(v);
  // Keeps the integer just stored and changes only its type tag.
  d.type = KI_TYPE_ENUM;
  return d;
}

void cube_controls(TestDriver &t, KtInt32 size, KtNat32 r, KtNat32 g, KtNat32 b, KtInt32 base) {
  t.controls[KI_CONTROL_DRIVER_RGB_SIZE] = ki::data_int32(size);
  t.controls[KI_CONTROL_DRIVER_RGB_R_MULT] = ki::data_nat32(r);
  t.controls[KI_CONTROL_DRIVER_RGB_G_MULT] = ki::data_nat32(g);
  t.controls[KI_CONTROL_DRIVER_RGB_B_MULT] = ki::data_nat32(b);
  t.controls[KI_CONTROL_DRIVER_RGB_BASE] = ki::data_int32(base);
}

_KtDriver *make_display(TestDriver &t, KtInt32 format, KtInt32 conversion) {
  // The capability and controls are put in place before the driver is created and made current, so
  // they can be answered from the first query on.
  t.answer_capability = true;
  t.capability = KI_DRIVER_CAPABILITY_DISPLAY;
  t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(conversion);
  t.controls[KI_CONTROL_DRIVER_DITHER_AMP] = ki::data_float(0.0f);
  t.controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(1.0f);
  _KtDriver *d = t.create();
  // Stops at the first step that fails, and null does not tell which one it was.
  if (!d || KiDriverSet(d) != 0 || KiDriverInitialiseImageUtils(format) != 0) return nullptr;
  return d;
}

_KtDriver *memory_driver() { return KiDriverFindFromName("kidrvimg"); }

KtStatus memory_open(KtImage *image) {
  _KtDriver *m = memory_driver();
  // Each call opens a further level, which has no image until the control below attaches one.
  // Levels are not closed here.
  KtStatus s = KiDriverDisplayBegin(m);
  _data target = ki::data_ptr(image);
  // The control is set even if opening failed, and a failure of either shows in the combined
  // status.
  return s | KiDriverSetControl(m, KI_CONTROL_DRIVER_IMAGE, &target);
}

// Taking the value by copy lets callers pass a temporary, although the kernel wants an address.
KtStatus set_control(KtNat32 id, _data value) { return KiControlSet(id, &value); }

_data get_control(KtNat32 id, KtStatus *status) {
  // Starts out as "none", so the answer is never an uninitialised value; pass `status` to tell a
  // failure from a real answer.
  _data v = ki::data_none();
  KtStatus s = KiControlGet(id, &v);
  if (status) *status = s;
  return v;
}

}  // namespace drtest
