// The files a model names (textures, images, material libraries): opened only when
// they are regular files of at most kMaxNamedFileBytes, and the warnings that name
// what was skipped.
#ifndef KI_HOST_FILES_HPP
#define KI_HOST_FILES_HPP

#include <tiny_obj_loader.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The largest file a model names that is read: 256 MB.
constexpr long long kMaxNamedFileBytes = 256ll << 20;

// A warning of the host, one line: by default "vemra: " and the text, a warning of the
// command line's console (shown unless quiet).
void warn(const std::string &text);
// The warning, unless one with the same key was given before.
void warn_once(const std::string &key, const std::string &text);
std::function<void(const std::string &)> &warning_sink();

// A descriptor to read the file from, or -1 with the reason in *why: the file is a
// regular file (checked on the descriptor opened, which never waits for a FIFO's
// writer) of at most `most_bytes`.
int open_regular_file(const std::string &path, long long most_bytes, std::string *why);
// open_regular_file of at most kMaxNamedFileBytes.
int open_named_file(const std::string &path, std::string *why);
// Hands what the descriptor gives to `take` piece by piece, stopping past
// kMaxNamedFileBytes (a file grown since it was opened); the bytes read, or -1 with
// the reason in *why (take answering false gives errno's).
long long read_named_file(int fd, const std::function<bool(const char *, std::size_t)> &take, std::string *why);

// A model file, read piece by piece: opened only when it is a regular file, so that a
// FIFO or a device named as the model is refused at once, and given up between
// pieces when the host asks the reading to stop (model_reading_stopped). ModelError
// names the file and why.
class ModelFile {
 public:
  explicit ModelFile(const std::string &path);
  ~ModelFile();
  ModelFile(const ModelFile &) = delete;
  ModelFile &operator=(const ModelFile &) = delete;
  const std::string &path() const { return path_; }
  // Its size when it was opened.
  long long size() const { return size_; }
  // Up to n bytes into p; 0 at its end.
  std::size_t read(char *p, std::size_t n);
  // As read, without looking at the stop: for a thread the host's stop is not asked on.
  std::size_t read_unasked(char *p, std::size_t n);
  // Up to `size` bytes from its start into p, in pieces of kModelPieceBytes taken in
  // order on up to `threads` threads (reading_threads; the calling thread one of them,
  // and where a thread cannot start the others read its pieces): the bytes read, fewer
  // than size where the file now ends sooner. The calling thread looks at the stop
  // before every piece it reads; what a piece's read throws is thrown here, the first
  // piece's in the file's order where several throw.
  std::size_t read_whole(char *p, std::size_t size, int threads);
  // Reads it again from its start.
  void rewind();

 private:
  // Up to n bytes at `at` into p; 0 at its end.
  std::size_t read_at(char *p, std::size_t n, std::size_t at) const;
  [[noreturn]] void failed() const;
  void fail_on_demand() const;
  // Throws when the host asked the reading to stop.
  void stop_if_asked() const;

  std::string path_;
  int fd_ = -1;
  long long size_ = 0;
};
// Whether the reading of a model is to stop (a signal the host noted); null: never.
extern bool (*model_reading_stopped)();
// Throws ModelError naming the model file (when given) when the host asked the reading
// to stop: for a reader's steps after the file is read.
void stop_reading_if_asked(const std::string &path);
// The most faces a model's reader takes between two looks at the stop.
constexpr std::size_t kModelFacesBetweenStops = 4096;
// The most a model's reader takes of its file between two looks at the stop.
constexpr std::size_t kModelPieceBytes = 1 << 20;
// Refuses the model file for the memory that ran out while it was read, naming the
// file where memory allows.
[[noreturn]] void memory_ran_out_reading(const std::string &path);

// The kind of the system's own file system that holds `folder` (the kernel's
// interfaces at /proc and under /sys: "proc", "sysfs", "cgroup" and the like), where no
// file of the host's can be made; empty for any other, and for one that cannot be told.
std::string kernel_file_system(const std::string &folder);

// A picture file handed to the renderer (a texture or an image, `what`) that it may
// find it cannot read: `copy` is the file written for it, `named` the model's file.
void note_picture_copy(const std::string &copy, const std::string &named, const char *what);
// The renderer could not read the picture file `copy`: warns once, as a missing one
// is warned of, naming the model's file and why (picture_problem). Nothing for a
// file not noted.
void picture_not_read(const char *copy);
// The renderer read the picture file `copy` but makes no texture of a picture of
// width x height pixels, a side longer than `largest`: warns once, naming the model's
// file and the limit. Nothing for a file not noted.
void picture_too_large(const char *copy, int width, int height, int largest);
// Why the renderer cannot read the picture file: its format (by its first bytes), a
// size its data cannot hold, damage that libjpeg or libtiff name.
std::string picture_problem(const std::string &path);
// The width and height a JPEG's or TIFF's header gives, the file opened as a named
// file; false for one that cannot be opened so or is no such picture.
bool picture_header_size(const std::string &path, unsigned long long *width, unsigned long long *height);

// Whether a file name an OBJ or MTL file gives is absolute (also as Windows writes it,
// "C:\\maps\\wood.jpg" or "\\maps\\wood.jpg"): only files beside the model are read, and
// such a name is skipped with kBesideTheModel for its reason.
bool absolute_name(const std::string &name);
constexpr const char *kBesideTheModel = "an absolute path: textures and material libraries are read only from beside the model";

// The UTF-8 byte-order mark some editors put at the head of a text file: an OBJ or MTL
// file is read past it, as the JSON reader reads past it.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The OBJ reader's material libraries, from the OBJ's folder, read as named files: a
// library skipped is warned of, and its materials are missing as if it were. A
// material's name keeps its inner spaces and loses those at its end; the loader reads
// a `usemtl` name to its first space, so a name of several words is also found by its
// first word, where no other material has that name or first word.
class MaterialLibraries : public tinyobj::MaterialReader {
 public:
  explicit MaterialLibraries(std::string folder) : folder_(std::move(folder)) {}
  bool operator()(const std::string &name, std::vector<tinyobj::material_t> *materials,
                  std::map<std::string, int> *names, std::string *warnings, std::string *errors) override;
  // Whether the OBJ named a library (read or skipped).
  bool named() const { return named_; }

 private:
  void name_by_first_words(std::vector<tinyobj::material_t> &materials, std::map<std::string, int> &names);

  std::string folder_;
  bool named_ = false;
  std::vector<std::string> first_words_;  // the names given by a first word
};

}  // namespace host

#endif /* KI_HOST_FILES_HPP */
