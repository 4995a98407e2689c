// The session manager's module entry: the kernel's queries, the module's initialise,
// update, purge and terminate over its file modules, and the start that brings the
// session manager up from its data folder.

#include <cstring>

#include "ki_build.h"
#include "ki_module.hpp"
#include "sn_archive_entity.h"
#include "api/sn_controls.h"
#include "shading/sn_ctlif.h"
#include "shading/sn_decal.h"
#include "sn_entry.h"
#include "lights/sn_light.h"
#include "views/sn_sview_roads.h"
#include "lights/sn_light_prim.h"
#include "geom/sn_geom.h"
#include "scene/sn_primitive.h"
#include "scene/sn_pgeom.h"
#include "scene/sn_plugin.h"
#include "scene/sn_rpcnt.h"
#include "scene/sn_primlist.h"
#include "services/sn_progress.h"
#include "radiosity/sn_radio.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_scene.h"
#include "views/sn_session_view.h"  // session views
#include "views/sn_mouse.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"  // -- shading entities
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sn_persist.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shading/sn_shader_desc.h"
#include "thumb/sn_thumb.h"
#include "views/sn_render_queue.h"
#include "kishaddb.h"

namespace {

// In-progress marks, kept in the module's state word beside kSnStateInitialised and
// kSnStateStarted. A lifecycle call that finds its own mark already set returns 0 at once, so a
// file module that calls back into the same step cannot start it a second time.
constexpr KtNat32 kInInitialise = 0x01000000u, kInUpdate = 0x02000000u, kInPurge = 0x04000000u,
                  kInTerminate = kSnStateInTerminate;
constexpr KtNat32 kStartProgressId = 0x170100u;
constexpr KtNat32 kStartProgressMessage = 606;
constexpr KtNat32 kAccessAll = 0x3FFu;

// The plug-ins manager (module 164), reached through its call-backs when it is there.
constexpr KtNat32 kPlugInsModule = 164;
constexpr KtNat32 kPlugInsInitialise = 0xA40001u, kPlugInsLoad = 0xA40003u, kPlugInsCommit = 0xA4001Bu;
// Controls of other modules set at the end of the start.
constexpr KtNat32 kFacetModule = 13, kFacetGeneratorMode = 0xD0008u, kViewCameraPreserve = 0x90007u;
// The real-time OpenGL renderer (module 111) with its driver module (116), and the
// driver's mode control.
constexpr KtNat32 kOpenGLRenderer = 111, kOpenGLDriver = 116, kOpenGLDriverMode = 0x740001u;

constexpr const char kBanner[] = "RAVD 7.74.3 (release)   Built for x86_64 Linux";
constexpr const char kCodeType[] = "LX64";

// Stands in for a step that a file module does not have. The loops over kFileModules call each
// pointer without a null test, so a row must never hold a null function.
KtStatus journ_nothing(void) { return 0; }

// One row of the table below. All three functions must be callable without arguments; one that
// needs an argument goes in as a captureless lambda, as the geom row does, which also fetches its
// context afresh at each call rather than when the table is built.
struct FileModule {
  const char *stem;
  KtStatus (*initialise)(void);
  KtStatus (*purge)(void);
  KtStatus (*terminate)(void);
};

// The file modules, in initialise order; terminate walks them backwards. The
// controls of the several units that keep settings only have a row of their own
// after the application context.
constexpr FileModule kFileModules[] = {
    {"thred", ks_sn_thred_initialise, ks_sn_thred_purge, ks_sn_thred_terminate},
    {"queue", ks_sn_queue_initialise, ks_sn_queue_purge, ks_sn_queue_terminate},
    {"notfy", ks_sn_notfy_initialise, ks_sn_notfy_purge, ks_sn_notfy_terminate},
    {"strng", ks_sn_strng_initialise, ks_sn_strng_purge, ks_sn_strng_terminate},
    {"journ", journ_nothing, journ_nothing, journ_nothing},
    {"geom", [] { return ks_sn_geom_initialise(ks_sn_geom_context()); },
     [] { return ks_sn_geom_purge(ks_sn_geom_context()); }, [] { return ks_sn_geom_terminate(ks_sn_geom_context()); }},
    {"udata", ks_sn_udata_initialise, ks_sn_udata_purge, ks_sn_udata_terminate},
    {"msgs", ks_sn_msgs_initialise, ks_sn_msgs_purge, ks_sn_msgs_terminate},
    {"plist", ks_sn_plist_initialise, ks_sn_plist_purge, ks_sn_plist_terminate},
    {"shade", ks_sn_shade_initialise, ks_sn_shade_purge, ks_sn_shade_terminate},
    {"defio", ks_sn_defio_initialise, ks_sn_defio_purge, ks_sn_defio_terminate},
    {"exefw", ks_sn_exefw_initialise, ks_sn_exefw_purge, ks_sn_exefw_terminate},
    {"utils", ks_sn_utils_initialise, ks_sn_utils_purge, ks_sn_utils_terminate},
    {"appl", ks_sn_appl_initialise, ks_sn_appl_purge, ks_sn_appl_terminate},
    {"ctrl", ks_sn_controls_initialise, journ_nothing, ks_sn_controls_terminate},
    {"orien", ks_sn_orien_initialise, ks_sn_orien_purge, ks_sn_orien_terminate},
    {"mask", ks_sn_mask_initialise, ks_sn_mask_purge, ks_sn_mask_terminate},
    {"tree", ks_sn_tree_initialise, ks_sn_tree_purge, ks_sn_tree_terminate},
    {"shdes", ks_sn_shdes_initialise, ks_sn_shdes_purge, ks_sn_shdes_terminate},
    {"lprim", ks_sn_lprim_initialise, ks_sn_lprim_purge, ks_sn_lprim_terminate},
    {"dir", ks_sn_dir_initialise, ks_sn_dir_purge, ks_sn_dir_terminate},
    {"prim", ks_sn_prim_initialise, ks_sn_prim_purge, ks_sn_prim_terminate},
    {"ref", ks_sn_ref_initialise, ks_sn_ref_purge, ks_sn_ref_terminate},
    {"sess", ks_sn_sess_initialise, ks_sn_sess_purge, ks_sn_sess_terminate},
    {"schem", ks_sn_schem_initialise, ks_sn_schem_purge, ks_sn_schem_terminate},
    {"view", ks_sn_view_initialise, ks_sn_view_purge, ks_sn_view_terminate},
    {"sview", ks_sn_sview_initialise, ks_sn_sview_purge, ks_sn_sview_terminate},
    {"mouse", ks_sn_mouse_initialise, ks_sn_mouse_purge, ks_sn_mouse_terminate},
    {"arciv", ks_sn_arciv_initialise, ks_sn_arciv_purge, ks_sn_arciv_terminate},
    {"mat", ks_sn_mat_initialise, ks_sn_mat_purge, ks_sn_mat_terminate},
    {"light", ks_sn_light_initialise, ks_sn_light_purge, ks_sn_light_terminate},
    {"fgbg", ks_sn_fgbg_initialise, ks_sn_fgbg_purge, ks_sn_fgbg_terminate},
    {"scene", ks_sn_scene_initialise, ks_sn_scene_purge, ks_sn_scene_terminate},
    {"texsp", ks_sn_texsp_initialise, ks_sn_texsp_purge, ks_sn_texsp_terminate},
    {"envmp", ks_sn_envmp_initialise, ks_sn_envmp_purge, ks_sn_envmp_terminate},
    {"style", ks_sn_style_initialise, ks_sn_style_purge, ks_sn_style_terminate},
    {"radrc", ks_sn_radrc_initialise, ks_sn_radrc_purge, ks_sn_radrc_terminate},
    {"radio", ks_sn_radio_initialise, ks_sn_radio_purge, ks_sn_radio_terminate},
    {"decal", ks_sn_decal_initialise, ks_sn_decal_purge, ks_sn_decal_terminate},
    {"thumb", ks_sn_thumb_initialise, ks_sn_thumb_purge, ks_sn_thumb_terminate},
    {"unknw", ks_sn_unknw_initialise, ks_sn_unknw_purge, ks_sn_unknw_terminate},
    {"rpcnt", ks_sn_rpcnt_initialise, ks_sn_rpcnt_purge, ks_sn_rpcnt_terminate},
    {"vwcfg", ks_sn_vwcfg_initialise, ks_sn_vwcfg_purge, ks_sn_vwcfg_terminate},
    {"plug", ks_sn_plug_initialise, ks_sn_plug_purge, ks_sn_plug_terminate},
    {"pgeom", ks_sn_pgeom_initialise, ks_sn_pgeom_purge, ks_sn_pgeom_terminate},
    {"post", ks_sn_post_initialise, ks_sn_post_purge, ks_sn_post_terminate},
    {"tone", ks_sn_tone_initialise, ks_sn_tone_purge, ks_sn_tone_terminate},
    {"control_if", ks_sn_control_if_initialise, ks_sn_control_if_purge, ks_sn_control_if_terminate},
};
// Counted from the table, so a new row takes part in initialise, purge and terminate without
// further edits. An update function has to be added to kUpdates separately.
constexpr size_t kFileModuleCount = sizeof kFileModules / sizeof kFileModules[0];

// The file modules with an update function, in update order.
constexpr KtStatus (*kUpdates[])(void) = {
    ks_sn_strng_update, ks_sn_msgs_update,  ks_sn_plist_update, ks_sn_shade_update, ks_sn_exefw_update,
    ks_sn_utils_update, ks_sn_tree_update,  ks_sn_prim_update,  ks_sn_view_update,  ks_sn_sview_update,
    ks_sn_mouse_update, ks_sn_mat_update,   ks_sn_light_update, ks_sn_scene_update, ks_sn_radrc_update,
    ks_sn_radio_update, ks_sn_thumb_update, ks_sn_rpcnt_update, ks_sn_vwcfg_update, ks_sn_pgeom_update};

// Dereferences the module record without a test, so callers must know that the record exists:
// either they have checked ks_sn_module() or ks_sn_vars_initialise has just succeeded.
std::atomic<KtNat32> &state_word() { return ks_sn_module()->state_word; }

// The re-entry guard of the state word: restores the remembered word on every exit.
class StateGuard {
 public:
  // The word is remembered before the bit goes in. Since the destructor puts the whole word back
  // and not just this bit, any other state bit changed while a guard is alive is lost again;
  // lasting changes belong before the guard or after its scope.
  explicit StateGuard(KtNat32 bit) : saved_(state_word()) { state_word() |= bit; }
  ~StateGuard() {
    // The record may have gone while the guard was alive, and then there is no word to restore.
    if (ks_sn_module()) state_word() = saved_;
  }
  StateGuard(const StateGuard &) = delete;
  StateGuard &operator=(const StateGuard &) = delete;

