// The session manager's control keys, its call-back table (the material-name hook
// and the public functions by id) and its processes, as the module entry hands
// them to the kernel.

#include "api/sn_controls.h"
#include "ki_shading.h"  // -- shading entities

#include <cmath>
#include <cstring>

#include "ki_entity.h"
#include "ki_scene.h"
#include "ki_sesman.h"
#include "ki_session_view.h"
#include "scene/sn_primitive.h"
#include "shaders/sn_shade.h"

namespace {

// Both ends belong to the range. ks_sn_control_set and ks_sn_control_get refuse a key outside it
// before they look at it further; a number inside it that no case handles, such as 0x170020, ends
// in kSnBad as well.
constexpr KtNat32 kFirstKey = 0x170001u, kLastKey = 0x170046u;
// Control keys, call-back ids and process ids are separate number spaces, so 0x170001 is a flags
// key in ks_sn_control_set, this hook in ks_sn_callback and a process in ks_sn_execute.
constexpr KtNat32 kMaterialNameHook = 0x170001u, kApiBase = 0x170400u;
constexpr KtNat32 kLightPrimMinimum = 0x170037u;
// A float widened to double, so a caller who passes 1e-5f gets exactly this number; the setter
// tests with a strict less-than and therefore keeps it, while 0.000005 becomes 1.0.
constexpr KtDouble kSmallestScale = static_cast<KtDouble>(1e-5f);
// The static_cast spells out the hook's signature, so a change to that function's parameters stops
// the build here instead of showing up when the hook is called through the untyped KtFunc.
const KtFunc kDefaultMaterialNameHook = ki::as_func(
    static_cast<KtStatus (*)(KtPrim *, void *, char **)>(ks_sn_primitive_get_material_name_from_entity));

// The gate for set, get, call-backs and terminate: null when there is no module or its controls
// are not initialised, which those callers turn into kSnBad.
KtSnControls *controls() {
  KtSnModule *m = ks_sn_module();
  return m && m->controls.initialised ? &m->controls : nullptr;
}

// Sets the type alone; the caller must then fill the union member that belongs to that type.
_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

// Stores the pointer without copying the text, so it is good for as long as the storage behind it,
// for example the application context's locale. A null text gives a string value that holds null.
// The cast is there because the union member is not const.
KtStatus give_string(_data *value, const char *text) {
  *value = typed(KI_TYPE_STRING);
  value->value.string = const_cast<char *>(text);
  return 0;
}

KtStatus give_bits(_data *value, KtBitfield bits) {
  *value = ki::data_bits(bits);
  return 0;
}

KtStatus give_double(_data *value, KtDouble v) {
  *value = typed(KI_TYPE_DOUBLE);
  value->value.dbl = v;
  return 0;
}

// The bits describe an operation on the word rather than its new contents, so a later get may
// answer something other than the bits passed here.
KtStatus set_flags(KtNat32 *word, const _data *value) { return ks_sn_flags_set(word, value->value.bits); }

// Session-manager flags: the flag operation, then the mouse bits and the thumbnail
// kinds that follow from them.
KtStatus set_manager_flags(KtSnControls &c, KtApplContext &a, KtNat32 v) {
  // This has to come first: the thumbnail mode below is taken from the resulting flags, not from
  // v.
  ks_sn_flags_set(&a.flags, v);
  // Collects the camera bits that the manager bits imply. With v = 0x14, 0x4 gives 0x9 and 0x10
  // gives 0x30, so d is 0x39; 0x40 adds 0x20, which 0x10 already brings.
  KtNat32 d = 0;
  if (v & 0x4) d |= 0x9;
  if (v & 0x10) d |= 0x30;
  if (v & 0x40) d |= 0x20;
  if (v & 0x80) d |= 0x80;
  // The top two bits of v go along with d, so camera_sense undergoes the same kind of operation as
  // the manager flags. When v has none of the four bits, d is 0 and camera_sense stays as it was:
  // v = 0x100 touches the manager flags and the thumbnail mode alone.
  if ((v & 0x80) || d) ks_sn_flags_set(&c.camera_sense, (v & 0xC0000000u) | d);
  // Worked out again on each call, also when v does not mention 0x100, so the mode keeps in step
  // with the flag. The 3 is also the starting value set in ks_sn_controls_initialise.
  c.thumbnail_mode = (a.flags & 0x100) ? 7 : 3;
  return 0;
}

// On failure the status goes back to the caller and value is left as it was.
KtStatus image_filter(_data *value, KtNat32 flags) {
  const char *text = nullptr;
  const KtStatus s = ks_sn_utils_get_image_filter(flags, &text);
  if (KI_FAILED(s)) return s;
  return give_string(value, text);
}

/* ---- the public functions by call-back id ---------------------------------------------------------------- */

struct Api {
  // The offset from kApiBase, not the whole id.
  KtNat32 n;
  KtFunc function;
};

// ks_sn_callback searches this from the top and takes the first match, so the order of entries is
// free but a repeated n would hide the later entry. The numbers are what callers ask by: changing
// an n changes the id of that function. Numbers may have gaps.
const Api kApi[] = {
    // -- sessions, archives and the start
    {0, ki::as_func(KiSessionTextOutput)},      {2, ki::as_func(KiSessionDestroyDevice)},
    {3, ki::as_func(KiSessionCreateDevice)},    {8, ki::as_func(KiSesmanAssert)},
    {11, ki::as_func(KiApplicationModifyPath)}, {27, ki::as_func(KiEntitySave)},
    {77, ki::as_func(KiEntityCreateArchive)},   {84, ki::as_func(KiEntityCreateSessionView)},
    {86, ki::as_func(KiSessionGet)},            {87, ki::as_func(KiSessionSet)},
    {88, ki::as_func(KiSessionLookup)},         {89, ki::as_func(KiEntityCreateSession)},
    {90, ki::as_func(KiEntityCreateScheme)},    {91, ki::as_func(KiSessionManagerTerminate)},
    {92, ki::as_func(KiSessionManagerInitialise)}, {96, ki::as_func(KiEntityCreatePostprocess)},
    {97, ki::as_func(KiEntityCreateToneMap)},
    {1, ki::as_func(KiSessionTextInput)},       {24, ki::as_func(KiEntityRead)},
    {25, ki::as_func(KiEntityRestore)},         {26, ki::as_func(KiEntityWrite)},
    {32, ki::as_func(KiEntityMerge)},           {70, ki::as_func(KiEntityCreateEnvironment)},
    {78, ki::as_func(KiEntityCreateTextureSpace)}, {79, ki::as_func(KiEntityCreateDecal)}, {83, ki::as_func(KiSessionViewSetSession)},
    // -- end of sessions, archives and the start
    {12, ki::as_func(KiMessageIdGetGString)},   {13, ki::as_func(KiGStringDestroy)},
    {14, ki::as_func(KiGStringCreate)},         {15, ki::as_func(KiEntityCreateReference)},
    {16, ki::as_func(KiEntityCreateDirectory)}, {17, ki::as_func(KiEntityClassGetType)},
    {18, ki::as_func(KiEntityClassGetAttribute)}, {19, ki::as_func(KiEntityClassSetAttribute)},
    {20, ki::as_func(KiEntityClassSetCallBack)}, {21, ki::as_func(KiEntityClassDestroy)},
    {22, ki::as_func(KiEntityClassCreate)},     {23, ki::as_func(KiEntityDebug)},
    {28, ki::as_func(KiEntityAction)},          {29, ki::as_func(KiEntityUpdate)},
    {30, ki::as_func(KiEntityFind)},            {31, ki::as_func(KiEntityGetChildren)},
    {33, ki::as_func(KiEntitySetEntity)},       {34, ki::as_func(KiEntityGetType)},
    {35, ki::as_func(KiEntityIsType)},          {36, ki::as_func(KiEntityIsLeaf)},
    {37, ki::as_func(KiEntityGetUserData)},     {38, ki::as_func(KiEntitySetUserData)},
    {39, ki::as_func(KiEntityGetVariable)},     {40, ki::as_func(KiEntitySetVariable)},
    {41, ki::as_func(KiEntityDestroy)},         {42, ki::as_func(KiEntityAssign)},
    {43, ki::as_func(KiEntityLink)},            {44, ki::as_func(KiEntityCopy)},
    {45, ki::as_func(KiEntityCreateCopy)},      {46, ki::as_func(KiEntityCreate)},
    {47, ki::as_func(KiMaskGetFlags)},          {48, ki::as_func(KiMaskOperation)},
    {49, ki::as_func(KiMaskFlagOperation)},     {50, ki::as_func(KiEntityRefDestroy)},
    {51, ki::as_func(KiEntityRefPrepend)},      {85, ki::as_func(KiSessionNotify)},
    {56, ki::as_func(KiShaderStringGetIndex)},  {57, ki::as_func(KiShaderIndexGetString)},
    {58, ki::as_func(KiShaderEnumGetIndices)},  {59, ki::as_func(KiShaderEnquireByIndex)},
    {60, ki::as_func(KiShaderGetIndex)},        {61, ki::as_func(KiShaderQueryArgByIndex)},
    {62, ki::as_func(KiShaderSetArgByIndex)},   {63, ki::as_func(KiShaderCreateByIndex)},
    {64, ki::as_func(KiShaderClassGetIndices)}, {101, ki::as_func(KiShaderIndexGetHelpString)},
    // -- shading entities
    {72, ki::as_func(KiEntityCreateBackground)}, {73, ki::as_func(KiEntityCreateForeground)},
    {80, ki::as_func(KiEntityCreateShader)},    {81, ki::as_func(KiEntityCreateMaterial)},
    {82, ki::as_func(KiEntityCreateRenderStyle)}, {105, ki::as_func(KiEntityCreateView)},
    // -- end of shading entities
    {68, ki::as_func(KiEntityCreateRadiosityControl)}, {69, ki::as_func(KiEntityCreateRadiosityRef)},
    {65, ki::as_func(KiPrimitiveGetEntity)},    {66, ki::as_func(KiPrimitiveSetEntity)},
    {67, ki::as_func(KiEntityCreatePrimitive)}, {71, ki::as_func(KiEntityCreateScenery)},
    {74, ki::as_func(KiEntityCreateScene)},     {75, ki::as_func(KiEntityCreateLight)},
    {76, ki::as_func(KiEntityCreateLightStudio)},
    {94, ki::as_func(KiEntityCreatePlugIn)},    {95, ki::as_func(KiEntityCreateProceduralGeometry)},
    {99, ki::as_func(KiEntityClassCreateUser)}, {100, ki::as_func(KiEntityCreateUser)},
    {102, ki::as_func(KiMaskBinaryOperation)},  {103, ki::as_func(KiEntityMaskGetCapsMask)},
    {104, ki::as_func(KiCapsMaskGetEntityMask)}, {176, ki::as_func(KsShaderTableModify)},
    {177, ki::as_func(KsStringToGString)},      {178, ki::as_func(KsEntityAction)},
    {179, ki::as_func(KsSessionNotify)},
};

}  // namespace

