// The patch bay's web service in the engine's own process: its tokens, the --web address, the
// engine's change notification, and edits made through the engine's API (as the window's
// Patcher makes them) reaching an independent WebSocket client (python3-websockets).
#include "ChildProcess.h"
#include "TemporaryFolder.h"

#include "forwarding/HeadlessMode.h"
#include "forwarding/PatchBay.h"
#include "forwarding/boxes/BoxKinds.h"
#include "forwarding/web/BayWebService.h"
#include "forwarding/web/OwnerQueue.h"
#include "forwarding/web/WebTokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace
{
    using Json = nlohmann::json;

    // Each row goes into a file of its own and is loaded with the second argument false. A row
    // that is taken is proved by the access its token then gives, a refused one by the wording of
    // the error.
    TEST (WebTokens, AFileHoldsOneLineOfAtLeast32HexadecimalDigits)
    {
        const struct
        {
            // The file's whole content, byte for byte, so spaces and line ends are part of what
            // each row tries.
            const char* text;
            bool taken;
        } cases[] = {
            { "0123456789abcdef0123456789abcdef\n", true },
            { "0123456789ABCDEF0123456789ABCDEF", true },
            { "  0123456789abcdef0123456789abcdef0123  \n", true },
            { "0123456789abcdef0123456789abcde\n", false },   // 31 digits
            { "0123456789abcdef0123456789abcdeg\n", false },  // not hexadecimal
            { "0123456789abcdef 0123456789abcdef\n", false },
            { "0123456789abcdef0123456789abcdef\n0123456789abcdef0123456789abcdef\n", false },
            { "", false },
        };
        const auto folder = makeTemporaryFolder ("web-tokens");
        int n = 0;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            // The counter goes up before it is used, so the rows get token-1 to token-8 and no row
            // finds the file of an earlier one.
            const auto file = folder.getChildFile ("token-" + juce::String (++n));
            ASSERT_TRUE (file.replaceWithText (c.text));
            // A fresh object for each row: a token kept from the row before could otherwise answer
            // for one that was not loaded.
            WebTokens tokens;
            juce::String error;
            EXPECT_EQ (tokens.load (file, false, error), c.taken) << error;
            if (c.taken)
            {
                // What must open the service is the row's text trimmed and in lower case. The
                // second row's ABCDEF is therefore checked as abcdef, and the third row's 36
                // digits without the spaces around them.
                EXPECT_EQ (tokens.check (juce::String (c.text).trim().toLowerCase().toStdString()), WebTokens::Access::edit);
                // The view token was made beside it, of its own.
                EXPECT_EQ (tokens.check (tokens.getViewToken()), WebTokens::Access::view);
                // The length is fixed and does not follow the edit token's: it is 32 even beside
                // the row with 36 digits.
                EXPECT_EQ (tokens.getViewToken().size(), 32u);
            }
            else
                EXPECT_TRUE (error.contains ("at least 32 hexadecimal digits")) << error;
        }
        folder.deleteRecursively();
    }

    // Two objects load the same path one after the other. The first finds nothing and has to make
    // the tokens, the second has to read back what the first left on disk.
    TEST (WebTokens, MadeAtTheFirstStartForTheOwnerOnlyAndKeptAfterwards)
    {
        const auto folder = makeTemporaryFolder ("web-tokens");
        // Neither the Quintrel folder nor the file exists yet, so the first load, with its second
        // argument true, has to make both.
        const auto file = folder.getChildFile ("Quintrel").getChildFile ("web-token");
        WebTokens first, second;
        juce::String error;
        ASSERT_TRUE (first.load (file, true, error)) << error;
        ASSERT_TRUE (second.load (file, true, error)) << error;
        // Equal tokens show that the second load read the files; had it made new ones, these would
        // differ.
        EXPECT_EQ (first.getEditToken(), second.getEditToken());
        EXPECT_EQ (first.getViewToken(), second.getViewToken());
        EXPECT_NE (first.getEditToken(), first.getViewToken());
        for (const auto& made : { file, file.getSiblingFile ("web-view-token") })
        {
            // The struct keyword is needed: the function stat, called on the next line, hides the
            // type of the same name.
            struct stat status {};
            ASSERT_EQ (stat (made.getFullPathName().toRawUTF8(), &status), 0);
            // st_mode also holds the kind of file; the mask leaves the nine permission bits. 0600
            // is reading and writing for the owner and nothing for group or others.
            EXPECT_EQ (status.st_mode & 0777, 0600u) << made.getFullPathName();
        }
        struct stat status {};
        ASSERT_EQ (stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &status), 0);
        // A folder needs the execute bit to be entered, hence 0700 here where the files have 0600.
        EXPECT_EQ (status.st_mode & 0777, 0700u);
        // Besides the two real tokens these are near misses: nothing at all, the edit token cut to
        // its first 31 characters, and the edit token with one character too many. A comparison
        // that stopped at the shorter of the two lengths would let them through.
        const struct
        {
            std::string token;
            WebTokens::Access access;
        } checks[] = {
            { first.getEditToken(), WebTokens::Access::edit },
            { first.getViewToken(), WebTokens::Access::view },
            { "", WebTokens::Access::none },
            { first.getEditToken().substr (0, 31), WebTokens::Access::none },
            { first.getEditToken() + "0", WebTokens::Access::none },
        };
        for (const auto& check : checks)
            EXPECT_EQ (first.check (check.token), check.access) << check.token;
        folder.deleteRecursively();
    }

    TEST (HeadlessWebOption, TakesANumericAddressAndAPort)
    {
        // The address and port are compared for the taken rows only; in the refused rows the empty
        // address and the 0 just fill the columns.
        const struct
        {
            const char* text;
            bool taken;
            const char* address;
            int port;
        } cases[] = {
            { "8080", true, "127.0.0.1", 8080 },
            { "0", true, "127.0.0.1", 0 },
            { "0.0.0.0:8080", true, "0.0.0.0", 8080 },
            { "192.168.1.5:80", true, "192.168.1.5", 80 },
            { "[::1]:8080", true, "::1", 8080 },
            { "[::]:9", true, "::", 9 },
            { "::1:8080", false, "", 0 },      // an IPv6 address goes in brackets
            { "localhost:8080", false, "", 0 }, // numeric only
            { "8080x", false, "", 0 },
            { "70000", false, "", 0 },
            { "[::1]", false, "", 0 },
            { "", false, "", 0 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            // Made anew for each row, so an address or port parsed earlier cannot pass for this
            // row's.
            HeadlessMode::Options::Web web;
            juce::String error;
            // Fatal, since the checks below read web, which means something only after a
            // successful parse.
            ASSERT_EQ (HeadlessMode::parseWebAddress (c.text, web, error), c.taken) << error;
            if (c.taken)
            {
                EXPECT_EQ (web.address, c.address);
                EXPECT_EQ (web.port, c.port);
            }
        }
        // The token file is given without --web. The refusal comes back in the error of the parsed
        // options, and its text is checked in full.
        const auto parsed = HeadlessMode::parse ({ "--headless", "--patch", "p", "--web-token-file", "t" });
        EXPECT_EQ (parsed.error, "--web-token-file works with --web only");
    }

    /** Remembers what the engine says changed. */
    struct Changes : PatchBay::ChangeListener
    {
        // Ids are added in the order they are told and repeats are kept, so comparing the list
        // checks the order and the number of notifications as well as the ids.
        void patchBayChanged (PatchBay::Id id) override { told.push_back (id); }
        std::vector<PatchBay::Id> told;
    };

    // Every edit is followed by a comparison of the complete list of ids told, so a missing
    // notification, an extra one or a wrong order each fails. Edits that change nothing, or are
    // refused, must tell nothing.
    TEST (PatchBayChanges, EveryEditTellsItsListenersWhatChanged)
    {
        PatchBay bay;
        Changes changes;
        bay.addChangeListener (&changes);
        const auto listen = bay.addListenPort ("in", 0);
        const auto send = bay.addSendPort ("out", "127.0.0.1", 9);
        const auto wire = bay.addWire (listen, send);
        // One id for each call: adding a wire does not report the boxes at its two ends as
        // changed.
        EXPECT_EQ (changes.told, (std::vector<PatchBay::Id> { listen, send, wire }));
        // The rows run in this order on the same bay and build on each other: "same name" repeats
        // the rename before it, "mute again" needs the wire muted already, and "remove send" takes
        // the wire with it, so it has to stay last.
        const struct
        {
            const char* name;
            std::function<void()> edit;
            std::vector<PatchBay::Id> told;
        } cases[] = {
            { "rename listen", [&] { bay.renameListenPort (listen, "in 2"); }, { listen } },
            { "same name", [&] { bay.renameListenPort (listen, "in 2"); }, {} },
            { "listen port", [&] { bay.setListenPortNumber (listen, 0); }, {} },  // listening there already
            { "listen kind", [&] { bay.setListenBoxKind (listen, BoxKinds::tcp); }, { listen } },
            { "rename send", [&] { bay.renameSendPort (send, "out 2"); }, { send } },
            { "send address", [&] { bay.setSendAddress (send, "127.0.0.2"); }, { send } },
            { "send port", [&] { bay.setSendPortNumber (send, 10); }, { send } },
            { "send kind", [&] { bay.setSendBoxKind (send, BoxKinds::tcp); }, { send } },
            { "multicast", [&] { bay.setSendMulticast (send, 3, {}); }, { send } },
            { "route", [&] { bay.setWireRoute (wire, { juce::StringArray { "/a" }, {}, {}, {} }); }, { wire } },
            { "refused route", [&] { bay.setWireRoute (wire, { juce::StringArray { "/a[" }, {}, {}, {} }); }, {} },
            { "mute", [&] { bay.setWireMuted (wire, true); }, { wire } },
            { "mute again", [&] { bay.setWireMuted (wire, true); }, {} },
            { "remove send", [&] { bay.removeSendPort (send); }, { wire, send } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // Cleared before the edit, so that the list holds this row's notifications and nothing
            // from the row before.
            changes.told.clear();
            c.edit();
            EXPECT_EQ (changes.told, c.told);
        }
        // The last row removed the send box and its wire, so both are made again to give the
        // listen box a wire to lose.
        const auto again = bay.addSendPort ("out", "127.0.0.1", 9);
        const auto wired = bay.addWire (listen, again);
        changes.told.clear();
        bay.removeListenPort (listen);
        // The same order as when a send box is removed: the wire is told before the box it hung
        // on.
        EXPECT_EQ (changes.told, (std::vector<PatchBay::Id> { wired, listen }));
        // The listener is declared after the bay and so is destroyed before it; taking it off here
        // leaves the bay no pointer to it. The removal that follows would tell of two ids if it
        // were still registered.
        bay.removeChangeListener (&changes);
        changes.told.clear();
        bay.removeSendPort (again);
        EXPECT_TRUE (changes.told.empty());
    }

    /** The service in this process, its owning thread the test's, and a watcher outside. */
    class WebServiceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = makeTemporaryFolder ("web-service");
            juce::String error;
            ASSERT_TRUE (tokens.load (folder.getChildFile ("web-token"), true, error)) << error;
            // The service does not run its work on this thread by itself: what it hands over waits
            // in the queue until next() runs it.
            service = std::make_unique<BayWebService> (bay, tokens, [this] (std::function<void()> work) { posted.post (std::move (work)); });
            BayWebService::Settings settings;
            settings.recordingsFolder = folder.getChildFile ("recordings");
            ASSERT_TRUE (service->start (settings, error)) << error;
        }

        // The watcher goes first, while the service it talks to is still there; the folder with
        // the tokens and recordings goes last, after the service.
        void TearDown() override
        {
            watcher.reset();
            service.reset();
            folder.deleteRecursively();
        }

        void watch()
        {
            // Asked of the running service, so this must come after SetUp has started it.
            const auto port = std::to_string (service->getPort());
            watcher = std::make_unique<ChildProcess> (std::vector<std::string> {
                "/usr/bin/python3", WATCH_BAY_SCRIPT, "ws://127.0.0.1:" + port + "/ws?token=" + tokens.getEditToken(),
                "http://127.0.0.1:" + port });
            ASSERT_TRUE (watcher->isStarted());
        }

        /** The next message of this type the watcher prints, running what the service posts to
            this thread meanwhile; null when none comes in time. */
        Json next (const std::string& type)
        {
            // The bound is on the whole search, not on each line: messages of other types do not
            // extend it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (std::chrono::steady_clock::now() < end)
            {
                // Both calls belong in the loop. This thread is the service's owner, so if it only
                // waited for the watcher, the posted work would not run and the message waited for
                // might never be sent.
                posted.runPosted();
                service->tick();
                if (const auto line = watcher->readLine (10))
                {
                    // With exceptions turned off, a line that is not JSON gives a discarded value;
                    // is_object() is then false and the line is passed over.
                    auto message = Json::parse (*line, nullptr, false);
                    // A message of another type is read and lost, so a test must ask for messages
                    // in the order they come: "hello" before "state", for instance.
                    if (message.is_object() && message["type"] == type)
                        return message;
                }
            }
            ADD_FAILURE() << "no " << type << " message; stderr: " << watcher->getError();
            return nullptr;
        }

        juce::File folder;
        PatchBay bay;
        WebTokens tokens;
        OwnerQueue posted;
        // Declared after the bay, the tokens and the queue, so it is destroyed before them even if
        // TearDown has not let it go.
        std::unique_ptr<BayWebService> service;
        std::unique_ptr<ChildProcess> watcher;
    };

    TEST_F (WebServiceTest, EditsThroughTheEngineReachAClientAsTheyHappen)
    {
        // Added before the watcher connects, so the box is part of the first state message and not
        // a change told later.
        const auto listen = bay.addListenPort ("game", 0);
        watch();
        ASSERT_EQ (next ("hello")["access"], "edit");
        const auto state = next ("state");
        ASSERT_EQ (state["listens"].size(), 1u);
        EXPECT_EQ (state["listens"][0]["name"], "game");
        EXPECT_TRUE (state["patchFile"].is_null());

        // Declared outside the table because its functions capture them by reference: the first
        // two rows fill them in when they run, and the later rows and their checks then see the
        // real ids.
        PatchBay::Id send = PatchBay::noId, wire = PatchBay::noId;
        const struct
        {
            const char* name;
            std::function<void()> edit;
            std::function<bool (const Json&)> seen;
        } cases[] = {
            { "add send", [&] { send = bay.addSendPort ("tool", "127.0.0.1", 9000); },
              [&] (const Json& m) { return m["sends"].size() == 1 && m["sends"][0]["name"] == "tool" && m["sends"][0]["port"] == 9000; } },
            { "wire", [&] { wire = bay.addWire (listen, send); },
              [&] (const Json& m) { return m["wires"].size() == 1 && m["wires"][0]["listen"] == listen && m["wires"][0]["send"] == send; } },
            { "route", [&] { bay.setWireRoute (wire, { juce::StringArray { "/player/*" }, {}, {}, {} }); },
              [&] (const Json& m) { return m["wires"].size() == 1 && m["wires"][0]["describe"] == "only /player/*"; } },
            { "mute", [&] { bay.setWireMuted (wire, true); },
              [&] (const Json& m) { return m["wires"].size() == 1 && m["wires"][0]["muted"] == true; } },
            { "kind", [&] { bay.setListenBoxKind (listen, BoxKinds::tcp, OscStreamFraming::Framing::slip); },
              [&] (const Json& m) { return m["listens"].size() == 1 && m["listens"][0]["badge"] == "TCP\xc2\xb7SLIP"; } },
            { "remove send", [&] { bay.removeSendPort (send); },
              [&] (const Json& m) { return m["removed"] == Json::array ({ send, wire }) || m["removed"] == Json::array ({ wire, send }); } },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            c.edit();
            // Waiting for the message before the next edit keeps each row's change in a message of
            // its own. For the removal, the check accepts the wire and the send box in either
            // order, but both in the one message.
            const auto changed = next ("changed");
            EXPECT_TRUE (c.seen (changed)) << changed.dump();
        }
    }

    TEST_F (WebServiceTest, RatesComeWhileTheyChangeAndRecordingsShowTheirNameOnly)
    {
        const auto listen = bay.addListenPort ("game", 0);
        watch();
        next ("state");
        // The first rates give every number.
        const auto rates = next ("rates");
        // JSON object keys are strings, so the numeric id is turned into one. Nothing has been
        // sent to the box, hence 0.0.
        EXPECT_EQ (rates["listens"][std::to_string (listen)]["in"], 0.0);
        juce::String error;
        const auto file = folder.getChildFile ("recordings").getChildFile ("take.pcap");
        // The service was only given this folder's path in SetUp; the test makes the folder before
        // recording into it.
        ASSERT_TRUE (folder.getChildFile ("recordings").createDirectory());
        ASSERT_TRUE (bay.startRecording (listen, file, error)) << error;
        const auto changed = next ("changed");
        EXPECT_EQ (changed["listens"][0]["recording"], "take.pcap");
        EXPECT_EQ (changed["recordings"][0]["name"], "take.pcap");
        // The search covers the whole message as text, so the folder's path would be found in
        // whichever field it appeared. The library writes slashes unescaped, so the path can be
        // looked for as it is.
        EXPECT_EQ (changed.dump().find (folder.getFullPathName().toStdString()), std::string::npos);
    }
}
