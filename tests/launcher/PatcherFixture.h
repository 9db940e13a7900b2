#pragma once

// The launcher's real window, opened on the Patcher tab, with helpers to drive its boxes as the
// framework would and to read what reached the patch bay's engine.
#include "PatchBayView.h"
#include "AlertWindows.h"
#include "patchbay/ListenPortComponent.h"
#include "app/MainContentComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/PatcherPanel.h"
#include "patchbay/SendPortComponent.h"
#include "patchbay/TrafficView.h"
#include "patchbay/WireCanvas.h"
#include "patchbay/WiringGesture.h"
#include "app/VARDENLauncherApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class PatcherFixture : public testing::Test
{
protected:
    using Destinations = std::vector<std::pair<juce::String, std::uint16_t>>;

    static constexpr juce::Point<int> listenJack = PatcherGeometry::listenJack;
    static constexpr juce::Point<int> sendJack = PatcherGeometry::sendJack;

    void SetUp() override
    {
        window = std::make_unique<VARDENLauncherApplication::MainWindow>();
        // Warnings from the games beside the test (if any) would keep input from the window.
        dismissAlertWindows();
        content = dynamic_cast<MainContentComponent*> (window->getContentComponent());
        ASSERT_NE (content, nullptr);
        tabs = tabsOf (*content);
        ASSERT_NE (tabs, nullptr);
        panel = showPatcherPanel (*content);
        ASSERT_NE (panel, nullptr);
        patcher = &panel->getPatcher();
    }

    void TearDown() override
    {
        window.reset();
        dismissAlertWindows();
    }

    /** Runs the message loop until everything posted before this call has been delivered. */
    static void flushMessages()
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        for (int i = 0; i < 500 && ! *delivered; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ASSERT_TRUE (*delivered) << "the message loop did not get through its queue";
    }

    /** Presses a button as a user's click would, and lets the click arrive. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        flushMessages();
    }

    juce::Button& panelButton (const juce::String& name) const
    {
        for (auto* child : panel->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == name)
                return *button;
        ADD_FAILURE() << "no button " << name;
        throw std::runtime_error ("no such button");
    }

    static juce::Label& label (juce::Component& box, const juce::String& name)
    {
        for (auto* child : box.getChildren())
            if (auto* found = dynamic_cast<juce::Label*> (child); found != nullptr && found->getName() == name)
                return *found;
        ADD_FAILURE() << "no label " << name;
        throw std::runtime_error ("no such label");
    }

    /** Edits a label in place and commits with Return, as a user does; the box's change message
        then reaches the Patcher. */
    static void edit (juce::Label& target, const juce::String& text)
    {
        type (target, text);
        EXPECT_EQ (target.getText(), text);
    }

    /** The same, for a text the box may refuse: whatever the label shows afterwards is left to
        the test to check. */
    static void type (juce::Label& target, const juce::String& text)
    {
        target.showEditor();
        auto* editor = target.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (text);
        if (auto* stillOpen = target.getCurrentTextEditor())
            stillOpen->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The editor hands Return on as a message, and the commit posts the box's change message.
        flushMessages();
        flushMessages();
    }

    /** A mouse gesture as the framework delivers it: the press, drags and release all go to the
        component that was pressed, at positions relative to it. */
    class Gesture
    {
    public:
        Gesture (juce::Component& pressedComponent, juce::Point<int> pressAt)
            : pressed (pressedComponent), downPosition (pressAt.toFloat())
        {
            pressed.mouseDown (event (downPosition, juce::ModifierKeys::leftButtonModifier, false));
        }

        /** Moves to a point given in the Patcher's coordinates. */
        void dragTo (juce::Point<int> inPatcher)
        {
            dragged = true;
            pressed.mouseDrag (event (local (inPatcher), juce::ModifierKeys::leftButtonModifier, true));
        }

        void releaseAt (juce::Point<int> inPatcher)
        {
            pressed.mouseUp (event (local (inPatcher), 0, dragged));
        }

    private:
        juce::Point<float> local (juce::Point<int> inPatcher) const
        {
            return pressed.getLocalPoint (pressed.getParentComponent(), inPatcher).toFloat();
        }

        juce::MouseEvent event (juce::Point<float> position, int buttons, bool wasDragged) const
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                     juce::ModifierKeys (buttons), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &pressed, &pressed, juce::Time::getCurrentTime(), downPosition,
                                     downTime, 1, wasDragged);
        }

        juce::Component& pressed;
        juce::Point<float> downPosition;
        juce::Time downTime = juce::Time::getCurrentTime();
        bool dragged = false;
    };

    /** The boxes by their place on screen, top to bottom, as a user finds them. */
    ListenPortComponent& listenBoxAt (int place) const
    {
        return *patcher->getListenBoxes().at (static_cast<size_t> (place));
    }

    SendPortComponent& sendBoxAt (int place) const
    {
        return *patcher->getSendBoxes().at (static_cast<size_t> (place));
    }

    PatchBay::Id listenId (int place) const { return listenBoxAt (place).getId(); }
    PatchBay::Id sendId (int place) const { return sendBoxAt (place).getId(); }

    /** For each listen box, the places of the send boxes its drawn wires go to, in wiring order. */
    std::vector<std::vector<int>> connections() const
    {
        std::vector<std::vector<int>> found;
        for (const auto* box : patcher->getListenBoxes())
        {
            auto& places = found.emplace_back();
            for (const auto wire : patcher->getWires (box->getId()))
            {
                const auto& sends = patcher->getSendBoxes();
                const auto send = content->getPatchBay().getWire (wire)->send;
                const auto at = std::find_if (sends.begin(), sends.end(), [send] (auto* s) { return s->getId() == send; });
                places.push_back (at != sends.end() ? static_cast<int> (at - sends.begin()) : -1);
            }
        }
        return found;
    }

    /** Drags a wire from a listen box's jack and releases it at a point of the Patcher. */
    void dragWire (int listenIndex, juce::Point<int> releaseInPatcher)
    {
        auto& box = listenBoxAt (listenIndex);
        Gesture gesture (box, listenJack + juce::Point<int> (6, 0));
        gesture.dragTo ((box.getPosition() + releaseInPatcher) / 2);
        gesture.dragTo (releaseInPatcher);
        gesture.releaseAt (releaseInPatcher);
    }

    juce::Point<int> sendJackOf (int sendIndex) const
    {
        return sendBoxAt (sendIndex).getPosition() + sendJack;
    }

    void wire (int listenIndex, int sendIndex)
    {
        dragWire (listenIndex, sendJackOf (sendIndex));
    }

    Destinations destinationsOf (int listenIndex) const
    {
        return destinationsAt (*content, listenIndex);
    }

    /** The destination a send box stands for, as the engine holds it. */
    std::pair<juce::String, std::uint16_t> destinationOf (int sendIndex) const
    {
        const auto& box = sendBoxAt (sendIndex);
        return { box.getAddress(), static_cast<std::uint16_t> (box.getPort()) };
    }

    /** The warning boxes on screen with that title, after pending messages have run. */
    static int countAlertWindows (const juce::String& title)
    {
        flushMessages();
        return alertMessagesShown (title).size();
    }

    static void dismissAlertWindows()
    {
        flushMessages();
        closeAlertWindows();
        flushMessages();
    }

    std::unique_ptr<VARDENLauncherApplication::MainWindow> window;
    MainContentComponent* content = nullptr;
    juce::TabbedComponent* tabs = nullptr;
    PatcherPanel* panel = nullptr;
    Patcher* patcher = nullptr;
};
