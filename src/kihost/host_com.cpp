// The host's document interfaces over a model: every object is made when it is asked
// for, holds the model, and goes with its last reference.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "host_files.hpp"
#include "host_model.hpp"
#include "ki_thread_own.hpp"

namespace host {
namespace {

using ModelRef = std::shared_ptr<Model>;

// The converter makes and releases tens of these objects for every face it reads (the
// face, its mesh and materials, a point, a normal and a texture point for each corner):
// a released object's block is kept on a list of its thread for the next object of its
// size instead of going back to the heap. Sanitizer builds take every block from the
// heap, so that a use after the release is still caught.
class Recycled {
 public:
#if !defined(__SANITIZE_ADDRESS__)
  // Every counted object below inherits this pair. Both sides pick the list from the size they are
  // given, so the size at release has to be the one the object was made with; otherwise a block
  // would land on the list of another size.
  static void *operator new(std::size_t n) { return take(n); }
  static void operator delete(void *p, std::size_t n) { keep(p, n); }
#endif

 private:
  // Sizes are grouped in steps of 16 bytes: an object of 40 bytes gives (40 + 15) / 16 = class 3,
  // a block of 48. The largest kept class is 23, so 368 bytes is the last size that is recycled
  // and 369 goes to the heap. At most 64 blocks wait in a class, which bounds what a thread can
  // hold back.
  static constexpr std::size_t kGrain = 16, kSizes = 24, kKept = 64;
  // Each list is linked through the first word of its free blocks, so keeping a block takes no
  // memory of its own. All zero is the valid starting state: empty lists, not closed.
  struct Lists {  // plain words: usable until the thread's last object goes
    void *head[kSizes];
    std::uint32_t count[kSizes];
    bool closed;
  };
  // One set for each thread, so no lock is needed. An object released on another thread than its
  // maker's joins the releasing thread's list, which works because the blocks all come from the
  // global operator new.
  static thread_local Lists lists_;
  // Gives the kept blocks back when the thread ends; later releases use the heap. Kept
  // by the thread's key (a thread-local object's would take the C library's memory,
  // and end the process when there is none); without one the thread keeps no blocks.
  struct Drain {
    ~Drain() {
      // Closed before the lists are emptied, so that an object released later in the thread's end
      // goes to the heap and is not put on a list that nobody empties again.
      lists_.closed = true;
      for (std::size_t c = 0; c < kSizes; ++c)
        while (void *p = lists_.head[c]) {
          // The link lies inside the block, so it has to be read before the block is given back.
          lists_.head[c] = *static_cast<void **>(p);
          ::operator delete(p);
        }
    }
  };
  static std::size_t size_class(std::size_t n) { return (n + kGrain - 1) / kGrain; }
  static void *take(std::size_t n) {
    // A thread's first object asks for the Drain that empties its lists at the end. When there is
    // none, closing the lists keeps blocks from being held with nobody to give them back, and also
    // ends the asking, since a closed thread skips the call.
    if (!lists_.closed && !ki::ThreadOwn<Drain>::get()) [[unlikely]]
      lists_.closed = true;
    const std::size_t c = size_class(n);
    if (c >= kSizes) return ::operator new(n);
    if (void *p = lists_.head[c]) {
      // The next free block's address was stored in this block's first word; it must be taken out
      // before the caller builds an object over it.
      lists_.head[c] = *static_cast<void **>(p);
      --lists_.count[c];
      return p;
    }
    // The block is made as large as its class, not as the object asked: a block first made for 40
    // bytes has 48, and may next hold an object of 48.
    return ::operator new(c * kGrain);
  }
  static void keep(void *p, std::size_t n) {
    const std::size_t c = size_class(n);
    // The object's destructor has already run here, so its first word is free to carry the link. A
    // full class, a large size or a closed thread falls through to the heap.
    if (c < kSizes && !lists_.closed && lists_.count[c] < kKept) {
      *static_cast<void **>(p) = lists_.head[c];
      lists_.head[c] = p;
      ++lists_.count[c];
      return;
    }
    ::operator delete(p);
  }
};
thread_local Recycled::Lists Recycled::lists_{};

// Reference counting: an object goes with its last release.
template <typename... I> struct Counted : Recycled, I... {
  // The first call takes a new object from 0 to 1. The count is shared by all the interfaces of
  // the object, so a reference taken through one may be released through another.
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override {
    // The decision rests on the value this very decrement returned. Reading refs again could see
    // another thread's change, or memory that thread has already freed.
    const std::uint32_t r = --refs;
    if (r == 0) delete this;
    return r;
  }
  // Starts at 0, not 1: a new object belongs to nobody until it is handed out with an AddRef. A
  // Release before that would wrap the unsigned count to 4294967295 and the object would never go.
  std::atomic<std::uint32_t> refs{0};
};

// An object over the model holds it.
template <typename... I> struct Com : Counted<I...> {
  explicit Com(ModelRef m) : model(std::move(m)) {}
  // The derived objects keep plain pointers to layers, faces, groups and the like inside this
  // model. Holding it keeps those pointers alive, but the model's lists must not be resized or
  // replaced while such objects exist.
  ModelRef model;
};

// A value (a point, a vector) holds no model: it owns its numbers, and its making and
// release cost no shared count of the model (the converter asks for three a corner).
template <typename I> using Value = Counted<I>;

// Hands a newly made object to the caller with its first reference. With nowhere to put it, nobody
// could ever release it, so it is deleted here, while its count is still 0.
template <typename I, typename T> HRESULT give(T *object, I **out) {
  if (!out) {
    delete object;
    return kSkpFail;
  }
  // The conversion to the interface may move the address when the object has several bases, so the
  // converted pointer is what gets stored, not the object's own.
  I *p = object;
  p->AddRef();
  *out = p;
  return 0;
}
// The answer for something that is legitimately absent, such as a face without a material: success
// with a null pointer, so callers have to test the pointer as well as the result.
template <typename I> HRESULT none(I **out) {
  if (out) *out = nullptr;
  return 0;
}
template <typename I, typename T> HRESULT query(T *self, void **out) {
  I *p = self;
  p->AddRef();
  *out = p;
  return 0;
}

// ---- values ----------------------------------------------------------------------------
struct PointObj : Value<ISkpPoint3d> {
  // Also used for bounding box corners and for texture points, whose u, v and q travel as x, y and
  // z.
  explicit PointObj(Vec3 v) : p(v) {}
  HRESULT Get(double *x, double *y, double *z) override { *x = p[0], *y = p[1], *z = p[2]; return 0; }
  HRESULT GetX(double *x) override { *x = p[0]; return 0; }
  HRESULT GetY(double *y) override { *y = p[1]; return 0; }
  HRESULT GetZ(double *z) override { *z = p[2]; return 0; }
  Vec3 p;
};
struct VectorObj : Value<ISkpVector3d> {
  explicit VectorObj(Vec3 v) : p(v) {}
  HRESULT GetX(double *x) override { *x = p[0]; return 0; }
  HRESULT GetY(double *y) override { *y = p[1]; return 0; }
  HRESULT GetZ(double *z) override { *z = p[2]; return 0; }
  Vec3 p;
};
struct TransformObj : Com<ISkpTransform> {
  TransformObj(ModelRef m, const Matrix &t) : Com(std::move(m)), t(t) {}
  // The caller's array needs room for 16 numbers. They are stored column by column, with the
  // translation at 12, 13 and 14, as apply below reads them.
  HRESULT GetData(double m[16]) override { std::copy(t.begin(), t.end(), m); return 0; }
  Matrix t;
};
struct Marker : Com<ISkpCorrectPerspective> {
  using Com::Com;
};
struct UVHelperObj : Com<ISkpUVHelper> {
  using Com::Com;
};

// The element of a row and column lies at 4 * column + row. With the identity and m[12] = 5, the
// point (1, 2, 3) becomes (6, 2, 3). The bottom row (3, 7, 11, 15) is not read, so a scale kept in
// m[15] has no effect here.
Vec3 apply(const Matrix &m, const Vec3 &p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}
// The result applies b first and a second, so the outer transform goes on the left. With a moving
// x by 10 and b doubling, x = 1 becomes 12; the other order would give 22.
Matrix multiply(const Matrix &a, const Matrix &b) {
  Matrix r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
      r[4 * c + row] = s;
    }
  return r;
}

// Widens lo and hi by the whole tree under e, carrying the transform down from level to level. The
// caller starts them at plus and minus infinity; an empty tree leaves them so. Visibility and
// layers are not looked at. The walk relies on valid definition indices and on no definition
// containing itself, directly or through others, or it would not end.
void bounds(const Model &m, const Entities &e, const Matrix &t, Vec3 &lo, Vec3 &hi) {
  auto add = [&](const Vec3 &p) {
    const Vec3 w = apply(t, p);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], w[a]), hi[a] = std::max(hi[a], w[a]);
  };
  for (const Face &f : e.faces)
    for (const auto &loop : f.loops)
      for (const Vec3 &p : loop) add(p);
  for (const Image &im : e.images) {
    const Matrix w = multiply(t, im.transform);
    // All four corners are needed: once the image is rotated, two opposite ones no longer bound
    // it.
    for (const Vec3 &c : {Vec3{0, 0, 0}, Vec3{im.width, 0, 0}, Vec3{0, im.height, 0}, Vec3{im.width, im.height, 0}}) {
      const Vec3 p = apply(w, c);
      // Repeats the widening of add instead of calling it, because w already contains t, and add
      // would apply t a second time.
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
  }
  for (const Group &g : e.groups) bounds(m, *g.entities, multiply(t, g.transform), lo, hi);
  for (const Instance &i : e.instances) bounds(m, m.definitions[i.definition].entities, multiply(t, i.transform), lo, hi);
}

