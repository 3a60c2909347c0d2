#include "studio/frmDialog.h"
#include "widgets/program.h"

#if TONVIK_STUDIO_ENGINE
#include "platform/audio/audio_editor.h"
#endif

int main(int argc, char **argv)
{
    return tonvik::widgets::runProgram(
        argc, argv, QStringLiteral("Tonvik_Studio"), [](tonvik::UiServices &ui) {
#if TONVIK_STUDIO_ENGINE
            return std::make_unique<tonvik::studio::frmDialog>(
                ui, tonvik::audio::createAudioEditor(nullptr));
#else
            return std::make_unique<tonvik::studio::frmDialog>(ui);
#endif
        });
}
