// Material analysis for final gather: whether a material reflects diffusely, acts as
// a mirror or transmits light, read from its reflectance and transparency shaders and
// remembered per material in a per-thread table.

#include <cstdint>
#include <cstring>
#include <new>

#include "ic_internal.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

namespace ic {

namespace {

constexpr KtNat32 kClassReflectance = 0x50002u, kClassTransparency = 0x50003u;
constexpr KtNat32 kTableSize = 200;
// Tolerance at both ends of a factor: below it a factor counts as 0, and within it of 1 as full.
constexpr KtFloat kTiny = 0.00001f;
// Bits of the one number kept per material, so diffuse with transmission is stored as 5. Codes run
// from 0 to 7.
constexpr KtInt32 kDiffuse = 4, kMirror = 2, kTransmission = 1;

const char *prototype_name(struct _KtShader *shader) {
  KtShaderProto *proto = shader ? KsShaderPrototypeFromShader(shader) : nullptr;
  if (!proto) return nullptr;
  _data d = ki::data_none();
  if (KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_NAME, nullptr, &d) != 0) return nullptr;
  return d.type == KI_TYPE_STRING ? d.value.string : nullptr;
}

bool has_arg(struct _KtShader *shader, const char *name) {
  KtBoolean answer = 0;
  return shader && KsShaderHasArg(shader, name, &answer) == 0 && answer;
}

// A float argument (0 when it cannot be read).
KtFloat float_arg(struct _KtShader *shader, const char *name) {
  _data d = ki::data_none();
  // A failed read then acts like a real 0: an unreadable transmission factor clears transmission,
  // an unreadable coverage clears diffuse.
  if (!shader || KiShaderGetArg(shader, name, &d) != 0) return 0;
  return d.type == KI_TYPE_DOUBLE ? static_cast<KtFloat>(d.value.dbl) : d.value.flt;
}

}  // namespace

// The object is built inside a KiAllocate block, so it must end through Destroy, which runs the
// destructor and returns the block; a plain delete would not match.
KcMaterialAnalysis *KcMaterialAnalysis::Create() {
  void *block = KiAllocate(sizeof(KcMaterialAnalysis));
  return block ? new (block) KcMaterialAnalysis : nullptr;
}

void KcMaterialAnalysis::Destroy(KcMaterialAnalysis *a) {
  if (!a) return;
  if (a->table) KiHashTableDestroy(a->table);
  a->~KcMaterialAnalysis();
  KiDeallocate(a);
}

KtInt32 KcMaterialAnalysis::Initialise() {
  // An existing table is kept, so a repeated call loses no records and only makes the table usable
  // again after a failed store.
  if (!table) table = KiHashTableCreate(kTableSize);
  usable = table ? 1 : 0;
  return usable;
}

void KcMaterialAnalysis::Clear() {
  if (table) {
    KiHashTableDestroy(table);
    table = nullptr;
  }
  usable = 0;
}

KtInt32 KcMaterialAnalysis::Store(struct _KtMaterial *material, KtBoolean diffuse, KtBoolean mirror,
                                  KtBoolean transmission) {
  const std::uintptr_t code = (diffuse ? kDiffuse : 0) | (mirror ? kMirror : 0) | (transmission ? kTransmission : 0);
  // The code itself is stored in place of a pointer, so the table owns nothing. A failed store
  // stops further storing through usable, while Analyse goes on looking up what is already there.
  if (KiHashTableStoreRecord(table, material, reinterpret_cast<void *>(code)) != 0) {
    usable = 0;
    return 0;
  }
  return 1;
}

KtStatus KcMaterialAnalysis::Analyse(struct _KtMaterial *material, KtBoolean *diffuse, KtBoolean *mirror,
                                     KtBoolean *transmission) {
  if (!diffuse) return kBadArg;
  if (!table && !Initialise()) return kNoMemory;
  const auto code = reinterpret_cast<std::uintptr_t>(material ? KiHashTableExtractRecord(table, material) : nullptr);
  // Zero means no record, and also a material with none of the three properties, which is
  // therefore analysed again on each call. A null material skips the look-up and is refused by
  // TrueAnalyse.
  if (code == 0) {
    KtBoolean d = 0, m = 0, t = 0;
    // Reading the material's shaders may bring them up to date: one thread at a time.
    Context *c = context();
    KtStatus locked = c && c->lock ? 0 : kBadArg;
    if (locked == 0) KiThreadDebugLock(c->lock, &locked);
    if (locked) return locked;
    KtStatus s = TrueAnalyse(material, &d, &m, &t);
    KiThreadDebugUnlock(c->lock, &s);
    if (s) return s;
    // The result of storing is ignored because the answer is already in hand. The outputs are
    // written only past this point, so a failed analysis leaves them untouched.
    if (usable) Store(material, d, m, t);
    *diffuse = d;
    if (mirror) *mirror = m;
    if (transmission) *transmission = t;
    return 0;
  }
  if (code > 7) {
    *diffuse = 0;
    return KI_STATUS_ERROR | kCondMissing;
  }
  *diffuse = (code & kDiffuse) ? 1 : 0;
  if (mirror) *mirror = (code & kMirror) ? 1 : 0;
  if (transmission) *transmission = (code & kTransmission) ? 1 : 0;
  return 0;
}

