#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orvalise::testing {

// When ORVALISE_TEST_DOCUMENTS names a directory, each document that a
// successful run of orvalise-archive-helper or orvalise-helper made (a
// manifest, a catalog, board records, an asset report, a capture) is copied
// there under a name that starts with its kind, so that the schema test can
// hold every document the tests make against its schema. An output a
// successful run should have made but did not is recorded as "missing-…".
// Without the variable it does nothing.
void collectDocuments(const std::vector<std::string>& argv, const std::optional<std::string>& workingDirectory,
                      const RunResult& result);

}  // namespace orvalise::testing
