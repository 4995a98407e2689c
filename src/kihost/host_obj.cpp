// The OBJ/MTL importer: every polygon of every shape becomes a face of the model's
// top level with the material its MTL gives (the diffuse colour, the opacity and a
// diffuse texture), meshed like any other face, with the texture coordinates of its
// corners when the file gives them and, where the file makes a surface smooth (vertex
// normals, smoothing groups), the normals of its corners. The file's +Y up becomes the
// host's +Z up; the camera looks at the bounds, and the model has the sun of a new
// document, since an OBJ file brings no lights.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <istream>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "host_files.hpp"
#include "host_model.hpp"

namespace host {

namespace {

using Reals = std::vector<tinyobj::real_t>;

// OBJ files are written with +Y up and the host's models stand on +Z: the file's
// (x, y, z) is the host's (x, -z, y), a quarter turn about x, as the host's own
// importers turn them. The file's front (+Z, towards its viewer) then faces the
// host's -Y, where the importer's camera stands. Normals turn alike.
Vec3 z_up(const Reals &xyz, int i) {
  const std::size_t k = 3 * static_cast<std::size_t>(i);
  return {xyz[k], -xyz[k + 2], xyz[k + 1]};
}

double length(const Vec3 &v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// v at unit length; false when it has no direction (zero or not finite).
bool unit(Vec3 *v) {
  const double l = length(*v);
  if (!(l > 0) || !std::isfinite(l)) return false;
  for (double &c : *v) c /= l;
  return true;
}

// The texture file an MTL names, beside the model. A name that is no file as it stands
// but written as Windows writes it (".\\wood.jpg", "maps\\wood.jpg") is read with its
// backslashes taken as the separators they are there.
std::string texture_file(const std::string &folder, const std::string &name) {
  std::error_code ec;
  if (name.find('\\') == std::string::npos || std::filesystem::exists(folder + name, ec)) return folder + name;
  std::string windows = name;
  std::replace(windows.begin(), windows.end(), '\\', '/');
  while (windows.size() > 2 && windows.compare(0, 2, "./") == 0) windows.erase(0, 2);
  return folder + windows;
}

Material material_of(const tinyobj::material_t &t, const std::string &folder, long id) {
  Material mat;
  mat.id = id;
  mat.name = t.name;
  mat.hasColor = true;
  for (int k = 0; k < 3; ++k) {
    const double c = std::clamp(static_cast<double>(t.diffuse[k]), 0.0, 1.0);
    mat.color |= static_cast<std::uint32_t>(std::lround(c * 255)) << (8 * k);
  }
  if (t.dissolve < 1) {
    mat.hasAlpha = true;
    mat.alpha = std::clamp(static_cast<double>(t.dissolve), 0.0, 1.0);
  }
  if (absolute_name(t.diffuse_texname)) {
    const std::string text = "skipped the texture " + t.diffuse_texname + ": " + kBesideTheModel;
    warn_once(text, text);
  } else if (!t.diffuse_texname.empty()) {
    mat.texture = texture_file(folder, t.diffuse_texname);
  }
  return mat;
}

// tinyobjloader counts a face's corners in a byte: a face of more than 255 corners is
// counted modulo 256 (a 300-gon as 44, a 256-gon as none) though its index list holds
// every corner, and each later face of its shape would be read from the wrong corners.
// A shape whose counts fall short of its index list holds such a face; the counts are
// then read again, whole, through the loader's callback interface, which hands over
// each face's index list. The files without such a face are read once.
class CornerCounts {
 public:
  CornerCounts(const std::vector<tinyobj::shape_t> &shapes, std::istream &in, const std::string &where) {
    const tinyobj::shape_t *cut = first_cut(shapes);
    if (!cut) return;
    in.clear();
    if (in.seekg(0)) whole_ = read_whole(in);
    if (!agrees(shapes))
      throw ModelError(where + "a face of more than 255 corners" +
                       (cut->name.empty() ? std::string() : " in \"" + cut->name + "\"") +
                       " could not be read again whole");
  }
  // The corners of face f of a shape, the file's face k (from 0).
  std::size_t of(const tinyobj::shape_t &shape, std::size_t f, std::size_t k) const {
    return whole_.empty() ? shape.mesh.num_face_vertices[f] : whole_[k];
  }

 private:
  static std::size_t byte_total(const tinyobj::shape_t &s) {
    std::size_t n = 0;
    for (unsigned char c : s.mesh.num_face_vertices) n += c;
    return n;
  }
  static const tinyobj::shape_t *first_cut(const std::vector<tinyobj::shape_t> &shapes) {
    for (const tinyobj::shape_t &s : shapes)
      if (byte_total(s) != s.mesh.indices.size()) return &s;
    return nullptr;
  }
  // Every face the full reading keeps (three corners or more), in the file's order.
  static std::vector<std::size_t> read_whole(std::istream &in) {
    std::vector<std::size_t> counts;
    tinyobj::callback_t calls;
    calls.index_cb = [](void *counts, tinyobj::index_t *, int n) {
      if (n >= 3) static_cast<std::vector<std::size_t> *>(counts)->push_back(static_cast<std::size_t>(n));
    };
    tinyobj::LoadObjWithCallback(in, calls, &counts);
    return counts;
  }
  // Whether the counts read again are the faces of the first reading: as many, each
  // the same modulo 256, and each shape's adding up to its index list.
  bool agrees(const std::vector<tinyobj::shape_t> &shapes) const {
    std::size_t k = 0;
    for (const tinyobj::shape_t &s : shapes) {
      std::size_t total = 0;
      for (unsigned char c : s.mesh.num_face_vertices) {
        if (k >= whole_.size() || whole_[k] % 256 != c) return false;
        total += whole_[k++];
      }
      if (total != s.mesh.indices.size()) return false;
    }
    return k == whole_.size();
  }

  std::vector<std::size_t> whole_;
};

// The sums of the normals of a smoothing group's faces at each of its vertices: at a
// vertex the first group met there in place, any other group meeting it (along a hard
// edge) aside, so that a smooth surface costs no allocation per vertex.
class SmoothingSums {
 public:
  SmoothingSums() = default;
  explicit SmoothingSums(std::size_t vertices) : vertices_(vertices) {}
  void add(int vertex, unsigned group, const Vec3 &n) {
    if (first_.empty()) first_.resize(vertices_);
    First &f = first_[static_cast<std::size_t>(vertex)];
    if (f.group == 0) f.group = group;
    Vec3 &sum = f.group == group ? f.sum : more_[key(vertex, group)];
    for (int a = 0; a < 3; ++a) sum[a] += n[a];
  }
  Vec3 at(int vertex, unsigned group) const {
    const First &f = first_[static_cast<std::size_t>(vertex)];
    return f.group == group ? f.sum : more_.at(key(vertex, group));
  }

 private:
  static std::uint64_t key(int vertex, unsigned group) {
    return static_cast<std::uint64_t>(group) << 32 | static_cast<std::uint32_t>(vertex);
  }
  struct First {
    unsigned group = 0;  // none yet
    Vec3 sum{0, 0, 0};
  };
  std::size_t vertices_ = 0;
  std::vector<First> first_;  // by vertex, made with the first face of a group
  std::unordered_map<std::uint64_t, Vec3> more_;
};

// The numbers of the file, looked at as they pass to the loader, which reads what is
// no number ("nan", "inf", "1,5") as 0 without a word and an index through atoi (so
// 2^32 + 3 as 3):
// - each number the reader uses (x, y and z of `v` and `vn`, u and v of `vt`) must be
//   [+-] digits [. digits] [e [+-] digits], and a vertex's within the renderer's
//   floats, or the file is refused with its line, as the JSON reader refuses it;
// - each index of `f`, `l` and `p` must be a whole number other than 0 that an int
//   holds, in a token of at most three parts (the loader's messages for 0 and for a
//   fourth part name no cause);
// - the faces of fewer than three corners, which the loader leaves out, are counted,
//   and so are the vertices that give a colour after their point (three numbers more),
//   which the importer does not read.
// A file in UTF-16 (a byte order mark, or a zero byte among its first two) is refused
// as such: read as bytes it has no line the loader knows.
class ObjNumbers {
 public:
  // Looks at the next n bytes of the file; false once the file is refused.
  bool take(const char *p, std::size_t n) {
    const char *end = p + n;
    if (first_ && n > 0) {
      first_ = false;
      if (n >= 2 && utf16(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1])))
        refused_ = "the file is UTF-16 text, which is not read: save it as UTF-8";
    }
    while (p < end && refused_.empty()) {
      if (state_ == kRest) {  // the line's rest is not read
        while (p < end && *p != '\n' && *p != '\r') ++p;
        if (p == end) break;
      }
      if (indices_ && (state_ == kGap || state_ == kToken)) {  // most of a large file
        p = index_line(p, end);
        if (p == end || !refused_.empty()) break;
      }
      step(*p++);
    }
    return refused_.empty();
  }
  // Why the file is refused, empty while it is not.
  const std::string &refusal() const { return refused_; }
  // The faces of one or two corners (or none) met.
  long short_faces() const { return short_faces_; }
  // The vertices met that give a colour.
  long coloured_vertices() const { return coloured_vertices_; }

