// The binary form: the writer (magic, pager header, tag definitions, element
// headers, attribute lists, references) and the reader that turns the bytes of
// a data source back into element events, with the pointer-index rules of
// shared objects.

#include <cstdio>

#include "la_internal.h"

namespace {

// There is no closing zero: InitWrite writes exactly these five bytes. Together with the 4-byte
// length word before the definitions they make up the 9 in both SetBaseOffset calls.
constexpr char kMagic[5] = {'K', 'i', 'K', 'S', 'A'};
constexpr KtNat32 kPrimEntities = 0x170072;
constexpr KtNat32 kNoLimit = la::kEnd;

// The index itself travels as the pointer value and is not dereferenced in this code. Index 0
// becomes a null pointer, which WriteReference treats as an object not yet known.
inline void *key_of(KtNat32 index) { return reinterpret_cast<void *>(uintptr_t(index)); }

// Reads `count` bytes of the stream into a new block; where the source cannot
// tell its size the block grows with what arrives.
KtStatus read_block(KcDataSource *ds, KtNat32 count, unsigned char **out) {
  *out = nullptr;
  const uint64_t size = ds->Size(), at = ds->Tell();
  const bool known = size != la::kUnknownLeft && at != la::kUnknownLeft;
  // `count` comes from the stream, so it is checked against what is left before anything is
  // allocated. Testing `at > size` first keeps the subtraction from wrapping.
  if (known && (at > size || count > size - at)) return la::kFail;
  const KtNat32 first = known || count <= 0x10000 ? count : 0x10000;
  // A count of 0 still allocates one byte, so success always hands out a block that the caller can
  // tell from null.
  auto *b = static_cast<unsigned char *>(KiAllocate(first ? first : 1));
  if (!b) return la::kNoMemory;
  KtNat32 capacity = first, got = 0;
  while (got < count) {
    if (got == capacity) {
      // Doubles until the next step would pass `count`, then takes `count` itself. With an unknown
      // size and a count of 0x28000 the capacities are 0x10000, 0x20000 and 0x28000.
      capacity = capacity > count / 2 ? count : capacity * 2;
      auto *g = static_cast<unsigned char *>(KiReallocate(b, capacity));
      if (!g) {
        KiDeallocate(b);
        return la::kNoMemory;
      }
      b = g;
    }
    if (KI_FAILED(ds->ReadRaw(b + got, capacity - got))) {
      KiDeallocate(b);
      return la::kFail;
    }
    got = capacity;
  }
  *out = b;
  return 0;
}

}  // namespace

/* ---- the writer ------------------------------------------------------------------------------------------------------------ */

KcWriter::KcWriter(KcDataSource *source)
    : settings(ks_la_settings()), valid(source ? 1 : 0), ds(source), tags(KcTagManager::Instance()) {
  if (!tags) valid = 0;
}

KcWriter::~KcWriter() {
  if (defs) defs->DecRef();
}

// The stream gets the magic, the pager header, a 4-byte big-endian length and a block of that
// length; the pages follow. InitRead takes the same parts in the same order, so both must change
// together.
KtStatus KcBinWriter::InitWrite(KcDataSourceAddress *) {
  pager = ds ? ds->pager : nullptr;
  if (!pager || !tags) return la::kFail;
  pager->Reset();
  const LaSettings s = ks_la_settings();
  KtStatus st = ds->WriteRaw(kMagic, 5);
  if (!st) st = pager->InitHeader(s.pager_flags, s.exponent);
  if (!st) st = pager->WriteHeader();
  if (st) return st;
  // The flags must be complete before the definitions are written: they choose the widths used
  // there, and the same word opens the block so that the reader decodes with the same choice.
  ds->flags |= s.format_flags;
  // What live archives define and the program does not: unknown data read from
  // them can be written here and read back.
  if (!defs) defs = KcTagOverlay::Create(false);
  if (!defs) return la::kNoMemory;
  st = defs->MergeLive();
  // The block is built in memory first because its length goes out ahead of it and is known only
  // at the end.
  KcGrowBuffer b(512, 512);
  _data flags = ki::data_bits(ds->flags);
  st |= b.WriteData(&flags);
  // The reader takes this word as the page to go to after the definitions.
  st |= b.PutNat32(0);
  st |= WriteTagDefinitions(&b, ds->flags);
  unsigned char length[4];
  la::put_be32(length, b.length());
  st |= ds->WriteRaw(length, 4);
  st |= ds->WriteRaw(b.data(), b.length());
  // Pages count from the end of the definitions: 5 bytes of magic, 4 of length, the pager header
  // and the block. A 200-byte block gives 209 plus the header size. InitRead must arrive at the
  // same sum.
  pager->SetBaseOffset(uint64_t(b.length()) + pager->GetHeaderSize() + 9, 0);
  depth = 0;
  return st;
}

