/*
 * Drives CmdLineParams as a game start does: runGame() registers eleven options for two recording
 * callbacks, parses one argument list, and returns what each callback received along with the
 * printed text. Every test keeps its config file under a TempConfigHome, so several runGame()
 * calls with the same home act as a first start followed by later ones. The home must therefore
 * exist before a run and outlive it. Deliveries are compared in order and config files byte for
 * byte.
 */
#include "TestSupport.h"

#include "CmdLineParams.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>

using namespace TestSupport;

namespace
{
using Deliveries = std::vector<std::pair<std::wstring, std::wstring>>;

class Recorder : public CmdLineCallback
{
public:
    void handleParam(const std::wstring& key, const std::wstring& value) override
    {
        // An empty got marks the first delivery, so the hook fires once, in the middle of parse()
        // and before the pair is stored.
        if (got.empty() && onFirstDelivery)
            onFirstDelivery();
        got.emplace_back(key, value);
    }
    Deliveries got;
    std::function<void()> onFirstDelivery;
};

// The game's registrations: the application's options, then the game's own three.
void registerGameOptions(CmdLineParams& params, Recorder& application, Recorder& game)
{
    // The order of these calls matters. Deliveries to a callback arrive in this order whatever the
    // order of the arguments, and the usage line lists the options in it too.
    params.addParam(L"width", L"--width", L"-w", true, L"-1", &application);
    params.addParam(L"height", L"--height", L"-h", true, L"-1", &application);
    // Options registered with false take no value: they are delivered with an empty string, and
    // the config file holds 0 or 1 for them.
    params.addParam(L"window", L"--window", L"-win", false, L"", &application);
    params.addParam(L"mute", L"--mute", L"-m", false, L"", &application);
    params.addParam(L"drawer", L"--drawer", L"-d", true, L"", &application);
    params.addParam(L"audioAPI", L"--audio-api", L"-a", true, L"SDL", &application);
    params.addParam(L"debug", L"--debug", L"-debug", false, L"", &application);
    params.addParam(L"help", L"--help", L"-help", false, L"", &application);
    params.addParam(L"Listen Port", L"--listenPort", L"-lp", true, L"5678", &game);
    params.addParam(L"Send Address", L"--sendAddress", L"-sa", true, L"127.0.0.1", &game);
    params.addParam(L"Send Port", L"--sendPort", L"-sp", true, L"5679", &game);
}

struct Outcome
{
    Deliveries application, game;
    std::string output;
};

Outcome runGame(const std::vector<std::wstring>& args)
{
    CmdLineParams params(args);
    Recorder application, game;
    registerGameOptions(params, application, game);
    // The capture spans parse() alone, and GetCapturedStdout() ends it, so the next runGame() can
    // start a new one.
    testing::internal::CaptureStdout();
    params.parse();
    return {application.got, game.got, testing::internal::GetCapturedStdout()};
}

std::string configPath(const TempConfigHome& home) { return home.path() + "/Blimmer/config.txt"; }

// The UTF-8 byte order mark, with which the written config file begins.
const std::string bom = "\xEF\xBB\xBF";
// The lines are sorted by short name rather than by registration order. Switches that are off are
// written as 0, and so is the drawer, whose default is empty.
const std::string firstRunConfig = bom +
                                   "-a SDL\n-d 0\n-debug 0\n-h -1\n-help 0\n-lp 5678\n-m 0\n-sa 127.0.0.1\n"
                                   "-sp 5679\n-w -1\n-win 0\n";
}

TEST(CmdLineParams, FirstRunWritesTheDefaultsAndDeliversNothing)
{
    TempConfigHome home;
    const Outcome run = runGame({});
    EXPECT_TRUE(run.application.empty());
    EXPECT_TRUE(run.game.empty());
    EXPECT_EQ(readFile(configPath(home)), firstRunConfig);

    // Later runs take the remembered values of options that take one.
    const Outcome later = runGame({});
    // The drawer arrives as "0" because that is how its empty default was stored. The switches,
    // also stored as 0, are not delivered.
    EXPECT_EQ(later.application, (Deliveries{{L"width", L"-1"}, {L"height", L"-1"}, {L"drawer", L"0"},
                                             {L"audioAPI", L"SDL"}}));
    EXPECT_EQ(later.game, (Deliveries{{L"Listen Port", L"5678"}, {L"Send Address", L"127.0.0.1"},
                                      {L"Send Port", L"5679"}}));
    EXPECT_EQ(readFile(configPath(home)), firstRunConfig);
}