 private:
  // kColourGap and kColour: the tokens after a vertex's point, which give its colour
  // when the first three of them are numbers (as the loader reads them).
  enum State { kLineStart, kV, kKey, kIndexKey, kGap, kToken, kColourGap, kColour, kRest };
  // A number's parts so far: [+-] digits [. digits] [e [+-] digits], or . digits.
  enum Number { kStart, kSign, kWhole, kPoint, kLeadingPoint, kFraction, kE, kExponentSign, kExponent, kNot };
  static constexpr int kMostExponentDigits = 9;  // the loader reads no more
  static constexpr std::size_t kShownChars = 40;
  static constexpr long long kMostIndex = INT32_MAX;  // the loader's ints

  static bool utf16(unsigned char a, unsigned char b) {
    return (a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE) || (a == 0) != (b == 0);
  }

  void step(char c) {
    // Lines end at "\n", "\r\n" or a lone "\r", as the loader ends them.
    if (c == '\n' || c == '\r') {
      if (state_ == kToken) end_token();
      if (face_line_ && tokens_ < 3) ++short_faces_;
      if (colour_numbers_ >= 3) ++coloured_vertices_;
      face_line_ = false;
      colour_numbers_ = 0;
      if (c == '\r' || !after_cr_) ++line_;
      after_cr_ = c == '\r';
      state_ = kLineStart;
      return;
    }
    after_cr_ = false;
    const bool space = c == ' ' || c == '\t';
    switch (state_) {
      case kLineStart:
        if (c == 'v') state_ = kV;
        else if (c == 'f' || c == 'l' || c == 'p') state_ = kIndexKey, face_line_ = c == 'f';
        else if (!space) state_ = kRest;
        break;
      case kV:
        if (space) {
          begin_numbers(3, true);
        } else if (c == 't' || c == 'n') {
          numbers_ = c == 't' ? 2 : 3;
          state_ = kKey;
        } else {
          state_ = kRest;
        }
        break;
      case kKey:
        if (space) begin_numbers(numbers_, false);
        else state_ = kRest;
        break;
      case kIndexKey:
        if (space) {
          indices_ = true;
          tokens_ = 0;
          state_ = kGap;
        } else {
          face_line_ = false;
          state_ = kRest;
        }
        break;
      case kGap:
        if (c == '#' && !indices_) state_ = kRest;
        else if (!space) begin_token(c);
        break;
      case kToken:
        if (space) end_token();
        else next_char(c);
        break;
      case kColourGap:
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') ++colour_numbers_, state_ = kColour;
        else if (!space) state_ = kRest;
        break;
      case kColour:
        if (space) state_ = colour_numbers_ < 3 ? kColourGap : kRest;
        break;
      case kRest: break;
    }
  }
  void begin_numbers(int count, bool vertex) {
    numbers_ = count;
    vertex_ = vertex;
    indices_ = false;
    state_ = kGap;
  }
  void begin_token(char c) {
    begin_token();
    next_char(c);
  }
  void begin_token() {
    token_.clear();
    number_ = kStart;
    exponent_digits_ = 0;
    part_ = 0;
    begin_part();
    state_ = kToken;
  }
  void next_char(char c) {
    if (token_.size() < kShownChars) token_ += c;
    if (indices_) return next_index_char(c);
    const bool digit = c >= '0' && c <= '9', sign = c == '+' || c == '-', e = c == 'e' || c == 'E';
    switch (number_) {
      case kStart: number_ = sign ? kSign : digit ? kWhole : c == '.' ? kLeadingPoint : kNot; break;
      case kSign: number_ = digit ? kWhole : c == '.' ? kLeadingPoint : kNot; break;
      case kWhole: number_ = digit ? kWhole : c == '.' ? kPoint : e ? kE : kNot; break;
      case kPoint:
      case kFraction: number_ = digit ? kFraction : e ? kE : kNot; break;
      case kLeadingPoint: number_ = digit ? kFraction : kNot; break;
      case kE: number_ = sign ? kExponentSign : digit ? kExponent : kNot; break;
      case kExponentSign:
      case kExponent: number_ = digit && ++exponent_digits_ <= kMostExponentDigits ? kExponent : kNot; break;
      case kNot: break;
    }
  }
  void end_token() {
    if (indices_) {
      if (part_ > 2) refuse("expected an index v, v/vt, v//vn or v/vt/vn, not \"" + shown() + "\"");
      end_part(false);
      ++tokens_;
      state_ = kGap;
      return;
    }
    if (!(number_ == kWhole || number_ == kPoint || number_ == kFraction || number_ == kExponent)) {
      refuse("expected a finite number, not \"" + shown() + "\"");
    } else if (vertex_ && token_.size() < kShownChars && !coordinate_held(std::strtod(token_.c_str(), nullptr))) {
      // A longer number, kept only in part here, is left to the check of the coordinates.
      refuse("expected a coordinate of at most 3.4e38, not \"" + shown() + "\"");
    }
    state_ = --numbers_ > 0 ? kGap : vertex_ ? kColourGap : kRest;
  }

