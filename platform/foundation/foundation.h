// Base services of the simulated device: the class table, the dynamic value type, URLs, the main
// bundle, the system log, serial dispatch queues and the stand-in's own notes.
//
// Names follow the mobile platform that this layer stands in for (NSObject, NSURL, NSBundle, NSLog,
// NSClassFromString), so that the application code reads as it would there. Selectors with several
// parts become one identifier whose parts are joined by '_' (URLForResource:withExtension: is
// URLForResource_withExtension).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Expected: a value or an error text that names the problem. Used where outside input can be bad.

template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Expected failure(std::string error) { return Expected(Error{std::move(error)}); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &value(); }
  const T& operator*() const { return value(); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit Expected(Error e) : state_(std::move(e)) {}
  std::variant<T, Error> state_;
};

// ---------------------------------------------------------------------------------------------
// Class table. Every class that the platform creates by name has a class record: constant data that
// the linker gathers into one section of the executable ("platform_classes"), the way the mobile
// platform's runtime finds its classes. The table is built from that section at its first use, so
// no static-initialization order can hide a class, and every class is known before main runs.
// Classes whose records are computed at run time (table-driven ones) register with registerClass.

class NSObject;
class Class;

// A protocol that a class adopts, with the adopting layer's table of operations (for the module
// protocol: creation with an application context). The table's type is that layer's business.
struct ProtocolConformance {
  const char* protocol;
  const void* table;
};

struct ClassRecord {
  const char* name;
  const Class* (*superclass)();              // nullptr for the root class
  std::shared_ptr<NSObject> (*allocInit)();  // nullptr when there is no plain initializer
  const ProtocolConformance* protocols;      // nullptr, or an array ended by {nullptr, nullptr}
};

class Class {
 public:
  using Factory = std::function<std::shared_ptr<NSObject>()>;

  Class(std::string name, const Class* superclass, Factory allocInit,
        std::vector<ProtocolConformance> protocols);

  const std::string& name() const { return name_; }
  const Class* superclass() const { return superclass_; }
  // True when this class is `other` or inherits from it.
  bool isSubclassOfClass(const Class* other) const;
  // alloc + init; empty when the class has no plain initializer.
  std::shared_ptr<NSObject> allocInit() const;
  bool hasPlainInitializer() const { return static_cast<bool>(allocInit_); }
  // The adopting layer's table for `protocol`, searched up the superclass chain; nullptr when the
  // class does not conform.
  const void* conformance(std::string_view protocol) const;

 private:
  std::string name_;
  const Class* superclass_;
  Factory allocInit_;
  std::vector<ProtocolConformance> protocols_;
};

// The class registered under exactly `name`, or nullptr.
const Class* NSClassFromString(std::string_view name);
std::string NSStringFromClass(const Class* cls);
// The class of a record in the section.
const Class* classForRecord(const ClassRecord& record);
// Registers a class at run time. A second class under a taken name is a programming error and
// aborts with a message naming it.
const Class* registerClass(std::string name, const Class* superclass, Class::Factory allocInit,
                           std::vector<ProtocolConformance> protocols = {});

namespace detail {
template <class T>
std::shared_ptr<NSObject> plainAllocInit() {
  return std::make_shared<T>();
}
template <class T>
constexpr std::shared_ptr<NSObject> (*plainFactory())() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return &plainAllocInit<T>;
  } else {
    return nullptr;
  }
}
}  // namespace detail

#define PLATFORM_CLASS_SECTION __attribute__((used, section("platform_classes"), aligned(8)))

// Declares the class object accessor in a class body.
#define PLATFORM_CLASS_DECL() static const ::Class* classObject()

// Defines T's class record (name NAME, superclass accessor SUPERFN, protocols PROTOCOLS) and its
// class object accessor.
#define PLATFORM_CLASS_RECORD(T, NAME, SUPERFN, PROTOCOLS)                                       \
  namespace {                                                                                   \
  PLATFORM_CLASS_SECTION constinit const ::ClassRecord kClassRecord_##T{                        \
      NAME, SUPERFN, ::detail::plainFactory<T>(), PROTOCOLS};                                   \
  }                                                                                             \
  const ::Class* T::classObject() {                                                             \
    static const ::Class* const cls = ::classForRecord(kClassRecord_##T);                       \
    return cls;                                                                                 \
  }

// A class named as its C++ type, with superclass SUPER.
#define PLATFORM_CLASS(T, SUPER) PLATFORM_CLASS_RECORD(T, #T, &SUPER::classObject, nullptr)
// A class known to the table under another name than its C++ type.
#define PLATFORM_CLASS_NAMED(T, NAME, SUPER) PLATFORM_CLASS_RECORD(T, NAME, &SUPER::classObject, nullptr)

class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  PLATFORM_CLASS_DECL();
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;
  virtual std::string description() const;

  template <class T>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <class T>
  std::shared_ptr<const T> self() const {
    return std::static_pointer_cast<const T>(shared_from_this());
  }
};


// ---------------------------------------------------------------------------------------------
// The dynamic value type: "an object of any kind".

