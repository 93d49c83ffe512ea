// Bundles, property lists and the file manager's application-group containers.

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "platform/foundation/foundation.h"

// Reads property lists into Value trees and finds files relative to bundles and application-group
// directories. NSBundle reads its Info.plist through readPropertyList on first request and caches
// the result; NSFileManager derives its default group root from the main bundle. Overrides and
// defaults live in two process-wide structures, each with its own mutex. mainBundle() takes the
// bundle mutex, which is not recursive, so code here must release that mutex before calling it.
PLATFORM_CLASS(NSBundle, NSObject)
PLATFORM_CLASS(NSFileManager, NSObject)

namespace fs = std::filesystem;

namespace {

// ---- property lists ----

struct PlistDeleter {
  // Frees the whole tree. Child nodes belong to their root, so only a root may go into a PlistPtr.
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist hands out malloc'd strings.
struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Encodes three bytes as four characters and pads the last group with '='. The single byte 0x4D
// gives chunk 0x4D0000, indices 19 and 16, and so "TQ==".
std::string base64(const unsigned char* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    uint32_t chunk = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < n) chunk |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < n) chunk |= data[i + 2];
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

// Dates as the platform describes them: "2001-01-01 00:00:00 +0000".
std::string dateText(int32_t secondsSince2001) {
  // Seconds from 1970 to 2001 in UTC, the distance between the Unix epoch and the property-list
  // epoch. An input of 86400 gives "2001-01-02 00:00:00 +0000"; negative inputs give earlier
  // dates.
  constexpr time_t kEpoch2001 = 978307200;
  time_t t = kEpoch2001 + secondsSince2001;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// Copies a node and, by recursion, its children, so the result does not depend on the tree's
// lifetime. Dates and binary data both become text and UIDs become integers, so their original
// type is lost.
Value convert(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // Negative integers come back in two's complement.
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      // Keys and strings have separate getters in libplist, though both end up as text.
      if (plist_get_node_type(node) == PLIST_STRING) {
        plist_get_string_val(node, &s);
      } else {
        plist_get_key_val(node, &s);
      }
      std::unique_ptr<char, MallocDeleter> owned(s);
      return Value(std::string(s != nullptr ? s : ""));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value(dateText(sec));
    }
    case PLIST_DATA: {
      char* data = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &data, &length);
      std::unique_ptr<char, MallocDeleter> owned(data);
      // The unsigned view matters: a signed byte of 0x80 or more would be sign-extended and spoil
      // the other bits of the chunk.
      return Value(base64(reinterpret_cast<const unsigned char*>(data), data != nullptr ? length : 0));
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_ARRAY: {
      Array a;
      uint32_t n = plist_array_get_size(node);
      a.reserve(n);
      for (uint32_t i = 0; i < n; ++i) a.push_back(convert(plist_array_get_item(node, i)));
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      // The iterator and each key are allocated for the caller and freed here; the values still
      // belong to the dictionary.
      std::unique_ptr<void, MallocDeleter> ownedIter(it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        std::unique_ptr<char, MallocDeleter> ownedKey(key);
        // A null value marks the end of the iteration.
        if (val == nullptr) break;
        d.set(Value(std::string(key != nullptr ? key : "")), convert(val));
      }
      return Value(std::move(d));
    }
    case PLIST_NONE:
      break;
  }
  return Value();
}

// ---- bundles ----

std::string executableDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

// An override wins over the lazily made default. For frameworks, nullopt means scan the disk,
// while an empty vector means there are none.
struct BundleSeams {
  std::mutex mutex;
  std::shared_ptr<NSBundle> mainOverride;
  std::shared_ptr<NSBundle> mainDefault;
  std::optional<std::vector<std::shared_ptr<NSBundle>>> frameworks;
};

// Never destroyed, so it can still be used during static destruction.
BundleSeams& bundleSeams() {
  static BundleSeams* const s = new BundleSeams;
  return *s;
}

// Keeps a joined path directly inside its directory: "a..b" passes, while "..", "a/b" and names
// with a NUL byte, where system calls would cut the path, do not.
bool isSinglePathComponent(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// ---- file manager ----

struct FileManagerSeams {
  std::mutex mutex;
  std::shared_ptr<NSFileManager> override;
  std::shared_ptr<NSFileManager> standard = std::make_shared<NSFileManager>();
  // Without a value, the root is the "AppGroups" directory beside the main bundle.
  std::optional<std::string> groupsRoot;
};

FileManagerSeams& fileManagerSeams() {
  static FileManagerSeams* const s = new FileManagerSeams;
  return *s;
}

}  // namespace