/* ---- the unit ---------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_controls_initialise(void) {
  // Asks for the module directly, since controls() answers null until the flag at the end of this
  // function is set. A second call without a terminate in between fails and leaves the current
  // settings alone.
  KtSnModule *m = ks_sn_module();
  if (!m || m->controls.initialised) return kSnBad;
  KtSnControls &c = m->controls;
  // Clears what an earlier run left, such as the material-name hook and the device functions,
  // because ks_sn_controls_terminate does not reset them.
  c = KtSnControls{};
  c.scan_mark_length = 5;
  c.scan_mark_colour = KtColour{1.0f, 0.0f, 1.0f};
  c.light_prim_scale = 1.0;
  c.view_flags = 0x08440005u;
  c.phase_weights[0] = 0.2;
  // Fills entries 1 to 6. With 0.2 in entry 0 and 0.0 in entry 7 that makes the eight weights
  // behind keys 0x17003A to 0x170041.
  for (int n = 0; n <= 5; ++n) c.phase_weights[n + 1] = 1.0;
  c.phase_weights[7] = 0.0;
  for (KtDouble &w : c.radiosity_weights) w = 1.0;
  c.deferred_read = 1;
  c.thumbnail_mode = 3;
  // Set last, after the defaults are in place, as this is what makes controls() start to answer.
  c.initialised = 1;
  return 0;
}

// Lowers the flag and leaves the values where they are. From then on set, get and call-back
// requests answer kSnBad, as does a second terminate.
KtStatus ks_sn_controls_terminate(void) {
  KtSnControls *c = controls();
  if (!c) return kSnBad;
  c->initialised = 0;
  return 0;
}

/* ---- controls ------------------------------------------------------------------------------------------------------ */