  // An index token is "i", "i/j", "i//k" or "i/j/k": each part read as atoi reads it
  // (a sign and the digits that follow), an empty j only before a second slash.
  void begin_part() {
    digits_ = signed_ = after_digits_ = false;
    magnitude_ = 0;
  }
  // The indices of a line of them up to its end, without a call for each character.
  const char *index_line(const char *p, const char *end) {
    while (p < end && refused_.empty()) {
      const char c = *p;
      if (c == '\n' || c == '\r') break;  // the line's end is stepped
      if (c == ' ' || c == '\t') {
        if (state_ == kToken) end_token();
        ++p;
      } else {
        if (state_ == kGap) begin_token();
        p = index_run(p, end);
      }
    }
    return p;
  }
  // The characters of an index token up to its end (a space or the line's end): the
  // digits without a call or a copy each, the text kept (for a refusal) a stretch at a
  // time, before any other character is looked at.
  const char *index_run(const char *p, const char *end) {
    const char *from = p;
    auto keep = [&](const char *to) {
      if (token_.size() < kShownChars)
        token_.append(from, std::min(static_cast<std::size_t>(to - from), kShownChars - token_.size()));
      from = to;
    };
    for (; p < end; ++p) {
      const char c = *p;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
      if (c >= '0' && c <= '9' && !after_digits_) {
        digits_ = true;
        if (magnitude_ <= kMostIndex) magnitude_ = magnitude_ * 10 + (c - '0');
        continue;
      }
      keep(p + 1);
      next_index_char(c);
    }
    keep(p);
    return p;
  }
  void next_index_char(char c) {
    if (c == '/') {
      end_part(true);
      ++part_;
      begin_part();
      return;
    }
    if (after_digits_) return;  // the loader reads no further in this part
    if (c >= '0' && c <= '9') {
      digits_ = true;
      if (magnitude_ <= kMostIndex) magnitude_ = magnitude_ * 10 + (c - '0');
    } else if (!digits_ && !signed_ && (c == '+' || c == '-')) {
      signed_ = true;
    } else {
      after_digits_ = true;
    }
  }
  void end_part(bool slash) {
    const bool skipped = part_ == 1 && slash && !digits_ && !signed_;  // the j of "i//k"
    after_digits_ = false;
    if (skipped || !refused_.empty()) return;
    if (!digits_) refuse("expected an index, not \"" + shown() + "\"");
    else if (magnitude_ == 0) refuse("OBJ indices start at 1");
    else if (magnitude_ > kMostIndex) refuse("the index in \"" + shown() + "\" is out of range");
  }

