// The settings controller's materials dialog: the finish, bumps and reflectance of
// the host materials on the two sides of the selected faces, with a live preview.
// The preview renders on its own thread, which only posts to the main queue; the
// image view is filled there, one drawing at a time.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "my_convert.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "ui/my_hash_tables.hpp"
#include "window/my_dialog_helpers.hpp"

namespace {

// Loads the host materials of two ids into the shared materialHelper, lets the dialog's controls
// edit them, and writes them back on OK. showMaterials fills both sides, builds a fresh preview
// and runs the modal window; choosing a side copies its values into the controls, and each later
// edit goes into that side and renders the preview again. Finished rows come back through
// matPreviewDrawFunc, which posts materialDrawFunc to the main queue. OK and Cancel both take the
// preview down before ending the modal, and Cancel writes nothing.
constexpr const char *kDefaultMaterial = "Default Material";
constexpr const char *kDefaultFinish = "Matte";
// The preview is drawn inside the image view's frame, this much smaller each way.
constexpr double kPreviewInset = 10;

using dialogs::copy_bounded;
using dialogs::set_grey;

// The match is exact, case included. The result also serves as the combo's selection, since
// showMaterials inserts the finishes in the same order; -1 means that no finish has this name.
int finish_index(const char *finish) {
  const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
  for (int i = 0; i < t.GetNumFinishes(); ++i)
    if (const char *name = t.GetFinishName(i); name && std::strcmp(name, finish) == 0) return i;
  return -1;
}

// The host takes one signed number, so the direction of the bumps travels in the sign: bumpiness
// 40 with reverseBumps set is sent as -40.
void write_to_host(int id, const tMaterialProps &p) {
  Corvane::setMaterial(id, p.finish, p.reverseBumps ? -p.bumpiness : p.bumpiness, p.reflectance,
                       ovApplicationInfo::instance().settingsVersion);
}

}  // namespace

materialHelper &materialHelper::instance() {
  static materialHelper *h = new materialHelper();
  return *h;
}

// Without withName the name already read from the host stays while the settings fall back to the
// defaults. hostId is left alone in both cases.
void materialHelper::reset(Side &side, bool withName) {
  if (withName) copy_bounded(side.name, sizeof side.name, kDefaultMaterial);
  side.bumpiness = 1;
  copy_bounded(side.finish, sizeof side.finish, kDefaultFinish);
  side.reflectance = 100;
  side.reverseBumps = false;
  side.layerMaterial = nullptr;
}

void CVController::setMaterialTextEnabled(bool on) {
  set_grey(on, {&materialTextBumpiness, &materialTextFinish, &materialTextReverseBumps, &materialTextRough,
                &materialTextSmooth});
}

void CVController::materialSetReflectanceControls(bool on) {
  materialReflectanceSlider.enabled = on;
  set_grey(on, {&materialReflectanceText1, &materialReflectanceText2, &materialReflectanceText3});
}

// One side from the host model: its stored settings, then its converted material's.
void CVController::showMaterialSide(materialHelper::Side &side, int id, ui::Button &button) {
  // Stored before the early return, because materialOKAction reads it to decide whether this side
  // is written; a negative id must get there too.
  side.hostId = id;
  if (id < 0) {
    button.title = locTranslate(kDefaultMaterial);
    button.enabled = false;
    materialHelper::reset(side, true);
    return;
  }
  char name[257] = "";
  tMaterialProps props;
  int found = 0;
  const CComPtr<ISkpMaterial> m = TemplateEngineWrapper::instance().GetMaterialInfo(id, name, &props, &found);
  if (m) copy_bounded(side.name, sizeof side.name, name);
  side.bumpiness = props.bumpiness;
  side.reflectance = props.reflectance;
  copy_bounded(side.finish, sizeof side.finish, props.finish);
  // Has to follow the copies above: when no stored settings were found, it replaces what they
  // brought with the defaults and keeps the name.
  if (!found) materialHelper::reset(side, false);
  if (m) {
    ovExecutionEngine::instance().WriteMaterial(m.get());
    side.layerMaterial = ovMaterialManager::instance().GetItemFromId(static_cast<unsigned>(id)).get();
    // A converted material overrides the stored bumpiness and reflectance, and even the defaults
    // just set; the finish stays as it was. Without one, the values above stand.
    if (const ovMaterial *layer = side.layerMaterial) {
      side.reverseBumps = layer->bumpiness < 0;
      // The layer holds signed fractions, the dialog whole percents with the direction apart: -0.5
      // gives reverseBumps true and bumpiness 50. The cast drops any remaining fraction.
      side.bumpiness = std::abs(static_cast<int>(layer->bumpiness * 100));
      side.reflectance = static_cast<int>(layer->reflectance * 100);
    }
  }
  button.enabled = true;
  button.title = side.name;
}

