/*
 * Checks how NSURL splits text into parts, refuses malformed text and builds file URLs. A table of
 * cases drives one parameterised test that compares the parts of a parsed URL with the expected
 * ones, and two plain tests cover refusal and the round trip of a file path.
 */
#include <gtest/gtest.h>

#include "platform/foundation/foundation.h"

namespace {

struct UrlCase {
  // Used as the test name's suffix, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* behaviour;
  const char* text;
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::string path;
  std::optional<std::string> query;
};

// GoogleTest finds this by argument-dependent lookup and then shows the URL text for a failing
// case instead of the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.text; }

class UrlParts : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlParts, AreTakenFromTheText) {
  const UrlCase& c = GetParam();
  auto url = NSURL::URLWithString(c.text);
  ASSERT_NE(url, nullptr) << c.text;
  EXPECT_EQ(url->absoluteString(), c.text);
  EXPECT_EQ(url->description(), c.text);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
}

// Host and path are percent-decoded but the query stays raw: "/a%20b/" becomes "/a b/", while
// "%7B" in the query is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParts,
    testing::Values(
        UrlCase{"HostAndPath", "demo://safepay/x", "demo", "safepay", "/x", std::nullopt},
        UrlCase{"NoAuthorityNoHost", "demo:safepay", "demo", std::nullopt, "safepay", std::nullopt},
        UrlCase{"HostDecoded", "demo://%73afepay/", "demo", "safepay", "/", std::nullopt},
        UrlCase{"EmptyAuthorityNoHost", "demo:///path", "demo", std::nullopt, "/path", std::nullopt},
        UrlCase{"CaseKept", "Demo://SafePay", "Demo", "SafePay", "", std::nullopt},
        UrlCase{"PathDecodedQueryRaw", "demo://safepay/a%20b/?r=%7B%22k%22%7D&x=1", "demo", "safepay",
                "/a b/", "r=%7B%22k%22%7D&x=1"},
        UrlCase{"EmptyQuery", "demo://h?", "demo", "h", "", ""},
        UrlCase{"PortAndUserNotInHost", "https://u:p@example.com:8080/p#frag", "https", "example.com", "/p",
                std::nullopt},
        UrlCase{"FragmentNotInQuery", "https://e.com/?a=1#b", "https", "e.com", "/", "a=1"},
        UrlCase{"RelativeReference", "a/b?c", std::nullopt, std::nullopt, "a/b", "c"},
        UrlCase{"Ipv6Host", "http://[::1]:80/", "http", "::1", "/", std::nullopt}),
    [](const testing::TestParamInfo<UrlCase>& info) { return info.param.behaviour; });

TEST(NSURL, InvalidTextGivesNoURL) {
  for (const char* text : {"", "demo://safe pay", "demo://x/%zz", "a b", "demo://[::1/", "http://x/\"", "<>"}) {
    EXPECT_EQ(NSURL::URLWithString(text), nullptr) << '"' << text << '"';
  }
}

TEST(NSURL, FileURLs) {
  auto url = NSURL::fileURLWithPath("/tmp/App.app/main bundle.js");
  EXPECT_EQ(url->absoluteString(), "file:///tmp/App.app/main%20bundle.js");
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->path(), "/tmp/App.app/main bundle.js");
  EXPECT_EQ(url->host(), std::nullopt);
  auto reparsed = NSURL::URLWithString(url->absoluteString());
  ASSERT_NE(reparsed, nullptr);
  EXPECT_EQ(reparsed->path(), url->path());
  // The scheme decides, so "file" in the host position does not count.
  EXPECT_FALSE(NSURL::URLWithString("demo://file")->isFileURL());
}

}  // namespace
