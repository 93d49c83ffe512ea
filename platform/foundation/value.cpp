// The dynamic value type and its dictionary.

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/foundation/foundation.h"

namespace {

// The integer a double stands for exactly, if any: numbers compare and hash by value.
std::optional<int64_t> exactInteger(double d) {
  // 2^63 as a double; every integral double in [-2^63, 2^63) fits int64 exactly.
  constexpr double kLimit = 9223372036854775808.0;
  // The range test has to come before the cast, because converting an out-of-range double to an
  // integer is undefined. So 3.0 gives 3, while 3.5 and NaN give nothing.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit) return std::nullopt;
  return static_cast<int64_t>(d);
}

std::string shortestDouble(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, end);
}

// Inside containers the platform quotes a string unless it is a plain word.
bool needsQuotes(const std::string& s) {
  // An unquoted empty string would leave no trace in the output.
  if (s.empty()) return true;
  for (char c : s) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return true;
  }
  return false;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// The level must not be negative, since the cast would turn it into a huge count.
void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// Declared ahead because containers and their elements describe each other recursively.
void describeInto(std::string& out, const Value& v, int level, bool nested);

// The opening bracket is not indented, because the caller has already placed it on its line; only
// the elements and the closing bracket are. Commas stand between elements, with none after the
// last.
void describeArray(std::string& out, const Array& a, int level) {
  out += "(\n";
  for (size_t i = 0; i < a.size(); ++i) {
    indent(out, level + 1);
    describeInto(out, a[i], level + 1, true);
    if (i + 1 < a.size()) out += ',';
    out += '\n';
  }
  indent(out, level);
  out += ')';
}

void describeDictionary(std::string& out, const Dictionary& d, int level) {
  out += "{\n";
  // Entries come out in stored order, which is the order in which their keys were first set.
  // Unlike in arrays, the last entry is terminated too.
  for (const auto& [key, value] : d) {
    indent(out, level + 1);
    describeInto(out, key, level + 1, true);
    out += " = ";
    describeInto(out, value, level + 1, true);
    out += ";\n";
  }
  indent(out, level);
  out += '}';
}

// The nested flag matters only for strings: a b prints bare at the top level and as "a b" in
// quotes inside a container. The accessors are dereferenced untested because the case has already
// fixed the kind.
void describeInto(std::string& out, const Value& v, int level, bool nested) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "<null>"; break;
    case Value::Kind::Bool: out += *v.boolValue() ? "1" : "0"; break;
    case Value::Kind::Integer: out += std::to_string(*v.integerValue()); break;
    case Value::Kind::Double: out += shortestDouble(*v.doubleValue()); break;
    case Value::Kind::String: {
      const std::string& s = *v.stringValue();
      out += nested && needsQuotes(s) ? quoted(s) : s;
      break;
    }
    case Value::Kind::Array: describeArray(out, *v.arrayValue(), level); break;
    case Value::Kind::Dictionary: describeDictionary(out, *v.dictionaryValue(), level); break;
    case Value::Kind::URL: out += v.urlValue()->absoluteString(); break;
    case Value::Kind::Object: out += v.objectValue()->description(); break;
  }
}

// The result depends on which argument is the seed, so folding elements in turn makes the hash of
// [1, 2] normally differ from that of [2, 1].
size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

Value::Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
Value::Value(Dictionary d) : v_(std::make_shared<const Dictionary>(std::move(d))) {}
Value::Value(std::shared_ptr<const NSURL> url) {
  // A null pointer is never stored, so code that sees the URL kind can dereference urlValue()
  // without a test.
  if (url) v_ = std::move(url);
}
Value::Value(std::shared_ptr<NSObject> object) {
  if (!object) return;
  // A URL passed as a plain object is still a URL value: one value, one representation.
  if (auto url = std::dynamic_pointer_cast<const NSURL>(std::shared_ptr<const NSObject>(object))) {
    // Left as an object, the URL would be compared by identity, and two equal URLs would count as
    // different values.
    v_ = std::move(url);
  } else {
    v_ = std::move(object);
  }
}

// Integers beyond 2^53 can be rounded here: 9007199254740993 becomes 9007199254740992.0. Equality
// therefore does not go through this method.
std::optional<double> Value::numberValue() const {
  if (auto i = integerValue()) return static_cast<double>(*i);
  if (auto d = doubleValue()) return *d;
  return std::nullopt;
}

// The pointer is borrowed from the shared container and is good only while something still owns
// that container. Another kind gives null.
const Array* Value::arrayValue() const {
  auto p = std::get_if<std::shared_ptr<const Array>>(&v_);
  return p != nullptr ? p->get() : nullptr;
}

const Dictionary* Value::dictionaryValue() const {
  auto p = std::get_if<std::shared_ptr<const Dictionary>>(&v_);
  return p != nullptr ? p->get() : nullptr;
}