// Reports each failure as a message instead of throwing file-system errors; the error_code
// overloads serve that purpose.
Expected<Value> readPropertyList(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Expected<Value>::failure(path + " does not exist");
  if (!fs::is_regular_file(path, ec)) return Expected<Value>::failure(path + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Expected<Value>::failure("cannot open " + path + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Expected<Value>::failure("cannot read " + path);
  // libplist takes a 32-bit length, so a larger size would be truncated by the cast below.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return Expected<Value>::failure(path + " is too large for a property list");
  }
  if (bytes.empty()) return Expected<Value>::failure(path + " is empty, not a property list");
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  PlistPtr owned(root);
  // A failed parse leaves root null, which is what tells success from failure here.
  if (root == nullptr) return Expected<Value>::failure(path + " is not an XML or binary property list");
  return convert(root);
}

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {}

// The default bundle is created once and kept, so clearing an override brings back the same object
// with its cached Info.plist.
std::shared_ptr<NSBundle> NSBundle::mainBundle() {
  BundleSeams& s = bundleSeams();
  std::lock_guard lock(s.mutex);
  if (s.mainOverride) return s.mainOverride;
  if (!s.mainDefault) s.mainDefault = std::make_shared<NSBundle>(executableDirectory());
  return s.mainDefault;
}

std::vector<std::shared_ptr<NSBundle>> NSBundle::allFrameworks() {
  {
    BundleSeams& s = bundleSeams();
    std::lock_guard lock(s.mutex);
    if (s.frameworks) return *s.frameworks;
  }
  // The stand-in "loads" every framework directory in the bundle, in name order.
  std::vector<std::string> paths;
  std::error_code ec;
  fs::path dir = fs::path(mainBundle()->bundlePath()) / "Frameworks";
  // A missing directory sets ec, so the loop does not run and the result is empty.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one unreadable entry does not end the scan.
    std::error_code typeError;
    if (it->path().extension() == ".framework" && it->is_directory(typeError)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::shared_ptr<NSBundle>> out;
  for (auto& p : paths) out.push_back(std::make_shared<NSBundle>(std::move(p)));
  return out;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(std::string path) {
  return std::make_shared<NSBundle>(std::move(path));
}

// Reads the file at most once per bundle, even with concurrent callers, so later changes on disk
// go unseen. A missing file or a root that is not a dictionary leaves it empty.
const Dictionary& NSBundle::infoDictionary() const {
  std::call_once(infoOnce_, [this] {
    auto plist = readPropertyList((fs::path(path_) / "Info.plist").string());
    if (plist.ok() && plist->dictionaryValue() != nullptr) info_ = *plist->dictionaryValue();
  });
  return info_;
}

const Value* NSBundle::objectForInfoDictionaryKey(std::string_view key) const {
  return infoDictionary().find(key);
}

// Joins "logo" and "png" to "logo.png" under the bundle path; with an empty extension the name is
// used as it is. A directory of that name gives nullptr.
std::shared_ptr<const NSURL> NSBundle::URLForResource_withExtension(std::string_view name,
                                                                    std::string_view extension) const {
  if (!isSinglePathComponent(name) || extension.find('/') != std::string_view::npos ||
      extension.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  std::string file = std::string(name);
  if (!extension.empty()) {
    file += '.';
    file += extension;
  }
  fs::path full = fs::path(path_) / file;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return nullptr;
  return NSURL::fileURLWithPath(full.string());
}

// Passing nullptr restores the default bundle.
void NSBundle::setMainBundleForTesting(std::shared_ptr<NSBundle> bundle) {
  BundleSeams& s = bundleSeams();
  std::lock_guard lock(s.mutex);
  s.mainOverride = std::move(bundle);
}

void NSBundle::setFrameworksForTesting(std::optional<std::vector<std::shared_ptr<NSBundle>>> bundles) {
  BundleSeams& s = bundleSeams();
  std::lock_guard lock(s.mutex);
  s.frameworks = std::move(bundles);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<NSFileManager> NSFileManager::defaultManager() {
  FileManagerSeams& s = fileManagerSeams();
  std::lock_guard lock(s.mutex);
  return s.override ? s.override : s.standard;
}

std::shared_ptr<const NSURL> NSFileManager::containerURLForSecurityApplicationGroupIdentifier(
    std::string_view groupIdentifier) const {
  if (!isSinglePathComponent(groupIdentifier)) return nullptr;
  std::optional<std::string> root;
  {
    FileManagerSeams& s = fileManagerSeams();
    std::lock_guard lock(s.mutex);
    root = s.groupsRoot;
  }
  // A bundle at /opt/app/bin and the group "group.demo" give /opt/app/AppGroups/group.demo once
  // the ".." is folded as text.
  fs::path dir = root ? fs::path(*root) : fs::path(NSBundle::mainBundle()->bundlePath()) / ".." / "AppGroups";
  dir = (dir / std::string(groupIdentifier)).lexically_normal();
  std::error_code ec;
  // The directory is not created here; it must already exist.
  if (!fs::is_directory(dir, ec)) return nullptr;
  return NSURL::fileURLWithPath(dir.string());
}

void NSFileManager::setApplicationGroupsRoot(std::optional<std::string> root) {
  FileManagerSeams& s = fileManagerSeams();
  std::lock_guard lock(s.mutex);
  s.groupsRoot = std::move(root);
}

// Passing nullptr restores the standard manager.
void NSFileManager::setDefaultManagerForTesting(std::shared_ptr<NSFileManager> manager) {
  FileManagerSeams& s = fileManagerSeams();
  std::lock_guard lock(s.mutex);
  s.override = std::move(manager);
}
