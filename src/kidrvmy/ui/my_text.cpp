// Numbered texts, string hash tables and the localisation dictionaries.
#include "my_text.hpp"
#include "ui/my_hash_tables.hpp"

#include <cstdio>
#include <cstring>
#include <new>

// Keeps numbered texts and string-keyed objects in chained hash tables, and translates text
// through a forward and a reverse dictionary. The numbered texts live in one shared table that
// resources() fills on first use and kill_resources() frees, after which the next request builds
// it again. The dictionaries sit on cStringHashTable, which owns its entries by default, and both
// are built from one list of pairs when a translation is first asked for. In either kind of table
// the first entry for a number or key wins, and later ones are refused. Returned texts mostly
// point into the tables, so they last only as long as their entry.
cStrRes::cStrRes(int buckets) : heads_(new Entry *[buckets > 0 ? buckets : 1]()), count_(buckets > 0 ? buckets : 1) {}

cStrRes::~cStrRes() {
  for (int i = 0; i < count_; ++i) {
    for (Entry *e = heads_[i]; e;) {
      Entry *next = e->next;
      delete[] e->text;
      delete e;
      e = next;
    }
  }
  delete[] heads_;
}

// Stores its own copy of the text. A negative number, a null text or a number already present is
// ignored. New entries go to the end of their chain, so Bucket lists numbers in the order they
// were added.
void cStrRes::Add(int number, const char *text) {
  if (number < 0 || !text || Get(number)) return;
  const int length = static_cast<int>(std::strlen(text));
  auto *e = new Entry{number, new char[length + 1], length, nullptr};
  std::memcpy(e->text, text, static_cast<std::size_t>(length) + 1);
  Entry **at = &heads_[number % count_];
  while (*at) at = &(*at)->next;
  *at = e;
}

const char *cStrRes::Get(int number, int *length) const {
  // A negative number would give a negative remainder and so an index before the array. With 131
  // buckets, number 200 falls in bucket 69.
  if (number < 0) return nullptr;
  for (Entry *e = heads_[number % count_]; e; e = e->next) {
    if (e->number == number) {
      if (length) *length = e->length;
      return e->text;
    }
  }
  return nullptr;
}

// The fallback is used only when the number has no text. A text too long for the buffer is cut and
// terminated, and the result is still true.
bool cStrRes::Copy(char *destination, std::size_t size, int number, const char *fallback) const {
  const char *t = Get(number);
  if (!t) t = fallback;
  if (!t || !destination || size == 0) return false;
  std::snprintf(destination, size, "%s", t);
  return true;
}

std::vector<int> cStrRes::Bucket(int index) const {
  std::vector<int> r;
  if (index < 0 || index >= count_) return r;
  for (Entry *e = heads_[index]; e; e = e->next) r.push_back(e->number);
  return r;
}

namespace {
cStrRes *g_resources = nullptr;
}

void load_resources(cStrRes *t) {
  static const struct {
    int number;
    const char *text;
  } kTexts[] = {
      {100, "Calculating Shadows"}, {101, "Bouncing Light"},      {102, "Gathering Light"},
      {103, "Adjusting Light Levels"}, {104, "Rendering"},        {105, "Adjusting Image Levels"},
      {106, "Adjusting Image Complete"}, {107, "Image Saved"},    {108, "Loading Model"},
      {109, "Transfering Geometry"}, {110, "Canceling render..."}, {111, "Purging caches..."},
      {112, "Rendering Complete"},  {113, "Preview Render"},      {114, "Standard Render"},
      {115, "Presentation Render"}, {121, "About"},               {122, "Version"},
      {210, "Vemra Lustrel"},
  };
  for (const auto &e : kTexts) t->Add(e.number, e.text);
  char title[64];
  std::snprintf(title, sizeof title, "%s %s.%s", "Vemra Lustrel", "1", "1");
  t->Add(200, title);
}

cStrRes *resources() {
  if (!g_resources) {
    g_resources = new cStrRes(131);
    load_resources(g_resources);
  }
  return g_resources;
}

void kill_resources() {
  delete g_resources;
  // Without the reset, resources() would hand out the deleted table instead of building a new one.
  g_resources = nullptr;
}

