#include "bridge/http/http_response.h"

#include <gtest/gtest.h>

namespace orvalise::bridge {
namespace {

TEST(HttpDate, IsTheFixedFormInGmt) {
  using namespace std::chrono;
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(httpDate(system_clock::time_point(seconds(c.seconds))), c.text);
}

}  // namespace
}  // namespace orvalise::bridge
