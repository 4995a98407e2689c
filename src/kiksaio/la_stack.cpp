// Reading and writing elements: the read stack and the object reader that drives
// interpreters from element events (results, children, shared objects, sub-status,
// unknown data), the generic write of an object as one element and the object
// writer, the public read-stack and writer calls, and reading, writing and
// converting whole archives.

#include <algorithm>

#include "kiobject.h"
#include "la_internal.h"

namespace {

using la::kBadArg;
using la::kFail;
using la::kNoMemory;

inline void *key_of(KtNat32 index) { return reinterpret_cast<void *>(uintptr_t(index)); }

// Destroys a record's data; the record stays, marked as destroyed. An object the
// data source's table of shared objects only points to is forgotten there.
void clear_record(_KtKSAObject *r, KcDataSource *ds = nullptr) {
  if (!r) return;
  // A borrowed record owns nothing, so only its pointer is dropped. For an owned one SharedForget
  // has to run before Destroy, because it needs the pointer and the Destroy methods may set
  // r->data to null.
  if (r->data && !(r->flags & KI_KSA_RECORD_BORROWED)) {
    if (ds && (r->flags & KI_KSA_RECORD_MAPPED)) ds->SharedForget(r->data);
    if (KcTagIntBase *i = la_record_interpreter(r)) i->Destroy(r);
  }
  r->data = nullptr;
  r->id = la::kEnd;
}

void destroy_record(void *datum) { la_record_destroy(static_cast<_KtKSAObject *>(datum)); }

// Rings are held by their last node, so ring->next is the oldest entry and the walk ends after f
// has seen ring itself. With A, B, C held by C, f gets A, B, C in that order. A null ring calls f
// not at all.
template <typename F> void each_node(KtGenericReference ring, F &&f) {
  if (!ring) return;
  KtGenericReference n = ring->next;
  for (;;) {
    // Read before f runs, so that f may change or release the node it is given.
    KtGenericReference next = n->next;
    f(n);
    if (n == ring) return;
    n = next;
  }
}

const char *name_of(const KcTagIntBase *i) { return i && i->name ? i->name : ""; }

// Ring b after ring a (each held by its last node).
KtGenericReference ring_join(KtGenericReference a, KtGenericReference b) {
  // Swapping the two next links splices the rings. A1 A2 held by A2 and B1 B2 held by B2 become A1
  // A2 B1 B2, held by B2, which is why b is returned. Neither input may be used as a ring of its
  // own afterwards.
  if (!a) return b;
  if (!b) return a;
  KtGenericReference first = a->next;
  a->next = b->next;
  b->next = first;
  return b;
}

}  // namespace

/* ---- read-stack elements ------------------------------------------------------------------------------------------------- */

KcTagStackElement::~KcTagStackElement() {
  // The element owns its attribute set and its ring of children, records and objects included.
  // Code that hands either on must first set the member to null, as keep_unknown does with
  // attributes and end_top with children.
  delete attributes;
  if (children) KiGenericReferenceDestroy(children, destroy_record);
}

// Appends an object obtained through a reference to this element's children. On success the record
// holds the object; on failure the object is released here, so the caller has nothing to clean up
// either way.
KtStatus KcTagStackElement::AddChild(void *object, KtNat32 element, KtNat8 group_byte, int reference, int borrowed) {
  KtNat32 f = (reference ? KI_KSA_RECORD_SHARED : 0) | (borrowed ? KI_KSA_RECORD_BORROWED : 0);
  // The overlay is consulted now because la_record_interpreter later sees only the program's
  // table. Without the unknown flag, an object of an element that only the archive defines would
  // find no interpreter to destroy it.
  const TagScope s = la_scope(element, ds ? ds->overlay : nullptr);
  if (s.interp && s.interp->unknown) f |= KI_KSA_RECORD_UNKNOWN;
  _KtKSAObject *r = la_record_create(element, object, group_byte, f);
  KtGenericReference node = r ? KiGenericReferenceCreate(r) : nullptr;
  if (!node) {
    // The reference made for this element goes with it.
    _KtKSAObject lost{element, object, group_byte, f};
    clear_record(&lost, ds);
    KiDeallocate(r);
    return kNoMemory;
  }
  children = KiGenericReferenceAppend(children, node);
  return 0;
}

// Stores a result where the next reader of it looks: in this element's own result record if it is
// outermost, otherwise as a new last child of the parent. When this returns an error the object
// still belongs to the caller, and keep_unknown and KcTagIntRoot::ReadPop both release it then.
KtStatus KcTagStackElement::ReturnSpecial(void *object, KtNat32 element, KtNat32 record_flags) {
  if (!parent) {
    clear_record(&result, ds);  // a second result of the outermost element replaces the first
    result = _KtKSAObject{element, object, group, record_flags};
    return 0;
  }
  _KtKSAObject *r = la_record_create(element, object, group, record_flags);
  KtGenericReference node = r ? KiGenericReferenceCreate(r) : nullptr;
  if (!node) {
    KiDeallocate(r);
    return kNoMemory;
  }
  // A key waiting on the parent belongs to the first result returned to it. It is cleared at once
  // so that a second result, or the next sibling, is not entered under the same key. The key kEnd
  // marks the record as mapped but makes no entry in the shared table.
  if (parent->pending_key) {
    r->flags |= KI_KSA_RECORD_MAPPED;
    const KtNat32 key = parent->pending_key;
    parent->pending_key = 0;
    if (key != la::kEnd && ds) {
      ++ds->counter;
      // An object that cannot be entered is no object references can name: it is
      // not taken (the read fails) rather than read again for them.
      if (const KtStatus st =
              ds->SharedPut(key, element, object, la_scope(element, ds->overlay).interp, parent->pending_class)) {
        // Only the node and the record are freed here, with no destroy function, since the object
        // goes back to the caller along with the error.
        KiGenericReferenceDestroy(node, nullptr);
        KiDeallocate(r);
        return st;
      }
    }
  }
  // result_position remembers the node in the parent's ring, so that keep_unknown can still find
  // the result's record and attach unknown data to it.
  parent->children = KiGenericReferenceAppend(parent->children, node);
  result_position = node;
  return 0;
}

