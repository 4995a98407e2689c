// The files a model names: textures, image files and material libraries that are not
// regular files (a FIFO, a device, a directory) or are larger than the limit are
// skipped with a warning, as missing ones are, and nothing waits or fills the disk;
// absolute names are skipped, saying why. The model file itself: read only when it is
// a regular file, given up at a stop, and refused naming the file when memory runs out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <thread>

#include "failing_new.hpp"
#include "fake_scene.hpp"
#include "host_files.hpp"
#include "host_memory.hpp"
#include "ki_fault.hpp"

namespace {

// Collects the host's warnings while it lives.
struct Warnings {
  Warnings() : saved(host::warning_sink()) {
    host::warning_sink() = [this](const std::string &t) { lines.push_back(t); };
  }
  ~Warnings() { host::warning_sink() = saved; }
  std::function<void(const std::string &)> saved;
  bool has(const std::string &text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  std::vector<std::string> lines;
};

// Runs f; should it still run after two seconds, the FIFO gets a writer (who writes
// nothing), so that a reader waiting for one goes on instead of hanging the test.
template <typename F> double run_unblocking(const std::string &fifo, F &&f) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!done) {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  f();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  watchdog.join();
  return seconds;
}

struct Folder {
  Folder() {
    char d[] = "/tmp/kihost-files-XXXXXX";
    EXPECT_NE(mkdtemp(d), nullptr);
    path = d;
  }
  std::string operator/(const char *name) const { return path + "/" + name; }
  std::string path;
};

TEST(NamedFiles, TexturesAndImagesThatAreNoRegularFilesAreSkipped) {
  Folder dir;
  ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.jpg").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.jpg").c_str(), 0700), 0);
  {
    const int big = ::open((dir / "big.jpg").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, host::kMaxNamedFileBytes + 1), 0);  // sparse: nothing written
    ::close(big);
  }
  std::ofstream(dir / "good.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 a stub";
  const char *names[] = {"fifo.jpg", "zero.jpg", "folder.jpg", "big.jpg", "missing.jpg", "good.jpg"};
  std::string json = R"({"materials": [)";
  for (int i = 0; i < 6; ++i) json += std::string(i ? "," : "") + R"({"name": "M)" + std::to_string(i) + R"(", "texture": ")" + names[i] + "\"}";
  json += R"(], "entities": {"images": [)";
  for (int i = 0; i < 6; ++i) json += std::string(i ? "," : "") + R"({"file": ")" + names[i] + "\"}";
  json += "]}}";
  Warnings w;
  Converted c(json, dir.path);
  const double seconds = run_unblocking(dir / "fifo.jpg", [&] { c.converter->pushModel(); });
  EXPECT_LT(seconds, 1.5);
  for (const char *what : {"texture", "image"}) {
    const std::string skipped = std::string("skipped the ") + what + " ";
    EXPECT_TRUE(w.has(skipped + (dir / "fifo.jpg") + ": not a regular file")) << what;
    EXPECT_TRUE(w.has(skipped + (dir / "zero.jpg") + ": not a regular file")) << what;
    EXPECT_TRUE(w.has(skipped + (dir / "folder.jpg") + ": not a regular file")) << what;
    EXPECT_TRUE(w.has(skipped + (dir / "big.jpg") + ": larger than 256 MB")) << what;
    EXPECT_TRUE(w.has(skipped + (dir / "missing.jpg") + ": No such file or directory")) << what;
  }
  EXPECT_EQ(w.lines.size(), 10u);  // each once; the good file read
  EXPECT_EQ(c.scene.handed.size(), 1u);  // the good image's quadrilateral
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.scene.findMaterial(c.model->materials[i].id)->texture, nullptr) << names[i];
  EXPECT_NE(c.scene.findMaterial(c.model->materials[5].id)->texture, nullptr);
}