KtStatus ks_sn_control_set(KtNat32 key, _data *value) {
  KtSnModule *m = ks_sn_module();
  KtSnControls *c = controls();
  KtApplContext *a = ks_sn_appl();
  if (!m || !c || !a || !value || key < kFirstKey || key > kLastKey) return kSnBad;
  // The key decides which union member is read, so the caller must have filled that one: bits for
  // 0x170008, string for 0x170007, dbl for 0x17003A.
  const _data &v = *value;
  switch (key) {
    case 0x170001: m->tree.default_item_flags = v.value.bits; return 0;
    case 0x170002:
      // A null path is accepted and changes nothing, yet still counts as success.
      if (v.value.string) ks_sn_file_context_modify_path(1, v.value.string, 0x10001u, nullptr);
      return 0;
    case 0x170003: return ks_sn_notify_set_handler(nullptr, reinterpret_cast<KtNotifyHandler>(v.value.func));
    case 0x170005: return ks_sn_appl_customise(v.value.string);
    case 0x170006: return ks_sn_appl_set_locale(v.value.string);
    case 0x170007: return ks_sn_appl_set_root(v.value.string);
    case 0x170008: return set_manager_flags(*c, *a, v.value.bits);
    case 0x170009: c->create_device = v.value.func; return 0;
    case 0x17000A: c->destroy_device = v.value.func; return 0;
    case 0x17000B: return ks_sn_prim_enable_entity_associations(static_cast<_KtMask>(v.value.ptr), 0);
    case 0x170010: return ks_sn_shade_set_shader_file(v.value.string);
    case 0x170012: return ks_sn_file_set_mode(v.value.bits);
    // Any non-zero value is stored as 1, so a get answers 0 or 1.
    case 0x170013: c->deferred_read = v.value.boolean ? 1 : 0; return 0;
    case 0x170014: m->thumbnails = v.value.boolean ? 1 : 0; return 0;
    case 0x170032: return set_flags(&c->camera_sense, value);
    case 0x170033: c->scan_mark_length = v.value.nat32; return 0;
    case 0x170034: c->scan_mark_colour = v.value.colour; return 0;
    case 0x170035: return set_flags(&c->sview_flags, value);
    case 0x170036: return set_flags(&c->light_prim_flags, value);
    case kLightPrimMinimum:
      // Too small a factor (zero and negative ones included) stands for the default.
      c->light_prim_scale = v.value.dbl < kSmallestScale ? 1.0 : v.value.dbl;
      return 0;
    case 0x170038: return set_flags(&c->view_flags, value);
    case 0x170039: return set_flags(&m->notify.progress_mode, value);
    default: break;
  }
  // The range test keeps the index within 0 to 7: key 0x17003D is entry 3. The weight is stored as
  // given.
  if (key >= 0x17003A && key <= 0x170041) {
    c->phase_weights[key - 0x17003A] = v.value.dbl;
    return 0;
  }
  // Indexes 0 to 4 in the same way; 0x170046 is entry 4.
  if (key >= 0x170042 && key <= 0x170046) {
    c->radiosity_weights[key - 0x170042] = v.value.dbl;
    return 0;
  }
  return kSnBad;  // 0x170004, the filters and keys not in use
}