// ---- layers, materials, dictionaries ---------------------------------------------------------
struct LayerObj : Com<ISkpLayer, ISkpEntity> {
  LayerObj(ModelRef m, const Layer *l) : Com(std::move(m)), l(l) {}
  HRESULT GetVisible(std::int32_t *flag) override { *flag = l->visible ? 1 : 0; return 0; }
  HRESULT GetId(long *id) override { *id = l->id; return 0; }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    // ISkpEntity is the second base, at an address of its own, so it must be handed out through
    // query.
    if (iid == SkpIID::Entity) return query<ISkpEntity>(this, out);
    return ISkpLayer::QueryInterface(iid, out);
  }
  const Layer *l;
};

struct DictionaryObj : Com<ISkpAttributeDictionary> {
  DictionaryObj(ModelRef m, const AttributeDictionary *d) : Com(std::move(m)), d(d) {}
  // The text belongs to the model: the caller does not free it, and it stays valid as long as
  // something holds the model.
  HRESULT GetName(const char **name) override { *name = d->name.c_str(); return 0; }
  // A plain search in stored order, so with a key stored twice the first one answers. For a key
  // that is not there, the call fails and the caller's value stays as it was.
  HRESULT GetValue(const char *key, SkpVariant *value) override {
    for (const auto &[k, v] : d->values)
      if (k == key) {
        *value = v;
        return 0;
      }
    return kSkpFail;
  }
  const AttributeDictionary *d;
};

