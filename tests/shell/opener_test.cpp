/*
 * Builds the permission table from the front end's capability, takes the "opener" scope from it
 * and checks which URLs that scope lets through, then that open_url refuses by the same authority.
 */
#include "shell/opener.hpp"

#include <gtest/gtest.h>

namespace zept::shell {
namespace {

TEST(OpenerScope, OpensOnlyWebMailAndTelephoneAddresses) {
  auto catalogue = build_permission_catalogue();
  auto table = resolve_capability(catalogue, frontend_capability());
  // The table has to be resolved first, since the catalogue is moved from here.
  RuntimeAuthority authority(std::move(catalogue), std::move(table));
  auto scope = authority.global_scope("opener");
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+84123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zept://app/", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope_allows_url(scope, c.url), c.allowed) << c.url;

  // A refused address is answered before anything is started.
  auto refused = open_url(authority, "file:///etc/passwd");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Not allowed to open url file:///etc/passwd");

  ScopeLists with_deny{scope.allow, {json::Value({{"url", "https://blocked.example/*"}})}};
  EXPECT_FALSE(scope_allows_url(with_deny, "https://blocked.example/x"));
  EXPECT_TRUE(scope_allows_url(with_deny, "https://fine.example/x"));
}

}  // namespace
}  // namespace zept::shell