// Each element gives its id, version and, with names, its name, then its attributes as id, name
// and type, then an end marker. One more end marker closes the whole list. ReadTagDefinitions
// follows this order field by field.
KtStatus KcBinWriter::WriteTagDefinitions(KcWriteBuffer *b, KtNat32 format) {
  const bool ids8 = format & KI_KSA_FORMAT_IDS8, types8 = format & KI_KSA_FORMAT_TYPES8;
  const bool names = format & KI_KSA_FORMAT_NAMES, sparse = format & KI_KSA_FORMAT_SPARSE_DEFS;
  KtStatus st = 0;
  auto put_word = [&](KtNat32 w, bool narrow) { st |= narrow ? b->PutNat8(KtNat8(w)) : b->PutNat32(w); };
  auto put_name = [&](const char *n) {
    _data s = ki::data_string(n ? n : "");
    st |= b->WriteData(&s);
  };
  // One kind: the program's interpreter and what the archives add to it.
  auto define = [&](KcTagIntBase *program, KcTagIntBase *extra) {
    // Where both tables have the element, the program's id, version and name are written and the
    // archives add only declarations. At least one of the two pointers must be non-null.
    const KcTagIntBase *head = program ? program : extra;
    // In the sparse format an element of the program with a version up to kLegacyVersionLast is
    // left out, unless some declaration is marked unknown; then only the marked ones are written.
    // An element found only in the archives is written in full.
    const bool only_unknown = sparse && head->version <= la::kLegacyVersionLast && !(extra && !program);
    bool any = !only_unknown;
    if (!any) {
      auto marked = [&](KcTagArg *d) { any = any || d->unknown; };
      if (program) program->decls.each(marked);
      if (extra) extra->decls.each(marked);
      if (!any) return;
    }
    put_word(head->id, false);
    put_word(head->version, false);
    if (names) put_name(head->name);
    // Declarations in table order; the archives' before the program's in a bucket.
    for (unsigned bucket = 0; bucket < 11; ++bucket)
      for (KcTagIntBase *from : {extra, program}) {
        if (!from) continue;
        for (KcTagArg *d = from->decls.head[bucket].load(std::memory_order_acquire); d; d = d->chain) {
          if (only_unknown && !d->unknown) continue;
          put_word(d->id, ids8);
          // Attribute id 0 goes without a name, and the reader skips no name for it. The two tests
          // must stay alike, or every later field is read from the wrong place.
          if (names && d->id) put_name(d->name);
          put_word(d->type, types8);
        }
      }
    put_word(la::kEnd, ids8);
  };
  // Both tables are walked bucket by bucket. Elements that only the archives have come first; one
  // that the program also has is passed over there and merged in the second loop, so it is not
  // written twice.
  for (unsigned bucket = 0; bucket < 101; ++bucket) {
    if (defs)
      for (KcTagIntBase *u = defs->ints.head[bucket].load(std::memory_order_acquire); u; u = u->chain)
        if (!tags->Get(u->id)) define(nullptr, u);
    for (KcTagIntBase *p = tags->ints.head[bucket].load(std::memory_order_acquire); p; p = p->chain)
      define(p, defs ? defs->Get(p->id) : nullptr);
  }
  put_word(la::kEnd, false);
  return st;
}

// Writes the header word, the group byte, the index if one is pending and the key if the header
// asks for it. The reader's element loop takes them in this order. An index bit set by the caller
// is dropped when nothing is pending.
KtStatus KcBinWriter::WriteTagHeader(KtNat32 header) {
  // Bit 24 says that an index follows: only the pending index sets it.
  const KtNat32 h = (header & ~la::kHasIndex) | (pending ? la::kHasIndex : 0);
  KtStatus st = pager->PutNat32(h);
  st |= pager->PutNat8(system.group);
  if (pending) {
    st |= pager->PutNat32(pending);
    // An index belongs to one header only; left standing, it would mark the next element as shared
    // too.
    pending = 0;
  }
  if (h & la::kHasExtra) st |= pager->Put(&system.key, 4);  // the key's bytes as they are
  return st;
}

