// Decoded images kept between loads and decoded ahead, linked directly: a
// load of an unchanged file copies what was decoded, a changed file is
// decoded anew, images asked ahead are decoded once by the background
// thread, and what is kept stays within its bound.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "decoded_images.hpp"
#include "graphics_test_images.hpp"

namespace {

using namespace vexlor_graphics;

constexpr int border = 2;

// The pixel (x, y) of the image inside the border, as 0xAARRGGBB.
uint32_t pixel(const SDL_Surface& image, int x, int y) {
  return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image.pixels) +
                                           (y + border) * image.pitch)[x + border];
}

std::string svg_of(const char* fill) {
  return std::string("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8' fill='") +
         fill + "'/></svg>";
}

SurfacePointer load(const std::string& file, int side) {
  FileStamp stamp{};
  std::string error;
  SurfacePointer image = load_image_kept(file, side, side, border, &stamp, &error);
  EXPECT_NE(image, nullptr) << error;
  return image;
}

// Writes new content over the file and gives it back its modification time,
// so that its stamp (time, size, inode) is what it was: the kept pixels are
// then served although the content differs, which shows no decode happened.
void rewrite_keeping_stamp(const std::string& file, const std::string& content) {
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << content;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(KeptImages, AnUnchangedFileIsCopiedAndAChangedOneDecodedAgain) {
  const std::string file = write_text_file("kept.svg", svg_of("#ff0000"));
  const KeptImageFigures start = kept_image_figures();
  const SurfacePointer first = load(file, 16);
  rewrite_keeping_stamp(file, svg_of("#0000ff"));
  const SurfacePointer second = load(file, 16);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pixel(*second, 8, 8), 0xFFFF0000u) << "the stamp is the same: the kept pixels are copied";
  EXPECT_NE(second.get(), first.get()) << "every load gets a copy of its own";
  EXPECT_EQ(kept_image_figures().decoded - start.decoded, 1u);
  EXPECT_EQ(kept_image_figures().copied - start.copied, 1u);

  write_text_file("kept.svg", svg_of("#00ff00"));
  struct stat now {};
  ASSERT_EQ(stat(file.c_str(), &now), 0);
  const timespec later[2] = {now.st_atim, {now.st_mtim.tv_sec + 5, now.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  const SurfacePointer third = load(file, 16);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(pixel(*third, 8, 8), 0xFF00FF00u) << "a changed file is decoded again";
  EXPECT_EQ(kept_image_figures().decoded - start.decoded, 2u);
}

TEST(KeptImages, EachSizeIsKeptApart) {
  const std::string file = write_text_file("sizes.svg", svg_of("#ff0000"));
  const SurfacePointer small = load(file, 8);
  const SurfacePointer large = load(file, 24);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(small->w, 8 + 2 * border);
  EXPECT_EQ(large->w, 24 + 2 * border);
}

TEST(KeptImages, AFileThatCannotBeDecodedIsNotKept) {
  const std::string file = write_text_file("broken.svg", "not an image");
  const KeptImageFigures start = kept_image_figures();
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileStamp stamp{};
    std::string error;
    EXPECT_EQ(load_image_kept(file, 8, 8, border, &stamp, &error), nullptr);
    EXPECT_NE(error.find("cannot decode sprite"), std::string::npos) << error;
  }
  EXPECT_EQ(kept_image_figures().copied, start.copied);
  EXPECT_EQ(kept_image_figures().decoded - start.decoded, 2u);
}

TEST(KeptImages, ImagesAskedAheadAreDecodedOnceAndTheLoadsCopyThem) {
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(write_text_file("ahead" + std::to_string(i) + ".svg", svg_of("#ff0000")));
  const KeptImageFigures start = kept_image_figures();
  for (const std::string& file : files) decode_image_ahead(file, 32, 32, border);
  decode_image_ahead(files[0], 32, 32, border);  // asked twice, decoded once
  wait_for_images_ahead();
  EXPECT_EQ(kept_image_figures().decoded - start.decoded, files.size());
  EXPECT_EQ(kept_image_figures().queued, 0u);
  for (const std::string& file : files) rewrite_keeping_stamp(file, svg_of("#0000ff"));
  for (const std::string& file : files) {
    const SurfacePointer image = load(file, 32);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixel(*image, 16, 16), 0xFFFF0000u) << file << " was decoded ahead, before it changed";
  }
  EXPECT_EQ(kept_image_figures().decoded - start.decoded, files.size());
}

TEST(KeptImages, WaitingForImagesAheadEndsWhenTheyAreDecodedOrWhenTheTimeRunsOut) {
  // Large images, so that the first wait ends while they are decoded.
  for (int i = 0; i < 3; ++i)
    decode_image_ahead(write_text_file("waited" + std::to_string(i) + ".svg", svg_of("#ff0000")), 2048, 2048, border);
  EXPECT_FALSE(wait_for_images_ahead(std::chrono::milliseconds(0)));
  EXPECT_TRUE(wait_for_images_ahead(std::chrono::seconds(60)));
  EXPECT_EQ(kept_image_figures().queued, 0u);
}

// Loads on several threads while the background thread decodes the same
// images: every load gets the image, and each is decoded about once (a load
// may decode an image the background thread has not reached yet).
TEST(KeptImages, LoadsOnManyThreadsBesideTheBackgroundDecoderAllGetTheirImage) {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) files.push_back(write_text_file("shared" + std::to_string(i) + ".svg", svg_of("#00ff00")));
  files.push_back(write_png("shared.png", 16, 16, [](int, int) { return 0xFF00FF00u; }));
  const KeptImageFigures start = kept_image_figures();
  for (const std::string& file : files) decode_image_ahead(file, 40, 40, border);
  std::vector<std::thread> loaders;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    loaders.emplace_back([&files, &wrong, t] {
      for (const std::string& file : files) {
        FileStamp stamp{};
        std::string error;
        const SurfacePointer image = load_image_kept(file, 40, 40, border, &stamp, &error);
        if (image == nullptr || pixel(*image, 20, 20) != 0xFF00FF00u) wrong[t] += 1;
      }
    });
  }
  for (std::thread& loader : loaders) loader.join();
  wait_for_images_ahead();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(kept_image_figures().decoded - start.decoded, files.size()) << "no image is decoded twice at once";
}

TEST(KeptImages, WhatIsKeptStaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
  // 2048 x 2048 images are 16 MiB each: five pass the bound.
  constexpr int side = 2048;
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) files.push_back(write_text_file("large" + std::to_string(i) + ".svg", svg_of("#ff0000")));
  for (const std::string& file : files) load(file, side);
  EXPECT_LE(kept_image_figures().bytes, kept_image_bytes_limit);
  const KeptImageFigures before = kept_image_figures();
  load(files[4], side);
  EXPECT_EQ(kept_image_figures().copied - before.copied, 1u) << "the last one used is kept";
  load(files[0], side);
  EXPECT_EQ(kept_image_figures().decoded - before.decoded, 1u) << "the first one used was dropped";
}

}  // namespace
