#include "host/ReactNativeDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

class ReactNativeDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSBundle::setMainBundleForTesting(NSBundle::bundleWithPath(dir_.path().string()));
    setLogSinkForTesting([this](const std::string& message) { log_.push_back(message); });
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    NSBundle::setMainBundleForTesting(nullptr);
  }
  std::string bundlePath() const { return (dir_.path() / "main.jsbundle").string(); }

  TempDir dir_;
  std::vector<std::string> log_;
  std::shared_ptr<ReactNativeDelegate> delegate_ = std::make_shared<ReactNativeDelegate>();
};

TEST_F(ReactNativeDelegateTest, BundleURLIsTheMainBundlesMainJsbundle) {
  dir_.write("main.jsbundle", "1;");
  auto url = delegate_->bundleURL();
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->path(), bundlePath());
}

TEST_F(ReactNativeDelegateTest, MissingResourceGivesNoURLAndLogsNothing) {
  EXPECT_EQ(delegate_->bundleURL(), nullptr);
  EXPECT_EQ(delegate_->sourceURLForBridge(std::make_shared<RuntimeBridge>()), nullptr);
  EXPECT_EQ(delegate_->sourceURLForBridge(nullptr), nullptr);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ReactNativeDelegateTest, ResourcesWithAnotherNameOrExtensionAreNeverTaken) {
  for (const char* name : {"index.jsbundle", "main.bundle", "main.js", "main", "main.jsbundle.map", "Main.jsbundle"}) {
    dir_.write(name, "1;");
  }
  EXPECT_EQ(delegate_->bundleURL(), nullptr);
}

TEST_F(ReactNativeDelegateTest, AsksTheMainBundleAnewEachTime) {
  EXPECT_EQ(delegate_->bundleURL(), nullptr);
  dir_.write("main.jsbundle", "1;");
  EXPECT_NE(delegate_->bundleURL(), nullptr);
}

TEST_F(ReactNativeDelegateTest, BridgeURLWinsOverTheBundle) {
  dir_.write("main.jsbundle", "1;");
  auto own = NSURL::URLWithString("file:///elsewhere/app.jsbundle");
  auto bridge = std::make_shared<RuntimeBridge>(own);
  EXPECT_EQ(delegate_->sourceURLForBridge(bridge), own);
}

TEST_F(ReactNativeDelegateTest, BridgeWithoutURLOrNoBridgeFallsBackToBundleURL) {
  dir_.write("main.jsbundle", "1;");
  auto withoutURL = delegate_->sourceURLForBridge(std::make_shared<RuntimeBridge>());
  auto noBridge = delegate_->sourceURLForBridge(nullptr);
  ASSERT_NE(withoutURL, nullptr);
  ASSERT_NE(noBridge, nullptr);
  EXPECT_EQ(withoutURL->path(), bundlePath());
  EXPECT_EQ(noBridge->path(), bundlePath());
}

class OverridingDelegate : public ReactNativeDelegate {
 public:
  std::shared_ptr<const NSURL> bundleURL() override { return url; }
  std::shared_ptr<const NSURL> url = NSURL::URLWithString("file:///override/main.jsbundle");
};

TEST_F(ReactNativeDelegateTest, SubclassOverridingBundleURLChangesTheFallback) {
  dir_.write("main.jsbundle", "1;");
  auto subclass = std::make_shared<OverridingDelegate>();
  EXPECT_EQ(subclass->sourceURLForBridge(std::make_shared<RuntimeBridge>()), subclass->url);
  EXPECT_EQ(subclass->sourceURLForBridge(nullptr), subclass->url);
}

TEST(ReactNativeDelegateClass, DerivesFromTheFrameworksFactoryDelegate) {
  const Class* cls = NSClassFromString("ReactNativeDelegate");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->isSubclassOfClass(ModulesRuntimeFactoryDelegate::classObject()));
  EXPECT_TRUE(cls->isSubclassOfClass(DefaultRuntimeFactoryDelegate::classObject()));
  EXPECT_NE(std::dynamic_pointer_cast<ReactNativeDelegate>(cls->allocInit()), nullptr);
}

}  // namespace
