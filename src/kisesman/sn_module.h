/*
 * sn_module.h - the module record of the session manager with one record per unit,
 * and what those records hold: the file readers, the application context with its
 * users and groups, masks, the entity tree and the archive list. Not part of the
 * call interface.
 */
#ifndef KI_SN_MODULE_H
#define KI_SN_MODULE_H

#include "sn_internal.h"

/* ---- files: the line readers and search contexts of the file record ---------------------- */
constexpr KtNat32 kSnReaders = 10;
constexpr KtNat32 kSnContexts = 5;

struct KtSnReader {
  FILE *file = nullptr;
  char *buffer = nullptr;
  char *word_start = nullptr;
  char *next_position = nullptr;  // null: the line's words are used up
  long line_offset = -1;
  KtNat32 line_number = 0;
  bool words_ended = true;        // the last get_word gave null for the end of a line
};

constexpr KtNat32 kSnImageFilterSize = 1024;

struct KtSnContext {
  KtNat32 current_item = 0;
  char *filter_text = nullptr;
  KtNat32 dialog_message = 0;
  KtSnArray items;
};

/* ---- application context -------------------------------------------------------------------- */
/* A stored password: the salted one-way digest of the text in the crypt(3) form,
 * empty for none. The text itself is never kept. */
constexpr size_t kSnDigestSize = 128;

struct KtUser {
  char password[kSnDigestSize];
  KtNat32 id;
  KtNat32 group;
  char *name;
};

struct KtGroup {
  char password[kSnDigestSize];
  KtNat32 id;
  char *name;
};

struct KtApplContext {
  char *root_folder;
  KtNat32 version;
  KtBitfield flags;
  KtFunc saved_diagnostic_handler;
  KtNat32 user_count, user_capacity;
  KtUser *users;
  KtNat32 group_count, group_capacity;
  KtGroup *groups;
  _KtEntity *pre_defined_archive, *templates_archive, *defaults_archive, *previews_archive;
  KtNat32 customised_group;
  char *locale;
  KtSnMsgTable *messages;
  KtNat32 current_user_word, current_user, current_group;
  KtNat32 access_mode;
  void *default_view;
  KtBoolean first_start_pending;
  KtBoolean administrator_digest_pending;  // the Administrator's digest is made at its first use
};
KtStatus ks_sn_appl_set_locale(const char *name);
KtStatus ks_sn_appl_set_root(const char *folder);
KtStatus ks_sn_appl_customise(const char *text);
constexpr KtNat32 kSnUserBits = 0x3FFFFFu;
constexpr KtNat32 kSnGroupShift = 22;
constexpr KtNat32 kSnPreDefinedOwner = (2u << kSnGroupShift) | 2u;  // user 2 of group 2
// Makes `word` (user and group) the current user for the scope's life; the caller's
// user, group and word come back on every exit.
class SnCurrentUserScope {
 public:
  SnCurrentUserScope(KtApplContext *c, KtNat32 word)
      : c_(c), word_(c->current_user_word), user_(c->current_user), group_(c->current_group) {
    c->current_user_word = word;
    c->current_user = word & kSnUserBits;
    c->current_group = word >> kSnGroupShift;
  }
  ~SnCurrentUserScope() {
    c_->current_user_word = word_;
    c_->current_user = user_;
    c_->current_group = group_;
  }
  SnCurrentUserScope(const SnCurrentUserScope &) = delete;
  SnCurrentUserScope &operator=(const SnCurrentUserScope &) = delete;

 private:
  KtApplContext *c_;
  KtNat32 word_, user_, group_;
};

/* ---- masks: the record of an interned mask ------------------------------------------------ */
struct _KtMaskRecord {
  KtNat32 *words;  // header, then the stored words of groups 0, 1 and 2
  _KtMaskRecord *next;
  KtNat32 member_count;
};