std::shared_ptr<const NSURL> Value::urlValue() const {
  auto p = std::get_if<std::shared_ptr<const NSURL>>(&v_);
  return p != nullptr ? *p : nullptr;
}

std::shared_ptr<NSObject> Value::objectValue() const {
  auto p = std::get_if<std::shared_ptr<NSObject>>(&v_);
  return p != nullptr ? *p : nullptr;
}

std::string Value::description() const {
  std::string out;
  describeInto(out, *this, 0, false);
  return out;
}

// Numbers are settled before the kinds are compared, since 1 and 1.0 differ in kind but are equal.
// Containers compare by content, objects by identity.
bool operator==(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) {
    if (a.kind() == b.kind()) {
      return a.kind() == Value::Kind::Integer ? *a.integerValue() == *b.integerValue()
                                              : *a.doubleValue() == *b.doubleValue();
    }
    // Exactly one side is an integer here, so each pick finds the side that has the value.
    int64_t i = a.integerValue() != nullptr ? *a.integerValue() : *b.integerValue();
    double d = a.doubleValue() != nullptr ? *a.doubleValue() : *b.doubleValue();
    // Comparing as integers avoids rounding: 9007199254740993 and 9007199254740992.0 stay unequal,
    // though converting the first to double would make them match.
    auto exact = exactInteger(d);
    return exact && *exact == i;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return *a.boolValue() == *b.boolValue();
    case Value::Kind::String: return *a.stringValue() == *b.stringValue();
    case Value::Kind::Array: return *a.arrayValue() == *b.arrayValue();
    case Value::Kind::Dictionary: return *a.dictionaryValue() == *b.dictionaryValue();
    case Value::Kind::URL: return a.urlValue()->isEqual(*b.urlValue());
    case Value::Kind::Object: return a.objectValue() == b.objectValue();
    default: return false;  // numbers are handled above
  }
}

// Values that compare equal must hash alike, so each case has to follow operator==; change both
// together. For example 2 and 2.0 both hash as the integer 2, and -0.0 hashes as 0.
size_t Value::hash() const {
  switch (kind()) {
    case Kind::Null: return 0x6e756c6cULL;
    case Kind::Bool: return *boolValue() ? 0x74727565ULL : 0x66616c73ULL;
    case Kind::Integer: return std::hash<int64_t>()(*integerValue());
    case Kind::Double: {
      // Integral doubles hash as the integer they equal.
      if (auto exact = exactInteger(*doubleValue())) return std::hash<int64_t>()(*exact);
      return std::hash<double>()(*doubleValue());
    }
    case Kind::String: return std::hash<std::string>()(*stringValue());
    case Kind::Array: {
      size_t h = 0x61727279ULL;
      for (const Value& v : *arrayValue()) h = combine(h, v.hash());
      return h;
    }
    case Kind::Dictionary: {
      // Order-insensitive: a sum of per-entry hashes.
      size_t h = 0x64696374ULL;
      // Key and value are mixed before the sum, so {a: 1, b: 2} and {a: 2, b: 1} normally hash
      // differently.
      for (const auto& [k, v] : *dictionaryValue()) h += combine(k.hash(), v.hash());
      return h;
    }
    case Kind::URL: return std::hash<std::string>()(urlValue()->absoluteString()) ^ 0x75726cULL;
    case Kind::Object: return std::hash<const void*>()(objectValue().get());
  }
  return 0;
}

std::string describe(const std::optional<Value>& value) { return value ? value->description() : "(null)"; }

// ---------------------------------------------------------------------------------------------

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set() keeps keys unique: {a: 1, b: 2, a: 3} ends as a = 3, b = 2, with a still
  // first.
  for (const Entry& e : entries) set(e.first, e.second);
}

// The search is linear and uses Value equality, so setting 1.0 after 1 replaces the value but
// keeps the stored key 1. A replaced entry keeps its position.
void Dictionary::set(Value key, Value value) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Value* Dictionary::find(const Value& key) const {
  for (const Entry& e : entries_) {
    // The address points into entries_, so a later set() that adds an entry, or an erase(), can
    // leave it dangling.
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

const Value* Dictionary::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    // Keys that are not strings give null here and are passed over.
    const std::string* s = e.first.stringValue();
    if (s != nullptr && *s == key) return &e.second;
  }
  return nullptr;
}

bool Dictionary::erase(const Value& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // The iterator is invalid after this, and as keys are unique there is nothing further to
      // look for. Later entries move up and keep their order.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

std::string Dictionary::description() const {
  std::string out;
  describeDictionary(out, *this, 0);
  return out;
}

bool operator==(const Dictionary& a, const Dictionary& b) {
  // With equal sizes and unique keys, finding each entry of a in b is enough; b cannot hold an
  // extra one. Order plays no part.
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}
