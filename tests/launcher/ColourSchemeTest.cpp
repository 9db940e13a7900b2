// Colour-scheme preset files in a temporary folder.
#include "app/ColourScheme.h"
#include "app/JuceHelperStuff.h"

#include <gtest/gtest.h>

namespace
{
    // Each test gets its own empty folder, builds a ColourScheme on it and checks the result
    // through the accessors and the files left on disk. Constructing the scheme reads
    // default.colourscheme, or writes it when absent, so a test that needs particular contents
    // must call writeDefault before the constructor. Presets are further files beside it, written
    // by savePreset or by the test itself. The last test stands outside this fixture and works on
    // the user's configuration folder.
    class ColourSchemeTest : public testing::Test
    {
    protected:
        // Reserves a unique path without creating anything there. The two members below are
        // initialised from it in turn, so the order of declaration matters.
        juce::TemporaryFile temporary;
        juce::File folder = temporary.getFile();
        juce::File defaultFile = folder.getChildFile ("default.colourscheme");

        // A fatal failure here makes the framework skip the test body, so no test runs without its
        // folder.
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        // Recursive, because tests leave presets and even a subfolder behind.
        void TearDown() override { folder.deleteRecursively(); }

        // The null line ending keeps each newline as given, where the default would turn it into
        // CR LF; tests compare the file with the text they wrote. A failed assertion leaves only
        // this helper, not the calling test.
        void writeDefault (const juce::String& text) { ASSERT_TRUE (defaultFile.replaceWithText (text, false, false, nullptr)); }
    };

    // Each element passed in brings its own newline. An empty argument gives a root with separate
    // opening and closing tags and no colours.
    juce::String schemeWith (const juce::String& colourElements)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuintrelColourScheme>\n" + colourElements
               + "</QuintrelColourScheme>\n";
    }
}

