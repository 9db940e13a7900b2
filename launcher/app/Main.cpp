#include "app/VARDENLauncherApplication.h"
#include "forwarding/HeadlessMode.h"
#include "forwarding/PatchBay.h"

// The headless mode is decided before the framework starts its application: it must never touch
// a display, and runs on machines that have none.
int main (int argc, char* argv[])
{
    if (HeadlessMode::isRequested (argc, argv))
        return HeadlessMode::main (argc, argv);
    PatchBay::allowManyPorts();
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new VARDENLauncherApplication(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
