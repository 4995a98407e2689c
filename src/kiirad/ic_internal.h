// Internals of the irradiance cache: the per-thread module context, point and sphere
// objects, irradiance samples and neighbour lists, the hemisphere sampler, the sphere
// store, the material analysis and the cache itself.
#ifndef KI_IC_INTERNAL_H
#define KI_IC_INTERNAL_H

#include <atomic>
#include <cstddef>

#include "ki_freelist.h"
#include "ki_hash.h"
#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_point_object.hpp"
#include "kiirad.h"

// Where final gathering has worked: two circular reference lists of points, appended
// under the lock from set-up workers and rendering threads.
struct _KtICDebugStore {
  KtThreadLock lock;
  KtGenericReference init;
  KtGenericReference render;
};

namespace ic {

constexpr KtNat32 kModule = KI_MODULE_IRRADIANCE_CACHE;
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;        // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;    // 0x20000006
constexpr KtStatus kNothing = 0x20000022u;             // nothing to answer with
constexpr KtStatus kCondBad = KI_COND_BAD_ARG;         // 0x12
constexpr KtStatus kCondMissing = KI_COND_VM;          // 0x22

class KcNeighbours;
class KcMaterialAnalysis;

// The module context: one record per thread (ks_ic_type_vars).
struct Context {
  KtFunc interrupt_check;        // the driver's call-back 0x1A001A
  KtStatus *status_word;         // the system status word (control 0x10007)
  KtFreeList voxels;             // shared by every thread
  KtFreeList samples;
  KtFreeList bump_samples;
  // Shared by every thread: taken while a material's shaders are analysed (they are
  // the render's own, not a thread's copies).
  KtThreadLock lock;
  KcNeighbours *neighbours;      // own per thread
  KcMaterialAnalysis *analysis;  // own per thread
  KtRandomGenerator random;      // own per thread
  void *last_contents;
  KtInt32 normal_offset;  // of the vertex normal in the last contents (-1: none)
  void *vertex_buffer;
  KtNat32 vertex_buffer_size;
  KtInt32 cache_initialising;
  KtInt32 stubs_registered;
  // The diffuse final-gather source's one-entry material memory (own per thread).
  struct _KtMaterial *last_material;
  KtBoolean last_diffuse;
};

// Whether a status names a want of memory.
inline bool short_of_memory(KtStatus s) { return (s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY; }

// A failure that the answer in hand cannot carry (a sample not made for want of
// memory, neighbours not all listed): told in the system status word, which a render's
// rows read and the view set-up reads at its end.
inline void tell_failure(Context *ctx, KtStatus s) {
  if (KI_FAILED(s) && ctx && ctx->status_word) __atomic_fetch_or(ctx->status_word, s, __ATOMIC_ACQ_REL);
}
inline void tell_no_memory(Context *ctx) { tell_failure(ctx, kNoMemory); }

// The calling thread's context (the master's on a thread without copies); null while
// the module is down.
Context *context();
// The module's shared free lists (null while the module is down).
KtFreeList free_list(KtNat32 id);

/* ---- points and spheres ------------------------------------------------------------------- */

// The stored items of the cache derive from the point store's classes.
using ::KcPointObject;
using ::KcSphereObject;

/* ---- samples ---------------------------------------------------------------------------- */

class KcHemisphereSampling;

class KcIrradianceSample : public KcSphereObject {
 public:
  // From free list 0xA30002; null when none can be had.
  static KcIrradianceSample *Create();
  static void operator delete(void *item);

  KtFloat Radius() const override { return radius; }
  virtual KtStatus Populate(KcHemisphereSampling *hemisphere);
  virtual KtFloat CalculateWeight(const KtFloat *p, const KtFloat *n, KtFloat a, KtFloat cos_tolerance,
                                  KtInt32 *exact) const;
  virtual KtStatus Export(KtICExportFunc function, void *data) const;
  virtual void CalculateIrradiance(const KtFloat *p, const KtFloat *n, KtFloat *out) const;

  void CalculateSize(KtFloat a, KtFloat rmin, KtFloat rmax);
  KtFloat WardWeight(const KtFloat *p, const KtFloat *n, KtInt32 *exact) const;
  void SetIrradiance(const KtFloat *rgb);
  void GetIrradiance(KtFloat *rgb) const;
  void SetNormal(const KtFloat *n);
  void GetNormal(KtFloat *n) const;
  void SetHarmonicMeanDistance(const KtFloat *d);
  void GetHarmonicMeanDistance(KtFloat *d) const;

  KtFloat irradiance[3] = {0, 0, 0};
  KtFloat normal[3] = {0, 0, 0};
  KtFloat harmonic_distance = 0;
  KtFloat radius = 0;
  KtFloat raw_radius = 0;
  KtFloat front_tolerance = 0;

 protected:
  KcIrradianceSample() = default;
  // Position, normal, irradiance and distance from a post-processed hemisphere.
  KtStatus Take(const KcHemisphereSampling *h, KtStatus post, const KtFloat *e, KtFloat rh);
  friend class KcIrradianceBumpMapSample;
};

// The lookup filter: data = {N (three floats), a, 1/a, cosine of tolerance}.
KtInt32 Valid(const KtFloat *p, const void *data, const KcSphereObject *sample);

class KcIrradianceBumpMapSample : public KcIrradianceSample {
 public:
  // From free list 0xA30003; null when none can be had.
  static KcIrradianceBumpMapSample *Create();
  static void operator delete(void *item);

  KtStatus Populate(KcHemisphereSampling *hemisphere) override;
  KtStatus Export(KtICExportFunc function, void *data) const override;
  void CalculateIrradiance(const KtFloat *p, const KtFloat *n, KtFloat *out) const override;
  void SetRotationalGradient(KtInt32 channel, const KtFloat *v);
  void GetRotationalGradient(KtInt32 channel, KtFloat *v) const;

  KtFloat gradients[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

 private:
  KcIrradianceBumpMapSample() = default;
};

// The samples a lookup gathers around a point; does not own them.
class KcNeighbours {
 public:
  static KcNeighbours *Create();  // an empty list (KiAllocate); null when no memory
  static void Destroy(KcNeighbours *list);

  KtStatus Initialise(KtInt32 n);
  KtStatus AddSample(KcIrradianceSample *sample);
  KcIrradianceSample *NextSample();
  KtStatus DynamicArrayRealloc(KtInt32 extra);
  KtInt32 Count() const { return last + 1; }
  void Empty() { last = -1; }
  void Rewind() { cursor = -1; }

  KcIrradianceSample **array = nullptr;
  KtInt32 capacity = 0;
  KtInt32 last = -1;
  KtInt32 cursor = -1;
};

/* ---- hemisphere sampling ------------------------------------------------------------------- */

struct KtHemisphereCell {
  KtFloat radiance[3];
  KtFloat distance;
  KtNat32 valid;
};

class KcHemisphereSampling {
 public:
  static KcHemisphereSampling *Create(KtNat32 count);  // KiAllocate; null when no memory
  static void Destroy(KcHemisphereSampling *h);

  KtStatus SetSampleCount(KtNat32 n);
  void GetSamplingResolution(KtNat32 *m, KtNat32 *n, KtNat32 *requested) const;
  void SetNormal(const KtFloat *n);
  void GetNormal(KtFloat *n) const;
  void SetPosition(const KtFloat *p);
  void GetPosition(KtFloat *p) const;
  void GenerateCoordinateSet(const KtFloat *n);
  KtInt32 GetIndex(KtInt32 i, KtInt32 j) const;
  KtStatus Populate(Context *ctx, const KtFloat *p, const KtFloat *ng, const KtFloat *nf, struct _KtPolygon *polygon,
                    struct _KtShader *shader, KtICRayFunc ray);
  KtStatus PostProcess(KtFloat *irradiance, KtFloat *rh) const;
  KtStatus PostProcess(KtFloat *irradiance, KtFloat *rh, KtFloat (*rotational)[3]) const;
  KtStatus PostProcess(KtFloat *irradiance, KtFloat *rh, KtFloat (*translational)[3],
                       KtFloat (*rotational)[3]) const;

  KtNat32 requested = 0;
  KtNat32 M = 0;
  KtNat32 N = 0;
  KtDouble inv_m = 1e20;
  KtDouble d_phi = 1e20;
  KtFloat *cos_table = nullptr;
  KtFloat *sin_table = nullptr;
  KtNat32 flags = 0;
  KtFloat U[3] = {0, 0, 0}, W[3] = {0, 0, 0}, V[3] = {0, 0, 0};
  KtFloat given_normal[3] = {0, 0, 0};
  KtFloat centre[3] = {0, 0, 0};
  KtFloat max_ray_length = 0;
  KtHemisphereCell *cells = nullptr;

  static constexpr KtNat32 kPopulated = 0x1, kLit = 0x2;

 private:
  void Release();
};

/* ---- sphere store ------------------------------------------------------------------------- */

// Accepts a containing sphere when non-zero (null: every one).
using KtSphereFilter = KtInt32 (*)(const KtFloat *p, const void *data, const KcSphereObject *sphere);

// A growable array of sphere pointers (a voxel's contents, a flattened store), with
// each sphere's centre and radius beside it, so that a lookup tests the spheres of a
// voxel in one sequential pass (a stored sphere's radius does not change).
struct SphereList {
  KcSphereObject **items = nullptr;
  KtFloat (*where)[4] = nullptr;  // x, y, z, radius of items[k]
  KtNat32 count = 0;
  KtNat32 capacity = 0;
  bool Contains(KtNat32 k, const KtFloat *p) const {
    const KtFloat *w = where[k];
    const KtFloat x = p[0] - w[0], y = p[1] - w[1], z = p[2] - w[2];
    return w[3] * w[3] >= x * x + y * y + z * z;
  }
  KtStatus Append(KcSphereObject *s);
  KtStatus AppendAll(SphereList &other);  // moves other's items; other is left empty
  void Release();                         // frees the array, not the spheres
};

struct KcSphereVoxel {
  static KcSphereVoxel *Create(const KtFloat *box);  // from free list 0xA30001
  static void Destroy(KcSphereVoxel *v);             // deletes its spheres and children

  KtStatus CreateChildVoxels();
  KtStatus ClassifyPoint(const KtFloat *p, KtInt32 *index) const;
  void CalculateChildBounds(KtInt32 index, KtFloat *box) const;
  bool SphereFitsVoxel(KtInt32 index, const KcSphereObject *sphere) const;
  KtStatus AddSphere(KcSphereObject *sphere);
  KtStatus LookUp(const KtFloat *p, KtSphereFilter filter, const void *data, KcNeighbours *neighbours) const;
  KtStatus Flatten(SphereList *list);
  static void DestroyContentsFunc(KcSphereObject *sphere);

  KcSphereVoxel *children[8];
  KtInt32 split;
  KtInt32 axes[3];
  KtInt32 axis_count;
  KtFloat box[6];
  KtFloat centre[3];
  SphereList contents;
};

class KcSphereStore {
 public:
  static KcSphereStore *Create();  // KiAllocate; null when no memory or no lock
  static void Destroy(KcSphereStore *store);

  KtStatus AddSphere(KcSphereObject *sphere);
  KtStatus LookUp(const KtFloat *p, KtSphereFilter filter, const void *data, KcNeighbours *neighbours);
  KtStatus Flatten(SphereList *out);
  KtNat32 Count() const { return count; }
  const KcSphereVoxel *Root() const { return root; }

  KtFloat box[6] = {0, 0, 0, 0, 0, 0};
  KcSphereVoxel *root = nullptr;
  KtThreadLockReadWrite lock = nullptr;
  KtNat32 count = 0;
};

constexpr KtNat32 kVoxelCapacity = 20;

/* ---- material analysis ---------------------------------------------------------------------- */

class KcMaterialAnalysis {
 public:
  static KcMaterialAnalysis *Create();  // KiAllocate, no table yet
  static void Destroy(KcMaterialAnalysis *a);

  KtStatus Analyse(struct _KtMaterial *material, KtBoolean *diffuse, KtBoolean *mirror, KtBoolean *transmission);
  KtStatus TrueAnalyse(struct _KtMaterial *material, KtBoolean *diffuse, KtBoolean *mirror,
                       KtBoolean *transmission);
  KtInt32 Store(struct _KtMaterial *material, KtBoolean diffuse, KtBoolean mirror, KtBoolean transmission);
  KtInt32 Initialise();
  // Forgets every analysis (a new cache pass or image: materials may have changed).
  void Clear();

  KtHashTable table = nullptr;
  KtInt32 usable = 0;
};

// Empties the calling thread's analysis table (cache-pass and image begin).
void clear_material_analysis();

/* ---- the cache ----------------------------------------------------------------------------- */

}  // namespace ic

struct KcIrradianceCache {
  KcIrradianceCache(KtNat32 type, KtICRayFunc ray);
  ~KcIrradianceCache();

  KtStatus GetIrradiance(ic::Context *ctx, const KtFloat *p, const KtFloat *n1, const KtFloat *n2, const KtFloat *n3,
                         struct _KtPolygon *polygon, KtFloat *out, KtInt32 *new_sample);
  KtStatus GetInterpolatedIrradiance(ic::Context *ctx, const KtFloat *p, const KtFloat *n1, const KtFloat *n2,
                                     const KtFloat *n3, KtFloat *out);
  KtStatus Interpolate(const KtFloat *p, const KtFloat *n2, const KtFloat *n3, ic::KcNeighbours *neighbours,
                       KtFloat *out, KtFloat *weight_sum);
  KtInt32 SampleAndStore(ic::Context *ctx, const KtFloat *p, const KtFloat *n1, const KtFloat *n2, const KtFloat *n3,
                         struct _KtPolygon *polygon, KtFloat *out);
  // A new sample measured at p and sized, not stored; null when none can be made. Its
  // rays, and every random number their shading draws, start from p and n2, so that
  // it is the same sample on whatever thread measures it.
  ic::KcIrradianceSample *Measure(ic::Context *ctx, const KtFloat *p, const KtFloat *n1, const KtFloat *n2,
                                  struct _KtPolygon *polygon);
  // Whether the stored samples, with the extra ones (not stored; null for none),
  // interpolate at p: enough valid neighbours of enough weight. A sample added can
  // only make an answer true.
  bool Covers(ic::Context *ctx, const KtFloat *p, const KtFloat *n2, const ic::SphereList *extra);
  KtStatus Augment(ic::KcIrradianceSample *sample);
  KtStatus CreateStore();
  KtStatus UpdateStore();
  KtStatus Reset();
  KtStatus ExportSamples(KtICExportFunc function, void *data);
  KtNat32 GetNumIrradianceSamples();
  void SetMinRadius(KtFloat r);
  void SetMaxRadius(KtFloat r);
  KtStatus SetInfinity(KtFloat d);
  void SetNormalTolerance(KtFloat degrees);
  void SetMinWeight(KtFloat w);
  KtStatus SetCacheType(KtNat32 type);
  KtStatus SetHandleTranslucency(KtNat32 flag);
  void RecalculateMaxError();
  ic::KcHemisphereSampling *CreateHemisphere();
  void FreeHemisphere(ic::KcHemisphereSampling *h);
  void DestroyHemispheres();
  ic::KcIrradianceSample *CreateIrradianceSample();
  KtStatus GrabBounds();
  KtStatus Initialise();
  KtStatus Terminate();

  struct _KtShader *interface_shader = nullptr;
  KtNat32 cache_type = KI_IC_CACHE_PLAIN;
  KtInt32 fg_samples = 30;
  KtFloat max_error = 0.1f;
  KtFloat min_radius = 0;
  KtFloat max_radius = 0;
  KtFloat infinity = 0;
  KtFloat min_weight = 0;
  KtNat32 min_neighbours = 4;
  KtFloat normal_tolerance = 5;
  KtFloat cos_tolerance = 0;
  KtThreadLock lock = nullptr;
  std::atomic<ic::KcSphereStore *> store{nullptr};
  KtInt32 changed = 0;
  ic::KcHemisphereSampling **pool = nullptr;  // idle samplers
  KtNat32 pool_count = 0, pool_capacity = 0;
  KtICRayFunc ray_function = nullptr;
  KtFloat scene_diagonal = 0;
  KtNat32 handle_translucency = 0;
  struct _KtShader *pipeline_shader = nullptr;
  // Set when a view-dependent set-up has filled the store (cleared by Reset): the
  // diffuse source then reads it only, measuring what it misses for itself.
  std::atomic<KtInt32> filled_from_view{0};
  // The failure of the last view-dependent set-up that its final-gather pass answers:
  // the set-up runs inside a shader, whose own answer is not handed on.
  std::atomic<KtStatus> set_up_status{0};
};

namespace ic {

/* The debug hooks of the module frame: they answer 0 and do nothing. */
KtStatus ks_ic_init_debug();
KtStatus ks_ic_term_debug();
void ks_ic_debug_example_check();
void ks_ic_debug_print_out();

/* ---- final gather: debug points, light sources, the final-gather object ------------------------------------- */

// A point of the debug store: normalised image coordinates (initialisation points) or
// the pixel (render points).
struct KtICDebugPoint {
  KtFloat x, y;
};

// The colour saturation of call-back 0x4C0449: colour in, change, colour out.
using KtICSaturateFunc = KtStatus (*)(const KtColour *colour, KtFloat amount, KtColour *out);

// The data record of the diffuse irradiance source.
struct KtICGatherData {
  KcIrradianceCache *cache;
  KtFloat multiplier;
  KtFloat saturation;
  KtFloat scale[3];
  KtICDebugStore *debug;
  KtICSaturateFunc saturate;
};

// The data record of the specular source.
struct KtICSpecularData {
  KtICRayFunc ray;
  struct _KtShader *pipeline;
  KtICSaturateFunc saturate;
  KtFloat scale[3];
  KtFloat saturation;
  KtFloat multiplier;
  KtNat32 samples;
  KtNat32 enabled;
};

// The radical inverse of the index in the base (0 for a base of 2 or less or an index
// of 0 or less).
KtFloat halton(KtInt32 base, KtInt32 index);

// The cache the diffuse source holds (null without).
KcIrradianceCache *plug_cache(struct _KtLightSource *source);

// The data record a light source made by this module holds (null without one).
KtICGatherData *gather_data(struct _KtLightSource *source);
KtICSpecularData *specular_data(struct _KtLightSource *source);

// The point call-back the view-dependent set-up calls for every new sample.
using KtICPointFunc = KtStatus (*)(KtFloat x, KtFloat y, const KtFloat *irradiance, KtInt32 flag, void *data);
struct KtICPointCallBack {
  KtICPointFunc function;
  void *data;
};

// Seeds the kernel's generator and the calling thread's own with the render seed, so
// that a render of the same scene on one thread draws the same rays every time.
KtStatus seed_render();

// What one image position of the view-dependent set-up gave.
struct InitPoint {
  KtFloat x, y;
  KtFloat irradiance[3];
  KtInt32 fresh;
};

// One ray of the view-dependent set-up and the mirror and transmission rays it
// continues as (depth: a mirror bounce costs 2, a transmission 1); store mode makes
// every diffuse hit a new sample.
KtStatus init_ray_process(Context *ctx, const KtPoint &p, const KtVector &d, KtDouble near_distance,
                          KtDouble far_distance, KtInt32 depth, KtInt32 reflect, KtInt32 transmit,
                          struct _KtPolygon *exclude, KcIrradianceCache *cache, KtInt32 store_mode,
                          InitPoint *result);

// Two parameter values count as the same within this relative tolerance.
bool same(double x, double y);
}  // namespace ic

#endif  // KI_IC_INTERNAL_H