  std::string shown() const { return token_.substr(0, kShownChars); }
  void refuse(const std::string &why) {
    if (refused_.empty()) refused_ = "line " + std::to_string(line_) + ": " + why;
  }

  State state_ = kLineStart;
  Number number_ = kStart;
  int numbers_ = 0, exponent_digits_ = 0, part_ = 0, tokens_ = 0, colour_numbers_ = 0;
  bool first_ = true, after_cr_ = false, vertex_ = false, indices_ = false, face_line_ = false;
  bool digits_ = false, signed_ = false, after_digits_ = false;
  long long magnitude_ = 0;
  long line_ = 1, short_faces_ = 0, coloured_vertices_ = 0;
  std::string token_, refused_;
};

// The model file handed to the loader: read piece by piece, its numbers looked at on
// the way (ObjNumbers). A stop or a failed read ends the stream, as a refused number
// does; why is kept for the reader to throw, since the loader takes no exception from
// its stream. Read again from its start (the counts of long faces), it is not looked
// at again.
class ObjFileBuffer : public std::streambuf {
 public:
  explicit ObjFileBuffer(ModelFile &file) : file_(file) {}
  // Why the stream ended before the file did (the file named), empty when it did not.
  std::string failure() const {
    if (!failure_.empty()) return failure_;
    const std::string refused = numbers_.refusal();
    return refused.empty() ? refused : "model file: " + file_.path() + ": " + refused;
  }
  long short_faces() const { return numbers_.short_faces(); }
  long coloured_vertices() const { return numbers_.coloured_vertices(); }
  // Whether each piece's read looks at the host's stop: not on a thread the stop is not
  // asked on.
  void ask_stop(bool asks) { asks_ = asks; }
  // Ends the stream at its next piece, from any thread: the reading was stopped.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (at_end_ || cut_) return traits_type::eof();
    if (!failure().empty() || stopped_.load(std::memory_order_relaxed)) return cut_short();
    std::size_t n = 0;
    try {
      n = asks_ ? file_.read(buffer_, sizeof buffer_) : file_.read_unasked(buffer_, sizeof buffer_);
    } catch (const ModelError &e) {
      failure_ = e.what();
      return cut_short();
    }
    at_end_ = n == 0;
    if (at_end_) return traits_type::eof();
    const std::size_t from = head_ ? past_mark(n) : 0;
    if (from == n) return underflow();
    if (looking_ && !numbers_.take(buffer_ + from, n - from)) return cut_short();
    setg(buffer_, buffer_ + from, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }
  // Where the file's text starts in its first piece of n bytes: past a byte-order mark.
  std::size_t past_mark(std::size_t n) {
    head_ = false;
    const std::string_view piece(buffer_, n);
    return piece.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark ? kUtf8ByteOrderMark.size() : 0;
  }
  // The stream's last line once it ends before the file does: a face the loader
  // refuses at once, so that it gives up without gathering the faces read so far into
  // shapes (a second and more for 10^7 faces) for a reading that is refused or stopped.
  int_type cut_short() {
    static constexpr char kRefusedFace[] = "\nf 0\n";
    cut_ = true;
    std::memcpy(buffer_, kRefusedFace, sizeof kRefusedFace - 1);
    setg(buffer_, buffer_, buffer_ + sizeof kRefusedFace - 1);
    return traits_type::to_int_type(*gptr());
  }
  pos_type seekpos(pos_type at, std::ios_base::openmode) override {
    if (at != pos_type(0) || !failure().empty()) return pos_type(off_type(-1));
    try {
      file_.rewind();
    } catch (const ModelError &e) {
      failure_ = e.what();
      return pos_type(off_type(-1));
    }
    setg(buffer_, buffer_, buffer_);
    looking_ = at_end_ = cut_ = false;
    head_ = true;
    return at;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    return off == 0 && dir == std::ios_base::beg ? seekpos(pos_type(0), which) : pos_type(off_type(-1));
  }