/* ---- the entity tree's record ------------------------------------------------------------- */
struct KtSnTree {
  KtNat32 initialised;
  KtFreeList entity_free_list;
  KtFreeList item_free_list;
  KtFreeList class_free_list;
  KtFreeList ref_node_free_list;
  _KtEntity *root_directory;
  _KtEntity *current_entity;
  _KtEntity *item_owner;
  KtBitfield default_item_flags;
  KtEntityClass *class_table[KI_ENTITY_BUILTIN_SLOTS];
  KtEntityClass **user_classes;
  KtNat32 user_class_count;
  KtNat32 user_class_capacity;
  KtNat32 *class_find_buffer;
  KtNat32 class_find_capacity;
  _KtEntity *io_entity;
  _KtEntity *io_own_part;  // written by its owner as part of it: a text archive takes it read-only too
  _KtEntity *reading_entity;
  _KtEntity *copy_destination;
  char *restore_file_name;
  char *restore_path;
  KtNat32 read_bytes;  // read through the file stream function by the read in progress
  KtNat32 write_depth;
  KtNat32 unknown_class_count;
  KtNat32 mode_flags;
  KtNat32 write_options;
  KtNat32 write_item_version;
  KtNat32 write_version;
  KtNat32 update_stamp;
  KtNat32 update_status;
  _KtEntity *follow_start;
  KtNat32 destroying_unknown;
  _KtEntity *search_root;
  KtNat32 search_depth;
  KtSnLock *tree_lock;
  KtEntityRef **sort_buffer;
  KtNat32 sort_capacity;
  KtNat32 sort_flags;            // the expansion flags the comparison of a sort reads
  _KtEntity *destroyed_handles;  // destroyed handles kept until the purge (next_sibling chain)
  KtBinaryTree live_handles;     // every handle given out and not destroyed
  char class_name_buffer[256];
};

/* ---- archives: the archive record and the archive list ------------------------------------ */
struct KtArchive {
  KtArchive *prev, *next;
  char *name;
  char *orig_name;
  char *file;
  _KtEntity *root;
  KtNat32 use_count;
  KtNat32 flags;
  void *unknown_elements;
};
constexpr KtNat32 kSnArchiveReadOnly = 0x1, kSnArchiveModified = 0x2, kSnArchivePublicFlags = 0xFFFFFFu;

/* How archive roots are read and written: the entity persistence's functions (none:
 * loading fails and saving refuses). */
struct KtSnArchiveIo {
  char *(*peek_name)(const char *file);  // the name stored in a file, a new string
  KtStatus (*restore)(const char *path, FILE *file, KtNat32 read_flags, _KtEntity **root);
  KtStatus (*write)(_KtEntity *root, FILE *file, KtNat32 option);
  KtStatus (*save)(_KtEntity *root, const char *file);  // the tree to another file
};

struct KtSnArchives {
  KtArchive *first;  // the archive list, newest first
  KtNat32 initialised;
  KtFreeList free_list;
  KtEntityClass *archive_class;
  KtSnArchiveIo io;
};

/* ---- the module record ------------------------------------------------------------------------ */
struct KtSnThreads {
  KtNat32 initialised;
  void *initialising_thread;
  std::atomic<void *> queue_thread;  // the render queue's worker while it runs
  KtFreeList lock_records;
};

struct KtSnNotify {
  KtNat32 initialised;
  std::atomic<KtNotifyHandler> notify_handler;
  std::atomic<KtInt32> notify_depth;
  std::atomic<KtNat32> interrupted;
  KtNat32 progress_mode;
  uintptr_t saved_progress_hook;
  KtSnNotifyData notify_data;
  KtFunc radiosity_offset_hook;
  KtNat32 notify_update_pending;
  KtFreeList progress_records;
  KtSnLock *lock;
};

struct KtSnConstantNode {
  char *source;
  char *text;
  KtSnConstantNode *next;
};

