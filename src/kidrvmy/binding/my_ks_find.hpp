// The binding's search cursor over the session manager's entity search.
#ifndef KI_MY_KS_FIND_HPP
#define KI_MY_KS_FIND_HPP

#include "ki_entity.h"

// A search cursor over the session manager's entity search.
class KSEntityFind {
 public:
  explicit KSEntityFind(_KtEntity *parent = nullptr) : parent_(parent) {}
  virtual ~KSEntityFind() { Reset(); }
  KSEntityFind(const KSEntityFind &) = delete;
  KSEntityFind &operator=(const KSEntityFind &) = delete;
  void SetEntity(_KtEntity *parent) {
    Reset();
    parent_ = parent;
  }
  void Reset();
  _KtEntity *BeginFind(const char *name, _KtMask mask, KtNat32 entity_class, KtEntityFilterFunc filter,
                       KtInt32 depth, KtNat32 flags, KtNat32 maximum);
  _KtEntity *GetNextFoundEntity();
  int NumResults() const { return count_; }
  int NumChildren(_KtMask mask);

 private:
  _KtEntity *parent_ = nullptr;
  KtEntityRef *results_ = nullptr;
  KtEntityRef *cursor_ = nullptr;
  bool first_pending_ = false;
  int count_ = 0;
};

#endif /* KI_MY_KS_FIND_HPP */
