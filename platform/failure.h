#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvalise {

// Base of every failure the programs raise. A failure is thrown as a typed
// value and travels unchanged to the one entry point that prints it, so the
// text is fixed when the value is made.
class Failure : public std::exception {
 public:
  explicit Failure(std::string description) : description_(std::move(description)) {}
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

// A failure of the operating system or a library. It keeps the system's own
// text and names the operation and the path, for example
//   Could not create directory "/a/b": No such file or directory
// or, where no path is involved, only the operation:
//   Could not write to standard output: No space left on device
class PlatformError : public Failure {
 public:
  PlatformError(std::string operation, int errorNumber);
  PlatformError(std::string operation, std::string path, int errorNumber);
  PlatformError(std::string operation, std::string path, std::string reason);

  int errorNumber() const noexcept { return errorNumber_; }

  // The same failure, naming `shown` wherever it named `hidden` (as a whole
  // path, or the start of one): a staged output's hidden name is not one
  // the user ever typed.
  PlatformError renaming(std::string_view hidden, std::string_view shown) const;

 private:
  struct Described {};
  PlatformError(Described, std::string description, int errorNumber)
      : Failure(std::move(description)), errorNumber_(errorNumber) {}

  int errorNumber_ = 0;
};

}  // namespace orvalise
