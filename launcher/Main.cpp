/*
 * Lets JUCE supply the program's entry point and create the application object.
 */
#include "VARDENLauncherApplication.h"

START_JUCE_APPLICATION (VARDENLauncherApplication)
