/*
 * Keeps one output volume for the whole process behind a mutex, so concurrent readers and writers
 * see whole values.
 */
#include "platform/media/AudioSession.h"

#include <algorithm>
#include <cmath>

namespace platform {

AudioSession& AudioSession::sharedInstance() {
  static AudioSession session;
  return session;
}

float AudioSession::outputVolume() const {
  std::lock_guard lock(mutex_);
  return outputVolume_;
}

bool AudioSession::setOutputVolume(float volume) {
  // Refused before the clamp, which would let NaN through; a finite 1.5 is stored as 1.0.
  if (!std::isfinite(volume)) return false;
  std::lock_guard lock(mutex_);
  outputVolume_ = std::clamp(volume, 0.0f, 1.0f);
  return true;
}

void AudioSession::resetForTesting() {
  std::lock_guard lock(mutex_);
  outputVolume_ = kDefaultOutputVolume;
}

}  // namespace platform