void KcTagStackElement::Clear(_KtKSAObject *record) { clear_record(record, ds); }

// Empties the records but leaves the nodes in the ring, so GetChildrenCount does not change. The
// nodes and records themselves are freed by the destructor.
void KcTagStackElement::DestructChildren() {
  each_node(children, [this](KtGenericReference n) { Clear(static_cast<_KtKSAObject *>(n->datum)); });
}

// Destroys just the children appended since the current sub-element began; SAX2StartElement saved
// the last node of that moment in mark. With children 1 2, mark at 2, and then 3 4 appended, it
// clears 3 and 4. A null mark means there were no children yet, so all of them are new.
void KcTagStackElement::DestructAddedChildren() {
  if (!children) return;
  if (!mark) {
    DestructChildren();
    return;
  }
  // Nothing was added. Without this test the loop below would start at mark->next, which is then
  // the first child, and clear the older ones.
  if (mark == children) return;
  for (KtGenericReference n = mark->next;; n = n->next) {
    Clear(static_cast<_KtKSAObject *>(n->datum));
    if (n == children) break;
  }
}

void KcTagStackElement::DestructResult() {
  Clear(&result);
  result.id = la::kEnd;
}

KtNat32 KcTagStackElement::GetChildrenCount() const {
  KtNat32 n = 0;
  each_node(children, [&](KtGenericReference) { ++n; });
  return n;
}

// Counts the children whose data is still set. An interpreter that takes a child's object sets the
// record's data to null, so with three children of which one was taken the answer is 2. A child
// read as null is not counted either.
KtNat32 KcTagStackElement::GetUnusedChildrenCount() const {
  KtNat32 n = 0;
  each_node(children, [&](KtGenericReference node) {
    const auto *r = static_cast<const _KtKSAObject *>(node->datum);
    if (r && r->data) ++n;
  });
  return n;
}

// The outermost element has depth 0, its direct sub-elements depth 1.
KtNat32 KcTagStackElement::GetDepth() const {
  KtNat32 n = 0;
  for (const KcTagStackElement *e = parent; e; e = e->parent) ++n;
  return n;
}

KcTagStack::~KcTagStack() {
  while (KcTagStackElement *e = Pop()) {
    // An element still on the stack was pushed and not ended, so its interpreter may have working
    // data in user_data. ReadAbandon gets the chance to release that while the element still
    // exists.
    if (e->interp && e->user_data) e->interp->ReadAbandon(e);
    delete e;
  }
}

/* ---- the object reader ----------------------------------------------------------------------------------------------------- */

KcReader *KcObjectReader::CreateReader(KcElementHandler *handler, KcDataSource *source, KcWriter *converting) {
  // Chooses the reader by the form of the source. The handler receives the element events: Open
  // passes the object reader itself, OpenRedirect passes the writer of the destination. The caller
  // owns what is returned; null stands for a missing source as well as for a reader that did not
  // come up valid.
  if (!source) return nullptr;
  // The XML form is read through the parser of the parser hooks; a reader its start
  // hook refuses is destroyed at once.
  KcReader *r = source->text ? static_cast<KcReader *>(new KcTxtReader(handler, source, converting))
                             : new KcBinReader(handler, source, converting);
  if (r && !r->valid) {
    delete r;
    return nullptr;
  }
  return r;
}

KcWriter *KcObjectReader::CreateWriter(KcDataSource *source) {
  if (!source) return nullptr;
  KcWriter *w = source->text ? static_cast<KcWriter *>(new KcTxtWriter(source)) : new KcBinWriter(source);
  if (w && !w->valid) {
    delete w;
    return nullptr;
  }
  return w;
}

// Prepares a read in which this object handles the events. It refuses while a reader is already
// open, and after a failed set-up it leaves all members null so that Open can be tried again. The
// source is not owned: Close does not delete it.
KtStatus KcObjectReader::Open(KcDataSource *source) {
  if (reader || !source) return kBadArg;
  ds = source;
  reader = CreateReader(this, source, nullptr);
  stack = new KcTagStack;
  // An id of kEnd with null data means that no result has arrived yet; AddChild tests for exactly
  // this pair before it takes a shared object as the result.
  result = _KtKSAObject{la::kEnd, nullptr, 0, 0};
  if (!reader || !stack) {
    delete reader;
    delete stack;
    reader = nullptr;
    stack = nullptr;
    return kNoMemory;
  }
  keep = ks_la_settings().keep_unknown;
  return 0;
}