struct KtSnStrings {
  KtNat32 initialised;
  const KtGStringFuncs *functions;
  const char *special_sources[kSnSpecialCount];
  std::atomic<char *> specials[kSnSpecialCount];
  std::atomic<KtNat32> generation;  // advances on every type switch: the rings start again
  KtHashTable constants;
  KtFreeList constant_nodes;
  const KtGStringFuncs *type_functions[4];
  KtSnLock *strings_lock;
  KtSnLock *constants_lock;
};

struct KtSnTranslation {
  const char *row_name;
  KtNat32 row_id;
  char *name_copy;
  char *translation;
};
constexpr KtNat32 kSnTranslationRows = 45;

struct KtSnMessages {
  KtNat32 initialised;
  KtFreeList tables;
  KtSnLock *lock;
  KtSnMsgTable *first;
  char *folders[32];          // loader name list: folder of each file index
  KtNat32 current_file;
  char *current_folder;
  KtSnTranslation rows[kSnTranslationRows];
  bool translations_filled;
  char name_buffer[256];      // table names handed out by get_name_id
  char *id_text;              // KiMessageIdGetGString's buffer
};

struct KtSnFiles {
  KtNat32 initialised;
  KtSnReader *reader;
  KtSnReader console_slot;
  KtNat32 reader_count;
  KtSnReader *reader_slots[kSnReaders];
  KtNat32 reader_group;
  KtSnContext contexts[kSnContexts];
  KtNat32 file_mode;
  KtNat32 unanswered_queries;
  KtNat32 ask_state;
  KtSnArray hook_stack;
  KtFunc saved_search, saved_open, saved_close;  // the kernel's file call-backs in place before the hooks
  KtNat32 filters_filled;
  char image_filter[kSnImageFilterSize];
  KtNat32 image_filter_key;
  KtNat32 image_filter_built;
  KtSnArray drivers;  // KtSnDriverSpec, in place order
  char found_path[kSnPathSize];
  char dir_name[kSnPathSize];
  char base_name[kSnPathSize];
};

struct KtSnDirs {
  KtNat32 initialised;
  KtFreeList free_list;
  KtNat32 keep_empty;
};

struct KtSnRefs {
  KtNat32 initialised;
  KtFreeList free_list;
  KtEntityRef *registry;  // nodes hold reference records (as entity words)
};

/* The sessions' part: every session record (sn_session_record.h), the current and the
 * default one, and the defaults and scales sessions start from. */
struct KtSnSession;
struct KtSnSessions {
  KtNat32 initialised;
  KtFreeList records;
  KtSnArray all;       // KtSnSession * of every session, newest first
  KtSnSession *current;
  KtSnSession *default_session;
  KtSnSession *reading;
  KtNat32 untitled_count;
  KtHashTable default_controls;   // key -> _data made with KiAllocate
  KtHashTable default_callbacks;  // id -> function, or the none marker
  KtFloat length_scale;
  KtFloat display_scale;
  KtVector default_up, default_front, default_side;
  KtVector active_up, active_front, active_side;
  KtNat32 geometry_counter;  // automatic geometry ids
  KtNat32 change_counter;    // stamps of classes whose cached data depends on lengths
};

/* The descriptors' markers: the exchange marker names the argument an entity being
 * attached is filed under (the owner's exchange slot reads it), the replace marker
 * the argument whose entity goes because a new one takes its place. */
struct KtSnShaderDescs {
  KtNat32 initialised;
  _KtEntity *marker_entity;
  KtNat32 marker_index;
  KtNat32 replace_index;
};

struct KtSnMasks {
  KtNat32 initialised;
  KtFreeList free_list;
  _KtMaskRecord *interned;
  KtNat32 predefined_count;
  _KtMaskRecord predefined[KI_MASK_PREDEFINED_COUNT];
  KtSnArray returned;  // flag lists handed out
};

struct KtSnAppl {
  KtNat32 initialised;
  KtApplContext context;
};