void CVController::showMaterials(int frontId, int backId) {
  materialHelper &h = materialHelper::instance();
  if (materialSettingsNeedsReset) {
    const TemplateEngineWrapper &t = TemplateEngineWrapper::instance();
    materialFinishCombo.items.clear();
    for (int i = 0; i < t.GetNumFinishes(); ++i) {
      // A finish without a name still gets an entry, so that a combo index remains the finish
      // index that materialFinishAction passes to GetFinishName.
      const char *name = t.GetFinishName(i);
      materialFinishCombo.insertAt(i, locTranslate(name ? name : ""));
    }
    materialFinishCombo.selected = 0;
    materialSettingsNeedsReset = false;
  }
  // The helper outlives the dialog, so values of an earlier run are cleared first.
  // showMaterialSide sets reverseBumps only from a converted material; without this reset an old
  // flag could stay on a side that has none.
  h.resetFrontMaterial(true);
  h.resetBackMaterial(true);
  showMaterialSide(h.front, frontId, materialFrontButton);
  showMaterialSide(h.back, backId, materialBackButton);
  materialSetReflectanceControls(false);
  // With one material on both sides there is a single set of values to edit, so only the front can
  // be chosen; materialOKAction then writes it once.
  if (frontId == backId) materialBackButton.enabled = false;

  materialCleanupPreview();
  matPreview = std::make_unique<cMatPreview>();
  matPreview->SetDims(static_cast<int>(materialImageView.frame.width - kPreviewInset),
                      static_cast<int>(materialImageView.frame.height - kPreviewInset));
  matPreview->SetDrawFunc(matPreviewDrawFunc, this);
  matPreview->Prepare();

  // No side is chosen at first, so the editing controls below stay disabled until
  // selectMaterialSide turns them on and asks for the first render.
  h.current = materialHelper::kNoSide;
  materialFrontButton.on = materialBackButton.on = false;
  materialBumpinessSlider.value = 0;
  materialBumpinessSlider.enabled = false;
  materialFinishCombo.selected = 0;
  materialFinishCombo.enabled = false;
  materialReverseBumpsCheck.state = false;
  materialReverseBumpsCheck.enabled = false;
  setMaterialTextEnabled(false);
  ui::runModal(materialAttributesWindow);
}

// Order matters here: current is set first because materialUpdatePreview picks its side by it, and
// the combo is set before materialUpdateFinishReflectanceEnabled, which reads the selection and
// not the side.
void CVController::selectMaterialSide(int which) {
  materialHelper &h = materialHelper::instance();
  h.current = which;
  const materialHelper::Side &side = which == materialHelper::kFrontSide ? h.front : h.back;
  materialBumpinessSlider.value = side.bumpiness;
  materialReflectanceSlider.value = side.reflectance;
  materialFinishCombo.selected = finish_index(side.finish);
  materialFrontButton.on = which == materialHelper::kFrontSide;
  materialBackButton.on = which == materialHelper::kBackSide;
  materialBumpinessSlider.enabled = materialFinishCombo.enabled = materialReverseBumpsCheck.enabled = true;
  materialReverseBumpsCheck.state = side.reverseBumps;
  setMaterialTextEnabled(true);
  materialUpdateFinishReflectanceEnabled();
  materialUpdatePreview();
}

void CVController::materialFrontSelectAction() { selectMaterialSide(materialHelper::kFrontSide); }
void CVController::materialBackSelectAction() { selectMaterialSide(materialHelper::kBackSide); }

// Edits go to the back side while no side is chosen.
materialHelper::Side &CVController::editedMaterialSide() {
  materialHelper &h = materialHelper::instance();
  return h.current == materialHelper::kFrontSide ? h.front : h.back;
}

void CVController::materialFinishAction() {
  materialUpdateFinishReflectanceEnabled();
  // An index without a name leaves the side's finish unchanged, though the preview is still
  // rendered again.
  if (const char *name = TemplateEngineWrapper::instance().GetFinishName(materialFinishCombo.selected))
    copy_bounded(editedMaterialSide().finish, materialHelper::kNameSize, name);
  materialUpdatePreview();
}