class NSURL;
class Value;
using Array = std::vector<Value>;
class Dictionary;

class Value {
 public:
  enum class Kind { Null, Bool, Integer, Double, String, Array, Dictionary, URL, Object };

  Value() = default;  // the null value (NSNull), not a missing one
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : v_(b) {}  // NOLINT
  Value(int i) : v_(static_cast<int64_t>(i)) {}  // NOLINT
  Value(int64_t i) : v_(i) {}  // NOLINT
  Value(double d) : v_(d) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(Array a);  // NOLINT
  Value(Dictionary d);  // NOLINT
  Value(std::shared_ptr<const NSURL> url);  // NOLINT; an empty pointer gives the null value
  // A non-const URL would otherwise convert to both the URL and the object constructor.
  Value(std::shared_ptr<NSURL> url) : Value(std::shared_ptr<const NSURL>(std::move(url))) {}  // NOLINT
  Value(std::shared_ptr<NSObject> object);  // NOLINT; an empty pointer gives the null value

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Double; }
  bool isString() const { return kind() == Kind::String; }

  // Accessors answer nullptr when the value is of another kind.
  const bool* boolValue() const { return std::get_if<bool>(&v_); }
  const int64_t* integerValue() const { return std::get_if<int64_t>(&v_); }
  const double* doubleValue() const { return std::get_if<double>(&v_); }
  std::optional<double> numberValue() const;  // integer or floating, as a double
  const std::string* stringValue() const { return std::get_if<std::string>(&v_); }
  const Array* arrayValue() const;
  const Dictionary* dictionaryValue() const;
  std::shared_ptr<const NSURL> urlValue() const;
  std::shared_ptr<NSObject> objectValue() const;

  // The platform's description: strings as they are, numbers in their shortest form, booleans as 1
  // and 0, the null value as <null>, arrays as ( ... ), dictionaries as { key = value; }.
  std::string description() const;

  // Numbers are equal by value whether integer or floating; containers by their contents
  // (dictionaries regardless of order); objects by identity.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }
  size_t hash() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const Array>,
               std::shared_ptr<const Dictionary>, std::shared_ptr<const NSURL>, std::shared_ptr<NSObject>>
      v_;
};

// The description of an optional value: a missing one is written "(null)".
std::string describe(const std::optional<Value>& value);

// A dictionary whose keys are values of any kind. Entries keep their insertion order (which shows
// in descriptions and in JavaScript objects); two dictionaries are equal when they hold equal keys
// with equal values, in any order.
class Dictionary {
 public:
  using Entry = std::pair<Value, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);
  void reserve(size_t n) { entries_.reserve(n); }

  // Inserts, or replaces the value of an equal key in place.
  void set(Value key, Value value);
  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const;
  // Text keys would otherwise convert to both a Value and a string_view.
  const Value* find(const char* key) const { return find(std::string_view(key)); }
  const Value* find(const std::string& key) const { return find(std::string_view(key)); }
  bool contains(const Value& key) const { return find(key) != nullptr; }
  bool erase(const Value& key);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  std::string description() const;
  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  std::vector<Entry> entries_;
};

struct ValueHash {
  size_t operator()(const Value& v) const { return v.hash(); }
};

// ---------------------------------------------------------------------------------------------
// URLs (RFC 3986, parsed with uriparser).

class NSURL final : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  // nullptr when the text is not a valid URI reference.
  static std::shared_ptr<const NSURL> URLWithString(std::string_view text);
  static std::shared_ptr<const NSURL> fileURLWithPath(std::string_view absolutePath);

  // The text exactly as given.
  const std::string& absoluteString() const { return text_; }
  const std::optional<std::string>& scheme() const { return scheme_; }
  // The host as the platform reports it: percent-decoded; none when the URL has no authority
  // ("demo:safepay") or an empty one.
  const std::optional<std::string>& host() const { return host_; }
  // The decoded path ("" when there is none).
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  bool isFileURL() const { return scheme_ && *scheme_ == "file"; }

  std::string description() const override { return text_; }
  bool isEqual(const NSURL& other) const { return text_ == other.text_; }

  NSURL(std::string text, std::optional<std::string> scheme, std::optional<std::string> host,
        std::string path, std::optional<std::string> query);

 private:
  std::string text_;
  std::optional<std::string> scheme_;
  std::optional<std::string> host_;
  std::string path_;
  std::optional<std::string> query_;
};

// Percent-encoding of URL parts. Decoding turns each "%XX" into its byte and keeps a broken escape
// (and '+') as it is. Encoding writes every byte for which `keep` is false as "%XX" (upper case).
std::string percentDecoded(std::string_view text);
std::string percentEncoded(std::string_view text, bool (*keep)(char c));
// RFC 3986's unreserved characters: letters, digits, '-', '.', '_' and '~'.
bool isUnreservedURLCharacter(char c);
// The text with ASCII letters in lower case: URL schemes compare without letter case.
std::string asciiLowercase(std::string text);