TEST_F (ColourSchemeTest, FirstStartWritesTheTwentyTwoDefaultsInNameOrder)
{
    ColourScheme scheme (folder);
    EXPECT_EQ (scheme.getPresetName(), "default");
    ASSERT_TRUE (defaultFile.existsAsFile());

    const auto xml = juce::XmlDocument::parse (defaultFile);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuintrelColourScheme"));
    EXPECT_TRUE (defaultFile.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    juce::StringArray names;
    for (auto* element : xml->getChildWithTagNameIterator ("Colour"))
    {
        names.add (element->getStringAttribute ("name"));
        const auto value = element->getStringAttribute ("value");
        // Colour::toString writes plain lower-case hexadecimal, so an alpha of 0x0f would give
        // seven digits beginning with f.
        EXPECT_EQ (value, value.toLowerCase());
        EXPECT_FALSE (value.startsWith ("0")) << "written without leading zeros";
    }
    ASSERT_EQ (names.size(), 22);
    EXPECT_EQ (names[0], "Audio Connection");
    EXPECT_EQ (names[21], "Window Background");
    // Strictly ascending, so a duplicate name fails as well as a misplaced one.
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LT (names[i - 1].compare (names[i]), 0) << names[i - 1] << " before " << names[i];

    // The values are the built-in ones.
    for (const auto& [name, colour] : ColourScheme::getDefaultColours())
        EXPECT_EQ (xml->getChildByAttribute ("name", name)->getStringAttribute ("value"), colour.toString()) << name;
    // Pins one derived value to a literal, independently of getDefaultColours. Brightening by 0.5
    // scales the distance to 255 by 1 / 1.5: red 0xee is 238, 17 short, and becomes 255 - 11.33,
    // cut to 243.
    EXPECT_EQ (xml->getChildByAttribute ("name", "Field Background")->getStringAttribute ("value"),
               juce::Colour (0xffeeece1).brighter (0.5f).toString());
}

TEST_F (ColourSchemeTest, SecondStartReadsTheFileBackUnchanged)
{
    ColourScheme first (folder);
    const auto written = defaultFile.loadFileAsString();

    ColourScheme second (folder);
    EXPECT_EQ (second.getColours(), first.getColours());
    EXPECT_EQ (second.getColours().size(), 22u);
    EXPECT_EQ (defaultFile.loadFileAsString(), written) << "an existing default is never rewritten";
}

TEST_F (ColourSchemeTest, ValuesAreReadAsHexadecimalARGB)
{
    // Covers both letter cases, a missing value, a missing name and a wrong tag. The Other element
    // carries a valid name and value, so Tick Box Colour keeping its built-in colour below shows
    // that the tag is checked.
    writeDefault (schemeWith ("<Colour name=\"Text Colour\" value=\"7fff0000\"/>\n"
                              "<Colour name=\"Vector Colour\" value=\"FF0000FF\"/>\n"
                              "<Colour name=\"Slider Colour\"/>\n"
                              "<Colour value=\"ff123456\"/>\n"
                              "<Other name=\"Tick Box Colour\" value=\"ffffffff\"/>\n"));
    ColourScheme scheme (folder);

    EXPECT_EQ (scheme["Text Colour"], juce::Colour (0x7fff0000));
    EXPECT_EQ (scheme["Text Colour"].getAlpha(), 0x7f);
    EXPECT_EQ (scheme["Text Colour"].getRed(), 0xff);
    EXPECT_EQ (scheme["Vector Colour"], juce::Colour (0xff0000ff));
    EXPECT_EQ (scheme["Slider Colour"], juce::Colour (0xffffffff)) << "a missing value is opaque white";
    EXPECT_EQ (scheme.getColours().count ("NoName"), 0u) << "an element without a name is skipped";
    // Names the file lacks keep their built-in colours.
    EXPECT_EQ (scheme["Tick Box Colour"], juce::Colour (0x809a9181));
    EXPECT_EQ (scheme["Window Background"], juce::Colour (0xffeeece1));
    EXPECT_EQ (scheme["Not A Scheme Colour"], juce::Colour (0x00000000)) << "an unknown name is transparent";
}

TEST_F (ColourSchemeTest, ADefaultWithoutColoursOrUnreadableIsLeftAloneAndTheBuiltInColoursAreUsed)
{
    juce::String deep ("<QuintrelColourScheme>");
    // Left open on purpose, so each element becomes the child of the one before; the second loop
    // closes them all and keeps the document well formed.
    for (int i = 0; i < 30000; ++i)
        deep << "<Colour name=\"Text Colour\" value=\"ffff0000\">";
    for (int i = 0; i < 30000; ++i)
        deep << "</Colour>";
    deep << "</QuintrelColourScheme>";
    // Well-formed and flat, but far larger than any scheme.
    const auto huge = schemeWith ("<!-- " + juce::String::repeatedString ("padding ", 200000) + "-->\n"
                                  "<Colour name=\"Text Colour\" value=\"ffff0000\"/>\n");

    const juce::String cases[] = {
        "this is not XML <",
        "<?xml version=\"1.0\"?>\n<OtherRoot><Colour name=\"Text Colour\" value=\"ffff0000\"/></OtherRoot>",
        "",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuintrelColourScheme/>\n",
        schemeWith (""),
        deep,  // nested 30,000 levels: the recursive parse would overflow the stack
        huge,
        // A scheme has no document type declaration; closing tags hidden in one fooled the depth
        // count, and this one holds the same shape ahead of a scheme that would load.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE QuintrelColourScheme [</a></a></a>]>\n"
        "<QuintrelColourScheme><Colour name=\"Text Colour\" value=\"ffff0000\"/></QuintrelColourScheme>\n",
    };
    // Every pass overwrites the same file and builds a new scheme, since the constructor is what
    // reads it.
    for (const auto& text : cases)
    {
        writeDefault (text);
        ColourScheme scheme (folder);
        EXPECT_EQ (defaultFile.loadFileAsString(), text) << "the file is untouched";
        // Cases that name a colour set Text Colour to ffff0000, so a file wrongly accepted shows
        // up as a mismatch with the built-in value. The message is cut to 80 characters because
        // two of the texts run to more than a million.
        for (const auto& [name, colour] : ColourScheme::getDefaultColours())
            EXPECT_EQ (scheme[name], colour) << name << " with file: " << text.substring (0, 80);
    }
}

TEST_F (ColourSchemeTest, ASchemeWithCommentsAndQuotedBracketsStillLoads)
{
    // What the nesting scan must pass over without counting.
    writeDefault ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuintrelColourScheme>\n"
                  "<!-- <a><b><c> -->\n<![CDATA[<d><e>]]>\n"
                  "<Colour name=\"Shade > Light\" value=\"ff00ff00\"/>\n"
                  "<Colour name=\"Text Colour\" value=\"ff0000ff\"></Colour>\n"
                  "</QuintrelColourScheme>\n");
    // The comment and the CDATA section hold five opening tags that are never closed, and a quoted
    // name holds a bracket that does not end its tag.
    ColourScheme scheme (folder);
    EXPECT_EQ (scheme["Text Colour"], juce::Colour (0xff0000ff));
    EXPECT_EQ (scheme["Shade > Light"], juce::Colour (0xff00ff00));
}

