// Capability records of the driver's context ids: made the first time an id is
// selected, while its context is current, and kept in slots indexed by id. The
// extension questions of a record are asked with that record current, since the
// C has-functions read the current record's table.

#include <algorithm>
#include <cstring>
#include <new>

#include "gl_internal.h"
#include "gl_program.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiogldrv.h"

namespace kiopengl {
namespace {

// The Cg runtime's functions, in the record's order.
constexpr const char *kCgNames[] = {
    "cgCreateContext",         "cgDestroyContext",         "cgGLEnableProfile",        "cgGLDisableProfile",
    "cgGLIsProfileSupported",  "cgGLGetLatestProfile",     "cgCreateProgram",          "cgDestroyProgram",
    "cgCreateProgramFromFile", "cgGetProgramString",       "cgGLLoadProgram",          "cgGLBindProgram",
    "cgGetNamedParameter",     "cgGLSetParameter1fv",      "cgGLSetParameter2fv",      "cgGLSetParameter3fv",
    "cgGLSetParameter4fv",     "cgGLSetMatrixParameterfr", "cgGLSetParameter1dv",      "cgGLSetParameter2dv",
    "cgGLSetParameter3dv",     "cgGLSetParameter4dv",      "cgGLSetMatrixParameterdr", "cgGLSetTextureParameter",
    "cgGLGetTextureParameter", "cgGLEnableTextureParameter", "cgGLDisableTextureParameter", "cgGLGetTextureEnum",
    "cgGetLastListing",        "cgGetError",               "cgGetErrorString"};
// Checks only that the counts agree. The order must be kept by hand, since find_cg fills the
// record's table by position.
static_assert(sizeof kCgNames / sizeof kCgNames[0] == sizeof(GLContext::cg) / sizeof(KtFunc));
// Positions in kCgNames; moving a name there means changing these too.
enum CgCall { kCgCreateContext = 0, kCgDestroyContext = 1, kCgIsProfileSupported = 4 };
constexpr int kProfileVertexArb = 6150, kProfileFragment30 = 6149, kProfileFragment40 = 6151;
constexpr KtInt32 kStencilItem = 6;
constexpr KtBitfield kFeatureCombine = 0x1, kFeatureCombiners = 0x2, kFeatureShadow = 0x4;

using CgCreateContext = void *(*)();
using CgDestroyContext = void (*)(void *);
using CgIsProfileSupported = int (*)(int);

// glGetIntegerv writes as many values as the name has, so there is room for two and only the first
// is returned. A name GL rejects leaves the 0.
GLint integer(GLenum name) {
  GLint v[2] = {0, 0};
  glGetIntegerv(name, v);
  return v[0];
}

void read_limits(GLContext *c) {
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, c->max_viewport);
  c->max_modelview_depth = integer(GL_MAX_MODELVIEW_STACK_DEPTH);
  c->max_lights = integer(GL_MAX_LIGHTS);
  c->max_texture_size = integer(GL_MAX_TEXTURE_SIZE);
  c->clip_planes = std::min<KtInt32>(integer(GL_MAX_CLIP_PLANES), kMostClipPlanes);
  c->version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  c->vendor = deduce_vendor(reinterpret_cast<const char *>(glGetString(GL_VENDOR)));
}

// Needs the extension table in place and stencil_bits already read. The bits build on each other:
// combiners need combine, which needs multitexture.
void read_features(GLContext *c) {
  const bool multitexture = hasARBMultitexture();
  c->texture_units = multitexture ? integer(GL_MAX_TEXTURE_UNITS_ARB) : 1;
  const bool combine = multitexture && hasEXTTextureEnvCombine();
  if (combine) c->features |= kFeatureCombine;
  if (combine && hasNVRegisterCombiners() && c->stencil_bits != 0) c->features |= kFeatureCombiners;
  if (hasARBShadow() && hasARBDepthTexture()) c->features |= kFeatureShadow;
}

// Cg only where a rectangle texture can hold its samplers' images.
void find_cg(GLContext *c) {
  if (!hasNVTextureRectangle()) return;
  KtStatus s = 0;
  for (size_t i = 0; i < sizeof kCgNames / sizeof kCgNames[0]; ++i) {
    void *f = nullptr;
    s |= KsOGLDrvCgDLLGetFunction(kCgNames[i], &f);
    c->cg[i] = reinterpret_cast<KtFunc>(f);
  }
  // The statuses were gathered over all names, so one missing function leaves Cg unavailable, even
  // though the table keeps those that were found.
  if (s) return;
  auto supported = reinterpret_cast<CgIsProfileSupported>(c->cg[kCgIsProfileSupported]);
  // Both kinds of program are needed: the vertex profile and at least one of the two fragment
  // profiles.
  if (!supported(kProfileVertexArb) || !(supported(kProfileFragment30) || supported(kProfileFragment40))) return;
  c->cg_context = reinterpret_cast<CgCreateContext>(c->cg[kCgCreateContext])();
  c->cg_available = c->cg_context != nullptr;
}

bool listed(const char *name) { return KiOGLDrvExtensionQuery(name) == 0; }

// Picks the program language from the setting, where 0 means no preference, and from what the
// context offers. With both on offer and no preference, an NVIDIA context gets Cg and the others
// GLSL. If GLSL is asked for but missing, nothing is usable, even with Cg there.
void choose_language(Vars &v, const GLContext &c) {
  const KtNat32 wanted = v.settings.program_language;
  if (!v.settings.programs_enabled || !(c.cg_available || c.glsl_available)) {
    v.programs_usable = false;
    return;
  }
  const bool cg = c.cg_available && (wanted == 0 || wanted == kLanguageCg);
  const bool glsl = c.glsl_available && (wanted == 0 || wanted == kLanguageGLSL);
  if (c.vendor == kVendorNVIDIA ? cg : !glsl && cg) v.program_language_in_use = kLanguageCg;
  else if (glsl) v.program_language_in_use = kLanguageGLSL;
  // Usable only with a language chosen for this context: a language left from
  // another context may be one this one lacks.
  v.programs_usable = cg || glsl;
}

}  // namespace