struct AttributesObj : Com<ISkpAttributeProvider> {
  AttributesObj(ModelRef m, const Attributes *a) : Com(std::move(m)), a(a) {}
  HRESULT GetDictionaryCount(long *count) override { *count = static_cast<long>(a->size()); return 0; }
  HRESULT GetDictionary(long index, ISkpUnknown **out) override {
    // Indices count from 0 here, as in the other collections, while the polygon mesh further down
    // counts from 1.
    if (index < 0 || index >= static_cast<long>(a->size())) return kSkpFail;
    auto *d = new DictionaryObj(model, &(*a)[index]);
    ISkpAttributeDictionary *p = d;
    p->AddRef();
    *out = p;
    return 0;
  }
  const Attributes *a;
};

struct TextureObj : Com<ISkpTexture> {
  // Owns its copy of the name, so the pointer GetFileName gives ends with this object, whereas the
  // one from the material's GetTextureFile points into the model.
  TextureObj(ModelRef m, std::string f) : Com(std::move(m)), file(std::move(f)) {}
  HRESULT GetFileName(const char **name) override { *name = file.c_str(); return 0; }
  HRESULT WriteToFile(const char *path) override;
  std::string file;
};

// Copies a file the model names (a texture, what = "texture", or an image's file) to
// a new file: only a regular file within the size limit is read, and an existing name
// (or a link planted there) is refused, never written through. What is skipped is
// warned of once per file.
HRESULT copy_new_file(const std::string &from, const char *to, const char *what) {
  std::string why;
  const int in = open_named_file(from, &why);
  bool ok = in >= 0;
  if (ok) {
    int failed = 0;  // errno of a failed write
    // O_EXCL makes the open fail when the name is already there, and the mode leaves the new file
    // readable and writable by its owner alone.
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved at once, since the later calls may change errno before the message is built.
    if (out < 0) failed = errno;
    ok = out >= 0 && read_named_file(in, [out, &failed](const char *p, std::size_t n) {
           // One write may take less than it was given: if 5000 of 8192 bytes went out, the next
           // round starts at 5000. Returning false tells the reader to stop.
           for (std::size_t done = 0; done < n;) {
             const ssize_t w = ::write(out, p + done, n - done);
             if (w < 0 && errno == EINTR) continue;
             if (w <= 0) {
               // A write of 0 bytes sets no errno, so it is counted as a full disk; going round
               // again could loop for ever, and without a number the message would name no cause.
               failed = w < 0 ? errno : ENOSPC;
               return false;
             }
             done += static_cast<std::size_t>(w);
           }
           return true;
         }, &why) >= 0;
    // The close comes before the test of ok, so the file is closed on failure too. Some file
    // systems report a failed write only here; that counts as a failure, but does not replace an
    // earlier one.
    if (out >= 0 && ::close(out) != 0 && ok) {
      ok = false;
      failed = errno;
    }
    // A failure on the writing side replaces whatever the reader left in why, since the reader saw
    // no more than a refused chunk.
    if (failed) why = std::string("cannot write ") + to + ": " + std::strerror(failed);
    // Removes a half-written copy, which would otherwise look like a picture and make the next try
    // fail on the existing name. The test of out matters: when the open was refused because the
    // name existed, that file is somebody else's and stays.
    if (!ok && out >= 0) ::unlink(to);
    ::close(in);
  }
  if (!ok) {
    const std::string text = std::string("skipped the ") + what + " " + from + ": " + why;
    warn_once(text, text);
  } else {
    note_picture_copy(to, from, what);  // for picture_not_read
  }
  return ok ? 0 : kSkpFail;
}
HRESULT TextureObj::WriteToFile(const char *path) { return copy_new_file(file, path, "texture"); }

struct MaterialObj : Com<ISkpMaterial, ISkpEntity, ISkpAttributeProvider> {
  MaterialObj(ModelRef m, const Material *t) : Com(std::move(m)), t(t) {}
  HRESULT GetName(const char **utf8) override { *utf8 = t->name.c_str(); return 0; }
  // The colour is written even when has comes back 0, so has decides whether it means anything;
  // GetAlpha works the same way.
  HRESULT GetColor(std::uint32_t *bgr, std::int32_t *has) override {
    *bgr = t->color, *has = t->hasColor ? 1 : 0;
    return 0;
  }
  HRESULT GetAlpha(double *alpha, std::int32_t *has) override {
    *alpha = t->alpha, *has = t->hasAlpha ? 1 : 0;
    return 0;
  }
  HRESULT GetTextureFile(const char **path) override { *path = t->texture.c_str(); return 0; }
  HRESULT GetTexture(ISkpTexture **texture) override {
    // No texture is success with a null pointer here, and an empty string, not a null one, in
    // GetTextureFile.
    if (t->texture.empty()) return none(texture);
    return give(new TextureObj(model, t->texture), texture);
  }
  HRESULT GetId(long *id) override { *id = t->id; return 0; }
  HRESULT GetDictionaryCount(long *count) override { *count = static_cast<long>(t->attributes.size()); return 0; }
  HRESULT GetDictionary(long index, ISkpUnknown **out) override {
    AttributesObj a(model, &t->attributes);
    // The count starts at 1 so that a balanced AddRef and Release could not reach 0 and delete an
    // object that is not on the heap. The dictionary handed out outlives this helper: it takes its
    // own hold on the model and points into the material's attributes.
    a.refs = 1;  // lives on this frame
    return a.GetDictionary(index, out);
  }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::Entity) return query<ISkpEntity>(this, out);
    if (iid == SkpIID::AttributeProvider) return query<ISkpAttributeProvider>(this, out);
    return ISkpMaterial::QueryInterface(iid, out);
  }
  const Material *t;
};