// Success replaces the whole of value, type included, so the caller need not prepare it; a refused
// key leaves it untouched. Keys 0x170004, 0x170011, 0x170015 and 0x170016 can be read here but not
// set.
KtStatus ks_sn_control_get(KtNat32 key, _data *value) {
  KtSnModule *m = ks_sn_module();
  KtSnControls *c = controls();
  KtApplContext *a = ks_sn_appl();
  if (!m || !c || !a || !value || key < kFirstKey || key > kLastKey) return kSnBad;
  switch (key) {
    case 0x170001: return give_bits(value, m->tree.default_item_flags);
    // The setter passes paths on and keeps none in the controls, so the answer is a null string
    // with success.
    case 0x170002: return give_string(value, nullptr);
    case 0x170003:
      *value = ki::data_func(ks_sn_notify_get_handler(nullptr));
      return 0;
    case 0x170004:
      *value = typed(KI_TYPE_NAT32);
      value->value.nat32 = a->version;
      return 0;
    // Answers a constant, not the string last given to ks_sn_appl_customise.
    case 0x170005: return give_string(value, ks_sn_string_get_constant("unknown"));
    case 0x170006: return give_string(value, a->locale);
    case 0x170007: return give_string(value, a->root_folder);
    case 0x170008: return give_bits(value, a->flags);
    case 0x170009:
      *value = ki::data_func(c->create_device);
      return 0;
    case 0x17000A:
      *value = ki::data_func(c->destroy_device);
      return 0;
    case 0x17000B:
      *value = typed(KI_TYPE_POINTER);
      value->value.ptr = ks_sn_prim_entity_associations();
      return 0;
    case 0x170010: return give_string(value, ks_sn_shade_get_shader_file());
    case 0x170011: return image_filter(value, 0x100D);
    case 0x170012: return give_bits(value, ks_sn_file_get_mode());
    case 0x170013:
      *value = typed(KI_TYPE_BOOLEAN);
      value->value.boolean = c->deferred_read;
      return 0;
    case 0x170014:
      *value = typed(KI_TYPE_BOOLEAN);
      value->value.boolean = m->thumbnails;
      return 0;
    case 0x170015: return image_filter(value, 0x300D);
    case 0x170016: return image_filter(value, 0x500D);
    case 0x170032: return give_bits(value, c->camera_sense);
    case 0x170033:
      *value = typed(KI_TYPE_NAT32);
      value->value.nat32 = c->scan_mark_length;
      return 0;
    case 0x170034:
      *value = typed(KI_TYPE_COLOUR);
      value->value.colour = c->scan_mark_colour;
      return 0;
    case 0x170035: return give_bits(value, c->sview_flags);
    case 0x170036: return give_bits(value, c->light_prim_flags);
    case kLightPrimMinimum: return give_double(value, c->light_prim_scale);
    case 0x170038: return give_bits(value, c->view_flags);
    case 0x170039: return give_bits(value, m->notify.progress_mode);
    default: break;
  }
  // Uses the same key-to-index steps as the setter, so both must change together if a range moves.
  if (key >= 0x17003A && key <= 0x170041) return give_double(value, c->phase_weights[key - 0x17003A]);
  if (key >= 0x170042 && key <= 0x170046) return give_double(value, c->radiosity_weights[key - 0x170042]);
  return kSnBad;
}

