#pragma once
// The shared audio session: the output volume. Thread-safe: one process-wide object.
//
// The volume is a host setting (default 1.0, full volume) rather than a reading of the ALSA
// mixer: a Linux process has no single "output" to ask (PulseAudio, PipeWire or none at all),
// and the kit only reports the value. The host sets what its audio stack says.
#include <mutex>

namespace platform {

class AudioSession {
 public:
  static constexpr float kDefaultOutputVolume = 1.0f;

  static AudioSession& sharedInstance();

  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  // 0.0 to 1.0.
  float outputVolume() const;
  // Clamped into 0.0 to 1.0; a non-finite value is ignored (returns false).
  bool setOutputVolume(float volume);
  void resetForTesting();

 private:
  AudioSession() = default;

  mutable std::mutex mutex_;
  float outputVolume_ = kDefaultOutputVolume;
};

}  // namespace platform
