#include "platform/audio/audio_editor.h"
#include "splitter/frmDialog.h"
#include "widgets/program.h"

int main(int argc, char **argv)
{
    return tonvik::widgets::runProgram(
        argc, argv, QStringLiteral("Tonvik_Splitter"), [](tonvik::UiServices &ui) {
            return std::make_unique<tonvik::splitter::frmDialog>(
                ui, tonvik::audio::createAudioEditor(nullptr));
        });
}