 private:
  KtNat32 saved_;
};

// Takes down rows count-1 to 0, the last one up first. With count 3 it visits 2, 1, 0; with 0 it
// does nothing, as the test comes before the decrement takes effect in the body. The statuses are
// dropped.
void terminate_first(size_t count) {
  for (size_t i = count; i-- > 0;) kFileModules[i].terminate();
}

// Without the plug-ins manager there is nothing to load: 0.
KtStatus plug_ins_call(KtNat32 id) {
  // KiModuleIsInitialised answers 0 for a module that is up, so any other answer means there is no
  // manager to call. A manager that is up but lacks the call-back is a different case and gives
  // kSnBad.
  if (KiModuleIsInitialised(kPlugInsModule, 0) != 0) return 0;
  auto f = reinterpret_cast<KtStatus (*)(void)>(KiCallBackGet(id));
  return f ? f() : kSnBad;
}

// The status of the set is not looked at, so a control that is refused does not disturb the start.
void set_bool_control(KtNat32 id) {
  _data v = ki::data_bool(1);
  KiControlSet(id, &v);
}

// The session-view execution binds the real-time OpenGL renderer when both of its
// modules are up.
bool opengl_renderer_bound() {
  return KiModuleIsInitialised(kOpenGLRenderer, 0) == 0 && KiModuleIsInitialised(kOpenGLDriver, 0) == 0;
}

// A bound renderer's driver that reads 0 is switched to mode 1.
void set_opengl_driver_mode() {
  if (!opengl_renderer_bound()) return;
  _data mode = ki::data_none();
  // Both a control that cannot be read and a mode other than 0 end here, so a mode chosen earlier,
  // say 2, is kept.
  if (KiControlGet(kOpenGLDriverMode, &mode) != 0 || mode.value.nat32 != 0) return;
  _data one = ki::data_nat32(1);
  // The value is built as a natural number and then retagged, because the control is set as an
  // enumeration.
  one.type = KI_TYPE_ENUM;
  KiControlSet(kOpenGLDriverMode, &one);
}

// Prototype names within the shader class "interface". The start hands each to
// sn_conf_load_shader, which searches by this exact text, so the spelling has to match the
// registered prototype.
const char *kBuiltinInterfaces[] = {"light studio",         "scene",           "material",
                                    "scenery",              "rendering controller",
                                    "GI controller",        "post process controller",
                                    "radiosity controller", "render controller",
                                    "tone map controller",  "primitive attributes",
                                    "primitive flags",      "primitive flags"};

}  // namespace