// Prepares a conversion: the destination's writer is created first because the reader takes it
// both as its handler and as the writer it converts for. Events then go straight from reader to
// writer. The stack gets no elements from them but must exist, since Read refuses to run without
// one.
KtStatus KcObjectReader::OpenRedirect(KcDataSource *source, KcDataSource *target) {
  if (reader || !source || !target) return kBadArg;
  ds = source;
  redirect = CreateWriter(target);
  reader = redirect ? CreateReader(redirect, source, redirect) : nullptr;
  stack = new KcTagStack;
  result = _KtKSAObject{la::kEnd, nullptr, 0, 0};
  if (!reader || !redirect || !stack) {
    delete reader;
    delete redirect;
    delete stack;
    reader = nullptr;
    redirect = nullptr;
    stack = nullptr;
    return kNoMemory;
  }
  // The source's definitions are read first, so that the destination defines
  // what the source does.
  KtStatus st = reader->InitRead(nullptr);
  if (KI_FAILED(st)) return st;
  // Set here because InitRead has been done above; Read would otherwise initialise the reader a
  // second time.
  started = 1;
  return st | redirect->InitWrite(nullptr);
}

// Reads either one whole archive or, with whole set to 0, a run of elements without a root. The
// first call initialises the reader at the address; later calls only move the source there if an
// address is given. A read that did not fail returns plain 0, whatever warnings were gathered on
// the way.
KtStatus KcObjectReader::Read(KcDataSourceAddress *address, int whole) {
  if (!reader || !stack) return kBadArg;
  KtStatus st = 0;
  if (!started) {
    st = reader->InitRead(address);
    if (KI_FAILED(st)) return st;
    started = 1;
  } else if (address) {
    st = ds->SetCurrentAddress(address);
    if (KI_FAILED(st)) return st;
  }
  if (!whole) {
    // Stands in for the root: an element without interpreter that becomes the parent of everything
    // read, so that each result lands in its children. end_top recognises it by the collect flag
    // together with the missing parent.
    auto *collect = new KcTagStackElement;
    if (!collect) return kNoMemory;
    collect->ds = ds;
    collect->flags = KI_KSA_STACK_COLLECT;
    collect->shared_mark = ds->SharedMark();
    stack->Push(collect);
  }
  st |= reader->Read(address, whole);
  if (KI_FAILED(st)) {
    // The count belongs to a skipped body that will now never be finished. Left over, it would
    // make the next read ignore its first elements.
    ignored = 0;
    DestroyReadStack();
    return st;
  }
  // The elements read without a root: the collecting element ends with the stream.
  if (!whole && stack->Top() && !stack->Top()->parent && (stack->Top()->flags & KI_KSA_STACK_COLLECT)) {
    const KtNat32 was = stopped;
    stopped = 0;
    // Moves the collected children into results and pops the collecting element; kEnd is passed
    // because there is no element id to compare.
    end_top(la::kEnd);
    stopped = was;
  }
  return 0;
}

// Takes an element from the spare list, which is linked through parent, or allocates one. The link
// is cleared before the element is handed out, since otherwise it would look like a sub-element of
// another spare.
KcTagStackElement *KcObjectReader::make_element() {
  KcTagStackElement *e = spare_;
  if (!e) return new KcTagStackElement;
  spare_ = e->parent;
  e->parent = nullptr;
  return e;
}

// The set returned belongs to the caller until it is passed to SAX2StartElement, which keeps or
// deletes it on each of its paths.
KcTagAttributes *KcObjectReader::NewAttributes() {
  return spare_set_count_ ? spare_sets_[--spare_set_count_] : new KcTagAttributes;
}

// Brings a finished element and its attribute set back to their newly constructed state, without
// returning the memory, and stores them for make_element and NewAttributes. Sets beyond kSpareSets
// are deleted with the element's destructor.
void KcObjectReader::recycle(KcTagStackElement *e) {
  if (e->attributes && spare_set_count_ < kSpareSets) {
    KcTagAttributes *a = e->attributes;
    // Detached first, or the element's destructor below would delete the set that is about to be
    // stored as a spare.
    e->attributes = nullptr;
    a->~KcTagAttributes();
    ::new (a) KcTagAttributes;
    spare_sets_[spare_set_count_++] = a;
  }
  e->~KcTagStackElement();
  ::new (e) KcTagStackElement;
  // Has to follow the reconstruction above, which resets parent.
  e->parent = spare_;
  spare_ = e;
}

KtStatus KcObjectReader::Close() {
  while (KcTagStackElement *e = spare_) {
    spare_ = e->parent;
    delete e;
  }
  while (spare_set_count_) delete spare_sets_[--spare_set_count_];
  // Closing a reader that is not open is only a warning, so it can be repeated.
  const KtStatus st = stack && reader ? 0 : la::kWarning;
  started = 0;
  ignored = 0;
  // The reader is deleted before the writer it was given as its handler. The member result is left
  // alone, which lets KsKSAReadAddress fetch it after closing; a list in results is destroyed
  // below unless it was fetched before.
  delete stack;
  delete reader;
  delete redirect;
  stack = nullptr;
  reader = nullptr;
  redirect = nullptr;
  if (results) {
    KiGenericReferenceDestroy(results, destroy_record);
    results = nullptr;
  }
  return st;
}

// Drops everything of a read that broke off, innermost element first. Children are cleared
// explicitly because DestructChildren passes the data source along, so that mapped objects are
// also forgotten there; the element's destructor does not do that.
void KcObjectReader::DestroyReadStack() {
  if (!stack) return;
  KtNat32 mark = ds ? ds->SharedMark() : 0;
  while (KcTagStackElement *e = stack->Pop()) {
    e->DestructChildren();
    if (e->interp && e->user_data) e->interp->ReadAbandon(e);
    // The shared table is cut back to the oldest state any abandoned element began with. With
    // marks 7, 5 and 3 on the stack, SharedLose gets 3.
    mark = std::min(mark, e->shared_mark);
    delete e;
  }
  if (ds) ds->SharedLose(mark);
}

