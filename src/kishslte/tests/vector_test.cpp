// The "vector" render style run by KiRenderStyleExecute, with a stand-in hidden-line
// renderer (module 25) and wireframe renderer (module 10): the process its arguments
// choose, the line colour of a test driver, the hidden-line controls it sets and
// puts back, and the driver call-backs it replaces for the render.

#include <string>
#include <vector>

#include "kidriver.h"
#include "sl_test.h"

namespace {

// A driver that records the colours it is given and the edges reported to it.
struct Seen {
  std::vector<KtColour> colours;
  std::vector<std::string> edges;
};
Seen g_seen[2];

template <int N>
KtStatus colour(const KtColour *c) {
  g_seen[N].colours.push_back(*c);
  return 0;
}
template <int N>
KtStatus edge_flag(KtBitfield) {
  g_seen[N].edges.push_back("flag");
  return 0;
}
template <int N>
KtStatus edge_geometry(void *, void *) {
  g_seen[N].edges.push_back("geometry");
  return 0;
}
KtStatus quiet() { return 0; }
template <int N>
KtStatus driver_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END: *word = ki::as_func(quiet); return 0;
    case KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT: *word = ki::as_func(colour<N>); return 0;
    case KI_CALLBACK_DRIVER_EDGE_FLAG: *word = ki::as_func(edge_flag<N>); return 0;
    case KI_CALLBACK_DRIVER_EDGE_GEOMETRY: *word = ki::as_func(edge_geometry<N>); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
template <int N>
KtStatus driver_entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string(N == 0 ? "lines" : "other lines"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(driver_call_back<N>));
    default: return 0;
  }
}

_data colour_data(const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return d;
}

bool same_colour(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The style's neighbours: the driver module with two test drivers (the first
// current), a fake shading module and the two renderers. The hidden-line renderer
// reports one edge of each kind to the current driver, noting its colour then.
struct Neighbours : kitest::KernelUp {
  explicit Neighbours(bool hidden_line = true) {
    g_seen[0] = g_seen[1] = Seen{};
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    auto &shading = kitest::make_fake(5, "kishader");
    auto &wire = kitest::make_fake(10, "kirenwir");
    wire.on_execute = [this](KtNat32 id) {
      processes.push_back(0xA0000u | id);
      return 0u;
    };
    KiInstallModule(shading.entry());
    KiInstallModule(wire.entry());
    if (hidden_line) {
      hid = &kitest::make_fake(25, "kirenhid");
      hid->controls = {{0x190001u, ki::data_bits(0x0F0Fu)},
                       {0x190002u, ki::data_bits(0x1u)},
                       {0x190006u, ki::data_bool(1)},
                       {0x19001Au, ki::data_bits(0x400001u)}};
      hid->on_execute = [this](KtNat32 id) {
        processes.push_back(0x190000u | id);
        if (switch_driver) KiDriverSet(second);
        KiDriverEdgeFlag(nullptr, 0x2);
        KiDriverEdgeGeometry(nullptr, nullptr, nullptr);
        return status;
      };
      KiInstallModule(hid->entry());
    }
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
    first = KiDriverCreate(driver_entry<0>);
    second = KiDriverCreate(driver_entry<1>);
    KiDriverSet(first);
    flag_before = KiDriverGetCallBack(first, KI_CALLBACK_DRIVER_EDGE_FLAG);
    geometry_before = KiDriverGetCallBack(first, KI_CALLBACK_DRIVER_EDGE_GEOMETRY);
  }
  std::vector<std::string> control_calls() const {
    std::vector<std::string> out;
    for (const std::string &c : hid->calls)
      if (c.rfind("control-", 0) == 0) out.push_back(c);
    return out;
  }
  KtBitfield control(KtNat32 id) const { return hid->controls.at(id).value.bits; }
  KtStatus start_status = 0;
  kitest::FakeModule *hid = nullptr;
  _KtDriver *first = nullptr, *second = nullptr;
  KtFunc flag_before = nullptr, geometry_before = nullptr;
  std::vector<KtNat32> processes;
  bool switch_driver = false;
  KtStatus status = 0;
};

KtShader *make_style(std::initializer_list<std::pair<const char *, _data>> args) {
  KtShader *style = KiInterfaceCreate("vector");
  EXPECT_NE(style, nullptr);
  if (!style) return nullptr;
  for (const auto &[name, value] : args) EXPECT_EQ(KiShaderSetArg(style, name, &value), 0u) << name;
  return style;
}

const KtColour kBlack{0, 0, 0}, kRed{1, 0, 0};

TEST(VectorStyle, DefaultsDrawAWireframeInBlack) {
  Neighbours n;
  ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
  KtShader *style = make_style({});
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0xA0001u});
  ASSERT_EQ(g_seen[0].colours.size(), 1u);
  EXPECT_TRUE(same_colour(g_seen[0].colours[0], kBlack));
  EXPECT_TRUE(n.control_calls().empty()) << "no hidden-line control touched";
  EXPECT_EQ(KiDriverGetCallBack(n.first, KI_CALLBACK_DRIVER_EDGE_FLAG), n.flag_before);
  // The line colour is the driver's colour; "show all edges" off draws hidden lines.
  const _data red = colour_data(kRed);
  KiShaderSetArg(style, "line colour", &red);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_TRUE(same_colour(g_seen[0].colours.back(), kRed));
  KiShaderDestroy(style);
}

