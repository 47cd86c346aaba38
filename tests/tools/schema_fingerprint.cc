// Prints the schema fingerprint of the database a SQL file creates, computed
// by the archive tool's own code, as a C++ definition of the accepted
// fingerprint. The test build of the tool is linked against its output, so it
// accepts exactly the fixture schema and the two can never drift apart.
//
//   orvalise-schema-fingerprint SCHEMA.sql OUTPUT.cc

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "archive/store/schema_fingerprint.h"
#include "platform/failure.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCHEMA.sql OUTPUT.cc\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream sql;
  sql << in.rdbuf();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  char* error = nullptr;
  if (!in || sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error ? error : "cannot read");
    return 1;
  }
  try {
    std::string fingerprint = orvalise::archive::schemaFingerprint(db);
    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Generated from " << argv[1] << " by orvalise-schema-fingerprint.\n"
        << "#include \"archive/store/verified_schema.h\"\n\n"
        << "namespace orvalise::archive {\n\n"
        << "const std::string_view verifiedSchemaFingerprint = \"" << fingerprint << "\";\n\n"
        << "}  // namespace orvalise::archive\n";
    if (!out) return 1;
  } catch (const orvalise::Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.description().c_str());
    return 1;
  }
  sqlite3_close(db);
  return 0;
}
