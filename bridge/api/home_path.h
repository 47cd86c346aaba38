#pragma once

#include <string>
#include <string_view>

namespace orvalise::bridge {

// The text with every path inside the user's home written from "~", so that
// a message can name a file to a web page without the user's account name.
// Only whole components count: with home "/Users/al", "/Users/alice" stays.
std::string withoutHome(std::string_view text, std::string_view home);

}  // namespace orvalise::bridge
