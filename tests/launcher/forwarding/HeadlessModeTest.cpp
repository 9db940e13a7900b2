// The headless mode's command line: what it takes, and what it refuses with a message.
#include "forwarding/HeadlessMode.h"

#include <gtest/gtest.h>

TEST (HeadlessModeTest, StatsTakeSecondsTheLoopCanKeepTo)
{
    const struct
    {
        const char* value;
        double seconds;  // 0: refused
    } cases[] = {
        { "10", 10.0 }, { "0.5", 0.5 }, { "0.1", 0.1 }, { "86400", 86400.0 },
        // A stats line every microsecond is a flood on standard output, not a figure.
        { "0.000001", 0.0 }, { "0", 0.0 }, { "", 0.0 },
        // Beyond what the clock's nanoseconds hold, the next line fell due at once, and again
        // at every pass: lines as fast as the loop could print them.
        { "99999999999", 0.0 }, { "86401", 0.0 },
        { "abc", 0.0 }, { "-5", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto options = HeadlessMode::parse ({ "--headless", "--patch", "p.vardenpatch", "--stats", c.value });
        if (c.seconds > 0.0)
        {
            EXPECT_TRUE (options.error.isEmpty()) << options.error;
            EXPECT_EQ (options.statsSeconds, c.seconds);
        }
        else
        {
            EXPECT_EQ (options.error, "--stats needs a number of seconds from 0.1 to 86400, not \"" + juce::String (c.value) + "\"");
        }
    }
}
