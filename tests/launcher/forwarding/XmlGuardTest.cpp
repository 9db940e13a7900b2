// The scan made before the recursive XML parser: its depth is never fooled low, and a document
// type declaration is seen wherever it is markup.
#include "forwarding/patch/PatchFile.h"
#include "forwarding/XmlGuard.h"

#include <gtest/gtest.h>

namespace
{
    // One row of the table: a document and the three results the scan has to give for it. The
    // row's name serves only to label a failure.
    struct Case
    {
        const char* what;
        const char* text;
        // The most elements open at once. A self-closing element adds nothing, so
        // <a><b><c/></b></a> counts 2 and a lone <a v="..."/> counts 0.
        int depth;
        bool documentType;
        // The exact message expected. Rows that leave it out expect an empty one, meaning no
        // damage was found.
        const char* damage = "";
    };

    // Surplus closing tags must not take the count below zero: after three strays, a count of -3
    // would hide the two levels that follow. Comments, CDATA and quoted values hide a document
    // type declaration, yet a broken reference in a comment or an instruction in a quoted value
    // still counts as damage. Depth goes on being counted after damage, as the row with <b> behind
    // a bare ampersand shows.
    const Case cases[] = {
        { "a flat patch", "<?xml version=\"1.0\"?><P><L port=\"1\"/><S a=\"x\"/></P>", 1, false },
        { "three levels", "<a><b><c></c></b></a>", 3, false },
        { "stray closing tags first", "</x></x></x><a><b><c/></b></a>", 2, false },
        { "more closing tags than opened", "<a></a></a></a><b><c><d/></c></b>", 2, false },
        { "a document type declaration", "<!DOCTYPE a><a></a>", 1, true },
        { "a declaration hiding closing tags", "<!DOCTYPE a [</a></a></a>]><a><b><c><d/></c></b></a>", 3, true },
        { "an entity declaration alone", "<!ENTITY e \"x\"><a></a>", 1, true },
        { "a declaration's name inside a comment", "<!-- <!DOCTYPE a> --><a></a>", 1, false },
        { "a declaration's name inside CDATA", "<a><![CDATA[<!DOCTYPE a>]]></a>", 1, false },
        { "a declaration's name inside a quoted value", "<a v=\"<!DOCTYPE a>\"></a>", 1, false },
        { "the XML declaration and references as we write them", "<?xml version=\"1.0\"?><a v=\"&amp;&#10;&#x1F;\">&lt;&#233;</a>", 1, false },
        { "a processing instruction before the root", "<?xml version=\"1.0\"?><?style x?><a></a>", 1, false },
        { "a processing instruction inside an element", "<a><?x?>text</a>", 1, false, "a processing instruction inside an element" },
        { "a hex reference cut off at the end", "<a>&#x", 1, false, "a character reference that is not whole" },
        { "a reference without its semicolon, in a value", "<a v=\"&#12\"/>", 0, false, "a character reference that is not whole" },
        { "a reference with no digits", "<a>&#;</a>", 1, false, "a character reference that is not whole" },
        { "a reference's shape inside a comment", "<a><!-- &#x --></a>", 1, false, "a character reference that is not whole" },
        { "an entity of no declaration", "<a>&n;</a>", 1, false, "a reference to an entity that is not defined" },
        { "markup passed off as an entity's name", "<a>&<b>&#xaaF;</a>", 2, false, "a reference to an entity that is not defined" },
        { "a bare ampersand in a value", "<a v=\"x & y\"/>", 0, false, "a reference to an entity that is not defined" },
        { "XML's own entities in any case", "<a v=\"&AMP;&Quot;&apos;\">&GT;&lt;</a>", 1, false },
        { "an instruction inside an element, inside a quoted value", "<a v=\"<?x?>\">t</a>", 1, false, "a processing instruction inside an element" },
    };
}

TEST (XmlGuardTest, DepthDocumentTypeAndDamage)
{
    for (const auto& c : cases)
    {
        // The checks below don't stop the loop, so each failure needs the name of its row.
        SCOPED_TRACE (c.what);
        const auto scan = XmlGuard::scan (c.text);
        EXPECT_EQ (scan.depth, c.depth);
        EXPECT_EQ (scan.documentType, c.documentType);
        EXPECT_EQ (scan.damage, juce::String (c.damage));
    }
}

// The fuzzer's seeds go through the guard and the parser behind it as a patch file would; a seed
// holding a document type declaration is refused before the parser sees it.
TEST (XmlGuardTest, EverySeedOfTheFuzzCorpusIsReadOrRefusedWithAMessage)
{
    int seeds = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (XML_GUARD_SEED_CORPUS), false, "*", juce::File::findFiles))
    {
        ++seeds;
        const auto file = entry.getFile();
        SCOPED_TRACE (file.getFileName());
        const auto text = file.loadFileAsString();
        PatchFile::Patch patch;
        // Declared afresh for each seed, so a message left by an earlier one can't satisfy the
        // check below.
        juce::String error;
        const bool read = PatchFile::fromXml (text, patch, error);
        // Either outcome is accepted for a seed in general, but a refusal without a message fails.
        EXPECT_TRUE (read || error.isNotEmpty());
        // The start of a seed's file name selects the stricter checks, so renaming a seed can
        // silently drop them.
        if (file.getFileName().startsWith ("doctype"))
        {
            EXPECT_FALSE (read);
            EXPECT_TRUE (error.contains ("document type")) << error;
        }
        if (file.getFileName().startsWith ("astray"))
        {
            EXPECT_FALSE (read);
            EXPECT_TRUE (error.startsWith ("The file is damaged")) << error;
        }
    }
    // With an empty corpus directory the loop would check nothing and the test would still pass
    // without this lower bound.
    EXPECT_GE (seeds, 9);
}
