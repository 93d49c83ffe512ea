#include "host/ExpoModulesProvider.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "payment-bridge/ExpoAlipayModule.h"

namespace {

std::vector<std::string> classNames(const std::vector<const Class*>& classes) {
  std::vector<std::string> names;
  for (const Class* cls : classes) names.push_back(cls ? cls->name() : "(missing)");
  return names;
}

TEST(ExpoModulesProvider, IsFoundUnderItsPlainNameAsARegistry) {
  const Class* cls = NSClassFromString("ExpoModulesProvider");
  ASSERT_EQ(cls, ExpoModulesProvider::classObject());
  EXPECT_TRUE(cls->isSubclassOfClass(ModulesProvider::classObject()));
  auto first = ModulesProvider::find();
  auto second = ModulesProvider::find();
  EXPECT_NE(std::dynamic_pointer_cast<ExpoModulesProvider>(first), nullptr);
  EXPECT_NE(first, second);  // a new instance for each question
}

// The order in which the framework creates the modules (and which class wins a name clash).
const std::vector<std::string> kExpectedModuleOrder = {
    "DomWebViewModule",  // 1: DOM-component web view
    "ExpoAlipayModule",  // 2: payment bridge
    "NetworkFetchModule",  // 3: fetch
    "PlatformSignInModule",  // 4: sign in
    "ApplicationInfoModule",  // 5: application information
    "AssetDownloadModule",  // 6: asset download
    "AudioModule",  // 7: audio
    "CalendarModule",  // 8: calendar
    "CalendarNextModule",  // 9: newer calendar
    "CameraModule",  // 10: camera and barcode scanning
    "AppConstantsModule",  // 11: application constants
    "CryptoDigestModule",  // 12: digest and random values
    "AesCryptoModule",  // 13: AES encryption
    "UpdateClientIdModule",  // 14: update service's client id
    "FileSystemModule",  // 15: file system
    "FileSystemLegacyModule",  // 16: legacy file system
    "FontLoaderModule",  // 17: font loading
    "FontUtilsModule",  // 18: font utilities
    "GlassEffectViewModule",  // 19: glass-effect view
    "HapticsModule",  // 20: haptics
    "ImageViewModule",  // 21: image view and cache
    "ImagePickerModule",  // 22: image and video picker
    "KeepAwakeModule",  // 23: keep-awake
    "LinearGradientModule",  // 24: linear gradient
    "LinkingModule",  // 25: linking
    "LocationModule",  // 26: location
    "MediaLibraryModule",  // 27: media library
    "MediaLibraryNextModule",  // 28: newer media library
    "NotificationsBackgroundTaskModule",  // 29: notifications: background task
    "NotificationsBadgeModule",  // 30: notifications: badge
    "NotificationsCategoriesModule",  // 31: notifications: categories
    "NotificationsEventsModule",  // 32: notifications: events
    "NotificationsHandlerModule",  // 33: notifications: handling
    "NotificationsPermissionsModule",  // 34: notifications: permissions
    "NotificationsPresentedModule",  // 35: notifications: presented
    "NotificationsPushTokenModule",  // 36: notifications: push token
    "NotificationsSchedulerModule",  // 37: notifications: scheduling
    "NotificationsServerRegistrationModule",  // 38: notifications: server registration
    "PrintModule",  // 39: printing
    "RouterUserActivityModule",  // 40: router: user activity
    "RouterLinkPreviewModule",  // 41: router: link preview
    "RouterToolbarModule",  // 42: router: toolbar
    "SecureStoreModule",  // 43: secure store
    "AccelerometerModule",  // 44: accelerometer
    "BarometerModule",  // 45: barometer
    "DeviceMotionModule",  // 46: device motion
    "GyroscopeModule",  // 47: gyroscope
    "MagnetometerModule",  // 48: magnetometer
    "MagnetometerUncalibratedModule",  // 49: uncalibrated magnetometer
    "PedometerModule",  // 50: pedometer
    "SharingModule",  // 51: sharing
    "SpeechModule",  // 52: text to speech
    "SplashScreenModule",  // 53: splash screen
    "SymbolImageModule",  // 54: system-symbol image
    "BackgroundTaskModule",  // 55: background task manager
    "UpdatesModule",  // 56: over-the-air updates
};

TEST(ExpoModulesProvider, ModuleClassesComeInTheirFixedOrder) {
  ExpoModulesProvider provider;
  std::vector<const Class*> classes;
  for (const auto& entry : provider.getModuleClasses()) classes.push_back(entry.moduleClass);
  EXPECT_EQ(classNames(classes), kExpectedModuleOrder);
}

TEST(ExpoModulesProvider, ModuleListHas56UnnamedEntriesWithThePaymentBridgeSecond) {
  ExpoModulesProvider provider;
  auto modules = provider.getModuleClasses();
  ASSERT_EQ(modules.size(), 56u);
  EXPECT_EQ(modules[1].moduleClass, ExpoAlipayModule::classObject());

  auto context = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  std::set<std::string> classes;
  std::vector<std::string> jsNames;
  for (const ModuleClassEntry& entry : modules) {
    ASSERT_NE(entry.moduleClass, nullptr);
    EXPECT_FALSE(entry.jsName.has_value()) << entry.moduleClass->name();
    classes.insert(entry.moduleClass->name());
    auto module = createModule(entry.moduleClass, context);
    ASSERT_NE(module, nullptr) << entry.moduleClass->name();
    auto name = module->definition().name();
    ASSERT_TRUE(name.has_value()) << entry.moduleClass->name();
    jsNames.push_back(*name);
  }
  EXPECT_EQ(classes.size(), 56u);
  EXPECT_EQ(std::set<std::string>(jsNames.begin(), jsNames.end()).size(), 56u);
  EXPECT_EQ(jsNames[1], "ExpoAlipay");
}

TEST(ExpoModulesProvider, EveryAnswerIsEqualOnEachCall) {
  ExpoModulesProvider provider;
  auto modulesA = provider.getModuleClasses();
  auto modulesB = provider.getModuleClasses();
  ASSERT_EQ(modulesA.size(), modulesB.size());
  for (size_t i = 0; i < modulesA.size(); ++i) {
    EXPECT_EQ(modulesA[i].moduleClass, modulesB[i].moduleClass);
    EXPECT_EQ(modulesA[i].jsName, modulesB[i].jsName);
  }
  EXPECT_EQ(provider.getAppDelegateSubscribers(), provider.getAppDelegateSubscribers());
  auto handlersA = provider.getRuntimeDelegateHandlers();
  auto handlersB = provider.getRuntimeDelegateHandlers();
  ASSERT_EQ(handlersA.size(), handlersB.size());
  EXPECT_EQ(handlersA[0].tag, handlersB[0].tag);
  EXPECT_EQ(handlersA[0].handlerClass, handlersB[0].handlerClass);
  EXPECT_EQ(provider.getAppCodeSignEntitlements(), provider.getAppCodeSignEntitlements());
}

TEST(ExpoModulesProvider, SubscribersAreTheSixInOrder) {
  ExpoModulesProvider provider;
  auto subscribers = provider.getAppDelegateSubscribers();
  EXPECT_EQ(classNames(subscribers),
            (std::vector<std::string>{"FileSystemBackgroundSessionSubscriber", "LinkingSubscriber",
                                      "NotificationsSubscriber", "RouterUserActivitySubscriber",
                                      "SplashScreenSubscriber", "BackgroundTaskSubscriber"}));
  for (const Class* cls : subscribers) {
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->isSubclassOfClass(BaseAppDelegateSubscriber::classObject())) << cls->name();
    EXPECT_TRUE(cls->hasPlainInitializer()) << cls->name();
  }
}

