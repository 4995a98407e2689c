// Shaders, materials and shader lists in object streams: the arguments that differ
// from their defaults, shaders written for an older stream, unknown shaders that
// write back what they keep, floats snapped to their range, decal pointers,
// materials of either version, the prototype's version put back on every way out.

#include <algorithm>

#include "ki_fault.hpp"
#include "ki_shading_util.h"
#include "so_test.h"

namespace {

using namespace sotest;

struct ShaderObjects : ::testing::Test {
  sotest::Kernel kernel;
  KtShaderProto *brick = nullptr, *unknown = nullptr, *decal = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    const _data half = float_value(0.5f);
    _data none = ki::data_none();
    none.type = KI_TYPE_STRING;
    brick = define(kColour, {{"brick", V700}, {"brick", V705}},
                   {param("mortar", KI_TYPE_FLOAT, &half, V700), param("file", KI_TYPE_STRING, &none, V700)});
    unknown = define(kColour, {{"unknown", V5630}}, {param("shader data", KI_TYPE_POINTER, nullptr)});
    // The library's own "decal" colour gives way to a stand-in with a pointer argument.
    if (KtShaderProto *library = KiShaderPrototypeFindFromName(kColour, "decal")) {
      KiShaderPrototypeUnregister(library);
      KiShaderPrototypeDestroyInstance(library);
    }
    decal = define(kColour, {{"decal", V5630}}, {param("projection", KI_TYPE_POINTER, nullptr)});
    ASSERT_TRUE(brick && unknown && decal);
  }
  void TearDown() override { set_control(KI_CTL_OBJECT_VERSION, 0x07070000); }
};

// The bytes of the body of the first record of a stream (after its type and size words).
Bytes body(const Bytes &b) {
  const size_t at = preamble_size(b);
  const KtNat32 size = be(b, at + 4);
  return Bytes(b.begin() + at + 8, b.begin() + at + 8 + size);
}

// Where a text first occurs in the bytes.
size_t find(const Bytes &b, const std::string &text) {
  const auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
  EXPECT_NE(at, b.end()) << text;
  return size_t(at - b.begin());
}

Bytes write_shader(KtShader *s) { return write_one(KI_DATA_OBJECT_SHADER, s); }

KtShader *read_shader(const Bytes &bytes, KtStatus *status = nullptr) {
  Reader r(bytes);
  KtShader *s = nullptr;
  const KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_SHADER, &s, r.s);
  if (status) *status = st;
  return s;
}

TEST_F(ShaderObjects, AllDefaultArgumentsWriteVersionClassNameAndNoArguments) {
  KtShader *s = KiShaderCreate(kColour, "brick");
  const Bytes b = body(write_shader(s));
  // Version word, class, name "brick" (a string record: its size, the length 6, the
  // characters and a zero byte), and the argument count 0: nothing more.
  ASSERT_EQ(b.size(), 8u + 8 + 18 + 8);
  EXPECT_EQ(words(b.data(), 16), (std::vector<KtNat32>{2, V705, 2, kColour}));
  EXPECT_EQ(words(b.data() + 16, 12), (std::vector<KtNat32>{6, 10, 6}));
  EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 34), std::string("brick\0", 6));
  EXPECT_EQ(words(b.data() + 34, 8), (std::vector<KtNat32>{2, 0}));
  // One argument differs: it is the one written, and it reads back.
  _data mortar = float_value(0.75f);
  ASSERT_EQ(KiShaderSetArg(s, "mortar", &mortar), 0u);
  _data file = ki::data_string("C:\\bricks\\red.tif");
  ASSERT_EQ(KiShaderSetArg(s, "file", &file), 0u);
  KtShader *read = read_shader(write_shader(s));
  ASSERT_NE(read, nullptr);
  _data got = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(read, "mortar", &got), 0u);
  EXPECT_FLOAT_EQ(got.value.flt, 0.75f);
  ASSERT_EQ(KiShaderGetArg(read, "file", &got), 0u);
  EXPECT_STREQ(got.value.string, "C:/bricks/red.tif");
  KiShaderDestroy(read);
  KiShaderDestroy(s);
}