TEST(NamedFiles, MaterialLibrariesThatAreNoRegularFilesAreSkipped) {
  Folder dir;
  ASSERT_EQ(mkfifo((dir / "fifo.mtl").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.mtl").c_str()), 0);
  std::ofstream(dir / "good.mtl") << "newmtl Red\nKd 1 0 0\n";
  std::ofstream(dir / "m.obj") << "mtllib fifo.mtl\nmtllib zero.mtl\nmtllib good.mtl\nusemtl Red\n"
                                  "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  Warnings w;
  std::shared_ptr<host::Model> m;
  const double seconds = run_unblocking(dir / "fifo.mtl", [&] { m = host::load_obj_file(dir / "m.obj"); });
  EXPECT_LT(seconds, 1.5);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->materials.size(), 1u);
  EXPECT_EQ(m->materials[0].name, "Red");
  EXPECT_EQ(m->entities.faces[0].material, 0);
  EXPECT_TRUE(w.has("skipped the material library " + (dir / "fifo.mtl") + ": not a regular file"));
  EXPECT_TRUE(w.has("skipped the material library " + (dir / "zero.mtl") + ": not a regular file"));
  EXPECT_EQ(w.lines.size(), 2u);
}

// A model that is no regular file is refused at once, whatever its suffix: a FIFO
// (which would wait for a writer), a device (/dev/null reads empty, /dev/zero without
// end) or a folder.
TEST(ModelFiles, ModelsThatAreNoRegularFilesAreRefusedAtOnce) {
  Folder dir;
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.obj").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null.json").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null.obj").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.obj").c_str(), 0700), 0);
  for (const char *name : {"fifo.json", "fifo.obj", "null.json", "null.obj", "folder.obj"}) {
    const std::string path = dir / name;
    std::string message;
    const double seconds = run_unblocking(std::string(name).rfind("fifo", 0) == 0 ? path : dir / "fifo.json", [&] {
      try {
        host::load_model_file(path);
      } catch (const host::ModelError &e) {
        message = e.what();
      }
    });
    EXPECT_LT(seconds, 1.5) << name;
    EXPECT_EQ(message, "model file: cannot read " + path + ": not a regular file");
  }
}

// A stop asked for while a model file is read ends the reading; memory that runs out
// while it is read (from each allocation in turn on, every one failing) refuses the
// model naming the file and memory, and nothing else is thrown. Both readers alike.
TEST(ModelFiles, AReadingStopsWhenAskedAndNamesTheMemoryThatRanOut) {
  Folder dir;
  std::ofstream(dir / "m.obj") << "mtllib m.mtl\nusemtl Red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\ns 1\nf 1//1 2//1 3//1\n";
  std::ofstream(dir / "m.mtl") << "newmtl Red\nKd 1 0 0\n";
  // Faces alone: the JSON library's values free themselves through memory they take,
  // in destructors that may not fail, which a failure made on demand would reach.
  std::ofstream(dir / "m.json") << R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]},
                                                             {"outer": [[0,0,1],[1,0,1],[0,1,1],[0,1,2]]}]}})";
  for (const char *name : {"m.obj", "m.json"}) {
    const std::string path = dir / name;
    host::model_reading_stopped = [] { return true; };
    try {
      host::load_model_file(path, 1);
      ADD_FAILURE() << name << ": read on after the stop";
    } catch (const host::ModelError &e) {
      EXPECT_EQ(std::string(e.what()), "model file: " + path + ": reading stopped");
    }
    host::model_reading_stopped = nullptr;
    host::watch_memory();  // as the command line watches
    long named = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      failing_new::thrown = 0;
      failing_new::fail_from(n);
      try {
        host::load_model_file(path, 1);
      } catch (const host::ModelError &e) {
        failing_new::disarm();  // the test's own words take memory
        const std::string said = e.what();
        // Without the file's name only while nothing could be given back to name it.
        if (said != "model file: memory ran out while it was read") {
          EXPECT_EQ(said, "model file: " + path + ": memory ran out while it was read");
          ++named;
        }
      } catch (const std::exception &e) {
        failing_new::disarm();
        ADD_FAILURE() << name << ": " << e.what();
      }
      failing_new::disarm();
      host::keep_memory_reserve();
      if (failing_new::thrown == 0) break;  // past the last allocation: read whole
    }
    std::set_new_handler(nullptr);
    EXPECT_GT(named, 5) << name;
  }
}

// Bytes that tell their place: the byte at i is a function of i.
std::string numbered_bytes(std::size_t size) {
  std::string b(size, '\0');
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
  return b;
}

