#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cookies.h"
#include "support/env_override.h"
#include "support/fake_shell.h"

using orvanta::Result;
using orvanta::fail;
using orvanta::platform::Cookie;
using test_support::ApiBaseOverride;
using ScriptedWindow = test_support::FakeWindow;

namespace {

using CookieList = std::vector<Cookie>;

struct Case {
  const char* name;
  const char* env;  // ORVANTA_API_BASE, unset when null
  Result<std::string> page;
  std::map<std::string, ScriptedWindow::CookieAnswer> store;
  std::string api_base;
  Result<std::string> header;
  std::vector<std::string> asked;  // the URLs whose cookies were read, in order
};

const CookieList SESSION = {{"ov_session", "abc"}};

TEST(Cookies, ApiBaseAndHeaderFollowTheCandidateOrigins) {
  const Case cases[] = {
      {"environment trimmed of white space and trailing slashes", " \t https://api.example.com/// \n",
       std::string("https://www.example.com/home"), {{"https://api.example.com/", SESSION}},
       "https://api.example.com", std::string("ov_session=abc"), {"https://api.example.com/"}},
      {"Unicode white space trimmed too", "\u00A0http://api.test/\u3000", fail("no page"), {},
       "http://api.test", std::string(""), {"http://api.test/", "http://localhost:3000/"}},
      {"environment of blanks ignored", "   ", std::string("https://www.example.com/home"), {},
       "https://www.example.com", std::string(""), {"https://www.example.com/", "http://localhost:3000/"}},
      {"slashes only give an empty base that cannot be parsed", "///", std::string("https://www.example.com/"),
       {{"https://www.example.com/", SESSION}}, "", std::string("ov_session=abc"), {"https://www.example.com/"}},
      {"default port dropped", nullptr, std::string("https://example.com:443/x?y=1"), {}, "https://example.com",
       std::string(""), {"https://example.com/", "http://localhost:3000/"}},
      {"port 8443 kept", nullptr, std::string("https://example.com:8443/"), {}, "https://example.com:8443",
       std::string(""), {"https://example.com:8443/", "http://localhost:3000/"}},
      {"IPv6 host in brackets", nullptr, std::string("http://[::1]:3000/index.html"), {}, "http://[::1]:3000",
       std::string(""), {"http://[::1]:3000/", "http://localhost:3000/"}},
      {"page under another scheme leaves the development origin alone", nullptr,
       std::string("orvanta-app://localhost/index.html"), {}, "http://localhost:3000", std::string(""),
       {"http://localhost:3000/"}},
      {"failed URL query", nullptr, fail("window closed"), {}, "http://localhost:3000", std::string(""),
       {"http://localhost:3000/"}},
      {"case-only difference gives one candidate", "HTTP://LocalHost:3000", std::string("http://localhost:3000/"),
       {}, "HTTP://LocalHost:3000", std::string(""), {"http://LocalHost:3000/"}},
      {"written-out default port is another candidate", "https://example.com:443",
       std::string("https://example.com/"), {}, "https://example.com:443", std::string(""),
       {"https://example.com/", "https://example.com/", "http://localhost:3000/"}},
      {"a trailing path is another candidate", "https://example.com/api", std::string("https://example.com/"), {},
       "https://example.com/api", std::string(""),
       {"https://example.com/api", "https://example.com/", "http://localhost:3000/"}},
      {"candidate 1 unparsable, cookies at candidate 2", "not a url/", std::string("https://www.example.com/"),
       {{"https://www.example.com/", SESSION}}, "not a url", std::string("ov_session=abc"),
       {"https://www.example.com/"}},
      {"first candidate with cookies wins", nullptr, std::string("https://www.example.com/"),
       {{"https://www.example.com/", CookieList{{"a", "1"}, {"b", "\"two\""}}},
        {"http://localhost:3000/", CookieList{{"dev", "x"}}}},
       "https://www.example.com", std::string("a=1; b=\"two\""), {"https://www.example.com/"}},
      {"earlier error dropped once a candidate has cookies", nullptr, std::string("https://www.example.com/"),
       {{"https://www.example.com/", fail("store busy")}, {"http://localhost:3000/", SESSION}},
       "https://www.example.com", std::string("ov_session=abc"),
       {"https://www.example.com/", "http://localhost:3000/"}},
      {"every candidate failing names the last", "", std::string("https://www.example.com/"),
       {{"https://www.example.com/", fail("store busy")}, {"http://localhost:3000/", fail("store closed")}},
       "https://www.example.com", fail("Cookie read error (http://localhost:3000): store closed"),
       {"https://www.example.com/", "http://localhost:3000/"}},
      {"the last failing candidate, not the last candidate", "https://api.example.com",
       std::string("https://www.example.com/"), {{"https://www.example.com/", fail("store busy")}},
       "https://api.example.com", fail("Cookie read error (https://www.example.com): store busy"),
       {"https://api.example.com/", "https://www.example.com/", "http://localhost:3000/"}},
      {"a lone equals sign is a header", nullptr, fail("no page"), {{"http://localhost:3000/", CookieList{{"", ""}}}},
       "http://localhost:3000", std::string("="), {"http://localhost:3000/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiBaseOverride env(c.env);
    ScriptedWindow window;
    window.url = c.page;
    window.cookies = c.store;
    std::string base = orvanta::cookies::api_base(window);
    EXPECT_EQ(base, c.api_base);
    EXPECT_EQ(orvanta::cookies::read_api_cookies(window, base), c.header);
    EXPECT_EQ(window.cookie_queries(), c.asked);
  }
}

TEST(Cookies, UnparsableCandidatesReportTheParserError) {
  ApiBaseOverride env(nullptr);
  ScriptedWindow window;
  window.cookies = {{"http://localhost:3000/", fail("store closed")}};
  auto header = orvanta::cookies::read_api_cookies(window, "//");
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), "Cookie read error (http://localhost:3000): store closed");

  window.cookies.clear();
  header = orvanta::cookies::read_api_cookies(window, "///");
  ASSERT_FALSE(header);
  EXPECT_TRUE(header.error().starts_with("URL parse (): ")) << header.error();
}

}  // namespace