/* ---- the journal hooks ------------------------------------------------------------------------------- */

KtStatus ks_sn_journal_gstring(const char *) { return 0; }
KtStatus ks_sn_journal_entity_type(KtNat32) { return 0; }
KtStatus ks_sn_journal_mask(_KtMask) { return 0; }

/* ---- the module's lifecycle ------------------------------------------------------------------------------ */

KtStatus ks_sn_module_initialise(void) {
  // Modules that must be up before anything here is built. The first non-zero answer is handed
  // back, whether or not it counts as a failure, and nothing has been allocated by then.
  static constexpr KtNat32 kNeeded[] = {9, 79, 112, 150};
  for (KtNat32 module : kNeeded) {
    const KtStatus s = KiModuleIsInitialised(module, 1);
    if (KI_FAILED(s) || s) return s;
  }
  return ks_sn_module_bring_up();
}

KtStatus ks_sn_module_bring_up(void) {
  // A nested call made while the file modules are being initialised counts as done. The record is
  // tested first because on a first initialise there is no state word to read.
  if (ks_sn_module() && (state_word() & kInInitialise)) return 0;
  KtStatus s = ks_sn_vars_initialise();
  if (KI_FAILED(s)) return s;
  {
    // The inner scope ends before the failure path below, so the guard has written the state word
    // back while the record still exists.
    StateGuard guard(kInInitialise);
    for (size_t i = 0; i < kFileModuleCount; ++i) {
      s = kFileModules[i].initialise();
      // The row that failed is not terminated, only those before it. If "strng" (row 3) fails,
      // then "notfy", "queue" and "thred" go down in that order, and the failed status is what the
      // caller gets.
      if (KI_FAILED(s)) {
        // Those already up go down again, so that a later initialise starts afresh.
        terminate_first(i);
        break;
      }
    }
  }
  if (KI_FAILED(s)) {
    ks_sn_vars_terminate();
    return s;
  }
  // The schema goes on top of the elements the file modules declared; what the archive
  // module refuses of it changes nothing here.
  ks_sn_define_xml_schema();
  // Set after the guard's scope has closed; inside it, the restored word would wipe the bit out.
  // ks_sesman_initialise refuses to run without it.
  state_word() |= kSnStateInitialised;
  return 0;
}

