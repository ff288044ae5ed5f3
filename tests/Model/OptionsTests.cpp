/*
 * Checks that the option objects are plain holders: they start with fixed defaults, return
 * whatever was set without correcting it, and keep their own copy of a parameter map. An absent
 * map and an empty one stay distinct. The last test relies on the shared base class being
 * polymorphic, so that a dynamic cast can pick out the right kind from a mixed list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velantrix/VelantrixAdOptions.h"
#include "velantrix/VelantrixNativeAdOptions.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix {
namespace {

TEST(OptionsTest, DefaultsAreTrueOneBothAndNoMap) {
  VelantrixNativeAdOptions options;
  EXPECT_TRUE(options.shouldDownloadAssets());
  EXPECT_EQ(options.numberOfAdsToPrecache(), 1);
  EXPECT_EQ(options.creativeType(), "both");
  EXPECT_EQ(VelantrixServerParameter().parameters(), std::nullopt);
}

TEST(OptionsTest, ValuesAreStoredUnchecked) {
  VelantrixNativeAdOptions options;
  options.setShouldDownloadAssets(false);
  // Negative counts, empty text and the largest int64 all come back unchanged, so code using these
  // values must do its own range checks.
  options.setNumberOfAdsToPrecache(-1);
  options.setCreativeType("");
  EXPECT_FALSE(options.shouldDownloadAssets());
  EXPECT_EQ(options.numberOfAdsToPrecache(), -1);
  EXPECT_EQ(options.creativeType(), "");
  options.setNumberOfAdsToPrecache(INT64_MAX);
  EXPECT_EQ(options.numberOfAdsToPrecache(), INT64_MAX);

  VelantrixServerParameter parameter;
  VelantrixServerParameter::Parameters map{{"clickId", "c-1"}, {"a", "x&y=z"}};
  parameter.setParameters(map);
  map["later"] = "change";  // the object holds its own copy
  // The extra parentheses keep the macro from splitting the braced map at its commas.
  EXPECT_EQ(parameter.parameters(), (VelantrixServerParameter::Parameters{{"clickId", "c-1"}, {"a", "x&y=z"}}));
  parameter.setParameters(VelantrixServerParameter::Parameters{});
  EXPECT_EQ(parameter.parameters(), VelantrixServerParameter::Parameters{});  // empty is not absent
  // Setting nullopt after a map returns the object to its initial state.
  parameter.setParameters(std::nullopt);
  EXPECT_EQ(parameter.parameters(), std::nullopt);
}

// The kit tells the option objects of a list apart by their class.
TEST(OptionsTest, ObjectsInAListAreToldApartByClass) {
  std::vector<std::shared_ptr<VelantrixAdOptions>> list = {
      std::make_shared<VelantrixNativeAdOptions>(), std::make_shared<VelantrixServerParameter>(),
      std::make_shared<VelantrixAdOptions>(), nullptr};
  EXPECT_NE(std::dynamic_pointer_cast<VelantrixNativeAdOptions>(list[0]), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<VelantrixServerParameter>(list[0]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<VelantrixServerParameter>(list[1]), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<VelantrixServerParameter>(list[2]), nullptr);
  // Casting a null pointer gives null, so an empty list entry needs no check before the cast.
  EXPECT_EQ(std::dynamic_pointer_cast<VelantrixServerParameter>(list[3]), nullptr);
}

}  // namespace
}  // namespace velantrix