 private:
  ModelFile &file_;
  ObjNumbers numbers_;
  bool looking_ = true, at_end_ = false, cut_ = false, asks_ = true;
  bool head_ = true;  // the next piece is the file's first
  std::atomic<bool> stopped_{false};
  std::string failure_;
  char buffer_[65536];
};

// How often the reader, waiting for the loader's thread, looks at the host's stop.
constexpr std::chrono::milliseconds kLoaderPoll{20};

// The loader's reading of the file, on a thread of its own while the calling thread
// waits and looks at the host's stop: after the file's end the loader gathers its faces
// into shapes with no look at a stop (a second for 10^7 faces). At a stop the reader
// goes on without it: all the loader works on is the load's own, kept by its thread
// until it ends, and the stream ends at its next piece. Nothing is written while a
// model is read, so the command may end before that thread does.
class ObjLoad {
 public:
  ObjLoad(const std::string &path, const std::string &folder) : file_(path), buffer(file_), in(&buffer), libraries(folder) {}
  // The file loaded; throws ModelError when the host asks the reading to stop first, and
  // what the loader threw. Where no thread can be had the calling thread loads it.
  static std::shared_ptr<ObjLoad> run(const std::string &path, const std::string &folder) {
    auto load = std::make_shared<ObjLoad>(path, folder);
    load->buffer.ask_stop(false);
    try {
      std::thread([load] { load->load(); }).detach();
    } catch (const std::system_error &) {
      load->buffer.ask_stop(true);
      load->load();
    }
    load->wait(path);
    load->buffer.ask_stop(true);
    return load;
  }

 private:
  ModelFile file_;

 public:
  ObjFileBuffer buffer;
  std::istream in;
  MaterialLibraries libraries;  // only regular files of a bounded size
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warnings, errors;
  bool loaded = false;

