// Whether the memory a model's conversion needs can be had: every face a model draws
// becomes a primitive of its own (those inside components once for each instance),
// so a small file can ask for more memory than the machine has. The command line
// refuses such a model before converting it rather than take the machine's memory.
#ifndef KI_HOST_MEMORY_HPP
#define KI_HOST_MEMORY_HPP

#include <string>

namespace host {

// The memory a conversion takes at least for each face it draws: a triangle's
// primitive with its polygon, three vertices with their normals and texture
// coordinates, and the references the walk and the session keep of it (about 430
// bytes measured). Rendering takes more again, from some 600 bytes a face in view
// to 1.6 KB when they all cover the same pixels.
constexpr long long kLeastBytesPerFace = 400;

// The room this process has for more memory, in bytes, as the system tells it; -1
// where a figure is unknown (or unlimited).
struct MemoryRoom {
  long long available = -1;  // the system's available memory and its free swap
  long long group = -1;      // below the limits of the process's control groups
  long long address = -1;    // below the address-space limit (ulimit -v)
  long long data = -1;       // below the data limit
  // The least known figure, -1 when none is known.
  long long least() const;
};

MemoryRoom memory_room();

// The allocations that found no memory in this process: each operator new that failed
// since the watch began (watch_memory), wherever it was called and whether or not its
// caller got over it, each the host noted itself, and each of the rendering system's
// memory module. The command line names memory for a failure that came with a new one.
// The watch holds a reserve that an allocation that fails gives back, so that what
// unwinds from the failure finds room (some destructors take memory for a moment);
// keep_memory_reserve takes it again once memory is back (nothing while it is held).
void watch_memory();
void keep_memory_reserve();
void note_memory_shortfall();
long memory_shortfalls();

// Empty when `faces` faces fit in the room; otherwise why the model is not rendered,
// naming the memory they take at least and the room there is.
std::string memory_refusal(long faces, const MemoryRoom &room);

}  // namespace host

#endif /* KI_HOST_MEMORY_HPP */