// ---------------------------------------------------------------------------------------------
// Bundles. The main bundle is the directory that holds the running executable.

class NSBundle final : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  static std::shared_ptr<NSBundle> mainBundle();
  // Bundles of the frameworks loaded in the process, in load order.
  static std::vector<std::shared_ptr<NSBundle>> allFrameworks();
  static std::shared_ptr<NSBundle> bundleWithPath(std::string path);

  const std::string& bundlePath() const { return path_; }
  // Info.plist of the bundle, read once; empty when the file is missing or not a property list.
  const Dictionary& infoDictionary() const;
  const Value* objectForInfoDictionaryKey(std::string_view key) const;
  // The URL of the regular file "<name>.<extension>" in the bundle's directory, or nullptr when
  // there is no such file. Name and extension are separate: ("main", "jsbundle").
  std::shared_ptr<const NSURL> URLForResource_withExtension(std::string_view name,
                                                            std::string_view extension) const;

  // Test seams: replace the main bundle or the list of framework bundles; nullptr / {} restores.
  static void setMainBundleForTesting(std::shared_ptr<NSBundle> bundle);
  static void setFrameworksForTesting(std::optional<std::vector<std::shared_ptr<NSBundle>>> bundles);

  explicit NSBundle(std::string path);

 private:
  std::string path_;
  mutable std::once_flag infoOnce_;
  mutable Dictionary info_;
};

// Reads an XML or binary property list into a value; an error names the problem.
Expected<Value> readPropertyList(const std::string& path);

// ---------------------------------------------------------------------------------------------
// The file manager: here only the shared containers of application groups.

class NSFileManager : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  static std::shared_ptr<NSFileManager> defaultManager();
  // The file URL of the group's shared container directory "<root>/<groupIdentifier>", or nullptr
  // when that directory does not exist or the identifier is not a single path component. The root
  // is "<main bundle>/../AppGroups" unless set.
  virtual std::shared_ptr<const NSURL> containerURLForSecurityApplicationGroupIdentifier(
      std::string_view groupIdentifier) const;
  static void setApplicationGroupsRoot(std::optional<std::string> root);
  // Test seam: replace the default manager; nullptr restores it.
  static void setDefaultManagerForTesting(std::shared_ptr<NSFileManager> manager);
};

// ---------------------------------------------------------------------------------------------
// The system log: a format with one argument, written to standard error as
// "YYYY-MM-DD HH:MM:SS.mmm App[PID:TID] MESSAGE". The format understands "%@" (the argument's
// description) and "%%"; the argument's text is never read as a format.

void NSLog(std::string_view format, const Value& argument);

// Test seam: receives each formatted message (without the line prefix) in place of standard error;
// an empty function restores standard error.
void setLogSinkForTesting(std::function<void(const std::string& message)> sink);

// ---------------------------------------------------------------------------------------------
// Serial dispatch queues. Work items run one at a time in submission order (delayed items when
// their time has come). The main queue has no thread of its own: the application main loop drains
// it on the main thread.

class DispatchQueue {
 public:
  using Work = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  // The main queue.
  static DispatchQueue& main();
  // A new serial queue with a thread of its own, started at once.
  static std::shared_ptr<DispatchQueue> create(std::string label);

  virtual ~DispatchQueue();
  const std::string& label() const { return label_; }

  void async(Work work);
  // Returns an id that cancel() takes.
  TimerId asyncAfter(std::chrono::milliseconds delay, Work work);
  // Drops a delayed item that has not run yet; answers whether it did.
  bool cancel(TimerId id);
  // True on the thread that runs this queue's items.
  bool isCurrent() const;

  // Stops the queue: items not yet run are dropped; waits for the running one. Idempotent; the
  // destructor calls it. Must not be called from the queue's own thread.
  void shutdown();

  // Main queue only: runs due items on the calling thread until `until` says stop, waiting for new
  // items up to `deadline`. Answers false when the deadline passed.
  bool drain(const std::function<bool()>& until, Clock::time_point deadline);
  // Main queue only: marks the calling thread as the main thread.
  void bindToCurrentThread();

  struct State;

 protected:
  explicit DispatchQueue(std::string label, bool ownThread);

 private:
  std::string label_;
  std::shared_ptr<State> state_;
};

bool isMainThread();

// Everything that is still to do across the process: queued and delayed work items of every queue,
// plus holds taken by components whose work is not a queue item. The run ends when it is idle.
namespace activity {
size_t pending();
void hold();
void release();
// Blocks until pending() may have changed, up to `deadline`.
void waitForChange(std::chrono::steady_clock::time_point deadline);
void notifyChange();
}  // namespace activity

// ---------------------------------------------------------------------------------------------
// The stand-in's own notes and the end of the run.

namespace sim {
// Writes "sim: MESSAGE" to standard error.
void note(std::string_view message);
// Asks the application main loop to end the run with `status`; the first request wins. Safe from
// any thread.
void requestExit(int status);
std::optional<int> exitRequested();
void resetExitRequestForTesting();
}  // namespace sim
