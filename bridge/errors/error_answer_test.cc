/*
 * Checks the mapping from failures to error answers by throwing each one and comparing status,
 * code and message with a table row. answerFor does the throwing and catching, so the mapping gets
 * the exception as a real handler would. A second test holds the list of codes to its naming and
 * uniqueness rules, and the first checks that the codes it meets are in that list.
 */
#include "bridge/errors/error_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>

#include "archive/core/errors.h"
#include "archive/store/board_id.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "capture/capture.h"
#include "platform/failure.h"

namespace orvalise::bridge {
namespace {

using archive::CatalogError;
using archive::SnapshotError;

// Caught by reference to the base class, which keeps the dynamic type that errorAnswerFor tests
// for. A callable that raises nothing is recorded as a failure, and the empty answer then has
// status 0, which matches no row.
ErrorAnswer answerFor(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const std::exception& failure) {
    return errorAnswerFor(failure);
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

// Each failure is raised the way its own code raises it, so the texts the
// mapping looks for are the ones the archive really uses.
TEST(ErrorAnswer, MapsEveryFailureToItsStatusCodeAndMessage) {
  struct Case {
    const char* name;
    // Stored as a callable because the throw has to happen inside answerFor's try, not while the
    // table is built.
    std::function<void()> raise;
    int status;
    std::string_view code;
    std::string message;
  };
  // The archive's texts are written out rather than taken from its constants, so rewording a
  // constant fails a row. "Selected board was not found." matches a constant and gives 404, while
  // the payload of the "not a snapshot" row matches none of the three and gives 500. The "sqlite"
  // row shows that the message is the description, with a prefix before the payload "disk I/O
  // error".
  const Case cases[] = {
      {"invalid board", [] { archive::uuidData("not-a-board"); }, 400, codes::invalidBoardId, "Board UUID is invalid."},
      {"board not found", [] { throw CatalogError::invalidSnapshot("Selected board was not found."); }, 404,
       codes::boardNotFound, "Selected board was not found."},
      {"assets directory",
       [] { throw CatalogError::invalidSnapshot("Freeform Assets directory is unavailable or unsafe."); }, 503,
       codes::freeformDataMissing, "Freeform Assets directory is unavailable or unsafe."},
      {"not a snapshot",
       [] { throw CatalogError::invalidSnapshot("A verified Orvalise native snapshot is required."); }, 500,
       codes::invalidSnapshot, "A verified Orvalise native snapshot is required."},
      {"sqlite", [] { throw CatalogError::sqlite("disk I/O error"); }, 500, codes::databaseUnreadable,
       "Copied Freeform database could not be read: disk I/O error"},
      {"schema", [] { throw CatalogError::unsupportedSchema(15, "abc"); }, 422, codes::unsupportedSchema,
       "Unsupported Freeform database version. No files were modified."},
      {"changed", [] { throw SnapshotError::sourceChanged(); }, 409, codes::freeformKeptChanging,
       "Freeform changed while the snapshot was being copied. No live files were modified."},
      {"mismatch", [] { throw SnapshotError::copyMismatch("boards.db-wal"); }, 500, codes::verificationFailed,
       "Snapshot verification failed for boards.db-wal. No live files were modified."},
      {"database missing",
       [] { throw SnapshotError::invalidSource("Freeform database is unavailable. No files were modified."); }, 503,
       codes::freeformDataMissing, "Freeform database is unavailable. No files were modified."},
      {"not regular",
       [] { throw SnapshotError::invalidSource("Snapshot sources must be regular files and cannot be symlinks."); },
       500, codes::invalidSource, "Snapshot sources must be regular files and cannot be symlinks."},
      {"no Freeform flavour", [] { throw capture::CaptureFailure(capture::CaptureError::empty); }, 422,
       codes::noFreeformFlavor, std::string(capture::kCaptureFailureAdvice)},
      {"clipboard changed", [] { throw capture::CaptureFailure(capture::CaptureError::changed); }, 500,
       codes::clipboardChanged, std::string(capture::kCaptureFailureAdvice)},
      {"clipboard too large", [] { throw capture::CaptureFailure(capture::CaptureError::tooLarge); }, 500,
       codes::clipboardTooLarge, std::string(capture::kCaptureFailureAdvice)},
      {"platform", [] { throw PlatformError("Could not open", "/x", ENOENT); }, 500, codes::systemFailure,
       "Could not open \"/x\": No such file or directory"},
      {"disk full", [] { throw PlatformError("Could not write", "/x", ENOSPC); }, 507, codes::insufficientStorage,
       "Could not write \"/x\": No space left on device"},
      {"own", [] { throw BridgeError(429, codes::jobRunning, "busy"); }, 429, codes::jobRunning, "busy"},
      {"anything else", [] { throw std::bad_alloc(); }, 500, codes::internalError, std::bad_alloc().what()},
  };
  for (const Case& c : cases) {
    ErrorAnswer answer = answerFor(c.raise);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.code, c.code) << c.name;
    EXPECT_EQ(answer.message, c.message) << c.name;
    // A code outside codes::all would escape the checks of the next test, which walks only that
    // list.
    EXPECT_NE(std::find(codes::all.begin(), codes::all.end(), answer.code), codes::all.end()) << c.name;
  }
}

TEST(ErrorCodes, AreDistinctLowerCamelCaseNames) {
  for (size_t i = 0; i < codes::all.size(); ++i) {
    std::string_view code = codes::all[i];
    // Fatal, unlike the checks below, because code[0] is read next.
    ASSERT_FALSE(code.empty());
    EXPECT_TRUE(code[0] >= 'a' && code[0] <= 'z') << code;
    // Digits and both letter cases pass, so jobRunning is accepted and job_running is not. The
    // cast is needed because isalnum is undefined for a negative char.
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c));
    })) << code;
    // Starting at i + 1 compares each pair once and never a code with itself.
    for (size_t j = i + 1; j < codes::all.size(); ++j) EXPECT_NE(code, codes::all[j]);
  }
}

}  // namespace
}  // namespace orvalise::bridge
