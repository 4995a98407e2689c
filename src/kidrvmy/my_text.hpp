// The plug-in's numbered texts and its localisation, on string-keyed hash tables.
#ifndef KI_MY_TEXT_HPP
#define KI_MY_TEXT_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum : int {
  kTextShadows = 100,
  kTextBouncing = 101,
  kTextGathering = 102,
  kTextAdjusting = 103,
  kTextRendering = 104,
  kTextLoadingModel = 108,
  kTextTransfering = 109,
  kTextCanceling = 110,
  kTextComplete = 112,
  kTextPreviewRender = 113,
  kTextStandardRender = 114,
  kTextPresentationRender = 115,
  kTextAbout = 121,
  kTextTitle = 200,
  kTextProduct = 210,
};

// Texts by number; an entry's bucket is its number modulo the bucket count.
class cStrRes {
 public:
  explicit cStrRes(int buckets);
  ~cStrRes();
  cStrRes(const cStrRes &) = delete;
  cStrRes &operator=(const cStrRes &) = delete;
  void Add(int number, const char *text);
  const char *Get(int number, int *length = nullptr) const;
  // Copies the text of the number, or the fallback, into a destination of size bytes,
  // cut to fit; false when there is neither or no room.
  bool Copy(char *destination, std::size_t size, int number, const char *fallback) const;
  // The numbers of one bucket, in their order (for inspection).
  std::vector<int> Bucket(int index) const;
  int BucketCount() const { return count_; }

 private:
  struct Entry {
    int number;
    char *text;
    int length;
    Entry *next;
  };
  Entry **heads_;
  int count_;
};

cStrRes *resources();
void kill_resources();
void load_resources(cStrRes *table);
// The text of a number, or "" when there is none.
const char *text_of(int number);

// ---- string hash tables -----------------------------------------------------------------
std::uint32_t string_hash(const char *key);

class cHashableObject {
 public:
  virtual ~cHashableObject() = default;
  virtual const char *GetHashString() const { return nullptr; }
  std::uint32_t GetId() const { return id_; }
  void SetId(std::uint32_t id) {
    if (id_ == 0) id_ = id;
  }

 private:
  std::uint32_t id_ = 0;
};

class cDictStr : public cHashableObject {
 public:
  cDictStr(const char *key, const char *value) : key_(key ? key : ""), value_(value ? value : "") {}
  const char *GetHashString() const override { return key_.c_str(); }
  const char *Value() const { return value_.c_str(); }

 private:
  std::string key_, value_;
};

class cStringHashTable {
 public:
  using DeleteProc = void (*)(cHashableObject *);
  cStringHashTable();
  cStringHashTable(std::uint32_t size, bool owns);
  ~cStringHashTable() { Clear(); }
  cStringHashTable(const cStringHashTable &) = delete;
  cStringHashTable &operator=(const cStringHashTable &) = delete;
  bool Add(cHashableObject *object);
  cHashableObject *Get(const char *key) const;
  cHashableObject *First();
  cHashableObject *Next();
  int GetNumObjects() const { return count_; }
  bool SetElementDeleteProc(DeleteProc proc) {
    delete_ = proc;
    return true;
  }
  void Clear();

 private:
  void CreateTable();
  std::vector<std::vector<cHashableObject *>> buckets_;
  std::uint32_t size_ = 131;
  bool owns_ = true;
  int count_ = 0;
  DeleteProc delete_ = nullptr;
  std::vector<cHashableObject *> list_;
  std::size_t cursor_ = 0;
};

class cDictionary {
 public:
  void Build(const char *const (*pairs)[2], int count, bool reverse);
  const char *GetTranslation(const char *text) const;

 private:
  cStringHashTable table_;
};

const char *locTranslate(const char *text);
const char *locDeTranslate(const char *text);

#endif /* KI_MY_TEXT_HPP */
