#include "bridge/http/response_stream.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/read_only_file.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

// What the serving thread would send: the bytes, and each part of the file
// read back from it.
std::string sent(AnswerBuffer& buffer) {
  std::vector<AnswerBuffer::Piece> pieces;
  buffer.take(pieces);
  std::string bytes;
  for (const AnswerBuffer::Piece& piece : pieces) {
    if (!piece.file) {
      bytes += piece.bytes;
      continue;
    }
    std::string part(piece.length, '\0');
    EXPECT_EQ(piece.file->readAt(piece.offset, part.data(), part.size()), part.size());
    bytes += part;
  }
  return bytes;
}

// The same bytes without the Date field, which every head carries with the
// time it was made.
std::string withoutDate(const std::string& bytes) {
  static const std::regex date("\r\nDate: [^\r]*GMT\r\n");
  return std::regex_replace(bytes, date, "\r\n", std::regex_constants::format_first_only);
}

// A file sent as it grows goes as chunks of exactly what was written since
// the last part, ended by the last chunk; HEAD gets the head alone.
TEST(ResponseStreamTest, AGrowingFileGoesAsChunksOfWhatWasWritten) {
  testing::ScratchDir scratch;
  const std::string path = scratch.path() + "/growing";
  platform::writeNewFile(path, std::string(20, 'x') + std::string(7, 'y'));
  auto file = std::make_shared<const platform::ReadOnlyFile>(platform::ReadOnlyFile::open(path));
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (bool headOnly : {false, true}) {
    AnswerBuffer buffer([] {});
    ResponseStream stream(buffer, headOnly, true);
    ASSERT_TRUE(stream.canSendGrowing());
    EXPECT_FALSE(stream.growing());
    stream.startGrowingFile(200, {{"Content-Type", "application/json"}}, file);
    EXPECT_TRUE(stream.growing());
    stream.growTo(20);
    stream.growTo(20);  // nothing new
    stream.growTo(27);
    stream.endGrowingFile();
    EXPECT_TRUE(stream.answered());
    EXPECT_EQ(withoutDate(sent(buffer)),
              headOnly ? head : head + "14\r\n" + std::string(20, 'x') + "\r\n7\r\nyyyyyyy\r\n0\r\n\r\n");
  }
  AnswerBuffer buffer([] {});
  EXPECT_FALSE(ResponseStream(buffer, false).canSendGrowing());
}

}  // namespace
}  // namespace orvalise::bridge
