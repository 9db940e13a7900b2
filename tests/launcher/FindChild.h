#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The first direct child of parent of that type (and that name, when one is given), or nullptr. */
template <typename Type>
Type* findChild (juce::Component& parent, const juce::String& name = {})
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<Type*> (child))
            if (name.isEmpty() || child->getName() == name)
                return typed;
    return nullptr;
}
