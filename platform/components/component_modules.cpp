// The ready-made module stand-ins: one class driven by a constant table, one module class per row.
// Each function answers a constant, so nothing on the simulated device depends on real hardware,
// accounts or files.

#include <array>
#include <string>

#include "platform/components/components.h"

namespace {

enum class Call { Sync, SyncWithText, Async, AsyncWithText };

// A constant answer; None is no value at all (undefined).
struct Constant {
  // Decides which of the three fields below counts; the others keep their defaults. The helpers
  // below fill the members by position, so their order matters: number(0) becomes {Number, false,
  // 0}.
  enum class Kind { None, Null, Bool, Number, Text } kind = Kind::None;
  bool flag = false;
  double number = 0;
  // Not owned. The table passes string literals, which live as long as the process, so copies of a
  // Constant can share the pointer.
  const char* text = nullptr;
};
// Differs from kNull in how it is delivered: kNone leads to a function without a return value or a
// promise resolved without an argument, while kNull hands over an empty Value.
constexpr Constant kNone{};
constexpr Constant kNull{Constant::Kind::Null};
constexpr Constant kYes{Constant::Kind::Bool, true};
constexpr Constant kNo{Constant::Kind::Bool, false};
constexpr Constant number(double n) { return {Constant::Kind::Number, false, n}; }
constexpr Constant text(const char* t) { return {Constant::Kind::Text, false, 0, t}; }

struct FunctionRow {
  const char* name = nullptr;  // nullptr ends the list
  Call call = Call::Sync;
  Constant answer;
};

struct ModuleRow {
  // The key for registration and for componentModuleClass. The name in the module definition is
  // jsName, so one row holds both "AudioModule" and "Audio".
  const char* className;
  const char* jsName;
  // Two slots are the limit; a third event does not compile until the size is raised. An empty {}
  // leaves both slots nullptr.
  std::array<const char*, 2> events;  // nullptr ends the list
  // A row with fewer than three functions leaves the remaining slots at their defaults, so their
  // name is nullptr and definition() passes over them.
  std::array<FunctionRow, 3> functions;
};

using C = Call;

// The registry's order, without the payment bridge's position 2.
// clang-format off
constexpr ModuleRow kModules[] = {
    {"DomWebViewModule", "DomWebView", {},
     {{{"isAvailable", C::Sync, kYes}}}},
    {"NetworkFetchModule", "NetworkFetch", {},
     {{{"fetch", C::AsyncWithText, kNull}}}},
    {"PlatformSignInModule", "PlatformSignIn", {"onCredentialRevoked"},
     {{{"isAvailableAsync", C::Async, kNo}, {"signInAsync", C::Async, kNull}}}},
    {"ApplicationInfoModule", "ApplicationInfo", {},
     {{{"getVersion", C::Sync, text("1.0.0")}, {"getBuildVersion", C::Sync, text("1")},
       {"getInstallationTimeAsync", C::Async, number(0)}}}},
    {"AssetDownloadModule", "AssetDownload", {},
     {{{"downloadAsync", C::AsyncWithText, kNull}}}},
    {"AudioModule", "Audio", {"onPlaybackStatus"},
     {{{"setAudioModeAsync", C::Async, kNone}, {"isRecordingAvailable", C::Sync, kNo}}}},
    {"CalendarModule", "Calendar", {},
     {{{"getCalendarPermissionsAsync", C::Async, text("undetermined")}}}},
    {"CalendarNextModule", "CalendarNext", {},
     {{{"getCalendarPermissionsAsync", C::Async, text("undetermined")}}}},
    {"CameraModule", "Camera", {"onBarcodeScanned"},
     {{{"isAvailableAsync", C::Async, kNo}, {"getCameraPermissionsAsync", C::Async, text("undetermined")}}}},
    {"AppConstantsModule", "AppConstants", {},
     {{{"getAppName", C::Sync, text("App")}, {"isDevice", C::Sync, kNo}}}},
    {"CryptoDigestModule", "CryptoDigest", {},
     {{{"digestStringAsync", C::AsyncWithText, text("")},
       {"randomUUID", C::Sync, text("00000000-0000-4000-8000-000000000000")}}}},
    {"AesCryptoModule", "AesCrypto", {},
     {{{"isSupported", C::Sync, kNo}}}},
    {"UpdateClientIdModule", "UpdateClientId", {},
     {{{"getClientId", C::Sync, text("")}}}},
    {"FileSystemModule", "FileSystem", {},
     {{{"getInfoAsync", C::AsyncWithText, kNull}, {"exists", C::SyncWithText, kNo}}}},
    {"FileSystemLegacyModule", "FileSystemLegacy", {},
     {{{"getFreeDiskStorageAsync", C::Async, number(0)}}}},
    {"FontLoaderModule", "FontLoader", {},
     {{{"loadAsync", C::AsyncWithText, kNone}, {"isLoaded", C::SyncWithText, kNo}}}},
    {"FontUtilsModule", "FontUtils", {},
     {{{"renderToImageAsync", C::AsyncWithText, kNull}}}},
    {"GlassEffectViewModule", "GlassEffectView", {},
     {{{"isAvailable", C::Sync, kNo}}}},
    {"HapticsModule", "Haptics", {},
     {{{"impactAsync", C::AsyncWithText, kNone}, {"selectionAsync", C::Async, kNone}}}},
    {"ImageViewModule", "ImageView", {},
     {{{"clearMemoryCache", C::Async, kYes}, {"prefetch", C::AsyncWithText, kNo}}}},
    {"ImagePickerModule", "ImagePicker", {},
     {{{"launchImageLibraryAsync", C::Async, kNull}}}},
    {"KeepAwakeModule", "KeepAwake", {},
     {{{"activate", C::AsyncWithText, kNone}, {"deactivate", C::AsyncWithText, kNone}}}},
    {"LinearGradientModule", "LinearGradient", {},
     {{{"isAvailable", C::Sync, kYes}}}},
    {"LinkingModule", "Linking", {"onURLReceived"},
     {{{"getLinkingURL", C::Sync, kNull}}}},
    {"LocationModule", "Location", {"onLocationChanged"},
     {{{"hasServicesEnabledAsync", C::Async, kNo},
       {"getForegroundPermissionsAsync", C::Async, text("undetermined")}}}},
    {"MediaLibraryModule", "MediaLibrary", {},
     {{{"getPermissionsAsync", C::Async, text("undetermined")}}}},
    {"MediaLibraryNextModule", "MediaLibraryNext", {},
     {{{"getPermissionsAsync", C::Async, text("undetermined")}}}},
    {"NotificationsBackgroundTaskModule", "NotificationsBackgroundTask", {},
     {{{"registerTaskAsync", C::AsyncWithText, kNone}}}},
    {"NotificationsBadgeModule", "NotificationsBadge", {},
     {{{"getBadgeCountAsync", C::Async, number(0)}, {"setBadgeCountAsync", C::AsyncWithText, kYes}}}},
    {"NotificationsCategoriesModule", "NotificationsCategories", {},
     {{{"getNotificationCategoriesAsync", C::Async, kNull}}}},
    {"NotificationsEventsModule", "NotificationsEvents", {"onDidReceiveNotification", "onDidReceiveResponse"},
     {{{"getLastNotificationResponse", C::Sync, kNull}}}},
    {"NotificationsHandlerModule", "NotificationsHandler", {"onHandleNotification"},
     {{{"handleNotificationAsync", C::AsyncWithText, kNone}}}},
    {"NotificationsPermissionsModule", "NotificationsPermissions", {},
     {{{"getPermissionsAsync", C::Async, text("undetermined")}}}},
    {"NotificationsPresentedModule", "NotificationsPresented", {},
     {{{"getPresentedNotificationsAsync", C::Async, kNull},
       {"dismissAllNotificationsAsync", C::Async, kNone}}}},
    {"NotificationsPushTokenModule", "NotificationsPushToken", {"onDevicePushToken"},
     {{{"getDevicePushTokenAsync", C::Async, kNull}}}},
    {"NotificationsSchedulerModule", "NotificationsScheduler", {},
     {{{"getAllScheduledNotificationsAsync", C::Async, kNull},
       {"cancelAllScheduledNotificationsAsync", C::Async, kNone}}}},
    {"NotificationsServerRegistrationModule", "NotificationsServerRegistration", {},
     {{{"getInstallationIdAsync", C::Async, text("")}}}},
    {"PrintModule", "Print", {},
     {{{"printAsync", C::AsyncWithText, kNone}}}},
    {"RouterUserActivityModule", "RouterUserActivity", {},
     {{{"setPageMetadata", C::SyncWithText, kNone}}}},
    {"RouterLinkPreviewModule", "RouterLinkPreview", {},
     {{{"isAvailable", C::Sync, kNo}}}},
    {"RouterToolbarModule", "RouterToolbar", {},
     {{{"isAvailable", C::Sync, kNo}}}},
    {"SecureStoreModule", "SecureStore", {},
     {{{"getItemAsync", C::AsyncWithText, kNull}, {"canUseBiometricAuthentication", C::Sync, kNo}}}},
    {"AccelerometerModule", "Accelerometer", {"onAccelerometerUpdate"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"BarometerModule", "Barometer", {"onBarometerUpdate"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"DeviceMotionModule", "DeviceMotion", {"onDeviceMotionUpdate"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"GyroscopeModule", "Gyroscope", {"onGyroscopeUpdate"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"MagnetometerModule", "Magnetometer", {"onMagnetometerUpdate"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"MagnetometerUncalibratedModule", "MagnetometerUncalibrated", {"onMagnetometerUncalibratedUpdate"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"PedometerModule", "Pedometer", {"onStepCount"},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"SharingModule", "Sharing", {},
     {{{"isAvailableAsync", C::Async, kNo}}}},
    {"SpeechModule", "Speech", {"onSpeechDone"},
     {{{"speak", C::SyncWithText, kNone}, {"isSpeakingAsync", C::Async, kNo}}}},
    {"SplashScreenModule", "SplashScreen", {},
     {{{"preventAutoHideAsync", C::Async, kYes}, {"hideAsync", C::Async, kYes}}}},
    {"SymbolImageModule", "SymbolImage", {},
     {{{"isAvailable", C::Sync, kNo}}}},
    {"BackgroundTaskModule", "BackgroundTask", {},
     {{{"getStatusAsync", C::Async, text("restricted")}, {"registerTaskAsync", C::AsyncWithText, kNone}}}},
    {"UpdatesModule", "Updates", {"onUpdateStateChange"},
     {{{"isEnabled", C::Sync, kNo}, {"checkForUpdateAsync", C::Async, kNull}}}},
};
// clang-format on
static_assert(std::size(kModules) == 55, "every module position of the registry but the payment bridge's");

// Maps None and Null to the same empty Value, so a caller that must tell them apart has to test
// for None first, as settle and makeFunction do.
Value valueOf(const Constant& c) {
  switch (c.kind) {
    case Constant::Kind::Bool:
      return Value(c.flag);
    case Constant::Kind::Number:
      return Value(c.number);
    case Constant::Kind::Text:
      return Value(c.text);
    case Constant::Kind::None:
    case Constant::Kind::Null:
      break;
  }
  return Value();
}

void settle(const Promise& promise, const Constant& c) {
  if (c.kind == Constant::Kind::None) {
    promise.resolve();
  } else {
    promise.resolve(valueOf(c));
  }
}

// Chooses among lambda signatures, because the signature carries the function's shape: a
// std::string parameter is the text argument, a trailing Promise makes the answer asynchronous,
// and a void result means no value. For example, "exists" with SyncWithText and kNo becomes a
// lambda that takes a string and returns Value(false).
NativeFunction makeFunction(const FunctionRow& row) {
  // Copied so that the lambdas below own their answer instead of referring to the row.
  const Constant c = row.answer;
  const bool none = c.kind == Constant::Kind::None;
  switch (row.call) {
    case Call::Sync:
      // A synchronous None needs its own lambda, since one lambda cannot return either nothing or
      // a Value. The asynchronous cases need no such split: settle makes the distinction when it
      // runs.
      if (none) return Function(row.name, [] {});
      return Function(row.name, [c] { return valueOf(c); });
    case Call::SyncWithText:
      // The text is accepted so that JavaScript can pass its argument, and then ignored: the
      // answer is the same for every input.
      if (none) return Function(row.name, [](std::string) {});
      return Function(row.name, [c](std::string) { return valueOf(c); });
    case Call::Async:
      return AsyncFunction(row.name, [c](Promise promise) { settle(promise, c); });
    case Call::AsyncWithText:
      return AsyncFunction(row.name, [c](std::string, Promise promise) { settle(promise, c); });
  }
  // The switch covers every enumerator, so no row gets here; the return gives the function a
  // result on the path after the switch.
  return Function(row.name, [] {});
}

// A module stand-in: its definition comes from its row of the table. It keeps no state, so its
// functions need not hold the instance.
class ComponentModule : public Module {
 public:
  // Keeps a reference to the row, not a copy, so the row must outlive the module. Rows of kModules
  // do; a temporary row would leave row_ dangling.
  ComponentModule(const std::shared_ptr<AppContext>& appContext, const ModuleRow& row)
      : Module(appContext), row_(row) {}

  // Builds the entries afresh on each call: the name first, then the events if there are any, then
  // the functions in table order. The Audio row gives four entries: its name, one events entry
  // holding "onPlaybackStatus", and two functions.
  ModuleDefinition definition() override {
    std::vector<DefinitionEntry> entries;
    entries.emplace_back(Name(row_.jsName));
    EventsEntry events;
    for (const char* event : row_.events) {
      // Empty slots are skipped, not taken as the end, so every non-null name in the array is
      // used.
      if (event != nullptr) events.names.emplace_back(event);
    }
    // A row without events gets no events entry at all, rather than an empty one. The
    // ApplicationInfo row therefore yields its name and three functions.
    if (!events.names.empty()) entries.emplace_back(std::move(events));
    for (const FunctionRow& fn : row_.functions) {
      if (fn.name != nullptr) entries.emplace_back(makeFunction(fn));
    }
    return ModuleDefinition(std::move(entries));
  }

 private:
  const ModuleRow& row_;
};

}  // namespace

// Returns the same list every time, in table order. The function-local static runs the
// registration once even if several threads ask together, and kModules is a compile-time constant,
// so it is ready before any dynamic initializer can call this.
const std::vector<const Class*>& componentModuleClasses() {
  // Built on first use, whichever static initializer asks first; classes live for the process.
  static const std::vector<const Class*>* const classes = [] {
    // Never deleted, so the list stays usable by code that runs during static destruction at exit.
    auto* list = new std::vector<const Class*>;
    for (const ModuleRow& row : kModules) {
      list->push_back(
          registerModuleClass(row.className, [&row](const std::shared_ptr<AppContext>& context) {
            return std::make_shared<ComponentModule>(context, row);
          }));
    }
    return list;
  }();
  return *classes;
}

// Searches the list in order and compares the whole name, case included: "AudioModule" is found,
// while the JavaScript name "Audio" gives nullptr. A first call also triggers the registration.
const Class* componentModuleClass(std::string_view className) {
  for (const Class* cls : componentModuleClasses()) {
    if (cls->name() == className) return cls;
  }
  return nullptr;
}

namespace {
// The classes are in the class table once the component is loaded, as the framework expects.
[[maybe_unused]] const bool kModulesRegistered = (componentModuleClasses(), true);
}  // namespace
