#pragma once
// The common base of the option objects a host passes to the kit (native-ad options, server
// parameters, media-view options). The kit picks options out of a list by their class
// (std::dynamic_pointer_cast), so the base is polymorphic. Held by std::shared_ptr, shared
// between host and kit.
namespace velantrix {

class VelantrixAdOptions {
 public:
  VelantrixAdOptions() = default;
  virtual ~VelantrixAdOptions() = default;
  // Shared by reference, never copied: a copy would slice.
  VelantrixAdOptions(const VelantrixAdOptions&) = delete;
  VelantrixAdOptions& operator=(const VelantrixAdOptions&) = delete;
};

}  // namespace velantrix
