/*
 * Chooses the URL the JavaScript code is loaded from: a bridge's own URL if it has one, otherwise
 * the packaged main.jsbundle.
 */
#include "host/ReactNativeDelegate.h"

PLATFORM_CLASS(ReactNativeDelegate, ModulesRuntimeFactoryDelegate)

std::shared_ptr<const NSURL> ReactNativeDelegate::sourceURLForBridge(const std::shared_ptr<RuntimeBridge>& bridge) {
  if (bridge) {
    if (auto url = bridge->bundleURL()) {
      return url;
    }
  }
  return bundleURL();
}

std::shared_ptr<const NSURL> ReactNativeDelegate::bundleURL() {
  return NSBundle::mainBundle()->URLForResource_withExtension("main", "jsbundle");
}
