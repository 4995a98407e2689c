// A pipe stored and read back, through an object stream and through an archive,
// expands to the same spheres and cones; and its debug print frames the mesh's.

#include <string>

#include "ki_diag_capture.h"
#include "pe_internal.h"
#include "pe_test.h"

namespace {

using namespace petest;

// Holds a kernel started with the object stream and archive modules, which both round trips need.
// It is a member, so it outlives TearDown and is still up when the primitives are destroyed.
struct PipeStore : ::testing::Test {
  Kernel k{true};
  std::vector<KtPrim *> made;
  void SetUp() override {
    ASSERT_FALSE(KI_FAILED(k.start_status));
    ASSERT_EQ(KiSystemUpdate() & 2u, 0u);
    look();
  }
  void TearDown() override {
    // Runs backwards because a mesh is always pushed before the pipe that refers to it, so each
    // pipe goes first and its mesh after it.
    for (auto p = made.rbegin(); p != made.rend(); ++p) KiPrimitiveDestroy(*p);
  }
  // A pipe over a square with a fan of two triangles, with its own flags and width,
  // or drawn by the defaults.
  KtPrim *sample(bool own = true) {
    // Corners 0 and 2 are joined by the diagonal both triangles share, so 4 points and 3 + 3 - 1 =
    // 5 distinct edges expand to 9 shapes.
    const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 0}};
    KtPrim *m = mesh(points, {{0, 1, 2}, {0, 2, 3}});
    made.push_back(m);
    KtPrim *pipe = KiPrimitiveCreatePipeFromMesh(m);
    made.push_back(pipe);
    if (own) {
      own_width(pipe, 0.3);
      own_flags(pipe, 0x3);
    } else {
      // These are kernel controls, not properties of the pipe, so they also hold when the pipe
      // read back is expanded.
      EXPECT_EQ(set(KI_CTL_PIPE_WIDTH, ki::data_double(0.3)), 0u);
      EXPECT_EQ(set(KI_CTL_PIPE_FLAGS, ki::data_bits(0x3)), 0u);
    }
    return pipe;
  }
  // The read pipe and its mesh, which the test then owns.
  KtPrim *adopt(KtPrim *pipe) {
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return nullptr;
    made.push_back(mesh_of(pipe));
    made.push_back(pipe);
    return pipe;
  }
  static KtPrim *mesh_of(KtPrim *pipe) {
    _data v = ki::data_none();
    EXPECT_EQ(KiPrimitiveGetProperty(pipe, KI_PRIM_PROPERTY_PROCDATA, &v), 0u);
    // The property yields the address of the slot holding the mesh pointer, hence the double
    // indirection.
    return v.value.ptr ? *static_cast<KtPrim **>(v.value.ptr) : nullptr;
  }
};

const char *class_name(KtPrim *pipe) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(pipe, KI_PRIM_PROPERTY_PROCCLASS, &v) != 0 || !v.value.ptr) return nullptr;
  auto *c = *static_cast<KtProceduralClass **>(v.value.ptr);
  return c ? KiProceduralClassGetName(c) : nullptr;
}

void expect_same_tubes(KtPrim *original, KtPrim *read) {
  // Both expansions stay alive through the comparison, which goes index by index: the order of the
  // shapes must survive the round trip as well as their geometry.
  Expanded a(original), b(read);
  ASSERT_EQ(a.shapes.size(), 9u) << "4 joints and 5 segments (the shared diagonal once)";
  ASSERT_EQ(b.shapes.size(), a.shapes.size());
  for (size_t i = 0; i < a.shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.shapes[i].sphere, a.shapes[i].sphere);
    // For a sphere both ends are its centre, so the same two checks serve both kinds of shape.
    EXPECT_LT(dist(b.shapes[i].a, a.shapes[i].a), 1e-6);
    EXPECT_LT(dist(b.shapes[i].b, a.shapes[i].b), 1e-6);
    EXPECT_NEAR(b.shapes[i].ra, a.shapes[i].ra, 1e-9);
    EXPECT_NEAR(b.shapes[i].rb, a.shapes[i].rb, 1e-9);
  }
}

TEST_F(PipeStore, APipeComesBackWholeThroughAnObjectStream) {
  KtPrim *pipe = sample();
  KtObjectStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | 0x20001u, &pipe, out), 0u);
  // Copied while the stream is still open. The reading stream then works on this string, which has
  // to outlive it.
  const std::string bytes(static_cast<const char *>(KsStreamMemoryStart(out)), KsStreamLength(out));
  KiStreamClose(out, 1);
  KtObjectStream *in = KiStreamOpenMemory(const_cast<char *>(bytes.data()), KtNat32(bytes.size()),
                                          KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtPrim *read = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | 0x20001u, &read, in), 0u);
  KiStreamClose(in, 0);
  // Adopted before the further checks, so that TearDown destroys the pipe and its mesh even if one
  // of them ends the test.
  ASSERT_NE(adopt(read), nullptr);
  EXPECT_STREQ(class_name(read), KI_PIPE_CLASS_NAME);
  ASSERT_NE(mesh_of(read), nullptr);
  EXPECT_NE(mesh_of(read), mesh_of(pipe)) << "a mesh of its own";
  expect_same_tubes(pipe, read);
}

TEST_F(PipeStore, APipeComesBackWholeThroughAnArchive) {
  for (KtNat32 text : {1u, 0u}) {
    SCOPED_TRACE(text ? "text" : "binary");
    KtPrim *pipe = sample(false);
    KcDataSource *source = KsKSACreateDataSourceMemory(text);
    // The archive takes the pipe pointer itself, where the object stream took the address of that
    // pointer.
    _KtKSAObject out{0x20001u, pipe, 0, 0};
    ASSERT_EQ(KsKSAWrite(source, &out, 0), 0u);
    _KtKSAObject in{};
    // The status is kept and checked only after the source is destroyed, since a failed assertion
    // returns at once.
    const KtStatus s = KsKSARead(source, &in);
    KsKSADestroyDataSource(source);
    ASSERT_EQ(s & 2u, 0u);
    auto *read = static_cast<KtPrim *>(in.data);
    ASSERT_NE(adopt(read), nullptr);
    EXPECT_STREQ(class_name(read), KI_PIPE_CLASS_NAME);
    ASSERT_NE(mesh_of(read), nullptr);
    EXPECT_NE(mesh_of(read), mesh_of(pipe));
    expect_same_tubes(pipe, read);
  }
}

TEST_F(PipeStore, TheDebugPrintFramesTheMeshs) {
  KtPrim *pipe = sample();
  kitest::DiagnosticCapture capture;
  pe::pe_pipe_debug(pipe, mesh_of(pipe));
  const auto frames = capture.numbered(KI_DIAG_PIPE_DEBUG);
  // Fatal, because the lines below index both frames.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].module, KI_MODULE_GEOMETRY);
  EXPECT_EQ(frames[0].status, KI_STATUS_DEBUG);
  EXPECT_EQ(frames[0].strings, (std::vector<std::string>{"Procedural Pipe Procdata Debug Begin ############"}));
  EXPECT_EQ(frames[1].strings, (std::vector<std::string>{"Procedural Pipe Procdata Debug End ############"}));
}

}  // namespace
