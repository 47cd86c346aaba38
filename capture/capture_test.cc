/*
 * Drives capture() against a scripted clipboard that logs each read and the limit given for it. A
 * test offers flavours, may choose when the change count moves, and then checks the captured
 * flavours or, through failureOf, the case of the failure. The log matters as much as the result:
 * it shows where reading stopped.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <map>

namespace orvalise::capture {
namespace {

// A scripted clipboard. Another program "replaces" it by moving the count
// right after a chosen number of data reads (0: while the types are listed).
class FakeClipboard : public platform::Clipboard {
 public:
  std::optional<std::vector<std::string>> offered;
  std::map<std::string, std::string> data;  // a listed type missing here has no data
  // Compared with the number of reads so far; while unset it equals no number, so the count stays
  // put.
  std::optional<size_t> replacedAfterReads;
  std::vector<std::string> reads;
  std::vector<size_t> limits;

  int64_t changeCount() override { return count_; }
  std::optional<std::vector<std::string>> types() override {
    // capture() has taken its starting count by now, so the first check in its loop sees the
    // difference.
    if (replacedAfterReads == 0u) ++count_;
    return offered;
  }
  // Stops one byte past the limit, as a reader of a large transfer does.
  std::optional<std::string> dataForType(const std::string& type, size_t limit) override {
    reads.push_back(type);
    limits.push_back(limit);
    // reads already includes this call, so a value of 1 moves the count during the first read,
    // which still returns its data.
    if (replacedAfterReads == reads.size()) ++count_;
    auto found = data.find(type);
    if (found == data.end()) return std::nullopt;
    // With a limit of 0 one byte can still come back, which is enough to push the total over the
    // maximum.
    return found->second.substr(0, limit + 1);
  }

  void offer(const std::vector<std::pair<std::string, std::string>>& flavors) {
    offered.emplace();
    for (const auto& [type, bytes] : flavors) {
      offered->push_back(type);
      data[type] = bytes;
    }
  }

 private:
  int64_t count_ = 41;
};

CaptureError failureOf(FakeClipboard& clipboard) {
  try {
    capture(clipboard);
  } catch (const CaptureFailure& failure) {
    return failure.error();
  }
  // Records the failure and carries on, so the value returned below cannot hide it, even where
  // `changed` is expected.
  ADD_FAILURE() << "the capture succeeded";
  return CaptureError::changed;
}

TEST(Capture, KeepsEveryFlavourInTheClipboardsOrder) {
  FakeClipboard clipboard;
  // The second flavour starts with a NUL byte, hence its explicit length of 4. The empty flavour
  // must be kept with empty base64, not dropped.
  clipboard.offer({{"public.utf8-plain-text", "hello"},
                   {"com.apple.freeform.board", std::string("\x00\xff\xfe/", 4)},
                   {"public.html", ""},
                   {"com.apple.drawing", "?\x3f>"}});
  Capture result = capture(clipboard);
  ASSERT_EQ(result.flavors.size(), 4u);
  EXPECT_EQ(result.flavors[0].uti, "public.utf8-plain-text");
  EXPECT_EQ(result.flavors[0].base64, "aGVsbG8=");
  EXPECT_EQ(result.flavors[1].uti, "com.apple.freeform.board");
  EXPECT_EQ(result.flavors[1].base64, "AP/+Lw==");
  EXPECT_EQ(result.flavors[2].uti, "public.html");
  EXPECT_EQ(result.flavors[2].base64, "");
  EXPECT_EQ(result.flavors[3].base64, "Pz8+");
  EXPECT_EQ(clipboard.reads, *clipboard.offered);
  EXPECT_EQ(Capture::format, "orvalise.clipboard");
  EXPECT_EQ(Capture::version, 1);
}

TEST(Capture, NoTypesAtAllIsEmpty) {
  FakeClipboard nothing;
  // offered is unset here, so types() returns nullopt; the next case has a list that is present
  // but empty.
  EXPECT_EQ(failureOf(nothing), CaptureError::empty);
  FakeClipboard emptyList;
  emptyList.offered.emplace();
  EXPECT_EQ(failureOf(emptyList), CaptureError::empty);
  EXPECT_TRUE(emptyList.reads.empty());
}

TEST(Capture, AcceptsAtMost128Types) {
  std::vector<std::pair<std::string, std::string>> flavors = {{"com.apple.drawing", "d"}};
  for (int i = 1; i < 128; ++i) flavors.emplace_back("public.type-" + std::to_string(i), std::to_string(i));
  FakeClipboard full;
  full.offer(flavors);
  EXPECT_EQ(capture(full).flavors.size(), 128u);

  // The 129th type: too many types is reported as `empty`, before any data is read.
  flavors.emplace_back("public.type-128", "x");
  FakeClipboard overfull;
  overfull.offer(flavors);
  EXPECT_EQ(failureOf(overfull), CaptureError::empty);
  EXPECT_TRUE(overfull.reads.empty());
}

TEST(Capture, NeedsAFreeformFlavour) {
  struct Case {
    const char* type;
    bool freeform;
  };
  const Case cases[] = {
      {"com.apple.freeform.board", true},
      {"freeform", true},
      {"xfreeformx", true},
      {"com.apple.drawing", true},
      {"com.apple.Freeform.board", false},
      {"com.apple.FREEFORM", false},
      {"free form", false},
      {"com.apple.drawing.v2", false},
      {"com.apple.drawin", false},
      {"Com.apple.drawing", false},
      {" com.apple.drawing", false},
      {"public.utf8-plain-text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(isFreeformFlavor(c.type), c.freeform);
    FakeClipboard clipboard;
    // The plain text flavour does not qualify by itself, so the outcome rests on c.type alone.
    clipboard.offer({{"public.utf8-plain-text", "text"}, {c.type, "bytes"}});
    if (c.freeform) {
      EXPECT_EQ(capture(clipboard).flavors.size(), 2u);
    } else {
      EXPECT_EQ(failureOf(clipboard), CaptureError::empty);
      EXPECT_TRUE(clipboard.reads.empty());
    }
  }
}

TEST(Capture, LimitsTheSumOfAllFlavoursTo32MiB) {
  // 16,777,216 bytes, so two flavours reach the maximum exactly; that passes, since only a total
  // above it fails.
  const size_t half = maximumTotalBytes / 2;
  FakeClipboard exact;
  exact.offer({{"com.apple.drawing", std::string(half, 'a')}, {"public.data", std::string(half, 'b')}});
  Capture result = capture(exact);
  ASSERT_EQ(result.flavors.size(), 2u);
  // Base64 makes 4 characters of each started group of 3 bytes: 16,777,216 bytes are 5,592,406
  // groups, or 22,369,624 characters for each flavour.
  EXPECT_EQ(result.flavors[0].base64.size() + result.flavors[1].base64.size(), 2 * ((half + 2) / 3 * 4));
  // Each read is allowed only what is left of the 32 MiB.
  EXPECT_EQ(exact.limits, (std::vector<size_t>{maximumTotalBytes, maximumTotalBytes - half}));

  FakeClipboard over;
  over.offer({{"com.apple.drawing", std::string(half, 'a')},
              {"public.data", std::string(half, 'b')},
              {"public.one-more", "c"}});
  EXPECT_EQ(failureOf(over), CaptureError::tooLarge);
  // Nothing is left for the third flavour, yet it is still read, and its one byte brings the total
  // to 33,554,433.
  EXPECT_EQ(over.limits.back(), 0u);

  FakeClipboard single;
  single.offer({{"com.apple.drawing", std::string(maximumTotalBytes + 1, 'a')}});
  EXPECT_EQ(failureOf(single), CaptureError::tooLarge);
}

TEST(Capture, NoticesAReplacementBeforeAnyReadBetweenReadsAndAfterTheLast) {
  // 0 moves the count during the listing, 1 and 2 ahead of a further read, and 3 during the last
  // read, where only the check after the loop can notice it.
  for (size_t after : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(after);
    FakeClipboard clipboard;
    clipboard.offer({{"public.utf8-plain-text", "a"}, {"com.apple.drawing", "b"}, {"public.html", "c"}});
    clipboard.replacedAfterReads = after;
    EXPECT_EQ(failureOf(clipboard), CaptureError::changed);
    // Nothing is read once the change is visible.
    EXPECT_EQ(clipboard.reads.size(), after);
  }
}

TEST(Capture, AClipboardEmptiedRightAfterTheFirstCountIsEmptyNotChanged) {
  FakeClipboard clipboard;
  clipboard.offered.emplace();
  clipboard.replacedAfterReads = 0;
  EXPECT_EQ(failureOf(clipboard), CaptureError::empty);
}

TEST(Capture, ATypeWithoutDataFailsTheWholeCapture) {
  for (const char* missing : {"public.html", "com.apple.drawing"}) {
    SCOPED_TRACE(missing);
    FakeClipboard clipboard;
    clipboard.offer({{"com.apple.drawing", "b"}, {"public.html", "c"}, {"public.rtf", "d"}});
    clipboard.data.erase(missing);
    EXPECT_EQ(failureOf(clipboard), CaptureError::unavailable);
    // The type is still listed, so it is asked for; being the last read shows that the types after
    // it are not.
    EXPECT_EQ(clipboard.reads.back(), missing);
  }
}

}  // namespace
}  // namespace orvalise::capture