 private:
  void load() {
    std::exception_ptr thrown;
    bool done = false;
    try {
      // The host meshes its faces itself: not triangulated.
      done = tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, &in, &libraries, false, true);
    } catch (...) {
      thrown = std::current_exception();
    }
    const std::lock_guard<std::mutex> hold(lock_);
    loaded = done;
    thrown_ = thrown;
    ended_ = true;
    changed_.notify_all();
  }
  void wait(const std::string &path) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!changed_.wait_for(hold, kLoaderPoll, [this] { return ended_; })) {
      hold.unlock();
      try {
        stop_reading_if_asked(path);
      } catch (...) {
        buffer.stop();
        throw;
      }
      hold.lock();
    }
    if (thrown_) std::rethrow_exception(thrown_);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::exception_ptr thrown_;
};

// One face of the file: its corners in its shape's index list.
struct ObjFace {
  const tinyobj::shape_t &shape;
  std::size_t index;   // in its shape
  std::size_t offset;  // of its first corner in the shape's index list
  std::size_t count;
  unsigned group() const { return index < shape.mesh.smoothing_group_ids.size() ? shape.mesh.smoothing_group_ids[index] : 0; }
  const tinyobj::index_t &corner(std::size_t k) const { return shape.mesh.indices[offset + k]; }
};

class ObjReader {
 public:
  ObjReader(const std::string &path, std::shared_ptr<Model> model)
      : path_(path), m_(std::move(model)), folder_(folder_of(path)) {
    const std::shared_ptr<ObjLoad> load = ObjLoad::run(path, folder_);
    ObjFileBuffer &buffer = load->buffer;
    if (const std::string failure = buffer.failure(); !failure.empty()) throw ModelError(failure);
    stop_reading_if_asked(path_);
    if (!load->loaded) {
      std::string &e = load->errors;
      while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
      throw ModelError(where() + (e.empty() ? "not an OBJ file" : e));
    }
    attrib_ = std::move(load->attrib);
    shapes_ = std::move(load->shapes);
    materials_ = std::move(load->materials);
    counts_.emplace(shapes_, load->in, where());
    if (const std::string failure = buffer.failure(); !failure.empty()) throw ModelError(failure);
    if (const long n = buffer.short_faces(); n > 0)
      warn(where() + std::to_string(n) + (n == 1 ? " face" : " faces") + " of fewer than three corners left out");
    if (const long n = buffer.coloured_vertices(); n > 0)
      warn(where() + (n == 1 ? "the colour of 1 vertex is" : "the colours of " + std::to_string(n) + " vertices are") +
           " not read: faces take the colours of their materials");
    // A file that names no library ("usemtl Default" as exporters write it) has no
    // material to miss.
    if (load->libraries.named()) warn_of_unknown_materials(load->warnings);
  }

  void read() {
    m_->path = path_;
    m_->layers.push_back({m_->newId(), "Layer0", true});
    for (const tinyobj::material_t &t : materials_) m_->materials.push_back(material_of(t, folder_, m_->newId()));
    add_smoothing_groups();
    for_each_face([&](const ObjFace &f) { add_face(f); });
    if (m_->entities.faces.empty()) throw ModelError(where() + "no faces");
    warn_of_missing();
    place_camera();
    m_->sun = kNewDocumentSun;
  }

