// URLs, parsed with uriparser. The text is kept exactly as given; the parts are taken from the
// parse once, at creation.

#include <uriparser/Uri.h>

#include "platform/foundation/foundation.h"

PLATFORM_CLASS(NSURL, NSObject)

namespace {

std::string rangeText(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string(r.first, r.afterLast);
}

std::string percentDecoded(std::string text) {
  if (text.empty()) return text;
  // Decoding never lengthens the text; uriparser ends it with a NUL in place.
  const char* end = uriUnescapeInPlaceExA(text.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  text.resize(static_cast<size_t>(end - text.data()));
  return text;
}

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

std::shared_ptr<const NSURL> NSURL::fileURLWithPath(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (char c : absolutePath) {
    if (keptInFilePath(c)) {
      text += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      text += '%';
      text += kHex[b >> 4];
      text += kHex[b & 0xF];
    }
  }
  return std::make_shared<const NSURL>(std::move(text), "file", std::nullopt, std::string(absolutePath),
                                       std::nullopt);
}
