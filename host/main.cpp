// Process entry: hands the process to the application main loop with AppDelegate as the
// application delegate class.
#include <cstdlib>

#include "host/AppDelegate.h"
#include "platform/uikit/uikit.h"

int main(int argc, char* argv[]) {
  std::exit(UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass(AppDelegate::classObject())));
}
