// The runtime delegate: tells the JavaScript UI runtime where the application's code lies.
#pragma once

#include <memory>

#include "platform/modules/modules.h"

class ReactNativeDelegate : public ModulesRuntimeFactoryDelegate {
 public:
  PLATFORM_CLASS_DECL();
  // The bridge's own bundle URL, else this delegate's bundleURL() (dynamically dispatched, so a
  // subclass's answer is the fallback). No bridge counts as a bridge without a URL.
  std::shared_ptr<const NSURL> sourceURLForBridge(const std::shared_ptr<RuntimeBridge>& bridge) override;
  // The main bundle's resource "main" with the extension "jsbundle", or no URL. Asked anew each time.
  std::shared_ptr<const NSURL> bundleURL() override;
};
