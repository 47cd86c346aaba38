// orvalise-helper against a real X server (Xvfb) and a clipboard owner of our
// own, tests/tools/clipboard_owner.cc.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "capture/failure_hint.h"
#include "platform/files/files.h"
#include "tests/support/clipboard_owner.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/xvfb.h"

namespace orvalise::testing {
namespace {

using capture::FailureCause;

constexpr std::string_view kSaved = "Capture saved. Choose this file in Orvalise. Treat it as private board content.\n";
constexpr std::string_view kFailed =
    "Capture failed. Check that Freeform items are copied, clipboard contents did not change, the selection is "
    "below 32 MiB, and the output file does not already exist.\n";
constexpr std::string_view kUsage =
    "Usage: orvalise-helper /path/to/selection.orvalise\n"
    "Copy your Freeform selection first. This captures clipboard bytes without uploading them.\n";

std::string base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<int, 256> values;
  values.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int value = values[static_cast<unsigned char>(c)];
    if (value < 0) throw std::runtime_error("not base64");
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; i += 4) {
    uint32_t word = generator();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(4, count - i));
  }
  return bytes;
}

class CaptureE2E : public ::testing::Test {
 protected:
  CaptureE2E() {
    options_.environment["DISPLAY"] = xvfb_.display();
    options_.timeout = std::chrono::seconds(60);
  }

  // Starts an owner of the clipboard and waits until it owns it.
  void own(std::vector<std::string> arguments) {
    owners_.push_back(ownClipboard(std::move(arguments), options_, scratch_.at("ready-" + std::to_string(owners_.size()))));
    ASSERT_TRUE(owners_.back());
  }

  RunResult capture(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {binary("orvalise-helper")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result = run(argv, options_);
    EXPECT_EQ(result.out, "") << "standard output must stay empty";
    return result;
  }

  // The failure line is the same for every cause; the hint after it names
  // the one that applied.
  void expectFailureWithoutFile(const std::string& output, FailureCause cause) {
    RunResult result = capture({output});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, std::string(kFailed) + capture::failureHint(cause, output));
    EXPECT_FALSE(platform::itemExists(output));
  }

  Xvfb xvfb_;
  ScratchDir scratch_;
  RunOptions options_;
  std::vector<std::unique_ptr<Child>> owners_;
};

TEST_F(CaptureE2E, CapturesEveryFlavourInTheOwnersOrderByteExact) {
  std::string board = randomBytes(5000, 1);
  for (int c = 0; c < 256; ++c) board += static_cast<char>(c);
  writeFile(scratch_.at("board.bin"), board);
  own({"UTF8_STRING=caf\xc3\xa9", "com.apple.freeform.board=@" + scratch_.at("board.bin"), "text/html=<b>x</b>",
       "public.empty="});

  options_.workingDirectory = scratch_.path();
  RunResult result = capture({"selection.orvalise"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, kSaved);

  std::string text = readFile(scratch_.at("selection.orvalise"));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"text\\/html\""), std::string::npos);
  nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(document["format"], "orvalise.clipboard");
  EXPECT_EQ(document["version"], 1);
  const nlohmann::json& flavors = document["flavors"];
  ASSERT_EQ(flavors.size(), 4u) << text.substr(0, 400);
  const std::pair<std::string, std::string> expected[] = {
      {"UTF8_STRING", "caf\xc3\xa9"}, {"com.apple.freeform.board", board}, {"text/html", "<b>x</b>"}, {"public.empty", ""}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(flavors[i]["uti"], expected[i].first);
    EXPECT_EQ(base64Decode(flavors[i]["base64"]), expected[i].second) << expected[i].first;
  }
}