struct KtSnUserDataState {
  KtNat32 initialised;
  KtNat32 name_count;
  KtNat32 name_capacity;
  char **names;      // pointers into the blocks, name_capacity of them
  KtNat32 block_count;
  char **blocks;     // blocks of 32 names of 32 characters
};

struct KtSnShadeTable;

/* Values of controls kept for the units that read them. */
struct KtSnControls {
  KtNat32 initialised;
  KtFunc create_device, destroy_device;
  KtBoolean deferred_read;
  KtNat32 camera_sense;
  KtNat32 thumbnail_mode;
  KtNat32 scan_mark_length;
  KtColour scan_mark_colour;
  KtNat32 sview_flags;
  KtNat32 light_prim_flags;
  KtDouble light_prim_scale;
  KtNat32 view_flags;
  KtDouble phase_weights[8];      // the whole execution, then phases 0 to 6
  KtDouble radiosity_weights[5];
  KtFunc material_name_hook;      // none: the default
};

struct KtSnFuncDesc;
struct KtSnModule {
  KtSnAppl appl;
  KtNat32 manager_flags;
  void (*clean_up)(void);  // called at terminate while manager flag 0x4 is set
  // The module's initialised and started bits and its re-entry bits: the render thread's
  // updates set and restore them while a diagnostic on the host's thread reads them.
  std::atomic<KtNat32> state_word;
  KtSnThreads threads;
  KtSnNotify notify;
  KtSnStrings strings;
  KtSnMessages messages;
  KtSnFiles files;
  KtSnMasks masks;
  KtSnTree tree;
  KtSnDirs dirs;
  KtSnRefs refs;
  KtSnArchives archives;
  KtSnUserDataState udata;
  KtBoolean thumbnails;  // the thumbnails switch: class call-backs make thumbnails only while it is on
  KtSnSessions sessions;
  KtSnShaderDescs shdes;
  KtSnControls controls;
  KtSnShadeTable *shade;  // the shader table, while its unit is up
  KtFreeList func_descriptors;
  KtHashTable func_table;
  KtSnFuncDesc *func_last;  // the head descriptor of the key last looked up (they live with the table)
  KtNat32 func_counters[2];
  KtNat32 picking_word;
  KtFloat length_scale, display_scale;  // the shader table's; 1 unless set
  KtNat32 execution_switch;  // off while a shader-holding entity runs its own shader
  // Whoever keeps data made from run-time shaders and materials hears of their changes
  // through these, while the enable word is set; none installed by default.
  KtNat32 change_callbacks_enabled;
  KtStatus (*shader_changed)(void *shader, KtNat32 flags);      // a shader entity's new run-time shader, 7
  KtStatus (*material_changed)(void *material, KtNat32 flags);  // the parts of a material that changed
};

constexpr KtNat32 kSnManagerInitialised = 0x1, kSnManagerStringTypeFixed = 0x2, kSnManagerCleanUp = 0x4;
constexpr KtNat32 kSnStateInitialised = 0x1, kSnStateStarted = 0x2, kSnStateOpenGL = 0x4, kSnStateInTerminate = 0x08000000;

/* The module record; null before ks_sn_vars_initialise and after ks_sn_vars_terminate. */
extern KtSnModule *g_ks_sn_module;
inline KtSnModule *ks_sn_module() { return g_ks_sn_module; }

/* The application context; null before its unit's initialise. */
inline KtApplContext *ks_sn_appl() {
  KtSnModule *m = g_ks_sn_module;
  return m && m->appl.initialised ? &m->appl.context : nullptr;
}

KtStatus ks_sn_vars_initialise(void);
void sn_vars_init_globals(KtSnModule *record);
KtStatus ks_sn_vars_purge(void);
KtStatus ks_sn_vars_terminate(void);

/* A free list record, zeroed (null when exhausted). */
void *sn_zalloc(KtFreeList list, size_t size);

#endif /* KI_SN_MODULE_H */
