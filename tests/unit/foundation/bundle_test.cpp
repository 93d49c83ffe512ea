/*
 * Exercises property list reading, bundle lookups and group containers against real files in a
 * temporary directory. Most tests lay out files first and only then create a bundle on that
 * directory, because a bundle reads its info dictionary once and keeps it. The main bundle, the
 * framework list, the group root and the default file manager are process-wide and replaceable, so
 * tests that swap them count on the fixture to put the defaults back.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/foundation.h"

namespace fs = std::filesystem;

namespace {

// Holds one entry for each value kind the first test compares, including a nested dictionary and a
// list. CFBundleName has to stay first, since that test also checks the order.
constexpr char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleName</key><string>App</string>
  <key>Flag</key><true/>
  <key>Count</key><integer>-42</integer>
  <key>Ratio</key><real>2.5</real>
  <key>Schemes</key><array><string>alipay</string><string>demo</string></array>
  <key>Nested</key><dict><key>k</key><false/></dict>
  <key>When</key><date>2001-01-02T00:00:00Z</date>
  <key>Blob</key><data>aGVsbG8=</data>
</dict>
</plist>
)";

// A fresh directory per test, with the bundle seams restored afterwards.
class BundleTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/foundation-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The overrides may refer to bundles inside the temporary directory, so they are dropped before
  // the directory is deleted.
  void TearDown() override {
    NSBundle::setMainBundleForTesting(nullptr);
    NSBundle::setFrameworksForTesting(std::nullopt);
    NSFileManager::setApplicationGroupsRoot(std::nullopt);
    NSFileManager::setDefaultManagerForTesting(nullptr);
    fs::remove_all(dir_);
  }
  // Creates parent directories as needed, so a test can write straight into a subfolder. Binary
  // mode and the explicit length of the view keep binary content intact, and the temporary stream
  // closes at the end of its statement, so the file is complete when the call returns.
  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(BundleTest, InfoDictionaryReadsEveryXmlKind) {
  write(dir_ / "Info.plist", kInfoPlist);
  auto bundle = NSBundle::bundleWithPath(dir_);
  const Dictionary& info = bundle->infoDictionary();
  // Two kinds have no type of their own in the result: the date becomes text with a +0000 offset,
  // and the data entry remains the encoded text from the file.
  Dictionary expected{{"CFBundleName", "App"},
                      {"Flag", true},
                      {"Count", -42},
                      {"Ratio", 2.5},
                      {"Schemes", Array{"alipay", "demo"}},
                      {"Nested", Dictionary{{"k", false}}},
                      {"When", "2001-01-02 00:00:00 +0000"},
                      {"Blob", "aGVsbG8="}};
  EXPECT_EQ(info, expected) << info.description();
  EXPECT_EQ(info.begin()->first, Value("CFBundleName")) << "keeps the file's order";
  ASSERT_NE(bundle->objectForInfoDictionaryKey("CFBundleName"), nullptr);
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleName"), Value("App"));
  // A missing key gives a null pointer, which callers must check before dereferencing.
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);

  // With the file gone, a second read would come back empty. An unchanged size proves that the
  // dictionary was kept from the first access.
  fs::remove(dir_ / "Info.plist");
  EXPECT_EQ(bundle->infoDictionary().size(), expected.size()) << "read once";
}

TEST_F(BundleTest, BinaryPropertyListsAreRead) {
  plist_t root = plist_new_dict();
  // The dictionary takes ownership of the nodes put into it, so freeing the root later releases
  // them too. The serialized buffer is separate and is freed on its own.
  plist_dict_set_item(root, "CFBundleName", plist_new_string("Bin"));
  plist_dict_set_item(root, "Size", plist_new_uint(7));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  // The length is passed explicitly because binary output may contain zero bytes, where a plain C
  // string would be cut off.
  write(dir_ / "Info.plist", std::string_view(bin, length));
  std::free(bin);
  plist_free(root);

  auto bundle = NSBundle::bundleWithPath(dir_);
  EXPECT_EQ(bundle->infoDictionary(), (Dictionary{{"CFBundleName", "Bin"}, {"Size", 7}}));
}

TEST_F(BundleTest, MissingOrMalformedInfoIsEmptyAndReadPropertyListNamesTheProblem) {
  // The two layers treat failure differently: the bundle turns it into an empty dictionary, while
  // readPropertyList returns an error that names the file.
  EXPECT_TRUE(NSBundle::bundleWithPath(dir_)->infoDictionary().empty());
  auto missing = readPropertyList((dir_ / "Info.plist").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("Info.plist"), std::string::npos) << missing.error();

  for (const char* text : {"not a plist at all", "<plist><dict><key>a</key>", ""}) {
    write(dir_ / "Info.plist", text);
    // A new bundle is created in each round, because an existing one would go on answering with
    // what it read first.
    EXPECT_TRUE(NSBundle::bundleWithPath(dir_)->infoDictionary().empty()) << text;
    auto bad = readPropertyList((dir_ / "Info.plist").string());
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_NE(bad.error().find("Info.plist"), std::string::npos) << bad.error();
  }

  fs::remove(dir_ / "Info.plist");
  // Here the path exists but is a directory, which gets its own message. It has to be removed
  // again before a file of that name can be written.
  fs::create_directory(dir_ / "Info.plist");
  auto directory = readPropertyList((dir_ / "Info.plist").string());
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(directory.error().find("not a regular file"), std::string::npos) << directory.error();
  fs::remove(dir_ / "Info.plist");

  // A valid list whose root is an array: the reader succeeds and returns it, but the bundle
  // accepts only a dictionary at the root and stays empty.
  write(dir_ / "Info.plist", "<plist><array><string>x</string></array></plist>");
  EXPECT_TRUE(NSBundle::bundleWithPath(dir_)->infoDictionary().empty()) << "a list is not an info dictionary";
  auto list = readPropertyList((dir_ / "Info.plist").string());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, Value(Array{"x"}));
}

TEST_F(BundleTest, ResourcesAreRegularFilesNamedExactly) {
  write(dir_ / "main.jsbundle", "js");
  write(dir_ / "LICENSE", "text");
  write(dir_ / "sub" / "inner.js", "js");
  // A directory whose name fits the pattern of a resource, used below to show that only regular
  // files count.
  fs::create_directories(dir_ / "folder.jsbundle");
  auto bundle = NSBundle::bundleWithPath(dir_);

  auto url = bundle->URLForResource_withExtension("main", "jsbundle");
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->path(), (dir_ / "main.jsbundle").string());

  EXPECT_NE(bundle->URLForResource_withExtension("LICENSE", ""), nullptr) << "empty extension: the name exactly";
  EXPECT_NE(bundle->URLForResource_withExtension("main.jsbundle", ""), nullptr);
  struct Miss {
    const char* name;
    const char* extension;
  };
  // Near misses: "js" is merely the start of the real extension, a second "jsbundle" is appended
  // to a full name, and "main" lacks its extension. "folder" and "sub" are directories.
  // "sub/inner" and "./main" would reach existing files if joined to the path, but a name may not
  // contain a slash.
  for (const Miss& m : {Miss{"main", "js"}, Miss{"main.jsbundle", "jsbundle"}, Miss{"main", ""},
                        Miss{"folder", "jsbundle"}, Miss{"sub/inner", "js"}, Miss{"./main", "jsbundle"},
                        Miss{"", "jsbundle"}, Miss{"sub", ""}}) {
    EXPECT_EQ(bundle->URLForResource_withExtension(m.name, m.extension), nullptr) << m.name << "." << m.extension;
  }
}

TEST_F(BundleTest, MainBundleIsTheExecutablesDirectoryUnlessReplaced) {
  // On Linux this link points to the running executable, which gives the expected directory
  // independently of the code under test.
  std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), exeDir);
  EXPECT_EQ(NSBundle::mainBundle(), NSBundle::mainBundle());

  auto replacement = NSBundle::bundleWithPath(dir_);
  NSBundle::setMainBundleForTesting(replacement);
  EXPECT_EQ(NSBundle::mainBundle(), replacement);
  // Null removes the replacement, and the executable's directory is the main bundle again.
  NSBundle::setMainBundleForTesting(nullptr);
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), exeDir);
}

TEST_F(BundleTest, FrameworksAreTheFrameworkDirectoriesInNameOrder) {
  // Beta is created before Alpha, so the expected order cannot simply be the order of creation.
  // The bundle directory and the plain file with a framework name must both be left out.
  fs::create_directories(dir_ / "Frameworks" / "Beta.framework");
  fs::create_directories(dir_ / "Frameworks" / "Alpha.framework");
  fs::create_directories(dir_ / "Frameworks" / "Other.bundle");
  write(dir_ / "Frameworks" / "File.framework", "not a directory");
  NSBundle::setMainBundleForTesting(NSBundle::bundleWithPath(dir_));

  std::vector<std::string> paths;
  for (const auto& b : NSBundle::allFrameworks()) paths.push_back(b->bundlePath());
  EXPECT_EQ(paths, (std::vector<std::string>{(dir_ / "Frameworks" / "Alpha.framework").string(),
                                             (dir_ / "Frameworks" / "Beta.framework").string()}));

  // This path need not exist: an override is returned as given, without scanning the disk.
  // Clearing it brings back the scan and its two directories.
  auto fake = NSBundle::bundleWithPath("/nowhere");
  NSBundle::setFrameworksForTesting(std::vector<std::shared_ptr<NSBundle>>{fake});
  ASSERT_EQ(NSBundle::allFrameworks().size(), 1u);
  EXPECT_EQ(NSBundle::allFrameworks()[0], fake);
  NSBundle::setFrameworksForTesting(std::nullopt);
  EXPECT_EQ(NSBundle::allFrameworks().size(), 2u);
}

TEST_F(BundleTest, GroupContainersAreExistingSingleComponentDirectories) {
  fs::create_directories(dir_ / "App.app");
  fs::create_directories(dir_ / "AppGroups" / "group.demo");
  // The default group root is the AppGroups folder next to the main bundle, so the bundle has to
  // be a subdirectory here and not dir_ itself.
  NSBundle::setMainBundleForTesting(NSBundle::bundleWithPath(dir_ / "App.app"));
  auto manager = NSFileManager::defaultManager();

  auto url = manager->containerURLForSecurityApplicationGroupIdentifier("group.demo");
  ASSERT_NE(url, nullptr) << "default root beside the main bundle";
  EXPECT_EQ(url->path(), (dir_ / "AppGroups" / "group.demo").string());
  // Apart from the missing group, these would lead to existing directories if simply appended to
  // the root; "group.demo/" even names the right one. An identifier must be exactly one plain path
  // component.
  for (const char* id : {"group.missing", "", ".", "..", "../AppGroups/group.demo", "group.demo/"}) {
    EXPECT_EQ(manager->containerURLForSecurityApplicationGroupIdentifier(id), nullptr) << '"' << id << '"';
  }

  fs::create_directories(dir_ / "elsewhere" / "group.other");
  // An explicit root replaces the default instead of adding to it, so group.demo, found a moment
  // ago, is now unknown.
  NSFileManager::setApplicationGroupsRoot((dir_ / "elsewhere").string());
  EXPECT_NE(manager->containerURLForSecurityApplicationGroupIdentifier("group.other"), nullptr);
  EXPECT_EQ(manager->containerURLForSecurityApplicationGroupIdentifier("group.demo"), nullptr);
}

TEST_F(BundleTest, DefaultManagerCanBeReplaced) {
  struct Fake : NSFileManager {
    std::shared_ptr<const NSURL> containerURLForSecurityApplicationGroupIdentifier(std::string_view) const override {
      return NSURL::fileURLWithPath("/fake");
    }
  };
  auto original = NSFileManager::defaultManager();
  EXPECT_EQ(NSFileManager::defaultManager(), original);
  auto fake = std::make_shared<Fake>();
  NSFileManager::setDefaultManagerForTesting(fake);
  EXPECT_EQ(NSFileManager::defaultManager()->containerURLForSecurityApplicationGroupIdentifier("x")->path(), "/fake");
  NSFileManager::setDefaultManagerForTesting(nullptr);
  // Clearing the override brings back the same manager object as before, not a new one.
  EXPECT_EQ(NSFileManager::defaultManager(), original);
}

}  // namespace