void CVController::materialBumpinessSliderAction() {
  // The slider gives the strength only; the direction stays in reverseBumps until the preview or
  // the host needs a signed value.
  editedMaterialSide().bumpiness = materialBumpinessSlider.intValue();
  materialUpdatePreview();
}

void CVController::materialReflectanceSliderAction() {
  editedMaterialSide().reflectance = materialReflectanceSlider.intValue();
  materialUpdatePreview();
}

void CVController::materialReverseBumpsAction() {
  editedMaterialSide().reverseBumps = materialReverseBumpsCheck.state;
  materialUpdatePreview();
}

// Whether a finish has reflectance is asked of a throwaway material with id -1, so no real
// material changes. The ref pointer drops it on return.
void CVController::materialUpdateFinishReflectanceEnabled() {
  ovRefPtr<ovMaterial> probe(new ovMaterial(-1));
  const char *name = TemplateEngineWrapper::instance().GetFinishName(materialFinishCombo.selected);
  probe->hasFinish = name != nullptr;
  probe->setFinish(name ? name : "");
  materialSetReflectanceControls(probe->hasReflectance());
}

void CVController::materialUpdatePreview() {
  if (!matPreview) return;
  const materialHelper &h = materialHelper::instance();
  const materialHelper::Side &side = h.current == materialHelper::kFrontSide ? h.front : h.back;
  // The side's converted material, null for a default side, is the base and the dialog's values
  // are laid over it, so edits show before anything is written to the host.
  matPreview->SetOrvalisMaterial(side.layerMaterial)
      .SetFinish(side.finish)
      .SetBumpiness(side.reverseBumps ? -side.bumpiness : side.bumpiness)
      .SetReflectance(side.reflectance)
      .Render(true);
}

std::int32_t CVController::matPreviewDrawFunc(void *controller, eDrawFuncEvent event) {
  if (event != kDrawFuncRows) return 0;  // a render's start and end need nothing here
  auto *k = static_cast<CVController *>(controller);
  // The controller may be gone by the time the queue runs this. The weak pointer is tested inside
  // the posted call, before k is used, because a test made here on the render thread would prove
  // nothing about that later moment.
  ui::MainQueue::instance().post([k, alive = std::weak_ptr<int>(k->alive_)] {
    if (!alive.expired()) k->materialDrawFunc();
  }, "materialDrawFunc");
  return 0;
}

void CVController::materialDrawFunc() {
  // A draw that arrives while another is under way is dropped, not nested.
  if (materialDrawing_.exchange(true)) return;
  ui::Picture &p = materialImageView.image;
  // A posted draw can run after materialCleanupPreview, hence the null test. The redraw is counted
  // only when an image was copied.
  if (matPreview && matPreview->CopyImage(&p.rgba, &p.width, &p.height)) ++materialImageView.redraws;
  materialDrawing_.store(false);
}

// The render is stopped before its object is destroyed, and the picture is emptied with it. A
// second call finds no preview and does nothing.
void CVController::materialCleanupPreview() {
  if (!matPreview) return;
  matPreview->TerminateRender();
  materialImageView.image = ui::Picture{};
  matPreview.reset();
}

void CVController::materialOKAction() {
  materialCleanupPreview();
  ui::abortModal();
  const materialHelper &h = materialHelper::instance();
  const auto write = [this](const materialHelper::Side &side) {
    tMaterialProps p;
    copy_bounded(p.finish, sizeof p.finish, side.finish);
    p.bumpiness = side.bumpiness;
    p.reverseBumps = side.reverseBumps;
    p.reflectance = side.reflectance;
    // The writeMaterial hook, when set, replaces the host write. It gets the bumpiness unsigned
    // with the flag beside it, while write_to_host folds the two into one number.
    if (writeMaterial) writeMaterial(side.hostId, p);
    else write_to_host(side.hostId, p);
  };
  // Material 0 is a host material like any other; below 0 is the host's default.
  if (h.front.hostId >= 0) write(h.front);
  // Equal ids are written once, from the front: 3 and 3 make one write, -1 and 0 write only the
  // back.
  if (h.back.hostId != h.front.hostId && h.back.hostId >= 0) write(h.back);
  if (ovRenderManager *rm = ovRenderManager::instance()) rm->sceneRendered = false;
}

// The edits stay in the helper, but the next showMaterials resets both sides before reading the
// host again.
void CVController::materialCancelAction() {
  materialCleanupPreview();
  ui::abortModal();
}
