#include "platform/audio/audio_editor.h"
#include "studio/frmDialog.h"
#include "widgets/program.h"

int main(int argc, char **argv)
{
    return tonvik::widgets::runProgram(
        argc, argv, QStringLiteral("Tonvik_Studio"), [](tonvik::UiServices &ui) {
            return std::make_unique<tonvik::studio::frmDialog>(
                ui, tonvik::audio::createAudioEditor(nullptr));
        });
}