HRESULT material(const ModelRef &m, int index, ISkpMaterial **out) {
  // An index outside the list means no material, not an error: with 3 materials, both -1 and 3
  // give a null pointer and success.
  if (index < 0 || index >= static_cast<int>(m->materials.size())) return none(out);
  return give(new MaterialObj(m, &m->materials[index]), out);
}

// ---- elements --------------------------------------------------------------------------------
template <typename... I> struct ElementObj : Com<ISkpDrawingElement, I...> {
  ElementObj(ModelRef m, const Element *e) : Com<ISkpDrawingElement, I...>(std::move(m)), e(e) {}
  HRESULT GetId(long *id) override { *id = e->id; return 0; }
  HRESULT GetVisible(std::int32_t *flag) override { *flag = e->visible ? 1 : 0; return 0; }
  HRESULT GetMaterial(ISkpMaterial **out) override { return material(this->model, e->material, out); }
  HRESULT GetLayer(ISkpLayer **out) override {
    const auto &layers = this->model->layers;
    if (e->layer < 0 || e->layer >= static_cast<int>(layers.size())) return none(out);
    return give(new LayerObj(this->model, &layers[e->layer]), out);
  }
  HRESULT GetBoundingBox(ISkpPoint3d **min, ISkpPoint3d **max) override {
    // Reversed infinities, so that the first point replaces both ends whatever its values.
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    box(lo, hi);
    // An element without points leaves lo above hi; it is given an empty box at the origin, so
    // that no infinity reaches the caller. The negated test also catches a NaN.
    if (!(lo[0] <= hi[0])) lo = hi = Vec3{0, 0, 0};
    give(new PointObj(lo), min);
    return give(new PointObj(hi), max);
  }
  HRESULT GetCastsShadows(std::int32_t *flag) override { *flag = e->castsShadows ? 1 : 0; return 0; }
  HRESULT GetReceivesShadows(std::int32_t *flag) override { *flag = e->receivesShadows ? 1 : 0; return 0; }
  HRESULT GetTexturable(std::int32_t *flag) override { *flag = e->texturable ? 1 : 0; return 0; }
  // Widens lo and hi in the coordinates of the level the element lies in: a face adds its points
  // as they are, while images, groups and instances apply their own transform first.
  virtual void box(Vec3 &lo, Vec3 &hi) = 0;
  // The common end of the elements' QueryInterface: a type with further interfaces tests those
  // first, then comes here. An unknown one clears the pointer, so the caller is not left with an
  // old value.
  HRESULT element_query(SkpIID iid, void **out) {
    if (iid == SkpIID::DrawingElement) return query<ISkpDrawingElement>(this, out);
    if (iid == SkpIID::Entity) return query<ISkpEntity>(this, out);
    if (out) *out = nullptr;
    return kSkpNoInterface;
  }
  const Element *e;
};

struct MeshObj : Com<ISkpPolygonMesh> {
  MeshObj(ModelRef m, const Face *f) : Com(std::move(m)), f(f), mesh(&f->mesh), points(mesh_point_count(*f)) {}
  // Polygons count from 1 to the number of triangles, and 0 is refused. The test has to come
  // before the subtraction of 1, which would turn 0 into a huge unsigned index.
  bool polygon(long p) const { return p >= 1 && p <= static_cast<long>(mesh->triangle_count()); }
  HRESULT GetPolygonCount(long *count) override { *count = static_cast<long>(mesh->triangle_count()); return 0; }
  HRESULT GetPolygonPointCount(long p, long *count) override {
    if (!polygon(p)) return kSkpFail;
    *count = 3;
    return 0;
  }
  // Turns the caller's counting from 1 into the mesh's from 0 and back: polygon 1, corner 3 reads
  // triangle(0)[2], and a stored 7 is answered as 8. GetNormal and GetFrontUVQ take that 8 and
  // subtract 1 again.
  HRESULT GetPointIndex(long p, long j, long *index) override {
    if (!polygon(p) || j < 1 || j > 3) return kSkpFail;
    *index = mesh->triangle(static_cast<std::size_t>(p - 1))[static_cast<std::size_t>(j - 1)] + 1;
    return 0;
  }
  HRESULT GetPoint(long p, long j, ISkpPoint3d **point) override {
    long i = 0;
    // A result other than 0 is a failure, so a bad polygon or corner ends here before i is used.
    if (GetPointIndex(p, j, &i)) return kSkpFail;
    return give(new PointObj(mesh_point(*f, static_cast<std::size_t>(i - 1))), point);
  }
  bool index(long i) const { return i >= 1 && i <= static_cast<long>(points); }
  HRESULT GetNormal(long i, ISkpVector3d **normal) override {
    if (!index(i)) return kSkpFail;
    return give(new VectorObj(mesh_normal(*f, static_cast<std::size_t>(i - 1))), normal);
  }
  HRESULT GetFrontUVQ(long i, ISkpPoint3d **uvq) override {
    if (!index(i)) return kSkpFail;
    return give(new PointObj(mesh_uvq(*f, static_cast<std::size_t>(i - 1))), uvq);
  }
  // A face has one set of texture points, so both sides give the same.
  HRESULT GetBackUVQ(long i, ISkpPoint3d **uvq) override { return GetFrontUVQ(i, uvq); }
  const Face *f;
  const FaceMesh *mesh;
  std::size_t points;
};