// True inside the body of a skipped element: either its own flag is on top of the stack, or
// ignored counts the open elements nested in it, which are not pushed.
bool KcObjectReader::inside_skipped() const {
  const KcTagStackElement *top = stack ? stack->Top() : nullptr;
  return ignored || (top && (top->flags & KI_KSA_STACK_SKIP));
}

// Opens an element: finds its interpreter, pushes a stack element and lets the interpreter decide
// in ReadPush whether the body is read. Takes over the attribute set whatever the outcome, so a
// caller must not use or delete it afterwards.
KtStatus KcObjectReader::SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) {
  KcTagStackElement *top = stack ? stack->Top() : nullptr;
  if (stopped || !stack) {
    delete attributes;
    return 0;
  }
  if (inside_skipped()) {
    // Nested elements are only counted, so that SAX2EndElement can pair their ends. A skipped
    // element holding one that holds another brings the count to 2 and back to 0, and the next end
    // then closes the skipped element itself.
    ++ignored;
    delete attributes;
    return 0;
  }
  const TagScope scope = la_scope(header & la::kIdMask, ds ? ds->overlay : nullptr);
  if (!scope.interp) {
    delete attributes;
    return 0;
  }
  KcTagStackElement *e = make_element();
  if (!e) {
    delete attributes;
    return kNoMemory;
  }
  e->ds = ds;
  // Remembers how far the shared table was filled, so that end_top can take back what was entered
  // inside this element if it fails.
  e->shared_mark = ds ? ds->SharedMark() : 0;
  // Sub-elements inherit the flags, the collect flag among them. That is why the tests for the
  // collecting element also ask for a missing parent.
  e->flags = top ? top->flags : 0;
  e->attributes = attributes;
  e->interp = scope.interp;
  e->scope = scope;
  e->group = system.group;
  if (top) {
    // Marks the parent's last child of this moment for DestructAddedChildren, and notes the key
    // then waiting there, so that end_top can withdraw it if this element gives no result.
    top->mark = top->children;
    e->taken_key = top->pending_key;
  }
  stack->Push(e);
  if (header & KI_KSA_SKIP) {
    e->flags |= KI_KSA_STACK_SKIP;
    reader->flags |= 2u;
  }
  KtStatus st = 0;
  if (!e->interp->unknown) {
    // Any nonzero answer skips the body but not the element: end_top still calls its ReadPop. The
    // warning is left out if the interpreter raised the stop flag itself.
    const KtStatus pre = e->interp->ReadPush(e);
    if (pre) {
      e->flags |= KI_KSA_STACK_SKIP;
      reader->flags |= 2u;
      if (!(e->flags & KI_KSA_STACK_STOP))
        ki::diagnostic(KI_STATUS_WARNING, la::kDiagPreRead, la::kModule, name_of(e->interp), KtInt32(e->interp->id));
    } else if (e->flags & KI_KSA_STACK_SKIP) {
      reader->flags |= 2u;
    }
  }
  // Stopping ends the open elements from the inside out, each with its ReadPop, so that what was
  // read so far still becomes a result. The loop leaves the collecting element alone, as Read
  // closes that one. Events that arrive later are dropped through stopped.
  if (e->flags & KI_KSA_STACK_STOP) {
    while (KcTagStackElement *t = stack->Top()) {
      if (!t->parent && !t->interp) break;
      end_top(la::kEnd);
    }
    stopped = 1;
    reader->flags |= 1u;
    st &= ~la::kWarning;
  }
  // These two described the element just opened, and the group has been copied into it. They are
  // cleared so that the next element does not take them over.
  system.group = 0;
  system.key = 0;
  return st;
}

// Contents are stored as attribute 0 of the open element, with the set taking ownership of what
// the value points to. A second value for the same element is refused by AddAttribute. Contents of
// elements nested in a skipped body are dropped, those of the skipped element itself are kept.
KtStatus KcObjectReader::SAX2ElementContents(_data *value) {
  KcTagStackElement *top = stack ? stack->Top() : nullptr;
  if (ignored) return 0;
  if (!top || !value) return kFail;
  if (!top->attributes && !(top->attributes = new KcTagAttributes)) return kNoMemory;
  return top->attributes->AddAttribute(0, value, 0);
}

KtStatus KcObjectReader::SAX2EndElement(KtNat32 element) {
  if (stopped) return 0;
  if (ignored) {
    --ignored;
    return 0;
  }
  return end_top(element);
}

