#include "jukebox/frmMain.h"
#include "widgets/program.h"

int main(int argc, char **argv)
{
    return tonvik::widgets::runProgram(argc, argv, QStringLiteral("Tonvik_Jukebox"),
                                       [](tonvik::UiServices &ui) {
                                           return std::make_unique<tonvik::jukebox::frmMain>(ui);
                                       });
}
