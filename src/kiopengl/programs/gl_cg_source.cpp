// The Cg fragment and vertex programs of a parsed program: the shading globals it
// needs, the library code, the environment-map functions, one function per part, and
// the entry functions mainFragmentShader and mainVertexShader.

#include <string>

#include "gl_program.h"

namespace kiopengl {

namespace {

// Reported when the channels run out and when a program or half is missing. Statuses are joined
// with |, so a result can mix codes: test it for nonzero.
constexpr KtStatus kBadChannel = 2;
// Channels 0 to 99 can be handed out. The eight rows of kVaryings take at most 8, which leaves 92
// for shadow coordinates.
constexpr int kChannelLimit = 100;

// `bits` is tested against declared_globals; `initial` is Cg text assigned on entry to
// mainFragmentShader, so it may use that function's parameters. A row can carry several bits, as E
// does with 0x1008000, and rows can share one: 0x80000 brings both Specular and SpecExp.
struct Global {
  KtBitfield bits;
  const char *name, *type, *initial;
};
// In declaration order; a row is taken when any of its bits is present.
constexpr Global kGlobals[] = {
    {0x1, "Pw", "float3", "globals_Pw"},
    {0x4, "P", "float3", "globals_P"},
    {0x2, "N", "float3", "normalize(globals_N)"},
    {0x8, "LocalN", "float3", "normalize(globals_LocalN)"},
    {0x10, "Ci", "float3", "globals_Ci"},
    {0x20, "Co", "float3", "float3(1.0,1.0,1.0)"},
    {0x40, "Alpha", "float ", "float(1.0)"},
    {0x80, "Ti", "float3", "globals_Ti"},
    {0x100, "To", "float3", "float3(0.0,0.0,0.0)"},
    {0x1E00, "TexCoords", "float4", "globals_TexCoords"},
    {0x2000, "dPds", "float3", "normalize(globals_dPds)"},
    {0x4000, "dPdt", "float3", "normalize(globals_dPdt)"},
    {0x1008000, "E", "float3", "eyePosition"},
    {0x800000, "EyeVec", "float3", "eyeVector"},
    {0x10000, "UnitI", "float3", "normalize(Pw - E)"},
    {0x20000, "Ambient", "float3", "float3(0.0,0.0,0.0)"},
    {0x40000, "Diffuse", "float3", "float3(0.0,0.0,0.0)"},
    {0x80000, "Specular", "float3", "float3(0.0,0.0,0.0)"},
    {0x80000, "SpecExp", "float ", "1.0"},
    {0x100000, "Ng", "float3", "N"},
};

// Compares text, not pointers, as the names come from different tables. A name without a row
// yields the first one, Pw, so kSourceInitialOrder has to spell its names as kGlobals does.
const Global &global(const char *name) {
  for (const Global &g : kGlobals)
    if (std::string(g.name) == name) return g;
  return kGlobals[0];
}

// The varyings that take TEXCOORD channels, in channel order. Both derivatives are
// written together, so both are declared when either is asked for.
struct Varying {
  KtBitfield bits;
  const char *type, *name;
};
// The row order fixes the channel numbers in both entry functions, so a moved or inserted row
// shifts the two together. One bit of a group is enough: 0x200 alone brings globals_TexCoords.
constexpr Varying kVaryings[] = {{0x1, "float3", "globals_Pw"},        {0x4, "float3", "globals_P"},
                                 {0x2, "float3", "globals_N"},         {0x8, "float3", "globals_LocalN"},
                                 {0x1E00, "float4", "globals_TexCoords"}, {0x6000, "float3", "globals_dPds"},
                                 {0x6000, "float3", "globals_dPdt"},   {0x200000, "float3", "globals_Radiosity"}};

KtStatus out(GLProgramInfo *half, const std::string &text) { return program_source_output(half, text); }

// Has to match the cases of environment_map_function, where layouts 2, 3 and 4 call tex2D and the
// default calls texCUBE.
bool flat_environment(KtInt32 layout) { return layout >= 2 && layout <= 4; }

KtStatus uniform_param(GLProgramInfo *half, const char *type, const char *name) {
  return out(half, std::string("\n         uniform ") + type + "  " + name);
}

// Declares the globals without values. main_fragment_function assigns them later under the same
// tests, so a global added here needs its assignment there.
KtStatus global_variables(GLProgramInfo *half) {
  KtStatus s = out(half, "// Global vars declaration\n");
  const KtInt32 layout = source_environment_layout();
  for (const Global &g : kGlobals)
    if (half->declared_globals & g.bits) s |= output_global_var(half, g.type, g.name);
  if (half->declared_globals & kFeatureEnvironment) {
    s |= output_global_var(half, flat_environment(layout) ? "sampler2D" : "samplerCUBE", "gEnvMap");
    // Only the sampling code of layout 2 multiplies by gViewMatrix. Its parameter and its
    // assignment are guarded by the same layout test, and the three have to change together.
    if (layout == 2) s |= output_global_var(half, "float4x4", "gViewMatrix");
    s |= output_global_var(half, "float4x4", "gEnvOrien");
  }
  s |= output_global_var(half, "float ", "ShadowsOn");
  for (const GLLibraryNode *n = half->libraries; n; n = n->next)
    for (KtNat32 i = 0; n->library && i < n->library->cg_attribute_count; ++i) {
      const GLProgramAttribute &a = n->library->cg_attributes[i];
      s |= output_global_var(half, convert_type_to_cg(a.type), a.uniform_name);
    }
  return s | out(half, "\n");
}

// Writes two Cg functions, one sampling gEnvMap along a direction and one refracting UnitI about
// N. Both read globals, so this text has to follow global_variables(). In each layout the
// direction is first turned by gEnvOrien.
KtStatus environment_map_function(GLProgramInfo *half) {
  const char *kSample = "float3 GlobalEnvMapSample(float3 SampleDir)", *kRefract = "float3 EnvMapRefract(float eta)";
  std::string t;
  switch (source_environment_layout()) {
    case 2:
      // Adding 1 to z and scaling by half the inverse length brings x and y into 0 to 1. A turned
      // direction of (0, 0, 1) has length 2 after the shift, so m = 0.25 and the sample is the
      // centre (0.5, 0.5); (1, 0, 0) gives m = 0.354 and x = 0.854.
      t = source_function(kSample, {"float3 u, ur;", "ur = mul(SampleDir, float3x3(gEnvOrien));",
                             "u = mul(ur, float3x3(gViewMatrix));", "u.z = u.z + 1.0;", "float m = 0.5 / length(u);",
                             "ur.x = (0.5 + (u.x * m));", "ur.y = (0.5 - (u.y * m));", "",
                             "return tex2D(gEnvMap, ur.xy).rgb;"}) +
          source_function(kRefract, {"return -refract(UnitI, N, eta);"});
      break;
    case 3:
      // The factors are 1/(2 pi) and 1/pi, so the angles become fractions of a full and a half
      // turn, then are mirrored. ur = (1, 0, 0) gives (0.5, 0.5); ur = (0, 1, 0) gives 0.75 before
      // mirroring and so (0.25, 0.5).
      t = source_function(kSample, {"float3 ur = mul(SampleDir, float3x3(gEnvOrien));", "/* s&t calculations */",
                             "float2 st;", "st.x = atan2(ur.y, ur.x) + 3.1415927;", "st.x *= 0.1591549;",
                             "st.y = asin(ur.z) + 1.5707963;", "st.y *= 0.31830989;", "st = 1.0 - st;", "",
                             "return tex2D(gEnvMap, st).rgb;"}) +
          source_function(kRefract, {"return refract(UnitI, N, eta);"});
      break;
    case 4:
      // The distance from the centre is the angle to the x axis divided by 2 pi, and rsqrt brings
      // ur.yz to unit length. For ur = (0, 1, 0), r is 0.25 and the sample lies at (0.25, 0.5).
      t = source_function(kSample, {"float3 ur = mul(SampleDir, float3x3(gEnvOrien));", "/* s&t calculations */",
                             "float r = rsqrt(dot(ur.yz, ur.yz));", "r *= 0.1591549 * acos(ur.x);",
                             "ur.xy = 0.5 - (ur.yz * r);", "", "return tex2D(gEnvMap, ur.xy).rgb;"}) +
          source_function(kRefract, {"return refract(UnitI, N, eta);"});
      break;
    default:
      t = source_function(kSample, {"float3 Coords = mul(SampleDir, float3x3(gEnvOrien));",
                             "return texCUBE(gEnvMap, Coords).rgb;"}) +
          source_function(kRefract, {"return refract(UnitI, N, eta);"});
      break;
  }
  return out(half, t + "\n");
}


// The TEXCOORD varyings and the shadow coordinates of the lights, then the colours;
// `line` writes one (type, name, semantic).
template <typename Line>
KtStatus varyings(KtBitfield v, GLProgramShader *const *lights, KtNat32 count, const Line &line) {
  // Both signatures are numbered here, so equal bits and lights give equal channels. With v =
  // 0x1E03 and one light that takes shadow coordinates, globals_Pw gets 0, globals_N 1,
  // globals_TexCoords 2 and the light 3.
  KtStatus s = 0;
  int channel = 0;
  // A number is spent only when a line is written, so absent varyings leave no gaps. Past the
  // limit the varying is dropped and the status records it, while the loops run on.
  auto next = [&](const std::string &type, const std::string &name) {
    if (channel >= kChannelLimit) {
      s |= kBadChannel;
      return;
    }
    s |= line(type, name, "TEXCOORD" + std::to_string(channel++));
  };
  for (const Varying &r : kVaryings)
    if (v & r.bits) next(r.type, r.name);
  // The empty type marks shadow coordinates, which both callbacks write as float4. A null light
  // takes no channel.
  for (KtNat32 i = 0; i < count; ++i)
    if (lights[i] && (lights[i]->flags & kTakesShadowCoordinates)) next("", indexed_name(lights[i], "ShadowTexCoords"));
  if (v & 0x10) s |= line("float3", "globals_Ci", "COLOR0");
  if (v & 0x80) s |= line("float3", "globals_Ti", "COLOR1");
  return s;
}

// Walks the attributes backwards, so three come out as 2, 1, 0, and a count of zero writes
// nothing. Literal attributes get no parameter.
KtStatus part_uniforms(GLProgramInfo *half, GLProgramShader *part) {
  if (!part) return 0;
  KtStatus s = 0;
  for (KtNat32 i = part->attribute_count; i-- > 0;) {
    const GLProgramAttribute &a = part->attributes[i];
    if (a.flags & kAttrLiteral) continue;
    const char *type = convert_type_to_cg(a.type);
    s |= out(half,
             std::string("         uniform ") + (type ? type : "") + "  " + indexed_name(part, a.uniform_name) + ",\n");
  }
  return s;
}

// Writes the varyings, the output colour, the uniforms of the parts and lights, and then the
// general ones. The other parameters end in a comma and eyePosition closes the list, so a new
// parameter has to go before it.
KtStatus fragment_signature(GLProgramInfo *half) {
  KtStatus s = out(half, "void mainFragmentShader(\n");
  s |= varyings(half->varyings, half->lights, half->light_count,
                [&](const std::string &type, const std::string &name, const std::string &semantic) {
                  if (type.empty()) return out(half, "                float4  " + name + "  :  " + semantic + ",\n");
                  return out(half, "                 " + type + "      " + name + "  :  " + semantic + ",\n");
                });
  s |= out(half, "\n             out float4      Colour : COLOR,\n\n");
  for (GLProgramShader *p : {half->colour, half->transparency, half->reflectance, half->texture_space,
                             half->displacement, half->extra_transparency, half->selector})
    s |= part_uniforms(half, p);
  for (KtNat32 i = 0; i < half->light_count; ++i) s |= part_uniforms(half, half->lights[i]);
  s |= uniform_param(half, "float ", "AreShadowsOn") | out(half, ",\n") | uniform_param(half, "float4", "PrimParams") |
       out(half, ",\n");
  if (half->features & kFeatureEnvironment) {
    // Without a flat map the program samples a cube, whose sampler it declares.
    const KtInt32 layout = source_environment_layout();
    s |= uniform_param(half, flat_environment(layout) ? "sampler2D" : "samplerCUBE", "EnvironmentMap") |
         out(half, ",\n");
    if (layout == 2) s |= uniform_param(half, "float4x4", "ViewMatrix") | out(half, ",\n");
    s |= uniform_param(half, "float4x4", "EnvironmentOrien") | out(half, ",\n");
  }
  if (half->features & kFeatureEyeVector) s |= uniform_param(half, "float3", "eyeVector") | out(half, ",\n");
  if (reflector_alpha()) s |= uniform_param(half, "float ", "reflectorAlpha") | out(half, ",\n");
  for (const GLLibraryNode *n = half->libraries; n; n = n->next)
    for (KtNat32 i = 0; n->library && i < n->library->cg_attribute_count; ++i) {
      const GLProgramAttribute &a = n->library->cg_attributes[i];
      const char *type = convert_type_to_cg(a.type);
      s |= uniform_param(half, type ? type : "", a.name) | out(half, ",\n");
    }
  return s | uniform_param(half, "float3", "eyePosition") | out(half, ")\n");
}


KtStatus main_fragment_function(GLProgramInfo *half) {
  if (const KtStatus s = fragment_signature(half)) return s;
  KtStatus s = out(half, "{\n") | out(half, "  // Initialise global vars\n");
  // An initial value can read other globals: UnitI uses Pw and E, and Ng uses N.
  // kSourceInitialOrder therefore has to list a name after those it reads.
  for (const char *name : kSourceInitialOrder) {
    const Global &g = global(name);
    if (!(half->declared_globals & g.bits)) continue;
    s |= output_global_init(half, g.name, g.initial);
    // This needs UnitI, so it is written straight after it. With UnitI = (0, 0, -1), a normal (0,
    // 0, 1) gives a dot product of -1 and is kept, while (0, 0, -1) gives 1 and is negated, so N
    // ends up facing the eye.
    if (g.bits == kSourceUnitI) s |= out(half, "  if (PrimParams.x > 0.5)\n    N = (dot(UnitI, N) < 0.0) ? N : -N;\n");
  }
  if (half->declared_globals & kFeatureEnvironment) {
    s |= output_global_init(half, "gEnvMap", "EnvironmentMap");
    if (source_environment_layout() == 2) s |= output_global_init(half, "gViewMatrix", "ViewMatrix");
    s |= output_global_init(half, "gEnvOrien", "EnvironmentOrien");
  }
  s |= output_global_init(half, "ShadowsOn", "AreShadowsOn");
  for (const GLLibraryNode *n = half->libraries; n; n = n->next)
    for (KtNat32 i = 0; n->library && i < n->library->cg_attribute_count; ++i) {
      const GLProgramAttribute &a = n->library->cg_attributes[i];
      // The parameter is called `name` and the global `uniform_name`; this assignment joins the
      // two.
      s |= output_global_init(half, a.uniform_name, a.name);
    }
  s |= out(half, "\n  // Main Function Body\n");
  s |= output_main_calls(half);
  s |= out(half, "\n  Colour.rgb = Co;\n");
  // An opaque program writes an opaque colour, as the GLSL one does.
  if (half->features & kSourceAlphaOut) s |= out(half, "  Colour.a   = Alpha;\n");
  else if (reflector_alpha()) s |= out(half, "  Colour.a   = reflectorAlpha;\n");
  else s |= out(half, "  Colour.a   = 1.0;\n");
  return s | out(half, "}\n");
}

// Declares the nine vertex inputs whatever the program uses, but only those outputs that the
// varyings and lights ask for. Outputs carry the names and semantics of the fragment inputs.
KtStatus vertex_signature(GLProgramInfo *half, GLProgramShader **lights, KtNat32 count) {
  KtStatus s = out(half, "void mainVertexShader(\n");
  // The secondary colour arrives on COLOR1 for the filter colour Ti.
  static constexpr const char *kInputs[][3] = {
      {"float4", "iPosition", "POSITION"},  {"float3", "iNormal", "NORMAL"},     {"float4", "iTexCoords", "TEXCOORD0"},
      {"float4", "iSTChange", "TEXCOORD1"}, {"float3", "iDPDS", "TEXCOORD2"},    {"float3", "iDPDT", "TEXCOORD3"},
      {"float3", "iRadiosity", "TEXCOORD5"}, {"float3", "iColour", "COLOR0"},     {"float3", "iFilter", "COLOR1"}};
  for (const auto &in : kInputs)
    s |= out(half, std::string("                ") + in[0] + "  " + in[1] + "  :  " + in[2] + ",\n");
  s |= out(half, "\n            out float4  oPosition  :  POSITION,\n\n");
  s |= varyings(half->varyings, lights, count,
                [&](const std::string &type, const std::string &name, const std::string &semantic) {
                  if (type.empty()) return out(half, "            out float4   " + name + "  :  " + semantic + ",\n");
                  return out(half, "            out " + type + "  " + name + "  :  " + semantic + ",\n");
                });
  s |= out(half, "\n");
  for (KtNat32 i = 0; i < count; ++i)
    if (lights[i] && (lights[i]->flags & kTakesShadowCoordinates))
      s |= out(half, "        uniform float4x4 " + indexed_name(lights[i], "ShadowMatrix") + ",\n");
  s |= uniform_param(half, "float4x4", "ViewMatrix") | out(half, ",\n") | uniform_param(half, "float4x4", "InvViewMatrix") |
       out(half, ",\n") | uniform_param(half, "float4x4", "vertexInverse") | out(half, ",") |
       uniform_param(half, "float4x4", "normalInverse") | out(half, ",") | uniform_param(half, "float4", "VertParams") |
       out(half, ",") | uniform_param(half, "float3", "NoLocalTrans") | out(half, ",") |
       uniform_param(half, "float3", "eyePosition") | out(half, ")\n");
  return s;
}

// Each block fills outputs that vertex_signature declares under the same bits, so a new varying
// needs a row in kVaryings and a block here. The glstate names are OpenGL's current matrices,
// which have to be set when drawing.
KtStatus main_vertex_function(GLProgramInfo *half, GLProgramShader **lights, KtNat32 count) {
  if (const KtStatus s = vertex_signature(half, lights, count)) return s;
  const KtBitfield v = half->varyings;
  KtStatus s = out(half, "{\n\n  // Main Function Body\n") |
               out(half, "  oPosition = mul(glstate.matrix.mvp, iPosition);\n\n");
  // 0xC joins P (0x4) and LocalN (0x8). With VertParams.z above 0 both go through the inverse
  // matrices; otherwise the normal passes unchanged, and P is the vertex position, multiplied by
  // NoLocalTrans when VertParams.y is above 0.5.
  if (v & 0xC) {
    s |= out(half, "  if (VertParams.z > 0.0)\n  {\n    ");
    if (v & 0x4) s |= out(half, "  globals_P = mul(vertexInverse, iPosition).xyz;\n");
    if (v & 0x8) s |= out(half, "  globals_LocalN = mul(normalInverse, iNormal);\n");
    s |= out(half, "  }\n  else\n  {\n    ");
    if (v & 0x4)
      s |= out(half, "  if (VertParams.y > 0.5)\n  {\n    globals_P = iPosition * NoLocalTrans;\n"
                     "  }\n  else\n  {\n    globals_P = iPosition.xyz;\n  }\n");
    if (v & 0x8) s |= out(half, "  globals_LocalN = iNormal;\n");
    s |= out(half, "  }\n");
  }
  if (v & 0x1)
    s |= out(half, "  float4x4 tmat = transpose(InvViewMatrix);\n"
                   "  float4x4 wmat = mul(tmat, glstate.matrix.modelview[0]);\n"
                   "  globals_Pw = mul( wmat, iPosition).xyz;\n");
  if (v & 0x2)
    s |= out(half, "  tmat = ViewMatrix;\n  wmat = mul(tmat, glstate.matrix.invtrans.modelview[0]);\n"
                   "  globals_N = mul((float3x3)wmat, iNormal);\n");
  // Only x and y of the input are used; w is set to 1 so that a translation in the texture matrix
  // takes effect.
  if (v & 0x1E00)
    s |= out(half, "  globals_TexCoords = mul(glstate.matrix.texture[0],float4(iTexCoords.xy, 0.0, 1.0));\n");
  if (v & 0x6000)
    s |= out(half, "  if (VertParams.x > 0.5)\n  {\n    tmat = ViewMatrix;\n"
                   "    wmat = mul(tmat, glstate.matrix.invtrans.modelview[0]);\n"
                   "    globals_dPds = mul((float3x3)wmat, (float3)iDPDS);\n"
                   "    globals_dPdt = mul((float3x3)wmat, (float3)iDPDT);\n"
                   "  }\n  else\n  {\n    globals_dPds = (float3)iDPDS;\n    globals_dPdt = (float3)iDPDT;\n  }\n");
  if (v & 0x200000) s |= out(half, "  globals_Radiosity = iRadiosity;\n");
  if (v & 0x10) s |= out(half, "  globals_Ci = iColour;\n");
  if (v & 0x80) s |= out(half, "  globals_Ti = iFilter;\n");
  s |= out(half, "  float4  shadow_Pw = float4(globals_Pw, 1.0);\n");
  for (KtNat32 i = 0; i < count; ++i)
    if (lights[i] && (lights[i]->flags & kTakesShadowCoordinates))
      s |= out(half, "  " + indexed_name(lights[i], "ShadowTexCoords") + " = mul(shadow_Pw, " +
                         indexed_name(lights[i], "ShadowMatrix") + ");\n");
  return s | out(half, "}\n");
}

}  // namespace

// Globals come first, then library code, environment functions, part functions and the entry
// function, because Cg needs a name declared before its use. The library and environment statuses
// are checked together before the parts are written.
KtStatus fragment_program_source_build(GLProgramInfo *half) {
  if (!half) return kBadChannel;
  source_generation_words(half);
  if (const KtStatus s = global_variables(half)) return s;
  KtStatus s = 0;
  for (const GLLibraryNode *n = half->libraries; n; n = n->next)
    if (n->library) s |= program_source_output(half, n->library->cg_support) | out(half, "\n\n");
  if (half->varyings & kFeatureEnvironment) s |= environment_map_function(half);
  if (s) return s;
  if ((s = output_shader_functions(half, output_program_shader_function))) return s;
  return main_fragment_function(half);
}

// Takes half->varyings as the caller left them, so they have to be set beforehand, as
// gl_program_source_build does.
KtStatus vertex_program_source_build(GLProgramInfo *half, GLProgramShader **lights, KtNat32 count) {
  if (!half) return kBadChannel;
  half->e_copy = half->features & kSourceECopy;
  half->declared_globals = half->features & kSourceDeclared;
  return main_vertex_function(half, lights, count);
}

// The fragment half goes first; its varyings and lights then shape the vertex half, so both sides
// agree on the channels. If it fails, its status is returned and no vertex text is written.
KtStatus gl_program_source_build(GLProgram *program) {
  if (!program || !program->vertex || !program->fragment) return kBadChannel;
  if (const KtStatus s = fragment_program_source_build(program->fragment)) return s;
  program->vertex->varyings = program->fragment->varyings;
  return vertex_program_source_build(program->vertex, program->fragment->lights, program->fragment->light_count);
}

}  // namespace kiopengl
