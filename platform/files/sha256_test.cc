/*
 * Tests the one-shot hash against known vectors, the streamed file hash against the one-shot hash,
 * and the failures for paths that cannot be opened or read.
 */
#include "platform/files/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/failure.h"

namespace orvalise::platform {
namespace {

TEST(Sha256Test, KnownVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, FileIsStreamedAcrossBlockBoundaries) {
  std::string dir = ::testing::TempDir();
  // Empty, exactly one block of 1 MiB, one byte into a second block, and exactly three blocks.
  for (size_t size : {size_t{0}, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3} << 20}) {
    std::string content(size, '\0');
    // The product alone would repeat every 256 bytes; with the shifted term the pattern repeats
    // only after 128 KiB.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::string path = dir + "/sha_" + std::to_string(size);
    std::remove(path.c_str());
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(sha256OfFile(path), sha256Hex(content)) << size;
    std::remove(path.c_str());
  }
}

TEST(Sha256Test, UnreadableFileIsAPlatformFailure) {
  try {
    sha256OfFile("/nonexistent/file");
    FAIL();
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.description(), "Could not open for reading \"/nonexistent/file\": No such file or directory");
  }
  // A directory opens but cannot be read.
  EXPECT_THROW(sha256OfFile("/"), PlatformError);
}

}  // namespace
}  // namespace orvalise::platform
