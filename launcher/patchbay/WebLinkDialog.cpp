/*
 * Turns the address, port and token of the bay's web server into one link, and shows it as text to
 * copy and as a QR code. The constructor decides everything once: which addresses other devices
 * can use, which of them goes into the link, the explanation that fits, and the code. After that,
 * resized and paint only place and draw the results, with the code hung below wherever resized put
 * the link field.
 */
#include "patchbay/WebLinkDialog.h"

namespace
{
    juce::String text (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

    bool isLoopback (const juce::String& address)
    {
        return address == "localhost" || address.startsWith ("127.") || address == "::1";
    }

    bool isEveryInterface (const juce::String& address)
    {
        return address.isEmpty() || address == "0.0.0.0" || address == "::" || address == "[::]";
    }

    constexpr int dialogWidth = 440;
    constexpr int textHeight = 86;
    constexpr int codeSide = 280;
}

juce::StringArray WebLinkDialog::addressesForOtherDevices (const juce::String& listenAddress,
                                                           const juce::Array<juce::IPAddress>& interfaceAddresses)
{
    juce::StringArray addresses;
    if (isLoopback (listenAddress))
        return addresses;
    if (! isEveryInterface (listenAddress))
    {
        addresses.add (listenAddress);
        return addresses;
    }
    for (const auto& address : interfaceAddresses)
    {
        const auto name = address.toString();
        if (! address.isIPv6 && ! isLoopback (name) && ! address.isNull())
            addresses.addIfNotAlreadyThere (name);
    }
    return addresses;
}

juce::String WebLinkDialog::linkFor (const juce::String& host, int port, const juce::String& token)
{
    const auto bracketed = host.containsChar (':') && ! host.startsWithChar ('[') ? "[" + host + "]" : host;
    return "http://" + bracketed + ":" + juce::String (port) + "/?token=" + token;
}

WebLinkDialog::WebLinkDialog (const WebLink& web, const juce::Array<juce::IPAddress>& interfaceAddresses)
{
    const auto others = addressesForOtherDevices (web.address, interfaceAddresses);
    const auto port = juce::String (web.port);
    if (others.isEmpty())
    {
        // The list is also empty when the bay listens on all interfaces but none has a usable IPv4
        // address. A wildcard is no address to open, so the link then goes to 127.0.0.1.
        const auto host = isEveryInterface (web.address) ? juce::String ("127.0.0.1") : web.address;
        link = linkFor (host, web.port, web.token);
        explanation = isLoopback (web.address)
            ? "Only this machine can open the page: the bay serves it on " + web.address + ". For other devices, "
              "start the launcher with --web 0.0.0.0:" + port + " or with one of this machine's addresses."
            : "This machine has no network address other devices could reach; it opens the page itself.";
    }
    else
    {
        link = linkFor (others[0], web.port, web.token);
        juce::StringArray hosts;
        for (const auto& address : others)
            hosts.add (address + ":" + port);
        explanation = "Other devices on this network reach the bay at " + hosts.joinIntoString (" or ")
                    + ": open the link below on one, or point a phone's camera at the code.";
    }
    code = QrCode::encode (link);

    explanationLabel.setText (explanation, juce::dontSendNotification);
    explanationLabel.setJustificationType (juce::Justification::topLeft);
    explanationLabel.setMinimumHorizontalScale (1.0f);
    linkCaption.setText (text ("The link, with its token: whoever has it may change the patch bay."),
                         juce::dontSendNotification);
    linkField.setText (link, false);
    linkField.setReadOnly (true);
    linkField.setCaretVisible (false);
    linkField.setSelectAllWhenFocused (true);
    copyButton.setButtonText ("Copy Link");
    copyButton.onClick = [this] { juce::SystemClipboard::copyTextToClipboard (link); };
    for (auto* part : std::initializer_list<juce::Component*> { &explanationLabel, &linkCaption, &linkField, &copyButton })
        addAndMakeVisible (part);
    // Comes last because setSize calls resized, which lays out the parts set up above. The height
    // adds up to 86 + 24 + 28 + 16 + 280 + 16 = 450.
    setSize (dialogWidth, textHeight + 24 + 28 + 16 + codeSide + 16);
}

void WebLinkDialog::resized()
{
    auto area = getLocalBounds().reduced (12, 8);
    explanationLabel.setBounds (area.removeFromTop (textHeight - 30));
    linkCaption.setBounds (area.removeFromTop (24));
    auto linkRow = area.removeFromTop (28);
    copyButton.setBounds (linkRow.removeFromRight (96));
    linkRow.removeFromRight (8);
    linkField.setBounds (linkRow);
}

void WebLinkDialog::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    // Without a code the dialog still serves, with its text, link and button.
    if (! code.has_value())
        return;
    const auto area = juce::Rectangle<int> (0, linkField.getBottom() + 16, getWidth(), getHeight() - linkField.getBottom() - 24);
    code->paint (g, area.withSizeKeepingCentre (codeSide, codeSide).toFloat());
}

void WebLinkDialog::show (const WebLink& web, juce::Component* associated)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = text ("Open in Browser");
    // The options own the dialog and pass it on to the window, which deletes it on closing;
    // launchAsync returns at once.
    options.content.setOwned (new WebLinkDialog (web, juce::IPAddress::getAllAddresses (false)));
    options.componentToCentreAround = associated;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.launchAsync();
}
