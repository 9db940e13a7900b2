#pragma once

#include "patchbay/QrCode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Where the window's bay serves its page, as its web server tells it: the address it listens on
    ("127.0.0.1", "0.0.0.0", "::", or one interface's), its port and the edit token. */
struct WebLink
{
    juce::String address;
    int port = 0;
    juce::String token;
};

/** The Patcher's "Open in Browser…" dialog: the address to give other devices, the link with its
    token, and a QR code of the link for a phone's camera. Message thread only. */
class WebLinkDialog : public juce::Component
{
public:
    /** The addresses another device may open the page at: none when the bay listens on a
        loopback address; every IPv4 address of the machine's interfaces but loopback when it
        listens on all of them (0.0.0.0 or ::); else the one it listens on. */
    static juce::StringArray addressesForOtherDevices (const juce::String& listenAddress,
                                                       const juce::Array<juce::IPAddress>& interfaceAddresses);
    /** http://HOST:PORT/?token=TOKEN, with an IPv6 host in brackets. */
    static juce::String linkFor (const juce::String& host, int port, const juce::String& token);

    /** Shows the dialog for link, belonging to associated (may be null). */
    static void show (const WebLink& link, juce::Component* associated);

    WebLinkDialog (const WebLink& link, const juce::Array<juce::IPAddress>& interfaceAddresses);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The link the dialog shows and codes: to the first address for other devices, or to the
        one it listens on when no other device can reach it. */
    const juce::String& getLink() const { return link; }
    const juce::String& getExplanation() const { return explanation; }
    const std::optional<QrCode>& getCode() const { return code; }

private:
    juce::String link;
    juce::String explanation;
    std::optional<QrCode> code;
    juce::Label explanationLabel { "explanationLabel" };
    juce::Label linkCaption { "linkCaption" };
    juce::TextEditor linkField { "linkField" };
    juce::TextButton copyButton { "copyButton" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebLinkDialog)
};