TEST_F(ShaderObjects, AnOlderStreamGetsThePlainShaderOfTheClass) {
  set_control(KI_CTL_OBJECT_VERSION, V5630);
  KtShader *s = KiShaderCreate(kColour, "brick");
  const Bytes bytes = write_shader(s);
  EXPECT_EQ(be(body(bytes), 4), V5630);
  KtShader *read = read_shader(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(name_of(read), "plain");
  EXPECT_EQ(version_of(brick), V705) << "the version is put back";
  KiShaderDestroy(read);
  KiShaderDestroy(s);
}

TEST_F(ShaderObjects, ANewerVersionThePrototypeAcceptsReadsAsAnUnknownShader) {
  KtShader *s = KiShaderCreate(kColour, "brick");
  _data mortar = float_value(0.125f);
  ASSERT_EQ(KiShaderSetArg(s, "mortar", &mortar), 0u);
  Bytes bytes = write_shader(s);
  KiShaderDestroy(s);
  // Written by a newer system: the stored version word is 0x07080000, which the
  // prototype accepts (its versions go up to 0x07050000).
  const size_t version_at = preamble_size(bytes) + 8 + 4;
  ASSERT_EQ(be(bytes, version_at), V705);
  const Bytes plain = bytes;
  auto stored = [&](KtNat32 version) {
    Bytes b = plain;
    for (int k = 0; k < 4; ++k) b[version_at + k] = static_cast<unsigned char>(version >> (24 - 8 * k));
    fix_checksum(b);
    return b;
  };
  bytes = stored(0x07080000);
  // A word whose stage bits mark a special version (0x400) names no version of the
  // prototype: the reader takes it as the release of its patch, an ordinary shader.
  {
    KtShader *real = read_shader(stored(0x07070400));
    ASSERT_NE(real, nullptr);
    EXPECT_STREQ(name_of(real), "brick");
    EXPECT_EQ(version_of(brick), V705);
    KiShaderDestroy(real);
  }
  for (KtNat32 keep : {1u, 0u}) {
    set_control(KI_CTL_OBJECT_KEEP_UNKNOWN, keep, KI_TYPE_BOOLEAN);
    KtStatus st = 1;
    KtShader *read = read_shader(bytes, &st);
    ASSERT_NE(read, nullptr) << keep;
    EXPECT_EQ(st, 0u);
    EXPECT_STREQ(name_of(read), "unknown");
    EXPECT_EQ(version_of(brick), V705) << "the version is put back";
    KtNat32 klass = 0, version = 0, count = 0;
    const char *name = nullptr;
    const char *const *names = nullptr;
    ASSERT_EQ(KsUnknownShaderEnquire(read, &klass, &version, &name, &count, &names), 0u);
    EXPECT_EQ(version, 0x07080000u);
    EXPECT_STREQ(name, "brick");
    ASSERT_EQ(count, 1u);
    // Written back, the shader is the one that was read, byte for byte.
    EXPECT_EQ(body(write_shader(read)), body(bytes));
    KiShaderDecrementReferenceCount(read);
  }
}

TEST_F(ShaderObjects, AMissingPrototypeNeedsUnknownShadersKept) {
  KtShaderProto *gone = define(kColour, {{"gone", V700}}, {});
  KtShader *s = KiShaderCreate(kColour, "gone");
  Bytes bytes = write_shader(s);
  KiShaderDestroy(s);
  // The name in the stream is changed to one no prototype has: "gonX".
  bytes[find(bytes, "gone") + 3] = 'X';
  fix_checksum(bytes);
  (void)gone;
  set_control(KI_CTL_OBJECT_KEEP_UNKNOWN, 0, KI_TYPE_BOOLEAN);
  {
    Reader r(bytes);
    KtShader *none = nullptr;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_SHADER, &none, r.s)));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(r.s->read_status & 0x20000002u, 0x20000002u);
  }
  KtStatus st = 0;
  set_control(KI_CTL_OBJECT_KEEP_UNKNOWN, 1, KI_TYPE_BOOLEAN);
  KtShader *read = read_shader(bytes, &st);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(name_of(read), "unknown");
  KiShaderDecrementReferenceCount(read);
}