TEST_F(CaptureE2E, Captures32MiBThroughIncr) {
  const std::string drawing = randomBytes(33'554'432, 2);
  writeFile(scratch_.at("drawing.bin"), drawing);
  own({"--incr-above", "262144", "com.apple.drawing=@" + scratch_.at("drawing.bin")});

  RunResult result = capture({scratch_.at("large.orvalise")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  nlohmann::json document = nlohmann::json::parse(readFile(scratch_.at("large.orvalise")));
  ASSERT_EQ(document["flavors"].size(), 1u);
  EXPECT_TRUE(base64Decode(document["flavors"][0]["base64"]) == drawing);
}

TEST_F(CaptureE2E, PutsManyIncrPiecesTogetherForTheTypesAndTheData) {
  own({"--incr-above", "5", "public.utf8-plain-text=0123456789abcdef", "com.apple.freeform.board=xyz",
       "public.html=<p>eleven</p>"});
  RunResult result = capture({scratch_.at("pieces.orvalise")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  nlohmann::json flavors = nlohmann::json::parse(readFile(scratch_.at("pieces.orvalise")))["flavors"];
  ASSERT_EQ(flavors.size(), 3u);
  EXPECT_EQ(flavors[0]["uti"], "public.utf8-plain-text");
  EXPECT_EQ(base64Decode(flavors[0]["base64"]), "0123456789abcdef");
  EXPECT_EQ(flavors[1]["uti"], "com.apple.freeform.board");
  EXPECT_EQ(base64Decode(flavors[1]["base64"]), "xyz");
  EXPECT_EQ(flavors[2]["uti"], "public.html");
  EXPECT_EQ(base64Decode(flavors[2]["base64"]), "<p>eleven</p>");
}

TEST_F(CaptureE2E, OneByteOver32MiBFails) {
  writeFile(scratch_.at("drawing.bin"), std::string(33'554'432, 'd'));
  own({"com.apple.drawing=@" + scratch_.at("drawing.bin"), "UTF8_STRING=x"});
  expectFailureWithoutFile(scratch_.at("large.orvalise"), FailureCause::tooLarge);
}

// 300 MiB offered through INCR: the helper stops one piece past 32 MiB,
// gives the transfer up so that the owner stops too, and never holds much
// more than the limit.
TEST_F(CaptureE2E, AFlavourOfHundredsOfMiBStopsAtTheLimitWithBoundedMemory) {
  const std::string log = scratch_.at("owner.log");
  own({"--log", log, "com.apple.drawing=*314572800", "UTF8_STRING=text"});
  // GNU time reports the helper's own peak; the rusage a test process reads
  // itself would include this large process's memory up to the exec.
  const std::string peak = scratch_.at("peak-kib");
  RunResult result = run(
      {"/usr/bin/time", "--quiet", "-f", "%M", "-o", peak, binary("orvalise-helper"), scratch_.at("huge.orvalise")},
      options_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            std::string(kFailed) + capture::failureHint(FailureCause::tooLarge, scratch_.at("huge.orvalise")));
  EXPECT_FALSE(platform::itemExists(scratch_.at("huge.orvalise")));
  const long peakKib = std::stol(readFile(peak));
  EXPECT_GT(peakKib, 32 * 1024) << "the flavour was not read up to the limit";
  EXPECT_LT(peakKib, 100 * 1024);

  // The owner notices the requestor's window going only once its X server
  // tells it, and the log may exist a moment before its line is in it. An
  // owner left waiting never writes the line, so it is waited for as long as
  // the helper's own run may last, the suite's margin.
  auto logged = [&] { return platform::itemExists(log) ? readFile(log) : std::string(); };
  auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  while (!logged().ends_with("\n") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(logged(), "abandoned com.apple.drawing\n")
      << "the owner was left waiting";
}

// Plain properties are read no further than the limit either.
TEST_F(CaptureE2E, APropertyLongerThanWhatIsLeftFails) {
  own({"com.apple.drawing=*33554430", "UTF8_STRING=" + std::string(64, 'x')});
  expectFailureWithoutFile(scratch_.at("over.orvalise"), FailureCause::tooLarge);
}

// X atom names are Latin-1; the capture names its flavours in UTF-8, and
// still reads the data of the flavour it renamed.
TEST_F(CaptureE2E, ALatin1FlavourNameIsKeptAsUtf8) {
  own({"text/x-caf\xe9-\xd7=latin", "com.apple.freeform.board=board"});
  RunResult result = capture({scratch_.at("latin.orvalise")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  nlohmann::json flavors = nlohmann::json::parse(readFile(scratch_.at("latin.orvalise")))["flavors"];
  ASSERT_EQ(flavors.size(), 2u);
  EXPECT_EQ(flavors[0]["uti"], "text/x-caf\xc3\xa9-\xc3\x97");
  EXPECT_EQ(base64Decode(flavors[0]["base64"]), "latin");
  EXPECT_EQ(flavors[1]["uti"], "com.apple.freeform.board");
  EXPECT_EQ(base64Decode(flavors[1]["base64"]), "board");
}

TEST_F(CaptureE2E, ATextOnlyClipboardFails) {
  own({"UTF8_STRING=just text", "text/plain=just text"});
  expectFailureWithoutFile(scratch_.at("text.orvalise"), FailureCause::noFreeformFlavor);
}

TEST_F(CaptureE2E, AnEmptyClipboardFails) {
  expectFailureWithoutFile(scratch_.at("nothing.orvalise"), FailureCause::noFreeformFlavor);
}

TEST_F(CaptureE2E, AnOwnerChangeDuringTheCaptureFails) {
  // Answer 1 is TARGETS, 2 and 3 the two flavours: the clipboard changes
  // before any data is read, between the reads, and after the last one.
  // There is no answer 4, so that owner is never replaced.
  for (int answer : {1, 2, 3, 4}) {
    SCOPED_TRACE(answer);
    own({"--hand-over-at", std::to_string(answer), "com.apple.drawing=drawing", "UTF8_STRING=text"});
    std::string output = scratch_.at("changed-" + std::to_string(answer) + ".orvalise");
    if (answer < 4) {
      expectFailureWithoutFile(output, FailureCause::clipboardChanged);
    } else {
      EXPECT_EQ(capture({output}).exitStatus, 0);
    }
  }
}

TEST_F(CaptureE2E, AFlavourTheOwnerRefusesFails) {
  own({"--refuse", "public.rtf", "com.apple.drawing=drawing", "UTF8_STRING=text"});
  expectFailureWithoutFile(scratch_.at("refused.orvalise"), FailureCause::flavorUnavailable);
}

TEST_F(CaptureE2E, AnOwnerThatNeverAnswersFailsWithinBoundedTime) {
  own({"--ignore", "public.rtf", "com.apple.drawing=drawing"});
  auto start = std::chrono::steady_clock::now();
  expectFailureWithoutFile(scratch_.at("silent.orvalise"), FailureCause::flavorUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(CaptureE2E, AnExistingOutputFileIsLeftUnchanged) {
  own({"com.apple.drawing=drawing"});
  writeFile(scratch_.at("taken.orvalise"), "precious");
  RunResult result = capture({scratch_.at("taken.orvalise")});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            std::string(kFailed) + capture::failureHint(FailureCause::outputExists, scratch_.at("taken.orvalise")));
  EXPECT_EQ(readFile(scratch_.at("taken.orvalise")), "precious");
}

TEST_F(CaptureE2E, AMissingFolderIsNamed) {
  own({"com.apple.drawing=drawing"});
  expectFailureWithoutFile(scratch_.at("gone/new.orvalise"), FailureCause::folderMissing);
  EXPECT_EQ(capture::failureHint(FailureCause::folderMissing, scratch_.at("gone/new.orvalise")),
            "Hint: the folder \"" + scratch_.at("gone") + "\" does not exist.\n");
}

// With Freeform's items on the clipboard, an option is never taken for the
// file to write; after "--" it is, and the file is made.
TEST_F(CaptureE2E, OptionsNeverBecomeTheOutputFile) {
  own({"com.apple.drawing=drawing"});
  const std::string here = scratch_.at("here");
  std::filesystem::create_directory(here);
  options_.workingDirectory = here;
  for (const char* option : {"--help", "-h", "--version"}) {
    RunResult result = run({binary("orvalise-helper"), option}, options_);
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.err, "") << option;
  }
  RunResult refused = run({binary("orvalise-helper"), "--output"}, options_);
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.err, kUsage);
  EXPECT_EQ(listDirectory(here), std::vector<std::string>{});

  RunResult taken = capture({"--", "-h"});
  EXPECT_EQ(taken.exitStatus, 0) << taken.err;
  EXPECT_EQ(nlohmann::json::parse(readFile(here + "/-h"))["format"], "orvalise.clipboard");
}

// A success that cannot be told is not reported as one; the complete file
// stays where it was published.
TEST_F(CaptureE2E, ASavedLineThatCannotBeWrittenFailsTheCapture) {
  own({"com.apple.drawing=drawing"});
  const std::string output = scratch_.at("told.orvalise");
  RunResult result =
      run({"sh", "-c", "exec \"$0\" \"$1\" 2>/dev/full", binary("orvalise-helper"), output}, options_);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(nlohmann::json::parse(readFile(output))["format"], "orvalise.clipboard");
}

TEST_F(CaptureE2E, WithoutAnXDisplayItFails) {
  options_.environment.erase("DISPLAY");
  options_.unsetEnvironment.push_back("DISPLAY");
  expectFailureWithoutFile(scratch_.at("headless.orvalise"), FailureCause::noDisplay);
}

TEST_F(CaptureE2E, AnythingButOneArgumentIsAUsageError) {
  // Without a display a clipboard read would fail with status 1.
  options_.environment.erase("DISPLAY");
  options_.unsetEnvironment.push_back("DISPLAY");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {scratch_.at("a.orvalise"), scratch_.at("b.orvalise")}}) {
    RunResult result = capture(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, kUsage);
  }
  EXPECT_EQ(listDirectory(scratch_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalise::testing