TEST(ExpoModulesProvider, OneHandlerTaggedWithTheUpdatesPackage) {
  ExpoModulesProvider provider;
  auto handlers = provider.getRuntimeDelegateHandlers();
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0].tag, kUpdatesPackageName);
  EXPECT_TRUE(RuntimeDelegateHandlerManager::priority(handlers[0].tag).has_value());
  ASSERT_NE(handlers[0].handlerClass, nullptr);
  EXPECT_TRUE(handlers[0].handlerClass->isSubclassOfClass(RuntimeDelegateHandler::classObject()));
}

TEST(ExpoModulesProvider, EntitlementsNameNoGroupLikeTheBaseClass) {
  ExpoModulesProvider provider;
  ModulesProvider base;
  auto entitlements = provider.getAppCodeSignEntitlements();
  EXPECT_EQ(entitlements, AppCodeSignEntitlements::fromJSON("{}").value());
  EXPECT_EQ(entitlements, base.getAppCodeSignEntitlements());
  EXPECT_TRUE(!entitlements.appGroups || entitlements.appGroups->empty());
}

TEST(ExpoModulesProvider, TheFrameworkLoadedItsSubscribersAfterItsOwnWrapper) {
  auto loaded = AppDelegateSubscriberManager::subscribers();
  ASSERT_EQ(loaded.size(), 7u);
  EXPECT_NE(std::dynamic_pointer_cast<LegacyAppDelegateWrapper>(loaded[0]), nullptr);
  ExpoModulesProvider provider;
  auto listed = provider.getAppDelegateSubscribers();
  for (size_t i = 0; i < listed.size(); ++i) {
    // Each loaded instance is of the listed class, in list order.
    const NSObject& subscriber = *loaded[i + 1];
    auto fresh = listed[i]->allocInit();
    const NSObject& expected = *fresh;
    EXPECT_EQ(typeid(subscriber), typeid(expected)) << listed[i]->name();
  }
  auto handlers = RuntimeDelegateHandlerManager::handlers();
  ASSERT_EQ(handlers.size(), 1u);
  const NSObject& handler = *handlers[0];
  auto fresh = provider.getRuntimeDelegateHandlers()[0].handlerClass->allocInit();
  const NSObject& expected = *fresh;
  EXPECT_EQ(typeid(handler), typeid(expected));
}

}  // namespace
