// The Cg back end: both Cg programs of a parsed program created from their generated
// texts, loaded, and given their attribute values. Every Cg call goes through the
// function table of the current GL context record, filled when the record was made.


#include <algorithm>
#include <iterator>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_program.h"
#include "ki_kernel.h"
#include "ki_support.hpp"

namespace kiopengl {

namespace {

constexpr KtStatus kCompileFailed = 2;
constexpr KtStatus kCgReport = 0x20000000u;
constexpr KtNat32 kDiagCgCompile = 939;
constexpr int kCgSource = 0x1010, kProfileVertexArb = 6150, kCgGLFragment = 9;

// Positions in the context record's Cg table.
enum : int {
  // These numbers index the table directly, so they must agree with the order in which it is
  // filled; a wrong one calls a function through the wrong signature.
  kEnableProfile = 2, kDisableProfile = 3, kLatestProfile = 5, kCreateProgram = 6, kProgramString = 9,
  kLoadProgram = 10, kBindProgram = 11, kNamedParameter = 12, kSet1fv = 13, kSet3fv = 15, kSet4fv = 16,
  kSetMatrixfr = 17, kSetMatrixdr = 22,
  kSetTexture = 23, kEnableTexture = 25, kDisableTexture = 26, kLastListing = 28, kGetError = 29,
  kErrorString = 30
};

using CreateProgram = void *(*)(void *, int, const char *, int, const char *, const char **);
using ProfileCall = void (*)(int);
using LatestProfile = int (*)(int);
using ProgramCall = void (*)(void *);
using NamedParameter = void *(*)(void *, const char *);
using SetFloats = void (*)(void *, const float *);
using SetDoubles = void (*)(void *, const double *);
using SetTexture = void (*)(void *, GLuint);
using ParameterCall = void (*)(void *);
using GetError = int (*)();
using ErrorString = const char *(*)(int);
using ProgramString = const char *(*)(void *, int);
constexpr int kCgCompiledProgram = 0x100A;
using LastListing = const char *(*)(void *);

// Has Cg transform positions exactly as the fixed pipeline does, so depths match for geometry
// drawn both ways. The list ends with null, as Cg expects.
const char *kVertexOptions[] = {"-posinv", nullptr};
// Stands in for a shadow matrix that is missing and fills up short matrix arrays.
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const GLContext *context() { return vars()->current_gl_context; }
// Neither the context record nor the slot is tested here. Compile, begin pass and end pass check
// cg_available before they come this way.
template <typename F> F cg(int slot) { return reinterpret_cast<F>(context()->cg[slot]); }

void *parameter(void *program, const char *name) { return cg<NamedParameter>(kNamedParameter)(program, name); }

// A program that did not compile is reported with Cg's error and its listing.
void *create(const char *source, int profile, const char *entry, const char **options) {
  void *program = cg<CreateProgram>(kCreateProgram)(context()->cg_context, kCgSource, source, profile, entry, options);
  // Read straight after the creation, because Cg keeps the error only until it is asked for. A
  // program that exists but raised an error is reported and still returned; only null counts as
  // failure for the caller.
  const int error = CheckCgError();
  if (!program || error != 0) {
    const char *what = cg<ErrorString>(kErrorString)(error);
    const char *listing = cg<LastListing>(kLastListing)(context()->cg_context);
    ki::diagnostic(kCgReport, kDiagCgCompile, kModule, what ? what : "");
    ki::diagnostic(kCgReport, kDiagCgCompile, kModule, listing ? listing : "");
  }
  return program;
}

bool is_texture(const GLProgramAttribute &a) { return (a.flags & kAttrTexture) != 0; }

// Sends every value once after loading. Shadow matrices go to the vertex program, everything else
// to the fragment program. Shader parts may be null, which KsOpenGLProgramSetAttributes accepts.
KtStatus upload_all(GLProgram *p) {
  GLProgramInfo *f = p->fragment, *v = p->vertex;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < f->light_count; ++i) s |= KsOpenGLProgramSetAttributes(p->cg_fragment, f->lights[i]);
  for (KtNat32 i = 0; i < v->shadow_matrix_count; ++i)
    s |= KsOpenGLProgramSetAttribute(p->cg_vertex, &v->shadow_matrices[i]);
  for (GLProgramShader *part : {f->colour, f->transparency, f->extra_transparency, f->selector, f->displacement,
                                f->reflectance})
    s |= KsOpenGLProgramSetAttributes(p->cg_fragment, part);
  for (const GLLibraryNode *n = f->libraries; n; n = n->next)
    for (KtNat32 i = 0; n->library && i < n->library->cg_attribute_count; ++i)
      s |= KsOpenGLProgramSetAttribute(p->cg_fragment, &n->library->cg_attributes[i]);
  return s;
}

}  // namespace