// Keeps what the program does not know of an element that ends: a whole unknown
// element as its result, or the unknown parts of a known one with its object.
void KcObjectReader::keep_unknown(KcTagStackElement *e, KcTagStackElement *parent) {
  const bool parent_skipping = parent && (parent->flags & KI_KSA_STACK_SKIP);
  // Unknown data is kept only if the setting read at Open asks for it, the element did not stop
  // the read, and the parent's body is not being skipped.
  const bool kept = !(e->flags & KI_KSA_STACK_STOP) && !parent_skipping && keep;
  KcUnknownElement *u = nullptr;
  if (e->interp->unknown) {
    if (!kept) {
      ki::diagnostic(KI_STATUS_INFO, la::kDiagUnknownDropped, la::kModule, name_of(e->interp));
      return;
    }
    u = KcUnknownElement::Create(ds ? ds->overlay : nullptr);
    if (!u) return;
    u->id = e->interp->id;
    // The whole attribute set moves to the unknown element; the stack element's pointer is cleared
    // so that the set is not deleted or recycled with it.
    u->attributes = e->attributes;
    e->attributes = nullptr;
    if (e->ReturnSpecial(u, e->interp->id, KI_KSA_RECORD_UNKNOWN)) {
      u->DecRef();
      return;
    }
  } else {
    // A known element needs this only if the archive defined attributes the program lacks, or if
    // ReadPop left some children untaken.
    if (!kept || (!e->scope.HasUnknown() && !e->GetUnusedChildrenCount())) return;
    auto *set = new KcTagAttributes;
    u = set ? KcUnknownElement::Create(ds ? ds->overlay : nullptr) : nullptr;
    if (!u) {
      delete set;
      return;
    }
    // Options 0x03 select the attributes declared as unknown and move them, so that nothing has to
    // be copied from a set about to be recycled.
    if (e->attributes) set->MoveUnknown(e->scope, e->attributes, 0x03);
    u->id = e->interp->id;
    u->attributes = set;
    // The object the data belongs to is this element's result: the record placed in the parent's
    // ring, or the element's own record when it is outermost.
    _KtKSAObject *target = parent ? (e->result_position ? static_cast<_KtKSAObject *>(e->result_position->datum)
                                                        : nullptr)
                                  : &e->result;
    // The argument 1 hands the unknown data to the object, whereas KcTagIntBase::Write passes 0 to
    // ask for it. On 0 the object holds u, which is still filled with children below, so a handler
    // must keep this very element and not a copy.
    if (!target || !target->data || e->interp->HandleUnknown(target, 1, &u) != 0) {
      ki::diagnostic(KI_STATUS_WARNING, la::kDiagUnknownDropped, la::kModule, name_of(e->interp));
      u->DecRef();
      return;
    }
  }
  // The children nobody took go with the unknown data, in the order they came.
  each_node(e->children, [&](KtGenericReference n) {
    auto *r = static_cast<_KtKSAObject *>(n->datum);
    // A record that was accepted is detached from its node, so that DestructChildren in end_top
    // passes over it. One that could not be added stays in the ring and is destroyed there.
    if (r && r->data && u->AddSubElem(r) == 0) n->datum = nullptr;
  });
}

// Closes the top element: runs its ReadPop, passes the status to the parent, keeps unknown data,
// destroys what nobody took and recycles the element. The order matters, since unknown children
// have to be saved before DestructChildren and the shared table is cut back only after it.
KtStatus KcObjectReader::end_top(KtNat32 element) {
  KcTagStackElement *top = stack ? stack->Top() : nullptr;
  if (!top) return kFail;
  KcTagStackElement *parent = top->parent;
  if (parent && (parent->flags & KI_KSA_STACK_SKIP)) return 0;
  if (!parent && (top->flags & KI_KSA_STACK_COLLECT)) {
    // Every child record goes to the result list, in the order they came.
    results = ring_join(results, top->children);
    // The records now hang in results; without this the destructor would free them.
    top->children = nullptr;
    delete stack->Pop();
    return 0;
  }
  // kEnd closes whatever element is on top, which stopping relies on. Any other id has to match
  // the open element, or the element is dropped and the end fails.
  if (!top->interp || (element != la::kEnd && (element & la::kIdMask) != top->interp->id)) {
    delete stack->Pop();
    return kFail;
  }
  const bool parent_skipping = parent && (parent->flags & KI_KSA_STACK_SKIP);
  KtStatus st = 0;
  if (!top->interp->unknown && !parent_skipping) {
    // The interpreter learns in sub_status how its sub-elements ended, and its own status is added
    // to the parent's in turn. A failure inside the tree thus reaches the parent's ReadPop rather
    // than ending the read here.
    st = top->interp->ReadPop(top, top->sub_status);
    if (parent) parent->AddSubStatus(st);
  }
  // The outermost element has no parent to see its failure: the read reports it.
  const KtStatus outermost_failure = !parent && KI_FAILED(st) ? st : 0;
  if (KI_FAILED(st)) {
    // Results the failed element already gave are withdrawn: from the parent's ring back to the
    // mark, or from its own record if there is no parent.
    if (parent)
      parent->DestructAddedChildren();
    else
      top->DestructResult();
  } else {
    keep_unknown(top, parent);
  }
  top->DestructChildren();
  // What the failed element took went with it: the objects read inside it are not
  // handed out again.
  if (KI_FAILED(st) && ds) ds->SharedLose(top->shared_mark);
  stack->Pop();
  // A pointer-map key this element took and gave no result for is not left for
  // the next sibling's result.
  if (parent && top->taken_key && parent->pending_key == top->taken_key) parent->pending_key = 0;
  if (stack->IsEmpty()) {
    // The outermost result becomes the reader's. If the element gave none, its id is still noted,
    // so that the caller sees which element was read without an object.
    result = top->result;
    if (result.id == la::kEnd && result.data == nullptr && element != la::kEnd) result.id = element;
  } else if (!(stack->Top()->flags & KI_KSA_STACK_SKIP)) {
    // Bit 2 of the reader's flags is raised wherever a skip begins; it is lowered again once the
    // element now on top is not a skipping one.
    reader->flags &= ~2u;
  }
  top->result.data = nullptr;  // now the reader's
  recycle(top);
  return outermost_failure;
}

