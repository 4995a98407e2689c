// The GLSL fragment and vertex shaders of a program: the shading globals it needs, its
// varyings and uniforms, the library code, one function per part and the two mains.

#include <string>

#include "gl_program.h"

namespace kiopengl {

namespace {


// A row ties one shading global to the bits that ask for it. global_variables declares it when
// declared_globals holds one of those bits, and main_fragment_function later assigns it the text
// in initial. That text is GLSL and may name a varying, a uniform or another global: UnitI reads
// Pw and E, and Ng reads N. A mask can hold several bits, as 0x1E00 does for TexCoords, and two
// rows can share one, as Specular and SpecExp do, so a bit does not identify a single row.
struct Global {
  KtBitfield bits;
  const char *name, *type, *varying, *initial;
};
// In declaration order; a row is taken when any of its bits is present.
constexpr Global kGlobals[] = {
    {0x1, "Pw", "vec3", "globals_Pw", "globals_Pw"},
    {0x4, "P", "vec3", "globals_P", "globals_P"},
    {0x2, "N", "vec3", "globals_N", "normalize(globals_N)"},
    {0x8, "LocalN", "vec3", "globals_LocalN", "normalize(globals_LocalN)"},
    {0x10, "Ci", "vec3", "globals_Ci", "globals_Ci"},
    {0x20, "Co", "vec3", nullptr, "vec3(1.0,1.0,1.0)"},
    {0x40, "Alpha", "float ", nullptr, "float(1.0)"},
    {0x80, "Ti", "vec3", "globals_Ti", "globals_Ti"},
    {0x100, "To", "vec3", nullptr, "vec3(0.0,0.0,0.0)"},
    {0x1E00, "TexCoords", "vec4", "globals_TexCoords", "globals_TexCoords"},
    {0x2000, "dPds", "vec3", "globals_dPds", "normalize(globals_dPds)"},
    {0x4000, "dPdt", "vec3", "globals_dPdt", "normalize(globals_dPdt)"},
    {0x1008000, "E", "vec3", nullptr, "eyePosition"},
    {0x800000, "EyeVec", "vec3", nullptr, "eyeVector"},
    {0x10000, "UnitI", "vec3", nullptr, "normalize(Pw - E)"},
    {0x20000, "Ambient", "vec3", nullptr, "vec3(0.0,0.0,0.0)"},
    {0x40000, "Diffuse", "vec3", nullptr, "vec3(0.0,0.0,0.0)"},
    {0x80000, "Specular", "vec3", nullptr, "vec3(0.0,0.0,0.0)"},
    {0x80000, "SpecExp", "float ", nullptr, "1.0"},
    {0x100000, "Ng", "vec3", nullptr, "N"},
};

// A name missing from the table yields the first row, Pw, and not an error, so the entries of
// kSourceInitialOrder have to match the table's spelling exactly.
const Global &global(const char *name) {
  for (const Global &g : kGlobals)
    if (std::string(g.name) == name) return g;
  return kGlobals[0];
}

KtStatus out(GLProgramInfo *half, const std::string &text) { return program_source_output(half, text); }



// Both halves are written through this function, since GLSL matches varyings by name and type
// across the two shaders. The vertex half therefore needs the fragment half's varyings, lights and
// light_count copied into it first.
KtStatus varying_params(GLProgramInfo *half) {
  const KtBitfield v = half->varyings;
  KtStatus s = 0;
  struct Row {
    KtBitfield bits;
    const char *type, *name;
  };
  // Both derivatives are written together, so both are declared when either is asked for.
  static constexpr Row kRows[] = {{0x1, "vec3", "globals_Pw"},        {0x4, "vec3", "globals_P"},
                                  {0x2, "vec3", "globals_N"},         {0x8, "vec3", "globals_LocalN"},
                                  {0x1E00, "vec4", "globals_TexCoords"}, {0x6000, "vec3", "globals_dPds"},
                                  {0x6000, "vec3", "globals_dPdt"},   {0x200000, "vec3", "globals_Radiosity"}};
  for (const Row &r : kRows)
    if (v & r.bits) s |= glsl_output_varying_param(half, r.type, r.name);
  // The index in the name keeps two lights of one shader apart: a part named SpotLight with index
  // 1 gives SpotLight1ShadowTexCoords, which is also the argument output_call_function passes.
  // Null light slots are passed over.
  for (KtNat32 i = 0; i < half->light_count; ++i) {
    const GLProgramShader *light = half->lights[i];
    if (light && (light->flags & kTakesShadowCoordinates))
      s |= out(half, "varying vec4  " + indexed_name(light, "ShadowTexCoords") + ";\n");
  }
  if (v & 0x10) s |= glsl_output_varying_param(half, "vec3", "globals_Ci");
  if (v & 0x80) s |= glsl_output_varying_param(half, "vec3", "globals_Ti");
  return s | out(half, "\n");
}

// Globals are declared bare here and get their values at the start of main, so the library and
// part functions written in between can use them by name.
KtStatus global_variables(GLProgramInfo *half) {
  KtStatus s = out(half, "// Global vars declaration\n");
  for (const Global &g : kGlobals)
    if (half->declared_globals & g.bits) s |= output_global_var(half, g.type, g.name);
  // The environment bit is read from declared_globals here, from features in main_uniform_params
  // and from varyings in the fragment build. The masks have to let it through together, because
  // GlobalEnvMapSample reads gEnvOrien, which main sets from the EnvironmentOrien uniform.
  if (half->declared_globals & kFeatureEnvironment) {
    if (source_environment_layout() == 2) s |= output_global_var(half, "mat4", "gViewMatrix");
    s |= output_global_var(half, "mat4", "gEnvOrien");
  }
  return s | output_global_var(half, "float ", "ShadowsOn") | out(half, "\n");
}

KtStatus main_uniform_params(GLProgramInfo *half) {
  KtStatus s = 0;
  // Besides declaring uniforms, this call sets has_literals on parts with literal attributes.
  // Empty part slots write nothing.
  for (GLProgramShader *p : {half->colour, half->transparency, half->reflectance, half->texture_space,
                             half->displacement, half->extra_transparency, half->selector})
    s |= glsl_output_function_uniform_params(half, p);
  // main depends on these three: E starts from eyePosition, ShadowsOn copies AreShadowsOn, and
  // PrimParams.x decides whether N is turned towards the eye.
  s |= glsl_output_uniform_param(half, "vec3", "eyePosition") | glsl_output_uniform_param(half, "float ", "AreShadowsOn") |
       glsl_output_uniform_param(half, "vec4", "PrimParams");
  for (KtNat32 i = 0; i < half->light_count; ++i) s |= glsl_output_function_uniform_params(half, half->lights[i]);
  // Unlike a part's attributes, a library's become uniforms even when flagged literal, because no
  // function header or constant block is written for a library.
  for (const GLLibraryNode *n = half->libraries; n; n = n->next)
    for (KtNat32 i = 0; n->library && i < n->library->glsl_attribute_count; ++i) {
      const GLProgramAttribute &a = n->library->glsl_attributes[i];
      s |= glsl_output_uniform_param(half, convert_type_to_glsl(a.type), a.name);
    }
  if (half->features & kFeatureEnvironment) {
    switch (source_environment_layout()) {
      case 1: s |= glsl_output_uniform_param(half, "samplerCube", "EnvironmentMap"); break;
      case 2:
        s |= glsl_output_uniform_param(half, "sampler2D", "EnvironmentMap") |
             glsl_output_uniform_param(half, "mat4", "ViewMatrix");
        break;
      case 3:
      case 4: s |= glsl_output_uniform_param(half, "sampler2D", "EnvironmentMap"); break;
      default: break;
    }
    // Needed whichever layout was chosen, since gEnvOrien is initialised from it.
    s |= glsl_output_uniform_param(half, "mat4", "EnvironmentOrien");
  }
  if (half->features & kFeatureEyeVector) s |= glsl_output_uniform_param(half, "vec3", "eyeVector");
  if (reflector_alpha()) s |= glsl_output_uniform_param(half, "float ", "reflectorAlpha");
  return s;
}



// The environment's sampling and refraction functions for the layout the program is
// built under; the part functions that follow call them.
KtStatus glsl_output_environment_map_function(GLProgramInfo *half) {
  // The layout is read anew here and in each place that declares or sets environment names, so it
  // must not change during a build.
  const KtInt32 layout = source_environment_layout();
  if (layout == 0) return 0;
  const char *kSample = "vec3 GlobalEnvMapSample(vec3 SampleDir)", *kRefract = "vec3 EnvMapRefract(float eta)";
  std::string t;
  switch (layout) {
    case 2:
      // Sphere map: the rotated direction is taken into view space and projected about the axis z
      // + 1. A direction (0,0,1) becomes (0,0,2), so m is 0.25 and the lookup is the centre (0.5,
      // 0.5); (1,0,0) becomes (1,0,1), m is about 0.354 and x is about 0.854.
      t = source_function(kSample, {"vec4 ur = (gEnvOrien * vec4(SampleDir, 0.0));", "ur.w = 0.0;",
                             "vec3 u = (gViewMatrix * ur).xyz;", "u.z = u.z + 1.0;", "float m = 0.5 / length(u.xyz);",
                             "ur.x = (0.5 + (u.x * m));", "ur.y = (0.5 - (u.y * m));", "",
                             "return texture2D(EnvironmentMap, ur.xy).rgb;"}) +
          source_function(kRefract, {"return -refract(UnitI,N,eta);"});
      break;
    case 3:
      // Latitude and longitude with z up: the factors are 1/(2 pi) and 1/pi, which bring both
      // angles into 0..1 before they are mirrored. Direction (0,1,0) gives atan 1.571, then s =
      // 0.75 and finally 0.25, with t at 0.5. SampleDir must have unit length, since asin is
      // undefined outside -1..1.
      t = source_function(kSample, {"vec3 ur = (gEnvOrien * vec4(SampleDir, 0.0)).xyz;", "/* s&t calculations */",
                             "vec2 st;", "st.x = atan(ur.y, ur.x) + 3.1415927;", "st.x *= 0.1591549;",
                             "st.y = asin(ur.z) + 1.5707963;", "st.y *= 0.31830989;", "st = 1.0 - st;", "",
                             "return texture2D(EnvironmentMap, st).rgb;"}) +
          source_function(kRefract, {"return refract(UnitI, N, eta);"});
      break;
    case 4:
      // Angular map: the distance from the picture's centre is acos(x) / (2 pi), so it grows with
      // the angle from the x axis. Direction (0,1,0) gives r = 0.25 and a lookup at (0.25, 0.5).
      // SampleDir must have unit length for acos.
      t = source_function(kSample, {"vec3 ur = (gEnvOrien * vec4(SampleDir, 0.0)).xyz;", "/* s&t calculations */",
                             "float r = inversesqrt(dot(ur.yz, ur.yz));", "r *= 0.1591549 * acos(ur.x);",
                             "ur.xy = 0.5 - (ur.yz * r);", "", "return texture2D(EnvironmentMap, ur.xy).rgb;"}) +
          source_function(kRefract, {"return refract(UnitI, N, eta);"});
      break;
    default:
      t = source_function(kSample, {"vec3 Coords = (gEnvOrien * vec4(SampleDir, 0.0)).xyz;",
                             "return textureCube(EnvironmentMap, Coords).rgb;"}) +
          source_function(kRefract, {"return refract(UnitI, N, eta);"});
      break;
  }
  return out(half, t + "\n");
}

KtStatus main_fragment_function(GLProgramInfo *half) {
  KtStatus s = out(half, "void main(void)\n{\n") | out(half, "  // Initialise global vars\n");
  // The order comes from kSourceInitialOrder and not from the table, because an initial value may
  // read a global set before it. Pw and E have to precede UnitI, and N has to precede both UnitI
  // and Ng.
  for (const char *name : kSourceInitialOrder) {
    const Global &g = global(name);
    if (!(half->declared_globals & g.bits)) continue;
    s |= output_global_init(half, g.name, g.initial);
    // N is flipped as soon as UnitI exists, so what follows sees the turned normal. With UnitI
    // (0,0,-1), a normal (0,0,1) has dot -1 and stays, while (0,0,-1) has dot 1 and becomes
    // (0,0,1). The text assigns N, so N must be declared along with UnitI.
    if (g.bits == kSourceUnitI) s |= out(half, "  if (PrimParams.x > 0.5)\n    N = (dot(UnitI, N) < 0.0) ? N : -N;\n");
  }
  if (half->declared_globals & kFeatureEnvironment) {
    if (source_environment_layout() == 2) s |= output_global_init(half, "gViewMatrix", "ViewMatrix");
    s |= output_global_init(half, "gEnvOrien", "EnvironmentOrien");
  }
  s |= output_global_init(half, "ShadowsOn", "AreShadowsOn");
  s |= output_main_calls(half);
  // The computed Alpha wins over the reflectorAlpha uniform, and with neither the fragment is
  // written opaque.
  if (half->features & kSourceAlphaOut)
    s |= out(half, "\n  gl_FragColor = vec4(Co, Alpha);\n");
  else if (reflector_alpha())
    s |= out(half, "\n  gl_FragColor = vec4(Co, reflectorAlpha);\n");
  else
    s |= out(half, "\n  gl_FragColor = vec4(Co, 1.0);\n");
  return s | out(half, "}\n");
}

}  // namespace

KtStatus glsl_fragment_program_source_build(GLProgramInfo *half) {
  if (!half) return 2;
  // This must come first: the writers below read declared_globals and varyings, which are derived
  // here from features.
  source_generation_words(half);
  KtStatus s = global_variables(half) | varying_params(half) | main_uniform_params(half);
  if (s) return s;
  // GLSL requires a name to be declared before its use, so library code follows the globals and
  // uniforms and precedes the part functions that call it.
  for (const GLLibraryNode *n = half->libraries; n; n = n->next)
    if (n->library) s |= program_source_output(half, n->library->glsl_support) | out(half, "\n\n");
  if (half->varyings & kFeatureEnvironment) s |= glsl_output_environment_map_function(half);
  if (s) return s;
  if ((s = output_shader_functions(half, glsl_output_program_shader_function))) return s;
  return main_fragment_function(half);
}

// The caller must have set half->varyings, half->lights and half->light_count already. The lights
// argument has to be the same list as half->lights, because the varyings are declared from one and
// assigned from the other.
KtStatus glsl_vertex_program_source_build(GLProgramInfo *half, GLProgramShader **lights, KtNat32 count) {
  if (!half) return 2;
  // source_generation_words is not used here: it would replace the varyings copied from the
  // fragment half with ones derived from this half's own features.
  half->e_copy = half->features & kSourceECopy;
  half->declared_globals = half->features & kSourceDeclared;
  const KtBitfield v = half->varyings;
  KtStatus s = varying_params(half);
  for (KtNat32 i = 0; i < count; ++i)
    if (lights[i] && (lights[i]->flags & kTakesShadowCoordinates))
      s |= out(half, "uniform mat4 " + indexed_name(lights[i], "ShadowMatrix") + ";\n");
  // The set is fixed and does not depend on the varyings; a GLSL compiler treats uniforms that
  // main does not read as inactive.
  for (const auto &[type, name] : {std::pair<const char *, const char *>{"mat4", "TransViewMatrix"},
                                   {"mat4", "InvViewMatrix"}, {"mat4", "vertexInverse"}, {"mat4", "normalInverse"},
                                   {"vec3", "eyePosition"}, {"vec4", "VertParams"}, {"vec3", "NoLocalTrans"}})
    s |= glsl_output_uniform_param(half, type, name);
  s |= out(half, "\nvoid main(void)\n{\n") | out(half, "\n  // Main Function Body\n") |
       out(half, "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n");
  // 0xC joins the bits of globals_P (0x4) and globals_LocalN (0x8). With VertParams.z above zero,
  // the vertex and normal are taken through the inverse matrices; otherwise they are used as they
  // arrive.
  if (v & 0xC) {
    // GLSL 1.10 makes no mat3 of a mat4: the normal matrix is built from its columns.
    const char *kNormalInverse = "normalInverse[0].xyz, normalInverse[1].xyz, normalInverse[2].xyz";
    s |= out(half, "  if (VertParams.z > 0.0)\n  {\n    ");
    if (v & 0x4) s |= out(half, "  globals_P = vec3(vertexInverse * gl_Vertex);\n ");
    if (v & 0x8) s |= out(half, std::string("  globals_LocalN = mat3(") + kNormalInverse + ") * gl_Normal;\n ");
    s |= out(half, " }\n  else\n  {\n    ");
    // NoLocalTrans multiplies the position component by component, so it scales each axis
    // separately.
    if (v & 0x4)
      s |= out(half, "  if (VertParams.y > 0.5)\n  {\n    globals_P = vec3(gl_Vertex) * NoLocalTrans;\n"
                     "  }\n  else\n  {\n    globals_P = vec3(gl_Vertex);\n  }\n");
    if (v & 0x8) s |= out(half, "  globals_LocalN = gl_Normal;\n");
    s |= out(half, "  }\n");
  }
  // gl_ModelViewMatrix contains the view transform. Multiplying by its inverse on the left cancels
  // that and leaves the model-to-world matrix.
  if (v & 0x1)
    s |= out(half, "  mat4 wmat = InvViewMatrix * gl_ModelViewMatrix;\n  globals_Pw = vec3(wmat * gl_Vertex);\n");
  // The w of 0 keeps a translation from affecting a direction. No normalising is done here,
  // because interpolation would shorten the vector again; the fragment main normalises globals_N
  // when it sets N.
  if (v & 0x2)
    s |= out(half, "  vec3 eyeNorm = gl_NormalMatrix * gl_Normal;\n"
                   "  globals_N = (TransViewMatrix * vec4(eyeNorm, 0.0)).xyz;\n");
  if (v & 0x1E00) s |= out(half, "  globals_TexCoords = gl_TextureMatrix[0] * gl_MultiTexCoord0;\n");
  // The two derivatives arrive in texture-coordinate sets 2 and 3. VertParams.x selects whether
  // they get the same transform as the normal or are copied unchanged.
  if (v & 0x6000)
    s |= out(half, "  if (VertParams.x > 0.5)\n  {\n"
                   "    vec3 derivNorm = gl_NormalMatrix * gl_MultiTexCoord2.xyz;\n"
                   "    globals_dPds = (TransViewMatrix * vec4(derivNorm, 0.0)).xyz;\n"
                   "    derivNorm = gl_NormalMatrix * gl_MultiTexCoord3.xyz;\n"
                   "    globals_dPdt = (TransViewMatrix * vec4(derivNorm, 0.0)).xyz;\n"
                   "  }\n  else  {\n    globals_dPds = gl_MultiTexCoord2.xyz;\n"
                   "    globals_dPdt = gl_MultiTexCoord3.xyz;\n  }\n");
  // The vertex radiosity comes in texture-coordinate set 5, as for Cg.
  if (v & 0x200000) s |= out(half, "  globals_Radiosity = gl_MultiTexCoord5.xyz;\n");
  if (v & 0x10) s |= out(half, "  globals_Ci = gl_Color.rgb;\n");
  if (v & 0x80) s |= out(half, "  globals_Ti = gl_SecondaryColor.rgb;\n");
  s |= out(half, "  vec4  shadow_Pw = vec4(globals_Pw, 1.0);\n");
  // A light's matrix takes the same point, with w of 1, to its shadow coordinates. Both names come
  // from indexed_name and the same flag test guards them, matching the declarations above.
  for (KtNat32 i = 0; i < count; ++i)
    if (lights[i] && (lights[i]->flags & kTakesShadowCoordinates))
      s |= out(half, "  " + indexed_name(lights[i], "ShadowTexCoords") + " = " +
                         indexed_name(lights[i], "ShadowMatrix") + " * shadow_Pw;\n");
  return s | out(half, "\n}\n");
}

// The fragment half is built first because its features decide which varyings exist, and the
// vertex half must supply exactly those. If the fragment half fails, its status is returned and
// the vertex half is left untouched.
KtStatus ks_gl_program_glsl_source_build(GLProgram *program) {
  if (!program || !program->vertex || !program->fragment) return 2;
  if (const KtStatus s = glsl_fragment_program_source_build(program->fragment)) return s;
  program->vertex->varyings = program->fragment->varyings;
  // The array is shared and not copied: both halves point at the same lights, and
  // KsOpenGLProgramInfoDestroy frees them through neither.
  program->vertex->lights = program->fragment->lights;
  program->vertex->light_count = program->fragment->light_count;
  return glsl_vertex_program_source_build(program->vertex, program->fragment->lights, program->fragment->light_count);
}

}  // namespace kiopengl
