#include "guide/frmGuide.h"
#include "widgets/program.h"

int main(int argc, char **argv)
{
    return tonvik::widgets::runProgram(argc, argv, QStringLiteral("Tonvik_Guide"),
                                       [](tonvik::UiServices &ui) {
                                           return std::make_unique<tonvik::guide::frmGuide>(ui);
                                       });
}
