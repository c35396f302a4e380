/*
 * Keeps decoded images, keyed by file, size and border, and decodes some ahead of need on a
 * background thread. load_image_kept returns a copy of a kept image while the file's stamp still
 * matches, and otherwise decodes the image itself. decode_image_ahead queues keys for the
 * background decoder, which skips keys already being decoded or already kept and current. Every
 * decode marks its key in flight, runs outside the single mutex, and ends in settle, which keeps a
 * copy under a total byte limit and wakes the waiters. At most one decode of a key runs at a time,
 * because loads wait out a key in flight and the decoder skips it.
 */
#include "decoded_images.hpp"

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "background_thread.hpp"

namespace vexlor_graphics {

namespace {

// Ordered field by field for the map and the set, so the same file at another size or border is a
// separate entry.
struct ImageKey {
  std::string file;
  int width;
  int height;
  int border;
  bool operator<(const ImageKey& other) const {
    return std::tie(file, width, height, border) < std::tie(other.file, other.width, other.height, other.border);
  }
};

struct KeptImage {
  // The file's stamp when the image was decoded; a copy is handed out only while the file still
  // matches it.
  FileStamp stamp;
  SurfacePointer pixels;
  // The use_clock value at the last keep or copy; the smallest is evicted first.
  uint64_t last_use;
};

struct DecodedImages {
  std::mutex mutex;
  std::condition_variable queued;   // the background decoder has work
  std::condition_variable settled;  // a decode ended
  std::map<ImageKey, KeptImage> kept;
  // Keys being decoded right now, by a load or by the decoder. The ahead queue may hold
  // duplicates, which the decoder skips.
  std::set<ImageKey> in_flight;
  std::deque<ImageKey> ahead;
  BackgroundThread decoder;
  // True while the decoder works outside the lock, so an empty queue alone does not mean the work
  // is done.
  bool decoder_busy = false;
  uint64_t use_clock = 0;
  KeptImageFigures figures{};
};

// Never destroyed: the background decoder may still use it while the
// library unloads.
DecodedImages& decoded_images() {
  static DecodedImages& the_images = *new DecodedImages;
  return the_images;
}

// Counts row padding: a pitch of 4096 bytes over 1024 rows gives 4194304.
uint64_t bytes_of(const SDL_Surface& pixels) { return uint64_t(pixels.pitch) * uint64_t(pixels.h); }

// Keeps figures.bytes equal to the sum over the kept entries.
void drop(DecodedImages& d, std::map<ImageKey, KeptImage>::iterator image) {
  d.figures.bytes -= bytes_of(*image->second.pixels);
  d.kept.erase(image);
}

// A linear scan, called only while kept is over the limit. The entry just kept has the newest
// last_use and fits the limit on its own, so it is never the one dropped.
void drop_least_recently_used(DecodedImages& d) {
  auto oldest = d.kept.begin();
  for (auto image = d.kept.begin(); image != d.kept.end(); ++image) {
    if (image->second.last_use < oldest->second.last_use) oldest = image;
  }
  drop(d, oldest);
}

// A copy of the kept pixels when they were decoded from the file as it is now.
SurfacePointer kept_copy(DecodedImages& d, const ImageKey& key, const FileStamp& now) {
  const auto found = d.kept.find(key);
  if (found == d.kept.end() || !(found->second.stamp == now)) return nullptr;
  found->second.last_use = ++d.use_clock;
  // A duplicate, so the caller's pixels do not depend on the cache; if duplication fails, the
  // result is null and the caller decodes.
  return SurfacePointer(SDL_DuplicateSurface(found->second.pixels.get()));
}

bool kept_and_current(DecodedImages& d, const ImageKey& key) {
  const auto found = d.kept.find(key);
  FileStamp now{};
  // A file that cannot be stat'ed counts as not current, so the decoder decodes it anyway.
  return found != d.kept.end() && stat_file(key.file, &now) && found->second.stamp == now;
}

// Ends a decode: keeps a copy of what it made and wakes loads waiting for it.
void settle(DecodedImages& d, const ImageKey& key, const SDL_Surface* pixels, const FileStamp& stamp) {
  d.in_flight.erase(key);
  d.figures.decoded += 1;
  // The old entry is dropped first, so a failed or oversized decode leaves nothing stale kept;
  // decoded counts failures too.
  if (const auto found = d.kept.find(key); found != d.kept.end()) drop(d, found);
  if (pixels != nullptr && bytes_of(*pixels) <= kept_image_bytes_limit) {
    SurfacePointer copy(SDL_DuplicateSurface(const_cast<SDL_Surface*>(pixels)));
    if (copy != nullptr) {
      d.figures.bytes += bytes_of(*copy);
      d.kept.insert_or_assign(key, KeptImage{stamp, std::move(copy), ++d.use_clock});
      while (d.figures.bytes > kept_image_bytes_limit) drop_least_recently_used(d);
    }
  }
  d.settled.notify_all();
}

SurfacePointer decode_outside_lock(DecodedImages& d, std::unique_lock<std::mutex>& hold, const ImageKey& key,
                                   FileStamp* stamp, std::string* error) {
  // The caller's lock must be held. The key is registered before the lock is dropped, so other
  // loads of it wait and the decoder skips it; the lock is held again for settle.
  d.in_flight.insert(key);
  hold.unlock();
  SurfacePointer pixels = load_image_file(key.file, key.width, key.height, key.border, stamp, error);
  hold.lock();
  settle(d, key, pixels.get(), *stamp);
  return pixels;
}

void decode_ahead_until_stopped() {
  DecodedImages& d = decoded_images();
  std::unique_lock<std::mutex> hold(d.mutex);
  for (;;) {
    d.queued.wait(hold, [&d] { return d.decoder.stopping || !d.ahead.empty(); });
    if (d.decoder.stopping) return;
    const ImageKey key = std::move(d.ahead.front());
    d.ahead.pop_front();
    d.figures.queued = d.ahead.size();
    // Skipping still notifies, so wait_for_images_ahead can see the queue empty.
    if (d.in_flight.count(key) != 0 || kept_and_current(d, key)) {
      d.settled.notify_all();
      continue;
    }
    d.decoder_busy = true;
    FileStamp stamp{};
    std::string error;
    // The error is discarded; a later load of the key decodes again and gets its own error.
    decode_outside_lock(d, hold, key, &stamp, &error);
    d.decoder_busy = false;
    d.settled.notify_all();
  }
}

void stop_decoder() {
  DecodedImages& d = decoded_images();
  // Both are woken so that waiting loads and wait_for_images_ahead re-check after stopping is set.
  stop_background_thread(d.decoder, d.mutex, {&d.queued, &d.settled});
}

// Started with the first image asked ahead; false when no thread can be made
// (the images are then decoded by the loads that need them).
bool decoder_running(DecodedImages& d) { return start_background_thread<stop_decoder>(d.decoder, decode_ahead_until_stopped); }

}  // namespace

SurfacePointer load_image_kept(const std::string& file, int width, int height, int border, FileStamp* stamp,
                               std::string* error) {
  DecodedImages& d = decoded_images();
  const ImageKey key{file, width, height, border};
  std::unique_lock<std::mutex> hold(d.mutex);
  // Waiting out a decode of the same key lets its result be copied instead of decoded twice.
  d.settled.wait(hold, [&] { return d.in_flight.count(key) == 0; });
  FileStamp now{};
  // If the file cannot be stat'ed, the kept copy is bypassed and the file is decoded.
  if (stat_file(file, &now)) {
    if (SurfacePointer copy = kept_copy(d, key, now)) {
      *stamp = now;
      d.figures.copied += 1;
      return copy;
    }
  }
  return decode_outside_lock(d, hold, key, stamp, error);
}

void decode_image_ahead(const std::string& file, int width, int height, int border) {
  DecodedImages& d = decoded_images();
  std::lock_guard<std::mutex> hold(d.mutex);
  // Once stopping is set, nothing is queued and no thread is started again; if no thread can be
  // made, the key is not queued either.
  if (d.decoder.stopping || !decoder_running(d)) return;
  d.ahead.push_back(ImageKey{file, width, height, border});
  d.figures.queued = d.ahead.size();
  d.queued.notify_one();
}

KeptImageFigures kept_image_figures() {
  DecodedImages& d = decoded_images();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.figures;
}

bool wait_for_images_ahead(std::chrono::milliseconds limit) {
  DecodedImages& d = decoded_images();
  std::unique_lock<std::mutex> hold(d.mutex);
  // True once the queue is empty and the decoder idle, or once stopping is set; false if the limit
  // passes first.
  return d.settled.wait_for(hold, limit, [&d] { return d.decoder.stopping || (d.ahead.empty() && !d.decoder_busy); });
}

}  // namespace vexlor_graphics