TEST_F(ShaderObjects, AFloatWithinTheToleranceOfItsRangeLimitIsSetToIt) {
  _data zero = float_value(0);
  KtParamDef *weight = param("weight", KI_TYPE_FLOAT, &zero);
  KtParamConstraint *range = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
  ASSERT_NE(range, nullptr);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *flags = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  limits[0] = 0, limits[1] = 1, flags[0] = flags[1] = 1;
  _data n = ki::data_nat32(1), l = ki::data_ptr(limits), f = ki::data_ptr(flags);
  f.type = KI_TYPE_BOOLEAN_PTR;
  _data *args[] = {&n, &l, &f};
  ASSERT_EQ(KiParamConstraintModify(range, args), 0u);
  _data r = ki::data_ptr(range);
  ASSERT_EQ(KiParameterOverride(weight, KI_PARAM_QUERY_RANGE, &r), 0u);
  define(kColour, {{"glaze", V5630}}, {weight});
  struct Case {
    float written, read;
  } cases[] = {{0.9999999f, 1.0f}, {0.999f, 0.999f}, {1e-8f, 0.0f}, {0.5f, 0.5f}};
  for (const Case &c : cases) {
    KtShader *s = KiShaderCreate(kColour, "glaze");
    _data v = float_value(c.written);
    ASSERT_EQ(KiShaderSetArg(s, "weight", &v), 0u) << c.written;
    KtShader *read = read_shader(write_shader(s));
    ASSERT_NE(read, nullptr);
    _data got = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(read, "weight", &got), 0u);
    EXPECT_EQ(got.value.flt, c.read) << c.written;
    KiShaderDestroy(read);
    KiShaderDestroy(s);
  }
}

TEST_F(ShaderObjects, ADecalsPointerIsWrittenAsAShaderOnlyWhenAsked) {
  KtShader *projected = KiShaderCreate(kColour, "brick");
  _data mortar = float_value(0.25f);
  KiShaderSetArg(projected, "mortar", &mortar);
  KtShader *d = KiShaderCreate(kColour, "decal");
  _data p = ki::data_ptr(projected);
  ASSERT_EQ(KiShaderSetArg(d, "projection", &p), 0u);
  // By default: a null shader reference after the pointer.
  const Bytes b = body(write_shader(d));
  EXPECT_EQ(words(b.data() + b.size() - 12, 12),
            (std::vector<KtNat32>{KI_DATA_OBJECT_SHADER | KI_DATA_OBJECT_REFERENCE, 4, 1}))
      << "the null reference";
  KtShader *read = read_shader(write_shader(d));
  ASSERT_NE(read, nullptr);
  _data got = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(read, "projection", &got), 0u);
  EXPECT_EQ(got.value.ptr, nullptr);
  KiShaderDestroy(read);
  // With bit 0 of control 0x70000A the shader itself.
  set_control(KI_CTL_OBJECT_SHADER_FLAGS, 1, KI_TYPE_BITFIELD);
  read = read_shader(write_shader(d));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(KiShaderGetArg(read, "projection", &got), 0u);
  ASSERT_NE(got.value.ptr, nullptr);
  auto *inner = static_cast<KtShader *>(got.value.ptr);
  EXPECT_STREQ(name_of(inner), "brick");
  ASSERT_EQ(KiShaderGetArg(inner, "mortar", &got), 0u);
  EXPECT_FLOAT_EQ(got.value.flt, 0.25f);
  KiShaderDestroy(inner);
  KiShaderDestroy(read);
  set_control(KI_CTL_OBJECT_SHADER_FLAGS, 0, KI_TYPE_BITFIELD);
  KiShaderDestroy(d);
  KiShaderDestroy(projected);
}

TEST_F(ShaderObjects, AnArgumentLeftOutIsToldWhereverItStandsAmongTheArguments) {
  // A pointer argument of no kind the stream carries reads back as null, noted in the
  // read status, also when another argument follows it.
  const _data half = float_value(0.5f);
  ASSERT_NE(define(kColour, {{"hooked", V700}},
                   {param("hook", KI_TYPE_POINTER, nullptr, V700), param("mortar", KI_TYPE_FLOAT, &half, V700)}),
            nullptr);
  KtShader *s = KiShaderCreate(kColour, "hooked");
  int anything = 0;
  _data hook = ki::data_ptr(&anything);
  ASSERT_EQ(KiShaderSetArg(s, "hook", &hook), 0u);
  _data mortar = float_value(0.75f);
  ASSERT_EQ(KiShaderSetArg(s, "mortar", &mortar), 0u);
  Reader r(write_shader(s));
  KtShader *read = nullptr;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SHADER, &read, r.s), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(r.s->read_status & 0x20000000u, 0x20000000u);
  _data got = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(read, "hook", &got), 0u);
  EXPECT_EQ(got.value.ptr, nullptr);
  ASSERT_EQ(KiShaderGetArg(read, "mortar", &got), 0u);
  EXPECT_FLOAT_EQ(got.value.flt, 0.75f);
  KiShaderDestroy(read);
  KiShaderDestroy(s);
}