KtInt32 CheckCgError() {
  const GLContext *c = context();
  return c && c->cg[kGetError] ? cg<GetError>(kGetError)() : 0;
}

// The kind is looked at before the value's type: environment and shadow attributes take their data
// from the renderer's current state, not from the stored value. Literals, a null attribute and
// types without a case are skipped and still return 0.
KtStatus KsOpenGLProgramSetAttribute(void *program, const GLProgramAttribute *a) {
  if (!a || (a->flags & kAttrLiteral)) return 0;
  void *param = parameter(program, a->name);
  if (a->kind == kGlobalEnvironmentMap) {
    cg<SetTexture>(kSetTexture)(param, program_environment().texture);
    return 0;
  }
  if (a->kind == kGlobalShadowMatrix) {
    const KtDouble *m = shadow_matrix_of(a);
    // A shadow attribute without a matrix gets the identity, so the parameter does not keep an
    // earlier value.
    cg<SetDoubles>(kSetMatrixdr)(param, m ? m : kIdentity);
    return 0;
  }
  const float *floats = a->value.value.floats;
  switch (a->value.type) {
    case KI_TYPE_FLOAT: cg<SetFloats>(kSet1fv)(param, floats); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: cg<SetFloats>(kSet3fv)(param, floats); break;
    case KI_TYPE_HPOINT: cg<SetFloats>(kSet4fv)(param, floats); break;
    case KI_TYPE_FLOAT_ARRAY: {
      // Row after row; entries the array does not hold keep the identity's.
      double matrix[16];
      std::copy(std::begin(kIdentity), std::end(kIdentity), matrix);
      const auto *values = static_cast<const KtFloat *>(a->value.value.array.elements);
      // Values past the sixteenth are ignored, and a null array leaves the identity whole. With 12
      // values the first three rows are replaced and the last stays 0 0 0 1.
      const KtNat32 n = values ? std::min<KtNat32>(a->value.value.array.count, 16) : 0;
      for (KtNat32 i = 0; i < n; ++i) matrix[i] = values[i];
      cg<SetDoubles>(kSetMatrixdr)(param, matrix);
      break;
    }
    case KI_TYPE_POINTER: {
      const auto *map = static_cast<const GLTextureMap *>(a->value.value.ptr);
      // A pointer is used only for a texture attribute that has a map; otherwise the parameter
      // keeps what it had.
      if (!is_texture(*a) || !map) break;
      // With comparison off, sampling returns the stored depth as a luminance instead of a pass or
      // fail result. This leaves texture unit 0 active with no 2D texture bound.
      if (map->depth_texture) {
        KS_glActiveTextureARB(GL_TEXTURE0_ARB);
        glBindTexture(GL_TEXTURE_2D, map->name);
        glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_NONE);
        glBindTexture(GL_TEXTURE_2D, 0);
      }
      cg<SetTexture>(kSetTexture)(param, map->name);
      break;
    }
    default: break;
  }
  return 0;
}

KtStatus KsOpenGLProgramSetAttributes(void *program, const GLProgramShader *part) {
  KtStatus s = 0;
  for (KtNat32 i = 0; part && i < part->attribute_count; ++i)
    s |= KsOpenGLProgramSetAttribute(program, &part->attributes[i]);
  return s;
}