TEST(VectorStyle, HiddenLinesTakeTheLineColourAtEveryEdgeForTheRender) {
  for (bool switch_driver : {false, true}) {
    SCOPED_TRACE(switch_driver ? "another driver became current" : "the same driver");
    Neighbours n;
    ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
    n.switch_driver = switch_driver;
    KtShader *style = make_style({{"show all edges", ki::data_bool(0)}, {"line colour", colour_data(kRed)}});
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    EXPECT_EQ(n.processes, std::vector<KtNat32>{0x190001u});
    Seen &first = g_seen[0];
    if (!switch_driver) {
      // Each edge reported reached our call-backs, which set the line colour.
      EXPECT_TRUE(first.edges.empty()) << "the saved call-backs are not called";
      ASSERT_EQ(first.colours.size(), 3u);
      EXPECT_TRUE(same_colour(first.colours[0], kRed));
      EXPECT_TRUE(same_colour(first.colours[1], kRed));
    } else {
      EXPECT_EQ(g_seen[1].edges, (std::vector<std::string>{"flag", "geometry"})) << "not patched";
      EXPECT_TRUE(g_seen[1].colours.empty());
    }
    // Afterwards: the call-backs of the patched driver are its own again, and black.
    EXPECT_EQ(KiDriverGetCallBack(n.first, KI_CALLBACK_DRIVER_EDGE_FLAG), n.flag_before);
    EXPECT_EQ(KiDriverGetCallBack(n.first, KI_CALLBACK_DRIVER_EDGE_GEOMETRY), n.geometry_before);
    ASSERT_FALSE(first.colours.empty());
    EXPECT_TRUE(same_colour(first.colours.back(), kBlack));
    KiDriverEdgeFlag(n.first, 0x1);
    EXPECT_EQ(first.edges.back(), "flag");
    KiShaderDestroy(style);
  }
}

TEST(VectorStyle, HiddenLineControlsAreSetForTheRenderAndPutBack) {
  Neighbours n;
  ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
  KtBitfield during[4] = {};
  n.hid->on_execute = [&](KtNat32) {
    during[0] = n.control(0x190001u);
    during[1] = n.control(0x190002u);
    during[2] = n.hid->controls.at(0x190006u).value.boolean;
    during[3] = n.control(0x19001Au);
    return 0u;
  };
  // Defaults otherwise: "ignore edges" 0xF010, "visible edges" 0x8, no intersections,
  // marked edges excluded.
  KtShader *style = make_style({{"show all edges", ki::data_bool(0)}, {"edge rendering flags", ki::data_bits(0)}});
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(during[0], 0xFFFF0FEFu);
  EXPECT_EQ(during[1], 0x8u);
  EXPECT_EQ(during[2], 0u);
  EXPECT_EQ(during[3], 0x400000u) << "0x400001 is not the exact value";
  EXPECT_EQ(n.control(0x190001u), 0x0F0Fu);
  EXPECT_EQ(n.control(0x190002u), 0x1u);
  EXPECT_EQ(n.hid->controls.at(0x190006u).value.boolean, 1u);
  EXPECT_EQ(n.control(0x19001Au), 0x400001u);
  EXPECT_EQ(KiDriverGetCallBack(n.first, KI_CALLBACK_DRIVER_EDGE_FLAG), n.flag_before) << "flags 0: not replaced";
  // "exclude marked edges" off: 0x400001 is left alone, only 0x400000 is cleared.
  const _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(style, "exclude marked edges", &off), 0u);
  n.hid->calls.clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(during[3], 0x400001u);
  for (const std::string &c : n.control_calls()) EXPECT_NE(c, "control-set 0x19001a");
  n.hid->controls[0x19001Au] = ki::data_bits(0x400000u);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(during[3], 0u);
  EXPECT_EQ(n.control(0x19001Au), 0x400000u);
  // A failed process is the style's status, and the controls still go back.
  n.hid->on_execute = [](KtNat32) { return 0x20000006u; };
  EXPECT_EQ(KiRenderStyleExecute(style), 0x20000006u);
  EXPECT_EQ(n.control(0x190001u), 0x0F0Fu);
  KiShaderDestroy(style);
}

TEST(VectorStyle, WithoutTheHiddenLineModuleAWireframeIsDrawn) {
  Neighbours n(false);
  ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
  KtShader *style = make_style({{"show all edges", ki::data_bool(0)}, {"line colour", colour_data(kRed)}});
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0xA0001u});
  ASSERT_EQ(g_seen[0].colours.size(), 1u);
  EXPECT_TRUE(same_colour(g_seen[0].colours[0], kRed));
  EXPECT_EQ(KiDriverGetCallBack(n.first, KI_CALLBACK_DRIVER_EDGE_FLAG), n.flag_before);
  KiShaderDestroy(style);
}

}  // namespace
