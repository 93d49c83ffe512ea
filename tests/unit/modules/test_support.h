// Helpers shared by the framework's tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/modules/modules.h"
#include "support/temp_dir.h"

namespace modules_test {

using ::TempDir;

// A bundle directory whose Info.plist names the bundle `bundleName`.
inline std::shared_ptr<NSBundle> makeBundle(const std::filesystem::path& dir, const std::string& bundleName) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>"
                                    << bundleName << "</string></dict></plist>\n";
  return std::make_shared<NSBundle>(dir.string());
}

// Restores the bundle seams at the end of a test.
struct BundleSeamGuard {
  ~BundleSeamGuard() {
    NSBundle::setMainBundleForTesting(nullptr);
    NSBundle::setFrameworksForTesting(std::nullopt);
  }
};

// Waits for a future that a queue or another thread settles; a generous bound keeps a broken
// implementation from hanging the suite.
template <class T>
bool ready(std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace modules_test
