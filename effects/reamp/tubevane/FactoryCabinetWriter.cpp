// Writes the factory cabinets into the folder given on the command line (the build's
// "IRs/Tubevane" beside the plug-ins).
#include "FactoryCabinets.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }

    if (! Tubevane::FactoryCabinets::writeAll (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])))
    {
        std::cerr << "could not write the factory cabinets into " << argv[1] << "\n";
        return 1;
    }

    return 0;
}
