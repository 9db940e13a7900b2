// The "Open in Browser…" dialog: the addresses it tells other devices, and its QR code, read
// back by an independent reader (zbarimg from zbar-tools) from a PNG of it.
#include "RunCommand.h"
#include "TemporaryFolder.h"

#include "patchbay/QrCode.h"
#include "patchbay/WebLinkDialog.h"

#include <gtest/gtest.h>

namespace
{
    // What zbarimg reads from the picture, or a message saying why it could not.
    juce::String decode (const juce::Image& image)
    {
        const auto folder = makeTemporaryFolder ("qr-code");
        const auto file = folder.getChildFile ("code.png");
        {
            // The stream must close before zbarimg runs, so that the whole PNG is on disk; hence
            // the inner scope.
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        juce::String output;
        // With --raw zbarimg prints the coded text without the symbol type in front, so the output
        // can be compared directly.
        const int status = runCommand ({ "zbarimg", "--raw", "-q", "--nodbus", file.getFullPathName() }, &output, 20000);
        folder.deleteRecursively();
        // On failure the status and output take the place of the text, so the caller's comparison
        // fails and shows why. The trim drops the line end zbarimg adds.
        return status == 0 ? output.trimEnd() : "zbarimg exited with " + juce::String (status) + ": " + output;
    }

    juce::Array<juce::IPAddress> addresses (std::initializer_list<const char*> texts)
    {
        juce::Array<juce::IPAddress> list;
        for (const auto* text : texts)
            list.add (juce::IPAddress (text));
        return list;
    }

    const juce::String token = "0123456789abcdef0123456789abcdef";
}

TEST (QrCode, ReadsBackAsTheTextItCodes)
{
    // The lengths grow from 61 bytes in the first text to 131 in the third and 426 in the last (26
    // before the digits, then 400).
    const juce::String texts[] = {
        "http://127.0.0.1:8080/?token=" + token,
        "http://[fe80::1]:65535/?token=" + token,
        "http://192.168.100.200:7000/?token=" + token + token + token,
        // Past the 255 bytes where version 10 and up count lengths in 16 bits.
        "http://a.example:1/?token=" + juce::String::repeatedString ("0123456789", 40),
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const auto code = QrCode::encode (text);
        // Must stop here on failure, as the next line dereferences code.
        ASSERT_TRUE (code.has_value());
        EXPECT_EQ (decode (code->toImage (4)), text);
    }
}

TEST (QrCode, RefusesWhatNoCodeHolds)
{
    EXPECT_FALSE (QrCode::encode ({}).has_value());
    // Medium error correction holds at most 2331 bytes.
    EXPECT_TRUE (QrCode::encode (juce::String::repeatedString ("x", 2331)).has_value());
    EXPECT_FALSE (QrCode::encode (juce::String::repeatedString ("x", 2332)).has_value());
}

TEST (WebLinkDialog, GivesOtherDevicesOnlyAddressesTheyCanReach)
{
    // Holds loopback and other addresses of both IP families, so each kind that has to be left out
    // is present.
    const auto machine = addresses ({ "127.0.0.1", "192.168.1.20", "10.0.0.5", "::1", "fe80::1" });
    struct Case
    {
        const char* listensOn;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { "127.0.0.1", {} },
        { "localhost", {} },
        { "::1", {} },
        { "0.0.0.0", { "192.168.1.20", "10.0.0.5" } },
        { "::", { "192.168.1.20", "10.0.0.5" } },
        { "10.0.0.5", { "10.0.0.5" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.listensOn);
        EXPECT_EQ (WebLinkDialog::addressesForOtherDevices (c.listensOn, machine), c.expected);
    }
    // A wildcard on a machine with loopback alone also leaves nothing to offer.
    EXPECT_EQ (WebLinkDialog::addressesForOtherDevices ("0.0.0.0", addresses ({ "127.0.0.1" })), juce::StringArray());
}

TEST (WebLinkDialog, LinksWithTheTokenAndBracketsIPv6)
{
    EXPECT_EQ (WebLinkDialog::linkFor ("192.168.1.20", 8080, token), "http://192.168.1.20:8080/?token=" + token);
    // Without the brackets the colons of the address would run into the one before the port.
    EXPECT_EQ (WebLinkDialog::linkFor ("fe80::1", 8080, token), "http://[fe80::1]:8080/?token=" + token);
}

TEST (WebLinkDialog, ShowsTheLinkOfAnAddressOthersReachAndItsCode)
{
    WebLinkDialog dialog ({ "0.0.0.0", 8123, token }, addresses ({ "127.0.0.1", "192.168.1.20" }));
    EXPECT_EQ (dialog.getLink(), "http://192.168.1.20:8123/?token=" + token);
    EXPECT_TRUE (dialog.getExplanation().contains ("192.168.1.20:8123")) << dialog.getExplanation();
    // The code as the dialog draws it, read from a picture of the whole dialog.
    EXPECT_EQ (decode (dialog.createComponentSnapshot (dialog.getLocalBounds())), dialog.getLink());
}

TEST (WebLinkDialog, SaysWhenOnlyThisMachineCanOpenThePage)
{
    WebLinkDialog dialog ({ "127.0.0.1", 8123, token }, addresses ({ "127.0.0.1", "192.168.1.20" }));
    EXPECT_EQ (dialog.getLink(), "http://127.0.0.1:8123/?token=" + token);
    EXPECT_TRUE (dialog.getExplanation().contains ("Only this machine")) << dialog.getExplanation();
    // The advice keeps the current port, 8123, and changes only the address.
    EXPECT_TRUE (dialog.getExplanation().contains ("--web 0.0.0.0:8123")) << dialog.getExplanation();
}
