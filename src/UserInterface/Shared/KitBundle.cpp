/*
 * Finds the kit's resource bundle and registers the view classes that its layouts name. Callers
 * that can do without the bundle test an optional; the others get a bundle or a stopped process.
 */
#include "UserInterface/Shared/KitBundle.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/uikit/LayoutLoader.h"
#include "UserInterface/Shared/Views/AnimatedCircleView.h"
#include "UserInterface/Shared/Views/TimerView.h"

namespace velantrix {

std::optional<platform::Bundle> kitBundle() { return platform::Bundle::withIdentifier(platform::Bundle::kKitIdentifier); }

platform::Bundle requireKitBundle(const std::string& user) {
  auto bundle = kitBundle();
  if (!bundle) {
    std::fprintf(stderr, "Velantrix: %s needs the resource bundle \"%s\", which is missing (looked in %s)\n",
                 user.c_str(), platform::Bundle::kKitIdentifier, platform::Bundle::kitResourcesPath().c_str());
    std::abort();
  }
  return *bundle;
}

void registerKitLayoutClasses() {
  static std::once_flag once;
  // Screens register at each construction; call_once reduces that to one registration per process,
  // even with several threads arriving together.
  std::call_once(once, [] {
    platform::LayoutLoader::registerClass("TimerView", [] { return TimerView::make(); });
    platform::LayoutLoader::registerClass("AnimatedCircleView", [] { return AnimatedCircleView::make(); });
  });
}

}  // namespace velantrix
