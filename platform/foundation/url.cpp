// URLs, parsed with uriparser. The text is kept exactly as given; the parts are taken from the
// parse once, at creation.

#include <uriparser/Uri.h>

#include <cctype>

#include "platform/foundation/foundation.h"

// Splits URL text into scheme, host, path and query, and supplies the percent-coding helpers used
// for that. URLWithString lets a ParsedUri own the uriparser result while it copies the parts out,
// decoding the host and path but leaving the query encoded. fileURLWithPath works the other way
// round, building the text from a path without a parse.
PLATFORM_CLASS(NSURL, NSObject)

namespace {

// Unset and empty ranges both give an empty string, so callers that must tell them apart test the
// pointers first.
std::string rangeText(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string(r.first, r.afterLast);
}

// The ranges inside uri point into the caller's text, which must outlive this object. Copying is
// barred because two copies would free the same lists.
struct ParsedUri {
  UriUriA uri{};
  bool ok = false;
  explicit ParsedUri(std::string_view text) {
    const char* errorPos = nullptr;
    ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
  }
  ~ParsedUri() {
    if (ok) uriFreeUriMembersA(&uri);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

// '%', '?', '#' and the space are not kept; a bare '?' or '#' would end the path when the text is
// parsed again.
bool keptInFilePath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos;
}

}  // namespace

NSURL::NSURL(std::string text, std::optional<std::string> scheme, std::optional<std::string> host,
             std::string path, std::optional<std::string> query)
    : text_(std::move(text)),
      scheme_(std::move(scheme)),
      host_(std::move(host)),
      path_(std::move(path)),
      query_(std::move(query)) {}

std::shared_ptr<const NSURL> NSURL::URLWithString(std::string_view text) {
  // The platform answers no URL for empty text, although it is a valid relative reference.
  if (text.empty()) return nullptr;
  ParsedUri parsed(text);
  if (!parsed.ok) return nullptr;
  const UriUriA& u = parsed.uri;

  std::optional<std::string> scheme;
  if (u.scheme.first != nullptr) scheme = rangeText(u.scheme);

  // hostText is unset without an authority ("demo:x") and empty for "demo:///x"; neither has a host.
  std::optional<std::string> host;
  const bool hasAuthority = u.hostText.first != nullptr;
  if (hasAuthority && u.hostText.afterLast != u.hostText.first) host = percentDecoded(rangeText(u.hostText));

  std::string path;
  if (hasAuthority || u.absolutePath) {
    if (u.pathHead != nullptr || u.absolutePath) path = "/";
  }
  for (const UriPathSegmentA* seg = u.pathHead; seg != nullptr; seg = seg->next) {
    path += percentDecoded(rangeText(seg->text));
    if (seg->next != nullptr) path += '/';
  }

  std::optional<std::string> query;
  if (u.query.first != nullptr) query = rangeText(u.query);

  return std::make_shared<const NSURL>(std::string(text), std::move(scheme), std::move(host), std::move(path),
                                       std::move(query));
}

std::string percentDecoded(std::string_view text) {
  if (text.empty()) return {};
  // Decoding never lengthens the text; uriparser ends it with a NUL in place.
  std::string decoded(text);
  // URI_FALSE keeps '+' as a plus instead of a space, and URI_BR_DONT_TOUCH leaves decoded line
  // breaks unconverted.
  const char* end = uriUnescapeInPlaceExA(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  decoded.resize(static_cast<size_t>(end - decoded.data()));
  return decoded;
}

std::string percentEncoded(std::string_view text, bool (*keep)(char c)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (keep(c)) {
      out += c;
    } else {
      // A plain char may be negative, and shifting it would give an index outside kHex. The byte
      // 0x20 splits into 2 and 0, giving "%20".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string asciiLowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isUnreservedURLCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::shared_ptr<const NSURL> NSURL::fileURLWithPath(std::string_view absolutePath) {
  std::string text = "file://" + percentEncoded(absolutePath, &keptInFilePath);
  return std::make_shared<const NSURL>(std::move(text), "file", std::nullopt, std::string(absolutePath),
                                       std::nullopt);
}
