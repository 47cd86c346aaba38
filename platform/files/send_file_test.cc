/*
 * Checks sendFileSome over a real loopback connection. The fixture writes a file of 100,000 bytes
 * and connects a client to an accepted server socket. The test sends on the server's side, ends
 * that side's output and compares everything the client read with the expected slice of the file.
 */
#include "platform/files/send_file.h"

#include <sys/socket.h>

#include <fstream>
#include <string>

#include "platform/files/scratch_directory_test.h"
#include "tests/support/loopback_http.h"

namespace orvalise::platform {
namespace {

class SendFileTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    content_.resize(100'000);
    // The letters repeat every 26 bytes, so most wrong offsets show: byte 500 is 'g', as 500 % 26
    // is 6.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(at("file"), std::ios::binary) << content_;
    UniqueFd listener = listenOnLoopback(0, 1);
    client_ = testing::connectLoopback(localPort(listener.get()));
    ASSERT_TRUE(client_);
    std::vector<pollfd> entries{{listener.get(), POLLIN, 0}};
    waitForEvents(entries, 10'000);
    int error = 0;
    server_ = acceptConnection(listener.get(), error);
    ASSERT_TRUE(server_) << error;
  }

  // What the client reads once the server has said everything.
  std::string received() {
    // Must come before the loop: recv returns 0 only once the peer has stopped sending, and until
    // then it would block.
    shutdownSending(server_.get());
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(client_.get(), buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
    return all;
  }

  std::string content_;
  UniqueFd client_;
  UniqueFd server_;
};

// Darwin's sendfile takes a length of 0 as "to the end of the file": asked
// for nothing, the wrapper must send nothing on every system.
TEST_F(SendFileTest, SendsExactlyWhatIsAskedAndNothingForACountOfZero) {
  ReadOnlyFile file = ReadOnlyFile::open(at("file"));
  for (uint64_t offset : {uint64_t{0}, uint64_t{500}, uint64_t{content_.size()}}) {
    IoResult nothing = sendFileSome(server_.get(), file, offset, 0);
    EXPECT_EQ(nothing.status, IoStatus::progressed) << offset;
    EXPECT_EQ(nothing.bytes, 0u) << offset;
  }
  IoResult some = sendFileSome(server_.get(), file, 500, 40);
  EXPECT_EQ(some.status, IoStatus::progressed);
  EXPECT_EQ(some.bytes, 40u);
  // Ten bytes past the end there is nothing to read, which counts as progress with 0 bytes and not
  // as a failure.
  IoResult pastTheEnd = sendFileSome(server_.get(), file, content_.size() + 10, 40);
  EXPECT_EQ(pastTheEnd.status, IoStatus::progressed);
  EXPECT_EQ(pastTheEnd.bytes, 0u);
  // One comparison covers all the calls above: a stray byte sent by any of them would appear here.
  EXPECT_EQ(received(), content_.substr(500, 40));
}

}  // namespace
}  // namespace orvalise::platform