TEST(CmdLineParams, OptionRules)
{
    struct Case
    {
        const char* name;
        std::vector<std::wstring> args;
        Deliveries application, game;
    };
    // In the first case -d takes the next argument whatever it looks like, so the drawer becomes
    // "-win", yet the same argument also counts as the window switch. Window comes first in the
    // result because it was registered before drawer.
    const std::vector<Case> cases = {
        {"value of one option is also another option", {L"-d", L"-win"}, {{L"window", L""}, {L"drawer", L"-win"}}, {}},
        {"first of a repeated option counts", {L"-w", L"800", L"-w", L"1024"}, {{L"width", L"800"}}, {}},
        {"last argument gets an empty value", {L"-w"}, {{L"width", L""}}, {}},
        {"long names, registration order", {L"--sendPort", L"9", L"--mute", L"--width", L"640"},
         {{L"width", L"640"}, {L"mute", L""}}, {{L"Send Port", L"9"}}},
        {"unknown forms are ignored", {L"--width=800", L"-W", L"9", L"--MUTE"}, {}, {}},
        {"long and short game options", {L"--listenPort", L"7000", L"-sa", L"10.0.0.1"}, {},
         {{L"Listen Port", L"7000"}, {L"Send Address", L"10.0.0.1"}}},
    };
    for (const Case& c : cases)
    {
        // With a shared home, values remembered from earlier cases would be delivered as well.
        TempConfigHome home;  // first run each time
        const Outcome run = runGame(c.args);
        EXPECT_EQ(run.application, c.application) << c.name;
        EXPECT_EQ(run.game, c.game) << c.name;
    }
}

TEST(CmdLineParams, FirstRunRecordsItsArguments)
{
    TempConfigHome home;
    // The argument -win is recorded twice, as the drawer's value and as the window switch: "-d
    // -win" and "-win 1".
    runGame({L"-lp", L"7000", L"-d", L"-win"});
    EXPECT_EQ(readFile(configPath(home)), bom +
                                              "-a SDL\n-d -win\n-debug 0\n-h -1\n-help 0\n-lp 7000\n-m 0\n"
                                              "-sa 127.0.0.1\n-sp 5679\n-w -1\n-win 1\n");

    // Later runs listen on 7000 unless told otherwise, with or without other arguments.
    EXPECT_EQ(runGame({}).game[0], std::make_pair(std::wstring(L"Listen Port"), std::wstring(L"7000")));
    // An argument for one option does not stop the others from taking their remembered values.
    // Index 0 is the listen port because it is the first of the game's options to be registered.
    EXPECT_EQ(runGame({L"-m"}).game[0], std::make_pair(std::wstring(L"Listen Port"), std::wstring(L"7000")));
    EXPECT_EQ(runGame({L"-lp", L"8000"}).game[0], std::make_pair(std::wstring(L"Listen Port"), std::wstring(L"8000")));

    // -win 1 from the file is honoured only without any argument.
    const Outcome withoutArgs = runGame({});
    // The stored 1 only switches the option on; what the callback receives is still an empty
    // value.
    EXPECT_NE(std::find(withoutArgs.application.begin(), withoutArgs.application.end(),
                        std::make_pair(std::wstring(L"window"), std::wstring())),
              withoutArgs.application.end());
    const Outcome withArgs = runGame({L"-lp", L"5678"});
    for (const auto& delivery : withArgs.application)
        EXPECT_NE(delivery.first, L"window");
}

TEST(CmdLineParams, ConfigFileReading)
{
    TempConfigHome home;
    // No run has created the folder yet, so it has to be made before the file can be written.
    mkdir((home.path() + "/Blimmer").c_str(), 0700);
    writeFile(configPath(home), bom +
                                    "-sa my host name\r\n"   // values may hold spaces; CR LF accepted
                                    "-lp 1\n-lp 2\n"        // a later line replaces an earlier one
                                    "-sp\n"                 // no space: the whole line is key and value
                                    "-w \n"                 // empty value: not taken
                                    "-d " + std::string(20000, 'x') + "\n"  // too long: skipped, not the end
                                    "-m 1\n"
                                    "-unknown 5\n"
                                    "-h 480");              // last line without newline counts too
    const Outcome run = runGame({});
    // Height precedes mute by registration, although the file has them the other way round. Width
    // is absent because its value was empty, and the drawer because its line was too long. The
    // switch -m 1 counts since there are no arguments.
    EXPECT_EQ(run.application, (Deliveries{{L"height", L"480"}, {L"mute", L""}}));
    // The last of the two -lp lines wins, the carriage return is gone from the host name, and the
    // line without a space gives -sp as its own value.
    EXPECT_EQ(run.game, (Deliveries{{L"Listen Port", L"2"}, {L"Send Address", L"my host name"}, {L"Send Port", L"-sp"}}));
}

