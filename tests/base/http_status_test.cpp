/*
 * Checks the lookup from an HTTP status number to its reason phrase, which answers with an empty
 * text for a number that has none.
 */
#include "base/http_status.hpp"

#include <gtest/gtest.h>

namespace zept::http {
namespace {

TEST(ReasonPhrase, GivesTheStandardWordingOrNothing) {
  struct Case {
    long status;
    std::string_view phrase;
  };
  // 299 and 599 lie within the usual classes and still give nothing, so there is no fallback to a
  // general phrase of the class; 0 and -1 show that numbers outside the range of HTTP are accepted
  // as input. The phrases for 413 and 422 are the current standard wordings, not the older ones
  // with "Payload" and "Entity".
  for (const Case& c : std::initializer_list<Case>{{100, "Continue"},
                                                   {200, "OK"},
                                                   {203, "Non-Authoritative Information"},
                                                   {401, "Unauthorized"},
                                                   {404, "Not Found"},
                                                   {413, "Content Too Large"},
                                                   {422, "Unprocessable Content"},
                                                   {429, "Too Many Requests"},
                                                   {431, "Request Header Fields Too Large"},
                                                   {511, "Network Authentication Required"},
                                                   {0, ""},
                                                   {299, ""},
                                                   {599, ""},
                                                   {-1, ""}}) {
    EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
  }
}

}  // namespace
}  // namespace zept::http