TEST_F (ColourSchemeTest, MatchingAPreset)
{
    ColourScheme scheme (folder);
    // A missing file does not match, unlike the unparsable one at the end of this test.
    EXPECT_FALSE (scheme.doesColoursMatchPreset ("missing"));

    scheme.savePreset ("mine");
    EXPECT_EQ (scheme.getPresetName(), "mine");
    EXPECT_TRUE (scheme.doesColoursMatchPreset ("mine"));
    // Nothing has changed since construction, so both files hold the same colours. This call also
    // makes "default" the current name, which lets the later name check prove that a failed match
    // sets it too.
    EXPECT_TRUE (scheme.doesColoursMatchPreset ("default"));

    // Changes only the colours in memory; the saved presets keep the old one.
    scheme["Text Colour"] = juce::Colour (0xff0000ff);
    EXPECT_FALSE (scheme.doesColoursMatchPreset ("mine"));
    EXPECT_EQ (scheme.getPresetName(), "mine") << "set even when the colours differ";

    // A file that is not a colour scheme counts as matching.
    ASSERT_TRUE (folder.getChildFile ("broken.colourscheme").replaceWithText ("not xml"));
    EXPECT_TRUE (scheme.doesColoursMatchPreset ("broken"));
}

TEST_F (ColourSchemeTest, LoadingAPresetChangesOnlyTheColoursItNames)
{
    ColourScheme scheme (folder);
    ASSERT_TRUE (folder.getChildFile ("blue.colourscheme")
                     .replaceWithText (schemeWith ("<Colour name=\"Text Colour\" value=\"ff0000ff\"/>\n")));

    EXPECT_TRUE (scheme.loadPreset ("blue"));
    EXPECT_EQ (scheme.getPresetName(), "blue");
    EXPECT_EQ (scheme["Text Colour"], juce::Colour (0xff0000ff));
    EXPECT_EQ (scheme["Window Background"], juce::Colour (0xffeeece1));

    // A failed load keeps the current name, whereas doesColoursMatchPreset changes it even on a
    // mismatch.
    EXPECT_FALSE (scheme.loadPreset ("missing"));
    EXPECT_EQ (scheme.getPresetName(), "blue");
}

TEST_F (ColourSchemeTest, PresetsAreTheColourSchemeFilesOfTheFolder)
{
    ColourScheme scheme (folder);
    scheme.savePreset ("mine");
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("x"));
    // Has the right extension but is a directory, so the listing must look for files only.
    ASSERT_TRUE (folder.getChildFile ("folder.colourscheme").createDirectory());

    auto presets = scheme.getPresets();
    // The order of a directory listing is not fixed, so it is sorted before comparing.
    presets.sort (false);
    EXPECT_EQ (presets, juce::StringArray ({ "default", "mine" }));
}

TEST (AppDataFolder, IsQuintrelInTheUsersConfigurationFolderAndIsCreated)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile (".config/Quintrel");
    // Removed first, so that the folder found afterwards must have been created by the call.
    expected.deleteRecursively();

    const auto folder = JuceHelperStuff::getAppDataFolder();
    EXPECT_EQ (folder, expected);
    EXPECT_TRUE (folder.isDirectory());
    // The second call meets an existing folder and must give the same path.
    EXPECT_EQ (JuceHelperStuff::getAppDataFolder(), folder);
}
