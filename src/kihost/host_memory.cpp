// The room for memory the command line checks a model's faces against: what the
// system tells in /proc (available memory and free swap, the process's own size),
// its control groups' limits (version 2's memory.max, version 1's limit_in_bytes,
// each up to the root) and its resource limits.
#include "host_memory.hpp"

#include "ki_memory_failures.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

constexpr long long kKiB = 1024;
constexpr long long kUnlimited = 1ll << 62;  // a control group's "no limit" is near the largest long

// The value in kB of a "Name:  value kB" line of a /proc file, -1 when missing.
long long kib_field(const char *file, const std::string &name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atoll(line.c_str() + name.size() + 1) * kKiB;
  return -1;
}

// A control group file's number; -1 when missing or "max".
long long group_number(const std::string &file) {
  std::ifstream in(file);
  long long v = -1;
  if (!(in >> v)) return -1;
  return v;
}

// The room below a group's limit and its parents', -1 when none has one.
long long group_room(const std::string &base, std::string path, const char *limit, const char *usage) {
  long long room = -1;
  for (;;) {
    const long long max = group_number(base + path + "/" + limit), used = group_number(base + path + "/" + usage);
    if (max >= 0 && max < kUnlimited && used >= 0) room = room < 0 ? std::max(0ll, max - used) : std::min(room, std::max(0ll, max - used));
    if (path.empty() || path == "/") return room;
    path = path.substr(0, path.find_last_of('/'));
  }
}

long long groups_room() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  long long room = -1;
  auto take = [&room](long long r) {
    if (r >= 0) room = room < 0 ? r : std::min(room, r);
  };
  while (std::getline(in, line)) {
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (controllers.empty()) take(group_room("/sys/fs/cgroup", path, "memory.max", "memory.current"));
    else if (("," + controllers + ",").find(",memory,") != std::string::npos)
      take(group_room("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes"));
  }
  return room;
}

// The room below a resource limit for what the process holds now, -1 without one.
long long limit_room(int resource, long long held) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY || held < 0) return -1;
  const long long limit = r.rlim_cur > static_cast<rlim_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(r.rlim_cur);
  return std::max(0ll, limit - held);
}

std::string size_text(long long bytes) {
  char text[32];
  if (bytes >= (1ll << 30)) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ll << 30));
  else std::snprintf(text, sizeof text, "%lld MB", bytes >> 20);
  return text;
}

std::atomic<long> g_shortfalls{0};

// The reserve the watch gives up when memory first runs out, so that what unwinds
// from the failure finds room (some destructors take memory for a moment).
constexpr std::size_t kReserveBytes = 4u << 20;
std::atomic<void *> g_reserve{nullptr};

// Called by operator new when it finds no memory: noted, and failed as without a
// handler, the reserve given back for what unwinds from the failure.
thread_local bool t_taking_reserve = false;  // the reserve's own allocation is no shortfall

void on_no_memory() {
  if (t_taking_reserve) throw std::bad_alloc();
  note_memory_shortfall();
  if (void *reserve = g_reserve.exchange(nullptr)) ::operator delete(reserve);
  throw std::bad_alloc();
}

}  // namespace

void watch_memory() {
  keep_memory_reserve();
  std::set_new_handler(on_no_memory);
}

void keep_memory_reserve() {
  if (g_reserve.load(std::memory_order_relaxed)) return;
  t_taking_reserve = true;
  void *reserve = ::operator new(kReserveBytes, std::nothrow);
  t_taking_reserve = false;
  void *none = nullptr;
  if (reserve && !g_reserve.compare_exchange_strong(none, reserve)) ::operator delete(reserve);
}

void note_memory_shortfall() { g_shortfalls.fetch_add(1, std::memory_order_relaxed); }

long memory_shortfalls() {
  return g_shortfalls.load(std::memory_order_relaxed) + static_cast<long>(ki::memory::failed_allocations());
}

long long MemoryRoom::least() const {
  long long l = -1;
  for (long long v : {available, group, address, data})
    if (v >= 0 && (l < 0 || v < l)) l = v;
  return l;
}

MemoryRoom memory_room() {
  MemoryRoom room;
  const long long available = kib_field("/proc/meminfo", "MemAvailable"), swap = kib_field("/proc/meminfo", "SwapFree");
  if (available >= 0) room.available = available + std::max(0ll, swap);
  room.group = groups_room();
  room.address = limit_room(RLIMIT_AS, kib_field("/proc/self/status", "VmSize"));
  room.data = limit_room(RLIMIT_DATA, kib_field("/proc/self/status", "VmData"));
  return room;
}

namespace {

// a x b and a + b for sizes, staying at the largest when they would pass it.
long long times(long long a, long long b) { return a > 0 && a > LLONG_MAX / b ? LLONG_MAX : a * b; }
long long plus(long long a, long long b) { return a > LLONG_MAX - b ? LLONG_MAX : a + b; }

}  // namespace

long long peak_bytes(long faces, int threads, const TexturePixels &textures) {
  const long long per_threads = static_cast<long long>(std::max(threads, 1)) * kPeakBytesPerThread;
  return plus(plus(plus(times(faces, kPeakBytesPerFace), per_threads),
                   times(textures.textures, kPeakBytesPerTexturePixel)),
              times(textures.left_out, kPeakBytesPerLeftOutPixel));
}

namespace {

// What limits the room to its least figure.
const char *room_limit(const MemoryRoom &room) {
  const long long least = room.least();
  if (least == room.address) return "below the address-space limit";
  if (least == room.data) return "below the data limit";
  if (least == room.group) return "below its control group's limit";
  return "of the machine's available memory and swap";
}

}  // namespace

namespace {

// "a, b and c".
std::string listed(const std::vector<std::string> &parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

}  // namespace

std::string memory_refusal(long faces, int threads, const MemoryRoom &room, const TexturePixels &textures) {
  const long long least = room.least();
  if (faces <= 0 || least < 0) return "";
  const long long need = peak_bytes(faces, threads, textures);
  if (need <= least) return "";
  std::ostringstream text;
  text << "the model draws " << faces << " faces (its components' once for each instance)";
  std::vector<std::string> figures{std::to_string(kPeakBytesPerFace) + " bytes a face"};
  if (textures.textures > 0 || textures.left_out > 0) {
    text << " and its textures' pictures hold " << plus(textures.textures, textures.left_out) << " pixels";
    if (textures.left_out > 0)
      text << " (" << textures.left_out << " in pictures longer than a texture can be, read and left out)";
  }
  if (textures.textures > 0) figures.push_back(std::to_string(kPeakBytesPerTexturePixel) + " bytes a texture pixel");
  if (textures.left_out > 0) figures.push_back(std::to_string(kPeakBytesPerLeftOutPixel) + " bytes a pixel left out");
  figures.push_back(std::to_string(kPeakBytesPerThread >> 20) + " MB for each of " + std::to_string(std::max(threads, 1)) +
                    " threads");
  text << ", which take some " << size_text(need) << " of memory to convert and render (" << listed(figures)
       << "), more than the " << size_text(least) << " this process can have (" << room_limit(room)
       << "): not rendered";
  return text.str();
}

}  // namespace host