KtStatus ks_sn_module_update(void) {
  KtSnModule *m = ks_sn_module();
  // Before the start has finished there is nothing to update, and that counts as success.
  // ks_sesman_initialise sets the started bit for a moment to get its own first update past this
  // test.
  if (!m || !(m->state_word & kSnStateStarted) || (m->state_word & kInUpdate)) return 0;
  StateGuard guard(kInUpdate);
  for (auto update : kUpdates) {
    const KtStatus s = update();
    if (KI_FAILED(s)) return s;
  }
  // Comes last, so the public calls are registered only after every update has gone through; a
  // failing update returns before this and the next update tries again.
  const KtStatus s = ks_sn_register_vm_stubs();
  return KI_FAILED(s) ? s : 0;
}

KtStatus ks_sn_module_purge(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || !(m->state_word & kSnStateStarted) || (m->state_word & kInPurge)) return 0;
  StateGuard guard(kInPurge);
  // The module's own variables are purged first, then the file modules in initialise order. The
  // loop condition stops at the first failure and keeps its status.
  KtStatus s = ks_sn_vars_purge();
  for (size_t i = 0; !KI_FAILED(s) && i < kFileModuleCount; ++i) s = kFileModules[i].purge();
  return KI_FAILED(s) ? s : 0;
}

