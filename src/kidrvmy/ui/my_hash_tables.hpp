// String-keyed hash tables and the localisation dictionaries built on them.
#ifndef KI_MY_HASH_TABLES_HPP
#define KI_MY_HASH_TABLES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- string hash tables -----------------------------------------------------------------
std::uint32_t string_hash(const char *key);

// The default key is null, and cStringHashTable::Add refuses an object with a null key, so a class
// meant for the table must override GetHashString. The key must not change while the object is
// stored, since lookup hashes it again.
class cHashableObject {
 public:
  virtual ~cHashableObject() = default;
  virtual const char *GetHashString() const { return nullptr; }
  std::uint32_t GetId() const { return id_; }
  void SetId(std::uint32_t id) {
    // Zero counts as not yet numbered, so the first nonzero number sticks: an object given 3 keeps
    // 3 when it is later given 7.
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

// Each stored pointer sits both in a bucket, for lookup by key, and in list_, which keeps
// insertion order for First, Next and Clear. Copying is barred because two owning tables would
// delete the same objects.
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
  // The table has this one walk position, so a nested First/Next walk over the same table would
  // disturb the outer one.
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

#endif /* KI_MY_HASH_TABLES_HPP */