KtStatus KcBinWriter::SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) {
  // The element is looked up before the first byte goes out, so an element without an interpreter
  // leaves the stream as it was.
  const TagScope scope = Scope(header & la::kIdMask);
  if (!scope.interp || !pager) return la::kBadArg;
  KtStatus st = WriteTagHeader(header);
  if (!(header & la::kHasExtra)) system.key = 0;
  if (attributes) st |= attributes->writeAttr(scope, pager, ds->flags);
  // The attribute list is closed even when there are no attributes, since the reader looks for
  // this marker after every element that has a body. Its width follows the attribute ids: one byte
  // 0xFF or a full word.
  st |= (ds->flags & KI_KSA_FORMAT_IDS8) ? pager->PutNat8(0xFF) : pager->PutNat32(la::kEnd);
  ++depth;
  current = header & la::kIdMask;
  return st;
}

KtStatus KcBinWriter::SAX2EndElement(KtNat32) {
  if (!pager) return la::kBadArg;
  if (depth) --depth;
  current = la::kEnd;
  // The end marker is a full word in every format, because the reader takes it where the next
  // header would stand and compares it with kEnd.
  return pager->PutNat32(la::kEnd);
}

// A reference consists of the header alone, with no attribute list and no end marker. The reader
// goes straight on to the next header after it.
KtStatus KcBinWriter::AddChild(void *, KtNat32 element, KsSystemAttributes &s, int) {
  if (!pager) return la::kBadArg;
  system = s;
  pending = s.reference_key;
  return WriteTagHeader(element);
}

KtStatus KcBinWriter::AddIdxToPointerMap(void *, KtNat32 index, KtNat32 klass, KcDataSource *source) {
  if (index == la::kEnd || !source) return 0;
  ++source->counter;
  // The index serves as key and as value. When converting, the reader passes its own data source
  // here, and its later lookups under key_of(index) then find the object as already met.
  if (KtBinaryTree map = source->Map(klass)) return KiBinaryTreeInsert(map, key_of(index), key_of(index));
  return la::kNoMemory;
}

KtStatus KcBinWriter::FinalizeWrite() { return pager ? pager->FlushAll() : la::kBadArg; }

// For an element with an interpreter, 0 means that the object was known and its reference is
// written. kWarning means that it is new: nothing is written yet, the index waits in `pending`,
// and the caller goes on with the full element. With the counter at 7, a new object gets index 8;
// meeting it again writes a header with index 8 and returns 0.
KtStatus KcBinWriter::WriteReference(KtNat32 header, void *object) {
  const TagScope scope = Scope(header & la::kIdMask);
  const KtNat32 klass = scope.interp ? scope.interp->ref_class : 0;
  const KtStatus remembered = scope.interp ? 0 : la::kWarning;
  KtBinaryTree map = ds ? ds->Map(klass) : nullptr;
  if (!map || !pager || !object) return la::kNoMemory;
  void *known = nullptr;
  if (KiBinaryTreeGetData(map, object, &known) == 0 && known) {
    pending = KtNat32(uintptr_t(known));
    return remembered | WriteTagHeader(header);
  }
  const KtNat32 index = ++ds->counter;
  if (KiBinaryTreeInsert(map, object, key_of(index))) return la::kNoMemory;
  pending = index;
  return la::kWarning;
}

/* ---- the reader: the header and the definitions ------------------------------------------------------------------------------ */