// Takes a shared object that a reference names. With again set it was read before, and the new
// record borrows it unless its interpreter counts references, in which case the record holds and
// later releases one of its own.
KtStatus KcObjectReader::AddChild(void *object, KtNat32 element, KsSystemAttributes &s, int again) {
  // An object read before is held by its first record: where its interpreter
  // counts no references, a second record only borrows it.
  const TagScope scope = la_scope(element, ds ? ds->overlay : nullptr);
  const int borrowed = again && !(scope.interp && scope.interp->CountsReferences());
  KcTagStackElement *top = stack ? stack->Top() : nullptr;
  if (top && inside_skipped()) {
    // A reference inside a skipped body is not taken.
    _KtKSAObject r{element, object, s.group, KtNat32(KI_KSA_RECORD_SHARED | (borrowed ? KI_KSA_RECORD_BORROWED : 0))};
    clear_record(&r, ds);
    return 0;
  }
  if (top) return top->AddChild(object, element, s.group, 1, borrowed);
  // A shared object read at the top: it is the result.
  const KtNat32 f = KI_KSA_RECORD_SHARED | (borrowed ? KI_KSA_RECORD_BORROWED : 0) |
                    (scope.interp && scope.interp->unknown ? KI_KSA_RECORD_UNKNOWN : 0);
  // Only the first object at the top becomes the result. A later one is released again, and if it
  // was borrowed just its pointer is dropped.
  if (!result.data && result.id == la::kEnd) {
    result = _KtKSAObject{element, object, s.group, f};
    return 0;
  }
  _KtKSAObject r{element, object, s.group, f};
  clear_record(&r, ds);
  return 0;
}

// Passes the key and class of the coming object to the open element. With no element open, or
// inside a skipped body, there will be no result to enter, so the key is dropped and 0 returned.
KtStatus KcObjectReader::AddIdxToPointerMap(void *, KtNat32 key, KtNat32 klass, KcDataSource *) {
  if (inside_skipped()) return 0;
  if (KcTagStackElement *top = stack ? stack->Top() : nullptr) top->AddResultToPointerMap(key, klass);
  return 0;
}

/* ---- writing an object as one element ---------------------------------------------------------------------------------------- */

KtStatus KcTagIntBase::Write(KtNat32 request, KcWriter *writer, void *object, KtNat8 group, KtNat32 key) {
  // Writes one object as one element: system attributes first, then either a reference to it or
  // its attributes, body and unknown parts, and last the end of the element.
  if (!writer) return kBadArg;
  KsSystemAttributes s;
  s.group = group;
  s.key = key;
  if (KtStatus st = writer->SAX2SystemAttributes(s)) return st;
  // The request carries write flags and may repeat the id. The interpreter shared by all unknown
  // records has id 0, so for it the id comes entirely from the request.
  const KtNat32 header = request | id;
  if (!writer->settings.no_references && (header & KI_KSA_WRITE_REFERENCE) && object) {
    // Element 34 is only a holder, so what identifies the shared object is the pointer inside it.
    // Two holders of the same pointer are then recognised as one object.
    void *shared = id == 34 ? static_cast<_lob_struct *>(object)->value.ptr : object;
    const KtStatus r = writer->WriteReference(header, shared);
    if (r == 0 || KI_FAILED(r)) return r;  // written as a reference, or it could not be shared
  }
  KcTagAttributes set;  // lives as long as this write
  KcTagAttributes *attributes = &set;
  KtStatus st = 0;
  KcUnknownElement *unknown = nullptr;
  if (writer->settings.write_unknown && object) {
    _KtKSAObject r{header & la::kIdMask, object, group, 0};
    // Asks the object for unknown data kept when it was read. Its attributes are copied into the
    // set with options 0, so the object still has them for another write.
    if (HandleUnknown(&r, 0, &unknown) != 0) unknown = nullptr;
    if (unknown && unknown->attributes) st |= attributes->MoveUnknown(TagScope{}, unknown->attributes, 0);
  }
  // Writes nest, so the id of the enclosing open element is saved and restored at the end. kEnd
  // means that nothing was opened, and it tells below whether Atomise began an element that has to
  // be ended.
  const KtNat32 saved = writer->current;
  writer->current = la::kEnd;
  if (object || (header & KI_KSA_WRITE_NULL)) {
    st |= Atomise(writer, object, attributes);
  } else {
    // A null object is written as a Null element naming the id it stands for, unless the request
    // lets the interpreter write null itself. The address of the id is passed as the object, as
    // KcTagIntNull::Atomise expects.
    KcTagIntBase *null = writer->tags ? writer->tags->Get(KI_KSA_ID_NULL) : nullptr;
    KtNat32 element = header & la::kIdMask;
    st |= null ? null->Atomise(writer, &element, attributes) : kBadArg;
  }
  if (unknown) {
    // Unknown children go out after the known body but before the end of the element, so that they
    // are nested in it as they were when read.
    st |= unknown->WriteAllSubElements(writer);
    if (!st) ki::diagnostic(KI_STATUS_INFO, la::kDiagUnknownWritten, la::kModule, name ? name : "");
  }
  if (writer->current != la::kEnd) st |= writer->SAX2EndElement(writer->current);
  writer->current = saved;
  return st;
}