KtInt32 deduce_vendor(const char *vendor) {
  if (!vendor) return kVendorOther;
  // Compares beginnings only and minds case, so a longer vendor string still matches its prefix.
  const auto begins = [vendor](const char *prefix) { return std::strncmp(vendor, prefix, std::strlen(prefix)) == 0; };
  if (begins("NVIDIA")) return kVendorNVIDIA;
  if (begins("3Dlabs")) return kVendor3Dlabs;
  if (begins("ATI")) return kVendorATI;
  return kVendorOther;
}

// Makes a record for the context that is current now. It is made current for the questions and the
// earlier one put back afterwards; selecting the new record is left to set_gl_context.
KtStatus create_gl_context(GLContext **slot) {
  // Without a current OpenGL context there is nothing to describe; a record made
  // now would keep zero limits for the slot and refuse every later view.
  if (!glGetString(GL_VERSION)) return KI_STATUS_FAIL;
  void *block = KiAllocate(sizeof(GLContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  // The record is constructed in KiAllocate's memory, so destroy_gl_context calls the destructor
  // itself and then frees with KiDeallocate, not delete.
  auto *c = new (block) GLContext;
  c->extensions = CreateExtensionPtrs();
  if (!c->extensions) {
    KiDeallocate(c);
    return KI_STATUS_FAIL;
  }
  *slot = c;
  Vars &v = *vars();
  GLContext *previous = v.current_gl_context;
  KcGLExtension *previous_table = ks_gl_current_extensions();
  v.current_gl_context = c;
  ks_gl_set_current_extensions(c->extensions);
  read_limits(c);
  _data bits = ki::data_none();
  // Read before read_features, which gives the combiners feature only to a context with stencil
  // bits.
  const KtStatus s = KiOGLDrvContextGetData(kStencilItem, &bits);
  c->stencil_bits = static_cast<KtInt32>(bits.value.nat32);
  read_features(c);
  find_cg(c);
  // GLSL counts as available only with all four extensions, while for pixel buffers either
  // platform's extension is enough.
  c->glsl_available = listed("GL_ARB_shading_language_100") && listed("GL_ARB_shader_objects") &&
                      listed("GL_ARB_fragment_shader") && listed("GL_ARB_vertex_shader");
  c->pbuffers_available = listed("WGL_ARB_pbuffer") || listed("GL_APPLE_pixel_buffer");
  c->depth_render_texture = listed("WGL_NV_render_depth_texture");
  v.current_gl_context = previous;
  ks_gl_set_current_extensions(previous_table);
  return s;
}

KtStatus destroy_gl_context(GLContext *c) {
  if (!c) return 0;
  // Cg's context goes first, since the function that destroys it is reached through this record.
  if (c->cg_context && c->cg[kCgDestroyContext])
    reinterpret_cast<CgDestroyContext>(c->cg[kCgDestroyContext])(c->cg_context);
  // The table is detached before it is deleted, or the has-functions would go on reading freed
  // memory.
  if (ks_gl_current_extensions() == c->extensions) ks_gl_set_current_extensions(nullptr);
  DeleteExtensionPtrs(c->extensions);
  Vars *v = vars();
  if (v && v->current_gl_context == c) v->current_gl_context = nullptr;
  c->~GLContext();
  return KiDeallocate(c);
}

void destroy_gl_contexts() {
  for (GLContext *&c : vars()->gl_contexts) {
    destroy_gl_context(c);
    // The slots stay, emptied, so selecting an id again makes a new record.
    c = nullptr;
  }
}

// Makes the record of the current context id current, creating it on first use, and chooses the
// language anew each time. A negative id uses slot 0.
KtStatus set_gl_context() {
  Vars &v = *vars();
  const size_t index = v.current_context_id < 0 ? 0 : static_cast<size_t>(v.current_context_id);
  if (index >= v.gl_contexts.size()) {
    // Grown by whole steps until the id fits.
    const size_t size = (index / kContextSlotStep + 1) * kContextSlotStep;
    try {
      v.gl_contexts.resize(size, nullptr);
    } catch (const std::bad_alloc &) {
      return KI_STATUS_NO_MEMORY;
    }
  }
  // Taken after the resize, which may move the slots and would leave an earlier reference
  // dangling.
  GLContext *&slot = v.gl_contexts[index];
  if (!slot) {
    const KtStatus s = create_gl_context(&slot);
    if (s) return s;
  }
  v.current_gl_context = slot;
  ks_gl_set_current_extensions(slot->extensions);
  choose_language(v, *slot);
  return 0;
}

// An id that was never selected is no error. Emptying the slot matters if the driver hands out the
// id again: the new context then gets its own record, not the old one's limits.
KtStatus context_destroyed(KtInt32 id) {
  Vars *v = vars();
  if (!v || id < 0 || static_cast<size_t>(id) >= v->gl_contexts.size()) return 0;
  GLContext *&slot = v->gl_contexts[static_cast<size_t>(id)];
  destroy_gl_context(slot);
  slot = nullptr;
  return 0;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KsOpenGLContextSet(void) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  // A negative id from the driver means the default context's id is used instead. The id is stored
  // before set_gl_context, which picks the slot by it.
  v->current_context_id = id < 0 ? v->default_context_id : id;
  const KtStatus s = set_gl_context();
  // Programs read the scene's environment as this context holds it.
  if (!s && v->programs_usable) refresh_program_environment();
  return s;
}
