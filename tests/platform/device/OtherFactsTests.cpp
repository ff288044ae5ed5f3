/*
 * Checks facts that the host sets and the program reads back: screen size and scale, output
 * volume, carrier and radio technology, and the advertising identifier. Each test follows one
 * path: reset, check the defaults, set good and bad values, then reset and check the defaults
 * again. The values are process-wide and no fixture guards them, so the reset at the start of each
 * test is what makes its default checks independent of earlier tests.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/adsupport/AdvertisingIdentifier.h"
#include "platform/media/AudioSession.h"
#include "platform/telephony/Telephony.h"
#include "platform/uikit/Screen.h"

namespace {

TEST(ScreenTest, BoundsAndScaleAreSettableAndResetToTheDefaults) {
  auto& screen = platform::Screen::main();
  screen.resetForTesting();
  EXPECT_EQ(screen.bounds(), (platform::Screen::Bounds{0, 0, 1920, 1080}));
  EXPECT_EQ(screen.scale(), 1.0);

  EXPECT_TRUE(screen.setSize(390, 844));
  EXPECT_TRUE(screen.setScale(3));
  const double inf = std::numeric_limits<double>::infinity();
  // One bad number refuses the whole pair: after a negative width, a NaN and an infinite height,
  // the bounds are still 390 by 844.
  EXPECT_FALSE(screen.setSize(-1, 10));
  EXPECT_FALSE(screen.setSize(std::nan(""), 10));
  EXPECT_FALSE(screen.setSize(10, inf));
  EXPECT_FALSE(screen.setScale(0));
  EXPECT_EQ(screen.bounds(), (platform::Screen::Bounds{0, 0, 390, 844}));
  EXPECT_EQ(screen.scale(), 3.0);

  screen.resetForTesting();
  EXPECT_EQ(screen.bounds(), (platform::Screen::Bounds{0, 0, 1920, 1080}));
  EXPECT_EQ(screen.scale(), 1.0);
}

TEST(AudioSessionTest, VolumeIsClampedAndResets) {
  auto& session = platform::AudioSession::sharedInstance();
  session.resetForTesting();
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
  EXPECT_TRUE(session.setOutputVolume(0.3f));
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.3f);
  // NaN is refused, not clamped. It compares false against both limits, so an ordinary clamp would
  // let it through as the volume.
  EXPECT_FALSE(session.setOutputVolume(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.3f);
  // Out-of-range numbers are accepted and pulled to the nearest limit, 7 to 1 and -2 to 0, so true
  // does not mean the value was stored as given.
  EXPECT_TRUE(session.setOutputVolume(7.0f));
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
  EXPECT_TRUE(session.setOutputVolume(-2.0f));
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.0f);
  session.resetForTesting();
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
}

TEST(TelephonyTest, NoCarrierAndNoRadioUntilSetAndEachNewInfoReadsTheCurrentValues) {
  namespace T = platform::Telephony;
  T::resetForTesting();
  platform::TelephonyNetworkInfo info;
  // Three cases are kept apart here: no carrier is a null provider, a carrier without a name has
  // an empty optional, and an empty name is a present but empty string.
  EXPECT_EQ(info.subscriberCellularProvider(), nullptr);
  EXPECT_EQ(info.currentRadioAccessTechnology(), std::nullopt);

  T::setCarrier(T::CarrierInfo{std::nullopt});  // a carrier without a name
  // This info object was made before the carrier was set, so the provider is looked up at the call
  // and not fixed at construction.
  ASSERT_TRUE(info.subscriberCellularProvider());
  EXPECT_EQ(info.subscriberCellularProvider()->carrierName(), std::nullopt);
  T::setCarrier(T::CarrierInfo{""});  // an empty name is still a name
  EXPECT_EQ(platform::TelephonyNetworkInfo().subscriberCellularProvider()->carrierName(), "");
  T::setCarrier(T::CarrierInfo{"Carrier One"});
  T::setRadioAccessTechnology(platform::CTRadioAccessTechnologyLTE);
  EXPECT_EQ(platform::TelephonyNetworkInfo().subscriberCellularProvider()->carrierName(), "Carrier One");
  // Compared with the spelled-out text, so a change to the constant's value is caught too.
  EXPECT_EQ(platform::TelephonyNetworkInfo().currentRadioAccessTechnology(), "CTRadioAccessTechnologyLTE");

  T::resetForTesting();
  EXPECT_EQ(info.subscriberCellularProvider(), nullptr);
  EXPECT_EQ(info.currentRadioAccessTechnology(), std::nullopt);
}

TEST(AdvertisingIdentifierTest, HostSetsAValidIdentifierAndTrackingAndResetRestoresTheOptedOutAnswers) {
  auto& manager = platform::AdvertisingIdentifierManager::sharedManager();
  manager.resetForTesting();
  EXPECT_EQ(manager.advertisingIdentifier(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(manager.isAdvertisingTrackingEnabled());

  EXPECT_TRUE(manager.setAdvertisingIdentifier("6b1c9e2a-3f4d-4a5b-8c7d-9e0f1a2b3c4d"));
  // Given in lower case, reported in upper case.
  EXPECT_EQ(manager.advertisingIdentifier(), "6B1C9E2A-3F4D-4A5B-8C7D-9E0F1A2B3C4D");
  // In order: empty, no UUID at all, one digit too many, dashes missing, and a last character that
  // is not a hex digit.
  for (const char* bad : {"", "not-a-uuid", "6b1c9e2a-3f4d-4a5b-8c7d-9e0f1a2b3c4d0", "6b1c9e2a3f4d4a5b8c7d9e0f1a2b3c4d",
                          "6b1c9e2a-3f4d-4a5b-8c7d-9e0f1a2b3c4g"}) {
    EXPECT_FALSE(manager.setAdvertisingIdentifier(bad)) << bad;
  }
  // The five refused values left the earlier identifier in place.
  EXPECT_EQ(manager.advertisingIdentifier(), "6B1C9E2A-3F4D-4A5B-8C7D-9E0F1A2B3C4D");
  manager.setAdvertisingTrackingEnabled(true);
  EXPECT_TRUE(manager.isAdvertisingTrackingEnabled());

  manager.resetForTesting();
  EXPECT_EQ(manager.advertisingIdentifier(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(manager.isAdvertisingTrackingEnabled());
}

}  // namespace