TEST_F(ShaderObjects, MaterialsOfEitherVersionKeepWhatTheirStreamHolds) {
  KtMaterial *m = KiMaterialCreate();
  KtShader *colour = KiShaderCreate(kColour, "brick");
  _data mortar = float_value(0.6f);
  KiShaderSetArg(colour, "mortar", &mortar);
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  KiShaderDestroy(colour);
  for (KtNat32 version : {2u, 1u}) {
    set_version(KI_DATA_OBJECT_MATERIAL, version);
    const Bytes bytes = write_one(KI_DATA_OBJECT_MATERIAL | KI_DATA_OBJECT_REFERENCE, &m);
    Reader r(bytes);
    KtMaterial *read = nullptr;
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_MATERIAL | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u) << version;
    KtShader *c = KiMaterialGetShader(read, kColour);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(name_of(c), "brick");
    // A stream of version 1 has no texture space: the material keeps the one it was made with.
    KtMaterial *fresh = KiMaterialCreate();
    if (version == 1) {
      EXPECT_EQ(KiMaterialGetTextureSpace(read) != nullptr, KiMaterialGetTextureSpace(fresh) != nullptr);
    }
    KiMaterialDestroy(fresh);
    KiMaterialDestroy(read);
  }
  set_version(KI_DATA_OBJECT_MATERIAL, 2);
  KiMaterialDestroy(m);
}

TEST_F(ShaderObjects, ShaderListsHoldEveryShaderTheyListed) {
  KtShader *a = KiShaderCreate(kColour, "brick"), *b = KiShaderCreate(kColour, "decal");
  KtShaderReference list = KiShaderReferenceAppend(KiShaderReferenceCreate(a), KiShaderReferenceCreate(b));
  const Bytes bytes = write_one(KI_DATA_OBJECT_SHADER_LIST, list);
  KiShaderReferenceDestroy(list, 1);
  Reader r(bytes);
  KtShaderReference read = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SHADER_LIST, &read, r.s), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(name_of(static_cast<KtShader *>(read->next->datum)), "brick");
  EXPECT_STREQ(name_of(static_cast<KtShader *>(read->datum)), "decal");
  KiShaderReferenceDestroy(read, 1);
  // An empty list is the count 0 and reads as no list.
  const Bytes empty = write_one(KI_DATA_OBJECT_SHADER_LIST, static_cast<void *>(nullptr));
  Reader e(empty);
  read = reinterpret_cast<KtShaderReference>(1);
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SHADER_LIST, &read, e.s), 0u);
  EXPECT_EQ(read, nullptr);
}

TEST_F(ShaderObjects, DamagedShadersFailAndPutThePrototypesVersionBack) {
  KtShader *s = KiShaderCreate(kColour, "brick");
  _data mortar = float_value(0.75f);
  KiShaderSetArg(s, "mortar", &mortar);
  const Bytes good = write_shader(s);
  KiShaderDestroy(s);
  // The argument count beyond what the record can hold, and records cut short.
  Bytes many = good;
  const size_t count_at = find(good, "brick") + 6 + 4;
  ASSERT_EQ(be(many, count_at), 1u);
  for (int k = 0; k < 4; ++k) many[count_at + k] = 0x7F;
  fix_checksum(many);
  KtStatus st = 0;
  EXPECT_EQ(read_shader(many, &st), nullptr);
  EXPECT_TRUE(KI_FAILED(st));
  EXPECT_EQ(version_of(brick), V705);
  for (size_t cut = preamble_size(good); cut < good.size(); cut += 3) {
    Bytes b(good.begin(), good.begin() + cut);
    EXPECT_EQ(read_shader(b, &st), nullptr) << cut;
    EXPECT_EQ(version_of(brick), V705) << cut;
  }
  // And allocations that fail anywhere in the read.
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtShader *read = read_shader(good);
    if (read) KiShaderDestroy(read);
  });
  EXPECT_GT(runs, 2u);
  EXPECT_EQ(version_of(brick), V705);
}

}  // namespace
