/*
 * Checks that a status code is written with its standard phrase, or a fixed mark when it has none.
 */
#include "net/status.hpp"

#include <gtest/gtest.h>

namespace zept::net {
namespace {

TEST(StatusText, GivesTheCodeAndItsPhraseOrTheUnknownMark) {
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(413), "413 Content Too Large");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace zept::net
