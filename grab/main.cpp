#include "grab/frmMain.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_player.h"
#include "widgets/program.h"

int main(int argc, char **argv)
{
    return tonvik::widgets::runProgram(
        argc, argv, QStringLiteral("Tonvik_Grab"), [](tonvik::UiServices &ui) {
            tonvik::grab::Components components;
            components.grabber = [] { return tonvik::disc::createAudioCDGrabber(); };
            components.player = [] { return tonvik::disc::createAudioPlayer(); };
            return std::make_unique<tonvik::grab::frmMain>(ui, std::move(components));
        });
}