KtStatus KcBinReader::ReadTagDefinitions(KcReadBuffer *b, KtNat32 format) {
  const bool ids8 = format & KI_KSA_FORMAT_IDS8, types8 = format & KI_KSA_FORMAT_TYPES8;
  const bool names = format & KI_KSA_FORMAT_NAMES;
  KcTagManager *program = KcTagManager::Peek();
  KtStatus st = 0;
  auto take = [&](KtNat32 *w, bool narrow) {
    // After a failure nothing more is taken, so several calls can share one check of `st`. The
    // targets start at 0 and keep that value.
    if (st) return;
    if (!narrow) {
      st = b->TakeNat32(w);
      return;
    }
    // A one-byte 0xFF is widened to kEnd, so the loops test for one end value whatever the width;
    // 0x05 stays 5.
    KtNat8 n = 0;
    st = b->TakeNat8(&n);
    *w = n == 0xFF ? la::kEnd : n;
  };
  auto skip_name = [&]() {
    if (!st) st = b->SkipData(KI_TYPE_STRING);
  };
  KtNat32 id = 0;
  take(&id, false);
  if (st) return st;
  KcTagOverlay *overlay = ds->overlay;
  while (id != la::kEnd) {
    KtNat32 version = 0;
    take(&version, false);
    if (names) skip_name();
    if (st) return la::kFail;
    const KtNat32 element = id & la::kIdMask;
    KcTagIntBase *p = program ? program->Get(element) : nullptr;
    char unknown_name[32];
    std::snprintf(unknown_name, sizeof unknown_name, "Unknown-%d", KtInt32(id));
    // `extension` may be true only when the program has the element, since the name and version
    // are then read through `p`. The overlay is made on first need.
    auto entry = [&](bool extension) -> KcTagIntUnknown * {
      if (!overlay) {
        // What one archive defines stays with its data source (and with the
        // unknown data read from it), apart from the program's table.
        overlay = KcTagOverlay::Create(true);
        ds->overlay = overlay;
      }
      if (!overlay) return nullptr;
      return extension ? overlay->Entry(element, p->name, p->version, true)
                       : overlay->Entry(element, unknown_name, version, false);
    };
    // An element new to the program gets an entry even if no attribute follows, because Read()
    // fails on an element without an interpreter.
    if (!p && !entry(false)) return la::kNoMemory;
    for (;;) {
      KtNat32 attribute = 0, type = 0;
      take(&attribute, ids8);
      if (st) return la::kFail;
      if (attribute == la::kEnd) break;
      if (attribute >= 0xFFu) return la::kFail;  // no attribute has such an id
      if (names && attribute) skip_name();
      take(&type, types8);
      if (st) return la::kFail;
      if (p && p->Declaration(attribute)) continue;
      if (element == kPrimEntities && attribute == 4) {
        ki::diagnostic(KI_STATUS_INFO, la::kDiagPrimEntities, la::kModule);
        continue;
      }
      KcTagIntUnknown *target = entry(p != nullptr);
      if (!target) return la::kNoMemory;
      // If an archive declares an attribute twice, the first declaration stays.
      if (target->Declaration(attribute)) continue;
      char arg_name[32];
      std::snprintf(arg_name, sizeof arg_name, "UnknownArg-%u", attribute);
      auto *d = new KcTagArgUnknown(attribute, arg_name, type);
      if (!d || !d->ok()) {
        delete d;
        return la::kNoMemory;
      }
      // The mark must be set before the declaration joins the table: WriteTagDefinitions uses it
      // to pick what the sparse format has to carry.
      d->unknown = 1;
      target->AddElementCheck(d);
    }
    take(&id, false);
    if (st) return la::kFail;  // the block ends before its end marker
  }
  return 0;
}

KtStatus KcBinReader::InitRead(KcDataSourceAddress *address) {
  pager = ds ? ds->pager : nullptr;
  if (!pager || !KcTagManager::Instance()) return la::kFail;
  if (!(ds->mode & KI_KSA_OPEN_READ))
    if (KI_FAILED(ds->OpenRead())) return la::kFail;
  KtStatus st = 0;
  // The header is read once for each data source. A later call goes straight to the address it was
  // given.
  if (!ds->header_read) {
    pager->Reset();
    if (!ds->Recognize()) return la::kFail;
    if (KtStatus s = pager->ReadHeader()) return s;
    unsigned char word[4];
    if (KI_FAILED(ds->ReadRaw(word, 4))) return la::kFail;
    const KtNat32 length = la::be32(word);
    unsigned char *block = nullptr;
    if (KtStatus s = read_block(ds, length, &block)) return s;
    KcGrowBuffer defs(512, 256);
    defs.AttachBuffer(block, length);
    _data flags = ki::data_bits(0);
    KtNat32 start = 0;
    st |= defs.ReadData(&flags);
    st |= defs.TakeNat32(&start);
    if (KI_FAILED(st)) return la::kFail;
    // The stored flags replace those of the data source before the definitions are read, since the
    // widths of ids and types depend on them.
    ds->flags = flags.value.bits;
    st |= ReadTagDefinitions(&defs, ds->flags);
    pager->SetBaseOffset(uint64_t(length) + pager->GetHeaderSize() + 9, 0);
    st |= pager->GotoPage(start);
    ds->header_read = 1;
  }
  if (address) st |= ds->SetCurrentAddress(address);
  return st;
}

/* ---- the reader: elements -------------------------------------------------------------------------------------------------- */