/* ---- call-backs and processes ------------------------------------------------------------------------------------ */

KtStatus ks_sn_callback(KtNat32 operation, KtNat32 id, KtFunc *function) {
  // Operation 0 reads into *function and any other value writes from it. The material-name hook is
  // the one entry that can be written; the public functions can be read but not replaced.
  KtSnControls *c = controls();
  if (!c || !function) return kSnBad;
  if (operation != 0) {
    if (id != kMaterialNameHook) return kSnBad;
    // Storing a null function brings the default hook back, because the read below falls back to
    // it when nothing is stored.
    c->material_name_hook = *function;
    return 0;
  }
  if (id == kMaterialNameHook) {
    *function = c->material_name_hook ? c->material_name_hook : kDefaultMaterialNameHook;
    return 0;
  }
  // For id 0x170469 the offset is 0x69, which is 105, so the caller gets KiEntityCreateView.
  // Offset 4 has no entry: the search runs to the end, *function stays as it was and the answer is
  // kSnBad.
  if (id >= kApiBase)
    for (const Api &api : kApi)
      if (id == kApiBase + api.n) {
        *function = api.function;
        return 0;
      }
  return kSnBad;
}

// Does not go through controls(), so it works whether or not the controls are initialised. It maps
// the id to a kernel process and returns the status of KiExecute.
KtStatus ks_sn_execute(KtNat32 id) {
  switch (id) {
    case 0x170001: return KiExecute(KiModuleIsInitialised(136, 0) == 0 ? 0x200004u : 0x200001u);
    case 0x170002: return KiExecute(0x200002u);
    // When the kernel answers 0 for module 137 this runs 0x890001; otherwise it runs 0x200002, the
    // same process as id 0x170002.
    case 0x170003: return KiExecute(KiModuleIsInitialised(137, 0) == 0 ? 0x890001u : 0x200002u);
    default: return kSnBad;
  }
}
