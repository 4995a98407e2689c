// Whether the memory a model's conversion needs can be had: every face a model draws
// becomes a primitive of its own (those inside components once for each instance),
// so a small file can ask for more memory than the machine has. The command line
// refuses such a model before converting it rather than take the machine's memory.
#ifndef KI_HOST_MEMORY_HPP
#define KI_HOST_MEMORY_HPP

#include <string>

namespace host {

// The memory a model's conversion and render take at their peak for each face it
// draws: a triangle's primitive with its polygon, three vertices with their normals
// and texture coordinates, the references the walk and the session keep of it, and
// the render's records of it. Peaks of 1.7 to 2.3 KB a face were measured (a 10^7-face
// model took 17.3 GB); the largest is taken.
constexpr long long kPeakBytesPerFace = 2300;
// And for each thread of the render: the buffers it keeps and its stack (10 to 13 MB
// measured on 10^5 to 4 x 10^5 faces).
constexpr long long kPeakBytesPerThread = 16ll << 20;
// And for each pixel of a texture's picture: the picture's 3 bytes, held from the
// conversion on, and its summed-area table's 12 (a 32-bit entry per channel) with the
// seams of its tiles; 15.1 bytes a pixel measured at 8000 x 8000 and 16000 x 16000. A
// picture longer than a texture can be is read, 3 bytes a pixel, and let go.
constexpr long long kPeakBytesPerTexturePixel = 16;
constexpr long long kPeakBytesPerLeftOutPixel = 3;

// The pixels of the pictures a model's conversion reads for textures: every material's
// texture, and every image once for each instance that draws it.
struct TexturePixels {
  long long textures = 0;  // of pictures textures are made of
  long long left_out = 0;  // of pictures longer than a texture can be
};
struct Model;
// Read from the pictures' headers; a file that cannot be read counts nothing.
TexturePixels texture_pixels(const Model &model);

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

// The memory `faces` faces and the textures' pictures take at their peak on `threads`
// threads (the largest size when it would be larger).
long long peak_bytes(long faces, int threads, const TexturePixels &textures = {});

// Empty when `faces` faces and the textures fit in the room on `threads` threads;
// otherwise why the model is not rendered, naming the memory they take, its figures a
// face, a texture pixel and a thread, and the room there is with what limits it.
std::string memory_refusal(long faces, int threads, const MemoryRoom &room, const TexturePixels &textures = {});

}  // namespace host

#endif /* KI_HOST_MEMORY_HPP */
