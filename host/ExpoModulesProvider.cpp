/*
 * Turns fixed lists of class names into the class objects that the framework asks for: native
 * modules, launch subscribers and a runtime handler. The results keep the order of the lists. Each
 * class passes through linkedClass, which ends the process if a lookup came back null, so callers
 * of these methods receive no null classes.
 */
#include "host/ExpoModulesProvider.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "payment-bridge/ExpoAlipayModule.h"
#include "platform/components/components.h"

PLATFORM_CLASS(ExpoModulesProvider, ModulesProvider)

namespace {

// The ready-made modules and the payment bridge, in the order the framework creates them.
constexpr std::string_view kModuleClassNames[] = {
    "DomWebViewModule",
    "ExpoAlipayModule",
    "NetworkFetchModule",
    "PlatformSignInModule",
    "ApplicationInfoModule",
    "AssetDownloadModule",
    "AudioModule",
    "CalendarModule",
    "CalendarNextModule",
    "CameraModule",
    "AppConstantsModule",
    "CryptoDigestModule",
    "AesCryptoModule",
    "UpdateClientIdModule",
    "FileSystemModule",
    "FileSystemLegacyModule",
    "FontLoaderModule",
    "FontUtilsModule",
    "GlassEffectViewModule",
    "HapticsModule",
    "ImageViewModule",
    "ImagePickerModule",
    "KeepAwakeModule",
    "LinearGradientModule",
    "LinkingModule",
    "LocationModule",
    "MediaLibraryModule",
    "MediaLibraryNextModule",
    "NotificationsBackgroundTaskModule",
    "NotificationsBadgeModule",
    "NotificationsCategoriesModule",
    "NotificationsEventsModule",
    "NotificationsHandlerModule",
    "NotificationsPermissionsModule",
    "NotificationsPresentedModule",
    "NotificationsPushTokenModule",
    "NotificationsSchedulerModule",
    "NotificationsServerRegistrationModule",
    "PrintModule",
    "RouterUserActivityModule",
    "RouterLinkPreviewModule",
    "RouterToolbarModule",
    "SecureStoreModule",
    "AccelerometerModule",
    "BarometerModule",
    "DeviceMotionModule",
    "GyroscopeModule",
    "MagnetometerModule",
    "MagnetometerUncalibratedModule",
    "PedometerModule",
    "SharingModule",
    "SpeechModule",
    "SplashScreenModule",
    "SymbolImageModule",
    "BackgroundTaskModule",
    "UpdatesModule",
};

// Each name is looked up at run time, so the spelling must match the class's registered name
// exactly; a misspelt entry still compiles and aborts the process when the list is requested.
constexpr std::string_view kSubscriberClassNames[] = {
    "FileSystemBackgroundSessionSubscriber",
    "LinkingSubscriber",
    "NotificationsSubscriber",
    "RouterUserActivitySubscriber",
    "SplashScreenSubscriber",
    "BackgroundTaskSubscriber",
};

// A listed class that is not linked into the application is a build fault, not a run-time case.
const Class* linkedClass(std::string_view name, const Class* cls) {
  // Takes the finished lookup result, so the same check serves all three ways of finding a class;
  // the name is used only for the message.
  if (!cls) {
    // A string_view need not end in a zero, so the length is passed as the precision, which printf
    // expects as an int.
    std::fprintf(stderr, "ExpoModulesProvider: class %.*s is not linked into the application\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return cls;
}

}  // namespace

std::vector<ModuleClassEntry> ExpoModulesProvider::getModuleClasses() {
  std::vector<ModuleClassEntry> classes;
  classes.reserve(std::size(kModuleClassNames));
  for (std::string_view name : kModuleClassNames) {
    // The payment bridge supplies its class object directly; the other names are resolved by the
    // component library. For example, "AudioModule" goes to componentModuleClass, and a null
    // answer aborts in linkedClass on the next line. A further module from outside that library
    // would need its own case here.
    const Class* cls = name == "ExpoAlipayModule" ? ExpoAlipayModule::classObject() : componentModuleClass(name);
    classes.push_back({linkedClass(name, cls), std::nullopt});
  }
  return classes;
}

std::vector<const Class*> ExpoModulesProvider::getAppDelegateSubscribers() {
  std::vector<const Class*> classes;
  classes.reserve(std::size(kSubscriberClassNames));
  for (std::string_view name : kSubscriberClassNames) {
    // Subscribers are found through the general class lookup by name, not through
    // componentModuleClass.
    classes.push_back(linkedClass(name, NSClassFromString(name)));
  }
  return classes;
}

std::vector<RuntimeDelegateHandlerEntry> ExpoModulesProvider::getRuntimeDelegateHandlers() {
  // A single entry, pairing the updates package name with its handler class; a null class aborts
  // here too.
  return {{kUpdatesPackageName, linkedClass("UpdatesRuntimeDelegateHandler", updatesRuntimeDelegateHandlerClass())}};
}

AppCodeSignEntitlements ExpoModulesProvider::getAppCodeSignEntitlements() {
  // "{}" is valid and names no application group.
  return AppCodeSignEntitlements::fromJSON("{}").value();
}