KtStatus KcMaterialAnalysis::TrueAnalyse(struct _KtMaterial *material, KtBoolean *diffuse, KtBoolean *mirror,
                                         KtBoolean *transmission) {
  if (!material) return kCondBad;
  struct _KtShader *reflectance = KiMaterialGetShader(material, kClassReflectance);
  struct _KtShader *transparency = KiMaterialGetShader(material, kClassTransparency);
  // Having the argument makes the material only a candidate for a mirror; its value decides at the
  // end.
  KtBoolean m = has_arg(reflectance, "mirror factor") ? 1 : 0;
  KtBoolean d = KiMaterialDiffuseReflectance(material) > kTiny ? 1 : 0;
  KtBoolean t = 0;
  const bool candidate = !KiMaterialIsOpaque(material) || KiMaterialSpecularTransmission(material) >= 0.001f;
  if (candidate) {
    const char *name = prototype_name(reflectance);
    // Transmission is assumed and only the shaders known by name below can clear it, so an unknown
    // prototype counts as transmitting.
    t = 1;
    if (name && (std::strcmp(name, "glass") == 0 || std::strcmp(name, "dielectric") == 0)) {
      const KtFloat f = float_arg(reflectance, "transmission factor");
      t = f >= kTiny ? 1 : 0;
      // Full transmission leaves nothing to reflect diffusely. A factor of 0.3 keeps both
      // properties, 1 keeps only transmission and 0 clears transmission.
      if (1 - f < kTiny) d = 0;
    }
    if (const char *tname = prototype_name(transparency)) {
      if (std::strcmp(tname, "plain coverage") == 0) {
        const KtFloat c = float_arg(transparency, "coverage");
        // Coverage works the other way round: 1 lets nothing through, 0 leaves no surface to
        // reflect, and 0.5 keeps both.
        if (1 - c < kTiny) t = 0;
        if (c < kTiny) d = 0;
      } else if (std::strcmp(tname, "plain") == 0) {
        _data v = ki::data_none();
        if (KiShaderGetArg(transparency, "colour", &v) == 0 && v.type == KI_TYPE_COLOUR) {
          const KtColour &c = v.value.colour;
          // The darkest channel decides, so transmission ends only when all three are full: (1, 1,
          // 0.5) still transmits.
          const KtFloat least = c.r < c.g ? (c.r < c.b ? c.r : c.b) : (c.g < c.b ? c.g : c.b);
          if (1 - least < kTiny) t = 0;
        }
      }
    }
  }
  if (m && reflectance) {
    const KtFloat f = float_arg(reflectance, "mirror factor");
    m = f >= kTiny ? 1 : 0;
    // A full mirror factor takes all the light, so diffuse is cleared even if the reflectance was
    // above the tolerance.
    if (1 - f < kTiny) d = 0;
  }
  if (diffuse) *diffuse = d;
  if (mirror) *mirror = m;
  if (transmission) *transmission = t;
  return 0;
}

void clear_material_analysis() {
  Context *c = context();
  if (!c) return;
  if (c->analysis) c->analysis->Clear();
  // The remembered material goes with the table, so that a later comparison cannot match a pointer
  // from before the clearing.
  c->last_material = nullptr;
}

}  // namespace ic

KI_INNER KtStatus ks_ic_analyse_material(void *context, struct _KtMaterial *material, KtBoolean *diffuse,
                                       KtBoolean *transmission, KtBoolean *mirror) {
  auto *c = context ? static_cast<ic::Context *>(context) : ic::context();
  if (!c || !c->analysis) return ic::kBadArg;
  // The last two outputs change places: this function takes transmission before mirror, Analyse
  // takes mirror first. Both have the same type, so the compiler would not notice a mix-up.
  return c->analysis->Analyse(material, diffuse, mirror, transmission);
}
