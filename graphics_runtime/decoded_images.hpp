// Decoded images kept between loads, and decoded ahead of them. A sprite
// loaded again (a level started again, a sprite released and loaded anew)
// copies the pixels decoded before instead of reading and decoding its file,
// as long as the file is what it was (its stamp: time, size and inode). A
// host that knows which images a game loads first asks for them ahead: one
// background thread decodes them in the order asked while the game starts,
// and a load of an image being decoded waits for it rather than decoding it
// twice. What is kept is bounded (kept_image_bytes_limit), the images used
// least recently dropped first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "image_decode.hpp"

namespace vexlor_graphics {

inline constexpr uint64_t kept_image_bytes_limit = uint64_t{64} << 20;

// load_image_file through what is kept: a copy of the kept pixels when the
// file's stamp is the one they were decoded from, else the file decoded (and
// kept). Any thread.
SurfacePointer load_image_kept(const std::string& file, int width, int height, int border, FileStamp* stamp,
                               std::string* error);

// Queues the image for the background decoder; an image kept or queued
// already is not decoded again. Failures are not said here: the load that
// needs the image says them. Any thread.
void decode_image_ahead(const std::string& file, int width, int height, int border);

// What the kept images did so far, for tests and reports.
struct KeptImageFigures {
  uint64_t decoded;  // files decoded (by loads and ahead)
  uint64_t copied;   // loads served from what was kept
  uint64_t bytes;    // pixels kept now
  uint64_t queued;   // asked ahead and not yet decoded
};

KeptImageFigures kept_image_figures();

// Blocks until the background decoder has nothing queued, at most for
// limit; true when it has nothing queued.
bool wait_for_images_ahead(std::chrono::milliseconds limit = std::chrono::minutes(1));

}  // namespace vexlor_graphics
