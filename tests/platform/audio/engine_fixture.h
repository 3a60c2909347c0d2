#pragma once
// Shared set-up of the engine tests: a private folder, a WAV written at test
// time with a signal that differs from sample to sample (so any misplaced
// frame shows), and the engine made by the factory.

#include "platform/audio/audio_editor.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tonvik::test {

// A deterministic, noise-like signal within +-0.9 of full scale.
inline SampleFunction noise()
{
    return [](std::int64_t frame, int channel) {
        std::uint32_t x = std::uint32_t(frame) * 2654435761u + std::uint32_t(channel) * 40503u;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return (double(x % 60000) / 30000.0 - 1.0) * 0.9;
    };
}

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(env.workDir());
        engine = audio::createAudioEditor();
        editor = dynamic_cast<audio::AudioEditor *>(engine.get());
        ASSERT_NE(editor, nullptr);
    }

    QString path(const QString &name) const { return env.workDir() + name; }

    // Writes a 16-bit WAV of the noise signal and opens it.
    std::vector<std::vector<std::int16_t>>
    openNoise(std::int64_t frames, int channels = 2, int rate = 44100)
    {
        WavSpec spec;
        spec.frames = frames;
        spec.channels = channels;
        spec.rate = rate;
        const QString file = path(QStringLiteral("noise.wav"));
        EXPECT_TRUE(writeWav(file, spec, noise()));
        engine->Open(file);
        const auto inter = renderPcm16(spec, noise());
        std::vector<std::vector<std::int16_t>> ref(static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < inter.size(); ++i)
            ref[i % std::size_t(channels)].push_back(inter[i]);
        return ref;
    }

    std::vector<std::vector<std::int16_t>> contents() const
    {
        const audio::SoundData s = editor->sound();
        std::vector<std::vector<std::int16_t>> out;
        for (const auto &t : s.tracks) {
            std::vector<std::int16_t> v(static_cast<std::size_t>(t->length()));
            t->readInt16(0, t->length(), v.data());
            out.push_back(std::move(v));
        }
        return out;
    }

    void select(std::int64_t a, std::int64_t b)
    {
        auto &pos = engine->position();
        pos.setSelectionShown(b > a);
        pos.setSelectionStart(audio::SamplePos(a));
        pos.setSelectionEnd(audio::SamplePos(b));
    }

    TempEnv env;
    std::unique_ptr<audio::AudioEditor2> engine;
    audio::AudioEditor *editor = nullptr;
};

} // namespace tonvik::test
