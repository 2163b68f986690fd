// How many threads render the instrument's voices: the setting, its default and its limit.
#pragma once

namespace kvinst {

// Threads (the audio thread included) the voices may be shared out to; past this a pool of 24 voices gains
// little.
inline constexpr int kMaxVoiceThreads = 8;

// min(4, the cores this process may use - 1), at least 1.
int defaultVoiceThreads() noexcept;

// The setting as the plug-in reads it: KV25_VOICE_THREADS in the environment (1..kMaxVoiceThreads), else the
// default.
int voiceThreadsSetting() noexcept;

}  // namespace kvinst