 private:
  static std::string folder_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  }
  std::string where() const { return "model file: " + path_ + ": "; }

  // The loader's word for a `usemtl` naming a material that no library defines (its
  // faces are read without a material), once for each name.
  void warn_of_unknown_materials(const std::string &warnings) const {
    static constexpr std::string_view kBefore = "material [ '", kAfter = "' ] not found in .mtl";
    std::set<std::string_view> named;
    for (std::size_t at = warnings.find(kBefore); at != std::string::npos; at = warnings.find(kBefore, at + 1)) {
      const std::size_t from = at + kBefore.size(), to = warnings.find(kAfter, from);
      if (to == std::string::npos) break;
      const std::string_view name(warnings.data() + from, to - from);
      if (named.insert(name).second)
        warn(where() + "the material \"" + std::string(name) + "\" is not defined in the file's material libraries: its faces are read without it");
    }
  }

  // Each face in the file's order; the host's stop is looked at every so many faces.
  template <class Visit>
  void for_each_face(Visit &&visit) const {
    std::size_t k = 0;
    for (const tinyobj::shape_t &shape : shapes_) {
      std::size_t offset = 0;
      for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++k) {
        if (k % kModelFacesBetweenStops == 0) stop_reading_if_asked(path_);
        const ObjFace face{shape, f, offset, counts_->of(shape, f, k)};
        visit(face);
        offset += face.count;
      }
    }
  }

  Vec3 point(const tinyobj::index_t &corner) const {
    const int vi = corner.vertex_index;
    if (vi < 0 || static_cast<std::size_t>(vi) >= attrib_.vertices.size() / 3)
      throw ModelError(where() + "a face refers to a vertex that does not exist");
    return z_up(attrib_.vertices, vi);
  }

  // The face's corners into loop_, the host's points.
  void read_loop(const ObjFace &f) {
    loop_.clear();
    for (std::size_t k = 0; k < f.count; ++k) loop_.push_back(point(f.corner(k)));
  }

  // The file's normal of a corner, at unit length; false where it gives none (or one
  // without a direction).
  bool file_normal(const tinyobj::index_t &corner, Vec3 *n) const {
    const int ni = corner.normal_index;
    if (ni < 0 || static_cast<std::size_t>(ni) >= attrib_.normals.size() / 3) return false;
    *n = z_up(attrib_.normals, ni);
    return unit(n);
  }
  bool has_file_normals(const ObjFace &f) const {
    Vec3 n;
    for (std::size_t k = 0; k < f.count; ++k)
      if (!file_normal(f.corner(k), &n)) return false;
    return true;
  }

  // The normal a smoothing group has at each of its vertices: the sum of Newell's
  // normals of its faces there (so each face weighs by its area), for the faces in a
  // group that the file gives no normals of their own.
  void add_smoothing_groups() {
    smooth_ = SmoothingSums(attrib_.vertices.size() / 3);
    for_each_face([&](const ObjFace &f) {
      if (f.group() == 0 || has_file_normals(f)) return;
      read_loop(f);
      const Vec3 n = newell_normal(loop_);
      for (std::size_t k = 0; k < f.count; ++k) smooth_.add(f.corner(k).vertex_index, f.group(), n);
    });
  }

  // Whether the face is wound against the normals the file gives its corners: every
  // corner has one, and each points against the face's own (Newell's normal of loop_,
  // its winding). Such a face is turned to agree with them, as renderers that shade
  // by the file's normals show it.
  bool against_its_normals(const ObjFace &f) const {
    const Vec3 n = newell_normal(loop_);
    for (std::size_t k = 0; k < f.count; ++k) {
      Vec3 c;
      if (!file_normal(f.corner(k), &c) || !(c[0] * n[0] + c[1] * n[1] + c[2] * n[2] < 0)) return false;
    }
    return true;
  }
  // Corner k of the face as it is kept: the file's corners in their order, or from the
  // last when the face is turned.
  const tinyobj::index_t &kept_corner(const ObjFace &f, std::size_t k) const {
    return f.corner(turned_ ? f.count - 1 - k : k);
  }

  // The normals of the face's corners into work_.normals: the file's where it gives
  // every corner one, else its smoothing group's; none on a flat face. A corner whose
  // group's normals cancel out keeps the face's.
  void corner_normals(const ObjFace &f) {
    std::vector<Vec3> &out = work_.normals;
    out.clear();
    if (has_file_normals(f)) {
      for (std::size_t k = 0; k < f.count; ++k) file_normal(kept_corner(f, k), &out.emplace_back());
      return;
    }
    if (f.group() == 0) return;
    for (std::size_t k = 0; k < f.count; ++k) {
      Vec3 n = smooth_.at(kept_corner(f, k).vertex_index, f.group());
      out.push_back(unit(&n) ? n : work_.normal);
    }
  }

  // A corner's texture coordinates into uvq_, while every corner before it had them.
  void add_texcoord(const tinyobj::index_t &corner, std::size_t k) {
    const int ti = corner.texcoord_index;
    if (ti >= 0 && static_cast<std::size_t>(ti) < attrib_.texcoords.size() / 2 && uvq_.size() == k)
      uvq_.push_back({attrib_.texcoords[2 * ti], attrib_.texcoords[2 * ti + 1], 1});
  }

  // Counts the face among those that name texture coordinates or normals the file does
  // not have (read without them; "absent" is -1).
  void note_missing(const ObjFace &f) {
    bool texcoord = false, normal = false;
    for (std::size_t k = 0; k < f.count; ++k) {
      const tinyobj::index_t &c = f.corner(k);
      texcoord |= c.texcoord_index < -1 || static_cast<std::size_t>(c.texcoord_index + 1) > attrib_.texcoords.size() / 2;
      normal |= c.normal_index < -1 || static_cast<std::size_t>(c.normal_index + 1) > attrib_.normals.size() / 3;
    }
    missing_texcoords_ += texcoord;
    missing_normals_ += normal;
  }
  void warn_of_missing() const {
    const std::pair<long, const char *> kinds[] = {{missing_texcoords_, "texture coordinates"},
                                                   {missing_normals_, "normals"}};
    for (const auto &[faces, what] : kinds)
      if (faces > 0)
        warn(where() + std::to_string(faces) + (faces == 1 ? " face refers" : " faces refer") + " to " + what +
             " that the file does not have: read without them");
  }

  void add_face(const ObjFace &f) {
    read_loop(f);
    if (loop_.size() < 3) return;  // points and lines are not faces
    note_missing(f);
    turned_ = against_its_normals(f);
    if (turned_) std::reverse(loop_.begin(), loop_.end());
    uvq_.clear();
    for (std::size_t k = 0; k < f.count; ++k) add_texcoord(kept_corner(f, k), k);
    for (const Vec3 &p : loop_)
      for (int a = 0; a < 3; ++a) lo_[a] = std::min(lo_[a], p[a]), hi_[a] = std::max(hi_[a], p[a]);
    Face face;
    face.id = m_->newId();
    const int mat = f.index < f.shape.mesh.material_ids.size() ? f.shape.mesh.material_ids[f.index] : -1;
    face.material = mat >= 0 && static_cast<std::size_t>(mat) < m_->materials.size() ? mat : -1;
    loops_[0].swap(loop_);
    work_.normal = {0, 0, 1};
    mesh_face(loops_, &work_);
    face.loops.assign(loops_);
    loops_[0].swap(loop_);
    // The mesh keeps the loop's points in order: the corners' own coordinates and
    // normals stand beside them.
    if (uvq_.size() == f.count && work_.uvq.size() == f.count) work_.uvq.swap(uvq_);
    corner_normals(f);
    keep_mesh_lean(&face, work_);
    m_->entities.faces.push_back(std::move(face));
  }

  void place_camera() { m_->camera = frame_bounds(lo_, hi_, m_->viewWidth, m_->viewHeight, m_->camera.fov); }

  const std::string path_;
  std::shared_ptr<Model> m_;
  const std::string folder_;
  tinyobj::attrib_t attrib_;
  std::vector<tinyobj::shape_t> shapes_;
  std::vector<tinyobj::material_t> materials_;
  std::optional<CornerCounts> counts_;
  SmoothingSums smooth_;
  bool turned_ = false;  // the face being added is turned (against_its_normals)
  long missing_texcoords_ = 0, missing_normals_ = 0;  // faces counted by note_missing
  // Room used again by every face.
  std::vector<Vec3> loop_, uvq_;
  std::vector<std::vector<Vec3>> loops_{1};
  Mesh work_;
  Vec3 lo_{INFINITY, INFINITY, INFINITY}, hi_{-INFINITY, -INFINITY, -INFINITY};
};