KtStatus ks_sn_module_terminate(void) {
  KtSnModule *m = ks_sn_module();
  if (!m) return 0;
  // Cleared before the guard remembers the word, so the bit stays off after the guard restores it,
  // and also when a file module fails and the function returns early.
  m->state_word &= ~kSnStateStarted;
  if (m->state_word & kInTerminate) return 0;
  {
    StateGuard guard(kInTerminate);
    if (KtApplContext *c = ks_sn_appl()) ks_sn_flags_set(&c->access_mode, kAccessAll);
    // The render queue goes first (its worker may still render), then the others in
    // the reverse of their initialise order.
    KtStatus s = ks_sn_queue_terminate();
    if (KI_FAILED(s)) return s;
    for (size_t i = kFileModuleCount; i-- > 0;) {
      // The queue has its own row in the table and is already down; comparing the function pointer
      // keeps it from being terminated twice.
      if (kFileModules[i].terminate == ks_sn_queue_terminate) continue;
      s = kFileModules[i].terminate();
      if (KI_FAILED(s)) return s;
    }
  }
  // Runs after the guard's scope, as does the removal of the variables, so the guard never has to
  // write to a record that has been torn down.
  ks_sn_forget_vm_stubs();
  return ks_sn_vars_terminate();
}

/* ---- the start ---------------------------------------------------------------------------------------------- */

KtStatus sn_conf_load_shader(const char *class_name, const char *prototype_name) {
  const char *pair[2] = {class_name, prototype_name};
  if (ks_sn_shade_get_index(2, pair)) return 0;
  const KtNat32 class_index = ks_sn_shade_get_index(1, pair);
  const KtSnShadeEntry *c = class_index ? sn_shade_table_lookup(class_index, kShadeClass) : nullptr;
  if (!c || !c->word) return KI_SESMAN_STATUS_UNREAD;
  void *prototype = KiShaderPrototypeFindFromName(c->word, prototype_name);
  if (!prototype) return KI_SESMAN_STATUS_UNREAD;
  return KsShaderTableModify(prototype, 1);
}