// Cg binds a texture when its parameter is enabled, so the texture has to be set before this call.
KtStatus KsOpenGLProgramEnableTexAttributes(void *program, const GLProgramShader *part) {
  KtStatus s = 0;
  for (KtNat32 i = 0; part && i < part->attribute_count; ++i) {
    const GLProgramAttribute &a = part->attributes[i];
    if (!is_texture(a)) continue;
    void *param = parameter(program, a.name);
    // The environment texture is not covered by the program's dirty bits, so the part's values are
    // sent again to pick up the current one.
    if (a.kind == kGlobalEnvironmentMap) s |= KsOpenGLProgramSetAttributes(program, part);
    cg<ParameterCall>(kEnableTexture)(param);
  }
  return s;
}

// The counterpart of the enabling call; it selects attributes by the same flag, so the two cover
// the same parameters.
KtStatus KsOpenGLProgramDisableTexAttributes(void *program, const GLProgramShader *part) {
  for (KtNat32 i = 0; part && i < part->attribute_count; ++i)
    if (is_texture(part->attributes[i]))
      cg<ParameterCall>(kDisableTexture)(parameter(program, part->attributes[i].name));
  return 0;
}

KtStatus ks_gl_cg_compile(GLProgram *p) {
  const GLContext *c = context();
  // Without Cg nothing in p is changed. The later failures return the same status but leave the
  // profiles set, and possibly one of the two programs.
  if (!p || !c || !c->cg_available) return kCompileFailed;
  p->cg_vertex_profile = kProfileVertexArb;
  p->cg_fragment_profile = static_cast<KtNat32>(cg<LatestProfile>(kLatestProfile)(kCgGLFragment));
  if (gl_program_source_build(p) != 0) return kCompileFailed;
  p->cg_vertex = create(p->vertex->source, kProfileVertexArb, "mainVertexShader", kVertexOptions);
  p->cg_fragment = create(p->fragment->source, static_cast<int>(p->cg_fragment_profile), "mainFragmentShader", nullptr);
  // Written before the failure test below, so the sources can be read even when they did not
  // compile.
  if (vars()->settings.program_debug_output) {
    write_program_dump("_FRAG_CG.txt", p->fragment->source, "_VERT_CG.txt", p->vertex->source);
    const auto compiled = [](void *program) {
      return program ? cg<ProgramString>(kProgramString)(program, kCgCompiledProgram) : nullptr;
    };
    // A program that failed leaves its file empty; the other still shows what was made of it.
    if (p->cg_fragment || p->cg_vertex)
      write_program_dump("_FRAG_CG_ASM.txt", compiled(p->cg_fragment), "_VERT_CG_ASM.txt", compiled(p->cg_vertex));
  }
  if (!p->cg_vertex || !p->cg_fragment) {
    // Clears an error still pending, so that it is not taken for one of a later call.
    CheckCgError();
    return kCompileFailed;
  }
  const std::pair<void *, int> programs[] = {{p->cg_vertex, static_cast<int>(p->cg_vertex_profile)},
                                             {p->cg_fragment, static_cast<int>(p->cg_fragment_profile)}};
  // Both programs are loaded and bound before any value is sent, since Cg hands values to a loaded
  // program.
  for (const auto &[program, profile] : programs) {
    cg<ProfileCall>(kEnableProfile)(profile);
    cg<ProgramCall>(kLoadProgram)(program);
    cg<ProgramCall>(kBindProgram)(program);
  }
  CheckCgError();
  const KtStatus s = upload_all(p);
  // Enabled profiles would keep these programs in force for whatever is drawn next; begin pass
  // enables them again.
  for (const auto &[program, profile] : programs) cg<ProfileCall>(kDisableProfile)(profile);
  return s;
}