// Writes the kept children in the order they were added. A child that was shared when read is
// requested as a reference again, so that it is shared in the new archive too. One without an
// interpreter is left out and no error is reported.
KtStatus KcUnknownElement::WriteAllSubElements(KcWriter *writer) {
  KtStatus st = 0;
  for (KtNat32 i = 0; i < sub_count; ++i) {
    _KtKSAObject *r = subs[i];
    KcTagIntBase *interp = (r->flags & KI_KSA_RECORD_UNKNOWN) ? la_record_interpreter(r) : writer->Scope(r->id).interp;
    if (!interp) continue;
    const KtNat32 request = r->id | ((r->flags & KI_KSA_RECORD_MAPPED) ? KI_KSA_WRITE_REFERENCE : 0);
    st |= interp->Write(request, writer, r->data, r->group, 0);
  }
  return st;
}

/* ---- the object writer ---------------------------------------------------------------------------------------------------------- */

KtStatus KcObjectWriter::Open(KcDataSource *source) {
  if (writer || !source) return kBadArg;
  writer = KcObjectReader::CreateWriter(source);
  if (!writer) return kFail;
  return 0;
}

// Initialises the writer at the first write rather than at Open, because only then is the address
// known.
KtStatus KcObjectWriter::start(KcDataSourceAddress *address) {
  const KtStatus st = writer->InitWrite(address);
  started = 1;
  return st;
}

// Begins the root element. In the binary form it has no attributes; in the XML form it gets the
// two that KcTagIntRoot declares. Both strings are added with keep set to 1, so the local set does
// not free them.
KtStatus KcObjectWriter::WriteRootStart() {
  if (!writer) return kBadArg;
  KtStatus st = 0;
  if (!started) st = start(nullptr);
  if (KI_FAILED(st)) return st;
  KsSystemAttributes none;
  writer->SAX2SystemAttributes(none);
  if (!writer->ds || !writer->ds->text) return st | writer->SAX2StartElement(KI_KSA_ID_ROOT, nullptr);
  // The XML root names the schema instances' namespace and the schema.
  KcTagAttributes root;
  _data space = ki::data_string(la_schema_instance_namespace()), schema = ki::data_string(la_schema_name());
  st |= root.AddAttribute(1, &space, 1);
  st |= root.AddAttribute(2, &schema, 1);
  return st | writer->SAX2StartElement(KI_KSA_ID_ROOT, &root);
}

// The address counts only for the write that starts the writer; later ones continue where the
// writer stands. The value is left in write_flags, where interpreters read it through
// KsKSAElementWriterGetFlags. Flag bits in element pass on to the interpreter as its request.
KtStatus KcObjectWriter::Write(void *object, KtNat32 element, KtNat32 value, KcDataSourceAddress *address,
                               KtNat32 record_flags, KtNat8 group) {
  if (!writer) return kBadArg;
  KtStatus st = 0;
  if (!started) st = start(address);
  if (KI_FAILED(st)) return st;
  writer->write_flags = value;
  _KtKSAObject r{element, object, group, record_flags};
  KcTagIntBase *interp = (record_flags & KI_KSA_RECORD_UNKNOWN) ? la_record_interpreter(&r)
                                                                : writer->Scope(element & la::kIdMask).interp;
  if (!interp) return st | kBadArg;
  return st | interp->Write(element, writer, object, group, 0);
}

KtStatus KcObjectWriter::WriteRootEnd() {
  if (!writer || !started) return kBadArg;
  return writer->SAX2EndElement(KI_KSA_ID_ROOT);
}

// FinalizeWrite runs only if something was started, so opening and closing alone does not finalise
// an archive. Afterwards Open can be used again.
KtStatus KcObjectWriter::Close() {
  if (!writer) return la::kWarning;
  KtStatus st = 0;
  if (started) st = writer->FinalizeWrite();
  delete writer;
  writer = nullptr;
  started = 0;
  return st;
}

/* ---- the read-stack calls -------------------------------------------------------------------------------------------------------- */

KI_API void *KsKSAReadStackGetData(KcTagStackElement *e) { return e ? e->user_data : nullptr; }

// The data stays the interpreter's. If the read breaks off before the element ends and the pointer
// is not null, ReadAbandon is called for it.
KI_API KtStatus KsKSAReadStackSetData(KcTagStackElement *e, void *data) {
  if (!e) return kBadArg;
  e->user_data = data;
  return 0;
}

KI_API KcTagStackElement *KsKSAReadStackGetPrev(KcTagStackElement *e) { return e ? e->parent : nullptr; }

KI_API KcTagAttributes *KsKSAReadStackGetAttributes(KcTagStackElement *e) { return e ? e->attributes : nullptr; }

// With keep 0 the caller takes over what the value points to; otherwise the element's set goes on
// owning it. The _data itself lies in the set in both cases.
KI_API _data *KsKSAReadStackGetAttribute(KcTagStackElement *e, KtNat32 id, KtBoolean keep) {
  return e ? e->GetAttrValue(id, keep ? 0 : 1) : nullptr;
}

KI_API KtStatus KsKSAReadStackReturn(KcTagStackElement *e, void *data) { return e ? e->Return(data) : kFail; }

// Gives a result under an id of the caller's choice, which need not be that of the element being
// read.
KI_API KtStatus KsKSAReadStackReturnMeta(KcTagStackElement *e, KtNat32 id, void *data) {
  return e ? e->ReturnSpecial(data, id) : kFail;
}

// The ring is held by its last node, so the first child is at next. It stays the element's. To
// take a child's object, set data in its record to null, or the object is destroyed when the
// element ends.
KI_API KtGenericReference KsKSAReadStackGetSubElements(KcTagStackElement *e) { return e ? e->children : nullptr; }

