// Area lights lying on scene geometry: the entities of the light's primitive become
// the emitters of its source, start the solution with the light's exitance, and a
// light whose geometry is not in the scene brings its own entities, which emit but
// neither block light nor are handed out with the solution.

#include <gtest/gtest.h>

#include <algorithm>

#include "ki_diag_capture.h"
#include "ki_lighting.h"
#include "kiradios.h"
#include "kishader.h"
#include "rp_mesh.h"
#include "rp_scene.h"
#include "rp_solve.h"

namespace {

using rpscene::box;
using rpscene::entities;
using rpscene::members;
using rpscene::quad;
using rpscene::ring_of;

class AreaLightSource : public ::testing::Test {
 protected:
  rpscene::Kernel kernel{false, true};
  std::vector<KtPrim *> prims, extra;
  _pref *input = nullptr;
  KtShader *shader = nullptr;
  KtShaderReference lights = nullptr;

  void use(std::vector<KtPrim *> p) {
    prims = std::move(p);
    input = ring_of(prims);
    ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  }
  // The one light of the scene, of a kind made over the primitive.
  void light_over(const char *kind, KtPrim *geometry) {
    shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    ASSERT_NE(shader, nullptr);
    const _data g = ki::data_ptr(geometry);
    ASSERT_EQ(KiShaderSetArg(shader, "primitive", &g), 0u);
    lights = KiShaderReferenceCreate(shader);
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  void area_light(KtPrim *geometry) { light_over("area", geometry); }
  // A portal light whose opening is the primitive (no light shader behind it: the
  // scene build asks only for its opening).
  void portal(KtPrim *opening) { light_over("portal", opening); }
  KtStatus mesh() { return KiExecute(KI_PROCESS_RADIOS_MESH); }
  static std::vector<rp::Source *> sources() {
    std::vector<rp::Source *> out;
    for (rp::Source *x = rp::ks_ra_sources().list; x; x = x->next) out.push_back(x);
    return out;
  }
  // Every vertex colour of the entity's mesh.
  static std::vector<KtColour> vertex_colours(rp::Entity *e) {
    std::vector<KtColour> out;
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    for (KtVert *v = first; v;) {
      KtFloat c[3];
      std::memcpy(c, rp::field<KtFloat>(v, l.v_colour), sizeof c);
      out.push_back(KtColour{c[0], c[1], c[2]});
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    return out;
  }
  void TearDown() override {
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    if (shader) KiShaderDestroy(shader);
    KiPrimitiveListSet(nullptr);
    if (input) KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtPrim *p : extra) KiPrimitiveDestroy(p);
  }
};

TEST_F(AreaLightSource, ALightOnAFaceOfTheSceneMakesThatFaceEmit) {
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  use(box());
  area_light(prims[2]);
  ASSERT_EQ(mesh() & KI_STATUS_FAIL, 0u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u) << "the light's face is the scene's own entity";
  const auto list = sources();
  ASSERT_EQ(list.size(), 1u);
  rp::Source *src = list[0];
  EXPECT_EQ(src->kind, rp::kSourceArea) << "plain emission";
  EXPECT_EQ(src->light, shader);
  EXPECT_EQ(rp::area_data(src).entity, es[2]);
  EXPECT_NEAR(rp::area_data(src).area, 1.0f, 1e-5f) << "the face's area";
  const KtColour unshot = rp::area_data(src).unshot;
  EXPECT_GT(unshot.r + unshot.g + unshot.b, 0.0f);
  for (size_t i = 0; i < es.size(); ++i) {
    const bool emits = i == 2;
    EXPECT_EQ((es[i]->flags & rp::kEntityEmitter) != 0, emits) << i;
    EXPECT_EQ(es[i]->source_record, emits ? static_cast<void *>(src) : nullptr) << i;
    KtBoolean is = 0;
    EXPECT_EQ(KiPrimitiveIsAncestor(prims[2], es[i]->mesh, &is) == 0 && is, emits) << i;
    // The solution starts from what each entity emits.
    const auto colours = vertex_colours(es[i]);
    ASSERT_FALSE(colours.empty());
    for (const KtColour &c : colours) {
      EXPECT_FLOAT_EQ(c.r, emits ? unshot.r : 0.0f) << i;
      EXPECT_FLOAT_EQ(c.g, emits ? unshot.g : 0.0f) << i;
      EXPECT_FLOAT_EQ(c.b, emits ? unshot.b : 0.0f) << i;
    }
  }
  EXPECT_EQ(members(rp::ks_ra_state()->scene.all_light).size(), 6u) << "the face still blocks light";
}

TEST_F(AreaLightSource, ALightWhoseGeometryIsNotInTheSceneBringsItsOwnEntities) {
  use(box());
  // A small panel under the ceiling, given to the light only.
  KtPrim *panel = quad({0.25f, 0.25f, 0.9f}, {0.5f, 0, 0}, {0, 0.5f, 0});
  extra.push_back(panel);
  area_light(panel);
  ASSERT_EQ(mesh() & KI_STATUS_FAIL, 0u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 7u);
  rp::Entity *own = es.back();
  EXPECT_EQ(own->source, panel) << "appended after the scene's entities";
  EXPECT_TRUE(own->flags & rp::kEntityEmitter);
  EXPECT_TRUE(own->flags & rp::kEntityMeshed) << "meshed with the others";
  const auto list = sources();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(rp::area_data(list[0]).entity, own);
  EXPECT_NEAR(rp::area_data(list[0]).area, 0.25f, 1e-5f);
  rp::State &s = *rp::ks_ra_state();
  for (_pref *l : {s.scene.all_light, s.scene.direct_only, s.scene.indirect_only, s.scene.solution}) {
    const auto m = members(l);
    EXPECT_EQ(std::count(m.begin(), m.end(), panel), 0) << "the light's geometry blocks nothing";
    EXPECT_EQ(std::count(m.begin(), m.end(), own->mesh), 0) << "and is not handed out";
  }
  for (const KtColour &c : vertex_colours(own)) EXPECT_FLOAT_EQ(c.g, rp::area_data(list[0]).unshot.g);
  // Should its triangulation have failed, the entity is removed and its mesh
  // destroyed once, with nothing left pointing at it.
  own->flags &= ~rp::kEntityMeshed;
  ASSERT_EQ(rp::ks_rp_clean_bad_entities(s, 1), 0u);
  EXPECT_EQ(entities().size(), 6u);
  EXPECT_EQ(rp::area_data(list[0]).entity, nullptr);
  // Building again replaces the light's entities rather than adding more.
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET), 0u);
  ASSERT_EQ(mesh() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(entities().size(), 7u);
  EXPECT_EQ(sources().size(), 1u);
}

TEST_F(AreaLightSource, ALightWithoutGeometryIsRefused) {
  use(box());
  area_light(nullptr);
  EXPECT_NE(mesh() & KI_STATUS_FAIL, 0u);
  EXPECT_TRUE(sources().empty());
}

// A portal's opening must be among the scene's primitives: the entities made from it
// take it among their ancestors.
TEST_F(AreaLightSource, APortalMarksTheEntitiesOfItsOpening) {
  use(box());
  portal(prims[2]);
  ASSERT_EQ(mesh() & KI_STATUS_FAIL, 0u);
  const auto es = entities();
  ASSERT_EQ(es.size(), 6u);
  const auto list = sources();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->kind, rp::kSourcePortal);
  EXPECT_EQ(rp::light_data(list[0]).power, 1.0f);
  for (size_t i = 0; i < es.size(); ++i) {
    KtBoolean is = 0;
    EXPECT_EQ(KiPrimitiveIsAncestor(prims[2], es[i]->mesh, &is) == 0 && is, i == 2) << i;
    EXPECT_FALSE(es[i]->flags & rp::kEntityEmitter) << "a portal makes no emitter: " << i;
  }
}

TEST_F(AreaLightSource, APortalWhoseOpeningIsNotInTheSceneLetsNothingIn) {
  kitest::DiagnosticCapture diags;
  use(box());
  KtPrim *elsewhere = quad({0.25f, 0.25f, 2}, {0.5f, 0, 0}, {0, 0.5f, 0});
  extra.push_back(elsewhere);
  portal(elsewhere);
  EXPECT_EQ(mesh() & 0x20000012u, 0x20000012u);
  std::vector<kitest::Diagnostic> warned;
  for (const kitest::Diagnostic &d : diags.numbered(106))
    if (d.module == 6) warned.push_back(d);  // the portal light says its own 106
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].status, 0x20000000u);
  ASSERT_EQ(warned[0].strings.size(), 1u);
  EXPECT_EQ(warned[0].strings[0], "portal primitive must appear on active primitive list");
  EXPECT_TRUE(sources().empty());
}

}  // namespace