// A model file is read in pieces on many threads as on one: the same bytes on 1, 2, 3
// and 8 threads and with no thread started; a file cut since it was opened (inside a
// piece, at a piece's end, to nothing) gives what is left of it, as the one-thread read
// does.
TEST(ModelFiles, AFileIsReadAlikeOnAnyNumberOfThreads) {
  Folder dir;
  const std::size_t piece = host::kModelPieceBytes;
  const std::size_t size = 5 * piece + 12345;
  const std::string bytes = numbered_bytes(size);
  const std::string path = dir / "m.json";
  struct Case {
    std::size_t cut;  // the file's length when read; `size`: not cut
    int threads;
    bool threads_start;
  };
  const Case cases[] = {{size, 1, true},           {size, 2, true},      {size, 3, true},
                        {size, 8, true},           {size, 8, false},     {2 * piece + 17, 1, true},
                        {2 * piece + 17, 8, true}, {3 * piece, 8, true}, {3 * piece, 2, false},
                        {0, 8, true},              {size - 1, 8, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cut) + " bytes, " + std::to_string(c.threads) + " threads");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    host::ModelFile file(path);
    ASSERT_EQ(file.size(), static_cast<long long>(size));
    if (c.cut < size) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
    }
    std::string into(size, 'x');
    std::optional<ki::fault::Scope> no_threads;
    if (!c.threads_start) no_threads.emplace(ki::fault::Site::thread_create, 1, true);
    const std::size_t got = file.read_whole(into.data(), size, c.threads);
    ASSERT_EQ(got, c.cut);
    EXPECT_TRUE(into.compare(0, got, bytes, 0, got) == 0);
    EXPECT_EQ(into.find_first_not_of('x', got), std::string::npos);  // nothing past the end
  }
}

// A read that fails on any piece, on one thread or many, refuses the file naming it and
// why; a stop asked for refuses it before a piece is read.
TEST(ModelFiles, AReadFailingOnAnyPieceRefusesTheFile) {
  Folder dir;
  const std::string path = dir / "m.json";
  const std::size_t size = 4 * host::kModelPieceBytes + 99;
  std::ofstream(path, std::ios::binary) << numbered_bytes(size);
  std::string into(size, '\0');
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    host::ModelFile file(path);
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::file_read, [&](std::uint64_t n) {
      try {
        file.rewind();
        file.read_whole(into.data(), size, threads);
        if (ki::fault::injected(ki::fault::Site::file_read)) ADD_FAILURE() << "read " << n << " failed unseen";
      } catch (const host::ModelError &e) {
        EXPECT_EQ(std::string(e.what()), "model file: cannot read " + path + ": " + std::strerror(EIO));
      }
    });
    EXPECT_GE(runs, 5u);
    host::model_reading_stopped = [] { return true; };
    try {
      file.read_whole(into.data(), size, threads);
      ADD_FAILURE() << "read on after the stop";
    } catch (const host::ModelError &e) {
      EXPECT_EQ(std::string(e.what()), "model file: " + path + ": reading stopped");
    }
    host::model_reading_stopped = nullptr;
  }
}

// An absolute name of a texture or a material library is skipped, saying that only
// files beside the model are read (it named a file beside the model before, or none).
TEST(NamedFiles, AbsoluteNamesAreSkippedSayingWhy) {
  Folder dir;
  std::ofstream(dir / "lib.mtl") << "newmtl Red\nKd 1 0 0\nmap_Kd " << (dir / "t.jpg") << "\n";
  std::ofstream(dir / "t.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 a stub";
  std::ofstream(dir / "near.mtl") << "newmtl Blue\nKd 0 0 1\nmap_Kd C:\\maps\\t.jpg\n";
  std::ofstream(dir / "m.obj") << "mtllib " << (dir / "lib.mtl") << "\nmtllib near.mtl\nusemtl Blue\n"
                                  "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  Warnings w;
  const auto m = host::load_obj_file(dir / "m.obj");
  ASSERT_EQ(m->materials.size(), 1u);  // the library beside the model
  EXPECT_EQ(m->materials[0].name, "Blue");
  EXPECT_EQ(m->materials[0].texture, "");
  const std::string why = ": an absolute path: textures and material libraries are read only from beside the model";
  EXPECT_TRUE(w.has("skipped the material library " + (dir / "lib.mtl") + why));
  EXPECT_TRUE(w.has("skipped the texture C:\\maps\\t.jpg" + why));
  EXPECT_EQ(w.lines.size(), 2u);
}

}  // namespace