double dot3(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 unit3(const Vec3 &a) {
  const double n = std::sqrt(dot3(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

Vec3 cross3(const Vec3 &a, const Vec3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

Camera frame_bounds(const Vec3 &lo, const Vec3 &hi, int width, int height, double fov) {
  constexpr double kFill = 0.9;  // the bounds' share of the picture's half sides: the rest is margin
  const Vec3 c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-3});
  const Vec3 towards_eye = unit3({1.2, -2.0, 0.9}), up{0, 0, 1};
  const Vec3 forward{-towards_eye[0], -towards_eye[1], -towards_eye[2]};
  const Vec3 right = unit3(cross3(forward, up)), upward = cross3(right, forward);
  // The angle spans the shorter side; the longer one sees as much more as it is longer.
  const double spread = std::tan(fov * M_PI / 360) * kFill;
  const double across = spread * std::max(1.0, double(width) / height);
  const double along = spread * std::max(1.0, double(height) / width);
  // A corner q (from the centre) at depth distance - q.towards_eye lies in the picture
  // while its sideways and upward offsets stay within the depth's spread.
  double distance = 0.1 * size;
  for (int k = 0; k < 8; ++k) {
    const Vec3 q{(k & 1 ? hi[0] : lo[0]) - c[0], (k & 2 ? hi[1] : lo[1]) - c[1], (k & 4 ? hi[2] : lo[2]) - c[2]};
    const double ahead = dot3(q, towards_eye);
    distance = std::max({distance, ahead + 0.1 * size, ahead + std::fabs(dot3(q, right)) / across,
                         ahead + std::fabs(dot3(q, upward)) / along});
  }
  Camera camera;
  camera.fov = fov;
  camera.target = c;
  camera.eye = {c[0] + distance * towards_eye[0], c[1] + distance * towards_eye[1], c[2] + distance * towards_eye[2]};
  camera.up = up;
  return camera;
}

std::shared_ptr<Model> load_obj_file(const std::string &path) {
  try {
    auto m = std::make_shared<Model>();
    ObjReader(path, m).read();
    check_model(*m, path);
    return m;
  } catch (const std::bad_alloc &) {
    memory_ran_out_reading(path);
  }
}

}  // namespace host