struct FaceObj : ElementObj<ISkpFace> {
  FaceObj(ModelRef m, const Face *f) : ElementObj(std::move(m), f), f(f) {}
  HRESULT GetFrontMaterial(ISkpMaterial **out) override { return material(model, f->material, out); }
  HRESULT GetBackMaterial(ISkpMaterial **out) override { return material(model, f->back, out); }
  // The arguments are ignored and the helper carries nothing about the face. GetMeshWithUVHelper
  // ignores it in turn and gives the same mesh as GetMesh.
  HRESULT GetUVHelper(bool, bool, ISkpCorrectPerspective *, long, ISkpUVHelper **helper) override {
    return give(new UVHelperObj(model), helper);
  }
  HRESULT GetMesh(int, ISkpCorrectPerspective *, ISkpPolygonMesh **mesh) override {
    return give(new MeshObj(model, f), mesh);
  }
  HRESULT GetMeshWithUVHelper(int, ISkpUVHelper *, ISkpPolygonMesh **mesh) override {
    return give(new MeshObj(model, f), mesh);
  }
  void box(Vec3 &lo, Vec3 &hi) override {
    for (const auto &loop : f->loops)
      for (const Vec3 &p : loop)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  }
  HRESULT QueryInterface(SkpIID iid, void **out) override { return element_query(iid, out); }
  const Face *f;
};

struct ImageObj : ElementObj<ISkpImage> {
  ImageObj(ModelRef m, const Image *i) : ElementObj(std::move(m), i), i(i) {}
  HRESULT GetTransform(ISkpTransform **out) override { return give(new TransformObj(model, i->transform), out); }
  HRESULT GetWidth(double *w) override { *w = i->width; return 0; }
  HRESULT GetHeight(double *h) override { *h = i->height; return 0; }
  HRESULT GetNormal(double *x, double *y, double *z) override {
    *x = i->normal[0], *y = i->normal[1], *z = i->normal[2];
    return 0;
  }
  void box(Vec3 &lo, Vec3 &hi) override {
    for (const Vec3 &c : {Vec3{0, 0, 0}, Vec3{i->width, 0, 0}, Vec3{0, i->height, 0}, Vec3{i->width, i->height, 0}}) {
      // Goes from the image's own plane, 0 to width and 0 to height, into the level that contains
      // it.
      const Vec3 p = apply(i->transform, c);
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
  }
  HRESULT QueryInterface(SkpIID iid, void **out) override { return element_query(iid, out); }
  const Image *i;
};

struct StatisticsObj : Com<ISkpStatistics> {
  StatisticsObj(ModelRef m, const Entities *e) : Com(std::move(m)), e(e) {}
  // Both arguments are ignored: whatever kind of count is asked for, the answer is the number of
  // faces from count_faces.
  HRESULT GetCount(int, int, long *count) override {
    *count = count_faces(*model, *e);
    return 0;
  }
  const Entities *e;
};

// The faces of one level as plain numbers, read from the model the provider holds:
// the same values the face's mesh object gives (MeshObj), on any thread.
struct PlainFacesObj : Com<ISkpPlainFaces> {
  PlainFacesObj(ModelRef m, const Entities *e) : Com(std::move(m)), e(e) {}
  // Unlike the mesh object, faces, triangles and corners count from 0 here, and the indices are
  // not checked: the caller must stay below FaceCount and TriangleCount, with j from 0 to 2.
  long FaceCount() const override { return static_cast<long>(e->faces.size()); }
  long TriangleCount(long face) const override {
    return static_cast<long>(e->faces[static_cast<std::size_t>(face)].mesh.triangle_count());
  }
  void Corner(long face, long triangle, int j, double point[3], double normal[3], double front[3],
              double back[3]) const override {
    const Face &f = e->faces[static_cast<std::size_t>(face)];
    // The triangle gives the index of a mesh point, which then picks position, normal and texture
    // point together. Triangle 0 with j = 2 is the corner the mesh object calls polygon 1, corner
    // 3.
    const auto i = static_cast<std::size_t>(f.mesh.triangle(static_cast<std::size_t>(triangle))[static_cast<std::size_t>(j)]);
    const Vec3 p = mesh_point(f, i), n = mesh_normal(f, i), uvq = mesh_uvq(f, i);
    for (int a = 0; a < 3; ++a) point[a] = p[a], normal[a] = n[a], front[a] = back[a] = uvq[a];
  }
  const Entities *e;
};

// The four collections of one level.
template <typename Base> struct ProviderObj : Base {
  // The first argument is this level's entities; the rest goes on to the base unchanged. In
  // GroupObj the base is an ElementObj with a member e of its own, which the e of this template
  // hides.
  template <typename... A> ProviderObj(const Entities *e, A &&...a) : Base(std::forward<A>(a)...), e(e) {}
  HRESULT GetFaceCount(long *count) override { *count = static_cast<long>(e->faces.size()); return 0; }
  HRESULT GetFace(long index, ISkpFace **out) override;
  HRESULT GetComponentInstanceCount(long *count) override { *count = static_cast<long>(e->instances.size()); return 0; }
  HRESULT GetComponentInstance(long index, ISkpComponentInstance **out) override;
  HRESULT GetGroupCount(long *count) override { *count = static_cast<long>(e->groups.size()); return 0; }
  HRESULT GetGroup(long index, ISkpGroup **out) override;
  HRESULT GetImageCount(long *count) override { *count = static_cast<long>(e->images.size()); return 0; }
  HRESULT GetImage(long index, ISkpImage **out) override {
    if (index < 0 || index >= static_cast<long>(e->images.size())) return kSkpFail;
    return give(new ImageObj(this->model, &e->images[index]), out);
  }
  HRESULT GetStatistics(ISkpStatistics **out) override { return give(new StatisticsObj(this->model, e), out); }
  HRESULT plain_faces(void **out) {
    // Filled as a typed pointer first, because give needs the interface type to convert to.
    ISkpPlainFaces *p = nullptr;
    const HRESULT r = give(new PlainFacesObj(this->model, e), &p);
    *out = p;
    return r;
  }
  const Entities *e;
};

struct EntitiesObj : ProviderObj<Com<ISkpEntityProvider>> {
  EntitiesObj(ModelRef m, const Entities *e) : ProviderObj(e, std::move(m)) {}
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::EntityProvider) return query<ISkpEntityProvider>(this, out);
    if (iid == SkpIID::PlainFaces) return plain_faces(out);
    return ISkpEntityProvider::QueryInterface(iid, out);
  }
};

