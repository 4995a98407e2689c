// A small assembler of bytecode containers for tests, benchmarks and fuzz seeds:
// function bodies written instruction by instruction in the encoded formats of the
// instruction set, and programs laid out as container blocks (a part table, the
// program directory, the sections, the bodies). It knows the formats from its own
// table, apart from the machine's decoder, so that the two check each other.
#ifndef KI_TEST_VM_ASM_HPP
#define KI_TEST_VM_ASM_HPP

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace kitest::vmasm {

using Bytes = std::vector<std::uint8_t>;

// What follows the 16-bit opcode. Formats of one width, such as i16, n16 and exp16, are written
// alike, and dblf takes the same eight bytes as dbl. The lengths of table, debug and meta vary, so
// Code has separate writers for them.
enum class Fmt { none, i8, n8, i16, n16, i32, dbl, dblf, exp16, n16i32, i32i32, i32n16, table, debug, meta };

// The encoded operand format of an opcode.
inline Fmt format_of(unsigned op) {
  auto pick = [](unsigned x, std::initializer_list<std::pair<unsigned, Fmt>> list, Fmt other) {
    for (auto &e : list)
      if (e.first == x) return e.second;
    return other;
  };
  if (op == 1) return Fmt::meta;
  if (op == 2) return Fmt::debug;
  if (op == 4) return Fmt::i16;
  if (op == 5 || op == 6) return Fmt::i32;
  // In this range odd opcodes take the 16-bit form and even ones the 32-bit form: 7 gives i16, 8
  // gives i32.
  if (op >= 7 && op <= 86) return op % 2 ? Fmt::i16 : Fmt::i32;
  if (op >= 87 && op <= 89) return Fmt::i16;
  if (op >= 93 && op <= 95) return Fmt::i32;
  if (op >= 99 && op <= 101) return Fmt::i16;
  if (op >= 102 && op <= 104) return Fmt::i32;
  if (op >= 105 && op <= 107) return Fmt::n16i32;
  if (op >= 108 && op <= 110) return Fmt::i32i32;
  if (op >= 156 && op <= 165) return Fmt::i16;
  if (op >= 166 && op <= 175) return Fmt::i32;
  if (op >= 176 && op <= 195) return Fmt::i16;
  if (op >= 224 && op <= 238) {
    // Three runs of the same five types: 226 gives k = 2 and i32, 232 gives k = 8 % 5 = 3 and
    // dblf.
    const unsigned k = (op - 224) % 5;  // i1, i2, i4, float, double
    return k < 2 ? Fmt::i16 : (k == 2 ? Fmt::i32 : (k == 3 ? Fmt::dblf : Fmt::dbl));
  }
  if (op >= 540 && op <= 544) return Fmt::i32;
  // An opcode in neither a range above nor this list counts as having no operand. A mistyped
  // number is therefore not reported: op() writes the opcode alone and drops its arguments.
  return pick(op,
              {{111, Fmt::n8},      {116, Fmt::n16},     {117, Fmt::i32},    {118, Fmt::i32},    {119, Fmt::i16},
               {137, Fmt::exp16},   {138, Fmt::dblf},    {140, Fmt::exp16},  {141, Fmt::exp16},  {142, Fmt::dbl},
               {144, Fmt::exp16},   {145, Fmt::exp16},   {243, Fmt::i16},    {244, Fmt::i32},    {245, Fmt::dblf},
               {246, Fmt::dbl},     {255, Fmt::i16},     {256, Fmt::i32},    {257, Fmt::dblf},   {258, Fmt::dbl},
               {263, Fmt::i16},     {264, Fmt::i32},     {265, Fmt::dblf},   {270, Fmt::dbl},    {271, Fmt::i16},
               {272, Fmt::i32},     {273, Fmt::dblf},    {278, Fmt::dbl},    {283, Fmt::n16},    {284, Fmt::i32},
               {285, Fmt::i16},     {286, Fmt::i32},     {287, Fmt::dblf},   {288, Fmt::dbl},    {289, Fmt::n16},
               {290, Fmt::i32},     {296, Fmt::i16},     {297, Fmt::i32},    {299, Fmt::i16},    {300, Fmt::i32},
               {302, Fmt::i16},     {303, Fmt::i32},     {314, Fmt::i16},    {315, Fmt::i16},    {316, Fmt::i16},
               {377, Fmt::i32},     {381, Fmt::n16},     {382, Fmt::n16i32}, {384, Fmt::i32},    {386, Fmt::i32},
               {450, Fmt::i32},     {451, Fmt::i32},     {452, Fmt::i32},    {453, Fmt::i32n16}, {454, Fmt::i8},
               {455, Fmt::i16},     {456, Fmt::i32},     {457, Fmt::n8},     {458, Fmt::n16},    {459, Fmt::i32},
               {460, Fmt::dblf},    {461, Fmt::dbl},     {462, Fmt::i32},    {475, Fmt::n16},    {477, Fmt::i8},
               {478, Fmt::i16},     {479, Fmt::i32},     {480, Fmt::n8},     {481, Fmt::n16},    {482, Fmt::i32},
               {483, Fmt::dblf},    {484, Fmt::dbl},     {495, Fmt::i32},    {496, Fmt::table},  {497, Fmt::i32},
               {502, Fmt::i32},     {503, Fmt::i32},     {504, Fmt::i32},    {505, Fmt::n16},    {506, Fmt::i32},
               {511, Fmt::i32},     {516, Fmt::i32},     {531, Fmt::i32},    {532, Fmt::i32},    {533, Fmt::i32},
               {553, Fmt::i32},     {554, Fmt::i32},     {555, Fmt::dblf},   {556, Fmt::dbl},    {565, Fmt::i32},
               {566, Fmt::i32},     {567, Fmt::dblf},    {568, Fmt::dbl},    {583, Fmt::i32},    {584, Fmt::i32i32}},
              Fmt::none);
}

// The writers keep the low bits and drop the rest, low byte first: put32 of 0x11223344 appends 44
// 33 22 11. Negative operands come through as two's complement, so put16 of -1 appends FF FF.
inline void put8(Bytes &b, std::uint64_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void put16(Bytes &b, std::uint64_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
inline void put32(Bytes &b, std::uint64_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
inline void put_double(Bytes &b, double d) {
  std::uint64_t w;
  std::memcpy(&w, &d, 8);
  put32(b, w);
  put32(b, w >> 32);
}
inline void put_text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
// 0x012345 is written as 01 45 23. A payload length has to fit in 24 bits.
inline void put24(Bytes &b, std::uint32_t length) {  // the high byte first, then the low 16 bits
  put8(b, length >> 16);
  put16(b, length & 0xFFFF);
}
inline void patch32(Bytes &b, size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// One function body: its instructions, the records they make and the depth.
class Code {
 public:
  explicit Code(std::uint32_t depth = 16) : depth(depth) {}

  // An instruction with its integer operands in the opcode's format.
  Code &op(unsigned opcode, std::int64_t a = 0, std::int64_t b = 0) {
    put16(bytes, opcode);
    switch (format_of(opcode)) {
      case Fmt::none: break;
      case Fmt::i8:
      case Fmt::n8: put8(bytes, a); break;
      case Fmt::i16:
      case Fmt::n16:
      case Fmt::exp16: put16(bytes, a); break;
      case Fmt::i32: put32(bytes, a); break;
      case Fmt::n16i32:
        put16(bytes, a);
        put32(bytes, b);
        break;
      case Fmt::i32i32:
        put32(bytes, a);
        put32(bytes, b);
        break;
      case Fmt::i32n16:
        put32(bytes, a);
        put16(bytes, b);
        break;
      // The integer is converted, so op(142, 2) stores the double 2.0.
      case Fmt::dbl:
      case Fmt::dblf: put_double(bytes, static_cast<double>(a)); break;
      case Fmt::table:
      case Fmt::debug:
      case Fmt::meta: throw std::logic_error("use the instruction's own writer");
    }
    // An instruction written here is one record, whatever its length in bytes. here() and the
    // header of body() depend on this count.
    ++records;
    return *this;
  }
  // An instruction with a real operand (double, or double narrowed to a float).
  Code &real(unsigned opcode, double d) {
    // Checked before anything is written, so a refused call leaves the body as it was.
    if (format_of(opcode) != Fmt::dbl && format_of(opcode) != Fmt::dblf) throw std::logic_error("not a real operand");
    put16(bytes, opcode);
    put_double(bytes, d);
    ++records;
    return *this;
  }
  // switch: the values as stored (default offset, then case value and offset pairs).
  Code &table(const std::vector<std::int32_t> &values) {
    put16(bytes, 496);
    // Counts the stored values, not the cases: a default and two pairs make 5.
    put32(bytes, values.size());
    for (std::int32_t v : values) put32(bytes, static_cast<std::uint32_t>(v));
    ++records;
    return *this;
  }
  // The opcode, the tag, a 24-bit payload length, then the payload: three payload bytes make a
  // nine-byte instruction.
  Code &debug(std::uint8_t tag, const Bytes &payload) {
    put16(bytes, 2);
    put8(bytes, tag);
    put24(bytes, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ++records;
    return *this;
  }
  // A meta of a kind other than 1 and 2: one record.
  Code &meta(std::uint8_t kind, const Bytes &payload) {
    put16(bytes, 1);
    put8(bytes, kind);
    put24(bytes, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ++records;
    return *this;
  }
  // meta kind 1 carrying lduniform (583) or lduniform_v (584): two records.
  Code &meta_uniform(unsigned carried, std::int32_t uniform, std::int32_t offset, const Bytes &skipped = {}) {
    put16(bytes, 1);
    put8(bytes, 1);
    put24(bytes, 0);
    put16(bytes, carried);
    put32(bytes, static_cast<std::uint32_t>(uniform));
    // Only 584 has the second operand; with 583 the offset argument is not written, and the whole
    // takes 16 bytes when nothing is skipped.
    if (carried == 584) put32(bytes, static_cast<std::uint32_t>(offset));
    put32(bytes, skipped.size());
    bytes.insert(bytes.end(), skipped.begin(), skipped.end());
    records += 2;
    return *this;
  }
  // meta kind 2 carrying sqrt (585) or sqrt_d (586): three records.
  Code &meta_root(unsigned carried, const Bytes &skipped = {}) {
    put16(bytes, 1);
    put8(bytes, 2);
    put24(bytes, 0);
    put16(bytes, carried);
    put32(bytes, skipped.size());
    bytes.insert(bytes.end(), skipped.begin(), skipped.end());
    records += 3;
    return *this;
  }
  // Bytes as they are, counted as `count` records.
  Code &raw(const Bytes &b, std::uint32_t count) {
    // The count is not checked against the bytes, yet it shifts every later here() and the record
    // count in the header.
    bytes.insert(bytes.end(), b.begin(), b.end());
    records += count;
    return *this;
  }
  // The index of the next record.
  std::uint32_t here() const { return records; }

  // The body: R, D, the encoded instructions.
  Bytes body() const {
    Bytes b;
    // These eight bytes are there even without instructions, so a defined function never has a
    // body of length 0.
    put32(b, records);
    put32(b, depth);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
  }

  std::uint32_t records = 0;
  std::uint32_t depth;
  Bytes bytes;
};

// An undefined function still has its name, return type and frame size in their sections; its
// entry in the code section is offset 0 and length 0.
struct Function {
  std::string name;
  std::uint32_t return_type = 0;
  std::uint32_t frame_size = 64;
  Code code;
  bool defined = true;  // false: a body of length 0
};

struct Uniform {
  std::string name;
  std::uint32_t type;
  Bytes value;  // as the block stores it
};

// The section kinds of a program directory.
enum : std::uint8_t {
  kImports = 1,
  kCode = 3,
  kData = 5,
  kNames = 7,
  kReturnTypes = 8,
  kUniforms = 9,
  kFrameSizes = 10
};

struct Program {
  std::vector<std::string> imports;
  std::vector<Bytes> blocks;
  std::vector<Function> functions;
  std::vector<Uniform> uniforms;
  // Sections left out of the directory, and sections listed with size 0.
  std::vector<std::uint8_t> omit;
  // Only the size field in the directory becomes 0. The contents are still written and the offset
  // still points at them, so the other sections do not move.
  std::vector<std::uint8_t> empty;
  // Parts listed before the program part, by kind.
  std::vector<std::uint8_t> parts_before;

  // Copies the code, so later changes to the caller's object do not reach the program; change the
  // returned function instead. The reference holds only until the next add, which may move the
  // functions.
  Function &add(const std::string &name, const Code &code, std::uint32_t return_type = 0,
                std::uint32_t frame_size = 64) {
    functions.push_back(Function{name, return_type, frame_size, code, true});
    return functions.back();
  }

  // Where the last build put things.
  struct Layout {
    size_t directory = 0;
    size_t section[11] = {};
    // One offset for each function in order; an undefined one gets the place where its body would
    // have begun. Empty when kCode is omitted.
    std::vector<size_t> bodies;
  };
  // Written by build() although that is const, so two threads must not build the same program at
  // once.
  mutable Layout layout;

  Bytes section_bytes(std::uint8_t kind, size_t bodies_at, std::vector<size_t> *body_offsets) const {
    Bytes s;
    switch (kind) {
      case kImports:
        put16(s, imports.size());
        for (const std::string &n : imports) {
          put16(s, n.size());
          put_text(s, n);
        }
        break;
      case kCode: {
        put16(s, functions.size());
        size_t at = bodies_at;
        for (const Function &f : functions) {
          const size_t length = f.defined ? f.code.body().size() : 0;
          body_offsets->push_back(at);
          // Bodies lie back to back in function order. With bodies_at = 111 and two functions
          // without instructions, the entries are (111, 8) and (119, 8).
          put32(s, length ? at : 0);
          put32(s, length);
          at += length;
        }
        break;
      }
      case kData:
        put32(s, blocks.size());
        for (const Bytes &b : blocks) {
          put32(s, b.size());
          s.insert(s.end(), b.begin(), b.end());
        }
        break;
      case kNames:
        // No count is stored: names, return types and frame sizes follow the order of the
        // functions, whose number stands only in the code section.
        for (const Function &f : functions) {
          put32(s, f.name.size());
          put_text(s, f.name);
        }
        break;
      case kReturnTypes:
        for (const Function &f : functions) put32(s, f.return_type);
        break;
      case kUniforms:
        put32(s, uniforms.size());
        for (const Uniform &u : uniforms) {
          put32(s, u.name.size());
          put_text(s, u.name);
          put32(s, u.type);
          s.insert(s.end(), u.value.begin(), u.value.end());
        }
        break;
      case kFrameSizes:
        for (const Function &f : functions) put32(s, f.frame_size);
        break;
    }
    return s;
  }

  // Measures the sections first, since the directory in front of them holds their offsets. With
  // one function "f" without instructions and nothing else set, the sections take 33 bytes from 78
  // on, the body starts at 111 and the container is 119 bytes long.
  Bytes build() const {
    const std::uint8_t order[] = {kImports, kCode, kData, kNames, kReturnTypes, kUniforms, kFrameSizes};
    std::vector<std::uint8_t> kinds;
    for (std::uint8_t k : order) {
      bool out = false;
      for (std::uint8_t o : omit) out |= o == k;
      if (!out) kinds.push_back(k);
    }
    // Part and section entries are 9 bytes each: a kind byte and two 32-bit words. The length and
    // the part count take 5 bytes, so a single part puts the directory at 14, and seven sections
    // start at 14 + 1 + 63 = 78.
    const size_t parts = parts_before.size() + 1;
    const size_t directory = 5 + 9 * parts;
    const size_t sections_at = directory + 1 + 9 * kinds.size();
    // The sections' sizes do not depend on where the bodies go.
    std::vector<Bytes> contents;
    size_t total = sections_at;
    for (std::uint8_t k : kinds) {
      std::vector<size_t> ignored;
      contents.push_back(section_bytes(k, 0, &ignored));
      total += contents.back().size();
    }
    layout = Layout{};
    layout.directory = directory;
    std::vector<size_t> body_offsets;
    // Now that total is the end of the sections, the code section is encoded again with the real
    // body offsets.
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == kCode) contents[i] = section_bytes(kCode, total, &body_offsets);
    layout.bodies = body_offsets;

    Bytes b;
    put32(b, 0);  // the length, patched at the end
    put8(b, parts);
    for (std::uint8_t kind : parts_before) {
      put8(b, kind);
      put32(b, 0);
      put32(b, 0);
    }
    put8(b, 1);
    put32(b, directory);
    put32(b, 0);
    put8(b, kinds.size());
    size_t at = sections_at;
    for (size_t i = 0; i < kinds.size(); ++i) {
      bool zero = false;
      for (std::uint8_t e : empty) zero |= e == kinds[i];
      put8(b, kinds[i]);
      put32(b, at);
      put32(b, zero ? 0 : contents[i].size());
      layout.section[kinds[i]] = at;
      at += contents[i].size();
    }
    for (const Bytes &c : contents) b.insert(b.end(), c.begin(), c.end());
    // Has to keep the order and skip the same functions as section_bytes did for kCode, or the
    // stored offsets would miss the bodies.
    for (const Function &f : functions)
      if (f.defined) {
        const Bytes body = f.code.body();
        b.insert(b.end(), body.begin(), body.end());
      }
    // The length covers the whole container, its own four bytes included.
    patch32(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
  }
};

/* ---- uniform values as the block stores them --------------------------------------------------- */

inline Bytes word_value(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}
// No count goes in front, unlike words_value: two reals are just 16 bytes.
inline Bytes reals_value(std::initializer_list<double> values) {
  Bytes b;
  for (double d : values) put_double(b, d);
  return b;
}
// The length in bytes goes first: "ab" becomes 02 00 00 00 61 62.
inline Bytes text_value(const std::string &s) {
  Bytes b;
  put32(b, s.size());
  put_text(b, s);
  return b;
}
// The count is in words, not bytes, so two values take 12 bytes and start with 2.
inline Bytes words_value(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  put32(b, values.size());
  for (std::uint32_t v : values) put32(b, v);
  return b;
}

}  // namespace kitest::vmasm

#endif