TEST(CmdLineParams, HelpIsNeverTakenFromTheFile)
{
    TempConfigHome home;
    const Outcome first = runGame({L"-help"});
    EXPECT_EQ(first.application, (Deliveries{{L"help", L""}}));
    EXPECT_NE(first.output.find("Usage:"), std::string::npos);
    // The file keeps its -help line but does not remember the request.
    EXPECT_EQ(readFile(configPath(home)), firstRunConfig);

    // Even a file that says -help 1 (as older versions wrote it) does not stop later starts.
    writeFile(configPath(home), bom + "-help 1\n-win 1\n");
    // The window switch from the same file is delivered, which shows that the file was read and
    // that only the help line was passed over.
    const Outcome later = runGame({});
    EXPECT_EQ(later.application, (Deliveries{{L"window", L""}}));
    EXPECT_EQ(later.output, "");
}

TEST(CmdLineParams, UnreadableConfigCountsAsExistingAndEmpty)
{
    // Something that is not a regular file where the file should be: it exists, but nothing can be
    // read from it, and a FIFO must not make the start wait for a writer.
    for (const auto make : {+[](const char* path) { return mkdir(path, 0700); },
                            +[](const char* path) { return mkfifo(path, 0600); }})
    {
        TempConfigHome home;
        mkdir((home.path() + "/Blimmer").c_str(), 0700);
        // The unary plus turns each lambda into a plain function pointer, which gives the braced
        // list a single element type. One round puts a directory at the path, the other a FIFO.
        ASSERT_EQ(make(configPath(home).c_str()), 0);
        const Outcome run = runGame({L"-w", L"abc"});
        // The argument still works, and the empty game list below shows that no values came from
        // the file.
        EXPECT_EQ(run.application, (Deliveries{{L"width", L"abc"}}));
        EXPECT_TRUE(run.game.empty());
    }
}

TEST(CmdLineParams, AConfigWrittenWhileTheProgramRanIsKept)
{
    TempConfigHome home;
    // The -lp argument is needed: a first run without arguments delivers nothing, so the hook that
    // writes the file would never fire.
    CmdLineParams params({L"-lp", L"7000"});
    Recorder application, game;
    registerGameOptions(params, application, game);
    // The user's file appears after the options were registered, before parse() writes its own.
    game.onFirstDelivery = [&home] {
        mkdir((home.path() + "/Blimmer").c_str(), 0700);
        writeFile(configPath(home), bom + "-lp 9000\n");
    };
    params.parse();
    // Had parse() written its own file, it would hold 7000 and a line for every option.
    EXPECT_EQ(readFile(configPath(home)), bom + "-lp 9000\n");
}

TEST(CmdLineParams, UsageText)
{
    TempConfigHome home;
    const Outcome run = runGame({L"--help"});
    // The game's three options appear in the usage line but have no entry under Flags. In the
    // usage line [val] follows just the options that take a value. The comparison is exact, tabs
    // and double spaces included.
    const std::string expected =
        "\nBlimmer\n\nUsage:\nBlimmer.exe -help -w [val] -h [val] -win -m -d [val] -a [val] -debug -help -lp [val] "
        "-sa [val] -sp [val]\n\nFlags:\n"
        "--width [val] | -w [val]:\tSet the width of the window.\n"
        "--height [val] | -h [val]:\tSet the height of the window.\n"
        "--window | -win:\t\tSets whether to start the game in a window rather than fullscreen.\n"
        "--mute | -m:\t\tSwitches off the sound output.\n"
        "--drawer [name] | -d [name]:\t\tSets the renderer to use. Can be GLESDrawer (newer, more efficient) or "
        "GLImmediateDrawer (older, more compatible).\n"
        "--audio-api [name] | -a [name]:\t\tSets the audio API to use.  Can be SDL, DirectSound, ASIO, MME, ALSA, "
        "JACK, OSS, CoreAudio.\n"
        "--debug | -debug:\t\t\t\tOutput debug info to <home dir>/DrebbDebugFile<some long number>.txt.\n"
        "--help | -help:\t\t\t\tDisplay this help.\n";
    EXPECT_EQ(run.output, expected);
}