// A component definition: its entities, and its entity id.
struct DefinitionObj : ProviderObj<Com<ISkpEntityProvider, ISkpEntity>> {
  DefinitionObj(ModelRef m, const Definition *d) : ProviderObj(&d->entities, std::move(m)), d(d) {}
  HRESULT GetId(long *id) override { *id = d->id; return 0; }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::EntityProvider) return query<ISkpEntityProvider>(this, out);
    if (iid == SkpIID::Entity) return query<ISkpEntity>(this, out);
    if (iid == SkpIID::PlainFaces) return plain_faces(out);
    return ISkpEntityProvider::QueryInterface(iid, out);
  }
  const Definition *d;
};

struct GroupObj : ProviderObj<ElementObj<ISkpGroup, ISkpEntityProvider>> {
  // The entities go to ProviderObj, the model and the group to ElementObj. The entities stay owned
  // by the group, and so by the model.
  GroupObj(ModelRef m, const Group *g) : ProviderObj(g->entities.get(), std::move(m), g), g(g) {}
  HRESULT GetTransform(ISkpTransform **out) override { return give(new TransformObj(model, g->transform), out); }
  void box(Vec3 &lo, Vec3 &hi) override { bounds(*model, *g->entities, g->transform, lo, hi); }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::EntityProvider) return query<ISkpEntityProvider>(this, out);
    if (iid == SkpIID::PlainFaces) return plain_faces(out);
    return element_query(iid, out);
  }
  const Group *g;
};

struct InstanceObj : ElementObj<ISkpComponentInstance, ISkpAttributeProvider> {
  InstanceObj(ModelRef m, const Instance *i) : ElementObj(std::move(m), i), i(i) {}
  HRESULT GetDefinition(ISkpUnknown **out) override {
    // The definition index is used unchecked here and in box, so it has to be valid in the model.
    auto *d = new DefinitionObj(model, &model->definitions[i->definition]);
    // The way to ISkpUnknown leads through ISkpEntityProvider, one of the definition's two
    // interfaces; its id is reached by asking QueryInterface for the entity.
    ISkpEntityProvider *p = d;
    p->AddRef();
    *out = p;
    return 0;
  }
  HRESULT GetTransform(ISkpTransform **out) override { return give(new TransformObj(model, i->transform), out); }
  HRESULT GetDictionaryCount(long *count) override { *count = static_cast<long>(i->attributes.size()); return 0; }
  HRESULT GetDictionary(long index, ISkpUnknown **out) override {
    if (index < 0 || index >= static_cast<long>(i->attributes.size())) return kSkpFail;
    auto *d = new DictionaryObj(model, &i->attributes[index]);
    ISkpAttributeDictionary *p = d;
    p->AddRef();
    *out = p;
    return 0;
  }
  void box(Vec3 &lo, Vec3 &hi) override {
    bounds(*model, model->definitions[i->definition].entities, i->transform, lo, hi);
  }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::AttributeProvider) return query<ISkpAttributeProvider>(this, out);
    return element_query(iid, out);
  }
  const Instance *i;
};

// These three bodies stand down here because making an object needs its complete type, and
// GroupObj is itself built on ProviderObj.
template <typename Base> HRESULT ProviderObj<Base>::GetFace(long index, ISkpFace **out) {
  if (index < 0 || index >= static_cast<long>(e->faces.size())) return kSkpFail;
  return give(new FaceObj(this->model, &e->faces[index]), out);
}
template <typename Base> HRESULT ProviderObj<Base>::GetComponentInstance(long index, ISkpComponentInstance **out) {
  if (index < 0 || index >= static_cast<long>(e->instances.size())) return kSkpFail;
  return give(new InstanceObj(this->model, &e->instances[index]), out);
}
template <typename Base> HRESULT ProviderObj<Base>::GetGroup(long index, ISkpGroup **out) {
  if (index < 0 || index >= static_cast<long>(e->groups.size())) return kSkpFail;
  return give(new GroupObj(this->model, &e->groups[index]), out);
}