const char *text_of(int number) {
  const char *t = resources()->Get(number);
  return t ? t : "";
}

std::uint32_t string_hash(const char *key) {
  std::uint32_t h = 0;
  // Reading bytes as unsigned gives the same hash whether or not plain char is signed; overflow
  // wraps at 32 bits. For "ab" the result is 97 * 31 + 98 = 3105. The key must not be null.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) h = h * 31u + *p;
  return h;
}

cStringHashTable::cStringHashTable() { CreateTable(); }
// A size of 0 becomes 1 so that the modulo stays valid. The buckets themselves are made by the
// first Add.
cStringHashTable::cStringHashTable(std::uint32_t size, bool owns) : size_(size ? size : 1), owns_(owns) {}

void cStringHashTable::CreateTable() {
  if (buckets_.empty()) buckets_.resize(size_);
}

// Returns false for a null object, a null key or a key already present; the table then has not
// taken the object, and freeing it stays with the caller. The id given is the insertion position,
// counted from 0.
bool cStringHashTable::Add(cHashableObject *object) {
  CreateTable();
  const char *key = object ? object->GetHashString() : nullptr;
  if (!key || Get(key)) return false;
  buckets_[string_hash(key) % size_].push_back(object);
  list_.push_back(object);
  object->SetId(static_cast<std::uint32_t>(count_));
  ++count_;
  return true;
}

cHashableObject *cStringHashTable::Get(const char *key) const {
  // There are no buckets before the first Add to a table made with a size, nor after Clear.
  if (buckets_.empty() || !key) return nullptr;
  for (cHashableObject *o : buckets_[string_hash(key) % size_]) {
    if (std::strcmp(o->GetHashString(), key) == 0) return o;
  }
  return nullptr;
}

cHashableObject *cStringHashTable::First() {
  cursor_ = 0;
  return cursor_ < list_.size() ? list_[cursor_] : nullptr;
}

cHashableObject *cStringHashTable::Next() {
  if (cursor_ < list_.size()) ++cursor_;
  return cursor_ < list_.size() ? list_[cursor_] : nullptr;
}

void cStringHashTable::Clear() {
  if (owns_) {
    for (cHashableObject *o : list_) {
      // The delete procedure replaces delete altogether, so it must free the object itself.
      // Neither runs when the table does not own its objects.
      if (delete_) delete_(o);
      else delete o;
    }
  }
  list_.clear();
  buckets_.clear();
  count_ = 0;
  cursor_ = 0;
}

// Starts from an empty table, so a second call replaces the first. When two pairs share a key the
// earlier one stays, and the refused entry is deleted here because the table did not take it.
void cDictionary::Build(const char *const (*pairs)[2], int count, bool reverse) {
  table_.Clear();
  for (int i = 0; i < count; ++i) {
    auto *d = reverse ? new cDictStr(pairs[i][1], pairs[i][0]) : new cDictStr(pairs[i][0], pairs[i][1]);
    if (!table_.Add(d)) delete d;
  }
}

// Text without an entry comes back as the caller's own pointer, and null comes back as null. The
// cast holds because Build puts nothing but cDictStr into the table.
const char *cDictionary::GetTranslation(const char *text) const {
  const auto *d = static_cast<const cDictStr *>(table_.Get(text));
  return d ? d->Value() : text;
}

namespace {
const char *const thisLocalizationDictionary[][2] = {{"Default Material", "Default Material"}};
// Must equal the number of rows above, since Build reads exactly this many.
constexpr int thisLD_Size = 1;

struct tLocalizationData {
  tLocalizationData() {
    forward.Build(thisLocalizationDictionary, thisLD_Size, false);
    reverse.Build(thisLocalizationDictionary, thisLD_Size, true);
  }
  cDictionary forward, reverse;
};

tLocalizationData &localization() {
  static tLocalizationData data;
  return data;
}
}  // namespace

const char *locTranslate(const char *text) { return localization().forward.GetTranslation(text); }
const char *locDeTranslate(const char *text) { return localization().reverse.GetTranslation(text); }
