#pragma once

#include <string>
#include <string_view>

namespace orvalise::bridge {

// The identifiers that may come from a request path. Nothing else from a
// request ever becomes part of a path.

// A snapshot identifier as this bridge makes them: a random UUID in lower
// case, 8-4-4-4-12.
std::string newSnapshotId();
bool isSnapshotId(std::string_view text);

// A board identifier as a path may carry it: a UUID in the canonical
// 8-4-4-4-12 form, its digits in either case.
bool isBoardId(std::string_view text);

// A preserved file's name as the assets report gives it after "files/": 64
// lower-case hexadecimal digits (the content's SHA-256), a dot and an
// extension of 1 to 12 lower-case letters and digits.
bool isPreservedFileName(std::string_view text);

// The extension of a preserved file's name.
std::string_view extensionOf(std::string_view fileName);

}  // namespace orvalise::bridge
