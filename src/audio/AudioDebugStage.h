// The stages of the audio path that diagnostics can write to WAV files, each with its file stem.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace velnor {

enum class AudioDebugStage { micRaw, micResampled, speakerRaw, speakerResampled, final };

inline constexpr std::array<AudioDebugStage, 5> kAllAudioDebugStages{
    AudioDebugStage::micRaw, AudioDebugStage::micResampled, AudioDebugStage::speakerRaw,
    AudioDebugStage::speakerResampled, AudioDebugStage::final};

// "mic_raw", "mic_16k", "speaker_raw", "speaker_16k" or "final".
inline QString fileStem(AudioDebugStage stage)
{
    switch (stage) {
    case AudioDebugStage::micRaw:
        return QStringLiteral("mic_raw");
    case AudioDebugStage::micResampled:
        return QStringLiteral("mic_16k");
    case AudioDebugStage::speakerRaw:
        return QStringLiteral("speaker_raw");
    case AudioDebugStage::speakerResampled:
        return QStringLiteral("speaker_16k");
    case AudioDebugStage::final:
        return QStringLiteral("final");
    }
    return {};
}

inline std::optional<AudioDebugStage> audioDebugStageFromStem(const QString& stem)
{
    for (AudioDebugStage stage : kAllAudioDebugStages) {
        if (fileStem(stage) == stem) {
            return stage;
        }
    }
    return std::nullopt;
}

} // namespace velnor