namespace {

// Null for a missing material, a missing program list or a pass past its end, so callers need only
// one test.
GLProgram *pass_program(_KtOpenGLMaterial *m, KtNat32 pass) {
  auto **programs = m ? static_cast<GLProgram **>(m->programs) : nullptr;
  return programs && pass < m->program_count ? programs[pass] : nullptr;
}

// The slot must be one of the setters taking floats, and values must hold as many as it reads: 1,
// 3 or 4, or 16 for kSetMatrixfr. The matrix setter for doubles does not fit.
void set_floats(void *program, const char *name, int slot, const float *values) {
  cg<SetFloats>(slot)(parameter(program, name), values);
}

// The library attributes that are textures, enabled or disabled.
void library_textures(void *fragment, const GLProgramInfo *f, int slot) {
  // The slot is either the enabling or the disabling call, which share a signature; one loop for
  // both keeps begin and end pass in step.
  for (const GLLibraryNode *n = f->libraries; n; n = n->next)
    for (KtNat32 i = 0; n->library && i < n->library->cg_attribute_count; ++i)
      if (is_texture(n->library->cg_attributes[i]))
        cg<ParameterCall>(slot)(parameter(fragment, n->library->cg_attributes[i].name));
}

}  // namespace

KtNat32 ks_gl_cg_material_num_pass(_KtOpenGLMaterial *m) { return m ? m->program_count : 0; }

KtStatus ks_gl_cg_material_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform, struct _KtShader *space) {
  // Called before the program is tested, and its status is kept even when the pass is refused. End
  // pass calls KsGLProgramEndPass just as unconditionally, so the pair stays balanced.
  KtStatus s = KsGLProgramBeginPass(m, pass, kAttrCg, space);
  GLProgram *p = pass_program(m, pass);
  const GLContext *c = context();
  if (!p || !c || !c->cg_available || !p->cg_vertex || !p->cg_fragment) return s | kCompileFailed;
  void *vp = p->cg_vertex, *fp = p->cg_fragment;
  GLProgramInfo *f = p->fragment, *v = p->vertex;
  const Vars &vs = *vars();
  // Each profile is enabled and its program bound on every pass, because end pass and
  // ks_gl_cg_compile leave both profiles disabled.
  cg<ProfileCall>(kEnableProfile)(static_cast<int>(p->cg_vertex_profile));
  cg<ProgramCall>(kBindProgram)(vp);
  cg<ProfileCall>(kEnableProfile)(static_cast<int>(p->cg_fragment_profile));
  cg<ProgramCall>(kBindProgram)(fp);
  set_floats(vp, "eyePosition", kSet3fv, vs.eye);
  set_floats(fp, "eyePosition", kSet3fv, vs.eye);
  if (f->features & kFeatureEyeVector) set_floats(fp, "eyeVector", kSet3fv, vs.view_direction);
  static constexpr float kOn = 1.0f, kOff = 0.0f;
  // The switch is sent as a float, 1 or 0, so shadows can be turned on or off without a new
  // program.
  set_floats(fp, "AreShadowsOn", kSet1fv, vs.settings.shadow_mode ? &kOn : &kOff);
  set_floats(vp, "ViewMatrix", kSetMatrixfr, vs.modelview);
  // The environment is shared by all programs and may change between passes, so its texture and
  // orientation are sent each time. Only layout 2 also needs the view matrix in the fragment
  // program.
  if (f->features & kFeatureEnvironment) {
    const ProgramEnvironment &e = program_environment();
    if (e.layout == 2) set_floats(fp, "ViewMatrix", kSetMatrixfr, vs.modelview);
    void *map = parameter(fp, "EnvironmentMap");
    cg<SetTexture>(kSetTexture)(map, e.texture);
    cg<ParameterCall>(kEnableTexture)(map);
    set_floats(fp, "EnvironmentOrien", kSetMatrixfr, e.orientation);
  }
  set_floats(vp, "InvViewMatrix", kSetMatrixfr, vs.modelview_inverse);
  const DrawState *d = draw_state();
  // Without a procedural-render context the flags read as 0, so the first component of both
  // PrimParams and VertParams is 0.
  const KtBitfield flags = d && d->context ? d->context->pass_flags : 0;
  const float prim[4] = {(flags & 0x80000000u) ? 1.0f : 0.0f, 0, 0, 0};
  set_floats(fp, "PrimParams", kSet4fv, prim);
  // A mirror seen in a mirror covers what lies behind it, as without programs.
  if (reflector_alpha()) set_floats(fp, "reflectorAlpha", kSet1fv, &kOn);
  const float vert[4] = {(flags & 0x40000000u) ? 1.0f : 0.0f, d && d->object_scale_set ? 1.0f : 0.0f, 0, 0};
  set_floats(vp, "VertParams", kSet4fv, vert);
  static constexpr float kUnit[3] = {1, 1, 1};
  // Without a draw state the scale is 1 on each axis, which leaves positions unchanged.
  set_floats(vp, "NoLocalTrans", kSet3fv, d ? d->object_scale : kUnit);
  const KtNat32 changes = light_change_count();
  // Each program remembers the change count it last sent lights for. With a stamp of 4 and a count
  // of 6, lights and shadow matrices are sent once and the stamp becomes 6; the next pass skips
  // them unless the count moves again.
  if (p->light_stamp != changes) {
    for (KtNat32 i = 0; f->lights && i < f->light_count; ++i) s |= KsOpenGLProgramSetAttributes(fp, f->lights[i]);
    for (KtNat32 i = 0; i < v->shadow_matrix_count; ++i) s |= KsOpenGLProgramSetAttribute(vp, &v->shadow_matrices[i]);
    p->light_stamp = changes;
  }
  // Each bit marks a group of shader parts whose values changed. With 0x5 only colour and
  // displacement are sent; 0x2 covers transparency, extra transparency and selector together. All
  // bits are cleared afterwards.
  if (p->dirty) {
    if (p->dirty & 0x1) s |= KsOpenGLProgramSetAttributes(fp, f->colour);
    if (p->dirty & 0x2)
      for (const GLProgramShader *part : {f->transparency, f->extra_transparency, f->selector})
        s |= KsOpenGLProgramSetAttributes(fp, part);
    if (p->dirty & 0x4) s |= KsOpenGLProgramSetAttributes(fp, f->displacement);
    if (p->dirty & 0x8) s |= KsOpenGLProgramSetAttributes(fp, f->reflectance);
    p->dirty = 0;
  }
  // Textures are enabled on every pass, not just after a change, because end pass disables them.
  // This follows the uploads above so that the current textures get bound.
  for (KtNat32 i = 0; f->lights && i < f->light_count; ++i) s |= KsOpenGLProgramEnableTexAttributes(fp, f->lights[i]);
  for (const GLProgramShader *part : {f->colour, f->transparency, f->extra_transparency, f->selector, f->displacement,
                                      f->reflectance})
    s |= KsOpenGLProgramEnableTexAttributes(fp, part);
  library_textures(fp, f, kEnableTexture);
  return s | KsGLProgramSetRenderProps(p);
}

