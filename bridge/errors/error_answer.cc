/*
 * Maps an exception to the status, code and message of an error document by testing its dynamic
 * type. Catalog, snapshot and capture failures go to helpers that switch on their kind, and where
 * one kind covers several answers the payload is compared with the archive's message constants.
 * Platform failures are split by error number, and an exception of any other type ends as 500 with
 * its what() text.
 */
#include "bridge/errors/error_answer.h"

#include <cerrno>

#include "archive/core/errors.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "capture/capture.h"
#include "platform/failure.h"

namespace orvalise::bridge {
namespace {

using archive::CatalogError;
using archive::SnapshotError;

using namespace archive::messages;

ErrorAnswer forCatalog(const CatalogError& failure) {
  switch (failure.kind()) {
    case CatalogError::Case::invalidSnapshot:
      // One kind carries several failures that only their text tells apart, so a payload differing
      // from these constants by a single character ends as 500 invalidSnapshot.
      if (failure.payload() == kBoardInvalid) return {400, codes::invalidBoardId, failure.description()};
      if (failure.payload() == kBoardNotFound) return {404, codes::boardNotFound, failure.description()};
      if (failure.payload() == kAssetsUnavailable) return {503, codes::freeformDataMissing, failure.description()};
      return {500, codes::invalidSnapshot, failure.description()};
    case CatalogError::Case::sqlite: return {500, codes::databaseUnreadable, failure.description()};
    case CatalogError::Case::unsupportedSchema: return {422, codes::unsupportedSchema, failure.description()};
  }
  return {500, codes::internalError, failure.description()};
}

ErrorAnswer forSnapshot(const SnapshotError& failure) {
  switch (failure.kind()) {
    // takeSnapshot rethrows this only on its fourth try, so from there a 409 means that Freeform
    // changed during the last try as well.
    case SnapshotError::Case::sourceChanged: return {409, codes::freeformKeptChanging, failure.description()};
    case SnapshotError::Case::copyMismatch: return {500, codes::verificationFailed, failure.description()};
    case SnapshotError::Case::invalidSource:
      if (failure.payload() == kDatabaseUnavailable) return {503, codes::freeformDataMissing, failure.description()};
      return {500, codes::invalidSource, failure.description()};
    case SnapshotError::Case::destinationExists: break;
  }
  return {500, codes::internalError, failure.description()};
}

ErrorAnswer forCapture(const capture::CaptureFailure& failure) {
  // One advice text serves each case, so only the status and code tell the client which it was.
  const std::string message(capture::kCaptureFailureAdvice);
  switch (failure.error()) {
    case capture::CaptureError::empty: return {422, codes::noFreeformFlavor, message};
    case capture::CaptureError::changed: return {500, codes::clipboardChanged, message};
    case capture::CaptureError::tooLarge: return {500, codes::clipboardTooLarge, message};
    case capture::CaptureError::unavailable: return {500, codes::clipboardUnavailable, message};
  }
  return {500, codes::internalError, message};
}

}  // namespace

ErrorAnswer errorAnswerFor(const std::exception& failure) {
  if (const auto* own = dynamic_cast<const BridgeError*>(&failure)) {
    // Only a BridgeError brings header fields or remaining attempts; the other answers leave both
    // empty.
    return {own->status(), own->code(), own->description(), own->fields(), own->attemptsLeft()};
  }
  if (const auto* catalog = dynamic_cast<const CatalogError*>(&failure)) return forCatalog(*catalog);
  if (const auto* snapshot = dynamic_cast<const SnapshotError*>(&failure)) return forSnapshot(*snapshot);
  if (const auto* capture = dynamic_cast<const capture::CaptureFailure*>(&failure)) return forCapture(*capture);
  if (const auto* platform = dynamic_cast<const PlatformError*>(&failure)) {
    // A full disk or quota gets the status and code of takeSnapshot's own space check, so the
    // client handles both alike.
    if (platform->errorNumber() == ENOSPC || platform->errorNumber() == EDQUOT) {
      return {507, codes::insufficientStorage, platform->description()};
    }
    return {500, codes::systemFailure, platform->description()};
  }
  return {500, codes::internalError, failure.what()};
}

}  // namespace orvalise::bridge