KI_API KtNat32 KsKSAReadStackGetId(KcTagStackElement *e) {
  return e && e->interp ? e->interp->id : la::kEnd;
}

// Flags can be added but not removed here. Skip and stop are examined right after ReadPush, so a
// pre-read function is the place to set them.
KI_API KtStatus KsKSAReadStackSetFlag(KcTagStackElement *e, KtNat32 flags) {
  if (!e) return kFail;
  e->flags |= flags;
  return 0;
}

KI_API KcDataSource *KsKSAReadStackGetDataSource(KcTagStackElement *e) { return e ? e->ds : nullptr; }

KI_API KtStatus KsKSAReadChildren(KcDataSource *source, KcDataSourceAddress *address, KtBoolean keep_position,
                                  KtGenericReference *results) {
  if (!results) return kBadArg;
  *results = nullptr;
  if (!source) return kBadArg;
  if (source->text) return kBadArg;  // the XML form is read only whole
  KcDataSourceAddress *saved = nullptr;
  // The position is noted only for a source open for reading, and put back below even if the read
  // failed.
  if (keep_position && (source->mode & KI_KSA_OPEN_READ)) saved = source->GetCurrentAddress();
  KcObjectReader r;
  KtStatus st = r.Open(source);
  if (!KI_FAILED(st)) {
    st |= r.Read(address, 0);
    // Fetched before Close, which destroys a list still held by the reader.
    KtGenericReference list = r.GetResultList();
    st |= r.Close();
    if (!KI_FAILED(st))
      *results = list;
    else if (list)
      KiGenericReferenceDestroy(list, destroy_record);
  }
  if (saved) {
    st |= source->SetCurrentAddress(saved);
    delete saved;
  }
  return st;
}

/* ---- the writer calls ------------------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KsKSAInterpreterWrite(KtNat32 id, KcWriter *writer, KtNat8 group, KtNat32 key, void *object) {
  // With no writer the program's own table answers, and Write then refuses the null writer.
  KcTagIntBase *i = writer ? writer->Scope(id & la::kIdMask).interp : KsKSAInterpreterGet(id);
  if (!i) return kBadArg;
  return i->Write(id, writer, object, group, key);
}

KI_API KtStatus KsKSAInterpreterObjWrite(KcTagIntBase *interpreter, KcWriter *writer, KtNat8 group, KtNat32 key,
                                         void *object) {
  if (!interpreter) return kBadArg;
  // A request of 0 carries no flags, so the object is written in full and not as a reference, and
  // a null object becomes a Null element.
  return interpreter->Write(0, writer, object, group, key);
}

KI_API KtStatus KsKSAWriteStartElement(KcWriter *writer, KtNat32 id, KcTagAttributes *attributes) {
  return writer ? writer->SAX2StartElement(id, attributes) : kFail;
}

// Nothing to do: KcTagIntBase::Write ends the element itself once the interpreter and the unknown
// children are written.
KI_API KtStatus KsKSAWriteEndElement(KcWriter *, KtNat32) { return 0; }

KI_API KtStatus KsKSAWriteComment(KcWriter *writer, const char *text) {
  return writer && text ? writer->WriteComment(text) : kBadArg;
}

KI_API KtNat32 KsKSAWriterIsTxt(KcWriter *writer) { return writer && writer->ds ? writer->ds->text : 0; }

KI_API KtNat32 KsKSAElementWriterGetFlags(KcWriter *writer) { return writer ? writer->write_flags : 0; }

KI_API KcDataSource *KsKSAElementHandlerGetDataSource(KcElementHandler *handler, void *object) {
  return handler && object ? handler->DataSource() : nullptr;
}

/* ---- whole archives ------------------------------------------------------------------------------------------------------------------- */

KI_API KtStatus KsKSAReadAddress(KcDataSource *source, KcDataSourceAddress *address, _KtKSAObject *result) {
  if (!result) return kBadArg;
  KcObjectReader r;
  KtStatus st = r.Open(source);
  // Any nonzero status counts as failure here, and the result is then set to an empty record so
  // that the caller can examine or destroy it.
  if (st) {
    *result = _KtKSAObject{la::kEnd, nullptr, 0, 0};
    return st;
  }
  st = r.Read(address, 1);
  st |= r.Close();
  *result = r.GetResult();
  return st;
}

KI_API KtStatus KsKSARead(KcDataSource *source, _KtKSAObject *result) { return KsKSAReadAddress(source, nullptr, result); }

KI_API KtStatus KsKSAWrite(KcDataSource *source, const _KtKSAObject *object, KtNat32 flags) {
  if (!object) return kBadArg;
  KcObjectWriter w;
  KtStatus st = w.Open(source);
  // If Open failed there is no writer: Write then answers with an error and Close with a warning,
  // so the three calls need no tests between them.
  st |= w.Write(object->data, object->id, flags, nullptr, object->flags, object->group);
  st |= w.Close();
  return st;
}

KI_API KtStatus KsKSAConvert(KcDataSource *source, KcDataSource *destination) {
  if (!source || !destination) return kBadArg;
  KtStatus st;
  {
    KcObjectReader r;
    // No objects are returned from a conversion; the destination's writer handles the events of
    // the source's reader directly.
    st = r.OpenRedirect(source, destination);
    if (!KI_FAILED(st)) st = r.Read(nullptr, 1);
    // The last pages are written here, so that a failure to write them is told.
    if (!KI_FAILED(st) && r.redirect) st |= r.redirect->FinalizeWrite();
    destination->Reset();
    source->Reset();
  }
  return st;
}
