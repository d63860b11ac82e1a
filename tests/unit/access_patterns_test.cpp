#include <gtest/gtest.h>

#include "config/url_pattern.h"

using namespace orvanta::config;

TEST(UrlPattern, MatchesTheFormsOfTheTables) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://orvanta.tv/*", "https://orvanta.tv/", true},
      {"https://orvanta.tv/*", "https://orvanta.tv", true},
      {"https://orvanta.tv/*", "https://orvanta.tv/a/b?c=d#e", true},
      {"https://orvanta.tv/*", "https://orvanta.tv:443/", true},
      {"https://orvanta.tv/*", "https://orvanta.tv:0443/", true},
      {"https://orvanta.tv/*", "https://orvanta.tv:/", true},
      {"https://orvanta.tv/*", "https://user:pass@orvanta.tv/", true},
      {"https://orvanta.tv/*", "https://orvanta.tv:444/", false},
      {"https://orvanta.tv/*", "https://orvanta.tv:99999/", false},
      {"https://orvanta.tv/*", "https://orvanta.tv:x/", false},
      {"https://orvanta.tv/*", "http://orvanta.tv/", false},
      {"https://orvanta.tv/*", "wss://orvanta.tv/", false},
      {"https://orvanta.tv/*", "https://www.orvanta.tv/", false},
      {"https://orvanta.tv/*", "https://orvanta.tv./", false},
      {"https://orvanta.tv/*", "https://orvanta.tv.evil.com/", false},
      {"https://orvanta.tv/*", "https://orvanta.tv@evil.com/", false},
      {"https://orvanta.tv/*", "https://evil.com\\@orvanta.tv/", false},
      {"https://orvanta.tv/*", "https://evil.com#@orvanta.tv/", false},
      {"https://orvanta.tv/*", "https://evil.com?@orvanta.tv/", false},
      {"https://orvanta.tv/*", "https://%6Frvanta.tv/", false},  // not canonical: refused, never widened
      {"https://orvanta.tv/*", "https:orvanta.tv/", false},
      {"https://orvanta.tv/*", " https://orvanta.tv/", false},
      {"https://orvanta.tv/*", "https://orvanta.tv/\n", false},
      {"https://*.orvanta.tv/*", "https://www.orvanta.tv/", true},
      {"https://*.orvanta.tv/*", "https://a.b.orvanta.tv/x", true},
      {"https://*.orvanta.tv/*", "https://WWW.Orvanta.TV/", true},
      {"https://*.orvanta.tv/*", "https://orvanta.tv/", false},
      {"https://*.orvanta.tv/*", "https://.orvanta.tv/", false},
      {"https://*.orvanta.tv/*", "https://evilorvanta.tv/", false},
      {"https://*.orvanta.tv/*", "https://www.orvanta.tv:8443/", false},
      {"https://*.orvanta.tv/*", "http://www.orvanta.tv/", false},
      {"http://localhost:3000/*", "http://localhost:3000/", true},
      {"http://localhost:3000/*", "http://LOCALHOST:3000/page", true},
      {"http://localhost:3000/*", "http://localhost/", false},
      {"http://localhost:3000/*", "http://localhost:80/", false},
      {"http://localhost:3000/*", "http://localhost:30000/", false},
      {"http://localhost:3000/*", "https://localhost:3000/", false},
      {"http://localhost:3000/*", "http://localhost.evil.com:3000/", false},
      {"http://localhost:3000/*", "http://[::1]:3000/", false},
      {"http://localhost:80/*", "http://localhost/", true},  // the default port is no port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.url);
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(c.url), c.matches);
  }
}

TEST(UrlPattern, RefusesFormsItDoesNotKnow) {
  for (const char* text : {"", "orvanta.tv/*", "https://orvanta.tv", "https://orvanta.tv/", "https://orvanta.tv/app/*",
                           "https://orvanta.tv:/*", "https://orvanta.tv:http/*", "https://*/*", "https://a.*.tv/*",
                           "https://orvanta.tv/:id", "1https://orvanta.tv/*", "https://bad host/*"}) {
    EXPECT_FALSE(UrlPattern::parse(text).has_value()) << text;
  }
}

TEST(PageAddress, ReadsTheCanonicalParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"https://orvanta.tv/a?b#c", "https", "orvanta.tv", "", "/a"},
      {"HTTP://Example.COM:8080", "http", "example.com", "8080", "/"},
      {"http://example.com:80/x", "http", "example.com", "", "/x"},
      {"http://[::1]:3000/x", "http", "[::1]", "3000", "/x"},
      {"orvanta-app://localhost/index.html", "orvanta-app", "localhost", "", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = parse_page_address(c.url);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->scheme, c.scheme);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, c.path);
  }
  for (const char* url : {"", "about:blank", "https://", "https:///x", "http://[::1/", "http://[::1]x/", "https://ex ample.com/",
                          "https://exämple.com/"}) {
    EXPECT_FALSE(parse_page_address(url).has_value()) << url;
  }
}

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},   {"main", "main2", false}, {"main", "mai", false},
      {"main", "", false},        {"ma?n", "main", true},    {"m*", "main", true},     {"*n", "main", true},
      {"*", "", true},            {"m*i*n", "mxxixxn", true}, {"m*i*n", "mxxn", false}, {"a*b", "a*b", true},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  EXPECT_FALSE(GlobPattern::parse("[main]").has_value());
}
