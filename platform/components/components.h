// The ready-made platform components that the application's registry lists: stand-ins for the
// native modules, the application-delegate subscribers and the over-the-air-updates handler. On
// the simulated device they answer harmless constants and handle no URL or activity of their own.
#pragma once

#include <string_view>
#include <vector>

#include "platform/modules/modules.h"

// The module classes in the registry's order (every position but the payment bridge's, which is
// second there): 55 classes, registered when the component is loaded. Safe from any static
// initializer.
const std::vector<const Class*>& componentModuleClasses();
// The component module class of that class name, or nullptr.
const Class* componentModuleClass(std::string_view className);

// The six subscriber classes in the registry's order: the file system's background sessions, the
// linking component, notifications, the navigation router's user activities, the splash screen,
// background tasks. Each can be created with allocInit.
const std::vector<const Class*>& componentSubscriberClasses();

// The over-the-air-updates component's handler class; it supplies neither a root view nor a
// bundle URL (the simulated device never downloads an update).
const Class* updatesRuntimeDelegateHandlerClass();
// The component's handler entries: the one above, tagged with kUpdatesPackageName.
std::vector<RuntimeDelegateHandlerEntry> componentRuntimeDelegateHandlers();