// ---- options, camera, view, texture writer, application, document ------------------------------
struct NamedValueObj : Com<ISkpNamedValue> {
  NamedValueObj(ModelRef m, const std::pair<std::string, SkpVariant> *v) : Com(std::move(m)), v(v) {}
  HRESULT GetName(const char **name) override { *name = v->first.c_str(); return 0; }
  HRESULT GetValue(SkpVariant *value) override { *value = v->second; return 0; }
  const std::pair<std::string, SkpVariant> *v;
};
struct OptionSetObj : Com<ISkpOptionsProvider, ISkpNamedValues> {
  OptionSetObj(ModelRef m, const OptionSet *s) : Com(std::move(m)), s(s) {}
  HRESULT GetName(const char **name) override { *name = s->name.c_str(); return 0; }
  HRESULT GetNamedValues(ISkpNamedValues **out) override {
    // The set is its own list of values: the caller gets a second reference to the same object, to
    // be released like any other.
    ISkpNamedValues *p = this;
    p->AddRef();
    *out = p;
    return 0;
  }
  HRESULT GetCount(long *count) override { *count = static_cast<long>(s->values.size()); return 0; }
  HRESULT GetItem(long index, ISkpNamedValue **out) override {
    if (index < 0 || index >= static_cast<long>(s->values.size())) return kSkpFail;
    return give(new NamedValueObj(model, &s->values[index]), out);
  }
  const OptionSet *s;
};
struct OptionsObj : Com<ISkpOptionsManager> {
  using Com::Com;
  HRESULT GetCount(long *count) override { *count = static_cast<long>(model->options.size()); return 0; }
  HRESULT GetItem(const SkpVariant &index, ISkpOptionsProvider **out) override {
    // The index has to come as a variant with vt 3, read from lVal; another type fails and is not
    // converted.
    if (index.vt != 3 || index.lVal < 0 || index.lVal >= static_cast<long>(model->options.size())) return kSkpFail;
    return give(new OptionSetObj(model, &model->options[index.lVal]), out);
  }
};
struct CameraObj : Com<ISkpCamera> {
  using Com::Com;
  const Camera &c() const { return model->camera; }
  HRESULT GetEye(ISkpPoint3d **out) override { return give(new PointObj(c().eye), out); }
  HRESULT GetTarget(ISkpPoint3d **out) override { return give(new PointObj(c().target), out); }
  HRESULT GetUp(ISkpVector3d **out) override { return give(new VectorObj(c().up), out); }
  HRESULT GetFOV(double *d) override { *d = c().fov; return 0; }
  HRESULT GetHeight(double *d) override { *d = c().height; return 0; }
  HRESULT GetWidth(double *d) override { *d = c().width; return 0; }
  HRESULT GetParallel(std::int32_t *f) override { *f = c().parallel ? 1 : 0; return 0; }
  HRESULT GetImagePlane(std::int32_t *f) override { *f = c().imagePlane ? 1 : 0; return 0; }
  HRESULT GetImagePlaneOffset(double *sx, double *sy) override { *sx = c().offsetX, *sy = c().offsetY; return 0; }
  HRESULT GetImagePlaneScale(double *s) override { *s = c().scale; return 0; }
};
struct ViewObj : Com<ISkpView> {
  using Com::Com;
  HRESULT GetSize(int *w, int *h) override { *w = model->viewWidth, *h = model->viewHeight; return 0; }
};

// Texture handles from 1: each registered element's texture file.
struct TextureWriterObj : Com<ISkpTextureWriter, ISkpTextureWriter2, ISkpCorrectPerspective> {
  using Com::Com;
  long add(const std::string &file, long *handle, const char *what = "texture") {
    // Success all the same, so the caller tells an untextured element by the handle still having
    // its preset value.
    if (file.empty()) return 0;  // nothing textured: the handle stays as preset
    // The handle is the list's size after the append, so the first is 1 and WriteTexture subtracts
    // 1. The same file registered twice gets two handles. The word in what is kept as a pointer,
    // so it must outlive the writer, as a string literal does.
    files.emplace_back(file, what);
    *handle = static_cast<long>(files.size());
    return 0;
  }
  std::string material_file(const Element *e) const {
    // A negative index means no material; any other is used as it is and has to be in range.
    return e->material >= 0 ? model->materials[e->material].texture : std::string();
  }
  HRESULT LoadImage(ISkpImage *image, long *handle) override {
    // The cast is unchecked, here and in the two loads below: the interface passed in must be an
    // object made by this host.
    return add(static_cast<ImageObj *>(image)->i->file, handle, "image");
  }
  HRESULT WriteTexture(long handle, const char *path) override {
    if (handle < 1 || handle > static_cast<long>(files.size())) return kSkpFail;
    // The copy refuses an existing name, so writing to the same path a second time fails.
    return copy_new_file(files[handle - 1].first, path, files[handle - 1].second);
  }
  HRESULT LoadComponentInstance(ISkpComponentInstance *i, long *handle) override {
    return add(material_file(static_cast<InstanceObj *>(i)->e), handle);
  }
  // Goes through g and not e, because in a group e names the entities, while the material index
  // belongs to the element.
  HRESULT LoadGroup(ISkpGroup *g, long *handle) override { return add(material_file(static_cast<GroupObj *>(g)->g), handle); }
  HRESULT LoadGroup7(ISkpGroup *g, long *handle) override { return LoadGroup(g, handle); }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::TextureWriter2) return query<ISkpTextureWriter2>(this, out);
    if (iid == SkpIID::CorrectPerspective) return query<ISkpCorrectPerspective>(this, out);
    return ISkpTextureWriter::QueryInterface(iid, out);
  }
  std::vector<std::pair<std::string, const char *>> files;  // the file, what it is
};

