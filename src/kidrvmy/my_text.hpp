// The plug-in's numbered texts; its localisation is the UI's own (ui/my_hash_tables.hpp).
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

#endif /* KI_MY_TEXT_HPP */
