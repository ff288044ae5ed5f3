#pragma once
// The kit's own resource bundle ("com.velantrix.Velantrix": the screens' layouts and the
// images), found anew at each use. Any thread, unless noted.
#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"

namespace velantrix {

// The bundle, or absent when it is not there.
std::optional<platform::Bundle> kitBundle();
// The bundle, for a part of the kit that cannot be built without it (a screen, the default
// star images, the mute icon). The bundle ships with the kit, so its absence is a broken
// build: the process stops with a message naming `user`.
platform::Bundle requireKitBundle(const std::string& user);
// Lets the kit's layouts create its own view classes by name ("TimerView",
// "AnimatedCircleView"). Idempotent.
void registerKitLayoutClasses();

}  // namespace velantrix