// Brings the session manager into use after ks_sn_module_bring_up has succeeded; a second call
// after a complete start returns 0. Shader tables and a first update must succeed. If either
// fails, the archives and plug-ins are skipped and the started bit stays clear, so the start can
// be called again.
KtStatus ks_sesman_initialise(KtNat32 flags) {
  KtSnModule *m = ks_sn_module();
  if (!m || !(m->state_word & kSnStateInitialised)) return KI_STATUS_NOT_STARTED;
  if (m->state_word & kSnStateStarted) return 0;
  if (KtApplContext *c = ks_sn_appl(); c && (flags & KI_SESMAN_NO_DIAGNOSTIC_HANDLER))
    c->saved_diagnostic_handler = reinterpret_cast<KtFunc>(uintptr_t{2});
  ks_sn_appl_update();
  if (flags & KI_SESMAN_NO_PROGRESS_HANDLER) m->notify.saved_progress_hook = 2;
  ks_sn_notfy_update();

  // From here on every way out has to pop what this pushes: the message failure does so itself,
  // the rest goes through the pop at the end. The plug-ins block below pushes and pops a level of
  // its own.
  KtStatus status = ks_sn_ravd_file_push(1);
  if (KI_FAILED(status)) return status;
  status = ks_sn_appl_load_messages();
  if (KI_FAILED(status)) {
    ks_sn_ravd_file_pop();
    return status;
  }
  const KtNat32 progress_flags = (flags & KI_SESMAN_SHOW_PROGRESS) ? 9u : 0x10009u;
  // A progress display that cannot be opened does not stop the start; it is only remembered, so
  // that the end is not sent for one that never began.
  const bool progress =
      !KI_FAILED(ks_sn_progress_begin(nullptr, kStartProgressId, progress_flags, kStartProgressMessage));

  ks_sn_register_builtin_interfaces();
  status = ks_sn_shade_load_tables((flags & KI_SESMAN_TEXT_SHADER_TABLE) ? 1 : 0);
  if (!KI_FAILED(status)) {
    // The statuses are ignored on purpose of the flow: a prototype this system lacks leaves its
    // name out of the table and the start goes on.
    sn_conf_load_shader("texture space", "st layout");
    for (const char *name : kBuiltinInterfaces) sn_conf_load_shader("interface", name);

    // ks_sn_module_update does nothing without the started bit, so the bit is lent for this one
    // update. The earlier word is then put back, because the archives and plug-ins are still to
    // come and a failed update must not leave the module started.
    const KtNat32 before = m->state_word;
    m->state_word |= kSnStateStarted;
    status = ks_sn_utils_update() | ks_sn_module_update();
    m->state_word = before;
  }
  if (!KI_FAILED(status)) {
    // Collects the plug-in statuses by OR, so the result shows that some step answered non-zero
    // but not which one. The commit's answer is left out, and without a plug-ins manager each call
    // adds 0.
    KtStatus accumulated = 0;
    KtApplContext *c = ks_sn_appl();
    if (flags & KI_SESMAN_LOAD_DEFAULTS) ks_sn_appl_load_defaults_archive();
    if (flags & KI_SESMAN_LOAD_TEMPLATES) ks_sn_appl_load_templates_archive();
    if (!(flags & KI_SESMAN_NO_PLUG_INS)) {
      accumulated |= ks_sn_ravd_file_push(0);
      accumulated |= plug_ins_call(kPlugInsInitialise);
      accumulated |= plug_ins_call(kPlugInsLoad);
      plug_ins_call(kPlugInsCommit);
      accumulated |= ks_sn_ravd_file_pop();
    }
    KiSystemSetStarting(0);
    status = accumulated | ks_sn_utils_update_drivers();
    if (flags & KI_SESMAN_LOAD_PRE_DEFINED)
      status |= ks_sn_appl_load_pre_defined_archive(flags & (KI_SESMAN_LOAD_PRE_DEFINED | KI_SESMAN_PRE_DEFINED_OPTION));
    if (flags & KI_SESMAN_LOAD_PREVIEWS) ks_sn_appl_load_previews_archive();
    ks_sn_appl_load_entity_class_images();
    // Reached whatever the plug-ins, drivers and archives answered. Their statuses travel in the
    // return value only, so a caller may get a non-zero status from a module that is started.
    m->state_word |= kSnStateStarted;
    if ((flags & KI_SESMAN_LOAD_PRE_DEFINED) && c && c->pre_defined_archive)
      ks_sn_entity_update_state(c->pre_defined_archive, 0, nullptr);
    if (KiModuleIsInitialised(kFacetModule, 0) == 0) set_bool_control(kFacetGeneratorMode);
    set_opengl_driver_mode();
    set_bool_control(kViewCameraPreserve);
  }
  status |= ks_sn_ravd_file_pop();
  if (progress) ks_sn_progress_end(nullptr, kStartProgressId);
  return status;
}

/* ---- the entry --------------------------------------------------------------------------------------------- */

const char *ks_sn_entry_get_code_type(void) { return kCodeType; }

// Index 0 gives "thred" and 5 gives "geom"; an index at or past the row count gives null, so a
// caller can walk the stems until null.
const char *ks_sn_file_module_stem(size_t index) {
  return index < kFileModuleCount ? kFileModules[index].stem : nullptr;
}

namespace {

// What the kernel learns about this module. Its initialise is the checked one, and it ends with
// the module initialised but not started; in this file only ks_sesman_initialise starts it, and
// until then the update and purge listed here answer 0.
constexpr ki::ModuleInfo kInfo = {
    KI_MODULE_SESMAN, "kisesman", kBanner, 0x07074303u,
    ks_sn_module_initialise, ks_sn_module_terminate, ks_sn_module_update,
    ks_sn_control_set, ks_sn_control_get, ks_sn_execute,
    ks_sn_callback, ks_sn_module_purge, nullptr, nullptr, nullptr, nullptr,
    KI_BUILD_TIME, kCodeType, 1};

}  // namespace

KI_API KtStatus KiEntrySessionManager(KtNat32 query, _data *answer) {
  // Queries 1 to 16 are answered from kInfo. Outside that range the answer is typed null and the
  // status is still 0, and a null answer pointer is accepted.
  if (query >= 17 || query == 0) {
    if (answer) answer->type = KI_TYPE_NULL;
    return 0;
  }
  return ki::answer_entry(kInfo, query, answer);
}
