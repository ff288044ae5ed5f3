#include "foundation/KitResourcesPath.h"

#include <filesystem>

namespace platform {

std::string builtInKitResourcesPath() {
#ifdef VELANTRIX_RESOURCES_DIR
  return VELANTRIX_RESOURCES_DIR;
#else
  // A build that does not say where: this file sits at <source root>/platform/src/foundation/,
  // the resources at <source root>/src/Resources.
  std::filesystem::path file(__FILE__);
  if (!file.is_absolute()) return "";
  return (file.parent_path().parent_path().parent_path().parent_path() / "src" / "Resources").string();
#endif
}

}  // namespace platform