// The element of index `index` is defined at another address: read it there with
// a reader of its own, and come back.
KtStatus KcBinReader::read_elsewhere(KtNat32 index, KtNat32 klass, KtNat32 element, KsSystemAttributes &system) {
  // `address_reads` is a stack of the indexes being read. If 5 needs 9 and 9 needs 5 again, the
  // second request finds 5 on the stack and fails instead of recursing without end.
  if (ds->address_depth >= la::kMaxAddressDepth) return la::kFail;
  for (KtNat32 k = 0; k < ds->address_depth; ++k)
    if (ds->address_reads[k] == index) return la::kFail;  // a definition that needs itself
  // The nested reader works on the same data source and moves its position, so page and offset are
  // kept here and restored at the end, also when the nested read fails.
  const KtNat32 page = pager->GetCurrentPage(), pos = pager->GetCurrentPos();
  // The index has to leave the pending addresses first. Otherwise the nested Read() would meet it
  // at its own definition still listed as pending.
  ds->RemoveAddress(index);
  KcDataSourceAddress *at = ds->GetReadAddressFromIndex(index);
  ds->address_reads[ds->address_depth++] = index;
  KtStatus st;
  _KtKSAObject got{la::kEnd, nullptr, 0, 0};
  {
    KcObjectReader nested;
    st = nested.Open(ds);
    if (!KI_FAILED(st)) {
      st = nested.Read(at, 1);
      got = nested.GetResult();
      st |= nested.Close();
    }
  }
  // No return may come between the push above and this pop, or the stack would keep an index that
  // is no longer being read.
  --ds->address_depth;
  if (got.data) {
    ++ds->counter;
    // Once the object is in the shared table, later references to the index find it there and need
    // no second trip.
    st |= ds->SharedPut(index, element, got.data, la_scope(element, ds->overlay).interp, klass);
    st |= handler->AddChild(got.data, element, system, 0);
  }
  st |= pager->GotoPage(page);
  if (!KI_FAILED(st) && pos) st |= pager->Get(nullptr, pos);
  return st;
}