KtStatus ks_gl_cg_material_end_pass(_KtOpenGLMaterial *m, KtNat32 pass) {
  GLProgram *p = pass_program(m, pass);
  const GLContext *c = context();
  KtStatus s = 0;
  // The same tests as in begin pass for the record and the fragment program, so nothing is undone
  // through a table or program that is not there.
  if (p && c && c->cg_available && p->cg_fragment) {
    void *fp = p->cg_fragment;
    const GLProgramInfo *f = p->fragment;
    for (KtNat32 i = 0; f->lights && i < f->light_count; ++i) s |= KsOpenGLProgramDisableTexAttributes(fp, f->lights[i]);
    for (const GLProgramShader *part : {f->colour, f->transparency, f->extra_transparency, f->selector,
                                        f->displacement, f->reflectance})
      s |= KsOpenGLProgramDisableTexAttributes(fp, part);
    library_textures(fp, f, kDisableTexture);
    // The environment map is a parameter of its own, enabled by name in begin pass, so the loops
    // over attributes do not reach it.
    if (f->features & kFeatureEnvironment) {
      cg<ParameterCall>(kDisableTexture)(parameter(fp, "EnvironmentMap"));
      if (program_environment().layout == 2) glDisable(GL_COLOR_SUM);
    }
    // Hands drawing back to the fixed pipeline. The programs stay loaded in p for the next pass.
    cg<ProfileCall>(kDisableProfile)(static_cast<int>(p->cg_vertex_profile));
    cg<ProfileCall>(kDisableProfile)(static_cast<int>(p->cg_fragment_profile));
  }
  return s | KsGLProgramEndPass(m, pass);
}

}  // namespace kiopengl