struct DocumentObj;
struct ApplicationObj : Com<ISkpApplication, ISkpViewProvider> {
  ApplicationObj(ModelRef m, DocumentObj *d);
  ~ApplicationObj() override;
  HRESULT GetVersion(const char **text) override { *text = model->version.c_str(); return 0; }
  HRESULT GetActiveDocument(ISkpDocument **doc) override;
  HRESULT GetTextureWriter(ISkpTextureWriter **out) override { return give(new TextureWriterObj(model), out); }
  HRESULT GetView(ISkpView **out) override { return give(new ViewObj(model), out); }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::ViewProvider) return query<ISkpViewProvider>(this, out);
    return ISkpApplication::QueryInterface(iid, out);
  }
  // A plain pointer whose reference is taken and released by hand in the constructor and
  // destructor.
  DocumentObj *doc;
};

// The selected component instance of an id: in the model's entities, its groups' and
// the definitions'.
Instance *selected_instance(Entities &e, long id) {
  // This level's instances are tried before the groups, and the first match ends the search. It
  // does not follow an instance into its definition: the caller searches each definition once by
  // itself, however many instances share it.
  for (Instance &i : e.instances)
    if (i.id == id) return &i;
  for (Group &g : e.groups)
    if (Instance *i = selected_instance(*g.entities, id)) return i;
  return nullptr;
}

struct DocumentObj : Com<ISkpDocument> {
  using Com::Com;
  HRESULT GetSelectionCount(long *count) override {
    *count = static_cast<long>(model->selection.size());
    return 0;
  }
  HRESULT GetSelectedComponentInstance(long index, ISkpComponentInstance **out) override {
    *out = nullptr;
    if (index < 0 || index >= static_cast<long>(model->selection.size())) return kSkpFail;
    const long id = model->selection[static_cast<std::size_t>(index)];
    Instance *found = selected_instance(model->entities, id);
    for (Definition &d : model->definitions)
      if (!found) found = selected_instance(d.entities, id);
    // A different failure from the one for a bad index: the selection has this entry, but its id
    // belongs to no component instance.
    if (!found) return kSkpNoInterface;
    return give(new InstanceObj(model, found), out);
  }
  HRESULT GetLayerCount(long *count) override { *count = static_cast<long>(model->layers.size()); return 0; }
  HRESULT GetLayer(long index, ISkpLayer **out) override {
    if (index < 0 || index >= static_cast<long>(model->layers.size())) return kSkpFail;
    return give(new LayerObj(model, &model->layers[index]), out);
  }
  HRESULT GetEntityProvider(ISkpEntityProvider **out) override {
    return give(new EntitiesObj(model, &model->entities), out);
  }
  HRESULT GetApplication(ISkpApplication **out) override { return give(new ApplicationObj(model, this), out); }
  HRESULT GetMaterialCount(long *count) override { *count = static_cast<long>(model->materials.size()); return 0; }
  HRESULT GetMaterial(long index, ISkpMaterial **out) override {
    // Checked here although material checks too, because that one answers a bad index with success
    // and a null pointer.
    if (index < 0 || index >= static_cast<long>(model->materials.size())) return kSkpFail;
    return material(model, static_cast<int>(index), out);
  }
  HRESULT GetOptionsManager(ISkpOptionsManager **out) override { return give(new OptionsObj(model), out); }
  HRESULT GetCamera(ISkpCamera **out) override { return give(new CameraObj(model), out); }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    // The document does not implement this interface itself, so each request makes a new object
    // with its own count: two answers are different pointers over the same entities.
    if (iid == SkpIID::EntityProvider) {
      ISkpEntityProvider *p = new EntitiesObj(model, &model->entities);
      p->AddRef();
      *out = p;
      return 0;
    }
    return ISkpDocument::QueryInterface(iid, out);
  }
};

// The application keeps the document alive, while the document keeps no application, so the two do
// not hold each other for ever.
ApplicationObj::ApplicationObj(ModelRef m, DocumentObj *d) : Com(std::move(m)), doc(d) { doc->AddRef(); }
// This may be the document's last release. The model is still there meanwhile, since the base's
// hold on it goes after this body.
ApplicationObj::~ApplicationObj() { doc->Release(); }
HRESULT ApplicationObj::GetActiveDocument(ISkpDocument **out) { return give(doc, out); }

}  // namespace

ISkpDocument *make_document(std::shared_ptr<Model> model) {
  ISkpDocument *d = new DocumentObj(std::move(model));
  // The caller starts with this one reference and gives it back with Release. The model lives on
  // as long as any object made from the document still holds it.
  d->AddRef();
  return d;
}

}  // namespace host