KtStatus KcBinReader::Read(KcDataSourceAddress *, int single) {
  if (!ds || !pager) return la::kBadArg;
  if (pager->EndOfBuffer()) return 0;
  const KtNat32 format = ds->flags;
  // The loop finishes when the depth falls back to 0. With `single` that is the end of the first
  // element; otherwise the count starts at 1, as if inside an open element, and the end marker
  // that closes it finishes the read.
  KtNat32 depth = single ? 0 : 1;
  KtNat32 limit = kNoLimit;   // elements at this depth and deeper pass without events
  bool limit_end = true;      // whether the element at the limit gets its end event
  KtStatus status = 0;
  bool finished = false;
  KtNat32 header = 0;
  ds->StartElement();
  status |= pager->TakeNat32(&header);
  // Any nonzero status ends the loop, a warning included.
  while (!pager->EndOfBuffer() && !finished && status == 0) {
    if (header == la::kEnd) {
      // End markers.
      for (;;) {
        if (depth == 0) return la::kFail;  // an end with nothing open
        --depth;
        bool deliver = depth < limit;
        // The first end that brings the depth below the limit closes the skipped part. With a
        // limit of 2, ends that leave the depth at 2 or more pass silently; the one that lowers it
        // to 1 clears the limit, and `limit_end` decides whether it is reported.
        if (depth < limit && limit != kNoLimit) {
          flags &= ~2u;
          deliver = limit_end;
          limit = kNoLimit;
          limit_end = true;
        }
        ds->StartElement();
        if (deliver) status |= handler->SAX2EndElement(la::kEnd);
        // A stop request returns before the next header is taken, so a following Read() begins
        // exactly at that header.
        if (flags & 1u) return status;
        if (depth == 0) {
          finished = true;
          break;
        }
        if (KI_FAILED(pager->TakeNat32(&header))) {
          finished = true;
          break;
        }
        if (header != la::kEnd) break;
      }
      continue;
    }
    const KtNat32 element = header & la::kIdMask;
    const TagScope scope = la_scope(element, ds->overlay);
    if (!scope.interp) return la::kFail;
    KsSystemAttributes system;
    system.element_id = element;
    KtNat32 index = 0;
    status |= pager->TakeNat8(&system.group);
    if (header & la::kHasIndex) status |= pager->TakeNat32(&index);
    if (header & la::kHasExtra) status |= pager->Take(&system.key, 4);
    if (status) break;
    status |= handler->SAX2SystemAttributes(system);
    bool body = true;
    if (header & la::kHasIndex) {
      // Indexes the writer never gives, and the root, which is never shared.
      if (index == 0 || index == la::kEnd || element == KI_KSA_ID_ROOT) return la::kFail;
      const KtNat32 klass = scope.interp->ref_class;
      const uint64_t here = ds->here();
      uint64_t defined = 0;
      KtNat32 kind = 0;
      const bool known = ds->DefinitionOf(index, &defined, &kind);
      // A reference names the kind of what it refers to: an object of one kind is
      // never handed out as one of another.
      if (known && kind != element) return la::kFail;
      auto is_here = [&](KcDataSourceAddress *a) { return a && ds->CurrentAddressEqual(a); };
      KcDataSourceAddress *pending = ds->GetAddressFromIndex(index);
      KcDataSourceAddress *read = ds->GetReadAddressFromIndex(index);
      void *object = nullptr;
      KtBinaryTree map = convert ? ds->Map(klass) : nullptr;
      const bool mapped = convert ? map && KiBinaryTreeGetData(map, key_of(index), &object) == 0
                                  : ds->SharedGet(index, &object);
      // This index has neither a body nor an event; no table is asked for it.
      if (index == la::kNullIndex) {
        body = false;
      } else if (flags & 2u) {
        // Inside a skipped definition: remember where definitions are.
        if (index > ds->highest) {
          ds->AddAddress(index);
          ds->RecordDefinition(index, element);
        } else if ((pending && !is_here(pending)) || (read && !is_here(read)) || (known && defined != here)) {
          body = false;
        }
      } else if (mapped) {
        if (!convert) {
          _KtKSAObject r{element, object, system.group, 0};
          status |= handler->AddChild(scope.interp->RefGenerator(&r), element, system);
        } else {
          // The destination receives the reference as well.
          status |= writer->WriteReference(header, key_of(index));
        }
        // `depth` is not yet raised for this element, so the limit is one more: at depth 1 the
        // limit is 2, the element and its contents are skipped, and its end is not reported
        // because no start was.
        if (is_here(read) || (known && defined == here)) {
          // The definition itself, met again: passed over without events.
          flags |= 2u;
          limit = depth + 1;
          limit_end = false;
        } else {
          body = false;
        }
      } else if (!pending || is_here(pending)) {
        // The index was passed before and its definition lies elsewhere, yet no object is in the
        // table, so nothing can be handed out and only the header is consumed.
        if (index <= ds->highest && known && defined != here) {
          body = false;  // a reference to an object that was not kept
        } else {
          // First meeting of the definition itself: the handler registers the index, the pending
          // address is dropped, and the position is recorded so that later headers can be told
          // apart as references.
          status |= handler->AddIdxToPointerMap(nullptr, index, klass, ds);
          ds->RemoveAddress(index);
          if (!known) ds->RecordDefinition(index, element);
        }
      } else {
        status |= read_elsewhere(index, klass, element, system);
        body = false;
      }
      if (index > ds->highest) ds->highest = index;
    }
    if (status) break;
    if (!body) {
      ds->StartElement();
      if (depth == 0) break;  // the one element asked for was a reference
      status |= pager->TakeNat32(&header);
      continue;
    }
    if (++depth > la::kMaxDepth) return la::kFail;
    if (depth < limit) {
      // The set belongs to this function until SAX2StartElement receives it. When converting it is
      // deleted here in every case; otherwise the handler has it from then on.
      KcTagAttributes *attributes = handler->NewAttributes();
      if (!attributes) return la::kNoMemory;
      status |= attributes->readAttr(scope, pager, format);
      ds->StartElement();
      if (status) {
        delete attributes;
        break;
      }
      // kWarning means "go on with the full element" and is also the preset for elements that are
      // not shared. A 0 says that the reference is already written, so no start event follows.
      const KtStatus shared =
          convert && (header & la::kHasIndex) && index >= 2 ? writer->WriteReference(header, key_of(index)) : la::kWarning;
      if (shared == 0 || KI_FAILED(shared)) {
        delete attributes;  // the destination has the object already, or could not be told
        status |= shared;
      } else {
        status |= handler->SAX2StartElement(header, attributes);
        if (convert) delete attributes;  // writers only read the set
      }
      if (flags & 1u) return status;
      // A handler may ask during the start event to skip the contents. The limit is then this
      // element's own depth: at 3, its children at 4 pass silently, but its end still arrives
      // because `limit_end` is true.
      if (flags & 2u) limit = depth;
    } else {
      // Even a skipped element has its attributes stepped over one by one, as the next header can
      // be found only behind them.
      status |= KcTagAttributes::skipAttr(scope, pager, format);
      ds->StartElement();
    }
    status |= pager->TakeNat32(&header);
  }
  return status;
}
